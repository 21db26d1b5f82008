/*
 * Renders test images whose true star positions are known, for checking what detection finds.
 * GridStars draws a star list; RenderField sums the stars onto a flat background, adds noise, sets
 * hot pixels and returns the image with its statistics built. Each seeds its own generator, so one
 * build repeats a field exactly for equal arguments.
 */
#pragma once

#include "tests/registration/StarImageBuffer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// Synthetic star fields for the star-location tests: Gaussian stars of known
// sub-pixel position, peak and FWHM on a noisy background.
struct tTrueStar {
    double dRow;  // centre, continuous coordinates (pixel r spans [r, r + 1))
    double dCol;
    double dPeak;  // peak above the background
    double dFwhm;
};

struct tFieldSpec {
    int nRows = 256;
    int nCols = 256;
    int nMaxValue = 65535;
    // Negative gives a plain image; a mosaic gets the same colourless field on its red, green and
    // blue sites.
    int nBayer = -1;
    double dBackground = 1000.0;
    double dNoise = 10.0;
    unsigned nSeed = 1;
};

inline CStarImageBuffer RenderField(const tFieldSpec& spec, const std::vector<tTrueStar>& stars,
                                    const std::vector<std::pair<int, int>>& hotPixels = {})
{
    // Kept in doubles so that overlapping stars add up before anything is rounded or clipped.
    std::vector<double> v(static_cast<std::size_t>(spec.nRows) * spec.nCols, spec.dBackground);
    for (const tTrueStar& s : stars) {
        // FWHM to sigma: 3.0 gives about 1.27, so nReach is ceil(5.10) + 1 = 7 pixels.
        const double sigma = s.dFwhm / 2.3548;
        const int nReach = static_cast<int>(std::ceil(4 * sigma)) + 1;
        for (int r = std::max(0, static_cast<int>(s.dRow) - nReach);
             r <= std::min(spec.nRows - 1, static_cast<int>(s.dRow) + nReach); ++r) {
            for (int c = std::max(0, static_cast<int>(s.dCol) - nReach);
                 c <= std::min(spec.nCols - 1, static_cast<int>(s.dCol) + nReach); ++c) {
                const double dr = r + 0.5 - s.dRow;
                const double dc = c + 0.5 - s.dCol;
                v[static_cast<std::size_t>(r) * spec.nCols + c] +=
                    s.dPeak * std::exp(-(dr * dr + dc * dc) / (2 * sigma * sigma));
            }
        }
    }
    std::mt19937 rng(spec.nSeed);
    std::normal_distribution<double> noise(0.0, spec.dNoise);
    CStarImageBuffer image(spec.nRows, spec.nCols, spec.nMaxValue, spec.nBayer);
    for (int r = 0; r < spec.nRows; ++r)
        for (int c = 0; c < spec.nCols; ++c) {
            const double x = v[static_cast<std::size_t>(r) * spec.nCols + c] + noise(rng);
            image.At(r, c) = static_cast<std::uint16_t>(std::clamp(std::floor(x + 0.5), 0.0, double(spec.nMaxValue)));
        }
    // Set after the noise so they sit exactly at nMaxValue, and before the statistics, which must
    // count them. Positions must lie inside the image.
    for (auto [r, c] : hotPixels)
        image.At(r, c) = static_cast<std::uint16_t>(spec.nMaxValue);
    image.ComputeStatistics();
    return image;
}

// Stars on a jittered grid, away from the edges, with peaks spread between
// dMinPeak and dMaxPeak.
inline std::vector<tTrueStar> GridStars(int nRows, int nCols, int nSpacing, double dMinPeak, double dMaxPeak,
                                        double dFwhm, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    // Serves as sub-pixel offset and as exponent: peaks from 100 to 10000 at 0.5 give 1000, so
    // faint and bright stars are equally common per decade.
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    std::vector<tTrueStar> stars;
    for (int r = nSpacing; r + nSpacing / 2 < nRows; r += nSpacing)
        for (int c = nSpacing; c + nSpacing / 2 < nCols; c += nSpacing)
            stars.push_back({r + nSpacing * jitter(rng) + frac(rng), c + nSpacing * jitter(rng) + frac(rng),
                             dMinPeak * std::pow(dMaxPeak / dMinPeak, frac(rng)), dFwhm});
    return stars;
}
