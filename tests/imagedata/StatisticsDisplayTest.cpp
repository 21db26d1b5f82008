#include "TestImages.h"
#include "tests/support/PixelInts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

namespace {

using tBytes = std::array<std::uint8_t, 3>;

std::unique_ptr<CImageData> MakeImage(int nChannels, int nBits, int nHeight, int nWidth, int nBayer = -1, int nKind = 0)
{
    const CImageDesc desc = testimg::Desc(nChannels, nBits, nHeight, nWidth, nBayer);
    return std::make_unique<CImageData>(nKind, &desc, tCoreSettings{});
}

tBytes Display(CImageData& image, int r, int c, unsigned nFlags, int nMethod)
{
    tBytes out{0, 0, 0};
    EXPECT_EQ(image.GetDisplayPixel(r, c, out.data(), nFlags, nMethod), 1);
    return out;
}

// A 16-bit Bayer mosaic: a gentle gradient over every site, with a bright
// star on one site of every 4 x 4 block. The raw samples and the demosaiced
// grey levels spread differently.
void FillMosaic(CImageData& image, unsigned nStar, unsigned nBase)
{
    CImageMx& mx = *image.m_pMx;
    for (int r = 0; r < mx.m_nRows; ++r)
        for (int c = 0; c < mx.m_nCols; ++c) {
            const unsigned v = r % 4 == 0 && c % 4 == 0 ? nStar : nBase + nBase / 50 * static_cast<unsigned>(r + c);
            mx.Row(r).SetWord(c, static_cast<std::uint16_t>(v));
        }
}

}  // namespace

TEST(Statistics, ForceRebuildsAndOnlyAChangedPatternRedoesTheOffsets)
{
    auto image = MakeImage(1, 16, 16, 16, 0);
    FillMosaic(*image, 60000, 1000);
    image->UpdateStatistics(false, false, false);
    ASSERT_EQ(image->m_nStatsBuilds, 1);
    CImageMx& mx = *image->m_pMx;
    const unsigned nClip = mx.m_nClipMax;
    const int nRawTop = image->GetPercentileLevel(100.0, true);
    const int nFullTop = image->GetPercentileLevel(100.0, false);
    ASSERT_EQ(nRawTop, 60000);
    ASSERT_LT(nFullTop, 60000);

    // Done and not forced: nothing is built, whatever the pixels say now.
    FillMosaic(*image, 30000, 500);
    image->UpdateStatistics(false, false, false);
    EXPECT_EQ(image->m_nStatsBuilds, 1);
    EXPECT_EQ(image->GetPercentileLevel(100.0, false), nFullTop);

    // Forced: the full histogram follows the pixels, but neither the black
    // offsets (the clip level is left as it stands) nor the raw histogram
    // are built again.
    mx.m_nClipMax = 12345;
    image->UpdateStatistics(true, false, false);
    EXPECT_EQ(image->m_nStatsBuilds, 2);
    EXPECT_EQ(mx.m_nClipMax, 12345u);
    EXPECT_LT(image->GetPercentileLevel(100.0, false), nFullTop);
    EXPECT_EQ(image->GetPercentileLevel(100.0, true), nRawTop);

    // A changed pattern computes the offsets and the clip level again; a
    // forced raw build measures the raw samples again.
    image->UpdateStatistics(true, true, false);
    EXPECT_NE(mx.m_nClipMax, 12345u);
    EXPECT_LE(mx.m_nClipMax, 30000u);
    EXPECT_LT(mx.m_nClipMax, nClip);
    EXPECT_EQ(image->GetPercentileLevel(100.0, true), nRawTop);
    image->UpdateStatistics(true, false, true);
    EXPECT_EQ(image->GetPercentileLevel(100.0, true), 30000);

    // A result under construction never builds.
    auto result = MakeImage(1, 16, 4, 4, -1, 1);
    result->UpdateStatistics(true, true, true);
    EXPECT_EQ(result->m_nStatsBuilds, 0);
    EXPECT_FALSE(result->m_bStatsDone);
}

TEST(Display, RawLevelsComeFromTheRawHistogramWithAutoScale)
{
    auto image = MakeImage(1, 16, 16, 16, 0);
    FillMosaic(*image, 60000, 1000);
    image->UpdateStatistics(false, false, false);
    image->m_bAutoScale = 1;
    image->m_dSatPercent = 99.9;
    image->m_dBgPercent = 0.01;
    const int nRawWhite = image->GetPercentileLevel(99.9, true);
    const int nRawBlack = image->GetPercentileLevel(0.01, true);
    const int nFullWhite = image->GetPercentileLevel(99.9, false);
    ASSERT_NE(nRawWhite, nFullWhite);
    CImageMx& mx = *image->m_pMx;
    const std::vector<int> colourBefore = mx.m_ColourLUT;

    image->SetDisplayLevels(false);
    EXPECT_FALSE(image->m_bShowColour);
    EXPECT_EQ(image->m_nWhite, nRawWhite);
    EXPECT_EQ(image->m_nBlack, nRawBlack);
    // The raw table maps black to 0 and white to the top of the range; the
    // colour table is not touched.
    EXPECT_EQ(mx.m_RawLUT[static_cast<std::size_t>(nRawBlack)], 0);
    EXPECT_EQ(mx.m_RawLUT[static_cast<std::size_t>(nRawWhite)], 65536);
    EXPECT_EQ(mx.m_ColourLUT, colourBefore);

    // Colour again: the full histogram's levels and the colour table.
    image->SetDisplayLevels(true);
    EXPECT_EQ(image->m_nWhite, nFullWhite);
    EXPECT_EQ(mx.m_ColourLUT[static_cast<std::size_t>(nFullWhite)], 65536);

    // Without auto-scale the levels are the whole range, for either choice.
    image->m_bAutoScale = 0;
    image->SetDisplayLevels(false);
    EXPECT_EQ(image->m_nWhite, 65535);
    EXPECT_EQ(image->m_nBlack, 0);
}

TEST(Display, PixelOfEachDepthTableAndGamma)
{
    // Expected bytes from the display formulas, worked out by hand: the
    // table's value at the pixel's mean scales all three channels, then
    // bytes map onto 5..255 and the red byte carries the method's parity.
    struct tCase {
        const char* pszName;
        int nChannels, nBits, nBayer;
        int nWhite, nBlack;
        bool bColourLevels, bGamma;
        unsigned nFlags;
        int nMethod;
        std::array<unsigned, 3> pixel;  // blue, green, red
        tBytes expected;
    };
    const tCase cases[] = {
        // Mean 120.33 lies between table entries 120 and 121: the table is
        // interpolated (taking entry 120 alone would give 126, 151, 174).
        {"8-bit between entries", 3, 8, -1, 200, 10, true, false, MXF_RGB, 1, {100, 121, 140}, {127, 151, 175}},
        {"8-bit, method 2 parity", 3, 8, -1, 200, 10, true, false, MXF_RGB, 2, {100, 121, 140}, {127, 151, 174}},
        // Gamma 0.65 over the full range: a grey of 3000 shows as 90, not
        // the 16 of its high byte; 20000 shows as 171 where without gamma
        // its high byte gives 81.
        {"16-bit gamma, dark", 1, 16, -1, 65535, 0, true, true, MXF_RGB, 2, {3000, 3000, 3000}, {90, 90, 90}},
        {"16-bit gamma, mid", 1, 16, -1, 65535, 0, true, true, MXF_RGB, 2, {20000, 20000, 20000}, {171, 171, 170}},
        {"16-bit without gamma", 1, 16, -1, 65535, 0, true, false, MXF_RGB, 2, {20000, 20000, 20000}, {81, 81, 80}},
        // A Bayer image read raw takes the raw table (levels 1000..3000
        // put 2000 at mid-range); read demosaiced it takes the colour
        // table, here still the identity.
        {"16-bit raw table", 1, 16, 0, 3000, 1000, false, false, MXF_RGB, 2, {2000, 2000, 2000}, {130, 130, 130}},
        {"16-bit Bayer, colour table",
         1,
         16,
         0,
         3000,
         1000,
         false,
         false,
         MXF_RGB | MXF_BAYER,
         2,
         {2000, 2000, 2000},
         {12, 12, 12}},
    };
    for (const tCase& c : cases) {
        auto image = MakeImage(c.nChannels, c.nBits, 4, 4, c.nBayer, 1);
        CImageMx& mx = *image->m_pMx;
        mx.m_bGamma = c.bGamma;
        mx.m_dGamma = 0.65;
        image->m_nFixedWhite = c.nWhite;
        image->m_nFixedBlack = c.nBlack;
        image->SetDisplayLevels(c.bColourLevels);
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) {
                const unsigned v[3] = {c.pixel[0], c.pixel[1], c.pixel[2]};
                SetPixelInts(mx, r, col, v);
            }
        EXPECT_EQ(Display(*image, 1, 1, c.nFlags, c.nMethod), c.expected) << c.pszName;
    }
}
