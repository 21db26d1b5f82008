#include "app/OpnThreadParms.h"

int tOpnThreadParms::CheckOpnInterrupt()
{
    if (IsCancelled())
        return 1;
    if (m_OpnPauseEvent.IsSet()) {
        m_OpnPausedEvent.Set();
        m_OpnResumeEvent.Wait();
    }
    if (m_OpnTerminateEvent.IsSet()) {
        SetCancelled();
        return 1;
    }
    return 0;
}

void tOpnThreadParms::Post(unsigned nMsg, std::intptr_t wParam, std::intptr_t lParam) const
{
    if (m_pTarget != nullptr)
        m_pTarget->Post(nMsg, wParam, lParam);
}

void tOpnThreadParms::ResetForStart(bool bPaused)
{
    m_nCancelled.store(0);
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
