/*
 * Checks the script routines in two stages, first the errors found while a script is validated and
 * then the effects of running it. The validation table puts one statement after a fixed prelude
 * and compares the error reported. The execution tests start a script that opens two images, hand
 * over those images as the GUI would, and then look at the posted requests, the identifier records
 * and the log. Operations wait until Complete delivers their result, while saves, reloads and
 * closes let the script go on. A last test pins the table that maps routine names to handlers.
 */
#include "tests/scripts/ScriptTestSupport.h"
#include "tests/scripts/ScriptIDLookup.h"

#include "imagedata/ImageData.h"

#include <gtest/gtest.h>

namespace {

// A row must cause exactly one semantic error or none. For example, the weights 1 and -1 add to 0,
// which is below the limit of .0001, and 0.00001 is refused with its value printed to six
// decimals. The statement is written without a line break, since the test adds it.
struct tCheckCase {
    const char* pszStatement;
    const char* pszError;  // empty: passes validation without semantic errors
};

// Validation checks of the routines. Every statement follows a prelude that
// binds A and B to images and G to a label.
const tCheckCase kCheckCases[] = {
    {"R = Calibrate(A)", "Invalid operands"},
    {"Calibrate(A, B)", "Invalid operands"},
    {"R = Calibrate[0, 2](A, B)", "Invalid parameter (linear stretch)"},
    {"R = Combine[6](A, A)", ""},
    {"R = Combine[6](A, B, A)", "'Difference' and 'Absolute difference' operations require exactly 2 source images"},
    {"R = Combine[0, 0, 1](A, 2, B, 0.00001)", "Weight too large or small: 0.000010"},
    {"R = Combine[0, 0, 0](A, 1, B, -1)",
     "Weights for relative weight scaling must not add to less than .0001 in absolute value"},
    {"R = Combine[0, 0, 1](A, 1, B)", "The number of weights does not match the number of source images"},
    {"R = Combine[8, 1](A, B)", "Parameters 'Overlay' and 'Intersection' are incompatible"},
    {"R = Combine[7](G)",
     "'Difference', 'Absolute difference' and 'Overlay' operations are not available for bulk operation"},
    {"R = Combine[9](A, B)", "Invalid function selection"},
    {"R = CropPad[4](A, B)", "Parameter/operands conflict"},
    {"R = CropPad[2](A)", "Parameter/operands conflict"},
    {"R = CropPad[7](A)", "Invalid Crop/Pad operation"},
    {"CropPad[2](\"G\")",
     "Only trim or group-target crop/pad operations (0, 4, 5, 6) can be selected when the group is specified by name"},
    {"CropPad(A, B)", "Group CropPad takes only 1 operand"},
    {"R = Merge(_NONE, _NONE, _NONE)", "At least one image ID is required"},
    {"R = Merge(A, _NONE, B)", ""},
    {"R = Merge(A, B)", "Invalid operands"},
    {"Preprocess[0, 1](\"d\", A)", "Closing the preprocessed images needs a destination directory"},
    {"Preprocess[0, 1](\"d\", A, \"out\")", ""},
    {"Preprocess[2](A)", "Invalid close-source selection"},
    {"Register[0, 0, 0, 0, 2](\"d\", \"G\")",
     "Dimension parameter can only be 0 when the reference group is specified by name"},
    {"Register[0, 0, 0, 0, 0, 1](\"d\", A)", "Invalid close-registered selection"},
    {"R = Register[0, 3](A, B)", "Invalid interpolation function selection"},
    {"R = RotateFlip[1, 0, 0](A)", "Unexpected parameters"},
    {"R = RotateFlip[4](A)", "Invalid angle parameter"},
    {"R, S = Split(A)", "Command requires 3 image IDs for results"},
    {"CaptureDisplay(A)", "Command requires 1 image ID for result"},
    {"LocateStars[2](A)", "Invalid parameter"},
    {"Mask[1](A, B)", "Unexpected parameters"},
    {"Mask(_NONE, B)", ""},
    {"Open(\"d\", 1, 2)", "Invalid operands"},
    {"A2 = Open[0, 0, 1](\"raw.nef\", 0, 1.5, 1.0, 1.5)", "Mismatch between 3rd parameter value and operands"},
    {"A2 = Open[0, 0, 3](\"raw.nef\", 0, 1.5, 1.0, 1.5)", ""},
    {"A2 = Open[0, 0, 3](\"raw.nef\", 4, 1.5, 1.0, 1.5)", "Invalid Bayer array operand"},
    {"A2 = Open[0, 0](\"raw.nef\", 0, 1.5, 1.0, 1.5)", "Unexpected operands"},
    {"A2 = Open[0, 0, 0, 4](\"a.fit\")", "Invalid image type selection"},
    {"A2 = Open(\"notes.txt\")", "Unsupported file type"},
    {"A2, A3 = Open(\"a.fit\")", "Command requires at most 1 image ID for result"},
    {"OpenGroup[1](\"G\")", "Unexpected parameter"},
    {"Save[1](A)", "Unexpected parameters"},
    {"SaveAs[0, 101](A, \"x.jpg\")", "Invalid JPEG quality specification"},
    {"SaveAs[0, 80, 1](A, \"x.jpg\")", "Unexpected parameters for JPEG file"},
    {"SaveAs[0, 1, 3](A, \"x.fit\")", "Invalid FITS color storage scheme selection"},
    {"SaveAs(A, \"x.txt\")", ""},  // a name without image extension is a directory
    {"SaveAs(A, \"outdir\")", ""},
    {"SaveAs(A, \"m31.png\")", "Unsupported file type"},  // a format not written, not a folder
    {"SaveAs(A, \"m31.PNG/\")", ""},                      // unless it is written as one
    {"SaveAll[2](\"out\")", "Invalid copy selection"},
    {"SaveAll[0, 0, 0, 0, 2](\"out\", A)", "Invalid overwrite selection"},
    {"SaveAll(\"\")", "Missing directory name"},
    {"SetPreference[2](75.5)", "Invalid JPEG quality value"},
    {"SetPreference[2](75)", ""},
    {"SetPreference[10](1)", "Invalid parameter"},
    {"SetPreference()", "Missing parameter(s)"},
    {"SetPreference[4, 4](1)", "Unexpected parameter(s)"},
    {"SetPreference[7](1, 2)", "Unexpected operand(s)"},
    {"SetPreference[7](4, 1, 1, 1)", "Invalid Bayer array value"},
    {"SetPreference[7](1, 1, 100001, 1)", "Invalid color multiplier value"},
    {"SetPreference[5, 3](1.5)", "Invalid display control setting"},
    {"SetPreference[4, 5, 1](1)", "Invalid file type parameter"},
    {"SetPreference[0]()", ""},
    {"SetPreference[1](G)", "Unexpected operand (1)"},
    {"L = Label(A)", "Operand (1) must be a string or label, not an image ID"},
    {"A = Label(\"x\")", "Duplicate image ID: A"},
    {"G = Label(G)", ""},
    {"Close()", "Missing operands"},
    {"CloseAll(A, B)", "Invalid operands"},
    {"Describe()", "Invalid operands"},
    {"Quit(A)", "Invalid operands"},
    {"Suspend[1]()", "Unexpected parameters"},
    {"SetImageGroup(A)", "Invalid operands"},
    {"StartBulkOpn[1, 2](A, \"x\", 3)", ""},
};

class ScriptChecks : public ::testing::TestWithParam<tCheckCase> {};

TEST_P(ScriptChecks, ValidationReportsTheRoutinesError)
{
    CScriptRun run;
    run.Write("", "a.fit");
    run.Write("", "b.fit");
    // A, B and G are bound before the row's statement is read. That is why "A = Label("x")" is a
    // duplicate, while "G = Label(G)" may use its label again.
    ASSERT_TRUE(run.Start(std::string("A = Open(\"a.fit\")\nB = Open(\"b.fit\")\nG = Label(\"grp\")\n") +
                          GetParam().pszStatement + "\n!IgnoreWarnings\n"));
    const auto log = run.Log();
    // Syntax errors are counted apart from semantic ones, so both must be zero for a row that is
    // meant to pass.
    if (*GetParam().pszError == '\0') {
        EXPECT_EQ(run.m_pProc->SemanticErrorCount(), 0u) << ::testing::PrintToString(log);
        EXPECT_EQ(run.m_pProc->SyntaxErrorCount(), 0u);
        return;
    }
    EXPECT_EQ(run.m_pProc->SemanticErrorCount(), 1u) << ::testing::PrintToString(log);
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("ERROR: ") + GetParam().pszError), log.end())
        << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptChecks, ::testing::ValuesIn(kCheckCases));

// A script run against three open images of group 2 ("Lights"), A and B
// opened from files, C a new result.
class ScriptExecution : public ::testing::Test {
protected:
    CScriptRun run;
    // The fixture owns the images. Requests and identifier records are compared with these
    // pointers, so a test must keep an image alive as long as its script uses it.
    std::unique_ptr<CQuenMarkDocData> pA, pB, pC;

    void SetUp() override
    {
        run.Write("", "a.fit");
        run.Write("", "b.fit");
        // This group gets number 2, the one the images are added with; a group that a test adds
        // afterwards gets number 3.
        run.m_Host.m_Groups.push_back("Lights");
        run.m_Host.AddDoc(pA, "a.fit", 2);
        run.m_Host.AddDoc(pB, "b.fit", 2);
        run.m_Host.AddDoc(pC, "c_Cal1", 2);
        // A and B get the paths of the files written above, which the checks for already open
        // images compare with. C gets no path, as a result that was never saved.
        pA->m_PathName = run.m_Dir / "a.fit";
        pB->m_PathName = run.m_Dir / "b.fit";
    }

    // Starts the script after the opens of A and B and binds them.
    void StartWithImages(const std::string& strRest)
    {
        ASSERT_TRUE(run.Start("!IgnoreWarnings\nA = Open(\"a.fit\")\nB = Open(\"b.fit\")\n" + strRest));
        // The script now waits for its first Open. A failed assertion here leaves only this
        // helper, and the calling test still carries on with its own checks.
        ASSERT_EQ(run.m_pProc->State(), ScriptWaitingGUI) << ::testing::PrintToString(run.Log());
        // The order matters: the first completion answers the open of A and the second that of B.
        // The rest of the script runs within the second call until it ends or waits again, so a
        // test must set up images and host before it calls this helper.
        run.Complete({pA.get()});
        run.Complete({pB.get()});
    }

    std::vector<std::string> Tail(std::size_t n) const
    {
        // One copy of the log serves both iterators, and the smaller of n and its size keeps the
        // range from starting before the first entry.
        const auto log = run.Log();
        return std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(std::min(n, log.size())), log.end());
    }
};

// RotateFlip without parameters makes no new image, so A and A2 name the same one. Closing A just
// takes that identifier away; closing A2, the last one, posts the request and drops the record.
TEST_F(ScriptExecution, CloseUnderOneOfTwoIdentifiersKeepsTheImage)
{
    pA->m_bImageModified = true;
    StartWithImages("A2 = RotateFlip(A)\nClose(A)\nClose(A2)\n");
    // Three commands, each with its echo and one note, make the six lines.
    EXPECT_EQ(Tail(6), (std::vector<std::string>{
                           "A2 = RotateFlip( A )",
                           "#--> NOTE: No rotation or flip requested; adding A2 to this ID list",
                           "Close( A )",
                           "#--> NOTE: Removing ID A from the ID set for \"" + pA->m_PathName.string() +
                               "\"; 1 ID remains for this image",
                           "Close( A2 )",
                           "#--> NOTE: Image \"" + pA->m_PathName.string() + "\" has been modified; changes are lost",
                       }));
    ASSERT_EQ(run.m_Host.m_Requests.back().eRequest, tScriptRequest::Close);
    EXPECT_EQ(run.m_Host.m_Requests.back().pDoc, pA.get());
    EXPECT_FALSE(pA->m_bModified);
    EXPECT_EQ(run.m_pProc->m_IDRecs.FindByDoc(pA.get()), nullptr);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultOk);
}

TEST_F(ScriptExecution, CloseAllOfOneGroupLeavesTheOthers)
{
    run.m_Host.m_Groups.push_back("Other");
    // B moves to the new group, so closing "Lights" must leave its identifier bound. A loses its
    // identifier and is the image of the last request.
    run.m_Host.m_DocGroups[pB.get()] = 3;
    StartWithImages("CloseAll(\"Lights\")\n");
    EXPECT_EQ(run.m_pProc->m_IDRecs.FindByID("A"), nullptr);
    EXPECT_EQ(DocOfID(run.m_pProc->m_IDRecs, "B"), pB.get());
    ASSERT_EQ(run.m_Host.m_Requests.back().eRequest, tScriptRequest::Close);
    EXPECT_EQ(run.m_Host.m_Requests.back().pDoc, pA.get());
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
}

TEST_F(ScriptExecution, SetImageGroupMakesTheGroupAndCountsItsMembers)
{
    StartWithImages("SetImageGroup(A, \"New group\")\n");
    // The group did not exist, so it is made with number 3. B and C stay in "Lights", which leaves
    // A as its one member.
    EXPECT_EQ(Tail(2), (std::vector<std::string>{"#--> Image group set to New group",
                                                 "#--> This image group currently has 1 member"}));
    EXPECT_EQ(run.m_Host.m_DocGroups[pA.get()], 3);
}

TEST_F(ScriptExecution, SetPreferenceChangesTheSettings)
{
    StartWithImages(
        "SetPreference[4, 4, 2](0)\nSetPreference[5, 3](0.45)\nSetPreference[9](1)\nSetPreference[3, 3](1)\n");
    EXPECT_FALSE(run.m_Host.m_Settings.bGammaFITS);
    // The number read from the script text must be the very same double as this literal; no
    // tolerance is allowed.
    EXPECT_EQ(run.m_Host.m_Settings.dGamma, 0.45);
    EXPECT_EQ(run.m_Host.m_Settings.nInterpolation, 2);
    EXPECT_FALSE(run.m_Host.m_Settings.bFITSDataSigned);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultOk);
}

TEST_F(ScriptExecution, OperationsArePostedWithTheirDocument)
{
    StartWithImages("R = Combine(A, B, A)\n");
    ASSERT_EQ(run.m_pProc->State(), ScriptWaitingGUI);
    // Use this reference only before Complete, because the script may then post further requests
    // and the list may move its elements.
    const auto& req = run.m_Host.m_Requests.back();
    EXPECT_EQ(req.eRequest, tScriptRequest::Operation);
    EXPECT_EQ(req.nArg, ScriptOpnCombine);
    // The repeated source counts once, at its last place; the first
    // remaining source is the request's document.
    EXPECT_EQ(req.pDoc, pB.get());
    const CScriptCmd& cmd = *run.m_pProc->CurrentCommand();
    // Of A, B, A the first A is dropped, which leaves B and A in the command's own operand list,
    // not just in the request.
    ASSERT_EQ(cmd.m_Operands.size(), 2u);
    EXPECT_EQ(cmd.m_Operands[0].m_pDoc, pB.get());
    EXPECT_EQ(cmd.m_Operands[1].m_pDoc, pA.get());
    // Delivering C as the result binds it to R under its title, and as no command follows, the
    // script ends.
    run.Complete({pC.get()});
    EXPECT_EQ(run.Log().back(), "#--> Assign: R = \"c_Cal1\"");
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
}

// Validation accepts this statement, as a row of the table above shows, because two sources are
// written. When it runs, the repeated image counts once, so one source is left and the command
// fails. The log marks the message with "ERROR: " and the box puts the command's name in front.
TEST_F(ScriptExecution, DifferenceOfOneImageTwiceFailsOnlyWhenRun)
{
    StartWithImages("R = Combine[6](A, A)\n");
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultFailed);
    EXPECT_EQ(run.Log().back(),
              "ERROR: 'Difference' and 'Absolute difference' operations require exactly 2 source images");
    ASSERT_FALSE(run.m_Host.m_Boxes.empty());
    EXPECT_EQ(run.m_Host.m_Boxes.back().strText,
              "Combine: 'Difference' and 'Absolute difference' operations require exactly 2 source images");
}

// Both images are in group 2, so there is nothing to register. R becomes another identifier of A's
// image, and the script needs no completion from the GUI.
TEST_F(ScriptExecution, RegisterIntoItsOwnGroupNamesTheSourceInstead)
{
    StartWithImages("R = Register(A, B)\n");
    EXPECT_EQ(run.Log().back(),
              "#--> NOTE: Source image is already registered to this group; adding R to the ID set for \"" +
                  pA->m_PathName.string() + "\"");
    EXPECT_EQ(DocOfID(run.m_pProc->m_IDRecs, "R"), pA.get());
}

TEST_F(ScriptExecution, SaveOfANewResultGoesIntoTheScriptsDirectory)
{
    StartWithImages("R = Combine(A, B)\nSave(R, A)\n");
    run.Complete({pC.get()});
    const auto& reqs = run.m_Host.m_Requests;
    ASSERT_GE(reqs.size(), 2u);
    // C has no path, so its title "c_Cal1" with ".fit" added is placed in the script's directory.
    const std::string path = (run.m_Dir / "c_Cal1.fit").string();
    // The requests follow the order of the operands: R, which has no file yet, becomes a SaveAs,
    // and then A, which has one, a plain Save. Neither waits for an answer, so both are there
    // after the single completion.
    EXPECT_EQ(reqs[reqs.size() - 2].eRequest, tScriptRequest::SaveAs);
    EXPECT_EQ(reqs[reqs.size() - 2].strText, path);
    EXPECT_EQ(reqs.back().eRequest, tScriptRequest::Save);
    EXPECT_EQ(reqs.back().pDoc, pA.get());
    const auto log = run.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "#--> NOTE: Saving R as " + path), log.end());
}

TEST_F(ScriptExecution, CombineOfANamedGroupWithOneImageBindsItsResult)
{
    // C, never named by the script, is the only open image of its group.
    run.m_Host.m_Groups.push_back("Solo");
    // With one image in the group there is nothing to combine. R is bound to C itself, and the
    // script reaches its end without a completion; Describe(R) shows that the identifier can be
    // used at once.
    run.m_Host.m_DocGroups[pC.get()] = 3;
    StartWithImages("R = Combine(\"Solo\")\nDescribe(R)\n");
    EXPECT_EQ(DocOfID(run.m_pProc->m_IDRecs, "R"), pC.get());
    EXPECT_TRUE(pC->m_bRequired);
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultOk);
}

TEST_F(ScriptExecution, SaveOfANewResultNeverReplacesAnotherOpenImage)
{
    // B was read from the file that R's save would write.
    run.Write("", "c_Cal1.fit");
    // The title "c_Cal1" with ".fit" added gives this very path. Open still binds B, because
    // Complete hands over the document whatever its path is.
    pB->m_PathName = run.m_Dir / "c_Cal1.fit";
    StartWithImages("R = Combine(A, B)\nSave(R)\n");
    run.Complete({pC.get()});
    const auto log = run.Log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "#--> WARNING: Name given to Save corresponds to currently open image; Save operation ignored"),
              log.end());
    // The warning alone would not show that the save was held back, so the whole list is searched
    // for a SaveAs.
    for (const auto& req : run.m_Host.m_Requests)
        EXPECT_NE(req.eRequest, tScriptRequest::SaveAs);
}

TEST_F(ScriptExecution, SaveAsOverAnotherOpenImageIsIgnored)
{
    StartWithImages("SaveAs(A, \"b.fit\")\nSaveAs(A, \"new/dir/a2.fit\")\n");
    const auto log = run.Log();
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "#--> WARNING: Name given to SaveAs corresponds to currently open image; SaveAs operation ignored"),
        log.end());
    // The missing folders new and new/dir are made before the request is posted, and the relative
    // name is taken from the script's directory.
    EXPECT_TRUE(std::filesystem::is_directory(run.m_Dir / "new/dir"));
    ASSERT_EQ(run.m_Host.m_Requests.back().eRequest, tScriptRequest::SaveAs);
    EXPECT_EQ(run.m_Host.m_Requests.back().strText, (run.m_Dir / "new/dir/a2.fit").string());
}

// Sent requests that the GUI could not carry out: each is a warning with
// the GUI's reason when it gave one, the script goes on, and the run ends
// as failed.
TEST_F(ScriptExecution, FailedSavesAndReloadsGoOnAndFailTheRun)
{
    // This makes the sent requests fail, here SaveAs, Save and Reload. The two opens are not
    // affected, as they are posted and answered by Complete.
    run.m_Host.m_nSendResult = 1;
    run.m_Host.m_strFailure =
        "File: x.fit: Unable to save the image: The file cannot be created: No space left on device.";
    StartWithImages("SaveAs(A, \"x.fit\")\nSave(A)\nReload(B)\nL = Label(\"after\")\n");
    // Four echoed commands, three warnings and the closing count make eight lines. The GUI's
    // reason appears in the first warning alone, and the Label that succeeds afterwards does not
    // clear the three failures.
    EXPECT_EQ(Tail(8), (std::vector<std::string>{
                           "SaveAs( A, \"x.fit\" )",
                           "#--> WARNING: SaveAs operation failed: File: x.fit: Unable to save the image: The file "
                           "cannot be created: No space left on device.",
                           "Save( A )",
                           "#--> WARNING: Save operation failed",
                           "Reload( B )",
                           "#--> WARNING: Reload of B failed",
                           "L = Label( \"after\" )",
                           "#--> 3 commands failed (see above): the script ends as failed",
                       }));
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultFailed);
}

TEST_F(ScriptExecution, MaskOfAnotherSizeChangesNothing)
{
    CImageDesc small, large;
    small.m_nChannels = large.m_nChannels = 1;
    small.m_nBits = large.m_nBits = 8;
    // The two images differ in size only, 4 by 4 against 6 by 6, so no other difference can be the
    // cause of the note.
    small.m_nWidth = small.m_nHeight = 4;
    large.m_nWidth = large.m_nHeight = 6;
    pA->m_pImageData = std::make_unique<CImageData>(0, &small, tCoreSettings{});
    pB->m_pImageData = std::make_unique<CImageData>(0, &large, tCoreSettings{});
    StartWithImages("Mask(A, B)\n");
    EXPECT_EQ(run.Log().back(), "#--> NOTE: Dimension mismatch");
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultOk);
}

TEST_F(ScriptExecution, MaskWithoutAnImageIsSkipped)
{
    StartWithImages("Mask(_NONE, B)\nMask(A, _NONE)\n");
    const auto log = run.Log();
    // _NONE is given once as the first operand and once as the second, and each command must write
    // its own note. Skipping is no failure, so the result stays Ok.
    EXPECT_EQ(std::count(log.begin(), log.end(), "#--> NOTE: No image for mask or target -- skipping command"), 2);
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultOk);
}

TEST_F(ScriptExecution, DescribeWritesTheImagesGeometryAndKind)
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nWidth = 6;
    desc.m_nHeight = 4;
    desc.m_nOriginRow = -3;
    desc.m_nOriginCol = 12;
    desc.m_nBayerPattern = 1;
    // The multiplier at index 1 is left unset and must be printed as 1, which gives "1.5, 1,
    // 2.25".
    desc.m_dMult[0] = 1.5;
    desc.m_dMult[2] = 2.25;
    pA->m_pImageData = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    // The image type belongs to the image data, so it can be set only once that has been made.
    pA->m_pImageData->m_nImageType = ImgDarkFrame;
    StartWithImages("Describe(A, X)\n");
    // X is the second operand, yet its note comes first, because the operands are resolved before
    // anything is described. Depth is the height, and the origin is written as row, then column.
    EXPECT_EQ(Tail(5), (std::vector<std::string>{
                           "#--> NOTE: No image associated with ID X",
                           "#--> Image ID: A   Image: \"" + pA->m_PathName.string() + "\"",
                           "#-->   Depth=4   Width=6   Origin=[-3,12]   Channels=1   Bits/Channel=16",
                           "#-->   Bayer=GR/BG   Multipliers=1.5, 1, 2.25",
                           "#-->   Image is a dark frame",
                       }));
}

TEST(ScriptRoutineTable, NamesAreExactAndQuitIsListedTwice)
{
    const CScriptRtnsTbl table;
    const auto& entries = table.Entries();
    // The size is asserted first because the entries at 15 and 20 are indexed next. Adding or
    // moving a routine changes these numbers.
    ASSERT_EQ(entries.size(), 33u);
    EXPECT_EQ(entries[15].m_strName, "Quit");
    EXPECT_EQ(entries[20].m_strName, "Quit");
    EXPECT_EQ(entries[15].m_pHandler, entries[20].m_pHandler);
    EXPECT_EQ(table.Lookup("Quit"), &CScriptProcessor::Quit);
    // The exclamation mark is part of a directive's name, so a lookup without it finds nothing and
    // returns null, just like a name in the wrong case.
    EXPECT_EQ(table.Lookup("!SingleStep"), &CScriptProcessor::SingleStep);
    EXPECT_EQ(table.Lookup("quit"), nullptr);
    EXPECT_EQ(table.Lookup("SingleStep"), nullptr);
}

}  // namespace
