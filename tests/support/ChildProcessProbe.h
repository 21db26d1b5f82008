#pragma once

#include "platform/ChildProcess.h"
#include "platform/ChildProcessImpl.h"

// The process behind a CChildProcess, for tests that look for it (and for
// what it started) among the system's processes.
struct tChildProcessProbe {
    // The process id, or 0 when no child was started.
    static long ProcessId(const CChildProcess& child)
    {
        return child.m_pImpl ? static_cast<long>(child.m_pImpl->m_pid) : 0;
    }

    // True while a started child has not been reaped.
    static bool IsRunning(const CChildProcess& child)
    {
        return child.m_pImpl && child.m_pImpl->m_pid != 0 && !child.m_pImpl->m_bReaped;
    }
};
