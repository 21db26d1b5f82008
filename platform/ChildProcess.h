#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A child process started from an argument vector, never through a shell, so
// that no character of an argument can change what is run. Its standard
// input is the null device; its standard output and standard error are two
// pipes of their own, opened close-on-exec so that no other child inherits
// them. The owner reads the output; standard error is drained on a thread of
// its own, so that it never mixes with the output and never blocks the child
// by filling its pipe. Its text is kept (up to ErrorTextCap bytes) and each of
// its lines can be handed to a sink for logging.
//
// Every wait has a time-out. The destructor kills and reaps a child that is
// still running, so no process is ever left behind; the child leads a process
// group of its own, and a kill reaches whatever it started in turn. When the
// child ends by itself, whatever it left running in its group is ended too,
// before the child is reaped (so that the group's number cannot yet belong
// to anything else).
//
// Not thread-safe apart from ErrorText: one thread owns the object.
class CChildProcess {
public:
    // Called on the draining thread with each line of standard error, without
    // its line end.
    using tLineSink = std::function<void(std::string_view)>;

    enum class tReadResult {
        Data,      // at least one byte was read
        End,       // the child closed its output (or it was closed here)
        TimedOut,  // no byte arrived within the time-out
        Failed,    // the read failed, or no child was started
    };

    // Where the child's standard error goes: a pipe of its own, drained on
    // a thread (the default), or the output pipe, for a child whose two
    // streams are read as one text.
    enum class tErrorStream {
        Separate,
        WithOutput,
    };

    // At most this much of standard error is kept; the rest still drains.
    static constexpr std::size_t ErrorTextCap = 64 * 1024;

    CChildProcess();
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts the executable at the given path (never searched for) with the
    // arguments that follow the program's name. A child still running from
    // an earlier start is killed and reaped first. Returns false, with the
    // reason in LastError, when the child cannot be started: missing file,
    // no permission to execute it, no resources.
    // With tErrorStream::WithOutput standard error arrives through
    // ReadOutput, and ErrorText stays empty.
    bool Start(const std::filesystem::path& executable, const std::vector<std::string>& args, tLineSink errorSink = {},
               tErrorStream errorStream = tErrorStream::Separate);

    // Reads up to nMax bytes of the child's standard output, waiting at most
    // the time-out for the first of them. nRead is the count read.
    tReadResult ReadOutput(void* pBuffer, std::size_t nMax, std::size_t& nRead, std::chrono::milliseconds timeout);
    // Closes this end of the output pipe: a child that writes more gets a
    // broken pipe instead of blocking.
    void CloseOutput();

    // Waits at most the time-out for the child to end and reaps it; true when
    // it has ended (or none is running). Standard error is then drained to
    // its end, so ErrorText is complete.
    bool Wait(std::chrono::milliseconds timeout);
    // Kills the child (and its process group) and reaps it.
    void Kill();

    // The exit code of a child that ended by returning from main or calling
    // exit; empty while it runs, when it was killed by a signal, or when none
    // was started.
    std::optional<int> ExitCode() const;
    // True when the child ended through a signal (including Kill).
    bool WasSignalled() const;

    // What the child wrote to standard error so far (at most ErrorTextCap
    // bytes); safe to call while the draining thread runs.
    std::string ErrorText() const;
    // Why the last Start, read or wait failed.
    const std::string& LastError() const;

private:
    friend struct tChildProcessProbe;  // tests look at the process itself

    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
