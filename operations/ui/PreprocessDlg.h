#pragma once

#include "operations/launch/Launch.h"

#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

class wxCheckBox;
class wxChoice;
class wxNotebook;
class wxTextCtrl;
class wxWindow;

// Preprocess control: a dark frame or flat field applied to one or all
// compatible open images ("Open images", only when there are any) or to
// the images of a folder ("Images in folder").
class CPreprocessDlg : public wxDialog {
public:
    // compatible: the open images the frame can be applied to; the folder
    // page starts on the working directory. pAsk answers the folder page's
    // questions (null: the program's boxes).
    CPreprocessDlg(wxWindow* pParent, ILaunchDoc& frame, std::vector<ILaunchDoc*> compatible,
                   const std::string& strWorkingDir, IPreprocessAsk* pAsk = nullptr);
    ~CPreprocessDlg() override;

    // After OK: the folder's source is normalised (the new working directory).
    const tPreprocessAnswer& Answer() const { return m_answer; }
    bool HasOpenPage() const { return m_pOpenPage != nullptr; }
    bool OpenPageActive() const;

private:
    void ReadControls();
    void UpdateControls();
    void OnOk();

    std::vector<ILaunchDoc*> m_compatible;
    std::unique_ptr<IPreprocessAsk> m_pOwnAsk;
    IPreprocessAsk* m_pAsk;
    tPreprocessAnswer m_answer;
    wxNotebook* m_pBook = nullptr;
    wxWindow* m_pOpenPage = nullptr;
    wxChoice* m_pImage = nullptr;
    wxCheckBox* m_pAllOpen = nullptr;
    wxCheckBox* m_pCloseSource = nullptr;
    wxTextCtrl* m_pSource = nullptr;
    wxTextCtrl* m_pDest = nullptr;
    wxCheckBox* m_pSubdirs = nullptr;
    wxCheckBox* m_pSave = nullptr;
    wxCheckBox* m_pClose = nullptr;
    wxCheckBox* m_pSuppress = nullptr;
    wxWindow* m_pBrowseDest = nullptr;
};
