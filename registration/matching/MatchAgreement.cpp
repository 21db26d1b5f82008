#include "registration/matching/MatchThread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

bool Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

int32_t RoundCoord(double d)
{
    return static_cast<int32_t>(std::floor(std::clamp(d + 0.5, -1.0e9, 1.0e9)));
}

// Squared distance from p to the nearest star within dRadius, or a value
// above dRadius^2 when there is none.
double NearestSquared(const CMatchStars& stars, const CVector& p, double dRadius)
{
    double dBest = dRadius * dRadius * 4 + 1;
    const int32_t nReach = static_cast<int32_t>(std::ceil(dRadius)) + 1;
    const int32_t r = RoundCoord(p.dRow), c = RoundCoord(p.dCol);
    const int32_t i0 = std::max(0, r - nReach - stars.FirstRow());
    const int32_t i1 = std::min(stars.RowCount() - 1, r + nReach - stars.FirstRow());
    for (int32_t i = i0; i <= i1; ++i) {
        const auto& row = stars.Row(i);
        auto it = std::lower_bound(row.begin(), row.end(), c - nReach,
                                   [](const tMatchStar& s, int32_t n) { return s.nCol < n; });
        for (; it != row.end() && it->nCol <= c + nReach; ++it) {
            const double dr = it->dRow - p.dRow, dc = it->dCol - p.dCol;
            dBest = std::min(dBest, dr * dr + dc * dc);
        }
    }
    return dBest;
}

// The grid's local shifts, as CShiftMx::GetShift gives them, with each
// cell's local fit made once, when a star first needs it.
class CCellShifts {
public:
    explicit CCellShifts(const CShiftMx& grid)
        : m_grid(grid), m_fits(static_cast<size_t>(std::max(0, grid.GetRowCount() * grid.GetColCount())))
    {
    }

    CVector Apply(const CVector& p)
    {
        const auto [i, j] = m_grid.FindCell(p);
        if (i < 0 || j < 0 || i >= m_grid.GetRowCount() || j >= m_grid.GetColCount())
            return m_grid.GetShift(i, j, p);
        tFit& fit = m_fits[static_cast<size_t>(i) * static_cast<size_t>(m_grid.GetColCount()) + static_cast<size_t>(j)];
        if (!fit.bMade) {
            if (m_grid.GetRowCount() >= 3 && m_grid.GetColCount() >= 3)
                fit.fit = m_grid.FitLocal(2, i, j, 0, 2, 9, true, true);
            if (!fit.fit)
                fit.fit = m_grid.FitLocal(1, i, j, 0, 2, 4, true, true);
            fit.bMade = true;
        }
        return fit.fit ? p + fit.fit->Evaluate(p) : p;
    }

private:
    struct tFit {
        bool bMade = false;
        std::optional<CPolyXform> fit;
    };
    const CShiftMx& m_grid;
    std::vector<tFit> m_fits;
};

}  // namespace

std::optional<tStarAgreement> MeasureStarAgreement(const tMatchThreadParms& parms, double dRadius)
{
    const tMatchXforms& xf = parms.xforms;
    const CShiftMx& grid = parms.shiftMx;
    const CMatchMask& imageMask = *parms.image.pMask;
    const CMatchMask& refMask = *parms.ref.pMask;
    IOpnInterrupt* pInterrupt = parms.pInterrupt;
    const int32_t H = imageMask.Rows(), W = imageMask.Cols();
    const int32_t nReach = static_cast<int32_t>(std::ceil(dRadius)) * 6 + 2;

    // The reference stars moved into the image (and a margin around it).
    CMatchStars moved;
    const CPolyXform& forward2 = xf.forward2;
    if (!moved.TransformFrom(*parms.ref.pStars, [&forward2](const CVector& p) { return forward2.Evaluate(p); },
                             {-nReach, -nReach, H + nReach, W + nReach}, 1.0, pInterrupt))
        return std::nullopt;

    CCellShifts shifts(grid);
    tStarAgreement a;
    for (int32_t i = 0; i < moved.RowCount(); ++i)
        for (const tMatchStar& s : moved.Row(i))
            if (imageMask.IsInside(s.nRow, s.nCol))
                ++a.nRefStars;

    // An image star carried to where its reference star should lie; false
    // when that lies outside the overlap. Whether it does the second reverse
    // transform's fit tells closely enough, without inverting a quadratic
    // forward transform point by point.
    auto carry = [&](const tMatchStar& s, CVector& P) {
        P = shifts.Apply({s.dRow, s.dCol});
        const CVector Q = P + xf.reverse2.Evaluate(P);
        return std::isfinite(Q.dRow) && std::isfinite(Q.dCol)
            && refMask.IsInside(RoundCoord(Q.dRow), RoundCoord(Q.dCol));
    };
    const double r2 = dRadius * dRadius;

    std::vector<const tMatchStar*> inMask;
    const CMatchStars& image = *parms.image.pStars;
    for (int32_t i = 0; i < image.RowCount(); ++i)
        for (const tMatchStar& s : image.Row(i))
            if (imageMask.IsInside(s.nRow, s.nCol))
                inMask.push_back(&s);

    // The counts on every nStride-th star: a few thousand tell a match from
    // chance as well as all of them would.
    const double d = 5.0 * dRadius;
    const std::array<CVector, 4> offsets{CVector{d, 0.0}, CVector{-d, 0.0}, CVector{0.0, d}, CVector{0.0, -d}};
    const size_t nStride = std::max<size_t>(1, inMask.size() / kAgreementSample);
    double dSum = 0.0;
    int64_t nChance = 0;
    for (size_t k = 0; k < inMask.size(); k += nStride) {
        if ((k / nStride) % 1024 == 0 && Cancelled(pInterrupt))
            return std::nullopt;
        CVector P;
        if (!carry(*inMask[k], P))
            continue;
        ++a.nImageStars;
        const double e = NearestSquared(moved, P, dRadius);
        if (e <= r2) {
            ++a.nPaired;
            dSum += e;
        }
        for (const CVector& o : offsets)
            if (NearestSquared(moved, P + o, dRadius) <= r2)
                ++nChance;
    }
    a.dChancePaired = static_cast<double>(nChance) / static_cast<double>(offsets.size());

    // The brightest stars of the overlap, all of them.
    std::stable_sort(inMask.begin(), inMask.end(),
                     [](const tMatchStar* x, const tMatchStar* y) { return x->dBrightness > y->dBrightness; });
    for (const tMatchStar* pStar : inMask) {
        if (a.nBright >= kAgreementBright)
            break;
        CVector P;
        if (!carry(*pStar, P))
            continue;
        ++a.nBright;
        if (NearestSquared(moved, P, dRadius) <= r2)
            ++a.nBrightPaired;
    }
    a.dRms = a.nPaired > 0 ? std::sqrt(dSum / a.nPaired) : 0.0;
    return a;
}
