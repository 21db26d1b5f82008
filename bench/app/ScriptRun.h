#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

inline void Write(const std::filesystem::path& path, const std::string& strText)
{
    std::ofstream(path, std::ios::binary) << strText;
}

inline std::string Quoted(const std::filesystem::path& path)
{
    return "\"" + path.string() + "\"";
}

// The folder a folder run works in: the rendered reference and frame in
// DIR/gen, nFrames links to the frame in DIR/frames, DIR/out for results.
// Returns 0, or the exit code the benchmark ends with (2 without a display,
// 1 when the renderer fails), having said why.
inline int MakeFrameFolder(const char* pszBench, const char* pszMakeFrames, const std::string& strTag, int nFrames,
                           int nRows, int nCols, std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr, "%s needs a display: run it under xvfb-run\n", pszBench);
        return 2;
    }
    dir = fs::temp_directory_path() / (strTag + "-" + std::to_string(::getpid()));
    fs::create_directories(dir / "frames");
    fs::create_directories(dir / "out");
    const std::string strMake = std::string(pszMakeFrames) + " " + (dir / "gen").string() + " --rows " +
                                std::to_string(nRows) + " --cols " + std::to_string(nCols) + " > /dev/null";
    if (std::system(strMake.c_str()) != 0) {
        std::fprintf(stderr, "qm_makeframes failed\n");
        return 1;
    }
    for (int i = 0; i < nFrames; ++i)
        fs::create_hard_link(dir / "gen" / "frame.fit", dir / "frames" / ("frame" + std::to_string(i) + ".fit"));
    return 0;
}
