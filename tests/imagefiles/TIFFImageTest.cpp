/*
 * Exercises TIFF reading and writing from both sides. Images with a computable pattern go through
 * the handler into a temporary folder, where the tests check the raw bytes, read the file back, or
 * have libtiff's command line tools inspect and rewrite it. Other files are built byte by byte to
 * present byte orders, layouts and damage that the writer does not produce. The same reader is
 * also fed from pipes, callbacks and memory, where the order of the data in the file decides what
 * can be reached. A fake application object collects the messages and progress calls that the
 * tests count.
 */
#include "imagefiles/TIFFImage.h"

#include "platform/SafeFileWriter.h"
#include "tests/imagefiles/ImageFilesTestSupport.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TIFFByteSources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// The little-endian readers decode the file independently of the code under test. They index with
// at(), so a wrong offset throws and fails the test instead of reading past the vector.
std::uint16_t Le16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // The halves are widened before the shift: a 16-bit value promotes to int, and shifting one of
    // 0x8000 or more left by 16 would not fit there.
    return std::uint32_t{Le16(b, at)} | std::uint32_t{Le16(b, at + 2)} << 16;
}
std::uint64_t Le64(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint64_t{Le32(b, at)} | std::uint64_t{Le32(b, at + 4)} << 32;
}

// Finds entry nTag of the directory at nIFD; returns its position in the
// file or 0.
std::size_t FindEntry(const std::vector<std::uint8_t>& b, std::size_t nIFD, bool bBig, std::uint16_t nTag)
{
    const std::uint64_t n = bBig ? Le64(b, nIFD) : Le16(b, nIFD);
    // A classic directory has a 2-byte count and 12-byte entries, a BigTIFF one an 8-byte count
    // and 20-byte entries. Within an entry the value field starts at +8 or +12 respectively, which
    // is where the tests look.
    const std::size_t nFirst = nIFD + (bBig ? 8 : 2);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::size_t at = nFirst + static_cast<std::size_t>(i) * (bBig ? 20 : 12);
        if (Le16(b, at) == nTag)
            return at;
    }
    // Position 0 belongs to the file header, so it cannot be mistaken for an entry.
    return 0;
}

// A classic little-endian grey 8-bit file of nWidth x nHeight whose nStrips
// strips all point at the same nWidth bytes: a few kilobytes that claim a
// large image.
std::vector<std::uint8_t> SharedStripsFile(std::uint32_t nWidth, std::uint32_t nHeight, std::uint32_t nStrips)
{
    std::vector<std::uint8_t> out;
    // Appends the low nBytes of n, lowest byte first.
    auto put = [&out](std::uint64_t n, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    };
    // Header 8, entry count 2, eight entries of 12 and the next-directory link of 4 put the first
    // strip table at 110.
    const std::uint32_t nTables = 8 + 2 + 8 * 12 + 4;
    // Two tables of 4 bytes per strip come before the pixels. With 4096 strips the pixels start at
    // 110 + 32768 = 32878, and a file 4096 wide ends at 36974 bytes while claiming 16 MiB.
    const std::uint32_t nPixels = nTables + 8 * nStrips;
    put(0x4949, 2);
    put(42, 2);
    put(8, 4);
    put(8, 2);
    // Entries are tag, type, count and value, in ascending tag order. The strip fields hold table
    // offsets, so nStrips must be at least 2: a single LONG would be stored in the field itself
    // and the offset taken for it.
    const std::uint32_t entries[][4] = {
        {256, 4, 1, nWidth}, {257, 4, 1, nHeight},       {258, 3, 1, 8}, {259, 3, 1, 1},
        {262, 3, 1, 1},      {273, 4, nStrips, nTables}, {277, 3, 1, 1}, {279, 4, nStrips, nTables + 4 * nStrips},
    };
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
        // A SHORT value may be written as 4 bytes here because in little-endian order its two
        // bytes come first in the field.
        put(e[3], 4);
    }
    put(0, 4);
    for (std::uint32_t i = 0; i < nStrips; ++i)
        put(nPixels, 4);
    // The product is computed in 32 bits, so the claimed image must stay below 4 GiB; 4096 x 4096
    // / 4096 gives 4096 bytes per strip.
    for (std::uint32_t i = 0; i < nStrips; ++i)
        put(nWidth * nHeight / nStrips, 4);
    out.resize(out.size() + nWidth, 0x55);
    return out;
}

// Gives each test its own temporary folder and application fake, plus helpers that make, write and
// read images. Write and Read build a new handler per call, so nothing learned while writing can
// help the reading.
class TIFFTest : public ::testing::Test {
protected:
    CTempDir m_dir;
    CFakeAppServices m_app;

    // Samples come from PatternSample, so a test can work out the expected value of a pixel from
    // its row, column and channel.
    std::unique_ptr<CPlainImageStore> Pattern(int nWidth, int nHeight, int nChannels, int nBits)
    {
        return MakeImage(m_app.m_Settings, nWidth, nHeight, nChannels, nBits,
                         [nBits](int r, int c, int k) { return PatternSample(r, c, k, nBits); });
    }

    // bForceBig selects BigTIFF for images far below the size at which the writer would switch by
    // itself.
    int Write(CPlainImageStore& image, const std::filesystem::path& path, bool bForceBig = false)
    {
        CTIFFImage handler(path, image, m_app);
        handler.Format().SetForceBigTIFF(bForceBig);
        return handler.Write();
    }

    // Reads a file into a new image; null when the read fails.
    std::unique_ptr<CPlainImageStore> Read(const std::filesystem::path& path)
    {
        auto image = std::make_unique<CPlainImageStore>(m_app.m_Settings);
        CTIFFImage handler(path, *image, m_app);
        // Mode 0 is a first load into an empty image; the reload test uses mode 1.
        if (!handler.Read(0))
            return nullptr;
        return image;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The writer's byte layouts

TEST_F(TIFFTest, ClassicGreyLayout)
{
    auto image = Pattern(5, 3, 1, 8);
    const auto path = m_dir / "grey.tif";
    ASSERT_TRUE(Write(*image, path));
    const auto b = ReadBytes(path);
    // The pixels take 5 x 3 x 1 = 15 bytes and start at 200.
    ASSERT_EQ(b.size(), 200u + 15u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}));
    EXPECT_EQ(Le16(b, 8), 14);                // entries
    // The link lies at 8 + 2 + 14 * 12 = 178 and takes 4 bytes, so values that do not fit their
    // fields start at 182.
    EXPECT_EQ(Le32(b, 8 + 2 + 14 * 12), 0u);  // no next directory; the directory ends at 181
    // A rational takes 8 bytes and a classic field holds 4, so both resolutions lie outside the
    // directory, at 182 and 190. They end at 198, and the pixels follow at 200.
    EXPECT_EQ(Le32(b, FindEntry(b, 8, false, 282) + 8), 182u);
    EXPECT_EQ(Le32(b, FindEntry(b, 8, false, 283) + 8), 190u);
    // 3000000 / 10000 is 300 pixels per inch.
    EXPECT_EQ(Le32(b, 182), 3000000u);
    EXPECT_EQ(Le32(b, 186), 10000u);
    // With a single strip the offset and the byte count stand in their fields directly, and the
    // rows per strip equal the height.
    EXPECT_EQ(Le32(b, FindEntry(b, 8, false, 273) + 8), 200u);
    EXPECT_EQ(Le32(b, FindEntry(b, 8, false, 279) + 8), 15u);
    EXPECT_EQ(Le32(b, FindEntry(b, 8, false, 278) + 8), 3u);
    EXPECT_EQ(b[200], PatternSample(0, 0, 0, 8));
}

TEST_F(TIFFTest, ClassicColourLayout)
{
    auto image = Pattern(4, 2, 3, 16);
    const auto path = m_dir / "colour.tif";
    ASSERT_TRUE(Write(*image, path));
    const auto b = ReadBytes(path);
    // 4 x 2 pixels of three 16-bit samples take 48 bytes, which makes a file of 256.
    ASSERT_EQ(b.size(), 208u + 4 * 2 * 3 * 2);
    const std::size_t nBits = FindEntry(b, 8, false, 258);
    EXPECT_EQ(Le32(b, nBits + 4), 3u);
    // Three SHORTs need 6 bytes and do not fit the 4-byte field, so they take the first place
    // after the directory and push the resolutions from 182 and 190 to 188 and 196.
    EXPECT_EQ(Le32(b, nBits + 8), 182u);
    EXPECT_EQ(Le16(b, 182), 16);
    EXPECT_EQ(Le16(b, 186), 16);
    EXPECT_EQ(Le32(b, FindEntry(b, 8, false, 282) + 8), 188u);
    EXPECT_EQ(Le32(b, FindEntry(b, 8, false, 283) + 8), 196u);
    // The resolutions end at 204, and the pixels start at 208.
    EXPECT_EQ(Le32(b, FindEntry(b, 8, false, 273) + 8), 208u);
    // Photometric interpretation 2 is RGB.
    EXPECT_EQ(Le16(b, FindEntry(b, 8, false, 262) + 8), 2);
    EXPECT_EQ(Le16(b, 208), PatternSample(0, 0, 0, 16));  // low byte first
}

// BigTIFF keeps the resolutions in their value fields, where every BigTIFF
// reader looks for a single rational; the pixels follow the directory.
TEST_F(TIFFTest, BigTIFFLayoutThroughTheTestHook)
{
    auto image = Pattern(5, 3, 1, 16);
    const auto path = m_dir / "big.tif";
    ASSERT_TRUE(Write(*image, path, true));
    const auto b = ReadBytes(path);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<std::uint8_t>{'I', 'I', 43, 0, 8, 0, 0, 0}));
    // The BigTIFF header is 16 bytes long: its last 8 hold the offset of the first directory,
    // which follows at once.
    EXPECT_EQ(Le64(b, 8), 16u);
    EXPECT_EQ(Le64(b, 16), 14u);
    // The link starts at 16 + 8 + 14 * 20 = 304 and is 8 bytes wide, so the directory fills 16 to
    // 311.
    EXPECT_EQ(Le64(b, 16 + 8 + 14 * 20), 0u);  // directory 16 to 311
    const std::size_t nX = FindEntry(b, 16, true, 282);
    // The 8-byte field at +12 holds the numerator and then the denominator.
    EXPECT_EQ(Le32(b, nX + 12), 3000000u);
    EXPECT_EQ(Le32(b, nX + 16), 10000u);
    const std::size_t nStrip = FindEntry(b, 16, true, 273);
    EXPECT_EQ(Le16(b, nStrip + 2), 16);  // LONG8
    EXPECT_EQ(Le64(b, nStrip + 12), 320u);
    // 5 x 3 samples of 2 bytes make 30 bytes, and the file ends with them at 350.
    EXPECT_EQ(Le64(b, FindEntry(b, 16, true, 279) + 12), 30u);
    ASSERT_EQ(b.size(), 320u + 30u);

    auto back = Read(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameSamples(*image, *back));
    EXPECT_EQ(back->m_Desc.m_nXRes, 300);
}

TEST_F(TIFFTest, BigTIFFColourKeepsBitsInTheField)
{
    auto image = Pattern(3, 2, 3, 8);
    const auto path = m_dir / "bigrgb.tif";
    ASSERT_TRUE(Write(*image, path, true));
    const auto b = ReadBytes(path);
    const std::size_t nBits = FindEntry(b, 16, true, 258);
    // The 6 bytes of three SHORTs fit the 8-byte field of BigTIFF, so they are looked for inside
    // the entry and not at an offset as in a classic file.
    EXPECT_EQ(Le64(b, nBits + 4), 3u);
    EXPECT_EQ(Le16(b, nBits + 12), 8);
    EXPECT_EQ(Le16(b, nBits + 14), 8);
    EXPECT_EQ(Le16(b, nBits + 16), 8);
    auto back = Read(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameSamples(*image, *back));
}

TEST(TIFFBigThreshold, MoreThan2000MiBOfSamples)
{
    struct tCase {
        int nBits, nChannels;
        std::uint32_t nWidth, nHeight;
        bool bBig;
    } const cases[] = {
        {16, 3, 20000, 20000, true},   // 2288.8 MiB
        {16, 3, 18000, 18000, false},  // 1853.9 MiB
        {8, 1, 46000, 46000, true},    // 2018 MiB
        {8, 1, 45000, 45000, false},   // 1931 MiB
        {16, 1, 32768, 32000, false},  // exactly 2000 MiB is not more
        {16, 1, 32768, 32001, true},  {8, 3, 1, 1, false},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(CTIFFFile::NeedsBigTIFF(c.nBits, c.nChannels, c.nWidth, c.nHeight), c.bBig)
            << c.nBits << " bits " << c.nChannels << " channels " << c.nWidth << "x" << c.nHeight;
}

// ---------------------------------------------------------------------------
// Round trips, texts and libtiff's view of what the program writes

TEST_F(TIFFTest, RoundTripsEveryShape)
{
    for (const int nBits : {8, 16}) {
        for (const int nChannels : {1, 3}) {
            for (const bool bBig : {false, true}) {
                SCOPED_TRACE(testing::Message() << nBits << " bits, " << nChannels << " channels, big " << bBig);
                // Neither side is a multiple of 4 or 8, so padding of rows to such a size would
                // shift the samples and show up here.
                auto image = Pattern(37, 11, nChannels, nBits);
                // The two resolutions differ from each other and from the usual 300, so swapped or
                // defaulted values are noticed.
                image->m_Desc.m_nXRes = 150;
                image->m_Desc.m_nYRes = 75;
                // The same name serves all shapes, so each write after the first also replaces an
                // existing file.
                const auto path = m_dir / "rt.tif";
                ASSERT_TRUE(Write(*image, path, bBig));
                auto back = Read(path);
                ASSERT_TRUE(back);
                EXPECT_TRUE(SameSamples(*image, *back));
                EXPECT_EQ(back->m_Desc.m_nXRes, 150);
                EXPECT_EQ(back->m_Desc.m_nYRes, 75);
                EXPECT_EQ(back->m_Desc.m_nMaxValue, nBits == 8 ? 255 : 65535);
            }
        }
    }
}

TEST_F(TIFFTest, TextsOfEveryLengthReadBackAsWritten)
{
    // Lengths lie on both sides of what a field holds, counting the closing zero byte. "Abc" needs
    // 4 bytes and just fits a classic field, "Abcd" does not; "Abcdefg" needs 8 and just fits a
    // BigTIFF field, "Abcdefgh" does not.
    const char* const texts[] = {"A",    "Ab", "Abc", "Abcd", "Abcdefg", "Abcdefgh", "Nikkon D-700 long model name",
                                 "Grüße"};
    for (const bool bBig : {false, true}) {
        for (const char* pszText : texts) {
            SCOPED_TRACE(testing::Message() << "'" << pszText << "' big " << bBig);
            auto image = Pattern(4, 3, 1, 8);
            CImageDesc& d = image->m_Desc;
            d.m_strMake = pszText;
            // The model is one character longer than the make, so the two cannot be confused, and
            // one of them may fit its field while the other does not.
            d.m_strModel = std::string(pszText) + "M";
            d.m_strSoftware = pszText;
            d.m_strDocName = pszText;
            d.m_strDescription = pszText;
            d.m_strCopyright = pszText;
            const auto path = m_dir / "texts.tif";
            ASSERT_TRUE(Write(*image, path, bBig));
            auto back = Read(path);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->m_Desc.m_strMake, pszText);
            EXPECT_EQ(back->m_Desc.m_strModel, std::string(pszText) + "M");
            EXPECT_EQ(back->m_Desc.m_strSoftware, pszText);
            EXPECT_EQ(back->m_Desc.m_strDocName, pszText);
            EXPECT_EQ(back->m_Desc.m_strDescription, pszText);
            EXPECT_EQ(back->m_Desc.m_strCopyright, pszText);
        }
    }
}

TEST_F(TIFFTest, TextsAreWrittenAsLatin1)
{
    // One byte per character; a character beyond Latin-1 becomes '?'.
    auto image = Pattern(4, 3, 1, 8);
    // The literal is split before the e because a hex escape takes in all hex digits that follow:
    // \x9Fe would be read as one number.
    image->m_Desc.m_strDescription = "Gr\xC3\xBC\xC3\x9F"
                                     "e \xE2\x82\xAC";
    const auto path = m_dir / "latin1.tif";
    ASSERT_TRUE(Write(*image, path));
    const auto b = ReadBytes(path);
    const std::size_t nEntry = FindEntry(b, 8, false, 270);
    ASSERT_NE(nEntry, 0u);
    // Seven characters and the closing zero make 8. The UTF-8 source has 11 bytes without its
    // zero, so a count taken before the conversion would show.
    EXPECT_EQ(Le32(b, nEntry + 4), 8u);
    // Eight bytes do not fit the classic field, so it holds an offset.
    const std::uint32_t nAt = Le32(b, nEntry + 8);
    // The explicit length of 8 keeps the closing zero in the expected string; without it the
    // constructor would stop there.
    EXPECT_EQ(std::string(b.begin() + nAt, b.begin() + nAt + 8), std::string("Gr\xFC\xDF"
                                                                             "e ?\0",
                                                                             8));
    auto back = Read(path);
    ASSERT_TRUE(back);
    // Reading converts back to UTF-8, but the euro sign is lost for good.
    EXPECT_EQ(back->m_Desc.m_strDescription, "Gr\xC3\xBC\xC3\x9F"
                                             "e ?");
}

TEST_F(TIFFTest, DateTimeWrittenOnlyInItsTIFFForm)
{
    auto image = Pattern(4, 3, 1, 8);
    image->m_Desc.m_strDateTime = "2024:03:05 21:04:59";
    const auto path = m_dir / "date.tif";
    ASSERT_TRUE(Write(*image, path));
    const auto b = ReadBytes(path);
    const std::size_t nEntry = FindEntry(b, 8, false, 306);
    ASSERT_NE(nEntry, 0u);
    // The TIFF form has 19 characters, 20 with the closing zero.
    EXPECT_EQ(Le32(b, nEntry + 4), 20u);
    auto back = Read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_Desc.m_strDateTime, "2024:03:05 21:04:59");

    // Dashes and missing seconds do not match the form, so the entry is left out, and the write
    // still succeeds.
    image->m_Desc.m_strDateTime = "2024-03-05 21:04";
    ASSERT_TRUE(Write(*image, path));
    EXPECT_EQ(FindEntry(ReadBytes(path), 8, false, 306), 0u);
}

TEST_F(TIFFTest, ProfileAndArtist)
{
    auto image = Pattern(4, 3, 3, 8);
    image->m_Desc.m_Profile.resize(600);
    // The product wraps at 256, and since 7 is odd the bytes run through all 256 values, zeros
    // included. A profile handled as text would break off at a zero.
    for (std::size_t i = 0; i < 600; ++i)
        image->m_Desc.m_Profile[i] = static_cast<std::uint8_t>(i * 7);
    image->m_Desc.m_strArtist = "Not written";
    const auto path = m_dir / "icc.tif";
    ASSERT_TRUE(Write(*image, path));
    auto back = Read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_Desc.m_Profile, image->m_Desc.m_Profile);
    // The artist set above does not reach the file, so the image read back has none.
    EXPECT_EQ(back->m_Desc.m_strArtist, "");
}

// Guards against the writer and the reader sharing the same mistake: libtiff's tools tiffinfo,
// tiffdump and tiffcp have to accept the files too. They must be installed where the tests run.
TEST_F(TIFFTest, LibtiffReadsWhatTheProgramWrites)
{
    struct tCase {
        int nChannels, nBits;
        bool bBig;
    } const cases[] = {{1, 8, false}, {3, 16, false}, {1, 16, true}, {3, 8, true}};
    for (const tCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nChannels << "x" << c.nBits << " big " << c.bBig);
        auto image = Pattern(33, 17, c.nChannels, c.nBits);
        image->m_Desc.m_nXRes = 240;
        image->m_Desc.m_nYRes = 120;
        image->m_Desc.m_strMake = "Ab";
        image->m_Desc.m_strModel = "Model Seven";
        image->m_Desc.m_strSoftware = "Q";
        const auto path = m_dir / "checked.tif";
        ASSERT_TRUE(Write(*image, path, c.bBig));
        std::string info;
        ASSERT_EQ(RunCommand("tiffinfo " + Quote(path), &info), 0) << info;
        EXPECT_NE(info.find("Image Width: 33 Image Length: 17"), std::string::npos) << info;
        EXPECT_NE(info.find("Resolution: 240, 120 pixels/inch"), std::string::npos) << info;
        EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.nBits)), std::string::npos) << info;
        EXPECT_NE(info.find("Samples/Pixel: " + std::to_string(c.nChannels)), std::string::npos) << info;
        // The line end belongs to the match, so characters left over after a short text would fail
        // the test.
        EXPECT_NE(info.find("Make: Ab\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Model: Model Seven\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Software: Q\n"), std::string::npos) << info;
        // The tools may warn and still exit with 0, so the output itself is searched. "rror" finds
        // the word with a capital or a small e.
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        std::string dump;
        ASSERT_EQ(RunCommand("tiffdump " + Quote(path), &dump), 0) << dump;
        EXPECT_NE(dump.find(c.bBig ? "<BigTIFF>" : "<ClassicTIFF>"), std::string::npos) << dump;

        // libtiff copies the pixels unchanged into a file the reader takes again.
        const auto copy = m_dir / "copy.tif";
        std::string out;
        ASSERT_EQ(RunCommand("tiffcp " + Quote(path) + " " + Quote(copy), &out), 0) << out;
        auto back = Read(copy);
        // This is the other direction: the reader takes the layout that libtiff chose for the
        // copy.
        ASSERT_TRUE(back);
        EXPECT_TRUE(SameSamples(*image, *back));
        EXPECT_EQ(back->m_Desc.m_nXRes, 240);
        EXPECT_EQ(back->m_Desc.m_strMake, "Ab");
    }
}

// ---------------------------------------------------------------------------
// Files made by libtiff: byte orders, BigTIFF and several strips

TEST_F(TIFFTest, ByteOrderTwinsAndStripsMadeByTiffcp)
{
    struct tVariant {
        // -L and -B choose little- or big-endian order, -8 chooses BigTIFF and -r sets the rows
        // per strip. With 13 rows, -r 3 gives five strips whose last has a single row, -r 4 gives
        // four and -r 5 three, so short last strips are covered; -r 1 gives thirteen.
        const char* pszOptions;
    } const variants[] = {{"-L"}, {"-B"}, {"-B -8"}, {"-L -8"}, {"-B -r 3"}, {"-L -r 1"}, {"-B -8 -r 5"}, {"-r 4"}};
    for (const int nChannels : {1, 3}) {
        for (const int nBits : {8, 16}) {
            auto image = Pattern(29, 13, nChannels, nBits);
            // With its closing zero this fills a classic field exactly. Text bytes keep their
            // order in a big-endian file, so a reader that swaps the field as a number would
            // garble them.
            image->m_Desc.m_strDescription = "Abc";
            const auto source = m_dir / "source.tif";
            ASSERT_TRUE(Write(*image, source));
            for (const tVariant& v : variants) {
                SCOPED_TRACE(testing::Message() << nChannels << "x" << nBits << " tiffcp " << v.pszOptions);
                const auto path = m_dir / "variant.tif";
                std::string out;
                ASSERT_EQ(
                    RunCommand(std::string("tiffcp -c none ") + v.pszOptions + " " + Quote(source) + " " + Quote(path),
                               &out),
                    0)
                    << out;
                auto back = Read(path);
                ASSERT_TRUE(back);
                EXPECT_TRUE(SameSamples(*image, *back));
                EXPECT_EQ(back->m_Desc.m_nXRes, 300);
                EXPECT_EQ(back->m_Desc.m_strDescription, "Abc");
                EXPECT_TRUE(m_app.Messages().empty());
            }
        }
    }
}

// The byte order of the file an image came from must not carry over into the next save, neither in
// the header nor in the samples.
TEST_F(TIFFTest, SavingABigEndianFileWritesLittleEndian)
{
    auto image = Pattern(6, 4, 3, 16);
    const auto source = m_dir / "le.tif";
    const auto mm = m_dir / "mm.tif";
    ASSERT_TRUE(Write(*image, source));
    // This copy holds the same samples with the high byte first.
    ASSERT_EQ(RunCommand("tiffcp -B " + Quote(source) + " " + Quote(mm)), 0);
    auto back = Read(mm);
    ASSERT_TRUE(back);
    const auto again = m_dir / "again.tif";
    ASSERT_TRUE(Write(*back, again));
    // A little-endian file starts with II, a big-endian one with MM.
    EXPECT_EQ(ReadBytes(again)[0], 'I');
    auto third = Read(again);
    ASSERT_TRUE(third);
    EXPECT_TRUE(SameSamples(*image, *third));
}

// Two strips whose byte counts are two SHORT values in the value field.
TEST_F(TIFFTest, TwoStripsWithShortCountsInTheField)
{
    for (const bool bBE : {false, true}) {
        SCOPED_TRACE(bBE ? "MM" : "II");
        auto image = Pattern(5, 4, 1, 16);
        // The two counts of 20 bytes take 4 bytes together and so stand in the field itself; a
        // reader that expects an offset there would go astray. In the MM variant the first count
        // occupies the first two bytes of the field, high byte first.
        CTIFFBuilder b = CTIFFBuilder::Image(bBE, 5, 4, 1, 16, PixelBytes(*image, bBE), 2, 3);
        b.AddText(271, "Ab");  // inline text in file order
        b.AddText(272, "Abcdefg");
        const auto path = m_dir / "twostrips.tif";
        WriteBytes(path, b.Build());
        auto back = Read(path);
        ASSERT_TRUE(back);
        EXPECT_TRUE(SameSamples(*image, *back));
        EXPECT_EQ(back->m_Desc.m_strMake, "Ab");
        EXPECT_EQ(back->m_Desc.m_strModel, "Abcdefg");
        // 72 comes from the file; a reader that missed the entry would fall back to 300.
        EXPECT_EQ(back->m_Desc.m_nXRes, 72);
    }
}

// Files of the earlier writer held BigTIFF rationals out of line, with the
// offset in the value field.
TEST_F(TIFFTest, BigTIFFRationalAtAnOffsetStillReads)
{
    auto image = Pattern(5, 3, 1, 8);
    const auto pixels = PixelBytes(*image, false);
    CTIFFBuilder b(false, true);
    b.Add(256, 4, {5}).Add(257, 4, {3}).Add(258, 3, {8}).Add(259, 3, {1}).Add(262, 3, {1}).Add(277, 3, {1});
    // The strip offset of 0 is a stand-by value: it cannot be known before the layout is, and the
    // file is read successfully below once the strips have been set.
    b.Add(273, 16, {0}).Add(279, 16, {pixels.size()});
    // Eight zero bytes reserve each resolution field until the offsets are known.
    b.AddRaw(282, 5, 1, std::vector<std::uint8_t>(8, 0)).AddRaw(283, 5, 1, std::vector<std::uint8_t>(8, 0));
    b.SetStrips({pixels}, 16);
    auto bytes = b.Build();
    // The rationals go at the end; their fields hold 64-bit offsets.
    const std::uint64_t nAt = bytes.size();
    // 1200000 / 10000 is 120 and 600000 / 10000 is 60, so a mix-up of the two would show.
    b.Put(bytes, 1200000, 4);
    b.Put(bytes, 10000, 4);
    b.Put(bytes, 600000, 4);
    b.Put(bytes, 10000, 4);
    const std::size_t nX = FindEntry(bytes, 16, true, 282);
    const std::size_t nY = FindEntry(bytes, 16, true, 283);
    // Writes the offsets low byte first into the fields at +12; the second rational lies 8 bytes
    // after the first. Taken as a rational in place, such a field would have a denominator of 0,
    // because the offset is far below 2^32.
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[nX + 12 + i] = static_cast<std::uint8_t>(nAt >> (8 * i));
        bytes[nY + 12 + i] = static_cast<std::uint8_t>((nAt + 8) >> (8 * i));
    }
    const auto path = m_dir / "oldbig.tif";
    WriteBytes(path, bytes);
    auto back = Read(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_Desc.m_nXRes, 120);
    EXPECT_EQ(back->m_Desc.m_nYRes, 60);
    EXPECT_TRUE(SameSamples(*image, *back));
}

TEST_F(TIFFTest, ResolutionUnitsAndMissingResolutions)
{
    struct tCase {
        std::uint32_t nNum, nDen;
        int nUnit;  // 0: no entry
        bool bRes;
        int nExpected;
    } const cases[] = {
        {72, 1, 2, true, 72},         {100, 1, 3, true, 254},  // per centimetre
        {150, 1, 1, true, 150},                                // no unit counts as inch
        {299999, 1000, 0, true, 300}, {0, 1, 2, true, 300},    // zero resolution
        {72, 0, 2, true, 300},                                 // zero denominator
        {0, 0, 2, false, 300},                                 // missing
    };
    auto image = Pattern(3, 2, 1, 8);
    for (const tCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nNum << "/" << c.nDen << " unit " << c.nUnit);
        CTIFFBuilder b = CTIFFBuilder::Image(false, 3, 2, 1, 8, PixelBytes(*image, false));
        if (c.bRes) {
            // Both directions get the same value, so one expected number serves for both.
            b.AddRational(282, c.nNum, c.nDen).AddRational(283, c.nNum, c.nDen);
        } else {
            b.Remove(282).Remove(283);
        }
        if (c.nUnit)
            b.Add(296, 3, {static_cast<std::uint64_t>(c.nUnit)});
        else
            b.Remove(296);
        const auto path = m_dir / "res.tif";
        WriteBytes(path, b.Build());
        auto back = Read(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->m_Desc.m_nXRes, c.nExpected);
        EXPECT_EQ(back->m_Desc.m_nYRes, c.nExpected);
    }
}

// ---------------------------------------------------------------------------
// Format variants the reader refuses, each with its message

TEST_F(TIFFTest, EveryFormatMessageOfTheReader)
{
    struct tCase {
        const char* pszMessage;
        std::function<void(CTIFFBuilder&)> change;
    } const cases[] = {
        {"Bits/sample not the same for all colour channels: (8, 16, 8)",
         [](CTIFFBuilder& b) {
             // The message lists the values found, so all three have to be read before the
             // refusal.
             b.Add(258, 3, {8, 16, 8});
         }},
        {"Bits/sample tag with count = 2 not supported.",
         [](CTIFFBuilder& b) {
             b.Add(258, 3, {8, 8});
         }},
        {"12 bits/sample not supported",
         [](CTIFFBuilder& b) {
             // The three values agree, so the check for equal bits passes and the depth itself is
             // refused.
             b.Add(258, 3, {12, 12, 12});
         }},
        {"1 bits/sample not supported", [](CTIFFBuilder& b) { b.Remove(258); }},
        {"Compression type 5 (LZW) not supported", [](CTIFFBuilder& b) { b.Add(259, 3, {5}); }},
        {"Compression type 8 (Deflate) not supported", [](CTIFFBuilder& b) { b.Add(259, 3, {8}); }},
        {"Compression type 32773 (PackBits) not supported", [](CTIFFBuilder& b) { b.Add(259, 3, {32773}); }},
        {"Compression type 99 not supported", [](CTIFFBuilder& b) { b.Add(259, 3, {99}); }},
        // A JPEG-compressed file is YCbCr too: the compression is what to name.
        {"Compression type 7 (JPEG) not supported", [](CTIFFBuilder& b) { b.Add(259, 3, {7}).Add(262, 3, {6}); }},
        // Grey with alpha, as libtiff writes it: two bits entries, one extra sample.
        {"Greyscale with alpha channel not supported",
         [](CTIFFBuilder& b) {
             // The file is consistent in itself, with two samples and two bit depths, so the text
             // must name the alpha channel and not the count of 2 in the bits entry.
             b.Add(258, 3, {8, 8}).Add(262, 3, {1}).Add(277, 3, {2}).Add(338, 3, {2});
         }},
        {"More than 3 samples/pixel not supported",
         [](CTIFFBuilder& b) {
             // Four depths, four samples and one extra sample describe RGB with alpha.
             b.Add(258, 3, {8, 8, 8, 8}).Add(277, 3, {4}).Add(338, 3, {2});
         }},
        {"Reverse video format not supported", [](CTIFFBuilder& b) { b.Add(262, 3, {0}); }},
        {"Palette colour format not supported", [](CTIFFBuilder& b) { b.Add(262, 3, {3}); }},
        {"Transparency mask format not supported", [](CTIFFBuilder& b) { b.Add(262, 3, {4}); }},
        {"CMYK (or related) colour format not supported", [](CTIFFBuilder& b) { b.Add(262, 3, {5}); }},
        {"YCbCr colour format not supported", [](CTIFFBuilder& b) { b.Add(262, 3, {6}); }},
        {"CIE L*a*b* colour format not supported", [](CTIFFBuilder& b) { b.Add(262, 3, {8}); }},
        {"Photometric interpretation type 7 not supported", [](CTIFFBuilder& b) { b.Add(262, 3, {7}); }},
        {"Photometric interpretation type 32844 not supported", [](CTIFFBuilder& b) { b.Add(262, 3, {32844}); }},
        {"Planar format not supported", [](CTIFFBuilder& b) { b.Add(284, 3, {2}); }},
        {"Tiled image format not supported", [](CTIFFBuilder& b) { b.Add(322, 3, {16}); }},
        {"Tiled image format not supported", [](CTIFFBuilder& b) { b.Add(325, 4, {100}); }},
        {"More than 3 samples/pixel not supported", [](CTIFFBuilder& b) { b.Add(338, 3, {2}); }},
        {"More than 3 samples/pixel not supported", [](CTIFFBuilder& b) { b.Add(277, 3, {4}); }},
        {"2 samples/pixel not supported", [](CTIFFBuilder& b) { b.Add(277, 3, {2}); }},
        {"Sample format 2 not supported",
         [](CTIFFBuilder& b) {
             // Format 2 is signed integer and 3 is floating point. The next case has a single
             // value for three samples, and its format is named all the same.
             b.Add(339, 3, {2, 2, 2});
         }},
        {"Sample format 3 not supported", [](CTIFFBuilder& b) { b.Add(339, 3, {3}); }},
    };
    auto image = Pattern(4, 3, 3, 8);
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszMessage);
        // Drops the message of the previous case; otherwise the count of one below would fail from
        // the second case on.
        m_app.Clear();
        CTIFFBuilder b = CTIFFBuilder::Image(false, 4, 3, 3, 8, PixelBytes(*image, false));
        c.change(b);
        const auto path = m_dir / "variant.tif";
        WriteBytes(path, b.Build());
        EXPECT_FALSE(Read(path));
        const auto messages = m_app.Messages();
        // One refusal gives one message, even when later checks would object as well.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].strText, c.pszMessage);
        EXPECT_EQ(messages[0].strCaption, "Open TIFF image");
        EXPECT_EQ(messages[0].nFlags, 0x1030u);
    }
    // Sample format 1 (unsigned) is the normal case.
    m_app.Clear();
    CTIFFBuilder b = CTIFFBuilder::Image(false, 4, 3, 3, 8, PixelBytes(*image, false));
    // With three values the entry needs 6 bytes and lies outside its field, so this also covers
    // the fetch from an offset.
    b.Add(339, 3, {1, 1, 1});
    const auto path = m_dir / "unsigned.tif";
    WriteBytes(path, b.Build());
    auto back = Read(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameSamples(*image, *back));
    EXPECT_TRUE(m_app.Messages().empty());
}

TEST_F(TIFFTest, SeveralImagesOpenWithTheFirstAndSayIt)
{
    auto first = Pattern(6, 5, 1, 8);
    auto second = Pattern(3, 2, 3, 16);
    const auto a = m_dir / "a.tif";
    const auto b = m_dir / "b.tif";
    const auto both = m_dir / "both.tif";
    ASSERT_TRUE(Write(*first, a));
    ASSERT_TRUE(Write(*second, b));
    // Naming b twice gives three directories. The first differs from the others in size, channels
    // and depth, so reading the wrong one could not go unnoticed.
    ASSERT_EQ(RunCommand("tiffcp " + Quote(a) + " " + Quote(b) + " " + Quote(b) + " " + Quote(both)), 0);
    auto back = Read(both);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameSamples(*first, *back));
    const auto messages = m_app.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].strText,
              "File: " + both.string() + "\r\n\r\nTIFF file contains 3 images. Only the first will be scanned.");
    EXPECT_EQ(messages[0].strCaption, "Open TIFF image");
    EXPECT_EQ(messages[0].nFlags, 0x1030u);

    // A file that is refused gets the refusal alone.
    m_app.Clear();
    const auto packed = m_dir / "packed.tif";
    // This file has two images and a compression that is refused, so both messages would have a
    // reason to appear.
    ASSERT_EQ(RunCommand("tiffcp -c lzw " + Quote(a) + " " + Quote(b) + " " + Quote(packed)), 0);
    EXPECT_FALSE(Read(packed));
    const auto refusal = m_app.Messages();
    // The count of one shows that the note about several images waits until the first image is
    // accepted.
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0].strText, "Compression type 5 (LZW) not supported");
}

// ---------------------------------------------------------------------------
// Damaged and hostile files: a failed read, never an overrun, a huge
// allocation or a loop

TEST_F(TIFFTest, CorruptAndHostileFilesFailCleanly)
{
    auto image = Pattern(4, 3, 1, 8);
    const auto pixels = PixelBytes(*image, false);
    // Returns a fresh builder on each call, so the changes of one case do not reach the next.
    auto base = [&] { return CTIFFBuilder::Image(false, 4, 3, 1, 8, pixels); };
    // Takes the bytes by value and returns the changed copy, so good stays intact. The patch
    // overwrites in place and must fit inside the file.
    auto patch = [](std::vector<std::uint8_t> bytes, std::size_t at, std::vector<std::uint8_t> with) {
        std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    const std::vector<std::uint8_t> good = base().Build();
    struct tCase {
        const char* pszName;
        std::vector<std::uint8_t> bytes;
    } const cases[] = {
        {"empty", {}},
        {"wrong byte-order mark", patch(good, 0, {'I', 'M'})},
        {"wrong version", patch(good, 2, {41, 0})},
        {"BigTIFF with offset size 4", patch(patch(good, 2, {43, 0}), 4, {4, 0, 0, 0})},
        {"first directory at 0", patch(good, 4, {0, 0, 0, 0})},
        {"first directory beyond the file", patch(good, 4, {0xF0, 0xFF, 0xFF, 0x7F})},
        {"no entries", patch(good, 8, {0, 0})},
        {"entry count beyond the file", patch(good, 8, {0xFF, 0xFF})},
        {"width beyond the image model", base().Add(256, 4, {0x80000000u}).Build()},
        {"width x channels beyond a row",
         base().Add(256, 4, {0x40000000u}).Add(258, 3, {8, 8, 8}).Add(277, 3, {3}).Add(262, 3, {2}).Build()},
        {"height much larger than the data", base().Add(257, 4, {0x7FFFFFFFu}).Build()},
        {"zero width", base().Add(256, 4, {0}).Build()},
        {"strip beyond the file", base().Add(279, 4, {0x7FFFFFF0u}).Build()},
        {"strip counts short of the image", base().Add(279, 4, {11}).Build()},
        {"no strip offsets", base().Remove(273).Build()},
        {"no strip byte counts", base().Remove(279).Build()},
        {"offsets and counts of different lengths", base().Add(279, 4, {6, 6}).Build()},
        {"strip offsets of type BYTE", base().AddRaw(273, 1, 1, {200, 0, 0, 0}).Build()},
        {"strip offsets of type RATIONAL", base().AddRaw(273, 5, 1, {0, 0, 0, 0}).Build()},
        {"strip table beyond the file", base().AddRaw(273, 4, 0x3FFFFFFF, {0x10, 0, 0, 0}).Build()},
        {"huge strip table count", base().AddRaw(279, 4, 0xFFFFFFFFu, {0x10, 0, 0, 0}).Build()},
        {"text beyond the file", base().AddRaw(270, 2, 100, {0xF0, 0xFF, 0, 0}).Build()},
        {"profile beyond the file", base().AddRaw(34675, 7, 5000, {0x10, 0, 0, 0}).Build()},
        {"bits triple beyond the file", base().AddRaw(258, 3, 3, {0xF0, 0xFF, 0, 0}).Build()},
        {"sample format table beyond the file", base().AddRaw(339, 3, 3, {0xF0, 0xFF, 0, 0}).Build()},
        {"unknown entry type", base().AddRaw(256, 99, 1, {4, 0, 0, 0}).Build()},
        // Strips that share their bytes: enough in sum, too few in the file.
        {"two strips over the same bytes", base().AddRaw(273, 3, 2, {174, 0, 174, 0}).Add(279, 3, {6, 6}).Build()},
        {"strips overlapping by a byte", base().AddRaw(273, 3, 2, {174, 0, 179, 0}).Add(279, 3, {6, 7}).Build()},
        {"4096 rows from one row's bytes", SharedStripsFile(4096, 4096, 4096)},
    };
    // The strips of the base image start at 174 and hold 12 bytes: the
    // same strips without overlap read.
    ASSERT_EQ(good.size(), 186u);
    // Six bytes from 174 and six from 180 touch without sharing, the closest arrangement that must
    // still be accepted.
    WriteBytes(m_dir / "split.tif", base().AddRaw(273, 3, 2, {174, 0, 180, 0}).Add(279, 3, {6, 6}).Build());
    EXPECT_TRUE(Read(m_dir / "split.tif"));
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_app.Clear();
        const auto path = m_dir / "bad.tif";
        WriteBytes(path, c.bytes);
        EXPECT_FALSE(Read(path));
        // No dialog appears for a damaged file; the false result is the whole report.
        EXPECT_TRUE(m_app.Messages().empty());
    }
    // An absurdly long text is skipped without reading it; one that lies
    // beyond the file fails the read (above).
    WriteBytes(m_dir / "good.tif", base().AddRaw(270, 2, 0xFFFFFFF0u, {0x10, 0, 0, 0}).Build());
    auto back = Read(m_dir / "good.tif");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_Desc.m_strDescription, "");
}

TEST_F(TIFFTest, EveryTruncationFails)
{
    for (const bool bBE : {false, true}) {
        auto image = Pattern(5, 4, 3, 16);
        CTIFFBuilder b = CTIFFBuilder::Image(bBE, 5, 4, 3, 16, PixelBytes(*image, bBE), 3);
        b.AddText(270, "A description of some length");
        const auto good = b.Build();
        const auto path = m_dir / "cut.tif";
        // Runs up to one byte short of the full length. Losing just the last byte must fail as
        // well, so the built file may not end in bytes that the reader can do without.
        for (std::size_t n = 0; n < good.size(); ++n) {
            WriteBytes(path, std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
            EXPECT_FALSE(Read(path)) << "cut at " << n;
        }
        // The whole file reads, so the failures above come from the cuts and not from the file.
        WriteBytes(path, good);
        EXPECT_TRUE(Read(path));
    }
}

TEST_F(TIFFTest, DirectoryLoopsEndTheCount)
{
    auto image = Pattern(4, 3, 1, 8);
    auto bytes = CTIFFBuilder::Image(false, 4, 3, 1, 8, PixelBytes(*image, false)).Build();
    // The next-directory link points back at the first directory.
    const std::size_t nLink = 8 + 2 + Le16(bytes, 8) * 12u;
    // The link was 0, so setting its low byte is enough to make it 8, the position of the first
    // directory.
    bytes[nLink] = 8;
    const auto path = m_dir / "loop.tif";
    WriteBytes(path, bytes);
    auto back = Read(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameSamples(*image, *back));
    // Coming back to a known directory adds no image, so the count stays at one and there is no
    // note about several images.
    EXPECT_TRUE(m_app.Messages().empty());
}

TEST_F(TIFFTest, RandomDamageNeverCrashes)
{
    auto image = Pattern(6, 5, 3, 16);
    CTIFFBuilder b = CTIFFBuilder::Image(true, 6, 5, 3, 16, PixelBytes(*image, true), 2);
    // Adds values of several kinds, texts and a SHORT triple, so that damage can hit their types,
    // counts and offsets too.
    b.AddText(271, "Ab").AddText(272, "Model").Add(339, 3, {1, 1, 1});
    const auto good = b.Build();
    // The seed is fixed and the generator's sequence is laid down by the standard, so a failure
    // comes back on the next run.
    std::mt19937 gen(12345);
    const auto path = m_dir / "fuzz.tif";
    int nRead = 0;
    for (int i = 0; i < 1500; ++i) {
        auto bytes = good;
        // One to four bytes are replaced per file, and a new byte may happen to equal the old one.
        const int nFlips = 1 + static_cast<int>(gen() % 4);
        for (int k = 0; k < nFlips; ++k) {
            // Mostly the header and directory, where the sizes are.
            const std::size_t at = gen() % std::min<std::size_t>(bytes.size(), 260);
            bytes[at] = static_cast<std::uint8_t>(gen());
        }
        WriteBytes(path, bytes);
        if (Read(path))
            ++nRead;
    }
    // Some files must still read; if none did, the damage would be stopped at the first checks and
    // the later stages would go untested.
    EXPECT_GT(nRead, 0);
}

// ---------------------------------------------------------------------------
// Reloading, forward-only streams, safe writes, progress, partial saves

TEST_F(TIFFTest, ReloadReadsTheHeaderAgain)
{
    auto image = Pattern(6, 4, 1, 16);
    const auto path = m_dir / "reload.tif";
    ASSERT_TRUE(Write(*image, path));
    CPlainImageStore target(m_app.m_Settings);
    // One handler serves the first load and both reloads, so whatever it keeps from an earlier
    // read is put to the test.
    CTIFFImage handler(path, target, m_app);
    ASSERT_TRUE(handler.Read(0));
    EXPECT_TRUE(SameSamples(*image, target));

    // Same shape, other pixels, written by libtiff with another layout.
    auto changed = MakeImage(m_app.m_Settings, 6, 4, 1, 16, [](int r, int c, int) { return unsigned(r * 1000 + c); });
    const auto other = m_dir / "other.tif";
    ASSERT_TRUE(Write(*changed, other));
    // The replacement is big-endian with one row per strip, so strip positions and byte order
    // remembered from the first read would give wrong samples.
    ASSERT_EQ(RunCommand("tiffcp -B -r 1 " + Quote(other) + " " + Quote(path)), 0);
    // The rows are released and the description stays, so the reload has to provide them again.
    target.m_Mx.FreeRows();
    ASSERT_TRUE(handler.Read(1));
    EXPECT_TRUE(SameSamples(*changed, target));

    // Another shape: the reload fails and the description stays.
    auto bigger = Pattern(7, 4, 1, 16);
    ASSERT_TRUE(Write(*bigger, path));
    EXPECT_FALSE(handler.Read(1));
    // The file now says 7 columns, but the image keeps its 6.
    EXPECT_EQ(target.m_Desc.m_nWidth, 6);
}

TEST_F(TIFFTest, ReadsFromAForwardOnlyStream)
{
    auto image = Pattern(9, 7, 3, 16);
    // Ten characters and a zero do not fit the 4-byte field, and neither do the 300 bytes of the
    // profile. The reader has to pick up both on its way from the directory to the pixels, because
    // a pipe cannot go back.
    image->m_Desc.m_strModel = "Abcdefghij";
    image->m_Desc.m_Profile.assign(300, 5);
    const auto path = m_dir / "stream.tif";
    ASSERT_TRUE(Write(*image, path));
    std::FILE* pPipe = popen(("cat " + Quote(path)).c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    CStreamByteSource src(pPipe);
    CPlainImageStore target(m_app.m_Settings);
    // The handler has no path: the source passed to ReadImage supplies the data.
    CTIFFImage handler({}, target, m_app);
    EXPECT_TRUE(handler.ReadImage(src, 0));
    // The pipe is opened and closed by the test itself, after the read is done with it.
    pclose(pPipe);
    EXPECT_TRUE(SameSamples(*image, target));
    EXPECT_EQ(target.m_Desc.m_strModel, "Abcdefghij");
    EXPECT_EQ(target.m_Desc.m_Profile, image->m_Desc.m_Profile);
}

// A pipe delivers at most a few kilobytes per call.
TEST_F(TIFFTest, StreamsThatDeliverLittleAtATime)
{
    auto image = Pattern(300, 20, 3, 16);
    const auto path = m_dir / "pipe.tif";
    ASSERT_TRUE(Write(*image, path));
    const auto bytes = ReadBytes(path);
    std::size_t nAt = 0;
    int nCalls = 0;
    CStreamByteSource src([&](void* p, std::size_t n) {
        ++nCalls;
        // Gives at most 4096 bytes and returns 0 once the data is used up. A short delivery is
        // therefore not the end, and the source has to ask again for the rest.
        const std::size_t nGive = std::min({n, std::size_t{4096}, bytes.size() - nAt});
        std::memcpy(p, bytes.data() + nAt, nGive);
        nAt += nGive;
        return nGive;
    });
    CPlainImageStore target(m_app.m_Settings);
    CTIFFImage handler({}, target, m_app);
    ASSERT_TRUE(handler.ReadImage(src, 0));
    EXPECT_TRUE(SameSamples(*image, target));
    // The pixels alone are 300 x 20 x 6 = 36000 bytes, so the data cannot have arrived in one
    // piece.
    EXPECT_GT(nCalls, 20);
}

TEST_F(TIFFTest, StreamsFailCleanlyWhereTheyWouldHaveToGoBack)
{
    // libtiff puts the directory after the pixels: the strips lie behind it.
    auto image = Pattern(8, 6, 1, 8);
    const auto path = m_dir / "ours.tif";
    const auto copy = m_dir / "libtiff.tif";
    ASSERT_TRUE(Write(*image, path));
    ASSERT_EQ(RunCommand("tiffcp " + Quote(path) + " " + Quote(copy)), 0);
    const auto bytes = ReadBytes(copy);
    // The offset of the directory must be at least 56, the header plus 48 pixel bytes. This
    // confirms the premise of the test, since the layout is libtiff's choice.
    ASSERT_GE(Le32(bytes, 4), 8u + 8 * 6);  // the pixels come first
    std::size_t nAt = 0;
    CStreamByteSource src([&](void* p, std::size_t n) {
        const std::size_t nGive = std::min(n, bytes.size() - nAt);
        std::memcpy(p, bytes.data() + nAt, nGive);
        nAt += nGive;
        return nGive;
    });
    CPlainImageStore target(m_app.m_Settings);
    CTIFFImage handler({}, target, m_app);
    // By the time the directory has told where the strips are, the stream has already passed them.
    EXPECT_FALSE(handler.ReadImage(src, 0));

    // A stream whose header claims an image far beyond any decoder's output
    // fails before anything is allocated.
    CTIFFBuilder huge = CTIFFBuilder::Image(false, 4, 3, 1, 8, PixelBytes(*Pattern(4, 3, 1, 8), false));
    // The two sides multiply to about 4.6e18 pixels, far more than the largest strip count a LONG
    // can state.
    huge.Add(256, 4, {0x7FFFFFFF}).Add(257, 4, {0x7FFFFFFF}).Add(279, 4, {0xFFFFFFFF});
    const auto hostile = huge.Build();
    // Starts the shared position over for the second stream, which delivers other bytes.
    nAt = 0;
    CStreamByteSource src2([&](void* p, std::size_t n) {
        const std::size_t nGive = std::min(n, hostile.size() - nAt);
        std::memcpy(p, hostile.data() + nAt, nGive);
        nAt += nGive;
        return nGive;
    });
    CTIFFFile format;
    tTIFFImageInfo info;
    // ReadHeader is called directly, so the refusal is shown to come from the header alone, before
    // there is an image to fill.
    EXPECT_FALSE(format.ReadHeader(src2, info));
}

TEST_F(TIFFTest, StreamsSkipValuesThatLieAfterThePixels)
{
    // A decoder's output with the resolutions and the sample formats after
    // the pixels: a stream cannot reach them without eating the pixels, so
    // it reads on without them; a file reads them.
    auto image = Pattern(40, 30, 3, 16);
    // Builds the file with its two resolutions and the sample formats pointing to nAt, nAt + 8 and
    // nAt + 16: two rationals of 8 bytes, then three SHORTs.
    auto build = [&](std::uint32_t nAt) {
        auto le = [](std::uint32_t n) {
            return std::vector<std::uint8_t>{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
        };
        CTIFFBuilder b = CTIFFBuilder::Image(false, 40, 30, 3, 16, PixelBytes(*image, false));
        b.AddRaw(282, 5, 1, le(nAt)).AddRaw(283, 5, 1, le(nAt + 8)).AddRaw(339, 3, 3, le(nAt + 16));
        return b.Build();
    };
    // The first build just measures the file. The offsets have a fixed width, so the second build
    // has the same length and can point exactly to its end.
    const auto nEnd = static_cast<std::uint32_t>(build(0).size());
    auto bytes = build(nEnd);
    ASSERT_EQ(bytes.size(), nEnd);
    // These are 150/1 twice and then sample format 1 three times, 22 bytes in little-endian order.
    for (const std::uint8_t v : {150, 0, 0, 0, 1, 0, 0, 0, 150, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0})
        bytes.push_back(v);

    std::size_t nAt = 0;
    CStreamByteSource src([&](void* p, std::size_t n) {
        const std::size_t nGive = std::min({n, std::size_t{4096}, bytes.size() - nAt});
        std::memcpy(p, bytes.data() + nAt, nGive);
        nAt += nGive;
        return nGive;
    });
    CPlainImageStore target(m_app.m_Settings);
    CTIFFImage handler({}, target, m_app);
    ASSERT_TRUE(handler.ReadImage(src, 0));
    EXPECT_TRUE(SameSamples(*image, target));
    // The stream gets the default of 300, while the file read below finds the stored 150.
    EXPECT_EQ(target.m_Desc.m_nXRes, 300);
    EXPECT_EQ(target.m_Desc.m_nYRes, 300);

    const auto path = m_dir / "after.tif";
    WriteBytes(path, bytes);
    auto back = Read(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SameSamples(*image, *back));
    EXPECT_EQ(back->m_Desc.m_nXRes, 150);

    // Bits per sample after the pixels cannot be done without: the stream
    // read fails cleanly.
    CTIFFBuilder b = CTIFFBuilder::Image(false, 40, 30, 3, 16, PixelBytes(*image, false));
    // As above, a first build with an offset of 0 measures the file before the real offset is
    // entered.
    b.AddRaw(258, 3, 3, {0, 0, 0, 0});
    const auto nEnd2 = static_cast<std::uint32_t>(b.Build().size());
    // Three bytes of the offset are filled in and the fourth is 0, which is enough here: the
    // pixels take 40 x 30 x 6 = 7200 bytes, so the length stays far below 2^24.
    b.AddRaw(258, 3, 3,
             {static_cast<std::uint8_t>(nEnd2), static_cast<std::uint8_t>(nEnd2 >> 8),
              static_cast<std::uint8_t>(nEnd2 >> 16), 0});
    auto bits = b.Build();
    for (const std::uint8_t v : {16, 0, 16, 0, 16, 0})
        bits.push_back(v);
    nAt = 0;
    // The callback holds bytes and nAt by reference, so changing both makes it deliver the new
    // file from its first byte.
    bytes = bits;
    CPlainImageStore target2(m_app.m_Settings);
    CTIFFImage handler2({}, target2, m_app);
    EXPECT_FALSE(handler2.ReadImage(src, 0));
    // The same bytes read as a file, where the reader can fetch the bit depths and then go back to
    // the pixels.
    WriteBytes(path, bits);
    EXPECT_TRUE(Read(path));
}

// Covers the third kind of source, a block of memory, with a handler that has no path.
TEST_F(TIFFTest, ReadsFromMemory)
{
    auto image = Pattern(7, 5, 1, 16);
    const auto path = m_dir / "mem.tif";
    ASSERT_TRUE(Write(*image, path));
    const auto bytes = ReadBytes(path);
    CMemoryByteSource src(bytes.data(), bytes.size());
    CPlainImageStore target(m_app.m_Settings);
    CTIFFImage handler({}, target, m_app);
    ASSERT_TRUE(handler.ReadImage(src, 0));
    EXPECT_TRUE(SameSamples(*image, target));
}

TEST_F(TIFFTest, FailedWriteKeepsTheOldFile)
{
    auto image = Pattern(6, 4, 1, 8);
    const auto path = m_dir / "keep.tif";
    ASSERT_TRUE(Write(*image, path));
    const auto before = ReadBytes(path);

    // Each failure says why.
    auto released = Pattern(6, 4, 1, 8);
    // The description still says 6 x 4 while the rows are gone, so the writer has to compare the
    // two before it touches the file.
    released->m_Mx.FreeRows();
    CTIFFImage releasedWriter(path, *released, m_app);
    EXPECT_FALSE(releasedWriter.Write());
    EXPECT_EQ(releasedWriter.ErrorText(), "The image matrix does not match its description.");
    auto shapeless = Pattern(6, 4, 1, 8);
    // Here the rows are in place and the depth of 12 is what is refused.
    shapeless->m_Desc.m_nBits = 12;
    CTIFFImage shapelessWriter(path, *shapeless, m_app);
    EXPECT_FALSE(shapelessWriter.Write());
    EXPECT_EQ(shapelessWriter.ErrorText(), "Only 8- and 16-bit images with one or three channels can be written.");
    // The folder does not exist, so this write fails on creating the file and not on the image.
    // The last part of the text is the system's own error message.
    CTIFFImage nowhere(m_dir / "no such folder" / "x.tif", *image, m_app);
    EXPECT_FALSE(nowhere.Write());
    EXPECT_EQ(nowhere.ErrorText(), "The file cannot be created: No such file or directory.");
    // Two of the failed writes were aimed at this very file, and its bytes are unchanged.
    EXPECT_EQ(ReadBytes(path), before);
    // The folder must hold keep.tif and nothing else: a failed write may not leave a temporary
    // file behind.
    int nFiles = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
        ++nFiles;
    EXPECT_EQ(nFiles, 1);
}

TEST_F(TIFFTest, AHandlerWithoutAFileNeitherReadsNorWrites)
{
    auto image = Pattern(6, 4, 1, 8);
    CTIFFImage handler({}, *image, m_app);
    EXPECT_FALSE(handler.Write());
    EXPECT_FALSE(handler.Read(0));
    // Giving the same handler a path is all it takes; the two failures before leave nothing behind
    // that would block it.
    handler.SetFilePath(m_dir / "later.tif");
    EXPECT_TRUE(handler.Write());
    EXPECT_TRUE(handler.Read(0));
}

TEST_F(TIFFTest, ProgressPerRowOnlyWhenIdle)
{
    // With 40 rows and 6 columns a count of 40 can come from the rows but not from the columns.
    auto image = Pattern(6, 40, 1, 8);
    const auto path = m_dir / "progress.tif";
    ASSERT_TRUE(Write(*image, path));
    EXPECT_EQ(m_app.ProgressCalls(), 40);
    ASSERT_TRUE(Read(path));
    // The fake adds up the calls: 40 from the write and 40 from the read.
    EXPECT_EQ(m_app.ProgressCalls(), 80);
    // While another operation runs, neither direction reports, so the sum stays at 80.
    m_app.m_bOperationRunning = true;
    ASSERT_TRUE(Write(*image, path));
    ASSERT_TRUE(Read(path));
    EXPECT_EQ(m_app.ProgressCalls(), 80);
}

namespace {
// Pixels of even columns are inside the stars mask.
class CEvenColumnsStore : public CPlainImageStore {
public:
    using CPlainImageStore::CPlainImageStore;
    // Of the five columns in the test, 0, 2 and 4 are inside and 1 and 3 outside, so both modes
    // have pixels to keep and to black out.
    bool IsInsideStarsMask(int, int nCol) override { return nCol % 2 == 0; }
};
}  // namespace

TEST_F(TIFFTest, PartialSavesBlackOutTheOtherPixels)
{
    auto source = Pattern(5, 3, 3, 16);
    for (const int nMode : {SaveInsideStarsMask, SaveOutsideStarsMask}) {
        CEvenColumnsStore image(m_app.m_Settings);
        // The description comes first: CreateMx takes no arguments and has to get the shape from
        // it.
        image.m_Desc = source->m_Desc;
        image.CreateMx();
        // Copies 5 pixels x 3 channels x 2 bytes = 30 bytes per row.
        for (int r = 0; r < 3; ++r)
            std::memcpy(image.m_Mx.RowWords(r), source->m_Mx.RowWords(r), 5 * 3 * 2);
        const auto path = m_dir / "partial.tif";
        CTIFFImage handler(path, image, m_app);
        handler.SetDataToSave(nMode);
        ASSERT_TRUE(handler.Write());
        auto back = Read(path);
        ASSERT_TRUE(back);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c)
                for (int k = 0; k < 3; ++k) {
                    // A pixel is kept when its side of the mask matches the mode. Column 1 is
                    // outside, so it is black in the inside mode and keeps its value in the
                    // outside mode.
                    const bool bKept = (c % 2 == 0) == (nMode == SaveInsideStarsMask);
                    // The mask is asked per pixel, so the three channels of a pixel are kept or
                    // set to 0 together, and the file keeps its full size.
                    EXPECT_EQ(back->m_Mx.RowWords(r)[c * 3 + k], bKept ? source->m_Mx.RowWords(r)[c * 3 + k] : 0);
                }
    }
}
