// Reading and writing single pixels of a matrix, and the star-detection
// level with its memo table.

#include "imagedata/ImageMx.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/PixelMath.h"

#include <algorithm>
#include <limits>
#include <type_traits>

// T is the stored sample type and TOut the caller's; bHighByte reduces 16-bit samples to their
// upper byte. Samples lie red, green, blue in the row, but out is filled blue, green, red. Returns
// 1 for a pixel that was read, and 0 with a zeroed triple for one outside the crop mask or the
// held samples.
template <class T, class TOut, bool bHighByte>
int CImageMx::GetPixelT(int nRow, int nCol, TOut out[3], unsigned nFlags, int nShift, std::int64_t nBlack,
                        std::int64_t nWhite) const
{
    // A negative column must be refused before it is cast to an unsigned index below.
    if (!m_CropMask.IsInside(nRow, nCol) || nCol < 0) {
        out[0] = out[1] = out[2] = 0;
        return 0;
    }
    std::size_t nSamples;
    const T* p = RowSamples<T>(nRow, nSamples);
    const std::size_t nChannels = m_nChannels >= 3 ? 3 : 1;
    const std::size_t i = static_cast<std::size_t>(nCol) * nChannels;
    // Tests the pixel's last sample too, so a row shorter than the image width is not read past
    // its end.
    if (!p || i + nChannels > nSamples) {
        out[0] = out[1] = out[2] = 0;
        return 0;
    }
    if (nShift == 0 && !(nFlags & (MXF_GREY | MXF_STRETCH))) {
        // The common read: samples as they are, no shift, grey or stretch.
        auto plain = [&](std::size_t k) -> TOut {
            if constexpr (bHighByte && sizeof(T) == 2)
                return static_cast<TOut>(p[k] >> 8);
            else
                return static_cast<TOut>(p[k]);
        };
        if (nChannels == 1) {
            out[0] = out[1] = out[2] = plain(i);
        } else {
            out[2] = (nFlags & MXF_RED) ? plain(i) : TOut(0);
            out[1] = (nFlags & MXF_GREEN) ? plain(i + 1) : TOut(0);
            out[0] = (nFlags & MXF_BLUE) ? plain(i + 2) : TOut(0);
        }
        return 1;
    }
    auto read = [&](std::size_t k) -> TOut {
        std::uint64_t v = p[k];
        // The upper byte is taken before the shift, so the lower byte never moves up into the
        // result: 0x12F0 shifted left by 1 gives 0x24, not 0x25.
        if constexpr (bHighByte && sizeof(T) == 2)
            v >>= 8;
        return static_cast<TOut>(pixmath::ShiftValue(v, nShift));
    };
    if (nChannels == 1) {
        out[0] = out[1] = out[2] = read(i);
    } else {
        // Grey reads all three channels whatever colour flags are set, since the mean needs them.
        out[2] = (nFlags & (MXF_RED | MXF_GREY)) ? read(i) : TOut(0);
        out[1] = (nFlags & (MXF_GREEN | MXF_GREY)) ? read(i + 1) : TOut(0);
        out[0] = (nFlags & (MXF_BLUE | MXF_GREY)) ? read(i + 2) : TOut(0);
        if (nFlags & MXF_GREY) {
            // The sum is formed in 64 bits so that three large unsigned values cannot overflow it.
            // The division rounds down: 10, 20 and 31 give 20.
            const TOut m = static_cast<TOut>((std::uint64_t{out[0]} + out[1] + out[2]) / 3);
            out[0] = out[1] = out[2] = m;
        }
    }
    // Runs last, on the shifted and possibly grey triple, so channels left at 0 by the flags also
    // enter the mean that sets the stretch.
    if (nFlags & MXF_STRETCH) {
        // The scale follows the matrix depth except for byte output: an 8-bit matrix read as words
        // still stretches to 255.
        const double dScale = std::is_same_v<TOut, std::uint8_t> ? 255.0 : (m_b16Bit ? 65535.0 : 255.0);
        pixmath::StretchTriple(out, nBlack, nWhite, dScale);
    }
    return 1;
}

int CImageMx::GetPixelBytes(int nRow, int nCol, std::uint8_t out[3], unsigned nFlags, int nShift) const
{
    if (m_b16Bit)
        return GetPixelT<std::uint16_t, std::uint8_t, true>(nRow, nCol, out, nFlags, nShift, m_nBlackByte,
                                                            m_nWhiteByte);
    return GetPixelT<std::uint8_t, std::uint8_t, false>(nRow, nCol, out, nFlags, nShift, m_nBlackByte, m_nWhiteByte);
}

// Samples of an 8-bit matrix are not scaled up: without shift or stretch, 200 is returned as 200.
int CImageMx::GetPixelWords(int nRow, int nCol, std::uint16_t out[3], unsigned nFlags, int nShift) const
{
    if (m_b16Bit)
        return GetPixelT<std::uint16_t, std::uint16_t, false>(nRow, nCol, out, nFlags, nShift, m_nBlackWord,
                                                              m_nWhiteWord);
    return GetPixelT<std::uint8_t, std::uint16_t, false>(nRow, nCol, out, nFlags, nShift, m_nBlackWord, m_nWhiteWord);
}

int CImageMx::GetPixelInts(int nRow, int nCol, unsigned out[3], unsigned nFlags, int nShift) const
{
    if (m_b16Bit)
        return GetPixelT<std::uint16_t, unsigned, false>(nRow, nCol, out, nFlags, nShift, m_nBlackUInt, m_nWhiteUInt);
    return GetPixelT<std::uint8_t, unsigned, false>(nRow, nCol, out, nFlags, nShift, m_nBlackUInt, m_nWhiteUInt);
}

// Writes nothing when the pixel is outside the matrix, its row is not held, or T differs from the
// width of the stored rows, which RowsOf must match. The crop mask is not consulted.
template <class T>
void CImageMx::SetPixelT(int nRow, int nCol, const unsigned in[3], unsigned nMax, bool bLowByte)
{
    if (nRow < 0 || nRow >= m_nRows || nCol < 0 || nCol >= m_nCols || m_bWordRows != (sizeof(T) == 2) ||
        static_cast<std::size_t>(nRow) >= m_nRowsHeld)
        return;
    const std::size_t nChannels = m_nChannels >= 3 ? 3 : 1;
    const std::size_t i = static_cast<std::size_t>(nCol) * nChannels;
    auto& samples = RowsOf<T>()[static_cast<std::size_t>(nRow)].Samples();
    T* p = samples.data();
    if (i + nChannels > samples.size())
        return;
    for (std::size_t k = 0; k < nChannels; ++k) {
        // Reverses the order to match the getters: in[2] goes to the first sample of a colour
        // pixel, while a single-channel pixel takes in[0].
        const unsigned v = in[nChannels - 1 - k];
        // With bLowByte the value wraps, so 300 is stored as 44; otherwise it is held at nMax.
        p[i + k] = static_cast<T>(bLowByte ? (v & 0xFFu) : std::min(v, nMax));
    }
}

void CImageMx::SetPixelBytes(int nRow, int nCol, const std::uint8_t in[3])
{
    const unsigned v[3] = {in[0], in[1], in[2]};
    if (m_b16Bit)
        SetPixelT<std::uint16_t>(nRow, nCol, v, 65535u, false);
    else
        SetPixelT<std::uint8_t>(nRow, nCol, v, 255u, false);
}

// A 16-bit matrix stores the words unchanged, while an 8-bit one keeps only the low byte of each.
void CImageMx::SetPixelWords(int nRow, int nCol, const std::uint16_t in[3])
{
    const unsigned v[3] = {in[0], in[1], in[2]};
    if (m_b16Bit)
        SetPixelT<std::uint16_t>(nRow, nCol, v, 65535u, false);
    else
        SetPixelT<std::uint8_t>(nRow, nCol, v, 255u, true);
}
