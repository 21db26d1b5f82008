/*
 * Starts small shell scripts through CChildProcess and checks their output, error text, exit
 * status, time-outs and what remains of them afterwards. The usual path is to write a script,
 * start it, read its output to the end, wait for it, and only then compare the exit code and error
 * text. Standard error is drained on a thread beside the reader, so data shared with an error sink
 * is guarded by a mutex. Process ids come from a probe, which lets the tests look for leftovers in
 * the system's process list.
 */
#include "platform/ChildProcess.h"

#include "tests/support/ChildProcessProbe.h"
#include "tests/support/ChildCheck.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;
using childcheck::NothingLeftOf;
using childcheck::WriteScript;

namespace {

// Reads the child's whole output; fails the test on a time-out.
std::string ReadAll(CChildProcess& child, std::chrono::milliseconds timeout = 5000ms)
{
    std::string text;
    char buffer[1000];
    // A read may return any part of the output, so pieces are joined until the end is reported.
    // The time-out applies to each read and not to the whole: a slow child that keeps writing may
    // take longer than 5 seconds in total.
    for (;;) {
        std::size_t n = 0;
        const auto result = child.ReadOutput(buffer, sizeof buffer, n, timeout);
        if (result == CChildProcess::tReadResult::Data) {
            text.append(buffer, n);
            continue;
        }
        // A time-out or a failed read also ends the loop. It is recorded as a non-fatal failure,
        // and the text read so far still goes back to the caller.
        EXPECT_EQ(result, CChildProcess::tReadResult::End) << child.LastError();
        return text;
    }
}

std::string Repeat(const std::string& line, int nTimes)
{
    std::string text;
    for (int i = 0; i < nTimes; ++i)
        text += line;
    return text;
}

// Each test gets a new fixture and with it a folder of its own. The folder outlives the child
// objects, which are local to the test bodies.
class ChildProcessTest : public ::testing::Test {
protected:
    CTempDir m_dir;
};

}  // namespace

TEST_F(ChildProcessTest, OutputAndErrorAreKeptApart)
{
    // Interleaved writes to both streams: no line of one may turn up in the
    // other, and the lines of standard error reach the sink one by one.
    const auto script = WriteScript(m_dir / "both", "i=0\n"
                                                    "while [ $i -lt 300 ]; do\n"
                                                    "  echo out-line\n"
                                                    "  printf 'err-line\\r\\n' >&2\n"
                                                    "  i=$((i+1))\n"
                                                    "done\n"
                                                    "printf 'no line end' >&2\n");
    // Kept outside the child's block, because the sink uses both for as long as the child object
    // may still deliver lines.
    std::mutex mutex;
    std::vector<std::string> lines;
    long nPid = 0;
    {
        CChildProcess child;
        // The line is copied into a string, since a view does not own its characters.
        ASSERT_TRUE(child.Start(script, {}, [&](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        })) << child.LastError();
        // Taken now because the check for leftovers comes after the child object is gone.
        nPid = tChildProcessProbe::ProcessId(child);
        EXPECT_EQ(ReadAll(child), Repeat("out-line\n", 300));
        // The end of the output says nothing about standard error, which is a separate pipe. The
        // complete error text is therefore compared only after the wait.
        ASSERT_TRUE(child.Wait(5000ms));
        EXPECT_EQ(child.ExitCode(), 0);
        EXPECT_FALSE(child.WasSignalled());
        // The error text keeps the raw bytes, while the sink gets each line without its end:
        // "err-line\\r\\n" is stored whole here but arrives there as "err-line".
        EXPECT_EQ(child.ErrorText(), Repeat("err-line\r\n", 300) + "no line end");
    }
    std::lock_guard lock(mutex);
    // 300 ended lines and the last piece without a line end, which must be delivered too when the
    // stream closes.
    ASSERT_EQ(lines.size(), 301u);
    EXPECT_EQ(lines.front(), "err-line");
    EXPECT_EQ(lines.back(), "no line end");
    EXPECT_TRUE(NothingLeftOf(nPid));
}

TEST_F(ChildProcessTest, ErrorFloodNeitherBlocksTheChildNorGrowsWithoutBound)
{
    // Far more than a pipe holds goes to standard error before the first
    // byte of output: the child would block for ever if nothing drained it.
    const auto script = WriteScript(m_dir / "flood", "head -c 400000 /dev/zero | tr '\\0' 'e' >&2\n"
                                                     "echo done\n");
    CChildProcess child;
    // No sink is given: the draining must not depend on one.
    ASSERT_TRUE(child.Start(script, {})) << child.LastError();
    EXPECT_EQ(ReadAll(child), "done\n");
    ASSERT_TRUE(child.Wait(5000ms));
    EXPECT_EQ(child.ExitCode(), 0);
    // Of the 400000 bytes written only the capped amount is kept. The search below shows that the
    // kept text is all 'e', with no note about the cut mixed in.
    EXPECT_EQ(child.ErrorText().size(), CChildProcess::ErrorTextCap);
    EXPECT_EQ(child.ErrorText().find_first_not_of('e'), std::string::npos);
}

TEST_F(ChildProcessTest, ArgumentsReachTheChildVerbatim)
{
    // No shell stands between: quotes, blanks, expansions and leading dashes
    // arrive as they are, and nothing in them is run.
    const auto script = WriteScript(m_dir / "args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    // This file would appear if anything evaluated the "$(touch ...)" argument.
    const auto marker = m_dir / "marker";
    const std::vector<std::string> args = {"-n",       "two words", "\"quoted\"",  "$(touch " + marker.string() + ")",
                                           "a;b|c&&d", "",          "back\\slash", "*"};
    CChildProcess child;
    ASSERT_TRUE(child.Start(script, args)) << child.LastError();
    std::string expected;
    // One bracketed line per argument shows splitting and loss alike: "two words" must give one
    // line, and the empty argument must still give "[]".
    for (const auto& arg : args)
        expected += "[" + arg + "]\n";
    EXPECT_EQ(ReadAll(child), expected);
    ASSERT_TRUE(child.Wait(5000ms));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ChildProcessTest, ExitCodesAreReported)
{
    // 0 and 255 are the ends of the range an exit status can hold; 255 must not come back as a
    // negative number.
    const int codes[] = {0, 1, 3, 255};
    for (int nCode : codes) {
        SCOPED_TRACE(nCode);
        // The same file is rewritten each round. The previous child was local to the loop body, so
        // it is gone by now.
        const auto script = WriteScript(m_dir / "exit", "echo bye >&2\nexit " + std::to_string(nCode) + "\n");
        CChildProcess child;
        ASSERT_TRUE(child.Start(script, {})) << child.LastError();
        EXPECT_EQ(ReadAll(child), "");
        ASSERT_TRUE(child.Wait(5000ms));
        EXPECT_EQ(child.ExitCode(), nCode);
        EXPECT_EQ(child.ErrorText(), "bye\n");
        // The child object still exists here, so the wait itself must have reaped the process, not
        // the destructor.
        const long nPid = tChildProcessProbe::ProcessId(child);
        EXPECT_TRUE(NothingLeftOf(nPid));
    }
}

TEST_F(ChildProcessTest, HangingChildTimesOutAndIsKilledWithWhatItStarted)
{
    // The shell stays as the parent of its sleep, so the kill must reach the
    // whole process group for nothing to be left.
    const auto script = WriteScript(m_dir / "hang", "echo started\nsleep 60\necho never\n");
    CChildProcess child;
    ASSERT_TRUE(child.Start(script, {})) << child.LastError();
    const long nPid = tChildProcessProbe::ProcessId(child);
    char buffer[100];
    std::size_t n = 0;
    // Receiving this line proves that the script is running and has come as far as its sleep, so
    // the short time-outs below do not measure its start.
    ASSERT_EQ(child.ReadOutput(buffer, sizeof buffer, n, 5000ms), CChildProcess::tReadResult::Data);
    EXPECT_EQ(std::string(buffer, n), "started\n");
    // n still holds 8 from "started\\n", so the zero below shows that a timed-out read resets it.
    EXPECT_EQ(child.ReadOutput(buffer, sizeof buffer, n, 50ms), CChildProcess::tReadResult::TimedOut);
    EXPECT_EQ(n, 0u);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(child.Wait(100ms));
    // Only a lower bound is checked, since a busy machine may add any delay.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
    // A wait that times out leaves the child alone; ending it takes a separate Kill.
    EXPECT_TRUE(tChildProcessProbe::IsRunning(child));
    child.Kill();
    EXPECT_FALSE(tChildProcessProbe::IsRunning(child));
    EXPECT_TRUE(child.WasSignalled());
    // A killed child has no exit code at all, so callers must test the optional before using its
    // value.
    EXPECT_FALSE(child.ExitCode().has_value());
    EXPECT_TRUE(NothingLeftOf(nPid));
    EXPECT_TRUE(child.Wait(0ms)) << "a reaped child has ended";
}

TEST_F(ChildProcessTest, DestructorKillsAndReapsARunningChild)
{
    const auto script = WriteScript(m_dir / "hang", "sleep 60\necho never\n");
    long nPid = 0;
    {
        // Nothing reads or waits in this block: leaving it is the only thing that ends the child.
        CChildProcess child;
        ASSERT_TRUE(child.Start(script, {})) << child.LastError();
        nPid = tChildProcessProbe::ProcessId(child);
    }
    EXPECT_TRUE(NothingLeftOf(nPid));
    // A restart does the same for the child it replaces.
    CChildProcess child;
    ASSERT_TRUE(child.Start(script, {})) << child.LastError();
    const long nFirst = tChildProcessProbe::ProcessId(child);
    // When the second Start returns, the first child must already be gone, although the object now
    // runs another one.
    ASSERT_TRUE(child.Start(script, {})) << child.LastError();
    EXPECT_TRUE(NothingLeftOf(nFirst));
    EXPECT_NE(tChildProcessProbe::ProcessId(child), nFirst);
}

TEST_F(ChildProcessTest, WhatAChildLeavesRunningEndsWhenItEnds)
{
    // The child starts a helper in the background (which keeps standard
    // error open) and ends successfully: the helper must not outlive it.
    const auto script = WriteScript(m_dir / "leaves", "sleep 37.3 >/dev/null &\necho $!\nexit 0\n");
    CChildProcess child;
    ASSERT_TRUE(child.Start(script, {})) << child.LastError();
    const long nPid = tChildProcessProbe::ProcessId(child);
    // The helper's output goes to /dev/null, so the shell alone holds the output pipe and the read
    // ends with it. The text is the helper's process id.
    const std::string strHelper = ReadAll(child);
    ASSERT_FALSE(strHelper.empty());
    // The helper would hold standard error open for 37.3 seconds, far beyond this limit, so the
    // wait must not depend on that pipe closing by itself.
    ASSERT_TRUE(child.Wait(5000ms));
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_TRUE(NothingLeftOf(nPid));
    const long nHelper = std::stol(strHelper);
    bool bHelperLives = false;
    // Zombies count as ended: the helper lost its parent when the shell exited, so reaping it
    // falls to another process and may come later.
    for (const auto& st : childcheck::AllProcesses())
        if (st.nPid == nHelper && st.cState != 'Z' && st.cState != 'X')
            bHelperLives = true;
    EXPECT_FALSE(bHelperLives);
}

TEST_F(ChildProcessTest, ErrorStreamCanArriveWithTheOutput)
{
    const auto script = WriteScript(m_dir / "merged", "echo one\necho two >&2\necho three\n");
    CChildProcess child;
    // With both streams joined, the order of the writes survives, which two separate pipes could
    // not promise, and the error text stays empty.
    ASSERT_TRUE(child.Start(script, {}, {}, CChildProcess::tErrorStream::WithOutput)) << child.LastError();
    EXPECT_EQ(ReadAll(child), "one\ntwo\nthree\n");
    ASSERT_TRUE(child.Wait(5000ms));
    EXPECT_EQ(child.ExitCode(), 0);
    EXPECT_EQ(child.ErrorText(), "");
    EXPECT_TRUE(NothingLeftOf(tChildProcessProbe::ProcessId(child)));
}

TEST_F(ChildProcessTest, ProgramsThatCannotStartFailAtStart)
{
    const auto notExecutable = m_dir / "plain";
    {
        // The block closes the file before it is used. A stream creates it without execute
        // permission, so its valid script text does not help.
        std::ofstream out(notExecutable);
        out << "#!/bin/sh\necho hi\n";
    }
    struct tCase {
        const char* pszWhat;
        std::filesystem::path path;
    };
    const tCase cases[] = {
        {"missing file", m_dir / "no-such-program"},
        {"missing folder", m_dir / "no-such-folder" / "prog"},
        {"not executable", notExecutable},
        {"a folder", m_dir.Path()},
    };
    // Compared again after the loop, so a process left over from any failed start would show.
    const auto childrenBefore = childcheck::LiveChildrenOfThisProcess();
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        CChildProcess child;
        EXPECT_FALSE(child.Start(c.path, {"x"}));
        EXPECT_NE(child.LastError().find(c.path.string()), std::string::npos) << child.LastError();
        EXPECT_FALSE(tChildProcessProbe::IsRunning(child));
        EXPECT_FALSE(child.ExitCode().has_value());
        std::size_t n = 0;
        char c1;
        // Without a started child, a read fails and a wait reports the end, since there is nothing
        // to wait for.
        EXPECT_EQ(child.ReadOutput(&c1, 1, n, 10ms), CChildProcess::tReadResult::Failed);
        EXPECT_TRUE(child.Wait(10ms));
    }
    EXPECT_EQ(childcheck::LiveChildrenOfThisProcess(), childrenBefore);
}

TEST_F(ChildProcessTest, PipesOfOneChildAreNotInheritedByAnother)
{
    // Were the pipes inheritable, the second child would hold the first
    // one's pipe ends, and the first one's output would not end with it.
    const auto script = WriteScript(m_dir / "hang", "exec sleep 60\n");
    // Because of the exec, sleep takes the shell's place, so each id names the one process that
    // holds the descriptors.
    CChildProcess first, second;
    ASSERT_TRUE(first.Start(script, {})) << first.LastError();
    ASSERT_TRUE(second.Start(script, {})) << second.LastError();
    // Linux shows a pipe as "pipe:[number]", so equal texts mean the same pipe. An unreadable link
    // gives an empty string, which the prefix checks below reject.
    auto target = [](long nPid, int nFd) {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + std::to_string(nPid) + "/fd/" + std::to_string(nFd), ec)
            .string();
    };
    const std::string out1 = target(tChildProcessProbe::ProcessId(first), 1);
    const std::string err1 = target(tChildProcessProbe::ProcessId(first), 2);
    ASSERT_EQ(out1.rfind("pipe:", 0), 0u) << out1;
    ASSERT_EQ(err1.rfind("pipe:", 0), 0u) << err1;
    EXPECT_NE(out1, err1);
    EXPECT_EQ(target(tChildProcessProbe::ProcessId(first), 0), "/dev/null");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(tChildProcessProbe::ProcessId(second)) + "/fd", ec)) {
        const std::string link = std::filesystem::read_symlink(entry.path(), ec).string();
        EXPECT_NE(link, out1) << entry.path();
        EXPECT_NE(link, err1) << entry.path();
    }
}

TEST(ChildProcessThreads, ErrorSinkRunsBesideTheReader)
{
    CTempDir dir;
    const auto script = WriteScript(dir / "both", "i=0\n"
                                                  "while [ $i -lt 200 ]; do echo o; echo e >&2; i=$((i+1)); done\n");
    std::mutex mutex;
    int nLines = 0;
    CChildProcess child;
    ASSERT_TRUE(child.Start(script, {}, [&](std::string_view line) {
        std::lock_guard lock(mutex);
        // A wrong line adds 1000 so that it cannot hide in the count: 199 good lines and one "ee"
        // give 1199, not 200.
        nLines += line == "e" ? 1 : 1000;
    })) << child.LastError();
    EXPECT_EQ(ReadAll(child), Repeat("o\n", 200));
    // Read while the draining thread may still be appending.
    EXPECT_LE(child.ErrorText().size(), 400u);
    // The count is exact only after the wait, by which time the sink must have received every
    // line.
    ASSERT_TRUE(child.Wait(5000ms));
    std::lock_guard lock(mutex);
    EXPECT_EQ(nLines, 200);
}
