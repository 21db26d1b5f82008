// The application's services as other threads use them: boxes shown on the
// GUI thread and answered to the waiting caller, the show decision, the
// auto-close, No to all, shut-down, and progress from many threads.

#include "app/ui/GuiAppServices.h"
#include "app/ui/MainFrame.h"
#include "app/ui/MessageBoxDlg.h"
#include "tests/support/ui/UiTest.h"
#include "tests/support/QueueProbes.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/docview.h>
#include <wx/gauge.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

unsigned Flags(unsigned nButtons, unsigned nProgram = 0)
{
    return nButtons | nProgram;
}

class CHost : public IMainFrameHost {
public:
    bool IsOperationBusy() const override { return false; }
    bool TerminateOperation() override { return true; }
    void StopScript() override {}
    void SetClosing(bool) override {}
    void PlacementChanged(const tWindowPlacement&) override {}
};

// Presses a button of every program box that shows (0: none, it only
// counts them), from the GUI thread's timer, and notes on which thread the
// box lives.
class CBoxAnswerer {
public:
    static constexpr int kClose = -1;  // closes the box as Escape does

    explicit CBoxAnswerer(int nButton) : m_nButton(nButton)
    {
        m_Timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            for (wxWindow* pWin : wxTopLevelWindows) {
                auto* pBox = dynamic_cast<CQMMessageBoxDlg*>(pWin);
                if (pBox && pBox->IsShown() && pBox->IsModal() && pBox != m_pSeen) {
                    ++m_nBoxes;
                    m_pSeen = pBox;
                    m_bOnMainThread = wxThread::IsMain();
                    if (m_nButton == kClose)
                        pBox->Close();
                    else if (m_nButton != 0)
                        pBox->Press(m_nButton);
                }
            }
        });
        m_Timer.Start(20);
    }
    int m_nBoxes = 0;
    bool m_bOnMainThread = false;
    const CQMMessageBoxDlg* m_pSeen = nullptr;

private:
    int m_nButton;
    wxTimer m_Timer;
};

class GuiAppServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pHandOver = std::make_unique<CGuiHandOver>();
        m_pHandOver->SetWakeUp([this] { wxTheApp->CallAfter([this] { m_pHandOver->Serve(); }); });
        m_pFrame = new CMainFrame(&m_Manager, m_Host);
        m_pFrame->Show();
        CGuiAppServices::tHooks hooks;
        hooks.settings = [this]() -> const tCoreSettings& { return m_Settings; };
        hooks.frame = [this] { return m_pFrame; };
        hooks.scriptState = [this] { return m_Script; };
        m_pServices = std::make_unique<CGuiAppServices>(*m_pHandOver, std::move(hooks));
        m_pServices->SetUnattended(false);
    }
    void TearDown() override
    {
        m_pHandOver->ShutDown();
        m_pFrame->Destroy();
        PumpFor(20ms);
    }

    // Runs call on a thread of its own, serving the GUI meanwhile.
    int OnThread(std::function<int()> call)
    {
        auto result = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(PumpUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }, 10s));
        return result.get();
    }

    tCoreSettings m_Settings;
    tBoxScriptState m_Script;
    CHost m_Host;
    wxDocManager m_Manager;
    CMainFrame* m_pFrame = nullptr;
    std::unique_ptr<CGuiHandOver> m_pHandOver;
    std::unique_ptr<CGuiAppServices> m_pServices;
};

}  // namespace

TEST_F(GuiAppServices, BoxOfAWorkerIsShownOnTheGuiThreadAndAnswered)
{
    CBoxAnswerer answerer(MbIdNo);
    const int nAnswer = OnThread(
        [this] { return m_pServices->AppMessageBox("Overwrite the file?", "Save", MbYesNo | MbIconQuestion); });
    EXPECT_EQ(nAnswer, MbIdNo);
    EXPECT_EQ(answerer.m_nBoxes, 1);
    EXPECT_TRUE(answerer.m_bOnMainThread);
}

TEST_F(GuiAppServices, EscapeOnAYesNoBoxIsNeverYes)
{
    CBoxAnswerer answerer(CBoxAnswerer::kClose);
    const int nAnswer = OnThread([this] {
        return m_pServices->AppMessageBox("Terminate operation in progress?", "QuenMark", MbYesNo | MbIconQuestion);
    });
    EXPECT_EQ(nAnswer, MbIdCancel);
}

TEST_F(GuiAppServices, NoToAllAnswersNoAndIsRemembered)
{
    CBoxAnswerer answerer(kBoxIdNoToAll);
    const int nAnswer = OnThread(
        [this] { return m_pServices->AppMessageBox("Save changes to a.fit?", "QuenMark", AMB_YESNOALLCANCEL); });
    EXPECT_EQ(nAnswer, MbIdNo);
    EXPECT_TRUE(m_pServices->LastNoToAll());
}

TEST_F(GuiAppServices, ShowDecisionAndAutoClose)
{
    // While a script file runs, a box that is not to be shown answers its
    // default without a window; one that closes by itself shows and then
    // answers the default.
    m_Script.bScriptThreadAlive = true;
    m_Script.nBoxPolicy = 0;
    m_pServices->SetAutoCloseMs(150);
    CBoxAnswerer counter(0);
    const struct {
        unsigned nFlags;
        int nExpected;
    } cases[] = {
        {Flags(MbYesNo), MbIdYes},
        {Flags(MbYesNo, AMB_DEFAULT_SECOND), MbIdNo},
        {Flags(MbOkCancel, AMB_DEFAULT_SECOND), MbIdCancel},
        {Flags(MbYesNo, AMB_AUTOCLOSE_SCRIPT), MbIdYes},
        {Flags(MbYesNo, AMB_AUTOCLOSE_SCRIPT | AMB_DEFAULT_SECOND), MbIdNo},
    };
    for (const auto& c : cases) {
        counter.m_pSeen = nullptr;
        const int nBoxesBefore = counter.m_nBoxes;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m_pServices->AppMessageBox("Go on?", "Script", c.nFlags), c.nExpected) << std::hex << c.nFlags;
        const bool bAuto = (c.nFlags & AMB_AUTOCLOSE_SCRIPT) != 0;
        if (bAuto) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
        }
        EXPECT_EQ(counter.m_nBoxes - nBoxesBefore, bAuto ? 1 : 0) << "only boxes that close by themselves show";
    }
}

TEST_F(GuiAppServices, UnattendedAndShutDownAnswerTheDefault)
{
    m_pServices->SetUnattended(true);
    EXPECT_EQ(m_pServices->AppMessageBox("Replace?", "Save", Flags(MbYesNo, AMB_DEFAULT_SECOND)), MbIdNo);
    m_pServices->SetUnattended(false);

    m_pHandOver->ShutDown();
    std::atomic<bool> bDone{false};
    int nAnswer = 0;
    std::thread worker([&] {
        nAnswer = m_pServices->AppMessageBox("Stop?", "QuenMark", MbOkCancel);
        bDone = true;
    });
    // Nothing serves the GUI here: the caller must not wait.
    for (int i = 0; i < 500 && !bDone; ++i)
        std::this_thread::sleep_for(2ms);
    worker.join();
    EXPECT_TRUE(bDone);
    EXPECT_EQ(nAnswer, MbIdOk);
}

TEST_F(GuiAppServices, WindowsBoxesGoThroughTheInstalledServiceEvenDuringAScript)
{
    // A dialog's own check asks through ProgramMessageBox: the installed
    // service shows it as the program's box, on the GUI thread, even while
    // a script runs and its other boxes stay hidden.
    CMessageBoxesInstall install(*m_pServices);
    m_Script.bScriptThreadAlive = true;
    m_Script.nBoxPolicy = 0;
    CBoxAnswerer answerer(MbIdNo);
    EXPECT_EQ(OnThread([] { return ProgramMessageBox("Use this image?", "QuenMark", MbYesNo | MbShowAlways); }),
              MbIdNo);
    EXPECT_EQ(answerer.m_nBoxes, 1);
    EXPECT_TRUE(answerer.m_bOnMainThread);

    // Unattended, it is answered at once with its default.
    m_pServices->SetUnattended(true);
    EXPECT_EQ(ProgramMessageBox("Enter a valid number", "Display Control", MbOk | MbShowAlways), MbIdOk);
    EXPECT_EQ(answerer.m_nBoxes, 1);
}

TEST_F(GuiAppServices, TheUnattendedSwitchIsReadWhenTheServiceStarts)
{
    const auto make = [this] { return std::make_unique<CGuiAppServices>(*m_pHandOver, CGuiAppServices::tHooks{}); };
    ::setenv("QUENMARK_UNATTENDED", "1", 1);
    const auto pUnattended = make();
    ::setenv("QUENMARK_UNATTENDED", "0", 1);
    const auto pAttended = make();
    ::unsetenv("QUENMARK_UNATTENDED");
    EXPECT_TRUE(pUnattended->Unattended());
    EXPECT_FALSE(pAttended->Unattended());
    EXPECT_EQ(pUnattended->AppMessageBox("Replace?", "Save", Flags(MbYesNo, AMB_DEFAULT_SECOND)), MbIdNo);
}

TEST_F(GuiAppServices, ProgressOfManyThreadsReachesTheGaugeCoalesced)
{
    constexpr int kThreads = 32;
    std::vector<std::thread> threads;
    std::atomic<std::size_t> nMostPending{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i <= 200; ++i) {
                m_pServices->SetProgress(i, 200, true);
                std::size_t n = tQueueProbe::Pending(*m_pHandOver);
                std::size_t nOld = nMostPending;
                while (n > nOld && !nMostPending.compare_exchange_weak(nOld, n)) {
                }
            }
            (void)t;
        });
    }
    for (auto& thread : threads)
        thread.join();
    // However many reports, one request at most waited for the GUI.
    EXPECT_LE(nMostPending.load(), 1u);
    PumpUntil([this] { return tQueueProbe::Pending(*m_pHandOver) == 0; });
    PumpFor(20ms);
    ASSERT_NE(m_pFrame->ProgressGauge(), nullptr);
    EXPECT_GT(m_pFrame->ProgressGauge()->GetValue(), 0);

    std::thread([this] {
        m_pServices->SetStatusText("Registering");
        m_pServices->EndProgress();
    }).join();
    PumpUntil([this] { return m_pFrame->ProgressGauge() == nullptr; });
    EXPECT_EQ(m_pFrame->ProgressGauge(), nullptr);
}
