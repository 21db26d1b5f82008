/*
 * Keeps a grid of measured shifts over an image rectangle and fills the cells without one from
 * polynomials fitted to other cells. Init or InitBounds sizes the grid first; afterwards each
 * cell's status decides which fits may use it. ComputeValidDistances records how far each cell is
 * from a measured one, and has to run before GetNeighbourRadius and CheckResidual, which read
 * those marks; FillInvalid runs it itself. FitLocal is the common core: it gathers cells ring by
 * ring and returns a polynomial that GetShift, RebuildCell and FillInvalid evaluate.
 */
#include "registration/transform/ShiftMx.h"

#include "platform/AppSeam.h"
#include "platform/MessageTarget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

void CShiftMx::DeleteAll()
{
    m_nRows = m_nCols = 0;
    m_cells.clear();
    m_colBounds.clear();
    m_rowBounds.clear();
    m_predicted.clear();
    m_marks.clear();
}

namespace {

// n + 1 boundaries from first to last: boundary k = first + floor(k x
// (extent / n)) for k < n, the last one exactly last.
std::vector<int> MakeBounds(int nFirst, int nLast, int n)
{
    const double dStep = static_cast<double>(nLast - nFirst) / n;
    std::vector<int> bounds(static_cast<std::size_t>(n) + 1);
    for (int k = 0; k < n; ++k)
        bounds[k] = nFirst + static_cast<int>(std::floor(k * dStep));
    // Set outright, so rounding in the step cannot move the outer edge: 0 to 10 in 3 cells gives
    // 0, 3, 6, 10.
    bounds[n] = nLast;
    return bounds;
}

int CellsAlong(int nExtent, int nCellSize)
{
    // A cell size below 1 counts as 1, which avoids dividing by zero. An extent of 100 with size
    // 30 gives ceil(3.33) = 4 cells. The minimum of 2 matters because FitLocal can never be
    // satisfied on a grid with a single row or column.
    const double d = std::ceil(static_cast<double>(nExtent) / std::max(nCellSize, 1));
    return std::max(2, static_cast<int>(d));
}

}  // namespace

void CShiftMx::Init(const tImageRect& rc, int nCellSize)
{
    DeleteAll();
    m_nCols = CellsAlong(rc.nEndCol - rc.nFirstCol, nCellSize);
    m_nRows = CellsAlong(rc.nEndRow - rc.nFirstRow, nCellSize);
    m_colBounds = MakeBounds(rc.nFirstCol, rc.nEndCol, m_nCols);
    m_rowBounds = MakeBounds(rc.nFirstRow, rc.nEndRow, m_nRows);
    const std::size_t n = static_cast<std::size_t>(m_nRows) * m_nCols;
    m_cells.assign(n, CShiftVector{});
    m_predicted.assign(n, CVector{});
    m_marks.assign(n, 0);
    m_nCellCount = m_nRows * m_nCols;
}

void CShiftMx::InitBounds(std::vector<int> rowBounds, std::vector<int> colBounds)
{
    DeleteAll();
    // Fewer than two bounds enclose no cell, so the grid stays empty. Bounds have to ascend, since
    // FindIndex scans them in order.
    if (rowBounds.size() < 2 || colBounds.size() < 2)
        return;
    m_nRows = static_cast<int>(rowBounds.size()) - 1;
    m_nCols = static_cast<int>(colBounds.size()) - 1;
    m_rowBounds = std::move(rowBounds);
    m_colBounds = std::move(colBounds);
    const std::size_t n = static_cast<std::size_t>(m_nRows) * m_nCols;
    m_cells.assign(n, CShiftVector{});
    m_predicted.assign(n, CVector{});
    m_marks.assign(n, 0);
    m_nCellCount = m_nRows * m_nCols;
}

CVector CShiftMx::GetCellCentre(int i, int j) const
{
    // Integer division puts the centre on a whole coordinate: bounds 3 and 6 give 4, not 4.5.
    return {static_cast<double>((m_rowBounds[i] + m_rowBounds[i + 1]) / 2),
            static_cast<double>((m_colBounds[j] + m_colBounds[j + 1]) / 2)};
}

namespace {

int FindIndex(const std::vector<int>& bounds, double d)
{
    // Positions outside the grid are clamped to the first or last cell, and one exactly on an
    // inner bound belongs to the lower cell. With bounds 0, 3, 6, 10, position 3 gives 0, 3.5
    // gives 1 and 50 gives 2.
    const int n = static_cast<int>(bounds.size()) - 1;
    int k = 0;
    while (k + 1 < n && d > bounds[k + 1])
        ++k;
    return k;
}

}  // namespace

std::pair<int, int> CShiftMx::FindCell(const CVector& p) const
{
    return {FindIndex(m_rowBounds, p.dRow), FindIndex(m_colBounds, p.dCol)};
}

int CShiftMx::FarthestRing(int i, int j) const
{
    // Rings up to this number reach every cell of the grid. In a grid of 5 rows and 8 columns,
    // cell (1, 2) gives max(1, 3, 2, 5) = 5.
    return std::max({i, m_nRows - 1 - i, j, m_nCols - 1 - j});
}

int CShiftMx::CountValid() const
{
    return static_cast<int>(std::count_if(m_cells.begin(), m_cells.end(),
                                          [](const CShiftVector& c) { return c.m_nStatus == ShiftMeasured; }));
}

double CShiftMx::GetMeanShift() const
{
    double dSum = 0.0;
    int n = 0;
    for (const CShiftVector& c : m_cells)
        if (c.m_nStatus == ShiftMeasured) {
            dSum += c.m_shift.Length();
            ++n;
        }
    return n ? dSum / n : 0.0;
}

double CShiftMx::GetMaxShift(CVector* pPosition) const
{
    // The comparison is strict and starts at 0, so the caller's position stays untouched when no
    // measured cell has a nonzero shift, and the first of equal maxima wins.
    double dBest = 0.0;
    for (const CShiftVector& c : m_cells)
        if (c.m_nStatus == ShiftMeasured) {
            const double d = c.m_shift.Length();
            if (d > dBest) {
                dBest = d;
                if (pPosition)
                    *pPosition = c.m_position;
            }
        }
    return dBest;
}

int CShiftMx::GetValidDistance(int i, int j) const
{
    if (Cell(i, j).m_nStatus == ShiftMeasured)
        return 0;
    // With no measured cell in the grid the result is the farthest ring, the same value as a hit
    // in that ring, so callers cannot tell the two apart.
    const int nFar = FarthestRing(i, j);
    for (int r = 1; r <= nFar; ++r) {
        bool bFound = false;
        ForRing(i, j, r, [&](int ii, int jj) { bFound = bFound || Cell(ii, jj).m_nStatus == ShiftMeasured; });
        if (bFound)
            return r;
    }
    return nFar;
}

void CShiftMx::ComputeValidDistances()
{
    // The marks are a snapshot: a status changed later does not update them, and CheckResidual
    // relies on this.
    m_nMeasuredCount = CountValid();
    for (int i = 0; i < m_nRows; ++i)
        for (int j = 0; j < m_nCols; ++j)
            m_marks[Index(i, j)] = GetValidDistance(i, j);
}

int CShiftMx::GetNeighbourRadius(int i, int j, int nDefault) const
{
    int nBest = 0;
    bool bAny = false;
    for (int ii = std::max(0, i - 2); ii <= std::min(m_nRows - 1, i + 2); ++ii)
        for (int jj = std::max(0, j - 2); jj <= std::min(m_nCols - 1, j + 2); ++jj) {
            // Requiring both a zero mark and the measured status leaves out cells rejected since
            // the marks were computed.
            if ((ii == i && jj == j) || DistanceMark(ii, jj) != 0 || Cell(ii, jj).m_nStatus != ShiftMeasured)
                continue;
            nBest = bAny ? std::max(nBest, Cell(ii, jj).m_nSearchRadius) : Cell(ii, jj).m_nSearchRadius;
            bAny = true;
        }
    return bAny ? nBest : nDefault;
}

// Gathering: the centre first (when included and it qualifies), then whole
// rings 1, 2, ... up to nMaxRing; a ring is visited while r <= nMinRing or
// the gathering is not yet satisfied. Satisfied means at least nNeeded
// cells and ring cells that are neither all in one row nor all in one
// column.
std::optional<CPolyXform> CShiftMx::FitLocal(int nOrder, int i, int j, int nMinRing, int nMaxRing, int nNeeded,
                                             bool bAcceptEstimated, bool bIncludeCentre, int* pGathered,
                                             int* pMeasuredGathered) const
{
    auto qualifies = [&](const CShiftVector& c) {
        return c.m_nStatus == ShiftMeasured || (bAcceptEstimated && c.m_nStatus == ShiftEstimated);
    };
    if (nMaxRing == -1)
        nMaxRing = FarthestRing(i, j);

    std::vector<CVector> points, values;
    int nMeasured = 0;
    auto gather = [&](const CShiftVector& c) {
        points.push_back(c.m_position);
        values.push_back(c.m_shift);
        if (c.m_nStatus == ShiftMeasured)
            ++nMeasured;
    };
    if (bIncludeCentre && qualifies(Cell(i, j)))
        gather(Cell(i, j));

    // Set only inside the ring loop, so the centre alone never satisfies the gathering, and the
    // row and column test ignores the centre.
    bool bSatisfied = false;
    int nFirstRow = -1, nFirstCol = -1;
    bool bOneRow = true, bOneCol = true;
    for (int r = 1; r <= nMaxRing; ++r) {
        // Rings are taken whole. With nMinRing 0, nNeeded 4 and eight qualifying neighbours, ring
        // 1 yields 8 cells and ring 2 is not visited.
        if (r > nMinRing && bSatisfied)
            break;
        ForRing(i, j, r, [&](int ii, int jj) {
            if (!qualifies(Cell(ii, jj)))
                return;
            gather(Cell(ii, jj));
            if (nFirstRow < 0) {
                nFirstRow = ii;
                nFirstCol = jj;
            }
            bOneRow = bOneRow && ii == nFirstRow;
            bOneCol = bOneCol && jj == nFirstCol;
        });
        // Cells along a diagonal pass this test although they may be collinear; the rank test in
        // FitPoints then turns them down.
        bSatisfied = static_cast<int>(points.size()) >= nNeeded && nFirstRow >= 0 && !bOneRow && !bOneCol;
    }
    // The counts are written even when the gathering or the fit fails.
    if (pGathered)
        *pGathered = static_cast<int>(points.size());
    if (pMeasuredGathered)
        *pMeasuredGathered = nMeasured;
    if (!bSatisfied)
        return std::nullopt;
    CPolyXform fit(nOrder);
    if (!fit.FitPoints(points, values))
        return std::nullopt;
    return fit;
}

void CShiftMx::SetCellFromFit(int i, int j, const CPolyXform& fit)
{
    CShiftVector& cell = Cell(i, j);
    // The old position is replaced by the centre, so that position and shift describe the same
    // point.
    cell.m_nStatus = ShiftEstimated;
    cell.m_position = GetCellCentre(i, j);
    cell.m_shift = fit.Evaluate(cell.m_position);
}

bool CShiftMx::CheckResidual(int i, int j, double dCellWidth, const CPolyXform* pFit, double dScale)
{
    CShiftVector& cell = Cell(i, j);
    // Without a fit the prediction is a zero shift, and the residual is then the shift itself.
    const CVector predicted = pFit ? pFit->Evaluate(cell.m_position) : CVector{};
    Predicted(i, j) = predicted;
    cell.m_dResidual = (cell.m_shift - predicted).MaxAbs();
    if (cell.m_nStatus != ShiftMeasured)
        return false;

    double dSum = 0.0;
    int nCount = 0;
    // Averages the residuals that earlier calls stored in the neighbours, so the outcome depends
    // on those having been computed. The search widens until it has four values, reaches ring 3 or
    // meets a ring without a zero mark.
    for (int r = 1; r <= 3; ++r) {
        int nPresent = 0;
        ForRing(i, j, r, [&](int ii, int jj) {
            if (DistanceMark(ii, jj) != 0)
                return;
            ++nPresent;
            if (Cell(ii, jj).m_nStatus == ShiftMeasured) {
                dSum += Cell(ii, jj).m_dResidual;
                ++nCount;
            }
        });
        if (nCount >= 4 || nPresent == 0)
            break;
    }
    // Too few neighbours to judge by: the cell keeps its status.
    if (nCount < 4)
        return false;

    const double dMean = dSum / nCount;
    const double dRes = cell.m_dResidual;
    bool bReject;
    // With scale 1 and mean 2, a residual of 6 is rejected (6 > 4 and 6 / 2 = 3 > 2.5), while 5
    // stays because its ratio is exactly 2.5. A zero mean allows no ratio, so the pair count and
    // cell width decide: at width 10 and 12 pairs, 30 is rejected (floor(15) + 1 = 16 > 12 and 30
    // > 20).
    if (dMean != 0.0)
        bReject = dRes * dScale > 4.0 && dRes / dMean > 2.5;
    else
        bReject =
            (std::floor(dRes * 0.5) + 1.0 > cell.m_nPairCount && dRes > 2.0 * dCellWidth) || dRes > 10.0 * dCellWidth;
    // Only the status changes. The mark stays 0, so the cell still counts as present for its
    // neighbours but no longer enters their mean.
    if (bReject)
        cell.m_nStatus = ShiftNone;
    return bReject;
}

// Returns the shifted position, not the displacement; p comes back unchanged when neither fit
// succeeds.
CVector CShiftMx::GetShift(int i, int j, const CVector& p) const
{
    std::optional<CPolyXform> fit;
    // Two distinct row or column values cannot determine a squared term, so small grids go
    // straight to the affine fit.
    if (m_nRows >= 3 && m_nCols >= 3)
        fit = FitLocal(2, i, j, 0, 2, 9, true, true);
    if (!fit)
        fit = FitLocal(1, i, j, 0, 2, 4, true, true);
    return fit ? p + fit->Evaluate(p) : p;
}

CShiftVector CShiftMx::RebuildCell(int i, int j) const
{
    const CVector centre = GetCellCentre(i, j);
    // Cell positions need not lie at the centres. This moves outward to the cell whose position is
    // nearest the centre, and stops at the first ring that brings no improvement.
    int bi = i, bj = j;
    double dBest = (Cell(i, j).m_position - centre).MaxAbs();
    const int nFar = FarthestRing(i, j);
    for (int r = 1; r <= nFar; ++r) {
        bool bImproved = false;
        ForRing(i, j, r, [&](int ii, int jj) {
            const double d = (Cell(ii, jj).m_position - centre).MaxAbs();
            if (d < dBest) {
                dBest = d;
                bi = ii;
                bj = jj;
                bImproved = true;
            }
        });
        if (!bImproved)
            break;
    }

    int nGathered = 0, nMeasured = 0;
    std::optional<CPolyXform> fit = FitLocal(2, bi, bj, 0, 2, 9, true, true, &nGathered, &nMeasured);
    // A quadratic resting on three or fewer measured cells gives way to an affine fit. If that
    // fails too, the nearest cell's own shift is kept.
    if (!fit || nMeasured <= 3)
        fit = FitLocal(1, bi, bj, 0, 2, 4, true, true);

    // Everything except position and shift is inherited from the nearest cell. The grid itself is
    // not changed.
    CShiftVector result = Cell(bi, bj);
    result.m_position = centre;
    if (fit)
        result.m_shift = fit->Evaluate(centre);
    return result;
}

bool CShiftMx::FillInvalid(int& nProgress, const CVector& start, IOpnInterrupt* pInterrupt, IWorkerMsgSink* pTarget)
{
    if (IsEmpty())
        return true;
    // The marks set the window and the minimum ring used below, so they have to be current.
    ComputeValidDistances();

    CPolyXform similarity;
    const bool bSimilarity = similarity.FitSimilarity(*this);

    // A global quadratic over all measured cells, when there are at least
    // 8 of them spread over more than one row and column.
    std::optional<CPolyXform> global;
    const int nMeasured = CountValid();
    if (nMeasured >= 8) {
        int nRow = -1, nCol = -1;
        bool bOneRow = true, bOneCol = true;
        for (int i = 0; i < m_nRows; ++i)
            for (int j = 0; j < m_nCols; ++j)
                if (Cell(i, j).m_nStatus == ShiftMeasured) {
                    if (nRow < 0) {
                        nRow = i;
                        nCol = j;
                    }
                    bOneRow = bOneRow && i == nRow;
                    bOneCol = bOneCol && j == nCol;
                }
        // Asking for as many cells as are measured keeps the ring search from the corner going
        // until it has them all.
        if (!bOneRow && !bOneCol)
            global = FitLocal(2, 0, 0, 0, FarthestRing(0, 0), std::max(8, nMeasured), false, true);
    }

    // How far each measured cell stands off the global fit, and for every
    // other cell the smallest such deviation within 2d - 1 rows and columns
    // (d its distance mark).
    const double kInf = std::numeric_limits<double>::infinity();
    // Infinity stands for no known deviation and drives the blend weight below to 0.
    std::vector<double> deviation(m_cells.size(), kInf);
    if (global) {
        std::vector<double> own(m_cells.size(), kInf);
        for (std::size_t k = 0; k < m_cells.size(); ++k)
            if (m_cells[k].m_nStatus == ShiftMeasured)
                own[k] = (m_cells[k].m_shift - global->Evaluate(m_cells[k].m_position)).MaxAbs();
        for (int i = 0; i < m_nRows; ++i)
            for (int j = 0; j < m_nCols; ++j) {
                if (Cell(i, j).m_nStatus == ShiftMeasured) {
                    deviation[Index(i, j)] = own[Index(i, j)];
                    continue;
                }
                // A mark of 1 gives a reach of 1 and a mark of 3 a reach of 5, so the window
                // always includes the nearest measured cell.
                const int w = 2 * DistanceMark(i, j) - 1;
                double dMin = kInf;
                for (int ii = std::max(0, i - w); ii <= std::min(m_nRows - 1, i + w); ++ii)
                    for (int jj = std::max(0, j - w); jj <= std::min(m_nCols - 1, j + w); ++jj)
                        dMin = std::min(dMin, own[Index(ii, jj)]);
                deviation[Index(i, j)] = dMin;
            }
    }

    const auto [r0, c0] = FindCell(start);
    bool bInterrupted = false;
    // The fits take measured cells only and the deviations are already computed, so no estimate
    // depends on the order of the walk. After an interrupt the cells filled so far remain.
    DiamondWalk(m_nRows, m_nCols, r0, c0, [&](int i, int j) {
        CShiftVector& cell = Cell(i, j);
        if (cell.m_nStatus == ShiftMeasured)
            return true;
        if (pInterrupt && pInterrupt->CheckOpnInterrupt()) {
            bInterrupted = true;
            return false;
        }
        const CVector c = GetCellCentre(i, j);
        const CVector predicted = bSimilarity ? similarity.Evaluate(c) : CVector{};
        Predicted(i, j) = predicted;
        const int nFar = FarthestRing(i, j);
        const std::optional<CPolyXform> L1 = FitLocal(1, i, j, 0, nFar, 4, false, false);
        // Takes at least the same reach as the deviation window, and 10 cells for the 6
        // coefficients of each row.
        const std::optional<CPolyXform> L2 = FitLocal(2, i, j, 2 * DistanceMark(i, j) - 1, nFar, 10, false, false);

        cell.m_position = c;
        // The fallback when no local fit works: the similarity's shift, or zero without one.
        cell.m_shift = predicted;
        cell.m_nStatus = ShiftEstimated;
        if (global && L2) {
            SetCellFromFit(i, j, *L2);
            const CVector g = global->Evaluate(c);
            const CVector M = g - cell.m_shift;
            const double m = M.MaxAbs();
            // The weight moves the local value towards the global one as far as nearby
            // measurements agree with the global fit. With m = 4 and deviation 1, p is 0.75; a
            // deviation of 4 or more leaves the local value. The test for zero avoids dividing by
            // it.
            const double p = m == 0.0 ? 0.0 : std::max(0.0, 1.0 - deviation[Index(i, j)] / m);
            Predicted(i, j) = g;
            cell.m_shift += p * M;
        } else if (L1) {
            SetCellFromFit(i, j, *L1);
        }
        ++nProgress;
        if (pTarget)
            pTarget->PostMsg({kNoTarget, tStepProgressMsg{nProgress, m_nCellCount}});
        return true;
    });
    return !bInterrupted;
}
