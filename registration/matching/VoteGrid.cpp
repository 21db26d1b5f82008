/*
 * Tallies star-pair displacements in a square grid of cells and reads the dominant one back as a
 * weighted mean. Reset sizes and clears the active block, Vote adds to one cell's count and
 * running sums, and FindPeak compares 3 x 3 neighbourhoods using row sums that RowSum caches in
 * the cells. Vote does not refresh those caches, so votes added after a search need a Reset before
 * the next one.
 */
#include "registration/matching/VoteGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

CBucketAry::CBucketAry(int32_t nCapacity, int32_t nCellWidth) : m_nCapacity(nCapacity), m_nCellWidth(nCellWidth)
{
    if (nCapacity < 0 || nCellWidth < 1)
        throw std::invalid_argument("vote grid: bad capacity or cell width");
    m_cells.resize(static_cast<size_t>(nCapacity) * static_cast<size_t>(nCapacity));
}

int32_t CBucketAry::SizeForRadius(int32_t nRadius, int32_t nCellWidth)
{
    // Halving and doubling leaves an even number; the 3 adds the centre cell and a border cell on
    // each side. Radius 10 with width 4: 20 / 4 = 5, rounded down to 4, gives 7 cells.
    return ((2 * nRadius / nCellWidth) / 2) * 2 + 3;
}

int32_t CBucketAry::Reset(int32_t nRadius)
{
    const int32_t n = SizeForRadius(nRadius, m_nCellWidth);
    if (n > m_nCapacity || n < 1)
        throw std::invalid_argument("vote grid: active size exceeds capacity");
    m_nSize = n;
    m_nCentre = n / 2;
    // Only the leading n x n block is cleared. Cells beyond it may keep old votes, but no index
    // below m_nSize reaches them.
    for (int32_t i = 0; i < n; ++i)
        std::fill_n(&At(i, 0), n, CBucket{});
    return n;
}

bool CBucketAry::Vote(const tMatchPoint& ptFirst, const tMatchPoint& ptSecond, const tMatchPoint& ptExpected)
{
    const double dRow = ptFirst.dRow - ptSecond.dRow;
    const double dCol = ptFirst.dCol - ptSecond.dCol;
    const double w = m_nCellWidth;
    // Rounds to the nearest cell, halves upward: with width 4, a row 6 pixels above the expected
    // one gives floor(1.5 + 0.5) = 2.
    const double fi = std::floor((dRow - ptExpected.dRow) / w + 0.5);
    const double fj = std::floor((dCol - ptExpected.dCol) / w + 0.5);
    // Compare as doubles first: a wild displacement must not overflow the index.
    if (!(fi >= -m_nCentre && fi < m_nSize - m_nCentre && fj >= -m_nCentre && fj < m_nSize - m_nCentre))
        return false;
    const int32_t i = m_nCentre + static_cast<int32_t>(fi);
    const int32_t j = m_nCentre + static_cast<int32_t>(fj);
    CBucket& cell = At(i, j);
    ++cell.nCount;
    cell.dSecondRowSum += ptSecond.dRow;
    cell.dSecondColSum += ptSecond.dCol;
    cell.dShiftRowSum += dRow;
    cell.dShiftColSum += dCol;
    return true;
}

int32_t CBucketAry::RowSum(int32_t i, int32_t j)
{
    CBucket& cell = At(i, j);
    if (cell.nRowSum < 0)
        cell.nRowSum = At(i, j - 1).nCount + cell.nCount + At(i, j + 1).nCount;
    return cell.nRowSum;
}

bool CBucketAry::FindPeak(tVotePeak& peak, bool bAllowRing)
{
    peak = tVotePeak{};
    const int32_t n = m_nSize;
    if (n < 3)
        return false;

    int32_t nBestSum = -1;
    int32_t nBestCount = 0;
    int32_t nBestI = 1 << 30;  // no cell yet: farther than any cell
    int32_t nBestJ = 1 << 30;
    int32_t nBestDist = 1 << 30;
    for (int32_t i = 1; i <= n - 2; ++i) {
        for (int32_t j = 1; j <= n - 2; ++j) {
            const int32_t nSum = RowSum(i - 1, j) + RowSum(i, j) + RowSum(i + 1, j);
            if (nSum < nBestSum)
                continue;
            const int32_t nCount = At(i, j).nCount;
            const int32_t nDist = std::max(std::abs(i - m_nCentre), std::abs(j - m_nCentre));
            // A cell takes over only if its 3 x 3 sum is no lower than the best one's and it has
            // more votes of its own, or as many but nearer the centre. A larger sum alone is not
            // enough.
            if (nCount > nBestCount || (nCount == nBestCount && nDist < nBestDist)) {
                nBestDist = nDist;
                nBestSum = nSum;
                nBestCount = nCount;
                nBestI = i;
                nBestJ = j;
            }
        }
    }
    // No votes in any interior neighbourhood: no peak. A best cell with no
    // votes of its own still stands for the votes around it (its 3 x 3 sum
    // is positive, so the squared counts below are too).
    if (nBestSum <= 0)
        return false;
    if (!bAllowRing && (nBestI == 1 || nBestJ == 1 || nBestI == n - 2 || nBestJ == n - 2))
        return false;

    int64_t nN = 0;
    double dQ = 0.0;
    double dRowPos = 0.0, dColPos = 0.0, dRowShift = 0.0, dColShift = 0.0;
    for (int32_t i = std::max(0, nBestI - 1); i <= std::min(n - 1, nBestI + 1); ++i) {
        for (int32_t j = std::max(0, nBestJ - 1); j <= std::min(n - 1, nBestJ + 1); ++j) {
            const CBucket& cell = At(i, j);
            const double c = cell.nCount;
            nN += cell.nCount;
            dQ += c * c;
            // The cell's sum is already count times mean, so one more factor c makes the weight c
            // squared, matching dQ. Three votes averaging 10 and one of 14 give (3 * 30 + 14) / (9
            // + 1) = 10.4.
            dRowPos += c * cell.dSecondRowSum;
            dColPos += c * cell.dSecondColSum;
            dRowShift += c * cell.dShiftRowSum;
            dColShift += c * cell.dShiftColSum;
        }
    }
    if (dQ <= 0.0)
        return false;
    peak.nPairCount = static_cast<int32_t>(nN);
    peak.ptPosition = {dRowPos / dQ, dColPos / dQ};
    peak.ptShift = {dRowShift / dQ, dColShift / dQ};
    return true;
}
