/*
 * Checks the rows of 8-bit and 16-bit samples and the matrix that holds them: conversions, index
 * checks, resizing, set-up from a description, lookup tables, memory layout and filling from
 * several threads. The matrix tests share one path: MakeDesc gives a description, SetUp shapes the
 * matrix from it and ties the description to the matrix's crop mask, and samples then go through
 * Row or the raw row pointers. SetUp has to come before any row is used, and it may be called
 * again on the same matrix, also with another sample depth.
 */
#include "imagedata/ImageMx.h"

#include "platform/AppSeam.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

CImageDesc MakeDesc(int nChannels, int nBits, int nHeight, int nWidth)
{
    CImageDesc desc;
    desc.m_nChannels = nChannels;
    desc.m_nBits = nBits;
    // Gives 255 for 8 bits and 65535 for 16. nBits must stay below 31, because the shift is done
    // in int.
    desc.m_nMaxValue = (1 << nBits) - 1;
    desc.m_nHeight = nHeight;
    desc.m_nWidth = nWidth;
    return desc;
}

}  // namespace

TEST(ImageMxRow, SampleWidthsConvertAsDocumented)
{
    CImageMxRowChar rowChar(2);
    rowChar.SetByte(0, 200);
    EXPECT_EQ(rowChar.GetWord(0), 200);  // unscaled
    EXPECT_EQ(rowChar.GetUInt(0), 200u);
    rowChar.SetWord(0, 0x1234);  // ignored by an 8-bit row
    EXPECT_EQ(rowChar.GetByte(0), 200);
    // Appending a value of the other width adds no sample at all, so the size stays 2; a caller
    // has to append in the width of the row.
    rowChar.AppendWord(7);
    EXPECT_EQ(rowChar.GetSize(), 2);
    rowChar.AppendByte(7);
    EXPECT_EQ(rowChar.GetSize(), 3);

    CImageMxRowShort rowShort(2);
    rowShort.SetWord(1, 0x1234);
    EXPECT_EQ(rowShort.GetByte(1), 0x12);  // high byte
    EXPECT_EQ(rowShort.GetWord(1), 0x1234);
    rowShort.SetByte(1, 9);  // ignored by a 16-bit row
    EXPECT_EQ(rowShort.GetUInt(1), 0x1234u);
    // The same rule the other way round: a 16-bit row takes no bytes, neither by setting nor by
    // appending.
    rowShort.AppendByte(1);
    EXPECT_EQ(rowShort.GetSize(), 2);
    rowShort.AppendWord(1);
    EXPECT_EQ(rowShort.GetSize(), 3);
}

TEST(ImageMxRow, IndexOutsideTheRowThrows)
{
    std::unique_ptr<CImageMxRow> rows[] = {std::make_unique<CImageMxRowChar>(3), std::make_unique<CImageMxRowShort>(3)};
    for (auto& pRow : rows) {
        // Index 3 is the first one past the end, and -1 must be refused as well.
        for (int i : {-1, 3, 1000}) {
            EXPECT_THROW((void)pRow->GetByte(i), std::out_of_range) << i;
            EXPECT_THROW((void)pRow->GetWord(i), std::out_of_range) << i;
            EXPECT_THROW((void)pRow->GetUInt(i), std::out_of_range) << i;
            // Each setter meets one row here whose width it does not fit. The value would be
            // ignored there, but the index is still checked first, so both setters throw on both
            // kinds of row.
            EXPECT_THROW(pRow->SetWord(i, 1), std::out_of_range) << i;
            EXPECT_THROW(pRow->SetByte(i, 1), std::out_of_range) << i;
        }
        // After this not even index 0 is valid.
        pRow->RemoveAll();
        EXPECT_EQ(pRow->GetSize(), 0);
        EXPECT_THROW((void)pRow->GetWord(0), std::out_of_range);
    }
}

TEST(ImageMxRow, SetSizeKeepsSamplesAndZeroesNewOnes)
{
    CImageMxRowShort row(2);
    row.SetWord(0, 11);
    row.SetWord(1, 22);
    row.SetSize(4);
    EXPECT_EQ(row.GetWord(0), 11);
    EXPECT_EQ(row.GetWord(1), 22);
    EXPECT_EQ(row.GetWord(3), 0);
    row.SetSize(1);
    EXPECT_EQ(row.GetSize(), 1);
    EXPECT_EQ(row.GetWord(0), 11);
}

TEST(ImageMxRow, GrowingAgainZeroesWhatWasCutOffAndCopiesAreSeparate)
{
    CImageMxRowShort row(4);
    for (int i = 0; i < 4; ++i)
        row.SetWord(i, static_cast<std::uint16_t>(100 + i));
    row.SetSize(1);
    // Samples 1 to 3 held 101 to 103 before the cut. Growing must give zeros, not bring back what
    // was left in the storage.
    row.SetSize(4);
    EXPECT_EQ(row.GetWord(0), 100);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(row.GetWord(i), 0) << i;
    for (int i = 0; i < 100; ++i)  // appends beyond the room there was
        row.AppendWord(static_cast<std::uint16_t>(i));
    // 4 samples and 100 appended ones make 104, so the last value, 99, sits at index 103. Sample 0
    // shows that the old contents survive the growth.
    ASSERT_EQ(row.GetSize(), 104);
    EXPECT_EQ(row.GetWord(0), 100);
    EXPECT_EQ(row.GetWord(103), 99);

    // The copy has storage of its own: writing to it, or assigning an empty row to it, leaves the
    // source alone.
    CImageMxRowShort copy(row);
    copy.SetWord(0, 1);
    EXPECT_EQ(row.GetWord(0), 100);
    EXPECT_EQ(copy.GetWord(103), 99);
    copy = CImageMxRowShort(0);
    EXPECT_EQ(copy.GetSize(), 0);
    EXPECT_EQ(row.GetSize(), 104);
}

TEST(ImageMx, SetUpFromDescription)
{
    tCoreSettings settings;
    settings.dGamma = 0.5;
    CImageMx mx;
    CImageDesc desc = MakeDesc(3, 16, 4, 5);
    desc.m_nBayerPattern = 2;
    desc.m_dMult[0] = 1.5;
    // A leftover from earlier use, which SetUp has to reset to 0.
    mx.m_nChanOffset[1] = 99;
    mx.SetUp(desc, desc.m_nWidth, true, settings.dGamma);

    EXPECT_TRUE(mx.m_b16Bit);
    EXPECT_EQ(mx.m_nRows, 4);
    EXPECT_EQ(mx.m_nCols, 5);
    EXPECT_EQ(mx.RowCount(), 4);
    // A row holds the channels of all its columns: 5 columns of 3 channels are 15 samples.
    EXPECT_EQ(mx.Row(3).GetSize(), 15);
    EXPECT_EQ(mx.m_nClipMax, 65535u);
    EXPECT_DOUBLE_EQ(mx.m_dGamma, 0.5);
    EXPECT_EQ(mx.m_nBayerPattern, 2);
    EXPECT_DOUBLE_EQ(mx.m_dMult[0], 1.5);
    EXPECT_EQ(mx.m_nChanOffset[1], 0u);
    // SetUp writes into the description too. The pointer leads into the matrix, so the mask may be
    // used through the description only while the matrix lives.
    EXPECT_EQ(desc.m_pMask, &mx.m_CropMask);
    EXPECT_TRUE(mx.m_CropMask.m_bWhole);
    EXPECT_EQ(mx.m_CropMask.m_rcBounds, (tImageRect{0, 0, 4, 5}));
    // Only the pointer that fits the sample depth is given; the other one is null, so callers can
    // tell the depth by it.
    ASSERT_NE(mx.RowWords(0), nullptr);
    EXPECT_EQ(mx.RowBytes(0), nullptr);
    EXPECT_THROW((void)mx.Row(4), std::out_of_range);
    EXPECT_THROW((void)mx.Row(-1), std::out_of_range);
}

TEST(ImageMx, SetUpWithoutWholeMaskKeepsTheCropMask)
{
    tCoreSettings settings;
    CImageMx mx;
    CImageDesc desc = MakeDesc(1, 8, 10, 10);
    // The first set-up makes the mask whole; the bounds are then narrowed by hand, so that the
    // second, with false, has something to keep.
    mx.SetUp(desc, 10, true, settings.dGamma);
    mx.m_CropMask.m_rcBounds = {2, 2, 5, 5};
    mx.SetUp(desc, 10, false, settings.dGamma);
    EXPECT_EQ(mx.m_CropMask.m_rcBounds, (tImageRect{2, 2, 5, 5}));
}

TEST(ImageMx, SetUpAgainWithAnotherDepthMakesRowsOfTheNewKind)
{
    tCoreSettings settings;
    CImageMx mx;
    CImageDesc desc8 = MakeDesc(1, 8, 3, 4);
    mx.SetUp(desc8, 4, true, settings.dGamma);
    mx.RowBytes(0)[0] = 77;
    ASSERT_NE(mx.RowBytes(2), nullptr);

    CImageDesc desc16 = MakeDesc(1, 16, 5, 4);
    // The matrix still holds three 8-bit rows here. All five rows must come out as 16-bit ones,
    // the three reused places as well as the two new ones.
    mx.SetUp(desc16, 4, true, settings.dGamma);
    for (int r = 0; r < 5; ++r) {
        ASSERT_TRUE(mx.Row(r).IsWordRow()) << r;
        ASSERT_NE(mx.RowWords(r), nullptr);
        EXPECT_EQ(mx.Row(r).GetSize(), 4);
    }
    mx.Row(0).SetWord(0, 0x4321);  // a 16-bit value must be stored, not dropped
    EXPECT_EQ(mx.Row(0).GetWord(0), 0x4321);

    // Back to 8 bits with fewer rows: the kind changes again and the count drops from 5 to 3.
    mx.SetUp(desc8, 4, true, settings.dGamma);
    EXPECT_EQ(mx.RowCount(), 3);
    EXPECT_FALSE(mx.Row(1).IsWordRow());
    EXPECT_NE(mx.RowBytes(1), nullptr);
}

TEST(ImageMx, SetDimensionsResizesKeepsAndFreesRows)
{
    tCoreSettings settings;
    CImageMx mx;
    CImageDesc desc = MakeDesc(3, 8, 4, 2);
    mx.SetUp(desc, 2, true, settings.dGamma);
    // Sample 5 is the last of the row: 2 columns of 3 channels.
    mx.Row(1).SetByte(5, 9);

    // Takes rows, then columns. Rows grow from 6 to 9 samples, so sample 5 keeps its value and
    // sample 8 is new and 0.
    mx.SetDimensions(2, 3);
    EXPECT_EQ(mx.RowCount(), 2);
    EXPECT_EQ(mx.Row(1).GetSize(), 9);
    EXPECT_EQ(mx.Row(1).GetByte(5), 9);
    EXPECT_EQ(mx.Row(1).GetByte(8), 0);

    // A compact matrix: row objects with no samples, filled by appending.
    mx.SetDimensions(2, 0);
    EXPECT_EQ(mx.RowCount(), 2);
    EXPECT_EQ(mx.Row(0).GetSize(), 0);
    mx.Row(0).AppendByte(3);
    EXPECT_EQ(mx.Row(0).GetByte(0), 3);
}

TEST(ImageMx, FreeRowsKeepsTheShape)
{
    tCoreSettings settings;
    CImageMx mx;
    CImageDesc desc = MakeDesc(1, 16, 3, 3);
    mx.SetUp(desc, 3, true, settings.dGamma);
    // Frees the samples but keeps the row objects. Row(0) is still valid afterwards, while any
    // sample index in it throws until the rows get a size again.
    mx.FreeRows();
    EXPECT_EQ(mx.m_nRows, 3);
    EXPECT_EQ(mx.m_nCols, 3);
    EXPECT_EQ(mx.RowCount(), 3);
    EXPECT_THROW((void)mx.Row(0).GetWord(0), std::out_of_range);
}

TEST(ImageMx, LookupTablesStartAsTheIdentity)
{
    for (int nBits : {8, 16}) {
        tCoreSettings settings;
        CImageMx mx;
        CImageDesc desc = MakeDesc(1, nBits, 1, 1);
        mx.SetUp(desc, 1, true, settings.dGamma);
        mx.InitLUTs();
        // One entry for each value a sample can take, so a sample can index the table directly.
        const std::size_t n = nBits == 8 ? 256 : 65536;
        ASSERT_EQ(mx.m_ColourLUT.size(), n);
        ASSERT_EQ(mx.m_RawLUT.size(), n);
        EXPECT_EQ(mx.m_ColourLUT[n - 1], static_cast<int>(n - 1));
        EXPECT_EQ(mx.m_RawLUT[17], 17);
    }
}

namespace {

// A value that depends on both row and sample, so data from a wrong place shows up. Neighbours in
// a row differ by 31 and the first sample of all is 1, not 0, which tells it from zeroed memory.
// Row 1, sample 2 gives 7919 + 62 + 1 = 7982, which is 46 under the mask 0xFF.
unsigned Pattern(int r, int i, unsigned nMask)
{
    return (static_cast<unsigned>(r) * 7919u + static_cast<unsigned>(i) * 31u + 1u) & nMask;
}

}  // namespace

// Large images get their rows in one shared block: every row starts at 0,
// rows never overlap, and each row still resizes and frees on its own.
TEST(ImageMx, LargeImageRowsStartAtZeroAndStaySeparate)
{
    struct tCase {
        int nChannels, nBits, nRows, nCols;
    };
    for (const tCase c : {tCase{1, 8, 1100, 1001}, tCase{3, 16, 700, 1001}, tCase{1, 16, 1, 700001},
                          tCase{1, 16, 20000, 1}, tCase{3, 8, 9000, 2}, tCase{1, 8, 5, 3}}) {
        tCoreSettings settings;
        CImageMx mx;
        CImageDesc desc = MakeDesc(c.nChannels, c.nBits, c.nRows, c.nCols);
        const unsigned nMask = c.nBits == 8 ? 0xFFu : 0xFFFFu;
        for (int nPass = 0; nPass < 2; ++nPass) {  // the second set-up after the first was freed
            mx.SetUp(desc, c.nCols, true, settings.dGamma);
            const int n = c.nCols * c.nChannels;
            // On the second pass the memory may be the block that held the pattern before, so
            // zeros here show that SetUp clears what it hands out.
            for (int r = 0; r < c.nRows; ++r) {
                ASSERT_EQ(mx.Row(r).GetSize(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(mx.Row(r).GetUInt(i), 0u) << "row " << r << ", sample " << i;
            }
            for (int r = 0; r < c.nRows; ++r)
                for (int i = 0; i < n; ++i) {
                    // Both setters are called on purpose: a row ignores the one of the other
                    // width, so no branch on the depth is needed.
                    mx.Row(r).SetWord(i, static_cast<std::uint16_t>(Pattern(r, i, nMask)));
                    mx.Row(r).SetByte(i, static_cast<std::uint8_t>(Pattern(r, i, nMask)));
                }
            // Reading starts only after every row is written. Checked row by row while writing, a
            // row that ran into the next one would go unnoticed.
            for (int r = 0; r < c.nRows; ++r)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(mx.Row(r).GetUInt(i), Pattern(r, i, nMask)) << "row " << r << ", sample " << i;

            // Wider: samples kept, the new ones and the new rows 0.
            mx.SetDimensions(c.nRows + 3, c.nCols + 2);
            // For the case of 5 rows and 3 columns this makes 8 rows of 5 samples: samples 3 and 4
            // of the old rows and the whole of rows 5 to 7 must be 0.
            const int nWide = (c.nCols + 2) * c.nChannels;
            for (int r = 0; r < c.nRows + 3; ++r)
                for (int i = 0; i < nWide; ++i)
                    ASSERT_EQ(mx.Row(r).GetUInt(i), r < c.nRows && i < n ? Pattern(r, i, nMask) : 0u)
                        << "row " << r << ", sample " << i;
            mx.FreeRows();
            EXPECT_EQ(mx.Row(0).GetSize(), 0);
        }
    }
}

// A very narrow image has millions of rows: what a row costs beside its
// samples is what such an image costs. Rows are held in place, and the
// samples of narrow rows are packed side by side in one block.
TEST(ImageMx, NarrowRowsCostLittleBesideTheirSamples)
{
    // Every row pays for its object, however few samples it has: at 24 bytes, a million rows
    // already take 24 MB.
    static_assert(sizeof(CImageMxRowShort) <= 24 && sizeof(CImageMxRowChar) <= 24);
    tCoreSettings settings;
    struct tCase {
        int nChannels, nBits, nCols;
    };
    for (const tCase c : {tCase{1, 16, 1}, tCase{1, 8, 1}, tCase{3, 16, 1}, tCase{1, 16, 31}}) {
        SCOPED_TRACE(c.nCols);
        CImageMx mx;
        CImageDesc desc = MakeDesc(c.nChannels, c.nBits, 100000, c.nCols);
        // The distance expected between two rows, with no padding: 6 bytes for one column of three
        // 16-bit channels, 62 for 31 columns of one.
        const std::size_t nRowBytes = static_cast<std::size_t>(c.nCols * c.nChannels * (c.nBits / 8));
        // Picks the pointer that exists for this depth and turns it into a char pointer, so that
        // differences count bytes, not samples.
        auto at = [&](int r) {
            return c.nBits == 16 ? reinterpret_cast<const char*>(mx.RowWords(r))
                                 : reinterpret_cast<const char*>(mx.RowBytes(r));
        };
        // The same after the rows were freed and set up again (a reload).
        for (int nPass = 0; nPass < 2; ++nPass) {
            mx.SetUp(desc, c.nCols, true, settings.dGamma);
            // Checks about a hundred pairs of neighbours spread over the image; the limit is on r
            // + 1 because that row is read too.
            for (int r = 0; r + 1 < 100000; r += 997)
                ASSERT_EQ(static_cast<std::size_t>(at(r + 1) - at(r)), nRowBytes) << r;
            mx.FreeRows();
        }
    }
}

TEST(ImageMxThreads, RowsOfALargeImageFilledOnManyThreads)
{
    tCoreSettings settings;
    CImageMx mx;
    CImageDesc desc = MakeDesc(1, 16, 256, 2049);
    mx.SetUp(desc, 2049, true, settings.dGamma);
    constexpr int nThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&mx, t] {
            // Thread t takes rows t, t + 8, t + 16 and so on, 32 in all. Neighbouring rows thus
            // belong to different threads, which is fine without a lock because no two threads
            // write the same sample.
            for (int r = t; r < 256; r += nThreads) {
                // The raw pointer has no index check, so the loop must stop at the 2049 samples of
                // the row.
                std::uint16_t* p = mx.RowWords(r);
                for (int i = 0; i < 2049; ++i)
                    p[i] = static_cast<std::uint16_t>(Pattern(r, i, 0xFFFF));
            }
        });
    // All threads must be joined before the rows are read: the join makes their writes visible
    // here, and destroying a std::thread that is still joinable ends the program.
    for (std::thread& t : threads)
        t.join();
    for (int r = 0; r < 256; ++r)
        for (int i = 0; i < 2049; ++i)
            ASSERT_EQ(mx.RowWords(r)[i], Pattern(r, i, 0xFFFF)) << r << "," << i;
}
