#pragma once

#include <algorithm>

// A rectangle of pixels. The ends are exclusive: the rectangle covers rows
// nFirstRow to nEndRow - 1 and columns nFirstCol to nEndCol - 1. Used both in
// image coordinates and in the coordinates of an image's group.
struct tImageRect {
    int nFirstRow = 0;
    int nFirstCol = 0;
    int nEndRow = 0;
    int nEndCol = 0;

    int Height() const { return nEndRow - nFirstRow; }
    int Width() const { return nEndCol - nFirstCol; }
    bool IsEmpty() const { return nEndRow <= nFirstRow || nEndCol <= nFirstCol; }
    bool Contains(int nRow, int nCol) const
    {
        return nRow >= nFirstRow && nRow < nEndRow && nCol >= nFirstCol && nCol < nEndCol;
    }
    // True when the two rectangles share at least one pixel.
    bool Overlaps(const tImageRect& other) const
    {
        return std::max(nFirstRow, other.nFirstRow) < std::min(nEndRow, other.nEndRow) &&
               std::max(nFirstCol, other.nFirstCol) < std::min(nEndCol, other.nEndCol);
    }
    // Smallest rectangle holding both.
    tImageRect Union(const tImageRect& other) const
    {
        return {std::min(nFirstRow, other.nFirstRow), std::min(nFirstCol, other.nFirstCol),
                std::max(nEndRow, other.nEndRow), std::max(nEndCol, other.nEndCol)};
    }
    // Common part; its width or height is 0 or negative when they do not overlap.
    tImageRect Intersection(const tImageRect& other) const
    {
        return {std::max(nFirstRow, other.nFirstRow), std::max(nFirstCol, other.nFirstCol),
                std::min(nEndRow, other.nEndRow), std::min(nEndCol, other.nEndCol)};
    }

    friend bool operator==(const tImageRect&, const tImageRect&) = default;
};
