#pragma once

#include "imagefiles/dialogs/RawSuffixesModel.h"

#include <wx/dialog.h>

#include <functional>
#include <string>

class wxButton;
class wxTextCtrl;

// The camera-raw suffixes dialog: a view over CRawSuffixesModel. After OK
// the caller stores Suffixes() in the settings (StoreRawSuffixes).
class CSetRAWSfxDlg : public wxDialog {
public:
    CSetRAWSfxDlg(wxWindow* pParent, const std::string& strSuffixes,
                  std::function<void(const std::string&)> onHelp = {});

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
    std::function<void(const std::string&)> m_onHelp;
    wxTextCtrl* m_pDisplay = nullptr;
    wxTextCtrl* m_pEntry = nullptr;
    wxButton* m_pAddRemove = nullptr;
    wxButton* m_pOk = nullptr;
};
