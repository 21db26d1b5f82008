/*
 * Tests the raw parameters and raw suffixes dialogs by acting on their controls while they are
 * shown modally. ShowAndAct queues a test's steps and starts the modal loop that runs them;
 * results are then checked on the dialog or on RecordingDoc, which receives the previewed values.
 * Steps that must close the dialog do so with a click on OK or Cancel.
 */
#include "imagefiles/ui/RawParmsDlg.h"
#include "imagefiles/ui/RawSuffixesDlg.h"

#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Takes the document's place as the preview target and keeps the last values set. Each setter
// compares before it stores, so it returns true only for a real change: pattern 2 over 0 gives
// true, 2 again gives false.
class RecordingDoc : public IRawParmsTarget {
public:
    int nPattern = 0;
    std::array<double, 3> mult{1.5, 1.0, 1.5};
    int nRefreshes = 0;
    bool SetBayerPattern(int n) override
    {
        const bool b = n != nPattern;
        nPattern = n;
        return b;
    }
    bool SetColorMultipliers(const std::array<double, 3>& m) override
    {
        const bool b = m != mult;
        mult = m;
        return b;
    }
    void Refresh(const tRefresh&) override { ++nRefreshes; }
};

void Click(wxWindow* pWindow)
{
    wxCommandEvent event(wxEVT_BUTTON, pWindow->GetId());
    event.SetEventObject(pWindow);
    pWindow->GetEventHandler()->ProcessEvent(event);
}

// Shows the dialog modally and runs act once it is up.
template <class Dlg>
int ShowAndAct(Dlg& dlg, std::function<void()> act)
{
    // Queued first because ShowModal blocks until the dialog closes. So act has to close the
    // dialog itself, and whatever it captures by reference must live until ShowModal returns.
    wxTheApp->CallAfter([act] { act(); });
    return dlg.ShowModal();
}

}  // namespace

TEST(RawParmsDlg, TypingPreviewsAfterThePauseAndCancelRestores)
{
    RecordingDoc doc;
    CRAWParmsDlg::tSetup setup;
    setup.nPattern = doc.nPattern;
    setup.mult = doc.mult;
    setup.pTarget = &doc;
    CRAWParmsDlg dlg(nullptr, setup);
    bool bPreviewed = false;
    const int nAnswer = ShowAndAct(dlg, [&] {
        dlg.Edit(0)->SetValue("1.25");  // raises the change event
        // The pairs tested in this file fit position = 100 * multiplier - 50: 1.25 gives 75, and
        // position 200 gives 2.5.
        EXPECT_EQ(dlg.Slider(0)->GetValue(), 75);
        EXPECT_TRUE(dlg.PreviewPending());
        EXPECT_EQ(doc.mult[0], 1.5);  // not before the pause
        dlg.PatternRadio(2)->SetValue(true);
        // Setting a radio button from code raises no event in wxWidgets, unlike SetValue on a text
        // control, so the test sends it. The slider in the next test needs the same.
        wxCommandEvent radio(wxEVT_RADIOBUTTON, dlg.PatternRadio(2)->GetId());
        radio.SetEventObject(dlg.PatternRadio(2));
        dlg.PatternRadio(2)->GetEventHandler()->ProcessEvent(radio);
        // Waits up to 3 seconds for both changes to reach the document. The outcome is only stored
        // here, so Cancel is clicked even after a timeout and the modal loop still ends.
        bPreviewed = PumpUntil([&] { return doc.mult[0] == 1.25 && doc.nPattern == 2; }, 3000ms);
        Click(dlg.FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(nAnswer, wxID_CANCEL);
    EXPECT_TRUE(bPreviewed);
    EXPECT_EQ(doc.nPattern, 0);
    EXPECT_EQ(doc.mult, (std::array<double, 3>{1.5, 1.0, 1.5}));
}

TEST(RawParmsDlg, OkRefusesANonPositiveMultiplier)
{
    std::vector<std::string> messages;
    CRAWParmsDlg::tSetup setup;
    setup.message = [&](const std::string& s) { messages.push_back(s); };
    CRAWParmsDlg dlg(nullptr, setup);
    bool bStayed = false;
    wxString strKept;
    const int nAnswer = ShowAndAct(dlg, [&] {
        dlg.Slider(1)->SetValue(200);
        wxCommandEvent slide(wxEVT_SLIDER, dlg.Slider(1)->GetId());
        slide.SetEventObject(dlg.Slider(1));
        dlg.Slider(1)->GetEventHandler()->ProcessEvent(slide);
        EXPECT_EQ(dlg.Edit(1)->GetValue(), "2.5");
        EXPECT_FALSE(dlg.PreviewPending());  // no document, no timer
        dlg.Edit(0)->SetValue("-1");
        Click(dlg.FindWindow(wxID_OK));
        // Still being modal after the click shows that OK was refused; the second OK, with 0.75 in
        // place, closes the dialog.
        bStayed = dlg.IsModal();
        // (Which edit gets the focus and selection is the rule's result,
        // tested without a display: on a shared X display another program's
        // selection may clear this one.)
        strKept = dlg.Edit(0)->GetValue();
        dlg.Edit(0)->SetValue("0.75");
        Click(dlg.FindWindow(wxID_OK));
    });
    EXPECT_EQ(nAnswer, wxID_OK);
    EXPECT_TRUE(bStayed);
    EXPECT_EQ(strKept, "-1");
    EXPECT_EQ(messages, std::vector<std::string>{CRawParmsModel::MsgBadMultiplier});
    // 0.75 was typed and 2.5 came from the slider; the third multiplier keeps its starting value
    // 1.0.
    EXPECT_EQ(dlg.Model().Multipliers(), (std::array<double, 3>{0.75, 2.5, 1.0}));
}

TEST(RawSuffixesDlg, EntryButtonAndOk)
{
    // The stored form puts a semicolon before each suffix, while the display separates them with a
    // comma and a space.
    CSetRAWSfxDlg dlg(nullptr, ";.nef;.cr2");
    EXPECT_EQ(dlg.Display()->GetValue(), ".nef, .cr2");
    EXPECT_FALSE(dlg.OkButton()->IsEnabled());
    const int nAnswer = ShowAndAct(dlg, [&] {
        // Typed without its dot, cr2 still matches the listed .cr2, so the button offers removal.
        dlg.Entry()->SetValue("cr2");
        EXPECT_EQ(dlg.AddRemove()->GetLabel(), "&Remove suffix");
        EXPECT_TRUE(dlg.AddRemove()->IsEnabled());
        Click(dlg.AddRemove());
        EXPECT_EQ(dlg.Display()->GetValue(), ".nef");
        EXPECT_TRUE(dlg.Entry()->GetValue().empty());
        EXPECT_TRUE(dlg.OkButton()->IsEnabled());
        // A blank is refused at once.
        dlg.Entry()->SetValue("ar");
        dlg.Entry()->SetValue("ar w");
        // The edit goes back to its previous text; the blank is not just dropped, which would have
        // left "arw".
        EXPECT_EQ(dlg.Entry()->GetValue(), "ar");
        dlg.Entry()->SetValue("arw");
        Click(dlg.AddRemove());
        Click(dlg.OkButton());
    });
    EXPECT_EQ(nAnswer, wxID_OK);
    // The list went from .nef and .cr2 to .nef alone, then gained arw at the end with its dot
    // added.
    EXPECT_EQ(dlg.Suffixes(), ";.nef;.arw");
}
