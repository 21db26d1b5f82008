// The registration map on rendered fields of 400 x 500 pixels: frames of
// unrelated skies must not be mapped, however their stars happen to fall,
// while frames of one sky seen shifted, rotated, mirrored, scaled or bent
// map as before.
#include "tests/registration/LocatedFields.h"

#include "registration/transform/RegMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

constexpr int kRows = 400;
constexpr int kCols = 500;

TEST(UnrelatedFields, AreNotMapped)
{
    // Pairs of skies at four densities; each of these pairs once gave a
    // chance match on a grid of a few cells (some of them mirrored, some at
    // about twice or half the scale), the others none.
    struct tCase {
        int nStars;
        std::uint32_t nRefSeed, nFrameSeed;
    };
    const tCase cases[] = {
        {150, 800, 119}, {150, 800, 124}, {150, 804, 103}, {300, 901, 15},   {300, 904, 3},
        {300, 900, 2},   {700, 900, 1},   {700, 902, 19},  {700, 977, 4242}, {1500, 900, 8},
        {1500, 901, 16}, {1500, 902, 5},  {1500, 902, 16}, {1500, 903, 14},  {1500, 904, 9},
    };
    for (const tCase& c : cases) {
        const std::string name = std::to_string(c.nStars) + " stars, skies " + std::to_string(c.nRefSeed) + " and " +
                                 std::to_string(c.nFrameSeed);
        auto pRef = LocatedFrame(kRows, kCols, UniformSky(8, kRows - 8, 8, kCols - 8, c.nRefSeed, c.nStars), 0, 3);
        auto pFrame = LocatedFrame(kRows, kCols, UniformSky(8, kRows - 8, 8, kCols - 8, c.nFrameSeed, c.nStars), 1, 4);
        ASSERT_TRUE(pRef && pFrame) << name;
        ASSERT_GT(pFrame->doc.m_Stars.GetStarCount(), c.nStars / 2) << name;
        EXPECT_FALSE(MapFrameOnto(*pRef, *pFrame)) << name;
        EXPECT_EQ(pFrame->doc.m_pRegMap, nullptr) << name;
    }
}

// Sky position -> frame position: rotation by dAngle and scaling by dScale
// about the frame centre, then a shift, a radial bend of k r^3 and, last,
// the columns mirrored.
std::function<CVector(const CVector&)> View(double dAngle, double dScale, CVector shift, double k, bool bMirror)
{
    return [=](const CVector& p) {
        const CVector c{kRows / 2.0, kCols / 2.0};
        const double r = p.dRow - c.dRow, q = p.dCol - c.dCol;
        const double rr = dScale * (std::cos(dAngle) * r - std::sin(dAngle) * q) + shift.dRow;
        const double qq = dScale * (std::sin(dAngle) * r + std::cos(dAngle) * q) + shift.dCol;
        const double f = 1.0 + k * (rr * rr + qq * qq);
        const CVector m{c.dRow + f * rr, c.dCol + f * qq};
        return bMirror ? CVector{m.dRow, kCols - m.dCol} : m;
    };
}

TEST(UnrelatedFields, FramesOfOneSkyStillMap)
{
    const double kBend = 3.0 / std::pow(std::hypot(kRows / 2.0, kCols / 2.0), 3);  // 3 px at the corners
    struct tCase {
        const char* pszName;
        int nStars;  // per 400 x 500 pixels of sky
        double dAngle, dScale;
        CVector shift;
        double k;
        bool bMirror;
        double dMaxError;  // of the map's polynomial at the reference stars, pixels
    };
    const tCase cases[] = {
        {"shifted", 700, 0.0, 1.0, {7.3, -11.6}, 0.0, false, 0.5},
        {"rotated", 700, 0.5, 1.0, {-4.0, 9.0}, 0.0, false, 0.5},
        {"upside down", 700, std::numbers::pi, 1.0, {0.0, 0.0}, 0.0, false, 0.5},
        {"mirrored", 700, 0.1, 1.0, {3.0, 5.0}, 0.0, true, 0.5},
        {"mirrored and scaled", 700, -0.2, 1.3, {0.0, 0.0}, 0.0, true, 0.5},
        {"scaled down", 700, 0.3, 0.7, {10.0, 0.0}, 0.0, false, 0.5},
        {"scaled up", 700, -1.0, 1.4, {0.0, -10.0}, 0.0, false, 0.5},
        {"bent", 700, 0.05, 1.0, {4.0, -3.0}, kBend, false, 1.5},
        {"half overlap", 700, 0.0, 1.0, {0.0, 250.0}, 0.0, false, 0.5},
        {"sparse", 120, 0.4, 1.0, {6.0, 6.0}, 0.0, false, 0.5},
        {"crowded", 1500, -0.3, 1.0, {-6.0, 2.0}, 0.0, false, 0.5},
    };
    for (const tCase& c : cases) {
        // The sky reaches well beyond the reference, so that a frame seeing
        // it scaled down has stars to its edges.
        const int nSky = c.nStars * 1000 * 1100 / (kRows * kCols);
        const std::vector<tTrueStar> sky = UniformSky(-300, kRows + 300, -300, kCols + 300, 31, nSky);
        const auto view = View(c.dAngle, c.dScale, c.shift, c.k, c.bMirror);
        const std::vector<tTrueStar> refStars = SeenThrough(
            sky, [](const CVector& p) { return p; }, kRows, kCols);
        auto pRef = LocatedFrame(kRows, kCols, refStars, 0, 3);
        auto pFrame = LocatedFrame(kRows, kCols, SeenThrough(sky, view, kRows, kCols), 1, 4);
        ASSERT_TRUE(pRef && pFrame) << c.pszName;
        ASSERT_TRUE(MapFrameOnto(*pRef, *pFrame)) << c.pszName;
        const CRegMap& map = *pFrame->doc.m_pRegMap;
        EXPECT_EQ(map.IsFlipped(), c.bMirror) << c.pszName;
        // Where the map puts the reference stars that the frame shows, in
        // the map's (mirrored, for a flipped map) image coordinates.
        double dWorst = 0.0;
        int nChecked = 0;
        for (const tTrueStar& s : refStars) {
            CVector t = view({s.dRow, s.dCol});
            if (t.dRow < 20 || t.dRow > kRows - 20 || t.dCol < 20 || t.dCol > kCols - 20)
                continue;
            if (c.bMirror)
                t.dCol = kCols - t.dCol;
            const CVector p = map.Polynomial().Apply({s.dRow, s.dCol});
            dWorst = std::max(dWorst, std::hypot(p.dRow - t.dRow, p.dCol - t.dCol));
            ++nChecked;
        }
        EXPECT_GT(nChecked, 20) << c.pszName;
        EXPECT_LT(dWorst, c.dMaxError) << c.pszName;
    }
}

}  // namespace
