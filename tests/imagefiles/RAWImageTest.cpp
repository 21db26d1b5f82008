/*
 * Checks reading of camera-raw files by CRAWImage, which runs an external decoder twice: once to
 * identify the file, and once to receive a TIFF through a pipe. The text parser and the search for
 * the decoder are tested alone first. The fixture then plays the decoder with a shell script that
 * replays identify.txt and image.tif, so that a test can add noise, delays and failures at chosen
 * points. MakeDecoderTIFF builds the replayed image, and m_store receives the pixels. The last
 * tests run the real dcraw and are skipped where it is not installed. Several tests also look
 * through the process table, because a read must not leave a decoder or its helpers running.
 */
#include "imagefiles/RAWImage.h"

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "imagefiles/PlainImageStore.h"
#include "platform/ChildProcess.h"
#include "platform/ProgramPath.h"
#include "tests/support/ChildCheck.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolOnPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using childcheck::WriteScript;

namespace {

// The size of a raw file that dcraw knows by its size alone: a 1024 x 768
// camera with the RG/GB pattern.
constexpr std::size_t kSmallCameraBytes = 786432;

// Replaces the old content, which the tests rely on when they rewrite the same file for each case.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, so a missing argument record shows up as a
// failed comparison.
std::vector<std::uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A little-endian 16-bit grey TIFF of the kind the decoder writes, built by
// hand so that tests can place its parts where they like.
struct tTIFFLayout {
    // Tests fill this by position, as in {37, 23}, so width and height must stay the first two
    // fields.
    int nWidth = 6;
    int nHeight = 4;
    bool bDirectoryAfterPixels = false;          // the reader would have to seek back
    const char* pszArtistAfterPixels = nullptr;  // a text value placed after the pixels
    std::size_t nTrailingBytes = 0;              // more bytes at the end
};

// The values lie above 32767 at first, so reading them as signed would show. From row 26 on they
// wrap past 65535: row 26, column 0 is 66000 and becomes 464. The images whose pixels are compared
// have at most 23 rows and do not wrap.
std::uint16_t PixelValue(int nRow, int nCol)
{
    return static_cast<std::uint16_t>(nRow * 1000 + nCol * 7 + 40000);
}

// Works in three steps: list the entries with blanks for the offsets, compute where each part
// lies, then fill the blanks and write the bytes. The output is sized for the whole layout before
// anything is put into it.
std::vector<std::uint8_t> MakeDecoderTIFF(const tTIFFLayout& layout)
{
    struct tEntry {
        std::uint16_t nTag, nType;
        std::uint32_t nCount, nValue;
    };
    const std::uint32_t nPixelBytes = static_cast<std::uint32_t>(layout.nWidth * layout.nHeight * 2);
    // TIFF wants its entries in ascending tag order. The optional artist entry has tag 315 and may
    // therefore simply be appended.
    std::vector<tEntry> entries = {
        {256, 4, 1, static_cast<std::uint32_t>(layout.nWidth)},
        {257, 4, 1, static_cast<std::uint32_t>(layout.nHeight)},
        {258, 3, 1, 16},
        {259, 3, 1, 1},
        {262, 3, 1, 1},
        {271, 2, 4, 0x00746143},  // "Cat" and its NUL in the value field
        {273, 4, 1, 0},           // pixels: filled in below
        {277, 3, 1, 1},
        {278, 4, 1, static_cast<std::uint32_t>(layout.nHeight)},
        {279, 4, 1, nPixelBytes},
        {282, 5, 1, 0},  // rationals: filled in below
        {283, 5, 1, 0},
    };
    std::string strArtist;
    if (layout.pszArtistAfterPixels) {
        strArtist = layout.pszArtistAfterPixels;
        // The count includes the closing NUL. The value field becomes an offset, so the text must
        // have at least four characters; TIFF stores anything that fits in four bytes in the field
        // itself.
        entries.push_back({315, 2, static_cast<std::uint32_t>(strArtist.size() + 1), 0});
    }
    // A two-byte entry count, 12 bytes per entry and a four-byte offset of the next directory: 12
    // entries take 150 bytes.
    const std::uint32_t nDirBytes = static_cast<std::uint32_t>(2 + 12 * entries.size() + 4);
    // Layout: header, [directory, rationals], pixels, [artist], or with the
    // directory after the pixels: header, pixels, directory, rationals.
    std::uint32_t nDir, nRationals, nPixels;
    // For the default 6 x 4 image with 48 pixel bytes, the usual order puts the directory at 8,
    // the rationals at 158 and the pixels at 174. With the directory last, the pixels are at 8,
    // the directory at 56 and the rationals at 206. Both end at 222.
    if (layout.bDirectoryAfterPixels) {
        nPixels = 8;
        nDir = nPixels + nPixelBytes;
        nRationals = nDir + nDirBytes;
    } else {
        nDir = 8;
        nRationals = nDir + nDirBytes;
        nPixels = nRationals + 16;
    }
    // The end of whichever part comes last, so the artist text follows the pixels in either
    // layout.
    const std::uint32_t nArtist = std::max(nPixels + nPixelBytes, nRationals + 16);
    for (tEntry& e : entries) {
        if (e.nTag == 273)
            e.nValue = nPixels;
        if (e.nTag == 282)
            e.nValue = nRationals;
        if (e.nTag == 283)
            e.nValue = nRationals + 8;
        if (e.nTag == 315)
            e.nValue = nArtist;
    }
    // Starting from zeros supplies the closing NUL of the artist text and the zero offset that
    // says there is no further directory.
    std::vector<std::uint8_t> out(nArtist + strArtist.size() + 1, 0);
    // Low byte first, to agree with the "II" mark in the header.
    auto put16 = [&](std::size_t at, std::uint32_t v) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    out[0] = 'I';
    out[1] = 'I';
    put16(2, 42);
    put32(4, nDir);
    put16(nDir, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = nDir + 2 + 12 * i;
        put16(at, entries[i].nTag);
        put16(at + 2, entries[i].nType);
        put32(at + 4, entries[i].nCount);
        if (entries[i].nType == 3 && entries[i].nCount == 1)
            put16(at + 8, entries[i].nValue);
        else
            put32(at + 8, entries[i].nValue);
    }
    // Two rationals of 300/1, the horizontal resolution followed by the vertical one.
    put32(nRationals, 300);
    put32(nRationals + 4, 1);
    put32(nRationals + 8, 300);
    put32(nRationals + 12, 1);
    for (int r = 0; r < layout.nHeight; ++r)
        for (int c = 0; c < layout.nWidth; ++c)
            put16(nPixels + 2 * static_cast<std::size_t>(r * layout.nWidth + c), PixelValue(r, c));
    std::copy(strArtist.begin(), strArtist.end(), out.begin() + nArtist);
    out.resize(out.size() + layout.nTrailingBytes, 0xAB);
    return out;
}

// A stand-in for the decoder: answers "-i" with the text of identify.txt
// and "-D" with image.tif, both beside it; records its arguments, one per
// line, in args-i.txt and args-D.txt. The hooks put extra commands before
// and after the output of each run.
struct tFakeDecoder {
    // Tests fill the four hooks by position: before and after identify, then before and after
    // decode. A hook is spliced in as whole script lines and must end with a line break. If
    // neither hook of a run exits, the script falls through to its final exit code 9.
    std::string strIdentifyBefore, strIdentifyAfter = "exit 0\n";
    std::string strDecodeBefore, strDecodeAfter = "exit 0\n";
};

class RAWImageTest : public ::testing::Test {
protected:
    RAWImageTest() : m_store(m_app.m_Settings) {}

    // The arguments are recorded before the hooks run, so the record exists even when a hook hangs
    // or exits early. The folder is written between single quotes in the script, so its path must
    // not contain one.
    fs::path WriteFakeDecoder(const tFakeDecoder& fake)
    {
        const std::string dir = m_dir.Path().string();
        return WriteScript(m_dir / "fake-dcraw", "case \"$1\" in\n"
                                                 "-i)\n"
                                                 "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                     dir + "/args-i.txt'\n" + fake.strIdentifyBefore + "  cat '" + dir +
                                                     "/identify.txt'\n" + fake.strIdentifyAfter +
                                                     ";;\n"
                                                     "-D)\n"
                                                     "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                     dir + "/args-D.txt'\n" + fake.strDecodeBefore + "  cat '" + dir +
                                                     "/image.tif'\n" + fake.strDecodeAfter +
                                                     ";;\n"
                                                     "esac\n"
                                                     "exit 9\n");
    }

    void WriteIdentify(const std::string& text) { WriteBytes(m_dir / "identify.txt", {text.begin(), text.end()}); }

    // A raw file and the handler for it, with short time-outs and a log
    // sink that keeps the decoder's lines.
    std::unique_ptr<CRAWImage> MakeHandler(const fs::path& decoder, const fs::path& raw = {},
                                           std::chrono::milliseconds timeout = 5000ms)
    {
        fs::path rawPath = raw.empty() ? m_dir / "IMG_0001.NEF" : raw;
        // The fake decoder never looks at the raw file, so any content will do. A file that a test
        // has already made is left alone.
        if (!fs::exists(rawPath))
            WriteBytes(rawPath, {1, 2, 3});
        auto handler = std::make_unique<CRAWImage>(rawPath, m_store, m_app);
        handler->SetDecoderPath(decoder);
        CRAWImage::tTimeouts timeouts;
        // One value serves all three limits, so a hanging decoder is given up quickly whichever
        // wait it blocks.
        timeouts.identifyRead = timeout;
        timeouts.decodeRead = timeout;
        timeouts.exit = timeout;
        handler->SetTimeouts(timeouts);
        // The sink refers to the fixture, so the handler must not outlive it. The lock, shared
        // with Log(), allows the lines to arrive on another thread, and each line is copied
        // because a view owns nothing.
        handler->SetLogSink([this](std::string_view line) {
            std::lock_guard lock(m_logMutex);
            m_log.emplace_back(line);
        });
        return handler;
    }

    std::vector<std::string> Log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

    // The sizes are asserted first, so that the loops stay inside the matrix. A failed ASSERT
    // leaves only this function, and the calling test goes on.
    void ExpectPixelsOfMadeTIFF(const tTIFFLayout& layout)
    {
        const CImageDesc& desc = m_store.m_Desc;
        ASSERT_EQ(desc.m_nWidth, layout.nWidth);
        ASSERT_EQ(desc.m_nHeight, layout.nHeight);
        EXPECT_EQ(desc.m_nChannels, 1);
        EXPECT_EQ(desc.m_nBits, 16);
        for (int r = 0; r < layout.nHeight; ++r)
            for (int c = 0; c < layout.nWidth; ++c)
                ASSERT_EQ(m_store.m_Mx.Row(r).GetWord(c), PixelValue(r, c)) << r << "," << c;
    }

    CTempDir m_dir;
    CFakeAppServices m_app;
    // Constructed from m_app's settings, so it has to be declared after m_app.
    CPlainImageStore m_store;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

}  // namespace

TEST(RawIdentifyParser, LinesAndKeys)
{
    struct tCase {
        const char* pszWhat;
        std::string strText;
        int nPattern;
        double r, g, b;
    };
    // The expected numbers show the coding: RG/GB is 0, GR/BG is 1, GB/RG is 2, BG/GR is 3, and -1
    // means that no pattern was found. Multipliers are expected relative to green: 4.0 2.0 3.0 is
    // divided by 2.0 and gives 2, 1, 1.5. Multipliers that were not read stay at 1.
    const tCase cases[] = {
        {"LF lines", "Camera: X\nFilter pattern: GRBG\nDaylight multipliers: 2.1 1.0 1.4\n", 1, 2.1, 1.0, 1.4},
        {"CR LF lines", "Camera: X\r\nFilter pattern: RG/GB\r\nDaylight multipliers: 2.1 1.0 1.4\r\n", 0, 2.1, 1.0,
         1.4},
        {"camera multipliers to green 1", "Filter pattern: BG/GR\nCamera multipliers: 2.0 1.0 1.5 1.0\n", 3, 2, 1, 1.5},
        {"camera multipliers scaled", "Filter pattern: GB/RG\nCamera multipliers: 4.0 2.0 3.0\n", 2, 2, 1, 1.5},
        {"later line wins", "Filter pattern: RG/GB\nDaylight multipliers: 2 1 2\nCamera multipliers: 3 1 4\n", 0, 3, 1,
         4},
        {"missing pieces keep old values", "Filter pattern: RG/GB\nDaylight multipliers:   2.5\n", 0, 2.5, 1, 1},
        {"unreadable pieces keep old values", "Filter pattern: RG/GB\nDaylight multipliers: x 1,5 nan\n", 0, 1, 1, 1},
        {"no line end: never read", "Daylight multipliers: 2 1 2\nFilter pattern: RG/GB", -1, 2, 1, 2},
        {"keys are case-sensitive", "filter pattern: RG/GB\n", -1, 1, 1, 1},
        {"colon first", ": RG/GB\nFilter pattern\n", -1, 1, 1, 1},
        {"unknown pattern", "Filter pattern: XY/ZZ\n", -1, 1, 1, 1},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        tRawIdentity identity;
        // The parser writes into the identity as lines are completed. There is no closing call,
        // which is why a last line without a line end is never taken in.
        CRawIdentifyParser parser(identity);
        // Fed in pieces of 3 bytes: lines are split between reads.
        for (std::size_t i = 0; i < c.strText.size(); i += 3)
            ASSERT_TRUE(parser.Feed(std::string_view(c.strText).substr(i, 3)));
        EXPECT_EQ(identity.nBayerPattern, c.nPattern);
        EXPECT_DOUBLE_EQ(identity.dMult[0], c.r);
        EXPECT_DOUBLE_EQ(identity.dMult[1], c.g);
        EXPECT_DOUBLE_EQ(identity.dMult[2], c.b);
    }
}

TEST(RawIdentifyParser, TextIsCapped)
{
    tRawIdentity identity;
    CRawIdentifyParser parser(identity);
    const std::string chunk(64 * 1024, 'x');
    std::size_t nFed = 0;
    // The chunk has no line end, so this also covers a single line that never finishes. The loop
    // stops only when Feed refuses, and the refused chunk is not counted.
    while (parser.Feed(chunk))
        nFed += chunk.size();
    EXPECT_LE(nFed, CRawIdentifyParser::kMaxTextBytes);
}

TEST(RawDecoderSearch, SettingThenProgramFolderThenPath)
{
    CTempDir dir;
    fs::create_directories(dir / "prog");
    fs::create_directories(dir / "bin");
    const auto onPath = WriteScript(dir / "bin" / "dcraw", "exit 0\n");
    // The search path starts with a relative entry that holds no decoder, so the search must carry
    // on to the next one.
    const std::string strPath = "relative:" + (dir / "bin").string();
    tCoreSettings settings;

    // The order is tested from the weakest place to the strongest: each new decoder must win over
    // those found before it. At this point only the search path has one.
    EXPECT_EQ(FindRawDecoder(settings, dir / "prog", strPath), onPath);
    const auto beside = WriteScript(dir / "prog" / "dcraw", "exit 0\n");
    EXPECT_EQ(FindRawDecoder(settings, dir / "prog", strPath), beside);

    // The name contains a space, so the setting must be taken as one path and not split like a
    // command line.
    const auto named = WriteScript(dir / "my decoder", "exit 0\n");
    settings.strRawDecoderPath = named.string();
    EXPECT_EQ(FindRawDecoder(settings, dir / "prog", strPath), named);
    // A decoder named in the settings that is not there is not replaced by
    // another one.
    settings.strRawDecoderPath = (dir / "gone").string();
    EXPECT_EQ(FindRawDecoder(settings, dir / "prog", strPath), fs::path());

    settings.strRawDecoderPath.clear();
    // With no setting, no program folder and an empty search path, the result is an empty path.
    EXPECT_EQ(FindRawDecoder(settings, {}, ""), fs::path());
}

TEST_F(RAWImageTest, FakeDecoderWithCrLfAndNoiseOnStandardError)
{
    // Starts with an empty line and ends its lines with CR LF. The four multipliers 4.0 2.0 3.0 0
    // are scaled by green to 2, 1 and 1.5, and the fourth is not checked.
    WriteIdentify("\r\nFilename: x\r\nCamera: Fake\r\nFilter pattern: GR/BG\r\nCamera multipliers: 4.0 2.0 3.0 0\r\n");
    const tTIFFLayout layout{37, 23};
    WriteBytes(m_dir / "image.tif", MakeDecoderTIFF(layout));
    // Far more noise than a pipe holds, before, while and after the TIFF is
    // written: merged into the stream it would corrupt the pixels, left
    // undrained it would stall the decoder.
    tFakeDecoder fake;
    // The first command writes one line of 200000 characters and the loop adds 50 short ones. All
    // of it comes before the first TIFF byte, so the reader has to drain standard error while it
    // waits for the image.
    fake.strDecodeBefore = "  head -c 200000 /dev/zero | tr '\\0' 'w' >&2; echo >&2\n"
                           "  i=0; while [ $i -lt 50 ]; do echo \"warning $i\" >&2; i=$((i+1)); done\n";
    fake.strDecodeAfter = "  echo 'last words' >&2\n  exit 0\n";
    auto handler = MakeHandler(WriteFakeDecoder(fake));
    ASSERT_EQ(handler->Read(0), 1) << handler->LastError();
    ExpectPixelsOfMadeTIFF(layout);
    const CImageDesc& desc = m_store.m_Desc;
    EXPECT_EQ(desc.m_nBayerPattern, 1);
    EXPECT_DOUBLE_EQ(desc.m_dMult[0], 2.0);
    EXPECT_DOUBLE_EQ(desc.m_dMult[1], 1.0);
    EXPECT_DOUBLE_EQ(desc.m_dMult[2], 1.5);
    EXPECT_EQ(desc.m_strMake, "Cat") << "a text that fits in its entry is taken from there";
    EXPECT_EQ(desc.m_nXRes, 300);

    const auto log = Log();
    // One long line, 50 warnings and the last words make 52. That "warning 0" has index 1 shows
    // that the long line arrived as a single entry.
    ASSERT_GE(log.size(), 52u);
    EXPECT_EQ(log[1], "warning 0");
    EXPECT_EQ(log.back(), "last words");

    // The file goes to the decoder as one absolute argument after the options.
    const std::string strRaw = (m_dir / "IMG_0001.NEF").string();
    const auto argsI = ReadBytes(m_dir / "args-i.txt");
    const auto argsD = ReadBytes(m_dir / "args-D.txt");
    EXPECT_EQ(std::string(argsI.begin(), argsI.end()), "-i\n-v\n" + strRaw + "\n");
    EXPECT_EQ(std::string(argsD.begin(), argsD.end()), "-D\n-4\n-T\n-c\n-t\n0\n" + strRaw + "\n");
    EXPECT_TRUE(childcheck::LiveChildrenOfThisProcess().empty());
}

TEST_F(RAWImageTest, IdentifyTextOnStandardErrorAndHelpersLeftBehindEnd)
{
    // This decoder writes its identify lines to standard error, and leaves
    // a helper running in the background after a successful decode.
    WriteIdentify("");
    const tTIFFLayout layout{12, 5};
    WriteBytes(m_dir / "image.tif", MakeDecoderTIFF(layout));
    tFakeDecoder fake;
    // Standard output stays empty in the identify run, so the pattern and the multipliers can only
    // come from standard error.
    fake.strIdentifyBefore = "  printf 'Camera: Fake\\nFilter pattern: BG/GR\\nDaylight multipliers: 2 1 3\\n' >&2\n";
    // The helper gives up standard output but keeps the inherited standard error open. A reader
    // that waited for the end of that stream would be held up for 43 seconds. The odd duration
    // also serves as a mark to find the process by.
    fake.strDecodeAfter = "  sleep 43.1 >/dev/null &\n  exit 0\n";
    auto handler = MakeHandler(WriteFakeDecoder(fake));
    ASSERT_EQ(handler->Read(0), 1) << handler->LastError();
    ExpectPixelsOfMadeTIFF(layout);
    EXPECT_EQ(m_store.m_Desc.m_nBayerPattern, 3);
    EXPECT_DOUBLE_EQ(m_store.m_Desc.m_dMult[2], 3.0);
    bool bLeft = true;
    // A killed process may take a moment to disappear, so the table is polled for up to 300 * 10
    // ms, about 3 seconds. Zombies and dead entries do not count, since they no longer run.
    for (int i = 0; i < 300 && bLeft; ++i) {
        bLeft = false;
        for (const auto& st : childcheck::AllProcesses())
            if (st.cState != 'Z' && st.cState != 'X' &&
                childcheck::ReadProcFile("/proc/" + std::to_string(st.nPid) + "/cmdline").find("43.1") !=
                    std::string::npos)
                bLeft = true;
        if (bLeft)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(bLeft);
}

TEST_F(RAWImageTest, NameBeginningWithDashIsNeverAnOption)
{
    WriteIdentify("Filter pattern: RG/GB\n");
    const tTIFFLayout layout{8, 2};
    WriteBytes(m_dir / "image.tif", MakeDecoderTIFF(layout));
    const auto decoder = WriteFakeDecoder({});
    WriteBytes(m_dir / "-v", {0});
    const fs::path old = fs::current_path();
    // The relative name "-v" only leads to the file from within its folder. The old folder is
    // restored before the first assertion, so a failure here cannot leave later tests in a folder
    // that is about to be removed.
    fs::current_path(m_dir.Path());
    auto handler = MakeHandler(decoder, "-v");
    const int nOk = handler->Read(0);
    fs::current_path(old);
    ASSERT_EQ(nOk, 1) << handler->LastError();
    const auto args = ReadBytes(m_dir / "args-i.txt");
    // The first "-v" is the option and the last line is the file, whose absolute path starts with
    // a slash and so cannot be mistaken for one.
    EXPECT_EQ(std::string(args.begin(), args.end()), "-i\n-v\n" + (m_dir / "-v").string() + "\n");
}

TEST_F(RAWImageTest, TextAfterThePixelsIsSkipped)
{
    WriteIdentify("Filter pattern: RG/GB\n");
    tTIFFLayout layout{16, 9};
    layout.pszArtistAfterPixels = "somebody who writes after the pixels";
    WriteBytes(m_dir / "image.tif", MakeDecoderTIFF(layout));
    auto handler = MakeHandler(WriteFakeDecoder({}));
    ASSERT_EQ(handler->Read(0), 1) << handler->LastError();
    ExpectPixelsOfMadeTIFF(layout);
    // A pipe cannot be rewound, so reading a text behind the pixels would lose them. The artist is
    // given up and the image is kept.
    EXPECT_EQ(m_store.m_Desc.m_strArtist, "");
}

TEST_F(RAWImageTest, FailuresLeaveNoProcessBehind)
{
    const tTIFFLayout layout{64, 48};
    const auto tiff = MakeDecoderTIFF(layout);
    tTIFFLayout backwards = layout;
    backwards.bDirectoryAfterPixels = true;
    // Enough bytes after the directory that a reader which ignored the
    // failed seek back would take them for pixels.
    backwards.nTrailingBytes = 64 * 48 * 2;
    const std::string strGood = "Filter pattern: RG/GB\nDaylight multipliers: 2 1 1.5\n";
    // Sends half of the image and then stalls. Used as the hook before the decode output, it exits
    // by itself, so the script's own output of the full file is never reached.
    const std::string strHalf = "  head -c " + std::to_string(tiff.size() / 2) + " '" + (m_dir / "image.tif").string() +
                                "'\n  sleep 31.7\n  exit 0\n";
    struct tCase {
        const char* pszWhat;
        std::string strIdentify;
        tFakeDecoder fake;
        std::vector<std::uint8_t> image;
        bool bMissingDecoder = false;
        std::string strReason = {};  // the failure's text, when the case fixes it
    };
    // A long last line is cut at 500 bytes, before the character that
    // byte 500 would split: "x" and 249 two-byte letters.
    std::string strAccents;
    // "x" and 249 letters make 1 + 498 = 499 bytes. The next letter would take bytes 500 and 501
    // and is dropped whole. The script prints 300 letters, so the cut really is needed.
    for (int i = 0; i < 249; ++i)
        strAccents += "\xc3\xa9";
    // Cases with a fixed reason show how the text is built: the exit code or the kill comes first,
    // then the last line of standard error that is not empty, trimmed of blanks and CR. In "decode
    // exits with 2" that skips "warming up" and the empty line at the end. Without such output,
    // the reason stops after the code.
    std::vector<tCase> cases = {
        {"identify exits with 1",
         strGood,
         {"", "exit 1\n", "", "exit 0\n"},
         tiff,
         false,
         "The camera-raw decoder failed with exit code 1"},
        {"no filter pattern (monochrome)", "Daylight multipliers: 2 1 1.5\n", {}, tiff},
        {"LF-less identify text", "Filter pattern: RG/GB", {}, tiff},
        {"identify hangs", strGood, {"  sleep 31.7\n", "exit 0\n", "", "exit 0\n"}, tiff},
        {"identify floods", strGood, {"  yes 'Camera: again and again'\n", "exit 0\n", "", "exit 0\n"}, tiff},
        {"decode exits with 2",
         strGood,
         {"", "exit 0\n", "", "  echo 'warming up' >&2\n  printf '  Cannot decode file\\r\\n\\n' >&2\n  exit 2\n"},
         tiff,
         false,
         "The camera-raw decoder failed with exit code 2: Cannot decode file"},
        {"decode fails with a long line",
         strGood,
         {"", "exit 0\n", "",
          "  printf x >&2; i=0; while [ $i -lt 300 ]; do printf '\\303\\251' >&2; i=$((i+1)); done\n  exit 3\n"},
         tiff,
         false,
         "The camera-raw decoder failed with exit code 3: x" + strAccents},
        {"decode is killed",
         strGood,
         {"", "exit 0\n", "", "  echo 'out of memory' >&2\n  kill -9 $$\n"},
         tiff,
         false,
         "The camera-raw decoder was killed: out of memory"},
        {"decode hangs before writing", strGood, {"", "exit 0\n", "  sleep 31.7\n", "exit 0\n"}, tiff},
        {"decode hangs halfway", strGood, {"", "exit 0\n", strHalf, ""}, tiff},
        {"decode hangs after the TIFF", strGood, {"", "exit 0\n", "", "  sleep 31.7\n  exit 0\n"}, tiff},
        {"decode writes no TIFF", strGood, {}, {'n', 'o', 'p', 'e'}},
        {"decode TIFF needs a seek back", strGood, {}, MakeDecoderTIFF(backwards)},
        {"missing decoder", strGood, {}, tiff, true},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        WriteIdentify(c.strIdentify);
        WriteBytes(m_dir / "image.tif", c.image);
        const fs::path decoder = c.bMissingDecoder ? m_dir / "no-such-decoder" : WriteFakeDecoder(c.fake);
        const auto start = std::chrono::steady_clock::now();
        {
            // Limits of 400 ms keep the hanging cases short. The inner scope destroys the handler
            // before the search for leftovers, while its direct children must already be gone when
            // Read returns.
            auto handler = MakeHandler(decoder, {}, 400ms);
            EXPECT_EQ(handler->Read(0), 0);
            EXPECT_FALSE(handler->LastError().empty());
            if (!c.strReason.empty()) {
                EXPECT_EQ(handler->LastError(), c.strReason);
            }
            EXPECT_TRUE(childcheck::LiveChildrenOfThisProcess().empty()) << handler->LastError();
        }
        // Well below the 31.7 seconds of the script's sleep, so a read that merely waited for the
        // decoder to finish would not pass.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // Nothing the fake started (its sleep, cat or yes) is still running.
        bool bLeft = true;
        for (int i = 0; i < 300 && bLeft; ++i) {
            bLeft = false;
            for (const auto& st : childcheck::AllProcesses())
                if (st.cState != 'Z' && st.cState != 'X' && st.nParent != 0) {
                    const std::string strCmd =
                        childcheck::ReadProcFile("/proc/" + std::to_string(st.nPid) + "/cmdline");
                    // Three marks identify what the script started: the temporary folder in the
                    // command line of the script or cat, the odd duration of sleep, and the text
                    // given to yes.
                    if (strCmd.find(m_dir.Path().string()) != std::string::npos ||
                        strCmd.find("31.7") != std::string::npos || strCmd.find("again and again") != std::string::npos)
                        bLeft = true;
                }
            if (bLeft)
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(bLeft);
    }
}

// With Debian's dcraw, which knows some cameras by the file's size alone.
class RAWImageDcrawTest : public RAWImageTest {
protected:
    // Skipping in SetUp keeps the test bodies from running, so they may rely on m_dcraw naming a
    // program.
    void SetUp() override
    {
        m_dcraw = ToolOnPath("dcraw");
        if (m_dcraw.empty())
            GTEST_SKIP() << "dcraw is not installed";
    }
    fs::path m_dcraw;
};

TEST_F(RAWImageDcrawTest, AllZeroFileIsASmallCamera)
{
    // The file name starts with a dash, which repeats the option check with the real decoder.
    const fs::path raw = m_dir / "-zero.raw";
    // 1024 * 768 = 786432, so the file is one byte per pixel with no header at all. The length is
    // the only thing by which the camera can be recognised.
    WriteBytes(raw, std::vector<std::uint8_t>(kSmallCameraBytes, 0));
    auto handler = MakeHandler(m_dcraw, raw);
    ASSERT_EQ(handler->Read(0), 1) << handler->LastError();
    const CImageDesc& desc = m_store.m_Desc;
    EXPECT_EQ(desc.m_nWidth, 1024);
    EXPECT_EQ(desc.m_nHeight, 768);
    EXPECT_EQ(desc.m_nChannels, 1);
    EXPECT_EQ(desc.m_nBits, 16);
    EXPECT_EQ(desc.m_nBayerPattern, 0);
    EXPECT_EQ(desc.m_strMake, "AVT");
    EXPECT_EQ(desc.m_strModel, "F-080C");
    for (int r = 0; r < 768; ++r)
        for (int c = 0; c < 1024; ++c)
            ASSERT_EQ(m_store.m_Mx.Row(r).GetWord(c), 0) << r << "," << c;
    EXPECT_TRUE(childcheck::LiveChildrenOfThisProcess().empty());
}

TEST_F(RAWImageDcrawTest, PixelsMatchTheDecoderRunAlone)
{
    // Random sensor data: the same pixels come through the pipe as through
    // a file that dcraw writes on its own.
    const fs::path raw = m_dir / "noise.raw";
    std::vector<std::uint8_t> bytes(kSmallCameraBytes);
    // A fixed seed gives the same sensor data on each run, so a mismatch can be reproduced.
    std::mt19937 gen(1234);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(gen());
    WriteBytes(raw, bytes);
    auto handler = MakeHandler(m_dcraw, raw);
    ASSERT_EQ(handler->Read(0), 1) << handler->LastError();

    CChildProcess alone;
    // The same options that the handler passes for a decode, so the two images can differ only by
    // the way the bytes travelled.
    ASSERT_TRUE(alone.Start(m_dcraw, {"-D", "-4", "-T", "-c", "-t", "0", raw.string()}));
    std::vector<std::uint8_t> tiff;
    char buffer[65536];
    // Collects output until something other than data is reported. A time-out ends the loop as
    // well, so the process's own end is asserted separately afterwards.
    for (;;) {
        std::size_t n = 0;
        const auto result = alone.ReadOutput(buffer, sizeof buffer, n, 10s);
        if (result != CChildProcess::tReadResult::Data)
            break;
        tiff.insert(tiff.end(), buffer, buffer + n);
    }
    ASSERT_TRUE(alone.Wait(10s));
    const fs::path tif = m_dir / "alone.tif";
    WriteBytes(tif, tiff);
    // A second store and its own services keep the pixels that the handler left in m_store, which
    // are compared below.
    CFakeAppServices app;
    CPlainImageStore store(app.m_Settings);
    CTIFFImage reader(tif, store, app);
    ASSERT_EQ(reader.Read(0), 1);
    ASSERT_EQ(store.m_Desc.m_nWidth, m_store.m_Desc.m_nWidth);
    ASSERT_EQ(store.m_Desc.m_nHeight, m_store.m_Desc.m_nHeight);
    int nNonZero = 0;
    for (int r = 0; r < store.m_Desc.m_nHeight; ++r)
        for (int c = 0; c < store.m_Desc.m_nWidth; ++c) {
            ASSERT_EQ(m_store.m_Mx.Row(r).GetWord(c), store.m_Mx.Row(r).GetWord(c)) << r << "," << c;
            nNonZero += store.m_Mx.Row(r).GetWord(c) != 0;
        }
    // Guards against an empty success: two images of nothing but zeros would also be equal.
    EXPECT_GT(nNonZero, 1000);
}

TEST_F(RAWImageDcrawTest, FileThatIsNoRawFails)
{
    const fs::path raw = m_dir / "notes.NEF";
    // The name ends like a camera file but the content is plain text, so the verdict has to come
    // from the decoder and not from the extension.
    const std::string text = "just some text\n";
    WriteBytes(raw, {text.begin(), text.end()});
    auto handler = MakeHandler(m_dcraw, raw);
    EXPECT_EQ(handler->Read(0), 0);
    EXPECT_TRUE(childcheck::LiveChildrenOfThisProcess().empty());
}
