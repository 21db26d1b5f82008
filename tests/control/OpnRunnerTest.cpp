/*
 * Checks how an operation's worker is run and ended, first through RunOpnWorker called directly on
 * a parameter block, then through COpnRunner on real threads. The fixtures point the block's
 * target and app at recording fakes, so a test runs a worker and then compares the messages,
 * message boxes and events it left. Where a worker thread has run, its result is read after Join,
 * because the worker writes it from its own thread. The expected order is the same throughout: the
 * worker's own messages, one done message, then the finished event.
 */
#include "control/OpnRunner.h"
#include "tests/support/MsgRecorders.h"

#include "tests/support/FakeAppServices.h"
#include "tests/support/OpnRunnerProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Records each message with whether the finished event was already set
// when it arrived.
class CEndRecorder : public IWorkerMsgSink {
public:
    // The event is watched, not owned, so it has to outlive the recorder.
    explicit CEndRecorder(const CManualResetEvent* pFinished) : m_pFinished(pFinished) {}
    void PostMsg(tWorkerMsg msg) override
    {
        std::lock_guard lock(m_Mutex);
        // The |= keeps the flag once it is set: a single message that arrives after the event is
        // enough, whatever follows it.
        m_bFinishedBeforeAMessage |= m_pFinished->IsSet();
        m_Messages.push_back(std::move(msg));
    }
    std::vector<tWorkerMsg> Messages() const
    {
        // Hands out a copy made under the lock, so the caller can walk through it while messages
        // may still arrive.
        std::lock_guard lock(m_Mutex);
        return m_Messages;
    }
    bool FinishedBeforeAMessage() const
    {
        std::lock_guard lock(m_Mutex);
        return m_bFinishedBeforeAMessage;
    }

private:
    const CManualResetEvent* m_pFinished;
    mutable std::mutex m_Mutex;
    std::vector<tWorkerMsg> m_Messages;
    bool m_bFinishedBeforeAMessage = false;
};

struct tBlock {
    tOpnThreadParms parms;
    // Takes the address of an event inside parms, so parms has to stay declared above sink: it is
    // then built first and destroyed last.
    CEndRecorder sink{&parms.m_OpnFinishedEvent};
    CFakeAppServices app;
    tBlock()
    {
        // The block now holds addresses of its sibling members, so a tBlock must stay where it was
        // built.
        parms.m_pTarget = &sink;
        parms.m_pApp = &app;
        parms.m_nTargetId = 42;
        // Starts unpaused and with the finished event clear. CEndRecorder needs that: an event
        // left set would count as finished before the first message.
        parms.ResetForStart(false);
    }
};

struct tRecord {
    int nValue = 0;
};

}  // namespace

// The worker only returns; the runner posts the type's done message to the
// target view, then sets the finished event.
TEST(OpnRunner, EndsEachTypeWithItsDoneMessage)
{
    struct tCase {
        tOpnType type;
        tOpnResult result;
        unsigned nMsg;
        std::intptr_t wParam, lParam;
    };
    // wParam carries the result (0 for OpnOk, 1 for OpnCancelled, 2 for OpnFailed). lParam depends
    // on the type: -1 for the map that failed, 1 for OpnRegister and OpnSplitRaw, 0 in the other
    // rows.
    for (const tCase& c :
         {tCase{OpnLocateStars, OpnCancelled, WM_STARS_DONE, 1, 0},
          tCase{OpnBuildRegMap, OpnFailed, WM_MAP_DONE, 2, -1}, tCase{OpnRegister, OpnOk, WM_OPN_DONE, 0, 1},
          tCase{OpnCalibrate, OpnOk, WM_CALIBRATE_DONE, 0, 0}, tCase{OpnSplitRaw, OpnCancelled, WM_OPN_DONE, 1, 1},
          tCase{OpnMaskDir, OpnOk, WM_RUN_COMMANDS, 0, 0},
          tCase{OpnRegisterDir, OpnCancelled, WM_RUN_COMMANDS, 1, 0}}) {
        SCOPED_TRACE(OpnCaption(c.type));
        tBlock b;
        // The worker leaves m_DoneMsg empty, so the message that arrives is the one the runner
        // makes for the type.
        EXPECT_EQ(RunOpnWorker(b.parms, c.type, [&](tOpnThreadParms&) { return c.result; }), c.result);
        const auto msgs = b.sink.Messages();
        // An ASSERT, because msgs[0] below must not be read from an empty list.
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].nTarget, 42u);
        const tMsgWords w = MessageWords(msgs[0].payload);
        EXPECT_EQ(w.nMsg, c.nMsg);
        EXPECT_EQ(w.wParam, c.wParam);
        EXPECT_EQ(w.lParam, c.lParam);
        EXPECT_FALSE(b.sink.FinishedBeforeAMessage());
        EXPECT_TRUE(b.parms.m_OpnFinishedEvent.IsSet());
        // A cancelled or failed result that is merely returned brings up no message box; the
        // exception test below expects one.
        EXPECT_TRUE(b.app.Messages().empty());
    }
}

TEST(OpnRunner, WorkersOwnDoneMessageAndProgressGoFirst)
{
    tBlock b;
    RunOpnWorker(b.parms, OpnBuildRegMap, [](tOpnThreadParms& p) {
        p.Post(tStepProgressMsg{3, 30});
        // Left in the block for the runner to send after the return. Its 5 arrives as lParam in
        // place of the type's own value.
        p.m_DoneMsg = tMapDoneMsg{OpnOk, 5};
        return OpnOk;
    });
    const auto msgs = b.sink.Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(MessageWords(msgs[0].payload).nMsg, WM_STEP_PROGRESS);
    EXPECT_EQ(MessageWords(msgs[1].payload).lParam, 5);
    EXPECT_EQ(msgs[1].nTarget, 42u);
    EXPECT_FALSE(b.parms.m_DoneMsg) << "the done message is sent once";

    // A done message for another view (the last result of a split).
    tBlock split;
    RunOpnWorker(split.parms, OpnSplit, [](tOpnThreadParms& p) {
        // PostMsg names its target itself, here 7, while m_nDoneTarget sends the runner's done
        // message to 8 instead of the block's 42.
        p.PostMsg({7, tOpnDoneMsg{OpnOk, false}});
        p.m_nDoneTarget = 8;
        return OpnOk;
    });
    const auto splitMsgs = split.sink.Messages();
    ASSERT_EQ(splitMsgs.size(), 2u);
    EXPECT_EQ(splitMsgs[1].nTarget, 8u);
    EXPECT_EQ(MessageWords(splitMsgs[1].payload).lParam, 1);
}

// A worker that throws fails: its message box, then the type's failure
// message (whatever done message it had left), then the finished event.
TEST(OpnRunner, AnExceptionBecomesTheOperationsFailure)
{
    // Runs once with a standard exception and once with a thrown int, which has no what() text to
    // show.
    for (const bool bStdException : {true, false}) {
        tBlock b;
        // The return type is spelled out because the body only throws, and the compiler would
        // otherwise deduce void.
        const tOpnResult result = RunOpnWorker(b.parms, OpnBuildRegMap, [&](tOpnThreadParms& p) -> tOpnResult {
            // A success message left before the throw must not go out: lParam is expected to be
            // -1, not this 5.
            p.m_DoneMsg = tMapDoneMsg{OpnOk, 5};
            if (bStdException)
                throw std::bad_alloc();
            throw 17;
        });
        EXPECT_EQ(result, OpnFailed);
        const auto msgs = b.sink.Messages();
        ASSERT_EQ(msgs.size(), 1u);
        const tMsgWords w = MessageWords(msgs[0].payload);
        EXPECT_EQ(w.nMsg, WM_MAP_DONE);
        EXPECT_EQ(w.wParam, OpnFailed);
        EXPECT_EQ(w.lParam, -1);
        EXPECT_TRUE(b.parms.m_OpnFinishedEvent.IsSet());
        const auto boxes = b.app.Messages();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].strCaption, "Register");
        // rfind with position 0 tests for a prefix, so the text after it may differ between the
        // two exceptions.
        EXPECT_EQ(boxes[0].strText.rfind("The operation failed", 0), 0u);
        EXPECT_EQ(boxes[0].nFlags, MbUsePolicy | MbIconExclamation);
    }
}

TEST(OpnRunner, DataIsReadBackOnlyAsItsOwnType)
{
    const COpnData number(7);
    EXPECT_EQ(number.Number(), 7);
    EXPECT_EQ(number.Get<tRecord>(), nullptr);
    COpnData record = COpnData::Make<tRecord>(tRecord{3});
    ASSERT_NE(record.Get<tRecord>(), nullptr);
    EXPECT_EQ(record.Get<tRecord>()->nValue, 3);
    EXPECT_EQ(record.Get<int>(), nullptr);
    EXPECT_EQ(record.Number(), 0);
    // Taking over a null pointer gives data without a record.
    EXPECT_FALSE(COpnData::Own(std::unique_ptr<tRecord>()).HasRecord());
}

namespace {

// Carries no target id, since each job brings its own. Members are destroyed in reverse order,
// sink and app before runner, so a worker has to be joined before the fixture goes.
struct tThreadRunner {
    COpnRunner runner;
    CRecordingMsgSink sink;
    CFakeAppServices app;
    tThreadRunner()
    {
        runner.Parms().m_pTarget = &sink;
        runner.Parms().m_pApp = &app;
    }
};

// Written on the worker thread and read by the test. It keeps its value between tests, so those
// that check it use different numbers, 11 and 5.
std::atomic<int> g_nRecordValue{0};

// Stores -1 and fails when the block holds no tRecord, which cannot be confused with a record's
// default of 0.
tOpnResult ReadRecordProc(tOpnThreadParms& parms)
{
    const tRecord* p = parms.m_Data.Get<tRecord>();
    g_nRecordValue = p ? p->nValue : -1;
    return p ? OpnOk : OpnFailed;
}

// Runs until a stop is requested. CheckOpnInterrupt is also where a paused worker waits, so the
// same worker serves the pause test.
tOpnResult WaitForStopProc(tOpnThreadParms& parms)
{
    while (parms.CheckOpnInterrupt() == 0)
        std::this_thread::sleep_for(1ms);
    return OpnCancelled;
}

tOpnResult ThrowingProc(tOpnThreadParms&)
{
    throw std::runtime_error("row thread out of memory");
}

}  // namespace

TEST(OpnRunnerThreads, RunsTheJobOnItsThreadAndEndsIt)
{
    tThreadRunner t;
    tOpnJob job;
    job.type = OpnRegister;
    job.proc = &ReadRecordProc;
    job.data = COpnData::Make<tRecord>(tRecord{11});
    job.nTarget = 9;
    ASSERT_TRUE(t.runner.Start(std::move(job), false));
    t.runner.Join();
    EXPECT_FALSE(t.runner.IsAlive());
    EXPECT_EQ(g_nRecordValue.load(), 11);
    EXPECT_EQ(tOpnRunnerProbe::LastResult(t.runner), OpnOk);
    EXPECT_FALSE(t.runner.Parms().m_Data.HasRecord()) << "the data goes with the worker";
    const auto msgs = t.sink.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].nTarget, 9u);
    EXPECT_TRUE(t.runner.Parms().m_OpnFinishedEvent.IsSet());
}

TEST(OpnRunnerThreads, AThrowingWorkerPostsItsFailureAndIsMarkedFinished)
{
    tThreadRunner t;
    ASSERT_TRUE(t.runner.Start({OpnRegister, &ThrowingProc, {}, nullptr, 3}, false));
    // Waits on the event before Join, with a limit, so an event that is never set fails the test
    // here instead of going unnoticed.
    ASSERT_TRUE(t.runner.Parms().m_OpnFinishedEvent.WaitFor(10s));
    t.runner.Join();
    EXPECT_EQ(tOpnRunnerProbe::LastResult(t.runner), OpnFailed);
    const auto words = t.sink.Words();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].nMsg, WM_OPN_DONE);
    EXPECT_EQ(words[0].wParam, OpnFailed);
    ASSERT_EQ(t.app.Messages().size(), 1u);
    EXPECT_NE(t.app.Messages()[0].strText.find("row thread out of memory"), std::string::npos);
}

// Start joins the previous worker before it refills the block: a worker
// still running (here: stopping) keeps its block until it has ended.
TEST(OpnRunnerThreads, ThePreviousWorkerEndsBeforeItsBlockIsReused)
{
    tThreadRunner t;
    ASSERT_TRUE(t.runner.Start({OpnLocateStars, &WaitForStopProc, COpnData(1), nullptr, 1}, false));
    // The stop has to come from another thread, because the second Start blocks this one until the
    // first worker ends. The 20 ms give that Start time to begin.
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        t.runner.Parms().m_OpnTerminateEvent.Set();
    });
    // The worker has not seen the stop yet when this Start begins.
    ASSERT_TRUE(t.runner.Start({OpnRegister, &ReadRecordProc, COpnData::Make<tRecord>(tRecord{5}), nullptr, 2}, false));
    stopper.join();
    t.runner.Join();
    const auto msgs = t.sink.Messages();
    ASSERT_EQ(msgs.size(), 2u);
    // Target 1 on the first message shows that the block was not refilled with target 2 while the
    // first worker still used it.
    EXPECT_EQ(msgs[0].nTarget, 1u);
    EXPECT_EQ(MessageWords(msgs[0].payload).wParam, OpnCancelled);
    EXPECT_EQ(msgs[1].nTarget, 2u);
    EXPECT_EQ(MessageWords(msgs[1].payload).wParam, OpnOk);
    EXPECT_EQ(g_nRecordValue.load(), 5);
}

TEST(OpnRunnerThreads, AFailedStartPostsNothingAndFreesTheData)
{
    tThreadRunner t;
    t.runner.FailNextStarts(1);
    auto pShared = std::make_shared<int>(1);
    struct tHolder {
        std::shared_ptr<int> p;
    };
    // Watches the value without owning it. The only owner moves into the job, so the pointer
    // expires exactly when the job's data is freed.
    std::weak_ptr<int> seen = pShared;
    EXPECT_FALSE(t.runner.Start(
        {OpnRegister, &ReadRecordProc, COpnData::Make<tHolder>(tHolder{std::move(pShared)}), nullptr, 1}, false));
    EXPECT_FALSE(t.runner.IsAlive());
    EXPECT_TRUE(seen.expired());
    EXPECT_TRUE(t.sink.Messages().empty());
    // The event is set although no worker ran, so code waiting for the end is not left hanging.
    EXPECT_TRUE(t.runner.Parms().m_OpnFinishedEvent.IsSet());
    // The next start works.
    ASSERT_TRUE(t.runner.Start({OpnRegister, &ReadRecordProc, COpnData::Make<tRecord>(tRecord{8}), nullptr, 1}, false));
    t.runner.Join();
    EXPECT_EQ(tOpnRunnerProbe::LastResult(t.runner), OpnOk);
}

// A worker started paused stops at its first check until resumed.
TEST(OpnRunnerThreads, StartedPausedWaitsForResume)
{
    tThreadRunner t;
    ASSERT_TRUE(t.runner.Start({OpnLocateStars, &WaitForStopProc, {}, nullptr, 1}, true));
    tOpnThreadParms& parms = t.runner.Parms();
    ASSERT_TRUE(parms.m_OpnPausedEvent.WaitFor(10s));
    EXPECT_TRUE(t.runner.IsAlive());
    // The stop is set while the worker still waits, so it wakes into it. The pause is withdrawn
    // before the resume so that the worker does not meet it again.
    parms.m_OpnTerminateEvent.Set();
    parms.m_OpnPauseEvent.Reset();
    parms.m_OpnResumeEvent.Set();
    t.runner.Join();
    EXPECT_EQ(tOpnRunnerProbe::LastResult(t.runner), OpnCancelled);
}
