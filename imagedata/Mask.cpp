/*
 * Answers whether pixels belong to a region by counting column boundaries per row, and builds,
 * crops, measures and restores such regions. The one-off test looks up the last boundary at or
 * left of a column, while the row-scan test walks to the same boundary from a remembered position;
 * both read an even index as inside. Whole-image masks bypass the lists in the rectangle, area and
 * size queries. Code that changes lists directly must also clear m_bRectTested, or IsRectangular
 * keeps returning its earlier answer.
 */
#include "imagedata/Mask.h"

#include "platform/AppSeam.h"

#include <algorithm>

void CMask::InitWhole(int nRows, int nCols)
{
    m_nRows = nRows;
    m_nCols = nCols;
    m_bWhole = true;
    m_rcBounds = {0, 0, nRows, nCols};
    m_bRectTested = false;
    m_Spans.assign(static_cast<std::size_t>(std::max(nRows, 0)), tSpanList{});
}

// Both branches give the same index, and of equal boundaries the last one. For {3, 7, 12} column 7
// gives 1, which is odd and so outside, because an end boundary is the first column past its span.
int CMask::LastBoundaryAtOrLeft(const tSpanList& spans, int nCol)
{
    // Short lists (the usual case) are walked; long ones searched.
    if (spans.size() <= 8) {
        int k = -1;
        const int n = static_cast<int>(spans.size());
        while (k + 1 < n && spans[static_cast<std::size_t>(k + 1)] <= nCol)
            ++k;
        return k;
    }
    const auto it = std::upper_bound(spans.begin(), spans.end(), nCol);
    return static_cast<int>(it - spans.begin()) - 1;
}

bool CMask::IsInsideSpans(int nRow, int nCol) const
{
    if (nRow < 0 || static_cast<std::size_t>(nRow) >= m_Spans.size())
        return false;
    const int k = LastBoundaryAtOrLeft(m_Spans[static_cast<std::size_t>(nRow)], nCol);
    // An open last span needs no special case: with the list {5}, column 9 gives index 0, which is
    // even.
    return k >= 0 && (k & 1) == 0;
}

// The cheap answers come first; the rows are scanned only for a span mask whose bounds differ from
// the full image. bFull matters only without bCompute.
bool CMask::IsRectangular(bool bFull, bool bCompute) const
{
    const tImageRect rcFull{0, 0, m_nRows, m_nCols};
    if (!bCompute)
        return m_bWhole && (!bFull || m_rcBounds == rcFull);
    if (m_rcBounds == rcFull)
        return m_bWhole;
    if (m_bWhole)
        return true;
    if (m_bRectTested)
        return m_bRectangular;

    // Every row of the bounds must cover the columns C0 to C1 - 1 without a
    // gap: the span holding C0 (with any spans that continue it directly)
    // must reach C1 or be open to the row end.
    const int nC0 = m_rcBounds.nFirstCol;
    const int nC1 = m_rcBounds.nEndCol;
    bool bRect = true;
    for (int r = m_rcBounds.nFirstRow; bRect && r < m_rcBounds.nEndRow; ++r) {
        // A bounds row without a list has no pixel inside, so the rectangle has a gap.
        if (r < 0 || static_cast<std::size_t>(r) >= m_Spans.size()) {
            bRect = false;
            break;
        }
        const tSpanList& spans = m_Spans[static_cast<std::size_t>(r)];
        const int n = static_cast<int>(spans.size());
        int k = LastBoundaryAtOrLeft(spans, nC0);
        if (k < 0 || (k & 1) != 0) {
            bRect = false;
            break;
        }
        // spans[k] starts the span holding C0; spans[k + 1] is its end.
        bool bOpen = k + 1 >= n;
        // The 0 for an open span is never compared, since both later uses of nEnd test bOpen
        // first.
        int nEnd = bOpen ? 0 : spans[static_cast<std::size_t>(k + 1)];
        // Joins spans that touch or overlap. With {2, 5, 5, 9} and columns 2 to 8 wanted, nEnd
        // starts at 5, the next span starts at 5, and nEnd becomes 9, so the row counts as
        // covered.
        while (!bOpen && k + 2 < n && spans[static_cast<std::size_t>(k + 2)] <= nEnd) {
            k += 2;
            if (k + 1 >= n)
                bOpen = true;
            else
                nEnd = std::max(nEnd, spans[static_cast<std::size_t>(k + 1)]);
        }
        if (!bOpen && nEnd < nC1)
            bRect = false;
    }
    // The answer is stored before the flag, because a caller that finds the flag set returns the
    // answer without scanning.
    m_bRectangular = bRect;
    m_bRectTested = true;
    return bRect;
}

std::int64_t CMask::GetArea() const
{
    if (m_bWhole) {
        // The pixels inside are those of the bounds within the image.
        const tImageRect rc = m_rcBounds.Intersection({0, 0, m_nRows, m_nCols});
        if (rc.IsEmpty())
            return 0;
        // One factor is widened first so that the product is formed in 64 bits.
        return static_cast<std::int64_t>(rc.Height()) * rc.Width();
    }
    std::int64_t nArea = 0;
    for (const tSpanList& spans : m_Spans) {
        const std::size_t n = spans.size();
        for (std::size_t j = 0; j + 1 < n; j += 2)
            nArea += spans[j + 1] - spans[j];
        // An odd list ends in an open span that runs to the image width: {2, 5, 8} in 10 columns
        // gives 3 + 2 = 5. The max keeps a start beyond the width from subtracting.
        if (n & 1)
            nArea += std::max(0, m_nCols - spans[n - 1]);
    }
    return nArea;
}

int CMask::GetStoredSize() const
{
    if (m_bWhole)
        return 0;
    std::int64_t nBoundaries = 0;
    for (const tSpanList& spans : m_Spans)
        nBoundaries += static_cast<std::int64_t>(spans.size());
    if (nBoundaries == 0)
        return 0;
    return static_cast<int>(4 * (nBoundaries + m_nRows));
}

// Lists and cursors are rebuilt together so that each row has one of both. The backup is
// untouched, so it outlives a Clear.
void CStarsMask::InitEmpty(int nRows, int nCols)
{
    m_nRows = nRows;
    m_nCols = nCols;
    m_bWhole = false;
    m_bRectTested = false;
    const std::size_t n = static_cast<std::size_t>(std::max(nRows, 0));
    m_Spans.assign(n, tSpanList{});
    m_Cursor.assign(n, CCopyableAtomic<int>(-1));
}

void CStarsMask::Clear()
{
    InitEmpty(m_nRows, m_nCols);
}

// The two walks end at the last boundary at or left of nCol wherever the cursor began, so the
// cursor affects only the time taken. With {3, 7, 12}, cursor 0 and column 8, the walk stops at
// index 1: outside.
bool CStarsMask::IsInsideSeq(int nRow, int nCol) const
{
    if (nRow < 0 || nRow >= m_nRows || nCol < 0 || nCol >= m_nCols)
        return false;
    const std::size_t r = static_cast<std::size_t>(nRow);
    if (r >= m_Spans.size())
        return false;
    const tSpanList& spans = m_Spans[r];
    const int n = static_cast<int>(spans.size());
    // The cursor may be stale or out of range after the lists changed.
    int k = r < m_Cursor.size() ? m_Cursor[r].LoadRelaxed() : -1;
    // Bounds the cursor by the current list before it is used as an index; an empty list gives -1
    // and both walks are skipped.
    k = std::clamp(k, -1, n - 1);
    while (k + 1 < n && spans[static_cast<std::size_t>(k + 1)] <= nCol)
        ++k;
    while (k >= 0 && spans[static_cast<std::size_t>(k)] > nCol)
        --k;
    if (r < m_Cursor.size())
        m_Cursor[r].StoreRelaxed(k);
    return k >= 0 && (k & 1) == 0;
}

// source must be another mask, because this mask's lists are emptied before source is read.
bool CStarsMask::CropFrom(const tImageRect& rcRegion, const CStarsMask& source, IOpnInterrupt* pInterrupt)
{
    for (auto& spans : m_Spans)
        spans.clear();
    for (auto& cursor : m_Cursor)
        cursor.StoreRelaxed(-1);
    m_bRectTested = false;

    const int nC0 = rcRegion.nFirstCol;
    const int nC1 = rcRegion.nEndCol;
    for (int i = 0; i < m_nRows && static_cast<std::size_t>(i) < m_Spans.size(); ++i) {
        const int nSrcRow = rcRegion.nFirstRow + i;
        // Source rows only increase, so the first one past the end finishes the loop. A negative
        // row is tested as row 0 here and skipped further down.
        if (nSrcRow >= source.m_nRows || static_cast<std::size_t>(std::max(nSrcRow, 0)) >= source.m_Spans.size())
            break;
        if (pInterrupt && pInterrupt->CheckOpnInterrupt()) {
            InitEmpty(0, 0);
            return false;
        }
        if (nSrcRow < 0)
            continue;  // a region row above the source: nothing to copy
        const tSpanList& src = source.m_Spans[static_cast<std::size_t>(nSrcRow)];
        tSpanList& dst = m_Spans[static_cast<std::size_t>(i)];
        const std::size_t n = src.size();
        for (std::size_t j = 0; j < n; j += 2) {
            const int nStart = src[j];
            // An open span gets the source width as its end, so the copied lists hold closed pairs
            // only. For region columns 10 to 19, the source list {4, 12, 13, 16, 18, 25} gives {3,
            // 6}: the first span starts too early and the last ends too late.
            const int nEnd = j + 1 < n ? src[j + 1] : source.m_nCols;  // open span: to the row end
            if (nEnd > nC1)
                break;
            if (nStart < nC0)
                continue;
            dst.push_back(nStart - nC0);
            dst.push_back(nEnd - nC0);
        }
    }
    return true;
}

// HasBackup judges by the row count, so saving a mask with 0 rows leaves no backup held.
void CStarsMask::SaveBackup(bool bKeep)
{
    m_Backup = CMask{};
    if (!bKeep)
        return;
    m_Backup.m_nRows = m_nRows;
    m_Backup.m_nCols = m_nCols;
    m_Backup.m_rcBounds = m_rcBounds;
    m_Backup.m_Spans = m_Spans;
}

bool CStarsMask::RestoreBackup()
{
    if (!HasBackup())
        return false;
    CMask backup = std::move(m_Backup);
    // Moving leaves the old row count in m_Backup, so it must be reset for HasBackup to turn
    // false.
    m_Backup = CMask{};
    InitEmpty(m_nRows, m_nCols);
    // If the mask was resized since the save, only the rows common to both come back and the
    // others stay empty. The saved bounds are not restored.
    const std::size_t n = std::min(m_Spans.size(), backup.m_Spans.size());
    for (std::size_t r = 0; r < n; ++r)
        m_Spans[r] = std::move(backup.m_Spans[r]);
    return true;
}

void CMask::CompactSpans()
{
    // Building a new list from the range drops spare capacity; lists that own no storage are left
    // alone.
    for (tSpanList& spans : m_Spans)
        if (spans.capacity() != 0)
            spans = tSpanList(spans.begin(), spans.end());
}
