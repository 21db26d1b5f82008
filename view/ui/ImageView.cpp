/*
 * Shows one document's image in a scrolling window and turns paints, keys, mouse actions, menu
 * choices and progress reports into changes of what is shown. Commands from keys and menus meet in
 * RunCommand, which looks them up in one table; their handlers change the mode, channels, zoom or
 * mask and mostly end in AfterChange, which brings title, readout and picture up to date. Painting
 * runs the other way: DrawInto takes a snapshot of the state, plans, renders a band and puts it on
 * the DC. The mouse tools live in the host's model, not in the view. Code that changes pixel
 * levels, the mask or a display cache first waits for the background cache pass to end.
 */
#include "view/ui/ImageView.h"

#include "view/ui/BandBlit.h"
#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "platform/AppSeam.h"
#include "view/DisplayCache.h"
#include "view/DisplayControl.h"
#include "view/Zoom.h"
#include "view/ui/ViewDialogs.h"
#include "platform/MessageBoxes.h"
#include "view/ui/ViewHost.h"
#include "operations/launch/DoneHandlers.h"
#include "operations/launch/Launch.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/toplevel.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>

#include <algorithm>
#include <exception>
#include <span>
#include <vector>

namespace {

// Gives a borrowed pointer, null for a null document as well as for one without an image, so
// partner slots can be passed in unchecked.
CImageData* ImageOf(CQuenMarkDocData* pDoc)
{
    return pDoc ? pDoc->m_pImageData.get() : nullptr;
}

bool HasData(CQuenMarkDocData* pDoc)
{
    return ImageOf(pDoc) && ImageOf(pDoc)->m_bDataPresent;
}

// The number of channels is read from the description, so this also answers for an image whose
// pixel data has been released.
bool HasThreeChannels(CQuenMarkDocData& doc)
{
    const CImageData* pImage = ImageOf(&doc);
    return pImage != nullptr && pImage->m_Desc.m_nChannels == 3;
}

// The buffers a paint renders its band into. Views paint on the GUI thread
// one at a time, so one pair serves every view: a window per document (a
// folder run may leave hundreds open) keeps no copy of the screen of its
// own. They are kept between paints, which are mostly of the same size.
struct tPaintBuffers {
    // Both vectors hold the latest paint only until the next one, by whichever view, so nothing
    // may keep a pointer into them.
    std::vector<std::uint8_t> rgb;      // the band, RGB
    std::vector<std::uint32_t> pixels;  // the same band packed for the screen
};

// The program's commands on the image that the view's menu offers and its
// keys reach but that are not the view's own (the operations and the
// image's windows): passed to the program, which knows their state.
struct tAppCommand {
    // A command listed here also needs a row in CommandTable: without one IsCommandEnabled finds
    // nothing and the menu item stays grey.
    int nCommand;
    // The fallback wording, used when the host's AppCommandText gives an empty string for the
    // command.
    const char* pszText;
};
constexpr tAppCommand kOperationItems[] = {
    {CmdRegister, "&Register...\tF2"},
    {CmdLocateStars, "&Locate Stars\tF3"},
    {CmdCombine, "C&ombine...\tF4"},
    {CmdMergeToRGB, "&Merge to RGB...\tF5"},
    {CmdSplitByColor, "S&plit by Color\tF6"},
    {CmdCalibrate, "&Calibrate...\tF7"},
    {CmdCropPad, "Crop/&Pad...\tF8"},
    {CmdPreprocess, "Pr&eprocess..."},
    {CmdCaptureDisplay, "Capture Displa&y"},
    {CmdRotateFlip, "Rotate/&Flip..."},
    {CmdApplyMaskToDirectory, "Apply Mask to Directory Images...\tShift+F3"},
};

// Built on first use and kept until the program ends. There is no lock, so callers must be on the
// GUI thread.
tPaintBuffers& SharedPaintBuffers()
{
    static tPaintBuffers buffers;
    return buffers;
}

}  // namespace

CQuenMarkView::CQuenMarkView(wxWindow* pParent, IViewHost& host, const IScriptState& script, CQuenMarkDocData& doc)
    : wxScrolledCanvas(pParent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL | wxWANTS_CHARS),
      m_Host(host),
      m_Script(script),
      m_Doc(doc)
{
    // The toolkit does not erase the background before a paint, which avoids flicker while the
    // band is redrawn.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // One scroll unit is one pixel, so GetViewStart and Scroll work directly in logical pixels.
    // ScrollCommand and ZoomAtPoint depend on this.
    SetScrollRate(1, 1);
    Bind(wxEVT_PAINT, &CQuenMarkView::OnPaint, this);
    BindCommands();
    Bind(wxEVT_CHAR, &CQuenMarkView::OnChar, this);
    Bind(wxEVT_KEY_DOWN, &CQuenMarkView::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &CQuenMarkView::OnKeyUp, this);
    Bind(wxEVT_LEFT_DOWN, &CQuenMarkView::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CQuenMarkView::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CQuenMarkView::OnMotion, this);
    Bind(wxEVT_SIZE, &CQuenMarkView::OnSize, this);
    Bind(wxEVT_CONTEXT_MENU, &CQuenMarkView::OnContextMenu, this);
    // wxWidgets expects a window that captures the mouse to handle losing it. With the button flag
    // cleared, a release that still arrives is passed on by OnLeftUp and sets no mask.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_bButtonDown = false; });
    // The flag lets OnLeftDown tell a click that only brings the focus from one meant for the
    // picture. Skip leaves the toolkit's own focus handling in place.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        m_bFocused = true;
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        m_bFocused = false;
        event.Skip();
    });
}

// Gives a fresh image the program's default levels and gamma. The percentiles from the settings
// are turned into levels, the levels are kept apart, and the levels are turned back into
// percentiles, so that the stored values describe levels which occur in the image.
void CQuenMarkView::SetDisplayDefaults()
{
    CImageData* pImage = ImageOf(&m_Doc);
    // A result being written keeps its fixed levels; an image whose metrics
    // file held its display keeps that.
    if (!pImage || pImage->m_nKind == 1 || m_Doc.m_bDisplayFromMetrics || !pImage->m_bDataPresent)
        return;
    const std::optional<tDisplayDefaults> defaults = m_Host.DisplayDefaults(m_Doc);
    if (!defaults || !defaults->pSettings)
        return;
    const tCoreSettings& s = *defaults->pSettings;
    tDisplaySettings d = ReadDisplaySettings(*pImage);
    d.bReverse = s.bReverseVideo;
    d.bAutoScale = defaults->bAutoScale;
    d.bGamma = defaults->bGamma;
    d.dGamma = s.dGamma;
    // The percentiles are those of the levels they fall on; a flat image
    // still gets two different levels where it has them.
    const bool bRawHist = IsBayerImage(*pImage) && !m_bRawAsRGB;
    // The raw histogram is chosen when a Bayer image is shown as raw, so that the levels fit what
    // is painted.
    int nWhite = pImage->GetPercentileLevel(s.dScalePercentile, bRawHist);
    int nBlack = pImage->GetPercentileLevel(s.dScalePercentile0, bRawHist);
    // If both percentiles fall on level 200, white moves up to the next used level, say 203. With
    // no used level above, black moves down instead.
    if (nWhite == nBlack) {
        const int nAbove = pImage->NextUsedLevelAbove(nWhite, bRawHist);
        if (nAbove > nWhite)
            nWhite = nAbove;
        else
            nBlack = pImage->NextUsedLevelBelow(nBlack, bRawHist);
    }
    d.dSatPercent = pImage->GetLevelPercentile(nWhite, bRawHist);
    d.dBgPercent = pImage->GetLevelPercentile(nBlack, bRawHist);
    // Settings that come out unchanged leave the cache pass running and the display cache filled.
    if (d == ReadDisplaySettings(*pImage))
        return;
    // The pass must have ended before the settings change, or it could go on filling the cache
    // with colours of the old levels. The cache is then cleared because its contents were made
    // with those levels.
    StopCachePass(true);
    WriteDisplaySettings(*pImage, d);
    if (pImage->m_pMx)
        pImage->m_pMx->ClearDisplayCache();
}

void CQuenMarkView::SetFocus()
{
    // Asked for: the view counts as focused from now on, even before the
    // display confirms it (it tells of a loss later).
    m_bFocused = true;
    wxScrolledCanvas::SetFocus();
}

void CQuenMarkView::InitialUpdate()
{
    // The order matters: the virtual size depends on the zoom chosen by FitToWindow, and the title
    // names the partners only when the mode has been set.
    SetDisplayDefaults();
    FitToWindow(true);
    CImageData* pImage = ImageOf(&m_Doc);
    // A result asked for in the multiple-images view opens there with its
    // partner (the image it was registered or calibrated against).
    const bool bPartner = m_Doc.m_pGreenDoc != nullptr || m_Doc.m_pBlueDoc != nullptr;
    m_ViewMode = pImage && pImage->m_nKind == 1 && m_Host.Model().m_bResultInMultiple && bPartner ? ::ViewMultiple
                                                                                                  : ::ViewNormal;
    UpdateTitle();
    Refresh(false);
}

// ---- State ------------------------------------------------------------------

bool CQuenMarkView::ImageRowsAvailable() const
{
    CImageData* pImage = ImageOf(&m_Doc);
    return pImage && pImage->m_nKind != 1;
}

int CQuenMarkView::RowsReadyNow() const
{
    // While an operation writes the image, a row counts as drawn only when
    // both the progress told of it and the image itself has it complete: a
    // row still being written is never read.
    CImageData* pImage = ImageOf(&m_Doc);
    if (pImage == nullptr || ImageRowsAvailable())
        return m_nRowsReady;
    // Both numbers are the index of the last complete row, with -1 for none. With progress told up
    // to row 120 and the image complete to row 118, the answer is 118.
    return std::min(m_nRowsReady, pImage->m_nLastReadyRow.load());
}

// Fills the fields that the render state and the readout state have in common, by name, for either
// type. Since both go through here, the readout describes the same mode, channels and rows that a
// paint would show.
template <class TView>
void CQuenMarkView::FillViewState(TView& v) const
{
    // The pointers are borrowed from the documents, so a state is meant to be built, used and
    // dropped within one call, not stored.
    v.pImage = ImageOf(&m_Doc);
    v.mode = m_ViewMode;
    v.bRed = m_bRed;
    v.bGreen = m_bGreen;
    v.bBlue = m_bBlue;
    v.bRawAsRGB = m_bRawAsRGB;
    v.nRowsReady = RowsReadyNow();
    v.bStarsLocated = m_Doc.m_bStarsLocated;
    v.pBlue = ImageOf(m_Doc.m_pBlueDoc);
    v.pGreen = ImageOf(m_Doc.m_pGreenDoc);
    v.pDiffRef = ImageOf(m_Doc.m_pDiffRefDoc);
}

tRenderView CQuenMarkView::RenderState() const
{
    tRenderView v;
    FillViewState(v);
    v.nZoom = m_nZoom;
    return v;
}

tReadoutView CQuenMarkView::ReadoutState() const
{
    tReadoutView v;
    FillViewState(v);
    // The group switch belongs to the model that the views share and not to this view, so it is
    // read afresh here.
    v.bGroupCoords = m_Host.Model().m_bGroupCoords;
    return v;
}

tPaneTexts CQuenMarkView::Panes() const
{
    return PaneTexts(ReadoutState(), m_nZoom);
}

// Collects what the key map and the enabling rules ask about into plain values. It is rebuilt for
// each query, so nothing has to be kept up to date when the document or a running operation
// changes.
tKeyState CQuenMarkView::KeyState() const
{
    tKeyState s;
    CImageData* pImage = ImageOf(&m_Doc);
    s.bImage = pImage != nullptr;
    s.bDataPresent = HasData(&m_Doc);
    s.bDifference = m_ViewMode == ::ViewDifference;
    // The star views are already offered while stars are being located, before the document counts
    // as having them.
    s.bStars = m_Doc.m_bStarsLocated || m_bLocatingStars;
    s.bCanShowMultiple = CanShowMultiple();
    s.bCanShowDifference = CanShowDifference();
    s.bKeyHeld = m_bKeyHeld;
    // Either source is enough: an operation known to the host, or this document being part of one.
    s.bOpnRunning = m_Host.IsOpnRunning() || m_Doc.m_bInOperation;
    s.bScriptRunning = m_Script.IsScriptRunning();
    if (pImage && pImage->m_pMx) {
        const tImageRect& rc = pImage->m_pMx->m_CropMask.m_rcBounds;
        // The bounds are half-open, so an uncropped mask on an image of 1000 rows and 1500 columns
        // is {0, 0, 1000, 1500}.
        s.bMaskCropped = rc != tImageRect{0, 0, pImage->m_Desc.m_nHeight, pImage->m_Desc.m_nWidth};
    }
    s.bRaw = pImage && IsBayerImage(*pImage);
    return s;
}

// The image needs its own pixel data as well as at least one candidate partner. The same test for
// the difference view passes a different last flag and can give another answer.
bool CQuenMarkView::CanShowMultiple() const
{
    return HasData(&m_Doc) && !m_Host.PartnerCandidates(m_Doc, false, false).empty();
}

bool CQuenMarkView::CanShowDifference() const
{
    return HasData(&m_Doc) && !m_Host.PartnerCandidates(m_Doc, false, true).empty();
}

void CQuenMarkView::UpdateTitle()
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage)
        return;
    std::string strSuffix;
    if (!pImage->m_bDataPresent)
        strSuffix += " <No image data>";
    // Partners are named by their file names, as their tabs are.
    auto name = [](CQuenMarkDocData* p) {
        if (!p)
            return std::string("<none>");
        // A document that has no path falls back on its plain name.
        return p->m_PathName.empty() ? p->m_strName : p->m_PathName.filename().string();
    };
    if (m_ViewMode == ::ViewMultiple)
        strSuffix += " [G = " + name(m_Doc.m_pGreenDoc) + ", B = " + name(m_Doc.m_pBlueDoc) + "]";
    else if (m_ViewMode == ::ViewDifference && m_Doc.m_pDiffRefDoc)
        strSuffix += " [Ref = " + name(m_Doc.m_pDiffRefDoc) + "]";
    m_strTitle = m_Doc.m_strName + strSuffix;
    m_Host.SetTitle(m_Doc, strSuffix);
}

// The common end of a change to mode, channels, zoom or partners. Handlers set their fields first
// and call this last, since title, readout and repaint are all derived from those fields.
void CQuenMarkView::AfterChange()
{
    UpdateTitle();
    // A negative x means that no mouse position has been recorded yet. Otherwise the readout is
    // computed again for the same point, as the value or the image pixel under it may have changed
    // without a mouse move.
    if (m_ptMouse.x >= 0)
        MouseAt(m_ptMouse);
    Refresh(false);
}

// Pass true before changing or freeing something the pass works on, since the call then waits for
// its end. Pass false where ending soon is enough, as in a paint. Without a cache thread there is
// nothing to stop.
void CQuenMarkView::StopCachePass(bool bWait)
{
    if (CDisplayCacheThread* p = m_Host.CacheThread())
        p->StopPass(bWait);
}

void CQuenMarkView::SetChannels(bool bRed, bool bGreen, bool bBlue)
{
    m_bRed = bRed;
    m_bGreen = bGreen;
    m_bBlue = bBlue;
    AfterChange();
}

void CQuenMarkView::SetZoomCode(int z)
{
    // The code is normalised before it is stored, because the conversions between image and view
    // divide by it and a 0 would fail there.
    m_nZoom = zoom::Normalise(z);
    FitToWindow(false);
    AfterChange();
}

// ---- Drawing ----------------------------------------------------------------

void CQuenMarkView::DrawInto(wxDC& dc, const wxRect& rcLogical)
{
    // From here on the steps build on each other: levels are prepared for this image and its
    // partners, the mode is settled, the plan is made from both, and then the band is rendered and
    // put on the DC. The overlays come last because the band overwrites what lies under it.
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage || rcLogical.IsEmpty())
        return;
    // The paint has the processor: a cache pass ends at its next row.
    StopCachePass(false);
    CDisplayCacheThread* pCache = m_Host.CacheThread();
    PrepareDisplayLevels(*pImage, m_bRawAsRGB, pCache);
    // A partner is prepared by its own colour flag, not by this view's raw switch. Empty slots are
    // passed over.
    for (CQuenMarkDocData* p : {m_Doc.m_pBlueDoc, m_Doc.m_pGreenDoc, m_Doc.m_pDiffRefDoc})
        if (CImageData* pPartner = ImageOf(p))
            PrepareDisplayLevels(*pPartner, pPartner->m_bShowColour, pCache);
    // Without pixel data the mode is forced to stars only. This has to come before the plan, which
    // takes the mode from RenderState.
    if (!pImage->m_bDataPresent)
        m_ViewMode = ::ViewStars;
    const tPaintPlan plan = PlanPaint(RenderState());
    // The plan could not show the requested mode. The view takes over what is really painted, so
    // that title, menu ticks and readout agree with the picture.
    if (plan.bFellBack) {
        m_ViewMode = ::ViewNormal;
        m_bRed = m_bGreen = m_bBlue = true;
        UpdateTitle();
    }
    // GetRight and GetBottom name the last pixel inside, while the clip box ends one past it: left
    // 10 and width 100 give right 109 and a box end of 110.
    const tClipBox clip =
        RoundClipWidth({rcLogical.GetLeft(), rcLogical.GetTop(), rcLogical.GetRight() + 1, rcLogical.GetBottom() + 1});
    // Taken from the rounded clip, which may differ from the rectangle asked for. The buffer, the
    // stride and the blit must all use this same size.
    const int w = clip.Width(), h = clip.Height();
    tPaintBuffers& band = SharedPaintBuffers();
    // Three bytes a pixel with no padding between rows, which is why the stride is w * 3. A vector
    // keeps its capacity when it shrinks, so paints of similar size do not allocate again.
    band.rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    RenderBand(plan, clip, band.rgb.data(), w * 3);
    DrawRGBBand(dc, band.rgb.data(), w * 3, w, h, clip.nLeft, clip.nTop, band.pixels);
    // The group cursor: a white cross over its marker, inside the box.
    if (!m_GroupCursorRect.IsEmpty()) {
        // The marker box is 13 pixels wide and high, so its centre lies 6 in from the left and
        // top. SetGroupCursor builds the box with the same numbers.
        const wxPoint c(m_GroupCursorRect.GetLeft() + 6, m_GroupCursorRect.GetTop() + 6);
        const wxRect rcClip(clip.nLeft, clip.nTop, clip.Width(), clip.Height());
        if (rcClip.Contains(c)) {
            const wxRect rc = m_GroupCursorRect.Intersect(rcClip);
            dc.SetPen(wxPen(*wxWHITE, 1));
            // DrawLine leaves out its end point, hence the + 1 to reach the last pixel of the box.
            dc.DrawLine(rc.GetLeft(), c.y, rc.GetRight() + 1, c.y);
            dc.DrawLine(c.x, rc.GetTop(), c.x, rc.GetBottom() + 1);
        }
    }
    // The crop-mask rubber band is part of the picture: GTK has no XOR.
    if (!m_DragRect.IsEmpty()) {
        // A solid white outline is drawn first and black dashes on top of it, so the band shows
        // against both dark and bright parts of the image.
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(*wxWHITE, 1));
        dc.DrawRectangle(m_DragRect);
        dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SHORT_DASH));
        dc.DrawRectangle(m_DragRect);
    }
}

void CQuenMarkView::OnPaint(wxPaintEvent&)
{
    // A paint handler has to create its wxPaintDC even if nothing gets drawn, so this stands
    // before the part that can throw.
    wxPaintDC dc(this);
    try {
        // Shifts the DC's origin by the scroll position, so DrawInto works in logical coordinates.
        // The update box is in window coordinates and is converted to match.
        DoPrepareDC(dc);
        const wxRect rcDevice = GetUpdateRegion().GetBox();
        const wxPoint pt = CalcUnscrolledPosition(rcDevice.GetTopLeft());
        DrawInto(dc, wxRect(pt, rcDevice.GetSize()));
    } catch (const std::exception& e) {
        // An exception must not escape into the toolkit's event loop. The area stays undrawn until
        // the next paint.
        wxLogDebug("paint failed: %s", e.what());
    }
}

// ---- Commands ---------------------------------------------------------------

// The view's command table: each row a command (or a run of consecutive
// ones), what runs it, when it is enabled (with an image, always when no
// rule is given) and when its menu item is ticked. Menu events, keys and
// the main window's menus all go through it; the program's commands on the
// image (operations, properties, header, raw parameters) are rows that hand
// the command to the program, which knows their state.
struct CQuenMarkView::tCommandRow {
    // Both ends are included, so a range relies on its command numbers being consecutive. run and
    // enabled are given the actual command, which lets one row serve a whole run.
    int nFirst, nLast;
    void (*run)(CQuenMarkView& view, int nCommand);
    // Called only when the view has an image, because IsCommandEnabled checks that first.
    bool (*enabled)(const CQuenMarkView& view, const tKeyState& s, int nCommand);
    // Null for commands without a tick. Unlike the enabling rule it can be called with no image,
    // so a rule that reads the image has to test for one.
    bool (*ticked)(const CQuenMarkView& view);
};

// The rows are constants with static lifetime, so the span stays valid and building it costs
// nothing. Lambdas without captures turn into plain function pointers; the view comes in as an
// argument. FindCommand takes the first match, so ranges must not overlap.
std::span<const CQuenMarkView::tCommandRow> CQuenMarkView::CommandTable()
{
    using V = CQuenMarkView;
    using S = tKeyState;
    // Shared rules.
    static constexpr auto dataPresent = [](const V&, const S& s, int) { return s.bDataPresent; };
    // Stepping through references has a meaning only in the two modes that show partners.
    static constexpr auto cycle = [](const V& v, const S& s, int) {
        return s.bDataPresent && (v.m_ViewMode == ::ViewMultiple || v.m_ViewMode == ::ViewDifference);
    };
    static constexpr auto appRun = [](V& v, int n) { v.m_Host.RunAppCommand(v.m_Doc, n); };
    static constexpr auto appEnabled = [](const V& v, const S&, int n) {
        return v.m_Host.IsAppCommandEnabled(v.m_Doc, n);
    };
    static constexpr tCommandRow kRows[] = {
        // Modes.
        {CmdViewNormal, CmdViewNormal, [](V& v, int) { v.ViewNormal(); }, dataPresent,
         [](const V& v) { return v.m_ViewMode == ::ViewNormal; }},
        {CmdViewStarsOnly, CmdViewStarsOnly, [](V& v, int) { v.ViewStarsOrBackground(::ViewStars); },
         [](const V&, const S& s, int) { return s.bDataPresent && s.bStars; },
         [](const V& v) { return v.m_ViewMode == ::ViewStars; }},
        {CmdViewBackgroundOnly, CmdViewBackgroundOnly, [](V& v, int) { v.ViewStarsOrBackground(::ViewBackground); },
         [](const V&, const S& s, int) { return s.bDataPresent && s.bStars; },
         [](const V& v) { return v.m_ViewMode == ::ViewBackground; }},
        {CmdViewMultiple, CmdViewMultiple, [](V& v, int) { v.ViewMultiple(); },
         [](const V&, const S& s, int) { return s.bCanShowMultiple; },
         [](const V& v) { return v.m_ViewMode == ::ViewMultiple; }},
        {CmdViewDifference, CmdViewDifference, [](V& v, int) { v.ViewDifference(); },
         [](const V&, const S& s, int) { return s.bCanShowDifference; },
         [](const V& v) { return v.m_ViewMode == ::ViewDifference; }},
        {CmdCycleRefForward, CmdCycleRefBackward, [](V& v, int n) { v.CycleReference(n == CmdCycleRefForward); }, cycle,
         nullptr},
        // Channels: red, green and all need three channels, a raw image or
        // the multiple-images view; the others not the difference view of
        // a colour image either.
        {CmdChannelsAll, CmdChannelsGreen, [](V& v, int n) { v.ChannelsCommand(n); },
         [](const V& v, const S& s, int) {
             return v.m_ViewMode == ::ViewMultiple || HasThreeChannels(v.m_Doc) || s.bRaw;
         },
         nullptr},
        {CmdChannelsBlue, CmdChannelsGreenBlue, [](V& v, int n) { v.ChannelsCommand(n); },
         [](const V& v, const S& s, int) {
             return v.m_ViewMode == ::ViewMultiple || (HasThreeChannels(v.m_Doc) && v.m_ViewMode != ::ViewDifference) ||
                    s.bRaw;
         },
         nullptr},
        // Zoom about the middle of the window: in, out, and by two steps.
        {CmdZoomIn, CmdZoomHalf, [](V& v, int n) { v.ZoomCommand(n); }, nullptr, nullptr},
        {CmdZoomFactor, CmdZoomFactor, [](V& v, int) { v.ZoomFactor(); }, nullptr, nullptr},
        {CmdResizeToFit, CmdResizeToFit, [](V& v, int) { v.ResizeToFit(); }, nullptr, nullptr},
        // The mouse tools.
        {CmdZoomInCursor, CmdZoomInCursor, [](V& v, int) { v.ToggleZoomTool(true); }, nullptr, nullptr},
        {CmdZoomOutCursor, CmdZoomOutCursor, [](V& v, int) { v.ToggleZoomTool(false); }, nullptr, nullptr},
        {CmdCropMaskCursor, CmdCropMaskCursor2, [](V& v, int) { v.ToggleCropTool(); },
         [](const V&, const S& s, int) { return CanChangeCropMask(s); }, nullptr},
        {CmdCancelMask, CmdCancelMask, [](V& v, int) { v.CancelMask(); },
         [](const V&, const S& s, int) { return CanCancelMask(s); }, nullptr},
        {CmdGroupCoordinates, CmdGroupCoordinates, [](V& v, int) { v.ToggleGroupCoordinates(); }, nullptr,
         [](const V& v) { return v.m_Host.Model().m_bGroupCoords; }},
        // Display.
        {CmdDisplayControl, CmdDisplayControl, [](V& v, int) { v.DisplayControl(); },
         [](const V& v, const S& s, int) {
             // The image pointer is used unchecked here, which holds because IsCommandEnabled has
             // already refused a view without an image.
             return ImageOf(&v.m_Doc)->m_nKind != 1 && s.bDataPresent && !s.bOpnRunning && !s.bScriptRunning;
         },
         nullptr},
        {CmdDisplayDetails, CmdDisplayDetails, [](V& v, int) { v.DisplayDetails(); }, nullptr, nullptr},
        {CmdDisplayRawAsRGB, CmdDisplayRawAsRGB, [](V& v, int) { v.ToggleRawAsRGB(); },
         [](const V&, const S& s, int) { return s.bRaw; }, [](const V& v) { return v.m_bRawAsRGB; }},
        // Freeing or allocating a cache under a running operation could pull
        // it from under a capture: not during an operation.
        {CmdUseDisplayCache, CmdUseDisplayCache, [](V& v, int) { v.UseDisplayCache(); },
         [](const V& v, const S& s, int) { return s.bRaw && v.m_bRawAsRGB && !s.bOpnRunning; },
         [](const V& v) {
             // Ticks are asked for without the image check that precedes the enabling rules, hence
             // the tests for null here.
             const CImageData* pImage = ImageOf(&v.m_Doc);
             return pImage && pImage->m_pMx && pImage->m_pMx->m_bDisplayCache;
         }},
        // Scrolling.
        {CmdScrollNothing, CmdScrollBottomRight, [](V& v, int n) { v.ScrollCommand(n); }, nullptr, nullptr},
        // The program's commands on the image. Raw parameters change the
        // colours the view shows: its own rule says when.
        {CmdRawParameters, CmdRawParameters, appRun,
         [](const V& v, const S& s, int) { return s.bRaw && v.m_bRawAsRGB && !s.bOpnRunning && !s.bScriptRunning; },
         nullptr},
        {CmdImageProperties, CmdImageProperties, appRun, appEnabled, nullptr},
        {CmdFITSHeader, CmdFITSHeader, appRun, appEnabled, nullptr},
        {CmdRegister, CmdRegister, appRun, appEnabled, nullptr},
        {CmdLocateStars, CmdLocateStars, appRun, appEnabled, nullptr},
        {CmdCombine, CmdCombine, appRun, appEnabled, nullptr},
        {CmdMergeToRGB, CmdMergeToRGB, appRun, appEnabled, nullptr},
        {CmdSplitByColor, CmdSplitByColor, appRun, appEnabled, nullptr},
        {CmdCalibrate, CmdCalibrate, appRun, appEnabled, nullptr},
        {CmdCropPad, CmdCropPad, appRun, appEnabled, nullptr},
        {CmdPreprocess, CmdPreprocess, appRun, appEnabled, nullptr},
        {CmdCaptureDisplay, CmdCaptureDisplay, appRun, appEnabled, nullptr},
        {CmdRotateFlip, CmdRotateFlip, appRun, appEnabled, nullptr},
        {CmdApplyMaskToDirectory, CmdApplyMaskToDirectory, appRun, appEnabled, nullptr},
    };
    return kRows;
}

const CQuenMarkView::tCommandRow* CQuenMarkView::FindCommand(int nCommand)
{
    for (const tCommandRow& row : CommandTable())
        if (nCommand >= row.nFirst && nCommand <= row.nLast)
            return &row;
    return nullptr;
}

void CQuenMarkView::BindCommands()
{
    // Menu items carry the commands as item ids, which the toolkit keeps
    // below 32767: the command number less kMenuIdOffset.
    for (const tCommandRow& row : CommandTable()) {
        // One binding covers a row's whole id range. If the command is disabled or fails, the
        // event is skipped and can travel on to handlers further up.
        Bind(
            wxEVT_MENU,
            [this](wxCommandEvent& event) {
                if (!RunCommand(event.GetId() + kMenuIdOffset))
                    event.Skip();
            },
            MenuItemId(row.nFirst), MenuItemId(row.nLast));
        // The toolkit asks through this event before it shows a command's item or button, so state
        // is pulled from the table when needed and no handler has to push it.
        Bind(
            wxEVT_UPDATE_UI,
            [this](wxUpdateUIEvent& event) {
                const int nCommand = event.GetId() + kMenuIdOffset;
                event.Enable(IsCommandEnabled(nCommand));
                // Items that are not checkable must be left out, as setting a tick on them is an
                // error in wxWidgets.
                if (event.IsCheckable())
                    event.Check(IsCommandTicked(nCommand));
            },
            MenuItemId(row.nFirst), MenuItemId(row.nLast));
    }
}

bool CQuenMarkView::IsCommandEnabled(int n) const
{
    const tCommandRow* pRow = FindCommand(n);
    // An unknown command and a missing image both count as disabled. The rules in the table rely
    // on the second part.
    if (pRow == nullptr || ImageOf(&m_Doc) == nullptr)
        return false;
    // KeyState is built only when the row has a rule, since a null rule ends the test first.
    return pRow->enabled == nullptr || pRow->enabled(*this, KeyState(), n);
}

bool CQuenMarkView::IsCommandTicked(int n) const
{
    const tCommandRow* pRow = FindCommand(n);
    return pRow != nullptr && pRow->ticked != nullptr && pRow->ticked(*this);
}

bool CQuenMarkView::RunCommand(int nCommand)
{
    // Tested again here because keys reach this point without a menu that could have greyed the
    // command out.
    if (!IsCommandEnabled(nCommand))
        return false;
    try {
        // The lookup cannot give null here: IsCommandEnabled returned true, which needs a row.
        FindCommand(nCommand)->run(*this, nCommand);
    } catch (const std::exception& e) {
        // A command that cannot finish leaves the view as it is.
        wxLogDebug("command %d failed: %s", nCommand, e.what());
        return false;
    }
    return true;
}

void CQuenMarkView::ChannelsCommand(int n)
{
    // The channels each channels command switches on: red, green, blue.
    struct tChannels {
        int nCmd;
        bool bRed, bGreen, bBlue;
    };
    static constexpr tChannels kChannelCommands[] = {
        {CmdChannelsAll, true, true, true},        {CmdChannelsRed, true, false, false},
        {CmdChannelsGreen, false, true, false},    {CmdChannelsBlue, false, false, true},
        {CmdChannelsRedGreen, true, true, false},  {CmdChannelsRedBlue, true, false, true},
        {CmdChannelsGreenBlue, false, true, true},
    };
    // A command that is not in the table changes nothing. Otherwise one SetChannels call replaces
    // all three switches together.
    for (const tChannels& c : kChannelCommands)
        if (c.nCmd == n)
            SetChannels(c.bRed, c.bGreen, c.bBlue);
}

void CQuenMarkView::ZoomCommand(int n)
{
    // The point (-1, -1) stands for the middle of the window. Zoom in by double, for example,
    // gives true and a step of 2.
    ZoomAtPoint({-1, -1}, n == CmdZoomIn || n == CmdZoomDouble, n == CmdZoomDouble || n == CmdZoomHalf ? 2 : 1);
}

void CQuenMarkView::ResizeToFit()
{
    // The image lives in a tab, whose size the main window sets: the image
    // is fitted to the tab instead, and the main window grows to show it
    // when it can.
    FitToWindow(true);
    GrowMainWindow();
    AfterChange();
    Refresh(true);
}

void CQuenMarkView::ToggleZoomTool(bool bIn)
{
    CAppModel& model = m_Host.Model();
    // The tool flags exclude one another: switching one zoom tool on clears the other and the crop
    // tool. As they are in the host's model, the choice is not tied to this view.
    model.m_bCropCursor = false;
    bool& bThis = bIn ? model.m_bZoomInCursor : model.m_bZoomOutCursor;
    bThis = !bThis;
    if (bThis) {
        // Direction 1 means zooming in, 0 zooming out. RefreshCursor draws the plus or the minus
        // from this number and not from the tool flags.
        model.m_nZoomDirection = bIn ? 1 : 0;
        (bIn ? model.m_bZoomOutCursor : model.m_bZoomInCursor) = false;
    }
    RefreshCursor();
}

void CQuenMarkView::ToggleCropTool()
{
    CAppModel& model = m_Host.Model();
    // The zoom flags must go off even when the crop tool is being switched off, since
    // RefreshCursor lets a zoom tool win over the crop tool.
    model.m_bZoomInCursor = model.m_bZoomOutCursor = false;
    model.m_bCropCursor = !model.m_bCropCursor;
    RefreshCursor();
}

void CQuenMarkView::ToggleGroupCoordinates()
{
    CAppModel& model = m_Host.Model();
    model.m_bGroupCoords = !model.m_bGroupCoords;
    if (!model.m_bGroupCoords) {
        // Switching off removes the cross from this view and tells the host that there is no
        // position any more; (-1, -1) means none in both calls.
        SetGroupCursor(-1, -1);
        m_Host.MoveGroupCursor(m_Doc, -1, -1);
    }
    AfterChange();
}

void CQuenMarkView::CycleReference(bool bForward)
{
    // The cycle steps through the image's own group.
    std::vector<CQuenMarkDocData*> list = m_Host.GroupDocuments(m_Doc);
    if (list.empty())
        return;
    // In a group A, B, C the step forward from C gives A and the step back from A gives C. A
    // partner that is not in the group is replaced by the first document. An empty slot stays
    // empty, so a channel without a partner does not gain one.
    auto move = [&](CQuenMarkDocData*& pSlot) {
        if (!pSlot)
            return;
        auto it = std::find(list.begin(), list.end(), pSlot);
        if (it == list.end())
            pSlot = list.front();
        else if (bForward)
            pSlot = it + 1 == list.end() ? list.front() : *(it + 1);
        else
            pSlot = it == list.begin() ? list.back() : *(it - 1);
    };
    if (m_ViewMode == ::ViewMultiple) {
        move(m_Doc.m_pBlueDoc);
        move(m_Doc.m_pGreenDoc);
    } else if (m_ViewMode == ::ViewDifference) {
        move(m_Doc.m_pDiffRefDoc);
    }
    AfterChange();
}

void CQuenMarkView::ViewNormal()
{
    // Leaving the mode by hand ends the claim of the groups, so a later ShowMultipleFromGroups
    // with null will not change the mode.
    if (m_ViewMode == ::ViewMultiple)
        m_bMultipleFromGroups = false;
    // These two modes set channel switches of their own, for instance blue off in the difference
    // view, so the normal view starts again with all three on.
    if (m_ViewMode == ::ViewMultiple || m_ViewMode == ::ViewDifference)
        m_bRed = m_bGreen = m_bBlue = true;
    m_ViewMode = ::ViewNormal;
    AfterChange();
}

void CQuenMarkView::ViewStarsOrBackground(tViewMode mode)
{
    if (m_ViewMode == ::ViewMultiple)
        m_bRed = m_bGreen = m_bBlue = true;
    m_ViewMode = mode;
    AfterChange();
}

void CQuenMarkView::ViewMultiple()
{
    // With a partner already known the view switches at once. Choosing the command again while in
    // this mode skips this branch and opens the dialog, which is how partners are changed.
    if (m_ViewMode != ::ViewMultiple && (m_Doc.m_pDiffRefDoc || m_Doc.m_pGreenDoc || m_Doc.m_pBlueDoc)) {
        m_bRed = m_bGreen = m_bBlue = true;
        // Only a difference reference is known, so it serves as both the green and the blue
        // partner. Existing green or blue partners are left as they are.
        if (!m_Doc.m_pGreenDoc && !m_Doc.m_pBlueDoc)
            m_Doc.m_pGreenDoc = m_Doc.m_pBlueDoc = m_Doc.m_pDiffRefDoc;
        m_ViewMode = ::ViewMultiple;
        AfterChange();
        return;
    }
    // Declared before the dialog and so destroyed after it: the guard is in force for as long as
    // the dialog exists.
    const COpnPauseGuard pause(m_Host);
    CMultipleImagesDlg dlg(this, m_Host, m_Doc);
    BindHelp(dlg, "img_modes");
    if (dlg.ShowModal() == wxID_OK) {
        // This image is the red channel and stays on. Choosing no partner for green or blue
        // switches that channel off and clears its slot together.
        m_bRed = true;
        m_bBlue = !dlg.NoBlue();
        m_bGreen = !dlg.NoGreen();
        m_Doc.m_pBlueDoc = dlg.NoBlue() ? nullptr : dlg.BlueChoice();
        m_Doc.m_pGreenDoc = dlg.NoGreen() ? nullptr : dlg.GreenChoice();
        m_ViewMode = ::ViewMultiple;
        m_bMultipleFromGroups = false;
        AfterChange();
    }
}

// With a partner, shows the view against it in both green and blue. With null it takes back only
// what an earlier call set up: the flag keeps a multiple view that the user chose from being
// closed.
void CQuenMarkView::ShowMultipleFromGroups(CQuenMarkDocData* pPartner)
{
    if (pPartner != nullptr) {
        m_bMultipleFromGroups = true;
        m_bRed = m_bGreen = m_bBlue = true;
        m_Doc.m_pGreenDoc = m_Doc.m_pBlueDoc = pPartner;
        m_ViewMode = ::ViewMultiple;
        AfterChange();
        return;
    }
    if (m_ViewMode == ::ViewMultiple && m_bMultipleFromGroups) {
        m_bMultipleFromGroups = false;
        m_bRed = m_bGreen = m_bBlue = true;
        m_ViewMode = ::ViewNormal;
        AfterChange();
        return;
    }
    // Nothing to undo, so the mode stays and just the readout is computed again.
    if (m_ptMouse.x >= 0)
        MouseAt(m_ptMouse);
}

void CQuenMarkView::ViewDifference()
{
    if (m_Host.PartnerCandidates(m_Doc, false, true).empty()) {
        ProgramMessageBox("No images available which can be displayed with this one (images which have had their "
                          "image data released cannot be used with this view)",
                          "Difference Image Display", MbOk | MbShowAlways);
        return;
    }
    // True when the view is in another mode and some known partner still has its data. Otherwise,
    // also when the difference view is already showing, the dialog asks for a reference.
    const bool bSwitchNow = m_ViewMode != ::ViewDifference &&
                            (HasData(m_Doc.m_pDiffRefDoc) || HasData(m_Doc.m_pBlueDoc) || HasData(m_Doc.m_pGreenDoc));
    if (bSwitchNow) {
        // A stored reference is kept. With none, the blue partner is taken if it has data, else
        // the green one.
        if (!m_Doc.m_pDiffRefDoc)
            m_Doc.m_pDiffRefDoc = HasData(m_Doc.m_pBlueDoc) ? m_Doc.m_pBlueDoc : m_Doc.m_pGreenDoc;
    } else {
        // The result is carried out of the inner block, so that dialog and guard are gone before
        // the mode changes and the view is repainted.
        bool bOk = false;
        {
            const COpnPauseGuard pause(m_Host);
            CAbsDiffImagesDlg dlg(this, m_Host, m_Doc);
            BindHelp(dlg, "img_modes");
            bOk = dlg.ShowModal() == wxID_OK;
            if (bOk)
                m_Doc.m_pDiffRefDoc = dlg.RefChoice();
        }
        if (!bOk)
            return;
    }
    // This mode works with red and green, and KeyCommand ignores the keys 3 to 6 while it is on.
    // ViewNormal switches blue on again.
    m_bRed = m_bGreen = true;
    m_bBlue = false;
    m_ViewMode = ::ViewDifference;
    AfterChange();
}

// ---- Zoom and scrolling -------------------------------------------------------

wxPoint CQuenMarkView::ClientToImage(const wxPoint& ptClient) const
{
    // Adds the scroll position before undoing the zoom. At 4:1, scrolled by 100, window x 30 is
    // logical x 130 and image column 32. The result can lie outside the image, which callers have
    // to allow for.
    const wxPoint pt = CalcUnscrolledPosition(ptClient);
    return {zoom::ToImage(pt.x, m_nZoom), zoom::ToImage(pt.y, m_nZoom)};
}

wxPoint CQuenMarkView::ImageToLogical(const wxPoint& ptImage) const
{
    // When reducing, the division drops the remainder: at 1:4 column 10 lands on logical 2, which
    // converts back to column 8.
    return {zoom::ToLogical(ptImage.x, m_nZoom), zoom::ToLogical(ptImage.y, m_nZoom)};
}

void CQuenMarkView::FitToWindow(bool bChooseZoom)
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage)
        return;
    const int nWidth = pImage->m_Desc.m_nWidth, nHeight = pImage->m_Desc.m_nHeight;
    if (bChooseZoom) {
        // Measures the parent's client area where there is a parent, since the view itself may not
        // have been given its size yet.
        const wxSize area = GetParent() ? GetParent()->GetClientSize() : GetClientSize();
        m_nZoom = zoom::Fit(nWidth, nHeight, area.GetWidth(), area.GetHeight());
    }
    // A window too small to hold both scroll bars (a new tab before its
    // first layout) scrolls nothing yet: GTK cannot lay the bars out in it.
    // Its next size event sets the image's size.
    const wxSize window = GetSize();
    // The limit is given in device-independent pixels, so it grows with the scaling of the screen.
    const int nRoom = FromDIP(48);
    if (window.GetWidth() < nRoom || window.GetHeight() < nRoom) {
        SetVirtualSize(window);
        return;
    }
    // Sets the scrollable area to the zoomed image; 1001 columns at 1:4 give 250. GrowMainWindow
    // reads this size back, so it has to be called after this method.
    SetVirtualSize(zoom::ToLogical(nWidth, m_nZoom), zoom::ToLogical(nHeight, m_nZoom));
}

void CQuenMarkView::GrowMainWindow()
{
    // "Resize on zoom" for a view in a tab: the main window, unless it is
    // maximised, grows (never shrinks) by what the tab lacks to show the
    // whole image, within the screen it is on.
    auto* pMain = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this));
    if (pMain == nullptr || pMain->IsMaximized() || pMain->IsIconized())
        return;
    // What the virtual size exceeds the visible part by. A zero or negative value means that side
    // already fits, and it adds nothing below.
    const wxSize need = GetVirtualSize() - GetClientSize();
    if (need.GetWidth() <= 0 && need.GetHeight() <= 0)
        return;
    // A window on no known display is treated as being on the first one.
    const int nDisplay = wxDisplay::GetFromWindow(pMain);
    const wxRect rcScreen = wxDisplay(nDisplay == wxNOT_FOUND ? 0u : static_cast<unsigned>(nDisplay)).GetClientArea();
    wxRect rc = pMain->GetRect();
    // A window 1000 wide that lacks 300 on a screen 1200 wide becomes 1200 and not 1300.
    rc.width = std::min(rc.width + std::max(need.GetWidth(), 0), rcScreen.GetWidth());
    rc.height = std::min(rc.height + std::max(need.GetHeight(), 0), rcScreen.GetHeight());
    // The position follows the size, because a wider window may have to move left: at x 100 and
    // width 1200 on a screen of 1200 starting at 0, x becomes 0.
    rc.x = std::max(rcScreen.GetLeft(), std::min(rc.x, rcScreen.GetRight() + 1 - rc.width));
    rc.y = std::max(rcScreen.GetTop(), std::min(rc.y, rcScreen.GetBottom() + 1 - rc.height));
    if (rc != pMain->GetRect())
        pMain->SetSize(rc);
}

void CQuenMarkView::ZoomAtPoint(wxPoint ptLogical, bool bIn, int nStep)
{
    CAppModel& model = m_Host.Model();
    const wxSize client = GetClientSize();
    if (ptLogical == wxPoint(-1, -1))
        ptLogical = CalcUnscrolledPosition(wxPoint(client.GetWidth() / 2, client.GetHeight() / 2));
    // The image point must be worked out before m_nZoom changes, as it is what stays fixed between
    // the two zoom levels.
    const wxPoint ptImage(zoom::ToImage(ptLogical.x, m_nZoom), zoom::ToImage(ptLogical.y, m_nZoom));
    const int z = zoom::Step(m_nZoom, bIn, nStep);
    model.m_nZoomDirection = 1;
    model.m_nZoomStep = 1;
    // At either end of the range, 64:1 or 1:64, a further step gives the same code and there is
    // nothing to redraw or scroll.
    if (z == m_nZoom)
        return;
    m_nZoom = z;
    FitToWindow(false);
    if (model.m_Settings.bResizeOnZoom)
        GrowMainWindow();
    // Converted with the new zoom. Image column 500 at 2:1 is logical 1000; in a client area 600
    // wide the view scrolls to 1000 - 300 = 700, which puts the point in the middle.
    const wxPoint pt = ImageToLogical(ptImage);
    Scroll(std::max(0, pt.x - client.GetWidth() / 2), std::max(0, pt.y - client.GetHeight() / 2));
    UpdateTitle();
    Refresh(true);
}

void CQuenMarkView::ZoomFactor()
{
    const COpnPauseGuard pause(m_Host);
    const wxSize client = GetClientSize();
    const wxPoint ptImage = ClientToImage(wxPoint(client.GetWidth() / 2, client.GetHeight() / 2));
    // The code is split into a factor and a direction, where 1 means reducing: -3 becomes 3 and 0.
    // This is the opposite of m_nZoomDirection, where 1 means zooming in.
    CZoomFactorDlg dlg(this, std::abs(m_nZoom), m_nZoom >= 0 ? 1 : 0);
    BindHelp(dlg, "img_zoom");
    if (dlg.ShowModal() == wxID_OK) {
        SetZoomCode(dlg.Direction() == 1 ? dlg.Factor() : -dlg.Factor());
        // SetZoomCode has already changed the zoom and the virtual size, so the remembered image
        // point can be brought back to the middle.
        const wxPoint pt = ImageToLogical(ptImage);
        Scroll(std::max(0, pt.x - client.GetWidth() / 2), std::max(0, pt.y - client.GetHeight() / 2));
    }
}

void CQuenMarkView::ScrollCommand(int n)
{
    int x, y;
    GetViewStart(&x, &y);
    const wxSize page = GetClientSize();
    const wxSize total = GetVirtualSize();
    constexpr int kLine = 16;
    // The cases may set a target outside the image; the clamp after the switch corrects it, so no
    // case needs limits of its own.
    switch (n) {
    case CmdScrollLineUp:
        y -= kLine;
        break;
    case CmdScrollLineDown:
        y += kLine;
        break;
    case CmdScrollLineLeft:
        x -= kLine;
        break;
    case CmdScrollLineRight:
        x += kLine;
        break;
    case CmdScrollPageUp:
        y -= page.GetHeight();
        break;
    case CmdScrollPageDown:
        y += page.GetHeight();
        break;
    case CmdScrollPageLeft:
        x -= page.GetWidth();
        break;
    case CmdScrollPageRight:
        x += page.GetWidth();
        break;
    case CmdScrollTop:
        y = 0;
        break;
    case CmdScrollBottom:
        y = total.GetHeight();
        break;
    case CmdScrollLeftEdge:
        x = 0;
        break;
    case CmdScrollRightEdge:
        x = total.GetWidth();
        break;
    case CmdScrollTopLeft:
        x = y = 0;
        break;
    case CmdScrollBottomRight:
        x = total.GetWidth();
        y = total.GetHeight();
        break;
    // CmdScrollNothing ends here. Escape is mapped to it so that the key is used up without moving
    // the picture.
    default:
        return;
    }
    // The furthest position still shows a full page: with 2000 pixels in total and a page of 600,
    // the bottom target 2000 becomes 1400. An image smaller than the window gets the limit 0.
    x = std::clamp(x, 0, std::max(0, total.GetWidth() - page.GetWidth()));
    y = std::clamp(y, 0, std::max(0, total.GetHeight() - page.GetHeight()));
    Scroll(x, y);
}

void CQuenMarkView::OnSize(wxSizeEvent& event)
{
    // The zoom is kept when the window changes size; only the scrollable area is set again, which
    // also makes up for a view that was too small when first laid out.
    FitToWindow(false);
    // The scrolled canvas has its own work to do on a size event and must still receive it.
    event.Skip();
}

namespace {

// A magnifying glass with a plus, a minus, or two of either for the double
// step: the zoom tool shows which way and how far a click zooms.
wxCursor ZoomCursor(bool bIn, int nStep)
{
    constexpr int kSize = 32;
    wxBitmap bitmap(kSize, kSize, 24);
    {
        // The DC lives in its own block because a bitmap should not be selected into a DC while it
        // is being converted.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetPen(wxPen(*wxBLACK, 2));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.DrawCircle(12, 12, 9);
        dc.DrawLine(19, 19, 29, 29);
        const int nSigns = nStep == 2 ? 2 : 1;
        for (int k = 0; k < nSigns; ++k) {
            // A single sign sits in the centre of the lens at 12, a pair at 8 and 16.
            const int x = nSigns == 1 ? 12 : 8 + 8 * k;
            dc.DrawLine(x - 3, 12, x + 4, 12);
            if (bIn)
                dc.DrawLine(x, 9, x, 16);
        }
    }
    wxImage image = bitmap.ConvertToImage();
    // White becomes transparent, so just the black strokes remain visible.
    image.SetMaskColour(255, 255, 255);
    // The hot spot is the centre of the lens, so the pixel seen in its middle is the one that a
    // click zooms at.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, 12);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, 12);
    return wxCursor(image);
}

}  // namespace

void CQuenMarkView::RefreshCursor()
{
    const CAppModel& model = m_Host.Model();
    int nShape = CursorArrow;
    // The zoom tools come first. Their picture follows direction and step, which the modifier keys
    // change for a moment without touching the tool flags.
    if (model.m_bZoomInCursor || model.m_bZoomOutCursor) {
        const bool bIn = model.m_nZoomDirection == 1;
        const bool bDouble = model.m_nZoomStep == 2;
        nShape = bIn ? (bDouble ? CursorZoomInDouble : CursorZoomIn) : (bDouble ? CursorZoomOutDouble : CursorZoomOut);
    } else if (model.m_bCropCursor) {
        nShape = CursorCrop;
    }
    // Mouse moves come here often, and building a cursor means drawing a bitmap, so an unchanged
    // shape ends the work.
    if (nShape == m_nCursorShape)
        return;
    m_nCursorShape = nShape;
    switch (nShape) {
    case CursorZoomIn:
        SetCursor(ZoomCursor(true, 1));
        break;
    case CursorZoomInDouble:
        SetCursor(ZoomCursor(true, 2));
        break;
    case CursorZoomOut:
        SetCursor(ZoomCursor(false, 1));
        break;
    case CursorZoomOutDouble:
        SetCursor(ZoomCursor(false, 2));
        break;
    case CursorCrop:
        SetCursor(wxCursor(wxCURSOR_CROSS));
        break;
    default:
        // The null cursor gives the window its default pointer back.
        SetCursor(wxNullCursor);
        break;
    }
}

// ---- Keys -------------------------------------------------------------------

void CQuenMarkView::OnChar(wxKeyEvent& event)
{
    const int nKey = event.GetKeyCode();
    // KeyCommand takes a plain char, so codes beyond ASCII, such as function keys, are passed on
    // unread.
    if (nKey <= 0 || nKey > 127) {
        event.Skip();
        return;
    }
    const int nCommand = KeyCommand(static_cast<char>(nKey), KeyState());
    if (!nCommand) {
        event.Skip();
        return;
    }
    // A character that has a command is used up even if the command turns out to be disabled.
    RunCommand(nCommand);
    // Set after the run, so that the first press works and the repeats of a held key are refused
    // by KeyCommand. OnKeyUp clears it.
    if (nCommand == CmdCropMaskCursor || nCommand == CmdZoomInCursor || nCommand == CmdZoomOutCursor)
        m_bKeyHeld = true;
}

void CQuenMarkView::OnKeyDown(wxKeyEvent& event)
{
    CAppModel& model = m_Host.Model();
    const bool bZoomCursor = model.m_bZoomInCursor || model.m_bZoomOutCursor;
    static const struct {
        int nKey, nMods, nCommand;
    } kScrollKeys[] = {
        {WXK_UP, wxMOD_NONE, CmdScrollLineUp},        {WXK_DOWN, wxMOD_NONE, CmdScrollLineDown},
        {WXK_LEFT, wxMOD_NONE, CmdScrollLineLeft},    {WXK_RIGHT, wxMOD_NONE, CmdScrollLineRight},
        {WXK_PAGEUP, wxMOD_NONE, CmdScrollPageUp},    {WXK_PAGEDOWN, wxMOD_NONE, CmdScrollPageDown},
        {WXK_PAGEUP, wxMOD_SHIFT, CmdScrollPageLeft}, {WXK_PAGEDOWN, wxMOD_SHIFT, CmdScrollPageRight},
        {WXK_HOME, wxMOD_NONE, CmdScrollTop},         {WXK_END, wxMOD_NONE, CmdScrollBottom},
        {WXK_HOME, wxMOD_SHIFT, CmdScrollLeftEdge},   {WXK_END, wxMOD_SHIFT, CmdScrollRightEdge},
        {WXK_HOME, wxMOD_CONTROL, CmdScrollTopLeft},  {WXK_END, wxMOD_CONTROL, CmdScrollBottomRight},
        {WXK_ESCAPE, wxMOD_NONE, CmdScrollNothing},
    };
    // The modifiers have to match exactly: Page Down with Shift scrolls right, with Control it
    // matches no row. A match returns without Skip, so no character event follows.
    for (const auto& k : kScrollKeys)
        if (event.GetKeyCode() == k.nKey && event.GetModifiers() == k.nMods) {
            RunCommand(k.nCommand);
            return;
        }
    // Shift doubles the step and Control turns the direction round for as long as it is held: with
    // the zoom-out tool the direction becomes 1, zooming in. The tool flags stay unchanged, and
    // OnKeyUp restores both numbers.
    if (event.GetKeyCode() == WXK_SHIFT && bZoomCursor)
        model.m_nZoomStep = 2;
    else if (event.GetKeyCode() == WXK_CONTROL)
        model.m_nZoomDirection = model.m_bZoomOutCursor ? 1 : 0;
    RefreshCursor();
    // Must be skipped, as the toolkit makes the character event for OnChar only from a key press
    // that was not used up.
    event.Skip();
}

void CQuenMarkView::OnKeyUp(wxKeyEvent& event)
{
    CAppModel& model = m_Host.Model();
    // Letting go of Control restores the direction that belongs to the tool switched on. Releasing
    // a key other than Control and Shift ends the hold set in OnChar.
    if (event.GetKeyCode() == WXK_CONTROL)
        model.m_nZoomDirection = model.m_bZoomInCursor ? 1 : 0;
    else if (event.GetKeyCode() == WXK_SHIFT)
        model.m_nZoomStep = 1;
    else
        m_bKeyHeld = false;
    RefreshCursor();
    event.Skip();
}

// ---- Mouse ------------------------------------------------------------------

void CQuenMarkView::MouseAt(const wxPoint& ptClient)
{
    // Remembered so that AfterChange can repeat the readout without a mouse move.
    m_ptMouse = ptClient;
    const wxPoint pt = ClientToImage(ptClient);
    // Points carry the column in x and the row in y, while the readout takes the row first.
    m_Host.SetReadout(PixelReadout(ReadoutState(), pt.y, pt.x));
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage || !m_Host.Model().m_bGroupCoords)
        return;
    // The pointer itself is in this view, so a cross left from moves in another one is removed
    // here.
    if (!m_GroupCursorRect.IsEmpty())
        SetGroupCursor(-1, -1);
    // The origin turns image coordinates into those of the group: row 20 of an image with origin
    // row 100 is group row 120. A receiving view subtracts its own origin in SetGroupCursor.
    m_Host.MoveGroupCursor(m_Doc, pt.y + pImage->m_Desc.m_nOriginRow, pt.x + pImage->m_Desc.m_nOriginCol);
}

// Places the cross for a position in group coordinates, or removes it for (-1, -1). Nothing is
// drawn here: the box is stored and its area invalidated, and DrawInto draws the cross while the
// box is not empty.
void CQuenMarkView::SetGroupCursor(int nGroupRow, int nGroupCol)
{
    auto invalidate = [this](const wxRect& rc) {
        if (!rc.IsEmpty())
            RefreshRect(wxRect(CalcScrolledPosition(rc.GetTopLeft()), rc.GetSize()), false);
    };
    // The old box has to be invalidated before it is forgotten, or the old cross would stay on the
    // screen.
    invalidate(m_GroupCursorRect);
    m_GroupCursorPt = wxPoint(-1, -1);
    m_GroupCursorRect = wxRect();
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage || (nGroupRow == -1 && nGroupCol == -1) || !m_Host.Model().m_bGroupCoords)
        return;
    const wxPoint ptImage(nGroupCol - pImage->m_Desc.m_nOriginCol, nGroupRow - pImage->m_Desc.m_nOriginRow);
    const wxPoint ptLogical = ImageToLogical(ptImage);
    const wxRect rcClient(CalcUnscrolledPosition(wxPoint(0, 0)), GetClientSize());
    const wxPoint ptCorner(ptLogical.x + 6, ptLogical.y + 6);
    const wxSize total(zoom::ToLogical(pImage->m_Desc.m_nWidth, m_nZoom),
                       zoom::ToLogical(pImage->m_Desc.m_nHeight, m_nZoom));
    // The cross appears only if its centre is in the visible part and the lower right corner of
    // its box is still inside the zoomed image. Otherwise the box stays empty, as reset above.
    if (ptImage.x < 0 || ptImage.y < 0 || !rcClient.Contains(ptLogical) || ptCorner.x >= total.GetWidth() ||
        ptCorner.y >= total.GetHeight())
        return;
    m_GroupCursorPt = ptImage;
    // Six pixels to either side of the centre and the centre itself make 13.
    m_GroupCursorRect = wxRect(ptLogical.x - 6, ptLogical.y - 6, 13, 13);
    invalidate(m_GroupCursorRect);
}

void CQuenMarkView::OnLeftDown(wxMouseEvent& event)
{
    try {
        CAppModel& model = m_Host.Model();
        // The click that brings the keyboard focus to a view only does that:
        // it does not zoom, crop or start a drag.
        if (!m_bFocused) {
            // Makes OnLeftUp swallow the release that belongs to this click.
            m_bFocusClick = true;
            SetFocus();
            return;
        }
        m_bButtonDown = true;
        const wxPoint ptLogical = CalcUnscrolledPosition(event.GetPosition());
        if (model.m_bZoomInCursor || model.m_bZoomOutCursor) {
            // Control swaps the tools: with only the zoom-in tool on, the zoom-out flag is false
            // and the click zooms out.
            const bool bIn = event.ControlDown() ? model.m_bZoomOutCursor : model.m_bZoomInCursor;
            ZoomAtPoint(ptLogical, bIn, event.ShiftDown() ? 2 : 1);
            return;
        }
        if (model.m_bCropCursor && !m_bDragArmed && !m_bDragging) {
            if (!HasData(&m_Doc))
                return;
            // The anchor is kept in image coordinates, so it stays on the same pixel if the view
            // scrolls during the drag.
            m_DragAnchor = ClientToImage(event.GetPosition());
            // Pressed but not yet moved. OnMotion turns this into a drag; if the button comes up
            // first, it counts as a click.
            m_bDragArmed = true;
            m_DragRect = wxRect();
            // Capturing keeps the moves and the release coming when the pointer leaves the view.
            // The check avoids capturing twice.
            if (!HasCapture())
                CaptureMouse();
            return;
        }
        // Shift-click with a drag under way moves the mask's nearer edges to
        // the point at once.
        if (event.ShiftDown()) {
            if (!HasCapture())
                CaptureMouse();
            CImageData* pImage = ImageOf(&m_Doc);
            const wxPoint p = ClientToImage(event.GetPosition());
            if (model.m_bCropCursor && pImage && p.x >= 0 && p.y >= 0 && p.x < pImage->m_Desc.m_nWidth &&
                p.y < pImage->m_Desc.m_nHeight)
                SetCropMask(p.y, p.x);
            return;
        }
        event.Skip();
    } catch (const std::exception& e) {
        wxLogDebug("mouse: %s", e.what());
    }
}

void CQuenMarkView::OnMotion(wxMouseEvent& event)
{
    try {
        CAppModel& model = m_Host.Model();
        // Read from the mouse event itself, so the cursor is right even if the modifier was
        // pressed while another window had the keyboard.
        if (model.m_bZoomInCursor || model.m_bZoomOutCursor) {
            model.m_nZoomDirection = (event.ControlDown() ? model.m_bZoomOutCursor : model.m_bZoomInCursor) ? 1 : 0;
            model.m_nZoomStep = event.ShiftDown() ? 2 : 1;
            RefreshCursor();
        }
        MouseAt(event.GetPosition());
        // The first move after the press makes it a drag, however short. Whether it is long enough
        // is decided by CropRectAfter on release.
        if (m_bDragArmed) {
            m_bDragArmed = false;
            m_bDragging = true;
        }
        if (m_bDragging) {
            const wxPoint p = ClientToImage(event.GetPosition());
            const tImageRect rc = zoom::DragRect(m_DragAnchor.y, m_DragAnchor.x, p.y, p.x);
            const wxPoint a = ImageToLogical({rc.nFirstCol, rc.nFirstRow});
            const wxPoint b = ImageToLogical({rc.nEndCol, rc.nEndRow});
            const wxRect rcOld = m_DragRect;
            // The image rectangle ends one past its last pixel, but a wxRect made from two points
            // includes both. At 2:1, columns 5 to 7 run from logical 10 to 16, so the right edge
            // is 15.
            m_DragRect = wxRect(a, wxPoint(b.x - 1, b.y - 1));
            // Both outlines are repainted: the old one disappears with the picture.
            for (const wxRect& r : {rcOld, m_DragRect})
                if (!r.IsEmpty())
                    RefreshRect(wxRect(CalcScrolledPosition(r.GetTopLeft()), r.GetSize()).Inflate(1), false);
        }
    } catch (const std::exception& e) {
        wxLogDebug("mouse: %s", e.what());
    }
    event.Skip();
}

void CQuenMarkView::OnLeftUp(wxMouseEvent& event)
{
    // The release of a focus click ends here, as its press armed nothing and captured nothing.
    if (m_bFocusClick) {
        m_bFocusClick = false;
        return;
    }
    if (!m_bButtonDown) {
        event.Skip();
        return;
    }
    m_bButtonDown = false;
    try {
        if (m_Host.Model().m_bCropCursor && (m_bDragArmed || m_bDragging)) {
            const wxPoint p = ClientToImage(event.GetPosition());
            // The area of the band is invalidated while its rectangle is still known. One pixel
            // more on each side covers the outline.
            if (!m_DragRect.IsEmpty())
                RefreshRect(wxRect(CalcScrolledPosition(m_DragRect.GetTopLeft()), m_DragRect.GetSize()).Inflate(1),
                            false);
            m_DragRect = wxRect();
            // Must come before the drag flags are cleared: SetCropMask passes m_bDragging on,
            // which decides between the dragged rectangle and the moving of the nearer edges.
            SetCropMask(p.y, p.x);
        }
    } catch (const std::exception& e) {
        wxLogDebug("mouse: %s", e.what());
    }
    // Stands after the handler, so flags and capture are given up even if setting the mask failed.
    m_bDragArmed = m_bDragging = false;
    if (HasCapture())
        ReleaseMouse();
}

void CQuenMarkView::OnContextMenu(wxContextMenuEvent&)
{
    // A menu during a drag would take the mouse away from it.
    if (HasCapture())
        return;
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage)
        return;
    const COpnPauseGuard pause(m_Host);
    // The menu is of this image: it becomes the active one.
    m_Host.ViewActivated(m_Doc);
    wxMenu menu;
    // Command 0 marks a separator. The text after the tab shows the key; the single letters are
    // handled in OnChar.
    static const struct {
        int nCommand;
        const char* pText;
        bool bCheck;
    } kItems[] = {
        {CmdViewNormal, "&Normal\tN", true},
        {CmdViewStarsOnly, "&Stars only\tS", true},
        {CmdViewBackgroundOnly, "&Background only\tB", true},
        {CmdViewMultiple, "&Multiple...\tM", true},
        {CmdViewDifference, "&Difference...\tD", true},
        {CmdCycleRefForward, "Next reference\t>", false},
        {CmdCycleRefBackward, "Previous reference\t<", false},
        {0, nullptr, false},
        {CmdChannelsAll, "&All channels\t0", false},
        {CmdChannelsRed, "&Red only\t1", false},
        {CmdChannelsGreen, "&Green only\t2", false},
        {CmdChannelsBlue, "B&lue only\t3", false},
        {CmdChannelsRedGreen, "Red and green\t4", false},
        {CmdChannelsRedBlue, "Red and blue\t5", false},
        {CmdChannelsGreenBlue, "Green and blue\t6", false},
        {0, nullptr, false},
        {CmdZoomIn, "Zoom &in\t+", false},
        {CmdZoomOut, "Zoom &out\t-", false},
        {CmdZoomFactor, "Zoom &factor...\tF", false},
        {CmdResizeToFit, "Resize to fi&t\tR", false},
        {CmdCropMaskCursor, "&Cropping Mask cursor\tC", false},
        {CmdCancelMask, "Cancel Mask\tV", false},
        {CmdGroupCoordinates, "&Group coordinates\tG", true},
        {0, nullptr, false},
        {CmdDisplayControl, "Display &Control...\tF10", false},
        {CmdDisplayDetails, "Display &Details...\tF11", false},
        {CmdImageProperties, "Image &Properties...\tP", false},
    };
    auto add = [&](int nCommand, const wxString& strText, bool bCheck) {
        const int nId = MenuItemId(nCommand);
        wxMenuItem* p = bCheck ? menu.AppendCheckItem(nId, strText) : menu.Append(nId, strText);
        // The same rules as for keys, asked at the moment the menu is built. The ids lead back
        // through BindCommands when an item is chosen.
        p->Enable(IsCommandEnabled(nCommand));
        if (bCheck)
            p->Check(IsCommandTicked(nCommand));
    };
    for (const auto& item : kItems) {
        if (!item.nCommand)
            menu.AppendSeparator();
        else
            add(item.nCommand, item.pText, item.bCheck);
    }
    menu.AppendSeparator();
    for (const tAppCommand& c : kOperationItems) {
        // The mask command names what it does with this image's mask.
        const std::string strText = m_Host.AppCommandText(m_Doc, c.nCommand);
        // The host's wording takes precedence and is UTF-8; an empty answer means that the
        // built-in text is used.
        add(c.nCommand, strText.empty() ? wxString(c.pszText) : wxString::FromUTF8(strText), false);
    }
    // Here an empty text means that the entry is left out altogether, not that it gets a default.
    if (!m_Host.AppCommandText(m_Doc, CmdFITSHeader).empty()) {
        menu.AppendSeparator();
        add(CmdFITSHeader, "&FITS Header\tCtrl+F", false);
    }
    // Raw entries are for Bayer images, and the last two only while the raw data is shown in
    // colour.
    if (IsBayerImage(*pImage)) {
        menu.AppendSeparator();
        add(CmdDisplayRawAsRGB, "Display Raw as RG&B\tQ", true);
        if (m_bRawAsRGB) {
            if (!m_Host.IsOpnRunning() && !m_Script.IsScriptRunning())
                add(CmdRawParameters, "Ra&w parameters...\tW", false);
            add(CmdUseDisplayCache, "&Use Display Cache", true);
        }
    }
    // Returns when the menu has closed, so the menu can live on the stack and the guard covers the
    // whole time it is open.
    PopupMenu(&menu);
}

// ---- Crop mask --------------------------------------------------------------

void CQuenMarkView::SetCropMask(int nRow, int nCol)
{
    CImageData* pImage = ImageOf(&m_Doc);
    // Tested again because the mouse handlers call this directly and not through RunCommand.
    if (!pImage || !pImage->m_pMx || !CanChangeCropMask(KeyState()))
        return;
    CImageMx& mx = *pImage->m_pMx;
    const tImageRect rcOld = mx.m_CropMask.m_rcBounds;
    const std::optional<tImageRect> rcNew =
        zoom::CropRectAfter(rcOld, m_DragAnchor.y, m_DragAnchor.x, nRow, nCol, m_bDragging, m_nZoom,
                            pImage->m_Desc.m_nHeight, pImage->m_Desc.m_nWidth);
    // No value means that the drag was too small; an empty rectangle means that it lay outside the
    // image. In both cases the old mask stays and nothing is cleared.
    if (!rcNew || rcNew->IsEmpty())
        return;
    // Everything a pass or a paint reads of the mask changes: the pass is
    // stopped and waited for first.
    StopCachePass(true);
    mx.ClearDisplayCache();
    // Statistics and raw histogram are marked as not done, so that results from the old bounds are
    // not taken for current ones.
    pImage->m_bStatsDone = false;
    pImage->m_bRawHistDone = false;
    // Stars and registration are given up only when the bounds really changed, since they are
    // results obtained with the old mask.
    if (*rcNew != rcOld) {
        mx.m_CropMask.m_rcBounds = *rcNew;
        mx.m_CropMask.m_bRectTested = false;
        pImage->m_Desc.m_bMaskBoxSet = false;
        m_Doc.ClearStars();
        m_Doc.ClearRegistration();
        pImage->m_StarsMask.InitEmpty(0, 0);
        pImage->m_bHasStarsMask = false;
        // The star and background views need the stars mask that was just emptied, so the view
        // returns to normal.
        ViewNormal();
    }
    m_Doc.SetImageModified(true, ModifiedMetrics, false);
    Refresh(true);
    // Other views may show this image as a partner and have to repaint too.
    m_Host.UpdatePartnerViews(m_Doc);
}

void CQuenMarkView::CancelMask()
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage || !pImage->m_pMx || !CanCancelMask(KeyState()))
        return;
    // The steps are those of SetCropMask with the whole image as the new bounds. Whatever depends
    // on the mask and is reset there has to be reset here as well.
    StopCachePass(true);
    CImageMx& mx = *pImage->m_pMx;
    mx.m_CropMask.m_rcBounds = {0, 0, pImage->m_Desc.m_nHeight, pImage->m_Desc.m_nWidth};
    mx.m_CropMask.m_bRectTested = false;
    pImage->m_Desc.m_bMaskBoxSet = false;
    mx.ClearDisplayCache();
    pImage->m_bStatsDone = false;
    pImage->m_bRawHistDone = false;
    m_Doc.ClearStars();
    m_Doc.ClearRegistration();
    pImage->m_StarsMask.InitEmpty(0, 0);
    pImage->m_bHasStarsMask = false;
    ViewNormal();
    m_Doc.SetImageModified(true, ModifiedMetrics, false);
    Refresh(true);
    m_Host.UpdatePartnerViews(m_Doc);
}

// ---- Progress ---------------------------------------------------------------

void CQuenMarkView::InvalidateNewRows()
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage)
        return;
    // OnImageDone and EndLocatingStars set the image height to mean that it is complete; this
    // brings it down to the last row index.
    const int a = std::min(m_nRowsReady, pImage->m_Desc.m_nHeight - 1);
    if (a <= m_nRowsShown)
        return;
    // Continues after the last row already invalidated. At 1:1 with row 99 shown and row 119
    // ready, y runs from 100 to 120. At the start m_nRowsShown is -1, which gives y 0.
    const int y0 = zoom::ToLogical(m_nRowsShown + 1, m_nZoom);
    const int y1 = zoom::ToLogical(a + 1, m_nZoom);
    const int w = zoom::ToLogical(pImage->m_Desc.m_nWidth, m_nZoom) + 3;
    // When reducing, a few new rows can fall on a single line of the view, so y0 and y1 may be
    // equal; the height is still at least 1.
    RefreshRect(wxRect(CalcScrolledPosition(wxPoint(0, y0)), wxSize(w, std::max(1, y1 - y0 + 1))), false);
    m_nRowsShown = a;
}

void CQuenMarkView::OnRowsProgress(int nRow, bool bShow)
{
    m_nRowsReady = nRow;
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage)
        return;
    if (bShow)
        m_Host.SetProgress(std::max(nRow, 0), pImage->m_Desc.m_nHeight);
    // A negative row means that no row is ready yet, so there is nothing to repaint, although the
    // progress display can already show 0.
    if (nRow >= 0)
        InvalidateNewRows();
}

void CQuenMarkView::OnStarsProgress(int nRow)
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage)
        return;
    // Limits how often the status is written: an image of 240 rows reports every 24 rows, one of
    // 2000 every 50. The lower limit of 1 keeps the remainder below from dividing by zero.
    const int nStep = std::clamp(pImage->m_Desc.m_nHeight / 10, 1, 50);
    if (nRow % nStep == 0) {
        m_Host.SetStatusText(StarsProgressText(m_Doc.m_Stars.GetStarCount()));
        m_Host.SetProgress(std::max(nRow, 0), pImage->m_Desc.m_nHeight);
    }
    if (nRow >= 0) {
        m_nRowsReady = nRow;
        InvalidateNewRows();
    }
}

void CQuenMarkView::OnImageDone(bool bOk)
{
    CImageData* pImage = ImageOf(&m_Doc);
    // The height stands for complete. After a failure -1 says that no row may be read as ready.
    m_nRowsReady = bOk && pImage ? pImage->m_Desc.m_nHeight : -1;
    if (bOk)
        InvalidateNewRows();
    Refresh(false);
}

void CQuenMarkView::StartLocatingStars(int nStarsView)
{
    // Both are reset, so the rows are invalidated again from the top as the search passes over
    // them.
    m_nRowsReady = m_nRowsShown = -1;
    // Set before AfterChange, since KeyState offers the star views on the strength of this flag.
    m_bLocatingStars = true;
    tStarsView v{static_cast<int>(m_ViewMode), m_bRed, m_bGreen, m_bBlue};
    // Changes v to the view wanted during the search and returns the mode and channels to go back
    // to. They are stored in the view because EndLocatingStars runs in a later call.
    const tStarsViewSaved saved = StartStarsView(v, nStarsView);
    m_SavedViewMode = static_cast<tViewMode>(saved.nMode);
    m_nSavedChannels = saved.nChannels;
    m_ViewMode = static_cast<tViewMode>(v.nMode);
    m_bRed = v.bRed;
    m_bGreen = v.bGreen;
    m_bBlue = v.bBlue;
    AfterChange();
}

void CQuenMarkView::EndLocatingStars(bool bViewRevert, bool bOk)
{
    m_bLocatingStars = false;
    tStarsView v{static_cast<int>(m_ViewMode), m_bRed, m_bGreen, m_bBlue};
    // The view is written back only if the call says so; otherwise the mode and channels that are
    // current now remain.
    if (EndStarsView(v, {static_cast<int>(m_SavedViewMode), m_nSavedChannels}, bViewRevert)) {
        m_ViewMode = static_cast<tViewMode>(v.nMode);
        m_bRed = v.bRed;
        m_bGreen = v.bGreen;
        m_bBlue = v.bBlue;
    }
    CImageData* pImage = ImageOf(&m_Doc);
    m_nRowsReady = bOk && pImage ? pImage->m_Desc.m_nHeight : -1;
    if (bOk)
        InvalidateNewRows();
    AfterChange();
}

// ---- Raw display and the display cache ------------------------------------------

void CQuenMarkView::ToggleRawAsRGB()
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage || !IsBayerImage(*pImage))
        return;
    m_bRawAsRGB = !m_bRawAsRGB;
    // A pass started under the other setting is ended first; the next paint prepares the levels
    // for the new one.
    StopCachePass(true);
    Refresh(false);
    m_Host.UpdatePartnerViews(m_Doc);
}

void CQuenMarkView::UseDisplayCache()
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage || !pImage->m_pMx)
        return;
    // Switching the cache on needs no question and returns at once. Switching it off goes through
    // the dialog, since that can reach other images as well.
    if (!pImage->m_pMx->m_bDisplayCache) {
        StopCachePass(true);
        pImage->m_pMx->AllocDisplayCache(pImage->m_Desc);
        return;
    }
    CDisableDisplayCacheDlg dlg(this);
    BindHelp(dlg, "img_raw_display");
    if (dlg.ShowModal() != wxID_OK)
        return;
    // The pass may be writing into the memory freed next, so it has to be over by then. Cancelling
    // the dialog leaves both pass and cache alone.
    StopCachePass(true);
    pImage->m_pMx->FreeDisplayCache();
    // Choice 1 extends the release to the other raw documents, passing over those without data or
    // without a cache.
    if (dlg.Choice() == 1)
        for (CQuenMarkDocData* pDoc : m_Host.OtherRawDocuments(m_Doc))
            if (CImageData* p = ImageOf(pDoc); p && p->m_bDataPresent && p->m_pMx && p->m_pMx->m_bDisplayCache)
                p->m_pMx->FreeDisplayCache();
}

// ---- Display dialogs ----------------------------------------------------------

void CQuenMarkView::DisplayControl()
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage)
        return;
    const COpnPauseGuard pause(m_Host);
    CAppModel& model = m_Host.Model();
    // Tells the rest of the program, through the model, that the dialog is open; cleared again
    // once it has closed.
    model.m_bDisplayDialogOpen = true;
    StopCachePass(true);
    {
        // The dialog gets a callback that repaints this view, so changes can be seen in the
        // picture while it is open.
        CDisplayControlDlg dlg(this, m_Host, *pImage, m_bRawAsRGB, [this] { Refresh(false); });
        BindHelp(dlg, "img_display_control");
        std::vector<CQuenMarkDocData*> others;
        // Called by the dialog with the chosen scope. Besides returning the images it keeps their
        // documents in others, so that after OK those of the last call are marked as modified and
        // their partner views updated.
        dlg.m_OthersFor = [this, &others](int nApplyTo) {
            others = m_Host.PartnerCandidates(m_Doc, nApplyTo == 1, true);
            std::vector<CDisplayControlModel::tOther> images;
            for (CQuenMarkDocData* p : others)
                if (CImageData* pOther = ImageOf(p))
                    images.push_back({pOther, !pOther->m_bShowColour});
            return images;
        };
        if (dlg.ShowModal() == wxID_OK) {
            m_Doc.SetImageModified(true, ModifiedMetrics, false);
            for (CQuenMarkDocData* p : others) {
                p->SetImageModified(true, ModifiedMetrics, false);
                m_Host.UpdatePartnerViews(*p);
            }
            m_Host.UpdatePartnerViews(m_Doc);
        }
    }
    model.m_bDisplayDialogOpen = false;
    Refresh(false);
}

// The pointer is captured as it is, so the text must live as long as the dialog; the callers pass
// string literals.
void CQuenMarkView::BindHelp(wxDialog& dlg, const char* pszPage)
{
    // The dialog's Help button opens its page of the help book.
    dlg.Bind(
        wxEVT_BUTTON, [this, pszPage](wxCommandEvent&) { m_Host.ShowHelp(pszPage); }, wxID_HELP);
}

void CQuenMarkView::DisplayDetails()
{
    CImageData* pImage = ImageOf(&m_Doc);
    if (!pImage)
        return;
    // The details are made once from copies of the view's state before the dialog opens. A name is
    // filled in only for a partner that is set.
    tDetailsView v;
    v.pImage = pImage;
    v.strPathName = m_Doc.m_PathName.string();
    v.strImageName = m_Doc.m_strName;
    v.mode = m_ViewMode;
    v.bRed = m_bRed;
    v.bGreen = m_bGreen;
    v.bBlue = m_bBlue;
    v.nZoom = m_nZoom;
    v.bRawAsRGB = m_bRawAsRGB;
    if (m_Doc.m_pGreenDoc)
        v.strGreenName = m_Doc.m_pGreenDoc->m_strName;
    if (m_Doc.m_pBlueDoc)
        v.strBlueName = m_Doc.m_pBlueDoc->m_strName;
    if (m_Doc.m_pDiffRefDoc)
        v.strRefName = m_Doc.m_pDiffRefDoc->m_strName;
    CDisplayDetailsDlg dlg(this, MakeDisplayDetails(v, *pImage));
    BindHelp(dlg, "img_display_details");
    dlg.ShowModal();
}
