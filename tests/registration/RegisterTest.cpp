/*
 * Runs the registration worker over documents held in memory and checks its result image, crop
 * mask, displacement function, messages and return code. A test builds a tRegisterRun, changes its
 * source map, cell grid or options, then calls Go, which creates the result image and runs
 * Register to its end, and ExpectDone checks how the run closed. Two recorders see different
 * traffic: the target gets posted progress and done messages, the app object gets the messages
 * meant for the user. Pixels are checked against values computed from the source, not against
 * stored numbers. Other tests call the helpers directly: bin factor, code lowering, grid and image
 * binning, row resampling and the row thread scheduler.
 */
#include "registration/workers/Register.h"
#include "tests/support/MsgRecorders.h"
#include "control/OpnRunner.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "platform/ManualResetEvent.h"
#include "platform/MessageTarget.h"
#include "registration/workers/DocRegister.h"
#include "tests/support/FakeAppServices.h"

#include "tests/registration/ReferencePaths.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

namespace {

// Keeps posted messages as {message, wParam, lParam} in order of arrival. The list is locked
// because a message can be posted on one thread while another reads it. onPost is read without the
// lock, so set it before the run starts.
class CRowsRecorder : public IMessageTarget {
public:
    std::function<void(unsigned, std::intptr_t)> onPost;
    void Post(unsigned nMsg, std::intptr_t wParam, std::intptr_t lParam) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_msgs.push_back({nMsg, wParam, lParam});
        }
        // The callback runs after the lock is released, because std::mutex is not recursive and a
        // callback that called Messages() would otherwise deadlock. The message is already in the
        // list by then. The callback runs on the posting thread, which lets a test act at an exact
        // point of the run.
        if (onPost)
            onPost(nMsg, wParam);
    }
    std::vector<std::array<std::intptr_t, 3>> Messages() const
    {
        // Returns a copy taken under the lock, so the caller can walk it while more messages
        // arrive.
        std::lock_guard lock(m_mutex);
        return m_msgs;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::array<std::intptr_t, 3>> m_msgs;
};

// A source document held in memory.
class CFakeSource : public IRegisterSourceDoc {
public:
    std::string m_strTitle = "source.fit";
    std::unique_ptr<CImageData> m_pImage;
    std::unique_ptr<CRegMap> m_pMap;
    // Cell grid of measured shifts. The tRegisterRun constructor lays it over the whole image, and
    // tests replace it with InitBounds to control the number of cells.
    CShiftMx m_Grid;
    // Registered rectangle as {top, left, bottom, right}, with bottom and right exclusive: {0, 0,
    // 20, 30} is 20 rows by 30 columns. MakeResult takes the size and origin of the result from
    // it.
    std::array<int, 4> m_rc{0, 0, 0, 0};
    std::array<int, 2> m_off{0, 0};

    std::string Title() const override { return m_strTitle; }
    const CImageData* Image() const override { return m_pImage.get(); }
    const CRegMap* RegMap() const override { return m_pMap.get(); }
    const CShiftMx& ShiftMx() const override { return m_Grid; }
    std::array<int, 4> Registered() const override { return m_rc; }
    std::array<int, 2> RegOffset() const override { return m_off; }
};

class CFakeRecord : public IOpnRecord {
public:
    std::vector<tOpnDocRec> m_Entries;
    // Role 0 and image index -1 act as wildcards, and the first entry that matches both tests
    // wins. The pointer leads into m_Entries, so adding entries later may invalidate it. Returns
    // null if nothing matches.
    tOpnDocRec* FindDocRec(int nRole, int nImageIndex) override
    {
        for (tOpnDocRec& e : m_Entries)
            if ((nRole == 0 || e.nRole == nRole) && (nImageIndex == -1 || e.nImageIndex == nImageIndex))
                return &e;
        return nullptr;
    }
};

class CFakeResult : public IRegisterResultDoc {
public:
    std::string m_strTitle = "Registered 1";
    std::unique_ptr<CImageData> m_pImage;
    CFakeRecord m_Record;
    // When false, GetOpnRec returns null, which lets a test run the worker on a result that has no
    // history.
    bool m_bHasRecord = true;
    // Takes ownership of the function the worker hands over, so tests can still query it after the
    // worker has returned.
    std::unique_ptr<CDisplaceFn> m_pFn;

    std::string Title() const override { return m_strTitle; }
    CImageData* Image() override { return m_pImage.get(); }
    IOpnRecord* GetOpnRec() override { return m_bHasRecord ? &m_Record : nullptr; }
    void SetDisplaceFn(std::unique_ptr<CDisplaceFn> pFn) override { m_pFn = std::move(pFn); }
};

// A Bayer pattern of -1 marks an ordinary image; values from 0 up name a mosaic pattern. The
// maximum is 255 for 8 bits and 65535 for any other depth.
CImageDesc Desc(int nRows, int nCols, int nChannels, int nBits, int nBayer = -1)
{
    CImageDesc d;
    d.m_nChannels = nChannels;
    d.m_nBits = nBits;
    d.m_nMaxValue = nBits == 8 ? 255 : 65535;
    d.m_nWidth = nCols;
    d.m_nHeight = nRows;
    d.m_nBayerPattern = nBayer;
    return d;
}

// Fills an image with noise that depends only on the seed, size and depth. The standard does not
// fix the numbers uniform_int_distribution yields, so they may differ between libraries; tests
// should compare with the source image instead of literal values.
std::unique_ptr<CImageData> NoiseImage(int nRows, int nCols, int nChannels, int nBits, unsigned nSeed, int nBayer = -1)
{
    const CImageDesc d = Desc(nRows, nCols, nChannels, nBits, nBayer);
    auto p = std::make_unique<CImageData>(0, &d, tCoreSettings{});
    std::mt19937 rng(nSeed);
    std::uniform_int_distribution<int> u(0, d.m_nMaxValue);
    for (int r = 0; r < nRows; ++r)
        for (int c = 0; c < nCols; ++c) {
            // Draws three values per pixel even for one channel. Elements of a braced list are
            // evaluated left to right, so the same seed gives the same image on each run of a
            // build.
            const std::uint16_t v[3] = {static_cast<std::uint16_t>(u(rng)), static_cast<std::uint16_t>(u(rng)),
                                        static_cast<std::uint16_t>(u(rng))};
            p->m_pMx->SetPixelWords(r, c, v);
        }
    return p;
}

// One Register run: a source, a result shaped like the registered
// rectangle, and the worker's messages.
struct tRegisterRun {
    CFakeSource source;
    CFakeResult result;
    CFakeAppServices app;
    CRowsRecorder target;
    tOpnThreadParms parms;
    tOpnResult res = OpnOk;

    // Sets up a run that should succeed untouched: a map without displacement, a grid over the
    // whole image and a registered rectangle equal to the image. The record and the parameter
    // block hold pointers to members of this object, so it has to stay where it was built.
    tRegisterRun(std::unique_ptr<CImageData> pImage, int nCellSize = 20)
    {
        source.m_pImage = std::move(pImage);
        const int H = source.m_pImage->m_Desc.m_nHeight, W = source.m_pImage->m_Desc.m_nWidth;
        source.m_pMap = std::make_unique<CRegMap>(false, false);
        source.m_Grid.Init({0, 0, H, W}, nCellSize);
        source.m_rc = {0, 0, H, W};
        tOpnDocRec entry;
        entry.nRole = 2;
        entry.pDoc = &source;
        // The entry has its own copy of the title. Once pDoc is null this copy is what can still
        // name the image, as the "source closed" failure case expects.
        entry.strTitle = source.m_strTitle;
        result.m_Record.m_Entries.push_back(entry);
        parms.m_pApp = &app;
        parms.m_pTarget = &target;
        parms.m_nProcessors = 4;
        parms.ResetForStart(false);
    }
    // Options of the source's entry in the result's record. The worker reads them here and also
    // writes a lowered function code back, so tests use this both before and after Go.
    COpnParms& SourceParms() { return result.m_Record.m_Entries[0].parms; }
    // The result image: the registered rectangle, with the source's depth
    // (three channels for a Bayer source).
    void MakeResult()
    {
        CImageDesc d(source.m_pImage->m_Desc);
        d.m_nHeight = source.m_rc[2] - source.m_rc[0];
        d.m_nWidth = source.m_rc[3] - source.m_rc[1];
        d.m_nOriginRow = source.m_rc[0];
        d.m_nOriginCol = source.m_rc[1];
        if (d.m_nBayerPattern >= 0) {
            d.m_nChannels = 3;
            d.m_nBayerPattern = -1;
        }
        result.m_pImage = std::make_unique<CImageData>(1, &d, tCoreSettings{});
    }
    // The result image is created here and not in the constructor, so changes a test makes to m_rc
    // or to the source image before Go still shape it. A result image made earlier is kept.
    tOpnResult Go(const tRegisterOptions& options = {})
    {
        if (!result.m_pImage)
            MakeResult();
        res = RunOpnWorker(parms, OpnRegister, [&](tOpnThreadParms& p) { return Register(p, result, options); });
        return res;
    }
    // Call after the run has returned. The done message must be the last one posted and must carry
    // the same code that was returned. The ASSERT leaves only this helper, so the calling test
    // carries on after a failure here.
    void ExpectDone(tOpnResult expected)
    {
        EXPECT_EQ(res, expected);
        const auto msgs = target.Messages();
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs.back()[0], static_cast<std::intptr_t>(WM_OPN_DONE));
        EXPECT_EQ(msgs.back()[1], expected);
        EXPECT_TRUE(parms.m_OpnFinishedEvent.IsSet());
    }
    std::vector<std::string> MessageTexts() const
    {
        std::vector<std::string> out;
        for (const auto& m : app.Messages())
            out.push_back(m.strText);
        return out;
    }
};

// Compares the in-bounds flags as well as the pixel words. To compare the words over the whole
// area whatever the spans are, callers first widen the crop masks with InitWhole. Stops at the
// first pixel that differs.
void ExpectSameImage(const CImageMx& a, const CImageMx& b)
{
    ASSERT_EQ(a.m_nRows, b.m_nRows);
    ASSERT_EQ(a.m_nCols, b.m_nCols);
    for (int r = 0; r < a.m_nRows; ++r)
        for (int c = 0; c < a.m_nCols; ++c) {
            std::uint16_t va[3], vb[3];
            const int ia = a.GetPixelWords(r, c, va, MXF_RGB, 0);
            const int ib = b.GetPixelWords(r, c, vb, MXF_RGB, 0);
            ASSERT_EQ(ia, ib) << r << "," << c;
            ASSERT_TRUE(va[0] == vb[0] && va[1] == vb[1] && va[2] == vb[2]) << r << "," << c;
        }
}

}  // namespace

TEST(RegisterRules, BinFactorsAndCodeLowering)
{
    // A factor of 0 means no binning. The plain rows agree with rounding the scale to the nearest
    // integer: 1.4 gives 1, so no binning, and 1.5 gives 2. The Bayer rows agree with rounding
    // half the scale: 2.9 / 2 = 1.45 gives no binning, 3.0 / 2 = 1.5 gives 2 and 5.0 / 2 = 2.5
    // gives 3. NaN must also give 0.
    struct {
        double dScale;
        bool bBayer;
        int nFactor;
    } bins[] = {{1.0, false, 0}, {1.4, false, 0}, {1.5, false, 2}, {2.6, false, 3},
                {2.9, true, 0},  {3.0, true, 2},  {5.0, true, 3},  {NAN, false, 0}};
    for (const auto& c : bins)
        EXPECT_EQ(RegisterBinFactor(c.dScale, c.bBayer), c.nFactor) << c.dScale << " " << c.bBayer;

    // Too few cells move a code to one that needs fewer. Code 1 stays at 12 cells, becomes 2 at 10
    // and 3 at 4; code 2 stays at 8 and becomes 3 at 6; code 3 stays at 4 and becomes 4 at 3.
    // Codes 4 and 5 are kept at 3 cells. The result -1 means that no function can be built.
    struct {
        int nCode, nCells, nLowered;
    } codes[] = {{1, 4, 3}, {2, 6, 3}, {2, 8, 2}, {1, 12, 1}, {1, 10, 2}, {3, 3, 4},
                 {3, 4, 3}, {4, 3, 4}, {5, 3, 5}, {1, 2, -1}, {5, 1, -1}};
    for (const auto& c : codes)
        EXPECT_EQ(LowerDisplaceCode(c.nCode, c.nCells), c.nLowered) << c.nCode << " on " << c.nCells;

    // The smaller of the two cell counts decides: 2 x 5 gives order 2, as 5 x 2 does, and 3 x 3
    // gives 3. A single row or column gives 0, meaning no spline, however many cells lie along it.
    struct {
        int nRows, nCols, nOrder;
    } splines[] = {{2, 2, 2}, {3, 3, 3}, {2, 5, 2}, {5, 2, 2}, {1, 4, 0}, {4, 1, 0}};
    for (const auto& c : splines) {
        CShiftMx grid;
        std::vector<int> rb, cb;
        // n cells need n + 1 bounds, hence the loop up to and including the count.
        for (int i = 0; i <= c.nRows; ++i)
            rb.push_back(50 * i);
        for (int j = 0; j <= c.nCols; ++j)
            cb.push_back(50 * j);
        grid.InitBounds(rb, cb);
        EXPECT_EQ(SplineOrderFor(grid), c.nOrder) << c.nRows << "x" << c.nCols;
    }
}

// Cells narrower than the bin factor would collapse to zero width; the
// binned grid keeps them one pixel wide and the spline stays finite.
TEST(RegisterRules, BinnedGridNeverCollapses)
{
    CShiftMx grid;
    grid.InitBounds({0, 1, 2, 3, 60, 120}, {0, 2, 4, 90, 180});
    for (int i = 0; i < grid.GetRowCount(); ++i)
        for (int j = 0; j < grid.GetColCount(); ++j) {
            CShiftVector& cell = grid.Cell(i, j);
            cell.m_nStatus = ShiftMeasured;
            cell.m_position = grid.GetCellCentre(i, j);
            cell.m_shift = {0.3 * i, -0.2 * j};
        }
    CShiftMx binned;
    BinShiftGrid(grid, 3, binned);
    // Plain division by 3 would turn the row bounds 0, 1, 2, 3, 60, 120 into 0, 0, 0, 1, 20, 40,
    // with two empty cells. Each bound is instead at least one above the one before it: 0, 1, 2,
    // 3, 20, 40. The columns 0, 2, 4, 90, 180 become 0, 1, 2, 30, 60 in the same way.
    EXPECT_EQ(binned.RowBounds(), (std::vector<int>{0, 1, 2, 3, 20, 40}));
    EXPECT_EQ(binned.ColBounds(), (std::vector<int>{0, 1, 2, 30, 60}));
    // Shifts are scaled with the grid: cell (2, 1) had 0.3 * 2 = 0.6 rows, which is 0.2 after
    // binning by 3. Positions are divided by the factor too, not taken from the adjusted bounds.
    EXPECT_DOUBLE_EQ(binned.Cell(2, 1).m_shift.dRow, 0.2);
    EXPECT_DOUBLE_EQ(binned.Cell(4, 3).m_position.dCol, grid.Cell(4, 3).m_position.dCol / 3);
    EXPECT_EQ(binned.m_nMeasuredCount, grid.GetRowCount() * grid.GetColCount());

    const CRegMap map(false, false);
    const tGridRect rcGrid{0, 0, 40, 60};
    CDisplaceFnSpline fn(60, rcGrid, {0, 0, 39, 59}, map, 3, 1);
    ASSERT_TRUE(fn.Build(binned));
    for (int r = 0; r < 40; r += 3)
        for (int c = 0; c < 60; c += 7) {
            CVector src;
            ASSERT_TRUE(fn.SourcePosition(r, c, {0, 0}, src));
            ASSERT_TRUE(std::isfinite(src.dRow) && std::isfinite(src.dCol)) << r << "," << c;
        }
}

// With an identity map and a grid of zero shifts every function reproduces
// the source exactly, with both interpolations, 8 and 16 bits, grey and
// colour; the crop mask is the whole image.
TEST(RegisterThreads, IdentityReproducesTheSource)
{
    // 37 rows is not a multiple of 2, 3, 4 or 32, so the runs with several threads also end on an
    // incomplete batch.
    struct {
        int nChannels, nBits, nCode, nInterpolation, nThreads;
    } cases[] = {{1, 16, 0, 1, 4}, {1, 16, 0, 2, 1}, {1, 16, 5, 1, 3},
                 {3, 8, 5, 2, 4},  {3, 16, 1, 1, 2}, {3, 8, 0, 1, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nChannels << "ch " << c.nBits << "bit code " << c.nCode << " interp "
                                          << c.nInterpolation << " threads " << c.nThreads);
        tRegisterRun run(NoiseImage(37, 53, c.nChannels, c.nBits, 5));
        run.SourceParms().m_nDisplaceFn = c.nCode;
        run.SourceParms().m_nRegInterpolation = c.nInterpolation;
        run.parms.m_nProcessors = c.nThreads;
        run.Go();
        run.ExpectDone(OpnOk);
        EXPECT_TRUE(run.app.Messages().empty());
        const CImageMx& out = *run.result.m_pImage->m_pMx;
        ExpectSameImage(out, *run.source.m_pImage->m_pMx);
        EXPECT_EQ(out.m_CropMask.GetArea(), 37 * 53);
        // The last ready row is a zero-based index, so a complete run over 37 rows ends at 36.
        EXPECT_EQ(run.result.m_pImage->m_nLastReadyRow.load(), 36);
        ASSERT_NE(run.result.m_pFn, nullptr);
    }
}

// The result's crop mask follows the in-bounds pixels exactly: a source
// crop mask with holes and ragged rows comes through unchanged.
TEST(Register, CropMaskSpansFollowTheTransitions)
{
    tRegisterRun run(NoiseImage(30, 40, 1, 16, 9));
    CMask& mask = run.source.m_pImage->m_pMx->m_CropMask;
    // With m_bWhole false the row lists decide. A list holds the columns where the state flips,
    // starting from outside: {0, 1, 2, 3} means columns 0 and 2, and row 1 with {1, 20, 25, 39}
    // means columns 1 to 19 and 25 to 38. An odd count leaves the last span open to the end of the
    // row, and an empty list is a row wholly outside.
    mask.m_bWhole = false;
    for (int r = 0; r < 30; ++r) {
        std::vector<int>& s = mask[r];
        s.clear();
        if (r % 5 == 0)
            continue;  // an empty row
        if (r % 3 == 0)
            s = {0, 1, 2, 3};  // single pixels at the left edge
        else if (r % 3 == 1)
            s = {r % 7, 20, 25, 39};  // a gap and a span ending before the last column
        else
            s = {10};  // open to the end of the row
    }
    run.SourceParms().m_nDisplaceFn = 5;
    run.Go();
    run.ExpectDone(OpnOk);
    // Two separate checks follow. IsInside compares what the mask means, while comparing the lists
    // also rejects redundant entries, such as a span split in two at a column where nothing
    // changes.
    const CMask& out = run.result.m_pImage->m_pMx->m_CropMask;
    for (int r = 0; r < 30; ++r) {
        for (int c = 0; c < 40; ++c)
            EXPECT_EQ(out.IsInside(r, c), mask.IsInside(r, c)) << r << "," << c;
        // The lists hold only the transitions.
        std::vector<int> expected = mask[r];
        EXPECT_EQ(out[r], expected) << "row " << r;
    }
}

// A displacement that moves the whole frame shifts the samples with it.
TEST(Register, ShiftedMapSamplesTheSourceWhereItPoints)
{
    // The forward coefficients are displacements added to the reference position, so a map left at
    // zero is the identity and a constant term is a plain shift.
    tRegisterRun run(NoiseImage(40, 50, 1, 16, 3));
    run.source.m_pMap->Forward().SetCoef(0, 0, 3.0);   // reference row r is source row r + 3
    run.source.m_pMap->Forward().SetCoef(1, 0, -2.0);  // column c is source column c - 2
    run.SourceParms().m_nDisplaceFn = 5;
    run.Go();
    run.ExpectDone(OpnOk);
    const CImageMx& out = *run.result.m_pImage->m_pMx;
    const CImageMx& src = *run.source.m_pImage->m_pMx;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 50; ++c) {
            std::uint16_t a[3], b[3];
            // Only two edges can be crossed with this shift: the last three result rows point
            // below the source and the first two columns point left of it. That leaves 37 x 48
            // pixels in bounds.
            const bool bIn = r + 3 < 40 && c - 2 >= 0;
            ASSERT_EQ(out.GetPixelWords(r, c, a, MXF_RGB, 0), bIn ? 1 : 0) << r << "," << c;
            if (bIn) {
                src.GetPixelWords(r + 3, c - 2, b, MXF_RGB, 0);
                ASSERT_EQ(a[0], b[0]) << r << "," << c;
            }
        }
}

TEST(Register, FailuresShowOneMessageAndEndWithTheDoneMessage)
{
    const std::string kNotEnough = "Image: source.fit\r\n\r\nNot enough data from which to build registration function";
    struct tCase {
        const char* pName;
        // Runs after the test has set function code 5 and before Go, so a case can override the
        // code or damage any part of the run.
        std::function<void(tRegisterRun&)> setUp;
        std::string strMessage;
    };
    const tCase cases[] = {
        {"no registration map", [](tRegisterRun& r) { r.source.m_pMap.reset(); },
         "Registration function has not yet been computed for this image"},
        {"source closed", [](tRegisterRun& r) { r.result.m_Record.m_Entries[0].pDoc = nullptr; },
         "Image: source.fit\r\n\r\nThe source image is no longer open"},
        {"no history record", [](tRegisterRun& r) { r.result.m_bHasRecord = false; },
         "Image: Registered 1\r\n\r\nThe source image is no longer open"},
        {"polynomial on 2 cells",
         [](tRegisterRun& r) {
             // One row of two cells. Code 1 cannot be lowered to anything on 2 cells, so the run
             // must fail instead of going on with a simpler function.
             r.source.m_Grid.InitBounds({0, 40}, {0, 25, 50});
             r.SourceParms().m_nDisplaceFn = 1;
         },
         kNotEnough},
        {"spline on one row of cells",
         [](tRegisterRun& r) {
             // Four cells would be enough for code 3, but the spline needs at least two cells in
             // both directions, and code 0 is not replaced by a polynomial.
             r.source.m_Grid.InitBounds({0, 40}, {0, 10, 20, 30, 50});
             r.SourceParms().m_nDisplaceFn = 0;
         },
         kNotEnough},
        {"binned source, too few cells",
         [](tRegisterRun& r) {
             // The source is twice as fine as the reference: binned by 2
             // before the grid is found wanting.
             r.source.m_pMap->Forward().SetCoef(0, 1, 1.0);
             // The coefficient is added to the identity: source column = c + 1.0 * c = 2c. The row
             // coefficient above does the same, which gives the scale of 2 that leads to binning.
             r.source.m_pMap->Forward().SetCoef(1, 2, 1.0);
             r.source.m_rc = {0, 0, 20, 25};
             r.source.m_Grid.InitBounds({0, 40}, {0, 50});
             r.SourceParms().m_nDisplaceFn = 3;
         },
         kNotEnough},
        {"nothing in bounds", [](tRegisterRun& r) { r.source.m_pMap->Forward().SetCoef(0, 0, 500.0); },
         "Image: Registered 1\r\n\r\nRegistered image has no in-bounds pixels"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pName);
        tRegisterRun run(NoiseImage(40, 50, 1, 16, 1));
        run.SourceParms().m_nDisplaceFn = 5;
        c.setUp(run);
        run.Go();
        run.ExpectDone(OpnFailed);
        const auto msgs = run.app.Messages();
        // Exactly one message is allowed. A failure reported both where it is found and again by a
        // caller further up would break this.
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].strText, c.strMessage);
        EXPECT_EQ(msgs[0].strCaption, "Register");
        EXPECT_EQ(msgs[0].nFlags, 0x1030u);
    }
}

TEST(Register, LowersTheCodeOnTheSourceRecord)
{
    // The grids have 4, 6, 8, 4 and 4 cells. The first two runs lower the code to 3 and the others
    // keep theirs. The code is read back from the record after the run, so the record must state
    // the function that was really used.
    struct {
        int nRows, nCols, nCode, nWritten;
    } cases[] = {{2, 2, 1, 3}, {2, 3, 2, 3}, {2, 4, 2, 2}, {2, 2, 4, 4}, {2, 2, 5, 5}};
    for (const auto& c : cases) {
        tRegisterRun run(NoiseImage(40, 60, 1, 16, 1));
        std::vector<int> rb, cb;
        // Integer division still puts the outer bounds on the image edges: with 4 columns the
        // bounds are 0, 15, 30, 45 and 60.
        for (int i = 0; i <= c.nRows; ++i)
            rb.push_back(40 * i / c.nRows);
        for (int j = 0; j <= c.nCols; ++j)
            cb.push_back(60 * j / c.nCols);
        run.source.m_Grid.InitBounds(rb, cb);
        run.SourceParms().m_nDisplaceFn = c.nCode;
        run.Go();
        run.ExpectDone(OpnOk);
        EXPECT_EQ(run.SourceParms().m_nDisplaceFn, c.nWritten) << c.nRows << "x" << c.nCols << " code " << c.nCode;
    }
}

// A degree-1 fit that fails does not leave an identity: the function maps
// with the registration map's polynomial and the run succeeds.
TEST(Register, FailedLinearFitFallsBackToTheMapPolynomial)
{
    tRegisterRun run(NoiseImage(40, 50, 1, 16, 4));
    run.source.m_pMap->Forward().SetCoef(0, 0, 2.0);
    // Five measured cells on one row: no affine fit.
    run.source.m_Grid.InitBounds({0, 10, 20, 30, 40}, {0, 10, 20, 30, 40, 50});
    // The five centres share one row coordinate, so the points lie on a line and cannot determine
    // how the displacement changes with the row. The grid has 4 x 5 = 20 cells, so the code is not
    // lowered for want of cells; it is the fit itself that fails.
    for (int j = 0; j < 5; ++j) {
        CShiftVector& cell = run.source.m_Grid.Cell(2, j);
        cell.m_nStatus = ShiftMeasured;
        cell.m_position = run.source.m_Grid.GetCellCentre(2, j) + CVector{2.0, 0.0};
        // A large shift that must not reach the result. If it were applied, result pixel (10, 10)
        // would not come from source row 12, which is where the map's shift of 2 rows alone
        // points.
        cell.m_shift = {5.0, 5.0};
    }
    run.SourceParms().m_nDisplaceFn = 3;
    run.Go();
    run.ExpectDone(OpnOk);
    const auto* pFn = dynamic_cast<const CDisplaceFnPoly*>(run.result.m_pFn.get());
    ASSERT_NE(pFn, nullptr);
    // Compares the whole transform with the map's polynomial. An identity left over from the
    // failed fit would lack the 2-row shift and differ.
    EXPECT_EQ(pFn->GetTransform(), run.source.m_pMap->Polynomial());
    std::uint16_t a[3], b[3];
    run.result.m_pImage->m_pMx->GetPixelWords(10, 10, a, MXF_RGB, 0);
    run.source.m_pImage->m_pMx->GetPixelWords(12, 10, b, MXF_RGB, 0);
    EXPECT_EQ(a[0], b[0]);
}

// A source twice as fine as the reference is binned by 2 first: each
// result pixel is the truncated mean of its 2 x 2 block. The function keeps
// its own map, so it outlives the worker's binned copy.
TEST(Register, BinsAFinerSource)
{
    tRegisterRun run(NoiseImage(40, 60, 1, 16, 8));
    run.source.m_pMap->Forward().SetCoef(0, 1, 1.0);  // source = 2 x reference
    run.source.m_pMap->Forward().SetCoef(1, 2, 1.0);
    run.source.m_rc = {0, 0, 20, 30};
    run.SourceParms().m_nDisplaceFn = 5;
    run.Go();
    run.ExpectDone(OpnOk);
    const CImageMx& out = *run.result.m_pImage->m_pMx;
    const CImageMx& src = *run.source.m_pImage->m_pMx;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 30; ++c) {
            // Four 16-bit samples add up to at most 262140, so the sum needs more than 16 bits.
            // The division by 4 below drops the remainder, as the worker's binning must.
            unsigned sum = 0;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    std::uint16_t v[3];
                    src.GetPixelWords(2 * r + i, 2 * c + j, v, MXF_RGB, 0);
                    sum += v[0];
                }
            std::uint16_t v[3];
            ASSERT_EQ(out.GetPixelWords(r, c, v, MXF_RGB, 0), 1);
            ASSERT_EQ(v[0], sum / 4) << r << "," << c;
        }
    CVector src0;
    ASSERT_TRUE(run.result.m_pFn->SourcePosition(3, 4, {0, 0}, src0));
    // The value agrees with pixel centres at index + 0.5: reference row 3.5 is source row 7.0, and
    // 7.0 / 2 = 3.5 in the binned copy. A function that still mapped into the unbinned source
    // would give 7.0.
    EXPECT_NEAR(src0.dRow, 3.5, 1e-12);  // binned frame
}

// A binned copy with every block in bounds is sampled (on the whole-mask
// fast path) exactly as the same copy with its in-bounds spans recorded is
// sampled pixel by pixel, at fractional positions of a rotated map.
TEST(Register, FullBinnedCopySamplesAsItsSpanMask)
{
    for (int nMethod : {1, 2}) {
        SCOPED_TRACE(nMethod);
        tRegisterRun run(NoiseImage(80, 100, 1, 16, 9));
        const double a = 0.05;
        run.source.m_pMap->Forward().SetCoef(0, 0, 1.3);
        // Rotation by 0.05 radians combined with a scale of 2. The 1 is subtracted because the map
        // adds the identity itself: 2 * cos(0.05) - 1 is about 0.9975, for a total row factor of
        // about 1.9975.
        run.source.m_pMap->Forward().SetCoef(0, 1, 2 * std::cos(a) - 1);
        run.source.m_pMap->Forward().SetCoef(0, 2, 2 * std::sin(a));
        run.source.m_pMap->Forward().SetCoef(1, 0, -0.7);
        run.source.m_pMap->Forward().SetCoef(1, 1, -2 * std::sin(a));
        run.source.m_pMap->Forward().SetCoef(1, 2, 2 * std::cos(a) - 1);
        run.source.m_rc = {0, 0, 40, 50};
        run.SourceParms().m_nDisplaceFn = 5;
        run.SourceParms().m_nRegInterpolation = nMethod;
        run.Go();
        run.ExpectDone(OpnOk);
        ASSERT_TRUE(run.result.m_pFn);

        CImageDesc d(run.source.m_pImage->m_Desc);
        d.m_nHeight = 40;
        d.m_nWidth = 50;
        CImageData binned(1, &d, tCoreSettings{});
        binned.m_pMx->m_CropMask.InitWhole(40, 50);
        // InitWhole sets the bounds of the mask; clearing the flag afterwards makes BinImage
        // record spans although every block is in bounds. The check after BinImage confirms that
        // the flag stayed false, since otherwise both sides would take the fast path and the
        // comparison would prove nothing.
        binned.m_pMx->m_CropMask.m_bWhole = false;
        tOpnThreadParms parms;
        parms.ResetForStart(false);
        ASSERT_TRUE(BinImage(*run.source.m_pImage->m_pMx, *binned.m_pMx, 2, parms));
        ASSERT_FALSE(binned.m_pMx->m_CropMask.m_bWhole);
        CImageData expected(1, &d, tCoreSettings{});
        const CImageMx& out = *run.result.m_pImage->m_pMx;
        int nInside = 0;
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < 50; ++c) {
                // The function handed over by the worker maps into the binned frame, so it has to
                // sample the binned copy here and not the original source.
                const int nIn = ResamplePixel(*run.result.m_pFn, *binned.m_pMx, *expected.m_pMx, r, c, {0, 0});
                ASSERT_EQ(out.m_CropMask.IsInside(r, c), nIn != 0) << r << "," << c;
                nInside += nIn;
            }
        // Guards against a comparison that passes because nearly everything is out of bounds: more
        // than half of the 2000 pixels must be inside.
        EXPECT_GT(nInside, 1000);
        run.result.m_pImage->m_pMx->m_CropMask.InitWhole(40, 50);
        ExpectSameImage(*run.result.m_pImage->m_pMx, *expected.m_pMx);
    }
}

// A binned block counts as in bounds when at least half of its pixels are
// inside the crop mask, and holds the mean of those.
TEST(Register, BinnedBlockWithHalfItsPixelsInside)
{
    const CImageDesc d = Desc(4, 4, 1, 16);
    CImageData src(0, &d, tCoreSettings{});
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The values are distinct, from 1 to 304, so a mean shows which pixels went into it.
            const std::uint16_t v[3] = {static_cast<std::uint16_t>(100 * r + c + 1), 0, 0};
            src.m_pMx->SetPixelWords(r, c, v);
        }
    CMask& mask = src.m_pMx->m_CropMask;
    mask.m_bWhole = false;
    mask[0] = {0, 1, 3};  // row 0: columns 0 and 3 (open to the end)
    mask[1] = {2, 3};     // row 1: column 2
    mask[2] = {0, 2};     // row 2: columns 0 and 1
    mask[3] = {};
    const CImageDesc bd = Desc(2, 2, 1, 16);
    CImageData binned(1, &bd, tCoreSettings{});
    binned.m_pMx->m_CropMask.InitWhole(2, 2);
    binned.m_pMx->m_CropMask.m_bWhole = false;
    tOpnThreadParms parms;
    parms.ResetForStart(false);
    ASSERT_TRUE(BinImage(*src.m_pMx, *binned.m_pMx, 2, parms));
    std::uint16_t v[3];
    // Block (0, 0): one pixel of four. Block (0, 1): columns 3 of row 0 and
    // 2 of row 1, half: mean of 4 and 103. Block (1, 0): half. Block (1, 1): none.
    EXPECT_EQ(binned.m_pMx->GetPixelWords(0, 0, v, MXF_RGB, 0), 0);
    ASSERT_EQ(binned.m_pMx->GetPixelWords(0, 1, v, MXF_RGB, 0), 1);
    // The divisor is the number of pixels inside, 2, and not the block size of 4. The mean 53.5 is
    // truncated to 53, and 201.5 in the next check to 201.
    EXPECT_EQ(v[0], (4 + 103) / 2);
    ASSERT_EQ(binned.m_pMx->GetPixelWords(1, 0, v, MXF_RGB, 0), 1);
    EXPECT_EQ(v[0], (201 + 202) / 2);
    EXPECT_EQ(binned.m_pMx->GetPixelWords(1, 1, v, MXF_RGB, 0), 0);
    // The binned mask uses the same transition lists: {1} is open from column 1 to the end, and
    // {0, 1} covers column 0 only.
    EXPECT_EQ(binned.m_pMx->m_CropMask[0], (std::vector<int>{1}));
    EXPECT_EQ(binned.m_pMx->m_CropMask[1], (std::vector<int>{0, 1}));
}

// A Bayer source three times finer than the reference is demosaiced and
// binned by 2; the result is RGB.
TEST(Register, BayerSourceIsDemosaicedThenBinned)
{
    const CImageDesc d = Desc(60, 60, 1, 16, 0);
    tRegisterRun run(std::make_unique<CImageData>(0, &d, tCoreSettings{}));
    CImageMx& mx = *run.source.m_pImage->m_pMx;
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 60; ++c) {
            const int nColour = (r % 2) * 2 + (c % 2);  // 0 R, 1 and 2 G, 3 B
            // The three colours are flat over the image, so demosaicing and averaging should both
            // reproduce them and the checks need only a tolerance of 2. The single mosaic sample
            // goes into the first word.
            const std::uint16_t v[3] = {static_cast<std::uint16_t>(nColour == 0   ? 3000
                                                                   : nColour == 3 ? 1000
                                                                                  : 2000),
                                        0, 0};
            mx.SetPixelWords(r, c, v);
        }
    run.source.m_pMap->Forward().SetCoef(0, 1, 2.0);  // scale 3
    run.source.m_pMap->Forward().SetCoef(1, 2, 2.0);
    // 60 source pixels at scale 3 cover 20 reference pixels. By the Bayer rule a scale of 3 gives
    // a bin factor of 2, not 3.
    run.source.m_rc = {0, 0, 20, 20};
    run.SourceParms().m_nDisplaceFn = 5;
    run.Go();
    run.ExpectDone(OpnOk);
    const CImageMx& out = *run.result.m_pImage->m_pMx;
    EXPECT_EQ(out.m_nChannels, 3);
    std::uint16_t v[3];
    // Pixel (7, 8) lies well away from the borders. The words come back in the order blue, green,
    // red.
    ASSERT_EQ(out.GetPixelWords(7, 8, v, MXF_RGB, 0), 1);
    EXPECT_NEAR(v[2], 3000, 2);  // red
    EXPECT_NEAR(v[1], 2000, 2);
    EXPECT_NEAR(v[0], 1000, 2);  // blue
    const auto msgs = run.target.Messages();
    EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(),
                            [](const auto& m) { return m[0] == static_cast<std::intptr_t>(WM_STEP_PROGRESS); }));
}

// Stopping while rows are resampled ends after the batch in hand, without
// a message; so does a row thread that cannot be started.
TEST(RegisterThreads, StopAndFailedThreadEndCancelled)
{
    {
        tRegisterRun run(NoiseImage(64, 40, 1, 16, 2));
        run.SourceParms().m_nDisplaceFn = 5;
        run.parms.m_nProcessors = 4;
        // With 4 threads the batches end at rows 3, 7, 11 and so on, so a report of row 7 closes
        // the second batch. Setting the terminate event inside the post stops the run at a known
        // point, without depending on timing.
        run.target.onPost = [&](unsigned nMsg, std::intptr_t wParam) {
            if (nMsg == WM_ROWS_PROGRESS && wParam == 7)
                run.parms.m_OpnTerminateEvent.Set();
        };
        run.Go();
        run.ExpectDone(OpnCancelled);
        EXPECT_TRUE(run.app.Messages().empty());
        EXPECT_EQ(run.result.m_pImage->m_nLastReadyRow.load(), 7);
        std::intptr_t nLast = -1;
        for (const auto& m : run.target.Messages())
            if (m[0] == static_cast<std::intptr_t>(WM_ROWS_PROGRESS))
                nLast = m[1];
        EXPECT_EQ(nLast, 7);
    }
    {
        tRegisterRun run(NoiseImage(20, 20, 1, 16, 2));
        run.SourceParms().m_nDisplaceFn = 5;
        tRegisterOptions options;
        options.nFailThreadStart = 2;
        run.Go(options);
        run.ExpectDone(OpnCancelled);
        EXPECT_TRUE(run.app.Messages().empty());
    }
}

// The adapter reads the document's registration; a cleared map is no map.
TEST(Register, DocumentAdapter)
{
    CQuenMarkDocData doc;
    doc.m_strName = "M31.fit";
    doc.m_pRegMap = std::make_unique<CRegMap>(false, false);
    doc.m_bHasRegMap = true;
    doc.m_rcRegistered[2] = 9;
    doc.m_ptRegOffset[1] = -4;
    const auto image = NoiseImage(4, 4, 1, 16, 1);
    CDocRegisterSource source(doc, image.get());
    EXPECT_EQ(source.Title(), "M31.fit");
    EXPECT_EQ(source.RegMap(), doc.m_pRegMap.get());
    EXPECT_EQ(source.Registered()[2], 9);
    EXPECT_EQ(source.RegOffset()[1], -4);
    // The adapter was built before this call and must still notice it, so it has to look at the
    // document on each query and not keep the map pointer it saw first.
    doc.ClearRegistration();
    EXPECT_EQ(source.RegMap(), nullptr);
}

// A whole row resampled at once gives exactly what resampling its pixels
// one by one gives, on the fast path (ordinary source, whole crop mask)
// and off it, at the edges and beyond them.
TEST(Register, RowResamplingMatchesPixelResampling)
{
    // bCropped: a crop mask of spans; bRect: a whole mask over a smaller
    // rectangle (a rectangular crop, still on the fast path); nBayer: a
    // one-channel mosaic of that pattern, resampled into RGB.
    struct {
        int nChannels, nBits, nMethod;
        bool bCropped, bRect = false;
        int nBayer = -1;
    } cases[] = {{1, 16, 1, false},
                 {1, 16, 2, false},
                 {3, 16, 1, false},
                 {3, 8, 2, false},
                 {1, 8, 1, false},
                 {1, 8, 2, false},
                 {3, 16, 2, true},
                 {1, 16, 1, true},
                 {3, 8, 1, false},
                 {1, 16, 1, false, true},
                 {1, 8, 2, false, true},
                 {3, 16, 1, false, true},
                 {1, 16, 1, false, false, 0},
                 {1, 16, 2, false, false, 1},
                 {1, 8, 1, false, false, 2},
                 {1, 8, 2, false, false, 3},
                 {1, 16, 1, true, false, 3},
                 {1, 8, 2, true, false, 0},
                 {1, 16, 1, false, true, 1},
                 {1, 8, 1, false, true, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.nChannels << "ch " << c.nBits << "bit method " << c.nMethod << (c.bCropped ? " cropped" : "")
                     << (c.bRect ? " rectangle" : "") << " pattern " << c.nBayer);
        const auto src = NoiseImage(50, 60, c.nChannels, c.nBits, 17, c.nBayer);
        const int nResultChannels = c.nBayer >= 0 ? 3 : c.nChannels;
        if (c.bRect)
            src->m_pMx->m_CropMask.m_rcBounds = {3, 5, 44, 51};
        if (c.bCropped) {
            CMask& mask = src->m_pMx->m_CropMask;
            mask.m_bWhole = false;
            // One span per row with ragged ends: row 10 gets {1, 43}, which is columns 1 to 42.
            for (int r = 0; r < 50; ++r)
                mask[r] = {r % 9, 40 + r % 7};
        }
        CRegMap map(false, false);
        // A rotation and a scale together put the samples at fractional positions, and the offsets
        // push some of them over the source edges.
        const double a = 0.12, s = 1.07;
        map.Forward().SetCoef(0, 0, 4.3);
        map.Forward().SetCoef(0, 1, s * std::cos(a) - 1);
        map.Forward().SetCoef(0, 2, s * std::sin(a));
        map.Forward().SetCoef(1, 0, -6.1);
        map.Forward().SetCoef(1, 1, -s * std::sin(a));
        map.Forward().SetCoef(1, 2, s * std::cos(a) - 1);
        CShiftMx grid;
        grid.Init({0, 0, 50, 60}, 20);
        for (int i = 0; i < grid.GetRowCount(); ++i)
            for (int j = 0; j < grid.GetColCount(); ++j)
                grid.Cell(i, j).m_shift = {0.3 * std::sin(i + 2.0 * j), -0.2 * std::cos(3.0 * i - j)};
        CDisplaceFnPoly poly(60, {0, 0, 50, 60}, {-5, -5, 54, 64}, map, 5, c.nMethod);
        CDisplaceFnSpline spline(60, {0, 0, 50, 60}, {-5, -5, 54, 64}, map, 3, c.nMethod);
        ASSERT_TRUE(poly.Build(grid));
        ASSERT_TRUE(spline.Build(grid));
        for (const CDisplaceFn* pFn :
             {static_cast<const CDisplaceFn*>(&poly), static_cast<const CDisplaceFn*>(&spline)}) {
            // The two images start with different noise. A pixel that one of the paths fails to
            // write keeps its old value and shows up as a difference in the final comparison, so
            // out-of-bounds pixels must be written as well, and identically.
            const auto byRow = NoiseImage(50, 60, nResultChannels, c.nBits, 1);
            const auto byPixel = NoiseImage(50, 60, nResultChannels, c.nBits, 2);
            // Shared by all rows of one function on purpose: values left behind by an earlier row
            // must not affect the next one.
            CDisplaceFn::tRowScratch scratch;
            for (int r = 0; r < 50; ++r) {
                std::vector<int> spans;
                const bool bAny = pFn->ResampleRow(*src->m_pMx, *byRow->m_pMx, r, {-3.0, 2.0}, scratch, spans);
                bool bPrev = false, bAnyPixel = false;
                std::vector<int> pixelSpans;
                for (int col = 0; col < 60; ++col) {
                    const bool bIn = ResamplePixel(*pFn, *src->m_pMx, *byPixel->m_pMx, r, col, {-3.0, 2.0}) != 0;
                    bAnyPixel |= bIn;
                    // Builds the expected list in the crop mask's own form: a column is added
                    // wherever the state flips. A span that reaches the last column is not closed,
                    // so pixels 5 to 59 inside give just {5}.
                    if (bIn != bPrev)
                        pixelSpans.push_back(col);
                    bPrev = bIn;
                }
                EXPECT_EQ(bAny, bAnyPixel) << r;
                EXPECT_EQ(spans, pixelSpans) << r;
            }
            // Widens both masks so that the comparison covers the words of all pixels. Which
            // pixels are in bounds has already been checked through the span lists.
            byRow->m_pMx->m_CropMask.InitWhole(50, 60);
            byPixel->m_pMx->m_CropMask.InitWhole(50, 60);
            ExpectSameImage(*byRow->m_pMx, *byPixel->m_pMx);
        }
    }
}

// The worker procedure takes its result document from the parameter block;
// without one it fails with its done message.
TEST(Register, ProcTakesItsDataFromTheParameterBlock)
{
    tRegisterRun run(NoiseImage(20, 30, 1, 16, 6));
    run.SourceParms().m_nDisplaceFn = 5;
    // RegisterProc is run without Go, so the result image has to be made by hand.
    run.MakeResult();
    auto pData = std::make_unique<tRegisterData>();
    // The data block only points to the result. The block itself passes to the parameter object,
    // while run.result stays with this test and outlives the worker.
    pData->pResult = &run.result;
    run.parms.m_Data = COpnData::Own(std::move(pData));
    run.res = RunOpnWorker(run.parms, OpnRegister, RegisterProc);
    run.ExpectDone(OpnOk);
    ExpectSameImage(*run.result.m_pImage->m_pMx, *run.source.m_pImage->m_pMx);

    tRegisterRun none(NoiseImage(20, 30, 1, 16, 6));
    none.res = RunOpnWorker(none.parms, OpnRegister, RegisterProc);
    none.ExpectDone(OpnFailed);
}

// Row threads take rows as they become free: a row that cannot finish
// before a row several batches later has been done does not hold the
// others back, even when that row lies far beyond a few batches (a thread
// the system preempts for a while). Progress still comes batch by batch, in
// order, each report after every row before it.
TEST(RegisterThreads, SlowRowDoesNotHoldBackTheOthers)
{
    struct tCase {
        int nRows, nThreads, nFarRow;
    };
    for (const tCase c : {tCase{40, 3, 10}, tCase{400, 3, 180}, tCase{1000, 8, 400}}) {
        SCOPED_TRACE(testing::Message() << c.nRows << " rows, " << c.nThreads << " threads, far row " << c.nFarRow);
        tOpnThreadParms parms;
        parms.ResetForStart(false);
        CManualResetEvent farRowDone;
        // Written by the row threads and read by the batch callback, hence atomics. The vector
        // gets its final size at once because atomics cannot be moved.
        std::vector<std::atomic<int>> done(static_cast<std::size_t>(c.nRows));
        std::atomic<bool> bWaitedInVain{false};
        auto rowFn = [&](int, int nRow) {
            // Row 1 belongs to the first batch and waits for a row far ahead, for example row 180
            // with 3 threads, 60 batches later. If threads had to wait for the current batch to
            // finish, that row would never be reached; the time limit turns such a deadlock into a
            // failed check.
            if (nRow == 1 && !farRowDone.WaitFor(std::chrono::seconds(20)))
                bWaitedInVain = true;
            done[static_cast<std::size_t>(nRow)].store(1);
            if (nRow == c.nFarRow)
                farRowDone.Set();
        };
        std::vector<int> reports;
        bool bPrefixDone = true;
        // The argument is the first row of the next batch, so a call with 6 promises that rows 0
        // to 5 are done. The variables it fills are plain ones, so the scheduler must not run this
        // callback on two threads at once.
        auto beforeBatch = [&](int next) {
            reports.push_back(next);
            for (int r = 0; r < next; ++r)
                bPrefixDone &= done[static_cast<std::size_t>(r)].load() == 1;
        };
        EXPECT_EQ(RunRowBatches(parms, c.nThreads, c.nRows, rowFn, beforeBatch), c.nThreads);
        EXPECT_FALSE(bWaitedInVain.load());
        EXPECT_TRUE(bPrefixDone);
        std::vector<int> expected;
        // The first batch has no report before it, and the end of the run has none after it: 40
        // rows on 3 threads give 3, 6 and so on up to 39.
        for (int next = c.nThreads; next < c.nRows; next += c.nThreads)
            expected.push_back(next);
        EXPECT_EQ(reports, expected);
        for (int r = 0; r < c.nRows; ++r)
            EXPECT_EQ(done[static_cast<std::size_t>(r)].load(), 1) << r;
    }
}

// A pause holds the row threads: while the worker waits at its pause no
// more rows are taken than the first batch; after resuming all are done.
TEST(RegisterThreads, PauseHoldsTheRowThreads)
{
    constexpr int kRows = 200, kThreads = 4;
    tOpnThreadParms parms;
    // Starts with the pause already requested, so the worker meets it at its first pause point and
    // the test need not race to set it.
    parms.ResetForStart(true);
    std::atomic<int> nDone{0};
    int nRan = -1;
    std::thread worker([&] {
        nRan = RunRowBatches(
            parms, kThreads, kRows, [&](int, int) { nDone.fetch_add(1); }, [](int) {});
    });
    ASSERT_TRUE(parms.m_OpnPausedEvent.WaitFor(std::chrono::seconds(20)));
    // Leaves the row threads time to take rows they should not have before the count is read. The
    // count may be below 4, since rows of the first batch need not be finished yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(nDone.load(), kThreads);
    // The pause request is withdrawn before the worker is woken. In the opposite order the worker
    // could find the request still set and pause again.
    parms.m_OpnPauseEvent.Reset();
    parms.m_OpnResumeEvent.Set();
    worker.join();
    // nRan is a plain int, which is enough because it is read only after join.
    EXPECT_EQ(nRan, kThreads);
    EXPECT_EQ(nDone.load(), kRows);
    EXPECT_FALSE(parms.IsCancelled());
}
