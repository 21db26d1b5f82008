// Locate Stars on synthetic 16-bit frames: megapixels per second and stars
// found, by frame size, plain or Bayer, star count and scanning threads.
#include "bench/stars/SyntheticField.h"
#include "documents/DocData.h"
#include "registration/workers/LocateStars.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <tuple>

namespace {

CQuenMarkDocData& Field(int nMpx, bool bBayer, int nStars)
{
    static std::map<std::tuple<int, bool, int>, std::unique_ptr<CQuenMarkDocData>> cache;
    auto& p = cache[{nMpx, bBayer, nStars}];
    if (!p) {
        const int nRows = nMpx == 12 ? 3000 : 4000;
        const int nCols = nMpx == 12 ? 4000 : 6000;
        p = MakeFieldDoc(nRows, nCols, nStars, bBayer, static_cast<unsigned>(nMpx * 7 + nStars));
        // The image object builds its statistics once, on the first question;
        // that is not part of locating the stars.
        p->m_pImageData->UpdateStatistics(false, false, false);
    }
    return *p;
}

void BM_LocateStars(benchmark::State& state)
{
    const int nMpx = static_cast<int>(state.range(0));
    const bool bBayer = state.range(1) != 0;
    const int nStars = static_cast<int>(state.range(2));
    const int nThreads = static_cast<int>(state.range(3));
    CQuenMarkDocData& doc = Field(nMpx, bBayer, nStars);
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

void Args(benchmark::internal::Benchmark* b)
{
    for (int nMpx : {12, 24})
        for (int nBayer : {0, 1})
            for (int nStars : {3000, 30000})
                for (int nThreads : {1, 2, 4, 8, 16, 32})
                    b->Args({nMpx, nBayer, nStars, nThreads});
}

}  // namespace

BENCHMARK(BM_LocateStars)->Apply(Args)->ArgNames({"Mpx", "bayer", "stars", "threads"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

BENCHMARK_MAIN();
