#pragma once

#include <wx/string.h>
#include <wx/strconv.h>

#include <string>

// File names are bytes, wx strings are text. A name that is not UTF-8 (a
// file written under another locale) must still reach the file it names:
// each byte that is not part of a UTF-8 sequence travels through the wx
// string as a private-use character and comes back as the same byte.
inline const wxMBConv& FileNameConv()
{
    static const wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conv;
}

inline wxString WxFromPath(const std::string& strPath)
{
    return wxString(strPath.c_str(), FileNameConv(), strPath.size());
}

inline std::string PathFromWx(const wxString& strPath)
{
    const wxScopedCharBuffer bytes = strPath.mb_str(FileNameConv());
    return std::string(bytes.data(), bytes.length());
}
