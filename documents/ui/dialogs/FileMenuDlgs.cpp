/*
 * Builds the File menu's dialogs from XRC layouts and joins their controls to models that make the
 * decisions. Each constructor loads the resources, then the layout, fills the controls and fits
 * the window last. In the Close and Save All dialogs a user's choice goes into the model first,
 * and ShowState() then enables controls by the model's answer. Open Group and Save All check the
 * choice again on OK, keep their results in members and only then call EndModal(), so the caller
 * can read them once the dialog has closed.
 */
#include "documents/ui/dialogs/FileMenuDlgs.h"

#include "documents/ui/dialogs/SharedWidgets.h"
#include "platform/MessageBoxes.h"
#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

namespace {

wxString Wx(const std::string& str)
{
    return wxString::FromUTF8(str);
}

// Runs last in a constructor: the sizer exists only after LoadDialog(), and the fitted size, which
// also becomes the minimum, must count the texts already filled in.
void Finish(wxDialog& dlg)
{
    dlg.GetSizer()->SetSizeHints(&dlg);
    dlg.CentreOnParent();
}

}  // namespace

// ---- Clear Metrics -----------------------------------------------------------

CClearMetricsDlg::CClearMetricsDlg(wxWindow* pParent)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CClearMetricsDlg");
    Finish(*this);
}

// Rings the bell before the modal loop starts, because ShowModal() does not return until the user
// has answered.
int CClearMetricsDlg::ShowModal()
{
    wxBell();
    return wxDialog::ShowModal();
}

// ---- Close images --------------------------------------------------------------

CFileCloseAllDlg::CFileCloseAllDlg(wxWindow* pParent, int nGroup, const std::string& strGroupName)
    : m_model(nGroup, strGroupName)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CFileCloseAllDlg");
    m_pAll = XRCCTRL(*this, "IDC_CLOSE_ALL", wxRadioButton);
    m_pGroup = XRCCTRL(*this, "IDC_CLOSE_GROUP", wxRadioButton);
    m_pName = XRCCTRL(*this, "IDC_CLOSE_GROUP_NAME", wxTextCtrl);
    // ChangeValue() sets the text without sending wxEVT_TEXT, unlike SetValue().
    m_pName->ChangeValue(Wx(m_model.GroupName()));
    m_pAll->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_model.ChooseScope(0);
        ShowState();
    });
    m_pGroup->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        m_model.ChooseScope(1);
        ShowState();
    });
    ShowState();
    Finish(*this);
}

// Copies the model's state to the controls, so it must follow each ChooseScope(). Setting a radio
// button from code sends no wxEVT_RADIOBUTTON, so this does not call the handlers again.
void CFileCloseAllDlg::ShowState()
{
    m_pGroup->Enable(m_model.GroupChoiceEnabled());
    XRCCTRL(*this, "IDC_CLOSE_GROUP_LABEL", wxStaticText)->Enable(m_model.GroupChoiceEnabled());
    m_pName->Enable(m_model.GroupNameEnabled());
    (m_model.Scope() == 1 ? m_pGroup : m_pAll)->SetValue(true);
}

// ---- Open Group ------------------------------------------------------------------

CFileOpenGroupDlg::CFileOpenGroupDlg(wxWindow* pParent, const COpenGroupModel& model,
                                     std::function<int(const std::string&)> findGroup)
    : m_model(model), m_findGroup(std::move(findGroup))
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CFileOpenGroupDlg");
    m_pList = XRCCTRL(*this, "IDC_OPENGROUP_LIST", wxComboBox);
    for (const COpenGroupModel::tGroup& g : m_model.Entries())
        m_pList->Append(Wx(g.strName));
    // A negative selection means that the model preselects nothing, and the list is left as it is.
    if (m_model.Selection() >= 0)
        m_pList->SetSelection(m_model.Selection());
    // The handler does not skip the event, so wxDialog's own OK handling does not run and the
    // dialog closes only through EndModal() below.
    XRCCTRL(*this, "wxID_OK", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The entry chosen from the list counts, not text typed in its field.
        m_model.Select(m_pList->GetSelection());
        const std::optional<int> group = m_model.ChosenGroup(m_findGroup);
        // No group came back for the selection: the bell rings and the dialog stays open for
        // another choice.
        if (!group) {
            wxBell();
            return;
        }
        // Set only on this path, so ChosenGroup() stays -1 when the dialog is cancelled.
        m_nChosen = *group;
        EndModal(wxID_OK);
    });
    Finish(*this);
}

// ---- Save all images ------------------------------------------------------------

CFileSaveAllDlg::CFileSaveAllDlg(wxWindow* pParent, const CSaveAllModel::tInit& init,
                                 std::function<CSaveAllModel::tScopeDocs(int)> scopeDocs, tDialogAsk ask)
    : m_model(init, std::move(scopeDocs)), m_ask(std::move(ask))
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CFileSaveAllDlg");
    m_pDir = XRCCTRL(*this, "IDC_SAVEALL_DIR", wxTextCtrl);
    m_pAll = XRCCTRL(*this, "IDC_SAVEALL_ALL", wxRadioButton);
    m_pGroup = XRCCTRL(*this, "IDC_SAVEALL_GROUP", wxRadioButton);
    m_pTopLeft = XRCCTRL(*this, "IDC_SAVEALL_TOPLEFT", wxRadioButton);
    m_pBottomLeft = XRCCTRL(*this, "IDC_SAVEALL_BOTTOMLEFT", wxRadioButton);
    m_pPixels = XRCCTRL(*this, "IDC_SAVEALL_PIXELS", wxRadioButton);
    m_pPlanes = XRCCTRL(*this, "IDC_SAVEALL_PLANES", wxRadioButton);
    m_pQuality = XRCCTRL(*this, "IDC_SAVEALL_QUALITY", wxTextCtrl);
    m_pSpin = XRCCTRL(*this, "IDC_SAVEALL_SPIN", wxSpinButton);
    m_pElsewhere = XRCCTRL(*this, "IDC_SAVEALL_ELSEWHERE", wxCheckBox);
    m_pNoOverwrite = XRCCTRL(*this, "IDC_SAVEALL_NOOVERWRITE", wxCheckBox);
    m_pOk = XRCCTRL(*this, "wxID_OK", wxButton);

    XRCCTRL(*this, "IDC_SAVEALL_GROUP_NAME", wxTextCtrl)->ChangeValue(Wx(m_model.GroupName()));
    m_pGroup->Enable(m_model.GroupChoiceEnabled());
    XRCCTRL(*this, "IDC_SAVEALL_GROUP_NAME", wxTextCtrl)->Enable(m_model.GroupChoiceEnabled());
    // The fields are filled before the handlers are bound. TakeValues() copies every control into
    // the model, so an update halfway through would replace initial values not yet shown, such as
    // the quality.
    m_pDir->ChangeValue(Wx(m_model.strDirectory));
    (m_model.nAxisOrigin == 1 ? m_pBottomLeft : m_pTopLeft)->SetValue(true);
    (m_model.nColourLayout == 1 ? m_pPlanes : m_pPixels)->SetValue(true);
    m_pQuality->ChangeValue(Wx(m_model.strQuality));
    m_pSpin->SetRange(0, 100);

    // The order matters: Controls() answers from the model's values, so they must be taken from
    // the window before ShowState() asks.
    auto update = [this](wxCommandEvent&) {
        TakeValues();
        ShowState();
    };
    for (wxWindow* p : std::initializer_list<wxWindow*>{m_pAll, m_pGroup})
        p->Bind(wxEVT_RADIOBUTTON, update);
    m_pElsewhere->Bind(wxEVT_CHECKBOX, update);
    m_pDir->Bind(wxEVT_TEXT, update);
    // The spin steps the quality by 5, as the Save As panel's does.
    m_pSpin->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent& event) {
        // The veto keeps the spin button's own position unchanged; the number in the quality field
        // is the value that is stepped.
        event.Veto();
        long n = 0;
        // Goes up to the next multiple of 5, at most 100: 75 gives 80, 77 gives 5 * (82 / 5) = 80,
        // and 98 gives 100. Text that is not a number is left alone.
        if (m_pQuality->GetValue().ToLong(&n))
            m_pQuality->ChangeValue(wxString::Format("%ld", std::min(100L, 5 * ((n + 5) / 5))));
    });
    m_pSpin->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent& event) {
        event.Veto();
        long n = 0;
        // Goes down to the next lower multiple of 5, at least 0: 75 gives 5 * (79 / 5) - 5 = 70,
        // 77 gives 75, and 0 gives -5, which is raised to 0.
        if (m_pQuality->GetValue().ToLong(&n))
            m_pQuality->ChangeValue(wxString::Format("%ld", std::max(0L, 5 * ((n + 4) / 5) - 5)));
    });
    XRCCTRL(*this, "IDC_SAVEALL_BROWSE", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        std::string strFolder = m_pDir->GetValue().utf8_string();
        // SetValue() is used here because it sends wxEVT_TEXT: the bound update then takes the new
        // folder into the model and enables the controls afresh.
        if (BrowseForFolder(CSaveAllModel::BrowseTitle, strFolder, this))
            m_pDir->SetValue(wxString::FromUTF8(strFolder));
    });
    m_pOk->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
    ShowState();
    Finish(*this);
}

// Reads all the choices, from disabled controls too. The quality goes over as typed text; its
// number comes back in the step that Ok() returns.
void CFileSaveAllDlg::TakeValues()
{
    m_model.strDirectory = m_pDir->GetValue().utf8_string();
    m_model.nScope = m_pGroup->GetValue() ? 1 : 0;
    m_model.nAxisOrigin = m_pBottomLeft->GetValue() ? 1 : 0;
    m_model.nColourLayout = m_pPlanes->GetValue() ? 1 : 0;
    m_model.strQuality = m_pQuality->GetValue().utf8_string();
    m_model.bCopyElsewhere = m_pElsewhere->GetValue();
    m_model.bDontOverwrite = m_pNoOverwrite->GetValue();
}

// Enables what the model's current values allow. The group choice is not touched here, as the
// constructor sets it once.
void CFileSaveAllDlg::ShowState()
{
    const CSaveAllModel::tControls c = m_model.Controls();
    m_pElsewhere->Enable(c.bCopyElsewhere);
    m_pOk->Enable(c.bOk);
    for (wxWindow* p : std::initializer_list<wxWindow*>{m_pTopLeft, m_pBottomLeft, m_pPixels, m_pPlanes})
        p->Enable(c.bFITS);
    for (wxWindow* p : std::initializer_list<wxWindow*>{m_pQuality, m_pSpin})
        p->Enable(c.bJPEG);
    XRCCTRL(*this, "IDC_SAVEALL_QUALITY_LABEL", wxStaticText)->Enable(c.bJPEG);
}

// Asks the model whether the dialog may close. The step it returns may hold a question, a message
// or the accepted values, and only a step with bClose set ends the dialog.
void CFileSaveAllDlg::OnOk()
{
    TakeValues();
    CSaveAllModel::tOkStep step = m_model.Ok();
    if (!step.strQuestion.empty()) {
        // Without a question callback the answer counts as No, which leaves the dialog open and
        // the model untold.
        const bool bYes = m_ask.question && m_ask.question(step.strQuestion);
        if (!bYes)
            return;
        // The new step replaces the first one and passes the same bClose test below, so a failure
        // after Yes is still reported and keeps the dialog open.
        step = m_model.CreateAnswered(true);
    }
    if (!step.bClose) {
        if (!step.strMessage.empty() && m_ask.message)
            m_ask.message(step.strMessage);
        return;
    }
    // Stored only for an accepted step; until then Directory() is empty and Quality() is 75.
    m_strDirectory = step.strNormalised;
    m_nQuality = step.nQuality;
    EndModal(wxID_OK);
}

// ---- Image Properties -----------------------------------------------------------

CPropertiesDlg::CPropertiesDlg(wxWindow* pParent, const tImageProperties& p)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CPropertiesDlg");
    // Pairs each control's XRC name with its text. A name must match a wxTextCtrl in the layout,
    // since the loop below uses the control it finds directly.
    const std::pair<const char*, std::string> fields[] = {
        {"IDC_PROP_IMAGE", p.strImage},
        {"IDC_PROP_PATH", p.strPath},
        {"IDC_PROP_GROUP", p.strGroup},
        {"IDC_PROP_HEIGHT", std::to_string(p.nHeight)},
        {"IDC_PROP_WIDTH", std::to_string(p.nWidth)},
        {"IDC_PROP_ORIGIN", p.strOrigin},
        {"IDC_PROP_CHANNELS", std::to_string(p.nChannels)},
        {"IDC_PROP_BITS", std::to_string(p.nBitDepth)},
        {"IDC_PROP_RANGE", p.strPixelRange},
        {"IDC_PROP_MEM_IMAGE", p.strImageMemory},
        {"IDC_PROP_MEM_METRICS", p.strMetricsMemory},
        {"IDC_PROP_MEM_CACHE", p.strCacheMemory},
        {"IDC_PROP_DETAILS", p.strDetails},
    };
    for (const auto& [pszName, str] : fields)
        XRCCTRL(*this, pszName, wxTextCtrl)->ChangeValue(Wx(str));
    Finish(*this);
}
