#pragma once

#include "platform/AppSeam.h"

#include <string>

// The program's message boxes as one service. The application implements it
// (app/ui/GuiAppServices.h): callable from any thread, a box asked for off
// the GUI thread is shown there while the caller waits, and that wait gives
// the box's default answer when the operation is terminated or the program
// shuts down. In an unattended run (QUENMARK_UNATTENDED) no box is shown:
// its text goes to standard error and the call answers the default.
class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Returns the answer (tMsgBoxAnswer).
    virtual int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags,
                           unsigned nHelpId = 0) = 0;
};

// A box the user's own action asks for (a dialog's check, a view command):
// shown even while a script or a command sequence runs, as the user is
// there to answer it. The same bits as the application's "show during a
// sequence" and "show during a script" flags.
inline constexpr unsigned MbShowAlways = 0x0300;

// Installs the program's service for the life of the object, so that
// windows of every layer reach the same boxes without being handed the
// application; the previous one (if any) comes back afterwards.
class CMessageBoxesInstall {
public:
    explicit CMessageBoxesInstall(IMessageBoxes& boxes);
    ~CMessageBoxesInstall();
    CMessageBoxesInstall(const CMessageBoxesInstall&) = delete;
    CMessageBoxesInstall& operator=(const CMessageBoxesInstall&) = delete;

private:
    IMessageBoxes* m_pPrevious;
};

// Shows a box through the installed service; any thread. With none
// installed (a window on its own in a test) no box is shown: the text goes
// to standard error and the call answers the box's default, as in an
// unattended run.
int ProgramMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags, unsigned nHelpId = 0);
