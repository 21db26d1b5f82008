/*
 * Connects the controls of the FITS header dialog to a CFITSHeaderEditor, which holds the header
 * and decides what each action does. A handler passes the user's input to the editor, and the
 * controls are then redrawn from the editor's state. While controls are being filled, m_bShowing
 * makes the edit handlers ignore events that the filling itself may cause. Results with a message
 * or a focus request are reported last, once the fields have their new enable states.
 */
#include "imagefiles/ui/FITSHeaderDlg.h"

#include "resources/Resources.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace {
// The order must match the editor's tValueType from 0 to 4: the index of a button is passed to
// ChooseValueType and compared with ValueType.
constexpr const char* kTypeNames[] = {"IDC_HDR_INTEGER", "IDC_HDR_REAL", "IDC_HDR_STRING", "IDC_HDR_LOGICAL",
                                      "IDC_HDR_NOVALUE"};
// The editor's texts are UTF-8; the handlers convert back with utf8_string().
wxString Wx(const std::string& str)
{
    return wxString::FromUTF8(str);
}
}  // namespace

CFITSHdrDlg::CFITSHdrDlg(wxWindow* pParent, CFITSDesc header, const std::string& strImageName, bool bEditable,
                         tDialogMessage message)
    : m_editor(std::move(header), bEditable), m_message(std::move(message))
{
    // The resources must be loaded before LoadDialog can find the dialog, and XRCCTRL can look up
    // controls only after LoadDialog has created them.
    LoadProgramResources();
    wxXmlResource::Get()->LoadDialog(this, pParent, "CFITSHdrDlg");
    m_pList = XRCCTRL(*this, "IDC_HDR_LIST", wxListCtrl);
    m_pKeyword = XRCCTRL(*this, "IDC_HDR_KEYWORD", wxComboBox);
    m_pValue = XRCCTRL(*this, "IDC_HDR_VALUE", wxTextCtrl);
    m_pComment = XRCCTRL(*this, "IDC_HDR_COMMENT", wxTextCtrl);
    m_pStore = XRCCTRL(*this, "IDC_HDR_STORE", wxButton);
    m_pDelete = XRCCTRL(*this, "IDC_HDR_DELETE", wxButton);
    for (size_t n = 0; n < m_types.size(); ++n)
        m_types[n] = XRCCTRL(*this, kTypeNames[n], wxRadioButton);
    XRCCTRL(*this, "IDC_HDR_IMAGE", wxTextCtrl)->ChangeValue(Wx(strImageName));

    m_pList->AppendColumn("Keyword", wxLIST_FORMAT_LEFT, 100);
    m_pList->AppendColumn("Value", wxLIST_FORMAT_LEFT, 150);
    m_pList->AppendColumn("Comment", wxLIST_FORMAT_LEFT, 500);
    // A FITS keyword has at most 8 characters. A card has 80, and the value starts in column 11,
    // which leaves 70.
    m_pKeyword->SetMaxLength(8);
    m_pValue->SetMaxLength(70);

    // The list's selection follows the editor's rules, not the control's own.
    m_pList->Bind(wxEVT_LEFT_DOWN, &CFITSHdrDlg::OnListDown, this);
    m_pKeyword->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent&) {
        if (m_bShowing)
            return;
        m_editor.OpenKeywordList();
        ShowFields();
    });
    m_pKeyword->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
        if (m_bShowing)
            return;
        const CFITSHeaderEditor::tResult r = m_editor.ChooseKeyword(m_pKeyword->GetStringSelection().utf8_string());
        // The fields are shown before the report, because the new state may enable the very field
        // that is to take the focus.
        ShowFields();
        Report(r);
    });
    m_pKeyword->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (m_bShowing)
            return;
        m_editor.TypeKeyword(m_pKeyword->GetValue().utf8_string());
        ShowFields();
    });
    m_pKeyword->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        // The control needs its own focus handling too, so the event is always passed on.
        event.Skip();
        if (m_bShowing || !m_editor.EditPending())
            return;
        const CFITSHeaderEditor::tResult r = m_editor.LeaveKeyword();
        // The keyword is checked at once, but the redraw and a possible message box wait until the
        // focus change is over; a box or SetFocus inside this event would disturb it. The result
        // is captured by copy because the handler has returned by then.
        CallAfter([this, r] {
            FillList();
            ShowFields();
            Report(r);
        });
    });
    m_pValue->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (!m_bShowing) {
            m_editor.EditValue(m_pValue->GetValue().utf8_string());
            // The control already shows the typed text, so only the Store and Delete states need
            // an update.
            ShowButtons();
        }
    });
    m_pComment->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        if (!m_bShowing) {
            m_editor.EditComment(m_pComment->GetValue().utf8_string());
            ShowButtons();
        }
    });
    for (size_t n = 0; n < m_types.size(); ++n)
        m_types[n]->Bind(wxEVT_RADIOBUTTON, [this, n](wxCommandEvent&) {
            if (m_bShowing)
                return;
            m_editor.ChooseValueType(static_cast<int>(n));
            ShowFields();
        });
    m_pStore->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Store(); });
    m_pDelete->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Delete(); });
    XRCCTRL(*this, "wxID_OK", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
    XRCCTRL(*this, "wxID_CANCEL", wxButton)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_OK); });
    Bind(wxEVT_CHAR_HOOK, &CFITSHdrDlg::OnCharHook, this);
    // Stops wxWidgets from turning Esc into Cancel; OnCharHook uses the key to drop a pending edit
    // instead.
    SetEscapeId(wxID_NONE);

    FillList();
    FillKeywords();
    ShowFields();
    m_pList->SetFocus();
    GetSizer()->SetSizeHints(this);
    CentreOnParent();
}

// Rebuilds all rows from the editor. Deleting the items also drops the control's selection, so it
// is set again from the editor's. Freeze and Thaw enclose the work to avoid flicker.
void CFITSHdrDlg::FillList()
{
    m_bShowing = true;
    m_pList->Freeze();
    m_pList->DeleteAllItems();
    for (int n = 0; n < m_editor.RowCount(); ++n) {
        const long nItem = m_pList->InsertItem(n, Wx(m_editor.RowKeyword(n)));
        m_pList->SetItem(nItem, 1, Wx(m_editor.RowValue(n)));
        m_pList->SetItem(nItem, 2, Wx(m_editor.RowComment(n)));
    }
    for (int n : m_editor.Selection())
        m_pList->SetItemState(n, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    if (m_editor.RowCount() > 0)
        m_pList->EnsureVisible(m_editor.CurrentRow());
    m_pList->Thaw();
    m_bShowing = false;
}

void CFITSHdrDlg::FillKeywords()
{
    m_bShowing = true;
    // Clear empties the combo box's text along with its items, so the text is saved and put back.
    const wxString strText = m_pKeyword->GetValue();
    m_pKeyword->Clear();
    for (const std::string& str : m_editor.KeywordList())
        m_pKeyword->Append(Wx(str));
    m_pKeyword->ChangeValue(strText);
    m_bShowing = false;
}

// Copies the editor's fields and enable states to the controls. A text is written only when it
// differs, since rewriting it on each keystroke would move the caret.
void CFITSHdrDlg::ShowFields()
{
    m_bShowing = true;
    if (m_pKeyword->GetValue().utf8_string() != m_editor.Keyword()) {
        // Typed text comes back upper-cased; the caret stays where it was.
        const long nCaret = m_pKeyword->GetInsertionPoint();
        m_pKeyword->ChangeValue(Wx(m_editor.Keyword()));
        // The new text can be shorter than the old: a caret at 5 goes to 3 when only three
        // characters remain.
        m_pKeyword->SetInsertionPoint(std::min(nCaret, m_pKeyword->GetLastPosition()));
    }
    if (m_pValue->GetValue().utf8_string() != m_editor.Value())
        m_pValue->ChangeValue(Wx(m_editor.Value()));
    if (m_pComment->GetValue().utf8_string() != m_editor.Comment())
        m_pComment->ChangeValue(Wx(m_editor.Comment()));
    // wxWidgets takes 0 as no limit, which is also what CommentLimit means by it.
    m_pComment->SetMaxLength(static_cast<unsigned long>(m_editor.CommentLimit()));
    const int nType = m_editor.ValueType();
    for (size_t n = 0; n < m_types.size(); ++n) {
        m_types[n]->Enable(m_editor.ValueTypesEnabled());
        if (static_cast<int>(n) == nType)
            m_types[n]->SetValue(true);
    }
    m_pKeyword->Enable(m_editor.KeywordEnabled());
    m_pValue->Enable(m_editor.ValueEnabled());
    m_pComment->Enable(m_editor.CommentEnabled());
    m_bShowing = false;
    ShowButtons();
}

void CFITSHdrDlg::ShowButtons()
{
    m_pStore->Enable(m_editor.CanStore());
    m_pDelete->Enable(m_editor.CanDelete());
}

void CFITSHdrDlg::Report(const CFITSHeaderEditor::tResult& result)
{
    // The message box comes first; opened after SetFocus, it would take the focus away again.
    if (!result.strMessage.empty() && m_message)
        m_message(result.strMessage);
    switch (result.focus) {
    case CFITSHeaderEditor::tFocus::Keyword:
        m_pKeyword->SetFocus();
        break;
    case CFITSHeaderEditor::tFocus::Value:
        // The chosen value type can leave the value field disabled, and a disabled control cannot
        // take the focus.
        if (m_pValue->IsEnabled())
            m_pValue->SetFocus();
        break;
    case CFITSHeaderEditor::tFocus::Comment:
        m_pComment->SetFocus();
        break;
    default:
        break;
    }
}

void CFITSHdrDlg::ClickRow(int nRow, bool bShift, bool bCtrl)
{
    m_editor.Click(nRow, bShift, bCtrl);
    FillList();
    ShowFields();
}

void CFITSHdrDlg::Store()
{
    const CFITSHeaderEditor::tResult r = m_editor.Store();
    // A refused Store leaves the rows alone. After a successful one the keyword list is rebuilt
    // too, because an indexed keyword is offered with its next free number, which a new card can
    // use up.
    if (r.bOk) {
        FillList();
        FillKeywords();
    }
    ShowFields();
    Report(r);
}

void CFITSHdrDlg::Delete()
{
    m_editor.Delete();
    FillList();
    FillKeywords();
    ShowFields();
}

// The event is not skipped, so the control does not apply its own selection on top of the
// editor's. That also means the list must be given the focus by hand. A click below the last row
// changes nothing.
void CFITSHdrDlg::OnListDown(wxMouseEvent& event)
{
    int nFlags = 0;
    const long nRow = m_pList->HitTest(event.GetPosition(), nFlags);
    if (nRow == wxNOT_FOUND)
        return;
    ClickRow(static_cast<int>(nRow), event.ShiftDown(), event.ControlDown());
    m_pList->SetFocus();
}

// Sees keys before the focused control does. Esc and Enter end here even when there is nothing to
// drop or store, so neither can close the dialog by way of a default button.
void CFITSHdrDlg::OnCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_ESCAPE) {
        if (m_editor.Escape())
            ShowFields();
        return;
    }
    if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
        if (m_editor.CanStore())
            Store();
        return;
    }
    // Other keys must be passed on, or no typing would reach the fields.
    event.Skip();
}
