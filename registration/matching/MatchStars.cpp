/*
 * Holds the star lists, search indexes and crop mask that pattern matching works on. Stars lie in
 * rows relative to a first row, ascending by rounded column, and the binary searches here depend
 * on that order without checking it. Filling a list keeps its per-row and per-block brightness
 * maxima current and invalidates the cached histogram. CStarRowIndex copies a filled list into
 * flat arrays and CCellStarLevels sorts such an index into grid cells, so each is built once its
 * input is complete. Functions that produce a list empty the destination first and leave it partly
 * filled when cancelled.
 */
#include "registration/matching/MatchStars.h"

#include "platform/AppSeam.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

bool Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

// The clamp to 2.0e9 keeps the cast inside int32_t, whose maximum is 2147483647. Zero, negative
// and not-a-number brightness fail the > 0 test and give level 0; 7.9 gives 7.
int32_t Level(double dBrightness)
{
    return dBrightness > 0.0 ? static_cast<int32_t>(std::floor(std::min(dBrightness, 2.0e9))) : 0;
}

}  // namespace

tMatchStar tMatchStar::At(double dRow, double dCol, double dBrightness, int32_t nSize)
{
    tMatchStar star;
    star.nSize = nSize;
    star.dBrightness = dBrightness;
    star.dRow = dRow;
    star.dCol = dCol;
    // Halves round up for either sign: 2.5 gives 3 and -1.5 gives -1. The cast needs a finite
    // value within int32_t, so unbounded positions must be checked beforehand, as TransformFrom
    // does.
    star.nRow = static_cast<int32_t>(std::floor(dRow + 0.5));
    star.nCol = static_cast<int32_t>(std::floor(dCol + 0.5));
    return star;
}

void CMatchStars::SetRowCount(int32_t nRows, int32_t nFirstRow)
{
    m_rows.assign(static_cast<size_t>(std::max(0, nRows)), {});
    // Minus infinity makes a row without stars dimmer than any finite threshold.
    m_rowBrightest.assign(m_rows.size(), -std::numeric_limits<double>::infinity());
    // Rounded up so that a partial last block has its own entry: 33 rows need (33 + 31) / 32 = 2
    // blocks.
    m_blockBrightest.assign((m_rows.size() + kBlockRows - 1) / kBlockRows, -std::numeric_limits<double>::infinity());
    m_nFirstRow = nFirstRow;
    m_nCount = 0;
    m_bHistogramValid = false;
}

bool CMatchStars::Insert(const tMatchStar& star)
{
    const int64_t i = static_cast<int64_t>(star.nRow) - m_nFirstRow;
    if (i < 0 || i >= RowCount())
        return false;
    std::vector<tMatchStar>& row = m_rows[static_cast<size_t>(i)];
    // This finds the first star with a larger column, so a star already on the new column can only
    // be the one just before it, and inserting here keeps the row ascending.
    auto it = std::upper_bound(row.begin(), row.end(), star.nCol,
                               [](int32_t nCol, const tMatchStar& s) { return nCol < s.nCol; });
    if (it != row.begin() && std::prev(it)->nCol == star.nCol)
        return false;
    row.insert(it, star);
    NoteBrightness(static_cast<size_t>(i), star.dBrightness);
    ++m_nCount;
    m_bHistogramValid = false;
    return true;
}

// Unlike Insert, this neither searches nor tests for a taken column; a star out of order would
// mislead the binary searches over the row. A row outside the list makes at() throw before the
// count or the maxima change.
void CMatchStars::Append(int32_t i, const tMatchStar& star)
{
    m_rows.at(static_cast<size_t>(i)).push_back(star);
    NoteBrightness(static_cast<size_t>(i), star.dBrightness);
    ++m_nCount;
    m_bHistogramValid = false;
}

void CMatchStars::NoteBrightness(size_t i, double dBrightness)
{
    // A brightness that is not a number passes every "at least" test that
    // compares it, so its row can never be passed over.
    const double d = std::isnan(dBrightness) ? std::numeric_limits<double>::infinity() : dBrightness;
    // The maxima only grow, which suffices because stars leave the list only when SetRowCount
    // empties it and resets them.
    m_rowBrightest[i] = std::max(m_rowBrightest[i], d);
    double& dBlock = m_blockBrightest[i / static_cast<size_t>(kBlockRows)];
    dBlock = std::max(dBlock, d);
}

// Adding the result to i gives the next row to test, so a caller must check for INT64_MAX before
// adding.
int64_t CMatchStars::DimRowsDown(int64_t i, double dMinBrightness) const
{
    const int64_t nRows = RowCount();
    if (i >= nRows)
        return std::numeric_limits<int64_t>::max();
    if (i < 0)
        return -i;
    const int64_t nBlock = i / kBlockRows;
    // Skips the rest of the block, cut at the list's end: with 50 rows, i = 40 lies in block 1
    // (rows 32 to 63) and gives min(50, 64) - 40 = 10.
    if (m_blockBrightest[static_cast<size_t>(nBlock)] < dMinBrightness)
        return std::min(nRows, (nBlock + 1) * kBlockRows) - i;
    return RowDimmerThan(static_cast<int32_t>(i), dMinBrightness) ? 1 : 0;
}

int64_t CMatchStars::DimRowsUp(int64_t i, double dMinBrightness) const
{
    const int64_t nRows = RowCount();
    if (i < 0)
        return std::numeric_limits<int64_t>::max();
    // Steps back to the last row: with 50 rows, i = 52 gives 52 - 49 = 3.
    if (i >= nRows)
        return i - (nRows - 1);
    const int64_t nBlock = i / kBlockRows;
    // The step ends on the row before the block: i = 40 in block 1 gives 40 - 32 + 1 = 9, which
    // leads to row 31.
    if (m_blockBrightest[static_cast<size_t>(nBlock)] < dMinBrightness)
        return i - nBlock * kBlockRows + 1;
    return RowDimmerThan(static_cast<int32_t>(i), dMinBrightness) ? 1 : 0;
}

const std::vector<int32_t>& CMatchStars::Histogram() const
{
    // The method is const but refills a mutable cache, so a reference returned earlier shows new
    // contents after a change and another call. Without stars the histogram is empty and TopLevel
    // is -1.
    if (!m_bHistogramValid) {
        m_histogram.clear();
        for (const auto& row : m_rows) {
            for (const tMatchStar& star : row) {
                const int32_t nLevel = Level(star.dBrightness);
                if (static_cast<size_t>(nLevel) >= m_histogram.size())
                    m_histogram.resize(static_cast<size_t>(nLevel) + 1, 0);
                ++m_histogram[static_cast<size_t>(nLevel)];
            }
        }
        m_bHistogramValid = true;
    }
    return m_histogram;
}

template <class TFn>
void CMatchStars::ForEachInRect(const tMatchRect& rc, int32_t nMinBrightness, TFn&& fn) const
{
    // The rectangle has absolute rows; taking off the first row makes them list indexes, and the
    // clamping lets it reach beyond the list.
    const int32_t nFrom = std::max(0, rc.nTop - m_nFirstRow);
    const int32_t nTo = std::min(rc.nBottom - m_nFirstRow, RowCount());
    for (int32_t i = nFrom; i < nTo; ++i) {
        const auto& row = m_rows[static_cast<size_t>(i)];
        auto it = std::lower_bound(row.begin(), row.end(), rc.nLeft,
                                   [](const tMatchStar& s, int32_t nCol) { return s.nCol < nCol; });
        // The negated less-than keeps a star whose brightness is not a number, at level 0, which
        // agrees with NoteBrightness.
        for (; it != row.end() && it->nCol < rc.nRight; ++it)
            if (!(it->dBrightness < nMinBrightness))
                fn(Level(it->dBrightness));
    }
}

int32_t CMatchStars::CountLevelsInRect(const tMatchRect& rc, std::vector<int32_t>& levels, int32_t nMinBrightness) const
{
    const size_t nBefore = levels.size();
    ForEachInRect(rc, nMinBrightness, [&](int32_t nLevel) { levels.push_back(nLevel); });
    return static_cast<int32_t>(levels.size() - nBefore);
}

// The row starts have one entry more than there are rows, so that RowEnd works for the last row:
// rows of 2, 0 and 3 stars give 0, 2, 2, 5.
CStarRowIndex::CStarRowIndex(const CMatchStars& stars) : m_nFirstRow(stars.FirstRow())
{
    const size_t nCount = static_cast<size_t>(std::max(0, stars.Count()));
    // Removes the 0 from the member initializer; with the one pushed below it would shift every
    // row by one.
    m_rowStart.clear();
    m_rowStart.reserve(static_cast<size_t>(stars.RowCount()) + 1);
    m_stars.reserve(nCount);
    m_cols.reserve(nCount);
    m_levels.reserve(nCount);
    m_rowStart.push_back(0);
    for (int32_t i = 0; i < stars.RowCount(); ++i) {
        for (const tMatchStar& star : stars.Row(i)) {
            m_stars.push_back(star);
            m_cols.push_back(star.nCol);
            m_levels.push_back(Level(star.dBrightness));
        }
        m_rowStart.push_back(m_stars.size());
    }
}

size_t CStarRowIndex::LowerBound(int32_t i, int32_t nCol) const
{
    const auto first = m_cols.begin() + static_cast<std::ptrdiff_t>(RowBegin(i));
    const auto last = m_cols.begin() + static_cast<std::ptrdiff_t>(RowEnd(i));
    // The index counts from the start of the whole array, not of the row, so it compares directly
    // with RowEnd.
    return static_cast<size_t>(std::lower_bound(first, last, nCol) - m_cols.begin());
}

int32_t CStarRowIndex::CountLevelsInRect(const tMatchRect& rc, std::vector<int32_t>& levels,
                                         int32_t nMinBrightness) const
{
    const size_t nBefore = levels.size();
    const int32_t nFrom = std::max(0, rc.nTop - m_nFirstRow);
    const int32_t nTo = std::min(rc.nBottom - m_nFirstRow, RowCount());
    for (int32_t i = nFrom; i < nTo; ++i) {
        const size_t nEnd = RowEnd(i);
        for (size_t k = LowerBound(i, rc.nLeft); k < nEnd && m_cols[k] < rc.nRight; ++k) {
            if (m_stars[k].dBrightness < nMinBrightness)
                continue;
            levels.push_back(m_levels[k]);
        }
    }
    return static_cast<int32_t>(levels.size() - nBefore);
}

CCellStarLevels::CCellStarLevels(const CStarRowIndex& stars, const std::vector<int>& rowBounds,
                                 const std::vector<int>& colBounds)
{
    // Fewer than two boundaries enclose no cell; m_nCols then stays 0 and Append returns 0 for any
    // cell.
    if (rowBounds.size() < 2 || colBounds.size() < 2)
        return;
    const size_t nRows = rowBounds.size() - 1;
    m_nCols = colBounds.size() - 1;
    const size_t nCells = nRows * m_nCols;
    // The cell of each star (nCells for none), then the levels gathered by
    // cell with a counting sort.
    std::vector<size_t> cellOf(static_cast<size_t>(stars.Count()), nCells);
    std::vector<size_t> counts(nCells + 1, 0);
    for (int32_t i = 0; i < stars.RowCount(); ++i) {
        const int64_t nRow = static_cast<int64_t>(stars.FirstRow()) + i;
        if (nRow < rowBounds.front() || nRow >= rowBounds.back())
            continue;
        // A star on a boundary belongs to the cell that starts there: with bounds 0, 10, 20, row
        // 10 gives upper_bound index 2 and so cell 1. The range test above keeps the result within
        // the grid.
        const size_t ci =
            static_cast<size_t>(std::upper_bound(rowBounds.begin(), rowBounds.end(), nRow) - rowBounds.begin()) - 1;
        for (size_t k = stars.RowBegin(i); k < stars.RowEnd(i); ++k) {
            const tMatchStar& star = stars.Star(k);
            if (star.dBrightness < 0 || star.nCol < colBounds.front() || star.nCol >= colBounds.back())
                continue;
            const size_t cj = static_cast<size_t>(std::upper_bound(colBounds.begin(), colBounds.end(), star.nCol) -
                                                  colBounds.begin()) -
                              1;
            cellOf[k] = ci * m_nCols + cj;
            ++counts[cellOf[k]];
        }
    }
    // Running totals of the counts: cells of 2, 0 and 3 levels start at 0, 2 and 2, and the extra
    // entry 5 ends the last one.
    m_start.assign(nCells + 1, 0);
    for (size_t c = 0; c < nCells; ++c)
        m_start[c + 1] = m_start[c] + counts[c];
    m_levels.resize(m_start[nCells]);
    // The write positions advance in a copy, because Append needs the starts unchanged.
    std::vector<size_t> next(m_start.begin(), m_start.end() - 1);
    for (size_t k = 0; k < cellOf.size(); ++k)
        if (cellOf[k] < nCells)
            m_levels[next[cellOf[k]]++] = Level(stars.Star(k).dBrightness);
}

int32_t CCellStarLevels::Append(int i, int j, std::vector<int32_t>& levels) const
{
    const size_t c = static_cast<size_t>(i) * m_nCols + static_cast<size_t>(j);
    // Bad indexes only wrap in the unsigned arithmetic above and are rejected here before c is
    // used. The column needs its own test, since column m_nCols of row 0 would otherwise read the
    // first cell of row 1.
    if (i < 0 || j < 0 || static_cast<size_t>(j) >= m_nCols || c + 1 >= m_start.size())
        return 0;
    levels.insert(levels.end(), m_levels.begin() + static_cast<std::ptrdiff_t>(m_start[c]),
                  m_levels.begin() + static_cast<std::ptrdiff_t>(m_start[c + 1]));
    return static_cast<int32_t>(m_start[c + 1] - m_start[c]);
}

int32_t LevelHoldingCount(std::vector<int32_t>& levels, int64_t nWanted)
{
    if (levels.empty())
        return 0;
    // Summing from the top stops at once when nothing is wanted: the top
    // level (a histogram of one level 0 is never summed at all: 0).
    if (nWanted <= 0)
        return *std::max_element(levels.begin(), levels.end());
    if (nWanted > static_cast<int64_t>(levels.size()))
        return 0;
    // The nWanted-th highest level: at least nWanted stars lie at it or
    // above, fewer at any higher level.
    const auto nth = levels.begin() + static_cast<std::ptrdiff_t>(nWanted - 1);
    // Places just this one element as a full descending sort would: 3, 7, 5, 5 with nWanted 2
    // gives 5.
    std::nth_element(levels.begin(), nth, levels.end(), std::greater<int32_t>());
    return *nth;
}

bool CMatchStars::TransformFrom(const CMatchStars& source, const tDisplacement& displacement, const tMatchRect& rcDest,
                                double dSizeScale, IOpnInterrupt* pInterrupt)
{
    // The bottom row is inclusive, hence the + 1. This empties the list, so source must be a
    // different object.
    SetRowCount(rcDest.nBottom - rcDest.nTop + 1, rcDest.nTop);
    for (int32_t i = 0; i < source.RowCount(); ++i) {
        if (Cancelled(pInterrupt))
            return false;
        for (const tMatchStar& star : source.Row(i)) {
            const tMatchPoint d = displacement(star.Centroid());
            const double dRow = star.dRow + d.dRow;
            const double dCol = star.dCol + d.dCol;
            if (!std::isfinite(dRow) || !std::isfinite(dCol))
                continue;
            // Compared as double, because a large displacement could leave the range of the
            // int32_t casts in At.
            const double fRow = std::floor(dRow + 0.5);
            const double fCol = std::floor(dCol + 0.5);
            if (fRow < rcDest.nTop || fRow > rcDest.nBottom || fCol < rcDest.nLeft || fCol > rcDest.nRight)
                continue;
            tMatchStar moved =
                tMatchStar::At(dRow, dCol, star.dBrightness,
                               std::max(1, static_cast<int32_t>(std::floor(star.nSize * dSizeScale + 0.5))));
            // Insert is needed because the displacement can change the column order or bring two
            // stars to one rounded position; the later arrival is then dropped.
            Insert(moved);
        }
    }
    return true;
}

bool CullBrightest(const CMatchStars& source, CMatchStars& destination, double dDropPercent, int32_t nMinKeep,
                   int32_t nMinDiameter, IOpnInterrupt* pInterrupt)
{
    // Empties destination before source is read, so the two must be different lists.
    destination.SetRowCount(source.RowCount(), source.FirstRow());
    const int64_t nTarget =
        std::max<int64_t>(nMinKeep, static_cast<int64_t>((1.0 - dDropPercent * 0.01) * source.Count()));
    double dThreshold = 0.0;
    if (dDropPercent > 0.0) {
        // Take whole brightness levels from the top while they fit the target.
        const std::vector<int32_t>& histogram = source.Histogram();
        int64_t nSum = 0;
        // Starting at 1 leaves out stars of level 0 even when all levels fit the target.
        dThreshold = 1.0;
        for (int32_t nLevel = static_cast<int32_t>(histogram.size()) - 1; nLevel >= 0; --nLevel) {
            nSum += histogram[static_cast<size_t>(nLevel)];
            if (nSum > nTarget) {
                // The level that overflows is left out whole. With 10, 20 and 50 stars at levels
                // 5, 4 and 3 and a target of 40, the sums run 10, 30, 80, so the threshold becomes
                // 4 and 30 stars pass.
                dThreshold = nLevel + 1.0;
                break;
            }
        }
    }
    for (int32_t i = 0; i < source.RowCount(); ++i) {
        if (Cancelled(pInterrupt))
            return false;
        for (const tMatchStar& star : source.Row(i)) {
            // The target was worked out without regard to size, so this test can only reduce the
            // number kept.
            if (star.dBrightness >= dThreshold && star.nSize > nMinDiameter)
                destination.Append(i, star);
        }
    }
    return true;
}

bool MirrorStars(const CMatchStars& source, CMatchStars& destination, int32_t nWidth, IOpnInterrupt* pInterrupt)
{
    destination.SetRowCount(source.RowCount(), source.FirstRow());
    for (int32_t i = 0; i < source.RowCount(); ++i) {
        if (Cancelled(pInterrupt))
            return false;
        const auto& row = source.Row(i);
        // Mirroring reverses the columns, so walking the row backwards hands Append ascending
        // ones.
        for (auto it = row.rbegin(); it != row.rend(); ++it) {
            tMatchStar star = *it;
            star.dCol = nWidth - it->dCol;
            // Rounded afresh from the centroid: at width 10, 2.5 (column 3) becomes 7.5 and column
            // 8, where 10 - 3 would give 7.
            star.nCol = static_cast<int32_t>(std::floor(star.dCol + 0.5));
            destination.Append(i, star);
        }
    }
    return true;
}

CMatchMask::CMatchMask(int32_t nRows, int32_t nCols) : m_nRows(nRows), m_nCols(nCols), m_bWhole(true) {}

CMatchMask::CMatchMask(int32_t nRows, int32_t nCols, std::vector<std::vector<int32_t>> spans)
    : m_nRows(nRows), m_nCols(nCols), m_bWhole(false), m_spans(std::move(spans))
{
    // Rows given no spans become empty, so nothing in them is inside; surplus rows are dropped.
    // Ascending boundaries are the caller's duty, as only their even number is checked.
    m_spans.resize(static_cast<size_t>(std::max(0, nRows)));
    for (auto& row : m_spans) {
        if (row.size() % 2 != 0)
            throw std::invalid_argument("mask: odd number of span boundaries");
    }
}

int64_t CMatchMask::Area() const
{
    if (m_bWhole)
        return static_cast<int64_t>(m_nRows) * m_nCols;
    int64_t nArea = 0;
    for (const auto& row : m_spans)
        for (size_t k = 0; k + 1 < row.size(); k += 2)
            nArea += row[k + 1] - row[k];
    return nArea;
}

bool CMatchMask::IsInside(int32_t nRow, int32_t nCol) const
{
    if (nRow < 0 || nCol < 0 || nRow >= m_nRows || nCol >= m_nCols)
        return false;
    if (m_bWhole)
        return true;
    const auto& row = m_spans[static_cast<size_t>(nRow)];
    // Inside when an odd number of boundaries lie at or before the column.
    const auto it = std::upper_bound(row.begin(), row.end(), nCol);
    // With boundaries 10, 20, 30, 40, column 10 counts 1 and is inside, while column 20 counts 2
    // and is outside, as half-open spans require.
    return ((it - row.begin()) & 1) != 0;
}

CMatchMask CMatchMask::Mirrored() const
{
    if (m_bWhole)
        return CMatchMask(m_nRows, m_nCols);
    std::vector<std::vector<int32_t>> spans(m_spans.size());
    for (size_t i = 0; i < m_spans.size(); ++i) {
        const auto& row = m_spans[i];
        spans[i].reserve(row.size());
        // Reversing the order while subtracting keeps the boundaries ascending: in 100 columns,
        // 10, 20 becomes 80, 90.
        for (auto it = row.rbegin(); it != row.rend(); ++it)
            spans[i].push_back(m_nCols - *it);
    }
    return CMatchMask(m_nRows, m_nCols, std::move(spans));
}
