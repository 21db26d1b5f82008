#include "registration/matching/MatchThread.h"
#include "tests/support/MsgRecorders.h"

#include "platform/MessageTarget.h"
#include "tests/registration/SyntheticFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

struct tRun {
    tMatchSettings settings;
    CMatchProgress progress;
    tMatchThreadParms parms;
};

void RunMatch(tRun& run, const tSyntheticPair& pair)
{
    run.parms.pSettings = &run.settings;
    run.parms.ref = {&pair.ref, &pair.refMask, StarDensity(pair.ref.Count(), pair.refMask.Area())};
    run.parms.image = {&pair.image, &pair.imageMask, 0.0};
    run.parms.pProgress = &run.progress;
    MatchThreadProc(run.parms);
}

// RMS distance between each true image star and the reference star mapped
// by the second forward transform, optionally corrected by the shift grid.
double MapRms(const tMatchThreadParms& parms, const tSyntheticPair& pair, bool bGrid)
{
    double dSum = 0.0;
    for (const auto& [p, q] : pair.truth) {
        CVector m = p + parms.xforms.forward2.Evaluate(p);
        if (bGrid) {
            const auto [i, j] = parms.shiftMx.FindCell(m);
            const CVector shifted = parms.shiftMx.GetShift(i, j, m);
            m = m - (shifted - m);
        }
        dSum += (m - q).Length() * (m - q).Length();
    }
    return std::sqrt(dSum / static_cast<double>(pair.truth.size()));
}

TEST(MatchThread, FindsSimilaritiesOverTheWholeCircle)
{
    struct tCase {
        double dAngle, dScale;
        CVector shift;
    };
    const tCase cases[] = {
        {0.0, 1.0, {13.0, -7.0}}, {0.4, 1.0, {0.0, 0.0}},    {kPi / 2, 1.1, {20.0, 10.0}}, {2.5, 0.8, {-5.0, 30.0}},
        {kPi, 1.0, {0.0, 0.0}},   {-2.0, 1.3, {10.0, 10.0}}, {-0.3, 0.95, {-40.0, 25.0}},
    };
    for (const tCase& c : cases) {
        tSyntheticSpec spec;
        spec.mapping = Similarity(c.dAngle, c.dScale, c.shift, {500.0, 600.0});
        const tSyntheticPair pair = MakeSyntheticPair(spec);
        tRun run;
        RunMatch(run, pair);
        ASSERT_TRUE(run.parms.bSuccess) << c.dAngle << " " << c.dScale;
        EXPECT_LT(MapRms(run.parms, pair, false), 0.1) << c.dAngle << " " << c.dScale;
        EXPECT_LT(MapRms(run.parms, pair, true), 0.1) << c.dAngle << " " << c.dScale;
        EXPECT_NEAR(run.parms.xforms.forward.GetScale(), c.dScale, 1e-3);
    }
}

TEST(MatchThread, FindsScalesShearAndPartialOverlap)
{
    const CVector c{500.0, 600.0};
    // Largest RMS of the polynomial alone and with the shift grid. Where
    // the frames overlap partly, the grid's estimated cells at the edge of
    // the overlap extrapolate; with the shear a merged candidate brought one
    // wrong pair that the outlier test kept, and the grid corrects that.
    struct tCase {
        const char* pszName;
        std::function<CVector(const CVector&)> mapping;
        int nStars;
        double dPolyMax, dGridMax;
    };
    const tCase cases[] = {
        {"scale 0.5", Similarity(1.0, 0.5, {0.0, 0.0}, c), 1500, 0.1, 0.1},
        {"scale 2", Similarity(-1.2, 2.0, {0.0, 0.0}, c), 3000, 0.1, 0.1},
        {"overlap 40%", Similarity(0.2, 1.0, {0.0, 0.6 * 1200}, c), 2000, 0.1, 0.25},
        {"overlap 60% diagonal", Similarity(3.0, 1.0, {300.0, 350.0}, c), 2000, 0.1, 0.1},
        {"shear",
         [c](const CVector& p) {
             const double r = p.dRow - c.dRow, q = p.dCol - c.dCol;
             return CVector{c.dRow + 1.02 * r + 0.08 * q + 4.0, c.dCol - 0.03 * r + 0.97 * q - 9.0};
         },
         1500, 2.0, 0.1},
    };
    for (const tCase& tc : cases) {
        tSyntheticSpec spec;
        spec.mapping = tc.mapping;
        spec.nStars = tc.nStars;
        const tSyntheticPair pair = MakeSyntheticPair(spec);
        tRun run;
        RunMatch(run, pair);
        ASSERT_TRUE(run.parms.bSuccess) << tc.pszName;
        EXPECT_LT(MapRms(run.parms, pair, false), tc.dPolyMax) << tc.pszName;
        EXPECT_LT(MapRms(run.parms, pair, true), tc.dGridMax) << tc.pszName;
    }
}

TEST(MatchThread, ShiftGridCorrectsRadialDistortion)
{
    const CVector c{500.0, 600.0};
    const double k = 3.0 / std::pow(780.0, 3);  // about 3 px at the corners
    tSyntheticSpec spec;
    spec.nStars = 3000;
    spec.mapping = [=](const CVector& p) {
        const CVector s = Similarity(0.7, 1.0, {5.0, -5.0}, c)(p);
        const double r = (s - c).Length();
        return c + (1.0 + k * r * r) * (s - c);
    };
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    tRun run;
    RunMatch(run, pair);
    ASSERT_TRUE(run.parms.bSuccess);
    const double dPoly = MapRms(run.parms, pair, false);
    const double dGrid = MapRms(run.parms, pair, true);
    EXPECT_LT(dGrid, dPoly);
    EXPECT_LT(dGrid, 0.25);
}

TEST(MatchThread, RefinementPostsTheProgressOfFillingCells)
{
    tSyntheticSpec spec;
    spec.mapping = Similarity(0.3, 1.0, {6.0, -4.0}, {500.0, 600.0});
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    CRecordingMsgSink sink;
    tRun run{{}, CMatchProgress(&sink), {}};
    RunMatch(run, pair);
    ASSERT_TRUE(run.parms.bSuccess);

    // The matching steps count to 30; filling the grid counts its cells, the
    // measured ones first, up to the cell count once every cell is filled.
    const int64_t nCells = int64_t{run.parms.shiftMx.GetRowCount()} * run.parms.shiftMx.GetColCount();
    ASSERT_NE(nCells, CMatchProgress::kStepTotal);
    int nFill = 0;
    bool bComplete = false;
    for (const tWorkerMsg& msg : sink.Messages()) {
        const auto* pStep = std::get_if<tStepProgressMsg>(&msg.payload);
        ASSERT_NE(pStep, nullptr);
        if (pStep->nSteps == CMatchProgress::kStepTotal)
            continue;
        ++nFill;
        EXPECT_GT(pStep->nStep, 0);
        EXPECT_LE(pStep->nStep, pStep->nSteps);
        bComplete = bComplete || (pStep->nSteps == nCells && pStep->nStep == nCells);
    }
    EXPECT_GT(nFill, 0);
    EXPECT_TRUE(bComplete);
}

}  // namespace

namespace {

TEST(MatchThread, FailsWithoutACommonPattern)
{
    struct tCase {
        const char* pszName;
        int nRefStars, nImageStars;
    };
    const tCase cases[] = {
        {"unrelated fields", 800, 800},
        {"too few image stars", 800, 4},
    };
    for (const tCase& c : cases) {
        tSyntheticSpec refSpec;
        refSpec.nStars = c.nRefStars;
        refSpec.mapping = [](const CVector& p) { return p; };
        tSyntheticSpec otherSpec = refSpec;
        otherSpec.nStars = c.nImageStars;
        otherSpec.nSeed = 99;
        const tSyntheticPair a = MakeSyntheticPair(refSpec);
        const tSyntheticPair b = MakeSyntheticPair(otherSpec);
        tRun run;
        run.parms.pSettings = &run.settings;
        run.parms.ref = {&a.ref, &a.refMask, StarDensity(a.ref.Count(), a.refMask.Area())};
        run.parms.image = {&b.image, &b.imageMask, 0.0};
        run.parms.pProgress = &run.progress;
        MatchThreadProc(run.parms);
        EXPECT_FALSE(run.parms.bSuccess) << c.pszName;
    }
}

}  // namespace

namespace {

TEST(MatchThread, SmallMapsAreTriedOnlyWhenEnoughStarsBackThem)
{
    struct tCase {
        int64_t nPairs;
        int32_t nPass, nMinSize;
        int64_t nFewerStars;
        bool bTried;
    };
    const tCase cases[] = {
        {8, 0, 8, 8, true},                          // 8 pairs: always
        {7, 10, 7, 7, true},                         // last pass with a minimum size below 8
        {7, 10, 8, 7, false},                        // last pass, minimum 8, no stars to spare
        {7, 8, 8, 100, true},                        // 93 >= 7 / 4 + 1 and pass 8 >= 8
        {7, 7, 8, 100, false},                       // pass 7 < 2 x 7 - 6
        {4, 2, 5, 10, true},                         // 6 >= 2 and pass 2 >= 2
        {4, 1, 5, 10, false},  {5, 9, 8, 6, false},  // 1 < 5 / 4 + 1: too few stars beyond the map's
        {5, 9, 8, 7, true},                          // 2 >= 2
    };
    for (const tCase& c : cases)
        EXPECT_EQ(TrySmallMap(c.nPairs, c.nPass, c.nMinSize, c.nFewerStars), c.bTried)
            << c.nPairs << " pairs, pass " << c.nPass << ", minimum " << c.nMinSize << ", stars " << c.nFewerStars;
}

TEST(MatchThread, SecondTransformsTurnQuadraticAtOneHundredPairs)
{
    // Pairs from a mapping with a quadratic term, on a 10-column lattice;
    // with bRowsOnTwoLines every pair lies on row 0 or 10, where a quadratic
    // fit is singular.
    auto pairs = [](int n, bool bRowsOnTwoLines) {
        CBasedVectorLst out;
        for (int k = 0; k < n; ++k) {
            const double r = bRowsOnTwoLines ? 10.0 * (k % 2) : 10.0 * (k / 10), c = 10.0 * (k % 10) + (k % 3);
            out.push_back({r, c, 3.0 + 1e-4 * r * r, -2.0 + 1e-4 * r * c});
        }
        return out;
    };
    struct tCase {
        const char* pszName;
        int n;
        bool bTwoLines;
        int nOrder;
    };
    const tCase cases[] = {
        {"99 pairs", 99, false, 1},
        {"100 pairs", 100, false, 2},
        {"100 pairs on two rows", 100, true, 1},
    };
    for (const tCase& c : cases) {
        const CBasedVectorLst p = pairs(c.n, c.bTwoLines);
        tMatchXforms xf;
        ASSERT_TRUE(xf.forward.Fit(p, false)) << c.pszName;
        ASSERT_TRUE(FitSecondTransforms(xf, p)) << c.pszName;
        EXPECT_EQ(xf.forward2.GetOrder(), c.nOrder) << c.pszName;
        EXPECT_EQ(xf.reverse2.GetOrder(), c.nOrder) << c.pszName;
        // The first reverse transform undoes the first forward one.
        const CVector q = xf.forward.Apply({40.0, 60.0});
        const CVector back = xf.reverse.Apply(q);
        EXPECT_NEAR(back.dRow, 40.0, 1e-9) << c.pszName;
        EXPECT_NEAR(back.dCol, 60.0, 1e-9) << c.pszName;
        if (c.nOrder == 2) {
            // The quadratic follows the pairs exactly.
            for (const CBasedVector& v : p) {
                const CVector t = xf.forward2.Apply({v.dBaseRow, v.dBaseCol});
                EXPECT_NEAR(t.dRow, v.TipRow(), 1e-6);
                EXPECT_NEAR(t.dCol, v.TipCol(), 1e-6);
            }
        }
    }
    // Too few pairs for any fit.
    tMatchXforms xf;
    EXPECT_FALSE(FitSecondTransforms(xf, pairs(2, false)));
}

}  // namespace

namespace {

TEST(MatchThread, RefinementRetriesWithHalfSizeCellsWhenFewCellsHavePairs)
{
    // A 600 x 600 image whose stars all lie in its top-left 60 x 60 corner,
    // the reference the same stars moved by (5, 13). The density cap sets
    // cells of 40 pixels: the stars fill only 4 cells among 225, too few to
    // accept. The retry with cells of 20 pixels measures 9 cells and
    // accepts.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(2.0, 58.0);
    CMatchStars image, ref;
    image.SetRowCount(600);
    ref.SetRowCount(600);
    CMapBuildLst candidate;
    const CVector offset{5.0, 13.0};
    for (int k = 0; k < 100; ++k) {
        const CVector q{u(rng), u(rng)};
        const CVector p = q + offset;
        if (!image.Insert(tMatchStar::At(q.dRow, q.dCol, 100)))
            continue;
        ref.Insert(tMatchStar::At(p.dRow, p.dCol, 100));
        candidate.m_Pairs.push_back({p.dRow, p.dCol, -offset.dRow, -offset.dCol});
    }
    const CMatchMask mask(600, 600);
    tMatchSettings settings;
    tMatchThreadParms parms;
    parms.pSettings = &settings;
    parms.ref = {&ref, &mask, StarDensity(ref.Count(), mask.Area())};
    parms.image = {&image, &mask, 0.0};
    CPolyXform forward(1);
    ASSERT_TRUE(forward.Fit(candidate.m_Pairs, false));
    parms.xforms.forward = forward;
    parms.xforms.forward2 = forward;
    parms.xforms.reverse.SetInverseOf(forward);
    parms.xforms.reverse2.SetInverseOf(forward);
    GetMapCentre(mask, candidate, parms.centre, parms.dRadius);

    bool bDistortion = true;
    ASSERT_TRUE(RefineMatch(parms, candidate, settings.dSectorProportion, parms.ref.dDensity, true, bDistortion));
    EXPECT_FALSE(bDistortion);
    EXPECT_EQ(parms.shiftMx.m_nAccepted, 1);
    EXPECT_EQ(parms.shiftMx.GetRowCount(), 30);
    EXPECT_EQ(parms.shiftMx.GetColCount(), 30);
    EXPECT_EQ(parms.shiftMx.CountValid(), 9);
}

}  // namespace

namespace {

TEST(MatchThread, AMapMustPairTheStarsAndTheBrightestFarBeyondChance)
{
    // Image stars and reference stars of the overlap, pairs, chance pairs,
    // RMS, brightest stars and their pairs.
    struct tCase {
        const char* pszName;
        tStarAgreement a;
        bool bExplains;
    };
    const tCase cases[] = {
        {"true pair", {1000, 1000, 950, 5.0, 0.1, 100, 98}, true},
        {"noisy frames: most detections are noise", {12659, 9473, 663, 69.5, 0.57, 100, 99}, true},
        {"sparse frames full of hot pixels", {2311, 5301, 33, 8.0, 0.83, 100, 24}, true},
        {"chance pairs of unrelated fields", {1087, 1076, 10, 5.8, 0.6, 100, 3}, false},
        {"as many pairs as chance gives", {924, 800, 32, 35.8, 0.97, 100, 5}, false},
        {"four deviations beyond chance", {1000, 1000, 45, 25.0, 0.5, 100, 100}, true},
        {"just under four deviations", {1000, 1000, 44, 25.0, 0.5, 100, 100}, false},
        {"the brightest stars pair only by chance", {1000, 1000, 200, 25.0, 0.5, 100, 5}, false},
        {"sparse unrelated fields: a few pairs where chance gives none", {145, 69, 5, 0.2, 0.93, 100, 5}, false},
        {"a fair share of the brightest", {1000, 1000, 200, 2.0, 0.3, 100, 15}, true},
        {"under a fair share of the brightest", {1000, 1000, 200, 2.0, 0.3, 100, 14}, false},
        {"few stars, no chance pair", {5, 5, 4, 0.0, 0.1, 5, 4}, true},
        {"too few pairs to tell", {5, 5, 3, 0.0, 0.1, 5, 3}, false},
        {"nothing in the overlap", {0, 0, 0, 0.0, 0.0, 0, 0}, false},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(ExplainsStars(c.a), c.bExplains) << c.pszName;
}

TEST(MatchThread, StarAgreementCountsPairsOfTheMapAndOfChance)
{
    tSyntheticSpec spec;
    spec.mapping = Similarity(0.3, 1.0, {6.0, -4.0}, {500.0, 600.0});
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    tRun run;
    RunMatch(run, pair);
    ASSERT_TRUE(run.parms.bSuccess);

    const std::optional<tStarAgreement> a = MeasureStarAgreement(run.parms, kAgreementRadius);
    ASSERT_TRUE(a);
    // Every true pair is found, tightly; the image's spurious stars and the
    // reference stars it misses are in the counts but not paired.
    EXPECT_GE(a->nPaired, static_cast<int32_t>(pair.truth.size()) - 5);
    EXPECT_LE(a->nPaired, std::min(a->nImageStars, a->nRefStars));
    EXPECT_GT(a->nImageStars, a->nPaired);
    EXPECT_LT(a->dRms, 0.05);
    EXPECT_LT(a->dChancePaired, 0.02 * a->nPaired);
    EXPECT_EQ(a->nBright, kAgreementBright);
    EXPECT_GE(a->nBrightPaired, 90);
    EXPECT_TRUE(ExplainsStars(*a));

    // The same map against the stars of another sky pairs only by chance.
    tSyntheticSpec otherSpec = spec;
    otherSpec.nSeed = 77;
    const tSyntheticPair other = MakeSyntheticPair(otherSpec);
    run.parms.image = {&other.image, &other.imageMask, 0.0};
    const std::optional<tStarAgreement> b = MeasureStarAgreement(run.parms, kAgreementRadius);
    ASSERT_TRUE(b);
    EXPECT_GT(b->nImageStars, 1000);
    EXPECT_LT(b->nPaired, b->dChancePaired + 4 * std::sqrt(b->dChancePaired + 1));
    EXPECT_GT(b->dRms, 0.5);
    EXPECT_LT(b->nBrightPaired, 20);
    EXPECT_FALSE(ExplainsStars(*b));

    // Image stars outside the image's mask are not counted.
    const CMatchMask topHalf(1000, 1200, [] {
        std::vector<std::vector<int32_t>> spans(1000);
        for (int r = 0; r < 500; ++r)
            spans[static_cast<size_t>(r)] = {0, 1200};
        return spans;
    }());
    run.parms.image = {&pair.image, &topHalf, 0.0};
    const std::optional<tStarAgreement> c = MeasureStarAgreement(run.parms, kAgreementRadius);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->nImageStars, a->nImageStars / 2, a->nImageStars / 10);
    EXPECT_LT(c->nRefStars, a->nRefStars * 6 / 10);
}

TEST(MatchThread, BrightnessOrderIsTheStableSortsOrder)
{
    // Lists with many ties (a few brightness values, signed zeros), read
    // part way and all the way, and one holding a brightness that is not a
    // number.
    std::mt19937 random(5);
    for (const size_t nStars : {size_t{1}, size_t{7}, size_t{399}, size_t{400}, size_t{401}, size_t{3000}}) {
        for (const bool bNan : {false, true}) {
            std::vector<tMatchStar> stars(nStars);
            for (size_t k = 0; k < nStars; ++k) {
                const int v = std::uniform_int_distribution<int>(0, 40)(random);
                stars[k].dBrightness = v == 0 ? -0.0 : v == 1 ? 0.0 : static_cast<double>(v % 9) * 1.5;
            }
            if (bNan)
                stars[nStars / 2].dBrightness = std::nan("");
            std::vector<const tMatchStar*> list;
            for (const tMatchStar& star : stars)
                list.push_back(&star);
            std::vector<const tMatchStar*> sorted = list;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const tMatchStar* x, const tMatchStar* y) { return x->dBrightness > y->dBrightness; });
            CBrightnessOrder order(list);
            for (size_t n = 0; n < nStars; ++n)
                ASSERT_EQ(list[order[n]], sorted[n]) << n << " of " << nStars << (bNan ? " with NaN" : "");
        }
    }
}

TEST(MatchAgreementThreads, SeveralThreadsCountAsOne)
{
    // The counts, sums and brightest stars of a match and of another sky,
    // also with brightness ties everywhere, are the same on 1 and on 8
    // threads, to the last bit.
    tSyntheticSpec spec;
    spec.mapping = Similarity(0.3, 1.0, {6.0, -4.0}, {500.0, 600.0});
    const tSyntheticPair pair = MakeSyntheticPair(spec);
    tRun run;
    RunMatch(run, pair);
    ASSERT_TRUE(run.parms.bSuccess);
    tSyntheticSpec otherSpec = spec;
    otherSpec.nSeed = 77;
    const tSyntheticPair other = MakeSyntheticPair(otherSpec);
    CMatchStars tied;
    tied.SetRowCount(pair.image.RowCount(), pair.image.FirstRow());
    for (int32_t i = 0; i < pair.image.RowCount(); ++i)
        for (tMatchStar star : pair.image.Row(i)) {
            star.dBrightness = std::floor(star.dBrightness / 50.0);
            tied.Append(i, star);
        }

    for (const CMatchStars* pImage : {&pair.image, &other.image, static_cast<const CMatchStars*>(&tied)}) {
        run.parms.image = {pImage, &pair.imageMask, 0.0};
        run.parms.nThreads = 1;
        const std::optional<tStarAgreement> one = MeasureStarAgreement(run.parms, kAgreementRadius);
        run.parms.nThreads = 8;
        const std::optional<tStarAgreement> eight = MeasureStarAgreement(run.parms, kAgreementRadius);
        ASSERT_TRUE(one && eight);
        EXPECT_GT(one->nImageStars, 1000);
        EXPECT_EQ(one->nImageStars, eight->nImageStars);
        EXPECT_EQ(one->nRefStars, eight->nRefStars);
        EXPECT_EQ(one->nPaired, eight->nPaired);
        EXPECT_EQ(one->dChancePaired, eight->dChancePaired);
        EXPECT_EQ(one->dRms, eight->dRms);
        EXPECT_EQ(one->nBright, eight->nBright);
        EXPECT_EQ(one->nBrightPaired, eight->nBrightPaired);
    }
}

TEST(MatchThreadThreads, AMatchOnSeveralThreadsIsTheMatchOfOne)
{
    // A distorted pair (quadratic transforms, a grid rebuilt) and a plain
    // one: the match, its star agreement measured on 8 threads, must give
    // the single thread's transforms and grid exactly.
    const CVector c{500.0, 600.0};
    const double k = 3.0 / std::pow(780.0, 3);
    tSyntheticSpec distorted;
    distorted.nStars = 3000;
    distorted.mapping = [=](const CVector& p) {
        const CVector s = Similarity(0.7, 1.0, {5.0, -5.0}, c)(p);
        const double r = (s - c).Length();
        return c + (1.0 + k * r * r) * (s - c);
    };
    tSyntheticSpec plain;
    plain.mapping = Similarity(-1.2, 1.02, {-7.0, 3.0}, {480.0, 610.0});
    for (const tSyntheticSpec* pSpec : {&distorted, &plain}) {
        const tSyntheticPair pair = MakeSyntheticPair(*pSpec);
        tRun one, eight;
        one.parms.nThreads = 1;
        eight.parms.nThreads = 8;
        RunMatch(one, pair);
        RunMatch(eight, pair);
        ASSERT_TRUE(one.parms.bSuccess);
        ASSERT_TRUE(eight.parms.bSuccess);
        const tMatchXforms& a = one.parms.xforms;
        const tMatchXforms& b = eight.parms.xforms;
        for (const auto& [pA, pB] : {std::pair{&a.forward, &b.forward}, std::pair{&a.reverse, &b.reverse},
                                     std::pair{&a.forward2, &b.forward2}, std::pair{&a.reverse2, &b.reverse2}}) {
            ASSERT_EQ(pA->GetOrder(), pB->GetOrder());
            EXPECT_TRUE(pA->Coefficients()[0] == pB->Coefficients()[0] &&
                        pA->Coefficients()[1] == pB->Coefficients()[1]);
        }
        const CShiftMx& ga = one.parms.shiftMx;
        const CShiftMx& gb = eight.parms.shiftMx;
        ASSERT_EQ(ga.RowBounds(), gb.RowBounds());
        ASSERT_EQ(ga.ColBounds(), gb.ColBounds());
        for (int i = 0; i < ga.GetRowCount(); ++i)
            for (int j = 0; j < ga.GetColCount(); ++j)
                EXPECT_EQ(ga.Cell(i, j), gb.Cell(i, j)) << i << ", " << j;
        EXPECT_EQ(ga.m_nRejectedCount, gb.m_nRejectedCount);
        EXPECT_EQ(ga.m_dMeanError, gb.m_dMeanError);
        EXPECT_EQ(one.parms.centre.dRow, eight.parms.centre.dRow);
        EXPECT_EQ(one.parms.centre.dCol, eight.parms.centre.dCol);
        EXPECT_EQ(one.parms.dRadius, eight.parms.dRadius);
    }
}

}  // namespace

namespace {

TEST(MatchThread, SharpenedCellsFollowTheBrightPairs)
{
    // Four measured cells whose vote put them 0.3 px off. Three stars in
    // four are faint, and their pairs lie 0.3 px off along the rows (as
    // blended faint stars do); one in four is bright and exact. One bright
    // star has a second reference star within the pairing tolerance of its
    // partner: it cannot be paired. The cells come out at the bright
    // pairs' shift, the faint ones weighing almost nothing.
    const CVector trueShift{1.3, -0.7};
    CMatchStars image, ref;
    image.SetRowCount(260, -30);
    ref.SetRowCount(260, -30);
    int k = 0;
    for (int r = 10; r < 200; r += 12)
        for (int c = 10; c < 200; c += 12, ++k) {
            const bool bBright = k % 4 == 0;
            const double dRow = r + 0.3, dCol = c + 0.4;
            image.Insert(tMatchStar::At(dRow, dCol, bBright ? 500.0 : 20.0));
            ref.Insert(tMatchStar::At(dRow + trueShift.dRow + (bBright ? 0.0 : 0.3), dCol + trueShift.dCol,
                                      bBright ? 500.0 : 20.0));
            if (k == 40)
                ref.Insert(tMatchStar::At(dRow + trueShift.dRow + 0.6, dCol + trueShift.dCol + 0.2, 500.0));
        }
    ASSERT_EQ(k, 256);
    const CMatchMask mask(200, 200);
    tMatchSettings settings;
    tMatchThreadParms parms;
    parms.pSettings = &settings;
    parms.ref = {&ref, &mask, 0.0};
    parms.image = {&image, &mask, 0.0};
    CShiftMx& grid = parms.shiftMx;
    grid.Init({0, 0, 200, 200}, 100);
    ASSERT_EQ(grid.GetRowCount() * grid.GetColCount(), 4);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            CShiftVector& cell = grid.Cell(i, j);
            cell.m_nStatus = ShiftMeasured;
            cell.m_nPairCount = 20;
            cell.m_position = {50.0 + 100 * i, 50.0 + 100 * j};
            cell.m_shift = trueShift + CVector{0.25, -0.2};
        }
    SharpenMeasuredCells(parms);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const CShiftVector& cell = grid.Cell(i, j);
            EXPECT_EQ(cell.m_nStatus, ShiftMeasured);
            EXPECT_EQ(cell.m_nPairCount, 20);
            EXPECT_NEAR(cell.m_shift.dRow, trueShift.dRow, 0.005) << i << ", " << j;
            EXPECT_NEAR(cell.m_shift.dCol, trueShift.dCol, 0.005) << i << ", " << j;
            // The position is the mean of the cell's paired stars.
            EXPECT_GE(cell.m_position.dRow, 100.0 * i);
            EXPECT_LT(cell.m_position.dRow, 100.0 * (i + 1));
            EXPECT_GE(cell.m_position.dCol, 100.0 * j);
            EXPECT_LT(cell.m_position.dCol, 100.0 * (j + 1));
        }

    // Too few pairs (a cell whose stars have no partners) keeps its shift.
    CMatchStars far;
    far.SetRowCount(260, -30);
    parms.ref = {&far, &mask, 0.0};
    const CShiftVector before = grid.Cell(0, 0);
    SharpenMeasuredCells(parms);
    EXPECT_EQ(grid.Cell(0, 0), before);
}

}  // namespace
