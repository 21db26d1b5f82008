#include "operations/Calibrate.h"

#include "tests/operations/OpnFixtures.h"

#include <gtest/gtest.h>

using namespace opntest;

namespace {

std::vector<std::uint64_t> Hist(int nLevels, std::initializer_list<std::pair<int, std::uint64_t>> counts)
{
    std::vector<std::uint64_t> h(static_cast<std::size_t>(nLevels), 0);
    for (const auto& [level, n] : counts)
        h[static_cast<std::size_t>(level)] = n;
    return h;
}

struct tCalibrateCase {
    std::unique_ptr<CImageData> source, reference, result;
    tCalibrateJob job;
    tCalibrateCase(std::unique_ptr<CImageData> s, std::unique_ptr<CImageData> r)
        : source(std::move(s)), reference(std::move(r))
    {
        const CImageDesc& d = source->m_Desc;
        result = MakeImage(d.m_nHeight, d.m_nWidth, d.m_nBayerPattern >= 0 ? 3 : d.m_nChannels, d.m_nBits,
                           d.m_nOriginRow, d.m_nOriginCol);
        job.pSource = source.get();
        job.pReference = reference.get();
        job.pResult = result.get();
        job.strResultTitle = "Calibrated 1";
    }
};

// A 64 x 64 ramp of levels lo .. hi (4096 pairs against itself).
std::unique_ptr<CImageData> Ramp(int nChannels, unsigned lo, unsigned hi, int nOriginRow = 0, int nOriginCol = 0)
{
    auto p = MakeImage(64, 64, nChannels, 16, nOriginRow, nOriginCol);
    Fill(*p, [=](int r, int c) { return lo + (hi - lo) * static_cast<unsigned>(r * 64 + c) / 4095u; });
    return p;
}

}  // namespace

TEST(CalibrateTables, LinearStretchOfTheSampledRanges)
{
    // Source levels 100..1100 against reference levels 50..550: slope 0.5
    // about the source's lowest level.
    const auto src = Hist(65536, {{100, 5}, {600, 5}, {1100, 5}});
    const auto ref = Hist(65536, {{50, 5}, {300, 5}, {550, 5}});
    const std::vector<double> T = BuildTransferTable(src, ref, 1.0, true, 65535, 65536);
    for (int j : {0, 100, 101, 600, 1100, 5000})
        EXPECT_DOUBLE_EQ(T[static_cast<std::size_t>(j)], std::clamp(100 + (j - 100) * 0.5, 0.0, 65535.0)) << j;
}

TEST(CalibrateTables, HistogramMatchOfIdenticalSamplesIsTheIdentity)
{
    const auto h = Hist(256, {{10, 3}, {20, 7}, {40, 1}, {200, 9}});
    const std::vector<double> T = BuildTransferTable(h, h, 1.0, false, 255, 256);
    for (int i : {10, 20, 40, 200})
        EXPECT_DOUBLE_EQ(T[static_cast<std::size_t>(i)], i) << i;
    // A level without samples maps to the next higher one that has some.
    EXPECT_DOUBLE_EQ(T[30], 40.0);
    // Outside the sampled range the linear stretch (here the identity).
    EXPECT_DOUBLE_EQ(T[5], 5.0);
    EXPECT_DOUBLE_EQ(T[250], 250.0);
}

TEST(CalibrateTables, OneSampledSourceLevelGivesFiniteTables)
{
    const auto src = Hist(256, {{50, 100}});
    const auto ref = Hist(256, {{20, 50}, {80, 50}});
    for (bool bLinear : {true, false}) {
        const std::vector<double> T = BuildTransferTable(src, ref, 1.0, bLinear, 255, 256);
        for (double v : T)
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_DOUBLE_EQ(T[60], 60.0);
    }
}

TEST(Calibrate, AgainstAnIdenticalReferenceKeepsThePixels)
{
    for (bool bLinear : {false, true}) {
        tCalibrateCase k(Ramp(1, 100, 3000), Ramp(1, 100, 3000));
        RoundMask(*k.source, 30, 30, 40);  // corners outside
        k.job.bLinearOnly = bLinear;
        tWorkerRun run;
        ASSERT_EQ(RunAs(run, OpnCalibrate, [&](tOpnThreadParms& p) { return Calibrate(p, k.job); }), OpnOk);
        for (int r = 0; r < 64; r += 3)
            for (int c = 0; c < 64; c += 5) {
                ASSERT_EQ(Inside(*k.result, r, c), Inside(*k.source, r, c)) << r << "," << c;
                if (Inside(*k.source, r, c)) {
                    ASSERT_EQ(Raw(*k.result, r, c), Raw(*k.source, r, c)) << r << "," << c;
                } else {
                    ASSERT_EQ(Raw(*k.result, r, c)[0], 0u);
                }
            }
        const auto progress = run.target.Of(WM_ROWS_PROGRESS);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front()[1], -1);
        EXPECT_EQ(progress.back()[1], 63);
        EXPECT_EQ(run.target.Of(WM_CALIBRATE_DONE),
                  (std::vector<std::array<std::intptr_t, 3>>{{WM_CALIBRATE_DONE, OpnOk, 0}}));
    }
}

TEST(Calibrate, LinearStretchHalvesAgainstAHalvedReference)
{
    // Reference levels are half the source's: the slope is 0.5 about the
    // source's lowest level 1000.
    tCalibrateCase k(Ramp(3, 1000, 5000), Ramp(3, 500, 2500));
    k.job.bLinearOnly = true;
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnCalibrate, [&](tOpnThreadParms& p) { return Calibrate(p, k.job); }), OpnOk);
    for (int r = 0; r < 64; r += 7)
        for (int c = 0; c < 64; c += 9) {
            const unsigned s = Raw(*k.source, r, c)[0];
            EXPECT_EQ(Raw(*k.result, r, c)[0], static_cast<unsigned>(std::floor(1000 + (s - 1000.0) * 0.5 + 0.5)));
        }
}

TEST(Calibrate, ColourSourceAgainstGreyReferenceKeepsBlackAndHues)
{
    // Levels of a colour source against a grey reference go through one
    // luminance table; the channels keep their ratios and black stays black.
    tCalibrateCase k(MakeImage(64, 64, 3, 16), Ramp(1, 0, 4000));
    Fill(*k.source, [](int r, int c) { return static_cast<unsigned>((r * 64 + c) % 2000); });
    Set(*k.source, 5, 5, 30, 60, 90);
    Set(*k.source, 6, 6, 0, 0, 0);
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnCalibrate, [&](tOpnThreadParms& p) { return Calibrate(p, k.job); }), OpnOk);
    const auto px = Raw(*k.result, 5, 5);
    EXPECT_EQ(px[1], 2 * px[0]);
    EXPECT_EQ(px[2], 3 * px[0]);
    EXPECT_EQ(Raw(*k.result, 6, 6), (std::array<unsigned, 3>{0, 0, 0}));
}

TEST(Calibrate, SamplesAboveTheStatedMaximumStayInsideTheTables)
{
    // A 12-bit image in 16-bit samples holding values beyond 4095.
    tCalibrateCase k(Ramp(1, 0, 60000), Ramp(1, 0, 60000));
    k.source->m_Desc.m_nMaxValue = 4095;
    k.result->m_Desc.m_nMaxValue = 4095;
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnCalibrate, [&](tOpnThreadParms& p) { return Calibrate(p, k.job); }), OpnOk);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            ASSERT_LE(Raw(*k.result, r, c)[0], 4095u);
}

TEST(Calibrate, InsufficientOverlapFails)
{
    // The reference lies beside the source; then an overlap of 30 pixels.
    for (int nOffset : {64, 63}) {
        tCalibrateCase k(Ramp(1, 0, 1000), Ramp(1, 0, 1000, 0, nOffset));
        tWorkerRun run;
        EXPECT_EQ(RunAs(run, OpnCalibrate, [&](tOpnThreadParms& p) { return Calibrate(p, k.job); }), OpnFailed);
        EXPECT_EQ(run.target.Of(WM_CALIBRATE_DONE),
                  (std::vector<std::array<std::intptr_t, 3>>{{WM_CALIBRATE_DONE, OpnFailed, 0}}));
        EXPECT_TRUE(run.app.Messages().empty());  // the done handler tells the user
    }
}

TEST(Calibrate, CancelledWhileSamplingIsCancelled)
{
    tCalibrateCase k(Ramp(1, 0, 1000), Ramp(1, 0, 1000));
    tWorkerRun run;
    run.parms.m_OpnTerminateEvent.Set();
    EXPECT_EQ(RunAs(run, OpnCalibrate, [&](tOpnThreadParms& p) { return Calibrate(p, k.job); }), OpnCancelled);
    // Only the opening progress message: no row was written.
    EXPECT_EQ(run.target.Of(WM_ROWS_PROGRESS), (std::vector<std::array<std::intptr_t, 3>>{{WM_ROWS_PROGRESS, -1, 1}}));
    EXPECT_EQ(k.result->m_nLastReadyRow.load(), -1);
}

TEST(CalibrateThreads, SameResultAtOneThreeAndThirtyTwoThreads)
{
    std::unique_ptr<CImageData> first;
    for (int n : {1, 3, 32}) {
        tCalibrateCase k(Ramp(3, 0, 9000), Ramp(3, 200, 4000, 3, -2));
        FillRandom(*k.source, 4);
        RoundMask(*k.source, 32, 32, 30);
        tWorkerRun run(n);
        ASSERT_EQ(RunAs(run, OpnCalibrate, [&](tOpnThreadParms& p) { return Calibrate(p, k.job); }), OpnOk);
        if (!first)
            first = std::move(k.result);
        else
            EXPECT_TRUE(SameImage(*first, *k.result)) << n;
    }
}

TEST(CalibrateTables, SamplingPassesStopAtAMillionPairsOrTheLastRowPhase)
{
    // Overlap rows x columns -> pairs: a single pass of every point below a
    // thousand; passes of every other row, then the other rows; a first
    // pass that reaches a million ends the sampling.
    struct tRow {
        int nRows, nCols;
        std::int64_t nPairs;
    };
    const tRow rows[] = {
        {500, 500, 250000},    {2000, 600, 1200000},  // rows 0, 2, ... then 1, 3, ...: 600,000 each
        {3000, 2500, 1250000},                        // rows 0, 3, ... at columns 0, 2, ...
        {2100, 3300, 1155000},                        // rows 0, 2, ... at columns 0, 3, ...
        {900, 1, 900},                                // too few to build tables
    };
    for (const tRow& row : rows) {
        auto source = MakeImage(row.nRows, row.nCols, 1, 16);
        auto reference = MakeImage(row.nRows, row.nCols, 1, 16);
        tTransferTables tables;
        EXPECT_EQ(ComputeCalibrationTables(*source, *reference, 1, false, 65536, tables, nullptr), row.nPairs)
            << row.nRows << " x " << row.nCols;
        EXPECT_EQ(tables.size(), row.nPairs >= kMinCalibrationPairs ? 1u : 0u);
    }
}

TEST(Calibrate, GreySourceAgainstColourReferenceUsesTheReferenceMeans)
{
    // Reference channels s, 2s, 3s: their mean 2s is what the grey source
    // is stretched to, about its lowest level 100.
    tCalibrateCase k(Ramp(1, 100, 1000), MakeImage(64, 64, 3, 16));
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) {
            const unsigned s = Raw(*k.source, r, c)[0];
            Set(*k.reference, r, c, s, 2 * s, 3 * s);
        }
    k.job.bLinearOnly = true;
    tWorkerRun run;
    ASSERT_EQ(RunAs(run, OpnCalibrate, [&](tOpnThreadParms& p) { return Calibrate(p, k.job); }), OpnOk);
    for (int r = 0; r < 64; r += 5)
        for (int c = 0; c < 64; c += 3) {
            const unsigned s = Raw(*k.source, r, c)[0];
            EXPECT_EQ(Raw(*k.result, r, c)[0], 2 * s - 100) << s;
        }
}
