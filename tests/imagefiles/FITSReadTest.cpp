/*
 * Builds small FITS files byte by byte in a temporary directory, reads them through CFITSImage and
 * compares the samples, the image description and the header cards with results worked out by
 * hand. Cards and values become bytes in the shared helpers, and the reader then fills a test
 * image store. The header object passed to the reader works both ways: its parameters steer the
 * conversion, and it receives the cards and settings found in the file. Read(0) reads afresh,
 * while Read(1) reads again for cards already held. Tables cover conversions, colour layouts and
 * files that must be refused; the last test damages a good file at random.
 */
#include "imagefiles/FITSImage.h"
#include "platform/ReadOnlyFile.h"

#include "tests/imagefiles/FITSFiles.h"
#include "tests/imagefiles/TestImageStore.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

using namespace fits_test;

namespace {

// Stays a NaN when narrowed to float, so it can stand in the tables for both floating-point
// formats.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One conversion case: a grey image one row high, with a column for each file value and the sample
// expected there.
struct tReadCase {
    const char* szName;
    int nBitpix;
    // When false, the file's BZERO and BSCALE are ignored and the stored bits count as unsigned,
    // so a 16-bit -1 reads as 65535.
    bool bSigned;
    // Placed between the mandatory cards and END. With BZERO -10 and BSCALE 2 the stored 100 gives
    // 190, while 200 gives 390 and is limited to 255.
    std::vector<std::string> extraCards;  // BZERO, BSCALE...
    // With 100 here, a stored -32768 counts as 32768 and reads as 32868, even though the file
    // names a BZERO of 32768.
    double dSettingsBZero;                // the document's BZERO (used when the data are not signed)
    std::vector<double> fileValues;
    // Must be as long as fileValues, since the image width is compared with its size.
    std::vector<unsigned> samples;
};

class FITSReadValues : public ::testing::TestWithParam<tReadCase> {};

TEST_P(FITSReadValues, Converted)
{
    const tReadCase& c = GetParam();
    // The width is the number of values, so a case can be lengthened without touching the header.
    std::vector<std::string> cards = {Kv("SIMPLE", "T"), Kv("BITPIX", std::to_string(c.nBitpix)), Kv("NAXIS", "2"),
                                      Kv("NAXIS1", std::to_string(c.fileValues.size())), Kv("NAXIS2", "1")};
    cards.insert(cards.end(), c.extraCards.begin(), c.extraCards.end());
    cards.push_back(Line("END"));
    CTempDir dir;
    WriteBytes(dir / "v.fits", Header(cards) + PadData(Values(c.nBitpix, c.fileValues)));

    CTestImageStore image;
    CFakeAppServices app;
    CFITSParms parms;
    parms.m_bSigned = c.bSigned;
    parms.m_dBZero = c.dSettingsBZero;
    CFITSDesc header(parms);
    CFITSImage fits(dir / "v.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    // 8-bit files give 8-bit images; the other formats, floating point included, give 16-bit ones.
    EXPECT_EQ(image.m_Desc.m_nBits, c.nBitpix == 8 ? 8 : 16);
    EXPECT_EQ(image.m_Desc.m_nMaxValue, c.nBitpix == 8 ? 255 : 65535);
    // The header takes over the file's own format, although the image may have fewer bits.
    EXPECT_EQ(header.Parms().GetBitpix(), c.nBitpix);
    // Ends the test on a width mismatch, before the loop asks for columns that the image does not
    // have.
    ASSERT_EQ(image.m_Desc.m_nWidth, static_cast<int>(c.samples.size()));
    for (size_t n = 0; n < c.samples.size(); ++n)
        EXPECT_EQ(image.Get(0, static_cast<int>(n), 0), c.samples[n]) << "value " << n;
}

// Halves round up: 1 x 0.5 + 1000 reads as 1001. Values within 0..1 are multiplied by 65535, so
// 0.25 gives 16383.75 and reads as 16384, whereas data reaching 1.001 are not spread and 0.5 reads
// as 1. Values from -0.25 to 0.25 are moved up and spread over their own width, which puts 0 in
// the middle at 32768. A DATAMIN of -100 sets the shift instead of the data's lowest value, so -50
// reads as 50. DATAMAX alone is not enough to replace the range found in the data.
const tReadCase ReadCases[] = {
    {"Bitpix8", 8, true, {}, 0, {0, 1, 127, 255}, {0, 1, 127, 255}},
    {"Bitpix8Scaled", 8, true, {Kv("BZERO", "-10."), Kv("BSCALE", "2.")}, 0, {0, 5, 100, 200}, {0, 0, 190, 255}},
    {"Bitpix16Offset", 16, true, {Kv("BZERO", "32768.")}, 0, {-32768, -1, 0, 32767}, {0, 32767, 32768, 65535}},
    {"Bitpix16Unsigned", 16, false, {Kv("BZERO", "32768.")}, 0, {-32768, -1, 0, 32767}, {32768, 65535, 0, 32767}},
    {"Bitpix16UnsignedSettingsBZero", 16, false, {Kv("BZERO", "32768.")}, 100, {-32768, 0, 32767}, {32868, 100, 32867}},
    // Data with negative values are moved up so that their lowest value
    // reads as 0; their scale stays.
    {"Bitpix16NoBZero", 16, true, {}, 0, {-5, 0, 100}, {0, 5, 105}},
    {"Bitpix16Negative", 16, true, {}, 0, {-977, 0, 1500, 32767}, {0, 977, 2477, 33744}},
    {"Bitpix16Scaled", 16, true, {Kv("BZERO", "1000."), Kv("BSCALE", "0.5")}, 0, {-2000, 1, 3}, {0, 1001, 1002}},
    {"Bitpix32", 32, true, {}, 0, {-1, 0, 70000, 65534}, {0, 1, 65535, 65535}},
    {"Bitpix32Offset", 32, true, {Kv("BZERO", "2147483648.")}, 0, {-2147483648.0, -2147418113.0, 0}, {0, 65535, 65535}},
    {"Bitpix32Unsigned", 32, false, {}, 0, {-1, 5}, {65535, 5}},
    // A NaN is a pixel without a value: it reads as no light.
    {"Float", -32, true, {}, 0, {0.0, 0.4, 0.6, 1.0, NaN, 70000, 1000.5}, {0, 0, 1, 1, 0, 65535, 1001}},
    {"FloatNegative", -32, true, {}, 0, {-50.5, 0.0, 1000.0, NaN, 70000}, {0, 51, 1051, 0, 65535}},
    {"FloatNegativeWithinOne", -32, true, {}, 0, {-0.25, 0.0, 0.25}, {0, 32768, 65535}},
    {"FloatNegativeByDataMinMax",
     -32,
     true,
     {Kv("DATAMIN", "-100.0"), Kv("DATAMAX", "100.0")},
     0,
     {-50, 50},
     {50, 150}},
    // Floating-point data within 0..1 are spread over the sample range;
    // NaNs are not counted, DATAMIN and DATAMAX decide when both are given.
    {"FloatWithinUnitRange", -32, true, {}, 0, {0.0, 0.25, 1.0, NaN}, {0, 16384, 65535, 0}},
    {"DoubleWithinUnitRange", -64, true, {}, 0, {0.5, 1.0 / 65535}, {32768, 1}},
    {"FloatScaledIntoUnitRange", -32, true, {Kv("BSCALE", "0.001")}, 0, {500, 1000}, {32768, 65535}},
    {"FloatUnitRangeByDataMinMax",
     -32,
     true,
     {Kv("DATAMIN", "0.0"), Kv("DATAMAX", "1.0")},
     0,
     {0.5, 1.5},
     {32768, 65535}},
    {"FloatWiderDataMinMax", -32, true, {Kv("DATAMIN", "0.0"), Kv("DATAMAX", "65535.0")}, 0, {0.4, 1.0}, {0, 1}},
    {"FloatDataMaxAlone", -32, true, {Kv("DATAMAX", "65535.0")}, 0, {0.5, 1.0}, {32768, 65535}},
    {"FloatJustAboveOne", -32, true, {}, 0, {0.5, 1.001}, {1, 1}},
    {"FloatScaled", -32, true, {Kv("BSCALE", "65535.")}, 0, {0.5, 1.0, 0.0}, {32768, 65535, 0}},
    {"Double", -64, true, {Kv("BZERO", "0.0")}, 0, {123.25, -0.4, 65535.4, 1e300}, {124, 0, 65535, 65535}},
    {"DoubleScaleIgnoredUnsigned", -64, false, {Kv("BSCALE", "2.0")}, 0, {10.0}, {10}},
    {"RealWithExponent", 16, true, {Kv("BZERO", "3.2768D+04")}, 0, {-32768}, {0}},
};

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, FITSReadValues, ::testing::ValuesIn(ReadCases),
                         [](const auto& param) { return std::string(param.param.szName); });

// A 2-row, 4-column colour image with sample 100 * row + 10 * column + channel.
unsigned Sample(int r, int c, int ch)
{
    // Different for each place in these images, so a swapped axis shows up as a wrong value. The
    // largest, at row 2, column 3, channel 2, is 232 and still fits in 8 bits.
    return static_cast<unsigned>(100 * r + 10 * c + ch);
}

// Makes the same picture in either layout. The second flag matters just for the pixel layout,
// where it adds a third row.
std::string ColourFile(bool bByPlanes, bool bBothAxesThree)
{
    std::vector<std::string> cards = {Kv("SIMPLE", "T"), Kv("BITPIX", "8"), Kv("NAXIS", "3")};
    std::vector<double> values;
    // With three rows both the first and the last axis are 3, and the axes no longer show which of
    // them is colour.
    const int nRows = bBothAxesThree ? 3 : 2;
    if (!bByPlanes) {
        // The first FITS axis varies fastest. Here it is the colour, so width and height move to
        // the second and third axes and the channel is the innermost loop.
        cards.push_back(Kv("NAXIS1", "3"));
        cards.push_back(Kv("NAXIS2", "4"));
        cards.push_back(Kv("NAXIS3", std::to_string(nRows)));
        for (int r = 0; r < nRows; ++r)
            for (int c = 0; c < 4; ++c)
                for (int ch = 0; ch < 3; ++ch)
                    values.push_back(Sample(r, c, ch));
    } else {
        // By planes the colour is the last and slowest axis, so the channel is the outermost loop.
        cards.push_back(Kv("NAXIS1", "4"));
        cards.push_back(Kv("NAXIS2", "2"));
        cards.push_back(Kv("NAXIS3", "3"));
        for (int ch = 0; ch < 3; ++ch)
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 4; ++c)
                    values.push_back(Sample(r, c, ch));
    }
    cards.push_back(Line("END"));
    return Header(cards) + PadData(Values(8, values));
}

struct tLayoutCase {
    const char* szName;
    bool bByPlanes;
    int nAxisOrigin;
};

class FITSReadLayout : public ::testing::TestWithParam<tLayoutCase> {};

TEST_P(FITSReadLayout, Colour)
{
    const tLayoutCase& c = GetParam();
    CTempDir dir;
    WriteBytes(dir / "c.fits", ColourFile(c.bByPlanes, false));
    CTestImageStore image;
    CFakeAppServices app;
    CFITSParms parms;
    parms.m_nAxisOrigin = c.nAxisOrigin;
    // Set to the opposite of what the file holds, so that the check below passes just when the
    // reader has replaced it.
    parms.m_nColourLayout = c.bByPlanes ? 0 : 1;  // the file decides
    CFITSDesc header(parms);
    CFITSImage fits(dir / "c.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    EXPECT_EQ(header.Parms().m_nColourLayout, c.bByPlanes ? 1 : 0);
    // These three must hold before the samples are fetched, as the loops use fixed sizes.
    ASSERT_EQ(image.m_Desc.m_nChannels, 3);
    ASSERT_EQ(image.m_Desc.m_nWidth, 4);
    ASSERT_EQ(image.m_Desc.m_nHeight, 2);
    for (int r = 0; r < 2; ++r)
        for (int col = 0; col < 4; ++col)
            for (int ch = 0; ch < 3; ++ch) {
                // With the origin at the bottom the first file row is image row 1. Image row 0,
                // column 2, channel 1 then holds 121 rather than 21.
                const int nFileRow = c.nAxisOrigin == 1 ? 1 - r : r;
                EXPECT_EQ(image.Get(r, col, ch), Sample(nFileRow, col, ch)) << r << "," << col << "," << ch;
            }
    // The first stored row's progress comes first: one call per row and pass.
    EXPECT_EQ(app.ProgressCalls(), c.bByPlanes ? 6 : 2);
}

const tLayoutCase LayoutCases[] = {
    {"ByPixelsTopLeft", false, 0},
    {"ByPixelsBottomLeft", false, 1},
    {"ByPlanesTopLeft", true, 0},
    {"ByPlanesBottomLeft", true, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, FITSReadLayout, ::testing::ValuesIn(LayoutCases),
                         [](const auto& param) { return std::string(param.param.szName); });

// When the first and the last axis are both 3, the first is taken as the colour.
TEST(FITSRead, BothAxesThreeIsByPixels)
{
    CTempDir dir;
    WriteBytes(dir / "c.fits", ColourFile(false, true));
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "c.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    EXPECT_EQ(header.Parms().m_nColourLayout, 0);
    // Expected is 212. Taken by planes, the same place would give 221.
    EXPECT_EQ(image.Get(2, 1, 2), Sample(2, 1, 2));
}

TEST(FITSRead, HeaderCardsAndRawKeywords)
{
    // Mixes irregular cards into a valid header: lower-case keywords, a Bayer pattern in small
    // letters, a doubled quote, surplus blanks and a keyword with a point in it. SIMPLE and NAXIS1
    // must be recognised in small letters, or the read would fail.
    const std::vector<std::string> cards = {Line("simple  =                    T"),
                                            Kv("BITPIX", "16"),
                                            Kv("NAXIS", "2"),
                                            Line("naxis1  =                    2"),
                                            Kv("NAXIS2", "1"),
                                            Kv("BAYERPAT", "'gb/rg   '"),
                                            Kv("CAMMULT1", "2.5"),
                                            Kv("CAMMULT2", "1.0"),
                                            Kv("CAMMULT3", "1.75"),
                                            Kv("CAMMAKE", "'Maker''s   '"),
                                            Kv("CAMMODEL", "'  Model X '"),
                                            Line("BAD.KEY = 5"),
                                            Kv("OBJECT", "'M 31'"),
                                            Line("END")};
    CTempDir dir;
    WriteBytes(dir / "r.fits", Header(cards) + PadData(Values(16, {1, 2})));
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "r.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    // The pattern counts because all three multipliers are present.
    EXPECT_EQ(image.m_Desc.m_nBayerPattern, 2);
    EXPECT_EQ(image.m_Desc.m_dMult[0], 2.5);
    EXPECT_EQ(image.m_Desc.m_dMult[2], 1.75);
    // The doubled quote becomes one, and the blanks around the text go, both here and in the model
    // name.
    EXPECT_EQ(image.m_Desc.m_strMake, "Maker's");
    EXPECT_EQ(image.m_Desc.m_strModel, "Model X");
    // No card in this file speaks of a resolution, so this value comes from the reader.
    EXPECT_EQ(image.m_Desc.m_nXRes, 300);
    EXPECT_EQ(header.Parms().m_nBayerPattern, 2);
    // The malformed card is dropped; a BZERO card is added ahead of END.
    EXPECT_EQ(header.FindCard(KwOther), nullptr);
    // Asserted, not just expected, so that a lost card ends the test at this point.
    ASSERT_NE(header.FindCard(KwObject), nullptr);
    auto last = std::prev(header.Cards().end());
    EXPECT_EQ(last->Id(), KwEnd);
    EXPECT_EQ(std::prev(last)->Id(), KwBZero);
    // The added card records a zero offset, the one in force when the file names none.
    EXPECT_EQ(std::prev(last)->ValueText(), "0.000000");
    // The count is the same as in the file: one card dropped and one added.
    EXPECT_EQ(header.Cards().size(), 14u);
}

// The third multiplier is missing, so the pattern is dropped as a whole and the image counts as
// having none. The file itself is still read.
TEST(FITSRead, PatternWithoutAllMultipliersIsIgnored)
{
    const std::vector<std::string> cards = {Kv("SIMPLE", "T"),     Kv("BITPIX", "8"),     Kv("NAXIS", "2"),
                                            Kv("NAXIS1", "1"),     Kv("NAXIS2", "1"),     Kv("BAYERPAT", "'RG/GB'"),
                                            Kv("CAMMULT1", "2.0"), Kv("CAMMULT2", "1.0"), Line("END")};
    CTempDir dir;
    WriteBytes(dir / "r.fits", Header(cards) + PadData(Values(8, {7})));
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "r.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    EXPECT_EQ(image.m_Desc.m_nBayerPattern, -1);
}

TEST(FITSRead, HeaderEndingOnABlockBoundary)
{
    std::vector<std::string> cards = {Kv("SIMPLE", "T"), Kv("BITPIX", "8"), Kv("NAXIS", "2"),
                                      Kv("NAXIS1", "2"), Kv("NAXIS2", "1"), Kv("BZERO", "0.")};
    // 35 cards and END make 36, and 36 x 80 is exactly one block of 2880 bytes. A reader that went
    // on to a further block here would look for the data past the end of the file.
    while (cards.size() < 35)
        cards.push_back(Line("COMMENT   filler"));
    cards.push_back(Line("END"));
    CTempDir dir;
    WriteBytes(dir / "b.fits", Header(cards) + PadData(Values(8, {9, 8})));
    // One header block and one data block: Header adds no blank block when the cards already fill
    // theirs.
    EXPECT_EQ(ReadBytes(dir / "b.fits").size(), 5760u);
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "b.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    EXPECT_EQ(image.Get(0, 0, 0), 9u);
    EXPECT_EQ(image.Get(0, 1, 0), 8u);
}

TEST(FITSRead, RereadKeepsTheCardsAndConvertsAsBefore)
{
    const std::vector<std::string> cards = {Kv("SIMPLE", "T"), Kv("BITPIX", "16"), Kv("NAXIS", "2"),
                                            Kv("NAXIS1", "2"), Kv("NAXIS2", "1"),  Kv("BZERO", "32768."),
                                            Line("END")};
    CTempDir dir;
    WriteBytes(dir / "r.fits", Header(cards) + PadData(Values(16, {-32768, 100})));
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "r.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    // The new card goes ahead of END, as an edit made after loading would.
    header.Cards().insert(header.EndCard(), CFITSCard::Commentary(KwHistory, "edited"));
    // Spoils a sample, so that the 0 found afterwards can come from nothing but the second read.
    image.Set(0, 0, 0, 5);
    ASSERT_EQ(fits.Read(1), 1) << fits.ErrorText();
    EXPECT_EQ(image.Get(0, 0, 0), 0u);
    // 100 + 32768: the file's offset is applied on the second read just as on the first.
    EXPECT_EQ(image.Get(0, 1, 0), 32868u);
    // Rereading replaces the samples, not the cards, so the edit is still there.
    EXPECT_NE(header.FindCard(KwHistory), nullptr);
    EXPECT_EQ(fits.ReadParms().m_dBZero, 32768.0);

    // A file that changed its shape since is refused.
    const std::vector<std::string> other = {Kv("SIMPLE", "T"), Kv("BITPIX", "16"), Kv("NAXIS", "2"),
                                            Kv("NAXIS1", "3"), Kv("NAXIS2", "1"),  Line("END")};
    // Same path and same reader, but the file is now three columns wide instead of two.
    WriteBytes(dir / "r.fits", Header(other) + PadData(Values(16, {1, 2, 3})));
    EXPECT_EQ(fits.Read(1), 0);
}

// A file that must be refused, given as its complete bytes.
struct tCorruptCase {
    const char* szName;
    std::string bytes;
};

// The sizes are strings so that a case can give numbers that no integer type holds. The cards come
// without END, which WithEnd adds.
std::vector<std::string> GreyCards(const std::string& strWidth, const std::string& strHeight,
                                   const std::string& strBitpix = "16")
{
    return {Kv("SIMPLE", "T"), Kv("BITPIX", strBitpix), Kv("NAXIS", "2"), Kv("NAXIS1", strWidth),
            Kv("NAXIS2", strHeight)};
}

// Takes the cards by value and extends its own copy. The extra cards come after the mandatory
// ones, whose order matters.
std::string WithEnd(std::vector<std::string> cards, const std::vector<std::string>& more = {})
{
    cards.insert(cards.end(), more.begin(), more.end());
    cards.push_back(Line("END"));
    return Header(cards);
}

std::vector<tCorruptCase> CorruptCases()
{
    // One block of zeros. It is ample for a 1 x 1 image, so such a case is refused for its header
    // and not for missing data.
    const std::string block = PadData(std::string(100, '\0'));
    // Five cards and then blanks up to a full block, so the search for END runs out of file.
    std::string missingEnd;
    for (const auto& card : GreyCards("10", "10"))
        missingEnd += card;
    missingEnd.resize(2880, ' ');
    // The cut at 210 bytes leaves two whole cards and part of a third. An image of 100 x 100 needs
    // 20000 bytes and finds 2880. Two axes of 2147483647 with 8 bytes a value come to about
    // 3.7e19, more than 64 bits can count, so a wrapped product could pass for a small size. The
    // cases with one bad card among good ones keep the rest valid, which ties the failure to that
    // card.
    return {
        {"Empty", ""},
        {"TruncatedHeader", WithEnd(GreyCards("10", "5")).substr(0, 210)},
        {"MissingEnd", missingEnd},
        {"HugeAxes", WithEnd(GreyCards("100000", "100000")) + block},
        {"AxisBeyondInt", WithEnd(GreyCards("4000000000", "1")) + block},
        {"AxisBeyondInt64", WithEnd(GreyCards("99999999999999999999", "1")) + block},
        {"HugeProductOfAxes", WithEnd(GreyCards("2147483647", "2147483647", "-64")) + block},
        {"NegativeAxis", WithEnd(GreyCards("-10", "10")) + block},
        {"ZeroAxis", WithEnd(GreyCards("0", "10")) + block},
        {"ShortData", WithEnd(GreyCards("100", "100")) + block},
        {"DataMissing", WithEnd(GreyCards("2", "2"))},
        {"NotSimple",
         WithEnd({Kv("SIMPLE", "F"), Kv("BITPIX", "8"), Kv("NAXIS", "2"), Kv("NAXIS1", "1"), Kv("NAXIS2", "1")}) +
             block},
        {"FirstCardNotSimple",
         WithEnd({Kv("BITPIX", "8"), Kv("SIMPLE", "T"), Kv("NAXIS", "2"), Kv("NAXIS1", "1"), Kv("NAXIS2", "1")}) +
             block},
        {"NotAFitsFile", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'x')},
        {"Extension", WithEnd(GreyCards("1", "1"), {Kv("XTENSION", "'IMAGE   '")}) + block},
        {"OneAxis", WithEnd({Kv("SIMPLE", "T"), Kv("BITPIX", "8"), Kv("NAXIS", "1"), Kv("NAXIS1", "1")}) + block},
        {"NoNAxis", WithEnd({Kv("SIMPLE", "T"), Kv("BITPIX", "8"), Kv("NAXIS1", "1"), Kv("NAXIS2", "1")}) + block},
        {"ColourWithoutThreeAxis", WithEnd({Kv("SIMPLE", "T"), Kv("BITPIX", "8"), Kv("NAXIS", "3"), Kv("NAXIS1", "2"),
                                            Kv("NAXIS2", "2"), Kv("NAXIS3", "2")}) +
                                       block},
        {"Bitpix64", WithEnd(GreyCards("1", "1", "64")) + block},
        {"NoBitpix", WithEnd({Kv("SIMPLE", "T"), Kv("NAXIS", "2"), Kv("NAXIS1", "1"), Kv("NAXIS2", "1")}) + block},
        {"ZeroBScale", WithEnd(GreyCards("1", "1"), {Kv("BSCALE", "0.0")}) + block},
        {"BScaleNotANumber", WithEnd(GreyCards("1", "1"), {Kv("BSCALE", "NAN")}) + block},
        {"BZeroNotANumber", WithEnd(GreyCards("1", "1"), {Kv("BZERO", "1.0.0")}) + block},
    };
}

class FITSReadCorrupt : public ::testing::TestWithParam<tCorruptCase> {};

// A refused file must give an error text and leave the caller's header exactly as it was.
TEST_P(FITSReadCorrupt, FailsAndLeavesTheHeader)
{
    CTempDir dir;
    WriteBytes(dir / "bad.fits", GetParam().bytes);
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    // A card that is in none of these files. Finding it alone afterwards shows that nothing from
    // the file was taken over, not even the cards read before the error.
    header.Cards().push_back(CFITSCard::Commentary(KwComment, "kept"));
    CFITSImage fits(dir / "bad.fits", image, app, header);
    EXPECT_EQ(fits.Read(0), 0);
    EXPECT_FALSE(fits.ErrorText().empty());
    ASSERT_EQ(header.Cards().size(), 1u);
    EXPECT_EQ(header.Cards().front().Comment(), "kept");
    // No matrix was made for a data unit that is not in the file.
    if (std::string(GetParam().szName).find("Axis") != std::string::npos) {
        // The case name switches this check on, so renaming a case such as ZeroAxis can drop it.
        // These axes are to be refused before memory is requested for the image.
        EXPECT_EQ(image.m_nCreateCalls, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FITSReadCorrupt, ::testing::ValuesIn(CorruptCases()),
                         [](const auto& param) { return std::string(param.param.szName); });

TEST(FITSRead, AnImageInAnExtensionIsNamedAsNotRead)
{
    // No primary image; the image follows in an IMAGE extension.
    CTempDir dir;
    // Each Header call fills its own block, so the extension begins at byte 2880 and its data at
    // 5760. NAXIS 0 means that no data follow the first header.
    WriteBytes(dir / "ext.fits",
               Header({Kv("SIMPLE", "T"), Kv("BITPIX", "8"), Kv("NAXIS", "0"), Kv("EXTEND", "T"), Line("END")}) +
                   Header({Kv("XTENSION", "'IMAGE   '"), Kv("BITPIX", "8"), Kv("NAXIS", "2"), Kv("NAXIS1", "2"),
                           Kv("NAXIS2", "1"), Kv("PCOUNT", "0"), Kv("GCOUNT", "1"), Line("END")}) +
                   PadData(Values(8, {1, 2})));
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "ext.fits", image, app, header);
    EXPECT_EQ(fits.Read(0), 0);
    // The exact text matters: it tells the user that the file is sound but of a kind that is not
    // read.
    EXPECT_EQ(fits.ErrorText(),
              "The file has no primary image. Images in FITS extensions and compressed FITS images are not read.");
}

TEST(FITSRead, HeaderAloneIsReadAndInterpreted)
{
    // A header without its data unit: enough for showing the cards. The
    // first card of a keyword counts; the raw cards count every time.
    CTempDir dir;
    // The first NAXIS2 gives 640 and the later 1 is ignored; likewise BITPIX stays -32 and DATAMAX
    // 1.0. CAMMAKE goes the other way: each card overwrites the one before, so the last stands.
    WriteBytes(dir / "h.fits",
               Header({Kv("SIMPLE", "T"), Kv("BITPIX", "-32"), Kv("NAXIS", "3"), Kv("NAXIS1", "3"), Kv("NAXIS2", "640"),
                       Kv("NAXIS3", "480"), Kv("BITPIX", "8"), Kv("NAXIS2", "1"), Kv("DATAMAX", "1.0"),
                       Kv("DATAMAX", "9.0"), Kv("CAMMAKE", "'First'"), Kv("CAMMAKE", "'Second'"), Line("END")}));
    const CReadOnlyFile file(dir / "h.fits");
    ASSERT_TRUE(file.IsOpen());
    CFITSDesc header;
    std::uint64_t nDataStart = 0;
    std::string strError;
    // Reading collects the cards and finds where the data would start. It does not ask for the
    // data themselves.
    ASSERT_TRUE(CFITSImage::ReadHeaderCards(file, header, nDataStart, strError)) << strError;
    // 13 cards take 1040 bytes, which fill up to one block.
    EXPECT_EQ(nDataStart, 2880u);
    EXPECT_EQ(header.Cards().size(), 13u);
    tFITSHeaderInfo info;
    // Has to follow the reading of the cards, which it turns into sizes and settings; it also
    // changes the header by adding a card.
    ASSERT_TRUE(CFITSImage::InterpretHeader(header, info, strError)) << strError;
    EXPECT_EQ(header.Parms().GetBitpix(), -32);
    EXPECT_EQ(info.nChannels, 3);
    EXPECT_EQ(info.nWidth, 640);
    EXPECT_EQ(info.nHeight, 480);
    // The first axis is 3, so the colour is taken by pixels, and width and height come from the
    // second and third axes.
    EXPECT_EQ(header.Parms().m_nColourLayout, 0);
    EXPECT_TRUE(info.bDataMax);
    EXPECT_EQ(info.dDataMax, 1.0);
    EXPECT_EQ(info.strMake, "Second");
    // The BZERO card that the header lacked stands before END.
    ASSERT_EQ(header.Cards().size(), 14u);
    // Two back from the end, as END itself stays last.
    EXPECT_EQ(std::prev(header.Cards().end(), 2)->Id(), KwBZero);
}

TEST(FITSRead, MissingFileFails)
{
    CTempDir dir;
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    // Nothing was written at this path, so the failure comes from opening the file.
    CFITSImage fits(dir / "none.fits", image, app, header);
    EXPECT_EQ(fits.Read(0), 0);
}

TEST(FITSRead, NoProgressDuringAnOperation)
{
    CTempDir dir;
    // Six bytes for two columns and three rows of 8-bit values.
    WriteBytes(dir / "p.fits", WithEnd(GreyCards("2", "3", "8")) + PadData(std::string(6, '\1')));
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "p.fits", image, app, header);
    // Stands for a read made as part of some larger operation, during which the reader is to make
    // no progress calls of its own.
    app.m_bOperationRunning = true;
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    EXPECT_EQ(app.ProgressCalls(), 0);
    app.m_bOperationRunning = false;
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    // One call for each of the three rows. The count is not reset in between, so it also confirms
    // that the first read added none.
    EXPECT_EQ(app.ProgressCalls(), 3);
}

}  // namespace

namespace {

// Damaged copies of a good file: bytes of the header changed to characters
// that matter to the parser, or the file cut short. Every read either fails
// or gives an image whose matrix matches its description.
TEST(FITSRead, DamagedFilesNeverCrash)
{
    // The valid file that the damage starts from. It has at least one card for each kind of
    // parsing: logical, integer, real, string and pattern.
    std::vector<std::string> cards = {Kv("SIMPLE", "T"),         Kv("BITPIX", "16"), Kv("NAXIS", "3"),
                                      Kv("NAXIS1", "5"),         Kv("NAXIS2", "4"),  Kv("NAXIS3", "3"),
                                      Kv("BZERO", "32768."),     Kv("BSCALE", "1."), Kv("OBJECT", "'M 31'", "target"),
                                      Kv("BAYERPAT", "'RG/GB'"), Line("END")};
    // 5 x 4 x 3 values, colour by planes. They run from -30000 to 29000 and so fit in 16 bits.
    std::vector<double> values(60);
    for (size_t n = 0; n < values.size(); ++n)
        values[n] = static_cast<double>(n * 1000) - 30000.0;
    const std::string good = Header(cards) + PadData(Values(16, values));
    // Digits, signs and letters of the keywords, so that many changes give a header that is still
    // nearly right and gets far into the parser.
    std::string alphabet = "0123456789-+.'/= ENDTFXAISnaxis";
    // Added separately because a zero byte inside the literal would end the string there.
    alphabet += {'\0', '\xff', '\t'};
    // The fixed seed repeats the same damage on each run with the same standard library, so a
    // reported case number can be looked into again.
    std::mt19937 gen(12345);
    CTempDir dir;
    CFakeAppServices app;
    for (int nCase = 0; nCase < 400; ++nCase) {
        std::string bytes = good;
        // Every fourth case, 100 of the 400, shortens the file; the others change bytes.
        if (nCase % 4 == 3) {
            // Cuts at least one byte and possibly all of them. The samples end at byte 3000 of
            // 5760, so a cut beyond that takes just fill.
            bytes.resize(std::uniform_int_distribution<size_t>(0, good.size() - 1)(gen));
        } else {
            // One, two or three changes, depending on the case number.
            const int nChanges = 1 + nCase % 3;
            for (int n = 0; n < nChanges; ++n) {
                // Limited to the 880 bytes of the cards. Changes in the blank fill or in the
                // samples would hardly test the parser.
                const size_t nPos = std::uniform_int_distribution<size_t>(0, 80 * cards.size() - 1)(gen);
                bytes[nPos] = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(gen)];
            }
        }
        WriteBytes(dir / "d.fits", bytes);
        // A new store and header for each case, so that an image left from an earlier read cannot
        // satisfy the checks.
        CTestImageStore image;
        CFITSDesc header;
        CFITSImage fits(dir / "d.fits", image, app, header);
        // Both outcomes are allowed, since some damage is harmless, such as a changed letter in
        // the OBJECT text.
        if (fits.Read(0)) {
            ASSERT_EQ(image.m_Mx.RowCount(), image.m_Desc.m_nHeight) << nCase;
            // The first factor is widened so that the product is computed in 64 bits. Counted at
            // two bytes a sample, an image cannot be larger than its file: the undamaged one takes
            // 120 bytes. This catches sizes accepted without the data to back them.
            ASSERT_LE(static_cast<std::uint64_t>(image.m_Desc.m_nWidth) * image.m_Desc.m_nHeight *
                          image.m_Desc.m_nChannels * 2,
                      bytes.size())
                << nCase;
        } else {
            // A refusal has to come with a reason, whatever the damage was.
            ASSERT_FALSE(fits.ErrorText().empty()) << nCase;
        }
    }
}

}  // namespace
