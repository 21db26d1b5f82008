/*
 * Checks span-list masks against a plain pixel grid, then against fixed cases for cropping,
 * cancelling, backup, shared reading and compacting. Random grids are run-length encoded into a
 * mask, and its answers are compared with what the grid says. A mask row is a flat list of column
 * numbers taken in pairs, a start and an exclusive end; a last start without an end runs to the
 * row end. The generators have fixed seeds, so the iteration number in a failure message
 * identifies the same case on the next run with the same library.
 */
#include "imagedata/ImageDesc.h"
#include "imagedata/Mask.h"

#include "platform/AppSeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

// A mask as a plain grid of pixels, from which span lists are made: the
// model the masks are checked against.
struct tGridMask {
    int nRows = 0;
    int nCols = 0;
    std::vector<std::vector<bool>> grid;

    // There is no range check here, so callers test the row and column first.
    bool At(int r, int c) const { return grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]; }
};

// Walks each row with two states: outside a run a pixel starts one with probability dDensity,
// inside it the run goes on with probability 0.8, about five pixels on average. The pixel that
// ends a run is always out, so two runs never touch. Density 0 gives an empty grid.
tGridMask RandomGrid(std::mt19937& rng, int nRows, int nCols, double dDensity)
{
    tGridMask g{nRows, nCols, {}};
    std::bernoulli_distribution start(dDensity), stay(0.8);
    for (int r = 0; r < nRows; ++r) {
        std::vector<bool> row(static_cast<std::size_t>(nCols));
        bool bIn = false;
        for (int c = 0; c < nCols; ++c) {
            bIn = bIn ? stay(rng) : start(rng);
            row[static_cast<std::size_t>(c)] = bIn;
        }
        g.grid.push_back(std::move(row));
    }
    return g;
}

// Run-length encodes the grid. A run reaching the row end is left open at
// random, and runs are split at random into touching spans.
void FillSpans(std::mt19937& rng, const tGridMask& g, CMask& mask)
{
    std::bernoulli_distribution coin(0.5), split(0.1);
    for (int r = 0; r < g.nRows; ++r) {
        auto& spans = mask[r];
        spans.clear();
        int c = 0;
        while (c < g.nCols) {
            if (!g.At(r, c)) {
                ++c;
                continue;
            }
            int e = c;
            // The end is exclusive: pixels 4, 5 and 6 give c = 4 and e = 7.
            while (e < g.nCols && g.At(r, e))
                ++e;
            spans.push_back(c);
            if (e == g.nCols && coin(rng))
                break;  // open to the row end
            // Only runs of two or more pixels can be split, so that both halves keep at least one.
            // With c = 4 and e = 7 the remainder is 0 or 1, m is 5 or 6, and the row gets 4, m, m,
            // 7.
            if (e - c >= 2 && split(rng)) {
                const int m = c + 1 + static_cast<int>(rng() % static_cast<unsigned>(e - c - 1));
                spans.push_back(m);
                spans.push_back(m);
            }
            spans.push_back(e);
            c = e;
        }
    }
}

// Picks a rectangle inside the image that is never empty, with exclusive ends. Both sizes must be
// at least 1.
tImageRect RandomRect(std::mt19937& rng, int nRows, int nCols)
{
    auto pick = [&](int n) {
        int a = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
        int b = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
        if (a > b)
            std::swap(a, b);
        // Equal draws would give an empty range, so it is widened to one element without passing
        // n: for n = 10, a draw of 0 twice gives 0 to 1, and 10 twice gives 9 to 10.
        if (a == b)
            b = std::min(n, a + 1), a = b - 1;
        return std::pair{a, b};
    };
    const auto [r0, r1] = pick(nRows);
    const auto [c0, c1] = pick(nCols);
    return {r0, c0, r1, c1};
}

// InitWhole gives the mask its size and bounds; clearing the flag afterwards makes the span lists
// decide which pixels are in. The rows hold no spans until the caller fills them.
void MakeSpanMask(CMask& mask, int nRows, int nCols)
{
    mask.InitWhole(nRows, nCols);
    mask.m_bWhole = false;
}

// A result of 0 tells the caller to carry on.
class NoInterrupt : public IOpnInterrupt {
public:
    int CheckOpnInterrupt() override { return 0; }
};

// Lets the first n checks pass and interrupts at each later one. With n = 3 the counter reads 3,
// 2, 1 and then 0, so the fourth call is the first to return 1.
class InterruptAfter : public IOpnInterrupt {
public:
    explicit InterruptAfter(int n) : m_nLeft(n) {}
    int CheckOpnInterrupt() override { return m_nLeft-- <= 0 ? 1 : 0; }

private:
    int m_nLeft;
};

}  // namespace

TEST(Mask, RandomMasksAgreeWithThePixelModel)
{
    std::mt19937 rng(12345);
    for (int nIter = 0; nIter < 200; ++nIter) {
        const int nRows = 1 + static_cast<int>(rng() % 12);
        const int nCols = 1 + static_cast<int>(rng() % 40);
        // Densities cycle through 0, 0.3, 0.6 and 0.9, so every fourth mask is empty and others
        // are nearly full.
        const double dDensity = (nIter % 4) * 0.3;
        const tGridMask g = RandomGrid(rng, nRows, nCols, dDensity);
        CMask mask;
        MakeSpanMask(mask, nRows, nCols);
        FillSpans(rng, g, mask);
        // Every third iteration has bounds equal to the whole image, which the rectangle test
        // below treats as a case of its own.
        mask.m_rcBounds = nIter % 3 == 0 ? tImageRect{0, 0, nRows, nCols} : RandomRect(rng, nRows, nCols);
        const tImageRect rc = mask.m_rcBounds;

        std::int64_t nArea = 0;
        bool bBoundsFull = true;
        // The loops go one pixel past the image on every side, so negative and too large
        // coordinates are probed too.
        for (int r = -1; r <= nRows; ++r) {
            for (int c = -1; c <= nCols; ++c) {
                const bool bIn = r >= 0 && r < nRows && c >= 0 && c < nCols && g.At(r, c);
                // The area counts pixels outside the bounds as well: for a mask of spans GetArea
                // sums the spans and leaves the bounds out, while IsInside respects them.
                nArea += bIn;
                const bool bInBounds = bIn && rc.Contains(r, c);
                ASSERT_EQ(mask.IsInside(r, c), bInBounds) << nIter << " " << r << "," << c;
                if (rc.Contains(r, c) && !bIn)
                    bBoundsFull = false;
            }
        }
        EXPECT_EQ(mask.GetArea(), nArea) << nIter;

        std::int64_t nBoundaries = 0;
        for (int r = 0; r < nRows; ++r)
            nBoundaries += static_cast<std::int64_t>(mask[r].size());
        // The stored size is four bytes for each boundary and four for each row, but 0 when no row
        // has a span.
        EXPECT_EQ(mask.GetStoredSize(), nBoundaries ? 4 * (nBoundaries + nRows) : 0);

        // A mask of spans whose bounds are the whole image is never taken
        // as rectangular; otherwise the pixels of the bounds must all be in.
        const bool bExpectRect = rc == tImageRect{0, 0, nRows, nCols} ? false : bBoundsFull;
        // With the flag cleared, the next call has to work the answer out from the spans. Bounds
        // equal to the whole image are answered without setting the flag.
        mask.m_bRectTested = false;
        EXPECT_EQ(mask.IsRectangular(false, true), bExpectRect) << nIter;
        EXPECT_EQ(static_cast<bool>(mask.m_bRectTested), rc != (tImageRect{0, 0, nRows, nCols}));
        EXPECT_EQ(mask.IsRectangular(false, true), bExpectRect) << nIter;  // cached
        // With the second argument false a mask of spans is not rectangular, even where its spans
        // fill the bounds.
        EXPECT_FALSE(mask.IsRectangular(false, false));

        // The mask box: the bounding box of the pixels inside the bounds.
        tImageRect rcBox{rc.nFirstRow, rc.nFirstCol, rc.nFirstRow, rc.nFirstCol};
        bool bAny = false;
        for (int r = rc.nFirstRow; r < rc.nEndRow; ++r) {
            for (int c = rc.nFirstCol; c < rc.nEndCol; ++c) {
                if (!g.At(r, c))
                    continue;
                // The first pixel replaces the starting box rather than joining it, so the corner
                // of the bounds doesn't stretch the result. If no pixel is in, the box stays empty
                // at that corner.
                if (!bAny)
                    rcBox = {r, c, r + 1, c + 1};
                rcBox = rcBox.Union({r, c, r + 1, c + 1});
                bAny = true;
            }
        }
        // The box is expected in image coordinates, not relative to the bounds.
        CImageDesc desc;
        desc.m_nHeight = nRows;
        desc.m_nWidth = nCols;
        desc.FitToMask(mask, false);
        EXPECT_EQ(desc.m_rcMaskBox, rcBox) << nIter;
    }
}

// One mask answers 300 probes that jump between rows and columns, then a left-to-right pass.
// Whatever position an earlier call leaves behind must not change a later answer.
TEST(StarsMask, SequentialTestAgreesWithThePixelModelInAnyOrder)
{
    std::mt19937 rng(777);
    for (int nIter = 0; nIter < 100; ++nIter) {
        const int nRows = 1 + static_cast<int>(rng() % 8);
        const int nCols = 1 + static_cast<int>(rng() % 60);
        const tGridMask g = RandomGrid(rng, nRows, nCols, 0.3);
        CStarsMask mask;
        mask.InitEmpty(nRows, nCols);
        FillSpans(rng, g, mask);
        for (int nProbe = 0; nProbe < 300; ++nProbe) {
            // The remainder runs from 0 to nRows + 1, so r runs from -1 to nRows and both outside
            // rows come up; columns work the same way.
            const int r = static_cast<int>(rng() % static_cast<unsigned>(nRows + 2)) - 1;
            const int c = static_cast<int>(rng() % static_cast<unsigned>(nCols + 2)) - 1;
            const bool bIn = r >= 0 && r < nRows && c >= 0 && c < nCols && g.At(r, c);
            ASSERT_EQ(mask.IsInsideSeq(r, c), bIn) << nIter << " " << r << "," << c;
        }
        // Left to right, as drawing does.
        for (int r = 0; r < nRows; ++r)
            for (int c = 0; c < nCols; ++c)
                ASSERT_EQ(mask.IsInsideSeq(r, c), g.At(r, c));
    }
}

TEST(Mask, EdgeCases)
{
    CMask mask;
    // A whole mask needs no spans: its area is 100 x 200 and its stored size 0.
    mask.InitWhole(100, 200);
    EXPECT_EQ(mask.GetArea(), 20000);
    EXPECT_EQ(mask.GetStoredSize(), 0);
    EXPECT_FALSE(mask.IsInside(100, 0));
    EXPECT_TRUE(mask.IsInside(99, 199));
    EXPECT_TRUE(mask.IsRectangular(true, false));
    EXPECT_TRUE(mask.IsRectangular(true, true));

    // A rectangular crop: the area is that of the rectangle.
    mask.m_rcBounds = {10, 10, 20, 20};
    EXPECT_EQ(mask.GetArea(), 100);
    EXPECT_TRUE(mask.IsInside(10, 19));
    EXPECT_FALSE(mask.IsInside(9, 15));
    EXPECT_FALSE(mask.IsInside(15, 20));
    EXPECT_TRUE(mask.IsRectangular(false, false));
    // The first argument asks for the full image, so a crop fails it although the crop itself is a
    // rectangle.
    EXPECT_FALSE(mask.IsRectangular(true, false));
    EXPECT_TRUE(mask.IsRectangular(false, true));

    CMask spans;
    MakeSpanMask(spans, 10, 50);
    // Row 0 holds columns 3 and 4. Row 1 is open and holds 7 to 49, which is 43 pixels. Row 2
    // holds 1 and 40 to 44.
    spans[0] = {3, 5};
    spans[1] = {7};
    spans[2] = {1, 2, 40, 45};
    EXPECT_TRUE(spans.IsInside(0, 3));
    EXPECT_TRUE(spans.IsInside(0, 4));
    EXPECT_FALSE(spans.IsInside(0, 5));
    EXPECT_FALSE(spans.IsInside(1, 6));
    EXPECT_TRUE(spans.IsInside(1, 49));
    EXPECT_EQ(spans.GetArea(), 2 + 43 + 1 + 5);
    // The three rows have 2 + 1 + 4 = 7 boundaries; with 10 rows that makes 68 bytes, the empty
    // rows included.
    EXPECT_EQ(spans.GetStoredSize(), 4 * (7 + 10));
}

// A row passes when one span, or a chain of touching spans, covers columns 10 to 19 without a gap.
// Spans that end before column 10 are passed over, as in {0, 8, 10, 20}.
TEST(Mask, RectangleTestNeedsTheFirstSpanToReachTheLastColumn)
{
    struct tCase {
        std::vector<int> spans;  // every row of the bounds gets this list
        bool bRect;
    };
    // Bounds: rows 2-4, columns 10-19.
    const tCase cases[] = {
        {{10, 20}, true},          {{5, 25}, true},   {{10}, true},  // open span
        {{0, 8, 10, 20}, true},    {{10, 15}, false},                // ends short of column 19, no other span
        {{10, 15, 30, 40}, false},  // the next span starts beyond the end, but there is a gap
        {{10, 15, 15, 20}, true},   // touching spans continue each other
        {{10, 15, 16, 20}, false}, {{11, 20}, false}, {{}, false},
    };
    for (const auto& c : cases) {
        // A new mask for each case keeps a cached answer from reaching the next one.
        CMask mask;
        MakeSpanMask(mask, 8, 30);
        mask.m_rcBounds = {2, 10, 5, 20};
        // Rows outside the bounds stay empty and must not affect the answer.
        for (int r = 2; r < 5; ++r)
            mask[r] = c.spans;
        EXPECT_EQ(mask.IsRectangular(false, true), c.bRect) << ::testing::PrintToString(c.spans);
    }
}

// Only spans lying wholly inside the region are copied, shifted to its first column: {6, 9}
// becomes {1, 4} when the region starts at column 5. Spans crossing an edge are dropped, not
// trimmed.
TEST(StarsMask, CropFromCopiesSpansInsideTheRegion)
{
    struct tCase {
        std::vector<int> src;
        std::vector<int> dst;
    };
    // Region columns 5-19 of source row 3; the source is 30 columns wide.
    const tCase cases[] = {
        {{3, 9}, {}},  // starts left of the region: skipped
        {{6, 9}, {1, 4}},
        {{6, 9, 12, 14}, {1, 4, 7, 9}},
        {{6, 9, 15, 25, 26, 28}, {1, 4}},  // stops at the span ending beyond the region
        {{3, 9, 12, 14}, {7, 9}},
        {{12}, {}},  // open span runs past the region
    };
    for (const auto& c : cases) {
        CStarsMask source;
        source.InitEmpty(10, 30);
        // Row 3 is the first row of the region, so its spans arrive in row 0 of the crop.
        source[3] = c.src;
        CStarsMask crop;
        crop.InitEmpty(4, 15);
        NoInterrupt noInterrupt;
        EXPECT_TRUE(crop.CropFrom({3, 5, 7, 20}, source, &noInterrupt));
        EXPECT_EQ(crop[0], c.dst) << ::testing::PrintToString(c.src);
        EXPECT_EQ(crop.m_nRows, 4);
    }

    // An open span that ends with a narrower source stays inside the region.
    CStarsMask narrow;
    narrow.InitEmpty(2, 18);
    // The open span ends at the source width, 18, which is within the region's end of 20. The crop
    // is wider than that, so the end must be written out: 12 - 5 = 7 and 18 - 5 = 13.
    narrow[0] = {12};
    CStarsMask crop;
    crop.InitEmpty(2, 15);
    EXPECT_TRUE(crop.CropFrom({0, 5, 2, 20}, narrow, nullptr));
    EXPECT_EQ(crop[0], (std::vector<int>{7, 13}));
}

// Region rows -2 to 4 meet source rows 0 to 2 only in crop rows 2 to 4; the rows above and below
// stay empty.
TEST(StarsMask, CropFromARegionAboveAndBelowTheSource)
{
    CStarsMask source;
    source.InitEmpty(3, 10);
    for (int r = 0; r < 3; ++r)
        source[r] = {r + 1, r + 4};
    CStarsMask crop;
    crop.InitEmpty(7, 10);
    ASSERT_TRUE(crop.CropFrom({-2, 0, 5, 10}, source, nullptr));
    EXPECT_TRUE(crop[0].empty());
    EXPECT_TRUE(crop[1].empty());
    EXPECT_EQ(crop[2], (std::vector<int>{1, 4}));
    EXPECT_EQ(crop[4], (std::vector<int>{3, 6}));
    EXPECT_TRUE(crop[5].empty());
    EXPECT_TRUE(crop[6].empty());
    // Crop row 3 is source row 1, with span {2, 5}.
    EXPECT_TRUE(crop.IsInsideSeq(3, 2));
    EXPECT_FALSE(crop.IsInsideSeq(1, 2));
}

TEST(StarsMask, CropFromCancelledLeavesAnEmptyMask)
{
    CStarsMask source;
    source.InitEmpty(10, 10);
    // The source has a span, so an area of 0 at the end isn't just the area of an empty source.
    source[0] = {1, 3};
    CStarsMask crop;
    crop.InitEmpty(10, 10);
    InterruptAfter interrupt(3);
    EXPECT_FALSE(crop.CropFrom({0, 0, 10, 10}, source, &interrupt));
    EXPECT_EQ(crop.m_nRows, 0);
    EXPECT_EQ(crop.m_nCols, 0);
    EXPECT_EQ(crop.GetArea(), 0);
}

TEST(StarsMask, BackupAndRestore)
{
    CStarsMask mask;
    mask.InitEmpty(4, 10);
    mask[1] = {2, 5};
    mask.SaveBackup(true);
    EXPECT_TRUE(mask.HasBackup());
    // Clear keeps the backup and the row lists, since a row is assigned right after it.
    mask.Clear();
    mask[2] = {0, 1};
    EXPECT_TRUE(mask.RestoreBackup());
    EXPECT_EQ(mask[1], (std::vector<int>{2, 5}));
    // Restoring replaces the rows rather than merging them, so the span added after the backup is
    // gone.
    EXPECT_TRUE(mask[2].empty());
    EXPECT_TRUE(mask.IsInsideSeq(1, 3));

    // A second restore, or one after dropping the backup, changes nothing.
    EXPECT_FALSE(mask.RestoreBackup());
    EXPECT_EQ(mask[1], (std::vector<int>{2, 5}));
    mask.SaveBackup(true);
    // Saving with false drops the backup, so the restore below has nothing to bring back and row 3
    // keeps its edit.
    mask.SaveBackup(false);
    mask[3] = {4, 6};
    EXPECT_FALSE(mask.RestoreBackup());
    EXPECT_EQ(mask[3], (std::vector<int>{4, 6}));
}

TEST(MaskThreads, ConcurrentReadersShareTheCaches)
{
    CStarsMask mask;
    mask.InitEmpty(4, 400);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 400; c += 10)
            mask[r].insert(mask[r].end(), {c, c + 5});
    CMask crop;
    MakeSpanMask(crop, 4, 400);
    // Bounds smaller than the image are needed here: with the whole image as bounds a mask of
    // spans is never rectangular, and no answer would be cached.
    crop.m_rcBounds = {1, 0, 3, 400};
    for (int r = 0; r < 4; ++r)
        crop[r] = {0, 400};

    std::vector<std::thread> threads;
    // Each thread counts in its own element, and the counts are read only after all threads are
    // joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int nPass = 0; nPass < 20; ++nPass) {
                for (int c = 0; c < 400; ++c) {
                    // Odd threads read from right to left, so neighbouring threads pull any shared
                    // position in opposite directions.
                    const int col = (t & 1) ? 399 - c : c;
                    if (mask.IsInsideSeq(1, col) != (col % 10 < 5))
                        ++failures[static_cast<std::size_t>(t)];
                }
                if (!crop.IsRectangular(false, true))
                    ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int n : failures)
        EXPECT_EQ(n, 0);
}

TEST(Mask, CompactSpansKeepsEverySpanInStorageOfItsSize)
{
    CStarsMask mask;
    mask.InitEmpty(4, 30);
    for (int v = 0; v < 40; v += 2)
        mask[1].push_back(v % 30);
    // Shrinking a vector keeps its capacity, so row 1 now has six values in storage for at least
    // twenty.
    mask[1].resize(6);
    mask[2] = {3, 9};
    mask[3].reserve(64);  // room but no spans
    // Vectors compare by content and not by capacity, so this copy shows that compacting changes
    // no span.
    const std::vector<std::vector<int>> before = mask.m_Spans;
    mask.CompactSpans();
    EXPECT_EQ(mask.m_Spans, before);
    for (const auto& spans : mask.m_Spans)
        EXPECT_EQ(spans.capacity(), spans.size());
    EXPECT_TRUE(mask.IsInsideSeq(2, 5));
    EXPECT_FALSE(mask.IsInsideSeq(2, 9));
}
