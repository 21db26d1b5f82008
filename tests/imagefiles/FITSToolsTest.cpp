// Cross-checks of the FITS handler with the standard FITS library's tools:
// fitsverify judges what the program writes, imcopy and fitscopy read it and
// write files of other BITPIX and row orders for the program to read.

#include "imagefiles/FITSImage.h"

#include "tests/imagefiles/FITSFiles.h"
#include "tests/imagefiles/TestImageStore.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/OutsideTools.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace fits_test;

namespace {

class FITSTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveTool("fitsverify") || !HaveTool("imcopy") || !HaveTool("fitscopy"))
            GTEST_SKIP() << "fitsverify, imcopy and fitscopy (libcfitsio-bin, fitsverify) are not installed";
    }

    std::string Path(const char* szName) const { return (m_dir / szName).string(); }

    // Writes an image of the given shape with the program's writer.
    void WriteImage(const char* szName, int nBits, int nChannels, int nLayout, int nOrigin)
    {
        m_image.Make(7, 5, nChannels, nBits, [nBits](int r, int c, int ch) {
            const unsigned v = static_cast<unsigned>(31 * r + 5 * c + 70 * ch);
            return nBits == 8 ? v : v * 200 + 17;
        });
        CFITSParms parms;
        parms.m_nColourLayout = nLayout;
        parms.m_nAxisOrigin = nOrigin;
        parms.InitFromImage(m_image.m_Desc);
        CFITSDesc header(parms, m_image.m_Desc);
        header.InsertBeforeEnd(CFITSCard::Text(KwObject, -1, QuoteFITSString("O'Neil's \xC3\xA9toile")));
        header.InsertBeforeEnd(CFITSCard::Text(KwExpTime, -1, "30", "seconds"));
        CFITSImage fits(Path(szName), m_image, m_app, header);
        ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    }

    // Reads a file with the program's reader and compares it with the image
    // written, with the given row order.
    void ExpectSameImage(const char* szName, int nOrigin, bool bSigned = true)
    {
        CTestImageStore back;
        CFITSParms parms;
        parms.m_nAxisOrigin = nOrigin;
        parms.m_bSigned = bSigned;
        CFITSDesc header(parms);
        CFITSImage fits(Path(szName), back, m_app, header);
        ASSERT_EQ(fits.Read(0), 1) << szName << ": " << fits.ErrorText();
        ASSERT_EQ(back.m_Desc.m_nWidth, m_image.m_Desc.m_nWidth);
        ASSERT_EQ(back.m_Desc.m_nHeight, m_image.m_Desc.m_nHeight);
        ASSERT_EQ(back.m_Desc.m_nChannels, m_image.m_Desc.m_nChannels);
        for (int r = 0; r < m_image.m_Desc.m_nHeight; ++r)
            for (int c = 0; c < m_image.m_Desc.m_nWidth; ++c)
                for (int ch = 0; ch < m_image.m_Desc.m_nChannels; ++ch)
                    ASSERT_EQ(back.Get(r, c, ch), m_image.Get(r, c, ch)) << szName << " " << r << "," << c << "," << ch;
    }

    void Verify(const char* szName)
    {
        std::string strOut;
        EXPECT_EQ(RunTool("fitsverify " + Path(szName), strOut), 0) << strOut;
        EXPECT_NE(strOut.find("0 warning(s) and 0 error(s)"), std::string::npos) << strOut;
    }

    CTempDir m_dir;
    CTestImageStore m_image;
    CFakeAppServices m_app;
};

struct tShape {
    const char* szName;
    int nBits;
    int nChannels;
    int nLayout;
    int nOrigin;
};

const tShape Shapes[] = {
    {"grey8.fits", 8, 1, 0, 0},   {"grey16.fits", 16, 1, 0, 1},   {"rgb8pix.fits", 8, 3, 0, 0},
    {"rgb8pla.fits", 8, 3, 1, 1}, {"rgb16pix.fits", 16, 3, 0, 1}, {"rgb16pla.fits", 16, 3, 1, 0},
};

TEST_F(FITSTools, WrittenFilesVerifyAndReadBackThroughTheLibrary)
{
    for (const tShape& s : Shapes) {
        SCOPED_TRACE(s.szName);
        WriteImage(s.szName, s.nBits, s.nChannels, s.nLayout, s.nOrigin);
        Verify(s.szName);
        // The library's physical values, written as doubles, read back as
        // the same samples.
        std::string strOut;
        ASSERT_EQ(RunTool("imcopy '" + Path(s.szName) + "[pixd X]' " + Path("d.fits"), strOut), 0) << strOut;
        ExpectSameImage("d.fits", s.nOrigin);
        std::filesystem::remove(m_dir / "d.fits");
    }
}

TEST_F(FITSTools, ReadsWhatTheLibraryWrites)
{
    WriteImage("src.fits", 16, 3, 1, 0);
    struct {
        const char* szFilter;
        const char* szOut;
    } const conversions[] = {
        {"[pixr X]", "r.fits"},  // BITPIX -32
        {"[pixj X]", "j.fits"},  // BITPIX 32
        {"[pixd X]", "d.fits"},  // BITPIX -64
        {"[pixi X]", "i.fits"},  // BITPIX 16 written by the library
    };
    std::string strOut;
    for (const auto& c : conversions) {
        SCOPED_TRACE(c.szFilter);
        ASSERT_EQ(RunTool("imcopy '" + Path("src.fits") + c.szFilter + "' " + Path(c.szOut), strOut), 0) << strOut;
        ExpectSameImage(c.szOut, 0);
    }

    // Rows flipped by the library read back with the other axis origin.
    ASSERT_EQ(RunTool("fitscopy '" + Path("src.fits") + "[*,-*,*]' " + Path("flip.fits"), strOut), 0) << strOut;
    ExpectSameImage("flip.fits", 1);

    // An 8-bit grey image through the library's byte output.
    WriteImage("g8.fits", 8, 1, 0, 0);
    ASSERT_EQ(RunTool("imcopy '" + Path("g8.fits") + "[pixb X]' " + Path("b.fits"), strOut), 0) << strOut;
    ExpectSameImage("b.fits", 0);
}

TEST_F(FITSTools, ALibraryFileRewrittenByTheProgramVerifies)
{
    // The library's own header (its comments, HISTORY and EXTEND = T) goes
    // through the program's header model and writer.
    WriteImage("src.fits", 16, 1, 0, 0);
    std::string strOut;
    ASSERT_EQ(RunTool("imcopy '" + Path("src.fits") + "[pixr X]' " + Path("r.fits"), strOut), 0) << strOut;
    CTestImageStore image;
    CFITSDesc header;
    CFITSImage fits(Path("r.fits"), image, m_app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    ASSERT_NE(header.FindCard(KwHistory), nullptr);
    fits.SetFilePath(Path("again.fits"));
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    Verify("again.fits");
    const std::string bytes = ReadBytes(m_dir / "again.fits");
    EXPECT_EQ(FindCardLine(bytes, "BITPIX").substr(0, 30), Kv("BITPIX", "16").substr(0, 30));
    ExpectSameImage("again.fits", 0);
}

TEST_F(FITSTools, DerivedHeaderCardsVerify)
{
    // A result's header with the program's history block, a copied source
    // block, carried cards, raw cards and a long commentary text.
    WriteImage("src.fits", 16, 1, 0, 0);
    CTestImageStore source;
    CFITSDesc sourceHeader;
    CFITSImage reader(Path("src.fits"), source, m_app, sourceHeader);
    ASSERT_EQ(reader.Read(0), 1) << reader.ErrorText();

    m_image.Make(6, 4, 1, 16, [](int r, int c, int) { return static_cast<unsigned>(r * 6 + c); });
    m_image.m_Desc.m_nBayerPattern = 2;
    CFITSParms parms;
    parms.InitFromImage(m_image.m_Desc);
    CFITSDesc header(parms, m_image.m_Desc);
    auto pos = header.InsertBeforeEnd(CFITSCard::Commentary(KwQuenMark, "--------------------"));
    header.InsertTextCards(pos, KwBlankKeyword, "--------------------");
    header.InsertTextCards(pos, KwHistory, "Source image: /a/very/long/path/" + std::string(90, 'p') + "/x.fits");
    header.AddSourceHeader("/images/src.fits", &sourceHeader, false);
    header.AddCarriedCards(sourceHeader);
    m_image.m_Desc.m_dMult[0] = 2.5;
    header.UpdateRawCards(m_image.m_Desc);
    CFITSImage fits(Path("derived.fits"), m_image, m_app, header);
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    Verify("derived.fits");
}

TEST_F(FITSTools, ScaledFileWithChecksumsSavedVerifies)
{
    // Another program's scaled 16-bit file with checksum cards, opened and
    // saved: the library reads the saved file as the samples opened, and
    // the checksums agree with the bytes saved (fitsverify checks them).
    const std::vector<double> values = {-32768, -1000, 0, 7, 32767, 1234};
    WriteBytes(m_dir / "scaled.fits",
               Header({Kv("SIMPLE", "T"), Kv("BITPIX", "16"), Kv("NAXIS", "2"), Kv("NAXIS1", "3"), Kv("NAXIS2", "2"),
                       Kv("BZERO", "1500."), Kv("BSCALE", "0.04578"), Kv("CHECKSUM", "'9aAFB7987aAE97AE'"),
                       Kv("DATASUM", "'2503238065'"), Line("END")}) +
                   PadData(Values(16, values)));
    CFITSDesc header;
    CFITSImage fits(Path("scaled.fits"), m_image, m_app, header);
    ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
    fits.SetFilePath(Path("saved.fits"));
    ASSERT_EQ(fits.Write(), 1) << fits.ErrorText();
    Verify("saved.fits");
    std::string strOut;
    ASSERT_EQ(RunTool("imcopy '" + Path("saved.fits") + "[pixd X]' " + Path("d.fits"), strOut), 0) << strOut;
    ExpectSameImage("d.fits", 0);
}

TEST_F(FITSTools, CompressedFilesAreNamedAsNotRead)
{
    WriteImage("plain.fits", 16, 1, 0, 0);
    std::string strOut;
    ASSERT_EQ(RunTool("imcopy " + Path("plain.fits") + " '" + Path("packed.fits") + "[compress]'", strOut), 0)
        << strOut;
    CTestImageStore image;
    CFITSDesc header;
    CFITSImage fits(Path("packed.fits"), image, m_app, header);
    EXPECT_EQ(fits.Read(0), 0);
    EXPECT_EQ(fits.ErrorText(),
              "The file has no primary image. Images in FITS extensions and compressed FITS images are not read.");
}

}  // namespace

// Signed data with negative values (the standard's 16-bit integers without
// BZERO, and floating-point values): the program reads them moved up by
// their lowest value, which is what the library computes for the same move,
// and says so in the image's description instead of losing them to 0.
TEST_F(FITSTools, NegativeValuesAreMovedUpAsTheLibraryComputesThem)
{
    const struct {
        const char* szName;
        int nBitpix;
        const char* szShift;  // the library's filter for the same values moved up
    } cases[] = {
        {"neg16.fits", 16, "[pixj X + 977]"},
        {"negfloat.fits", -32, "[pixr X + 977]"},
    };
    const std::vector<double> values = {-977, 0, 1500, 32767, -5, -977, 12, 100, 30000, -1, 2, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        WriteBytes(m_dir / c.szName, Header({Kv("SIMPLE", "T"), Kv("BITPIX", std::to_string(c.nBitpix)),
                                             Kv("NAXIS", "2"), Kv("NAXIS1", "4"), Kv("NAXIS2", "3"), Line("END")}) +
                                         PadData(Values(c.nBitpix, values)));
        Verify(c.szName);
        std::string strOut;
        ASSERT_EQ(RunTool("fitscopy '" + Path(c.szName) + c.szShift + "' " + Path("shifted.fits"), strOut), 0)
            << strOut;
        CTestImageStore mine, library;
        for (auto [pStore, szFile] : {std::pair{&mine, c.szName}, std::pair{&library, "shifted.fits"}}) {
            CFITSDesc header{CFITSParms()};
            CFITSImage fits(Path(szFile), *pStore, m_app, header);
            ASSERT_EQ(fits.Read(0), 1) << fits.ErrorText();
        }
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 4; ++col)
                EXPECT_EQ(mine.Get(r, col, 0), library.Get(r, col, 0)) << r << "," << col;
        EXPECT_EQ(mine.Get(0, 2, 0), 2477u);
        EXPECT_EQ(mine.m_Desc.m_strDescription,
                  "Values from -977 to 64558 read as samples from 0 to 65535 (negative values would otherwise read "
                  "as 0).");
        EXPECT_EQ(library.m_Desc.m_strDescription, "");
        std::filesystem::remove(m_dir / "shifted.fits");
    }
}
