#pragma once

#include "imagedata/ImageRect.h"
#include "registration/stars/StarInfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

class IOpnInterrupt;

// The located stars of an image by image row. Element k holds the stars whose
// rounded row is first row + k; a document's own stars start at row 0, arrays
// built for matching may start at a negative row. Rows stay sorted by column
// so that insertion walks one short list from its tail and a neighbourhood
// search visits only nearby rows.
//
// The array is written by one thread at a time (during Locate Stars only its
// inserter thread). The star count may be read from any thread while that
// happens: the view shows it in its progress text.
//
// Operations that take an IOpnInterrupt check it once per row and stop when
// it reports a cancel; a null pointer never cancels.
class CCentroidAry {
public:
    CCentroidAry() = default;

    int GetRowCount() const { return static_cast<int>(m_Rows.size()); }
    int GetFirstRow() const { return m_nFirstRow; }
    void SetFirstRow(int nFirstRow) { m_nFirstRow = nFirstRow; }
    int GetStarCount() const { return m_Count.Get(); }
    void SetStarCount(int nCount) { m_Count.Set(nCount); }

    // The stars of array row nIndex (0 to row count - 1).
    const CStarInfoLst& GetRow(int nIndex) const { return m_Rows.at(static_cast<std::size_t>(nIndex)); }
    CStarInfoLst& GetRow(int nIndex) { return m_Rows.at(static_cast<std::size_t>(nIndex)); }

    // Sizes the array to nRows empty rows. Callers empty the array first or
    // call it on a new array; rows already present are emptied too.
    void SetRowCount(int nRows);

    // Deletes every star and row, empties the histogram and sets the count to
    // 0. The first row stays.
    void DeleteAllStars();

    // Inserts a star. With a separation of 0 or more, a star already present
    // within that distance of the new star's rounded position wins when it is
    // at least as bright, and is replaced when it is fainter. A star outside
    // the rows, or at a rounded column already taken in its row, is dropped.
    // With nSkipColumns 0 or more, the search for that star passes over the
    // stars whose rounded column lies more than nSkipColumns left of the new
    // star's: for callers that know such stars lie beyond the separation.
    void InsertStar(const CStarInfo& star, double dSeparation, int nSkipColumns = -1);

    // Refills this array with the stars of src in the band, displaced: each
    // centroid p (plus the offset) moves to p + displace(p), where displace
    // takes (row, column) and returns the (row, column) displacement. The
    // band holds source row indices and rounded columns; rcDest becomes this
    // array's rows, and stars whose rounded position falls outside it are
    // dropped. Sizes are scaled by dSizeScale. A cancel leaves the stars
    // inserted so far.
    template <class Displace>
    void TransformFrom(const CCentroidAry& src, Displace&& displace, const tImageRect& rcBand, const tImageRect& rcDest,
                       std::pair<int, int> offset, double dSizeScale, IOpnInterrupt* pInterrupt);

    // Copies the stars of src inside rc (exclusive ends), moved so that the
    // corner of rc becomes (0, 0). The caller has sized this array to the
    // rectangle's height. A cancelled copy leaves the array empty.
    void CopyStarsInRect(const tImageRect& rc, const CCentroidAry& src, IOpnInterrupt* pInterrupt);

    // Builds the brightness histogram of all stars unless it is valid.
    void BuildBrightnessHistogram(IOpnInterrupt* pInterrupt);

    // Maps every brightness onto a common scale: the faintest tenth below
    // 100, the bulk from 100 to 900, the brightest hundredth from 1000 up to
    // at most 1,000,000. Returns false when cancelled.
    bool NormalizeBrightness(IOpnInterrupt* pInterrupt);

    const std::vector<std::int32_t>& GetHistogram() const { return m_Histogram; }
    bool IsHistogramValid() const { return m_bHistValid; }

private:
    // The star count, readable from another thread while the inserter writes.
    // Copies take the value, so the array keeps its ordinary copy and move.
    class CAtomicCount {
    public:
        CAtomicCount() = default;
        CAtomicCount(const CAtomicCount& other) : m_n(other.Get()) {}
        CAtomicCount& operator=(const CAtomicCount& other)
        {
            Set(other.Get());
            return *this;
        }
        int Get() const { return m_n.load(std::memory_order_acquire); }
        void Set(int n) { m_n.store(n, std::memory_order_release); }
        void Add(int n) { m_n.fetch_add(n, std::memory_order_acq_rel); }

    private:
        std::atomic<int> m_n{0};
    };

    // Array row and position of the nearest star, or row -1. Each row is
    // searched from its first star of rounded column nFromCol or more.
    std::pair<int, int> FindNearest(double dRow, double dCol, int nRow, int nCol, double dMinDist, double dMaxDist,
                                    int nFromCol = std::numeric_limits<int>::min()) const;
    // Puts the star into its row in column order; false when its column is
    // taken. The count is not changed.
    bool PlaceInRow(CStarInfoLst& row, const CStarInfo& star);
    static bool Cancelled(IOpnInterrupt* pInterrupt);

    std::vector<CStarInfoLst> m_Rows;
    int m_nFirstRow = 0;
    CAtomicCount m_Count;
    std::vector<std::int32_t> m_Histogram;
    bool m_bHistValid = false;
};

template <class Displace>
void CCentroidAry::TransformFrom(const CCentroidAry& src, Displace&& displace, const tImageRect& rcBand,
                                 const tImageRect& rcDest, std::pair<int, int> offset, double dSizeScale,
                                 IOpnInterrupt* pInterrupt)
{
    DeleteAllStars();
    SetRowCount(rcDest.Height());
    m_nFirstRow = rcDest.nFirstRow;
    const int nEnd = std::min(rcBand.nEndRow, src.GetRowCount());
    for (int i = std::max(0, rcBand.nFirstRow); i < nEnd; ++i) {
        if (Cancelled(pInterrupt))
            return;
        for (const CStarInfo& s : src.m_Rows[static_cast<std::size_t>(i)]) {
            if (s.m_nCol < rcBand.nFirstCol || s.m_nCol >= rcBand.nEndCol)
                continue;
            const double dRow = s.m_dRow + offset.first;
            const double dCol = s.m_dCol + offset.second;
            const std::pair<double, double> d = displace(dRow, dCol);
            CStarInfo star;
            star.m_dRow = dRow + d.first;
            star.m_dCol = dCol + d.second;
            star.m_nRow = RoundStarCoord(star.m_dRow);
            star.m_nCol = RoundStarCoord(star.m_dCol);
            if (!rcDest.Contains(star.m_nRow, star.m_nCol))
                continue;
            star.m_dBrightness = s.m_dBrightness;
            star.m_nSize = static_cast<std::int16_t>(std::max(1.0, std::floor(s.m_nSize * dSizeScale + 0.5)));
            InsertStar(star, -1.0);
        }
    }
}
