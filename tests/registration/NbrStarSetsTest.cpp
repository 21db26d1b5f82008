#include "registration/matching/NbrStarSets.h"

#include "tests/registration/ReferencePaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// A field of stars given as (row, column, brightness).
struct tStarSpec {
    double dRow, dCol, dBrightness;
};

CMatchStars MakeField(const std::vector<tStarSpec>& specs, int32_t nRows = 100, int32_t nFirstRow = 0)
{
    CMatchStars stars;
    stars.SetRowCount(nRows, nFirstRow);
    for (const tStarSpec& s : specs)
        EXPECT_TRUE(stars.Insert(tMatchStar::At(s.dRow, s.dCol, s.dBrightness)));
    return stars;
}

const tMatchStar* FindStar(const CMatchStars& stars, double dRow, double dCol)
{
    for (int32_t i = 0; i < stars.RowCount(); ++i)
        for (const tMatchStar& s : stars.Row(i))
            if (s.dRow == dRow && s.dCol == dCol)
                return &s;
    return nullptr;
}

std::vector<std::pair<double, double>> Positions(const CNbrStarSet& set)
{
    std::vector<std::pair<double, double>> out;
    for (const CNbrStar& nb : set.Neighbours())
        out.emplace_back(nb.pStar->dRow, nb.pStar->dCol);
    return out;
}

using tPositions = std::vector<std::pair<double, double>>;

TEST(NbrStarSets, FindNeighboursTakesNearestQualifyingStars)
{
    tMatchSettings settings;
    // Centre (50, 50) brightness 10.
    const CMatchStars stars = MakeField({
        {50.0, 50.0, 10},
        {50.0, 55.0, 20},
        {47.0, 50.0, 20},
        {50.0, 42.0, 20},
        {60.0, 60.0, 20},
        {50.0, 47.0, 5},   // faint: skipped with minimum brightness 10
        {53.0, 54.0, 20},  // distance 5 like (50, 55): found later, ranks after it
    });
    const tMatchStar* pCentre = FindStar(stars, 50.0, 50.0);
    struct tCase {
        int32_t n;
        double dMin, dMax;
        double dMinBright;
        tPositions expected;
    };
    const tCase cases[] = {
        {3, 0.0, 1000.0, -1.0, {{47.0, 50.0}, {50.0, 55.0}, {53.0, 54.0}}},
        {2, 0.0, 1000.0, -1.0, {{47.0, 50.0}, {50.0, 55.0}}},
        {2, 0.0, 1000.0, 0.0, {{50.0, 47.0}, {47.0, 50.0}}},  // tie: the centre's row comes first
        {5, 3.0, 1000.0, -1.0, {{50.0, 55.0}, {53.0, 54.0}, {50.0, 42.0}, {60.0, 60.0}}},
        {5, 0.0, 5.0, -1.0, {{47.0, 50.0}}},  // stars exactly at the radius are not taken
        {5, 0.0, 8.0, -1.0, {{47.0, 50.0}, {50.0, 55.0}, {53.0, 54.0}}},
    };
    for (const tCase& c : cases) {
        CNbrStarSet set(&settings, stars, pCentre, c.n, c.dMin, c.dMax, nullptr, c.dMinBright);
        EXPECT_EQ(Positions(set), c.expected) << c.n << " " << c.dMin << " " << c.dMax;
    }
}

TEST(NbrStarSets, FindNeighboursSkipsExcludedSetAndReachesFarRows)
{
    tMatchSettings settings;
    // Centre in the first row of a tall array; the only other star sits in
    // the last row.
    const CMatchStars tall = MakeField({{0.0, 10.0, 5}, {99.0, 12.0, 9}});
    CNbrStarSet farSet(&settings, tall, FindStar(tall, 0.0, 10.0), 3, 0.0, 1000.0, nullptr, -1.0);
    EXPECT_EQ(Positions(farSet), (tPositions{{99.0, 12.0}}));

    const CMatchStars stars = MakeField({{20.0, 20.0, 1}, {20.0, 22.0, 1}, {21.0, 20.0, 1}, {25.0, 20.0, 1}});
    const tMatchStar* pCentre = FindStar(stars, 20.0, 20.0);
    CNbrStarSet first(&settings, stars, pCentre, 1, 0.0, 100.0, nullptr, -1.0);
    ASSERT_EQ(Positions(first), (tPositions{{21.0, 20.0}}));
    CNbrStarSet next(&settings, stars, pCentre, 3, 0.0, 100.0, &first, -1.0);
    EXPECT_EQ(Positions(next), (tPositions{{20.0, 22.0}, {25.0, 20.0}}));

    // A single-row array (row 7 only, first row 7).
    const CMatchStars one = MakeField({{7.0, 1.0, 1}, {7.0, 9.0, 1}, {7.0, 4.0, 1}}, 1, 7);
    CNbrStarSet row(&settings, one, FindStar(one, 7.0, 4.0), 2, 0.0, 100.0, nullptr, -1.0);
    EXPECT_EQ(Positions(row), (tPositions{{7.0, 1.0}, {7.0, 9.0}}));
}

// The neighbour search as defined, visiting every row outward from the
// centre's row (the centre's row, then one above and one below, and so on)
// and each row from its first star: the n nearest stars beyond dMin and
// within dMax of brightness dMinBright or more, ties in the order met.
tPositions NeighboursVisitingEveryRow(const CMatchStars& stars, const tMatchStar& centre, int32_t n, double dMin,
                                      double dMax, double dMinBright)
{
    std::vector<std::pair<double, const tMatchStar*>> found;
    double R = dMax;
    const int64_t nRows = stars.RowCount();
    const int64_t cr = static_cast<int64_t>(centre.nRow) - stars.FirstRow();
    auto scanRow = [&](int64_t i) {
        if (i < 0 || i >= nRows)
            return;
        for (const tMatchStar& star : stars.Row(static_cast<int32_t>(i))) {
            if (star.nCol > centre.nCol + R)
                break;
            if (star.dBrightness < dMinBright)
                continue;
            const double d = std::hypot(star.dRow - centre.dRow, star.dCol - centre.dCol);
            if (!(d > dMin))
                continue;
            if (d > R && star.nCol > centre.nCol)
                break;
            if (!(d < R))
                continue;
            auto it =
                std::upper_bound(found.begin(), found.end(), d, [](double v, const auto& f) { return v < f.first; });
            found.insert(it, {d, &star});
            if (static_cast<int32_t>(found.size()) > n) {
                found.pop_back();
                R = found.back().first;
            }
        }
    };
    for (int64_t t = 0; t <= std::max(cr, nRows - 1 - cr) && t < R + 1; ++t) {
        scanRow(cr - t);
        if (t > 0)
            scanRow(cr + t);
    }
    tPositions out;
    for (const auto& f : found)
        out.emplace_back(f.second->dRow, f.second->dCol);
    return out;
}

TEST(NbrStarSets, FindNeighboursPassesOverStarsThatCannotCountWithTheSameOutcome)
{
    // Dense fields with brightness over a wide range (a few bright stars
    // among many faint, as in real frames), some of it in ties; centres
    // of every brightness and probes outside the rows of the list; the
    // search passes over dim rows, stars far left of the centre and stars
    // certainly beyond the radius.
    tMatchSettings settings;
    std::mt19937 rng(19);
    for (int nField = 0; nField < 4; ++nField) {
        const int32_t nRows = 300 + 50 * nField, nFirstRow = 20 * nField;
        CMatchStars stars;
        stars.SetRowCount(nRows, nFirstRow);
        std::uniform_real_distribution<double> row(nFirstRow, nFirstRow + nRows - 1), col(0.0, 400.0), u(0.0, 1.0);
        for (int i = 0; i < 1500; ++i) {
            const double dBright = nField == 3 && i % 7 == 0 ? 10.0 : std::floor(std::pow(u(rng), 6.0) * 1000.0);
            stars.Insert(tMatchStar::At(row(rng), col(rng), i == 700 ? std::nan("") : dBright));
        }
        std::vector<tMatchStar> centres;
        for (int32_t i = 0; i < stars.RowCount(); i += 3)
            for (const tMatchStar& s : stars.Row(i))
                centres.push_back(s);
        for (double dRow : {-60.0, -1.0, 1000.0})
            centres.push_back(tMatchStar::At(nFirstRow + dRow, 200.0, 500.0));
        for (const tMatchStar& centre : centres)
            for (const int32_t n : {1, 10, 20})
                for (const double dMinBright : {-1.0, 0.0, 200.0, 5000.0}) {
                    // A minimum distance beyond the maximum takes nothing.
                    const double dMin = n == 10 ? 15.0 : n == 20 && dMinBright == 0.0 ? 60.0 : 0.0;
                    const double dMax = n == 1 ? 1000.0 : 40.0;
                    const double dBright = dMinBright == -1.0 ? centre.dBrightness : dMinBright;
                    CNbrStarSet set(&settings, stars, &centre, n, dMin, dMax, nullptr, dMinBright);
                    ASSERT_EQ(Positions(set), NeighboursVisitingEveryRow(stars, centre, n, dMin, dMax, dBright))
                        << "field " << nField << ", centre (" << centre.dRow << ", " << centre.dCol << "), n " << n
                        << ", minimum brightness " << dMinBright;
                }
    }
}

TEST(NbrStarSets, DescriptorsOfAKnownShape)
{
    tMatchSettings settings;
    const CMatchStars stars = MakeField({{50.0, 50.0, 1}, {50.0, 60.0, 2}, {40.0, 50.0, 2}});
    CNbrStarSet set(&settings, stars, FindStar(stars, 50.0, 50.0), 2, 0.0, 100.0, nullptr, -1.0);
    set.ComputeDescriptors();
    // p = (0, 10), q = (-10, 0) from the centre: one pair, two entries.
    ASSERT_EQ(set.Ratios().size(), 2u);
    EXPECT_DOUBLE_EQ(set.Ratios()[0], 1.0);
    EXPECT_DOUBLE_EQ(set.Ratios()[1], 10.0 / std::sqrt(200.0));
    EXPECT_NEAR(set.Angles()[0], kPi / 2, 1e-12);   // (p x q) = 100 > 0
    EXPECT_NEAR(set.Angles()[1], -kPi / 4, 1e-12);  // p and p - q = (10, 10): p x (p - q) < 0
}

TEST(NbrStarSets, DescriptorsIgnoreShiftRotationAndScaleButSeeAMirror)
{
    tMatchSettings settings;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-20.0, 20.0);
    for (int nTrial = 0; nTrial < 20; ++nTrial) {
        std::vector<tStarSpec> base{{0.0, 0.0, 1}};
        for (int k = 0; k < 3; ++k)
            base.push_back({pos(rng), pos(rng), 5});
        const double dAngle = nTrial * 0.7, dScale = 0.5 + nTrial * 0.08;
        auto build = [&](bool bMirror) {
            std::vector<tStarSpec> specs;
            for (const tStarSpec& s : base) {
                const double c = bMirror ? -s.dCol : s.dCol;
                specs.push_back({500 + dScale * (std::cos(dAngle) * s.dRow - std::sin(dAngle) * c),
                                 500 + dScale * (std::sin(dAngle) * s.dRow + std::cos(dAngle) * c), s.dBrightness});
            }
            return MakeField(specs, 1000);
        };
        const CMatchStars a = MakeField({{100 + base[0].dRow, 100 + base[0].dCol, 1},
                                         {100 + base[1].dRow, 100 + base[1].dCol, 5},
                                         {100 + base[2].dRow, 100 + base[2].dCol, 5},
                                         {100 + base[3].dRow, 100 + base[3].dCol, 5}},
                                        200);
        const CMatchStars b = build(false);
        const CMatchStars m = build(true);
        auto setOf = [&](const CMatchStars& f, double r, double c) {
            CNbrStarSet s(&settings, f, FindStar(f, r, c), 3, 0.0, 1000.0, nullptr, -1.0);
            s.ComputeDescriptors();
            return s;
        };
        const CNbrStarSet sa = setOf(a, 100 + base[0].dRow, 100 + base[0].dCol);
        const CNbrStarSet sb = setOf(b, 500.0, 500.0);
        const CNbrStarSet sm = setOf(m, 500.0, 500.0);
        ASSERT_EQ(sa.Neighbours().size(), 3u);
        // Positions are rounded into rows only; centroids are exact, so the
        // shapes agree to rounding unless two neighbours tie in distance.
        EXPECT_LT(sa.Score(sb, 1.0), 1e-9) << nTrial;
        EXPECT_GT(sa.Score(sm, 10.0), 0.05) << nTrial;
    }
}

TEST(NbrStarSets, BucketDigitCodes)
{
    struct tCase {
        double dValue;
        int32_t nCode;
    };
    const tCase cases[] = {
        {0.0, 1},  {0.49, 1},    {-0.49, 1},    {0.5, 2}, {-0.5, 0}, {1.5, 2},
        {-1.5, 0}, {kPi / 2, 0}, {-kPi / 2, 2}, {3.0, 0}, {-3.0, 2},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(BucketDigitCode(c.dValue), c.nCode) << c.dValue;
}

TEST(NbrStarSets, BucketCodesSingleAndMultiple)
{
    tMatchSettings settings;
    const double t = settings.dTolerance;
    struct tCase {
        const char* pszName;
        std::vector<double> angles;  // six angles of a three-neighbour set
        std::vector<int32_t> single;
        size_t nMultiple;
    };
    // Digit values: even i: angle / 2; odd i: 2|a[i] - a[i-1]| - 3 pi / 2.
    // Digit values (0, 0, 1, 0): the even digits lie well inside a code; the
    // odd digits' tolerance (8 x 0.09) always reaches a neighbouring code.
    const tCase cases[] = {
        {"well inside", {0.0, 3 * kPi / 4, 2.0, 2.0 + 3 * kPi / 4, 0.0, 0.0}, {1 + 3 * 1 + 9 * 2 + 27 * 1}, 4},
        // ... and each digit value near a boundary: 16 codes.
        {"near every boundary",
         {1.0 + t / 2, 1.0 + t / 2 + (3 * kPi / 2 + 0.5 + 4 * t) / 2, 1.0 - t / 2,
          1.0 - t / 2 + (3 * kPi / 2 - 0.5 + 4 * t) / 2, 0.0, 0.0},
         {},
         16},
    };
    for (const tCase& c : cases) {
        CNbrStarSet single(&settings, nullptr);
        SetDescriptors(single, std::vector<double>(6, 1.0), c.angles);
        single.ComputeBucketCodes(t, false);
        ASSERT_EQ(single.BucketCodes().size(), 1u) << c.pszName;
        if (!c.single.empty()) {
            EXPECT_EQ(single.BucketCodes(), c.single) << c.pszName;
        }
        CNbrStarSet multiple(&settings, nullptr);
        SetDescriptors(multiple, std::vector<double>(6, 1.0), c.angles);
        multiple.ComputeBucketCodes(t, true);
        EXPECT_EQ(multiple.BucketCodes().size(), c.nMultiple) << c.pszName;
        // The primary code is always among them, and all codes are distinct
        // and inside 3^4.
        std::vector<int32_t> codes = multiple.BucketCodes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), single.BucketCodes()[0]), codes.end());
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(std::unique(codes.begin(), codes.end()), codes.end());
        EXPECT_LT(codes.back(), 81);
    }
}

TEST(NbrStarSets, FilingCountsReferencesPerBucket)
{
    tMatchSettings settings;
    const double t = settings.dTolerance;
    const CMatchStars stars = MakeField({{1.0, 1.0, 1}});
    CNbrStarSetsAry sets(&stars, 3, 100.0, &settings, true);
    EXPECT_EQ(sets.BucketCount(), 81);
    sets.AddLevel(0);
    auto pSet = std::make_unique<CNbrStarSet>(&settings, nullptr);
    SetDescriptors(*pSet, std::vector<double>(6, 1.0),
                   {1.0 + t / 2, 1.0 + t / 2 + (3 * kPi / 2 + 0.5 + 4 * t) / 2, 1.0 - t / 2,
                    1.0 - t / 2 + (3 * kPi / 2 - 0.5 + 4 * t) / 2, 0.0, 0.0});
    CNbrStarSet* pRaw = pSet.get();
    sets.FileSet(std::move(pSet));
    EXPECT_EQ(pRaw->m_nRefCount, 16);
    EXPECT_EQ(sets.Buckets(0).size(), 16u);
    for (int32_t nCode : pRaw->BucketCodes())
        EXPECT_EQ(sets.Bucket(0, nCode), std::vector<CNbrStarSet*>{pRaw});
    struct tK {
        int32_t k;
        int64_t nBuckets;
    };
    for (const tK& c : {tK{1, 9}, tK{2, 81}, tK{3, 81}, tK{4, 729}})
        EXPECT_EQ(CNbrStarSetsAry(&stars, c.k, 10.0, &settings, false).BucketCount(), c.nBuckets);
}

TEST(NbrStarSets, ScoreTable)
{
    tMatchSettings settings;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct tCase {
        const char* pszName;
        std::vector<double> r1, a1, r2, a2;
        double dCap, dScore;
    };
    const tCase cases[] = {
        {"identical", {1.0, 2.0}, {0.5, -1.0}, {1.0, 2.0}, {0.5, -1.0}, 1.0, 0.0},
        {"largest term", {1.0, 2.0}, {0.5, -1.0}, {1.1, 2.0}, {0.5, -0.95}, 1.0, 1.0 - 1.0 / 1.1},
        {"wrap above 6", {1.0, 1.0}, {3.1, 0.0}, {1.0, 1.0}, {-3.1, 0.0}, 1.0, 2 * kPi - 6.2},
        {"no wrap at 6", {1.0, 1.0}, {3.0, 0.0}, {1.0, 1.0}, {-3.0, 0.0}, 10.0, 6.0},
        {"cap returns at once", {1.0, 1.0}, {0.0, 3.0}, {2.0, 1.0}, {0.0, -3.0}, 0.2, 0.5},
        {"degenerate never matches", {kInf, 1.0}, {0.0, 0.0}, {kInf, 1.0}, {0.0, 0.0}, 1.0, kInf},
        {"undefined angle never matches", {1.0, 1.0}, {std::nan(""), 0.0}, {1.0, 1.0}, {0.0, 0.0}, 1.0, kInf},
    };
    for (const tCase& c : cases) {
        CNbrStarSet a(&settings, nullptr), b(&settings, nullptr);
        SetDescriptors(a, c.r1, c.a1);
        SetDescriptors(b, c.r2, c.a2);
        const double dScore = a.Score(b, c.dCap);
        if (std::isinf(c.dScore)) {
            EXPECT_TRUE(std::isinf(dScore)) << c.pszName;
        } else {
            EXPECT_NEAR(dScore, c.dScore, 1e-12) << c.pszName;
        }
    }
}

TEST(NbrStarSets, SubsetsInLexicographicOrder)
{
    tMatchSettings settings;
    const CMatchStars stars = MakeField(
        {{50.0, 50.0, 1}, {50.0, 51.0, 2}, {50.0, 53.0, 2}, {50.0, 56.0, 2}, {50.0, 60.0, 2}, {50.0, 65.0, 2}});
    CNbrStarSet set(&settings, stars, FindStar(stars, 50.0, 50.0), 5, 0.0, 100.0, nullptr, -1.0);
    ASSERT_EQ(set.Neighbours().size(), 5u);
    std::vector<std::vector<double>> seen;
    std::unique_ptr<CNbrStarSet> pSubset;
    bool bMore = true;
    int nCalls = 0;
    while (bMore && nCalls < 20) {
        bMore = set.NextSubset(3, pSubset);
        ++nCalls;
        std::vector<double> cols;
        for (const CNbrStar& nb : pSubset->Neighbours())
            cols.push_back(nb.pStar->dCol - 50.0);
        seen.push_back(cols);
        EXPECT_EQ(pSubset->Centre(), set.Centre());
    }
    const std::vector<std::vector<double>> expected{{1, 3, 6},   {1, 3, 10}, {1, 3, 15}, {1, 6, 10},  {1, 6, 15},
                                                    {1, 10, 15}, {3, 6, 10}, {3, 6, 15}, {3, 10, 15}, {6, 10, 15}};
    EXPECT_EQ(seen, expected);
}

TEST(NbrStarSets, LevelsTakeBrighterNeighboursBandByBand)
{
    tMatchSettings settings;
    {
        // Every star at the top level: none ever becomes a centre.
        const CMatchStars flat = MakeField({{10, 10, 5.5}, {20, 20, 5.2}, {30, 30, 5.9}, {40, 40, 5.0}, {50, 50, 5.1}});
        CNbrStarSetsAry sets(&flat, 3, 100.0, &settings, false);
        for (int32_t nLevel = 0; nLevel < 4; ++nLevel) {
            ASSERT_TRUE(sets.BuildLevel(nLevel, 1 << nLevel, true, 1000, nullptr));
            EXPECT_EQ(SetCount(sets, nLevel), 0);
        }
    }
    {
        // Brightness 9 (three stars), 5 (one star with exactly three brighter
        // ones), 2 (one star). Level 0 takes the band [5, 9); level 1 [2, 5):
        // its star has four brighter stars, and without extension one set.
        const CMatchStars stars =
            MakeField({{10, 10, 9.5}, {10, 30, 9.1}, {30, 20, 9.7}, {20, 20, 5.0}, {40, 40, 2.0}});
        CNbrStarSetsAry sets(&stars, 3, 100.0, &settings, false);
        ASSERT_TRUE(sets.BuildLevel(0, 4, false, 1000, nullptr));
        EXPECT_EQ(sets.BandLowerLevel(), 5);
        ASSERT_EQ(SetCount(sets, 0), 1);
        EXPECT_EQ(sets.LowestLevelUsed(), 5);
        ASSERT_TRUE(sets.BuildLevel(1, 5, false, 1000, nullptr));
        EXPECT_EQ(sets.BandLowerLevel(), 2);
        EXPECT_EQ(SetCount(sets, 1), 1);
        // With extension a sparse field gives its centres more neighbours
        // and files every 3-subset (two faint stars make the field large
        // enough for five neighbours; the centre has four brighter stars).
        const CMatchStars more = MakeField(
            {{10, 10, 9.5}, {10, 30, 9.1}, {30, 20, 9.7}, {20, 20, 5.0}, {40, 40, 2.0}, {60, 60, 0.5}, {70, 70, 0.5}});
        CNbrStarSetsAry extended(&more, 3, 100.0, &settings, false);
        ASSERT_TRUE(extended.BuildLevel(0, 4, true, 1000, nullptr));
        ASSERT_TRUE(extended.BuildLevel(1, 5, true, 1000, nullptr));
        EXPECT_EQ(SetCount(extended, 1), 4);
        // The two faintest stars each have five brighter ones: C(5, 3) sets
        // each. Then the histogram is exhausted and further levels add nothing.
        ASSERT_TRUE(extended.BuildLevel(2, 10, true, 1000, nullptr));
        EXPECT_EQ(SetCount(extended, 2), 20);
        ASSERT_TRUE(extended.BuildLevel(3, 20, true, 1000, nullptr));
        EXPECT_EQ(SetCount(extended, 3), 0);
    }
}

}  // namespace
