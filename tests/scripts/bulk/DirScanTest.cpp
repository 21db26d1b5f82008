/*
 * Builds a small directory tree on disk and compares the paths ScanImageDir returns, their order
 * and its report with fixed expectations, then checks NameLess on plain strings. SetUp makes the
 * tree anew for each DirScanTest, and a test adds its own entries before it scans. Scan and P both
 * start from m_Root, so results can be compared as exact strings. The base tree yields four images
 * in the root and two below it, and the expected lists and counts build on these.
 */
#include "scripts/bulk/DirScan.h"

#include "platform/AppSeam.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each extension follows a semicolon, in lower case; shot.NEF must still match.
constexpr const char* kRaw = ";.nef;.cr2";

void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Stops at the nth question.
class CStopAfter : public IOpnInterrupt {
public:
    explicit CStopAfter(int n) : m_nLeft(n) {}
    // The count is tested before it is lowered: with 2, the first two questions get 0, the third
    // and later ones 1.
    int CheckOpnInterrupt() override { return m_nLeft-- <= 0 ? 1 : 0; }

private:
    int m_nLeft;
};

// A tree with every kind of entry the scan must leave out.
class DirScanTest : public ::testing::Test {
protected:
    CTempDir m_Tmp;
    fs::path m_Root;

    void SetUp() override
    {
        // The temporary directory may itself lie behind a link, so it is resolved first; otherwise
        // canonical results would not equal the strings from P.
        m_Root = fs::canonical(m_Tmp.Path()) / "src";
        Touch(m_Root / "b.fit");
        Touch(m_Root / "A.tif");
        Touch(m_Root / "c.txt");
        Touch(m_Root / ".hidden.fit");
        Touch(m_Root / "shot.NEF");
        Touch(m_Root / "sub" / "d.jpg");
        Touch(m_Root / "sub" / "deeper" / "e.fits");
        Touch(m_Root / ".hiddendir" / "f.fit");
        Touch(m_Root / "ro.tif");
        // A file without write permission must still be listed.
        fs::permissions(m_Root / "ro.tif", fs::perms::owner_read | fs::perms::group_read);
        // The name ends like an image, so only the entry's type can rule it out.
        ASSERT_EQ(::mkfifo((m_Root / "pipe.fit").c_str(), 0600), 0);
        // A link back to the root: following it blindly never ends.
        fs::create_directory_symlink(m_Root, m_Root / "sub" / "loop");
        fs::create_directory(m_Root / "folder.fit");
    }

    std::vector<std::string> Scan(bool bRecurse, const std::string& strExcluded = {},
                                  IOpnInterrupt* pInterrupt = nullptr, tScanReport* pReport = nullptr)
    {
        std::vector<std::string> result;
        const tScanReport report = ScanImageDir(pInterrupt, m_Root.string() + "/", bRecurse, strExcluded, kRaw, result);
        if (pReport)
            *pReport = report;
        return result;
    }
    // The path is joined but not normalised, so "sub/../b.fit" reaches the scan in that spelling.
    std::string P(const std::string& strRel) const { return (m_Root / strRel).string(); }
};

TEST_F(DirScanTest, ListsImageFilesSortedThenSubdirectoriesDepthFirst)
{
    // The scan must leave the working directory of the process as it was.
    const fs::path before = fs::current_path();
    EXPECT_EQ(Scan(false), (std::vector<std::string>{P("A.tif"), P("b.fit"), P("ro.tif"), P("shot.NEF")}));
    // Hidden entries, the FIFO, the text file and the directory named like
    // an image are left out; the loop is entered once.
    EXPECT_EQ(Scan(true), (std::vector<std::string>{P("A.tif"), P("b.fit"), P("ro.tif"), P("shot.NEF"), P("sub/d.jpg"),
                                                    P("sub/deeper/e.fits")}));
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(DirScanTest, LinkedDirectoryIsListedUnderItsOwnPathOnce)
{
    // This directory lies beside the root, so only the two links lead to it.
    Touch(m_Tmp / "outside" / "g.fit");
    const fs::path outside = fs::canonical(m_Tmp / "outside");
    fs::create_directory_symlink(outside, m_Root / "link");
    fs::create_directory_symlink(outside, m_Root / "sub" / "again");
    const auto result = Scan(true);
    EXPECT_EQ(std::count(result.begin(), result.end(), (outside / "g.fit").string()), 1);
    // Six images of the base tree plus g.fit.
    EXPECT_EQ(result.size(), 7u);
}

TEST_F(DirScanTest, ExcludedPathIsComparedExactlyAfterCanonicalisation)
{
    // Another spelling of the same file is excluded ...
    EXPECT_EQ(Scan(false, P("sub/../b.fit")), (std::vector<std::string>{P("A.tif"), P("ro.tif"), P("shot.NEF")}));
    // ... a path differing only in case names another file.
    EXPECT_EQ(Scan(false, P("B.fit")).size(), 4u);
    // A link to the file is the file.
    fs::create_symlink(m_Root / "A.tif", m_Tmp / "alias.tif");
    // The alias lies outside the root, so it cannot appear in the result itself.
    EXPECT_EQ(Scan(false, (m_Tmp / "alias.tif").string()),
              (std::vector<std::string>{P("b.fit"), P("ro.tif"), P("shot.NEF")}));
}

TEST_F(DirScanTest, NamesDifferingOnlyInCaseAreTwoFilesInAFixedOrder)
{
    // Needs a file system that tells case apart, or both names would be one file.
    Touch(m_Root / "m.fit");
    Touch(m_Root / "M.fit");
    Touch(m_Root / "a.tif");
    const auto result = Scan(false);
    // Case-insensitive order, ties by the bytes: upper case first.
    EXPECT_EQ(result, (std::vector<std::string>{P("A.tif"), P("a.tif"), P("b.fit"), P("M.fit"), P("m.fit"), P("ro.tif"),
                                                P("shot.NEF")}));
}

TEST_F(DirScanTest, CancelStopsTheScanAndMissingDirectoryReportsNothing)
{
    CStopAfter stop(2);
    tScanReport report;
    const auto partial = Scan(true, {}, &stop, &report);
    EXPECT_TRUE(report.bCancelled);
    // The list is empty although the root holds four images.
    EXPECT_TRUE(partial.empty());

    std::vector<std::string> result;
    const tScanReport missing = ScanImageDir(nullptr, (m_Root / "nowhere").string(), true, {}, kRaw, result);
    EXPECT_FALSE(missing.bCancelled);
    EXPECT_EQ(missing.nUnreadable, 1);
    EXPECT_TRUE(result.empty());
}

TEST(NameOrderTest, SortingInAnyOrderGivesOneOrder)
{
    // The repeated "/d/a.fit" checks that equal names do not upset the sort.
    const std::vector<std::string> sorted{"/d/A.fit", "/d/a.fit",   "/d/a.fit", "/d/ab.fit",   "/d/B.tif",
                                          "/d/b.tif", "/d/b_1.tif", "/d/c",     "/d/sub/x.fit"};
    std::vector<std::string> shuffled = sorted;
    // A fixed seed keeps a failure repeatable.
    std::mt19937 rng(5);
    for (int nTry = 0; nTry < 20; ++nTry) {
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        std::vector<std::string> list = shuffled;
        std::stable_sort(list.begin(), list.end(), NameLess);
        EXPECT_EQ(list, sorted);
    }
}

TEST(NameOrderTest, ComparisonIsAStrictOrder)
{
    // "ab" precedes "AC" because b against c decides before case counts. "Z" follows "_" since z
    // is 122 and _ is 95, while upper case Z would be 90. The byte 0xc3 must compare as 195, above
    // z; as a negative char it would sort first.
    struct tCase {
        const char* a;
        const char* b;
        bool bLess;
    } const kCases[] = {
        {"a", "B", true},         {"B", "a", false}, {"A", "a", true},  {"a", "A", false}, {"a", "a", false},
        {"ab", "AC", true},       {"a", "ab", true}, {"Z", "_", false},  // letters compare as lower case, after '_'
        {"\xc3\xa9", "z", false},                                        // bytes beyond ASCII kept
    };
    for (const tCase& c : kCases)
        EXPECT_EQ(NameLess(c.a, c.b), c.bLess) << c.a << " < " << c.b;
}

}  // namespace
