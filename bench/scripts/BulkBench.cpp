// The costs of the group and directory operations before anything runs:
// listing and ordering a directory of 100,000 entries, and choosing the
// order of Calibrate over a group of 1,000 images.
//
// Targets: the scan under 1 s; the Calibrate order under 0.5 s.

#include "scripts/bulk/CalibrateOrder.h"
#include "scripts/bulk/DirScan.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 100,000 entries: image files of mixed case in shuffled order, other files
// and ten subdirectories. Made once, removed at exit.
class CBigTree {
public:
    static const CBigTree& Get()
    {
        static CBigTree tree;
        return tree;
    }
    const fs::path& Root() const { return m_Root; }
    ~CBigTree()
    {
        std::error_code ec;
        fs::remove_all(m_Root, ec);
    }

private:
    CBigTree()
    {
        char szTemplate[] = "/tmp/qm_bulkbench_XXXXXX";
        m_Root = ::mkdtemp(szTemplate);
        std::mt19937 rng(3);
        const char* const kExts[] = {".fit", ".TIF", ".jpg", ".nef", ".txt"};
        std::vector<int> order(100000);
        for (int i = 0; i < 100000; ++i)
            order[static_cast<std::size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (int i = 0; i < 10; ++i)
            fs::create_directory(m_Root / ("Sub" + std::to_string(i)));
        for (int i = 0; i < 100000 - 10; ++i) {
            const int n = order[static_cast<std::size_t>(i)];
            char szName[64];
            std::snprintf(szName, sizeof szName, "%s%c%06d%s", (n % 10) < 5 ? "" : "Sub0/", (n % 3) ? 'f' : 'F', n,
                          kExts[n % 5]);
            std::FILE* pFile = std::fopen((m_Root / szName).c_str(), "w");
            if (pFile)
                std::fclose(pFile);
        }
    }
    fs::path m_Root;
};

// Arg 1: with an excluded path (the reference image's own file), which
// every image file is compared with.
void BM_ScanAndSort100k(benchmark::State& state)
{
    const CBigTree& tree = CBigTree::Get();
    const std::string strExcluded = state.range(0) ? (tree.Root() / "f000001.TIF").string() : std::string();
    std::size_t nFound = 0;
    for (auto _ : state) {
        std::vector<std::string> files;
        ScanImageDir(nullptr, tree.Root().string(), true, strExcluded, ";.nef", files);
        nFound = files.size();
        benchmark::DoNotOptimize(files.data());
    }
    state.counters["files"] = static_cast<double>(nFound);
}
BENCHMARK(BM_ScanAndSort100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A mosaic of 1,000 overlapping frames around one reference, in a
// shuffled candidate order.
void BM_CalibrateOrder1000(benchmark::State& state)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> shift(-40, 40);
    std::vector<tImageRect> cands;
    for (int i = 0; i < 1000; ++i) {
        const int nRow = (i / 40) * 80 + shift(rng);
        const int nCol = (i % 40) * 80 + shift(rng);
        cands.push_back({nRow, nCol, nRow + 100, nCol + 100});
    }
    std::shuffle(cands.begin(), cands.end(), rng);
    const std::vector<tImageRect> refs{{0, 0, 100, 100}};
    std::size_t nPicks = 0;
    for (auto _ : state) {
        const auto picks = CalibrateOrder(refs, cands);
        nPicks = picks.size();
        benchmark::DoNotOptimize(picks.data());
    }
    state.counters["picks"] = static_cast<double>(nPicks);
}
BENCHMARK(BM_CalibrateOrder1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
