#pragma once

// Vector kernels of sub-pixel interpolation for pixels whose taps all lie
// inside the image: one lane per channel of a three-channel image, one lane
// per row of the block for one channel; each lane does the scalar loop's
// additions and multiplications in the same order, so that the results are
// bit for bit those of the scalar code.
//
// The kernels use AVX2 (without fused multiply-add) and are chosen at run
// time: on other processors, with compilers that cannot build them and with
// QM_NO_INTERP_SIMD defined, Enabled() is false and the callers keep their
// scalar loops.

#include <atomic>
#include <cstdint>

class CImageMx;

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) &&                         \
    !defined(QM_NO_INTERP_SIMD)
#define QM_INTERP_SIMD 1
#define QM_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace interpsimd {

#ifdef QM_INTERP_SIMD

// Set once at start-up from the processor's features; false until then,
// which only means the scalar path.
extern std::atomic<bool> g_bEnabled;

inline bool Enabled()
{
    return g_bEnabled.load(std::memory_order_relaxed);
}

// The interpolated pixel of an image without a Bayer pattern whose crop
// mask is whole (m_bWhole), at a usable position (finite, within the
// getters' range), with method 1 bicubic, else bilinear: when the whole
// block of taps lies inside the crop and the rows, writes blue, green, red
// exactly as the scalar getter does and returns true; otherwise writes
// nothing and returns false, and the caller takes the general path. Call
// only when Enabled().
QM_TARGET_AVX2 bool InteriorAt(const CImageMx& mx, double y, double x, std::uint16_t out[3], int nMethod);

// The three colours of a Bayer pixel whose taps all lie inside the given
// rows, one lane each (red, blue, green): rows[i] holds the samples of row
// nBaseRow + i. Tap (a, b) of red and blue lies at row nRow[k] + 2 n and
// column nCol[k] + 2 m, of green at row nRow[2] + m + n and column
// nCol[2] + m - n (m = a + lo, n = b + lo, lo = -1 bicubic, 0 bilinear),
// with weight wu[a][k] * wv[b][k]. Each lane sums its taps in the scalar
// loop's order and is held within its nearest 2 x 2 taps; the values go to
// nValue[0..2]. NT is 4 (bicubic) or 2 (bilinear).
QM_TARGET_AVX2 void BayerColours(const std::uint16_t* const* rows, int nBaseRow, const int nRow[3], const int nCol[3],
                                 const double (&wu)[4][4], const double (&wv)[4][4], bool bCubic, unsigned nValue[3]);
QM_TARGET_AVX2 void BayerColours(const std::uint8_t* const* rows, int nBaseRow, const int nRow[3], const int nCol[3],
                                 const double (&wu)[4][4], const double (&wv)[4][4], bool bCubic, unsigned nValue[3]);
// The same from the position (y, x) of a Bayer image of pattern
// nPattern: the grids' rows, columns and fractions taken in the lanes with
// the scalar code's operations. False, with nothing written, when a
// fraction is not in [0, 1) (rounding put it on the end of its interval);
// the caller then takes the scalar weights. The position must lie at least
// 4 rows and columns inside the rows given.
QM_TARGET_AVX2 bool BayerColoursAtPosition(const std::uint16_t* const* rows, int nBaseRow, double y, double x,
                                           int nPattern, bool bCubic, unsigned nValue[3]);
QM_TARGET_AVX2 bool BayerColoursAtPosition(const std::uint8_t* const* rows, int nBaseRow, double y, double x,
                                           int nPattern, bool bCubic, unsigned nValue[3]);

#else

inline bool Enabled()
{
    return false;
}

inline bool InteriorAt(const CImageMx&, double, double, std::uint16_t*, int)
{
    return false;
}

#endif

// The levels of a Bayer image's colours after interpolation, by colour
// (red, green, blue): the black offset taken off (not below 0), the factor,
// and the cap of the rounded result (the clip level, at most 65535).
struct tBayerLevels {
    double dOffset[3] = {0, 0, 0};
    double dMult[3] = {1, 1, 1};
    double dCap = 65535;
};

// Where the four-pixel kernel may take a position of a run: rows[i] holds
// row nFirstRow + i, and a position whose floor(y) lies from dLowRow to
// dHighRow and floor(x) from dLowCol to dHighCol has every sample the
// kernel loads there (the caller sets these from the rows it gives and the
// crop) and every tap inside the crop.
struct tBayerRun {
    int nFirstRow = 0;
    double dLowRow = 0, dHighRow = -1, dLowCol = 0, dHighCol = -1;
};

#ifdef QM_INTERP_SIMD
// A whole run of positions: each four of them that are used and within the
// run's limits through the four-pixel kernel (every colour of the four
// pixels at once, held and leveled as the scalar getter does; a pixel with a
// fraction not in [0, 1), where rounding put it on the end of its interval,
// is left to the caller). pDone[i] is 1 for each pixel
// written (and its triple in pOut[3 i ..]), else 0: the pixels the caller
// must still do.
QM_TARGET_AVX2 void BayerColoursRun(const std::uint16_t* const* rows, const tBayerRun& run, const double* pY,
                                    const double* pX, const std::uint8_t* pUse, int nCount, int nPattern, bool bCubic,
                                    const tBayerLevels& levels, std::uint16_t* pOut, std::uint8_t* pDone);
QM_TARGET_AVX2 void BayerColoursRun(const std::uint8_t* const* rows, const tBayerRun& run, const double* pY,
                                    const double* pX, const std::uint8_t* pUse, int nCount, int nPattern, bool bCubic,
                                    const tBayerLevels& levels, std::uint16_t* pOut, std::uint8_t* pDone);

// The lowest and highest floor(y) of the positions of a run that are used
// and whose coordinates are both less than dFarOut in size (so finite).
// False, with nothing written, when there are none.
QM_TARGET_AVX2 bool UsedRowRange(const double* pY, const double* pX, const std::uint8_t* pUse, int nCount,
                                 double dFarOut, int& nLow, int& nHigh);
#endif

}  // namespace interpsimd
