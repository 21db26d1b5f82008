#include "platform/SafeFileWriter.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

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
