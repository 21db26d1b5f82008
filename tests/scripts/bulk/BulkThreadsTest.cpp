/*
 * Checks the directory mask worker on a real operation thread, steered by events. A test starts
 * the worker with a pause already asked for, waits until it reports that it is paused, and then
 * sets the events that stop it or let it go on. Posted joins the thread before it reads the
 * message, so the worker is done when its results are looked at.
 */
#include "tests/scripts/bulk/BulkTestSupport.h"
#include "tests/support/MsgRecorders.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/OpnRunnerProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A directory worker on the operation thread, paused at its first check and
// then stopped or resumed from this thread.
class BulkWorkerThreads : public ::testing::Test {
protected:
    CTempDir m_Tmp;
    CFakeBulkHost m_Host;
    CQuenMarkDocData* m_pMasked = nullptr;
    COpnRunner m_Runner;
    CRecordingMsgSink m_Sink;
    CFakeAppServices m_App;
    tOpnThreadProcTable m_Table{};

    void SetUp() override
    {
        for (const char* szName : {"a.fit", "b.tif", "c.jpg"})
            std::ofstream(m_Tmp / szName) << "x";
        m_pMasked = &m_Host.AddDoc("masked", m_Host.m_Script.FindOrAddGroup("M31"));
        m_Runner.Parms().m_pTarget = &m_Sink;
        m_Runner.Parms().m_pApp = &m_App;
        InstallBulkWorkers(m_Table, m_Host);
    }

    void StartPaused()
    {
        auto req = std::make_unique<tMaskDirParms>();
        req->strDirectory = m_Tmp.Path().string();
        tOpnJob job;
        job.type = OpnMaskDir;
        job.proc = m_Table[OpnMaskDir];
        job.data = COpnData::Own(std::move(req));
        job.pDocument = m_pMasked;
        job.nTarget = 4;
        ASSERT_TRUE(m_Runner.Start(std::move(job), true));
        // Once this event is set the worker is known to be held, so the events a test sets next
        // are in place before it goes on.
        ASSERT_TRUE(m_Runner.Parms().m_OpnPausedEvent.WaitFor(10s));
    }
    const tRunCommandsMsg& Posted()
    {
        m_Runner.Join();
        // Kept in a member because the returned reference points into it.
        m_Msgs = m_Sink.Messages();
        EXPECT_EQ(m_Msgs.size(), 1u);
        return std::get<tRunCommandsMsg>(m_Msgs.at(0).payload);
    }

private:
    std::vector<tWorkerMsg> m_Msgs;
};

TEST_F(BulkWorkerThreads, StopWhilePausedRunsNothing)
{
    StartPaused();
    // The stop goes in before the resume: the other way round, the worker could wake and run on
    // before it sees the stop.
    m_Runner.Parms().m_OpnTerminateEvent.Set();
    m_Runner.Parms().m_OpnResumeEvent.Set();
    const tRunCommandsMsg& msg = Posted();
    EXPECT_EQ(msg.pCommands, nullptr);
    EXPECT_EQ(tOpnRunnerProbe::LastResult(m_Runner), OpnCancelled);
    EXPECT_TRUE(m_Runner.Parms().m_OpnFinishedEvent.IsSet());
}

TEST_F(BulkWorkerThreads, ResumedWorkerHandsOverItsSequence)
{
    StartPaused();
    // Cleared before the resume, as a later check could otherwise pause the worker again and leave
    // Join waiting.
    m_Runner.Parms().m_OpnPauseEvent.Reset();
    m_Runner.Parms().m_OpnResumeEvent.Set();
    const tRunCommandsMsg& msg = Posted();
    ASSERT_NE(msg.pCommands, nullptr);
    EXPECT_FALSE(msg.bCancelled);
    EXPECT_EQ(msg.pCommands->m_CmdSeq.size(), 11u);  // bracket and three files of three commands
    EXPECT_EQ(tOpnRunnerProbe::LastResult(m_Runner), OpnOk);
}

}  // namespace
