// The main frame in this process: its bars and panes, the progress gauge,
// the minimum size, the placement and the close while an operation runs.

#include "app/ui/MainFrame.h"
#include "resources/Resources.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/documents/DocModelFakes.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"
#include "view/ui/ImageView.h"
#include "view/ui/ViewHost.h"

#include <gtest/gtest.h>
#include <wx/docview.h>
#include <wx/dcmemory.h>
#include <wx/gauge.h>
#include <wx/image.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Plays the program behind the frame: it counts what the frame asks of it and answers from plain
// fields, so a test can set up a running operation and the user's Yes or No without having either.
class CFakeHost : public IMainFrameHost {
public:
    bool m_bBusy = false;
    // What TerminateOperation answers, true standing for the user's Yes. It starts as true, so a
    // close is refused only in a test that asks for that.
    bool m_bAllowTerminate = true;
    int m_nTerminateAsked = 0;
    int m_nScriptStops = 0;
    bool m_bClosing = false;
    // Holds the last placement only; each call of PlacementChanged overwrites the one before.
    tWindowPlacement m_Placement;

    bool IsOperationBusy() const override { return m_bBusy; }
    bool TerminateOperation() override
    {
        // The question is counted before it is answered, so a refused close counts as well.
        ++m_nTerminateAsked;
        return m_bAllowTerminate;
    }
    void StopScript() override { ++m_nScriptStops; }
    void SetClosing(bool bClosing) override { m_bClosing = bClosing; }
    void PlacementChanged(const tWindowPlacement& placement) override { m_Placement = placement; }
};

// A frame with its own document manager, destroyed with the fixture.
class MainFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pManager = std::make_unique<wxDocManager>();
        // Made with a plain new and held by a raw pointer: wx deletes a top-level window itself
        // once Destroy has been called, so no smart pointer may own it.
        m_pFrame = new CMainFrame(m_pManager.get(), m_Host);
        m_pFrame->Show();
        PumpFor(50ms);
    }
    void TearDown() override
    {
        // Null when the test has closed the frame itself; Destroy would then run on a deleted
        // window.
        if (m_pFrame) {
            m_Host.m_bAllowTerminate = true;
            m_pFrame->Destroy();
            // Destroy only puts a top-level window on wx's pending list. The pump lets the real
            // deletion happen while the manager given to the frame still exists, so the reset
            // below must stay last.
            PumpFor(20ms);
        }
        m_pManager.reset();
    }

    CFakeHost m_Host;
    std::unique_ptr<wxDocManager> m_pManager;
    CMainFrame* m_pFrame = nullptr;
};

}  // namespace

TEST_F(MainFrame, BarsHaveTheirPanesAndTheTopBarSitsAboveTheImages)
{
    wxStatusBar* pBottom = m_pFrame->BottomStatusBar();
    ASSERT_NE(pBottom, nullptr);
    EXPECT_EQ(pBottom->GetFieldsCount(), 3);
    EXPECT_EQ(pBottom->GetStatusText(CMainFrame::PaneMessage), CMainFrame::kIdleMessage);

    CTopStatusBar* pTop = m_pFrame->TopStatusBar();
    ASSERT_NE(pTop, nullptr);
    ASSERT_EQ(pTop->GetFieldsCount(), CTopStatusBar::kPanes);
    // Each pane starts with one blank, not with an empty string.
    for (int i = 0; i < CTopStatusBar::kPanes; ++i)
        EXPECT_EQ(pTop->GetStatusText(i), " ");
    // Panes fit their sizing texts: the script pane is the widest.
    wxRect rcScript, rcZoom;
    ASSERT_TRUE(pTop->GetFieldRect(CMainFrame::PaneScript, rcScript));
    ASSERT_TRUE(pTop->GetFieldRect(CMainFrame::PaneZoom, rcZoom));
    EXPECT_GT(rcScript.width, rcZoom.width);

    // The top bar and the image area share the client area.
    wxWindow* pClient = m_pFrame->GetClientWindow();
    ASSERT_NE(pClient, nullptr);
    const wxRect rcTop = pTop->GetRect();
    const wxRect rcClient = pClient->GetRect();
    EXPECT_EQ(rcTop.GetTop(), 0);
    // wxRect::GetBottom is the last row inside the rectangle, hence the + 1: a bar at row 0 that
    // is 24 high has its bottom at 23, and the images begin at 24.
    EXPECT_EQ(rcClient.GetTop(), rcTop.GetBottom() + 1);
    EXPECT_EQ(rcClient.GetBottom() + 1, m_pFrame->GetClientSize().y);

    // View > Status Bars hides and shows both, and the images take the room.
    m_pFrame->ToggleStatusBars();
    PumpFor(20ms);
    EXPECT_FALSE(pTop->IsShown());
    EXPECT_FALSE(pBottom->IsShown());
    // This time nothing is pumped before the checks: the bars must count as shown as soon as the
    // call returns.
    m_pFrame->ToggleStatusBars();
    EXPECT_TRUE(pTop->IsShown());
    EXPECT_TRUE(pBottom->IsShown());
}

TEST_F(MainFrame, ProgressGaugeShowsInTheMessagePane)
{
    // No gauge exists until the first SetProgress; a null pointer is how the frame says that none
    // is shown.
    EXPECT_EQ(m_pFrame->ProgressGauge(), nullptr);
    // With bPercent the gauge stands at value x 100 / total, so 50 of 200 gives 25; 300 of 200 is
    // held at 100, and a total of 0 gives 0 instead of a division. Without it the value is the
    // position itself, and 250 is held at 100.
    const struct {
        long nValue, nTotal;
        bool bPercent;
        int nExpected;
    } cases[] = {
        {0, 100, true, 0},
        {50, 200, true, 25},
        {300, 200, true, 100},
        {1, 0, true, 0},
        {42, 0, false, 42},
        {250, 0, false, 100},
        {2000000000L, 2000000000L, true, 100},  // no overflow of value x 100
    };
    for (const auto& c : cases) {
        m_pFrame->SetProgress(c.nValue, c.nTotal, c.bPercent);
        ASSERT_NE(m_pFrame->ProgressGauge(), nullptr);
        EXPECT_EQ(m_pFrame->ProgressGauge()->GetValue(), c.nExpected) << c.nValue << "/" << c.nTotal;
    }
    // The gauge lies inside pane 0 of the bottom bar.
    wxRect rcPane;
    ASSERT_TRUE(m_pFrame->BottomStatusBar()->GetFieldRect(CMainFrame::PaneMessage, rcPane));
    const wxRect rcGauge = m_pFrame->ProgressGauge()->GetRect();
    EXPECT_GE(rcGauge.GetLeft(), rcPane.GetLeft());
    EXPECT_LE(rcGauge.GetRight(), rcPane.GetRight());
    // The rectangles above can be compared only because the gauge is a child of the bar: both are
    // then in the bar's own coordinates.
    EXPECT_EQ(m_pFrame->ProgressGauge()->GetParent(), m_pFrame->BottomStatusBar());

    // A negative value takes the gauge away, whereas 0, the first case above, shows an empty one.
    m_pFrame->SetProgress(-1, 0, false);
    EXPECT_EQ(m_pFrame->ProgressGauge(), nullptr);
    // Sets both a gauge and a message, since EndProgress has to undo both: the gauge goes and the
    // idle text returns.
    m_pFrame->SetProgress(10, 100, true);
    m_pFrame->SetStatusMessage("Reading");
    m_pFrame->EndProgress();
    EXPECT_EQ(m_pFrame->ProgressGauge(), nullptr);
    EXPECT_EQ(m_pFrame->BottomStatusBar()->GetStatusText(CMainFrame::PaneMessage), CMainFrame::kIdleMessage);
}

TEST_F(MainFrame, StatusTextsChangeAtOnceAndArePaintedWithTheNextFrame)
{
    // A burst of texts, as a script's commands set them, paints the bars
    // nothing while it lasts; the next pass of the event loop paints each
    // bar once, with the last text.
    wxStatusBar* pBottom = m_pFrame->BottomStatusBar();
    wxStatusBar* pTop = m_pFrame->TopStatusBar();
    // Lets the paints left over from showing the frame run out, so that the counts below start
    // from a quiet window.
    PumpFor(50ms);
    int nBottomPaints = 0, nTopPaints = 0;
    // This handler runs before the bar's own. Skip passes the event on; without it the bar would
    // be counted but not drawn.
    pBottom->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        ++nBottomPaints;
        e.Skip();
    });
    pTop->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        ++nTopPaints;
        e.Skip();
    });
    for (int i = 0; i < 40; ++i) {
        m_pFrame->SetStatusMessage("Reading image " + std::to_string(i));
        pTop->SetStatusText(wxString::Format("Type: %d", i), CMainFrame::PaneType);
        EXPECT_EQ(pBottom->GetStatusText(CMainFrame::PaneMessage), wxString::Format("Reading image %d", i));
    }
    // The loop above ran no events, so a count above 0 here could only come from a setter that
    // repaints within its own call.
    EXPECT_EQ(nBottomPaints, 0);
    EXPECT_EQ(nTopPaints, 0);
    PumpFor(100ms);
    // Each bar is painted with the next frames, a few times at most (the
    // window system may add an expose of its own on a busy machine), never
    // once per text as a synchronous repaint would.
    EXPECT_GE(nBottomPaints, 1);
    EXPECT_LE(nBottomPaints, 5);
    EXPECT_GE(nTopPaints, 1);
    EXPECT_LE(nTopPaints, 5);
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneType), "Type: 39");
}

TEST_F(MainFrame, ClientAreaNeverSmallerThanTheMinimum)
{
    m_pFrame->SetClientSize(200, 100);
    PumpFor(50ms);
    const wxSize client = m_pFrame->GetClientSize();
    EXPECT_GE(client.x, CMainFrame::kMinClientWidth);
    EXPECT_GE(client.y, CMainFrame::kMinClientHeight);
}

TEST_F(MainFrame, PlacementIsToldAndAnOffScreenOneComesBack)
{
    tWindowPlacement placement;
    // The fields are left, top, right and bottom, not a size: 40, 30, 740, 530. The width of 700
    // is checked below as right minus left.
    placement.rcNormal = {40, 30, 40 + 700, 30 + 500};
    m_pFrame->ApplyPlacement(placement);
    PumpFor(50ms);
    // Read from what the host was told, so this covers both the move of the frame and the report
    // of it through PlacementChanged.
    EXPECT_EQ(m_Host.m_Placement.rcNormal.nRight - m_Host.m_Placement.rcNormal.nLeft, 700);

    // A monitor that has gone: the frame comes back onto the display.
    placement.rcNormal = {5000, 4000, 5000 + 700, 4000 + 500};
    m_pFrame->ApplyPlacement(placement);
    PumpFor(50ms);
    const wxRect rc = m_pFrame->GetRect();
    // Only the top left corner is checked: from 5000, 4000 it must have come back to within 1280
    // by 1024.
    EXPECT_LT(rc.GetLeft(), 1280);
    EXPECT_LT(rc.GetTop(), 1024);
}

TEST_F(MainFrame, TitleNamesTheProgramWithoutADocument)
{
    m_pFrame->UpdateTitle();
    EXPECT_EQ(m_pFrame->GetTitle(), "QuenMark");
}

TEST_F(MainFrame, ClosingWhileAnOperationRunsAndAnsweringNoKeepsFrameAndWorker)
{
    std::atomic<bool> bStop{false};
    std::atomic<int> nTicks{0};
    // The frame knows nothing of this thread; m_bBusy is what makes it ask. While the thread runs
    // the test uses EXPECT only: an ASSERT that fails would return with the thread still joinable,
    // and its destructor would end the process.
    std::thread worker([&] {
        while (!bStop) {
            ++nTicks;
            std::this_thread::sleep_for(1ms);
        }
    });
    m_Host.m_bBusy = true;
    m_Host.m_bAllowTerminate = false;  // the user answers No
    m_pFrame->SetProgress(10, 100, true);

    // False leaves the close handler free to veto, and Close returns false when it did. With true
    // the veto would be ignored.
    EXPECT_FALSE(m_pFrame->Close(false));
    PumpFor(50ms);
    EXPECT_EQ(m_Host.m_nTerminateAsked, 1);
    EXPECT_FALSE(m_pFrame->InOnClose());
    EXPECT_TRUE(m_pFrame->IsShown());
    // wxPendingDelete lists the windows that Destroy has marked; a frame on it would vanish at the
    // next idle time although it still shows now.
    EXPECT_FALSE(wxPendingDelete.Member(m_pFrame));
    EXPECT_NE(m_pFrame->ProgressGauge(), nullptr) << "the operation's progress stays";
    EXPECT_FALSE(m_Host.m_bClosing);
    EXPECT_EQ(m_Host.m_nScriptStops, 0);
    const int nBefore = nTicks;
    std::this_thread::sleep_for(20ms);
    EXPECT_GT(nTicks.load(), nBefore) << "the worker goes on";

    // Yes this time: the frame goes, the script is stopped.
    bStop = true;
    worker.join();
    m_Host.m_bAllowTerminate = true;
    // m_bBusy is still true, so this close goes through because of the Yes and not because nothing
    // was running.
    EXPECT_TRUE(m_pFrame->Close(false));
    EXPECT_EQ(m_Host.m_nScriptStops, 1);
    PumpFor(30ms);
    // The pump has deleted the frame; null keeps TearDown from destroying it again.
    m_pFrame = nullptr;
}

TEST_F(MainFrame, BusyCursorFollowsTheOperation)
{
    m_Host.m_bBusy = true;
    m_pFrame->UpdateBusyCursor();
    // The frame has a cursor of its own only while the host is busy. Afterwards it is back to the
    // null cursor, whose IsOk is false.
    EXPECT_TRUE(m_pFrame->GetCursor().IsOk());
    m_Host.m_bBusy = false;
    m_pFrame->UpdateBusyCursor();
    EXPECT_FALSE(m_pFrame->GetCursor().IsOk());
}

TEST(MainFrameDocuments, ImagesOpenAsTabsAndTheTitleNamesTheActivePath)
{
    // Declared before the manager so that it is destroyed after it, as the manager works with its
    // services.
    docfakes::tDocWorld world;
    CTempDir dir;
    CFakeHost host;
    CQuenMarkDocManager manager(world.Services(), [] { return std::string(";.nef"); });
    auto* pFrame = new CMainFrame(&manager, host);
    // The frame needs the manager to be built and the manager needs the frame for its tabs, so the
    // link back is made here, before a file is opened.
    manager.SetParentFrame(pFrame);
    pFrame->Show();

    WriteSmallFits(dir / "m42.fit");
    WriteSmallFits(dir / "m43.fit");
    const auto docs = manager.OpenFiles({(dir / "m42.fit").string(), (dir / "m43.fit").string()});
    ASSERT_EQ(docs.size(), 2u);
    PumpFor(50ms);
    for (wxDocument* pDoc : docs)
        EXPECT_EQ(pDoc->GetFirstView()->GetFrame()->GetParent(), pFrame->GetClientWindow()) << "a tab of the frame";
    pFrame->UpdateTitle();
    // The file opened last is the active tab.
    EXPECT_EQ(pFrame->GetTitle(), "QuenMark - " + (dir / "m43.fit").string());

    // Opening the first again brings it to the front: the title follows.
    manager.OpenFiles({(dir / "m42.fit").string()});
    PumpFor(50ms);
    pFrame->UpdateTitle();
    EXPECT_EQ(pFrame->GetTitle(), "QuenMark - " + (dir / "m42.fit").string());

    // Closes the documents by force while the frame that holds their tabs is still there; the
    // frame goes only after them.
    manager.Clear(true);
    PumpFor(20ms);
    pFrame->UpdateTitle();
    EXPECT_EQ(pFrame->GetTitle(), "QuenMark");
    pFrame->Destroy();
    PumpFor(20ms);
}

TEST(ProgramIcon, TheEmbeddedPictureMakesAnIcon)
{
    const wxBitmapBundle icon = ProgramIcon();
    ASSERT_TRUE(icon.IsOk());
    const wxBitmap bitmap = icon.GetBitmap(wxSize(48, 48));
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetSize(), wxSize(48, 48));
}

TEST(MainFrameDocuments, TheProgramsImageViewShowsAnOpenedFile)
{
    docfakes::tDocWorld world;
    CTempDir dir;
    CFakeHost host;
    // Has to outlive the canvases, which are built on it and on its script.
    CPlainViewHost viewHost;
    CQuenMarkDocManager manager(world.Services(), [] { return std::string(";.nef"); });
    auto* pFrame = new CMainFrame(&manager, host);
    manager.SetParentFrame(pFrame);
    // Set before the file is opened, because opening makes the canvas. The first function makes
    // it, the second updates it: InitialUpdate runs on the first update only, and later ones just
    // repaint.
    manager.SetCanvasFactory(
        [&viewHost](wxWindow* pParent, CQuenMarkDoc& doc) -> wxWindow* {
            return new CQuenMarkView(pParent, viewHost, viewHost.m_Script, doc.Model());
        },
        [](wxWindow* pCanvas, CQuenMarkDoc&, bool bFirst) {
            if (bFirst)
                static_cast<CQuenMarkView*>(pCanvas)->InitialUpdate();
            pCanvas->Refresh(false);
        });
    pFrame->Show();

    WriteSmallFits(dir / "m57.fit", 64, 48);
    const auto docs = manager.OpenFiles({(dir / "m57.fit").string()});
    ASSERT_EQ(docs.size(), 1u);
    PumpFor(100ms);
    auto* pView = dynamic_cast<CQuenMarkView*>(static_cast<CImageDocView*>(docs[0]->GetFirstView())->Canvas());
    ASSERT_NE(pView, nullptr);
    EXPECT_NE(pView->Title().find("m57.fit"), std::string::npos) << pView->Title();
    // It paints the image: the rendered pixels are not all one colour.
    wxBitmap bitmap(64, 48);
    {
        // The inner scope ends the memory DC, which must let go of the bitmap before
        // ConvertToImage reads it.
        wxMemoryDC dc(bitmap);
        // On a black ground, a view that draws nothing leaves a single colour and fails the check
        // below.
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        pView->DrawInto(dc, wxRect(0, 0, 64, 48));
    }
    const wxImage image = bitmap.ConvertToImage();
    bool bVaries = false;
    for (int y = 0; y < 48 && !bVaries; ++y)
        for (int x = 1; x < 64 && !bVaries; ++x)
            bVaries = image.GetRed(x, y) != image.GetRed(0, 0);
    EXPECT_TRUE(bVaries);

    manager.Clear(true);
    PumpFor(30ms);
    pFrame->Destroy();
    PumpFor(20ms);
}
