#include "DocModelFakes.h"

#include "documents/DocMetrics.h"
#include "tests/support/ChildCheck.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace docfakes;

namespace {

class DocSaveTest : public ::testing::Test {
protected:
    CTempDir m_dir;
    tDocWorld m_world;

    CQuenMarkDocModel& OpenNew(const std::string& strName, int nChannels = 1, int nBits = 16, int nWidth = 24,
                               int nHeight = 16)
    {
        const fs::path path = m_dir / strName;
        EXPECT_TRUE(WriteTestImage(path, m_world.app.m_Settings, nWidth, nHeight, nChannels, nBits));
        CQuenMarkDocModel* pDoc = m_world.Open(path);
        EXPECT_TRUE(pDoc);
        return *pDoc;
    }

    // Changes a pixel and marks the image changed.
    static void Touch(CQuenMarkDocModel& doc, std::uint16_t nValue = 1234)
    {
        const std::uint16_t v[3] = {nValue, nValue, nValue};
        doc.m_pImageData->m_pMx->SetPixelWords(0, 0, v);
        doc.CQuenMarkDocData::SetImageModified(true, ModifiedImage, false);
    }

    std::uint16_t ReadPixel(const fs::path& path, int r, int c)
    {
        tDocWorld other;
        CQuenMarkDocModel* pDoc = other.Open(path);
        EXPECT_TRUE(pDoc);
        if (!pDoc)
            return 0;
        std::uint16_t v[3] = {};
        pDoc->m_pImageData->m_pMx->GetPixelWords(r, c, v, MXF_RGB, 0);
        return v[0];
    }
};

}  // namespace

TEST(DocSaveNames, ExtensionOnlyWithinTheFileName)
{
    struct tCase {
        const char* pszName;
        bool bBayer;
        const char* pszExpected;
    } cases[] = {
        {"/data/run.2/m31", false, "/data/run.2/m31.fit"}, {"/data/m31.txt", false, "/data/m31.fit"},
        {"/data/m31.tif", false, "/data/m31.tif"},         {"/data/m31.jpg", false, "/data/m31.jpg"},
        {"/data/m31.tif", true, "/data/m31.fit"},          {"/data/m31.FITS", true, "/data/m31.FITS"},
        {"/data/IMG_1.nef", false, "/data/IMG_1.fit"},     {"/data/.hidden", false, "/data/.hidden.fit"},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(SaveNameFor(c.pszName, c.bBayer), fs::path(c.pszExpected)) << c.pszName;
}

// Save writes the document's file, whatever name the document shows.
TEST_F(DocSaveTest, SaveWritesTheDocumentsPath)
{
    CQuenMarkDocModel& doc = OpenNew("m31.tif", 3, 16);
    doc.m_strName = "m31.tif";  // a relative display name
    Touch(doc, 4321);
    doc.SaveImage();
    EXPECT_FALSE(fs::exists(fs::current_path() / "m31.tif"));
    EXPECT_EQ(ReadPixel(m_dir / "m31.tif", 0, 0), 4321);
    EXPECT_FALSE(doc.m_bImageModified);
    EXPECT_FALSE(doc.m_bModified);
    EXPECT_EQ(doc.m_PathName, m_dir / "m31.tif");
    // A TIFF without metrics gets no metrics file; a one-channel FITS does.
    EXPECT_FALSE(fs::exists(m_dir / "m31.tif.qmx"));
    CQuenMarkDocModel& grey = OpenNew("grey.fit");
    Touch(grey);
    grey.SaveImage();
    EXPECT_TRUE(fs::exists(m_dir / "grey.fit.qmx"));
    ASSERT_FALSE(m_world.images.m_Updated.empty());
    EXPECT_EQ(m_world.images.m_Updated.back(), grey.m_nImageIndex);
}

TEST_F(DocSaveTest, SaveAsNamesFromTheDialog)
{
    CQuenMarkDocModel& doc = OpenNew("a.fit");
    doc.m_PathName.clear();  // as a result never saved
    doc.m_strName = "Result#3";
    Touch(doc);

    struct tCase {
        std::optional<fs::path> answer;
        const char* pszMessage;  // none: saved
        fs::path saved;
    } cases[] = {
        {std::nullopt, nullptr, {}},
        {m_dir / "out.txt", "Unsupported file type", {}},
        {m_dir / "out.tif", nullptr, m_dir / "out.tif"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer->string() : "cancelled");
        m_world.app.Clear();
        m_world.docApp.m_SaveAnswer = c.answer;
        doc.SaveImage();
        EXPECT_EQ(m_world.docApp.m_LastProposal, fs::path("Result"));
        const auto messages = m_world.app.Messages();
        if (c.pszMessage) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].strText.find(c.pszMessage), std::string::npos);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        if (!c.saved.empty()) {
            EXPECT_TRUE(fs::exists(c.saved));
            EXPECT_EQ(doc.m_PathName, c.saved);
            EXPECT_EQ(doc.m_nFileType, ImageFileTIFF);
            EXPECT_FALSE(doc.m_bImageModified);
        }
    }
}

// A partial save writes only the stars' pixels to another file and leaves
// the document as it was; it may not replace the document's own file.
TEST_F(DocSaveTest, PartialSaves)
{
    CQuenMarkDocModel& doc = OpenNew("p.fit");
    CImageData& image = *doc.m_pImageData;
    image.m_StarsMask.InitEmpty(16, 24);
    image.m_StarsMask.m_Spans[2] = {3, 6};
    image.m_bHasStarsMask = true;
    Touch(doc);
    const auto ownBytes = FileBytes(doc.m_PathName);
    m_world.app.m_bScriptRunning = true;

    struct tCase {
        int nOperand;
        fs::path target;
        bool bWritten;
    } cases[] = {
        {1, m_dir / "stars.fit", true},
        {2, m_dir / "background.fit", true},
        {1, m_dir / "p.fit", false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.target.string());
        m_world.docApp.m_Operands = tScriptOperands{{c.nOperand}, {}};
        doc.SaveAsForScript(c.target);
        EXPECT_EQ(doc.m_PathName, m_dir / "p.fit");
        EXPECT_TRUE(doc.m_bImageModified);
        EXPECT_TRUE(doc.m_bModified);
        EXPECT_FALSE(fs::exists(c.target.string() + ".qmx") && c.bWritten);
        if (!c.bWritten) {
            EXPECT_EQ(FileBytes(c.target), ownBytes);
            continue;
        }
        const std::uint16_t inside = ReadPixel(c.target, 2, 4);
        const std::uint16_t outside = ReadPixel(c.target, 5, 10);
        if (c.nOperand == 1) {
            EXPECT_NE(inside, 0);
            EXPECT_EQ(outside, 0);
        } else {
            EXPECT_EQ(inside, 0);
            EXPECT_NE(outside, 0);
        }
    }
}

TEST_F(DocSaveTest, NeverOverAnotherOpenDocument)
{
    CQuenMarkDocModel& a = OpenNew("a.fit");
    CQuenMarkDocModel& b = OpenNew("b.fit");
    (void)b;
    const auto bBytes = FileBytes(m_dir / "b.fit");
    Touch(a);
    // From Save All, from a script and from the dialog.
    a.SaveToDirectory(m_dir / "b.fit");
    m_world.app.m_bScriptRunning = true;
    m_world.docApp.m_Operands = tScriptOperands{};
    a.SaveAsForScript(m_dir / "./b.fit");
    m_world.app.m_bScriptRunning = false;
    m_world.docApp.m_SaveAnswer = m_dir / "b.fit";
    a.OnFileSaveAs();
    EXPECT_EQ(FileBytes(m_dir / "b.fit"), bBytes);
    EXPECT_EQ(a.m_PathName, m_dir / "a.fit");
    EXPECT_EQ(m_world.app.Messages().size(), 3u);
    EXPECT_TRUE(a.m_bImageModified);
}

// A save that fails leaves the file it would have replaced as it was.
TEST_F(DocSaveTest, FailedSaveLeavesTheTargetUntouched)
{
    CQuenMarkDocModel& doc = OpenNew("big.tif", 3, 16, 200, 150);
    const fs::path target = m_dir / "big.tif";
    const auto before = FileBytes(target);
    Touch(doc);

    // A full disk: writes beyond a small size fail.
    {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        doc.SaveImage();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, SIG_DFL);
    }
    EXPECT_EQ(FileBytes(target), before);
    EXPECT_TRUE(doc.m_bImageModified);

    // Released pixels are never written over the file.
    doc.CQuenMarkDocData::SetImageModified(true, ModifiedImage, false);
    doc.m_pImageData->m_bDataPresent = false;
    doc.SaveToDirectory(target);
    doc.m_pImageData->m_bDataPresent = true;
    EXPECT_EQ(FileBytes(target), before);
}

// A folder the user may not write: the save fails and leaves the file and
// the changes as they were. Root may write any folder, so under root the
// save runs in a child process as another user (nobody).
TEST_F(DocSaveTest, FailedSaveInAReadOnlyFolder)
{
    const fs::path folder = m_dir / "locked";
    const fs::path target = m_dir / "big.tif";
    ASSERT_TRUE(WriteTestImage(target, m_world.app.m_Settings, 40, 30, 3, 16));
    const auto before = FileBytes(target);
    fs::create_directory(folder);
    const fs::path locked = folder / "big.tif";
    fs::copy_file(target, locked);
    const bool bAsAnotherUser = ::geteuid() == 0;
    const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms reachable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (bAsAnotherUser) {
        // The other user owns the file and may write it, but not the
        // folder it is in.
        fs::permissions(m_dir.Path(), fs::perms::owner_all | reachable);
        ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
        fs::permissions(locked, readable | fs::perms::owner_write);
        fs::permissions(folder, readable | reachable);
    } else {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        if (::access(folder.c_str(), W_OK) == 0) {
            fs::permissions(folder, fs::perms::owner_all);
            GTEST_SKIP() << "running with rights that ignore folder permissions";
        }
    }

    // 0 when the save was refused, said why, and the document still holds
    // its changes.
    enum { kRefused = 0, kNotOpened = 3, kClaimedSaved = 4, kUserNotChanged = 5, kNoReason = 6 };
    const auto saveRefused = [&]() -> int {
        CQuenMarkDocModel& copy = m_world.NewDoc();
        if (!copy.OnOpenDocument(locked))
            return kNotOpened;
        Touch(copy);
        m_world.app.Clear();
        if (copy.SaveToDirectory(locked) || !copy.m_bImageModified)
            return kClaimedSaved;
        for (const auto& message : m_world.app.Messages())
            if (message.strText.find("Unable to save the image") != std::string::npos &&
                message.strText.find("Permission denied") != std::string::npos)
                return kRefused;
        return kNoReason;
    };
    int nOutcome = kRefused;
    if (bAsAnotherUser) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(kUserNotChanged);
            ::_exit(saveRefused());
        }
        int nStatus = 0;
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        nOutcome = WEXITSTATUS(nStatus);
    } else {
        nOutcome = saveRefused();
    }
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(nOutcome, kRefused) << "3: the copy did not open, 4: the save claimed success, "
                                     "5: the child could not become another user, 6: no box gave the reason";
    EXPECT_EQ(FileBytes(locked), before);
}

TEST_F(DocSaveTest, ScriptOperandsOfSaveAll)
{
    CQuenMarkDocModel& doc = OpenNew("s.fit", 3, 16);
    m_world.app.m_bScriptRunning = true;
    struct tCase {
        std::deque<int> ints;
        const char* pszTarget;
        int nOrigin, nLayout, nQuality;
    } cases[] = {
        {{2, 1, 90}, "s2.fit", 1, 0, -1},
        {{2, 1, 90}, "s2.jpg", -1, -1, 90},
        {{1, 2, 150}, "s3.jpg", -1, -1, 75},  // quality out of range: the settings'
        {{9, 0, 50}, "s3.fit", 0, 0, -1},     // origin out of range: the settings'
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszTarget);
        m_world.docApp.m_Operands = tScriptOperands{c.ints, {}};
        doc.m_FITSParms.m_nAxisOrigin = 0;
        doc.SaveToDirectory(m_dir / c.pszTarget);
        EXPECT_TRUE(fs::exists(m_dir / c.pszTarget));
        if (c.nOrigin >= 0) {
            EXPECT_EQ(doc.m_FITSParms.m_nAxisOrigin, c.nOrigin);
            EXPECT_EQ(doc.m_FITSParms.m_nColourLayout, c.nLayout);
        }
        if (c.nQuality >= 0) {
            EXPECT_EQ(doc.m_nJPEGQuality, c.nQuality);
        }
    }
}

TEST_F(DocSaveTest, SaveQuestionWhenClosing)
{
    struct tCase {
        int nAnswer;
        bool bResult;
        bool bSaved;
    } cases[] = {
        {MbIdYes, true, true},
        {MbIdNo, true, false},
        {MbIdCancel, false, false},
    };
    int n = 0;
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.nAnswer);
        CQuenMarkDocModel& doc = OpenNew("q" + std::to_string(n++) + ".tif", 3, 8);
        Touch(doc, 77);
        m_world.app.QueueAnswer(c.nAnswer);
        EXPECT_EQ(doc.SaveModified(), c.bResult);
        EXPECT_EQ(m_world.app.Messages().back().strText, "Save changes to " + doc.m_strName + "?");
        EXPECT_EQ(doc.m_bImageModified, !c.bSaved);
    }

    // Only the metrics changed: no question, the metrics file is written.
    m_world.app.Clear();
    CQuenMarkDocModel& doc = OpenNew("metrics.tif", 3, 8);
    doc.m_pImageData->m_Desc.m_nOriginRow = 4;
    doc.CQuenMarkDocData::SetImageModified(true, ModifiedMetrics, false);
    EXPECT_TRUE(doc.SaveModified());
    EXPECT_TRUE(m_world.app.Messages().empty());
    EXPECT_TRUE(fs::exists(m_dir / "metrics.tif.qmx"));
    EXPECT_FALSE(doc.m_bModified);
}

// Each save carries its own request: the save asked for at the close or
// before the pixels are released offers no part of the image, Save As does,
// and a part chosen once is written once: the next save writes the whole
// image again.
TEST_F(DocSaveTest, EachSaveCarriesItsOwnRequest)
{
    CQuenMarkDocModel& doc = OpenNew("r.fit");
    CImageData& image = *doc.m_pImageData;
    image.m_StarsMask.InitEmpty(16, 24);
    image.m_StarsMask.m_Spans[2] = {3, 6};
    image.m_bHasStarsMask = true;
    doc.m_bStarsLocated = true;
    Touch(doc);

    // Save As, the stars only, to another file.
    m_world.docApp.m_SaveAnswer = m_dir / "stars.fit";
    m_world.docApp.m_nDataToSaveAnswer = 1;
    doc.OnFileSaveAs();
    EXPECT_FALSE(m_world.docApp.m_bLastWholeImageOnly);
    EXPECT_EQ(ReadPixel(m_dir / "stars.fit", 5, 10), 0);
    EXPECT_EQ(doc.m_PathName, m_dir / "r.fit");
    EXPECT_TRUE(doc.m_bImageModified);

    // The close-time save, its file gone: the dialog may offer no part, and
    // the whole image is written and becomes the document's file.
    fs::remove(m_dir / "r.fit");
    m_world.docApp.m_SaveAnswer = m_dir / "whole.fit";
    m_world.docApp.m_nDataToSaveAnswer = 0;
    m_world.app.QueueAnswer(MbIdYes);
    EXPECT_TRUE(doc.SaveModified());
    EXPECT_TRUE(m_world.docApp.m_bLastWholeImageOnly);
    EXPECT_EQ(m_world.docApp.m_nPrompts, 2);
    EXPECT_NE(ReadPixel(m_dir / "whole.fit", 5, 10), 0);
    EXPECT_EQ(doc.m_PathName, m_dir / "whole.fit");
    EXPECT_FALSE(doc.m_bImageModified);

    // File > Save afterwards goes straight to the file, whole.
    Touch(doc, 99);
    doc.SaveImage();
    EXPECT_EQ(m_world.docApp.m_nPrompts, 2);
    EXPECT_NE(ReadPixel(m_dir / "whole.fit", 5, 10), 0);
    EXPECT_FALSE(doc.m_bImageModified);
}

// A camera-raw file is never written: saving it makes a FITS file beside it.
TEST_F(DocSaveTest, CameraRawIsSavedAsFITS)
{
    ASSERT_TRUE(WriteTestImage(m_dir / "decoded.tif", m_world.app.m_Settings, 12, 8, 1, 16));
    std::ofstream(m_dir / "identify.txt") << "Filter pattern: RG/GB\nCamera multipliers: 2.0 1.0 1.5 0\n";
    const std::string dir = m_dir.Path().string();
    m_world.app.m_Settings.strRawDecoderPath =
        childcheck::WriteScript(m_dir / "fake-dcraw", "case \"$1\" in\n-i) cat '" + dir +
                                                          "/identify.txt' ;;\n-D) cat '" + dir +
                                                          "/decoded.tif' ;;\nesac\n")
            .string();
    const fs::path raw = m_dir / "IMG_2.nef";
    std::ofstream(raw) << "raw bytes";
    CQuenMarkDocModel* pDoc = m_world.Open(raw);
    ASSERT_TRUE(pDoc);

    // Save As to TIFF is refused for a raw image.
    pDoc->CQuenMarkDocData::SetImageModified(true, ModifiedImage, false);
    m_world.docApp.m_SaveAnswer = m_dir / "IMG_2.tif";
    pDoc->OnFileSaveAs();
    EXPECT_EQ(m_world.app.Messages().back().strText, "Raw images can only be saved in FITS format");
    EXPECT_FALSE(fs::exists(m_dir / "IMG_2.tif"));

    pDoc->SaveImage();
    EXPECT_EQ(FileBytes(raw), std::vector<char>({'r', 'a', 'w', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_TRUE(fs::exists(m_dir / "IMG_2.fit"));
    EXPECT_EQ(pDoc->m_PathName, m_dir / "IMG_2.fit");
    EXPECT_FALSE(pDoc->m_bCameraRaw);
    // The FITS file keeps the raw parameters in its header.
    tDocWorld other;
    CQuenMarkDocModel* pSaved = other.Open(m_dir / "IMG_2.fit");
    ASSERT_TRUE(pSaved);
    EXPECT_EQ(pSaved->m_pImageData->m_Desc.m_nBayerPattern, 0);
}

TEST_F(DocSaveTest, FitsHeaderEdits)
{
    CQuenMarkDocModel& doc = OpenNew("h.fit");
    // Unchanged: nothing marked.
    doc.UpdateFitsHeader(*doc.m_pFITSDesc);
    EXPECT_FALSE(doc.m_bImageModified);

    // A Bayer image takes valid raw cards only.
    CImageDesc& desc = doc.m_pImageData->m_Desc;
    desc.m_nBayerPattern = 0;
    desc.m_dMult[0] = 1.5;
    CFITSDesc edited = *doc.m_pFITSDesc;
    edited.InsertBeforeEnd(CFITSCard::Text(KwBayerPat, -1, "'BG/GR'"));
    edited.InsertBeforeEnd(CFITSCard::Real(KwCamMult, 1, 0.0));
    edited.InsertBeforeEnd(CFITSCard::Real(KwCamMult, 3, 2.5));
    doc.UpdateFitsHeader(edited);
    EXPECT_TRUE(doc.m_bImageModified);
    EXPECT_EQ(desc.m_nBayerPattern, 3);
    EXPECT_DOUBLE_EQ(desc.m_dMult[0], 1.5);
    EXPECT_DOUBLE_EQ(desc.m_dMult[2], 2.5);
    EXPECT_EQ(doc.m_pImageData->m_pMx->m_nBayerPattern, 3);
}

// Paths are used whole, however long.
TEST_F(DocSaveTest, LongPaths)
{
    fs::path folder = m_dir.Path();
    for (int i = 0; i < 6; ++i)
        folder /= std::string(50, static_cast<char>('a' + i));
    fs::create_directories(folder);
    const fs::path path = folder / "long-name-image.fit";
    ASSERT_GT(path.string().size(), 300u);
    ASSERT_TRUE(WriteTestImage(path, m_world.app.m_Settings, 20, 10, 1, 16));
    CQuenMarkDocModel* pDoc = m_world.Open(path);
    ASSERT_TRUE(pDoc);
    EXPECT_EQ(pDoc->m_PathName, path);
    Touch(*pDoc, 999);
    pDoc->SaveImage();
    EXPECT_FALSE(pDoc->m_bImageModified);
    EXPECT_TRUE(fs::exists(path.string() + ".qmx"));
    EXPECT_EQ(ReadPixel(path, 0, 0), 999);
    pDoc->ReleaseImageData();
    EXPECT_TRUE(pDoc->ReloadImageData());
}
