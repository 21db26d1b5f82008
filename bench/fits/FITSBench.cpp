// Read and write speed of the FITS handler on a 24-megapixel (6000 x 4000)
// 16-bit frame, grey and RGB, colour by pixels and by planes, both axis
// origins, with the peak resident memory of each case.
//
//   build/bench/fits/fits_bench [--benchmark_filter=...]
//
// MB/s counts the bytes of the data unit. "peak_MB" is the process's peak
// resident set while the case ran (Linux: reset through clear_refs before
// each case); "image_MB" is the size of the image matrix for comparison.
// Writes go through a temporary file that is synced and renamed into place,
// so the write figures include the sync to disk.

#include "imagedata/ImageDesc.h"
#include "platform/ConsoleAppServices.h"
#include "imagedata/ImageMx.h"
#include "imagefiles/FITSImage.h"
#include "imagefiles/PlainImageStore.h"

#include <benchmark/benchmark.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;

std::unique_ptr<CPlainImageStore> MakeImage(int nChannels)
{
    auto pImage = std::make_unique<CPlainImageStore>(tCoreSettings{});
    CImageDesc& d = pImage->m_Desc;
    d.m_nWidth = Width;
    d.m_nHeight = Height;
    d.m_nChannels = nChannels;
    d.m_nBits = 16;
    d.m_nMaxValue = 65535;
    pImage->CreateMx();
    for (int r = 0; r < Height; ++r) {
        std::uint16_t* p = pImage->m_Mx.RowWords(r);
        for (int n = 0; n < Width * nChannels; ++n)
            p[n] = static_cast<std::uint16_t>(r * 131 + n * 7);
    }
    return pImage;
}

// Gives freed memory back to the system and restarts the peak count.
void ResetPeakMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMemoryMB()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.rfind("VmHWM:", 0) == 0)
            return std::stod(strLine.substr(6)) / 1024.0;
    return 0.0;
}

std::filesystem::path BenchFile(int nChannels, int nLayout, int nOrigin)
{
    return std::filesystem::temp_directory_path() /
           ("qm_fits_bench_" + std::to_string(nChannels) + std::to_string(nLayout) + std::to_string(nOrigin) + ".fits");
}

CFITSParms Parms(const CImageDesc& desc, int nLayout, int nOrigin)
{
    CFITSParms parms;
    parms.m_nColourLayout = nLayout;
    parms.m_nAxisOrigin = nOrigin;
    parms.InitFromImage(desc);
    return parms;
}

void Report(benchmark::State& state, int nChannels)
{
    const double dBytes = 2.0 * Width * Height * nChannels;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dBytes));
    state.counters["peak_MB"] = PeakMemoryMB();
    state.counters["image_MB"] = dBytes / (1024.0 * 1024.0);
}

void BM_FITSWrite(benchmark::State& state)
{
    const int nChannels = static_cast<int>(state.range(0));
    const int nLayout = static_cast<int>(state.range(1));
    const int nOrigin = static_cast<int>(state.range(2));
    ResetPeakMemory();
    auto pImage = MakeImage(nChannels);
    CFITSDesc header(Parms(pImage->m_Desc, nLayout, nOrigin), pImage->m_Desc);
    CConsoleAppServices app{nullptr};
    const auto path = BenchFile(nChannels, nLayout, nOrigin);
    CFITSImage fits(path, *pImage, app, header);
    for (auto _ : state)
        if (!fits.Write())
            state.SkipWithError(fits.ErrorText().c_str());
    Report(state, nChannels);
}

void BM_FITSRead(benchmark::State& state)
{
    const int nChannels = static_cast<int>(state.range(0));
    const int nLayout = static_cast<int>(state.range(1));
    const int nOrigin = static_cast<int>(state.range(2));
    const auto path = BenchFile(nChannels, nLayout, nOrigin);
    CConsoleAppServices app{nullptr};
    CFITSParms parms;
    {
        auto pImage = MakeImage(nChannels);
        parms = Parms(pImage->m_Desc, nLayout, nOrigin);
        CFITSDesc header(parms, pImage->m_Desc);
        CFITSImage fits(path, *pImage, app, header);
        if (!fits.Write()) {
            state.SkipWithError(fits.ErrorText().c_str());
            return;
        }
    }
    ResetPeakMemory();
    for (auto _ : state) {
        CPlainImageStore image{tCoreSettings{}};
        CFITSDesc header(parms);
        CFITSImage fits(path, image, app, header);
        if (!fits.Read(0))
            state.SkipWithError(fits.ErrorText().c_str());
    }
    Report(state, nChannels);
    std::filesystem::remove(path);
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"channels", "planes", "bottomup"});
    for (int nOrigin : {0, 1})
        b->Args({1, 0, nOrigin});
    for (int nLayout : {0, 1})
        for (int nOrigin : {0, 1})
            b->Args({3, nLayout, nOrigin});
    b->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
}

BENCHMARK(BM_FITSWrite)->Apply(Cases);
BENCHMARK(BM_FITSRead)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
