#pragma once

#include "imagedata/ImageRect.h"
#include "view/Commands.h"
#include "view/Render.h"
#include "view/Texts.h"
#include "view/ViewTypes.h"

#include <wx/scrolwin.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CQuenMarkDocData;
class IScriptState;
class IViewHost;
class wxDC;
class wxDialog;

// The view of one image document: a scrolled canvas that paints the image
// through the band renderer, in one of five modes with channel switches
// and zoom, with the zoom and crop-mask mouse tools, the single-key
// commands, the pixel readout and the display dialogs.
//
// Commands arrive as menu events with the command numbers of
// view/Commands.h; no exception leaves a handler.
class CQuenMarkView : public wxScrolledCanvas {
public:
    CQuenMarkView(wxWindow* pParent, IViewHost& host, const IScriptState& script, CQuenMarkDocData& doc);

    // The first update of a newly shown image: its display defaults from the
    // preferences (unless it is being made or its metrics gave them), the
    // zoom fitted to the parent's client area, the mode and the title.
    void InitialUpdate();

    void SetFocus() override;

    // Draws a box of logical coordinates (clip) into a device context at
    // the box's own position: the paint's path, usable on a memory DC.
    void DrawInto(wxDC& dc, const wxRect& rcLogical);

    // The id of a command's item in the view's menu; the view takes menu
    // events with these ids.
    static constexpr int kMenuIdOffset = 32000;
    static constexpr int MenuItemId(int nCommand) { return nCommand - kMenuIdOffset; }

    // Runs a command as its menu item would; false when it is disabled.
    bool RunCommand(int nCommand);
    bool IsCommandEnabled(int nCommand) const;
    bool IsCommandTicked(int nCommand) const;

    // Progress of an operation producing the image, or of Locate Stars:
    // the rows up to nRow are complete and are drawn. bShow also moves the
    // progress bar.
    void OnRowsProgress(int nRow, bool bShow);
    void OnStarsProgress(int nRow);
    // The operation producing the image has ended: every row is drawn
    // (bOk), or none is taken as complete.
    void OnImageDone(bool bOk);

    // Locate Stars on this image starts: the mode and channels are saved,
    // all channels show in the mode nStarsView names (0 Normal, 1 Stars
    // only, else Background only), and rows appear as stars are found.
    void StartLocatingStars(int nStarsView);
    // Locate Stars has ended; with bViewRevert the saved mode and channels
    // come back when the mode was changed. Every row is drawn (bOk) or the
    // view is drawn as before the stars.
    void EndLocatingStars(bool bViewRevert, bool bOk);
    bool LocatingStars() const { return m_bLocatingStars; }

    // The crop-mask tool at an image point (drag or click).
    void SetCropMask(int nRow, int nCol);
    void CancelMask();

    // State, for the program and the tests.
    tViewMode Mode() const { return m_ViewMode; }
    int Zoom() const { return m_nZoom; }
    void SetZoomCode(int z);
    bool Red() const { return m_bRed; }
    bool Green() const { return m_bGreen; }
    bool Blue() const { return m_bBlue; }
    bool RawAsRGB() const { return m_bRawAsRGB; }
    const std::string& Title() const { return m_strTitle; }
    tPaneTexts Panes() const;
    const wxRect& DragRect() const { return m_DragRect; }
    bool Dragging() const { return m_bDragging; }
    int RowsReady() const { return m_nRowsReady; }
    CQuenMarkDocData& Doc() { return m_Doc; }
    tKeyState KeyState() const;
    bool CanShowMultiple() const;
    bool CanShowDifference() const;

    // The tool cursor the view shows.
    enum tCursorShape { CursorArrow, CursorZoomIn, CursorZoomInDouble, CursorZoomOut, CursorZoomOutDouble, CursorCrop };
    int CursorShape() const { return m_nCursorShape; }

    void SetChannels(bool bRed, bool bGreen, bool bBlue);
    // The Groups Manager shows the image with a partner of its group
    // (Multiple mode, the partner as green and blue), or, with none, takes
    // back a Multiple mode it had set.
    void ShowMultipleFromGroups(CQuenMarkDocData* pPartner);
    void UpdateTitle();

    // Image point <-> logical (scrolled) point.
    wxPoint ClientToImage(const wxPoint& ptClient) const;
    wxPoint ImageToLogical(const wxPoint& ptImage) const;

    // The mouse at a client point: the readout and group cursor.
    void MouseAt(const wxPoint& ptClient);
    // Shows the group cursor at a point in group coordinates ((-1, -1) or
    // group coordinates off: none).
    void SetGroupCursor(int nGroupRow, int nGroupCol);
    const wxRect& GroupCursorRect() const { return m_GroupCursorRect; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);

    void SetDisplayDefaults();
    void BindHelp(wxDialog& dlg, const char* pszPage);
    struct tCommandRow;
    static std::span<const tCommandRow> CommandTable();
    static const tCommandRow* FindCommand(int nCommand);
    void BindCommands();
    void ChannelsCommand(int nCommand);
    void ZoomCommand(int nCommand);
    void ResizeToFit();
    void ToggleZoomTool(bool bIn);
    void ToggleCropTool();
    void ToggleGroupCoordinates();
    void CycleReference(bool bForward);
    void ViewNormal();
    void ViewStarsOrBackground(tViewMode mode);
    void ViewMultiple();
    void ViewDifference();
    void ZoomAtPoint(wxPoint ptLogical, bool bIn, int nStep);
    void FitToWindow(bool bChooseZoom);
    void GrowMainWindow();
    void ZoomFactor();
    void DisplayControl();
    void DisplayDetails();
    void ToggleRawAsRGB();
    void UseDisplayCache();
    void ScrollCommand(int nCommand);
    void RefreshCursor();
    void AfterChange();  // title, readout, full redraw
    void StopCachePass(bool bWait);
    tRenderView RenderState() const;
    tReadoutView ReadoutState() const;
    // The fields the drawing and the readout both take from the view.
    template <class TView>
    void FillViewState(TView& v) const;
    bool ImageRowsAvailable() const;
    int RowsReadyNow() const;
    void InvalidateNewRows();

    IViewHost& m_Host;
    const IScriptState& m_Script;
    CQuenMarkDocData& m_Doc;
    bool m_bRawAsRGB = true;
    int m_nZoom = 1;
    int m_nRowsReady = -1;
    int m_nRowsShown = -1;
    tViewMode m_ViewMode = ::ViewNormal;
    bool m_bRed = true, m_bGreen = true, m_bBlue = true;
    bool m_bLocatingStars = false;
    bool m_bMultipleFromGroups = false;
    bool m_bFocusClick = false;  // the button press that brought the focus
    bool m_bFocused = false;     // the view has the keyboard focus
    int m_nCursorShape = CursorArrow;
    tViewMode m_SavedViewMode = ::ViewNormal;  // before Locate Stars
    unsigned m_nSavedChannels = 7;             // red 4, green 2, blue 1
    bool m_bKeyHeld = false;
    bool m_bDragArmed = false;
    bool m_bDragging = false;
    wxPoint m_DragAnchor;  // image point (x column, y row)
    wxRect m_DragRect;     // rubber band, logical coordinates; empty when none
    bool m_bButtonDown = false;
    std::string m_strTitle;
    wxPoint m_ptMouse{-1, -1};
    wxPoint m_GroupCursorPt{-1, -1};  // image point (x column, y row)
    wxRect m_GroupCursorRect;         // 13 x 13 marker, logical coordinates
};
