// Vector kernels of sub-pixel interpolation (see InterpSimd.h).
//
// This file is built with floating-point contraction off, and its kernels
// target AVX2 without FMA: every product is rounded before it is added, as
// in the scalar loops.

#include "imagedata/InterpSimd.h"
#include "imagedata/InterpSimdCubic.h"

#include "imagedata/ImageMx.h"
#include "imagedata/PixelMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#ifdef QM_INTERP_SIMD
#include <immintrin.h>
#endif

namespace interpsimd {

#ifdef QM_INTERP_SIMD

namespace {

bool DetectAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool g_bSupported = DetectAvx2();

}  // namespace

std::atomic<bool> g_bEnabled{g_bSupported};

namespace {

// The three samples of the tap at p as 32-bit lanes 0 to 2 (lane 3 holds
// the next sample or 0). The block's last tap (bLast) is loaded from one
// sample earlier and shifted down, so that nothing beyond the block is read.
// The shift acts on the loaded bytes, which keeps it off the shuffle unit.
template <class T, bool bLast>
QM_TARGET_AVX2 inline __m128i LoadTap(const T* p)
{
    if constexpr (sizeof(T) == 2) {
        __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bLast ? p - 1 : p));
        if constexpr (bLast)
            v = _mm_srli_epi64(v, 16);
        return _mm_cvtepu16_epi32(v);
    } else {
        std::int32_t i;
        std::memcpy(&i, bLast ? p - 1 : p, sizeof i);
        __m128i v = _mm_cvtsi32_si128(i);
        if constexpr (bLast)
            v = _mm_srli_epi32(v, 8);
        return _mm_cvtepu8_epi32(v);
    }
}

// The kernel sums of an NT x NT block with the scalar loop's order: each
// row's taps weighted by wx in turn, then the rows weighted by wy in turn,
// then the division by the weight sum, the rounding and the hold within the
// nearest 2 x 2 taps. Lanes 0 to 2 are the channels (lane 3 is unused).
// Weights are broadcast from memory, which keeps the shuffle unit free for
// the sample loads.
//
// The scalar sums start from 0; here they start from the first product.
// The two differ only when that product is -0, and then only in the sign of
// a zero: every later sum, product and quotient is then either the same or
// a zero of the other sign. A channel's + 0.5 gives 0.5 for both, and a
// zero weight sum is replaced by 0.01 whatever its sign.
template <class T, int NT>
QM_TARGET_AVX2 inline void RgbKernel(const T* const rows[], int cFirst, double fy, double fx, std::uint16_t out[3])
{
    // Weights by tap: tap k of the cubic is in lane kLaneOfTap[k].
    alignas(32) double wx[4], wy[4];
    int nLane[4] = {0, 1, 2, 3};
    if constexpr (NT == 4) {
        _mm256_store_pd(wx, CubicWeights(fx));
        _mm256_store_pd(wy, CubicWeights(fy));
        for (int k = 0; k < 4; ++k)
            nLane[k] = kLaneOfTap[k];
    } else {
        wx[0] = 1 - fx;
        wx[1] = 1 - (1 - fx);
        wy[0] = 1 - fy;
        wy[1] = 1 - (1 - fy);
    }
    // The weight sum as the general loop forms it: the row's weights in
    // turn (no weight is -0, so the start from 0 changes nothing), then each
    // row's share in turn.
    double dRowWeight = wx[nLane[0]];
    for (int k = 1; k < NT; ++k)
        dRowWeight += wx[nLane[k]];
    double dWeight = wy[nLane[0]] * dRowWeight;
    for (int i = 1; i < NT; ++i)
        dWeight += wy[nLane[i]] * dRowWeight;

    constexpr int nNear = NT == 4 ? 1 : 0;  // first of the nearest taps
    const std::size_t nOffset = static_cast<std::size_t>(cFirst) * 3;
    __m256d sum = _mm256_setzero_pd();
    __m128i nMin = _mm_setzero_si128(), nMax = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int i = 0; i < NT; ++i) {
        const T* p = rows[i] + nOffset;
        __m128i taps[NT];
#pragma GCC unroll 4
        for (int k = 0; k < NT - 1; ++k)
            taps[k] = LoadTap<T, false>(p + 3 * k);
        taps[NT - 1] = LoadTap<T, true>(p + 3 * (NT - 1));
        __m256d rs = _mm256_mul_pd(_mm256_broadcast_sd(&wx[nLane[0]]), _mm256_cvtepi32_pd(taps[0]));
#pragma GCC unroll 4
        for (int k = 1; k < NT; ++k)
            rs = _mm256_add_pd(rs, _mm256_mul_pd(_mm256_broadcast_sd(&wx[nLane[k]]), _mm256_cvtepi32_pd(taps[k])));
        const __m256d prod = _mm256_mul_pd(_mm256_broadcast_sd(&wy[nLane[i]]), rs);
        sum = i == 0 ? prod : _mm256_add_pd(sum, prod);
        if (i == nNear) {
            nMin = _mm_min_epi32(taps[nNear], taps[nNear + 1]);
            nMax = _mm_max_epi32(taps[nNear], taps[nNear + 1]);
        } else if (i == nNear + 1) {
            nMin = _mm_min_epi32(nMin, _mm_min_epi32(taps[nNear], taps[nNear + 1]));
            nMax = _mm_max_epi32(nMax, _mm_max_epi32(taps[nNear], taps[nNear + 1]));
        }
    }
    const double dDiv = pixmath::WeightDivisor(dWeight);
    const __m256d d = _mm256_add_pd(_mm256_div_pd(sum, _mm256_set1_pd(dDiv)), _mm256_set1_pd(0.5));
    // The scalar code holds d within [min, max + 0.5] and then truncates.
    // Truncating first and holding the integer within [min, max] gives the
    // same: below min both give min (min >= 0, and a truncated d < min is
    // < min), above max + 0.5 both give max, and in between the same
    // truncation. |d| stays far below 2^31 (the weight sum is at least 0.01
    // in size), so the truncation cannot overflow.
    __m128i v = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(d), nMin), nMax);
    v = _mm_packus_epi32(v, v);
    // Channel 0 (red) goes to out[2], channel 2 (blue) to out[0].
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2));
    const std::uint32_t nLow = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(out, &nLow, sizeof nLow);
    out[2] = static_cast<std::uint16_t>(_mm_extract_epi16(v, 2));
}

// Lane i of the cubic weights' vector in tap order: tap i in lane i.
constexpr int kTapOrder = kLaneOfTap[0] | kLaneOfTap[1] << 2 | kLaneOfTap[2] << 4 | kLaneOfTap[3] << 6;

// The bicubic sums of a one-channel image with the scalar loop's order, one
// lane per row of the block: lane i sums row i's taps weighted by wx in
// turn, then the rows' shares are added in turn. The sums start from the
// first product, as in RgbKernel; the ending is the scalar code's.
template <class T>
QM_TARGET_AVX2 inline void MonoCubicKernel(const T* const rows[4], int cFirst, double fy, double fx,
                                           std::uint16_t out[3])
{
    alignas(32) double wx[4], wy[4];
    const __m256d vy = CubicWeights(fy);
    _mm256_store_pd(wx, CubicWeights(fx));
    _mm256_store_pd(wy, vy);
    const double dRowWeight = ((wx[kLaneOfTap[0]] + wx[kLaneOfTap[1]]) + wx[kLaneOfTap[2]]) + wx[kLaneOfTap[3]];
    const double dWeight =
        ((wy[kLaneOfTap[0]] * dRowWeight + wy[kLaneOfTap[1]] * dRowWeight) + wy[kLaneOfTap[2]] * dRowWeight) +
        wy[kLaneOfTap[3]] * dRowWeight;

    // The 4 x 4 block turned so that tap k of every row is in one vector.
    __m128i a[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const T* p = rows[i] + cFirst;
        if constexpr (sizeof(T) == 2) {
            a[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        } else {
            std::int32_t n;
            std::memcpy(&n, p, sizeof n);
            a[i] = _mm_cvtsi32_si128(n);
        }
    }
    __m128i taps[4];
    if constexpr (sizeof(T) == 2) {
        const __m128i t01 = _mm_unpacklo_epi16(a[0], a[1]), t23 = _mm_unpacklo_epi16(a[2], a[3]);
        const __m128i lo = _mm_unpacklo_epi32(t01, t23), hi = _mm_unpackhi_epi32(t01, t23);
        taps[0] = _mm_cvtepu16_epi32(lo);
        taps[1] = _mm_cvtepu16_epi32(_mm_unpackhi_epi64(lo, lo));
        taps[2] = _mm_cvtepu16_epi32(hi);
        taps[3] = _mm_cvtepu16_epi32(_mm_unpackhi_epi64(hi, hi));
    } else {
        const __m128i t = _mm_unpacklo_epi16(_mm_unpacklo_epi8(a[0], a[1]), _mm_unpacklo_epi8(a[2], a[3]));
        taps[0] = _mm_cvtepu8_epi32(t);
        taps[1] = _mm_cvtepu8_epi32(_mm_srli_si128(t, 4));
        taps[2] = _mm_cvtepu8_epi32(_mm_srli_si128(t, 8));
        taps[3] = _mm_cvtepu8_epi32(_mm_srli_si128(t, 12));
    }
    __m256d rs = _mm256_mul_pd(_mm256_broadcast_sd(&wx[kLaneOfTap[0]]), _mm256_cvtepi32_pd(taps[0]));
#pragma GCC unroll 4
    for (int k = 1; k < 4; ++k)
        rs = _mm256_add_pd(rs, _mm256_mul_pd(_mm256_broadcast_sd(&wx[kLaneOfTap[k]]), _mm256_cvtepi32_pd(taps[k])));
    const __m256d shares = _mm256_mul_pd(_mm256_permute4x64_pd(vy, kTapOrder), rs);
    const __m128d lo = _mm256_castpd256_pd128(shares), hi = _mm256_extractf128_pd(shares, 1);
    const double dSum = ((_mm_cvtsd_f64(lo) + _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo))) + _mm_cvtsd_f64(hi)) +
                        _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));

    // The range of the nearest taps: rows 1 and 2 (lanes 1 and 2) of taps 1
    // and 2.
    __m128i nLo = _mm_min_epi32(taps[1], taps[2]), nHi = _mm_max_epi32(taps[1], taps[2]);
    nLo = _mm_min_epi32(nLo, _mm_srli_si128(nLo, 4));
    nHi = _mm_max_epi32(nHi, _mm_srli_si128(nHi, 4));
    const unsigned nMin = static_cast<unsigned>(_mm_extract_epi32(nLo, 1));
    const unsigned nMax = static_cast<unsigned>(_mm_extract_epi32(nHi, 1));

    out[0] = out[1] = out[2] = pixmath::HeldSample(dSum, pixmath::WeightDivisor(dWeight), nMin, nMax);
}

// The bilinear sums of a one-channel image with the scalar loop's order,
// one lane per row of the 2 x 2 block; the ending is the scalar code's.
template <class T>
QM_TARGET_AVX2 inline void MonoLinearKernel(const T* const rows[2], int cFirst, double fy, double fx,
                                            std::uint16_t out[3])
{
    const double wx0 = 1 - fx, wx1 = 1 - (1 - fx);
    const double wy0 = 1 - fy, wy1 = 1 - (1 - fy);
    const double dRowWeight = wx0 + wx1;  // no weight is -0: the start from 0 changes nothing
    const double dWeight = wy0 * dRowWeight + wy1 * dRowWeight;

    // Lanes 0 to 3: row 0 tap 0, row 1 tap 0, row 0 tap 1, row 1 tap 1.
    __m128i taps;
    if constexpr (sizeof(T) == 2) {
        std::int32_t a, b;
        std::memcpy(&a, rows[0] + cFirst, sizeof a);
        std::memcpy(&b, rows[1] + cFirst, sizeof b);
        taps = _mm_cvtepu16_epi32(_mm_unpacklo_epi16(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
    } else {
        std::uint16_t a, b;
        std::memcpy(&a, rows[0] + cFirst, sizeof a);
        std::memcpy(&b, rows[1] + cFirst, sizeof b);
        taps = _mm_cvtepu8_epi32(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
    }
    const __m128d rs = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(wx0), _mm_cvtepi32_pd(taps)),
                                  _mm_mul_pd(_mm_set1_pd(wx1), _mm_cvtepi32_pd(_mm_srli_si128(taps, 8))));
    const __m128d shares = _mm_mul_pd(_mm_set_pd(wy1, wy0), rs);
    const double dSum = _mm_cvtsd_f64(shares) + _mm_cvtsd_f64(_mm_unpackhi_pd(shares, shares));

    // All four taps are the nearest.
    __m128i nLo = _mm_min_epi32(taps, _mm_srli_si128(taps, 8)), nHi = _mm_max_epi32(taps, _mm_srli_si128(taps, 8));
    nLo = _mm_min_epi32(nLo, _mm_srli_si128(nLo, 4));
    nHi = _mm_max_epi32(nHi, _mm_srli_si128(nHi, 4));
    const unsigned nMin = static_cast<unsigned>(_mm_cvtsi128_si32(nLo));
    const unsigned nMax = static_cast<unsigned>(_mm_cvtsi128_si32(nHi));

    out[0] = out[1] = out[2] = pixmath::HeldSample(dSum, pixmath::WeightDivisor(dWeight), nMin, nMax);
}

}  // namespace

namespace {

// The taps of one pixel for the colour kernel: rows[i] is row nBaseRow + i;
// each colour's grid row and column and its weights by tap, lanes red,
// blue, green.
template <class T>
struct tBayerTaps {
    const T* const* rows;
    int nBaseRow;
    int nRow[3];
    int nCol[3];
    alignas(32) double wu[4][4];
    alignas(32) double wv[4][4];
};

// The colour kernel for K pixels at once: each pixel's sums in its own
// registers, so that the chains of additions (which keep the scalar order)
// run side by side.
template <class T, int NT, int K>
QM_TARGET_AVX2 __attribute__((always_inline)) inline void BayerColoursK(const tBayerTaps<T>* taps,
                                                                        unsigned (*nValue)[3])
{
    constexpr int nLo = NT == 4 ? -1 : 0;
    __m256d vSum[K], vWeight[K], vMin[K], vMax[K];
    for (int k = 0; k < K; ++k) {
        vSum[k] = _mm256_setzero_pd();
        vWeight[k] = _mm256_setzero_pd();
        vMin[k] = _mm256_set1_pd(65535.0);
        vMax[k] = _mm256_setzero_pd();
    }
#pragma GCC unroll 4
    for (int a = 0; a < NT; ++a) {
        const int m = nLo + a;
#pragma GCC unroll 4
        for (int b = 0; b < NT; ++b) {
            const int n = nLo + b;
#pragma GCC unroll 2
            for (int k = 0; k < K; ++k) {
                const tBayerTaps<T>& t = taps[k];
                const int sRed = t.rows[t.nRow[0] + 2 * n - t.nBaseRow][t.nCol[0] + 2 * m];
                const int sBlue = t.rows[t.nRow[1] + 2 * n - t.nBaseRow][t.nCol[1] + 2 * m];
                const int sGreen = t.rows[t.nRow[2] + m + n - t.nBaseRow][t.nCol[2] + m - n];
                const __m256d vS = _mm256_cvtepi32_pd(_mm_setr_epi32(sRed, sBlue, sGreen, 0));
                const __m256d w = _mm256_mul_pd(_mm256_load_pd(t.wu[a]), _mm256_load_pd(t.wv[b]));
                vSum[k] = _mm256_add_pd(vSum[k], _mm256_mul_pd(w, vS));
                vWeight[k] = _mm256_add_pd(vWeight[k], w);
                if ((m == 0 || m == 1) && (n == 0 || n == 1)) {
                    vMin[k] = _mm256_min_pd(vMin[k], vS);
                    vMax[k] = _mm256_max_pd(vMax[k], vS);
                }
            }
        }
    }
    // HeldGridValue in the lanes: the weight sum or 0.01 when it is that
    // small, the rounded quotient (floor gives the scalar Floor's value)
    // held within the nearest taps.
    for (int k = 0; k < K; ++k) {
        const __m256d vAbsWeight = _mm256_andnot_pd(_mm256_set1_pd(-0.0), vWeight[k]);
        const __m256d vDiv = _mm256_blendv_pd(_mm256_set1_pd(0.01), vWeight[k],
                                              _mm256_cmp_pd(vAbsWeight, _mm256_set1_pd(0.01), _CMP_GT_OQ));
        __m256d d = _mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(vSum[k], vDiv), _mm256_set1_pd(0.5)));
        d = _mm256_min_pd(_mm256_max_pd(d, vMin[k]), vMax[k]);
        alignas(16) std::int32_t nOut[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(nOut), _mm256_cvttpd_epi32(d));
        for (int j = 0; j < 3; ++j)
            nValue[k][j] = static_cast<unsigned>(nOut[j]);
    }
}

template <class T, int NT>
QM_TARGET_AVX2 __attribute__((always_inline)) inline void
BayerColoursT(const T* const* rows, int nBaseRow, const int nRow[3], const int nCol[3], const double (&wu)[4][4],
              const double (&wv)[4][4], unsigned nValue[3])
{
    tBayerTaps<T> t;
    t.rows = rows;
    t.nBaseRow = nBaseRow;
    for (int k = 0; k < 3; ++k) {
        t.nRow[k] = nRow[k];
        t.nCol[k] = nCol[k];
    }
    for (int a = 0; a < NT; ++a)
        for (int k = 0; k < 4; ++k) {
            t.wu[a][k] = wu[a][k];
            t.wv[a][k] = wv[a][k];
        }
    unsigned nOut[1][3];
    BayerColoursK<T, NT, 1>(&t, nOut);
    for (int k = 0; k < 3; ++k)
        nValue[k] = nOut[0][k];
}

}  // namespace

QM_TARGET_AVX2 void BayerColours(const std::uint16_t* const* rows, int nBaseRow, const int nRow[3], const int nCol[3],
                                 const double (&wu)[4][4], const double (&wv)[4][4], bool bCubic, unsigned nValue[3])
{
    if (bCubic)
        BayerColoursT<std::uint16_t, 4>(rows, nBaseRow, nRow, nCol, wu, wv, nValue);
    else
        BayerColoursT<std::uint16_t, 2>(rows, nBaseRow, nRow, nCol, wu, wv, nValue);
}

QM_TARGET_AVX2 void BayerColours(const std::uint8_t* const* rows, int nBaseRow, const int nRow[3], const int nCol[3],
                                 const double (&wu)[4][4], const double (&wv)[4][4], bool bCubic, unsigned nValue[3])
{
    if (bCubic)
        BayerColoursT<std::uint8_t, 4>(rows, nBaseRow, nRow, nCol, wu, wv, nValue);
    else
        BayerColoursT<std::uint8_t, 2>(rows, nBaseRow, nRow, nCol, wu, wv, nValue);
}

namespace {

// The cubic kernel's inner taps, (1.5 t - 2.5) t t + 1, and outer taps,
// ((-0.5 t + 2.5) t - 4) t + 2, in each lane as the scalar code has them.
QM_TARGET_AVX2 inline __m256d InnerTaps(__m256d t)
{
    const __m256d a = _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(1.5), t), _mm256_set1_pd(2.5));
    return _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(a, t), t), _mm256_set1_pd(1.0));
}

QM_TARGET_AVX2 inline __m256d OuterTaps(__m256d t)
{
    const __m256d a = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(-0.5), t), _mm256_set1_pd(2.5));
    const __m256d b = _mm256_sub_pd(_mm256_mul_pd(a, t), _mm256_set1_pd(4.0));
    return _mm256_add_pd(_mm256_mul_pd(b, t), _mm256_set1_pd(2.0));
}

// InterpTapWeights of the fractions in the lanes of f, by tap: the scalar
// expressions with the same operations in the same order.
template <bool bCubic>
QM_TARGET_AVX2 inline void TapWeightVectors(__m256d f, __m256d (&w)[4])
{
    const __m256d one = _mm256_set1_pd(1.0);
    if constexpr (bCubic) {
        w[0] = OuterTaps(_mm256_add_pd(f, one));
        w[1] = InnerTaps(f);
        w[2] = InnerTaps(_mm256_sub_pd(one, f));
        w[3] = OuterTaps(_mm256_sub_pd(_mm256_set1_pd(2.0), f));
    } else {
        w[0] = _mm256_sub_pd(one, f);
        w[1] = _mm256_sub_pd(one, _mm256_sub_pd(one, f));
        w[2] = w[3] = _mm256_setzero_pd();
    }
}

// The same laid out by tap with the lanes side by side.
template <bool bCubic>
QM_TARGET_AVX2 inline void LaneTapWeights(__m256d f, double (&w)[4][4])
{
    __m256d v[4];
    TapWeightVectors<bCubic>(f, v);
    for (int a = 0; a < (bCubic ? 4 : 2); ++a)
        _mm256_store_pd(w[a], v[a]);
}

// The taps of the pixel at (y, x) of a Bayer image of pattern p: the
// grids' rows, columns and fractions taken in the lanes with the scalar
// code's operations. False when a fraction is not in [0, 1).
template <class T, bool bCubic>
QM_TARGET_AVX2 __attribute__((always_inline)) inline bool PrepareBayerTaps(const T* const* rows, int nBaseRow, double y,
                                                                           double x, int p, tBayerTaps<T>& t)
{
    const double pr = p / 2, pc = p % 2, s = (p == 0 || p == 3) ? 1 : 0;
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d vy = _mm_set1_pd(y), vx = _mm_set1_pd(x);
    // Red (low lane) and blue (high lane): G = pr + 2 floor((y - pr) / 2),
    // H = pc + 2 floor((x - pc) / 2), fractions (x - H) / 2 and (y - G) / 2.
    const __m128d vPr = _mm_setr_pd(pr, 1 - pr), vPc = _mm_setr_pd(pc, 1 - pc);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d vG = _mm_add_pd(vPr, _mm_mul_pd(two, _mm_floor_pd(_mm_mul_pd(_mm_sub_pd(vy, vPr), half))));
    const __m128d vH = _mm_add_pd(vPc, _mm_mul_pd(two, _mm_floor_pd(_mm_mul_pd(_mm_sub_pd(vx, vPc), half))));
    const __m128d vURB = _mm_mul_pd(_mm_sub_pd(vx, vH), half);
    const __m128d vVRB = _mm_mul_pd(_mm_sub_pd(vy, vG), half);
    // Green: e = floor((x + y - s) / 2) (low lane), f = floor((y - x - s) / 2)
    // (high lane); G = e + f + s, H = e - f; fractions
    // ((x - H) + (y - G)) / 2 and ((y - G) - (x - H)) / 2.
    const __m128d vs = _mm_set1_pd(s);
    const __m128d ef = _mm_floor_pd(_mm_mul_pd(_mm_sub_pd(_mm_setr_pd(x + y, y - x), vs), half));
    const double e = _mm_cvtsd_f64(ef), f = _mm_cvtsd_f64(_mm_unpackhi_pd(ef, ef));
    const double G = e + f + s, H = e - f;
    const double dx = x - H, dy = y - G;
    const __m256d u = _mm256_setr_m128d(vURB, _mm_setr_pd((dx + dy) * 0.5, 0.0));
    const __m256d v = _mm256_setr_m128d(vVRB, _mm_setr_pd((dy - dx) * 0.5, 0.0));
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d inUnit =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_GE_OQ), _mm256_cmp_pd(u, one, _CMP_LT_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OQ), _mm256_cmp_pd(v, one, _CMP_LT_OQ)));
    if (_mm256_movemask_pd(inUnit) != 0xF)
        return false;
    const __m128i nG = _mm_cvttpd_epi32(vG), nH = _mm_cvttpd_epi32(vH);
    t.rows = rows;
    t.nBaseRow = nBaseRow;
    t.nRow[0] = _mm_cvtsi128_si32(nG);
    t.nRow[1] = _mm_extract_epi32(nG, 1);
    t.nRow[2] = static_cast<int>(G);
    t.nCol[0] = _mm_cvtsi128_si32(nH);
    t.nCol[1] = _mm_extract_epi32(nH, 1);
    t.nCol[2] = static_cast<int>(H);
    LaneTapWeights<bCubic>(u, t.wu);
    LaneTapWeights<bCubic>(v, t.wv);
    return true;
}

template <class T>
QM_TARGET_AVX2 inline bool BayerColoursAtPositionT(const T* const* rows, int nBaseRow, double y, double x, int p,
                                                   bool bCubic, unsigned nValue[3])
{
    tBayerTaps<T> t;
    unsigned nOut[1][3];
    if (bCubic) {
        if (!PrepareBayerTaps<T, true>(rows, nBaseRow, y, x, p, t))
            return false;
        BayerColoursK<T, 4, 1>(&t, nOut);
    } else {
        if (!PrepareBayerTaps<T, false>(rows, nBaseRow, y, x, p, t))
            return false;
        BayerColoursK<T, 2, 1>(&t, nOut);
    }
    for (int k = 0; k < 3; ++k)
        nValue[k] = nOut[0][k];
    return true;
}

}  // namespace

QM_TARGET_AVX2 bool BayerColoursAtPosition(const std::uint16_t* const* rows, int nBaseRow, double y, double x,
                                           int nPattern, bool bCubic, unsigned nValue[3])
{
    return BayerColoursAtPositionT(rows, nBaseRow, y, x, nPattern, bCubic, nValue);
}

QM_TARGET_AVX2 bool BayerColoursAtPosition(const std::uint8_t* const* rows, int nBaseRow, double y, double x,
                                           int nPattern, bool bCubic, unsigned nValue[3])
{
    return BayerColoursAtPositionT(rows, nBaseRow, y, x, nPattern, bCubic, nValue);
}

// The rows of the block of taps, through the matrix's own fetch of a
// block's rows: rows[0..NT) from row rFirst on when every one exists, holds
// samples of type T and has the nNeed samples the block needs; else false.
struct tMatrixAccess {
    template <class T, int NT>
    static bool BlockRows(const CImageMx& mx, int rFirst, std::size_t nNeed, const T* rows[NT])
    {
        return mx.InteriorRows<T>(rFirst, NT, nNeed, rows);
    }
};

namespace {

// The getter's interior test and the kernel, with the position's floor and
// fractions taken for both coordinates at once. The fraction is v - floor(v)
// where the scalar code has v - double(int floor): the same value, and the
// same sign of zero but for v = -0, which the bicubic interior never sees
// (its first tap would be at -1) and whose fraction +0 or -0 gives the
// bilinear weights 1 and 0 either way. NC is the samples per pixel (1 or 3).
template <class T, int NT, int NC>
QM_TARGET_AVX2 inline bool InteriorAtT(const CImageMx& mx, double y, double x, std::uint16_t out[3])
{
    constexpr int nLo = NT == 4 ? -1 : 0;
    const __m128d v = _mm_set_pd(x, y);
    const __m128d vFloor = _mm_floor_pd(v);
    const __m128i n = _mm_cvttpd_epi32(vFloor);
    const int rFirst = _mm_cvtsi128_si32(n) + nLo;
    const int cFirst = _mm_extract_epi32(n, 1) + nLo;
    const tImageRect& rc = mx.m_CropMask.m_rcBounds;
    if (rFirst < 0 || cFirst < 0 || rFirst < rc.nFirstRow || cFirst < rc.nFirstCol || rFirst + NT > rc.nEndRow ||
        cFirst + NT > rc.nEndCol)
        return false;
    const T* rows[NT];
    if (!tMatrixAccess::BlockRows<T, NT>(mx, rFirst, static_cast<std::size_t>(cFirst + NT) * NC, rows))
        return false;
    const __m128d f = _mm_sub_pd(v, vFloor);
    const double fy = _mm_cvtsd_f64(f), fx = _mm_cvtsd_f64(_mm_unpackhi_pd(f, f));
    if constexpr (NC == 3)
        RgbKernel<T, NT>(rows, cFirst, fy, fx, out);
    else if constexpr (NT == 4)
        MonoCubicKernel<T>(rows, cFirst, fy, fx, out);
    else
        MonoLinearKernel<T>(rows, cFirst, fy, fx, out);
    return true;
}

}  // namespace

QM_TARGET_AVX2 bool InteriorAt(const CImageMx& mx, double y, double x, std::uint16_t out[3], int nMethod)
{
    const bool b16 = mx.m_b16Bit;
    if (mx.m_nChannels >= 3) {
        if (nMethod == INTERP_BICUBIC)
            return b16 ? InteriorAtT<std::uint16_t, 4, 3>(mx, y, x, out)
                       : InteriorAtT<std::uint8_t, 4, 3>(mx, y, x, out);
        return b16 ? InteriorAtT<std::uint16_t, 2, 3>(mx, y, x, out) : InteriorAtT<std::uint8_t, 2, 3>(mx, y, x, out);
    }
    if (nMethod == INTERP_BICUBIC)
        return b16 ? InteriorAtT<std::uint16_t, 4, 1>(mx, y, x, out) : InteriorAtT<std::uint8_t, 4, 1>(mx, y, x, out);
    return b16 ? InteriorAtT<std::uint16_t, 2, 1>(mx, y, x, out) : InteriorAtT<std::uint8_t, 2, 1>(mx, y, x, out);
}

namespace {

// The eight samples from p as 32-bit lanes 0 to 3 holding the samples at
// p[0], p[2], p[4], p[6] (the sites of one colour along a row), or four
// samples and lanes 0 and 1 for the bilinear block (NT 2).
template <class T, int NT>
QM_TARGET_AVX2 inline __m128i LoadEvenSites(const T* p)
{
    if constexpr (sizeof(T) == 2) {
        const __m128i v = NT == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                                  : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_and_si128(v, _mm_set1_epi32(0xFFFF));
    } else {
        __m128i v;
        if constexpr (NT == 4) {
            v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        } else {
            std::int32_t n;
            std::memcpy(&n, p, sizeof n);
            v = _mm_cvtsi32_si128(n);
        }
        return _mm_shuffle_epi8(v, _mm_setr_epi8(0, -1, -1, -1, 2, -1, -1, -1, 4, -1, -1, -1, 6, -1, -1, -1));
    }
}

// Lane j of x[p] to lane p of t[j]: the rows of four pixels turned into
// one vector per tap.
QM_TARGET_AVX2 inline void Transpose4(const __m128i x[4], __m128i t[4])
{
    const __m128i lo01 = _mm_unpacklo_epi32(x[0], x[1]), lo23 = _mm_unpacklo_epi32(x[2], x[3]);
    const __m128i hi01 = _mm_unpackhi_epi32(x[0], x[1]), hi23 = _mm_unpackhi_epi32(x[2], x[3]);
    t[0] = _mm_unpacklo_epi64(lo01, lo23);
    t[1] = _mm_unpackhi_epi64(lo01, lo23);
    t[2] = _mm_unpacklo_epi64(hi01, hi23);
    t[3] = _mm_unpackhi_epi64(hi01, hi23);
}

// The three colours of four pixels (colour k red, blue, green; lane q
// pixel q): taps[k][a][b] the samples of tap (a, b), wu[k] and wv[k] the
// weights by tap. The scalar grid loop in each lane: the sums from 0 in the
// order a, then b, the quotient by the weight sum (or 0.01 when it is that
// small) rounded down from + 0.5 and held within the nearest 2 x 2 taps;
// then the colour's black offset, factor and cap. The three colours' chains
// of additions run side by side.
template <int NT>
QM_TARGET_AVX2 __attribute__((always_inline)) inline void QuadGridValues(const std::int32_t (*taps)[NT][NT][4],
                                                                         const __m256d (*wu)[4], const __m256d (*wv)[4],
                                                                         const tBayerLevels& levels, __m256d vValue[3])
{
    constexpr int nNear = NT == 4 ? 1 : 0;
    constexpr int kLevel[3] = {0, 2, 1};  // the levels' index of red, blue, green
    __m256d vSum[3], vWeight[3];
    for (int k = 0; k < 3; ++k)
        vSum[k] = vWeight[k] = _mm256_setzero_pd();
        // A loop over a keeps each pass's products next to their additions
        // (unrolled whole, the compiler hoists all the products and spills).
#pragma GCC unroll 1
    for (int a = 0; a < NT; ++a) {
#pragma GCC unroll 4
        for (int b = 0; b < NT; ++b) {
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                const __m256d vS = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(taps[k][a][b])));
                const __m256d w = _mm256_mul_pd(wu[k][a], wv[k][b]);
                vSum[k] = _mm256_add_pd(vSum[k], _mm256_mul_pd(w, vS));
                vWeight[k] = _mm256_add_pd(vWeight[k], w);
            }
        }
    }
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        // The nearest taps' range, on the integer samples.
        auto tap = [&](int a, int b) {
            return _mm_load_si128(reinterpret_cast<const __m128i*>(taps[k][nNear + a][nNear + b]));
        };
        const __m128i nMin = _mm_min_epi32(_mm_min_epi32(tap(0, 0), tap(0, 1)), _mm_min_epi32(tap(1, 0), tap(1, 1)));
        const __m128i nMax = _mm_max_epi32(_mm_max_epi32(tap(0, 0), tap(0, 1)), _mm_max_epi32(tap(1, 0), tap(1, 1)));
        const __m256d vAbsWeight = _mm256_andnot_pd(_mm256_set1_pd(-0.0), vWeight[k]);
        const __m256d vDiv = _mm256_blendv_pd(_mm256_set1_pd(0.01), vWeight[k],
                                              _mm256_cmp_pd(vAbsWeight, _mm256_set1_pd(0.01), _CMP_GT_OQ));
        __m256d d = _mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(vSum[k], vDiv), _mm256_set1_pd(0.5)));
        d = _mm256_min_pd(_mm256_max_pd(d, _mm256_cvtepi32_pd(nMin)), _mm256_cvtepi32_pd(nMax));
        // The adjustment: max(v - offset, 0) times the factor, rounded down
        // from + 0.5; 0 unless above 0 (a factor that is not a number gives
        // 0), at most the cap. The held value is a whole number from 0 to
        // 65535, so its difference with the offset is exact, as in the
        // scalar code.
        const int nLevel = kLevel[k];
        const __m256d vScaled =
            _mm256_mul_pd(_mm256_max_pd(_mm256_sub_pd(d, _mm256_set1_pd(levels.dOffset[nLevel])), _mm256_setzero_pd()),
                          _mm256_set1_pd(levels.dMult[nLevel]));
        const __m256d vAdjusted = _mm256_floor_pd(_mm256_add_pd(vScaled, _mm256_set1_pd(0.5)));
        vValue[k] = _mm256_and_pd(_mm256_cmp_pd(vAdjusted, _mm256_setzero_pd(), _CMP_GT_OQ),
                                  _mm256_min_pd(vAdjusted, _mm256_set1_pd(levels.dCap)));
    }
}

// The grid of red or blue (its sites in rows pr + 2 i and columns
// pc + 2 j) for positions y, x in the lanes: G = pr + 2 floor((y - pr) / 2),
// H = pc + 2 floor((x - pc) / 2), fractions (x - H) / 2 and (y - G) / 2.
QM_TARGET_AVX2 inline void QuadRedBlueGrid(__m256d y, __m256d x, double pr, double pc, __m256d& G, __m256d& H,
                                           __m256d& u, __m256d& v)
{
    const __m256d half = _mm256_set1_pd(0.5), two = _mm256_set1_pd(2.0);
    const __m256d vPr = _mm256_set1_pd(pr), vPc = _mm256_set1_pd(pc);
    G = _mm256_add_pd(vPr, _mm256_mul_pd(two, _mm256_floor_pd(_mm256_mul_pd(_mm256_sub_pd(y, vPr), half))));
    H = _mm256_add_pd(vPc, _mm256_mul_pd(two, _mm256_floor_pd(_mm256_mul_pd(_mm256_sub_pd(x, vPc), half))));
    u = _mm256_mul_pd(_mm256_sub_pd(x, H), half);
    v = _mm256_mul_pd(_mm256_sub_pd(y, G), half);
}

// Lanes whose fractions u and v lie in [0, 1), as bits.
QM_TARGET_AVX2 inline int InUnit(__m256d u, __m256d v)
{
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d in =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_GE_OQ), _mm256_cmp_pd(u, one, _CMP_LT_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OQ), _mm256_cmp_pd(v, one, _CMP_LT_OQ)));
    return _mm256_movemask_pd(in);
}

// The pixels at (pY[k], pX[k]), k = 0 to 3, of a Bayer image of pattern
// p, four at once (one lane each, every colour in turn): rows[i] holds the
// samples of row nFirstRow + i. For each pixel the rows from floor(y) - 4
// to floor(y) + 5 must be given and hold the columns from floor(x) - 7 to
// floor(x) + 9. Writes blue, green, red of pixel k, each held and leveled
// as the scalar getter does, to pOut[3 k ..] and sets bit k of the result;
// a pixel with a fraction not in [0, 1) is left to the caller.
template <class T, bool bCubic>
QM_TARGET_AVX2 inline int BayerColoursQuadT(const T* const* rows, int nFirstRow, const double* pY, const double* pX,
                                            int p, const tBayerLevels& levels, std::uint16_t* pOut)
{
    constexpr int NT = bCubic ? 4 : 2;
    constexpr int nLo = bCubic ? -1 : 0;
    const __m256d y = _mm256_loadu_pd(pY), x = _mm256_loadu_pd(pX);
    const double pr = p / 2, pc = p % 2, s = (p == 0 || p == 3) ? 1 : 0;

    // The grids: red, blue, and the turned grid of green with
    // e = floor((x + y - s) / 2), f = floor((y - x - s) / 2), G = e + f + s,
    // H = e - f and fractions ((x - H) + (y - G)) / 2, ((y - G) - (x - H)) / 2.
    __m256d G[3], H[3], u[3], v[3];
    QuadRedBlueGrid(y, x, pr, pc, G[0], H[0], u[0], v[0]);
    QuadRedBlueGrid(y, x, 1 - pr, 1 - pc, G[1], H[1], u[1], v[1]);
    {
        const __m256d half = _mm256_set1_pd(0.5), vs = _mm256_set1_pd(s);
        const __m256d e = _mm256_floor_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(x, y), vs), half));
        const __m256d f = _mm256_floor_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(y, x), vs), half));
        G[2] = _mm256_add_pd(_mm256_add_pd(e, f), vs);
        H[2] = _mm256_sub_pd(e, f);
        const __m256d dx = _mm256_sub_pd(x, H[2]), dy = _mm256_sub_pd(y, G[2]);
        u[2] = _mm256_mul_pd(_mm256_add_pd(dx, dy), half);
        v[2] = _mm256_mul_pd(_mm256_sub_pd(dy, dx), half);
    }
    const int nDone = InUnit(u[0], v[0]) & InUnit(u[1], v[1]) & InUnit(u[2], v[2]);
    if (nDone == 0)
        return 0;

    // Each pixel's rows by grid row (pRows[k][q][i] is row G + i of colour
    // k at pixel q) and the column of its first load, H + 2 lo.
    alignas(16) std::int32_t nRow[3][4];
    alignas(32) std::int64_t nCol[3][4];
    const T* const* pRows[3][4];
    for (int k = 0; k < 3; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(nRow[k]),
                        _mm_sub_epi32(_mm256_cvttpd_epi32(G[k]), _mm_set1_epi32(nFirstRow)));
        const __m256i vCol = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(H[k]));
        _mm256_store_si256(reinterpret_cast<__m256i*>(nCol[k]), _mm256_add_epi64(vCol, _mm256_set1_epi64x(2 * nLo)));
        for (int q = 0; q < 4; ++q)
            pRows[k][q] = rows + nRow[k][q];
    }
    alignas(16) std::int32_t taps[3][NT][NT][4];
    // Red and blue: row b of a pixel's block holds its taps a = 0 .. NT - 1
    // at every other sample from column H + 2 lo.
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
#pragma GCC unroll 4
        for (int b = 0; b < NT; ++b) {
            __m128i xr[4], t[4];
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
                xr[q] = LoadEvenSites<T, NT>(pRows[k][q][2 * (b + nLo)] + nCol[k][q]);
            Transpose4(xr, t);
#pragma GCC unroll 4
            for (int a = 0; a < NT; ++a)
                _mm_store_si128(reinterpret_cast<__m128i*>(taps[k][a][b]), t[a]);
        }
    }
    // Green: tap (a, b) lies in row G + sr with sr = m + n (m = a + lo,
    // n = b + lo) and column H + m - n, so row G + sr holds taps a = 0 ..
    // NT - 1 at every other sample from column H - sr + 2 lo.
#pragma GCC unroll 7
    for (int sr = 2 * nLo; sr <= 2 * (nLo + NT - 1); ++sr) {
        __m128i xr[4], t[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            xr[q] = LoadEvenSites<T, NT>(pRows[2][q][sr] + (nCol[2][q] - sr));
        Transpose4(xr, t);
#pragma GCC unroll 4
        for (int a = 0; a < NT; ++a) {
            const int b = sr - 2 * nLo - a;
            if (b >= 0 && b < NT)
                _mm_store_si128(reinterpret_cast<__m128i*>(taps[2][a][b]), t[a]);
        }
    }
    __m256d wu[3][4], wv[3][4];
    for (int k = 0; k < 3; ++k) {
        TapWeightVectors<bCubic>(u[k], wu[k]);
        TapWeightVectors<bCubic>(v[k], wv[k]);
    }
    __m256d vValue[3];
    QuadGridValues<NT>(taps, wu, wv, levels, vValue);
    // Out: blue, green, red per pixel.
    alignas(16) std::int32_t nOut[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(nOut[0]), _mm256_cvttpd_epi32(vValue[1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(nOut[1]), _mm256_cvttpd_epi32(vValue[2]));
    _mm_store_si128(reinterpret_cast<__m128i*>(nOut[2]), _mm256_cvttpd_epi32(vValue[0]));
    for (int q = 0; q < 4; ++q) {
        if (!(nDone & (1 << q)))
            continue;
        for (int j = 0; j < 3; ++j)
            pOut[3 * q + j] = static_cast<std::uint16_t>(nOut[j][q]);
    }
    return nDone;
}

// The runs of four ready positions of a row through the four-pixel
// kernel; pDone[i] 1 for each pixel written, else 0.
template <class T>
QM_TARGET_AVX2 inline void BayerColoursRunT(const T* const* rows, const tBayerRun& run, const double* pY,
                                            const double* pX, const std::uint8_t* pUse, int nCount, int p, bool bCubic,
                                            const tBayerLevels& levels, std::uint16_t* pOut, std::uint8_t* pDone)
{
    const __m256d vLowY = _mm256_set1_pd(run.dLowRow), vHighY = _mm256_set1_pd(run.dHighRow);
    const __m256d vLowX = _mm256_set1_pd(run.dLowCol), vHighX = _mm256_set1_pd(run.dHighCol);
    int i = 0;
    while (i + 4 <= nCount) {
        // Ready: used, and the floors of the position within the limits
        // (which a position that is not a number never is).
        const __m256d fy = _mm256_floor_pd(_mm256_loadu_pd(pY + i)), fx = _mm256_floor_pd(_mm256_loadu_pd(pX + i));
        const __m256d in =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(fy, vLowY, _CMP_GE_OQ), _mm256_cmp_pd(fy, vHighY, _CMP_LE_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(fx, vLowX, _CMP_GE_OQ), _mm256_cmp_pd(fx, vHighX, _CMP_LE_OQ)));
        std::uint32_t nUse;
        std::memcpy(&nUse, pUse + i, sizeof nUse);
        const int nUsed =
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_cvtsi32_si128(static_cast<int>(nUse)), _mm_setzero_si128())) ^ 0xF;
        const int nReady = _mm256_movemask_pd(in) & nUsed & 0xF;
        if (nReady == 0xF) {
            const int nDone = bCubic ? BayerColoursQuadT<T, true>(rows, run.nFirstRow, pY + i, pX + i, p, levels,
                                                                  pOut + 3 * static_cast<std::size_t>(i))
                                     : BayerColoursQuadT<T, false>(rows, run.nFirstRow, pY + i, pX + i, p, levels,
                                                                   pOut + 3 * static_cast<std::size_t>(i));
            for (int k = 0; k < 4; ++k)
                pDone[i + k] = static_cast<std::uint8_t>((nDone >> k) & 1);
            i += 4;
            continue;
        }
        // Past the last pixel that is not ready, so that the next four may
        // all be.
        const int nSkip = 32 - __builtin_clz(static_cast<unsigned>(~nReady & 0xF));
        for (int k = 0; k < nSkip; ++k)
            pDone[i + k] = 0;
        i += nSkip;
    }
    for (; i < nCount; ++i)
        pDone[i] = 0;
}

}  // namespace

QM_TARGET_AVX2 void BayerColoursRun(const std::uint16_t* const* rows, const tBayerRun& run, const double* pY,
                                    const double* pX, const std::uint8_t* pUse, int nCount, int nPattern, bool bCubic,
                                    const tBayerLevels& levels, std::uint16_t* pOut, std::uint8_t* pDone)
{
    BayerColoursRunT(rows, run, pY, pX, pUse, nCount, nPattern, bCubic, levels, pOut, pDone);
}

QM_TARGET_AVX2 void BayerColoursRun(const std::uint8_t* const* rows, const tBayerRun& run, const double* pY,
                                    const double* pX, const std::uint8_t* pUse, int nCount, int nPattern, bool bCubic,
                                    const tBayerLevels& levels, std::uint16_t* pOut, std::uint8_t* pDone)
{
    BayerColoursRunT(rows, run, pY, pX, pUse, nCount, nPattern, bCubic, levels, pOut, pDone);
}

QM_TARGET_AVX2 bool UsedRowRange(const double* pY, const double* pX, const std::uint8_t* pUse, int nCount,
                                 double dFarOut, int& nLow, int& nHigh)
{
    const __m256d vAbs = _mm256_set1_pd(-0.0), vFar = _mm256_set1_pd(dFarOut);
    // The lanes' running range; a lane that takes no position keeps the
    // empty range (+inf, -inf).
    const double dInf = std::numeric_limits<double>::infinity();
    __m256d vLow = _mm256_set1_pd(dInf), vHigh = _mm256_set1_pd(-dInf);
    double dLow = dInf, dHigh = -dInf;
    auto usable = [&](double y, double x) { return std::fabs(y) < dFarOut && std::fabs(x) < dFarOut; };
    int i = 0;
    for (; i + 4 <= nCount; i += 4) {
        const __m256d y = _mm256_loadu_pd(pY + i), x = _mm256_loadu_pd(pX + i);
        std::uint32_t nUse;
        std::memcpy(&nUse, pUse + i, sizeof nUse);
        // Each used byte to a whole lane of ones.
        const __m256i vUsed = _mm256_cvtepi8_epi64(_mm_xor_si128(
            _mm_cmpeq_epi8(_mm_cvtsi32_si128(static_cast<int>(nUse)), _mm_setzero_si128()), _mm_set1_epi8(-1)));
        const __m256d in = _mm256_and_pd(_mm256_castsi256_pd(vUsed),
                                         _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(vAbs, y), vFar, _CMP_LT_OQ),
                                                       _mm256_cmp_pd(_mm256_andnot_pd(vAbs, x), vFar, _CMP_LT_OQ)));
        const __m256d fy = _mm256_floor_pd(y);
        vLow = _mm256_blendv_pd(vLow, _mm256_min_pd(vLow, fy), in);
        vHigh = _mm256_blendv_pd(vHigh, _mm256_max_pd(vHigh, fy), in);
    }
    for (; i < nCount; ++i)
        if (pUse[i] && usable(pY[i], pX[i])) {
            dLow = std::min(dLow, std::floor(pY[i]));
            dHigh = std::max(dHigh, std::floor(pY[i]));
        }
    alignas(32) double lows[4], highs[4];
    _mm256_store_pd(lows, vLow);
    _mm256_store_pd(highs, vHigh);
    for (int k = 0; k < 4; ++k) {
        dLow = std::min(dLow, lows[k]);
        dHigh = std::max(dHigh, highs[k]);
    }
    if (!(dLow <= dHigh))
        return false;
    nLow = static_cast<int>(dLow);
    nHigh = static_cast<int>(dHigh);
    return true;
}

#endif

}  // namespace interpsimd
