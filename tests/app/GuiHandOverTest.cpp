#include "app/GuiHandOver.h"
#include "tests/support/MsgRecorders.h"
#include "app/GuiMsgSink.h"
#include "app/OpnControl.h"

#include "tests/support/FakeAppServices.h"
#include "tests/support/QueueProbes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(GuiHandOver, ProgressPercentIn64Bits)
{
    struct tCase {
        std::int64_t nValue, nTotal;
        int nPercent;
    };
    for (const tCase& c :
         {tCase{0, 200, 0}, tCase{50, 200, 25}, tCase{300, 200, 100}, tCase{-5, 200, 0}, tCase{1, 1, 100},
          tCase{1, 0, 0}, tCase{5, -3, 0}, tCase{3000000000LL, 4000000000LL, 75},  // beyond 32 bits
          tCase{INT64_MAX - 1, INT64_MAX, 99}, tCase{INT64_MAX, INT64_MAX, 100}}) {
        EXPECT_EQ(ProgressPercent(c.nValue, c.nTotal), c.nPercent) << c.nValue << " of " << c.nTotal;
    }
}

TEST(GuiHandOver, RawSplitGreenSize)
{
    struct tCase {
        int nWidth, nHeight, nBayer, nGreenWidth, nGreenHeight;
    };
    for (const tCase& c :
         {tCase{1000, 800, 0, 1801, 1799}, tCase{1000, 800, 3, 1801, 1799}, tCase{1000, 800, 1, 1800, 1800},
          tCase{1000, 800, 2, 1800, 1800}, tCase{2000000000, 2000000000, 0, INT_MAX, INT_MAX}}) {
        int w = 0, h = 0;
        RawSplitGreenSize(c.nWidth, c.nHeight, c.nBayer, w, h);
        EXPECT_EQ(w, c.nGreenWidth);
        EXPECT_EQ(h, c.nGreenHeight);
    }
}

// A box wanted by another thread is shown on the GUI thread while the
// sender waits; on the GUI thread it is shown at once.
TEST(GuiHandOverThreads, BoxesAreShownOnTheGuiThread)
{
    CGuiHandOver handOver;
    CFakeAppServices gui;
    CHandOverAppServices app(gui, handOver, nullptr);
    gui.QueueAnswer(MbIdNo);
    EXPECT_EQ(app.AppMessageBox("On the GUI thread", "Test", MbYesNo), MbIdNo);

    gui.QueueAnswer(MbIdCancel);
    std::atomic<int> nAnswer{0};
    CManualResetEvent answered;
    std::thread worker([&] {
        nAnswer = app.AppMessageBox("From a worker", "Test", MbOkCancel);
        app.SetStatusText("Registering image...");
        answered.Set();
    });
    EXPECT_EQ(handOver.WaitServing({&answered}, 10s), 0);
    worker.join();
    handOver.Serve();
    EXPECT_EQ(nAnswer.load(), MbIdCancel);
    ASSERT_EQ(gui.Messages().size(), 2u);
    EXPECT_EQ(gui.Messages()[1].strText, "From a worker");
    EXPECT_EQ(gui.StatusTexts(), std::vector<std::string>{"Registering image..."});
}

// A box the GUI thread has not shown yet answers its default when the
// operation is stopped or the program shuts down, and is never shown after.
TEST(GuiHandOverThreads, AnUnansweredBoxGivesItsDefaultOnStopAndShutDown)
{
    struct tCase {
        unsigned nFlags;
        int nDefault;
        bool bShutDown;
    };
    for (const tCase& c : {tCase{MbYesNo, MbIdYes, false}, tCase{MbYesNo | MbNextAnswer, MbIdNo, true},
                           tCase{MbOkCancel | MbNextAnswer, MbIdCancel, false}, tCase{MbOk, MbIdOk, true}}) {
        CGuiHandOver handOver;
        CFakeAppServices gui;
        CManualResetEvent terminate;
        CHandOverAppServices app(gui, handOver, &terminate);
        std::atomic<int> nAnswer{0};
        std::thread worker([&] { nAnswer = app.AppMessageBox("Overwrite?", "Test", c.nFlags); });
        while (tQueueProbe::Pending(handOver) == 0)
            std::this_thread::sleep_for(1ms);
        if (c.bShutDown)
            handOver.ShutDown();
        else
            terminate.Set();
        worker.join();
        EXPECT_EQ(nAnswer.load(), c.nDefault);
        handOver.Serve();
        EXPECT_TRUE(gui.Messages().empty()) << "the abandoned box is not shown";
    }
}

namespace {

class CProgressView : public IWorkerMsgHandler {
public:
    void OnWorkerMessage(const tWorkerPayload& payload) override { m_Msgs.push_back(MessageWords(payload)); }
    std::vector<tMsgWords> m_Msgs;
};

}  // namespace

// A flood of progress from many threads waits in one slot per view and
// kind, keeps the furthest row, and reaches the view before the done
// message; messages for a view that has gone are dropped.
TEST(GuiHandOverThreads, ProgressIsCoalescedAndComesBeforeTheEnd)
{
    CGuiHandOver handOver;
    CWorkerMsgRouter router;
    CGuiMsgSink sink(handOver, router, std::chrono::hours(1));
    CProgressView view, gone;
    const tTargetId nView = NewTargetId(), nGone = NewTargetId();
    router.Add(nView, view);
    router.Add(nGone, gone);
    router.Remove(nGone);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int r = t; r < 8000; r += 8) {
                sink.PostMsg({nView, tRowsProgressMsg{r, true}});
                sink.PostMsg({nView, tStepProgressMsg{r, 8000}});
                sink.PostMsg({nGone, tRowsProgressMsg{r, true}});
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_LE(tQueueProbe::WaitingProgress(sink), 3u);
    sink.PostMsg({nView, tOpnDoneMsg{OpnOk, true}});
    sink.PostMsg({nGone, tOpnDoneMsg{OpnOk, true}});
    handOver.Serve();
    // At most the first hand-over of each kind went out at once (the
    // interval is an hour); the rest come with the done message.
    ASSERT_GE(view.m_Msgs.size(), 3u);
    EXPECT_LE(view.m_Msgs.size(), 5u);
    const auto& m = view.m_Msgs;
    EXPECT_EQ(m.back().nMsg, WM_OPN_DONE);
    bool bRows = false, bSteps = false;
    for (std::size_t i = m.size() - 3; i + 1 < m.size(); ++i) {
        bRows |= m[i].nMsg == WM_ROWS_PROGRESS && m[i].wParam == 7999;
        bSteps |= m[i].nMsg == WM_STEP_PROGRESS && m[i].wParam == 7999;
    }
    EXPECT_TRUE(bRows);
    EXPECT_TRUE(bSteps);
    EXPECT_TRUE(gone.m_Msgs.empty());
    EXPECT_EQ(tQueueProbe::WaitingProgress(sink), 0u);
}
