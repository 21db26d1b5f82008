/*
 * Draws a random star list from the description's seed, then turns such a list into 16-bit frames.
 * Rendering first sums all starlight in floating-point planes, next adds sky, falloff, dark level
 * and noise while rounding to samples, and last stamps hot pixels and cosmic-ray streaks on the
 * finished samples, so these defects get neither noise nor falloff. The sky and the hot pixels
 * take their generators from the description's seed, noise and streaks from the frame seed, which
 * lets two frames share one sky and sensor but differ in the rest.
 */
#include "tools/FieldRender.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <thread>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Response of the sky and of a white star in red, green and blue.
constexpr std::array<double, 3> kSkyColour = {1.10, 1.00, 0.80};
// Green is 1.00 in both tables, so plain frames, which use index 1, take the description's levels
// unscaled.
constexpr std::array<double, 3> kResponse = {0.80, 1.00, 0.65};

// The colour of a pixel: 0 red, 1 green, 2 blue for a Bayer (RG/GB) site;
// 1 (green: the mean response) for a plain frame.
int SiteColour(tFieldColour colour, int r, int c)
{
    if (colour != tFieldColour::Bayer)
        return 1;
    if ((r & 1) == 0)
        return (c & 1) == 0 ? 0 : 1;
    return (c & 1) == 0 ? 1 : 2;
}

double StarColour(const tFieldStar& s, int k)
{
    return k == 0 ? s.fRed : k == 1 ? s.fGreen : s.fBlue;
}

// The share of a Gaussian of the given sigma centred at x that falls in
// each pixel [i, i + 1) for i from i0 to i1.
void PixelShares(double x, double sigma, int i0, int i1, std::vector<double>& out)
{
    // An empty range (i1 below i0) leaves no shares rather than a negative size.
    out.resize(static_cast<std::size_t>(std::max(0, i1 - i0 + 1)));
    const double k = 1.0 / (std::sqrt(2.0) * sigma);
    double prev = std::erf((i0 - x) * k);
    for (int i = i0; i <= i1; ++i) {
        const double next = std::erf((i + 1 - x) * k);
        // Each edge's erf serves two neighbouring pixels. With sigma 1 and the centre in the
        // middle of a pixel, that pixel gets about 0.383. Shares cut off by the frame's edge are
        // not redistributed, so their sum may stay below 1.
        out[static_cast<std::size_t>(i - i0)] = 0.5 * (next - prev);
        prev = next;
    }
}

}  // namespace

double FieldVignette(const tFieldSpec& spec, int r, int c)
{
    if (spec.dVignette == 0.0)
        return 1.0;
    // Pixel centres as offsets from the frame's centre, within -0.5 to 0.5. At a corner y * y + x
    // * x approaches 0.5, hence the factor 2 below: a dVignette of 0.3 gives about 0.7 there and
    // 0.85 at the middle of an edge.
    const double y = (r + 0.5) / spec.nRows - 0.5, x = (c + 0.5) / spec.nCols - 0.5;
    return 1.0 - spec.dVignette * (y * y + x * x) * 2.0;
}

std::vector<tFieldStar> DrawFieldStars(const tFieldSpec& spec)
{
    std::mt19937 rng(spec.nSeed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> tint(0.0, 0.15);
    // The density applies to the area with its margins, so a wider margin adds stars without
    // thinning those in the frame.
    const double dRows = spec.nRows + 2.0 * spec.nMargin, dCols = spec.nCols + 2.0 * spec.nMargin;
    const double dMpx = dRows * dCols / 1e6;
    const int nStars = static_cast<int>(std::lround(spec.dStarDensity * dMpx));
    std::vector<tFieldStar> stars;
    stars.reserve(static_cast<std::size_t>(std::max(0, nStars)));
    // The order of the draws is part of the result: moving or adding one changes the whole sky for
    // a given seed.
    for (int i = 0; i < nStars; ++i) {
        tFieldStar s;
        s.dRow = u(rng) * dRows - spec.nMargin;
        s.dCol = u(rng) * dCols - spec.nMargin;
        // Inverse of the cumulative count: the number of stars brighter
        // than P falls as P^-dPowerLaw from the faintest peak on.
        const double a = std::max(u(rng), 1e-12);
        // With a power law of 2 and a faintest peak of 10, a = 0.01 gives a peak of 100. The floor
        // on a keeps the power finite, and the cap gathers the rare extreme draws at
        // dBrightestPeak.
        s.dPeak = std::min(spec.dBrightestPeak, spec.dFaintestPeak * std::pow(a, -1.0 / spec.dPowerLaw));
        // Warmer or cooler stars: red up when blue goes down.
        const double t = std::clamp(tint(rng), -0.4, 0.4);
        // The clamp keeps red and blue between 0.6 and 1.4, and their sum stays 2.
        s.fRed = static_cast<float>(1.0 + t);
        s.fGreen = 1.0f;
        s.fBlue = static_cast<float>(1.0 - t);
        stars.push_back(s);
    }
    // Drawn after the ordinary stars, so changing dSaturatedPerMpx leaves those as they were.
    // These stay white and are not held to dBrightestPeak.
    const int nSaturated = static_cast<int>(std::lround(spec.dSaturatedPerMpx * dMpx));
    for (int i = 0; i < nSaturated; ++i) {
        tFieldStar s;
        s.dRow = u(rng) * dRows - spec.nMargin;
        s.dCol = u(rng) * dCols - spec.nMargin;
        s.dPeak = 65535.0 * 1.5 * std::pow(8.0 / 1.5, u(rng));
        stars.push_back(s);
    }
    return stars;
}

std::vector<std::uint16_t> RenderField(const tFieldSpec& spec, const std::vector<tFieldStar>& stars,
                                       unsigned nFrameSeed, int nThreads)
{
    const int H = spec.nRows;
    const int W = spec.nCols;
    const int nPlanes = spec.colour == tFieldColour::Rgb ? 3 : 1;
    const std::size_t nPixels = static_cast<std::size_t>(H) * static_cast<std::size_t>(W);

    // The starlight of every pixel, per colour plane.
    std::vector<std::vector<float>> light(static_cast<std::size_t>(nPlanes), std::vector<float>(nPixels, 0.0f));
    const double sigma = spec.dFwhm / 2.3548;
    std::vector<double> ex, ey;
    for (const tFieldStar& s : stars) {
        // Out to where the profile falls below a tenth of a level.
        const double dReach = sigma * std::sqrt(2.0 * std::log(std::max(s.dPeak, 1.0) / 0.1)) + 1.0;
        const int r0 = std::max(0, static_cast<int>(std::floor(s.dRow - dReach)));
        const int r1 = std::min(H - 1, static_cast<int>(std::floor(s.dRow + dReach)));
        const int c0 = std::max(0, static_cast<int>(std::floor(s.dCol - dReach)));
        const int c1 = std::min(W - 1, static_cast<int>(std::floor(s.dCol + dReach)));
        // A star in the margin may not touch the frame at all.
        if (r0 > r1 || c0 > c1)
            continue;
        PixelShares(s.dRow, sigma, r0, r1, ey);
        PixelShares(s.dCol, sigma, c0, c1, ex);
        // The volume under the Gaussian. Row and column shares multiply to a pixel's part of it,
        // so a pixel holds the profile's mean over its area, a little under dPeak even at the
        // centre.
        const double dFlux = s.dPeak * 2.0 * kPi * sigma * sigma;
        for (int p = 0; p < nPlanes; ++p) {
            std::vector<float>& plane = light[static_cast<std::size_t>(p)];
            for (int r = r0; r <= r1; ++r) {
                const double dRow = dFlux * ey[static_cast<std::size_t>(r - r0)];
                float* pRow = plane.data() + static_cast<std::size_t>(r) * W;
                for (int c = c0; c <= c1; ++c) {
                    // A Bayer frame has one plane, so the colour comes from the site; in an RGB
                    // frame the plane is the colour.
                    const int k = nPlanes == 3 ? p : SiteColour(spec.colour, r, c);
                    pRow[c] += static_cast<float>(dRow * ex[static_cast<std::size_t>(c - c0)] * kResponse[k] *
                                                  StarColour(s, k));
                }
            }
        }
    }

    // Sky, read noise and photon noise, row by row with a generator of the
    // row's own so that the frame does not depend on the threads.
    std::vector<std::uint16_t> out(nPixels * static_cast<std::size_t>(nPlanes));
    // Each call takes every nStep-th row from t on. Calls write separate rows and only read the
    // starlight, so they need no lock.
    auto renderRows = [&](int t, int nStep) {
        for (int r = t; r < H; r += nStep) {
            std::mt19937 rng(nFrameSeed * 1000003u + static_cast<unsigned>(r));
            std::normal_distribution<double> gauss(0.0, 1.0);
            for (int c = 0; c < W; ++c) {
                const double dSky =
                    spec.dBackground + spec.dGradient * 0.5 * (static_cast<double>(r) / H + static_cast<double>(c) / W);
                for (int p = 0; p < nPlanes; ++p) {
                    const int k = nPlanes == 3 ? p : SiteColour(spec.colour, r, c);
                    const double dLight = light[static_cast<std::size_t>(p)]
                                               [static_cast<std::size_t>(r) * W + static_cast<std::size_t>(c)];
                    const double dPhotons =
                        std::max(0.0, dLight) +
                        (spec.bSkyPhotonNoise ? dSky * kSkyColour[static_cast<std::size_t>(k)] : 0.0);
                    // Independent variances add: a read noise of 20 with 900 photon levels at gain
                    // 1 gives the root of 400 + 900, about 36.
                    const double dSigma = std::sqrt(spec.dNoise * spec.dNoise + dPhotons / spec.dGain);
                    double v = dSky * kSkyColour[static_cast<std::size_t>(k)] + dLight;
                    if (spec.dVignette != 0.0)
                        v *= FieldVignette(spec, r, c);
                    // Added after the falloff, so the corners do not dim the dark level.
                    v += spec.dPedestal + dSigma * gauss(rng);
                    out[(static_cast<std::size_t>(r) * W + static_cast<std::size_t>(c)) * nPlanes +
                        static_cast<std::size_t>(p)] =
                        static_cast<std::uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, 65535.0));
                }
            }
        }
    };
    // Zero or negative thread counts still render, on the calling thread alone.
    const int nRun = std::clamp(nThreads, 1, 64);
    {
        // The closing brace joins the threads, so every row is finished before the defects below
        // touch the samples.
        std::vector<std::jthread> threads;
        for (int t = 1; t < nRun; ++t)
            threads.emplace_back(renderRows, t, nRun);
        renderRows(0, nRun);
    }

    auto setPixel = [&](int r, int c, double dLevel) {
        if (r < 0 || r >= H || c < 0 || c >= W)
            return;
        const std::uint16_t v = static_cast<std::uint16_t>(std::clamp(dLevel, 0.0, 65535.0));
        for (int p = 0; p < nPlanes; ++p) {
            std::uint16_t& x = out[(static_cast<std::size_t>(r) * W + static_cast<std::size_t>(c)) * nPlanes +
                                   static_cast<std::size_t>(p)];
            // Only ever raises a sample, so a defect never darkens a star it lands on.
            x = std::max(x, v);
        }
    };
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // Hot pixels: where the sensor has them, the same in every frame.
    {
        std::mt19937 rng(spec.nSeed * 7919u + 13u);
        const int nHot = static_cast<int>(spec.dHotFraction * static_cast<double>(nPixels));
        for (int i = 0; i < nHot; ++i) {
            const int r = static_cast<int>(u(rng) * H);
            const int c = static_cast<int>(u(rng) * W);
            // Spread evenly in the logarithm from 300 to 60000; a draw of 0.5 gives about 4243.
            const double dCurrent = 300.0 * std::pow(200.0, u(rng));
            if (spec.bHotAdds) {
                for (int p = 0; p < nPlanes; ++p) {
                    std::uint16_t& x = out[(static_cast<std::size_t>(r) * W + static_cast<std::size_t>(c)) * nPlanes +
                                           static_cast<std::size_t>(p)];
                    // A pixel drawn twice gets both currents, up to full scale; in the other mode
                    // the higher level wins.
                    x = static_cast<std::uint16_t>(std::min(65535.0, x + dCurrent));
                }
            } else {
                setPixel(r, c, spec.dBackground + dCurrent);
            }
        }
    }
    // Cosmic-ray hits: short sharp streaks, new in every frame.
    {
        std::mt19937 rng(nFrameSeed * 104729u + 71u);
        const int nHits = static_cast<int>(spec.dCosmicsPerMpx * static_cast<double>(nPixels) / 1e6);
        for (int i = 0; i < nHits; ++i) {
            const double r = u(rng) * H, c = u(rng) * W;
            const double dAngle = u(rng) * kPi;
            // One to six steps, each one pixel long along the angle.
            const int nLength = 1 + static_cast<int>(u(rng) * 6);
            const double dLevel = spec.dBackground + 2000.0 * std::pow(15.0, u(rng));
            // Each step loses a tenth of the starting level, so a sixth one has half. Steps beyond
            // the frame are dropped by setPixel.
            for (int k = 0; k < nLength; ++k)
                setPixel(static_cast<int>(r + k * std::sin(dAngle)), static_cast<int>(c + k * std::cos(dAngle)),
                         dLevel * (1.0 - 0.1 * k));
        }
    }
    return out;
}
