#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CImageDesc;
class IAppServices;

// Program-wide helpers: file types by extension, Bayer pattern names, path
// and directory helpers, tests of numeric texts, quoting and the Julian day
// number. Texts are UTF-8; none of these keep any state.

// ---- File types ----------------------------------------------------------

// The text after the last '.' of the whole text (so a '.' in a folder name
// counts when the file name has none); empty when there is no '.'.
std::string GetFileExt(std::string_view strPath);

// Extension tests, after lower-casing: "tif"/"tiff"; "jpg"/"jpeg"/"jpe"/
// "jeg"; "fit"/"fits"/"fts".
bool IsTIFFExt(std::string_view strExt);
bool IsJPEGExt(std::string_view strExt);
bool IsFITSExt(std::string_view strExt);

// True when the extension is one of the camera-raw suffixes, the settings'
// ";"-separated list of entries that each begin with '.' (".nef;.cr2").
// Both sides are compared lower-cased; an empty extension is never raw.
bool IsRAWExt(std::string_view strExt, std::string_view strRawSuffixes);

// True when the extension (strName itself with bIsExt, else its
// GetFileExt) is TIFF, JPEG or FITS, or, with bRaw, one of the camera-raw
// suffixes of the settings (no default: a caller that left them out would
// take no file for camera raw).
bool IsImageFile(std::string_view strName, bool bIsExt, bool bRaw, std::string_view strRawSuffixes);

// The path with its trailing image extensions (camera raw included) cut off
// one after another: m31.fit.tif gives m31, m31.final.tif gives m31.final.
std::string StripImageExts(std::string_view strPath, std::string_view strRawSuffixes);

// True when the image has a Bayer pattern (it is stored as its sensor's
// colour-filter array).
bool IsBayerImage(const CImageDesc& desc);

// ---- Bayer patterns ------------------------------------------------------

// "RG/GB", "GR/BG", "GB/RG", "BG/GR" for 0 to 3; empty for any other index.
std::string GetBayerName(int nPattern);
// The index named by the first two characters (any case) of the text, or
// -1: "rggb" and "RG/GB" both give 0.
int GetBayerPattern(std::string_view strName);
// The colour of the site (0 red, 1 green, 2 blue) under the pattern: red
// sites have row parity p / 2 and column parity p % 2, blue sites the
// opposite parities, the rest are green. 0 for pattern -1.
int GetBayerColour(long nRow, long nColumn, int nPattern);

// ---- Paths and directories ----------------------------------------------
// '/' is the separator. Paths in scripts and the groups file may have been
// written with '\'; the functions that clean up such text accept '\' as '/'.

// The text with every '\' turned into '/'.
std::string ToForwardSlashes(std::string_view strPath);

// The file name (the text after the last '/', the whole text when there is
// none), without the part from its last '.' on unless bKeepExt.
std::string GetTitleFromPath(std::string_view strPath, bool bKeepExt);

// When the text names an existing directory: replaces it by the directory's
// absolute path ending with '/' and returns true; otherwise false and the
// text unchanged.
bool ValidateDirPath(std::string& strPath);

// Turns '\' into '/', trims blanks, refuses an empty text, drops one
// trailing '/' and then validates as ValidateDirPath.
bool NormalizeDirPath(std::string& strPath);

// Attributes that PathExists may accept.
enum : unsigned {
    FileAttrReadOnly = 0x01,   // the owner may not write
    FileAttrHidden = 0x02,     // the name begins with '.'
    FileAttrSystem = 0x04,     // a device, pipe or socket
    FileAttrVolume = 0x08,     // never set here
    FileAttrDirectory = 0x10,
};

// True when the path (with '\' read as '/', blanks trimmed and one trailing
// '/' dropped) exists and has none of the attributes above outside
// nAllowed. 1 accepts any existing non-directory (read-only included), 0
// only a writable plain file.
bool PathExists(std::string_view strPath, unsigned nAllowed);

// Creates the directory and any missing parents (a trailing '/' is
// ignored). True when it exists as a directory afterwards. When the path or
// a parent exists as something else, the result is false and, with
// bReport, the application shows "Directory name conflicts with existing
// file:" with the path.
bool CreateDirTree(std::string_view strPath, bool bReport, IAppServices& app);

// ---- Texts and numbers ---------------------------------------------------

// The text between double quotes, or nothing when the text cannot be
// quoted safely: it holds a '"' (which would end the quoted text early) or
// a line break or NUL (which would split a script line).
std::optional<std::string> QuoteString(std::string_view strText);

// The text without its first and last character (the quotes); empty for a
// text shorter than two characters.
std::string StripQuotes(std::string_view strText);

// Numeric text tests on the trimmed text. An integer has digits with an
// optional leading sign; an unsigned text an optional leading '+'; a real
// text at least one digit, at most one '.' and an optional leading sign (no
// exponent). The empty text counts as integer and unsigned, not as real.
bool IsIntegerText(std::string_view strText);
bool IsUnsignedText(std::string_view strText);
bool IsRealText(std::string_view strText);

void CopyDoubles(double* pDest, const double* pSrc, std::size_t n);

// The Julian day number of a Gregorian date: 1 January 2000 gives 2451545.
long DateToJulianDay(int nYear, int nMonth, int nDay);

// The text with blanks (spaces, tabs, line ends) removed at both ends.
std::string_view TrimBlanks(std::string_view strText);

// ASCII lower and upper case of a text; other bytes are kept.
std::string ToLowerAscii(std::string_view strText);
std::string ToUpperAscii(std::string_view strText);
