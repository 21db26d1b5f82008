/*
 * Runs short scripts and compares the log, the message boxes, the requests to the host and the
 * final result. Validation echoes the source lines behind "#-->"; if it passes, execution logs
 * each command in canonical form before carrying it out. An Open or an operation leaves the
 * processor waiting until Complete supplies documents or a failure code, while a suspended script
 * needs Step and then Run. Errors, and warnings without the ignoring directive, end the run before
 * execution. The last test runs appended commands instead of a script file.
 */
#include "tests/scripts/ScriptTestSupport.h"
#include "tests/scripts/ScriptIDLookup.h"

#include "imagedata/ImageData.h"

#include <gtest/gtest.h>

namespace {

using tLines = std::vector<std::string>;

// Builds the summary that closes the log of a failed validation and is also shown in the box. The
// path is asked of the processor, so call this once Start has begun the script.
std::string FailureText(const CScriptRun& run, int nSyntax, int nSemantic, int nWarnings)
{
    return "Script fails validation (" + std::to_string(nSyntax) + " syntax errors, " + std::to_string(nSemantic) +
           " semantic errors, " + std::to_string(nWarnings) + " warnings). See the log file \"" +
           run.m_pProc->LogPath().string() + "\" for details.";
}

TEST(ScriptLog, PassingScriptRunsAndLogsCanonicalCommands)
{
    CScriptRun run;
    // The last line lacks its closing parenthesis, but it stands after Quit(), so it is neither
    // echoed nor counted as an error.
    ASSERT_TRUE(run.Start("# set the quality\n"
                          "SetPreference[2](80)\n"
                          "L=Label(\"M31\")   # label\n"
                          "Quit()\n"
                          "Label(\"never read\"\n"));
    // Validation repeats each line as typed, while execution rebuilds it: L=Label("M31") gains its
    // spaces, and the trailing comment moves to a line of its own.
    EXPECT_EQ(run.Log(), (tLines{
                             "#-->     =======< Validation >=======",
                             "#--> # set the quality",
                             "#--> SetPreference[2](80)",
                             "#--> L=Label(\"M31\")   # label",
                             "#--> Quit()",
                             "#--> <End of script>",
                             "#--> Script passes validation",
                             "#-->     =======< Execution >=======",
                             "# set the quality",
                             "SetPreference[2]( 80 )",
                             "L = Label( \"M31\" )",
                             "# label",
                             "Quit()",
                         }));
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultOk);
    // The setting reaches the host through the execution pass, so this shows that the command was
    // run and not just logged.
    EXPECT_EQ(run.m_Host.m_Settings.nJPEGQuality, 80);
    EXPECT_TRUE(run.m_Host.m_Boxes.empty());
}

TEST(ScriptLog, WarningFailsValidationWithoutTheDirective)
{
    CScriptRun run;
    ASSERT_TRUE(run.Start("SetDirectory(\"missing\")\n"));
    // A missing directory is a warning, not an error, since the counts are 0, 0 and 1; without the
    // directive that one warning is enough to make the script invalid.
    const std::string text = FailureText(run, 0, 0, 1);
    EXPECT_EQ(run.Log(), (tLines{
                             "#-->     =======< Validation >=======",
                             "#--> SetDirectory(\"missing\")",
                             "#--> WARNING: Unable to change to directory \"missing\"",
                             "#--> <End of script>",
                             "",
                             text,
                         }));
    ASSERT_EQ(run.m_Host.m_Boxes.size(), 1u);
    EXPECT_EQ(run.m_Host.m_Boxes[0].strText, text);
    EXPECT_EQ(run.m_Host.m_Boxes[0].strCaption, "Script");
    EXPECT_EQ(run.m_Host.m_Boxes[0].nFlags, 0x230u);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultInvalid);
    // The command was parsed and stays in the sequence although it never ran.
    EXPECT_TRUE(run.m_pProc->m_CmdSeq.size() == 1);
}

TEST(ScriptLog, IgnoredWarningPassesAndTheFailingCommandStopsTheScript)
{
    CScriptRun run;
    // The directive stands on the last line and still covers the warning before it, because the
    // verdict is reached only at the end of the script. Execution then meets the same missing
    // directory as an error and stops, so the Label command is never logged.
    ASSERT_TRUE(run.Start("SetDirectory(\"missing\")\nL = Label(\"x\")\n!IgnoreWarnings\n"));
    EXPECT_EQ(run.Log(), (tLines{
                             "#-->     =======< Validation >=======",
                             "#--> SetDirectory(\"missing\")",
                             "#--> WARNING: Unable to change to directory \"missing\"",
                             "#--> L = Label(\"x\")",
                             "#--> !IgnoreWarnings",
                             "#--> <End of script>",
                             "#--> Script passes validation with 1 warnings.",
                             "#-->     =======< Execution >=======",
                             "SetDirectory( \"missing\" )",
                             "ERROR: Invalid directory \"missing\"",
                         }));
    ASSERT_EQ(run.m_Host.m_Boxes.size(), 1u);
    // The box names the command that failed, whereas the log gives the bare reason, as the command
    // stands on the line above it.
    EXPECT_EQ(run.m_Host.m_Boxes[0].strText, "SetDirectory: Invalid directory \"missing\"");
    EXPECT_EQ(run.m_Host.m_Boxes[0].strCaption, "Script");
    EXPECT_EQ(run.m_Host.m_Boxes[0].nFlags, 0x330u);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultFailed);
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
}

TEST(ScriptLog, SyntaxErrorIsCountedAndValidationGoesOn)
{
    CScriptRun run;
    ASSERT_TRUE(run.Start("A = Open X(\"a.fit\")\nL = Label(\"x\") M()\n"));
    // The caret accounts for the five characters of "#--> ": X is at offset 9 of the source line,
    // so the caret comes after 14 blanks. The second source line is echoed once although it holds
    // two commands.
    EXPECT_EQ(run.Log(), (tLines{
                             "#-->     =======< Validation >=======",
                             "#--> A = Open X(\"a.fit\")",
                             "              ^",
                             "ERROR: Syntax -- unexpected character",
                             "#--> L = Label(\"x\") M()",
                             "ERROR: Unrecognized command or directive: M",
                             "#--> <End of script>",
                             "",
                             FailureText(run, 1, 1, 0),
                         }));
    // The line with the syntax error leaves no command behind, while M() is well formed and is
    // kept in spite of its unknown name.
    EXPECT_EQ(run.Commands(), (tLines{"L = Label( \"x\" )", "M()"}));
}

TEST(ScriptLog, QuitHidesTheRestOfTheFileFromValidation)
{
    CScriptRun run;
    // The text after Quit() would give syntax errors if it were read. Even the comment on the same
    // line is missing from the echo.
    ASSERT_TRUE(run.Start("Suspend()\nQuit() # stop here\nF(a b)\n\"\n"));
    EXPECT_EQ(run.Log(), (tLines{
                             "#-->     =======< Validation >=======",
                             "#--> Suspend()",
                             "#--> Quit()",
                             "#--> <End of script>",
                             "#--> Script passes validation",
                             "#-->     =======< Execution >=======",
                             "Suspend()",
                         }));
    EXPECT_EQ(run.m_pProc->State(), ScriptSuspended);
    // Step takes the processor out of its suspended state, and Run then carries it on to the next
    // stop, here the end.
    run.m_pProc->Step();
    run.Run();
    EXPECT_EQ(run.Log().back(), "Quit()");
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultOk);
}

TEST(ScriptLog, OpenedImagesAreBoundAndLeftoversListed)
{
    CScriptRun run;
    run.Write("", "a.fit");
    run.Write("", "b.fit");
    // A is never closed and B is, so only A is listed as possibly left open; C names a label and
    // does not count as an image.
    ASSERT_TRUE(run.Start("A = Open(\"a.fit\")\nB = Open(\"b.fit\")\nC = Label(\"c\")\nClose(B)\n"));
    tLines expected{
        "#-->     =======< Validation >=======",
        "#--> A = Open(\"a.fit\")",
        "#--> B = Open(\"b.fit\")",
        "#--> C = Label(\"c\")",
        "#--> Close(B)",
        "#--> <End of script>",
        "#--> Script passes validation",
        "#--> These images may still be open when the script terminates:",
        "#-->   A",
        "#-->     =======< Execution >=======",
        "A = Open( \"a.fit\" )",
    };
    // The command is logged before its request is answered, so the log ends with A's Open while
    // the processor waits.
    EXPECT_EQ(run.Log(), expected);
    ASSERT_EQ(run.m_pProc->State(), ScriptWaitingGUI);
    ASSERT_EQ(run.m_Host.m_Requests.size(), 1u);
    EXPECT_EQ(run.m_Host.m_Requests[0].eRequest, tScriptRequest::Open);
    EXPECT_EQ(run.m_Host.m_Requests[0].strText, (run.m_Dir / "a.fit").string());
    EXPECT_EQ(run.m_Host.m_Requests[0].nArg, -1);

    // The test owns the documents and the identifier records hold plain pointers to them, so these
    // must live until the last check.
    std::unique_ptr<CQuenMarkDocData> pA, pB;
    run.m_Host.AddDoc(pA, "a.fit", 2);
    run.m_Host.AddDoc(pB, "b.fit", 2);
    pB->m_PathName = run.m_Dir / "b.fit";
    run.Complete({pA.get()});
    run.Complete({pB.get()});
    for (const char* line : {"#--> Assign: A = \"a.fit\"", "B = Open( \"b.fit\" )", "#--> Assign: B = \"b.fit\"",
                             "C = Label( \"c\" )", "Close( B )"})
        expected.push_back(line);
    EXPECT_EQ(run.Log(), expected);
    // Binding a document to an identifier marks it as required.
    EXPECT_TRUE(pA->m_bRequired);
    // The two Opens and the Close make three requests, but only the Opens were completed: the
    // script ends without waiting for an answer to Close.
    ASSERT_EQ(run.m_Host.m_Requests.size(), 3u);
    EXPECT_EQ(run.m_Host.m_Requests[2].eRequest, tScriptRequest::Close);
    EXPECT_EQ(run.m_Host.m_Requests[2].pDoc, pB.get());
    EXPECT_TRUE(run.m_Host.m_Requests[2].bSent);
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(DocOfID(run.m_pProc->m_IDRecs, "A"), pA.get());
    // Closing an image also takes its identifier out of the table, while A remains bound after the
    // script has ended.
    EXPECT_EQ(run.m_pProc->m_IDRecs.FindByID("B"), nullptr);
}

TEST(ScriptLog, FailedOrCancelledOpenLeavesTheIdentifierUnbound)
{
    CScriptRun run;
    run.Write("", "a.fit");
    ASSERT_TRUE(run.Start("A = Open(\"a.fit\")\nB = Open(\"a.fit\")\nQuit()\n"));
    // A failed Open does not stop the script: the warning is logged and B's Open follows at once,
    // which is why the warning is the last line but one.
    run.Complete({}, GuiResultOpenFailed);
    EXPECT_EQ(run.Log().back(), "B = Open( \"a.fit\" )");
    EXPECT_EQ(run.Log()[run.Log().size() - 2], "#--> WARNING: Unable to open file");
    // This counter leaves out warnings of the execution pass; the failure shows in the result
    // instead.
    EXPECT_EQ(run.m_pProc->WarningCount(), 0u);
    run.Complete({}, GuiResultCancelled);
    // Cancelling does end the script: neither a warning nor Quit() is logged after B's Open.
    EXPECT_EQ(run.Log().back(), "B = Open( \"a.fit\" )");
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    // The image it could not open makes the run a failed one.
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultFailed);
}

TEST(ScriptLog, FailedRequestsTellTheGuiReasonAndMakeTheRunFail)
{
    CScriptRun run;
    run.Write("", "a.fit");
    ASSERT_TRUE(run.Start("A = Open(\"a.fit\")\nB = Open(\"a.fit\")\n"));
    // The host's reason has to be in place before Complete, which adds it to the warning after a
    // colon.
    run.m_Host.m_strFailure = "File: a.fit: Unable to read FITS file: The data unit is shorter than the header says.";
    run.Complete({}, GuiResultOpenFailed);
    EXPECT_EQ(run.Log()[run.Log().size() - 2],
              "#--> WARNING: Unable to open file: File: a.fit: Unable to read FITS file: The data unit is shorter "
              "than the header says.");
    // The reason belongs to that request alone.
    std::unique_ptr<CQuenMarkDocData> pB;
    run.m_Host.AddDoc(pB, "a.fit", 2);
    run.Complete({pB.get()});
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    // B's success does not make up for A's failure: the count stays at 1, and one failed request
    // is enough to fail the run.
    EXPECT_EQ(run.m_pProc->FailedRequestCount(), 1u);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultFailed);
    EXPECT_EQ(run.Log().back(), "#--> 1 command failed (see above): the script ends as failed");
}

TEST(ScriptLog, SplitBindsThreeIdentifiersOnTheirOwnLines)
{
    CScriptRun run;
    run.Write("", "a.fit");
    ASSERT_TRUE(run.Start("A = Open(\"a.fit\")\nr, g, b = Split[1](A)\n"));
    std::unique_ptr<CQuenMarkDocData> pA, pR, pG, pB;
    run.m_Host.AddDoc(pA, "a.fit", 2);
    // The image data must be attached before Complete, because that call runs straight on into
    // Split, which works on A. Three channels match the three results.
    CImageDesc desc;
    desc.m_nChannels = 3;
    desc.m_nBits = 8;
    desc.m_nWidth = 2;
    desc.m_nHeight = 2;
    pA->m_pImageData = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    run.Complete({pA.get()});
    ASSERT_EQ(run.m_Host.m_Requests.size(), 2u);
    EXPECT_EQ(run.m_Host.m_Requests[1].eRequest, tScriptRequest::Operation);
    EXPECT_EQ(run.m_Host.m_Requests[1].nArg, ScriptOpnSplit);
    // The operand A has been resolved to its document by the time the request is made.
    EXPECT_EQ(run.m_Host.m_Requests[1].pDoc, pA.get());
    run.m_Host.AddDoc(pR, "a_R", 2);
    run.m_Host.AddDoc(pG, "a_G", 2);
    run.m_Host.AddDoc(pB, "a_B", 2);
    // Documents are matched to identifiers by position: the first goes to r, the second to g and
    // the third to b.
    run.Complete({pR.get(), pG.get(), pB.get()});
    const auto log = run.Log();
    EXPECT_EQ(tLines(log.end() - 4, log.end()), (tLines{"r, g, b = Split[1]( A )", "#--> Assign: r = \"a_R\"",
                                                        "#--> Assign: g = \"a_G\"", "#--> Assign: b = \"a_B\""}));
    EXPECT_EQ(DocOfID(run.m_pProc->m_IDRecs, "g"), pG.get());
}

TEST(ScriptLog, SingleStepSuspendsAfterEveryCommand)
{
    CScriptRun run;
    // The directive suspends the processor after a command has run, not before it, so the last log
    // line names a finished command. M too is followed by a suspension, and one more Step is
    // needed to reach the end.
    ASSERT_TRUE(run.Start("!SingleStep\nL = Label(\"a\")\nM = Label(\"b\")\n"));
    EXPECT_EQ(run.m_pProc->State(), ScriptSuspended);
    EXPECT_EQ(run.Log().back(), "L = Label( \"a\" )");
    run.m_pProc->Step();
    run.Run();
    EXPECT_EQ(run.m_pProc->State(), ScriptSuspended);
    EXPECT_EQ(run.Log().back(), "M = Label( \"b\" )");
    run.m_pProc->Step();
    run.Run();
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
}

TEST(ScriptLog, ScriptTextIsNeverAFormat)
{
    CScriptRun run;
    // Percent sequences in a comment, a string and an operand must come out unchanged; used as a
    // printf format they would read arguments that do not exist.
    ASSERT_TRUE(run.Start("# 100%s %n %d%%\nL = Label(\"%s%n%x\")\nDescribe(%s)\n"));
    const auto log = run.Log();
    // Index 0 is the validation heading, so the source lines start at 1. The caret again follows
    // 14 blanks: 5 for the prefix and 9 for "Describe(".
    EXPECT_EQ(log[1], "#--> # 100%s %n %d%%");
    EXPECT_EQ(log[2], "#--> L = Label(\"%s%n%x\")");
    EXPECT_EQ(log[3], "#--> Describe(%s)");
    EXPECT_EQ(log[4], "              ^");
    EXPECT_EQ(log[5], "ERROR: Syntax -- unexpected character");
}

TEST(ScriptLog, GeneratedSequenceRunsWithoutLogOrBoxes)
{
    CFakeScriptHost host;
    CScriptProcessor proc(host);
    auto pCmd = std::make_unique<CScriptCmd>("SetDirectory", "", "", "");
    // Operand texts are kept as they would stand in a script, so the path includes its quotation
    // marks.
    pCmd->m_OperandTexts = {"\"/no/such/dir\""};
    proc.AppendCommand(std::move(pCmd));
    proc.AppendCommand(std::make_unique<CScriptCmd>("StartBulkOpn", "", "", ""));
    // An empty path starts the commands already appended instead of reading a script file.
    ASSERT_TRUE(proc.BeginScript(""));
    // Nothing here waits or suspends, so stepping while the state is executing reaches the end.
    while (proc.State() == ScriptExecuting)
        proc.Step();
    EXPECT_EQ(proc.State(), ScriptFinished);
    // The failed command let the next one run, but the run ends as failed.
    EXPECT_EQ(proc.Result(), ScriptResultFailed);
    // The failure at execution is counted as a semantic error although this sequence has no script
    // text.
    EXPECT_EQ(proc.SemanticErrorCount(), 1u);
    EXPECT_TRUE(host.m_Boxes.empty());
    // The bulk flag shows that the second command ran after the first had failed; in a script read
    // from a file, the same SetDirectory failure stops the script.
    EXPECT_TRUE(host.m_bBulk);
}

}  // namespace
