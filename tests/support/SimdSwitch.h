#pragma once

#include "imagedata/InterpSimd.h"

// The switch of the vector kernels, for tests and benchmarks that hold the
// two paths against each other. The program sets the kernels on once at
// start-up where the processor has AVX2 and never changes them.
namespace interpsimd {

// Whether this processor can run the kernels.
inline bool Supported()
{
#ifdef QM_INTERP_SIMD
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// With false the getters take their scalar loops on every processor; true
// restores the vector kernels where supported. Returns the previous state.
inline bool SetEnabled(bool bEnabled)
{
#ifdef QM_INTERP_SIMD
    return g_bEnabled.exchange(bEnabled && Supported());
#else
    (void)bEnabled;
    return false;
#endif
}

}  // namespace interpsimd

#ifdef QM_INTERP_SIMD

#include "imagedata/InterpSimdCubic.h"

namespace interpsimd {

// The cubic tap weights the kernels use, by tap (-1, 0, 1, 2), to hold
// against the scalar InterpTapWeights.
QM_TARGET_AVX2 inline void CubicTapWeights(double f, double w[4])
{
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, CubicWeights(f));
    for (int k = 0; k < 4; ++k)
        w[k] = lanes[kLaneOfTap[k]];
}

}  // namespace interpsimd

#endif
