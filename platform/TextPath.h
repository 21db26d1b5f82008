#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The core keeps text as UTF-8 in std::string and file paths as
// std::filesystem::path. These convert between the two without going through
// the C locale, which would lose every non-ASCII character.
std::filesystem::path PathFromUtf8(std::string_view strUtf8);
std::string PathToUtf8(const std::filesystem::path& path);
