// Source positions of a registered 6000 x 4000 frame: the per-pixel work
// of Register's resampling for the polynomial and spline displacement
// functions, per pixel (one virtual call each) and per row; and the spline
// build (collocation, banded solves, basis values).
#include "registration/displacement/DisplaceFn.h"
#include "registration/transform/RegMap.h"
#include "registration/transform/ShiftMx.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
// A whole frame per iteration would be slow; the row counter carries on between iterations
// instead, so 250 of them cover the 4000 rows.
constexpr int kRows = 16;  // rows per iteration

const CRegMap& Map()
{
    // Built on the first call and shared from then on, so the displacement functions all start
    // from the same map.
    static const CRegMap map = [] {
        CRegMap m(false, false);
        m.Forward().SetCoef(0, 0, 3.0);
        m.Forward().SetCoef(0, 2, 0.001);
        m.Forward().SetCoef(1, 0, -2.0);
        m.Forward().SetCoef(1, 1, -0.001);
        return m;
    }();
    return map;
}

const CShiftMx& Grid()
{
    static const CShiftMx grid = [] {
        CShiftMx g;
        g.Init({0, 0, kHeight, kWidth}, 100);
        for (int i = 0; i < g.GetRowCount(); ++i)
            for (int j = 0; j < g.GetColCount(); ++j) {
                CShiftVector& c = g.Cell(i, j);
                // Every cell counts as measured and gets a smooth shift, so no cell is left
                // without data. A cell centred on column 900 has 0.8 * sin(1) = 0.67 as its first
                // component.
                c.m_nStatus = ShiftMeasured;
                c.m_position = g.GetCellCentre(i, j);
                c.m_shift = {0.8 * std::sin(c.m_position.dCol / 900.0), -0.5 * std::cos(c.m_position.dRow / 700.0)};
            }
        return g;
    }();
    return grid;
}

std::unique_ptr<CDisplaceFn> Make(int nKind)
{
    const tGridRect rcGrid{0, 0, kHeight, kWidth};
    // The destination ends at the last pixel, 3999 and 5999, while the grid rectangle above ends
    // at the full height and width.
    const tDestRect rcDest{0, 0, kHeight - 1, kWidth - 1};
    std::unique_ptr<CDisplaceFn> fn;
    // Kind 0 is the polynomial; kinds 1 and 2 pass 2 and 3 to the spline.
    if (nKind == 0)
        fn = std::make_unique<CDisplaceFnPoly>(kWidth, rcGrid, rcDest, Map(), 1, 1);  // cubic
    else
        fn = std::make_unique<CDisplaceFnSpline>(kWidth, rcGrid, rcDest, Map(), nKind == 1 ? 2 : 3, 1);
    // Built here, before the callers' timed loops, so they measure the evaluation alone.
    fn->Build(Grid());
    return fn;
}

void PerPixel(benchmark::State& state)
{
    const auto fn = Make(static_cast<int>(state.range(0)));
    long nRow = 0;
    for (auto _ : state) {
        // The sum uses each position found, so that the compiler can't drop the calls.
        double dSum = 0.0;
        for (int r = 0; r < kRows; ++r, nRow = (nRow + 1) % kHeight)
            for (long c = 0; c < kWidth; ++c) {
                CVector src;
                if (fn->SourcePosition(nRow, c, {0.0, 0.0}, src))
                    dSum += src.dRow;
            }
        benchmark::DoNotOptimize(dSum);
    }
    // Counts pixels, 96,000 an iteration as in PerRow, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kRows * kWidth);
}

void PerRow(benchmark::State& state)
{
    const auto fn = Make(static_cast<int>(state.range(0)));
    // The buffers hold one full row and are allocated once, outside the timing; each call
    // overwrites them.
    std::vector<CVector> src(kWidth);
    std::vector<std::uint8_t> inside(kWidth);
    long nRow = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRows; ++r, nRow = (nRow + 1) % kHeight)
            fn->SourceRow(nRow, 0, kWidth, {0.0, 0.0}, src.data(), inside.data());
        benchmark::DoNotOptimize(src.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kWidth);
}

void SplineBuild(benchmark::State& state)
{
    // One object is built again and again, so its construction isn't timed.
    CDisplaceFnSpline fn(kWidth, {0, 0, kHeight, kWidth}, {0, 0, kHeight - 1, kWidth - 1}, Map(),
                         static_cast<int>(state.range(0)), 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(fn.Build(Grid()));
}

}  // namespace

// 0 cubic polynomial, 1 linear spline, 2 quadratic spline.
BENCHMARK(PerPixel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(PerRow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// These arguments go straight to the constructor: 2 and 3 here are the splines that PerPixel and
// PerRow select with 1 and 2.
BENCHMARK(SplineBuild)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
