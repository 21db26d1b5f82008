/*
 * Copies a launch's request into the two records an operation works from: its parameters and the
 * description of its result. FillOpnParms looks up the operation's filler in a table, and that
 * filler writes only its own group of fields, so the rest of the record keeps its starting values.
 * FillResultDesc changes a copied source description in place and leaves channels, bits and Bayer
 * pattern alone unless the request sets them.
 */
#include "operations/launch/LaunchRequest.h"

namespace {

// Each operation's parameters from its launch.
void FillCalibrate(int, const tLaunchParms& in, COpnParms& out)
{
    out.m_nCalInterpolation = in.nInterpolation;
    out.m_bCalLinearOnly = in.bLinear;
    out.m_bCalRawSource = in.bSourceBayer;
}

void FillCaptureDisplay(int, const tLaunchParms& in, COpnParms& out)
{
    // Without capture settings the record keeps the values it came with.
    if (!in.capture)
        return;
    const tCaptureParms& c = *in.capture;
    out.m_nCapInterpolation = c.nInterpolation;
    out.m_bCapAutoScale = c.bAutoScale;
    // The percentages, the gamma value and the multipliers are copied only when their own setting
    // is on; otherwise the values already in out stay.
    if (c.bAutoScale) {
        out.m_dCapSatPercent = c.dSaturation;
        out.m_dCapBgPercent = c.dBackground;
    }
    out.m_bCapReverse = c.bReverse;
    out.m_bCapGamma = c.bGamma;
    if (c.bGamma)
        out.m_dCapGamma = c.dGamma;
    out.m_nCapBayer = c.nPattern;
    if (c.nPattern >= 0)
        for (int i = 0; i < 3; ++i)
            out.m_dCapMult[i] = c.multipliers[i];
}

void FillCombine(int, const tLaunchParms& in, COpnParms& out)
{
    out.m_nCombineRect = in.nDimMode;
    out.m_nCombineMethod = in.nFunction;
    out.m_bCombineAbsWeights = in.bAbsolute;
    out.m_CombineWeights = in.weights;
    out.m_nCombineInterpolation = in.nInterpolation;
    out.m_nCombineExtra = in.nBits;
    out.m_nCombineChannels = in.nChannels;
}

void FillMerge(int, const tLaunchParms& in, COpnParms& out)
{
    out.m_nMergeInterpolation = in.nInterpolation;
    out.m_nMergeBits = in.nBits;
}

void FillCropPad(int, const tLaunchParms& in, COpnParms& out)
{
    out.m_nCropPadMode = in.nCropMode;
}

void FillRegister(int, const tLaunchParms& in, COpnParms& out)
{
    out.m_nDisplaceFn = in.nRegFunction;
    out.m_nRegInterpolation = in.nRegInterpolation;
    out.m_nRegRectMode = in.nRegDimMode;
}

void FillRotateFlip(int nValue, const tLaunchParms&, COpnParms& out)
{
    // The request's value packs the quarter turns and the flip.
    out.m_nRotation = nValue & 3;
    // Bit 2 is the flip and the two bits below it are the turn: RotateFlipValue(2, true) gives 6,
    // which unpacks to rotation 2 with flip.
    out.m_bFlip = (nValue & 4) != 0;
}

void FillSplitRaw(int, const tLaunchParms& in, COpnParms& out)
{
    out.m_nRawFlags = static_cast<std::uint8_t>(in.nRawFlags);
}

struct tParmsFiller {
    tOpnType type;
    void (*fill)(int nValue, const tLaunchParms& in, COpnParms& out);
};
// The operations that take parameters from their launch.
constexpr tParmsFiller kParmsFillers[] = {
    {OpnCalibrate, FillCalibrate},   {OpnCaptureDisplay, FillCaptureDisplay},
    {OpnCombine, FillCombine},       {OpnMerge, FillMerge},
    {OpnCropPad, FillCropPad},       {OpnRegister, FillRegister},
    {OpnRotateFlip, FillRotateFlip}, {OpnSplitRaw, FillSplitRaw},
};

}  // namespace

// An operation that is not in the table leaves out untouched.
void FillOpnParms(tOpnType type, int nValue, const tLaunchParms& in, COpnParms& out)
{
    for (const tParmsFiller& filler : kParmsFillers)
        if (filler.type == type)
            filler.fill(nValue, in, out);
}

void FillResultDesc(const tLaunchResult& r, CImageDesc& desc)
{
    desc.m_nOriginRow = r.rect.nRow;
    desc.m_nOriginCol = r.rect.nCol;
    desc.m_nHeight = r.rect.nHeight;
    desc.m_nWidth = r.rect.nWidth;
    // The flag was copied with the source's description; the rectangle is now the request's, so it
    // must not carry over.
    desc.m_bMaskBoxSet = false;
    if (r.nChannels > 0)
        desc.m_nChannels = r.nChannels;
    if (r.nBits > 0) {
        desc.m_nBits = r.nBits;
        // Without an explicit maximum the full range of the bit depth applies: 12 bits give (1 <<
        // 12) - 1 = 4095.
        desc.m_nMaxValue = r.nMaxValue > 0 ? r.nMaxValue : (1 << r.nBits) - 1;
    } else if (r.nMaxValue > 0) {
        desc.m_nMaxValue = r.nMaxValue;
    }
    if (r.bNoBayer)
        desc.m_nBayerPattern = -1;
}
