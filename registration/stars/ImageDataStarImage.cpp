#include "registration/stars/ImageDataStarImage.h"

#include "imagedata/ImageData.h"
#include "imagedata/InterpSimd.h"
#include "imagedata/PixelFlags.h"
#include "imagedata/PixelMath.h"
#include "platform/ParallelBands.h"
#include "registration/stars/BayerHotPixels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <utility>

#ifdef QM_INTERP_SIMD
#include <immintrin.h>
#endif

namespace {

// The mosaic rows that one thread has cleaned last, by view and row. A
// thread reads consecutive rows, and each row's levels need the cleaned rows
// above and below it too: kept here, every mosaic row is cleaned about once
// per thread and view instead of three times.
struct tCleanedRows {
    static constexpr int kSlots = 8;
    struct tSlot {
        std::uint64_t nView = 0;  // 0: empty
        int nRow = -1;
        std::uint64_t nLastUse = 0;
        std::vector<std::uint16_t> words;
    };
    tSlot slots[kSlots];
    std::uint64_t nClock = 0;
    // 8-bit samples of the five rows that judge a row, widened to words.
    std::vector<std::uint16_t> wide;
};

thread_local tCleanedRows t_Cleaned;

std::atomic<std::uint64_t> g_nNextViewId{1};

#ifdef QM_INTERP_SIMD

// A Bayer image's colour adjustment as the vector demosaicing applies it:
// through the tables, or as an offset and a clip where the tables hold
// nothing else.
struct tLaneAdjust {
    const std::uint32_t* luts[3];
    int nOffsets[3];
    int nClip;
};

// Eight samples from p, one per 32-bit lane.
QM_TARGET_AVX2 inline __m256i LoadWords(const std::uint16_t* p)
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// x less offset, at least 0 and at most clip, in each lane.
QM_TARGET_AVX2 inline __m256i OffsetAndClip(__m256i x, __m256i offset, __m256i clip)
{
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(x, offset), _mm256_setzero_si256()), clip);
}

// The levels of the pixels of a Bayer row from column c on, eight at a time
// while a whole block lies before cEnd (c >= 1, cEnd at most the last
// column), with the scalar demosaicing's operations: each colour the mean,
// rounded down, of its nearest sites, adjusted through its table, the
// level their mean rounded down (stretched through pStretch, capped at
// index nStretchLast, unless it is null). The adjusted colours must sum to
// less than 2^32. Returns the first column not done.
template <bool bOffsetClip>
QM_TARGET_AVX2 int BayerLevelsAvx2(const std::uint16_t* up, const std::uint16_t* mid, const std::uint16_t* down, int c,
                                   int cEnd, bool bRedRow, int nRedColParity, const tLaneAdjust& adjust,
                                   const std::int32_t* pStretch, unsigned nStretchLast, std::int32_t* pLevels)
{
    const std::uint32_t* const* luts = adjust.luts;
    const __m256i offset0 = _mm256_set1_epi32(adjust.nOffsets[0]), offset1 = _mm256_set1_epi32(adjust.nOffsets[1]);
    const __m256i offset2 = _mm256_set1_epi32(adjust.nOffsets[2]), clip = _mm256_set1_epi32(adjust.nClip);
    // The lanes of red and blue sites: columns of the row's own colour
    // (red in a red row, blue in a blue one).
    const int nSiteParity = bRedRow ? nRedColParity : 1 - nRedColParity;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i magic = _mm256_set1_epi32(static_cast<int>(0xaaaaaaabu));  // 2^33 / 3, rounded up
    const __m256i last = _mm256_set1_epi32(static_cast<int>(nStretchLast));
    // The blocks start at columns of one parity: one mask serves them all.
    const __m256i site = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_add_epi32(lane, _mm256_set1_epi32(c)), one),
                                            _mm256_set1_epi32(nSiteParity));
    for (; c + 8 <= cEnd; c += 8) {
        const __m256i s = LoadWords(mid + c);
        const __m256i l = LoadWords(mid + c - 1), r = LoadWords(mid + c + 1);
        const __m256i u = LoadWords(up + c), d = LoadWords(down + c);
        const __m256i ul = LoadWords(up + c - 1), ur = LoadWords(up + c + 1);
        const __m256i dl = LoadWords(down + c - 1), dr = LoadWords(down + c + 1);
        const __m256i lr = _mm256_add_epi32(l, r), ud = _mm256_add_epi32(u, d);
        const __m256i g = _mm256_srli_epi32(_mm256_add_epi32(ud, lr), 2);
        const __m256i o = _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(ul, ur), _mm256_add_epi32(dl, dr)), 2);
        const __m256i h = _mm256_srli_epi32(lr, 1), w = _mm256_srli_epi32(ud, 1);
        // A red or blue site: its own colour, green beside it and the other
        // colour on the diagonals. A green site: the row's colour beside it,
        // the other one above and below.
        const __m256i own = _mm256_blendv_epi8(h, s, site);
        const __m256i other = _mm256_blendv_epi8(w, o, site);
        const __m256i green = _mm256_blendv_epi8(s, g, site);
        const __m256i red = bRedRow ? own : other, blue = bRedRow ? other : own;
        __m256i sum;
        if constexpr (bOffsetClip) {
            const __m256i a0 = OffsetAndClip(red, offset0, clip), a1 = OffsetAndClip(green, offset1, clip);
            sum = _mm256_add_epi32(_mm256_add_epi32(a0, a1), OffsetAndClip(blue, offset2, clip));
        } else {
            const __m256i a0 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(luts[0]), red, 4);
            const __m256i a1 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(luts[1]), green, 4);
            const __m256i a2 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(luts[2]), blue, 4);
            sum = _mm256_add_epi32(_mm256_add_epi32(a0, a1), a2);
        }
        // sum / 3 for every 32-bit sum: the high part of sum * (2^33 / 3).
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(sum, magic), 33);
        const __m256i oddQuotient = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(sum, 32), magic), 33);
        const __m256i odd = _mm256_slli_epi64(oddQuotient, 32);
        __m256i level = _mm256_blend_epi32(even, odd, 0xaa);
        if (pStretch != nullptr)
            level = _mm256_i32gather_epi32(pStretch, _mm256_min_epu32(level, last), 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pLevels + c), level);
    }
    return c;
}

#endif

}  // namespace

CImageDataStarImage::CImageDataStarImage(CImageData& image, int nThreads)
    : m_Image(image),
      m_Mx(*image.m_pMx),
      m_nRows(image.m_pMx->m_nRows),
      m_nCols(image.m_pMx->m_nCols),
      m_nMaxValue(image.m_Desc.m_nMaxValue),
      m_bBayer(IsBayerImage(image)),
      m_nViewId(g_nNextViewId.fetch_add(1))
{
    m_Image.UpdateStatistics(false, false, false);
    m_StretchLut.resize(static_cast<std::size_t>(m_Mx.SampleMax()) + 1);
    const bool bAdjust = m_bBayer;
    if (bAdjust)
        for (std::vector<std::uint32_t>& lut : m_AdjustLut)
            lut.resize(static_cast<std::size_t>(m_Mx.SampleMax()) + 1);
    // The tables take a few milliseconds for 16-bit samples: each thread
    // fills one part of them.
    const int nParts = std::max(1, nThreads);
    auto fill = [&](int nPart) {
        auto range = [&](std::size_t n) {
            return std::pair{n * static_cast<std::size_t>(nPart) / static_cast<std::size_t>(nParts),
                             n * static_cast<std::size_t>(nPart + 1) / static_cast<std::size_t>(nParts)};
        };
        const auto [v0, v1] = range(m_StretchLut.size());
        for (std::size_t v = v0; v < v1; ++v) {
            unsigned t[3] = {static_cast<unsigned>(v), static_cast<unsigned>(v), static_cast<unsigned>(v)};
            pixmath::StretchTriple(t, m_Mx.m_nBlackUInt, m_Mx.m_nWhiteUInt, m_Mx.m_b16Bit ? 65535.0 : 255.0);
            m_StretchLut[v] = static_cast<std::int32_t>(t[0]);
        }
        if (bAdjust) {
            const auto [a0, a1] = range(m_AdjustLut[0].size());
            for (int k = 0; k < 3; ++k)
                for (std::size_t v = a0; v < a1; ++v)
                    m_AdjustLut[k][v] = Adjust(static_cast<unsigned>(v), k);
        }
    };
    RunParallelBands(nParts, nParts, [&](int nPart, int) { fill(nPart); });
    std::uint64_t nAdjustedMax = 0;
    for (const std::vector<std::uint32_t>& lut : m_AdjustLut)
        if (!lut.empty())
            nAdjustedMax = std::max<std::uint64_t>(nAdjustedMax, *std::max_element(lut.begin(), lut.end()));
    m_bAdjustInLanes = bAdjust && 3 * nAdjustedMax <= 0xffffffffu;
    // Without a multiplier, most images' adjustment is an offset and a clip
    // in whole numbers, which the lanes compute faster than they look it
    // up. Used only where it gives every table entry.
    constexpr unsigned kLaneLimit = 1u << 24;
    m_nAdjustClip = static_cast<int>(std::min(m_Mx.m_nClipMax, kLaneLimit));
    m_bAdjustOffsetClip = m_bAdjustInLanes && m_Mx.m_nClipMax < kLaneLimit;
    for (int k = 0; k < 3; ++k) {
        m_nAdjustOffset[k] = static_cast<int>(std::min(m_Mx.m_nChanOffset[k], kLaneLimit));
        m_bAdjustOffsetClip = m_bAdjustOffsetClip && m_Mx.m_nChanOffset[k] < kLaneLimit;
        const std::vector<std::uint32_t>& lut = m_AdjustLut[k];
        for (std::size_t v = 0; m_bAdjustOffsetClip && v < lut.size(); ++v)
            m_bAdjustOffsetClip = lut[v] == static_cast<std::uint32_t>(
                                                std::clamp(static_cast<int>(v) - m_nAdjustOffset[k], 0, m_nAdjustClip));
    }
}

bool CImageDataStarImage::IsStretched() const
{
    return m_Image.m_bStretched;
}

std::uint64_t CImageDataStarImage::SampleCount() const
{
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, m_Image.GetSampleCount()));
}

int CImageDataStarImage::PercentileLevel(double dPercent) const
{
    return m_Image.GetPercentileLevel(dPercent, false);
}

double CImageDataStarImage::PercentBelow(int nLevel, bool bStretched) const
{
    return m_Image.m_FullHist.GetTableValue(nLevel, bStretched ? MXF_STRETCH : 0u, 0);
}

int CImageDataStarImage::StretchLevel(int nLevel) const
{
    return m_Mx.StretchLevel(nLevel);
}

double CImageDataStarImage::UnstretchLevel(int nStretched) const
{
    const double dScale = m_Mx.m_b16Bit ? 65535.0 : 255.0;
    const double dBlack = m_Mx.m_nBlackUInt;
    const double dRange = std::max(1.0, static_cast<double>(m_Mx.m_nWhiteUInt) - dBlack);
    const double f = std::clamp(nStretched / dScale, 0.0, 1.0);
    return dBlack + f * f * dRange;
}

void CImageDataStarImage::ReadLevels(int nRow, bool bStretch, std::int32_t* pLevels) const
{
    if (m_bBayer) {
        ReadBayerLevels(nRow, bStretch, pLevels);
        return;
    }
    const int nChannels = m_Mx.m_nChannels >= 3 ? 3 : 1;
    if (nRow < 0 || nRow >= m_Mx.RowCount() || m_Mx.Row(nRow).GetSize() < m_nCols * nChannels) {
        ReadByGetter(nRow, 0, m_nCols, MXF_GREY | (bStretch ? MXF_STRETCH : 0u), pLevels);
        return;
    }
    // Plain images: the row's samples directly, grey as the mean rounded
    // down, stretched through a table; the crop mask decides what is read.
    const std::uint16_t* pWords = m_Mx.RowWords(nRow);
    const std::uint8_t* pBytes = m_Mx.RowBytes(nRow);
    auto sample = [&](int i) -> int { return pWords ? pWords[i] : pBytes[i]; };
    const CMask& crop = m_Mx.m_CropMask;
    if (crop.m_bWhole) {
        // Inside the bounds every pixel reads; a tight loop per row kind.
        const tImageRect& rc = crop.m_rcBounds;
        const bool bRowIn = nRow >= rc.nFirstRow && nRow < rc.nEndRow;
        const int c0 = bRowIn ? std::clamp(rc.nFirstCol, 0, m_nCols) : m_nCols;
        const int c1 = bRowIn ? std::clamp(rc.nEndCol, c0, m_nCols) : m_nCols;
        std::fill(pLevels, pLevels + c0, kNoLevel);
        std::fill(pLevels + c1, pLevels + m_nCols, kNoLevel);
        const std::int32_t* pLut = m_StretchLut.data();
        if (nChannels == 1 && pWords != nullptr) {
            if (bStretch)
                for (int c = c0; c < c1; ++c)
                    pLevels[c] = pLut[pWords[c]];
            else
                for (int c = c0; c < c1; ++c)
                    pLevels[c] = pWords[c];
            return;
        }
        for (int c = c0; c < c1; ++c) {
            const int v = nChannels == 1 ? sample(c) : (sample(3 * c) + sample(3 * c + 1) + sample(3 * c + 2)) / 3;
            pLevels[c] = bStretch ? pLut[v] : v;
        }
        return;
    }
    for (int c = 0; c < m_nCols; ++c) {
        if (!crop.IsInside(nRow, c)) {
            pLevels[c] = kNoLevel;
            continue;
        }
        const int v = nChannels == 1 ? sample(c) : (sample(3 * c) + sample(3 * c + 1) + sample(3 * c + 2)) / 3;
        pLevels[c] = bStretch ? m_StretchLut[static_cast<std::size_t>(v)] : v;
    }
}

void CImageDataStarImage::ReadByGetter(int nRow, int c0, int c1, unsigned nFlags, std::int32_t* pLevels) const
{
    unsigned t[3];
    for (int c = c0; c < c1; ++c) {
        const int n = m_bBayer ? m_Mx.GetBayerPixelInts(nRow, c, t, nFlags, INTERP_BILINEAR, 0)
                               : m_Mx.GetPixelInts(nRow, c, t, nFlags, 0);
        pLevels[c] = n ? static_cast<std::int32_t>(t[0]) : kNoLevel;
    }
}

unsigned CImageDataStarImage::Adjust(unsigned nValue, int nChannel) const
{
    // The colour adjustment of the demosaicing getter, step for step.
    const double d = std::max(static_cast<double>(nValue) - static_cast<double>(m_Mx.m_nChanOffset[nChannel]), 0.0) *
                     m_Mx.m_dMult[nChannel];
    const double dAdjusted = std::floor(d + 0.5);
    if (!(dAdjusted > 0))
        return 0;
    return dAdjusted >= static_cast<double>(m_Mx.m_nClipMax) ? m_Mx.m_nClipMax : static_cast<unsigned>(dAdjusted);
}

const std::uint16_t* CImageDataStarImage::CleanedRow(int r) const
{
    tCleanedRows& cache = t_Cleaned;
    ++cache.nClock;
    tCleanedRows::tSlot* pOldest = &cache.slots[0];
    for (tCleanedRows::tSlot& slot : cache.slots) {
        if (slot.nView == m_nViewId && slot.nRow == r) {
            slot.nLastUse = cache.nClock;
            return slot.words.data();
        }
        if (slot.nLastUse < pOldest->nLastUse)
            pOldest = &slot;
    }
    // The least recently used slot is none of the rows handed out for the
    // row being read, as there are more slots than those.
    tCleanedRows::tSlot& slot = *pOldest;
    slot.nView = m_nViewId;
    slot.nRow = r;
    slot.nLastUse = cache.nClock;
    const std::size_t nWidth = static_cast<std::size_t>(m_nCols);
    slot.words.resize(nWidth);
    const int nMxRows = m_Mx.RowCount();
    const std::uint16_t* rows[5];
    if (m_Mx.m_b16Bit) {
        for (int k = 0; k < 5; ++k)
            rows[k] = m_Mx.RowWords(bayerhot::Opposite(r - 2 + k, r, nMxRows));
    } else {
        cache.wide.resize(5 * nWidth);
        for (int k = 0; k < 5; ++k) {
            const std::uint8_t* pBytes = m_Mx.RowBytes(bayerhot::Opposite(r - 2 + k, r, nMxRows));
            std::uint16_t* pWide = cache.wide.data() + static_cast<std::size_t>(k) * nWidth;
            std::copy(pBytes, pBytes + m_nCols, pWide);
            rows[k] = pWide;
        }
    }
    bayerhot::CleanRowFast(rows, m_nCols, bayerhot::GreenParity(m_Mx.m_nBayerPattern, r), slot.words.data());
    return slot.words.data();
}

void CImageDataStarImage::ReadBayerLevels(int nRow, bool bStretch, std::int32_t* pLevels) const
{
    const unsigned nFlags = MXF_GREY | MXF_BAYER | (bStretch ? MXF_STRETCH : 0u);
    const CMask& crop = m_Mx.m_CropMask;
    const tImageRect& rc = crop.m_rcBounds;
    const int nMxRows = m_Mx.RowCount();
    // At the image's own edges the missing neighbours are the sites
    // mirrored about the edge. At the edges of a smaller crop a pixel's
    // colours are the means of the neighbours inside the crop, as the
    // getter takes them (EdgePixel below).
    const bool bTop = rc.nFirstRow <= 0, bBottom = rc.nEndRow >= nMxRows;
    // The crop's rectangle within the image.
    const int nCropRow0 = std::max(rc.nFirstRow, 0), nCropRow1 = std::min(rc.nEndRow, nMxRows);
    const int nCropCol0 = std::clamp(rc.nFirstCol, 0, m_nCols), nCropCol1 = std::clamp(rc.nEndCol, nCropCol0, m_nCols);
    bool bRows = crop.m_bWhole && !m_AdjustLut[0].empty() && m_nCols >= 2 && nMxRows >= 3 && nRow >= nCropRow0 &&
                 nRow < nCropRow1;
    // The rows the demosaicing reads and the rows that judge their hot
    // pixels.
    for (int r = nRow - 3; bRows && r <= nRow + 3; ++r)
        bRows = m_Mx.Row(std::clamp(r, 0, nMxRows - 1)).GetSize() >= m_nCols;
    if (!bRows) {
        ReadByGetter(nRow, 0, m_nCols, nFlags, pLevels);
        return;
    }
    // The pixels whose neighbours all lie inside the crop (or beyond the
    // image's edges), columns [c0, c1); none in the crop's top and bottom
    // rows.
    const bool bInside = (nRow - 1 >= rc.nFirstRow || (bTop && nRow == 0)) &&
                         (nRow + 1 < rc.nEndRow || (bBottom && nRow == nMxRows - 1));
    int c0 = rc.nFirstCol <= 0 ? 0 : std::max(1, rc.nFirstCol + 1);
    int c1 = rc.nEndCol >= m_nCols ? m_nCols : std::min(m_nCols - 1, rc.nEndCol - 1);
    if (!bInside || c0 >= c1)
        c0 = c1 = nCropCol1;
    std::fill(pLevels, pLevels + nCropCol0, kNoLevel);
    std::fill(pLevels + nCropCol1, pLevels + m_nCols, kNoLevel);
    const int p = m_Mx.m_nBayerPattern;
    // The three rows the demosaicing reads, with their hot pixels replaced.
    const std::uint16_t* cleanRows[3];
    for (int i = 0; i < 3; ++i)
        cleanRows[i] = CleanedRow(bayerhot::Opposite(nRow - 1 + i, nRow, nMxRows));
    const std::uint16_t* up = cleanRows[0];
    const std::uint16_t* mid = cleanRows[1];
    const std::uint16_t* down = cleanRows[2];
    const bool bRedRow = (nRow & 1) == p / 2;
    const std::int32_t* pLut = m_StretchLut.data();
    // The level of a pixel from its colours: that of the adjusted colours.
    auto storeLevel = [&](int c, unsigned(&v)[3]) {
        for (int k = 0; k < 3; ++k)
            v[k] = m_AdjustLut[k][v[k]];
        const unsigned m = static_cast<unsigned>((std::uint64_t{v[0]} + v[1] + v[2]) / 3);
        pLevels[c] = bStretch ? pLut[std::min<std::size_t>(m, m_StretchLut.size() - 1)] : static_cast<std::int32_t>(m);
    };
    auto demosaic = [&](int c) {
        const bool bRedCol = (c & 1) == p % 2;
        const int cl = c == 0 ? 1 : c - 1;
        const int cr = c == m_nCols - 1 ? m_nCols - 2 : c + 1;
        unsigned v[3];  // red, green, blue
        const unsigned s = mid[c];
        if (bRedRow == bRedCol) {
            // A red or a blue site: green from the four beside it, the
            // other colour from the four diagonal sites.
            const unsigned g = (unsigned{up[c]} + down[c] + mid[cl] + mid[cr]) / 4;
            const unsigned o = (unsigned{up[cl]} + up[cr] + down[cl] + down[cr]) / 4;
            v[0] = bRedRow ? s : o;
            v[1] = g;
            v[2] = bRedRow ? o : s;
        } else {
            const unsigned h = (unsigned{mid[cl]} + mid[cr]) / 2;
            const unsigned w = (unsigned{up[c]} + down[c]) / 2;
            v[0] = bRedRow ? h : w;
            v[1] = s;
            v[2] = bRedRow ? w : h;
        }
        storeLevel(c, v);
    };
    int cNext = c0;
#ifdef QM_INTERP_SIMD
    // Eight pixels at a time where both neighbours of each lie in the row:
    // after the first column, up to the last.
    if (m_bAdjustInLanes && interpsimd::Enabled()) {
        for (; cNext < std::min(c1, 1); ++cNext)
            demosaic(cNext);
        const tLaneAdjust adjust{{m_AdjustLut[0].data(), m_AdjustLut[1].data(), m_AdjustLut[2].data()},
                                 {m_nAdjustOffset[0], m_nAdjustOffset[1], m_nAdjustOffset[2]},
                                 m_nAdjustClip};
        cNext = (m_bAdjustOffsetClip ? BayerLevelsAvx2<true>
                                     : BayerLevelsAvx2<false>)(up, mid, down, cNext, std::min(c1, m_nCols - 1), bRedRow,
                                                               p % 2, adjust, bStretch ? pLut : nullptr,
                                                               static_cast<unsigned>(m_StretchLut.size() - 1), pLevels);
    }
#endif
    for (; cNext < c1; ++cNext)
        demosaic(cNext);

    // The crop's edge pixels: each colour the mean (rounded down) of the
    // neighbours of that colour inside the crop, 0 when there is none.
    const int nNearRow0 = std::max(nCropRow0, nRow - 1), nNearRow1 = std::min(nCropRow1 - 1, nRow + 1);
    auto edgePixel = [&](int c) {
        auto meanOf = [&](std::initializer_list<std::pair<int, int>> taps) {
            unsigned nSum = 0, nCount = 0;
            for (auto [dr, dc] : taps) {
                const int r = nRow + dr, x = c + dc;
                if (r < nNearRow0 || r > nNearRow1 || x < nCropCol0 || x >= nCropCol1)
                    continue;
                nSum += cleanRows[dr + 1][x];
                ++nCount;
            }
            return nCount ? nSum / nCount : 0u;
        };
        const bool bRedCol = (c & 1) == p % 2;
        unsigned v[3];  // red, green, blue
        const unsigned s = mid[c];
        if (bRedRow == bRedCol) {
            const unsigned g = meanOf({{-1, 0}, {1, 0}, {0, -1}, {0, 1}});
            const unsigned o = meanOf({{-1, -1}, {-1, 1}, {1, -1}, {1, 1}});
            v[0] = bRedRow ? s : o;
            v[1] = g;
            v[2] = bRedRow ? o : s;
        } else {
            const unsigned h = meanOf({{0, -1}, {0, 1}});
            const unsigned w = meanOf({{-1, 0}, {1, 0}});
            v[0] = bRedRow ? h : w;
            v[1] = s;
            v[2] = bRedRow ? w : h;
        }
        storeLevel(c, v);
    };
    for (int c = nCropCol0; c < c0; ++c)
        edgePixel(c);
    for (int c = std::max(c1, nCropCol0); c < nCropCol1; ++c)
        edgePixel(c);
}
