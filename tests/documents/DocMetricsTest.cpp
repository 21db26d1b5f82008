/*
 * Checks the conversions between live objects (star lists, crop masks, image descriptions,
 * document fields) and the metrics record, without touching the disk. The star and mask tests fill
 * a record, encode it to bytes, parse the bytes and convert back, so the record must also satisfy
 * the parser's rules. The remaining tests look at one direction only, or at the file name rule
 * that decides what counts as FITS.
 */
#include "documents/DocMetrics.h"
#include "documents/MetricsFormat.h"
#include "documents/RawParms.h"
#include "tests/documents/MetricsBytes.h"

#include <gtest/gtest.h>

namespace {

// The centre lies beside the whole position, and in row 0 it becomes negative: Star(0, 3) is
// centred at -0.4 and 3.1.
CStarInfo Star(int nRow, int nCol, int nSize = 3, double dBrightness = 200.0)
{
    CStarInfo star;
    star.m_nSize = static_cast<std::int16_t>(nSize);
    star.m_dBrightness = dBrightness;
    star.m_nRow = nRow;
    star.m_nCol = nCol;
    star.m_dRow = nRow - 0.4;
    star.m_dCol = nCol + 0.1;
    return star;
}

// Values are compared exactly, as the file must not round them. The size checks are assertions
// because the loops index both arrays with the counts of the first; a failed one leaves this
// function, not the calling test.
void ExpectSameStars(const CCentroidAry& a, const CCentroidAry& b)
{
    ASSERT_EQ(a.GetRowCount(), b.GetRowCount());
    EXPECT_EQ(a.GetStarCount(), b.GetStarCount());
    for (int r = 0; r < a.GetRowCount(); ++r) {
        ASSERT_EQ(a.GetRow(r).size(), b.GetRow(r).size()) << "row " << r;
        for (std::size_t i = 0; i < a.GetRow(r).size(); ++i) {
            const CStarInfo& x = a.GetRow(r)[i];
            const CStarInfo& y = b.GetRow(r)[i];
            EXPECT_EQ(x.m_nSize, y.m_nSize);
            EXPECT_EQ(x.m_dBrightness, y.m_dBrightness);
            EXPECT_EQ(x.m_nRow, y.m_nRow);
            EXPECT_EQ(x.m_nCol, y.m_nCol);
            EXPECT_EQ(x.m_dRow, y.m_dRow);
            EXPECT_EQ(x.m_dCol, y.m_dCol);
        }
    }
}

}  // namespace

TEST(DocMetrics, StarsGoThroughTheFileUnchanged)
{
    CCentroidAry stars;
    stars.SetRowCount(5);
    // Star(0, 3) is inserted before Star(0, 1), yet both are written, which takes a row sorted by
    // column. Column 8 in an image 8 wide is just past the last pixel and is still accepted.
    for (const CStarInfo& star : {Star(0, 3), Star(0, 1, 7), Star(2, 8, 1, 1e5), Star(4, 0), Star(4, 8)})
        stars.InsertStar(star, -1.0);
    stars.BuildBrightnessHistogram(nullptr);

    tMetricsRecord rec;
    rec.nRows = 5;
    rec.nCols = 8;
    rec.rcCrop = {0, 0, 5, 8};
    rec.bStarsLocated = true;
    StarsToMetrics(stars, 5, 8, rec);
    // One count per row, with zeros for rows 1 and 3, so a reader can deal the stars out to their
    // rows again.
    EXPECT_EQ(rec.starRowCounts, (std::vector<std::int32_t>{2, 0, 1, 0, 2}));

    const auto bytes = EncodeMetrics(rec);
    ASSERT_TRUE(bytes);
    tMetricsRecord back;
    ASSERT_EQ(ParseMetrics(*bytes, 5, 8, tCoreSettings{}, back).eStatus, tMetricsParseStatus::Ok);
    CCentroidAry read;
    // The target starts with other rows, 7 and 8, and a star of its own; reading has to replace
    // all of it, not add to it.
    read.SetFirstRow(7);
    read.SetRowCount(2);
    read.InsertStar(Star(8, 1), -1.0);
    StarsFromMetrics(back, read);
    EXPECT_EQ(read.GetFirstRow(), 0);
    // The source had a brightness histogram, but the array read back has none that is valid until
    // it is built from the new stars.
    EXPECT_FALSE(read.IsHistogramValid());
    ExpectSameStars(read, stars);
}

TEST(DocMetrics, StarsTheReaderWouldRefuseAreNotWritten)
{
    CCentroidAry stars;
    stars.SetRowCount(3);
    // The lists are filled directly because InsertStar would put the stars in order. The total
    // must then be set by hand: 3 + 1 + 3 = 7.
    stars.GetRow(0) = {Star(0, 2), Star(0, 2), Star(0, 1)};      // repeated and out of order
    stars.GetRow(1) = {Star(2, 4)};                              // in another row's list
    stars.GetRow(2) = {Star(2, 5), Star(2, 11), Star(2, 6, 0)};  // off the image, size 0
    stars.SetStarCount(7);
    tMetricsRecord rec;
    rec.nRows = 3;
    rec.nCols = 10;
    rec.rcCrop = {0, 0, 3, 10};
    rec.bStarsLocated = true;
    StarsToMetrics(stars, 3, 10, rec);
    // Row 0 keeps the first star and drops its repeat and the one at column 1. Row 1 drops the
    // star that says row 2. Row 2 keeps column 5 and drops column 11, beyond the width of 10, and
    // the star of size 0.
    EXPECT_EQ(rec.starRowCounts, (std::vector<std::int32_t>{1, 0, 1}));
    const auto bytes = EncodeMetrics(rec);
    ASSERT_TRUE(bytes);
    tMetricsRecord back;
    // What was left out would have made the parser refuse the whole file, so a good status shows
    // that the filter and the parser agree.
    EXPECT_EQ(ParseMetrics(*bytes, 3, 10, tCoreSettings{}, back).eStatus, tMetricsParseStatus::Ok);
}

TEST(DocMetrics, CropMasks)
{
    struct tCase {
        const char* pszName;
        void (*make)(CMask&);
    };
    // Three shapes: the whole image, a rectangle without spans, and spans in some rows. In the
    // last, row 1 stays empty and row 2 has an odd number of entries.
    const tCase cases[] = {
        {"whole image", [](CMask& m) { m.InitWhole(3, 6); }},
        {"rectangle",
         [](CMask& m) {
             m.InitWhole(3, 6);
             m.m_rcBounds = {1, 2, 3, 5};
         }},
        {"spans in a rectangle",
         [](CMask& m) {
             m.InitWhole(3, 6);
             m.m_bWhole = false;
             m[0] = {1, 4};
             m[2] = {0, 2, 5};
             m.m_rcBounds = {0, 0, 3, 5};
         }},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CMask mask;
        c.make(mask);
        tMetricsRecord rec;
        // The size has to be in the record, as the parser compares it with the 3 x 6 it is given.
        rec.nRows = 3;
        rec.nCols = 6;
        CropMaskToMetrics(mask, rec);
        const auto bytes = EncodeMetrics(rec);
        ASSERT_TRUE(bytes);
        tMetricsRecord back;
        ASSERT_EQ(ParseMetrics(*bytes, 3, 6, tCoreSettings{}, back).eStatus, tMetricsParseStatus::Ok);
        CMask read;
        read.InitWhole(3, 6);
        // Set beforehand to show that the conversion clears it: a result noted for the old mask
        // does not hold for the new one.
        read.m_bRectTested = true;
        MetricsToCropMask(back, read);
        EXPECT_EQ(read.m_bWhole, mask.m_bWhole);
        EXPECT_EQ(read.m_rcBounds, mask.m_rcBounds);
        EXPECT_EQ(read.m_Spans, mask.m_Spans);
        EXPECT_FALSE(read.m_bRectTested);
    }
}

TEST(DocMetrics, CropMaskWithoutAnySpanReadsBackWholeWithinItsRectangle)
{
    CMask mask;
    mask.InitWhole(3, 6);
    // Not whole, yet no row has a span. The stored form does not tell this from a plain rectangle,
    // so the reader returns the mask as whole within its bounds.
    mask.m_bWhole = false;
    mask.m_rcBounds = {0, 1, 2, 6};
    tMetricsRecord rec;
    rec.nRows = 3;
    rec.nCols = 6;
    CropMaskToMetrics(mask, rec);
    tMetricsRecord back;
    ASSERT_EQ(ParseMetrics(*EncodeMetrics(rec), 3, 6, tCoreSettings{}, back).eStatus, tMetricsParseStatus::Ok);
    CMask read;
    MetricsToCropMask(back, read);
    EXPECT_TRUE(read.m_bWhole);
    EXPECT_EQ(read.m_rcBounds, (tImageRect{0, 1, 2, 6}));
}

TEST(DocMetrics, RawKindAndBayerParametersFromTheDescription)
{
    struct tCase {
        const char* pszName;
        int nChannels;
        int nPattern;
        double dRed;
        bool bFITS;
        int nRawKind;
        int nStoredPattern;
    };
    // Raw kind is 2 for a Bayer image, FITS or not, 1 for a one-channel FITS image without a
    // pattern, and 0 otherwise. In the last case the red multiplier of 0 makes the parameters
    // unusable, so the pattern is stored as -1 while the kind stays 2.
    const tCase cases[] = {
        {"Bayer image", 1, 1, 2.0, false, 2, 1},
        {"Bayer FITS image", 1, 3, 2.0, true, 2, 3},
        {"one-channel FITS image", 1, -1, 1.0, true, 1, -1},
        {"one-channel TIFF image", 1, -1, 1.0, false, 0, -1},
        {"colour FITS image", 3, -1, 1.0, true, 0, -1},
        {"Bayer image without usable multipliers", 1, 0, 0.0, false, 2, -1},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CImageDesc desc;
        desc.m_nChannels = c.nChannels;
        desc.m_nHeight = 4;
        desc.m_nWidth = 5;
        // One negative and one positive offset, to show that signs are kept.
        desc.m_nOriginRow = -3;
        desc.m_nOriginCol = 9;
        desc.m_nBayerPattern = c.nPattern;
        desc.m_dMult[0] = c.dRed;
        tMetricsRecord rec;
        DescToMetrics(desc, c.bFITS, rec);
        EXPECT_EQ(rec.nRawKind, c.nRawKind);
        EXPECT_EQ(rec.nBayerPattern, c.nStoredPattern);
        EXPECT_EQ(rec.nRows, 4);
        EXPECT_EQ(rec.nCols, 5);
        EXPECT_EQ(rec.nOriginRow, -3);
        EXPECT_EQ(rec.nOriginCol, 9);
    }
}

TEST(DocMetrics, ImportTakesOnlyStarsAndTheirParameters)
{
    tMetricsRecord rec = FullRecord();
    for (const bool bImport : {false, true}) {
        SCOPED_TRACE(bImport ? "import" : "open");
        CQuenMarkDocData doc;
        // The record says the image is not flat-fielded. Opening takes that over and clears the
        // flag; an import leaves the document's own state.
        doc.m_bFlatFielded = true;
        MetricsToDoc(rec, bImport, doc);
        EXPECT_TRUE(doc.m_bStarsLocated);
        // Stars and their parameters arrive the same way in both passes; the checks that depend on
        // bImport below are for what belongs to the image itself.
        EXPECT_EQ(doc.m_Stars.GetStarCount(), 3);
        EXPECT_EQ(doc.m_Stars.GetRowCount(), 4);
        EXPECT_TRUE(doc.m_bStarParmsSet);
        EXPECT_EQ(doc.m_OpnParms.m_dMinDiameter, 0.003);
        EXPECT_EQ(doc.m_bDarkSubtracted, !bImport);
        EXPECT_EQ(doc.m_bFlatFielded, bImport);
        EXPECT_EQ(doc.m_bResult, !bImport);
        EXPECT_EQ(doc.m_bDisplayFromMetrics, !bImport);
        EXPECT_EQ(doc.m_nRawKind, bImport ? 0 : 2);
        const tRawParms& raw = doc.m_RawParms[RawParmsMetrics];
        // Opening fills the metrics entry of the raw parameters from the record; after an import
        // it still has its initial values, -1 and 0.
        EXPECT_EQ(raw.dBayerPattern, bImport ? -1.0 : 2.0);
        EXPECT_EQ(raw.dMult[0], bImport ? 0.0 : 2.125);
    }
}

TEST(DocMetrics, DocumentFlagsAndStarParametersAreWritten)
{
    CQuenMarkDocData doc;
    doc.m_bDarkSubtracted = true;
    doc.m_bResult = true;
    doc.m_bStarsLocated = true;
    doc.m_OpnParms.m_dBackgroundGap = 0.07;
    doc.m_OpnParms.m_dMinDiameter = 0.002;
    tMetricsRecord rec;
    DocToMetrics(doc, rec);
    EXPECT_TRUE(rec.bDarkSubtracted);
    // This flag was not set on the document, so a conversion that mixed up neighbouring flags
    // would show here.
    EXPECT_FALSE(rec.bFlatFielded);
    EXPECT_TRUE(rec.bResult);
    EXPECT_TRUE(rec.bStarsLocated);
    EXPECT_EQ(rec.starParms.dBackgroundGap, 0.07);
    EXPECT_EQ(rec.starParms.dMinDiameter, 0.002);
}

TEST(DocMetrics, FITSFilesAreKnownByTheirFileName)
{
    // Only the extension of the last path part counts, in upper or lower case. A folder named
    // night.fits does not make its files FITS, and a name that is just .fits has no extension, as
    // the leading dot belongs to the name.
    EXPECT_TRUE(IsFITSPath("/data/M31.fit"));
    EXPECT_TRUE(IsFITSPath("/data/M31.FTS"));
    EXPECT_FALSE(IsFITSPath("/data/night.fits/M31"));
    EXPECT_FALSE(IsFITSPath("/data/night.fits/M31.tif"));
    EXPECT_FALSE(IsFITSPath("/data/.fits"));
}
