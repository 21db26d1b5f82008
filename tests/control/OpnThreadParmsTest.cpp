#include "control/OpnThreadParms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(OpnThreadParms, CheckOpnInterrupt)
{
    tOpnThreadParms parms;
    parms.ResetForStart(false);
    EXPECT_EQ(parms.CheckOpnInterrupt(), 0);
    parms.m_OpnTerminateEvent.Set();
    EXPECT_EQ(parms.CheckOpnInterrupt(), 1);
    EXPECT_TRUE(parms.IsCancelled()) << "a stop request sets the cancelled flag";
    parms.m_OpnTerminateEvent.Reset();
    EXPECT_EQ(parms.CheckOpnInterrupt(), 1) << "a cancelled worker stays cancelled";

    parms.ResetForStart(false);
    EXPECT_FALSE(parms.IsCancelled());
    EXPECT_TRUE(parms.m_OpnResumeEvent.IsSet());
    EXPECT_FALSE(parms.m_OpnFinishedEvent.IsSet());
}

TEST(OpnThreadParmsThreads, PauseBlocksUntilResumeOrStop)
{
    for (bool bStop : {false, true}) {
        SCOPED_TRACE(bStop ? "stop while paused" : "resume");
        tOpnThreadParms parms;
        parms.ResetForStart(true);  // a worker started while the operation is paused
        int nResult = -1;
        std::thread worker([&] { nResult = parms.CheckOpnInterrupt(); });
        ASSERT_TRUE(parms.m_OpnPausedEvent.WaitFor(10s));
        std::this_thread::sleep_for(2ms);
        EXPECT_EQ(nResult, -1) << "still waiting";
        if (bStop)
            parms.m_OpnTerminateEvent.Set();  // set before resume, so the worker wakes into the stop
        parms.m_OpnPauseEvent.Reset();
        parms.m_OpnResumeEvent.Set();
        worker.join();
        EXPECT_EQ(nResult, bStop ? 1 : 0);
        EXPECT_EQ(parms.IsCancelled(), bStop);
    }
}

// Resumed and paused again in quick succession, over and over: each new
// pause is reported by the worker, also when it had reported the last one
// but had not yet begun to wait when the resume and the new pause came.
TEST(OpnThreadParmsThreads, EveryPauseIsReportedWhenResumeAndPauseFollowClosely)
{
    tOpnThreadParms parms;
    parms.ResetForStart(false);
    std::atomic<bool> bStop{false};
    std::thread worker([&] {
        while (!bStop.load() && parms.CheckOpnInterrupt() == 0) {
        }
    });
    for (int i = 0; i < 300; ++i) {
        // As the queue pauses and resumes.
        parms.m_OpnResumeEvent.Reset();
        parms.m_OpnPausedEvent.Reset();
        parms.m_OpnPauseEvent.Set();
        ASSERT_TRUE(parms.m_OpnPausedEvent.WaitFor(10s)) << "pause " << i << " was never reported";
        parms.m_OpnPausedEvent.Reset();
        parms.m_OpnPauseEvent.Reset();
        parms.m_OpnResumeEvent.Set();
    }
    bStop = true;
    parms.m_OpnTerminateEvent.Set();
    worker.join();
}
