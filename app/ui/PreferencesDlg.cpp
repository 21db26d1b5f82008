/*
 * Connects the controls of the preferences pages to the model's working copy through tables of
 * control names and settings. BindControls carries user input into the model, and ShowPage carries
 * the model's values back into the controls of one page. The size controls have their own path,
 * because a spin move is turned into a step that the model resolves before ShowSize displays the
 * result. OK, Save Preferences and Apply hand the work to the model and pass its result to Report,
 * which leads the user to the field that failed.
 */
#include "app/ui/PreferencesDlg.h"

#include "app/MessageBoxModel.h"
#include "platform/MessageBoxes.h"
#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <vector>

namespace {

// One check box and the bool it edits. The pointer to member lets a single handler and a single
// display loop serve every row; page tells ShowPage when to refresh it.
struct tCheck {
    tPrefPage page;
    const char* pszName;
    bool CSettingsRec::*pField;
};
const tCheck kChecks[] = {
    {PrefPageGeneral, "IDC_RESIZE_ON_ZOOM", &CSettingsRec::bResizeOnZoom},
    {PrefPageGeneral, "IDC_GROUP_COORDS", &CSettingsRec::bGroupCoords},
    {PrefPageNewImages, "IDC_DONT_ASK", &CSettingsRec::bDontAskSize},
    {PrefPageStars, "IDC_VIEW_REVERT", &CSettingsRec::bViewRevert},
    {PrefPageDisplay, "IDC_SCALE_FITS", &CSettingsRec::bScaleFITS},
    {PrefPageDisplay, "IDC_GAMMA_FITS", &CSettingsRec::bGammaFITS},
    {PrefPageDisplay, "IDC_SCALE_RAW", &CSettingsRec::bScaleRAW},
    {PrefPageDisplay, "IDC_GAMMA_RAW", &CSettingsRec::bGammaRAW},
    {PrefPageDisplay, "IDC_SCALE_TIFF", &CSettingsRec::bScaleTIFF},
    {PrefPageDisplay, "IDC_GAMMA_TIFF", &CSettingsRec::bGammaTIFF},
    {PrefPageDisplay, "IDC_SCALE_JPEG", &CSettingsRec::bScaleJPEG},
    {PrefPageDisplay, "IDC_GAMMA_JPEG", &CSettingsRec::bGammaJPEG},
    {PrefPageDisplay, "IDC_SCALE_DEEP", &CSettingsRec::bScaleDeep},
    {PrefPageDisplay, "IDC_GAMMA_DEEP", &CSettingsRec::bGammaDeep},
    {PrefPageDisplay, "IDC_REVERSE_VIDEO", &CSettingsRec::bReverseVideo},
    {PrefPageRaw, "IDC_USE_DISPLAY_CACHE", &CSettingsRec::bUseDisplayCache},
};

// A group of radio buttons and the setting it shows: get gives the index of
// the checked button, set stores a clicked one.
struct tRadios {
    tPrefPage page;
    // The order matters: a button's position here is the index that get returns and set receives.
    std::vector<const char*> names;
    // An index outside names matches no button, so ShowPage then checks none of the group.
    int (*get)(const CSettingsRec&);
    void (*set)(CSettingsRec&, int);
};
// The table is built at the first call and lives until the program ends. BindControls keeps
// references to its elements inside event handlers, so it must go on being returned by reference
// and must not be changed afterwards.
const std::vector<tRadios>& RadioGroups()
{
    // Some settings are not stored as the button index and are converted both ways. Interpolation
    // is stored from 1, so a stored 2 gives index 1, the bilinear button, and clicking that stores
    // 1 + 1 = 2. The signed flag is inverted: true gives index 0.
    static const std::vector<tRadios> groups = {
        {PrefPageNewImages,
         {"IDC_REGVIEW_BOTH", "IDC_REGVIEW_NEW"},
         [](const CSettingsRec& s) { return s.nRegisterView; },
         [](CSettingsRec& s, int n) { s.nRegisterView = n; }},
        // TIFF gives 0 and FITS 2; any other value shows as FITS.
        {PrefPageNewImages,
         {"IDC_RAWTYPE_TIFF", "IDC_RAWTYPE_FITS"},
         [](const CSettingsRec& s) { return s.nRawToRGBFileType != 0 ? 1 : 0; },
         [](CSettingsRec& s, int n) { s.nRawToRGBFileType = n == 0 ? 0 : 2; }},
        {PrefPageStars,
         {"IDC_STARS_NORMAL", "IDC_STARS_ONLY", "IDC_STARS_BACKGROUND"},
         [](const CSettingsRec& s) { return s.nStarsView; },
         [](CSettingsRec& s, int n) { s.nStarsView = n; }},
        {PrefPageImageIO,
         {"IDC_AXIS_TOPLEFT", "IDC_AXIS_BOTTOMLEFT"},
         [](const CSettingsRec& s) { return s.nFITSAxisOrigin; },
         [](CSettingsRec& s, int n) { s.nFITSAxisOrigin = n; }},
        {PrefPageImageIO,
         {"IDC_SCHEME_PIXELS", "IDC_SCHEME_PLANES"},
         [](const CSettingsRec& s) { return s.nFITSColourScheme; },
         [](CSettingsRec& s, int n) { s.nFITSColourScheme = n; }},
        {PrefPageImageIO,
         {"IDC_SIGNED", "IDC_UNSIGNED"},
         [](const CSettingsRec& s) { return s.bFITSDataSigned ? 0 : 1; },
         [](CSettingsRec& s, int n) { s.bFITSDataSigned = n == 0; }},
        {PrefPageRaw,
         {"IDC_BAYER_RGGB", "IDC_BAYER_GRBG", "IDC_BAYER_GBRG", "IDC_BAYER_BGGR"},
         [](const CSettingsRec& s) { return s.nBayerArray; },
         [](CSettingsRec& s, int n) { s.nBayerArray = n; }},
        {PrefPageInterpolation,
         {"IDC_INTERP_BICUBIC", "IDC_INTERP_BILINEAR"},
         [](const CSettingsRec& s) { return s.nInterpolation - 1; },
         [](CSettingsRec& s, int n) { s.nInterpolation = n + 1; }},
    };
    return groups;
}

// One edit box and the model field whose text it holds. TextOf searches these rows by field,
// BindControls uses them for typing and ShowPage for display.
struct tText {
    tPrefPage page;
    tPrefField field;
    const char* pszName;
};
constexpr tText kTexts[] = {
    {PrefPageDisplay, tPrefField::Saturation, "IDC_SATURATION"},
    {PrefPageDisplay, tPrefField::Background, "IDC_BACKGROUND"},
    {PrefPageDisplay, tPrefField::Gamma, "IDC_GAMMA"},
    {PrefPageImageIO, tPrefField::JPEGQuality, "IDC_JPEG_QUALITY"},
    {PrefPageRaw, tPrefField::MultiplierR, "IDC_MULT_R"},
    {PrefPageRaw, tPrefField::MultiplierG, "IDC_MULT_G"},
    {PrefPageRaw, tPrefField::MultiplierB, "IDC_MULT_B"},
};

}  // namespace

// The controls exist only after LoadDialog, so every lookup comes after it. All pages are filled
// at once, which is why changing the page needs no refresh. The images pointer is kept and not
// owned: when it is not null, the images must outlive the dialog.
CPreferencesDlg::CPreferencesDlg(wxWindow* pParent, const CSettingsRec& settings, IPrefsImages* pImages)
    : m_model(settings), m_pImages(pImages)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CPreferencesDlg");
    m_pPages = XRCCTRL(*this, "IDC_PREFS_PAGES", wxNotebook);
    m_pSpin = XRCCTRL(*this, "IDC_SIZE_SPIN", wxSpinButton);
    // The range has to be set before ShowPage puts the model's position into the control.
    m_pSpin->SetRange(kSizeSpinMin, kSizeSpinMax);
    m_showMessage = [](const std::string& strText) {
        ProgramMessageBox(strText, "QuenMark", MbOk | MbIconExclamation | MbShowAlways);
    };
    BindControls();
    for (int i = 0; i < PrefPageCount; ++i)
        ShowPage(static_cast<tPrefPage>(i));
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

// Gives null for a field without a row in kTexts. Report uses the result directly, so each field
// that can fail validation needs a row there.
wxTextCtrl* CPreferencesDlg::TextOf(tPrefField field) const
{
    for (const tText& t : kTexts)
        if (t.field == field)
            return XRCCTRL(*this, t.pszName, wxTextCtrl);
    return nullptr;
}

void CPreferencesDlg::BindControls()
{
    for (const tCheck& c : kChecks) {
        XRCCTRL(*this, c.pszName, wxCheckBox)->Bind(wxEVT_CHECKBOX, [this, c](wxCommandEvent& event) {
            m_model.Working().*c.pField = event.IsChecked();
            // This box also governs the size controls, so they are shown again at once to bring
            // their enabled state up to date.
            if (c.pField == &CSettingsRec::bDontAskSize)
                ShowSize();
        });
    }
    // Kept out of kChecks because its setting is a number: ticked stores 2 and unticked stores 1.
    // ShowPage ticks the box for 2 only, so any other stored value shows as unticked.
    XRCCTRL(*this, "IDC_RAW_FITS_OPEN", wxCheckBox)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) {
        m_model.Working().nFITSGreyscaleOpenMode = event.IsChecked() ? 2 : 1;
    });
    for (const tRadios& g : RadioGroups()) {
        for (size_t i = 0; i < g.names.size(); ++i) {
            // The group is captured by reference, which holds because RadioGroups returns a static
            // table; the index is captured by value because it changes with the loop.
            XRCCTRL(*this, g.names[i], wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this, &g, i](wxCommandEvent&) {
                g.set(m_model.Working(), static_cast<int>(i));
            });
        }
    }
    for (const tText& t : kTexts) {
        // Runs at each change of the text, so the model may hold half-typed input until one of the
        // buttons validates it.
        XRCCTRL(*this, t.pszName, wxTextCtrl)->Bind(wxEVT_TEXT, [this, t](wxCommandEvent& event) {
            m_model.SetText(t.field, event.GetString().ToStdString(wxConvUTF8));
        });
    }
    m_pSpin->Bind(wxEVT_SPIN, [this](wxSpinEvent& event) { SpinMovedTo(event.GetPosition()); });

    // Handling the click here without skipping it keeps wxDialog from closing the box by itself,
    // which would happen even after a failed validation.
    XRCCTRL(*this, "wxID_OK", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressOk(); });
    XRCCTRL(*this, "IDC_SAVE_PREFS", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressSavePreferences(); });
    XRCCTRL(*this, "IDC_FACTORY_DEFAULTS", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        PressFactoryDefaults();
    });
    XRCCTRL(*this, "IDC_APPLY", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressApply(); });
    XRCCTRL(*this, "IDC_PREFS_HELP", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressHelp(); });
}

// Only reads the working copy. It is called for every page at the start and again for a page whose
// settings were reset.
void CPreferencesDlg::ShowPage(tPrefPage page)
{
    const CSettingsRec& s = m_model.Working();
    for (const tCheck& c : kChecks)
        if (c.page == page)
            XRCCTRL(*this, c.pszName, wxCheckBox)->SetValue(s.*c.pField);
    if (page == PrefPageRaw)
        XRCCTRL(*this, "IDC_RAW_FITS_OPEN", wxCheckBox)->SetValue(s.nFITSGreyscaleOpenMode == 2);
    for (const tRadios& g : RadioGroups()) {
        if (g.page != page)
            continue;
        // For a stored raw file type of 2, get returns 1: the second button is checked and the
        // first cleared.
        const int n = g.get(s);
        for (size_t i = 0; i < g.names.size(); ++i)
            XRCCTRL(*this, g.names[i], wxRadioButton)->SetValue(static_cast<int>(i) == n);
    }
    // ChangeValue sends no text event, unlike SetValue, so filling a box does not feed its text
    // back into the model.
    for (const tText& t : kTexts)
        if (t.page == page)
            XRCCTRL(*this, t.pszName, wxTextCtrl)->ChangeValue(wxString::FromUTF8(m_model.Text(t.field)));
    if (page == PrefPageNewImages)
        ShowSize();
}

// Brings the spin control, its text and their enabled state in line with the model. m_nSpinPos is
// set together with the control because SpinMovedTo compares the next reported position with it.
void CPreferencesDlg::ShowSize()
{
    m_nSpinPos = m_model.SizePosition();
    m_pSpin->SetValue(m_nSpinPos);
    XRCCTRL(*this, "IDC_SIZE_TEXT", wxTextCtrl)->ChangeValue(m_model.SizeTextShown());
    const bool bEnable = m_model.SizeControlsEnabled();
    m_pSpin->Enable(bEnable);
    XRCCTRL(*this, "IDC_SIZE_TEXT", wxTextCtrl)->Enable(bEnable);
    XRCCTRL(*this, "IDC_SIZE_LABEL", wxStaticText)->Enable(bEnable);
}

void CPreferencesDlg::SpinMovedTo(int nPosition)
{
    // The control wraps by itself, so the direction is read from the step:
    // from the last position to the first is a step up, and the reverse a
    // step down.
    int nDirection = nPosition > m_nSpinPos ? +1 : -1;
    // At the upper end the comparison above gives -1, since the first position is lower than the
    // last, so the wrap has to override it before the model is stepped.
    if (m_nSpinPos == kSizeSpinMax && nPosition == kSizeSpinMin)
        nDirection = +1;
    else if (m_nSpinPos == kSizeSpinMin && nPosition == kSizeSpinMax)
        nDirection = -1;
    // An unchanged position would count as a step down by the comparison above, so it must leave
    // before StepSize.
    if (nPosition == m_nSpinPos)
        return;
    // The model receives only a direction, so a jump over several positions is still one step.
    // ShowSize then puts the position the model chose back into the control.
    m_model.StepSize(nDirection);
    ShowSize();
}

// The notebook's pages must be in the order of tPrefPage, because the selection index is cast
// directly.
tPrefPage CPreferencesDlg::ActivePage() const
{
    return static_cast<tPrefPage>(m_pPages->GetSelection());
}

void CPreferencesDlg::SetActivePage(tPrefPage page)
{
    m_pPages->SetSelection(page);
}

// Returns true when there was no failure. Otherwise the page is changed first so that the field is
// visible, then the message is shown, and the focus is set last because the default message box
// takes it while open.
bool CPreferencesDlg::Report(const std::optional<tPrefFailure>& failure)
{
    if (!failure)
        return true;
    SetActivePage(failure->page);
    // An empty handler drops just the message; the page and the focus still move to the field.
    if (m_showMessage)
        m_showMessage(failure->strMessage);
    wxTextCtrl* pText = TextOf(failure->field);
    pText->SetFocus();
    // With the whole text selected, typing replaces the rejected value.
    pText->SelectAll();
    return false;
}

void CPreferencesDlg::PressOk()
{
    // The model's Ok runs whether or not the dialog is modal; only the closing depends on that. A
    // failure leaves the dialog open on the field at fault.
    if (Report(m_model.Ok(m_pImages)) && IsModal())
        EndModal(wxID_OK);
}

void CPreferencesDlg::PressSavePreferences()
{
    // The dialog stays open either way, so the result of Report is not needed.
    Report(m_model.SavePreferences());
}

void CPreferencesDlg::PressFactoryDefaults()
{
    // The page is read once, so the page that is reset is also the one redrawn. Other pages are
    // not refreshed and would show old values if the reset reached their settings.
    const tPrefPage page = ActivePage();
    m_model.FactoryDefaults(page);
    ShowPage(page);
}

void CPreferencesDlg::PressHelp()
{
    // There is no handler until SetHelpHandler gives one, and until then Help does nothing.
    if (m_showHelp)
        m_showHelp(BoxHelpContext(PrefPageHelpId(ActivePage())));
}

void CPreferencesDlg::PressApply()
{
    // Apply takes a reference, so null is sorted out here, while Ok accepts the pointer as it is.
    // Without images the display fields are still validated, and a wrong entry is reported in the
    // same way.
    if (m_pImages)
        Report(m_model.Apply(*m_pImages));
    else
        Report(m_model.ValidateDisplay());
}
