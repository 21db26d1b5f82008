#pragma once

#include <wx/odcombo.h>

#include <functional>
#include <string>
#include <vector>

class CQuenMarkDocData;
class wxListBox;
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

// The same for a plain list box: names with their documents, the given
// document selected (none when it is not in the list).
void ListBoxFillDocs(wxListBox& list, const std::vector<CQuenMarkDocData*>& docs, const CQuenMarkDocData* pSelect);
CQuenMarkDocData* ListBoxGetSelDoc(const wxListBox& list);

// The folder chooser: strFolder is preselected and, when the user chooses
// one, replaced; false when the user cancelled (strFolder unchanged).
bool BrowseForFolder(const std::string& strTitle, std::string& strFolder, wxWindow* pOwner);

// A small pop-up that explains a control, at a screen point; an empty text
// shows "No help topic is associated with this item".
void ShowHelpText(const std::string& strText, const wxPoint& ptScreen, wxWindow* pParent);
inline constexpr char kNoHelpTopic[] = "No help topic is associated with this item";
