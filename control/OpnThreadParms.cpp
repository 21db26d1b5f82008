#include "control/OpnThreadParms.h"

#include <array>
#include <chrono>

int tOpnThreadParms::CheckOpnInterrupt()
{
    if (IsCancelled())
        return 1;
    // Paused: say so and wait for resume or a stop. The paused event is said
    // again on every turn, because the GUI thread clears it whenever it asks
    // for a new pause: a thread that had said so for the last pause but had
    // not yet begun to wait when it was resumed and paused again would
    // otherwise wait for a resume while the GUI thread waits for it to say
    // it paused.
    while (m_OpnPauseEvent.IsSet() && !m_OpnTerminateEvent.IsSet()) {
        m_OpnPausedEvent.Set();
        const std::array<const CManualResetEvent*, 2> events{&m_OpnResumeEvent, &m_OpnTerminateEvent};
        CManualResetEvent::WaitForAny(events, std::chrono::milliseconds(5));
    }
    if (m_OpnTerminateEvent.IsSet()) {
        SetCancelled();
        return 1;
    }
    return 0;
}

void tOpnThreadParms::PostMsg(tWorkerMsg msg)
{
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
