// Registration-map worker time against the number of stars, for an image
// that matches its reference unchanged and one that only matches mirrored
// (the mirrored thread wins and the unmirrored one is stopped).
//
//   build/bench/matching/matching_bench
//
// Synthetic catalogues: reference stars spread over a 4000 x 6000 frame,
// the image the same sky through a rotation by 0.5 rad, scale 1.02 and a
// shift, with 3% of the stars missing and 3% spurious.
#include "registration/workers/BuildRegMap.h"
#include "registration/matching/MatchConversions.h"

#include "tests/registration/ReferencePaths.h"
#include "tests/registration/SyntheticFields.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// The mask, the reported image size and the synthetic spec are all built from these two constants,
// so the documents agree with the star field they hold.
constexpr int kRows = 4000;
constexpr int kCols = 6000;

class CNullTarget : public IWorkerMsgSink {
public:
    void PostMsg(tWorkerMsg) override {}
};

// Stands in for a document with no pixels behind it: a star list, a whole-frame crop mask, a zero
// origin and default-constructed match parameters. One instance serves many iterations, and each
// StoreRegistration call replaces the result of the one before.
class CBenchDoc : public IRegMapDoc {
public:
    CBenchDoc(int nIndex, const CMatchStars& stars) : m_nIndex(nIndex), m_Stars(CentroidsFrom(stars))
    {
        m_Mask.InitWhole(kRows, kCols);
    }
    int ImageIndex() const override { return m_nIndex; }
    const CCentroidAry& Stars() const override { return m_Stars; }
    const CMask& CropMask() const override { return m_Mask; }
    int ImageWidth() const override { return kCols; }
    int ImageHeight() const override { return kRows; }
    int OriginRow() const override { return 0; }
    int OriginCol() const override { return 0; }
    const tRegisterDevParms& MatchParms() const override { return m_Parms; }
    void SetRegRefDocs(std::vector<IRegMapDoc*>) override {}
    void StoreRegistration(tRegistration&& reg) override { m_Stored = std::move(reg); }

    int m_nIndex;
    CCentroidAry m_Stars;
    CMask m_Mask;
    tRegisterDevParms m_Parms;
    tRegistration m_Stored;
};

class CBenchGroups : public IImageGroups {
public:
    std::optional<int> GroupOf(int nIndex) const override
    {
        // Indexes 0 and 1, the reference and the image built in Fields, share group 0; any other
        // index has no group.
        return nIndex >= 0 && nIndex < 2 ? std::optional<int>(0) : std::nullopt;
    }
};

struct tBenchFields {
    std::unique_ptr<CBenchDoc> pRef;
    std::unique_ptr<CBenchDoc> pImage;
};

const tBenchFields& Fields(int nStars, bool bMirror)
{
    // Each star count and mirror flag is generated once and kept for the whole run, because the
    // library may call the benchmark function several times while it settles on an iteration
    // count. An empty pRef marks an entry that operator[] has just inserted. Adding to a std::map
    // leaves references to its other entries valid, so the returned reference can be held.
    static std::map<std::pair<int, bool>, tBenchFields> cache;
    tBenchFields& f = cache[{nStars, bMirror}];
    if (!f.pRef) {
        tSyntheticSpec spec;
        spec.nRefRows = spec.nImageRows = kRows;
        spec.nRefCols = spec.nImageCols = kCols;
        spec.nStars = nStars;
        spec.mapping = Similarity(0.5, 1.02, {15.0, -25.0}, {kRows / 2.0, kCols / 2.0}, bMirror, kCols);
        const tSyntheticPair pair = MakeSyntheticPair(spec);
        f.pRef = std::make_unique<CBenchDoc>(0, pair.ref);
        f.pImage = std::make_unique<CBenchDoc>(1, pair.image);
    }
    return f;
}

void BM_BuildRegMap(benchmark::State& state)
{
    const int nStars = static_cast<int>(state.range(0));
    const bool bMirror = state.range(1) != 0;
    // Fetched before the loop, so generating the stars stays out of the measured time.
    const tBenchFields& f = Fields(nStars, bMirror);
    CNullTarget target;
    CBenchGroups groups;
    int nOk = 0;
    for (auto _ : state) {
        // Built anew in each pass, so no run starts with the thread state of the run before.
        tOpnThreadParms parms;
        parms.m_pTarget = &target;
        parms.ResetForStart(false);
        tBuildRegMapData data{{f.pRef.get()}, f.pImage.get(), &groups};
        nOk += BuildRegMap(parms, data) == OpnOk;
    }
    state.counters["stars"] = f.pImage->m_Stars.GetStarCount();
    // Averaged over the iterations: 1 means every run returned OpnOk, while 3 successes in 4 runs
    // would show 0.75.
    state.counters["ok"] = benchmark::Counter(nOk, benchmark::Counter::kAvgIterations);
    state.SetLabel(bMirror ? "mirrored wins" : "unmirrored");
}

// Three star counts times two mirror settings give six runs. Wall time is reported because the
// matching happens on other threads, which the main thread's CPU time would leave out.
BENCHMARK(BM_BuildRegMap)->ArgsProduct({{1000, 10000, 50000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
