#include "registration/stars/StarExtraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <tuple>

namespace {

// A run over a small image held whole in the band: background 100, the
// given pixels set, and a stars mask of those pixels.
struct tMaskRun {
    tStarRun run;
    std::vector<std::vector<int>> mask;
    std::vector<CStarInfo> found;

    tMaskRun(int nRows, int nCols, const std::vector<std::tuple<int, int, int>>& pixels)
    {
        run.nRows = nRows;
        run.nCols = nCols;
        run.nMaxValue = 256;  // brightness handed over unscaled
        run.nD = 20;
        run.State.assign(static_cast<std::size_t>(nRows),
                         std::vector<std::uint8_t>(static_cast<std::size_t>(nCols), StateExcluded));
        run.Level.assign(static_cast<std::size_t>(nRows),
                         std::vector<std::int32_t>(static_cast<std::size_t>(nCols), 100));
        mask.assign(static_cast<std::size_t>(nRows), {});
        for (auto [r, c, v] : pixels) {
            run.Level[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = v;
            run.State[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = StateCandidate;
        }
        // Spans from the candidate pixels.
        for (int r = 0; r < nRows; ++r) {
            bool bIn = false;
            for (int c = 0; c <= nCols; ++c) {
                const bool b =
                    c < nCols && run.State[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] == StateCandidate;
                if (b != bIn) {
                    mask[static_cast<std::size_t>(r)].push_back(c);
                    bIn = b;
                }
            }
        }
        run.pMaskSpans = &mask;
    }
    int Scan()
    {
        CStarScanner scanner(run, [this](const CStarInfo& s) { found.push_back(s); });
        int n = 0;
        for (int r = 0; r < run.nRows; ++r)
            n += scanner.ScanMaskUnit(r, 0, run.nCols);
        return n;
    }
};

// Full detection with the given gap level, on levels up to 4000 over a
// background level (every percentile up to 90), with every pixel of the
// state map a candidate.
void SetUpFullDetection(tStarRun& run, int nGap, int nBackground)
{
    run.pMaskSpans = nullptr;
    run.nGap = nGap;
    run.dGap = 0.05;
    run.dDensity = 0.5;
    run.dVariation = 1.0;
    run.nMaxValue = 4095;
    run.lv = {};
    run.lv.nP01 = run.lv.nP10 = run.lv.nP25 = run.lv.nP50 = run.lv.nP75 = run.lv.nP90 = nBackground;
    run.lv.nP99 = 1000;
    run.lv.nP9999 = run.lv.nP100 = 4000;
    run.lv.nRange = 4000 - nBackground;
    for (auto& row : run.State)
        std::fill(row.begin(), row.end(), StateCandidate);
}

}  // namespace

TEST(StarExtraction, MaskRegionBrightnessIsAboutTheFifteenBrightestPixels)
{
    struct tCase {
        const char* szName;
        int nPixels;
        int nStep;  // level step between pixels, brightest first
        double dExpect;
    };
    // Regions of n pixels in three rows. With distinct levels the
    // brightness region grows one pixel a pass and stops at exactly the 15
    // brightest. With one peak over a flat plateau it jumps to all 20: the
    // sum less 5 x the lowest, plus the square root of that. A 10-pixel
    // region is reached whole in its last pass, which meets no border
    // pixel; the region's lowest level then stands in for the five missing.
    auto sum = [](int n, int nStep, int nFrom) {
        double d = 0;
        for (int i = 0; i < n; ++i)
            d += nFrom - nStep * i;
        return d;
    };
    const tCase cases[] = {
        {"15 pixels", 15, 10, sum(15, 10, 1140)},
        {"20 pixels, distinct levels", 20, 10, sum(15, 10, 1190)},
        {"20 pixels, peak on a plateau", 20, 0, 2000 + 19 * 1000 - 5 * 1000 + 70},
        {"10 pixels", 10, 10, sum(10, 10, 1090) + 5 * 1000},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.szName);
        std::vector<std::tuple<int, int, int>> pixels;
        for (int i = 0; i < c.nPixels; ++i) {
            const int v = c.nStep == 0 ? (i == 0 ? 2000 : 1000) : 1000 + c.nStep * (c.nPixels - 1 - i);
            pixels.emplace_back(5 + i % 3, 5 + i / 3, v);
        }
        tMaskRun t(20, 20, pixels);
        EXPECT_EQ(t.Scan(), 1);
        ASSERT_EQ(t.found.size(), 1u);
        EXPECT_DOUBLE_EQ(t.found[0].m_dBrightness, c.dExpect);
        // The region's pixels became star pixels.
        EXPECT_EQ(t.run.State[5][5], StateStar);
    }
}

TEST(StarExtraction, MaskRegionWiderThanTheLargestStarIsRejected)
{
    std::vector<std::tuple<int, int, int>> pixels;
    for (int c = 2; c < 30; ++c)
        pixels.emplace_back(4, c, 500 + c);
    tMaskRun t(10, 40, pixels);
    t.run.nD = 20;
    t.Scan();
    EXPECT_TRUE(t.found.empty());
    EXPECT_EQ(t.run.State[4][10], StateRejected);
}

TEST(StarExtraction, PeakInTheLastColumnIsNeverTried)
{
    for (int nPeakCol : {19, 12}) {
        SCOPED_TRACE(nPeakCol);
        tMaskRun t(20, 20, {});
        SetUpFullDetection(t.run, 45, 100);
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 20; ++c) {
                const double d2 = (r - 10) * (r - 10) + (c - nPeakCol) * (c - nPeakCol);
                t.run.Level[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    100 + static_cast<int>(3000 * std::exp(-d2 / 4.0));
            }
        CStarScanner scanner(t.run, [&t](const CStarInfo& s) { t.found.push_back(s); });
        int nTried = 0;
        for (int r = 0; r < 20; ++r)
            nTried += scanner.ScanUnit(r, 0, 19);
        if (nPeakCol == 19) {
            EXPECT_EQ(nTried, 0);
            EXPECT_TRUE(t.found.empty());
        } else {
            EXPECT_GE(nTried, 1);
            ASSERT_EQ(t.found.size(), 1u);
            EXPECT_NEAR(t.found[0].m_dRow, 10.5, 0.05);
            EXPECT_NEAR(t.found[0].m_dCol, 12.5, 0.05);
        }
    }
}

TEST(StarExtraction, RegionWithoutBorderPixelsEndsItsPasses)
{
    // A bright blob whose surroundings cannot be read (outside the crop
    // mask): its region meets no border pixel, so there is no border level
    // to go on from.
    tMaskRun t(12, 12, {});
    SetUpFullDetection(t.run, 10, 0);
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 12; ++c) {
            const bool bBlob = r >= 5 && r <= 7 && c >= 4 && c <= 6;
            t.run.Level[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                bBlob ? (r == 6 && c == 5 ? 3000 : 2900) : (c < 2 ? 0 : IStarImage::kNoLevel);
        }
    CStarScanner scanner(t.run, [&t](const CStarInfo& s) { t.found.push_back(s); });
    for (int r = 0; r < 12; ++r)
        scanner.ScanUnit(r, 0, 11);
    EXPECT_TRUE(t.found.empty());
    for (const auto& row : t.run.State)
        for (std::uint8_t s : row)
            EXPECT_TRUE(s == StateCandidate || s == StateRejected || s == StateStar) << int(s);
}

// The scan tries a peak when it rises the minimum rise (here 45) above the
// lower of its two valleys: a small hill on a long falling slope is tried
// for the deep valley after it, a hill whose valleys both lie close below it
// is not, whatever background wobbles around them.
TEST(StarExtraction, ScanTriesPeaksByTheirDeeperValley)
{
    struct tCase {
        const char* szName;
        std::vector<int> profile;  // levels of row 1 from column 0; the last one beyond
        int nTried;
    };
    const std::vector<tCase> cases = {
        {"wobbling background", {100, 103, 101, 104, 100, 102, 99, 103, 101, 100, 102, 100}, 0},
        {"hill close above both valleys", {100, 102, 101, 130, 140, 135, 138, 120, 110, 101, 103, 100}, 0},
        {"small hill on a long falling slope", {100, 112, 110, 130, 150, 145, 148, 120, 90, 60, 30, 10, 12, 10, 11}, 1},
        {"hills above a deep valley on either side", {100, 102, 60, 40, 41, 39, 70, 80, 88, 84, 86, 85, 86}, 2},
    };
    for (const tCase& k : cases) {
        SCOPED_TRACE(k.szName);
        const int nCols = 40;
        tMaskRun t(3, nCols, {});
        t.run.nD = 10;
        SetUpFullDetection(t.run, 45, 0);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < nCols; ++c) {
                const std::size_t i = static_cast<std::size_t>(c);
                t.run.Level[static_cast<std::size_t>(r)][i] = r == 1 ? k.profile[std::min(i, k.profile.size() - 1)] : 0;
            }
        CStarScanner scanner(t.run, [&t](const CStarInfo& s) { t.found.push_back(s); });
        EXPECT_EQ(scanner.ScanUnit(1, 0, nCols - 1), k.nTried);
    }
}

// Extractions worked ahead, against a state map where every pixel is still
// a candidate, must give exactly what the extraction in turn gives: taken
// where nothing in their box has changed since, and worked again where an
// earlier star (a close neighbour, or pixels already taken by a star of
// another unit, also just on the border of a region) has touched it.
TEST(StarExtraction, WorkedAheadOutcomesMatchTheExtractionInTurn)
{
    const int H = 90, W = 150;
    const std::vector<std::pair<int, int>> units = {{0, 75}, {74, W - 1}};
    auto setUp = [&](tStarRun& run) {
        run.nRows = H;
        run.nCols = W;
        run.nD = 15;
        run.State.assign(H, std::vector<std::uint8_t>(W, StateCandidate));
        run.Level.assign(H, std::vector<std::int32_t>(W, 100));
        SetUpFullDetection(run, 45, 100);
        // Stars on a grid, some with a close neighbour whose region meets
        // theirs, some saturated, on a wobbling background.
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                double v = 100 + (r * 7 + c * 13) % 9;
                for (int sr = 8; sr < H; sr += 14)
                    for (int sc = 8; sc < W; sc += 14) {
                        const int k = sr * 3 + sc;
                        const double dPeak = 300 + (k * 37) % 4000;
                        const double dr = r + 0.5 - (sr + 0.3), dc = c + 0.5 - (sc + 0.6);
                        v += dPeak * std::exp(-(dr * dr + dc * dc) / 3.0);
                        if (k % 3 == 0) {  // the close neighbour
                            const double er = r + 0.5 - (sr + 2.1), ec = c + 0.5 - (sc + 3.4);
                            v += 0.6 * dPeak * std::exp(-(er * er + ec * ec) / 2.5);
                        }
                    }
                run.Level[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    static_cast<std::int32_t>(std::min(v, 4000.0));
            }
    };
    // The extractions a unit's work ahead finds on a fresh map.
    auto workAhead = [&](int r, std::pair<int, int> unit) {
        tStarRun fresh;
        setUp(fresh);
        CStarScanner worker(fresh, [](const CStarInfo&) { ADD_FAILURE() << "working ahead hands nothing over"; });
        std::vector<CStarScanner::tKnownStar> known;
        worker.ScanUnitAhead(r, unit.first, unit.second, known);
        return known;
    };
    auto compare = [&](const std::function<void(tStarRun&)>& take) {
        tStarRun inTurn, ahead;
        setUp(inTurn);
        setUp(ahead);
        take(inTurn);
        take(ahead);
        std::vector<CStarInfo> foundInTurn, foundAhead;
        CStarScanner scanner(inTurn, [&](const CStarInfo& s) { foundInTurn.push_back(s); });
        CStarScanner taker(ahead, [&](const CStarInfo& s) { foundAhead.push_back(s); });
        CStarScanner worker(ahead, [](const CStarInfo&) { ADD_FAILURE() << "working ahead hands nothing over"; });
        std::size_t nKnown = 0;
        for (int r = 0; r < H; ++r) {
            for (auto [c0, c1] : units) {
                std::vector<CStarScanner::tKnownStar> known;
                worker.ScanUnitAhead(r, c0, c1, known);
                nKnown += known.size();
                taker.UseKnown(&known);
                EXPECT_EQ(taker.ScanUnit(r, c0, c1), scanner.ScanUnit(r, c0, c1)) << r;
            }
        }
        EXPECT_GT(nKnown, 40u);
        ASSERT_EQ(foundAhead.size(), foundInTurn.size());
        EXPECT_GT(foundInTurn.size(), 40u);
        for (std::size_t i = 0; i < foundInTurn.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(foundAhead[i].m_nRow, foundInTurn[i].m_nRow);
            EXPECT_EQ(foundAhead[i].m_nCol, foundInTurn[i].m_nCol);
            EXPECT_EQ(foundAhead[i].m_dRow, foundInTurn[i].m_dRow);
            EXPECT_EQ(foundAhead[i].m_dCol, foundInTurn[i].m_dCol);
            EXPECT_EQ(foundAhead[i].m_dBrightness, foundInTurn[i].m_dBrightness);
            EXPECT_EQ(foundAhead[i].m_nSize, foundInTurn[i].m_nSize);
        }
        EXPECT_EQ(ahead.State, inTurn.State);
    };

    {
        SCOPED_TRACE("neighbours and pixels taken inside regions");
        compare([](tStarRun& run) {
            for (int r = 20; r < 24; ++r)
                for (int c = 34; c < 38; ++c)
                    run.State[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = StateStar;
            for (int c = 60; c < 70; ++c)
                run.State[50][static_cast<std::size_t>(c)] = StateRejected;
        });
    }
    {
        // The column just right of the first star's region holds border
        // pixels its passes met: taken there, they end its growth.
        SCOPED_TRACE("pixels taken on the border of a region");
        std::vector<CStarScanner::tKnownStar> known;
        for (int r = 0; r < H && known.empty(); ++r) {
            known = workAhead(r, units[0]);
            known.erase(std::remove_if(known.begin(), known.end(),
                                       [](const CStarScanner::tKnownStar& k) { return !k.bStar || k.nRows < 5; }),
                        known.end());
        }
        ASSERT_FALSE(known.empty());
        const CStarScanner::tKnownStar box = known.front();
        int nRight = -1;
        for (int i = 0; i < box.nRows; ++i)
            for (int j = 0; j < box.nCols; ++j)
                if (box.States[static_cast<std::size_t>(i * box.nCols + j)] == (StateStar | CStarScanner::kKnownRegion))
                    nRight = std::max(nRight, box.nCol0 + j);
        ASSERT_GE(nRight, 0);
        compare([&box, nRight](tStarRun& run) {
            for (int r = box.nRow0; r < box.nRow0 + box.nRows; ++r)
                run.State[static_cast<std::size_t>(r)][static_cast<std::size_t>(nRight + 1)] = StateStar;
        });
        // Rejected pixels of earlier regions, inside the box and on its
        // border, leave the outcome as it is: it is taken, and must match.
        compare([&box, nRight](tStarRun& run) {
            for (int r = box.nRow0; r < box.nRow0 + box.nRows; ++r) {
                run.State[static_cast<std::size_t>(r)][static_cast<std::size_t>(nRight + 1)] = StateRejected;
                run.State[static_cast<std::size_t>(r)][static_cast<std::size_t>(nRight)] = StateRejected;
            }
        });
    }
}

TEST(StarExtraction, NoisyBackgroundLeavesOnlySettledStatesAndFindsTheStars)
{
    // Noise hills rising far above the minimum rise: most of their growth
    // passes run out into the background and fail, on a pixel above their
    // upper level or on the largest extent, and must leave every pixel
    // they touched as it was. The stars stand out and are found.
    const int H = 90, W = 120;
    tMaskRun t(H, W, {});
    SetUpFullDetection(t.run, 150, 1000);
    unsigned nSeed = 12345u;
    auto noise = [&nSeed] {
        nSeed = nSeed * 1103515245u + 12345u;
        return static_cast<int>((nSeed >> 16) % 401u) - 200;
    };
    const std::vector<std::pair<double, double>> stars{{20.3, 30.6}, {45.5, 80.2}, {70.8, 25.4}, {60.1, 100.7}};
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            double v = 1000.0 + noise();
            for (auto [sr, sc] : stars) {
                const double d2 = (r + 0.5 - sr) * (r + 0.5 - sr) + (c + 0.5 - sc) * (c + 0.5 - sc);
                v += 2800.0 * std::exp(-d2 / (2 * 1.5 * 1.5));
            }
            t.run.Level[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = static_cast<int>(v);
        }
    CStarScanner scanner(t.run, [&t](const CStarInfo& s) { t.found.push_back(s); });
    int nTried = 0;
    for (int r = 0; r < H; ++r)
        nTried += scanner.ScanUnit(r, 0, W - 1);
    EXPECT_GT(nTried, 100);
    for (const auto& row : t.run.State)
        for (std::uint8_t s : row)
            ASSERT_TRUE(s == StateCandidate || s == StateRejected || s == StateStar) << int(s);
    for (const auto& star : stars) {
        const auto sr = star.first, sc = star.second;
        const bool bFound = std::any_of(t.found.begin(), t.found.end(), [&](const CStarInfo& s) {
            return std::abs(s.m_dRow - sr) < 0.5 && std::abs(s.m_dCol - sc) < 0.5;
        });
        EXPECT_TRUE(bFound) << sr << ", " << sc;
    }
}
