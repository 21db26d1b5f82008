// Fuzzes the program's command line as a script runner gets it: the input
// is the parameters after the program's name, each ended by a NUL. The
// image files are parameters in their order and never switches, the
// script's path is one of the parameters, or the command line is refused
// with a usage line.

#include "app/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<std::string> params;
    std::string current;
    for (std::size_t n = 0; n < nSize; ++n) {
        if (pData[n] == 0) {
            params.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(pData[n]));
        }
    }
    if (!current.empty())
        params.push_back(current);

    const CQMCommandLineInfo info = ParseCommandLine(params);
    if (!info.m_bParseOK) {
        if (info.m_strError.empty() || CommandLineUsage(info.m_strError).empty())
            std::abort();
        return 0;
    }
    // The files are parameters in their order, never a switch; the
    // script's path is one of the parameters.
    std::size_t nAt = 0;
    for (const std::string& strFile : info.m_Files) {
        if (strFile == "-noqmx" || (!strFile.empty() && strFile[0] == '-'))
            std::abort();
        while (nAt < params.size() && params[nAt] != strFile)
            ++nAt;
        if (nAt == params.size())
            std::abort();
        ++nAt;
    }
    if (info.m_bAwaitingScript)
        std::abort();
    if (info.m_bScriptUsed) {
        bool bFound = false;
        for (const std::string& p : params)
            bFound = bFound || p == info.m_strScriptPath;
        if (!bFound)
            std::abort();
    }
    return 0;
}
