#pragma once

#include <cstdint>

// The values that star-pattern matching and the refinement of a match read,
// copied from a document's registration parameter block when a
// registration-map run starts, with the derived tolerance. The matching
// threads only read it.
struct tMatchSettings {
    int32_t nNoiseCompensation = 0;      // 0 standard, 1 level 1, 2 level 2
    int32_t nMinCellPairsManyStars = 3;  // matched stars per cell, no local map and many stars
    int32_t nMinCellPairsLocalMap = 2;   // matched stars per cell, with a local map or few stars
    int32_t nMaxBrightStars = 20000;     // bright stars to use at most
    int32_t nMinBrightStars = 50;        // kept at least when culling for grain reduction
    int32_t nNbrStars = 3;               // neighbour stars per set (k)
    int32_t nSetBudget = 1000;           // sets per level, roughly
    int32_t nMinStarsPerSector = 16;     // minimum average stars per grid cell
    int32_t nMinStarDiameter = 0;        // smaller stars are not used
    int32_t nGridDivision = 60;
    double dLowPercentile = 90.0;
    double dHighPercentile = 99.5;
    double dDensityCap = 0.01;  // stars per pixel
    double dVoteCellFactor = 0.02;
    double dMinPairRatio = 0.5;      // matched / matchable stars for a cell's shift
    double dSectorProportion = 0.5;  // of the overlap's cells that need good shifts
    double dMaxDistanceError = 0.09;
    // Derived when a run starts: the tolerance of the bucket codes and of
    // the set scores.
    double dTolerance = 0.09;
};
