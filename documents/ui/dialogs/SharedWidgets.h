#pragma once

#include <wx/odcombo.h>
#include <wx/tipwin.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CQuenMarkDocData;
class wxWindow;

// The width of a drop-down list: the widest entry plus a scroll bar, plus
// the width of "0", never narrower than the box itself.
int DropDownWidth(const std::vector<std::string>& entries, const std::function<int(const std::string&)>& measure,
                  int nScrollBarWidth, int nClientWidth);

// A read-only combo box whose drop-down list is always wide enough for its
// longest entry.
class CQMComboBox : public wxOwnerDrawnComboBox {
public:
    CQMComboBox(wxWindow* pParent, wxWindowID nId = wxID_ANY);

    // Sets the list's width for the entries it holds now (done each time the
    // list drops down).
    void WidenDropDown();
};

// A combo box of open image documents: each entry is a document's name with
// the document as its data; "<NONE>" (no document) may come last. Entries
// keep the order they were added in.
class CDocsComboBox : public CQMComboBox {
public:
    static constexpr const char* kNone = "<NONE>";
    using CQMComboBox::CQMComboBox;

    // Fills the box and selects entry 0 (when there is one).
    void FillDocs(const std::vector<CQuenMarkDocData*>& docs, bool bNoneEntry);
    // Selects the first entry of the document's name, else entry 0.
    void SelectDoc(const CQuenMarkDocData* pDoc);
    // The selected document; null for "<NONE>" or no selection.
    CQuenMarkDocData* GetSelDoc() const;
};

// The folder chooser: strFolder is preselected and, when the user chooses
// one, replaced; false when the user cancelled (strFolder unchanged).
bool BrowseForFolder(const std::string& strTitle, std::string& strFolder, wxWindow* pOwner);

// A small pop-up that explains a control; it goes at the next click or key.
class CHelpTextPopup : public wxTipWindow {
public:
    CHelpTextPopup(wxWindow* pParent, const std::string& strText);
    // The text shown.
    const std::string& Text() const { return m_strText; }

private:
    std::string m_strText;
};

// Shows the pop-up at a screen point, owned by pParent; an empty text shows
// "No help topic is associated with this item".
CHelpTextPopup* ShowHelpText(const std::string& strText, const wxPoint& ptScreen, wxWindow* pParent);
inline constexpr char kNoHelpTopic[] = "No help topic is associated with this item";

// The help of a window's controls, by control name: none for a control that
// leaves a help request (F1) to the window around it, else its text ("" for
// a control that takes the request without a text of its own).
using tControlHelp = std::function<std::optional<std::string>(const std::string& strControl)>;

// Gives the controls of a window their help pop-ups: a right click on any
// of them, and F1 or the platform's help request on one that takes it.
void BindControlHelp(wxWindow& window, tControlHelp help);
