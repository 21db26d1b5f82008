#include "scripts/bulk/CalibrateOrder.h"
#include "tests/scripts/ScriptIDLookup.h"
#include "tests/scripts/bulk/BulkTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

tImageRect Rect(int nRow, int nCol, int nHeight, int nWidth)
{
    return {nRow, nCol, nRow + nHeight, nCol + nWidth};
}

// ---- The order of Calibrate over a group --------------------------------

struct tOrderCase {
    const char* szName;
    std::vector<tImageRect> refs;
    std::vector<tImageRect> cands;
    std::vector<std::pair<int, int>> picks;  // candidate, reference row
};

TEST(CalibrateOrderTest, LargestOverlapFirstWithTiesToEarlierRowThenColumn)
{
    const tOrderCase kCases[] = {
        // B shares 100 with A; C shares nothing with A and 50 with B: C goes
        // onto B's result (row 1).
        {"chain", {Rect(0, 0, 10, 10)}, {Rect(0, 0, 10, 20), Rect(0, 15, 10, 10)}, {{0, 0}, {1, 1}}},
        {"spreads along the larger overlap",
         {Rect(0, 0, 10, 10)},
         {Rect(0, 8, 10, 10), Rect(0, 16, 10, 10)},  // 20 with A; then 40 with the first's result
         {{0, 0}, {1, 1}}},
        // Equal overlaps with the reference: the earlier candidate first.
        {"tie to earlier column", {Rect(0, 0, 10, 10)}, {Rect(0, 5, 10, 10), Rect(5, 0, 10, 10)}, {{0, 0}, {1, 0}}},
        // The second candidate overlaps the reference (row 0) and the first
        // one's result (row 1) by the same area: the earlier row wins.
        {"tie to earlier row", {Rect(0, 0, 10, 10)}, {Rect(0, 0, 10, 10), Rect(0, 0, 10, 10)}, {{0, 0}, {1, 0}}},
        // The last candidate shares more with the reference than with any
        // calibrated image.
        {"last candidate onto the reference",
         {Rect(0, 0, 10, 10)},
         {Rect(0, 0, 10, 10), Rect(0, 9, 10, 10), Rect(0, 0, 10, 10)},
         {{0, 0}, {2, 0}, {1, 0}}},
        // A second reference (an earlier calibration) is row 1.
        {"several references", {Rect(0, 0, 10, 10), Rect(100, 100, 10, 10)}, {Rect(102, 100, 10, 10)}, {{0, 1}}},
        {"disjoint candidate left out", {Rect(0, 0, 10, 10)}, {Rect(50, 50, 10, 10), Rect(0, 0, 5, 5)}, {{1, 0}}},
        {"touching is no overlap", {Rect(0, 0, 10, 10)}, {Rect(0, 10, 10, 10)}, {}},
        // Far apart coordinates: areas beyond 32 bits still compare.
        {"large areas",
         {Rect(-1000000000, -1000000000, 2000000000, 2000000000)},
         {Rect(0, 0, 100000, 100000), Rect(0, 0, 200000, 200000)},
         {{1, 0}, {0, 0}}},
    };
    for (const tOrderCase& c : kCases) {
        std::vector<std::pair<int, int>> got;
        for (const tCalibratePick& pick : CalibrateOrder(c.refs, c.cands))
            got.emplace_back(pick.nCandidate, pick.nRefRow);
        EXPECT_EQ(got, c.picks) << c.szName;
    }
}

// The matrix search spelled out: every step scans all filled rows, each
// from its first cell, and takes the first strictly largest area.
std::vector<std::pair<int, int>> MatrixOrder(const std::vector<tImageRect>& refs, const std::vector<tImageRect>& cands)
{
    std::vector<std::vector<std::int64_t>> rows;
    const auto addRow = [&](const tImageRect& rc) {
        std::vector<std::int64_t> row;
        for (std::size_t k = 0; k < cands.size(); ++k)
            row.push_back(!rows.empty() && rows.back()[k] == -1 ? -1 : OverlapArea(rc, cands[k]));
        rows.push_back(row);
    };
    for (const auto& rc : refs)
        addRow(rc);
    std::vector<std::pair<int, int>> picks;
    for (;;) {
        std::int64_t nBest = 0;
        int nRow = -1;
        int nCol = -1;
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t k = 0; k < cands.size(); ++k)
                if (rows[r][k] > nBest) {
                    nBest = rows[r][k];
                    nRow = static_cast<int>(r);
                    nCol = static_cast<int>(k);
                }
        if (nRow < 0)
            break;
        for (auto& row : rows)
            row[static_cast<std::size_t>(nCol)] = -1;
        picks.emplace_back(nCol, nRow);
        addRow(cands[static_cast<std::size_t>(nCol)]);
    }
    return picks;
}

TEST(CalibrateOrderTest, AgreesWithTheFullMatrixSearchOnRandomGroups)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pos(0, 60);
    std::uniform_int_distribution<int> size(5, 30);
    for (int nTry = 0; nTry < 200; ++nTry) {
        std::vector<tImageRect> refs{Rect(pos(rng), pos(rng), size(rng), size(rng))};
        std::vector<tImageRect> cands;
        for (int i = 0; i < 12; ++i)  // coarse sizes make equal areas common
            cands.push_back(Rect(pos(rng) / 5 * 5, pos(rng) / 5 * 5, size(rng) / 5 * 5, size(rng) / 5 * 5));
        std::vector<std::pair<int, int>> got;
        for (const tCalibratePick& pick : CalibrateOrder(refs, cands))
            got.emplace_back(pick.nCandidate, pick.nRefRow);
        ASSERT_EQ(got, MatrixOrder(refs, cands)) << "try " << nTry;
    }
}

// ---- The group workers --------------------------------------------------

class GroupWorkersTest : public ::testing::Test {
protected:
    CFakeBulkHost m_Host;
    int m_nGroup = 0;
    CQuenMarkDocData* m_pA = nullptr;

    void SetUp() override
    {
        m_nGroup = m_Host.m_Script.FindOrAddGroup("M31");
        m_pA = &m_Host.AddDoc("A", m_nGroup, Rect(0, 0, 10, 10));
    }
    std::unique_ptr<tCalibrateGroupParms> Calibrate(int bClose, int bLinear)
    {
        auto p = std::make_unique<tCalibrateGroupParms>();
        p->pRefDoc = m_pA;
        p->bCloseOriginals = bClose;
        p->bLinearOnly = bLinear;
        return p;
    }
};

TEST_F(GroupWorkersTest, CalibrateFollowsLargestOverlapsWithParametersByChoice)
{
    // B shares 100 pixels with A, C none with A and 50 with B.
    CQuenMarkDocData& b = m_Host.AddDoc("B", m_nGroup, Rect(0, 0, 10, 20));
    CQuenMarkDocData& c = m_Host.AddDoc("C", m_nGroup, Rect(0, 15, 10, 10));
    m_Host.AddDoc("elsewhere", m_Host.m_Script.FindOrAddGroup("M42"), Rect(0, 0, 10, 10));
    struct tCase {
        int bClose, bLinear;
        const char* szParms;
    } const kCases[] = {{0, 1, "[0, 1]"}, {1, 1, "[1, 1]"}, {1, 0, "[1]"}, {0, 0, ""}};
    int nBase = 0;
    for (const tCase& k : kCases) {
        const tBulkRun run = RunBulk(OpnCalibrateGroup, CalibrateGroupProc, m_Host, Calibrate(k.bClose, k.bLinear));
        const auto id = [&](const char* szPrefix, int n) {
            return "_" + std::string(szPrefix) + std::to_string(nBase + n) + "_";
        };
        const std::string p = k.szParms;
        EXPECT_EQ(run.result, OpnOk);
        ASSERT_TRUE(run.bHasSequence);
        EXPECT_EQ(run.commands,
                  (std::vector<std::string>{
                      id("Cal", 2) + " = Calibrate" + p + "( " + id("Src", 1) + ", " + id("Ref", 0) + " )",
                      id("Cal", 4) + " = Calibrate" + p + "( " + id("Src", 3) + ", " + id("Cal", 2) + " )"}));
        // The identifiers count on across operations.
        nBase += 5;
        EXPECT_EQ(run.pProc->m_DeclaredIDs, (std::vector<std::string>{id("Ref", -5), id("Src", -4), id("Cal", -3),
                                                                      id("Src", -2), id("Cal", -1)}));
        EXPECT_EQ(DocOfID(run.pProc->m_IDRecs, id("Src", -4)), &b);
        EXPECT_EQ(DocOfID(run.pProc->m_IDRecs, id("Src", -2)), &c);
        EXPECT_EQ(DocOfID(run.pProc->m_IDRecs, id("Cal", -3)), nullptr);
    }
    EXPECT_TRUE(m_pA->m_bRequired && b.m_bRequired && c.m_bRequired);
}

TEST_F(GroupWorkersTest, CalibrateWithNothingToDo)
{
    // No other image: nothing to run, not cancelled.
    tBulkRun run = RunBulk(OpnCalibrateGroup, CalibrateGroupProc, m_Host, Calibrate(0, 0));
    EXPECT_FALSE(run.bHasSequence);
    EXPECT_FALSE(run.bCancelled);
    EXPECT_EQ(run.result, OpnOk);

    // Every image calibrated before with these settings: its copy is a
    // reference and no command results.
    CQuenMarkDocData& b = m_Host.AddDoc("B", m_nGroup, Rect(0, 0, 10, 10));
    CQuenMarkDocData& bCal = m_Host.AddDoc("B calibrated", m_nGroup, Rect(0, 0, 10, 10));
    m_Host.m_Calibrated[&b] = &bCal;
    run = RunBulk(OpnCalibrateGroup, CalibrateGroupProc, m_Host, Calibrate(0, 0));
    EXPECT_FALSE(run.bHasSequence);
    EXPECT_EQ(run.result, OpnOk);

    // A candidate that overlaps no reference: no command, reported as cancelled.
    m_Host.AddDoc("far", m_nGroup, Rect(500, 500, 10, 10));
    run = RunBulk(OpnCalibrateGroup, CalibrateGroupProc, m_Host, Calibrate(0, 0));
    EXPECT_FALSE(run.bHasSequence);
    EXPECT_TRUE(run.bCancelled);
    EXPECT_EQ(run.result, OpnCancelled);
}

TEST_F(GroupWorkersTest, CalibrateOntoAnEarlierCalibratedCopy)
{
    CQuenMarkDocData& b = m_Host.AddDoc("B", m_nGroup, Rect(0, 0, 10, 10));
    CQuenMarkDocData& bCal = m_Host.AddDoc("B calibrated", m_nGroup, Rect(0, 20, 10, 10));
    m_Host.AddDoc("C", m_nGroup, Rect(0, 22, 10, 10));
    m_Host.m_Calibrated[&b] = &bCal;
    const tBulkRun run = RunBulk(OpnCalibrateGroup, CalibrateGroupProc, m_Host, Calibrate(0, 0));
    // Ref0 is A, Ref1 the calibrated copy; C overlaps only the copy.
    EXPECT_EQ(run.commands, (std::vector<std::string>{"_Cal3_ = Calibrate( _Src2_, _Ref1_ )"}));
}

TEST_F(GroupWorkersTest, ScriptRunningReusesItsIdentifierForTheReference)
{
    CScriptProcessor running(m_Host.m_Script);
    running.m_IDRecs.Append("First", m_pA);
    running.m_IDRecs.AddID(*running.m_IDRecs.FindByDoc(m_pA), "M31");
    m_Host.m_pRunning = &running;
    m_Host.AddDoc("B", m_nGroup, Rect(0, 0, 10, 10));
    const tBulkRun run = RunBulk(OpnCalibrateGroup, CalibrateGroupProc, m_Host, Calibrate(0, 0));
    EXPECT_EQ(run.commands, (std::vector<std::string>{"_Cal1_ = Calibrate( _Src0_, M31 )"}));
}

TEST_F(GroupWorkersTest, CropPadCommandsByMode)
{
    m_Host.AddDoc("B", m_nGroup);
    m_Host.AddDoc("C", m_nGroup);
    struct tCase {
        int nMode;
        int bClose;
        bool bRef;
        std::vector<std::string> commands;  // numbers after the reference's
    } const kCases[] = {
        {2, 0, true, {"_CP2_ = CropPad[2]( _Src1_, _Ref0_ )", "_CP4_ = CropPad[2]( _Src3_, _Ref0_ )"}},
        {1, 1, true, {"_CP2_ = CropPad[1, 1]( _Src1_, _Ref0_ )", "_CP4_ = CropPad[1, 1]( _Src3_, _Ref0_ )"}},
        // Without a reference every image of the group gets a command.
        {6,
         1,
         false,
         {"_CP1_ = CropPad[6, 1]( _Src0_ )", "_CP3_ = CropPad[6, 1]( _Src2_ )", "_CP5_ = CropPad[6, 1]( _Src4_ )"}},
        {4, 0, false, {"_CP1_ = CropPad[4]( _Src0_ )", "_CP3_ = CropPad[4]( _Src2_ )", "_CP5_ = CropPad[4]( _Src4_ )"}},
    };
    for (const tCase& k : kCases) {
        m_Host.m_Script.m_nIdCounter = 0;
        auto req = std::make_unique<tCropPadGroupParms>();
        req->pRefDoc = k.bRef ? m_pA : nullptr;
        req->nMode = k.nMode;
        req->bCloseOriginals = k.bClose;
        if (k.nMode == 4) {
            req->pTarget = std::make_unique<CImageDesc>();
            req->pTarget->m_nWidth = 321;
        }
        // Without a reference the group is the operation document's.
        const tBulkRun run = RunBulk(OpnCropPadGroup, CropPadGroupProc, m_Host, std::move(req), m_pA);
        EXPECT_EQ(run.commands, k.commands) << "mode " << k.nMode;
        ASSERT_TRUE(run.pProc);
        for (const auto& pCmd : run.pProc->m_CmdSeq) {
            // Only the group geometries travel with the command.
            EXPECT_EQ(pCmd->m_nKind, k.nMode == 4 ? 1 : 0);
            if (k.nMode == 4) {
                ASSERT_TRUE(pCmd->m_pImageDesc);
                EXPECT_EQ(pCmd->m_pImageDesc->m_nWidth, 321);
            }
        }
    }
}

TEST_F(GroupWorkersTest, CropPadStoppedDropsTheCommands)
{
    m_Host.AddDoc("B", m_nGroup);
    auto req = std::make_unique<tCropPadGroupParms>();
    req->nMode = 6;
    const tBulkRun run = RunBulk(OpnCropPadGroup, CropPadGroupProc, m_Host, std::move(req), m_pA, true);
    EXPECT_FALSE(run.bHasSequence);
    EXPECT_TRUE(run.bCancelled);
    EXPECT_EQ(run.result, OpnCancelled);
}

TEST_F(GroupWorkersTest, WorkerWithoutItsRequestEndsWithNothingToRun)
{
    // A record of another operation is not read as the worker's own.
    const tBulkRun run = RunBulk(OpnCalibrateGroup, CalibrateGroupProc, m_Host, std::make_unique<tMaskDirParms>());
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_FALSE(run.bHasSequence);
}

}  // namespace
