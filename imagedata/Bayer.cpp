// Demosaicing of Bayer images and interpolation at real positions.

#include "imagedata/ImageMx.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/InterpSimd.h"
#include "imagedata/PixelMath.h"
#include "imagedata/TapWeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// Weights of the cubic demosaicing at sites one and three half-steps away,
// in sixteenths: 9/16 and -1/16.
constexpr int kOffsets[4] = {-3, -1, 1, 3};
constexpr int kW16[4] = {-1, 9, 9, -1};

// Taps of a 7 x 7 neighbourhood around a pixel of a Bayer image. The edge
// variant tests the crop mask and the row length at every tap; pixels well
// inside use tInteriorSite below.
template <class T>
struct tNeighbourhood {
    const T* rows[7] = {};
    std::size_t sizes[7] = {};
    int r = 0;
    int c = 0;
};

template <class T>
struct tEdgeTaps {
    const tNeighbourhood<T>& n;
    const CMask& mask;
    bool Get(int dr, int dc, unsigned& v) const
    {
        const int cc = n.c + dc;
        if (cc < 0 || !mask.IsInside(n.r + dr, cc))
            return false;
        const T* p = n.rows[dr + 3];
        if (!p || static_cast<std::size_t>(cc) >= n.sizes[dr + 3])
            return false;
        v = p[cc];
        return true;
    }
};

// The mean of the taps that are available, by integer division; 0 when none.
template <class TTaps, std::size_t N>
unsigned MeanOf(const TTaps& taps, const int (&offsets)[N][2])
{
    unsigned nSum = 0, nCount = 0, v;
    for (const auto& o : offsets) {
        if (taps.Get(o[0], o[1], v)) {
            nSum += v;
            ++nCount;
        }
    }
    return nCount ? nSum / nCount : 0;
}

constexpr int kOrthogonal[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
constexpr int kHorizontal[2][2] = {{0, -1}, {0, 1}};
constexpr int kVertical[2][2] = {{-1, 0}, {1, 0}};
constexpr int kDiagonal[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

// The weighted value rounded and held within the range of the nearest
// taps; 0 when none of those is available.
template <class TTaps, std::size_t N>
unsigned Clamped(const TTaps& taps, std::int64_t nSum, std::int64_t nWeight, const int (&nearest)[N][2])
{
    unsigned nLo = std::numeric_limits<unsigned>::max(), nHi = 0, v;
    bool bAny = false;
    for (const auto& o : nearest) {
        if (taps.Get(o[0], o[1], v)) {
            nLo = std::min(nLo, v);
            nHi = std::max(nHi, v);
            bAny = true;
        }
    }
    if (!bAny || nWeight <= 0)
        return 0;
    const std::int64_t nValue = pixmath::RoundDiv(nSum, nWeight);
    return static_cast<unsigned>(std::clamp<std::int64_t>(nValue, nLo, nHi));
}

template <class TTaps>
unsigned GreenAtRedOrBlue(const TTaps& taps, bool bMean)
{
    if (bMean)
        return MeanOf(taps, kOrthogonal);
    // The green sites form a grid turned by 45 degrees around the site.
    std::int64_t nSum = 0, nWeight = 0;
    unsigned v;
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            const int j = kOffsets[a], k = kOffsets[b];
            if (taps.Get((j - k) / 2, (j + k) / 2, v)) {
                const int w = kW16[a] * kW16[b];
                nSum += std::int64_t{w} * v;
                nWeight += w;
            }
        }
    }
    return Clamped(taps, nSum, nWeight, kOrthogonal);
}

template <class TTaps>
unsigned Pair(const TTaps& taps, bool bMean, bool bHorizontal)
{
    if (bMean)
        return bHorizontal ? MeanOf(taps, kHorizontal) : MeanOf(taps, kVertical);
    std::int64_t nSum = 0, nWeight = 0;
    unsigned v;
    for (int a = 0; a < 4; ++a) {
        const int i = kOffsets[a];
        if (bHorizontal ? taps.Get(0, i, v) : taps.Get(i, 0, v)) {
            nSum += std::int64_t{kW16[a]} * v;
            nWeight += kW16[a];
        }
    }
    return bHorizontal ? Clamped(taps, nSum, nWeight, kHorizontal) : Clamped(taps, nSum, nWeight, kVertical);
}

template <class TTaps>
unsigned Diagonal(const TTaps& taps, bool bMean)
{
    if (bMean)
        return MeanOf(taps, kDiagonal);
    std::int64_t nSum = 0, nWeight = 0;
    unsigned v;
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            if (taps.Get(kOffsets[a], kOffsets[b], v)) {
                const int w = kW16[a] * kW16[b];
                nSum += std::int64_t{w} * v;
                nWeight += w;
            }
        }
    }
    return Clamped(taps, nSum, nWeight, kDiagonal);
}

// The raw value of channel k (0 red, 1 green, 2 blue) at the centre.
template <class TTaps>
unsigned SiteValue(const TTaps& taps, int k, bool bRedRow, bool bRedCol, bool bMean)
{
    unsigned v = 0;
    const bool bRedSite = bRedRow && bRedCol;
    const bool bBlueSite = !bRedRow && !bRedCol;
    switch (k) {
    case 0:
        if (bRedSite)
            taps.Get(0, 0, v);
        else if (bBlueSite)
            v = Diagonal(taps, bMean);
        else
            v = Pair(taps, bMean, bRedRow);  // green on a red row: horizontal pair
        break;
    case 1:
        if (bRedSite || bBlueSite)
            v = GreenAtRedOrBlue(taps, bMean);
        else
            taps.Get(0, 0, v);
        break;
    default:
        if (bBlueSite)
            taps.Get(0, 0, v);
        else if (bRedSite)
            v = Diagonal(taps, bMean);
        else
            v = Pair(taps, bMean, !bRedRow);  // green on a blue row: horizontal pair
        break;
    }
    return v;
}

// The same values as SiteValue for a pixel whose 7 x 7 neighbourhood lies
// inside the crop mask and the rows: every tap is present, so the weights
// always total 256 (grids) or 16 (pairs) and the rounding is a shift.
template <class T>
struct tInteriorSite {
    const T* const* rows;  // rows -3 to 3 around the pixel
    int c;

    std::int64_t Tap(int dr, int dc) const { return rows[dr + 3][c + dc]; }

    // floor(sum / 2^nShift + 0.5) held within [lo, hi].
    static unsigned Round(std::int64_t nSum, int nShift, std::int64_t lo, std::int64_t hi)
    {
        const std::int64_t v = (nSum + (std::int64_t{1} << (nShift - 1))) >> nShift;
        return static_cast<unsigned>(std::clamp(v, lo, hi));
    }

    unsigned GreenAtRedOrBlue(bool bMean) const
    {
        const std::int64_t a = Tap(-1, 0), b = Tap(1, 0), cc = Tap(0, -1), d = Tap(0, 1);
        if (bMean)
            return static_cast<unsigned>((a + b + cc + d) / 4);
        std::int64_t nSum = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const int j = kOffsets[i], l = kOffsets[k];
                nSum += std::int64_t{kW16[i] * kW16[k]} * Tap((j - l) / 2, (j + l) / 2);
            }
        }
        return Round(nSum, 8, std::min(std::min(a, b), std::min(cc, d)), std::max(std::max(a, b), std::max(cc, d)));
    }

    unsigned Pair(bool bMean, bool bHorizontal) const
    {
        const std::int64_t a = bHorizontal ? Tap(0, -1) : Tap(-1, 0);
        const std::int64_t b = bHorizontal ? Tap(0, 1) : Tap(1, 0);
        if (bMean)
            return static_cast<unsigned>((a + b) / 2);
        const std::int64_t a3 = bHorizontal ? Tap(0, -3) : Tap(-3, 0);
        const std::int64_t b3 = bHorizontal ? Tap(0, 3) : Tap(3, 0);
        return Round(9 * (a + b) - (a3 + b3), 4, std::min(a, b), std::max(a, b));
    }

    unsigned Diagonal(bool bMean) const
    {
        const std::int64_t a = Tap(-1, -1), b = Tap(-1, 1), cc = Tap(1, -1), d = Tap(1, 1);
        if (bMean)
            return static_cast<unsigned>((a + b + cc + d) / 4);
        std::int64_t nSum = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                nSum += std::int64_t{kW16[i] * kW16[k]} * Tap(kOffsets[i], kOffsets[k]);
        }
        return Round(nSum, 8, std::min(std::min(a, b), std::min(cc, d)), std::max(std::max(a, b), std::max(cc, d)));
    }

    unsigned Value(int k, bool bRedRow, bool bRedCol, bool bMean) const
    {
        const bool bRedSite = bRedRow && bRedCol;
        const bool bBlueSite = !bRedRow && !bRedCol;
        switch (k) {
        case 0:
            return bRedSite ? static_cast<unsigned>(Tap(0, 0)) : bBlueSite ? Diagonal(bMean) : Pair(bMean, bRedRow);
        case 1:
            return (bRedSite || bBlueSite) ? GreenAtRedOrBlue(bMean) : static_cast<unsigned>(Tap(0, 0));
        default:
            return bBlueSite ? static_cast<unsigned>(Tap(0, 0)) : bRedSite ? Diagonal(bMean) : Pair(bMean, !bRedRow);
        }
    }
};

}  // namespace

inline unsigned CImageMx::AdjustBayer(unsigned nValue, int nChannel) const
{
    const double d =
        std::max(static_cast<double>(nValue) - static_cast<double>(m_nChanOffset[nChannel]), 0.0) * m_dMult[nChannel];
    const double dAdjusted = pixmath::Floor(d + 0.5);
    if (!(dAdjusted > 0))
        return 0;
    return dAdjusted >= static_cast<double>(m_nClipMax) ? m_nClipMax : static_cast<unsigned>(dAdjusted);
}

template <class T>
int CImageMx::BayerPixelT(int nRow, int nCol, unsigned out[3], unsigned nFlags, int nMethod) const
{
    out[0] = out[1] = out[2] = 0;
    if (nCol < 0 || nRow < 0 || !m_CropMask.IsInside(nRow, nCol))
        return 0;
    tNeighbourhood<T> n;
    n.r = nRow;
    n.c = nCol;
    bool bInterior = m_CropMask.m_bWhole && nRow >= 3 && nCol >= 3 &&
                     m_CropMask.m_rcBounds.Contains(nRow - 3, nCol - 3) &&
                     m_CropMask.m_rcBounds.Contains(nRow + 3, nCol + 3) &&
                     InteriorRows<T>(nRow - 3, 7, static_cast<std::size_t>(nCol) + 4, n.rows);
    if (!bInterior) {
        for (int i = 0; i < 7; ++i)
            n.rows[i] = RowSamples<T>(nRow - 3 + i, n.sizes[i]);
        if (!n.rows[3] || static_cast<std::size_t>(nCol) >= n.sizes[3])
            return 0;  // the pixel's own sample is not in memory
    }

    const int p = m_nBayerPattern;
    const bool bRedRow = (nRow & 1) == p / 2;
    const bool bRedCol = (nCol & 1) == p % 2;
    const bool bMean = nMethod == INTERP_BILINEAR;
    const bool bAdjust = !(nFlags & MXF_RAWBAYER);
    const unsigned nWant[3] = {MXF_RED, MXF_GREEN, MXF_BLUE};
    for (int k = 0; k < 3; ++k) {
        if (!(nFlags & (nWant[k] | MXF_GREY)))
            continue;
        unsigned v = bInterior ? tInteriorSite<T>{n.rows, nCol}.Value(k, bRedRow, bRedCol, bMean)
                               : SiteValue(tEdgeTaps<T>{n, m_CropMask}, k, bRedRow, bRedCol, bMean);
        if (bAdjust)
            v = AdjustBayer(v, k);
        out[2 - k] = v;
    }
    return 1;
}

template <class TOut>
int CImageMx::GetBayerPixelT(int nRow, int nCol, TOut out[3], unsigned nFlags, int nMethod, int nShift,
                             std::int64_t nBlack, std::int64_t nWhite) const
{
    unsigned v[3];
    const int nResult = m_b16Bit ? BayerPixelT<std::uint16_t>(nRow, nCol, v, nFlags, nMethod)
                                 : BayerPixelT<std::uint8_t>(nRow, nCol, v, nFlags, nMethod);
    if (!nResult) {
        out[0] = out[1] = out[2] = 0;
        return 0;
    }
    constexpr std::uint64_t nMax = std::numeric_limits<TOut>::max();
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t x = nShift < 0 ? pixmath::ShiftValue(v[i], nShift) : v[i];
        out[i] = static_cast<TOut>(std::min(x, nMax));
    }
    if (nFlags & MXF_GREY) {
        const TOut m = static_cast<TOut>((std::uint64_t{out[0]} + out[1] + out[2]) / 3);
        out[0] = out[1] = out[2] = m;
    }
    if (nFlags & MXF_STRETCH)
        pixmath::StretchTriple(out, nBlack, nWhite, m_b16Bit ? 65535.0 : 255.0);
    return 1;
}

int CImageMx::GetBayerPixelWords(int nRow, int nCol, std::uint16_t out[3], unsigned nFlags, int nMethod,
                                 int nShift) const
{
    if (!IsBayerPattern(m_nBayerPattern))
        return GetPixelWords(nRow, nCol, out, nFlags, std::min(nShift, 0));
    return GetBayerPixelT(nRow, nCol, out, nFlags, nMethod, nShift, m_nBlackWord, m_nWhiteWord);
}

int CImageMx::GetBayerPixelInts(int nRow, int nCol, unsigned out[3], unsigned nFlags, int nMethod, int nShift) const
{
    if (!IsBayerPattern(m_nBayerPattern))
        return GetPixelInts(nRow, nCol, out, nFlags, std::min(nShift, 0));
    return GetBayerPixelT(nRow, nCol, out, nFlags, nMethod, nShift, m_nBlackUInt, m_nWhiteUInt);
}

// ---- Interpolation at real positions ------------------------------------

namespace {

// Positions beyond this cannot belong to any image; refusing them keeps
// the conversions to int defined.
constexpr double kFarOut = 1e9;

// Finite and not far out: the comparisons are false for NaN and infinities.
bool UsablePosition(double y, double x)
{
    return std::fabs(y) < kFarOut && std::fabs(x) < kFarOut;
}

}  // namespace

namespace {

// Each channel's range over the nearest 2 x 2 taps of an NT x NT block.
template <class T, int NC, int NT>
inline void NearestRange(const T* const rows[4], int cFirst, unsigned nMin[3], unsigned nMax[3])
{
    constexpr int nNear = NT == 4 ? 1 : 0;  // index of the first of the nearest taps
    for (int j = 0; j < NC; ++j) {
        const std::size_t c0 = static_cast<std::size_t>(cFirst + nNear) * NC + j;
        const unsigned a = rows[nNear][c0], b = rows[nNear][c0 + NC];
        const unsigned c = rows[nNear + 1][c0], d = rows[nNear + 1][c0 + NC];
        nMin[j] = std::min(std::min(a, b), std::min(c, d));
        nMax[j] = std::max(std::max(a, b), std::max(c, d));
    }
}

// The kernel sums over a block of taps that all lie inside the crop mask
// and the rows: NC channels, NT x NT taps from column cFirst. Sums run row
// by row (the row's taps weighted by wx, then the row by wy), as in the
// general loop. The nearest 2 x 2 taps give each channel's range.
template <class T, int NC, int NT>
inline void InteriorTaps(const T* const rows[4], int cFirst, const double* wy, const double* wx, double dSum[3],
                         double& dWeight, unsigned nMin[3], unsigned nMax[3])
{
    double dRowWeight = 0;
#pragma GCC unroll 4
    for (int k = 0; k < NT; ++k)
        dRowWeight += wx[k];
    double s[NC] = {};
    double w = 0;
#pragma GCC unroll 4
    for (int i = 0; i < NT; ++i) {
        const T* p = rows[i] + static_cast<std::size_t>(cFirst) * NC;
        double rs[NC] = {};
#pragma GCC unroll 4
        for (int k = 0; k < NT; ++k) {
#pragma GCC unroll 3
            for (int j = 0; j < NC; ++j)
                rs[j] += wx[k] * p[k * NC + j];
        }
#pragma GCC unroll 3
        for (int j = 0; j < NC; ++j)
            s[j] += wy[i] * rs[j];
        w += wy[i] * dRowWeight;
    }
    for (int j = 0; j < NC; ++j)
        dSum[j] = s[j];
    NearestRange<T, NC, NT>(rows, cFirst, nMin, nMax);
    dWeight = w;
}

#if defined(__SSE2__) || defined(_M_X64)
// SSE2 is part of every x86-64 processor: the interior sums below run two
// rows at once, one row per lane. Each lane does the same operations in the
// same order as the scalar loop, so the sums are bit for bit the same.

// B bytes from p into the low bytes of a vector (the rest zero), reading
// nothing beyond p + B.
template <int B>
inline __m128i LoadBytes(const unsigned char* p)
{
    static_assert(B >= 1 && B <= 16);
    if constexpr (B == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if constexpr (B >= 8) {
        const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        if constexpr (B == 8)
            return lo;
        else
            return _mm_unpacklo_epi64(lo, LoadBytes<B - 8>(p + 8));
    } else if constexpr (B >= 4) {
        std::int32_t i;
        std::memcpy(&i, p, 4);
        const __m128i lo = _mm_cvtsi32_si128(i);
        if constexpr (B == 4)
            return lo;
        else
            return _mm_unpacklo_epi32(lo, LoadBytes<B - 4>(p + 4));
    } else if constexpr (B >= 2) {
        std::uint16_t i;
        std::memcpy(&i, p, 2);
        const __m128i lo = _mm_cvtsi32_si128(i);
        if constexpr (B == 2)
            return lo;
        else
            return _mm_or_si128(lo, _mm_slli_si128(_mm_cvtsi32_si128(p[2]), 2));
    } else {
        return _mm_cvtsi32_si128(p[0]);
    }
}

// Samples 0 to 7 and 8 to 15 of N samples from p as 16-bit lanes.
template <class T, int N>
inline void LoadWords(const T* p, __m128i w[2])
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    if constexpr (sizeof(T) == 1) {
        const __m128i x = LoadBytes<N>(b);
        w[0] = _mm_unpacklo_epi8(x, _mm_setzero_si128());
        w[1] = _mm_unpackhi_epi8(x, _mm_setzero_si128());
    } else {
        w[0] = LoadBytes<(N < 8 ? N : 8) * 2>(b);
        if constexpr (N > 8)
            w[1] = LoadBytes<(N - 8) * 2>(b + 16);
        else
            w[1] = _mm_setzero_si128();
    }
}

// v[s] = (pa[s], pb[s]) as doubles for s < N.
template <class T, int N>
inline void PairToDoubles(const T* pa, const T* pb, __m128d v[N])
{
    static_assert(N <= 16);
    const __m128i zero = _mm_setzero_si128();
    __m128i a[2], b[2];
    LoadWords<T, N>(pa, a);
    LoadWords<T, N>(pb, b);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        if (h * 8 >= N)
            break;
        const __m128i lo = _mm_unpacklo_epi16(a[h], b[h]);
        const __m128i hi = _mm_unpackhi_epi16(a[h], b[h]);
        const __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero), _mm_unpacklo_epi16(hi, zero),
                              _mm_unpackhi_epi16(hi, zero)};
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            const int n = h * 8 + g * 2;
            if (n < N)
                v[n] = _mm_cvtepi32_pd(q[g]);
            if (n + 1 < N)
                v[n + 1] = _mm_cvtepi32_pd(_mm_unpackhi_epi64(q[g], q[g]));
        }
    }
}

// InteriorTaps with two rows per vector; the same sums in the same order.
template <class T, int NC, int NT>
inline void InteriorTapsSse2(const T* const rows[4], int cFirst, const double* wy, const double* wx, double dSum[3],
                             double& dWeight, unsigned nMin[3], unsigned nMax[3])
{
    constexpr int N = NC * NT;
    double dRowWeight = 0;
#pragma GCC unroll 4
    for (int k = 0; k < NT; ++k)
        dRowWeight += wx[k];
    __m128d wxv[NT];
#pragma GCC unroll 4
    for (int k = 0; k < NT; ++k)
        wxv[k] = _mm_set1_pd(wx[k]);
    const std::size_t nOffset = static_cast<std::size_t>(cFirst) * NC;
    double s[NC] = {};
#pragma GCC unroll 2
    for (int i = 0; i < NT; i += 2) {
        __m128d v[N];
        PairToDoubles<T, N>(rows[i] + nOffset, rows[i + 1] + nOffset, v);
        __m128d rs[NC];
#pragma GCC unroll 3
        for (int j = 0; j < NC; ++j)
            rs[j] = _mm_setzero_pd();
#pragma GCC unroll 4
        for (int k = 0; k < NT; ++k) {
#pragma GCC unroll 3
            for (int j = 0; j < NC; ++j)
                rs[j] = _mm_add_pd(rs[j], _mm_mul_pd(wxv[k], v[k * NC + j]));
        }
        const __m128d wyv = _mm_set_pd(wy[i + 1], wy[i]);
#pragma GCC unroll 3
        for (int j = 0; j < NC; ++j) {
            const __m128d prod = _mm_mul_pd(wyv, rs[j]);
            s[j] += _mm_cvtsd_f64(prod);
            s[j] += _mm_cvtsd_f64(_mm_unpackhi_pd(prod, prod));
        }
    }
    double w = 0;
#pragma GCC unroll 4
    for (int i = 0; i < NT; ++i)
        w += wy[i] * dRowWeight;
    for (int j = 0; j < NC; ++j)
        dSum[j] = s[j];
    NearestRange<T, NC, NT>(rows, cFirst, nMin, nMax);
    dWeight = w;
}
#define QM_PIXEL_SSE2 1
#endif

// The interior sums: two rows at a time where SSE2 is there, else the
// scalar loop.
template <class T, int NC, int NT>
inline void InteriorSums(const T* const rows[4], int cFirst, const double* wy, const double* wx, double dSum[3],
                         double& dWeight, unsigned nMin[3], unsigned nMax[3])
{
#ifdef QM_PIXEL_SSE2
    InteriorTapsSse2<T, NC, NT>(rows, cFirst, wy, wx, dSum, dWeight, nMin, nMax);
#else
    InteriorTaps<T, NC, NT>(rows, cFirst, wy, wx, dSum, dWeight, nMin, nMax);
#endif
}

}  // namespace

template <class T>
int CImageMx::PixelAtT(double y, double x, std::uint16_t out[3], int nMethod) const
{
    // Positions are finite and bounded here, so truncation gives the floor
    // after a correction for negatives.
    auto floorInt = [](double d) {
        const int i = static_cast<int>(d);
        return i - (d < i ? 1 : 0);
    };
    const std::size_t nChannels = m_nChannels >= 3 ? 3 : 1;
    const int r0 = floorInt(y);
    const int c0 = floorInt(x);
    const double fy = y - r0;
    const double fx = x - c0;
    const bool bCubic = nMethod == INTERP_BICUBIC;
    const int nLo = bCubic ? -1 : 0;
    const int nTaps = bCubic ? 4 : 2;
    const int cFirst = c0 + nLo;

    // Interior: the whole block of taps lies inside a whole-image crop mask
    // and the rows, so nothing needs testing per tap (the nearest pixel is
    // one of the taps).
    const T* rows[4] = {};
    std::size_t sizes[4] = {};
    bool bInterior = m_CropMask.m_bWhole && r0 + nLo >= 0 && cFirst >= 0 &&
                     m_CropMask.m_rcBounds.Contains(r0 + nLo, cFirst) &&
                     m_CropMask.m_rcBounds.Contains(r0 + nLo + nTaps - 1, cFirst + nTaps - 1) &&
                     InteriorRows<T>(r0 + nLo, nTaps, static_cast<std::size_t>(cFirst + nTaps) * nChannels, rows);
    if (!bInterior) {
        for (int i = 0; i < nTaps; ++i)
            rows[i] = RowSamples<T>(r0 + nLo + i, sizes[i]);
        const int nNearRow = floorInt(y + 0.5);
        const int nNearCol = floorInt(x + 0.5);
        std::size_t n;
        const T* p = RowSamples<T>(nNearRow, n);
        if (nNearCol < 0 || !m_CropMask.IsInside(nNearRow, nNearCol) || !p ||
            (static_cast<std::size_t>(nNearCol) + 1) * nChannels > n) {
            out[0] = out[1] = out[2] = 0;
            return 0;
        }
    }
    double wy[4], wx[4];
    InterpTapWeights(fy, bCubic, wy);
    InterpTapWeights(fx, bCubic, wx);

    double dSum[3] = {0, 0, 0};
    double dWeight = 0;
    unsigned nMin[3] = {65535, 65535, 65535}, nMax[3] = {0, 0, 0};
    if (bInterior) {
        // A loop of fixed shape: the same sums in the same order as the
        // general loop below.
        if (nChannels == 3 && bCubic)
            InteriorSums<T, 3, 4>(rows, cFirst, wy, wx, dSum, dWeight, nMin, nMax);
        else if (nChannels == 3)
            InteriorSums<T, 3, 2>(rows, cFirst, wy, wx, dSum, dWeight, nMin, nMax);
        else if (bCubic)
            InteriorSums<T, 1, 4>(rows, cFirst, wy, wx, dSum, dWeight, nMin, nMax);
        else
            InteriorSums<T, 1, 2>(rows, cFirst, wy, wx, dSum, dWeight, nMin, nMax);
    } else {
        for (int i = 0; i < nTaps; ++i) {
            const int r = r0 + nLo + i;
            const bool bNearRow = r == r0 || r == r0 + 1;
            double rs[3] = {0, 0, 0};
            double rw = 0;
            for (int k = 0; k < nTaps; ++k) {
                const int c = cFirst + k;
                if (c < 0 || !m_CropMask.IsInside(r, c) || !rows[i] ||
                    (static_cast<std::size_t>(c) + 1) * nChannels > sizes[i])
                    continue;
                rw += wx[k];
                const T* p = rows[i] + static_cast<std::size_t>(c) * nChannels;
                const bool bNear = bNearRow && (c == c0 || c == c0 + 1);
                for (std::size_t j = 0; j < nChannels; ++j) {
                    const unsigned v = p[j];
                    rs[j] += wx[k] * v;
                    if (bNear) {
                        nMin[j] = std::min(nMin[j], v);
                        nMax[j] = std::max(nMax[j], v);
                    }
                }
            }
            for (std::size_t j = 0; j < nChannels; ++j)
                dSum[j] += wy[i] * rs[j];
            dWeight += wy[i] * rw;
        }
    }
    const double dDiv = pixmath::WeightDivisor(dWeight);
    for (std::size_t j = 0; j < nChannels; ++j)
        out[nChannels - 1 - j] = pixmath::HeldSample(dSum[j], dDiv, nMin[j], nMax[j]);
    if (nChannels == 1)
        out[1] = out[2] = out[0];
    return 1;
}

namespace {

// Kernel weights of the taps at offsets -1, 0, 1, 2 (bicubic) or 0, 1
// (bilinear) from the position u on a colour's grid. The fraction lies in
// [0, 1) unless rounding put it just outside; then the kernel decides.
inline void GridWeights(double u, bool bCubic, double w[4])
{
    if (u >= 0 && u < 1) {
        InterpTapWeights(u, bCubic, w);
        return;
    }
    const int nLo = bCubic ? -1 : 0;
    for (int i = 0; i < (bCubic ? 4 : 2); ++i)
        w[i] = pixmath::Kernel(u - (nLo + i), bCubic);
}

// The interpolated value of one colour when every tap lies inside the crop
// mask and the fetched rows: the same sums in the same order as the general
// loop, with nothing tested per tap. The nearest taps are all present, so
// they bound the value.
template <int NT, class T, class TSite>
inline unsigned GridInterior(const T* const* rows, int nBaseRow, TSite site, const double* wu, const double* wv)
{
    constexpr int nLo = NT == 4 ? -1 : 0;
    double dSum = 0, dWeight = 0;
    unsigned nMin = 65535, nMax = 0;
#pragma GCC unroll 4
    for (int a = 0; a < NT; ++a) {
#pragma GCC unroll 4
        for (int b = 0; b < NT; ++b) {
            const int m = nLo + a, n = nLo + b;
            const auto [r, c] = site(m, n);
            const unsigned s = rows[r - nBaseRow][c];
            const double w = wu[a] * wv[b];
            dSum += w * s;
            dWeight += w;
            if ((m == 0 || m == 1) && (n == 0 || n == 1)) {
                nMin = std::min(nMin, s);
                nMax = std::max(nMax, s);
            }
        }
    }
    return pixmath::HeldGridValue(dSum, dWeight, nMin, nMax);
}

#ifdef QM_PIXEL_SSE2
// GridInterior for the red grid (lane 0) and the blue grid (lane 1) at
// once: each lane does the scalar loop's operations in the same order.
template <int NT, class T>
inline void RedBlueInterior(const T* const* rows, int nBaseRow, const int nGridRow[2], const int nGridCol[2],
                            const double (&wu)[2][4], const double (&wv)[2][4], unsigned nValue[2])
{
    constexpr int nLo = NT == 4 ? -1 : 0;
    __m128d vSum = _mm_setzero_pd(), vWeight = _mm_setzero_pd();
    __m128d vMin = _mm_set1_pd(65535.0), vMax = _mm_setzero_pd();
#pragma GCC unroll 4
    for (int a = 0; a < NT; ++a) {
        const int m = nLo + a;
        const __m128d vWu = _mm_set_pd(wu[1][a], wu[0][a]);
#pragma GCC unroll 4
        for (int b = 0; b < NT; ++b) {
            const int n = nLo + b;
            const int sRed = rows[nGridRow[0] + 2 * n - nBaseRow][nGridCol[0] + 2 * m];
            const int sBlue = rows[nGridRow[1] + 2 * n - nBaseRow][nGridCol[1] + 2 * m];
            const __m128d vS = _mm_cvtepi32_pd(_mm_unpacklo_epi32(_mm_cvtsi32_si128(sRed), _mm_cvtsi32_si128(sBlue)));
            const __m128d w = _mm_mul_pd(vWu, _mm_set_pd(wv[1][b], wv[0][b]));
            vSum = _mm_add_pd(vSum, _mm_mul_pd(w, vS));
            vWeight = _mm_add_pd(vWeight, w);
            if ((m == 0 || m == 1) && (n == 0 || n == 1)) {
                vMin = _mm_min_pd(vMin, vS);
                vMax = _mm_max_pd(vMax, vS);
            }
        }
    }
    alignas(16) double dSum[2], dWeight[2], dMin[2], dMax[2];
    _mm_store_pd(dSum, vSum);
    _mm_store_pd(dWeight, vWeight);
    _mm_store_pd(dMin, vMin);
    _mm_store_pd(dMax, vMax);
    for (int k = 0; k < 2; ++k) {
        const double d = pixmath::Floor(dSum[k] / pixmath::WeightDivisor(dWeight[k]) + 0.5);
        nValue[k] = static_cast<unsigned>(std::min(std::max(d, dMin[k]), dMax[k]));
    }
}
#endif

// The origin (G, H) of the turned grid of the green sites at the position
// (y, x) of a Bayer image of pattern p: site (m, n) of the grid lies at row
// G + m + n and column H + m - n.
inline void GreenGridOrigin(int p, double y, double x, int& G, int& H)
{
    const int s = (p == 0 || p == 3) ? 1 : 0;
    const int e = pixmath::FloorToInt((x + y - s) / 2);
    const int f = pixmath::FloorToInt((y - x - s) / 2);
    G = e + f + s;
    H = e - f;
}

// The origin of colour k's grid (0 red, 1 blue), whose sites lie two
// pixels apart, at the position (y, x) of a Bayer image of pattern p.
inline void RedBlueGridOrigin(int p, int k, double y, double x, int& nRow, int& nCol)
{
    const int pr = k == 0 ? p / 2 : 1 - p / 2;
    const int pc = k == 0 ? p % 2 : 1 - p % 2;
    nRow = pr + 2 * pixmath::FloorToInt((y - pr) / 2);
    nCol = pc + 2 * pixmath::FloorToInt((x - pc) / 2);
}

}  // namespace

// The interpolated pixel of a Bayer image when every tap of every colour
// lies inside a whole-image crop mask and the rows: rows[i] holds the
// samples of row nBaseRow + i, for the 10 rows from floor(y) - 4, each at
// least floor(x) + 6 samples long. The sums of the general loop in the
// same order, with nothing tested per tap.
template <class T>
int CImageMx::BayerInteriorT(const T* const* rows, int nBaseRow, double y, double x, bool bCubic,
                             std::uint16_t out[3]) const
{
    const int p = m_nBayerPattern;
#ifdef QM_INTERP_SIMD
    if (interpsimd::Enabled()) {
        // The three colours in the lanes of one kernel: red, blue, green.
        unsigned nValue[3];
        if (!interpsimd::BayerColoursAtPosition(rows, nBaseRow, y, x, p, bCubic, nValue)) {
            // A fraction rounded onto the end of its interval: the kernel
            // decides each weight, laid out by tap with the lanes side by
            // side.
            int nGridRow[3], nGridCol[3];
            double dU[3], dV[3];
            for (int k = 0; k < 2; ++k) {
                RedBlueGridOrigin(p, k, y, x, nGridRow[k], nGridCol[k]);
                dU[k] = (x - nGridCol[k]) / 2;
                dV[k] = (y - nGridRow[k]) / 2;
            }
            int G, H;
            GreenGridOrigin(p, y, x, G, H);
            nGridRow[2] = G;
            nGridCol[2] = H;
            dU[2] = ((x - H) + (y - G)) / 2;
            dV[2] = ((y - G) - (x - H)) / 2;
            alignas(32) double wu[4][4], wv[4][4];
            const int nTaps = bCubic ? 4 : 2;
            for (int k = 0; k < 3; ++k) {
                double w[4] = {0, 0, 0, 0};
                GridWeights(dU[k], bCubic, w);
                for (int a = 0; a < nTaps; ++a)
                    wu[a][k] = w[a];
                GridWeights(dV[k], bCubic, w);
                for (int a = 0; a < nTaps; ++a)
                    wv[a][k] = w[a];
            }
            for (int a = 0; a < nTaps; ++a)
                wu[a][3] = wv[a][3] = 0;
            interpsimd::BayerColours(rows, nBaseRow, nGridRow, nGridCol, wu, wv, bCubic, nValue);
        }
        out[2] = static_cast<std::uint16_t>(std::min(AdjustBayer(nValue[0], 0), 65535u));
        out[1] = static_cast<std::uint16_t>(std::min(AdjustBayer(nValue[2], 1), 65535u));
        out[0] = static_cast<std::uint16_t>(std::min(AdjustBayer(nValue[1], 2), 65535u));
        return 1;
    }
#endif
    // Green on the turned grid of the green sites.
    unsigned nGreen;
    {
        int G, H;
        GreenGridOrigin(p, y, x, G, H);
        const double u = ((x - H) + (y - G)) / 2;
        const double v = ((y - G) - (x - H)) / 2;
        double wu[4], wv[4];
        GridWeights(u, bCubic, wu);
        GridWeights(v, bCubic, wv);
        auto site = [&](int m, int n) { return std::pair{G + m + n, H + m - n}; };
        nGreen = bCubic ? GridInterior<4>(rows, nBaseRow, site, wu, wv) : GridInterior<2>(rows, nBaseRow, site, wu, wv);
    }
    // Red and blue on their own grids, two pixels apart.
    unsigned nRB[2];
    int nGridRow[2], nGridCol[2];
    double wu[2][4], wv[2][4];
    for (int k = 0; k < 2; ++k) {
        RedBlueGridOrigin(p, k, y, x, nGridRow[k], nGridCol[k]);
        GridWeights((x - nGridCol[k]) / 2, bCubic, wu[k]);
        GridWeights((y - nGridRow[k]) / 2, bCubic, wv[k]);
    }
#ifdef QM_PIXEL_SSE2
    // Both grids have the same shape: one lane each.
    if (bCubic)
        RedBlueInterior<4>(rows, nBaseRow, nGridRow, nGridCol, wu, wv, nRB);
    else
        RedBlueInterior<2>(rows, nBaseRow, nGridRow, nGridCol, wu, wv, nRB);
#else
    for (int k = 0; k < 2; ++k) {
        const int G = nGridRow[k], H = nGridCol[k];
        auto site = [&](int m, int n) { return std::pair{G + 2 * n, H + 2 * m}; };
        nRB[k] = bCubic ? GridInterior<4>(rows, nBaseRow, site, wu[k], wv[k])
                        : GridInterior<2>(rows, nBaseRow, site, wu[k], wv[k]);
    }
#endif
    out[2] = static_cast<std::uint16_t>(std::min(AdjustBayer(nRB[0], 0), 65535u));
    out[1] = static_cast<std::uint16_t>(std::min(AdjustBayer(nGreen, 1), 65535u));
    out[0] = static_cast<std::uint16_t>(std::min(AdjustBayer(nRB[1], 2), 65535u));
    return 1;
}

template <class T>
int CImageMx::BayerPixelAtT(double y, double x, std::uint16_t out[3], int nMethod) const
{
    out[0] = out[1] = out[2] = 0;
    {
        const int nNearRow = pixmath::FloorToInt(y + 0.5);
        const int nNearCol = pixmath::FloorToInt(x + 0.5);
        if (nNearCol < 0 || !m_CropMask.IsInside(nNearRow, nNearCol))
            return 0;
    }
    const bool bCubic = nMethod == INTERP_BICUBIC;
    const int nLo = bCubic ? -1 : 0;
    const int nTaps = bCubic ? 4 : 2;
    const int p = m_nBayerPattern;

    // Every tap of every colour lies within 4 rows and columns of the
    // position: fetch those rows once, and test nothing per tap when the
    // whole block is inside a whole-image crop mask and the rows.
    const int nBaseRow = pixmath::FloorToInt(y) - 4;
    const int nBaseCol = pixmath::FloorToInt(x) - 4;
    constexpr int kBlock = 10;
    const T* rows[kBlock];
    std::size_t sizes[kBlock];
    const bool bInterior = m_CropMask.m_bWhole && nBaseRow >= 0 && nBaseCol >= 0 &&
                           m_CropMask.m_rcBounds.Contains(nBaseRow, nBaseCol) &&
                           m_CropMask.m_rcBounds.Contains(nBaseRow + kBlock - 1, nBaseCol + kBlock - 1) &&
                           InteriorRows<T>(nBaseRow, kBlock, static_cast<std::size_t>(nBaseCol + kBlock), rows);
    if (bInterior)
        return BayerInteriorT<T>(rows, nBaseRow, y, x, bCubic, out);
    for (int i = 0; i < kBlock; ++i)
        rows[i] = RowSamples<T>(nBaseRow + i, sizes[i]);

    // Sums the taps of one colour: site(m, n) gives the tap's row and column.
    auto interpolate = [&](auto site, double u, double v, unsigned& nValue) -> bool {
        double wu[4], wv[4];
        GridWeights(u, bCubic, wu);
        GridWeights(v, bCubic, wv);
        double dSum = 0, dWeight = 0;
        unsigned nMin = 65535, nMax = 0, nAllMin = 65535, nAllMax = 0;
        bool bNearAny = false, bAny = false;
        for (int a = 0; a < nTaps; ++a) {
            for (int b = 0; b < nTaps; ++b) {
                const int m = nLo + a, n = nLo + b;
                const auto [r, c] = site(m, n);
                const int i = r - nBaseRow;
                if (i < 0 || i >= kBlock || c < 0 || !rows[i] || static_cast<std::size_t>(c) >= sizes[i] ||
                    !m_CropMask.IsInside(r, c))
                    continue;
                const T* pRow = rows[i];
                const unsigned s = pRow[c];
                const double w = wu[a] * wv[b];
                dSum += w * s;
                dWeight += w;
                bAny = true;
                nAllMin = std::min(nAllMin, s);
                nAllMax = std::max(nAllMax, s);
                if ((m == 0 || m == 1) && (n == 0 || n == 1)) {
                    bNearAny = true;
                    nMin = std::min(nMin, s);
                    nMax = std::max(nMax, s);
                }
            }
        }
        if (!bAny)
            return false;
        if (!bNearAny) {
            // None of the nearest sites is inside: hold the value within the
            // sites that are, rather than inventing one.
            nMin = nAllMin;
            nMax = nAllMax;
        }
        nValue = pixmath::HeldGridValue(dSum, dWeight, nMin, nMax);
        return true;
    };

    // Green on the turned grid of the green sites.
    unsigned nGreen;
    {
        int G, H;
        GreenGridOrigin(p, y, x, G, H);
        const double u = ((x - H) + (y - G)) / 2;
        const double v = ((y - G) - (x - H)) / 2;
        if (!interpolate([&](int m, int n) { return std::pair{G + m + n, H + m - n}; }, u, v, nGreen))
            return 0;
    }
    // Red and blue on their own grids, two pixels apart.
    unsigned nRB[2];
    int nGridRow[2], nGridCol[2];
    double dU[2], dV[2];
    for (int k = 0; k < 2; ++k) {
        RedBlueGridOrigin(p, k, y, x, nGridRow[k], nGridCol[k]);
        dU[k] = (x - nGridCol[k]) / 2;
        dV[k] = (y - nGridRow[k]) / 2;
    }
    for (int k = 0; k < 2; ++k) {
        const int G = nGridRow[k], H = nGridCol[k];
        if (!interpolate([&](int m, int n) { return std::pair{G + 2 * n, H + 2 * m}; }, dU[k], dV[k], nRB[k]))
            return 0;
    }
    out[2] = static_cast<std::uint16_t>(std::min(AdjustBayer(nRB[0], 0), 65535u));
    out[1] = static_cast<std::uint16_t>(std::min(AdjustBayer(nGreen, 1), 65535u));
    out[0] = static_cast<std::uint16_t>(std::min(AdjustBayer(nRB[1], 2), 65535u));
    return 1;
}

int CImageMx::GetPixelWordsAt(double y, double x, std::uint16_t out[3], int nMethod) const
{
    if (!UsablePosition(y, x)) {
        out[0] = out[1] = out[2] = 0;
        return 0;
    }
    // Pixels well inside a whole-image crop take the vector kernels where
    // the processor has them.
    if (m_CropMask.m_bWhole && interpsimd::Enabled() && !IsBayerPattern(m_nBayerPattern) &&
        interpsimd::InteriorAt(*this, y, x, out, nMethod))
        return 1;
    if (IsBayerPattern(m_nBayerPattern))
        return m_b16Bit ? BayerPixelAtT<std::uint16_t>(y, x, out, nMethod)
                        : BayerPixelAtT<std::uint8_t>(y, x, out, nMethod);
    return m_b16Bit ? PixelAtT<std::uint16_t>(y, x, out, nMethod) : PixelAtT<std::uint8_t>(y, x, out, nMethod);
}

template <class T>
void CImageMx::BayerRowAtT(const double* pY, const double* pX, const std::uint8_t* pUse, int nCount,
                           std::uint16_t* pOut, std::uint8_t* pIn, int nMethod) const
{
    constexpr int kBlock = 10;
    // The rows the interior blocks can reach: from the lowest block's first
    // row to the highest block's last.
    int nLow = std::numeric_limits<int>::max(), nHigh = std::numeric_limits<int>::min();
#ifdef QM_INTERP_SIMD
    if (interpsimd::Enabled()) {
        int nLowFloor, nHighFloor;
        if (interpsimd::UsedRowRange(pY, pX, pUse, nCount, kFarOut, nLowFloor, nHighFloor)) {
            nLow = nLowFloor - 4;
            nHigh = nHighFloor - 4;
        }
    } else
#endif
    {
        for (int i = 0; i < nCount; ++i)
            if (pUse[i] && UsablePosition(pY[i], pX[i])) {
                const int r = pixmath::FloorToInt(pY[i]) - 4;
                nLow = std::min(nLow, r);
                nHigh = std::max(nHigh, r);
            }
    }
    const tImageRect& rcBounds = m_CropMask.m_rcBounds;
    const int nFirst = std::max({nLow, 0, rcBounds.nFirstRow});
    const int nHeld = static_cast<int>(std::min<std::size_t>(m_nRowsHeld, std::numeric_limits<int>::max()));
    const int nEnd = nLow <= nHigh ? std::min({nHigh + kBlock, rcBounds.nEndRow, nHeld}) : nFirst;
    const int nTable = std::max(nEnd - nFirst, 0);
    // Row pointers and sizes of the reachable rows; a missing row or one
    // of the other type is null with size 0, and sends its blocks to the
    // general getter.
    std::vector<const T*> rows(static_cast<std::size_t>(nTable));
    std::vector<std::size_t> sizes(static_cast<std::size_t>(nTable));
    std::size_t nMinSize = std::numeric_limits<std::size_t>::max();
    for (int i = 0; i < nTable; ++i) {
        rows[i] = RowSamples<T>(nFirst + i, sizes[i]);
        if (!rows[i])
            sizes[i] = 0;
        nMinSize = std::min(nMinSize, sizes[i]);
    }
    const bool bCubic = nMethod == INTERP_BICUBIC;
    // Whether the block of taps of position i lies inside the crop mask and
    // the table; nBaseRow its first row.
    auto interior = [&](int i, int& nBaseRow) {
        const double y = pY[i], x = pX[i];
        if (!pUse[i] || !UsablePosition(y, x))
            return false;
        nBaseRow = pixmath::FloorToInt(y) - 4;
        const int nBaseCol = pixmath::FloorToInt(x) - 4;
        const std::size_t nNeed = static_cast<std::size_t>(std::max(nBaseCol, 0)) + kBlock;
        bool bInterior = nBaseRow >= nFirst && nBaseRow + kBlock <= nEnd && nBaseCol >= 0 &&
                         rcBounds.Contains(nBaseRow, nBaseCol) &&
                         rcBounds.Contains(nBaseRow + kBlock - 1, nBaseCol + kBlock - 1);
        if (bInterior && nNeed > nMinSize)
            for (int k = 0; bInterior && k < kBlock; ++k)
                bInterior = sizes[static_cast<std::size_t>(nBaseRow - nFirst + k)] >= nNeed;
        return bInterior;
    };
    // With the vector kernels, the runs of four positions far enough from
    // the edges go through the four-pixel kernel first, which loads whole
    // runs of samples around the taps (columns floor(x) - 7 to
    // floor(x) + 9); it marks the pixels it does in pIn, and the loop below
    // does the others.
    bool bRun = false;
#ifdef QM_INTERP_SIMD
    if (interpsimd::Enabled() && nTable > 0) {
        interpsimd::tBayerLevels levels;
        for (int k = 0; k < 3; ++k) {
            levels.dOffset[k] = static_cast<double>(m_nChanOffset[k]);
            levels.dMult[k] = m_dMult[k];
        }
        levels.dCap = static_cast<double>(std::min(m_nClipMax, 65535u));
        interpsimd::tBayerRun run;
        run.nFirstRow = nFirst;
        run.dLowRow = nFirst + 4.0;
        run.dHighRow = nEnd - 6.0;
        run.dLowCol = std::max(rcBounds.nFirstCol + 4.0, 7.0);
        const double dShortest = static_cast<double>(std::min<std::size_t>(nMinSize, std::numeric_limits<int>::max()));
        run.dHighCol = std::min(rcBounds.nEndCol - 6.0, dShortest - 10.0);
        interpsimd::BayerColoursRun(rows.data(), run, pY, pX, pUse, nCount, m_nBayerPattern, bCubic, levels, pOut, pIn);
        bRun = true;
    }
#endif
    for (int i = 0; i < nCount; ++i) {
        if (bRun && pIn[i])
            continue;
        std::uint16_t* out = pOut + 3 * static_cast<std::size_t>(i);
        int nBaseRow;
        if (!pUse[i]) {
            out[0] = out[1] = out[2] = 0;
            pIn[i] = 0;
        } else if (interior(i, nBaseRow)) {
            pIn[i] = static_cast<std::uint8_t>(
                BayerInteriorT<T>(rows.data() + (nBaseRow - nFirst), nBaseRow, pY[i], pX[i], bCubic, out));
        } else {
            pIn[i] = GetPixelWordsAt(pY[i], pX[i], out, nMethod) != 0 ? 1 : 0;
        }
    }
}

void CImageMx::GetPixelWordsRowAt(const double* pY, const double* pX, const std::uint8_t* pUse, int nCount,
                                  std::uint16_t* pOut, std::uint8_t* pIn, int nMethod) const
{
    if (IsBayerPattern(m_nBayerPattern) && m_CropMask.m_bWhole) {
        if (m_b16Bit)
            BayerRowAtT<std::uint16_t>(pY, pX, pUse, nCount, pOut, pIn, nMethod);
        else
            BayerRowAtT<std::uint8_t>(pY, pX, pUse, nCount, pOut, pIn, nMethod);
        return;
    }
    for (int i = 0; i < nCount; ++i) {
        std::uint16_t* out = pOut + 3 * static_cast<std::size_t>(i);
        if (pUse[i])
            pIn[i] = GetPixelWordsAt(pY[i], pX[i], out, nMethod) != 0 ? 1 : 0;
        else {
            out[0] = out[1] = out[2] = 0;
            pIn[i] = 0;
        }
    }
}
