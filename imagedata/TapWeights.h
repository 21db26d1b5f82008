#pragma once

// Kernel weights of sub-pixel interpolation, shared by the image model's
// getters and by every loop that must give exactly their values (such as
// the Register worker's row sampler): one definition, so the two can never
// drift apart by a rounding.

// Weights of the taps at offsets -1, 0, 1, 2 (bicubic) or 0, 1 (bilinear)
// from a fraction f in [0, 1): the same values as the interpolation kernel
// at f - i, with the branch of each tap known in advance.
template <bool bCubic>
inline void InterpTapWeights(double f, double w[4])
{
    if constexpr (bCubic) {
        auto inner = [](double t) { return (1.5 * t - 2.5) * t * t + 1; };
        auto outer = [](double t) { return ((-0.5 * t + 2.5) * t - 4) * t + 2; };
        w[0] = outer(f + 1);
        w[1] = inner(f);
        w[2] = inner(1 - f);
        w[3] = outer(2 - f);
    } else {
        w[0] = 1 - f;
        w[1] = 1 - (1 - f);  // the kernel at f - 1, which need not equal f in floating point
    }
}

inline void InterpTapWeights(double f, bool bCubic, double w[4])
{
    if (bCubic)
        InterpTapWeights<true>(f, w);
    else
        InterpTapWeights<false>(f, w);
}
