// Pixel-access throughput of the image model on 24-megapixel frames:
// plain, demosaiced, interpolated and display reads, at 1 and 32 threads.
// Items are pixels: the items_per_second column reads as pixels per second.

#include "imagedata/ImageData.h"
#include "imagedata/InterpSimd.h"
#include "platform/AppSeam.h"
#include "tests/support/SimdSwitch.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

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
    std::mt19937 rng(17);
    for (int r = 0; r < kHeight; ++r) {
        std::uint16_t* p = image->m_pMx->RowWords(r);
        for (int i = 0; i < kWidth * nChannels; ++i)
            p[i] = static_cast<std::uint16_t>(2000 + rng() % 30000);
    }
    if (nBayer >= 0) {
        image->m_pMx->m_dMult[0] = 1.8;
        image->m_pMx->m_dMult[2] = 1.4;
        image->m_pMx->m_nClipMax = 65535;
    }
    return image;
}

CImageData& RgbImage()
{
    static const auto image = MakeImage(3, -1);
    return *image;
}

CImageData& MonoImage()
{
    static const auto image = MakeImage(1, -1);
    return *image;
}

CImageData& BayerImage()
{
    static const auto image = [] {
        auto p = MakeImage(1, 0);
        p->m_pMx->m_bDisplayCache = true;
        p->m_pMx->m_bGamma = true;
        p->SetDisplayLevels(true);
        return p;
    }();
    return *image;
}

// Runs fn(row) over rows shared out among the benchmark's threads.
template <class Fn>
void OverRows(benchmark::State& state, Fn fn)
{
    int nRow = static_cast<int>(state.thread_index());
    const int nStep = static_cast<int>(state.threads());
    for (auto _ : state) {
        fn(nRow);
        nRow += nStep;
        if (nRow >= kHeight)
            nRow = static_cast<int>(state.thread_index());
    }
    state.SetItemsProcessed(state.iterations() * kWidth);
}

void BM_GetPixelWords(benchmark::State& state)
{
    const CImageMx& mx = *RgbImage().m_pMx;
    OverRows(state, [&](int r) {
        std::uint16_t t[3];
        unsigned nSum = 0;
        for (int c = 0; c < kWidth; ++c) {
            mx.GetPixelWords(r, c, t, MXF_RGB, 0);
            nSum += t[0];
        }
        benchmark::DoNotOptimize(nSum);
    });
}

void BM_GetBayerPixelWords(benchmark::State& state)
{
    const CImageMx& mx = *BayerImage().m_pMx;
    const int nMethod = static_cast<int>(state.range(0));
    OverRows(state, [&](int r) {
        std::uint16_t t[3];
        unsigned nSum = 0;
        for (int c = 0; c < kWidth; ++c) {
            mx.GetBayerPixelWords(r, c, t, MXF_RGB, nMethod, 0);
            nSum += t[0];
        }
        benchmark::DoNotOptimize(nSum);
    });
}

void BM_GetPixelWordsAt(benchmark::State& state, CImageData& (*image)())
{
    const CImageMx& mx = *image().m_pMx;
    const int nMethod = static_cast<int>(state.range(0));
    OverRows(state, [&](int r) {
        std::uint16_t t[3];
        unsigned nSum = 0;
        const double y = r + 0.37;
        for (int c = 0; c < kWidth; ++c) {
            mx.GetPixelWordsAt(y, c + 0.61, t, nMethod);
            nSum += t[0];
        }
        benchmark::DoNotOptimize(nSum);
    });
}

void BM_GetPixelWordsAtRgb(benchmark::State& state)
{
    BM_GetPixelWordsAt(state, RgbImage);
}

void BM_GetPixelWordsAtBayer(benchmark::State& state)
{
    BM_GetPixelWordsAt(state, BayerImage);
}

// A resampling pass over an image: each output row reads along a line
// turned by a small angle and scaled a little, so that both fractions change
// from pixel to pixel as they do when an image is registered. The second
// argument 0 switches the vector kernels off, for comparison with the scalar
// loops.
void BM_GetPixelWordsAtResample(benchmark::State& state, CImageData& (*image)())
{
    const CImageMx& mx = *image().m_pMx;
    const int nMethod = static_cast<int>(state.range(0));
    constexpr double dCos = 0.99985, dSin = 0.0173;  // about 1 degree, scale 1.0001
    OverRows(state, [&](int r) {
        std::uint16_t t[3];
        unsigned nSum = 0;
        double y = 2.31 + r * dCos * 0.995, x = 2.77 - r * dSin;
        for (int c = 0; c < kWidth; ++c) {
            mx.GetPixelWordsAt(y, x, t, nMethod);
            nSum += t[0];
            y += dSin;
            x += dCos;
        }
        benchmark::DoNotOptimize(nSum);
    });
}

void BM_GetPixelWordsAtResampleRgb(benchmark::State& state)
{
    BM_GetPixelWordsAtResample(state, RgbImage);
}

void BM_GetPixelWordsAtResampleMono(benchmark::State& state)
{
    BM_GetPixelWordsAtResample(state, MonoImage);
}

// Before and after the threads of one run: the vector kernels as its second
// argument says, then on again.
void SetSimd(const benchmark::State& state)
{
    interpsimd::SetEnabled(state.range(1) != 0);
}

void RestoreSimd(const benchmark::State&)
{
    interpsimd::SetEnabled(true);
}

// Cold: every pixel demosaiced, mapped and stored in the cache (the image is
// shown raw, so entries are not read back). Warm: every pixel from the cache.
void BM_GetDisplayPixel(benchmark::State& state)
{
    CImageData& image = BayerImage();
    const bool bWarm = state.range(0) != 0;
    if (state.thread_index() == 0) {
        image.m_bShowColour = bWarm;
        if (bWarm) {
            std::uint8_t b[3];
            for (int r = 0; r < kHeight; ++r)
                for (int c = 0; c < kWidth; ++c)
                    image.GetDisplayPixel(r, c, b, MXF_RGB | MXF_BAYER, 1);
        }
    }
    OverRows(state, [&](int r) {
        std::uint8_t b[3];
        unsigned nSum = 0;
        for (int c = 0; c < kWidth; ++c) {
            image.GetDisplayPixel(r, c, b, MXF_RGB | MXF_BAYER, 1);
            nSum += b[0];
        }
        benchmark::DoNotOptimize(nSum);
    });
}

void Threads(benchmark::internal::Benchmark* b)
{
    b->Threads(1)->Threads(32)->UseRealTime();
}

}  // namespace

// The statistics that the first Locate Stars call or display builds: the
// histograms and the black and white levels, rebuilt each iteration.
// Arg: 0 grey, 1 RGB, 2 Bayer (with the raw histogram and black offsets).
void BM_UpdateStatistics(benchmark::State& state)
{
    const int nKind = static_cast<int>(state.range(0));
    CImageData& image = nKind == 0 ? MonoImage() : nKind == 1 ? RgbImage() : BayerImage();
    for (auto _ : state)
        image.UpdateStatistics(true, nKind == 2, nKind == 2);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_UpdateStatistics)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetPixelWords)->Apply(Threads);
BENCHMARK(BM_GetBayerPixelWords)->Arg(INTERP_BICUBIC)->Arg(INTERP_BILINEAR)->Apply(Threads);
BENCHMARK(BM_GetPixelWordsAtRgb)->Arg(INTERP_BICUBIC)->Arg(INTERP_BILINEAR)->Apply(Threads);
BENCHMARK(BM_GetPixelWordsAtResampleRgb)
    ->ArgsProduct({{INTERP_BICUBIC, INTERP_BILINEAR}, {1, 0}})
    ->Setup(SetSimd)
    ->Teardown(RestoreSimd)
    ->Apply(Threads);
BENCHMARK(BM_GetPixelWordsAtResampleMono)
    ->ArgsProduct({{INTERP_BICUBIC, INTERP_BILINEAR}, {1, 0}})
    ->Setup(SetSimd)
    ->Teardown(RestoreSimd)
    ->Apply(Threads);
BENCHMARK(BM_GetPixelWordsAtBayer)->Arg(INTERP_BICUBIC)->Arg(INTERP_BILINEAR)->Apply(Threads);
BENCHMARK(BM_GetDisplayPixel)->Arg(0)->Arg(1)->Apply(Threads);

BENCHMARK_MAIN();
