#pragma once

#include "imagedata/DblMatrix.h"
#include "registration/transform/BasedVector.h"
#include "registration/transform/Vector.h"

#include <utility>
#include <vector>

class CShiftMx;

// A two-dimensional polynomial displacement: a point p maps to p + d(p),
// where d is a polynomial of order 1 (affine), 2 (quadratic) or 3 (cubic)
// in the point's two coordinates, or a four-parameter similarity (order 0).
//
// Coefficients: row 0 holds those of the row displacement, row 1 those of
// the column displacement, in the basis order 1, x, y, x^2, xy, y^2, x^3,
// x^2 y, x y^2, y^3 (x the row, y the column coordinate). The diagonal
// linear terms are stored as factor - 1, so all zeros is the identity.
// The similarity (a, b, c, e) is stored as rows (a, c, e) and (b, -e, c):
// dx = a + c x + e y, dy = b - e x + c y; it evaluates as an affine
// transform but cannot be fitted by Fit, scaled or inverted point-wise.
//
// Scale and rotation are derived from the coefficients on every call, so
// they are never stale and concurrent readers share no cache.
class CPolyXform {
public:
    // An empty transform: no coefficient rows (order 0, no terms). It
    // evaluates to (0, 0).
    CPolyXform() = default;
    // A transform of the order with all coefficients 0 (the identity).
    explicit CPolyXform(int nOrder);
    // A transform of the order with a copy of the 2-row coefficient matrix.
    CPolyXform(int nOrder, const CDblMatrix& coeffs);

    // (order + 1)(order + 2) / 2 for orders 1 to 3, 4 for the similarity.
    static int TermCount(int nOrder);

    int GetOrder() const { return m_nOrder; }
    int GetTermCount() const { return m_nTerms; }
    bool IsEmpty() const { return m_coeffs.GetRows() < 2; }
    const CDblMatrix& Coefficients() const { return m_coeffs; }
    double GetCoef(int nRow, int i) const { return m_coeffs.At(nRow).At(i); }
    void SetCoef(int nRow, int i, double d) { m_coeffs.At(nRow).At(i) = d; }

    // Writes the first n basis values at the point into pRow.
    void GetBasis(double* pRow, const CVector& p) const;
    // The displacement d(p); (0, 0) for an empty transform or an order
    // outside 0 to 3.
    CVector Evaluate(const CVector& p) const;
    // The mapped point p + d(p).
    CVector Apply(const CVector& p) const { return p + Evaluate(p); }

    // Least-squares fits. Each solves into temporaries and changes this
    // transform only when the whole fit succeeds; on failure the previous
    // coefficients stay. They fail for an order the fit does not take, too
    // few data and a rank-deficient design (pivots tested relative to the
    // largest).
    //
    // Fit to based vectors (orders 1 to 3). Forward: basis at the base,
    // value the vector. Reverse: basis at the tip, value minus the vector,
    // which fits the inverse displacement. Orders 2 and 3 also fail when
    // the design's singular values differ by more than 1e15.
    bool Fit(const CBasedVectorLst& vectors, bool bReverse);
    // Fit (orders 1 to 3) to values at points; no conditioning test.
    bool FitPoints(const std::vector<CVector>& points, const std::vector<CVector>& values);

    // Similarity fits; on success the transform becomes a similarity (order
    // 0). The list form needs at least 2 vectors, the grid form at least 2
    // cells with a nonzero status.
    bool FitSimilarity(const CBasedVectorLst& vectors);
    bool FitSimilarity(const CShiftMx& grid);
    bool FitSimilarityPoints(const std::vector<CVector>& points, const std::vector<CVector>& values);

    // For a target image reduced by f: the mapped position is divided by f
    // (orders 1 to 3; a similarity is left as it is).
    void Scale(double f);
    void ScaleBy(double f) { Scale(f); }

    // Sets the affine coefficients (the first three of each row) to the
    // inverse of the other's affine part; nothing changes when that part is
    // singular. An empty transform becomes an affine one first.
    void SetInverseOf(const CPolyXform& other);

    // Newton's method for the point p with p + d(p) = target, starting from
    // p, at most 8 iterations. Converges when the step is at most 1e-10
    // times max(1, |p|), so that targets near (0, 0) converge as well.
    // False for a similarity, a singular Jacobian or no convergence (p then
    // holds the last iterate).
    bool InvertPoint(const CVector& target, CVector& p) const;

    // sqrt(|det J|) of the linear part: 1 for the identity.
    double GetScale() const;
    // The angle of the linear part's first column, signed by c2; 0 when the
    // linear part is zero.
    double GetRotation() const;

    // Scale within 10% and rotation within 0.17 radians (or both near a
    // half turn) of this transform's, and displacements at the point closer
    // than the distance.
    bool IsSimilar(const CPolyXform& other, const CVector& p, double dDistance) const;
    // The linear part keeps angles within the tolerances: columns of equal
    // length within 25%, nearly perpendicular, no reflection.
    bool IsConformal() const;

    friend bool operator==(const CPolyXform& a, const CPolyXform& b)
    {
        return a.m_nOrder == b.m_nOrder && a.m_nTerms == b.m_nTerms && a.m_coeffs.GetRows() == b.m_coeffs.GetRows() &&
               (a.m_coeffs.GetRows() < 2 || (a.m_coeffs[0] == b.m_coeffs[0] && a.m_coeffs[1] == b.m_coeffs[1]));
    }

private:
    // The linear part (c1, c2, d1, d2); zeros for an empty transform.
    void Linear(double& c1, double& c2, double& d1, double& d2) const;
    // Jacobian of p -> p + d(p) at p.
    void Jacobian(const CVector& p, double J[2][2]) const;
    // Least squares of the design rows against the values into a 2-row
    // coefficient matrix; false when the design is rank-deficient.
    static bool SolveDesign(CDblMatrix& design, CDblMatrix& values, std::size_t nTerms, CDblMatrix& coeffs);

    int m_nOrder = 0;
    int m_nTerms = 0;
    CDblMatrix m_coeffs;
};
