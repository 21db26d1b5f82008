// Read and write speed of the TIFF and JPEG handlers on 24-megapixel
// images (6000 x 4000), 8- and 16-bit, grey and RGB, with the peak memory of
// each call beyond the image itself.
//
//   build/bench/tiffjpeg/tiffjpeg_bench [--benchmark_filter=TIFF]
//
// MB/s counts the bytes of the image's samples in memory (items/s are
// pixels; a JPEG of a 16-bit image holds and reads back 8 bits). The files go to
// the system's temporary folder (normally served from the page cache), so
// the figures show the cost of the format layer rather than of a disk.
// "extra_MB" is the growth of the process's peak resident memory during the
// call beyond the samples of the image: the buffers of the format layer
// (Linux only; 0 elsewhere).

#include "imagefiles/JPEGImage.h"
#include "platform/ConsoleAppServices.h"
#include "imagefiles/PlainImageStore.h"
#include "imagefiles/TIFFImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Peak resident memory of the process in bytes (VmHWM), after resetting it
// to the current resident size when asked.
std::uint64_t PeakRSS(bool bReset)
{
#ifdef __linux__
    if (bReset) {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
#else
    (void)bReset;
#endif
    return 0;
}

std::uint64_t CurrentRSS()
{
#ifdef __linux__
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
#endif
    return 0;
}

std::filesystem::path BenchFile(const char* pszName)
{
    return std::filesystem::temp_directory_path() / ("qm_bench_" + std::to_string(getpid()) + "_" + pszName);
}

std::unique_ptr<CPlainImageStore> MakeImage(CConsoleAppServices& app, int nChannels, int nBits)
{
    auto p = std::make_unique<CPlainImageStore>(app.m_Settings);
    CImageDesc& d = p->m_Desc;
    d.m_nWidth = kWidth;
    d.m_nHeight = kHeight;
    d.m_nChannels = nChannels;
    d.m_nBits = nBits;
    d.m_nMaxValue = (1 << nBits) - 1;
    d.m_nXRes = d.m_nYRes = 300;
    p->CreateMx();
    // A smooth ramp with a little texture: realistic work for JPEG.
    const int n = kWidth * nChannels;
    for (int r = 0; r < kHeight; ++r) {
        for (int i = 0; i < n; ++i) {
            const unsigned v = static_cast<unsigned>((r / 4 + i / 12) * 37 + ((r * 7 + i * 13) & 15));
            if (nBits == 8)
                p->m_Mx.RowBytes(r)[i] = static_cast<std::uint8_t>(v);
            else
                p->m_Mx.RowWords(r)[i] = static_cast<std::uint16_t>(v * 97);
        }
    }
    return p;
}

double ImageBytes(int nChannels, int nBits)
{
    return double(kWidth) * kHeight * nChannels * (nBits / 8);
}

template <class tHandler>
void Write(benchmark::State& state, const char* pszFile)
{
    const int nChannels = static_cast<int>(state.range(0));
    const int nBits = static_cast<int>(state.range(1));
    CConsoleAppServices app{nullptr};
    auto image = MakeImage(app, nChannels, nBits);
    const auto path = BenchFile(pszFile);
    tHandler handler(path, *image, app);
    const std::uint64_t nBase = CurrentRSS();
    PeakRSS(true);
    for (auto _ : state) {
        if (!handler.Write())
            state.SkipWithError("write failed");
    }
    const std::uint64_t nPeak = PeakRSS(false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes(nChannels, nBits)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
    state.counters["extra_MB"] = nPeak > nBase ? double(nPeak - nBase) / 1e6 : 0.0;
    state.counters["image_MB"] = ImageBytes(nChannels, nBits) / 1e6;
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}

template <class tHandler>
void Read(benchmark::State& state, const char* pszFile)
{
    const int nChannels = static_cast<int>(state.range(0));
    const int nBits = static_cast<int>(state.range(1));
    CConsoleAppServices app{nullptr};
    const auto path = BenchFile(pszFile);
    {
        auto image = MakeImage(app, nChannels, nBits);
        tHandler writer(path, *image, app);
        if (!writer.Write()) {
            state.SkipWithError("write failed");
            return;
        }
    }
    // Each read fills a fresh image, so the matrix is part of the peak.
    double dExtra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto image = std::make_unique<CPlainImageStore>(app.m_Settings);
        tHandler handler(path, *image, app);
#ifdef __GLIBC__
        malloc_trim(0);  // the last image's rows go back to the system
#endif
        const std::uint64_t nBase = CurrentRSS();
        PeakRSS(true);
        state.ResumeTiming();
        if (!handler.Read(0))
            state.SkipWithError("read failed");
        state.PauseTiming();
        const std::uint64_t nPeak = PeakRSS(false);
        const int nStored = image->m_Desc.m_nChannels * image->m_Desc.m_nBits;
        const double dImage = double(kWidth) * kHeight * nStored / 8;
        dExtra = std::max(dExtra, (double(nPeak) - double(nBase) - dImage) / 1e6);
        state.counters["peak_MB"] = double(nPeak - std::min(nPeak, nBase)) / 1e6;
        image.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ImageBytes(nChannels, nBits)));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
    state.counters["extra_MB"] = std::max(dExtra, 0.0);
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}

void BM_TIFFWrite(benchmark::State& state)
{
    Write<CTIFFImage>(state, "w.tif");
}
void BM_TIFFRead(benchmark::State& state)
{
    Read<CTIFFImage>(state, "r.tif");
}
void BM_JPEGWrite(benchmark::State& state)
{
    Write<CJPEGImage>(state, "w.jpg");
}
void BM_JPEGRead(benchmark::State& state)
{
    Read<CJPEGImage>(state, "r.jpg");
}

void Shapes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"channels", "bits"});
    for (const int nChannels : {1, 3})
        for (const int nBits : {8, 16})
            b->Args({nChannels, nBits});
    // Wall time: a write ends with the data flushed to disk.
    b->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_TIFFWrite)->Apply(Shapes);
BENCHMARK(BM_TIFFRead)->Apply(Shapes);
BENCHMARK(BM_JPEGWrite)->Apply(Shapes);
BENCHMARK(BM_JPEGRead)->Apply(Shapes);

BENCHMARK_MAIN();
