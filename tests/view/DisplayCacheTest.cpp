/*
 * Exercises the background thread that fills the display caches of raw images, and the helpers
 * that start, stop and invalidate it. A pass takes a list of images, and a row marker in each
 * image tells how far it got: -1 for nothing, height minus 1 for a full cache. Test and thread
 * share the images through raw pointers, so the tests wait for the thread or stop it before they
 * rely on a settled cache.
 */
#include "view/DisplayCache.h"

#include "imagedata/PixelFlags.h"
#include "tests/view/ViewTestImages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Rows come first, then columns. The cache flag must be set before SetDisplayLevels, because the
// flag alone gives the image no storage.
std::unique_ptr<CImageData> RawImage(int nHeight = 200, int nWidth = 120)
{
    auto image = viewtest::MakeImage(1, 16, nHeight, nWidth, 0);
    image->m_pMx->m_bDisplayCache = true;
    image->SetDisplayLevels(true);  // allocates the cache
    return image;
}

// Polls about once a millisecond, at most 20,000 times, so a stuck thread cannot hang the run.
// Running out of tries reports nothing here; the caller's own checks have to show it.
void WaitIdle(CDisplayCacheThread& thread)
{
    for (int i = 0; i < 20000 && !thread.IsIdle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(DisplayCacheThreads, APassFillsEveryRowOfImagesWithCacheStorage)
{
    auto raw = RawImage();
    auto noCache = viewtest::MakeImage(1, 16, 50, 40, 0);  // uses no cache: skipped
    ASSERT_TRUE(raw->m_pMx->HasCacheBytes());
    // Declared after the images, as in the tests below: locals are destroyed in reverse order, so
    // the thread is gone before the images it writes to are freed.
    CDisplayCacheThread thread;
    ASSERT_TRUE(thread.StartPass({raw.get(), noCache.get(), nullptr}));
    WaitIdle(thread);
    EXPECT_EQ(raw->m_pMx->m_nCachedRow.load(), 199);
    EXPECT_EQ(noCache->m_pMx->m_nCachedRow.load(), -1);
    // The entries are those the drawing computes.
    std::uint8_t cached[3], computed[3];
    raw->GetDisplayPixel(150, 77, cached, MXF_RGB | MXF_BAYER, -1);
    const std::uint32_t nEntry = raw->m_pMx->LoadCacheEntry(150, 77);
    // Zero marks an empty entry, so any other value shows that this pixel was stored.
    EXPECT_NE(nEntry, 0u);
    auto fresh = RawImage();
    // Without storage the pixel has to be computed, which gives an independent value to hold
    // against the cached one.
    fresh->m_pMx->FreeDisplayCache();
    fresh->GetDisplayPixel(150, 77, computed, MXF_RGB | MXF_BAYER, -1);
    EXPECT_EQ(std::vector<std::uint8_t>(cached, cached + 3), std::vector<std::uint8_t>(computed, computed + 3));
    // A second pass starts from the marker: nothing left to do.
    const auto nRows = thread.RowsFilled();
    ASSERT_TRUE(thread.StartPass({raw.get()}));
    WaitIdle(thread);
    EXPECT_EQ(thread.RowsFilled(), nRows);
}

TEST(DisplayCacheThreads, StopWithWaitLeavesTheImagesAlone)
{
    // With 3000 rows the pass is unlikely to finish before the stop reaches it.
    auto raw = RawImage(3000, 400);
    CDisplayCacheThread thread;
    for (int i = 0; i < 20; ++i) {
        raw->m_pMx->ClearDisplayCache();
        ASSERT_TRUE(thread.StartPass({raw.get()}));
        // Even rounds stop right after the start, odd rounds let the pass run for a moment first.
        if (i % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        thread.StopPass(true);
        EXPECT_TRUE(thread.IsIdle());
        // Once stopped, the marker and the entries no longer change.
        const int nMarker = raw->m_pMx->m_nCachedRow.load();
        raw->m_pMx->ClearDisplayCache();
        // Gives a thread that had not really stopped the time to write a row, which would move the
        // marker from -1.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(raw->m_pMx->m_nCachedRow.load(), -1) << nMarker;
        EXPECT_EQ(raw->m_pMx->LoadCacheEntry(0, 0), 0u);
    }
    // A stop without waiting ends the pass too.
    ASSERT_TRUE(thread.StartPass({raw.get()}));
    // This call may return while the thread is still busy, so the marker is read after WaitIdle.
    thread.StopPass(false);
    WaitIdle(thread);
    EXPECT_LT(raw->m_pMx->m_nCachedRow.load(), 2999);
}

TEST(DisplayCacheThreads, NoPassWhileADialogIsOpenOrAnOperationRuns)
{
    auto raw = RawImage();
    CDisplayCacheThread thread;
    EXPECT_FALSE(KickDisplayCachePass(thread, false, true, {raw.get()}));
    EXPECT_FALSE(KickDisplayCachePass(thread, true, false, {raw.get()}));
    // Had a refused pass been started after all, this delay would let it show in the marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(raw->m_pMx->m_nCachedRow.load(), -1);
    EXPECT_EQ(thread.PassesDone(), 0);
    EXPECT_TRUE(KickDisplayCachePass(thread, false, false, {raw.get()}));
    WaitIdle(thread);
    EXPECT_EQ(raw->m_pMx->m_nCachedRow.load(), 199);
}

TEST(DisplayCacheThreads, QuitEndsARunningPassAndRefusesNewOnes)
{
    auto raw = RawImage(4000, 600);
    auto thread = std::make_unique<CDisplayCacheThread>();
    ASSERT_TRUE(thread->StartPass({raw.get()}));
    thread->Quit();
    EXPECT_FALSE(thread->StartPass({raw.get()}));
    // A finished pass would leave 3999; a lower marker shows that Quit cut it short.
    EXPECT_LT(raw->m_pMx->m_nCachedRow.load(), 3999);
    thread.reset();  // a second quit in the destructor is harmless
}

TEST(DisplayCacheThreads, ChangedLevelsStopThePassAndClearTheCache)
{
    auto raw = RawImage(400, 200);
    // With auto scaling the levels follow from the percentages, so setting 50 further down really
    // changes them.
    raw->m_bAutoScale = true;
    CDisplayCacheThread thread;
    PrepareDisplayLevels(*raw, true, &thread);
    ASSERT_TRUE(thread.StartPass({raw.get()}));
    WaitIdle(thread);
    ASSERT_EQ(raw->m_pMx->m_nCachedRow.load(), 399);
    // The same levels again keep the cache; so does a grey display and back.
    PrepareDisplayLevels(*raw, true, &thread);
    PrepareDisplayLevels(*raw, false, &thread);
    PrepareDisplayLevels(*raw, true, &thread);
    EXPECT_EQ(raw->m_pMx->m_nCachedRow.load(), 399);
    // New levels, with a pass running: it is stopped and the cache cleared.
    ASSERT_TRUE(thread.StartPass({raw.get()}));
    raw->m_dSatPercent = 50;
    PrepareDisplayLevels(*raw, true, &thread);
    EXPECT_EQ(raw->m_pMx->m_nCachedRow.load(), -1);
    EXPECT_EQ(raw->m_pMx->LoadCacheEntry(10, 10), 0u);
}

TEST(DisplayCache, APassListsOnlyCachedImagesShownInColour)
{
    auto shown = RawImage(20, 20);
    auto grey = RawImage(20, 20);                            // its view shows raw samples
    auto noStorage = viewtest::MakeImage(1, 16, 20, 20, 0);  // cache wanted, never allocated
    noStorage->m_pMx->m_bDisplayCache = true;
    auto released = RawImage(20, 20);
    released->m_bDataPresent = false;
    // The other four entries each miss one condition: shown in colour, storage allocated, data
    // present, pointer not null.
    const std::vector<CImageData*> list = CachePassImages(
        {{shown.get(), true}, {grey.get(), false}, {noStorage.get(), true}, {released.get(), true}, {nullptr, true}});
    EXPECT_EQ(list, std::vector<CImageData*>{shown.get()});
}
