#pragma once

#include "imagedata/ImageRect.h"
#include "view/Commands.h"
#include "view/Render.h"
#include "view/Texts.h"
#include "view/ViewTypes.h"

#include <wx/scrolwin.h>

#include <cstdint>
#include <string>
#include <vector>

class CQuenMarkDocData;
class IViewHost;
class wxDC;

// The view of one image document: a scrolled canvas that paints the image
// through the band renderer, in one of five modes with channel switches
// and zoom, with the zoom and crop-mask mouse tools, the single-key
// commands, the pixel readout and the display dialogs.
//
// Commands arrive as menu events with the command numbers of
// view/Commands.h; no exception leaves a handler.
class CQuenMarkView : public wxScrolledCanvas {
public:
    CQuenMarkView(wxWindow* pParent, IViewHost& host, CQuenMarkDocData& doc);

    // Fits the zoom to the parent's client area, sets the mode and title.
    void InitialUpdate();

    // Draws a box of logical coordinates (clip) into a device context at
    // the box's own position: the paint's path, usable on a memory DC.
    void DrawInto(wxDC& dc, const wxRect& rcLogical);

    // Runs a command as its menu item would; false when it is disabled.
    bool RunCommand(int nCommand);
    bool IsCommandEnabled(int nCommand) const;
    bool IsCommandTicked(int nCommand) const;

    // Progress of an operation producing the image, or of Locate Stars.
    void OnRowsProgress(int nRow, bool bShow);
    void OnStarsProgress(int nRow);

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

    void SetChannels(bool bRed, bool bGreen, bool bBlue);
    // Shows the mode with the channel switches (Locate Stars switches the
    // view to its stars and back).
    void ShowModeAndChannels(tViewMode mode, bool bRed, bool bGreen, bool bBlue);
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
    void OnMenu(wxCommandEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);

    void Dispatch(int nCommand);
    void ViewNormal();
    void ViewStarsOrBackground(tViewMode mode);
    void ViewMultiple();
    void ViewDifference();
    void ZoomAtPoint(wxPoint ptLogical, bool bIn, int nStep);
    void FitToWindow(bool bChooseZoom);
    void ZoomFactor();
    void DisplayControl();
    void DisplayDetails();
    void ToggleRawAsRGB();
    void UseDisplayCache();
    void ScrollCommand(int nCommand);
    void RefreshCursor();
    void AfterChange();           // title, readout, full redraw
    void StopCachePass(bool bWait);
    tRenderView RenderState() const;
    tReadoutView ReadoutState() const;
    // The fields the drawing and the readout both take from the view.
    template <class TView>
    void FillViewState(TView& v) const;
    bool ImageRowsAvailable() const;

    IViewHost& m_Host;
    CQuenMarkDocData& m_Doc;
    bool m_bRawAsRGB = true;
    int m_nZoom = 1;
    int m_nRowsReady = -1;
    int m_nRowsShown = -1;
    tViewMode m_ViewMode = ::ViewNormal;
    bool m_bRed = true, m_bGreen = true, m_bBlue = true;
    bool m_bLocatingStars = false;
    bool m_bKeyHeld = false;
    bool m_bDragArmed = false;
    bool m_bDragging = false;
    wxPoint m_DragAnchor;          // image point (x column, y row)
    wxRect m_DragRect;             // rubber band, logical coordinates; empty when none
    bool m_bButtonDown = false;
    std::string m_strTitle;
    wxPoint m_ptMouse{-1, -1};
    wxPoint m_GroupCursorPt{-1, -1};   // image point (x column, y row)
    wxRect m_GroupCursorRect;          // 13 x 13 marker, logical coordinates
};
