/*
 * Connects the application's commands to the frame's menus and tools, and fills its status bars.
 * One table pairs commands with resource names; the lookup of an id and the binding of the update
 * handlers both read it, so they agree on the ids. What a command or pane shows is decided by
 * AppCommandState and AppPaneText from a tAppUiState, and this code merely carries the answers to
 * the controls.
 */
#include "app/ui/AppCommandBinder.h"

#include "app/ui/MainFrame.h"

#include <wx/event.h>
#include <wx/xrc/xmlres.h>

#include <string>
#include <utility>

namespace {

struct tCmdBinding {
    const char* pszId;  // the XRC name; wx's stock ids by their own names
    tAppCmd cmd;
};

// A command without a row here gets no update handler, and AppCommandId answers wxID_NONE for it.
constexpr tCmdBinding kAppCommands[] = {
    {"wxID_OPEN", tAppCmd::Open},
    {"ID_FILE_OPEN_GROUP", tAppCmd::OpenGroup},
    {"ID_FILE_CLOSE_ALL", tAppCmd::CloseAll},
    {"ID_FILE_SAVE_ALL", tAppCmd::SaveAll},
    {"ID_FILE_EXECUTE_SCRIPT", tAppCmd::ExecuteScript},
    {"ID_VIEW_CROP_CURSOR", tAppCmd::CropCursor},
    {"ID_VIEW_GROUP_COORDS", tAppCmd::GroupCoords},
    {"ID_VIEW_ZOOM_IN_CURSOR", tAppCmd::ZoomInCursor},
    {"ID_VIEW_ZOOM_OUT_CURSOR", tAppCmd::ZoomOutCursor},
    {"ID_VIEW_GROUPS_MANAGER", tAppCmd::GroupsManager},
    {"wxID_SAVE", tAppCmd::Save},
    {"wxID_SAVEAS", tAppCmd::SaveAs},
    {"wxID_CLOSE", tAppCmd::Close},
    {"ID_FILE_METRICS", tAppCmd::Metrics},
    {"ID_FILE_RELEASE_DATA", tAppCmd::ReleaseData},
    {"ID_FILE_FITS_HEADER", tAppCmd::FitsHeader},
    {"ID_FILE_RAW_SUFFIXES", tAppCmd::RawSuffixes},
    {"wxID_PREFERENCES", tAppCmd::Preferences},
};

int IdOf(const char* pszName)
{
    static constexpr std::pair<const char*, int> kStock[] = {
        {"wxID_OPEN", wxID_OPEN},
        {"wxID_SAVE", wxID_SAVE},
        {"wxID_SAVEAS", wxID_SAVEAS},
        {"wxID_CLOSE", wxID_CLOSE},
        {"wxID_PREFERENCES", wxID_PREFERENCES},
    };
    // The names are compared as text, since equal literals need not share an address.
    for (const auto& [pszStock, nId] : kStock)
        if (std::string(pszName) == pszStock)
            return nId;
    // XRCID hands out a new id for a name it has not met, so a misspelt name raises no error: its
    // id simply matches no control.
    return XRCID(pszName);
}

}  // namespace

int AppCommandId(tAppCmd cmd)
{
    for (const tCmdBinding& b : kAppCommands)
        if (b.cmd == cmd)
            return IdOf(b.pszId);
    return wxID_NONE;
}

void BindAppCommandStates(wxEvtHandler& frame, std::function<tAppUiState()> state)
{
    for (const tCmdBinding& b : kAppCommands) {
        // Each handler holds its own copy of the state function, and whatever that function refers
        // to must live as long as the binding.
        frame.Bind(
            wxEVT_UPDATE_UI,
            [state, cmd = b.cmd](wxUpdateUIEvent& event) {
                // The state is asked for anew at each update event of each command. These events
                // come often, so the function should be quick.
                const tCmdState st = AppCommandState(cmd, state());
                event.Enable(st.bEnable);
                // Check mark and text are optional; where the rules give none, the control keeps
                // what it has.
                if (st.check)
                    event.Check(*st.check);
                if (st.text)
                    event.SetText(wxString::FromUTF8(*st.text));
            },
            IdOf(b.pszId));
    }
}

void ApplyAppPanes(CMainFrame& frame, const tAppUiState& state, const tPaneTexts* pViewPanes)
{
    static constexpr std::pair<int, tAppPane> kTop[] = {
        {CMainFrame::PaneType, tAppPane::Type},         {CMainFrame::PaneView, tAppPane::View},
        {CMainFrame::PaneChannels, tAppPane::Channels}, {CMainFrame::PaneZoom, tAppPane::Zoom},
        {CMainFrame::PaneScaling, tAppPane::Scaling},   {CMainFrame::PaneGamma, tAppPane::Gamma},
        {CMainFrame::PaneScript, tAppPane::Script}};
    auto set = [](wxStatusBar* pBar, int nPane, const std::string& strText) {
        // An empty pane keeps one blank, as the bars start.
        const wxString str = wxString::FromUTF8(strText.empty() ? std::string(" ") : strText);
        // Writing only a changed text spares the bar needless repaints, as this may run often with
        // the same state.
        if (pBar && pBar->GetStatusText(nPane) != str)
            pBar->SetStatusText(str, nPane);
    };
    // The view's own texts for the panes it answers.
    auto viewText = [pViewPanes](tAppPane pane) -> const std::string* {
        if (pViewPanes == nullptr)
            return nullptr;
        switch (pane) {
        case tAppPane::Type:
            return &pViewPanes->type;
        case tAppPane::View:
            return &pViewPanes->view;
        case tAppPane::Channels:
            return &pViewPanes->channels;
        case tAppPane::Zoom:
            return &pViewPanes->zoom;
        case tAppPane::Scaling:
            return &pViewPanes->scaling;
        case tAppPane::Gamma:
            return &pViewPanes->gamma;
        // The script pane ends here: the view has no text for it, so the program's text is used.
        default:
            return nullptr;
        }
    };
    for (const auto& [nPane, pane] : kTop) {
        // A view text that is present but empty still wins and shows as a blank; AppPaneText steps
        // in only when the pointer is null.
        const std::string* pText = viewText(pane);
        set(frame.TopStatusBar(), nPane, pText ? *pText : AppPaneText(pane, state));
    }
    set(frame.BottomStatusBar(), CMainFrame::PaneGroup, AppPaneText(tAppPane::Group, state));
    set(frame.BottomStatusBar(), CMainFrame::PaneCoords, AppPaneText(tAppPane::Coords, state));
}
