/*
 * Checks how CImageMx reads and writes pixels as bytes, words and ints. Triples passed to it run
 * blue, green, red, while a row stores red first. A getter returns 1 for a pixel it can read and 0
 * for one outside the matrix or the crop mask, or whose rows are freed. Channel flags, grey, shift
 * and stretch are tried on images of both depths; setters are then checked through the raw rows.
 */
#include "TestImages.h"

#include <gtest/gtest.h>

using testimg::tMatrix;

namespace {

// Holds results of every width as unsigned, so that one comparison and one printed form serve all
// three getters.
struct tTriple {
    unsigned b, g, r;
    friend bool operator==(const tTriple&, const tTriple&) = default;
    friend std::ostream& operator<<(std::ostream& os, const tTriple& t)
    {
        return os << "(" << t.b << "," << t.g << "," << t.r << ")";
    }
};

template <class T>
tTriple T3(const T t[3])
{
    return {t[0], t[1], t[2]};
}

}  // namespace

TEST(PixelAccess, OutsideTheCropMaskReadsAsAbsent)
{
    tMatrix m(3, 16, 4, 4);
    m.Set(1, 1, 100, 200, 300);
    m.mx.m_CropMask.m_rcBounds = {2, 2, 4, 4};
    // The nines show that the getter itself writes zeros for an absent pixel.
    std::uint16_t w[3] = {9, 9, 9};
    EXPECT_EQ(m.mx.GetPixelWords(1, 1, w, MXF_RGB, 0), 0);
    EXPECT_EQ(T3(w), (tTriple{0, 0, 0}));
    std::uint8_t b[3] = {9, 9, 9};
    EXPECT_EQ(m.mx.GetPixelBytes(-1, 0, b, MXF_RGB, 0), 0);
    EXPECT_EQ(T3(b), (tTriple{0, 0, 0}));
    unsigned u[3];
    EXPECT_EQ(m.mx.GetPixelInts(4, 3, u, MXF_RGB, 0), 0);
}

TEST(PixelAccess, ChannelFlagsGreyAndShift)
{
    tMatrix m16(3, 16, 1, 2);
    m16.Set(0, 0, 11, 10, 0x1234);  // red 11, green 10, blue 0x1234
    tMatrix m8(3, 8, 1, 2);
    m8.Set(0, 0, 11, 10, 200);
    tMatrix g16(1, 16, 1, 1);
    g16.Set(0, 0, 0x1234);

    struct tCase {
        const char* name;
        // Points at the matrices above, which must outlive the table.
        const CImageMx* mx;
        int nWidth;  // 8, 16 or 32 bits
        unsigned nFlags;
        int nShift;
        tTriple expected;
    };
    // An 8-bit sample is read as a word without scaling, so 200 needs the shift of 8 to become
    // 51200. A 16-bit sample read as a byte gives its high byte, 0x12 of 0x1234. Shifts beyond the
    // width of an int must give 0, although C++ leaves such a shift undefined.
    const tCase cases[] = {
        {"green only", &m16.mx, 16, MXF_GREEN, 0, {0, 10, 0}},
        {"all", &m16.mx, 16, MXF_RGB, 0, {0x1234, 10, 11}},
        {"grey", &m8.mx, 16, MXF_GREY, 0, {73, 73, 73}},  // (11 + 10 + 200) / 3
        {"byte scale shift 8", &m8.mx, 16, MXF_BLUE, 8, {51200, 0, 0}},
        {"high byte", &m16.mx, 8, MXF_BLUE, 0, {0x12, 0, 0}},
        {"high byte shift -4", &m16.mx, 8, MXF_BLUE, -4, {0x01, 0, 0}},
        {"shift cut to bytes", &m8.mx, 8, MXF_BLUE, 1, {144, 0, 0}},  // 400 & 0xFF
        {"huge shift left", &m16.mx, 32, MXF_BLUE, 40, {0, 0, 0}},
        {"huge shift right", &m16.mx, 32, MXF_BLUE, -40, {0, 0, 0}},
        {"ints shift 16", &m16.mx, 32, MXF_BLUE, 16, {0x12340000u, 0, 0}},
        {"one channel ignores flags", &g16.mx, 16, MXF_RED, 0, {0x1234, 0x1234, 0x1234}},
    };
    for (const auto& c : cases) {
        tTriple got{};
        if (c.nWidth == 8) {
            std::uint8_t t[3];
            EXPECT_EQ(c.mx->GetPixelBytes(0, 0, t, c.nFlags, c.nShift), 1) << c.name;
            got = T3(t);
        } else if (c.nWidth == 16) {
            std::uint16_t t[3];
            EXPECT_EQ(c.mx->GetPixelWords(0, 0, t, c.nFlags, c.nShift), 1) << c.name;
            got = T3(t);
        } else {
            unsigned t[3];
            EXPECT_EQ(c.mx->GetPixelInts(0, 0, t, c.nFlags, c.nShift), 1) << c.name;
            got = T3(t);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }

    // The mean is cut, not rounded: 32 / 3 gives 10.
    tMatrix grey(3, 8, 1, 1);
    grey.Set(0, 0, 11, 11, 10);
    std::uint8_t t[3];
    grey.mx.GetPixelBytes(0, 0, t, MXF_GREY, 0);
    EXPECT_EQ(T3(t), (tTriple{10, 10, 10}));
}

// The stretch follows the square root of the position between black and white. For 2000 that is
// (2000 - 1000) / 4000 = 1/4, whose root is one half of the range.
TEST(PixelAccess, SquareRootStretch)
{
    tMatrix m(3, 16, 1, 4);
    m.mx.m_nBlackWord = 1000;
    m.mx.m_nWhiteWord = 5000;
    // The mean is 900, so the whole pixel becomes black, although green is at the black level
    // itself.
    m.Set(0, 0, 900, 1000, 800);    // mean below black
    m.Set(0, 1, 5000, 5000, 5000);  // grey at white
    m.Set(0, 2, 2000, 2000, 2000);  // a quarter of the way
    m.Set(0, 3, 500, 3000, 3000);   // red below black, mean above it
    std::uint16_t t[3];
    m.mx.GetPixelWords(0, 0, t, MXF_RGB | MXF_STRETCH, 0);
    EXPECT_EQ(T3(t), (tTriple{0, 0, 0}));
    m.mx.GetPixelWords(0, 1, t, MXF_RGB | MXF_STRETCH, 0);
    EXPECT_EQ(T3(t), (tTriple{65535, 65535, 65535}));
    m.mx.GetPixelWords(0, 2, t, MXF_RGB | MXF_STRETCH, 0);
    EXPECT_EQ(T3(t), (tTriple{32768, 32768, 32768}));  // 65535 x sqrt(1/4), rounded
    m.mx.GetPixelWords(0, 3, t, MXF_RGB | MXF_STRETCH, 0);
    EXPECT_EQ(t[2], 0) << "a channel below black must give 0, not a wrapped value";
    EXPECT_GT(t[0], 40000);

    // The byte getter stretches on its own levels and scale.
    m.mx.m_nBlackByte = 0;
    m.mx.m_nWhiteByte = 0x13;
    std::uint8_t b[3];
    m.mx.GetPixelBytes(0, 1, b, MXF_RGB | MXF_STRETCH, 0);  // 5000 >> 8 = 0x13, at white
    EXPECT_EQ(T3(b), (tTriple{255, 255, 255}));
}

TEST(PixelAccess, SettersStoreChannelsInRowOrder)
{
    tMatrix m16(3, 16, 2, 2);
    tMatrix m8(3, 8, 2, 2);
    tMatrix g8(1, 8, 2, 2);
    const std::uint16_t bgr[3] = {65535, 300, 5};
    // Column 1 of a three-channel row starts at word 3, so red, green and blue land in words 3, 4
    // and 5.
    m16.mx.SetPixelWords(0, 1, bgr);
    EXPECT_EQ(m16.mx.Row(0).GetWord(3), 5);  // red from element 2
    EXPECT_EQ(m16.mx.Row(0).GetWord(4), 300);
    EXPECT_EQ(m16.mx.Row(0).GetWord(5), 65535);

    // Storing a word in an 8-bit image keeps the low byte, whereas reading a 16-bit pixel as a
    // byte takes the high one.
    const std::uint16_t words[3] = {0x1234, 0, 0};
    m8.mx.SetPixelWords(1, 0, words);
    EXPECT_EQ(m8.mx.Row(1).GetByte(2), 0x34);  // low byte
    g8.mx.SetPixelWords(1, 1, words);
    EXPECT_EQ(g8.mx.Row(1).GetByte(1), 0x34);  // one channel takes element 0

    // A byte goes into a 16-bit image as it is: 3 is stored as 3, not as 3 x 256.
    const std::uint8_t bytes[3] = {1, 2, 3};
    m16.mx.SetPixelBytes(1, 0, bytes);
    EXPECT_EQ(m16.mx.Row(1).GetWord(0), 3);  // unscaled
    EXPECT_EQ(m16.mx.Row(1).GetWord(2), 1);

    // Outside the matrix: ignored, also beyond the crop mask's reach.
    m16.mx.SetPixelBytes(2, 0, bytes);
    m16.mx.SetPixelBytes(0, -1, bytes);
    m16.mx.SetPixelBytes(0, 2, bytes);
    // These bounds leave out pixel (1, 1), yet the write below must reach it: its blue is word 5
    // of the row.
    m16.mx.m_CropMask.m_rcBounds = {0, 0, 1, 1};
    m16.mx.SetPixelBytes(1, 1, bytes);  // the crop mask is not consulted
    EXPECT_EQ(m16.mx.Row(1).GetWord(5), 1);
}

// The coordinates lie within the original size, so the 0 comes from the freed rows. The
// interpolating getters also need neighbouring rows and must report absence in the same way.
TEST(PixelAccess, FreedRowsReadAsAbsentInsteadOfOverrunning)
{
    tMatrix m(3, 16, 4, 4);
    m.mx.FreeRows();
    std::uint16_t t[3] = {1, 1, 1};
    EXPECT_EQ(m.mx.GetPixelWords(1, 1, t, MXF_RGB, 0), 0);
    EXPECT_EQ(m.mx.GetPixelWordsAt(1.5, 1.5, t, INTERP_BICUBIC), 0);
    tMatrix b(1, 16, 8, 8, 0);
    b.mx.FreeRows();
    EXPECT_EQ(b.mx.GetBayerPixelWords(4, 4, t, MXF_RGB, INTERP_BICUBIC, 0), 0);
}
