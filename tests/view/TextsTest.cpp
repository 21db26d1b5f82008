#include "view/Texts.h"

#include "imagedata/BayerPatterns.h"
#include "tests/view/ViewTestImages.h"

#include <gtest/gtest.h>

using viewtest::MakeImage;
using viewtest::SetSample;

TEST(PaneTexts, EachPaneFollowsItsRule)
{
    EXPECT_EQ(ZoomPaneText(-4), "Zoom: 4:1");
    EXPECT_EQ(ZoomPaneText(3), "Zoom: 1:3");
    EXPECT_EQ(ZoomPaneText(-1), "Zoom: 1:1");
    EXPECT_EQ(ZoomPaneText(1), "Zoom: 1:1");
    EXPECT_EQ(TypePaneText(ImgFlatField, true, 1, 16), "Type: Flat/Raw/16");
    EXPECT_EQ(TypePaneText(ImgDarkFrame, false, 1, 8), "Type: Dark/Grayscale/8");
    EXPECT_EQ(TypePaneText(ImgNormal, false, 3, 16), "Type: RGB/16");
    EXPECT_EQ(ChannelsPaneText(ViewDifference, true, false, false, 3, false, false), "Channels: 1");
    EXPECT_EQ(ChannelsPaneText(ViewDifference, false, true, false, 3, false, false), "Channels: 2");
    EXPECT_EQ(ChannelsPaneText(ViewNormal, true, false, true, 3, false, false), "Channels: RB (5)");
    EXPECT_EQ(ChannelsPaneText(ViewNormal, true, true, true, 1, false, false), "Channels: Gray");
    EXPECT_EQ(ChannelsPaneText(ViewNormal, true, true, true, 1, true, true), "Channels: RGB (0)");
    EXPECT_EQ(ChannelsPaneText(ViewMultiple, false, false, false, 1, false, false), "Channels:  (0)");
    EXPECT_EQ(ViewPaneText(ViewBackground, true, false), "View: Background (Gray)");
    EXPECT_EQ(ViewPaneText(ViewStars, false, false), "View: Stars");
    EXPECT_EQ(ScalingPaneText(true, 99.9, 0.01, true), "Scaling: 99.900/0.010 (R)");
    EXPECT_EQ(ScalingPaneText(false, 99.9, 0.01, false), "Scaling: None");
    EXPECT_EQ(ScalingPaneText(false, 99.9, 0.01, true), "Scaling: (R)");
    EXPECT_EQ(GammaPaneText(true, 0.65), "Gamma:  0.65");
    EXPECT_EQ(GammaPaneText(false, 0.65), "Gamma: None");
}

TEST(PixelReadout, NormalModeValuesAndGroupCoordinates)
{
    auto image = MakeImage(1, 16, 30, 40);
    SetSample(*image, 10, 20, 0, 1234);
    tReadoutView v;
    v.pImage = image.get();
    EXPECT_EQ(PixelReadout(v, 10, 20), "(10,20) = 1234");
    image->m_Desc.m_nOriginRow = 100;
    image->m_Desc.m_nOriginCol = 50;
    v.bGroupCoords = true;
    EXPECT_EQ(PixelReadout(v, 10, 20), "(110,70) = 1234");
    EXPECT_EQ(PixelReadout(v, 30, 0), "");
    EXPECT_EQ(PixelReadout(v, 0, 40), "");
    // Outside the crop mask the value is a dash.
    image->m_pMx->m_CropMask.m_rcBounds = {5, 5, 20, 20};
    v.bGroupCoords = false;
    EXPECT_EQ(PixelReadout(v, 2, 2), "(2,2) = -");
}

TEST(PixelReadout, ColourChannelsMasksAndRawCells)
{
    auto rgb = MakeImage(3, 16, 20, 20);
    SetSample(*rgb, 3, 4, 0, 200);
    SetSample(*rgb, 3, 4, 1, 150);
    SetSample(*rgb, 3, 4, 2, 90);
    tReadoutView v;
    v.pImage = rgb.get();
    v.bGreen = false;
    EXPECT_EQ(PixelReadout(v, 3, 4), "(3,4) = (200,-,90)");
    // Stars only: a pixel outside the stars mask is masked.
    v.mode = ViewStars;
    v.bStarsLocated = true;
    EXPECT_EQ(PixelReadout(v, 3, 4), "(3,4) = (0,-,0)");
    rgb->m_StarsMask[3] = {4, 5};
    EXPECT_EQ(PixelReadout(v, 3, 4), "(3,4) = (200,-,90)");

    // Raw image, green cell (pattern GR/BG: row 0 column 0 is green), only red on.
    auto raw = MakeImage(1, 16, 12, 12, 1);
    SetSample(*raw, 4, 4, 0, 1234);
    v = {};
    v.pImage = raw.get();
    v.bGreen = v.bBlue = false;
    ASSERT_EQ(GetBayerColour(4, 4, 1), 1);
    std::uint16_t d[3];
    raw->m_pMx->GetBayerPixelWords(4, 4, d, MXF_RGB | MXF_BAYER, raw->m_nInterpolation, 0);
    EXPECT_EQ(PixelReadout(v, 4, 4), FormatText("(4,4) = 1234/G->(%u,-,-)", unsigned{d[2]}));
}

TEST(PixelReadout, ARowNotReadyReadsADashBeforeAnyMask)
{
    auto image = MakeImage(1, 8, 20, 20);
    image->m_nKind = 1;
    tReadoutView v;
    v.pImage = image.get();
    v.mode = ViewStars;
    v.nRowsReady = 5;
    // Row 4 is ready and outside the (empty) stars mask: masked.
    EXPECT_EQ(PixelReadout(v, 4, 3), "(4,3) = 0");
    // Row 9 is not: its samples are not read, whatever the mask.
    EXPECT_EQ(PixelReadout(v, 9, 3), "(9,3) = -");
}

TEST(PixelReadout, CompositeModes)
{
    auto self = MakeImage(1, 16, 20, 20, -1, 1);
    auto ref = MakeImage(1, 8, 20, 20, -1, 2);
    SetSample(*self, 5, 6, 0, 1000);
    ref->m_Desc.m_nOriginRow = 1;  // ref pixel of (5,6) is (4,6)
    SetSample(*ref, 4, 6, 0, 3);
    tReadoutView v;
    v.pImage = self.get();
    v.mode = ViewDifference;
    v.pDiffRef = ref.get();
    v.bBlue = false;
    // The 16-bit value is brought to 8 bits: 1000 >> 8 = 3.
    EXPECT_EQ(PixelReadout(v, 5, 6), "(5,6) = 0");
    EXPECT_EQ(PixelReadout(v, 0, 6), "(0,6) = -");  // ref row -1
    // Difference with only green on shows the reference.
    v.bRed = false;
    EXPECT_EQ(PixelReadout(v, 5, 6), "(5,6) = 3");
    // Multiple with two channels: three grey texts.
    v = {};
    v.pImage = self.get();
    v.mode = ViewMultiple;
    v.bBlue = false;
    v.pGreen = ref.get();
    EXPECT_EQ(PixelReadout(v, 5, 6), "(5,6) = [1000, 3, ]");
    // A partner row beyond its last ready row is not read.
    ref->m_nKind = 1;
    ref->m_nLastReadyRow = 2;
    EXPECT_EQ(PixelReadout(v, 5, 6), "(5,6) = [1000, -, ]");
}

TEST(PaneTexts, StarsProgressPadsToAField)
{
    EXPECT_EQ(StarsProgressText(5), "Locating stars...  # stars found: 5        ");  // a field of 8
    EXPECT_EQ(StarsProgressText(120), "Locating stars...  # stars found: 120   ");   // at least 3
}
