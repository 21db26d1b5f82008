/*
 * Finds, for a pixel of a resampled image, the source position it takes its value from, and writes
 * the interpolated pixel. Two functions do this after Build has been given a grid of cell shifts:
 * one fits a single polynomial or similarity to the measured cells, the other keeps the map's
 * polynomial and adds a shift interpolated by splines. In both, MapOne does the work for one
 * pixel; SourcePosition and SourceRow wrap it for a single pixel and for a run along a row. Spline
 * lookups go through a per-thread cache, kept valid by generation numbers.
 */
#include "registration/DisplaceFn.h"

#include "imagedata/ImageMx.h"
#include "registration/BasedVector.h"
#include "registration/RegMap.h"
#include "registration/ShiftMx.h"

#include <algorithm>
#include <atomic>
#include <cmath>

// Returns 1 when the source supplied the pixel and 0 otherwise, so a caller can add the results
// up. The result pixel is written either way; without a source position it becomes zero in all
// three words.
int CDisplaceFn::ResamplePixel(const CImageMx& source, CImageMx& result, long nRow, long nCol,
                               const CVector& offset) const
{
    std::uint16_t pixel[3] = {0, 0, 0};
    CVector src;
    int nInBounds = 0;
    if (SourcePosition(nRow, nCol, offset, src))
        nInBounds = source.GetPixelWordsAt(src.dRow - 0.5, src.dCol - 0.5, pixel, m_nInterpolation) ? 1 : 0;
    result.SetPixelWords(static_cast<int>(nRow), static_cast<int>(nCol), pixel);
    return nInBounds;
}

// ---- Polynomial ----------------------------------------------------------

CDisplaceFnPoly::CDisplaceFnPoly(int nSourceWidth, const tGridRect& rcGrid, const tDestRect& rcDest,
                                 const CRegMap& map, int nCode, int nInterpolation)
    : CDisplaceFn(nSourceWidth, rcGrid, rcDest, map, nInterpolation), m_nDegree(4 - nCode)
{
    // Code 1 gives degree 3, code 4 degree 0 (a similarity) and code 5 degree -1, the map's own
    // polynomial. A code outside 1 to 5 ends up as -1 too.
    if (m_nDegree < -1 || m_nDegree > 3)
        m_nDegree = -1;
}

void CDisplaceFnPoly::UseMapPolynomial()
{
    const CPolyXform& P = m_map.Polynomial();
    m_transform = CPolyXform(P.GetOrder(), P.Coefficients());
    m_nDegree = -1;
}

// Chooses the degree from what the grid can support, so m_nDegree may end lower than the
// constructor set it. On false the map's own polynomial is in place, and MapOne still gives
// positions from it.
bool CDisplaceFnPoly::Build(const CShiftMx& grid)
{
    if (m_nDegree == -1) {
        UseMapPolynomial();
        return true;
    }

    const double W = m_nSourceWidth;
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
            // Counted before the inversion below, which can still drop the cell: nMeasured and the
            // spread may cover more cells than pairs holds.
            ++nMeasured;
            nMinRow = std::min(nMinRow, i);
            nMaxRow = std::max(nMaxRow, i);
            nMinCol = std::min(nMinCol, j);
            nMaxCol = std::max(nMaxCol, j);
            const CVector q = m_map.ToMapCoords(cell.m_position, W);
            // The affine inverse is the answer for a map polynomial of order 1; for other orders
            // InvertPoint has to find r, and a cell where it fails is left out.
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
    // Higher degrees need measured cells at least two rows and two columns apart at the extremes.
    // Cells in rows 3 and 4 alone give a spread of 1, so degree 3 or 2 drops to 1. With nothing
    // measured the spread is zero or negative and drops it as well.
    if ((nRowSpread < 2 || nColSpread < 2) && m_nDegree > 0)
        m_nDegree = 1;

    if (m_nDegree != 0 && nMeasured >= 4) {
        if (m_nDegree == 3) {
            // A cubic can swing widely across a large gap. With spreads of 7 and 5, nHalf is 3,
            // and one unmeasured cell whose valid distance is above 3 lowers the degree to 2.
            const int nHalf = std::max(nRowSpread, nColSpread) / 2;
            for (const auto& [i, j] : unmeasured)
                if (grid.GetValidDistance(i, j) > nHalf) {
                    m_nDegree = 2;
                    break;
                }
        }
        const CBasedVectorLst list = vectors(false);
        // Each failed fit is retried one degree lower, for example 3, 2, 1. The break at 1 keeps
        // the loop from reaching 0, which is the similarity and needs differently mirrored values.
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

inline bool CDisplaceFnPoly::MapOne(double R, double C, CVector& src) const
{
    if (!m_rcDest.Contains(R, C))
        return false;
    src = m_transform.Apply({R + 0.5, C + 0.5});
    // Fits of degree 1 and up were made on unmirrored source positions and already contain the
    // mirror. The similarity and the map's polynomial give mirrored columns, turned back here:
    // with a width of 1000, column 700 becomes 300.
    if (m_map.IsFlipped() && m_nDegree <= 0)
        src.dCol = m_nSourceWidth - src.dCol;
    return true;
}

bool CDisplaceFnPoly::SourcePosition(long nRow, long nCol, const CVector& offset, CVector& src) const
{
    return MapOne(nRow + offset.dRow, nCol + offset.dCol, src);
}

void CDisplaceFnPoly::SourceRow(long nRow, long nCol, long nCount, const CVector& offset, CVector* pSrc,
                                std::uint8_t* pInside) const
{
    const double R = nRow + offset.dRow;
    // Where pInside is 0, pSrc keeps whatever it held, so callers must test the flag before using
    // the position.
    for (long k = 0; k < nCount; ++k)
        pInside[k] = MapOne(R, nCol + k + offset.dCol, pSrc[k]) ? 1 : 0;
}

// ---- Spline --------------------------------------------------------------

namespace {

// Each construction and each Build takes a new number, so a cache entry cannot match a later
// function that happens to sit at the same address. Starting at 1 keeps an empty cache, with
// generation 0, from matching.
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

// One cache per thread lets several threads evaluate the same const function without locking.
thread_local tCorrectionCache t_cache;

} // namespace

void CDisplaceFnSpline::ResetThreadCache()
{
    // This clears the calling thread's cache; entries in other threads are ruled out by the
    // generation number instead.
    t_cache = tCorrectionCache{};
}

CDisplaceFnSpline::CDisplaceFnSpline(int nSourceWidth, const tGridRect& rcGrid, const tDestRect& rcDest,
                                     const CRegMap& map, int nOrder, int nInterpolation)
    : CDisplaceFn(nSourceWidth, rcGrid, rcDest, map, nInterpolation),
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
        // Conditions must be listed by ascending row, since a single cursor walks them. With five
        // basis functions and conditions on rows 0 and 4, three values fill the right-hand side as
        // 0, v0, v1, v2, 0.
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

} // namespace

bool CDisplaceFnSpline::Build(const CShiftMx& grid)
{
    // Cleared first, so that after any early return MapOne reports every pixel as outside instead
    // of mixing new bases with old coefficients. Build changes plain members, so no other thread
    // may be evaluating meanwhile.
    m_bBuilt = false;
    m_nGeneration = g_nNextGeneration.fetch_add(1);
    const int nRows = grid.GetRowCount(), nCols = grid.GetColCount();
    if (nRows < 2 || nCols < 2)
        return false;
    // An axis with just two cells falls back to order 2, whatever order was asked for.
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
    CDblMatrix coeffs[2];
    for (int comp = 0; comp < 2; ++comp) {
        // Along the columns, one row of cells at a time...
        std::vector<CDblVector> rowCoeffs(static_cast<std::size_t>(nRows));
        std::vector<double> values(static_cast<std::size_t>(nCols));
        for (int i = 0; i < nRows; ++i) {
            for (int j = 0; j < nCols; ++j) {
                // The shift is read whatever the cell's status, so unmeasured cells must already
                // hold a usable value.
                const CVector& s = grid.Cell(i, j).m_shift;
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
    // Offsets count from the grid rectangle's edge, and entry l holds the basis at the centre of
    // pixel l, so lookups need no spline evaluation of their own.
    for (int l = 0; l < nHeight; ++l)
        m_rowBasis->Evaluate(l + 0.5, m_rowValues[l]);
    for (int l = 0; l < nWidth; ++l)
        m_colBasis->Evaluate(l + 0.5, m_colValues[l]);
    m_bBuilt = true;
    return true;
}

void CDisplaceFnSpline::GetCorrection(int nRowOffset, int nColOffset, double& dRowShift, double& dColShift) const
{
    dRowShift = dColShift = 0.0;
    if (!m_bBuilt || nRowOffset < 0 || nColOffset < 0 || nRowOffset >= static_cast<int>(m_rowValues.size())
        || nColOffset >= static_cast<int>(m_colValues.size()))
        return;
    const CSplineVal& rv = m_rowValues[nRowOffset];
    const CSplineVal& cv = m_colValues[nColOffset];
    tCorrectionCache& cache = t_cache;
    // The sums over the row basis depend on the row and the first column function alone, so
    // neighbouring pixels in a row mostly reuse them. With three functions each way, a hit costs 6
    // products instead of 24. The sums have three slots, so nCount must not exceed 3.
    if (cache.pFn != this || cache.nGeneration != m_nGeneration || cache.nRowOffset != nRowOffset
        || cache.nFirstCol != cv.nFirst) {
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

inline bool CDisplaceFnSpline::MapOne(double R, double C, CVector& src) const
{
    if (!m_bBuilt || !m_rcDest.Contains(R, C))
        return false;
    CVector y = m_map.Polynomial().Apply({R + 0.5, C + 0.5});
    if (m_map.IsFlipped())
        y.dCol = m_nSourceWidth - y.dCol;
    // The correction is looked up for the whole pixel that holds y: row 120.7 with nTop 100 gives
    // offset 20, evaluated at 20.5.
    const double o = std::floor(y.dRow) - m_rcGrid.nTop;
    const double u = std::floor(y.dCol) - m_rcGrid.nLeft;
    // Written as a negated range test so that a NaN position fails it too. The offsets stay double
    // until they pass, because converting an out-of-range double to int is undefined.
    if (!(o >= 0 && o < static_cast<double>(m_rowValues.size()) && u >= 0 && u < static_cast<double>(m_colValues.size())))
        return false;
    double gr, gc;
    GetCorrection(static_cast<int>(o), static_cast<int>(u), gr, gc);
    src = y + CVector{gr, gc};
    return true;
}

bool CDisplaceFnSpline::SourcePosition(long nRow, long nCol, const CVector& offset, CVector& src) const
{
    return MapOne(nRow + offset.dRow, nCol + offset.dCol, src);
}

void CDisplaceFnSpline::SourceRow(long nRow, long nCol, long nCount, const CVector& offset, CVector* pSrc,
                                  std::uint8_t* pInside) const
{
    const double R = nRow + offset.dRow;
    for (long k = 0; k < nCount; ++k)
        pInside[k] = MapOne(R, nCol + k + offset.dCol, pSrc[k]) ? 1 : 0;
}
