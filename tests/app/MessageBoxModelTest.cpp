/*
 * Checks the rules behind the application's message boxes as plain functions, with no window
 * opened. Flags, script state and policy go in; the decision to show, the default answer, the
 * buttons, the icon, the help context and the wrapped lines come out. Most tests walk a table of
 * cases, and a case's name or value is printed when it fails. The wrapping test passes in its own
 * width function, so no font is needed.
 */
#include "app/MessageBoxModel.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(MessageBoxUnattended, DefaultAnswerAndOneLineOfText)
{
    struct tCase {
        unsigned nFlags;
        int nAnswer;
    };
    for (const tCase& c :
         {tCase{0, MbIdOk}, tCase{MbYesNo, MbIdYes}, tCase{unsigned{MbYesNo} | AMB_DEFAULT_SECOND, MbIdNo}}) {
        // A fresh stream for each case, so that the comparison sees the output of one call only.
        // The line break in the text becomes a blank, which keeps each box on one line of the log.
        std::ostringstream err;
        EXPECT_EQ(UnattendedBoxAnswer("first\nsecond", "Caption", c.nFlags, err), c.nAnswer);
        EXPECT_EQ(err.str(), "Caption: first second\n");
    }
    std::ostringstream err;
    UnattendedBoxAnswer("no caption", "", MbOk, err);
    EXPECT_EQ(err.str(), "no caption\n");
}

TEST(MessageBoxUnattended, EnvironmentSwitch)
{
    struct tCase {
        const char* szValue;
        bool bUnattended;
    };
    // An unset variable arrives as a null pointer and counts as off, as does "0"; "1" and "yes"
    // both switch it on.
    for (const tCase& c :
         {tCase{nullptr, false}, tCase{"", false}, tCase{"0", false}, tCase{"1", true}, tCase{"yes", true}})
        EXPECT_EQ(IsUnattendedValue(c.szValue), c.bUnattended) << (c.szValue ? c.szValue : "unset");
}

TEST(MessageBoxModel, DecisionFromFlagsPolicyAndScriptState)
{
    struct tCase {
        const char* pszName;
        unsigned nFlags;
        tBoxScriptState state;
        tBoxDecision expected;
    };
    // The first field says whether a script thread is alive, the second tells a sequence from a
    // single script file, and the third is the policy value that flag 0x1000 refers to.
    const tBoxScriptState none{false, false, kBoxPolicyStartUp};
    const tBoxScriptState script{true, false, kBoxPolicyStartUp};
    const tBoxScriptState sequence{true, true, kBoxPolicyStartUp};
    const tBoxScriptState quietSequence{true, true, 0};
    // Rows that differ in one bit show its effect. A script file hides 0x130 but shows 0x330, so
    // 0x200 shows a box there; 0x430 closes by itself in a sequence and 0x830 in a script file.
    // With 0x1000 the policy decides instead, so 0x1230 stays hidden in a script file despite its
    // 0x200.
    const tCase cases[] = {
        // No script thread: always shown, never closing, OK as its default.
        {"no script, failure", 0x130, none, {true, false, MbIdOk}},
        {"no script, unattended No", 0x3024, none, {true, false, MbIdOk}},
        // A script file: 0x130 is not shown and answers OK; a sequence shows it.
        {"script file, ordinary failure", 0x130, script, {false, false, MbIdOk}},
        {"sequence, ordinary failure", 0x130, sequence, {true, false, MbIdOk}},
        {"script file, shown under scripts too", 0x330, script, {true, false, MbIdOk}},
        // The policy decides for 0x1030.
        {"quiet sequence, policy", 0x1030, quietSequence, {false, false, MbIdOk}},
        {"sequence, policy", 0x1030, sequence, {true, false, MbIdOk}},
        {"script file, policy", 0x1030, script, {false, false, MbIdOk}},
        // The call's own show bits are ignored under the policy.
        {"policy overrides the call's bits", 0x1000 | 0x0200 | 0x30, script, {false, false, MbIdOk}},
        // Default answers of unshown boxes.
        {"Yes/No question, unattended No", 0x3024, script, {false, false, MbIdNo}},
        {"Yes/No question", 0x124, script, {false, false, MbIdYes}},
        {"OK/Cancel, second", 0x2000 | 0x31, script, {false, false, MbIdCancel}},
        {"save question in a sequence", 0x33, sequence, {false, false, MbIdOk}},
        // Auto-close.
        {"sequence, auto-close", 0x430, sequence, {true, true, MbIdOk}},
        {"script file, auto-close of sequences only", 0x430, script, {false, false, MbIdOk}},
        {"script file, auto-close", 0x830, script, {true, true, MbIdOk}},
        {"sequence, show and auto-close", 0x530, sequence, {true, true, MbIdOk}},
    };
    for (const tCase& c : cases) {
        const tBoxDecision d = DecideAppMessageBox(c.nFlags, c.state);
        EXPECT_EQ(d.bShow, c.expected.bShow) << c.pszName;
        EXPECT_EQ(d.bAutoClose, c.expected.bAutoClose) << c.pszName;
        // Without a script thread the box is always shown and the user answers it, so the default
        // is compared only for rows with a live thread.
        if (c.state.bScriptThreadAlive) {
            EXPECT_EQ(d.nDefault, c.expected.nDefault) << c.pszName;
        }
    }
}

TEST(MessageBoxModel, ButtonsIconsAndHelp)
{
    using V = std::vector<int>;
    // The second argument is the help id: 0 adds no button, while 4101 below puts Help after the
    // others. The vectors are compared in order, so the sequence of the buttons is checked too.
    EXPECT_EQ(BoxButtons(MbOk, 0), (V{MbIdOk}));
    EXPECT_EQ(BoxButtons(MbOkCancel, 0), (V{MbIdOk, MbIdCancel}));
    EXPECT_EQ(BoxButtons(MbYesNoCancel, 0), (V{MbIdYes, MbIdNo, MbIdCancel}));
    EXPECT_EQ(BoxButtons(MbYesNo | MbIconQuestion, 0), (V{MbIdYes, MbIdNo}));
    EXPECT_EQ(BoxButtons(AMB_YESNOALLCANCEL, 0), (V{MbIdYes, MbIdNo, kBoxIdNoToAll, MbIdCancel}));
    EXPECT_EQ(BoxButtons(0x5, 0), (V{MbIdOk})) << "an unknown set shows OK";
    EXPECT_EQ(BoxButtons(MbYesNoCancel, 4101), (V{MbIdYes, MbIdNo, MbIdCancel, kBoxIdHelp}));

    EXPECT_EQ(BoxIconOf(0x30), tBoxIcon::Exclamation);
    EXPECT_EQ(BoxIconOf(0x24), tBoxIcon::Question);
    EXPECT_EQ(BoxIconOf(0x10), tBoxIcon::Application);
    EXPECT_EQ(BoxIconOf(0x40), tBoxIcon::Application);

    // The offset depends on the id: 32774 is 0x8006 and gets 0x10000 added, while 31999 gets
    // 0x20000.
    EXPECT_EQ(BoxHelpContext(32774), 0x18006u);
    EXPECT_EQ(BoxHelpContext(31999), 31999u + 0x20000u);
}

// One width unit per character (UTF-8 sequences count once).
int CountChars(std::string_view str)
{
    // UTF-8 continuation bytes have 10 as their top bits and are left out. In "\xC3\xA9" the first
    // byte counts and the second does not, so the width is 1.
    int n = 0;
    for (char c : str)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST(MessageBoxModel, WordWrap)
{
    using V = std::vector<std::string>;
    struct tCase {
        const char* pszName;
        std::string strText;
        int nLimit;
        V expected;
    };
    // With a limit of 12, "the quick br" fits but is cut back to the blank after "quick", and the
    // next line starts at "brown". A limit of 0 still puts one character on each line, so that the
    // wrapping moves forward and ends.
    const tCase cases[] = {
        {"short text", "Image: a.fit", 40, V{"Image: a.fit"}},
        {"blank line after the object", "Image: a.fit\n\nCannot read it.", 40,
         V{"Image: a.fit", "", "Cannot read it."}},
        {"carriage return and line feed", "one\r\n\r\ntwo", 40, V{"one", "", "two"}},
        {"cut after the last blank", "the quick brown fox jumps", 12, V{"the quick", "brown fox", "jumps"}},
        {"long path cut after a separator", "/data/night/frames_0001.fit", 12,
         V{"/data/night/", "frames_0001.", "fit"}},
        {"no cut point: exactly the measured characters", "abcdefghij", 4, V{"abcd", "efgh", "ij"}},
        // These used to loop or read past the end.
        {"lone carriage return", "one\rtwo", 40, V{"one", "two"}},
        {"trailing carriage return", "one\r", 40, V{"one", ""}},
        {"limit narrower than one character", "abc", 0, V{"a", "b", "c"}},
        {"multi-byte characters are not split", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, V{"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
        {"blanks trimmed at the cut", "aaaa    bbbb", 6, V{"aaaa", "bbbb"}},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(WrapBoxText(c.strText, c.nLimit, CountChars), c.expected) << c.pszName;
}

}  // namespace
