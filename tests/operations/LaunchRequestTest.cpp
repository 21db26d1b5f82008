/*
 * Checks the two functions that turn a launch's plain records into what a worker reads:
 * FillOpnParms for the parameters and FillResultDesc for the description of the result image. One
 * filled input is passed for one operation after another, and the test looks at the fields each
 * operation writes. Both functions write into an object the caller already holds, so what they
 * leave alone matters as much as what they set.
 */
#include "operations/launch/LaunchRequest.h"

#include <gtest/gtest.h>

namespace {

TEST(LaunchRequest, ParmsReachTheWorkersFields)
{
    tLaunchParms in;
    in.nInterpolation = 2;
    in.bLinear = true;
    in.bSourceBayer = true;
    in.nDimMode = 3;
    in.nFunction = 8;
    in.bAbsolute = true;
    in.weights = {0.5, 2};
    in.nBits = 8;
    in.nChannels = 1;
    in.nCropMode = 6;
    in.nRegFunction = 4;
    in.nRegInterpolation = 2;
    in.nRegDimMode = 1;
    in.nRawFlags = 0x40;

    COpnParms p;
    FillOpnParms(OpnCalibrate, 0, in, p);
    EXPECT_EQ(p.m_nCalInterpolation, 2);
    EXPECT_TRUE(p.m_bCalLinearOnly && p.m_bCalRawSource);
    EXPECT_EQ(p.m_nCropPadMode, COpnParms{}.m_nCropPadMode);  // other operations' fields stay

    // Back to the defaults, so a value left by the previous fill cannot satisfy the checks that
    // follow.
    p = {};
    FillOpnParms(OpnCombine, 0, in, p);
    EXPECT_EQ(p.m_nCombineRect, 3);
    EXPECT_EQ(p.m_nCombineMethod, 8);
    EXPECT_TRUE(p.m_bCombineAbsWeights);
    EXPECT_EQ(p.m_CombineWeights, (std::vector<double>{0.5, 2}));
    EXPECT_EQ(p.m_nCombineInterpolation, 2);
    EXPECT_EQ(p.m_nCombineExtra, 8);
    EXPECT_EQ(p.m_nCombineChannels, 1);

    p = {};
    FillOpnParms(OpnMerge, 0, in, p);
    EXPECT_EQ(p.m_nMergeInterpolation, 2);
    EXPECT_EQ(p.m_nMergeBits, 8);

    p = {};
    FillOpnParms(OpnCropPad, 0, in, p);
    EXPECT_EQ(p.m_nCropPadMode, 6);
    FillOpnParms(OpnRegister, 0, in, p);
    EXPECT_EQ(p.m_nDisplaceFn, 4);
    EXPECT_EQ(p.m_nRegInterpolation, 2);
    EXPECT_EQ(p.m_nRegRectMode, 1);
    // The argument 7 packs both parts: 7 = 4 + 3, where 3 is the number of quarter turns and 4 is
    // the flip.
    FillOpnParms(OpnRotateFlip, 7, in, p);
    EXPECT_EQ(p.m_nRotation, 3);
    EXPECT_TRUE(p.m_bFlip);
    FillOpnParms(OpnSplitRaw, -1, in, p);
    EXPECT_EQ(p.m_nRawFlags, 0x40);

    tCaptureParms c;
    c.nInterpolation = 3;
    c.bGamma = true;
    c.dGamma = 2.2;
    c.dSaturation = 50;  // not auto-scaled: not written
    in.capture = c;
    p = {};
    FillOpnParms(OpnCaptureDisplay, 0, in, p);
    EXPECT_EQ(p.m_nCapInterpolation, 3);
    EXPECT_TRUE(p.m_bCapGamma);
    EXPECT_DOUBLE_EQ(p.m_dCapGamma, 2.2);
    EXPECT_DOUBLE_EQ(p.m_dCapSatPercent, COpnParms{}.m_dCapSatPercent);
    EXPECT_EQ(p.m_nCapBayer, -1);
}

TEST(LaunchRequest, ResultDescription)
{
    // The description starts as the source's and is then overwritten in part.
    CImageDesc d;
    d.m_nChannels = 1;
    d.m_nBits = 16;
    d.m_nMaxValue = 65535;
    d.m_nBayerPattern = 2;
    d.m_nXRes = 72;
    tLaunchResult r;
    r.rect = {-3, 4, 37, 50};
    r.nChannels = 3;
    r.nBits = 8;
    r.bNoBayer = true;
    FillResultDesc(r, d);
    EXPECT_EQ(d.m_nOriginRow, -3);
    EXPECT_EQ(d.m_nOriginCol, 4);
    EXPECT_EQ(d.m_nHeight, 37);
    EXPECT_EQ(d.m_nWidth, 50);
    EXPECT_EQ(d.m_nChannels, 3);
    EXPECT_EQ(d.m_nBits, 8);
    // The result sets no maximum value here, yet 65535 becomes 255, the top of the new 8-bit
    // depth.
    EXPECT_EQ(d.m_nMaxValue, 255);
    EXPECT_EQ(d.m_nBayerPattern, -1);
    EXPECT_EQ(d.m_nXRes, 72);  // the rest stays the source's

    r = {};
    r.rect = {0, 0, 10, 10};
    // The description is reused, so 3 channels and 8 bits are what the first fill left. Without
    // bNoBayer the pattern set here survives.
    d.m_nBayerPattern = 1;
    FillResultDesc(r, d);
    EXPECT_EQ(d.m_nChannels, 3);
    EXPECT_EQ(d.m_nBits, 8);
    EXPECT_EQ(d.m_nBayerPattern, 1);
}

}  // namespace
