#pragma once

#include "operations/ui/OpnDlgMessage.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <functional>
#include <string>
#include <vector>

// The user's actions on a dialog's XRC controls, as the controls report them.
namespace dlgtest {

template <class T>
T* Ctrl(wxWindow& dlg, const char* pszName)
{
    T* p = dynamic_cast<T*>(wxWindow::FindWindowById(wxXmlResource::GetXRCID(pszName), &dlg));
    EXPECT_NE(p, nullptr) << pszName;
    return p;
}

inline void Send(wxWindow* p, wxEventType type, int nInt = 0)
{
    wxCommandEvent event(type, p->GetId());
    event.SetInt(nInt);
    event.SetEventObject(p);
    p->GetEventHandler()->ProcessEvent(event);
}

inline void Tick(wxWindow& dlg, const char* pszName, bool bTicked)
{
    wxCheckBox* p = Ctrl<wxCheckBox>(dlg, pszName);
    p->SetValue(bTicked);
    Send(p, wxEVT_CHECKBOX, bTicked ? 1 : 0);
}
inline void Choose(wxWindow& dlg, const char* pszName)
{
    wxRadioButton* p = Ctrl<wxRadioButton>(dlg, pszName);
    p->SetValue(true);
    Send(p, wxEVT_RADIOBUTTON, 1);
}
inline void Pick(wxWindow& dlg, const char* pszName, int nItem)
{
    wxChoice* p = Ctrl<wxChoice>(dlg, pszName);
    p->SetSelection(nItem);
    Send(p, wxEVT_CHOICE, nItem);
}
inline void Type(wxWindow& dlg, const char* pszName, const std::string& strText)
{
    Ctrl<wxTextCtrl>(dlg, pszName)->SetValue(wxString::FromUTF8(strText));
}
// Presses a button by its XRC name or its standard id.
inline void Click(wxWindow& dlg, const char* pszName)
{
    Send(Ctrl<wxButton>(dlg, pszName), wxEVT_BUTTON);
}
inline void Click(wxWindow& dlg, int nId)
{
    wxWindow* p = dlg.FindWindow(nId);
    ASSERT_NE(p, nullptr);
    Send(p, wxEVT_BUTTON);
}
inline std::string TextOf(wxWindow& dlg, const char* pszName)
{
    return Ctrl<wxTextCtrl>(dlg, pszName)->GetValue().utf8_string();
}
inline bool Enabled(wxWindow& dlg, const char* pszName)
{
    return Ctrl<wxWindow>(dlg, pszName)->IsEnabled();
}
inline bool Enabled(wxWindow& dlg, int nId)
{
    wxWindow* p = dlg.FindWindow(nId);
    return p && p->IsEnabled();
}

// Shows the dialog modally and, once it is up, runs act on it; the modal
// answer. act must end the dialog (OK or Cancel).
template <class Dlg>
int ShowAndAct(Dlg& dlg, std::function<void(Dlg&)> act)
{
    wxTheApp->CallAfter([&dlg, act] {
        act(dlg);
        if (dlg.IsModal()) {
            ADD_FAILURE() << "the dialog is still open";
            dlg.EndModal(wxID_ABORT);
        }
    });
    return dlg.ShowModal();
}

// Records the refusal boxes instead of showing them.
struct tBoxRecorder {
    std::vector<tDlgMessage> boxes;
    COpnDlgMessageHookScope scope{[this](wxWindow*, const tDlgMessage& m) { boxes.push_back(m); }};
};

}  // namespace dlgtest
