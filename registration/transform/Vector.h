#pragma once

#include <cmath>

// A pair of doubles in the registration code's point order: the row
// (vertical) component first, then the column component. Used both for
// points and for displacements.
struct CVector {
    double dRow = 0.0;
    double dCol = 0.0;

    CVector& operator+=(const CVector& o)
    {
        dRow += o.dRow;
        dCol += o.dCol;
        return *this;
    }
    CVector& operator-=(const CVector& o)
    {
        dRow -= o.dRow;
        dCol -= o.dCol;
        return *this;
    }
    friend CVector operator+(CVector a, const CVector& b) { return a += b; }
    friend CVector operator-(CVector a, const CVector& b) { return a -= b; }
    friend CVector operator*(double s, const CVector& v) { return {s * v.dRow, s * v.dCol}; }
    friend bool operator==(const CVector&, const CVector&) = default;

    double Length() const { return std::hypot(dRow, dCol); }
    // The larger of the absolute components.
    double MaxAbs() const { return std::fmax(std::fabs(dRow), std::fabs(dCol)); }
};
