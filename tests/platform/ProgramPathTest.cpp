/*
 * Checks how the running program finds its own file and how a command name is looked up in a
 * colon-separated folder list. Real files in a temporary folder stand for each kind of candidate,
 * and an empty path means nothing was found.
 */
#include "platform/ProgramPath.h"

#include "tests/support/ChildCheck.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(ProgramPath, ProgramFileIsThisTestProgram)
{
    const fs::path self = ProgramFilePath();
    EXPECT_TRUE(self.is_absolute());
    // Tied to the name of the test binary, so renaming that target means changing this too.
    EXPECT_EQ(self.filename(), "platform_tests");
    EXPECT_TRUE(IsExecutableFile(self));
}

TEST(ProgramPath, SearchTakesTheFirstExecutableInAbsoluteFolders)
{
    CTempDir dir;
    for (const char* psz : {"a", "b", "c", "rel"})
        fs::create_directory(dir / psz);
    // "a" has a plain file of that name, "b" a folder, "c" the program.
    {
        std::ofstream(dir / "a" / "tool") << "not executable";
    }
    fs::create_directory(dir / "b" / "tool");
    childcheck::WriteScript(dir / "c" / "tool", "exit 0\n");
    childcheck::WriteScript(dir / "rel" / "tool", "exit 0\n");

    const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
    EXPECT_EQ(FindExecutableOnPath("tool", a + ":" + b + ":" + c), dir / "c" / "tool");
    EXPECT_EQ(FindExecutableOnPath("tool", a + ":" + b), fs::path());
    EXPECT_EQ(FindExecutableOnPath("tool", ""), fs::path());
    // This file exists and is executable, so only the slash in the name rules it out.
    EXPECT_EQ(FindExecutableOnPath("c/tool", dir.Path().string()), fs::path()) << "a name with a folder";

    // Empty and relative entries mean the current folder: never searched.
    const fs::path old = fs::current_path();
    fs::current_path(dir / "rel");
    const fs::path found = FindExecutableOnPath("tool", "::.:rel:" + a);
    // The current folder belongs to the whole process, so it is restored before the check.
    fs::current_path(old);
    EXPECT_EQ(found, fs::path());
}
