#include "registration/stars/StarExtraction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Which states are in the region of the current growth pass, looked up:
// the test runs for nearly every pixel a pass visits.
constexpr std::array<bool, 256> kInPass = [] {
    std::array<bool, 256> a{};
    for (int t = 0; t < 256; ++t)
        a[static_cast<std::size_t>(t)] = t == StatePrevVisited || (t < StateBorder && (t & 3) == StateInPass);
    return a;
}();

bool InPass(std::uint8_t t)
{
    return kInPass[t];
}

// What a growth pass makes of a pixel's state, looked up once per pixel.
enum tPassClass : std::uint8_t { PassFresh, PassPrevious, PassIn, PassBorder, PassStar };
constexpr std::array<std::uint8_t, 256> kPassClass = [] {
    std::array<std::uint8_t, 256> a{};
    for (int t = 0; t < 256; ++t) {
        std::uint8_t c = PassFresh;
        if (t == StatePrevPass)
            c = PassPrevious;
        else if (kInPass[static_cast<std::size_t>(t)])
            c = PassIn;
        else if (t >= StateBorder)
            c = PassBorder;
        else if (t == StateStar)
            c = PassStar;
        a[static_cast<std::size_t>(t)] = c;
    }
    return a;
}();

// Rewrites every state of a row segment through a table: the loops over a
// region's box run for every pass of every candidate, over boxes mostly a
// few pixels wide.
inline void MapStates(std::uint8_t* p, int n, const std::array<std::uint8_t, 256>& table)
{
    for (int i = 0; i < n; ++i)
        p[i] = table[p[i]];
}

// After a pass: border marks cleared, the pass's region (and the previous
// passes') in the previous-pass state.
constexpr std::array<std::uint8_t, 256> kAfterPass = [] {
    std::array<std::uint8_t, 256> a{};
    for (int n = 0; n < 256; ++n) {
        int t = n >= StateBorder ? n - StateBorder : n;
        const bool bInPass = t == StatePrevVisited || (t < StateBorder && (t & 3) == StateInPass);
        a[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(t == StatePrevPass || bInPass ? StatePrevPass : t);
    }
    return a;
}();

// After an extraction: border marks cleared, the region's pixels marked
// kRegion, the pixels of the failed pass back in their own state.
constexpr std::uint8_t kRegion = 0xff;
constexpr std::array<std::uint8_t, 256> kAfterExtraction = [] {
    std::array<std::uint8_t, 256> a{};
    for (int n = 0; n < 256; ++n) {
        int t = n >= StateBorder ? n - StateBorder : n;
        if (t == StateBright || t == StatePrevPass || t == StatePrevVisited)
            t = kRegion;
        else if ((t & 3) == StateInPass)
            t -= StateInPass;
        a[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(t);
    }
    return a;
}();

}  // namespace

void CStarScanner::StartRegion(tRegion& reg, int r, int c, int nLevel)
{
    reg = tRegion{};
    reg.nRow0 = reg.nRow1 = r;
    reg.nCol0 = reg.nCol1 = c;
    reg.nPeak = reg.nLowest = nLevel;
    reg.nPeakRow = r;
    reg.nPeakCol = c;
}

void CStarScanner::Join(tRegion& reg, int r, int c, int nLevel) const
{
    const double dLin = Linear(nLevel);
    reg.dLinSum += dLin;
    reg.dLinRowMoment += dLin * (r + 0.5);
    reg.dLinColMoment += dLin * (c + 0.5);
    reg.nSum += nLevel;
    ++reg.nCount;
    reg.dRowMoment += nLevel * (r + 0.5);
    reg.dColMoment += nLevel * (c + 0.5);
    reg.dRowSum += r + 0.5;
    reg.dColSum += c + 0.5;
    if (nLevel > reg.nPeak) {
        reg.nPeak = nLevel;
        reg.nPeakRow = r;
        reg.nPeakCol = c;
    }
    reg.nLowest = std::min(reg.nLowest, nLevel);
    reg.nRow0 = std::min(reg.nRow0, r);
    reg.nRow1 = std::max(reg.nRow1, r);
    reg.nCol0 = std::min(reg.nCol0, c);
    reg.nCol1 = std::max(reg.nCol1, c);
}

void CStarScanner::JoinLater(tRegion& reg, int r, int c, int nLevel)
{
    m_Joined.push_back({r, c, nLevel});
    reg.nRow0 = std::min(reg.nRow0, r);
    reg.nRow1 = std::max(reg.nRow1, r);
    reg.nCol0 = std::min(reg.nCol0, c);
    reg.nCol1 = std::max(reg.nCol1, c);
}

void CStarScanner::Centroid(const tRegion& reg, int nBase, double& dRow, double& dCol) const
{
    // The intensity-weighted centroid, on the linear scale and above the
    // background around the star: the square-root scale would pull the
    // centroid towards the centre of the brightest pixel, and the background
    // under the region (whose outline is never quite symmetric about the
    // star) towards the centre of the outline.
    const double dBase = Linear(nBase);
    const double dWeight = reg.dLinSum - dBase * reg.nCount;
    if (dWeight > 0.0) {
        dRow = (reg.dLinRowMoment - dBase * reg.dRowSum) / dWeight;
        dCol = (reg.dLinColMoment - dBase * reg.dColSum) / dWeight;
    } else {
        dRow = reg.dRowMoment / static_cast<double>(reg.nSum);
        dCol = reg.dColMoment / static_cast<double>(reg.nSum);
    }
}

void CStarScanner::Border(tRegion& reg, int nLevel)
{
    reg.nSmallestBorder = std::min(reg.nSmallestBorder, nLevel);
    reg.nLargestBorder = std::max(reg.nLargestBorder, nLevel);
    reg.nBorderSum += nLevel;
    ++reg.nBorderCount;
}

void CStarScanner::TakeRows()
{
    if (m_Run.StateRows.size() == static_cast<std::size_t>(m_Run.nRows) &&
        m_Run.LevelRows.size() == static_cast<std::size_t>(m_Run.nRows)) {
        m_ppState = m_Run.StateRows.data();
        m_ppLevel = m_Run.LevelRows.data();
        return;
    }
    m_OwnStateRows.resize(m_Run.State.size());
    m_OwnLevelRows.resize(m_Run.Level.size());
    for (std::size_t i = 0; i < m_Run.State.size(); ++i)
        m_OwnStateRows[i] = m_Run.State[i].data();
    for (std::size_t i = 0; i < m_Run.Level.size(); ++i)
        m_OwnLevelRows[i] = m_Run.Level[i].data();
    m_ppState = m_OwnStateRows.data();
    m_ppLevel = m_OwnLevelRows.data();
}

void CStarScanner::HandOver(CStarInfo star)
{
    star.m_nRow = std::clamp(star.m_nRow, 0, m_Run.nRows - 1);
    star.m_nCol = std::clamp(star.m_nCol, 0, m_Run.nCols - 1);
    star.m_dBrightness *= 256.0 / m_Run.nMaxValue;
    m_Sink(star);
}

// ---------------------------------------------------------------------------
// Full detection

// The scan below is a walk from valley to peak to valley along the row. Most
// of a row is background, whose hills never rise the minimum rise above the
// valleys on either side, so no candidate can start there. Returns the end e
// of such a stretch starting at c: a pixel that does not rise above the one
// before it, with a rise after it, such that every level from nLast (the
// level the walk came from) to e lies within less than nMinRise of each other
// and every pixel may be walked. The walk over [c, e] then ends at e with
// e's level and without a candidate: every climb in it ends before e, every
// descent at e at the latest, and both valleys of each peak lie in the
// stretch. Returns -1 when there is no such stretch. Looks at most 128
// pixels ahead, so that a failed look costs little.
int CStarScanner::QuietStretchEnd(const std::uint8_t* pState, const std::int32_t* pLevel, int c, int c1, int nLast,
                                  int nMinRise)
{
    const int nEnd = std::min(c1 - 1, c + 128);
    int lo = nLast, hi = nLast;
    int e = -1;
    int x = c;
    // Whole blocks first, without a branch per pixel; the block where the
    // stretch ends is walked pixel by pixel below.
    constexpr int kBlock = 16;
    for (; x + kBlock <= nEnd; x += kBlock) {
        // Separate loops over the bytes and the words, which the compiler
        // turns into vector code.
        int nMin = pLevel[x], nMax = pLevel[x];
        for (int i = 0; i < kBlock; ++i) {
            const int v = pLevel[x + i];
            nMin = v < nMin ? v : nMin;
            nMax = v > nMax ? v : nMax;
        }
        unsigned nUnwalkable = 0;
        for (int i = 0; i < kBlock; ++i)
            nUnwalkable |= pState[x + i] < StateCandidate ? 1u : 0u;
        const bool bUnwalkable = nUnwalkable != 0;
        const int nLo = std::min(lo, nMin), nHi = std::max(hi, nMax);
        if (bUnwalkable || nMin < 0 || nHi - nLo >= nMinRise)
            break;
        lo = nLo;
        hi = nHi;
        for (int y = x + kBlock - 1; y >= x; --y) {
            if (y > c && pLevel[y] <= pLevel[y - 1] && pLevel[y + 1] > pLevel[y]) {
                e = y;
                break;
            }
        }
    }
    for (; x < nEnd; ++x) {
        const int v = pLevel[x];
        if (pState[x] < StateCandidate || v < 0)
            break;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        if (hi - lo >= nMinRise)
            break;
        // x does not rise over x - 1 (x = c is the start, which may), and
        // x + 1 rises over x.
        const bool bEnd = x > c && v <= pLevel[x - 1] && pLevel[x + 1] > v;
        e = bEnd ? x : e;
    }
    return e;
}

int CStarScanner::ScanUnit(int r, int c0, int c1)
{
    TakeRows();
    const int n = ScanUnitRows(r, c0, c1);
    m_pKnown = nullptr;
    return n;
}

int CStarScanner::ScanUnitRows(int r, int c0, int c1)
{
    const int W = m_Run.nCols;
    const int H = m_Run.nRows;
    const int D = m_Run.nD;
    const tStarLevels& lv = m_Run.lv;
    int nCandidates = 0;

    // Start where the hill that may cross c0 begins: walk left while the
    // level does not rise.
    int s = c0;
    const int nLimit = std::max(0, c0 - D);
    while (s > nLimit) {
        const int p = s - 1;
        if (St(r, p) < StateCandidate || Lv(r, p) < 0 || Lv(r, s) < 0)
            break;
        if (Lv(r, p) > Lv(r, s)) {
            s = p;
            break;
        }
        s = p;
    }

    const int nMinRise = static_cast<int>(std::floor(m_Run.nGap * lv.dFactor + 0.5));
    // The row's states and levels; units never resize rows in the band.
    const std::uint8_t* pState = m_ppState[r];
    const std::int32_t* pLevel = m_ppLevel[r];
    bool bLastOk = false;
    int nLast = 0;
    for (int c = s; c < c1; ++c) {
        if (bLastOk) {
            const int e = QuietStretchEnd(pState, pLevel, c, c1, nLast, nMinRise);
            if (e >= c) {
                c = e;
                nLast = pLevel[e];
                continue;
            }
        }
        if (pState[c] < StateCandidate)
            continue;
        const int v0 = pLevel[c];
        if (v0 < 0) {
            bLastOk = false;
            continue;
        }
        if (!bLastOk || v0 <= nLast) {
            nLast = v0;
            bLastOk = true;
            continue;
        }
        const int nLeftValley = nLast;
        // Climb. A hill that rises past the strip's end belongs to the next
        // strip, whose unit finds it by walking back down its slope.
        int p = c;
        while (p + 1 < W && pLevel[p + 1] >= 0 && pLevel[p + 1] > pLevel[p]) {
            if (p + 1 >= c1)
                return nCandidates;
            ++p;
        }
        const int v = pLevel[p];
        // A higher pixel just below means the peak lies further down.
        bool bHigherBelow = false;
        if (r + 1 < H) {
            for (int cc = std::max(0, p - 1); cc <= std::min(W - 1, p + 1); ++cc) {
                const int b = Lv(r + 1, cc);
                if (b >= 0 && b > v)
                    bHigherBelow = true;
            }
        }
        if (bHigherBelow) {
            c = p;
            nLast = v;
            bLastOk = true;
            continue;
        }
        // Descent, bounded to the strip plus the largest star.
        int q = p;
        const int nDescLimit = std::min(W - 1, c1 + D);
        while (q + 1 <= nDescLimit && pLevel[q + 1] >= 0 && pLevel[q + 1] <= pLevel[q])
            ++q;
        const int nRightValley = pLevel[q];
        const int nValley = std::min(nLeftValley, nRightValley);
        c = q;
        nLast = nRightValley;
        bLastOk = true;
        // Peaks left of the strip belong to the strip on the left; keeping
        // each unit's regions near its own columns keeps running units apart.
        if (p < c0 || p == W - 1 || pState[p] != StateCandidate || v < nValley + nMinRise)
            continue;
        const int m = std::max(0, static_cast<int>(std::floor(lv.dFactor * m_Run.dGap * (v - lv.nP01) + 0.5)));
        const int nLower = std::min(lv.nP9999, v) - (v < lv.nP9999 ? m : m / 4);
        const int nUpper = v + m;
        ++nCandidates;
        Candidate(r, p, nLower, nUpper, nValley);
    }
    return nCandidates;
}

void CStarScanner::Candidate(int r, int p, int nLower, int nUpper, int nValley)
{
    CStarInfo star;
    if (m_pAhead != nullptr) {
        tKnownStar known;
        known.bStar = ExtractPeakStar(r, p, nLower, nUpper, nValley, known.star);
        known.nPeakCol = p;
        known.nLower = nLower;
        known.nUpper = nUpper;
        known.nValley = nValley;
        known.nRow0 = m_nBoxRow0;
        known.nCol0 = m_nBoxCol0;
        known.nRows = m_nBoxRow1 - m_nBoxRow0 + 1;
        known.nCols = m_nBoxCol1 - m_nBoxCol0 + 1;
        known.States.resize(static_cast<std::size_t>(known.nRows) * static_cast<std::size_t>(known.nCols));
        // Keep the states left in the box, and make it untouched again for
        // the next candidate.
        std::uint8_t* pOut = known.States.data();
        for (int rr = m_nBoxRow0; rr <= m_nBoxRow1; ++rr) {
            std::uint8_t* pRow = m_ppState[rr] + m_nBoxCol0;
            std::copy(pRow, pRow + known.nCols, pOut);
            std::fill(pRow, pRow + known.nCols, StateCandidate);
            pOut += known.nCols;
        }
        m_pAhead->push_back(std::move(known));
        return;
    }
    bool bStar = false;
    if (m_pLog != nullptr) {
        const IExtractionLog::tCandidate cand{r, p, nLower, nUpper, nValley};
        if (!m_pLog->Replay(cand, m_ppState, bStar, star)) {
            bStar = ExtractPeakStar(r, p, nLower, nUpper, nValley, star);
            m_pLog->Extracted(cand, bStar, star, {m_nBoxRow0, m_nBoxCol0, m_nBoxRow1, m_nBoxCol1}, m_ppState);
        }
    } else if (!TakeKnown(p, nLower, nUpper, nValley, bStar, star)) {
        bStar = ExtractPeakStar(r, p, nLower, nUpper, nValley, star);
    }
    if (bStar)
        HandOver(star);
}

bool CStarScanner::TakeKnown(int p, int nLower, int nUpper, int nValley, bool& bStar, CStarInfo& star)
{
    if (m_pKnown == nullptr)
        return false;
    for (const tKnownStar& known : *m_pKnown) {
        if (known.nPeakCol != p || known.nLower != nLower || known.nUpper != nUpper || known.nValley != nValley)
            continue;
        // Worked ahead with every pixel of the box a candidate. Between
        // extractions a pixel is a candidate, rejected or a star, and an
        // extraction treats a rejected pixel exactly as a candidate (it
        // joins, borders and leaves it alike): the outcome holds when no
        // pixel of the box belongs to a star.
        const std::size_t nCols = static_cast<std::size_t>(known.nCols);
        for (int i = 0; i < known.nRows; ++i)
            if (std::memchr(m_ppState[known.nRow0 + i] + known.nCol0, StateStar, nCols) != nullptr)
                return false;
        const std::uint8_t* pIn = known.States.data();
        for (int i = 0; i < known.nRows; ++i) {
            std::uint8_t* pRow = m_ppState[known.nRow0 + i] + known.nCol0;
            for (std::size_t j = 0; j < nCols; ++j) {
                const std::uint8_t k = pIn[j];
                pRow[j] = (k & kKnownRegion) != 0 ? static_cast<std::uint8_t>(k & ~kKnownRegion) : pRow[j];
            }
            pIn += nCols;
        }
        bStar = known.bStar;
        star = known.star;
        return true;
    }
    return false;
}

void CStarScanner::ScanUnitAhead(int r, int c0, int c1, std::vector<tKnownStar>& known)
{
    const int H = m_Run.nRows;
    const int W = m_Run.nCols;
    // An extraction reaches less than D rows from its peak, and one more
    // for its border: rows that lie 2 D + 3 apart never meet in one.
    const int nRing = std::min(H, 2 * m_Run.nD + 3);
    if (m_AheadRows.size() != static_cast<std::size_t>(H)) {
        m_AheadStates.assign(static_cast<std::size_t>(nRing) * static_cast<std::size_t>(W), StateCandidate);
        m_AheadRows.resize(static_cast<std::size_t>(H));
        for (int i = 0; i < H; ++i)
            m_AheadRows[static_cast<std::size_t>(i)] =
                m_AheadStates.data() + static_cast<std::size_t>(i % nRing) * static_cast<std::size_t>(W);
    }
    TakeRows();
    m_ppState = m_AheadRows.data();
    m_pAhead = &known;
    const std::vector<tKnownStar>* pKnown = m_pKnown;
    m_pKnown = nullptr;
    ScanUnitRows(r, c0, c1);
    m_pAhead = nullptr;
    m_pKnown = pKnown;
}

bool CStarScanner::ExtractPeakStar(int r, int c, int nLower, int nUpper, int nValley, CStarInfo& star)
{
    const tStarLevels& lv = m_Run.lv;
    star = CStarInfo{};
    tRegion reg;
    const int nSeedLevel = Lv(r, c);
    StartRegion(reg, r, c, nSeedLevel);
    tPeakPasses ps;
    ps.nLeave =
        nSeedLevel - lv.nP01 < static_cast<int>(std::floor(lv.nRange * 0.9 + 0.5)) ? StateRejected : StateCandidate;
    ps.B = nValley;
    ps.nKeptRow0 = reg.nRow0;
    ps.nKeptRow1 = reg.nRow1;
    ps.nKeptCol0 = reg.nCol0;
    ps.nKeptCol1 = reg.nCol1;

    // Each pass grows the region between its lower and upper levels; a pass
    // that succeeds is judged, may make the region a star, and sets the
    // levels of the next pass.
    bool bOk = GrowWindowRegion(r, c, nLower, nUpper, reg);
    while (bOk) {
        ps.nKeptRow0 = reg.nRow0;
        ps.nKeptRow1 = reg.nRow1;
        ps.nKeptCol0 = reg.nCol0;
        ps.nKeptCol1 = reg.nCol1;
        if (PassesEnd(reg, ps))
            break;
        int nLo = 0, nUp = 0;
        JudgePass(reg, ps, star, nLo, nUp);
        bOk = GrowWindowRegion(r, c, nLo, nUp, reg);
    }
    LeaveRegion(reg, bOk, ps);
    return ps.nLeave == StateStar;
}

bool CStarScanner::PassesEnd(const tRegion& reg, const tPeakPasses& ps) const
{
    const int N = reg.nCount;
    const std::int64_t S = reg.nSum;
    const int h = reg.nRow1 - reg.nRow0;
    const int w = reg.nCol1 - reg.nCol0;
    const double dArea = static_cast<double>(h + 1) * (w + 1);
    if (S == 0 || N == 0)
        return true;
    // A star's region that thins out, or that spreads further than a star
    // of its kind does, has grown into the background.
    if (ps.bStarMade && N < dArea * m_Run.dDensity * ps.u)
        return true;
    if (ps.bExtentCheck && (w > ps.nPrevW + ps.dA || h > ps.nPrevH + ps.dA))
        return true;
    // A region with no border pixel (enclosed by unreadable pixels and
    // the image edges) has no border level to continue from.
    return reg.nBorderCount == 0;
}

void CStarScanner::JudgePass(const tRegion& reg, tPeakPasses& ps, CStarInfo& star, int& nLo, int& nUp)
{
    const int N = reg.nCount;
    const std::int64_t S = reg.nSum;
    const int h = reg.nRow1 - reg.nRow0;
    const int w = reg.nCol1 - reg.nCol0;
    const double dArea = static_cast<double>(h + 1) * (w + 1);
    ++ps.nPasses;
    ps.nPrevH = h;
    ps.nPrevW = w;
    const int nSize = std::max(h, w) + 1;
    const std::int64_t nMean = S / N;
    const int nMeanBorder = static_cast<int>(reg.nBorderSum / reg.nBorderCount);
    const double dFill = N / dArea;
    ps.B = std::min(ps.B, reg.nSmallestBorder);

    std::int64_t Q = 0;
    const bool bRejected = PassRejected(reg, ps, nMean, Q);

    // Holes and core; every pixel of the region becomes a previous-pass
    // pixel. The counts are read only by an accepted pass and by the
    // star's next levels: most passes, of regions that never become a
    // star, only need the states.
    double dStarRow = 0.0, dStarCol = 0.0;
    Centroid(reg, ps.B, dStarRow, dStarCol);
    int nHoles = 0, nCore = 0;
    SettlePass(reg, !bRejected || ps.nLeave == StateStar, nHoles, nCore);
    const double dHoles = nHoles / (N * 0.5625);
    const double dCore = static_cast<double>(nCore) / N;

    if (bRejected) {
        ps.bAcceptedBefore = false;
    } else {
        ps.bAcceptedBefore = true;
        ps.u = 1.2;
        if ((dFill >= m_Run.dDensity * 1.2 && N < 200) || dHoles <= 0.1) {
            ps.nLeave = StateStar;
            star.m_dBrightness = PassBrightness(reg, Q, ps.B);
        }
    }
    // The centroid follows the region pass by pass: on the linear scale
    // and above the background, the grown region measures it best.
    star.m_dRow = dStarRow;
    star.m_dCol = dStarCol;
    star.m_nRow = RoundStarCoord(dStarRow);
    star.m_nCol = RoundStarCoord(dStarCol);
    star.m_nSize = static_cast<std::int16_t>(nSize);

    NextPassLevels(reg, ps, nMeanBorder, dHoles, dCore, nLo, nUp);
}

bool CStarScanner::PassRejected(const tRegion& reg, const tPeakPasses& ps, std::int64_t nMean, std::int64_t& Q) const
{
    const tStarLevels& lv = m_Run.lv;
    const int N = reg.nCount;
    const std::int64_t S = reg.nSum;
    // The fewest pixels a region of this peak must hold.
    int P = 3 + 3 * (reg.nPeak - lv.nP01) / lv.nRange;
    if (lv.bUniformNoise)
        P *= 2;
    // The region's level: its mean, without a bright peak that stands out
    // of uniform noise on the stretched scale.
    Q = nMean;
    if (lv.bUniformNoise && lv.bStretch && reg.nPeak > lv.nP99 &&
        reg.nPeak - reg.nLowest > (reg.nPeak - lv.nP01) / 10 && N > 1)
        Q = (S - reg.nPeak) / (N - 1);
    const int B = ps.B;
    return ps.nLeave == StateStar || (N < P && !(lv.bFloor && N == P - 1)) ||
           (!ps.bAcceptedBefore && Q - B <= (lv.nP9999 - B) / 4 &&
            Q - reg.nLargestBorder <=
                static_cast<int>((reg.nLargestBorder - reg.nSmallestBorder) * 0.6 * m_Run.dVariation) &&
            lv.nP9999 - Q > lv.nRange / 20);
}

void CStarScanner::SettlePass(const tRegion& reg, bool bCount, int& nHoles, int& nCore)
{
    const int H = m_Run.nRows;
    const int W = m_Run.nCols;
    const int nRowFirst = std::max(0, reg.nRow0 - 1);
    const int nRowLast = std::min(H - 1, reg.nRow1 + 1);
    const int nColFirst = std::max(0, reg.nCol0 - 1);
    const int nColLast = std::min(W - 1, reg.nCol1 + 1);
    if (!bCount) {
        for (int rr = nRowFirst; rr <= nRowLast; ++rr)
            MapStates(m_ppState[rr] + nColFirst, nColLast - nColFirst + 1, kAfterPass);
        return;
    }
    // Core: region pixels within the radius of a disc of the region's area
    // from the centroid of its levels; holes: other pixels within three
    // quarters of it (distances along the larger axis).
    const std::int64_t S = reg.nSum;
    const double dRadius = std::sqrt(reg.nCount / std::numbers::pi);
    const double dCenRow = reg.dRowMoment / static_cast<double>(S);
    const double dCenCol = reg.dColMoment / static_cast<double>(S);
    const double dHoleRadius = 0.75 * dRadius;
    m_ColDist.resize(static_cast<std::size_t>(nColLast - nColFirst + 1));
    for (int cc = nColFirst; cc <= nColLast; ++cc)
        m_ColDist[static_cast<std::size_t>(cc - nColFirst)] = std::abs(cc + 0.5 - dCenCol);
    const double* pColDist = m_ColDist.data();
    for (int rr = nRowFirst; rr <= nRowLast; ++rr) {
        std::uint8_t* pRow = m_ppState[rr];
        const double dRowDist = std::abs(rr + 0.5 - dCenRow);
        for (int cc = nColFirst; cc <= nColLast; ++cc) {
            std::uint8_t t = pRow[cc];
            if (t >= StateBorder)
                t = static_cast<std::uint8_t>(t - StateBorder);
            const double dDist = std::max(dRowDist, pColDist[cc - nColFirst]);
            if (t == StatePrevPass || InPass(t)) {
                t = StatePrevPass;
                if (dDist <= dRadius)
                    ++nCore;
            } else if (dDist <= dHoleRadius) {
                ++nHoles;
            }
            pRow[cc] = t;
        }
    }
}

double CStarScanner::PassBrightness(const tRegion& reg, std::int64_t Q, int B) const
{
    const tStarLevels& lv = m_Run.lv;
    const double k = lv.bUniformNoise && lv.bStretch ? 0.2 : 0.01;
    double U = static_cast<double>(Q - lv.nP01);
    const double V = std::max(U / std::max(U, static_cast<double>(lv.nRange)) - 0.25, 0.0);
    U = std::min(U, V * V * static_cast<double>(reg.nSum) * k);
    return static_cast<double>(Q) + U -
           static_cast<double>(lv.nP9999 - std::min(reg.nPeak, lv.nP9999)) * (B - lv.nP01) * 0.25 / lv.nRange;
}

void CStarScanner::NextPassLevels(const tRegion& reg, tPeakPasses& ps, int nMeanBorder, double dHoles, double dCore,
                                  int& nLo, int& nUp) const
{
    const tStarLevels& lv = m_Run.lv;
    const int N = reg.nCount;
    const int nPeak = reg.nPeak;
    const int nLowest = reg.nLowest;
    nUp = std::max(2 * nLowest - reg.nLargestBorder,
                   nPeak +
                       static_cast<int>(std::floor(
                           (1.0 - 10.0 * (nPeak - nLowest) / std::max(nPeak - lv.nP01, 1)) * (nPeak - nLowest) + 0.5)));
    nLo = (N >= 100 || ps.nPasses >= 25) ? nMeanBorder : reg.nLargestBorder;
    if (ps.nLeave != StateStar) {
        ps.bStarMade = false;
        ps.bExtentCheck = false;
        return;
    }
    // A star: how far the next pass may lower its level, how dense its
    // region must stay and how much further it may spread.
    ps.bStarMade = true;
    nLo = (N < 15 || (lv.nP9999 - nLowest <= lv.nRange / 10 && N < 100 && ps.nPasses < 25)) ? reg.nLargestBorder
                                                                                            : nMeanBorder;
    if (N < 15)
        ps.u = 0.8;
    else if (N < 50)
        ps.u = 1.0;
    else
        ps.u = (lv.nP9999 - nLowest > lv.nRange / 20 || (dCore >= 0.95 && dHoles <= 0.05)) ? 1.1 : 1.0;
    ps.bExtentCheck =
        (nPeak >= lv.nP9999 && N >= 25) ||
        (N >= 5 && nPeak - nLowest > (nPeak - lv.nP01) / 20 && nPeak - nMeanBorder > (nPeak - lv.nP01) / 10) ||
        lv.nP9999 - nPeak > lv.nRange / 10;
    ps.dA = (N >= 50 && lv.nP9999 - nLowest <= lv.nRange / 20 && (dCore < 0.95 || dHoles > 0.05)) ? 6.0 : 4.0;
}

void CStarScanner::LeaveRegion(const tRegion& reg, bool bOk, const tPeakPasses& ps)
{
    const std::uint8_t nLeave = ps.nLeave;
    const int H = m_Run.nRows;
    const int W = m_Run.nCols;
    // Leave the region's pixels as star, rejected or candidate. The box of
    // every pass and its border lies within this one.
    m_nBoxRow0 = std::max(0, reg.nRow0 - 1);
    m_nBoxRow1 = std::min(H - 1, reg.nRow1 + 1);
    m_nBoxCol0 = std::max(0, reg.nCol0 - 1);
    m_nBoxCol1 = std::min(W - 1, reg.nCol1 + 1);
    // Worked ahead, the region's pixels are marked as such: where the
    // extraction is taken over, they take the state to leave and the other
    // pixels of the box keep theirs.
    const std::uint8_t nRegionState =
        m_pAhead != nullptr || m_bMarkRegions ? static_cast<std::uint8_t>(nLeave | kKnownRegion) : nLeave;
    int nSweepRow0 = m_nBoxRow0, nSweepRow1 = m_nBoxRow1, nSweepCol0 = m_nBoxCol0, nSweepCol1 = m_nBoxCol1;
    if (!bOk) {
        // The pass that failed (often one that ran far into the
        // background) joined and bordered only pixels that go back to
        // their own states: those are put back one by one, and only the
        // box of the passes that succeeded, where the region lies, is swept.
        for (const tJoined& j : m_Joined)
            m_ppState[j.nRow][j.nCol] = kAfterExtraction[m_ppState[j.nRow][j.nCol]];
        for (const tPt& b : m_Bordered)
            m_ppState[b.nRow][b.nCol] = kAfterExtraction[m_ppState[b.nRow][b.nCol]];
        nSweepRow0 = std::max(0, ps.nKeptRow0 - 1);
        nSweepRow1 = std::min(H - 1, ps.nKeptRow1 + 1);
        nSweepCol0 = std::max(0, ps.nKeptCol0 - 1);
        nSweepCol1 = std::min(W - 1, ps.nKeptCol1 + 1);
        // A pass that failed on a level above its upper level or on its
        // extent met no star's pixel. On another map whose earlier passes'
        // box is alike (rejected pixels count as candidates) it meets the
        // same pixels in the same order until it fails there too, or
        // earlier on a star's pixel. So the outcome holds on any such map,
        // and only that box is reported as read. A pass that failed on a
        // star may not fail where the star is missing: its whole box is.
        if (!m_bPassMetStar) {
            m_nBoxRow0 = nSweepRow0;
            m_nBoxRow1 = nSweepRow1;
            m_nBoxCol0 = nSweepCol0;
            m_nBoxCol1 = nSweepCol1;
        }
    }
    for (int rr = nSweepRow0; rr <= nSweepRow1; ++rr) {
        std::uint8_t* p = m_ppState[rr] + nSweepCol0;
        const int n = nSweepCol1 - nSweepCol0 + 1;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t t = kAfterExtraction[p[i]];
            p[i] = t == kRegion ? nRegionState : t;
        }
    }
}

template <class TPolicy>
inline bool CStarScanner::Fill(int r0, int c0, TPolicy& policy)
{
    const int H = m_Run.nRows;
    const int W = m_Run.nCols;
    m_Stack.clear();
    m_Stack.push_back({r0, c0});
    while (!m_Stack.empty()) {
        const tPt seed = m_Stack.back();
        m_Stack.pop_back();
        const int c = seed.nCol;
        const int k = policy.Seed(seed.nRow, c);
        if (k < 0)
            return false;
        if (k == 0)
            continue;
        int nTop = seed.nRow;
        int nBottom = seed.nRow;
        for (int r = seed.nRow + 1; r < H; ++r) {
            const int n = policy.Step(r, c);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            nBottom = r;
        }
        for (int r = seed.nRow - 1; r >= 0; --r) {
            const int n = policy.Step(r, c);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            nTop = r;
        }
        for (int cs : {c - 1, c + 1}) {
            if (cs < 0 || cs >= W)
                continue;
            bool bInStretch = false;
            for (int r = nTop; r <= nBottom; ++r) {
                const int n = policy.Side(r, cs);
                if (n < 0)
                    return false;
                if (n == 0) {
                    bInStretch = false;
                    continue;
                }
                if (!bInStretch)
                    m_Stack.push_back({r, cs});
                bInStretch = true;
            }
        }
    }
    return true;
}

bool CStarScanner::GrowWindowRegion(int r0, int c0, int nLower, int nUpper, tRegion& reg)
{
    reg.nLargestBorder = 0;
    reg.nSmallestBorder = m_Run.nMaxValue;
    reg.nBorderSum = 0;
    reg.nBorderCount = 0;

    // Each test reads the pixel's level together with its state, before
    // the state decides whether the level is needed: the two reads then
    // overlap, and a column walk waits for memory once per pixel, not twice.
    //
    // The pixels between the lower and the upper level; a pixel below the
    // lower level is a border pixel, one above the upper level or of
    // another star fails the pass, and so does an extent reaching D.
    struct tWindow {
        CStarScanner& s;
        tRegion& reg;
        const int nLower, nUpper, D;

        int Seed(int r, int c)
        {
            if (std::max(reg.nCol1, c) - std::min(reg.nCol0, c) >= D)
                return -1;
            std::uint8_t& t = s.St(r, c);
            const int v = s.Lv(r, c);
            switch (kPassClass[t]) {
            case PassPrevious:
                t = StatePrevVisited;
                return 1;
            case PassIn:
            case PassBorder:
                return 0;  // reached by another run of this pass
            case PassStar:
                s.m_bPassMetStar = true;
                return -1;
            default:
                break;
            }
            if (v < 0)
                return 0;
            if (v > nUpper)
                return -1;
            s.JoinLater(reg, r, c, v);
            t = static_cast<std::uint8_t>(t + StateInPass);
            return 1;
        }
        int Step(int r, int c)
        {
            std::uint8_t& t = s.St(r, c);
            const int v = s.Lv(r, c);
            switch (kPassClass[t]) {
            case PassPrevious:
                t = StatePrevVisited;
                return 1;
            case PassIn:
                return 1;
            case PassBorder:
                return 0;
            case PassStar:
                s.m_bPassMetStar = true;
                return -1;
            default:
                break;
            }
            if (std::max(reg.nRow1, r) - std::min(reg.nRow0, r) >= D)
                return -1;
            if (v < 0)
                return 0;
            if (v < nLower) {
                s.Border(reg, v);
                s.m_Bordered.push_back({r, c});
                t = static_cast<std::uint8_t>(t + StateBorder);
                return 0;
            }
            if (v > nUpper)
                return -1;
            s.JoinLater(reg, r, c, v);
            t = static_cast<std::uint8_t>(t + StateInPass);
            return 1;
        }
        // A pixel answered 1 here is reached later in this pass: as the
        // seed of its stretch, or by the run down or up the column from a
        // seed above or below it in the stretch, every pixel between them
        // being passable. What would fail the pass there fails it now:
        // its column taking the region to D columns (the box only grows)
        // or, for a pixel not yet in the pass, a level above the upper
        // level (no pass joins it or makes it a border pixel meanwhile).
        int Side(int r, int c)
        {
            std::uint8_t& t = s.St(r, c);
            const int v = s.Lv(r, c);
            switch (kPassClass[t]) {
            case PassStar:
                s.m_bPassMetStar = true;
                return -1;
            case PassBorder:
            case PassIn:
                return 0;
            case PassPrevious:
                // Joined the previous pass with a level: only new pixels
                // need theirs.
                return ColumnTooWide(c) ? -1 : 1;
            default:
                break;
            }
            if (v < 0)
                return 0;
            if (v < nLower) {
                s.Border(reg, v);
                s.m_Bordered.push_back({r, c});
                t = static_cast<std::uint8_t>(t + StateBorder);
                return 0;
            }
            return v > nUpper || ColumnTooWide(c) ? -1 : 1;
        }
        bool ColumnTooWide(int c) const { return std::max(reg.nCol1, c) - std::min(reg.nCol0, c) >= D; }
    } policy{*this, reg, nLower, nUpper, m_Run.nD};
    // Only the box is read while the pass grows; the sums, which only a
    // pass that succeeds keeps, are added up afterwards in the same order.
    m_Joined.clear();
    m_Bordered.clear();
    m_bPassMetStar = false;
    if (!Fill(r0, c0, policy))
        return false;
    for (const tJoined& j : m_Joined)
        Join(reg, j.nRow, j.nCol, j.nLevel);
    return true;
}

// ---------------------------------------------------------------------------
// Stars-mask mode

int CStarScanner::ScanMaskUnit(int r, int c0, int c1)
{
    int nTried = 0;
    TakeRows();
    const std::vector<int>& spans = (*m_Run.pMaskSpans)[static_cast<std::size_t>(r)];
    for (std::size_t i = 0; i < spans.size(); i += 2) {
        const int s = spans[i];
        if (s < c0 || s >= c1 || s < 0 || s >= m_Run.nCols)
            continue;
        if (St(r, s) != StateCandidate)
            continue;
        ++nTried;
        CStarInfo star;
        if (ExtractStar(r, s, star))
            HandOver(star);
    }
    return nTried;
}

bool CStarScanner::ExtractStar(int r, int c, CStarInfo& star)
{
    star = CStarInfo{};
    const int nSeed = Lv(r, c);
    if (nSeed < 0)
        return false;
    tRegion reg;
    StartRegion(reg, r, c, nSeed);
    std::uint8_t nLeave = StateRejected;
    if (GrowMaskRegion(r, c, reg) && reg.nSum > 0) {
        star.m_nSize = static_cast<std::int16_t>(std::max(reg.nRow1 - reg.nRow0, reg.nCol1 - reg.nCol0) + 1);
        star.m_dRow = reg.dRowMoment / static_cast<double>(reg.nSum);
        star.m_dCol = reg.dColMoment / static_cast<double>(reg.nSum);
        star.m_nRow = RoundStarCoord(star.m_dRow);
        star.m_nCol = RoundStarCoord(star.m_dCol);
        star.m_dBrightness = MeasureBrightness(reg);
        nLeave = StateStar;
    }
    for (int rr = reg.nRow0; rr <= reg.nRow1; ++rr) {
        for (int cc = reg.nCol0; cc <= reg.nCol1; ++cc) {
            std::uint8_t& t = St(rr, cc);
            if (t >= StateBrightBorder)
                t = static_cast<std::uint8_t>(t - StateBrightBorder);
            if (t == StateMaskRegion || t == StateBright || t == StateBrightPass)
                t = nLeave;
        }
    }
    return nLeave == StateStar;
}

bool CStarScanner::GrowMaskRegion(int r0, int c0, tRegion& reg)
{
    // Every readable candidate pixel (inside the stars mask) joins; an
    // extent reaching D fails.
    struct tMask {
        CStarScanner& s;
        tRegion& reg;
        const int D;

        bool Joinable(int r, int c) const { return s.St(r, c) == StateCandidate && s.Lv(r, c) >= 0; }
        int Seed(int r, int c) { return Joinable(r, c) ? Step(r, c) : 0; }
        int Step(int r, int c)
        {
            if (!Joinable(r, c))
                return 0;
            if (std::max(reg.nRow1, r) - std::min(reg.nRow0, r) >= D ||
                std::max(reg.nCol1, c) - std::min(reg.nCol0, c) >= D)
                return -1;
            s.Join(reg, r, c, s.Lv(r, c));
            s.St(r, c) = StateMaskRegion;
            return 1;
        }
        int Side(int r, int c) const { return Joinable(r, c) ? 1 : 0; }
    } policy{*this, reg, m_Run.nD};
    return Fill(r0, c0, policy);
}

double CStarScanner::MeasureBrightness(const tRegion& star)
{
    // Grow a region from the peak inside the star's region, lowering its
    // lower level until it holds about the 15 brightest pixels.
    tRegion reg;
    StartRegion(reg, star.nPeakRow, star.nPeakCol, star.nPeak);
    int nLower = star.nPeak;
    while (reg.nCount != star.nCount) {
        GrowBrightnessRegion(star.nPeakRow, star.nPeakCol, nLower, star, reg);
        for (int rr = star.nRow0; rr <= star.nRow1; ++rr) {
            for (int cc = star.nCol0; cc <= star.nCol1; ++cc) {
                std::uint8_t& t = St(rr, cc);
                if (t >= StateBrightBorder)
                    t = static_cast<std::uint8_t>(t - StateBrightBorder);
                if (t == StateBrightPass)
                    t = StateBright;
            }
        }
        if (reg.nCount >= 15)
            break;
        // Stop when the level no longer falls: the rest of the region
        // cannot be reached from the peak.
        if (reg.nLeftOut >= nLower)
            break;
        nLower = reg.nLeftOut;
    }
    const std::int64_t n = reg.nCount;
    const std::int64_t nSum = reg.nSum;
    const std::int64_t nLowest = reg.nLowest;
    if (n > 15)
        return static_cast<double>(nSum - (n - 15) * nLowest +
                                   static_cast<std::int64_t>(std::sqrt(static_cast<double>((n - 15) * nLowest))));
    if (n < 15) {
        // Without any border pixel, the region's lowest level stands in.
        const std::int64_t nSmall = reg.nBorderCount ? reg.nSmallestBorder : nLowest;
        const std::int64_t nLarge = reg.nBorderCount ? reg.nLargestBorder : nLowest;
        return static_cast<double>(nSum + ((nSmall + nLarge) * (15 - n)) / 2);
    }
    return static_cast<double>(nSum);
}

void CStarScanner::GrowBrightnessRegion(int r0, int c0, int nLower, const tRegion& star, tRegion& reg)
{
    reg.nLargestBorder = 0;
    reg.nLeftOut = 0;
    reg.nSmallestBorder = m_Run.nMaxValue;
    reg.nBorderCount = 0;
    reg.nBorderSum = 0;

    // The star region's pixels at or above the lower level; the first seed
    // joins whatever its level. A star-region pixel below the level is a
    // border pixel and raises the highest level left out.
    struct tBrightness {
        CStarScanner& s;
        const tRegion& star;
        tRegion& reg;
        const int nLower;
        bool bFirst = true;

        bool InStar(int r, int c) const
        {
            return r >= star.nRow0 && r <= star.nRow1 && c >= star.nCol0 && c <= star.nCol1;
        }
        // A star-region pixel below the lower level: 0 after marking it;
        // else 1.
        int Below(int r, int c, std::uint8_t& t)
        {
            const int v = s.Lv(r, c);
            if (v >= nLower)
                return 1;
            s.Border(reg, v);
            reg.nLeftOut = std::max(reg.nLeftOut, v);
            t = static_cast<std::uint8_t>(t + StateBrightBorder);
            return 0;
        }
        int Seed(int r, int c)
        {
            std::uint8_t& t = s.St(r, c);
            if (t == StateBright) {
                t = StateBrightPass;
            } else if (t == StateMaskRegion && bFirst) {
                s.Join(reg, r, c, s.Lv(r, c));  // the seed joins whatever its level
                t = StateBrightPass;
            } else if (t != StateMaskRegion || Step(r, c) == 0) {
                return 0;
            }
            bFirst = false;
            return 1;
        }
        int Step(int r, int c)
        {
            if (!InStar(r, c))
                return 0;
            std::uint8_t& t = s.St(r, c);
            if (t == StateBright) {
                t = StateBrightPass;
                return 1;
            }
            if (t == StateBrightPass)
                return 1;
            if (t != StateMaskRegion)
                return 0;  // border-marked, or outside the star's region
            if (Below(r, c, t) == 0)
                return 0;
            s.Join(reg, r, c, s.Lv(r, c));
            t = StateBrightPass;
            return 1;
        }
        int Side(int r, int c)
        {
            if (!InStar(r, c))
                return 0;
            std::uint8_t& t = s.St(r, c);
            if (t == StateBright)
                return 1;
            if (t != StateMaskRegion)
                return 0;
            return Below(r, c, t);
        }
    } policy{*this, star, reg, nLower};
    Fill(r0, c0, policy);
}
