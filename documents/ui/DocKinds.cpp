/*
 * Matches file paths to document kinds by extension and builds the wildcards for the file dialogs.
 * Both jobs read one constant table and split their lists with the same helper, so they agree on
 * what a list means. Camera raw has no extensions in the table; its list comes from the caller on
 * every call.
 */
#include "documents/ui/DocKinds.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string Lower(std::string_view str)
{
    std::string out(str);
    // The unsigned char parameter matters: tolower is undefined for the negative values that a
    // plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string Upper(std::string_view str)
{
    std::string out(str);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// The ';'-separated entries of a list, each lower case and without a
// leading dot; empty entries dropped.
std::vector<std::string> Entries(std::string_view strList)
{
    std::vector<std::string> entries;
    std::size_t nStart = 0;
    // The bound includes size() so that the last entry and an empty list end normally. ";.nef;
    // .CR2" yields an empty piece, which is dropped, then "nef" and "cr2".
    while (nStart <= strList.size()) {
        std::size_t nEnd = strList.find(';', nStart);
        if (nEnd == std::string_view::npos)
            nEnd = strList.size();
        std::string_view entry = strList.substr(nStart, nEnd - nStart);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        // Blanks go first, since the dot is looked for only at the front; a lone "." leaves
        // nothing and is dropped.
        if (!entry.empty() && entry.front() == '.')
            entry.remove_prefix(1);
        if (!entry.empty())
            entries.push_back(Lower(entry));
        nStart = nEnd + 1;
    }
    return entries;
}

}  // namespace

const std::array<tDocKindInfo, 4>& DocKinds()
{
    // The rows must stay in the order of the tDocKind values, because DocKindWildcard uses the
    // kind as an index.
    static const std::array<tDocKindInfo, 4> kinds{{
        {tDocKind::TIFF, "TIFF Files", "tif", "tif;tiff"},
        {tDocKind::JPEG, "JPEG Files", "jpg", "jpg;jpe;jeg;jpeg"},
        {tDocKind::FITS, "FITS Files", "fit", "fit;fits;fts"},
        {tDocKind::Raw, "Camera Raw Files", "nef", ""},
    }};
    return kinds;
}

std::optional<tDocKind> DocKindForPath(std::string_view strPath, std::string_view strRawSuffixes)
{
    // The directory part is cut off first, so the dot in "/a.b/img" is not taken for an extension.
    const std::size_t nSlash = strPath.find_last_of('/');
    const std::string_view name = nSlash == std::string_view::npos ? strPath : strPath.substr(nSlash + 1);
    const std::size_t nDot = name.find_last_of('.');
    // A name that ends in its dot, such as "img.", has no extension.
    if (nDot == std::string_view::npos || nDot + 1 >= name.size())
        return std::nullopt;
    const std::string ext = Lower(name.substr(nDot + 1));
    // The first match wins: "tif" among the raw suffixes still opens as TIFF.
    for (const tDocKindInfo& info : DocKinds()) {
        const std::vector<std::string> exts =
            info.kind == tDocKind::Raw ? Entries(strRawSuffixes) : Entries(info.pszExtensions);
        if (std::find(exts.begin(), exts.end(), ext) != exts.end())
            return info.kind;
    }
    return std::nullopt;
}

std::string DocKindWildcard(tDocKind kind, std::string_view strRawSuffixes)
{
    const tDocKindInfo& info = DocKinds()[static_cast<std::size_t>(kind)];
    const std::vector<std::string> exts = kind == tDocKind::Raw ? Entries(strRawSuffixes) : Entries(info.pszExtensions);
    std::string strWild;
    for (const std::string& ext : exts) {
        // "tif;tiff" gives "*.tif;*.TIF;*.tiff;*.TIFF".
        for (const std::string& variant : {ext, Upper(ext)}) {
            if (!strWild.empty())
                strWild += ';';
            strWild += "*." + variant;
        }
    }
    // An empty raw list gives a placeholder pattern instead of an empty wildcard.
    return strWild.empty() ? std::string("*.none") : strWild;
}
