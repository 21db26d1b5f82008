#pragma once

// The bicubic tap weights of the vector kernels, shared by the kernels and
// the checks that hold them against the scalar weights bit for bit.

#include "imagedata/InterpSimd.h"

#ifdef QM_INTERP_SIMD

#include <immintrin.h>

namespace interpsimd {

// The bicubic weights of the taps at -1, 0, 1, 2 from the fraction f: the
// kernel at t = f + 1, f, 1 - f, 2 - f, evaluated per lane as
// ((a * t + b) * t + c) * t + d. Lanes hold the taps 1, 0, 2, 3 in that
// order (lane 0 tap 1, lane 1 tap 0, and so on), which lets one add-subtract
// form every t:
//  - t: offset - f in lanes 0 and 2, offset + f in lanes 1 and 3, rounding
//    as the scalar 1 - f, f + 1, 2 - f and f; lane 3 gives 0 + f, which is f
//    except for f = -0, where the weight is 1 for either sign of zero.
//  - The outer taps (t in [1, 2)) are ((-0.5 t + 2.5) t - 4) t + 2 as
//    written. The inner taps are (1.5 t - 2.5) t t + 1 with an extra + 0
//    before the last product: x + 0 is x except for x = -0, which turns to
//    +0, and either zero times t plus 1 gives 1.
// No weight is ever -0: each ends with the addition of 1 or 2.
inline constexpr int kLaneOfTap[4] = {1, 3, 0, 2};

QM_TARGET_AVX2 inline __m256d CubicWeights(double f)
{
    // Lanes: 0 tap 2 (1 - f), 1 tap 0 (1 + f), 2 tap 3 (2 - f), 3 tap 1 (0 + f).
    const __m256d t = _mm256_addsub_pd(_mm256_set_pd(0.0, 2.0, 1.0, 1.0), _mm256_set1_pd(f));
    __m256d w = _mm256_mul_pd(_mm256_set_pd(1.5, -0.5, -0.5, 1.5), t);
    w = _mm256_add_pd(w, _mm256_set_pd(-2.5, 2.5, 2.5, -2.5));
    w = _mm256_mul_pd(w, t);
    w = _mm256_add_pd(w, _mm256_set_pd(0.0, -4.0, -4.0, 0.0));
    w = _mm256_mul_pd(w, t);
    return _mm256_add_pd(w, _mm256_set_pd(1.0, 2.0, 2.0, 1.0));
}

}  // namespace interpsimd

#endif
