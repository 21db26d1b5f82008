#include "registration/displacement/DisplaceFn.h"

#include "imagedata/ImageMx.h"
#include "imagedata/ImageMxRow.h"
#include "imagedata/TapWeights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// Resampling a row of the result: every position of the row is looked up
// in the source, through a fast sampler for ordinary sources with a whole
// crop mask and through the matrix's interpolation elsewhere, with the same
// results either way.

// The sampler sums two source rows at a time in the two lanes of an SSE2
// register where the target has them (every x86-64 processor does); each
// lane does exactly the scalar operations, so the results do not change.
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QM_SAMPLE_SSE2 1
#else
#define QM_SAMPLE_SSE2 0
#endif

namespace {

// Writes one pixel (blue, green, red) into a typed row the way SetPixelWords
// does: channel i takes element channels - 1 - i, 8-bit rows the low byte.
template <class T>
inline void PutPixel(T* pRow, int nCol, int nChannels, const std::uint16_t px[3])
{
    T* p = pRow + static_cast<std::size_t>(nCol) * static_cast<std::size_t>(nChannels);
    if (nChannels == 1)
        p[0] = static_cast<T>(px[0]);
    else {
        p[0] = static_cast<T>(px[2]);
        p[1] = static_cast<T>(px[1]);
        p[2] = static_cast<T>(px[0]);
    }
}

// The sampling step of a row, general form: the source read at each mapped
// position through the matrix's interpolation (non-virtual, typed inside),
// written straight into the row, and the in-bounds transitions recorded as
// they happen.
template <class T>
bool SampleRow(const CImageMx& source, T* pRow, int nChannels, int nCols, const CVector* pSrc,
               const std::uint8_t* pMapped, int nMethod, std::vector<int>& spans)
{
    bool bPrev = false, bAny = false;
    for (int c = 0; c < nCols; ++c) {
        std::uint16_t px[3] = {0, 0, 0};
        bool bIn = false;
        if (pMapped[c])
            bIn = source.GetPixelWordsAt(pSrc[c].dRow - 0.5, pSrc[c].dCol - 0.5, px, nMethod) != 0;
        PutPixel(pRow, c, nChannels, px);
        if (bIn != bPrev) {
            spans.push_back(c);
            bPrev = bIn;
        }
        bAny |= bIn;
    }
    return bAny;
}

#if QM_SAMPLE_SSE2
// The same weights for the row fraction (low lane) and the column fraction
// (high lane) at once: each lane goes through exactly the operations of
// InterpTapWeights, so the weights are the same to the last bit.
template <bool bCubic>
inline void TapWeightVectors(double fy, double fx, __m128d w[4])
{
    const __m128d f = _mm_set_pd(fx, fy);
    const __m128d one = _mm_set1_pd(1.0);
    if constexpr (bCubic) {
        auto inner = [](__m128d t) {
            const __m128d a = _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(1.5), t), _mm_set1_pd(2.5));
            return _mm_add_pd(_mm_mul_pd(_mm_mul_pd(a, t), t), _mm_set1_pd(1.0));
        };
        auto outer = [](__m128d t) {
            const __m128d a = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(-0.5), t), _mm_set1_pd(2.5));
            const __m128d b = _mm_sub_pd(_mm_mul_pd(a, t), _mm_set1_pd(4.0));
            return _mm_add_pd(_mm_mul_pd(b, t), _mm_set1_pd(2.0));
        };
        w[0] = outer(_mm_add_pd(f, one));
        w[1] = inner(f);
        w[2] = inner(_mm_sub_pd(one, f));
        w[3] = outer(_mm_sub_pd(_mm_set1_pd(2.0), f));
    } else {
        w[0] = _mm_sub_pd(one, f);
        w[1] = _mm_sub_pd(one, _mm_sub_pd(one, f));
    }
}

// The same weights split into the two axes' arrays.
template <bool bCubic>
inline void TapWeightPairs(double fy, double fx, double wy[4], double wx[4])
{
    __m128d w[4];
    TapWeightVectors<bCubic>(fy, fx, w);
    constexpr int nTaps = bCubic ? 4 : 2;
    for (int k = 0; k < nTaps; ++k) {
        _mm_store_sd(&wy[k], w[k]);
        _mm_storeh_pd(&wx[k], w[k]);
    }
}

// Taps 0 .. nTaps - 1 of a row as doubles, two to a register.
template <class TS, int nTaps>
inline void LoadTaps(const TS* p, __m128d out[2])
{
    __m128i v;
    if constexpr (sizeof(TS) == 2) {
        if constexpr (nTaps == 4)
            v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        else {
            std::uint32_t u;
            std::memcpy(&u, p, sizeof u);
            v = _mm_cvtsi32_si128(static_cast<int>(u));
        }
    } else {
        std::uint32_t u = 0;
        std::memcpy(&u, p, nTaps);
        v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(u)), _mm_setzero_si128());
    }
    v = _mm_unpacklo_epi16(v, _mm_setzero_si128());
    out[0] = _mm_cvtepi32_pd(v);
    if constexpr (nTaps == 4)
        out[1] = _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0x4E));
}

// The weighted sums of the taps of rows a (low lane) and b (high lane),
// each summed from tap 0 up like the scalar loop; w[k] holds tap k's
// column weight in its high lane.
template <class TS, int nTaps>
inline __m128d RowPairSums(const TS* a, const TS* b, const __m128d w[4])
{
    __m128d va[2], vb[2];
    LoadTaps<TS, nTaps>(a, va);
    LoadTaps<TS, nTaps>(b, vb);
    __m128d acc = _mm_setzero_pd();
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpackhi_pd(w[0], w[0]), _mm_unpacklo_pd(va[0], vb[0])));
    acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpackhi_pd(w[1], w[1]), _mm_unpackhi_pd(va[0], vb[0])));
    if constexpr (nTaps == 4) {
        acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpackhi_pd(w[2], w[2]), _mm_unpacklo_pd(va[1], vb[1])));
        acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpackhi_pd(w[3], w[3]), _mm_unpackhi_pd(va[1], vb[1])));
    }
    return acc;
}

// Samples p[0] and p[1] as doubles (low and high lane).
template <class TS>
inline __m128d LoadPair(const TS* p)
{
    __m128i v;
    if constexpr (sizeof(TS) == 2) {
        std::uint32_t u;
        std::memcpy(&u, p, sizeof u);
        v = _mm_cvtsi32_si128(static_cast<int>(u));
    } else {
        std::uint16_t u;
        std::memcpy(&u, p, sizeof u);
        v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u), _mm_setzero_si128());
    }
    return _mm_cvtepi32_pd(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
}
#endif

// The source's rows as typed pointers with their sample counts, looked up
// once per row of the result instead of once per tap.
template <class TS>
struct tSourceRows {
    std::vector<const TS*> rows;
    std::vector<std::size_t> sizes;
    // The fewest samples of any row (0 when a row is missing): a block of
    // taps ending within that many samples lies inside every row.
    std::size_t nMinSize = 0;

    explicit tSourceRows(const CImageMx& source)
    {
        const int n = source.RowCount();
        rows.resize(static_cast<std::size_t>(n));
        sizes.resize(static_cast<std::size_t>(n));
        for (int r = 0; r < n; ++r) {
            if constexpr (sizeof(TS) == 2)
                rows[r] = source.RowWords(r);
            else
                rows[r] = source.RowBytes(r);
            sizes[r] = rows[r] ? static_cast<std::size_t>(std::max(source.Row(r).GetSize(), 0)) : 0;
        }
        nMinSize = n > 0 ? *std::min_element(sizes.begin(), sizes.end()) : 0;
    }
};

// The sampling step for an ordinary source with a whole-image crop mask:
// every position whose block of taps lies inside the source is
// interpolated here, with the same sums in the same order as the matrix's
// interpolation (so the results are identical), and without any lookup or
// test per tap; the others, near the edges, go through the matrix.
template <class TS, class TD, int NC, bool bCubic>
bool SampleRowWhole(const CImageMx& source, const tSourceRows<TS>& src, TD* pRow, int nCols, const CVector* pPos,
                    const std::uint8_t* pMapped, std::vector<int>& spans)
{
    constexpr int nLo = bCubic ? -1 : 0;
    constexpr int nTaps = bCubic ? 4 : 2;
    constexpr int nNear = bCubic ? 1 : 0;  // index of the first of the nearest taps
    const tImageRect& rcBounds = source.m_CropMask.m_rcBounds;
    const int nSrcRows = static_cast<int>(src.rows.size());
    // The first tap's row and column for which all taps lie inside the
    // rows and the crop mask's bounds: rFirst in [nRowLo, nRowHi), cFirst
    // in [nColLo, nColHi). Within the columns every row is long enough,
    // so no row needs looking at; beyond them (rows of unequal lengths)
    // each row of the block is checked.
    const int nRowLo = std::max(0, rcBounds.nFirstRow);
    const int nRowHi = std::min(nSrcRows, rcBounds.nEndRow) - nTaps + 1;
    const int nColLo = std::max(0, rcBounds.nFirstCol);
    const int nColHi = rcBounds.nEndCol - nTaps + 1;
    const long long nSafeCols = static_cast<long long>(src.nMinSize / NC) - nTaps + 1;
    bool bPrev = false, bAny = false;
    for (int c = 0; c < nCols; ++c) {
        TD* pOut = pRow + static_cast<std::size_t>(c) * NC;
        bool bIn = false;
        if (pMapped[c]) {
            const double y = pPos[c].dRow - 0.5, x = pPos[c].dCol - 0.5;
            bool bInterior = false;
            int r0 = 0, c0 = 0;
            if (std::fabs(y) < 1e9 && std::fabs(x) < 1e9) {  // also false for NaN
                r0 = static_cast<int>(y);
                r0 -= y < r0 ? 1 : 0;
                c0 = static_cast<int>(x);
                c0 -= x < c0 ? 1 : 0;
                const int rFirst = r0 + nLo, cFirst = c0 + nLo;
                bInterior = rFirst >= nRowLo && rFirst < nRowHi && cFirst >= nColLo && cFirst < nColHi;
                if (bInterior && cFirst >= nSafeCols)
                    for (int i = 0; bInterior && i < nTaps; ++i)
                        bInterior = src.rows[rFirst + i] != nullptr &&
                                    src.sizes[rFirst + i] >= static_cast<std::size_t>(cFirst + nTaps) * NC;
            }
            if (bInterior) {
                const int cFirst = c0 + nLo;
                const TS* rows[4];
                for (int i = 0; i < nTaps; ++i)
                    rows[i] = src.rows[r0 + nLo + i];
                double s[NC] = {};
                double w = 0;
#if QM_SAMPLE_SSE2
                if constexpr (NC == 1) {
                    // All in registers: the weights of both axes side by
                    // side, the rows summed in pairs, then the weighted
                    // sum of the rows (low lane) beside the sum of the
                    // weights (high lane); every lane does the scalar
                    // operations in the scalar order.
                    __m128d wv[4];
                    TapWeightVectors<bCubic>(y - r0, x - c0, wv);
                    __m128d sums = _mm_setzero_pd();
#pragma GCC unroll 4
                    for (int k = 0; k < nTaps; ++k)
                        sums = _mm_add_pd(sums, wv[k]);
                    const __m128d rw = _mm_unpackhi_pd(sums, sums);  // the column weights' sum
                    __m128d acc = _mm_setzero_pd();
#pragma GCC unroll 2
                    for (int i = 0; i < nTaps; i += 2) {
                        const __m128d v = RowPairSums<TS, nTaps>(rows[i] + cFirst, rows[i + 1] + cFirst, wv);
                        acc = _mm_add_pd(acc, _mm_mul_pd(_mm_unpacklo_pd(wv[i], wv[i]), _mm_unpacklo_pd(v, rw)));
                        acc =
                            _mm_add_pd(acc, _mm_mul_pd(_mm_unpacklo_pd(wv[i + 1], wv[i + 1]), _mm_unpackhi_pd(v, rw)));
                    }
                    _mm_store_sd(&s[0], acc);
                    _mm_storeh_pd(&w, acc);
                } else if constexpr (NC == 3) {
                    // Channels 0 and 1 side by side, channel 2 and the sum
                    // of the weights side by side.
                    double wy[4], wx[4];
                    TapWeightPairs<bCubic>(y - r0, x - c0, wy, wx);
                    double dRowWeight = 0;
#pragma GCC unroll 4
                    for (int k = 0; k < nTaps; ++k)
                        dRowWeight += wx[k];
                    __m128d acc01 = _mm_setzero_pd();
                    __m128d acc2w = _mm_setzero_pd();
#pragma GCC unroll 4
                    for (int i = 0; i < nTaps; ++i) {
                        const TS* p = rows[i] + static_cast<std::size_t>(cFirst) * NC;
                        __m128d rs01 = _mm_setzero_pd();
                        double rs2 = 0;
#pragma GCC unroll 4
                        for (int k = 0; k < nTaps; ++k) {
                            rs01 = _mm_add_pd(rs01, _mm_mul_pd(_mm_set1_pd(wx[k]), LoadPair(p + k * NC)));
                            rs2 += wx[k] * p[k * NC + 2];
                        }
                        const __m128d wyi = _mm_set1_pd(wy[i]);
                        acc01 = _mm_add_pd(acc01, _mm_mul_pd(wyi, rs01));
                        acc2w = _mm_add_pd(acc2w, _mm_mul_pd(wyi, _mm_set_pd(dRowWeight, rs2)));
                    }
                    _mm_store_sd(&s[0], acc01);
                    _mm_storeh_pd(&s[1], acc01);
                    _mm_store_sd(&s[2], acc2w);
                    _mm_storeh_pd(&w, acc2w);
                } else
#endif
                {
                    double wy[4], wx[4];
#if QM_SAMPLE_SSE2
                    TapWeightPairs<bCubic>(y - r0, x - c0, wy, wx);
#else
                    InterpTapWeights<bCubic>(y - r0, wy);
                    InterpTapWeights<bCubic>(x - c0, wx);
#endif
                    // Fully unrolled, so that the rows' sums run side by side.
                    double dRowWeight = 0;
#pragma GCC unroll 4
                    for (int k = 0; k < nTaps; ++k)
                        dRowWeight += wx[k];
                    double rs[4][NC] = {};
#pragma GCC unroll 4
                    for (int i = 0; i < nTaps; ++i) {
                        const TS* p = rows[i] + static_cast<std::size_t>(cFirst) * NC;
#pragma GCC unroll 4
                        for (int k = 0; k < nTaps; ++k)
#pragma GCC unroll 3
                            for (int j = 0; j < NC; ++j)
                                rs[i][j] += wx[k] * p[k * NC + j];
                    }
#pragma GCC unroll 4
                    for (int i = 0; i < nTaps; ++i) {
#pragma GCC unroll 3
                        for (int j = 0; j < NC; ++j)
                            s[j] += wy[i] * rs[i][j];
                        w += wy[i] * dRowWeight;
                    }
                }
                const double dDiv = std::fabs(w) > 0.01 ? w : 0.01;
                for (int j = 0; j < NC; ++j) {
                    const std::size_t k0 = static_cast<std::size_t>(cFirst + nNear) * NC + j;
                    const unsigned a = rows[nNear][k0], b = rows[nNear][k0 + NC];
                    const unsigned e = rows[nNear + 1][k0], f = rows[nNear + 1][k0 + NC];
                    const unsigned nMin = std::min(std::min(a, b), std::min(e, f));
                    const unsigned nMax = std::max(std::max(a, b), std::max(e, f));
                    const double d = std::min(std::max(s[j] / dDiv + 0.5, static_cast<double>(nMin)),
                                              static_cast<double>(nMax) + 0.5);
                    pOut[j] = static_cast<TD>(std::min(static_cast<unsigned>(d), nMax));
                }
                bIn = true;
            } else {
                std::uint16_t px[3] = {0, 0, 0};
                bIn = source.GetPixelWordsAt(y, x, px, bCubic ? 1 : 2) != 0;
                PutPixel(pRow, c, NC, px);
            }
        } else {
            for (int j = 0; j < NC; ++j)
                pOut[j] = 0;
        }
        if (bIn != bPrev) {
            spans.push_back(c);
            bPrev = bIn;
        }
        bAny |= bIn;
    }
    return bAny;
}

// Chooses the typed sampler of the source and result: the whole-mask fast
// path for an ordinary source with as many channels as the result,
// otherwise the general one.
template <class TD>
bool SampleRowTyped(const CImageMx& source, const void* pSourceRows, TD* pRow, int nChannels, int nCols,
                    const CVector* pPos, const std::uint8_t* pMapped, int nMethod, std::vector<int>& spans)
{
    if (pSourceRows) {
        const bool bCubic = nMethod == 1;
        if (source.m_b16Bit) {
            const auto& rows = *static_cast<const tSourceRows<std::uint16_t>*>(pSourceRows);
            if (nChannels == 1)
                return bCubic
                           ? SampleRowWhole<std::uint16_t, TD, 1, true>(source, rows, pRow, nCols, pPos, pMapped, spans)
                           : SampleRowWhole<std::uint16_t, TD, 1, false>(source, rows, pRow, nCols, pPos, pMapped,
                                                                         spans);
            return bCubic
                       ? SampleRowWhole<std::uint16_t, TD, 3, true>(source, rows, pRow, nCols, pPos, pMapped, spans)
                       : SampleRowWhole<std::uint16_t, TD, 3, false>(source, rows, pRow, nCols, pPos, pMapped, spans);
        }
        const auto& rows = *static_cast<const tSourceRows<std::uint8_t>*>(pSourceRows);
        if (nChannels == 1)
            return bCubic ? SampleRowWhole<std::uint8_t, TD, 1, true>(source, rows, pRow, nCols, pPos, pMapped, spans)
                          : SampleRowWhole<std::uint8_t, TD, 1, false>(source, rows, pRow, nCols, pPos, pMapped, spans);
        return bCubic ? SampleRowWhole<std::uint8_t, TD, 3, true>(source, rows, pRow, nCols, pPos, pMapped, spans)
                      : SampleRowWhole<std::uint8_t, TD, 3, false>(source, rows, pRow, nCols, pPos, pMapped, spans);
    }
    return SampleRow(source, pRow, nChannels, nCols, pPos, pMapped, nMethod, spans);
}

// Working storage of the run sampler: the row's positions split into
// rows and columns, the pixels and their in-bounds states.
struct tRunBuffers {
    std::vector<double> ys, xs;
    std::vector<std::uint16_t> words;
    std::vector<std::uint8_t> in;
};

// The sampling step through the matrix's row entry: the whole row's
// positions interpolated in one call (a Bayer source looks its rows up once
// for the run instead of once per position), then written into the row
// with the in-bounds transitions.
template <class T>
bool SampleRowByRun(const CImageMx& source, tRunBuffers& buf, T* pRow, int nChannels, int nCols, const CVector* pSrc,
                    const std::uint8_t* pMapped, int nMethod, std::vector<int>& spans)
{
    const std::size_t n = static_cast<std::size_t>(nCols);
    buf.ys.resize(n);
    buf.xs.resize(n);
    buf.words.resize(3 * n);
    buf.in.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
        buf.ys[c] = pSrc[c].dRow - 0.5;
        buf.xs[c] = pSrc[c].dCol - 0.5;
    }
    source.GetPixelWordsRowAt(buf.ys.data(), buf.xs.data(), pMapped, nCols, buf.words.data(), buf.in.data(), nMethod);
    // The pixels as PutPixel writes them, in a loop of fixed shape per
    // channel count, then the in-bounds transitions.
    const std::uint16_t* pWords = buf.words.data();
    if (nChannels == 1) {
        for (std::size_t c = 0; c < n; ++c)
            pRow[c] = static_cast<T>(pWords[3 * c]);
    } else {
        for (std::size_t c = 0; c < n; ++c) {
            T* p = pRow + 3 * c;
            const std::uint16_t* w = pWords + 3 * c;
            p[0] = static_cast<T>(w[2]);
            p[1] = static_cast<T>(w[1]);
            p[2] = static_cast<T>(w[0]);
        }
    }
    bool bPrev = false, bAny = false;
    for (int c = 0; c < nCols; ++c) {
        const bool bIn = buf.in[static_cast<std::size_t>(c)] != 0;
        if (bIn != bPrev) {
            spans.push_back(c);
            bPrev = bIn;
        }
        bAny |= bIn;
    }
    return bAny;
}

}  // namespace

// The typed row table of the source kept in a thread's scratch: made for
// the first row the thread resamples from a source, reused for the rest.
struct CDisplaceFn::tRowScratch::tSourceTable {
    const CImageMx* pSource = nullptr;
    int nRows = -1;
    std::unique_ptr<tSourceRows<std::uint16_t>> pWords;
    std::unique_ptr<tSourceRows<std::uint8_t>> pBytes;
    tRunBuffers run;
};

CDisplaceFn::tRowScratch::tRowScratch() = default;
CDisplaceFn::tRowScratch::~tRowScratch() = default;

bool CDisplaceFn::ResampleRow(const CImageMx& source, CImageMx& result, int nRow, const CVector& offset,
                              tRowScratch& scratch, std::vector<int>& spans) const
{
    const int nCols = result.m_nCols;
    spans.clear();
    if (nRow < 0 || nRow >= result.RowCount() || nCols <= 0)
        return false;
    scratch.positions.resize(static_cast<std::size_t>(nCols));
    scratch.mapped.resize(static_cast<std::size_t>(nCols));
    SourceRow(nRow, 0, nCols, offset, scratch.positions.data(), scratch.mapped.data());
    const int nChannels = result.m_nChannels >= 3 ? 3 : 1;
    const std::size_t nNeeded = static_cast<std::size_t>(nCols) * static_cast<std::size_t>(nChannels);
    const CImageMxRow& row = result.Row(nRow);
    if (static_cast<std::size_t>(std::max(row.GetSize(), 0)) >= nNeeded) {
        // The fast sampler needs an ordinary source, a whole-image crop
        // mask and as many channels in the source as in the result.
        const void* pSourceRows = nullptr;
        const int nSourceChannels = source.m_nChannels >= 3 ? 3 : 1;
        if (source.m_nBayerPattern < 0 && source.m_CropMask.m_bWhole && nSourceChannels == nChannels) {
            if (!scratch.pTable)
                scratch.pTable = std::make_unique<tRowScratch::tSourceTable>();
            tRowScratch::tSourceTable& t = *scratch.pTable;
            if (t.pSource != &source || t.nRows != source.RowCount()) {
                t.pSource = &source;
                t.nRows = source.RowCount();
                t.pWords.reset();
                t.pBytes.reset();
                if (source.m_b16Bit)
                    t.pWords = std::make_unique<tSourceRows<std::uint16_t>>(source);
                else
                    t.pBytes = std::make_unique<tSourceRows<std::uint8_t>>(source);
            }
            pSourceRows = source.m_b16Bit ? static_cast<const void*>(t.pWords.get()) : t.pBytes.get();
        }
        if (source.m_nBayerPattern >= 0) {
            // A Bayer source: its colours are interpolated on their own
            // sites by the matrix, a run of positions at a time.
            if (!scratch.pTable)
                scratch.pTable = std::make_unique<tRowScratch::tSourceTable>();
            tRunBuffers& run = scratch.pTable->run;
            if (std::uint16_t* p = result.RowWords(nRow))
                return SampleRowByRun(source, run, p, nChannels, nCols, scratch.positions.data(), scratch.mapped.data(),
                                      m_nInterpolation, spans);
            if (std::uint8_t* p = result.RowBytes(nRow))
                return SampleRowByRun(source, run, p, nChannels, nCols, scratch.positions.data(), scratch.mapped.data(),
                                      m_nInterpolation, spans);
        }
        if (std::uint16_t* p = result.RowWords(nRow))
            return SampleRowTyped(source, pSourceRows, p, nChannels, nCols, scratch.positions.data(),
                                  scratch.mapped.data(), m_nInterpolation, spans);
        if (std::uint8_t* p = result.RowBytes(nRow))
            return SampleRowTyped(source, pSourceRows, p, nChannels, nCols, scratch.positions.data(),
                                  scratch.mapped.data(), m_nInterpolation, spans);
    }
    // A row that is not laid out for the pixels: the general setter.
    bool bPrev = false, bAny = false;
    for (int c = 0; c < nCols; ++c) {
        std::uint16_t px[3] = {0, 0, 0};
        bool bIn = false;
        if (scratch.mapped[c])
            bIn = source.GetPixelWordsAt(scratch.positions[c].dRow - 0.5, scratch.positions[c].dCol - 0.5, px,
                                         m_nInterpolation) != 0;
        result.SetPixelWords(nRow, c, px);
        if (bIn != bPrev) {
            spans.push_back(c);
            bPrev = bIn;
        }
        bAny |= bIn;
    }
    return bAny;
}
