/*
 * Checks reads at given offsets against a file of known contents, and that a path which is no
 * regular file gives a closed object whose reads return 0.
 */
#include "platform/ReadOnlyFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(ReadOnlyFile, ReadsAtOffsetsAndStopsAtTheEnd)
{
    CTempDir dir;
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += static_cast<char>('a' + i % 26);
    std::ofstream(dir / "f.bin", std::ios::binary) << text;

    const CReadOnlyFile file(dir / "f.bin");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 1000u);
    char buf[64];
    // Offset 80 is 3 whole alphabets plus 2, so the text starts at 'c'.
    ASSERT_EQ(file.ReadAt(26 * 3 + 2, buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "cdefg");
    EXPECT_EQ(file.ReadAt(990, buf, sizeof buf), 10u);  // only what is there
    EXPECT_EQ(std::string(buf, 10), text.substr(990));
    EXPECT_EQ(file.ReadAt(1000, buf, sizeof buf), 0u);
    // The largest offset plus the buffer size would wrap round to 63, inside the file.
    EXPECT_EQ(file.ReadAt(~0ull, buf, sizeof buf), 0u);
}

TEST(ReadOnlyFile, MissingFileAndFolderDoNotOpen)
{
    CTempDir dir;
    char c;
    const CReadOnlyFile missing(dir / "none.bin");
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.ReadAt(0, &c, 1), 0u);
    // POSIX open() accepts a folder for reading, so a successful open alone does not prove a file.
    EXPECT_FALSE(CReadOnlyFile(dir.Path()).IsOpen());
}
