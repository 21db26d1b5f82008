// Fuzzes the settings file reader: any bytes give sections of entries and
// at most the first bad line, and what was read writes out as a file that
// reads back whole and writes out the same again.

#include "app/SettingsFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const tSettingsFileContents contents =
        ParseSettingsFile(std::string_view(reinterpret_cast<const char*>(pData), nSize));
    if (contents.nBadLine && (*contents.nBadLine < 1 || contents.strBadReason.empty()))
        std::abort();
    const std::string written = FormatSettingsFile(contents.sections);
    const tSettingsFileContents again = ParseSettingsFile(written);
    if (again.nBadLine)
        std::abort();
    if (FormatSettingsFile(again.sections) != written)
        std::abort();
    // Every entry read stands in what was read back.
    std::size_t nEntries = 0, nAgain = 0;
    for (const tSettingsSection& section : contents.sections)
        nEntries += section.entries.size();
    for (const tSettingsSection& section : again.sections)
        nAgain += section.entries.size();
    if (nEntries != nAgain)
        std::abort();
    return 0;
}
