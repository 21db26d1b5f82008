#pragma once

// Running the program itself in tests: each run with a HOME of its own,
// its standard error kept beside that HOME, and the files it writes read
// back.

#include "app/ui/InstanceLink.h"
#include "tests/support/ui/UiTest.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace program_run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A HOME of its own for one run of the program, inside the test's HOME.
inline fs::path NewHome(const std::string& strName)
{
    const fs::path home = fs::path(TestHome()) / strName;
    fs::remove_all(home);
    fs::create_directories(home);
    return home;
}

inline std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One run of the program with its own HOME; its standard error goes to
// HOME/../<name>.err so that HOME holds only what the program wrote.
class CProgram {
public:
    // bUnattended false leaves QUENMARK_UNATTENDED out: boxes are shown and
    // wait, as for a user at the screen. nAsUser (root only) runs the
    // program as that user and group; HOME must be theirs, and the display's
    // key is copied into it for them.
    CProgram(const fs::path& home, const std::vector<std::string>& args, bool bDisplay = true, bool bUnattended = true,
             uid_t nAsUser = 0)
        : m_Err(home.string() + ".err")
    {
        std::vector<std::string> env;
        if (const char* pszAuth = std::getenv("XAUTHORITY"); nAsUser != 0 && pszAuth != nullptr) {
            const fs::path copy = home / ".Xauthority";
            std::error_code ec;
            fs::copy_file(pszAuth, copy, fs::copy_options::overwrite_existing, ec);
            if (!ec && ::chown(copy.c_str(), nAsUser, nAsUser) == 0)
                env.push_back("XAUTHORITY=" + copy.string());
        }
        for (char** p = environ; *p; ++p) {
            const std::string strVar = *p;
            if (strVar.rfind("HOME=", 0) == 0 || strVar.rfind("XDG_", 0) == 0 ||
                strVar.rfind("QUENMARK_UNATTENDED=", 0) == 0 || (nAsUser != 0 && strVar.rfind("XAUTHORITY=", 0) == 0))
                continue;
            if (!bDisplay && (strVar.rfind("DISPLAY=", 0) == 0 || strVar.rfind("WAYLAND_DISPLAY=", 0) == 0))
                continue;
            env.push_back(strVar);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("QUENMARK_NO_SPLASH=1");
        if (bUnattended)
            env.push_back("QUENMARK_UNATTENDED=1");
        std::vector<char*> envp;
        for (std::string& str : env)
            envp.push_back(str.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStore{QM_PROGRAM};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& str : argStore)
            argv.push_back(str.data());
        argv.push_back(nullptr);
        m_nPid = ::fork();
        if (m_nPid == 0) {
            const int fd = ::open(m_Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0)
                ::dup2(fd, 2);
            if (nAsUser != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nAsUser) != 0 || ::setuid(nAsUser) != 0))
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~CProgram()
    {
        if (m_nPid > 0 && !m_nExit) {
            ::kill(m_nPid, SIGKILL);
            ::waitpid(m_nPid, nullptr, 0);
        }
    }

    // The exit code, or -1 when the program did not end in time.
    int Wait(std::chrono::milliseconds timeout = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!m_nExit) {
            int nStatus = 0;
            if (::waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid) {
                m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
                break;
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
        return *m_nExit;
    }
    bool Running() { return Wait(0ms) == -1; }
    void Signal(int nSignal) { ::kill(m_nPid, nSignal); }
    pid_t Pid() const { return m_nPid; }
    std::string Err() const { return ReadAll(m_Err); }

private:
    fs::path m_Err;
    pid_t m_nPid = -1;
    std::optional<int> m_nExit;
};

// The program is up once its instance socket exists and its windows have
// had a moment to show.
inline bool WaitUntilUp(const fs::path& home, CProgram& program)
{
    const char* pszOldHome = std::getenv("HOME");
    const std::string strOld = pszOldHome ? pszOldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    const fs::path socket = home / (CInstanceLink::BaseName() + ".sock");
    ::setenv("HOME", strOld.c_str(), 1);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end && program.Running()) {
        if (fs::exists(socket)) {
            std::this_thread::sleep_for(300ms);
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

inline std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        lines.push_back(strLine);
    return lines;
}

// A script file in dir; returns its path.
inline fs::path WriteScript(const fs::path& dir, const std::string& strName, const std::string& strText)
{
    const fs::path path = dir / strName;
    std::ofstream(path, std::ios::binary) << strText;
    return path;
}

// The physical values of a 16-bit FITS file with one header block (BZERO
// applied), or nothing when it is not such a file.
inline std::optional<std::vector<long>> ReadFits16(const fs::path& path, int nCount)
{
    const std::string strFile = ReadAll(path);
    if (strFile.size() < 2880 + static_cast<std::size_t>(nCount) * 2 ||
        strFile.compare(0, 30, "SIMPLE  =                    T") != 0)
        return std::nullopt;
    long nZero = 0;
    for (std::size_t i = 0; i < 2880; i += 80) {
        const std::string strCard = strFile.substr(i, 80);
        if (strCard.rfind("BITPIX  =", 0) == 0 && std::stol(strCard.substr(10, 20)) != 16)
            return std::nullopt;
        if (strCard.rfind("BZERO   =", 0) == 0)
            nZero = static_cast<long>(std::stod(strCard.substr(10, 20)));
        if (strCard.rfind("END", 0) == 0 && strCard.find_first_not_of(' ', 3) == std::string::npos)
            break;
    }
    std::vector<long> values;
    for (int i = 0; i < nCount; ++i) {
        const auto hi = static_cast<unsigned char>(strFile[2880 + 2 * static_cast<std::size_t>(i)]);
        const auto lo = static_cast<unsigned char>(strFile[2880 + 2 * static_cast<std::size_t>(i) + 1]);
        values.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | lo)) + nZero);
    }
    return values;
}

}  // namespace program_run
