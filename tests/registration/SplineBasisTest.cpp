/*
 * Checks a B-spline basis over integer breakpoints for orders 2 and 3. Construction yields knots
 * and extra conditions, and BuildCollocation turns them into a square system: a data row for each
 * cell centre, plus rows that cancel a derivative jump at an interior knot. Once the system is
 * solved, Evaluate supplies the basis values at a point and the index of the first one, with which
 * the coefficients are summed. Small cases are compared with fixed numbers before a round trip
 * through solver and evaluation.
 */
#include "registration/displacement/SplineBasis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(SplineBasis, LinearBasisOnThreeBreakpoints)
{
    // Order 2 puts each end breakpoint in twice, and 5 knots less the order leave 3 functions. Two
    // cells give two data rows, so one condition makes the system square.
    CSplineBasis basis(2, {0, 10, 20});
    EXPECT_EQ(basis.Knots(), (std::vector<int>{0, 0, 10, 20, 20}));
    EXPECT_EQ(basis.GetBasisCount(), 3);
    ASSERT_EQ(basis.Conditions().size(), 1u);
    EXPECT_EQ(basis.Conditions()[0].nRow, 1);
    EXPECT_EQ(basis.Conditions()[0].nFirst, 0);
    const CDblVector& c = basis.Conditions()[0].coeffs;
    ASSERT_EQ(c.GetSize(), 3u);
    // For spline coefficients a0, a1, a2 the slopes on either side of 10 are (a1 - a0) / 10 and
    // (a2 - a1) / 10. Their difference has the weights 0.1, -0.2 and 0.1.
    EXPECT_DOUBLE_EQ(c[0], 0.1);
    EXPECT_DOUBLE_EQ(c[1], -0.2);
    EXPECT_DOUBLE_EQ(c[2], 0.1);

    // Rows: data at 5 (columns 0, 1), the condition, data at 15 (columns 1, 2).
    CDblMatrix m;
    basis.BuildCollocation(m);
    const double expected[3][3] = {{0.5, 0.5, 0.0}, {0.1, -0.2, 0.1}, {0.0, 0.5, 0.5}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(m[i][j], expected[i][j]) << i << "," << j;
}

TEST(SplineBasis, QuadraticBasisOnFourBreakpoints)
{
    CSplineBasis basis(3, {0, 10, 20, 30});
    EXPECT_EQ(basis.Knots(), (std::vector<int>{0, 0, 0, 10, 20, 30, 30, 30}));
    EXPECT_EQ(basis.GetBasisCount(), 5);
    ASSERT_EQ(basis.Conditions().size(), 2u);
    EXPECT_EQ(basis.Conditions()[0].nRow, 1);
    EXPECT_EQ(basis.Conditions()[0].nFirst, 0);
    // A condition spans order + 1 = 4 functions, and its knot stands at index nFirst + 3.
    EXPECT_EQ(basis.Knots()[basis.Conditions()[0].nFirst + 3], 10);
    EXPECT_EQ(basis.Conditions()[1].nRow, 3);
    EXPECT_EQ(basis.Conditions()[1].nFirst, 1);
    EXPECT_EQ(basis.Knots()[basis.Conditions()[1].nFirst + 3], 20);
    // Each condition annihilates a quadratic that is one piece across its knot.
    for (const tBdryCond& cond : basis.Conditions()) {
        // With all spline coefficients equal to 1 the spline is constant and has no jump, so the
        // weights must cancel.
        double dSum = 0.0;
        for (int i = 0; i < 4; ++i)
            dSum += cond.coeffs[i];
        EXPECT_NEAR(dSum, 0.0, 1e-15);
    }
}

TEST(SplineBasis, KnotsAreRelativeToTheFirstBreakpoint)
{
    CSplineBasis shifted(3, {100, 137, 170, 210});
    CSplineBasis base(3, {0, 37, 70, 110});
    EXPECT_EQ(shifted.Knots(), base.Knots());
}

TEST(SplineBasis, IntervalsAndValues)
{
    CSplineBasis basis(3, {0, 10, 20, 30, 45});
    struct Case {
        double x;
        // Index of the knot that starts the interval. The first breakpoint fills indices 0 to 2,
        // so numbering begins at 2. Points outside the range go to the first or last interval.
        int interval;
    };
    // Out of order on purpose, to exercise the interval cache both ways.
    const Case cases[] = {{0.0, 2},  {9.99, 2}, {10.0, 3}, {25.0, 4}, {5.0, 2}, {30.0, 5},
                          {44.9, 5}, {45.0, 5}, {60.0, 5}, {20.0, 4}, {-3.0, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(basis.FindInterval(c.x), c.interval) << c.x;

    CSplineVal val;
    for (double x = 0.25; x < 45.0; x += 0.5) {
        basis.Evaluate(x, val);
        EXPECT_EQ(val.nCount, 3);
        double dSum = 0.0;
        for (double v : val.values) {
            EXPECT_GE(v, 0.0);
            dSum += v;
        }
        EXPECT_NEAR(dSum, 1.0, 1e-14) << x;
    }
    // A breakpoint belongs to the interval it starts.
    basis.Evaluate(10.0, val);
    // Interval 3 uses functions 1 to 3. The last of them starts at this knot and is still 0.
    EXPECT_EQ(val.nFirst, 1);
    EXPECT_NEAR(val.values[2], 0.0, 1e-15);
}

TEST(SplineBasis, CollocationInterpolatesAndReproducesPolynomials)
{
    // Solving the collocation system for values at the cell centres gives a
    // spline through them; a polynomial of degree below the order comes out
    // exactly, even on uneven cells.
    for (int k : {2, 3}) {
        const std::vector<int> bounds = {0, 17, 40, 52, 80, 101};
        CSplineBasis basis(k, bounds);
        CDblMatrix m;
        basis.BuildCollocation(m);
        // Must come before BandLUSolve, which takes the same k and replaces rhs with the spline
        // coefficients.
        ASSERT_TRUE(m.BandLUDecompose(k));
        auto f = [k](double x) { return k == 2 ? 3.0 - 0.25 * x : 3.0 - 0.25 * x + 0.01 * x * x; };
        CDblVector rhs(static_cast<std::size_t>(basis.GetBasisCount()));
        std::size_t nCond = 0;
        int d = 0;
        for (int row = 0; row < basis.GetBasisCount(); ++row) {
            // Condition rows take no sample and leave d alone, so d counts cells while row counts
            // equations. This relies on the conditions being sorted by row.
            if (nCond < basis.Conditions().size() && basis.Conditions()[nCond].nRow == row) {
                ++nCond;
                continue;
            }
            rhs[row] = f(0.5 * (bounds[d] + bounds[d + 1]));
            ++d;
        }
        ASSERT_TRUE(m.BandLUSolve(k, rhs));
        CSplineVal val;
        for (double x = 0.5; x < 101.0; x += 3.0) {
            basis.Evaluate(x, val);
            double s = 0.0;
            for (int i = 0; i < k; ++i)
                s += rhs[val.nFirst + i] * val.values[i];
            EXPECT_NEAR(s, f(x), 1e-9) << "order " << k << " at " << x;
        }
    }
}

TEST(SplineBasis, UsableBreakpoints)
{
    // The breakpoints must rise strictly and number at least order + 1. Order 4 is refused
    // although its five breakpoints would meet that count.
    EXPECT_TRUE(CSplineBasis::IsUsable(2, {0, 10, 20}));
    EXPECT_FALSE(CSplineBasis::IsUsable(3, {0, 10, 20}));
    EXPECT_TRUE(CSplineBasis::IsUsable(3, {0, 10, 20, 30}));
    EXPECT_FALSE(CSplineBasis::IsUsable(2, {0, 10}));
    EXPECT_FALSE(CSplineBasis::IsUsable(2, {0, 10, 10}));
    EXPECT_FALSE(CSplineBasis::IsUsable(4, {0, 10, 20, 30, 40}));
}
