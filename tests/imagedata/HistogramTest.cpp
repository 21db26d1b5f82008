/*
 * Checks how samples are counted by level, how percentages are read back from the counts, and how
 * an image measures itself. The first tests fill a CHistogramAry by hand, so the expected levels
 * follow from a few counts; later ones run Build on a matrix and compare it with hand-worked
 * results or a plain loop over the sampling cells. Counts must be in place before
 * ComputePercentiles, which fills the tables that GetTableValue reads, using the black and white
 * levels of the matrix. The Statistics tests write pixels into a CImageData first, because the
 * first question, such as GetSampleCount, triggers the measurement.
 */
#include "TestImages.h"

#include "imagedata/Histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using testimg::tMatrix;

namespace {

// A grey histogram with the given counts by level.
CHistogramAry MakeHist(const std::vector<std::uint64_t>& counts)
{
    CHistogramAry hist;
    hist.Init(1, static_cast<int>(counts.size()));
    hist.m_Hists[0] = counts;
    // The limits start crossed, high at 0 and low at the top level, so that max and min can pull
    // them to the levels in use. Without samples they stay crossed: 256 zero counts leave
    // m_nHighUsed at 0 and m_nLowUsed at 255.
    hist.m_nHighUsed[0] = 0;
    hist.m_nLowUsed[0] = static_cast<int>(counts.size()) - 1;
    for (std::size_t l = 0; l < counts.size(); ++l) {
        // Adds to what Init left behind, so m_nTotal has to be zero after Init.
        hist.m_nTotal += counts[l];
        if (counts[l]) {
            hist.m_nHighUsed[0] = std::max(hist.m_nHighUsed[0], static_cast<int>(l));
            hist.m_nLowUsed[0] = std::min(hist.m_nLowUsed[0], static_cast<int>(l));
        }
    }
    return hist;
}

}  // namespace

TEST(Histogram, PercentileLevels)
{
    // 10 samples: levels 2 (x4), 5 (x5), 8 (x1), of 0 to 9.
    const CHistogramAry hist = MakeHist({0, 0, 4, 0, 0, 5, 0, 0, 1, 0});
    struct tCase {
        double x;
        int nLevel;
    };
    // The answer is the highest level with at least the rounded (100 - x) percent of the samples
    // at or above it. For 80 that is 2 samples: level 8 has 1, level 5 has 6, so the result is 5.
    // For 39.9 it is 6.01, rounded to 6, still level 5; for 35 it is 6.5, rounded up to 7, first
    // reached at level 2 with all 10. At -20 it would take 12 samples, more than there are, and
    // the result is 0.
    const tCase cases[] = {
        {100, 8},              // highest used
        {0, 2},                // lowest used
        {120, 9},              // above 100: the top level
        {-20, 0}, {100.5, 8},  // rounds to no sample above: still the highest used
        {90, 8},               // 1 sample at or above
        {89, 8},               // 1.1 samples rounds to 1
        {80, 5},  {40, 5},    {39.9, 5}, {35, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hist.GetPercentileLevel(c.x, 0), c.nLevel) << c.x;
    // When no used level lies further on, the search stays at the last used one, so a caller
    // stepping through the levels has to stop when the result no longer changes.
    EXPECT_EQ(hist.NextUsedLevelAbove(2, 0), 5);
    EXPECT_EQ(hist.NextUsedLevelAbove(8, 0), 8);
    EXPECT_EQ(hist.NextUsedLevelBelow(5, 0), 2);
    EXPECT_EQ(hist.NextUsedLevelBelow(2, 0), 2);
    EXPECT_EQ(hist.GetPercentileLevel(50, 3), 0);  // no such channel
}

TEST(Histogram, PercentTablesWithAndWithoutSamples)
{
    tMatrix m(1, 8, 1, 1);
    CHistogramAry hist = MakeHist({0, 0, 4, 0, 0, 5, 0, 0, 1, 0});
    hist.m_nMaxLevel = 9;
    hist.ComputePercentiles(m.mx, false, 1);
    // A table value is the percentage of samples strictly below the level. Levels 3 to 5 read 40
    // because the 4 samples at level 2 lie below them; the 5 samples at level 5 count only from
    // level 6 on, which gives 9 of 10.
    EXPECT_DOUBLE_EQ(hist.GetTableValue(2, 0, 0), 0);  // nothing below level 2
    EXPECT_DOUBLE_EQ(hist.GetTableValue(3, 0, 0), 40);
    EXPECT_DOUBLE_EQ(hist.GetTableValue(5, 0, 0), 40);
    EXPECT_DOUBLE_EQ(hist.GetTableValue(6, 0, 0), 90);
    EXPECT_DOUBLE_EQ(hist.GetTableValue(9, 0, 0), 100);
    EXPECT_DOUBLE_EQ(hist.GetTableValue(10, 0, 0), 0);  // outside

    // With a total of zero, a share of the samples would be 0 / 0. The tables must still hold
    // finite numbers, and a percentile must come out as level 0.
    CHistogramAry empty = MakeHist(std::vector<std::uint64_t>(256, 0));
    empty.ComputePercentiles(m.mx, true, 1);
    for (int l = 0; l < 256; l += 17) {
        EXPECT_TRUE(std::isfinite(empty.GetTableValue(l, 0, 0)));
        EXPECT_TRUE(std::isfinite(empty.GetTableValue(l, MXF_STRETCH, 0)));
    }
    for (double x : {0.0, 0.01, 50.0, 99.99, 100.0})
        EXPECT_EQ(empty.GetPercentileLevel(x, 0), 0);
}

TEST(Histogram, StretchedTableIsAStepFunctionWithoutHoles)
{
    tMatrix m(1, 8, 1, 1);
    m.mx.m_nBlackUInt = 0;
    m.mx.m_nWhiteUInt = 255;
    std::vector<std::uint64_t> counts(256, 1);
    CHistogramAry hist = MakeHist(counts);
    hist.ComputePercentiles(m.mx, true, 1);
    double dLast = -1;
    // Levels 0 to 64 spread over positions 0 to 128, so some positions get no level of their own.
    // They have to repeat the percentage of the level before them; left at 0, they would fall
    // below dLast and fail here.
    for (int q = 0; q <= 255; ++q) {
        const double d = hist.GetTableValue(q, MXF_STRETCH, 0);
        EXPECT_GE(d, dLast) << q;
        dLast = d;
    }
    // Position StretchLevel(l) holds the percentage of the highest level there.
    EXPECT_EQ(m.mx.StretchLevel(64), 128);
    EXPECT_DOUBLE_EQ(hist.GetTableValue(128, MXF_STRETCH, 0), hist.GetTableValue(64, 0, 0));
    EXPECT_DOUBLE_EQ(hist.GetTableValue(255, MXF_STRETCH, 0), hist.GetTableValue(255, 0, 0));
}

// The table by stretched level, read through the percent table, against the
// step function written out position by position: each level's percentage
// from its stretched position up to the next level's, the highest level
// winning a shared position, 0 where no level lands. Built histograms keep
// counts only up to their highest level used, so the levels above it are
// read as counting nothing.
TEST(Histogram, StretchedTableMatchesTheStepFunctionOverEveryPosition)
{
    struct tCase {
        const char* pszName;
        int nBits;
        unsigned nBlack, nWhite;
        unsigned nLow, nHigh;  // the samples' range
    };
    // The cases with white below or equal to black have no positive range to divide by. In the
    // narrow case only ten levels separate black from white, so neighbouring levels land far apart
    // and long runs of positions repeat one percentage.
    const tCase cases[] = {
        {"16-bit sky", 16, 1040, 9000, 1000, 20000},
        {"16-bit full range", 16, 0, 65535, 0, 65535},
        {"16-bit white below black", 16, 5000, 4000, 3000, 6000},
        {"16-bit narrow", 16, 30000, 30010, 29990, 30020},
        {"8-bit", 8, 12, 200, 3, 250},
        {"8-bit black at top", 8, 255, 255, 0, 255},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::mt19937 rng(11);
        tMatrix m(1, c.nBits, 64, 48);
        std::uniform_int_distribution<unsigned> dist(c.nLow, c.nHigh);
        for (int r = 0; r < 64; ++r)
            for (int i = 0; i < 48; ++i)
                m.Set(r, i, dist(rng));
        CHistogramAry hist;
        hist.Build(m.desc, m.mx, {0, 0, 64, 48}, 1, 1, MXF_GREY);
        // Set after Build and before ComputePercentiles: counting works on the raw levels, while
        // the stretched table is laid out with the black and white levels that the matrix has at
        // the time of that call.
        m.mx.m_nBlackUInt = c.nBlack;
        m.mx.m_nWhiteUInt = c.nWhite;
        hist.ComputePercentiles(m.mx, true, 1);

        const int nScale = c.nBits == 16 ? 65535 : 255;
        const int nLevels = hist.m_nMaxLevel + 1;
        std::vector<double> expected(static_cast<std::size_t>(nScale) + 1, 0.0);
        int nPos = std::clamp(m.mx.StretchLevel(0), 0, nScale);
        // nPos is where level l lands and nNext where the next one does, and l fills the positions
        // from nPos to just before nNext. If both land on the same position, the inner loop still
        // writes it once and the next level overwrites it, which is how the highest level wins.
        // The last level has no successor and fills its own position only.
        for (int l = 0; l < nLevels; ++l) {
            const int nNext = l + 1 < nLevels ? std::clamp(m.mx.StretchLevel(l + 1), 0, nScale) : nPos + 1;
            for (int q = nPos; q < std::max(nNext, nPos + 1) && q <= nScale; ++q)
                expected[static_cast<std::size_t>(q)] = hist.GetTableValue(l, 0, 0);
            nPos = nNext;
        }
        // The matrix's levels may change afterwards; the table keeps its own.
        m.mx.m_nBlackUInt = 0;
        m.mx.m_nWhiteUInt = 1;
        int nWrong = 0;
        // Exact comparison is possible because the expected values were read from the percent
        // table, not calculated again. The loop gives up after five mismatches, so a shifted table
        // does not report up to 65536 positions.
        for (int q = 0; q <= nScale && nWrong < 5; ++q)
            if (hist.GetTableValue(q, MXF_STRETCH, 0) != expected[static_cast<std::size_t>(q)]) {
                ADD_FAILURE() << "position " << q << ": " << hist.GetTableValue(q, MXF_STRETCH, 0) << " against "
                              << expected[static_cast<std::size_t>(q)];
                ++nWrong;
            }
        EXPECT_EQ(hist.GetTableValue(nScale + 1, MXF_STRETCH, 0), 0.0);
        EXPECT_EQ(hist.GetTableValue(-1, MXF_STRETCH, 0), 0.0);
        // Above the highest sample every level has all samples below it.
        if (static_cast<int>(c.nHigh) < hist.m_nMaxLevel) {
            // Left out when the samples reach the top level, since nHigh + 1 would then be outside
            // the table and read 0.
            EXPECT_EQ(hist.GetTableValue(static_cast<int>(c.nHigh) + 1, 0, 0), 100.0);
        }
    }
}

TEST(Histogram, BuildSamplesOnePixelPerCellAtAMovingPosition)
{
    // Each pixel's level is r * 4 + c, so a counted level names the pixel it came from: level 6
    // can only be (1,2).
    tMatrix m(1, 8, 4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.Set(r, c, static_cast<unsigned>(r * 4 + c));
    CHistogramAry hist;
    // In 2 by 2 cells the sample sits k % 2 rows down and k / 2 columns across, and k returns to 0
    // after 4 cells. The levels met are therefore 0, 6, 9 and 15, and Build returns the highest.
    EXPECT_EQ(hist.Build(m.desc, m.mx, {0, 0, 4, 4}, 2, 2, MXF_GREY), 15);
    // Cells (0,0) k0 -> (0,0); (0,2) k1 -> (1,2); (2,0) k2 -> (2,1); (2,2) k3 -> (3,3).
    EXPECT_EQ(hist.m_nTotal, 4u);
    for (int l : {0, 6, 9, 15})
        EXPECT_EQ(hist.m_Hists[0][static_cast<std::size_t>(l)], 1u) << l;
    EXPECT_EQ(hist.m_nLowUsed[0], 0);

    // Pixels outside the crop mask are not counted.
    m.mx.m_CropMask.m_rcBounds = {0, 0, 2, 4};
    // The same object is built again without a reset, so Build must drop the earlier counts. The
    // mask keeps rows 0 and 1 with 4 columns each, which makes 8, not 8 on top of the previous 4.
    hist.Build(m.desc, m.mx, {0, 0, 4, 4}, 1, 1, MXF_GREY);
    EXPECT_EQ(hist.m_nTotal, 8u);

    // A damaged description's maximum value is held to the 16-bit range.
    CImageDesc bogus = m.desc;
    bogus.m_nMaxValue = 0x7FFFFFFF;
    hist.Build(bogus, m.mx, {0, 0, 4, 4}, 1, 1, MXF_GREY);
    EXPECT_EQ(hist.m_nMaxLevel, 65535);

    // Three channels, each in its own histogram, blue first.
    tMatrix rgb(3, 8, 1, 1);
    rgb.Set(0, 0, 30, 20, 10);
    hist.Build(rgb.desc, rgb.mx, {0, 0, 1, 1}, 1, 1, 0);
    ASSERT_EQ(hist.GetChannels(), 3);
    EXPECT_EQ(hist.m_nHighUsed[0], 10);
    EXPECT_EQ(hist.m_nHighUsed[2], 30);
}

namespace {

// One image and the way it is sampled. nBayer is -1 for an image without a colour pattern; from 0
// up it selects a pattern, and the image then stores a single channel. nRowStep by nColStep is the
// size of the cell from which one pixel is taken.
struct tBandCase {
    const char* szName;
    int nChannels, nBits, nBayer;
    int nRowStep, nColStep;
    unsigned nFlags;
    int nRows, nCols;
};

// Builds the histogram of a random image and checks it against one pass
// over the cells, the sampling position moving on from cell to cell.
void CheckAgainstOnePass(const tBandCase& c)
{
    // The fixed seed repeats the same random sequence on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    tMatrix m(c.nChannels, c.nBits, c.nRows, c.nCols, c.nBayer);
    m.FillRandom(rng, c.nBits == 8 ? 255 : 65535);
    m.mx.m_CropMask.m_rcBounds = {3, 5, c.nRows - 11, c.nCols - 13};  // some cells fall outside
    const tImageRect rc{1, 2, c.nRows, c.nCols - 2};
    CHistogramAry hist;
    const int nHighest = hist.Build(m.desc, m.mx, rc, c.nRowStep, c.nColStep, c.nFlags);

    const bool bGrey = (c.nFlags & MXF_GREY) != 0;
    const bool bBayer = c.nBayer >= 0;
    // A Bayer image stores one channel but is read as three words per pixel.
    const int n = bBayer ? 3 : c.nChannels;
    // The reference keeps all levels from 0 to m_nMaxLevel, so a sample can index it directly,
    // whereas the built histogram may end earlier.
    std::vector<std::vector<std::uint64_t>> counts(bGrey ? 1 : static_cast<std::size_t>(n),
                                                   std::vector<std::uint64_t>(hist.m_nMaxLevel + 1u, 0));
    std::uint64_t nTotal = 0;
    int k = 0;
    for (int r0 = rc.nFirstRow; r0 < rc.nEndRow; r0 += c.nRowStep)
        for (int c0 = rc.nFirstCol; c0 < rc.nEndCol; c0 += c.nColStep) {
            // k runs down the rows of a cell first, then across its columns: in cells of 3 by 4, k
            // = 5 means row 2 and column 1 of the cell.
            const int r = r0 + k % c.nRowStep, col = c0 + k / c.nRowStep;
            // Advanced before the check for a pixel outside the mask, so skipped cells move the
            // position too. That makes k depend on the cell's number alone, and a band can start
            // in the middle without knowing how many earlier cells were counted.
            k = (k + 1) % (c.nRowStep * c.nColStep);
            std::uint16_t t[3];
            const bool bRaw = bGrey && (c.nFlags & MXF_RAWBAYER) != 0;
            // A Bayer image is demosaiced unless both MXF_GREY and MXF_RAWBAYER are set. A result
            // of 0 means a position outside the crop mask, which includes positions that a cut-off
            // cell at the edge pushes past the end of rc.
            const int nIn = bBayer && !bRaw
                                ? m.mx.GetBayerPixelWords(r, col, t, MXF_RGB | MXF_BAYER, INTERP_BILINEAR, 0)
                                : m.mx.GetPixelWords(r, col, t, MXF_RGB | (c.nFlags & MXF_RAWBAYER), 0);
            if (!nIn)
                continue;
            ++nTotal;
            if (bGrey) {
                int nSum = 0;
                for (int j = 0; j < n; ++j)
                    nSum += t[j];
                // The grey level is the mean rounded down: 10, 20 and 31 add up to 61 and count at
                // level 20.
                ++counts[0][static_cast<std::size_t>(nSum / n)];
            } else {
                for (int j = 0; j < n; ++j)
                    ++counts[static_cast<std::size_t>(j)][t[j]];
            }
        }
    EXPECT_EQ(hist.m_nTotal, nTotal) << c.szName;
    ASSERT_EQ(hist.GetChannels(), static_cast<int>(counts.size())) << c.szName;
    int nTop = 0;
    for (std::size_t j = 0; j < counts.size(); ++j) {
        // Asks for levels up to m_nMaxLevel although the stored counts may end sooner, so Count
        // has to answer 0 above them. The break limits the report to the first wrong level of a
        // channel.
        for (int l = 0; l <= hist.m_nMaxLevel; ++l)
            if (hist.Count(static_cast<int>(j), l) != counts[j][static_cast<std::size_t>(l)]) {
                ADD_FAILURE() << c.szName << ", channel " << j << ", level " << l;
                break;
            }
        // A channel without samples would keep these crossed values, low at the maximum and high
        // at 0.
        int nLow = hist.m_nMaxLevel, nHigh = 0;
        for (int l = 0; l <= hist.m_nMaxLevel; ++l)
            if (counts[j][static_cast<std::size_t>(l)]) {
                nLow = std::min(nLow, l);
                nHigh = std::max(nHigh, l);
            }
        EXPECT_EQ(hist.m_nLowUsed[j], nLow) << c.szName << ", channel " << j;
        EXPECT_EQ(hist.m_nHighUsed[j], nHigh) << c.szName << ", channel " << j;
        // Taken over all channels, because the size check below expects one common length, even
        // for a channel whose own highest level is lower.
        nTop = std::max(nTop, nHigh);
    }
    EXPECT_EQ(nHighest, nTop) << c.szName;
    // The counts end at the highest level used: no memory for levels no
    // sample reached.
    for (const CHistogram& h : hist.m_Hists)
        EXPECT_EQ(h.size(), static_cast<std::size_t>(nTop) + 1) << c.szName;
}

}  // namespace

// Large images are counted in bands on several threads; the counts must be
// those of one pass over the cells, across band boundaries.
TEST(Histogram, LargeImagesCountedInBandsMatchOnePass)
{
    // In grey8Cells2x3 a row of cells gives 299 samples, 897 columns in steps of 3, while the
    // position repeats after 6. Each row of cells thus starts at a different k from the one
    // before, and a band has to derive its first k from the number of cells above it.
    const tBandCase cases[] = {
        {"grey16", 1, 16, -1, 1, 1, MXF_GREY, 701, 613},
        {"grey8Cells2x3", 1, 8, -1, 2, 3, MXF_GREY, 1201, 901},
        {"grey16ByChannel", 1, 16, -1, 3, 3, 0, 1201, 901},
        {"rgb8ByChannel", 3, 8, -1, 2, 3, 0, 1201, 901},
        {"rgb16AsGrey", 3, 16, -1, 3, 1, MXF_GREY, 901, 613},
        {"bayer16Demosaiced", 1, 16, 0, 1, 2, MXF_GREY, 701, 613},
        // Cells taller and wider than a pixel: the position walks down each
        // column of the cell, then on to the next column.
        {"grey16Cells3x4", 1, 16, -1, 3, 4, MXF_GREY, 1201, 1601},
        {"rgb16Cells5x7ByChannel", 3, 16, -1, 5, 7, 0, 1301, 1703},
        {"bayer16RawCells5x7", 1, 16, 1, 5, 7, MXF_GREY | MXF_RAWBAYER, 1301, 1703},
        {"bayer16Cells4x6", 1, 16, 2, 4, 6, MXF_GREY, 1203, 1601},
    };
    for (const tBandCase& c : cases)
        CheckAgainstOnePass(c);
}

TEST(HistogramThreads, CountsOfTwoThreadsAddUp)
{
    // With steps of 1 the position within the cell is always 0, so this case turns on adding up
    // the partial counts.
    CheckAgainstOnePass({"grey16", 1, 16, -1, 1, 1, MXF_GREY, 271, 501});
}

TEST(Histogram, BlackOffsetsOfABayerImage)
{
    tMatrix m(1, 16, 64, 64, 0);  // red at (even, even), blue at (odd, odd)
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c) {
            const bool red = r % 2 == 0 && c % 2 == 0, blue = r % 2 && c % 2;
            m.Set(r, c, red ? 1200 : blue ? 1210 : 1180);
        }
    // This is one site among 1024 blue ones. It must not move the blue offset away from 1210, yet
    // it sets the clipping level, which is measured after the offset is taken off: 16383 - 1210 =
    // 15173.
    m.Set(31, 31, 16383);  // one bright blue site
    m.mx.ComputeBlackOffsets(m.desc);
    EXPECT_EQ(m.mx.m_nChanOffset[0], 1200u);
    EXPECT_EQ(m.mx.m_nChanOffset[1], 1180u);
    EXPECT_EQ(m.mx.m_nChanOffset[2], 1210u);
    EXPECT_EQ(m.mx.m_nClipMax, 16383u - 1210u);
}

TEST(Statistics, LevelsAndStretchedFlag)
{
    struct tCase {
        int nBits;
        int nBayer;
        bool bFlat;
        bool bStretched;
    };
    const tCase cases[] = {
        {8, -1, false, false},  // 8-bit without a pattern: never stretched
        {8, 0, false, true},    // Bayer: always
        {16, 1, true, true},
        {16, -1, true, false},  // all levels equal: white = black, divides by 1
    };
    for (const auto& c : cases) {
        const CImageDesc desc = testimg::Desc(1, c.nBits, 40, 40, c.nBayer);
        CImageData image(0, &desc, tCoreSettings{});
        for (int r = 0; r < 40; ++r)
            for (int col = 0; col < 40; ++col) {
                // The 1600 pixels run through levels 0 to 199 eight times, so each level holds 8
                // samples. Below level 100 lie 800 of them, which is why level 100 and 50 percent
                // answer each other in the checks further down.
                const unsigned v = c.bFlat ? 100 : static_cast<unsigned>((r * 40 + col) % 200);
                if (c.nBits == 8)
                    image.m_pMx->Row(r).SetByte(col, static_cast<std::uint8_t>(v));
                else
                    image.m_pMx->Row(r).SetWord(col, static_cast<std::uint16_t>(v));
            }
        // Triggers the measurement, so it has to come before the checks of m_bStretched and of the
        // black and white levels.
        EXPECT_EQ(image.GetSampleCount(), 1600);
        EXPECT_EQ(image.m_bStretched, c.bStretched) << c.nBits << " " << c.nBayer;
        if (c.bFlat && c.nBayer < 0) {
            EXPECT_EQ(image.m_pMx->m_nWhiteWord, 100);
            EXPECT_EQ(image.m_pMx->m_nBlackWord, 100);
        }
        if (c.nBits == 8 && !c.bFlat && c.nBayer < 0) {
            EXPECT_EQ(image.m_pMx->m_nWhiteByte, 199);
            EXPECT_EQ(image.m_pMx->m_nBlackByte, 0);
            EXPECT_EQ(image.GetPercentileLevel(50, false), 100);
            EXPECT_NEAR(image.GetLevelPercentile(100, false), 50.0, 1e-9);
            EXPECT_EQ(image.NextUsedLevelAbove(199, false), 199);
        }
    }
}

TEST(Statistics, ResultsUnderConstructionAndReleasedImagesBuildNothing)
{
    const CImageDesc desc = testimg::Desc(1, 16, 8, 8);
    // An image constructed with 1 as its first argument answers without measuring: the sample
    // count is 0, and SetDisplayLevels takes the fixed levels as they are.
    CImageData result(1, &desc, tCoreSettings{});
    EXPECT_EQ(result.GetSampleCount(), 0);
    EXPECT_EQ(result.m_nStatsBuilds, 0);
    result.m_nFixedWhite = 4000;
    result.m_nFixedBlack = 100;
    result.SetDisplayLevels(true);
    EXPECT_EQ(result.m_nWhite, 4000);
    EXPECT_EQ(result.m_nBlack, 100);
    EXPECT_EQ(result.m_nStatsBuilds, 0);

    CImageData image(0, &desc, tCoreSettings{});
    // Released before the first question, so there are neither pixels nor earlier statistics to
    // answer from. Even the explicit UpdateStatistics must not count as a build, and the
    // percentile falls back to level 0.
    ASSERT_TRUE(image.ReleaseImageData());
    image.UpdateStatistics(true, false, false);
    EXPECT_EQ(image.m_nStatsBuilds, 0);
    EXPECT_EQ(image.GetPercentileLevel(99, false), 0);
}

TEST(Statistics, AnEmptyCropRegionGivesNoSamplesAndNoNaN)
{
    const CImageDesc desc = testimg::Desc(1, 16, 8, 8);
    CImageData image(0, &desc, tCoreSettings{});
    // End row and column are exclusive, so a rectangle that ends where it starts holds no pixel.
    image.m_pMx->m_CropMask.m_rcBounds = {4, 4, 4, 4};
    EXPECT_EQ(image.GetSampleCount(), 0);
    EXPECT_EQ(image.GetPercentileLevel(99.9, false), 0);
    EXPECT_TRUE(std::isfinite(image.GetLevelPercentile(10, false)));
    // Auto scaling finds no samples to take its levels from. White is then expected one above
    // black, which keeps the range between them at 1 instead of 0.
    image.m_bAutoScale = 1;
    image.SetDisplayLevels(true);
    EXPECT_EQ(image.m_nWhite, 1);
    EXPECT_EQ(image.m_nBlack, 0);
}

TEST(StatisticsThreads, BuiltOnceUnderConcurrentCallers)
{
    const CImageDesc desc = testimg::Desc(3, 16, 300, 300, -1);
    CImageData image(0, &desc, tCoreSettings{});
    std::mt19937 rng(5);
    for (int r = 0; r < 300; ++r)
        for (int i = 0; i < 900; ++i)
            image.m_pMx->Row(r).SetWord(i, static_cast<std::uint16_t>(rng() % 60000));
    // Sized before the threads start, and each thread writes only its own element, so the test
    // needs no lock for it.
    std::vector<int> levels(8);
    std::vector<std::thread> threads;
    // Nothing has been measured yet, so several threads may find the statistics missing at once.
    // One build has to serve them all, and each must see its finished result.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            levels[static_cast<std::size_t>(t)] = image.GetPercentileLevel(99.0, false);
            (void)image.GetSampleCount();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(image.m_nStatsBuilds, 1);
    for (int l : levels)
        EXPECT_EQ(l, levels[0]);
    EXPECT_GT(levels[0], 0);
}

TEST(Statistics, SamplingStepsGrowWithTheExtent)
{
    struct tCase {
        int nRows;
        std::uint64_t nRawTotal;   // Bayer step (rows / 2000) * 2 + 1
        std::uint64_t nFullTotal;  // step max(1, rows / 1000)
    };
    // The image is one column wide, so the totals equal the number of cells down the rows. For
    // 2000 rows the raw step is 1 * 2 + 1 = 3, giving 667 cells with the last one cut short, and
    // the full step is 2, giving 1000. At 1999 the integer divisions still leave both steps at 1.
    const tCase cases[] = {
        {999, 999, 999},
        {1999, 1999, 1999},
        {2000, 667, 1000},
    };
    for (const auto& c : cases) {
        const CImageDesc desc = testimg::Desc(1, 16, c.nRows, 1, 0);
        CImageData image(0, &desc, tCoreSettings{});
        EXPECT_EQ(static_cast<std::uint64_t>(image.GetSampleCount()), c.nFullTotal) << c.nRows;
        // Filled by the build that GetSampleCount started, so it can only be checked after that
        // call.
        EXPECT_EQ(image.m_RawHist.m_nTotal, c.nRawTotal) << c.nRows;
    }
}
