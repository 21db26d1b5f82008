/*
 * Holds the row-wise display calls to the results of the single-pixel calls, which serve as the
 * reference. The first test builds two equal images, sends one through rows and the other through
 * single pixels, and compares the inside flags and then the bytes. The second does the same on one
 * image whose data has been released. The last goes below CImageData to the matrix itself, where
 * it rebuilds the colour table for each pair of levels before comparing whole rows.
 */
#include "imagedata/ImageData.h"
#include "imagedata/ImageMx.h"
#include "imagedata/PixelFlags.h"
#include "tests/imagedata/TestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace {

// Builds a 23 x 31 image filled with random pixels. The generator is seeded from nSeed alone, so
// two calls with the same arguments give equal images, which the comparison of two separate
// objects depends on.
std::unique_ptr<CImageData> Image(int nChannels, int nBits, int nBayer, unsigned nSeed)
{
    CImageDesc desc = testimg::Desc(nChannels, nBits, 23, 31, nBayer);
    auto image = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    image->m_bDataPresent = true;
    std::mt19937 rng(nSeed);
    std::uniform_int_distribution<unsigned> dist(0, nBits == 8 ? 255u : 65535u);
    CImageMx& mx = *image->m_pMx;
    for (int r = 0; r < mx.m_nRows; ++r)
        for (int i = 0; i < mx.Row(r).GetSize(); ++i) {
            // In 16-bit images rows 1, 5, 9 and so on are divided by 64, so their words stay at or
            // below 1023 and dark values get tested as well. Row 1 is among the rows compared
            // below.
            if (mx.m_b16Bit)
                mx.Row(r).SetWord(i, static_cast<std::uint16_t>(dist(rng) / (r % 4 == 1 ? 64 : 1)));
            else
                mx.Row(r).SetByte(i, static_cast<std::uint8_t>(dist(rng)));
        }
    return image;
}

}  // namespace

// The row entry against one call per pixel, over depths, channel layouts,
// Bayer images, gamma, reverse video, crop masks, cache states, methods,
// flags and column runs (contiguous and every z-th, partly outside).
TEST(DisplayRow, SameBytesAndResultsAsThePixelCall)
{
    struct tKind {
        int nChannels, nBits, nBayer;
    };
    const tKind kinds[] = {{1, 16, -1}, {3, 16, -1}, {1, 8, -1}, {3, 8, -1}, {1, 16, 2}, {1, 8, 0}};
    const unsigned flagSets[] = {MXF_RGB,
                                 MXF_RED,
                                 MXF_RED | MXF_BLUE,
                                 MXF_GREEN | MXF_SINGLE,
                                 MXF_RGB | MXF_GREY,
                                 MXF_RGB | MXF_BAYER,
                                 MXF_BLUE | MXF_SINGLE | MXF_BAYER,
                                 MXF_RGB | MXF_GREY | MXF_BAYER};
    struct tRun {
        // Entry k of a run stands for column nFirst + k * nStep, which may lie left or right of
        // the image.
        int nFirst, nStep, nCount;
    };
    // With 31 columns, the second run covers -3 to 36 and so leaves the image on both sides. The
    // third goes 5, 8, ... 29 and then 32 to 38 outside, and the last ends on 35, also outside.
    const tRun runs[] = {{0, 1, 31}, {-3, 1, 40}, {5, 3, 12}, {29, 1, 1}, {0, 7, 6}};
    int nCase = 0;
    for (const tKind& kind : kinds)
        for (int nVariant = 0; nVariant < 6; ++nVariant) {
            // Two images are used so that cache entries stored by the row calls on a cannot answer
            // the pixel calls on b. The seed moves on only after both are built.
            auto a = Image(kind.nChannels, kind.nBits, kind.nBayer, 7 + nCase);
            auto b = Image(kind.nChannels, kind.nBits, kind.nBayer, 7 + nCase);
            ++nCase;
            for (CImageData* p : {a.get(), b.get()}) {
                // The variants mix the settings: odd ones scale automatically, gamma starts at 2,
                // reverse video is 3, the other interpolation setting is 4, and 5 has a different
                // exponent. Variant 2 narrows just the bounds of the crop mask, while 4 and 5 use
                // a round mask. SetDisplayLevels comes last, once these are in place.
                p->m_bAutoScale = nVariant % 2;
                p->m_dSatPercent = 95;
                p->m_dBgPercent = 3;
                p->m_pMx->m_bGamma = nVariant >= 2;
                p->m_pMx->m_dGamma = nVariant == 5 ? 0.3 : 0.65;
                p->m_bReverse = nVariant == 3;
                p->m_nInterpolation = nVariant == 4 ? 2 : 1;
                if (nVariant >= 4)
                    testimg::MakeRoundMask(p->m_pMx->m_CropMask, 23, 31);
                if (nVariant == 2)
                    p->m_pMx->m_CropMask.m_rcBounds = {2, 3, 20, 25};
                p->m_pMx->m_bDisplayCache = kind.nBayer >= 0;
                p->SetDisplayLevels(nVariant != 1);
            }
            // A memo kept over rows, flags and methods (it resets itself when the flags change).
            CImageData::tDisplayMemo memo;
            for (int nPass = 0; nPass < 2; ++nPass)  // cold, then with the cache warm
                for (unsigned nFlags : flagSets)
                    for (int nMethod : {-1, 1, 2})
                        for (const tRun& run : runs)
                            for (int r : {0, 1, 11, 22}) {
                                std::vector<std::uint8_t> rowBytes(3 * static_cast<std::size_t>(run.nCount), 9);
                                // The 9 is neither of the two answers, 0 and 1, so an entry the
                                // row call failed to write shows up as a mismatch.
                                std::vector<std::uint8_t> rowIn(static_cast<std::size_t>(run.nCount), 9);
                                // Rows 1 and 11 use the shared memo and rows 0 and 22 pass none,
                                // so both ways are compared with the pixel call.
                                a->GetDisplayRow(r, run.nFirst, run.nStep, run.nCount, rowBytes.data(), rowIn.data(),
                                                 nFlags, nMethod, r % 2 ? &memo : nullptr);
                                for (int k = 0; k < run.nCount; ++k) {
                                    std::uint8_t px[3] = {9, 9, 9};
                                    const int nIn =
                                        b->GetDisplayPixel(r, run.nFirst + k * run.nStep, px, nFlags, nMethod);
                                    const auto u = static_cast<std::size_t>(k);
                                    ASSERT_EQ(rowIn[u], nIn) << nCase << " " << nFlags << " r" << r << " k" << k;
                                    // For a pixel outside the image or mask only the flag has to
                                    // agree; its bytes are not compared.
                                    if (!nIn)
                                        continue;
                                    for (std::size_t c = 0; c < 3; ++c)
                                        ASSERT_EQ(rowBytes[3 * u + c], px[c])
                                            << "kind " << kind.nChannels << "/" << kind.nBits << "/" << kind.nBayer
                                            << " variant " << nVariant << " flags " << nFlags << " method " << nMethod
                                            << " row " << r << " col " << run.nFirst + k * run.nStep;
                                }
                            }
        }
}

TEST(DisplayRow, ReleasedImageAnswersLikeThePixelCall)
{
    auto image = Image(1, 16, -1, 3);
    image->m_StarsMask.InitEmpty(23, 31);
    // Row 4 has both star columns, which keep their data after the release, and columns outside
    // the star, so one row covers both answers.
    image->m_StarsMask[4] = {2, 9};
    image->m_bHasStarsMask = true;
    ASSERT_TRUE(image->ReleaseImageData());
    std::vector<std::uint8_t> row(3 * 31), in(31);
    image->GetDisplayRow(4, 0, 1, 31, row.data(), in.data(), MXF_RGB, 2);
    for (int k = 0; k < 31; ++k) {
        std::uint8_t px[3];
        ASSERT_EQ(in[static_cast<std::size_t>(k)], image->GetDisplayPixel(4, k, px, MXF_RGB, 2));
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(row[3 * static_cast<std::size_t>(k) + c], px[c]);
    }
}

// Colour words: every sum of a pixel's three words (the scale factor is
// worked out per sum, and the rounding and limiting per channel are done
// without branches), each in a varied split, through display tables that
// stretch, clamp at both ends and run backwards, with and without gamma,
// reverse video, channel subsets, and a factor memo kept over all rows.
TEST(DisplayRow, ColourWordsOverEverySumMatchThePixelCall)
{
    constexpr int kCols = 1024;
    // Rounded up so that the last sums get a row too. Positions left over at its end start again
    // from sum 0 through the remainder taken below.
    constexpr int kRows = static_cast<int>((CImageMx::kColourSums + kCols - 1) / kCols);
    testimg::tMatrix m(3, 16, kRows, kCols);
    std::mt19937 rng(11);
    for (int p = 0; p < kRows * kCols; ++p) {
        const unsigned s = static_cast<unsigned>(p) % static_cast<unsigned>(CImageMx::kColourSums);
        // The lower bound leaves no more than the other two words can hold, and the test before
        // the subtraction keeps the unsigned value from wrapping. For s = 150000, a is at least
        // 18930; with a = 20000, b must lie in 64465 to 65535, so the third word also fits 16
        // bits.
        std::uniform_int_distribution<unsigned> first(s > 131070 ? s - 131070 : 0, std::min(s, 65535u));
        const unsigned a = first(rng);
        std::uniform_int_distribution<unsigned> second(s - a > 65535 ? s - a - 65535 : 0, std::min(s - a, 65535u));
        const unsigned b = second(rng);
        m.Set(p / kCols, p % kCols, a, b, s - a - b);
    }
    struct tLevels {
        int nBlack, nWhite;
    };
    const tLevels levels[] = {{0, 65535}, {3000, 9000}, {20000, 20300}, {60000, 500}, {-5000, 200000}};
    const unsigned flagSets[] = {MXF_RGB, MXF_RGB | MXF_STRETCH, MXF_RED | MXF_BLUE | MXF_STRETCH, MXF_GREEN};
    std::vector<std::uint8_t> row(3 * kCols), px(3 * kCols);
    // Here the flags are input: the matrix call reads which pixels are wanted, whereas the
    // CImageData call fills them in.
    const std::vector<std::uint8_t> need(kCols, 1);
    for (const tLevels& lv : levels)
        for (unsigned nFlags : flagSets)
            for (double dGamma : {0.65, 2.5})
                for (bool bInvert : {false, true}) {
                    // Flag sets without MXF_STRETCH run with the first exponent only. That leaves
                    // 12 runs per pair of levels: 2 x 2 x 2 with stretching and 2 x 1 x 2 without.
                    if (dGamma != 0.65 && !(nFlags & MXF_STRETCH))
                        continue;
                    m.mx.m_dGamma = dGamma;
                    m.mx.BuildLUT(m.mx.m_ColourLUT, 65535, lv.nBlack, lv.nWhite);
                    // Made anew for each combination, because a factor kept from another exponent
                    // would be wrong.
                    std::vector<double> memo(CImageMx::kColourSums, std::numeric_limits<double>::quiet_NaN());
                    for (int r = 0; r < kRows; ++r) {
                        // Odd rows without the memo, so both ways are checked.
                        m.mx.GetDisplayRow(r, 0, 1, kCols, row.data(), need.data(), nFlags, 1, bInvert, nullptr,
                                           r % 2 ? nullptr : &memo);
                        for (int k = 0; k < kCols; ++k)
                            m.mx.GetDisplayPixel(r, k, px.data() + 3 * k, nFlags, 1, bInvert);
                        ASSERT_EQ(row, px) << "black " << lv.nBlack << " white " << lv.nWhite << " flags " << nFlags
                                           << " gamma " << dGamma << " invert " << bInvert << " row " << r;
                    }
                }
}
