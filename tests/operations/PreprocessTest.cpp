/*
 * Checks the dark subtraction and flat division of Preprocess, and the job and mark functions
 * around it. The pixel tests build a case of equally sized source, frame and result images, fill
 * them, run Preprocess through RunAs on a tWorkerRun, and then compare raw samples and posted
 * messages. The tests of the marks and of the job builder call their functions directly on
 * documents, without a worker. Sample triples run blue, green, red, while the levels from
 * ComputeFlatLevels run red, green, blue, and the colour expectations depend on that.
 */
#include "operations/Preprocess.h"

#include "documents/DocData.h"
#include "operations/OpnDone.h"

#include "imagedata/BayerPatterns.h"
#include "tests/operations/OpnFixtures.h"

#include <gtest/gtest.h>

using namespace opntest;

namespace {

// The job only borrows the images owned here, so the case must outlive the run, and a test that
// replaces an image must set the job's pointer to it again.
struct tPreprocessCase {
    std::unique_ptr<CImageData> source, frame, result;
    tPreprocessJob job;
    // An nBayer of -1 makes images without a Bayer pattern; the raw flat test passes 0 to give all
    // three images the same pattern.
    tPreprocessCase(int nRows, int nCols, int nChannels, int nBits, tImageType type, int nBayer = -1)
    {
        source = MakeImage(nRows, nCols, nChannels, nBits, 0, 0, nBayer);
        frame = MakeImage(nRows, nCols, nChannels, nBits, 0, 0, nBayer);
        frame->m_nImageType = type;
        result = MakeImage(nRows, nCols, nChannels, nBits, 0, 0, nBayer);
        job.pSource = source.get();
        job.pFrame = frame.get();
        // The kind of frame is held in the job as well as in the frame image, and the two are kept
        // equal here.
        job.nFrameType = type;
        job.pResult = result.get();
        job.strResultTitle = "image.fit";
    }
};

}  // namespace

TEST(Preprocess, DarkSubtraction)
{
    for (int nBits : {8, 16}) {
        tPreprocessCase k(2, 2, 3, nBits, ImgDarkFrame);
        Fill(*k.source, [](int, int) { return 100u; });
        // The frame is brighter than the source, so 100 - 120 must end at 0; unsigned arithmetic
        // without a limit would wrap to a huge value.
        Fill(*k.frame, [](int, int) { return 120u; });
        // Each channel has its own difference at this pixel: blue 120 - 100 = 20, green 5 - 5 = 0,
        // red 255 - 0 = 255.
        Set(*k.source, 1, 1, 120, 5, 255);
        Set(*k.frame, 1, 1, 100, 5, 0);
        tWorkerRun run;
        ASSERT_EQ(RunAs(run, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, k.job); }), OpnOk);
        EXPECT_EQ(Raw(*k.result, 0, 0), (std::array<unsigned, 3>{0, 0, 0}));
        EXPECT_EQ(Raw(*k.result, 1, 1), (std::array<unsigned, 3>{20, 0, 255}));
        // Comparing the whole list also proves that the completion message is posted once, not
        // once per thread.
        EXPECT_EQ(run.target.Of(WM_OPN_DONE), (std::vector<std::array<std::intptr_t, 3>>{{WM_OPN_DONE, OpnOk, 1}}));
    }
}

TEST(Preprocess, FlatDivisionByTheFlatsLevel)
{
    // A one-channel flat of level 4000; row 0 lies outside the region the
    // level is measured in, so its 5000 does not raise the level.
    tPreprocessCase k(20, 20, 1, 16, ImgFlatField);
    Fill(*k.source, [](int, int) { return 1000u; });
    Fill(*k.frame, [](int, int) { return 4000u; });
    Set(*k.frame, 5, 5, 2000);
    // 4000 / 5000 is 0.8 and would darken the sample to 800, but a factor below 1 is raised to 1,
    // so 1000 stays.
    Set(*k.frame, 0, 3, 5000);
    Set(*k.frame, 6, 6, 0);
    // The factor here is 4000 / 1000 = 4, which takes the bright source sample set below past the
    // 16-bit range.
    Set(*k.frame, 7, 7, 1000);
    Set(*k.source, 7, 7, 40000);
    // A one-channel frame still gives three levels, all equal, and the few low samples inside the
    // region do not shift them.
    EXPECT_EQ(ComputeFlatLevels(*k.frame), (std::array<double, 3>{4000, 4000, 4000}));
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, k.job); }), OpnOk);
    EXPECT_EQ(Raw(*k.result, 5, 5)[0], 2000u);   // doubled
    EXPECT_EQ(Raw(*k.result, 0, 3)[0], 1000u);   // factor held at 1
    EXPECT_EQ(Raw(*k.result, 6, 6)[0], 1000u);   // flat sample 0: unchanged
    EXPECT_EQ(Raw(*k.result, 7, 7)[0], 65535u);  // 160000 held at the maximum
    EXPECT_EQ(Raw(*k.result, 9, 9)[0], 1000u);
}

TEST(Preprocess, ColourFlatUsesEachChannelsLevel)
{
    tPreprocessCase k(10, 10, 3, 16, ImgFlatField);
    Fill(*k.source, [](int, int) { return 1000u; });
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            Set(*k.frame, r, c, 1000, 2000, 4000);  // blue, green, red
    // Half of each channel's level gives the factor 2 in all three channels. With one level of
    // 4000 for all, blue would get 4000 / 500 = 8.
    Set(*k.frame, 4, 4, 500, 1000, 2000);
    EXPECT_EQ(ComputeFlatLevels(*k.frame), (std::array<double, 3>{4000, 2000, 1000}));  // red, green, blue
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, k.job); }), OpnOk);
    EXPECT_EQ(Raw(*k.result, 4, 4), (std::array<unsigned, 3>{2000, 2000, 2000}));
    EXPECT_EQ(Raw(*k.result, 3, 3), (std::array<unsigned, 3>{1000, 1000, 1000}));
}

TEST(Preprocess, RawFlatUsesTheLevelOfEachCellsColour)
{
    // Pattern "RG/GB": red cells 4000, green 2000, blue 1000.
    tPreprocessCase k(12, 12, 1, 16, ImgFlatField, 0);
    // With a uniform source the result shows the flat's factor alone, so any cell divided by
    // another colour's level stands out.
    Fill(*k.source, [](int, int) { return 1000u; });
    const unsigned levels[3] = {4000, 2000, 1000};
    Fill(*k.frame, [&](int r, int c) { return levels[GetBayerColour(r, c, 0)]; });
    Set(*k.frame, 6, 6, 2000);  // red cell at half its level
    Set(*k.frame, 6, 7, 1000);  // green cell at half its level
    Set(*k.frame, 7, 7, 500);   // blue cell at half its level
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, k.job); }), OpnOk);
    EXPECT_EQ(Raw(*k.result, 6, 6)[0], 2000u);
    EXPECT_EQ(Raw(*k.result, 6, 7)[0], 2000u);
    EXPECT_EQ(Raw(*k.result, 7, 7)[0], 2000u);
    // The neighbouring cells lie at their own colour's level, so their factor is 1 even beside the
    // altered ones.
    EXPECT_EQ(Raw(*k.result, 6, 8)[0], 1000u);
    EXPECT_EQ(Raw(*k.result, 7, 6)[0], 1000u);
}

TEST(Preprocess, ShortRowsAreRefused)
{
    tPreprocessCase k(4, 4, 1, 16, ImgDarkFrame);
    // The row now holds two samples while the image is still described as four columns wide, so a
    // loop relying on the description would read past its end.
    k.frame->m_pMx->Row(2).SetSize(2);
    tWorkerRun run;
    EXPECT_EQ(RunAs(run, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, k.job); }), OpnFailed);
    ASSERT_EQ(run.app.Messages().size(), 1u);
    EXPECT_EQ(run.app.Messages()[0].strCaption, "Preprocess");

    tPreprocessCase other(4, 4, 1, 16, ImgDarkFrame);
    // The assignment frees the frame the job still points to, hence the new pointer in the next
    // line.
    other.frame = MakeImage(4, 5, 1, 16);  // another size
    other.job.pFrame = other.frame.get();
    tWorkerRun run2;
    EXPECT_EQ(RunAs(run2, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, other.job); }), OpnFailed);
}

TEST(PreprocessThreads, SameResultAtOneThreeAndThirtyTwoThreadsAndCancel)
{
    std::unique_ptr<CImageData> first;
    for (int n : {1, 3, 32}) {
        tPreprocessCase k(40, 30, 3, 16, ImgFlatField);
        // Fixed seeds give the same source and frame in each pass, so only the number of threads
        // differs between the results.
        FillRandom(*k.source, 1);
        FillRandom(*k.frame, 2);
        tWorkerRun run(n);
        ASSERT_EQ(RunAs(run, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, k.job); }), OpnOk);
        // The result of the single thread is kept as the reference for the passes with 3 and 32
        // threads.
        if (!first)
            first = std::move(k.result);
        else
            EXPECT_TRUE(SameImage(*first, *k.result)) << n;
    }
    tPreprocessCase k(40, 30, 3, 16, ImgDarkFrame);
    tWorkerRun run(2);
    // Cancelling from within a progress message makes sure that the work has already begun when
    // the event is set.
    run.target.onPost = [&](unsigned nMsg, std::intptr_t, std::intptr_t) {
        if (nMsg == WM_ROWS_PROGRESS)
            run.parms.m_OpnTerminateEvent.Set();
    };
    EXPECT_EQ(RunAs(run, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, k.job); }), OpnCancelled);
    // A cancelled run still posts its completion message, with the outcome in it, so the view
    // learns that the operation has ended.
    EXPECT_EQ(run.target.Of(WM_OPN_DONE), (std::vector<std::array<std::intptr_t, 3>>{{WM_OPN_DONE, OpnCancelled, 1}}));
}

TEST(PreprocessDone, MarksFollowTheOutcomeAndTheFramesKind)
{
    CQuenMarkDocData source;
    source.m_bDarkSubtracted = true;
    struct tRow {
        tImageType type;
        tOpnResult outcome;
        bool bDark, bFlat;
    };
    // The source is already dark-subtracted, so that mark is expected in each row, even after a
    // cancel. The frame's own mark is added on success: the cancelled flat leaves the flat mark
    // false.
    const tRow rows[] = {
        {ImgFlatField, OpnOk, true, true},
        {ImgFlatField, OpnCancelled, true, false},
        {ImgDarkFrame, OpnOk, true, false},
    };
    for (const tRow& row : rows) {
        CQuenMarkDocData result;
        ApplyPreprocessDone(result, source, row.type, row.outcome);
        EXPECT_EQ(result.m_bDarkSubtracted, row.bDark);
        EXPECT_EQ(result.m_bFlatFielded, row.bFlat);
        EXPECT_EQ(result.m_bMetricsModified, row.outcome == OpnOk);
    }
    CQuenMarkDocData calibrated, reference;
    reference.m_bRequired = true;
    ApplyCalibrateDone(calibrated, &reference, OpnOk);
    EXPECT_TRUE(calibrated.m_bCalibrated);
    EXPECT_FALSE(reference.m_bRequired);
    // The reference may be null, and a failure takes back the calibrated mark set by the success
    // above.
    ApplyCalibrateDone(calibrated, nullptr, OpnFailed);
    EXPECT_FALSE(calibrated.m_bCalibrated);
}

TEST(Preprocess, JobLoadsTheImageAndTheFrame)
{
    CQuenMarkDocData result, source, frame;
    source.m_pImageData = MakeImage(2, 2, 1, 16);
    frame.m_pImageData = MakeImage(2, 2, 1, 16);
    frame.m_pImageData->m_nImageType = ImgFlatField;
    std::vector<CQuenMarkDocData*> loaded;
    auto job = MakePreprocessJob(result, source, frame, [&](CQuenMarkDocData& d) {
        loaded.push_back(&d);
        return true;
    });
    ASSERT_TRUE(job.has_value());
    // The source is loaded before the frame, and the result document is not passed to the loader.
    EXPECT_EQ(loaded, (std::vector<CQuenMarkDocData*>{&source, &frame}));
    EXPECT_EQ(job->nFrameType, ImgFlatField);
    EXPECT_EQ(job->pFrame, frame.m_pImageData.get());
    // A frame whose pixels cannot be read back gives no job.
    EXPECT_FALSE(MakePreprocessJob(result, source, frame, [&](CQuenMarkDocData& d) { return &d != &frame; }));
}

TEST(Preprocess, FlatDivisionMatchesTheFormulaSampleBySample)
{
    for (int nChannels : {1, 3})
        for (int nBits : {8, 16}) {
            tPreprocessCase k(16, 18, nChannels, nBits, ImgFlatField);
            FillRandom(*k.source, 3);
            FillRandom(*k.frame, 4);
            const std::array<double, 3> levels = ComputeFlatLevels(*k.frame);
            tWorkerRun run;
            ASSERT_EQ(RunAs(run, OpnPreprocess, [&](tOpnThreadParms& p) { return Preprocess(p, k.job); }), OpnOk);
            const double M = nBits == 16 ? 65535.0 : 255.0;
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 18; ++c) {
                    const auto s = Raw(*k.source, r, c), f = Raw(*k.frame, r, c), out = Raw(*k.result, r, c);
                    for (int e = 0; e < 3; ++e) {
                        // Triple element e is red for e = 2: levels are red, green, blue.
                        const double L = levels[static_cast<std::size_t>(nChannels == 1 ? 0 : 2 - e)];
                        // A flat sample of 0 is sorted out first, because the division would give
                        // infinity. Otherwise the factor is held at 1 or more, the product is cut
                        // at M and only then rounded: L = 200, f = 150 and s = 100 give 133.33, so
                        // 133.
                        const unsigned expected =
                            f[e] == 0
                                ? s[e]
                                : static_cast<unsigned>(std::floor(std::min(std::max(1.0, L / f[e]) * s[e], M) + 0.5));
                        ASSERT_EQ(out[e], expected) << nChannels << " " << nBits << " " << r << "," << c << " " << e;
                    }
                }
        }
}
