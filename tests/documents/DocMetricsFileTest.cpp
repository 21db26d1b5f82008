/*
 * Takes metrics through real files on disk: a document and image built in memory are written to a
 * .qmx file beside the image path, then read into a second pair or damaged and read again. Reading
 * is checked both as part of opening an image and as an import, which takes less. The other tests
 * deal with when a file is written at all and when the metrics stay marked as pending. Whole
 * states are compared through the record that would be written for them, and messages are
 * collected by the fake application services.
 */
#include "documents/DocMetrics.h"
#include "documents/MetricsFormat.h"
#include "documents/RawParms.h"
#include "imagedata/ImageData.h"
#include "platform/TextPath.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

namespace fs = std::filesystem;

// Reads the whole file unchanged; a missing file gives an empty vector. The braces in the return
// still pick the vector's range constructor, as stream iterators cannot be converted to bytes.
std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's content. The stream closes on return, so the bytes are on hand for the next
// reader.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The centre is placed off the whole pixel, for example Star(1, 2, 30.0) at 1.2 and 1.7, so that
// mixing up the whole and fractional positions would show.
CStarInfo Star(int nRow, int nCol, double dBrightness)
{
    CStarInfo star;
    star.m_nSize = 4;
    star.m_dBrightness = dBrightness;
    star.m_nRow = nRow;
    star.m_nCol = nCol;
    star.m_dRow = nRow + 0.2;
    star.m_dCol = nCol - 0.3;
    return star;
}

// A document and its image, as an open image file would have them.
struct tDoc {
    CQuenMarkDocData doc;
    std::unique_ptr<CImageData> pImage;

    // Builds the pair in memory only; no image file is written, as the metrics functions tested
    // here work from the path and the image description. The largest value follows from the bits:
    // 65535 for 16, 255 for 8.
    tDoc(const fs::path& path, int nRows, int nCols, int nChannels = 1, int nBits = 16)
    {
        CImageDesc desc;
        desc.m_nChannels = nChannels;
        desc.m_nBits = nBits;
        desc.m_nMaxValue = (1 << nBits) - 1;
        desc.m_nHeight = nRows;
        desc.m_nWidth = nCols;
        pImage = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
        doc.m_PathName = path;
        doc.m_strName = PathToUtf8(path);
    }

    // Stars, masks, offsets, calibration, type, display settings: all that
    // the metrics file keeps.
    void FillMetrics()
    {
        // The spans below need at least 9 columns and more than two rows, or the entry for the
        // last row would replace that of row 1.
        CImageData& image = *pImage;
        const int nRows = image.m_Desc.m_nHeight;
        const int nCols = image.m_Desc.m_nWidth;
        doc.m_bStarsLocated = true;
        doc.m_Stars.SetRowCount(nRows);
        // For 12 x 20 this gives rows 1, 4, 7, 10 and columns 2, 7, 12, 17, so 16 stars, each with
        // a brightness that depends on its place.
        for (int r = 1; r < nRows; r += 3)
            for (int c = 2; c < nCols; c += 5)
                doc.m_Stars.InsertStar(Star(r, c, 100.0 + r + c), -1.0);
        doc.m_OpnParms.m_dBackgroundGap = 0.05;
        doc.m_OpnParms.m_dMaxDiameter = 0.2;
        doc.m_OpnParms.m_dDensity = 0.5;
        doc.m_OpnParms.m_dVariationRatio = 1.0;
        doc.m_OpnParms.m_dMinDiameter = 0.001;
        doc.m_bDarkSubtracted = true;
        doc.m_bResult = true;
        image.m_nImageType = ImgNormal;
        // Offsets of both signs, so that a lost sign would be noticed.
        image.m_Desc.m_nOriginRow = 17;
        image.m_Desc.m_nOriginCol = -4;
        image.m_bHasStarsMask = true;
        image.m_StarsMask.InitEmpty(nRows, nCols);
        // Spans are pairs of start and end column: 0 to 4 and 7 to 9 are inside, 4 to 7 is a gap.
        // The last row has a single number, so a list of odd length has to survive the file as
        // well.
        image.m_StarsMask[1] = {0, 4, 7, 9};
        image.m_StarsMask[nRows - 1] = {3};
        CMask& crop = image.m_pMx->m_CropMask;
        // The spans describe the crop only when the mask is not marked as whole.
        crop.m_bWhole = false;
        for (int r = 0; r < nRows; ++r)
            crop[r] = {1, nCols - 1};
        // Order is top, left, bottom, right, with bottom and right one past the end; the rectangle
        // encloses exactly the spans set above.
        crop.m_rcBounds = {0, 1, nRows, nCols - 1};
        image.m_bAutoScale = 1;
        image.m_bReverse = true;
        image.m_dSatPercent = 98.5;
        image.m_dBgPercent = 1.5;
        image.m_nInterpolation = 2;
        image.m_pMx->m_bGamma = true;
        image.m_pMx->m_dGamma = 0.4;
    }

    // Returns the record that a write would store now. Comparing two of these compares all that
    // the file keeps, without listing the fields in each test.
    tMetricsRecord Snapshot() const
    {
        tMetricsRecord rec;
        BuildMetricsRecord(doc, *pImage, false, rec);
        return rec;
    }
};

class DocMetricsFile : public testing::Test {
protected:
    CTempDir m_dir;
    CFakeAppServices m_app;
    // These paths are initialised from m_dir, so m_dir has to be declared before them. The metrics
    // name is the full image name, extension included, with .qmx added.
    fs::path m_imagePath = m_dir / "M31.fit";
    fs::path m_metricsPath = m_dir / "M31.fit.qmx";
};

}  // namespace

TEST_F(DocMetricsFile, OpeningAnImageTakesBackWhatWasSaved)
{
    tDoc saved(m_imagePath, 12, 20);
    saved.FillMetrics();
    saved.doc.m_bMetricsModified = true;
    // With an empty path argument the file goes beside the document's own path. A successful write
    // clears the pending mark.
    ASSERT_TRUE(WriteMetrics(saved.doc, *saved.pImage, {}, m_app, true));
    EXPECT_FALSE(saved.doc.m_bMetricsModified);
    ASSERT_TRUE(fs::exists(m_metricsPath));

    tDoc opened(m_imagePath, 12, 20);
    // When opening, the image's path is passed and the metrics name is derived from it; an import
    // passes the metrics file itself.
    ASSERT_TRUE(ReadMetrics(opened.doc, *opened.pImage, m_imagePath, false, m_app, true));
    EXPECT_TRUE(m_app.Messages().empty());
    EXPECT_EQ(opened.Snapshot(), saved.Snapshot());
    EXPECT_TRUE(opened.doc.m_bStarsLocated);
    EXPECT_EQ(opened.doc.m_Stars.GetStarCount(), saved.doc.m_Stars.GetStarCount());
    EXPECT_TRUE(opened.doc.m_bStarParmsSet);
    EXPECT_TRUE(opened.doc.m_bDisplayFromMetrics);
    EXPECT_TRUE(opened.doc.m_bDarkSubtracted);
    EXPECT_TRUE(opened.doc.m_bResult);
    EXPECT_EQ(opened.doc.m_nRawKind, 1);  // a one-channel FITS image
    EXPECT_EQ(opened.pImage->m_pMx->m_CropMask.m_rcBounds, (tImageRect{0, 1, 12, 19}));
    EXPECT_FALSE(opened.pImage->m_pMx->m_CropMask.m_bWhole);
    // Column 8 falls in the second span of row 1, column 5 in the gap between the two.
    EXPECT_TRUE(opened.pImage->m_StarsMask.IsInsideSeq(1, 8));
    EXPECT_FALSE(opened.pImage->m_StarsMask.IsInsideSeq(1, 5));
}

TEST_F(DocMetricsFile, ImportTakesStarsMasksAndOriginOnly)
{
    tDoc source(m_imagePath, 6, 10);
    source.FillMetrics();
    // Type, saturation percentage and flags are made to differ between source and target, so each
    // check tells whether the import left the target's value alone.
    source.pImage->m_nImageType = ImgFlatField;
    ASSERT_TRUE(WriteMetrics(source.doc, *source.pImage, {}, m_app, true));

    tDoc target(m_dir / "other.fit", 6, 10);
    target.pImage->m_nImageType = ImgNormal;
    target.pImage->m_dSatPercent = 97.0;
    target.doc.m_bFlatFielded = true;
    ASSERT_TRUE(ReadMetrics(target.doc, *target.pImage, m_metricsPath, true, m_app, true));
    EXPECT_EQ(target.pImage->m_nImageType, ImgNormal);
    EXPECT_EQ(target.pImage->m_dSatPercent, 97.0);
    EXPECT_TRUE(target.doc.m_bFlatFielded);
    EXPECT_FALSE(target.doc.m_bDarkSubtracted);
    EXPECT_FALSE(target.doc.m_bDisplayFromMetrics);
    EXPECT_FALSE(target.pImage->m_pMx->m_bGamma);
    // The raw parameters belong to the image being opened, so an import leaves them at the unset
    // value of -1.
    EXPECT_EQ(target.doc.m_RawParms[RawParmsMetrics].dBayerPattern, -1.0);
    EXPECT_EQ(target.doc.m_Stars.GetStarCount(), source.doc.m_Stars.GetStarCount());
    EXPECT_EQ(target.pImage->m_Desc.m_nOriginRow, 17);
    EXPECT_TRUE(target.pImage->m_bHasStarsMask);
    // The crop of a 6 x 10 source: columns 1 up to 9 in all 6 rows.
    EXPECT_EQ(target.pImage->m_pMx->m_CropMask.m_rcBounds, (tImageRect{0, 1, 6, 9}));
}

// A file that cannot be used leaves the document exactly as it was.
TEST_F(DocMetricsFile, RefusedFileChangesNothing)
{
    tDoc saved(m_imagePath, 8, 10);
    saved.FillMetrics();
    ASSERT_TRUE(WriteMetrics(saved.doc, *saved.pImage, {}, m_app, true));
    const auto good = ReadBytes(m_metricsPath);

    struct tCase {
        const char* pszName;
        std::vector<std::uint8_t> bytes;
        int nRows;
    };
    auto badBayer = good;
    // The last 28 bytes are at size - 28 and after, so the byte just before them is at size - 29.
    badBayer[good.size() - 28 - 1] = 7;  // the Bayer byte, before the 28 bytes of the display
    // Cutting 3 bytes ends the file inside its last 28; cutting 80 also removes the 52 bytes
    // before them. The last case keeps the bytes intact but offers an 8-row file to a 9-row image.
    const tCase cases[] = {
        {"truncated in the crop mask", {good.begin(), good.end() - 80}, 8},
        {"truncated in the display", {good.begin(), good.end() - 3}, 8},
        {"bad Bayer byte", badBayer, 8},
        {"other size", good, 9},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_app.Clear();
        WriteBytes(m_metricsPath, c.bytes);
        tDoc doc(m_imagePath, c.nRows, 10);
        // The document starts with a star of its own. If the reader changed it before finding the
        // error, the two snapshots would differ.
        doc.doc.m_bStarsLocated = true;
        doc.doc.m_Stars.SetRowCount(c.nRows);
        doc.doc.m_Stars.InsertStar(Star(2, 3, 50.0), -1.0);
        const tMetricsRecord before = doc.Snapshot();
        EXPECT_FALSE(ReadMetrics(doc.doc, *doc.pImage, m_imagePath, false, m_app, true));
        EXPECT_EQ(doc.Snapshot(), before);
        EXPECT_FALSE(doc.doc.m_bDisplayFromMetrics);
        // A refused file does not by itself make a new write due.
        EXPECT_FALSE(doc.doc.m_bMetricsModified);
        EXPECT_EQ(m_app.Messages().size(), 1u);
    }
}

TEST_F(DocMetricsFile, BayerImageGetsItsRawParametersBackAndATemplateLine)
{
    tDoc saved(m_imagePath, 4, 6);
    CImageDesc& desc = saved.pImage->m_Desc;
    // Pattern 1 is the one that appears as GR/BG in the template line.
    desc.m_nBayerPattern = 1;
    desc.m_dMult[0] = 2.25;
    desc.m_dMult[1] = 1.0;
    desc.m_dMult[2] = 1.75;
    ASSERT_TRUE(WriteMetrics(saved.doc, *saved.pImage, {}, m_app, true));
    std::ifstream template_(m_dir / RawParmsFileName);
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function instead of a string.
    const std::string strText((std::istreambuf_iterator<char>(template_)), std::istreambuf_iterator<char>());
    // The line is keyed by the image's extension and holds the pattern and the three multipliers
    // with six decimals. It goes to a separate file in the image's folder.
    EXPECT_NE(strText.find("#.fit; GR/BG; 2.250000; 1.000000; 1.750000"), std::string::npos);

    tDoc opened(m_imagePath, 4, 6);
    ASSERT_TRUE(ReadMetrics(opened.doc, *opened.pImage, m_imagePath, false, m_app, true));
    const tRawParms& raw = opened.doc.m_RawParms[RawParmsMetrics];
    EXPECT_EQ(raw.dBayerPattern, 1.0);
    EXPECT_EQ(raw.dMult[0], 2.25);
    EXPECT_EQ(raw.dMult[2], 1.75);
    EXPECT_EQ(opened.doc.m_nRawKind, 2);
}

TEST_F(DocMetricsFile, EarlierVersionMarksTheMetricsForRewriting)
{
    tDoc saved(m_imagePath, 4, 6);
    ASSERT_TRUE(WriteMetrics(saved.doc, *saved.pImage, {}, m_app, true));
    auto bytes = ReadBytes(m_metricsPath);
    // Version length 4 and "1.0" become length 1 and an empty text.
    const std::string strOld("\x04\x00"
                             "1.0\x00",
                             6);
    const auto it = std::search(bytes.begin(), bytes.end(), strOld.begin(), strOld.end());
    ASSERT_NE(it, bytes.end());
    const std::vector<std::uint8_t> empty{1, 0, 0};
    // The position is kept as a number because erase makes the iterator invalid. Six bytes go and
    // three come in, so all that follows moves up by three.
    const auto nAt = it - bytes.begin();
    bytes.erase(it, it + 6);
    bytes.insert(bytes.begin() + nAt, empty.begin(), empty.end());
    WriteBytes(m_metricsPath, bytes);

    tDoc opened(m_imagePath, 4, 6);
    ASSERT_TRUE(ReadMetrics(opened.doc, *opened.pImage, m_imagePath, false, m_app, true));
    // The file is still read in full, with one message, and the pending mark makes the next save
    // write it in the current format.
    EXPECT_TRUE(opened.doc.m_bMetricsModified);
    EXPECT_EQ(m_app.Messages().size(), 1u);
}

TEST_F(DocMetricsFile, MetricsStayPendingUntilAWriteSucceeds)
{
    // The folder does not exist: the file cannot be created. The save goes
    // on, but the metrics are still to be written.
    tDoc lost(m_dir / "gone" / "M31.fit", 4, 6);
    lost.doc.m_bMetricsModified = true;
    // True here means that the surrounding save may continue, not that a file was written; the
    // pending mark tells the latter.
    EXPECT_TRUE(WriteMetrics(lost.doc, *lost.pImage, {}, m_app, true));
    EXPECT_TRUE(lost.doc.m_bMetricsModified);
    ASSERT_EQ(m_app.Messages().size(), 1u);
    EXPECT_EQ(m_app.Messages()[0].strText, "Unable to open metrics file for writing");

    // A record that cannot be stored fails the write; the old file stays.
    tDoc doc(m_imagePath, 4, 6);
    ASSERT_TRUE(WriteMetrics(doc.doc, *doc.pImage, {}, m_app, true));
    const auto before = ReadBytes(m_metricsPath);
    doc.doc.m_bMetricsModified = true;
    CMask& crop = doc.pImage->m_pMx->m_CropMask;
    crop.m_bWhole = false;
    crop[0] = {1, 3};
    // The mask claims 5 rows where the image has 4. Such a record is refused with false, unlike
    // the missing folder above, and the earlier file keeps its bytes.
    crop.m_nRows = 5;  // disagrees with the image's rows
    m_app.Clear();
    EXPECT_FALSE(WriteMetrics(doc.doc, *doc.pImage, {}, m_app, true));
    EXPECT_TRUE(doc.doc.m_bMetricsModified);
    EXPECT_EQ(ReadBytes(m_metricsPath), before);
    ASSERT_EQ(m_app.Messages().size(), 1u);
    EXPECT_EQ(m_app.Messages()[0].strText,
              "Metrics file: " + PathToUtf8(m_metricsPath) + "\r\n\r\nUnable to write file");
}

TEST_F(DocMetricsFile, WhichSavesWriteMetrics)
{
    struct tCase {
        const char* pszName;
        const char* pszFile;
        int nChannels;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*change)(tDoc&);
        bool bWrite;
    };
    // The first four cases depend on format and channels alone: a one-channel FITS image is worth
    // a metrics file without anything else. In the others a single change to an otherwise plain
    // image must be enough. Bayer pattern 0 counts, since -1 is the value for none.
    const tCase cases[] = {
        {"plain TIFF", "a.tif", 1, [](tDoc&) {}, false},
        {"plain colour FITS", "a.fits", 3, [](tDoc&) {}, false},
        {"one-channel FITS", "a.fits", 1, [](tDoc&) {}, true},
        {"one-channel file in a folder named .fits", "x.fits/a", 1, [](tDoc&) {}, false},
        {"result", "a.tif", 3, [](tDoc& d) { d.doc.m_bResult = true; }, true},
        {"stars", "a.tif", 3, [](tDoc& d) { d.doc.m_bStarsLocated = true; }, true},
        {"stars mask", "a.jpg", 3, [](tDoc& d) { d.pImage->m_bHasStarsMask = true; }, true},
        {"rectangular crop", "a.tif", 3,
         [](tDoc& d) {
             // Only the rectangle is made smaller than the 4 x 6 image; the mask gets no spans, so
             // the bounds alone must decide.
             d.pImage->m_pMx->m_CropMask.m_rcBounds = {0, 0, 2, 2};
         },
         true},
        {"group offset", "a.tif", 3, [](tDoc& d) { d.pImage->m_Desc.m_nOriginCol = 5; }, true},
        {"Bayer pattern", "a.tif", 1, [](tDoc& d) { d.pImage->m_Desc.m_nBayerPattern = 0; }, true},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const fs::path path = m_dir / c.pszFile;
        tDoc doc(path, 4, 6, c.nChannels, 8);
        c.change(doc);
        // Asks only for the decision; no file needs to exist at the path.
        EXPECT_EQ(ShouldWriteMetrics(doc.doc, *doc.pImage, path), c.bWrite);
    }
}

TEST_F(DocMetricsFile, SavingWritesMetricsOnlyWhenDueAndWorthAFile)
{
    struct tCase {
        const char* pszName;
        bool bWriteAlways;
        bool bPending;
        bool bStars;
        bool bWritten;
    };
    // Two conditions must both hold: a write is due, by a pending mark or because the caller
    // always writes, and there is something worth a file.
    const tCase cases[] = {
        {"nothing pending", false, false, true, false},
        {"pending, with stars", false, true, true, true},
        {"save as, with stars", true, false, true, true},
        {"pending, nothing worth a file", false, true, false, false},
    };
    const fs::path path = m_dir / "a.tif";
    const fs::path metrics = m_dir / "a.tif.qmx";
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A file written by the previous case would otherwise pass for one written by this case.
        fs::remove(metrics);
        // A three-channel TIFF has no metrics worth keeping on its own, so the stars alone decide.
        tDoc doc(path, 4, 6, 3, 8);
        doc.doc.m_bMetricsModified = c.bPending;
        doc.doc.m_bStarsLocated = c.bStars;
        EXPECT_TRUE(WriteMetricsAfterSave(doc.doc, *doc.pImage, path, m_app, true, c.bWriteAlways));
        EXPECT_EQ(fs::exists(metrics), c.bWritten);
        // Metrics that were pending and found not worth a file stay pending; a write clears the
        // mark.
        EXPECT_EQ(doc.doc.m_bMetricsModified, c.bPending && !c.bWritten);
    }
}

TEST_F(DocMetricsFile, ClosingWritesPendingMetricsWithoutMarkingAnythingNew)
{
    tDoc doc(m_imagePath, 4, 6);
    // Passing false marks nothing as changed. Nothing is pending yet, so no file appears, although
    // a one-channel FITS image would be worth one.
    EXPECT_TRUE(SetImageModified(doc.doc, *doc.pImage, false, ModifiedMetrics, true, m_app, true));
    EXPECT_FALSE(fs::exists(m_metricsPath));
    EXPECT_FALSE(doc.doc.m_bModified);

    doc.doc.m_bStarsLocated = true;
    doc.doc.m_Stars.SetRowCount(4);
    doc.doc.m_Stars.InsertStar(Star(1, 2, 30.0), -1.0);
    // The member function only sets the mark; the free function called next is what writes the
    // file.
    doc.doc.SetImageModified(true, ModifiedMetrics, false);
    EXPECT_TRUE(SetImageModified(doc.doc, *doc.pImage, false, ModifiedMetrics, true, m_app, true));
    EXPECT_TRUE(fs::exists(m_metricsPath));
    EXPECT_FALSE(doc.doc.m_bMetricsModified);
    EXPECT_FALSE(doc.doc.m_bModified);

    // A result that was never saved has no file to write beside.
    tDoc result({}, 4, 6);
    result.doc.m_bMetricsModified = true;
    // An empty path is not an error: the call succeeds and the metrics remain pending.
    EXPECT_TRUE(SetImageModified(result.doc, *result.pImage, false, ModifiedMetrics, true, m_app, true));
    EXPECT_TRUE(result.doc.m_bMetricsModified);
}
