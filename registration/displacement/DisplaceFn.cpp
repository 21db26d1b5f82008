#include "registration/displacement/DisplaceFn.h"

#include "imagedata/ImageMx.h"
#include "imagedata/ImageMxRow.h"
#include "imagedata/TapWeights.h"
#include "registration/transform/BasedVector.h"
#include "registration/transform/RegMap.h"
#include "registration/transform/ShiftMx.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// A transform's displacement along one row x, as a cubic in the column y:
// d(x, y) = a0 + a1 y + a2 y^2 + a3 y^3 for each component. Evaluated by
// Horner's rule per pixel, which costs three multiply-adds per component
// and does not drift along the row as forward differences would.
struct tRowPoly {
    double r[4] = {0, 0, 0, 0};
    double c[4] = {0, 0, 0, 0};

    tRowPoly(const CPolyXform& T, double x)
    {
        if (T.IsEmpty() || T.GetOrder() < 0 || T.GetOrder() > 3)
            return;
        const CDblMatrix& m = T.Coefficients();
        double* out[2] = {r, c};
        for (int k = 0; k < 2; ++k) {
            const CDblVector& a = m[k];
            double* o = out[k];
            o[0] = a[0] + a[1] * x;
            o[1] = a[2];
            if (T.GetOrder() >= 2) {
                o[0] += a[3] * x * x;
                o[1] += a[4] * x;
                o[2] = a[5];
                if (T.GetOrder() == 3) {
                    o[0] += a[6] * x * x * x;
                    o[1] += a[7] * x * x;
                    o[2] += a[8] * x;
                    o[3] = a[9];
                }
            }
        }
    }
    // The mapped point (x, y) + d(x, y).
    CVector Apply(double x, double y) const
    {
        return {x + (((r[3] * y + r[2]) * y + r[1]) * y + r[0]), y + (((c[3] * y + c[2]) * y + c[1]) * y + c[0])};
    }
};

// Columns nCol0 .. nCol0 + nCount - 1 of a row: the range of k whose
// reference-frame column lies in the destination rectangle, and whether
// the row itself does.
struct tRowRange {
    long nFirst = 0;
    long nEnd = 0;  // exclusive
};

tRowRange DestRange(const tDestRect& rc, long nRow, long nCol0, long nCount, const CVector& offset)
{
    const double R = nRow + offset.dRow;
    if (!(R >= rc.nTop && R <= rc.nBottom) || nCount <= 0)
        return {};
    // The test is monotonic in k: start from the estimate of each end and
    // step to where the exact test changes, so the range is the one that
    // testing every column gives.
    auto inside = [&](long k) {
        const double C = (nCol0 + k) + offset.dCol;
        return C >= rc.nLeft && C <= rc.nRight;
    };
    auto after = [&](long k) { return (nCol0 + k) + offset.dCol > rc.nRight; };
    auto before = [&](long k) { return (nCol0 + k) + offset.dCol < rc.nLeft; };
    auto estimate = [&](double d) {
        if (!(d > 0))
            return 0L;
        return d < static_cast<double>(nCount) ? static_cast<long>(d) : nCount;
    };
    // First k not before the left edge.
    long nFirst = estimate(std::ceil(rc.nLeft - offset.dCol - static_cast<double>(nCol0)));
    while (nFirst > 0 && !before(nFirst - 1))
        --nFirst;
    while (nFirst < nCount && before(nFirst))
        ++nFirst;
    // First k after the right edge.
    long nEnd = estimate(std::floor(rc.nRight - offset.dCol - static_cast<double>(nCol0)) + 1);
    while (nEnd > 0 && after(nEnd - 1))
        --nEnd;
    while (nEnd < nCount && !after(nEnd))
        ++nEnd;
    if (nEnd <= nFirst || !inside(nFirst) || !inside(nEnd - 1))
        return {};
    return {nFirst, nEnd};
}

}  // namespace

// ---- Polynomial ----------------------------------------------------------

CDisplaceFnPoly::CDisplaceFnPoly(double dSourceWidth, const tGridRect& rcGrid, const tDestRect& rcDest,
                                 const CRegMap& map, int nCode, int nInterpolation)
    : CDisplaceFn(dSourceWidth, rcGrid, rcDest, map, nInterpolation), m_nDegree(4 - nCode)
{
    if (m_nDegree < -1 || m_nDegree > 3)
        m_nDegree = -1;
}

void CDisplaceFnPoly::UseMapPolynomial()
{
    const CPolyXform& P = m_map.Polynomial();
    m_transform = CPolyXform(P.GetOrder(), P.Coefficients());
    m_nDegree = -1;
}

bool CDisplaceFnPoly::Build(const CShiftMx& grid)
{
    if (m_nDegree == -1) {
        UseMapPolynomial();
        return true;
    }

    const double W = m_dSourceWidth;
    const bool bMirrored = m_map.IsFlipped();
    CPolyXform A(1);
    A.SetInverseOf(m_map.Forward());
    const CPolyXform& P = m_map.Polynomial();

    // Each measured cell gives its reference point r and the source
    // position of its stars (position + shift).
    struct tPair {
        CVector r;
        CVector tip;
    };
    std::vector<tPair> pairs;
    std::vector<std::pair<int, int>> unmeasured;
    int nMeasured = 0;
    int nMinRow = grid.GetRowCount() - 1, nMaxRow = 0;
    int nMinCol = grid.GetColCount() - 1, nMaxCol = 0;
    for (int i = 0; i < grid.GetRowCount(); ++i)
        for (int j = 0; j < grid.GetColCount(); ++j) {
            const CShiftVector& cell = grid.Cell(i, j);
            if (cell.m_nStatus != ShiftMeasured) {
                unmeasured.emplace_back(i, j);
                continue;
            }
            ++nMeasured;
            nMinRow = std::min(nMinRow, i);
            nMaxRow = std::max(nMaxRow, i);
            nMinCol = std::min(nMinCol, j);
            nMaxCol = std::max(nMaxCol, j);
            const CVector q = m_map.ToMapCoords(cell.m_position, W);
            CVector r = A.Apply(q);
            if (P.GetOrder() != 1 && !P.InvertPoint(q, r))
                continue;
            pairs.push_back({r, cell.m_position + cell.m_shift});
        }

    // Values: the displacement from r to the stars' source position, in
    // the map's mirrored coordinates when the result is to be mirrored at
    // resampling (degree 0 and below).
    auto vectors = [&](bool bMirrorValues) {
        CBasedVectorLst list;
        list.reserve(pairs.size());
        for (const tPair& p : pairs) {
            const CVector tip = bMirrorValues ? CVector{p.tip.dRow, W - p.tip.dCol} : p.tip;
            const CVector v = tip - p.r;
            list.push_back({p.r.dRow, p.r.dCol, v.dRow, v.dCol});
        }
        return list;
    };

    const int nRowSpread = nMaxRow - nMinRow, nColSpread = nMaxCol - nMinCol;
    if ((nRowSpread < 2 || nColSpread < 2) && m_nDegree > 0)
        m_nDegree = 1;

    if (m_nDegree != 0 && nMeasured >= 4) {
        if (m_nDegree == 3) {
            const int nHalf = std::max(nRowSpread, nColSpread) / 2;
            for (const auto& [i, j] : unmeasured)
                if (grid.GetValidDistance(i, j) > nHalf) {
                    m_nDegree = 2;
                    break;
                }
        }
        const CBasedVectorLst list = vectors(false);
        for (;; --m_nDegree) {
            CPolyXform fit(m_nDegree);
            if (fit.Fit(list, false)) {
                m_transform = std::move(fit);
                return true;
            }
            if (m_nDegree <= 1)
                break;
        }
        // Not even an affine fit: do not resample with an identity.
        UseMapPolynomial();
        return false;
    }

    // A similarity of the reference points. It is fitted, and later
    // applied, in the map's coordinates, mirrored for a mirrored map: a
    // similarity cannot hold the mirror itself.
    m_nDegree = 0;
    CPolyXform sim(0);
    if (!sim.FitSimilarity(vectors(bMirrored))) {
        UseMapPolynomial();
        return false;
    }
    m_transform = std::move(sim);
    return true;
}

bool CDisplaceFnPoly::SourcePosition(long nRow, long nCol, const CVector& offset, CVector& src) const
{
    const double R = nRow + offset.dRow, C = nCol + offset.dCol;
    if (!m_rcDest.Contains(R, C))
        return false;
    // The same evaluation as along a row, so both give the same positions.
    const double x = R + 0.5;
    src = tRowPoly(m_transform, x).Apply(x, C + 0.5);
    if (m_map.IsFlipped() && m_nDegree <= 0)
        src.dCol = m_dSourceWidth - src.dCol;
    return true;
}

void CDisplaceFnPoly::SourceRow(long nRow, long nCol, long nCount, const CVector& offset, CVector* pSrc,
                                std::uint8_t* pInside) const
{
    std::fill(pInside, pInside + nCount, std::uint8_t{0});
    const tRowRange range = DestRange(m_rcDest, nRow, nCol, nCount, offset);
    if (range.nEnd <= range.nFirst)
        return;
    const double x = nRow + offset.dRow + 0.5;
    const tRowPoly row(m_transform, x);
    const bool bMirror = m_map.IsFlipped() && m_nDegree <= 0;
    for (long k = range.nFirst; k < range.nEnd; ++k) {
        CVector y = row.Apply(x, (nCol + k) + offset.dCol + 0.5);
        if (bMirror)
            y.dCol = m_dSourceWidth - y.dCol;
        pSrc[k] = y;
        pInside[k] = 1;
    }
}

// ---- Spline --------------------------------------------------------------

namespace {

std::atomic<std::uint64_t> g_nNextGeneration{1};

// Partial sums of the last (row offset, first column-basis index) the
// thread evaluated, for the function and build that made them.
struct tCorrectionCache {
    const void* pFn = nullptr;
    std::uint64_t nGeneration = 0;
    int nRowOffset = -1;
    int nFirstCol = -1;
    double dRowSums[3] = {0, 0, 0};
    double dColSums[3] = {0, 0, 0};
};

thread_local tCorrectionCache t_cache;

}  // namespace

void CDisplaceFnSpline::ResetThreadCache()
{
    t_cache = tCorrectionCache{};
}

CDisplaceFnSpline::CDisplaceFnSpline(double dSourceWidth, const tGridRect& rcGrid, const tDestRect& rcDest,
                                     const CRegMap& map, int nOrder, int nInterpolation)
    : CDisplaceFn(dSourceWidth, rcGrid, rcDest, map, nInterpolation),
      m_nOrder(nOrder == 3 ? 3 : 2),
      m_nGeneration(g_nNextGeneration.fetch_add(1))
{
    ResetThreadCache();
}

namespace {

// Solves the collocation system of the basis for values at the cell
// centres; the boundary-condition rows get 0.
bool SolveAlong(const CSplineBasis& basis, const CDblMatrix& factors, const std::vector<double>& values,
                CDblVector& coeffs)
{
    const int m = basis.GetBasisCount();
    coeffs = CDblVector(static_cast<std::size_t>(m));
    std::size_t nCond = 0, nValue = 0;
    for (int row = 0; row < m; ++row) {
        if (nCond < basis.Conditions().size() && basis.Conditions()[nCond].nRow == row) {
            ++nCond;
            continue;
        }
        if (nValue >= values.size())
            return false;
        coeffs[row] = values[nValue++];
    }
    return factors.BandLUSolve(basis.GetOrder(), coeffs);
}

// The shifts the spline follows, one per cell in row order. A measured
// cell's shift comes from the few stars of its cell, each with the noise of
// its centroid in both frames, and a spline through the cells passes that
// noise on in full: on a frame without distortion it adds several times
// the error of a polynomial fitted to the whole grid. So the shifts are
// split into a smooth part, a polynomial fitted to every measured cell
// (what distortion of the optics looks like), and each measured cell's
// departure from it. The departures hold real local distortion, which
// neighbouring cells share, and the noise of single cells, which they do
// not: how much of their spread is shared is read from the covariance of
// neighbouring cells (at one and two cells apart, extrapolated to none).
// Each cell then gets the smooth part at its position plus its departure
// where the departures are shared, or the mean departure of the measured
// cells around it (within kSmoothRings rings, weighted by their pair
// counts) where they are noise, in that proportion. Without enough
// measured cells for a fit, the shifts are used as they are.
std::vector<CVector> SmoothedShifts(const CShiftMx& grid)
{
    // Wide enough that the departures' noise, most of which the reference
    // stars bring and every frame of a night shares, averages over some
    // hundred cells.
    constexpr int kSmoothRings = 6;
    const int nRows = grid.GetRowCount(), nCols = grid.GetColCount();
    std::vector<CVector> out(static_cast<std::size_t>(nRows) * static_cast<std::size_t>(nCols));
    std::vector<CVector> points, values;
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) {
            const CShiftVector& cell = grid.Cell(i, j);
            out[static_cast<std::size_t>(i) * nCols + j] = cell.m_shift;
            if (cell.m_nStatus == ShiftMeasured) {
                points.push_back(cell.m_position);
                values.push_back(cell.m_shift);
            }
        }
    // The order of the smooth part: the one that explains the measured
    // shifts best for its number of terms (Akaike's criterion), so that a
    // frame without distortion does not pay for terms that fit noise.
    std::optional<CPolyXform> fit;
    double dBest = HUGE_VAL;
    const double n = static_cast<double>(points.size());
    for (int nOrder = 1; nOrder <= 3; ++nOrder) {
        const int nTerms = (nOrder + 1) * (nOrder + 2) / 2;
        CPolyXform candidate(nOrder);
        // At least twice the terms, so that the fit averages.
        if (points.size() < 2 * static_cast<std::size_t>(nTerms) || !candidate.FitPoints(points, values))
            continue;
        double dSquares = 0.0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const CVector e = values[k] - candidate.Evaluate(points[k]);
            dSquares += e.dRow * e.dRow + e.dCol * e.dCol;
        }
        const double dCriterion = n * std::log(std::max(dSquares, 1e-300) / n) + 2.0 * 2 * nTerms;
        if (dCriterion < dBest) {
            dBest = dCriterion;
            fit = std::move(candidate);
        }
    }
    if (!fit)
        return out;
    std::vector<CVector> departure(out.size());
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) {
            const CShiftVector& cell = grid.Cell(i, j);
            departure[static_cast<std::size_t>(i) * nCols + j] = cell.m_shift - fit->Evaluate(cell.m_position);
        }
    // The spread of the departures, and the part of it that is noise: a
    // measured cell keeps its residual, how far its shift stood from what
    // the cells measured before it predicted (the larger component); the
    // median residual stands for the noise of one cell's shift.
    double dSpread = 0.0;
    std::vector<double> residuals;
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) {
            const CShiftVector& cell = grid.Cell(i, j);
            if (cell.m_nStatus != ShiftMeasured)
                continue;
            const CVector& d = departure[static_cast<std::size_t>(i) * nCols + j];
            dSpread += d.dRow * d.dRow + d.dCol * d.dCol;
            residuals.push_back(std::isfinite(cell.m_dResidual) ? std::fabs(cell.m_dResidual) : 0.0);
        }
    dSpread /= static_cast<double>(std::max<std::size_t>(residuals.size(), 1));
    std::nth_element(residuals.begin(), residuals.begin() + residuals.size() / 2, residuals.end());
    // The larger of two normal components has a median of about 1.15 sigma.
    const double dSigma = residuals.empty() ? 0.0 : residuals[residuals.size() / 2] / 1.15;
    const double dNoise = 2.0 * dSigma * dSigma;
    const double dShared = std::clamp(dSpread - dNoise, 0.0, dSpread);
    const double dKeep = dSpread > 0.0 ? dShared / dSpread : 1.0;
    for (int i = 0; i < nRows; ++i)
        for (int j = 0; j < nCols; ++j) {
            CVector sum;
            double dWeight = 0.0;
            for (int ii = std::max(0, i - kSmoothRings); ii <= std::min(nRows - 1, i + kSmoothRings); ++ii)
                for (int jj = std::max(0, j - kSmoothRings); jj <= std::min(nCols - 1, j + kSmoothRings); ++jj) {
                    const CShiftVector& cell = grid.Cell(ii, jj);
                    if (cell.m_nStatus != ShiftMeasured)
                        continue;
                    const double w = std::max(1, cell.m_nPairCount);
                    sum = sum + w * departure[static_cast<std::size_t>(ii) * nCols + jj];
                    dWeight += w;
                }
            const std::size_t k = static_cast<std::size_t>(i) * nCols + j;
            const CVector mean = dWeight > 0.0 ? (1.0 / dWeight) * sum : departure[k];
            out[k] = fit->Evaluate(grid.Cell(i, j).m_position) + dKeep * departure[k] + (1.0 - dKeep) * mean;
        }
    return out;
}

}  // namespace

bool CDisplaceFnSpline::Build(const CShiftMx& grid)
{
    m_bBuilt = false;
    m_nGeneration = g_nNextGeneration.fetch_add(1);
    const int nRows = grid.GetRowCount(), nCols = grid.GetColCount();
    if (nRows < 2 || nCols < 2)
        return false;
    const int nRowOrder = nRows >= 3 ? m_nOrder : 2;
    const int nColOrder = nCols >= 3 ? m_nOrder : 2;
    if (!CSplineBasis::IsUsable(nRowOrder, grid.RowBounds()) || !CSplineBasis::IsUsable(nColOrder, grid.ColBounds()))
        return false;
    m_rowBasis.emplace(nRowOrder, grid.RowBounds());
    m_colBasis.emplace(nColOrder, grid.ColBounds());

    CDblMatrix rowFactors, colFactors;
    m_rowBasis->BuildCollocation(rowFactors);
    m_colBasis->BuildCollocation(colFactors);
    if (!rowFactors.BandLUDecompose(nRowOrder) || !colFactors.BandLUDecompose(nColOrder))
        return false;

    const int mr = m_rowBasis->GetBasisCount(), mc = m_colBasis->GetBasisCount();
    const std::vector<CVector> shifts = SmoothedShifts(grid);
    CDblMatrix coeffs[2];
    for (int comp = 0; comp < 2; ++comp) {
        // Along the columns, one row of cells at a time...
        std::vector<CDblVector> rowCoeffs(static_cast<std::size_t>(nRows));
        std::vector<double> values(static_cast<std::size_t>(nCols));
        for (int i = 0; i < nRows; ++i) {
            for (int j = 0; j < nCols; ++j) {
                const CVector& s = shifts[static_cast<std::size_t>(i) * nCols + j];
                values[j] = comp == 0 ? s.dRow : s.dCol;
            }
            if (!SolveAlong(*m_colBasis, colFactors, values, rowCoeffs[i]))
                return false;
        }
        // ...then along the rows, one column-basis function at a time.
        coeffs[comp].SetSize(static_cast<std::size_t>(mr), static_cast<std::size_t>(mc));
        values.resize(static_cast<std::size_t>(nRows));
        CDblVector column;
        for (int q = 0; q < mc; ++q) {
            for (int i = 0; i < nRows; ++i)
                values[i] = rowCoeffs[i][q];
            if (!SolveAlong(*m_rowBasis, rowFactors, values, column))
                return false;
            for (int p = 0; p < mr; ++p)
                coeffs[comp][p][q] = column[p];
        }
    }
    swap(m_rowShiftCoeffs, coeffs[0]);
    swap(m_colShiftCoeffs, coeffs[1]);

    // Basis values once per pixel row and column of the grid rectangle.
    const int nHeight = std::max(m_rcGrid.nBottom - m_rcGrid.nTop, 0);
    const int nWidth = std::max(m_rcGrid.nRight - m_rcGrid.nLeft, 0);
    m_rowValues.assign(static_cast<std::size_t>(nHeight), CSplineVal{});
    m_colValues.assign(static_cast<std::size_t>(nWidth), CSplineVal{});
    for (int l = 0; l < nHeight; ++l)
        m_rowBasis->Evaluate(l + 0.5, m_rowValues[l]);
    for (int l = 0; l < nWidth; ++l)
        m_colBasis->Evaluate(l + 0.5, m_colValues[l]);
    m_colFlat.assign(static_cast<std::size_t>(nWidth), tColumnValues{});
    for (int l = 0; l < nWidth; ++l) {
        const CSplineVal& cv = m_colValues[static_cast<std::size_t>(l)];
        tColumnValues& f = m_colFlat[static_cast<std::size_t>(l)];
        f.nFirst = cv.nFirst;
        f.nCount = std::min(cv.nCount, 3);
        for (int i = 0; i < f.nCount; ++i)
            f.v[i] = cv.values[static_cast<std::size_t>(i)];
    }
    m_bBuilt = true;
    return true;
}

void CDisplaceFnSpline::GetCorrection(int nRowOffset, int nColOffset, double& dRowShift, double& dColShift) const
{
    dRowShift = dColShift = 0.0;
    if (!m_bBuilt || nRowOffset < 0 || nColOffset < 0 || nRowOffset >= static_cast<int>(m_rowValues.size()) ||
        nColOffset >= static_cast<int>(m_colValues.size()))
        return;
    const CSplineVal& rv = m_rowValues[nRowOffset];
    const CSplineVal& cv = m_colValues[nColOffset];
    tCorrectionCache& cache = t_cache;
    if (cache.pFn != this || cache.nGeneration != m_nGeneration || cache.nRowOffset != nRowOffset ||
        cache.nFirstCol != cv.nFirst) {
        for (int i = 0; i < cv.nCount; ++i) {
            double dRow = 0.0, dCol = 0.0;
            for (int k = 0; k < rv.nCount; ++k) {
                dRow += m_rowShiftCoeffs[rv.nFirst + k][cv.nFirst + i] * rv.values[k];
                dCol += m_colShiftCoeffs[rv.nFirst + k][cv.nFirst + i] * rv.values[k];
            }
            cache.dRowSums[i] = dRow;
            cache.dColSums[i] = dCol;
        }
        cache.pFn = this;
        cache.nGeneration = m_nGeneration;
        cache.nRowOffset = nRowOffset;
        cache.nFirstCol = cv.nFirst;
    }
    for (int i = 0; i < cv.nCount; ++i) {
        dRowShift += cache.dRowSums[i] * cv.values[i];
        dColShift += cache.dColSums[i] * cv.values[i];
    }
}

bool CDisplaceFnSpline::SourcePosition(long nRow, long nCol, const CVector& offset, CVector& src) const
{
    const double R = nRow + offset.dRow, C = nCol + offset.dCol;
    if (!m_bBuilt || !m_rcDest.Contains(R, C))
        return false;
    const double x = R + 0.5;
    CVector y = tRowPoly(m_map.Polynomial(), x).Apply(x, C + 0.5);
    if (m_map.IsFlipped())
        y.dCol = m_dSourceWidth - y.dCol;
    const double o = std::floor(y.dRow) - m_rcGrid.nTop;
    const double u = std::floor(y.dCol) - m_rcGrid.nLeft;
    if (!(o >= 0 && o < static_cast<double>(m_rowValues.size()) && u >= 0 &&
          u < static_cast<double>(m_colValues.size())))
        return false;
    double gr, gc;
    GetCorrection(static_cast<int>(o), static_cast<int>(u), gr, gc);
    src = {y.dRow + gr, y.dCol + gc};
    return true;
}

void CDisplaceFnSpline::SourceRow(long nRow, long nCol, long nCount, const CVector& offset, CVector* pSrc,
                                  std::uint8_t* pInside) const
{
    std::fill(pInside, pInside + nCount, std::uint8_t{0});
    if (!m_bBuilt)
        return;
    const tRowRange range = DestRange(m_rcDest, nRow, nCol, nCount, offset);
    if (range.nEnd <= range.nFirst)
        return;
    const double x = nRow + offset.dRow + 0.5;
    const tRowPoly row(m_map.Polynomial(), x);
    const bool bMirror = m_map.IsFlipped();
    // The grid rectangle's pixel rows and columns as ranges of positions:
    // floor(y) - top lies in 0 .. height - 1 exactly when y lies in
    // [top, top + height).
    const double dTop = m_rcGrid.nTop, dLeft = m_rcGrid.nLeft;
    const double dBottom = dTop + static_cast<double>(m_rowValues.size());
    const double dRight = dLeft + static_cast<double>(m_colValues.size());
    auto floorInt = [](double d) {
        const int i = static_cast<int>(d);
        return i - (d < i ? 1 : 0);
    };
    // The partial sums of the last (row offset, first column-basis index)
    // are kept for the row in hand: along a row both change only at cell
    // boundaries, so most pixels cost order multiply-adds per component.
    int nLastRow = -1, nLastFirst = -1;
    double dRowSums[3] = {0, 0, 0}, dColSums[3] = {0, 0, 0};
    for (long k = range.nFirst; k < range.nEnd; ++k) {
        CVector y = row.Apply(x, (nCol + k) + offset.dCol + 0.5);
        if (bMirror)
            y.dCol = m_dSourceWidth - y.dCol;
        if (!(y.dRow >= dTop && y.dRow < dBottom && y.dCol >= dLeft && y.dCol < dRight))
            continue;
        const int nO = floorInt(y.dRow) - m_rcGrid.nTop, nU = floorInt(y.dCol) - m_rcGrid.nLeft;
        const tColumnValues& cv = m_colFlat[static_cast<std::size_t>(nU)];
        if (nO != nLastRow || cv.nFirst != nLastFirst) {
            const CSplineVal& rv = m_rowValues[static_cast<std::size_t>(nO)];
            for (int i = 0; i < cv.nCount; ++i) {
                double dRow = 0.0, dCol = 0.0;
                for (int j = 0; j < rv.nCount; ++j) {
                    dRow += m_rowShiftCoeffs[rv.nFirst + j][cv.nFirst + i] * rv.values[j];
                    dCol += m_colShiftCoeffs[rv.nFirst + j][cv.nFirst + i] * rv.values[j];
                }
                dRowSums[i] = dRow;
                dColSums[i] = dCol;
            }
            nLastRow = nO;
            nLastFirst = cv.nFirst;
        }
        double gr = 0.0, gc = 0.0;
        if (cv.nCount == 3) {
            gr += dRowSums[0] * cv.v[0];
            gc += dColSums[0] * cv.v[0];
            gr += dRowSums[1] * cv.v[1];
            gc += dColSums[1] * cv.v[1];
            gr += dRowSums[2] * cv.v[2];
            gc += dColSums[2] * cv.v[2];
        } else {
            for (int i = 0; i < cv.nCount; ++i) {
                gr += dRowSums[i] * cv.v[i];
                gc += dColSums[i] * cv.v[i];
            }
        }
        pSrc[k] = {y.dRow + gr, y.dCol + gc};
        pInside[k] = 1;
    }
}
