#pragma once

#include <string>
#include <string_view>

// Paths and directories. '/' is the separator. Paths in scripts and the
// groups file may have been written with '\'; the functions that clean up
// such text accept '\' as '/'.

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
    FileAttrReadOnly = 0x01,  // the owner may not write
    FileAttrHidden = 0x02,    // the name begins with '.'
    FileAttrSystem = 0x04,    // a device, pipe or socket
    FileAttrVolume = 0x08,    // never set here
    FileAttrDirectory = 0x10,
};

// True when the path (with '\' read as '/' unless the path exists as
// written, blanks trimmed and one trailing
// '/' dropped) exists and has none of the attributes above outside
// nAllowed. 1 accepts any existing non-directory (read-only included), 0
// only a writable plain file.
bool PathExists(std::string_view strPath, unsigned nAllowed);
