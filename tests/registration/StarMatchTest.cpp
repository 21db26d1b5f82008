#include "registration/matching/MatchThread.h"
#include "registration/matching/StarMatch.h"

#include "tests/registration/ReferencePaths.h"
#include "tests/registration/SyntheticFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A set with the given descriptors, filed into the last level of sets.
CNbrStarSet* File(CNbrStarSetsAry& sets, const tMatchSettings& settings, std::vector<double> angles)
{
    auto pSet = std::make_unique<CNbrStarSet>(&settings, nullptr);
    SetDescriptors(*pSet, {1.0, 1.4, 0.8, 1.2, 0.9, 1.1}, std::move(angles));
    CNbrStarSet* pRaw = pSet.get();
    sets.FileSet(std::move(pSet));
    return pRaw;
}

bool ShareBucket(const CNbrStarSet& a, const CNbrStarSet& b)
{
    for (int32_t n : a.BucketCodes())
        if (std::find(b.BucketCodes().begin(), b.BucketCodes().end(), n) != b.BucketCodes().end())
            return true;
    return false;
}

TEST(StarMatch, MatchLevelsComparesEachPairOfLevelsOnce)
{
    tMatchSettings settings;
    const double E = settings.dTolerance;
    CMatchStars one;
    one.SetRowCount(2);
    one.Insert(tMatchStar::At(0.0, 0.0, 10));
    CNbrStarSetsAry ref(&one, 3, 100.0, &settings, true);
    CNbrStarSetsAry image(&one, 3, 100.0, &settings, false);
    const std::vector<double> shape{0.3, 1.1, -0.7, 2.1, 0.5, -1.3};
    auto bent = [&](double d) {
        std::vector<double> a = shape;
        a[0] += d;
        return a;
    };

    // Pass 0: one level on each side.
    ref.AddLevel(0);
    image.AddLevel(0);
    CNbrStarSet* R0 = File(ref, settings, shape);
    CNbrStarSet* I0 = File(image, settings, shape);
    CStarMatchLst list;
    ASSERT_TRUE(MatchLevels(list, ref, image, E, nullptr));
    EXPECT_EQ(R0->m_pBestMatch, I0);
    EXPECT_EQ(R0->m_dBestScore, 0.0);
    EXPECT_EQ(list.Sets(), std::vector<CNbrStarSet*>{R0});

    // Forget R0's match: were reference level 0 compared with image level 0
    // again, it would find I0 (an exact match) once more.
    R0->m_pBestMatch = nullptr;
    R0->m_dBestScore = kInf;

    // Pass 1: level 1 on both sides. R0 meets only I1 now; R1 meets I0 and
    // I1; R2 is too far from everything and stays out of the list.
    ref.AddLevel(1);
    image.AddLevel(1);
    CNbrStarSet* R1 = File(ref, settings, shape);
    CNbrStarSet* R2 = File(ref, settings, bent(3 * E));
    CNbrStarSet* I1 = File(image, settings, bent(E / 3));
    ASSERT_TRUE(ShareBucket(*R0, *I1));
    ASSERT_TRUE(MatchLevels(list, ref, image, E, nullptr));
    EXPECT_EQ(R0->m_pBestMatch, I1);
    EXPECT_NEAR(R0->m_dBestScore, E / 3, 1e-12);
    EXPECT_EQ(R1->m_pBestMatch, I0);
    EXPECT_EQ(R1->m_dBestScore, 0.0);
    EXPECT_EQ(R2->m_pBestMatch, nullptr);
    // Each set once, by ascending best score.
    EXPECT_EQ(list.Sets(), (std::vector<CNbrStarSet*>{R1, R0}));
}

TEST(StarMatch, MatchLevelRangeKeepsABetterEarlierMatch)
{
    tMatchSettings settings;
    const double E = settings.dTolerance;
    CMatchStars one;
    one.SetRowCount(2);
    one.Insert(tMatchStar::At(0.0, 0.0, 10));
    CNbrStarSetsAry ref(&one, 3, 100.0, &settings, true);
    CNbrStarSetsAry image(&one, 3, 100.0, &settings, false);
    const std::vector<double> shape{0.3, 1.1, -0.7, 2.1, 0.5, -1.3};
    ref.AddLevel(0);
    image.AddLevel(0);
    CNbrStarSet* R = File(ref, settings, shape);
    std::vector<double> near = shape;
    near[2] += E / 2;
    File(image, settings, near);
    // R already holds a better match than anything here: the cap is its own
    // best score, so nothing changes and it is not placed again.
    CNbrStarSet earlier(&settings, nullptr);
    R->m_pBestMatch = &earlier;
    R->m_dBestScore = E / 4;
    CStarMatchLst list;
    ASSERT_TRUE(MatchLevelRange(list, ref, image, 0, 0, 0, 0, E, nullptr));
    EXPECT_EQ(R->m_pBestMatch, &earlier);
    EXPECT_EQ(R->m_dBestScore, E / 4);
    EXPECT_TRUE(list.Empty());
    // Ranges beyond the levels built are empty, not errors.
    EXPECT_TRUE(MatchLevelRange(list, ref, image, 1, 5, 0, 3, E, nullptr));
    EXPECT_TRUE(list.Empty());
}

// A reference and image field related by a similarity, without missing or
// extra stars, and the sets of k = 3 neighbours around a reference star and
// around its image.
struct tSeedFixture {
    tMatchSettings settings;
    std::function<CVector(const CVector&)> mapping;
    tSyntheticPair pair;
    const tMatchStar* pRefCentre = nullptr;
    const tMatchStar* pImageCentre = nullptr;
    std::unique_ptr<CNbrStarSet> pRefSet, pImageSet;

    explicit tSeedFixture(int nStars = 600)
    {
        tSyntheticSpec spec;
        spec.nStars = nStars;
        spec.dDropFraction = 0.0;
        spec.dExtraFraction = 0.0;
        mapping = Similarity(0.5, 1.2, {20.0, -15.0}, {500.0, 600.0});
        spec.mapping = mapping;
        pair = MakeSyntheticPair(spec);
        // The faintest star near the middle, so that most stars are
        // bright enough to be its neighbours.
        double dBest = kInf;
        for (int32_t i = 400; i < 600; ++i)
            for (const tMatchStar& s : pair.ref.Row(i))
                if (s.dCol > 450 && s.dCol < 750 && s.dBrightness < dBest) {
                    dBest = s.dBrightness;
                    pRefCentre = &s;
                }
        const CVector q = mapping(pRefCentre->Centroid());
        const int32_t r = static_cast<int32_t>(std::floor(q.dRow + 0.5));
        for (const tMatchStar& s : pair.image.Row(r))
            if (std::fabs(s.dCol - q.dCol) < 1e-6)
                pImageCentre = &s;
        pRefSet = std::make_unique<CNbrStarSet>(&settings, pair.ref, pRefCentre, 3, 0.0, 1e4, nullptr, 0.0);
        pImageSet = std::make_unique<CNbrStarSet>(&settings, pair.image, pImageCentre, 3, 0.0, 1e4, nullptr, 0.0);
        pRefSet->m_pBestMatch = pImageSet.get();
        // Real fields match with some error; the growth threshold is 1.5
        // times it.
        pRefSet->m_dBestScore = 0.04;
    }

    // Whether every pair of the map joins a reference star to its image.
    ::testing::AssertionResult AllPairsTrue(const CMapBuildLst& map) const
    {
        for (const CBasedVector& v : map.m_Pairs) {
            const CVector q = mapping({v.dBaseRow, v.dBaseCol});
            if (std::fabs(q.dRow - v.TipRow()) > 1e-6 || std::fabs(q.dCol - v.TipCol()) > 1e-6)
                return ::testing::AssertionFailure() << "false pair at " << v.dBaseRow << "," << v.dBaseCol;
        }
        return ::testing::AssertionSuccess();
    }
};

TEST(StarMatch, SeedMapJoinsCentreAndNeighboursInOrder)
{
    const tSeedFixture f;
    ASSERT_NE(f.pImageCentre, nullptr);
    ASSERT_EQ(f.pRefSet->Neighbours().size(), 3u);
    const std::unique_ptr<CMapBuildLst> pMap = SeedMap(*f.pRefSet);
    ASSERT_EQ(pMap->Size(), 4);
    EXPECT_EQ(pMap->m_pSeed, f.pRefSet.get());
    // The reference star is the base, the image star the tip.
    EXPECT_EQ(pMap->m_Pairs[0].dBaseRow, f.pRefCentre->dRow);
    EXPECT_EQ(pMap->m_Pairs[0].dBaseCol, f.pRefCentre->dCol);
    EXPECT_NEAR(pMap->m_Pairs[0].TipRow(), f.pImageCentre->dRow, 1e-9);
    EXPECT_NEAR(pMap->m_Pairs[0].TipCol(), f.pImageCentre->dCol, 1e-9);
    for (size_t j = 0; j < 3; ++j)
        EXPECT_EQ(pMap->m_Pairs[j + 1].dBaseRow, f.pRefSet->Neighbours()[j].pStar->dRow);
    EXPECT_TRUE(f.AllPairsTrue(*pMap));
    // The fitted affine transform is the similarity.
    ASSERT_TRUE(pMap->m_pXform);
    EXPECT_NEAR(pMap->m_pXform->GetScale(), 1.2, 1e-9);
    const CVector p{100.0, 900.0};
    const CVector q = pMap->m_pXform->Apply(p);
    EXPECT_NEAR((q - f.mapping(p)).Length(), 0.0, 1e-6);
}

TEST(StarMatch, GrowMapAddsTrueNeighboursFromEitherSide)
{
    // The sparser side (per pixel of the reference frame) grows: the
    // reference when its density is at most scale^2 x the image's, else the
    // image through the inverse transform. Pairs always keep the reference
    // star as base; at most 10 neighbours are tried.
    struct tCase {
        const char* pszName;
        double dRefDensity, dImageDensity;
    };
    const tCase cases[] = {
        {"from the reference", 1e-4, 1e-3},
        {"from the image", 1e-2, 1e-4},
    };
    for (const tCase& c : cases) {
        tSeedFixture f;
        std::unique_ptr<CMapBuildLst> pMap = SeedMap(*f.pRefSet);
        const tMatchSide ref{&f.pair.ref, &f.pair.refMask, c.dRefDensity};
        const tMatchSide image{&f.pair.image, &f.pair.imageMask, c.dImageDensity};
        ASSERT_TRUE(GrowMap(*pMap, ref, image, f.settings, nullptr)) << c.pszName;
        EXPECT_GE(pMap->Size(), 4 + 6) << c.pszName;
        EXPECT_LE(pMap->Size(), 4 + 10) << c.pszName;
        EXPECT_TRUE(f.AllPairsTrue(*pMap)) << c.pszName;
    }
}

TEST(StarMatch, GrowMapRefusesPairsThatBendTheSeedsShape)
{
    // The same seed against an image whose stars away from the seed moved
    // outward: the triangles with the seed's neighbours no longer agree, so
    // nothing is added.
    tSeedFixture f;
    tSyntheticPair moved;
    moved.image.SetRowCount(f.pair.image.RowCount());
    moved.imageMask = f.pair.imageMask;
    const CVector c = f.pImageCentre->Centroid();
    for (int32_t i = 0; i < f.pair.image.RowCount(); ++i)
        for (const tMatchStar& s : f.pair.image.Row(i)) {
            const double d = (s.Centroid() - c).Length();
            const bool bSeed =
                &s == f.pImageCentre || std::any_of(f.pImageSet->Neighbours().begin(), f.pImageSet->Neighbours().end(),
                                                    [&s](const CNbrStar& nb) { return nb.pStar == &s; });
            // Every other star moves away from the seed centre by 15 %.
            const double k = bSeed || d == 0.0 ? 1.0 : 1.15;
            tMatchStar t =
                tMatchStar::At(c.dRow + k * (s.dRow - c.dRow), c.dCol + k * (s.dCol - c.dCol), s.dBrightness, s.nSize);
            moved.image.Insert(t);
        }
    // Re-seat the image seed on the moved copy (its stars did not move).
    const tMatchStar* pCentre = nullptr;
    for (const tMatchStar& s : moved.image.Row(f.pImageCentre->nRow))
        if (s.dCol == f.pImageCentre->dCol)
            pCentre = &s;
    ASSERT_NE(pCentre, nullptr);
    CNbrStarSet imageSet(&f.settings, moved.image, pCentre, 3, 0.0, 1e4, nullptr, 0.0);
    f.pRefSet->m_pBestMatch = &imageSet;
    std::unique_ptr<CMapBuildLst> pMap = SeedMap(*f.pRefSet);
    ASSERT_EQ(pMap->Size(), 4);
    const tMatchSide ref{&f.pair.ref, &f.pair.refMask, 1e-4};
    const tMatchSide image{&moved.image, &moved.imageMask, 1e-3};
    ASSERT_TRUE(GrowMap(*pMap, ref, image, f.settings, nullptr));
    EXPECT_EQ(pMap->Size(), 4);
}

TEST(StarMatch, BuildMapsKeepsGrownMapsOfTheMinimumSizeLargestFirst)
{
    tSeedFixture f(1500);
    const tMatchSettings& s = f.settings;
    CNbrStarSetsAry refSets(&f.pair.ref, s.nNbrStars, 1200, &s, true);
    CNbrStarSetsAry imageSets(&f.pair.image, s.nNbrStars, 1200, &s, false);
    CStarMatchLst list;
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t n = std::max(s.nNbrStars + 1, (1500 << i) / 1024 * 20);
        ASSERT_TRUE(refSets.BuildLevel(i, n, true, s.nSetBudget, nullptr));
        ASSERT_TRUE(imageSets.BuildLevel(i, n, true, s.nSetBudget, nullptr));
        ASSERT_TRUE(MatchLevels(list, refSets, imageSets, s.dTolerance, nullptr));
    }
    ASSERT_FALSE(list.Empty());
    // Exact fields match exactly; a real match has some error.
    for (CNbrStarSet* pSet : list.Sets())
        pSet->m_dBestScore = std::max(pSet->m_dBestScore, 0.04);
    const tMatchSide ref{&f.pair.ref, &f.pair.refMask, StarDensity(f.pair.ref.Count(), f.pair.refMask.Area())};
    const tMatchSide image{&f.pair.image, &f.pair.imageMask,
                           StarDensity(f.pair.image.Count(), f.pair.imageMask.Area())};
    CMapBuildLstLst maps;
    ASSERT_TRUE(BuildMaps(list, ref, image, s, 8, maps, nullptr));
    ASSERT_FALSE(maps.empty());
    for (size_t k = 0; k < maps.size(); ++k) {
        EXPECT_GE(maps[k]->Size(), 8);
        if (k > 0) {
            EXPECT_LE(maps[k]->Size(), maps[k - 1]->Size());
        }
    }
    // The largest map is the true one, its seeds merged into it.
    EXPECT_TRUE(f.AllPairsTrue(*maps[0]));
    EXPECT_GT(maps[0]->Size(), 14);

    // No set below the tolerance: no map at all, and the old output goes.
    for (CNbrStarSet* pSet : list.Sets())
        pSet->m_dBestScore = s.dTolerance;
    ASSERT_TRUE(BuildMaps(list, ref, image, s, 8, maps, nullptr));
    EXPECT_TRUE(maps.empty());
}

// An image cell of 10 x 10 stars 20 pixels apart, and reference stars
// displaced from each image star by (dr, dc): the vote for each pair is
// that displacement.
struct tCellFixture {
    CMatchStars image, ref;
    tMatchRect rc{0, 0, 200, 200};
    tCellFixture(int dr, int dc)
    {
        image.SetRowCount(260, -30);
        ref.SetRowCount(260, -30);
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                image.Insert(tMatchStar::At(5.0 + 20 * i, 5.0 + 20 * j, 100));
                ref.Insert(tMatchStar::At(5.0 + 20 * i + dr, 5.0 + 20 * j + dc, 100));
            }
    }
};

// The pairing of one cell as a plain search of the lists' rows does it,
// one image star after another: what FindPairs must do, whatever it keeps
// between radii and cells.
int32_t PlainRound(double d)
{
    return static_cast<int32_t>(std::floor(std::clamp(d + 0.5, -1.0e9, 1.0e9)));
}

void PlainFindPairs(const CMatchStars& imageStars, const CMatchStars& movedRef, const tMatchRect& rc,
                    const CPolyXform* pLocal, int32_t nStartRadius, int32_t nStep, int32_t nMaxRadius, int32_t nLimit,
                    int32_t nRefLevel, int32_t nImageLevel, double dMinRatio, int32_t nNeeded, CBucketAry& votes,
                    CShiftVector& cell)
{
    int32_t ra = std::min(nStartRadius, nLimit);
    int32_t rm = std::min(nMaxRadius, nLimit);
    nStep = std::max(1, nStep);
    const double w = votes.CellWidth();
    while (ra <= rm) {
        votes.Reset(ra);
        int64_t u = 0, nVoters = 0, nAttempts = 0;
        for (int32_t row = std::max(rc.nTop, imageStars.FirstRow());
             row < rc.nBottom && row - imageStars.FirstRow() < imageStars.RowCount(); ++row) {
            for (const tMatchStar& p : imageStars.Row(row - imageStars.FirstRow())) {
                if (p.nCol < rc.nLeft)
                    continue;
                if (p.nCol >= rc.nRight)
                    break;
                if (p.dBrightness < nImageLevel)
                    continue;
                ++u;
                const CVector e = pLocal != nullptr ? pLocal->Evaluate(p.Centroid()) : CVector{};
                const int32_t er = PlainRound(e.dRow), ec = PlainRound(e.dCol);
                bool bVoted = false;
                const int32_t r0 = std::max(p.nRow + er - ra - movedRef.FirstRow(), 0);
                const int32_t r1 = std::min(p.nRow + er + ra - 1 - movedRef.FirstRow(), movedRef.RowCount() - 1);
                for (int32_t i = r0; i <= r1; ++i) {
                    const auto& refRow = movedRef.Row(i);
                    auto it = std::lower_bound(refRow.begin(), refRow.end(), p.nCol + ec - ra,
                                               [](const tMatchStar& s, int32_t c) { return s.nCol < c; });
                    for (; it != refRow.end() && it->nCol <= p.nCol + ec + ra - 1; ++it) {
                        if (it->dBrightness < nRefLevel)
                            continue;
                        ++nAttempts;
                        if (votes.Vote(it->Centroid(), p.Centroid(), e) && !bVoted) {
                            bVoted = true;
                            ++nVoters;
                        }
                    }
                }
            }
        }
        rm = std::min(rm, nLimit);
        ra += nStep;
        const bool bLast = ra > rm;
        tVotePeak peak;
        if (nVoters == 0 || !votes.FindPeak(peak, bLast))
            continue;
        const int64_t v = peak.nPairCount;
        const double dRatio = static_cast<double>(v) / static_cast<double>(nVoters);
        cell.m_dPairRatio = dRatio;
        const CVector e = pLocal != nullptr ? pLocal->Evaluate(peak.ptPosition) : CVector{};
        const double B = std::max(std::fabs(peak.ptShift.dRow - e.dRow), std::fabs(peak.ptShift.dCol - e.dCol));
        if (v < nNeeded && !(w > 2 * B && v >= nNeeded - 1))
            continue;
        const bool bLocalAgrees = pLocal != nullptr && w > B;
        const bool bRatioOk =
            dRatio >= dMinRatio ||
            (v >= 2 * nNeeded && (pLocal != nullptr || (v >= 2 * nNeeded + 1 && dRatio >= dMinRatio / 2)));
        const bool bNotNoise = !(nAttempts > 5 * u && static_cast<double>(u) > 2.5 * static_cast<double>(v) &&
                                 static_cast<double>(v) < 2.5 * nNeeded);
        const bool bAccept = bLocalAgrees || ((bLast || v >= u / 2) && bRatioOk && bNotNoise && v <= 2 * nVoters);
        if (bAccept) {
            cell.m_nStatus = ShiftMeasured;
            cell.m_nPairCount = static_cast<int32_t>(v);
            cell.m_position = peak.ptPosition;
            cell.m_shift = peak.ptShift;
            return;
        }
    }
}

TEST(StarMatch, FindPairsMatchesThePlainRowSearch)
{
    // A crowded field whose reference is shifted by a smooth field plus
    // noise, with strays on both sides and a spread of brightness; every
    // cell of a grid over it, with and without a local transform, at
    // several levels, radii and steps, one scratch kept for all of them.
    std::mt19937 random(31);
    std::uniform_real_distribution<double> position(-20.0, 320.0), noise(-0.6, 0.6), brightness(0.0, 80.0);
    CMatchStars image, ref;
    image.SetRowCount(400, -50);
    ref.SetRowCount(400, -50);
    for (int k = 0; k < 2500; ++k) {
        const double r = position(random), c = position(random), b = brightness(random);
        image.Insert(tMatchStar::At(r, c, b));
        ref.Insert(
            tMatchStar::At(r + 3.4 + 0.01 * c + noise(random), c - 2.6 + 0.005 * r + noise(random), b + noise(random)));
        if (k % 4 == 0)
            ref.Insert(tMatchStar::At(position(random), position(random), brightness(random)));
        if (k % 5 == 0)
            image.Insert(tMatchStar::At(position(random), position(random), brightness(random)));
    }
    std::vector<CVector> points, shifts;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const CVector p{60.0 * i, 60.0 * j};
            points.push_back(p);
            shifts.push_back({3.4 + 0.01 * p.dCol, -2.6 + 0.005 * p.dRow});
        }
    CPolyXform local(1);
    ASSERT_TRUE(local.FitPoints(points, shifts));

    const CStarRowIndex imageIndex(image), refIndex(ref);
    tPairScratch scratch;
    int nMeasured = 0, nCells = 0;
    for (int nCase = 0; nCase < 8; ++nCase) {
        const CPolyXform* pLocal = nCase % 2 == 0 ? &local : nullptr;
        const int32_t nLevel = nCase % 4 < 2 ? 0 : 30;
        const int32_t nStart = 3 + nCase % 3, nStep = 1 + nCase % 3, nMax = 6 + 2 * (nCase % 4);
        const int32_t nNeeded = nCase % 3 == 2 ? 45 : 4;
        for (int32_t top = -10; top < 310; top += 40)
            for (int32_t left = -10; left < 310; left += 40) {
                const tMatchRect rc{top, left, top + 40, left + 40};
                CBucketAry plainVotes(CBucketAry::SizeForRadius(24, 1), 1), votes(CBucketAry::SizeForRadius(24, 1), 1);
                CShiftVector plainCell, cell;
                PlainFindPairs(image, ref, rc, pLocal, nStart, nStep, nMax, 20, nLevel, nLevel / 2, 0.3, nNeeded,
                               plainVotes, plainCell);
                FindPairs(imageIndex, refIndex, rc, pLocal, nStart, nStep, nMax, 20, nLevel, nLevel / 2, 0.3, nNeeded,
                          votes, cell, scratch);
                ++nCells;
                nMeasured += plainCell.m_nStatus == ShiftMeasured;
                EXPECT_EQ(cell, plainCell) << "case " << nCase << ", cell at " << top << ", " << left;
                EXPECT_EQ(votes.ActiveSize(), plainVotes.ActiveSize()) << "case " << nCase;
            }
    }
    // Both outcomes must be well represented for the comparison to count.
    EXPECT_GT(nMeasured, nCells / 5);
    EXPECT_LT(nMeasured, nCells * 9 / 10);
}

TEST(StarMatch, FindPairsAcceptsARingPeakOnlyOnTheLastRadius)
{
    // Radius 4 with cells 1 pixel wide: a displacement of 4 in a coordinate
    // lies on the outer interior ring of the vote grid; with radius 6 it is
    // inside. The grid's active size tells the radius that was accepted.
    struct tCase {
        const char* pszName;
        int dr, dc, nMaxRadius, nNeeded;
        bool bMeasured;
        int nAcceptedRadius;
    };
    const tCase cases[] = {
        {"ring peak, last radius", -4, 1, 4, 5, true, 4},
        {"ring peak, wider radius follows", -4, 1, 6, 5, true, 6},
        {"inner peak", -2, 1, 6, 5, true, 4},
        {"too few pairs", -2, 1, 6, 200, false, 0},
    };
    for (const tCase& c : cases) {
        const tCellFixture f(c.dr, c.dc);
        CBucketAry votes(CBucketAry::SizeForRadius(8, 1), 1);
        CShiftVector cell;
        FindPairs(f.image, f.ref, f.rc, nullptr, 4, 2, c.nMaxRadius, 100, 0, 0, 0.5, c.nNeeded, votes, cell);
        EXPECT_EQ(cell.m_nStatus == ShiftMeasured, c.bMeasured) << c.pszName;
        if (!c.bMeasured)
            continue;
        CBucketAry expected(CBucketAry::SizeForRadius(8, 1), 1);
        EXPECT_EQ(votes.ActiveSize(), expected.Reset(c.nAcceptedRadius)) << c.pszName;
        EXPECT_EQ(cell.m_nPairCount, 100) << c.pszName;
        EXPECT_NEAR(cell.m_shift.dRow, c.dr, 1e-9) << c.pszName;
        EXPECT_NEAR(cell.m_shift.dCol, c.dc, 1e-9) << c.pszName;
        EXPECT_DOUBLE_EQ(cell.m_dPairRatio, 1.0) << c.pszName;
    }
}

}  // namespace

namespace {

// Random image stars over a square and reference stars moved into the image
// at a constant displacement from them (reference - image).
struct tGridFixture {
    CMatchStars image, moved;
    tGridFixture(int nSize, int nStars, CVector displacement, unsigned nSeed)
    {
        std::mt19937 rng(nSeed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        image.SetRowCount(nSize + 100, -50);
        moved.SetRowCount(nSize + 100, -50);
        for (int k = 0; k < nStars; ++k) {
            const double r = 1 + u(rng) * (nSize - 2), c = 1 + u(rng) * (nSize - 2);
            if (image.Insert(tMatchStar::At(r, c, 100)))
                moved.Insert(tMatchStar::At(r + displacement.dRow, c + displacement.dCol, 100));
        }
    }
};

TEST(StarMatch, BuildShiftMxMeasuresEveryCellOfAConstantShift)
{
    const tMatchSettings settings;
    const tGridFixture f(400, 320, {-3.0, 2.0}, 5);
    CShiftMx grid;
    grid.Init({0, 0, 400, 400}, 100);
    CBucketAry votes(CBucketAry::SizeForRadius(30, 1), 1);
    tBuildCounts counts;
    tCellList unmeasured;
    ASSERT_TRUE(BuildShiftMx(f.image, f.moved, votes, grid, {200.0, 200.0}, 6, 30, counts, 0.5, unmeasured, 1.0,
                             settings, nullptr, nullptr));
    EXPECT_EQ(grid.m_nAccepted, 1);
    EXPECT_EQ(counts.nMeasured, 16);
    EXPECT_EQ(counts.nWithPairs, 16);
    EXPECT_EQ(counts.nWithoutPairs, 0);
    EXPECT_TRUE(unmeasured.empty());
    EXPECT_EQ(grid.m_nRejectedCount, 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const CShiftVector& cell = grid.Cell(i, j);
            EXPECT_NEAR(cell.m_shift.dRow, -3.0, 1e-9) << i << "," << j;
            EXPECT_NEAR(cell.m_shift.dCol, 2.0, 1e-9) << i << "," << j;
            // A search radius from the cell's deviation: at least 3 vote cells.
            EXPECT_GE(cell.m_nSearchRadius, 3);
        }
}

TEST(StarMatch, BuildShiftMxStopsEarlyWhenGoodCellsGoUnmeasured)
{
    // The reference stars lie 40 pixels away from their images, beyond the
    // radius limit: cells full of stars on both sides find no peak, and the
    // walk ends as soon as more than 10 such cells outnumber the measured
    // ones by 0.67.
    const tMatchSettings settings;
    const tGridFixture f(800, 2000, {40.0, -40.0}, 9);
    CShiftMx grid;
    grid.Init({0, 0, 800, 800}, 100);
    CBucketAry votes(CBucketAry::SizeForRadius(12, 1), 1);
    tBuildCounts counts;
    tCellList unmeasured;
    EXPECT_FALSE(BuildShiftMx(f.image, f.moved, votes, grid, {400.0, 400.0}, 6, 12, counts, 0.5, unmeasured, 1.0,
                              settings, nullptr, nullptr));
    EXPECT_EQ(grid.m_nAccepted, 0);
    EXPECT_GT(counts.nGood, 10);
    EXPECT_GT(0.67 * counts.nGood, counts.nMeasured);
    EXPECT_LT(counts.nWithPairs + counts.nWithoutPairs, 64) << "the walk did not stop early";
}

}  // namespace
