#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The four kinds of image document the program opens, in the order of
// their templates: TIFF, JPEG, FITS and camera raw.
enum class tDocKind { TIFF = 0, JPEG = 1, FITS = 2, Raw = 3 };

struct tDocKindInfo {
    tDocKind kind;
    const char* pszDescription;  // the file dialog's name of the kind
    const char* pszDefaultExt;   // without the dot
    const char* pszExtensions;   // the fixed extensions, ";"-separated, without dots; none for raw
};

// The kinds in template order.
const std::array<tDocKindInfo, 4>& DocKinds();

// The kind that opens a path, by its extension compared without regard to
// case: the fixed extensions of TIFF, JPEG and FITS first, then the
// camera-raw suffixes of the settings (";.nef;.cr2": entries separated by
// ';', each with or without its dot; empty entries are ignored). None for a
// path of no known kind.
std::optional<tDocKind> DocKindForPath(std::string_view strPath, std::string_view strRawSuffixes);

// The wildcard of a kind for the file dialogs ("*.tif;*.tiff"); for raw,
// built from the suffixes (both cases, since GTK's dialog matches exactly).
std::string DocKindWildcard(tDocKind kind, std::string_view strRawSuffixes);
