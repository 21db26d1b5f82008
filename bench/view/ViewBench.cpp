// The image view's drawing on 24-megapixel images into a 2560 x 1440 client:
// full paints at fit and 1:1, magnified, raw images with a warm and a cold
// display cache, a whole cache pass and how long a stop takes.

#include "imagedata/ImageData.h"
#include "platform/AppSeam.h"
#include "view/DisplayCache.h"
#include "view/Render.h"
#include "view/Zoom.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kClientW = 2560, kClientH = 1440;

// Pass -1 as nBayer for an image without a mosaic. The generator's seed is fixed, so repeated runs
// of one build paint the same pixels.
std::unique_ptr<CImageData> MakeImage(int nChannels, int nBayer)
{
    CImageDesc desc;
    desc.m_nChannels = nChannels;
    desc.m_nBits = 16;
    desc.m_nMaxValue = 65535;
    desc.m_nWidth = kWidth;
    desc.m_nHeight = kHeight;
    desc.m_nBayerPattern = nBayer;
    auto image = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    image->m_bDataPresent = true;
    // A sky: a smooth background with a gradient, noise of a few hundred
    // levels and a star every few thousand pixels.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 150.0);
    std::uniform_int_distribution<int> star(0, 2999);
    CImageMx& mx = *image->m_pMx;
    for (int r = 0; r < kHeight; ++r) {
        std::uint16_t* p = mx.RowWords(r);
        for (int i = 0; i < mx.Row(r).GetSize(); ++i) {
            // i counts samples, so i / nChannels is the pixel column. The last factor is 0 for one
            // channel and 1 for RGB, where it lifts the second and third channels by 200 and 400
            // levels. Without noise the background ends near 7,200 in the far corner.
            double d = 3000.0 + r * 0.5 + (i / nChannels) * 0.3 + noise(rng) + (i % 3) * 200.0 * (nChannels == 3);
            // The draw is made per sample, with a chance of 1 in 3000, so in RGB it brightens a
            // single channel.
            if (star(rng) == 0)
                d += 30000.0;
            p[i] = static_cast<std::uint16_t>(std::clamp(d, 0.0, 65535.0));
        }
    }
    image->m_bAutoScale = true;
    image->m_pMx->m_bGamma = true;
    // Only mosaic images turn the display cache on, which is why just the raw paints come in warm
    // and cold variants.
    image->m_pMx->m_bDisplayCache = nBayer >= 0;
    image->SetDisplayLevels(true);
    return image;
}

// Built on first use and then kept, so a filtered run pays only for the images it paints, and the
// library's repeated calls of a benchmark don't build them again.
CImageData& Grey()
{
    static auto p = MakeImage(1, -1);
    return *p;
}
CImageData& Rgb()
{
    static auto p = MakeImage(3, -1);
    return *p;
}
// The paint, pass and stop benchmarks share this image and its cache. Whatever one leaves there is
// met by the next, so each sets the state it needs before timing.
CImageData& Raw()
{
    static auto p = MakeImage(1, 0);
    return *p;
}

void Paint(benchmark::State& state, CImageData& image, int nZoom, bool bColdCache)
{
    tRenderView view;
    view.pImage = &image;
    view.nZoom = nZoom;
    // The plan is made once, so the loop times the rendering alone and not the planning.
    const tPaintPlan plan = PlanPaint(view);
    const tClipBox clip{0, 0, kClientW, kClientH};
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kClientW) * kClientH * 3);
    RenderBand(plan, clip, buffer.data(), kClientW * 3);  // warms the cache where there is one
    for (auto _ : state) {
        if (bColdCache) {
            // Clearing is kept out of the time, but refilling what the paint needs is in it.
            state.PauseTiming();
            image.m_pMx->ClearDisplayCache();
            state.ResumeTiming();
        }
        RenderBand(plan, clip, buffer.data(), kClientW * 3);
        benchmark::DoNotOptimize(buffer.data());
    }
    // Items are client pixels, 3,686,400 per paint at any zoom, not pixels of the image.
    state.SetItemsProcessed(state.iterations() * kClientW * kClientH);
}

// Height is the tighter side here: 4000 / 1440 is about 2.8, against 6000 / 2560, about 2.3.
const int kFit = zoom::Fit(kWidth, kHeight, kClientW, kClientH);

void BM_PaintGrey16Fit(benchmark::State& s)
{
    Paint(s, Grey(), kFit, false);
}
void BM_PaintGrey16OneToOne(benchmark::State& s)
{
    Paint(s, Grey(), 1, false);
}
void BM_PaintRgb16Fit(benchmark::State& s)
{
    Paint(s, Rgb(), kFit, false);
}
void BM_PaintRgb16OneToOne(benchmark::State& s)
{
    Paint(s, Rgb(), 1, false);
}
void BM_PaintGrey16Mag4(benchmark::State& s)
{
    // Negative zooms magnify; at four times, the client spans just 640 x 360 image pixels.
    Paint(s, Grey(), -4, false);
}
void BM_PaintRgb16Mag4(benchmark::State& s)
{
    Paint(s, Rgb(), -4, false);
}
void BM_PaintRawWarmOneToOne(benchmark::State& s)
{
    Paint(s, Raw(), 1, false);
}
void BM_PaintRawWarmFit(benchmark::State& s)
{
    Paint(s, Raw(), kFit, false);
}
void BM_PaintRawColdOneToOne(benchmark::State& s)
{
    Paint(s, Raw(), 1, true);
}

// A whole pass of the display-cache thread over a cleared 24 MP cache.
void BM_CachePass24MP(benchmark::State& state)
{
    CImageData& raw = Raw();
    CDisplayCacheThread thread;
    for (auto _ : state) {
        state.PauseTiming();
        raw.m_pMx->ClearDisplayCache();
        state.ResumeTiming();
        thread.StartPass({&raw});
        // Completion is polled, so a measured pass can run over by the length of a sleep.
        while (!thread.IsIdle())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The field holds a row index, hence the 1 added: 3999 after a full pass gives 4000 rows.
    state.counters["rows"] = static_cast<double>(raw.m_pMx->m_nCachedRow.load() + 1);
}

// How long StopPass(wait) takes once a pass runs: p50, p99 and the worst, in ms.
void BM_CacheStopLatency(benchmark::State& state)
{
    CImageData& raw = Raw();
    CDisplayCacheThread thread;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> delay(1, 8);
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        raw.m_pMx->ClearDisplayCache();
        thread.StartPass({&raw});
        // The varied wait, 1 to 8 ms, makes the stops land at different points of a pass. It falls
        // in the paused part, so it isn't measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
        state.ResumeTiming();
        // The library reports a mean over the iterations; percentiles need each stop's own time,
        // so it is taken here as well.
        const auto t0 = std::chrono::steady_clock::now();
        thread.StopPass(true);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    // With 200 sorted times, 0.5 picks index 100 and 0.99 picks index 198, one below the worst.
    // The min keeps a q of 1 inside the vector.
    auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = times.back();
}

}  // namespace

BENCHMARK(BM_PaintGrey16Fit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintGrey16OneToOne)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintRgb16Fit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintRgb16OneToOne)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintGrey16Mag4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintRgb16Mag4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintRawWarmOneToOne)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintRawWarmFit)->Unit(benchmark::kMillisecond)->UseRealTime();
// Paused work doesn't count towards the library's time target, so a fixed count bounds how often
// the cache is cleared and refilled.
BENCHMARK(BM_PaintRawColdOneToOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_CachePass24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The count also sets how fine the percentiles are: with fewer than 100 stops, p99 would be the
// same sample as the worst.
BENCHMARK(BM_CacheStopLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

BENCHMARK_MAIN();
