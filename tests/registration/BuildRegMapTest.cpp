/*
 * Runs the worker that registers one image on a group of reference images, using synthetic star
 * fields whose true mapping is known. A test builds fake documents, and tWorkerRun wires a message
 * recorder, a fake application and a group table into the parameter block. The worker reads stars
 * and frames through IRegMapDoc and hands its result back through StoreRegistration, so the tests
 * judge it by the stored record, the posted messages and the return value. Other tests call
 * ApplyMatch and BuildReferenceField directly, and the last ones go through CDocRegMap and
 * BuildRegMapProc.
 */
#include "registration/workers/BuildRegMap.h"
#include "tests/support/MsgRecorders.h"
#include "control/OpnRunner.h"
#include "registration/matching/MatchConversions.h"

#include "tests/registration/ReferencePaths.h"
#include "tests/registration/SyntheticFields.h"
#include "tests/support/FakeAppServices.h"

#include "platform/MessageTarget.h"

#include <gtest/gtest.h>

#include <thread>

#include <random>

#include <chrono>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>

namespace {

struct tMsg {
    unsigned nMsg;
    std::intptr_t wParam, lParam;
};

// Messages may arrive from several threads, so the list is guarded by a mutex and readers get a
// copy of it.
class CMsgRecorder : public IMessageTarget {
public:
    // Runs on the posting thread and is read without the lock, so it must be set before the worker
    // starts.
    std::function<void(const tMsg&)> onPost;
    void Post(unsigned nMsg, std::intptr_t wParam, std::intptr_t lParam) override
    {
        const tMsg msg{nMsg, wParam, lParam};
        {
            std::lock_guard lock(m_mutex);
            m_msgs.push_back(msg);
        }
        // Called after the lock is released: the mutex is not recursive, and a callback that asked
        // for Messages or Count would otherwise block itself.
        if (onPost)
            onPost(msg);
    }
    std::vector<tMsg> Messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_msgs;
    }
    int Count(unsigned nMsg) const
    {
        int n = 0;
        // Messages takes the lock itself, so Count must not hold it here.
        for (const tMsg& m : Messages())
            n += m.nMsg == nMsg;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<tMsg> m_msgs;
};

// Stands in for a document and keeps what the worker hands over in public members, for the tests
// to inspect. The store counter tells a result stored once from one stored twice, which the
// optional alone could not show.
class CFakeRegDoc : public IRegMapDoc {
public:
    // Sizes come as rows, then columns, while the members are width and height: 1000, 1200 gives
    // m_W = 1200 and m_H = 1000.
    CFakeRegDoc(int nIndex, const CMatchStars& stars, int nRows, int nCols, int nOriginRow = 0, int nOriginCol = 0)
        : m_nIndex(nIndex),
          m_Stars(CentroidsFrom(stars)),
          m_W(nCols),
          m_H(nRows),
          m_nOriginRow(nOriginRow),
          m_nOriginCol(nOriginCol)
    {
        m_Mask.InitWhole(nRows, nCols);
    }
    int ImageIndex() const override { return m_nIndex; }
    const CCentroidAry& Stars() const override { return m_Stars; }
    const CMask& CropMask() const override { return m_Mask; }
    int ImageWidth() const override { return m_W; }
    int ImageHeight() const override { return m_H; }
    int OriginRow() const override { return m_nOriginRow; }
    int OriginCol() const override { return m_nOriginCol; }
    const tRegisterDevParms& MatchParms() const override { return m_Parms; }
    void SetRegRefDocs(std::vector<IRegMapDoc*> docs) override
    {
        m_RefDocs = std::move(docs);
        m_bRefDocsSet = true;
    }
    void StoreRegistration(tRegistration&& reg) override
    {
        m_Stored = std::move(reg);
        ++m_nStores;
    }

    int m_nIndex;
    CCentroidAry m_Stars;
    CMask m_Mask;
    int m_W, m_H, m_nOriginRow, m_nOriginCol;
    tRegisterDevParms m_Parms;
    std::vector<IRegMapDoc*> m_RefDocs;
    bool m_bRefDocsSet = false;
    std::optional<tRegistration> m_Stored;
    int m_nStores = 0;
};

class CFakeGroups : public IImageGroups {
public:
    // Indexes 0 to 2 all belong to group 4, the number expected in the done messages. Any other
    // index has no group.
    std::vector<int> m_Groups{4, 4, 4};
    std::optional<int> GroupOf(int nIndex) const override
    {
        if (nIndex < 0 || nIndex >= static_cast<int>(m_Groups.size()))
            return std::nullopt;
        return m_Groups[static_cast<size_t>(nIndex)];
    }
};

// One run of the worker on a reference document and a target document.
struct tWorkerRun {
    // The parameter block points to target and app, so they are declared before it and are
    // destroyed after it.
    CMsgRecorder target;
    CFakeAppServices app;
    tOpnThreadParms parms;
    CFakeGroups groups;
    tOpnResult result = OpnOk;

    tWorkerRun()
    {
        parms.m_pTarget = &target;
        parms.m_pApp = &app;
        parms.ResetForStart(false);
    }
    tOpnResult Run(std::vector<IRegMapDoc*> refDocs, IRegMapDoc* pDoc, const tBuildRegMapOptions& options = {})
    {
        // The worker borrows this local data by reference, so it must be finished with it when
        // RunOpnWorker returns.
        tBuildRegMapData data{std::move(refDocs), pDoc, &groups};
        result = RunOpnWorker(parms, OpnBuildRegMap, [&](tOpnThreadParms& p) { return BuildRegMap(p, data, options); });
        return result;
    }
    // Exactly one done message, the last one, with the result and group.
    void ExpectDone(tOpnResult expected, int nGroup)
    {
        EXPECT_EQ(result, expected);
        const std::vector<tMsg> msgs = target.Messages();
        // A fatal check, because back() on an empty vector is undefined.
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(target.Count(WM_MAP_DONE), 1);
        EXPECT_EQ(msgs.back().nMsg, static_cast<unsigned>(WM_MAP_DONE));
        EXPECT_EQ(msgs.back().wParam, expected);
        EXPECT_EQ(msgs.back().lParam, nGroup);
        EXPECT_TRUE(parms.m_OpnFinishedEvent.IsSet());
    }
};

// RMS distance of the true image stars from the reference stars carried
// by a stored map (the map's own frame is mirrored for a flipped map).
double StoredRms(const tRegistration& reg, const tSyntheticPair& pair, int W)
{
    double dSum = 0.0;
    for (const auto& [p, q] : pair.truth) {
        // The polynomial gives a displacement, not a position, so it is added to the point it was
        // evaluated at.
        CVector m = p + reg.pRegMap->Polynomial().Evaluate(p);
        // A flipped map delivers columns counted from the other side. With W = 1200, column 300
        // stands for column 900 of the reference.
        if (reg.pRegMap->IsFlipped())
            m.dCol = W - m.dCol;
        dSum += (m - q).Length() * (m - q).Length();
    }
    return std::sqrt(dSum / static_cast<double>(pair.truth.size()));
}

TEST(BuildRegMap, StoresTheMatchOfAnUnmirroredImage)
{
    tSyntheticSpec spec;
    spec.mapping = Similarity(0.9, 1.05, {12.0, -20.0}, {500.0, 600.0});
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    // The reference image starts at row 100 and column 50 of its group, and the same pair must
    // come back as the registration offset.
    CFakeRegDoc ref(0, pair.ref, 1000, 1200, 100, 50);
    CFakeRegDoc doc(1, pair.image, 1000, 1200);
    tWorkerRun run;
    run.Run({&ref}, &doc);
    run.ExpectDone(OpnOk, 4);
    // Fatal, since the stored optional is dereferenced next and is empty if nothing was stored.
    ASSERT_EQ(doc.m_nStores, 1);
    const tRegistration& reg = *doc.m_Stored;
    EXPECT_FALSE(reg.pRegMap->IsFlipped());
    EXPECT_LT(StoredRms(reg, pair, 1200), 0.1);
    EXPECT_EQ(doc.m_RefDocs, std::vector<IRegMapDoc*>{&ref});
    // The field's origin is the reference image's, and the image covers
    // about the same rectangle of it.
    EXPECT_EQ(reg.ptRegOffset[0], 100);
    EXPECT_EQ(reg.ptRegOffset[1], 50);
    EXPECT_FALSE(reg.shiftMx.IsEmpty());
    EXPECT_GT(run.target.Count(WM_STEP_PROGRESS), 3);
    // Ending the matching threads must not leave the whole operation marked as cancelled.
    EXPECT_FALSE(run.parms.IsCancelled());
}

TEST(BuildRegMap, StoresAMirroredMatchInTheTrueImageFrame)
{
    const int W = 1200;
    tSyntheticSpec spec;
    // The mapping also mirrors the columns over the width W, so only the mirrored search can find
    // the true match.
    spec.mapping = Similarity(-2.2, 0.9, {5.0, 8.0}, {500.0, 600.0}, true, W);
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    CFakeRegDoc ref(0, pair.ref, 1000, W);
    CFakeRegDoc doc(2, pair.image, 1000, W);
    tWorkerRun run;
    run.Run({&ref}, &doc);
    run.ExpectDone(OpnOk, 4);
    ASSERT_EQ(doc.m_nStores, 1);
    const tRegistration& reg = *doc.m_Stored;
    EXPECT_TRUE(reg.pRegMap->IsFlipped());
    EXPECT_LT(StoredRms(reg, pair, W), 0.1);
    // The stored grid's cells lie in the true image frame, inside the image.
    for (int i = 0; i < reg.shiftMx.GetRowCount(); ++i)
        for (int j = 0; j < reg.shiftMx.GetColCount(); ++j) {
            const CShiftVector& cell = reg.shiftMx.Cell(i, j);
            // The mapping moves the field by (5, 8), about 9.4 pixels, so the limit of 2 holds
            // only if the cells keep what remains after the map, not the whole displacement.
            EXPECT_LT(cell.m_shift.Length(), 2.0);
            EXPECT_GE(cell.m_position.dCol, -10.0);
            EXPECT_LE(cell.m_position.dCol, W + 10.0);
        }
}

// Narrow frames: the shift grid's cells keep the size the stars call for
// along the long side, so the grid (and the work of building it) stays
// bounded however long the frame is.
TEST(BuildRegMap, NarrowFramesGetABoundedShiftGrid)
{
    struct tCase {
        int nRows, nCols, nStars;
    };
    const tCase cases[] = {{40, 4000, 1500}, {4000, 40, 1500}, {12, 6000, 700}};
    for (const tCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nRows << " x " << c.nCols);
        tSyntheticSpec spec;
        spec.nRefRows = spec.nImageRows = c.nRows;
        spec.nRefCols = spec.nImageCols = c.nCols;
        spec.nStars = c.nStars;
        // With nothing dropped or added, the star lists differ by the mapping alone, and a failure
        // points to the grid rather than to the matching.
        spec.dDropFraction = spec.dExtraFraction = 0.0;
        // The shift of (0.3, -0.4) is half a pixel long, so even in the frame of 12 rows hardly
        // any star leaves the image.
        spec.mapping = Similarity(0.0, 1.0, {0.3, -0.4}, {c.nRows / 2.0, c.nCols / 2.0});
        const tSyntheticPair pair = MakeSyntheticPair(spec);
        CFakeRegDoc ref(0, pair.ref, c.nRows, c.nCols);
        CFakeRegDoc doc(1, pair.image, c.nRows, c.nCols);
        tWorkerRun run;
        run.Run({&ref}, &doc);
        run.ExpectDone(OpnOk, 4);
        ASSERT_EQ(doc.m_nStores, 1);
        const CShiftMx& grid = doc.m_Stored->shiftMx;
        // The cases are long in either direction, so the grid is compared by its short and long
        // side instead of by rows and columns.
        const int nShort = std::min(grid.GetRowCount(), grid.GetColCount());
        const int nLong = std::max(grid.GetRowCount(), grid.GetColCount());
        EXPECT_EQ(nShort, 2);
        // Grid division 60, cells of half the size on the retry.
        EXPECT_LE(nLong, 2 * 60 + 1);
        EXPECT_LT(StoredRms(*doc.m_Stored, pair, c.nCols), 0.1);
    }
}

TEST(BuildRegMap, FailurePathsEndWithOneDoneMessage)
{
    tSyntheticSpec spec;
    spec.mapping = [](const CVector& p) { return p; };
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    // Another seed gives an unrelated field: the image of this pair is later set against the
    // reference of the first one.
    spec.nSeed = 5;
    const tSyntheticPair other = MakeSyntheticPair(spec);
    CMatchStars four;
    four.SetRowCount(1000);
    // Four stars at (100, 200), (150, 230), (200, 260) and (250, 290), too few for a match on
    // whichever side they are used.
    for (int k = 0; k < 4; ++k)
        four.Insert(tMatchStar::At(100.0 + 50 * k, 200.0 + 30 * k, 100));
    CMatchStars none;
    none.SetRowCount(1000);

    struct tCase {
        const char* pszName;
        const CMatchStars* pRefStars;
        const CMatchStars* pImageStars;
        int nRefIndex;
        bool bNoRefs;
        int nGroup;  // reported in the done message
    };
    // The group is -1 where it cannot be found: with no reference image, or with index 7, which
    // CFakeGroups does not know. The other cases fail only after the group is known, so they must
    // still report 4.
    const tCase cases[] = {
        {"empty reference group", &pair.ref, &pair.image, 0, true, -1},
        {"image index outside the images array", &pair.ref, &pair.image, 7, false, -1},
        {"too few image stars", &pair.ref, &four, 0, false, 4},
        {"too few reference stars", &four, &pair.image, 0, false, 4},
        {"reference images without stars", &none, &pair.image, 0, false, 4},
        {"no common stars", &pair.ref, &other.image, 0, false, 4},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CFakeRegDoc ref(c.nRefIndex, *c.pRefStars, 1000, 1200);
        CFakeRegDoc doc(1, *c.pImageStars, 1000, 1200);
        tWorkerRun run;
        run.Run(c.bNoRefs ? std::vector<IRegMapDoc*>{} : std::vector<IRegMapDoc*>{&ref}, &doc);
        run.ExpectDone(OpnFailed, c.nGroup);
        EXPECT_EQ(doc.m_nStores, 0);
        // A search that finds no match is reported by the result alone, without a message to the
        // user, unlike a thread that cannot start.
        EXPECT_TRUE(run.app.Messages().empty());
    }
}

TEST(BuildRegMap, ThreadThatCannotStartFailsWithAMessage)
{
    tSyntheticSpec spec;
    spec.mapping = [](const CVector& p) { return p; };
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    // Both matching threads take their turn at failing. With 1, the other thread may already be
    // running and has to be ended before the worker returns.
    for (int nFail : {0, 1}) {
        CFakeRegDoc ref(0, pair.ref, 1000, 1200);
        CFakeRegDoc doc(1, pair.image, 1000, 1200);
        tWorkerRun run;
        // The braces pass nFail by position, so this call depends on the order of the members in
        // tBuildRegMapOptions.
        run.Run({&ref}, &doc, {nFail});
        run.ExpectDone(OpnFailed, 4);
        EXPECT_EQ(doc.m_nStores, 0);
        ASSERT_EQ(run.app.Messages().size(), 1u);
        EXPECT_EQ(run.app.Messages()[0].strCaption, "Register");
        // The failure of one thread must end as OpnFailed and not look like a stop by the user.
        EXPECT_FALSE(run.parms.IsCancelled());
    }
}

TEST(BuildRegMap, ApplyMatchStoresNothingWhenTheCentreCannotBeInverted)
{
    CFakeRegDoc doc(1, CMatchStars{}, 300, 300);
    tMatchThreadParms winner;
    // A box of 300 x 300 with cells of 100 gives a grid of 3 x 3.
    winner.shiftMx.Init({0, 0, 300, 300}, 100);
    winner.centre = {150, 150};
    // A quadratic second pair whose forward transform has no inverse.
    winner.xforms.forward2 = CPolyXform(2);
    // The polynomial is a displacement added to the point. These two coefficients of -1 cancel the
    // point's own row and column, so all points fall on one spot and the centre has no way back.
    winner.xforms.forward2.SetCoef(0, 1, -1.0);
    winner.xforms.forward2.SetCoef(1, 2, -1.0);
    winner.xforms.reverse2 = CPolyXform(2);
    EXPECT_FALSE(ApplyMatch(winner, doc.m_Mask, 300, 300, 0, 0, doc));
    EXPECT_EQ(doc.m_nStores, 0);
    // With invertible transforms the same record is stored.
    winner.xforms.forward2 = CPolyXform(2);
    // With zero polynomials only the offsets (10, 20) move the image: its rows 0 to 301 become 10
    // to 311 and its columns 0 to 301 become 20 to 321.
    EXPECT_TRUE(ApplyMatch(winner, doc.m_Mask, 300, 300, 10, 20, doc));
    ASSERT_EQ(doc.m_nStores, 1);
    EXPECT_EQ(doc.m_Stored->rcRegistered[0], 10);
    EXPECT_EQ(doc.m_Stored->rcRegistered[1], 20);
    // The border samples on the last row and column reach 300, whose unit
    // square ends at 301.
    EXPECT_EQ(doc.m_Stored->rcRegistered[2], 311);
    EXPECT_EQ(doc.m_Stored->rcRegistered[3], 321);
}

TEST(BuildRegMap, ApplyMatchRebuildsCellsAtTheCentresOfTheStoredBands)
{
    // Every cell measured at its centre with the shift (10, 20): the image
    // box runs from (10, 20) to (311, 321), so the stored bands move and
    // widen, and each stored cell must sit at the centre of its own band.
    const CVector shift{10.0, 20.0};
    for (const bool bMirrored : {false, true}) {
        CFakeRegDoc doc(1, CMatchStars{}, 300, 300);
        tMatchThreadParms winner;
        winner.bMirrored = bMirrored;
        winner.shiftMx.Init({0, 0, 300, 300}, 100);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                CShiftVector& cell = winner.shiftMx.Cell(i, j);
                // The status has to be set along with position and shift, so that the cell counts
                // as a measurement when the grid is rebuilt.
                cell.m_nStatus = ShiftMeasured;
                cell.m_position = winner.shiftMx.GetCellCentre(i, j);
                // The mirrored thread sees the column shift reversed.
                cell.m_shift = {shift.dRow, bMirrored ? -shift.dCol : shift.dCol};
            }
        winner.centre = {150, 150};
        // Both offsets are 0 here, so the box can move to (10, 20) only through the shifts in the
        // cells.
        ASSERT_TRUE(ApplyMatch(winner, doc.m_Mask, 300, 300, 0, 0, doc)) << bMirrored;
        ASSERT_EQ(doc.m_nStores, 1);
        const CShiftMx& stored = doc.m_Stored->shiftMx;
        // The box is 301 wide and is cut in three, with bounds rounded to whole pixels: 10 +
        // 100.33 gives 110 and 10 + 200.67 gives 211. The columns follow in the same way from 20.
        EXPECT_EQ(stored.RowBounds(), (std::vector<int>{10, 110, 211, 311})) << bMirrored;
        EXPECT_EQ(stored.ColBounds(), (std::vector<int>{20, 120, 221, 321})) << bMirrored;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const CShiftVector& cell = stored.Cell(i, j);
                const CVector c = stored.GetCellCentre(i, j);
                // Compared exactly, because the position must be the centre of the band itself and
                // not a value interpolated near it.
                EXPECT_EQ(cell.m_position.dRow, c.dRow) << bMirrored << " " << i << " " << j;
                EXPECT_EQ(cell.m_position.dCol, c.dCol) << bMirrored << " " << i << " " << j;
                // The stored shifts point back from the moved box, so both signs are turned. The
                // mirrored run must give the same values, which shows that its reversed column
                // shift was undone.
                EXPECT_NEAR(cell.m_shift.dRow, -shift.dRow, 1e-9);
                EXPECT_NEAR(cell.m_shift.dCol, -shift.dCol, 1e-9);
            }
    }
}

TEST(BuildRegMapThreads, ApplyMatchRebuildsTheSameCellsOnSeveralThreads)
{
    // A grid of a distorted field with measured, estimated and empty cells:
    // rebuilt on 8 threads, every stored cell is the one a single thread
    // stores, bit for bit.
    std::vector<tRegistration> stored;
    for (const int nThreads : {1, 8}) {
        CFakeRegDoc doc(1, CMatchStars{}, 1200, 1500);
        tMatchThreadParms winner;
        winner.nThreads = nThreads;
        winner.shiftMx.Init({0, 0, 1200, 1500}, 60);
        for (int i = 0; i < winner.shiftMx.GetRowCount(); ++i)
            for (int j = 0; j < winner.shiftMx.GetColCount(); ++j) {
                CShiftVector& cell = winner.shiftMx.Cell(i, j);
                // Mixes the kinds over the grid: remainder 0 is empty, 1 and 2 are estimated, the
                // other eight are measured. Cell (0, 0) gives 0, (1, 2) gives 13 % 11 = 2 and (0,
                // 1) gives 3.
                const int nKind = (i * 7 + j * 3) % 11;
                cell.m_nStatus = nKind == 0 ? ShiftNone : nKind < 3 ? ShiftEstimated : ShiftMeasured;
                const CVector c = winner.shiftMx.GetCellCentre(i, j);
                // Positions lie off the centres, by up to 1.48 rows and 0.63 columns, so the
                // rebuilt cells cannot simply be copies of these.
                cell.m_position = c + CVector{0.37 * (j % 5), -0.21 * (i % 4)};
                const double dr = c.dRow - 600.0, dc = c.dCol - 750.0;
                // A distortion that grows with the cube of the distance from the centre. Near a
                // corner it reaches about 1.8 rows and 2.3 columns, on top of the constant shift.
                cell.m_shift = {3.0 + 2e-6 * dr * (dr * dr + dc * dc) / 600.0,
                                -1.5 + 2e-6 * dc * (dr * dr + dc * dc) / 600.0};
            }
        winner.centre = {600, 750};
        // ApplyMatch takes the width before the height, the reverse of the rows and columns given
        // to CFakeRegDoc. The square frames of the other tests would not show a swap.
        ASSERT_TRUE(ApplyMatch(winner, doc.m_Mask, 1500, 1200, 5, 7, doc)) << nThreads;
        ASSERT_EQ(doc.m_nStores, 1);
        // The record is moved out because the document ends with this turn of the loop.
        stored.push_back(std::move(*doc.m_Stored));
    }
    const CShiftMx& one = stored[0].shiftMx;
    const CShiftMx& eight = stored[1].shiftMx;
    ASSERT_EQ(one.RowBounds(), eight.RowBounds());
    ASSERT_EQ(one.ColBounds(), eight.ColBounds());
    // Makes sure that there are enough rows to share among 8 threads. A tiny grid would make the
    // comparison say little.
    ASSERT_GE(one.GetRowCount(), 15);
    for (int i = 0; i < one.GetRowCount(); ++i)
        for (int j = 0; j < one.GetColCount(); ++j)
            EXPECT_EQ(one.Cell(i, j), eight.Cell(i, j)) << i << ", " << j;
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(stored[0].rcRegistered[k], stored[1].rcRegistered[k]);
}

TEST(BuildRegMap, ReferenceFieldTakesTheDensestImageFirst)
{
    // Two overlapping reference images; the denser one's stars win where
    // they overlap and the sparser one adds only its own area.
    CMatchStars dense, sparse;
    dense.SetRowCount(100);
    sparse.SetRowCount(100);
    // Columns stay below 90, so none of these stars can be mistaken for one from the area that the
    // other image adds.
    for (int k = 0; k < 40; ++k)
        dense.Insert(tMatchStar::At(2.0 + 2 * k, 10.0 + (k * 7) % 80, 50));
    for (int k = 0; k < 10; ++k)
        sparse.Insert(tMatchStar::At(5.0 + 9 * k, 20.0 + (k * 13) % 80, 50));
    CFakeRegDoc a(0, sparse, 100, 100, 0, 50);  // group columns 50 .. 149
    CFakeRegDoc b(1, dense, 100, 100, 0, 0);    // group columns 0 .. 99
    CStarField field;
    std::vector<IRegMapDoc*> used;
    // Ends as the density of the sparser image, 10 stars on 100 x 100 pixels or 0.001, not the
    // 0.004 of the denser one.
    double dDensity = 0;
    // The sparse image is passed first on purpose, so the order found in used must come from the
    // densities.
    ASSERT_TRUE(BuildReferenceField({&a, &b}, field, used, dDensity, nullptr));
    EXPECT_EQ(field.GetOrigin().second, 0);
    EXPECT_EQ(field.GetCols(), 150);
    // The shared columns 50 to 99 count once: 100 rows by 150 columns make 15000, not the 20000 of
    // both images added up.
    EXPECT_EQ(field.GetCoveredArea(), 100 * 150);
    EXPECT_EQ(used, (std::vector<IRegMapDoc*>{&b, &a}));
    // a added half its area, more than a tenth of the covered area.
    EXPECT_DOUBLE_EQ(dDensity, 10.0 / 10000);
    int nFromA = 0;
    // Only image a reaches column 100 and beyond. Five of its stars do, at 107, 109, 122, 135 and
    // 148, and its other five lie in the overlap and must be gone, which leaves 45 in all.
    for (int i = 0; i < field.Stars().GetRowCount(); ++i)
        for (const CStarInfo& s : field.Stars().GetRow(i))
            nFromA += s.m_nCol >= 100;
    EXPECT_EQ(field.Stars().GetStarCount(), 40 + nFromA);
}

TEST(BuildRegMapThreads, StopDuringTheRaceIsKept)
{
    // Unrelated fields keep both threads searching; the user's Stop comes
    // in while they run (on the first step a matching thread posts).
    tSyntheticSpec spec;
    spec.mapping = [](const CVector& p) { return p; };
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    spec.nSeed = 11;
    const tSyntheticPair other = MakeSyntheticPair(spec);
    CFakeRegDoc ref(0, pair.ref, 1000, 1200);
    CFakeRegDoc doc(1, other.image, 1000, 1200);
    tWorkerRun run;
    // The callback runs on the thread that posts, so the stop arrives in the middle of the search
    // without any timing in the test.
    run.target.onPost = [&run](const tMsg& msg) {
        if (msg.nMsg == WM_STEP_PROGRESS && msg.wParam >= 3)
            run.parms.m_OpnTerminateEvent.Set();
    };
    run.Run({&ref}, &doc);
    // These fields would fail to match anyway. The result must still be OpnCancelled, because the
    // stop came first.
    run.ExpectDone(OpnCancelled, 4);
    EXPECT_EQ(doc.m_nStores, 0);
    // The worker also stops its threads for its own reasons, and tidying up after that must not
    // clear the user's stop.
    EXPECT_TRUE(run.parms.IsCancelled());
}

TEST(BuildRegMapThreads, LoserStopsByItsOwnFlag)
{
    // The unmirrored thread wins; the mirrored one is stopped without the
    // operation being cancelled, and the run succeeds.
    tSyntheticSpec spec;
    spec.mapping = Similarity(0.3, 1.0, {3.0, 4.0}, {500.0, 600.0});
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    CFakeRegDoc ref(0, pair.ref, 1000, 1200);
    CFakeRegDoc doc(1, pair.image, 1000, 1200);
    tWorkerRun run;
    run.Run({&ref}, &doc);
    run.ExpectDone(OpnOk, 4);
    EXPECT_FALSE(run.parms.IsCancelled());
    ASSERT_EQ(doc.m_nStores, 1);
    EXPECT_FALSE(doc.m_Stored->pRegMap->IsFlipped());
}

TEST(BuildRegMapThreads, TheImageAsItIsDecidesEvenWhenTheMirroredThreadEndsFirst)
{
    // A field that is its own mirror image matches both ways. The thread of
    // the image as it is is held back until the mirrored one has ended with
    // its match: the stored map is still the unmirrored one.
    const int W = 1200, H = 1000;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    CMatchStars stars;
    stars.SetRowCount(H + 1);
    for (int k = 0; k < 700; ++k) {
        // Columns run from 2 to 598, so each star stays left of the axis at 600 and its twin falls
        // between 602 and 1198.
        const double dRow = 2 + u(rng) * (H - 4), dCol = 2 + u(rng) * (W / 2.0 - 4);
        const double b = SyntheticBrightness(rng);
        stars.Insert(tMatchStar::At(dRow, dCol, b, 3));
        // The twin has the same row and brightness, so mirroring the image only swaps the two and
        // both searches find a full match.
        stars.Insert(tMatchStar::At(dRow, W - dCol, b, 3));
    }
    CFakeRegDoc ref(0, stars, H, W);
    CFakeRegDoc doc(1, stars, H, W);
    // Written by one matching thread and polled by the other, hence atomic.
    std::atomic<bool> bMirroredEnded{false};
    tBuildRegMapOptions options;
    // Called with 0 for the image as it is and 1 for the mirrored one. The options are passed to
    // Run by reference, so the hook and the flag it captures must outlive the run.
    options.beforeThreadEnds = [&](int k) {
        if (k == 1) {
            bMirroredEnded = true;
            return;
        }
        // Ends only once the mirrored thread has come through this hook, so that thread must never
        // be made to wait for this one.
        while (!bMirroredEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The flag is set just before the mirrored thread really ends. The pause gives it time to
        // finish and the worker time to notice.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    tWorkerRun run;
    run.Run({&ref}, &doc, options);
    run.ExpectDone(OpnOk, 4);
    ASSERT_EQ(doc.m_nStores, 1);
    EXPECT_FALSE(doc.m_Stored->pRegMap->IsFlipped());
}

}  // namespace

#include "registration/workers/DocRegMap.h"

namespace {

// A grey 8-bit image of 1000 x 1200 pixels with a whole crop mask.
std::unique_ptr<CImageData> MakeImage()
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 8;
    desc.m_nMaxValue = 255;
    // Width and height have to agree with the 1000 x 1200 frame in which the synthetic stars are
    // placed.
    desc.m_nWidth = 1200;
    desc.m_nHeight = 1000;
    return std::make_unique<CImageData>(0, &desc, tCoreSettings{});
}

TEST(BuildRegMap, DocumentsGetTheirMapAndKeepItWhenARunFails)
{
    tSyntheticSpec spec;
    spec.mapping = Similarity(1.9, 1.0, {-7.0, 9.0}, {500.0, 600.0});
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    spec.nSeed = 21;
    const tSyntheticPair other = MakeSyntheticPair(spec);

    CQuenMarkDocData refDoc, doc;
    refDoc.m_nImageIndex = 0;
    refDoc.m_Stars = CentroidsFrom(pair.ref);
    doc.m_nImageIndex = 1;
    doc.m_Stars = CentroidsFrom(pair.image);
    const std::unique_ptr<CImageData> pRefImage = MakeImage(), pImage = MakeImage();
    // Checks the precondition that the crop mask covers the whole image, so that it takes no stars
    // away from the match.
    ASSERT_EQ(pImage->m_pMx->m_CropMask.GetArea(), 1000 * 1200);
    // The adapters refer to the documents, so refDoc and doc must outlive them. The second run
    // relies on this too: it changes the stars in doc and uses the same adapter again.
    CDocRegMap ref(refDoc, *pRefImage), target(doc, *pImage);
    tWorkerRun run;
    run.Run({&ref}, &target);
    run.ExpectDone(OpnOk, 4);
    ASSERT_TRUE(doc.m_bHasRegMap);
    ASSERT_NE(doc.m_pRegMap, nullptr);
    EXPECT_FALSE(doc.m_ShiftMx.IsEmpty());
    // The document must list the reference documents themselves, not the adapters passed to the
    // worker, which live only in this test.
    EXPECT_EQ(doc.m_RegRefDocs, std::vector<CQuenMarkDocData*>{&refDoc});
    // Kept to compare identity later: after a failed run the document must hold this very object,
    // not an equal copy.
    const CRegMap* pMap = doc.m_pRegMap.get();

    // A run against stars that do not match leaves the stored map alone.
    doc.m_Stars = CentroidsFrom(other.image);
    // A fresh run starts with an empty recorder, as ExpectDone demands exactly one done message.
    tWorkerRun again;
    again.Run({&ref}, &target);
    again.ExpectDone(OpnFailed, 4);
    EXPECT_TRUE(doc.m_bHasRegMap);
    EXPECT_EQ(doc.m_pRegMap.get(), pMap);

    doc.ClearRegistration();
    EXPECT_EQ(doc.m_pRegMap, nullptr);
    EXPECT_TRUE(doc.m_ShiftMx.IsEmpty());
}

}  // namespace

namespace {

TEST(BuildRegMap, ProcTakesItsDataFromTheParameterBlock)
{
    tWorkerRun run;
    // Without data the proc must still post its done message and set the finished event, or
    // whoever waits for the worker would hang.
    EXPECT_EQ(RunOpnWorker(run.parms, OpnBuildRegMap, BuildRegMapProc), OpnFailed);  // no data
    EXPECT_EQ(run.target.Count(WM_MAP_DONE), 1);
    EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());

    tSyntheticSpec spec;
    spec.mapping = Similarity(0.1, 1.0, {2.0, 3.0}, {500.0, 600.0});
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    CFakeRegDoc ref(0, pair.ref, 1000, 1200);
    CFakeRegDoc doc(1, pair.image, 1000, 1200);
    tWorkerRun second;
    auto pOwned = std::make_unique<tBuildRegMapData>();
    // The block takes ownership below, so this plain pointer is valid only while second.parms
    // holds the data.
    tBuildRegMapData* pData = pOwned.get();
    pData->refDocs = {&ref};
    pData->pTarget = &doc;
    pData->pGroups = &second.groups;
    second.parms.m_Data = COpnData::Own(std::move(pOwned));
    // The proc is started without tWorkerRun::Run, so the result is stored by hand for ExpectDone
    // to compare.
    second.result = RunOpnWorker(second.parms, OpnBuildRegMap, BuildRegMapProc);
    second.ExpectDone(OpnOk, 4);
    EXPECT_EQ(doc.m_nStores, 1);
    EXPECT_TRUE(pData->refDocs.empty());  // taken over by the worker
}

}  // namespace
