// Runs one pixel function over every pixel of a small frame, for counting
// instructions per pixel on a shared machine, where times are unreliable:
//   valgrind --tool=callgrind --toggle-collect='RunCase*' pixel_loop at 1 rgb
// and divide the collected count by the pixels printed.
//
// Cases: words (GetPixelWords), bayer (GetBayerPixelWords), at
// (GetPixelWordsAt at fractional positions), display (cold GetDisplayPixel
// of a Bayer image). Method 1 bicubic, 2 bilinear. Image rgb or bayer.

#include "imagedata/ImageData.h"
#include "platform/AppSeam.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 400;

std::unique_ptr<CImageData> MakeImage(bool bBayer)
{
    CImageDesc desc;
    desc.m_nChannels = bBayer ? 1 : 3;
    desc.m_nBits = 16;
    desc.m_nMaxValue = 65535;
    desc.m_nWidth = kWidth;
    desc.m_nHeight = kHeight;
    desc.m_nBayerPattern = bBayer ? 0 : -1;
    auto image = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    std::mt19937 rng(17);
    for (int r = 0; r < kHeight; ++r) {
        std::uint16_t* p = image->m_pMx->RowWords(r);
        for (int i = 0; i < kWidth * desc.m_nChannels; ++i)
            p[i] = static_cast<std::uint16_t>(2000 + rng() % 30000);
    }
    if (bBayer) {
        CImageMx& mx = *image->m_pMx;
        mx.m_dMult[0] = 1.8;
        mx.m_dMult[2] = 1.4;
        mx.m_nClipMax = 65535;
        mx.m_bDisplayCache = true;
        mx.m_bGamma = true;
        image->SetDisplayLevels(true);
        image->m_bShowColour = false;  // entries are stored, never read back
    }
    return image;
}

enum tCase { CaseWords, CaseBayer, CaseAt, CaseDisplay };

__attribute__((noinline)) unsigned RunCase(CImageData& image, tCase nCase, int nMethod)
{
    const CImageMx& mx = *image.m_pMx;
    unsigned nSum = 0;
    std::uint16_t t[3];
    std::uint8_t b[3];
    for (int r = 0; r < kHeight; ++r) {
        for (int c = 0; c < kWidth; ++c) {
            switch (nCase) {
            case CaseWords:
                mx.GetPixelWords(r, c, t, MXF_RGB, 0);
                break;
            case CaseBayer:
                mx.GetBayerPixelWords(r, c, t, MXF_RGB, nMethod, 0);
                break;
            case CaseAt:
                mx.GetPixelWordsAt(r + 0.37, c + 0.61, t, nMethod);
                break;
            case CaseDisplay:
                image.GetDisplayPixel(r, c, b, MXF_RGB | MXF_BAYER, nMethod);
                t[0] = b[0];
                break;
            }
            nSum += t[0];
        }
    }
    return nSum;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s words|bayer|at|display 1|2 rgb|bayer\n", argv[0]);
        return 2;
    }
    const tCase nCase = !std::strcmp(argv[1], "words")   ? CaseWords
                        : !std::strcmp(argv[1], "bayer") ? CaseBayer
                        : !std::strcmp(argv[1], "at")    ? CaseAt
                                                         : CaseDisplay;
    const int nMethod = std::atoi(argv[2]) == 2 ? 2 : 1;
    const bool bBayer = !std::strcmp(argv[3], "bayer") || nCase == CaseBayer || nCase == CaseDisplay;
    auto image = MakeImage(bBayer);
    if (nCase == CaseDisplay)  // the gamma table is built once, outside the count
        image->m_pMx->GammaRGB(std::array<std::uint8_t, 3>{1, 1, 1}.data());
    const unsigned nSum = RunCase(*image, nCase, nMethod);
    std::printf("%d pixels, checksum %u\n", kWidth * kHeight, nSum);
    return 0;
}
