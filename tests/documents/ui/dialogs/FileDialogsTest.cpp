/*
 * Tests the file menu dialogs and the option panels that sit inside the open and save file
 * choosers. Dialogs run modally with the test's actions queued beforehand. Panels are tried in
 * three settings: in a plain frame and driven directly, polling a fake host, and inside a real
 * file chooser that a timer-driven helper operates and then ends. A choice goes from a control's
 * event into the model behind the dialog or panel, where the tests often read it back. Layout,
 * focus and native input settle only while events are handled, so tests pump the event loop before
 * checking what depends on them.
 */
#include "documents/ui/dialogs/FileDialogPanels.h"
#include "documents/ui/dialogs/FileMenuDlgs.h"
#include "documents/ui/dialogs/SharedWidgets.h"

#include "tests/documents/DocModelFakes.h"
#include "imagedata/ImageDesc.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/ChooserFolderWatch.h"
#include "tests/support/ui/GtkInput.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

void Click(wxWindow* pWindow)
{
    // Radio buttons report with another event type than push buttons, so the type follows the
    // window's class. A handler bound to the other type would never run.
    wxCommandEvent event(pWindow->IsKindOf(wxCLASSINFO(wxRadioButton)) ? wxEVT_RADIOBUTTON : wxEVT_BUTTON,
                         pWindow->GetId());
    event.SetEventObject(pWindow);
    // SetValue on a radio button sends no event of its own. It comes before ProcessEvent so that a
    // handler reading the control already finds it selected.
    if (auto* pRadio = wxDynamicCast(pWindow, wxRadioButton))
        pRadio->SetValue(true);
    pWindow->GetEventHandler()->ProcessEvent(event);
}

template <class T>
T* Ctrl(wxWindow& parent, const char* pszName)
{
    // Gives null both when no descendant has this id and when the control found is not a T.
    return wxDynamicCast(parent.FindWindow(wxXmlResource::GetXRCID(pszName)), T);
}

template <class Dlg>
int ShowAndAct(Dlg& dlg, std::function<void()> act)
{
    // Queued before ShowModal, which returns only once the dialog has ended; act therefore has to
    // end it. What act captures by reference stays alive meanwhile, because the caller is waiting
    // here.
    wxTheApp->CallAfter([act] { act(); });
    return dlg.ShowModal();
}

// A frame that the panels live in for a test.
struct tFrame {
    // Top-level windows are released with Destroy, not delete, so that wx can finish their pending
    // events first. The frame owns the panels created in it, which is why the tests never delete
    // them.
    wxFrame* pFrame = new wxFrame(nullptr, wxID_ANY, "panels");
    ~tFrame() { pFrame->Destroy(); }
};

}  // namespace

TEST(FileMenuDialogs, SaveAllOkNeedsADirectoryAndCreatesIt)
{
    CTempDir tmp;
    std::vector<std::string> questions;
    tDialogAsk ask;
    ask.message = [](const std::string&) {};
    // Answering true agrees to what is asked, and keeping the texts lets the test count the
    // questions.
    ask.question = [&](const std::string& s) {
        questions.push_back(s);
        return true;
    };
    CSaveAllModel::tInit init;  // no current group
    CFileSaveAllDlg dlg(
        nullptr, init,
        [](int) {
            return CSaveAllModel::tScopeDocs{false, false, true};
        },
        ask);
    EXPECT_FALSE(dlg.OkButton()->IsEnabled());
    EXPECT_FALSE(Ctrl<wxRadioButton>(dlg, "IDC_SAVEALL_GROUP")->IsEnabled());
    EXPECT_FALSE(Ctrl<wxRadioButton>(dlg, "IDC_SAVEALL_TOPLEFT")->IsEnabled());  // no FITS image
    EXPECT_TRUE(Ctrl<wxTextCtrl>(dlg, "IDC_SAVEALL_QUALITY")->IsEnabled());
    const std::string strDeep = (tmp.Path() / "x" / "y").generic_string();
    const int nAnswer = ShowAndAct(dlg, [&] {
        dlg.DirectoryEdit()->SetValue(strDeep + "/");
        EXPECT_FALSE(dlg.OkButton()->IsEnabled());  // nothing modified to save
        dlg.ElsewhereBox()->SetValue(true);
        // SetValue changes the box silently, so the event a user's click would cause is built by
        // hand. SetInt(1) carries the checked state for handlers that ask the event instead of the
        // box.
        wxCommandEvent check(wxEVT_CHECKBOX, dlg.ElsewhereBox()->GetId());
        check.SetEventObject(dlg.ElsewhereBox());
        check.SetInt(1);
        dlg.ElsewhereBox()->GetEventHandler()->ProcessEvent(check);
        EXPECT_TRUE(dlg.OkButton()->IsEnabled());
        Click(dlg.OkButton());
    });
    EXPECT_EQ(nAnswer, wxID_OK);
    // Two levels, x and y, are missing, yet a single question covers both.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(fs::is_directory(strDeep));
    EXPECT_EQ(dlg.Directory(), strDeep + "/");
    EXPECT_TRUE(dlg.Model().bCopyElsewhere);
}

TEST(FileMenuDialogs, CloseImagesAndOpenGroup)
{
    // With group -1 the group choice is disabled. With group 2 it is offered, but the name field
    // stays disabled until the radio button is chosen.
    CFileCloseAllDlg none(nullptr, -1, "");
    EXPECT_FALSE(none.GroupRadio()->IsEnabled());
    CFileCloseAllDlg some(nullptr, 2, "M42");
    EXPECT_TRUE(some.GroupRadio()->IsEnabled());
    EXPECT_FALSE(some.GroupName()->IsEnabled());
    Click(some.GroupRadio());
    EXPECT_TRUE(some.GroupName()->IsEnabled());
    EXPECT_EQ(some.Model().GroupToClose(), 2);

    // Three groups go in and two rows come out: the one flagged false is dropped and the others
    // are sorted by name. Row 0 is alpha, number 1, and row 1 is zeta, number 0. Choosing row 1
    // below must thus give group 0, which shows that the answer is not the row number.
    const COpenGroupModel model({{0, "zeta", true}, {1, "alpha", true}, {2, "none", false}}, true, 7);
    CFileOpenGroupDlg dlg(nullptr, model, [](const std::string& s) { return s == "zeta" ? 0 : 1; });
    ASSERT_EQ(dlg.List()->GetCount(), 2u);
    EXPECT_EQ(dlg.List()->GetString(0), "alpha");
    EXPECT_EQ(dlg.List()->GetSelection(), wxNOT_FOUND);
    bool bStayed = false;
    const int nAnswer = ShowAndAct(dlg, [&] {
        Click(dlg.FindWindow(wxID_OK));  // nothing chosen: stays open
        // Has to be read here, inside the modal loop: once ShowModal has returned, the dialog is
        // no longer modal in any case.
        bStayed = dlg.IsModal();
        dlg.List()->SetSelection(1);
        Click(dlg.FindWindow(wxID_OK));
    });
    EXPECT_TRUE(bStayed);
    EXPECT_EQ(nAnswer, wxID_OK);
    EXPECT_EQ(dlg.ChosenGroup(), 0);
}

TEST(FileMenuDialogs, PropertiesShowTheirFields)
{
    tImageProperties p;
    p.strImage = "m42.fit";
    p.nWidth = 4000;
    p.nChannels = 3;
    CPropertiesDlg dlg(nullptr, p);
    EXPECT_EQ(Ctrl<wxTextCtrl>(dlg, "IDC_PROP_IMAGE")->GetValue(), "m42.fit");
    EXPECT_EQ(Ctrl<wxTextCtrl>(dlg, "IDC_PROP_WIDTH")->GetValue(), "4000");
    EXPECT_EQ(Ctrl<wxTextCtrl>(dlg, "IDC_PROP_CHANNELS")->GetValue(), "3");
}

TEST(FileDialogPanels, OpenPanelFollowsTheKindAndUndoesACancelledRawChoice)
{
    tFrame frame;
    tOpenRequest current;
    int nRawCalls = 0;
    COpenOptionsPanel::tSetup setup;
    setup.pCurrent = &current;
    // The empty optional plays a user who cancels the raw settings, and the counter proves that
    // the editor was really opened.
    setup.editRaw = [&](wxWindow*, int, const std::array<double, 3>&) {
        ++nRawCalls;
        return std::optional<std::pair<int, std::array<double, 3>>>();
    };
    auto* pPanel = new COpenOptionsPanel(frame.pFrame, setup);
    // Shown at its own size: controls that come and go with the kind never
    // squeeze the others (the toolkit would complain).
    frame.pFrame->SetClientSize(pPanel->GetBestSize());
    frame.pFrame->Show();
    PumpFor(std::chrono::milliseconds(100));

    // No file name is given, so the filter alone decides here, and it brings the FITS controls
    // into play. The raw settings button is shown but disabled.
    pPanel->SetFilter(4, "");
    EXPECT_TRUE(pPanel->Control("IDC_OPEN_TOPLEFT")->IsEnabled());
    EXPECT_TRUE(pPanel->Control("IDC_OPEN_RAW_PARMS")->IsShown());
    EXPECT_FALSE(pPanel->Control("IDC_OPEN_RAW_PARMS")->IsEnabled());
    EXPECT_FALSE(pPanel->Control("IDC_OPEN_DEFAULT_BEHAVIOUR")->IsShown());

    Click(pPanel->Control("IDC_OPEN_16_RAW"));
    EXPECT_EQ(nRawCalls, 1);
    // The cancelled edit moves the selection back to the default, and the request must not claim
    // that raw settings were given.
    EXPECT_TRUE(Ctrl<wxRadioButton>(*pPanel, "IDC_OPEN_16_DEFAULT")->GetValue());
    EXPECT_FALSE(current.bRawParmsGiven);

    // Under filter 1 the file's extension decides the kind, so a .cr2 name is enough to swap the
    // controls.
    pPanel->SetFilter(1, "IMG_1.cr2");
    EXPECT_TRUE(pPanel->Control("IDC_OPEN_DEFAULT_BEHAVIOUR")->IsShown());
    EXPECT_TRUE(pPanel->Control("IDC_OPEN_SUFFIXES")->IsShown());
    EXPECT_FALSE(pPanel->Control("IDC_OPEN_TOPLEFT")->IsEnabled());

    Click(Ctrl<wxRadioButton>(*pPanel, "IDC_OPEN_TYPE_DARK"));
    EXPECT_EQ(pPanel->Model().OpenImageType(), 1);
}

TEST(FileDialogPanels, SavePanelQualityAndOrigin)
{
    tFrame frame;
    CImageDesc desc;
    desc.m_nWidth = 4;
    desc.m_nHeight = 3;
    desc.m_nChannels = 3;
    desc.m_nBits = 8;
    desc.m_nMaxValue = 255;
    CSaveOptionsModel::tDocInfo info;
    info.nFileType = ImageFileTIFF;
    info.nChannels = 3;
    info.nJPEGQuality = 77;
    info.header = CFITSDesc(CFITSParms(), desc);
    // The model takes over the contents of info, which must not be read after this line.
    CSaveOptionsModel model(std::move(info));
    std::vector<std::string> messages;
    CSaveOptionsPanel::tSetup setup;
    setup.pModel = &model;
    setup.message = [&](const std::string& s) { messages.push_back(s); };
    auto* pPanel = new CSaveOptionsPanel(frame.pFrame, setup);
    frame.pFrame->SetClientSize(pPanel->GetBestSize());
    frame.pFrame->Show();
    PumpFor(std::chrono::milliseconds(100));
    auto* pQuality = Ctrl<wxTextCtrl>(*pPanel, "IDC_SAVE_QUALITY");

    EXPECT_FALSE(pQuality->IsShown());  // TIFF selected
    pPanel->SetFilter(model.FilterIndexOf(ImageFileJPEG));
    EXPECT_TRUE(pQuality->IsShown());
    EXPECT_FALSE(pPanel->Control("IDC_SAVE_HEADER")->IsShown());
    // Unlike the radio button and checkbox calls, SetValue on a text control does send its change
    // event, so the check runs at once. 150 is refused and the last good value, 77, comes back.
    // Exactly one message is expected, so putting 77 back must not raise another.
    pQuality->SetValue("150");
    EXPECT_EQ(messages, std::vector<std::string>{CSaveOptionsModel::MsgBadQuality});
    EXPECT_EQ(pQuality->GetValue(), "77");
    // Steps move along multiples of five instead of adding to the odd value: 77 goes up to 80, not
    // 82, and two steps down from there end at 70. The spin button's own position has to follow
    // the text.
    pPanel->Spin(true);
    EXPECT_EQ(pQuality->GetValue(), "80");
    pPanel->Spin(false);
    pPanel->Spin(false);
    EXPECT_EQ(pQuality->GetValue(), "70");
    EXPECT_EQ(Ctrl<wxSpinButton>(*pPanel, "IDC_SAVE_SPIN")->GetValue(), 70);

    pPanel->SetFilter(model.FilterIndexOf(ImageFileFITS));
    EXPECT_TRUE(pPanel->Control("IDC_SAVE_HEADER")->IsShown());
    Click(pPanel->Control("IDC_SAVE_BOTTOMLEFT"));
    Click(pPanel->Control("IDC_SAVE_PLANES"));
    EXPECT_EQ(model.Choices().nAxisOrigin, 1);
    EXPECT_EQ(model.Choices().nColourLayout, 1);
    // The quality set while JPEG was selected survives the change to FITS.
    EXPECT_EQ(model.Choices().nJPEGQuality, 70);
}

TEST(FileDialogPanels, OpenPanelPollsItsHostAndAsksToBeShownAgain)
{
    // Plays the file chooser. The panel reads the filter and the name from it on each Poll, and
    // nEnded counts how often the panel asked it to close.
    struct FakeHost : IFileDialogState {
        int nFilter = 1;
        std::string strName;
        int nEnded = 0;
        int FilterIndex() const override { return nFilter; }
        std::string FileName() const override { return strName; }
        void EndWithoutChoice() override { ++nEnded; }
    } host;
    tFrame frame;
    tOpenRequest current;
    COpenOptionsPanel::tSetup setup;
    setup.pCurrent = &current;
    setup.pState = &host;
    setup.editSuffixes = [](wxWindow*) { return true; };
    auto* pPanel = new COpenOptionsPanel(frame.pFrame, setup);

    // Filter 1 leaves the decision to the extension, and its case does not matter: .FTS counts as
    // FITS.
    host.strName = "m42.FTS";
    pPanel->Poll();
    EXPECT_EQ(pPanel->Model().Kind(), COpenOptionsModel::KindFITS);
    host.strName = "m42.jpg";
    pPanel->Poll();
    EXPECT_EQ(pPanel->Model().Kind(), COpenOptionsModel::KindJPEG);
    // A filter for one kind wins over the name: the file is still m42.jpg, yet the kind becomes
    // raw.
    host.nFilter = 5;
    pPanel->Poll();
    EXPECT_EQ(pPanel->Model().Kind(), COpenOptionsModel::KindRaw);

    EXPECT_FALSE(pPanel->ShowAgain());
    // As editSuffixes answers true, the panel has the host end without a choice and sets
    // ShowAgain. That flag is what tells this ending from an ordinary cancel.
    Click(pPanel->Control("IDC_OPEN_SUFFIXES"));
    EXPECT_TRUE(pPanel->ShowAgain());
    EXPECT_EQ(host.nEnded, 1);
}

TEST(FileDialogPanels, SavePanelTakesItsHostsTypeAtOnceAndKeepsItWhenTheHostCannotTell)
{
    struct FakeHost : IFileDialogState {
        int nFilter = 0;
        int FilterIndex() const override { return nFilter; }
        std::string FileName() const override { return {}; }
        void EndWithoutChoice() override {}
    } host;
    CSaveOptionsModel::tDocInfo info;
    info.nFileType = ImageFileJPEG;  // the list: JPEG, TIFF, FITS
    auto panelOver = [&](CSaveOptionsModel& model) {
        CSaveOptionsPanel::tSetup setup;
        setup.pModel = &model;
        setup.pState = &host;
        return setup;
    };
    tFrame frame;

    // The host counts filters from one, so in this list 1 is JPEG, 2 is TIFF and 3 is FITS, while
    // 0 means that it cannot tell.
    host.nFilter = 3;  // FITS chosen before the panel is made
    CSaveOptionsModel fits(info);
    // No Poll follows before the checks, so the constructor itself has to ask the host; otherwise
    // the panel would start with the JPEG controls.
    auto* pFits = new CSaveOptionsPanel(frame.pFrame, panelOver(fits));
    EXPECT_TRUE(pFits->Control("IDC_SAVE_HEADER")->IsShown());
    EXPECT_FALSE(pFits->Control("IDC_SAVE_QUALITY")->IsShown());

    host.nFilter = 0;  // no type known yet: the document's own type stays
    // Starts again from the same JPEG document, so the quality field shown below comes from the
    // document and not from the FITS choice made above.
    CSaveOptionsModel own(info);
    auto* pOwn = new CSaveOptionsPanel(frame.pFrame, panelOver(own));
    pOwn->Poll();
    EXPECT_TRUE(pOwn->Control("IDC_SAVE_QUALITY")->IsShown());
    host.nFilter = 3;
    pOwn->Poll();
    EXPECT_TRUE(pOwn->Control("IDC_SAVE_HEADER")->IsShown());
    EXPECT_FALSE(pOwn->Control("IDC_SAVE_QUALITY")->IsShown());
    host.nFilter = 0;  // and a lost answer does not undo the choice
    pOwn->Poll();
    EXPECT_TRUE(pOwn->Control("IDC_SAVE_HEADER")->IsShown());
}

TEST(FileMenuDialogs, ClearMetricsAnswers)
{
    CClearMetricsDlg dlg(nullptr);
    EXPECT_EQ(dlg.GetTitle(), "Clear Metrics");
    const int nAnswer = ShowAndAct(dlg, [&] { Click(dlg.FindWindow(wxID_CANCEL)); });
    EXPECT_EQ(nAnswer, wxID_CANCEL);
}

namespace {

// Acts on the real file chooser once it shows its panel, then ends it with
// the given answer. The native dialog is not among wx's top-level windows,
// so the driver learns of it from the events of its panel; a timer drives
// it, since the chooser runs its own modal loop. The chooser is ended even
// when act() fails an expectation.
class CChooserDriver : public wxEvtHandler, public wxEventFilter {
public:
    // A driver has to be created before the chooser is opened, because the call that opens it
    // blocks and the driver does all its work during that call.
    CChooserDriver(std::function<void(wxFileDialog&)> act, int nAnswer)
        : m_act(std::move(act)), m_nAnswer(nAnswer), m_timer(this)
    {
        // An event filter is global in wx: it sees the events of the whole program until it is
        // removed.
        wxEvtHandler::AddFilter(this);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        m_timer.Start(50);
    }
    // wx keeps a bare pointer to the filter, so it must be taken out before the object is gone.
    // The timer stops in its own destructor.
    ~CChooserDriver() override { wxEvtHandler::RemoveFilter(this); }
    // True once act has returned, even if it left early on a failed assertion. Tests check it
    // because a chooser that never showed its panel would otherwise go unnoticed.
    bool Acted() const { return m_bActed; }

    int FilterEvent(wxEvent& event) override
    {
        // The search ends with the first dialog found. m_bActed keeps it from starting again while
        // the closing dialog still sends events, which would leave m_pDialog pointing at a window
        // about to disappear.
        if (m_pDialog == nullptr && !m_bActed) {
            // Climbs from the window that sent the event through its parents until it meets the
            // file dialog. An event that did not come from a window gives null, and the loop does
            // not start.
            for (auto* p = wxDynamicCast(event.GetEventObject(), wxWindow); p; p = p->GetParent()) {
                if (auto* pDialog = wxDynamicCast(p, wxFileDialog)) {
                    m_pDialog = pDialog;
                    m_pFolder = std::make_unique<CChooserFolderWatch>(*pDialog);
                    break;
                }
            }
        }
        // The filter only watches: Event_Skip lets the event go on to its normal handlers.
        return Event_Skip;
    }

private:
    void Tick()
    {
        wxFileDialog* pDialog = m_pDialog;
        // The dialog may be known well before it is usable, since events of its panel arrive
        // during construction. Acting waits until the modal loop runs and the panel is really on
        // screen; until then each tick only adds to the count.
        if (!pDialog || !pDialog->IsModal() || !pDialog->GetExtraControl() ||
            !pDialog->GetExtraControl()->IsShownOnScreen()) {
            if (++m_nTicks > 200)  // 10 s without a chooser on screen
                m_timer.Stop();
            return;
        }
        // Stopped before pumping, because PumpFor handles timer events too: another tick would
        // enter this function again and act twice.
        m_timer.Stop();
        PumpFor(std::chrono::milliseconds(200));  // let the chooser settle its layout
        // and end reading its folder: its last step works on its file list,
        // gone once the chooser ends.
        m_pFolder->Wait();
        m_pFolder.reset();
        m_act(*pDialog);
        // Both members are set before EndModal, so that events sent while the dialog closes find
        // the driver finished and no stale pointer is left behind.
        m_bActed = true;
        m_pDialog = nullptr;
        pDialog->EndModal(m_nAnswer);
    }

    std::function<void(wxFileDialog&)> m_act;
    int m_nAnswer;
    wxTimer m_timer;
    wxFileDialog* m_pDialog = nullptr;
    std::unique_ptr<CChooserFolderWatch> m_pFolder;
    int m_nTicks = 0;
    bool m_bActed = false;
};

}  // namespace

TEST(FileDialogPanels, OpenPanelInsideTheFileChooser)
{
    CTempDir tmp;
    tOpenRequest current;
    tOpenDialogSetup setup;
    setup.pCurrent = &current;
    setup.strWorkingDir = tmp.Path().generic_string();
    // A failed ASSERT_NE leaves just this lambda, so the driver goes on to end the chooser and the
    // test cannot hang in it.
    CChooserDriver driver(
        [](wxFileDialog& dlg) {
            auto* pPanel = dynamic_cast<COpenOptionsPanel*>(dlg.GetExtraControl());
            ASSERT_NE(pPanel, nullptr);
            Click(pPanel->Control("IDC_OPEN_TYPE_DARK"));
            EXPECT_EQ(pPanel->Model().OpenImageType(), 1);
        },
        wxID_CANCEL);
    EXPECT_FALSE(RunOpenFileDialog(nullptr, setup));
    EXPECT_TRUE(driver.Acted());
}

TEST(FileDialogPanels, SavePanelInsideTheFileChooser)
{
    CTempDir tmp;
    docfakes::tDocWorld world;
    CQuenMarkDocModel& doc = world.NewDoc();
    // Set before the dialog opens, because the order of the type list and the initial selection
    // depend on the document's own type.
    doc.m_nFileType = ImageFileFITS;
    tSaveAsChoices choices;
    CChooserDriver driver(
        [](wxFileDialog& dlg) {
            auto* pPanel = dynamic_cast<CSaveOptionsPanel*>(dlg.GetExtraControl());
            ASSERT_NE(pPanel, nullptr);
            // A FITS document: its own type comes first and is selected, so
            // the FITS controls are there as soon as the panel shows.
            for (const char* psz : {"IDC_SAVE_HEADER", "IDC_SAVE_BOTTOMLEFT", "IDC_SAVE_PLANES"})
                EXPECT_TRUE(pPanel->Control(psz)->IsShown()) << psz;
            Click(pPanel->Control("IDC_SAVE_BOTTOMLEFT"));

            // The list is FITS, TIFF, JPEG: choosing TIFF in the chooser
            // hides them once the panel has looked again, JPEG shows the
            // quality.
            dlg.SetFilterIndex(1);
            // Half a second of event handling gives the panel time for its next look at the
            // chooser; checking at once would still find the FITS controls.
            PumpFor(std::chrono::milliseconds(500));
            EXPECT_FALSE(pPanel->Control("IDC_SAVE_HEADER")->IsShown());
            EXPECT_FALSE(pPanel->Control("IDC_SAVE_QUALITY")->IsShown());
            dlg.SetFilterIndex(2);
            PumpFor(std::chrono::milliseconds(500));
            EXPECT_TRUE(pPanel->Control("IDC_SAVE_QUALITY")->IsShown());
            EXPECT_FALSE(pPanel->Control("IDC_SAVE_HEADER")->IsShown());
        },
        wxID_CANCEL);
    EXPECT_FALSE(RunSaveAsDialog(nullptr, doc, tmp.Path() / "m42.fit", 80, choices));
    EXPECT_TRUE(driver.Acted());
}

TEST(FileDialogPanels, OpenPanelControlsExplainThemselvesOnF1OrARightClick)
{
    tFrame frame;
    tOpenRequest current;
    COpenOptionsPanel::tSetup setup;
    setup.pCurrent = &current;
    auto* pPanel = new COpenOptionsPanel(frame.pFrame, setup);
    frame.pFrame->SetClientSize(pPanel->GetBestSize());
    frame.pFrame->Show();
    pPanel->SetFilter(4, "");
    PumpFor(std::chrono::milliseconds(100));

    // The table below holds bare pointers into these two strings, so they have to live as long as
    // the loop that reads it.
    const std::string strOrigin =
        "Specifies the FITS axis origin. Use the Preferences dialog to change the default value that appears here.";
    const std::string strInteger = "Specifies the type of 16- or 32-bit FITS integer data. Use the Preferences "
                                   "dialog to change the default value that appears here.";
    struct tCase {
        const char* pszControl;
        bool bF1;              // F1 with the focus there, else a right click
        const char* pszShown;  // null: no pop-up
    } cases[] = {
        {"IDC_OPEN_TOPLEFT", false, strOrigin.c_str()},
        {"IDC_OPEN_BOTTOMLEFT", true, strOrigin.c_str()},
        {"IDC_OPEN_UNSIGNED", true, strInteger.c_str()},
        {"IDC_OPEN_SIGNED", false, strInteger.c_str()},
        // Controls without a text of their own say so.
        {"IDC_OPEN_16_RAW", true, kNoHelpTopic},
        {"IDC_OPEN_TYPE_DARK", false, kNoHelpTopic},
        // F1 elsewhere is left to the dialog.
        {"IDC_OPEN_TYPE_DARK", true, nullptr},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(std::string(c.pszControl) + (c.bF1 ? " F1" : " right click"));
        wxWindow* pControl = pPanel->Control(c.pszControl);
        ASSERT_NE(pControl, nullptr);
        CHelpTextPopup* pShown = nullptr;
        // Looks through the control's children afresh on each call, as a pop-up that was closed
        // may already be deleted and an old pointer to it must not be used.
        auto popup = [&] {
            for (wxWindow* p : pControl->GetChildren())
                if (auto* pPopup = dynamic_cast<CHelpTextPopup*>(p))
                    return pPopup;
            return static_cast<CHelpTextPopup*>(nullptr);
        };
        if (c.bF1) {
            pControl->SetFocus();
            // Focus may arrive only after further events. The key is sent to the frame and goes to
            // whichever control has the focus, so sending it too early would ask for help on
            // another control.
            PumpUntil([&] { return wxWindow::FindFocus() == pControl; }, std::chrono::milliseconds(1000));
            gtk_input::SendKey(*frame.pFrame, GDK_KEY_F1);
        } else {
            gtk_input::SendButton(*pControl, GDK_BUTTON_PRESS, {3, 3}, 3);
            gtk_input::SendButton(*pControl, GDK_BUTTON_RELEASE, {3, 3}, 3);
        }
        PumpFor(std::chrono::milliseconds(20));
        pShown = popup();
        // This check has to come before the assertion below, which would take the expected absence
        // of a pop-up for a failure.
        if (c.pszShown == nullptr) {
            EXPECT_EQ(pShown, nullptr);
            continue;
        }
        ASSERT_NE(pShown, nullptr);
        EXPECT_EQ(pShown->Text(), c.pszShown);
        pShown->Close();
        // Waits until the pop-up is really gone, or the next case could find it. The last two
        // cases use the same control: a pop-up left by the right click would break the F1 case,
        // which expects none.
        PumpUntil([&] { return popup() == nullptr; }, std::chrono::milliseconds(1000));
    }
}
