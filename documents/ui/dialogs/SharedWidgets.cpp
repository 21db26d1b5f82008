/*
 * Provides widgets and helpers shared by dialogs: combo boxes that widen their lists, a folder
 * chooser and help pop-ups. A document box keeps document pointers as entry data, which
 * GetSelDoc() reads back. For help, BindControlHelp() walks a window's children and binds handlers
 * that look up a control's text by name when asked, then show it through ShowHelpText().
 */
#include "documents/ui/dialogs/SharedWidgets.h"

#include "documents/DocData.h"

#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/utils.h>
#include <wx/settings.h>
#include <wx/tipwin.h>

#include <algorithm>
#include <memory>

// For entries 40 and 90 wide, a scroll bar of 17 and a "0" of 8, the result is 90 + 17 + 8 = 115,
// or the client width if that is larger. With no entries only the "0" is compared with the client
// width.
int DropDownWidth(const std::vector<std::string>& entries, const std::function<int(const std::string&)>& measure,
                  int nScrollBarWidth, int nClientWidth)
{
    int nWidest = 0;
    for (const std::string& strEntry : entries)
        nWidest = std::max(nWidest, measure(strEntry) + nScrollBarWidth);
    return std::max(nWidest + measure("0"), nClientWidth);
}

CQMComboBox::CQMComboBox(wxWindow* pParent, wxWindowID nId)
    : wxOwnerDrawnComboBox(pParent, nId, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY)
{
    Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& event) {
        event.Skip();
        WidenDropDown();
    });
}

void CQMComboBox::WidenDropDown()
{
    std::vector<std::string> entries;
    for (unsigned i = 0; i < GetCount(); ++i)
        entries.push_back(GetString(i).utf8_string());
    wxClientDC dc(this);
    // The entries must be measured in the box's own font, or the width would not fit the text
    // drawn.
    dc.SetFont(GetFont());
    const int nWidth = DropDownWidth(
        entries, [&dc](const std::string& str) { return dc.GetTextExtent(wxString::FromUTF8(str)).x; },
        wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), GetClientSize().x);
    SetPopupMinWidth(nWidth);
}

// The box does not own the documents: untyped client data is not deleted with its entry. The
// pointers must not be null, and must still be valid when GetSelDoc()'s result is used.
void CDocsComboBox::FillDocs(const std::vector<CQuenMarkDocData*>& docs, bool bNoneEntry)
{
    Clear();
    for (CQuenMarkDocData* pDoc : docs)
        Append(wxString::FromUTF8(pDoc->m_strName), static_cast<void*>(pDoc));
    if (bNoneEntry)
        Append(kNone, static_cast<void*>(nullptr));
    if (GetCount() > 0)
        SetSelection(0);
}

// Compares names, not pointers, so of two documents with the same name the first is selected. A
// null document selects entry 0, even when "<NONE>" stands last.
void CDocsComboBox::SelectDoc(const CQuenMarkDocData* pDoc)
{
    if (pDoc != nullptr) {
        const wxString strName = wxString::FromUTF8(pDoc->m_strName);
        for (unsigned i = 0; i < GetCount(); ++i) {
            if (GetString(i) == strName) {
                SetSelection(static_cast<int>(i));
                return;
            }
        }
    }
    if (GetCount() > 0)
        SetSelection(0);
}

CQuenMarkDocData* CDocsComboBox::GetSelDoc() const
{
    const int nSel = GetSelection();
    if (nSel == wxNOT_FOUND || GetString(static_cast<unsigned>(nSel)) == kNone)
        return nullptr;
    return static_cast<CQuenMarkDocData*>(GetClientData(static_cast<unsigned>(nSel)));
}

bool BrowseForFolder(const std::string& strTitle, std::string& strFolder, wxWindow* pOwner)
{
    wxDirDialog dlg(pOwner, wxString::FromUTF8(strTitle), wxString::FromUTF8(strFolder),
                    wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dlg.ShowModal() != wxID_OK)
        return false;
    // An empty path after OK still returns true but keeps the folder passed in.
    if (!dlg.GetPath().empty())
        strFolder = dlg.GetPath().utf8_string();
    return true;
}

// The fallback is applied to both the tip and m_strText, so that Text() gives what is shown.
CHelpTextPopup::CHelpTextPopup(wxWindow* pParent, const std::string& strText)
    : wxTipWindow(pParent, wxString::FromUTF8(strText.empty() ? std::string(kNoHelpTopic) : strText), 300),
      m_strText(strText.empty() ? std::string(kNoHelpTopic) : strText)
{}

CHelpTextPopup* ShowHelpText(const std::string& strText, const wxPoint& ptScreen, wxWindow* pParent)
{
    // The pop-up destroys itself when it closes, so callers must not delete it or keep the
    // pointer. wxTipWindow first places itself by the mouse; Move() then puts it at the wanted
    // point.
    auto* pPopup = new CHelpTextPopup(pParent, strText);
    pPopup->Move(ptScreen);
    return pPopup;
}

namespace {

// Binds one control and then, by recursion, its children. The handlers may hold a reference to the
// control because they are bound to it and go with it.
void BindControlHelpOf(wxWindow& control, const std::shared_ptr<tControlHelp>& pHelp)
{
    // A right click on any control explains it, where the mouse is.
    control.Bind(wxEVT_CONTEXT_MENU, [&control, pHelp](wxContextMenuEvent& event) {
        // A context menu asked for from the keyboard has no position, so the mouse's is used.
        const wxPoint pt = event.GetPosition() == wxDefaultPosition ? wxGetMousePosition() : event.GetPosition();
        // No entry and an empty text both end as the "no help topic" pop-up here, while F1 tells
        // them apart.
        ShowHelpText((*pHelp)(control.GetName().utf8_string()).value_or(std::string()), pt, &control);
    });
    // F1 (or the platform's help request) only on the controls that take
    // it, under the control.
    auto request = [&control, pHelp](const wxPoint& pt) {
        const std::optional<std::string> text = (*pHelp)(control.GetName().utf8_string());
        if (!text)
            return false;
        ShowHelpText(*text, pt, &control);
        return true;
    };
    // The tests run in order, so help is looked up only for F1 without modifiers. Whatever is not
    // handled is skipped, so that the control still gets its normal keys.
    control.Bind(wxEVT_KEY_DOWN, [&control, request](wxKeyEvent& event) {
        if (event.GetKeyCode() != WXK_F1 || event.HasAnyModifiers() ||
            !request(control.ClientToScreen(wxPoint(0, control.GetSize().y))))
            event.Skip();
    });
    control.Bind(wxEVT_HELP, [&control, request](wxHelpEvent& event) {
        const wxPoint pt = event.GetPosition() == wxDefaultPosition
                               ? control.ClientToScreen(wxPoint(0, control.GetSize().y))
                               : event.GetPosition();
        // Skipping lets the request go on to the parent windows when this control has no help
        // entry.
        if (!request(pt))
            event.Skip();
    });
    for (wxWindow* pChild : control.GetChildren())
        if (!pChild->IsTopLevel())
            BindControlHelpOf(*pChild, pHelp);
}

}  // namespace

// All handlers share one copy of the help function, which lives as long as any of them. The window
// itself gets no handlers, nor do controls added after this call.
void BindControlHelp(wxWindow& window, tControlHelp help)
{
    const auto pHelp = std::make_shared<tControlHelp>(std::move(help));
    for (wxWindow* pChild : window.GetChildren())
        if (!pChild->IsTopLevel())
            BindControlHelpOf(*pChild, pHelp);
}
