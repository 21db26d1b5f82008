#pragma once

#include <cstdint>
#include <vector>

class wxDC;

// Puts a band of packed RGB pixels (3 bytes a pixel, nStride bytes from row to
// row, top row first) on a DC with its top-left corner at logical (x, y).
// Where the DC draws through cairo, the pixels are packed once into a cairo
// image surface over `scratch` (kept by the caller and reused between paints)
// and painted straight onto the DC's context; elsewhere they go through a
// wxImage and a wxBitmap. The pixels on the DC are the same either way.
void DrawRGBBand(wxDC& dc, const std::uint8_t* pRGB, int nStride, int w, int h, int x, int y,
                 std::vector<std::uint32_t>& scratch);
