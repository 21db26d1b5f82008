#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks for tests that start child processes: that none is left behind.

namespace childcheck {

struct tProcStat {
    long nPid = 0;
    char cState = '?';
    long nParent = 0;
    long nGroup = 0;
};

// The whole of a small /proc file, or empty text when the process has gone
// meanwhile. Read through POSIX calls: a stream buffer throws when a read
// fails because the process ended between listing and reading.
inline std::string ReadProcFile(const std::filesystem::path& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Every process visible in /proc, with its state, parent and process group.
inline std::vector<tProcStat> AllProcesses()
{
    std::vector<tProcStat> result;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string line = ReadProcFile(entry.path() / "stat");
        if (line.empty())
            continue;
        // "pid (name) state parent group ...": the name may hold blanks and
        // brackets, so parse from the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        tProcStat st;
        st.nPid = std::stol(name);
        std::istringstream rest(line.substr(close + 1));
        rest >> st.cState >> st.nParent >> st.nGroup;
        result.push_back(st);
    }
    return result;
}

// Live (not yet dead) processes whose parent is this process.
inline std::vector<long> LiveChildrenOfThisProcess()
{
    std::vector<long> result;
    for (const tProcStat& st : AllProcesses())
        if (st.nParent == static_cast<long>(::getpid()) && st.cState != 'Z' && st.cState != 'X')
            result.push_back(st.nPid);
    return result;
}

// True when the child with this process id has been reaped and nothing of
// its process group is still running. A killed process takes a moment to go,
// so this polls for up to the given time.
inline bool NothingLeftOf(long nPid, std::chrono::milliseconds patience = std::chrono::milliseconds(3000))
{
    if (nPid <= 0)
        return true;
    errno = 0;
    // Our own child must have been reaped: waitpid no longer knows it.
    if (::waitpid(static_cast<pid_t>(nPid), nullptr, WNOHANG) != -1 || errno != ECHILD)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        bool bLive = false;
        for (const tProcStat& st : AllProcesses())
            if ((st.nGroup == nPid || st.nPid == nPid) && st.cState != 'Z' && st.cState != 'X')
                bLive = true;
        if (!bLive)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Writes an executable shell script: a stand-in for an external program.
inline std::filesystem::path WriteScript(const std::filesystem::path& path, const std::string& body)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

}  // namespace childcheck
