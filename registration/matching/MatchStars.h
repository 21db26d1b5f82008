#pragma once

#include "registration/matching/VoteGrid.h"

#include <cstdint>
#include <functional>
#include <vector>

class IOpnInterrupt;

// One star as star-pattern matching sees it.
struct tMatchStar {
    int32_t nSize = 1;  // diameter in pixels
    double dBrightness = 0.0;
    int32_t nRow = 0;   // floor(centroid row + 0.5)
    int32_t nCol = 0;   // floor(centroid column + 0.5)
    double dRow = 0.0;  // sub-pixel centroid
    double dCol = 0.0;

    tMatchPoint Centroid() const { return {dRow, dCol}; }
    static tMatchStar At(double dRow, double dCol, double dBrightness, int32_t nSize = 1);
};

// Rectangle of integer coordinates, ends exclusive unless said otherwise.
struct tMatchRect {
    int32_t nTop = 0;
    int32_t nLeft = 0;
    int32_t nBottom = 0;
    int32_t nRight = 0;
};

// The stars of one field for matching, by image row from a first row, each
// row in ascending rounded column with at most one star per column, and the
// histogram of their brightness levels (floor of the brightness, negatives
// at level 0). Once filled the stars do not move, so matching structures
// keep pointers to them.
class CMatchStars {
public:
    // Empties the list and gives it nRows empty rows starting at nFirstRow.
    void SetRowCount(int32_t nRows, int32_t nFirstRow = 0);

    int32_t RowCount() const { return static_cast<int32_t>(m_rows.size()); }
    int32_t FirstRow() const { return m_nFirstRow; }
    int32_t Count() const { return m_nCount; }
    const std::vector<tMatchStar>& Row(int32_t i) const { return m_rows.at(static_cast<size_t>(i)); }
    // Whether row i holds no star of brightness dMinBrightness or more
    // (every star of it fails "brightness < dMinBrightness"), so that a
    // search for such stars can pass it over.
    bool RowDimmerThan(int32_t i, double dMinBrightness) const
    {
        return m_rowBrightest[static_cast<size_t>(i)] < dMinBrightness;
    }
    // How many rows from row i on, going down (i, i + 1, ...) or up (i,
    // i - 1, ...), certainly hold no star of brightness dMinBrightness or
    // more: rows outside the list count as such, and INT64_MAX means no row
    // of the list is left that way. 0 when row i may hold one.
    int64_t DimRowsDown(int64_t i, double dMinBrightness) const;
    int64_t DimRowsUp(int64_t i, double dMinBrightness) const;

    // Inserts a star in its row by column; false when its row lies outside
    // the list or its rounded column is taken (the star present stays).
    bool Insert(const tMatchStar& star);
    // Appends to row i (relative to the first row); the caller keeps the
    // column order.
    void Append(int32_t i, const tMatchStar& star);

    // Histogram of brightness levels, built on first use after a change.
    const std::vector<int32_t>& Histogram() const;
    int32_t TopLevel() const { return static_cast<int32_t>(Histogram().size()) - 1; }

    // Stars with rounded position inside rc and brightness at least
    // nMinBrightness: the brightness level of each counted star is appended
    // to levels (row by row, each row by column), so that a caller can keep
    // one scratch vector for many rectangles, whatever the stars'
    // brightness.
    int32_t CountLevelsInRect(const tMatchRect& rc, std::vector<int32_t>& levels, int32_t nMinBrightness) const;

    // Refills this list with the source's stars moved by p -> p + d(p), kept
    // when their rounded position lies in the inclusive rectangle rcDest;
    // sizes are scaled by dSizeScale. Stops on cancellation.
    using tDisplacement = std::function<tMatchPoint(const tMatchPoint&)>;
    bool TransformFrom(const CMatchStars& source, const tDisplacement& displacement, const tMatchRect& rcDestInclusive,
                       double dSizeScale, IOpnInterrupt* pInterrupt);

private:
    int32_t m_nFirstRow = 0;
    int32_t m_nCount = 0;
    void NoteBrightness(size_t i, double dBrightness);
    // fn(level) for each star with rounded position inside rc and
    // brightness at least nMinBrightness, by row and column.
    template <class TFn>
    void ForEachInRect(const tMatchRect& rc, int32_t nMinBrightness, TFn&& fn) const;

    std::vector<std::vector<tMatchStar>> m_rows;
    static constexpr int64_t kBlockRows = 32;
    std::vector<double> m_rowBrightest;    // per row, the brightest star's brightness
    std::vector<double> m_blockBrightest;  // the same per block of kBlockRows rows
    mutable std::vector<int32_t> m_histogram;
    mutable bool m_bHistogramValid = false;
};

// A read-only copy of a CMatchStars laid out for fast searching: every star
// in one array, row after row in the list's order, beside the rounded
// columns and the brightness levels of the same stars. The cells of a shift
// grid search many small rectangles of the same lists; one contiguous block
// keeps those searches in the cache where a vector per row would not.
class CStarRowIndex {
public:
    CStarRowIndex() = default;
    explicit CStarRowIndex(const CMatchStars& stars);

    int32_t FirstRow() const { return m_nFirstRow; }
    int32_t RowCount() const { return static_cast<int32_t>(m_rowStart.size()) - 1; }
    int32_t Count() const { return static_cast<int32_t>(m_stars.size()); }
    const tMatchStar& Star(size_t k) const { return m_stars[k]; }
    // Row i (relative to the first row) is stars RowBegin(i) .. RowEnd(i) - 1.
    size_t RowBegin(int32_t i) const { return m_rowStart[static_cast<size_t>(i)]; }
    size_t RowEnd(int32_t i) const { return m_rowStart[static_cast<size_t>(i) + 1]; }
    // The first star of row i whose rounded column is nCol or more (the
    // row's end when there is none).
    size_t LowerBound(int32_t i, int32_t nCol) const;

    // As CMatchStars::CountLevelsInRect.
    int32_t CountLevelsInRect(const tMatchRect& rc, std::vector<int32_t>& levels, int32_t nMinBrightness) const;

private:
    int32_t m_nFirstRow = 0;
    std::vector<size_t> m_rowStart{0};
    std::vector<tMatchStar> m_stars;
    std::vector<int32_t> m_cols;
    std::vector<int32_t> m_levels;
};

// The brightness levels of a list's stars of brightness 0 or more, sorted
// into the cells of a grid given by its ascending row and column boundaries
// (a star by its row in the list and its rounded column; stars outside the
// grid belong to no cell). A cell's levels are those CountLevelsInRect
// collects over the cell's rectangle, though in another order.
class CCellStarLevels {
public:
    CCellStarLevels(const CStarRowIndex& stars, const std::vector<int>& rowBounds, const std::vector<int>& colBounds);

    // The levels of cell (i, j) appended to levels; returns their number.
    int32_t Append(int i, int j, std::vector<int32_t>& levels) const;

private:
    size_t m_nCols = 0;
    std::vector<size_t> m_start;  // per cell and one past the last
    std::vector<int32_t> m_levels;
};

// The level that summing a histogram of the given levels from its top level
// down reaches first with at least nWanted stars counted; 0 when that takes
// every level down to 1 or more stars than there are, and at most the top
// level. The levels are reordered.
int32_t LevelHoldingCount(std::vector<int32_t>& levels, int64_t nWanted);

// Copies into destination the brightest stars of source: as many as
// max(nMinKeep, (1 - dDropPercent / 100) x count), fewer when a brightness
// level would overflow that; with dDropPercent <= 0 every star. Only stars
// larger than nMinDiameter are copied. False when cancelled.
bool CullBrightest(const CMatchStars& source, CMatchStars& destination, double dDropPercent, int32_t nMinKeep,
                   int32_t nMinDiameter, IOpnInterrupt* pInterrupt);

// The stars mirrored left to right in an image nWidth wide: column c becomes
// nWidth - c. False when cancelled.
bool MirrorStars(const CMatchStars& source, CMatchStars& destination, int32_t nWidth, IOpnInterrupt* pInterrupt);

// The crop mask of an image for matching: per row sorted span boundaries
// [b0, b1), [b2, b3) ..., or the whole image.
class CMatchMask {
public:
    CMatchMask() = default;
    // A whole-image mask.
    CMatchMask(int32_t nRows, int32_t nCols);
    // A mask of spans; spans[i] holds the boundaries of row i.
    CMatchMask(int32_t nRows, int32_t nCols, std::vector<std::vector<int32_t>> spans);

    int32_t Rows() const { return m_nRows; }
    int32_t Cols() const { return m_nCols; }
    bool IsWhole() const { return m_bWhole; }
    int64_t Area() const;
    bool IsInside(int32_t nRow, int32_t nCol) const;
    const std::vector<int32_t>& Spans(int32_t nRow) const { return m_spans.at(static_cast<size_t>(nRow)); }

    // Mirrored left to right: span [a, b) becomes [cols - b, cols - a).
    CMatchMask Mirrored() const;

private:
    int32_t m_nRows = 0;
    int32_t m_nCols = 0;
    bool m_bWhole = true;
    std::vector<std::vector<int32_t>> m_spans;
};
