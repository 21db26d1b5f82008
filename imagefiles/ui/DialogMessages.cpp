#include "imagefiles/ui/DialogMessages.h"

#include <wx/msgdlg.h>

void ShowDialogMessage(const std::string& strText)
{
    wxMessageBox(wxString::FromUTF8(strText), "QuenMark", wxOK | wxICON_EXCLAMATION);
}
