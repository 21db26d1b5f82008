/*
 * Renders star fields whose true positions are known, runs the star location worker on them and
 * compares what it finds. Each test builds a tRun, which owns the document, thread parameters,
 * message recorder and stars mask of one run; its Go method drives the worker and leaves the
 * results in those members. Accuracy tests then match found stars to the rendered ones by
 * distance, while thread tests take a one-thread run as the baseline and demand exactly equal
 * stars and masks. The remaining tests check the order of messages and events, the failure paths,
 * and pausing and stopping through the shared events. Settings on the document and an input mask
 * must be in place before Go is called.
 */
#include "registration/workers/LocateStars.h"
#include "tests/support/MsgRecorders.h"
#include "control/OpnRunner.h"

#include "documents/DocData.h"
#include "registration/stars/BayerHotPixels.h"
#include "tests/registration/StarFieldImage.h"
#include "tests/support/FakeAppServices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <random>
#include <utility>
#include <thread>

namespace {

// Records the worker's messages, and whether the finished event was already
// set when each one arrived.
class CMessageRecorder : public IMessageTarget {
public:
    struct tMsg {
        unsigned nMsg;
        std::intptr_t wParam;
        std::intptr_t lParam;
        bool bFinishedSet;
    };
    // Without an event the recorder still works, and bFinishedSet is then false in each message.
    explicit CMessageRecorder(const CManualResetEvent* pFinished = nullptr) : m_pFinished(pFinished) {}
    void Post(unsigned nMsg, std::intptr_t wParam, std::intptr_t lParam) override
    {
        // The worker may post from its own thread while the test thread reads the list through
        // Msgs.
        std::lock_guard lock(m_mutex);
        // The event is sampled inside the call, so an event set before posting shows up as true
        // here, and one set afterwards as false.
        m_Msgs.push_back({nMsg, wParam, lParam, m_pFinished != nullptr && m_pFinished->IsSet()});
    }
    std::vector<tMsg> Msgs() const
    {
        // The list is copied under the lock, so a caller can walk its copy without holding
        // anything.
        std::lock_guard lock(m_mutex);
        return m_Msgs;
    }

private:
    const CManualResetEvent* m_pFinished;
    mutable std::mutex m_mutex;
    std::vector<tMsg> m_Msgs;
};

// One run with all it needs. parms holds pointers to doc, recorder and app in the same object, so
// a tRun must stay where it was built; the recorder's mutex already rules out copying and moving.
struct tRun {
    CQuenMarkDocData doc;
    tOpnThreadParms parms;
    CFakeAppServices app;
    // Must be declared after parms: members are built in this order, and the recorder keeps the
    // address of an event inside parms.
    CMessageRecorder recorder{&parms.m_OpnFinishedEvent};
    // Both input and output of a run: mask mode reads the regions set here beforehand, and a
    // finished run leaves its own mask.
    tStarsMaskSpans mask;
    bool bHasMask = false;
    tOpnResult result = OpnFailed;

    // Prepares a run that starts at once with default parameters. A test may still change doc or
    // call ResetForStart(true) before Go.
    explicit tRun(int nThreads = 1, bool bMaskMode = false)
    {
        COpnParms defaults;
        SetDefaultOpnParms(defaults, DefaultsStarLocation);
        doc.EnsureStarParms(defaults);
        parms.m_pDocument = &doc;
        parms.m_pTarget = &recorder;
        parms.m_pApp = &app;
        parms.m_nProcessors = nThreads;
        // 1 selects the mode that measures the regions of a given stars mask, 0 the search of the
        // whole image.
        parms.m_Data = COpnData(bMaskMode ? 1 : 0);
        parms.ResetForStart(false);
    }
    // Blocks until the worker has ended, so tests that act during a run call it from a second
    // thread. The result is also kept in the member, because a std::thread discards its function's
    // return value.
    tOpnResult Go(const IStarImage& image, const tLocateStarsOptions& options = {})
    {
        result = RunOpnWorker(parms, OpnLocateStars,
                              [&](tOpnThreadParms& p) { return LocateStars(p, image, mask, bHasMask, options); });
        return result;
    }
    // Flattens the per-row storage from the top row down and keeps the order inside each row, so
    // SameStars can also detect a changed order.
    std::vector<CStarInfo> Stars() const
    {
        std::vector<CStarInfo> all;
        for (int r = 0; r < doc.m_Stars.GetRowCount(); ++r)
            for (const CStarInfo& s : doc.m_Stars.GetRow(r))
                all.push_back(s);
        return all;
    }
};

// Returns the star closest to the position, or null when none is nearer than dMax; a star at
// exactly dMax does not count. The pointer leads into found, so that vector must outlive it and
// stay unchanged.
const CStarInfo* Nearest(const std::vector<CStarInfo>& found, double dRow, double dCol, double dMax)
{
    const CStarInfo* pBest = nullptr;
    // Starting from the limit lets one comparison both reject distant stars and keep the best one.
    double dBest = dMax;
    for (const CStarInfo& s : found) {
        const double d = std::hypot(s.m_dRow - dRow, s.m_dCol - dCol);
        if (d < dBest) {
            dBest = d;
            pBest = &s;
        }
    }
    return pBest;
}

struct tMatch {
    int nMatched = 0;
    double dRms = 0.0;
};

// Looks up each true star separately, so one found star may serve two close true ones. The root
// mean square covers matched stars only: two matches that are 0.06 and 0.08 pixels off give
// sqrt((0.0036 + 0.0064) / 2), about 0.071.
tMatch MatchStars(const std::vector<CStarInfo>& found, const std::vector<tTrueStar>& truth, double dMax)
{
    tMatch m;
    double dSq = 0.0;
    for (const tTrueStar& t : truth) {
        const CStarInfo* p = Nearest(found, t.dRow, t.dCol, dMax);
        if (p == nullptr)
            continue;
        ++m.nMatched;
        dSq += std::pow(p->m_dRow - t.dRow, 2) + std::pow(p->m_dCol - t.dCol, 2);
    }
    // With no match the error is 0 rather than a division by zero, so a small dRms means something
    // only together with nMatched.
    m.dRms = m.nMatched ? std::sqrt(dSq / m.nMatched) : 0.0;
    return m;
}

// Compares position by position, so the same stars in another order count as different.
bool SameStars(const std::vector<CStarInfo>& a, const std::vector<CStarInfo>& b)
{
    if (a.size() != b.size())
        return false;
    // The doubles are compared exactly on purpose: runs that differ only in thread count must
    // agree to the last bit, not just within a tolerance.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].m_nRow != b[i].m_nRow || a[i].m_nCol != b[i].m_nCol || a[i].m_dRow != b[i].m_dRow ||
            a[i].m_dCol != b[i].m_dCol || a[i].m_dBrightness != b[i].m_dBrightness || a[i].m_nSize != b[i].m_nSize)
            return false;
    return true;
}

}  // namespace

TEST(LocateStars, BrightStarsAreCentredWithinATenthOfAPixel)
{
    const tFieldSpec spec{512, 512, 65535, -1, 1000.0, 15.0, 7};
    const std::vector<tTrueStar> truth = GridStars(512, 512, 40, 3000, 30000, 3.5, 11);
    const CStarImageBuffer image = RenderField(spec, truth);
    tRun run;
    ASSERT_EQ(run.Go(image), OpnOk);
    const std::vector<CStarInfo> found = run.Stars();
    const tMatch m = MatchStars(found, truth, 1.5);
    // The integer arithmetic rounds the bound down: 144 true stars, for instance, would require
    // 136 matches.
    EXPECT_GE(m.nMatched, static_cast<int>(truth.size()) * 95 / 100) << "found " << found.size();
    EXPECT_LT(m.dRms, 0.1);
    // Allows one extra detection for each 20 true stars, so 144 true stars would permit 151 found
    // ones.
    EXPECT_LE(found.size(), truth.size() + truth.size() / 20) << "few false detections";
    EXPECT_EQ(run.doc.m_Stars.GetStarCount(), static_cast<int>(found.size()));
    EXPECT_TRUE(run.doc.m_bStarsLocated);
    EXPECT_TRUE(run.bHasMask);
    for (const CStarInfo& s : found) {
        EXPECT_GE(s.m_nSize, 1);
        EXPECT_LE(s.m_nSize, 200);
        // The whole-number position must follow from the fractional one by the shared rounding
        // function, since the two are stored separately.
        EXPECT_EQ(s.m_nRow, RoundStarCoord(s.m_dRow));
        EXPECT_EQ(s.m_nCol, RoundStarCoord(s.m_dCol));
    }
}

TEST(LocateStars, SaturatedStarsAreFoundAndHotPixelsAreNot)
{
    const tFieldSpec spec{256, 256, 4095, -1, 200.0, 5.0, 3};
    // Each entry is row, column, peak and width. Peaks of 12000 and 9000 lie above the image
    // maximum of 4095 and are clipped, while 800 and 1500 stay below it.
    std::vector<tTrueStar> truth = {
        {60.3, 60.7, 12000, 4.0},  // flat-topped at the maximum
        {60.5, 180.2, 9000, 5.0},
        {180.1, 70.4, 800, 3.0},
        {170.8, 190.6, 1500, 3.5},
    };
    const std::vector<std::pair<int, int>> hot = {{30, 120}, {120, 30}, {220, 220}, {128, 128}};
    const CStarImageBuffer image = RenderField(spec, truth, hot);
    tRun run;
    ASSERT_EQ(run.Go(image), OpnOk);
    const std::vector<CStarInfo> found = run.Stars();
    for (const tTrueStar& t : truth) {
        const CStarInfo* p = Nearest(found, t.dRow, t.dCol, 0.5);
        EXPECT_NE(p, nullptr) << "star at " << t.dRow << ", " << t.dCol;
    }
    // Hot pixels are given as indices, and the centre of pixel 30 lies at 30.5, hence the added
    // half. Nothing may be found within 2 pixels of it.
    for (auto [r, c] : hot)
        EXPECT_EQ(Nearest(found, r + 0.5, c + 0.5, 2.0), nullptr) << "hot pixel " << r << ", " << c;
    // Normalised brightness keeps the order of the stars' fluxes.
    const CStarInfo* pSat = Nearest(found, 60.3, 60.7, 0.5);
    const CStarInfo* pFaint = Nearest(found, 180.1, 70.4, 0.5);
    // Both pointers must be valid before the comparison below reads through them.
    ASSERT_TRUE(pSat && pFaint);
    EXPECT_GT(pSat->m_dBrightness, pFaint->m_dBrightness);
}

TEST(LocateStars, LargeBrightRegionSumsDoNotOverflow)
{
    // A disc of about 38,000 pixels near the 16-bit maximum sums to more
    // than 2^31.
    tFieldSpec spec{700, 400, 65535, -1, 500.0, 3.0, 5};
    CStarImageBuffer image(spec.nRows, spec.nCols, spec.nMaxValue);
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0.0, spec.dNoise);
    for (int r = 0; r < spec.nRows; ++r)
        for (int c = 0; c < spec.nCols; ++c) {
            // Distance from the pixel's centre to the disc's centre, which lies off the pixel grid
            // so that the measured position must be a true fraction.
            const double d = std::hypot(r + 0.5 - 350.25, c + 0.5 - 199.75);
            // The disc falls from 60000 at its centre to about 58900 at the rim. With a mean near
            // 59270 over some 38,000 pixels the sum is about 2.25 billion, just above 2^31.
            const double v = d < 110 ? 60000.0 - d * 10 : 500.0 + noise(rng);
            image.At(r, c) = static_cast<std::uint16_t>(v);
        }
    // Has to follow the last write to the samples, because the statistics are derived from them.
    image.ComputeStatistics();
    tRun run;
    // The disc is about 220 pixels across, so the limit must be raised above that for it to count
    // as a star.
    run.doc.m_OpnParms.m_dMaxDiameter = 0.3;  // 300 pixels
    ASSERT_EQ(run.Go(image), OpnOk);
    const std::vector<CStarInfo> found = run.Stars();
    const CStarInfo* p = Nearest(found, 350.25, 199.75, 2.0);
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->m_dRow, 350.25, 0.1);
    EXPECT_NEAR(p->m_dCol, 199.75, 0.1);
    EXPECT_GT(p->m_nSize, 200);
}

TEST(LocateStars, BayerImageStarsAreLocated)
{
    tFieldSpec spec{384, 384, 16383, 0, 1000.0, 10.0, 9};
    const std::vector<tTrueStar> truth = GridStars(384, 384, 48, 4000, 12000, 4.0, 21);
    const CStarImageBuffer image = RenderField(spec, truth);
    // Ensures that this test really exercises a stretched image.
    ASSERT_TRUE(image.IsStretched());
    tRun run;
    ASSERT_EQ(run.Go(image), OpnOk);
    const tMatch m = MatchStars(run.Stars(), truth, 1.5);
    EXPECT_GE(m.nMatched, static_cast<int>(truth.size()) * 9 / 10);
    // The bound is looser than for the plain image, since each level here is mixed from
    // neighbouring sites of other colours.
    EXPECT_LT(m.dRms, 0.25);
}

// The levels of a Bayer buffer: its mosaic with the hot pixels replaced row
// by row, each colour the mean of the nearest sites of that colour inside
// the mosaic; mosaics under three rows or columns are taken as they are.
TEST(LocateStars, BayerBufferLevelsAreTheCleanedMosaicDemosaiced)
{
    struct tCase {
        int nRows, nCols, nPattern;
    };
    // The sizes cover both sides of the three-row and three-column limit, odd and even widths, and
    // all four patterns.
    for (const tCase& k : {tCase{2, 9, 0}, tCase{3, 3, 1}, tCase{5, 2, 2}, tCase{7, 40, 3}, tCase{30, 41, 0},
                           tCase{31, 64, 1}, tCase{24, 37, 2}}) {
        SCOPED_TRACE(testing::Message() << k.nRows << " x " << k.nCols << ", pattern " << k.nPattern);
        CStarImageBuffer image(k.nRows, k.nCols, 65535, k.nPattern);
        // The seed depends on the size alone, so a failing case can be repeated exactly.
        std::mt19937 rng(static_cast<unsigned>(k.nRows * 100 + k.nCols));
        // About one sample in nine is drawn from 1000 to 60999 and the rest from 1000 to 1029,
        // which scatters strong outliers over a flat ground.
        for (std::uint16_t& v : image.Samples())
            v = static_cast<std::uint16_t>(rng() % 9 == 0 ? 1000 + rng() % 60000 : 1000 + rng() % 30);
        image.ComputeStatistics();

        // Cleaned rows go into a copy while the sources are still read from the image. Cleaning in
        // place would feed already replaced values into the rows below.
        std::vector<std::uint16_t> clean = image.Samples();
        if (k.nRows >= 3 && k.nCols >= 3)
            for (int r = 0; r < k.nRows; ++r) {
                // The row with two neighbours on each side. For row 0 the indices -2 and -1 fall
                // outside, so Opposite has to yield a row within the mosaic before it is turned
                // into a pointer.
                const std::uint16_t* rows[5];
                for (int j = 0; j < 5; ++j)
                    rows[j] = image.Samples().data() + bayerhot::Opposite(r - 2 + j, r, k.nRows) * k.nCols;
                bayerhot::CleanRow(rows, k.nCols, bayerhot::GreenParity(k.nPattern, r),
                                   clean.data() + static_cast<std::size_t>(r * k.nCols));
            }
        auto site = [&](int r, int c) { return static_cast<int>(clean[static_cast<std::size_t>(r * k.nCols + c)]); };
        // Averages only the taps inside the mosaic and divides by their number, rounding down. At
        // the corner (0, 0) the cross keeps just the sites below and to the right, so 1000 and
        // 1003 give 1001.
        auto mean = [&](int r, int c, std::initializer_list<std::pair<int, int>> taps) {
            int nSum = 0, n = 0;
            for (auto [dr, dc] : taps)
                if (r + dr >= 0 && r + dr < k.nRows && c + dc >= 0 && c + dc < k.nCols) {
                    nSum += site(r + dr, c + dc);
                    ++n;
                }
            return n ? nSum / n : 0;
        };
        std::vector<std::int32_t> levels(static_cast<std::size_t>(k.nCols));
        for (bool bStretch : {false, true})
            for (int r = 0; r < k.nRows; ++r) {
                image.ReadLevels(r, bStretch, levels.data());
                for (int c = 0; c < k.nCols; ++c) {
                    // The pattern number holds the parity of the red row in its upper bit and that
                    // of the red column in its lower bit: pattern 1 has red on even rows and odd
                    // columns.
                    const bool bRedRow = (r & 1) == k.nPattern / 2, bRedCol = (c & 1) == k.nPattern % 2;
                    const int nCross = mean(r, c, {{-1, 0}, {1, 0}, {0, -1}, {0, 1}});
                    const int nDiagonal = mean(r, c, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}});
                    const int nBeside = mean(r, c, {{0, -1}, {0, 1}}), nAbove = mean(r, c, {{-1, 0}, {1, 0}});
                    // Equal flags mean a red or blue site, whose green lies on the cross and whose
                    // third colour lies on the diagonals. At a green site the other two colours
                    // lie beside and above. Each mean is rounded down before the sum is, and that
                    // order matters for exact equality: 1000, 1005 and 1009 give 3014 / 3 = 1004.
                    const int nGrey = bRedRow == bRedCol ? (site(r, c) + nCross + nDiagonal) / 3
                                                         : (site(r, c) + nBeside + nAbove) / 3;
                    ASSERT_EQ(levels[static_cast<std::size_t>(c)], bStretch ? image.StretchLevel(nGrey) : nGrey)
                        << "row " << r << " column " << c << (bStretch ? " stretched" : "");
                }
            }
    }
}

// Feeds the mask made by a normal run back in as input. Measuring its regions must give as many
// stars and reproduce the mask itself.
TEST(LocateStars, StarsMaskModeMeasuresTheMaskRegions)
{
    const tFieldSpec spec{256, 256, 65535, -1, 1000.0, 10.0, 4};
    const std::vector<tTrueStar> truth = GridStars(256, 256, 40, 5000, 20000, 3.5, 8);
    const CStarImageBuffer image = RenderField(spec, truth);
    tRun full;
    ASSERT_EQ(full.Go(image), OpnOk);
    ASSERT_GT(full.doc.m_Stars.GetStarCount(), 0);

    tRun masked(2, true);
    masked.mask = full.mask;
    masked.bHasMask = true;
    ASSERT_EQ(masked.Go(image), OpnOk);
    EXPECT_EQ(masked.doc.m_Stars.GetStarCount(), full.doc.m_Stars.GetStarCount());
    const tMatch m = MatchStars(masked.Stars(), truth, 1.0);
    // Equality means that the matches number as many as the stars of the normal run, each within
    // one pixel of the truth.
    EXPECT_EQ(m.nMatched, full.doc.m_Stars.GetStarCount());
    EXPECT_LT(m.dRms, 0.2);
    EXPECT_EQ(masked.mask, full.mask) << "the mask is rebuilt from the same regions";

    tRun empty(2, true);
    // One empty list of spans for each of the 256 rows, so the mask has the image's height but
    // covers no pixel.
    empty.mask.assign(256, {});
    ASSERT_EQ(empty.Go(image), OpnOk);
    EXPECT_EQ(empty.doc.m_Stars.GetStarCount(), 0) << "an empty stars mask holds no star";
}

TEST(LocateStars, ProgressThenOneDoneMessageThenFinishedEvent)
{
    const tFieldSpec spec{200, 300, 65535, -1, 1000.0, 10.0, 6};
    const CStarImageBuffer image = RenderField(spec, GridStars(200, 300, 30, 3000, 20000, 3.0, 2));
    tRun run(3);
    run.doc.m_OpnParms.m_dMaxDiameter = 0.02;  // D = 20: several strips
    ASSERT_EQ(run.Go(image), OpnOk);
    const auto msgs = run.recorder.Msgs();
    ASSERT_GE(msgs.size(), 2u);
    const auto& done = msgs.back();
    EXPECT_EQ(done.nMsg, WM_STARS_DONE);
    EXPECT_EQ(done.wParam, OpnOk);
    // Whoever waits for the finished event can thus rely on the done message having been posted
    // already.
    EXPECT_FALSE(done.bFinishedSet) << "the finished event is set after the done message";
    EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
    // Lies below the first reported row, -20, so the strict comparison also holds for the first
    // message.
    std::intptr_t nPrevRow = -1000;
    std::intptr_t nPrevCount = 0;
    // Leaves out the last message, which is the done message checked above.
    for (std::size_t i = 0; i + 1 < msgs.size(); ++i) {
        EXPECT_EQ(msgs[i].nMsg, WM_STARS_PROGRESS);
        EXPECT_GT(msgs[i].wParam, nPrevRow) << "rows reported in order";
        EXPECT_GE(msgs[i].lParam, nPrevCount);
        nPrevRow = msgs[i].wParam;
        nPrevCount = msgs[i].lParam;
    }
    EXPECT_EQ(nPrevRow, 199) << "the last row is reported";
    // The first report equals -D, and D is 20 here.
    EXPECT_EQ(msgs.front().wParam, -20) << "rows before the band is full report negative";
}

TEST(LocateStars, FailuresEndCleanly)
{
    // One failing input. A null szMessage means that no message box may appear.
    struct tCase {
        const char* szName;
        int nRows, nCols, nMax;
        bool bScript;
        tLocateStarsOptions options;
        const char* szMessage;
    };
    // In the last two cases the image is acceptable and the option alone causes the failure: 0
    // stops the inserter from starting and 1 the scanner.
    const tCase cases[] = {
        {"no in-bounds pixels", 0, 0, 65535, false, {}, "Image has no in-bounds pixels"},
        {"no message while a script runs", 0, 0, 65535, true, {}, nullptr},
        {"four rows", 4, 64, 65535, false, {}, "Image is too small to locate stars"},
        {"four columns", 64, 4, 65535, false, {}, "Image is too small to locate stars"},
        {"one column", 3000, 1, 65535, false, {}, "Image is too small to locate stars"},
        {"maximum value 0", 64, 64, 0, false, {}, "Image has no levels above 0"},
        {"inserter cannot start", 64, 64, 65535, false, {0}, "Unable to start the star location threads"},
        {"scanner cannot start", 64, 64, 65535, false, {1}, "Unable to start the star location threads"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.szName);
        CStarImageBuffer image(c.nRows, c.nCols, c.nMax);
        // Fills in a repeating pattern of levels from 0 to 49. With 0 rows or columns the loops do
        // nothing.
        for (int r = 0; r < c.nRows; ++r)
            for (int k = 0; k < c.nCols; ++k)
                image.At(r, k) = static_cast<std::uint16_t>((r * 7 + k * 13) % 50);
        image.ComputeStatistics();
        tRun run;
        run.app.m_bScriptRunning = c.bScript;
        // Set beforehand so that the false expected afterwards proves the failed run cleared it.
        run.bHasMask = true;
        EXPECT_EQ(run.Go(image, c.options), OpnFailed);
        EXPECT_FALSE(run.bHasMask);
        EXPECT_FALSE(run.doc.m_bStarsLocated);
        const auto boxes = run.app.Messages();
        if (c.szMessage) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].strText, c.szMessage);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        const auto msgs = run.recorder.Msgs();
        // A failed run posts its done message and no progress at all, even when it ends before
        // reading a row.
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].nMsg, WM_STARS_DONE);
        EXPECT_EQ(msgs[0].wParam, OpnFailed);
        EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
    }
}

TEST(LocateStars, ParametersThatAreNotNumbersFindNothingAndEndCleanly)
{
    const tFieldSpec spec{64, 64, 65535, -1, 1000.0, 5.0, 3};
    const CStarImageBuffer image = RenderField(spec, {{30.5, 30.5, 20000, 3.0}});
    tRun run;
    // Comparisons such as less-than are false for NaN, and converting NaN or infinity to an
    // integer is undefined in C++, so an ordinary range check would not catch these values.
    run.doc.m_OpnParms.m_dMaxDiameter = std::nan("");
    run.doc.m_OpnParms.m_dBackgroundGap = std::numeric_limits<double>::infinity();
    EXPECT_EQ(run.Go(image), OpnOk);
    EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
}

TEST(LocateStars, MaximumDiameterIsCappedByTheHeight)
{
    // D would be 1000; with 41 rows it becomes (41 - 3) / 2 = 19, so a
    // star 25 pixels across cannot be a star.
    const tFieldSpec spec{41, 200, 65535, -1, 1000.0, 5.0, 3};
    const CStarImageBuffer image = RenderField(spec, {{20.5, 50.5, 20000, 3.0}, {20.5, 150.5, 20000, 12.0}});
    tRun run;
    run.doc.m_OpnParms.m_dMaxDiameter = 1.0;
    ASSERT_EQ(run.Go(image), OpnOk);
    const auto found = run.Stars();
    // The small star must still be found, which shows that the cap limits the size without
    // switching detection off.
    EXPECT_NE(Nearest(found, 20.5, 50.5, 0.5), nullptr);
    for (const CStarInfo& s : found)
        EXPECT_LE(s.m_nSize, 19);
}

TEST(LocateStarsThreads, ResultDoesNotDependOnTheThreadCount)
{
    const tFieldSpec spec{300, 480, 65535, -1, 1000.0, 12.0, 17};
    const std::vector<tTrueStar> truth = GridStars(300, 480, 16, 1500, 30000, 3.0, 5);
    const CStarImageBuffer image = RenderField(spec, truth, {{100, 100}, {200, 300}});
    std::vector<CStarInfo> first;
    tStarsMaskSpans firstMask;
    // One thread must come first, because its stars and mask are the baseline for the other
    // counts.
    for (int nThreads : {1, 2, 8}) {
        SCOPED_TRACE(nThreads);
        tRun run(nThreads);
        run.doc.m_OpnParms.m_dMaxDiameter = 0.015;  // D = 15: 14 strips
        ASSERT_EQ(run.Go(image), OpnOk);
        if (nThreads == 1) {
            first = run.Stars();
            firstMask = run.mask;
            // Keeps the comparisons below from passing merely because each run found nothing.
            EXPECT_GT(first.size(), truth.size() * 9 / 10);
        } else {
            EXPECT_TRUE(SameStars(run.Stars(), first));
            EXPECT_EQ(run.mask, firstMask);
        }
    }
}

// A crowded field, whose stars often meet their neighbours' regions, and
// stars right on the strips' shared columns: every thread count, with few
// or many threads working units ahead, finds the same stars in the same
// order and the same stars mask, in both modes.
TEST(LocateStarsThreads, CrowdedFieldGivesTheSameStarsForAnyThreadCount)
{
    // The 20 strips of 28 columns meet at multiples of 28. The extra star k sits 0, 0.5 or 1
    // column to the right of such a border and six rows lower than the one before: k = 1 lies at
    // (26, 28.5), k = 2 at (32, 57) and k = 3 at (38, 84).
    const int H = 160, W = 560;
    std::vector<tTrueStar> truth = GridStars(H, W, 8, 800, 40000, 3.0, 21);
    // D = 12 gives 20 strips of 28 columns.
    for (int k = 1; k < 20; ++k)
        truth.push_back({20.0 + 6 * k, 28.0 * k + 0.5 * (k % 3), 3000.0 + 500 * k, 3.0});
    const tFieldSpec spec{H, W, 65535, -1, 1000.0, 12.0, 23};
    const CStarImageBuffer image = RenderField(spec, truth);
    std::vector<CStarInfo> first;
    tStarsMaskSpans firstMask;
    for (int nThreads : {1, 2, 3, 5, 8, 13, 32}) {
        SCOPED_TRACE(nThreads);
        tRun run(nThreads);
        run.doc.m_OpnParms.m_dMaxDiameter = 0.012;
        ASSERT_EQ(run.Go(image), OpnOk);
        if (nThreads == 1) {
            first = run.Stars();
            firstMask = run.mask;
            // Half is enough here, as crowded stars may merge or be rejected; the test is about
            // equality between runs, not completeness.
            EXPECT_GT(first.size(), truth.size() / 2);
        } else {
            EXPECT_TRUE(SameStars(run.Stars(), first));
            EXPECT_EQ(run.mask, firstMask);
        }
    }
    // Mask mode has a baseline of its own, so its measurements are compared with each other and
    // not with those of the full search.
    std::vector<CStarInfo> firstMasked;
    for (int nThreads : {1, 8}) {
        SCOPED_TRACE(nThreads);
        tRun masked(nThreads, true);
        masked.doc.m_OpnParms.m_dMaxDiameter = 0.012;
        masked.mask = firstMask;
        masked.bHasMask = true;
        ASSERT_EQ(masked.Go(image), OpnOk);
        if (nThreads == 1)
            firstMasked = masked.Stars();
        else
            EXPECT_TRUE(SameStars(masked.Stars(), firstMasked));
        EXPECT_EQ(masked.mask, firstMask);
    }
}

TEST(LocateStarsThreads, PauseResumeAndStopThroughTheEvents)
{
    const tFieldSpec spec{200, 200, 65535, -1, 1000.0, 10.0, 3};
    const CStarImageBuffer image = RenderField(spec, GridStars(200, 200, 25, 3000, 20000, 3.0, 4));

    // Started paused: nothing happens until resumed.
    {
        tRun run(4);
        run.doc.m_OpnParms.m_dMaxDiameter = 0.02;  // D = 20: four strips, two threads
        // Replaces the unpaused start prepared by the constructor and must happen before the
        // worker thread exists.
        run.parms.ResetForStart(true);
        std::thread worker([&] { run.Go(image); });
        // Once this event is set the worker is known to be standing still, so the checks below do
        // not race with it. The time limit turns a hang into a failure.
        ASSERT_TRUE(run.parms.m_OpnPausedEvent.WaitFor(std::chrono::seconds(10)));
        EXPECT_FALSE(run.parms.m_OpnFinishedEvent.IsSet());
        EXPECT_TRUE(run.recorder.Msgs().empty());
        // Both pause events are cleared before resume is set; a worker woken earlier could still
        // find the pause request standing.
        run.parms.m_OpnPausedEvent.Reset();
        run.parms.m_OpnPauseEvent.Reset();
        run.parms.m_OpnResumeEvent.Set();
        // The result is a plain member written by the worker thread, so it may be read only after
        // the join.
        worker.join();
        EXPECT_EQ(run.result, OpnOk);
        EXPECT_TRUE(run.doc.m_bStarsLocated);
    }
    // Paused, then stopped: the terminate event is set before resume.
    {
        tRun run(4);
        run.doc.m_OpnParms.m_dMaxDiameter = 0.02;
        run.parms.ResetForStart(true);
        std::thread worker([&] { run.Go(image); });
        ASSERT_TRUE(run.parms.m_OpnPausedEvent.WaitFor(std::chrono::seconds(10)));
        // Setting resume first would let the worker run on, and perhaps finish, before it noticed
        // the stop.
        run.parms.m_OpnTerminateEvent.Set();
        run.parms.m_OpnResumeEvent.Set();
        worker.join();
        EXPECT_EQ(run.result, OpnCancelled);
        EXPECT_FALSE(run.doc.m_bStarsLocated);
        EXPECT_FALSE(run.bHasMask);
        const auto msgs = run.recorder.Msgs();
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back().nMsg, WM_STARS_DONE);
        EXPECT_EQ(msgs.back().wParam, OpnCancelled);
        // A cancelled run may have posted no progress at all, in which case this loop is empty.
        for (std::size_t i = 0; i + 1 < msgs.size(); ++i)
            EXPECT_EQ(msgs[i].nMsg, WM_STARS_PROGRESS);
        EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
    }
}

// Many threads scan bands of rows side by side and join them at seams. A
// field of large, crowded, saturated stars and faint ones whose regions
// reach far across the bands' borders, in bands of few rows: a seam often
// runs through its whole band and changes what the band below it starts
// on, so that the band below must be joined again. The stars, their order
// and the stars mask stay those of one thread.
TEST(LocateStarsThreads, BandsJoinToTheStarsOfOneThread)
{
    const int H = 320, W = 320;
    std::vector<tTrueStar> truth = GridStars(H, W, 9, 300, 200000, 5.0, 31);
    // Places 40 stars along the diagonal about 11 pixels apart. With a width of 9 and a peak of
    // 150000, clipped at 65535, their flat tops run together into regions that cross many rows.
    for (int k = 0; k < 40; ++k)
        truth.push_back({8.0 * k + 3.3, 7.7 * k + 1.0, 150000.0, 9.0});
    const tFieldSpec spec{H, W, 65535, -1, 1000.0, 15.0, 29};
    const CStarImageBuffer image = RenderField(spec, truth);
    std::vector<CStarInfo> first;
    tStarsMaskSpans firstMask;
    for (int nThreads : {1, 8, 20, 32}) {
        SCOPED_TRACE(nThreads);
        tRun run(nThreads);
        run.doc.m_OpnParms.m_dMaxDiameter = 0.04;
        ASSERT_EQ(run.Go(image), OpnOk);
        if (nThreads == 1) {
            first = run.Stars();
            firstMask = run.mask;
            // A low bound, because many of these stars merge into shared regions; it only ensures
            // that the baseline is not nearly empty.
            EXPECT_GT(first.size(), truth.size() / 3);
        } else {
            EXPECT_TRUE(SameStars(run.Stars(), first));
            EXPECT_EQ(run.mask, firstMask);
        }
    }
}

// With many threads (bands scanned side by side), a run stopped while its
// rows are being read ends cancelled, with no stars located and no stars
// mask.
TEST(LocateStarsThreads, BandsStopWhenTerminated)
{
    const tFieldSpec spec{300, 300, 65535, -1, 1000.0, 10.0, 3};
    const CStarImageBuffer field = RenderField(spec, GridStars(300, 300, 20, 3000, 20000, 3.0, 4));
    tRun run(16);
    run.doc.m_OpnParms.m_dMaxDiameter = 0.02;
    // The field, which stops the run when its last row is read.
    class CStopping : public IStarImage {
    public:
        // Keeps references only, so the field and the event must outlive this object.
        CStopping(const CStarImageBuffer& image, CManualResetEvent& terminate) : m_Image(image), m_Terminate(terminate)
        {}
        int Rows() const override { return m_Image.Rows(); }
        int Cols() const override { return m_Image.Cols(); }
        int MaxValue() const override { return m_Image.MaxValue(); }
        bool IsBayer() const override { return false; }
        bool IsStretched() const override { return m_Image.IsStretched(); }
        std::uint64_t SampleCount() const override { return m_Image.SampleCount(); }
        int PercentileLevel(double d) const override { return m_Image.PercentileLevel(d); }
        double PercentBelow(int n, bool b) const override { return m_Image.PercentBelow(n, b); }
        int StretchLevel(int n) const override { return m_Image.StretchLevel(n); }
        double UnstretchLevel(int n) const override { return m_Image.UnstretchLevel(n); }
        // May be called from several scanning threads. It is const, yet it can set the event
        // because that is held by reference.
        void ReadLevels(int nRow, bool bStretch, std::int32_t* pLevels) const override
        {
            // The row is delivered in full before the stop is signalled, so the caller never works
            // on a half-filled buffer.
            m_Image.ReadLevels(nRow, bStretch, pLevels);
            if (nRow == m_Image.Rows() - 1)
                m_Terminate.Set();
        }

    private:
        const CStarImageBuffer& m_Image;
        CManualResetEvent& m_Terminate;
    } image(field, run.parms.m_OpnTerminateEvent);
    // Reading the last row does not count as completion: a stop at that point must still cancel
    // the run.
    EXPECT_EQ(run.Go(image), OpnCancelled);
    EXPECT_FALSE(run.doc.m_bStarsLocated);
    EXPECT_FALSE(run.bHasMask);
    const auto msgs = run.recorder.Msgs();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().nMsg, WM_STARS_DONE);
    EXPECT_EQ(msgs.back().wParam, OpnCancelled);
}
