/*
 * Tests the metrics format in memory, in both directions: EncodeMetrics turns a record into bytes
 * or refuses it, and ParseMetrics turns bytes into a record and a status. Expected bytes are built
 * field by field with CMetricsBytes, so a mistake made alike in writer and reader still shows,
 * which a round trip alone would miss. FullBytes also marks its fields by name; the corruption and
 * clamping tables overwrite a marked field in a fresh copy and parse the result. Structural damage
 * has to be refused with the caller's record untouched, while some out-of-range values are clamped
 * or replaced.
 */
#include "documents/MetricsFormat.h"
#include "tests/documents/MetricsBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Handed to the reader by Parse. The reader takes its replacements for unusable display values
// from the settings, so the test of those replacements passes its own instead.
const tCoreSettings DefaultSettings{};

// The expected bytes of FullRecord(), with marks on the fields the
// corruption table spoils.
CMetricsBytes FullBytes()
{
    const tMetricsRecord rec = FullRecord();
    CMetricsBytes b;
    // The calibration byte has 0x01 for dark-subtracted. In the flags, 0x01 is the result bit,
    // 0x02 says display settings follow, 0x04 says a crop rectangle follows, and the raw kind 2
    // sits from bit 5 up, which gives 0x47 in all.
    b.Start(0x01, 0x01 | 0x02 | 0x04 | (2 << 5));
    b.Mark("rows").I32(4).Mark("cols").I32(10).I32(-12).I32(34);
    // A 4-byte count for each of the 4 rows plus 40 bytes for each of the 3 stars: 16 + 120 = 136.
    // It is the largest of the three blocks, so it also goes into "L".
    const std::int32_t nStarBlock = 4 * 4 + 40 * 3;
    // Six boundaries and four row counts of 4 bytes each, 40 in all; the crop block below has five
    // boundaries and so takes 36.
    const std::int32_t nMaskBlock = 4 * (6 + 4);
    const std::int32_t nCropBlock = 4 * (5 + 4);
    b.Mark("L").I32(nStarBlock);
    b.Mark("S").I32(nStarBlock).Mark("N").I32(3);
    // A star mark stands at the start of its 40-byte record, so a test reaches a field by offset:
    // size at 0, brightness at 8, row at 16, column at 20, centroid row at 24 and centroid column
    // at 32.
    b.Mark("starRow0").I32(2).Mark("star0").Star(rec.stars[0]).Mark("star1").Star(rec.stars[1]);
    b.Mark("starRow1").I32(0);
    b.Mark("starRow2").I32(1).Star(rec.stars[2]);
    b.Mark("starRow3").I32(0);
    b.Mark("starParms").F64(0.05).F64(0.2).F64(0.5).F64(1.0).F64(0.003);
    b.Mark("T").I32(nMaskBlock);
    // Each row is its count followed by that many boundaries, and an empty row is just a zero
    // count.
    b.Mark("maskRow0").I32(2).Mark("mask0").I32(0).I32(3);
    b.I32(0);
    b.Mark("maskRow2").I32(4).Mark("mask2").I32(2).I32(5).I32(6).I32(9);
    b.Mark("maskRow3").I32(0);
    b.Mark("M").I32(nCropBlock);
    // Counts 0, 2, 2 and 1, each followed by its boundaries. The odd count in row 3 leaves its
    // span, which starts at 1, open to the end of the row.
    b.Mark("cropRow0").I32(0).I32(2).I32(1).I32(8).I32(2).I32(1).I32(8).I32(1).I32(1);
    b.Mark("rect").I32(1).I32(1).I32(4).I32(10);
    // The three multipliers follow only because there is a pattern; a byte of 0xFF means none, and
    // the display settings then come next.
    b.Mark("bayer").U8(2).Mark("mults").F64(2.125).F64(1.0).F64(1.5);
    b.Display(rec.display);
    return b;
}

// The plain record of an image with nothing stored: what a fresh image of
// 3 x 4 pixels writes.
tMetricsRecord EmptyRecord()
{
    tMetricsRecord rec;
    rec.nRows = 3;
    rec.nCols = 4;
    // The rectangle covers the whole image, so the writer leaves it out and keeps flag 0x04 clear.
    // The reader fills in this same rectangle, which the round trip of this record relies on.
    rec.rcCrop = {0, 0, 3, 4};
    return rec;
}

// The default size is that of FullRecord(). Tests with another image must pass their own, or they
// get WrongDimensions.
tMetricsParseResult Parse(const std::vector<std::uint8_t>& bytes, tMetricsRecord& rec, int nRows = 4, int nCols = 10)
{
    return ParseMetrics(bytes, nRows, nCols, DefaultSettings, rec);
}

}  // namespace

TEST(MetricsFormat, EmptyMetricsHasNoBlocksNoRectangleAndEndsWithTheDisplay)
{
    tMetricsRecord rec = EmptyRecord();
    rec.display = {false, true, 98.0, 2.0, true, 0.5, 1};
    CMetricsBytes b;
    b.Start(0, 0x02).I32(3).I32(4).I32(0).I32(0);
    // With a star block size of 0 no star count follows it, so four zeros cover all the block
    // fields.
    b.I32(0).I32(0).I32(0).I32(0);  // largest block, S, T, M
    b.U8(0xFF);
    b.Display(rec.display);
    const auto encoded = EncodeMetrics(rec);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, b.bytes);
    EXPECT_EQ(b.marks.at("notice"), 37u);  // title and its NUL

    tMetricsRecord back;
    ASSERT_EQ(Parse(*encoded, back, 3, 4).eStatus, tMetricsParseStatus::Ok);
    EXPECT_EQ(back, rec);
}

TEST(MetricsFormat, FullRecordMatchesItsGoldenBytesAndReadsBack)
{
    const auto encoded = EncodeMetrics(FullRecord());
    ASSERT_TRUE(encoded);
    // Comparing with bytes built apart from the writer pins the layout; the read below then shows
    // that the reader agrees with it.
    EXPECT_EQ(*encoded, FullBytes().bytes);

    tMetricsRecord back;
    const auto result = Parse(*encoded, back);
    ASSERT_EQ(result.eStatus, tMetricsParseStatus::Ok);
    EXPECT_FALSE(result.bOlderVersion);
    EXPECT_EQ(back, FullRecord());
}

// Each layout on its own, against bytes built field by field.
TEST(MetricsFormat, GoldenLayouts)
{
    // Each case edits an EmptyRecord() and appends what should follow the origins. Only the writer
    // is checked here.
    struct tCase {
        const char* pszName;
        std::function<void(tMetricsRecord&)> change;
        std::function<void(CMetricsBytes&)> expect;  // from field 16 (largest block) on
        std::uint8_t nFlags;
        std::uint8_t nCalibration;
    };
    const tMetricsDisplay disp{};
    const tCase cases[] = {
        {"stars",
         [](tMetricsRecord& r) {
             r.bStarsLocated = true;
             r.starRowCounts = {1, 0, 2};
             r.stars = {MakeStar(0, 2), MakeStar(2, 0, 1, 10.0), MakeStar(2, 4, 7, 1e6)};
             r.starParms = {0.1, 0.2, 0.3, 0.4, 0.5};
         },
         [](CMetricsBytes& b) {
             // Three row counts and three stars make 12 + 120 = 132 bytes, given once as the
             // largest block and once as the star block, then the star count.
             b.I32(3 * 4 + 40 * 3).I32(3 * 4 + 40 * 3).I32(3);
             b.I32(1).Star(MakeStar(0, 2)).I32(0).I32(2).Star(MakeStar(2, 0, 1, 10.0)).Star(MakeStar(2, 4, 7, 1e6));
             b.F64(0.1).F64(0.2).F64(0.3).F64(0.4).F64(0.5);
             b.I32(0).I32(0).U8(0xFF);
         },
         0x02, 0},
        {"located but no star stores no block",
         [](tMetricsRecord& r) {
             // The expected bytes are those of a record without stars: neither the located state
             // nor the star parameters leave a trace when the list is empty.
             r.bStarsLocated = true;
             r.starRowCounts = {0, 0, 0};
         },
         [](CMetricsBytes& b) { b.I32(0).I32(0).I32(0).I32(0).U8(0xFF); }, 0x02, 0},
        {"stars mask",
         [](tMetricsRecord& r) {
             r.bHasStarsMask = true;
             r.starsMask = {{0, 2, 1}, {1, 3, 2}};
         },
         [](CMetricsBytes& b) {
             // Three counts and three boundaries make 24 bytes. The star block size between the
             // two 24s is 0, and no star count comes after it.
             b.I32(4 * (3 + 3)).I32(0).I32(4 * (3 + 3));
             b.I32(0).I32(2).I32(1).I32(3).I32(1).I32(2);
             b.I32(0).U8(0xFF);
         },
         0x02, 0},
        {"rectangular crop",
         [](tMetricsRecord& r) {
             // No mask is needed for a plain rectangle: the mask block size stays 0, flag 0x04 is
             // set, and the four edges follow in the order first row, first column, end row, end
             // column.
             r.rcCrop = {1, 0, 3, 2};
         },
         [](CMetricsBytes& b) { b.I32(0).I32(0).I32(0).I32(0).I32(1).I32(0).I32(3).I32(2).U8(0xFF); }, 0x02 | 0x04, 0},
        {"crop mask without any span is stored as whole",
         [](tMetricsRecord& r) {
             // bCropWhole is false, yet with no boundary in any row the writer sets no crop flag
             // and stores neither mask nor rectangle.
             r.bCropWhole = false;
             r.cropMask = {{0, 0, 0}, {}};
         },
         [](CMetricsBytes& b) { b.I32(0).I32(0).I32(0).I32(0).U8(0xFF); }, 0x02, 0},
        {"Bayer pattern and raw kind",
         [](tMetricsRecord& r) {
             // Raw kind 2 shifted up by 5 gives flag 0x40, and the pattern number is stored as it
             // is, with the multipliers behind it.
             r.nRawKind = 2;
             r.nBayerPattern = 3;
             r.dRedMult = 1.75;
             r.dGreenMult = 1.0;
             r.dBlueMult = 2.5;
         },
         [](CMetricsBytes& b) { b.I32(0).I32(0).I32(0).I32(0).U8(3).F64(1.75).F64(1.0).F64(2.5); }, 0x02 | 0x40, 0},
        {"calibration, result and image type",
         [](tMetricsRecord& r) {
             // Dark and flat together make the calibration byte 0x03. Image type 2 takes bits 3
             // and 4 (0x10) and raw kind 1 gives 0x20, so with the result and display bits the
             // flags are 0x33.
             r.bDarkSubtracted = true;
             r.bFlatFielded = true;
             r.bResult = true;
             r.nImageType = 2;
             r.nRawKind = 1;
         },
         [](CMetricsBytes& b) { b.I32(0).I32(0).I32(0).I32(0).U8(0xFF); }, 0x01 | 0x02 | (2 << 3) | 0x20, 0x03},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A fresh record for each case, so that one case's edits cannot reach the next.
        tMetricsRecord rec = EmptyRecord();
        rec.display = disp;
        c.change(rec);
        CMetricsBytes b;
        b.Start(c.nCalibration, c.nFlags).I32(3).I32(4).I32(0).I32(0);
        c.expect(b);
        b.Display(disp);
        const auto encoded = EncodeMetrics(rec);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, b.bytes);
    }
}

// Records that go through the writer and the reader unchanged.
TEST(MetricsFormat, RoundTrips)
{
    std::vector<tMetricsRecord> records;
    records.push_back(FullRecord());
    {
        tMetricsRecord r = FullRecord();
        r.bCropWhole = true;
        // A whole crop stores no mask, so one left in the record would not come back and the
        // comparison would fail.
        r.cropMask.Clear();
        r.rcCrop = {0, 0, 4, 10};
        r.nBayerPattern = -1;
        // Without a pattern no multipliers are written, and the reader leaves them at zero; other
        // values here would be lost.
        r.dRedMult = r.dGreenMult = r.dBlueMult = 0.0;
        r.nImageType = 3;
        records.push_back(r);
    }
    {
        // A star on the far edge column and spans open to the end of the row.
        tMetricsRecord r = FullRecord();
        // Column 10 equals the width of the image and is still accepted; the corruption table
        // shows that 11 is not.
        r.stars[1] = MakeStar(0, 10, 4, 1.0);
        // One boundary in each row, so every span is open. Row 2 starts at 10, the width itself,
        // and that value has to come back unchanged.
        r.starsMask.rowCounts = {1, 1, 1, 1};
        r.starsMask.bounds = {0, 9, 10, 3};
        records.push_back(r);
    }
    for (const tMetricsRecord& rec : records) {
        const auto encoded = EncodeMetrics(rec);
        ASSERT_TRUE(encoded);
        tMetricsRecord back;
        ASSERT_EQ(Parse(*encoded, back).eStatus, tMetricsParseStatus::Ok);
        EXPECT_EQ(back, rec);
    }
}

TEST(MetricsFormat, WriterRefusesRecordsItCannotStore)
{
    tMetricsRecord countsDisagree = FullRecord();
    // The counts add up to two stars while the record holds three.
    countsDisagree.starRowCounts = {1, 0, 1, 0};
    tMetricsRecord maskRowsMissing = FullRecord();
    // The counts still add up to the six boundaries, so the missing fourth row is the only thing
    // wrong.
    maskRowsMissing.starsMask.rowCounts = {2, 0, 4};
    tMetricsRecord cropCountsDisagree = FullRecord();
    // The counts add up to six boundaries while the mask holds five.
    cropCountsDisagree.cropMask.rowCounts = {0, 2, 2, 2};
    tMetricsRecord unknownPattern = FullRecord();
    unknownPattern.nBayerPattern = 4;
    for (const tMetricsRecord* p : {&countsDisagree, &maskRowsMissing, &cropCountsDisagree, &unknownPattern})
        EXPECT_FALSE(EncodeMetrics(*p));
}

TEST(MetricsFormat, SixteenBitFormIsRead)
{
    // 2 rows x 5 columns, origins beyond the signed 16-bit range, one star,
    // a stars mask with a negative boundary (sign-extended, then clamped to
    // the row) and a crop mask.
    const tMetricsStar star = MakeStar(1, 3);
    CMetricsBytes b;
    // A size width of 0 selects 16-bit fields for the image size, origins, row counts and
    // boundaries. Block sizes and the star count stay 32-bit, and so do the row and column inside
    // a star record.
    b.Start(0, 0x02, 0, 1);
    // The origins are unsigned: taken as signed 16-bit numbers, 40000 would turn into -25536 and
    // 65535 into -1.
    b.U16(2).U16(5).U16(40000).U16(65535);
    const std::int32_t nStarBlock = 2 * 2 + 40;
    b.I32(nStarBlock);
    b.I32(nStarBlock).I32(1);
    b.I16(0).I16(1).Star(star);
    b.F64(0.05).F64(0.2).F64(0.5).F64(1.0).F64(0.001);
    // Two counts and three boundaries of 2 bytes each make 10 bytes. Row 0 holds -3 and 2, which
    // come back as 0 and 2; row 1 is open from 4.
    b.I32(2 * (2 + 3)).I16(2).I16(-3).I16(2).I16(1).I16(4);
    // Flag 0x04 is clear, so no rectangle follows this mask and the Bayer byte comes straight
    // after it. The block's own size is enough for the reader to clear bCropWhole.
    b.I32(2 * (2 + 2)).I16(1).I16(1).I16(1).I16(2);
    b.U8(0xFF);
    b.Display({});

    tMetricsRecord rec;
    ASSERT_EQ(Parse(b.bytes, rec, 2, 5).eStatus, tMetricsParseStatus::Ok);
    EXPECT_EQ(rec.nOriginRow, 40000);
    EXPECT_EQ(rec.nOriginCol, 65535);
    ASSERT_EQ(rec.stars.size(), 1u);
    EXPECT_EQ(rec.stars[0], star);
    EXPECT_EQ(rec.starRowCounts, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(rec.starsMask.rowCounts, (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(rec.starsMask.bounds, (std::vector<std::int32_t>{0, 2, 4}));
    EXPECT_FALSE(rec.bCropWhole);
    EXPECT_EQ(rec.cropMask.bounds, (std::vector<std::int32_t>{1, 2}));
    EXPECT_DOUBLE_EQ(rec.starParms.dMinDiameter, 0.001);
}

TEST(MetricsFormat, FourStarParametersLeaveTheMinimumDiameterZero)
{
    CMetricsBytes b;
    // The last argument, 0, announces four star parameters instead of five. A reader that still
    // took five would swallow the next block sizes as a double.
    b.Start(0, 0x02, 1, 0).I32(1).I32(3).I32(0).I32(0);
    b.I32(4 + 40).I32(4 + 40).I32(1).I32(1).Star(MakeStar(0, 2));
    b.F64(0.05).F64(0.2).F64(0.5).F64(1.0);
    b.I32(0).I32(0).U8(0xFF).Display({});
    tMetricsRecord rec;
    ASSERT_EQ(Parse(b.bytes, rec, 1, 3).eStatus, tMetricsParseStatus::Ok);
    EXPECT_EQ(rec.starParms, (tMetricsStarParms{0.05, 0.2, 0.5, 1.0, 0.0}));
}

TEST(MetricsFormat, WithoutDisplayFlagTheFileEndsAfterTheBayerByte)
{
    CMetricsBytes b;
    // Flag 0x02 is clear, so the file may end at the Bayer byte; with the flag set, the same end
    // would count as a truncation.
    b.Start(0, 0x00).I32(1).I32(3).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).U8(0xFF);
    tMetricsRecord rec;
    ASSERT_EQ(Parse(b.bytes, rec, 1, 3).eStatus, tMetricsParseStatus::Ok);
    EXPECT_FALSE(rec.bHasDisplay);
}

TEST(MetricsFormat, VersionsAndTitles)
{
    struct tCase {
        const char* pszName;
        std::function<std::vector<std::uint8_t>()> make;
        tMetricsParseStatus eStatus;
        bool bOlderVersion;
    };
    // Swaps the length and text of the version in a good file and keeps the rest. The length is
    // given apart from the text, so that the two can disagree.
    const auto withVersion = [](std::uint16_t nLen, std::string_view strText) {
        CMetricsBytes full = FullBytes();
        const std::size_t nAt = full.marks.at("versionLen");
        std::vector<std::uint8_t> out(full.bytes.begin(), full.bytes.begin() + static_cast<long>(nAt));
        out.push_back(static_cast<std::uint8_t>(nLen));
        out.push_back(static_cast<std::uint8_t>(nLen >> 8));
        out.insert(out.end(), strText.begin(), strText.end());
        out.insert(out.end(), full.bytes.begin() + static_cast<long>(full.marks.at("sizeWidth")), full.bytes.end());
        return out;
    };
    // The product word is eight letters long, so seven bytes are too few to judge it and count as
    // corrupted, while a full word in the wrong case is a foreign file. The explicit string_view
    // lengths keep the NUL in the text. In the last case all 40 bytes are present, so it is not
    // refused for a short file.
    const tCase cases[] = {
        {"seven bytes", [] { return std::vector<std::uint8_t>{'Q', 'u', 'e', 'n', 'M', 'a', 'r'}; },
         tMetricsParseStatus::Corrupted, false},
        {"product word in other case",
         [] {
             auto v = FullBytes().bytes;
             v[1] = 'U';
             return v;
         },
         tMetricsParseStatus::NotMetricsFile, false},
        {"title without NUL",
         [] {
             const std::string str = "QuenMark Metrics file without an end";
             return std::vector<std::uint8_t>(str.begin(), str.end());
         },
         tMetricsParseStatus::Corrupted, false},
        {"notice without NUL",
         [] {
             auto v = FullBytes().bytes;
             // The version length starts at byte 112, so 111 bytes stay and the two-byte
             // byte-order mark loses its second byte.
             v.resize(FullBytes().marks.at("versionLen") - 1);
             return v;
         },
         tMetricsParseStatus::Corrupted, false},
        {"version 2.0", [&] { return withVersion(4, std::string_view("2.0\0", 4)); },
         tMetricsParseStatus::DifferentVersion, false},
        {"empty version text", [&] { return withVersion(1, std::string_view("\0", 1)); }, tMetricsParseStatus::Ok,
         true},
        {"version length 0", [&] { return withVersion(0, ""); }, tMetricsParseStatus::Corrupted, false},
        {"version longer than the buffer", [&] { return withVersion(40, std::string(40, 'x')); },
         tMetricsParseStatus::Corrupted, false},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        tMetricsRecord rec;
        const auto result = Parse(c.make(), rec);
        EXPECT_EQ(result.eStatus, c.eStatus);
        EXPECT_EQ(result.bOlderVersion, c.bOlderVersion);
    }
}

TEST(MetricsFormat, DimensionsMismatchReportsTheFilesHeightAndWidth)
{
    tMetricsRecord rec = EmptyRecord();
    // The file is 4000 x 3000 and the image 3000 x 4000. The pixel counts are equal, so only a
    // comparison side by side notices, and swapped result fields would show too.
    rec.nRows = 4000;
    rec.nCols = 3000;
    rec.rcCrop = {0, 0, 4000, 3000};
    const auto encoded = EncodeMetrics(rec);
    ASSERT_TRUE(encoded);
    tMetricsRecord back;
    const auto result = Parse(*encoded, back, 3000, 4000);
    EXPECT_EQ(result.eStatus, tMetricsParseStatus::WrongDimensions);
    EXPECT_EQ(result.nFileRows, 4000);
    EXPECT_EQ(result.nFileCols, 3000);
}

// Every spoiled size, count or value of a good file makes it corrupted, and
// the record given to the reader is left as it was.
TEST(MetricsFormat, CorruptFilesAreRejected)
{
    using B = CMetricsBytes;
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    const double dInf = std::numeric_limits<double>::infinity();
    struct tCase {
        const char* pszName;
        std::function<void(B&)> spoil;
    };
    // The third argument of Set is a byte offset from the mark, as in a star record where 16 is
    // the row and 20 the column. With "N" at 2 the star block should be 16 + 80 = 96 bytes but
    // says 136. A count of 0x40000000 boundaries times 4 is 2^32, which wraps to 0 in 32-bit
    // arithmetic and would then seem to fit.
    const tCase cases[] = {
        {"largest block negative", [](B& b) { b.Set<std::int32_t>("L", -1); }},
        {"largest block beyond the file", [](B& b) { b.Set<std::int32_t>("L", 1 << 30); }},
        {"star block above the largest", [](B& b) { b.Set<std::int32_t>("L", 100); }},
        {"star block negative", [](B& b) { b.Set<std::int32_t>("S", -136); }},
        {"star block not rows x 4 + 40 x N", [](B& b) { b.Set<std::int32_t>("N", 2); }},
        {"star count negative", [](B& b) { b.Set<std::int32_t>("N", -1); }},
        {"star count overflowing 32 bits", [](B& b) { b.Set<std::int32_t>("N", 0x7FFFFFFF); }},
        {"row count negative", [](B& b) { b.Set<std::int32_t>("starRow0", -1); }},
        {"row count past the block", [](B& b) { b.Set<std::int32_t>("starRow0", 4); }},
        {"row counts not summing to N",
         [](B& b) {
             b.Set<std::int32_t>("starRow0", 1);
             b.Set<std::int32_t>("starRow1", 0);
         }},
        {"star in another row's list", [](B& b) { b.Set<std::int32_t>("star0", 1, 16); }},
        {"star column negative", [](B& b) { b.Set<std::int32_t>("star0", -1, 20); }},
        {"star column beyond the image", [](B& b) { b.Set<std::int32_t>("star1", 11, 20); }},
        {"star columns descending", [](B& b) { b.Set<std::int32_t>("star0", 8, 20); }},
        {"two stars in one column", [](B& b) { b.Set<std::int32_t>("star0", 7, 20); }},
        {"star size 0", [](B& b) { b.Set<std::int16_t>("star0", 0); }},
        {"star size beyond the image", [](B& b) { b.Set<std::int16_t>("star0", 11); }},
        {"star brightness NaN", [=](B& b) { b.Set<double>("star0", dNaN, 8); }},
        {"star centroid infinite", [=](B& b) { b.Set<double>("star1", dInf, 24); }},
        {"star centroid far off the image", [](B& b) { b.Set<double>("star1", 1e9, 32); }},
        {"stars mask block above the largest", [](B& b) { b.Set<std::int32_t>("T", 200); }},
        {"stars mask block negative", [](B& b) { b.Set<std::int32_t>("T", -4); }},
        {"stars mask count negative", [](B& b) { b.Set<std::int32_t>("maskRow0", -2); }},
        {"stars mask count past the block", [](B& b) { b.Set<std::int32_t>("maskRow3", 1); }},
        {"stars mask count huge", [](B& b) { b.Set<std::int32_t>("maskRow0", 0x40000000); }},
        {"stars mask boundaries descending", [](B& b) { b.Set<std::int32_t>("mask2", 7, 4); }},
        {"stars mask block with bytes left over",
         [](B& b) {
             // Row 2 now ends after two boundaries, and the 0 written over its third one reads as
             // the count of row 3. All four rows are then complete with 8 of the block's 40 bytes
             // unused.
             b.Set<std::int32_t>("maskRow2", 2);
             b.Set<std::int32_t>("mask2", 0, 8);
         }},
        {"crop mask count past the block", [](B& b) { b.Set<std::int32_t>("cropRow0", 30); }},
        {"crop mask block beyond the file",
         [](B& b) {
             // The mask block must not exceed the largest block, so 136 passes that test. Only 105
             // bytes follow the size field, though, so it has to fail against the end of the file.
             b.Set<std::int32_t>("L", 136);
             b.Set<std::int32_t>("M", 136);
         }},
        {"Bayer byte 4", [](B& b) { b.Set<std::uint8_t>("bayer", 4); }},
        {"Bayer byte 0x80", [](B& b) { b.Set<std::uint8_t>("bayer", 0x80); }},
        {"multiplier 0", [](B& b) { b.Set<double>("mults", 0.0); }},
        {"multiplier negative", [](B& b) { b.Set<double>("mults", -1.0, 8); }},
        {"multiplier infinite", [=](B& b) { b.Set<double>("mults", dInf, 16); }},
        {"multiplier NaN", [=](B& b) { b.Set<double>("mults", dNaN); }},
        {"gamma NaN", [=](B& b) { b.Set<double>("gamma", dNaN); }},
        {"gamma infinite", [=](B& b) { b.Set<double>("gamma", -dInf); }},
    };
    // A 3 x 4 record, unlike the 4 x 10 file, so any field the reader stored before it refused
    // would show in the comparison.
    const tMetricsRecord sentinel = EmptyRecord();
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        B b = FullBytes();
        c.spoil(b);
        tMetricsRecord rec = sentinel;
        EXPECT_EQ(Parse(b.bytes, rec).eStatus, tMetricsParseStatus::Corrupted);
        EXPECT_EQ(rec, sentinel);
    }
}

TEST(MetricsFormat, EveryTruncationIsRejected)
{
    const auto full = FullBytes().bytes;
    // Runs from an empty file to one that lacks just the last byte, the interpolation; the full
    // length is left out because it parses.
    for (std::size_t n = 0; n < full.size(); ++n) {
        const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
        tMetricsRecord rec;
        const auto eStatus = Parse(cut, rec).eStatus;
        EXPECT_TRUE(eStatus == tMetricsParseStatus::Corrupted) << "length " << n;
    }
}

TEST(MetricsFormat, OutOfRangeValuesAreClampedOrReplaced)
{
    tCoreSettings settings;
    // The first three values differ from those in the file (99.5, 0.5 and 0.45), so a check can
    // tell a replaced value from a kept one.
    settings.dScalePercentile = 99.0;
    settings.dScalePercentile0 = 1.0;
    settings.dGamma = 0.7;
    settings.nInterpolation = 2;
    struct tCase {
        const char* pszName;
        std::function<void(CMetricsBytes&)> spoil;
        std::function<void(const tMetricsRecord&)> check;
    };
    const tCase cases[] = {
        {"crop rectangle beyond the image",
         [](CMetricsBytes& b) {
             // The first row -5 is raised to 0, and the end column 20, at offset 12, is cut to the
             // width 10.
             b.Set<std::int32_t>("rect", -5);
             b.Set<std::int32_t>("rect", 20, 12);
         },
         [](const tMetricsRecord& r) {
             EXPECT_EQ(r.rcCrop, (tMetricsRect{0, 1, 4, 10}));
         }},
        {"crop rectangle upside down",
         [](CMetricsBytes& b) {
             // First row 3 and end row 1: the end is raised to the start, which leaves an empty
             // rectangle and not a negative height.
             b.Set<std::int32_t>("rect", 3);
             b.Set<std::int32_t>("rect", 1, 8);
         },
         [](const tMetricsRecord& r) {
             EXPECT_EQ(r.rcCrop, (tMetricsRect{3, 1, 3, 10}));
         }},
        {"span boundaries beyond the row",
         [](CMetricsBytes& b) {
             // The boundary -7 becomes 0, and the last one of row 2, changed from 9 to 12, is cut
             // to the width 10.
             b.Set<std::int32_t>("mask0", -7);
             b.Set<std::int32_t>("mask2", 12, 12);
         },
         [](const tMetricsRecord& r) {
             EXPECT_EQ(r.starsMask.bounds, (std::vector<std::int32_t>{0, 3, 2, 5, 6, 10}));
         }},
        {"saturation percentile 120", [](CMetricsBytes& b) { b.Set<double>("sat", 120.0); },
         [](const tMetricsRecord& r) {
             // 120 gives way to the setting 99.0. The file's background of 0.5 lies below that, so
             // it is kept.
             EXPECT_EQ(r.display.dSatPercent, 99.0);
             EXPECT_EQ(r.display.dBgPercent, 0.5);
         }},
        {"background equal to saturation", [](CMetricsBytes& b) { b.Set<double>("bg", 99.5); },
         [](const tMetricsRecord& r) {
             // The saturation is not above the background, so it is replaced
             // first; the background is not below the new one either.
             EXPECT_EQ(r.display.dSatPercent, 99.0);
             EXPECT_EQ(r.display.dBgPercent, 1.0);
         }},
        {"background NaN", [](CMetricsBytes& b) { b.Set<double>("bg", std::numeric_limits<double>::quiet_NaN()); },
         [](const tMetricsRecord& r) {
             // Comparisons with NaN are false, so the saturation does not count as above the
             // background and both values are replaced.
             EXPECT_EQ(r.display.dSatPercent, 99.0);
             EXPECT_EQ(r.display.dBgPercent, 1.0);
         }},
        {"gamma above 1", [](CMetricsBytes& b) { b.Set<double>("gamma", 1.5); },
         [](const tMetricsRecord& r) { EXPECT_EQ(r.display.dGamma, 0.7); }},
        {"unknown interpolation", [](CMetricsBytes& b) { b.Set<std::uint8_t>("interpolation", 9); },
         [](const tMetricsRecord& r) { EXPECT_EQ(r.display.nInterpolation, 2); }},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CMetricsBytes b = FullBytes();
        c.spoil(b);
        tMetricsRecord rec;
        // Ok is required here: these values are repaired, where a gamma of NaN or infinity makes
        // the file corrupted.
        ASSERT_EQ(ParseMetrics(b.bytes, 4, 10, settings, rec).eStatus, tMetricsParseStatus::Ok);
        c.check(rec);
    }
}
