#include "operations/CaptureDisplay.h"
#include "operations/OpnRows.h"
#include "operations/OpnWorkerTable.h"

#include "documents/DocData.h"
#include "imagedata/PixelFlags.h"
#include "tests/operations/OpnFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using namespace opntest;

namespace {

// How the source is shown: its kind, its display settings, its crop mask
// and, for a raw image, the state of its display cache.
struct tShown {
    int nChannels = 1, nBits = 16, nBayer = -1;
    bool bColour = true;  // a raw image shown demosaiced
    bool bAutoScale = false, bGamma = false, bReverse = false;
    int nMask = 0;         // 0 whole image, 1 round, 2 whole with smaller bounds
    int nCachedRows = -1;  // rows filled by the cache pass; -1 cache cleared
    int nInterpolation = 1;
};

constexpr int kRows = 61, kCols = 37;

// A source document shown as asked; the display cache holds the rows the
// cache pass filled, its marker on the last of them.
std::unique_ptr<CQuenMarkDocData> Source(const tShown& s, unsigned nSeed)
{
    auto doc = std::make_unique<CQuenMarkDocData>();
    doc->m_pImageData = MakeImage(kRows, kCols, s.nChannels, s.nBits, 0, 0, s.nBayer);
    CImageData& image = *doc->m_pImageData;
    image.m_bDataPresent = true;
    FillRandom(image, nSeed);
    image.m_bAutoScale = s.bAutoScale;
    image.m_dSatPercent = 97;
    image.m_dBgPercent = 4;
    image.m_pMx->m_bGamma = s.bGamma;
    image.m_pMx->m_dGamma = 0.5;
    image.m_bReverse = s.bReverse;
    image.m_nInterpolation = s.nInterpolation;
    if (s.nMask == 1)
        RoundMask(image, 33, 20, 24);
    if (s.nMask == 2)
        image.m_pMx->m_CropMask.m_rcBounds = {7, 5, 55, 30};
    image.m_pMx->m_bDisplayCache = s.nBayer >= 0;
    image.SetDisplayLevels(s.bColour);
    if (image.m_pMx->HasCacheBytes()) {
        for (int r = 0; r < s.nCachedRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                std::uint8_t px[3];
                image.GetDisplayPixel(r, c, px, MXF_BAYER, -1);
            }
        image.m_pMx->m_nCachedRow.store(s.nCachedRows - 1);
    }
    return doc;
}

// The result document as the launch makes it: 8 bits, the source's box,
// three channels for a raw image shown in colour.
std::unique_ptr<CQuenMarkDocData> Result(const CQuenMarkDocData& source)
{
    const CImageData& src = *source.m_pImageData;
    CImageDesc d;
    d.CopyGeometry(src.m_Desc);
    d.FitToMask(src.m_pMx->m_CropMask, true);
    d.m_nBits = 8;
    d.m_nMaxValue = 255;
    d.m_nBayerPattern = -1;
    d.m_nChannels = IsBayerImage(src) && src.m_bShowColour ? 3 : src.m_Desc.m_nChannels;
    auto doc = std::make_unique<CQuenMarkDocData>();
    doc->m_pImageData = std::make_unique<CImageData>(0, &d, tCoreSettings{});
    doc->m_OpnParms.m_nCapInterpolation = IsBayerImage(src) ? src.m_nInterpolation : 3;
    doc->m_strName = "Display 1";
    return doc;
}

struct tCapture {
    std::unique_ptr<CQuenMarkDocData> result;
    tOpnResult nResult = OpnFailed;
    std::vector<std::intptr_t> progress;  // rows of the progress messages, in order
    std::vector<std::array<std::intptr_t, 3>> done;
};

tCapture Capture(CQuenMarkDocData& source, int nProcessors, const std::function<void(tWorkerRun&)>& setUp = {})
{
    tCapture out;
    out.result = Result(source);
    tWorkerRun run(nProcessors);
    run.parms.m_Data = COpnData::Make<tCaptureDisplayJob>(MakeCaptureDisplayJob(*out.result, source));
    if (setUp)
        setUp(run);
    tOpnThreadProcTable table{};
    AddImageOperationWorkers(table);
    out.nResult = RunAs(run, OpnCaptureDisplay, table[OpnCaptureDisplay]);
    for (const auto& m : run.target.Of(WM_ROWS_PROGRESS)) {
        EXPECT_EQ(m[2], 1);
        out.progress.push_back(m[1]);
    }
    out.done = run.target.Of(WM_OPN_DONE);
    EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
    return out;
}

// Every result pixel against the source's display of the pixel, read one at
// a time (three colour channels, demosaiced only for a raw image shown in
// colour), black and out of bounds where the source has no data.
void ExpectDisplayOf(CImageData& source, const CImageData& result, const std::string& strCase)
{
    CImageDesc box(source.m_Desc);
    box.FitToMask(source.m_pMx->m_CropMask, false);
    const int r0 = box.m_rcMaskBox.nFirstRow, c0 = box.m_rcMaskBox.nFirstCol;
    const bool bDemosaic = IsBayerImage(source) && source.m_bShowColour;
    const unsigned nFlags = MXF_RGB | (bDemosaic ? unsigned{MXF_BAYER} : 0u);
    const int nMethod = IsBayerImage(source) ? source.m_nInterpolation : 3;
    const bool bOneChannel = result.m_pMx->m_nChannels == 1;
    EXPECT_EQ(result.m_pMx->m_CropMask.m_bWhole, source.m_pMx->m_CropMask.m_bWhole) << strCase;
    for (int r = 0; r < result.m_pMx->m_nRows; ++r)
        for (int c = 0; c < result.m_pMx->m_nCols; ++c) {
            std::uint8_t px[3] = {0, 0, 0};
            const bool bIn = source.GetDisplayPixel(r + r0, c + c0, px, nFlags, nMethod) != 0;
            const std::array<unsigned, 3> want = bOneChannel ? std::array<unsigned, 3>{px[0], px[0], px[0]}
                                                             : std::array<unsigned, 3>{px[0], px[1], px[2]};
            ASSERT_EQ(Raw(result, r, c), want) << strCase << " at " << r << "," << c;
            ASSERT_EQ(Inside(result, r, c), bIn) << strCase << " at " << r << "," << c;
        }
}

}  // namespace

// Grey and colour sources of both depths, raw images shown in colour and as
// their mosaic, with gamma, auto-scaling, reverse video and crop masks; raw
// images with the cache cleared (marker -1), partly filled and full. The
// result is the display, and the same at 1, 3 and 32 threads.
TEST(CaptureDisplayThreads, ResultIsTheDisplayAtAnyThreadCount)
{
    const tShown cases[] = {
        {.nChannels = 1, .nBits = 8},
        {.nChannels = 1, .nBits = 16, .bAutoScale = true, .bGamma = true},
        {.nChannels = 3, .nBits = 8, .bReverse = true, .nMask = 1},
        {.nChannels = 3, .nBits = 16, .bGamma = true, .nMask = 2},
        {.nChannels = 1, .nBits = 16, .nBayer = 0, .nCachedRows = -1},
        {.nChannels = 1, .nBits = 16, .nBayer = 2, .bAutoScale = true, .nCachedRows = 0, .nInterpolation = 2},
        {.nChannels = 1, .nBits = 16, .nBayer = 1, .bGamma = true, .nMask = 2, .nCachedRows = 12},
        {.nChannels = 1, .nBits = 16, .nBayer = 2, .nMask = 2, .nCachedRows = 3},  // cached rows above the box
        {.nChannels = 1, .nBits = 8, .nBayer = 3, .nMask = 1, .nCachedRows = 40},
        {.nChannels = 1, .nBits = 16, .nBayer = 0, .nCachedRows = kRows},
        {.nChannels = 1, .nBits = 8, .nBayer = 1, .bColour = false, .bGamma = true},
    };
    int nCase = 0;
    for (const tShown& s : cases) {
        const std::string strCase = "case " + std::to_string(nCase);
        std::unique_ptr<CImageData> first;
        for (int nProcessors : {1, 3, 32}) {
            auto source = Source(s, 11 + static_cast<unsigned>(nCase));
            tCapture cap = Capture(*source, nProcessors);
            ASSERT_EQ(cap.nResult, OpnOk) << strCase;
            ASSERT_EQ(cap.done.size(), 1u);
            EXPECT_EQ(cap.done[0][1], OpnOk);
            const int H = cap.result->m_pImageData->m_pMx->m_nRows;
            ASSERT_FALSE(cap.progress.empty());
            EXPECT_EQ(cap.progress.front(), -1) << strCase;
            EXPECT_EQ(cap.progress.back(), H - 1) << strCase;
            EXPECT_TRUE(std::is_sorted(cap.progress.begin(), cap.progress.end())) << strCase;
            EXPECT_EQ(cap.result->m_pImageData->m_nLastReadyRow.load(), H - 1);
            ExpectDisplayOf(*source->m_pImageData, *cap.result->m_pImageData, strCase);
            if (!first)
                first = std::move(cap.result->m_pImageData);
            else
                EXPECT_TRUE(SameImage(*first, *cap.result->m_pImageData)) << strCase << " at " << nProcessors;
        }
        ++nCase;
    }
}

// Result rows the worker draws itself: the rows the cache holds, counted
// in result rows and never fewer than none (a cleared cache marks -1), all
// of them when fewer than 40 would be left.
TEST(CaptureDisplay, OwnRowsFromTheCacheMarker)
{
    struct {
        bool bCache;
        int nMarker, nOffset, H, want;
    } const cases[] = {
        {false, 500, 0, 1000, 0},    {true, -1, 0, 1000, 0},  {true, -1, 7, 1000, 0},    {true, 99, 0, 1000, 100},
        {true, 99, 50, 1000, 50},    {true, 10, 50, 1000, 0}, {true, 959, 0, 1000, 960}, {true, 960, 0, 1000, 1000},
        {true, 5000, 0, 1000, 1000}, {true, -1, 0, 30, 30},   {false, -1, 0, 30, 0},     {true, 3, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureDisplayOwnRows(c.bCache, c.nMarker, c.nOffset, c.H), c.want)
            << c.bCache << " " << c.nMarker << " " << c.nOffset << " " << c.H;
    EXPECT_EQ(CaptureDisplayThreads(32, 900), 8);
    EXPECT_EQ(CaptureDisplayThreads(3, 900), 3);
    EXPECT_EQ(CaptureDisplayThreads(16, 2), 2);
    EXPECT_EQ(CaptureDisplayThreads(0, 5), 1);
}

// The progress the view sees: without a cache only the threads' batches; a
// raw image whose cache holds rows 0 to 99 of 1000 has them drawn and
// reported one by one before the threads take rows 100 on in batches; a
// full cache is all drawn by the worker, one message per row.
TEST(CaptureDisplayThreads, ProgressOfOwnRowsAndBatches)
{
    auto tall = [](int nBayer, int nCached) {
        auto doc = std::make_unique<CQuenMarkDocData>();
        doc->m_pImageData = MakeImage(1000, 6, 1, 16, 0, 0, nBayer);
        CImageData& image = *doc->m_pImageData;
        image.m_bDataPresent = true;
        FillRandom(image, 5);
        image.m_pMx->m_bDisplayCache = nBayer >= 0;
        image.SetDisplayLevels(true);
        if (nBayer >= 0)
            image.m_pMx->m_nCachedRow.store(nCached);
        return doc;
    };
    {
        auto source = tall(-1, 0);
        const tCapture cap = Capture(*source, 4);
        std::vector<std::intptr_t> want{-1};
        for (int e = 4; e < 1000; e += 4)
            want.push_back(e - 1);
        want.push_back(999);
        EXPECT_EQ(cap.progress, want);
    }
    {
        auto source = tall(0, 99);
        const tCapture cap = Capture(*source, 4);
        std::vector<std::intptr_t> want{-1};
        for (int r = 0; r < 100; ++r)
            want.push_back(r);
        for (int e = 104; e < 1000; e += 4)
            want.push_back(e - 1);
        want.push_back(999);
        EXPECT_EQ(cap.progress, want);
        ExpectDisplayOf(*source->m_pImageData, *cap.result->m_pImageData, "marker 99");
    }
    {
        auto source = tall(0, 975);
        const tCapture cap = Capture(*source, 4);
        std::vector<std::intptr_t> want{-1};
        for (int r = 0; r < 1000; ++r)
            want.push_back(r);
        EXPECT_EQ(cap.progress, want);
    }
}

// A cancel while threads take rows stops the hand-out: no progress after
// it, a cancelled done message, and every thread ended. A cancel while the
// worker draws its cached rows takes effect after them, with no thread
// started. A thread that cannot start cancels without a message box.
TEST(CaptureDisplayThreads, CancelAtARow)
{
    tShown s{.nChannels = 3, .nBits = 16};
    auto source = Source(s, 3);
    std::atomic<bool> bCancelSeen{false};
    std::atomic<int> nAfterCancel{0};
    const tCapture cap = Capture(*source, 3, [&](tWorkerRun& run) {
        run.target.onPost = [&, p = &run.parms](unsigned nMsg, std::intptr_t row, std::intptr_t) {
            if (nMsg != WM_ROWS_PROGRESS)
                return;
            if (bCancelSeen)
                ++nAfterCancel;
            if (row >= 20) {
                p->SetCancelled();
                bCancelSeen = true;
            }
        };
    });
    EXPECT_EQ(cap.nResult, OpnCancelled);
    ASSERT_EQ(cap.done.size(), 1u);
    EXPECT_EQ(cap.done[0][1], OpnCancelled);
    EXPECT_EQ(nAfterCancel.load(), 0);
    EXPECT_LT(cap.progress.back(), kRows - 1);

    // The cache holds every row: the worker draws them all itself.
    tShown raw{.nChannels = 1, .nBits = 16, .nBayer = 0, .nCachedRows = kRows};
    auto rawSource = Source(raw, 4);
    const tCapture rawCap = Capture(*rawSource, 3, [](tWorkerRun& run) {
        run.target.onPost = [p = &run.parms](unsigned nMsg, std::intptr_t row, std::intptr_t) {
            if (nMsg == WM_ROWS_PROGRESS && row == 10)
                p->SetCancelled();
        };
    });
    EXPECT_EQ(rawCap.nResult, OpnCancelled);
    EXPECT_EQ(rawCap.progress.back(), 10);
    EXPECT_EQ(rawCap.result->m_pImageData->m_nLastReadyRow.load(), kRows - 1);

    auto failing = Source(s, 5);
    const tCapture failed = Capture(*failing, 4, [&](tWorkerRun& run) {
        tCaptureDisplayJob job = *OpnJob<tCaptureDisplayJob>(run.parms);
        job.nFailThreadStart = 2;
        run.parms.m_Data = COpnData::Make<tCaptureDisplayJob>(job);
    });
    EXPECT_EQ(failed.nResult, OpnCancelled);
    ASSERT_EQ(failed.done.size(), 1u);
    EXPECT_EQ(failed.done[0][1], OpnCancelled);
}

TEST(CaptureDisplay, WorkerNeedsItsJob)
{
    tOpnThreadProcTable table{};
    AddImageOperationWorkers(table);
    ASSERT_NE(table[OpnCaptureDisplay], nullptr);
    tWorkerRun run;
    run.parms.m_Data = COpnData::Make<int>(3);
    EXPECT_EQ(RunAs(run, OpnCaptureDisplay, table[OpnCaptureDisplay]), OpnFailed);
    EXPECT_TRUE(run.target.Of(WM_ROWS_PROGRESS).empty());
}
