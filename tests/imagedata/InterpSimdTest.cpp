// The vector interpolation kernels against the scalar path they stand in
// for: every result must be the same word for word.

#include "TestImages.h"

#include "imagedata/InterpSimd.h"
#include "imagedata/TapWeights.h"
#include "tests/support/SimdSwitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

using testimg::tMatrix;

namespace {

// Switches the vector kernels on or off for one scope.
class CSimdSwitch {
public:
    explicit CSimdSwitch(bool bEnabled) : m_bPrevious(interpsimd::SetEnabled(bEnabled)) {}
    CSimdSwitch(const CSimdSwitch&) = delete;
    CSimdSwitch& operator=(const CSimdSwitch&) = delete;
    ~CSimdSwitch() { interpsimd::SetEnabled(m_bPrevious); }

private:
    bool m_bPrevious;
};

struct tPos {
    double y;
    double x;
};

// Positions over the whole image and a little beyond, with fractions that
// stress the weights: exact integers, just above an integer, just below the
// next one, halves, negative zero, and plain random ones.
std::vector<tPos> Positions(std::mt19937& rng, int nRows, int nCols, int nCount)
{
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    auto coordinate = [&](int nSize, int nKind) {
        const int n = static_cast<int>(rng() % static_cast<unsigned>(nSize + 4)) - 2;
        switch (nKind) {
        case 0:
            return static_cast<double>(n);
        case 1:
            return std::nextafter(static_cast<double>(n), 1e9);
        case 2:
            return std::nextafter(static_cast<double>(n + 1), -1e9);
        case 3:
            return n + 0.5;
        case 4:
            return n + 1e-12;
        case 5:
            return n + 1 - 1e-12;
        case 6:
            return -0.0;
        default:
            return n + fraction(rng);
        }
    };
    std::vector<tPos> positions;
    for (int i = 0; i < nCount; ++i) {
        const int nKindY = static_cast<int>(rng() % 10), nKindX = static_cast<int>(rng() % 10);
        positions.push_back({coordinate(nRows, nKindY), coordinate(nCols, nKindX)});
    }
    return positions;
}

// Samples mostly at the ends of the range (0 gives negative zeros under
// negative weights; the largest value tests the hold), the rest random.
void FillExtremes(tMatrix& m, std::mt19937& rng)
{
    const unsigned nMax = m.mx.m_b16Bit ? 65535 : 255;
    std::uniform_int_distribution<unsigned> value(0, nMax);
    for (int r = 0; r < m.mx.m_nRows; ++r) {
        for (int i = 0; i < m.mx.Row(r).GetSize(); ++i) {
            const unsigned nPick = rng() % 4;
            const unsigned v = nPick == 0 ? 0 : nPick == 1 ? nMax : value(rng);
            if (m.mx.m_b16Bit)
                m.mx.Row(r).SetWord(i, static_cast<std::uint16_t>(v));
            else
                m.mx.Row(r).SetByte(i, static_cast<std::uint8_t>(v));
        }
    }
}

// Reads every position with the kernels on and with them off and expects
// the same results and the same triples.
void ExpectSameBothWays(const CImageMx& mx, const std::vector<tPos>& positions, const std::string& what)
{
    for (const tPos& pos : positions) {
        for (int nMethod : {INTERP_BICUBIC, INTERP_BILINEAR}) {
            std::uint16_t vec[3] = {1, 2, 3}, sca[3] = {4, 5, 6};
            int nVec, nSca;
            {
                CSimdSwitch on(true);
                nVec = mx.GetPixelWordsAt(pos.y, pos.x, vec, nMethod);
            }
            {
                CSimdSwitch off(false);
                nSca = mx.GetPixelWordsAt(pos.y, pos.x, sca, nMethod);
            }
            ASSERT_EQ(nVec, nSca) << what << " method " << nMethod << " at " << pos.y << "," << pos.x;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(vec[k], sca[k])
                    << what << " method " << nMethod << " at " << pos.y << "," << pos.x << " element " << k;
        }
    }
}

class InterpSimd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!interpsimd::Supported())
            GTEST_SKIP() << "this processor has no vector kernels";
    }
};

TEST_F(InterpSimd, TheHookSwitchesThePathAndRestoresIt)
{
    ASSERT_TRUE(interpsimd::Enabled());
    {
        CSimdSwitch off(false);
        EXPECT_FALSE(interpsimd::Enabled());
    }
    EXPECT_TRUE(interpsimd::Enabled());
}

TEST_F(InterpSimd, CubicWeightsAreTheScalarWeightsBitForBit)
{
    // Every fraction the getters can pass lies in [0, 1); -0 comes from a
    // position of -0.
    std::vector<double> fractions = {0.0,
                                     -0.0,
                                     0.5,
                                     0.25,
                                     0.75,
                                     1e-300,
                                     4.9e-324,
                                     1e-17,
                                     1e-16,
                                     std::nextafter(0.0, 1.0),
                                     std::nextafter(1.0, 0.0),
                                     1 - 1e-16,
                                     1.0 / 3};
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int i = 0; i < 200000; ++i)
        fractions.push_back(uniform(rng));
    for (int e = 1; e < 1075; e += 7) {  // small fractions of every size
        fractions.push_back(std::ldexp(1.0, -e));
        fractions.push_back(1 - std::ldexp(1.0, -std::min(e, 53)));
    }
#ifdef QM_INTERP_SIMD
    for (double f : fractions) {
        double vec[4], sca[4];
        interpsimd::CubicTapWeights(f, vec);
        InterpTapWeights<true>(f, sca);
        ASSERT_EQ(std::memcmp(vec, sca, sizeof vec), 0)
            << "f " << f << ": " << vec[0] << " " << vec[1] << " " << vec[2] << " " << vec[3];
    }
#endif
}

TEST_F(InterpSimd, MatchesTheScalarPathOnRandomImages)
{
    std::mt19937 rng(4711);
    for (int nChannels : {3, 1}) {
        for (int nBits : {16, 8}) {
            for (int nImage = 0; nImage < 3; ++nImage) {
                tMatrix m(nChannels, nBits, 13 + nImage, 17 + 2 * nImage);
                if (nImage == 0)
                    m.FillRandom(rng, nBits == 8 ? 255 : 65535);
                else
                    FillExtremes(m, rng);
                const auto positions = Positions(rng, m.mx.m_nRows, m.mx.m_nCols, 4000);
                ExpectSameBothWays(m.mx, positions,
                                   "channels " + std::to_string(nChannels) + " bits " + std::to_string(nBits) +
                                       " image " + std::to_string(nImage));
            }
        }
    }
}

TEST_F(InterpSimd, MatchesTheScalarPathWhereWeightsAndSamplesMakeZeros)
{
    // Zero samples under the negative outer weights give -0 products; a
    // lone bright sample makes sums that cancel to zero elsewhere.
    for (auto [nChannels, nBits] : {std::pair{3, 16}, {3, 8}, {1, 16}, {1, 8}}) {
        tMatrix m(nChannels, nBits, 8, 8);
        const unsigned nMax = nBits == 8 ? 255 : 65535;
        m.Set(4, 4, nMax, 0, nMax);
        m.Set(3, 5, 0, nMax, 1);
        m.Set(5, 3, 1);
        std::vector<tPos> positions;
        for (double f : {0.0, 1e-300, 1e-17, 0.25, 0.5, 0.75, 1 - 1e-16, std::nextafter(1.0, 0.0)})
            for (double g : {0.0, 0.5, std::nextafter(1.0, 0.0)})
                for (int r = 1; r < 6; ++r)
                    for (int c = 1; c < 6; ++c)
                        positions.push_back({r + g, c + f});
        ExpectSameBothWays(m.mx, positions, "channels " + std::to_string(nChannels) + " bits " + std::to_string(nBits));
    }
}

TEST_F(InterpSimd, CropsShortRowsAndMasksKeepTheGeneralPath)
{
    std::mt19937 rng(77);
    for (auto [nChannels, nBits] : {std::pair{3, 16}, {3, 8}, {1, 16}, {1, 8}}) {
        tMatrix m(nChannels, nBits, 12, 14);
        m.FillRandom(rng, nBits == 8 ? 255 : 65535);
        const auto positions = Positions(rng, 12, 14, 3000);
        // A rectangular crop: taps outside it must not be read.
        m.mx.m_CropMask.m_rcBounds = {2, 3, 10, 11};
        ExpectSameBothWays(m.mx, positions, "crop");
        // A short row: the block test must see it.
        m.mx.m_CropMask.m_rcBounds = {0, 0, 12, 14};
        m.mx.Row(6).SetSize(nChannels * 9);
        ExpectSameBothWays(m.mx, positions, "short row");
        // A mask of spans.
        testimg::MakeRoundMask(m.mx.m_CropMask, 12, 14);
        ExpectSameBothWays(m.mx, positions, "round mask");
    }
}

TEST_F(InterpSimd, ReadsNothingBeyondTheBlockAtTheRowEnd)
{
    // Rows exactly as long as the image: the last tap of a block that ends
    // the row must not be loaded past the end (the sanitizer build checks).
    for (auto [nChannels, nBits] : {std::pair{3, 16}, {3, 8}, {1, 16}, {1, 8}}) {
        tMatrix m(nChannels, nBits, 6, 5);
        std::mt19937 rng(5);
        m.FillRandom(rng, nBits == 8 ? 255 : 65535);
        std::vector<tPos> positions;
        for (double x : {2.0, 2.5, 2.999, 3.0, 3.5, 3.999})
            positions.push_back({2.5, x});
        ExpectSameBothWays(m.mx, positions, "row end");
    }
}

// The levels a Bayer image's colours can carry: none, an offset and a
// factor per colour, factors that drive the values to the cap or to 0, a
// low clip level, and factors that are not ordinary numbers.
struct tLevels {
    const char* pName;
    double dMult[3];
    unsigned nOffset[3];
    unsigned nClipMax;
};

const tLevels kLevels[] = {
    {"plain", {1, 1, 1}, {0, 0, 0}, 65535},
    {"offsets and factors", {1.3, 0.77, 2.05}, {12, 0, 300}, 65535},
    {"to the cap", {40, 1e300, 0.5}, {0, 7, 0}, 1000},
    {"to zero", {0, -2, 1}, {0, 0, 70000}, 0},
    {"not numbers",
     {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1},
     {0, 0, 0},
     4000},
};

void SetLevels(CImageMx& mx, const tLevels& levels)
{
    for (int k = 0; k < 3; ++k) {
        mx.m_dMult[k] = levels.dMult[k];
        mx.m_nChanOffset[k] = levels.nOffset[k];
    }
    mx.m_nClipMax = levels.nClipMax;
}

// A coordinate of one of the kinds Positions uses, from nLow to nHigh.
double Coordinate(std::mt19937& rng, int nLow, int nHigh)
{
    const int n = nLow + static_cast<int>(rng() % static_cast<unsigned>(nHigh - nLow + 1));
    switch (rng() % 8) {
    case 0:
        return n;
    case 1:
        return std::nextafter(static_cast<double>(n), 1e9);
    case 2:
        return std::nextafter(static_cast<double>(n + 1), -1e9);
    case 3:
        return n + 0.5;
    case 4:
        return std::nextafter(n + 0.5, -1e9);
    default:
        return n + std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    }
}

// The Bayer row entry with the vector kernels, which takes runs of four
// pixels together, against the scalar per-pixel getter: runs of every
// length from 1 to 11 (so that every remainder after the fours occurs),
// positions well inside, near the edges where the four-pixel kernel must
// not load, beyond the image, not finite, and unused, on every pattern and
// both sample sizes with every set of levels; on the whole image, within a
// crop rectangle, and with a short row whose end the kernel must not pass.
TEST_F(InterpSimd, BayerRowRunsMatchTheScalarGetter)
{
    std::mt19937 rng(4242);
    constexpr int kRows = 24, kCols = 40;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    enum { kWhole, kCrop, kShortRow };
    for (int nPattern = 0; nPattern < 4; ++nPattern)
        for (int nBits : {16, 8})
            for (int nBounds : {kWhole, kCrop, kShortRow}) {
                tMatrix m(1, nBits, kRows, kCols, nPattern);
                FillExtremes(m, rng);
                if (nBounds == kCrop)
                    m.mx.m_CropMask.m_rcBounds = {3, 9, 20, 31};
                if (nBounds == kShortRow)
                    m.mx.Row(11).SetSize(kCols - 9);
                for (const tLevels& levels : kLevels) {
                    SCOPED_TRACE(nBounds == kWhole ? "whole" : nBounds == kCrop ? "crop" : "short row");
                    SetLevels(m.mx, levels);
                    for (int nRun = 0; nRun < 120; ++nRun) {
                        const int n = 1 + nRun % 11;
                        std::vector<double> ys, xs;
                        std::vector<std::uint8_t> use;
                        for (int i = 0; i < n; ++i) {
                            const int nPick = static_cast<int>(rng() % 20);
                            // Mostly the interior, some near or beyond the edges.
                            ys.push_back(nPick == 0 ? Coordinate(rng, -3, kRows + 2) : Coordinate(rng, 4, kRows - 6));
                            xs.push_back(nPick == 1 ? Coordinate(rng, -3, kCols + 2) : Coordinate(rng, 5, kCols - 8));
                            if (nPick == 2)
                                (rng() % 2 ? ys.back() : xs.back()) = nan;
                            if (nPick == 3)
                                xs.back() = 2e9;
                            use.push_back(nPick == 4 ? 0 : 1);
                        }
                        for (int nMethod : {INTERP_BICUBIC, INTERP_BILINEAR}) {
                            std::vector<std::uint16_t> out(3 * static_cast<std::size_t>(n), 7);
                            std::vector<std::uint8_t> in(static_cast<std::size_t>(n), 9);
                            {
                                CSimdSwitch on(true);
                                m.mx.GetPixelWordsRowAt(ys.data(), xs.data(), use.data(), n, out.data(), in.data(),
                                                        nMethod);
                            }
                            CSimdSwitch off(false);
                            for (int i = 0; i < n; ++i) {
                                std::uint16_t t[3] = {0, 0, 0};
                                const int nIn = use[i] ? m.mx.GetPixelWordsAt(ys[i], xs[i], t, nMethod) : 0;
                                const std::string what = std::string(levels.pName) + ", pattern " +
                                                         std::to_string(nPattern) + ", bits " + std::to_string(nBits) +
                                                         ", method " + std::to_string(nMethod) + " at " +
                                                         std::to_string(ys[i]) + "," + std::to_string(xs[i]);
                                ASSERT_EQ(in[i], nIn) << what;
                                for (int k = 0; k < 3; ++k)
                                    ASSERT_EQ(out[3 * i + k], t[k]) << what << " element " << k;
                            }
                        }
                    }
                }
            }
}

// The four-pixel Bayer kernel itself: each pixel it writes is the scalar
// getter's, it writes nothing for the pixels it leaves, and it leaves some
// when positions just off the grid points make a fraction round onto the
// end of its interval (so the callers' other path is needed and tested).
TEST_F(InterpSimd, BayerFourPixelKernelWritesOnlyWhatItDoes)
{
    std::mt19937 rng(99);
    constexpr int kRows = 22, kCols = 30;
    // The floors the kernel may take: rows 4 to kRows - 6, columns 7 to
    // kCols - 10.
    constexpr interpsimd::tBayerRun kRun{0, 4, kRows - 6, 7, kCols - 10};
    int nLeft = 0;
    for (int nPattern = 0; nPattern < 4; ++nPattern)
        for (int nBits : {16, 8}) {
            tMatrix m(1, nBits, kRows, kCols, nPattern);
            FillExtremes(m, rng);
            SetLevels(m.mx, kLevels[1]);
            interpsimd::tBayerLevels levels;
            for (int k = 0; k < 3; ++k) {
                levels.dOffset[k] = m.mx.m_nChanOffset[k];
                levels.dMult[k] = m.mx.m_dMult[k];
            }
            std::vector<const std::uint16_t*> words(kRows);
            std::vector<const std::uint8_t*> bytes(kRows);
            for (int r = 0; r < kRows; ++r) {
                if (nBits == 16)
                    words[r] = m.mx.RowWords(r);
                else
                    bytes[r] = m.mx.RowBytes(r);
            }
            for (int nGroup = 0; nGroup < 400; ++nGroup) {
                double ys[4], xs[4];
                for (int k = 0; k < 4; ++k) {
                    // Rows 4 .. kRows - 6 and columns 7 .. kCols - 10: the
                    // block the kernel may load.
                    ys[k] = Coordinate(rng, 4, kRows - 7);
                    xs[k] = Coordinate(rng, 7, kCols - 11);
                }
                for (int nMethod : {INTERP_BICUBIC, INTERP_BILINEAR}) {
                    std::uint16_t out[12];
                    std::fill(std::begin(out), std::end(out), 0xABCD);
                    const bool bCubic = nMethod == INTERP_BICUBIC;
                    // One run of four, all of them used and within the
                    // limits: the kernel takes the four at once.
                    const std::uint8_t use[4] = {1, 1, 1, 1};
                    std::uint8_t done[4] = {9, 9, 9, 9};
                    if (nBits == 16)
                        interpsimd::BayerColoursRun(words.data(), kRun, ys, xs, use, 4, nPattern, bCubic, levels, out,
                                                    done);
                    else
                        interpsimd::BayerColoursRun(bytes.data(), kRun, ys, xs, use, 4, nPattern, bCubic, levels, out,
                                                    done);
                    int nDone = 0;
                    for (int k = 0; k < 4; ++k) {
                        ASSERT_LE(done[k], 1);
                        nDone |= done[k] << k;
                    }
                    CSimdSwitch off(false);
                    for (int k = 0; k < 4; ++k) {
                        std::uint16_t t[3] = {0, 0, 0};
                        ASSERT_EQ(m.mx.GetPixelWordsAt(ys[k], xs[k], t, nMethod), 1);
                        for (int j = 0; j < 3; ++j) {
                            if (nDone & (1 << k))
                                ASSERT_EQ(out[3 * k + j], t[j])
                                    << "pattern " << nPattern << " bits " << nBits << " method " << nMethod << " at "
                                    << ys[k] << "," << xs[k] << " element " << j;
                            else
                                ASSERT_EQ(out[3 * k + j], 0xABCD);
                        }
                        nLeft += (nDone & (1 << k)) ? 0 : 1;
                    }
                }
            }
        }
    EXPECT_GT(nLeft, 0);
}

// The rows a run's used positions reach, in the lanes, against the same
// taken one position at a time: runs of every length up to 11 (the lanes'
// groups and the rest), unused entries, coordinates that are not finite or
// too far out on either axis, negative ones, and runs with none usable.
TEST_F(InterpSimd, UsedRowRangeIsTheRangeOfTheUsablePositions)
{
    std::mt19937 rng(31);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double kFar = 1e9;
    const double odd[] = {nan, inf, -inf, 1e9, -1e9, 2e12, -7.25, -0.0, 999999999.5};
    std::uniform_real_distribution<double> pos(-40.0, 4000.0);
    for (int nRun = 0; nRun < 400; ++nRun) {
        const int n = nRun % 12;
        std::vector<double> ys, xs;
        std::vector<std::uint8_t> use;
        for (int i = 0; i < n; ++i) {
            const unsigned nPick = rng() % 8;
            ys.push_back(nPick == 0 ? odd[rng() % std::size(odd)] : pos(rng));
            xs.push_back(nPick == 1 ? odd[rng() % std::size(odd)] : pos(rng));
            use.push_back(nPick == 2 ? 0 : 1);
        }
        bool bAny = false;
        int nLow = 0, nHigh = 0;
        for (int i = 0; i < n; ++i) {
            if (!use[i] || !(std::fabs(ys[i]) < kFar && std::fabs(xs[i]) < kFar))
                continue;
            const int r = static_cast<int>(std::floor(ys[i]));
            nLow = bAny ? std::min(nLow, r) : r;
            nHigh = bAny ? std::max(nHigh, r) : r;
            bAny = true;
        }
        int nGotLow = 12345, nGotHigh = 12345;
        ASSERT_EQ(interpsimd::UsedRowRange(ys.data(), xs.data(), use.data(), n, kFar, nGotLow, nGotHigh), bAny)
            << "run " << nRun;
        if (bAny) {
            EXPECT_EQ(nGotLow, nLow) << "run " << nRun;
            EXPECT_EQ(nGotHigh, nHigh) << "run " << nRun;
        } else {
            EXPECT_EQ(nGotLow, 12345);
            EXPECT_EQ(nGotHigh, 12345);
        }
    }
}
}  // namespace
