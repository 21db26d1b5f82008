#pragma once

// The star-pattern matching parameters of the registration map. One block is
// held as the program's default, one per document and one per queued
// operation; it is always copied whole. A default-constructed block holds the
// factory values.
struct tRegisterDevParms {
    int m_bIgnorePrevious = 1;       // ignore previous registrations and their descendants
    int m_nNoiseCompensation = 0;    // 0 standard (all stars), 1 cull by low percentile, 2 by high
    int m_nMinCellMatches = 3;       // matched stars per cell without a local map, many stars
    int m_nMinCellMatchesLocal = 2;  // matched stars per cell with a local map or few stars
    int m_nMaxBrightStars = 20000;   // bright stars used at most
    int m_nMinBrightStars = 50;      // bright stars kept at least when culling for grain
    int m_nNbrStars = 3;             // neighbour stars per set
    int m_nSetBudget = 1000;         // neighbour-star sets built at most
    int m_nMinSectorStars = 16;      // minimum average stars per sector (grid cell)
    int m_nMinStarDiameter = 0;      // smaller stars are not used
    int m_nGridDivision = 60;
    double m_dLowPercentile = 90.0;   // low threshold percentile
    double m_dHighPercentile = 99.5;  // high threshold percentile
    double m_dDensityCap = 0.01;      // stars per pixel
    double m_dVoteCellFactor = 0.02;
    double m_dMinCellMatchRatio = 0.5;  // matched over matchable stars for a cell's shift to count
    double m_dMinGoodSectors = 0.5;     // share of overlap sectors with good shifts to accept
    int m_nAngleSlots = 3;
    int m_nDistanceSlots = 3;
    double m_dMaxAngleError = 0.09;
    double m_dMaxDistanceError = 0.09;
    int m_nMetricMask = 4095;     // bits 11-6 angle metric selector, bits 5-0 distance
    int m_bAbsDistanceError = 1;  // absolute error for the distance metrics
    // Computed by the registration-map worker from the fields above each time
    // it starts; never read before that.
    double m_dDerived[4] = {0.0, 0.0, 0.0, 0.0};

    bool operator==(const tRegisterDevParms&) const = default;
};
