/*
 * Tests CMetricsFile against real files in a temporary folder, with fake application services that
 * record the messages, status texts and progress calls it makes. gtest builds a new fixture for
 * each test, so nothing carries over from one to the next. File contents come either from
 * WriteFile or raw from WriteBytes, while ReadBytes and FilesIn look at the disk without going
 * through the class. The tests then compare the returned result with what is on disk and with the
 * exact messages recorded.
 */
#include "documents/MetricsFile.h"
#include "documents/MetricsFormat.h"
#include "platform/TextPath.h"
#include "tests/documents/MetricsBytes.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Replaces whatever the file held, since opening an ofstream for output truncates it. Binary mode
// keeps newline bytes from being expanded on Windows, and the stream closes on return, so a reader
// opened next finds all the bytes.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Uses streambuf iterators because they do not skip whitespace as formatted input would. A file
// that cannot be opened gives an empty vector.
std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts entries of any kind directly in the folder, so 1 after a write shows that no temporary
// file stayed beside the metrics file.
std::size_t FilesIn(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class MetricsFileTest : public testing::Test {
protected:
    // Must stay ahead of m_path, whose initializer uses it: members are built in declaration
    // order.
    CTempDir m_dir;
    CFakeAppServices m_app;
    // A folder with a '.' and a name with non-ASCII letters.
    fs::path m_path = m_dir / PathFromUtf8("night.2026") / PathFromUtf8("M31 \xC3\xA9t\xC3\xA9.fit.qmx");

    // Makes only the folder; m_path itself does not exist until a test creates it.
    void SetUp() override { fs::create_directories(m_path.parent_path()); }
};

}  // namespace

TEST_F(MetricsFileTest, MissingFileIsNoMetricsAndNoMessage)
{
    CMetricsFile file(m_path, m_app, true);
    tMetricsRecord rec;
    // Starts as true so that the check below proves ReadFile clears it even when it finds no file.
    bool bOlder = true;
    EXPECT_EQ(file.ReadFile(4, 10, rec, bOlder), tMetricsReadResult::NoFile);
    EXPECT_FALSE(bOlder);
    EXPECT_TRUE(m_app.Messages().empty());
    EXPECT_TRUE(m_app.StatusTexts().empty());
}

TEST_F(MetricsFileTest, WrittenFileReadsBack)
{
    CMetricsFile file(m_path, m_app, true);
    ASSERT_EQ(file.WriteFile(FullRecord()), tMetricsWriteResult::Written);
    // The encoder's own output is the yardstick, so this covers the file handling only; the layout
    // is checked byte by byte in MetricsFormatTest.
    EXPECT_EQ(ReadBytes(m_path), *EncodeMetrics(FullRecord()));
    EXPECT_EQ(FilesIn(m_path.parent_path()), 1u);

    tMetricsRecord rec;
    bool bOlder = true;
    ASSERT_EQ(file.ReadFile(4, 10, rec, bOlder), tMetricsReadResult::Read);
    EXPECT_EQ(rec, FullRecord());
    EXPECT_FALSE(bOlder);
    EXPECT_TRUE(m_app.Messages().empty());
    EXPECT_EQ(m_app.StatusTexts(), (std::vector<std::string>{"Writing metrics data...", "Reading metrics data..."}));
    EXPECT_GT(m_app.ProgressCalls(), 0);
}

TEST_F(MetricsFileTest, WhileAnOperationRunsTheStatusBarIsLeftAlone)
{
    // The false argument is what silences the status texts and progress calls; the same write and
    // read with true produce both.
    CMetricsFile file(m_path, m_app, false);
    ASSERT_EQ(file.WriteFile(FullRecord()), tMetricsWriteResult::Written);
    tMetricsRecord rec;
    bool bOlder;
    ASSERT_EQ(file.ReadFile(4, 10, rec, bOlder), tMetricsReadResult::Read);
    EXPECT_TRUE(m_app.StatusTexts().empty());
    EXPECT_EQ(m_app.ProgressCalls(), 0);
}

// Each way a file is refused, with its message; the record stays as it was.
TEST_F(MetricsFileTest, RefusedFilesGiveTheirMessages)
{
    const std::string strPath = PathToUtf8(m_path);
    const auto full = *EncodeMetrics(FullRecord());
    auto other = full;
    // One wrong letter at the very start makes the file a foreign one, not a corrupted one.
    other[0] = 'q';
    auto version = full;
    // A start block built on the side supplies the offset: 37 bytes of title, 73 of notice, 2 of
    // byte-order mark and 2 of length put the version text at 114. The two arguments fill bytes
    // further on and do not move it.
    version[CMetricsBytes().Start(0, 0).marks.at("version")] = '2';
    struct tCase {
        const char* pszName;
        std::vector<std::uint8_t> bytes;
        int nRows;
        std::string strText;
    };
    // The truncated file keeps 100 bytes and so ends inside the notice, which fills bytes 37 to
    // 109. The size case passes 3 rows for a file of 4; its message gives the file's size first,
    // then the image's.
    const tCase cases[] = {
        {"truncated",
         {full.begin(), full.begin() + 100},
         4,
         "Metrics file: " + strPath + "\r\n\r\nFile is corrupted and will be ignored."},
        {"empty", {}, 4, "Metrics file: " + strPath + "\r\n\r\nFile is corrupted and will be ignored."},
        {"not a metrics file", other, 4,
         "Metrics file: " + strPath + ":\r\n\r\nFile is not a QuenMark Metrics file and will be ignored"},
        {"other version", version, 4,
         "Metrics file: " + strPath +
             "\r\n\r\nFile was created by a different version of this program and will be ignored."},
        {"other image size", full, 3,
         "Metrics file: " + strPath +
             "\r\n\r\nData dimensions (4 x 10) don't match image dimensions (3 x 10) -- metrics data will be ignored"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Without this, messages of earlier cases would add up and the count of one below would
        // fail.
        m_app.Clear();
        WriteBytes(m_path, c.bytes);
        CMetricsFile file(m_path, m_app, true);
        tMetricsRecord rec;
        bool bOlder;
        EXPECT_EQ(file.ReadFile(c.nRows, 10, rec, bOlder), tMetricsReadResult::Failed);
        EXPECT_EQ(rec, tMetricsRecord{});
        const auto messages = m_app.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].strText, c.strText);
        EXPECT_EQ(messages[0].strCaption, "QuenMark metrics");
        EXPECT_EQ(messages[0].nFlags, 0x1030u);
    }
}

TEST_F(MetricsFileTest, EarlierVersionIsReadWithANotice)
{
    // An empty version text: length 1, a NUL.
    CMetricsBytes start;
    start.Start(0, 0);
    const std::size_t nLen = start.marks.at("versionLen");
    auto bytes = *EncodeMetrics(FullRecord());
    std::vector<std::uint8_t> old(bytes.begin(), bytes.begin() + static_cast<long>(nLen));
    // Length 4 and "1.0" with its NUL, 6 bytes in all, give way to a little-endian length of 1 and
    // a lone NUL. The file gets 3 bytes shorter, and everything from sizeWidth on is kept.
    old.insert(old.end(), {1, 0, 0});
    old.insert(old.end(), bytes.begin() + static_cast<long>(start.marks.at("sizeWidth")), bytes.end());
    WriteBytes(m_path, old);

    CMetricsFile file(m_path, m_app, true);
    tMetricsRecord rec;
    bool bOlder = false;
    ASSERT_EQ(file.ReadFile(4, 10, rec, bOlder), tMetricsReadResult::Read);
    EXPECT_TRUE(bOlder);
    EXPECT_EQ(rec, FullRecord());
    const auto messages = m_app.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].strText,
              "Metrics file: " + PathToUtf8(m_path) +
                  "\r\n\r\nFile was created by a different version of this program, but can continue to be used.");
}

TEST_F(MetricsFileTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    CMetricsFile file(m_path, m_app, true);
    ASSERT_EQ(file.WriteFile(FullRecord()), tMetricsWriteResult::Written);
    const auto before = ReadBytes(m_path);

    tMetricsRecord bad = FullRecord();
    bad.starRowCounts = {1, 1, 1, 1};  // four stars counted, three held
    EXPECT_EQ(file.WriteFile(bad), tMetricsWriteResult::Failed);
    EXPECT_EQ(ReadBytes(m_path), before);
    EXPECT_EQ(FilesIn(m_path.parent_path()), 1u);
    const auto messages = m_app.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].strText, "Metrics file: " + PathToUtf8(m_path) + "\r\n\r\nUnable to write file");
    EXPECT_EQ(messages[0].strCaption, "QuenMark metrics");
}

TEST_F(MetricsFileTest, FileThatCannotBeCreatedIsReported)
{
    // The missing folder makes the open fail. This message carries no path and has its own
    // caption, where a failed write names the file.
    CMetricsFile file(m_dir / "no such folder" / "m31.fit.qmx", m_app, true);
    EXPECT_EQ(file.WriteFile(FullRecord()), tMetricsWriteResult::CannotOpen);
    const auto messages = m_app.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].strText, "Unable to open metrics file for writing");
    EXPECT_EQ(messages[0].strCaption, "Metrics file");
    EXPECT_EQ(messages[0].nFlags, 0x1030u);
}

TEST_F(MetricsFileTest, ReadOnlyFileIsNotReplaced)
{
    CMetricsFile file(m_path, m_app, true);
    tMetricsRecord rec = FullRecord();
    ASSERT_EQ(file.WriteFile(rec), tMetricsWriteResult::Written);
    const auto before = ReadBytes(m_path);
    // On POSIX systems a rename over a file depends on the folder's permissions, not the file's,
    // so a read-only file survives only if the writer looks at its permissions.
    fs::permissions(m_path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Makes the new contents differ from the old, so that a replaced file would show in the byte
    // comparison.
    rec.nOriginRow = 99;
    EXPECT_EQ(file.WriteFile(rec), tMetricsWriteResult::CannotOpen);
    EXPECT_EQ(ReadBytes(m_path), before);
    EXPECT_EQ(FilesIn(m_path.parent_path()), 1u);
    ASSERT_EQ(m_app.Messages().size(), 1u);
    EXPECT_EQ(m_app.Messages()[0].strText, "Unable to open metrics file for writing");
}

TEST_F(MetricsFileTest, SomethingOtherThanAFileIsNoMetrics)
{
    CMetricsFile file(m_path, m_app, true);
    tMetricsRecord rec;
    bool bOlder;
    fs::create_directory(m_path);
    EXPECT_EQ(file.ReadFile(4, 10, rec, bOlder), tMetricsReadResult::NoFile);
    // The name must be free again, or mkfifo would fail because it exists.
    fs::remove(m_path);
#ifndef _WIN32
    // A named pipe: opening it would wait for a writer.
    ASSERT_EQ(mkfifo(m_path.c_str(), 0600), 0);
    EXPECT_EQ(file.ReadFile(4, 10, rec, bOlder), tMetricsReadResult::NoFile);
#endif
    EXPECT_TRUE(m_app.Messages().empty());
}
