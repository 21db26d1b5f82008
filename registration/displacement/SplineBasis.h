#pragma once

#include "imagedata/DblMatrix.h"

#include <vector>

// One extra equation of a spline collocation system: the (k-1)-th
// derivative of the spline does not jump at one interior knot.
struct tBdryCond {
    int nRow = 0;       // the system row it occupies
    int nFirst = 0;     // the basis function its first coefficient applies to
    CDblVector coeffs;  // k + 1 coefficients for basis functions nFirst .. nFirst + k
};

// The values of the nonzero basis functions at one abscissa: value i
// belongs to basis function nFirst + i.
struct CSplineVal {
    int nFirst = 0;
    int nCount = 0;
    CDblVector values;
};

// The B-spline basis of order k (2 piecewise linear, 3 piecewise quadratic)
// along one axis of a shift grid: a clamped knot vector on the grid's cell
// boundaries (measured from the first boundary), the k - 1 boundary
// conditions that make the collocation at the cell centres square, and
// evaluation. The interval search remembers the last interval, so one basis
// is evaluated by one thread at a time.
class CSplineBasis {
public:
    // nOrder 2 or 3; at least 3 breakpoints for order 2 and 4 for order 3,
    // ascending (check with IsUsable).
    CSplineBasis(int nOrder, const std::vector<int>& breakpoints);

    static bool IsUsable(int nOrder, const std::vector<int>& breakpoints);

    int GetOrder() const { return m_nOrder; }
    int GetBasisCount() const { return m_nBasisCount; }
    int GetKnotCount() const { return static_cast<int>(m_knots.size()); }
    const std::vector<int>& Knots() const { return m_knots; }
    const std::vector<tBdryCond>& Conditions() const { return m_conditions; }

    // The knots: k - 1 zeros, the breakpoints relative to the first, and
    // k - 1 copies of the last. Returns k - 1.
    int SetKnots(const std::vector<int>& breakpoints);
    void SetBoundaryConditions();

    // The knot interval l (between k - 1 and m - 1) with knot l at or below
    // x; values beyond the last breakpoint use the last interval.
    int FindInterval(double x);
    // The k nonzero basis values at x (de Boor's recurrence).
    void Evaluate(double x, CSplineVal& val);
    // The m x m collocation matrix: data rows at the interval midpoints and
    // the boundary-condition rows. Half band width k.
    void BuildCollocation(CDblMatrix& matrix);

private:
    int m_nOrder = 2;
    int m_nBasisCount = 0;
    int m_nInterval = 0;
    std::vector<int> m_knots;
    std::vector<tBdryCond> m_conditions;
};
