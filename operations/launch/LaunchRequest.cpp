#include "operations/launch/LaunchRequest.h"

void FillOpnParms(tOpnType type, int nValue, const tLaunchParms& in, COpnParms& out)
{
    switch (type) {
    case OpnCalibrate:
        out.m_nCalInterpolation = in.nInterpolation;
        out.m_bCalLinearOnly = in.bLinear;
        out.m_bCalRawSource = in.bSourceBayer;
        break;
    case OpnCaptureDisplay:
        if (in.capture) {
            const tCaptureParms& c = *in.capture;
            out.m_nCapInterpolation = c.nInterpolation;
            out.m_bCapAutoScale = c.bAutoScale;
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
        break;
    case OpnCombine:
        out.m_nCombineRect = in.nDimMode;
        out.m_nCombineMethod = in.nFunction;
        out.m_bCombineAbsWeights = in.bAbsolute;
        out.m_CombineWeights = in.weights;
        out.m_nCombineInterpolation = in.nInterpolation;
        out.m_nCombineExtra = in.nBits;
        out.m_nCombineChannels = in.nChannels;
        break;
    case OpnMerge:
        out.m_nMergeInterpolation = in.nInterpolation;
        out.m_nMergeBits = in.nBits;
        break;
    case OpnCropPad:
        out.m_nCropPadMode = in.nCropMode;
        break;
    case OpnRegister:
        out.m_nDisplaceFn = in.nRegFunction;
        out.m_nRegInterpolation = in.nRegInterpolation;
        out.m_nRegRectMode = in.nRegDimMode;
        break;
    case OpnRotateFlip:
        // The request's value packs the quarter turns and the flip.
        out.m_nRotation = nValue & 3;
        out.m_bFlip = (nValue & 4) != 0;
        break;
    case OpnSplitRaw:
        out.m_nRawFlags = static_cast<std::uint8_t>(in.nRawFlags);
        break;
    default:
        break;
    }
}

void FillResultDesc(const tLaunchResult& r, CImageDesc& desc)
{
    desc.m_nOriginRow = r.rect.nRow;
    desc.m_nOriginCol = r.rect.nCol;
    desc.m_nHeight = r.rect.nHeight;
    desc.m_nWidth = r.rect.nWidth;
    desc.m_bMaskBoxSet = false;
    if (r.nChannels > 0)
        desc.m_nChannels = r.nChannels;
    if (r.nBits > 0) {
        desc.m_nBits = r.nBits;
        desc.m_nMaxValue = r.nMaxValue > 0 ? r.nMaxValue : (1 << r.nBits) - 1;
    } else if (r.nMaxValue > 0) {
        desc.m_nMaxValue = r.nMaxValue;
    }
    if (r.bNoBayer)
        desc.m_nBayerPattern = -1;
}
