#pragma once

// The commands of an image view, by their command numbers.
enum tViewCommand : int {
    CmdViewStarsOnly = 32778,
    CmdViewBackgroundOnly = 32779,
    CmdImageProperties = 32780,
    CmdViewMultiple = 32785,
    CmdViewNormal = 32787,
    CmdZoomIn = 32788,
    CmdZoomOut = 32789,
    CmdZoomDouble = 32790,
    CmdZoomHalf = 32791,
    CmdZoomFactor = 32792,
    CmdViewDifference = 32794,
    CmdGroupCoordinates = 32796,
    CmdResizeToFit = 32797,
    CmdZoomInCursor = 32826,
    CmdChannelsAll = 32827,
    CmdChannelsRed = 32828,
    CmdChannelsGreen = 32829,
    CmdChannelsBlue = 32830,
    CmdChannelsRedGreen = 32831,
    CmdChannelsRedBlue = 32832,
    CmdChannelsGreenBlue = 32833,
    CmdCycleRefForward = 32834,
    CmdCycleRefBackward = 32835,
    CmdDisplayControl = 32836,
    CmdDisplayDetails = 32837,
    CmdDisplayRawAsRGB = 32858,
    CmdRawParameters = 32860,
    CmdZoomOutCursor = 32862,
    CmdFITSHeader = 32825,
    CmdUseDisplayCache = 32863,
    CmdCropMaskCursor = 32865,
    CmdCropMaskCursor2 = 32866,
    CmdCancelMask = 32867,
    // Scrolling accelerators.
    CmdScrollNothing = 32805,
    CmdScrollLineUp = 32806,
    CmdScrollLineDown = 32807,
    CmdScrollLineLeft = 32812,
    CmdScrollLineRight = 32813,
    CmdScrollPageUp = 32814,
    CmdScrollPageDown = 32815,
    CmdScrollBottom = 32816,
    CmdScrollTop = 32817,
    CmdScrollPageLeft = 32818,
    CmdScrollPageRight = 32819,
    CmdScrollRightEdge = 32820,
    CmdScrollLeftEdge = 32821,
    CmdScrollTopLeft = 32822,
    CmdScrollBottomRight = 32823,
};

// What the single-key commands depend on.
struct tKeyState {
    bool bImage = true;  // the document has an image object
    bool bDataPresent = true;
    bool bDifference = false;  // the view is in Difference mode
    bool bStars = false;       // stars located or being located
    bool bCanShowMultiple = false;
    bool bCanShowDifference = false;
    bool bKeyHeld = false;  // c, z or x held down
    bool bOpnRunning = false;
    bool bScriptRunning = false;
    bool bMaskCropped = false;  // the crop rectangle is not the whole image
    bool bRaw = false;
};

// The command a typed character gives (lower-cased first), or 0 when the
// key does nothing here. The key v follows the enabling rule of Cancel Mask.
int KeyCommand(char ch, const tKeyState& s);

// Cancel Mask (and the crop-mask tool) may change the mask: the image has
// data, and neither an operation nor a script uses the document.
inline bool CanChangeCropMask(const tKeyState& s)
{
    return s.bImage && s.bDataPresent && !s.bOpnRunning && !s.bScriptRunning;
}
inline bool CanCancelMask(const tKeyState& s)
{
    return CanChangeCropMask(s) && s.bMaskCropped;
}
