#include "registration/displacement/DisplaceFn.h"

#include "imagedata/ImageMx.h"
#include "platform/AppSeam.h"
#include "registration/transform/RegMap.h"
#include "registration/transform/ShiftMx.h"

#include "tests/registration/ReferencePaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 1200;
constexpr int kHeight = 1000;

using Field = std::function<CVector(const CVector&)>;

CPolyXform Affine(double s, double theta, double t0, double t1)
{
    CPolyXform x(1);
    x.SetCoef(0, 0, t0);
    x.SetCoef(0, 1, s * std::cos(theta) - 1.0);
    x.SetCoef(0, 2, s * std::sin(theta));
    x.SetCoef(1, 0, t1);
    x.SetCoef(1, 1, -s * std::sin(theta));
    x.SetCoef(1, 2, s * std::cos(theta) - 1.0);
    return x;
}

// A map whose affine part is a small rotation and shift and whose
// polynomial adds quadratic terms.
CRegMap MakeMap(bool bFlipped, bool bQuadratic)
{
    CRegMap map(bFlipped, true);
    map.Forward() = Affine(1.001, 0.01, 5.0, -3.0);
    map.Reverse().SetInverseOf(map.Forward());
    CPolyXform P(bQuadratic ? 2 : 1);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 3; ++i)
            P.SetCoef(r, i, map.Forward().GetCoef(r, i));
    if (bQuadratic) {
        P.SetCoef(0, 4, 2e-7);
        P.SetCoef(1, 3, -1e-7);
    }
    map.SecondForward() = P;
    return map;
}

// Fills the grid so that the stars of each measured cell sit where the
// true mapping G (reference frame -> source image) puts them: a reference
// point r, the map's polynomial image q of it as the cell position (after a
// small offset) and G(r) - position as the shift.
void FillGrid(CShiftMx& grid, const CRegMap& map, const std::function<CVector(const CVector&)>& G,
              const std::function<bool(int, int)>& measured)
{
    for (int i = 0; i < grid.GetRowCount(); ++i)
        for (int j = 0; j < grid.GetColCount(); ++j) {
            CShiftVector& cell = grid.Cell(i, j);
            if (!measured(i, j)) {
                cell.m_nStatus = ShiftNone;
                continue;
            }
            // The reference point whose polynomial image is near the cell centre.
            const CVector target = map.ToMapCoords(grid.GetCellCentre(i, j) + CVector{3.0, -4.0}, kWidth);
            CVector r = target;
            ASSERT_TRUE(map.Polynomial().InvertPoint(target, r));
            const CVector q = map.Polynomial().Apply(r);
            cell.m_nStatus = ShiftMeasured;
            cell.m_nPairCount = 6;
            cell.m_position = map.ToMapCoords(q, kWidth);  // mirror back into image coordinates
            cell.m_shift = G(r) - cell.m_position;
        }
}

CShiftMx MakeGrid()
{
    CShiftMx grid;
    grid.Init({0, 0, kHeight, kWidth}, 100);  // 10 x 12 cells
    return grid;
}

const tGridRect kGridRect{0, 0, kHeight, kWidth};
const tDestRect kDest{0, 0, kHeight - 1, kWidth - 1};

}  // namespace

TEST(DisplaceFnPoly, ReproducesPolynomialFields)
{
    const CRegMap map = MakeMap(false, true);
    struct Case {
        int nCode;
        int nDegree;
        Field D;  // true displacement of the reference frame
    };
    const Case cases[] = {
        {1, 3,
         [](const CVector& x) {
             return CVector{4.0 + 0.002 * x.dRow + 1e-7 * x.dCol * x.dCol + 2e-10 * x.dRow * x.dRow * x.dCol,
                            -2.0 - 0.001 * x.dCol + 3e-10 * x.dCol * x.dCol * x.dCol};
         }},
        {2, 2,
         [](const CVector& x) {
             return CVector{1.0 + 3e-7 * x.dRow * x.dCol, -0.5 + 0.003 * x.dRow - 2e-7 * x.dRow * x.dRow};
         }},
        {3, 1,
         [](const CVector& x) {
             return CVector{7.5 + 0.01 * x.dCol, -1.0 - 0.02 * x.dRow};
         }},
    };
    for (const Case& c : cases) {
        CShiftMx grid = MakeGrid();
        FillGrid(
            grid, map, [&](const CVector& r) { return r + c.D(r); }, [](int i, int j) { return (i * 7 + j) % 5 != 0; });
        CDisplaceFnPoly fn(kWidth, kGridRect, kDest, map, c.nCode, 1);
        ASSERT_TRUE(fn.Build(grid)) << c.nCode;
        EXPECT_EQ(fn.GetDegree(), c.nDegree);
        double dWorst = 0.0;
        for (long row = 0; row < kHeight; row += 37)
            for (long col = 0; col < kWidth; col += 41) {
                CVector src;
                ASSERT_TRUE(fn.SourcePosition(row, col, {0.0, 0.0}, src));
                const CVector x{row + 0.5, col + 0.5};
                dWorst = std::max(dWorst, (src - (x + c.D(x))).Length());
            }
        EXPECT_LT(dWorst, 1e-6) << "code " << c.nCode;
    }
}

TEST(DisplaceFnPoly, DegreeChoices)
{
    const CRegMap map = MakeMap(false, true);
    const Field G = [](const CVector& r) { return r + CVector{2.0, 1.0}; };
    struct Case {
        const char* name;
        int nCode;
        std::function<bool(int, int)> measured;
        int nDegree;
    };
    const Case cases[] = {
        {"cubic with good coverage", 1, [](int, int) { return true; }, 3},
        {"rectilinear", 4, [](int, int) { return true; }, 0},
        {"three measured cells", 1, [](int i, int j) { return (i == 0 && j < 2) || (i == 5 && j == 5); }, 0},
        {"measured over two rows", 1, [](int i, int) { return i == 4 || i == 5; }, 1},
        {"measured over two columns", 2, [](int, int j) { return j == 7 || j == 8; }, 1},
        {"cubic with a large gap", 1, [](int i, int j) { return i < 6 && j < 6; }, 2},
        {"quadratic with a large gap", 2, [](int i, int j) { return i < 6 && j < 6; }, 2},
    };
    for (const Case& c : cases) {
        CShiftMx grid = MakeGrid();
        FillGrid(grid, map, G, c.measured);
        CDisplaceFnPoly fn(kWidth, kGridRect, kDest, map, c.nCode, 1);
        EXPECT_TRUE(fn.Build(grid)) << c.name;
        EXPECT_EQ(fn.GetDegree(), c.nDegree) << c.name;
        // A pure shift is within reach of every degree.
        CVector src;
        ASSERT_TRUE(fn.SourcePosition(500, 600, {0.0, 0.0}, src));
        EXPECT_NEAR(src.dRow, 502.5, 1e-6) << c.name;
        EXPECT_NEAR(src.dCol, 601.5, 1e-6) << c.name;
    }
}

TEST(DisplaceFnPoly, IgnoreLocalUsesTheMapPolynomial)
{
    for (bool bFlipped : {false, true}) {
        const CRegMap map = MakeMap(bFlipped, true);
        CShiftMx grid = MakeGrid();
        FillGrid(
            grid, map,
            [](const CVector& r) {
                return r + CVector{40.0, -40.0};
            },
            [](int, int) { return true; });
        CDisplaceFnPoly fn(kWidth, kGridRect, kDest, map, 5, 2);
        ASSERT_TRUE(fn.Build(grid));
        EXPECT_EQ(fn.GetDegree(), -1);
        EXPECT_EQ(fn.GetTransform(), map.Polynomial());
        const CVector x{100.5, 200.5};
        CVector src;
        ASSERT_TRUE(fn.SourcePosition(100, 200, {0.0, 0.0}, src));
        CVector expected = map.Polynomial().Apply(x);
        if (bFlipped)
            expected.dCol = kWidth - expected.dCol;
        EXPECT_NEAR(src.dRow, expected.dRow, 1e-12);
        EXPECT_NEAR(src.dCol, expected.dCol, 1e-12);
    }
}

TEST(DisplaceFnPoly, DestinationRectangleAndOffset)
{
    const CRegMap map = MakeMap(false, false);
    CShiftMx grid = MakeGrid();
    CDisplaceFnPoly fn(kWidth, kGridRect, {10, 20, 30, 40}, map, 5, 1);
    ASSERT_TRUE(fn.Build(grid));
    CVector src;
    EXPECT_TRUE(fn.SourcePosition(0, 0, {10.0, 20.0}, src));
    EXPECT_TRUE(fn.SourcePosition(20, 20, {10.0, 20.0}, src)) << "inclusive ends";
    EXPECT_FALSE(fn.SourcePosition(21, 0, {10.0, 20.0}, src));
    EXPECT_FALSE(fn.SourcePosition(0, -1, {10.0, 20.0}, src));
    EXPECT_TRUE(fn.SourcePosition(5, 5, {10.0, 20.0}, src));
    const CVector expected = map.Polynomial().Apply({15.5, 25.5});
    EXPECT_NEAR(src.dRow, expected.dRow, 1e-12);
}

// With no usable affine fit the function must not turn into an identity
// and claim success: Build reports the failure and the function maps with
// the registration map's polynomial.
TEST(DisplaceFnPoly, FailedAffineFitIsReported)
{
    const CRegMap map = MakeMap(false, false);
    CShiftMx grid = MakeGrid();
    // Four measured cells whose reference points lie on one line.
    for (int j = 0; j < 4; ++j) {
        CShiftVector& cell = grid.Cell(3, j);
        cell.m_nStatus = ShiftMeasured;
        cell.m_position = map.Polynomial().Apply({300.0, 100.0 * j});
        cell.m_shift = {1.0, 1.0};
    }
    CDisplaceFnPoly fn(kWidth, kGridRect, kDest, map, 1, 1);
    EXPECT_FALSE(fn.Build(grid));
    EXPECT_EQ(fn.GetDegree(), -1);
    EXPECT_EQ(fn.GetTransform(), map.Polynomial());

    // No measured cell at all: the similarity cannot be fitted either.
    CShiftMx empty = MakeGrid();
    CDisplaceFnPoly fn2(kWidth, kGridRect, kDest, map, 4, 1);
    EXPECT_FALSE(fn2.Build(empty));
    CVector src;
    ASSERT_TRUE(fn2.SourcePosition(10, 10, {0.0, 0.0}, src));
    const CVector expected = map.Polynomial().Apply({10.5, 10.5});
    EXPECT_NEAR(src.dCol, expected.dCol, 1e-12);
}

// A mirrored map with too few measured cells for the requested fit falls
// back to a similarity; it must be fitted to mirrored values and mirrored
// at resampling, since a similarity cannot represent the mirror.
TEST(DisplaceFnPoly, MirroredSimilarityFallbackUsesMirroredValues)
{
    CRegMap map(true, false);
    map.Forward() = Affine(1.002, 0.02, 6.0, -9.0);  // a similarity in mirrored coordinates
    map.Reverse().SetInverseOf(map.Forward());
    const CPolyXform truth = Affine(1.001, 0.015, 8.0, -7.0);  // the true mirrored-frame similarity

    CShiftMx grid = MakeGrid();
    const std::pair<int, int> cells[] = {{1, 1}, {5, 8}, {8, 3}};
    for (auto [i, j] : cells) {
        const CVector q = map.ToMapCoords(grid.GetCellCentre(i, j), kWidth);
        CVector r = q;
        ASSERT_TRUE(map.Forward().InvertPoint(q, r));
        const CVector mirroredTip = truth.Apply(r);
        CShiftVector& cell = grid.Cell(i, j);
        cell.m_nStatus = ShiftMeasured;
        cell.m_position = map.ToMapCoords(q, kWidth);
        cell.m_shift = CVector{mirroredTip.dRow, kWidth - mirroredTip.dCol} - cell.m_position;
    }
    CDisplaceFnPoly fn(kWidth, kGridRect, kDest, map, 3, 1);  // linear requested
    ASSERT_TRUE(fn.Build(grid));
    EXPECT_EQ(fn.GetDegree(), 0);
    for (auto [row, col] : {std::pair{100L, 100L}, std::pair{700L, 1100L}, std::pair{900L, 20L}}) {
        CVector src;
        ASSERT_TRUE(fn.SourcePosition(row, col, {0.0, 0.0}, src));
        const CVector m = truth.Apply({row + 0.5, col + 0.5});
        EXPECT_NEAR(src.dRow, m.dRow, 1e-6);
        EXPECT_NEAR(src.dCol, kWidth - m.dCol, 1e-6);
    }
}

namespace {

// A smooth field that no polynomial of low degree reproduces.
CVector Wavy(const CVector& p)
{
    return {0.8 * std::sin(2.0 * kPi * p.dCol / 1500.0) + 0.3 * std::cos(2.0 * kPi * p.dRow / 1300.0),
            -0.6 * std::cos(2.0 * kPi * (p.dRow + p.dCol) / 1800.0)};
}

// Every cell measured at its centre with the field's value there.
CShiftMx WavyGrid(int nCellSize, const Field& field = Wavy)
{
    CShiftMx grid;
    grid.Init({0, 0, kHeight, kWidth}, nCellSize);
    for (int i = 0; i < grid.GetRowCount(); ++i)
        for (int j = 0; j < grid.GetColCount(); ++j) {
            CShiftVector& cell = grid.Cell(i, j);
            cell.m_nStatus = ShiftMeasured;
            cell.m_position = grid.GetCellCentre(i, j);
            cell.m_shift = field(cell.m_position);
        }
    return grid;
}

}  // namespace

TEST(DisplaceFnSpline, FollowsSmoothFieldWithinMeasuredCells)
{
    const CRegMap map = MakeMap(false, false);
    for (int nOrder : {3, 2}) {
        const CShiftMx grid = WavyGrid(nOrder == 3 ? 100 : 50);
        CDisplaceFnSpline fn(kWidth, kGridRect, kDest, map, nOrder, 1);
        ASSERT_TRUE(fn.Build(grid));
        double dWorst = 0.0;
        int nInside = 0;
        for (long row = 0; row < kHeight; row += 13)
            for (long col = 0; col < kWidth; col += 17) {
                const CVector y = map.Polynomial().Apply({row + 0.5, col + 0.5});
                CVector src;
                const bool bInside = fn.SourcePosition(row, col, {0.0, 0.0}, src);
                const bool bInGrid = y.dRow >= 0 && y.dRow < kHeight && y.dCol >= 0 && y.dCol < kWidth;
                ASSERT_EQ(bInside, bInGrid) << row << "," << col;
                if (!bInside)
                    continue;
                ++nInside;
                // The correction belongs to the source pixel holding y.
                const CVector centre{std::floor(y.dRow) + 0.5, std::floor(y.dCol) + 0.5};
                dWorst = std::max(dWorst, (src - (y + Wavy(centre))).MaxAbs());
            }
        EXPECT_GT(nInside, 3000);
        EXPECT_LT(dWorst, 0.02) << "order " << nOrder;
    }
}

// Cells measured with noise (each keeping its residual, as the grid's
// builder leaves it): the spline follows the field, not the noise of single
// cells, both where the field is a low-degree polynomial and where a smooth
// local departure is far larger than the noise.
TEST(DisplaceFnSpline, AveragesTheNoiseOfSingleCellsAway)
{
    const CRegMap map = MakeMap(false, false);
    const Field quadratic = [](const CVector& p) {
        return CVector{0.4 + 1e-6 * (p.dCol - 600) * (p.dCol - 600), -0.3 + 2e-4 * p.dRow};
    };
    const Field bump = [&quadratic](const CVector& p) {
        const double dr = (p.dRow - 500) / 250, dc = (p.dCol - 600) / 250;
        const double g = 3.0 * std::exp(-(dr * dr + dc * dc));
        return quadratic(p) + CVector{g, -g};
    };
    struct tCase {
        const char* szName;
        const Field* pField;
        double dLimit;  // RMS error allowed; the cells' noise is 0.21 (0.15 per component)
    };
    // The bump is kept (averaged away, it would leave errors over 1 px),
    // and with it most of the noise.
    const tCase cases[] = {{"quadratic", &quadratic, 0.08}, {"local bump", &bump, 0.2}};
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.szName);
        CShiftMx grid = WavyGrid(100, *c.pField);
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0.0, 0.15);
        for (int i = 0; i < grid.GetRowCount(); ++i)
            for (int j = 0; j < grid.GetColCount(); ++j) {
                CShiftVector& cell = grid.Cell(i, j);
                const CVector e{noise(rng), noise(rng)};
                cell.m_shift = cell.m_shift + e;
                cell.m_dResidual = std::max(std::fabs(e.dRow), std::fabs(e.dCol));
            }
        CDisplaceFnSpline fn(kWidth, kGridRect, kDest, map, 3, 1);
        ASSERT_TRUE(fn.Build(grid));
        double dSum = 0.0;
        int n = 0;
        for (long row = 50; row < kHeight - 50; row += 13)
            for (long col = 50; col < kWidth - 50; col += 17) {
                const CVector y = map.Polynomial().Apply({row + 0.5, col + 0.5});
                CVector src;
                if (!fn.SourcePosition(row, col, {0.0, 0.0}, src))
                    continue;
                const CVector centre{std::floor(y.dRow) + 0.5, std::floor(y.dCol) + 0.5};
                const CVector e = src - (y + (*c.pField)(centre));
                dSum += e.dRow * e.dRow + e.dCol * e.dCol;
                ++n;
            }
        ASSERT_GT(n, 1000);
        EXPECT_LT(std::sqrt(dSum / n), c.dLimit);
    }
}

TEST(DisplaceFnSpline, ReproducesLowDegreeFieldsExactly)
{
    const CRegMap map = MakeMap(false, false);
    const Field linear = [](const CVector& p) {
        return CVector{0.5 + 0.001 * p.dRow, -0.25 + 0.002 * p.dCol - 0.0005 * p.dRow};
    };
    for (int nOrder : {2, 3}) {
        const CShiftMx grid = WavyGrid(100, linear);
        CDisplaceFnSpline fn(kWidth, kGridRect, kDest, map, nOrder, 1);
        ASSERT_TRUE(fn.Build(grid));
        for (int o : {0, 1, 333, 999})
            for (int u : {0, 45, 600, 1199}) {
                double gr, gc;
                fn.GetCorrection(o, u, gr, gc);
                const CVector expected = linear({o + 0.5, u + 0.5});
                EXPECT_NEAR(gr, expected.dRow, 1e-9) << nOrder << " " << o << "," << u;
                EXPECT_NEAR(gc, expected.dCol, 1e-9) << nOrder << " " << o << "," << u;
            }
    }
}

TEST(DisplaceFnSpline, OutsideTheGridRectangleIsNotMapped)
{
    // The map shifts by 30 rows: result rows near the bottom land below the grid.
    CRegMap map(false, false);
    map.Forward().SetCoef(0, 0, 30.0);
    const CShiftMx grid = WavyGrid(100);
    CDisplaceFnSpline fn(kWidth, kGridRect, kDest, map, 3, 1);
    ASSERT_TRUE(fn.Build(grid));
    CVector src;
    EXPECT_TRUE(fn.SourcePosition(968, 10, {0.0, 0.0}, src));
    EXPECT_FALSE(fn.SourcePosition(970, 10, {0.0, 0.0}, src)) << "inside the source image, outside the grid";

    // A grid of two cells along an axis still builds, with linear pieces there.
    CShiftMx small;
    small.Init({0, 0, kHeight, kWidth}, 600);  // 2 x 2
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            small.Cell(i, j).m_shift = {1.0, 2.0};
    CDisplaceFnSpline fn2(kWidth, kGridRect, kDest, map, 3, 1);
    ASSERT_TRUE(fn2.Build(small));
    double gr, gc;
    fn2.GetCorrection(500, 500, gr, gc);
    EXPECT_NEAR(gr, 1.0, 1e-12);
    EXPECT_NEAR(gc, 2.0, 1e-12);
}

// One thread evaluating two spline functions in turn at the same pixel must
// get each function's own correction, not the other's cached sums; and a
// rebuilt function must not reuse the sums of its previous build.
TEST(DisplaceFnSplineThreads, CorrectionCacheIsKeyedByFunction)
{
    const CRegMap map = MakeMap(false, false);
    const CShiftMx gridA = WavyGrid(100);
    const CShiftMx gridB = WavyGrid(100, [](const CVector& p) { return CVector{2.0, -1.0} + Wavy(p); });
    CDisplaceFnSpline a(kWidth, kGridRect, kDest, map, 3, 1);
    CDisplaceFnSpline b(kWidth, kGridRect, kDest, map, 3, 1);
    ASSERT_TRUE(a.Build(gridA));
    ASSERT_TRUE(b.Build(gridB));

    auto fresh = [](const CDisplaceFnSpline& fn, int o, int u) {
        CVector v;
        std::thread([&] { fn.GetCorrection(o, u, v.dRow, v.dCol); }).join();
        return v;
    };
    const CVector va = fresh(a, 200, 300), vb = fresh(b, 200, 300);
    EXPECT_NEAR(vb.dRow - va.dRow, 2.0, 1e-9);

    std::vector<CVector> results(4);
    std::thread worker([&] {
        a.GetCorrection(200, 300, results[0].dRow, results[0].dCol);
        b.GetCorrection(200, 300, results[1].dRow, results[1].dCol);
        b.GetCorrection(200, 301, results[2].dRow, results[2].dCol);
        a.GetCorrection(200, 300, results[3].dRow, results[3].dCol);
    });
    worker.join();
    EXPECT_EQ(results[0], va);
    EXPECT_EQ(results[1], vb);
    EXPECT_EQ(results[3], va);

    // Several threads at once agree with each other.
    std::vector<CVector> par(6);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            const CDisplaceFnSpline& fn = t % 2 ? b : a;
            for (int u = 0; u < 400; ++u) {
                CVector v;
                fn.GetCorrection(200, u, v.dRow, v.dCol);
            }
            fn.GetCorrection(200, 300, par[t].dRow, par[t].dCol);
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(par[t], t % 2 ? vb : va) << t;

    // Rebuilding from another grid: the same object, new sums.
    CVector before, after;
    a.GetCorrection(200, 300, before.dRow, before.dCol);
    ASSERT_TRUE(a.Build(gridB));
    a.GetCorrection(200, 300, after.dRow, after.dCol);
    EXPECT_EQ(after, vb);
    EXPECT_NE(after, before);
}

namespace {

// A one-channel 16-bit matrix whose samples rise linearly (interpolation
// reproduces such a ramp).
void MakeRamp(CImageMx& mx, int nRows, int nCols, bool bFill)
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nMaxValue = 65535;
    desc.m_nWidth = nCols;
    desc.m_nHeight = nRows;
    mx.SetUp(desc, nCols, true, tCoreSettings{}.dGamma);
    if (!bFill)
        return;
    for (int r = 0; r < nRows; ++r)
        for (int c = 0; c < nCols; ++c) {
            const std::uint16_t v[3] = {static_cast<std::uint16_t>(1000 + 100 * r + 10 * c), 0, 0};
            mx.SetPixelWords(r, c, v);
        }
}

}  // namespace

TEST(DisplaceFn, ResamplePixelReadsTheSourceAtTheMappedPosition)
{
    const int nRows = 40, nCols = 50;
    CImageMx source, result;
    MakeRamp(source, nRows, nCols, true);
    MakeRamp(result, nRows, nCols, false);
    CRegMap map(false, false);
    map.Forward().SetCoef(0, 0, 3.5);
    map.Forward().SetCoef(1, 0, -2.25);
    CShiftMx grid;
    grid.Init({0, 0, nRows, nCols}, 10);
    for (int nMethod : {1, 2}) {
        CDisplaceFnPoly fn(nCols, {0, 0, nRows, nCols}, {0, 0, nRows - 1, nCols - 1}, map, 5, nMethod);
        ASSERT_TRUE(fn.Build(grid));
        for (int r = 2; r < 30; r += 3)
            for (int c = 6; c < 45; c += 4) {
                ASSERT_EQ(ResamplePixel(fn, source, result, r, c, {0.0, 0.0}), 1) << r << "," << c;
                std::uint16_t v[3];
                result.GetPixelWords(r, c, v, MXF_GREY, 0);
                EXPECT_NEAR(v[0], 1000 + 100 * (r + 3.5) + 10 * (c - 2.25), 1.0) << nMethod << " " << r << "," << c;
            }
        // Source position beyond the source, and a pixel outside the
        // destination rectangle: both written as 0 and not in bounds.
        std::uint16_t one[3] = {7, 7, 7};
        result.SetPixelWords(39, 10, one);
        EXPECT_EQ(ResamplePixel(fn, source, result, 39, 10, {0.0, 0.0}), 0);
        std::uint16_t v[3];
        result.GetPixelWords(39, 10, v, MXF_GREY, 0);
        EXPECT_EQ(v[0], 0);
        result.SetPixelWords(5, 10, one);
        EXPECT_EQ(ResamplePixel(fn, source, result, 5, 10, {0.0, 100.0}), 0);
        result.GetPixelWords(5, 10, v, MXF_GREY, 0);
        EXPECT_EQ(v[0], 0);
    }
}

TEST(DisplaceFn, SourceRowMatchesSourcePosition)
{
    const CRegMap plain = MakeMap(false, true), flipped = MakeMap(true, true);
    CShiftMx grid = WavyGrid(100);
    std::vector<std::unique_ptr<CDisplaceFn>> fns;
    fns.push_back(std::make_unique<CDisplaceFnPoly>(kWidth, kGridRect, kDest, plain, 1, 1));
    fns.push_back(std::make_unique<CDisplaceFnPoly>(kWidth, kGridRect, kDest, flipped, 4, 1));
    fns.push_back(std::make_unique<CDisplaceFnPoly>(kWidth, kGridRect, kDest, flipped, 5, 1));
    fns.push_back(std::make_unique<CDisplaceFnSpline>(kWidth, kGridRect, kDest, plain, 3, 1));
    fns.push_back(std::make_unique<CDisplaceFnSpline>(kWidth, kGridRect, kDest, flipped, 2, 1));
    // Whole and fractional offsets: the row's first and last mapped
    // columns fall on and between the destination rectangle's edges.
    for (std::size_t f = 0; f < fns.size(); ++f)
        ASSERT_TRUE(fns[f]->Build(grid)) << f;
    for (const CVector offset : {CVector{-20.0, 15.0}, CVector{0.25, 40.5}, CVector{-0.5, -19.75}, CVector{3.0, 1e-9}})
        for (std::size_t f = 0; f < fns.size(); ++f) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset.dRow << "," << offset.dCol);
            for (long row : {0L, 25L, 517L, 1010L}) {
                std::vector<CVector> src(kWidth + 40);
                std::vector<std::uint8_t> inside(kWidth + 40);
                fns[f]->SourceRow(row, -20, kWidth + 40, offset, src.data(), inside.data());
                for (long k = 0; k < kWidth + 40; ++k) {
                    CVector one;
                    const bool bInside = fns[f]->SourcePosition(row, k - 20, offset, one);
                    ASSERT_EQ(inside[k] != 0, bInside) << f << " " << row << "," << k;
                    if (bInside) {
                        ASSERT_EQ(src[k], one) << f << " " << row << "," << k;
                    }
                }
            }
        }
}

TEST(DisplaceFn, OutlivesTheMapItWasMadeFrom)
{
    // Register scales a temporary copy of the map; the function stays with
    // the result document after that copy has gone.
    auto pMap = std::make_unique<CRegMap>(MakeMap(true, true));
    const CShiftMx grid = WavyGrid(100);
    CDisplaceFnSpline spline(kWidth, kGridRect, kDest, *pMap, 3, 1);
    CDisplaceFnPoly poly(kWidth, kGridRect, kDest, *pMap, 5, 1);
    ASSERT_TRUE(spline.Build(grid));
    ASSERT_TRUE(poly.Build(grid));
    CVector before[2], after[2];
    ASSERT_TRUE(spline.SourcePosition(400, 500, {0.0, 0.0}, before[0]));
    ASSERT_TRUE(poly.SourcePosition(400, 500, {0.0, 0.0}, before[1]));
    pMap->SecondForward() = CPolyXform(1);
    pMap.reset();
    ASSERT_TRUE(spline.SourcePosition(400, 500, {0.0, 0.0}, after[0]));
    ASSERT_TRUE(poly.SourcePosition(400, 500, {0.0, 0.0}, after[1]));
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
}
