#pragma once

#include "imagefiles/dialogs/FITSHeaderEditor.h"
#include "imagefiles/ui/DialogMessages.h"

#include <wx/dialog.h>

#include <array>
#include <string>

class wxButton;
class wxComboBox;
class wxListCtrl;
class wxRadioButton;
class wxTextCtrl;

// The FITS header dialog: a view over CFITSHeaderEditor, which works on a
// copy of the header. After OK the caller takes the edited header with
// TakeHeader (closing the window by its frame also ends with OK).
class CFITSHdrDlg : public wxDialog {
public:
    CFITSHdrDlg(wxWindow* pParent, CFITSDesc header, const std::string& strImageName, bool bEditable,
                tDialogMessage message = ShowDialogMessage);

    CFITSHeaderEditor& Editor() { return m_editor; }
    CFITSDesc TakeHeader() { return m_editor.TakeHeader(); }

    wxListCtrl* List() const { return m_pList; }
    wxComboBox* KeywordBox() const { return m_pKeyword; }
    wxTextCtrl* ValueEdit() const { return m_pValue; }
    wxTextCtrl* CommentEdit() const { return m_pComment; }
    wxButton* StoreButton() const { return m_pStore; }
    wxButton* DeleteButton() const { return m_pDelete; }
    wxRadioButton* TypeRadio(int nType) const { return m_types[static_cast<size_t>(nType)]; }

    // A click on a row as the list's left button gives it.
    void ClickRow(int nRow, bool bShift, bool bCtrl);
    void Store();
    void Delete();

private:
    void FillList();
    void FillKeywords();
    void ShowFields();
    void ShowButtons();
    void Report(const CFITSHeaderEditor::tResult& result);
    void OnListDown(wxMouseEvent& event);
    void OnCharHook(wxKeyEvent& event);

    CFITSHeaderEditor m_editor;
    tDialogMessage m_message;
    bool m_bShowing = false;  // the program is filling the controls
    wxListCtrl* m_pList = nullptr;
    wxComboBox* m_pKeyword = nullptr;
    wxTextCtrl* m_pValue = nullptr;
    wxTextCtrl* m_pComment = nullptr;
    wxButton* m_pStore = nullptr;
    wxButton* m_pDelete = nullptr;
    std::array<wxRadioButton*, 5> m_types{};
};
