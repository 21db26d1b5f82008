#include "registration/matching/MatchThread.h"

#include "platform/ParallelBands.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int32_t kAgreementThreads = 8;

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
// cell's local fit made once, when a star first needs it. Apply may be
// called from several threads at once: the first thread to need a cell
// makes and keeps its fit; another that needs the cell meanwhile makes the
// same fit for itself.
class CCellShifts {
public:
    explicit CCellShifts(const CShiftMx& grid)
        : m_grid(grid),
          m_nCells(static_cast<size_t>(std::max(0, grid.GetRowCount() * grid.GetColCount()))),
          m_fits(m_nCells),
          m_states(std::make_unique<std::atomic<uint8_t>[]>(m_nCells))
    {
        for (size_t k = 0; k < m_nCells; ++k)
            m_states[k].store(kNotMade, std::memory_order_relaxed);
    }

    CVector Apply(const CVector& p)
    {
        const auto [i, j] = m_grid.FindCell(p);
        if (i < 0 || j < 0 || i >= m_grid.GetRowCount() || j >= m_grid.GetColCount())
            return m_grid.GetShift(i, j, p);
        const size_t k = static_cast<size_t>(i) * static_cast<size_t>(m_grid.GetColCount()) + static_cast<size_t>(j);
        std::atomic<uint8_t>& state = m_states[k];
        if (state.load(std::memory_order_acquire) != kMade) {
            uint8_t expected = kNotMade;
            if (!state.compare_exchange_strong(expected, kMaking, std::memory_order_acq_rel)) {
                if (expected != kMade) {
                    const std::optional<CPolyXform> fit = Fit(i, j);
                    return fit ? p + fit->Evaluate(p) : p;
                }
            } else {
                m_fits[k] = Fit(i, j);
                state.store(kMade, std::memory_order_release);
            }
        }
        const std::optional<CPolyXform>& fit = m_fits[k];
        return fit ? p + fit->Evaluate(p) : p;
    }

private:
    static constexpr uint8_t kNotMade = 0, kMaking = 1, kMade = 2;

    std::optional<CPolyXform> Fit(int i, int j) const
    {
        std::optional<CPolyXform> fit;
        if (m_grid.GetRowCount() >= 3 && m_grid.GetColCount() >= 3)
            fit = m_grid.FitLocal(2, i, j, 0, 2, 9, true, true);
        if (!fit)
            fit = m_grid.FitLocal(1, i, j, 0, 2, 4, true, true);
        return fit;
    }

    const CShiftMx& m_grid;
    size_t m_nCells;
    std::vector<std::optional<CPolyXform>> m_fits;
    std::unique_ptr<std::atomic<uint8_t>[]> m_states;
};

// What one sampled image star shows: whether it was carried into the
// overlap, its squared distance to the nearest moved reference star (when
// within the radius) and how many of the offset points found a star.
struct tSampleResult {
    bool bCarried = false;
    bool bPaired = false;
    double dSquared = 0.0;
    int64_t nChance = 0;
};

}  // namespace

CBrightnessOrder::CBrightnessOrder(const std::vector<const tMatchStar*>& stars) : m_stars(stars)
{
    m_order.resize(stars.size());
    for (size_t k = 0; k < m_order.size(); ++k)
        m_order[k] = k;
    // Brightness that is not a number has no place in a strict order: such
    // a list keeps the plain stable sort.
    m_bPlain = std::any_of(stars.begin(), stars.end(), [](const tMatchStar* p) { return std::isnan(p->dBrightness); });
    if (m_bPlain)
        std::stable_sort(m_order.begin(), m_order.end(),
                         [&stars](size_t x, size_t y) { return stars[x]->dBrightness > stars[y]->dBrightness; });
}

size_t CBrightnessOrder::operator[](size_t n)
{
    if (!m_bPlain && n >= m_nSorted) {
        // Sorted a few hundred at a time: the callers rarely look further.
        const size_t nTo = std::min(m_order.size(), std::max<size_t>(2 * n + 1, 4 * kAgreementBright));
        auto before = [this](size_t x, size_t y) {
            const double a = m_stars[x]->dBrightness, b = m_stars[y]->dBrightness;
            return a > b || (!(a < b) && x < y);
        };
        // Every star after the sorted part comes after all of it.
        std::partial_sort(m_order.begin() + static_cast<std::ptrdiff_t>(m_nSorted),
                          m_order.begin() + static_cast<std::ptrdiff_t>(nTo), m_order.end(), before);
        m_nSorted = nTo;
    }
    return m_order.at(n);
}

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
    if (!moved.TransformFrom(
            *parms.ref.pStars, [&forward2](const CVector& p) { return forward2.Evaluate(p); },
            {-nReach, -nReach, H + nReach, W + nReach}, 1.0, pInterrupt))
        return std::nullopt;

    // A few threads at most: the samples take a few milliseconds, and
    // starting many threads would cost more than they save.
    const int32_t nThreads = std::clamp(parms.nThreads, 1, kAgreementThreads);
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
        return std::isfinite(Q.dRow) && std::isfinite(Q.dCol) &&
               refMask.IsInside(RoundCoord(Q.dRow), RoundCoord(Q.dCol));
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
    const size_t nSamples = inMask.empty() ? 0 : (inMask.size() - 1) / nStride + 1;
    std::vector<tSampleResult> samples(nSamples);
    auto measure = [&](size_t n) {
        tSampleResult& r = samples[n];
        CVector P;
        if (!carry(*inMask[n * nStride], P))
            return;
        r.bCarried = true;
        const double e = NearestSquared(moved, P, dRadius);
        if (e <= r2) {
            r.bPaired = true;
            r.dSquared = e;
        }
        for (const CVector& o : offsets)
            if (NearestSquared(moved, P + o, dRadius) <= r2)
                ++r.nChance;
    };
    constexpr size_t kBandSamples = 128;
    if (nThreads > 1 && nSamples > kBandSamples) {
        if (Cancelled(pInterrupt))
            return std::nullopt;
        // The bands fill their own results; the sums below run in the
        // samples' order whatever thread measured them.
        std::atomic<bool> bStop{false};
        const int nBands = static_cast<int>((nSamples + kBandSamples - 1) / kBandSamples);
        RunParallelBands(
            nBands, nThreads,
            [&](int b, int) {
                if (bStop.load(std::memory_order_relaxed))
                    return;
                const size_t nEnd = std::min(nSamples, (static_cast<size_t>(b) + 1) * kBandSamples);
                for (size_t n = static_cast<size_t>(b) * kBandSamples; n < nEnd; ++n)
                    measure(n);
            },
            [&](int) {
                if (Cancelled(pInterrupt))
                    bStop.store(true, std::memory_order_relaxed);
            });
        if (bStop.load() || Cancelled(pInterrupt))
            return std::nullopt;
    } else {
        for (size_t n = 0; n < nSamples; ++n) {
            if (n % 1024 == 0 && Cancelled(pInterrupt))
                return std::nullopt;
            measure(n);
        }
    }
    double dSum = 0.0;
    int64_t nChance = 0;
    for (const tSampleResult& r : samples) {
        if (!r.bCarried)
            continue;
        ++a.nImageStars;
        if (r.bPaired) {
            ++a.nPaired;
            dSum += r.dSquared;
        }
        nChance += r.nChance;
    }
    a.dChancePaired = static_cast<double>(nChance) / static_cast<double>(offsets.size());

    // The brightest stars of the overlap, all of them.
    CBrightnessOrder brightest(inMask);
    for (size_t n = 0; n < inMask.size(); ++n) {
        if (a.nBright >= kAgreementBright)
            break;
        const tMatchStar* pStar = inMask[brightest[n]];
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
