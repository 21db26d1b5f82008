#pragma once

#include "operations/launch/LaunchDialogs.h"

#include <wx/dialog.h>

#include <string>
#include <vector>

class wxListBox;
class wxListCtrl;
class wxListEvent;
class wxRadioButton;
class wxSpinButton;
class wxSpinEvent;
class wxStaticText;
class wxTextCtrl;

// The Combine control dialog: the candidate images with their weights, the
// function, the weighting, union or intersection and the result's channels
// and bits. Every value and check is the model's; a left click on an image
// toggles it, a right click selects it and opens its weight dialog; from
// the keyboard, Space toggles the focused image.
class CCombineDlg : public wxDialog {
public:
    CCombineDlg(wxWindow* pParent, std::vector<tCombineCandidate> candidates, int nCurrent);

    CCombineDlgModel& Model() { return m_model; }
    const std::string& Title(int nIndex) const { return m_titles[static_cast<std::size_t>(nIndex)]; }
    int Count() const { return static_cast<int>(m_titles.size()); }
    // Writes the model's state into the controls.
    void ShowModel();
    // The weight dialog of an image (after a right click).
    void EditWeight(int nIndex);

private:
    void OnItemClick(wxListEvent& event);
    void OnItemRightClick(wxListEvent& event);
    void OnListKey(wxListEvent& event);
    void OnSpin(wxSpinEvent& event);
    void OnOk();

    CCombineDlgModel m_model;
    std::vector<std::string> m_titles;
    wxListCtrl* m_pList = nullptr;
    wxRadioButton* m_pFunctions[9] = {};
    wxRadioButton* m_pUnion = nullptr;
    wxRadioButton* m_pIntersection = nullptr;
    wxRadioButton* m_pRelative = nullptr;
    wxRadioButton* m_pAbsolute = nullptr;
    wxStaticText* m_pSeqLabel = nullptr;
    wxListBox* m_pSequence = nullptr;
    wxTextCtrl* m_pOrigin = nullptr;
    wxTextCtrl* m_pDimensions = nullptr;
    wxTextCtrl* m_pChannels = nullptr;
    wxTextCtrl* m_pBits = nullptr;
    wxSpinButton* m_pChannelSpin = nullptr;
    wxSpinButton* m_pBitsSpin = nullptr;
    bool m_bShowing = false;
    bool m_bKeyMove = false;  // the list's selection moves by a key, not a click
};

// The weight dialog of one selected image: its title and weight, with
// "Next Selected Image" stepping through the selection. An accepted weight
// goes straight into the Combine dialog's model.
class CCombineWeightDlg : public wxDialog {
public:
    CCombineWeightDlg(CCombineDlg& owner, int nIndex);

    int Index() const { return m_nIndex; }
    // Checks the weight text and stores an accepted weight; a refusal with
    // a text shows its box and selects the weight text.
    bool ValidateWeight();

private:
    void ShowImage();

    CCombineDlg& m_owner;
    int m_nIndex;
    wxTextCtrl* m_pTitle = nullptr;
    wxTextCtrl* m_pWeight = nullptr;
};
