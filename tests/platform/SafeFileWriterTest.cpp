#include "platform/SafeFileWriter.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <fstream>
#include <iterator>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

int FilesIn(const std::filesystem::path& folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

}  // namespace

TEST(SafeFileWriter, CommitReplacesTargetAndLeavesNoTemporary)
{
    CTempDir dir;
    const auto target = dir / "image.tif";
    WriteText(target, "old contents");
    {
        CSafeFileWriter writer(target);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_EQ(writer.TempPath().parent_path(), dir.Path());
        EXPECT_EQ(writer.TempPath().filename().string().front(), '.');
        EXPECT_TRUE(writer.Write("new", 3));
        EXPECT_EQ(ReadAll(target), "old contents");  // untouched until the commit
        EXPECT_TRUE(writer.Seek(0));
        EXPECT_TRUE(writer.Write("N", 1));
        EXPECT_TRUE(writer.SeekEnd());
        EXPECT_TRUE(writer.Write("er", 2));
        EXPECT_EQ(writer.Tell(), 5u);
        EXPECT_TRUE(writer.Commit());
    }
    EXPECT_EQ(ReadAll(target), "Newer");
    EXPECT_EQ(FilesIn(dir.Path()), 1);
}

// A large file being replaced is let go after the rename (its freeing is
// left to another thread): the new contents are there at once, and a file
// open elsewhere still reads the old ones.
TEST(SafeFileWriter, CommitReplacesALargeTarget)
{
    CTempDir dir;
    const auto target = dir / "big.fits";
    const std::string old(3 << 20, 'o');
    WriteText(target, old);
    std::ifstream reader(target, std::ios::binary);
    for (int nPass = 0; nPass < 2; ++nPass) {
        CSafeFileWriter writer(target);
        ASSERT_TRUE(writer.IsOpen());
        const std::string text(nPass == 0 ? 2 << 20 : 5, static_cast<char>('a' + nPass));
        EXPECT_TRUE(writer.Write(text.data(), text.size()));
        EXPECT_TRUE(writer.Commit());
        EXPECT_EQ(ReadAll(target), text);
        EXPECT_EQ(FilesIn(dir.Path()), 1);
    }
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()), old);
}

TEST(SafeFileWriter, WriterDroppedWithoutCommitKeepsTheOldFile)
{
    CTempDir dir;
    const auto target = dir / "image.fits";
    WriteText(target, "good file");
    {
        CSafeFileWriter writer(target);
        ASSERT_TRUE(writer.IsOpen());
        writer.Write("half", 4);
    }
    EXPECT_EQ(ReadAll(target), "good file");
    EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(SafeFileWriter, CommitCreatesNewFile)
{
    CTempDir dir;
    const auto target = dir / "new.jpg";
    CSafeFileWriter writer(target);
    ASSERT_TRUE(writer.Write("abc", 3));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(ReadAll(target), "abc");
    EXPECT_FALSE(writer.Commit());  // only once
}

TEST(SafeFileWriter, MissingFolderOrNameFailsCleanly)
{
    CTempDir dir;
    CSafeFileWriter unnamed{std::filesystem::path()};
    EXPECT_FALSE(unnamed.IsOpen());
    EXPECT_FALSE(unnamed.Commit());
    CSafeFileWriter writer(dir / "no such folder" / "x.tif");
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(writer.Write("x", 1));
    EXPECT_FALSE(writer.Commit());
}

TEST(SafeFileWriter, FailedRenameKeepsTargetAndRemovesTemporary)
{
    CTempDir dir;
    // A folder in the target's place cannot be replaced by a file.
    const auto target = dir / "taken";
    std::filesystem::create_directory(target);
    {
        CSafeFileWriter writer(target);
        ASSERT_TRUE(writer.Write("x", 1));
        EXPECT_FALSE(writer.Commit());
    }
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(SafeFileWriter, WriteProtectedFilesAreNotReplaced)
{
    // The folder allows the rename, but the file itself is read-only.
    CTempDir dir;
    const auto target = dir / "frame.fits";
    WriteText(target, "kept");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    {
        CSafeFileWriter writer(target);
        EXPECT_FALSE(writer.IsOpen());
        EXPECT_EQ(writer.ErrorText(), "The file is write-protected.");
        EXPECT_FALSE(writer.Write("x", 1));
        EXPECT_FALSE(writer.Commit());
    }
    EXPECT_EQ(ReadAll(target), "kept");
    EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(SafeFileWriter, AnotherUsersFileIsNotReplaced)
{
    // Another user's file (mode 644) in a folder everybody may write: the
    // rename would succeed, but the user could not write the file.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    CTempDir dir;
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    const auto target = dir / "theirs.tif";
    WriteText(target, "theirs");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        CSafeFileWriter writer(target);
        const bool bRefused = !writer.IsOpen() && writer.ErrorText() == "The file is write-protected.";
        ::_exit(bRefused ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    EXPECT_EQ(ReadAll(target), "theirs");
    EXPECT_EQ(FilesIn(dir.Path()), 1);
}

TEST(SafeFileWriter, NamesUpToTheLimitCanBeSaved)
{
    CTempDir dir;
    const std::string strUtf8Char = "\xC3\xA9";  // two bytes
    struct tCase {
        const char* pszWhat;
        std::string strName;
    };
    const tCase cases[] = {
        {"short", "a.fit"},
        {"241 bytes", std::string(237, 'n') + ".fit"},
        {"242 bytes", std::string(238, 'n') + ".fit"},
        {"250 bytes", std::string(246, 'n') + ".fit"},
        {"255 bytes", std::string(251, 'n') + ".fit"},
        {"255 bytes of two-byte characters and an odd tail",
         [&] {
             std::string s;
             while (s.size() + 2 <= 250)
                 s += strUtf8Char;
             return s + ".fits";
         }()},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_LE(c.strName.size(), 255u);
        const auto target = dir / c.strName;
        CSafeFileWriter writer(target);
        ASSERT_TRUE(writer.IsOpen()) << writer.ErrorText();
        const std::string strTemp = writer.TempPath().filename().string();
        EXPECT_LE(strTemp.size(), 255u);
        EXPECT_EQ(strTemp.front(), '.');
        ASSERT_TRUE(writer.Write("data", 4));
        ASSERT_TRUE(writer.Commit()) << writer.ErrorText();
        EXPECT_EQ(ReadAll(target), "data");
    }
    EXPECT_EQ(FilesIn(dir.Path()), static_cast<int>(std::size(cases)));
    // Two long names alike in their first 240 bytes have different stems.
    const std::string a = std::string(240, 'x') + "-one.fits", b = std::string(240, 'x') + "-two.fits";
    EXPECT_NE(CSafeFileWriter::TempStem(a, 255), CSafeFileWriter::TempStem(b, 255));
    EXPECT_EQ(CSafeFileWriter::TempStem("m31.fit", 255), ".m31.fit");
}

TEST(SafeFileWriter, SymbolicLinkIsSavedThrough)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "links");
    const auto real = dir / "data" / "m42.fits";
    WriteText(real, "old");
    const auto link = dir / "links" / "m42.fits";
    std::filesystem::create_symlink("../data/m42.fits", link);
    const auto dangling = dir / "links" / "new.fits";
    std::filesystem::create_symlink("../data/new.fits", dangling);

    for (const auto& [path, named] : {std::pair{link, real}, std::pair{dangling, dir / "data" / "new.fits"}}) {
        CSafeFileWriter writer(path);
        ASSERT_TRUE(writer.IsOpen()) << writer.ErrorText();
        EXPECT_EQ(writer.TempPath().parent_path(), dir / "data");  // beside the file, on its file system
        ASSERT_TRUE(writer.Write("new", 3));
        ASSERT_TRUE(writer.Commit()) << writer.ErrorText();
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(ReadAll(named), "new");
    }
    EXPECT_EQ(FilesIn(dir / "data"), 2);
    EXPECT_EQ(FilesIn(dir / "links"), 2);

    // Links that lead round in a circle name no file.
    std::filesystem::create_symlink("b", dir / "links" / "a");
    std::filesystem::create_symlink("a", dir / "links" / "b");
    CSafeFileWriter circle(dir / "links" / "a");
    EXPECT_FALSE(circle.IsOpen());
    EXPECT_EQ(circle.ErrorText(), "The file's link cannot be followed: " + std::string(std::strerror(ELOOP)));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "links" / "a"));
}

TEST(SafeFileWriter, HardLinkedFileKeepsAllItsNames)
{
    CTempDir dir;
    const auto first = dir / "a.fits";
    const auto second = dir / "b.fits";
    WriteText(first, std::string(5000, 'o'));
    std::filesystem::create_hard_link(first, second);
    std::filesystem::permissions(first, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct stat before;
    ASSERT_EQ(::stat(first.c_str(), &before), 0);
    for (const std::string& text : {std::string("shorter"), std::string(3 << 20, 'L')}) {
        CSafeFileWriter writer(second);
        ASSERT_TRUE(writer.Write(text.data(), text.size()));
        ASSERT_TRUE(writer.Commit()) << writer.ErrorText();
        EXPECT_EQ(ReadAll(first), text);
        EXPECT_EQ(ReadAll(second), text);
    }
    struct stat after;
    ASSERT_EQ(::stat(first.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(FilesIn(dir.Path()), 2);
}

TEST(SafeFileWriter, LeftoversOfKilledSavesGoAtTheNextSave)
{
    CTempDir dir;
    const auto target = dir / "stack.fits";
    WriteText(target, "old");
    // What killed saves left: two of this target, one of another file.
    WriteText(dir / ".stack.fits.abcd1234.tmp", "half");
    WriteText(dir / ".stack.fits.zz99zz99.tmp", "half");
    WriteText(dir / ".other.fits.abcd1234.tmp", "half of another file");
    WriteText(dir / ".stack.fits.notatag.tmp.keep", "not a temporary name");
    // A save of the same target still under way keeps its file.
    CSafeFileWriter running(target);
    ASSERT_TRUE(running.Write("running", 7));
    {
        CSafeFileWriter writer(target);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_FALSE(std::filesystem::exists(dir / ".stack.fits.abcd1234.tmp"));
        EXPECT_FALSE(std::filesystem::exists(dir / ".stack.fits.zz99zz99.tmp"));
        EXPECT_TRUE(std::filesystem::exists(dir / ".other.fits.abcd1234.tmp"));
        EXPECT_TRUE(std::filesystem::exists(dir / ".stack.fits.notatag.tmp.keep"));
        EXPECT_TRUE(std::filesystem::exists(running.TempPath()));
        ASSERT_TRUE(writer.Write("new", 3));
        ASSERT_TRUE(writer.Commit());
    }
    ASSERT_TRUE(running.Commit()) << running.ErrorText();
    EXPECT_EQ(ReadAll(target), "running");
    EXPECT_EQ(FilesIn(dir.Path()), 3);
}

TEST(SafeFileWriter, WriteFailuresGiveTheirReason)
{
    CTempDir dir;
    {
        // No folder to create the file in.
        CSafeFileWriter writer(dir / "missing" / "x.fits");
        EXPECT_EQ(writer.ErrorText(), "The file cannot be created: No such file or directory");
    }
    // A file-size limit stands in for a full disk: the write is refused by
    // the system, and its reason reaches the text.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string strError;
    bool bWrote = true, bCommitted = true;
    {
        CSafeFileWriter writer(dir / "big.fits");
        const std::string text(100000, 'x');
        bWrote = writer.Write(text.data(), text.size());
        bCommitted = writer.Commit();
        strError = writer.ErrorText();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(bWrote && bCommitted);
    EXPECT_EQ(strError, "Writing the file failed: " + std::string(std::strerror(EFBIG)));
    EXPECT_EQ(FilesIn(dir.Path()), 0);
}

// A save over a file with two names, killed at random points from start to
// end: once the interrupted copy is finished (by the program's next start
// or the next save of the file), both names are still one file and hold
// either the whole old or the whole new data; nothing is left beside it.
TEST(SafeFileWriter, KilledInPlaceSavesAreFinishedOrLeaveTheOldData)
{
    namespace fs = std::filesystem;
    CTempDir dir;
    const fs::path files = dir / "images";
    const fs::path journals = dir / "journals";
    fs::create_directories(files);
    fs::create_directories(journals);
    const fs::path first = files / "m42.fits";
    const fs::path second = files / "m42 copy.fits";
    auto pattern = [](std::size_t nBytes, unsigned nSeed) {
        std::string s(nBytes, '\0');
        for (std::size_t i = 0; i < nBytes; ++i)
            s[i] = static_cast<char>((i * 2654435761u + nSeed) >> 7);
        return s;
    };
    const std::string strOld = pattern(3 << 20, 1);
    const std::string strNew = pattern(5 << 20, 2);
    CSafeFileWriter::SetJournalFolder(journals);

    // The save; with a pipe, it says when its data are written and only the
    // commit (the journal and the copy into place) is left.
    auto save = [&](int nReadyFd = -1) {
        CSafeFileWriter writer(second);
        if (!writer.Write(strNew.data(), strNew.size()))
            return false;
        if (nReadyFd >= 0 && ::write(nReadyFd, "c", 1) != 1)
            return false;
        return writer.Commit();
    };
    auto reset = [&] {
        fs::remove(first);
        fs::remove(second);
        WriteText(first, strOld);
        fs::create_hard_link(first, second);
    };
    // How long a whole save and its commit take here, to spread the kills.
    reset();
    const auto t0 = std::chrono::steady_clock::now();
    long nCommitUs = 0;
    {
        CSafeFileWriter writer(second);
        ASSERT_TRUE(writer.Write(strNew.data(), strNew.size()));
        const auto t1 = std::chrono::steady_clock::now();
        ASSERT_TRUE(writer.Commit());
        nCommitUs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t1).count());
    }
    const long nSaveUs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_EQ(ReadAll(first), strNew);

    std::mt19937 gen(41);
    int nKills = 0, nMidCopy = 0, nNew = 0;
    // At least 40 kills, and more until five have hit the copy itself.
    int nRuns = 0;
    for (int nRun = 0; nRun < 40 || (nMidCopy < 5 && nRun < 160); ++nRun, ++nRuns) {
        reset();
        // A quarter of the kills fall anywhere in the save, the rest in its
        // commit.
        const bool bInCommit = nRun % 4 != 0;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            ::_exit(save(bInCommit ? fds[1] : -1) ? 0 : 1);
        }
        ::close(fds[1]);
        char c = 0;
        if (bInCommit) {
            ASSERT_EQ(::read(fds[0], &c, 1), 1);
        }
        ::close(fds[0]);
        const long nSpan = bInCommit ? nCommitUs : nSaveUs;
        std::uniform_int_distribution<long> delay(0, nSpan + nSpan / 10);
        ::usleep(static_cast<useconds_t>(delay(gen)));
        ::kill(pid, SIGKILL);
        int nStatus = 0;
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        nKills += WIFSIGNALED(nStatus) ? 1 : 0;
        // A whole journal (ended by its "END" mark) means the copy may have
        // begun, so the new data must win. A kill between creating the
        // journal and writing it leaves it empty or cut short: that copy
        // never started and the old data stay.
        bool bJournal = false;
        for (const auto& entry : fs::directory_iterator(files))
            if (entry.path().extension() == ".journal") {
                const std::string strJournal = ReadAll(entry.path());
                const std::string strEnd("END\0", 4);
                bJournal |= strJournal.size() >= strEnd.size() &&
                            strJournal.compare(strJournal.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
            }
        nMidCopy += bJournal ? 1 : 0;
        // Half the time the program's start finishes it, else the next save.
        if (nRun % 2 == 0) {
            CSafeFileWriter::FinishInterruptedSaves();
        } else {
            CSafeFileWriter next(first);
            ASSERT_TRUE(next.IsOpen());
        }
        struct stat a, b;
        ASSERT_EQ(::stat(first.c_str(), &a), 0);
        ASSERT_EQ(::stat(second.c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << "run " << nRun;
        EXPECT_EQ(a.st_nlink, 2u) << "run " << nRun;
        const std::string strNow = ReadAll(first);
        EXPECT_TRUE(strNow == strOld || strNow == strNew) << "run " << nRun << ": " << strNow.size() << " bytes";
        if (bJournal) {
            EXPECT_EQ(strNow, strNew) << "run " << nRun;
        }
        nNew += strNow == strNew ? 1 : 0;
        // No journal is left; a pointer may outlive a save killed before its
        // journal was written, and is dropped at the next start.
        for (const auto& entry : fs::directory_iterator(files))
            EXPECT_NE(entry.path().extension(), ".journal") << "run " << nRun;
        for (const auto& entry : fs::directory_iterator(journals))
            EXPECT_FALSE(fs::exists(fs::read_symlink(entry.path()))) << "run " << nRun;
    }
    // The next start and the next save leave nothing beside the file.
    CSafeFileWriter::FinishInterruptedSaves();
    EXPECT_EQ(FilesIn(journals), 0);
    ASSERT_TRUE(save());
    EXPECT_EQ(FilesIn(files), 2);
    CSafeFileWriter::SetJournalFolder({});
    std::printf("[ kills ] %d of %d saves killed (save %ld us, commit %ld us): %d during the in-place copy, "
                "%d ended with the new data\n",
                nKills, nRuns, nSaveUs, nCommitUs, nMidCopy, nNew);
    // The kills must have reached the copy itself for the test to mean anything.
    EXPECT_GT(nMidCopy, 0);
}

// A journal that is cut short, or that names a file of another name, is
// never followed into writing anything.
TEST(SafeFileWriter, BrokenJournalsWriteNothing)
{
    namespace fs = std::filesystem;
    CTempDir dir;
    const fs::path target = dir / "a.fits";
    WriteText(target, "old data");
    WriteText(dir / ".a.fits.abcd1234.tmp", "new data");
    // Cut inside its names: the copy never started.
    WriteText(dir / ".a.fits.journal", std::string("QuenMark in-place save 1\na.fi"));
    {
        CSafeFileWriter writer(target);
        ASSERT_TRUE(writer.IsOpen());
    }
    EXPECT_EQ(ReadAll(target), "old data");
    EXPECT_EQ(FilesIn(dir.Path()), 1);
    // A journal beside b.fits that claims to be about a.fits is left alone.
    WriteText(dir / "b.fits", "b");
    WriteText(dir / ".a.fits.abcd1234.tmp", "new data");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    using namespace std::string_literals;
    WriteText(dir / ".b.fits.journal", "QuenMark in-place save 1\na.fits\0.a.fits.abcd1234.tmp\0"s + "8\0"s +
                                           std::to_string(st.st_dev) + "\0"s + std::to_string(st.st_ino) + "\0END\0"s);
    {
        CSafeFileWriter writer(dir / "b.fits");
        ASSERT_TRUE(writer.IsOpen());
    }
    EXPECT_EQ(ReadAll(target), "old data");
    EXPECT_TRUE(fs::exists(dir / ".b.fits.journal"));
    // Nor does it stop a save of b.fits with two names: its own journal
    // takes the place of the foreign one.
    fs::create_hard_link(dir / "b.fits", dir / "b2.fits");
    {
        CSafeFileWriter writer(dir / "b.fits");
        ASSERT_TRUE(writer.Write("new b", 5));
        EXPECT_TRUE(writer.Commit()) << writer.ErrorText();
    }
    EXPECT_EQ(ReadAll(dir / "b2.fits"), "new b");
    EXPECT_EQ(ReadAll(target), "old data");
    EXPECT_FALSE(fs::exists(dir / ".b.fits.journal"));
}
