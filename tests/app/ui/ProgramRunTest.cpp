// The program itself, started as users start it: the command line's
// refusals, files named on it, a second instance and the end by signal.

#include "app/ui/InstanceLink.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A HOME of its own for one run of the program, inside the test's HOME.
fs::path NewHome(const std::string& strName)
{
    const fs::path home = fs::path(TestHome()) / strName;
    fs::remove_all(home);
    fs::create_directories(home);
    return home;
}

std::string ReadAll(const fs::path& path)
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
    CProgram(const fs::path& home, const std::vector<std::string>& args, bool bDisplay = true)
        : m_Err(home.string() + ".err")
    {
        std::vector<std::string> env;
        for (char** p = environ; *p; ++p) {
            const std::string strVar = *p;
            if (strVar.rfind("HOME=", 0) == 0 || strVar.rfind("XDG_", 0) == 0)
                continue;
            if (!bDisplay && (strVar.rfind("DISPLAY=", 0) == 0 || strVar.rfind("WAYLAND_DISPLAY=", 0) == 0))
                continue;
            env.push_back(strVar);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("QUENMARK_NO_SPLASH=1");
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
    std::string Err() const { return ReadAll(m_Err); }

private:
    fs::path m_Err;
    pid_t m_nPid = -1;
    std::optional<int> m_nExit;
};

// The program is up once its instance socket exists and its windows have
// had a moment to show.
bool WaitUntilUp(const fs::path& home, CProgram& program)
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

}  // namespace

TEST(ProgramRun, RefusedCommandLinesEndWithUsageAndWriteNothing)
{
    const struct {
        std::vector<std::string> args;
        const char* pszWhat;
    } cases[] = {
        {{"-bogus"}, "unknown switch"},
        {{"-script"}, "script without its path"},
        {{"-script", "a.qms", "-script", "b.qms"}, "two scripts"},
        {{"-Script", "a.qms"}, "switch in the wrong case"},
        {{"a.fit", "-noqmx", "-x"}, "unknown switch after files"},
    };
    int nCase = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const fs::path home = NewHome("refused" + std::to_string(nCase++));
        CProgram program(home, c.args);
        EXPECT_EQ(program.Wait(), 64);
        const std::string strErr = program.Err();
        EXPECT_NE(strErr.find("usage:"), std::string::npos) << strErr;
        EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 1) << strErr;
        EXPECT_TRUE(fs::is_empty(home)) << "the program wrote into HOME";
    }
}

TEST(ProgramRun, AStartThatFailsNeverEndsWithZero)
{
    const fs::path home = NewHome("nodisplay");
    CProgram program(home, {}, false);
    const int nExit = program.Wait();
    EXPECT_NE(nExit, 0);
    EXPECT_NE(nExit, -1) << "it must end by itself";
    EXPECT_FALSE(program.Err().empty()) << "and say why";

    // A script that cannot be run ends the program with 5 after a start-up
    // that completed.
    const fs::path scriptHome = NewHome("script");
    CProgram script(scriptHome, {"-script", (scriptHome / "night.qms").string()});
    EXPECT_EQ(script.Wait(), 5);
    EXPECT_NE(script.Err().find("night.qms"), std::string::npos) << script.Err();
}

TEST(ProgramRun, FilesOnTheCommandLineOpenAndEnterTheRecentFiles)
{
    const fs::path home = NewHome("files");
    const fs::path images = fs::path(TestHome()) / "files-images";
    fs::create_directories(images);
    WriteSmallFits(images / "first.fit");
    WriteSmallFits(images / "second.FIT");
    {
        CProgram program(home, {(images / "first.fit").string(), (images / "second.FIT").string()});
        ASSERT_TRUE(WaitUntilUp(home, program)) << program.Err();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0) << program.Err();
    }
    const std::string strSettings = ReadAll(home / ".QuenMark");
    const std::size_t nFirst = strSettings.find((images / "first.fit").string());
    const std::size_t nSecond = strSettings.find((images / "second.FIT").string());
    ASSERT_NE(nFirst, std::string::npos) << strSettings;
    ASSERT_NE(nSecond, std::string::npos) << strSettings;
    // The last opened comes first.
    EXPECT_LT(nSecond, nFirst);
    // The window's placement is kept for the next run.
    EXPECT_NE(strSettings.find("Show\\ State=1"), std::string::npos) << strSettings;

    // The next run starts with the same list and keeps it.
    {
        CProgram program(home, {});
        ASSERT_TRUE(WaitUntilUp(home, program)) << program.Err();
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(), 0) << program.Err();
    }
    EXPECT_NE(ReadAll(home / ".QuenMark").find((images / "first.fit").string()), std::string::npos);
}

TEST(ProgramRun, ASecondInstanceRaisesTheFirstAndEnds)
{
    const fs::path home = NewHome("twice");
    CProgram first(home, {});
    ASSERT_TRUE(WaitUntilUp(home, first)) << first.Err();
    {
        CProgram second(home, {});
        EXPECT_EQ(second.Wait(), 0) << second.Err();
    }
    EXPECT_TRUE(first.Running());
    // The first one heard the request (it reports it when unattended).
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (first.Err().find("brought forward") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(first.Err().find("brought forward"), std::string::npos) << first.Err();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    // The socket goes with the instance that made it.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home, ec))
        EXPECT_NE(entry.path().extension(), ".sock");
}
