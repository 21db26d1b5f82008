/*
 * Answers small questions about file names, Bayer patterns, paths, numeric texts and dates. The
 * file-type tests share one route: the extension is cut from the name, lower-cased and compared
 * with fixed names or with the camera-raw list the caller passes in. The path functions clean the
 * UTF-8 text first, turn it into an fs::path to query the disk, and convert back where a text is
 * returned. Their disk calls take an error_code, so a failed query ends in false and not in a
 * filesystem exception.
 */
#include "imagedata/Helpers.h"

#include "imagedata/ImageDesc.h"
#include "platform/AppSeam.h"
#include "platform/TextPath.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace fs = std::filesystem;

// The result is a view into the caller's text, not a copy, so it must not outlive that text.
std::string_view TrimBlanks(std::string_view strText)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = strText.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = strText.find_last_not_of(blanks);
    return strText.substr(first, last - first + 1);
}

std::string ToLowerAscii(std::string_view strText)
{
    std::string result(strText);
    // Every byte of a multi-byte UTF-8 character is 0x80 or above and so falls outside 'A' to 'Z';
    // accented names pass through intact.
    for (char& ch : result)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return result;
}

std::string ToUpperAscii(std::string_view strText)
{
    std::string result(strText);
    for (char& ch : result)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return result;
}

// ---- File types ----------------------------------------------------------

std::string GetFileExt(std::string_view strPath)
{
    // Only the file-name part has an extension: a '.' in a folder name
    // ("/img.old/m31") must not make one, nor the leading '.' of a hidden
    // file's name (".fits").
    const std::size_t dot = strPath.rfind('.');
    const std::size_t slash = strPath.find_last_of("/\\");
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    // With no slash nameStart is 0, so "m31.fit" gives "fit" while ".fits" has its dot at
    // nameStart and gives an empty text.
    if (dot == std::string_view::npos || dot < nameStart || dot == nameStart)
        return {};
    return std::string(strPath.substr(dot + 1));
}

namespace {

// The names must be given in lower case, since only strExt is converted before the comparison.
bool IsOneOf(std::string_view strExt, std::initializer_list<std::string_view> names)
{
    const std::string lower = ToLowerAscii(strExt);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

} // namespace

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

bool IsRAWExt(std::string_view strExt, std::string_view strRawSuffixes)
{
    if (strExt.empty())
        return false;
    const std::string lower = ToLowerAscii(strExt);
    std::size_t start = 0;
    // The last entry has no ';' after it, so end becomes the list's size and start then passes it,
    // which ends the loop. For ".nef;.cr2" start runs 0, 5, 10 against a size of 9.
    while (start <= strRawSuffixes.size()) {
        std::size_t end = strRawSuffixes.find(';', start);
        if (end == std::string_view::npos)
            end = strRawSuffixes.size();
        const std::string_view entry = strRawSuffixes.substr(start, end - start);
        // The size test skips empty entries (";;") and a lone "."; substr(1) drops the entry's
        // leading '.', because strExt comes without one.
        if (entry.size() > 1 && ToLowerAscii(entry.substr(1)) == lower)
            return true;
        start = end + 1;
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
    for (;;) {
        const std::size_t dot = result.rfind('.');
        // The text after the dot is already an extension, hence bIsExt true. The first tail that
        // is no image type ends the loop, so "m31.fit.bak" stays whole; each other pass shortens
        // the text, so the loop ends.
        if (dot == std::string::npos || !IsImageFile(std::string_view(result).substr(dot + 1), true, true, strRawSuffixes))
            return result;
        result.erase(dot);
    }
}

bool IsBayerImage(const CImageDesc& desc)
{
    return desc.m_nBayerPattern != -1;
}

// ---- Bayer patterns ------------------------------------------------------

namespace {
constexpr std::string_view kBayerNames[] = {"RG/GB", "GR/BG", "GB/RG", "BG/GR"};
}

std::string GetBayerName(int nPattern)
{
    if (nPattern < 0 || nPattern > 3)
        return {};
    return std::string(kBayerNames[nPattern]);
}

int GetBayerPattern(std::string_view strName)
{
    if (strName.size() < 2)
        return -1;
    // Two letters are enough because the four names begin with different pairs: RG, GR, GB and BG.
    const std::string head = ToUpperAscii(strName.substr(0, 2));
    for (int i = 0; i < 4; ++i)
        if (kBayerNames[i].substr(0, 2) == head)
            return i;
    return -1;
}

int GetBayerColour(long nRow, long nColumn, int nPattern)
{
    if (nPattern < 0 || nPattern > 3)
        return 0;
    // The remainder of a negative number is negative in C++, so adding 2 before the second %
    // brings -1 to parity 1. Pattern 1 (GR/BG) has red row parity 0 and red column parity 1: site
    // (0,1) is red, (1,0) blue, (0,0) green.
    const bool bRedRow = ((nRow % 2 + 2) % 2) == nPattern / 2;
    const bool bRedColumn = ((nColumn % 2 + 2) % 2) == nPattern % 2;
    if (bRedRow && bRedColumn)
        return 0;
    if (!bRedRow && !bRedColumn)
        return 2;
    return 1;
}

// ---- Paths and directories ----------------------------------------------

std::string ToForwardSlashes(std::string_view strPath)
{
    std::string result(strPath);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string GetTitleFromPath(std::string_view strPath, bool bKeepExt)
{
    // Only '/' separates here, so a path written with '\' has to go through ToForwardSlashes
    // first. Cutting the folders off before looking for the dot keeps a '.' in a folder name from
    // shortening the title.
    const std::size_t slash = strPath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? strPath : strPath.substr(slash + 1);
    if (!bKeepExt) {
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
    // An absolute path keeps its meaning if the working directory changes later. lexically_normal
    // then removes "." and ".." by text alone, without looking at symbolic links.
    const fs::path full = fs::absolute(path, ec);
    if (ec)
        return false;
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
    std::string text = ToForwardSlashes(TrimBlanks(strPath));
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

bool NormalizeDirPath(std::string& strPath)
{
    // Works on a copy, so the caller's text stays as it was when validation fails.
    std::string text = CleanPathText(strPath);
    if (text.empty() || !ValidateDirPath(text))
        return false;
    strPath = std::move(text);
    return true;
}

bool PathExists(std::string_view strPath, unsigned nAllowed)
{
    const std::string text = CleanPathText(strPath);
    if (text.empty())
        return false;
    const fs::path path = PathFromUtf8(text);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return false;

    unsigned nAttrs = 0;
    if (fs::is_directory(status))
        nAttrs |= FileAttrDirectory;
    else if (!fs::is_regular_file(status))
        nAttrs |= FileAttrSystem;
    // Tests the owner's write bit, not whether the current user may write.
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
        nAttrs |= FileAttrReadOnly;
    const std::string name = PathToUtf8(path.filename());
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        nAttrs |= FileAttrHidden;
    // Any attribute bit left after masking refuses the path. With nAllowed 1 a read-only file
    // (0x01) leaves 0 and passes, while a read-only directory (0x11) leaves 0x10 and fails.
    return (nAttrs & ~nAllowed) == 0;
}

bool CreateDirTree(std::string_view strPath, bool bReport, IAppServices& app)
{
    std::string text(strPath);
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return false;
    const fs::path path = PathFromUtf8(text);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // An existing directory ends the recursion, so the climb stops at the nearest parent already
    // there.
    if (fs::exists(status)) {
        if (fs::is_directory(status))
            return true;
        if (bReport)
            app.AppMessageBox("Directory name conflicts with existing file:\r\n\r\n" + text, "QuenMark",
                              MbOk | MbIconExclamation);
        return false;
    }
    const std::size_t slash = text.rfind('/');
    // Parents are made first, since create_directory adds a single level. The slash > 0 test stops
    // the climb before the root. Parents already created stay if a later level fails.
    if (slash != std::string::npos && slash > 0 && !CreateDirTree(std::string_view(text).substr(0, slash), bReport, app))
        return false;
    fs::create_directory(path, ec);
    // Asks the disk again instead of using create_directory's result, which is also false when the
    // directory already exists, for instance because another process made it meanwhile.
    return !ec && fs::is_directory(fs::status(path, ec));
}

// ---- Texts and numbers ---------------------------------------------------

std::optional<std::string> QuoteString(std::string_view strText)
{
    // The explicit length 4 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it.
    if (strText.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string_view::npos)
        return std::nullopt;
    std::string result;
    result.reserve(strText.size() + 2);
    result += '"';
    result += strText;
    result += '"';
    return result;
}

std::string StripQuotes(std::string_view strText)
{
    if (strText.size() < 2)
        return {};
    return std::string(strText.substr(1, strText.size() - 2));
}

namespace {

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Digits with an optional leading sign from the allowed signs.
bool IsSignedDigits(std::string_view strText, std::string_view signs)
{
    const std::string_view text = TrimBlanks(strText);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (IsDigit(ch))
            continue;
        // A sign counts only as the first character after trimming, so "-5" passes with "+-" but
        // not with "+", and "5-" fails with both.
        if (i == 0 && signs.find(ch) != std::string_view::npos)
            continue;
        return false;
    }
    return true;
}

} // namespace

bool IsIntegerText(std::string_view strText)
{
    return IsSignedDigits(strText, "+-");
}

bool IsUnsignedText(std::string_view strText)
{
    return IsSignedDigits(strText, "+");
}

bool IsRealText(std::string_view strText)
{
    const std::string_view text = TrimBlanks(strText);
    int nDots = 0;
    int nDigits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (IsDigit(ch))
            ++nDigits;
        else if (ch == '.')
            ++nDots;
        else if (!(i == 0 && (ch == '+' || ch == '-')))
            return false;
    }
    // The digit count refuses "." and "+", while "5." and ".5" pass; "1e5" has already failed at
    // the 'e'.
    return nDots <= 1 && nDigits > 0;
}

void CopyDoubles(double* pDest, const double* pSrc, std::size_t n)
{
    // memmove allows the two ranges to overlap. The test on n keeps null pointers away from it
    // when there is nothing to copy, as it requires valid pointers even for size 0.
    if (n > 0)
        std::memmove(pDest, pSrc, n * sizeof(double));
}

long DateToJulianDay(int nYear, int nMonth, int nDay)
{
    const long y = nYear, m = nMonth, d = nDay;
    // Division truncates toward zero, so k is -1 for January and February and 0 from March on;
    // those two months count as the end of the previous year, which puts the leap day last.
    const long k = (m - 14) / 12;
    // Each division must drop its remainder where it stands, so the terms cannot be regrouped. For
    // 1 January 2000, k is -1 and the sum is 2483334 + 336 - 51 + 1 - 32075 = 2451545.
    return 1461 * (y + 4800 + k) / 4 + 367 * (m - 2 - 12 * k) / 12 - 3 * ((y + 4900 + k) / 100) / 4 + d - 32075;
}
