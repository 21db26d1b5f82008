/*
 * Lets the user edit a suffix list through one entry field and one button whose label and state
 * come from CRawSuffixesModel. Typing and button presses go to the model first, and ShowState then
 * redraws the list and both buttons from it. OK has no handler here and relies on wxDialog's
 * standard treatment of wxID_OK.
 */
#include "imagefiles/ui/RawSuffixesDlg.h"

#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

CSetRAWSfxDlg::CSetRAWSfxDlg(wxWindow* pParent, const std::string& strSuffixes) : m_model(strSuffixes)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CSetRAWSfxDlg");
    m_pDisplay = XRCCTRL(*this, "IDC_SFX_DISPLAY", wxTextCtrl);
    m_pEntry = XRCCTRL(*this, "IDC_SFX_ENTRY", wxTextCtrl);
    m_pAddRemove = XRCCTRL(*this, "IDC_SFX_ADDREMOVE", wxButton);
    m_pOk = XRCCTRL(*this, "wxID_OK", wxButton);
    // Makes Enter press this button instead of OK.
    m_pAddRemove->SetDefault();
    m_pEntry->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnEntry(); });
    m_pAddRemove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddRemove(); });
    ShowState();
    m_pEntry->SetFocus();
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

void CSetRAWSfxDlg::ShowState()
{
    m_pDisplay->ChangeValue(wxString::FromUTF8(m_model.Display()));
    m_pAddRemove->SetLabel(wxString::FromUTF8(m_model.ButtonLabel()));
    m_pAddRemove->Enable(m_model.ButtonEnabled());
    m_pOk->Enable(m_model.OkEnabled());
}

void CSetRAWSfxDlg::OnEntry()
{
    const wxString strText = m_pEntry->GetValue();
    if (!m_model.SetEntry(strText.utf8_string())) {
        // The refused keystroke disappears; the caret stays where it was.
        const long nCaret = m_pEntry->GetInsertionPoint();
        m_pEntry->ChangeValue(wxString::FromUTF8(m_model.Entry()));
        // The refused character had moved the caret one place on, hence the step back. A character
        // refused at the end of "ab" leaves the caret at 3, and min(2, 2) puts it at 2. The bounds
        // keep it inside the restored text.
        m_pEntry->SetInsertionPoint(std::max(0L, std::min(nCaret - 1, m_pEntry->GetLastPosition())));
    }
    ShowState();
}

void CSetRAWSfxDlg::OnAddRemove()
{
    m_model.SetEntry(m_pEntry->GetValue().utf8_string());
    m_model.AddRemove();
    // ChangeValue raises no text event, so clearing the field doesn't run OnEntry.
    m_pEntry->ChangeValue(wxString());
    m_pEntry->SetFocus();
    ShowState();
}
