/*
 * Exercises a grid of shift vectors, from its cell layout up to the filling of cells that hold no
 * measurement. The tests size a grid with Init, write synthetic measurements straight into its
 * cells, and compare what comes back with the field that produced them. Affine and quadratic
 * fields lie within the reach of first- and second-order fits, so results can be held to rounding
 * error. Layout, lookup, statistics, ring distances and walk order come first, then local fits and
 * the outlier test, then interpolation and filling. Two small test doubles record messages and
 * interrupt polls, so that the filling loop's callbacks can be counted.
 */
#include "registration/transform/ShiftMx.h"
#include "tests/support/MsgRecorders.h"

#include "platform/AppSeam.h"
#include "platform/MessageTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace {

// Keeps the posted messages in order of arrival, so that a test can check their number and the
// contents of the last one.
struct CRecordingTarget : IMessageTarget {
    struct tMsg {
        unsigned nMsg;
        std::intptr_t w, l;
    };
    std::vector<tMsg> messages;
    void Post(unsigned nMsg, std::intptr_t w, std::intptr_t l) override { messages.push_back({nMsg, w, l}); }
};

// Counts the polls and can report a single stop. The comparison uses the count before the
// increment: with nStopAt = 3 the first three calls return 0 and the fourth returns 1.
struct CCountingInterrupt : IOpnInterrupt {
    int nCalls = 0;
    // With -1 no call matches, because the count starts at 0 and rises.
    int nStopAt = -1;  // the call (0-based) that reports a stop
    int CheckOpnInterrupt() override { return nCalls++ == nStopAt ? 1 : 0; }
};

using Field = std::function<CVector(const CVector&)>;

// Marks the cell measured at its centre, offset a little, with the field's
// shift at that position.
void Measure(CShiftMx& grid, int i, int j, const Field& field, int nPairs = 5)
{
    CShiftVector& c = grid.Cell(i, j);
    c.m_nStatus = ShiftMeasured;
    c.m_nPairCount = nPairs;
    // Needs an initialised grid, because the centre comes from its bounds. The shift is sampled at
    // this offset position, so code that took the centre for the measuring point would miss the
    // field: for Affine by 0.001 * 1.5 + 0.002 * 2.0 = 0.0055 in the row component.
    c.m_position = grid.GetCellCentre(i, j) + CVector{1.5, -2.0};
    c.m_shift = field(c.m_position);
}

// A first-order field, which an order-1 fit reproduces up to rounding once its points do not all
// lie on one line. At (130, 260) it gives (0.11, -0.48).
CVector Affine(const CVector& p)
{
    return {0.5 + 0.001 * p.dRow - 0.002 * p.dCol, -1.0 + 0.003 * p.dRow + 0.0005 * p.dCol};
}

// Adds second-order terms that an order-1 fit cannot represent. At (130, 260) they amount to
// (0.338, -0.0338), far above the tolerances used below.
CVector Quadratic(const CVector& p)
{
    return Affine(p) + CVector{1e-5 * p.dRow * p.dCol, -2e-6 * p.dRow * p.dRow};
}

}  // namespace

TEST(ShiftMx, LayoutTable)
{
    struct Case {
        // Given as first row, first column, last row, last column.
        tImageRect rc;
        int nCellSize;
        std::vector<int> rows, cols;
    };
    // The number of cells along an axis is the extent divided by the cell size, rounded up, but at
    // least 2. The bounds then split the extent evenly in whole numbers. Columns 3 to 104 with
    // size 25 give 101 / 25, rounded up to 5 cells, and 3 + 101 * i / 5 truncates to 23, 43, 63,
    // 83 and 104.
    const Case cases[] = {
        {{0, 0, 100, 100}, 30, {0, 25, 50, 75, 100}, {0, 25, 50, 75, 100}},
        {{10, 5, 15, 12}, 50, {10, 12, 15}, {5, 8, 12}},  // smaller than a cell: still 2 x 2
        {{0, 0, 90, 200}, 100, {0, 45, 90}, {0, 100, 200}},
        {{-7, 3, 10, 104}, 25, {-7, 1, 10}, {3, 23, 43, 63, 83, 104}},
    };
    for (const Case& c : cases) {
        CShiftMx grid;
        grid.Init(c.rc, c.nCellSize);
        EXPECT_EQ(grid.RowBounds(), c.rows);
        EXPECT_EQ(grid.ColBounds(), c.cols);
        EXPECT_EQ(grid.m_nCellCount, grid.GetRowCount() * grid.GetColCount());
        // Reads the far corner, which must be addressable and still hold a default cell after
        // Init.
        EXPECT_EQ(grid.Cell(grid.GetRowCount() - 1, grid.GetColCount() - 1), CShiftVector{});
    }
    CShiftMx grid;
    grid.Init({0, 0, 100, 100}, 30);
    // Bounds 25 and 50 give 75 / 2 = 37, and 75 and 100 give 175 / 2 = 87: the centre is computed
    // in integers and then held as doubles.
    EXPECT_EQ(grid.GetCellCentre(1, 3), (CVector{37.0, 87.0}));
    // An extent of 5 with size 2 gives three cells with the bounds 0, 1, 3 and 5.
    grid.Init({0, 0, 5, 5}, 2);
    EXPECT_EQ(grid.GetCellCentre(0, 0), (CVector{0.0, 0.0})) << "(0 + 1) / 2 truncates";
    grid.DeleteAll();
    EXPECT_TRUE(grid.IsEmpty());
    EXPECT_TRUE(grid.RowBounds().empty());
}

TEST(ShiftMx, FindCellTable)
{
    CShiftMx grid;
    grid.Init({0, 0, 100, 100}, 30);  // boundaries 0, 25, 50, 75, 100
    struct Case {
        CVector p;
        int row, col;
    };
    // A cell owns its upper bound but not its lower one, so 25 falls in cell 0 and 25.001 in cell
    // 1. Points outside the rectangle are moved to the nearest cell on each axis separately.
    const Case cases[] = {
        {{10, 10}, 0, 0},     {{25, 25}, 0, 0},                        // on an interior boundary: the cell before
        {{25.001, 50}, 1, 1}, {{99, 60}, 3, 2},   {{150, 400}, 3, 3},  // beyond the edge: last cell
        {{-20, -1}, 0, 0},    {{75, 75.5}, 2, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grid.FindCell(c.p), std::make_pair(c.row, c.col)) << c.p.dRow << "," << c.p.dCol;
}

TEST(ShiftMx, StatisticsWithAndWithoutMeasuredCells)
{
    CShiftMx grid;
    grid.Init({0, 0, 100, 100}, 50);
    // A marker value: GetMaxShift must leave the output position untouched when there is no
    // measured cell.
    CVector pos{-1, -1};
    EXPECT_EQ(grid.GetMeanShift(), 0.0) << "no measured cell: defined as 0";
    EXPECT_EQ(grid.GetMaxShift(&pos), 0.0);
    EXPECT_EQ(pos, (CVector{-1, -1}));
    EXPECT_EQ(grid.CountValid(), 0);

    // The shift lengths are 5, 50, 5 and 1. The estimated cell with 50 stays out of all figures,
    // which leaves 3 valid cells, a mean of (5 + 5 + 1) / 3 and a maximum of 5.
    grid.Cell(0, 0) = {ShiftMeasured, 3, 4, 0, 0, {1, 1}, {3, 4}};
    grid.Cell(0, 1) = {ShiftEstimated, 0, 0, 0, 0, {2, 2}, {30, 40}};
    grid.Cell(1, 0) = {ShiftMeasured, 3, 4, 0, 0, {3, 3}, {0, 5}};  // same length: the first stays
    grid.Cell(1, 1) = {ShiftMeasured, 3, 4, 0, 0, {4, 4}, {1, 0}};
    EXPECT_EQ(grid.CountValid(), 3);
    EXPECT_DOUBLE_EQ(grid.GetMeanShift(), 11.0 / 3.0);
    EXPECT_EQ(grid.GetMaxShift(&pos), 5.0);
    EXPECT_EQ(pos, (CVector{1, 1}));

    CShiftMx copy = grid;
    copy.Cell(0, 0).m_shift = {0, 0};
    EXPECT_EQ(grid.Cell(0, 0).m_shift, (CVector{3, 4})) << "copies are deep";
}

TEST(ShiftMx, ValidDistancesAndNeighbourRadius)
{
    CShiftMx grid;
    grid.Init({0, 0, 500, 600}, 100);  // 5 x 6
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(grid.GetValidDistance(i, j), grid.FarthestRing(i, j)) << "none measured";
    // The far corner (4, 5) is 3 rows and 3 columns away.
    EXPECT_EQ(grid.FarthestRing(1, 2), 3);

    grid.Cell(1, 1).m_nStatus = ShiftMeasured;
    grid.Cell(1, 1).m_nSearchRadius = 7;
    grid.Cell(3, 3).m_nStatus = ShiftMeasured;
    grid.Cell(3, 3).m_nSearchRadius = 12;
    // The statuses were written straight into the cells, so the distance marks and the measured
    // count have to be computed afterwards.
    grid.ComputeValidDistances();
    EXPECT_EQ(grid.m_nMeasuredCount, 2);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j) {
            // Ring distance is the larger of the row and column differences, here to the nearer of
            // the two measured cells. For (0, 5) it is min(max(1, 4), max(3, 2)) = 3.
            const int d =
                std::min(std::max(std::abs(i - 1), std::abs(j - 1)), std::max(std::abs(i - 3), std::abs(j - 3)));
            EXPECT_EQ(grid.DistanceMark(i, j), d) << i << "," << j;
        }
    // Both measured cells are one ring from (2, 2), and the larger radius wins. (1, 1) still finds
    // the 12 two rings away, but (0, 5), three rings from its nearest measured cell, gets the
    // default 99.
    EXPECT_EQ(grid.GetNeighbourRadius(2, 2, 99), 12);
    EXPECT_EQ(grid.GetNeighbourRadius(0, 0, 99), 7);
    EXPECT_EQ(grid.GetNeighbourRadius(1, 1, 99), 12) << "the cell itself is excluded";
    EXPECT_EQ(grid.GetNeighbourRadius(0, 5, 99), 99);
}

TEST(ShiftMx, DiamondWalkOrder)
{
    std::vector<std::pair<int, int>> order;
    CShiftMx::DiamondWalk(3, 3, 1, 1, [&](int r, int c) {
        order.emplace_back(r, c);
        return true;
    });
    // After the start come laps at city-block distance 1 and 2. The first goes right, down, left,
    // up; the second begins at the upper right corner and turns the same way.
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 2}, {2, 1}, {1, 0}, {0, 1},
                                                       {0, 2}, {2, 2}, {2, 0}, {0, 0}};
    EXPECT_EQ(order, expected);

    // From a corner of a rectangular grid every cell comes exactly once, in
    // laps of growing city-block distance.
    for (const auto& start : {std::pair{0, 0}, std::pair{4, 6}, std::pair{2, 3}}) {
        const int r0 = start.first, c0 = start.second;
        std::set<std::pair<int, int>> seen;
        int nLast = 0;
        CShiftMx::DiamondWalk(5, 7, r0, c0, [&](int r, int c) {
            // A failed insert means a repeated cell. Together with the final size of 5 * 7 = 35
            // this catches both repeats and gaps.
            EXPECT_TRUE(seen.insert({r, c}).second);
            const int d = std::abs(r - r0) + std::abs(c - c0);
            EXPECT_GE(d, nLast);
            nLast = d;
            return true;
        });
        EXPECT_EQ(seen.size(), 35u) << r0 << "," << c0;
    }

    int nVisits = 0;
    // The fourth call returns false, and no fifth may follow.
    CShiftMx::DiamondWalk(5, 5, 2, 2, [&](int, int) { return ++nVisits < 4; });
    EXPECT_EQ(nVisits, 4) << "the walk stops when told";
}

TEST(ShiftMx, FitLocalGathering)
{
    CShiftMx grid;
    grid.Init({0, 0, 500, 500}, 100);  // 5 x 5
    // Measured cells only in row 2: every ring adds cells of one row.
    for (int j = 0; j < 5; ++j)
        Measure(grid, 2, j, Affine);
    int nGathered = 0, nMeasured = 0;
    // A minimum ring of 0 and a maximum of -1, which sets no limit. Rings 0 and 1 supply three
    // cells and ring 2 two more. All five positions have row 251.5, so the slope along the rows is
    // undetermined and there is no fit, yet both counts are still written.
    EXPECT_FALSE(grid.FitLocal(1, 2, 2, 0, -1, 4, false, true, &nGathered, &nMeasured));
    EXPECT_EQ(nGathered, 5);
    EXPECT_EQ(nMeasured, 5);
    EXPECT_FALSE(grid.FitLocal(1, 2, 2, 0, 0, 1, false, true)) << "a maximum ring below 1 gathers nothing";

    Measure(grid, 4, 4, Affine);
    // One cell off that row settles the missing slope. (4, 4) lies in ring 2, so the count rises
    // to six.
    const auto fit = grid.FitLocal(1, 2, 2, 0, -1, 4, false, true, &nGathered, &nMeasured);
    ASSERT_TRUE(fit);
    EXPECT_EQ(nGathered, 6);
    const CVector p{123.0, 321.0};
    EXPECT_NEAR(fit->Evaluate(p).dRow, Affine(p).dRow, 1e-12);
    EXPECT_NEAR(fit->Evaluate(p).dCol, Affine(p).dCol, 1e-12);

    // Gathering stops at the first satisfying ring beyond the minimum ring.
    CShiftMx full;
    full.Init({0, 0, 500, 500}, 100);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            Measure(full, i, j, Affine);
    full.Cell(0, 0).m_nStatus = ShiftEstimated;
    // Rings 0 and 1 hold 1 + 8 = 9 cells, so gathering ends before it reaches the estimated cell
    // in ring 2.
    ASSERT_TRUE(full.FitLocal(1, 2, 2, 0, -1, 4, false, true, &nGathered, &nMeasured));
    EXPECT_EQ(nGathered, 9);
    // The two flags admit estimated cells and the centre cell. With both off, the 25 cells lose
    // (0, 0) and (2, 2), which leaves 23. With both on, all 25 count, 24 of them measured.
    ASSERT_TRUE(full.FitLocal(1, 2, 2, 2, -1, 4, false, false, &nGathered, &nMeasured));
    EXPECT_EQ(nGathered, 23) << "rings up to the minimum ring are always visited; (0, 0) is estimated";
    ASSERT_TRUE(full.FitLocal(1, 2, 2, 2, -1, 4, true, true, &nGathered, &nMeasured));
    EXPECT_EQ(nGathered, 25);
    EXPECT_EQ(nMeasured, 24);
}

TEST(ShiftMx, ResidualTest)
{
    struct Case {
        const char* name;
        double dNeighbourResidual;  // every measured neighbour's residual
        int nNeighbours;            // measured neighbours in ring 1
        CVector shift;              // the tested cell's shift (prediction is 0)
        int nPairs;
        double dScale;
        bool rejected;
    };
    // With w = 2 the limits 2w and 10w are 4 and 20. A residual of 6 is six times that of
    // neighbours at 1, but only twice that of neighbours at 3. A scale of 0.5 brings 6 down to 3,
    // below 2w. Among exact neighbours 5 is rejected with 2 pairs and kept with 3, while 21 is
    // rejected even with 100 pairs.
    const Case cases[] = {
        {"outlier", 1.0, 8, {6.0, 0.0}, 5, 1.0, true},
        {"outlier with too few neighbours", 1.0, 3, {60.0, 0.0}, 5, 1.0, false},
        {"ratio below 2.5", 3.0, 8, {6.0, 0.0}, 5, 1.0, false},
        {"small after scaling", 1.0, 8, {6.0, 0.0}, 5, 0.5, false},
        {"exact neighbours, within 2w", 0.0, 8, {3.0, 0.0}, 0, 1.0, false},
        {"exact neighbours, beyond 2w, few pairs", 0.0, 8, {5.0, 0.0}, 2, 1.0, true},
        {"exact neighbours, beyond 2w, many pairs", 0.0, 8, {5.0, 0.0}, 3, 1.0, false},
        {"exact neighbours, beyond 10w", 0.0, 8, {21.0, 0.0}, 100, 1.0, true},
    };
    const double w = 2.0;  // vote-grid cell width
    for (const Case& c : cases) {
        CShiftMx grid;
        grid.Init({0, 0, 500, 500}, 100);
        int nPlaced = 0;
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) {
                // Fills ring 1 row by row, leaving out the tested cell, until the wanted count is
                // reached. Three neighbours therefore all sit in row 1.
                if ((i == 2 && j == 2) || nPlaced == c.nNeighbours)
                    continue;
                grid.Cell(i, j).m_nStatus = ShiftMeasured;
                grid.Cell(i, j).m_dResidual = c.dNeighbourResidual;
                ++nPlaced;
            }
        CShiftVector& cell = grid.Cell(2, 2);
        cell.m_nStatus = ShiftMeasured;
        cell.m_nPairCount = c.nPairs;
        cell.m_shift = c.shift;
        // Without a fit the prediction here is zero and the shift itself is the residual. The call
        // also changes the cell: a rejected one falls back to ShiftNone.
        EXPECT_EQ(grid.CheckResidual(2, 2, w, nullptr, c.dScale), c.rejected) << c.name;
        EXPECT_EQ(cell.m_nStatus, c.rejected ? ShiftNone : ShiftMeasured) << c.name;
        // The stored residual is unscaled and is written for rejected cells too: 6 stays 6 with a
        // scale of 0.5.
        EXPECT_EQ(cell.m_dResidual, c.shift.MaxAbs()) << c.name;
    }

    // With a neighbourhood fit the residual is taken against its prediction.
    CShiftMx grid;
    grid.Init({0, 0, 500, 500}, 100);
    CPolyXform fit(1);
    // Sets the constant term of the row component, so the prediction is (2, 0). The measured (2.5,
    // -1.0) is off by 0.5 and -1.0, and the larger magnitude, 1.0, becomes the residual.
    fit.SetCoef(0, 0, 2.0);
    grid.Cell(0, 0) = {ShiftMeasured, 1, 0, 0, 0, {10, 10}, {2.5, -1.0}};
    EXPECT_FALSE(grid.CheckResidual(0, 0, w, &fit, 1.0));
    EXPECT_EQ(grid.Predicted(0, 0), (CVector{2.0, 0.0}));
    EXPECT_EQ(grid.Cell(0, 0).m_dResidual, 1.0);
}

TEST(ShiftMx, ShiftAtPointAndRebuiltCell)
{
    // 4 x 4 grid with a quadratic field: the order-2 local fit reproduces it.
    CShiftMx grid;
    grid.Init({0, 0, 400, 400}, 100);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            Measure(grid, i, j, Quadratic);
    const CVector p{130.0, 260.0};
    auto [i, j] = grid.FindCell(p);
    // GetShift returns the moved point, not the shift alone, which is why p is added to the
    // expected value.
    CVector q = grid.GetShift(i, j, p);
    EXPECT_NEAR(q.dRow, (p + Quadratic(p)).dRow, 1e-9);
    EXPECT_NEAR(q.dCol, (p + Quadratic(p)).dCol, 1e-9);

    // The rebuilt cell sits at the centre and carries the fitted shift for that place, not the one
    // measured at the offset position.
    CShiftVector rebuilt = grid.RebuildCell(1, 2);
    EXPECT_EQ(rebuilt.m_position, grid.GetCellCentre(1, 2));
    EXPECT_NEAR(rebuilt.m_shift.dRow, Quadratic(rebuilt.m_position).dRow, 1e-9);
    EXPECT_EQ(rebuilt.m_nPairCount, grid.Cell(1, 2).m_nPairCount);

    // The nearest stored position decides which cell is copied.
    grid.Cell(1, 2).m_position = {0.0, 0.0};
    // This position is about 0.7 from the centre (150, 250), while that of cell (1, 2) is now at
    // the origin. The pair count 42 tells which cell was copied.
    grid.Cell(1, 3).m_position = grid.GetCellCentre(1, 2) + CVector{0.5, 0.5};
    grid.Cell(1, 3).m_nPairCount = 42;
    EXPECT_EQ(grid.RebuildCell(1, 2).m_nPairCount, 42);

    // On a grid of 2 rows only order 1 is used: a quadratic field is not
    // reproduced, an affine one is.
    CShiftMx flat;
    flat.Init({0, 0, 200, 600}, 100);  // 2 x 6
    for (int jj = 0; jj < 6; ++jj) {
        Measure(flat, 0, jj, Affine);
        Measure(flat, 1, jj, Affine);
    }
    q = flat.GetShift(1, 2, p);
    EXPECT_NEAR(q.dRow, (p + Affine(p)).dRow, 1e-9);
    for (int jj = 0; jj < 6; ++jj) {
        Measure(flat, 0, jj, Quadratic);
        Measure(flat, 1, jj, Quadratic);
    }
    // The reference is an order-1 fit around (1, 2) that reaches at most ring 2 and admits
    // estimated cells and the centre. GetShift must agree with it to 1e-12.
    const auto order1 = flat.FitLocal(1, 1, 2, 0, 2, 4, true, true);
    ASSERT_TRUE(order1);
    q = flat.GetShift(1, 2, p);
    EXPECT_NEAR(q.dRow, (p + order1->Evaluate(p)).dRow, 1e-12);

    // No fit possible: the point comes back unchanged.
    CShiftMx empty;
    empty.Init({0, 0, 200, 200}, 100);
    EXPECT_EQ(empty.GetShift(0, 0, p), p);
}

TEST(ShiftMx, FillInvalidReproducesSmoothField)
{
    CShiftMx grid;
    grid.Init({0, 0, 600, 800}, 100);  // 6 x 8
    int nUnmeasured = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 8; ++j) {
            // Counting row by row, 16 of the 48 cells have an index divisible by 3. The run in row
            // 2 adds two more, because (2, 5) has index 21 and is already among them. That leaves
            // 30 cells to fill.
            if ((i * 8 + j) % 3 == 0 || (i == 2 && j >= 3 && j <= 5))
                Measure(grid, i, j, Quadratic);
            else
                ++nUnmeasured;
        }
    // This cell has index 1 and was already counted as unmeasured, so nUnmeasured stays right.
    grid.Cell(0, 1).m_nStatus = ShiftNone;  // a rejected cell keeps its stale values until filled
    grid.Cell(0, 1).m_shift = {99.0, 99.0};

    CRecordingTarget target;
    CCountingInterrupt interrupt;
    int nProgress = 0;
    // nProgress is passed by reference and advances by one for each filled cell. Measured cells
    // cause neither a poll nor a message.
    ASSERT_TRUE(grid.FillInvalid(nProgress, {300.0, 400.0}, &interrupt, &target));
    EXPECT_EQ(nProgress, nUnmeasured);
    EXPECT_EQ(interrupt.nCalls, nUnmeasured);
    ASSERT_EQ(target.messages.size(), static_cast<std::size_t>(nUnmeasured));
    EXPECT_EQ(target.messages.back().nMsg, WM_STEP_PROGRESS);
    // The first value is the progress so far; the second is the size of the whole grid, 6 * 8 =
    // 48, not the number of cells to fill.
    EXPECT_EQ(target.messages.back().w, nUnmeasured);
    EXPECT_EQ(target.messages.back().l, 48);

    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 8; ++j) {
            const CShiftVector& c = grid.Cell(i, j);
            ASSERT_NE(c.m_nStatus, ShiftNone) << i << "," << j;
            if (c.m_nStatus == ShiftEstimated) {
                EXPECT_EQ(c.m_position, grid.GetCellCentre(i, j));
                EXPECT_NEAR(c.m_shift.dRow, Quadratic(c.m_position).dRow, 1e-8) << i << "," << j;
                EXPECT_NEAR(c.m_shift.dCol, Quadratic(c.m_position).dCol, 1e-8) << i << "," << j;
            }
        }
}

TEST(ShiftMx, FillInvalidWithFewMeasuredCells)
{
    // Five measured cells: no global fit; cells get their order-1 fit.
    CShiftMx grid;
    grid.Init({0, 0, 400, 400}, 100);
    // The four corners and (1, 2) do not lie on one line, so an order-1 fit is determined.
    for (auto [i, j] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{3, 0}, std::pair{3, 3}, std::pair{1, 2}})
        Measure(grid, i, j, Affine);
    int nProgress = 0;
    // Interrupt and target may both be null; the filling then runs without polls or messages.
    ASSERT_TRUE(grid.FillInvalid(nProgress, {0.0, 0.0}, nullptr, nullptr));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (grid.Cell(i, j).m_nStatus == ShiftEstimated) {
                const CVector c = grid.GetCellCentre(i, j);
                EXPECT_NEAR(grid.Cell(i, j).m_shift.dRow, Affine(c).dRow, 1e-9);
                EXPECT_NEAR(grid.Cell(i, j).m_shift.dCol, Affine(c).dCol, 1e-9);
            }

    // Two measured cells: no local fit either; the similarity prediction stays.
    CShiftMx two;
    two.Init({0, 0, 300, 300}, 100);
    const Field shift = [](const CVector&) { return CVector{2.0, -3.0}; };
    // Two points give four equations, enough for the four parameters of a similarity but not for
    // the three coefficients per component of an order-1 fit. A constant shift is a pure
    // translation, which a similarity contains, so (2, -3) comes back up to rounding.
    Measure(two, 0, 0, shift);
    Measure(two, 2, 2, shift);
    nProgress = 0;
    ASSERT_TRUE(two.FillInvalid(nProgress, {150.0, 150.0}, nullptr, nullptr));
    EXPECT_EQ(nProgress, 7);
    EXPECT_EQ(two.Cell(1, 1).m_nStatus, ShiftEstimated);
    EXPECT_NEAR(two.Cell(1, 1).m_shift.dRow, 2.0, 1e-12);
    EXPECT_NEAR(two.Cell(1, 1).m_shift.dCol, -3.0, 1e-12);
    EXPECT_EQ(two.Predicted(1, 1), two.Cell(1, 1).m_shift);
}

TEST(ShiftMx, FillInvalidStopsWhenInterrupted)
{
    CShiftMx grid;
    grid.Init({0, 0, 400, 400}, 100);
    Measure(grid, 0, 0, Affine);
    CCountingInterrupt interrupt;
    interrupt.nStopAt = 3;
    CRecordingTarget target;
    int nProgress = 0;
    // The poll comes before a cell is filled: the fourth one stops the walk with three cells done
    // and three messages posted. The start point lies on an interior bound and so belongs to the
    // cell before it.
    EXPECT_FALSE(grid.FillInvalid(nProgress, {200.0, 200.0}, &interrupt, &target));
    EXPECT_EQ(nProgress, 3);
    EXPECT_EQ(target.messages.size(), 3u);
    // The walk started at the cell holding the start point.
    EXPECT_EQ(grid.Cell(1, 1).m_nStatus, ShiftEstimated);  // (200, 200) lies in cell (1, 1)
}
