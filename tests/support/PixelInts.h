#pragma once

#include "imagedata/ImageMx.h"

#include <algorithm>
#include <cstdint>

// Writes a pixel given as ints (blue, green, red; a grey matrix takes
// element 0), each limited to the range of the matrix's samples: how tests
// fill matrices from computed values.
inline void SetPixelInts(CImageMx& mx, int nRow, int nCol, const unsigned in[3])
{
    if (mx.m_b16Bit) {
        const std::uint16_t words[3] = {static_cast<std::uint16_t>(std::min(in[0], 65535u)),
                                        static_cast<std::uint16_t>(std::min(in[1], 65535u)),
                                        static_cast<std::uint16_t>(std::min(in[2], 65535u))};
        mx.SetPixelWords(nRow, nCol, words);
    } else {
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(std::min(in[0], 255u)),
                                       static_cast<std::uint8_t>(std::min(in[1], 255u)),
                                       static_cast<std::uint8_t>(std::min(in[2], 255u))};
        mx.SetPixelBytes(nRow, nCol, bytes);
    }
}
