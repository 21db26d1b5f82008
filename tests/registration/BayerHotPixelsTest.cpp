// Hot pixels of a Bayer mosaic: a spike confined to one raw site is
// replaced before demosaicing, the peak of a star is not.
#include "registration/stars/BayerHotPixels.h"
#include "tests/support/BayerHotVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 24;
constexpr int kPattern = 0;  // RG/GB

struct tMosaic {
    std::vector<std::uint16_t> v = std::vector<std::uint16_t>(kSize * kSize, 1000);
    std::uint16_t& At(int r, int c) { return v[static_cast<std::size_t>(r * kSize + c)]; }

    // Row r with its hot pixels replaced, its neighbours taken as the
    // levels' reader takes them.
    std::vector<std::uint16_t> CleanRow(int r) const
    {
        const std::uint16_t* rows[5];
        for (int k = 0; k < 5; ++k)
            rows[k] = v.data() + bayerhot::Opposite(r - 2 + k, r, kSize) * kSize;
        std::vector<std::uint16_t> out(kSize);
        bayerhot::CleanRow(rows, kSize, bayerhot::GreenParity(kPattern, r), out.data());
        return out;
    }
};

// A Gaussian star of the given FWHM and peak, integrated over the pixels
// roughly by sampling each pixel at 4 x 4 points.
void AddStar(tMosaic& m, double dRow, double dCol, double dFwhm, double dPeak)
{
    const double s = dFwhm / 2.3548;
    for (int r = 0; r < kSize; ++r)
        for (int c = 0; c < kSize; ++c) {
            double d = 0.0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const double y = r + (i + 0.5) / 4 - dRow, x = c + (j + 0.5) / 4 - dCol;
                    d += std::exp(-(x * x + y * y) / (2 * s * s)) / 16;
                }
            m.At(r, c) = static_cast<std::uint16_t>(std::min(65535.0, m.At(r, c) + dPeak * d));
        }
}

void AddNoise(tMosaic& m, double dSigma, unsigned nSeed)
{
    std::mt19937 rng(nSeed);
    std::normal_distribution<double> g(0.0, dSigma);
    for (std::uint16_t& x : m.v)
        x = static_cast<std::uint16_t>(std::clamp(std::lround(x + g(rng)), 0L, 65535L));
}

}  // namespace

TEST(BayerHotPixels, GreenColumnsFollowThePattern)
{
    // RG/GB: green at odd columns of even rows; GR/BG: at even ones; the
    // other row of each pattern the other way round.
    EXPECT_EQ(bayerhot::GreenParity(0, 0), 1);
    EXPECT_EQ(bayerhot::GreenParity(0, 1), 0);
    EXPECT_EQ(bayerhot::GreenParity(1, 0), 0);
    EXPECT_EQ(bayerhot::GreenParity(1, 1), 1);
    EXPECT_EQ(bayerhot::GreenParity(2, 0), 0);
    EXPECT_EQ(bayerhot::GreenParity(3, 1), 0);
}

// Each case builds a noisy mosaic with one feature at (r, c) and says
// whether the site there is replaced; every other site, noise alone, must
// stay as it is.
TEST(BayerHotPixels, SpikesOnOneSiteAreReplacedAndStarsKept)
{
    struct tCase {
        std::string name;
        int r, c;
        bool bReplaced;
        void (*add)(tMosaic&, int, int);
    };
    const tCase cases[] = {
        {"hot red site", 10, 10, true, [](tMosaic& m, int r, int c) { m.At(r, c) += 3000; }},
        {"hot green site", 10, 11, true, [](tMosaic& m, int r, int c) { m.At(r, c) += 3000; }},
        {"hot blue site", 11, 11, true, [](tMosaic& m, int r, int c) { m.At(r, c) += 3000; }},
        {"faint hot site", 12, 12, true, [](tMosaic& m, int r, int c) { m.At(r, c) += 300; }},
        {"saturated hot site", 9, 12, true, [](tMosaic& m, int r, int c) { m.At(r, c) = 65535; }},
        {"hot site in a corner", 0, 0, true, [](tMosaic& m, int r, int c) { m.At(r, c) += 3000; }},
        {"hot site next to the edge", 1, kSize - 2, true, [](tMosaic& m, int r, int c) { m.At(r, c) += 3000; }},
        {"star of FWHM 3 on a red site", 10, 10, false,
         [](tMosaic& m, int r, int c) { AddStar(m, r + 0.5, c + 0.5, 3.0, 20000); }},
        {"star of FWHM 2.5 on a green site", 10, 11, false,
         [](tMosaic& m, int r, int c) { AddStar(m, r + 0.5, c + 0.5, 2.5, 20000); }},
        {"narrow star of FWHM 2 on a blue site", 11, 11, false,
         [](tMosaic& m, int r, int c) { AddStar(m, r + 0.5, c + 0.5, 2.0, 20000); }},
        {"saturated star", 10, 10, false, [](tMosaic& m, int r, int c) { AddStar(m, r + 0.5, c + 0.5, 3.0, 400000); }},
        {"faint star", 12, 12, false, [](tMosaic& m, int r, int c) { AddStar(m, r + 0.5, c + 0.5, 3.0, 150); }},
    };
    for (const tCase& t : cases) {
        SCOPED_TRACE(t.name);
        tMosaic m;
        AddNoise(m, 20.0, 5);
        t.add(m, t.r, t.c);
        for (int r = 0; r < kSize; ++r) {
            const std::vector<std::uint16_t> out = m.CleanRow(r);
            for (int c = 0; c < kSize; ++c) {
                const bool bReplaced = out[static_cast<std::size_t>(c)] != m.At(r, c);
                EXPECT_EQ(bReplaced, t.bReplaced && r == t.r && c == t.c) << r << "," << c;
                if (bReplaced) {  // by the background of its colour
                    EXPECT_NEAR(out[static_cast<std::size_t>(c)], 1000, 60);
                }
            }
        }
    }
}

// The vector row cleaner gives the scalar one's samples on every kind of
// mosaic: noise with spikes of every height (many right at the limit of the
// first test), flat areas, samples at 0 and 65535, widths on both sides of
// a whole block and both green parities.
TEST(BayerHotPixels, VectorRowCleanerMatchesTheScalarOne)
{
    std::vector<std::uint16_t> probe(32, 7), out(32);
    const std::uint16_t* probeRows[5] = {probe.data(), probe.data(), probe.data(), probe.data(), probe.data()};
    if (!bayerhot::CleanRowVector(probeRows, 32, 0, out.data()))
        GTEST_SKIP() << "no vector kernel on this processor";

    struct tCase {
        const char* szName;
        // The sample of site (r, c), drawn from rng.
        std::uint16_t (*sample)(std::mt19937& rng, int r, int c);
        bool bReplaces;  // some site must be replaced
    };
    const tCase cases[] = {
        {"noise with spikes",
         [](std::mt19937& rng, int, int) {
             const int v = 1000 + static_cast<int>(rng() % 41) - 20;
             const int nSpike = static_cast<int>(rng() % 4000);
             return static_cast<std::uint16_t>(rng() % 16 == 0 ? std::min(65535, v + nSpike) : v);
         },
         true},
        {"spikes near the limit",
         [](std::mt19937& rng, int, int) {
             return static_cast<std::uint16_t>(rng() % 8 == 0 ? 500 + rng() % 40 : 500 + rng() % 4);
         },
         true},
        {"flat with spikes",
         [](std::mt19937& rng, int, int) {
             return static_cast<std::uint16_t>(rng() % 20 == 0 ? 1 + rng() % 65535 : 3000);
         },
         true},
        {"flat at 0 with saturated sites",
         [](std::mt19937& rng, int, int) { return static_cast<std::uint16_t>(rng() % 10 == 0 ? 65535 : 0); }, true},
        {"saturated with holes",
         [](std::mt19937& rng, int, int) { return static_cast<std::uint16_t>(rng() % 10 == 0 ? 0 : 65535); }, false},
        {"saturated sites over a wide spread",
         [](std::mt19937& rng, int, int) {
             return static_cast<std::uint16_t>(rng() % 10 == 0 ? 65535 : rng() % 20000);
         },
         false},
        {"full range", [](std::mt19937& rng, int, int) { return static_cast<std::uint16_t>(rng()); }, false},
        {"steep ramp",
         [](std::mt19937& rng, int r, int c) {
             return static_cast<std::uint16_t>(std::min(65535, r * 3000 + c * 900 + static_cast<int>(rng() % 3)));
         },
         false},
    };
    const int widths[] = {1, 2, 3, 4, 5, 6, 19, 20, 21, 22, 23, 35, 36, 37, 38, 53, 64, 67, 101};
    constexpr int kRows = 9;
    for (const tCase& t : cases) {
        SCOPED_TRACE(t.szName);
        std::mt19937 rng(17);
        int nReplaced = 0;
        for (int nCols : widths) {
            std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(kRows * nCols));
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < nCols; ++c)
                    mosaic[static_cast<std::size_t>(r * nCols + c)] = t.sample(rng, r, c);
            for (int r = 0; r < kRows; ++r) {
                const std::uint16_t* rows[5];
                for (int k = 0; k < 5; ++k)
                    rows[k] = mosaic.data() + bayerhot::Opposite(r - 2 + k, r, kRows) * nCols;
                for (int nParity : {0, 1}) {
                    std::vector<std::uint16_t> scalar(static_cast<std::size_t>(nCols)), vector(scalar.size());
                    bayerhot::CleanRow(rows, nCols, nParity, scalar.data());
                    ASSERT_TRUE(bayerhot::CleanRowVector(rows, nCols, nParity, vector.data()));
                    ASSERT_EQ(vector, scalar) << "width " << nCols << ", row " << r << ", green parity " << nParity;
                    for (int c = 0; c < nCols; ++c)
                        nReplaced += scalar[static_cast<std::size_t>(c)] != rows[2][c];
                }
            }
        }
        if (t.bReplaces) {
            EXPECT_GT(nReplaced, 0) << "the mosaics must hold hot sites";
        }
    }
}
