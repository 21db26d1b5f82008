/*
 * Drives the FITS header dialog through its controls and checks the card list, the enabled states
 * and the header handed back. The editing test queues its steps with CallAfter before ShowModal,
 * so they run inside the modal loop, and the OK click at their end closes the dialog. The
 * read-only test needs no modal loop and calls the row click directly.
 */
#include "imagefiles/ui/FITSHeaderDlg.h"

#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace {

// Seven cards fill list rows 0 to 6, with NAXIS1 at row 3 and OBJECT at row 5. The tests address
// cards by these row numbers, so a card added or moved here shifts them.
CFITSDesc Header()
{
    CFITSDesc desc;
    desc.Cards().push_back(CFITSCard::Logical(KwSimple, -1, true));
    desc.Cards().push_back(CFITSCard::Integer(KwBitpix, -1, 16));
    desc.Cards().push_back(CFITSCard::Integer(KwNAxis, -1, 2));
    desc.Cards().push_back(CFITSCard::Integer(KwNAxisN, 1, 10));
    desc.Cards().push_back(CFITSCard::Integer(KwNAxisN, 2, 10));
    desc.Cards().push_back(CFITSCard::Text(KwObject, -1, "'M42     '"));
    desc.Cards().push_back(CFITSCard::Commentary(KwEnd, ""));
    return desc;
}

// The event is processed before this returns, so checks can follow at once. It does not look at
// whether the button is enabled.
void Click(wxWindow* pWindow)
{
    wxCommandEvent event(wxEVT_BUTTON, pWindow->GetId());
    event.SetEventObject(pWindow);
    pWindow->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST(FITSHeaderDlg, AddsAndDeletesCardsThroughTheControls)
{
    std::vector<std::string> messages;
    CFITSHdrDlg dlg(nullptr, Header(), "/data/m42.fit", true, [&](const std::string& s) { messages.push_back(s); });
    EXPECT_EQ(dlg.List()->GetItemCount(), 7);
    EXPECT_EQ(dlg.List()->GetItemText(5, 0), "OBJECT");
    EXPECT_EQ(dlg.KeywordBox()->GetValue(), "SIMPLE");
    EXPECT_FALSE(dlg.StoreButton()->IsEnabled());
    EXPECT_NE(dlg.KeywordBox()->FindString("CTYPE1"), wxNOT_FOUND);

    const int nAnswer = [&] {
        wxTheApp->CallAfter([&] {
            // A logical card typed as t is stored as T after OBJECT.
            dlg.ClickRow(5, false, false);
            dlg.KeywordBox()->SetValue("EXTEND");
            // Setting the keyword alone has chosen the logical type; the test never touches the
            // radio button.
            EXPECT_TRUE(dlg.TypeRadio(CFITSHeaderEditor::TypeLogical)->GetValue());
            dlg.ValueEdit()->SetValue("t");
            EXPECT_TRUE(dlg.StoreButton()->IsEnabled());
            Click(dlg.StoreButton());
            EXPECT_EQ(dlg.List()->GetItemCount(), 8);
            EXPECT_EQ(dlg.List()->GetItemText(6, 0), "EXTEND");
            EXPECT_EQ(dlg.List()->GetItemText(6, 1), "T");

            // A wrong integer is refused with its message.
            dlg.KeywordBox()->SetValue("BLANK");
            dlg.ValueEdit()->SetValue("1-2");
            Click(dlg.StoreButton());
            EXPECT_EQ(messages, std::vector<std::string>{CFITSHeaderEditor::MsgValueWrongType});
            EXPECT_EQ(dlg.List()->GetItemCount(), 8);

            // NAXIS1 alone cannot be deleted; OBJECT can.
            dlg.ClickRow(3, false, false);
            EXPECT_FALSE(dlg.DeleteButton()->IsEnabled());
            // OBJECT is still at row 5 because EXTEND went in below it. Deleting it takes the
            // count from 8 back to 7.
            dlg.ClickRow(5, false, false);
            EXPECT_TRUE(dlg.DeleteButton()->IsEnabled());
            Click(dlg.DeleteButton());
            EXPECT_EQ(dlg.List()->GetItemCount(), 7);
            Click(dlg.FindWindow(wxID_OK));
        });
        return dlg.ShowModal();
    }();
    EXPECT_EQ(nAnswer, wxID_OK);
    // The header is taken after the modal loop has ended, while the dialog object still exists.
    const CFITSDesc edited = dlg.TakeHeader();
    EXPECT_EQ(edited.FindCard(KwObject), nullptr);
    ASSERT_NE(edited.FindCard(KwExtend), nullptr);
    EXPECT_EQ(edited.FindCard(KwExtend)->ValueText(), "T");
}

TEST(FITSHeaderDlg, ReadOnlyHeaderCanOnlyBeBrowsed)
{
    CFITSHdrDlg dlg(nullptr, Header(), "m42", false);
    dlg.ClickRow(5, false, false);
    // Selecting a row still loads its card into the controls, though they are disabled.
    EXPECT_EQ(dlg.KeywordBox()->GetValue(), "OBJECT");
    EXPECT_FALSE(dlg.KeywordBox()->IsEnabled());
    EXPECT_FALSE(dlg.ValueEdit()->IsEnabled());
    EXPECT_FALSE(dlg.CommentEdit()->IsEnabled());
    EXPECT_FALSE(dlg.StoreButton()->IsEnabled());
    EXPECT_FALSE(dlg.DeleteButton()->IsEnabled());
}
