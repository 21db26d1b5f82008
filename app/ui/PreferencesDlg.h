#pragma once

#include "app/PreferencesModel.h"

#include <wx/dialog.h>

#include <functional>
#include <string>

class wxNotebook;
class wxSpinButton;
class wxTextCtrl;
class wxSpinEvent;

// Operations > Preferences: the seven pages over the model's working copy.
// Check boxes and radios write into the copy as they are clicked; the edit
// boxes' texts go to the model and are validated by OK, Save Preferences
// and Apply. ShowModal returns wxID_OK or wxID_CANCEL; after OK the caller
// commits the model (CommitPreferences).
class CPreferencesDlg : public wxDialog {
public:
    // pImages: the open images for Apply and OK (may be null).
    CPreferencesDlg(wxWindow* pParent, const CSettingsRec& settings, IPrefsImages* pImages);

    CPreferencesModel& Model() { return m_model; }

    // How a failed validation is reported; the program's message box by
    // default. Tests replace it.
    void SetMessageHandler(std::function<void(const std::string&)> handler) { m_showMessage = std::move(handler); }
    // Opens a help context (Help shows the active page's topic).
    void SetHelpHandler(std::function<void(unsigned nContext)> handler) { m_showHelp = std::move(handler); }

    // The buttons, as clicking them would.
    void PressOk();
    void PressSavePreferences();
    void PressFactoryDefaults();
    void PressApply();
    void PressHelp();
    // The size spin moved to a position (what the control reports).
    void SpinMovedTo(int nPosition);

    tPrefPage ActivePage() const;
    void SetActivePage(tPrefPage page);

private:
    void BindControls();
    // Shows the working copy in the page's controls.
    void ShowPage(tPrefPage page);
    void ShowSize();
    bool Report(const std::optional<tPrefFailure>& failure);
    wxTextCtrl* TextOf(tPrefField field) const;

    CPreferencesModel m_model;
    IPrefsImages* m_pImages;
    wxNotebook* m_pPages = nullptr;
    wxSpinButton* m_pSpin = nullptr;
    int m_nSpinPos = 1;
    std::function<void(const std::string&)> m_showMessage;
    std::function<void(unsigned)> m_showHelp;
};
