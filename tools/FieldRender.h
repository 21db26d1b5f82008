#pragma once

// Star fields that look like real 16-bit frames, for trying star location
// and registration out on something close to what a camera gives: star
// brightness following a power law (many more faint stars than bright
// ones, the faintest well below what can be detected, a few saturated),
// stars integrated over the pixels with photon noise, a sky with a gradient
// and read noise, hot pixels fixed on the sensor and cosmic-ray hits of
// their own in every frame. Plain, RGB and Bayer-mosaic (RG/GB) frames.

#include <cstdint>
#include <random>
#include <vector>

enum class tFieldColour { Mono, Rgb, Bayer };

struct tFieldSpec {
    int nRows = 3000;
    int nCols = 4000;
    tFieldColour colour = tFieldColour::Mono;
    unsigned nSeed = 7;  // the sky and the sensor (hot pixels)
    // Stars per megapixel down to the faintest peak; 0 draws none. With
    // the defaults about 8,000 stars of a 12 MP frame are detected, most of
    // them within a few noise sigmas of the detection limit, and the sky
    // holds few bright stars, so that the brightest 0.1 % of the pixels lie
    // only a few noise sigmas above the sky. (A crowded field: density
    // 12,500 and power law 0.8.)
    double dStarDensity = 60000.0;
    double dFaintestPeak = 10.0;  // half a noise sigma: far below detection
    double dPowerLaw = 2.0;       // stars brighter than P go as P^-dPowerLaw
    double dBrightestPeak = 4.0e5;
    // Saturated stars on top of the power law, per megapixel, with peaks
    // from 1.5 to 8 times the full scale.
    double dSaturatedPerMpx = 0.5;
    double dFwhm = 3.0;
    double dBackground = 1000.0;
    double dGradient = 40.0;       // rise of the sky from one corner to the other
    double dNoise = 20.0;          // read noise sigma
    double dGain = 1.0;            // electrons per level, for the photon noise
    bool bSkyPhotonNoise = false;  // the sky's photon noise too, not only the stars'
    double dHotFraction = 1.0e-4;  // of the pixels
    double dCosmicsPerMpx = 4.0;
    // Stars are drawn over this many pixels around the frame too, so that
    // a second frame seen through a shift or a rotation has stars up to its
    // edges.
    int nMargin = 0;
    // Optics and sensor of calibrated nights. The sky and the starlight
    // fall off towards the corners by this fraction (0.3: the corners get
    // 70 %), quadratically with the distance from the centre; every pixel
    // carries this dark signal on top; and with bHotAdds the hot pixels add
    // their dark current to what the pixel holds (so that a dark frame of
    // the sensor subtracts them), instead of setting the pixel's level.
    double dVignette = 0.0;
    double dPedestal = 0.0;
    bool bHotAdds = false;
};

// A star of the sky: position in continuous pixel coordinates (pixel (r, c)
// covers [r, r + 1) x [c, c + 1)), peak level of its profile above the sky,
// and colour (multipliers of red, green and blue around 1).
struct tFieldStar {
    double dRow = 0.0, dCol = 0.0, dPeak = 0.0;
    float fRed = 1.0f, fGreen = 1.0f, fBlue = 1.0f;
};

// The stars of the sky for the frame description's size and density, brightest
// anywhere from the faintest peak to the brightest.
std::vector<tFieldStar> DrawFieldStars(const tFieldSpec& spec);

// One frame of the stars (positions already in this frame's pixels): the
// samples row by row, three per pixel for an RGB frame (red, green, blue),
// one otherwise. nFrameSeed chooses the noise and the cosmic-ray hits; the
// hot pixels follow the description's seed, so they stay put between frames.
// Rendered on up to nThreads threads; the result does not depend on them.
std::vector<std::uint16_t> RenderField(const tFieldSpec& spec, const std::vector<tFieldStar>& stars,
                                       unsigned nFrameSeed, int nThreads);

// The share of the light that reaches pixel (r, c) of the described frames
// (1 at the centre, 1 - dVignette at the corners).
double FieldVignette(const tFieldSpec& spec, int r, int c);

// Samples per pixel of the described frames.
inline int FieldChannels(const tFieldSpec& spec)
{
    return spec.colour == tFieldColour::Rgb ? 3 : 1;
}
