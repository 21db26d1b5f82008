#pragma once

// Small arithmetic shared by the pixel getters (internal to imagedata).

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pixmath {

// v shifted left (s > 0) or right (s < 0); shifts of 32 bits or more give 0.
inline std::uint64_t ShiftValue(std::uint64_t v, int s)
{
    if (s > 0)
        return s >= 32 ? 0 : v << s;
    if (s < 0)
        return s <= -32 ? 0 : v >> -s;
    return v;
}

// The square-root stretch of a triple between black and white on the scale
// dScale: the mean moves to dScale x sqrt((mean - black) / (white - black))
// and the ratios between the channels are kept. Signed arithmetic: values
// below black give 0.
template <class T>
void StretchTriple(T t[3], std::int64_t nBlack, std::int64_t nWhite, double dScale)
{
    const double dBlack = static_cast<double>(nBlack);
    const double dRange = static_cast<double>(nWhite - nBlack);
    double m = (static_cast<double>(t[0]) + static_cast<double>(t[1]) + static_cast<double>(t[2])) / 3.0 - dBlack;
    m = std::min(std::max(m, 0.0), std::max(dRange, 0.0));
    const double h = m == 0 ? 0.0 : std::sqrt(dRange / m);
    const double dDiv = std::max(1.0, dRange);
    for (int i = 0; i < 3; ++i) {
        double x = (static_cast<double>(t[i]) - dBlack) * h * dScale / dDiv;
        x = std::min(std::max(x, 0.0), dScale);
        t[i] = static_cast<T>(std::floor(x + 0.5));
    }
}

// The interpolation kernel: cubic convolution with a = -0.5 (bicubic) or
// the triangle (bilinear).
inline double Kernel(double t, bool bCubic)
{
    t = std::fabs(t);
    if (bCubic) {
        if (t < 1)
            return (1.5 * t - 2.5) * t * t + 1;
        if (t < 2)
            return ((-0.5 * t + 2.5) * t - 4) * t + 2;
        return 0;
    }
    return t < 1 ? 1 - t : 0;
}

// The divisor of an interpolation's weighted sum: the weight sum, or 0.01
// where that is nearly 0.
inline double WeightDivisor(double dWeight)
{
    return std::fabs(dWeight) > 0.01 ? dWeight : 0.01;
}

// An interpolated sample: the weighted sum over the divisor, rounded and
// held within [nMin, nMax], the range of the nearest taps. Held before the
// truncation, so that the rounding stays in range.
inline std::uint16_t HeldSample(double dSum, double dDiv, unsigned nMin, unsigned nMax)
{
    const double d = std::min(std::max(dSum / dDiv + 0.5, static_cast<double>(nMin)), static_cast<double>(nMax) + 0.5);
    return static_cast<std::uint16_t>(std::min(static_cast<unsigned>(d), nMax));
}

// std::floor(d) without a library call: the truncation corrected for
// negatives, exact for every double (those of 2^52 and beyond are whole
// already). Only the sign of a zero result may differ.
inline double Floor(double d)
{
    if (!(std::fabs(d) < 4503599627370496.0))  // 2^52, also NaN
        return std::floor(d);
    const double t = static_cast<double>(static_cast<std::int64_t>(d));
    return t > d ? t - 1.0 : t;
}

// An interpolated value on a Bayer colour grid: the weighted sum over the
// weight sum, rounded down from + 0.5 and held within [nMin, nMax].
inline unsigned HeldGridValue(double dSum, double dWeight, unsigned nMin, unsigned nMax)
{
    const double d = Floor(dSum / WeightDivisor(dWeight) + 0.5);
    return static_cast<unsigned>(std::min(std::max(d, static_cast<double>(nMin)), static_cast<double>(nMax)));
}

// static_cast<int>(std::floor(d)) for |d| < 2^31.
inline int FloorToInt(double d)
{
    const int i = static_cast<int>(d);
    return i - (d < i ? 1 : 0);
}

// floor(num / den + 0.5) for den > 0, exactly.
inline std::int64_t RoundDiv(std::int64_t num, std::int64_t den)
{
    const std::int64_t a = 2 * num + den;
    const std::int64_t b = 2 * den;
    std::int64_t q = a / b;
    if ((a % b != 0) && (a < 0))
        --q;
    return q;
}

}  // namespace pixmath
