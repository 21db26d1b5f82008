/*
 * Tests the identifier table, the command object and the processor methods that bind results and
 * merge sequences. A table record ties one or more identifiers to a document or a label and
 * disappears with its last identifier. Assign adds records, or identifiers to existing records,
 * for what a command produced and returns the log text. MergeSequence moves another processor's
 * commands in behind the current one, together with its identifiers, so that they run next.
 */
#include "tests/scripts/ScriptTestSupport.h"
#include "tests/scripts/ScriptIDLookup.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptIDTable, FindsRemovesAndReportsImages)
{
    CQuenMarkDocData a, b;
    CScriptIDRecLst table;
    table.Append("L", nullptr, "text");
    // A label with text does not count as an image, so the table reports none yet.
    EXPECT_FALSE(table.HasImages());
    CScriptIDRec& rec = table.Append("A", &a);
    table.AddID(rec, "A2");
    table.Append("E", nullptr, "");  // an empty label is an image record without image

    EXPECT_TRUE(table.HasImages());
    // The reference from Append is compared after another record was added, so records must keep
    // their addresses as the table grows.
    EXPECT_EQ(table.FindByID("A2"), &rec);
    // Identifiers are case-sensitive: "a" does not find "A".
    EXPECT_EQ(table.FindByID("a"), nullptr);
    EXPECT_EQ(DocOfID(table, "A2"), &a);
    EXPECT_EQ(DocOfID(table, "L"), nullptr);
    EXPECT_FALSE(table.FindByID("E")->IsLabel());
    EXPECT_EQ(table.FindByDoc(&b), nullptr);

    // The record outlives A because A2 still names it. Removing an unknown identifier does
    // nothing, and removing A2, the last one, drops the record, which leaves L and E.
    table.RemoveID("A");
    EXPECT_EQ(table.FindByID("A2"), &rec);
    table.RemoveID("nobody");
    table.RemoveID("A2");
    EXPECT_EQ(table.FindByDoc(&a), nullptr);
    EXPECT_EQ(table.Records().size(), 2u);
}

// An identifier may name several records (a script reassigns it, or adds it
// to an older image): look-ups answer the oldest record holding it, and a
// removal takes it from that record first.
TEST(ScriptIDTable, ReusedIdentifiersAnswerTheOldestRecord)
{
    CQuenMarkDocData a, b, c;
    CScriptIDRecLst table;
    CScriptIDRec& recA = table.Append("A", &a);
    CScriptIDRec& recB = table.Append("B", &b);
    table.Append("A", &c);  // a later record under the same name
    EXPECT_EQ(DocOfID(table, "A"), &a);
    table.AddID(recB, "X");
    CScriptIDRec& recX = table.Append("X", nullptr, "label");  // a label named like an image's identifier
    table.AddID(recA, "X");                                    // added to the oldest record afterwards
    // The age of the record decides, not the order in which X was added: recA received X last but
    // was created first.
    EXPECT_EQ(table.FindByID("X"), &recA);
    table.AddID(recA, "X");  // the same identifier twice on one image

    // X is now held twice by recA and once each by recB and recX, so it takes three removals to
    // get down to the label.
    table.RemoveID("X");  // one of recA's two
    EXPECT_EQ(table.FindByID("X"), &recA);
    table.RemoveID("X");
    EXPECT_EQ(table.FindByID("X"), &recB);
    table.RemoveID("X");
    EXPECT_EQ(table.FindByID("X"), &recX);
    EXPECT_EQ(recX.m_strLabel, "label");

    table.RemoveID("A");  // recA keeps no other identifier: it goes
    EXPECT_EQ(table.FindByDoc(&a), nullptr);
    EXPECT_EQ(DocOfID(table, "A"), &c);

    // Records removed in a pass leave the others, and the indexes, in order.
    table.RemoveIf([&](const CScriptIDRec& rec) { return rec.m_pDoc == &b; });
    EXPECT_EQ(table.FindByID("B"), nullptr);
    // Left are the later record named A, for document c, and the label X, in their original order.
    ASSERT_EQ(table.Records().size(), 2u);
    EXPECT_EQ(table.Records().front().m_pDoc, &c);
    EXPECT_TRUE(table.HasImages());
    // With c's record gone only the label remains, so the table no longer has an image.
    table.RemoveDoc(&c);
    EXPECT_FALSE(table.HasImages());

    // Records moved from another table come after this one's.
    CScriptIDRecLst other;
    // Taking the records must also empty the other table's look-ups, so that A is no longer found
    // there. In this table the name A is free again, and the adopted record answers to it.
    other.Append("A", &a);
    for (auto& rec : other.TakeRecords())
        table.Adopt(std::move(rec));
    EXPECT_EQ(other.FindByID("A"), nullptr);
    EXPECT_EQ(DocOfID(table, "A"), &a);
    EXPECT_EQ(table.FindByDoc(&a), &table.Records().back());
}

TEST(ScriptIDTable, RemoveDocIDsDropsOnlyThatDocumentsRecord)
{
    CFakeScriptHost host;
    CScriptProcessor proc(host);
    CQuenMarkDocData a, b;
    proc.m_IDRecs.Append("A", &a);
    proc.m_IDRecs.Append("L", nullptr, "x");
    // A document without a record leaves the table unchanged.
    proc.RemoveDocIDs(&b);
    EXPECT_EQ(proc.m_IDRecs.Records().size(), 2u);
    proc.RemoveDocIDs(&a);
    EXPECT_EQ(proc.m_IDRecs.Records().size(), 1u);
    EXPECT_NE(proc.m_IDRecs.FindByID("L"), nullptr);
}

TEST(ScriptCommand, CanonicalFormAndResultCount)
{
    CScriptCmd split("Split", "r", "g", "b");
    // Parameters go in brackets, operands in parentheses with inner blanks, and an empty operand
    // list gives a bare "()".
    split.m_Parms = {1};
    split.m_OperandTexts = {"img"};
    EXPECT_EQ(split.CanonicalForm(), "r, g, b = Split[1]( img )");
    EXPECT_EQ(split.GetResultIDCount(), 3);
    CScriptCmd quit("Quit", "", "", "");
    EXPECT_EQ(quit.CanonicalForm(), "Quit()");
    EXPECT_EQ(quit.GetResultIDCount(), 0);
    CScriptCmd directive("!SingleStep", "", "", "");
    // A directive is written as its name alone, even when it has a parameter.
    directive.m_Parms = {1};
    EXPECT_EQ(directive.CanonicalForm(), "!SingleStep");
    // The count stops at the first empty identifier, so "A", "", "C" gives 1 and the third is not
    // reached.
    CScriptCmd gap("Open", "A", "", "C");
    EXPECT_EQ(gap.GetResultIDCount(), 1);
}

TEST(ScriptCommand, PopOperandDocTakesTheFirstOperand)
{
    CQuenMarkDocData a;
    CScriptCmd cmd("F", "", "", "");
    // Each call removes one operand whether or not it has a document. A null result can therefore
    // mean an unbound operand, as in the second call, or an empty list, as in the last.
    cmd.m_Operands = {{"A", &a, {}}, {"B", nullptr, {}}};
    EXPECT_EQ(PopOperandDoc(cmd), &a);
    EXPECT_EQ(PopOperandDoc(cmd), nullptr);
    EXPECT_TRUE(cmd.m_Operands.empty());
    EXPECT_EQ(PopOperandDoc(cmd), nullptr);
}

struct tAssignCase {
    const char* pszName;
    int nProduced;     // new documents produced (0 to 3)
    bool bFirstKnown;  // the first produced document already has a record
    // Given to the command's constructor. With 1, producing no image is no failure: the result
    // identifier joins the operand's image.
    int nKind;
    // Matters when nothing was produced: 1 reports a failed operation, while 2 and 3 give the same
    // warning about opening.
    int nGuiResult;
    // The first line has no "#--> ", but the lines after it do, as the split case shows.
    const char* pszOut;
};

const tAssignCase kAssignCases[] = {
    {"new image", 1, false, 0, 0, "Assign: R = \"new\""},
    {"already open", 1, true, 0, 0,
     "NOTE: Assign: \"/img/old.fit\" is already open; adding R to the ID set for this image"},
    {"split", 3, false, 0, 0, "Assign: R = \"new\"\n#--> Assign: G = \"new2\"\n#--> Assign: B = \"new3\""},
    {"no new image, kind 1", 0, false, 1, 0,
     "NOTE: Assign: No new image to assign; adding R to the ID set for \"/img/old.fit\""},
    {"operation failed", 0, false, 0, 1, "WARNING: Assign: R = <no image to assign> (operation failed?)"},
    {"open failed", 0, false, 0, 2, "WARNING: Unable to open file"},
    {"cancelled", 0, false, 0, 3, "WARNING: Unable to open file"},
};

class ScriptAssign : public ::testing::TestWithParam<tAssignCase> {};

TEST_P(ScriptAssign, BindsResultsAndSaysSo)
{
    const tAssignCase& tc = GetParam();
    CFakeScriptHost host;
    CScriptProcessor proc(host);
    CQuenMarkDocData old, n1, n2, n3;
    old.m_strName = "old.fit";
    old.m_PathName = "/img/old.fit";
    n1.m_strName = "new";
    n2.m_strName = "new2";
    n3.m_strName = "new3";
    // The operand S refers to the old document, which is the image that the kind 1 case adds R to.
    proc.m_IDRecs.Append("S", &old);
    // G and B are named only when three documents are produced, so the other cases have R as their
    // single result.
    CScriptCmd cmd("Op", "R", tc.nProduced == 3 ? "G" : "", tc.nProduced == 3 ? "B" : "", tc.nKind);
    cmd.m_OperandTexts = {"S"};
    std::vector<CQuenMarkDocData*> produced;
    if (tc.nProduced > 0)
        produced.push_back(tc.bFirstKnown ? &old : &n1);
    if (tc.nProduced == 3) {
        produced.push_back(&n2);
        produced.push_back(&n3);
    }
    // The earlier content shows that Assign replaces the text and does not append to it.
    std::string out = "stale";
    proc.Assign(produced, cmd, out, tc.nGuiResult);
    EXPECT_EQ(out, tc.pszOut);
    if (tc.nProduced > 0 && !tc.bFirstKnown) {
        EXPECT_EQ(DocOfID(proc.m_IDRecs, "R"), &n1);
        EXPECT_TRUE(n1.m_bRequired);
    } else if (tc.bFirstKnown || tc.nKind == 1) {
        EXPECT_EQ(DocOfID(proc.m_IDRecs, "R"), &old);
    } else {
        // Where there is neither a new image nor one to fall back on, R gets no record at all.
        EXPECT_EQ(proc.m_IDRecs.FindByID("R"), nullptr);
    }
    if (tc.nProduced == 3) {
        EXPECT_EQ(DocOfID(proc.m_IDRecs, "B"), &n3);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptAssign, ::testing::ValuesIn(kAssignCases),
                         [](const ::testing::TestParamInfo<tAssignCase>& param) {
                             // Test names may hold only letters, digits and underscores, so "no
                             // new image, kind 1" becomes "no_new_image__kind_1". The cast is
                             // needed because isalnum is undefined for negative char values.
                             std::string name = param.param.pszName;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(ScriptMerge, InsertsAfterTheCurrentCommandAndRunsThemNext)
{
    CFakeScriptHost host;
    CScriptProcessor running(host);
    for (const char* name : {"StartBulkOpn", "Suspend", "EndBulkOpn"})
        running.AppendCommand(std::make_unique<CScriptCmd>(name, "", "", ""));
    ASSERT_TRUE(running.BeginScript(""));
    running.Step();  // StartBulkOpn runs and stays current
    CQuenMarkDocData known, fresh;
    running.m_IDRecs.Append("M31", &known);
    running.m_DeclaredIDs = {"M31"};

    CScriptProcessor other(host);
    // AppendCommand returns the command it has just stored, so its operands can be set in place.
    other.AppendCommand(std::make_unique<CScriptCmd>("Label", "_L0_", "", "")).m_OperandTexts = {"\"a\""};
    other.AppendCommand(std::make_unique<CScriptCmd>("Label", "_L1_", "", "")).m_OperandTexts = {"\"b\""};
    // The known document is in both tables under different names, while the fresh one is new to
    // the running script.
    other.m_IDRecs.Append("_Ref2_", &known);
    other.m_IDRecs.Append("_Src3_", &fresh);
    other.m_DeclaredIDs = {"_Ref2_", "_Src3_", "_L0_", "_L1_"};

    // The current command is StartBulkOpn, so the two labels go between it and Suspend.
    running.MergeSequence(other);
    std::vector<std::string> names;
    for (const auto& pCmd : running.m_CmdSeq) {
        names.push_back(pCmd->m_strName + (pCmd->m_strResultIDs[0].empty() ? "" : ":" + pCmd->m_strResultIDs[0]));
        EXPECT_TRUE(pCmd->m_bGenerated);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"StartBulkOpn", "Label:_L0_", "Label:_L1_", "Suspend", "EndBulkOpn"}));
    EXPECT_TRUE(other.m_CmdSeq.empty());
    // Declarations are appended in the other sequence's order, and _Ref2_ is among them although
    // its record is not taken over.
    EXPECT_EQ(running.m_DeclaredIDs, (std::vector<std::string>{"M31", "_Ref2_", "_Src3_", "_L0_", "_L1_"}));
    EXPECT_EQ(running.m_IDRecs.FindByID("_Ref2_"), nullptr);  // the document already had a record
    EXPECT_EQ(DocOfID(running.m_IDRecs, "_Src3_"), &fresh);

    // Each Step moves on to the next command and runs it, so the merged labels come first and the
    // third Step reaches Suspend.
    running.Step();
    EXPECT_EQ(running.CurrentCommand()->m_strResultIDs[0], "_L0_");
    running.Step();
    running.Step();
    EXPECT_EQ(running.CurrentCommand()->m_strName, "Suspend");
    // The operand text "b" had quotation marks; the stored label has none.
    EXPECT_EQ(running.m_IDRecs.FindByID("_L1_")->m_strLabel, "b");
}

TEST(ScriptMerge, GeneratedIdentifiersPreferTheRunningScriptsNames)
{
    CFakeScriptHost host;
    CScriptProcessor running(host);
    CQuenMarkDocData m31, other;
    // One record now holds both M and M31 for the same image.
    running.m_IDRecs.AddID(running.m_IDRecs.Append("M", &m31), "M31");
    // Without a running script a name is made from a number. M31, the identifier added last, is
    // then reused and takes no number, so the next made names carry 1 and 2 whatever their prefix.
    EXPECT_EQ(CScriptProcessor::MakeScriptID(host, nullptr, "Ref", &m31), "_Ref0_");
    EXPECT_EQ(CScriptProcessor::MakeScriptID(host, &running, "Ref", &m31), "M31");
    EXPECT_EQ(CScriptProcessor::MakeScriptID(host, &running, "Src", &other), "_Src1_");
    EXPECT_EQ(CScriptProcessor::MakeScriptID(host, &running, "Cal", nullptr), "_Cal2_");
}

TEST(ScriptMerge, DestructionRestoresTheBoxPolicy)
{
    CFakeScriptHost host;
    host.m_nBoxPolicy = 0x300;
    {
        // The processor lives only inside this block, so the check after it sees the policy that
        // its destructor leaves on the host.
        CScriptProcessor proc(host);
    }
    EXPECT_EQ(host.m_nBoxPolicy, BoxShowSequence);
}

}  // namespace
