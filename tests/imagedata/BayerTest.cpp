/*
 * Checks the demosaicing and sub-pixel getters of CImageMx against slow reference code that
 * applies the interpolation rules one sample at a time. Whole-pixel tests compare with RefChannel,
 * sub-pixel tests with RefAt or RefBayerAt, and Adjust adds the offset, multiplier and clip where
 * a test wants them. Method 1 is the cubic rule and method 2 the mean or linear one; colours come
 * out blue first, so channel k stands at index 2 - k. Images are built from fixed seeds and then
 * narrowed by crop masks, because dropped samples decide most edge results. The last test checks
 * how image descriptions agree on one raw pattern.
 */
#include "TestImages.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/ImageDesc.h"
#include "imagedata/InterpSimd.h"
#include "tests/support/SimdSwitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using testimg::tMatrix;

namespace {

// ---- Reference implementations, written straight from the rules, one tap
// at a time through the rows' virtual interface. ----

std::optional<unsigned> Tap(const CImageMx& mx, int r, int c)
{
    // The mask has to be asked first: it is what turns a negative row away before Row(r) is
    // reached. The column is compared with the row's sample count, which equals the image width
    // for the one-channel mosaics that use this helper.
    if (!mx.m_CropMask.IsInside(r, c) || r >= mx.RowCount() || c < 0 || c >= mx.Row(r).GetSize())
        return std::nullopt;
    return mx.Row(r).GetWord(c);
}

// Cubic weight of a tap i pixels away, for odd i from -3 to 3. Sites of one colour lie two pixels
// apart, so these are K(0.5) = 9/16 and K(1.5) = -1/16, and the four weights of a line add up to
// 1.
double W(int i)
{
    return (i == 1 || i == -1) ? 9.0 / 16 : -1.0 / 16;
}

// Averages the taps that exist and leaves out the rest, so the divisor shrinks at the mask edge.
// The division truncates: 10 and 11 give 10. With no tap at all the result is 0.
unsigned Mean(const CImageMx& mx, int r, int c, std::initializer_list<std::pair<int, int>> offs)
{
    unsigned s = 0, n = 0;
    for (auto [dr, dc] : offs)
        if (auto v = Tap(mx, r + dr, c + dc)) {
            s += *v;
            ++n;
        }
    return n ? s / n : 0;
}

// Divides the weighted sum by the weights actually used, so a dropped tap does not darken the
// result, then limits it to the range of the taps in nearest. That list must name the innermost
// members of taps.
unsigned Weighted(const CImageMx& mx, int r, int c, const std::vector<std::tuple<int, int, double>>& taps,
                  std::initializer_list<std::pair<int, int>> nearest)
{
    double s = 0, w = 0;
    for (auto [dr, dc, wt] : taps)
        if (auto v = Tap(mx, r + dr, c + dc)) {
            s += wt * *v;
            w += wt;
        }
    unsigned lo = 65535, hi = 0;
    bool any = false;
    for (auto [dr, dc] : nearest)
        if (auto v = Tap(mx, r + dr, c + dc)) {
            lo = std::min(lo, *v);
            hi = std::max(hi, *v);
            any = true;
        }
    // This must come before the division. Once one nearest tap exists the weight sum is positive:
    // in the sixteen-tap case it is at least 81/256 - 8 * 9/256 = 9/256.
    if (!any)
        return 0;
    const double d = std::floor(s / w + 0.5);
    return static_cast<unsigned>(std::clamp(d, double(lo), double(hi)));
}

// Value of colour k (0 red, 1 green, 2 blue) at pixel (r, c), before any colour adjustment. A site
// returns its own reading for its own colour; otherwise the position of the neighbours of that
// colour selects green, pair or diag. The pixel must lie inside the mask, since the own reading is
// dereferenced unchecked.
unsigned RefChannel(const CImageMx& mx, int r, int c, int k, int method)
{
    const int p = mx.m_nBayerPattern;
    // The pattern number holds the parity of the red sites: p / 2 for the row and p % 2 for the
    // column. Pattern 1 therefore has red at even rows and odd columns, and blue at the opposite
    // parities.
    const bool redRow = (r % 2) == p / 2, redCol = (c % 2) == p % 2;
    const bool mean = method == 2;
    const int odd[4] = {-3, -1, 1, 3};
    auto green = [&] {
        if (mean)
            return Mean(mx, r, c, {{-1, 0}, {1, 0}, {0, -1}, {0, 1}});
        std::vector<std::tuple<int, int, double>> taps;
        // Green sites around a red or blue one form a grid turned by 45 degrees, and j and q step
        // along its diagonals. The offsets add up to j, which is odd, so each tap is green: j = 3,
        // q = 1 gives (1, 2), and j = q = 1 gives the direct neighbour (0, 1).
        for (int j : odd)
            for (int q : odd)
                taps.emplace_back((j - q) / 2, (j + q) / 2, W(j) * W(q));
        return Weighted(mx, r, c, taps, {{-1, 0}, {1, 0}, {0, -1}, {0, 1}});
    };
    // Used at green sites, where the wanted colour lies on one line only, either along the row or
    // along the column.
    auto pair = [&](bool horizontal) {
        if (mean)
            return horizontal ? Mean(mx, r, c, {{0, -1}, {0, 1}}) : Mean(mx, r, c, {{-1, 0}, {1, 0}});
        std::vector<std::tuple<int, int, double>> taps;
        for (int i : odd)
            taps.emplace_back(horizontal ? 0 : i, horizontal ? i : 0, W(i));
        return horizontal ? Weighted(mx, r, c, taps, {{0, -1}, {0, 1}}) : Weighted(mx, r, c, taps, {{-1, 0}, {1, 0}});
    };
    auto diag = [&] {
        if (mean)
            return Mean(mx, r, c, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}});
        // At a red site the blue ones sit at odd offsets in both directions, and the other way
        // round, so the weights are a plain product of row and column weights.
        std::vector<std::tuple<int, int, double>> taps;
        for (int j : odd)
            for (int q : odd)
                taps.emplace_back(j, q, W(j) * W(q));
        return Weighted(mx, r, c, taps, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}});
    };
    const bool redSite = redRow && redCol, blueSite = !redRow && !redCol;
    if (k == 1)
        return (redSite || blueSite) ? green() : *Tap(mx, r, c);
    const bool own = k == 0 ? redSite : blueSite;
    const bool other = k == 0 ? blueSite : redSite;
    if (own)
        return *Tap(mx, r, c);
    if (other)
        return diag();
    // A green site in a red row has red to its left and right and blue above and below; in a blue
    // row the two change places.
    return k == 0 ? pair(redRow) : pair(!redRow);
}

// Subtracts the channel's offset, stops at zero, multiplies, rounds half up and clips. With offset
// 100 and multiplier 2, a reading of 1100 becomes 2000 and a reading of 50 becomes 0 instead of
// going negative.
unsigned Adjust(const CImageMx& mx, unsigned v, int k)
{
    const double d = std::floor(std::max(double(v) - mx.m_nChanOffset[k], 0.0) * mx.m_dMult[k] + 0.5);
    return static_cast<unsigned>(std::min(d, double(mx.m_nClipMax)));
}

// Interpolation kernel at distance t: the cubic one reaches two samples out, the linear one a
// single sample. Both are 1 at t = 0 and 0 at other whole distances, so a position exactly on a
// sample returns that sample.
double K(double t, bool cubic)
{
    t = std::fabs(t);
    if (cubic)
        return t < 1 ? (1.5 * t - 2.5) * t * t + 1 : t < 2 ? ((-0.5 * t + 2.5) * t - 4) * t + 2 : 0;
    return t < 1 ? 1 - t : 0;
}

// Sub-pixel reference for images without a Bayer pattern.
bool RefAt(const CImageMx& mx, double y, double x, int method, unsigned out[3])
{
    const int nc = mx.m_nChannels;
    // Whether a position counts as inside depends on its nearest pixel alone, with halves rounded
    // up. That pixel is one of the four around the position, so the limits mn and mxv below are
    // set by at least one tap.
    if (!mx.m_CropMask.IsInside(int(std::floor(y + 0.5)), int(std::floor(x + 0.5))))
        return false;
    const int r0 = int(std::floor(y)), c0 = int(std::floor(x));
    const bool cubic = method == 1;
    // Cubic uses four taps per direction, from one before the base pixel to two after it; linear
    // uses the base pixel and the next one.
    const int lo = cubic ? -1 : 0, hi = cubic ? 2 : 1;
    for (int j = 0; j < nc; ++j) {
        // Row by row: the row's taps weighted by column, then the row's sum
        // weighted by row.
        double s = 0, w = 0;
        unsigned mn = 65535, mxv = 0;
        for (int i = lo; i <= hi; ++i) {
            double rs = 0, rw = 0;
            for (int k = lo; k <= hi; ++k) {
                const int r = r0 + i, c = c0 + k;
                if (!mx.m_CropMask.IsInside(r, c))
                    continue;
                const unsigned v = mx.Row(r).GetWord(c * nc + j);
                const double wx = K(x - c0 - k, cubic);
                rs += wx * v;
                rw += wx;
                // Only the four pixels surrounding the position set the limits; the outer cubic
                // taps add to the sum but may not widen the allowed range.
                if (i >= 0 && i <= 1 && k >= 0 && k <= 1) {
                    mn = std::min(mn, v);
                    mxv = std::max(mxv, v);
                }
            }
            const double wy = K(y - r0 - i, cubic);
            s += wy * rs;
            w += wy * rw;
        }
        // With some taps masked out, the positive and negative cubic weights can nearly cancel.
        // The divisor is then replaced by 0.01, which avoids a division by almost zero, and the
        // clamp settles the result.
        const double d = std::floor(s / (std::fabs(w) > 0.01 ? w : 0.01) + 0.5);
        // The channel order is reversed on output: with three channels, sample 0 of the pixel goes
        // to out[2]. No colour adjustment is applied to these images.
        out[nc - 1 - j] = unsigned(std::clamp(d, double(mn), double(mxv)));
    }
    if (nc == 1)
        out[1] = out[2] = out[0];
    return true;
}

}  // namespace

// Goes through each pattern, both sample depths, three masks and both methods, and compares the
// adjusted colours first and the raw ones second.
TEST(Bayer, DemosaicingMatchesTheSiteRulesOnRandomImagesAndMasks)
{
    std::mt19937 rng(4242);
    for (int nPattern = 0; nPattern < 4; ++nPattern) {
        for (int nBits : {16, 8}) {
            tMatrix m(1, nBits, 24, 26, nPattern);
            // The 16-bit samples stop at 4095, just above the clip value of 4000. With the red
            // multiplier 1.7 readings from about 2353 upwards are clipped, so both sides of the
            // limit occur.
            m.FillRandom(rng, nBits == 8 ? 255 : 4095);
            m.mx.m_dMult[0] = 1.7;
            m.mx.m_dMult[2] = 1.3;
            m.mx.m_nChanOffset[1] = 20;
            m.mx.m_nClipMax = nBits == 8 ? 255 : 4000;
            for (int nMask = 0; nMask < 3; ++nMask) {
                // The bounds are top, left, bottom, right with the last two exclusive, so this
                // keeps rows 2 to 20 and columns 3 to 21. Masks are set on the same image one
                // after another.
                if (nMask == 1)
                    m.mx.m_CropMask.m_rcBounds = {2, 3, 21, 22};
                if (nMask == 2)
                    testimg::MakeRoundMask(m.mx.m_CropMask, 24, 26);
                for (int method : {1, 2}) {
                    // Runs one pixel past the image on each side, where the getter has to return 0
                    // instead of reading.
                    for (int r = -1; r <= 24; ++r) {
                        for (int c = -1; c <= 26; ++c) {
                            std::uint16_t t[3];
                            const int res = m.mx.GetBayerPixelWords(r, c, t, MXF_RGB, method, 0);
                            ASSERT_EQ(res, m.mx.m_CropMask.IsInside(r, c) ? 1 : 0);
                            if (!res)
                                continue;
                            for (int k = 0; k < 3; ++k) {
                                const unsigned expect = Adjust(m.mx, RefChannel(m.mx, r, c, k, method), k);
                                ASSERT_EQ(t[2 - k], expect)
                                    << "pattern " << nPattern << " bits " << nBits << " mask " << nMask << " method "
                                    << method << " at " << r << "," << c << " channel " << k;
                            }
                            std::uint16_t raw[3];
                            // With MXF_RAWBAYER the getter must leave out offset, multiplier and
                            // clip, so the result is compared with RefChannel directly. A mismatch
                            // here points at the interpolation, not at the adjustment.
                            m.mx.GetBayerPixelWords(r, c, raw, MXF_RGB | MXF_RAWBAYER, method, 0);
                            for (int k = 0; k < 3; ++k)
                                ASSERT_EQ(raw[2 - k], RefChannel(m.mx, r, c, k, method));
                        }
                    }
                }
            }
        }
    }
}

// Samples over the whole 16-bit range: the cubic sums go far below zero and
// above the range at edges, where the rounding and the clamp decide.
TEST(Bayer, DemosaicingOfFullRangeSamplesMatchesTheSiteRules)
{
    std::mt19937 rng(77);
    for (int nPattern = 0; nPattern < 4; ++nPattern) {
        tMatrix m(1, 16, 14, 15, nPattern);
        // Each sample is either 0 to 15 or 65520 to 65535. Two high inner taps between two low
        // outer ones sum to about 18/16 * 65535 = 73727, and the reverse to about -8192, so a sum
        // kept in 16 bits would wrap.
        for (int r = 0; r < 14; ++r)
            for (int c = 0; c < 15; ++c)
                m.Set(r, c, (rng() & 1) ? 65535 - rng() % 16 : rng() % 16);
        m.mx.m_nClipMax = 65535;
        for (int method : {1, 2})
            for (int r = 0; r < 14; ++r)
                for (int c = 0; c < 15; ++c) {
                    std::uint16_t raw[3];
                    ASSERT_EQ(m.mx.GetBayerPixelWords(r, c, raw, MXF_RGB | MXF_RAWBAYER, method, 0), 1);
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(raw[2 - k], RefChannel(m.mx, r, c, k, method))
                            << "pattern " << nPattern << " method " << method << " at " << r << "," << c;
                }
    }
}

// Because sums are divided by the weights in use, a flat image must stay flat however many taps
// the round mask removes. A wrong normalisation would show up as a ring near the edge.
TEST(Bayer, UniformImageStaysUniformUpToTheMaskEdge)
{
    tMatrix m(1, 16, 16, 16, 1);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            m.Set(r, c, 3000);
    testimg::MakeRoundMask(m.mx.m_CropMask, 16, 16);
    for (int method : {1, 2})
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                std::uint16_t t[3];
                if (m.mx.GetBayerPixelWords(r, c, t, MXF_RGB, method, 0)) {
                    // A site with no neighbour of a colour inside the mask has
                    // no value for it; every other value is the uniform one.
                    for (unsigned v : t)
                        EXPECT_TRUE(v == 3000 || v == 0) << r << "," << c;
                }
            }
    // Fully inside, every colour is there.
    std::uint16_t t[3];
    ASSERT_EQ(m.mx.GetBayerPixelWords(8, 8, t, MXF_RGB, 1, 0), 1);
    EXPECT_EQ(t[0], 3000);
    EXPECT_EQ(t[1], 3000);
    EXPECT_EQ(t[2], 3000);
}

TEST(Bayer, ColourAdjustmentShiftAndGrey)
{
    tMatrix m(1, 16, 8, 8, 0);  // RG/GB: (even, even) is red
    m.mx.m_dMult[0] = 2.0;
    m.mx.m_nChanOffset[0] = 100;
    m.mx.m_nClipMax = 65535;
    m.Set(4, 4, 1100);
    // This reading lies below the red offset of 100, so the adjusted value has to stop at zero
    // rather than wrap to a large unsigned number.
    m.Set(2, 2, 50);
    std::uint16_t t[3];
    m.mx.GetBayerPixelWords(4, 4, t, MXF_RED, 1, 0);
    EXPECT_EQ(t[2], 2000);
    // Only red was asked for, so the other two entries are expected to be 0.
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(t[0], 0);
    m.mx.GetBayerPixelWords(2, 2, t, MXF_RED, 1, 0);
    EXPECT_EQ(t[2], 0);
    m.mx.GetBayerPixelWords(4, 4, t, MXF_RED | MXF_RAWBAYER, 1, 0);
    EXPECT_EQ(t[2], 1100);
    m.mx.GetBayerPixelWords(2, 2, t, MXF_RED | MXF_RAWBAYER, 1, 0);
    EXPECT_EQ(t[2], 50);

    // A negative last argument shifts right after the adjustment: 2000 / 256 gives 7. A positive
    // one leaves the 16-bit word at 2000, as the next check shows.
    m.mx.GetBayerPixelWords(4, 4, t, MXF_RED, 1, -8);
    EXPECT_EQ(t[2], 2000 / 256);
    m.mx.GetBayerPixelWords(4, 4, t, MXF_RED, 1, 8);
    EXPECT_EQ(t[2], 2000);
    unsigned u[3];
    // A shift by 40 is wider than a 32-bit unsigned, where a plain C++ shift would be undefined,
    // so the expected zero has to be produced separately.
    m.mx.GetBayerPixelInts(4, 4, u, MXF_RED, 1, -40);
    EXPECT_EQ(u[2], 0u);

    // The red adjustment must be neutral again before the grey check; with the offset of 100 still
    // in place the red reading of 30 would drop to 0.
    m.mx.m_dMult[0] = 1.0;
    m.mx.m_nChanOffset[0] = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            m.Set(r, c, (r % 2 == 0 && c % 2 == 0) ? 30 : (r % 2 && c % 2) ? 10 : 20);
    m.mx.GetBayerPixelWords(4, 4, t, MXF_GREY, 2, 0);
    EXPECT_EQ(t[0], 20);  // (30 + 20 + 10) / 3
    EXPECT_EQ(t[2], 20);
}

// A step from 100 to 60000 between columns 5 and 6. For red at (1, 3) the taps in columns 0, 2, 4
// and 6 sum to -3643.75 without a limit; both nearest taps are 100, so the result must be 100.
TEST(Bayer, CubicDemosaicingNeverOvershootsAnEdge)
{
    tMatrix m(1, 16, 12, 12, 2);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c)
            m.Set(r, c, c < 6 ? 100 : 60000);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            std::uint16_t t[3];
            m.mx.GetBayerPixelWords(r, c, t, MXF_RGB, 1, 0);
            for (unsigned v : t) {
                EXPECT_GE(v, 100u);
                EXPECT_LE(v, 60000u);
            }
        }
}

// Positions reach about two pixels beyond the 20 x 20 image on the low side and one on the high
// side, so accepted and refused positions both occur.
TEST(SubPixel, MatchesTheKernelSumsAtRandomPositions)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> pos(-2.0, 21.0);
    for (int nChannels : {3, 1}) {
        for (int nBits : {16, 8}) {
            tMatrix m(nChannels, nBits, 20, 20);
            m.FillRandom(rng, nBits == 8 ? 255 : 65535);
            for (int nMask = 0; nMask < 3; ++nMask) {
                if (nMask == 1)
                    m.mx.m_CropMask.m_rcBounds = {1, 2, 18, 17};
                if (nMask == 2)
                    testimg::MakeRoundMask(m.mx.m_CropMask, 20, 20);
                for (int i = 0; i < 3000; ++i) {
                    const double y = pos(rng), x = pos(rng);
                    for (int method : {1, 2}) {
                        std::uint16_t t[3];
                        // RefAt leaves this array alone when it refuses a position, so the
                        // comparison below also demands that the getter writes zeros in that case.
                        unsigned ref[3] = {0, 0, 0};
                        const bool bIn = RefAt(m.mx, y, x, method, ref);
                        ASSERT_EQ(m.mx.GetPixelWordsAt(y, x, t, method), bIn ? 1 : 0) << y << "," << x;
                        for (int k = 0; k < 3; ++k)
                            ASSERT_EQ(t[k], ref[k]) << "channels " << nChannels << " bits " << nBits << " mask "
                                                    << nMask << " method " << method << " at " << y << "," << x;
                    }
                }
            }
        }
    }
}

TEST(SubPixel, EdgeCases)
{
    tMatrix m(1, 16, 4, 4);
    m.Set(1, 1, 100);
    m.Set(1, 2, 201);
    m.Set(2, 2, 777);
    std::uint16_t t[3];
    for (int method : {1, 2}) {
        // On a whole-numbered position the other taps have weight zero, so both methods must
        // return the stored sample unchanged.
        ASSERT_EQ(m.mx.GetPixelWordsAt(2.0, 2.0, t, method), 1);
        EXPECT_EQ(t[0], 777) << method;
    }
    m.mx.m_CropMask.m_rcBounds = {1, 1, 2, 3};  // only the two samples
    // Halfway between 100 and 201 is 150.5, which rounds up to 151. The row below has weight zero
    // and is masked as well.
    ASSERT_EQ(m.mx.GetPixelWordsAt(1.0, 1.5, t, 2), 1);
    EXPECT_EQ(t[0], 151);
    EXPECT_EQ(m.mx.GetPixelWordsAt(2.6, 1.0, t, 1), 0);  // nearest pixel outside

    // None of these can be converted to an int: not a number, infinite, or beyond the int range
    // (3e9 is above 2147483647). The getter has to refuse them before it computes a pixel index.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 3e9};
    m.mx.m_CropMask.m_rcBounds = {0, 0, 4, 4};
    for (double v : bad) {
        // Filled with ones so that the final check can tell a written zero from an array that was
        // left alone.
        t[0] = t[1] = t[2] = 1;
        EXPECT_EQ(m.mx.GetPixelWordsAt(v, 1.0, t, 1), 0);
        EXPECT_EQ(m.mx.GetPixelWordsAt(1.0, v, t, 2), 0);
        EXPECT_EQ(t[0], 0);
    }
}

TEST(SubPixel, BayerImages)
{
    for (int nPattern = 0; nPattern < 4; ++nPattern) {
        tMatrix m(1, 16, 16, 16, nPattern);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                // Same parity rule as in RefChannel: both parities match for red, both differ for
                // blue, and one of each means green.
                const int colour = (r % 2 == nPattern / 2 && c % 2 == nPattern % 2)   ? 0
                                   : (r % 2 != nPattern / 2 && c % 2 != nPattern % 2) ? 2
                                                                                      : 1;
                m.Set(r, c, colour == 0 ? 3000 : colour == 1 ? 2000 : 1000);
            }
        std::mt19937 rng(nPattern);
        // This range keeps the red and blue taps within the 16 x 16 image. Since each colour is
        // constant on its own sites, a result other than the three exact values means that sites
        // of different colours were mixed.
        std::uniform_real_distribution<double> pos(3.0, 12.0);
        for (int i = 0; i < 200; ++i) {
            std::uint16_t t[3];
            ASSERT_EQ(m.mx.GetPixelWordsAt(pos(rng), pos(rng), t, 1 + i % 2), 1);
            EXPECT_EQ(t[2], 3000) << nPattern;
            EXPECT_EQ(t[1], 2000);
            EXPECT_EQ(t[0], 1000);
        }
        m.mx.m_dMult[2] = 2.0;  // multipliers always apply
        std::uint16_t t[3];
        m.mx.GetPixelWordsAt(8.3, 7.6, t, 1);
        EXPECT_EQ(t[0], 2000);
    }
}

TEST(SubPixel, BayerNeverInventsWhiteWhereAColourIsMissing)
{
    tMatrix m(1, 16, 16, 16, 0);  // red at (even, even)
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            m.Set(r, c, 500);
    // A crop of one odd row: no red site lies inside.
    m.mx.m_CropMask.m_rcBounds = {7, 0, 8, 16};
    std::uint16_t t[3];
    const int res = m.mx.GetPixelWordsAt(7.0, 5.2, t, 1);
    // Either answer is accepted here: values without full white, or a refusal that leaves three
    // zeros. In a search for the smallest tap that starts at 65535, a colour without taps could
    // otherwise come out as white.
    if (res) {
        for (unsigned v : t)
            EXPECT_NE(v, 65535u);
    } else {
        EXPECT_EQ(t[0] + t[1] + t[2], 0);
    }
    // A crop of one even row: every colour but blue has a site.
    m.mx.m_CropMask.m_rcBounds = {6, 0, 7, 16};
    // The nearest pixel (6, 5) lies inside the crop, but blue has no site in an even row, so the
    // whole position is refused and not just its blue part.
    EXPECT_EQ(m.mx.GetPixelWordsAt(6.0, 5.2, t, 1), 0);
    for (unsigned v : t)
        EXPECT_NE(v, 65535u);
}

namespace {

// Sub-pixel reference for Bayer images: each colour on its own grid of sites.
bool RefBayerAt(const CImageMx& mx, double y, double x, int method, unsigned out[3])
{
    // The nearest pixel decides first, as in RefAt. Afterwards the position is still refused if
    // one of the three colours has no tap at all.
    if (!mx.m_CropMask.IsInside(int(std::floor(y + 0.5)), int(std::floor(x + 0.5))))
        return false;
    const bool cubic = method == 1;
    const int lo = cubic ? -1 : 0, hi = cubic ? 2 : 1;
    const int p = mx.m_nBayerPattern;
    // Interpolates one colour on its own grid: site turns grid steps (m, n) into a pixel, and u
    // and v are the position within the grid cell, in grid steps. Returns false and leaves value
    // alone when no tap is inside the mask.
    auto sum = [&](auto site, double u, double v, unsigned& value) {
        double s = 0, w = 0;
        unsigned mn = 65535, mxv = 0, amn = 65535, amx = 0;
        bool nearAny = false, any = false;
        for (int m = lo; m <= hi; ++m)
            for (int n = lo; n <= hi; ++n) {
                const auto [r, c] = site(m, n);
                const auto tap = Tap(mx, r, c);
                if (!tap)
                    continue;
                const double wt = K(u - m, cubic) * K(v - n, cubic);
                s += wt * *tap;
                w += wt;
                any = true;
                amn = std::min(amn, *tap);
                amx = std::max(amx, *tap);
                if (m >= 0 && m <= 1 && n >= 0 && n <= 1) {
                    nearAny = true;
                    mn = std::min(mn, *tap);
                    mxv = std::max(mxv, *tap);
                }
            }
        if (!any)
            return false;
        // Masking can remove all four sites around the position while outer ones remain. The
        // limits are then taken from those, since the starting values 65535 and 0 are no valid
        // range for the clamp.
        if (!nearAny)
            mn = amn, mxv = amx;
        const double d = std::floor(s / (std::fabs(w) > 0.01 ? w : 0.01) + 0.5);
        value = unsigned(std::clamp(d, double(mn), double(mxv)));
        return true;
    };
    unsigned green, rb[2];
    // Parity of row plus column at the green sites: odd for patterns 0 and 3, even for 1 and 2.
    const int sg = (p == 0 || p == 3) ? 1 : 0;
    const int e = int(std::floor((x + y - sg) / 2)), f = int(std::floor((y - x - sg) / 2));
    // Base site of the green grid, whose row and column add up to 2e + sg and so have green
    // parity. For pattern 0 at y = 7, x = 5.2: e = 5 and f = 0, giving site (6, 5) with u = 0.6
    // and v = 0.4.
    const int G = e + f + sg, H = e - f;
    if (!sum(
            [&](int m, int n) {
                // A step in m goes one row down and one column right, a step in n one row down and
                // one column left. In the example above u + v = 1 row and u - v = 0.2 columns lead
                // back to the position.
                return std::pair{G + m + n, H + m - n};
            },
            ((x - H) + (y - G)) / 2, ((y - G) - (x - H)) / 2, green))
        return false;
    for (int k = 0; k < 2; ++k) {
        // Red sites have the parities of the pattern number, blue sites the opposite ones in both
        // directions.
        const int pr = k == 0 ? p / 2 : 1 - p / 2, pc = k == 0 ? p % 2 : 1 - p % 2;
        const int g = pr + 2 * int(std::floor((y - pr) / 2)), h = pc + 2 * int(std::floor((x - pc) / 2));
        // Here m counts columns and n counts rows, so the column fraction has to be passed first.
        // Sites are two pixels apart, hence the factor 2 and the division by 2.
        if (!sum([&](int m, int n) { return std::pair{g + 2 * n, h + 2 * m}; }, (x - h) / 2, (y - g) / 2, rb[k]))
            return false;
    }
    // Offset, multiplier and clip are applied after the interpolation, colour by colour, and the
    // result is limited to what a 16-bit word can hold.
    out[2] = std::min(Adjust(mx, rb[0], 0), 65535u);
    out[1] = std::min(Adjust(mx, green, 1), 65535u);
    out[0] = std::min(Adjust(mx, rb[1], 2), 65535u);
    return true;
}

}  // namespace

namespace {

// Turns the vector kernels on or off for a scope.
class CSimdSwitch {
public:
    // SetEnabled returns the former setting, which is kept so that the destructor can put it back
    // even when a failed assertion leaves the scope early.
    explicit CSimdSwitch(bool bEnabled) : m_bPrevious(interpsimd::SetEnabled(bEnabled)) {}
    ~CSimdSwitch() { interpsimd::SetEnabled(m_bPrevious); }
    // A copy would restore the setting a second time, possibly after another scope had changed it.
    CSimdSwitch(const CSimdSwitch&) = delete;
    CSimdSwitch& operator=(const CSimdSwitch&) = delete;

private:
    bool m_bPrevious;
};

// Compares the sub-pixel getter with RefBayerAt under whichever kernel setting the caller has
// chosen. The generator is seeded here, so both settings are tested on the same images and
// positions.
void ExpectBayerMatchesTheSiteGrids()
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> pos(-2.0, 23.0);
    for (int nPattern = 0; nPattern < 4; ++nPattern) {
        for (int nBits : {16, 8}) {
            tMatrix m(1, nBits, 21, 22, nPattern);
            m.FillRandom(rng, nBits == 8 ? 255 : 65535);
            m.mx.m_dMult[0] = 1.6;
            m.mx.m_nChanOffset[2] = 30;
            m.mx.m_nClipMax = nBits == 8 ? 255 : 65535;
            for (int nMask = 0; nMask < 3; ++nMask) {
                if (nMask == 1)
                    m.mx.m_CropMask.m_rcBounds = {1, 2, 19, 20};
                if (nMask == 2)
                    testimg::MakeRoundMask(m.mx.m_CropMask, 21, 22);
                for (int i = 0; i < 1500; ++i) {
                    const double y = pos(rng), x = pos(rng);
                    for (int method : {1, 2}) {
                        std::uint16_t t[3];
                        unsigned ref[3] = {0, 0, 0};
                        const bool bIn = RefBayerAt(m.mx, y, x, method, ref);
                        ASSERT_EQ(m.mx.GetPixelWordsAt(y, x, t, method), bIn ? 1 : 0) << y << "," << x;
                        for (int k = 0; k < 3; ++k)
                            ASSERT_EQ(t[k], ref[k]) << "pattern " << nPattern << " bits " << nBits << " mask " << nMask
                                                    << " method " << method << " at " << y << "," << x;
                    }
                }
            }
        }
    }
}

}  // namespace

TEST(SubPixel, BayerMatchesTheSiteGridsOnRandomImagesAndMasks)
{
    // With the vector kernels (where the processor has them) and with the
    // scalar loops.
    for (bool bSimd : {true, false}) {
        SCOPED_TRACE(bSimd ? "vector kernels" : "scalar loops");
        CSimdSwitch simd(bSimd);
        ExpectBayerMatchesTheSiteGrids();
        // A failed ASSERT only leaves the helper it stands in, so the test has to stop itself
        // before it repeats the failure with the other kernels.
        if (HasFatalFailure())
            return;
    }
}

// The row entry gives each position of a run exactly what the per-pixel
// getter gives it: runs along slanted rows (as a registration maps them,
// neighbours taken in pairs), scattered positions, positions that are not
// finite or far out, and entries left unused, on mosaics of every pattern
// and on ordinary images, with the vector kernels and without.
TEST(SubPixel, RowEntryMatchesThePixelGetter)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> pos(-3.0, 40.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        int nChannels, nBayer;
    } kinds[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, -1}, {3, -1}};
    for (bool bSimd : {true, false})
        for (const auto& kind : kinds)
            for (int nBits : {16, 8}) {
                SCOPED_TRACE(bSimd ? "vector kernels" : "scalar loops");
                CSimdSwitch simd(bSimd);
                tMatrix m(kind.nChannels, nBits, 36, 38, kind.nBayer);
                m.FillRandom(rng, nBits == 8 ? 255 : 65535);
                m.mx.m_dMult[0] = 1.3;
                m.mx.m_nChanOffset[1] = 12;
                for (int nMask = 0; nMask < 3; ++nMask) {
                    if (nMask == 1)
                        m.mx.m_CropMask.m_rcBounds = {2, 3, 33, 30};
                    if (nMask == 2)
                        testimg::MakeRoundMask(m.mx.m_CropMask, 36, 38);
                    for (int nRun = 0; nRun < 40; ++nRun) {
                        std::vector<double> ys, xs;
                        std::vector<std::uint8_t> use;
                        if (nRun % 2 == 0) {
                            // A slanted row across the image and beyond.
                            const double y0 = pos(rng), dy = (pos(rng) - 18.0) / 80.0, x0 = -6.0 + pos(rng) / 8.0;
                            // With steps of 0.73 the 60 entries start left of column 0 and run
                            // across most of the 38 columns. Entries 5, 22, 39 and 56 are marked
                            // unused, which interrupts runs of neighbouring positions.
                            for (int i = 0; i < 60; ++i) {
                                ys.push_back(y0 + dy * i);
                                xs.push_back(x0 + 0.73 * i);
                                use.push_back(i % 17 == 5 ? 0 : 1);
                            }
                        } else {
                            for (int i = 0; i < 50; ++i) {
                                ys.push_back(pos(rng));
                                xs.push_back(pos(rng));
                                use.push_back(1);
                            }
                            // Besides values that do not fit an int, two positions sit just within
                            // the border: (-0.5, -0.5) rounds to pixel (0, 0), and (35.49, 37.49)
                            // to the last pixel (35, 37).
                            const double odd[][2] = {{nan, 4.0},   {4.0, nan},     {inf, 2.0},
                                                     {-inf, -inf}, {1e12, 3.0},    {5.0, -1e12},
                                                     {-0.5, -0.5}, {35.49, 37.49}, {2e9, 2e9}};
                            for (const auto& p : odd) {
                                ys.push_back(p[0]);
                                xs.push_back(p[1]);
                                use.push_back(1);
                            }
                        }
                        const int n = static_cast<int>(ys.size());
                        for (int method : {1, 2}) {
                            // The fill values 7 and 9 are neither a flag nor the expected zero, so
                            // an entry the row getter forgets to write is noticed, including
                            // unused ones.
                            std::vector<std::uint16_t> out(3 * ys.size(), 7);
                            std::vector<std::uint8_t> in(ys.size(), 9);
                            m.mx.GetPixelWordsRowAt(ys.data(), xs.data(), use.data(), n, out.data(), in.data(), method);
                            for (int i = 0; i < n; ++i) {
                                std::uint16_t t[3] = {0, 0, 0};
                                // The pixel getter serves as the reference here. For an unused
                                // entry the expected result is flag 0 and three zeros.
                                const int nIn = use[i] ? m.mx.GetPixelWordsAt(ys[i], xs[i], t, method) : 0;
                                ASSERT_EQ(in[i], nIn)
                                    << "pattern " << kind.nBayer << " bits " << nBits << " mask " << nMask << " method "
                                    << method << " at " << ys[i] << "," << xs[i];
                                for (int k = 0; k < 3; ++k)
                                    ASSERT_EQ(out[3 * i + k], t[k])
                                        << "pattern " << kind.nBayer << " bits " << nBits << " mask " << nMask
                                        << " method " << method << " at " << ys[i] << "," << xs[i];
                            }
                        }
                    }
                }
            }
}

TEST(Bayer, AGroupsRawParametersAreThoseItsBayerImagesAgreeOn)
{
    auto desc = [](int nPattern, long nRow, long nCol, double dRed = 2.0) {
        CImageDesc d;
        d.m_nBayerPattern = nPattern;
        d.m_nOriginRow = nRow;
        d.m_nOriginCol = nCol;
        d.m_dMult[0] = dRed;
        return d;
    };
    // "GR/BG" placed one column right of the group origin has red at the
    // origin: the group sees "RG/GB", as an "RG/GB" image at the origin.
    const CImageDesc rggb = desc(0, 0, 0), grbgShifted = desc(1, 0, 1), grbg = desc(1, 0, 0),
                     otherMult = desc(0, 0, 0, 1.5), grey = desc(-1, 0, 0);
    ASSERT_TRUE(GroupRawParms(grbgShifted));
    EXPECT_EQ(GroupRawParms(grbgShifted)->nPattern, 0);
    EXPECT_EQ(GroupRawParms(grbg)->nPattern, 1);
    // Red at (1, 1) in the image, moved down by the origin row 1, lies at (2, 1) in the group. Its
    // parities are even and odd, which is pattern 1.
    EXPECT_EQ(GroupRawParms(desc(3, 1, 0))->nPattern, 1);
    EXPECT_FALSE(GroupRawParms(grey));

    struct tCase {
        const char* pszName;
        std::vector<const CImageDesc*> descs;
        std::optional<int> pattern;
    } cases[] = {
        {"no Bayer image", {&grey}, std::nullopt},
        {"one", {&grey, &grbg}, 1},
        {"the same mosaic seen from two origins", {&rggb, &grbgShifted}, 0},
        {"different patterns at the origin", {&rggb, &grbg}, std::nullopt},
        {"different multipliers", {&rggb, &otherMult}, std::nullopt},
    };
    // Images without a Bayer pattern are passed over, while a difference in pattern or multipliers
    // among the others leaves no agreed value.
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const auto agreed = AgreedRawParms(c.descs);
        ASSERT_EQ(agreed.has_value(), c.pattern.has_value());
        if (agreed) {
            EXPECT_EQ(agreed->nPattern, *c.pattern);
        }
    }
}
