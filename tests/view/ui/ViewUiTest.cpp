/*
 * Drives a real image view and its dialogs through wxWidgets events and checks the zoom, titles,
 * masks, readouts and painted pixels that follow. tViewFixture owns the host and the document,
 * builds the frame and view over them, and feeds commands, keys and mouse events straight to the
 * view's handler; Draw captures the paint in a bitmap. Most outcomes are read back from the host,
 * where the view leaves its title, readout and cursor position. Modal dialogs block the test, so
 * whatever closes them must be set up before the command runs.
 */
#include "view/ui/ImageView.h"

#include "documents/DocData.h"
#include "imagedata/PixelFlags.h"
#include "tests/support/ui/UiTest.h"
#include "tests/view/ViewTestImages.h"
#include "view/DisplayCache.h"
#include "view/Zoom.h"
#include "view/ui/ViewDialogs.h"
#include "view/ui/ViewHost.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A frame holding one view over a document of its own.
struct tViewFixture {
    // The view is given both host and doc. As members they outlive the destructor's body, which is
    // where the window is destroyed.
    CPlainViewHost host;
    CQuenMarkDocData doc;
    // wxWidgets owns the frame and the frame owns the view, so neither is deleted here.
    wxFrame* pFrame = nullptr;
    CQuenMarkView* pView = nullptr;

    explicit tViewFixture(std::unique_ptr<CImageData> pImage, wxSize size = wxSize(400, 300))
    {
        doc.m_strName = "m31";
        // The document must have its image before the view is built over it.
        doc.m_pImageData = std::move(pImage);
        pFrame = new wxFrame(nullptr, wxID_ANY, "view", wxDefaultPosition, size);
        pView = new CQuenMarkView(pFrame, host, host.m_Script, doc);
        pFrame->Show();
        // Lets the show and size events arrive, so that InitialUpdate fits the zoom to the real
        // client size.
        PumpFor(20ms);
        pView->InitialUpdate();
        // The view has the keyboard focus, so that a click is a tool's
        // click and not the one that brings the focus.
        pView->SetFocus();
    }
    ~tViewFixture()
    {
        // Destroy only queues a top-level window for deletion. Pumping events lets the deletion
        // happen while host and doc still exist.
        pFrame->Destroy();
        PumpFor(5ms);
    }

    bool Command(int nCommand)
    {
        wxCommandEvent event(wxEVT_MENU, CQuenMarkView::MenuItemId(nCommand));
        event.SetEventObject(pView);
        // True means that a handler took the event, not that the command changed anything; a
        // cancelled dialog also gives true.
        return pView->GetEventHandler()->ProcessEvent(event);
    }
    void Char(int nKey)
    {
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = nKey;
        event.m_uniChar = static_cast<wxChar>(nKey);
        event.SetEventObject(pView);
        pView->GetEventHandler()->ProcessEvent(event);
    }
    void KeyUp(int nKey)
    {
        wxKeyEvent event(wxEVT_KEY_UP);
        event.m_keyCode = nKey;
        event.SetEventObject(pView);
        pView->GetEventHandler()->ProcessEvent(event);
    }
    void Mouse(wxEventType type, wxPoint pt)
    {
        wxMouseEvent event(type);
        event.SetPosition(pt);
        // Motions report the button as held, even in tests where no press came before them.
        event.m_leftDown = type != wxEVT_LEFT_UP;
        event.SetEventObject(pView);
        pView->GetEventHandler()->ProcessEvent(event);
    }
    // The view's drawing of a logical box, through its own draw path.
    wxImage Draw(const wxRect& rc)
    {
        // The bitmap starts at the logical origin, so logical and bitmap coordinates agree. It has
        // 8 columns to spare on the right because the paint may round its clip to a greater width:
        // a box at x 5, 61 wide, gets 74 columns.
        wxBitmap bmp(rc.GetRight() + 9, rc.GetBottom() + 1, 24);
        {
            // The DC must let go of the bitmap before it is converted to an image.
            wxMemoryDC dc(bmp);
            dc.SetBackground(*wxBLUE_BRUSH);
            dc.Clear();
            pView->DrawInto(dc, rc);
        }
        return bmp.ConvertToImage();
    }
};

}  // namespace

TEST(ImageView, CommandsThroughEventsChangeModeChannelsZoomAndTitle)
{
    tViewFixture f(viewtest::MakeImage(3, 16, 600, 900));
    // The image is 600 high and 900 wide, while Fit takes the width first.
    EXPECT_EQ(f.pView->Zoom(),
              zoom::Fit(900, 600, f.pFrame->GetClientSize().GetWidth(), f.pFrame->GetClientSize().GetHeight()));
    // Starts from a known code, since the fitted one depends on the frame's client area.
    f.pView->SetZoomCode(1);
    EXPECT_TRUE(f.Command(CmdZoomIn));
    EXPECT_EQ(f.pView->Zoom(), -2);
    EXPECT_TRUE(f.Command(CmdZoomDouble));
    EXPECT_EQ(f.pView->Zoom(), -4);
    EXPECT_TRUE(f.Command(CmdZoomHalf));
    EXPECT_EQ(f.pView->Zoom(), -2);
    EXPECT_TRUE(f.Command(CmdZoomOut));
    // Coming out of an enlargement ends on -1, not 1; the pane shows both as 1:1.
    EXPECT_EQ(f.pView->Zoom(), -1);
    EXPECT_EQ(f.pView->Panes().zoom, "Zoom: 1:1");
    EXPECT_TRUE(f.Command(CmdChannelsRedBlue));
    EXPECT_TRUE(f.pView->Red() && !f.pView->Green() && f.pView->Blue());
    EXPECT_EQ(f.pView->Panes().channels, "Channels: RB (5)");
    // Stars only needs stars: the command is refused and nothing changes.
    EXPECT_FALSE(f.pView->RunCommand(CmdViewStarsOnly));
    EXPECT_EQ(f.pView->Mode(), ViewNormal);
    f.doc.m_bStarsLocated = true;
    EXPECT_TRUE(f.Command(CmdViewStarsOnly));
    EXPECT_EQ(f.pView->Mode(), ViewStars);
    EXPECT_EQ(f.pView->Panes().view, "View: Stars");
    EXPECT_EQ(f.host.m_strTitle, "m31");
    // Multiple with a green partner only: no dialog, partners named in the title.
    CQuenMarkDocData partner;
    partner.m_strName = "m31b";
    partner.m_pImageData = viewtest::MakeImage(1, 16, 600, 900, -1, 5);
    // The partner is given as the difference reference. After the command the title names it for
    // green and blue too, so nothing had to be picked in a dialog.
    f.doc.m_pDiffRefDoc = &partner;
    f.host.m_Candidates = {&partner};
    EXPECT_TRUE(f.Command(CmdViewMultiple));
    EXPECT_EQ(f.pView->Mode(), ViewMultiple);
    EXPECT_EQ(f.host.m_strTitle, "m31 [G = m31b, B = m31b]");
    // The title is not recomputed by itself when a partner pointer changes, hence the UpdateTitle
    // call.
    f.doc.m_pGreenDoc = nullptr;
    f.pView->UpdateTitle();
    EXPECT_EQ(f.host.m_strTitle, "m31 [G = <none>, B = m31b]");
    EXPECT_TRUE(f.Command(CmdViewNormal));
    // The red and blue selection made earlier is gone by now: normal mode is back with all three
    // channels.
    EXPECT_TRUE(f.pView->Red() && f.pView->Green() && f.pView->Blue());
    // The reference is still set from above, so this runs without a dialog.
    EXPECT_TRUE(f.Command(CmdViewDifference));
    EXPECT_EQ(f.pView->Mode(), ViewDifference);
    EXPECT_EQ(f.host.m_strTitle, "m31 [Ref = m31b]");
    EXPECT_FALSE(f.pView->IsCommandEnabled(CmdChannelsBlue));
    // The partner goes before the view, as a closed document leaves its
    // partners: a paint still pending must not reach it.
    f.doc.m_pDiffRefDoc = f.doc.m_pGreenDoc = f.doc.m_pBlueDoc = nullptr;
}

TEST(ImageView, KeysRunTheirCommandsAndHeldKeysToggleOnce)
{
    tViewFixture f(viewtest::MakeImage(3, 8, 200, 300));
    f.pView->SetZoomCode(1);
    f.Char('+');
    EXPECT_EQ(f.pView->Zoom(), -2);
    f.Char('1');
    EXPECT_TRUE(f.pView->Red() && !f.pView->Green());
    f.Char('z');
    EXPECT_TRUE(f.host.m_Model.m_bZoomInCursor);
    f.Char('z');  // auto-repeat while held: no second toggle
    EXPECT_TRUE(f.host.m_Model.m_bZoomInCursor);
    // Key-up events carry the upper-case letter code, while character events carry the character
    // typed. The release of Z must therefore end the hold begun by z.
    f.KeyUp('Z');
    f.Char('z');
    EXPECT_FALSE(f.host.m_Model.m_bZoomInCursor);
    // v cancels a crop only where Cancel Mask may: not while an operation runs.
    f.doc.m_pImageData->m_pMx->m_CropMask.m_rcBounds = {10, 10, 100, 100};
    f.host.m_bOpnRunning = true;
    f.Char('v');
    EXPECT_EQ(f.doc.m_pImageData->m_pMx->m_CropMask.m_rcBounds, (tImageRect{10, 10, 100, 100}));
    f.host.m_bOpnRunning = false;
    f.Char('v');
    // Cancelling restores the full image, 200 rows by 300 columns.
    EXPECT_EQ(f.doc.m_pImageData->m_pMx->m_CropMask.m_rcBounds, (tImageRect{0, 0, 200, 300}));
}

TEST(ImageView, DrawingIntoAMemoryBitmapMatchesTheRenderer)
{
    tViewFixture f(viewtest::MakeImage(1, 16, 120, 90));
    // An enlargement makes each image pixel a 3 x 3 block, so an error in the clip's offset within
    // a block would show.
    f.pView->SetZoomCode(-3);
    const wxRect rc(5, 7, 61, 45);
    const wxImage drawn = f.Draw(rc);
    // The fields not set here keep their defaults, so the comparison holds only for a view still
    // in its starting mode.
    tRenderView v;
    v.pImage = f.doc.m_pImageData.get();
    v.nZoom = -3;
    const tPaintPlan plan = PlanPaint(v);
    // The box is left, top, right, bottom with the last two exclusive: 5 + 61 = 66 and 7 + 45 =
    // 52. It goes through the same rounding as the paint, and the comparison covers the rounded
    // width.
    const tClipBox clip = RoundClipWidth({5, 7, 66, 52});
    std::vector<std::uint8_t> want(static_cast<std::size_t>(clip.Width() * clip.Height() * 3));
    RenderBand(plan, clip, want.data(), clip.Width() * 3);
    for (int y = 0; y < clip.Height(); ++y)
        for (int x = 0; x < clip.Width(); ++x) {
            const std::size_t i = static_cast<std::size_t>((y * clip.Width() + x) * 3);
            ASSERT_EQ(drawn.GetRed(clip.nLeft + x, clip.nTop + y), want[i]) << x << "," << y;
            ASSERT_EQ(drawn.GetGreen(clip.nLeft + x, clip.nTop + y), want[i + 1]);
            ASSERT_EQ(drawn.GetBlue(clip.nLeft + x, clip.nTop + y), want[i + 2]);
        }
    // Beyond the image (90 x 3 = 270 logical columns) the paint is white.
    const wxImage edge = f.Draw(wxRect(268, 0, 8, 4));
    // The bitmap was cleared to blue, whose red is 0, so a red of 255 can only come from the
    // paint.
    EXPECT_EQ(edge.GetRed(272, 1), 255);
}

TEST(ImageView, CropMaskDragDrawsTheBandAndSetsTheMask)
{
    auto image = viewtest::MakeImage(1, 8, 200, 300);
    // Ownership moves into the fixture's document on the next line; this pointer stays good as
    // long as f lives.
    CImageData* pImage = image.get();
    tViewFixture f(std::move(image), wxSize(500, 400));
    f.pView->SetZoomCode(1);
    // Set beforehand so that the mask change can be seen to clear it.
    f.doc.m_bStarsLocated = true;
    // Taken before the drag starts, as the reference for finding the band's pixels.
    const wxImage plain = f.Draw(wxRect(0, 0, 120, 120));
    f.Command(CmdCropMaskCursor);
    ASSERT_TRUE(f.host.m_Model.m_bCropCursor);
    f.Mouse(wxEVT_LEFT_DOWN, {20, 30});
    f.Mouse(wxEVT_MOTION, {60, 70});
    f.Mouse(wxEVT_MOTION, {80, 90});
    ASSERT_TRUE(f.pView->Dragging());
    // This wxRect constructor includes both corners, so the rectangle is 61 x 61.
    EXPECT_EQ(f.pView->DragRect(), wxRect(wxPoint(20, 30), wxPoint(80, 90)));
    // The band is drawn by the paint over the picture.
    const wxImage drawn = f.Draw(wxRect(0, 0, 120, 120));
    // Along the band's top and left edges the picture changed; inside it did not.
    int nTop = 0, nLeft = 0;
    // Checks 56 columns, leaving out the corners, and accepts a change in either of two rows. More
    // than 40 must differ, so a few pixels that happen to keep their red do not fail the test.
    for (int x = 22; x < 78; ++x)
        nTop += plain.GetRed(x, 30) != drawn.GetRed(x, 30) || plain.GetRed(x, 31) != drawn.GetRed(x, 31);
    for (int y = 32; y < 88; ++y)
        nLeft += plain.GetRed(20, y) != drawn.GetRed(20, y) || plain.GetRed(21, y) != drawn.GetRed(21, y);
    EXPECT_GT(nTop, 40);
    EXPECT_GT(nLeft, 40);
    EXPECT_EQ(plain.GetRed(50, 60), drawn.GetRed(50, 60));
    f.Mouse(wxEVT_LEFT_UP, {80, 90});
    EXPECT_FALSE(f.pView->Dragging());
    EXPECT_TRUE(f.pView->DragRect().IsEmpty());
    // Mouse points are x, y but the mask is row first. Columns 20 to 80 and rows 30 to 90, both
    // ends included, give top 30, left 20, bottom 91, right 81.
    EXPECT_EQ(pImage->m_pMx->m_CropMask.m_rcBounds, (tImageRect{30, 20, 91, 81}));
    EXPECT_FALSE(f.doc.m_bStarsLocated);
    EXPECT_TRUE(f.doc.m_bMetricsModified);
    // Outside the new mask the paint is grey 200.
    const wxImage after = f.Draw(wxRect(0, 0, 40, 40));
    EXPECT_EQ(after.GetRed(5, 5), 200);
    // A drag smaller than 10 x 10 at 1:1 leaves the mask alone.
    f.Mouse(wxEVT_LEFT_DOWN, {40, 40});
    // This covers 21 rows but only 5 columns; one side that is too short is enough to reject the
    // drag.
    f.Mouse(wxEVT_MOTION, {44, 60});
    f.Mouse(wxEVT_LEFT_UP, {44, 60});
    EXPECT_EQ(pImage->m_pMx->m_CropMask.m_rcBounds, (tImageRect{30, 20, 91, 81}));
    // While an operation uses the document the mask cannot change.
    f.doc.m_bInOperation = true;
    // This block comes from the document's own flag, while the key test uses the host's running
    // flag.
    f.pView->CancelMask();
    EXPECT_EQ(pImage->m_pMx->m_CropMask.m_rcBounds, (tImageRect{30, 20, 91, 81}));
}

TEST(ImageView, ReadoutAndProgress)
{
    auto image = viewtest::MakeImage(1, 16, 100, 100);
    viewtest::SetSample(*image, 10, 20, 0, 1234);
    image->m_nKind = 1;
    // The worker completes a row before it tells of it.
    image->m_nLastReadyRow = 50;
    tViewFixture f(std::move(image));
    f.pView->SetZoomCode(1);
    // Stands in for the worker's message; the view takes its count of ready rows from it.
    f.pView->OnRowsProgress(50, true);
    EXPECT_EQ(f.pView->RowsReady(), 50);
    f.Mouse(wxEVT_MOTION, {20, 10});
    // The point is x 20, y 10, while the readout gives the row first. The value is the sample set
    // above.
    EXPECT_EQ(f.host.m_Model.m_strPixelReadout, "(10,20) = 1234");
    f.Mouse(wxEVT_MOTION, {20, 70});
    // Row 70 is past the 50 ready rows, so a dash replaces the value.
    EXPECT_EQ(f.host.m_Model.m_strPixelReadout, "(70,20) = -");
    const wxImage drawn = f.Draw(wxRect(0, 0, 8, 100));
    // Rows not yet ready are painted the same grey 200 as the area outside a crop mask.
    EXPECT_EQ(drawn.GetRed(1, 70), 200);
    // The noise is seeded, so this pixel's shade is the same on each run and cannot turn into 200
    // by chance.
    EXPECT_NE(drawn.GetRed(1, 10), 200);
}

TEST(ViewDialogs, ZoomFactorPullsTypedValuesIntoRange)
{
    CZoomFactorDlg dlg(nullptr, 3, 1);
    EXPECT_EQ(dlg.Factor(), 3);
    // Typed text is checked when the factor is read: 100 is held to 64, while 0 and text that is
    // no number both give 1.
    dlg.SetFactorText("100");
    EXPECT_EQ(dlg.Factor(), 64);
    dlg.SetFactorText("0");
    EXPECT_EQ(dlg.Factor(), 1);
    dlg.SetFactorText("abc");
    EXPECT_EQ(dlg.Factor(), 1);
    dlg.SetDirection(0);
    EXPECT_EQ(dlg.Direction(), 0);
}

TEST(ViewDialogs, ZoomFactorDialogThroughTheView)
{
    tViewFixture f(viewtest::MakeImage(1, 8, 50, 50));
    f.pView->SetZoomCode(2);
    // Queued before the command because ShowModal does not return until the dialog closes; its own
    // event loop then runs this lambda.
    wxTheApp->CallAfter([] {
        for (wxWindow* p : wxTopLevelWindows)
            if (auto* pDlg = dynamic_cast<CZoomFactorDlg*>(p)) {
                pDlg->SetFactorText("5");
                pDlg->SetDirection(0);
                // Sending the OK button's event takes the dialog's normal way out, so the typed
                // values are used.
                wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                pDlg->GetEventHandler()->ProcessEvent(ok);
            }
    });
    EXPECT_TRUE(f.Command(CmdZoomFactor));
    // Direction 0 means enlarging, so factor 5 becomes code -5.
    EXPECT_EQ(f.pView->Zoom(), -5);
}

TEST(ViewDialogs, ModalDialogsPauseARunningOperationUntilTheyClose)
{
    struct tCase {
        const char* pszName;
        int nCommand;
    };
    for (const tCase& c : {tCase{"zoom factor", CmdZoomFactor}, tCase{"multiple", CmdViewMultiple},
                           tCase{"difference", CmdViewDifference}}) {
        SCOPED_TRACE(c.pszName);
        tViewFixture f(viewtest::MakeImage(1, 16, 50, 50));
        CQuenMarkDocData partner;
        partner.m_strName = "partner";
        partner.m_pImageData = viewtest::MakeImage(1, 16, 50, 50);
        // Gives the multiple and difference dialogs an image to offer.
        f.host.m_Candidates = {&partner};
        // The guard pauses only while an operation runs; without this the count would stay 0.
        f.host.m_bOpnRunning = true;
        // Some dialogs pump events while they are built: the dialog is
        // looked for until it is up.
        int nPausesWhileUp = -1;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // The list also holds the frame and may hold a dialog still being built. EndModal is
            // valid only once the modal loop has started, hence the IsModal test.
            for (wxWindow* p : wxTopLevelWindows)
                if (auto* pDlg = dynamic_cast<wxDialog*>(p); pDlg && pDlg->IsModal()) {
                    nPausesWhileUp = f.host.m_nPauses;
                    pDlg->EndModal(wxID_CANCEL);
                    timer.Stop();
                }
        });
        timer.Start(10);
        // Blocks until the timer closes the dialog.
        f.Command(c.nCommand);
        timer.Stop();
        EXPECT_EQ(nPausesWhileUp, 1);
        // The count goes up with a pause and down with a resume, so 0 means that the two were
        // balanced.
        EXPECT_EQ(f.host.m_nPauses, 0);
    }
}

TEST(ViewDialogs, ThePauseGuardResumesOnEveryWayOut)
{
    CPlainViewHost host;
    host.m_bOpnRunning = true;
    try {
        const COpnPauseGuard pause(host);
        EXPECT_EQ(host.m_nPauses, 1);
        // Unwinding destroys the guard before the handler is entered, so the resume must come from
        // its destructor.
        throw std::runtime_error("dialog failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(host.m_nPauses, 0);
    // Nothing runs: nothing is paused or resumed.
    host.m_bOpnRunning = false;
    {
        const COpnPauseGuard pause(host);
        EXPECT_EQ(host.m_nPauses, 0);
    }
    EXPECT_EQ(host.m_nPauses, 0);
}

TEST(ViewDialogs, MultipleAndDifferenceRefuseAnEmptyChoice)
{
    CPlainViewHost host;
    CQuenMarkDocData doc, a, b;
    doc.m_pImageData = viewtest::MakeImage(1, 8, 10, 10);
    a.m_strName = "a";
    b.m_strName = "b";
    host.m_Candidates = {&a, &b};
    {
        CMultipleImagesDlg dlg(nullptr, host, doc);
        EXPECT_TRUE(dlg.NoGreen() && dlg.NoBlue());  // no partners yet: both boxes ticked
        EXPECT_EQ(dlg.CheckChoice(), "Please select at least one image");
        dlg.SetNoGreen(false);
        // The index counts through the host's candidates from 0, so 1 is b.
        dlg.SelectGreen(1);
        // An empty message means that the choice is accepted; one partner is enough, and blue may
        // stay unused.
        EXPECT_EQ(dlg.CheckChoice(), "");
        EXPECT_EQ(dlg.GreenChoice(), &b);
        EXPECT_TRUE(dlg.NoBlue());
    }
    {
        // A reference already set on the document is preselected, so the dialog starts with a
        // valid choice.
        doc.m_pDiffRefDoc = &b;
        CAbsDiffImagesDlg dlg(nullptr, host, doc);
        EXPECT_EQ(dlg.CheckChoice(), "");
        EXPECT_EQ(dlg.RefChoice(), &b);
        // Emptied after the dialog was built: the refusal below shows that it does not go on using
        // its first list.
        host.m_Candidates.clear();
        dlg.SetOverlapOnly(false);
        EXPECT_EQ(dlg.CheckChoice(), "Please select reference image");
    }
    CDisableDisplayCacheDlg cache(nullptr);
    // 0 is the choice a new dialog starts with.
    EXPECT_EQ(cache.Choice(), 0);
    cache.SetChoice(1);
    EXPECT_EQ(cache.Choice(), 1);
}

TEST(ViewDialogs, DisplayDetailsShowsTheFields)
{
    tDisplayDetails d;
    d.strMode = "Difference";
    d.strFirstLabel = "Reference image:";
    d.strFirstPartner = "ref";
    d.bFirstEnabled = true;
    d.nZoomFactor = 1;
    CDisplayPropertiesDlg dlg(nullptr, d);
    EXPECT_EQ(dlg.Field("IDC_DD_MODE")->GetValue(), "Difference");
    EXPECT_EQ(dlg.Field("IDC_DD_FIRST")->GetValue(), "ref");
    // Only the first partner was enabled in the details, so the second field stays disabled.
    EXPECT_FALSE(dlg.Field("IDC_DD_SECOND")->IsEnabled());
    // At factor 1 the picture is neither enlarged nor reduced, so a direction has no meaning.
    EXPECT_FALSE(dlg.Field("IDC_DD_DIRECTION")->IsEnabled());
    EXPECT_EQ(dlg.Field("IDC_DD_FACTOR")->GetValue(), "1");
}

TEST(ViewDialogs, DisplayControlCancelRestoresExactly)
{
    auto image = viewtest::MakeImage(1, 16, 64, 64, 0);
    image->m_bAutoScale = true;
    image->m_dSatPercent = 99.5;
    image->m_dBgPercent = 0.5;
    image->m_pMx->m_bDisplayCache = true;
    // The levels are worked out before the snapshot, so the snapshot holds a consistent state to
    // return to.
    image->SetDisplayLevels(true);
    const tDisplaySettings before = ReadDisplaySettings(*image);
    CPlainViewHost host;
    CDisplayCacheThread cache;
    host.m_pCache = &cache;
    int nPreviews = 0;
    CDisplayControlDlg dlg(nullptr, host, *image, true, [&] { ++nPreviews; });
    // For a text control SetValue sends a change event, so this acts like typing.
    dlg.Edit("IDC_DC_GAMMA_EDIT")->SetValue("0.3");  // typed: the timer starts
    EXPECT_TRUE(dlg.PreviewPending());
    dlg.Model().ToggleReverse();
    wxSlider* pSat = dlg.Slider("IDC_DC_SAT_SLIDER");
    pSat->SetValue(5001);
    // A slider's SetValue sends no event, so the move has to be announced by hand.
    wxCommandEvent moved(wxEVT_SLIDER, pSat->GetId());
    moved.SetEventObject(pSat);
    pSat->GetEventHandler()->ProcessEvent(moved);
    EXPECT_NEAR(dlg.Model().m_Values.dSatPercent, LogSliderPercent(5001, 10000), 5);
    // The preview comes from a timer, so events are pumped until it fires, for 3 seconds at most.
    ASSERT_TRUE(PumpUntil([&] { return nPreviews > 0; }, 3000ms));
    // The preview writes to the image itself, so Cancel has to put the old settings back and not
    // just close.
    EXPECT_TRUE(image->m_bReverse);
    EXPECT_NE(ReadDisplaySettings(*image), before);
    dlg.Cancel();
    // The settings are compared as a whole, so a field that the preview changed and Cancel missed
    // would fail here.
    EXPECT_EQ(ReadDisplaySettings(*image), before);
}

TEST(ImageView, GroupCursorFollowsTheMouseInGroupCoordinates)
{
    auto image = viewtest::MakeImage(1, 8, 200, 300);
    // The origin is this image's place in the group: group row = origin row + image row, and the
    // same for columns.
    image->m_Desc.m_nOriginRow = 100;
    image->m_Desc.m_nOriginCol = 50;
    tViewFixture f(std::move(image));
    f.pView->SetZoomCode(1);
    f.host.m_Model.m_bGroupCoords = true;
    f.Mouse(wxEVT_MOTION, {30, 40});
    // Row 100 + 40 and column 50 + 30, from x 30 and y 40.
    EXPECT_EQ(f.host.m_nCursorRow, 140);
    EXPECT_EQ(f.host.m_nCursorCol, 80);
    // Another view of the group shows the cross at that group point.
    f.pView->SetGroupCursor(120, 70);
    // Group point 120, 70 is image point 20, 20. The cross reaches 6 pixels to each side of it, 13
    // with the centre.
    EXPECT_EQ(f.pView->GroupCursorRect(), wxRect(20 - 6, 20 - 6, 13, 13));
    const wxImage drawn = f.Draw(wxRect(0, 0, 40, 40));
    // One point on the upper arm and one on the left arm, both 4 pixels from the centre.
    EXPECT_EQ(drawn.GetRed(20, 16), 255);
    EXPECT_EQ(drawn.GetRed(16, 20), 255);
    f.Command(CmdGroupCoordinates);  // off: the cursor goes
    EXPECT_TRUE(f.pView->GroupCursorRect().IsEmpty());
    // -1 tells the host that there is no cursor position.
    EXPECT_EQ(f.host.m_nCursorRow, -1);
}

TEST(ImageView, RawColourSwitchAndDisplayCacheCommand)
{
    auto raw = viewtest::MakeImage(1, 16, 80, 60, 0);
    CImageData* pImage = raw.get();
    tViewFixture f(std::move(raw));
    CDisplayCacheThread cache;
    f.host.m_pCache = &cache;
    ASSERT_TRUE(f.pView->IsCommandEnabled(CmdUseDisplayCache));
    EXPECT_TRUE(f.Command(CmdUseDisplayCache));  // no cache yet: only allocates
    EXPECT_TRUE(pImage->m_pMx->HasCacheBytes());
    // The image is 60 wide and 80 high and its fitted zoom is 1, so this box covers the whole
    // picture.
    f.Draw(wxRect(0, 0, 60, 80));
    // An entry of 0 is one not filled yet; painting in colour has stored this one.
    EXPECT_NE(pImage->m_pMx->LoadCacheEntry(10, 10), 0u);
    // Off and on again keeps the cache.
    EXPECT_TRUE(f.Command(CmdDisplayRawAsRGB));
    EXPECT_FALSE(f.pView->RawAsRGB());
    EXPECT_EQ(f.pView->Panes().view, "View: Normal (Gray)");
    // Painting in grey must leave the stored colours alone, as the check after the next switch
    // shows.
    f.Draw(wxRect(0, 0, 60, 80));
    EXPECT_TRUE(f.Command(CmdDisplayRawAsRGB));
    f.Draw(wxRect(0, 0, 60, 80));
    EXPECT_NE(pImage->m_pMx->LoadCacheEntry(10, 10), 0u);
    // Not while an operation runs.
    f.host.m_bOpnRunning = true;
    EXPECT_FALSE(f.pView->IsCommandEnabled(CmdUseDisplayCache));
    f.host.m_bOpnRunning = false;
    // With a cache the dialog asks; Cancel keeps it.
    wxTheApp->CallAfter([] {
        // Runs inside the dialog's modal loop, since the command below does not return before the
        // dialog closes.
        for (wxWindow* p : wxTopLevelWindows)
            if (auto* pDlg = dynamic_cast<CDisableDisplayCacheDlg*>(p))
                pDlg->EndModal(wxID_CANCEL);
    });
    EXPECT_TRUE(f.Command(CmdUseDisplayCache));
    EXPECT_TRUE(pImage->m_pMx->HasCacheBytes());
    wxTheApp->CallAfter([] {
        for (wxWindow* p : wxTopLevelWindows)
            if (auto* pDlg = dynamic_cast<CDisableDisplayCacheDlg*>(p))
                pDlg->EndModal(wxID_OK);
    });
    // OK with the starting choice drops the cache bytes that Cancel kept.
    EXPECT_TRUE(f.Command(CmdUseDisplayCache));
    EXPECT_FALSE(pImage->m_pMx->HasCacheBytes());
}

namespace {

// Presses each modal dialog's Help button, then cancels it.
class CPressHelp : public wxModalDialogHook {
public:
    // While registered, the hook sees each modal dialog the application opens, so it must be
    // unregistered as soon as the test is done with it.
    CPressHelp() { Register(); }
    ~CPressHelp() override { Unregister(); }
    int Enter(wxDialog* pDlg) override
    {
        wxCommandEvent help(wxEVT_BUTTON, wxID_HELP);
        help.SetEventObject(pDlg);
        // The event goes to the dialog before it is shown; its controls and handlers exist by
        // then.
        pDlg->ProcessWindowEvent(help);
        // Any result but wxID_NONE makes ShowModal return it at once, so the dialog never appears
        // and the test cannot hang.
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

TEST(ImageView, TheDisplayDialogsHelpOpensTheirPages)
{
    const struct {
        int nCommand;
        const char* pszPage;
    } cases[] = {
        {CmdZoomFactor, "img_zoom"},
        {CmdDisplayControl, "img_display_control"},
        {CmdDisplayDetails, "img_display_details"},
    };
    for (const auto& c : cases) {
        tViewFixture f(viewtest::MakeImage(1, 16, 100, 100));
        f.doc.m_pImageData->m_bDataPresent = true;
        // Declared after the fixture, so it is unregistered before the window is torn down, and
        // each case gets a new one.
        CPressHelp hook;
        f.Command(c.nCommand);
        // The host records the page asked for; a new fixture per case keeps an earlier page from
        // passing for this one.
        EXPECT_EQ(f.host.m_strHelpPage, c.pszPage) << c.nCommand;
    }
}
