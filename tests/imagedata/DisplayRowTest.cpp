#include "imagedata/ImageData.h"
#include "imagedata/ImageMx.h"
#include "imagedata/PixelFlags.h"
#include "tests/imagedata/TestImages.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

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
    const unsigned flagSets[] = {MXF_RGB, MXF_RED, MXF_RED | MXF_BLUE, MXF_GREEN | MXF_SINGLE, MXF_RGB | MXF_GREY,
                                 MXF_RGB | MXF_BAYER, MXF_BLUE | MXF_SINGLE | MXF_BAYER, MXF_RGB | MXF_GREY | MXF_BAYER};
    struct tRun {
        int nFirst, nStep, nCount;
    };
    const tRun runs[] = {{0, 1, 31}, {-3, 1, 40}, {5, 3, 12}, {29, 1, 1}, {0, 7, 6}};
    int nCase = 0;
    for (const tKind& kind : kinds)
        for (int nVariant = 0; nVariant < 6; ++nVariant) {
            auto a = Image(kind.nChannels, kind.nBits, kind.nBayer, 7 + nCase);
            auto b = Image(kind.nChannels, kind.nBits, kind.nBayer, 7 + nCase);
            ++nCase;
            for (CImageData* p : {a.get(), b.get()}) {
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
            for (int nPass = 0; nPass < 2; ++nPass)   // cold, then with the cache warm
                for (unsigned nFlags : flagSets)
                    for (int nMethod : {-1, 1, 2})
                        for (const tRun& run : runs)
                            for (int r : {0, 1, 11, 22}) {
                                std::vector<std::uint8_t> rowBytes(3 * static_cast<std::size_t>(run.nCount), 9);
                                std::vector<std::uint8_t> rowIn(static_cast<std::size_t>(run.nCount), 9);
                                a->GetDisplayRow(r, run.nFirst, run.nStep, run.nCount, rowBytes.data(),
                                                 rowIn.data(), nFlags, nMethod, r % 2 ? &memo : nullptr);
                                for (int k = 0; k < run.nCount; ++k) {
                                    std::uint8_t px[3] = {9, 9, 9};
                                    const int nIn = b->GetDisplayPixel(r, run.nFirst + k * run.nStep, px, nFlags,
                                                                       nMethod);
                                    const auto u = static_cast<std::size_t>(k);
                                    ASSERT_EQ(rowIn[u], nIn) << nCase << " " << nFlags << " r" << r << " k" << k;
                                    if (!nIn)
                                        continue;
                                    for (std::size_t c = 0; c < 3; ++c)
                                        ASSERT_EQ(rowBytes[3 * u + c], px[c])
                                            << "kind " << kind.nChannels << "/" << kind.nBits << "/" << kind.nBayer
                                            << " variant " << nVariant << " flags " << nFlags << " method "
                                            << nMethod << " row " << r << " col " << run.nFirst + k * run.nStep;
                                }
                            }
        }
}

TEST(DisplayRow, ReleasedImageAnswersLikeThePixelCall)
{
    auto image = Image(1, 16, -1, 3);
    image->m_StarsMask.InitEmpty(23, 31);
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
