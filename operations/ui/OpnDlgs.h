#pragma once

#include "operations/launch/Launch.h"

#include <wx/dialog.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class wxCheckBox;
class wxChoice;
class wxRadioButton;
class wxSpinButton;
class wxStaticText;
class wxTextCtrl;

// The smaller operation dialogs. Each fills its answer from its controls
// with the display-free rules of the launch; OK ends the dialog only when
// those rules accept the answer.

// Calibration control: just this image or the whole group, the reference
// and the options.
class CCalibrateDlg : public wxDialog {
public:
    // others: the group's other open images that overlap it, the largest
    // overlap first;
    // done(reference, linear): the image was already calibrated against
    // the reference with the current settings.
    CCalibrateDlg(wxWindow* pParent, ILaunchDoc& doc, std::vector<ILaunchDoc*> others,
                  std::function<bool(ILaunchDoc*, bool bLinear)> done, const tCalibrateAnswer& initial);
    const tCalibrateAnswer& Answer() const { return m_answer; }

private:
    void ReadControls();
    void FillReferences();
    void OnOk();

    ILaunchDoc& m_doc;
    std::vector<ILaunchDoc*> m_others;
    std::function<bool(ILaunchDoc*, bool)> m_done;
    tCalibrateAnswer m_answer;
    wxRadioButton* m_pJust = nullptr;
    wxRadioButton* m_pAll = nullptr;
    wxCheckBox* m_pSuppress = nullptr;
    wxChoice* m_pReference = nullptr;
    wxCheckBox* m_pClose = nullptr;
    wxCheckBox* m_pMultiple = nullptr;
    wxCheckBox* m_pLinear = nullptr;
};

// Crop/Pad control: trim, or a target from another image or the group.
class CCropPadDlg : public wxDialog {
public:
    // others: the group's other open images in the collector's order.
    CCropPadDlg(wxWindow* pParent, ILaunchDoc& doc, std::vector<ILaunchDoc*> others);
    const tCropPadAnswer& Answer() const { return m_answer; }
    // The target the texts show (nothing when a mode lacks its reference).
    const std::optional<tGroupRect>& Target() const { return m_target; }

private:
    void ReadControls();
    void FillCandidates();
    void UpdateTarget();
    void UpdateEnables();
    void OnOk();

    ILaunchDoc& m_doc;
    std::vector<ILaunchDoc*> m_others;
    std::vector<ILaunchDoc*> m_candidates;
    tCropPadAnswer m_answer;
    bool m_bTrim = false;
    int m_nModeIndex = -1;  // 0 match ... 4 intersection of the group; -1 none
    std::optional<tGroupRect> m_target;
    wxRadioButton* m_pJust = nullptr;
    wxRadioButton* m_pAll = nullptr;
    wxCheckBox* m_pSuppress = nullptr;
    wxCheckBox* m_pTrim = nullptr;
    wxRadioButton* m_pNoMode = nullptr;
    wxRadioButton* m_pModes[5] = {};
    wxChoice* m_pReference = nullptr;
    wxCheckBox* m_pClose = nullptr;
    wxTextCtrl* m_pOrigin = nullptr;
    wxTextCtrl* m_pDimensions = nullptr;
    std::vector<wxWindow*> m_modeLabels;
};

// Merge to RGB control: the red, green and blue images and the bit depth.
class CMergeDlg : public wxDialog {
public:
    // candidates: the images the three lists offer after "<NONE>"; each
    // list starts on the current image.
    CMergeDlg(wxWindow* pParent, ILaunchDoc& current, std::vector<ILaunchDoc*> candidates);
    const tMergeAnswer& Answer() const { return m_answer; }

private:
    void UpdateTexts();
    void OnOk();

    std::vector<ILaunchDoc*> m_candidates;
    tMergeAnswer m_answer;
    wxChoice* m_pChannels[3] = {};
    wxTextCtrl* m_pOrigin = nullptr;
    wxTextCtrl* m_pDimensions = nullptr;
    wxTextCtrl* m_pBits = nullptr;
    wxSpinButton* m_pSpin = nullptr;
    std::vector<int> m_bits;
    int m_nBitsPos = 0;
};

// Rotate/Flip control: a turn and an optional flip, never the identity.
class CRotateFlipDlg : public wxDialog {
public:
    explicit CRotateFlipDlg(wxWindow* pParent);
    const tRotateFlipAnswer& Answer() const { return m_answer; }

private:
    void ReadControls();

    tRotateFlipAnswer m_answer;
    wxRadioButton* m_pAngles[4] = {};
    wxCheckBox* m_pFlip = nullptr;
};

// Apply (mode 1) or clear (mode 0) the cropping mask of the same-sized
// images of a folder.
class CMaskDirDlg : public wxDialog {
public:
    CMaskDirDlg(wxWindow* pParent, const std::string& strName, int nMode, const std::string& strWorkingDir);
    // After OK the directory is the normalised one.
    const tMaskDirAnswer& Answer() const { return m_answer; }

private:
    void OnOk();

    tMaskDirAnswer m_answer;
    wxTextCtrl* m_pDir = nullptr;
    wxCheckBox* m_pSubdirs = nullptr;
    wxCheckBox* m_pSuppress = nullptr;
};
