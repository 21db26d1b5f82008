/*
 * Runs the crop/pad and rotate/flip workers on small in-memory images and checks pixels, masks,
 * posted messages and results. RunCropPad and Rotated build a job and hand it to RunAs, which
 * calls the worker with the parameters of a tWorkerRun; the tests then read the outcome from that
 * run and from the result image. Further tests check the position and raw pattern arithmetic
 * directly, the table that maps operation types to workers, and how the one-thread workers stop
 * when the terminate event is set. A tWorkerRun keeps what was posted, so each worker call gets a
 * fresh one.
 */
#include "operations/CropPad.h"
#include "operations/Merge.h"
#include "operations/OpnWorkerTable.h"
#include "operations/RotateFlip.h"

#include "documents/DocData.h"
#include "imagedata/BayerPatterns.h"
#include "tests/operations/OpnFixtures.h"

#include <gtest/gtest.h>

using namespace opntest;

namespace {

// Runs CropPad once to its end on a job built from the arguments and returns the worker's result.
// The job lives only as long as this call.
tOpnResult RunCropPad(const CImageData& source, CImageData& result, tWorkerRun& run,
                      const CCentroidAry* pStars = nullptr, std::shared_ptr<tCropPadCarry>* pCarry = nullptr)
{
    tCropPadJob job;
    job.pSource = &source;
    job.pSourceStars = pStars;
    job.pResult = &result;
    job.strResultTitle = "Cropped 1";
    // Shares ownership of the job's carry with the caller, so what the worker puts there can still
    // be read after the job is gone.
    if (pCarry)
        *pCarry = job.carry;
    return RunAs(run, OpnCropPad, [&](tOpnThreadParms& p) { return CropPad(p, job); });
}

// Rotates the source's data box into a new image set up as the launch does.
std::unique_ptr<CImageData> Rotated(const CImageData& source, int nAngle, bool bFlip)
{
    CImageDesc d;
    // The size and raw pattern of the result come from here, so tests that read m_Desc check this
    // setup as well as the worker.
    SetUpRotateFlipResult(d, source, nAngle, bFlip);
    auto result = std::make_unique<CImageData>(0, &d, tCoreSettings{});
    tRotateFlipJob job;
    job.pSource = &source;
    job.nAngle = nAngle;
    job.bFlip = bFlip;
    job.pResult = result.get();
    tWorkerRun run;
    // EXPECT and not ASSERT, since a failing ASSERT returns without a value and cannot stand in a
    // function that returns a pointer. A failed run is reported and the image still comes back.
    EXPECT_EQ(RunAs(run, OpnRotateFlip, [&](tOpnThreadParms& p) { return RotateFlip(p, job); }), OpnOk);
    return result;
}

}  // namespace

// The images are placed by their origins in one coordinate system: the source starts at (5, 7) and
// the padded one at (1, 3), so source pixel (r, c) lands on (r + 4, c + 4).
TEST(CropPad, PaddingKeepsDataAndTrimmingGivesTheOriginalBack)
{
    auto source = MakeImage(10, 12, 3, 16, 5, 7);
    FillRandom(*source, 3);
    RoundMask(*source, 4.5, 5.5, 4.0);
    // Pad: 4 more on every side.
    auto padded = MakeImage(18, 20, 3, 16, 1, 3);
    tWorkerRun run;
    ASSERT_EQ(RunCropPad(*source, *padded, run), OpnOk);
    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 20; ++c) {
            // r - 4 and c - 4 start at -4 and run past the far edges too, so Inside has to answer
            // false out there. The source is then read only where it has a pixel.
            const bool bIn = Inside(*source, r - 4, c - 4);
            ASSERT_EQ(Inside(*padded, r, c), bIn);
            // The new border and the pixels outside the mask hold zero in all three channels.
            ASSERT_EQ(Raw(*padded, r, c), bIn ? Raw(*source, r - 4, c - 4) : (std::array<unsigned, 3>{0, 0, 0}));
        }
    // Element 1 of a recorded message is its first parameter, here the row: the last of 18 rows is
    // 17.
    EXPECT_EQ(run.target.Of(WM_ROWS_PROGRESS).back()[1], 17);
    // Trim back to the original rectangle.
    auto trimmed = MakeImage(10, 12, 3, 16, 5, 7);
    tWorkerRun run2;
    ASSERT_EQ(RunCropPad(*padded, *trimmed, run2), OpnOk);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 12; ++c) {
            ASSERT_EQ(Inside(*trimmed, r, c), Inside(*source, r, c));
            // Pixels outside the mask were written as zero while padding, so their first values
            // cannot come back; for them the mask comparison is the whole check.
            if (Inside(*source, r, c)) {
                ASSERT_EQ(Raw(*trimmed, r, c), Raw(*source, r, c));
            }
        }
}

TEST(CropPad, StarsComeAlongOnlyWithoutClipping)
{
    auto source = MakeImage(10, 10, 1, 16);
    Fill(*source, [](int r, int c) { return static_cast<unsigned>(r + c); });
    source->m_bHasStarsMask = true;
    source->m_StarsMask.InitEmpty(10, 10);
    // Padding from origin (-1, -1) shifts everything by one, so row 4 with columns 3 and 6 becomes
    // row 5 with 4 and 7.
    source->m_StarsMask[4] = {3, 6};
    CCentroidAry stars;
    stars.SetRowCount(10);
    {
        auto padded = MakeImage(12, 12, 1, 16, -1, -1);
        tWorkerRun run;
        std::shared_ptr<tCropPadCarry> carry;
        ASSERT_EQ(RunCropPad(*source, *padded, run, &stars, &carry), OpnOk);
        EXPECT_TRUE(carry->bStars);
        ASSERT_TRUE(carry->bStarsMask);
        EXPECT_EQ(carry->starsMask[5], (std::vector<int>{4, 7}));
        // The done handler moves them into the result document.
        CQuenMarkDocData doc;
        // The document has to own the padded image first, since the carry puts the stars mask into
        // m_pImageData.
        doc.m_pImageData = std::move(padded);
        ApplyCropPadCarry(doc, *carry);
        EXPECT_TRUE(doc.m_bStarsLocated);
        EXPECT_TRUE(doc.m_pImageData->m_bHasStarsMask);
        // The star array follows the rows of the result: 10 before, 12 now.
        EXPECT_EQ(doc.m_Stars.GetRowCount(), 12);
    }
    {
        // This box covers rows and columns 2 to 6, which still includes both mask entries of row
        // 4. Cutting off part of the image is enough to drop the stars, whether or not a star was
        // hit.
        auto cropped = MakeImage(5, 5, 1, 16, 2, 2);
        tWorkerRun run;
        std::shared_ptr<tCropPadCarry> carry;
        ASSERT_EQ(RunCropPad(*source, *cropped, run, &stars, &carry), OpnOk);
        EXPECT_FALSE(carry->bStars);
        EXPECT_FALSE(carry->bStarsMask);
    }
}

TEST(CropPad, NoDataFails)
{
    auto source = MakeImage(4, 4, 1, 16);
    // Columns 10 to 13 share nothing with the source's 0 to 3, so there is no pixel to copy, and
    // the run fails with a message under the result's title.
    auto beside = MakeImage(4, 4, 1, 16, 0, 10);
    tWorkerRun run;
    EXPECT_EQ(RunCropPad(*source, *beside, run), OpnFailed);
    ASSERT_EQ(run.app.Messages().size(), 1u);
    EXPECT_EQ(run.app.Messages()[0].strText, "Image: Cropped 1\n\nImage has no in-bounds pixels");
    EXPECT_EQ(run.app.Messages()[0].strCaption, "Crop/Pad");

    // A source without any pixel in its mask: a plain box, none in a script.
    source->m_pMx->m_CropMask.m_rcBounds = {0, 0, 0, 0};
    for (bool bScript : {false, true}) {
        tWorkerRun run2;
        run2.app.m_bScriptRunning = bScript;
        auto result = MakeImage(4, 4, 1, 16);
        EXPECT_EQ(RunCropPad(*source, *result, run2), OpnFailed);
        EXPECT_EQ(run2.app.Messages().size(), bScript ? 0u : 1u);
    }
}

TEST(CropPad, CancelStopsTheRows)
{
    auto source = MakeImage(20, 20, 1, 16);
    auto result = MakeImage(20, 20, 1, 16);
    tWorkerRun run;
    // Called while the worker posts, so the event is set with the first progress message and the
    // worker must see it before it reports again. With 20 rows there is work left when the stop
    // arrives.
    run.target.onPost = [&](unsigned nMsg, std::intptr_t, std::intptr_t) {
        if (nMsg == WM_ROWS_PROGRESS)
            run.parms.m_OpnTerminateEvent.Set();
    };
    EXPECT_EQ(RunCropPad(*source, *result, run), OpnCancelled);
    EXPECT_EQ(run.target.Of(WM_ROWS_PROGRESS).size(), 1u);
}

// The limits are half open, so the box has rows 2 to 5 and columns 3 to 7. A quarter turn reads
// result (i, j) from (R1 - 1 - j, C0 + i): for (1, 2) that is (5 - 2, 3 + 1) = (3, 4). With the
// flip it is (R0 + j, C0 + i) = (4, 4).
TEST(RotateFlip, SourcePositionsOfTheTable)
{
    const tImageRect box{2, 3, 6, 8};  // R0 2, C0 3, R1 6, C1 8
    struct tRow {
        int a;
        bool flip;
        int r, c;  // source of result pixel (1, 2)
    };
    // Column 2 is the middle of five and mirrors onto itself, so the flip changes nothing for 0
    // and 2 turns. With 1 and 3 turns it selects one of four source rows, and the flip swaps rows
    // 3 and 4.
    const tRow rows[] = {
        {0, false, 3, 5}, {0, true, 3, 5}, {1, false, 3, 4}, {1, true, 4, 4},
        {2, false, 4, 5}, {2, true, 4, 5}, {3, false, 4, 6}, {3, true, 3, 6},
    };
    for (const tRow& row : rows) {
        int r = 0, c = 0;
        RotateFlipSourcePos(box, row.a, row.flip, 1, 2, r, c);
        EXPECT_EQ(std::make_pair(r, c), std::make_pair(row.r, row.c)) << row.a << " " << row.flip;
    }
}

TEST(RotateFlip, QuarterTurnsAndFlips)
{
    auto source = MakeImage(5, 7, 3, 16, 10, 20);
    FillRandom(*source, 8);
    RoundMask(*source, 2, 3, 3.2);
    auto q = Rotated(*source, 1, false);
    // An odd number of quarter turns swaps the sides, 5 x 7 to 7 x 5.
    ASSERT_EQ(q->m_Desc.m_nHeight, 7);
    ASSERT_EQ(q->m_Desc.m_nWidth, 5);
    // 90 degrees: the box's bottom-left pixel comes first, its left column
    // read upwards is the top row.
    EXPECT_EQ(Inside(*q, 0, 0), Inside(*source, 4, 0));
    // Column j of the top row comes from source row 4 - j, so column 2 reads row 2.
    EXPECT_EQ(Raw(*q, 0, 2), Raw(*source, 2, 0));
    EXPECT_EQ(Raw(*q, 3, 2), Raw(*source, 2, 3));
    // Four quarter turns are the identity; so are two flips.
    auto turned = Rotated(*Rotated(*Rotated(*q, 1, false), 1, false), 1, false);
    EXPECT_TRUE(SameData(*turned, *source));
    // The inner image is a temporary that lives until the whole statement ends, so the reference
    // handed to the outer call stays valid.
    EXPECT_TRUE(SameData(*Rotated(*Rotated(*source, 0, true), 0, true), *source));
    // 90 with flip is the transpose; 180 with flip the mirror top to bottom.
    auto t = Rotated(*source, 1, true);
    auto m = Rotated(*source, 2, true);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 7; ++j) {
            EXPECT_EQ(Inside(*t, j, i), Inside(*source, i, j));
            EXPECT_EQ(Inside(*m, 4 - i, j), Inside(*source, i, j));
            if (Inside(*source, i, j)) {
                EXPECT_EQ(Raw(*t, j, i), Raw(*source, i, j));
                EXPECT_EQ(Raw(*m, 4 - i, j), Raw(*source, i, j));
            }
        }
}

TEST(RotateFlip, RawPatternWorkedOutFromTheCellsThatLandFirst)
{
    // "RG/GB" box at the origin with an even height, 90 degrees: (0, 0)
    // comes from green (R1 - 1, 0), (0, 1) from red (R1 - 2, 0): "GR/BG".
    EXPECT_EQ(RotateFlipBayerPattern(0, {0, 0, 6, 8}, 1, false), 1);
    EXPECT_EQ(RotateFlipBayerPattern(0, {0, 0, 6, 8}, 0, false), 0);
    // Half a turn starts at the bottom-right cell (5, 7), which is blue, followed by green (5, 6):
    // "BG/GR".
    EXPECT_EQ(RotateFlipBayerPattern(0, {0, 0, 6, 8}, 2, false), 3);
    // Mirrored, the top row starts at (0, 7), green, then (0, 6), red: "GR/BG", as for the quarter
    // turn.
    EXPECT_EQ(RotateFlipBayerPattern(0, {0, 0, 6, 8}, 0, true), 1);
    EXPECT_EQ(RotateFlipBayerPattern(-1, {0, 0, 6, 8}, 1, false), -1);
    // The cells move unchanged, and the result reads with its own pattern
    // the colours the source had.
    auto raw = MakeImage(6, 8, 1, 16, 0, 0, 0);
    // Each of the 48 pixels gets its own value, so a value tells where it came from: 40 can only
    // be (5, 0).
    Fill(*raw, [](int r, int c) { return static_cast<unsigned>(r * 8 + c); });
    for (int a = 0; a < 4; ++a)
        for (bool f : {false, true}) {
            auto out = Rotated(*raw, a, f);
            // The pattern was set by SetUpRotateFlipResult, so the loops below hold that setup,
            // the worker's copying and RotateFlipSourcePos against each other.
            const int p = out->m_Desc.m_nBayerPattern;
            for (int i = 0; i < out->m_Desc.m_nHeight; ++i)
                for (int j = 0; j < out->m_Desc.m_nWidth; ++j) {
                    int r = 0, c = 0;
                    RotateFlipSourcePos({0, 0, 6, 8}, a, f, i, j, r, c);
                    ASSERT_EQ(Raw(*out, i, j)[0], static_cast<unsigned>(r * 8 + c));
                    ASSERT_EQ(GetBayerColour(i, j, p), GetBayerColour(r, c, 0)) << a << f;
                }
        }
}

TEST(RotateFlip, TheRequestReachesTheWorker)
{
    CQuenMarkDocData result, source;
    // Angle and flip are set on the result document alone; the source keeps its defaults, so the
    // job can only have them from the result.
    result.m_OpnParms.m_nRotation = 3;  // 270 degrees
    result.m_OpnParms.m_bFlip = true;
    const tRotateFlipJob job = MakeRotateFlipJob(result, source);
    EXPECT_EQ(job.nAngle, 3);
    EXPECT_TRUE(job.bFlip);
}

TEST(OpnWorkerTable, EveryImageOperationHasItsWorker)
{
    // Value initialisation sets each entry to null, so an entry that AddImageOperationWorkers
    // leaves alone, such as OpnRegister, can be told from a filled one.
    tOpnThreadProcTable table{};
    AddImageOperationWorkers(table);
    for (int t : {OpnCalibrate, OpnCombine, OpnMerge, OpnSplit, OpnCropPad, OpnSplitRaw, OpnPreprocess, OpnRotateFlip})
        EXPECT_NE(table[static_cast<std::size_t>(t)], nullptr) << t;
    EXPECT_EQ(table[OpnRegister], nullptr);
    // A worker given another operation's data (or none) fails.
    for (int t : {OpnCalibrate, OpnCombine, OpnSplit, OpnSplitRaw, OpnPreprocess}) {
        tWorkerRun run;
        run.parms.m_Data = COpnData::Make<tRotateFlipJob>();
        EXPECT_EQ(RunAs(run, static_cast<tOpnType>(t), table[static_cast<std::size_t>(t)]), OpnFailed) << t;
        // The end can be reported through either message, so the counts are added: one in total,
        // whatever its kind.
        EXPECT_EQ(run.target.Of(WM_OPN_DONE).size() + run.target.Of(WM_CALIBRATE_DONE).size(), 1u);
        // Set after a failure too, as a thread waiting for it would otherwise never go on.
        EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
    }
}

TEST(RowWorkers, StopBetweenRowsWhenCancelled)
{
    // Each one-thread worker, stopped at its first progress message: it
    // reports cancelled, posts no more progress and ends the protocol.
    auto source = MakeImage(16, 16, 3, 16);
    FillRandom(*source, 12);
    // The job types differ, so each worker is wrapped to the same signature and one loop can drive
    // them all.
    const std::function<tOpnResult(tWorkerRun&, CImageData&)> workers[] = {
        [&](tWorkerRun& run, CImageData& result) {
            tCropPadJob job;
            job.pSource = source.get();
            job.pResult = &result;
            return RunAs(run, OpnCropPad, [&](tOpnThreadParms& p) { return CropPad(p, job); });
        },
        [&](tWorkerRun& run, CImageData& result) {
            tRotateFlipJob job{source.get(), 2, true, &result, "r"};
            return RunAs(run, OpnRotateFlip, [&](tOpnThreadParms& p) { return RotateFlip(p, job); });
        },
        [&](tWorkerRun& run, CImageData& result) {
            tMergeJob job;
            // The middle source is null, so Merge runs here with a channel left out.
            job.sources = {source.get(), nullptr, source.get()};
            job.pResult = &result;
            return RunAs(run, OpnMerge, [&](tOpnThreadParms& p) { return Merge(p, job); });
        },
    };
    for (const auto& worker : workers) {
        auto result = MakeImage(16, 16, 3, 16);
        tWorkerRun run;
        run.target.onPost = [&](unsigned nMsg, std::intptr_t, std::intptr_t) {
            if (nMsg == WM_ROWS_PROGRESS)
                run.parms.m_OpnTerminateEvent.Set();
        };
        EXPECT_EQ(worker(run, *result), OpnCancelled);
        EXPECT_EQ(run.target.Of(WM_ROWS_PROGRESS).size(), 1u);
        EXPECT_EQ(run.target.Of(WM_OPN_DONE),
                  (std::vector<std::array<std::intptr_t, 3>>{{WM_OPN_DONE, OpnCancelled, 1}}));
        EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
        // The stop came with the first progress message, so the last ready row is still row 0.
        EXPECT_EQ(result->m_nLastReadyRow.load(), 0);
    }
}
