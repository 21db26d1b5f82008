/*
 * Searches for the transform between a reference and an image star field and decides whether it is
 * believable. Each pass builds neighbour sets from more stars on both sides, matches them, and
 * gathers the matches into candidate maps. A candidate goes through an affine fit, outlier
 * rejection, second transforms and grid refinement, and finally a check of how many stars really
 * pair. All results go into the shared parms, where each candidate overwrites the transforms of
 * the one before. The search ends at the first candidate accepted, on cancellation, or when its
 * passes or tries run out.
 */
#include "registration/matching/MatchThread.h"

#include <algorithm>
#include <cmath>

namespace {

bool Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

// Stars requested for pass i: 1/1024 of the limit at pass 0, doubling.
int32_t BandStars(int32_t k, int32_t nLimit, int32_t nCount, int32_t nPass)
{
    // With 2048 stars, pass 0 asks for 2 and pass 10 for all 2048; the shift is done in 64 bits to
    // avoid overflow. The floor of k + 1 can exceed the number of stars there are.
    const int64_t n = (static_cast<int64_t>(std::min(nLimit, nCount)) << nPass) / 1024;
    return static_cast<int32_t>(std::max<int64_t>(k + 1, n));
}

}  // namespace

bool ExplainsStars(const tStarAgreement& a)
{
    // Pairs beyond kAgreementSigmas standard deviations of a chance count
    // (a Poisson count, its deviation taken as at least 1).
    auto beyondChance = [](double dPaired, double dChance) {
        // For a chance count of 4 the deviation is 2; for 0.25 it is raised to 1, so that a tiny
        // expectation does not make a pair or two look significant.
        return dPaired >= dChance + kAgreementSigmas * std::sqrt(std::max(1.0, dChance));
    };
    if (a.nImageStars <= 0 || !beyondChance(a.nPaired, a.dChancePaired))
        return false;
    // The brightest stars show in both frames of one sky whatever their
    // depth and noise: a fair share of them must pair, beyond chance.
    const double dChanceShare = a.dChancePaired / a.nImageStars;
    // The bright stars get their part of the chance pairs: 10 expected among 200 stars is a share
    // of 0.05, so 2 among 40 bright ones. The 1e-9 lets a count exactly at the required share pass
    // despite rounding.
    return a.nBrightPaired >= kAgreementBrightShare * a.nBright - 1e-9 &&
           beyondChance(a.nBrightPaired, dChanceShare * a.nBright);
}

// Below 8 pairs, a map must wait for a later pass the larger it is, and the poorer side must have
// stars to spare: 5 pairs need pass 4 or later and at least 5 + 2 = 7 stars. A minimum size under
// 8 lifts both conditions at pass 10.
bool TrySmallMap(int64_t nPairs, int32_t nPass, int32_t nMinSize, int64_t nFewerStars)
{
    if (nPairs >= 8)
        return true;
    return (nPass == 10 && nMinSize < 8) || (nFewerStars - nPairs >= nPairs / 4 + 1 && nPass >= 2 * nPairs - 6);
}

// The caller must set xf.forward first, because xf.reverse is derived from it here. When no
// forward fit succeeds, xf is left untouched.
bool FitSecondTransforms(tMatchXforms& xf, const CBasedVectorLst& pairs)
{
    const int nOrder = pairs.size() >= 100 ? 2 : 1;
    CPolyXform forward2(nOrder);
    if (!forward2.Fit(pairs, false)) {
        if (nOrder != 2)
            return false;
        forward2 = CPolyXform(1);
        if (!forward2.Fit(pairs, false))
            return false;
    }
    CPolyXform reverse2(forward2.GetOrder());
    reverse2.Fit(pairs, true);
    xf.forward2 = std::move(forward2);
    xf.reverse2 = std::move(reverse2);
    xf.reverse = CPolyXform(1);
    xf.reverse.SetInverseOf(xf.forward);
    return true;
}

namespace {

// Back to affine second transforms fitted to the candidate's pairs, with
// the first pair refitted; used when a quadratic refinement is abandoned.
void RestoreAffine(tMatchXforms& xf, const CBasedVectorLst& pairs)
{
    // Each fit goes into a local first, so one that fails leaves the transform in xf as it was.
    CPolyXform forward2(1), reverse2(1), forward(1);
    if (forward2.Fit(pairs, false))
        xf.forward2 = forward2;
    if (reverse2.Fit(pairs, true))
        xf.reverse2 = reverse2;
    if (forward.Fit(pairs, false))
        xf.forward = forward;
    xf.reverse = CPolyXform(1);
    xf.reverse.SetInverseOf(xf.forward);
}

// Refines one candidate, then, when the grid shows distortion that the
// affine second transform cannot follow, retries with quadratic transforms
// fitted to the measured cells; falls back to the backup grid when that
// is worse.
bool RefineCandidate(tMatchThreadParms& parms, CMapBuildLst& map, double P, double Q, bool bManyPairs)
{
    CShiftMx backup;
    // Zero accepted cells stands for "no backup yet" in the tests below.
    backup.m_nAccepted = 0;
    bool bDistortion = false;
    bool S = RefineMatch(parms, map, P, Q, bManyPairs, bDistortion);
    tMatchXforms& xf = parms.xforms;
    bool bRestore = false;
    for (;;) {
        if (!S) {
            bRestore = backup.m_nAccepted != 0;
            break;
        }
        if (!(xf.forward2.GetOrder() == 1 && bDistortion)) {
            if (backup.m_nAccepted) {
                const CShiftMx& g = parms.shiftMx;
                const int32_t gm = g.CountValid(), bm = backup.CountValid();
                // The retried grid loses when its share of rejected cells is over 1.1 times the
                // backup's: 12 of 100 against 10 of 100 is 0.12 > 0.11. With no rejections in
                // either, it loses when it has under nine tenths of the backup's valid cells.
                const double dGridRatio = gm > 0 ? static_cast<double>(g.m_nRejectedCount) / gm : 0.0;
                const double dBackupRatio = bm > 0 ? static_cast<double>(backup.m_nRejectedCount) / bm : 0.0;
                if (dGridRatio > 1.1 * dBackupRatio)
                    bRestore = true;
                else if (g.m_nRejectedCount == 0 && backup.m_nRejectedCount == 0 && gm < bm * 9 / 10)
                    bRestore = true;
            }
            break;
        }
        // Quadratic transforms fitted to the measured cells.
        backup = parms.shiftMx;
        CBasedVectorLst cells;
        for (int i = 0; i < parms.shiftMx.GetRowCount(); ++i) {
            for (int j = 0; j < parms.shiftMx.GetColCount(); ++j) {
                const CShiftVector& c = parms.shiftMx.Cell(i, j);
                if (c.m_nStatus != ShiftMeasured)
                    continue;
                const CVector t = c.m_position + c.m_shift;
                // Evaluate yields a displacement, so it is added to the point. With position (100,
                // 100), shift (2, 0) and a displacement of (-30, 0), q is (72, 100) and the vector
                // back to the position is (28, 0).
                const CVector q = t + xf.reverse.Evaluate(t);
                cells.push_back({q.dRow, q.dCol, c.m_position.dRow - q.dRow, c.m_position.dCol - q.dCol});
            }
        }
        CPolyXform forward2(2), reverse2(2), forward(1);
        // Fitted into locals, so that after a failure xf still holds the affine transforms
        // belonging to the accepted grid.
        if (!forward2.Fit(cells, false) || !reverse2.Fit(cells, true) || !forward.Fit(cells, false)) {
            // The grid accepted with the affine transforms stands.
            parms.shiftMx = backup;
            return true;
        }
        xf.forward2 = std::move(forward2);
        xf.reverse2 = std::move(reverse2);
        xf.forward = std::move(forward);
        xf.reverse = CPolyXform(1);
        xf.reverse.SetInverseOf(xf.forward);
        // forward2 is now quadratic, so the distortion branch is not entered again and the loop
        // ends after this second refinement.
        S = RefineMatch(parms, map, P, Q, bManyPairs, bDistortion);
    }
    if (!bRestore)
        return S;
    RestoreAffine(xf, map.m_Pairs);
    parms.shiftMx = backup;
    return true;
}

}  // namespace

// bSuccess is cleared first, so every early return reports failure. pInterrupt may be null, but
// pSettings and pProgress are used unchecked.
void MatchThreadProc(tMatchThreadParms& parms)
{
    parms.bSuccess = false;
    const tMatchSettings& settings = *parms.pSettings;
    IOpnInterrupt* pInterrupt = parms.pInterrupt;
    const int32_t k = std::max(1, settings.nNbrStars);
    const double E = settings.dTolerance;

    const int64_t nMaskArea = parms.image.pMask->Area();
    const double dImageDensity = StarDensity(parms.image.pStars->Count(), nMaskArea);
    const int32_t D = static_cast<int32_t>(1.1 * settings.nMaxBrightStars);

    // Bound the matching cost: at most D of the brightest stars per side.
    auto limit = [&](const CMatchStars& stars, CMatchStars& culled) -> const CMatchStars* {
        // A list within the limit is used as it stands, without the minimum diameter that
        // CullBrightest applies. For 5500 stars and D = 1100, 80 percent are dropped.
        if (stars.Count() <= D)
            return &stars;
        if (!CullBrightest(stars, culled, (1.0 - static_cast<double>(D) / stars.Count()) * 100,
                           settings.nMinBrightStars, settings.nMinStarDiameter, pInterrupt))
            return nullptr;
        return &culled;
    };
    // Declared out here because the star sets and match sides below work through pointers to these
    // lists.
    CMatchStars refCulled, imageCulled;
    const CMatchStars* pRefStars = limit(*parms.ref.pStars, refCulled);
    const CMatchStars* pImageStars = pRefStars ? limit(*parms.image.pStars, imageCulled) : nullptr;
    if (pRefStars == nullptr || pImageStars == nullptr)
        return;
    const tMatchSide ref{pRefStars, parms.ref.pMask, parms.ref.dDensity};
    const tMatchSide image{pImageStars, parms.image.pMask, dImageDensity};

    CNbrStarSetsAry refSets(pRefStars, k, std::max(parms.ref.pMask->Rows(), parms.ref.pMask->Cols()), &settings, true);
    CNbrStarSetsAry imageSets(pImageStars, k, std::max(parms.ImageRows(), parms.ImageCols()), &settings, false);
    CStarMatchLst matches;

    const int32_t nRefCount = parms.ref.pStars->Count();
    const int32_t nImageCount = parms.image.pStars->Count();
    int32_t nTried = 0;
    bool S = false;
    for (int32_t nPass = 0; !S && nTried < 30 && nPass <= 10; ++nPass) {
        if (Cancelled(pInterrupt))
            return;
        const int32_t nR = BandStars(k, settings.nMaxBrightStars, nRefCount, nPass);
        if (!refSets.BuildLevel(nPass, nR, true, settings.nSetBudget, pInterrupt) || Cancelled(pInterrupt))
            return;
        parms.pProgress->Step(pInterrupt);
        const int32_t nI = BandStars(k, settings.nMaxBrightStars, nImageCount, nPass);
        if (!imageSets.BuildLevel(nPass, nI, true, settings.nSetBudget, pInterrupt) || Cancelled(pInterrupt))
            return;
        parms.pProgress->Step(pInterrupt);
        if (!MatchLevels(matches, refSets, imageSets, E, pInterrupt))
            return;
        parms.pProgress->Step(pInterrupt);
        if (Cancelled(pInterrupt))
            return;

        const int64_t H = std::min(nR, nI);
        const int64_t W = static_cast<int64_t>(nR) * nI;
        // The smallest map size grows with the star product: 10 by 10 stars give 100 / 100 + 4 =
        // 5, and from 400 on it is 8.
        const int32_t Z = static_cast<int32_t>(std::min<int64_t>(8, W / 100 + 4));
        CMapBuildLstLst maps;
        if (!BuildMaps(matches, ref, image, settings, Z, maps, pInterrupt))
            return;
        parms.pProgress->Step(pInterrupt);
        if (Cancelled(pInterrupt))
            return;

        for (auto& pMap : maps) {
            if (S || nTried >= 30)
                break;
            CMapBuildLst& map = *pMap;
            const int64_t s = map.Size();
            // The first map refused ends this pass; those after it are not looked at.
            if (!TrySmallMap(s, nPass, Z, H))
                break;
            tMatchXforms& xf = parms.xforms;
            CPolyXform forward(1);
            if (!forward.Fit(map.m_Pairs, false) || !forward.IsConformal())
                continue;
            const size_t nBefore = map.m_Pairs.size();
            if (!RejectOutliers(map.m_Pairs))
                continue;
            if (map.m_Pairs.size() != nBefore && !forward.Fit(map.m_Pairs, false))
                continue;
            // Must come before FitSecondTransforms, which inverts it.
            xf.forward = forward;
            if (!FitSecondTransforms(xf, map.m_Pairs))
                continue;
            // Candidates dropped by the fits above do not use up the 30 tries.
            ++nTried;
            parms.pProgress->Step(pInterrupt);

            GetMapCentre(*parms.image.pMask, map, parms.centre, parms.dRadius);
            const double P = settings.dSectorProportion;
            const double dScale = xf.forward.GetScale();
            // Areas grow with the square of the scale, so at scale 2 the reference density is
            // divided by 4; a scale of 0 gives 0 instead of a division by zero.
            const double Q = dScale > 0 ? parms.ref.dDensity / (dScale * dScale) : 0.0;
            const int64_t nPairs = map.Size();
            // With 500 stars on each side the first bound is max(9, 20, 33) = 33 pairs. With 12 on
            // each side the second is max(4, 4, 2) = 4, so a small map can count as many in a
            // sparse field.
            const bool bManyPairs = nPairs >= std::max<int64_t>({9, H / 25, W / 7500}) ||
                                    (nPairs <= 8 && nPairs >= std::max<int64_t>({4, H / 3, H > 0 ? W / (5 * H) : 0}));
            S = RefineCandidate(parms, map, P, Q, bManyPairs);
            // A chance alignment of unrelated fields can pass the grid's
            // tests on a few cells; the map must also pair a fair share of
            // the stars the frames show where they overlap, far more than
            // chance pairs.
            if (S) {
                const std::optional<tStarAgreement> agreement = MeasureStarAgreement(parms, kAgreementRadius);
                S = agreement && ExplainsStars(*agreement);
            }
            // A cancellation discards even a candidate just accepted, and bSuccess stays false.
            if (Cancelled(pInterrupt)) {
                S = false;
                return;
            }
        }
    }
    // After a failure parms may still hold the transforms and grid of the last candidate tried, so
    // they mean something only when bSuccess is true.
    parms.bSuccess = S;
    if (S)
        SharpenMeasuredCells(parms);
}
