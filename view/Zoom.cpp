/*
 * Does the integer arithmetic behind zooming, crop dragging and channel choice, and turns typed
 * characters into commands. The functions keep no state between calls, so a result depends on the
 * arguments alone. Step and MinCropDrag pass their code through Normalise first and so accept 0 or
 * a code out of range. CropRectAfter uses MinCropDrag to tell a drag from a slip of the mouse, and
 * KeyCommand answers 0 for a character that has no command in the given state.
 */
#include "view/Zoom.h"

#include "view/ViewTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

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
        // 1:1 has two codes, so +1 jumps straight to -2 while -1 takes the last branch. Zooming in
        // moves 1:4 to 1:3, or by double to (4-2)/2+1 = 2; 3:1 becomes 4:1, or (-3+1)*2-2 = -6.
        if (z == 1)
            zNew = -2;
        else if (z > 1)
            zNew = (z - 2) / s + 1;
        else
            zNew = (z + 1) * s - 2;
        zNew = std::max(zNew, -kMaxFactor);
    } else {
        // The reverse of zooming in: 1:4 becomes 1:5, or by double (4-1)*2+2 = 8, and 4:1 becomes
        // 3:1, or (-4+2)/2-1 = -2.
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
    // A 3000 x 2000 image in an 800 x 600 area has ratios 3.75 and 3.33 and gets 1:4. A ratio of 0
    // ends here.
    if (!(dZoom >= 1))
        return 1;
    return static_cast<int>(std::min<double>(kMaxFactor, dZoom));
}

int MinCropDrag(int z)
{
    z = Normalise(z);
    // Code -1 is left to the last line, so that 1:1 asks for 10 pixels under either code. At 4:1
    // the result is floor(2.5 + 0.5) = 3; at 20:1 the formula gives 1 and the minimum of 2
    // applies.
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
        // The size is judged before clipping and counts both end pixels. A drag wholly beyond one
        // edge can therefore pass and give an empty rectangle, which the caller has to test for.
        if (std::abs(nAnchorRow - nRow) + 1 < nMin || std::abs(nAnchorCol - nCol) + 1 < nMin)
            return std::nullopt;
        rc.nFirstRow = std::max(std::min(nAnchorRow, nRow), 0);
        rc.nEndRow = std::min(std::max(nAnchorRow, nRow) + 1, nHeight);
        rc.nFirstCol = std::max(std::min(nAnchorCol, nCol), 0);
        rc.nEndCol = std::min(std::max(nAnchorCol, nCol) + 1, nWidth);
    } else {
        // For rows 0 to 100 the middle is 50: a click at row 30 makes the rectangle start at 30,
        // one at row 70 makes it end at 71, since the end is exclusive. Columns are decided
        // separately.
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
    // Red and blue give 4 | 1 = 5, whose entry is 5; red and green give 6, whose entry is 4.
    return kNumber[n];
}

const char* ChannelLetters(bool bRed, bool bGreen, bool bBlue)
{
    static constexpr const char* kLetters[8] = {"", "B", "G", "GB", "R", "RB", "RG", "RGB"};
    return kLetters[(bRed ? 4 : 0) | (bGreen ? 2 : 0) | (bBlue ? 1 : 0)];
}

#include "view/Commands.h"

#include <cctype>

int KeyCommand(char chTyped, const tKeyState& s)
{
    if (!s.bImage)
        return 0;
    const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(chTyped)));
    if (!s.bDataPresent && std::string_view("dnsbm><").find(ch) != std::string_view::npos)
        return 0;
    switch (ch) {
    case '*':
    case '8':
        return CmdZoomDouble;
    case '+':
    case '=':
        return CmdZoomIn;
    case '-':
    case '_':
        return CmdZoomOut;
    case '.':
    case 'r':
        return CmdResizeToFit;
    case '/':
        return CmdZoomHalf;
    case '0':
        return CmdChannelsAll;
    case '1':
        return CmdChannelsRed;
    case '2':
        return CmdChannelsGreen;
    case '3':
        return s.bDifference ? 0 : CmdChannelsBlue;
    case '4':
        return s.bDifference ? 0 : CmdChannelsRedGreen;
    case '5':
        return s.bDifference ? 0 : CmdChannelsRedBlue;
    case '6':
        return s.bDifference ? 0 : CmdChannelsGreenBlue;
    case '<':
    case 'k':
        return CmdCycleRefBackward;
    case '>':
    case 'l':
        return CmdCycleRefForward;
    case 'b':
        return s.bStars ? CmdViewBackgroundOnly : 0;
    case 's':
        return s.bStars ? CmdViewStarsOnly : 0;
    case 'n':
        return CmdViewNormal;
    case 'm':
        return s.bCanShowMultiple ? CmdViewMultiple : 0;
    case 'd':
        return s.bCanShowDifference ? CmdViewDifference : 0;
    case 'c':
        // These tools toggle, so a key that repeats while held down would switch them on and off
        // again; bKeyHeld stops that.
        return !s.bKeyHeld && s.bDataPresent && !s.bOpnRunning && !s.bScriptRunning ? CmdCropMaskCursor : 0;
    case 'z':
        return s.bKeyHeld ? 0 : CmdZoomInCursor;
    case 'x':
        return s.bKeyHeld ? 0 : CmdZoomOutCursor;
    case 'f':
        return CmdZoomFactor;
    case 'g':
        return CmdGroupCoordinates;
    case 'p':
        return CmdImageProperties;
    case 'q':
        return CmdDisplayRawAsRGB;
    case 'v':
        return CanCancelMask(s) ? CmdCancelMask : 0;
    case 'w':
        return s.bRaw ? CmdRawParameters : 0;
    default:
        return 0;
    }
}
