/*
 * Checks what the script reader stores for well-formed statements, what it reports for malformed
 * ones, and where it takes up reading again after an error. The tests hand a whole script to
 * CScriptRun and then look at the stored commands, the log and the error counts. Two tables cover
 * canonical forms and syntax messages with their carets. The single tests cover recovery, number
 * range, result identifiers, comments and the case of names.
 */
#include "tests/scripts/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct tParseCase {
    const char* pszScript;
    std::vector<std::string> commands;  // canonical forms of the stored commands
};

// White space between elements, empty lists, signs, dots, quoted commas and
// comments inside words do not change what is stored.
const tParseCase kParseCases[] = {
    {"A = Open(\"x.fit\")\n", {"A = Open( \"x.fit\" )"}},
    {"  r ,g,\tb=Split [ 1 ] ( img )\n", {"r, g, b = Split[1]( img )"}},
    {"Quit()\n", {"Quit()"}},
    {"F[]()\n", {"F()"}},
    {"F[1,22 , 333]( )\n", {"F[1, 22, 333]()"}},
    {"F(_NONE, -1.5, +.5, 5., \"a, b\", lbl)\n", {"F( _NONE, -1.5, +.5, 5., \"a, b\", lbl )"}},
    {"!IgnoreWarnings   \t\n", {"!IgnoreWarnings"}},
    {"!IgnoreWarnings # not a comment\n", {"!IgnoreWarnings # not a comment"}},
    {"A() B()\n", {"A()", "B()"}},
    {"Com#split word\nbine(X)\n", {"Combine( X )"}},
    {"A = F(\nx,\ny\n)\n", {"A = F( x, y )"}},
    {"Open2()\n", {"Open2()"}},
    {"# only comments\n\n   \n# and blank lines\n", {}},
    {"F(\"%s%n%d\")\n", {"F( \"%s%n%d\" )"}},
};

class ScriptParse : public ::testing::TestWithParam<tParseCase> {};

// Only the stored commands are compared, not the result or the error counts, so rows can use
// made-up names such as F. A statement split over lines comes back as one: "A = F(\nx,\ny\n)" is
// stored as "A = F( x, y )".
TEST_P(ScriptParse, StoresCanonicalCommands)
{
    CScriptRun run;
    ASSERT_TRUE(run.Start(GetParam().pszScript));
    EXPECT_EQ(run.Commands(), GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptParse, ::testing::ValuesIn(kParseCases));

struct tSyntaxCase {
    const char* pszScript;
    const char* pszMessage;
    // Counted in bytes: the two-byte character in "F(\xC3\xA9)" is reported at its first byte,
    // column 3. When the script ends too early, the column is one past the last character, so 7
    // for the six characters of "F[1](a".
    int nColumn;  // 1-based column of the offending character in its echo line
};

const tSyntaxCase kSyntaxCases[] = {
    {"Open X()\n", "unexpected character", 6},
    {"_A = Open(\"x\")\n", "(new in release 1.0.7) image ID's and labels may not begin with an underscore character",
     1},
    {"A, _B = Open(\"x\")\n", "(new in release 1.0.7) image ID's and labels may not begin with an underscore character",
     4},
    {"Foo()!IgnoreWarnings\n", "directives must start in column 1, and cannot appear in the middle of another command",
     1},
    {"Suspend() !IgnoreWarnings\n",
     "directives must start in column 1, and cannot appear in the middle of another command", 11},
    {"Open(\"abc\n\")\n", "strings may not extend across lines", 10},
    {"P[1,,2]()\n", "',' unexpected; missing operand, parameter or image ID?", 5},
    {"A = Op3n()\n", "unexpected character", 7},
    {"F(5a)\n", "unexpected character", 4},
    {"F(a-b)\n", "'-' or '+' unexpected", 4},
    {"F(\"s\" \"t\")\n",
     "'\"' unexpected; strings can only occur as operands to commands; check also for a missing comma after previous "
     "operand",
     7},
    {"F(1.2.3)\n", "'.' unexpected", 6},
    {"A = = F()\n", "'=' unexpected", 5},
    {"F)\n", "')' unexpected", 2},
    {"F[1)\n", "')' unexpected", 4},
    {"(A)\n", "'(' can only immediately follow a command name or parameter list", 1},
    {"F[1]]()\n", "']' unexpected", 5},
    {"F(a b)\n", "unexpected character", 5},
    {"Suspend[]()\nSuspend()[\n", "'[' can only immediately follow a command name", 10},
    {"a_ b(x)\n", "unexpected character", 4},
    {"F(\xC3\xA9)\n", "unexpected character", 3},
    {"F(x\x01)\n", "unexpected character", 4},
    {"F(a,)\n", "')' unexpected", 5},
    {"F[1](a", "script ends prematurely", 7},
    {"!SingleStep", "script ends prematurely", 12},
};

class ScriptSyntax : public ::testing::TestWithParam<tSyntaxCase> {};

TEST_P(ScriptSyntax, ReportsMessageWithCaretUnderTheCharacter)
{
    CScriptRun run;
    // Start returns true for a malformed script as well; the fault shows only in the log, the
    // counts and the result.
    ASSERT_TRUE(run.Start(GetParam().pszScript));
    const auto log = run.Log();
    const std::string error = std::string("ERROR: Syntax -- ") + GetParam().pszMessage;
    const auto it = std::find(log.begin(), log.end(), error);
    ASSERT_NE(it, log.end()) << ::testing::PrintToString(log);
    // The caret line is read from the entry before the message, so the message must not be the
    // first entry.
    ASSERT_NE(it, log.begin());
    // Column 1 gives five spaces and then the caret, so the echoed text has to begin at the sixth
    // place of its line. For "Open X()" and column 6 there are ten spaces.
    EXPECT_EQ(*(it - 1), std::string(static_cast<std::size_t>(GetParam().nColumn) + 4, ' ') + "^");
    // A row must hold a single fault, since a follow-on error would raise the count.
    EXPECT_EQ(run.m_pProc->SyntaxErrorCount(), 1u);
    EXPECT_EQ(run.m_pProc->State(), ScriptFinished);
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultInvalid);
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptSyntax, ::testing::ValuesIn(kSyntaxCases));

TEST(ScriptRecovery, ResumesAfterTheStatementsClosingParenthesis)
{
    CScriptRun run;
    // The error in the first statement skips to its ')'; the rest of the line
    // and the next statement are read normally.
    ASSERT_TRUE(run.Start("F(a b) G()\n"
                          "X Y # the comment ends the skipped line\n"
                          "H(1) # swallowed: recovery reads on to the next ')'\n"
                          "K()\n"));
    EXPECT_EQ(run.Commands(), (std::vector<std::string>{"G()", "K()"}));
    EXPECT_EQ(run.m_pProc->SyntaxErrorCount(), 2u);
}

// 2147483647 is the largest signed 32-bit value and is kept; one more is refused. The twenty-digit
// number does not fit 64 bits either, yet the message must repeat its digits as written. Refused
// statements are not stored.
TEST(ScriptRecovery, ParameterBeyondTheSigned32BitRangeIsRefused)
{
    CScriptRun run;
    ASSERT_TRUE(run.Start("F[2147483647]()\nG[2147483648]()\nH[99999999999999999999]()\n"));
    EXPECT_EQ(run.Commands(), (std::vector<std::string>{"F[2147483647]()"}));
    const auto log = run.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "ERROR: Parameter out of range: 2147483648"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "ERROR: Parameter out of range: 99999999999999999999"), log.end());
}

TEST(ScriptRecovery, ResultIdentifiersAreCheckedWhenTheStatementEnds)
{
    CScriptRun run;
    run.Write("", "a.fit");
    ASSERT_TRUE(run.Start(
        "A = Open(\"a.fit\")\nA = Open(\"a.fit\")\na, b, c, d = Split(A)\nL = Label(\"x\")\nL = Label(\"y\")\n"));
    const auto log = run.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "ERROR: Duplicate image ID: A"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "ERROR: Too many result image ID's"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "#--> NOTE: Reusing label"), log.end());
    // The second A and the four results of Split are the two errors, and both statements are left
    // out of the stored commands. Using label L again gives a note and is stored.
    EXPECT_EQ(run.m_pProc->SemanticErrorCount(), 2u);
    EXPECT_EQ(run.Commands(),
              (std::vector<std::string>{"A = Open( \"a.fit\" )", "L = Label( \"x\" )", "L = Label( \"y\" )"}));
}

// A comment behind a statement on the same line already counts for the next one, so "# after A" is
// joined with "# before B" by a line break. The last comment has no statement after it and is
// stored with neither command.
TEST(ScriptRecovery, CommentsBelongToTheNextStatement)
{
    CScriptRun run;
    ASSERT_TRUE(run.Start("# first\nA() # after A\n# before B\nB()\n# dropped\n"));
    ASSERT_EQ(run.m_pProc->m_CmdSeq.size(), 2u);
    EXPECT_EQ(run.m_pProc->m_CmdSeq.front()->m_strComment, "# first");
    EXPECT_EQ(run.m_pProc->m_CmdSeq.back()->m_strComment, "# after A\n# before B");
}

TEST(ScriptRecovery, RoutineNamesAreCaseSensitive)
{
    CScriptRun run;
    ASSERT_TRUE(run.Start("quit()\n"));
    const auto log = run.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "ERROR: Unrecognized command or directive: quit"), log.end());
    EXPECT_EQ(run.m_pProc->Result(), ScriptResultInvalid);
}

}  // namespace
