// Fuzzes the groups file reader: any bytes give groups and images or a
// corrupt line, and what was read writes out as a file that reads back the
// same.

#include "app/GroupsFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const tGroupsFileContents contents = ParseGroupsFile(std::string_view(reinterpret_cast<const char*>(pData), nSize));
    std::vector<std::vector<std::string>> paths(contents.groups.size());
    for (const tGroupsFileImage& image : contents.images) {
        if (image.nGroup >= 0)
            paths[image.nGroup].push_back(image.strPath);
    }
    const std::string written = FormatGroupsFile(contents.groups, paths);
    const tGroupsFileContents again = ParseGroupsFile(written);
    if (again.nCorruptLine)
        std::abort();
    if (FormatGroupsFile(again.groups, [&] {
            std::vector<std::vector<std::string>> p(again.groups.size());
            for (const tGroupsFileImage& image : again.images)
                p[image.nGroup].push_back(image.strPath);
            return p;
        }()) != written)
        std::abort();
    return 0;
}
