#include "app/ui/HelpViewer.h"

#include "app/ui/GroupsMgrFrame.h"
#include "app/ui/HelpBook.h"

#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/menu.h>
#include <wx/notebook.h>

CHelpViewer::CHelpViewer(wxWindow* pParent) : wxHtmlHelpController(wxHF_DEFAULT_STYLE, pParent) {}

wxHtmlHelpFrame* CHelpViewer::CreateHelpFrame(wxHtmlHelpData* pData)
{
    wxHtmlHelpFrame* pFrame = wxHtmlHelpController::CreateHelpFrame(pData);
    // wx lays out only the shown page of the navigation notebook: the list
    // boxes of the Index and Search pages keep their tiny creation size
    // until those pages are chosen, and GTK cannot fit their scroll bars
    // into that size when the frame first shows. The frame, and every page
    // at the notebook's size, are laid out here instead.
    pFrame->Layout();
    pFrame->GetHelpWindow()->Layout();
    if (wxWindow* pList = pFrame->FindWindow(wxID_HTML_INDEXLIST)) {
        if (auto* pBook = dynamic_cast<wxNotebook*>(pList->GetParent()->GetParent())) {
            for (size_t i = 0; i < pBook->GetPageCount(); ++i) {
                pBook->GetPage(i)->SetSize(pBook->GetClientSize());
                pBook->GetPage(i)->Layout();
            }
        }
    }
    return pFrame;
}

CHelpButtonRouter::CHelpButtonRouter(std::function<void(const std::string& strPage)> showHelp)
    : m_showHelp(std::move(showHelp))
{
    wxEvtHandler::AddFilter(this);
}

CHelpButtonRouter::~CHelpButtonRouter()
{
    wxEvtHandler::RemoveFilter(this);
}

int CHelpButtonRouter::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (event.GetId() != wxID_HELP || (type != wxEVT_BUTTON && type != wxEVT_MENU))
        return Event_Skip;
    // The window the button or menu belongs to.
    wxObject* pObject = event.GetEventObject();
    wxWindow* pWindow = dynamic_cast<wxWindow*>(pObject);
    if (auto* pMenu = dynamic_cast<wxMenu*>(pObject))
        pWindow = pMenu->GetWindow();
    wxWindow* pTop = pWindow != nullptr ? wxGetTopLevelParent(pWindow) : nullptr;
    if (pTop == nullptr)
        return Event_Skip;
    std::string strPage;
    if (dynamic_cast<CGroupsMgrFrame*>(pTop) != nullptr) {
        strPage = kHelpPageGroupsManager;
    } else if (type == wxEVT_BUTTON) {
        const tDialogHelp* pHelp = DialogHelp(pTop->GetName().utf8_string());
        if (pHelp != nullptr && !pHelp->bOwnHandler)
            strPage = pHelp->pszPage;
    }
    if (strPage.empty())
        return Event_Skip;
    m_showHelp(strPage);
    return Event_Processed;
}
