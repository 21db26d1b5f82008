/*
 * Locates executables: the running one by asking the system, others by trying the folders of a
 * list from left to right until IsExecutableFile accepts a candidate. An empty path means that
 * nothing was found.
 */
#include "platform/ProgramPath.h"

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

fs::path ProgramFilePath()
{
    std::error_code ec;
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result as long as the buffer means that the path was cut short.
    if (n == 0 || n >= buffer.size())
        return {};
    buffer.resize(n);
    return fs::path(buffer);
#else
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
#endif
}

bool IsExecutableFile(const fs::path& path)
{
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec))
        return false;
#ifdef _WIN32
    return true;
#else
    // access() judges by the real user and group, not the effective ones.
    return ::access(path.c_str(), X_OK) == 0;
#endif
}

fs::path FindExecutableOnPath(std::string_view strName, std::string_view strPathList)
{
#ifdef _WIN32
    constexpr char cSeparator = ';';
#else
    constexpr char cSeparator = ':';
#endif
    // A name with a folder in it is no name to search for.
    if (strName.empty() || fs::path(strName).has_parent_path())
        return {};
    while (true) {
        const auto sep = strPathList.find(cSeparator);
        // Without a separator sep is npos and substr takes the rest: "/a:/b" yields "/a", then
        // "/b", and the search ends.
        const fs::path folder(strPathList.substr(0, sep));
        if (folder.is_absolute()) {
            fs::path candidate = folder / strName;
            if (IsExecutableFile(candidate))
                return candidate;
        }
        if (sep == std::string_view::npos)
            return {};
        strPathList.remove_prefix(sep + 1);
    }
}
