/*
 * Cleans up path text and checks it against the file system. Text is trimmed and its separators
 * unified before a directory is made absolute or a path's attributes are collected. The file
 * system queries report through error codes, so a missing path leads to false, and a caller's
 * string is replaced only after all checks have passed.
 */
#include "imagedata/Paths.h"

#include "imagedata/Text.h"
#include "platform/TextPath.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string ToForwardSlashes(std::string_view strPath)
{
    std::string result(strPath);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string GetTitleFromPath(std::string_view strPath, bool bKeepExt)
{
    const std::size_t slash = strPath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? strPath : strPath.substr(slash + 1);
    if (!bKeepExt) {
        // Only the name is searched, so a dot in a directory is not cut. "a.tar.gz" becomes
        // "a.tar", and a name whose only dot comes first becomes empty.
        const std::size_t dot = name.rfind('.');
        if (dot != std::string_view::npos)
            name = name.substr(0, dot);
    }
    return std::string(name);
}

bool ValidateDirPath(std::string& strPath)
{
    std::error_code ec;
    const fs::path path = PathFromUtf8(strPath);
    if (strPath.empty() || !fs::is_directory(fs::status(path, ec)))
        return false;
    const fs::path full = fs::absolute(path, ec);
    if (ec)
        return false;
    // Normalizing resolves "." and ".." by text alone, without following symbolic links.
    std::string result = PathToUtf8(full.lexically_normal());
    if (result.empty() || result.back() != '/')
        result += '/';
    strPath = std::move(result);
    return true;
}

namespace {

// Turns '\' into '/', trims blanks and drops one trailing '/' (but keeps the
// root "/").
std::string CleanPathText(std::string_view strPath)
{
    // Blanks go first, so that a '/' followed by blanks is still found at the end.
    std::string text = ToForwardSlashes(TrimBlanks(strPath));
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

bool NormalizeDirPath(std::string& strPath)
{
    // Works on a copy, so a refused path leaves the caller's text as it was.
    std::string text = CleanPathText(strPath);
    if (text.empty() || !ValidateDirPath(text))
        return false;
    strPath = std::move(text);
    return true;
}

bool PathExists(std::string_view strPath, unsigned nAllowed)
{
    std::string text = CleanPathText(strPath);
    if (text.empty())
        return false;
    std::error_code ec;
    // A '\' may also be part of a name here: a path that exists as written
    // is taken so.
    if (std::string literal(TrimBlanks(strPath)); literal.find('\\') != std::string::npos) {
        // Trimmed like the cleaned text, so both readings of the path are tested in the same form.
        if (literal.size() > 1 && literal.back() == '/')
            literal.pop_back();
        if (fs::exists(PathFromUtf8(literal), ec))
            text = std::move(literal);
    }
    const fs::path path = PathFromUtf8(text);
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return false;

    unsigned nAttrs = 0;
    if (fs::is_directory(status))
        nAttrs |= FileAttrDirectory;
    else if (!fs::is_regular_file(status))
        nAttrs |= FileAttrSystem;
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
        nAttrs |= FileAttrReadOnly;
    const std::string name = PathToUtf8(path.filename());
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        nAttrs |= FileAttrHidden;
    // A single attribute outside nAllowed is enough to refuse. A read-only directory has 0x11;
    // with nAllowed 0x10 the bit 0x01 remains and the result is false.
    return (nAttrs & ~nAllowed) == 0;
}
