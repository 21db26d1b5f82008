/*
 * Checks how image groups are read, kept, written and looked up. The first tests feed strings to
 * the parser and the formatter alone; later ones drive CImagesAry with fake documents, real files
 * in temporary folders and an observer that logs what the array reports. Many expected values are
 * plain indices: groups and images are numbered in the order they are read or added, after the two
 * built-in groups, so an extra line in a test's file shifts them. The last tests cover the
 * numbering of result titles and an array that is read on one thread while another changes it.
 */
#include "app/GroupsFile.h"
#include "app/ImagesAry.h"
#include "tests/app/GroupsFakes.h"

#include "imagedata/ImageData.h"
#include "platform/OpnTypes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// Binary mode hands back CR and line feed as they stand on every platform, so comparisons are
// exact to the byte. A file that cannot be opened gives an empty string, not an error, which is
// why the tests check for existence separately.
std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before. The stream is a temporary that closes at the end of the
// statement, so the bytes are on hand for whatever reads the file next.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A document whose answers the tests set through public fields. The closing rules read the
// metrics, offset and mask flags, so a test changes those before it closes the document. The path
// and the name are given separately, which lets a document have a name but no path.
class CFakeDoc : public IGroupedDocument {
public:
    CFakeDoc(std::string strPath, std::string strName, int nType = ImgNormal)
        : m_strPath(std::move(strPath)), m_strName(std::move(strName)), m_nType(nType)
    {}

    std::string GroupPath() const override { return m_strPath; }
    std::string GroupName() const override { return m_strName; }
    int GroupImageType() const override { return m_nType; }
    bool MetricsFileUsable() const override { return m_bMetrics; }
    bool HasGroupOffset() const override { return m_bOffset; }
    bool CropMaskIsWhole() const override { return m_bWholeMask; }
    int ImageIndex() const override { return m_nIndex; }
    void SetImageIndex(int nIndex) override { m_nIndex = nIndex; }

    std::string m_strPath, m_strName;
    int m_nType;
    bool m_bMetrics = true, m_bOffset = false, m_bWholeMask = true;
    // Written by the array through SetImageIndex; -1 until the document is registered.
    int m_nIndex = -1;
};

// Keeps the updates in the order they arrive, so a test can compare the whole sequence and notice
// one too many as well as one missing.
struct CRecorder : IGroupsObserver {
    void ImageUpdated(int nImage, tGroupsUpdate kind) override { updates.emplace_back(nImage, kind); }
    std::vector<std::pair<int, tGroupsUpdate>> updates;
};

TEST(GroupsFile, LinesAsTheyRead)
{
    // Groups are pairs of state and name. Images are pairs of a group and a path, where the group
    // is an index into the groups parsed from the same text, or -1 when no group line came first.
    struct tCase {
        const char* pszName;
        std::string strBytes;
        std::vector<std::pair<int, std::string>> groups;
        std::vector<std::pair<int, std::string>> images;
        int nCorrupt;  // -1: none
    };
    const tCase cases[] = {
        {"active group with blanks around the name", "Group: 1   Moon  \n", {{1, "Moon"}}, {}, -1},
        {"digit straight after the colon: archived", "Group:1 Moon\n", {{2, "Moon"}}, {}, -1},
        {"digit 0: archived", "Group: 0 Moon\n", {{2, "Moon"}}, {}, -1},
        {"no state at all", "Group:\n", {{2, ""}}, {}, -1},
        {"images follow their group",
         "Group: 2 M42\nImage:  /d/a.fit \nImage: /d/b.fit\n",
         {{2, "M42"}},
         {{0, "/d/a.fit"}, {0, "/d/b.fit"}},
         -1},
        {"images before any group", "Image: /d/a.fit\n", {}, {{-1, "/d/a.fit"}}, -1},
        {"comment", "# saved by QuenMark\nGroup: 1 A\n", {{1, "A"}}, {}, -1},
        {"empty line is corrupt, counted from 0", "Group: 1 A\n\nImage: /d/x.fit\n", {{1, "A"}}, {}, 1},
        {"other text is corrupt", "Group: 1 A\nImage: /a\nimage: /b\n", {{1, "A"}}, {{0, "/a"}}, 2},
        {"byte-order mark and CR line ends", "\xEF\xBB\xBFGroup: 1 A\r\nImage: /a\r\n", {{1, "A"}}, {{0, "/a"}}, -1},
        {"last line without its line end", "Group: 1 A\nImage: /a", {{1, "A"}}, {{0, "/a"}}, -1},
    };
    for (const tCase& c : cases) {
        const tGroupsFileContents contents = ParseGroupsFile(c.strBytes);
        std::vector<std::pair<int, std::string>> groups, images;
        for (const auto& g : contents.groups)
            groups.emplace_back(g.nState, g.strName);
        for (const auto& i : contents.images)
            images.emplace_back(i.nGroup, i.strPath);
        EXPECT_EQ(groups, c.groups) << c.pszName;
        EXPECT_EQ(images, c.images) << c.pszName;
        // The optional line number is folded to -1 so that one integer in the table covers both
        // outcomes.
        EXPECT_EQ(contents.nCorruptLine.value_or(-1), c.nCorrupt) << c.pszName;
    }
    EXPECT_EQ(GroupsFileCorruptMessage(0), "QuenMark.ini file corrupted at line 1");
}

TEST(GroupsFile, WriterBytes)
{
    // The third group has a line break in its name, which the line-based format cannot hold, so
    // that group is left out together with its two images.
    const std::vector<tGroupsFileGroup> groups = {
        {GroupSession, "M42"}, {GroupArchived, "Moon"}, {GroupActive, "bad\nname"}};
    // The lists run parallel to the groups: paths[0] belongs to M42. Its second path contains a
    // line break and is skipped, which leaves two images, enough for the group to be written. A
    // session group is stored with state 1.
    const std::vector<std::vector<std::string>> paths = {
        {"/d/a.fit", "/d/b\nc.fit", "/d/c.fit"}, {"/m/1.tif", "/m/2.tif"}, {"/x/1.fit", "/x/2.fit"}};
    EXPECT_EQ(FormatGroupsFile(groups, paths), "Group: 1 M42\nImage: /d/a.fit\nImage: /d/c.fit\n"
                                               "Group: 2 Moon\nImage: /m/1.tif\nImage: /m/2.tif\n");
}

TEST(Groups, ReadWriteRoundTripKeepsGroupsOfTwoSavedImages)
{
    CTempDir dir;
    const auto file = dir / "QuenMark.ini";
    // With the two built-in groups at 0 and 1, M42 becomes group 2, Moon 3 and Lonely 4, which
    // makes five. The images are numbered 0 to 4 in file order.
    WriteBytes(file, "Group: 1 M42\nImage: /d/a.fit\nImage: /d/b.fit\n"
                     "Group: 2 Moon\nImage: /m/1.fit\nImage: /m/2.fit\n"
                     "Group: 1 Lonely\nImage: /l/1.fit\n");
    CImagesAry images;
    EXPECT_EQ(images.ReadGroupsFile(file.string()), 1);
    ASSERT_EQ(images.GroupCount(), 5);
    EXPECT_EQ(images.Group(0).strName, "Dark frames");
    EXPECT_TRUE(images.Group(1).bBuiltIn);
    EXPECT_EQ(images.Image(0).nGroup, 2);
    EXPECT_EQ(images.Image(0).strTitle, "a.fit");
    EXPECT_EQ(images.Image(0).nLocated, 0) << "the file is not there";

    // A new result that is never saved is not written; the lonely group
    // (one image) is forgotten.
    CFakeDoc unsaved("", "M42_reg");
    // Goes into M42 (group 2), which already has two saved images, so the output shows that the
    // unsaved one is dropped without taking its group along.
    images.AddNewImage(unsaved, 2);
    ASSERT_TRUE(images.WriteGroupsFile(file.string()));
    EXPECT_EQ(ReadBytes(file), "Group: 1 M42\nImage: /d/a.fit\nImage: /d/b.fit\n"
                               "Group: 2 Moon\nImage: /m/1.fit\nImage: /m/2.fit\n");
    // The old file was read without a corrupt line, so the write replaces it and keeps no copy.
    EXPECT_FALSE(std::filesystem::exists(dir / "QuenMark.ini.bak"));
}

TEST(Groups, CorruptOrMissingFiles)
{
    CTempDir dir;
    const auto file = dir / "QuenMark.ini";
    {
        // Missing: the built-in groups alone, nothing reported, nothing
        // written while no image is known.
        std::vector<std::string> reports;
        // The callback collects the messages meant for the user, so the test can check their
        // wording and that none came.
        CImagesAry images([&](const std::string& s) { reports.push_back(s); });
        EXPECT_EQ(images.ReadGroupsFile(file.string()), 1);
        EXPECT_EQ(images.GroupCount(), 2);
        EXPECT_TRUE(reports.empty());
        // Having nothing to write counts as success, so a true result does not prove that the file
        // exists.
        EXPECT_TRUE(images.WriteGroupsFile(file.string()));
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    {
        // Corrupt: what came before stands, the message says where, and the
        // first write keeps the whole old file as a .bak.
        const std::string original = "Group: 1 A\nImage: /a/1\nImage: /a/2\n\nGroup: 1 B\nImage: /b/1\nImage: /b/2\n";
        // The empty line is the fourth, so A and its two images are read and B is not. With the
        // built-in groups that makes three groups and two images.
        WriteBytes(file, original);
        std::vector<std::string> reports;
        CImagesAry images([&](const std::string& s) { reports.push_back(s); });
        EXPECT_EQ(images.ReadGroupsFile(file.string()), 0);
        EXPECT_EQ(reports, (std::vector<std::string>{"QuenMark.ini file corrupted at line 4"}));
        EXPECT_EQ(images.GroupCount(), 3);
        EXPECT_EQ(images.ImageCount(), 2);
        ASSERT_TRUE(images.WriteGroupsFile(file.string()));
        EXPECT_EQ(ReadBytes(dir / "QuenMark.ini.bak"), original);
        // Group B is gone from the new file, since it was never read; the .bak is the one place
        // that still has it.
        EXPECT_EQ(ReadBytes(file), "Group: 1 A\nImage: /a/1\nImage: /a/2\n");
    }
    {
        // A write that cannot be made says so and returns false.
        std::vector<std::string> reports;
        // This block relies on the one before it: the file now holds just group A in good order,
        // so reading it reports nothing and the failed write is the single message.
        CImagesAry images([&](const std::string& s) { reports.push_back(s); });
        images.ReadGroupsFile(file.string());
        EXPECT_FALSE(images.WriteGroupsFile((dir / "no such folder" / "QuenMark.ini").string()));
        EXPECT_EQ(reports, (std::vector<std::string>{"Unable to write QuenMark.ini file"}));
    }
}

TEST(Groups, FindOrAddGroupNumbersBusyNames)
{
    CImagesAry images;
    images.ReadGroupsFile("");
    const int nM42 = images.FindOrAddGroup("M42");
    EXPECT_EQ(images.FindOrAddGroup("M42"), nM42) << "an empty group of that name is reused";
    CFakeDoc doc("/d/M42.fit", "M42.fit");
    images.AddNewImage(doc, nM42);
    // M42 now holds an image, so its name is busy and the next call makes M42[2]. That one has no
    // image yet, so asking again returns the same group instead of making M42[3].
    const int nSecond = images.FindOrAddGroup("M42");
    EXPECT_EQ(images.Group(nSecond).strName, "M42[2]");
    EXPECT_EQ(images.FindOrAddGroup("M42"), nSecond) << "M42[2] is still empty";
    EXPECT_EQ(images.FindGroup(""), -1);
    EXPECT_EQ(images.FindOrAddGroup("two\nlines"), -1);
    EXPECT_FALSE(images.RenameGroup(nM42, "a\rb"));
    // The document stays open and registered; its entry merely loses the group, which is why the
    // lookup gives -1.
    images.DeleteGroup(nM42);
    EXPECT_EQ(GroupOfDoc(images, doc), -1);
    EXPECT_EQ(images.FindGroup(""), -1) << "a deleted group is not found by the empty name";
}

TEST(Groups, OpeningAndClosingDocuments)
{
    CTempDir dir;
    const auto file = dir / "QuenMark.ini";
    // Orion becomes group 2, dark1 image 0 and light1 image 1; the checks below use these numbers.
    WriteBytes(file, "Group: 1 Orion\nImage: /d/dark1.fit\nImage: /d/light1.fit\n");
    CImagesAry images;
    CRecorder recorder;
    images.SetObserver(&recorder);
    images.ReadGroupsFile(file.string());

    // A normal image reuses its grouped entry (opened); a dark frame whose
    // path is in a normal group moves to "Dark frames".
    CFakeDoc light("/d/light1.fit", "light1.fit");
    images.AddOpenedImage(light);
    EXPECT_EQ(light.ImageIndex(), 1);
    EXPECT_EQ(GroupOfDoc(images, light), 2);
    CFakeDoc dark("/d/dark1.fit", "dark1.fit", ImgDarkFrame);
    // The path matches image 0, so no new entry is made. The image type outweighs the group stored
    // in the file, and the move is reported as a group change, not as an opening.
    images.AddOpenedImage(dark);
    EXPECT_EQ(GroupOfDoc(images, dark), CImagesAry::kDarkFrameGroup);
    // A new file gets a group named after it; a flat field goes to its group.
    CFakeDoc other("/e/NGC7000.fits", "NGC7000.fits");
    // The extension is left out of the group's name: NGC7000.fits gives NGC7000.
    images.AddOpenedImage(other);
    EXPECT_EQ(images.Group(GroupOfDoc(images, other)).strName, "NGC7000");
    CFakeDoc flat("/e/flat.fit", "flat.fit", ImgFlatField);
    images.AddOpenedImage(flat);
    EXPECT_EQ(GroupOfDoc(images, flat), CImagesAry::kFlatFieldGroup);
    images.AddOpenedImage(flat);  // already registered: nothing happens
    using U = std::vector<std::pair<int, tGroupsUpdate>>;
    // In order: light1 is image 1 and was known, dark1 is image 0 and changed group, then the two
    // unknown files are appended as images 2 and 3. The second call for the flat field adds no
    // fifth update.
    EXPECT_EQ(recorder.updates,
              (U{{1, GroupsUpdateOpened}, {0, GroupsUpdateGroup}, {2, GroupsUpdateNew}, {3, GroupsUpdateNew}}));
    EXPECT_EQ(images.GetImageText(1, true), "/d/light1.fit");
    EXPECT_EQ(images.GetImageText(1, false), "light1.fit");

    // An unregistered document belongs to no group.
    CFakeDoc stranger("/s/x.fit", "x.fit");
    EXPECT_EQ(GroupOfDoc(images, stranger), -1);
    // Image 1 belongs to light1. The number alone must not be believed; the entry has to point
    // back to the same document.
    stranger.SetImageIndex(1);
    EXPECT_EQ(GroupOfDoc(images, stranger), -1) << "an index that is another document's";

    // Closing: the rule of who keeps a group.
    struct tCase {
        // The three flags are the document's answers at the moment it closes, and bKeeps says
        // whether its entry still has a group afterwards.
        const char* pszName;
        bool bMetrics, bOffset, bWholeMask;
        int nType;
        std::string strPath;
        bool bKeeps;
    };
    // A usable metrics file is enough even with an offset and a cropped mask. Without one, the
    // image keeps its group only if it has no offset and its mask is whole. The last three rows
    // have usable metrics and still lose the group, because of the missing path or the image type.
    const tCase cases[] = {
        {"metrics file kept", true, true, false, ImgNormal, "/k/1.fit", true},
        {"no metrics, no offset, whole mask", false, false, true, ImgNormal, "/k/2.fit", true},
        {"no metrics, offset", false, true, true, ImgNormal, "/k/3.fit", false},
        {"no metrics, cropped", false, false, false, ImgNormal, "/k/4.fit", false},
        {"never saved", true, false, true, ImgNormal, "", false},
        {"dark frame", true, false, true, ImgDarkFrame, "/k/5.fit", false},
        {"bias", true, false, true, ImgBias, "/k/6.fit", false},
    };
    for (const tCase& c : cases) {
        CFakeDoc doc(c.strPath, "doc.fit", c.nType);
        doc.m_bMetrics = c.bMetrics;
        doc.m_bOffset = c.bOffset;
        doc.m_bWholeMask = c.bWholeMask;
        images.AddNewImage(doc, 2);
        // Closing does not remove the entry from the array, so this number still leads to it
        // afterwards.
        const int nImage = doc.ImageIndex();
        images.DocClosed(&doc);
        const CImageInfo info = images.Image(nImage);
        EXPECT_EQ(info.nGroup >= 0, c.bKeeps) << c.pszName;
        EXPECT_EQ(info.pDoc, nullptr) << c.pszName;
        EXPECT_EQ(info.strPath, c.strPath) << c.pszName;
        // The update is the same whether or not the group was kept; an observer has to read the
        // entry to learn which.
        EXPECT_EQ(recorder.updates.back(), std::make_pair(nImage, GroupsUpdateClosed)) << c.pszName;
    }
    images.DocClosed(nullptr);
    images.DocClosed(&stranger);  // not its entry: nothing happens
}

TEST(Groups, SavingUnderAClosedImagesPathUngroupsIt)
{
    CImagesAry images;
    images.ReadGroupsFile("");
    const int nGroup = images.FindOrAddGroup("A");
    CFakeDoc b("/d/b.fit", "b.fit");
    images.AddNewImage(b, nGroup);
    // The entry stays as image 0 and keeps its group, so it can now clash with another document
    // saved under the same path.
    images.DocClosed(&b);
    // Resolves to /d/b.fit, the path of the closed image 0.
    CFakeDoc a("/d/./x/../b.fit", "b.fit");
    images.AddNewImage(a, nGroup);
    images.UngroupOtherCopies(a);
    EXPECT_EQ(images.Image(0).nGroup, -1) << "the same file after normalisation";

    // Paths differing only in case are two files.
    CFakeDoc c("/d/C.fit", "C.fit");
    images.AddNewImage(c, nGroup);
    images.DocClosed(&c);
    // The closed image is number 2, after b and a. It is found under its own spelling and not
    // under the one with a small c.
    EXPECT_EQ(images.FindGroupedImage("/d/c.fit", true), -1);
    EXPECT_EQ(images.FindGroupedImage("/d/C.fit", true), 2);
    EXPECT_EQ(images.GetGroupOfPath("/d//C.fit"), nGroup);
}

TEST(Groups, GroupOfPathResolvesLinksAndKeepsCase)
{
    // The night's frames live in a real folder and are reached through a
    // link to it; the group was stored under the linked path.
    CTempDir tmp;
    const std::filesystem::path real = tmp / "frames";
    std::filesystem::create_directories(real / "sub");
    // Needs a file system that tells m31.fit from M31.fit; elsewhere both writes would land in one
    // file and the rows about case could not hold.
    for (const char* pszName : {"m31.fit", "M31.fit", "sub/x.fit"})
        WriteBytes(real / pszName, "x");
    std::filesystem::create_directory_symlink(real, tmp / "night");
    std::filesystem::create_symlink(real / "m31.fit", tmp / "alias.fit");

    CImagesAry images;
    images.ReadGroupsFile("");
    const int nGroup = images.FindOrAddGroup("Lights");
    CFakeDoc open((tmp / "night" / "m31.fit").string(), "m31.fit");
    images.AddNewImage(open, nGroup);
    CFakeDoc closed((tmp / "night" / "sub" / "x.fit").string(), "x.fit");
    images.AddNewImage(closed, nGroup);
    // Closing leaves the stored path and the group in place, so the table covers a closed entry as
    // well as an open one.
    images.DocClosed(&closed);

    // Every path that leads to a grouped file must give its group, whichever spelling was stored.
    // M31.fit exists but was never registered, so its rows show that equal letters are not enough.
    const struct {
        std::filesystem::path path;
        int nExpected;
        const char* pszWhat;
    } cases[] = {
        {real / "m31.fit", nGroup, "the real path of an open image stored through the link"},
        {tmp / "alias.fit", nGroup, "a link to the file itself"},
        {real / "sub" / ".." / "m31.fit", nGroup, "dot-dot through a real folder"},
        {real / "sub" / "x.fit", nGroup, "a closed entry stored through the link"},
        {real / "M31.fit", -1, "a name differing only in case is another file"},
        {tmp / "night" / "M31.fit", -1, "the other file through the link"},
        {real / "missing.fit", -1, "a file that does not exist"},
        {"", -1, "no path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(images.GetGroupOfPath(c.path.string()), c.nExpected) << c.pszWhat;
}

TEST(Groups, ResultTitles)
{
    // One object serves all rows, because it remembers which titles it has handed out. The order
    // of the rows therefore matters.
    CImageTitleLst titles;
    struct tCase {
        std::string strSource;
        int nOpn, nVariant;
        std::string strExpected;  // base + suffix + number
    };
    // A first registered result has no number and repeats count from 1: M42_reg, M42_reg1,
    // M42_reg2. Combine and Merge ignore the source name and number from the first result on, so
    // a.fit and b.fit share one count. A doubled extension goes as a whole: x.fit.fit gives x_cal.
    const tCase cases[] = {
        {"M42.fit", OpnRegister, 0, "M42_reg"},
        {"M42.fit", OpnRegister, 0, "M42_reg1"},
        {"M42.fit", OpnRegister, 0, "M42_reg2"},
        {"a.fit", OpnCombine, 0, "Combine1"},
        {"b.fit", OpnCombine, 0, "Combine2"},
        {"a.fit", OpnMerge, 0, "Merge1"},
        {"m.tif", OpnSplit, 1, "m_G"},
        {"m.tif", OpnSplit, 7, "m_B"},
        {"raw.nef", OpnSplitRaw, 0, "raw_raw_R"},
        {"x.fit.fit", OpnCalibrate, 0, "x_cal"},
        {"d.fit", OpnPreprocess, 0, "d_df"},
        {"d.fit", OpnPreprocess, 1, "d_ff"},
        {"c.fit", OpnCropPad, 0, "c_cp"},
        {"c.fit", OpnCaptureDisplay, 0, "c_dis"},
        {"r.fit", OpnRotateFlip, 1, "r_90D"},
        {"r.fit", OpnRotateFlip, 6, "r_180DF"},
    };
    for (const tCase& c : cases) {
        std::string strBase, strSuffix, strNumber;
        // The second argument lists raw extensions; .fit and .tif are cut off without being in it.
        ASSERT_TRUE(titles.MakeTitle(c.strSource, ";.nef;.cr2", c.nOpn, c.nVariant, strBase, strSuffix, strNumber));
        EXPECT_EQ(strBase + strSuffix + strNumber, c.strExpected);
    }
    std::string strBase, strSuffix, strNumber;
    // This operation has no title of its own, and the call says so by returning false.
    EXPECT_FALSE(titles.MakeTitle("a.fit", "", OpnLocateStars, 0, strBase, strSuffix, strNumber));
}

}  // namespace

namespace {

TEST(GroupsThreads, ReadersOnOtherThreadsSeeWholeEntries)
{
    CImagesAry images;
    images.ReadGroupsFile("");
    // The documents are made before the reader starts and outlive it, so the array is the one
    // thing that changes under the reader.
    std::vector<std::unique_ptr<CFakeDoc>> docs;
    for (int i = 0; i < 200; ++i)
        docs.push_back(std::make_unique<CFakeDoc>("/d/" + std::to_string(i) + ".fit", std::to_string(i) + ".fit"));
    std::atomic<bool> bDone{false};
    std::thread reader([&] {
        // Walks the entries and looks up a path and a group name again and again while the other
        // thread adds and closes. The path is the one of document 5, so that search can hit an
        // entry in the middle of its changes.
        while (!bDone.load()) {
            for (const CImageInfo& info : images.Images())
                EXPECT_TRUE(info.nGroup >= -1);
            images.GetGroupOfPath("/d/5.fit");
            images.FindGroup("7");
        }
    });
    for (auto& doc : docs) {
        images.AddOpenedImage(*doc);
        images.DocClosed(doc.get());
    }
    // Set after the last change, then joined, so the count below is read with no other thread
    // running.
    bDone = true;
    reader.join();
    // Each document has a path of its own and closed entries stay, so 200 documents leave 200
    // entries.
    EXPECT_EQ(images.ImageCount(), 200);
}

}  // namespace
