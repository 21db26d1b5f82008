/*
 * Drives the preferences dialog through its real controls and checks what reaches the settings.
 * The helpers find a control by its resource name, set it and send the event a user's action would
 * send. ShowAndAct runs a list of such actions inside the modal loop and returns the dialog's
 * answer. The dialog edits a working copy in its model, so the tests look at the controls, at that
 * model, or at a settings record filled from it by CommitPreferences. The last test works on a
 * dialog that is never shown.
 */
#include "app/ui/PreferencesDlg.h"

#include "tests/support/ui/UiTest.h"
#include "tests/support/MemoryProfileStore.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

#include <string>
#include <vector>

namespace {

template <class T>
T* Ctrl(wxWindow& dlg, const char* pszName)
{
    // The search stays inside dlg. A missing name and a control of another class both give null,
    // and the failure message then carries the name.
    T* p = dynamic_cast<T*>(wxWindow::FindWindowById(wxXmlResource::GetXRCID(pszName), &dlg));
    EXPECT_NE(p, nullptr) << pszName;
    return p;
}

// The user's actions, as the controls report them.
void Tick(wxWindow& dlg, const char* pszName, bool bTicked)
{
    wxCheckBox* p = Ctrl<wxCheckBox>(dlg, pszName);
    // SetValue on a check box sends no event, so the dialog's handler would not run without the
    // one built below.
    p->SetValue(bTicked);
    wxCommandEvent event(wxEVT_CHECKBOX, p->GetId());
    event.SetInt(bTicked ? 1 : 0);
    event.SetEventObject(p);
    p->GetEventHandler()->ProcessEvent(event);
}
void Choose(wxWindow& dlg, const char* pszName)
{
    wxRadioButton* p = Ctrl<wxRadioButton>(dlg, pszName);
    // Setting a radio button clears the others of its group but, as with the check box, sends no
    // event.
    p->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, p->GetId());
    event.SetInt(1);
    event.SetEventObject(p);
    p->GetEventHandler()->ProcessEvent(event);
}
void Type(wxWindow& dlg, const char* pszName, const char* pszText)
{
    Ctrl<wxTextCtrl>(dlg, pszName)->SetValue(pszText);  // sends the text event
}
void Click(wxWindow& dlg, const char* pszName)
{
    wxButton* p = Ctrl<wxButton>(dlg, pszName);
    wxCommandEvent event(wxEVT_BUTTON, p->GetId());
    event.SetEventObject(p);
    // ProcessEvent runs the handler before it returns, so the caller can check the effect on its
    // next line.
    p->GetEventHandler()->ProcessEvent(event);
}
std::string TextOf(wxWindow& dlg, const char* pszName)
{
    return Ctrl<wxTextCtrl>(dlg, pszName)->GetValue().ToStdString();
}

// Shows the dialog and, once it is up, runs act on it.
int ShowAndAct(CPreferencesDlg& dlg, std::function<void(CPreferencesDlg&)> act)
{
    // This must be queued before ShowModal, which blocks until the dialog ends; the modal loop
    // then runs act. The actions therefore have to end with a click that closes the dialog, or the
    // test would hang.
    wxTheApp->CallAfter([&dlg, act] { act(dlg); });
    return dlg.ShowModal();
}

TEST(PreferencesDlg, OpensOnTheCopyAndOkTakesEveryPage)
{
    CSettingsRec settings;
    settings.nSizeToAsk = 300;  // outside the spin's table
    settings.nRawToRGBFileType = 2;
    settings.nFITSGreyscaleOpenMode = 2;
    settings.bDontAskSize = true;
    CPreferencesDlg dlg(nullptr, settings, nullptr);
    EXPECT_EQ(TextOf(dlg, "IDC_SATURATION"), "99.900");
    EXPECT_EQ(TextOf(dlg, "IDC_BACKGROUND"), "0.010");
    EXPECT_EQ(TextOf(dlg, "IDC_GAMMA"), "0.65");
    EXPECT_EQ(TextOf(dlg, "IDC_JPEG_QUALITY"), "75");
    EXPECT_EQ(TextOf(dlg, "IDC_MULT_R"), "1.5");
    EXPECT_EQ(TextOf(dlg, "IDC_SIZE_TEXT"), "300M");
    EXPECT_FALSE(Ctrl<wxSpinButton>(dlg, "IDC_SIZE_SPIN")->IsEnabled());
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_RAWTYPE_FITS")->GetValue());
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_STARS_ONLY")->GetValue());
    EXPECT_TRUE(Ctrl<wxCheckBox>(dlg, "IDC_RAW_FITS_OPEN")->GetValue());
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_SIGNED")->GetValue());
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_INTERP_BICUBIC")->GetValue());

    const int nAnswer = ShowAndAct(dlg, [](CPreferencesDlg& d) {
        Tick(d, "IDC_RESIZE_ON_ZOOM", true);
        // The dialog opened with this box ticked and the spin disabled; clearing it has to enable
        // the spin before a size is chosen.
        Tick(d, "IDC_DONT_ASK", false);
        EXPECT_TRUE(Ctrl<wxSpinButton>(d, "IDC_SIZE_SPIN")->IsEnabled());
        d.SpinMovedTo(14);  // one step up from 300
        Choose(d, "IDC_REGVIEW_NEW");
        Choose(d, "IDC_RAWTYPE_TIFF");
        Choose(d, "IDC_STARS_BACKGROUND");
        Type(d, "IDC_JPEG_QUALITY", "100");
        Choose(d, "IDC_AXIS_BOTTOMLEFT");
        Choose(d, "IDC_UNSIGNED");
        Tick(d, "IDC_GAMMA_JPEG", true);
        Type(d, "IDC_SATURATION", "98.5");
        Type(d, "IDC_GAMMA", "1");
        Tick(d, "IDC_RAW_FITS_OPEN", false);
        Choose(d, "IDC_BAYER_BGGR");
        Type(d, "IDC_MULT_B", "2.25");
        Choose(d, "IDC_INTERP_BILINEAR");
        Click(d, "wxID_OK");
    });
    ASSERT_EQ(nAnswer, wxID_OK);
    // Starting from the opening settings means that a field the actions did not touch must come
    // back unchanged.
    CSettingsRec expected = settings;
    expected.bResizeOnZoom = true;
    expected.bDontAskSize = false;
    expected.nSizeToAsk = 500;
    expected.nRegisterView = 1;
    expected.nRawToRGBFileType = 0;
    expected.nStarsView = 2;
    expected.nJPEGQuality = 100;
    expected.nFITSAxisOrigin = 1;
    expected.bFITSDataSigned = false;
    expected.bGammaJPEG = true;
    expected.dScalePercentile = 98.5;
    expected.dGamma = 1.0;
    // Opened as 2, which showed the box ticked; clearing the box gives 1.
    expected.nFITSGreyscaleOpenMode = 1;
    expected.nBayerArray = 3;
    expected.dCameraMultB = 2.25;
    expected.nInterpolation = 2;
    CSettingsRec committed = settings;
    CommitPreferences(dlg.Model(), committed, nullptr);
    // Both records are saved to memory stores and compared key by key, so a mismatch names the
    // setting that differs.
    CMemoryProfileStore a, b;
    SaveSettings(a, committed, SettingsAll);
    SaveSettings(b, expected, SettingsAll);
    // The categories are bit flags, so the shift visits one category per turn, up to and including
    // the interpolation one.
    for (unsigned nCategory = SettingsRawSuffixes; nCategory <= SettingsInterpolation; nCategory <<= 1)
        for (const std::string& strKey : SettingsKeys(nCategory))
            EXPECT_TRUE(*a.Find(kSettingsSection, strKey) == *b.Find(kSettingsSection, strKey)) << strKey;
}

TEST(PreferencesDlg, CancelLeavesTheSettingsAndReopensExactly)
{
    const CSettingsRec settings;
    std::vector<std::string> before;
    const char* texts[] = {"IDC_SATURATION", "IDC_BACKGROUND", "IDC_GAMMA",  "IDC_JPEG_QUALITY",
                           "IDC_MULT_R",     "IDC_MULT_G",     "IDC_MULT_B", "IDC_SIZE_TEXT"};
    {
        // The inner block destroys this dialog before the second one opens, so only the settings
        // could carry an edit over.
        CPreferencesDlg dlg(nullptr, settings, nullptr);
        for (const char* p : texts)
            before.push_back(TextOf(dlg, p));
        const int nAnswer = ShowAndAct(dlg, [](CPreferencesDlg& d) {
            Type(d, "IDC_GAMMA", "0.3");
            Tick(d, "IDC_REVERSE_VIDEO", true);
            // Saving leaves the dialog open, as the actions after it show. The flag it concerns
            // must not be found set in the next dialog's model.
            Click(d, "IDC_SAVE_PREFS");
            d.SpinMovedTo(15);
            Click(d, "wxID_CANCEL");
        });
        EXPECT_EQ(nAnswer, wxID_CANCEL);
    }
    CPreferencesDlg again(nullptr, settings, nullptr);
    for (size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(TextOf(again, texts[i]), before[i]) << texts[i];
    EXPECT_FALSE(Ctrl<wxCheckBox>(again, "IDC_REVERSE_VIDEO")->GetValue());
    EXPECT_FALSE(again.Model().SaveFlag());
}

TEST(PreferencesDlg, AFailedCheckShowsItsPageAndKeepsTheDialog)
{
    CPreferencesDlg dlg(nullptr, CSettingsRec(), nullptr);
    std::vector<std::string> messages;
    // Collects the messages here, so that their text and order can be compared at the end.
    dlg.SetMessageHandler([&](const std::string& str) { messages.push_back(str); });
    const int nAnswer = ShowAndAct(dlg, [&](CPreferencesDlg& d) {
        // Starting on another page proves that the failed check itself brings the Raw page
        // forward.
        d.SetActivePage(PrefPageGeneral);
        Type(d, "IDC_MULT_G", "-2");
        Click(d, "wxID_OK");
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(d.ActivePage(), PrefPageRaw);
        Type(d, "IDC_SATURATION", "99.9");
        // Background now equals saturation, both 99.9, which is refused. The multiplier is still
        // -2, yet only the background message is expected: the first failed check ends the pass,
        // and the Display page's comes before the Raw page's.
        Type(d, "IDC_BACKGROUND", "99.9");
        Click(d, "IDC_SAVE_PREFS");
        EXPECT_FALSE(d.Model().SaveFlag());
        EXPECT_EQ(d.ActivePage(), PrefPageDisplay);
        // Both bad values have to be put right before OK can close the dialog: 0.5 lies below
        // 99.9, and 2 replaces -2.
        Type(d, "IDC_BACKGROUND", "0.5");
        Type(d, "IDC_MULT_G", "2");
        Click(d, "wxID_OK");
    });
    EXPECT_EQ(nAnswer, wxID_OK);
    EXPECT_EQ(messages, (std::vector<std::string>{kPrefMultiplierMessage, kPrefBackgroundMessage}));
}

TEST(PreferencesDlg, FactoryDefaultsRefillOnlyTheActivePage)
{
    CSettingsRec settings;
    settings.dGamma = 0.3;
    settings.bReverseVideo = true;
    settings.nJPEGQuality = 40;
    CPreferencesDlg dlg(nullptr, settings, nullptr);
    dlg.SetActivePage(PrefPageDisplay);
    // This field belongs to another page, so the defaults for the Display page must leave the
    // typed 41 alone.
    Type(dlg, "IDC_JPEG_QUALITY", "41");
    dlg.PressFactoryDefaults();
    EXPECT_EQ(TextOf(dlg, "IDC_GAMMA"), "0.65");
    EXPECT_FALSE(Ctrl<wxCheckBox>(dlg, "IDC_REVERSE_VIDEO")->GetValue());
    EXPECT_EQ(TextOf(dlg, "IDC_JPEG_QUALITY"), "41");
    // The typed text is still only in the control; the working copy keeps the 40 it was opened
    // with.
    EXPECT_EQ(dlg.Model().Working().nJPEGQuality, 40);

    // Help opens the active page's topic.
    std::vector<unsigned> contexts;
    dlg.SetHelpHandler([&](unsigned n) { contexts.push_back(n); });
    dlg.PressHelp();
    EXPECT_EQ(contexts, (std::vector<unsigned>{0x20000 + 173}));

    // The size spin wraps both ways.
    dlg.SetActivePage(PrefPageNewImages);
    dlg.PressFactoryDefaults();
    EXPECT_EQ(TextOf(dlg, "IDC_SIZE_TEXT"), "500M");
    // The position is read anew on each turn, so this makes six single steps up from 500M.
    for (int i = 0; i < 6; ++i)
        dlg.SpinMovedTo(dlg.Model().SizePosition() + 1);
    EXPECT_EQ(TextOf(dlg, "IDC_SIZE_TEXT"), "6G");
    dlg.SpinMovedTo(kSizeSpinMin);
    EXPECT_EQ(TextOf(dlg, "IDC_SIZE_TEXT"), "10M");
    // The spin itself has to follow the model: after the move to its minimum it stands on 1, the
    // position of 10M.
    EXPECT_EQ(Ctrl<wxSpinButton>(dlg, "IDC_SIZE_SPIN")->GetValue(), 1);
    dlg.SpinMovedTo(kSizeSpinMax);
    // The working copy holds the size in megabytes, so the 6G reached above is 6000 here.
    EXPECT_EQ(dlg.Model().Working().nSizeToAsk, 6000);
}

}  // namespace
