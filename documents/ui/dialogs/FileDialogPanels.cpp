/*
 * Puts option panels into the file choosers for opening and saving, and runs both choosers to a
 * result. A panel passes the user's clicks to a model and redraws its controls from that model; a
 * timer polls the host dialog for the selected type, and the Open panel also follows the file
 * name. The run functions build the filters, leave a setup in a global pointer for the toolkit's
 * plain creator function, show the dialog modally and clear the pointer. The Open choices are then
 * read from the panel's model while its dialog still exists, the Save choices from a model that
 * the run function owns.
 */
#include "documents/ui/dialogs/FileDialogPanels.h"
#include "documents/ui/dialogs/SharedWidgets.h"

#include "documents/DocModel.h"
#include "imagedata/BayerPatterns.h"
#include "imagefiles/FITSParms.h"
#include "imagefiles/ui/FITSHeaderDlg.h"
#include "imagefiles/ui/RawParmsDlg.h"
#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace {

// Time between two polls of the host dialog: a new type or name reaches the panel about a fifth of
// a second late at most.
constexpr int kPollMs = 200;
// Strings outside the toolkit are held as UTF-8. The conversion is spelled out so that names with
// accents don't depend on the current locale.
wxString Wx(const std::string& str)
{
    return wxString::FromUTF8(str);
}

// Default, Normal, Dark frame, Flat field (Bias is not offered).
constexpr const char* kTypeRadios[] = {"IDC_OPEN_TYPE_DEFAULT", "IDC_OPEN_TYPE_NORMAL", "IDC_OPEN_TYPE_DARK",
                                       "IDC_OPEN_TYPE_FLAT"};
// The position in this array is the choice number that ChooseFits16 takes and Fits16Choice
// returns, so the order must stay in step with the model.
constexpr const char* kFits16Radios[] = {"IDC_OPEN_16_DEFAULT", "IDC_OPEN_16_GREY", "IDC_OPEN_16_RAW"};

// Takes the flag as an argument so that callers can pass a model's answer directly for showing and
// hiding.
void ShowIn(wxWindow* pWindow, bool bShow)
{
    pWindow->Show(bShow);
}

// Creates pPanel on pParent holding the resource panel pszName, which is
// never laid out smaller than the size that all its controls need.
// GTK's file chooser takes the height of its extra panel from the panel's
// size when it is created, and gives it the chooser's own width whatever
// the panel needs: a panel whose sizer followed that allocation would
// squeeze its radio buttons below their minimum, which GTK refuses with a
// critical on every layout. So the content is loaded and prepared on a
// hidden window first and measured; the panel is created at that size and
// places the content at no less than it, clipping rather than squeezing
// when the chooser is narrower (the user widens the dialog to see the
// rest). prepare() fills what changes the content's size (list items).
void CreateAtFullSize(wxPanel* pPanel, wxWindow* pParent, const char* pszName,
                      const std::function<void(wxWindow& content)>& prepare)
{
    // The resources must be loaded before LoadPanel can find pszName.
    LoadProgramResources();
    // This frame is never shown. It only gives the content a parent while it is filled and
    // measured.
    auto* pProbe = new wxFrame(nullptr, wxID_ANY, wxString());
    wxPanel* pContent = wxXmlResource::Get()->LoadPanel(pProbe, pszName);
    if (prepare)
        prepare(*pContent);
    // Measured after prepare, so that list items count towards the width. The resource panel must
    // have a sizer at its top level, since it is used without a test.
    const wxSize full = pContent->GetSizer()->GetMinSize();
    pPanel->SetMinSize(full);
    // The panel was default-constructed, so its window comes into being only here, already at the
    // full size that GTK will read.
    pPanel->Create(pParent, wxID_ANY, wxDefaultPosition, full);
    // The content must move to its new parent before the frame is destroyed, or it would be
    // destroyed along with it.
    pContent->Reparent(pPanel);
    pProbe->Destroy();
    pContent->SetSize(full);
    pContent->Layout();
    // Takes the larger of the given and the full size in each direction. With a full size of 600 x
    // 120 and 480 x 150 given, the content becomes 600 x 150 and its right edge is clipped. The
    // captured content is a child of pPanel, so it lives as long as the panel's own handling of
    // sizes needs it.
    pPanel->Bind(wxEVT_SIZE, [pContent, full](wxSizeEvent& event) {
        const wxSize given = event.GetSize();
        pContent->SetSize(0, 0, std::max(given.x, full.x), std::max(given.y, full.y));
        pContent->Layout();
    });
}

// Lays out again the content that CreateAtFullSize put in pPanel.
void LayOutContent(wxWindow& panel)
{
    // The content is the panel's first child because CreateAtFullSize moves it into a panel that
    // is still empty.
    if (!panel.GetChildren().empty())
        panel.GetChildren().front()->Layout();
}

}  // namespace

// Both values are read from the dialog's model after OK, while the dialog is still alive. Cancel
// gives nullopt, which TakeRawResult passes on to the model as an edit that ended without values.
std::optional<std::pair<int, std::array<double, 3>>> EditRawParmsInDialog(wxWindow* pParent, int nPattern,
                                                                          const std::array<double, 3>& mult)
{
    CRAWParmsDlg::tSetup setup;
    setup.nPattern = nPattern;
    setup.mult = mult;
    CRAWParmsDlg dlg(pParent, setup);
    if (dlg.ShowModal() != wxID_OK)
        return std::nullopt;
    return std::make_pair(dlg.Model().Pattern(), dlg.Model().Multipliers());
}

// The caller's header is replaced only on OK. After Cancel it is as it was, so a false result
// needs no undoing.
bool EditHeaderInDialog(wxWindow* pParent, CFITSDesc& header, const std::string& strTitle)
{
    CFITSHdrDlg dlg(pParent, header, strTitle, true);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    header = dlg.TakeHeader();
    return true;
}

// ---- Open panel ------------------------------------------------------------------

COpenOptionsPanel::COpenOptionsPanel(wxWindow* pParent, tSetup setup)
    : m_setup(std::move(setup)), m_model(m_setup.settings, *m_setup.pCurrent), m_poll(this)
{
    // The model is already built from m_setup here, which relies on m_setup being declared before
    // m_model. pCurrent is dereferenced for that and must not be null. The controls exist only
    // after this call, so the XRCCTRL lookups have to follow it.
    CreateAtFullSize(this, pParent, "COpenOptionsPanel", nullptr);
    // The index is captured by value, as the loop variable is gone when the handler runs; it is
    // the number the model knows the type by.
    for (int n = 0; n < 4; ++n)
        XRCCTRL(*this, kTypeRadios[n], wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this, n](wxCommandEvent&) {
            m_model.ChooseImageType(n);
        });
    for (int n = 0; n < 3; ++n)
        XRCCTRL(*this, kFits16Radios[n], wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this, n](wxCommandEvent&) {
            OnFits16(n);
        });
    // Axis origin is 0 for top left and 1 for bottom left, the same numbers that are compared
    // below when the first state is set.
    XRCCTRL(*this, "IDC_OPEN_TOPLEFT", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_model.ChooseAxisOrigin(0);
    });
    XRCCTRL(*this, "IDC_OPEN_BOTTOMLEFT", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_model.ChooseAxisOrigin(1);
    });
    // Integer choice is 0 for signed and 1 for unsigned, matching the first state set below.
    XRCCTRL(*this, "IDC_OPEN_SIGNED", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_model.ChooseInteger(0);
    });
    XRCCTRL(*this, "IDC_OPEN_UNSIGNED", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_model.ChooseInteger(1);
    });
    XRCCTRL(*this, "IDC_OPEN_DISPLAY_CACHE", wxCheckBox)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
        m_model.SetDisplayCache(e.IsChecked());
    });
    XRCCTRL(*this, "IDC_OPEN_DEFAULT_BEHAVIOUR", wxCheckBox)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        OnDefaultBehaviour();
    });
    XRCCTRL(*this, "IDC_OPEN_RAW_PARMS", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EditRaw(); });
    XRCCTRL(*this, "IDC_OPEN_SUFFIXES", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (m_setup.editSuffixes && m_setup.editSuffixes(this)) {
            // Set before the dialog is ended, because EndWithoutChoice makes it return as if
            // cancelled. This flag is what lets RunOpenFileDialog tell a restart from a real
            // Cancel.
            m_bShowAgain = true;
            if (m_setup.pState)
                m_setup.pState->EndWithoutChoice();
        }
    });

    // Setting a radio button or check box from code raises no event, so showing the model's values
    // here doesn't run the handlers bound above.
    XRCCTRL(*this, m_model.AxisOrigin() == 1 ? "IDC_OPEN_BOTTOMLEFT" : "IDC_OPEN_TOPLEFT", wxRadioButton)
        ->SetValue(true);
    XRCCTRL(*this, m_model.IntegerChoice() == 1 ? "IDC_OPEN_UNSIGNED" : "IDC_OPEN_SIGNED", wxRadioButton)
        ->SetValue(true);
    XRCCTRL(*this, "IDC_OPEN_DISPLAY_CACHE", wxCheckBox)->SetValue(m_model.DisplayCache());
    // The FITS choices explain themselves on F1 or a right click.
    BindControlHelp(*this, OpenControlHelp);
    // The timer was constructed with this panel as its owner, so its events arrive here.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    // Without a host there is nothing to poll; the panel then changes only through direct calls of
    // SetFilter and SetFileName.
    if (m_setup.pState)
        m_poll.Start(kPollMs);
    ShowControls();
}

// Searches the panel's descendants by resource name. An unknown name gives null, and the callers
// here use the result without a test, so the names must match the resource.
wxWindow* COpenOptionsPanel::Control(const char* pszName) const
{
    return FindWindow(wxXmlResource::GetXRCID(pszName));
}

// A new type takes the file name along with it, so one poll makes at most one update.
// m_nLastFilter starts at -1, so the first known type, even 1, counts as a change. An index of 0
// leaves the type alone but still lets a changed name through.
void COpenOptionsPanel::Poll()
{
    if (!m_setup.pState)
        return;
    const int nFilter = m_setup.pState->FilterIndex();
    const std::string strName = m_setup.pState->FileName();
    if (nFilter >= 1 && nFilter != m_nLastFilter)
        SetFilter(nFilter, strName);
    else if (strName != m_strLastName)
        SetFileName(strName);
}

// Both values are remembered before the model is told, so the next poll finds no difference and
// doesn't repeat the update.
void COpenOptionsPanel::SetFilter(int nIndex, const std::string& strFileName)
{
    m_nLastFilter = nIndex;
    m_strLastName = strFileName;
    m_model.SetFilterIndex(nIndex, strFileName);
    ShowControls();
}

// Only the name is new here; the model works out what it means for the type already set.
void COpenOptionsPanel::SetFileName(const std::string& strFileName)
{
    m_strLastName = strFileName;
    m_model.FileNameChanged(strFileName);
    ShowControls();
}

// Redraws the panel from the model and can be called at any time. The FITS groups stay visible and
// are only greyed, while the other controls come and go, which is why the content is laid out
// again at the end.
void COpenOptionsPanel::ShowControls()
{
    const COpenOptionsModel::tControls c = m_model.Controls();
    for (const char* psz : {"IDC_OPEN_TOPLEFT", "IDC_OPEN_BOTTOMLEFT", "IDC_OPEN_SIGNED", "IDC_OPEN_UNSIGNED",
                            "IDC_OPEN_16_DEFAULT", "IDC_OPEN_16_GREY", "IDC_OPEN_16_RAW"})
        Control(psz)->Enable(c.bFITSGroups);
    ShowIn(Control("IDC_OPEN_DEFAULT_BEHAVIOUR"), c.bDefaultBehaviour);
    ShowIn(Control("IDC_OPEN_RAW_PARMS"), c.bRawButton);
    Control("IDC_OPEN_RAW_PARMS")->Enable(c.bRawButtonEnabled);
    ShowIn(Control("IDC_OPEN_DISPLAY_CACHE"), c.bDisplayCache);
    ShowIn(Control("IDC_OPEN_SUFFIXES"), c.bSuffixButton);
    // Written back from the model, not left as clicked, because a choice may have changed there,
    // for instance after the raw editor was cancelled.
    static_cast<wxCheckBox*>(Control("IDC_OPEN_DEFAULT_BEHAVIOUR"))->SetValue(m_model.DefaultBehaviour());
    static_cast<wxRadioButton*>(Control(kFits16Radios[m_model.Fits16Choice()]))->SetValue(true);
    LayOutContent(*this);
}

// A true answer from the model means that the choice needs raw parameters, so the editor opens at
// once.
void COpenOptionsPanel::OnFits16(int nChoice)
{
    if (m_model.ChooseFits16(nChoice))
        EditRaw();
    ShowControls();
}

// The check box has already toggled when this runs, so its value is the new state. As with the
// 16-bit choice, the model says whether the editor must follow.
void COpenOptionsPanel::OnDefaultBehaviour()
{
    const bool bOn = static_cast<wxCheckBox*>(Control("IDC_OPEN_DEFAULT_BEHAVIOUR"))->GetValue();
    if (m_model.SetDefaultBehaviour(bOn))
        EditRaw();
    // Needed even after EditRaw, which returns without a redraw when no editor is set.
    ShowControls();
}

// The editor starts from the model's pattern and multipliers and reports through TakeRawResult.
// With no editor set, the model isn't told that an edit ended.
void COpenOptionsPanel::EditRaw()
{
    if (!m_setup.editRaw)
        return;
    TakeRawResult(m_setup.editRaw(this, m_model.RawStartPattern(), m_model.RawStartMultipliers()));
}

// Cancel is reported to the model too, so that it can settle the choice that opened the editor.
// The zero pattern and empty multipliers only fill the arguments in that case.
void COpenOptionsPanel::TakeRawResult(const std::optional<std::pair<int, std::array<double, 3>>>& result)
{
    if (result)
        m_model.RawParmsEnded(true, result->first, result->second);
    else
        m_model.RawParmsEnded(false, 0, {});
    ShowControls();
}

// ---- Save As panel -------------------------------------------------------------------

CSaveOptionsPanel::CSaveOptionsPanel(wxWindow* pParent, tSetup setup) : m_setup(std::move(setup)), m_poll(this)
{
    CSaveOptionsModel& model = *m_setup.pModel;
    const std::vector<std::string> items = model.DataToSaveItems();
    // The list is filled while the content is still on the hidden frame, since its longest item
    // decides the width that gets measured.
    CreateAtFullSize(this, pParent, "CSaveOptionsPanel", [&items](wxWindow& content) {
        wxChoice* pData = XRCCTRL(content, "IDC_SAVE_DATA", wxChoice);
        for (const std::string& s : items)
            pData->Append(Wx(s));
    });
    m_pQuality = XRCCTRL(*this, "IDC_SAVE_QUALITY", wxTextCtrl);
    m_pSpin = XRCCTRL(*this, "IDC_SAVE_SPIN", wxSpinButton);
    // The range comes before the value, because a spin button keeps its value within the range it
    // has at that moment.
    m_pSpin->SetRange(5, 100);
    m_pSpin->SetValue(model.Quality());
    // ChangeValue, unlike SetValue, sends no text event, so filling the field isn't taken for an
    // edit.
    m_pQuality->ChangeValue(wxString::Format("%d", model.Quality()));
    m_pQuality->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnQuality(); });
    // The veto stops the button from moving by itself. Spin lets the model work out the next
    // quality from the text and then sets the button to it, so text, button and model agree.
    m_pSpin->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent& e) {
        e.Veto();
        Spin(true);
    });
    m_pSpin->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent& e) {
        e.Veto();
        Spin(false);
    });

    wxChoice* pData = XRCCTRL(*this, "IDC_SAVE_DATA", wxChoice);
    if (!items.empty())
        pData->SetSelection(0);
    // With nothing to choose from, the list and its label are hidden together; they were still
    // counted in the measured size.
    pData->Show(!items.empty());
    XRCCTRL(*this, "IDC_SAVE_DATA_LABEL", wxStaticText)->Show(!items.empty());
    // The model gets the position in the list, which equals the position in DataToSaveItems
    // because the items were appended in that order.
    pData->Bind(wxEVT_CHOICE,
                [this, pData](wxCommandEvent&) { m_setup.pModel->ChooseDataToSave(pData->GetSelection()); });

    XRCCTRL(*this, model.AxisOrigin() == 1 ? "IDC_SAVE_BOTTOMLEFT" : "IDC_SAVE_TOPLEFT", wxRadioButton)->SetValue(true);
    XRCCTRL(*this, model.ColourLayout() == 1 ? "IDC_SAVE_PLANES" : "IDC_SAVE_PIXELS", wxRadioButton)->SetValue(true);
    XRCCTRL(*this, "IDC_SAVE_TOPLEFT", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_setup.pModel->ChooseAxisOrigin(0);
    });
    XRCCTRL(*this, "IDC_SAVE_BOTTOMLEFT", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_setup.pModel->ChooseAxisOrigin(1);
    });
    XRCCTRL(*this, "IDC_SAVE_PIXELS", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_setup.pModel->ChooseColourLayout(0);
    });
    XRCCTRL(*this, "IDC_SAVE_PLANES", wxRadioButton)->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_setup.pModel->ChooseColourLayout(1);
    });
    XRCCTRL(*this, "IDC_SAVE_HEADER", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The editor works on a copy, and the model takes it over only on OK, so a cancelled edit
        // leaves the model's header alone.
        CFITSDesc copy = m_setup.pModel->Header();
        if (m_setup.editHeader && m_setup.editHeader(this, copy, m_setup.strTitle))
            m_setup.pModel->SetHeader(std::move(copy));
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    if (m_setup.pState)
        m_poll.Start(kPollMs);
    ShowControls();
    // The chooser's type from the start, not only after the first poll.
    Poll();
}

wxWindow* CSaveOptionsPanel::Control(const char* pszName) const
{
    return FindWindow(wxXmlResource::GetXRCID(pszName));
}

// Only the type is followed here, as the save options don't depend on the file name.
void CSaveOptionsPanel::Poll()
{
    if (!m_setup.pState)
        return;
    // 0: the host cannot tell the type; the panel keeps the one it shows.
    const int nFilter = m_setup.pState->FilterIndex();
    if (nFilter >= 1 && nFilter != m_nLastFilter)
        SetFilter(nFilter);
}

// The index is 1-based, as the host state reports it. It is remembered first so that the next poll
// doesn't apply it again.
void CSaveOptionsPanel::SetFilter(int nIndex)
{
    m_nLastFilter = nIndex;
    m_setup.pModel->SetFilterIndex(nIndex);
    ShowControls();
}

// The JPEG and FITS groups are shown by type. The colour layout buttons are additionally greyed
// when the model has no use for them, so they can be visible but disabled.
void CSaveOptionsPanel::ShowControls()
{
    const CSaveOptionsModel& model = *m_setup.pModel;
    for (const char* psz : {"IDC_SAVE_QUALITY_LABEL", "IDC_SAVE_QUALITY", "IDC_SAVE_SPIN"})
        ShowIn(Control(psz), model.ShowJPEGControls());
    for (const char* psz :
         {"IDC_SAVE_TOPLEFT", "IDC_SAVE_BOTTOMLEFT", "IDC_SAVE_PIXELS", "IDC_SAVE_PLANES", "IDC_SAVE_HEADER"})
        ShowIn(Control(psz), model.ShowFITSControls());
    for (const char* psz : {"IDC_SAVE_PIXELS", "IDC_SAVE_PLANES"})
        Control(psz)->Enable(model.ColourLayoutEnabled());
    LayOutContent(*this);
}

// Puts the field and the button back to the model's state before the message appears, so the
// refused text isn't on screen behind it. An empty message restores silently. The text is selected
// at the end so that typing replaces it.
void CSaveOptionsPanel::ShowQualityRefusal(const CSaveOptionsModel::tQualityCheck& check)
{
    // While this is set, OnQuality ignores text events, so a text written by the panel itself
    // can't be checked as if the user had typed it.
    m_bShowing = true;
    m_pQuality->ChangeValue(Wx(check.strRestored));
    m_bShowing = false;
    m_pSpin->SetValue(m_setup.pModel->Quality());
    if (!check.strMessage.empty() && m_setup.message)
        m_setup.message(check.strMessage);
    m_pQuality->SetFocus();
    m_pQuality->SelectAll();
}

// Runs on every change of the text, so the model also sees half-typed numbers, such as 8 on the
// way to 85.
void CSaveOptionsPanel::OnQuality()
{
    if (m_bShowing)
        return;
    const CSaveOptionsModel::tQualityCheck check = m_setup.pModel->EditQuality(m_pQuality->GetValue().utf8_string());
    if (check.bAccepted)
        m_pSpin->SetValue(m_setup.pModel->Quality());
    else
        ShowQualityRefusal(check);
}

void CSaveOptionsPanel::Spin(bool bUp)
{
    // The text in the field goes along, so the step starts from what the user sees there.
    const CSaveOptionsModel::tQualityCheck check = m_setup.pModel->Spin(bUp, m_pQuality->GetValue().utf8_string());
    if (!check.strMessage.empty()) {
        ShowQualityRefusal(check);
        return;
    }
    // Here strRestored holds the text after an accepted step, not a return to an older one.
    m_bShowing = true;
    m_pQuality->ChangeValue(Wx(check.strRestored));
    m_bShowing = false;
    m_pSpin->SetValue(m_setup.pModel->Quality());
}

// ---- The dialogs ---------------------------------------------------------------------

namespace {

// The type (0-based) selected in the chooser now. The toolkit's "currently
// selected" index stays wxNOT_FOUND where the port never reports a change of
// type (the GTK chooser does not): then GetFilterIndex(), which the GTK port
// reads from the chooser itself, tells the type shown.
int SelectedFilterIndex(const wxFileDialog& dlg)
{
    const int nCurrent = dlg.GetCurrentlySelectedFilterIndex();
    return nCurrent != wxNOT_FOUND ? nCurrent : dlg.GetFilterIndex();
}

// The file dialog as the panels see it.
class CHostState : public IFileDialogState {
public:
    wxFileDialog* pDialog = nullptr;
    // Turns the toolkit's 0-based index into the 1-based one the panels expect: the third type, 2,
    // becomes 3, and wxNOT_FOUND, -1, becomes 0 for unknown.
    int FilterIndex() const override { return pDialog ? std::max(-1, SelectedFilterIndex(*pDialog)) + 1 : 0; }
    std::string FileName() const override
    {
        return pDialog ? pDialog->GetCurrentlySelectedFilename().utf8_string() : std::string();
    }
    void EndWithoutChoice() override
    {
        // EndModal is valid only while a modal loop runs, so a dialog answered without being shown
        // is left alone.
        if (pDialog && pDialog->IsModal())
            pDialog->EndModal(wxID_CANCEL);
    }
};

// wxFileDialog makes its extra panel through a plain function: the setup of
// the dialog being shown waits here (GUI thread only, one dialog at a time).
struct tPendingOpen {
    COpenOptionsPanel::tSetup setup;
    // Filled in by MakeOpenPanel and owned by the dialog's windows, so it is valid only while that
    // dialog exists. It stays null when the chooser never made a panel.
    COpenOptionsPanel* pPanel = nullptr;
};
// Points to a local of RunOpenFileDialog and is set only around ShowModal.
tPendingOpen* g_pPendingOpen = nullptr;
struct tPendingSave {
    CSaveOptionsPanel::tSetup setup;
};
tPendingSave* g_pPendingSave = nullptr;

// Called by the toolkit while the dialog is being run. The panel's address is kept because its
// model holds the answers the caller needs afterwards.
wxWindow* MakeOpenPanel(wxWindow* pParent)
{
    g_pPendingOpen->pPanel = new COpenOptionsPanel(pParent, g_pPendingOpen->setup);
    return g_pPendingOpen->pPanel;
}

// No address is kept here, since the panel writes its choices into the caller's model.
wxWindow* MakeSavePanel(wxWindow* pParent)
{
    return new CSaveOptionsPanel(pParent, g_pPendingSave->setup);
}

}  // namespace

// The creator functions read the pending setup, so this must be called while the dialog is being
// run.
wxWindow* CQMFileDialog::OptionPanel()
{
    CreateExtraControl();
    return GetExtraControl();
}

// A path set on the dialog is the answer of whoever answered it without
// showing it: it is kept here, and the toolkit's chooser, which has never
// been shown, is left alone.
void CQMFileDialog::SetPath(const wxString& strPath)
{
    m_strSetPath = strPath;
    // Calls the base class version directly, which only records the path and doesn't reach the
    // native chooser.
    wxFileDialogBase::SetPath(strPath);
}

// An empty stored path means that none was set, so the chooser itself is asked.
wxString CQMFileDialog::GetPath() const
{
    return m_strSetPath.empty() ? wxFileDialog::GetPath() : m_strSetPath;
}

void CQMFileDialog::GetPaths(wxArrayString& paths) const
{
    if (m_strSetPath.empty()) {
        wxFileDialog::GetPaths(paths);
        return;
    }
    // A set path stands for the whole selection, so what the array held before is dropped and one
    // entry is returned.
    paths.clear();
    paths.push_back(m_strSetPath);
}

std::optional<tOpenDialogResult> RunOpenFileDialog(wxWindow* pParent, tOpenDialogSetup setup)
{
    std::string strDir = setup.strWorkingDir;
    int nFilter = 0;
    // A round shows one dialog. The loop goes round again only when the suffixes were edited;
    // Cancel and OK both return.
    for (;;) {
        const std::vector<tFileFilter> filters = OpenFileFilters(setup.settings.strCameraRawSuffixes);
        CQMFileDialog dlg(pParent, "Open", Wx(strDir), wxString(), Wx(FilterWildcard(filters)),
                          wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
        dlg.SetFilterIndex(nFilter);
        CHostState state;
        state.pDialog = &dlg;
        tPendingOpen pending;
        pending.setup.settings = setup.settings;
        pending.setup.pCurrent = setup.pCurrent;
        pending.setup.pState = &state;
        pending.setup.editSuffixes = setup.editSuffixes;
        g_pPendingOpen = &pending;
        dlg.SetExtraControlCreator(MakeOpenPanel);
        const int nAnswer = dlg.ShowModal();
        // Cleared as soon as the dialog ends, so the pointer doesn't outlast this round's local.
        g_pPendingOpen = nullptr;
        // Tested before the answer, because a restart also comes back as wxID_CANCEL and would
        // otherwise be taken for the user's own.
        if (pending.pPanel && pending.pPanel->ShowAgain()) {
            // The suffixes changed: the same folder and type, new filters.
            nFilter = std::max(0, SelectedFilterIndex(dlg));
            strDir = dlg.GetDirectory().utf8_string();
            // The filters at the head of the loop are built from setup.settings, so a new suffix
            // list shows in the chooser only through this reload.
            if (setup.reloadSettings)
                setup.settings = setup.reloadSettings();
            continue;
        }
        if (nAnswer != wxID_OK)
            return std::nullopt;
        tOpenDialogResult result;
        wxArrayString paths;
        dlg.GetPaths(paths);
        for (const wxString& s : paths)
            result.paths.push_back(s.utf8_string());
        // A chooser that never made its panel opens the files as they are.
        result.bDisplayCache = FITSParmsFromSettings(setup.settings).m_bUseDisplayCache;
        // The panel's values replace the defaults and must be read before the dialog goes out of
        // scope and destroys the panel. Without a panel the image type stays -1, the file's own.
        if (pending.pPanel) {
            result.nOpenImageType = pending.pPanel->Model().OpenImageType();
            result.bDisplayCache = pending.pPanel->Model().DisplayCache();
        }
        return result;
    }
}

std::optional<std::filesystem::path> RunSaveAsDialog(wxWindow* pParent, const CQuenMarkDocModel& doc,
                                                     const std::filesystem::path& proposal, int nSettingsQuality,
                                                     tSaveAsChoices& choices, bool bWholeImageOnly)
{
    // Declared before the dialog and therefore destroyed after it, so the panel's pointer to the
    // model is good for the panel's whole life.
    CSaveOptionsModel model(CSaveOptionsModel::InfoOf(doc, nSettingsQuality, bWholeImageOnly));
    const bool bBayer = doc.m_pImageData && IsBayerImage(*doc.m_pImageData);
    std::string strOwnExt = proposal.extension().string();
    // The filters take the extension without its dot: for a proposal named image.fit, ".fit"
    // becomes "fit".
    if (!strOwnExt.empty())
        strOwnExt.erase(0, 1);
    const std::vector<tFileFilter> filters = SaveFileFilters(doc.m_nFileType, bBayer, strOwnExt);
    CQMFileDialog dlg(pParent, "Save As", Wx(proposal.parent_path().generic_string()),
                      Wx(proposal.filename().generic_string()), Wx(FilterWildcard(filters)),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    CHostState state;
    state.pDialog = &dlg;
    tPendingSave pending;
    pending.setup.pModel = &model;
    pending.setup.pState = &state;
    // The header editor's title: the full path, or the name for a document that has no path yet.
    pending.setup.strTitle = doc.m_PathName.empty() ? doc.m_strName : doc.m_PathName.generic_string();
    g_pPendingSave = &pending;
    dlg.SetExtraControlCreator(MakeSavePanel);
    const int nAnswer = dlg.ShowModal();
    g_pPendingSave = nullptr;
    if (nAnswer != wxID_OK)
        return std::nullopt;
    std::filesystem::path path(dlg.GetPath().utf8_string());
    // Applies when no writer is known for the typed extension. The text is appended, not
    // substituted: if the selected type's first extension is ".tif", "image.v2" becomes
    // "image.v2.tif", so a dot inside the name loses nothing.
    if (!WriterTypeForPath(path)) {
        const size_t nFilter = static_cast<size_t>(std::max(0, dlg.GetFilterIndex()));
        if (nFilter < filters.size())
            path += filters[nFilter].extensions.front();
    }
    // Written only after OK; on Cancel the caller's choices keep their former values.
    choices = model.Choices();
    return path;
}
