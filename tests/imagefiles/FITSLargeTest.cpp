// Images large enough to be read in several bands on several threads and
// written in several chunks, with odd widths (rows that end part-way
// through a vector of samples), against the conversion worked out value by
// value.
#include "imagefiles/FITSImage.h"

#include "tests/imagefiles/FITSFiles.h"
#include "tests/imagefiles/TestImageStore.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <random>

using namespace fits_test;

namespace {

// A physical value as a 16- or 8-bit sample: limited to the range (a NaN
// as the top), rounded half up.
unsigned ExpectedSample(double x, int nMax)
{
    // Written as a negation because comparisons with a NaN are false, so a NaN ends up here. With
    // x > nMax it would pass on to the next test and come out as 0.
    if (!(x <= nMax))
        return static_cast<unsigned>(nMax);
    if (!(x > 0.0))
        return 0;
    // Since x is at most nMax here, rounding cannot go past the range: 0.5 gives 1 and 65534.5
    // gives 65535.
    return static_cast<unsigned>(std::floor(x + 0.5));
}

struct tLargeReadCase {
    const char* szName;
    int nBitpix;
    bool bSigned;   // the document converts with BZERO and BSCALE
    double dBZero;  // written into the file
    double dBScale;
    int nChannels;  // 3: colour by planes
    // 1 when the first row of the file is the bottom row of the image, 0 when it is the top row.
    int nAxisOrigin;
    int nWidth, nHeight;
};

class FITSLargeRead : public ::testing::TestWithParam<tLargeReadCase> {};

// Writes random values to a file, reads it through CFITSImage and repeats the conversion one value
// at a time with plain arithmetic, so that the banded, threaded reading is checked against
// something that shares no code with it.
TEST_P(FITSLargeRead, EverySampleConverted)
{
    const tLargeReadCase& c = GetParam();
    // The seed comes from the case itself, so a failing case gives the same values on the next
    // run.
    std::mt19937 rng(static_cast<unsigned>(c.nBitpix + 100 * c.nWidth));
    // The factors are widened first, so the product is not computed in int.
    const size_t nValues =
        static_cast<size_t>(c.nWidth) * static_cast<size_t>(c.nHeight) * static_cast<size_t>(c.nChannels);
    std::vector<double> values(nValues);
    for (double& v : values) {
        switch (c.nBitpix) {
        case 8:
            v = static_cast<double>(rng() % 256);
            break;
        case 16:
            v = static_cast<double>(static_cast<int>(rng() % 65536) - 32768);
            break;
        case 32:
            v = static_cast<double>(static_cast<std::int32_t>(rng()));
            break;
        default:
            // Multiples of 1/1024 from about -19.5 to 78.1. They are exact in a 32-bit float, so
            // the value written equals the double kept here for the comparison.
            v = std::ldexp(static_cast<double>(rng() % 100000) - 20000.0, -10);
            break;
        }
    }
    std::vector<std::string> cards = {Kv("SIMPLE", "T"), Kv("BITPIX", std::to_string(c.nBitpix)),
                                      Kv("NAXIS", c.nChannels == 3 ? "3" : "2"), Kv("NAXIS1", std::to_string(c.nWidth)),
                                      Kv("NAXIS2", std::to_string(c.nHeight))};
    // The third axis has to follow NAXIS2, ahead of the scaling cards. With 3 as the last axis the
    // file holds one whole plane after another.
    if (c.nChannels == 3)
        cards.push_back(Kv("NAXIS3", "3"));
    // std::to_string gives six decimals, which is just enough for the smallest scale in the table,
    // 0.000015.
    cards.push_back(Kv("BZERO", std::to_string(c.dBZero)));
    cards.push_back(Kv("BSCALE", std::to_string(c.dBScale)));
    cards.push_back(Line("END"));
    CTempDir dir;
    WriteBytes(dir / "big.fits", Header(cards) + PadData(Values(c.nBitpix, values)));

    CTestImageStore image;
    CFakeAppServices app;
    CFITSParms parms;
    parms.m_bSigned = c.bSigned;
    parms.m_nAxisOrigin = c.nAxisOrigin;
    CFITSDesc header(parms);
    CFITSImage fits(dir / "big.fits", image, app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    ASSERT_EQ(image.m_Desc.m_nWidth, c.nWidth);
    ASSERT_EQ(image.m_Desc.m_nHeight, c.nHeight);
    // One call for each row of each plane, however the rows were shared out among bands and
    // threads.
    EXPECT_EQ(app.ProgressCalls(), c.nHeight * c.nChannels);

    const int nMax = c.nBitpix == 8 ? 255 : 65535;
    // Data with negative values are moved up so that the lowest reads as 0.
    double dOffset = 0.0;
    // 8-bit data are not moved: with BZERO -3 a stored 0 gives -3, which is limited to 0.
    if (c.bSigned && c.nBitpix != 8) {
        // Starting at 0 leaves data without negative values where they are. With BZERO 100 and
        // BSCALE 0.75 a stored -32768 gives -24476, so 24476 is added to all values.
        double dMin = 0.0;
        for (const double v : values)
            dMin = std::min(dMin, v * c.dBScale + c.dBZero);
        dOffset = -dMin;
    }
    EXPECT_EQ(header.Parms().m_dSampleOffset, dOffset);
    // Runs in file order, so the loops have to be nested as the values were written: plane, then
    // row, then column.
    size_t n = 0;
    for (int ch = 0; ch < c.nChannels; ++ch)
        for (int fr = 0; fr < c.nHeight; ++fr)
            for (int col = 0; col < c.nWidth; ++col, ++n) {
                double v = values[n];
                // Without the signed setting neither BZERO nor BSCALE is applied, and a stored -1
                // reads as 65535.
                if (!c.bSigned && c.nBitpix == 16)
                    v = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));  // the bits as unsigned
                // The offset is joined to BZERO before the product is added. Another grouping can
                // round differently and tip a value that lies close to a half.
                const double x = c.bSigned ? v * c.dBScale + (c.dBZero + dOffset) : v;
                const int r = c.nAxisOrigin == 1 ? c.nHeight - 1 - fr : fr;
                // Stops at the first wrong sample; more than a million could follow it.
                ASSERT_EQ(image.Get(r, col, ch), ExpectedSample(x, nMax))
                    << "file row " << fr << ", column " << col << ", channel " << ch << ", value " << v;
            }
}

const tLargeReadCase LargeReadCases[] = {
    {"Bitpix16Offset", 16, true, 32768, 1, 1, 0, 1237, 1031},
    {"Bitpix16OffsetBottomUp", 16, true, 32768, 1, 1, 1, 1237, 1031},
    {"Bitpix16AsUnsigned", 16, false, 32768, 1, 1, 0, 1237, 1031},
    {"Bitpix16Scaled", 16, true, 100, 0.75, 1, 1, 1237, 1031},
    {"Bitpix16ByPlanes", 16, true, 32768, 1, 3, 0, 701, 701},
    {"Bitpix8Scaled", 8, true, -3, 1.5, 1, 0, 1999, 1201},
    {"Bitpix32Offset", 32, true, 2147483648.0, 0.000015, 1, 0, 1237, 613},
    {"FloatScaled", -32, true, 0, 1000, 1, 1, 1237, 613},
};

// The case name becomes part of the test name, so it must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, FITSLargeRead, ::testing::ValuesIn(LargeReadCases),
                         [](const auto& param) { return std::string(param.param.szName); });

TEST(FITSLargeRead, TruncatedDataFailsAndLeavesTheHeader)
{
    const int nWidth = 1237, nHeight = 1031;
    std::vector<double> values(static_cast<size_t>(nWidth) * nHeight, 7.0);
    // The data are left without fill, so the cut below takes sample bytes and not padding.
    std::string bytes =
        Header({Kv("SIMPLE", "T"), Kv("BITPIX", "16"), Kv("NAXIS", "2"), Kv("NAXIS1", std::to_string(nWidth)),
                Kv("NAXIS2", std::to_string(nHeight)), Line("END")}) +
        Values(16, values);
    bytes.resize(bytes.size() - 3);  // the last sample and a half missing
    CTempDir dir;
    WriteBytes(dir / "cut.fits", bytes);
    CTestImageStore image;
    CFakeAppServices app;
    CFITSDesc header;
    CFITSImage fits(dir / "cut.fits", image, app, header);
    EXPECT_EQ(fits.Read(0), 0);
    EXPECT_EQ(fits.ErrorText(), "The data unit is shorter than the header says.");
    // A failed read hands over no cards, although the header of this file is complete.
    EXPECT_TRUE(header.Cards().empty());
}

struct tLargeWriteCase {
    const char* szName;
    int nBits;
    int nChannels;
    // 1 writes a colour image plane by plane, 0 pixel by pixel; a grey image has one pass either
    // way.
    int nLayout;
    int nAxisOrigin;
    double dBScale;
    int nWidth, nHeight;
};

class FITSLargeWrite : public ::testing::TestWithParam<tLargeWriteCase> {};

// Checks the writer twice: the bytes of the file against values worked out here, and then the
// image that the reader makes of that file.
TEST_P(FITSLargeWrite, DataUnitAndReadBack)
{
    const tLargeWriteCase& c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.nWidth + c.nChannels));
    const unsigned nMax = c.nBits == 8 ? 255 : 65535;
    CTestImageStore image;
    image.Make(c.nWidth, c.nHeight, c.nChannels, c.nBits, [&](int, int, int) {
        const unsigned v = rng() % (nMax + 1);
        // About one sample in seven becomes 0 or the maximum, the two values that land on the ends
        // of the file's range.
        return v % 7 == 0 ? (v % 2 ? nMax : 0) : v;  // plenty of the extremes
    });
    CFITSParms parms;
    parms.m_nColourLayout = c.nLayout;
    parms.m_nAxisOrigin = c.nAxisOrigin;
    parms.InitFromImage(image.m_Desc);
    // Set after InitFromImage, so the case's scale stands whatever that call fills in. The header
    // is built from the parameters afterwards.
    parms.m_dBScale = c.dBScale;
    CFITSDesc header(parms, image.m_Desc);
    CTempDir dir;
    CFakeAppServices app;
    CFITSImage fits(dir / "big.fits", image, app, header);
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    const int nPasses = (c.nChannels == 3 && c.nLayout == 1) ? 3 : 1;
    EXPECT_EQ(app.ProgressCalls(), c.nHeight * nPasses);

    // The file values, worked out one by one: v - BZERO limited to the
    // file's range, big-endian, in file order. A BSCALE that the header held
    // before is not applied: the samples are written as they are, with
    // BSCALE 1.
    const double dBZero = c.nBits == 8 ? 0.0 : 32768.0;
    std::string expected;
    auto put = [&](unsigned v) {
        const double x = std::floor((v - dBZero) + 0.5);
        if (c.nBits == 8) {
            expected.push_back(static_cast<char>(static_cast<unsigned char>(std::clamp(x, 0.0, 255.0))));
        } else {
            // Going through the signed type keeps the bit pattern. Sample 40000 is stored as 7232,
            // which is the bytes 1C 40.
            const auto n = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(x, -32768.0, 32767.0)));
            expected.push_back(static_cast<char>(n >> 8));
            expected.push_back(static_cast<char>(n & 0xFF));
        }
    };
    // Row fr of the file belongs to this image row; with origin 1 the file starts at the bottom.
    auto imageRow = [&](int fr) { return c.nAxisOrigin == 1 ? c.nHeight - 1 - fr : fr; };
    // By planes the channel is the outermost loop, by pixels the innermost; this order is the
    // whole difference between the two layouts.
    if (nPasses == 3) {
        for (int ch = 0; ch < 3; ++ch)
            for (int fr = 0; fr < c.nHeight; ++fr)
                for (int col = 0; col < c.nWidth; ++col)
                    put(image.Get(imageRow(fr), col, ch));
    } else {
        for (int fr = 0; fr < c.nHeight; ++fr)
            for (int col = 0; col < c.nWidth; ++col)
                for (int ch = 0; ch < c.nChannels; ++ch)
                    put(image.Get(imageRow(fr), col, ch));
    }
    const std::string bytes = ReadBytes(dir / "big.fits");
    ASSERT_EQ(bytes.size() % 2880, 0u);
    const size_t nData = DataOffset(bytes);
    // The data start on a block boundary, so rounding up the sum gives whole blocks of data: 2001
    // x 2203 bytes need 1531 of them.
    ASSERT_EQ(bytes.size(), (nData + expected.size() + 2879) / 2880 * 2880);
    // Compared as a condition, because EXPECT_EQ would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE(bytes.compare(nData, expected.size(), expected) == 0) << "the data unit differs";
    // Past the samples the last block must hold zero bytes, not the blanks that fill a header.
    EXPECT_EQ(bytes.find_first_not_of('\0', nData + expected.size()), std::string::npos);

    // Holds for Grey16Scaled too, whose parameters asked for a scale of 2.
    EXPECT_EQ(FindCardLine(bytes, "BSCALE"), Kv("BSCALE", "1.000000"));
    CTestImageStore back;
    // The reader gets the same axis origin as the writer, so a bottom-up file is turned back and
    // the rows compare directly.
    CFITSDesc backHeader(parms);
    CFITSImage reader(dir / "big.fits", back, app, backHeader);
    ASSERT_EQ(reader.Read(0), 1) << reader.ErrorText();
    // 8- and 16-bit samples must survive writing and reading without loss.
    for (int r = 0; r < c.nHeight; ++r)
        for (int col = 0; col < c.nWidth; ++col)
            for (int ch = 0; ch < c.nChannels; ++ch)
                ASSERT_EQ(back.Get(r, col, ch), image.Get(r, col, ch)) << r << "," << col << "," << ch;
}

const tLargeWriteCase LargeWriteCases[] = {
    {"Grey16", 16, 1, 0, 0, 1.0, 1237, 1801},       {"Grey16BottomUp", 16, 1, 0, 1, 1.0, 1237, 1801},
    {"Grey16Scaled", 16, 1, 0, 0, 2.0, 1237, 1801}, {"Rgb16ByPixelsBottomUp", 16, 3, 0, 1, 1.0, 701, 1001},
    {"Rgb16ByPlanes", 16, 3, 1, 0, 1.0, 701, 1001}, {"Grey8", 8, 1, 0, 1, 1.0, 2001, 2203},
    {"Rgb8ByPlanes", 8, 3, 1, 1, 1.0, 1237, 1201},
};

INSTANTIATE_TEST_SUITE_P(Cases, FITSLargeWrite, ::testing::ValuesIn(LargeWriteCases),
                         [](const auto& param) { return std::string(param.param.szName); });

}  // namespace
