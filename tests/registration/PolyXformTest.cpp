/*
 * Exercises the polynomial point transform of orders 0 to 3 by building, fitting, inverting,
 * scaling and classifying it. The coefficients describe a displacement that is added to the point,
 * so a transform with all coefficients 0 is the identity; Evaluate gives the displacement and
 * Apply the moved point. The helpers make transforms with known coefficients, and the tests either
 * query these directly or sample vectors from them, fit the vectors and compare the result with
 * the known field. Random data come from generators seeded within each test, so no test depends on
 * another having run.
 */
#include "registration/transform/PolyXform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// An affine transform whose linear part is s x rotation(theta) (in the
// convention of GetRotation) plus a translation.
CPolyXform RotScale(double s, double theta, double t0 = 0.0, double t1 = 0.0)
{
    CPolyXform x(1);
    x.SetCoef(0, 0, t0);
    // The identity is taken off the diagonal because the coefficients hold displacements: s = 1
    // and theta = 0 give 0 here, and s = 2 gives 1, since x + 1 * x = 2x.
    x.SetCoef(0, 1, s * std::cos(theta) - 1.0);
    x.SetCoef(0, 2, s * std::sin(theta));
    x.SetCoef(1, 0, t1);
    x.SetCoef(1, 1, -s * std::sin(theta));
    x.SetCoef(1, 2, s * std::cos(theta) - 1.0);
    return x;
}

// Takes the full matrix of the mapping, not of the displacement: Linear(1, 0, 0, 1) is the
// identity, and Linear(0, 0, 0, 0) sends every point to the origin.
CPolyXform Linear(double a, double b, double c, double d)
{
    // J = [[a, b], [c, d]]
    CPolyXform x(1);
    x.SetCoef(0, 1, a - 1.0);
    x.SetCoef(0, 2, b);
    x.SetCoef(1, 1, c);
    x.SetCoef(1, 2, d - 1.0);
    return x;
}

// A transform of the order with random coefficients of the given sizes per
// degree (so that the higher terms stay small on image-sized coordinates).
CPolyXform RandomXform(std::mt19937& rng, int nOrder)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    CPolyXform x(nOrder);
    // At a coordinate of 2000 a term of each higher degree can still matter: 0.02 * 2000 = 40,
    // 1e-5 * 2000^2 = 40 and 1e-8 * 2000^3 = 80. Much larger sizes would let the cubic terms fold
    // the field and spoil the inversion tests.
    const double size[10] = {5.0, 0.02, 0.02, 1e-5, 1e-5, 1e-5, 1e-8, 1e-8, 1e-8, 1e-8};
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < x.GetTermCount(); ++i)
            x.SetCoef(r, i, size[i] * u(rng));
    return x;
}

// Draws bases from a 2000 by 2000 square and gives each the exact displacement of x, without
// noise, so a fit of the same order can recover x up to rounding.
CBasedVectorLst SampleVectors(std::mt19937& rng, const CPolyXform& x, int n)
{
    std::uniform_real_distribution<double> pos(0.0, 2000.0);
    CBasedVectorLst list;
    for (int k = 0; k < n; ++k) {
        const CVector p{pos(rng), pos(rng)};
        const CVector d = x.Evaluate(p);
        list.push_back({p.dRow, p.dCol, d.dRow, d.dCol});
    }
    return list;
}

}  // namespace

TEST(PolyXform, NewTransformIsIdentity)
{
    for (int nOrder : {0, 1, 2, 3}) {
        const CPolyXform x(nOrder);
        EXPECT_EQ(x.Evaluate({123.0, -45.0}), (CVector{0.0, 0.0})) << nOrder;
        EXPECT_EQ(x.GetScale(), 1.0) << nOrder;
        EXPECT_EQ(x.GetRotation(), 0.0) << nOrder;
    }
    EXPECT_EQ(CPolyXform(0).GetTermCount(), 4);
    EXPECT_EQ(CPolyXform(2).GetTermCount(), 6);
    EXPECT_EQ(CPolyXform().Evaluate({1.0, 2.0}), (CVector{0.0, 0.0}));
    // An order above 3 must still give a transform that moves nothing.
    EXPECT_EQ(CPolyXform(7).Evaluate({1.0, 2.0}), (CVector{0.0, 0.0}));
}

TEST(PolyXform, FitsReproducePolynomialFields)
{
    std::mt19937 rng(11);
    for (int nOrder : {1, 2, 3}) {
        for (bool bReverse : {false, true}) {
            const CPolyXform truth = RandomXform(rng, nOrder);
            CBasedVectorLst list = SampleVectors(rng, truth, 40);
            // For example, base (100, 200) with vector (3, -1) becomes base (103, 199) with vector
            // (-3, 1). The reverse fit has to turn each vector round again, which restores the
            // samples truth was evaluated at.
            if (bReverse)  // vectors from the tip back to the base: the reverse fit recovers truth
                for (CBasedVector& v : list)
                    v = {v.TipRow(), v.TipCol(), -v.dVecRow, -v.dVecCol};
            CPolyXform fit(nOrder);
            ASSERT_TRUE(fit.Fit(list, bReverse)) << nOrder;
            // The comparison uses newly drawn points, so it tests the fitted field itself and not
            // just its values at the 40 bases it was fitted to.
            for (const CBasedVector& v : SampleVectors(rng, truth, 20)) {
                const CVector d = fit.Evaluate({v.dBaseRow, v.dBaseCol});
                EXPECT_NEAR(d.dRow, v.dVecRow, 1e-6) << "order " << nOrder << " reverse " << bReverse;
                EXPECT_NEAR(d.dCol, v.dVecCol, 1e-6) << "order " << nOrder << " reverse " << bReverse;
            }
        }
    }
}

TEST(PolyXform, PointFitsSolveAsTheMatrixRoutinesDo)
{
    // Point fits of every order on well spread, clustered, collinear,
    // repeated and far-off points, against the design matrix reduced by
    // CDblMatrix's Householder routine and solved column by column: the
    // same success and the same coefficients, to the bit.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> spread(-500.0, 4500.0), small(-1.0, 1.0);
    int nSolved = 0, nRefused = 0;
    for (int nCase = 0; nCase < 240; ++nCase) {
        // The order changes with each case and the kind of points every third case, so 15
        // consecutive cases meet every pair of the two. The surplus of 0 to 12 points runs on a
        // cycle of 13 and shifts against them. Case 16, for example, has order 2 with 6 terms,
        // kind 5 % 5 = 0 and 6 + 3 = 9 points.
        const int nOrder = 1 + nCase % 3;
        const int nTerms = CPolyXform::TermCount(nOrder);
        const int nKind = nCase / 3 % 5;
        const size_t nPoints = static_cast<size_t>(nTerms + nCase % 13);
        std::vector<CVector> points, values;
        for (size_t k = 0; k < nPoints; ++k) {
            // Kind 0 keeps this spread point; the other kinds replace or alter it. In kind 3 an
            // odd k repeats the point before it, which exists because k is at least 1, so only
            // about half the points are distinct and the smaller sets cannot determine the
            // polynomial.
            CVector p{spread(random), spread(random)};
            if (nKind == 1)
                p = CVector{2000.0, 3000.0} + CVector{small(random), small(random)};
            else if (nKind == 2)
                p.dCol = 7.0 + 0.5 * p.dRow;  // all on one line
            else if (nKind == 3 && k % 2 == 1)
                p = points.back();  // each point twice
            else if (nKind == 4)
                p = CVector{1.0e7, -3.0e6} + p;
            points.push_back(p);
            // A linear trend plus noise, drawn anew even for a repeated point, so the equations
            // generally contradict each other and the solver has to find a true least squares
            // solution.
            values.push_back({small(random) + 1e-3 * p.dRow, small(random) - 2e-4 * p.dCol});
        }
        CDblMatrix design(nPoints, static_cast<size_t>(nTerms)), rhs(nPoints, 2);
        for (size_t k = 0; k < nPoints; ++k) {
            const double x = points[k].dRow, y = points[k].dCol;
            // The terms stand in the order of the coefficient index, and the products are formed
            // from left to right. Since the results are compared exactly, a different order of
            // multiplication could round differently and fail the test.
            const double basis[10] = {1.0, x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y};
            for (int t = 0; t < nTerms; ++t)
                design[k][static_cast<size_t>(t)] = basis[t];
            rhs[k][0] = values[k].dRow;
            rhs[k][1] = values[k].dCol;
        }
        // The reduction works in place and carries the right-hand sides along, so both solves
        // below must come after it and use the reduced rhs.
        design.HouseholderQR(rhs);
        CDblVector x0, x1;
        // When the first column cannot be solved the second is skipped and x1 stays unset; that is
        // harmless because the coefficients are compared only when both succeeded.
        const bool bExpected = SolveUpperTriangular(design, rhs, 0, x0) && SolveUpperTriangular(design, rhs, 1, x1);

        CPolyXform fit(nOrder);
        ASSERT_EQ(fit.FitPoints(points, values), bExpected) << "case " << nCase;
        if (!bExpected) {
            ++nRefused;
            continue;
        }
        ++nSolved;
        EXPECT_TRUE(fit.Coefficients()[0] == x0 && fit.Coefficients()[1] == x1) << "case " << nCase;
    }
    // These counts keep the test from passing emptily: both outcomes, solved and refused, must
    // really have occurred among the 240 cases.
    EXPECT_GT(nSolved, 100);
    EXPECT_GT(nRefused, 20);
}

TEST(PolyXform, AffineFitIsLeastSquares)
{
    // Four vectors in general position, not on one affine field: the fit
    // makes the residuals orthogonal to every basis function.
    const CBasedVectorLst list = {{0, 0, 1, 0}, {10, 0, 0, 2}, {0, 10, 3, 0}, {10, 10, 0, 1}};
    // An affine row component with 1, 0 and 3 at the first three bases would be 0 + 3 - 1 = 2 at
    // (10, 10), but the list has 0 there. The best fit therefore leaves a residual of 0.5 at every
    // base.
    CPolyXform fit(1);
    ASSERT_TRUE(fit.Fit(list, false));
    for (int comp = 0; comp < 2; ++comp) {
        // The sums of the residuals times 1, x and y are the normal equations of the affine fit;
        // all three vanish only at the least squares solution.
        double s1 = 0, sx = 0, sy = 0;
        for (const CBasedVector& v : list) {
            const CVector d = fit.Evaluate({v.dBaseRow, v.dBaseCol});
            const double r = comp == 0 ? d.dRow - v.dVecRow : d.dCol - v.dVecCol;
            s1 += r;
            sx += r * v.dBaseRow;
            sy += r * v.dBaseCol;
        }
        EXPECT_NEAR(s1, 0.0, 1e-12);
        EXPECT_NEAR(sx, 0.0, 1e-10);
        EXPECT_NEAR(sy, 0.0, 1e-10);
    }
}

TEST(PolyXform, FailedFitsKeepTheOldCoefficients)
{
    const CPolyXform before = RotScale(1.01, 0.1, 3.0, -2.0);
    struct Case {
        const char* name;
        int nOrder;
        CBasedVectorLst list;
    };
    CBasedVectorLst collinear, farOff, tooFewQuad;
    for (int k = 0; k < 10; ++k)
        collinear.push_back({double(k), 2.0 * k, 1.0, 1.0});
    // Coordinates near 1e7 make the quadratic design's singular values
    // differ by far more than 1e15, though it could still be solved.
    for (int k = 0; k < 12; ++k)
        farOff.push_back({1e7 + 1e6 * (k % 4), 1e7 + 1e6 * (k / 4), 0.5, 0.25});
    // Five points are one short of the six coefficients a quadratic needs per component. They lie
    // on a parabola rather than a line, so this case differs from the collinear one.
    for (int k = 0; k < 5; ++k)
        tooFewQuad.push_back({double(k), double(k * k), 1.0, 1.0});
    const Case cases[] = {
        {"two vectors, affine", 1, {{0, 0, 1, 1}, {5, 3, 1, 1}}},
        {"collinear bases, affine", 1, collinear},
        {"five vectors, quadratic", 2, tooFewQuad},
        {"ill-conditioned quadratic", 2, farOff},
        {"empty list", 3, {}},
    };
    for (const Case& c : cases) {
        CPolyXform x(c.nOrder);
        // The starting coefficients are not all 0, so a failed fit that reset the transform to the
        // identity would be noticed as well as one that left a partial result.
        CPolyXform seeded = c.nOrder == 1 ? before : CPolyXform(c.nOrder);
        if (c.nOrder != 1)
            seeded.SetCoef(0, 0, 7.0);
        x = seeded;
        EXPECT_FALSE(x.Fit(c.list, false)) << c.name;
        EXPECT_EQ(x, seeded) << c.name << ": coefficients changed by a failed fit";
    }
    // The far-off data still fit at order 1, which has no conditioning test.
    CPolyXform affine(1);
    EXPECT_TRUE(affine.Fit(farOff, false));

    CPolyXform sim = before;
    // One vector gives two equations for the four unknowns of a similarity, so the fit must
    // refuse.
    EXPECT_FALSE(sim.FitSimilarity(CBasedVectorLst{{1, 1, 0, 0}}));
    EXPECT_EQ(sim, before);
    CPolyXform noFit(0);
    EXPECT_FALSE(noFit.Fit(collinear, false)) << "a similarity is not fitted by Fit";
}

TEST(PolyXform, SimilarityFit)
{
    // dx = a + c x + e y, dy = b - e x + c y with (a, b, c, e) = (2, -1, 0.01, 0.02).
    CBasedVectorLst list;
    for (int k = 0; k < 6; ++k) {
        const double x = 100.0 * k, y = 37.0 * k * k;
        list.push_back({x, y, 2.0 + 0.01 * x + 0.02 * y, -1.0 - 0.02 * x + 0.01 * y});
    }
    // Starts at order 1 on purpose: a successful similarity fit has to change the order to 0
    // itself.
    CPolyXform sim(1);
    ASSERT_TRUE(sim.FitSimilarity(list));
    EXPECT_EQ(sim.GetOrder(), 0);
    // Each row lists the constant, x and y coefficients. The second row repeats c and e of the
    // first with the sign of e turned, which is what makes the field a similarity.
    const double expected[2][3] = {{2.0, 0.01, 0.02}, {-1.0, -0.02, 0.01}};
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(sim.GetCoef(r, i), expected[r][i], 1e-12);
    // The linear part is [[1.01, 0.02], [-0.02, 1.01]], whose determinant is 1.01^2 + 0.02^2 =
    // 1.0205; the scale is its square root, about 1.0102.
    EXPECT_NEAR(sim.GetScale(), std::hypot(1.01, 0.02), 1e-12);
    // Scale and point inversion leave a similarity alone.
    const CPolyXform copy = sim;
    sim.Scale(2.0);
    EXPECT_EQ(sim, copy);
    CVector p{1.0, 1.0};
    EXPECT_FALSE(sim.InvertPoint({5.0, 5.0}, p));
}

TEST(PolyXform, InverseAndInversion)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> pos(-500.0, 2500.0);
    for (int k = 0; k < 20; ++k) {
        // The linear coefficients are at most 0.02 in size, so the determinant is at least 0.98^2
        // - 0.02^2 = 0.96 and each of these transforms has an inverse.
        const CPolyXform x = RandomXform(rng, 1);
        CPolyXform inv(1);
        inv.SetInverseOf(x);
        const CVector p{pos(rng), pos(rng)};
        const CVector back = inv.Apply(x.Apply(p));
        EXPECT_NEAR(back.dRow, p.dRow, 1e-9);
        EXPECT_NEAR(back.dCol, p.dCol, 1e-9);
    }
    // A source without an inverse must leave the target as it was, so the target starts with
    // values that differ from the identity.
    CPolyXform unchanged = RotScale(1.0, 0.3, 1.0, 2.0);
    const CPolyXform saved = unchanged;
    unchanged.SetInverseOf(Linear(1.0, 2.0, 0.5, 1.0));  // det 0
    EXPECT_EQ(unchanged, saved);

    for (int nOrder : {1, 2, 3}) {
        for (int k = 0; k < 10; ++k) {
            const CPolyXform x = RandomXform(rng, nOrder);
            const CVector p{pos(rng), pos(rng)};
            // InvertPoint reads q as its starting point and overwrites it with the solution, so q
            // has to be set before each call.
            CVector q = x.Apply(p);  // start value: the target itself
            ASSERT_TRUE(x.InvertPoint(x.Apply(p), q)) << nOrder;
            EXPECT_NEAR(q.dRow, p.dRow, 1e-7);
            EXPECT_NEAR(q.dCol, p.dCol, 1e-7);
        }
    }
}

TEST(PolyXform, InversionNearOriginConverges)
{
    // The solution is the origin itself: a step tolerance relative to the
    // point's distance from the origin alone would never be met.
    for (int nOrder : {1, 2, 3}) {
        CPolyXform x(nOrder);
        // With no constant terms the origin maps to itself. The quadratic term adds a second
        // solution at row -1050, where 1.05 + 1e-3 * x is 0, far enough from the start at 0.7 for
        // the near one to be found.
        x.SetCoef(0, 1, 0.05);
        x.SetCoef(1, 2, -0.03);
        if (nOrder >= 2)
            x.SetCoef(0, 3, 1e-3);
        CVector p{0.7, -0.4};
        ASSERT_TRUE(x.InvertPoint({0.0, 0.0}, p)) << nOrder;
        EXPECT_NEAR(p.dRow, 0.0, 1e-10);
        EXPECT_NEAR(p.dCol, 0.0, 1e-10);
    }
    // A singular Jacobian refuses.
    CPolyXform flat = Linear(0.0, 0.0, 0.0, 1.0);
    CVector p{1.0, 1.0};
    // This transform moves every point to row 0, so no point can reach row 2 and there is no
    // solution to find.
    EXPECT_FALSE(flat.InvertPoint({2.0, 2.0}, p));
}

TEST(PolyXform, ScaleForBinnedTarget)
{
    CPolyXform id(1);
    // Dividing the mapped point by 2 turns the identity into x / 2, which as a displacement is -x
    // / 2; hence the -0.5 on the diagonal.
    id.ScaleBy(2.0);
    EXPECT_EQ(id.GetCoef(0, 1), -0.5);
    EXPECT_EQ(id.GetCoef(1, 2), -0.5);
    EXPECT_EQ(id.Apply({10.0, 6.0}), (CVector{5.0, 3.0}));
    EXPECT_DOUBLE_EQ(id.GetScale(), 0.5) << "scale is recomputed after scaling";

    std::mt19937 rng(3);
    for (int nOrder : {1, 2, 3}) {
        const CPolyXform x = RandomXform(rng, nOrder);
        CPolyXform scaled = x;
        // More than a division of the coefficients: because they hold displacements, a diagonal
        // one of 0.02 has to become 1.02 / 3 - 1 = -0.66, while the others are simply divided by
        // 3.
        scaled.Scale(3.0);
        const CVector p{812.0, 1290.5};
        const CVector a = x.Apply(p), b = scaled.Apply(p);
        EXPECT_NEAR(b.dRow, a.dRow / 3.0, 1e-9);
        EXPECT_NEAR(b.dCol, a.dCol / 3.0, 1e-9);
    }
}

TEST(PolyXform, ScaleAndRotationTable)
{
    struct Case {
        CPolyXform x;
        double scale, rotation;
    };
    // The scale is the square root of the determinant's absolute value, as in sqrt(2 * 8) = 4 for
    // the last case. The rotation keeps its sign up to a half turn, which is reported as +pi.
    const Case cases[] = {
        {RotScale(1.0, 0.5), 1.0, 0.5},           {RotScale(2.0, -0.5), 2.0, -0.5},
        {RotScale(1.0, 3.0), 1.0, 3.0},           {RotScale(1.0, -3.0), 1.0, -3.0},
        {Linear(-1.0, 0.0, 0.0, -1.0), 1.0, kPi},  // half turn, c2 = 0 counts as positive
        {Linear(0.0, 0.0, 0.0, 0.0), 0.0, 0.0},    // zero linear part: defined rotation 0
        {Linear(1.0, 0.0, 0.0, -1.0), 1.0, 0.0},   // reflection: |det|
        {Linear(2.0, 0.0, 0.0, 8.0), 4.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.x.GetScale(), c.scale, 1e-12);
        EXPECT_NEAR(c.x.GetRotation(), c.rotation, 1e-12);
    }
}

TEST(PolyXform, IsSimilarTable)
{
    struct Case {
        const char* name;
        CPolyXform a, b;
        double distance;
        bool similar;
    };
    // Displacements are compared at this point. A scale 5% off moves it by 5 in each coordinate,
    // about 7.1 in all, which is within the distance of 10 given for that case.
    const CVector p{100.0, 100.0};
    // Cases about scale or rotation allow large distances so that the displacement does not decide
    // them. Angles 3.0 and -3.0 are 2 * pi - 6 = 0.28 apart across the half turn and must pass,
    // though 0.2 apart fails elsewhere. The distance limit is exclusive, and two collapsed
    // transforms are not similar even when equal.
    const Case cases[] = {
        {"same", RotScale(1.0, 0.2), RotScale(1.0, 0.2), 1.0, true},
        {"scale 5% off", RotScale(1.0, 0.0), RotScale(1.05, 0.0), 10.0, true},
        {"scale 15% off", RotScale(1.0, 0.0), RotScale(1.15, 0.0), 100.0, false},
        {"rotations 0.1 apart", RotScale(1.0, 0.1), RotScale(1.0, 0.2), 100.0, true},
        {"rotations 0.2 apart", RotScale(1.0, 0.1), RotScale(1.0, 0.3), 100.0, false},
        {"3.0 and -3.0", RotScale(1.0, 3.0), RotScale(1.0, -3.0), 100.0, true},
        {"-3.1 and 3.1", RotScale(1.0, -3.1), RotScale(1.0, 3.1), 100.0, true},
        {"3.0 and -2.5", RotScale(1.0, 3.0), RotScale(1.0, -2.5), 1000.0, false},
        {"2.9 and -2.9 (not near a half turn)", RotScale(1.0, 2.9), RotScale(1.0, -2.9), 1000.0, false},
        {"displacements 1.9 apart", RotScale(1.0, 0.0, 1.9), RotScale(1.0, 0.0), 2.0, true},
        {"displacements 2.0 apart", RotScale(1.0, 0.0, 2.0), RotScale(1.0, 0.0), 2.0, false},
        {"zero scale", Linear(0, 0, 0, 0), Linear(0, 0, 0, 0), 10.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.IsSimilar(c.b, p, c.distance), c.similar) << c.name;
}

TEST(PolyXform, IsConformalTable)
{
    struct Case {
        const char* name;
        CPolyXform x;
        bool conformal;
    };
    // The stretch limit lies between 20% and 30%. The shear has determinant 1 and nearly equal
    // axis lengths, so only the lost right angle gives it away; the two mirrored cases have
    // determinant -1 and the collapsed one 0.
    const Case cases[] = {
        {"identity", CPolyXform(1), true},
        {"rotation and scale", RotScale(1.7, 2.5), true},
        {"half turn", Linear(-1, 0, 0, -1), true},
        {"20% stretch", Linear(1.2, 0, 0, 1.0), true},
        {"30% stretch", Linear(1.3, 0, 0, 1.0), false},
        {"shear", Linear(1.0, 0.3, 0.0, 1.0), false},
        {"reflection", Linear(1.0, 0.0, 0.0, -1.0), false},
        {"mirrored rotation", Linear(0.0, 1.0, 1.0, 0.0), false},
        {"collapsed", Linear(0, 0, 0, 1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.x.IsConformal(), c.conformal) << c.name;
}
