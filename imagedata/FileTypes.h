#pragma once

#include <string>
#include <string_view>
#include <vector>

// Image file types by extension, camera raw included.

// The text after the last '.' of the whole text (so a '.' in a folder name
// counts when the file name has none); empty when there is no '.'.
std::string GetFileExt(std::string_view strPath);

// Extension tests, after lower-casing: "tif"/"tiff"; "jpg"/"jpeg"/"jpe"/
// "jeg"; "fit"/"fits"/"fts".
bool IsTIFFExt(std::string_view strExt);
bool IsJPEGExt(std::string_view strExt);
bool IsFITSExt(std::string_view strExt);

// The non-empty entries of a ";"-separated suffix list (".nef;.cr2"), in
// order.
std::vector<std::string> SplitSuffixList(std::string_view strList);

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
