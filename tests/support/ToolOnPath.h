#pragma once

#include "platform/ProgramPath.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

// An outside tool (dcraw, for one) on the PATH of the test or benchmark, or
// an empty path when it is not installed. The program itself searches only
// the lists its settings give it.
inline std::filesystem::path ToolOnPath(std::string_view strName)
{
    const char* pszPath = std::getenv("PATH");
    return pszPath ? FindExecutableOnPath(strName, pszPath) : std::filesystem::path();
}
