/*
 * Builds a modal message box from a call record and turns whatever ends it into one answer code.
 * The constructor does the layout: it picks and orders the buttons, wraps the text and sizes the
 * box to it. ShowModal then starts the optional timer and runs the box. Buttons go through Press,
 * while the timer, Escape and the close button go straight to Finish, which ends the modal loop.
 * The No to all mark is kept beside the answer and is read after ShowModal returns.
 */
#include "app/ui/MessageBoxDlg.h"

#include "resources/Resources.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <utility>

namespace {

// The text box's width; the wrap keeps three average characters free.
constexpr int kTextWidth = 380;

struct tButtonName {
    int nAnswer;
    const char* pszName;
};
// The constructor hides and detaches just the buttons listed here, so a button added to the dialog
// resource needs a row too, or it stays visible in every box.
constexpr tButtonName kButtonNames[] = {
    {MbIdOk, "IDC_BOX_OK"},         {MbIdYes, "IDC_BOX_YES"},
    {MbIdNo, "IDC_BOX_NO"},         {kBoxIdNoToAll, "IDC_BOX_NOTOALL"},
    {MbIdCancel, "IDC_BOX_CANCEL"}, {kBoxIdHelp, "IDC_BOX_HELP"},
};

wxArtID IconArt(tBoxIcon icon)
{
    switch (icon) {
    case tBoxIcon::Question:
        return wxART_QUESTION;
    case tBoxIcon::Exclamation:
        return wxART_WARNING;
    default:
        return wxART_INFORMATION;
    }
}

}  // namespace

CQMMessageBoxDlg::CQMMessageBoxDlg(wxWindow* pParent, tMessageBoxCall call) : m_call(std::move(call)), m_timer(this)
{
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CQMMessageBoxDlg");
    SetTitle(wxString::FromUTF8(m_call.strCaption));

    // The buttons of the set, in the set's order from left to right; the
    // others are hidden. Their sizer is rebuilt in that order.
    m_buttons = BoxButtons(m_call.nFlags, m_call.nHelpId);
    // Ends up as the sizer of the last button in the table; the shown buttons are all added to
    // that one.
    wxSizer* pRow = nullptr;
    for (const tButtonName& b : kButtonNames) {
        wxButton* pButton = XRCCTRL(*this, b.pszName, wxButton);
        pRow = pButton->GetContainingSizer();
        pButton->Hide();
        pRow->Detach(pButton);
    }
    bool bFirst = true;
    for (int nAnswer : m_buttons) {
        for (const tButtonName& b : kButtonNames) {
            if (b.nAnswer != nAnswer)
                continue;
            wxButton* pButton = XRCCTRL(*this, b.pszName, wxButton);
            pRow->Add(pButton, 0, wxLEFT | wxRIGHT, 5);
            pButton->Show();
            // The answer is captured by value because the loop variable is gone by the time of a
            // click.
            pButton->Bind(wxEVT_BUTTON, [this, nAnswer](wxCommandEvent&) { Press(nAnswer); });
            // The leftmost button takes Enter and the focus. This is separate from nDefault, which
            // only the timer uses.
            if (bFirst) {
                pButton->SetDefault();
                pButton->SetFocus();
                bFirst = false;
            }
        }
    }
    // Escape and the close button answer Cancel; no button stands in for them.
    SetEscapeId(wxID_NONE);
    SetAffirmativeId(wxID_NONE);

    XRCCTRL(*this, "IDC_BOX_ICON", wxStaticBitmap)
        ->SetBitmap(wxArtProvider::GetBitmap(IconArt(BoxIconOf(m_call.nFlags)), wxART_MESSAGE_BOX));

    // Word-wrap the message in the text box's font and size the box to it.
    wxTextCtrl* pText = XRCCTRL(*this, "IDC_BOX_TEXT", wxTextCtrl);
    wxClientDC dc(pText);
    dc.SetFont(pText->GetFont());
    // With an average character width of 7, lines wrap at 380 - 3 * 7 = 359 pixels.
    const int nLimit = kTextWidth - 3 * dc.GetCharWidth();
    m_lines = WrapBoxText(m_call.strText, nLimit, [&dc](std::string_view str) {
        return dc.GetTextExtent(wxString::FromUTF8(str.data(), str.size())).GetWidth();
    });
    wxString strShown;
    int nWidest = 0;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const wxString strLine = wxString::FromUTF8(m_lines[i]);
        if (i > 0)
            strShown += '\n';
        strShown += strLine;
        nWidest = std::max(nWidest, dc.GetTextExtent(strLine).GetWidth());
    }
    pText->SetValue(strShown);
    const int nLineHeight = dc.GetCharHeight();
    // A single line narrows the box: 100 pixels of text with 7 pixel characters gives 114, and
    // never more than 380. Several lines take the full width.
    const int nWidth = m_lines.size() == 1 ? std::min(kTextWidth, nWidest + 2 * dc.GetCharWidth()) : kTextWidth;
    // Leaves room for one line more than the text has: three lines of 16 pixels give a height of
    // 64.
    pText->SetMinSize(wxSize(nWidth, static_cast<int>(m_lines.size() + 1) * nLineHeight));
    GetSizer()->SetSizeHints(this);
    CentreOnParent();

    Bind(wxEVT_TIMER, &CQMMessageBoxDlg::OnTimer, this);
    Bind(wxEVT_CHAR_HOOK, &CQMMessageBoxDlg::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &CQMMessageBoxDlg::OnClose, this);
}

int CQMMessageBoxDlg::ShowModal()
{
    // Started here rather than in the constructor, so the delay counts from the showing of the
    // box.
    if (m_call.bAutoClose)
        m_timer.StartOnce(m_call.nAutoCloseMs);
    if ((m_call.nFlags & MbIconMask) == MbIconExclamation)
        wxBell();
    return wxDialog::ShowModal();
}

void CQMMessageBoxDlg::Press(int nButton)
{
    switch (nButton) {
    case kBoxIdHelp:
        // Help does not go through Finish, so a running auto-close timer goes on and can still end
        // the box.
        if (m_call.onHelp)
            m_call.onHelp(BoxHelpContext(m_call.nHelpId));
        return;
    case kBoxIdNoToAll:
        m_bNoToAll = true;
        Finish(MbIdNo);
        return;
    default:
        Finish(nButton);
        return;
    }
}

void CQMMessageBoxDlg::Finish(int nAnswer)
{
    m_timer.Stop();
    // Press is public and may be called on a box that is not shown modally, where EndModal must
    // not be called.
    if (IsModal())
        EndModal(nAnswer);
}

void CQMMessageBoxDlg::OnTimer(wxTimerEvent&)
{
    // Bypasses Press, so a timeout never sets the No to all mark.
    Finish(m_call.nDefault);
}

void CQMMessageBoxDlg::OnCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE) {
        Finish(MbIdCancel);
        return;
    }
    // Other keys must be passed on, or Enter, Tab and typing would stop working in the box.
    event.Skip();
}

void CQMMessageBoxDlg::OnClose(wxCloseEvent&)
{
    Finish(MbIdCancel);
}

int ShowProgramMessageBox(wxWindow* pParent, const tMessageBoxCall& call, bool* pNoToAll)
{
    CQMMessageBoxDlg dlg(pParent, call);
    const int nAnswer = dlg.ShowModal();
    // Written on every call, so false replaces an older true in the caller's variable.
    if (pNoToAll)
        *pNoToAll = dlg.NoToAll();
    return nAnswer;
}
