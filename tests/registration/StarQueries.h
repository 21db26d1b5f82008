#pragma once

#include "imagedata/ImageRect.h"
#include "registration/stars/CentroidAry.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// Plain searches of a star array that the tests check located stars with:
// every star is looked at, so they do not depend on the array's own
// neighbourhood search.

// The star nearest to the point whose distance from it lies strictly between
// dMinDist and dMaxDist; null when there is none. The point is (row, column)
// when bRowFirst is set, else (column, row).
inline const CStarInfo* FindNearestStar(const CCentroidAry& stars, std::pair<int, int> pt, double dMinDist,
                                        double dMaxDist, bool bRowFirst)
{
    if (!bRowFirst)
        std::swap(pt.first, pt.second);
    const CStarInfo* pNearest = nullptr;
    double dNearest = dMaxDist;
    for (int i = 0; i < stars.GetRowCount(); ++i) {
        for (const CStarInfo& s : stars.GetRow(i)) {
            const double d = std::hypot(s.m_dRow - pt.first, s.m_dCol - pt.second);
            if (d < dNearest && d > dMinDist) {
                pNearest = &s;
                dNearest = d;
            }
        }
    }
    return pNearest;
}

// The number of stars whose rounded position lies inside rc (exclusive ends)
// and whose brightness is at least nMinBrightness; each one counted adds 1 to
// the histogram at its brightness (rounded down, negatives at 0), which grows
// as needed and is not cleared first.
inline int CountInRect(const CCentroidAry& stars, const tImageRect& rc, std::vector<std::int32_t>& histogram,
                       int nMinBrightness)
{
    int nCount = 0;
    for (int i = 0; i < stars.GetRowCount(); ++i) {
        for (const CStarInfo& s : stars.GetRow(i)) {
            if (s.m_nRow < rc.nFirstRow || s.m_nRow >= rc.nEndRow || s.m_nCol < rc.nFirstCol ||
                s.m_nCol >= rc.nEndCol || s.m_dBrightness < nMinBrightness)
                continue;
            ++nCount;
            const std::size_t nLevel =
                s.m_dBrightness > 0.0 ? static_cast<std::size_t>(std::floor(s.m_dBrightness)) : std::size_t{0};
            if (nLevel >= histogram.size())
                histogram.resize(nLevel + 1, 0);
            ++histogram[nLevel];
        }
    }
    return nCount;
}
