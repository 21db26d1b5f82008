#pragma once

#include "imagefiles/dialogs/RawParmsModel.h"
#include "imagefiles/ui/DialogMessages.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <array>
#include <optional>

class wxButton;
class wxRadioButton;
class wxSlider;
class wxTextCtrl;

// The raw-parameters dialog: a view over CRawParmsModel. With a target
// document each change is previewed on it 350 ms after the last one (a
// one-shot timer) and Cancel restores its values; without one the dialog
// only edits the values its caller reads back after OK.
class CRAWParmsDlg : public wxDialog {
public:
    struct tSetup {
        int nPattern = 0;
        std::array<double, 3> mult{1.0, 1.0, 1.0};
        IRawParmsTarget* pTarget = nullptr;  // the document, or none
        bool bFITSBayerDocument = false;     // OK updates the header's raw cards
        // The image's own multipliers ("Load native multipliers"), when it has them.
        std::optional<std::array<double, 3>> nativeMult;
        // The settings' pattern and camera multipliers ("Load default parameters").
        int nDefaultPattern = 0;
        std::array<double, 3> defaultMult{1.5, 1.0, 1.5};
        tDialogMessage message = ShowDialogMessage;
    };

    CRAWParmsDlg(wxWindow* pParent, tSetup setup);

    const CRawParmsModel& Model() const { return m_model; }
    bool PreviewPending() const { return m_timer.IsRunning(); }

    wxSlider* Slider(int n) const { return m_sliders[static_cast<size_t>(n)]; }
    wxTextCtrl* Edit(int n) const { return m_edits[static_cast<size_t>(n)]; }
    wxRadioButton* PatternRadio(int n) const { return m_radios[static_cast<size_t>(n)]; }

private:
    void ShowValues();
    void Restart(bool bTimer);
    void OnEdit(int nChannel);
    void OnSlider(int nChannel);
    void OnPattern(int nPattern);
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnTimer(wxTimerEvent& event);

    tSetup m_setup;
    CRawParmsModel m_model;
    wxTimer m_timer;
    std::array<wxSlider*, 3> m_sliders{};
    std::array<wxTextCtrl*, 3> m_edits{};
    std::array<wxRadioButton*, 4> m_radios{};
};
