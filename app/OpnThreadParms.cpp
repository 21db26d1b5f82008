/*
 * Worker side of pause and stop, and the reset of the block between workers. The GUI thread raises
 * the events; the worker answers them in CheckOpnInterrupt.
 */
#include "app/OpnThreadParms.h"

int tOpnThreadParms::CheckOpnInterrupt()
{
    if (IsCancelled())
        return 1;
    if (m_OpnPauseEvent.IsSet()) {
        m_OpnPausedEvent.Set();
        m_OpnResumeEvent.Wait();
    }
    // Tested after the pause wait, so a stop set before the resume is seen on waking.
    if (m_OpnTerminateEvent.IsSet()) {
        SetCancelled();
        return 1;
    }
    return 0;
}

void tOpnThreadParms::PostMsg(tWorkerMsg msg)
{
    // A message without a target goes to the operation's own view.
    if (msg.nTarget == kNoTarget)
        msg.nTarget = m_nTargetId;
    if (m_pTarget != nullptr)
        m_pTarget->PostMsg(std::move(msg));
}

void tOpnThreadParms::ResetForStart(bool bPaused)
{
    m_nCancelled.store(0);
    m_DoneMsg.reset();
    m_nDoneTarget = kNoTarget;
    m_OpnTerminateEvent.Reset();
    m_OpnPauseEvent.Reset();
    m_OpnPausedEvent.Reset();
    m_OpnFinishedEvent.Reset();
    m_OpnResumeEvent.Reset();
    if (bPaused)
        m_OpnPauseEvent.Set();
    else
        m_OpnResumeEvent.Set();
}
