// Metrics file of a big frame: 6000 x 4000 pixels, 200,000 located stars and
// a stars mask of a million span boundaries (about 12 MB on disk). Measures
// encoding and parsing in memory, and writing and reading the file.
#include "documents/DocMetrics.h"
#include "platform/ConsoleAppServices.h"
#include "documents/MetricsFile.h"
#include "documents/MetricsFormat.h"
#include "imagedata/ImageData.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

constexpr int Rows = 4000;
constexpr int Cols = 6000;
constexpr int StarsPerRow = 50;    // 200,000 stars
constexpr int BoundsPerRow = 250;  // 1,000,000 boundaries

// Built on the first call and then shared read-only by all the benchmarks, so they work on
// identical data.
const tMetricsRecord& BigRecord()
{
    static const tMetricsRecord rec = [] {
        tMetricsRecord r;
        r.nRows = Rows;
        r.nCols = Cols;
        r.rcCrop = {0, 0, Rows, Cols};
        r.bStarsLocated = true;
        // The stars lie in one flat array in row order, and these counts tell where each row ends.
        // They must add up to the array's size: 4000 rows of 50 make 200,000.
        r.starRowCounts.assign(Rows, StarsPerRow);
        r.stars.reserve(static_cast<std::size_t>(Rows) * StarsPerRow);
        for (int row = 0; row < Rows; ++row)
            for (int i = 0; i < StarsPerRow; ++i) {
                // Stars stand 120 columns apart, shifted by 0 to 6 with the row. Columns therefore
                // rise within a row, and the largest is 49 * 120 + 6 = 5886, inside the
                // 6000-column frame.
                const int col = i * (Cols / StarsPerRow) + row % 7;
                r.stars.push_back({static_cast<std::int16_t>(3 + i % 9), 100.0 + i, row, col, row - 0.2, col + 0.3});
            }
        r.starParms = {0.05, 0.2, 0.5, 1.0, 0.0};
        r.bHasStarsMask = true;
        r.starsMask.rowCounts.assign(Rows, BoundsPerRow);
        r.starsMask.bounds.reserve(static_cast<std::size_t>(Rows) * BoundsPerRow);
        // Boundaries rise strictly within a row: 0, 29, 48, 77 and so on up to 249 * 24 + 5 =
        // 5981, still inside the frame. BoundsPerRow is even, so they pair up into 125 spans with
        // none left open.
        for (int row = 0; row < Rows; ++row)
            for (int i = 0; i < BoundsPerRow; ++i)
                r.starsMask.bounds.push_back(i * (Cols / BoundsPerRow) + (i % 2) * 5);
        return r;
    }();
    return rec;
}

std::filesystem::path BenchPath()
{
    // The process id keeps two runs at the same time from sharing a file.
    return std::filesystem::temp_directory_path() / ("qm_metrics_bench_" + std::to_string(getpid()) + ".fit.qmx");
}

void BM_Encode(benchmark::State& state)
{
    for (auto _ : state) {
        auto bytes = EncodeMetrics(BigRecord());
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state)
{
    // Encoded once ahead of the loop, so only parsing is timed.
    const auto bytes = *EncodeMetrics(BigRecord());
    const tCoreSettings settings;
    for (auto _ : state) {
        // A fresh record in each pass makes the parser fill empty vectors, so their allocation is
        // part of the measured time.
        tMetricsRecord rec;
        const auto result = ParseMetrics(bytes, Rows, Cols, settings, rec);
        if (result.eStatus != tMetricsParseStatus::Ok)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(rec);
    }
    // Total bytes over all iterations, from which the library works out a throughput rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_WriteFile(benchmark::State& state)
{
    CConsoleAppServices app{nullptr};
    const auto path = BenchPath();
    for (auto _ : state) {
        CMetricsFile file(path, app, true);
        if (file.WriteFile(BigRecord()) != tMetricsWriteResult::Written)
            state.SkipWithError("not written");
    }
    // Removed only after the loop, so passes after the first write to a path that was already
    // written.
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state)
{
    CConsoleAppServices app{nullptr};
    const auto path = BenchPath();
    CMetricsFile file(path, app, true);
    // Puts the file in place before timing starts; the loop then reads the same file again and
    // again.
    file.WriteFile(BigRecord());
    for (auto _ : state) {
        tMetricsRecord rec;
        bool bOlder;
        if (file.ReadFile(Rows, Cols, rec, bOlder) != tMetricsReadResult::Read)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(rec);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

// A document of the big frame holding the record's stars and stars mask.
struct tBigDoc {
    CQuenMarkDocData doc;
    std::unique_ptr<CImageData> pImage;

    tBigDoc()
    {
        // One 16-bit channel of the same size as the record, so that the record's stars and mask
        // fit the image.
        CImageDesc desc;
        desc.m_nChannels = 1;
        desc.m_nBits = 16;
        desc.m_nMaxValue = 65535;
        desc.m_nHeight = Rows;
        desc.m_nWidth = Cols;
        pImage = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
        doc.m_PathName = BenchPath();
        // Has to come last: it dereferences pImage and fills both the document and the image from
        // the record.
        ApplyMetricsRecord(BigRecord(), false, doc, *pImage);
    }
};

// The document-level write: record built from the stars array and masks,
// encoded and written through a temporary file.
void BM_DocWriteMetrics(benchmark::State& state)
{
    CConsoleAppServices app{nullptr};
    tBigDoc big;
    for (auto _ : state) {
        if (!WriteMetrics(big.doc, *big.pImage, {}, app, true))
            state.SkipWithError("not written");
    }
    // The document supplies the name of its metrics file, which is derived apart from BenchPath,
    // so the cleanup asks it for that name.
    std::filesystem::remove(big.doc.GetMetricsFileName());
}
BENCHMARK(BM_DocWriteMetrics)->Unit(benchmark::kMillisecond);

// The document-level read: file read, checked and applied to the stars
// array and masks.
void BM_DocReadMetrics(benchmark::State& state)
{
    CConsoleAppServices app{nullptr};
    tBigDoc big;
    // The document writes its own file first, so the reads below take in what WriteMetrics
    // produced.
    WriteMetrics(big.doc, *big.pImage, {}, app, true);
    for (auto _ : state) {
        if (!ReadMetrics(big.doc, *big.pImage, big.doc.m_PathName, false, app, true))
            state.SkipWithError("not read");
    }
    // The document already held its stars before the first read, so a status alone would not show
    // that repeated reads keep the list intact. Exactly 4000 * 50 = 200,000 must remain, which
    // catches stars that were dropped as well as stars added twice.
    if (big.doc.m_Stars.GetStarCount() != Rows * StarsPerRow)
        state.SkipWithError("stars lost");
    std::filesystem::remove(big.doc.GetMetricsFileName());
}
BENCHMARK(BM_DocReadMetrics)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
