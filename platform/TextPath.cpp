/*
 * Copies text byte by byte between char and char8_t strings, because std::filesystem takes char8_t
 * text as UTF-8 on every platform.
 */
#include "platform/TextPath.h"

std::filesystem::path PathFromUtf8(std::string_view strUtf8)
{
    std::u8string u8(strUtf8.size(), u8'\0');
    for (size_t i = 0; i < strUtf8.size(); ++i)
        u8[i] = static_cast<char8_t>(strUtf8[i]);
    return std::filesystem::path(u8);
}

std::string PathToUtf8(const std::filesystem::path& path)
{
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}
