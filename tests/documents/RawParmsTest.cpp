/*
 * Tests how Bayer pattern and colour multipliers for camera raw files are read from text lines,
 * chosen among several candidates, applied to an image and written back as template lines. A line
 * is parsed for one file extension, and the file search walks from the image's folder upwards
 * until a valid line turns up. The candidates are tried in order of priority and the first
 * complete one is copied to the FITS parameters, the image description and the matrix. The file
 * tests work in a temporary folder tree that the fixture builds anew for each test.
 */
#include "documents/RawParms.h"

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <locale>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the "\r\n" endings of the test texts exactly as given, and truncation replaces
// whatever the file held before.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Exact comparison is intended: the parsed text and the literal in the test must give the same
// double.
void ExpectParms(const tRawParms& parms, double dPattern, double r, double g, double b)
{
    EXPECT_EQ(parms.dBayerPattern, dPattern);
    EXPECT_EQ(parms.dMult[0], r);
    EXPECT_EQ(parms.dMult[1], g);
    EXPECT_EQ(parms.dMult[2], b);
}

// A numeric facet with a decimal comma, as a program running in a German or
// French locale would have.
struct tCommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(RawParmsLine, ValidLinesForTheExtension)
{
    struct tCase {
        const char* pszLine;
        const char* pszExt;
        int nPattern;
        double r, g, b;
    };
    // Empty fields are skipped, so ";;" does not shift the pattern or the numbers. The pattern's
    // first two letters decide: RG is 0, GR is 1, GB is 2 and BG is 3, in either case and with or
    // without the slash. The extension may carry a leading dot and also ignores case.
    const tCase cases[] = {
        {"nef; rg/gb; 2.1; 1; 1.5", "nef", 0, 2.1, 1, 1.5},
        {".NEF;;RGGB;2.1;1;1.5", "nef", 0, 2.1, 1, 1.5},
        {"  cr2 ; GRBG ; 1.25 ; 1.0 ; 0.5  # my camera", "CR2", 1, 1.25, 1, 0.5},
        {"dng;gb/rg;+3;2;1\r", "dng", 2, 3, 2, 1},
        {"orf; bg; .5; 1; 2; extra fields are ignored", "orf", 3, 0.5, 1, 2},
        {"raw; ; BG/GR ;; 1;1;1", "raw", 3, 1, 1, 1},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszLine);
        const auto parms = ParseRawParmsLine(c.pszLine, c.pszExt);
        ASSERT_TRUE(parms.has_value());
        ExpectParms(*parms, c.nPattern, c.r, c.g, c.b);
    }
}

TEST(RawParmsLine, InvalidOrOtherLinesGiveNothing)
{
    // A line is refused as a whole when one part is bad; no field falls back to a default.
    // Multipliers must be plain positive decimals, which is why the exponent form "1e3" is refused
    // along with "inf" and "nan".
    const char* lines[] = {
        "",
        "   ",
        "# nef; RG/GB; 2.1; 1; 1.5",
        "#.nef; RG/GB; 2.100000; 1.000000; 1.500000",
        "cr2; RG/GB; 2.1; 1; 1.5",  // another extension
        "nef; XY/ZZ; 1; 1; 1",      // unknown pattern
        "nef; R; 1; 1; 1",          // one letter is no pattern
        "nef; RG/GB; 0; 1; 1",
        "nef; RG/GB; 1; -1; 1",
        "nef; RG/GB; 1; 1",         // blue missing
        "nef; RG/GB; 2,1; 1; 1.5",  // a decimal comma is unreadable
        "nef; RG/GB; 2.1x; 1; 1.5",
        "nef; RG/GB; inf; 1; 1",
        "nef; RG/GB; nan; 1; 1",
        "nef; RG/GB; 1e3; 1; 1",
        "nef",
        ".; RG/GB; 1; 1; 1",
        "; RG/GB; 1; 1; 1",
    };
    for (const char* pszLine : lines) {
        SCOPED_TRACE(pszLine);
        EXPECT_FALSE(ParseRawParmsLine(pszLine, "nef").has_value());
    }
    // With the dot dropped, both sides would be empty and compare equal, so an empty extension
    // needs its own refusal.
    EXPECT_FALSE(ParseRawParmsLine(".; RG/GB; 1; 1; 1", "").has_value()) << "no extension matches nothing";
}

TEST(RawParmsLine, ExtensionComesFromTheFileNameOnly)
{
    // The letters come back in the case the name has; ignoring case is left to the line parser.
    EXPECT_EQ(RawParmsFileExt("/data/IMG1.NEF"), "NEF");
    EXPECT_EQ(RawParmsFileExt("/data/m31.fit.nef"), "nef");
    // The last dot of the whole path lies in a folder name here, so the search for it must stop at
    // the last separator.
    EXPECT_EQ(RawParmsFileExt("/data/set.nef/IMG1"), "");
    EXPECT_EQ(RawParmsFileExt("/data/set.nef/"), "");
    // A name that starts with its only dot has no extension.
    EXPECT_EQ(RawParmsFileExt("/data/.nef"), "");
    EXPECT_EQ(RawParmsFileExt("/data/IMG1."), "");
    EXPECT_EQ(RawParmsFileExt("IMG1.cr2"), "cr2");
}

TEST(RawParmsCandidates, ResetAndPriority)
{
    tRawParms candidates[RawParmsCount];
    tCoreSettings settings;
    settings.nFITSGreyscaleOpenMode = 1;
    // A stale value in one slot shows that the reset clears old content and does not merely fill
    // in the settings.
    candidates[2].dBayerPattern = 1;
    ResetRawParameters(candidates, settings);
    for (const tRawParms& parms : candidates)
        ExpectParms(parms, -1, 0, 0, 0);
    // In open mode 1 the settings give no candidate either, so nothing is complete. Mode 2 below
    // fills that slot from nBayerArray and the multipliers held in the settings.
    EXPECT_EQ(FirstCompleteRawParms(candidates), nullptr);

    settings.nFITSGreyscaleOpenMode = 2;
    settings.nBayerArray = 3;
    ResetRawParameters(candidates, settings);
    ExpectParms(candidates[RawParmsSettings], 3, 1.5, 1.0, 1.5);
    // The result points into the array, so comparing addresses tells which slot won even if two
    // hold equal values.
    EXPECT_EQ(FirstCompleteRawParms(candidates), &candidates[RawParmsSettings]);

    // A candidate without a pattern or with a multiplier unset is passed over.
    candidates[RawParmsMetrics] = {0, {2, 1, 0}};
    // Pattern -1 means none, so good multipliers alone do not make this candidate complete.
    candidates[RawParmsFile] = {-1, {2, 1, 1}};
    EXPECT_EQ(FirstCompleteRawParms(candidates), &candidates[RawParmsSettings]);
    // The settings slot is still complete at this point, so the changed result proves the priority
    // and not just the completeness test.
    candidates[RawParmsExplicit] = {2, {1.1, 1, 1.2}};
    EXPECT_EQ(FirstCompleteRawParms(candidates), &candidates[RawParmsExplicit]);
}

TEST(RawParmsCandidates, CandidatesFromFilesAndSettingsAreChecked)
{
    // The pattern is held as a double, so fractions have to be refused as well as numbers outside
    // 0 to 3. Each multiplier must be finite and above zero.
    const tRawParms bad[] = {
        {7, {1, 1, 1}},
        {1.5, {1, 1, 1}},
        {-2, {1, 1, 1}},
        {0, {1, -1, 1}},
        {0, {1, 1, std::numeric_limits<double>::quiet_NaN()}},
        {0, {std::numeric_limits<double>::infinity(), 1, 1}},
    };
    for (const tRawParms& parms : bad)
        EXPECT_FALSE(IsCompleteRawParms(parms)) << parms.dBayerPattern << " " << parms.dMult[0];
    EXPECT_TRUE(IsCompleteRawParms({3, {0.5, 1, 2}}));
}

TEST(RawParmsApply, FirstCompleteCandidateGoesIntoForce)
{
    CImageDesc desc;
    // The image must already have a pattern, because without one an unforced call changes nothing.
    desc.m_nBayerPattern = 1;
    desc.m_dMult[0] = 1.7;
    CImageMx mx;
    // Applying a candidate also clears the channel offsets; the 12 set here must be 0 afterwards.
    mx.m_nChanOffset[0] = 12;
    CFITSParms fits;
    tRawParms candidates[RawParmsCount];
    // Both candidates are complete, and the metrics come before the image's own values, so pattern
    // 2 is expected and not 3.
    candidates[RawParmsMetrics] = {2, {1.25, 1, 1.75}};
    candidates[RawParmsImage] = {3, {2, 1, 2}};
    ApplyRawParameters(candidates, false, fits, desc, &mx);
    // The open mode records the outcome: 2 when a candidate was applied, 1 when the reader's
    // values stayed, and 0 when the image was left alone.
    EXPECT_EQ(fits.m_nGreyOpenMode, 2);
    EXPECT_EQ(fits.m_nBayerPattern, 2);
    EXPECT_EQ(desc.m_nBayerPattern, 2);
    EXPECT_EQ(mx.m_nBayerPattern, 2);
    EXPECT_EQ(fits.m_dMult[2], 1.75);
    EXPECT_EQ(desc.m_dMult[0], 1.25);
    EXPECT_EQ(mx.m_dMult[2], 1.75);
    EXPECT_EQ(mx.m_nChanOffset[0], 0u);

    // A complete explicit candidate wins over the metrics and the file.
    candidates[RawParmsExplicit] = {0, {3, 1, 4}};
    ApplyRawParameters(candidates, false, fits, desc, &mx);
    EXPECT_EQ(desc.m_nBayerPattern, 0);
    EXPECT_EQ(mx.m_dMult[0], 3);

    // None complete: the reader's values stay, in the matrix too.
    tRawParms none[RawParmsCount];
    // The zero green multiplier makes this one incomplete, and the other slots are untouched.
    none[RawParmsFile] = {1, {1, 0, 1}};
    desc.m_nBayerPattern = 3;
    desc.m_dMult[0] = 2.5;
    ApplyRawParameters(none, false, fits, desc, &mx);
    EXPECT_EQ(fits.m_nGreyOpenMode, 1);
    EXPECT_EQ(desc.m_nBayerPattern, 3);
    // The matrix still held pattern 0 from the previous call, so 3 shows that the description's
    // values were copied into it.
    EXPECT_EQ(mx.m_nBayerPattern, 3);
    EXPECT_EQ(mx.m_dMult[0], 2.5);

    // An image without a pattern is left alone unless forced.
    CImageDesc grey;
    CFITSParms greyFits;
    // The matrix is optional and may be null. The explicit candidate is still complete here, so
    // only the missing pattern holds the call back.
    ApplyRawParameters(candidates, false, greyFits, grey, nullptr);
    EXPECT_EQ(grey.m_nBayerPattern, -1);
    EXPECT_EQ(greyFits.m_nGreyOpenMode, 0);
    ApplyRawParameters(candidates, true, greyFits, grey, nullptr);
    EXPECT_EQ(grey.m_nBayerPattern, 0);
    EXPECT_EQ(greyFits.m_nGreyOpenMode, 2);
}

TEST(RawParmsApply, SettersReportChangesAndReachEveryPlace)
{
    CImageDesc desc;
    CImageMx mx;
    CFITSParms fits;
    fits.m_nBayerPattern = 1;
    // The change is judged against the FITS parameters alone. The description holds -1 and so
    // differs, yet it is not brought into line.
    EXPECT_FALSE(SetBayerPattern(1, fits, desc, &mx));
    EXPECT_EQ(desc.m_nBayerPattern, -1) << "no change, nothing written";
    EXPECT_TRUE(SetBayerPattern(2, fits, desc, &mx));
    EXPECT_EQ(fits.m_nBayerPattern, 2);
    EXPECT_EQ(desc.m_nBayerPattern, 2);
    EXPECT_EQ(mx.m_nBayerPattern, 2);

    fits.m_dMult = {2, 1, 1.5};
    EXPECT_FALSE(SetColorMultipliers(2, 1, 1.5, fits, desc, &mx));
    // Multipliers are compared without a tolerance, so a difference in the seventh decimal counts
    // as a change and reaches all three places.
    EXPECT_TRUE(SetColorMultipliers(2, 1, 1.5000001, fits, desc, &mx));
    EXPECT_EQ(fits.m_dMult[2], 1.5000001);
    EXPECT_EQ(desc.m_dMult[2], 1.5000001);
    EXPECT_EQ(mx.m_dMult[0], 2);
    EXPECT_EQ(mx.m_dMult[2], 1.5000001);
}

// Builds night/m31.lights/IMG1.NEF below a temporary folder, giving three levels where a
// parameters file can be placed. The dot in the folder name is there for the extension test, and
// the image's content is only a stub.
class RawParmsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir / "night" / "m31.lights");
        m_image = m_dir / "night" / "m31.lights" / "IMG1.NEF";
        WriteText(m_image, "raw");
    }
    CTempDir m_dir;
    fs::path m_image;
};

TEST_F(RawParmsFileTest, SearchGoesUpTheFolderTree)
{
    // The nines show that a failed read resets the output instead of leaving the caller's old
    // values in it.
    tRawParms parms{2, {9, 9, 9}};
    EXPECT_FALSE(ReadRawParameters(m_image, parms));
    ExpectParms(parms, -1, 0, 0, 0);

    // The top folder's file applies to every folder below it.
    WriteText(m_dir / RawParmsFileName, "# defaults\nnef; GB/RG; 1.9; 1; 1.3\n");
    ASSERT_TRUE(ReadRawParameters(m_image, parms));
    ExpectParms(parms, 2, 1.9, 1, 1.3);

    // A nearer file without a valid line for the extension does not stop
    // the search; invalid lines are passed over for a later valid one.
    WriteText(m_dir / "night" / "m31.lights" / RawParmsFileName,
              "cr2; RG/GB; 2; 1; 2\r\nnef; RG/GB; 0; 1; 1.5\r\nnef; XY/ZZ; 1; 1; 1\r\n");
    // The nearest file fails on all three lines: another extension, a zero multiplier and an
    // unknown pattern. The result therefore still comes from the top folder.
    ASSERT_TRUE(ReadRawParameters(m_image, parms));
    ExpectParms(parms, 2, 1.9, 1, 1.3);

    WriteText(m_dir / "night" / RawParmsFileName,
              "nef; RG/GB; 0; 1; 1.5\r\n.NEF;;RGGB;2.1;1;1.5\r\nnef; BG/GR; 3; 3; 3\r\n");
    // The middle folder now hides the top one. Its first line has a zero multiplier, the second is
    // valid and is taken, and the third is valid too but comes too late.
    ASSERT_TRUE(ReadRawParameters(m_image, parms));
    ExpectParms(parms, 0, 2.1, 1, 1.5);

    // A folder named like the raw-parameters file is no file.
    fs::create_directory(m_dir / "night" / "m31.lights" / "sub");
    fs::create_directory(m_dir / "night" / "m31.lights" / "sub" / RawParmsFileName);
    // IMG2.nef is never created: the search needs only the path. It has to step over the folder
    // that bears the file's name and climb two levels.
    ASSERT_TRUE(ReadRawParameters(m_dir / "night" / "m31.lights" / "sub" / "IMG2.nef", parms));
    ExpectParms(parms, 0, 2.1, 1, 1.5);
}

TEST_F(RawParmsFileTest, AFolderNameIsNoExtension)
{
    // Both lines are bait. Cutting at the last dot of the full path would give "lights/IMG1", and
    // taking the folder's own suffix would give "lights".
    WriteText(m_dir / RawParmsFileName, "lights/IMG1; RG/GB; 1; 1; 1\nlights; RG/GB; 1; 1; 1\n");
    const fs::path noExt = m_dir / "night" / "m31.lights" / "IMG1";
    tRawParms parms;
    EXPECT_FALSE(ReadRawParameters(noExt, parms));
    const double mult[3] = {2, 1, 1.5};
    EXPECT_FALSE(WriteRawParametersTemplate(noExt, 0, 16, mult));
    EXPECT_FALSE(fs::exists(m_dir / "night" / "m31.lights" / RawParmsFileName));
}

TEST_F(RawParmsFileTest, TemplateLineIsAddedOnce)
{
    const fs::path file = m_image.parent_path() / RawParmsFileName;
    const double mult[3] = {2.1, 1, 1.5};
    const std::string strHeader = std::string(RawParmsHeaderLine) + "\n";
    // A template line is a comment with a dot, the extension in lower case and six decimals for
    // each multiplier, whatever the case of the image's name.
    const std::string strTemplate = "#.nef; RG/GB; 2.100000; 1.000000; 1.500000\n";

    ASSERT_TRUE(WriteRawParametersTemplate(m_image, 0, 16, mult));
    EXPECT_EQ(ReadText(file), strHeader + strTemplate);
    // The return value tells whether a line was added, so an identical line already present gives
    // false, not an error to report.
    EXPECT_FALSE(WriteRawParametersTemplate(m_image, 0, 16, mult)) << "the second save adds nothing";
    EXPECT_EQ(ReadText(file), strHeader + strTemplate);

    // Other multipliers give a second line; the user's lines stay in order.
    const double other[3] = {1.75, 1, 1.25};
    ASSERT_TRUE(WriteRawParametersTemplate(m_image, 1, 12, other));
    EXPECT_EQ(ReadText(file), strHeader + strTemplate + "#.nef; GR/BG; 1.750000; 1.000000; 1.250000\n");
    // The file's lines are read by the search as comments until uncommented.
    tRawParms parms;
    EXPECT_FALSE(ReadRawParameters(m_image, parms));
}

TEST_F(RawParmsFileTest, OldHeadersAreReplacedAndUserLinesKept)
{
    const fs::path file = m_image.parent_path() / RawParmsFileName;
    WriteText(file, "# Uncomment a line by removing '#'; an older header\r\ncr2; BG/GR; 2; 1; 2\r\n\r\n");
    // Reading for others but not for the group is an unusual mode, so it is unlikely to match by
    // chance if the file were created anew.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const double mult[3] = {2, 1, 1.5};
    ASSERT_TRUE(WriteRawParametersTemplate(m_image, 3, 16, mult));
    // The rewrite also turns "\r\n" into "\n" and drops the empty line at the end, so the new
    // template follows the user's line directly.
    EXPECT_EQ(ReadText(file),
              std::string(RawParmsHeaderLine) + "\ncr2; BG/GR; 2; 1; 2\n#.nef; BG/GR; 2.000000; 1.000000; 1.500000\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read)
        << "the rewritten file keeps its permissions";
    // No temporary file is left beside it.
    int nFiles = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path()))
        ++nFiles;
    // Just the image and the parameters file.
    EXPECT_EQ(nFiles, 2);
}

TEST_F(RawParmsFileTest, NothingIsWrittenWhereNothingShouldBe)
{
    const fs::path file = m_image.parent_path() / RawParmsFileName;
    const double mult[3] = {2, 1, 1.5};
    EXPECT_FALSE(WriteRawParametersTemplate(m_image, 0, 8, mult)) << "8-bit image";
    EXPECT_FALSE(WriteRawParametersTemplate(m_image, -1, 16, mult)) << "no Bayer pattern";
    EXPECT_FALSE(fs::exists(file));

    WriteText(file, "nef; RG/GB; 1; 1; 1\n");
    fs::permissions(file, fs::perms::owner_read);
    EXPECT_FALSE(WriteRawParametersTemplate(m_image, 0, 16, mult)) << "read-only file";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadText(file), "nef; RG/GB; 1; 1; 1\n");
}

TEST_F(RawParmsFileTest, NumbersUseADecimalPointInAnyLocale)
{
    // The locale object takes ownership of the facet, so it is not deleted here. Streams built
    // from now on pick up the decimal comma, which is what both the writer and the reader must
    // withstand.
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new tCommaPunct));
    const double mult[3] = {2.5, 1, 1.25};
    const bool bWritten = WriteRawParametersTemplate(m_image, 2, 16, mult);
    const std::string strLine = RawParmsTemplateLine("NEF", 2, mult);
    WriteText(m_image.parent_path() / RawParmsFileName, "nef; GB/RG; 2.5; 1; 1.25\n");
    tRawParms parms;
    const bool bRead = ReadRawParameters(m_image, parms);
    // The old locale comes back before the first assertion, since a fatal one would return early
    // and leave the comma in force for later tests.
    std::locale::global(old);
    EXPECT_TRUE(bWritten);
    EXPECT_EQ(strLine, "#.nef; GB/RG; 2.500000; 1.000000; 1.250000");
    ASSERT_TRUE(bRead);
    ExpectParms(parms, 2, 2.5, 1, 1.25);
}
