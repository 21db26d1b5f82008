#include "view/Zoom.h"

#include "view/ViewTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zoom {

int Normalise(int z)
{
    if (z == 0)
        return 1;
    return std::clamp(z, -kMaxFactor, kMaxFactor);
}

int Step(int z, bool bIn, int nStep)
{
    z = Normalise(z);
    const int s = nStep == 2 ? 2 : 1;
    int zNew;
    if (bIn) {
        if (z == 1)
            zNew = -2;
        else if (z > 1)
            zNew = (z - 2) / s + 1;
        else
            zNew = (z + 1) * s - 2;
        zNew = std::max(zNew, -kMaxFactor);
    } else {
        if (z == -1)
            zNew = 2;
        else if (z > 0)
            zNew = (z - 1) * s + 2;
        else
            zNew = (z + 2) / s - 1;
        zNew = std::min(zNew, kMaxFactor);
    }
    // From 1:2 in by double gives (2-2)/2+1 = 1; from 2:1 out by half gives
    // 0/2-1 = -1: both 1:1. Nothing gives 0.
    return Normalise(zNew);
}

int Fit(int nImageWidth, int nImageHeight, int nAreaWidth, int nAreaHeight)
{
    double dRatio = 0;
    if (nAreaWidth > 0)
        dRatio = std::max(dRatio, static_cast<double>(nImageWidth) / nAreaWidth);
    if (nAreaHeight > 0)
        dRatio = std::max(dRatio, static_cast<double>(nImageHeight) / nAreaHeight);
    const double dZoom = std::ceil(dRatio);
    if (!(dZoom >= 1))
        return 1;
    return static_cast<int>(std::min<double>(kMaxFactor, dZoom));
}

int MinCropDrag(int z)
{
    z = Normalise(z);
    if (z < -1)
        return std::max(2, static_cast<int>(std::floor(10.0 / -z + 0.5)));
    return 10 * std::max(z, 1);
}

std::optional<tImageRect> CropRectAfter(const tImageRect& current, int nAnchorRow, int nAnchorCol, int nRow, int nCol,
                                        bool bDragging, int z, int nHeight, int nWidth)
{
    tImageRect rc = current;
    if (bDragging) {
        const int nMin = MinCropDrag(z);
        if (std::abs(nAnchorRow - nRow) + 1 < nMin || std::abs(nAnchorCol - nCol) + 1 < nMin)
            return std::nullopt;
        rc.nFirstRow = std::max(std::min(nAnchorRow, nRow), 0);
        rc.nEndRow = std::min(std::max(nAnchorRow, nRow) + 1, nHeight);
        rc.nFirstCol = std::max(std::min(nAnchorCol, nCol), 0);
        rc.nEndCol = std::min(std::max(nAnchorCol, nCol) + 1, nWidth);
    } else {
        if (nRow < (rc.nFirstRow + rc.nEndRow) / 2)
            rc.nFirstRow = std::max(nRow, 0);
        else
            rc.nEndRow = std::min(nRow + 1, nHeight);
        if (nCol < (rc.nFirstCol + rc.nEndCol) / 2)
            rc.nFirstCol = std::max(nCol, 0);
        else
            rc.nEndCol = std::min(nCol + 1, nWidth);
    }
    return rc;
}

tImageRect DragRect(int nAnchorRow, int nAnchorCol, int nRow, int nCol)
{
    return {std::min(nRow, nAnchorRow), std::min(nCol, nAnchorCol), std::max(nRow, nAnchorRow) + 1,
            std::max(nCol, nAnchorCol) + 1};
}

}  // namespace zoom

int ChannelSelection(bool bRed, bool bGreen, bool bBlue, bool bNoneIsMinus)
{
    const int n = (bRed ? 4 : 0) | (bGreen ? 2 : 0) | (bBlue ? 1 : 0);
    // Indexed by the bits red 4, green 2, blue 1.
    static constexpr int kNumber[8] = {0, 3, 2, 6, 1, 5, 4, 0};
    if (n == 0 && bNoneIsMinus)
        return -1;
    return kNumber[n];
}

const char* ChannelLetters(bool bRed, bool bGreen, bool bBlue)
{
    static constexpr const char* kLetters[8] = {"", "B", "G", "GB", "R", "RB", "RG", "RGB"};
    return kLetters[(bRed ? 4 : 0) | (bGreen ? 2 : 0) | (bBlue ? 1 : 0)];
}
