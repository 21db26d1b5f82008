/*
 * Checks reading and writing of JPEG files through CJPEGImage, with the tools cjpeg and djpeg as
 * independent coder and decoder. The fixture's Write and Read each wrap a fresh handler around a
 * CPlainImageStore, and the files live in the fixture's temporary folder. Tests that need the
 * handler's error text build the handler themselves, because the helpers pass on only success or
 * failure. Damaged input is made by writing a good file first and then cutting or patching its
 * bytes. The fake services in m_app supply the settings and collect the messages a user would see,
 * so a test can tell a silent failure from a reported one.
 */
#include "imagefiles/JPEGImage.h"

#include "tests/imagefiles/ImageFilesTestSupport.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <signal.h>
#include <sys/resource.h>

#include <jpeglib.h>

namespace {

// The samples are interleaved row by row without padding, so they can be compared directly with
// the result of PixelBytes.
struct tPNM {
    int nWidth = 0, nHeight = 0, nChannels = 0;
    std::vector<std::uint8_t> samples;
};

// The output of djpeg -pnm: P5 (grey) or P6 (RGB), maxval 255.
tPNM ParsePNM(const std::vector<std::uint8_t>& bytes)
{
    tPNM pnm;
    // Only the start is turned into text, since binary samples follow the short header. The
    // minimum keeps the range valid for files under 64 bytes.
    std::string header(bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 64)));
    std::istringstream in(header);
    std::string magic;
    int nMax = 0;
    in >> magic >> pnm.nWidth >> pnm.nHeight >> nMax;
    // Whatever is not P6 counts as grey.
    pnm.nChannels = magic == "P6" ? 3 : 1;
    // After the maximum value, exactly one whitespace byte comes before the samples. For "P5\n64
    // 40\n255\n" the stream stands at 12 and the samples start at 13. If the header cannot be
    // parsed, tellg gives -1 and the sum wraps to 0, so the whole input is taken as samples.
    const std::size_t nStart = static_cast<std::size_t>(in.tellg()) + 1;
    pnm.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(nStart), bytes.end());
    return pnm;
}

// A smooth image that JPEG keeps well.
unsigned Smooth(int r, int c, int k)
{
    // Must stay within 8 bits for the shapes used: the largest, 64 x 64 with three channels,
    // reaches 40 + 63 + 63 + 40 = 206.
    return static_cast<unsigned>(40 + r + c + k * 20);
}

class JPEGTest : public ::testing::Test {
protected:
    CTempDir m_dir;
    CFakeAppServices m_app;

    // Returns the handler's result, which is nonzero on success. The quality is set explicitly
    // here, so the one in the settings plays no part in tests that use this helper.
    int Write(CPlainImageStore& image, const std::filesystem::path& path, int nQuality = 90, int nDataToSave = 0)
    {
        CJPEGImage handler(path, image, m_app);
        handler.SetJPEGQuality(nQuality);
        handler.SetDataToSave(nDataToSave);
        return handler.Write();
    }
    // Gives null when the handler reports failure. The error text is lost with the handler.
    std::unique_ptr<CPlainImageStore> Read(const std::filesystem::path& path)
    {
        auto image = std::make_unique<CPlainImageStore>(m_app.m_Settings);
        CJPEGImage handler(path, *image, m_app);
        if (!handler.Read(0))
            return nullptr;
        return image;
    }
    // Decodes with the external tool. A failed run is recorded with EXPECT, because ASSERT cannot
    // be used in a function that returns a value. Each call overwrites the same output file.
    tPNM Djpeg(const std::filesystem::path& path)
    {
        const auto out = m_dir / "djpeg.pnm";
        EXPECT_EQ(RunCommand("djpeg -pnm -outfile " + Quote(out) + " " + Quote(path)), 0);
        return ParsePNM(ReadBytes(out));
    }
};

}  // namespace

TEST_F(JPEGTest, RoundTripsGreyAndColourAgreeWithDjpeg)
{
    for (const int nChannels : {1, 3}) {
        SCOPED_TRACE(nChannels);
        auto image = MakeImage(m_app.m_Settings, 64, 40, nChannels, 8, Smooth);
        const auto path = m_dir / "rt.jpg";
        ASSERT_TRUE(Write(*image, path));
        auto back = Read(path);
        ASSERT_TRUE(back);
        const CImageDesc& d = back->m_Desc;
        EXPECT_EQ(d.m_nWidth, 64);
        EXPECT_EQ(d.m_nHeight, 40);
        EXPECT_EQ(d.m_nChannels, nChannels);
        EXPECT_EQ(d.m_nBits, 8);
        EXPECT_EQ(d.m_nMaxValue, 255);
        EXPECT_EQ(d.m_nXRes, 300);
        EXPECT_EQ(d.m_nYRes, 300);

        // djpeg decodes the file to the same samples, in R, G, B order.
        const tPNM pnm = Djpeg(path);
        ASSERT_EQ(pnm.nWidth, 64);
        ASSERT_EQ(pnm.nChannels, nChannels);
        // The comparison is exact: a reader that chose another inverse transform or chroma
        // upsampling than djpeg's defaults could differ in some samples.
        EXPECT_EQ(PixelBytes(*back, false), pnm.samples);

        // And they are close to what was written.
        double dErr = 0;
        const auto original = PixelBytes(*image, false);
        for (std::size_t i = 0; i < original.size(); ++i)
            dErr += std::abs(int(original[i]) - int(pnm.samples[i]));
        // JPEG is lossy, so only the mean absolute error is bounded, at 3 levels of 255. Swapped
        // channels would exceed it, as neighbouring channels lie 20 levels apart.
        EXPECT_LT(dErr / static_cast<double>(original.size()), 3.0);
    }
}

TEST_F(JPEGTest, SixteenBitImagesAreSavedAsTheirHighBytes)
{
    for (const int nChannels : {1, 3}) {
        SCOPED_TRACE(nChannels);
        // The high byte is the smooth image and the low byte is a varying remainder. At row 1,
        // column 2, channel 0 they are 43 and 65, giving 43 * 256 + 65 = 11073, and 43 is what
        // must be saved.
        auto deep = MakeImage(m_app.m_Settings, 48, 24, nChannels, 16, [](int r, int c, int k) {
            return Smooth(r, c, k) << 8 | unsigned((r * 31 + c * 17) & 0xFF);
        });
        auto high = MakeImage(m_app.m_Settings, 48, 24, nChannels, 8, Smooth);
        const auto a = m_dir / "deep.jpg";
        const auto b = m_dir / "high.jpg";
        ASSERT_TRUE(Write(*deep, a));
        ASSERT_TRUE(Write(*high, b));
        // Equal files prove that the low byte is dropped and not rounded: rounding would lift
        // samples whose low byte is 128 or more by one level.
        EXPECT_EQ(ReadBytes(a), ReadBytes(b));
        auto back = Read(a);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->m_Desc.m_nBits, 8);
        EXPECT_EQ(back->m_Desc.m_nXRes, 300);
    }
}

TEST_F(JPEGTest, ReadsFilesOfCjpeg)
{
    // A grey and a colour image made by cjpeg from PNM files.
    for (const int nChannels : {1, 3}) {
        SCOPED_TRACE(nChannels);
        auto image = MakeImage(m_app.m_Settings, 20, 10, nChannels, 8, Smooth);
        std::vector<std::uint8_t> pnm;
        const std::string header = std::string(nChannels == 3 ? "P6" : "P5") + "\n20 10\n255\n";
        pnm.assign(header.begin(), header.end());
        const auto samples = PixelBytes(*image, false);
        pnm.insert(pnm.end(), samples.begin(), samples.end());
        const auto in = m_dir / "in.pnm";
        const auto out = m_dir / "cjpeg.jpg";
        WriteBytes(in, pnm);
        ASSERT_EQ(RunCommand("cjpeg -quality 95 -outfile " + Quote(out) + " " + Quote(in)), 0);
        auto back = Read(out);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->m_Desc.m_nChannels, nChannels);
        // The reference is djpeg's decoding and not the source image, since cjpeg has already
        // changed the samples.
        EXPECT_EQ(PixelBytes(*back, false), Djpeg(out).samples);
    }
}

TEST_F(JPEGTest, DamagedFilesFailWithoutAMessage)
{
    auto image = MakeImage(m_app.m_Settings, 64, 64, 3, 8, Smooth);
    const auto path = m_dir / "good.jpg";
    ASSERT_TRUE(Write(*image, path));
    const auto good = ReadBytes(path);
    const auto bad = m_dir / "bad.jpg";
    // The cuts leave an empty file, the two-byte start marker alone, and a piece too short to hold
    // a colour image's frame header, which takes 19 bytes after the start marker.
    for (const std::size_t n : {std::size_t{0}, std::size_t{2}, std::size_t{20}}) {
        SCOPED_TRACE(n);
        WriteBytes(bad, std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_FALSE(Read(bad));
    }
    // Long enough for a header, but without the FF D8 that opens a JPEG file.
    WriteBytes(bad, std::vector<std::uint8_t>(500, 0x5A));
    EXPECT_FALSE(Read(bad));
    EXPECT_FALSE(Read(m_dir / "missing.jpg"));
    // These failures reach the caller through the return value only. Nothing may be shown to the
    // user, unlike the refused colour formats below.
    EXPECT_TRUE(m_app.Messages().empty());
}

namespace {

// Offsets of every start-of-scan marker, and the offset where the first
// scan's coded data begin (after its header).
struct tScans {
    std::vector<std::size_t> markers;
    std::size_t nFirstData = 0;
};

// Searches for the bytes FF DA. Coded data cannot contain that pair, because there an FF data byte
// is followed by a stuffed 00. The loop bound leaves room for the two length bytes after the
// marker.
tScans FindScans(const std::vector<std::uint8_t>& bytes)
{
    tScans scans;
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            scans.markers.push_back(i);
            // The big-endian length counts its own two bytes but not the marker. With a marker at
            // 600 and a three-component header of length 12, the data begin at 600 + 2 + 12 = 614.
            if (scans.markers.size() == 1)
                scans.nFirstData = i + 2 + (std::size_t{bytes[i + 2]} << 8 | bytes[i + 3]);
        }
    return scans;
}

// The first n bytes; n must not exceed the size of the input.
std::vector<std::uint8_t> Cut(const std::vector<std::uint8_t>& bytes, std::size_t n)
{
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace

// The library pads a file that ends early with grey and only warns; such a
// file must fail, with a text saying it is damaged.
TEST_F(JPEGTest, FilesThatEndBeforeTheirImageFail)
{
    // The busy pattern makes the coded data long, so that the cuts below fall inside the scan.
    auto image =
        MakeImage(m_app.m_Settings, 96, 80, 3, 8, [](int r, int c, int k) { return PatternSample(r, c, k, 8); });
    const auto path = m_dir / "good.jpg";
    ASSERT_TRUE(Write(*image, path));
    const auto good = ReadBytes(path);
    const tScans scans = FindScans(good);
    // The cuts of this file are measured from the first scan's data, which is only meaningful when
    // it is the only scan.
    ASSERT_EQ(scans.markers.size(), 1u);

    // A progressive file of the same image, from cjpeg.
    std::vector<std::uint8_t> pnm;
    const std::string header = "P6\n96 80\n255\n";
    pnm.assign(header.begin(), header.end());
    const auto samples = PixelBytes(*image, false);
    pnm.insert(pnm.end(), samples.begin(), samples.end());
    WriteBytes(m_dir / "in.pnm", pnm);
    const auto progPath = m_dir / "prog.jpg";
    ASSERT_EQ(RunCommand("cjpeg -progressive -outfile " + Quote(progPath) + " " + Quote(m_dir / "in.pnm")), 0);
    const auto prog = ReadBytes(progPath);
    const tScans progScans = FindScans(prog);
    // The cases use the markers at index 1 and 3, so at least four scans are needed.
    ASSERT_GE(progScans.markers.size(), 4u);
    // And one with a restart marker after every row of blocks.
    const auto restartPath = m_dir / "restart.jpg";
    ASSERT_EQ(RunCommand("cjpeg -restart 1 -outfile " + Quote(restartPath) + " " + Quote(m_dir / "in.pnm")), 0);
    const auto restart = ReadBytes(restartPath);
    const tScans restartScans = FindScans(restart);

    struct tCase {
        const char* pszWhat;
        std::vector<std::uint8_t> bytes;
    };
    // Dropping the last 40 bytes removes the two-byte end marker and 38 bytes of coded data. The
    // cut at the fourth progressive scan leaves three complete scans, so the loss shows only as
    // missing refinement and not as a torn scan. Restart markers let a decoder pick up again after
    // damage, so that route is tried too.
    const tCase cases[] = {
        {"no scan data at all", Cut(good, scans.nFirstData)},
        {"cut in the middle of the scan", Cut(good, (scans.nFirstData + good.size()) / 2)},
        {"cut just before the last rows end", Cut(good, good.size() - 40)},
        {"progressive, cut between scans", Cut(prog, progScans.markers[3])},
        {"progressive, cut inside a scan", Cut(prog, progScans.markers[1] + 30)},
        {"restart intervals, cut in the middle", Cut(restart, (restartScans.nFirstData + restart.size()) / 2)},
    };
    const auto bad = m_dir / "bad.jpg";
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        WriteBytes(bad, c.bytes);
        CPlainImageStore store(m_app.m_Settings);
        CJPEGImage handler(bad, store, m_app);
        EXPECT_EQ(handler.Read(0), 0);
        // Searching backwards from position 0 can only match at the start, so this tests the
        // prefix. The rest of the text is left open.
        EXPECT_EQ(handler.ErrorText().rfind("The JPEG file is damaged or incomplete: ", 0), 0u) << handler.ErrorText();
    }
    EXPECT_TRUE(m_app.Messages().empty());

    // Only the end marker missing: every pixel is there, and the file reads
    // as the whole one does.
    WriteBytes(bad, Cut(good, good.size() - 2));
    auto whole = Read(path);
    auto back = Read(bad);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(back);
    // Compared with the decoding of the complete file, because the source image differs by the
    // coding loss.
    EXPECT_EQ(PixelBytes(*back, false), PixelBytes(*whole, false));
}

// The header alone must not decide how much memory a read takes: a file
// that claims far more pixels than its bytes can code is refused before the
// matrix is made.
TEST_F(JPEGTest, HeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeAllocating)
{
    auto image = MakeImage(m_app.m_Settings, 16, 16, 1, 8, Smooth);
    const auto path = m_dir / "small.jpg";
    ASSERT_TRUE(Write(*image, path));
    auto bytes = ReadBytes(path);
    // The frame header's height and width become 65500.
    std::size_t nSof = 0;
    // Finds the baseline frame header FF C0. Zero can stand for "not found" because the file opens
    // with its start marker. The bound guarantees that the four size bytes, at offsets 5 to 8 from
    // the marker, exist.
    for (std::size_t i = 0; i + 8 < bytes.size() && nSof == 0; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0)
            nSof = i;
    ASSERT_NE(nSof, 0u);
    // Height and width are big-endian words at offsets 5 and 7, and FF DC is 255 * 256 + 220 =
    // 65500. This is the largest side libjpeg accepts by default, so the library itself does not
    // object, while the claim comes to about 4.29 billion pixels.
    for (const std::size_t k : {nSof + 5, nSof + 7}) {
        bytes[k] = 0xFF;
        bytes[k + 1] = 0xDC;
    }
    WriteBytes(path, bytes);
    CPlainImageStore store(m_app.m_Settings);
    CJPEGImage handler(path, store, m_app);
    EXPECT_EQ(handler.Read(0), 0);
    EXPECT_EQ(handler.ErrorText(), "The file is too small for the image size it gives: it is damaged.");
    // No rows means that the refusal came before the matrix was made.
    EXPECT_EQ(store.m_Mx.RowCount(), 0);

    // The densest files of the usual coders still read: a flat image with
    // optimised codes, sequential and progressive.
    const int nSide = 2048;
    // The counterpart of the refusal: the size check must not be too strict. The flat image has
    // 65536 blocks, and at the minimum of two bits per block its sequential coding takes about 16
    // KB, or 256 pixels per byte.
    std::vector<std::uint8_t> pgm;
    const std::string header = "P5\n" + std::to_string(nSide) + " " + std::to_string(nSide) + "\n255\n";
    pgm.assign(header.begin(), header.end());
    pgm.resize(pgm.size() + static_cast<std::size_t>(nSide) * nSide, 0);
    WriteBytes(m_dir / "flat.pgm", pgm);
    for (const char* pszOptions : {"-optimize", "-optimize -progressive"}) {
        SCOPED_TRACE(pszOptions);
        const auto flat = m_dir / "flat.jpg";
        ASSERT_EQ(RunCommand(std::string("cjpeg ") + pszOptions + " -outfile " + Quote(flat) + " " +
                             Quote(m_dir / "flat.pgm")),
                  0);
        auto back = Read(flat);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->m_Desc.m_nWidth, nSide);
    }
}

TEST_F(JPEGTest, WriteFailuresSayWhy)
{
    auto image = MakeImage(m_app.m_Settings, 16, 16, 1, 8, Smooth);
    struct tCase {
        const char* pszWhat;
        std::filesystem::path path;
        int nChannels;
        std::string strError;
    };
    const auto readOnly = m_dir / "read-only.jpg";
    WriteBytes(readOnly, {1, 2, 3});
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    const tCase cases[] = {
        {"no such folder", m_dir / "missing" / "x.jpg", 1, "The file cannot be created: No such file or directory"},
        {"write-protected file", readOnly, 1, "The file is write-protected."},
        {"two channels", m_dir / "two.jpg", 2, "A JPEG file holds one or three channels."},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Only the description changes; the matrix still holds one channel. It is set in each
        // pass, so no case inherits the count of the one before.
        image->m_Desc.m_nChannels = c.nChannels;
        CJPEGImage handler(c.path, *image, m_app);
        EXPECT_EQ(handler.Write(), 0);
        EXPECT_EQ(handler.ErrorText(), c.strError);
    }

    // A full disk, played by a file-size limit: the library's write fails,
    // and the system's reason is the one given.
    auto noisy = MakeImage(m_app.m_Settings, 256, 256, 3, 8, [](int r, int c, int k) {
        // Noise compresses badly, so the 196608 samples give a file well over the limit set below.
        // The remainder keeps each sample within 8 bits.
        return static_cast<unsigned>((r * 7919 + c * 104729 + k * 31) % 251);
    });
    struct sigaction ignore {
    }, old{};
    // By default this signal ends the process when a write passes the size limit. Once it is
    // ignored, the write fails with EFBIG instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    CJPEGImage handler(m_dir / "full.jpg", *noisy, m_app);
    // The result is kept and checked later, so that the limit and the signal action are restored
    // before an assertion can leave the test or print anything.
    const int nWritten = handler.Write();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(nWritten, 0);
    EXPECT_EQ(handler.ErrorText(), "Writing the file failed: " + std::string(std::strerror(EFBIG)));
    // What was written before the limit struck must not remain under the target name.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "full.jpg"));
}

TEST_F(JPEGTest, CMYKAndYCCKFilesAreRefused)
{
    for (const J_COLOR_SPACE nSpace : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(nSpace == JCS_CMYK ? "CMYK" : "YCCK");
        // The message count below is per colour space, so the messages of the previous pass must
        // go.
        m_app.Clear();
        // A 4-component file, written through the library.
        const auto path = m_dir / "cmyk.jpg";
        std::FILE* pFile = std::fopen(path.c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        jpeg_compress_struct info{};
        jpeg_error_mgr err{};
        info.err = jpeg_std_error(&err);
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, pFile);
        info.image_width = 16;
        info.image_height = 8;
        info.input_components = 4;
        // The order matters: jpeg_set_defaults chooses settings from the input colour space, and
        // jpeg_set_colorspace then replaces the file's colour space. Called the other way round,
        // the defaults would undo the choice of YCCK.
        info.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&info);
        jpeg_set_colorspace(&info, nSpace);
        jpeg_start_compress(&info, TRUE);
        std::vector<JSAMPLE> line(16 * 4, 100);
        for (int r = 0; r < 8; ++r) {
            JSAMPROW p = line.data();
            jpeg_write_scanlines(&info, &p, 1);
        }
        // Finishing flushes the library's buffer to the stream, which the library does not close,
        // so fclose has to come after it.
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        std::fclose(pFile);

        EXPECT_FALSE(Read(path));
        const auto messages = m_app.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].strText, "CMYK (or related) colour format not supported");
        EXPECT_EQ(messages[0].strCaption, "Open JPEG image");
        EXPECT_EQ(messages[0].nFlags, 0x1030u);
    }
}

namespace {
// Pixels left of column 16 are inside the stars mask.
class CLeftBandStore : public CPlainImageStore {
public:
    using CPlainImageStore::CPlainImageStore;
    bool IsInsideStarsMask(int, int nCol) override { return nCol < 16; }
};
}  // namespace

TEST_F(JPEGTest, PartialSaveIsBlackOutsideTheStarsMask)
{
    CLeftBandStore image(m_app.m_Settings);
    // The store is a subclass, so MakeImage cannot provide it. CreateMx takes no arguments, so the
    // shape is filled in first.
    image.m_Desc.m_nWidth = 32;
    image.m_Desc.m_nHeight = 16;
    image.m_Desc.m_nChannels = 3;
    image.m_Desc.m_nBits = 8;
    image.CreateMx();
    for (int r = 0; r < 16; ++r)
        std::fill(image.m_Mx.RowBytes(r), image.m_Mx.RowBytes(r) + 96, std::uint8_t{200});
    const auto path = m_dir / "partial.jpg";
    ASSERT_TRUE(Write(image, path, 95, SaveInsideStarsMask));
    auto back = Read(path);
    ASSERT_TRUE(back);
    for (int r = 0; r < 16; ++r) {
        // Checks red at column 4 and green at column 28, each 12 columns from the mask's edge. The
        // edge at 16 falls on a block boundary, so the coding of one side hardly disturbs the
        // other, and 6 levels of tolerance suffice.
        EXPECT_NEAR(back->m_Mx.RowBytes(r)[3 * 4], 200, 6);
        EXPECT_NEAR(back->m_Mx.RowBytes(r)[3 * 28 + 1], 0, 6);
    }
}

TEST_F(JPEGTest, FailedWriteKeepsTheOldFile)
{
    auto image = MakeImage(m_app.m_Settings, 16, 16, 1, 8, Smooth);
    const auto path = m_dir / "keep.jpg";
    ASSERT_TRUE(Write(*image, path));
    const auto before = ReadBytes(path);
    auto released = MakeImage(m_app.m_Settings, 16, 16, 1, 8, Smooth);
    // The description still promises 16 x 16 pixels, but the rows are gone, so the write has to
    // fail for lack of data.
    released->m_Mx.FreeRows();
    EXPECT_FALSE(Write(*released, path));
    auto twoChannels = MakeImage(m_app.m_Settings, 16, 16, 1, 8, Smooth);
    twoChannels->m_Desc.m_nChannels = 2;
    EXPECT_FALSE(Write(*twoChannels, path));
    EXPECT_EQ(ReadBytes(path), before);
    int nFiles = 0;
    // A temporary file left over from a failed attempt would raise the count above one.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
        ++nFiles;
    EXPECT_EQ(nFiles, 1);
}

TEST_F(JPEGTest, QualityComesFromTheSettingsUnlessTheDocumentSetsIt)
{
    auto image =
        MakeImage(m_app.m_Settings, 64, 64, 3, 8, [](int r, int c, int k) { return PatternSample(r, c, k, 8); });
    // Set before the handler is made, so that the handler's quality can only come from here until
    // SetJPEGQuality overrides it.
    m_app.m_Settings.nJPEGQuality = 95;
    CJPEGImage handler(m_dir / "q.jpg", *image, m_app);
    EXPECT_EQ(handler.JPEGQuality(), 95);
    ASSERT_TRUE(handler.Write());
    const auto nHigh = ReadBytes(m_dir / "q.jpg").size();
    handler.SetJPEGQuality(20);
    ASSERT_TRUE(handler.Write());
    EXPECT_LT(ReadBytes(m_dir / "q.jpg").size(), nHigh);
}
