/*
 * Pins down the values the display code must give, from the choice of black and white levels to
 * the bytes of a pixel. Fixed levels pass through SetDisplayLevels into a lookup table, and
 * GetDisplayPixel turns stored words into three bytes, blue first, by way of that table. Further
 * tests cover gamma, channel flags, the cache of finished pixels and images whose data was
 * released. The cache tests rest on a convention checked earlier: whether the sum of the three
 * bytes is odd or even tells which method made them. The last test runs readers against a thread
 * that keeps clearing the cache.
 */
#include "TestImages.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// The tests that set m_nFixedWhite or m_nFixedBlack pass nKind 1; the others leave it at 0.
std::unique_ptr<CImageData> MakeImage(int nChannels, int nBits, int nHeight, int nWidth, int nBayer = -1, int nKind = 0)
{
    const CImageDesc desc = testimg::Desc(nChannels, nBits, nHeight, nWidth, nBayer);
    return std::make_unique<CImageData>(nKind, &desc, tCoreSettings{});
}

using tBytes = std::array<std::uint8_t, 3>;

// Also expects the pixel to be inside the image and its mask, so a test for a refused pixel has to
// call GetDisplayPixel directly.
tBytes Display(CImageData& image, int r, int c, unsigned nFlags, int nMethod = -1)
{
    tBytes out{0, 0, 0};
    EXPECT_EQ(image.GetDisplayPixel(r, c, out.data(), nFlags, nMethod), 1);
    return out;
}

unsigned Sum(const tBytes& b)
{
    return unsigned{b[0]} + b[1] + b[2];
}

}  // namespace

TEST(Display, EqualLevelsAreMovedApart)
{
    struct tCase {
        int nFixed;
        int nWhite, nBlack;
    };
    // Black normally gives way, as in 500 and 499. At 0 it cannot go lower, so white moves up to 1
    // instead. Without a gap the table's scale would divide by zero.
    const tCase cases[] = {{0, 1, 0}, {500, 500, 499}};
    for (const auto& c : cases) {
        auto image = MakeImage(1, 16, 2, 2, -1, 1);
        image->m_nFixedWhite = image->m_nFixedBlack = c.nFixed;
        image->SetDisplayLevels(true);
        EXPECT_EQ(image->m_nWhite, c.nWhite);
        EXPECT_EQ(image->m_nBlack, c.nBlack);
        EXPECT_EQ(image->m_nLUTWhite, c.nWhite);
    }
}

TEST(Display, LevelsMapFromFiveTo255AndReverseVideoSwapsThem)
{
    auto image = MakeImage(1, 16, 1, 3, -1, 1);
    image->m_nFixedWhite = 40000;
    image->m_nFixedBlack = 1000;
    image->SetDisplayLevels(true);
    image->m_pMx->Row(0).SetWord(0, 40000);  // at white
    image->m_pMx->Row(0).SetWord(1, 1000);   // at black
    image->m_pMx->Row(0).SetWord(2, 65535);  // above white
    const tBytes white = Display(*image, 0, 0, MXF_RGB, 2);
    const tBytes black = Display(*image, 0, 1, MXF_RGB, 2);
    EXPECT_EQ(Display(*image, 0, 2, MXF_RGB, 2)[0], 255);
    EXPECT_EQ(white[0], 255);
    // The darkest shown value is 5, not 0.
    EXPECT_EQ(black[0], 5);
    // Three bytes of 255 add up to 765, which is odd, so method 2 cannot leave all of them at 255.
    // That is why the exact checks read only the first byte.
    EXPECT_EQ(Sum(white) % 2, 0u);  // method 2 marks an even sum
    EXPECT_EQ(Sum(Display(*image, 0, 0, MXF_RGB, 1)) % 2, 1u);

    // The levels are not set again: reverse video must take effect at the next call.
    image->m_bReverse = true;
    EXPECT_EQ(Display(*image, 0, 0, MXF_RGB, 2)[0], 5);
    EXPECT_EQ(Display(*image, 0, 1, MXF_RGB, 2)[0], 255);
}

TEST(Display, LookupTableFormula)
{
    testimg::tMatrix m16(1, 16, 1, 1);
    std::vector<int> table;
    m16.mx.BuildLUT(table, 65535, 1000, 3000);
    // The scale is 32.768 here. Word 1001 gives 33 and white gives 65536, while anything below
    // black stops at -33, one rounded step under zero. There is no upper limit in the table: word
    // 65535 gives 2114683, so whoever reads it has to clamp.
    const double s = 65536.0 / 2000;
    for (int i : {0, 999, 1000, 1001, 2000, 3000, 65535})
        EXPECT_EQ(table[static_cast<std::size_t>(i)],
                  static_cast<int>(std::max(std::floor(s * (i - 1000) + 0.5), -std::floor(s + 0.5))))
            << i;
    testimg::tMatrix m8(1, 8, 1, 1);
    m8.mx.BuildLUT(table, 255, 10, 200);
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[10], 0);
    // White maps to 256, one more than a byte holds, so 8-bit entries need limiting after the
    // lookup as well.
    EXPECT_EQ(table[200], static_cast<int>(std::floor(256.0 / 190 * 190 + 0.5)));
}

TEST(Display, GammaTablesGiveTheFormulasValues)
{
    testimg::tMatrix m(3, 16, 1, 1);
    m.mx.m_dGamma = 0.65;
    std::mt19937 rng(1);
    for (int i = 0; i < 2000; ++i) {
        // Keeping red below 300 makes the channels very unequal. One factor, taken from their
        // mean, scales all three, so a bright channel can run into the limit of 255 while red
        // stays dark.
        const std::uint16_t w[3] = {static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()),
                                    static_cast<std::uint16_t>(rng() % 300)};
        std::uint8_t out[3];
        m.mx.GammaRGBWords(w, out);
        const double mean = (double(w[0]) + w[1] + w[2]) / 3;
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(out[k], std::min(255.0, std::floor(w[k] * std::pow(65535 / mean, 0.65) / 256 + 0.5)));
        std::uint8_t b[3] = {static_cast<std::uint8_t>(w[0]), static_cast<std::uint8_t>(w[1]),
                             static_cast<std::uint8_t>(w[2])};
        // GammaRGB overwrites its argument, so the expected values need a copy of the input.
        const std::uint8_t b0[3] = {b[0], b[1], b[2]};
        m.mx.GammaRGB(b);
        const double mb = (double(b0[0]) + b0[1] + b0[2]) / 3;
        // A black pixel has mean 0 and must come back unchanged, since the factor would divide by
        // zero.
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(b[k], mb == 0 ? b0[k] : std::min(255.0, std::floor(b0[k] * std::pow(255 / mb, 0.65) + 0.5)));
    }
    // A changed exponent takes effect.
    m.mx.m_dGamma = 0.3;
    // At the new exponent 1000 is scaled by about 3.507, which gives 14. Tables left over from
    // 0.65 would give 59.
    const std::uint16_t w[3] = {1000, 1000, 1000};
    std::uint8_t out[3];
    m.mx.GammaRGBWords(w, out);
    EXPECT_EQ(out[0], std::floor(1000 * std::pow(65.535, 0.3) / 256 + 0.5));
}

TEST(Display, ChannelSelection)
{
    auto image = MakeImage(3, 16, 1, 1, -1, 1);
    image->m_nFixedWhite = 65535;
    image->SetDisplayLevels(true);
    const std::uint16_t px[3] = {20000, 40000, 60000};  // blue, green, red
    image->m_pMx->SetPixelWords(0, 0, px);
    const tBytes all = Display(*image, 0, 0, MXF_RGB, 2);
    struct tCase {
        unsigned nFlags;
        tBytes expected;
    };
    // MXF_SINGLE copies one channel into all three bytes, and red wins when green is asked for
    // too. Grey is the sum of the shown bytes divided by 3, rounded down.
    const tCase cases[] = {
        {MXF_RED | MXF_BLUE, {all[0], 5, all[2]}},
        {MXF_BLUE, {all[0], 5, 5}},  // every channel not asked for shows as 5
        {MXF_GREEN, {5, all[1], 5}},
        {MXF_SINGLE | MXF_GREEN, {all[1], all[1], all[1]}},
        {MXF_SINGLE | MXF_RED | MXF_GREEN, {all[2], all[2], all[2]}},
        {MXF_GREY,
         {static_cast<std::uint8_t>(Sum(all) / 3), static_cast<std::uint8_t>(Sum(all) / 3),
          static_cast<std::uint8_t>(Sum(all) / 3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Display(*image, 0, 0, c.nFlags, 2), c.expected) << c.nFlags;

    tBytes untouched{1, 2, 3};
    // An all-zero rectangle holds no pixel, not even 0, 0. The call must then return 0 and leave
    // the caller's bytes alone.
    image->m_pMx->m_CropMask.m_rcBounds = {0, 0, 0, 0};
    EXPECT_EQ(image->GetDisplayPixel(0, 0, untouched.data(), MXF_RGB, 2), 0);
    EXPECT_EQ(untouched, (tBytes{1, 2, 3}));
}

TEST(Display, CacheEntriesCarryTheirMethodInTheirParity)
{
    auto image = MakeImage(1, 16, 4, 4, 0);
    CImageMx& mx = *image->m_pMx;
    mx.m_bDisplayCache = true;
    image->SetDisplayLevels(true);
    ASSERT_TRUE(mx.HasCacheBytes());

    // The sums are 21 and 22, so the first entry counts as method 1 and the second as method 2.
    // Reading these made-up values back shows that the answer came from the cache.
    const std::uint8_t odd[3] = {6, 7, 8}, even[3] = {6, 7, 9};
    ASSERT_TRUE(mx.StoreCacheEntry(1, 1, odd, mx.CacheGeneration()));
    ASSERT_TRUE(mx.StoreCacheEntry(1, 2, even, mx.CacheGeneration()));
    EXPECT_EQ(Display(*image, 1, 1, MXF_BAYER | MXF_RGB, 1), (tBytes{6, 7, 8}));
    // An odd entry is good enough for either method, but an even one serves method 2 only; asked
    // for method 1, the pixel is worked out again and replaces it.
    EXPECT_EQ(Display(*image, 1, 1, MXF_BAYER | MXF_RGB, 2), (tBytes{6, 7, 8}));
    EXPECT_EQ(Display(*image, 1, 2, MXF_BAYER | MXF_RGB, 2), (tBytes{6, 7, 9}));
    const tBytes recomputed = Display(*image, 1, 2, MXF_BAYER | MXF_RGB, 1);
    EXPECT_NE(recomputed, (tBytes{6, 7, 9}));
    EXPECT_EQ(Sum(recomputed) % 2, 1u);
    // The recomputed entry went into the cache.
    const std::uint32_t nEntry = mx.LoadCacheEntry(1, 2);
    // An entry packs the first byte lowest: 6, 7, 8 is stored as 0x080706. Zero means that nothing
    // is stored.
    EXPECT_EQ(nEntry & 0xFF, recomputed[0]);
    EXPECT_EQ((nEntry >> 16) & 0xFF, recomputed[2]);

    // An entry computed before a clear is not stored after it.
    const std::uint64_t nBefore = mx.CacheGeneration();
    // Clearing changes the generation. A caller must read it before computing a pixel, so that a
    // result based on old levels is refused afterwards.
    mx.ClearDisplayCache();
    EXPECT_FALSE(mx.StoreCacheEntry(2, 2, odd, nBefore));
    EXPECT_EQ(mx.LoadCacheEntry(2, 2), 0u);
    EXPECT_EQ(mx.LoadCacheEntry(1, 1), 0u);
    EXPECT_EQ(mx.m_nCachedRow.load(), -1);
    // Positions outside the cache are refused.
    EXPECT_FALSE(mx.StoreCacheEntry(4, 0, odd, mx.CacheGeneration()));
    EXPECT_FALSE(mx.StoreCacheEntry(0, -1, odd, mx.CacheGeneration()));
    EXPECT_EQ(mx.LoadCacheEntry(-1, 0), 0u);

    // Freeing also switches the cache flag off, so the flag must be set again before a cache can
    // be used.
    mx.FreeDisplayCache();
    EXPECT_FALSE(mx.HasCacheBytes());
    EXPECT_FALSE(mx.m_bDisplayCache);
}

TEST(Display, ReleasedImageShowsBlackOutsideItsStars)
{
    auto image = MakeImage(1, 16, 4, 8);
    image->SetDisplayLevels(true);
    for (int c = 0; c < 8; ++c)
        image->m_pMx->Row(1).SetWord(c, 30000);
    // Taken before the release, as the reference for a pixel inside the star.
    const tBytes before = Display(*image, 1, 3, MXF_RGB, 2);
    image->m_StarsMask[1] = {2, 5};
    ASSERT_TRUE(image->ReleaseImageData());
    EXPECT_EQ(Display(*image, 1, 3, MXF_RGB, 2), before);
    EXPECT_EQ(Display(*image, 1, 6, MXF_RGB, 2), (tBytes{0, 0, 0}));
    // Released pixels are 0 in every channel, not the 5 that a channel left out by the flags shows
    // otherwise.
    EXPECT_EQ(Display(*image, 0, 0, MXF_RED, 2), (tBytes{0, 0, 0}));
}

TEST(DisplayCacheThreads, ConcurrentStoresAndClears)
{
    constexpr int N = 32;
    auto image = MakeImage(1, 16, N, N, 0);
    std::mt19937 rng(3);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            image->m_pMx->Row(r).SetWord(c, static_cast<std::uint16_t>(rng() % 65536));
    CImageMx& mx = *image->m_pMx;
    mx.m_bDisplayCache = true;
    image->SetDisplayLevels(true);
    ASSERT_TRUE(mx.HasCacheBytes());

    // The values every pixel must show, computed without the cache.
    std::vector<tBytes> expected(N * N);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            tBytes& b = expected[static_cast<std::size_t>(r * N + c)];
            mx.GetDisplayPixel(r, c, b.data(), MXF_RGB | MXF_BAYER, 1, false);
            // Method 1 results are marked by an odd sum, and the matrix call does not do this
            // itself. An even sum is made odd by lowering the last byte: 6, 7, 9 becomes 6, 7, 8.
            if ((Sum(b) & 1) == 0)
                --b[2];
        }

    std::atomic<bool> bStop{false};
    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int nPass = 0; nPass < 3; ++nPass)
                for (int i = 0; i < N * N; ++i) {
                    // The threads walk the 1024 pixels in different orders and meet often. Threads
                    // 0 and 2 reach every pixel in a pass; thread 1 visits the even positions
                    // twice and thread 3 every fourth one four times. The product stays near 32
                    // million, well within an int.
                    const int p = (i * (t + 1) * 7919) % (N * N);
                    tBytes b{};
                    image->GetDisplayPixel(p / N, p % N, b.data(), MXF_RGB | MXF_BAYER, 1);
                    if (b != expected[static_cast<std::size_t>(p)])
                        ++nWrong;
                }
        });
    std::thread clearer([&] {
        while (!bStop) {
            mx.ClearDisplayCache();
            std::this_thread::yield();
        }
    });
    // The readers are joined first so that clearing goes on for as long as they run. Only then is
    // the flag set, without which the clearing thread would never end.
    for (auto& th : threads)
        th.join();
    bStop = true;
    clearer.join();
    EXPECT_EQ(nWrong, 0);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const std::uint32_t e = mx.LoadCacheEntry(r, c);
            // Entries may be empty after the last clear, but one that is present must hold exactly
            // the expected bytes, with none mixed in from another store.
            if (e) {
                const tBytes& b = expected[static_cast<std::size_t>(r * N + c)];
                ASSERT_EQ(e, std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16));
            }
        }
}
