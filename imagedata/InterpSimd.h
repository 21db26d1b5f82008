#pragma once

// Vector kernels of sub-pixel interpolation for three-channel pixels whose
// taps all lie inside the image: one lane per channel, each lane doing the
// scalar loop's additions and multiplications in the same order, so that
// the results are bit for bit those of the scalar code.
//
// The kernels use AVX2 (without fused multiply-add) and are chosen at run
// time: on other processors, and with compilers that cannot build them,
// Enabled() is false and the callers keep their scalar loops.

#include <atomic>
#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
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

// The interpolated pixel from the NT x NT block of taps (NT 4 bicubic,
// 2 bilinear) starting at column cFirst of rows[0..NT), each row holding
// three samples per pixel; fy and fx are the position's fractions, in
// [0, 1). Writes blue, green, red as the getters do. The block must lie
// inside the rows; nothing beyond it is read. Call only when Enabled().
QM_TARGET_AVX2 void RgbCubicAt(const std::uint16_t* const rows[4], int cFirst, double fy, double fx,
                               std::uint16_t out[3]);
QM_TARGET_AVX2 void RgbCubicAt(const std::uint8_t* const rows[4], int cFirst, double fy, double fx,
                               std::uint16_t out[3]);
QM_TARGET_AVX2 void RgbLinearAt(const std::uint16_t* const rows[2], int cFirst, double fy, double fx,
                                std::uint16_t out[3]);
QM_TARGET_AVX2 void RgbLinearAt(const std::uint8_t* const rows[2], int cFirst, double fy, double fx,
                                std::uint16_t out[3]);

// The cubic tap weights the kernels use, by tap (-1, 0, 1, 2), for tests
// against InterpTapWeights.
QM_TARGET_AVX2 void CubicTapWeights(double f, double w[4]);

#else

inline bool Enabled()
{
    return false;
}

#endif

// Whether this processor can run the kernels.
bool Supported();

// For tests: with false the getters take their scalar loops on every
// processor, so the two paths can be compared; true restores the vector
// kernels where supported. Returns the previous state.
bool SetEnabled(bool bEnabled);

}  // namespace interpsimd
