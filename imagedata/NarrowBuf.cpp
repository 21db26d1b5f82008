#include "imagedata/NarrowBuf.h"

#include <cstdint>

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i,
// or returns -1 for a malformed sequence (i then skips the lead byte and any
// continuation bytes that belonged to it).
long DecodeUtf8(std::string_view s, std::size_t& i)
{
    const auto lead = static_cast<std::uint8_t>(s[i]);
    int nMore = 0;
    long cp = 0;
    long nMin = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        nMore = 1;
        cp = lead & 0x1F;
        nMin = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        nMore = 2;
        cp = lead & 0x0F;
        nMin = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        nMore = 3;
        cp = lead & 0x07;
        nMin = 0x10000;
    } else {
        ++i;  // stray continuation byte or invalid lead byte
        return -1;
    }
    ++i;
    for (int k = 0; k < nMore; ++k) {
        if (i >= s.size() || (static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80)
            return -1;  // truncated: the next byte starts a new character
        cp = (cp << 6) | (static_cast<std::uint8_t>(s[i]) & 0x3F);
        ++i;
    }
    if (cp < nMin || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;  // overlong form, surrogate or beyond Unicode
    return cp;
}

}  // namespace

std::string CNarrowBuf::FromWide(std::string_view strUtf8)
{
    std::string result;
    result.reserve(strUtf8.size());
    for (std::size_t i = 0; i < strUtf8.size();) {
        const long cp = DecodeUtf8(strUtf8, i);
        result += (cp > 0 && cp <= 0xFF) ? static_cast<char>(cp) : '?';
    }
    return result;
}

std::string CNarrowBuf::ToWide(std::string_view strLatin1)
{
    std::string result;
    result.reserve(strLatin1.size());
    for (char ch : strLatin1) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 0x80) {
            result += ch;
        } else {
            result += static_cast<char>(0xC0 | (b >> 6));
            result += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return result;
}
