// Times of the image operations on large images held in memory.
//
//   operations_times [--frames N] [--distinct D] [--threads 1,8,32] [--rows R --cols C] [--repeat K] [--general]
//                    [CASE...]
//
// Stacking cases (Combine over N frames of R x C, origins offset by up to
// 16 pixels and data areas like registered frames', union of the
// rectangles): avg-mono16, avg-rgb16, wavg-rgb16 (weighted), median-rgb16,
// medmean-rgb16, sum-rgb16, overlay-rgb16, bayer-rgb16 (Bayer sources
// demosaiced). To keep memory within a shared machine's means, the frames
// share D distinct pixel buffers (Bayer frames keep whole-image masks, as
// raw frames are stacked unregistered) (each far larger than any cache, so the
// memory traffic is that of N distinct frames); every frame has its own
// origin and crop mask. --general sends every Combine row through the
// general code instead of its faster paths, for comparing the two.
//
// copy-mono16 and copy-rgb16 measure the memory's limit for those stacks:
// the same frames' rows copied row by row into a small buffer on the same
// threads, so that their source megapixels per second are what reading
// the frames alone allows.
//
// Single-image cases on one R x C image: calibrate, dark, flat, splitraw,
// rotate90, croppad, merge; Capture Display of a 16-bit image shown with
// gamma: capture-grey16, capture-rgb16, capture-raw-cold (a raw image shown
// in colour, its display cache cleared before each run, the clearing
// timed with it) and capture-raw-warm (the cache full).
//
// Prints per case and thread count the best wall time of K runs, source
// megapixels per second and the speed-up against the first thread count,
// then the peak resident memory.
#include "operations/CaptureDisplay.h"
#include "operations/Calibrate.h"
#include "operations/Combine.h"
#include "operations/CropPad.h"
#include "operations/Merge.h"
#include "operations/Preprocess.h"
#include "operations/RotateFlip.h"
#include "operations/Split.h"

#include "imagedata/ImageData.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct tOptions {
    int nFrames = 50;
    int nDistinct = 6;
    std::vector<int> threads{1, 8, 32};
    int nRows = 4000;
    int nCols = 6000;
    int nRepeat = 2;
    bool bGeneral = false;
    std::vector<std::string> cases;
};

CImageDesc Desc(int nRows, int nCols, int nChannels, int nBits, int nBayer = -1)
{
    CImageDesc d;
    d.m_nChannels = nChannels;
    d.m_nBits = nBits;
    d.m_nMaxValue = (1 << nBits) - 1;
    d.m_nWidth = nCols;
    d.m_nHeight = nRows;
    d.m_nBayerPattern = nBayer;
    return d;
}

std::unique_ptr<CImageData> NewImage(const CImageDesc& d)
{
    return std::make_unique<CImageData>(0, &d, tCoreSettings{});
}

// A smooth field with noise, as sky frames have.
template <class T>
void FillRows(CImageMx& mx, unsigned nSeed, unsigned nMax)
{
    std::mt19937 rng(nSeed);
    std::uniform_int_distribution<unsigned> noise(0, nMax / 16);
    const int n = mx.m_nChannels >= 3 ? 3 : 1;
    for (int r = 0; r < mx.m_nRows; ++r) {
        T* p = nullptr;
        if constexpr (sizeof(T) == 2)
            p = mx.RowWords(r);
        else
            p = mx.RowBytes(r);
        for (int i = 0; i < mx.m_nCols * n; ++i)
            p[i] = static_cast<T>(
                std::min(nMax, nMax / 4 + (static_cast<unsigned>(r + i) % 512) * (nMax / 2048) + noise(rng)));
    }
}

void Fill(CImageData& image, unsigned nSeed)
{
    if (image.m_pMx->m_b16Bit)
        FillRows<std::uint16_t>(*image.m_pMx, nSeed, static_cast<unsigned>(image.m_Desc.m_nMaxValue));
    else
        FillRows<std::uint8_t>(*image.m_pMx, nSeed, static_cast<unsigned>(image.m_Desc.m_nMaxValue));
}

// The data area of a registered frame: a slightly turned rectangle inset
// from the edges, one span per row.
void RegisteredMask(CImageData& image, int k)
{
    CMask& m = image.m_pMx->m_CropMask;
    const int nRows = image.m_pMx->m_nRows, nCols = image.m_pMx->m_nCols;
    m.InitWhole(nRows, nCols);
    m.m_bWhole = false;
    const double slope = 0.001 * (1 + k % 5);
    for (int r = 0; r < nRows; ++r) {
        const int a = 4 + static_cast<int>(r * slope);
        const int b = nCols - 4 - static_cast<int>((nRows - r) * slope);
        if (a < b)
            m[r] = {a, b};
    }
}

// Makes image share the samples of shared row for row.
template <class T>
void ShareRows(CImageMx& mx, const CImageMx& from)
{
    for (int r = 0; r < mx.m_nRows; ++r) {
        auto& dst = static_cast<CImageMxRowOf<T>&>(mx.Row(r));
        const auto& src = static_cast<const CImageMxRowOf<T>&>(from.Row(r));
        // The frames are only read: a copy would double the memory, so the
        // row aliases the distinct frame's samples without owning them.
        dst.Samples() = CRowSamples<T>::InBlock(const_cast<T*>(src.Data()), src.Samples().size());
    }
}

struct tStack {
    std::vector<std::unique_ptr<CImageData>> distinct;
    std::vector<std::unique_ptr<CImageData>> frames;
};

tStack MakeStack(const tOptions& o, int nChannels, int nBits, int nBayer)
{
    tStack s;
    for (int i = 0; i < std::min(o.nDistinct, o.nFrames); ++i) {
        s.distinct.push_back(NewImage(Desc(o.nRows, o.nCols, nChannels, nBits, nBayer)));
        Fill(*s.distinct.back(), 100u + static_cast<unsigned>(i));
    }
    for (int i = 0; i < o.nFrames; ++i) {
        CImageDesc d = Desc(o.nRows, o.nCols, nChannels, nBits, nBayer);
        d.m_nOriginRow = (i * 7) % 33 - 16;
        d.m_nOriginCol = (i * 13) % 33 - 16;
        auto p = std::make_unique<CImageData>(0, &d, tCoreSettings{});
        const CImageMx& from = *s.distinct[static_cast<std::size_t>(i % o.nDistinct)]->m_pMx;
        // Release the frame's own samples first, then alias.
        for (int r = 0; r < o.nRows; ++r)
            p->m_pMx->Row(r).RemoveAll();
        if (nBits > 8)
            ShareRows<std::uint16_t>(*p->m_pMx, from);
        else
            ShareRows<std::uint8_t>(*p->m_pMx, from);
        // Raw frames are stacked as they were taken (registration makes
        // colour images), so their masks are whole; the others have the
        // data areas of registered frames.
        if (nBayer < 0)
            RegisteredMask(*p, i);
        s.frames.push_back(std::move(p));
    }
    return s;
}

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Processor time of the best run, beside its wall time: on a shared
// machine the wall time depends on the others' load.
double g_dCpu = 0;

double Seconds(const std::function<void()>& fn)
{
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    g_dCpu = CpuSeconds() - c0;
    return d;
}

void Prepare(tOpnThreadParms& p, int nThreads)
{
    p.m_nProcessors = nThreads;
    p.ResetForStart(false);
}

void Report(const std::string& name, int nThreads, double dBest, double dCpu, double dMpx, double dFirst)
{
    std::printf("%-16s %3d threads  %8.3f s  (cpu %8.3f s)  %9.1f Mpx/s  speed-up %5.1f\n", name.c_str(), nThreads,
                dBest, dCpu, dMpx / dBest, dFirst / dBest);
    std::fflush(stdout);
}

void RunCombine(const tOptions& o, const std::string& name, int nFn, int nChannels, int nBits, int nBayer,
                bool bWeighted)
{
    tStack s = MakeStack(o, nBayer >= 0 ? 1 : nChannels, nBits, nBayer);
    CImageDesc rd = Desc(o.nRows + 32, o.nCols + 32, nChannels, 16);
    rd.m_nOriginRow = -16;
    rd.m_nOriginCol = -16;
    auto result = NewImage(rd);
    tCombineJob job;
    for (std::size_t i = 0; i < s.frames.size(); ++i)
        job.sources.push_back({s.frames[i].get(), bWeighted ? 0.5 + static_cast<double>(i % 7) * 0.25 : 1.0});
    job.nFunction = nFn;
    job.nRectMode = CombineUnion;
    job.nInterpolation = 2;
    job.pResult = result.get();
    job.bGeneralRows = o.bGeneral;
    const double dMpx = static_cast<double>(o.nFrames) * o.nRows * o.nCols / 1e6;
    double dFirst = 0;
    for (int n : o.threads) {
        double dBest = 1e30, dCpu = 0;
        for (int k = 0; k < o.nRepeat; ++k) {
            tOpnThreadParms p;
            Prepare(p, n);
            bool bAny = false;
            const double d = Seconds([&] { CombineRows(p, job, bAny); });
            if (d < dBest) {
                dBest = d;
                dCpu = g_dCpu;
            }
        }
        if (dFirst == 0)
            dFirst = dBest;
        Report(name, n, dBest, dCpu, dMpx, dFirst);
    }
}

// Every frame's rows copied into a row buffer of each thread, the rows
// shared among the threads as Combine shares them: how fast the memory
// gives the frames' samples.
void RunCopy(const tOptions& o, const std::string& name, int nChannels)
{
    tStack s = MakeStack(o, nChannels, 16, -1);
    const double dMpx = static_cast<double>(o.nFrames) * o.nRows * o.nCols / 1e6;
    const std::size_t nRowBytes = static_cast<std::size_t>(o.nCols) * static_cast<std::size_t>(nChannels) * 2;
    double dFirst = 0;
    for (int n : o.threads) {
        double dBest = 1e30, dCpu = 0;
        for (int k = 0; k < o.nRepeat; ++k) {
            std::atomic<int> next{0};
            std::atomic<std::size_t> sink{0};
            const double d = Seconds([&] {
                std::vector<std::thread> threads;
                for (int t = 0; t < n; ++t)
                    threads.emplace_back([&] {
                        std::vector<std::uint16_t> buf(nRowBytes / 2);
                        std::size_t x = 0;
                        for (int r; (r = next.fetch_add(1)) < o.nRows;) {
                            for (const auto& f : s.frames) {
                                std::memcpy(buf.data(), f->m_pMx->RowWords(r), nRowBytes);
                                x += buf[static_cast<std::size_t>(r) % buf.size()];
                            }
                        }
                        sink += x;
                    });
                for (std::thread& t : threads)
                    t.join();
            });
            if (d < dBest) {
                dBest = d;
                dCpu = g_dCpu;
            }
        }
        if (dFirst == 0)
            dFirst = dBest;
        Report(name, n, dBest, dCpu, dMpx, dFirst);
    }
}

void RunSingle(const tOptions& o, const std::string& name, const std::function<void(tOpnThreadParms&)>& fn)
{
    const double dMpx = static_cast<double>(o.nRows) * o.nCols / 1e6;
    double dFirst = 0;
    for (int n : o.threads) {
        double dBest = 1e30, dCpu = 0;
        for (int k = 0; k < o.nRepeat; ++k) {
            tOpnThreadParms p;
            Prepare(p, n);
            const double d = Seconds([&] { fn(p); });
            if (d < dBest) {
                dBest = d;
                dCpu = g_dCpu;
            }
        }
        if (dFirst == 0)
            dFirst = dBest;
        Report(name, n, dBest, dCpu, dMpx, dFirst);
    }
}

void RunSingleCases(const tOptions& o, const std::string& c)
{
    const int R = o.nRows, C = o.nCols;
    if (c == "calibrate") {
        auto src = NewImage(Desc(R, C, 3, 16));
        auto ref = NewImage(Desc(R, C, 3, 16));
        Fill(*src, 1);
        Fill(*ref, 2);
        RegisteredMask(*src, 1);
        auto res = NewImage(Desc(R, C, 3, 16));
        tCalibrateJob job{src.get(), ref.get(), res.get(), false, 2, "r", -1};
        RunSingle(o, c, [&](tOpnThreadParms& p) { Calibrate(p, job); });
    } else if (c == "dark" || c == "flat") {
        auto src = NewImage(Desc(R, C, 3, 16));
        auto frame = NewImage(Desc(R, C, 3, 16));
        Fill(*src, 1);
        Fill(*frame, 2);
        auto res = NewImage(Desc(R, C, 3, 16));
        tPreprocessJob job{src.get(), frame.get(), c == "dark" ? ImgDarkFrame : ImgFlatField, res.get(), "r", -1};
        RunSingle(o, c, [&](tOpnThreadParms& p) { Preprocess(p, job); });
    } else if (c == "splitraw") {
        auto src = NewImage(Desc(R, C, 1, 16, 0));
        Fill(*src, 1);
        const tRawSplitGeometry geo = RawSplitGeometry(*src);
        auto red = NewImage(Desc(geo.nRedRows, geo.nRedCols, 1, 16));
        auto green = NewImage(Desc(geo.nGreenRows, geo.nGreenCols, 1, 16));
        auto blue = NewImage(Desc(geo.nRedRows, geo.nRedCols, 1, 16));
        tSplitJob job;
        job.pSource = src.get();
        job.results = {red.get(), green.get(), blue.get()};
        RunSingle(o, c, [&](tOpnThreadParms& p) { SplitRaw(p, job); });
    } else if (c == "rotate90") {
        auto src = NewImage(Desc(R, C, 3, 16));
        Fill(*src, 1);
        CImageDesc d;
        SetUpRotateFlipResult(d, *src, 1, false);
        auto res = NewImage(d);
        tRotateFlipJob job{src.get(), 1, false, res.get(), "r"};
        RunSingle(o, c, [&](tOpnThreadParms& p) { RotateFlip(p, job); });
    } else if (c == "croppad") {
        auto src = NewImage(Desc(R, C, 3, 16));
        Fill(*src, 1);
        RegisteredMask(*src, 2);
        CImageDesc d = Desc(R + 200, C - 200, 3, 16);
        d.m_nOriginRow = -100;
        d.m_nOriginCol = 100;
        auto res = NewImage(d);
        tCropPadJob job;
        job.pSource = src.get();
        job.pResult = res.get();
        RunSingle(o, c, [&](tOpnThreadParms& p) { CropPad(p, job); });
    } else if (c == "merge") {
        std::vector<std::unique_ptr<CImageData>> srcs;
        for (int i = 0; i < 3; ++i) {
            srcs.push_back(NewImage(Desc(R, C, 1, 16)));
            Fill(*srcs.back(), static_cast<unsigned>(i));
            RegisteredMask(*srcs.back(), i);
        }
        auto res = NewImage(Desc(R, C, 3, 16));
        tMergeJob job;
        job.sources = {srcs[0].get(), srcs[1].get(), srcs[2].get()};
        job.pResult = res.get();
        RunSingle(o, c, [&](tOpnThreadParms& p) { Merge(p, job); });
    } else if (c.rfind("capture-", 0) == 0) {
        const bool bRaw = c.rfind("capture-raw", 0) == 0;
        const bool bWarm = c == "capture-raw-warm";
        auto src = NewImage(Desc(R, C, c == "capture-rgb16" ? 3 : 1, 16, bRaw ? 0 : -1));
        if (bRaw)
            src->m_pMx->SetBayerParms(src->m_Desc, true);
        src->m_bDataPresent = true;
        Fill(*src, 1);
        src->m_pMx->m_bGamma = true;
        src->m_pMx->m_bDisplayCache = bRaw;
        src->SetDisplayLevels(true);
        auto res = NewImage(Desc(R, C, bRaw ? 3 : src->m_Desc.m_nChannels, 8));
        tCaptureDisplayJob job;
        job.pSource = src.get();
        job.pResult = res.get();
        job.nInterpolation = bRaw ? 1 : 3;
        if (bWarm) {
            // A first capture fills the cache as the cache pass would.
            tOpnThreadParms p;
            Prepare(p, 8);
            CaptureDisplay(p, job);
            src->m_pMx->m_nCachedRow.store(R - 1);
        }
        RunSingle(o, c, [&](tOpnThreadParms& p) {
            if (bRaw && !bWarm)
                src->m_pMx->ClearDisplayCache();
            CaptureDisplay(p, job);
        });
    } else {
        std::fprintf(stderr, "unknown case %s\n", c.c_str());
    }
}

std::vector<int> ParseList(const char* p)
{
    std::vector<int> v;
    std::stringstream ss(p);
    std::string item;
    while (std::getline(ss, item, ','))
        v.push_back(std::atoi(item.c_str()));
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    tOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
        if (a == "--frames")
            o.nFrames = std::atoi(next());
        else if (a == "--distinct")
            o.nDistinct = std::max(1, std::atoi(next()));
        else if (a == "--threads")
            o.threads = ParseList(next());
        else if (a == "--rows")
            o.nRows = std::atoi(next());
        else if (a == "--cols")
            o.nCols = std::atoi(next());
        else if (a == "--repeat")
            o.nRepeat = std::max(1, std::atoi(next()));
        else if (a == "--general")
            o.bGeneral = true;
        else
            o.cases.push_back(a);
    }
    if (o.cases.empty())
        o.cases = {"avg-mono16",     "avg-rgb16",     "wavg-rgb16",       "median-rgb16",    "medmean-rgb16",
                   "sum-rgb16",      "overlay-rgb16", "bayer-rgb16",      "calibrate",       "dark",
                   "flat",           "splitraw",      "rotate90",         "croppad",         "merge",
                   "capture-grey16", "capture-rgb16", "capture-raw-cold", "capture-raw-warm"};
    struct tStackCase {
        int nFn, nChannels, nBits, nBayer;
        bool bWeighted;
    };
    const std::map<std::string, tStackCase> stacks = {
        {"avg-mono16", {CombineAverage, 1, 16, -1, false}},       {"avg-rgb16", {CombineAverage, 3, 16, -1, false}},
        {"sum-mono16", {CombineSum, 1, 16, -1, false}},           {"median-mono16", {CombineMedian, 1, 16, -1, false}},
        {"wavg-rgb16", {CombineAverage, 3, 16, -1, true}},        {"median-rgb16", {CombineMedian, 3, 16, -1, false}},
        {"medmean-rgb16", {CombineMedianMean, 3, 16, -1, false}}, {"sum-rgb16", {CombineSum, 3, 16, -1, false}},
        {"overlay-rgb16", {CombineOverlay, 3, 16, -1, false}},    {"bayer-rgb16", {CombineAverage, 3, 16, 0, false}},
    };
    for (const std::string& c : o.cases) {
        const auto it = stacks.find(c);
        if (c == "copy-mono16" || c == "copy-rgb16")
            RunCopy(o, c, c == "copy-rgb16" ? 3 : 1);
        else if (it != stacks.end())
            RunCombine(o, c, it->second.nFn, it->second.nChannels, it->second.nBits, it->second.nBayer,
                       it->second.bWeighted);
        else
            RunSingleCases(o, c);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak resident memory %.0f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
    return 0;
}
