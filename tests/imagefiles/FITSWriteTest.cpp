/*
 * Writes small generated images with the program's FITS writer into a temporary directory and
 * checks the result at two levels: the exact bytes of cards, data and padding, and the samples the
 * program's own reader gives back. Most tests fill an image store, build a header from its
 * description, hand both to a CFITSImage and call Write, then load the file as a string. The
 * resave tests instead start from handmade files, call Read, switch the path and call Write on the
 * same object, so the header and samples just read are what gets saved. The last two tests look at
 * header cards alone and touch no file.
 */
#include "imagefiles/FITSImage.h"

#include "tests/imagefiles/FITSFiles.h"
#include "tests/imagefiles/TestImageStore.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace fits_test;

namespace {

// Gives each position in the 5 x 4 test image its own value, so a swapped row, column or channel
// shows up. The step of 7 leaves room for channels 0 to 2, and the step of 40 exceeds the largest
// column and channel part, 7 * 4 + 2 = 30.
unsigned Sample(int r, int c, int ch, int nBits)
{
    // The largest value is 40 * 3 + 7 * 4 + 2 = 150, which fits in a byte. A larger test image
    // could pass 255, and the comparison after reading back would then fail.
    const unsigned v = static_cast<unsigned>(40 * r + 7 * c + ch);
    // Scaled, the samples run from 3 to 150 * 251 + 3 = 37653. They lie on both sides of 32768, so
    // the file holds negative as well as positive 16-bit integers.
    return nBits == 8 ? v : v * 251 + 3;
}

// nLayout is 0 for colour stored by pixels and 1 for planes; nAxisOrigin is 0 for top left and 1
// for bottom left. szName becomes part of the test's name.
struct tWriteCase {
    const char* szName;
    int nBits;
    int nChannels;
    int nLayout;
    int nAxisOrigin;
};

class FITSWriteLayout : public ::testing::TestWithParam<tWriteCase> {};

// The data unit as the standard lays it out, built independently of the writer.
std::string ExpectedData(const tWriteCase& c, int nWidth, int nHeight)
{
    // Samples are appended strictly in file order, so the loops below define the layout and the
    // string needs no index arithmetic. Padding is left out; the test checks it separately.
    std::string bytes;
    auto put = [&](unsigned v) {
        if (c.nBits == 8) {
            bytes.push_back(static_cast<char>(v));
        } else {
            // FITS 16-bit integers are signed, so unsigned samples are stored less 32768 and BZERO
            // adds it back. Sample 3 becomes -32765, which is 0x8003 and goes out as 80 03, high
            // byte first.
            const auto n = static_cast<std::uint16_t>(static_cast<int>(v) - 32768);
            bytes.push_back(static_cast<char>(n >> 8));
            bytes.push_back(static_cast<char>(n & 0xFF));
        }
    };
    // Translates a row of the file to a row of the image. With the origin at bottom left the file
    // starts with the lowest image row: for a height of 4, file row 0 is image row 3.
    auto imageRow = [&](int nFileRow) { return c.nAxisOrigin == 1 ? nHeight - 1 - nFileRow : nFileRow; };
    // Planes need three channels. A grey image with nLayout 1 takes the other branch, where its
    // single channel makes both layouts the same.
    if (c.nChannels == 3 && c.nLayout == 1) {
        for (int ch = 0; ch < 3; ++ch)
            for (int fr = 0; fr < nHeight; ++fr)
                for (int col = 0; col < nWidth; ++col)
                    put(Sample(imageRow(fr), col, ch, c.nBits));
    } else {
        for (int fr = 0; fr < nHeight; ++fr)
            for (int col = 0; col < nWidth; ++col)
                for (int ch = 0; ch < c.nChannels; ++ch)
                    put(Sample(imageRow(fr), col, ch, c.nBits));
    }
    return bytes;
}

// Checks a written file from front to back: structural cards, data bytes, padding, then the
// samples read back. The byte comparison matters because a writer and reader sharing the same
// mistake would still agree with each other.
TEST_P(FITSWriteLayout, HeaderDataAndReadBack)
{
    const tWriteCase& c = GetParam();
    constexpr int Width = 5, Height = 4;
    CTestImageStore image;
    image.Make(Width, Height, c.nChannels, c.nBits,
               [&](int r, int col, int ch) { return Sample(r, col, ch, c.nBits); });
    // Layout and origin go into the parameters before the header is built, since its axis cards
    // and its origin comment depend on them.
    CFITSParms parms;
    parms.m_nColourLayout = c.nLayout;
    parms.m_nAxisOrigin = c.nAxisOrigin;
    parms.InitFromImage(image.m_Desc);
    CFITSDesc header(parms, image.m_Desc);

    CTempDir dir;
    CFakeAppServices app;
    CFITSImage fits(dir / "w.fits", image, app, header);
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    // Progress is reported once per row and pass. Storing by planes goes over the image once per
    // channel, so a height of 4 gives 12 calls, and 4 otherwise.
    const int nPasses = (c.nChannels == 3 && c.nLayout == 1) ? 3 : 1;
    EXPECT_EQ(app.ProgressCalls(), Height * nPasses);

    const std::string bytes = ReadBytes(dir / "w.fits");
    // FITS files consist of whole blocks of 2880 bytes, for the header and for the data.
    ASSERT_EQ(bytes.size() % 2880, 0u);
    EXPECT_EQ(bytes.substr(0, 80), Kv("SIMPLE", "T"));
    EXPECT_EQ(bytes.substr(80, 80), Kv("BITPIX", c.nBits == 8 ? "8" : "16"));
    const bool bGrey = c.nChannels == 1;
    // The first 30 characters of a card hold the keyword and the right-aligned value. Cutting
    // there ignores the comment behind the value, such as /Grayscale.
    EXPECT_EQ(FindCardLine(bytes, "NAXIS").substr(0, 30), Kv("NAXIS", bGrey ? "2" : "3").substr(0, 30));
    // NAXIS1 is the axis that varies fastest in the data. Channels therefore come first when
    // stored by pixels, and last when stored by planes.
    std::vector<int> axes = bGrey            ? std::vector<int>{Width, Height}
                            : c.nLayout == 1 ? std::vector<int>{Width, Height, 3}
                                             : std::vector<int>{3, Width, Height};
    for (size_t n = 0; n < axes.size(); ++n) {
        const std::string strKey = "NAXIS" + std::to_string(n + 1);
        EXPECT_EQ(FindCardLine(bytes, strKey).substr(0, 30), Kv(strKey, std::to_string(axes[n])).substr(0, 30));
    }
    // BITPIX 8 is unsigned in FITS and needs no offset, whereas the signed 16-bit form needs 32768
    // to cover samples from 0 to 65535.
    EXPECT_EQ(FindCardLine(bytes, "BZERO"), Kv("BZERO", c.nBits == 8 ? "0.000000" : "32768.000000"));
    EXPECT_EQ(FindCardLine(bytes, "COMMENT"),
              Line(std::string("COMMENT   Image axis origin is ") + (c.nAxisOrigin == 1 ? "bottom left" : "top left")));

    const size_t nData = DataOffset(bytes);
    const std::string expected = ExpectedData(c, Width, Height);
    // Makes sure the data is all there before it is compared, so a short file fails with its sizes
    // and not with a long byte difference.
    ASSERT_GE(bytes.size(), nData + expected.size());
    EXPECT_EQ(bytes.substr(nData, expected.size()), expected);
    // After the last sample only zero bytes may follow, up to the end of the block.
    EXPECT_EQ(bytes.find_first_not_of('\0', nData + expected.size()), std::string::npos);

    // Read back with the same settings: the same samples.
    CTestImageStore back;
    // The reader gets the same parameters as the writer, so that file rows are mapped back to
    // image rows with the same axis origin.
    CFITSDesc backHeader(parms);
    CFITSImage reader(dir / "w.fits", back, app, backHeader);
    ASSERT_EQ(reader.Read(0), 1) << reader.ErrorText();
    ASSERT_EQ(back.m_Desc.m_nChannels, c.nChannels);
    for (int r = 0; r < Height; ++r)
        for (int col = 0; col < Width; ++col)
            for (int ch = 0; ch < c.nChannels; ++ch)
                ASSERT_EQ(back.Get(r, col, ch), Sample(r, col, ch, c.nBits)) << r << "," << col << "," << ch;
}

// Grey16BottomLeft asks for planes with a single channel on purpose: the header must still have
// two axes, and progress must still be counted as one pass.
const tWriteCase WriteCases[] = {
    {"Grey8TopLeft", 8, 1, 0, 0},          {"Grey8BottomLeft", 8, 1, 0, 1},
    {"Grey16TopLeft", 16, 1, 0, 0},        {"Grey16BottomLeft", 16, 1, 1, 1},
    {"Rgb8ByPixels", 8, 3, 0, 0},          {"Rgb8ByPlanesBottomLeft", 8, 3, 1, 1},
    {"Rgb16ByPixelsTopLeft", 16, 3, 0, 0}, {"Rgb16ByPixelsBottomLeft", 16, 3, 0, 1},
    {"Rgb16ByPlanesTopLeft", 16, 3, 1, 0}, {"Rgb16ByPlanesBottomLeft", 16, 3, 1, 1},
};

// The case name replaces the default numeric suffix. GoogleTest accepts only letters, digits and
// underscores there, and names must not repeat within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, FITSWriteLayout, ::testing::ValuesIn(WriteCases),
                         [](const auto& param) { return std::string(param.param.szName); });

// Builds a header with default settings from the image's description. The image must already have
// been made, because size, depth and channels are read here and later changes to the description
// don't reach the header.
CFITSDesc DefaultHeader(CTestImageStore& image)
{
    CFITSParms parms;
    parms.InitFromImage(image.m_Desc);
    return CFITSDesc(parms, image.m_Desc);
}

// Checks how header and data fill their blocks, using an image whose data ends inside a block.
TEST(FITSWrite, Grey8Blocks)
{
    CTestImageStore image;
    // Samples run from 1 to 199 and are never 0, so the last data byte can be told from the zero
    // padding behind it.
    image.Make(100, 100, 1, 8, [](int r, int c, int) { return static_cast<unsigned>((r + c) % 200 + 1); });
    CFITSDesc header = DefaultHeader(image);
    CTempDir dir;
    CFakeAppServices app;
    CFITSImage fits(dir / "g.fits", image, app, header);
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    const std::string bytes = ReadBytes(dir / "g.fits");
    // One header block, then 100 * 100 = 10000 data bytes rounded up to four blocks, 4 * 2880 =
    // 11520.
    ASSERT_EQ(bytes.size(), 2880u + 11520u);
    EXPECT_EQ(bytes.find_first_not_of('\0', 2880 + 10000), std::string::npos);
    EXPECT_NE(bytes[2880 + 9999], '\0');
    // The default header, card by card.
    const std::string cards[] = {Kv("SIMPLE", "T"),
                                 Kv("BITPIX", "8"),
                                 Line("NAXIS   =                    2 /Grayscale"),
                                 Line("NAXIS1  =                  100 /Width"),
                                 Line("NAXIS2  =                  100 /Height"),
                                 Kv("BZERO", "0.000000"),
                                 Kv("BSCALE", "1.000000"),
                                 Kv("EXTEND", "F"),
                                 Line("COMMENT   Image axis origin is top left"),
                                 Line("END")};
    for (size_t n = 0; n < std::size(cards); ++n)
        EXPECT_EQ(bytes.substr(80 * n, 80), cards[n]) << n;
    // The header is padded with spaces, not zeros. The first byte that isn't a space must be the
    // first data byte at 2880, which is sample 1.
    EXPECT_EQ(bytes.find_first_not_of(' ', 80 * std::size(cards)), 2880u);
}

// Pins the 16-bit encoding at its limits and around the middle.
TEST(FITSWrite, Sixteen)
{
    CTestImageStore image;
    const unsigned values[] = {0, 65535, 32768, 1};
    image.Make(4, 1, 1, 16, [&](int, int c, int) { return values[c]; });
    CFITSDesc header = DefaultHeader(image);
    CTempDir dir;
    CFakeAppServices app;
    CFITSImage fits(dir / "s.fits", image, app, header);
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    const std::string bytes = ReadBytes(dir / "s.fits");
    // Less 32768, the samples 0, 65535, 32768 and 1 become -32768, 32767, 0 and -31767. The length
    // of 8 is given because the text holds zero bytes that would otherwise end it early.
    EXPECT_EQ(bytes.substr(2880, 8), std::string("\x80\x00\x7F\xFF\x00\x00\x80\x01", 8));
}

TEST(FITSWrite, HeaderBlocks)
{
    // 36 cards fill one block exactly; a 37th needs a second block.
    for (const size_t nCards : {36u, 37u}) {
        CTestImageStore image;
        image.Make(1, 1, 1, 8, [](int, int, int) { return 1u; });
        CFITSDesc header = DefaultHeader(image);
        // The default header has 10 cards, so 26 or 27 are added. The count includes END, which
        // must fit in the block too.
        while (header.Cards().size() < nCards)
            header.InsertBeforeEnd(CFITSCard::Commentary(KwHistory, "more"));
        CTempDir dir;
        CFakeAppServices app;
        CFITSImage fits(dir / "h.fits", image, app, header);
        ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
        const std::string bytes = ReadBytes(dir / "h.fits");
        EXPECT_EQ(DataOffset(bytes), nCards == 36 ? 2880u : 5760u);
        // The single data byte still takes up a whole block.
        EXPECT_EQ(bytes.size(), DataOffset(bytes) + 2880u);
    }
}

// nDataToSave chooses which side of the stars mask keeps its samples; the other side is written as
// background.
struct tStarsCase {
    const char* szName;
    int nBits;
    int nDataToSave;
};

class FITSWriteStars : public ::testing::TestWithParam<tStarsCase> {};

TEST_P(FITSWriteStars, OtherPixelsReadBackAsZero)
{
    const tStarsCase& c = GetParam();
    CTestImageStore image;
    // The smallest sample is 10, so a 0 read back can only be background and never a sample that
    // was kept.
    image.Make(4, 3, 3, c.nBits,
               [](int r, int c2, int ch) { return static_cast<unsigned>(10 + 20 * r + 5 * c2 + ch); });
    // The star covers column 1 of every row and all of row 2.
    image.m_StarsMask = [](int r, int col) { return col == 1 || r == 2; };
    CFITSDesc header = DefaultHeader(image);
    CTempDir dir;
    CFakeAppServices app;
    CFITSImage fits(dir / "s.fits", image, app, header);
    fits.SetDataToSave(c.nDataToSave);
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();

    CTestImageStore back;
    CFITSDesc backHeader;
    CFITSImage reader(dir / "s.fits", back, app, backHeader);
    ASSERT_EQ(reader.Read(0), 1) << reader.ErrorText();
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 4; ++col) {
            const bool bInside = col == 1 || r == 2;
            const bool bKept = c.nDataToSave == SaveInsideStarsMask ? bInside : !bInside;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(back.Get(r, col, ch), bKept ? image.Get(r, col, ch) : 0u) << r << "," << col;
        }
    if (c.nBits == 16) {
        // Background is the file value that reads back as 0: -32768.
        const std::string bytes = ReadBytes(dir / "s.fits");
        // The first pixel, row 0 and column 0, lies outside the star. It keeps its samples only
        // when the background is saved.
        const size_t nFirst = DataOffset(bytes);
        const bool bFirstKept = c.nDataToSave == SaveOutsideStarsMask;
        // The kept sample 10 is stored as 10 - 32768 = -32758, which is 0x800A. Background must be
        // 0x8000: a plain zero in the file would read back as 32768, a mid grey.
        EXPECT_EQ(bytes.substr(nFirst, 2), bFirstKept ? std::string("\x80\x0A", 2) : std::string("\x80\x00", 2));
    }
}

const tStarsCase StarsCases[] = {
    {"Stars8", 8, SaveInsideStarsMask},
    {"Background8", 8, SaveOutsideStarsMask},
    {"Stars16", 16, SaveInsideStarsMask},
    {"Background16", 16, SaveOutsideStarsMask},
};

INSTANTIATE_TEST_SUITE_P(Cases, FITSWriteStars, ::testing::ValuesIn(StarsCases),
                         [](const auto& param) { return std::string(param.param.szName); });

// Write has to bring the header in line with the image it saves, whatever the header said before.
// Size, depth and channel count all differ here from the image the header was made for.
TEST(FITSWrite, StructuralCardsComeFromTheImage)
{
    // A header made for a 10 x 10 grey 8-bit image, edited: BZERO deleted,
    // NAXIS moved behind another card, END in the middle, BSCALE not a number.
    CTestImageStore old;
    old.Make(10, 10, 1, 8, [](int, int, int) { return 0u; });
    CFITSDesc header = DefaultHeader(old);
    header.Cards().erase(header.Find(KwBZero));
    // Moves the NAXIS card to the end of the list, behind END. The HISTORY card added next leaves
    // END in the middle.
    header.Cards().splice(header.Cards().end(), header.Cards(), header.Find(KwNAxis));
    header.Cards().push_back(CFITSCard::Commentary(KwHistory, "after end"));
    header.Parms().m_dBScale = std::numeric_limits<double>::quiet_NaN();
    header.Parms().m_nColourLayout = 1;

    CTestImageStore image;
    image.Make(6, 4, 3, 16, [](int r, int c, int ch) { return static_cast<unsigned>(1000 * r + 100 * c + ch); });
    CTempDir dir;
    CFakeAppServices app;
    CFITSImage fits(dir / "x.fits", image, app, header);
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();

    const std::string bytes = ReadBytes(dir / "x.fits");
    // FITS fixes the order of these cards, so they are checked by position. NAXIS3 is new, as the
    // grey header had only two axes.
    const std::string expectedKeys[] = {"SIMPLE  ", "BITPIX  ", "NAXIS   ", "NAXIS1  ", "NAXIS2  ", "NAXIS3  "};
    for (size_t n = 0; n < std::size(expectedKeys); ++n)
        EXPECT_EQ(bytes.substr(80 * n, 8), expectedKeys[n]);
    EXPECT_EQ(FindCardLine(bytes, "BITPIX").substr(0, 30), Kv("BITPIX", "16").substr(0, 30));
    EXPECT_EQ(FindCardLine(bytes, "NAXIS1").substr(0, 30), Kv("NAXIS1", "6").substr(0, 30));
    EXPECT_EQ(FindCardLine(bytes, "NAXIS2").substr(0, 30), Kv("NAXIS2", "4").substr(0, 30));
    EXPECT_EQ(FindCardLine(bytes, "NAXIS3").substr(0, 30), Kv("NAXIS3", "3").substr(0, 30));
    EXPECT_EQ(FindCardLine(bytes, "BZERO"), Kv("BZERO", "32768.000000"));
    EXPECT_EQ(FindCardLine(bytes, "BSCALE"), Kv("BSCALE", "1.000000"));
    EXPECT_FALSE(FindCardLine(bytes, "HISTORY").empty());  // before the one END
    // Write repairs the caller's header in place and not just the text it puts in the file, so the
    // list itself must now close with a single END.
    EXPECT_EQ(header.Cards().back().Id(), KwEnd);
    EXPECT_EQ(std::count_if(header.Cards().begin(), header.Cards().end(),
                            [](const CFITSCard& card) { return card.Id() == KwEnd; }),
              1);

    CTestImageStore back;
    CFITSDesc backHeader;
    CFITSImage reader(dir / "x.fits", back, app, backHeader);
    ASSERT_EQ(reader.Read(0), 1) << reader.ErrorText();
    // The last pixel's last channel, 1000 * 3 + 100 * 5 + 2 = 3502, is right only if size and
    // plane order were both understood from the file.
    EXPECT_EQ(back.Get(3, 5, 2), image.Get(3, 5, 2));
    EXPECT_EQ(back.Get(0, 0, 0), 0u);
}

// The 32-bit ones' complement sum of bytes as big-endian words.
std::uint32_t OnesComplementSum(const std::string& bytes)
{
    std::uint64_t nSum = 0;
    // Whole words only; up to three bytes left over would be ignored. FITS blocks are a multiple
    // of 4 bytes long, so nothing is lost here.
    for (size_t n = 0; n + 4 <= bytes.size(); n += 4) {
        // The cast to an unsigned byte comes first, as a plain char of 0x80 or more may be
        // negative and would spread its sign over the upper bits.
        nSum += (std::uint64_t{static_cast<std::uint8_t>(bytes[n])} << 24) |
                (std::uint64_t{static_cast<std::uint8_t>(bytes[n + 1])} << 16) |
                (std::uint64_t{static_cast<std::uint8_t>(bytes[n + 2])} << 8) | static_cast<std::uint8_t>(bytes[n + 3]);
        // Adds the carry out of bit 31 back in at the bottom, as ones' complement requires:
        // 0xFFFFFFFF + 2 gives 0x100000001, which folds to 2. One fold per word is enough to
        // return to 32 bits.
        nSum = (nSum & 0xFFFFFFFF) + (nSum >> 32);
    }
    return static_cast<std::uint32_t>(nSum);
}

// Files from other programs opened and saved again: the header written
// describes the data written, and the saved file reads back as the samples
// that were opened.
struct tResaveCase {
    // The values are those stored in the file, before BZERO and BSCALE apply. In Scaled8 a stored
    // 100 stands for 3 + 0.5 * 100 = 53.
    const char* szName;
    int nBitpix;
    std::vector<std::string> cards;  // after the axes
    std::vector<double> values;      // one row
};

class FITSResave : public ::testing::TestWithParam<tResaveCase> {};

TEST_P(FITSResave, ReadsBackTheSamplesOpened)
{
    const tResaveCase& c = GetParam();
    std::vector<std::string> cards = {Kv("SIMPLE", "T"), Kv("BITPIX", std::to_string(c.nBitpix)), Kv("NAXIS", "2"),
                                      Kv("NAXIS1", std::to_string(c.values.size())), Kv("NAXIS2", "1")};
    // The case's cards go between the axes and END, since the structural cards must come first and
    // nothing may follow END.
    cards.insert(cards.end(), c.cards.begin(), c.cards.end());
    cards.push_back(Line("END"));
    CTempDir dir;
    WriteBytes(dir / "src.fits", Header(cards) + PadData(Values(c.nBitpix, c.values)));

    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "src.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    // Only the path changes; the header and samples from Read stay in place and are saved under
    // the new name, with the source file left alone.
    fits.SetFilePath(dir / "saved.fits");
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();

    const std::string bytes = ReadBytes(dir / "saved.fits");
    const std::string strBScale = FindCardLine(bytes, "BSCALE");  // none means 1
    if (!strBScale.empty()) {
        // Samples are saved as they are held after scaling. Keeping the old BSCALE would scale
        // them a second time on the next read.
        EXPECT_EQ(strBScale.substr(0, 30), Kv("BSCALE", "1.000000").substr(0, 30));
    }
    // Checksum cards describe the bytes written: the data unit sums to
    // DATASUM and the whole file to -0.
    if (!FindCardLine(Header(cards), "CHECKSUM").empty()) {
        const size_t nData = DataOffset(bytes);
        // The prefix ends at the closing quote, so a number with extra digits doesn't match, while
        // the card's comment is free.
        const std::string strDataSum = "DATASUM = '" + std::to_string(OnesComplementSum(bytes.substr(nData))) + "'";
        EXPECT_EQ(FindCardLine(bytes, "DATASUM").substr(0, strDataSum.size()), strDataSum);
        // Ones' complement has two zeros, and a file with any set bit sums to the one written as
        // all ones.
        EXPECT_EQ(OnesComplementSum(bytes), 0xFFFFFFFFu);
    }
    // Cards with an undefined value stay as they were.
    const std::string strUndefined = FindCardLine(Header(cards), "UNDEF");
    // Cases without such a card compare two empty strings, which also shows that none was added.
    EXPECT_EQ(FindCardLine(bytes, "UNDEF"), strUndefined);

    CTestImageStore back;
    CFITSDesc backHeader;
    CFITSImage reader(dir / "saved.fits", back, app, backHeader);
    ASSERT_EQ(reader.Read(0), 1) << reader.ErrorText();
    ASSERT_EQ(back.m_Desc.m_nWidth, image.m_Desc.m_nWidth);
    for (int col = 0; col < image.m_Desc.m_nWidth; ++col)
        EXPECT_EQ(back.Get(0, col, 0), image.Get(0, col, 0)) << col;
    // Saved again, the file stays the same.
    reader.SetFilePath(dir / "again.fits");
    ASSERT_EQ(reader.Write(), 1) << reader.ErrorText();
    // Comparing whole files covers the header too: a second save that added, moved or reworded a
    // card would fail here.
    EXPECT_EQ(ReadBytes(dir / "again.fits"), bytes);
}

// Covers scaled integers of three depths, a header with CHECKSUM twice, seven data bytes that end
// inside a checksum word, and floating-point data with a value that is not a number.
const tResaveCase ResaveCases[] = {
    {"Scaled16", 16, {Kv("BZERO", "1500."), Kv("BSCALE", "0.04578")}, {-32768, -1000, 0, 7, 32767, 1234}},
    {"Scaled8", 8, {Kv("BZERO", "3."), Kv("BSCALE", "0.5")}, {0, 1, 2, 100, 255}},
    {"Scaled32", 32, {Kv("BZERO", "-10."), Kv("BSCALE", "3.")}, {0, 10, 20000, 21000, 5}},
    {"WithChecksums",
     16,
     {Kv("BZERO", "32768."), Kv("CHECKSUM", "'9aAFB7987aAE97AE'", "HDU checksum"),
      Kv("DATASUM", "'2503238065'", "data unit checksum"), Kv("CHECKSUM", "'0'"),
      Line("UNDEF   =                      /value not known")},
     {-32768, 0, 32767, 12345, -7}},
    {"ChecksumOfOddBytes", 8, {Kv("CHECKSUM", "'abc'"), Kv("DATASUM", "'1'")}, {1, 2, 3, 250, 251, 252, 253}},
    {"FloatWithinUnitRange", -32, {Kv("DATAMIN", "0.0"), Kv("DATAMAX", "1.0")}, {0.0, 0.125, 0.5, 1.0}},
    {"FloatWithNaN", -32, {}, {std::numeric_limits<double>::quiet_NaN(), 300.0, 40000.5}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FITSResave, ::testing::ValuesIn(ResaveCases),
                         [](const auto& param) { return std::string(param.param.szName); });

TEST(FITSWrite, UnitRangeDataLoseTheirDataRangeCards)
{
    // Values of 0..1 spread over the sample range on reading: the saved
    // file's DATAMIN and DATAMAX would describe the old values.
    CTempDir dir;
    WriteBytes(dir / "u.fits", Header({Kv("SIMPLE", "T"), Kv("BITPIX", "-32"), Kv("NAXIS", "2"), Kv("NAXIS1", "2"),
                                       Kv("NAXIS2", "1"), Kv("DATAMIN", "0.0"), Kv("DATAMAX", "1.0"), Line("END")}) +
                                   PadData(Values(-32, {0.5, 1.0})));
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "u.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    // The range cards declare 0 to 1, so the values are multiplied by 65535 and 1.0 becomes the
    // highest sample.
    EXPECT_EQ(image.Get(0, 1, 0), 65535u);
    EXPECT_NE(image.m_Desc.m_strDescription.find("from 0 to 1"), std::string::npos);
    EXPECT_EQ(header.Parms().m_dSampleScale, 65535.0);
    fits.SetFilePath(dir / "s.fits");
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    // Once saved, the file holds the samples themselves, so Write sets the factor in the header
    // back to 1.
    EXPECT_EQ(header.Parms().m_dSampleScale, 1.0);
    const std::string bytes = ReadBytes(dir / "s.fits");
    EXPECT_EQ(FindCardLine(bytes, "DATAMIN"), "");
    EXPECT_EQ(FindCardLine(bytes, "DATAMAX"), "");
    EXPECT_EQ(FindCardLine(bytes, "BITPIX").substr(0, 30), Kv("BITPIX", "16").substr(0, 30));
}

// An error halfway through writing must leave an existing file of that name as it was.
TEST(FITSWrite, FailedWriteKeepsTheOldFile)
{
    CTempDir dir;
    const std::string old = "the good file";
    WriteBytes(dir / "keep.fits", old);
    CTestImageStore image;
    image.Make(8, 8, 1, 16, [](int, int, int) { return 7u; });
    int nCalls = 0;
    // The mask is a way to make Write fail from inside: it works for 20 calls and throws on the
    // 21st, before the 64 pixels are done. Write must turn the exception into a return value of 0.
    image.m_StarsMask = [&nCalls](int, int) -> bool {
        if (++nCalls > 20)
            throw std::runtime_error("stars mask lost");
        return true;
    };
    CFITSDesc header = DefaultHeader(image);
    CFakeAppServices app;
    CFITSImage fits(dir / "keep.fits", image, app, header);
    // Without this setting Write would have no need to ask the mask.
    fits.SetDataToSave(SaveInsideStarsMask);
    EXPECT_EQ(fits.Write(), 0);
    EXPECT_EQ(ReadBytes(dir / "keep.fits"), old);
    int nFiles = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        ++nFiles;
    EXPECT_EQ(nFiles, 1);  // no temporary file left behind
}

TEST(FITSWrite, MatrixThatDoesNotFitIsRefused)
{
    CTestImageStore image;
    image.Make(4, 4, 1, 8, [](int, int, int) { return 1u; });
    CFITSDesc header = DefaultHeader(image);
    // The description now asks for 5 * 4 = 20 samples where the matrix holds 16. The header was
    // built before this, so the mismatch is left for Write to find.
    image.m_Desc.m_nHeight = 5;  // the description no longer matches the matrix
    CTempDir dir;
    CFakeAppServices app;
    CFITSImage fits(dir / "m.fits", image, app, header);
    EXPECT_EQ(fits.Write(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "m.fits"));
}

// Pins the text and order of the cards for an image with a Bayer pattern, multipliers and a camera
// make, using the cards' own formatting.
TEST(FITSHeader, DefaultHeaderOfARawImage)
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nWidth = 10;
    desc.m_nHeight = 8;
    desc.m_nBayerPattern = 3;
    desc.m_dMult[0] = 2.25;
    desc.m_dMult[1] = 1.0;
    desc.m_dMult[2] = 1.5;
    desc.m_strMake = "Maker's";
    CFITSParms parms;
    parms.InitFromImage(desc);
    parms.m_nAxisOrigin = 1;
    const CFITSDesc header(parms, desc);
    std::vector<std::string> lines;
    for (const CFITSCard& card : header.Cards())
        lines.push_back(card.Format());
    // FITS string values are padded to 8 characters inside the quotes, as in 'BG/GR   ', and a
    // quote in the text is doubled. Maker's has 7 characters and reaches 8 that way, so it gets no
    // padding.
    const std::vector<std::string> expected = {Kv("SIMPLE", "T"),
                                               Kv("BITPIX", "16"),
                                               Line("NAXIS   =                    2 /Grayscale"),
                                               Line("NAXIS1  =                   10 /Width"),
                                               Line("NAXIS2  =                    8 /Height"),
                                               Kv("BZERO", "32768.000000"),
                                               Kv("BSCALE", "1.000000"),
                                               Kv("EXTEND", "F"),
                                               Line("BAYERPAT= 'BG/GR   '           /Bayer array (QuenMark)"),
                                               Line("CAMMULT1=             2.250000 /R channel multiplier (QuenMark)"),
                                               Line("CAMMULT2=             1.000000 /G channel multiplier (QuenMark)"),
                                               Line("CAMMULT3=             1.500000 /B channel multiplier (QuenMark)"),
                                               Line("CAMMAKE = 'Maker''s'"),
                                               Line("COMMENT   Image axis origin is bottom left"),
                                               Line("END")};
    EXPECT_EQ(lines, expected);
}

// Changing the layout must move the channel axis between NAXIS1 and NAXIS3 along with its comment,
// while width and height keep their order.
TEST(FITSHeader, SetColourLayoutRotatesTheAxes)
{
    CImageDesc desc;
    desc.m_nChannels = 3;
    desc.m_nBits = 8;
    desc.m_nWidth = 640;
    desc.m_nHeight = 480;
    CFITSParms parms;
    parms.InitFromImage(desc);
    CFITSDesc header(parms, desc);
    // Reads the header afresh on each call. The cards found are used without a null check, so this
    // works only while all three axis cards exist.
    auto axes = [&header] {
        std::vector<std::string> v;
        for (int n = 1; n <= 3; ++n)
            v.push_back(header.FindCard(KwNAxisN, n)->ValueText() + "/" + header.FindCard(KwNAxisN, n)->Comment());
        return v;
    };
    EXPECT_EQ(axes(), (std::vector<std::string>{"3/Color channels stored by pixels", "640/Width", "480/Height"}));
    header.SetColourLayout(1);
    EXPECT_EQ(axes(), (std::vector<std::string>{"640/Width", "480/Height", "3/Color channels stored by planes"}));
    header.SetColourLayout(1);  // no change
    // Setting the layout it already has must not rotate the axes once more, which would put the
    // height or the channels first.
    EXPECT_EQ(axes()[0], "640/Width");
    header.SetColourLayout(0);
    EXPECT_EQ(axes(), (std::vector<std::string>{"3/Color channels stored by pixels", "640/Width", "480/Height"}));

    desc.m_nChannels = 1;
    CFITSDesc grey(parms, desc);
    grey.SetColourLayout(1);
    // A grey header has no channel axis to move: the setting is stored, but NAXIS1 stays the
    // width.
    EXPECT_EQ(grey.Parms().m_nColourLayout, 1);
    EXPECT_EQ(grey.FindCard(KwNAxisN, 1)->ValueText(), "640");
}

}  // namespace
