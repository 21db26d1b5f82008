/*
 * Runs the message box for real, modally, with no user: ShowAndAct queues an action, opens the
 * box, and the box's own event loop then runs the action, which presses a button or closes it. The
 * tests compare the answer that comes back with the button set, the default and the way of
 * closing. An action has to end the box, or the automatic close has to, since ShowModal does not
 * return before that. The wrapping test needs no loop at all and reads the lines of a box it never
 * shows.
 */
#include "app/ui/MessageBoxDlg.h"

#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/uiaction.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Shows a box and, once it is up, runs act on it; returns the answer.
int ShowAndAct(const tMessageBoxCall& call, std::function<void(CQMMessageBoxDlg&)> act, bool* pNoToAll = nullptr)
{
    CQMMessageBoxDlg dlg(nullptr, call);
    // Queued now but run only inside ShowModal, so the references stay good: the box lives until
    // after the loop has ended.
    if (act)
        wxTheApp->CallAfter([&dlg, act] { act(dlg); });
    const int nAnswer = dlg.ShowModal();
    if (pNoToAll)
        *pNoToAll = dlg.NoToAll();
    return nAnswer;
}

TEST(MessageBoxDlg, ButtonsOfEachSetAnswerTheirIds)
{
    struct tCase {
        unsigned nFlags;
        int nPress;
        int nAnswer;
        bool bNoToAll;
    };
    // The last row is the odd one: No to All answers plain No, and only the extra flag tells the
    // two apart.
    const tCase cases[] = {
        {MbOk | MbIconExclamation, MbIdOk, MbIdOk, false},       {MbOkCancel, MbIdCancel, MbIdCancel, false},
        {MbYesNoCancel | MbIconQuestion, MbIdNo, MbIdNo, false}, {MbYesNo, MbIdYes, MbIdYes, false},
        {AMB_YESNOALLCANCEL, kBoxIdNoToAll, MbIdNo, true},
    };
    for (const tCase& c : cases) {
        tMessageBoxCall call;
        call.strText = "Image: m31.fit\n\nThe file cannot be opened.";
        call.strCaption = "Open";
        call.nFlags = c.nFlags;
        bool bNoToAll = false;
        std::vector<int> shown;
        const int nAnswer = ShowAndAct(
            call,
            [&](CQMMessageBoxDlg& dlg) {
                shown = dlg.Buttons();
                dlg.Press(c.nPress);
            },
            &bNoToAll);
        EXPECT_EQ(nAnswer, c.nAnswer) << c.nFlags;
        EXPECT_EQ(bNoToAll, c.bNoToAll) << c.nFlags;
        EXPECT_EQ(shown, BoxButtons(c.nFlags, 0)) << c.nFlags;
    }
}

TEST(MessageBoxDlg, CloseAndEscapeAnswerCancelEvenOnYesNo)
{
    tMessageBoxCall call;
    call.strText = "Redo it?";
    call.nFlags = MbYesNo | MbIconQuestion;
    EXPECT_EQ(ShowAndAct(call, [](CQMMessageBoxDlg& dlg) { dlg.Close(); }), MbIdCancel);

    EXPECT_EQ(ShowAndAct(call,
                         [](CQMMessageBoxDlg& dlg) {
                             // The key event is built by hand and given to the dialog, so the test
                             // does not depend on keyboard focus.
                             wxKeyEvent key(wxEVT_CHAR_HOOK);
                             key.m_keyCode = WXK_ESCAPE;
                             key.SetEventObject(&dlg);
                             dlg.GetEventHandler()->ProcessEvent(key);
                         }),
              MbIdCancel);
}

TEST(MessageBoxDlg, AutoCloseEndsWithTheDefaultAnswer)
{
    tMessageBoxCall call;
    call.strText = "Source image: a.fit\n\nNo stars.";
    call.nFlags = 0x2000 | MbYesNo;
    call.bAutoClose = true;
    // With no action queued only the timer can end the box, and the answer must be this default,
    // No.
    call.nDefault = MbIdNo;
    call.nAutoCloseMs = 50;
    EXPECT_EQ(ShowAndAct(call, nullptr), MbIdNo);
}

TEST(MessageBoxDlg, HelpOpensTheContextAndKeepsTheBox)
{
    tMessageBoxCall call;
    call.strText = "Save changes?";
    call.nFlags = MbYesNoCancel;
    call.nHelpId = 32774;
    std::vector<unsigned> contexts;
    call.onHelp = [&](unsigned nContext) { contexts.push_back(nContext); };
    const int nAnswer = ShowAndAct(call, [](CQMMessageBoxDlg& dlg) {
        dlg.Press(kBoxIdHelp);
        EXPECT_TRUE(dlg.IsModal()) << "Help leaves the box open";
        dlg.Press(MbIdYes);
    });
    EXPECT_EQ(nAnswer, MbIdYes);
    // The context is the help id plus 0x10000: 32774 is 0x8006, which gives 0x18006.
    EXPECT_EQ(contexts, (std::vector<unsigned>{0x18006}));
}

TEST(MessageBoxDlg, LongMessagesWrapWithinTheBox)
{
    tMessageBoxCall call;
    call.strText = "File: /data/a/very/long/path/without/blanks/that/goes/on/and/on/for/quite/a/while/"
                   "frame_0001.fit\n\nThe file cannot be opened because the disk is full and nothing was written.";
    CQMMessageBoxDlg dlg(nullptr, call);
    // The lines are already there after construction.
    ASSERT_GE(dlg.Lines().size(), 4u);
    // The path has no blank: the line is cut after the blank before it,
    // and the path itself after one of its separators.
    EXPECT_EQ(dlg.Lines()[0], "File:");
    // rfind from position 0 matches at the start only, so this reads "begins with".
    EXPECT_EQ(dlg.Lines()[1].rfind("/data/", 0), 0u);
    EXPECT_EQ(dlg.Lines()[1].back(), '/');
    // The blank line after the object stays.
    EXPECT_NE(std::find(dlg.Lines().begin(), dlg.Lines().end(), ""), dlg.Lines().end());
}

}  // namespace
