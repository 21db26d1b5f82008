/*
 * Builds the main window with its menus, tool bar and two status bars, the upper of which
 * LayoutClient places by hand above the MDI client window. Moves and resizes are reported to the
 * host as a placement, except while ApplyPlacement is setting the size itself. Idle events keep
 * the title and the busy cursor current. Progress appears as a gauge over the message pane,
 * created when first needed and destroyed by EndProgress. Closing asks the running operation and
 * then the documents, and either can keep the window open.
 */
#include "app/ui/MainFrame.h"

#include "app/GuiHandOver.h"
#include "documents/ui/QuenMarkDoc.h"
#include "resources/Resources.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/docview.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

const char* const CMainFrame::kIdleMessage = "For Help, press F1";

namespace {

// Sample texts that are only measured, to give each pane its width; they are not shown. Their
// order is the order of the panes.
constexpr const char* kBottomSizing[] = {"Group", "(00000,00000) = [0000000->(00000,00000,00000)]"};
constexpr const char* kTopSizing[CTopStatusBar::kPanes] = {
    "Type: Dark/Grayscale/16 ",
    "View: Background (Gray)",
    "Channels: RGB (0) ",
    "Zoom: 1:10 ",
    "Scaling: 00.000/00.000 (R) ",
    "Gamma: 99.9999 ",
    "Script: Suspended Suspended Suspended Suspended Suspended "};

// Pane widths that fit the sizing texts in the bar's font.
void SizePanes(wxStatusBar& bar, const char* const* pszTexts, int nTexts, bool bFirstStretches)
{
    wxClientDC dc(&bar);
    dc.SetFont(bar.GetFont());
    std::vector<int> widths;
    // A width of -1 tells wx that the field takes the space the others leave. With the two bottom
    // texts this makes three fields, the message pane first.
    if (bFirstStretches)
        widths.push_back(-1);
    // The 8 pixels are spare room: a text 100 pixels wide gets a pane of 108.
    for (int i = 0; i < nTexts; ++i)
        widths.push_back(dc.GetTextExtent(pszTexts[i]).x + 8);
    bar.SetFieldsCount(static_cast<int>(widths.size()), widths.data());
}

}  // namespace

CStatusBar::CStatusBar(wxWindow* pParent, wxWindowID nId, long nStyle, const wxString& strName)
    : wxStatusBar(pParent, nId, nStyle, strName)
{}

void CStatusBar::DoUpdateStatusText(int nField)
{
    // Marks only the changed field for repainting, which leaves the rest of the bar alone.
    wxRect rc;
    if (GetFieldRect(nField, rc))
        RefreshRect(rc);
}

CTopStatusBar::CTopStatusBar(wxWindow* pParent) : CStatusBar(pParent, wxID_ANY, 0, "TopStatusBar")
{
    SizePanes(*this, kTopSizing, kPanes, false);
    for (int i = 0; i < kPanes; ++i)
        SetStatusText(" ", i);
}

CMainFrame::CMainFrame(wxDocManager* pManager, IMainFrameHost& host)
    : wxDocMDIParentFrame(pManager, nullptr, wxID_ANY, "QuenMark", wxDefaultPosition, wxSize(1000, 700)), m_Host(host)
{
    // Comes first because BuildMenus asks for the menu bar by its resource name and throws when it
    // is not found.
    LoadProgramResources();
    SetIcon(ProgramIcon().GetIcon(wxSize(32, 32)));
    BuildMenus();
    BuildToolBar();
    BuildStatusBars();
    SetMinClientSize(wxSize(kMinClientWidth, kMinClientHeight));

    // Bound after the bars are built, so size events sent during the building do not reach OnSize;
    // LayoutClient is called once by hand at the end instead.
    Bind(wxEVT_SIZE, &CMainFrame::OnSize, this);
    Bind(wxEVT_MOVE, &CMainFrame::OnMove, this);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ToggleStatusBars(); }, XRCID("ID_VIEW_STATUS_BARS"));
    // Exit goes through Close, so it meets the same questions in OnClose as the window's close
    // button.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    LayoutClient();
}

CMainFrame::~CMainFrame()
{
    // The submenu is destroyed with the menu bar, so the document manager has to let go of it
    // first or it would keep a dangling pointer.
    if (wxDocManager* pManager = GetDocumentManager())
        if (wxMenuBar* pBar = GetMenuBar())
            if (wxMenuItem* pItem = pBar->FindItem(XRCID("IDM_FILE_RECENT")); pItem && pItem->GetSubMenu())
                pManager->FileHistoryRemoveMenu(pItem->GetSubMenu());
}

void CMainFrame::BuildMenus()
{
    wxMenuBar* pBar = wxXmlResource::Get()->LoadMenuBar("CMainMenu");
    if (pBar == nullptr)
        throw std::runtime_error("the main menu could not be loaded");
    SetMenuBar(pBar);
    if (wxMenuItem* pItem = pBar->FindItem(XRCID("IDM_FILE_RECENT")); pItem && pItem->GetSubMenu()) {
        // The first call registers the submenu for later changes of the history, the second fills
        // in the files the history already holds.
        GetDocumentManager()->FileHistoryUseMenu(pItem->GetSubMenu());
        GetDocumentManager()->FileHistoryAddFilesToMenu(pItem->GetSubMenu());
    }
}

void CMainFrame::BuildToolBar()
{
    wxToolBar* pTools = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
    const wxSize size(16, 16);
    pTools->AddTool(wxID_OPEN, "Open", wxArtProvider::GetBitmapBundle(wxART_FILE_OPEN, wxART_TOOLBAR, size),
                    "Open image files");
    pTools->AddTool(wxID_SAVE, "Save", wxArtProvider::GetBitmapBundle(wxART_FILE_SAVE, wxART_TOOLBAR, size),
                    "Save the active image");
    pTools->AddSeparator();
    pTools->AddTool(XRCID("ID_OPN_STOP"), "Stop", wxArtProvider::GetBitmapBundle(wxART_CROSS_MARK, wxART_TOOLBAR, size),
                    "Stop the running operation");
    pTools->AddSeparator();
    pTools->AddTool(wxID_HELP, "Help", wxArtProvider::GetBitmapBundle(wxART_HELP, wxART_TOOLBAR, size),
                    "Open the help book");
    pTools->Realize();
}

void CMainFrame::BuildStatusBars()
{
    wxStatusBar* pBottom = CreateStatusBar(3);
    SizePanes(*pBottom, kBottomSizing, 2, true);
    // Menu help texts are shown in this pane as well.
    SetStatusBarPane(PaneMessage);
    pBottom->SetStatusText(kIdleMessage, PaneMessage);
    pBottom->SetStatusText(" ", PaneGroup);
    pBottom->SetStatusText(" ", PaneCoords);
    // The gauge is placed by hand over a field, so it has to follow when the bar is resized. Skip
    // lets the bar do its own handling too.
    pBottom->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        PlaceGauge();
    });
    m_pTopBar = new CTopStatusBar(this);
}

// Called by wx from within CreateStatusBar, which makes the bottom bar a CStatusBar with that
// class's repainting.
wxStatusBar* CMainFrame::OnCreateStatusBar(int nFields, long nStyle, wxWindowID nId, const wxString& strName)
{
    auto* pBar = new CStatusBar(this, nId, nStyle, strName);
    pBar->SetFieldsCount(nFields);
    return pBar;
}

void CMainFrame::LayoutClient()
{
    wxWindow* pClient = GetClientWindow();
    if (pClient == nullptr || m_pTopBar == nullptr)
        return;
    const wxSize client = GetClientSize();
    // With a client area 600 high and a top bar of 24, the client window starts at 24 and is 576
    // high; with the bar hidden it gets all 600.
    const int nTop = m_pTopBar->IsShown() ? m_pTopBar->GetBestSize().y : 0;
    if (m_pTopBar->IsShown())
        m_pTopBar->SetSize(0, 0, client.x, nTop);
    pClient->SetSize(0, nTop, client.x, std::max(0, client.y - nTop));
}

void CMainFrame::OnSize(wxSizeEvent& event)
{
    // The client window and the top bar share the client area; the frame's
    // own layout would give it all to the first.
    event.Skip(false);
    LayoutClient();
    // A minimized window is not reported, since its rectangle need not be the place the user gave
    // it.
    if (!m_bApplying && !IsIconized())
        m_Host.PlacementChanged(Placement());
}

void CMainFrame::OnMove(wxMoveEvent& event)
{
    event.Skip();
    if (!m_bApplying && !IsIconized())
        m_Host.PlacementChanged(Placement());
}

void CMainFrame::SetStatusMessage(const std::string& strText)
{
    if (wxStatusBar* pBar = GetStatusBar())
        pBar->SetStatusText(wxString::FromUTF8(strText), PaneMessage);
}

void CMainFrame::PlaceGauge()
{
    wxStatusBar* pBar = GetStatusBar();
    if (m_pGauge == nullptr || pBar == nullptr)
        return;
    wxRect rc;
    if (!pBar->GetFieldRect(PaneMessage, rc))
        return;
    // Right of the pane's text, at most 150 pixels wide.
    const int nText = pBar->GetTextExtent(pBar->GetStatusText(PaneMessage)).x;
    // In a pane from 0 to 599, a text 100 wide puts the gauge at 449; a text 500 wide pushes it to
    // 505 and leaves it 94 pixels.
    int nLeft = std::max(rc.GetRight() - 150, rc.GetLeft() + nText + 5);
    // When the text leaves no room, the gauge covers the last 20 pixels of the pane.
    if (rc.IsEmpty() || nLeft >= rc.GetRight())
        nLeft = rc.GetRight() - 20;
    m_pGauge->SetSize(nLeft, rc.GetTop() + 1, std::max(1, rc.GetRight() - nLeft), std::max(1, rc.GetHeight() - 2));
}

void CMainFrame::SetProgress(long nValue, long nTotal, bool bPercent)
{
    // A negative value is a request to end the progress, not a position.
    if (nValue < 0) {
        EndProgress();
        return;
    }
    if (m_pGauge == nullptr) {
        wxStatusBar* pBar = GetStatusBar();
        if (pBar == nullptr)
            return;
        m_pGauge = new wxGauge(pBar, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
        PlaceGauge();
    }
    // Without the percent flag the value is a percentage already.
    const int nClamped =
        bPercent ? ProgressPercent(nValue, nTotal) : static_cast<int>(std::clamp<long>(nValue, 0, 100));
    // Reports that come to the same percentage do not touch the gauge, which spares it needless
    // repaints.
    if (m_pGauge->GetValue() != nClamped)
        m_pGauge->SetValue(nClamped);
}

void CMainFrame::EndProgress()
{
    if (m_pGauge) {
        m_pGauge->Destroy();
        // Cleared so that PlaceGauge does nothing from now on and the next SetProgress creates a
        // new gauge.
        m_pGauge = nullptr;
    }
    // Done even when there was no gauge, so a status text set during the work is replaced as well.
    SetStatusMessage(kIdleMessage);
}

// Gives an empty rectangle for one without width or height, which ApplyPlacement takes as nothing
// to restore.
wxRect OnADisplay(wxRect rc)
{
    if (rc.width <= 0 || rc.height <= 0)
        return {};
    // A rectangle on no display (a monitor since removed, a smaller screen)
    // is moved onto the display nearest to where it was, and made to fit
    // it: a window placed there could not be reached to move it back.
    int nDisplay = wxDisplay::GetFromPoint(rc.GetTopLeft() + wxPoint(20, 20));
    // The point looked up lies 20 pixels inside the top left corner, so a window slightly off the
    // screen's edge still finds its display.
    if (nDisplay == wxNOT_FOUND) {
        nDisplay = 0;
        long nBest = -1;
        const wxPoint centre(rc.x + rc.width / 2, rc.y + rc.height / 2);
        for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
            const wxRect area = wxDisplay(i).GetGeometry();
            // Each distance is 0 while the centre lies within the display on that axis. For a
            // display from x 0 to 1919 and a centre at 2500, dx is 581. Squares are enough for
            // comparing, so no root is taken.
            const long dx = std::max({0, area.x - centre.x, centre.x - area.GetRight()});
            const long dy = std::max({0, area.y - centre.y, centre.y - area.GetBottom()});
            if (nBest < 0 || dx * dx + dy * dy < nBest) {
                nBest = dx * dx + dy * dy;
                nDisplay = static_cast<int>(i);
            }
        }
    }
    // The client area leaves out task bars and panels, where the window could be covered.
    const wxRect area = wxDisplay(static_cast<unsigned>(nDisplay)).GetClientArea();
    rc.width = std::min(rc.width, area.width);
    rc.height = std::min(rc.height, area.height);
    if (!area.Contains(rc.GetTopLeft()) || !area.Contains(rc.GetBottomRight())) {
        // The size was cut to the area first, so the upper limit cannot fall below the lower one,
        // as clamp requires. In an area from 0 to 1919, a window 800 wide at 1500 moves to 1120
        // and ends exactly at 1919.
        rc.x = std::clamp(rc.x, area.x, area.GetRight() - rc.width + 1);
        rc.y = std::clamp(rc.y, area.y, area.GetBottom() - rc.height + 1);
    }
    return rc;
}

tWindowPlacement CMainFrame::Placement() const
{
    tWindowPlacement placement;
    const wxRect rc = GetRect();
    // Right and bottom are stored as left plus width and top plus height, one past the last pixel,
    // so that ApplyPlacement gets the size back by subtraction: left 100 and width 800 are kept as
    // 100 and 900.
    placement.rcNormal = {rc.GetLeft(), rc.GetTop(), rc.GetLeft() + rc.GetWidth(), rc.GetTop() + rc.GetHeight()};
    placement.nShowCmd = IsMaximized() ? ShowMaximized : (IsIconized() ? ShowMinimized : ShowNormal);
    return placement;
}

void CMainFrame::ApplyPlacement(const tWindowPlacement& placement)
{
    const tWindowRect& r = placement.rcNormal;
    const wxRect rc = OnADisplay(wxRect(r.nLeft, r.nTop, r.nRight - r.nLeft, r.nBottom - r.nTop));
    if (rc.IsEmpty())
        return;
    // Size and move events raised within SetSize are not reported; the finished placement is
    // reported once at the end.
    m_bApplying = true;
    SetSize(rc);
    m_bApplying = false;
    // The normal rectangle is set before this, so that restoring the maximized window goes back to
    // it.
    if (placement.nShowCmd == ShowMaximized)
        Maximize(true);
    // The host gets the rectangle as fitted to a display, which may differ from the one passed in.
    m_Host.PlacementChanged(tWindowPlacement{{rc.x, rc.y, rc.x + rc.width, rc.y + rc.height}, placement.nShowCmd});
}

void CMainFrame::UpdateTitle()
{
    // The window names the active image's file, or, for an image never
    // saved, what its tab says.
    wxString strTitle = "QuenMark";
    if (wxDocManager* pManager = GetDocumentManager()) {
        if (wxDocument* pDoc = pManager->GetCurrentDocument()) {
            const auto* pImageDoc = dynamic_cast<const CQuenMarkDoc*>(pDoc);
            wxString strName =
                pImageDoc ? wxString::FromUTF8(pImageDoc->Model().m_PathName.string()) : pDoc->GetFilename();
            if (strName.empty()) {
                wxMDIChildFrame* pChild = GetActiveChild();
                strName = pChild && !pChild->GetTitle().empty() ? pChild->GetTitle() : pDoc->GetUserReadableName();
            }
            strTitle += " - " + strName;
        }
    }
    // This runs on idle events, so the title is set only when it has changed.
    if (GetTitle() != strTitle)
        SetTitle(strTitle);
}

void CMainFrame::UpdateBusyCursor()
{
    const bool bBusy = m_Host.IsOperationBusy();
    // The cursor is likewise set only when the busy state changes; wxNullCursor gives the default
    // cursor back.
    if (bBusy == m_bBusyShown)
        return;
    m_bBusyShown = bBusy;
    SetCursor(bBusy ? wxCursor(wxCURSOR_ARROWWAIT) : wxNullCursor);
}

void CMainFrame::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    UpdateTitle();
    UpdateBusyCursor();
}

void CMainFrame::AcceptDroppedFiles(std::function<bool()> canOpen,
                                    std::function<void(const std::vector<std::string>&)> open)
{
    DragAcceptFiles(true);
    // canOpen is asked at each drop and not now, so a drop is ignored only while opening is
    // refused. Without canOpen every drop is allowed.
    Bind(wxEVT_DROP_FILES, [canOpen = std::move(canOpen), open = std::move(open)](wxDropFilesEvent& event) {
        if (canOpen && !canOpen())
            return;
        std::vector<std::string> paths;
        for (int i = 0; i < event.GetNumberOfFiles(); ++i)
            paths.push_back(event.GetFiles()[i].utf8_string());
        if (!paths.empty() && open)
            open(paths);
    });
}

void CMainFrame::ToggleStatusBars()
{
    if (wxStatusBar* pBottom = GetStatusBar())
        pBottom->Show(!pBottom->IsShown());
    m_pTopBar->Show(!m_pTopBar->IsShown());
    // Showing or hiding a bar changes the room for the client window; the size event leads through
    // OnSize to LayoutClient.
    SendSizeEvent();
}

void CMainFrame::OnClose(wxCloseEvent& event)
{
    // Taken back on both paths that refuse the close, and left set once the window is going to be
    // destroyed.
    m_bInOnClose = true;
    if (!m_Host.TerminateOperation()) {
        m_bInOnClose = false;
        event.Veto();
        return;
    }
    EndProgress();
    // Set before the documents are closed, so the host knows of the closing while they go, and
    // taken back if one refuses.
    m_Host.SetClosing(true);
    wxDocManager* pManager = GetDocumentManager();
    // The argument is wx's force flag: when the event cannot be vetoed, the documents are closed
    // even if one would refuse.
    if (pManager && !pManager->Clear(!event.CanVeto())) {
        // A save question was cancelled: everything stays.
        m_Host.SetClosing(false);
        m_bInOnClose = false;
        event.Veto();
        return;
    }
    // The script is stopped only when nothing can refuse the close any more, so a cancelled close
    // does not stop it here.
    m_Host.StopScript();
    Destroy();
}
