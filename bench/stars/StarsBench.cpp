// Locate Stars on frames that look real (tools/FieldRender.h): megapixels
// per second and stars found, by frame size, colour (plain, Bayer, RGB),
// sky (the default, few bright stars; or crowded) and scanning threads.
// Also the reading of a Bayer frame's levels on one thread, and the
// cleaning of its mosaic rows alone, with the vector kernels and without.
#include "bench/stars/SyntheticField.h"
#include "documents/DocData.h"
#include "imagedata/InterpSimd.h"
#include "registration/stars/BayerHotPixels.h"
#include "registration/stars/ImageDataStarImage.h"
#include "registration/workers/LocateStars.h"
#include "tests/support/BayerHotVector.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace {

CQuenMarkDocData& Field(int nMpx, int nColour, int nCrowded)
{
    static std::map<std::tuple<int, int, int>, std::unique_ptr<CQuenMarkDocData>> cache;
    auto& p = cache[{nMpx, nColour, nCrowded}];
    if (!p) {
        const int nRows = nMpx == 12 ? 3000 : 4000;
        const int nCols = nMpx == 12 ? 4000 : 6000;
        p = MakeFieldDoc(nRows, nCols, static_cast<tFieldColour>(nColour),
                         static_cast<unsigned>(nMpx * 7 + nColour * 3 + nCrowded), nCrowded != 0);
        // The image object builds its statistics once, on the first question;
        // that is not part of locating the stars.
        p->m_pImageData->UpdateStatistics(false, false, false);
    }
    return *p;
}

void BM_LocateStars(benchmark::State& state)
{
    const int nMpx = static_cast<int>(state.range(0));
    const int nColour = static_cast<int>(state.range(1));
    const int nCrowded = static_cast<int>(state.range(2));
    const int nThreads = static_cast<int>(state.range(3));
    CQuenMarkDocData& doc = Field(nMpx, nColour, nCrowded);
    tOpnThreadParms parms;
    parms.m_pDocument = &doc;
    parms.m_nProcessors = nThreads;
    int nFound = 0;
    for (auto _ : state) {
        parms.ResetForStart(false);
        if (LocateStarsProc(parms) != OpnOk)
            state.SkipWithError("Locate Stars failed");
        nFound = doc.m_Stars.GetStarCount();
    }
    const double dPixels = static_cast<double>(doc.m_pImageData->m_pMx->m_nRows) * doc.m_pImageData->m_pMx->m_nCols;
    state.counters["Mpx/s"] = benchmark::Counter(dPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["stars"] = nFound;
}

// Colour: 0 plain, 1 RGB, 2 Bayer. Crowded: 0 the default sky, 1 a crowded
// one. Every thread count on the plain 12 MP frames; fewer elsewhere.
void Args(benchmark::internal::Benchmark* b)
{
    for (int nCrowded : {0, 1})
        for (int nThreads : {1, 2, 4, 8, 16, 32})
            b->Args({12, 0, nCrowded, nThreads});
    for (int nMpx : {12, 24})
        for (int nColour : {0, 1, 2})
            for (int nThreads : {1, 8, 32})
                if (nMpx != 12 || nColour != 0)
                    b->Args({nMpx, nColour, 0, nThreads});
}

// Vector kernels on (1) or off (0) while the benchmark runs, where the
// processor has them.
struct tVectorMode {
    bool bWas;
    explicit tVectorMode(bool bOn) : bWas(interpsimd::SetEnabled(bOn && interpsimd::Supported())) {}
    ~tVectorMode() { interpsimd::SetEnabled(bWas); }
    tVectorMode(const tVectorMode&) = delete;
    tVectorMode& operator=(const tVectorMode&) = delete;
};

// Every row of the 12 MP Bayer frame read as levels (stretched, as Locate
// Stars reads it) on one thread, in order.
void BM_BayerLevels(benchmark::State& state)
{
    const tVectorMode mode(state.range(0) != 0);
    CQuenMarkDocData& doc = Field(12, 2, 0);
    const CImageDataStarImage image(*doc.m_pImageData);
    std::vector<std::int32_t> levels(static_cast<std::size_t>(image.Cols()));
    for (auto _ : state) {
        for (int r = 0; r < image.Rows(); ++r)
            image.ReadLevels(r, true, levels.data());
        benchmark::DoNotOptimize(levels.data());
    }
    const double dPixels = static_cast<double>(image.Rows()) * image.Cols();
    state.counters["Mpx/s"] = benchmark::Counter(dPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Every mosaic row of the 12 MP Bayer frame cleaned of hot pixels once.
void BM_CleanBayerRows(benchmark::State& state)
{
    const bool bVector = state.range(0) != 0;
    const CImageMx& mx = *Field(12, 2, 0).m_pImageData->m_pMx;
    const int nRows = mx.m_nRows, nCols = mx.m_nCols;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(nCols));
    for (auto _ : state) {
        for (int r = 0; r < nRows; ++r) {
            const std::uint16_t* rows[5];
            for (int k = 0; k < 5; ++k)
                rows[k] = mx.RowWords(bayerhot::Opposite(r - 2 + k, r, nRows));
            const int nParity = bayerhot::GreenParity(mx.m_nBayerPattern, r);
            if (!bVector || !bayerhot::CleanRowVector(rows, nCols, nParity, out.data()))
                bayerhot::CleanRow(rows, nCols, nParity, out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double dPixels = static_cast<double>(nRows) * nCols;
    state.counters["Mpx/s"] = benchmark::Counter(dPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_BayerLevels)->Arg(0)->Arg(1)->ArgName("vector")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CleanBayerRows)->Arg(0)->Arg(1)->ArgName("vector")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocateStars)
    ->Apply(Args)
    ->ArgNames({"Mpx", "colour", "crowded", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);

BENCHMARK_MAIN();
