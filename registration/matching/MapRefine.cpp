/*
 * Measures, cell by cell over an image, how far its stars lie from reference stars already carried
 * into it by the second forward transform. RefineMatch lays out a grid and has BuildShiftMx walk
 * it outward from a start cell, so that cells already measured predict the next one; FindPairs
 * then votes for each cell's displacement. AcceptRegistration judges the filled grid, and
 * RefineMatch stops, goes back to the preceding grid or repeats with fewer, brighter stars.
 * SharpenMeasuredCells works on a grid that is already measured and replaces voted shifts by means
 * over single star pairs.
 */
#include "registration/matching/MatchThread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace {

bool Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

// Rounds halves upward, so 2.5 gives 3 and -2.5 gives -2. The clamp comes before the cast because
// converting a double outside the int32_t range is undefined; huge shifts from a wild fit end at
// one thousand million.
int32_t RoundToInt(double d)
{
    return static_cast<int32_t>(std::floor(std::clamp(d + 0.5, -1.0e9, 1.0e9)));
}

int32_t StarsInBox(const CMatchStars& stars, const tMatchRect& box)
{
    std::vector<int32_t> levels;
    return stars.CountLevelsInRect(box, levels, 0);
}

}  // namespace

namespace {

// The shift and position of a cell from its star pairs themselves, once the
// vote has found the cell's shift (and the match is decided): each image star is paired with the one
// moved reference star that lies within the tolerance of where the shift
// puts it (none when there are two), and the shift is the weighted mean of
// the pairs' displacements, the position the weighted mean of their image
// stars. The vote's own mean takes in every displacement within a cell and
// a half of the peak, pairs of a star with a neighbour of its partner too,
// and counts the faintest pairs as much as the brightest. A pair's
// displacement is as uncertain as the centroid of its fainter star, and a
// centroid's error falls with the star's brightness: each pair weighs the
// square of its fainter star's brightness. Both matter over a night: the
// reference stars' errors, and which neighbours lie near them, are the same
// in every frame registered onto the reference, so what they bring to the
// cells does not average out in the stack. Two passes: the second with a
// tolerance from the first's scatter. False when too few pairs are found.
bool PairedShift(const std::vector<tPairScratch::tImageStar>& image, const CStarRowIndex& movedRef, int32_t nRefLevel,
                 double dTolerance, const CVector& residual, CVector& outShift, tMatchPoint& outPosition,
                 int64_t nMinPairs)
{
    CVector current = residual;
    double dTol = dTolerance;
    bool bFound = false;
    // Each pass looks for partners around the shift in current. The first starts from the caller's
    // residual and full tolerance, the second from the first pass's mean and a tolerance that is
    // no wider.
    for (int pass = 0; pass < 2; ++pass) {
        double sr = 0, sc = 0, pr = 0, pc = 0, er = 0, ec = 0, s2 = 0, sw = 0;
        int64_t n = 0;
        for (const tPairScratch::tImageStar& q : image) {
            const double tr = q.centroid.dRow + q.e.dRow + current.dRow;
            const double tc = q.centroid.dCol + q.e.dCol + current.dCol;
            // The index is addressed by row offset from its first row, so the window is shifted by
            // FirstRow and cut to the rows that exist. A window wholly outside leaves i0 above i1
            // and finds nothing.
            const int64_t i0 = std::max<int64_t>(static_cast<int64_t>(std::floor(tr - dTol)) - movedRef.FirstRow(), 0);
            const int64_t i1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(tr + dTol)) - movedRef.FirstRow(),
                                                 movedRef.RowCount() - 1);
            const int32_t nColFrom = static_cast<int32_t>(std::clamp(std::floor(tc - dTol), -2e9, 2e9));
            int nHits = 0;
            double dr = 0, dc = 0, dRefBright = 0;
            for (int64_t i = i0; i <= i1 && nHits < 2; ++i) {
                const int32_t ii = static_cast<int32_t>(i);
                const size_t nEnd = movedRef.RowEnd(ii);
                for (size_t k = movedRef.LowerBound(ii, nColFrom); k < nEnd; ++k) {
                    const tMatchStar& m = movedRef.Star(k);
                    // The list is ordered by whole column while the hit test uses the fractional
                    // one, so the scan runs one column further before it stops.
                    if (m.nCol > tc + dTol + 1)
                        break;
                    if (m.dBrightness < nRefLevel)
                        continue;
                    if (std::fabs(m.dRow - tr) < dTol && std::fabs(m.dCol - tc) < dTol) {
                        ++nHits;
                        dr = m.dRow - tr;
                        dc = m.dCol - tc;
                        dRefBright = m.dBrightness;
                    }
                }
            }
            // No partner or several candidates both drop the star. An ambiguous star would
            // otherwise pull the mean towards whichever neighbour was seen last.
            if (nHits != 1)
                continue;
            // A pair of brightness 10 and 200 weighs 100, one of 50 and 60 weighs 2500. The floor
            // of 1 keeps the weight sum positive as soon as one pair is counted.
            const double b = std::max(1.0, std::min(q.dBrightness, dRefBright));
            const double wt = b * b;
            // The pair's displacement is the expected one plus what is left:
            // the weights go to what is left, the expected shift is taken at
            // the pairs' plain mean position.
            sr += q.e.dRow;
            sc += q.e.dCol;
            er += wt * (current.dRow + dr);
            ec += wt * (current.dCol + dc);
            pr += q.centroid.dRow;
            pc += q.centroid.dCol;
            s2 += wt * (dr * dr + dc * dc);
            sw += wt;
            ++n;
        }
        // Too few pairs in the second pass still return true, with the shift and position that the
        // first pass wrote. In the first pass the outputs stay untouched and the result is false.
        if (n < nMinPairs)
            return bFound;
        const double mr = er / sw - current.dRow, mc = ec / sw - current.dCol;
        // Scatter of the leftovers about their own weighted mean, averaged over the two axes.
        // Rounding can make the difference slightly negative, hence the maximum with 0 before the
        // root.
        const double dSpread = std::sqrt(std::max(0.0, s2 / sw - mr * mr - mc * mc) / 2.0);
        const double dn = static_cast<double>(n);
        current = {er / sw, ec / sw};
        // Expected shifts and star positions are averaged without weights, so both parts describe
        // the same place. For a first-degree fit, the mean of the expected shifts is exactly the
        // fit's value at the mean position.
        outShift = {sr / dn + current.dRow, sc / dn + current.dCol};
        outPosition = {pr / dn, pc / dn};
        bFound = true;
        // A spread of 0.2 narrows the next window to 0.8 and one of 0.01 stops at 0.25, so a
        // nearly perfect first pass does not shut out good pairs. The caller's tolerance remains
        // the upper bound.
        dTol = std::min(dTolerance, std::max(4.0 * dSpread, 0.25));
    }
    return bFound;
}

}  // namespace

// Pairs the stars of each measured cell one to one and stores the more exact shift and position,
// leaving the status and pair count as they were. The grid is left alone when it is empty, when
// the scale is not positive, when a star list is absent or when moving the stars does not succeed.
// Cells without a local fit or with too few pairs keep their voted values.
void SharpenMeasuredCells(tMatchThreadParms& parms)
{
    CShiftMx& grid = parms.shiftMx;
    const int32_t H = parms.ImageRows(), W = parms.ImageCols();
    const double s = parms.xforms.forward.GetScale();
    if (grid.IsEmpty() || !(s > 0.0) || H < 1 || W < 1 || parms.image.pStars == nullptr || parms.ref.pStars == nullptr)
        return;
    CMatchStars moved;
    const CPolyXform& forward2 = parms.xforms.forward2;
    if (!moved.TransformFrom(
            *parms.ref.pStars, [&forward2](const CVector& p) { return forward2.Evaluate(p); }, {-H, -W, 2 * H, 2 * W},
            s, parms.pInterrupt))
        return;
    const CStarRowIndex movedIndex(moved), imageIndex(*parms.image.pStars);
    // The pairing tolerance: half a vote cell of the grid's cell size.
    const std::vector<int>& rows = grid.RowBounds();
    const std::vector<int>& cols = grid.ColBounds();
    const double dCell = std::max(static_cast<double>(rows.back() - rows.front()) / grid.GetRowCount(),
                                  static_cast<double>(cols.back() - cols.front()) / grid.GetColCount());
    const double w = std::max(1, RoundToInt(dCell * parms.pSettings->dVoteCellFactor));
    std::vector<std::pair<std::size_t, CShiftVector>> sharpened;
    std::vector<tPairScratch::tImageStar> image;
    for (int i = 0; i < grid.GetRowCount(); ++i)
        for (int j = 0; j < grid.GetColCount(); ++j) {
            const CShiftVector& cell = grid.Cell(i, j);
            if (cell.m_nStatus != ShiftMeasured)
                continue;
            // The local shift the measured cells around describe, for each
            // star's expected partner.
            std::optional<CPolyXform> fit;
            // The fit with 2 is tried on grids of at least 3 by 3 cells; on smaller grids, or when
            // it yields nothing, the fit with 1 takes over.
            if (grid.GetRowCount() >= 3 && grid.GetColCount() >= 3)
                fit = grid.FitLocal(2, i, j, 0, 2, 9, false, true);
            if (!fit)
                fit = grid.FitLocal(1, i, j, 0, 2, 4, false, true);
            if (!fit)
                continue;
            image.clear();
            const tMatchRect rc{rows[static_cast<std::size_t>(i)], cols[static_cast<std::size_t>(j)],
                                rows[static_cast<std::size_t>(i) + 1], cols[static_cast<std::size_t>(j) + 1]};
            // The cell is half open, top and left included, bottom and right excluded, so a star
            // on a shared boundary belongs to one cell.
            for (int32_t row = std::max(rc.nTop, imageIndex.FirstRow());
                 row < rc.nBottom && row - imageIndex.FirstRow() < imageIndex.RowCount(); ++row) {
                const int32_t k = row - imageIndex.FirstRow();
                for (size_t n = imageIndex.LowerBound(k, rc.nLeft); n < imageIndex.RowEnd(k); ++n) {
                    const tMatchStar& p = imageIndex.Star(n);
                    if (p.nCol >= rc.nRight)
                        break;
                    image.push_back({p.Centroid(), fit->Evaluate(p.Centroid()), 0, 0, p.dBrightness});
                }
            }
            // How far the cell's voted shift departs from what the fit says at the same position.
            // Added to each star's own expected shift, it aims the search at the cell's shift
            // while keeping the slope across the cell.
            const CVector residual = cell.m_shift - fit->Evaluate(cell.m_position);
            CVector shift;
            tMatchPoint position;
            // At least three pairs and half of the voted count must be found again: a cell voted
            // by 11 pairs needs 5, one voted by 4 needs 3.
            if (PairedShift(image, movedIndex, 0, 0.5 * w, residual, shift, position,
                            std::max<int64_t>(3, cell.m_nPairCount / 2))) {
                CShiftVector out = cell;
                out.m_position = position;
                out.m_shift = shift;
                sharpened.emplace_back(static_cast<std::size_t>(i) * grid.GetColCount() + j, out);
            }
        }
    // Written back after the loop so that each local fit sees the voted shifts and the result does
    // not depend on the order of the cells. The key packs row and column: with 5 columns, cell (2,
    // 3) is 13, and 13 / 5 and 13 % 5 give it back.
    for (const auto& [k, cell] : sharpened)
        grid.Cell(static_cast<int>(k / grid.GetColCount()), static_cast<int>(k % grid.GetColCount())) = cell;
}

// Votes for the displacement of one cell at growing radii until a peak is accepted. Status, pair
// count, position and shift are written on acceptance alone, which lets BuildShiftMx tell from the
// pair count whether the search succeeded. The pair ratio is stored for each peak found, accepted
// or not. The scratch lists are refilled on each call and merely save allocations.
void FindPairs(const CStarRowIndex& imageStars, const CStarRowIndex& movedRef, const tMatchRect& rc,
               const CPolyXform* pLocal, int32_t nStartRadius, int32_t nStep, int32_t nMaxRadius, int32_t nLimit,
               int32_t nRefLevel, int32_t nImageLevel, double dMinRatio, int32_t nNeeded, CBucketAry& votes,
               CShiftVector& cell, tPairScratch& scratch)
{
    int32_t ra = std::min(nStartRadius, nLimit);
    int32_t rm = std::min(nMaxRadius, nLimit);
    // A step of 0, as r / 2 gives for a radius of 1, would keep the radius loop from ending.
    nStep = std::max(1, nStep);
    const double w = votes.CellWidth();
    if (ra > rm)
        return;

    // The cell's image stars bright enough, each with its expected shift;
    // they are the same at every radius.
    scratch.image.clear();
    for (int32_t row = std::max(rc.nTop, imageStars.FirstRow());
         row < rc.nBottom && row - imageStars.FirstRow() < imageStars.RowCount(); ++row) {
        const int32_t nImageRow = row - imageStars.FirstRow();
        const size_t nImageEnd = imageStars.RowEnd(nImageRow);
        for (size_t nImage = imageStars.LowerBound(nImageRow, rc.nLeft); nImage < nImageEnd; ++nImage) {
            const tMatchStar& p = imageStars.Star(nImage);
            if (p.nCol >= rc.nRight)
                break;
            if (p.dBrightness < nImageLevel)
                continue;
            const CVector e = pLocal != nullptr ? pLocal->Evaluate(p.Centroid()) : CVector{};
            // The whole-pixel place where the partner is expected. The search windows are built
            // around it in 64 bits, so adding a large predicted shift to a row or column cannot
            // overflow.
            const int64_t nRow = static_cast<int64_t>(p.nRow) + RoundToInt(e.dRow);
            const int64_t nCol = static_cast<int64_t>(p.nCol) + RoundToInt(e.dCol);
            scratch.image.push_back({p.Centroid(), e, nRow, nCol, p.dBrightness});
        }
    }
    // The moved reference stars bright enough that any image star can reach
    // at the largest radius, row by row in the list's order.
    scratch.ref.clear();
    scratch.refRowStart.clear();
    int64_t iLo = 0, iHi = -1;
    if (!scratch.image.empty()) {
        int64_t nRowMin = INT64_MAX, nRowMax = INT64_MIN, nColMin = INT64_MAX, nColMax = INT64_MIN;
        for (const tPairScratch::tImageStar& q : scratch.image) {
            nRowMin = std::min(nRowMin, q.nRow);
            nRowMax = std::max(nRowMax, q.nRow);
            nColMin = std::min(nColMin, q.nCol);
            nColMax = std::max(nColMax, q.nCol);
        }
        // Rows iLo to iHi cover the window of every image star at the largest radius. The smaller
        // windows below therefore stay inside the copied rows, and i - iLo is a valid index into
        // refRowStart.
        iLo = std::max<int64_t>(nRowMin - rm - movedRef.FirstRow(), 0);
        iHi = std::min<int64_t>(nRowMax + rm - 1 - movedRef.FirstRow(), movedRef.RowCount() - 1);
        const int64_t nColLo = nColMin - rm, nColHi = nColMax + rm - 1;
        for (int64_t i = iLo; i <= iHi; ++i) {
            scratch.refRowStart.push_back(scratch.ref.size());
            const int32_t ii = static_cast<int32_t>(i);
            const size_t nRefEnd = movedRef.RowEnd(ii);
            const int32_t nFrom = static_cast<int32_t>(std::clamp<int64_t>(nColLo, INT32_MIN, INT32_MAX));
            for (size_t nRef = movedRef.LowerBound(ii, nFrom); nRef < nRefEnd; ++nRef) {
                const tMatchStar& s = movedRef.Star(nRef);
                if (s.nCol > nColHi)
                    break;
                if (s.dBrightness < nRefLevel)
                    continue;
                scratch.ref.push_back({s.nCol, s.Centroid()});
            }
        }
        // The closing entry gives the last row an end, since row i runs from its own start to the
        // next row's start.
        scratch.refRowStart.push_back(scratch.ref.size());
    }

    while (ra <= rm) {
        votes.Reset(ra);
        const int64_t u = static_cast<int64_t>(scratch.image.size());
        int64_t nVoters = 0, nAttempts = 0;
        for (const tPairScratch::tImageStar& q : scratch.image) {
            bool bVoted = false;
            // The window is half open like the cells: radius 10 around row 100 covers rows 90 to
            // 109.
            const int64_t r0 = std::max<int64_t>(q.nRow - ra - movedRef.FirstRow(), 0);
            const int64_t r1 = std::min<int64_t>(q.nRow + ra - 1 - movedRef.FirstRow(), movedRef.RowCount() - 1);
            const int64_t nColLo = q.nCol - ra, nColHi = q.nCol + ra - 1;
            for (int64_t i = r0; i <= r1; ++i) {
                const size_t nEnd = scratch.refRowStart[static_cast<size_t>(i - iLo) + 1];
                for (size_t k = scratch.refRowStart[static_cast<size_t>(i - iLo)]; k < nEnd; ++k) {
                    const tPairScratch::tRefStar& s = scratch.ref[k];
                    if (s.nCol < nColLo)
                        continue;
                    if (s.nCol > nColHi)
                        break;
                    ++nAttempts;
                    // An image star counts as one voter however many of its votes are taken, while
                    // nAttempts counts each candidate pair. Their proportions later separate a
                    // real peak from a crowd of chance pairs.
                    if (votes.Vote(s.centroid, q.centroid, q.e) && !bVoted) {
                        bVoted = true;
                        ++nVoters;
                    }
                }
            }
        }
        rm = std::min(rm, nLimit);
        // The radius advances before the peak is judged, so that bLast is known for the tests and
        // each continue below goes on to the next, larger radius.
        ra += nStep;
        const bool bLast = ra > rm;
        tVotePeak peak;
        if (nVoters == 0 || !votes.FindPeak(peak, bLast))
            continue;
        const int64_t v = peak.nPairCount;
        const double dRatio = static_cast<double>(v) / static_cast<double>(nVoters);
        cell.m_dPairRatio = dRatio;
        const CVector e = pLocal != nullptr ? pLocal->Evaluate(peak.ptPosition) : CVector{};
        const double B = std::max(std::fabs(peak.ptShift.dRow - e.dRow), std::fabs(peak.ptShift.dCol - e.dCol));
        // One pair fewer than needed is enough when the peak lies within half a vote cell of the
        // expected shift. With w 4 and 5 pairs needed, 4 pairs pass at a distance of 1.5 but not
        // at 2.
        if (v < nNeeded && !(w > 2 * B && v >= nNeeded - 1))
            continue;
        const bool bLocalAgrees = pLocal != nullptr && w > B;
        // A low ratio can be made up for by many pairs. With a local prediction twice the needed
        // number is enough; without one it takes one more than that and still half the required
        // ratio.
        const bool bRatioOk =
            dRatio >= dMinRatio ||
            (v >= 2 * nNeeded && (pLocal != nullptr || (v >= 2 * nNeeded + 1 && dRatio >= dMinRatio / 2)));
        // Looks like chance when candidates are dense, most stars are outside the peak and the
        // peak is small. With 40 image stars, 300 attempts and 5 pairs needed, a peak of 10 fails:
        // 300 > 200, 40 > 25 and 10 < 12.5.
        const bool bNotNoise = !(nAttempts > 5 * u && static_cast<double>(u) > 2.5 * static_cast<double>(v) &&
                                 static_cast<double>(v) < 2.5 * nNeeded);
        // Agreement with the local prediction to within one vote cell accepts at once. Otherwise
        // the peak must pass the other tests, and before the last radius it must also hold about
        // half of the image stars, so that a wider search still gets its chance.
        const bool bAccept = bLocalAgrees || ((bLast || v >= u / 2) && bRatioOk && bNotNoise && v <= 2 * nVoters);
        if (bAccept) {
            cell.m_nStatus = ShiftMeasured;
            cell.m_nPairCount = static_cast<int32_t>(v);
            cell.m_position = peak.ptPosition;
            cell.m_shift = peak.ptShift;
            return;
        }
    }
}

// Decides whether the measured cells carry the grid. From five on, they are compared with the
// cells that found pairs; with two to four, nearly the whole grid must have been measured. Four
// measured cells pass with 5 paired and 3 unpaired ones, but not with 5 and 4. Fewer than two
// never pass.
bool EnoughCellsMeasured(const tBuildCounts& counts, double dProportion)
{
    const int32_t m = counts.nMeasured, p = counts.nWithPairs, u = counts.nWithoutPairs;
    if (m >= 5)
        return m >= dProportion * p;
    if (m == 4)
        return p <= 6 && p + u <= 8;
    if (m == 3)
        return p <= 4 && p + u <= 5;
    if (m == 2)
        return p <= 3 && p + u <= 4;
    return false;
}

// Fills the grid from the start cell outward. The order matters, because each cell's prediction
// comes from the cells before it. The counts are kept on failure too, since RefineMatch chooses
// its next step from them.
bool BuildShiftMx(const CStarRowIndex& imageStars, const CStarRowIndex& movedRef, CBucketAry& votes, CShiftMx& grid,
                  const CVector& start, int32_t nDefaultRadius, int32_t nRadiusLimit, tBuildCounts& counts,
                  double dProportion, tCellList& unmeasured, double dScaleFactor, const tMatchSettings& settings,
                  CMatchProgress* pProgress, IOpnInterrupt* pInterrupt)
{
    counts = {};
    grid.m_nRejectedCount = 0;
    unmeasured.clear();
    // Plain copies of the start cell: the walk's lambda captures them.
    const auto startCell = grid.FindCell(start);
    const int i0 = startCell.first, j0 = startCell.second;
    const double w = votes.CellWidth();
    bool bEarlyFail = false;
    bool bCancelled = false;
    // The brightness levels of each cell's stars, in scratch kept for the
    // whole walk.
    std::vector<int32_t> imageLevels, refLevels;
    tPairScratch scratch;
    // The image stars of every cell at once: the cells do not move.
    const CCellStarLevels cellLevels(imageStars, grid.RowBounds(), grid.ColBounds());
    CShiftMx::DiamondWalk(grid.GetRowCount(), grid.GetColCount(), i0, j0, [&](int i, int j) {
        if (Cancelled(pInterrupt)) {
            bCancelled = true;
            return false;
        }
        const tMatchRect rc{grid.RowBounds()[static_cast<size_t>(i)], grid.ColBounds()[static_cast<size_t>(j)],
                            grid.RowBounds()[static_cast<size_t>(i) + 1], grid.ColBounds()[static_cast<size_t>(j) + 1]};
        CShiftVector& cell = grid.Cell(i, j);
        grid.Predicted(i, j) = {};
        const int32_t r = grid.GetNeighbourRadius(i, j, nDefaultRadius);

        // The fit with 2 is preferred and the one with 1 is the fallback. Near the start there may
        // be neither; the cell is then searched around zero shift.
        std::optional<CPolyXform> local =
            grid.FitLocal(2, i, j, 2 * grid.GetValidDistance(i, j) - 1, -1, 10, false, false);
        if (!local) {
            const int32_t K = std::max({3, std::abs(i - i0 + 1), std::abs(j - j0 + 1)});
            local = grid.FitLocal(1, i, j, 0, K, 4, false, false);
        }
        const CPolyXform* pLocal = local ? &*local : nullptr;

        imageLevels.clear();
        refLevels.clear();
        const int32_t nI = cellLevels.Append(i, j, imageLevels);
        int32_t nR = 0;
        tMatchRect rcRef{};
        if (nI > 0) {
            CVector e{};
            if (pLocal != nullptr)
                e = pLocal->Evaluate(
                    {static_cast<double>((rc.nTop + rc.nBottom) / 2), static_cast<double>((rc.nLeft + rc.nRight) / 2)});
            const int32_t er = RoundToInt(e.dRow), ec = RoundToInt(e.dCol);
            // The reference stars that could be partners: the cell moved by the shift predicted at
            // its centre and widened by the search radius on each side.
            rcRef = {rc.nTop + er - r, rc.nLeft + ec - r, rc.nBottom + er + r, rc.nRight + ec + r};
            nR = movedRef.CountLevelsInRect(rcRef, refLevels, 0);
        }
        // Thin both sides to one density, never below 5 stars.
        int32_t nRefLevel = 0, nImageLevel = 0;
        if (nI > 0 && nR > 0) {
            const double dCellArea = static_cast<double>(rc.nBottom - rc.nTop) * (rc.nRight - rc.nLeft);
            const double dRefArea = static_cast<double>(rcRef.nBottom - rcRef.nTop) * (rcRef.nRight - rcRef.nLeft);
            const double hI = StarDensity(nI, static_cast<int64_t>(dCellArea));
            const double hR = StarDensity(nR, static_cast<int64_t>(dRefArea));
            // The common density is the lowest of both sides, the cap and what a cell needs to
            // hold 1.25 times the minimum star count. A side already at that density keeps level 0
            // and is not thinned.
            const double g = std::min(
                {hI, hR, settings.dDensityCap, dCellArea > 0 ? 1.25 * settings.nMinStarsPerSector / dCellArea : 0.0});
            // The count to keep shrinks with the density. If the reference side is twice as dense
            // as the target, 60 stars become 30, while 8 would become 4 and are held at 5.
            if (g != hR && hR > 0)
                nRefLevel = LevelHoldingCount(
                    refLevels, std::max<int64_t>(5, static_cast<int64_t>(std::floor(nR * g / hR + 0.5))));
            if (g != hI && hI > 0)
                nImageLevel = LevelHoldingCount(
                    imageLevels, std::max<int64_t>(5, static_cast<int64_t>(std::floor(nI * g / hI + 0.5))));
        }

        int32_t nNeeded;
        if (pLocal == nullptr && imageStars.Count() > 25)
            nNeeded = settings.nMinCellPairsManyStars;
        else
            nNeeded =
                grid.GetValidDistance(i, j) > 2 ? settings.nMinCellPairsManyStars : settings.nMinCellPairsLocalMap;

        // Until three cells are measured, one radius is tried. After that the search may widen to
        // twice the radius in half steps: 24, 36, 48, each subject to nRadiusLimit.
        if (nI > 0 && nR > 0)
            FindPairs(imageStars, movedRef, rc, pLocal, r, r / 2, counts.nMeasured >= 3 ? 2 * r : r, nRadiusLimit,
                      nRefLevel, nImageLevel, settings.dMinPairRatio, nNeeded, votes, cell, scratch);

        if (cell.m_nPairCount < 1) {
            ++counts.nWithoutPairs;
        } else {
            ++counts.nWithPairs;
            const bool bWasMeasured = cell.m_nStatus == ShiftMeasured;
            // The residual check may take the measured status away again. Such a cell still counts
            // among those with pairs and is added to the rejected ones, which AcceptRegistration
            // weighs against the valid cells.
            grid.CheckResidual(i, j, w, pLocal, dScaleFactor);
            if (bWasMeasured && cell.m_nStatus != ShiftMeasured)
                ++grid.m_nRejectedCount;
        }
        // The prediction is taken where the pairs lie, so that it can be compared with the
        // measured shift directly; a cell without pairs uses its centre.
        if (pLocal != nullptr)
            grid.Predicted(i, j) =
                pLocal->Evaluate(cell.m_nPairCount >= 1 ? cell.m_position : grid.GetCellCentre(i, j));

        if (cell.m_nStatus == ShiftMeasured) {
            const CVector& pred = grid.Predicted(i, j);
            const double dr = cell.m_shift.dRow - pred.dRow, dc = cell.m_shift.dCol - pred.dCol;
            double G = 0.0;
            if (pLocal != nullptr) {
                const double t = rc.nTop, l = rc.nLeft, b = rc.nBottom, rt = rc.nRight;
                // The change of the predicted shift along the two diagonals shows how much it
                // varies within the cell. A steep map needs a wider search even where the measured
                // shift fits it well.
                const CVector d1 = pLocal->Evaluate({t, l}) - pLocal->Evaluate({b, rt});
                const CVector d2 = pLocal->Evaluate({t, rt}) - pLocal->Evaluate({b, l});
                G = std::max(d1.MaxAbs(), d2.MaxAbs());
            }
            // With w 4, a deviation of 9 and a variation of 5, 14 / 4 rounds to 4 and the radius
            // becomes 4 * 6 = 24. The smallest radius is three vote cells.
            const int32_t k = RoundToInt((std::max(std::fabs(dr), std::fabs(dc)) + G) / w);
            cell.m_nSearchRadius = static_cast<int32_t>(w) * std::max(3, k + 2);
            // The count is raised whether or not progress is shown; steps are reported from the
            // fifth measured cell on.
            if (counts.nMeasured++ > 3 && pProgress != nullptr)
                pProgress->Step(pInterrupt);
        } else {
            unmeasured.emplace_back(i, j);
        }
        if (std::min(nI, nR) > 2)
            ++counts.nGood;
        // Gives up early when cells with more than two stars on both sides too often stay
        // unmeasured. At 12 such cells, 8 measured ones end the walk and 9 let it go on.
        if (counts.nGood > 10 && 0.67 * counts.nGood > counts.nMeasured) {
            bEarlyFail = true;
            return false;
        }
        return true;
    });
    if (bEarlyFail || bCancelled) {
        grid.m_nAccepted = 0;
        return false;
    }
    const bool bOk = EnoughCellsMeasured(counts, dProportion);
    grid.m_nAccepted = bOk ? 1 : 0;
    return bOk;
}

// Judges a filled grid in three stages: whether it is acceptable at all, whether it is good enough
// to stop, and whether the previous grid should be used instead. nPrevRejected, nPrevMeasured and
// bPrevAccepted describe the grid before previous, two rounds back. The mean error and the
// accepted flag are stored in the grid.
tAcceptResult AcceptRegistration(const CMapBuildLst& candidate, const tMatchXforms& xforms, CShiftMx& grid,
                                 const CShiftMx& previous, const CVector& centre, int32_t nPrevRejected,
                                 int32_t nPrevMeasured, bool bPrevAccepted, int32_t nImageWidth)
{
    tAcceptResult result;
    // Mean distance between each reference star and its image star carried
    // back through the local shift and the second reverse transform.
    double dSum = 0.0;
    int32_t nInverted = 0;
    for (const CBasedVector& v : candidate.m_Pairs) {
        const CVector tip{v.TipRow(), v.TipCol()};
        const auto [ci, cj] = grid.FindCell(tip);
        const CVector P = grid.GetShift(ci, cj, tip);
        CVector Q = P + xforms.reverse2.Evaluate(P);
        // A first-order transform uses the reverse transform's point directly. For higher orders
        // that point is the starting guess of the inversion, and a pair whose inversion fails is
        // left out of the mean.
        if (xforms.forward2.GetOrder() != 1 && !xforms.forward2.InvertPoint(P, Q))
            continue;
        dSum += SafeHypot(Q.dRow - v.dBaseRow, Q.dCol - v.dBaseCol);
        ++nInverted;
    }
    const double dInvScale = grid.m_dInverseScale;
    // The distances are measured among reference positions; dividing by the inverse scale
    // expresses them in image pixels.
    grid.m_dMeanError = nInverted > 0 && dInvScale != 0.0 ? (dSum / nInverted) / dInvScale : 0.0;
    // No pair could be carried back: there is no evidence of a match, and
    // an error of 0 must not pass for a perfect one.
    if (nInverted == 0) {
        grid.m_nAccepted = 0;
        return result;
    }

    // Takes errors and shifts in the frame where they are smaller. At a forward scale of 2 the
    // inverse scale is 0.5, so 2 image pixels count as 1; at scales below 1 they count unchanged.
    const double k = std::min(1.0, dInvScale);
    const double f = k * grid.m_dMeanError;
    const double l = k * grid.GetMeanShift();
    CVector maxPos;
    const double v = grid.GetMaxShift(&maxPos);
    const double m = k * v;
    const double C = SafeHypot(maxPos.dRow - centre.dRow, maxPos.dCol - centre.dCol);
    // The mean shift must reach an eighth of the largest one, so a single outlying cell does not
    // pass for distortion: a maximum of 40 with a mean of 4 fails, with a mean of 5 it passes.
    result.bDistortion = (v >= 0.01 * C || l >= 3 || m >= 10) && l >= m / 8 && m >= 4;

    const int32_t M = grid.CountValid();
    const int32_t Rj = grid.m_nRejectedCount;
    bool bAccepted = true;
    if (M < 6 && !((M >= 4 && l <= 1.5) || (f <= 1.5 && l <= 1.5 && dInvScale >= 0.1 && dInvScale <= 10)))
        bAccepted = false;
    // The divisions are whole-numbered. With 40 valid cells, two rejected cells already refuse a
    // grid without distortion, since 40 / 25 is 1, while a distorted one may have up to eight.
    if (f > 50 || Rj > M / 5 || (Rj > M / 25 && !result.bDistortion))
        bAccepted = false;
    if (f > 5 && l > 5 && !(Rj <= M / 250 && l > 1.5 * f && m > 1.5 * l))
        bAccepted = false;
    if (!bAccepted) {
        grid.m_nAccepted = 0;
        return result;
    }

    // Below 500 valid cells the first test allows no rejected cell at all. The last branch stops
    // with 15 image stars or fewer, where another halving would leave about seven.
    if (M >= 250 && Rj <= M / 500)
        result.bStop = true;
    else if (f < 0.5 && l < 0.5 && (Rj <= M / 100 || result.bDistortion))
        result.bStop = true;
    else
        result.bStop = grid.m_nImageStars <= 15;

    bool bRevert = false;
    if (previous.m_nAccepted) {
        const double kE = std::min(1.0, previous.m_dInverseScale);
        const double G = kE * previous.m_dMeanError;
        const double I = kE * previous.GetMeanShift();
        const int32_t EM = previous.CountValid();
        const int32_t ERj = previous.m_nRejectedCount;
        // Keeps the comparison defined without valid cells: 0 of 0 counts as no rejections, any
        // rejection of 0 as infinitely bad.
        auto ratio = [](double a, double b) { return b > 0 ? a / b : (a > 0 ? HUGE_VAL : 0.0); };
        // A grid at least as good in error, shift and rejections is kept at this stage. Otherwise
        // the older one is favoured, unless the new grid has clearly improved on one of the three.
        if (f <= G && l <= I && ratio(Rj, M) <= ratio(ERj, EM))
            bRevert = false;
        else
            bRevert = grid.m_dMeanError >= 0.5 * previous.m_dMeanError && l >= 0.5 * I &&
                      ratio(Rj, M) >= ratio(ERj, 1.5 * EM);
        // When both earlier grids had few rejections, a new grid with 50 or more cells must cut
        // the error by at least a third to be kept, even if it passed the test above.
        if (bPrevAccepted && !bRevert)
            bRevert = nPrevMeasured / 100 >= nPrevRejected && EM / 100 >= ERj && f > G / 1.5 && M >= 50;
        if (bRevert)
            bRevert = f < 1.5 || f < l / 1.2 || (M < 10 && G < 2) || xforms.forward2.GetOrder() > 1;
        const CPolyXform& fwd = xforms.forward;
        const double dConst = std::max(std::fabs(fwd.GetCoef(0, 0)), std::fabs(fwd.GetCoef(1, 0)));
        // For a transform close to identity, going back also requires a tight previous grid: small
        // error and shift, or at least 50 cells with about one rejection in a hundred at most.
        if (bRevert && std::fabs(fwd.GetScale() - 1) < 0.01 && std::fabs(fwd.GetRotation()) < 0.01 &&
            dConst < std::max(10.0, 0.01 * nImageWidth))
            bRevert = (G < 0.75 && I < 1.5) || (EM >= 50 && EM / 100 >= ERj);
    }
    result.bRevert = bRevert;
    // The caller looks at bStop before bRevert, so a stop left standing here would keep the new
    // grid and skip the return to the previous one.
    result.bStop = result.bStop && !bRevert;
    result.bAccepted = true;
    grid.m_nAccepted = 1;
    return result;
}

// Repeats measuring and judging on ever smaller star lists until a grid is good enough or no
// further round makes sense. The settings, both star lists and the image mask must be set. Each
// repetition either raises N from 1 to 2 or shortens the star list, so the loop ends.
bool RefineMatch(tMatchThreadParms& parms, const CMapBuildLst& candidate, double dProportion, double dScaledRefDensity,
                 bool bManyPairs, bool& bDistortion)
{
    const tMatchSettings& settings = *parms.pSettings;
    IOpnInterrupt* pInterrupt = parms.pInterrupt;
    CShiftMx& grid = parms.shiftMx;
    const int32_t H = parms.ImageRows();
    const int32_t W = parms.ImageCols();
    bDistortion = false;

    const double s = parms.xforms.forward.GetScale();
    if (!(s > 0.0) || H < 1 || W < 1) {
        grid.m_nAccepted = 0;
        return false;
    }
    // The reference stars moved into the image.
    CMatchStars moved;
    const CPolyXform& forward2 = parms.xforms.forward2;
    if (!moved.TransformFrom(
            *parms.ref.pStars, [&forward2](const CVector& p) { return forward2.Evaluate(p); }, {-H, -W, 2 * H, 2 * W},
            s, pInterrupt)) {
        grid.m_nAccepted = 0;
        return false;
    }
    const int32_t cr = static_cast<int32_t>(parms.centre.dRow), cc = static_cast<int32_t>(parms.centre.dCol);
    const int32_t r = static_cast<int32_t>(parms.dRadius);
    const tMatchRect box{std::max(0, cr - r), std::max(0, cc - r), std::min(cr + r, H), std::min(cc + r, W)};
    // Clipping can turn the box inside out when the centre lies far outside the image; each side
    // is held at 0 so that two negative sides do not multiply to a positive area.
    const int64_t A = std::max<int64_t>(0, static_cast<int64_t>(box.nBottom - box.nTop)) *
                      std::max<int64_t>(0, static_cast<int64_t>(box.nRight - box.nLeft));
    const int64_t nMaskArea = parms.image.pMask->Area();
    const double dR = std::max(dScaledRefDensity, StarDensity(StarsInBox(moved, box), A));

    const CMatchStars* pStars = parms.image.pStars;
    CMatchStars owned;
    double d = std::min({settings.dDensityCap, dR,
                         std::max(StarDensity(pStars->Count(), nMaskArea), StarDensity(StarsInBox(*pStars, box), A))});
    // Keeps about twice the stars the target density calls for. If density times mask area is 300
    // and there are 1000 stars, 600 may stay and 40 percent are culled.
    if (pStars->Count() > 2 * d * static_cast<double>(nMaskArea)) {
        CMatchStars culled;
        if (!CullBrightest(*pStars, culled, (1.0 - 2 * d * static_cast<double>(nMaskArea) / pStars->Count()) * 100, 0,
                           settings.nMinStarDiameter, pInterrupt)) {
            grid.m_nAccepted = 0;
            return false;
        }
        owned = std::move(culled);
        // From here on pStars may point into owned, which therefore has to live as long as the
        // loop does.
        pStars = &owned;
    }
    grid.m_nInitialImageStars = pStars->Count();
    // Both lists laid out for the cells' searches; the image stars' copy is
    // remade whenever a cull replaces them.
    const CStarRowIndex movedIndex(moved);
    CStarRowIndex starsIndex(*pStars);
    grid.m_dInverseScale = 1.0 / s;

    CShiftMx previous;
    int32_t nPrevRejected = 0, nPrevMeasured = 0;
    bool bPrevAccepted = false;
    int32_t N = 1;
    bool bResult = false;
    tCellList unmeasured;
    for (;;) {
        const double q = static_cast<double>(std::max(H, W)) / (settings.nGridDivision * N);
        // The side of a square expected to hold the minimum star count. With 10 stars wanted and a
        // density of 0.001 that is 100 pixels for N = 1 and 50 for N = 2. Without any density it
        // is infinite, which the 1e9 limit below makes castable.
        const double t = d > 0 ? std::sqrt(settings.nMinStarsPerSector / (N * N * d)) : HUGE_VAL;
        // The cells are laid out at the size the stars call for along both
        // sides; a short side still gets two cells (CShiftMx::Init), so a
        // narrow frame gets cells no smaller than that along its long side
        // and a grid of at most about 2 x grid division x N cells, however
        // long the frame. The vote cells and the pairing radius follow the
        // cell size held to half the short side.
        const double dCell = std::max(1.0, std::floor(std::max(q, t) + 0.5));
        const double dX = std::min({dCell, (H + 1) / 2.0, (W + 1) / 2.0});
        const int32_t X = std::max(1, static_cast<int32_t>(dX));
        grid.Init({0, 0, H, W}, static_cast<int32_t>(std::min(dCell, 1e9)));
        const int32_t w = std::max(1, RoundToInt(X * settings.dVoteCellFactor));
        // The starting radius is six vote cells and the limit at most twenty, or a third of a
        // cell. With X 100 and a factor of 0.05, w is 5, a is 30 and R is 33. The table is sized
        // for the larger of both, since on small cells R can fall below a.
        const int32_t a = 6 * w;
        const int32_t R = std::min(20 * w, X / 3);
        CBucketAry votes(CBucketAry::SizeForRadius(std::max(R, a), w), w);
        const double f = s > 1 ? 1 / s : 1.0;
        tBuildCounts counts;
        const bool bBuilt = BuildShiftMx(starsIndex, movedIndex, votes, grid, parms.centre, a, R, counts, dProportion,
                                         unmeasured, f, settings, parms.pProgress, pInterrupt);
        if (Cancelled(pInterrupt))
            break;
        if (bBuilt) {
            // The distances are brought up to date from the measured cells before the unmeasured
            // ones are filled in, and AcceptRegistration follows because it evaluates the filled
            // grid at each candidate pair.
            grid.ComputeValidDistances();
            if (Cancelled(pInterrupt))
                break;
            int nProgress = counts.nMeasured;
            IWorkerMsgSink* pTarget = parms.pProgress != nullptr ? parms.pProgress->Target() : nullptr;
            if (!grid.FillInvalid(nProgress, parms.centre, pInterrupt, pTarget))
                break;
            grid.m_nImageStars = pStars->Count();
            const tAcceptResult acc = AcceptRegistration(candidate, parms.xforms, grid, previous, parms.centre,
                                                         nPrevRejected, nPrevMeasured, bPrevAccepted, W);
            bDistortion = acc.bDistortion;
            bResult = acc.bAccepted;
            if (acc.bStop)
                break;
            if (acc.bRevert) {
                grid = previous;
                bResult = true;
                break;
            }
        } else {
            // Very few cells with pairs may mean that the cells were too coarse, so the same stars
            // get one more try on a grid twice as fine. The continue leaves previous unchanged.
            if (counts.nWithPairs < 5 && N == 1) {
                N = 2;
                continue;
            }
            // A failed round falls back on the preceding accepted grid if that had a small mean
            // error or no rejected cells.
            if (previous.m_nAccepted && (previous.m_dMeanError < 2.5 || previous.m_nRejectedCount == 0)) {
                grid = previous;
                bResult = true;
                break;
            }
            // Without many pairs, a failed build earns another round just when it came close: with
            // 20 good cells, 11 to 13 measured ones go on to the halved list.
            if (!bManyPairs && !(counts.nGood > 10 && 0.5 * counts.nGood < counts.nMeasured &&
                                 counts.nMeasured < 0.67 * counts.nGood)) {
                bResult = false;
                break;
            }
        }
        // These values must be saved before previous is overwritten, because in the next round
        // they stand for the grid two rounds back. A failed grid is stored as well, but its
        // accepted flag of 0 keeps it out of the comparison.
        if (!previous.IsEmpty()) {
            nPrevRejected = previous.m_nRejectedCount;
            nPrevMeasured = previous.CountValid();
            bPrevAccepted = previous.m_nAccepted != 0;
        }
        previous = grid;

        // Try again with the brighter half of the stars.
        CMatchStars halved;
        if (!CullBrightest(*pStars, halved, 50.0, 0, settings.nMinStarDiameter, pInterrupt))
            break;
        // Under five stars there is nothing left to match, and a cull that removed none would
        // repeat the same round without end.
        if (halved.Count() < 5 || halved.Count() == pStars->Count())
            break;
        owned = std::move(halved);
        pStars = &owned;
        // The index and the density follow the new list, and N starts again at 1 because fewer
        // stars call for larger cells.
        starsIndex = CStarRowIndex(*pStars);
        d = std::min({settings.dDensityCap, dR,
                      std::max(StarDensity(pStars->Count(), nMaskArea), StarDensity(StarsInBox(*pStars, box), A))});
        N = 1;
        if (Cancelled(pInterrupt))
            break;
    }
    // Sets the flag from the final decision, whatever the last build or a restored grid had left
    // in it.
    grid.m_nAccepted = bResult ? 1 : 0;
    return bResult;
}
