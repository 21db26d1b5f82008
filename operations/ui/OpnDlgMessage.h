#pragma once

#include "operations/launch/LaunchDialogs.h"

#include <functional>

class wxWindow;

// The box an operation dialog shows when its OK is refused. The program
// shows a warning box owned by the dialog; tests put a recorder in its place.
using tOpnDlgMessageHook = std::function<void(wxWindow* pOwner, const tDlgMessage& msg)>;

// Shows the refusal through the current hook.
void ShowOpnDlgMessage(wxWindow* pOwner, const tDlgMessage& msg);

// Replaces the hook for the life of the object and puts the previous one
// back afterwards (an empty hook stands for the program's box).
class COpnDlgMessageHookScope {
public:
    explicit COpnDlgMessageHookScope(tOpnDlgMessageHook hook);
    ~COpnDlgMessageHookScope();
    COpnDlgMessageHookScope(const COpnDlgMessageHookScope&) = delete;
    COpnDlgMessageHookScope& operator=(const COpnDlgMessageHookScope&) = delete;

private:
    tOpnDlgMessageHook m_previous;
};
