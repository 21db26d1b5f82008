/*
 * Checks how the operand texts of a command become images, strings and numbers under a mask of
 * allowed kinds. Each table row is put straight into a command of a script that has already ended,
 * so no statement parsing takes part, and ResolveOperands is called once. A row either names an
 * error, which must reach the message box and the log and leave no operands behind, or lists the
 * documents, strings and numbers expected in order. A separate test runs a one-line script in
 * which an identifier has no image.
 */
#include "tests/scripts/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The mask has four bits for each operand, the lowest four for the first: 1 admits an image, 2 a
// string or label, 4 a number, 8 a whole number. So 0x212 takes "src", A and L as string, image
// and string, and 0x8 takes -7 but refuses 2.5. Numbers go to a list of their own, so strDocs and
// values skip them.
struct tOperandCase {
    unsigned nMask;
    std::vector<std::string> texts;
    bool bRequireImage;
    bool bAllowNone;
    // The mask describes four operands. Under 0x5153 the sixth operand, 0.25, is taken only with
    // this flag set.
    bool bAnyNumberAfter4;
    std::string strError;             // empty: resolves
    std::string strDocs;              // per resolved operand: A image, N none, S scratch
    std::vector<std::string> values;  // per resolved operand
    std::vector<double> numbers;
};

// The identifier table of every case: A names an image, L the label "lbl",
// E an image record without an image (a label made from an empty string).
const tOperandCase kOperandCases[] = {
    {0x1, {"A"}, true, false, false, "", "A", {""}, {}},
    {0x1, {"B"}, true, false, false, "Invalid image ID: B", "", {}, {}},
    {0x1, {"B"}, false, false, false, "", "N", {""}, {}},
    {0x1, {"\"s\""}, false, false, false, "Operand (1) must be an image ID, not a string or label", "", {}, {}},
    {0x1, {"L"}, false, false, false, "", "N", {""}, {}},
    {0x1, {"E"}, true, false, false, "Invalid image ID: E", "", {}, {}},
    {0x1, {"_NONE"}, true, false, false, "Image ID '_NONE' invalid for this operation", "", {}, {}},
    {0x11, {"_NONE", "A"}, true, true, false, "", "SA", {"", ""}, {}},
    {0x1, {"A", "B"}, false, false, false, "Unexpected operand (2)", "", {}, {}},
    {0x11, {"A", "B"}, false, false, false, "", "AN", {"", ""}, {}},
    {0x2, {"\"a b\""}, true, false, false, "", "N", {"a b"}, {}},
    {0x2, {"L"}, true, false, false, "", "N", {"lbl"}, {}},
    {0x2, {"A"}, true, false, false, "Operand (1) must be a string or label, not an image ID", "", {}, {}},
    {0x2, {"E"}, true, false, false, "Operand (1) must be a string or label, not an image ID", "", {}, {}},
    {0x2, {"word"}, true, false, false, "Invalid operand (1)", "", {}, {}},
    {0x3, {"A"}, true, false, false, "", "A", {""}, {}},
    {0x3, {"\"G\""}, true, false, false, "", "N", {"G"}, {}},
    {0x3, {"E"}, true, false, false, "Invalid image ID: E", "", {}, {}},
    {0x3, {"word"}, true, false, false, "Invalid operand (1)", "", {}, {}},
    {0x0, {"A"}, true, false, false, "Unexpected operand (1)", "", {}, {}},
    {0x1, {"1"}, true, false, false, "Unexpected numeric operand: 1", "", {}, {}},
    {0x4442, {"\"f\"", "2", "-1.5", "+.5", "5."}, true, false, false, "Unexpected numeric operand: 5.", "", {}, {}},
    {0x4442, {"\"f\"", "2", "-1.5", "+.5"}, true, false, false, "", "N", {"f"}, {2.0, -1.5, 0.5}},
    {0xCCCC, {"1", "2.5"}, true, false, false, "", "", {}, {1.0, 2.5}},
    {0x8, {"2.5"}, true, false, false, "Unexpected numeric operand: 2.5", "", {}, {}},
    {0x8, {"-7"}, true, false, false, "", "", {}, {-7.0}},
    {0x5153, {"A", "1", "A", "0.5", "A", "0.25"}, true, false, true, "", "AAA", {"", "", ""}, {1.0, 0.5, 0.25}},
    {0x5153, {"A", "1", "A", "0.5", "A", "0.25"}, true, false, false, "Unexpected numeric operand: 0.25", "", {}, {}},
    {0x1111, {"A", "A", "A", "A", "A", "B"}, true, false, false, "Invalid image ID: B", "", {}, {}},
    {0x212, {"\"src\"", "A", "L"}, true, false, false, "", "NAN", {"src", "", "lbl"}, {}},
    {0x31, {"A", "L"}, true, false, false, "", "AN", {"", "lbl"}, {}},
};

class ScriptOperands : public ::testing::TestWithParam<tOperandCase> {};

TEST_P(ScriptOperands, ResolveByKindMask)
{
    const tOperandCase& tc = GetParam();
    CScriptRun run;
    ASSERT_TRUE(run.Start(""));
    ASSERT_EQ(run.m_pProc->State(), ScriptFinished);
    CScriptProcessor& proc = *run.m_pProc;
    std::unique_ptr<CQuenMarkDocData> pA;
    run.m_Host.AddDoc(pA, "a.fit", 2);
    proc.m_IDRecs.Append("A", pA.get());
    proc.m_IDRecs.Append("L", nullptr, "lbl");
    proc.m_IDRecs.Append("E", nullptr, "");
    CScriptCmd& cmd = proc.AppendCommand(std::make_unique<CScriptCmd>("F", "", "", ""));
    cmd.m_OperandTexts = tc.texts;
    proc.SetCurrentCommand(cmd);
    // The empty script has ended, so the state is put back to executing before the operands are
    // resolved.
    proc.SetState(ScriptExecuting);

    const bool bOk = proc.ResolveOperands(tc.bRequireImage, tc.nMask, tc.bAllowNone, tc.bAnyNumberAfter4);
    if (!tc.strError.empty()) {
        EXPECT_FALSE(bOk);
        ASSERT_FALSE(run.m_Host.m_Boxes.empty());
        EXPECT_EQ(run.m_Host.m_Boxes.back().strText, "F: " + tc.strError);
        EXPECT_EQ(run.Log().back(), "ERROR: " + tc.strError);
        // Operands resolved before the faulty one must go too: A and B under 0x1 fail at the
        // second, and the first is not kept.
        EXPECT_TRUE(cmd.m_Operands.empty());
        EXPECT_TRUE(cmd.m_NumOperands.empty());
        return;
    }
    ASSERT_TRUE(bOk) << run.Log().back();
    // The loop below runs over strDocs and also indexes values, so a row needs one value for each
    // letter.
    ASSERT_EQ(cmd.m_Operands.size(), tc.strDocs.size());
    for (std::size_t i = 0; i < tc.strDocs.size(); ++i) {
        const CQuenMarkDocData* pExpected = tc.strDocs[i] == 'A'   ? pA.get()
                                            : tc.strDocs[i] == 'S' ? proc.ScratchDocument()
                                                                   : nullptr;
        EXPECT_EQ(cmd.m_Operands[i].m_pDoc, pExpected) << i;
        EXPECT_EQ(cmd.m_Operands[i].m_strValue, tc.values[i]) << i;
    }
    // Compared without tolerance, which works because the table's numbers, such as 0.25 and -1.5,
    // are exact in binary.
    EXPECT_EQ(cmd.m_NumOperands, tc.numbers);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptOperands, ::testing::ValuesIn(kOperandCases));

TEST(ScriptOperandNote, AnIdentifierWithoutImageIsNotedWhenImagesAreOptional)
{
    CScriptRun run;
    ASSERT_TRUE(run.Start("LocateStars(X)\n"));
    const auto log = run.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "#--> NOTE: No image associated with ID X"), log.end());
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultOk);
}

}  // namespace
