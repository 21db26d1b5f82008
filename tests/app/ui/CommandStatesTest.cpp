// The application's command states and pane texts, as a table over the
// program's state and through the update events of a real frame.

#include "app/ui/AppCommandBinder.h"
#include "app/ui/AppCommandStates.h"
#include "app/ui/MainFrame.h"
#include "platform/OpnTypes.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/docview.h>
#include <wx/menu.h>

#include <memory>

namespace {

// Builds small program states and compares what the command and pane rules make of them with
// expected enablings, labels and texts. The state builders feed two kinds of check. The first
// calls AppCommandState and AppPaneText directly. The second binds a callback to a document
// manager, changes the state that callback returns, has the menus of a real frame update
// themselves, and reads the menu bar back. Pane texts reach the status bars by a separate call
// that takes its state as an argument. A new state shows in the menus after an update pass, so the
// assignment has to come before it.
tAppUiState Idle(int nOpen = 1, int nSavable = 1)
{
    tAppUiState s;
    s.nOpenImages = nOpen;
    s.nSavableImages = nSavable;
    return s;
}

// Starts from Idle with one open, savable image, so the document counts do not disable anything by
// themselves. Suspended means both flags together: the thread is alive and it is paused.
tAppUiState SuspendedScript()
{
    tAppUiState s = Idle();
    s.bScriptThreadAlive = true;
    s.bScriptPaused = true;
    s.strScriptPath = "/home/me/scripts/night.qms";
    return s;
}

// Differs from SuspendedScript in the pause flag alone, so a different result between the two
// comes from that flag.
tAppUiState RunningScript()
{
    tAppUiState s = SuspendedScript();
    s.bScriptPaused = false;
    return s;
}

// The pause flag stays set here, yet the script is expected to count as running: Resume is
// disabled and the pane says "(running)". A paused script that waits for an operation is therefore
// not the same as a suspended one.
tAppUiState WaitingScript()
{
    tAppUiState s = SuspendedScript();
    s.bScriptOpnWait = true;
    s.nOpnState = OpnRunning;
    return s;
}

}  // namespace

TEST(AppCommandStates, EnablingFollowsScriptOperationAndDocuments)
{
    // The two counts act separately: Idle(2, 0) has two open images and none savable, so Close All
    // is enabled while Save All is not.
    const struct {
        const char* pszWhat;
        tAppUiState state;
        tAppCmd cmd;
        bool bEnabled;
    } cases[] = {
        {"idle: open", Idle(), tAppCmd::Open, true},
        {"idle: save all", Idle(), tAppCmd::SaveAll, true},
        {"no image: close all", Idle(0, 0), tAppCmd::CloseAll, false},
        {"only darks: close all", Idle(2, 0), tAppCmd::CloseAll, true},
        {"only darks: save all", Idle(2, 0), tAppCmd::SaveAll, false},
        {"suspended: open", SuspendedScript(), tAppCmd::Open, true},
        {"suspended: save all", SuspendedScript(), tAppCmd::SaveAll, true},
        {"suspended: open group", SuspendedScript(), tAppCmd::OpenGroup, false},
        {"suspended: close all", SuspendedScript(), tAppCmd::CloseAll, false},
        {"suspended: resume", SuspendedScript(), tAppCmd::ExecuteScript, true},
        {"running: open", RunningScript(), tAppCmd::Open, false},
        {"running: resume", RunningScript(), tAppCmd::ExecuteScript, false},
        {"waiting for an operation: resume", WaitingScript(), tAppCmd::ExecuteScript, false},
        {"no data: crop cursor", Idle(), tAppCmd::CropCursor, false},
        {"groups manager always", RunningScript(), tAppCmd::GroupsManager, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppCommandState(c.cmd, c.state).bEnable, c.bEnabled) << c.pszWhat;

    // An operation without a script. The same object is changed step by step below, so the order
    // of the assignments matters.
    tAppUiState opn = Idle();
    opn.nOpnState = OpnRunning;
    EXPECT_FALSE(AppCommandState(tAppCmd::SaveAll, opn).bEnable);
    EXPECT_FALSE(AppCommandState(tAppCmd::ExecuteScript, opn).bEnable);
    // With data present, the running operation is the one thing left that can disable the crop
    // cursor; going idle at the next step enables it.
    opn.bActiveDocHasData = true;
    EXPECT_FALSE(AppCommandState(tAppCmd::CropCursor, opn).bEnable);
    opn.nOpnState = OpnIdle;
    EXPECT_TRUE(AppCommandState(tAppCmd::CropCursor, opn).bEnable);
}

TEST(AppCommandStates, LabelsAndPaneTexts)
{
    EXPECT_EQ(AppCommandState(tAppCmd::ExecuteScript, SuspendedScript()).text, "R&esume Script\tCtrl+E");
    EXPECT_EQ(AppCommandState(tAppCmd::ExecuteScript, Idle()).text, "&Execute Script\tCtrl+E");
    tAppUiState s = Idle(0, 0);
    EXPECT_EQ(AppCommandState(tAppCmd::GroupsManager, s).text, "Show Groups &Manager\tF9");
    s.bGroupsMgrShown = true;
    EXPECT_EQ(AppCommandState(tAppCmd::GroupsManager, s).text, "Hide Groups &Manager\tF9");

    // The readout is set before any image is open, to show that the coordinates pane ignores it
    // until nOpenImages is above zero.
    s.strPixelReadout = "(1,2) = 3";
    EXPECT_EQ(AppPaneText(tAppPane::Coords, s), "") << "no image open";
    EXPECT_EQ(AppPaneText(tAppPane::Group, s), "Image");
    EXPECT_EQ(AppPaneText(tAppPane::Channels, s), "Channels:");
    EXPECT_EQ(AppPaneText(tAppPane::Zoom, s), "Zoom:");
    EXPECT_EQ(AppPaneText(tAppPane::Script, s), "Script:");
    s.nOpenImages = 1;
    s.bGroupCoords = true;
    EXPECT_EQ(AppPaneText(tAppPane::Coords, s), "(1,2) = 3");
    EXPECT_EQ(AppPaneText(tAppPane::Group, s), "Group");

    // The pane shows the last part of the path: "/home/me/scripts/night.qms" becomes "night.qms".
    EXPECT_EQ(AppPaneText(tAppPane::Script, SuspendedScript()), "Script: night.qms (suspended)");
    EXPECT_EQ(AppPaneText(tAppPane::Script, RunningScript()), "Script: night.qms (running)");
    EXPECT_EQ(AppPaneText(tAppPane::Script, WaitingScript()), "Script: night.qms (running)");
    // The script path is still filled in here, so the bare label is due to bCmdSequence and not to
    // an empty path.
    tAppUiState seq = RunningScript();
    seq.bCmdSequence = true;
    EXPECT_EQ(AppPaneText(tAppPane::Script, seq), "Script:") << "a generated sequence names no file";
}

namespace {

// Gives fixed answers and has no effects, so a menu that changes between two updates in the frame
// tests does so because of the bound state, not the host.
class CIdleHost : public IMainFrameHost {
public:
    bool IsOperationBusy() const override { return false; }
    bool TerminateOperation() override { return true; }
    void StopScript() override {}
    void SetClosing(bool) override {}
    void PlacementChanged(const tWindowPlacement&) override {}
};

}  // namespace

TEST(AppCommandStates, MenusFollowThroughUpdateEventsAndPanesTakeTheTexts)
{
    // The frame is given both the host and the manager, so they are declared first and must
    // outlive it.
    CIdleHost host;
    wxDocManager manager;
    auto* pFrame = new CMainFrame(&manager, host);
    tAppUiState state = Idle(0, 0);
    // The callback captures the variable by reference and returns a copy of its current value, so
    // later assignments to it are seen without binding again.
    BindAppCommandStates(manager, [&state] { return state; });
    pFrame->Show();
    wxMenuBar* pBar = pFrame->GetMenuBar();
    ASSERT_NE(pBar, nullptr);

    // Sends the update events of every menu to the frame at once, without waiting for idle time or
    // for a menu to be opened. Until it runs, the bar still shows the previous state.
    auto update = [&] {
        for (size_t i = 0; i < pBar->GetMenuCount(); ++i)
            pBar->GetMenu(i)->UpdateUI(pFrame);
    };
    update();
    EXPECT_TRUE(pBar->IsEnabled(AppCommandId(tAppCmd::Open)));
    EXPECT_FALSE(pBar->IsEnabled(AppCommandId(tAppCmd::CloseAll)));
    EXPECT_EQ(pBar->GetLabel(AppCommandId(tAppCmd::GroupsManager)), "Show Groups &Manager\tF9");
    EXPECT_FALSE(pBar->IsChecked(AppCommandId(tAppCmd::GroupCoords)));

    state = SuspendedScript();
    state.bGroupCoords = true;
    state.bGroupsMgrShown = true;
    update();
    EXPECT_TRUE(pBar->IsEnabled(AppCommandId(tAppCmd::Open)));
    EXPECT_FALSE(pBar->IsEnabled(AppCommandId(tAppCmd::CloseAll)));
    EXPECT_TRUE(pBar->IsEnabled(AppCommandId(tAppCmd::ExecuteScript)));
    EXPECT_EQ(pBar->GetLabel(AppCommandId(tAppCmd::ExecuteScript)), "R&esume Script\tCtrl+E");
    EXPECT_EQ(pBar->GetLabel(AppCommandId(tAppCmd::GroupsManager)), "Hide Groups &Manager\tF9");
    EXPECT_TRUE(pBar->IsChecked(AppCommandId(tAppCmd::GroupCoords)));

    // Replaces the whole state, so the two group flags set above return to their defaults as well.
    state = RunningScript();
    update();
    EXPECT_FALSE(pBar->IsEnabled(AppCommandId(tAppCmd::Open)));

    // The panes: bare labels while no image view answers them.
    ApplyAppPanes(*pFrame, Idle(0, 0));
    // The panes come from the argument of ApplyAppPanes. The bound state still holds a running
    // script at this point, yet the script pane shows its bare label.
    CTopStatusBar* pTop = pFrame->TopStatusBar();
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneType), "Type:");
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneChannels), "Channels:");
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneZoom), "Zoom:");
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneScript), "Script:");
    EXPECT_EQ(pFrame->BottomStatusBar()->GetStatusText(CMainFrame::PaneGroup), "Image");
    // AppPaneText gives an empty string for this state, but the status bar reads back as a single
    // space.
    EXPECT_EQ(pFrame->BottomStatusBar()->GetStatusText(CMainFrame::PaneCoords), " ");
    tAppUiState busy = SuspendedScript();
    busy.bGroupCoords = true;
    busy.strPixelReadout = "(10,20) = 512";
    ApplyAppPanes(*pFrame, busy);
    EXPECT_EQ(pTop->GetStatusText(CMainFrame::PaneScript), "Script: night.qms (suspended)");
    EXPECT_EQ(pFrame->BottomStatusBar()->GetStatusText(CMainFrame::PaneGroup), "Group");
    EXPECT_EQ(pFrame->BottomStatusBar()->GetStatusText(CMainFrame::PaneCoords), "(10,20) = 512");

    // Destroy puts off deleting a top-level window, so the event loop is run afterwards to let the
    // frame go while the host and the manager still exist.
    pFrame->Destroy();
    PumpFor(std::chrono::milliseconds(20));
}

// The active image's File commands, each state of the image and the
// program through the update events of a real frame's menus.
TEST(AppCommandStates, DocumentCommandsFollowTheImageThroughUpdateEvents)
{
    CIdleHost host;
    wxDocManager manager;
    auto* pFrame = new CMainFrame(&manager, host);
    tAppUiState state;
    BindAppCommandStates(manager, [&state] { return state; });
    pFrame->Show();
    wxMenuBar* pBar = pFrame->GetMenuBar();
    ASSERT_NE(pBar, nullptr);

    // The baseline is an unmodified normal FITS image with its pixels loaded. Rows in the table
    // name just what differs from it.
    tActiveDocState plain;
    plain.bPresent = plain.bDataPresent = plain.bNormalType = plain.bFITSHandler = true;
    // Starts from a fresh Idle state and a fresh copy of the baseline on each call, so a change
    // made for one case cannot leak into the next.
    auto with = [&plain](auto change) {
        tAppUiState s = Idle();
        s.doc = plain;
        change(s);
        return s;
    };
    // Powers of two, so that a set of commands fits in one number: the unchanged FITS image
    // expects 2 + 4 + 8 + 32 + 64 = 110.
    enum : unsigned { Save = 1, SaveAs = 2, Close = 4, Metrics = 8, Release = 16, Header = 32, Prefs = 64 };
    // The mask is the complete expectation: a command left out of it must be disabled. The Bayer
    // row also sets bStarsLocated, so its missing Release is due to bBayer. With the pixels
    // released, Release stays enabled because the same command then reloads them.
    const struct {
        const char* pszCase;
        tAppUiState state;
        unsigned nEnabled;
    } cases[] = {
        {"no image", Idle(0, 0), Prefs},
        {"unchanged FITS image", with([](tAppUiState&) {}), SaveAs | Close | Metrics | Header | Prefs},
        {"changed image", with([](tAppUiState& s) { s.doc.bImageModified = true; }),
         Save | SaveAs | Close | Metrics | Header | Prefs},
        {"stars located", with([](tAppUiState& s) { s.doc.bStarsLocated = true; }),
         SaveAs | Close | Metrics | Release | Header | Prefs},
        {"pixels released", with([](tAppUiState& s) { s.doc.bDataPresent = false; }), Close | Release | Header | Prefs},
        {"Bayer image", with([](tAppUiState& s) { s.doc.bStarsLocated = s.doc.bBayer = true; }),
         SaveAs | Close | Metrics | Header | Prefs},
        {"dark frame", with([](tAppUiState& s) { s.doc.bNormalType = false; }), SaveAs | Close | Header | Prefs},
        {"camera raw", with([](tAppUiState& s) { s.doc.bCameraRaw = true; }), SaveAs | Close | Metrics | Prefs},
        {"TIFF image", with([](tAppUiState& s) { s.doc.bFITSHandler = false; }), SaveAs | Close | Metrics | Prefs},
        {"required by a script", with([](tAppUiState& s) { s.doc.bRequired = s.doc.bImageModified = true; }),
         Save | SaveAs | Header | Prefs},
        {"in an operation", with([](tAppUiState& s) { s.doc.bInOperation = true; }), SaveAs | Close | Header | Prefs},
        {"operation running", with([](tAppUiState& s) {
             // Marked as modified so that the missing Save is due to the operation and not to an
             // unchanged image.
             s.doc.bImageModified = true;
             s.nOpnState = OpnRunning;
         }),
         Close | Metrics | Header},
        {"operation paused", with([](tAppUiState& s) {
             // Pausing the operation brings back Save and Save As, while Preferences stays
             // disabled.
             s.doc.bImageModified = true;
             s.nOpnState = OpnPaused;
         }),
         Save | SaveAs | Close | Metrics | Header},
        {"script running", with([](tAppUiState& s) {
             // Alive without the pause flag means running, which leaves the FITS header as the
             // single enabled command of the seven.
             s.doc.bImageModified = true;
             s.bScriptThreadAlive = true;
         }),
         Header},
        {"script suspended", with([](tAppUiState& s) {
             // Suspended gives the same set as the changed image without a script.
             s.doc.bImageModified = true;
             s.bScriptThreadAlive = s.bScriptPaused = true;
         }),
         Save | SaveAs | Close | Metrics | Header | Prefs},
    };
    // Ties the mask bits to the commands. A bit used in the table but missing here would never be
    // checked.
    const std::pair<unsigned, tAppCmd> commands[] = {
        {Save, tAppCmd::Save},         {SaveAs, tAppCmd::SaveAs},       {Close, tAppCmd::Close},
        {Metrics, tAppCmd::Metrics},   {Release, tAppCmd::ReleaseData}, {Header, tAppCmd::FitsHeader},
        {Prefs, tAppCmd::Preferences},
    };
    for (const auto& c : cases) {
        state = c.state;
        for (size_t i = 0; i < pBar->GetMenuCount(); ++i)
            pBar->GetMenu(i)->UpdateUI(pFrame);
        // For the dark frame the mask is 2 + 4 + 32 + 64 = 102; 102 & 8 is 0, so Metrics is
        // expected to be disabled.
        for (const auto& [nBit, cmd] : commands)
            EXPECT_EQ(pBar->IsEnabled(AppCommandId(cmd)), (c.nEnabled & nBit) != 0)
                << c.pszCase << ": command " << static_cast<int>(cmd);
    }

    // The toggling texts follow the image.
    state = with([](tAppUiState& s) { s.doc.bHasMetrics = true; });
    for (size_t i = 0; i < pBar->GetMenuCount(); ++i)
        pBar->GetMenu(i)->UpdateUI(pFrame);
    EXPECT_EQ(pBar->GetLabel(AppCommandId(tAppCmd::Metrics)), "Clear &Metrics...\tCtrl+I");
    EXPECT_EQ(pBar->GetLabel(AppCommandId(tAppCmd::ReleaseData)), "&Release Image Data\tCtrl+D");
    // The state is rebuilt from the baseline, so bHasMetrics is false again and the metrics label
    // returns to Import, while the missing pixels turn Release into Reload.
    state = with([](tAppUiState& s) { s.doc.bDataPresent = false; });
    for (size_t i = 0; i < pBar->GetMenuCount(); ++i)
        pBar->GetMenu(i)->UpdateUI(pFrame);
    EXPECT_EQ(pBar->GetLabel(AppCommandId(tAppCmd::Metrics)), "Import &Metrics...\tCtrl+I");
    EXPECT_EQ(pBar->GetLabel(AppCommandId(tAppCmd::ReleaseData)), "&Reload Image Data\tCtrl+D");
    pFrame->Destroy();
    PumpFor(std::chrono::milliseconds(20));
}
