#pragma once

#include "registration/matching/MatchRecords.h"
#include "registration/matching/MatchSettings.h"
#include "registration/matching/MatchStars.h"
#include "registration/matching/NbrStarSets.h"

#include <cstdint>

// One side of a match: a star field and the mask of the area it covers.
struct tMatchSide {
    const CMatchStars* pStars = nullptr;
    const CMatchMask* pMask = nullptr;
    double dDensity = 0.0;  // stars per pixel of the mask
};

// Stars per pixel of a mask; 0 over an empty area.
double StarDensity(int64_t nStars, int64_t nArea);

// Compares the reference sets of the levels added by the latest pass with
// the image's sets in the same buckets, so that every pair of levels is
// compared once over the passes; improved reference sets move up the match
// list. False when cancelled.
bool MatchLevels(CStarMatchLst& matches, CNbrStarSetsAry& refSets, const CNbrStarSetsAry& imageSets, double dCap,
                 IOpnInterrupt* pInterrupt);
bool MatchLevelRange(CStarMatchLst& matches, CNbrStarSetsAry& refSets, const CNbrStarSetsAry& imageSets,
                     int32_t nRefFirst, int32_t nRefLast, int32_t nImageFirst, int32_t nImageLast, double dCap,
                     IOpnInterrupt* pInterrupt);

// A new map from a reference set and its best match: centre to centre and
// neighbour to neighbour, with an affine transform fitted to them.
std::unique_ptr<CMapBuildLst> SeedMap(const CNbrStarSet& refSet);

// Adds pairs around the seed: neighbours of the seed centre on the sparser
// side are mapped to the other side, and the nearest star there is taken
// when the pair keeps the seed's shape. False when cancelled.
bool GrowMap(CMapBuildLst& map, const tMatchSide& ref, const tMatchSide& image, const tMatchSettings& settings,
             IOpnInterrupt* pInterrupt);

// Merges maps whose transforms agree (within 10 pixels between their mean
// bases); keeps those of at least nMinSize pairs, largest first.
bool MergeMaps(int32_t nMinSize, CMapBuildLstLst& input, CMapBuildLstLst& output, IOpnInterrupt* pInterrupt);

// Seeds, grows and merges the candidate maps of the best set matches.
bool BuildMaps(const CStarMatchLst& matches, const tMatchSide& ref, const tMatchSide& image,
               const tMatchSettings& settings, int32_t nMinSize, CMapBuildLstLst& output, IOpnInterrupt* pInterrupt);

// The centre of a map's image stars (the mean of the first four when the
// mean lies outside the image mask) and its radius.
void GetMapCentre(const CMatchMask& imageMask, const CMapBuildLst& map, CVector& centre, double& dRadius);
