#include "registration/matching/VoteGrid.h"

#include "tests/registration/ReferencePaths.h"
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Puts nVotes votes into cell (i, j) of a grid whose expected displacement
// is 0, with the second star at (10 + i, 20 + j).
void VoteInto(CBucketAry& grid, int i, int j, int nVotes)
{
    const double w = grid.CellWidth();
    const tMatchPoint second{10.0 + i, 20.0 + j};
    const tMatchPoint first{second.dRow + (i - grid.Centre()) * w, second.dCol + (j - grid.Centre()) * w};
    for (int k = 0; k < nVotes; ++k)
        ASSERT_TRUE(grid.Vote(first, second, {0.0, 0.0}));
}

TEST(VoteGrid, ResetGivesOddSizeFromRadiusAndCellWidth)
{
    struct tCase {
        int nRadius, nWidth, nSize;
    };
    const tCase cases[] = {
        {0, 1, 3}, {0, 4, 3},  {1, 2, 3},   {1, 1, 5}, {2, 1, 7},
        {3, 2, 5}, {4, 1, 11}, {10, 2, 13}, {7, 3, 7}, {60, 10, 15},
    };
    for (const tCase& c : cases) {
        CBucketAry grid(40, c.nWidth);
        EXPECT_EQ(grid.Reset(c.nRadius), c.nSize) << c.nRadius << "/" << c.nWidth;
        EXPECT_EQ(grid.Centre(), c.nSize / 2);
        EXPECT_EQ(CBucketAry::SizeForRadius(c.nRadius, c.nWidth), c.nSize);
    }
}

TEST(VoteGrid, ResetBeyondCapacityThrows)
{
    CBucketAry grid(5, 1);
    EXPECT_EQ(grid.Reset(1), 5);
    EXPECT_THROW(grid.Reset(2), std::invalid_argument);
}

TEST(VoteGrid, VoteRoundsHalfCellsUpAndDropsVotesOutside)
{
    CBucketAry grid(9, 2);
    ASSERT_EQ(grid.Reset(4), 7);  // centre 3, displacements -7 .. +7 around expected
    struct tCase {
        double dRow, dCol;
        bool bCounted;
        int i, j;
    };
    const tCase cases[] = {
        {1.0, 0.0, true, 4, 3},   // exactly half a cell: next cell up
        {-1.0, 0.0, true, 3, 3},  // minus half a cell: floor(0) stays in the centre
        {-1.01, 0.0, true, 2, 3}, {0.0, 6.9, true, 3, 6},    {0.0, 7.0, false, 0, 0},  // rounds to cell 7: outside
        {-7.0, 0.0, true, 0, 3},  {-7.01, 0.0, false, 0, 0}, {1e300, 0.0, false, 0, 0},
    };
    for (const tCase& c : cases) {
        grid.Reset(4);
        const tMatchPoint expected{5.0, -3.0};
        const tMatchPoint second{100.0, 200.0};
        const tMatchPoint first{second.dRow + expected.dRow + c.dRow, second.dCol + expected.dCol + c.dCol};
        EXPECT_EQ(grid.Vote(first, second, expected), c.bCounted) << c.dRow << "," << c.dCol;
        if (c.bCounted) {
            const CBucket& cell = VoteCell(grid, c.i, c.j);
            EXPECT_EQ(cell.nCount, 1);
            EXPECT_DOUBLE_EQ(cell.dSecondRowSum, 100.0);
            EXPECT_NEAR(cell.dShiftRowSum, expected.dRow + c.dRow, 1e-9);
            EXPECT_NEAR(cell.dShiftColSum, expected.dCol + c.dCol, 1e-9);
        }
    }
}

TEST(VoteGrid, PeakSearchWithoutVotesFindsNothing)
{
    CBucketAry grid(11, 1);
    grid.Reset(4);
    tVotePeak peak;
    peak.nPairCount = 7;
    peak.ptShift = {1.0, 2.0};
    EXPECT_FALSE(grid.FindPeak(peak, true));
    EXPECT_EQ(peak.nPairCount, 0);
    EXPECT_EQ(peak.ptShift, (tMatchPoint{0.0, 0.0}));
}

TEST(VoteGrid, VotesOnlyInBorderCellsPeakOnTheRing)
{
    // The interior cells next to the border see the border votes in their
    // 3 x 3 sums but hold none themselves. The best of them lies on the ring:
    // refused unless the ring is allowed, and then the means come from the
    // border cells around it.
    CBucketAry grid(11, 1);
    grid.Reset(1);  // 5 x 5, interior 1..3
    VoteInto(grid, 0, 2, 3);
    tVotePeak peak;
    EXPECT_FALSE(grid.FindPeak(peak, false));
    EXPECT_EQ(peak.nPairCount, 0);
    ASSERT_TRUE(grid.FindPeak(peak, true));
    EXPECT_EQ(peak.nPairCount, 3);
    EXPECT_DOUBLE_EQ(peak.ptPosition.dRow, 10.0);
    EXPECT_DOUBLE_EQ(peak.ptPosition.dCol, 22.0);
}

TEST(VoteGrid, BestCellWithoutOwnVotesIsAPeak)
{
    // The centre (5, 5) holds no votes but its neighbourhood sums 6. The two
    // voted cells below it are visited later and their own 3 x 3 sums are 3,
    // so neither replaces it. Its peak is the votes around it, weighted by
    // squared counts.
    CBucketAry grid(11, 1);
    grid.Reset(4);  // 11 x 11, centre 5
    VoteInto(grid, 6, 4, 3);
    VoteInto(grid, 6, 6, 3);
    tVotePeak peak;
    ASSERT_TRUE(grid.FindPeak(peak, false));
    EXPECT_EQ(peak.nPairCount, 6);
    // Q = 9 + 9; second stars at (16, 24) and (16, 26).
    EXPECT_DOUBLE_EQ(peak.ptPosition.dRow, 16.0);
    EXPECT_DOUBLE_EQ(peak.ptPosition.dCol, 25.0);
}

TEST(VoteGrid, RingRuleRefusesOuterInteriorCellsUnlessAllowed)
{
    struct tCase {
        int nRadius, i, j;
        bool bRing;
    };
    const tCase cases[] = {
        {0, 1, 1, true},  // 3 x 3: the centre itself is on the ring
        {4, 1, 5, true},  // 11 x 11: grid row 1
        {4, 5, 9, true}, {4, 2, 8, false}, {4, 5, 5, false},
    };
    for (const tCase& c : cases) {
        for (bool bAllow : {false, true}) {
            CBucketAry grid(11, 1);
            grid.Reset(c.nRadius);
            VoteInto(grid, c.i, c.j, 2);
            tVotePeak peak;
            EXPECT_EQ(grid.FindPeak(peak, bAllow), bAllow || !c.bRing) << c.i << "," << c.j;
        }
    }
}

TEST(VoteGrid, PeakPrefersOwnCountThenNearnessThenVisitOrder)
{
    struct tCell {
        int i, j, n;
    };
    struct tCase {
        const char* pszName;
        std::vector<tCell> votes;
        int nPeakI, nPeakJ;
    };
    const tCase cases[] = {
        // Cluster A holds the largest single cell; B has the larger 3 x 3 sum
        // but smaller own counts and does not replace A.
        {"own count beats sum",
         {{3, 3, 5}, {7, 7, 4}, {6, 6, 3}, {6, 7, 3}, {6, 8, 3}, {7, 6, 3}, {7, 8, 3}, {8, 6, 3}, {8, 7, 3}, {8, 8, 3}},
         3,
         3},
        // Equal sums and counts: the cell nearer the centre (5, 5) wins.
        {"nearer wins", {{2, 2, 4}, {4, 6, 4}}, 4, 6},
        // Equal distances: the earlier in row-major order stays.
        {"first visited stays", {{7, 3, 4}, {3, 7, 4}}, 3, 7},
    };
    for (const tCase& c : cases) {
        CBucketAry grid(11, 1);
        grid.Reset(4);
        for (const tCell& v : c.votes)
            VoteInto(grid, v.i, v.j, v.n);
        tVotePeak peak;
        ASSERT_TRUE(grid.FindPeak(peak, true)) << c.pszName;
        // The peak's position is the mean second-star position of its cell
        // (a lone cell: its own star).
        EXPECT_NEAR(peak.ptPosition.dRow, 10.0 + c.nPeakI, c.votes.size() > 2 ? 5.0 : 1e-12) << c.pszName;
        if (c.votes.size() == 2) {
            EXPECT_DOUBLE_EQ(peak.ptPosition.dCol, 20.0 + c.nPeakJ) << c.pszName;
            EXPECT_EQ(peak.nPairCount, 4) << c.pszName;
        }
    }
}

TEST(VoteGrid, PeakMeansAreWeightedBySquaredCounts)
{
    CBucketAry grid(11, 2);
    grid.Reset(8);  // 11 x 11, centre 5
    // Cell (5, 5): two votes of shift (0.2, -0.4) at second star (1, 1).
    // Cell (6, 6): one vote of shift (2.0, 1.6) at second star (4, 7).
    const tMatchPoint expected{0.0, 0.0};
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(grid.Vote({1.2, 0.6}, {1.0, 1.0}, expected));
    ASSERT_TRUE(grid.Vote({6.0, 8.6}, {4.0, 7.0}, expected));
    tVotePeak peak;
    ASSERT_TRUE(grid.FindPeak(peak, false));
    // Q = 2^2 + 1^2 = 5; each cell's sums are count x mean.
    EXPECT_EQ(peak.nPairCount, 3);
    EXPECT_DOUBLE_EQ(peak.ptPosition.dRow, (2 * 2.0 + 1 * 4.0) / 5);
    EXPECT_DOUBLE_EQ(peak.ptPosition.dCol, (2 * 2.0 + 1 * 7.0) / 5);
    EXPECT_DOUBLE_EQ(peak.ptShift.dRow, (2 * 0.4 + 1 * 2.0) / 5);
    EXPECT_NEAR(peak.ptShift.dCol, (2 * -0.8 + 1 * 1.6) / 5, 1e-12);
}

}  // namespace
