#pragma once

#include "imagefiles/dialogs/RawSuffixesModel.h"

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxTextCtrl;

// The camera-raw suffixes dialog: a view over CRawSuffixesModel. After OK
// the caller stores Suffixes() in the settings (StoreRawSuffixes).
class CSetRAWSfxDlg : public wxDialog {
public:
    CSetRAWSfxDlg(wxWindow* pParent, const std::string& strSuffixes);

    const std::string& Suffixes() const { return m_model.Suffixes(); }
    const CRawSuffixesModel& Model() const { return m_model; }
    wxTextCtrl* Display() const { return m_pDisplay; }
    wxTextCtrl* Entry() const { return m_pEntry; }
    wxButton* AddRemove() const { return m_pAddRemove; }
    wxButton* OkButton() const { return m_pOk; }

private:
    void OnEntry();
    void OnAddRemove();
    void ShowState();

    CRawSuffixesModel m_model;
    wxTextCtrl* m_pDisplay = nullptr;
    wxTextCtrl* m_pEntry = nullptr;
    wxButton* m_pAddRemove = nullptr;
    wxButton* m_pOk = nullptr;
};
