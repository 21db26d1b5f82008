#pragma once

#include <wx/eventfilter.h>
#include <wx/html/helpctrl.h>

#include <functional>
#include <string>

// The program's help viewer: wx's HTML help frame, laid out completely
// before it first shows.
class CHelpViewer : public wxHtmlHelpController {
public:
    explicit CHelpViewer(wxWindow* pParent);

protected:
    wxHtmlHelpFrame* CreateHelpFrame(wxHtmlHelpData* pData) override;
};

// Routes the Help button (and the Help menu item of a tool window) of the
// program's windows that have no help handler of their own to the window's
// page of the help book. Installed as an event filter for the life of the
// object, so that every such window of every layer is served without
// being handed the application.
class CHelpButtonRouter : public wxEventFilter {
public:
    explicit CHelpButtonRouter(std::function<void(const std::string& strPage)> showHelp);
    ~CHelpButtonRouter() override;
    CHelpButtonRouter(const CHelpButtonRouter&) = delete;
    CHelpButtonRouter& operator=(const CHelpButtonRouter&) = delete;

    int FilterEvent(wxEvent& event) override;

private:
    std::function<void(const std::string& strPage)> m_showHelp;
};
