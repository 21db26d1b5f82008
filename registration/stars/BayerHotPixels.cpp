// The vector form of the mosaic's hot-pixel test (see BayerHotPixels.h).
#include "registration/stars/BayerHotPixels.h"

#include "imagedata/InterpSimd.h"

#ifdef QM_INTERP_SIMD
#include <immintrin.h>
#endif

namespace bayerhot {

namespace {

#ifdef QM_INTERP_SIMD

QM_TARGET_AVX2 inline __m256i Load16(const std::uint16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sites c to c + 15 of the middle row, c + 15 < nCols - 2 and c >= 2. Every
// site first takes the test that rejects almost all of them: its spike over
// its eight nearest same-colour sites must exceed four times their spread.
// In unsigned 16-bit lanes, the spike saturates at 0 where the site does not
// stand above its neighbours (it passes then, as the spread is never
// negative), and is exact otherwise. Four times the spread saturates at
// 65535, which no spike exceeds, as four times a spread of 16384 or more
// exceeds every spike too. So the lanes' test is exact; the few sites that
// fail it go through CleanSite, which decides them in full.
QM_TARGET_AVX2 inline void CleanBlock(const std::uint16_t* const* rows, int c, __m256i green, int nGreenParity,
                                      std::uint16_t* pOut)
{
    const std::uint16_t* u2 = rows[0];
    const std::uint16_t* u1 = rows[1];
    const std::uint16_t* m = rows[2];
    const std::uint16_t* d1 = rows[3];
    const std::uint16_t* d2 = rows[4];
    const __m256i v = Load16(m + c);
    // Both colours' rings hold the sites two rows and two columns away.
    const __m256i a0 = Load16(u2 + c), a1 = Load16(d2 + c), a2 = Load16(m + c - 2), a3 = Load16(m + c + 2);
    const __m256i sharedMax = _mm256_max_epu16(_mm256_max_epu16(a0, a1), _mm256_max_epu16(a2, a3));
    const __m256i sharedMin = _mm256_min_epu16(_mm256_min_epu16(a0, a1), _mm256_min_epu16(a2, a3));
    // Green: the four diagonal sites; red and blue: the four sites two rows
    // and two columns away diagonally.
    const __m256i g0 = Load16(u1 + c - 1), g1 = Load16(u1 + c + 1), g2 = Load16(d1 + c - 1), g3 = Load16(d1 + c + 1);
    const __m256i o0 = Load16(u2 + c - 2), o1 = Load16(u2 + c + 2), o2 = Load16(d2 + c - 2), o3 = Load16(d2 + c + 2);
    const __m256i gMax = _mm256_max_epu16(_mm256_max_epu16(g0, g1), _mm256_max_epu16(g2, g3));
    const __m256i gMin = _mm256_min_epu16(_mm256_min_epu16(g0, g1), _mm256_min_epu16(g2, g3));
    const __m256i oMax = _mm256_max_epu16(_mm256_max_epu16(o0, o1), _mm256_max_epu16(o2, o3));
    const __m256i oMin = _mm256_min_epu16(_mm256_min_epu16(o0, o1), _mm256_min_epu16(o2, o3));
    const __m256i nMax = _mm256_max_epu16(sharedMax, _mm256_blendv_epi8(oMax, gMax, green));
    const __m256i nMin = _mm256_min_epu16(sharedMin, _mm256_blendv_epi8(oMin, gMin, green));
    const __m256i spike = _mm256_subs_epu16(v, nMax);
    const __m256i spread2 = _mm256_adds_epu16(_mm256_sub_epi16(nMax, nMin), _mm256_sub_epi16(nMax, nMin));
    const __m256i limit = _mm256_adds_epu16(spread2, spread2);
    const __m256i over = _mm256_subs_epu16(spike, limit);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + c), v);
    const __m256i kept = _mm256_cmpeq_epi16(over, _mm256_setzero_si256());
    const unsigned nKept = static_cast<unsigned>(_mm256_movemask_epi8(kept));
    unsigned nSuspects = ~nKept & 0x55555555u;
    while (nSuspects != 0) {
        const int i = __builtin_ctz(nSuspects) / 2;
        nSuspects &= nSuspects - 1;
        pOut[c + i] = CleanSite(rows, c + i, ((c + i) & 1) == nGreenParity);
    }
}

QM_TARGET_AVX2 void CleanRowAvx2(const std::uint16_t* const* rows, int nCols, int nGreenParity, std::uint16_t* pOut)
{
    if (nCols < 3) {
        CleanRow(rows, nCols, nGreenParity, pOut);
        return;
    }
    const int nEdge = std::min(2, nCols);
    for (int c = 0; c < nEdge; ++c)
        pOut[c] = CleanEdgeSite(rows, nCols, c, (c & 1) == nGreenParity);
    // The blocks start at even columns: green lanes are the even ones when
    // the even columns are green.
    const __m256i green = _mm256_set1_epi32(nGreenParity == 0 ? 0x0000ffff : static_cast<int>(0xffff0000u));
    int c = 2;
    for (; c + 16 <= nCols - 2; c += 16)
        CleanBlock(rows, c, green, nGreenParity, pOut);
    for (; c < nCols - 2; ++c)
        pOut[c] = CleanSite(rows, c, (c & 1) == nGreenParity);
    for (c = std::max(nEdge, nCols - 2); c < nCols; ++c)
        pOut[c] = CleanEdgeSite(rows, nCols, c, (c & 1) == nGreenParity);
}

#endif

}  // namespace

void CleanRowFast(const std::uint16_t* const* rows, int nCols, int nGreenParity, std::uint16_t* pOut)
{
#ifdef QM_INTERP_SIMD
    if (interpsimd::Enabled()) {
        CleanRowAvx2(rows, nCols, nGreenParity, pOut);
        return;
    }
#endif
    CleanRow(rows, nCols, nGreenParity, pOut);
}

}  // namespace bayerhot
