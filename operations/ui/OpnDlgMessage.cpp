#include "operations/ui/OpnDlgMessage.h"

#include <wx/msgdlg.h>

#include <utility>

namespace {

tOpnDlgMessageHook& CurrentHook()
{
    static tOpnDlgMessageHook hook;
    return hook;
}

}  // namespace

void ShowOpnDlgMessage(wxWindow* pOwner, const tDlgMessage& msg)
{
    if (const tOpnDlgMessageHook& hook = CurrentHook()) {
        hook(pOwner, msg);
        return;
    }
    const wxString strCaption = msg.strCaption.empty() ? wxString("QuenMark") : wxString::FromUTF8(msg.strCaption);
    wxMessageBox(wxString::FromUTF8(msg.strText), strCaption, wxOK | wxICON_WARNING, pOwner);
}

COpnDlgMessageHookScope::COpnDlgMessageHookScope(tOpnDlgMessageHook hook)
    : m_previous(std::exchange(CurrentHook(), std::move(hook)))
{
}

COpnDlgMessageHookScope::~COpnDlgMessageHookScope()
{
    CurrentHook() = std::move(m_previous);
}
