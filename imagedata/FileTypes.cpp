/*
 * Sorts files into TIFF, JPEG, FITS and raw camera images by extension alone; no file is opened.
 * The tests take an extension without its dot and ignore case, while the raw suffixes come from
 * the caller as a semicolon-separated list. IsImageFile combines the tests, and StripImageExts
 * applies it repeatedly to peel endings off a path.
 */
#include "imagedata/FileTypes.h"

#include "imagedata/Text.h"

#include <algorithm>
#include <initializer_list>

std::string GetFileExt(std::string_view strPath)
{
    // Only the file-name part has an extension: a '.' in a folder name
    // ("/img.old/m31") must not make one, nor the leading '.' of a hidden
    // file's name (".fits").
    const std::size_t dot = strPath.rfind('.');
    const std::size_t slash = strPath.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    if (dot == std::string_view::npos || dot < nameStart || dot == nameStart)
        return {};
    return std::string(strPath.substr(dot + 1));
}

namespace {

bool IsOneOf(std::string_view strExt, std::initializer_list<std::string_view> names)
{
    // Only strExt is lowered, so the names passed in must already be lower case.
    const std::string lower = ToLowerAscii(strExt);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

}  // namespace

bool IsTIFFExt(std::string_view strExt)
{
    return IsOneOf(strExt, {"tiff", "tif"});
}

bool IsJPEGExt(std::string_view strExt)
{
    return IsOneOf(strExt, {"jpeg", "jpg", "jpe", "jeg"});
}

bool IsFITSExt(std::string_view strExt)
{
    return IsOneOf(strExt, {"fits", "fit", "fts"});
}

std::vector<std::string> SplitSuffixList(std::string_view strList)
{
    std::vector<std::string> entries;
    size_t nStart = 0;
    // The <= lets an empty tail run once and add nothing; nStart then passes the size and ends the
    // loop. Empty entries are dropped: ".cr2;;.nef" gives two.
    while (nStart <= strList.size()) {
        size_t nEnd = strList.find(';', nStart);
        if (nEnd == std::string_view::npos)
            nEnd = strList.size();
        if (nEnd > nStart)
            entries.emplace_back(strList.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return entries;
}

bool IsRAWExt(std::string_view strExt, std::string_view strRawSuffixes)
{
    if (strExt.empty())
        return false;
    const std::string lower = ToLowerAscii(strExt);
    for (const std::string& entry : SplitSuffixList(strRawSuffixes)) {
        // The first character of an entry is skipped unchecked, so ".CR2" matches "cr2" but
        // "*.cr2" does not; one-character entries never match.
        if (entry.size() > 1 && ToLowerAscii(std::string_view(entry).substr(1)) == lower)
            return true;
    }
    return false;
}

bool IsImageFile(std::string_view strName, bool bIsExt, bool bRaw, std::string_view strRawSuffixes)
{
    const std::string ext = bIsExt ? std::string(strName) : GetFileExt(strName);
    return IsTIFFExt(ext) || IsJPEGExt(ext) || IsFITSExt(ext) || (bRaw && IsRAWExt(ext, strRawSuffixes));
}

std::string StripImageExts(std::string_view strPath, std::string_view strRawSuffixes)
{
    std::string result(strPath);
    // Each pass shortens the string, so the loop ends: "m31.fit.jpg" becomes "m31.fit", then
    // "m31".
    for (;;) {
        const std::size_t dot = result.rfind('.');
        if (dot == std::string::npos ||
            !IsImageFile(std::string_view(result).substr(dot + 1), true, true, strRawSuffixes))
            return result;
        result.erase(dot);
    }
}
