#include "registration/matching/MatchStars.h"

#include "tests/registration/ReferencePaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <iterator>
#include <random>
#include <vector>

namespace {

std::vector<double> Brightnesses(const CMatchStars& stars)
{
    std::vector<double> out;
    for (int32_t i = 0; i < stars.RowCount(); ++i)
        for (const tMatchStar& s : stars.Row(i))
            out.push_back(s.dBrightness);
    return out;
}

TEST(MatchStars, InsertKeepsColumnOrderAndOneStarPerColumn)
{
    CMatchStars stars;
    stars.SetRowCount(10, 5);
    EXPECT_TRUE(stars.Insert(tMatchStar::At(7.2, 30.0, 1)));
    EXPECT_TRUE(stars.Insert(tMatchStar::At(7.0, 10.0, 2)));
    EXPECT_TRUE(stars.Insert(tMatchStar::At(6.9, 20.4, 3)));
    EXPECT_FALSE(stars.Insert(tMatchStar::At(7.1, 19.6, 9)));  // rounded column 20 taken
    EXPECT_FALSE(stars.Insert(tMatchStar::At(4.4, 5.0, 9)));   // row 4 before the first row
    EXPECT_FALSE(stars.Insert(tMatchStar::At(14.6, 5.0, 9)));  // row 15 past the last
    EXPECT_EQ(stars.Count(), 3);
    ASSERT_EQ(stars.Row(2).size(), 3u);
    EXPECT_EQ(stars.Row(2)[0].nCol, 10);
    EXPECT_EQ(stars.Row(2)[1].nCol, 20);
    EXPECT_EQ(stars.Row(2)[2].nCol, 30);
    EXPECT_EQ(stars.Histogram(), (std::vector<int32_t>{0, 1, 1, 1}));
    std::vector<int32_t> histogram{5};
    // Row 7, columns 15 .. 30: column 20 (brightness 3) counts, column 30 is too faint.
    EXPECT_EQ(CountInRect(stars, {7, 15, 8, 31}, histogram, 2), 1);
    EXPECT_EQ(histogram, (std::vector<int32_t>{5, 0, 0, 1}));
}

// The level a histogram reaches when summed from its top level down until
// it holds nWanted stars: the plain form that LevelHoldingCount must match.
int32_t HistogramLevelForCount(const std::vector<int32_t>& histogram, int64_t nWanted)
{
    int64_t nSum = 0;
    int32_t nLevel = static_cast<int32_t>(histogram.size()) - 1;
    for (; nLevel > 0; --nLevel) {
        nSum += histogram[static_cast<size_t>(nLevel)];
        if (nSum >= nWanted)
            break;
    }
    return std::max(0, nLevel);
}

TEST(MatchStars, LevelsInRectAndTheSearchingCopyMatchTheHistogramCount)
{
    // A field whose brightness runs from negative through fractions to far
    // beyond any sensible histogram length, with ties and a star that is
    // not a number; rectangles of every size, partly or wholly outside.
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> position(-5.0, 205.0);
    const double kBrightness[] = {-3.5, 0.0, 0.4, 1.0, 1.7, 2.0, 7.9, 12.0, 250.5, 4.0e4, 3.0e5, std::nan("")};
    CMatchStars stars;
    stars.SetRowCount(200, 3);
    for (int k = 0; k < 3000; ++k) {
        const double b = k % 3 == 0 ? kBrightness[static_cast<size_t>(k / 3) % std::size(kBrightness)]
                                    : std::uniform_real_distribution<double>(0.0, 60.0)(random);
        stars.Insert(tMatchStar::At(position(random), position(random), b));
    }
    // The searching copy holds the same rows, star for star.
    const CStarRowIndex index(stars);
    ASSERT_EQ(index.FirstRow(), stars.FirstRow());
    ASSERT_EQ(index.RowCount(), stars.RowCount());
    ASSERT_EQ(index.Count(), stars.Count());
    for (int32_t i = 0; i < stars.RowCount(); ++i) {
        const auto& row = stars.Row(i);
        ASSERT_EQ(index.RowEnd(i) - index.RowBegin(i), row.size());
        for (size_t k = 0; k < row.size(); ++k)
            EXPECT_EQ(index.Star(index.RowBegin(i) + k).nCol, row[k].nCol);
        for (const int32_t nCol : {-100, 0, 50, 100, 150, 300}) {
            const auto it = std::lower_bound(row.begin(), row.end(), nCol,
                                             [](const tMatchStar& s, int32_t c) { return s.nCol < c; });
            EXPECT_EQ(index.LowerBound(i, nCol) - index.RowBegin(i), static_cast<size_t>(it - row.begin()));
        }
    }
    std::uniform_int_distribution<int32_t> corner(-20, 220), extent(0, 90);
    std::vector<int32_t> levels{99};  // appended to, never cleared
    for (int k = 0; k < 400; ++k) {
        const int32_t t = corner(random), l = corner(random);
        const tMatchRect rc{t, l, t + extent(random), l + extent(random)};
        const int32_t nMin = k % 4 == 0 ? 2 : 0;
        std::vector<int32_t> histogram;
        const int32_t n = CountInRect(stars, rc, histogram, nMin);
        levels.resize(1);
        ASSERT_EQ(stars.CountLevelsInRect(rc, levels, nMin), n);
        std::vector<int32_t> indexLevels{99};
        ASSERT_EQ(index.CountLevelsInRect(rc, indexLevels, nMin), n);
        EXPECT_EQ(indexLevels, levels);
        ASSERT_EQ(levels.size(), static_cast<size_t>(n) + 1);
        EXPECT_EQ(levels[0], 99);
        levels.erase(levels.begin());
        for (const int64_t nWanted : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{5}, int64_t{n / 2}, int64_t{n} - 1,
                                      int64_t{n}, int64_t{n} + 1, int64_t{n} * 3}) {
            std::vector<int32_t> scratch = levels;
            EXPECT_EQ(LevelHoldingCount(scratch, nWanted), HistogramLevelForCount(histogram, nWanted))
                << "rect " << rc.nTop << ", " << rc.nLeft << " .. " << rc.nBottom << ", " << rc.nRight << ", " << n
                << " stars, " << nWanted << " wanted";
        }
        levels.insert(levels.begin(), 99);
    }
}

TEST(MatchStars, CellLevelsHoldWhatEachCellsRectangleCounts)
{
    // Stars inside and outside a grid of uneven bands (one of them empty),
    // with negative brightness and a brightness that is not a number.
    std::mt19937 random(8);
    std::uniform_real_distribution<double> position(-15.0, 140.0), brightness(-5.0, 90.0);
    CMatchStars stars;
    stars.SetRowCount(170, -20);
    for (int k = 0; k < 2000; ++k)
        stars.Insert(tMatchStar::At(position(random), position(random), k == 3 ? std::nan("") : brightness(random)));
    const CStarRowIndex index(stars);
    const std::vector<int> rowBounds{0, 17, 40, 40, 71, 120}, colBounds{5, 30, 31, 64, 100, 125};
    const CCellStarLevels cells(index, rowBounds, colBounds);
    int32_t nTotal = 0;
    for (int i = 0; i + 1 < static_cast<int>(rowBounds.size()); ++i)
        for (int j = 0; j + 1 < static_cast<int>(colBounds.size()); ++j) {
            const tMatchRect rc{rowBounds[static_cast<size_t>(i)], colBounds[static_cast<size_t>(j)],
                                rowBounds[static_cast<size_t>(i) + 1], colBounds[static_cast<size_t>(j) + 1]};
            std::vector<int32_t> expected, levels{-1};
            const int32_t n = stars.CountLevelsInRect(rc, expected, 0);
            ASSERT_EQ(cells.Append(i, j, levels), n) << i << ", " << j;
            ASSERT_EQ(levels.front(), -1);
            levels.erase(levels.begin());
            std::sort(expected.begin(), expected.end());
            std::sort(levels.begin(), levels.end());
            EXPECT_EQ(levels, expected) << i << ", " << j;
            nTotal += n;
        }
    EXPECT_GT(nTotal, 800);
    EXPECT_LT(nTotal, stars.Count());
}

TEST(MatchStars, DimRowRunsAcrossBlocksAndEnds)
{
    // 100 rows from row 10: bright stars in rows 40 (index 30) and 75
    // (index 65), a faint one in row 12, and a star whose brightness is not
    // a number in row 105 (index 95), which must never be passed over.
    CMatchStars stars;
    stars.SetRowCount(100, 10);
    ASSERT_TRUE(stars.Insert(tMatchStar::At(40.0, 5.0, 50)));
    ASSERT_TRUE(stars.Insert(tMatchStar::At(75.0, 5.0, 80)));
    ASSERT_TRUE(stars.Insert(tMatchStar::At(12.0, 5.0, 2)));
    ASSERT_TRUE(stars.Insert(tMatchStar::At(105.0, 5.0, std::nan(""))));
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    struct tCase {
        int64_t i;
        double dMin;
        int64_t nDown, nUp;
    };
    const tCase cases[] = {
        {0, 10, 1, 1},                           // block 0 holds row index 30: row by row
        {2, 10, 1, 1},                           // the faint star does not count at 10...
        {2, 1, 0, 0},                            // ...but does at 1
        {30, 10, 0, 0},                          // the bright star's row
        {30, 60, 2, 31},                         // dimmer than 60: to the end of block 0 / the start
        {40, 60, 24, 9},                         // block 1 (32..63) is empty
        {65, 60, 0, 0},      {65, 90, 1, 1},     // block 2 holds the star that is not a number: row by row
        {94, 90, 1, 1},      {95, 1e300, 0, 0},  // not a number: never passed over
        {96, 10, 4, 1},                          // block 3 (96..99) is dim: to the end
        {-5, 10, 5, kNone},                      // before the list: up to row 0 going down, none left going up
        {100, 10, kNone, 1},                     // past the list
        {107, 10, kNone, 8},
    };
    for (const tCase& c : cases) {
        EXPECT_EQ(stars.DimRowsDown(c.i, c.dMin), c.nDown) << c.i << " at " << c.dMin;
        EXPECT_EQ(stars.DimRowsUp(c.i, c.dMin), c.nUp) << c.i << " at " << c.dMin;
    }
    // A minimum that is not a number fails every "brightness < minimum"
    // test, so no row of the list is dim.
    EXPECT_EQ(stars.DimRowsDown(3, std::nan("")), 0);
    // Copies keep the runs; an emptied list has no rows left.
    const CMatchStars copy = stars;
    EXPECT_EQ(copy.DimRowsDown(40, 60), 24);
    stars.SetRowCount(5);
    EXPECT_EQ(stars.DimRowsDown(0, 0.0), 5);
    stars.SetRowCount(0);
    EXPECT_EQ(stars.DimRowsDown(0, 0.0), kNone);
}

TEST(MatchStars, CullBrightestTable)
{
    // Levels: 0.5 x2, 1.5 x2, 2.5 x3, 3.5 x1, 7.2 x2 (10 stars).
    CMatchStars stars;
    stars.SetRowCount(20);
    const double b[] = {0.5, 0.5, 1.5, 1.5, 2.5, 2.5, 2.5, 3.5, 7.2, 7.2};
    for (int k = 0; k < 10; ++k)
        stars.Insert(tMatchStar::At(k, 3.0 * k, b[k], k == 0 ? 1 : 3));
    struct tCase {
        double dPercent;
        int32_t nMinKeep, nMinDiameter;
        std::vector<double> kept;
    };
    const tCase cases[] = {
        {0.0, 0, 0, {0.5, 0.5, 1.5, 1.5, 2.5, 2.5, 2.5, 3.5, 7.2, 7.2}},
        {0.0, 0, 1, {0.5, 1.5, 1.5, 2.5, 2.5, 2.5, 3.5, 7.2, 7.2}},  // the size-1 star goes
        {65.0, 0, 0, {3.5, 7.2, 7.2}},                               // target 3: levels 7 and 3
        {75.0, 0, 0, {7.2, 7.2}},                                    // target 2
        {80.0, 4, 0, {3.5, 7.2, 7.2}},                               // level 2 would overflow 4
        {1.0, 0, 0, {1.5, 1.5, 2.5, 2.5, 2.5, 3.5, 7.2, 7.2}},       // target 9: level 0 overflows
        {0.001, 20, 0, {1.5, 1.5, 2.5, 2.5, 2.5, 3.5, 7.2, 7.2}},    // every level fits: below 1 goes
    };
    for (const tCase& c : cases) {
        CMatchStars culled;
        ASSERT_TRUE(CullBrightest(stars, culled, c.dPercent, c.nMinKeep, c.nMinDiameter, nullptr));
        EXPECT_EQ(Brightnesses(culled), c.kept) << c.dPercent << " " << c.nMinKeep;
        EXPECT_EQ(culled.Count(), static_cast<int32_t>(c.kept.size()));
    }
}

TEST(MatchStars, MirrorKeepsRowsInColumnOrder)
{
    CMatchStars stars;
    stars.SetRowCount(2, 10);
    stars.Insert(tMatchStar::At(10.0, 1.25, 1));
    stars.Insert(tMatchStar::At(10.0, 7.5, 2));
    stars.Insert(tMatchStar::At(11.0, 3.0, 3));
    CMatchStars mirrored;
    ASSERT_TRUE(MirrorStars(stars, mirrored, 10, nullptr));
    EXPECT_EQ(mirrored.FirstRow(), 10);
    EXPECT_EQ(mirrored.Count(), 3);
    ASSERT_EQ(mirrored.Row(0).size(), 2u);
    EXPECT_DOUBLE_EQ(mirrored.Row(0)[0].dCol, 2.5);
    EXPECT_EQ(mirrored.Row(0)[0].nCol, 3);
    EXPECT_DOUBLE_EQ(mirrored.Row(0)[1].dCol, 8.75);
    EXPECT_EQ(mirrored.Row(0)[1].nCol, 9);
    EXPECT_DOUBLE_EQ(mirrored.Row(1)[0].dCol, 7.0);
}

TEST(MatchStars, MaskAreaInsideAndMirror)
{
    // 3 x 10, an asymmetric mask.
    const CMatchMask mask(3, 10, {{0, 2, 5, 6}, {}, {7, 10}});
    EXPECT_EQ(mask.Area(), 2 + 1 + 3);
    EXPECT_TRUE(mask.IsInside(0, 1));
    EXPECT_FALSE(mask.IsInside(0, 2));
    EXPECT_TRUE(mask.IsInside(0, 5));
    EXPECT_FALSE(mask.IsInside(1, 5));
    EXPECT_FALSE(mask.IsInside(3, 8));
    const CMatchMask mirrored = mask.Mirrored();
    EXPECT_EQ(mirrored.Spans(0), (std::vector<int32_t>{4, 5, 8, 10}));
    EXPECT_EQ(mirrored.Spans(2), (std::vector<int32_t>{0, 3}));
    EXPECT_EQ(mirrored.Area(), mask.Area());
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 10; ++c)
            EXPECT_EQ(mirrored.IsInside(r, c), mask.IsInside(r, 9 - c)) << r << "," << c;
    EXPECT_EQ(CMatchMask(4, 5).Area(), 20);
    EXPECT_EQ(CMatchMask(4, 5, {}).Area(), 0);
}

}  // namespace
