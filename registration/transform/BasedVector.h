#pragma once

#include <vector>

// One matched star pair: the reference star's centroid (the base) and the
// vector from it to the image star. The tip, base + vector, is the image
// star. Fits of transforms take lists of these (forward: base -> vector;
// reverse: tip -> -vector).
struct CBasedVector {
    double dBaseRow = 0.0;
    double dBaseCol = 0.0;
    double dVecRow = 0.0;
    double dVecCol = 0.0;

    double TipRow() const { return dBaseRow + dVecRow; }
    double TipCol() const { return dBaseCol + dVecCol; }

    friend bool operator==(const CBasedVector&, const CBasedVector&) = default;
};

// A list of matched pairs, in the order they were found.
using CBasedVectorLst = std::vector<CBasedVector>;
