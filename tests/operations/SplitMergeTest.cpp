/*
 * Checks the splitting of raw and colour images into red, green and blue ones, and the merging of
 * up to three images into one colour image. The pixel tests build a job that borrows its images,
 * run it through RunAs on a tWorkerRun, and compare samples, in-bounds state and the messages each
 * view received; geometry, thread counts and physical size are tested by direct calls. Sources,
 * results and views are indexed red, green, blue, but sample triples run blue, green, red, so
 * index k of one is 2 - k of the other. A merge followed by a split, and a reference computed
 * pixel by pixel, check whole images.
 */
#include "operations/Merge.h"
#include "operations/Split.h"

#include "documents/DocData.h"
#include "tests/operations/OpnFixtures.h"

#include <gtest/gtest.h>

#include <set>

using namespace opntest;

namespace {

// The views of the red, green and blue results.
constexpr std::array<tTargetId, 3> kViews{11, 12, 13};

using tWords = std::vector<std::array<std::intptr_t, 3>>;

// A raw split of a source: results sized from its geometry.
struct tRawSplitCase {
    std::unique_ptr<CImageData> source;
    std::array<std::unique_ptr<CImageData>, 3> results;
    tSplitJob job;
    tRawSplitGeometry geo;
    explicit tRawSplitCase(std::unique_ptr<CImageData> s) : source(std::move(s))
    {
        // The geometry is read once, here, so a test that changes the data box must do so before
        // it hands the image over. Offsets and factors may still be changed afterwards.
        geo = RawSplitGeometry(*source);
        results[0] = MakeImage(geo.nRedRows, geo.nRedCols, 1, source->m_Desc.m_nBits);
        results[1] = MakeImage(geo.nGreenRows, geo.nGreenCols, 1, source->m_Desc.m_nBits);
        // Blue takes the red size, since each two-by-two cell of the pattern holds one red and one
        // blue sample.
        results[2] = MakeImage(geo.nRedRows, geo.nRedCols, 1, source->m_Desc.m_nBits);
        job.pSource = source.get();
        for (std::size_t i = 0; i < 3; ++i) {
            job.results[i] = results[i].get();
            job.targets[i] = kViews[i];
        }
        job.strSourceTitle = "raw.fit";
    }
};

// Makes a raw image in which each sample tells its own position: with 12 columns, cell (2, 3)
// holds 1000 + 24 + 3 = 1027. A sample copied from the wrong place is thus noticed, and none is 0,
// the value of cells without data.
std::unique_ptr<CImageData> UniqueRaw(int nRows, int nCols, int nPattern)
{
    auto p = MakeImage(nRows, nCols, 1, 16, 0, 0, nPattern);
    Fill(*p, [nCols](int r, int c) { return static_cast<unsigned>(1000 + r * nCols + c); });
    return p;
}

}  // namespace

TEST(SplitRaw, SourcePositionsOfEachColour)
{
    // Pattern "RG/GB" with the data box at the origin.
    const auto raw = UniqueRaw(8, 10, 0);
    const tRawSplitGeometry geo = RawSplitGeometry(*raw);
    EXPECT_EQ(geo.pr, 0);
    EXPECT_EQ(geo.pc, 0);
    EXPECT_EQ(geo.g, 0);
    int y = 0, x = 0;
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 5; ++b) {
            // The 4 is half of the eight source rows; the later calls pass 5 for ten rows and 32
            // for 64. Red (1, 2) comes from (2, 4) and blue (1, 2) from (3, 5).
            GetSplitRawSourcePos(0, a, b, 0, 0, 4, y, x);
            EXPECT_EQ(std::make_pair(y, x), std::make_pair(2 * a, 2 * b));
            GetSplitRawSourcePos(2, a, b, 0, 0, 4, y, x);
            EXPECT_EQ(std::make_pair(y, x), std::make_pair(2 * a + 1, 2 * b + 1));
        }
    // Every green cell of the box is reached exactly once, and only green
    // cells are reached.
    std::set<std::pair<int, int>> seen;
    for (int a = 0; a < geo.nGreenRows; ++a)
        for (int b = 0; b < geo.nGreenCols; ++b) {
            GetSplitRawSourcePos(1, a, b, 0, 0, 4, y, x);
            // The green cells form a checkerboard that is laid out on the diagonal, so parts of
            // the rectangular green result have no source cell.
            if (y < 0 || y >= 8 || x < 0 || x >= 10)
                continue;
            // In this pattern the red and blue cells have an even sum of row and column, the green
            // ones an odd sum.
            EXPECT_EQ((y + x) % 2, 1);
            // The insertion reports false for a position already in the set, which would mean that
            // two result cells share one source cell.
            EXPECT_TRUE(seen.insert({y, x}).second);
        }
    // Half of the 8 x 10 cells are green. Since the 40 positions are distinct and green, none can
    // have been left out.
    EXPECT_EQ(seen.size(), 40u);
    // A colour outside 0 to 2 gives position (0, 0) instead of leaving the outputs as they were.
    GetSplitRawSourcePos(5, 3, 3, 0, 0, 4, y, x);
    EXPECT_EQ(std::make_pair(y, x), std::make_pair(0, 0));
}

TEST(SplitRaw, SizesAndPhaseFollowTheDataBox)
{
    struct tRow {
        int nPattern, nFirstCol;
        int pr, pc, nRedRows, nRedCols, nGreenRows, nGreenCols;
    };
    const tRow rows[] = {
        {0, 0, 0, 0, 3, 4, 6, 8},  // 6 x 8 box, "RG/GB": d = 1
        {1, 0, 0, 1, 3, 4, 7, 7},  // "GR/BG": d = 0
        {3, 0, 1, 1, 3, 4, 6, 8},
        {0, 1, 0, 1, 3, 3, 6, 6},  // box on an odd column: 6 x 7, phase of "GR/BG"
    };
    for (const tRow& row : rows) {
        auto raw = UniqueRaw(6, 8 + row.nFirstCol, row.nPattern);
        CMask& m = raw->m_pMx->m_CropMask;
        // For the last row of the table the image is nine columns wide and the box runs from
        // column 1 up to, but not including, column 8. That leaves seven columns with red cells in
        // columns 2, 4 and 6, hence three red columns.
        m.m_rcBounds.nFirstCol = row.nFirstCol;
        if (row.nFirstCol)
            m.m_rcBounds.nEndCol = 8;
        const tRawSplitGeometry geo = RawSplitGeometry(*raw);
        EXPECT_EQ(geo.pr, row.pr) << row.nPattern << " " << row.nFirstCol;
        EXPECT_EQ(geo.pc, row.pc) << row.nPattern << " " << row.nFirstCol;
        EXPECT_EQ(geo.nRedRows, row.nRedRows);
        EXPECT_EQ(geo.nRedCols, row.nRedCols);
        EXPECT_EQ(geo.nGreenRows, row.nGreenRows);
        EXPECT_EQ(geo.nGreenCols, row.nGreenCols);
    }
}

TEST(SplitRaw, ThreadCounts)
{
    // The number of threads is held between 3 and 6. The second argument can lower it, as from 6
    // to 3 here for the value 3, but not below 3, as the last line shows.
    EXPECT_EQ(SplitRawThreads(1, 100), 3);
    EXPECT_EQ(SplitRawThreads(4, 100), 4);
    EXPECT_EQ(SplitRawThreads(32, 100), 6);
    EXPECT_EQ(SplitRawThreads(32, 3), 3);
    EXPECT_EQ(SplitRawThreads(32, 1), 3);
}

TEST(SplitRaw, CopiesEachColoursCellsWithOrWithoutAdjustment)
{
    for (bool bAdjust : {false, true}) {
        tRawSplitCase k(UniqueRaw(10, 12, 0));
        CImageMx& src = *k.source->m_pMx;
        // With this offset a red sample of 1000 ends at 0, and 1052 becomes (1052 - 1050) * 2 = 4.
        src.m_nChanOffset[0] = 1050;  // red: the first cells fall below it
        src.m_dMult[0] = 2.0;
        src.m_nChanOffset[2] = 0;
        // A fractional factor brings in the rounding: the first blue sample is 1013, and 1519.5 is
        // rounded up to 1520.
        src.m_dMult[2] = 1.5;
        src.m_nClipMax = 2000;
        // The flag switches the adjustment off, so 0 is the adjusted case.
        k.job.nRawFlags = bAdjust ? 0 : kRawNoColourAdjust;
        tWorkerRun run(1);
        ASSERT_EQ(RunAs(run, OpnSplitRaw, [&](tOpnThreadParms& p) { return SplitRaw(p, k.job); }), OpnOk);
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 6; ++b) {
                const unsigned red = 1000 + static_cast<unsigned>(2 * a * 12 + 2 * b);
                const unsigned blue = 1000 + static_cast<unsigned>((2 * a + 1) * 12 + 2 * b + 1);
                // The comparison comes before the subtraction because the values are unsigned:
                // 1000 - 1050 would wrap and then be cut to 2000 instead of giving 0.
                const unsigned redOut = bAdjust ? std::min(2000u, (red > 1050 ? red - 1050 : 0) * 2) : red;
                const unsigned blueOut =
                    bAdjust ? std::min(2000u, static_cast<unsigned>(std::floor(blue * 1.5 + 0.5))) : blue;
                ASSERT_EQ(Raw(*k.results[0], a, b)[0], redOut) << a << "," << b;
                ASSERT_EQ(Raw(*k.results[2], a, b)[0], blueOut) << a << "," << b;
            }
        // The green result: cells of the checkerboard in bounds, the rest 0
        // and out of bounds.
        const CImageData& green = *k.results[1];
        int nIn = 0;
        for (int a = 0; a < k.geo.nGreenRows; ++a)
            for (int b = 0; b < k.geo.nGreenCols; ++b) {
                int y = 0, x = 0;
                GetSplitRawSourcePos(1, a, b, 0, 0, 5, y, x);
                const bool bCell = y >= 0 && y < 10 && x >= 0 && x < 12;
                // A position without a source cell must be marked out of bounds and not merely be
                // black, or later operations could take its 0 for data.
                ASSERT_EQ(Inside(green, a, b), bCell);
                if (!bCell) {
                    ASSERT_EQ(Raw(green, a, b)[0], 0u);
                } else if (!bAdjust) {
                    // The test sets no offset or factor for green, so its values are compared in
                    // the unadjusted pass alone.
                    ASSERT_EQ(Raw(green, a, b)[0], 1000u + static_cast<unsigned>(y * 12 + x));
                }
                nIn += bCell;
            }
        // Half of the 10 x 12 source cells are green, and each must be in bounds in the result.
        EXPECT_EQ(nIn, 60);
        // The red and green views are told their images are done; the blue
        // view gets the message that completes the operation.
        EXPECT_EQ(run.target.Of(WM_OPN_DONE, kViews[0]), (tWords{{WM_OPN_DONE, OpnOk, 0}}));
        EXPECT_EQ(run.target.Of(WM_OPN_DONE, kViews[1]), (tWords{{WM_OPN_DONE, OpnOk, 0}}));
        EXPECT_EQ(run.target.Of(WM_OPN_DONE, kViews[2]), (tWords{{WM_OPN_DONE, OpnOk, 1}}));
        EXPECT_TRUE(run.target.Of(WM_OPN_DONE, kOpnView).empty());
        // After the run the ready row stands at the last row of the green image, so a reader of
        // this counter may use all of it.
        EXPECT_EQ(k.results[1]->m_nLastReadyRow.load(), k.geo.nGreenRows - 1);
    }
}

TEST(SplitRaw, DegenerateDataBoxIsRefused)
{
    auto raw = UniqueRaw(6, 6, 0);
    // The box must be narrowed before the case is built, because the case sizes its results from
    // it. A single row cannot hold a full cell of the pattern, so there is nothing to split.
    raw->m_pMx->m_CropMask.m_rcBounds = {2, 0, 3, 6};  // one row of data
    tRawSplitCase k(std::move(raw));
    tWorkerRun run;
    EXPECT_EQ(RunAs(run, OpnSplitRaw, [&](tOpnThreadParms& p) { return SplitRaw(p, k.job); }), OpnFailed);
    ASSERT_EQ(run.app.Messages().size(), 1u);
    EXPECT_EQ(run.app.Messages()[0].strText, "Image: raw.fit\n\nImage has no in-bounds pixels");
    // The finished event is set on a refusal too; otherwise a thread waiting for the end of the
    // operation would hang.
    EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
}

TEST(SplitRawThreads, GreenRowsReportedReadyAreWritten)
{
    for (int n : {1, 4, 32}) {
        tRawSplitCase k(UniqueRaw(64, 64, 1));
        const CImageData& green = *k.results[1];
        // Atomic because the callback that sets it runs on whichever thread posts the message.
        std::atomic<bool> bAhead{false};
        tWorkerRun run(n);
        // The check runs inside the post, while other rows may still be in work. Looking at the
        // image after the run would find it complete and could not show a row reported too early.
        run.target.onPostTo = [&](tTargetId nView, unsigned nMsg, std::intptr_t nRow, std::intptr_t) {
            if (nView != kViews[1] || nMsg != WM_ROWS_PROGRESS)
                return;
            if (nRow < 0) {
                ADD_FAILURE() << "row " << nRow;
                bAhead = true;
            }
            // Every row up to the reported one holds its cells.
            for (int a = 0; a <= nRow; ++a) {
                int y = 0, x = 0;
                // One cell per row is looked at, the one on the diagonal. Positions without a
                // source cell are passed over by the range test that follows.
                GetSplitRawSourcePos(1, a, a, k.geo.pr, k.geo.pc, 32, y, x);
                if (y >= 0 && y < 64 && x >= 0 && x < 64 &&
                    Raw(green, a, a)[0] != 1000u + static_cast<unsigned>(y * 64 + x)) {
                    ADD_FAILURE() << a << " of " << nRow << ": " << Raw(green, a, a)[0] << " " << y << "," << x;
                    bAhead = true;
                }
            }
        };
        ASSERT_EQ(RunAs(run, OpnSplitRaw, [&](tOpnThreadParms& p) { return SplitRaw(p, k.job); }), OpnOk);
        EXPECT_FALSE(bAhead) << n;
        const tWords progress = run.target.Of(WM_ROWS_PROGRESS, kViews[1]);
        // The list must hold something before its last element is read.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), (std::array<std::intptr_t, 3>{WM_ROWS_PROGRESS, k.geo.nGreenRows - 1, 1}));
        // The arrays compare word by word and share the message number, so sorted order means that
        // the reported row never goes back, even when several threads finish rows out of turn.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    }
}

TEST(SplitRawThreads, CancelAndAThreadThatCannotStart)
{
    {
        tRawSplitCase k(UniqueRaw(40, 40, 0));
        tWorkerRun run(6);
        // The cancel is set before the operation starts, so no thread gets to finish its work, and
        // yet the views must be told the outcome.
        run.parms.SetCancelled();
        EXPECT_EQ(RunAs(run, OpnSplitRaw, [&](tOpnThreadParms& p) { return SplitRaw(p, k.job); }), OpnCancelled);
        EXPECT_EQ(run.target.Of(WM_OPN_DONE, kViews[0]), (tWords{{WM_OPN_DONE, OpnCancelled, 0}}));
        EXPECT_EQ(run.target.Of(WM_OPN_DONE, kViews[2]), (tWords{{WM_OPN_DONE, OpnCancelled, 1}}));
    }
    {
        tRawSplitCase k(UniqueRaw(40, 40, 0));
        // A thread that fails to start ends the operation as cancelled, not as failed, and the
        // finished event must still be set.
        k.job.nFailThreadStart = 2;
        tWorkerRun run(6);
        EXPECT_EQ(RunAs(run, OpnSplitRaw, [&](tOpnThreadParms& p) { return SplitRaw(p, k.job); }), OpnCancelled);
        EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
    }
}

TEST(Merge, ChannelsFromTheirSourcesAtTheirOffsets)
{
    // Red 16-bit at the origin, blue 8-bit one row lower; green missing.
    auto red = MakeImage(4, 5, 1, 16, 0, 0);
    auto blue = MakeImage(4, 5, 1, 8, 1, 0);
    Fill(*red, [](int r, int c) { return static_cast<unsigned>(1000 + 10 * r + c); });
    Fill(*blue, [](int r, int c) { return static_cast<unsigned>(10 * r + c); });
    // The result begins at row 1 of the common coordinates. Its row 0 is therefore row 1 of red
    // but row 0 of blue, and its three rows are the ones both sources cover.
    auto result = MakeImage(3, 5, 3, 16, 1, 0);
    tMergeJob job;
    // A missing source gives 0 in its channel and does not put the pixel out of bounds.
    job.sources = {red.get(), nullptr, blue.get()};
    job.pResult = result.get();
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnMerge, [&](tOpnThreadParms& p) { return Merge(p, job); }), OpnOk);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            // The 8-bit samples are raised to 16 bits by a shift of 8. At (0, 2) blue is 2 * 256 =
            // 512 and red is 1000 + 10 + 2 = 1012.
            const unsigned b = static_cast<unsigned>(10 * r + c) << 8;
            EXPECT_EQ(Raw(*result, r, c),
                      (std::array<unsigned, 3>{b, 0, static_cast<unsigned>(1000 + 10 * (r + 1) + c)}));
            EXPECT_TRUE(Inside(*result, r, c));
        }
    EXPECT_EQ(run.target.Of(WM_OPN_DONE), (std::vector<std::array<std::intptr_t, 3>>{{WM_OPN_DONE, OpnOk, 1}}));
}

TEST(Merge, ColourSourcesGiveTheirMeanAndMissingDataIsOutOfBounds)
{
    auto colour = MakeImage(3, 3, 3, 16);
    Fill(*colour, [](int, int) { return 0u; });
    // The mean of 30, 60 and 91 is 60.33, so the red channel gets 60. The unequal values tell the
    // mean apart from a single channel taken over.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            Set(*colour, r, c, 30, 60, 91);
    auto grey = MakeImage(3, 3, 1, 16);
    Fill(*grey, [](int, int) { return 7u; });
    // With radius 1 the corners, at distance 1.41 from the centre, are outside, while the middles
    // of the edges, at distance 1, still count as inside.
    RoundMask(*grey, 1, 1, 1.0);  // the corners are outside
    auto result = MakeImage(3, 3, 3, 16);
    tMergeJob job;
    job.sources = {colour.get(), grey.get(), nullptr};
    job.pResult = result.get();
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnMerge, [&](tOpnThreadParms& p) { return Merge(p, job); }), OpnOk);
    EXPECT_EQ(Raw(*result, 1, 1), (std::array<unsigned, 3>{0, 7, 60}));
    // One source without data at a pixel clears all its channels: red would have had 60 here but
    // is 0 too.
    EXPECT_EQ(Raw(*result, 0, 0), (std::array<unsigned, 3>{0, 0, 0}));
    EXPECT_FALSE(Inside(*result, 0, 0));
    EXPECT_TRUE(Inside(*result, 0, 1));
}

TEST(Merge, BayerSourceOfEightBitsIsScaledAndNoOverlapFails)
{
    auto raw = MakeImage(6, 6, 1, 8, 0, 0, 0);
    Fill(*raw, [](int, int) { return 100u; });
    auto result = MakeImage(6, 6, 3, 16);
    tMergeJob job;
    job.sources = {raw.get(), nullptr, nullptr};
    job.nInterpolation = 2;
    job.pResult = result.get();
    job.strResultTitle = "Merged 1";
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnMerge, [&](tOpnThreadParms& p) { return Merge(p, job); }), OpnOk);
    // Interpolating equal cells gives 100 again, which the shift from 8 to 16 bits turns into 100
    // * 256 = 25600.
    EXPECT_EQ(Raw(*result, 3, 3)[2], 25600u);

    // The result now starts at row 50, far below the six rows of the source, so the two have no
    // pixel in common. The job still points to the same image.
    result->m_Desc.m_nOriginRow = 50;
    tWorkerRun run2;
    EXPECT_EQ(RunAs(run2, OpnMerge, [&](tOpnThreadParms& p) { return Merge(p, job); }), OpnFailed);
    ASSERT_EQ(run2.app.Messages().size(), 1u);
    EXPECT_EQ(run2.app.Messages()[0].strText, "Image: Merged 1\n\nImage has no in-bounds pixels");
    EXPECT_EQ(run2.app.Messages()[0].strCaption, "Merge");
}

TEST(Merge, PhysicalSizeIsZeroWithoutResolution)
{
    CImageDesc d = Desc(1200, 1600, 3, 16);
    d.m_nXRes = 300;
    d.m_nYRes = 0;
    const tPhysicalSize size = MergePhysicalSize(d);
    // The height is the 1200 rows divided by m_nXRes, 1200 / 300 = 4. The width goes with m_nYRes,
    // where 0 has to give 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(size.dHeight, 4.0);
    EXPECT_DOUBLE_EQ(size.dWidth, 0.0);
}

TEST(SplitColour, MergeThenSplitGivesTheInputsBack)
{
    std::array<std::unique_ptr<CImageData>, 3> inputs;
    for (int i = 0; i < 3; ++i) {
        inputs[static_cast<std::size_t>(i)] = MakeImage(12, 14, 1, 16);
        // Each input gets its own seed, so that channels exchanged on the way through merge and
        // split would not compare equal.
        FillRandom(*inputs[static_cast<std::size_t>(i)], 20u + static_cast<unsigned>(i));
        // The masks have to agree, because a merged pixel is in bounds only where all its sources
        // are; with different masks the split could not give each input's own back.
        RoundMask(*inputs[static_cast<std::size_t>(i)], 6, 7, 8);  // the same mask for all three
    }
    auto merged = MakeImage(12, 14, 3, 16);
    tMergeJob merge;
    merge.sources = {inputs[0].get(), inputs[1].get(), inputs[2].get()};
    merge.pResult = merged.get();
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnMerge, [&](tOpnThreadParms& p) { return Merge(p, merge); }), OpnOk);

    tSplitJob split;
    split.pSource = merged.get();
    split.targets = kViews;
    std::array<std::unique_ptr<CImageData>, 3> outputs;
    for (std::size_t i = 0; i < 3; ++i) {
        outputs[i] = MakeImage(12, 14, 1, 16);
        split.results[i] = outputs[i].get();
    }
    tWorkerRun run2;
    ASSERT_EQ(RunAs(run2, OpnSplit, [&](tOpnThreadParms& p) { return SplitColour(p, split); }), OpnOk);
    for (std::size_t i = 0; i < 3; ++i)
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 14; ++c) {
                ASSERT_EQ(Inside(*outputs[i], r, c), Inside(*inputs[i], r, c));
                // Outside the mask only the in-bounds state is compared, since the merge replaces
                // the samples there with 0.
                if (Inside(*inputs[i], r, c)) {
                    ASSERT_EQ(Raw(*outputs[i], r, c), Raw(*inputs[i], r, c)) << i << " " << r << "," << c;
                }
            }
    // The blue view shows the progress with the status; red and green are
    // told their images are done, and the blue view completes the operation.
    EXPECT_EQ(run2.target.Of(WM_ROWS_PROGRESS, kViews[2]).back(),
              (std::array<std::intptr_t, 3>{WM_ROWS_PROGRESS, 11, 1}));
    // The red view receives the same last row, but with 0 as the last word, where the view that
    // shows the status gets 1.
    EXPECT_EQ(run2.target.Of(WM_ROWS_PROGRESS, kViews[0]).back(),
              (std::array<std::intptr_t, 3>{WM_ROWS_PROGRESS, 11, 0}));
    EXPECT_EQ(run2.target.Of(WM_OPN_DONE, kViews[0]), (tWords{{WM_OPN_DONE, OpnOk, 0}}));
    EXPECT_EQ(run2.target.Of(WM_OPN_DONE, kViews[1]), (tWords{{WM_OPN_DONE, OpnOk, 0}}));
    EXPECT_EQ(run2.target.Of(WM_OPN_DONE, kViews[2]), (tWords{{WM_OPN_DONE, OpnOk, 1}}));
}

TEST(SplitColour, JobTakesTheRawFlagsOfTheRequest)
{
    CQuenMarkDocData source, red, green, blue;
    // The request's flags are set in the red result's document, the one MakeSplitJob has to take
    // them from.
    red.m_OpnParms.m_nRawFlags = kRawNoColourAdjust;
    // The copy constructor has to carry the flags along, or a request handed on by copy would lose
    // the choice.
    COpnParms copy(red.m_OpnParms);
    EXPECT_EQ(copy.m_nRawFlags, kRawNoColourAdjust);
    const tSplitJob job = MakeSplitJob(source, red, green, blue);
    EXPECT_EQ(job.nRawFlags, kRawNoColourAdjust);
}

TEST(Merge, MatchesThePixelGetterReference)
{
    // Sources of mixed depths and channels at their own offsets with round
    // masks, one a Bayer image.
    const int shapes[3][5] = {
        {1, 16, 0, 0, -1}, {3, 8, 2, -3, -1}, {1, 8, -1, 2, 2}};  // channels, bits, origin, pattern
    std::array<std::unique_ptr<CImageData>, 3> src;
    for (std::size_t k = 0; k < 3; ++k) {
        const int* s = shapes[k];
        src[k] = MakeImage(30, 34, s[0], s[1], s[2], s[3], s[4]);
        FillRandom(*src[k], 60u + static_cast<unsigned>(k));
        // The radii 14, 15 and 16 differ, and so do the origins, so the in-bounds area of the
        // result is the overlap of three different discs.
        RoundMask(*src[k], 15, 17, 14 + static_cast<double>(k));
    }
    // The pass with -1 uses all three sources; the others leave out red, green and blue in turn.
    for (int nMissing = -1; nMissing < 3; ++nMissing) {
        auto result = MakeImage(36, 40, 3, 16, -3, -3);
        tMergeJob job;
        for (std::size_t k = 0; k < 3; ++k)
            job.sources[k] = static_cast<int>(k) == nMissing ? nullptr : src[k].get();
        job.nInterpolation = 2;
        job.pResult = result.get();
        tWorkerRun run;
        ASSERT_EQ(RunAs(run, OpnMerge, [&](tOpnThreadParms& p) { return Merge(p, job); }), OpnOk);
        for (int r = 0; r < 36; ++r)
            for (int c = 0; c < 40; ++c) {
                std::array<unsigned, 3> expected{0, 0, 0};
                bool bIn = true;
                for (int k = 0; k < 3; ++k) {
                    // The expected triple is filled from blue to red, so entry k takes source 2 -
                    // k.
                    const CImageData* p = job.sources[static_cast<std::size_t>(2 - k)];
                    if (!p)
                        continue;
                    // The result's origin is (-3, -3), so its pixel (r, c) lies at (r - 3, c - 3)
                    // in common coordinates. For the source with origin (2, -3), result pixel (10,
                    // 10) is its pixel (5, 10). Near the edges the position may be negative, which
                    // the getters must report as outside.
                    const int sr = r - 3 - p->m_Desc.m_nOriginRow, sc = c - 3 - p->m_Desc.m_nOriginCol;
                    const int nShift = 16 - p->m_Desc.m_nBits;
                    std::uint16_t v[3];
                    if (p->m_Desc.m_nBayerPattern >= 0) {
                        // This getter is given no shift for the depth, so the next line brings the
                        // interpolated value to 16 bits. The getter for the other sources takes
                        // the shift as an argument.
                        bIn = bIn && p->m_pMx->GetBayerPixelWords(sr, sc, v, MXF_GREY | MXF_BAYER, 2, 0);
                        v[0] = static_cast<std::uint16_t>(v[0] << nShift);
                    } else {
                        bIn = bIn && p->m_pMx->GetPixelWords(sr, sc, v, MXF_GREY, nShift);
                    }
                    expected[static_cast<std::size_t>(k)] = v[0];
                }
                // Samples already collected from other sources are dropped as soon as one source
                // has no data at the pixel.
                if (!bIn)
                    expected = {0, 0, 0};
                ASSERT_EQ(Inside(*result, r, c), bIn) << nMissing << " " << r << "," << c;
                ASSERT_EQ(Raw(*result, r, c), expected) << nMissing << " " << r << "," << c;
            }
    }
}
