// startup_times [RUNS] [PROGRAM] [--groups N [--group-size K]]
// Starts the program RUNS times (10 by default) with a HOME of its own and
// no documents (with --groups, a groups file holding N images, in one group
// or in groups of K),
// lets it reach its first idle, ends it as the desktop would
// (SIGTERM closes the main window) and prints the best and median times of
// start-up to the first idle and of the shut-down, as the program reports
// them (QUENMARK_TIMING=1). Needs a display: run it under xvfb-run.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct tRun {
    double dStartup = -1;
    double dShutdown = -1;
};

double ValueAfter(const std::string& strText, const std::string& strKey)
{
    const std::size_t n = strText.find(strKey);
    return n == std::string::npos ? -1 : std::atof(strText.c_str() + n + strKey.size());
}

tRun RunOnce(const char* pszProgram, const std::filesystem::path& home)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("QUENMARK_TIMING", "1", 1);
        ::setenv("QUENMARK_NO_SPLASH", "1", 1);
        ::setenv("QUENMARK_UNATTENDED", "1", 1);
        ::execl(pszProgram, pszProgram, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string strErr;
    bool bSignalled = false;
    char buf[512];
    for (;;) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, 600000) <= 0)
            break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        strErr.append(buf, static_cast<std::size_t>(n));
        if (!bSignalled && strErr.find("first idle after") != std::string::npos) {
            bSignalled = true;
            ::kill(pid, SIGTERM);
        }
    }
    ::close(fds[0]);
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    return {ValueAfter(strErr, "first idle after "), ValueAfter(strErr, "shut-down took ")};
}

void Report(const char* pszWhat, std::vector<double> values, double dTarget)
{
    std::sort(values.begin(), values.end());
    if (values.empty() || values.front() < 0) {
        std::printf("%-22s no measurement\n", pszWhat);
        return;
    }
    std::printf("%-22s best %.4f s  median %.4f s  (target under %.1f s)\n", pszWhat, values.front(),
                values[values.size() / 2], dTarget);
}

}  // namespace

// A groups file of nImages images (files that are not there) in groups of
// nGroupSize, named in no order.
void WriteGroupsFile(const std::filesystem::path& home, int nImages, int nGroupSize)
{
    const std::filesystem::path folder = home / ".local" / "share" / "QuenMark";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "QuenMark.ini", std::ios::binary);
    for (int i = 0; i < nImages; ++i) {
        if (i % nGroupSize == 0)
            out << "Group: " << 1 + (i / nGroupSize) % 2 << " M31 night " << (i / nGroupSize * 7919) % 100003 << "\n";
        out << "Image: /data/m31/night" << i % 37 << "/light_" << (i * 7919) % 100003 << ".fit\n";
    }
}

int main(int argc, char** argv)
{
    std::vector<const char*> args;
    int nGroupImages = 0;
    int nGroupSize = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--groups" && i + 1 < argc)
            nGroupImages = std::max(0, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--group-size" && i + 1 < argc)
            nGroupSize = std::max(1, std::atoi(argv[++i]));
        else
            args.push_back(argv[i]);
    }
    const int nRuns = !args.empty() ? std::max(1, std::atoi(args[0])) : 10;
    const char* pszProgram = args.size() > 1 ? args[1] : QM_PROGRAM;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr, "startup_times needs a display: run it under xvfb-run\n");
        return 2;
    }
    std::vector<double> startups, shutdowns;
    for (int i = 0; i < nRuns; ++i) {
        const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                           ("qm-startup-" + std::to_string(::getpid()) + "-" + std::to_string(i));
        std::filesystem::create_directories(home);
        if (nGroupImages > 0)
            WriteGroupsFile(home, nGroupImages, nGroupSize > 0 ? nGroupSize : nGroupImages);
        const tRun run = RunOnce(pszProgram, home);
        std::filesystem::remove_all(home);
        startups.push_back(run.dStartup);
        shutdowns.push_back(run.dShutdown);
    }
    if (nGroupImages > 0)
        std::printf("groups file: %d images in groups of %d\n", nGroupImages,
                    nGroupSize > 0 ? nGroupSize : nGroupImages);
    Report("start-up to first idle", startups, nGroupImages > 0 ? 2.0 : 0.2);
    Report("shut-down, no document", shutdowns, 0.1);
    return 0;
}
