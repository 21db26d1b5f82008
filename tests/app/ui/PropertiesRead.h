/*
 * Copies a modal dialog's text fields into the caller's map, so a test can check them after the
 * dialog closes.
 */
#pragma once

#include "documents/ui/dialogs/FileMenuDlgs.h"

#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <map>
#include <string>

// Answers the Image Properties dialog with OK after reading its fields.
class CPropertiesRead : public wxExpectModalBase<CPropertiesDlg, CPropertiesRead> {
public:
    explicit CPropertiesRead(std::map<std::string, std::string>& fields) : m_Fields(fields) {}

protected:
    int OnInvoked(CPropertiesDlg* pDlg) const override
    {
        // The XRC name doubles as the map key, so a repeated run overwrites earlier values.
        for (const char* pszName : {"IDC_PROP_IMAGE", "IDC_PROP_GROUP", "IDC_PROP_HEIGHT", "IDC_PROP_WIDTH",
                                    "IDC_PROP_ORIGIN", "IDC_PROP_MEM_IMAGE", "IDC_PROP_DETAILS"})
            m_Fields[pszName] = XRCCTRL(*pDlg, pszName, wxTextCtrl)->GetValue().utf8_string();
        return wxID_OK;
    }

private:
    // Must outlive this object; as a reference it stays writable in the const OnInvoked.
    std::map<std::string, std::string>& m_Fields;
};
