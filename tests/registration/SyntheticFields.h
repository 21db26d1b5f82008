#pragma once

#include "registration/matching/MatchStars.h"
#include "registration/transform/Vector.h"

#include <cmath>
#include <functional>
#include <random>
#include <vector>

// Star catalogues for matching tests: a reference field and an image of the
// same sky seen through a known mapping (reference position -> image
// position), with the true pairs kept.
struct tSyntheticPair {
    CMatchStars ref;
    CMatchMask refMask;
    CMatchStars image;
    CMatchMask imageMask;
    // True pairs (reference centroid, image centroid) of stars in both.
    std::vector<std::pair<CVector, CVector>> truth;
};

struct tSyntheticSpec {
    int nRefRows = 1000, nRefCols = 1200;
    int nImageRows = 1000, nImageCols = 1200;
    int nStars = 1500;                               // in the reference frame
    std::function<CVector(const CVector&)> mapping;  // reference -> image
    double dDropFraction = 0.03;                     // stars missing from the image
    double dExtraFraction = 0.03;                    // spurious image stars
    unsigned nSeed = 1;
};

inline double SyntheticBrightness(std::mt19937& rng)
{
    // Few bright stars, many faint ones, spread over the levels 1 .. 1000.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    return std::min(1000.0, 5.0 / std::pow(1e-3 + u(rng), 0.8));
}

inline tSyntheticPair MakeSyntheticPair(const tSyntheticSpec& spec)
{
    tSyntheticPair pair;
    std::mt19937 rng(spec.nSeed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    pair.ref.SetRowCount(spec.nRefRows + 1);
    pair.image.SetRowCount(spec.nImageRows + 1);
    pair.refMask = CMatchMask(spec.nRefRows, spec.nRefCols);
    pair.imageMask = CMatchMask(spec.nImageRows, spec.nImageCols);
    for (int k = 0; k < spec.nStars; ++k) {
        const CVector p{1 + u(rng) * (spec.nRefRows - 2), 1 + u(rng) * (spec.nRefCols - 2)};
        const double b = SyntheticBrightness(rng);
        const int nSize = 2 + static_cast<int>(b / 200);
        if (!pair.ref.Insert(tMatchStar::At(p.dRow, p.dCol, b, nSize)))
            continue;
        const CVector q = spec.mapping(p);
        if (u(rng) < spec.dDropFraction)
            continue;
        if (!(q.dRow >= 0.5 && q.dRow < spec.nImageRows - 0.5 && q.dCol >= 0.5 && q.dCol < spec.nImageCols - 0.5))
            continue;
        // The image sees the brightness with a little noise.
        if (pair.image.Insert(tMatchStar::At(q.dRow, q.dCol, b * (0.9 + 0.2 * u(rng)), nSize)))
            pair.truth.emplace_back(p, q);
    }
    const int nExtra = static_cast<int>(spec.dExtraFraction * spec.nStars);
    for (int k = 0; k < nExtra; ++k)
        pair.image.Insert(tMatchStar::At(1 + u(rng) * (spec.nImageRows - 2), 1 + u(rng) * (spec.nImageCols - 2),
                                         SyntheticBrightness(rng), 2));
    return pair;
}

// A similarity about the field centre (row, column) c: rotate by dAngle,
// scale by dScale, optionally mirror the columns first, then shift.
inline std::function<CVector(const CVector&)> Similarity(double dAngle, double dScale, CVector shift, CVector c,
                                                         bool bMirror = false, double dWidth = 0.0)
{
    return [=](const CVector& p) {
        const double col = bMirror ? dWidth - p.dCol : p.dCol;
        const double r = p.dRow - c.dRow, q = col - c.dCol;
        return CVector{c.dRow + shift.dRow + dScale * (std::cos(dAngle) * r - std::sin(dAngle) * q),
                       c.dCol + shift.dCol + dScale * (std::sin(dAngle) * r + std::cos(dAngle) * q)};
    };
}
