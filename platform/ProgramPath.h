#pragma once

#include <filesystem>
#include <string_view>

// Where the program and the external programs it runs are.

// The absolute path of the running program's executable file; empty when
// the system does not tell.
std::filesystem::path ProgramFilePath();

// True for an existing regular file that this process may execute.
bool IsExecutableFile(const std::filesystem::path& path);

// The first executable file of that name in the folders of a PATH-style
// list (folders separated by ':' here, ';' on Windows). Only absolute
// folders count: an empty or relative entry would make the result depend on
// the current folder. Empty when none is found.
std::filesystem::path FindExecutableOnPath(std::string_view strName, std::string_view strPathList);
