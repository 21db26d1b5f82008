/*
 * Fits and evaluates polynomials of order 0 to 3 that give the shift at a point, not its new
 * position; the identity is added back wherever scale, rotation, Jacobian or inverse is needed.
 * Each fit builds a least-squares design matrix, reduces it by Householder QR and back-substitutes
 * once per value column, or once in all for the similarity, whose two rows share parameters. The
 * coefficients are replaced only after a solve succeeds, so a failed fit leaves the previous ones
 * in place. The geometric queries look at the constant and linear terms alone, through Linear,
 * except where a shift is evaluated at a given point.
 */
#include "registration/transform/PolyXform.h"

#include "registration/transform/ShiftMx.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace {

constexpr double kPi = 3.14159265358979323846;

// sqrt(a^2 + b^2) without overflow.
double SafeHypot(double a, double b)
{
    // Dividing by the larger value keeps t at most 1, so its square cannot overflow: for 3 and 4,
    // t is 0.75 and the result 4 * 1.25 = 5.
    a = std::fabs(a);
    b = std::fabs(b);
    if (a < b)
        std::swap(a, b);
    // After the swap a is the larger, so zero here means both are zero, and the division below
    // would be 0 / 0.
    if (a == 0.0)
        return 0.0;
    const double t = b / a;
    return a * std::sqrt(1.0 + t * t);
}

}  // namespace

// Number of unknowns in a fit, which also sets the fewest pairs Fit and FitPoints accept: 3, 6 and
// 10 for orders 1, 2 and 3. Order 0, the similarity, has four unknowns shared by both rows, yet is
// stored as three coefficients per row, so this is not the stored width there.
int CPolyXform::TermCount(int nOrder)
{
    if (nOrder == 0)
        return 4;
    if (nOrder >= 1 && nOrder <= 3)
        return (nOrder + 1) * (nOrder + 2) / 2;
    return 0;
}

CPolyXform::CPolyXform(int nOrder) : m_nOrder(nOrder), m_nTerms(TermCount(nOrder))
{
    const int nCols = nOrder == 0 ? 3 : m_nTerms;
    m_coeffs.SetSize(2, static_cast<std::size_t>(nCols));
}

// Takes the matrix row by row, so the stored width comes from coeffs and not from nOrder. The
// caller must keep the two in step, because Evaluate indexes by the order without checking the row
// lengths.
CPolyXform::CPolyXform(int nOrder, const CDblMatrix& coeffs) : m_nOrder(nOrder), m_nTerms(TermCount(nOrder))
{
    m_coeffs.SetSize(coeffs.GetRows(), 0);
    for (std::size_t i = 0; i < coeffs.GetRows(); ++i)
        m_coeffs[i] = coeffs[i];
}

// Fills one design row with 1, x, y, x^2, xy, y^2, x^3, x^2y, xy^2, y^3 as far as the order
// reaches, x being the row and y the column. Evaluate and Jacobian rely on this same term order,
// so a change must be made in all three. pRow must have room for every term written.
void CPolyXform::GetBasis(double* pRow, const CVector& p) const
{
    const double x = p.dRow, y = p.dCol;
    const int n = m_nOrder == 0 ? 3 : m_nTerms;
    pRow[0] = 1.0;
    if (n < 3)
        return;
    pRow[1] = x;
    pRow[2] = y;
    if (n < 6)
        return;
    pRow[3] = x * x;
    pRow[4] = x * y;
    pRow[5] = y * y;
    if (n < 10)
        return;
    pRow[6] = x * x * x;
    pRow[7] = x * x * y;
    pRow[8] = x * y * y;
    pRow[9] = y * y * y;
}

// The shift at p, from coefficient row 0 for the row direction and row 1 for the column direction.
// Order 0 takes the same path as order 1, since its three stored coefficients have the same
// meaning.
CVector CPolyXform::Evaluate(const CVector& p) const
{
    if (IsEmpty() || m_nOrder < 0 || m_nOrder > 3)
        return {};
    const CDblVector& c = m_coeffs[0];
    const CDblVector& d = m_coeffs[1];
    const double x = p.dRow, y = p.dCol;
    double dx = c[0] + c[1] * x + c[2] * y;
    double dy = d[0] + d[1] * x + d[2] * y;
    if (m_nOrder >= 2) {
        const double xx = x * x, xy = x * y, yy = y * y;
        dx += c[3] * xx + c[4] * xy + c[5] * yy;
        dy += d[3] * xx + d[4] * xy + d[5] * yy;
        if (m_nOrder == 3) {
            const double xxx = xx * x, xxy = xx * y, xyy = x * yy, yyy = yy * y;
            dx += c[6] * xxx + c[7] * xxy + c[8] * xyy + c[9] * yyy;
            dy += d[6] * xxx + d[7] * xxy + d[8] * xyy + d[9] * yyy;
        }
    }
    return {dx, dy};
}

// Overwrites design and values with their reduced forms, so neither can be used as input again.
// Both columns are solved before coeffs is touched, so it keeps its contents when the system is
// rank deficient.
bool CPolyXform::SolveDesign(CDblMatrix& design, CDblMatrix& values, std::size_t nTerms, CDblMatrix& coeffs)
{
    design.HouseholderQR(values);
    CDblVector x0, x1;
    if (!SolveUpperTriangular(design, values, 0, x0) || !SolveUpperTriangular(design, values, 1, x1))
        return false;
    coeffs.RemoveAll();
    coeffs.SetSize(2, nTerms);
    coeffs[0] = std::move(x0);
    coeffs[1] = std::move(x1);
    return true;
}

// Least-squares fit of order 1 to 3; order 0 is refused, as its rows share parameters and need
// FitSimilarity. In reverse, a pair with base (10, 20) and vector (1, -2) enters as point (11, 18)
// with value (-1, 2).
bool CPolyXform::Fit(const CBasedVectorLst& vectors, bool bReverse)
{
    if (m_nOrder < 1 || m_nOrder > 3 || vectors.size() < static_cast<std::size_t>(m_nTerms))
        return false;
    const std::size_t n = static_cast<std::size_t>(m_nTerms);
    CDblMatrix design(vectors.size(), n);
    CDblMatrix values(vectors.size(), 2);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const CBasedVector& v = vectors[i];
        if (bReverse) {
            GetBasis(design[i].Data(), {v.TipRow(), v.TipCol()});
            values[i][0] = -v.dVecRow;
            values[i][1] = -v.dVecCol;
        } else {
            GetBasis(design[i].Data(), {v.dBaseRow, v.dBaseCol});
            values[i][0] = v.dVecRow;
            values[i][1] = v.dVecCol;
        }
    }
    // Higher orders mix very unequal columns: a coordinate of 5000 gives a cubic term of 1.25e11
    // beside the constant 1. A wide spread of singular values is therefore normal, and the fit is
    // refused only when the largest exceeds 1e15 times the smallest, as for points too poorly
    // spread to fix every term.
    if (m_nOrder >= 2) {
        CDblVector sv;
        if (design.SVDecompose(sv) != 0)
            return false;
        double dMax = 0.0, dMin = sv.GetSize() ? sv[0] : 0.0;
        for (double s : sv) {
            dMax = std::max(dMax, s);
            dMin = std::min(dMin, s);
        }
        if (!(dMax <= dMin * 1e15))
            return false;
    }
    CDblMatrix coeffs;
    if (!SolveDesign(design, values, n, coeffs))
        return false;
    swap(m_coeffs, coeffs);
    return true;
}

namespace {

// The least-squares solve of CPolyXform::SolveDesign (CDblMatrix's
// Householder reduction, then back-substitution per value column) on one
// flat row-major block: the same operations in the same order, so the same
// coefficients to the bit, without a heap block per matrix row. Local
// shift fits run thousands of times per grid.
bool SolveFlatDesign(std::vector<double>& a, std::vector<double>& b, std::size_t m, std::size_t n, CDblVector& x0,
                     CDblVector& x1)
{
    // Holds the reflection vector of the current column; entries above row i are left from earlier
    // columns and are not read.
    std::vector<double> v(m, 0.0);
    auto A = [&a, n](std::size_t r, std::size_t c) -> double& { return a[r * n + c]; };
    auto B = [&b](std::size_t r, std::size_t c) -> double& { return b[r * 2 + c]; };
    for (std::size_t i = 0; i < n && i < m; ++i) {
        double s = 0.0;
        for (std::size_t r = i; r < m; ++r)
            s = std::max(s, std::fabs(A(r, i)));
        // A column with nothing left gives no reflection and keeps a zero diagonal, which the rank
        // test below turns into a failure.
        if (s == 0.0)
            continue;
        double dSum = 0.0;
        for (std::size_t r = i; r < m; ++r) {
            v[r] = A(r, i) / s;
            dSum += v[r] * v[r];
        }
        // Sigma takes the sign of v[i], so the addition below cannot cancel. For a column (3, 4):
        // s = 4, v = (0.75, 1), sigma = 1.25, v[i] becomes 2, the diagonal -5 and h 2.5, which is
        // half of v's squared length, as the reflection needs.
        const double sigma = std::copysign(std::sqrt(dSum), v[i]);
        v[i] += sigma;
        A(i, i) = -s * sigma;
        const double h = v[i] * sigma;
        // Only the columns to the right are updated. Column i keeps old values below its diagonal,
        // which is harmless because the steps after this read just the upper triangle.
        for (std::size_t k = i + 1; k < n; ++k) {
            double t = 0.0;
            for (std::size_t r = i; r < m; ++r)
                t += v[r] * A(r, k);
            t /= h;
            for (std::size_t r = i; r < m; ++r)
                A(r, k) -= t * v[r];
        }
        for (std::size_t k = 0; k < 2; ++k) {
            double t = 0.0;
            for (std::size_t r = i; r < m; ++r)
                t += v[r] * B(r, k);
            t /= h;
            for (std::size_t r = i; r < m; ++r)
                B(r, k) -= t * v[r];
        }
    }
    // SolveUpperTriangular's rank test and back-substitution.
    const double dTol = DBL_EPSILON * static_cast<double>(std::max<std::size_t>(n, 1)) * 16.0;
    // Compares each diagonal with the length of its whole column in the triangle, so the test does
    // not depend on the column's units. A column that is nearly a combination of earlier ones has
    // a tiny diagonal and fails; the negated comparison makes NaN fail too.
    for (std::size_t i = 0; i < n; ++i) {
        double dNorm2 = 0.0;
        for (std::size_t r = 0; r <= i; ++r)
            dNorm2 += A(r, i) * A(r, i);
        if (!(std::fabs(A(i, i)) > dTol * std::sqrt(dNorm2)))
            return false;
    }
    for (std::size_t nCol = 0; nCol < 2; ++nCol) {
        CDblVector& x = nCol == 0 ? x0 : x1;
        x = CDblVector(n);
        // The index is tested before it is decremented, so the unsigned count runs from n - 1 down
        // to 0 without wrapping.
        for (std::size_t ii = n; ii-- > 0;) {
            double d = B(ii, nCol);
            for (std::size_t c = ii + 1; c < n; ++c)
                d -= A(ii, c) * x[c];
            x[ii] = d / A(ii, ii);
        }
    }
    return true;
}

}  // namespace

// Fits values given directly at points, for orders 1 to 3. Unlike Fit it computes no singular
// values, so the rank test in SolveFlatDesign is the only guard against badly placed points.
bool CPolyXform::FitPoints(const std::vector<CVector>& points, const std::vector<CVector>& values)
{
    if (m_nOrder < 1 || m_nOrder > 3 || points.size() != values.size() ||
        points.size() < static_cast<std::size_t>(m_nTerms))
        return false;
    const std::size_t n = static_cast<std::size_t>(m_nTerms);
    const std::size_t m = points.size();
    std::vector<double> design(m * n), rhs(m * 2);
    for (std::size_t i = 0; i < m; ++i) {
        GetBasis(&design[i * n], points[i]);
        rhs[i * 2] = values[i].dRow;
        rhs[i * 2 + 1] = values[i].dCol;
    }
    CDblVector x0, x1;
    if (!SolveFlatDesign(design, rhs, m, n, x0, x1))
        return false;
    CDblMatrix coeffs;
    coeffs.SetSize(2, n);
    coeffs[0] = std::move(x0);
    coeffs[1] = std::move(x1);
    swap(m_coeffs, coeffs);
    return true;
}

// Fits row shift = a + c*x + e*y and column shift = b + c*y - e*x, which allows only translation,
// rotation and uniform scale. Each point gives two equations, so two distinct points settle the
// four unknowns, while coincident ones leave the system rank deficient. Success turns the object
// into order 0, whatever its order was.
bool CPolyXform::FitSimilarityPoints(const std::vector<CVector>& points, const std::vector<CVector>& values)
{
    if (points.size() != values.size() || points.size() < 2)
        return false;
    CDblMatrix design(2 * points.size(), 4);
    CDblMatrix rhs(2 * points.size(), 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = points[i].dRow, y = points[i].dCol;
        CDblVector& r0 = design[2 * i];
        CDblVector& r1 = design[2 * i + 1];
        r0[0] = 1.0;
        r0[1] = 0.0;
        r0[2] = x;
        r0[3] = y;
        r1[0] = 0.0;
        r1[1] = 1.0;
        r1[2] = y;
        r1[3] = -x;
        rhs[2 * i][0] = values[i].dRow;
        rhs[2 * i + 1][0] = values[i].dCol;
    }
    design.HouseholderQR(rhs);
    CDblVector s;  // a, b, c, e
    if (!SolveUpperTriangular(design, rhs, 0, s))
        return false;
    m_nOrder = 0;
    m_nTerms = 4;
    m_coeffs.RemoveAll();
    m_coeffs.SetSize(2, 3);
    // The solution is ordered a, b, c, e, so it is spread over the rows as (a, c, e) and (b, -e,
    // c).
    m_coeffs[0][0] = s[0];
    m_coeffs[0][1] = s[2];
    m_coeffs[0][2] = s[3];
    m_coeffs[1][0] = s[1];
    m_coeffs[1][1] = -s[3];
    m_coeffs[1][2] = s[2];
    return true;
}

bool CPolyXform::FitSimilarity(const CBasedVectorLst& vectors)
{
    std::vector<CVector> points, values;
    for (const CBasedVector& v : vectors) {
        points.push_back({v.dBaseRow, v.dBaseCol});
        values.push_back({v.dVecRow, v.dVecCol});
    }
    return FitSimilarityPoints(points, values);
}

// Uses every grid cell that has a shift, with equal weight; cells marked ShiftNone are left out,
// and fewer than two remaining cells make the fit fail.
bool CPolyXform::FitSimilarity(const CShiftMx& grid)
{
    std::vector<CVector> points, values;
    for (int i = 0; i < grid.GetRowCount(); ++i)
        for (int j = 0; j < grid.GetColCount(); ++j) {
            const CShiftVector& cell = grid.Cell(i, j);
            if (cell.m_nStatus != ShiftNone) {
                points.push_back(cell.m_position);
                values.push_back(cell.m_shift);
            }
        }
    return FitSimilarityPoints(points, values);
}

void CPolyXform::Scale(double f)
{
    if (m_nOrder < 1 || m_nOrder > 3 || IsEmpty() || f == 0.0)
        return;
    for (int r = 0; r < 2; ++r) {
        CDblVector& row = m_coeffs[r];
        const std::size_t nDiag = r == 0 ? 1 : 2;
        for (std::size_t i = 0; i < row.GetSize(); ++i)
            row[i] = i == nDiag ? (1.0 + row[i]) / f - 1.0 : row[i] / f;
    }
}

// Gives zeros when there are no usable coefficients, so such a polynomial counts as the identity:
// scale 1 and rotation 0.
void CPolyXform::Linear(double& c1, double& c2, double& d1, double& d2) const
{
    c1 = c2 = d1 = d2 = 0.0;
    if (IsEmpty() || m_coeffs.GetCols() < 3 || m_coeffs[1].GetSize() < 3)
        return;
    c1 = m_coeffs[0][1];
    c2 = m_coeffs[0][2];
    d1 = m_coeffs[1][1];
    d2 = m_coeffs[1][2];
}

// Inverts the affine part of the other map, ignoring its higher-order terms, and changes nothing
// when that part is singular.
void CPolyXform::SetInverseOf(const CPolyXform& other)
{
    if (other.IsEmpty() || other.m_coeffs[0].GetSize() < 3 || other.m_coeffs[1].GetSize() < 3)
        return;
    const double c0 = other.m_coeffs[0][0], d0 = other.m_coeffs[1][0];
    double c1, c2, d1, d2;
    other.Linear(c1, c2, d1, d2);
    const double det = (1.0 + c1) * (1.0 + d2) - c2 * d1;
    if (det == 0.0)
        return;
    if (IsEmpty() || m_coeffs[0].GetSize() < 3 || m_coeffs[1].GetSize() < 3)
        *this = CPolyXform(1);
    // With this f, det = 1 + c1 + d2 + f, so the inverse's diagonal less the identity, (1 + d2) /
    // det - 1, reduces to -(f + c1) / det. For c1 = d2 = 1 and c2 = d1 = 0, a doubling, f = 1 and
    // det = 4 give -0.5, a halving.
    const double f = c1 * d2 - c2 * d1;
    m_coeffs[0][0] = (c2 * d0 - (1.0 + d2) * c0) / det;
    m_coeffs[0][1] = -(f + c1) / det;
    m_coeffs[0][2] = -c2 / det;
    m_coeffs[1][0] = (d1 * c0 - (1.0 + c1) * d0) / det;
    m_coeffs[1][1] = -d1 / det;
    m_coeffs[1][2] = -(f + d2) / det;
}

// Derivatives of the mapped position, hence the 1 added on the diagonal. Needs an order of 1 to 3
// and filled coefficients, which InvertPoint checks before calling.
void CPolyXform::Jacobian(const CVector& p, double J[2][2]) const
{
    const double x = p.dRow, y = p.dCol;
    // Derivatives of the basis by x and by y.
    const double bx[10] = {0, 1, 0, 2 * x, y, 0, 3 * x * x, 2 * x * y, y * y, 0};
    const double by[10] = {0, 0, 1, 0, x, 2 * y, 0, x * x, 2 * x * y, 3 * y * y};
    const int n = m_nTerms;
    for (int r = 0; r < 2; ++r) {
        const CDblVector& c = m_coeffs[r];
        double dx = 0.0, dy = 0.0;
        for (int i = 1; i < n; ++i) {
            dx += c[i] * bx[i];
            dy += c[i] * by[i];
        }
        J[r][0] = (r == 0 ? 1.0 : 0.0) + dx;
        J[r][1] = (r == 1 ? 1.0 : 0.0) + dy;
    }
}

// Newton's method for the point that maps to target. p is both the starting guess and the result,
// and it has already moved if the search fails after the first step.
bool CPolyXform::InvertPoint(const CVector& target, CVector& p) const
{
    if (m_nOrder < 1 || m_nOrder > 3 || IsEmpty())
        return false;
    for (int nIter = 0; nIter < 8; ++nIter) {
        double J[2][2];
        Jacobian(p, J);
        const double det = J[0][0] * J[1][1] - J[0][1] * J[1][0];
        if (det == 0.0 || !std::isfinite(det))
            return false;
        const CVector r = Apply(p) - target;
        const CVector step{(J[1][1] * r.dRow - J[0][1] * r.dCol) / det, (J[0][0] * r.dCol - J[1][0] * r.dRow) / det};
        p -= step;
        // The step is judged after it is applied, relative to p: at a length of 5000 it must be at
        // most 5e-7. Eight steps without reaching that count as failure.
        if (step.Length() <= 1e-10 * std::max(1.0, p.Length()))
            return true;
    }
    return false;
}

// Square root of the area factor of the linear part; the absolute value gives a mirrored map a
// positive scale as well.
double CPolyXform::GetScale() const
{
    double c1, c2, d1, d2;
    Linear(c1, c2, d1, d2);
    return std::sqrt(std::fabs((1.0 + c1) * (1.0 + d2) - c2 * d1));
}

// Angle in radians of the first row (1 + c1, c2) of the linear part, negative when c2 is negative.
// The ratio is clamped so that rounding cannot take it outside the domain of acos.
double CPolyXform::GetRotation() const
{
    double c1, c2, d1, d2;
    Linear(c1, c2, d1, d2);
    const double h = SafeHypot(1.0 + c1, c2);
    if (h == 0.0)
        return 0.0;
    const double ratio = (1.0 + c1) / h;
    double angle;
    if (ratio > 1.0)
        angle = 0.0;
    else if (ratio < -1.0)
        angle = kPi;
    else
        angle = std::acos(ratio);
    return c2 < 0.0 ? -angle : angle;
}

bool CPolyXform::IsSimilar(const CPolyXform& other, const CVector& p, double dDistance) const
{
    const double dScale = GetScale();
    if (dScale == 0.0)
        return false;
    if (!(std::fabs(other.GetScale() / dScale - 1.0) < 0.1))
        return false;
    const double a = GetRotation(), b = other.GetRotation();
    // Angles on either side of the half turn are nearly the same rotation though their difference
    // is large: 3.1 and -3.1 differ by 6.2 but add to 0, so the second test accepts them.
    if (std::fabs(a - b) >= 0.17 && !(std::fabs(a) > 2.97 && std::fabs(a + b) < 0.17))
        return false;
    return (Evaluate(p) - other.Evaluate(p)).Length() < dDistance;
}

// Looks at the images of the row and column axes: their lengths must agree within 25 percent, the
// angle between them must lie within about 8.6 degrees of a right angle, and the determinant must
// not be negative, which rules out mirroring.
bool CPolyXform::IsConformal() const
{
    double c1, c2, d1, d2;
    Linear(c1, c2, d1, d2);
    const double lu = SafeHypot(1.0 + c1, d1);
    const double lv = SafeHypot(c2, 1.0 + d2);
    if (lu == 0.0 || lv == 0.0)
        return false;
    if (!(std::fabs(lu / lv - 1.0) < 0.25))
        return false;
    const double dCos = ((1.0 + c1) * c2 + d1 * (1.0 + d2)) / (lu * lv);
    if (!(std::fabs(dCos) < 0.15))
        return false;
    return (1.0 + c1) * (1.0 + d2) - c2 * d1 >= 0.0;
}
