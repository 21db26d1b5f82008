#pragma once

#include "registration/transform/PolyXform.h"
#include "registration/transform/Vector.h"

// The registration map of an image: how the reference frame of its group
// maps onto the image, as found by star-pattern matching.
//
// Forward: affine, a reference-frame position to the image position.
// Reverse: affine, the exact inverse of the forward transform.
// Second forward: a polynomial of the order the match chose (1 or 2), in
// the forward direction; second reverse: the polynomial fitted the other
// way (a reverse least-squares fit, not an exact inverse). Without the
// second pair the second entries are the forward and reverse transforms.
//
// A flipped map was fitted on the image's star field mirrored left to
// right: an image position (r, c) meets the transforms as (r, W - c).
class CRegMap {
public:
    // Zero (identity) affine transforms; with bSecondPair, two empty
    // transforms for the worker to fill.
    CRegMap(bool bFlipped, bool bSecondPair);
    // Carries the forward transforms only: the forward transform's rows
    // (as an affine transform) and, with the second pair, the second
    // forward transform; the reverse transforms start empty (zero affine,
    // and an empty second reverse). A user that needs an inverse computes it.
    CRegMap(const CRegMap& other);
    CRegMap& operator=(const CRegMap& other) = delete;
    CRegMap(CRegMap&&) = default;
    CRegMap& operator=(CRegMap&&) = default;
    ~CRegMap() = default;

    bool IsFlipped() const { return m_bFlipped; }
    bool HasSecondPair() const { return m_bSecondPair; }

    CPolyXform& Forward() { return m_forward; }
    const CPolyXform& Forward() const { return m_forward; }
    CPolyXform& Reverse() { return m_reverse; }
    const CPolyXform& Reverse() const { return m_reverse; }
    CPolyXform& SecondForward() { return m_bSecondPair ? m_secondForward : m_forward; }
    const CPolyXform& SecondForward() const { return m_bSecondPair ? m_secondForward : m_forward; }
    CPolyXform& SecondReverse() { return m_bSecondPair ? m_secondReverse : m_reverse; }
    const CPolyXform& SecondReverse() const { return m_bSecondPair ? m_secondReverse : m_reverse; }

    // The map's polynomial P: reference position x to image position
    // x + P(x) (in mirrored image coordinates for a flipped map).
    const CPolyXform& Polynomial() const { return SecondForward(); }

    // An image position as the transforms take it: the column mirrored
    // about the image width when the map is flipped.
    CVector ToMapCoords(const CVector& imagePos, double dImageWidth) const
    {
        return m_bFlipped ? CVector{imagePos.dRow, dImageWidth - imagePos.dCol} : imagePos;
    }

private:
    bool m_bFlipped = false;
    bool m_bSecondPair = false;
    CPolyXform m_forward{1};
    CPolyXform m_reverse{1};
    CPolyXform m_secondForward;
    CPolyXform m_secondReverse;
};
