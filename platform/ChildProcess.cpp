/*
 * Runs a program in a process group of its own, hands its standard output to the caller through a
 * pipe and collects its exit status. Standard error shares that pipe or gets a second one, which a
 * thread in Drain empties into m_strErrText and the line sink. Start first clears away an earlier
 * child; the caller then reads with ReadOutput and finishes with Wait or Kill. An m_pid of 0 means
 * nothing was started, and m_bReaped that m_nStatus is final. m_mutex guards the error text and
 * m_bDrained, which the thread shares.
 */
#include "platform/ChildProcess.h"
#include "platform/ChildProcessImpl.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using childproc::CFd;

// Both ends of a new pipe, each close-on-exec.
bool MakePipe(CFd& readEnd, CFd& writeEnd)
{
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a process started by another thread at that
    // moment cannot inherit an end and keep the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = CFd(fds[0]);
    writeEnd = CFd(fds[1]);
    return true;
}

std::string ErrnoText(int nErr)
{
    return std::strerror(nErr);
}

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline 40 ms past gives 0, so poll returns at once; a negative value would make it wait
    // without limit. The upper bound, about 12 days, keeps the count within an int.
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

}  // namespace

bool CChildProcess::CImpl::Start(const std::filesystem::path& executable, const std::vector<std::string>& args,
                                 tLineSink errorSink, tErrorStream errorStream)
{
    const bool bSeparate = errorStream == tErrorStream::Separate;
    // Has to come before m_pid is cleared: Reset needs the old number to kill an earlier child,
    // and it joins that child's drain thread.
    Reset();
    m_pid = 0;
    m_strLastError.clear();
    {
        std::lock_guard lock(m_mutex);
        m_strErrText.clear();
    }
    m_bReaped = false;
    m_nStatus = 0;

    CFd outWrite, errWrite;
    // With shared standard error only the first pipe is made; the wake pipe serves the drain
    // thread alone.
    if (!MakePipe(m_out, outWrite) ||
        (bSeparate && (!MakePipe(m_err, errWrite) || !MakePipe(m_wakeRead, m_wakeWrite)))) {
        m_strLastError = "Cannot create a pipe: " + ErrnoText(errno);
        Reset();
        return false;
    }

    const std::string strExe = executable.string();
    // The entries point into strExe and args, which outlive the posix_spawn call. Two extra places
    // hold the program's name and the closing null, so three arguments make five entries.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(strExe.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A child that reads its standard input meets the end of file at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Descriptors made by dup2 are not close-on-exec, so outputs 1 and 2 survive in the child
    // while the pipe ends they were copied from close.
    posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, bSeparate ? errWrite.Get() : outWrite.Get(), STDERR_FILENO);

    // The child leads a process group of its own, so that a kill reaches
    // whatever it starts; it gets an empty signal mask and the default
    // actions of the signals this program may have changed.
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    for (int nSig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, nSig);
    // Each setting below counts only if its flag is given here. Group 0 makes the child's own
    // number the group's number, which the kills of -m_pid rely on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    pid_t pid = 0;
    const int nRc = ::posix_spawn(&pid, strExe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (nRc != 0) {
        // posix_spawn returns the error number instead of setting errno.
        m_strLastError = "Cannot start " + strExe + ": " + ErrnoText(nRc);
        Reset();
        return false;
    }
    // Set before the thread is started, so that Reset can kill the child if that fails.
    m_pid = pid;

    // Only the child holds the write ends now, so the pipes end when it does.
    outWrite.Close();
    errWrite.Close();
    if (!bSeparate)
        return true;

    {
        std::lock_guard lock(m_mutex);
        // Cleared before the thread exists. Done afterwards, it could undo the true that a quick
        // Drain had already set, and StopDrain would wait out its whole grace.
        m_bDrained = false;
    }
    try {
        m_drain = std::thread(&CImpl::Drain, this, std::move(errorSink));
    } catch (const std::system_error& e) {
        m_strLastError = std::string("Cannot start the thread for standard error: ") + e.what();
        Reset();
        return false;
    }
    return true;
}

// Body of the drain thread: reads until the end of standard error, a failure or a wake-up. The
// sink is called on this thread, but without m_mutex held, so it may call ErrorText.
void CChildProcess::CImpl::Drain(tLineSink sink)
{
    std::string strLine;
    char buffer[4096];
    auto emitLine = [&] {
        // "ab\r\n" and "ab\n" both arrive as "ab"; an empty line arrives as an empty string.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (sink)
            sink(strLine);
        strLine.clear();
    };
    for (;;) {
        pollfd fds[2] = {{m_err.Get(), POLLIN, 0}, {m_wakeRead.Get(), POLLIN, 0}};
        const int nReady = ::poll(fds, 2, -1);
        if (nReady < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Looked at first, so that a leftover process that keeps writing cannot hold the thread
        // here after StopDrain has asked it to end.
        if (fds[1].revents != 0)
            break;
        // A hang-up counts as an event too: read then delivers what is left and after that 0.
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(m_err.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        if (n == 0)
            break;
        {
            std::lock_guard lock(m_mutex);
            // With 10 bytes of room and 40 read, 10 are kept. Reading goes on when the room is
            // used up, so that a full pipe does not stall the child.
            const std::size_t nRoom = ErrorTextCap - std::min(ErrorTextCap, m_strErrText.size());
            m_strErrText.append(buffer, std::min<std::size_t>(nRoom, static_cast<std::size_t>(n)));
        }
        // strLine lives across reads, so a line split between two buffers is joined. Characters
        // beyond the cap are dropped up to the next newline.
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n')
                emitLine();
            else if (strLine.size() < ErrorTextCap)
                strLine.push_back(buffer[i]);
        }
    }
    // The last line may lack its newline.
    if (!strLine.empty())
        emitLine();
    std::lock_guard lock(m_mutex);
    m_bDrained = true;
    m_cvDrained.notify_all();
}

// Ends and joins the drain thread; once it returns, the sink is not called again. Without a
// thread, or on a second call, it does nothing. The sink must not get here, through Wait for
// instance, since a thread cannot join itself.
void CChildProcess::CImpl::StopDrain(std::chrono::milliseconds grace)
{
    if (!m_drain.joinable())
        return;
    {
        // Standard error normally ends with the child; something the child
        // left behind may still hold it open, so wait only a little.
        std::unique_lock lock(m_mutex);
        m_cvDrained.wait_for(lock, grace, [this] { return m_bDrained; });
    }
    // The byte wakes the poll in Drain; its value does not matter. If the thread has already
    // finished, it stays unread until Reset closes the pipe.
    if (m_wakeWrite) {
        const char c = 0;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite.Get(), &c, 1);
    }
    m_drain.join();
}

// Returns what a single read gives, so nRead may be less than nMax, and the caller repeats the
// call until End. After CloseOutput the answer is End at once.
CChildProcess::tReadResult CChildProcess::CImpl::ReadOutput(void* pBuffer, std::size_t nMax, std::size_t& nRead,
                                                            std::chrono::milliseconds timeout)
{
    nRead = 0;
    if (m_pid == 0) {
        m_strLastError = "No child process was started";
        return tReadResult::Failed;
    }
    if (!m_out)
        return tReadResult::End;
    if (nMax == 0)
        return tReadResult::Data;
    // Fixed once, so that interrupted waits do not lengthen the time allowed.
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pollfd fd = {m_out.Get(), POLLIN, 0};
        const int nReady = ::poll(&fd, 1, MillisecondsLeft(deadline));
        if (nReady < 0) {
            if (errno == EINTR)
                continue;
            m_strLastError = "Cannot wait for the child's output: " + ErrnoText(errno);
            return tReadResult::Failed;
        }
        if (nReady == 0) {
            m_strLastError = "The child wrote nothing within the time allowed";
            return tReadResult::TimedOut;
        }
        const ssize_t n = ::read(m_out.Get(), pBuffer, nMax);
        if (n > 0) {
            nRead = static_cast<std::size_t>(n);
            return tReadResult::Data;
        }
        if (n == 0)
            return tReadResult::End;
        if (errno == EINTR || errno == EAGAIN)
            continue;
        m_strLastError = "Cannot read the child's output: " + ErrnoText(errno);
        return tReadResult::Failed;
    }
}

// True when the child has been reaped or none was started; false at the deadline, with the child
// still running, and the caller may wait again or kill it. The output is not read here: a child
// stuck on a full pipe does not end, so read to End or call CloseOutput first.
bool CChildProcess::CImpl::Wait(std::chrono::milliseconds timeout)
{
    // Kill reaps the child but leaves the drain thread, which is joined here.
    if (m_pid == 0 || m_bReaped) {
        StopDrain(std::chrono::milliseconds(200));
        return true;
    }
    const Clock::time_point deadline = Clock::now() + timeout;
#ifdef SYS_pidfd_open
    // Where the system has process descriptors, the wait wakes the moment
    // the child ends (the descriptor is close-on-exec); elsewhere it polls.
    CFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
#endif
    auto pause = std::chrono::microseconds(100);
    for (;;) {
        // Looked at without reaping: the ended child keeps its number, and
        // with it its process group's, until EndGroupAndReap.
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // waitid also returns 0 while the child runs; info was zeroed, so si_pid tells the two
        // cases apart.
        if (r == 0 && info.si_pid == m_pid) {
            EndGroupAndReap();
            break;
        }
        if (r < 0) {
            if (errno == EINTR)
                continue;
            // Reaped elsewhere (a program-wide child handler): it has ended,
            // but its exit code is lost.
            m_nStatus = W_EXITCODE(0, SIGKILL);
            m_bReaped = true;
            break;
        }
        // Checked after the look at the child, so even a timeout of 0 notices one that has ended.
        if (Clock::now() >= deadline) {
            m_strLastError = "The child did not end within the time allowed";
            return false;
        }
#ifdef SYS_pidfd_open
        if (pidFd) {
            // The wait is at least 1 ms: with 0.4 ms left the count is cut to 0, and the loop
            // would spin until the deadline.
            pollfd fd = {pidFd.Get(), POLLIN, 0};
            ::poll(&fd, 1, std::max(1, MillisecondsLeft(deadline)));
            continue;
        }
#endif
        // Never sleeps much beyond the deadline. The added microsecond makes up for the fraction
        // cut off by the cast.
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(
            pause, std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()) +
                       std::chrono::microseconds(1)));
        // The pause grows from 100 microseconds to 200, 400 and so on up to 6400, then stays at 10
        // ms: a quick child is noticed soon and a slow one costs little.
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    StopDrain(std::chrono::milliseconds(200));
    return true;
}

void CChildProcess::CImpl::EndGroupAndReap()
{
    // A decoder may leave helpers running behind it; they go with it.
    ::kill(-m_pid, SIGKILL);
    // Reaping comes last, because it frees the number, and -m_pid could then name a foreign group.
    // The child had already ended, so the kill does not alter its status.
    ReapBlocking();
}

// Blocks until the child ends, so it is called only when the child has ended or was just killed.
// m_bReaped is set on either way out, and no signal goes to m_pid after that.
void CChildProcess::CImpl::ReapBlocking()
{
    for (;;) {
        int nStatus = 0;
        const pid_t r = ::waitpid(m_pid, &nStatus, 0);
        if (r == m_pid) {
            m_nStatus = nStatus;
            break;
        }
        if (r < 0 && errno == EINTR)
            continue;
        // No status is to be had, so death by SIGKILL is recorded: ExitCode gives nothing and
        // WasSignalled is true.
        m_nStatus = W_EXITCODE(0, SIGKILL);
        break;
    }
    m_bReaped = true;
}

// Does nothing once the child is reaped, since its number may then belong to another process. The
// pipes and the drain thread are left to Wait or Reset.
void CChildProcess::CImpl::Kill()
{
    if (m_pid == 0 || m_bReaped)
        return;
    // The group first, then the child itself in case it left its group.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // A killed process cannot refuse to end, so this wait is short.
    ReapBlocking();
}

// The order matters: killing the child first normally ends standard error, so StopDrain need not
// wait long, and the pipes that Drain polls are closed only after its thread is joined.
void CChildProcess::CImpl::Reset()
{
    Kill();
    m_out.Close();
    StopDrain(std::chrono::milliseconds(200));
    m_err.Close();
    m_wakeRead.Close();
    m_wakeWrite.Close();
}

CChildProcess::CChildProcess() : m_pImpl(std::make_unique<CImpl>()) {}
CChildProcess::~CChildProcess() = default;

bool CChildProcess::Start(const std::filesystem::path& executable, const std::vector<std::string>& args,
                          tLineSink errorSink, tErrorStream errorStream)
{
    // An object that has lost its implementation, as by a move, can be started again.
    if (!m_pImpl)
        m_pImpl = std::make_unique<CImpl>();
    return m_pImpl->Start(executable, args, std::move(errorSink), errorStream);
}

CChildProcess::tReadResult CChildProcess::ReadOutput(void* pBuffer, std::size_t nMax, std::size_t& nRead,
                                                     std::chrono::milliseconds timeout)
{
    nRead = 0;
    return m_pImpl ? m_pImpl->ReadOutput(pBuffer, nMax, nRead, timeout) : tReadResult::Failed;
}

// A child that goes on writing then gets SIGPIPE, whose default action Start restored.
void CChildProcess::CloseOutput()
{
    if (m_pImpl)
        m_pImpl->m_out.Close();
}

bool CChildProcess::Wait(std::chrono::milliseconds timeout)
{
    // Without an implementation there is nothing to wait for, which counts as ended.
    return !m_pImpl || m_pImpl->Wait(timeout);
}

void CChildProcess::Kill()
{
    if (m_pImpl)
        m_pImpl->Kill();
}

// Nothing before the child is reaped or when a signal ended it. A child that calls exit(3) leaves
// the status 0x300, which gives 3.
std::optional<int> CChildProcess::ExitCode() const
{
    if (!m_pImpl || m_pImpl->m_pid == 0 || !m_pImpl->m_bReaped || !WIFEXITED(m_pImpl->m_nStatus))
        return std::nullopt;
    return WEXITSTATUS(m_pImpl->m_nStatus);
}

// Also true when the status was lost.
bool CChildProcess::WasSignalled() const
{
    return m_pImpl && m_pImpl->m_pid != 0 && m_pImpl->m_bReaped && WIFSIGNALED(m_pImpl->m_nStatus);
}

// Returns a copy made under the lock, because the drain thread may still be adding text. It stays
// empty when standard error shares the output pipe.
std::string CChildProcess::ErrorText() const
{
    if (!m_pImpl)
        return {};
    std::lock_guard lock(m_pImpl->m_mutex);
    return m_pImpl->m_strErrText;
}

// Only Start clears the text, so it means something only right after a call that failed. It is not
// guarded by m_mutex.
const std::string& CChildProcess::LastError() const
{
    static const std::string strNone;
    return m_pImpl ? m_pImpl->m_strLastError : strNone;
}
