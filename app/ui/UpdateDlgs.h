#pragma once

#include "app/UpdateCheck.h"

#include <wx/dialog.h>

class wxCheckBox;
class wxTextCtrl;

// An update is available: the three lines with the link, and the reminder
// boxes (start-up notice) or the start-up check box (Check for Updates with
// notifications off). A click on the link opens it and leaves the dialog
// open; OK writes the boxes back into the data.
class CUpdatesDlg : public wxDialog {
public:
    CUpdatesDlg(wxWindow* pParent, tUpdatesDlgData& data, ILinkOpener& links);

    // The link was clicked.
    void ClickLink();
    // A reminder box (0 week, 1 not this update, 2 never) was clicked.
    void TickReminder(int nBox, bool bTicked);

private:
    void ShowBoxes();
    void TakeBoxes();

    tUpdatesDlgData& m_data;
    ILinkOpener& m_links;
    wxCheckBox* m_pReminders[3] = {};
    wxCheckBox* m_pCheckAtStart = nullptr;
};

// The program is up to date; the start-up box is shown only while the
// stored preference is "Never".
class CVersionOkDlg : public wxDialog {
public:
    CVersionOkDlg(wxWindow* pParent, bool bNever);
    bool CheckAtStartTicked() const;
};

// The check's windows over wx: the program's message box and the two dialogs.
class CWxUpdateUi : public IUpdateUi {
public:
    CWxUpdateUi(wxWindow* pParent, ILinkOpener& links) : m_pParent(pParent), m_links(links) {}
    void MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override;
    void ShowUpdatesDlg(tUpdatesDlgData& data) override;
    bool ShowVersionOkDlg(bool bNever) override;

private:
    wxWindow* m_pParent;
    ILinkOpener& m_links;
};

// Hands calls to the GUI thread through the application's CallAfter.
class CWxGuiPoster : public IGuiPoster {
public:
    void Post(std::function<void()> call) override;
};

// Opens links in the desktop's default browser.
class CBrowserLinkOpener : public ILinkOpener {
public:
    void OpenLink(const std::string& strUrl) override;
};
