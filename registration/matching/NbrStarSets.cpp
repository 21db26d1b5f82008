/*
 * Turns a star field into small geometric fingerprints, each a centre star with its nearest bright
 * neighbours, and files them so that two fields can be compared set by set. The array works down
 * the brightness histogram; for the centres of each band it gathers neighbours, splits larger
 * groups into k-subsets, computes ratios and angles, derives bucket codes from the angles and
 * files the set in the newest level. Those steps must run in that order, since the codes read the
 * angles and the scores read both. Sets point at stars inside the CMatchStars they were searched
 * in, which must outlive them unchanged.
 */
#include "registration/matching/NbrStarSets.h"

#include "platform/AppSeam.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace {

constexpr double kPi = std::numbers::pi;

bool Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

double Distance(const tMatchStar& a, const tMatchStar& b)
{
    return std::hypot(a.dRow - b.dRow, a.dCol - b.dCol);
}

// Signed angle from u to v in [-pi, pi]: positive when u x v >= 0.
double SignedAngle(double ur, double uc, double vr, double vc)
{
    const double dCos = (ur * vr + uc * vc) / (std::hypot(ur, uc) * std::hypot(vr, vc));
    double dAngle;
    // Rounding can push the cosine of nearly parallel vectors just past 1 in magnitude, where acos
    // would return NaN.
    if (dCos > 1.0)
        dAngle = 0.0;
    else if (dCos < -1.0)
        dAngle = kPi;
    else
        dAngle = std::acos(dCos);  // NaN for a zero vector
    return (ur * vc - uc * vr >= 0.0) ? dAngle : -dAngle;
}

bool SamePosition(const tMatchStar& a, const tMatchStar& b)
{
    return a.dRow == b.dRow && a.dCol == b.dCol;
}

// Bucket returns a reference, so its empty answer needs an object that outlives the call.
const std::vector<CNbrStarSet*> kNoSets;

}  // namespace

// Magnitudes below 0.5 give 1; from there to pi/2 the sign picks 2 or 0, and from pi/2 on these
// two swap: 0.3 gives 1, 1.0 gives 2, 2.0 gives 0 and -2.0 gives 2. The swap makes halved angles
// wrap: one just under pi, pushed over by the tolerance, gets the code of angles just above -pi.
int32_t BucketDigitCode(double dValue)
{
    const int32_t s = dValue >= 0.0 ? 1 : -1;
    const double a = std::fabs(dValue);
    if (a >= kPi / 2)
        return 1 - s;
    if (a >= 0.5)
        return s + 1;
    return 1;
}

CNbrStarSet::CNbrStarSet(const tMatchSettings* pSettings, const tMatchStar* pCentre)
    : m_pSettings(pSettings), m_pCentre(pCentre)
{}

CNbrStarSet::CNbrStarSet(const tMatchSettings* pSettings, const CMatchStars& stars, const tMatchStar* pCentre,
                         int32_t n, double dMinDistance, double dMaxDistance, const CNbrStarSet* pExclude,
                         double dMinBrightness)
    : CNbrStarSet(pSettings, pCentre)
{
    FindNeighbours(stars, n, dMinDistance, dMaxDistance, pExclude, dMinBrightness);
}

void CNbrStarSet::AddNeighbour(const tMatchStar* pStar)
{
    m_neighbours.push_back({pStar, Distance(*pStar, *m_pCentre)});
}

void CNbrStarSet::FindNeighbours(const CMatchStars& stars, int32_t n, double dMinDistance, double dMaxDistance,
                                 const CNbrStarSet* pExclude, double dMinBrightness)
{
    m_neighbours.clear();
    if (n < 1)
        return;
    const tMatchStar& centre = *m_pCentre;
    if (dMinBrightness == -1.0)
        dMinBrightness = centre.dBrightness;
    const int64_t nRows = stars.RowCount();
    // Row index relative to the array's first row; it may fall outside the array, which scanRow
    // tolerates.
    const int64_t cr = static_cast<int64_t>(centre.nRow) - stars.FirstRow();
    const double cc = centre.nCol;
    double R = dMaxDistance;
    // Rows beyond the array on both sides are never visited.
    const int64_t nFar = std::max(cr, nRows - 1 - cr);
    auto excluded = [pExclude](const tMatchStar& star) {
        if (pExclude == nullptr)
            return false;
        // Stars are compared by exact position, not by address.
        if (SamePosition(star, *pExclude->Centre()))
            return true;
        return std::any_of(pExclude->m_neighbours.begin(), pExclude->m_neighbours.end(),
                           [&star](const CNbrStar& nb) { return SamePosition(star, *nb.pStar); });
    };
    // Squared distances beyond this lie certainly beyond R, whatever the
    // rounding of the exact distance (far more than its error).
    double dFarSquared = R * R * (1.0 + 1e-9);
    auto scanRow = [&](int64_t i) {
        if (i < 0 || i >= nRows)
            return;
        const std::vector<tMatchStar>& row = stars.Row(static_cast<int32_t>(i));
        // Stars more than R + 1 columns left of the centre lie beyond R:
        // each would be passed over, so the row starts after them.
        auto first = row.begin();
        const double dLeft = cc - R - 2.0;
        if (!row.empty() && row.front().nCol < dLeft)
            first = std::lower_bound(row.begin(), row.end(), dLeft,
                                     [](const tMatchStar& s, double d) { return s.nCol < d; });
        for (auto star_it = first; star_it != row.end(); ++star_it) {
            const tMatchStar& star = *star_it;
            if (star.nCol > cc + R)
                break;
            if (star.dBrightness < dMinBrightness)
                continue;
            // A star certainly beyond R is treated as one whose exact
            // distance is, without it. (With R below the minimum distance
            // no star can be taken any more, so stopping the row then
            // changes nothing either.)
            const double dr = star.dRow - centre.dRow, dc = star.dCol - centre.dCol;
            if (dr * dr + dc * dc > dFarSquared) {
                if (star.nCol > cc)
                    break;
                continue;
            }
            const double dist = Distance(star, centre);
            // With a minimum of 0 this drops the centre itself and any star exactly on top of it.
            if (!(dist > dMinDistance))
                continue;
            if (dist > R) {
                if (star.nCol > cc)
                    break;
                continue;
            }
            if (excluded(star))
                continue;
            // The strict comparison, with upper_bound placing equal distances last, lets the star
            // found first win a tie.
            if (dist < R) {
                auto it = std::upper_bound(m_neighbours.begin(), m_neighbours.end(), dist,
                                           [](double d, const CNbrStar& nb) { return d < nb.dDistance; });
                m_neighbours.insert(it, {&star, dist});
                // R stays at the maximum distance until an (n+1)-th star turns up; from then on it
                // is the n-th best distance, and each closer star shrinks the search further.
                if (static_cast<int32_t>(m_neighbours.size()) > n) {
                    m_neighbours.pop_back();
                    R = m_neighbours.back().dDistance;
                    dFarSquared = R * R * (1.0 + 1e-9);
                }
            }
        }
    };
    // Start at the centre's row clamped into the array: a probe outside it
    // still reaches the nearest rows first.
    // Rows without a star bright enough add nothing, so runs of them on
    // both sides at once are passed over (most of the search around a
    // bright centre); the rows that may add are visited in the same order.
    for (int64_t t = 0; t <= nFar && t < R + 1;) {
        if (t == 0) {
            scanRow(cr);
            ++t;
            continue;
        }
        const int64_t nDim =
            std::min(stars.DimRowsUp(cr - t, dMinBrightness), stars.DimRowsDown(cr + t, dMinBrightness));
        // The maximum value from both sides means that no bright enough row is left either way;
        // leaving here also keeps it from being added to t.
        if (nDim == std::numeric_limits<int64_t>::max())
            break;
        if (nDim > 0) {
            t += nDim;
            continue;
        }
        scanRow(cr - t);
        scanRow(cr + t);
        ++t;
    }
}

// Needs the neighbours in their final order, as entry j describes neighbour j against the next
// one. With the centre at (0,0), p at (0,3) and q at (4,0), the distances are 3, 4 and 5, so the
// ratios are 0.75 and 0.6 and the angles about -1.571 and 0.927. With fewer than two neighbours
// the neutral values 1 and 0 stay.
void CNbrStarSet::ComputeDescriptors()
{
    const size_t m = m_neighbours.size();
    const size_t nEntries = (m == 2) ? 2 : 2 * m;
    m_ratios.assign(nEntries, 1.0);
    m_angles.assign(nEntries, 0.0);
    if (m < 2)
        return;
    const tMatchStar& c = *m_pCentre;
    // The pairs form a ring, the last neighbour joining the first; with two neighbours the ring
    // would only repeat the same pair.
    const size_t nPairs = (m == 2) ? 1 : m;
    for (size_t j = 0; j < nPairs; ++j) {
        const tMatchStar& p = *m_neighbours[j].pStar;
        const tMatchStar& q = *m_neighbours[(j + 1) % m].pStar;
        const double pcr = p.dRow - c.dRow, pcc = p.dCol - c.dCol;
        const double qcr = q.dRow - c.dRow, qcc = q.dCol - c.dCol;
        const double pqr = p.dRow - q.dRow, pqc = p.dCol - q.dCol;
        const double dPC = std::hypot(pcr, pcc);
        m_ratios[2 * j] = dPC / std::hypot(qcr, qcc);
        m_ratios[2 * j + 1] = dPC / std::hypot(pqr, pqc);
        m_angles[2 * j] = SignedAngle(pcr, pcc, qcr, qcc);
        m_angles[2 * j + 1] = SignedAngle(pcr, pcc, pqr, pqc);
    }
}

void CNbrStarSet::ComputeBucketCodes(double dTolerance, bool bMultipleCodes)
{
    const size_t nAngles = m_angles.size();
    // With three or more neighbours the last pair closes the ring and follows from the others, so
    // its two angles add no digits.
    const size_t nDigits = nAngles < 3 ? nAngles : nAngles - 2;
    std::vector<int32_t> primary(nDigits), alternative(nDigits, -1);
    for (size_t i = 0; i < nDigits; ++i) {
        // Even digits use half the angle at the centre, odd ones the spread between the pair's two
        // angles. Angles -1.571 and 0.927 give about -0.785 and 0.284, hence digits 0 and 1 and
        // the code 0 + 3 * 1 = 3.
        const double e = (i % 2 == 0) ? m_angles[i] / 2 : 2 * std::fabs(m_angles[i] - m_angles[i - 1]) - 3 * kPi / 2;
        primary[i] = BucketDigitCode(e);
        if (bMultipleCodes) {
            // Either margin is twice what an error of dTolerance in each angle can do to the
            // value: half of it in an even digit, four times it in an odd one.
            const double t = (i % 2 == 0) ? dTolerance : 8 * dTolerance;
            const double s = e >= 0.0 ? 1.0 : -1.0;
            const double a = std::fabs(e);
            // Keep the sign while moving the magnitude: a value near zero
            // stays in the middle code.
            auto codeOf = [s](double dMagnitude) { return dMagnitude < 0.5 ? 1 : BucketDigitCode(s * dMagnitude); };
            if (codeOf(a + t) != primary[i])
                alternative[i] = codeOf(a + t);
            else if (codeOf(a - t) != primary[i])
                alternative[i] = codeOf(a - t);
        }
    }
    // Every combination of primary or alternative digit codes.
    std::vector<int32_t> codes{0};
    int32_t nWeight = 1;
    // Digit i has weight 3^i. The alternatives are appended first because they build on the codes
    // before the primary digit is added. Primary digits 2, 0 with alternative 1 for the first give
    // the codes 2 and 1.
    for (size_t i = 0; i < nDigits; ++i, nWeight *= 3) {
        const size_t nBefore = codes.size();
        if (alternative[i] >= 0) {
            for (size_t k = 0; k < nBefore; ++k)
                codes.push_back(codes[k] + nWeight * alternative[i]);
        }
        for (size_t k = 0; k < nBefore; ++k)
            codes[k] += nWeight * primary[i];
    }
    // Codes are added to those already present, so this is to run once per set.
    m_codes.insert(m_codes.end(), codes.begin(), codes.end());
}

// The cursor holds the ranks of the next subset. False comes together with the last subset, not
// after it: four neighbours and k = 3 give 012, 013, 023 with true, then 123 with false. With
// fewer than k neighbours the result is false and an empty set. A changed k starts over.
bool CNbrStarSet::NextSubset(int32_t k, std::unique_ptr<CNbrStarSet>& pSubset)
{
    const size_t m = m_neighbours.size();
    const size_t nK = static_cast<size_t>(std::max(0, k));
    if (m_cursor.size() != nK) {
        m_cursor.resize(nK);
        for (size_t i = 0; i < nK; ++i)
            m_cursor[i] = i;
    }
    pSubset = std::make_unique<CNbrStarSet>(m_pSettings, m_pCentre);
    if (m < nK) {
        m_cursor.clear();
        return false;
    }
    for (size_t idx : m_cursor) {
        if (idx < m)
            pSubset->m_neighbours.push_back(m_neighbours[idx]);
    }
    // Advance: the rightmost position that can still move does, and the
    // later ones follow it.
    for (size_t pos = nK; pos-- > 0;) {
        // Position pos must leave room for the nK - pos - 1 ranks after it.
        if (m_cursor[pos] < m - (nK - pos)) {
            ++m_cursor[pos];
            for (size_t q = pos + 1; q < nK; ++q)
                m_cursor[q] = m_cursor[q - 1] + 1;
            return true;
        }
    }
    m_cursor.clear();  // a later call starts again from the first subset
    return false;
}

// Ratio errors are relative to the other set, so swapping the two sets can change the score.
double CNbrStarSet::Score(const CNbrStarSet& other, double dCap) const
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (m_ratios.size() != other.m_ratios.size() || m_angles.size() != other.m_angles.size())
        return kInf;
    double dMax = 0.0;
    for (size_t i = 0; i < m_ratios.size(); ++i) {
        const double v = std::fabs(1.0 - m_ratios[i] / other.m_ratios[i]);
        // Tested before the maximum is taken, because std::max would silently drop a NaN and let a
        // degenerate set match.
        if (!std::isfinite(v))
            return kInf;
        // Returns at the first error that reaches the cap, so such a result is not necessarily the
        // largest error.
        if (v >= dCap)
            return v;
        dMax = std::max(dMax, v);
    }
    for (size_t i = 0; i < m_angles.size(); ++i) {
        double v = std::fabs(m_angles[i] - other.m_angles[i]);
        // Angles on either side of the cut at pi are close: 3.13 and -3.13 differ by 6.26, which
        // becomes about 0.02.
        if (v > 6.0)
            v = std::fabs(v - 2 * kPi);
        if (!std::isfinite(v))
            return kInf;
        if (v >= dCap)
            return v;
        dMax = std::max(dMax, v);
    }
    return dMax;
}

CNbrStarSetsAry::CNbrStarSetsAry(const CMatchStars* pStars, int32_t k, double dSearchSize,
                                 const tMatchSettings* pSettings, bool bMultipleCodes)
    : m_pStars(pStars),
      m_nK(std::max(1, k)),
      m_dSearchSize(dSearchSize),
      m_bMultipleCodes(bMultipleCodes),
      m_pSettings(pSettings)
{
    const int32_t nTop = static_cast<int32_t>(pStars->Histogram().size());
    // The first band ends below the histogram's top level, so stars of that level serve as
    // neighbours but not as centres.
    m_nBandLower = nTop - 1;
    m_nLowestUsed = nTop;
    // With k = 3 a code has four digits, giving 81 possible codes.
    const int32_t nDigits = m_nK > 2 ? 2 * (m_nK - 1) : 2 * m_nK;
    m_nBuckets = 1;
    for (int32_t i = 0; i < nDigits; ++i)
        m_nBuckets *= 3;
}

// Levels are appended strictly in order; any other number, including an existing level's, changes
// nothing.
void CNbrStarSetsAry::AddLevel(int32_t nLevel)
{
    if (nLevel == LevelCount())
        m_levels.emplace_back();
}

void CNbrStarSetsAry::FileSet(std::unique_ptr<CNbrStarSet> pSet)
{
    if (m_levels.empty())
        throw std::invalid_argument("neighbour sets: no level to file into");
    pSet->ComputeBucketCodes(m_pSettings->dTolerance, m_bMultipleCodes);
    tLevel& level = m_levels.back();
    for (int32_t nCode : pSet->BucketCodes()) {
        // The buckets hold plain pointers; the level's list owns the set, and moving the
        // unique_ptr into it leaves the address valid.
        ++pSet->m_nRefCount;
        level.buckets[nCode].push_back(pSet.get());
    }
    if (pSet->m_nRefCount > 0)
        level.sets.push_back(std::move(pSet));
}

const std::vector<CNbrStarSet*>& CNbrStarSetsAry::Bucket(int32_t nLevel, int32_t nBucket) const
{
    // A level that was not added makes at() throw std::out_of_range.
    const auto& buckets = m_levels.at(static_cast<size_t>(nLevel)).buckets;
    const auto it = buckets.find(nBucket);
    return it == buckets.end() ? kNoSets : it->second;
}

const std::map<int32_t, std::vector<CNbrStarSet*>>& CNbrStarSetsAry::Buckets(int32_t nLevel) const
{
    return m_levels.at(static_cast<size_t>(nLevel)).buckets;
}

// A cancelled call leaves its level in place with the sets filed so far.
bool CNbrStarSetsAry::BuildLevel(int32_t nLevel, int32_t nRequested, bool bExtend, int32_t nSetBudget,
                                 IOpnInterrupt* pInterrupt)
{
    const std::vector<int32_t>& histogram = m_pStars->Histogram();
    const int32_t nUpper = m_nBandLower;
    // Take levels from the top until the requested number of stars is in.
    int64_t nSum = 0;
    int32_t nLower = 0;
    // The count restarts at the top on every call, so nRequested is a running total over the
    // levels. With 5 stars at level 255, 10 at 254 and 12 requested, the sum reaches 15 and nLower
    // becomes 254.
    for (int32_t lv = static_cast<int32_t>(histogram.size()) - 1; lv >= 0 && nSum < nRequested; --lv) {
        nSum += histogram[static_cast<size_t>(lv)];
        nLower = lv;
    }
    m_nBandLower = nLower;

    // Sparse fields give each centre more neighbours and file all their
    // k-subsets, so that the number of sets stays near the budget.
    int32_t d = m_nK;
    if (bExtend && nSum > 0) {
        const int64_t T = nSetBudget / nSum;
        if (T > m_nK + 1) {
            int64_t j = m_nK + 1, e = 1, f = 1;
            while (e < T && j < m_pStars->Count()) {
                // After this step e is the number of k-subsets of j neighbours, and the division
                // is exact. For k = 3, a budget of 2000 and 100 stars, T is 20; e runs 4, 10, 20,
                // j ends at 7 and d is 5, giving 10 sets per centre.
                e = e * j / f;
                ++j;
                ++f;
            }
            d = std::max<int32_t>(m_nK, static_cast<int32_t>(j - 2));
        }
    }
    // Added even when the band turns out empty, so that the level can be looked up.
    AddLevel(nLevel);
    // Nothing new lies in a band that reaches no lower than the faintest centre already used.
    if (nLower > nUpper || nLower >= m_nLowestUsed)
        return true;

    for (int32_t i = 0; i < m_pStars->RowCount(); ++i) {
        if (Cancelled(pInterrupt))
            return false;
        for (const tMatchStar& star : m_pStars->Row(i)) {
            if (!(star.dBrightness >= nLower && star.dBrightness < nUpper))
                continue;
            if (Cancelled(pInterrupt))
                return false;
            // Only stars at least as bright as the centre count as neighbours, so a set does not
            // depend on how the bands were cut.
            auto pSet = std::make_unique<CNbrStarSet>(m_pSettings, *m_pStars, &star, d, 0.0, m_dSearchSize, nullptr,
                                                      star.dBrightness);
            const int32_t nFound = static_cast<int32_t>(pSet->Neighbours().size());
            if (nFound < m_nK)
                continue;
            m_nLowestUsed = std::min(m_nLowestUsed, static_cast<int32_t>(std::floor(star.dBrightness)));
            if (nFound == m_nK) {
                pSet->ComputeDescriptors();
                FileSet(std::move(pSet));
                continue;
            }
            std::unique_ptr<CNbrStarSet> pSubset;
            bool bMore = true;
            while (bMore) {
                // The last subset arrives with false, so it is filed before the loop condition is
                // tested.
                bMore = pSet->NextSubset(m_nK, pSubset);
                pSubset->ComputeDescriptors();
                FileSet(std::move(pSubset));
            }
        }
    }
    return true;
}
