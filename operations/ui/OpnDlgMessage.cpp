/*
 * Sends a refused dialog's message either to the installed hook or, when that is empty, to the
 * program's warning box, with scope objects swapping the one hook that the whole process shares.
 */
#include "operations/ui/OpnDlgMessage.h"

#include "platform/MessageBoxes.h"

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
    ProgramMessageBox(msg.strText, msg.strCaption.empty() ? std::string("QuenMark") : msg.strCaption,
                      MbOk | MbIconExclamation | MbShowAlways);
}

// The exchange saves the old hook while installing the new one, so nested scopes must end in
// reverse order.
COpnDlgMessageHookScope::COpnDlgMessageHookScope(tOpnDlgMessageHook hook)
    : m_previous(std::exchange(CurrentHook(), std::move(hook)))
{}

COpnDlgMessageHookScope::~COpnDlgMessageHookScope()
{
    CurrentHook() = std::move(m_previous);
}
