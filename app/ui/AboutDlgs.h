#pragma once

#include <wx/dialog.h>

#include <string>

class wxBitmap;
class wxWindow;

// The About box: the program's name, version and build, a notice and a
// link to the program's page (opened in the browser when followed).
class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* pParent);
    // "QuenMark 1.0.10 (64 bit)  [build 9334]"
    static std::string TitleLine();
};

// The Credits box: the people, libraries and the camera-raw decoder the
// program owes, with the decoder's page as a link.
class CCreditsDlg : public wxDialog {
public:
    explicit CCreditsDlg(wxWindow* pParent);
};

// The splash window: the program's picture for three seconds over the main
// frame, gone at the first key or click. Only one is shown at a time; true
// when this call showed one.
bool ShowSplashWindow(wxWindow* pParent, int nMs = 3000);
// The splash window now shown, or null.
wxWindow* CurrentSplashWindow();
