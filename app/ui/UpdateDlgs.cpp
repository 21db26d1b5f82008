/*
 * Shows the update check's windows and carries the user's choices back to the check. CWxUpdateUi
 * builds each dialog on the stack and runs it modally, so the caller waits until it is closed.
 * CUpdatesDlg edits the caller's data by reference: reminder ticks go in at once, the start-up box
 * only on OK. CVersionOkDlg keeps no data and is asked for its box after it closes.
 */
#include "app/ui/UpdateDlgs.h"

#include "platform/MessageBoxes.h"
#include "resources/Resources.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cursor.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

CUpdatesDlg::CUpdatesDlg(wxWindow* pParent, tUpdatesDlgData& data, ILinkOpener& links) : m_data(data), m_links(links)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CUpdatesDlg");
    XRCCTRL(*this, "IDC_UPD_FIRST", wxTextCtrl)->ChangeValue(wxString::FromUTF8(data.strFirst));
    XRCCTRL(*this, "IDC_UPD_LAST", wxTextCtrl)->ChangeValue(wxString::FromUTF8(data.strLast));
    wxTextCtrl* pLink = XRCCTRL(*this, "IDC_UPD_LINK", wxTextCtrl);
    pLink->ChangeValue(wxString::FromUTF8(data.strLink));
    pLink->SetForegroundColour(*wxBLUE);
    pLink->SetCursor(wxCursor(wxCURSOR_HAND));
    pLink->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { ClickLink(); });

    // The order gives the box numbers that TickReminder passes to the rules, and ShowBoxes relies
    // on it too: index 1 is bNotThis.
    const char* names[] = {"IDC_REMIND_WEEK", "IDC_REMIND_NOTTHIS", "IDC_REMIND_NEVER"};
    for (int i = 0; i < 3; ++i) {
        m_pReminders[i] = XRCCTRL(*this, names[i], wxCheckBox);
        m_pReminders[i]->Bind(wxEVT_CHECKBOX, [this, i](wxCommandEvent& event) { TickReminder(i, event.IsChecked()); });
    }
    m_pCheckAtStart = XRCCTRL(*this, "IDC_CHECK_AT_START", wxCheckBox);
    XRCCTRL(*this, "wxID_OK", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        TakeBoxes();
        event.Skip();  // the dialog's own handler ends it
    });
    // Comes before the sizing, since a sizer gives hidden boxes no room.
    ShowBoxes();
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

void CUpdatesDlg::ShowBoxes()
{
    const bool bReminders = CUpdatesDlgRules::ShowsReminderBoxes(m_data);
    for (wxCheckBox* p : m_pReminders)
        p->Show(bReminders);
    m_pReminders[0]->SetValue(m_data.bRemindWeek);
    m_pReminders[1]->SetValue(m_data.bNotThis);
    m_pReminders[2]->SetValue(m_data.bNever);
    m_pCheckAtStart->Show(CUpdatesDlgRules::ShowsCheckAtStart(m_data));
    m_pCheckAtStart->SetValue(m_data.bCheckAtStart);
}

void CUpdatesDlg::TakeBoxes()
{
    // A hidden box counts as unticked: OK then stores false even if the data came in true.
    m_data.bCheckAtStart = m_pCheckAtStart->IsShown() && m_pCheckAtStart->GetValue();
}

void CUpdatesDlg::TickReminder(int nBox, bool bTicked)
{
    // The rules may change more than the clicked flag, so all three boxes are set again from the
    // data. SetValue sends no checkbox event, so this does not call itself.
    CUpdatesDlgRules::TickReminder(m_data, nBox, bTicked);
    m_pReminders[0]->SetValue(m_data.bRemindWeek);
    m_pReminders[1]->SetValue(m_data.bNotThis);
    m_pReminders[2]->SetValue(m_data.bNever);
}

void CUpdatesDlg::ClickLink()
{
    XRCCTRL(*this, "wxID_OK", wxButton)->SetFocus();
    m_links.OpenLink(m_data.strLink);
}

CVersionOkDlg::CVersionOkDlg(wxWindow* pParent, bool bNever)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CVersionOkDlg");
    XRCCTRL(*this, "IDC_VERSIONOK_CHECK", wxCheckBox)->Show(bNever);
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

bool CVersionOkDlg::CheckAtStartTicked() const
{
    const wxCheckBox* p = XRCCTRL(*this, "IDC_VERSIONOK_CHECK", wxCheckBox);
    return p->IsShown() && p->GetValue();
}

void CWxUpdateUi::MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags)
{
    ProgramMessageBox(strText, strCaption, nFlags | MbShowAlways);
}

void CWxUpdateUi::ShowUpdatesDlg(tUpdatesDlgData& data)
{
    // The modal result is not used: after a cancel, reminder ticks already made stay in the data.
    CUpdatesDlg dlg(m_pParent, data, m_links);
    dlg.ShowModal();
}

bool CWxUpdateUi::ShowVersionOkDlg(bool bNever)
{
    CVersionOkDlg dlg(m_pParent, bNever);
    dlg.ShowModal();
    return dlg.CheckAtStartTicked();
}

void CWxGuiPoster::Post(std::function<void()> call)
{
    // Without an application object the call is dropped. Otherwise it is queued and runs after
    // Post returns, so what it captures must live until then.
    if (wxTheApp)
        wxTheApp->CallAfter(std::move(call));
}

void CBrowserLinkOpener::OpenLink(const std::string& strUrl)
{
    wxLaunchDefaultBrowser(wxString::FromUTF8(strUrl));
}
