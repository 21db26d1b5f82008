/*
 * Builds small images and crop masks in memory, so that image-model tests need no files. A
 * description made from a few numbers sets up a matrix, which a test then fills pixel by pixel or
 * with random samples. The mask builder stands apart and works on a mask the caller owns.
 */
#pragma once

// Small images for the image-model tests.

#include "imagedata/ImageData.h"
#include "imagedata/ImageMx.h"
#include "platform/AppSeam.h"

#include <cstdint>
#include <memory>
#include <random>

namespace testimg {

inline CImageDesc Desc(int nChannels, int nBits, int nHeight, int nWidth, int nBayer = -1)
{
    CImageDesc desc;
    desc.m_nChannels = nChannels;
    desc.m_nBits = nBits;
    // Any depth other than 8 gets the 16-bit maximum.
    desc.m_nMaxValue = nBits == 8 ? 255 : 65535;
    desc.m_nHeight = nHeight;
    desc.m_nWidth = nWidth;
    desc.m_nBayerPattern = nBayer;
    return desc;
}

// A matrix set up from a description, owning that description.
struct tMatrix {
    // Declared before mx, so it is destroyed after the matrix that was set up from it.
    CImageDesc desc;
    CImageMx mx;

    tMatrix(int nChannels, int nBits, int nHeight, int nWidth, int nBayer = -1)
        : desc(Desc(nChannels, nBits, nHeight, nWidth, nBayer))
    {
        mx.SetUp(desc, nWidth, true, tCoreSettings{}.dGamma);
        mx.InitLUTs();
    }
    void Set(int r, int c, unsigned v0, unsigned v1 = 0, unsigned v2 = 0)
    {
        // Samples of a pixel lie side by side: with three channels, column 2 and k = 1 give index
        // 7. With one channel v1 and v2 are ignored.
        const int n = mx.m_nChannels >= 3 ? 3 : 1;
        const unsigned v[3] = {v0, v1, v2};
        for (int k = 0; k < n; ++k) {
            if (mx.m_b16Bit)
                mx.Row(r).SetWord(c * n + k, static_cast<std::uint16_t>(v[k]));
            else
                mx.Row(r).SetByte(c * n + k, static_cast<std::uint8_t>(v[k]));
        }
    }
    void FillRandom(std::mt19937& rng, unsigned nMax)
    {
        // Both ends are included, so nMax itself can occur; above 255 it would wrap in an 8-bit
        // matrix.
        std::uniform_int_distribution<unsigned> dist(0, nMax);
        for (int r = 0; r < mx.m_nRows; ++r)
            for (int i = 0; i < mx.Row(r).GetSize(); ++i) {
                if (mx.m_b16Bit)
                    mx.Row(r).SetWord(i, static_cast<std::uint16_t>(dist(rng)));
                else
                    mx.Row(r).SetByte(i, static_cast<std::uint8_t>(dist(rng)));
            }
    }
};

// A crop mask of spans: a disc plus a notch, so that edges of every kind occur.
inline void MakeRoundMask(CMask& mask, int nRows, int nCols)
{
    mask.InitWhole(nRows, nCols);
    mask.m_bWhole = false;
    const double cy = nRows / 2.0, cx = nCols / 2.0, rad = std::min(nRows, nCols) * 0.45;
    for (int r = 0; r < nRows; ++r) {
        const double dy = r + 0.5 - cy;
        // Rows whose centre lies outside the disc stay as InitWhole left them.
        if (dy * dy >= rad * rad)
            continue;
        const double half = std::sqrt(rad * rad - dy * dy);
        const int s = static_cast<int>(cx - half), e = static_cast<int>(cx + half);
        // Spans are start and end pairs. For 20 by 20, row 3 runs from 3 to 16 and becomes 3-5 and
        // 7-16; the width test keeps the second span from being empty.
        if (r % 7 == 3 && e - s > 6)
            mask[r] = {s, s + 2, s + 4, e};
        else
            mask[r] = {s, e};
    }
}

}  // namespace testimg
