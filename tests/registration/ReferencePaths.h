#pragma once

// Plain forms of the registration's fast paths, kept for the tests that
// check the fast paths against them: one pixel at a time, one star list
// without a searching copy, one level's sets without the bucket index.

#include "imagedata/ImageMx.h"
#include "registration/displacement/DisplaceFn.h"
#include "registration/matching/MatchStars.h"
#include "registration/matching/MatchThread.h"
#include "registration/matching/NbrStarSets.h"
#include "registration/matching/VoteGrid.h"
#include "registration/stars/CentroidAry.h"
#include "registration/transform/ShiftMx.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

// Result pixel (row, column) interpolated from the source at the function's
// source position, every channel 0 outside; 1 when that position was inside
// the source's crop mask. What ResampleRow does for each pixel of a row.
inline int ResamplePixel(const CDisplaceFn& fn, const CImageMx& source, CImageMx& result, long nRow, long nCol,
                         const CVector& offset)
{
    std::uint16_t pixel[3] = {0, 0, 0};
    CVector src;
    int nInBounds = 0;
    if (fn.SourcePosition(nRow, nCol, offset, src))
        nInBounds = source.GetPixelWordsAt(src.dRow - 0.5, src.dCol - 0.5, pixel, fn.GetInterpolation()) ? 1 : 0;
    result.SetPixelWords(static_cast<int>(nRow), static_cast<int>(nCol), pixel);
    return nInBounds;
}

// The stars of the rectangle (rows nTop .. nBottom - 1, columns nLeft ..
// nRight - 1) whose brightness is not below the minimum, counted into the
// caller's histogram of levels, star by star over every row.
inline int32_t CountInRect(const CMatchStars& stars, const tMatchRect& rc, std::vector<int32_t>& histogram,
                           int32_t nMinBrightness)
{
    int32_t nCount = 0;
    for (int32_t i = 0; i < stars.RowCount(); ++i) {
        const int32_t nRow = stars.FirstRow() + i;
        if (nRow < rc.nTop || nRow >= rc.nBottom)
            continue;
        for (const tMatchStar& s : stars.Row(i)) {
            if (s.nCol < rc.nLeft || s.nCol >= rc.nRight || s.dBrightness < nMinBrightness)
                continue;
            // The level: the floor of the brightness, 0 for negatives and
            // for a brightness that is not a number.
            const int32_t nLevel =
                s.dBrightness > 0.0 ? static_cast<int32_t>(std::floor(std::min(s.dBrightness, 2.0e9))) : 0;
            if (static_cast<size_t>(nLevel) >= histogram.size())
                histogram.resize(static_cast<size_t>(nLevel) + 1, 0);
            ++histogram[static_cast<size_t>(nLevel)];
            ++nCount;
        }
    }
    return nCount;
}

// The document form of a matching star list.
inline CCentroidAry CentroidsFrom(const CMatchStars& stars)
{
    CCentroidAry out;
    out.SetFirstRow(stars.FirstRow());
    out.SetRowCount(stars.RowCount());
    for (int i = 0; i < stars.RowCount(); ++i)
        for (const tMatchStar& s : stars.Row(i)) {
            CStarInfo star;
            star.m_nSize = static_cast<std::int16_t>(s.nSize);
            star.m_dBrightness = s.dBrightness;
            star.m_nRow = s.nRow;
            star.m_nCol = s.nCol;
            star.m_dRow = s.dRow;
            star.m_dCol = s.dCol;
            out.InsertStar(star, -1.0);
        }
    return out;
}

// FindPairs and BuildShiftMx on plain star lists, each call with fresh
// working storage.
inline void FindPairs(const CStarRowIndex& imageStars, const CStarRowIndex& movedRef, const tMatchRect& rc,
                      const CPolyXform* pLocal, int32_t nStartRadius, int32_t nStep, int32_t nMaxRadius, int32_t nLimit,
                      int32_t nRefLevel, int32_t nImageLevel, double dMinRatio, int32_t nNeeded, CBucketAry& votes,
                      CShiftVector& cell)
{
    tPairScratch scratch;
    FindPairs(imageStars, movedRef, rc, pLocal, nStartRadius, nStep, nMaxRadius, nLimit, nRefLevel, nImageLevel,
              dMinRatio, nNeeded, votes, cell, scratch);
}

inline void FindPairs(const CMatchStars& imageStars, const CMatchStars& movedRef, const tMatchRect& rc,
                      const CPolyXform* pLocal, int32_t nStartRadius, int32_t nStep, int32_t nMaxRadius, int32_t nLimit,
                      int32_t nRefLevel, int32_t nImageLevel, double dMinRatio, int32_t nNeeded, CBucketAry& votes,
                      CShiftVector& cell)
{
    FindPairs(CStarRowIndex(imageStars), CStarRowIndex(movedRef), rc, pLocal, nStartRadius, nStep, nMaxRadius, nLimit,
              nRefLevel, nImageLevel, dMinRatio, nNeeded, votes, cell);
}

inline bool BuildShiftMx(const CMatchStars& imageStars, const CMatchStars& movedRef, CBucketAry& votes, CShiftMx& grid,
                         const CVector& start, int32_t nDefaultRadius, int32_t nRadiusLimit, tBuildCounts& counts,
                         double dProportion, tCellList& unmeasured, double dScaleFactor, const tMatchSettings& settings,
                         CMatchProgress* pProgress, IOpnInterrupt* pInterrupt)
{
    return BuildShiftMx(CStarRowIndex(imageStars), CStarRowIndex(movedRef), votes, grid, start, nDefaultRadius,
                        nRadiusLimit, counts, dProportion, unmeasured, dScaleFactor, settings, pProgress, pInterrupt);
}

// The sets a level holds: every set filed under at least one of its codes.
inline int32_t SetCount(const CNbrStarSetsAry& sets, int32_t nLevel)
{
    std::set<const CNbrStarSet*> distinct;
    for (const auto& bucket : sets.Buckets(nLevel))
        distinct.insert(bucket.second.begin(), bucket.second.end());
    return static_cast<int32_t>(distinct.size());
}

struct tNbrStarSetAccess {
    static void SetDescriptors(CNbrStarSet& set, std::vector<double> ratios, std::vector<double> angles)
    {
        set.m_ratios = std::move(ratios);
        set.m_angles = std::move(angles);
    }
};

// Gives a set descriptors of the test's choosing, as if measured.
inline void SetDescriptors(CNbrStarSet& set, std::vector<double> ratios, std::vector<double> angles)
{
    tNbrStarSetAccess::SetDescriptors(set, std::move(ratios), std::move(angles));
}

struct tBucketAryAccess {
    static const CBucket& Cell(const CBucketAry& votes, int32_t i, int32_t j)
    {
        if (i < 0 || j < 0 || i >= votes.m_nCapacity || j >= votes.m_nCapacity)
            throw std::invalid_argument("vote grid: cell index out of range");
        return votes.m_cells[static_cast<size_t>(i) * votes.m_nCapacity + j];
    }
};

// One cell of the vote, (i, j) within the grid's capacity.
inline const CBucket& VoteCell(const CBucketAry& votes, int32_t i, int32_t j)
{
    return tBucketAryAccess::Cell(votes, i, j);
}
