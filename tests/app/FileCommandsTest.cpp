/*
 * Exercises the commands that save, close and open several images at once, using a fake
 * application and fake documents that record what was asked of them. A save really writes a small
 * file into a temporary directory, so later runs in the same test meet the files of earlier ones,
 * and the order of runs matters. The builders for opening a group or a directory return steps and
 * notes, which are checked without opening an image. The last test covers the script folder and
 * the raw suffix settings.
 */
#include "app/FileCommands.h"
#include "app/ProfileStore.h"
#include "app/Settings.h"

#include "tests/support/TempDir.h"
#include "tests/support/MemoryProfileStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// A document whose save writes a small file and records where.
class FakeFileDoc : public IFileCmdDoc {
public:
    std::string strName;
    std::string strPath;
    tImageFileType nType = ImageFileTIFF;
    bool bCameraRaw = false;
    bool bBayer = false;
    bool bModified = false;
    bool bScriptMark = false;
    bool bData = true;
    bool bReloadFails = false;
    int nGroup = 0;
    std::vector<fs::path> savedTo;
    // -1 stays until SetSaveOptions is called, which shows whether a save left the document's
    // options alone.
    int nQuality = -1;

    FakeFileDoc(std::string name, std::string path = {}) : strName(std::move(name)), strPath(std::move(path)) {}

    std::string Name() const override { return strName; }
    std::string PathName() const override { return strPath; }
    tImageFileType FileType() const override { return nType; }
    bool IsCameraRaw() const override { return bCameraRaw; }
    bool IsBayer() const override { return bBayer; }
    bool IsModified() const override { return bModified; }
    bool HasScriptMark() const override { return bScriptMark; }
    bool IsDataPresent() const override { return bData; }
    // Assigns and returns: a successful reload leaves the data present, so a second save has
    // nothing to reload.
    bool ReloadImageData() override { return bData = !bReloadFails; }
    void SetSaveOptions(int, int, int nQ) override { nQuality = nQ; }
    // The path is recorded even if the stream cannot be opened, so savedTo shows that a save was
    // asked for, and a read-only target must be refused before this call.
    void SaveToDirectory(const fs::path& path) override
    {
        std::ofstream(path) << strName;
        savedTo.push_back(path);
    }
};

class FakeFileApp : public IFileCmdApp {
public:
    std::vector<FakeFileDoc*> docs;
    std::set<const IFileCmdDoc*> closed;
    std::set<const IFileCmdDoc*> refuse;
    // Closing the key closes the value too.
    std::map<const IFileCmdDoc*, const IFileCmdDoc*> closesAlso;
    std::vector<std::string> opened;
    std::set<std::string> failOpen;
    std::vector<std::string> boxes;
    std::string strWorkingDir;
    bool bClosingSeveral = false;
    int nClosingCalls = 0;

    std::vector<IFileCmdDoc*> CollectDocuments(int nGroup) override
    {
        std::vector<IFileCmdDoc*> out;
        for (FakeFileDoc* p : docs)
            if (!closed.count(p) && (nGroup < 0 || p->nGroup == nGroup))
                out.push_back(p);
        return out;
    }
    bool IsOpen(const IFileCmdDoc* p) override { return !closed.count(p); }
    bool CanClose(IFileCmdDoc& d) override { return !refuse.count(&d); }
    void Close(IFileCmdDoc& d) override
    {
        closed.insert(&d);
        if (closesAlso.count(&d))
            closed.insert(closesAlso[&d]);
    }
    // Counts the calls, so a test can see that the flag was set and also taken back when closing
    // stops early.
    void SetClosingSeveral(bool b) override
    {
        bClosingSeveral = b;
        ++nClosingCalls;
    }
    bool OpenFile(const std::string& s) override
    {
        // Noted before the outcome is known, so opened lists attempts, including those that throw
        // or fail.
        opened.push_back(s);
        if (s.find("throws") != std::string::npos)
            throw std::runtime_error("cannot read");
        return !failOpen.count(s);
    }
    int MessageBox(const std::string& t, const std::string& c, unsigned) override
    {
        boxes.push_back(c + ": " + t);
        return 1;
    }
    void SetWorkingDirectory(const std::string& s) override { strWorkingDir = s; }
};

std::string Dir(const CTempDir& tmp)
{
    return tmp.Path().generic_string() + "/";
}

}  // namespace

TEST(SaveAllNames, FromTheNamesLastComponent)
{
    struct tCase {
        const char* szName;
        tImageFileType nType;
        bool bRaw, bBayer;
        const char* szFile;
    };
    // The last component counts, after either kind of slash, and ".." gives no name. A raw suffix
    // is matched without regard to case and replaced, IMG_1234.NEF becoming IMG_1234.tif, but .nef
    // alone is kept as a stem: .nef.tif. A suffix that already fits is not doubled, and Bayer data
    // goes to .fit even from a TIFF document.
    const tCase cases[] = {
        {"M42_reg", ImageFileTIFF, false, false, "M42_reg.tif"},
        {"IMG_1234.nef", ImageFileFITS, true, false, "IMG_1234.tif"},
        {"IMG_1234.NEF", ImageFileFITS, true, false, "IMG_1234.tif"},
        {"M42.fit", ImageFileFITS, false, false, "M42.fit"},
        {"/data/night/M42.fit", ImageFileFITS, false, false, "M42.fit"},
        {"C:\\data\\M31.jpg", ImageFileJPEG, false, false, "M31.jpg"},
        {"stack", ImageFileJPEG, false, false, "stack.jpg"},
        {"stack", ImageFileFITS, false, false, "stack.fit"},
        {"a/b/../..", ImageFileFITS, false, false, ""},
        {"dir/", ImageFileFITS, false, false, ""},
        {"dir/.nef", ImageFileFITS, true, false, ".nef.tif"},
        {"raw_1", ImageFileTIFF, false, true, "raw_1.fit"},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(SaveAllFileName(c.szName, c.nType, c.bRaw, c.bBayer, ";.nef;.cr2"), c.szFile) << c.szName;
}

TEST(SaveAll, WritesEachTargetOnceAndNeverOverAnotherOpenFile)
{
    CTempDir tmp;
    FakeFileApp app;
    FakeFileDoc fresh("M42_reg");
    FakeFileDoc same1("twin");
    FakeFileDoc same2("other/twin");                      // same last component
    // No such file is on disk yet; the clash below comes from this open document's path alone.
    FakeFileDoc opened("M31.fit", Dir(tmp) + "M31.fit");  // its own file is in the directory
    opened.nType = ImageFileFITS;
    FakeFileDoc clash("M31.fit");  // would overwrite M31.fit
    clash.nType = ImageFileFITS;
    FakeFileDoc elsewhere("/elsewhere/M51.jpg", "/elsewhere/M51.jpg");
    elsewhere.nType = ImageFileJPEG;
    FakeFileDoc released("rel");
    released.bData = false;
    FakeFileDoc broken("broken");
    broken.bData = false;
    // With its reload failing, the document is neither saved nor counted among the skipped.
    broken.bReloadFails = true;
    app.docs = {&fresh, &same1, &same2, &opened, &clash, &elsewhere, &released, &broken};

    tSaveAllRequest req;
    req.strDirectory = Dir(tmp);
    req.nJPEGQuality = 90;
    // Only documents without a path are taken at first, since copy-elsewhere is off. Of the two
    // that map to twin.tif the first in order wins; rel has its data reloaded before the save.
    tSaveAllResult r = SaveImagesToDirectory(app, -1, req, ";.nef;.cr2", nullptr);
    std::vector<std::string> names;
    for (const fs::path& p : r.saved)
        names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"M42_reg.tif", "twin.tif", "rel.tif"}));
    EXPECT_EQ(r.skipped.size(), 2u);  // the second twin and the clash with M31.fit
    EXPECT_EQ(fresh.nQuality, 90);
    EXPECT_TRUE(opened.savedTo.empty());  // saved before: not copied without the box
    EXPECT_EQ(app.strWorkingDir, Dir(tmp));

    // With copy-elsewhere the opened documents are written too, each once
    // (M31.fit by its own document, never by the other one), and existing
    // files stay when asked.
    for (FakeFileDoc* p : app.docs)
        p->savedTo.clear();
    // M42_reg.tif, twin.tif and rel.tif now exist from the first run and are kept; M31.fit and
    // M51.jpg are new, so those two are written.
    req.bCopyElsewhere = true;
    req.bDontOverwrite = true;
    r = SaveImagesToDirectory(app, -1, req, ";.nef;.cr2", nullptr);
    names.clear();
    for (const fs::path& p : r.saved)
        names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"M31.fit", "M51.jpg"}));
    EXPECT_TRUE(clash.savedTo.empty());

    // Read-only files are never overwritten.
    fs::permissions(tmp / "M51.jpg", fs::perms::owner_read, fs::perm_options::replace);
    req.bDontOverwrite = false;
    elsewhere.savedTo.clear();
    SaveImagesToDirectory(app, -1, req, ";.nef;.cr2", nullptr);
    EXPECT_TRUE(elsewhere.savedTo.empty());
    // The second run did not write fresh, and its list was cleared before that, so an entry here
    // means that M42_reg.tif was overwritten in this run.
    EXPECT_FALSE(fresh.savedTo.empty());
}

TEST(SaveAll, UnderAScript)
{
    CTempDir tmp;
    FakeFileApp app;
    FakeFileDoc marked("/old/marked.fit", "/old/marked.fit");
    marked.bScriptMark = true;
    marked.nType = ImageFileFITS;
    marked.bData = false;
    FakeFileDoc unmarked("unmarked");
    app.docs = {&marked, &unmarked};
    tSaveAllRequest req;
    req.strDirectory = Dir(tmp);
    req.nJPEGQuality = 40;

    // (1, ...) turns copy-elsewhere on; the fifth parameter decides do-not-overwrite.
    std::vector<std::int32_t> parms{1, 0, 0, 0, 1};
    std::vector<std::string> echo;
    // The script holds pointers, so refilling parms and echo below changes what the next run reads
    // and writes.
    tSaveAllScript script{&parms, &echo};
    std::ofstream(tmp / "marked.fit") << "x";
    SaveImagesToDirectory(app, -1, req, "", &script);
    EXPECT_TRUE(marked.savedTo.empty());  // exists, and do-not-overwrite
    // The first and the fifth value were used and removed; the three between them stay for the
    // caller.
    EXPECT_EQ(parms, (std::vector<std::int32_t>{0, 0, 0}));

    // With one value there is no fifth, so overwriting is allowed and the existing marked.fit is
    // replaced.
    parms = {1};
    echo.clear();
    SaveImagesToDirectory(app, -1, req, "", &script);
    ASSERT_EQ(marked.savedTo.size(), 1u);
    EXPECT_TRUE(unmarked.savedTo.empty());
    EXPECT_EQ(marked.nQuality, -1);  // a script keeps the document's own options
    // The data was still released before this run: the first one must pass over the existing file
    // before loading anything, or there would be no reload to report here.
    EXPECT_EQ(echo,
              (std::vector<std::string>{"Image data for /old/marked.fit reloaded", "Image /old/marked.fit saved"}));

    // No parameters: both flags off, so the opened document is passed over.
    parms.clear();
    marked.savedTo.clear();
    SaveImagesToDirectory(app, -1, req, "", &script);
    EXPECT_TRUE(marked.savedTo.empty());
}

TEST(SaveAll, NothingOpenStillSetsTheWorkingDirectory)
{
    FakeFileApp app;
    tSaveAllRequest req;
    req.strDirectory = "/tmp/";
    EXPECT_TRUE(SaveImagesToDirectory(app, -1, req, "", nullptr).saved.empty());
    EXPECT_EQ(app.strWorkingDir, "/tmp/");
}

TEST(CloseAll, StopsAtARefusalAndPassesOverClosedDocuments)
{
    FakeFileApp app;
    FakeFileDoc a("a"), b("b"), c("c"), d("d");
    d.nGroup = 1;
    app.docs = {&a, &b, &c, &d};
    // When a takes b along, b is still in the list collected at the start, so a document must be
    // checked with IsOpen before it is asked to close.
    app.closesAlso[&a] = &b;  // b goes with a
    app.refuse.insert(&c);
    EXPECT_FALSE(CloseAllDocuments(app, 0));
    EXPECT_TRUE(app.closed.count(&a) && app.closed.count(&b));
    EXPECT_FALSE(app.closed.count(&c));
    EXPECT_FALSE(app.closed.count(&d));
    EXPECT_FALSE(app.bClosingSeveral);
    // One call to set the flag and one to clear it, the second made although c refused.
    EXPECT_EQ(app.nClosingCalls, 2);
    app.refuse.clear();
    EXPECT_TRUE(CloseAllDocuments(app, -1));
    EXPECT_TRUE(app.closed.count(&d));
}

TEST(OpenGroup, OpensLocatedImagesThatAreNotOpen)
{
    FakeFileApp app;
    FakeFileDoc open("open", "/d/open.fit");
    const std::vector<tGroupImage> images = {{1, true, "/d/a.fit", nullptr},      {1, false, "/d/b.fit", nullptr},
                                             {2, true, "/d/c.fit", nullptr},      {1, true, "/d/open.fit", &open},
                                             {1, true, "/d/throws.fit", nullptr}, {1, true, "/d/bad.fit", nullptr},
                                             {1, true, "/d/z.fit", nullptr}};
    app.failOpen.insert("/d/bad.fit");
    // a and z open. b is not located, c is in group 2 and open.fit has a document, so they are not
    // tried; a throw counts as a failure and the loop goes on to bad and z.
    EXPECT_EQ(OpenGroup(app, images, 1), 2);
    EXPECT_EQ(app.opened, (std::vector<std::string>{"/d/a.fit", "/d/throws.fit", "/d/bad.fit", "/d/z.fit"}));
    EXPECT_TRUE(app.boxes.empty());

    const std::vector<tGroupImage> allOpen = {{1, true, "/d/open.fit", &open}};
    EXPECT_EQ(OpenGroup(app, allOpen, 1), 0);
    EXPECT_EQ(app.boxes, (std::vector<std::string>{"Open group images: No images in this group could be opened"}));
}

TEST(GroupAndDirectoryBuilders, GroupSteps)
{
    FakeFileDoc saved("saved", "/d/saved.fit");
    FakeFileDoc unsaved("Result_1");
    FakeFileDoc changed("changed", "/d/changed.fit");
    changed.bModified = true;
    const std::vector<tGroupImage> images = {{1, true, "/d/a b.fit", nullptr},
                                             {1, true, "/old/saved.fit", &saved},
                                             {1, true, "", &unsaved},
                                             {1, true, "/d/changed.fit", &changed},
                                             {1, false, "/d/unlocated.fit", nullptr}};
    int nId = 0;
    // The id maker gets the prefix Img and appends a running number, which makes _Img1_ for the
    // first step.
    const tOpenSteps s = BuildGroupOpen(
        images, 1, [&](const std::string& p, IFileCmdDoc*) { return "_" + p + std::to_string(++nId) + "_"; });
    ASSERT_EQ(s.steps.size(), 4u);
    EXPECT_EQ(s.steps[0].strOperand, "\"/d/a b.fit\"");
    // The document's present path is used, not /old/saved.fit from the group.
    EXPECT_EQ(s.steps[1].strOperand, "\"/d/saved.fit\"");
    // With no file to name, or with changes the file lacks, the step is bound to the open document
    // itself; each of the two adds a note.
    EXPECT_EQ(s.steps[2].pBound, &unsaved);
    EXPECT_TRUE(s.steps[2].strOperand.empty());
    EXPECT_EQ(s.steps[3].pBound, &changed);
    EXPECT_EQ(s.notes.size(), 2u);
    EXPECT_EQ(s.steps[0].strId, "_Img1_");
}

TEST(GroupAndDirectoryBuilders, DirectorySteps)
{
    CTempDir tmp;
    // A long folder name: no limit on path lengths.
    const fs::path dir = tmp / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(dir);
    for (const char* name : {"a.fit", "b.tif", "c.NEF", "d.txt", "e.jpg"})
        std::ofstream(dir / name) << "x";
    fs::create_directory(dir / "sub.fit");
    const fs::path cwd = fs::current_path();

    tCoreSettings settings;
    settings.nBayerArray = 1;
    auto makeId = [n = 0](const std::string& p, IFileCmdDoc*) mutable { return p + std::to_string(++n); };
    // Strips the quotes round the operand. An empty operand would make substr throw, so this suits
    // only steps that name a file.
    auto names = [](const tOpenSteps& s) {
        std::multiset<std::string> out;
        for (const tOpenStep& step : s.steps)
            out.insert(fs::path(step.strOperand.substr(1, step.strOperand.size() - 2)).filename().string());
        return out;
    };

    struct tCase {
        std::vector<std::int32_t> parms;
        std::vector<double> nums;
        std::multiset<std::string> files;
    };
    // No parameters take the four image files; d.txt and the directory sub.fit appear in no case.
    // The third value narrows by kind: 3 leaves c.NEF, matched despite its capitals, and 2 leaves
    // a.fit.
    const tCase cases[] = {
        {{}, {}, {"a.fit", "b.tif", "c.NEF", "e.jpg"}},
        {{1}, {}, {"a.fit"}},
        {{0, 0, 3}, {}, {"c.NEF"}},
        {{0, 0, 2}, {}, {"a.fit"}},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(names(BuildDirectoryOpen(dir, {c.parms, c.nums}, settings, makeId, {})), c.files);
    EXPECT_EQ(fs::current_path(), cwd);

    // Default raw parameters for raw files; numbers copied with four operands.
    tOpenSteps s = BuildDirectoryOpen(dir, {{0, 0, 3}, {}}, settings, makeId, {});
    ASSERT_EQ(s.steps.size(), 1u);
    EXPECT_EQ(s.steps[0].extraOperands, (std::vector<std::string>{"1", "1.5", "1", "1.5"}));
    EXPECT_EQ(s.steps[0].parms, (std::vector<std::int32_t>{0, 0, 3}));
    // Four given numbers replace the defaults and are written without trailing zeros: 1.25 stays
    // 1.25 and 1 is just 1.
    s = BuildDirectoryOpen(dir, {{0, 0, 3}, {2, 1.25, 1, 0.5}}, settings, makeId, {});
    EXPECT_EQ(s.steps[0].extraOperands, (std::vector<std::string>{"2", "1.25", "1", "0.5"}));

    // TIFF and JPEG files get no parameters; an open file with unsaved changes is bound.
    FakeFileDoc changed("b.tif", (dir / "b.tif").string());
    changed.bModified = true;
    s = BuildDirectoryOpen(dir, {{0, 0, 0}, {}}, settings, makeId, [&](const fs::path& p) -> IFileCmdDoc* {
        return p.filename() == "b.tif" ? &changed : nullptr;
    });
    size_t nBound = 0;
    for (const tOpenStep& step : s.steps) {
        if (step.pBound) {
            ++nBound;
            continue;
        }
        if (step.strOperand.find(".jpg") != std::string::npos) {
            EXPECT_TRUE(step.parms.empty());
        }
    }
    EXPECT_EQ(nBound, 1u);
    EXPECT_EQ(s.notes.size(), 1u);

    // A missing directory gives nothing.
    EXPECT_TRUE(BuildDirectoryOpen(tmp / "none", {}, settings, makeId, {}).steps.empty());
}

TEST(ScriptAndSuffixCommands, Choices)
{
    EXPECT_EQ(ScriptFileChoice("/s").strStartDir, "/s");
    EXPECT_EQ(ScriptDirAfterChoice("/home/u/scripts/run.txt", "/s"), "/home/u/scripts");
    // A bare file name has no folder, so the earlier one is kept.
    EXPECT_EQ(ScriptDirAfterChoice("run.txt", "/s"), "/s");

    CSettingsRec settings;
    CMemoryProfileStore store;
    StoreRawSuffixes(settings, store, ";.nef;.arw");
    // The store gets the suffixes as given, while the settings get an asterisk after each
    // semicolon, ready for matching file names.
    EXPECT_EQ(settings.strRawFilePatterns, ";*.nef;*.arw");
    EXPECT_EQ(store.ReadString(kSettingsSection, "Camera Raw Suffixes"), std::optional<std::string>(";.nef;.arw"));
}
