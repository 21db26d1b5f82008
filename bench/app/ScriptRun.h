#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

// One run of the program on a script, as the folder benchmarks measure it:
// a HOME of its own, unattended, no splash, standard error to a file.
struct tScriptRun {
    int nExit = -1;
    double dSeconds = 0;
    double dUser = 0;
    double dSystem = 0;
    long nPeakKiB = 0;
};

inline double RunSeconds(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6;
}

inline tScriptRun RunScript(const char* pszProgram, const std::filesystem::path& script,
                            const std::filesystem::path& home, const std::filesystem::path& err)
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* f = std::freopen(err.c_str(), "w", stderr);
        (void)f;
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("QUENMARK_NO_SPLASH", "1", 1);
        ::setenv("QUENMARK_UNATTENDED", "1", 1);
        ::execl(pszProgram, pszProgram, "-script", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    tScriptRun run;
    int nStatus = 0;
    rusage usage{};
    if (::wait4(pid, &nStatus, 0, &usage) == pid) {
        run.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        run.nPeakKiB = usage.ru_maxrss;
        run.dUser = RunSeconds(usage.ru_utime);
        run.dSystem = RunSeconds(usage.ru_stime);
    }
    run.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return run;
}
