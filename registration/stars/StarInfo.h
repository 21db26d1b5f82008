#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One located star. The layout is also the 40-byte star record of the
// metrics file (little-endian, fields back to back), so the order and widths
// of the fields are fixed.
//
// Positions are (row, column) with row 0 at the top. Pixel (r, c) covers
// [r, r + 1) x [c, c + 1), so its centre is (r + 0.5, c + 0.5); the rounded
// position is floor(coordinate + 0.5).
struct CStarInfo {
    std::int16_t m_nSize = 0;       // diameter: max(row extent, column extent) + 1
    std::int16_t m_nReserved1 = 0;  // always 0
    std::int32_t m_nReserved2 = 0;  // always 0
    double m_dBrightness = 0.0;     // after Locate Stars, on the normalised scale
    std::int32_t m_nRow = 0;        // rounded centroid row
    std::int32_t m_nCol = 0;        // rounded centroid column
    double m_dRow = 0.0;            // sub-pixel centroid row
    double m_dCol = 0.0;            // sub-pixel centroid column
};

static_assert(sizeof(CStarInfo) == 40, "CStarInfo is the metrics file's 40-byte star record");
static_assert(offsetof(CStarInfo, m_dBrightness) == 8 && offsetof(CStarInfo, m_nRow) == 16 &&
                  offsetof(CStarInfo, m_nCol) == 20 && offsetof(CStarInfo, m_dRow) == 24 &&
                  offsetof(CStarInfo, m_dCol) == 32,
              "CStarInfo fields are at the offsets of the stored record");

// The rounded position of a sub-pixel coordinate.
int RoundStarCoord(double dCoord);

// The stars of one image row, in ascending order of rounded column, at most
// one per rounded column.
using CStarInfoLst = std::vector<CStarInfo>;
