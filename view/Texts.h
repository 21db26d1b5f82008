#pragma once

#include "view/ViewTypes.h"

#include <string>

class CImageData;

// printf-style formatting into a string.
std::string FormatText(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));

// ---- Status panes of an active image view ----
std::string ViewPaneText(tViewMode mode, bool bRaw, bool bRawAsRGB);
std::string ZoomPaneText(int nZoom);
std::string ScalingPaneText(bool bAutoScale, double dSatPercent, double dBgPercent, bool bReverse);
std::string ChannelsPaneText(tViewMode mode, bool bRed, bool bGreen, bool bBlue, int nChannels, bool bRaw,
                             bool bRawAsRGB);
std::string TypePaneText(int nImageType, bool bRaw, int nChannels, int nBits);
std::string GammaPaneText(bool bGamma, double dGamma);
// All six for an image and a view, in the order view, zoom, scaling,
// channels, type, gamma (the application's default texts when no image).
struct tReadoutView;
struct tPaneTexts {
    std::string view, zoom, scaling, channels, type, gamma;
};
tPaneTexts PaneTexts(const tReadoutView& v, int nZoom);

// The message pane while Locate Stars runs: "Locating stars...  # stars
// found: %d" and a field of max(3, 8 - count / 10) blanks.
std::string StarsProgressText(int nStars);

// ---- Pixel readout ----
// What the readout of a view reads: its image, mode, channel switches and
// partners, the progress of an image being produced and the group
// coordinates switch.
struct tReadoutView {
    const CImageData* pImage = nullptr;
    tViewMode mode = ViewNormal;
    bool bRed = true, bGreen = true, bBlue = true;
    bool bRawAsRGB = true;
    int nRowsReady = -1;
    bool bStarsLocated = false;
    bool bGroupCoords = false;
    const CImageData* pBlue = nullptr;
    const CImageData* pGreen = nullptr;
    const CImageData* pDiffRef = nullptr;
};

// The readout for image row r, column c of the view's image: empty outside
// the image, else "(R,C) = ..." with the value(s) the mode shows.
std::string PixelReadout(const tReadoutView& v, int r, int c);
// The value text of one image's pixel: empty outside the image, "-" outside
// its crop mask or beyond its last available row, else the samples.
std::string GetPixelText(const tReadoutView& v, int r, int c, const CImageData* pImage, int nChannels);
// The last row of an image that may be read: for an image an operation is
// producing, the view's progress row (this image) or the image's own.
int LastAvailableRow(const tReadoutView& v, const CImageData& image);
