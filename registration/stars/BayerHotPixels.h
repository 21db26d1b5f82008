#pragma once

#include <algorithm>
#include <cstdint>

// Hot pixels of a Bayer mosaic, judged on the raw samples before
// demosaicing. A plain image's single-pixel spike never grows into a region
// of the minimum star size, but demosaicing spreads a hot raw pixel over the
// 3 x 3 pixels around it, where it looks like a faint star that sits at the
// same place in every frame of the sensor. Such a spike is recognised on the
// mosaic and replaced by its same-colour surroundings before the levels are
// made.
//
// A site is hot when its spike is confined to that one raw pixel:
// - it stands above every one of its eight nearest same-colour sites by more
//   than four times their spread (a star's light falls on them too, so its
//   peak stands above its brightest neighbour by less), and
// - its four direct neighbours (the other colours) rise above the ring of
//   sites just beyond them by less than a quarter of the spike: a star
//   lights the sites beside its peak, a hot pixel does not.
// Noise never passes the first test (the spike would have to exceed about
// eleven standard deviations of the neighbours), and a flat image has no
// spike at all.
namespace bayerhot {

// The sample of site c of the middle row of rows[0 .. 4] (two rows above,
// the row, two rows below), with a hot pixel replaced by the mean of its
// four nearest same-colour sites. bGreen: the site is green. Columns c - 2
// to c + 2 must exist in every row.
inline std::uint16_t CleanSite(const std::uint16_t* const* rows, int c, bool bGreen)
{
    const std::uint16_t* u2 = rows[0];
    const std::uint16_t* u1 = rows[1];
    const std::uint16_t* m = rows[2];
    const std::uint16_t* d1 = rows[3];
    const std::uint16_t* d2 = rows[4];
    const int v = m[c];
    // The eight nearest same-colour sites; the first four are the nearest.
    int s[8];
    if (bGreen) {
        s[0] = u1[c - 1], s[1] = u1[c + 1], s[2] = d1[c - 1], s[3] = d1[c + 1];
        s[4] = u2[c], s[5] = d2[c], s[6] = m[c - 2], s[7] = m[c + 2];
    } else {
        s[0] = u2[c], s[1] = d2[c], s[2] = m[c - 2], s[3] = m[c + 2];
        s[4] = u2[c - 2], s[5] = u2[c + 2], s[6] = d2[c - 2], s[7] = d2[c + 2];
    }
    int nMax = s[0], nMin = s[0];
    for (int i = 1; i < 8; ++i) {
        nMax = std::max(nMax, s[i]);
        nMin = std::min(nMin, s[i]);
    }
    const int nSpike = v - nMax;
    if (nSpike <= 4 * (nMax - nMin))
        return static_cast<std::uint16_t>(v);
    // Direct neighbours against the ring at distance sqrt(5): both hold the
    // same colours, twice as many in the ring.
    const int nDirect = u1[c] + d1[c] + m[c - 1] + m[c + 1];
    const int nRing = u1[c - 2] + u1[c + 2] + d1[c - 2] + d1[c + 2] + u2[c - 1] + u2[c + 1] + d2[c - 1] + d2[c + 1];
    if (2 * nDirect - nRing >= 2 * nSpike)
        return static_cast<std::uint16_t>(v);
    return static_cast<std::uint16_t>((s[0] + s[1] + s[2] + s[3] + 2) / 4);
}

// The index that stands in for index x (row or column) in the neighbourhood
// of site s, in a mosaic of n rows or columns (at least 3): x itself inside
// the mosaic, otherwise the index as far from s on the other side, which
// has the same colour.
inline int Opposite(int x, int s, int n)
{
    return std::clamp(x < 0 || x >= n ? 2 * s - x : x, 0, n - 1);
}

// The sample of site c of row rows[2] of a mosaic nCols wide (at least 3),
// for a site within two columns of either end: the missing columns are
// taken from the other side of the site.
inline std::uint16_t CleanEdgeSite(const std::uint16_t* const* rows, int nCols, int c, bool bGreen)
{
    std::uint16_t window[5][5];
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 5; ++j)
            window[k][j] = rows[k][Opposite(c - 2 + j, c, nCols)];
    const std::uint16_t* w[5] = {window[0], window[1], window[2], window[3], window[4]};
    return CleanSite(w, 2, bGreen);
}

// Row rows[2] of a mosaic nCols wide, with its hot pixels replaced, into
// pOut. nGreenParity: columns c with (c & 1) == nGreenParity are green in
// this row. rows[0], rows[1], rows[3] and rows[4] are the rows two and one
// above and below; at the top and bottom of the mosaic, the rows as far on
// the other side of the row (Opposite).
inline void CleanRow(const std::uint16_t* const* rows, int nCols, int nGreenParity, std::uint16_t* pOut)
{
    const std::uint16_t* m = rows[2];
    if (nCols < 3) {
        std::copy(m, m + std::max(0, nCols), pOut);
        return;
    }
    const int nEdge = std::min(2, nCols);
    for (int c = 0; c < nEdge; ++c)
        pOut[c] = CleanEdgeSite(rows, nCols, c, (c & 1) == nGreenParity);
    // Most sites do not stand above their nearest same-colour neighbours at
    // all; CleanSite decides the rest.
    for (int c = 2; c < nCols - 2; ++c)
        pOut[c] = CleanSite(rows, c, (c & 1) == nGreenParity);
    for (int c = std::max(nEdge, nCols - 2); c < nCols; ++c)
        pOut[c] = CleanEdgeSite(rows, nCols, c, (c & 1) == nGreenParity);
}

// CleanRow with its interior sites judged 16 at a time where the processor
// has AVX2 (as imagedata/InterpSimd.h decides), the scalar CleanRow
// otherwise; the same samples either way.
void CleanRowFast(const std::uint16_t* const* rows, int nCols, int nGreenParity, std::uint16_t* pOut);

// The parity of the green columns of row r in Bayer pattern nPattern
// (0 RG/GB, 1 GR/BG, 2 GB/RG, 3 BG/GR).
inline int GreenParity(int nPattern, int r)
{
    const bool bRedRow = (r & 1) == nPattern / 2;
    // In a red row the red sites sit at parity nPattern % 2, in a blue row
    // the blue sites at the other one; green takes the remaining parity.
    const int nRedCol = nPattern % 2;
    return bRedRow ? 1 - nRedCol : nRedCol;
}

}  // namespace bayerhot
