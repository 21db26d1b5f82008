#pragma once

#include "documents/dialogs/FileMenuModels.h"

#include <wx/dialog.h>

#include <functional>
#include <optional>
#include <string>

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxRadioButton;
class wxSpinButton;
class wxTextCtrl;

// How the File menu's dialogs ask and tell: an OK message and a Yes/No
// question (true for Yes), through the program's message box.
struct tDialogAsk {
    std::function<void(const std::string&)> message;
    std::function<bool(const std::string&)> question;
};

// "Clear Metrics": Yes ends with wxID_OK, No with wxID_CANCEL.
class CClearMetricsDlg : public wxDialog {
public:
    explicit CClearMetricsDlg(wxWindow* pParent);
    int ShowModal() override;
};

// "Close images". After OK, Model().GroupToClose() is the group whose images
// close (-1 all).
class CFileCloseAllDlg : public wxDialog {
public:
    CFileCloseAllDlg(wxWindow* pParent, int nGroup, const std::string& strGroupName);
    const CCloseAllModel& Model() const { return m_model; }
    wxRadioButton* GroupRadio() const { return m_pGroup; }
    wxTextCtrl* GroupName() const { return m_pName; }

private:
    void ShowState();
    CCloseAllModel m_model;
    wxRadioButton* m_pAll = nullptr;
    wxRadioButton* m_pGroup = nullptr;
    wxTextCtrl* m_pName = nullptr;
};

// "Open Group". After OK, ChosenGroup() is the group to open. The group is
// looked up again by name on OK (findGroup), so a group that went while the
// dialog was open is never taken.
class CFileOpenGroupDlg : public wxDialog {
public:
    CFileOpenGroupDlg(wxWindow* pParent, const COpenGroupModel& model,
                      std::function<int(const std::string&)> findGroup);
    int ChosenGroup() const { return m_nChosen; }
    wxComboBox* List() const { return m_pList; }

private:
    COpenGroupModel m_model;
    std::function<int(const std::string&)> m_findGroup;
    wxComboBox* m_pList = nullptr;
    int m_nChosen = -1;
};

// "Save all images". After OK, Request() is what Save All takes.
class CFileSaveAllDlg : public wxDialog {
public:
    CFileSaveAllDlg(wxWindow* pParent, const CSaveAllModel::tInit& init,
                    std::function<CSaveAllModel::tScopeDocs(int)> scopeDocs, tDialogAsk ask);

    const CSaveAllModel& Model() const { return m_model; }
    // The normalised directory that OK accepted.
    const std::string& Directory() const { return m_strDirectory; }
    int Quality() const { return m_nQuality; }

    wxTextCtrl* DirectoryEdit() const { return m_pDir; }
    wxCheckBox* ElsewhereBox() const { return m_pElsewhere; }
    wxButton* OkButton() const { return m_pOk; }

private:
    void TakeValues();
    void ShowState();
    void OnOk();

    CSaveAllModel m_model;
    tDialogAsk m_ask;
    std::string m_strDirectory;
    int m_nQuality = 75;
    wxTextCtrl* m_pDir = nullptr;
    wxRadioButton* m_pAll = nullptr;
    wxRadioButton* m_pGroup = nullptr;
    wxRadioButton* m_pTopLeft = nullptr;
    wxRadioButton* m_pBottomLeft = nullptr;
    wxRadioButton* m_pPixels = nullptr;
    wxRadioButton* m_pPlanes = nullptr;
    wxTextCtrl* m_pQuality = nullptr;
    wxSpinButton* m_pSpin = nullptr;
    wxCheckBox* m_pElsewhere = nullptr;
    wxCheckBox* m_pNoOverwrite = nullptr;
    wxButton* m_pOk = nullptr;
};

// "Image Properties": shows the fields the view's command filled.
class CPropertiesDlg : public wxDialog {
public:
    CPropertiesDlg(wxWindow* pParent, const tImageProperties& props);
};
