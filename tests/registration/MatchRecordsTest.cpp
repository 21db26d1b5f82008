/*
 * Tests the steps between raw star pairs and an accepted registration, each on small hand-built
 * input. The pair tests build base positions with shifts from a known mapping, so the surviving or
 * merged pairs can be listed exactly. The acceptance tests skip the measuring of a shift grid:
 * they fill its cells and counters by hand and then ask for a verdict. Several functions change
 * their arguments in place, which is why the tests keep copies or build fresh grids.
 */
#include "registration/matching/MatchThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Builds n pairs that follow one affine map exactly, apart from an optional outlier. The shift
// stored is image minus base, so 1.01 r becomes 0.01 r and 0.99 c becomes -0.01 c. The k % 3 term
// bends the five-pair list off a straight line: its rows climb by 40 while its columns run 20, 25,
// 30, 20, 25. With the default index of -1 no pair is disturbed.
CBasedVectorLst AffinePairs(int n, CVector outlier = {}, int nOutlierAt = -1)
{
    CBasedVectorLst pairs;
    for (int k = 0; k < n; ++k) {
        const double r = 10.0 + 37.0 * (k % 7) + 3.0 * k, c = 20.0 + 53.0 * (k / 7) + 5.0 * (k % 3);
        // image = (1.01 r + 0.02 c + 5, -0.02 r + 0.99 c - 3)
        CBasedVector v{r, c, 0.01 * r + 0.02 * c + 5.0, -0.02 * r - 0.01 * c - 3.0};
        if (k == nOutlierAt) {
            v.dVecRow += outlier.dRow;
            v.dVecCol += outlier.dCol;
        }
        pairs.push_back(v);
    }
    return pairs;
}

TEST(MatchRecords, RejectOutliersTable)
{
    struct tCase {
        const char* pszName;
        CBasedVectorLst pairs;
        bool bResult;
        size_t nLeft;
    };
    const tCase cases[] = {
        {"empty", {}, false, 0},
        {"two pairs: nothing to judge", AffinePairs(2), false, 2},
        {"clean affine, affine fit", AffinePairs(5), true, 5},
        {"clean affine, quadratic fit", AffinePairs(20), true, 20},
        {"one gross outlier", AffinePairs(20, {40.0, -30.0}, 11), true, 19},
        // Three pairs fit an affine map exactly: nothing stands out.
        {"three pairs with an outlier", AffinePairs(3, {0.0, 50.0}, 1), true, 3},
    };
    for (const tCase& c : cases) {
        CBasedVectorLst pairs = c.pairs;
        EXPECT_EQ(RejectOutliers(pairs), c.bResult) << c.pszName;
        EXPECT_EQ(pairs.size(), c.nLeft) << c.pszName;
        // A false result must leave the list as it was, so callers can go on with the same pairs.
        if (!c.bResult) {
            EXPECT_EQ(pairs, c.pairs) << c.pszName;
        }
    }
    // The removed pair is the outlier.
    CBasedVectorLst pairs = AffinePairs(20, {40.0, -30.0}, 11);
    // Copied before the call, because the rejection edits the list in place and index 11 then no
    // longer names this pair.
    const CBasedVector outlier = pairs[11];
    ASSERT_TRUE(RejectOutliers(pairs));
    EXPECT_EQ(std::find(pairs.begin(), pairs.end(), outlier), pairs.end());
}

TEST(MatchRecords, RejectOutliersFailureKeepsThePairs)
{
    // Collinear stars: no affine fit exists at all.
    CBasedVectorLst pairs;
    // Row equals column in every base position, so a fit cannot tell the row coefficient from the
    // column one.
    for (int k = 0; k < 8; ++k)
        pairs.push_back({10.0 * k, 10.0 * k, 1.0, 2.0});
    const CBasedVectorLst before = pairs;
    EXPECT_FALSE(RejectOutliers(pairs));
    EXPECT_EQ(pairs, before);
}

TEST(MatchRecords, SafeHypotAndDensity)
{
    struct tCase {
        double a, b, r;
    };
    // Squaring 1e300 would overflow and squaring 1e-300 would underflow to 0, so these two rows
    // fail for a plain sqrt(a * a + b * b). The check below divides by the expected length to make
    // the tolerance relative, and divides by 1 when that length is 0.
    const tCase cases[] = {
        {3.0, 4.0, 5.0},
        {0.0, 0.0, 0.0},
        {-5.0, 12.0, 13.0},
        {1e300, 1e300, std::sqrt(2.0) * 1e300},
        {1e-300, 1e-300, std::sqrt(2.0) * 1e-300},
        {7.0, 0.0, 7.0},
    };
    for (const tCase& c : cases)
        EXPECT_NEAR(SafeHypot(c.a, c.b) / (c.r == 0 ? 1 : c.r), c.r == 0 ? 0.0 : 1.0, 1e-14) << c.a << "," << c.b;
    // An empty area gives density 0 instead of a division by zero.
    EXPECT_EQ(StarDensity(10, 0), 0.0);
    EXPECT_EQ(StarDensity(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(StarDensity(10, 1000), 0.01);
}

TEST(MatchRecords, MatchListKeepsEachSetOnceByScore)
{
    tMatchSettings settings;
    CNbrStarSet a(&settings, nullptr), b(&settings, nullptr), c(&settings, nullptr);
    CStarMatchLst list;
    a.m_dBestScore = 0.05;
    list.Place(&a);
    b.m_dBestScore = 0.03;
    list.Place(&b);
    c.m_dBestScore = 0.05;
    list.Place(&c);  // before a: equal scores, the newcomer first
    EXPECT_EQ(list.Sets(), (std::vector<CNbrStarSet*>{&b, &c, &a}));
    // Changing the score does not reorder the list; the set has to be placed again. That second
    // call must move the entry to the front, not add it twice.
    a.m_dBestScore = 0.01;
    list.Place(&a);
    EXPECT_EQ(list.Sets(), (std::vector<CNbrStarSet*>{&a, &b, &c}));
    EXPECT_EQ(list.Sets(2), (std::vector<CNbrStarSet*>{&a, &b}));
}

TEST(MatchRecords, MergeMapsJoinsAgreeingMapsWithoutDuplicates)
{
    // The transform is set directly and not fitted to the pairs, so a test chooses the constant
    // row shift by which two maps agree or differ.
    auto make = [](std::vector<CBasedVector> pairs, double dShift) {
        auto pMap = std::make_unique<CMapBuildLst>();
        pMap->m_Pairs = std::move(pairs);
        pMap->m_pXform = std::make_unique<CPolyXform>(1);
        pMap->m_pXform->SetCoef(0, 0, dShift);
        return pMap;
    };
    const CBasedVector p1{0, 0, 1, 1}, p2{10, 0, 1, 1}, p3{0, 10, 1, 1}, p4{10, 10, 1, 1}, p5{20, 20, 1, 1};
    CMapBuildLstLst input;
    // The constant shifts are 1, 5 and 30. The first two differ by 4 and join; the third is at
    // least 25 from either, so sharing p1 and p5 with them does not bring it in, and its 2 pairs
    // miss the minimum of 3.
    input.push_back(make({p1, p2, p3}, 1.0));
    input.push_back(make({p2, p3, p4, p5}, 5.0));  // within 10 px: merged, p2 and p3 not repeated
    input.push_back(make({p1, p5}, 30.0));         // too far: alone, and below the minimum size
    CMapBuildLstLst output;
    ASSERT_TRUE(MergeMaps(3, input, output, nullptr));
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0]->m_Pairs, (CBasedVectorLst{p1, p2, p3, p4, p5}));
    EXPECT_TRUE(input.empty());
}

TEST(MatchRecords, MapCentreFallsBackToFirstTipsOutsideTheMask)
{
    CMapBuildLst map;
    // Tips at (10,10), (10,20), (20,10), (20,20) and (100,100): the mean
    // (32, 32) lies in a masked-out hole.
    for (CVector t : {CVector{10, 10}, CVector{10, 20}, CVector{20, 10}, CVector{20, 20}, CVector{100, 100}})
        map.m_Pairs.push_back({t.dRow - 1, t.dCol - 1, 1, 1});
    // Spans are start and exclusive end columns, so row 32 lacks columns 30 to 39 and the mean tip
    // falls in the gap.
    std::vector<std::vector<int32_t>> spans(200, std::vector<int32_t>{0, 200});
    spans[32] = {0, 30, 40, 200};
    const CMatchMask mask(200, 200, spans);
    CVector centre;
    double dRadius = 0;
    GetMapCentre(mask, map, centre, dRadius);
    // The first four tips average (15, 15). The radius still reaches the farthest tip of the whole
    // list, (100, 100), which is 85 away on both axes.
    EXPECT_EQ(centre, (CVector{15, 15}));
    EXPECT_NEAR(dRadius, std::hypot(85.0, 85.0), 1e-12);
    GetMapCentre(CMatchMask(200, 200), map, centre, dRadius);
    EXPECT_EQ(centre, (CVector{32, 32}));
}

TEST(MatchRecords, NoInvertiblePairIsNotAPerfectMatch)
{
    // A measured grid with zero shifts that would pass every test with a
    // mean error of 0; but the second forward transform cannot be inverted
    // anywhere, so no pair gives an error at all.
    CShiftMx grid;
    grid.Init({0, 0, 300, 300}, 100);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            CShiftVector& cell = grid.Cell(i, j);
            cell.m_nStatus = ShiftMeasured;
            cell.m_nPairCount = 5;
            cell.m_position = grid.GetCellCentre(i, j);
        }
    grid.m_dInverseScale = 1.0;
    grid.m_nImageStars = 100;
    CMapBuildLst candidate;
    for (int k = 0; k < 6; ++k)
        candidate.m_Pairs.push_back({50.0 + 30 * k, 40.0 + 20 * k, 0.0, 0.0});
    tMatchXforms xf;
    const CShiftMx none;
    // The control case: with the default transforms this grid is accepted, so the refusal below
    // can only come from the changed forward2.
    EXPECT_TRUE(AcceptRegistration(candidate, xf, grid, none, {150, 150}, 0, 0, false, 300).bAccepted);
    xf.forward2 = CPolyXform(2);
    xf.forward2.SetCoef(0, 1, -1.0);  // p + d(p) is constant: a singular Jacobian
    xf.forward2.SetCoef(1, 2, -1.0);
    const tAcceptResult result = AcceptRegistration(candidate, xf, grid, none, {150, 150}, 0, 0, false, 300);
    EXPECT_FALSE(result.bAccepted);
    EXPECT_FALSE(result.bStop);
    EXPECT_EQ(grid.m_nAccepted, 0);
}

}  // namespace

namespace {

TEST(MatchRecords, EnoughCellsMeasuredTable)
{
    struct tCase {
        int32_t m, p, u;
        bool bOk;
    };
    // With five or more measured cells the share decides: 5 of 10 passes despite 50 cells without
    // pairs, while 5 of 11 fails. Below five the limits are tighter: 4 of 7 is over one half and
    // still fails, and 4 of 6 fails once a third cell has no pairs. A single measured cell is not
    // enough even at 1 of 1.
    const tCase cases[] = {
        {4, 6, 2, true},   {4, 7, 1, false},  {4, 6, 3, false},   {3, 4, 1, true},     {3, 4, 2, false},
        {3, 5, 0, false},  {2, 3, 1, true},   {2, 3, 2, false},   {1, 1, 0, false},    {0, 0, 0, false},
        {5, 10, 50, true}, {5, 11, 0, false}, {50, 100, 0, true}, {49, 100, 0, false},
    };
    for (const tCase& c : cases) {
        tBuildCounts counts;
        counts.nMeasured = c.m;
        counts.nWithPairs = c.p;
        counts.nWithoutPairs = c.u;
        EXPECT_EQ(EnoughCellsMeasured(counts, 0.5), c.bOk) << c.m << " " << c.p << " " << c.u;
    }
}

// A grid of rows x cols measured cells, each with the same shift.
CShiftMx MeasuredGrid(int nRows, int nCols, CVector shift)
{
    CShiftMx grid;
    grid.Init({0, 0, nRows * 20, nCols * 20}, 20);
    for (int i = 0; i < grid.GetRowCount(); ++i)
        for (int j = 0; j < grid.GetColCount(); ++j) {
            CShiftVector& cell = grid.Cell(i, j);
            cell.m_nStatus = ShiftMeasured;
            cell.m_nPairCount = 5;
            cell.m_position = grid.GetCellCentre(i, j);
            cell.m_shift = shift;
        }
    grid.m_dInverseScale = 1.0;
    grid.m_nImageStars = 1000;
    return grid;
}

TEST(MatchRecords, AcceptanceStopRules)
{
    CMapBuildLst candidate;
    for (int k = 0; k < 10; ++k)
        candidate.m_Pairs.push_back({15.0 + 29 * k, 12.0 + 31 * k, 0.0, 0.0});
    const tMatchXforms xf;
    const CShiftMx none;
    struct tCase {
        const char* pszName;
        CVector shift;
        int nRejected;
        int nImageStars;
        bool bAccepted, bStop;
    };
    // Each row differs from "one rejected" in a single value, so a changed verdict points to one
    // rule.
    const tCase cases[] = {
        // 250 measured cells: no rejection stops at once; one rejection
        // (250 / 500 = 0) does not stop on that rule.
        {"250 cells, none rejected", {0.6, 0.0}, 0, 1000, true, true},
        {"250 cells, one rejected", {0.6, 0.0}, 1, 1000, true, false},
        {"small errors stop", {0.3, 0.0}, 1, 1000, true, true},
        {"few image stars stop", {0.6, 0.0}, 1, 15, true, true},
        {"too many rejected", {0.6, 0.0}, 11, 1000, false, false},
    };
    for (const tCase& c : cases) {
        // A fresh grid for each case, since the call writes its mean error into the grid.
        CShiftMx grid = MeasuredGrid(10, 25, c.shift);
        grid.m_nRejectedCount = c.nRejected;
        grid.m_nImageStars = c.nImageStars;
        const tAcceptResult r = AcceptRegistration(candidate, xf, grid, none, {100, 250}, 0, 0, false, 500);
        EXPECT_EQ(r.bAccepted, c.bAccepted) << c.pszName;
        EXPECT_EQ(r.bStop, c.bStop) << c.pszName;
        EXPECT_FALSE(r.bRevert) << c.pszName;
        // The pairs have zero shift and the transforms are defaults, so the uniform cell shift is
        // the whole error: 0.6 or 0.3. It is recorded for the refused case too.
        EXPECT_NEAR(grid.m_dMeanError, c.shift.Length(), 1e-9) << c.pszName;
    }
}

}  // namespace
