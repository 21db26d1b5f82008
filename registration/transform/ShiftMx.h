#pragma once

#include "imagedata/ImageRect.h"
#include "registration/transform/PolyXform.h"
#include "registration/transform/Vector.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class IWorkerMsgSink;
class IOpnInterrupt;

// Status of one cell of a shift grid. Only measured cells count as valid.
enum tShiftStatus : std::int32_t {
    ShiftNone = 0,       // no vector, or rejected
    ShiftEstimated = 1,  // filled from the neighbourhood
    ShiftMeasured = 2,   // measured from star pairs
};

// One cell of a shift grid: where in the cell the local shift applies and
// how large it is.
struct CShiftVector {
    std::int32_t m_nStatus = ShiftNone;  // a tShiftStatus
    std::int32_t m_nPairCount = 0;       // star pairs behind a measured shift
    std::int32_t m_nSearchRadius = 0;    // pairing distance used when measured (pixels)
    double m_dResidual = 0.0;            // largest component of shift - predicted shift
    double m_dPairRatio = 0.0;           // pairs found per candidate star
    CVector m_position;                  // where the shift applies (row, column)
    CVector m_shift;                     // the local displacement there

    friend bool operator==(const CShiftVector&, const CShiftVector&) = default;
};

// The grid of local shift vectors between an image and its reference: a
// rectangle cut into cells of about equal size, one CShiftVector per cell,
// with the predicted shift and the ring distance to the nearest measured
// cell kept beside each cell. Cell (i, j) is row i, column j. Copies are
// deep (rule of zero). Used by one thread at a time.
class CShiftMx {
public:
    int m_nCellCount = 0;          // rows x columns
    int m_nMeasuredCount = 0;      // measured cells, set by ComputeValidDistances
    int m_nRejectedCount = 0;      // measured cells rejected while building (kept by the builder)
    int m_nInitialImageStars = 0;  // image stars after the refinement's first cull
    int m_nImageStars = 0;         // image stars of the last successful build
    double m_dInverseScale = 0.0;  // 1 / scale of the map's transform
    double m_dMeanError = 0.0;     // mean matched-star distance / inverse scale
    int m_nAccepted = 0;           // the refinement succeeded

    // Lays out a new grid over the rectangle (ends exclusive) with cells of
    // about nCellSize pixels; at least 2 rows and 2 columns.
    void Init(const tImageRect& rc, int nCellSize);
    // Lays out a new grid with the given ascending boundaries (rows + 1 and
    // columns + 1 of them, at least 2 each); all cells zero.
    void InitBounds(std::vector<int> rowBounds, std::vector<int> colBounds);
    // Empties the grid: no cells, no boundaries. Counters stay.
    void DeleteAll();

    int GetRowCount() const { return m_nRows; }
    int GetColCount() const { return m_nCols; }
    bool IsEmpty() const { return m_cells.empty(); }
    CShiftVector& Cell(int i, int j) { return m_cells[Index(i, j)]; }
    const CShiftVector& Cell(int i, int j) const { return m_cells[Index(i, j)]; }
    CVector& Predicted(int i, int j) { return m_predicted[Index(i, j)]; }
    const CVector& Predicted(int i, int j) const { return m_predicted[Index(i, j)]; }
    int DistanceMark(int i, int j) const { return m_marks[Index(i, j)]; }
    // Row boundaries (rows + 1) and column boundaries (columns + 1),
    // ascending; row i spans boundary i to boundary i + 1.
    const std::vector<int>& RowBounds() const { return m_rowBounds; }
    const std::vector<int>& ColBounds() const { return m_colBounds; }

    // The centre of the cell, each coordinate the truncated integer mean of
    // its two boundaries.
    CVector GetCellCentre(int i, int j) const;
    // The cell holding the point: a coordinate on an interior boundary
    // belongs to the cell before it; points outside clamp to the edge cells.
    std::pair<int, int> FindCell(const CVector& p) const;
    // The farthest ring around the cell that still touches the grid.
    int FarthestRing(int i, int j) const;

    int CountValid() const;
    // Mean shift length of the measured cells; 0 when none is measured.
    double GetMeanShift() const;
    // The first longest shift among measured cells and its position; 0 and
    // no position when none is measured.
    double GetMaxShift(CVector* pPosition) const;
    // 0 for a measured cell, else the radius of the nearest ring holding a
    // measured cell (the farthest ring when none does).
    int GetValidDistance(int i, int j) const;
    // Measured count and the distance marks of all cells.
    void ComputeValidDistances();
    // The largest search radius among the measured cells with mark 0 in the
    // 5 x 5 block around the cell (itself excluded), or nDefault.
    int GetNeighbourRadius(int i, int j, int nDefault) const;

    // A transform of order nOrder fitted by least squares to the positions
    // and shifts of the cells gathered ring by ring around (i, j); nothing
    // when the gathering is not satisfied or the fit fails. nMaxRing -1
    // stands for the cell's farthest ring. See the .cpp for the rules.
    std::optional<CPolyXform> FitLocal(int nOrder, int i, int j, int nMinRing, int nMaxRing, int nNeeded,
                                       bool bAcceptEstimated, bool bIncludeCentre, int* pGathered = nullptr,
                                       int* pMeasuredGathered = nullptr) const;
    // The cell becomes estimated, at its centre, with the fit's shift there.
    void SetCellFromFit(int i, int j, const CPolyXform& fit);
    // Residual test of a freshly measured cell against the transform fitted
    // to its neighbourhood (or none). Returns true when the cell was
    // rejected (turned to ShiftNone); the builder counts rejections.
    bool CheckResidual(int i, int j, double dCellWidth, const CPolyXform* pFit, double dScale);
    // The point displaced by a local fit around the cell; the point itself
    // when no fit can be made.
    CVector GetShift(int i, int j, const CVector& p) const;
    // A copy of the cell whose position lies nearest the centre of (i, j),
    // moved to that centre with the shift a local fit gives there.
    CShiftVector RebuildCell(int i, int j) const;
    // Fills every cell that is not measured with an estimated vector,
    // visiting them in diamond-walk order from the cell holding the start
    // point. Before each cell the interrupt is checked; after it the
    // progress counter is incremented and, with a target, WM_STEP_PROGRESS
    // (counter, cell count) is posted. Returns false when interrupted (the
    // grid is then partly filled).
    bool FillInvalid(int& nProgress, const CVector& start, IOpnInterrupt* pInterrupt, IWorkerMsgSink* pTarget);

    // Calls visit(row, column) for the cells of a rows x columns grid in
    // diamond-walk order from (r0, c0): laps of growing city-block distance,
    // each from just right of the top going clockwise. Stops when visit
    // returns false or after the first lap entirely outside the grid.
    template <class Visit>
    static void DiamondWalk(int nRows, int nCols, int r0, int c0, Visit&& visit);

private:
    std::size_t Index(int i, int j) const { return static_cast<std::size_t>(i) * m_nCols + j; }
    bool Inside(int i, int j) const { return i >= 0 && i < m_nRows && j >= 0 && j < m_nCols; }
    // Calls f(i', j') for the cells of ring r around (i, j) inside the grid.
    template <class F>
    void ForRing(int i, int j, int r, F&& f) const;

    int m_nRows = 0;
    int m_nCols = 0;
    std::vector<CShiftVector> m_cells;  // row-major
    std::vector<int> m_colBounds;
    std::vector<int> m_rowBounds;
    std::vector<CVector> m_predicted;  // parallel to the cells
    std::vector<int> m_marks;          // parallel to the cells
};

template <class F>
void CShiftMx::ForRing(int i, int j, int r, F&& f) const
{
    if (r == 0) {
        if (Inside(i, j))
            f(i, j);
        return;
    }
    for (int ii = i - r; ii <= i + r; ++ii) {
        if (ii < 0 || ii >= m_nRows)
            continue;
        if (ii == i - r || ii == i + r) {
            for (int jj = std::max(0, j - r); jj <= std::min(m_nCols - 1, j + r); ++jj)
                f(ii, jj);
        } else {
            if (j - r >= 0)
                f(ii, j - r);
            if (j + r < m_nCols)
                f(ii, j + r);
        }
    }
}

template <class Visit>
void CShiftMx::DiamondWalk(int nRows, int nCols, int r0, int c0, Visit&& visit)
{
    auto inside = [&](int r, int c) { return r >= 0 && r < nRows && c >= 0 && c < nCols; };
    if (inside(r0, c0) && !visit(r0, c0))
        return;
    for (int L = 1;; ++L) {
        bool bAny = false;
        // Four sides of the diamond, clockwise from just right of the top.
        const int dr[4] = {+1, +1, -1, -1};
        const int dc[4] = {+1, -1, -1, +1};
        int r = r0 - L + 1, c = c0 + 1;
        for (int side = 0; side < 4; ++side) {
            for (int k = 0; k < L; ++k) {
                if (inside(r, c)) {
                    bAny = true;
                    if (!visit(r, c))
                        return;
                }
                // Along the side; after its last position, round the corner.
                const int nDir = k + 1 < L ? side : side + 1;
                if (nDir < 4) {
                    r += dr[nDir];
                    c += dc[nDir];
                }
            }
        }
        if (!bAny)
            return;
    }
}
