#pragma once

#include <string>
#include <string_view>

// Conversion between the program's text (UTF-8) and the 8-bit text of file
// formats (FITS cards, TIFF text fields, metrics-file texts), which holds
// one byte per character in Latin-1. Each call returns its own string, so
// callers on different threads never share a buffer.
class CNarrowBuf {
public:
    // Latin-1 bytes of a UTF-8 text. Characters outside Latin-1, malformed
    // UTF-8 sequences and NUL characters become '?', so the result never
    // holds a NUL and has one byte per character of the text.
    static std::string FromWide(std::string_view strUtf8);

    // UTF-8 text of Latin-1 bytes (every byte is one character).
    static std::string ToWide(std::string_view strLatin1);
};
