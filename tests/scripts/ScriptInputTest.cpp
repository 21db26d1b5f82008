/*
 * Feeds the processor awkward file names, numbers, paths and malformed text, and checks what it
 * accepts, logs and asks of the host. CScriptRun supplies a directory, a fake host and a
 * processor; Start validates a script and, if it passes, executes it until a request needs an
 * answer. Complete hands back the documents for that request, after which execution goes on to the
 * next request or the end. Number formatting and parsing are tested directly, without a script.
 */
#include "tests/scripts/ScriptTestSupport.h"
#include "tests/scripts/ScriptIDLookup.h"

#include "scripts/ScriptNumbers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <random>

namespace {

TEST(ScriptLogName, CutsTheExtensionOfTheFileNameOnly)
{
    // Dots in folder names and a leading dot do not start an extension. A script called run.log
    // gets run.log.log, so that its log does not overwrite the script itself.
    const std::pair<const char*, const char*> cases[] = {
        {"/d/run.txt", "/d/run.log"},
        {"/home/u/.config/run", "/home/u/.config/run.log"},
        {"/d/run.log", "/d/run.log.log"},
        {"/d/a.b.txt", "/d/a.b.log"},
        {"/d/.hidden", "/d/.hidden.log"},
        {"/d.x/run", "/d.x/run.log"},
        {"run", "run.log"},
    };
    for (const auto& [script, log] : cases)
        EXPECT_EQ(ScriptLogPath(script), std::filesystem::path(log)) << script;
}

TEST(ScriptLogName, ScriptThatCannotBeOpenedOrLoggedDoesNotBegin)
{
    CScriptRun run;
    const auto script = run.Write("Quit()\n", "x.txt");
    std::filesystem::create_directory(run.m_Dir / "x.log");  // the log cannot be created
    CScriptProcessor blocked(run.m_Host);
    EXPECT_FALSE(blocked.BeginScript(script.string()));
    CScriptProcessor missing(run.m_Host);
    EXPECT_FALSE(missing.BeginScript((run.m_Dir / "none.txt").string()));
    // On Linux a directory can be opened for reading and fails only when read, so this refusal
    // does not follow from the missing-file case.
    CScriptProcessor folder(run.m_Host);
    EXPECT_FALSE(folder.BeginScript(run.m_Dir.Path().string()));
}

TEST(ScriptLogName, RelativeScriptPathIsTakenFromTheStartDirectory)
{
    CScriptRun run;
    std::filesystem::create_directory(run.m_Dir / "s");
    run.Write("Quit()\n", "s/job.txt");
    // The start directory has to be set before BeginScript, which resolves the relative path and
    // derives the log's place from the result.
    run.m_pProc->SetStartDirectory(run.m_Dir.Path());
    ASSERT_TRUE(run.m_pProc->BeginScript("s/job.txt"));
    EXPECT_EQ(run.m_pProc->LogPath(), run.m_Dir / "s/job.log");
    EXPECT_TRUE(std::filesystem::exists(run.m_Dir / "s/job.log"));
}

TEST(ScriptNumbers, WrittenShortestFixedAndReadBackExactly)
{
    // Each text is the shortest decimal that reads back as the same double, written without an
    // exponent: 0.1 needs one digit, its sum-like neighbour 0.30000000000000004 needs seventeen,
    // and 1e21 becomes a 1 with 21 zeros.
    const std::pair<double, const char*> cases[] = {
        {0.00001, "0.00001"},
        {1e-7, "0.0000001"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-2.0, "-2"},
        {123456.789, "123456.789"},
        {1e21, "1000000000000000000000"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(FormatScriptNumber(value), text);
        EXPECT_EQ(ParseScriptNumber(text), value) << text;
    }
    // The fixed seed repeats the same sequence on each run, so a failing value can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (int i = 0; i < 1000; ++i) {
        // The remainder 0 to 19 less 10 gives exponents from -10 to 9, so magnitudes reach up to
        // about 1e15 and also go far below 1.
        const double d = dist(rng) * std::pow(10.0, static_cast<int>(rng() % 20) - 10);
        const std::string text = FormatScriptNumber(d);
        EXPECT_TRUE(IsScriptNumberText(text)) << text;
        EXPECT_EQ(ParseScriptNumber(text), d) << text;
    }
    // Infinity has no form in plain digits; the result is the empty text, which ParseScriptNumber
    // refuses.
    EXPECT_EQ(FormatScriptNumber(std::numeric_limits<double>::infinity()), "");
}

TEST(ScriptNumbers, ReadOnlyTheScriptForm)
{
    EXPECT_EQ(ParseScriptNumber("5."), 5.0);
    EXPECT_EQ(ParseScriptNumber(".5"), 0.5);
    EXPECT_EQ(ParseScriptNumber("+1"), 1.0);
    EXPECT_EQ(ParseScriptNumber("-0.25"), -0.25);
    // Out-of-range digits are still a valid number: 1 with 400 zeros is beyond the largest double,
    // about 1.8e308, and gives HUGE_VAL, while the tiny fraction on the next line gives zero.
    EXPECT_EQ(ParseScriptNumber("1" + std::string(400, '0')), HUGE_VAL);
    EXPECT_EQ(ParseScriptNumber("0." + std::string(400, '0') + "1"), 0.0);
    // Several of these, such as 1e5, a leading blank, 0x10, inf and nan, are accepted by strtod,
    // so the script form has to be checked separately from the conversion.
    for (const char* bad : {"", ".", "+", "-.", "1e5", "1,5", "1.2.3", "--1", "1-", " 1", "0x10", "inf", "nan"})
        EXPECT_FALSE(ParseScriptNumber(bad).has_value()) << bad;
}

TEST(ScriptNumbers, IndependentOfTheLocale)
{
    // The string is copied because a later setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    bool bSet = false;
    // The first locale installed is used. The German and French ones write a decimal comma,
    // C.UTF-8 a point, so a comma is put to the test only where one of the former exists.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_ALL, name) != nullptr) {
            bSet = true;
            break;
        }
    EXPECT_EQ(FormatScriptNumber(2.5), "2.5");
    EXPECT_EQ(FormatFixed(0.00001, 6), "0.000010");
    EXPECT_EQ(FormatGeneral(1.5), "1.5");
    EXPECT_EQ(ParseScriptNumber("2.5"), 2.5);
    // The locale belongs to the whole process, and GTEST_SKIP returns from the test, so the old
    // one is put back first.
    std::setlocale(LC_ALL, saved.c_str());
    if (!bSet)
        GTEST_SKIP() << "no other locale installed";
}

// Paths are the script's own: SetDirectory moves the processor's current
// directory, relative paths are taken from it, names keep their case, and
// the process's current directory never changes.
TEST(ScriptPaths, ResolvedAgainstTheScriptsOwnDirectory)
{
    CScriptRun run;
    std::filesystem::create_directory(run.m_Dir / "sub");
    run.Write("", "sub/a.fit");
    const auto cwd = std::filesystem::current_path();
    // After C++ unescaping the script holds two backslashes between sub and a.fit; the first
    // request shows that they end up as one folder separator.
    ASSERT_TRUE(run.Start("C = Open(\"sub\\\\a.fit\")\n"
                          "SetDirectory(\"sub\")\n"
                          "A = Open(\"a.fit\")\n"
                          "B = Open(\"A.FIT\")\n"
                          "!IgnoreWarnings\n"));
    const auto log = run.Log();
    const std::string warning = "#--> WARNING: Cannot verify that file \"" + (run.m_Dir / "sub/A.FIT").string() +
                                "\" can be opened for reading";
    // Validation follows SetDirectory too, so it looks for A.FIT inside sub. The test depends on a
    // file system that tells upper from lower case.
    EXPECT_NE(std::find(log.begin(), log.end(), warning), log.end());
    EXPECT_EQ(run.m_pProc->WarningCount(), 1u);
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    EXPECT_EQ(run.m_pProc->CurrentDirectory(), run.m_Dir.Path());  // restored for the execution pass

    ASSERT_EQ(run.m_Host.m_Requests.size(), 1u);
    EXPECT_EQ(run.m_Host.m_Requests[0].strText, (run.m_Dir / "sub/a.fit").string());
    std::unique_ptr<CQuenMarkDocData> pC, pA;
    run.m_Host.AddDoc(pC, "a.fit", 2);
    run.Complete({pC.get()});
    // Completing C's Open lets the script run on through SetDirectory to A's Open, so the
    // directory has changed and a second request is waiting.
    EXPECT_EQ(run.m_pProc->CurrentDirectory(), run.m_Dir / "sub");
    ASSERT_EQ(run.m_Host.m_Requests.size(), 2u);
    EXPECT_EQ(run.m_Host.m_Requests[1].strText, (run.m_Dir / "sub/a.fit").string());
    run.Complete({pC.get()});  // the same file again: A joins C's record
    EXPECT_EQ(DocOfID(run.m_pProc->m_IDRecs, "A"), pC.get());
    // B's file does not exist with that case: the execution pass refuses it.
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultFailed);
    EXPECT_EQ(run.Log().back(), "ERROR: Image file \"" + (run.m_Dir / "sub/A.FIT").string() + "\" not found");
    EXPECT_EQ(std::filesystem::current_path(), cwd);
}

// Malformed and hostile scripts end in a clear validation failure.
TEST(ScriptHostile, BinaryBytesFailValidation)
{
    // 65536 bytes, each the low byte of a generator output with a fixed seed, so zero bytes,
    // control characters and invalid UTF-8 all occur in the same places every time.
    std::string text(1 << 16, '\0');
    std::mt19937 rng(11);
    for (char& c : text)
        c = static_cast<char>(rng());
    CScriptRun run;
    // Start answers true even for a script that proves invalid: it says that the script began, and
    // the verdict is in Result.
    ASSERT_TRUE(run.Start(text));
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultInvalid);
    EXPECT_GT(run.m_pProc->SyntaxErrorCount(), 0u);
    ASSERT_EQ(run.m_Host.m_Boxes.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the error counts after it are left open.
    EXPECT_EQ(run.m_Host.m_Boxes[0].strText.rfind("Script fails validation (", 0), 0u);
}

TEST(ScriptHostile, MegabyteLines)
{
    const std::string word(1 << 20, 'a');
    CScriptRun run;
    ASSERT_TRUE(run.Start("F(" + word + ")\n" + std::string(1 << 20, '}') + "\nQuit()\n"));
    // The line of 1048576 braces counts as one syntax error, not one per character, and the
    // unknown command F as one semantic error. F still parses, so its operand must be kept at full
    // length.
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultInvalid);
    EXPECT_EQ(run.m_pProc->SyntaxErrorCount(), 1u);
    EXPECT_EQ(run.m_pProc->SemanticErrorCount(), 1u);
    ASSERT_EQ(run.m_pProc->m_CmdSeq.size(), 1u);
    EXPECT_EQ(run.m_pProc->m_CmdSeq.front()->m_OperandTexts.front(), word);
}

TEST(ScriptHostile, UnterminatedString)
{
    CScriptRun run;
    // The text stops inside the string without a line end, so the end of the script has to close
    // the line and report the error.
    ASSERT_TRUE(run.Start("A = Open(\"a.fit"));
    const auto log = run.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "ERROR: Syntax -- strings may not extend across lines"), log.end());
    // A failed validation ends with this marker, an empty line and the summary, which puts the
    // marker third from the end.
    EXPECT_EQ(log[log.size() - 3], "#--> <End of script>");
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultInvalid);
}

TEST(ScriptHostile, DeeplyNestedParentheses)
{
    CScriptRun run;
    // 10000 nested pairs give exactly 10000 syntax errors and no command, and the processor still
    // reaches its finished state.
    ASSERT_TRUE(run.Start("F" + std::string(10000, '(') + std::string(10000, ')') + "\n"));
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultInvalid);
    EXPECT_EQ(run.m_pProc->SyntaxErrorCount(), 10000u);
    EXPECT_TRUE(run.m_pProc->m_CmdSeq.empty());
}

}  // namespace

// A script saved with a UTF-8 byte-order mark runs as without it; a '\' that
// is part of an existing file's name stays in it (and still separates
// folders where only that reading names something); a pipe is named for
// what it is, not reported missing.
TEST(ScriptPaths, ByteOrderMarksBackslashNamesAndPipes)
{
    CScriptRun run;
    // On POSIX a backslash is an ordinary character in a file name, so this makes one file in the
    // run's directory, not a file in a folder m31.
    run.Write("", "m31\\night1.fit");
    std::filesystem::create_directory(run.m_Dir / "sub");
    run.Write("", "sub/b.fit");
    // A plain open of a FIFO for reading blocks until a writer appears, and none does here, so the
    // test would hang if the processor opened the pipe that way.
    ASSERT_EQ(::mkfifo((run.m_Dir / "pipe.fit").c_str(), 0600), 0);
    // The byte-order mark is a literal of its own because a hex escape takes in all hex digits
    // after it: joined to the next line, \xBF would swallow the A.
    ASSERT_TRUE(run.Start("\xEF\xBB\xBF"
                          "A = Open(\"m31\\night1.fit\")\n"
                          "B = Open(\"sub\\b.fit\")\n"
                          "C = Open(\"pipe.fit\")\n"
                          "!IgnoreWarnings\n"));
    EXPECT_EQ(run.m_pProc->SyntaxErrorCount(), 0u) << run.Log().front();
    ASSERT_EQ(run.m_Host.m_Requests.size(), 1u) << ::testing::PrintToString(run.Log());
    EXPECT_EQ(run.m_Host.m_Requests[0].strText, (run.m_Dir / "m31\\night1.fit").string());
    std::unique_ptr<CQuenMarkDocData> pA, pB;
    run.m_Host.AddDoc(pA, "m31\\night1.fit", 2);
    run.m_Host.AddDoc(pB, "b.fit", 2);
    run.Complete({pA.get()});
    ASSERT_EQ(run.m_Host.m_Requests.size(), 2u);
    EXPECT_EQ(run.m_Host.m_Requests[1].strText, (run.m_Dir / "sub/b.fit").string());
    // Once B is bound, execution reaches C, which is refused by the processor and ends the run as
    // failed.
    run.Complete({pB.get()});
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultFailed);
    EXPECT_EQ(run.Log().back(), "ERROR: Image file \"" + (run.m_Dir / "pipe.fit").string() +
                                    "\" is not a plain file (a pipe or a device)");
}
