/*
 * Finds candidate star correspondences between a reference field and an image. MatchLevels
 * compares neighbour sets, writes the best score and partner into each reference set and places
 * improved sets in the match list. BuildMaps then reads that list: SeedMap turns a matched set
 * into a few star pairs with a fitted transform, GrowMap uses the transform to add pairs around
 * the seed, and MergeMaps joins maps that agree. Sets and partners are linked by plain pointers,
 * so both set collections must stay alive and in place until the maps are grown.
 */
#include "registration/matching/StarMatch.h"

#include <algorithm>
#include <cmath>

namespace {

bool Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

// The base is the reference star and the tip is the image star: (10, 20) matched with (13, 25) is
// stored as {10, 20, 3, 5}. GetMapCentre relies on this direction when it reads tips as image
// positions.
CBasedVector Pair(const tMatchStar& ref, const tMatchStar& image)
{
    return {ref.dRow, ref.dCol, image.dRow - ref.dRow, image.dCol - ref.dCol};
}

int32_t RoundCoord(double d)
{
    // Halves round upwards (2.5 to 3, -2.5 to -2). The clamp keeps far-off mapped positions within
    // what the 32-bit cast can hold.
    return static_cast<int32_t>(std::floor(std::clamp(d + 0.5, -2.0e9, 2.0e9)));
}

}  // namespace

double StarDensity(int64_t nStars, int64_t nArea)
{
    return nArea > 0 ? static_cast<double>(nStars) / static_cast<double>(nArea) : 0.0;
}

bool MatchLevelRange(CStarMatchLst& matches, CNbrStarSetsAry& refSets, const CNbrStarSetsAry& imageSets,
                     int32_t nRefFirst, int32_t nRefLast, int32_t nImageFirst, int32_t nImageLast, double dCap,
                     IOpnInterrupt* pInterrupt)
{
    for (int32_t lr = std::max(0, nRefFirst); lr <= nRefLast && lr < refSets.LevelCount(); ++lr) {
        for (const auto& [nCode, bucket] : refSets.Buckets(lr)) {
            for (CNbrStarSet* pRef : bucket) {
                // Checked between reference sets, so a set whose score was improved has already
                // been placed in the list when a cancel returns.
                if (Cancelled(pInterrupt))
                    return false;
                // A candidate must beat both the cap and the set's earlier best. With a cap of
                // 0.09, a stored 0.05 and scores 0.06, 0.04, 0.04, the first 0.04 is taken; the
                // equal one after it does not replace it.
                double h = std::min(dCap, pRef->m_dBestScore);
                const double g = h;
                for (int32_t li = std::max(0, nImageFirst); li <= nImageLast && li < imageSets.LevelCount(); ++li) {
                    for (const CNbrStarSet* pImage : imageSets.Bucket(li, nCode)) {
                        const double v = pRef->Score(*pImage, h);
                        if (v < h) {
                            pRef->m_dBestScore = v;
                            pRef->m_pBestMatch = pImage;
                            h = v;
                        }
                    }
                }
                if (h < g)
                    matches.Place(pRef);
            }
        }
    }
    return true;
}

bool MatchLevels(CStarMatchLst& matches, CNbrStarSetsAry& refSets, const CNbrStarSetsAry& imageSets, double dCap,
                 IOpnInterrupt* pInterrupt)
{
    const int32_t nR = refSets.LevelCount();
    const int32_t nI = imageSets.LevelCount();
    // Older reference levels meet only the newest image level here; the newest reference level
    // then meets all image levels. With three levels on each side that is 2 + 3 = 5 level pairs,
    // which join the 4 from the earlier passes to make 9. On a first pass this range is empty.
    if (!MatchLevelRange(matches, refSets, imageSets, 0, nR - 2, nI - 1, nI - 1, dCap, pInterrupt))
        return false;
    return MatchLevelRange(matches, refSets, imageSets, nR - 1, nR - 1, 0, nI - 1, dCap, pInterrupt);
}

std::unique_ptr<CMapBuildLst> SeedMap(const CNbrStarSet& refSet)
{
    auto pMap = std::make_unique<CMapBuildLst>();
    pMap->m_pSeed = &refSet;
    const CNbrStarSet* pMatch = refSet.m_pBestMatch;
    if (pMatch != nullptr) {
        pMap->m_Pairs.push_back(Pair(*refSet.Centre(), *pMatch->Centre()));
        // Neighbours correspond by their position in the two lists, so the order of the lists
        // decides which stars are paired.
        const size_t n = std::min(refSet.Neighbours().size(), pMatch->Neighbours().size());
        for (size_t j = 0; j < n; ++j)
            pMap->m_Pairs.push_back(Pair(*refSet.Neighbours()[j].pStar, *pMatch->Neighbours()[j].pStar));
    }
    pMap->m_pXform = std::make_unique<CPolyXform>(1);
    pMap->m_pXform->Fit(pMap->m_Pairs, false);  // a seed that cannot be fitted stays the identity
    return pMap;
}

bool GrowMap(CMapBuildLst& map, const tMatchSide& ref, const tMatchSide& image, const tMatchSettings& settings,
             IOpnInterrupt* pInterrupt)
{
    const CNbrStarSet* pRefSeed = map.m_pSeed;
    if (pRefSeed == nullptr || pRefSeed->m_pBestMatch == nullptr || !map.m_pXform)
        return true;
    const CNbrStarSet* pImageSeed = pRefSeed->m_pBestMatch;
    // Allows new triangles to be somewhat worse than the seed, but never beyond the tolerance.
    // With a tolerance of 0.09, a best score of 0.04 gives 0.06, while 0.08 would give 0.12 and is
    // held at 0.09.
    const double G = std::min(1.5 * pRefSeed->m_dBestScore, settings.dTolerance);
    const double s = map.m_pXform->GetScale();

    // Grow from the sparser side, so that each mapped neighbour has few
    // candidates on the denser side.
    const bool bFromRef = ref.dDensity <= s * s * image.dDensity;
    const tMatchSide& centreSide = bFromRef ? ref : image;
    const tMatchSide& otherSide = bFromRef ? image : ref;
    const CNbrStarSet* pCentreSeed = bFromRef ? pRefSeed : pImageSeed;
    const CNbrStarSet* pOtherSeed = bFromRef ? pImageSeed : pRefSeed;
    CPolyXform inverse;
    if (!bFromRef)
        inverse.SetInverseOf(*map.m_pXform);
    const CPolyXform& mapping = bFromRef ? *map.m_pXform : inverse;

    const double dCentreReach = std::max(centreSide.pMask->Rows(), centreSide.pMask->Cols());
    const double dOtherReach = std::max(otherSide.pMask->Rows(), otherSide.pMask->Cols());
    const tMatchStar& centre = *pCentreSeed->Centre();
    const tMatchStar& otherCentre = *pOtherSeed->Centre();

    auto pNbrs = std::make_unique<CNbrStarSet>(&settings, *centreSide.pStars, &centre, 20, 0.0, dCentreReach,
                                               pCentreSeed, centre.dBrightness);
    int32_t nTried = 0;
    for (;;) {
        if (Cancelled(pInterrupt))
            return false;
        bool bMappedInside = false;
        for (const CNbrStar& nb : pNbrs->Neighbours()) {
            if (nTried >= 10)
                break;
            const tMatchStar& f = *nb.pStar;
            const CVector p = mapping.Apply(CVector{f.dRow, f.dCol});
            if (!otherSide.pMask->IsInside(RoundCoord(p.dRow), RoundCoord(p.dCol)))
                continue;
            bMappedInside = true;
            // Counts attempts over all rings, not accepted pairs: a star that finds no partner or
            // fails the shape test still uses up one of the ten. Stars mapped outside the mask are
            // not counted.
            ++nTried;
            tMatchStar probe = tMatchStar::At(p.dRow, p.dCol, otherCentre.dBrightness, 1);
            // The lower distance bound is negative so that a star exactly at the mapped position
            // still qualifies. Passing the other seed set keeps its neighbours from being taken
            // again.
            CNbrStarSet nearest(&settings, *otherSide.pStars, &probe, 1, -1.0, dOtherReach, pOtherSeed,
                                probe.dBrightness);
            if (nearest.Neighbours().empty())
                continue;
            const tMatchStar& g = *nearest.Neighbours().front().pStar;
            // The pair must keep the seed's shape: with each seed neighbour,
            // the new star makes the same triangle on both sides.
            bool bConsistent = true;
            const size_t nSeedNbrs = std::min(pCentreSeed->Neighbours().size(), pOtherSeed->Neighbours().size());
            for (size_t j = 0; j < nSeedNbrs && bConsistent; ++j) {
                CNbrStarSet a(&settings, &centre), b(&settings, &otherCentre);
                a.AddNeighbour(pCentreSeed->Neighbours()[j].pStar);
                a.AddNeighbour(&f);
                b.AddNeighbour(pOtherSeed->Neighbours()[j].pStar);
                b.AddNeighbour(&g);
                a.ComputeDescriptors();
                b.ComputeDescriptors();
                bConsistent = a.Score(b, G) < G;
            }
            // Growth may run from either side, but pairs are stored from reference to image, hence
            // the swap.
            if (bConsistent)
                map.m_Pairs.push_back(bFromRef ? Pair(f, g) : Pair(g, f));
        }
        // True here means finished, not that pairs were added. An empty ring also ends here, so
        // back() below has an element to read.
        if (nTried >= 10 || !bMappedInside || pNbrs->Neighbours().empty())
            return true;

        // The next ring of neighbours: beyond the farthest ones searched so
        // far, excluding them and the seed's own neighbours that far out.
        CNbrStarSet exclude(&settings, &centre);
        const double L = pNbrs->Neighbours().back().dDistance;
        double dLast = L;
        for (const CNbrStar& nb : pNbrs->Neighbours()) {
            // Several stars can share the farthest distance, and each one already searched has to
            // be excluded. For distances 5, 8, 8 both stars at 8 are listed; the one at 5 needs no
            // entry because the next ring starts no nearer than 8.
            if (nb.dDistance == L) {
                exclude.AddNeighbour(nb.pStar);
                dLast = nb.dDistance;
            }
        }
        const auto& seedNbrs = pCentreSeed->Neighbours();
        for (auto it = seedNbrs.rbegin(); it != seedNbrs.rend() && it->dDistance >= L; ++it) {
            exclude.AddNeighbour(it->pStar);
            dLast = it->dDistance;
        }
        pNbrs = std::make_unique<CNbrStarSet>(&settings, *centreSide.pStars, &centre, 10, dLast, dCentreReach, &exclude,
                                              centre.dBrightness);
    }
}

bool MergeMaps(int32_t nMinSize, CMapBuildLstLst& input, CMapBuildLstLst& output, IOpnInterrupt* pInterrupt)
{
    size_t nNext = 0;
    while (nNext < input.size()) {
        if (Cancelled(pInterrupt))
            return false;
        std::unique_ptr<CMapBuildLst> pA = std::move(input[nNext++]);
        // Taken once, before anything is absorbed, so the comparison point does not drift as pA
        // gains pairs.
        const CVector a = pA->GetMeanBase();
        for (size_t k = nNext; k < input.size();) {
            CMapBuildLst& B = *input[k];
            const CVector b = B.GetMeanBase();
            const CVector mid{(a.dRow + b.dRow) / 2, (a.dCol + b.dCol) / 2};
            if (pA->m_pXform && B.m_pXform && pA->m_pXform->IsSimilar(*B.m_pXform, mid, 10.0)) {
                pA->AddMissing(B);
                // Erasing moves the next map into position k, so k advances only when nothing was
                // merged.
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
        // Size is tested after merging, so maps that are too small alone can pass together: 4
        // pairs that gain 3 missing ones reach a minimum of 6.
        if (pA->Size() >= nMinSize)
            InsertBySize(output, std::move(pA));
    }
    input.clear();
    return true;
}

bool BuildMaps(const CStarMatchLst& matches, const tMatchSide& ref, const tMatchSide& image,
               const tMatchSettings& settings, int32_t nMinSize, CMapBuildLstLst& output, IOpnInterrupt* pInterrupt)
{
    CMapBuildLstLst seeds;
    for (CNbrStarSet* pSet : matches.Sets(10000)) {
        // Stopping instead of skipping relies on the list being ordered from the best score down.
        if (!(pSet->m_dBestScore < settings.dTolerance))
            break;
        seeds.push_back(SeedMap(*pSet));
    }
    if (Cancelled(pInterrupt))
        return false;
    output.clear();
    CMapBuildLstLst sorted;
    for (auto& pMap : seeds) {
        if (!GrowMap(*pMap, ref, image, settings, pInterrupt))
            return false;
        // Inserted only after growing, since growth changes the size that decides the position.
        // MergeMaps works from the front, so larger maps absorb smaller ones.
        InsertBySize(sorted, std::move(pMap));
    }
    return MergeMaps(nMinSize, sorted, output, pInterrupt);
}

void GetMapCentre(const CMatchMask& imageMask, const CMapBuildLst& map, CVector& centre, double& dRadius)
{
    centre = {};
    dRadius = 0.0;
    if (map.m_Pairs.empty())
        return;
    auto meanTip = [&map](size_t n) {
        CVector c;
        for (size_t k = 0; k < n; ++k) {
            c.dRow += map.m_Pairs[k].TipRow();
            c.dCol += map.m_Pairs[k].TipCol();
        }
        return CVector{c.dRow / static_cast<double>(n), c.dCol / static_cast<double>(n)};
    };
    centre = meanTip(map.m_Pairs.size());
    // The mean can fall outside the mask, for example in a gap between star groups. The first
    // pairs are those SeedMap stored, the seed centre and its neighbours, which lie close
    // together.
    if (map.m_Pairs.size() >= 4 && !imageMask.IsInside(RoundCoord(centre.dRow), RoundCoord(centre.dCol)))
        centre = meanTip(4);
    // Measured from the final centre, so it must follow the fallback above. Tips at (0, 0), (0,
    // 10) and (0, 20) give centre (0, 10) and radius 10.
    for (const CBasedVector& v : map.m_Pairs)
        dRadius = std::max(dRadius, std::hypot(v.TipRow() - centre.dRow, v.TipCol() - centre.dCol));
}
