/*
 * Backs the image interface with public members held in memory, so a test can fill samples, run a
 * handler and read the samples back. Make writes the description first, builds the matrix from it
 * through CreateMx, then fills it through Set. Get and Set need a matrix that is already set up.
 * They take the sample width from the matrix but the channel count from the description, so the
 * two must agree.
 */
#pragma once

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "imagefiles/FileImage.h"
#include "platform/AppSeam.h"

#include <cstdint>
#include <functional>

// An image object for handler tests: a description, a matrix made on
// request, and a stars mask given as a function.
class CTestImageStore : public IFileImageStore {
public:
    CImageDesc m_Desc;
    CImageMx m_Mx;
    tCoreSettings m_Settings;
    std::function<bool(int, int)> m_StarsMask;
    // Make goes through CreateMx too, so after one Make the count stands at 1 before a handler has
    // run.
    int m_nCreateCalls = 0;

    CImageDesc& Desc() override { return m_Desc; }
    bool CreateMx() override
    {
        ++m_nCreateCalls;
        m_Mx.SetUp(m_Desc, m_Desc.m_nWidth, true, m_Settings.dGamma);
        return true;
    }
    CImageMx& Mx() override { return m_Mx; }
    // With no function set, every pixel counts as outside the mask.
    bool IsInsideStarsMask(int nRow, int nCol) override { return m_StarsMask && m_StarsMask(nRow, nCol); }

    // Makes an image of the given shape whose sample (row, column, channel)
    // is fn(row, column, channel).
    void Make(int nWidth, int nHeight, int nChannels, int nBits, const std::function<unsigned(int, int, int)>& fn)
    {
        m_Desc = CImageDesc();
        m_Desc.m_nWidth = nWidth;
        m_Desc.m_nHeight = nHeight;
        m_Desc.m_nChannels = nChannels;
        m_Desc.m_nBits = nBits;
        // Any depth other than 8 gets the 16-bit maximum.
        m_Desc.m_nMaxValue = nBits == 8 ? 255 : 65535;
        CreateMx();
        for (int r = 0; r < nHeight; ++r)
            for (int c = 0; c < nWidth; ++c)
                for (int ch = 0; ch < nChannels; ++ch)
                    Set(r, c, ch, fn(r, c, ch));
    }

    unsigned Get(int nRow, int nCol, int nChannel) const
    {
        // Channels lie interleaved in a row: with 3 channels, column 2, channel 1 is element 2 * 3
        // + 1 = 7.
        const size_t n =
            static_cast<size_t>(nCol) * static_cast<size_t>(m_Desc.m_nChannels) + static_cast<size_t>(nChannel);
        return m_Mx.m_b16Bit ? m_Mx.RowWords(nRow)[n] : m_Mx.RowBytes(nRow)[n];
    }

    void Set(int nRow, int nCol, int nChannel, unsigned v)
    {
        const size_t n =
            static_cast<size_t>(nCol) * static_cast<size_t>(m_Desc.m_nChannels) + static_cast<size_t>(nChannel);
        // The casts keep the low bits only: 256 stored in an 8-bit image becomes 0.
        if (m_Mx.m_b16Bit)
            m_Mx.RowWords(nRow)[n] = static_cast<std::uint16_t>(v);
        else
            m_Mx.RowBytes(nRow)[n] = static_cast<std::uint8_t>(v);
    }
};
