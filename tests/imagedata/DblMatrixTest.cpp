/*
 * Tests the CDblMatrix routines for banded LU, Householder QR and singular values. Expected
 * results come from plain dense code here, such as DenseSolve, or from matrices built with a known
 * answer. The routines run in a fixed order: a matrix is factorised in place first and solved
 * afterwards, and a refused factorisation must make the solve fail too. Random inputs use fixed
 * seeds, so a failure can be repeated.
 */
#include "imagedata/DblMatrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Dense = std::vector<std::vector<double>>;

// Reference solver: dense Gaussian elimination with partial pivoting.
std::vector<double> DenseSolve(Dense a, std::vector<double> b)
{
    // Both arguments are taken by value, because the elimination overwrites them while the caller
    // still needs the originals for the residual.
    const std::size_t n = a.size();
    for (std::size_t j = 0; j < n; ++j) {
        std::size_t p = j;
        for (std::size_t r = j + 1; r < n; ++r)
            if (std::fabs(a[r][j]) > std::fabs(a[p][j]))
                p = r;
        std::swap(a[j], a[p]);
        std::swap(b[j], b[p]);
        for (std::size_t r = j + 1; r < n; ++r) {
            // There is no test for a zero pivot. A singular system ends in infinities or NaN,
            // which the random test looks for and skips.
            const double g = a[r][j] / a[j][j];
            for (std::size_t c = j; c < n; ++c)
                a[r][c] -= g * a[j][c];
            b[r] -= g * b[j];
        }
    }
    std::vector<double> x(n);
    // The index is unsigned, so the loop tests before it decrements; a condition i >= 0 would hold
    // forever.
    for (std::size_t i = n; i-- > 0;) {
        double v = b[i];
        for (std::size_t c = i + 1; c < n; ++c)
            v -= a[i][c] * x[c];
        x[i] = v / a[i][i];
    }
    return x;
}

// The width is taken from the first row, so the rows must have equal length. An empty input gives
// a matrix of size 0 x 0.
CDblMatrix ToMatrix(const Dense& a)
{
    CDblMatrix m(a.size(), a.empty() ? 0 : a[0].size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j)
            m[i][j] = a[i][j];
    return m;
}

// The length comes from y, so x must have at least as many elements.
double MaxAbsDiff(const CDblVector& x, const std::vector<double>& y)
{
    double d = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i)
        d = std::max(d, std::fabs(x[i] - y[i]));
    return d;
}

double MaxAbs(const std::vector<double>& y)
{
    double d = 0.0;
    for (double v : y)
        d = std::max(d, std::fabs(v));
    return d;
}

// Solves with the banded routines; false when the factorisation refuses.
bool BandSolve(const Dense& a, int w, const std::vector<double>& b, CDblVector& x)
{
    // The factorisation overwrites its matrix, so it works on a copy and the caller's dense matrix
    // stays usable for checking. When it refuses, x keeps its old content.
    CDblMatrix m = ToMatrix(a);
    if (!m.BandLUDecompose(w))
        return false;
    x = CDblVector(b.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        x[i] = b[i];
    return m.BandLUSolve(w, x);
}

enum class Kind { DiagDominant, SmallDiagonal, ZeroDiagonal, NearSingular };

// A random banded matrix of half-width w. SmallDiagonal and ZeroDiagonal
// force row exchanges at nearly every step; NearSingular is described below.
Dense MakeBanded(std::mt19937& rng, std::size_t n, int w, Kind kind)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense a(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (std::abs(static_cast<long>(i) - static_cast<long>(j)) <= w)
                a[i][j] = u(rng);
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
        // The other elements of a row number at most 2w and do not exceed 1 in size, so a diagonal
        // above 2w + 1 always outweighs them and elimination stays stable without exchanges.
        case Kind::DiagDominant:
            a[i][i] = 2.0 * w + 1.0 + std::fabs(u(rng));
            break;
        case Kind::SmallDiagonal:
            a[i][i] = 1e-6 * u(rng);
            break;
        case Kind::ZeroDiagonal:
            a[i][i] = 0.0;
            break;
        case Kind::NearSingular:
            break;
        }
    }
    if (kind == Kind::NearSingular) {
        // T = tridiag(-1, 2, -1) has the eigenvalues 2 - 2 cos(k pi / (n + 1));
        // T^w has half-width w and the eigenvalues raised to w. Shifting by
        // an inner eigenvalue plus 1e-9 leaves a banded matrix with a
        // condition number around 1e9 and small, sign-changing diagonal
        // elements, so that the elimination has to exchange rows.
        Dense t(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i) {
            t[i][i] = 2.0;
            if (i + 1 < n)
                t[i][i + 1] = t[i + 1][i] = -1.0;
        }
        // Each product with the tridiagonal T widens the band by one on either side, so w - 1
        // products after the first copy reach half-width w.
        Dense p = t;
        for (int k = 1; k < w; ++k) {
            Dense q(n, std::vector<double>(n, 0.0));
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j)
                    for (std::size_t l = 0; l < n; ++l)
                        q[i][j] += p[i][l] * t[l][j];
            p = q;
        }
        const double mu = 2.0 - 2.0 * std::cos(3.141592653589793 * double(n / 2) / double(n + 1));
        const double shift = std::pow(mu, w) + 1e-9;
        for (std::size_t i = 0; i < n; ++i)
            p[i][i] -= shift;
        // Replaces the random band drawn above. Those draws still advance the generator, so
        // removing them would change the matrices of later cases.
        a = p;
    }
    return a;
}

std::vector<double> Multiply(const Dense& a, const std::vector<double>& x)
{
    std::vector<double> b(a.size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < x.size(); ++j)
            b[i] += a[i][j] * x[j];
    return b;
}

}  // namespace

// With half-width 0 no rows can change places, so the pivots are 0, 1, 2 and the factors equal the
// matrix itself. The quotients 1/2, 2/-4 and 3/0.5 are exact in binary, which allows a comparison
// without tolerance.
TEST(BandLU, DiagonalWithZeroHalfWidthDividesByDiagonal)
{
    CDblMatrix m(3, 3);
    m[0][0] = 2.0;
    m[1][1] = -4.0;
    m[2][2] = 0.5;
    const CDblMatrix before = m;
    ASSERT_TRUE(m.BandLUDecompose(0));
    EXPECT_EQ(m.Pivots(), (std::vector<std::int32_t>{0, 1, 2}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(m[i], before[i]);
    CDblVector b{1.0, 2.0, 3.0};
    ASSERT_TRUE(m.BandLUSolve(0, b));
    EXPECT_EQ(b, (CDblVector{0.5, -0.5, 6.0}));
}

// The first column's largest element is in row 1: rows 0 and 1 change
// places, and row 0 of U then reaches column 2 (2w above the diagonal),
// which a solve over only w columns would ignore.
TEST(BandLU, TridiagonalExchangeUsesWidenedUpperBand)
{
    const Dense a = {{1.0, 2.0, 0.0}, {4.0, 1.0, 3.0}, {0.0, 5.0, 1.0}};
    CDblMatrix m = ToMatrix(a);
    ASSERT_TRUE(m.BandLUDecompose(1));
    EXPECT_EQ(m.Pivots()[0], 1);
    // After the exchange, row 0 holds the former row 1, which is 4, 1, 3. The 3 in column 2 lies
    // outside the original half-width of 1.
    EXPECT_DOUBLE_EQ(m[0][0], 4.0);
    EXPECT_DOUBLE_EQ(m[0][2], 3.0);

    const std::vector<double> xTrue = {1.0, -2.0, 3.0};
    CDblVector x;
    // The right-hand side is computed from a known solution, here -3, 11, -7, so a lost element of
    // the widened band shows up directly in x.
    ASSERT_TRUE(BandSolve(a, 1, Multiply(a, xTrue), x));
    EXPECT_LT(MaxAbsDiff(x, xTrue), 1e-14);
}

TEST(BandLU, SingularMatricesAreReportedNotDividedBy)
{
    struct Case {
        const char* name;
        Dense a;
        int w;
    };
    // Each matrix is singular as stored. That includes the rounding-level case, because 1 + 1e-17
    // is exactly 1 in a double and the first two rows become equal.
    const Case cases[] = {
        {"zero matrix", {{0, 0}, {0, 0}}, 1},
        {"zero column", {{1, 0, 0}, {2, 0, 1}, {0, 0, 3}}, 1},
        {"equal rows", {{1, 2, 0}, {1, 2, 0}, {0, 1, 1}}, 1},
        {"rounding-level pivot", {{1, 1, 0}, {1, 1 + 1e-17, 0}, {0, 0, 1}}, 1},
        {"zero diagonal, no band", {{1, 0}, {0, 0}}, 0},
    };
    for (const Case& c : cases) {
        CDblMatrix m = ToMatrix(c.a);
        EXPECT_FALSE(m.BandLUDecompose(c.w)) << c.name;
        CDblVector b(c.a.size());
        EXPECT_FALSE(m.BandLUSolve(c.w, b)) << c.name << ": a refused matrix is not solved";
    }
}

// A solve needs a successful factorisation and a right-hand side of matching length. The last line
// shows that a refused call with the wrong length leaves the factors usable.
TEST(BandLU, SolveRefusesWrongLengthAndUnfactorisedMatrix)
{
    CDblMatrix m = ToMatrix({{2, 1}, {1, 2}});
    CDblVector b(2);
    EXPECT_FALSE(m.BandLUSolve(1, b));
    ASSERT_TRUE(m.BandLUDecompose(1));
    CDblVector shortB(1);
    EXPECT_FALSE(m.BandLUSolve(1, shortB));
    EXPECT_TRUE(m.BandLUSolve(1, b));
}

// Compares with DenseSolve over four kinds of matrix, four half-widths and five sizes, and checks
// the residual separately. The sizes include some smaller than the band, where it extends past the
// matrix on both sides.
TEST(BandLU, MatchesDenseSolverOnRandomSystems)
{
    struct Case {
        Kind kind;
        double tolerance;  // on max |x - x_dense| / max |x_dense|
    };
    // The tolerance follows the conditioning. With a condition number near 1e9 and a double
    // precision near 1e-16, errors around 1e-7 are natural, so NearSingular gets 1e-5.
    const Case cases[] = {
        {Kind::DiagDominant, 1e-13},
        {Kind::SmallDiagonal, 1e-9},
        {Kind::ZeroDiagonal, 1e-9},
        {Kind::NearSingular, 1e-5},
    };
    std::mt19937 rng(12345);
    for (const Case& c : cases) {
        for (int w : {1, 2, 3, 5}) {
            for (std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(20), std::size_t(41)}) {
                // At n <= w + 1 the band would already cover the whole matrix, so this kind is
                // used on larger sizes only.
                if (c.kind == Kind::NearSingular && n <= static_cast<std::size_t>(w) + 1)
                    continue;
                const Dense a = MakeBanded(rng, n, w, c.kind);
                std::uniform_real_distribution<double> u(-10.0, 10.0);
                std::vector<double> b(n);
                for (double& v : b)
                    v = u(rng);
                const std::vector<double> xDense = DenseSolve(a, b);
                if (!std::all_of(xDense.begin(), xDense.end(), [](double v) { return std::isfinite(v); }))
                    continue;  // singular by chance (e.g. ZeroDiagonal with n = 1)
                CDblVector x;
                ASSERT_TRUE(BandSolve(a, w, b, x)) << "w " << w << " n " << n << " kind " << int(c.kind);
                // The error is measured relative to the largest element of the solution, but
                // absolutely once that element is below 1.
                EXPECT_LE(MaxAbsDiff(x, xDense), c.tolerance * std::max(1.0, MaxAbs(xDense)))
                    << "w " << w << " n " << n << " kind " << int(c.kind);

                // Backward stability: the residual is at rounding level.
                std::vector<double> xv(n);
                for (std::size_t i = 0; i < n; ++i)
                    xv[i] = x[i];
                const std::vector<double> r = Multiply(a, xv);
                // The residual is compared with the largest absolute row sum of the matrix times
                // the solution. This bound stays tight for NearSingular as well, where x itself
                // may be off by far more.
                double dRes = 0.0, dScale = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    dRes = std::max(dRes, std::fabs(r[i] - b[i]));
                    double dRow = 0.0;
                    for (double v : a[i])
                        dRow += std::fabs(v);
                    dScale = std::max(dScale, dRow);
                }
                EXPECT_LE(dRes, 1e-12 * dScale * std::max(1.0, MaxAbs(xv)) + 1e-12 * MaxAbs(b))
                    << "w " << w << " n " << n << " kind " << int(c.kind);
            }
        }
    }
}

TEST(BandLU, HalfWidthCoveringWholeMatrixIsDenseLU)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::size_t n = 9;
    Dense a(n, std::vector<double>(n));
    for (auto& row : a)
        for (double& v : row)
            v = u(rng);
    std::vector<double> b(n);
    for (double& v : b)
        v = u(rng);
    CDblVector x;
    // A half-width of 9 is more than the 8 diagonals a 9 x 9 matrix has on either side, so the
    // band loops have to stop at the matrix edge.
    ASSERT_TRUE(BandSolve(a, static_cast<int>(n), b, x));
    EXPECT_LT(MaxAbsDiff(x, DenseSolve(a, b)), 1e-10);
}

// Fits a polynomial of degree 5 to 30 points for two right-hand sides at once, and compares each
// fit with the solution of A^T A x = A^T b.
TEST(HouseholderQR, LeastSquaresMatchesNormalEquations)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::size_t m = 30, n = 6;
    Dense a(m, std::vector<double>(n));
    CDblMatrix B(m, 2);
    for (std::size_t i = 0; i < m; ++i) {
        const double x = u(rng);
        for (std::size_t j = 0; j < n; ++j)
            a[i][j] = std::pow(x, static_cast<double>(j));  // a polynomial design
        B[i][0] = std::cos(3.0 * x);
        B[i][1] = u(rng);
    }
    CDblMatrix A = ToMatrix(a);
    // HouseholderQR changes both the matrix and the right-hand sides. The dense a and the original
    // B are kept for the normal equations below.
    CDblMatrix Bqr = B;
    A.HouseholderQR(Bqr);

    for (std::size_t col = 0; col < 2; ++col) {
        Dense ata(n, std::vector<double>(n, 0.0));
        std::vector<double> atb(n, 0.0);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                atb[j] += a[i][j] * B[i][col];
                for (std::size_t k = 0; k < n; ++k)
                    ata[j][k] += a[i][j] * a[i][k];
            }
        const std::vector<double> xRef = DenseSolve(ata, atb);
        CDblVector x;
        ASSERT_TRUE(SolveUpperTriangular(A, Bqr, col, x));
        // Forming A^T A squares the condition number, so the reference itself is less exact than
        // the QR result and the tolerance has to allow for that.
        EXPECT_LT(MaxAbsDiff(x, xRef), 1e-8 * std::max(1.0, MaxAbs(xRef))) << "column " << col;
    }
}

TEST(HouseholderQR, ZeroColumnLeavesColumnAndRightHandSideUntouched)
{
    CDblMatrix A = ToMatrix({{0, 1}, {0, 2}, {0, 3}});
    CDblMatrix B = ToMatrix({{1}, {1}, {1}});
    CDblMatrix A1 = ToMatrix({{0}, {0}, {0}});
    CDblMatrix B1 = B;
    A1.HouseholderQR(B1);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(A1[i][0], 0.0);
        EXPECT_EQ(B1[i], B[i]);
    }
    // In a wider matrix the zero column is skipped and the next one reduced.
    A.HouseholderQR(B);
    // Column 0 takes no part, so the reduction of column 1 starts at row 1. It gathers 2 and 3
    // into sqrt(4 + 9), with a sign that depends on the reflection, and row 0 keeps its 1.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(A[i][0], 0.0);
    EXPECT_NEAR(std::fabs(A[1][1]), std::sqrt(13.0), 1e-12);  // rows 1 and 2 of column 1
    EXPECT_EQ(A[0][1], 1.0);
}

TEST(HouseholderQR, RankDeficientDesignIsRefusedByBackSubstitution)
{
    // The second column is twice the first, so after the reduction the second diagonal element is
    // nothing but rounding error and must count as zero.
    CDblMatrix A = ToMatrix({{1, 2}, {2, 4}, {3, 6}});
    CDblMatrix B = ToMatrix({{1}, {2}, {3}});
    A.HouseholderQR(B);
    CDblVector x{7.0, 8.0};
    EXPECT_FALSE(SolveUpperTriangular(A, B, 0, x));
    EXPECT_EQ(x, (CDblVector{7.0, 8.0})) << "a refused solve leaves the output alone";
}

namespace {

// A random orthogonal n x n matrix as a product of Givens rotations.
Dense RandomOrthogonal(std::mt19937& rng, std::size_t n)
{
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    Dense q(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        q[i][i] = 1.0;
    // Each rotation mixes two columns and keeps them orthonormal, so the product stays orthogonal
    // up to rounding. Three passes over the column pairs fill the matrix well.
    for (int pass = 0; pass < 3; ++pass)
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) {
                const double t = angle(rng), c = std::cos(t), s = std::sin(t);
                for (std::size_t k = 0; k < n; ++k) {
                    // Both old values are read first, because the second formula needs the element
                    // that the first one overwrites.
                    const double a = q[k][i], b = q[k][j];
                    q[k][i] = c * a - s * b;
                    q[k][j] = s * a + c * b;
                }
            }
    return q;
}

// U (m x m) * diag(sigma) (m x n) * V^T (n x n).
Dense WithSingularValues(std::mt19937& rng, std::size_t m, std::size_t n, const std::vector<double>& sigma)
{
    // Orthogonal factors do not change singular values, so the result has exactly those in sigma,
    // apart from rounding. The list may hold no more than min(m, n) values, as k indexes columns
    // of both factors.
    const Dense u = RandomOrthogonal(rng, m), v = RandomOrthogonal(rng, n);
    Dense a(m, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < sigma.size(); ++k)
                a[i][j] += u[i][k] * sigma[k] * v[j][k];
    return a;
}

// Puts the values in ascending order, so the tests do not depend on the order in which SVDecompose
// returns them.
std::vector<double> Sorted(const CDblVector& v)
{
    std::vector<double> s(v.begin(), v.end());
    std::sort(s.begin(), s.end());
    return s;
}

}  // namespace

TEST(SVDecompose, RecoversKnownSingularValues)
{
    struct Case {
        std::size_t m, n;
        std::vector<double> sigma;
    };
    const Case cases[] = {
        {3, 3, {1.0, 2.0, 3.0}},
        {10, 4, {100.0, 1.0, 0.01, 1e-6}},
        {4, 3, {5.0, 2.0, 0.0}},  // rank-deficient: smallest is 0
        {6, 6, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
        {8, 5, {1e6, 3.0, 3.0, 2.0, 1e-3}},
    };
    std::mt19937 rng(2024);
    for (const Case& c : cases) {
        const CDblMatrix a = ToMatrix(WithSingularValues(rng, c.m, c.n, c.sigma));
        const CDblMatrix before = a;
        CDblVector w;
        ASSERT_EQ(a.SVDecompose(w), 0);
        ASSERT_EQ(w.GetSize(), c.n);
        std::vector<double> expected = c.sigma;
        std::sort(expected.begin(), expected.end());
        const std::vector<double> got = Sorted(w);
        const double dMax = expected.back();
        for (std::size_t i = 0; i < c.n; ++i) {
            EXPECT_GE(got[i], 0.0);
            // The tolerance is 1e-11 of the largest value and applies to small ones as well. For
            // 1e-3 beside 1e6 that is 1e-5, so a tiny value is checked in absolute terms, not to
            // its own digits.
            EXPECT_NEAR(got[i], expected[i], 1e-12 * dMax * 10) << c.m << "x" << c.n << " value " << i;
        }
        for (std::size_t i = 0; i < c.m; ++i)
            EXPECT_EQ(a[i], before[i]) << "the matrix itself is not changed";
    }
}

TEST(SVDecompose, DiagonalAndDegenerateMatrices)
{
    CDblVector w;
    // Singular values are not negative, so the diagonal element -3 has to come back as 3.
    EXPECT_EQ(ToMatrix({{-3, 0}, {0, 2}}).SVDecompose(w), 0);
    EXPECT_EQ(Sorted(w), (std::vector<double>{2.0, 3.0}));

    EXPECT_EQ(ToMatrix({{0, 0, 0}, {0, 0, 0}}).SVDecompose(w), 0);
    EXPECT_EQ(Sorted(w), (std::vector<double>{0.0, 0.0, 0.0}));

    // Fewer rows than columns: at most m nonzero values.
    EXPECT_EQ(ToMatrix({{3, 4, 0}}).SVDecompose(w), 0);
    // One value per column is returned even with a single row. The row 3, 4, 0 has length 5, which
    // is the only nonzero singular value.
    EXPECT_EQ(w.GetSize(), 3u);
    const std::vector<double> s = Sorted(w);
    EXPECT_NEAR(s[0], 0.0, 1e-15);
    EXPECT_NEAR(s[1], 0.0, 1e-15);
    EXPECT_NEAR(s[2], 5.0, 1e-14);
}

TEST(HouseholderQR, ColumnsOfVeryDifferentScaleStillSolve)
{
    // Full rank, but the columns differ in size by 1e15: the rank test
    // judges each column by its own length.
    const Dense a = {{1e9, 1e-6}, {2e9, 3e-6}, {3e9, 1e-6}};
    // The two columns contribute amounts of similar size, 2 and 0.5 in the first row, so an error
    // in either unknown would be visible.
    const std::vector<double> xTrue = {2e-9, 5e5};
    const std::vector<double> b = Multiply(a, xTrue);
    CDblMatrix A = ToMatrix(a);
    CDblMatrix B(3, 1);
    for (std::size_t i = 0; i < 3; ++i)
        B[i][0] = b[i];
    A.HouseholderQR(B);
    CDblVector x;
    ASSERT_TRUE(SolveUpperTriangular(A, B, 0, x));
    // Both tolerances amount to a few parts in 1e12 of the expected value: 1e-20 against 2e-9 and
    // 1e-6 against 5e5.
    EXPECT_NEAR(x[0], xTrue[0], 1e-20);
    EXPECT_NEAR(x[1], xTrue[1], 1e-6);
}
