/*
 * Exercises the life of an open document after its image is loaded: releasing pixels to save
 * memory, reading them back, importing and clearing metrics, and closing. A test writes a small
 * image into its own temporary folder, opens it through the fake world, changes flags or the disk
 * file, and then checks the document, the image list, the history and the message boxes. Answers
 * to questions are queued before the call that asks them, since the fake application hands them
 * out while that call runs. The document models are driven directly, without a user interface.
 */
#include "DocModelFakes.h"

#include "control/OpnThreadParms.h"
#include "documents/DocMetrics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace docfakes;

namespace {

// Folder and world are made anew for each test, so file names, queued answers and counters do not
// carry over from one test to the next.
class DocCloseTest : public ::testing::Test {
protected:
    CTempDir m_dir;
    tDocWorld m_world;

    // Writes a one-channel, 16-bit image, 30 x 20 unless told otherwise, and opens it in m_world.
    // The reference points at the world's own document, so it must not be used after m_world is
    // gone.
    CQuenMarkDocModel& OpenNew(const std::string& strName, int nWidth = 30, int nHeight = 20)
    {
        const fs::path path = m_dir / strName;
        EXPECT_TRUE(WriteTestImage(path, m_world.app.m_Settings, nWidth, nHeight, 1, 16));
        CQuenMarkDocModel* pDoc = m_world.Open(path);
        EXPECT_TRUE(pDoc);
        return *pDoc;
    }

    // Gives the document one star at row 5, column 6, and a stars mask whose only span, 4 to 9 in
    // row 5, covers it. Pixel (5, 6) is therefore one that a release has to keep, while (10, 20)
    // lies outside the mask. The image needs more than 5 rows.
    static void AddStars(CQuenMarkDocModel& doc)
    {
        CStarInfo star;
        star.m_nRow = 5;
        star.m_nCol = 6;
        star.m_dRow = 5.5;
        star.m_dCol = 6.5;
        star.m_dBrightness = 50.0;
        star.m_nSize = 3;
        // Stars are held in one list per row, so the rows must exist before a star is inserted.
        doc.m_Stars.SetRowCount(doc.m_pImageData->m_Desc.m_nHeight);
        doc.m_Stars.InsertStar(star, -1.0);
        doc.m_bStarsLocated = true;
        CImageData& image = *doc.m_pImageData;
        image.m_StarsMask.InitEmpty(image.m_Desc.m_nHeight, image.m_Desc.m_nWidth);
        image.m_StarsMask.m_Spans[5] = {4, 9};
        image.m_bHasStarsMask = true;
    }
};

}  // namespace

// Release keeps the stars' pixels; reload of the unchanged file brings the
// rest back with the stars, and the statistics are those of the pixels.
TEST_F(DocCloseTest, ReleaseAndReloadAnUnchangedFile)
{
    CQuenMarkDocModel& doc = OpenNew("r.fit");
    AddStars(doc);
    CImageData& image = *doc.m_pImageData;
    // Percentile, white level and a pixel outside the mask are noted before the release, to be
    // compared with what the reload computes from the file.
    const int nWhite = image.GetPercentileLevel(99.0, false);
    const int nLevelWord = image.m_pMx->m_nWhiteWord;
    std::uint16_t before[3] = {};
    image.GetPixelWords(10, 20, before, 0);
    ASSERT_TRUE(doc.CanReleaseImageData());

    doc.ReleaseImageData();
    EXPECT_FALSE(doc.HasImageData());
    std::uint16_t star[3] = {};
    // Row 5, column 6 is inside the mask span, so its value can still be read though HasImageData
    // is already false.
    image.GetPixelWords(5, 6, star, 0);
    EXPECT_EQ(star[0], static_cast<std::uint16_t>(TestSample(5, 6, 0, 16)));

    ASSERT_TRUE(doc.EnsureImageData());
    EXPECT_TRUE(doc.HasImageData());
    // The reload fills the same CImageData object, so pointers to it taken before the release
    // remain valid.
    EXPECT_EQ(doc.m_pImageData.get(), &image);
    // With the full pixels back, the separate store of star pixels is dropped.
    EXPECT_FALSE(image.m_pStarsMx);
    EXPECT_TRUE(doc.m_bStarsLocated);
    EXPECT_EQ(doc.m_Stars.GetStarCount(), 1);
    std::uint16_t after[3] = {};
    image.GetPixelWords(10, 20, after, 0);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(image.m_pMx->m_nWhiteWord, nLevelWord);
    EXPECT_EQ(image.GetPercentileLevel(99.0, false), nWhite);
    // A reload is not a second opening: the history keeps one entry and the image list one image
    // for the document.
    EXPECT_EQ(m_world.history.CountOfType(OpnOpen), 1);
    EXPECT_EQ(m_world.images.CountOf(doc), 1);
    EXPECT_TRUE(m_world.app.Messages().empty());
}

// A file whose shape changed on disk is read afresh: its metrics are read
// again and the stars held in memory go.
TEST_F(DocCloseTest, ReloadOfAChangedFile)
{
    // FITS and TIFF go through the same steps, so the reaction to a changed shape may not depend
    // on the file format.
    for (const char* pszName : {"c.fit", "c.tif"}) {
        SCOPED_TRACE(pszName);
        // Drops the messages of the previous pass, as messages[0] below has to come from this
        // reload.
        m_world.app.Clear();
        CQuenMarkDocModel& doc = OpenNew(pszName);
        AddStars(doc);
        doc.ReleaseImageData();
        ASSERT_FALSE(doc.HasImageData());
        // The 30 x 20 image is replaced by one of 18 x 12, and the last argument, 5, shifts the
        // sample pattern so that old and new pixels can be told apart.
        ASSERT_TRUE(WriteTestImage(m_dir / pszName, m_world.app.m_Settings, 18, 12, 1, 16, 5));
        ASSERT_TRUE(doc.ReloadImageData());
        const auto messages = m_world.app.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages[0].strText.find("Disk file image does not match description in memory"), std::string::npos);
        const CImageData& image = *doc.m_pImageData;
        EXPECT_TRUE(doc.HasImageData());
        EXPECT_EQ(image.m_Desc.m_nWidth, 18);
        EXPECT_EQ(image.m_Desc.m_nHeight, 12);
        EXPECT_EQ(image.m_pMx->m_nCols, 18);
        // Stars and mask were found on the old 20-row picture and have no meaning on the new one.
        // The mask is left empty but sized to the new 12 rows.
        EXPECT_FALSE(doc.m_bStarsLocated);
        EXPECT_FALSE(image.m_bHasStarsMask);
        EXPECT_EQ(image.m_StarsMask.m_nRows, 12);
        std::uint16_t v[3] = {};
        doc.m_pImageData->GetPixelWords(3, 4, v, 0);
        // With the shift of 5, row 3 of the new file holds what the pattern gives for row 8.
        EXPECT_EQ(v[0], static_cast<std::uint16_t>(TestSample(3 + 5, 4, 0, 16)));
        ASSERT_TRUE(doc.m_pFITSDesc);
        EXPECT_TRUE(doc.m_pFITSDesc->FindCard(KwBitpix));
        EXPECT_EQ(m_world.images.CountOf(doc), 1);
    }
    // One opening for each of the two files; the reloads add none.
    EXPECT_EQ(m_world.history.CountOfType(OpnOpen), 2);
}

TEST_F(DocCloseTest, ReloadFailureLeavesTheDataReleased)
{
    CQuenMarkDocModel& doc = OpenNew("f.fit");
    AddStars(doc);
    doc.ReleaseImageData();
    // The file still exists but is filled with 'x', with no FITS header in it, so the reload gets
    // as far as reading and fails there.
    std::ofstream(m_dir / "f.fit", std::ios::trunc) << std::string(2880, 'x');
    // For a required document a failed reload asks whether to go on; Cancel then ends the script
    // with result 3.
    doc.m_bRequired = true;
    m_world.app.QueueAnswer(MbIdCancel);
    EXPECT_FALSE(doc.EnsureImageData());
    EXPECT_FALSE(doc.HasImageData());
    // The reloading mark must be taken back on failure too, while the document still counts as
    // loaded, only without its full pixels.
    EXPECT_FALSE(doc.m_bReloading);
    EXPECT_TRUE(doc.m_bImageLoaded);
    const auto messages = m_world.app.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().strText.find("Press OK to continue, Cancel to quit"), std::string::npos);
    EXPECT_EQ(m_world.docApp.m_nScriptResult, 3);
    // The stars' pixels are still there.
    std::uint16_t star[3] = {};
    doc.m_pImageData->GetPixelWords(5, 6, star, 0);
    EXPECT_EQ(star[0], static_cast<std::uint16_t>(TestSample(5, 6, 0, 16)));
}

TEST_F(DocCloseTest, ReleaseNeedsAReadableFile)
{
    // A modified image: No keeps it, Yes saves and releases.
    CQuenMarkDocModel& doc = OpenNew("m.fit");
    // The qualified name calls the base class's function whatever the derived class declares, and
    // only marks the image as changed.
    doc.CQuenMarkDocData::SetImageModified(true, ModifiedImage, false);
    m_world.app.QueueAnswer(MbIdNo);
    doc.ReleaseImageData();
    EXPECT_TRUE(doc.HasImageData());
    EXPECT_EQ(m_world.app.Messages().back().strText, "Cannot clear image data unless it is saved.  Save now?");
    // After Yes the image is saved first and released second; in the other order the changed
    // pixels would be lost, as the file is what a reload reads.
    m_world.app.QueueAnswer(MbIdYes);
    doc.ReleaseImageData();
    EXPECT_FALSE(doc.HasImageData());
    EXPECT_FALSE(doc.m_bImageModified);

    // A result never saved, and an image whose file went away, keep their pixels.
    CQuenMarkDocModel& result = OpenNew("result.fit");
    // Without a path there is no file from which the pixels could be read back.
    result.m_PathName.clear();
    result.ReleaseImageData();
    EXPECT_TRUE(result.HasImageData());
    CQuenMarkDocModel& gone = OpenNew("gone.fit");
    fs::remove(m_dir / "gone.fit");
    gone.ReleaseImageData();
    EXPECT_TRUE(gone.HasImageData());

    // A Bayer image is never released.
    CQuenMarkDocModel& bayer = OpenNew("bayer.fit");
    bayer.m_pImageData->m_Desc.m_nBayerPattern = 1;
    m_world.app.Clear();
    // The refusal for a Bayer image is silent, unlike the question asked for a modified one.
    bayer.ReleaseImageData();
    EXPECT_TRUE(bayer.HasImageData());
    EXPECT_TRUE(m_world.app.Messages().empty());
}

// Closing unlinks the document from every other document.
TEST_F(DocCloseTest, CloseClearsOtherDocumentsPointers)
{
    CQuenMarkDocModel& a = OpenNew("a.fit");
    CQuenMarkDocModel& b = OpenNew("b.fit");
    CQuenMarkDocModel& c = OpenNew("c.fit");
    CFakeViews views;
    // The fake views count the updates that b receives when its pointers to a are cleared.
    b.m_pViews = &views;
    b.m_pBlueDoc = b.m_pGreenDoc = b.m_pDiffRefDoc = &a;
    b.m_pRefDoc = &a;
    // c is registered against both b and a, so the closing of a makes its registration map
    // unusable as a whole.
    c.m_RegRefDocs = {&b, &a};
    c.m_bHasRegRefDocs = true;
    c.m_bHasRegMap = true;
    c.m_pRefDoc = &b;  // in the same group as a: its registration goes too

    ASSERT_TRUE(a.CanCloseFrame());
    ASSERT_TRUE(a.OnCloseDocument());
    EXPECT_EQ(b.m_pBlueDoc, nullptr);
    EXPECT_EQ(b.m_pGreenDoc, nullptr);
    EXPECT_EQ(b.m_pDiffRefDoc, nullptr);
    EXPECT_EQ(b.m_pRefDoc, nullptr);
    EXPECT_GE(views.m_nUpdates, 1);
    EXPECT_TRUE(c.m_RegRefDocs.empty());
    EXPECT_FALSE(c.m_bHasRegMap);
    // The document object outlives its closing here and can still be examined: the image is gone,
    // the index is back at -1 and the image list no longer has it.
    EXPECT_FALSE(a.m_pImageData);
    EXPECT_EQ(a.m_nImageIndex, -1);
    EXPECT_EQ(m_world.images.CountOf(a), 0);
    // The views are local to this test and are destroyed before m_world, so b must not keep
    // pointing at them.
    b.m_pViews = nullptr;
}

TEST_F(DocCloseTest, CloseGuards)
{
    CQuenMarkDocModel& doc = OpenNew("g.fit");
    // A required document refuses both the question whether it may close and the close itself, and
    // its image stays.
    doc.m_bRequired = true;
    EXPECT_FALSE(doc.CanCloseFrame());
    EXPECT_FALSE(doc.OnCloseDocument());
    EXPECT_EQ(m_world.app.Messages().back().strText,
              "This image is required by the currently executing script or multi-image operation");
    EXPECT_EQ(m_world.app.Messages().back().nFlags, 0x330u);
    EXPECT_TRUE(doc.m_pImageData);
    // The save question of a close is refused the same way, with its box.
    const std::size_t nBoxes = m_world.app.Messages().size();
    EXPECT_FALSE(doc.SaveModified());
    EXPECT_EQ(m_world.app.Messages().size(), nBoxes + 1);
    EXPECT_EQ(m_world.app.Messages().back().nFlags, 0x330u);
    // When the whole program is closing, the requirement no longer holds the document open.
    m_world.docApp.m_bMainClosing = true;
    EXPECT_TRUE(doc.CanCloseFrame());
    EXPECT_TRUE(doc.SaveModified());
    m_world.docApp.m_bMainClosing = false;
    doc.m_bRequired = false;

    // A running operation that will not stop keeps it open.
    doc.m_bInOperation = true;
    // While an operation runs, closing depends on whether the operation agrees to terminate.
    m_world.docApp.m_bTerminate = false;
    EXPECT_FALSE(doc.CanCloseFrame());
    m_world.docApp.m_bTerminate = true;
    doc.m_bInOperation = false;

    // Modified while a script runs: OK closes without saving, Cancel keeps it.
    m_world.app.m_bScriptRunning = true;
    doc.CQuenMarkDocData::SetImageModified(true, ModifiedImage, false);
    m_world.app.QueueAnswer(MbIdCancel);
    EXPECT_FALSE(doc.CanCloseFrame());
    // The flags differ from the 0x330 of the refusal box because this box takes a decision, OK or
    // Cancel, instead of only telling something.
    EXPECT_EQ(m_world.app.Messages().back().nFlags, 0x331u);
    m_world.app.QueueAnswer(MbIdOk);
    EXPECT_TRUE(doc.CanCloseFrame());
}

TEST_F(DocCloseTest, PendingMetricsAreWrittenOnClose)
{
    CQuenMarkDocModel& doc = OpenNew("w.fit");
    AddStars(doc);
    doc.CQuenMarkDocData::SetImageModified(true, ModifiedMetrics, false);
    // Removes a metrics file that may already be there, so the one found after the close was
    // written by the close. Removing a file that does not exist is no error.
    fs::remove(m_dir / "w.fit.qmx");
    ASSERT_TRUE(doc.OnCloseDocument());
    EXPECT_TRUE(fs::exists(m_dir / "w.fit.qmx"));

    // A second world shares no documents with the first, so the star it finds must have come from
    // the metrics file.
    tDocWorld other;
    CQuenMarkDocModel* pReopened = other.Open(m_dir / "w.fit");
    ASSERT_TRUE(pReopened);
    EXPECT_EQ(pReopened->m_Stars.GetStarCount(), 1);
}

TEST_F(DocCloseTest, LastDocumentResetsTheTools)
{
    CQuenMarkDocModel& doc = OpenNew("last.fit");
    // The application's list holds just this document, which makes its closing the closing of the
    // last one.
    m_world.docApp.m_Docs = {&doc};
    ASSERT_TRUE(doc.OnCloseDocument());
    EXPECT_EQ(m_world.docApp.m_nToolResets, 1);
}

TEST_F(DocCloseTest, ImportAndClearMetrics)
{
    CQuenMarkDocModel& source = OpenNew("src.fit");
    AddStars(source);
    source.m_pImageData->m_Desc.m_nOriginRow = 7;
    // Puts src.fit.qmx beside the source image, the file that the import below is told to choose.
    ASSERT_TRUE(WriteMetrics(source, *source.m_pImageData, source.m_PathName, m_world.app, true));

    CQuenMarkDocModel& doc = OpenNew("dst.fit");
    m_world.docApp.m_ImportAnswer = m_dir / "src.fit.qmx";
    doc.ImportMetrics();
    EXPECT_TRUE(doc.m_bStarsLocated);
    EXPECT_EQ(doc.m_pImageData->m_Desc.m_nOriginRow, 7);
    // Imported metrics are not yet in this document's own metrics file, so they are marked as
    // still to be written.
    EXPECT_TRUE(doc.m_bMetricsModified);
    ASSERT_TRUE(doc.HasMetrics());

    // Both images are in group 0: clearing moves this one to a group of
    // its own, named after it.
    doc.ClearMetrics();
    EXPECT_FALSE(doc.m_bStarsLocated);
    EXPECT_FALSE(doc.HasMetrics());
    EXPECT_EQ(doc.m_pImageData->m_Desc.m_nOriginRow, 0);
    const int nGroup = m_world.images.GroupOf(doc.m_nImageIndex);
    ASSERT_GT(nGroup, 0);
    EXPECT_EQ(m_world.images.m_GroupNames[static_cast<std::size_t>(nGroup)], "dst");
    EXPECT_TRUE(doc.m_bMetricsModified);
    // Only the metrics changed; the image itself needs no saving.
    EXPECT_FALSE(doc.m_bModified);
}

TEST_F(DocCloseTest, TogglingCommandsAndTheCloseStep)
{
    CQuenMarkDocModel& doc = OpenNew("t.fit");
    AddStars(doc);
    // The same command works both ways: with pixels in memory it releases them, without them it
    // reloads.
    doc.OnFileReleaseImageData();
    EXPECT_FALSE(doc.HasImageData());
    doc.OnFileReleaseImageData();
    EXPECT_TRUE(doc.HasImageData());

    // Stands for the user agreeing to the clearing that the import command turns into once metrics
    // exist.
    m_world.docApp.m_bConfirmClear = true;
    doc.OnFileImportMetrics();  // it has metrics: cleared
    EXPECT_FALSE(doc.m_bStarsLocated);

    // A modified image: Cancel at the save question keeps it open.
    doc.CQuenMarkDocData::SetImageModified(true, ModifiedImage, false);
    m_world.app.QueueAnswer(MbIdCancel);
    EXPECT_FALSE(doc.DoFileClose());
    EXPECT_TRUE(doc.m_pImageData);
    // No closes the document and gives up the change, where Cancel above stopped the close.
    m_world.app.QueueAnswer(MbIdNo);
    EXPECT_TRUE(doc.DoFileClose());
    EXPECT_FALSE(doc.m_pImageData);
}
