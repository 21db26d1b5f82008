// Status pane texts and the pixel readout of an image view.

#include "view/Texts.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdlib>

// Formats in two passes: the first only measures the text, the second writes it into a string of
// that size, so there is no length limit. An empty result or a formatting error gives an empty
// string.
std::string FormatText(const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    // The measuring pass uses up its argument list, so it works on a copy and leaves the original
    // for the writing pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pFormat, copy);
    va_end(copy);
    std::string str;
    if (n > 0) {
        // vsnprintf also writes a terminating zero, which its count leaves out. The string is one
        // longer for the call and then cut back.
        str.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(str.data(), str.size(), pFormat, args);
        str.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return str;
}

std::string ViewPaneText(tViewMode mode, bool bRaw, bool bRawAsRGB)
{
    return FormatText("View: %s%s", ViewModeName(mode), bRaw ? (bRawAsRGB ? " (RGB)" : " (Gray)") : "");
}

// Negative zooms magnify: -3 reads "Zoom: 3:1" and 2 reads "Zoom: 1:2".
std::string ZoomPaneText(int nZoom)
{
    return nZoom < 1 ? FormatText("Zoom: %d:1", -nZoom) : FormatText("Zoom: 1:%d", nZoom);
}

std::string ScalingPaneText(bool bAutoScale, double dSatPercent, double dBgPercent, bool bReverse)
{
    // 99.9 and 0.01 with reverse on read "Scaling: 99.900/0.010 (R)". Without auto scaling the
    // percentages are left out, but the reverse mark still shows.
    if (bAutoScale)
        return FormatText("Scaling: %.3f/%.3f%s", dSatPercent, dBgPercent, bReverse ? " (R)" : "");
    return FormatText("Scaling: %s", bReverse ? "(R)" : "None");
}

std::string ChannelsPaneText(tViewMode mode, bool bRed, bool bGreen, bool bBlue, int nChannels, bool bRaw,
                             bool bRawAsRGB)
{
    // Difference shows a number from 0 to 3: green off adds 1 and red off adds 2, so 0 means both
    // are on.
    if (mode == ViewDifference)
        return FormatText("Channels: %d", (bGreen ? 0 : 1) + (bRed ? 0 : 2));
    // The letters appear only where the switches have something to act on; a one-channel image, or
    // a raw one shown as gray, reads "Gray".
    if (mode == ViewMultiple || nChannels != 1 || (bRaw && bRawAsRGB))
        return FormatText("Channels: %s%s%s (%d)", bRed ? "R" : "", bGreen ? "G" : "", bBlue ? "B" : "",
                          ChannelSelection(bRed, bGreen, bBlue));
    return "Channels: Gray";
}

// A type other than normal or dark frame counts as flat, and raw takes precedence over the channel
// count. A raw 16-bit dark frame reads "Type: Dark/Raw/16".
std::string TypePaneText(int nImageType, bool bRaw, int nChannels, int nBits)
{
    const char* pKind = nImageType == ImgNormal ? "" : nImageType == ImgDarkFrame ? "Dark/" : "Flat/";
    const char* pColour = bRaw ? "Raw/" : nChannels == 3 ? "RGB/" : "Grayscale/";
    return FormatText("Type: %s%s%d", pKind, pColour, nBits);
}

std::string GammaPaneText(bool bGamma, double dGamma)
{
    return bGamma ? FormatText("Gamma: %5.2g", dGamma) : std::string("Gamma: None");
}

tPaneTexts PaneTexts(const tReadoutView& v, int nZoom)
{
    tPaneTexts t;
    // Without an image the texts keep the values tPaneTexts starts with.
    if (!v.pImage)
        return t;
    const CImageData& image = *v.pImage;
    const bool bRaw = IsBayerImage(image);
    t.view = ViewPaneText(v.mode, bRaw, v.bRawAsRGB);
    t.zoom = ZoomPaneText(nZoom);
    t.scaling = ScalingPaneText(image.m_bAutoScale, image.m_dSatPercent, image.m_dBgPercent, image.m_bReverse);
    t.channels = ChannelsPaneText(v.mode, v.bRed, v.bGreen, v.bBlue, image.m_Desc.m_nChannels, bRaw, v.bRawAsRGB);
    t.type = TypePaneText(image.m_nImageType, bRaw, image.m_Desc.m_nChannels, image.m_Desc.m_nBits);
    // The gamma lives behind m_pMx; where that is null the pane says "None" and no value is read.
    const bool bGamma = image.m_pMx && image.m_pMx->m_bGamma;
    t.gamma = GammaPaneText(bGamma, image.m_pMx ? image.m_pMx->m_dGamma : 0.0);
    return t;
}

std::string StarsProgressText(int nStars)
{
    // The text ends in blanks, one fewer for every ten stars: 8 at the start, 6 at 20 stars, and
    // never fewer than 3.
    return FormatText("Locating stars...  # stars found: %d%*s", nStars, std::max(3, 8 - nStars / 10), " ");
}

// ---- Readout ----------------------------------------------------------------

int LastAvailableRow(const tReadoutView& v, const CImageData& image)
{
    // Outside production the whole image counts as available.
    if (image.m_nKind.load() != 1)
        return image.m_Desc.m_nHeight - 1;
    // For the viewed image the view's own count is used, as in the paint, so the readout shows no
    // row that is still drawn as not ready. Other images report their own progress.
    return &image == v.pImage ? v.nRowsReady : image.m_nLastReadyRow.load();
}

namespace {

// Without m_pMx no pixel counts as inside, so callers answer "-".
bool Inside(const CImageData& image, int r, int c)
{
    return image.m_pMx && image.m_pMx->m_CropMask.IsInside(r, c);
}

// A pixel's words (blue, green, red).
void Words(const CImageData& image, int r, int c, std::uint16_t w[3], unsigned nFlags)
{
    // Zeroed first, so a word the getter does not write reads as 0.
    w[0] = w[1] = w[2] = 0;
    image.GetPixelWords(r, c, w, nFlags);
}

// A raw pixel demosaiced with the image's method.
void Demosaiced(const CImageData& image, int r, int c, std::uint16_t w[3])
{
    w[0] = w[1] = w[2] = 0;
    if (image.m_pMx)
        image.m_pMx->GetBayerPixelWords(r, c, w, MXF_RGB | MXF_BAYER, image.m_nInterpolation, 0);
}

// The dash tells a channel that is switched off from one whose value is 0.
std::string OnOff(bool bOn, unsigned v)
{
    return bOn ? FormatText("%u", v) : std::string("-");
}

// Depends on the mode alone; whether partners exist is dealt with where they are read.
bool Composite(tViewMode mode)
{
    return mode == ViewMultiple || mode == ViewDifference;
}

}  // namespace

// Gives an empty string for no image or a point outside it, "-" for a row not ready or a point
// outside the crop mask, and otherwise the value. nChannels comes from the caller, which passes 1
// to get a single number from a colour image.
std::string GetPixelText(const tReadoutView& v, int r, int c, const CImageData* pImage, int nChannels)
{
    if (!pImage || r < 0 || c < 0 || r >= pImage->m_Desc.m_nHeight || c >= pImage->m_Desc.m_nWidth)
        return {};
    const CImageData& image = *pImage;
    // Availability before anything else: a row not ready is not read.
    if (r > LastAvailableRow(v, image) || !Inside(image, r, c))
        return "-";
    const bool bComposite = Composite(v.mode);
    std::uint16_t w[3];
    if (IsBayerImage(image)) {
        Words(image, r, c, w, 0);
        const unsigned nSample = w[0];
        const int nColour = GetBayerColour(r, c, image.m_Desc.m_nBayerPattern);
        const char cColour = nColour == 0 ? 'R' : nColour == 1 ? 'G' : 'B';
        std::uint16_t d[3];
        Demosaiced(image, r, c, d);
        const int nOn = int{v.bRed} + v.bGreen + v.bBlue;
        // With two or more images combined there is room for one number each: the mean of the
        // three demosaiced words if the image is shown in colour (100, 200 and 301 give 200),
        // otherwise the raw sample.
        if (bComposite && nOn >= 2) {
            const unsigned nMean = (unsigned{d[0]} + d[1] + d[2]) / 3;
            return FormatText("%u", image.m_bShowColour ? nMean : nSample);
        }
        // A green sample of 500 with blue off can read "500/G->(480,500,-)". The words are stored
        // blue first, so red is d[2]. In a composite mode the switches choose images, so all three
        // values are shown.
        return FormatText("%u/%c->(%s,%s,%s)", nSample, cColour, OnOff(bComposite || v.bRed, d[2]).c_str(),
                          OnOff(bComposite || v.bGreen, d[1]).c_str(), OnOff(bComposite || v.bBlue, d[0]).c_str());
    }
    if (nChannels == 3) {
        Words(image, r, c, w, MXF_RGB);
        if (bComposite)
            return FormatText("(%u,%u,%u)", unsigned{w[2]}, unsigned{w[1]}, unsigned{w[0]});
        return FormatText("(%s,%s,%s)", OnOff(v.bRed, w[2]).c_str(), OnOff(v.bGreen, w[1]).c_str(),
                          OnOff(v.bBlue, w[0]).c_str());
    }
    Words(image, r, c, w, MXF_GREY);
    return FormatText("%u", unsigned{w[0]});
}

std::string PixelReadout(const tReadoutView& v, int r, int c)
{
    if (!v.pImage)
        return {};
    const CImageData& image = *v.pImage;
    if (r < 0 || c < 0 || r >= image.m_Desc.m_nHeight || c >= image.m_Desc.m_nWidth)
        return {};
    // Only the printed coordinates move to the group's origin: row 5 of an image with origin row
    // 100 is shown as 105. Pixels are still read at r and c.
    const int R = r + (v.bGroupCoords ? image.m_Desc.m_nOriginRow : 0);
    const int C = c + (v.bGroupCoords ? image.m_Desc.m_nOriginCol : 0);
    const int nChannels = image.m_Desc.m_nChannels;

    if (!Composite(v.mode)) {
        if (!Inside(image, r, c))
            return FormatText("(%d,%d) = -", R, C);
        // A row not yet available reads "-" whatever the mask says.
        const bool bAvailable = r <= LastAvailableRow(v, image);
        // The same condition as in the renderer's ImageRow, so the text agrees with the masking
        // seen on screen.
        const bool bMasking = v.mode != ViewNormal && bAvailable && (r <= v.nRowsReady || v.bStarsLocated);
        bool bPass = true;
        if (bMasking && (v.mode == ViewStars || v.mode == ViewBackground))
            bPass = image.m_StarsMask.IsInsideSeq(r, c) == (v.mode == ViewStars);
        if (bPass)
            return FormatText("(%d,%d) = %s", R, C, GetPixelText(v, r, c, &image, nChannels).c_str());
        // A masked pixel is drawn black and therefore reads 0, or 0 for each channel that is on.
        if (nChannels == 1)
            return FormatText("(%d,%d) = 0", R, C);
        return FormatText("(%d,%d) = (%c,%c,%c)", R, C, v.bRed ? '0' : '-', v.bGreen ? '0' : '-', v.bBlue ? '0' : '-');
    }

    // No partner means no shift, so the results can be used without another null test.
    auto offsets = [&](const CImageData* p, int& dr, int& dc) {
        dr = p ? image.m_Desc.m_nOriginRow - p->m_Desc.m_nOriginRow : 0;
        dc = p ? image.m_Desc.m_nOriginCol - p->m_Desc.m_nOriginCol : 0;
    };

    // A difference is printed only with both red and green on; other switch settings are handled
    // with Multiple further down.
    if (v.mode == ViewDifference && v.bRed && v.bGreen) {
        const CImageData* t = v.pDiffRef;
        int dr, dc;
        offsets(t, dr, dc);
        const bool bThree = nChannels == 3 || (t && t->m_Desc.m_nChannels == 3);
        const int tr = r + dr, tc = c + dc;
        // The null test must stay first, as the terms after it read the reference. Its shifted
        // point may lie outside it on any side, so all four bounds are checked as well as its
        // ready rows and crop mask.
        const bool bOk = t && r <= LastAvailableRow(v, image) && Inside(image, r, c) && tr >= 0 &&
                         tr <= LastAvailableRow(v, *t) && tr < t->m_Desc.m_nHeight && tc >= 0 &&
                         tc < t->m_Desc.m_nWidth && Inside(*t, tr, tc);
        if (!bOk)
            return FormatText("(%d,%d) = %s", R, C, bThree ? "(-,-,-)" : "-");
        // A raw image that is shown in colour is demosaiced first, so that its three words can be
        // compared with those of a colour image.
        auto colourWords = [](const CImageData& img, int y, int x, std::uint16_t w[3]) {
            if (IsBayerImage(img) && img.m_bShowColour)
                Demosaiced(img, y, x, w);
            else
                Words(img, y, x, w, MXF_RGB);
        };
        const bool bColour =
            bThree || (IsBayerImage(image) && image.m_bShowColour) || (IsBayerImage(*t) && t->m_bShowColour);
        std::uint16_t a[3], b[3];
        if (bColour) {
            colourWords(image, r, c, a);
            colourWords(*t, tr, tc, b);
        } else {
            Words(image, r, c, a, MXF_RGB);
            Words(*t, tr, tc, b, MXF_RGB);
        }
        // The deeper image is brought to the other's depth.
        const int nShift = image.m_Desc.m_nBits - t->m_Desc.m_nBits;
        // A 16-bit image against a 12-bit one gives a shift of 4, so a word of 800 becomes 50
        // before subtracting. The words are samples, so the result can differ from the painted
        // difference of display bytes.
        for (int i = 0; i < 3; ++i) {
            if (nShift > 0)
                a[i] = static_cast<std::uint16_t>(a[i] >> nShift);
            else if (nShift < 0)
                b[i] = static_cast<std::uint16_t>(b[i] >> -nShift);
        }
        auto diff = [](unsigned p, unsigned q) { return static_cast<int>(p > q ? p - q : q - p); };
        if (bColour)
            return FormatText("(%d,%d) = (%d,%d,%d)", R, C, diff(a[2], b[2]), diff(a[1], b[1]), diff(a[0], b[0]));
        return FormatText("(%d,%d) = %d", R, C, diff(a[0], b[0]));
    }

    // Multiple, and Difference without both red and green.
    const CImageData* pGreen = v.mode == ViewDifference ? v.pDiffRef : v.pGreen;
    const CImageData* pBlue = v.mode == ViewDifference ? nullptr : v.pBlue;
    const int nOn = int{v.bRed} + v.bGreen + v.bBlue;
    // As in PlanPaint, a partner is dropped when at most one switch is on and it is not that
    // partner's.
    if (nOn <= 1) {
        if (!v.bGreen)
            pGreen = nullptr;
        if (!v.bBlue)
            pBlue = nullptr;
    }
    int gdr, gdc, bdr, bdc;
    offsets(pGreen, gdr, gdc);
    offsets(pBlue, bdr, bdc);
    if (nOn <= 1) {
        // With no switch on, p is the blue partner just set to null, and the text after the equals
        // sign is empty.
        const CImageData* p = v.bRed ? &image : v.bGreen ? pGreen : pBlue;
        int dr = 0, dc = 0;
        if (p == pGreen && !v.bRed)
            dr = gdr, dc = gdc;
        else if (p == pBlue && !v.bRed)
            dr = bdr, dc = bdc;
        const int n = p ? p->m_Desc.m_nChannels : 1;
        // The single image is read with its own channel count, so a colour image shows all its
        // channels. Below, a count of 1 yields one number per image.
        return FormatText("(%d,%d) = %s", R, C, GetPixelText(v, r + dr, c + dc, p, n).c_str());
    }
    // Red switched off or a missing partner leaves its place empty but keeps the commas, as in
    // "[120, , 95]".
    const std::string red = v.bRed ? GetPixelText(v, r, c, &image, 1) : std::string();
    const std::string green = GetPixelText(v, r + gdr, c + gdc, pGreen, 1);
    const std::string blue = GetPixelText(v, r + bdr, c + bdc, pBlue, 1);
    return FormatText("(%d,%d) = [%s, %s, %s]", R, C, red.c_str(), green.c_str(), blue.c_str());
}
