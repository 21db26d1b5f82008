#pragma once

#include "app/MessageBoxModel.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <string>
#include <vector>

class wxTextCtrl;

// What one call of the program's message box shows and how it ends.
struct tMessageBoxCall {
    std::string strText;
    std::string strCaption;
    unsigned nFlags = MbOk;
    unsigned nHelpId = 0;
    bool bAutoClose = false;  // end with nDefault after nAutoCloseMs
    int nDefault = MbIdOk;
    int nAutoCloseMs = kBoxAutoCloseMs;
    // Opens the help context of the Help button; the box stays open.
    std::function<void(unsigned nContext)> onHelp;
};

// The program's message box window: the word-wrapped message beside its
// icon, with the buttons of the call's set. ShowModal returns the answer
// (MbIdOk, MbIdCancel, MbIdYes or MbIdNo); closing the window or Escape
// answers MbIdCancel whatever the buttons, and No to all answers MbIdNo.
class CQMMessageBoxDlg : public wxDialog {
public:
    CQMMessageBoxDlg(wxWindow* pParent, tMessageBoxCall call);

    int ShowModal() override;

    // True once No to all has ended the box.
    bool NoToAll() const { return m_bNoToAll; }
    // The message as wrapped for the box.
    const std::vector<std::string>& Lines() const { return m_lines; }
    // The answers of the shown buttons from left to right (kBoxIdNoToAll and
    // kBoxIdHelp for those two).
    const std::vector<int>& Buttons() const { return m_buttons; }
    // Ends the box as the button with that answer would.
    void Press(int nButton);

private:
    void OnTimer(wxTimerEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnClose(wxCloseEvent& event);
    void Finish(int nAnswer);

    tMessageBoxCall m_call;
    wxTimer m_timer;
    bool m_bNoToAll = false;
    std::vector<std::string> m_lines;
    std::vector<int> m_buttons;
};

// Shows the box for a call on the GUI thread; the answer, and in pNoToAll
// whether No to all ended it.
int ShowProgramMessageBox(wxWindow* pParent, const tMessageBoxCall& call, bool* pNoToAll = nullptr);
