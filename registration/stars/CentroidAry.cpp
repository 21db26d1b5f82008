/*
 * Keeps stars in row lists sorted by rounded column, and builds insertion with a minimum
 * separation, rectangle copies and brightness scaling on them. The column order that PlaceInRow
 * maintains is what lets FindNearest use a binary search and leave a row early. The star count is
 * stored apart from the rows, not derived from them. Scaling works from a histogram of whole
 * brightness levels, built on demand and discarded once the values change.
 */
#include "registration/stars/CentroidAry.h"

#include "platform/AppSeam.h"

#include <cmath>
#include <limits>

namespace {

// Highest histogram level. Brightness before normalisation stays far below
// this; the cap keeps a corrupt value from sizing a huge histogram.
constexpr int kMaxHistLevel = 1 << 24;

int HistLevel(double dBrightness)
{
    if (!(dBrightness > 0.0))  // negative or NaN
        return 0;
    if (dBrightness >= kMaxHistLevel)
        return kMaxHistLevel;
    return static_cast<int>(std::floor(dBrightness));
}

void AddToHistogram(std::vector<std::int32_t>& histogram, int nLevel)
{
    // Grows just far enough for the level being counted, so the last entry is a level that holds a
    // star. NormalizeBrightness relies on this when it takes size() - 1 as the top level.
    if (static_cast<std::size_t>(nLevel) >= histogram.size())
        histogram.resize(static_cast<std::size_t>(nLevel) + 1, 0);
    ++histogram[static_cast<std::size_t>(nLevel)];
}

}  // namespace

int RoundStarCoord(double dCoord)
{
    // Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2. Moving a star by whole
    // pixels therefore moves its rounded position by the same amount.
    return static_cast<int>(std::floor(dCoord + 0.5));
}

bool CCentroidAry::Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

void CCentroidAry::SetRowCount(int nRows)
{
    // Neither the count nor the histogram is touched, so stars dropped here would still be
    // counted; DeleteAllStars resets both.
    m_Rows.clear();
    m_Rows.resize(static_cast<std::size_t>(std::max(0, nRows)));
}

void CCentroidAry::DeleteAllStars()
{
    m_Rows.clear();
    m_Rows.shrink_to_fit();
    m_Histogram.clear();
    m_bHistValid = false;
    m_Count.Set(0);
}

bool CCentroidAry::PlaceInRow(CStarInfoLst& row, const CStarInfo& star)
{
    // Stars arrive roughly in column order, so the walk starts at the tail.
    auto it = row.end();
    while (it != row.begin() && std::prev(it)->m_nCol > star.m_nCol)
        --it;
    if (it != row.begin() && std::prev(it)->m_nCol == star.m_nCol)
        return false;  // the star already there stays, whatever its brightness
    row.insert(it, star);
    return true;
}

void CCentroidAry::InsertStar(const CStarInfo& star, double dSeparation, int nSkipColumns)
{
    const long long nIndex = static_cast<long long>(star.m_nRow) - m_nFirstRow;
    if (nIndex < 0 || nIndex >= static_cast<long long>(m_Rows.size()))
        return;
    if (dSeparation >= 0.0) {
        const int nFromCol = nSkipColumns >= 0 ? star.m_nCol - nSkipColumns : std::numeric_limits<int>::min();
        // The minimum distance 0 is exclusive, so a star exactly on the rounded position is not
        // found here; PlaceInRow then drops the new star because its column is taken.
        const auto [nRow, nPos] =
            FindNearest(star.m_nRow, star.m_nCol, star.m_nRow, star.m_nCol, 0.0, dSeparation, nFromCol);
        if (nRow >= 0) {
            CStarInfoLst& near = m_Rows[static_cast<std::size_t>(nRow)];
            if (near[static_cast<std::size_t>(nPos)].m_dBrightness >= star.m_dBrightness)
                return;
            // The fainter star goes first because it may hold the very column the new star needs.
            near.erase(near.begin() + nPos);
            m_Count.Add(-1);
        }
    }
    if (PlaceInRow(m_Rows[static_cast<std::size_t>(nIndex)], star))
        m_Count.Add(1);
}

std::pair<int, int> CCentroidAry::FindNearest(double dRow, double dCol, int nRow, int nCol, double dMinDist,
                                              double dMaxDist, int nFromCol) const
{
    const int nRows = GetRowCount();
    // The radius is the maximum distance; the row walk itself stops at the
    // array's ends (capping the radius by the row count would miss stars of
    // a short array that lie further along its rows).
    double r = dMaxDist;
    const int nAr = nRow - m_nFirstRow;
    const int nMaxOffset = std::max(nAr, nRows - 1 - nAr);
    std::pair<int, int> result{-1, -1};
    // A star can lie half a row from its list's row, and the search centre half a row from nRow,
    // so a list d rows away can hold stars only d - 1 away; hence r + 1. Each find shrinks r,
    // which ends the walk sooner.
    for (int d = 0; d <= nMaxOffset && d < r + 1; ++d) {
        for (int nSide = 0; nSide < (d == 0 ? 1 : 2); ++nSide) {
            const int nIdx = nSide == 0 ? nAr - d : nAr + d;
            if (nIdx < 0 || nIdx >= nRows)
                continue;
            const CStarInfoLst& row = m_Rows[static_cast<std::size_t>(nIdx)];
            auto first = row.begin();
            if (!row.empty() && row.front().m_nCol < nFromCol)
                first = std::lower_bound(row.begin(), row.end(), nFromCol,
                                         [](const CStarInfo& s, int c) { return s.m_nCol < c; });
            for (std::size_t k = static_cast<std::size_t>(first - row.begin()); k < row.size(); ++k) {
                const CStarInfo& s = row[k];
                if (s.m_nCol > nCol + r)
                    break;
                const double dDist = std::hypot(s.m_dRow - dRow, s.m_dCol - dCol);
                if (dDist > r) {
                    if (s.m_nCol > nCol)
                        break;
                    continue;
                }
                if (dDist < r && dDist > dMinDist) {
                    result = {nIdx, static_cast<int>(k)};
                    r = dDist;
                }
            }
        }
    }
    return result;
}

void CCentroidAry::CopyStarsInRect(const tImageRect& rc, const CCentroidAry& src, IOpnInterrupt* pInterrupt)
{
    int nCount = 0;
    m_Count.Set(0);
    bool bCancelled = false;
    for (int k = 0; k < GetRowCount(); ++k) {
        const long long nSrcRow = static_cast<long long>(rc.nFirstRow) + k;
        if (nSrcRow >= rc.nEndRow)
            break;
        const long long nSrcIdx = nSrcRow - src.m_nFirstRow;
        if (nSrcIdx >= src.GetRowCount())
            break;
        if (Cancelled(pInterrupt)) {
            bCancelled = true;
            break;
        }
        if (nSrcIdx < 0)
            continue;
        // Appending keeps the column order, as the source row is sorted and every column moves by
        // the same amount; the row must be empty on entry. With rc starting at (10, 20), a star at
        // (12.4, 25.6) goes to row 2 as (2.4, 5.6).
        CStarInfoLst& dest = m_Rows[static_cast<std::size_t>(k)];
        for (const CStarInfo& s : src.m_Rows[static_cast<std::size_t>(nSrcIdx)]) {
            if (s.m_nCol < rc.nFirstCol || s.m_nCol >= rc.nEndCol)
                continue;
            CStarInfo copy;
            copy.m_nSize = s.m_nSize;
            copy.m_dBrightness = s.m_dBrightness;
            copy.m_nRow = s.m_nRow - rc.nFirstRow;
            copy.m_nCol = s.m_nCol - rc.nFirstCol;
            copy.m_dRow = s.m_dRow - rc.nFirstRow;
            copy.m_dCol = s.m_dCol - rc.nFirstCol;
            dest.push_back(copy);
            ++nCount;
        }
        m_Count.Set(nCount);
    }
    if (bCancelled)
        DeleteAllStars();
}

void CCentroidAry::BuildBrightnessHistogram(IOpnInterrupt* pInterrupt)
{
    if (m_bHistValid)
        return;
    m_Histogram.clear();
    for (const CStarInfoLst& row : m_Rows) {
        if (Cancelled(pInterrupt))
            return;
        for (const CStarInfo& s : row)
            AddToHistogram(m_Histogram, HistLevel(s.m_dBrightness));
    }
    m_bHistValid = true;
}

bool CCentroidAry::NormalizeBrightness(IOpnInterrupt* pInterrupt)
{
    BuildBrightnessHistogram(pInterrupt);
    if (!m_bHistValid)
        return false;
    if (m_Histogram.empty())
        return true;
    const int n = static_cast<int>(m_Histogram.size());
    const int nTop = n - 1;
    const int nCount = GetStarCount();

    // A cancel during the mapping leaves earlier rows on the new scale and later rows on the old
    // one.
    auto mapRows = [&](auto&& fn) {
        for (CStarInfoLst& row : m_Rows) {
            if (Cancelled(pInterrupt))
                return false;
            for (CStarInfo& s : row)
                s.m_dBrightness = fn(s.m_dBrightness);
        }
        return true;
    };

    bool bDone;
    if (nCount > 10) {
        // Three walks down from the top level, sharing one running sum: to the
        // brightest 1%, the brightest 10% and the brightest 90%.
        long long nSum = 0;
        int nLevel = nTop;
        // Each walk resumes where the last one stopped and returns the level that reached its
        // target, or nLimit if the target is already met. With 50 stars the 1% target is
        // floor(0.5) = 0, so nL1 stays n.
        auto walk = [&](long long nTarget, int nLimit) {
            while (nLevel >= 0 && nSum < nTarget) {
                nSum += m_Histogram[static_cast<std::size_t>(nLevel)];
                nLimit = nLevel;
                --nLevel;
            }
            return nLimit;
        };
        int nL1 = walk(static_cast<long long>(std::floor(0.01 * nCount)), n);
        const int nL10 = walk(static_cast<long long>(std::floor(0.1 * nCount)), nL1);
        const int nL90 = walk(static_cast<long long>(std::floor(0.9 * nCount)), nL10);
        // When one level covers both shares, the upper segment is stretched to the top level
        // instead.
        if (nL1 == nL10)
            nL1 = nTop;
        const int nLo = nL90 == nL10 ? 0 : nL90;
        const double a = 100.0 / std::max(nLo, 1);
        const double b = 800.0 / std::max(nL10 - nLo, 1);
        double c = 100.0 / std::max(nL1 - nL10, 1);
        // Holds level nTop to 1,000,000, as 999,100 + 900 reaches it. The condition can be true
        // only when nTop exceeds nL10, so the divisor is positive.
        if ((nTop - nL10) * c + 900.0 > 1000000.0)
            c = 999100.0 / (nTop - nL10);
        // Three straight pieces that meet at 100 and 900. With nLo 20, nL10 100 and nL1 150 the
        // slopes are 5, 10 and 2: brightness 10 gives 50, 60 gives 500 and 150 gives 1000.
        bDone = mapRows([&](double v) {
            if (v < nLo)
                return v * a;
            if (v <= nL10)
                return (v - nLo) * b + 100.0;
            return (v - nL10) * c + 900.0;
        });
    } else {
        int i = 0;
        while (i < nTop && m_Histogram[static_cast<std::size_t>(i)] == 0)
            ++i;
        // With all stars in one level nTop - i would be zero, so they all get 500. Otherwise level
        // i maps to 100 and nTop to 900: with levels 20 to 60, brightness 40 gives 500.
        if (i == nTop)
            bDone = mapRows([](double) { return 500.0; });
        else
            bDone = mapRows([&](double v) { return (v - i) * 800.0 / (nTop - i) + 100.0; });
    }
    // The levels describe the old brightness, so they are dropped even after a cancel.
    m_Histogram.clear();
    m_bHistValid = false;
    return bDone;
}
