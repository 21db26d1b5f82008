#pragma once

#include "app/Settings.h"

#include <wx/docmdi.h>
#include <wx/statusbr.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

class wxGauge;
class wxDocManager;

// What the main frame needs of the application.
class IMainFrameHost {
public:
    virtual ~IMainFrameHost() = default;
    // True while an operation is queued, running or paused (busy cursor).
    virtual bool IsOperationBusy() const = 0;
    // Stops the running operation, asking first; false when the user kept it.
    virtual bool TerminateOperation() = 0;
    // Stops a running script (the frame is going).
    virtual void StopScript() = 0;
    // The frame's closing marks: several documents close together, and the
    // "No to all" answer of their save questions.
    virtual void SetClosing(bool bClosing) = 0;
    // The frame's placement changed.
    virtual void PlacementChanged(const tWindowPlacement& placement) = 0;
};

// A status bar whose new texts are drawn with its next paint, which the
// system paces at the screen's rate, instead of each new text repainting
// the bar there and then: the texts a script's commands set one after the
// other (two for every image opened) cost one paint a frame at the most.
// Its texts themselves change at once.
class CStatusBar : public wxStatusBar {
public:
    CStatusBar(wxWindow* pParent, wxWindowID nId, long nStyle, const wxString& strName);

protected:
    void DoUpdateStatusText(int nField) override;
};

// The status bar at the top of the frame: seven panes describing the
// active image, without a size grip.
class CTopStatusBar : public CStatusBar {
public:
    static constexpr int kPanes = 7;
    explicit CTopStatusBar(wxWindow* pParent);
};

// Where a stored window rectangle is shown: where it was when it lies on a
// display, else moved onto the nearest display and made to fit it. Empty
// for a rectangle without area.
wxRect OnADisplay(wxRect rc);

// The program's main window: tabbed image windows, the toolbar, the top
// status bar above them and the bottom status bar with the message pane
// (where the progress gauge shows), the group pane and the pixel readout.
// Its client area is never smaller than 500 x 300; its placement is told
// to the application whenever it moves or changes size.
class CMainFrame : public wxDocMDIParentFrame {
public:
    static constexpr int kMinClientWidth = 500;
    static constexpr int kMinClientHeight = 300;
    // Pane numbers of the bottom bar.
    enum { PaneMessage = 0, PaneGroup = 1, PaneCoords = 2 };
    // Pane numbers of the top bar.
    enum { PaneType = 0, PaneView, PaneChannels, PaneZoom, PaneScaling, PaneGamma, PaneScript };
    static const char* const kIdleMessage;  // "For Help, press F1"

    CMainFrame(wxDocManager* pManager, IMainFrameHost& host);
    ~CMainFrame() override;

    CTopStatusBar* TopStatusBar() const { return m_pTopBar; }
    wxStatusBar* BottomStatusBar() const { return GetStatusBar(); }

    // The message pane.
    void SetStatusMessage(const std::string& strText);
    // Progress in the message pane: the gauge appears at the first value of
    // 0 or more and goes with a negative value or EndProgress. With bPercent
    // the value is taken out of nTotal, else as a percentage.
    void SetProgress(long nValue, long nTotal, bool bPercent);
    void EndProgress();
    wxGauge* ProgressGauge() const { return m_pGauge; }

    // Restores a placement, moved onto a display when it lies off every one.
    void ApplyPlacement(const tWindowPlacement& placement);
    tWindowPlacement Placement() const;

    // The title: "QuenMark - " and the active document's path (its title
    // when it has no file), or "QuenMark" alone.
    void UpdateTitle();
    // The busy cursor follows the operation state.
    void UpdateBusyCursor();

    // Files dropped on the frame are given to open, in the order dropped,
    // while canOpen allows it (a refused drop opens nothing).
    void AcceptDroppedFiles(std::function<bool()> canOpen, std::function<void(const std::vector<std::string>&)> open);

    // Toggles each status bar (View > Status Bars).
    void ToggleStatusBars();
    bool InOnClose() const { return m_bInOnClose; }

private:
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBars();
    void LayoutClient();
    void PlaceGauge();
    void OnSize(wxSizeEvent& event);
    void OnMove(wxMoveEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnIdle(wxIdleEvent& event);
    wxStatusBar* OnCreateStatusBar(int nFields, long nStyle, wxWindowID nId, const wxString& strName) override;

    IMainFrameHost& m_Host;
    CTopStatusBar* m_pTopBar = nullptr;
    wxGauge* m_pGauge = nullptr;
    bool m_bInOnClose = false;
    bool m_bBusyShown = false;
    bool m_bApplying = false;
};
