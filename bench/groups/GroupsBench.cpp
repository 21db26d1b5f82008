// The groups file of a large collection: 10,000 images in 100 groups, read
// at start-up and written atomically at shut-down.

#include "app/ImagesAry.h"

#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// Both benchmarks start from the same generated text, which each writes to a file in its own
// temporary directory before timing begins. The read case then parses that file again on every
// pass. The write case loads it once and keeps saving the unchanged collection over the file it
// came from.
constexpr int kGroups = 100;
constexpr int kImagesPerGroup = 100;

std::string MakeGroupsFile()
{
    std::string bytes;
    for (int g = 0; g < kGroups; ++g) {
        bytes += "Group: 1 Target " + std::to_string(g) + "\n";
        for (int i = 0; i < kImagesPerGroup; ++i)
            bytes += "Image: /data/night" + std::to_string(g) + "/light_" + std::to_string(i) + ".fit\n";
    }
    return bytes;
}

void BM_ReadGroupsFile(benchmark::State& state)
{
    CTempDir dir;
    const std::string path = (dir / "QuenMark.ini").string();
    std::ofstream(path, std::ios::binary) << MakeGroupsFile();
    for (auto _ : state) {
        // Built inside the loop so that each pass starts from a new collection; its construction
        // and destruction are therefore part of the measured time.
        CImagesAry images;
        images.ReadGroupsFile(path);
        benchmark::DoNotOptimize(images.ImageCount());
    }
}
BENCHMARK(BM_ReadGroupsFile)->Unit(benchmark::kMillisecond);

void BM_WriteGroupsFile(benchmark::State& state)
{
    CTempDir dir;
    const std::string path = (dir / "QuenMark.ini").string();
    std::ofstream(path, std::ios::binary) << MakeGroupsFile();
    CImagesAry images;
    images.ReadGroupsFile(path);
    for (auto _ : state)
        images.WriteGroupsFile(path);
}
BENCHMARK(BM_WriteGroupsFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
