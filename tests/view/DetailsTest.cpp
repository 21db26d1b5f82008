/*
 * Checks the texts behind an image's properties and display details: memory sizes, operation
 * parameters, lineage sentences and the rendering summary. The first three tests hand plain values
 * or hand-built records to formatters and compare the strings. The last one builds small images,
 * points a view record at them and calls MakeDisplayDetails again after each change. Records are
 * reused within a test, so later expectations depend on settings left by earlier steps.
 */
#include "view/Details.h"

#include "platform/OpnTypes.h"
#include "tests/view/ViewTestImages.h"

#include <gtest/gtest.h>

TEST(PropertiesTexts, MemorySizes)
{
    // 16 bits times 3 planes times 12 million pixels is 72,000,000 bytes, or 68.66 MiB. The next
    // case is below one MiB and drops to K: 1,000,000 / 1024 = 976.6. The third passes 1024 MiB
    // and moves up to G.
    EXPECT_EQ(ImageMemoryText(ImageMemoryMiB(16, 3, 4000, 3000)), "69M");
    EXPECT_EQ(ImageMemoryText(ImageMemoryMiB(8, 1, 1000, 1000)), "977K");
    EXPECT_EQ(ImageMemoryText(ImageMemoryMiB(16, 3, 20000, 20000)), "2.2G");
    // The double nearest to 5.55 lies slightly below it, so plain printf rounding would give 5.5;
    // the text is expected to round up.
    EXPECT_EQ(ImageMemoryText(5.55), "5.6M");
    EXPECT_EQ(ReleasedMemoryText(68.66, 10), "69M (10M)");
    EXPECT_EQ(ReleasedMemoryText(68.66, 0.5), "69M (512K)");
    // Ten bytes are about 0.01K, yet the text must show 1K and not 0K.
    EXPECT_EQ(MetricsMemoryText(10), "1K");
    EXPECT_EQ(MetricsMemoryText(3 * 1048576 + 100000), "3.1M");
    // The display cache in true megabytes: 24 MP at 4 bytes is 92 MiB.
    EXPECT_EQ(CacheMemoryText(std::int64_t{6000} * 4000 * 4), "92M");
    EXPECT_EQ(CacheMemoryText(1048576 * 3), "3M");
}

TEST(PropertiesTexts, ParameterTexts)
{
    COpnParms p;
    p.m_nCropPadMode = 6;
    EXPECT_EQ(FormatCropPadParms(p, true), "Trim");
    // Crop mode 6 prints as 0 in the numeric form, while the register formatter below prints its
    // own mode 6 as 6.
    EXPECT_EQ(FormatCropPadParms(p, false), "0");
    p.m_nCropPadMode = 4;
    EXPECT_EQ(FormatCropPadParms(p, true), "Group Union");
    // Quarter turns: 3 x 90 = 270.
    p.m_nRotation = 3;
    p.m_bFlip = true;
    EXPECT_EQ(FormatRotateFlipParms(p, true), "270/Flipped");
    EXPECT_EQ(FormatRotateFlipParms(p, false), "3/1");
    p.m_bCalRawSource = true;
    p.m_nCalInterpolation = 2;
    EXPECT_EQ(FormatCalibrateParms(p, true), "Bilinear/Full Map");
    EXPECT_EQ(FormatCalibrateParms(p, false), "2/0");
    p.m_nDisplaceFn = 1;
    p.m_nRegInterpolation = 1;
    p.m_nRegRectMode = 6;
    EXPECT_EQ(FormatRegisterParms(p, true), "Polynomial/Bicubic/Trim");
    EXPECT_EQ(FormatRegisterParms(p, false), "1/1/6");
    p.m_nCapInterpolation = 3;
    p.m_bCapAutoScale = true;
    p.m_dCapSatPercent = 99.5;
    p.m_dCapBgPercent = 0.5;
    p.m_bCapGamma = true;
    p.m_dCapGamma = 0.6;
    p.m_nCapBayer = 0;
    p.m_dCapMult[0] = 2;
    p.m_dCapMult[1] = 1;
    p.m_dCapMult[2] = 1.5;
    p.m_bCapReverse = true;
    EXPECT_EQ(FormatCaptureParms(p, true), "No interpolation/(99.5,0.5)/0.6/(RG/GB) [2,1,1.5]/Reverse");
    EXPECT_EQ(FormatCaptureParms(p, false), "3/(99.5,0.5)/0.6/(RG/GB) [2,1,1.5]/1");
}

TEST(PropertiesTexts, DetailsAndLineage)
{
    tPropertiesDoc doc;
    doc.bDataPresent = false;
    doc.bDarkSubtracted = true;
    tLineageRec combine;
    combine.nOpnType = OpnCombine;
    combine.docs = {{1, true, "Combine1"}, {2, false, "A"}, {2, false, "B"}};
    tLineageRec pre;
    pre.nOpnType = OpnPreprocess;
    pre.docs = {{1, true, "P"}, {2, false, "Src"}, {3, false, "Dark"}};
    std::string s = PropertiesDetails(doc, {combine});
    // A backward search from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(s.rfind("Image data is not loaded\n", 0), 0u);
    EXPECT_NE(s.find(" from A, B\n"), std::string::npos);
    EXPECT_NE(s.find("Image has been dark-frame subtracted\n"), std::string::npos);
    s = PropertiesDetails(doc, {pre});
    EXPECT_NE(s.find("Dark-frame subtracted from Src using Dark\n"), std::string::npos);
    // The flag in doc is still set, but the lineage already names the dark frame, so the general
    // sentence is left out.
    EXPECT_EQ(s.find("Image has been dark-frame subtracted"), std::string::npos);
}

TEST(DisplayDetails, ChannelsPartnersAndRenderingOrder)
{
    auto raw = viewtest::MakeImage(1, 16, 40, 40, 0);
    raw->m_bAutoScale = true;
    raw->m_bReverse = true;
    raw->m_pMx->m_bGamma = true;
    raw->UpdateStatistics(true, false, false);
    tDetailsView v;
    v.pImage = raw.get();
    v.strImageName = "raw";
    v.nZoom = -3;
    tDisplayDetails d = MakeDisplayDetails(v, *raw);
    EXPECT_EQ(d.strImage, "raw");
    EXPECT_FALSE(d.bChannelsEnabled);
    EXPECT_EQ(d.strDirection, "In");
    const char* order[] = {
        "Reverse video",       "Scaled percentile range: ", "Pixel range: ", "Gamma: ", "Bayer array: ",
        "Color multipliers: ", "Effective color minima : "};
    std::size_t nAt = 0;
    // Each search begins where the previous label was found, so a label out of order fails as
    // missing.
    for (const char* p : order) {
        const std::size_t n = d.strRendering.find(p, nAt);
        ASSERT_NE(n, std::string::npos) << p << " in " << d.strRendering;
        nAt = n;
    }
    auto rgb = viewtest::MakeImage(3, 8, 10, 10);
    v.pImage = rgb.get();
    v.bGreen = false;
    v.nZoom = 1;
    d = MakeDisplayDetails(v, *rgb);
    // Red counts 1, green 2 and blue 4: without green, 1 + 4 = 5.
    EXPECT_EQ(d.strChannels, "5: RB");
    EXPECT_EQ(d.strDirection, "");
    v.mode = ViewDifference;
    v.bRed = false;
    v.bGreen = true;
    v.strRefName = "ref";
    d = MakeDisplayDetails(v, *rgb);
    // Blue is still on here, but Difference leaves it out of the number.
    EXPECT_EQ(d.strChannels, "2");
    EXPECT_EQ(d.strFirstLabel, "Reference image:");
    EXPECT_EQ(d.strFirstPartner, "ref");
    rgb->m_pMx->m_CropMask.m_rcBounds = {1, 2, 8, 9};
    d = MakeDisplayDetails(v, *rgb);
    EXPECT_EQ(d.strMaskTopLeft, "(1, 2)");
    EXPECT_EQ(d.strMaskBottomRight, "(8, 9)");
}
