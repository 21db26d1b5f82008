#pragma once

#include "imagedata/CopyableAtomic.h"
#include "imagedata/ImageRect.h"

#include <cstdint>
#include <vector>

class IOpnInterrupt;

// A region of an image as runs of columns, row by row.
//
// Each row has an ascending list of column boundaries where the region is
// entered and left alternately: s0, e0, s1, e1, ... cover columns s0 to
// e0 - 1, s1 to e1 - 1 and so on. A pixel is inside when the number of the
// row's boundaries at or left of its column is odd; a list of odd length
// leaves its last span open to the end of the row.
//
// A whole-image mask (m_bWhole) stores no spans: every pixel inside
// m_rcBounds is inside. A rectangular crop is such a mask with m_rcBounds
// smaller than the image.
class CMask {
public:
    using tSpanList = std::vector<int>;

    // One span list per row; operations may fill them directly.
    std::vector<tSpanList> m_Spans;
    int m_nRows = 0;
    int m_nCols = 0;
    // Nothing outside this rectangle is inside.
    tImageRect m_rcBounds;
    // m_bRectangular holds a computed answer. Cleared by whoever changes the
    // mask; written by IsRectangular from any thread.
    mutable CCopyableAtomic<bool> m_bRectTested;
    bool m_bWhole = false;
    mutable CCopyableAtomic<bool> m_bRectangular;

    tSpanList& operator[](int nRow) { return m_Spans.at(static_cast<std::size_t>(nRow)); }
    const tSpanList& operator[](int nRow) const { return m_Spans.at(static_cast<std::size_t>(nRow)); }

    // The whole image of that size, with an empty list per row.
    void InitWhole(int nRows, int nCols);

    // Pixel test: false outside m_rcBounds, true inside it for a whole-image
    // mask, else the parity rule (binary search in the row's list).
    bool IsInside(int nRow, int nCol) const
    {
        if (!m_rcBounds.Contains(nRow, nCol))
            return false;
        return m_bWhole || IsInsideSpans(nRow, nCol);
    }

    // Without bCompute: true when the mask is whole-image and, with bFull,
    // its bounds are the whole image. With bCompute: whether the pixels
    // inside form exactly the bounds rectangle; the answer is cached.
    bool IsRectangular(bool bFull, bool bCompute) const;

    // Number of pixels inside. A whole-image mask counts its bounds
    // rectangle (clipped to the image).
    std::int64_t GetArea() const;

    // Bytes the span lists take in the metrics file: 0 for a whole-image
    // mask or one without any boundary, else 4 x (boundaries + rows).
    int GetStoredSize() const;

    // Index of the last boundary at or left of nCol in a sorted list, -1
    // when there is none. Even index means inside.
    static int LastBoundaryAtOrLeft(const tSpanList& spans, int nCol);

    // Moves every row's list into storage of its exact size made by the
    // calling thread; the spans do not change. Lists that worker threads
    // filled row by row lie scattered over those threads' allocator pools,
    // each pinning memory there long after the work is done.
    void CompactSpans();

private:
    bool IsInsideSpans(int nRow, int nCol) const;
};

// The stars mask of an image: the regions around located stars (or a region
// the user gave) that survive releasing the image data. Tested pixel after
// pixel along rows with IsInsideSeq, which keeps a cursor per row.
class CStarsMask : public CMask {
public:
    // Per row, the index of the boundary where the last sequential test
    // stopped; -1 at the start. A stale cursor only costs a longer walk.
    mutable std::vector<CCopyableAtomic<int>> m_Cursor;
    // Copy of the span lists kept while Locate Stars runs; its m_nRows is
    // non-zero exactly while a backup is held.
    CMask m_Backup;

    // An empty mask of that size: no spans, not whole-image, cursors -1.
    // m_rcBounds is left as it is.
    void InitEmpty(int nRows, int nCols);
    // InitEmpty with the current size.
    void Clear();

    // Point test for scans along a row: false outside the mask's rows and
    // columns, else the parity rule found by walking from the row's cursor.
    bool IsInsideSeq(int nRow, int nCol) const;

    // Copies the spans of source inside rcRegion, shifted to the region's
    // corner. The mask keeps its size (the caller sizes it with InitEmpty
    // first). In each source row the spans are taken in order until the
    // first one that ends beyond the region's end column; spans starting
    // left of the region are skipped. Rows of the region above or below the
    // source stay empty. When pInterrupt reports a cancel, the mask becomes
    // empty with 0 rows and 0 columns and false is returned.
    bool CropFrom(const tImageRect& rcRegion, const CStarsMask& source, IOpnInterrupt* pInterrupt);

    // With bKeep, the backup becomes a copy of the span lists; without it
    // the backup is dropped.
    void SaveBackup(bool bKeep);
    // False when no backup is held; otherwise the spans come back from the
    // backup, the backup is dropped and true is returned.
    bool RestoreBackup();
    bool HasBackup() const { return m_Backup.m_nRows != 0; }
};
