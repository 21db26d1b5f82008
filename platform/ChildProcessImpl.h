#pragma once

// The inside of CChildProcess: its own source and the checks that look at
// the child's process id and state use it; nothing else should.

#include "platform/ChildProcess.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

namespace childproc {

// A file descriptor that closes itself.
class CFd {
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { Close(); }
    CFd(CFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CFd& operator=(CFd&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

}  // namespace childproc

class CChildProcess::CImpl {
public:
    ~CImpl() { Reset(); }

    bool Start(const std::filesystem::path& executable, const std::vector<std::string>& args, tLineSink errorSink,
               tErrorStream errorStream);
    tReadResult ReadOutput(void* pBuffer, std::size_t nMax, std::size_t& nRead, std::chrono::milliseconds timeout);
    bool Wait(std::chrono::milliseconds timeout);
    void Kill();
    // Kills and reaps a running child, stops the draining thread and closes
    // every pipe end.
    void Reset();

    pid_t m_pid = 0;
    bool m_bReaped = false;
    int m_nStatus = 0;
    childproc::CFd m_out;
    std::string m_strLastError;

    mutable std::mutex m_mutex;
    std::string m_strErrText;  // guarded by m_mutex

private:
    void Drain(tLineSink sink);
    void StopDrain(std::chrono::milliseconds grace);
    void ReapBlocking();
    // The child has ended but is not reaped yet: ends what is left of its
    // process group, then reaps it.
    void EndGroupAndReap();

    childproc::CFd m_err;  // read end of standard error; used by the draining thread
    childproc::CFd m_wakeRead, m_wakeWrite;
    std::thread m_drain;
    std::condition_variable m_cvDrained;
    bool m_bDrained = true;  // guarded by m_mutex
};
