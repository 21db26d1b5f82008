/*
 * Keeps candidate maps and scored star sets in order, counts progress, and drops pairs that
 * disagree with a common transform. CStarMatchLst holds each set in a multimap by score and its
 * position there in a hash map, and Place updates both together. Place must be called again after
 * a set's best score changes, because the multimap keeps the old key.
 */
#include "registration/matching/MatchRecords.h"

#include "registration/matching/NbrStarSets.h"

#include "platform/MessageTarget.h"

#include <algorithm>
#include <cmath>

CVector CMapBuildLst::GetMeanBase() const
{
    CVector mean;
    if (m_Pairs.empty())
        return mean;
    for (const CBasedVector& v : m_Pairs) {
        mean.dRow += v.dBaseRow;
        mean.dCol += v.dBaseCol;
    }
    const double n = static_cast<double>(m_Pairs.size());
    return {mean.dRow / n, mean.dCol / n};
}

void CMapBuildLst::AddMissing(const CMapBuildLst& other)
{
    // Only the pairs held at the start are searched, so duplicates within the other map are all
    // appended: {A} with {A, B, B} gives {A, B, B}.
    const size_t nOwn = m_Pairs.size();
    for (const CBasedVector& v : other.m_Pairs) {
        if (std::find(m_Pairs.begin(), m_Pairs.begin() + static_cast<std::ptrdiff_t>(nOwn), v) ==
            m_Pairs.begin() + static_cast<std::ptrdiff_t>(nOwn))
            m_Pairs.push_back(v);
    }
}

void InsertBySize(CMapBuildLstLst& maps, std::unique_ptr<CMapBuildLst> pMap)
{
    // The list must already run from large to small. A map of 3 pairs put into sizes 5, 3, 1 lands
    // just before the 1.
    const int32_t n = pMap->Size();
    auto it = std::find_if(maps.begin(), maps.end(), [n](const auto& p) { return p->Size() < n; });
    maps.insert(it, std::move(pMap));
}

void CStarMatchLst::Place(CNbrStarSet* pSet)
{
    // The old entry is found by its stored position, not by score, since the score may have
    // changed. It goes before the hint is taken, which could otherwise point at the erased entry.
    const auto found = m_where.find(pSet);
    if (found != m_where.end())
        m_byScore.erase(found->second);
    // Before the first set whose score is at least this one's.
    const auto hint = m_byScore.lower_bound(pSet->m_dBestScore);
    m_where[pSet] = m_byScore.emplace_hint(hint, pSet->m_dBestScore, pSet);
}

std::vector<CNbrStarSet*> CStarMatchLst::Sets(size_t nMax) const
{
    std::vector<CNbrStarSet*> sets;
    for (const auto& entry : m_byScore) {
        if (sets.size() >= nMax)
            break;
        sets.push_back(entry.second);
    }
    return sets;
}

void CMatchProgress::PostStart(IOpnInterrupt* pInterrupt)
{
    if (m_pTarget != nullptr && (pInterrupt == nullptr || pInterrupt->CheckOpnInterrupt() == 0))
        m_pTarget->PostMsg({kNoTarget, tStepProgressMsg{m_nSteps.load(), kStepTotal}});
}

void CMatchProgress::Step(IOpnInterrupt* pInterrupt)
{
    // The step counts even when nothing is posted. Using the value fetch_add returns gives each
    // thread its own number.
    const int32_t n = m_nSteps.fetch_add(1) + 1;
    if (m_pTarget != nullptr && (pInterrupt == nullptr || pInterrupt->CheckOpnInterrupt() == 0))
        m_pTarget->PostMsg({kNoTarget, tStepProgressMsg{n, kStepTotal}});
}

double SafeHypot(double a, double b)
{
    double p = std::max(std::fabs(a), std::fabs(b));
    if (p == 0.0 || !std::isfinite(p))
        return p;
    const double q = std::min(std::fabs(a), std::fabs(b));
    double r = (q / p) * (q / p);
    // r is the squared ratio of the smaller to the larger value, and the loop ends once it is too
    // small to change 4. For 3 and 4, p goes from 4 to about 4.986, then to about 5.
    while (4.0 + r != 4.0) {
        const double s = r / (4.0 + r);
        const double u = 1.0 + 2.0 * s;
        p *= u;
        r *= (s / u) * (s / u);
    }
    return p;
}

bool RejectOutliers(CBasedVectorLst& pairs)
{
    // An affine fit needs three pairs; with fewer nothing can be judged.
    constexpr size_t kAffineTerms = 3;
    if (pairs.size() < kAffineTerms)
        return false;
    CBasedVectorLst work = pairs;
    // Six pairs or more start with a quadratic. If that fit fails, the order drops to 1 and stays
    // there for the later rounds.
    int nReverseOrder = work.size() < 6 ? 1 : 2;
    for (;;) {
        CPolyXform reverse(nReverseOrder);
        if (!reverse.Fit(work, true)) {
            if (nReverseOrder != 2)
                return false;
            nReverseOrder = 1;
            reverse = CPolyXform(1);
            if (!reverse.Fit(work, true))
                return false;
        }
        CPolyXform forward(1);
        forward.Fit(work, false);
        const double dScale = forward.GetScale();
        // Residuals are in reference pixels; dividing by c brings them to image pixels when the
        // image is smaller. A scale of 0.5 gives c = 2, so a residual of 3 counts as 1.5.
        const double c = dScale > 0.0 ? std::max(1.0, 1.0 / dScale) : 1.0;

        double dSum = 0.0, dMax = -1.0;
        size_t nWorst = 0;
        for (size_t k = 0; k < work.size(); ++k) {
            const CBasedVector& v = work[k];
            const CVector tip{v.TipRow(), v.TipCol()};
            const CVector back = tip + reverse.Evaluate(tip);
            const double dResidual = SafeHypot(back.dRow - v.dBaseRow, back.dCol - v.dBaseCol);
            dSum += dResidual;
            if (dResidual > dMax) {
                dMax = dResidual;
                nWorst = k;
            }
        }
        // A largest residual below one pixel passes whatever the mean. With c = 1, residuals 0.2,
        // 0.2, 0.2 and 3 have mean 0.9 and limit 1.8, so the last pair goes and the rest are
        // fitted again.
        if (std::max(1.0, 2.0 * (dSum / c) / static_cast<double>(work.size())) > dMax / c) {
            pairs = std::move(work);
            return true;
        }
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(nWorst));
        if (work.size() < kAffineTerms)
            return false;
    }
}
