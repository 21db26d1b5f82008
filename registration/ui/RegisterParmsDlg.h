#pragma once

#include "app/dialogs/RegisterParmsModel.h"

#include <wx/dialog.h>

class wxNotebook;

// "Registration control": shows the model's pages, lists and enabled
// states and forwards the user's actions to it. ShowModal returns wxID_OK
// after Register or Display (the model's action tells which) and
// wxID_CANCEL otherwise; the caller then reads the model.
class CRegisterParmsDlg : public wxDialog {
public:
    CRegisterParmsDlg(wxWindow* pParent, IRegisterDlgEnv& env, IAppDocument& doc, const tRegChoices& choices,
                      bool bMultiView, bool bBusy = false, bool bRawParmsAllowed = false);

    CRegisterParmsModel& Model() { return m_model; }

    // The buttons, as clicking them would.
    void PressRegister();
    void PressDisplay();

private:
    void BindControls();
    // Shows the model's state in the controls.
    void ShowState();
    void TakeBulkTexts();

    CRegisterParmsModel m_model;
    wxNotebook* m_pPages = nullptr;
};
