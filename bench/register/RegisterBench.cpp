// Register throughput: a 4000 x 3000 16-bit frame resampled through a map
// with a small rotation and a shift grid of a radial distortion, by spline
// and by polynomial, bicubic and bilinear, on 1 to 32 row threads; an RGB
// frame and a Bayer mosaic (registered into RGB) of the same size on 1, 8
// and 32. Reports Mpx/s of the result.
#include "imagedata/ImageData.h"
#include "platform/ConsoleAppServices.h"
#include "registration/workers/Register.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kRows = 3000;
constexpr int kCols = 4000;

class CSource : public IRegisterSourceDoc {
public:
    std::unique_ptr<CImageData> pImage;
    CRegMap map{false, false};
    CShiftMx grid;
    std::string Title() const override { return "frame"; }
    const CImageData* Image() const override { return pImage.get(); }
    const CRegMap* RegMap() const override { return &map; }
    const CShiftMx& ShiftMx() const override { return grid; }
    std::array<int, 4> Registered() const override { return {0, 0, kRows, kCols}; }
    std::array<int, 2> RegOffset() const override { return {0, 0}; }
};

class CResult : public IRegisterResultDoc, public IOpnRecord {
public:
    std::unique_ptr<CImageData> pImage;
    tOpnDocRec source;
    std::unique_ptr<CDisplaceFn> pFn;
    std::string Title() const override { return "result"; }
    CImageData* Image() override { return pImage.get(); }
    IOpnRecord* GetOpnRec() override { return this; }
    void SetDisplaceFn(std::unique_ptr<CDisplaceFn> p) override { pFn = std::move(p); }
    tOpnDocRec* FindDocRec(int, int) override { return &source; }
};

// The frames: grey, RGB, and a Bayer mosaic (one channel, RG/GB).
enum class tKind { Grey, Rgb, Bayer };

CImageDesc Desc(int nChannels, int nBayerPattern = -1)
{
    CImageDesc d;
    d.m_nBayerPattern = nBayerPattern;
    d.m_nChannels = nChannels;
    d.m_nBits = 16;
    d.m_nMaxValue = 65535;
    d.m_nWidth = kCols;
    d.m_nHeight = kRows;
    return d;
}

CSource* MakeSource(tKind kind)
{
    {
        const int nChannels = kind == tKind::Rgb ? 3 : 1;
        auto* p = new CSource;
        const CImageDesc d = Desc(nChannels, kind == tKind::Bayer ? 0 : -1);
        p->pImage = std::make_unique<CImageData>(0, &d, tCoreSettings{});
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> u(900, 1100);
        for (int r = 0; r < kRows; ++r) {
            std::uint16_t* row = p->pImage->m_pMx->RowWords(r);
            for (int c = 0; c < kCols * nChannels; ++c)
                row[c] = static_cast<std::uint16_t>(u(rng));
        }
        // A rotation of half a degree and a shift; the grid holds a radial
        // distortion of a few pixels at the corners.
        const double a = 0.5 * 3.14159265358979 / 180;
        CPolyXform& F = p->map.Forward();
        F.SetCoef(0, 0, 7.0);
        F.SetCoef(0, 1, std::cos(a) - 1);
        F.SetCoef(0, 2, -std::sin(a));
        F.SetCoef(1, 0, -4.0);
        F.SetCoef(1, 1, std::sin(a));
        F.SetCoef(1, 2, std::cos(a) - 1);
        p->grid.Init({0, 0, kRows, kCols}, 250);
        for (int i = 0; i < p->grid.GetRowCount(); ++i)
            for (int j = 0; j < p->grid.GetColCount(); ++j) {
                CShiftVector& cell = p->grid.Cell(i, j);
                cell.m_nStatus = ShiftMeasured;
                cell.m_position = p->grid.GetCellCentre(i, j);
                const double dr = cell.m_position.dRow - kRows / 2.0, dc = cell.m_position.dCol - kCols / 2.0;
                const double k = 4.0 / std::pow(2500.0, 3);
                cell.m_shift = {k * dr * (dr * dr + dc * dc), k * dc * (dr * dr + dc * dc)};
            }
        p->grid.ComputeValidDistances();
        return p;
    }
}

// Each source, made once.
CSource& Source(tKind kind)
{
    static CSource* pGrey = MakeSource(tKind::Grey);
    if (kind == tKind::Grey)
        return *pGrey;
    if (kind == tKind::Rgb) {
        static CSource* pColour = MakeSource(tKind::Rgb);
        return *pColour;
    }
    static CSource* pBayer = MakeSource(tKind::Bayer);
    return *pBayer;
}

void RunRegister(benchmark::State& state, tKind kind)
{
    CSource& source = Source(kind);
    CConsoleAppServices app(nullptr);
    CResult result;
    // A Bayer frame registers into RGB.
    const CImageDesc d = Desc(kind == tKind::Grey ? 1 : 3);
    result.pImage = std::make_unique<CImageData>(1, &d, tCoreSettings{});
    result.source.nRole = 2;
    result.source.pDoc = &source;
    tOpnThreadParms parms;
    parms.m_pApp = &app;
    parms.m_nProcessors = static_cast<int>(state.range(2));
    for (auto _ : state) {
        result.source.parms.m_nDisplaceFn = static_cast<int>(state.range(0));
        result.source.parms.m_nRegInterpolation = static_cast<int>(state.range(1));
        parms.ResetForStart(false);
        if (Register(parms, result) != OpnOk)
            state.SkipWithError("Register failed");
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(kRows) * kCols * static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate);
    state.SetLabel(std::string(state.range(0) == 0 ? "spline" : "polynomial") + ", " +
                   (state.range(1) == 1 ? "bicubic" : "bilinear") +
                   (kind == tKind::Rgb     ? ", RGB"
                    : kind == tKind::Bayer ? ", Bayer"
                                           : ""));
}

// Arguments: displace code (0 spline, 1 cubic), interpolation, threads.
void BM_Register(benchmark::State& state)
{
    RunRegister(state, tKind::Grey);
}

// The same for a three-channel (RGB) frame.
void BM_RegisterColour(benchmark::State& state)
{
    RunRegister(state, tKind::Rgb);
}

// The same for a Bayer mosaic.
void BM_RegisterBayer(benchmark::State& state)
{
    RunRegister(state, tKind::Bayer);
}

BENCHMARK(BM_Register)
    ->ArgsProduct({{0, 1}, {1, 2}, {1, 2, 4, 8, 16, 32}})
    ->ArgNames({"displace", "interp", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_RegisterColour)
    ->ArgsProduct({{0, 1}, {1, 2}, {1, 8, 32}})
    ->ArgNames({"displace", "interp", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_RegisterBayer)
    ->ArgsProduct({{0, 1}, {1, 2}, {1, 8, 32}})
    ->ArgNames({"displace", "interp", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
