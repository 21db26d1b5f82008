/*
 * Builds repeatable test images and paints simple masks into them. MakeImage comes first: it
 * allocates the image, fills it with seeded noise and sizes an empty stars mask. The other
 * functions then change an image or mask in place, and RoundCropMask and SomeStars take their row
 * and column counts from the image's descriptor.
 */
#pragma once

// Small images for the view tests.

#include "imagedata/ImageData.h"
#include "imagedata/ImageMx.h"
#include "platform/AppSeam.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace viewtest {

inline std::unique_ptr<CImageData> MakeImage(int nChannels, int nBits, int nHeight, int nWidth, int nBayer = -1,
                                             unsigned nSeed = 1)
{
    CImageDesc desc;
    desc.m_nChannels = nChannels;
    desc.m_nBits = nBits;
    desc.m_nMaxValue = nBits == 8 ? 255 : 65535;
    desc.m_nHeight = nHeight;
    desc.m_nWidth = nWidth;
    desc.m_nBayerPattern = nBayer;
    auto image = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    image->m_bDataPresent = true;
    CImageMx& mx = *image->m_pMx;
    // A fixed seed gives the same noise on each run, so a failing pixel can be reproduced; a
    // different seed makes a partner image that differs.
    std::mt19937 rng(nSeed);
    std::uniform_int_distribution<unsigned> dist(0, nBits == 8 ? 255u : 65535u);
    for (int r = 0; r < nHeight; ++r)
        for (int i = 0; i < mx.Row(r).GetSize(); ++i) {
            if (mx.m_b16Bit)
                mx.Row(r).SetWord(i, static_cast<std::uint16_t>(dist(rng)));
            else
                mx.Row(r).SetByte(i, static_cast<std::uint8_t>(dist(rng)));
        }
    image->m_StarsMask.InitEmpty(nHeight, nWidth);
    return image;
}

// Sets one sample (channel k of a pixel; k 0 is red).
inline void SetSample(CImageData& image, int r, int c, int k, unsigned v)
{
    CImageMx& mx = *image.m_pMx;
    // Samples are interleaved: at column 20 of a three-channel row, k 2 is index 62. With one
    // channel k must be 0, or the write lands in a later column.
    const int n = mx.m_nChannels >= 3 ? 3 : 1;
    if (mx.m_b16Bit)
        mx.Row(r).SetWord(c * n + k, static_cast<std::uint16_t>(v));
    else
        mx.Row(r).SetByte(c * n + k, static_cast<std::uint8_t>(v));
}

// A disc of spans in a mask, with a notch on some rows.
inline void RoundSpans(CMask& mask, int nRows, int nCols)
{
    const double cy = nRows / 2.0, cx = nCols / 2.0, rad = std::min(nRows, nCols) * 0.4;
    for (int r = 0; r < nRows; ++r) {
        const double dy = r + 0.5 - cy;
        if (dy * dy >= rad * rad)
            continue;
        const double half = std::sqrt(rad * rad - dy * dy);
        const int s = static_cast<int>(cx - half), e = static_cast<int>(cx + half);
        // In a 10 x 10 mask the radius is 4 and row 2 gets s 1 and e 8, so it becomes 1-3 and 5-8.
        // The width test keeps s + 4 below e.
        if (r % 5 == 2 && e - s > 6)
            mask[r] = {s, s + 2, s + 4, e};
        else
            mask[r] = {s, e};
    }
}

inline void RoundCropMask(CImageData& image)
{
    CMask& mask = image.m_pMx->m_CropMask;
    mask.InitWhole(image.m_Desc.m_nHeight, image.m_Desc.m_nWidth);
    mask.m_bWhole = false;
    RoundSpans(mask, image.m_Desc.m_nHeight, image.m_Desc.m_nWidth);
}

inline void SomeStars(CImageData& image)
{
    const int h = image.m_Desc.m_nHeight, w = image.m_Desc.m_nWidth;
    image.m_StarsMask.InitEmpty(h, w);
    // Every third row stays empty. Row 7 of a 60-column image gets 3, 6, 56, 59.
    for (int r = 0; r < h; ++r)
        if (r % 3 != 0)
            image.m_StarsMask[r] = {r % w / 2, r % w / 2 + 3, w - 4, w - 1};
    image.m_bHasStarsMask = true;
}

}  // namespace viewtest
