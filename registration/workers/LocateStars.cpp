#include "registration/workers/LocateStars.h"

#include "registration/workers/StarPrefetch.h"

#include "documents/DocData.h"
#include "platform/ParallelBands.h"
#include "platform/WaitableCounter.h"
#include "registration/stars/ImageDataStarImage.h"
#include "registration/stars/StarExtraction.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The stars-mask row of a row of pixel states: each run of star pixels is
// one span [first, end). Star pixels are few, so the start of each run is
// looked for with memchr.
void StarSpansOfRow(const std::uint8_t* pState, int nCols, std::vector<int>& spans)
{
    spans.clear();
    const std::uint8_t* const pEnd = pState + nCols;
    const std::uint8_t* p = pState;
    while (p < pEnd) {
        const void* pFound = std::memchr(p, StateStar, static_cast<std::size_t>(pEnd - p));
        if (pFound == nullptr)
            break;
        p = static_cast<const std::uint8_t*>(pFound);
        spans.push_back(static_cast<int>(p - pState));
        while (p < pEnd && *p == StateStar)
            ++p;
        spans.push_back(static_cast<int>(p - pState));
    }
}

constexpr const char* kCaption = "Locate Stars";
constexpr int kMaxScanThreads = 8;
constexpr int kMaxAheadThreads = 12;

// Finishes a run that could not start: no stars, no mask, the message
// unless a script runs.
tOpnResult Fail(tOpnThreadParms& parms, CQuenMarkDocData* pDoc, bool& bHasStarsMask, const char* szMessage)
{
    bHasStarsMask = false;
    if (pDoc != nullptr)
        pDoc->m_bStarsLocated = false;
    if (parms.m_pApp != nullptr && !parms.m_pApp->IsScriptRunning())
        parms.m_pApp->AppMessageBox(szMessage, kCaption, MbOk | MbIconExclamation);
    return OpnFailed;
}

// The mean absolute difference between adjacent levels, per level from
// nLow to nHigh (element l - nLow), from 2 x 2 blocks sampled on a grid;
// blocks with an unreadable pixel are left out. The sampled rows are shared
// among up to nThreads threads, each with counts of its own; then each
// thread adds up one part of the levels. The sums are of whole numbers, so
// they do not depend on how the work is shared.
void BuildNoiseTable(const IStarImage& image, bool bStretch, int nRowStep, int nColStep, int nLow, int nHigh,
                     int nThreads, std::vector<double>& means, std::vector<std::int64_t>& counts)
{
    const int H = image.Rows();
    const int W = image.Cols();
    const std::size_t nLevels = static_cast<std::size_t>(std::max(0, nHigh - nLow + 1));
    struct tCount {
        std::int64_t nSum = 0;
        std::int64_t nCount = 0;
    };
    const int nParts = std::max(1, nThreads);
    std::vector<std::vector<tCount>> parts(static_cast<std::size_t>(nParts));
    means.assign(nLevels, 0.0);
    counts.assign(nLevels, 0);
    auto count = [&](int nPart) {
        std::vector<tCount>& part = parts[static_cast<std::size_t>(nPart)];
        part.assign(nLevels, {});
        std::vector<std::int32_t> a(static_cast<std::size_t>(W)), b(static_cast<std::size_t>(W));
        auto add = [&](int x, int y) {
            const int d = std::abs(x - y);
            for (int l : {x - nLow, y - nLow}) {
                if (l >= 0 && static_cast<std::size_t>(l) < nLevels) {
                    tCount& t = part[static_cast<std::size_t>(l)];
                    t.nSum += d;
                    ++t.nCount;
                }
            }
        };
        int nIndex = 0;
        for (int r = 0; r + 1 < H; r += nRowStep, ++nIndex) {
            if (nIndex % nParts != nPart)
                continue;
            image.ReadLevels(r, bStretch, a.data());
            image.ReadLevels(r + 1, bStretch, b.data());
            for (int c = 0; c + 1 < W; c += nColStep) {
                const int A = a[static_cast<std::size_t>(c)], B = a[static_cast<std::size_t>(c) + 1];
                const int C = b[static_cast<std::size_t>(c)], D = b[static_cast<std::size_t>(c) + 1];
                if (A < 0 || B < 0 || C < 0 || D < 0)
                    continue;
                add(A, B);
                add(A, C);
                add(B, D);
                add(C, D);
            }
        }
    };
    auto sum = [&](int nPart) {
        const std::size_t l0 = nLevels * static_cast<std::size_t>(nPart) / static_cast<std::size_t>(nParts);
        const std::size_t l1 = nLevels * static_cast<std::size_t>(nPart + 1) / static_cast<std::size_t>(nParts);
        for (std::size_t l = l0; l < l1; ++l) {
            std::int64_t nSum = 0, nCount = 0;
            for (const std::vector<tCount>& part : parts) {
                nSum += part[l].nSum;
                nCount += part[l].nCount;
            }
            counts[l] = nCount;
            means[l] = static_cast<double>(nSum) / static_cast<double>(std::max<std::int64_t>(nCount, 1));
        }
    };
    std::barrier counted(nParts);
    const int nStarted = RunOnThreads(
        nParts - 1,
        [&](int t) {
            count(t + 1);
            counted.arrive_and_wait();
            sum(t + 1);
        },
        [&](int nHelpers) {
            // The parts of the threads that could not start are done here.
            for (int i = nHelpers + 1; i < nParts; ++i) {
                count(i);
                counted.arrive_and_drop();
            }
            count(0);
            counted.arrive_and_wait();
            sum(0);
        });
    for (int i = nStarted + 1; i < nParts; ++i)
        sum(i);
}

// One run's threads and the band of rows they share.
//
// Each scanning thread owns a block of neighbouring strips and works its
// units row by row, in each row its even strips first and then its odd
// ones: the order in which a single thread works the whole image, so that
// no thread ever waits for a unit that waits for it. A unit waits for the
// units its regions may meet (the neighbouring strips of the row above,
// and for an odd strip its neighbours in its own row) through one counter
// per strip, the rows done in it: no lock is taken between units.
//
// Extracting stars is most of the work; threads that work units ahead of
// their turn (CStarScanner::ScanUnitAhead) do it in row order, as far down
// as the band reaches, and a scanning thread takes what they found where
// nothing has changed since.
//
// Rows enter the band as the rows above them are done: any thread that
// needs a row, or waits for one, reads the next rows that may enter. The
// calling thread keeps the band: when every strip is done with a row, it
// inserts that row's stars into the star array (strip by strip in the same
// order as above, so the stars go in as a single thread finds them), lets
// further rows enter, rebuilds the stars-mask row that no unit can change
// any more and reports progress.
class CLocateStarsRun {
public:
    CLocateStarsRun(tOpnThreadParms& parms, const IStarImage& image, tStarsMaskSpans& mask, bool bMaskMode)
        : m_Parms(parms), m_Image(image), m_Mask(mask), m_bMaskMode(bMaskMode)
    {}

    tStarRun m_Run;
    int m_nStrips = 1;
    std::vector<int> m_StripCol0, m_StripCol1;

    void SetUpStrips()
    {
        const int W = m_Run.nCols;
        m_nStrips = std::max(1, W / (2 * m_Run.nD + 3));
        for (int k = 0; k < m_nStrips; ++k) {
            const long long nFirst = static_cast<long long>(k) * W / m_nStrips;
            const long long nEnd = std::min<long long>(W - 1, static_cast<long long>(k + 1) * W / m_nStrips + 1);
            m_StripCol0.push_back(static_cast<int>(nFirst));
            m_StripCol1.push_back(static_cast<int>(nEnd));
        }
        m_Done = std::make_unique<CWaitableCounter[]>(static_cast<std::size_t>(m_nStrips));
        m_Found.assign(static_cast<std::size_t>(m_Run.nRows) * static_cast<std::size_t>(m_nStrips), {});
        m_Run.StateRows.assign(static_cast<std::size_t>(m_Run.nRows), nullptr);
        m_Run.LevelRows.assign(static_cast<std::size_t>(m_Run.nRows), nullptr);
        // The band's rows live in rings of buffers: a row takes the buffers
        // of the row that many rows above it, which has left the band by
        // the time the row may enter.
        m_nRing = std::min(m_Run.nRows, 2 * m_Run.nD + m_nStrips + kBandSlack + 8 + kRingSlack);
        const std::size_t nWidth = static_cast<std::size_t>(W);
        // Left unfilled: the threads that read rows fill them.
        m_StateRing = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(m_nRing) * nWidth);
        m_LevelRing = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(m_nRing) * nWidth);
        m_RowRead = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(m_Run.nRows));
        m_nReadLimit.store(std::min(BandLead(0), m_Run.nRows));
    }

    // Runs the scanning threads, and nAhead threads that work units ahead,
    // and keeps the band on this thread; false when a thread could not be
    // started.
    bool Run(CCentroidAry& stars, int nThreads, int nAhead, const tLocateStarsOptions& options)
    {
        bool bStarted = true;
        const std::size_t nUnits = static_cast<std::size_t>(m_Run.nRows) * static_cast<std::size_t>(m_nStrips);
        if (nAhead > 0) {
            m_Known.assign(nUnits, {});
            m_KnownState = std::make_unique<std::atomic<std::uint8_t>[]>(nUnits);
            m_AheadRow = std::make_unique<CWaitableCounter[]>(static_cast<std::size_t>(nAhead));
            for (int i = 0; i < nAhead; ++i)
                m_AheadRow[static_cast<std::size_t>(i)].Set(kIdle);
        }
        m_nAhead = nAhead;
        // Helpers 0 .. nThreads - 1 scan their blocks of strips, the others
        // work ahead; this thread keeps the band. A thread that cannot start
        // fails the run, and a thread that throws stops the others, which
        // may be waiting for it. Hook 0 of the test options fails the first
        // thread as hook 1 does.
        RunOnThreads(
            nThreads + nAhead,
            [&](int t) {
                try {
                    if (t < nThreads) {
                        const int k0 = static_cast<int>(static_cast<long long>(t) * m_nStrips / nThreads);
                        const int k1 = static_cast<int>(static_cast<long long>(t + 1) * m_nStrips / nThreads);
                        Scan(k0, k1);
                    } else {
                        WorkAhead(t - nThreads);
                    }
                } catch (...) {
                    Stop();
                    throw;
                }
            },
            [&](int nStarted) {
                try {
                    if (nStarted < nThreads + nAhead)
                        bStarted = false;
                    else
                        KeepBand(stars);
                } catch (...) {
                    Stop();
                    throw;
                }
                // Threads that work ahead may still be waiting for the band.
                Stop();
            },
            options.nFailThreadStart < 0 ? -1 : std::max(0, options.nFailThreadStart - 1));
        return bStarted;
    }

    long long Candidates() const { return m_nCandidates.load(); }
    bool AllRowsDone() const { return m_nHandled == m_Run.nRows; }

private:
    // Rows below this one are in the band once row b is done. The band
    // reaches further down than any unit that can start before the next row
    // is done may look, plus some rows, so that the units seldom wait for
    // the band.
    int BandLead(int b) const { return b + m_Run.nD + m_nStrips + 3 + kBandSlack; }

    // Reads row r into its buffers and fills its states.
    void EnterBand(int r)
    {
        const std::size_t i = static_cast<std::size_t>(r);
        const std::size_t W = static_cast<std::size_t>(m_Run.nCols);
        const std::size_t nSlot = static_cast<std::size_t>(r % m_nRing) * W;
        std::uint8_t* pState = m_StateRing.get() + nSlot;
        std::int32_t* pLevel = m_LevelRing.get() + nSlot;
        m_Image.ReadLevels(r, m_Run.lv.bStretch, pLevel);
        if (m_bMaskMode) {
            std::fill(pState, pState + W, StateExcluded);
            const std::vector<int>& spans = m_Mask[i];
            for (std::size_t k = 0; k < spans.size(); k += 2) {
                const int s = std::clamp(spans[k], 0, m_Run.nCols);
                const int e = k + 1 < spans.size() ? std::clamp(spans[k + 1], 0, m_Run.nCols) : m_Run.nCols;
                std::fill(pState + s, pState + std::max(s, e), StateCandidate);
            }
        } else {
            std::fill(pState, pState + W, StateCandidate);
        }
        // No unit reaches row r before the band's end is raised past it.
        m_Run.StateRows[i] = pState;
        m_Run.LevelRows[i] = pLevel;
    }

    // Reads the rows that may enter the band and that no other thread reads
    // yet, and moves the band's end past those read; false when there was
    // none to read.
    bool ReadRows()
    {
        bool bRead = false;
        for (;;) {
            int r = m_nReadNext.load(std::memory_order_relaxed);
            do {
                if (r >= m_nReadLimit.load(std::memory_order_acquire))
                    return bRead;
            } while (!m_nReadNext.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel));
            EnterBand(r);
            m_RowRead[static_cast<std::size_t>(r)].store(true, std::memory_order_release);
            bRead = true;
            // The band's end only moves under the lock.
            std::lock_guard lock(m_BandMutex);
            const int nEnd = m_BandEnd.Get();
            int n = nEnd;
            while (n < m_Run.nRows && m_RowRead[static_cast<std::size_t>(n)].load(std::memory_order_acquire))
                ++n;
            if (n != nEnd)
                m_BandEnd.Set(n);
        }
    }

    // Waits until every row a unit of row r may reach is in the band,
    // reading rows meanwhile; false when the run stops.
    bool WaitForBand(int r, std::chrono::microseconds watch)
    {
        const int nEnd = std::min(m_Run.nRows, r + m_Run.nD + 2);
        while (m_BandEnd.Get() < nEnd)
            if (!ReadRows())
                return m_BandEnd.WaitAtLeast(nEnd, m_bStop, watch);
        return true;
    }

    // The stars-mask row from the state map.
    void RebuildMaskRow(int r)
    {
        StarSpansOfRow(m_Run.StateRows[static_cast<std::size_t>(r)], m_Run.nCols, m_Mask[static_cast<std::size_t>(r)]);
    }

    void PostProgress(int nRow)
    {
        if (!m_Parms.IsCancelled())
            m_Parms.Post(tStarsProgressMsg{nRow, static_cast<std::int64_t>(Candidates())});
    }

    // Row b has all its units done: no unit that may still run reaches the
    // rows that move in and out of the band or the stars-mask row rebuilt.
    void RowComplete(int b, CCentroidAry& stars)
    {
        const int H = m_Run.nRows;
        const int D = m_Run.nD;
        for (int nParity = 0; nParity < 2; ++nParity)
            for (int k = nParity; k < m_nStrips; k += 2)
                for (const CStarInfo& star : m_Found[FoundIndex(b, k)])
                    stars.InsertStar(star, -1.0);
        // Row b - D - 1 leaves the band (no unit that may still run reaches
        // it, and its buffers go to a row that enters later), and rows may
        // enter as far as the rows now done allow.
        m_nReadLimit.store(std::min(H, BandLead(b) + 1), std::memory_order_release);
        if (b < H - 1) {
            if (b - D >= 0)
                RebuildMaskRow(b - D);
            PostProgress(std::min(b - D, H - 1));
        } else {
            for (int r = std::max(0, b - D); r < H; ++r) {
                RebuildMaskRow(r);
                PostProgress(r);
            }
        }
    }

    // Handles the rows in order as their last unit finishes; returns when
    // every row is done or the run stops.
    void KeepBand(CCentroidAry& stars)
    {
        const int H = m_Run.nRows;
        for (int b = 0; b < H;) {
            // Rows are handled a few at a time: the units seldom need to wake
            // this thread, and the band reaches far enough ahead for that.
            const int nTarget = std::min(H, b + kBandBatch);
            ReadRows();
            for (int k = 0; k < m_nStrips; ++k)
                if (!m_Done[static_cast<std::size_t>(k)].WaitAtLeast(nTarget, m_bStop, kBandWatch))
                    return;
            // No unit of these rows is worked ahead from now on. Handling
            // them lets rows enter the band whose buffers rows far above
            // held: wait for any thread that still works a unit that old.
            m_nRowsDone.store(nTarget, std::memory_order_seq_cst);
            const int nSafe = BandLead(nTarget - 1) + 1 - m_nRing + m_Run.nD + 1;
            for (int i = 0; i < m_nAhead; ++i)
                if (!m_AheadRow[static_cast<std::size_t>(i)].WaitAtLeast(nSafe, m_bStop, kBandWatch))
                    return;
            for (; b < nTarget; ++b) {
                RowComplete(b, stars);
                m_nHandled = b + 1;
            }
        }
    }

    // A thread that works units ahead of their turn, in row order, as far
    // as the band reaches.
    void WorkAhead(int nIndex)
    {
        CWaitableCounter& current = m_AheadRow[static_cast<std::size_t>(nIndex)];
        CStarScanner scanner(m_Run, [](const CStarInfo&) {});
        const std::size_t nUnits = m_Known.size();
        for (;;) {
            const std::size_t i = m_nAheadNext.fetch_add(1, std::memory_order_relaxed);
            if (i >= nUnits)
                return;
            const int r = static_cast<int>(i / static_cast<std::size_t>(m_nStrips));
            const int k = static_cast<int>(i % static_cast<std::size_t>(m_nStrips));
            if (!WaitForBand(r, kAheadWatch))
                return;
            // Announce the row before looking whether it is done: the band
            // keeper announces done rows before looking at the rows worked.
            current.Set(r);
            if (m_nRowsDone.load(std::memory_order_seq_cst) <= r && m_Done[static_cast<std::size_t>(k)].Get() <= r &&
                !m_bStop.load(std::memory_order_relaxed)) {
                // Claimed: a scanning thread that reaches the unit now waits
                // for the outcome rather than working it a second time.
                m_KnownState[i].store(kKnownClaimed, std::memory_order_seq_cst);
                scanner.ScanUnitAhead(r, m_StripCol0[static_cast<std::size_t>(k)],
                                      m_StripCol1[static_cast<std::size_t>(k)], m_Known[i]);
                m_KnownState[i].store(kKnownReady, std::memory_order_release);
            }
            current.Set(kIdle);
        }
    }

    std::size_t FoundIndex(int r, int k) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(m_nStrips) + static_cast<std::size_t>(k);
    }

    void Stop()
    {
        m_bStop.store(true, std::memory_order_seq_cst);
        for (int k = 0; k < m_nStrips; ++k)
            m_Done[static_cast<std::size_t>(k)].Wake();
        m_BandEnd.Wake();
        for (int i = 0; i < m_nAhead; ++i)
            m_AheadRow[static_cast<std::size_t>(i)].Wake();
    }

    // Waits until unit (r, k) may start: the strips beside it are done with
    // the row above (an odd strip: with its own row), and every row it may
    // reach is in the band. False when the run stops.
    bool WaitForUnit(int r, int k)
    {
        const int nNeeded = k % 2 == 1 ? r + 1 : r;
        if (k > 0 && !m_Done[static_cast<std::size_t>(k - 1)].WaitAtLeast(nNeeded, m_bStop, kUnitWatch))
            return false;
        if (k + 1 < m_nStrips && !m_Done[static_cast<std::size_t>(k + 1)].WaitAtLeast(nNeeded, m_bStop, kUnitWatch))
            return false;
        return WaitForBand(r, kUnitWatch);
    }

    // Whether unit i has been worked ahead; waits for a unit that a thread
    // is working ahead right now (that thread waits for nothing until it is
    // done).
    bool KnownReady(std::size_t i) const
    {
        std::uint8_t n = m_KnownState[i].load(std::memory_order_acquire);
        for (int nSpins = 0; n == kKnownClaimed; n = m_KnownState[i].load(std::memory_order_acquire))
            if (++nSpins > 64)
                std::this_thread::yield();
        return n == kKnownReady;
    }

    // A scanning thread: the strips [k0, k1), row by row.
    void Scan(int k0, int k1)
    {
        std::vector<CStarInfo> found;
        CStarScanner scanner(m_Run, [&found](const CStarInfo& star) { found.push_back(star); });
        std::vector<int> order;
        for (int nParity = 0; nParity < 2; ++nParity)
            for (int k = k0; k < k1; ++k)
                if (k % 2 == nParity)
                    order.push_back(k);
        for (int r = 0; r < m_Run.nRows; ++r) {
            if (m_Parms.CheckOpnInterrupt() != 0) {
                Stop();
                return;
            }
            for (int k : order) {
                if (!WaitForUnit(r, k))
                    return;
                const int c0 = m_StripCol0[static_cast<std::size_t>(k)];
                const int c1 = m_StripCol1[static_cast<std::size_t>(k)];
                const std::size_t nUnit = FoundIndex(r, k);
                if (m_KnownState && KnownReady(nUnit))
                    scanner.UseKnown(&m_Known[nUnit]);
                const int n = m_bMaskMode ? scanner.ScanMaskUnit(r, c0, c1) : scanner.ScanUnit(r, c0, c1);
                if (n > 0)
                    m_nCandidates += n;
                if (!found.empty())
                    m_Found[nUnit].swap(found);
                m_Done[static_cast<std::size_t>(k)].Set(r + 1);
            }
        }
    }

    tOpnThreadParms& m_Parms;
    const IStarImage& m_Image;
    tStarsMaskSpans& m_Mask;
    const bool m_bMaskMode;

    static constexpr int kBandBatch = 16;
    static constexpr int kRingSlack = 64;
    static constexpr int kBandSlack = 256;
    // How long the threads watch what they wait for before they sleep: the
    // scanning threads about as long as a unit with a star takes, the band
    // keeper about as long as a few rows take, and the threads that work
    // ahead, which are seldom in a hurry, a little.
    static constexpr std::chrono::microseconds kUnitWatch{200};
    static constexpr std::chrono::microseconds kBandWatch{50};
    static constexpr std::chrono::microseconds kAheadWatch{10};
    std::unique_ptr<CWaitableCounter[]> m_Done;  // per strip: rows done
    CWaitableCounter m_BandEnd;                  // rows below this one are in the band
    std::atomic<bool> m_bStop{false};
    std::atomic<long long> m_nCandidates{0};
    // Per unit, the stars it found, until its row is done.
    std::vector<std::vector<CStarInfo>> m_Found;

    // Units worked ahead: the next to take, per unit its extractions and
    // whether they are ready, per thread the row it works (kIdle when none),
    // and the rows done, which are no longer worked ahead.
    static constexpr int kIdle = std::numeric_limits<int>::max();
    int m_nAhead = 0;
    std::atomic<std::size_t> m_nAheadNext{0};
    std::vector<std::vector<CStarScanner::tKnownStar>> m_Known;
    // Per unit: 0 not worked ahead, being worked ahead, or worked ahead.
    static constexpr std::uint8_t kKnownClaimed = 1, kKnownReady = 2;
    std::unique_ptr<std::atomic<std::uint8_t>[]> m_KnownState;
    std::unique_ptr<CWaitableCounter[]> m_AheadRow;
    std::atomic<int> m_nRowsDone{0};

    // Kept by the thread that keeps the band.
    int m_nHandled = 0;  // rows handled

    // The band: rings of row buffers, per row whether it has been read, the
    // next row to read and the rows that may be read, and the lock under
    // which the band's end moves.
    int m_nRing = 1;
    std::unique_ptr<std::uint8_t[]> m_StateRing;
    std::unique_ptr<std::int32_t[]> m_LevelRing;
    std::unique_ptr<std::atomic<bool>[]> m_RowRead;
    std::atomic<int> m_nReadNext{0};
    std::atomic<int> m_nReadLimit{0};
    std::mutex m_BandMutex;
};

// Full detection on bands of rows scanned side by side, for many threads.
//
// A single thread scans the units row by row (in each row the even strips,
// then the odd ones) and each extraction leaves its states for the later
// ones. Here every band of rows is first scanned on its own, by one thread,
// as a single thread would scan it if no row above the band had been
// scanned: on a state map of the band's own, which reaches as far above and
// below the band as an extraction can. Each extraction is logged with its
// box (what it read and wrote) and the states its region was left in.
//
// Only the top of a band can differ from what a single thread finds: where
// the band above left regions that reach down, and where that changes an
// extraction. So the top of each band is scanned again (the seam) on the
// states the band above leaves, following the band's own map as it was at
// each point of its scan (the shadow: its logged regions laid on in turn).
// An extraction whose box holds the same stars on both maps gives the same
// outcome and region (an extraction treats a rejected pixel as a
// candidate), and is taken from the log; the others are worked again. The
// seam ends at the first row from which no row still to be scanned differs
// between the maps and every extraction still ahead finds the same stars in
// its box: from there on the band's own scan is what a single thread
// finds.
//
// The seams run side by side too, each on the states it assumes a single
// thread leaves above its band: every row above as the own scan of the band
// it lies in left it, and below the band's top the regions that the band
// above left reaching down. The bands are then joined in order on the
// joined map, where each seam's writes are made again if what it read is
// alike there: its band's rows in every state, and the stars in the boxes
// it read above the band. Otherwise (seldom: a seam above changed those
// rows, or a region from further up reaches them) the seam is worked again
// on the joined map.
class CBandStarsRun {
public:
    CBandStarsRun(tOpnThreadParms& parms, const IStarImage& image, tStarsMaskSpans& mask, const tStarRun& run,
                  const std::vector<int>& stripCol0, const std::vector<int>& stripCol1)
        : m_Parms(parms),
          m_Image(image),
          m_Mask(mask),
          m_Base(run),
          m_StripCol0(stripCol0),
          m_StripCol1(stripCol1),
          m_nStrips(static_cast<int>(stripCol0.size())),
          H(run.nRows),
          W(run.nCols),
          M(std::min(run.nRows, run.nD + 2))
    {
        for (int nParity = 0; nParity < 2; ++nParity)
            for (int k = nParity; k < m_nStrips; k += 2)
                m_Order.push_back(k);
    }

    // Whether the bands are worth it: enough threads, and rows enough for
    // bands that are not all seam.
    static bool Suits(int nThreads, int nRows) { return nThreads >= kMinThreads && nRows >= 4 * kMinBandRows; }

    // False when the run was cancelled.
    bool Run(CCentroidAry& stars, int nThreads)
    {
        const int nBands = std::clamp(H / kMinBandRows, 1, std::max(1, nThreads));
        const std::size_t nPixels = static_cast<std::size_t>(H) * static_cast<std::size_t>(W);
        m_Levels = std::make_unique_for_overwrite<std::int32_t[]>(nPixels);
        m_States = std::make_unique_for_overwrite<std::uint8_t[]>(nPixels);
        m_Base.LevelRows.assign(static_cast<std::size_t>(H), nullptr);
        m_Base.StateRows.assign(static_cast<std::size_t>(H), nullptr);
        for (int r = 0; r < H; ++r) {
            m_Base.LevelRows[static_cast<std::size_t>(r)] = m_Levels.get() + Offset(r);
            m_Base.StateRows[static_cast<std::size_t>(r)] = m_States.get() + Offset(r);
        }
        const std::size_t nUnits = static_cast<std::size_t>(H) * static_cast<std::size_t>(m_nStrips);
        m_Found.assign(nUnits, {});
        m_Candidates.assign(nUnits, 0);

        // The levels and the joined map, a block of rows per task.
        const int nBlocks = std::max(1, std::min(H, nThreads * 4));
        auto blockRows = [&](int i) {
            return std::pair{static_cast<int>(static_cast<long long>(i) * H / nBlocks),
                             static_cast<int>(static_cast<long long>(i + 1) * H / nBlocks)};
        };
        RunParallelBands(nBlocks, nThreads, [&](int i, int) {
            const auto [r0, r1] = blockRows(i);
            for (int r = r0; r < r1; ++r) {
                m_Image.ReadLevels(r, m_Base.lv.bStretch, m_Levels.get() + Offset(r));
                std::fill_n(m_States.get() + Offset(r), W, StateCandidate);
            }
        });

        m_CandidateRow.assign(static_cast<std::size_t>(W), StateCandidate);
        m_Bands.resize(static_cast<std::size_t>(nBands));
        for (int b = 0; b < nBands; ++b) {
            tBand& band = m_Bands[static_cast<std::size_t>(b)];
            band.nRow0 = static_cast<int>(static_cast<long long>(b) * H / nBands);
            band.nRow1 = static_cast<int>(static_cast<long long>(b + 1) * H / nBands);
            band.nFirst = std::max(0, band.nRow0 - M);
            band.nEnd = std::min(H, band.nRow1 + M);
        }
        RunParallelBands(nBands, nThreads, [&](int b, int) { ScanBand(m_Bands[static_cast<std::size_t>(b)]); });
        if (m_bStop.load())
            return false;
        // Each band's seam on what the band above left on its own map.
        // Per thread: the seam's map and the shadow, kept from band to band.
        std::vector<std::vector<std::uint8_t>> maps(static_cast<std::size_t>(nThreads));
        std::vector<std::vector<std::uint8_t>> shadows(static_cast<std::size_t>(nThreads));
        RunParallelBands(nBands, nThreads, [&](int b, int t) {
            tBand& band = m_Bands[static_cast<std::size_t>(b)];
            const std::size_t nRows = static_cast<std::size_t>(band.nEnd - band.nFirst);
            std::vector<std::uint8_t>& map = maps[static_cast<std::size_t>(t)];
            map.resize(nRows * static_cast<std::size_t>(W));
            for (int r = band.nFirst; r < band.nEnd; ++r)
                std::memcpy(map.data() + Offset(r - band.nFirst), AssumedRow(static_cast<std::size_t>(b), r),
                            static_cast<std::size_t>(W));
            tStarRun run = m_Base;
            std::fill(run.StateRows.begin(), run.StateRows.end(), nullptr);
            for (int r = band.nFirst; r < band.nEnd; ++r)
                run.StateRows[static_cast<std::size_t>(r)] = map.data() + Offset(r - band.nFirst);
            Seam(band, run, shadows[static_cast<std::size_t>(t)]);
        });
        if (m_bStop.load())
            return false;

        // The bands joined in order. A seam's outcome holds on the joined
        // map when the rows it read are alike there: the band's own rows
        // (scanned, so every state counts) and, above them, the stars.
        std::vector<std::uint8_t> shadow;
        for (std::size_t b = 0; b < m_Bands.size(); ++b) {
            tBand& band = m_Bands[b];
            bool bHolds = !m_bStop.load();
            if (b > 0) {
                const tBand& above = m_Bands[b - 1];
                for (int r = band.nRow0; bHolds && r < above.nEnd; ++r)
                    bHolds =
                        std::memcmp(m_States.get() + Offset(r), AssumedRow(b, r), static_cast<std::size_t>(W)) == 0;
                for (std::size_t i = 0; bHolds && i < band.BoxesAbove.size(); ++i) {
                    const tBox& box = band.BoxesAbove[i];
                    for (int r = box.nRow0; bHolds && r <= box.nRow1 && r < band.nRow0; ++r) {
                        const std::uint8_t* a = m_States.get() + Offset(r);
                        const std::uint8_t* c = AssumedRow(b, r);
                        for (int x = box.nCol0; bHolds && x <= box.nCol1; ++x)
                            bHolds = (a[x] == StateStar) == (c[x] == StateStar);
                    }
                }
            }
            if (bHolds) {
                // What the seam wrote, written again on the joined map.
                std::uint8_t* const* ppMap = m_Base.StateRows.data();
                for (const tBand::tWrite& w : band.Writes) {
                    if (w.nLogged >= 0) {
                        const tLogged& l = band.Log[static_cast<std::size_t>(w.nLogged)];
                        ApplyRegion(band, l, l.nRegionRow0, l.nRegionRow1, ppMap);
                    } else {
                        for (std::size_t i = w.nFirst; i < w.nFirst + w.nCount; ++i)
                            ppMap[band.Pixels[i].nRow][band.Pixels[i].nCol] = band.Pixels[i].nState;
                    }
                }
                for (std::size_t i = band.nAheadFrom; i < band.Log.size(); ++i)
                    ApplyRegion(band, band.Log[i], band.Log[i].nRegionRow0, band.Log[i].nRegionRow1, ppMap);
            } else {
                if (m_bStop.load())
                    return false;
                if (!Seam(band, m_Base, shadow))
                    return false;
            }
            for (int r = band.nRow0; r < band.nSeamEnd; ++r)
                for (int k = 0; k < m_nStrips; ++k) {
                    const std::size_t u = Unit(r, k);
                    const std::size_t i =
                        static_cast<std::size_t>(r - band.nRow0) * static_cast<std::size_t>(m_nStrips) +
                        static_cast<std::size_t>(k);
                    m_Found[u].swap(band.SeamFound[i]);
                    m_Candidates[u] = band.SeamCandidates[i];
                }
            for (int r = band.nRow0; r < band.nRow1; ++r)
                for (int k = 0; k < m_nStrips; ++k)
                    m_nCandidates += m_Candidates[Unit(r, k)];
            band.Log = {};
            band.Runs = {};
            band.Values = {};
            band.Writes = {};
            band.Pixels = {};
            band.SeamFound = {};
            band.BoxesAbove = {};
            PostProgress(band.nRow1 - 1);
        }

        // The stars in the order a single thread finds them, and the stars
        // mask from the final states.
        for (int r = 0; r < H; ++r)
            for (int k : m_Order)
                for (const CStarInfo& star : m_Found[Unit(r, k)])
                    stars.InsertStar(star, -1.0);
        RunParallelBands(nBlocks, nThreads, [&](int i, int) {
            const auto [r0, r1] = blockRows(i);
            for (int r = r0; r < r1; ++r)
                RebuildMaskRow(r);
        });
        return true;
    }

    long long Candidates() const { return m_nCandidates; }

private:
    static constexpr int kMinThreads = 8;
    static constexpr int kMinBandRows = 16;

    using tBox = CStarScanner::IExtractionLog::tBox;

    // One extraction of a band's own scan.
    struct tLogged {
        CStarScanner::IExtractionLog::tCandidate cand;
        tBox box;
        int nRegionRow0, nRegionRow1;  // the rows of its region (none when row 0 > row 1)
        bool bStar;
        CStarInfo star;
        std::size_t nRunFirst, nRunCount;  // its region's runs in the band's store
    };

    struct tBand {
        int nRow0 = 0, nRow1 = 0;  // the band's rows
        int nFirst = 0, nEnd = 0;  // the rows of its own state maps
        // The band's own map; after its scan only the rows that seams read
        // later are kept, [nRow0, nKeptEnd): the rows above the band are not
        // read again, and below nKeptEnd every row holds candidates only.
        std::unique_ptr<std::uint8_t[]> States;
        int nKeptEnd = 0;
        std::vector<tLogged> Log;
        std::vector<std::size_t> UnitLog;  // per unit of the band (and one more): its first extraction
        // Runs of region pixels along a row, and the states they were left in.
        struct tRegionRun {
            int nRow, nCol, nLength;
            std::size_t nValues;
        };
        std::vector<tRegionRun> Runs;
        std::vector<std::uint8_t> Values;
        // Per row of the band (and one more): the topmost row that the scan
        // or an extraction from that row on reads.
        std::vector<int> Reach;
        // The seam: its rows [nRow0, nSeamEnd), and per unit of those rows
        // the stars found and the candidates tried.
        int nSeamEnd = 0;
        std::vector<tBox> BoxesAbove;  // boxes the seam and the extractions ahead read above the band
        // What the seam wrote, in turn: a logged extraction's region, or
        // (nLogged -1) pixels of a region worked again; then the regions of
        // the logged extractions from nAheadFrom on.
        struct tWrite {
            std::int64_t nLogged;
            std::size_t nFirst, nCount;
        };
        struct tPixel {
            int nRow, nCol;
            std::uint8_t nState;
        };
        std::vector<tWrite> Writes;
        std::vector<tPixel> Pixels;
        std::size_t nAheadFrom = 0;
        std::vector<std::vector<CStarInfo>> SeamFound;
        std::vector<int> SeamCandidates;
    };

    std::size_t Offset(int r) const { return static_cast<std::size_t>(r) * static_cast<std::size_t>(W); }
    std::size_t Unit(int r, int k) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(m_nStrips) + static_cast<std::size_t>(k);
    }

    // Row r as band b's seam assumes a single thread leaves it when it
    // reaches the band: above the band, the row of the band it lies in as
    // that band's own scan left it; below, the row as the band above's own
    // scan left it (its regions that reach down), or candidates.
    const std::uint8_t* AssumedRow(std::size_t b, int r) const
    {
        if (b > 0) {
            const tBand& above = m_Bands[b - 1];
            if (r >= above.nRow0 && r < above.nEnd)
                return r < above.nKeptEnd ? above.States.get() + Offset(r - above.nRow0) : m_CandidateRow.data();
            for (std::size_t k = b - 1; k-- > 0;)
                if (r >= m_Bands[k].nRow0 && r < m_Bands[k].nRow1)
                    return m_Bands[k].States.get() + Offset(r - m_Bands[k].nRow0);
        }
        return m_CandidateRow.data();
    }

    // The rows of the region marked (kKnownRegion) in a box of the map,
    // with the marks taken off; row 0 > row 1 when there is none.
    static std::pair<int, int> TakeRegionMarks(const tBox& box, std::uint8_t* const* ppState)
    {
        int r0 = box.nRow1 + 1, r1 = box.nRow0;
        for (int r = box.nRow0; r <= box.nRow1; ++r) {
            std::uint8_t* p = ppState[r];
            bool bAny = false;
            for (int c = box.nCol0; c <= box.nCol1; ++c) {
                if ((p[c] & CStarScanner::kKnownRegion) != 0) {
                    p[c] = static_cast<std::uint8_t>(p[c] & ~CStarScanner::kKnownRegion);
                    bAny = true;
                }
            }
            if (bAny) {
                r0 = std::min(r0, r);
                r1 = r;
            }
        }
        return {r0, r1};
    }

    // Leaves the logged extraction's region states in rows [r0, r1] of the
    // map; the other pixels of its box keep theirs.
    static void ApplyRegion(const tBand& band, const tLogged& l, int r0, int r1, std::uint8_t* const* ppState)
    {
        for (std::size_t i = l.nRunFirst; i < l.nRunFirst + l.nRunCount; ++i) {
            const tBand::tRegionRun& run = band.Runs[i];
            if (run.nRow >= r0 && run.nRow <= r1)
                std::memcpy(ppState[run.nRow] + run.nCol, band.Values.data() + run.nValues,
                            static_cast<std::size_t>(run.nLength));
        }
    }

    // The band's own scan, logging every extraction with its box and the
    // runs of its region's pixels (marked by the scanner) with their states.
    class CRecorder final : public CStarScanner::IExtractionLog {
    public:
        explicit CRecorder(tBand& band) : m_Band(band) {}
        bool Replay(const tCandidate&, std::uint8_t* const*, bool&, CStarInfo&) override { return false; }
        void Extracted(const tCandidate& cand, bool bStar, const CStarInfo& star, const tBox& box,
                       std::uint8_t* const* ppState) override
        {
            const std::size_t nRunFirst = m_Band.Runs.size();
            int r0 = box.nRow1 + 1, r1 = box.nRow0;
            for (int r = box.nRow0; r <= box.nRow1; ++r) {
                std::uint8_t* p = ppState[r];
                for (int c = box.nCol0; c <= box.nCol1;) {
                    if ((p[c] & CStarScanner::kKnownRegion) == 0) {
                        ++c;
                        continue;
                    }
                    const int c0 = c;
                    const std::size_t nValues = m_Band.Values.size();
                    for (; c <= box.nCol1 && (p[c] & CStarScanner::kKnownRegion) != 0; ++c) {
                        p[c] = static_cast<std::uint8_t>(p[c] & ~CStarScanner::kKnownRegion);
                        m_Band.Values.push_back(p[c]);
                    }
                    m_Band.Runs.push_back({r, c0, c - c0, nValues});
                    r0 = std::min(r0, r);
                    r1 = r;
                }
            }
            m_Band.Log.push_back({cand, box, r0, r1, bStar, star, nRunFirst, m_Band.Runs.size() - nRunFirst});
        }

    private:
        tBand& m_Band;
    };

    // The seam's log: extractions taken from the band's log where the stars
    // in their box are the same on the seam's map as on the shadow, worked
    // again otherwise. Keeps the shadow up, the rows written since they
    // were last compared, and the topmost row read or written.
    class CReplayer final : public CStarScanner::IExtractionLog {
    public:
        CReplayer(tBand& band, std::uint8_t* const* ppShadow, std::uint8_t* const* ppMap,
                  std::vector<std::uint8_t>& touched)
            : m_Band(band), m_ppShadow(ppShadow), m_ppMap(ppMap), m_Touched(touched)
        {}
        // The extractions logged for the next unit.
        void StartUnit(std::size_t nFirst, std::size_t nEnd)
        {
            m_nFirst = nFirst;
            m_nEnd = nEnd;
            m_Taken.assign(nEnd - nFirst, 0);
        }
        // After the unit: the band's scan made the extractions the seam did
        // not meet.
        void EndUnit()
        {
            for (std::size_t i = m_nFirst; i < m_nEnd; ++i)
                if (!m_Taken[i - m_nFirst])
                    Shadow(m_Band.Log[i]);
        }
        bool Replay(const tCandidate& cand, std::uint8_t* const* ppState, bool& bStar, CStarInfo& star) override
        {
            for (std::size_t i = m_nFirst; i < m_nEnd; ++i) {
                const tLogged& l = m_Band.Log[i];
                if (m_Taken[i - m_nFirst] || l.cand.nPeakCol != cand.nPeakCol || l.cand.nLower != cand.nLower ||
                    l.cand.nUpper != cand.nUpper || l.cand.nValley != cand.nValley)
                    continue;
                // The band's scan made the extractions before it first.
                for (std::size_t j = m_nFirst; j < i; ++j) {
                    if (!m_Taken[j - m_nFirst]) {
                        m_Taken[j - m_nFirst] = 1;
                        Shadow(m_Band.Log[j]);
                    }
                }
                m_Taken[i - m_nFirst] = 1;
                ReadBox(l.box);
                const bool bSame = SameStars(l.box);
                Shadow(l);
                if (!bSame)
                    return false;
                ApplyRegion(m_Band, l, l.box.nRow0, l.box.nRow1, ppState);
                m_Band.Writes.push_back({static_cast<std::int64_t>(i), 0, 0});
                bStar = l.bStar;
                star = l.star;
                return true;
            }
            return false;
        }
        void Extracted(const tCandidate&, bool, const CStarInfo&, const tBox& box,
                       std::uint8_t* const* ppState) override
        {
            ReadBox(box);
            // The region's pixels, kept as they are written.
            const std::size_t nFirst = m_Band.Pixels.size();
            for (int r = box.nRow0; r <= box.nRow1; ++r)
                for (int c = box.nCol0; c <= box.nCol1; ++c)
                    if ((ppState[r][c] & CStarScanner::kKnownRegion) != 0)
                        m_Band.Pixels.push_back(
                            {r, c, static_cast<std::uint8_t>(ppState[r][c] & ~CStarScanner::kKnownRegion)});
            m_Band.Writes.push_back({-1, nFirst, m_Band.Pixels.size() - nFirst});
            const auto [r0, r1] = TakeRegionMarks(box, ppState);
            Touch(r0, r1);
        }

    private:
        // A box read above the band: its stars must be those of the joined map.
        void ReadBox(const tBox& box)
        {
            if (box.nRow0 < m_Band.nRow0)
                m_Band.BoxesAbove.push_back(box);
        }
        void Touch(int r0, int r1)
        {
            for (int r = r0; r <= r1; ++r)
                m_Touched[static_cast<std::size_t>(r - m_Band.nFirst)] = 1;
        }
        void Shadow(const tLogged& l)
        {
            ApplyRegion(m_Band, l, l.box.nRow0, l.box.nRow1, m_ppShadow);
            Touch(l.nRegionRow0, l.nRegionRow1);
        }
        // Whether the pixels of the box are stars alike on both maps.
        bool SameStars(const tBox& box) const
        {
            const std::size_t n = static_cast<std::size_t>(box.nCol1 - box.nCol0 + 1);
            for (int r = box.nRow0; r <= box.nRow1; ++r) {
                const std::uint8_t* a = m_ppMap[r] + box.nCol0;
                const std::uint8_t* b = m_ppShadow[r] + box.nCol0;
                if (std::memcmp(a, b, n) == 0)
                    continue;
                for (std::size_t j = 0; j < n; ++j)
                    if ((a[j] == StateStar) != (b[j] == StateStar))
                        return false;
            }
            return true;
        }

        tBand& m_Band;
        std::uint8_t* const* m_ppShadow;
        std::uint8_t* const* m_ppMap;
        std::vector<std::uint8_t>& m_Touched;
        std::size_t m_nFirst = 0, m_nEnd = 0;
        std::vector<std::uint8_t> m_Taken;
    };

    bool Interrupted()
    {
        if (m_bStop.load(std::memory_order_relaxed))
            return true;
        if (m_Parms.CheckOpnInterrupt() != 0) {
            m_bStop.store(true);
            return true;
        }
        return false;
    }

    void ScanBand(tBand& band)
    {
        const std::size_t nRows = static_cast<std::size_t>(band.nEnd - band.nFirst);
        band.States = std::make_unique_for_overwrite<std::uint8_t[]>(nRows * static_cast<std::size_t>(W));
        std::fill_n(band.States.get(), nRows * static_cast<std::size_t>(W), StateCandidate);
        tStarRun run = m_Base;
        std::fill(run.StateRows.begin(), run.StateRows.end(), nullptr);
        for (int r = band.nFirst; r < band.nEnd; ++r)
            run.StateRows[static_cast<std::size_t>(r)] = band.States.get() + Offset(r - band.nFirst);
        CRecorder recorder(band);
        std::vector<CStarInfo> found;
        CStarScanner scanner(run, [&found](const CStarInfo& star) { found.push_back(star); });
        scanner.UseLog(&recorder, true);
        const int nBandRows = band.nRow1 - band.nRow0;
        band.UnitLog.reserve(static_cast<std::size_t>(nBandRows * m_nStrips + 1));
        for (int r = band.nRow0; r < band.nRow1; ++r) {
            if (Interrupted())
                return;
            for (int k : m_Order) {
                band.UnitLog.push_back(band.Log.size());
                const std::size_t u = Unit(r, k);
                m_Candidates[u] = scanner.ScanUnit(r, m_StripCol0[static_cast<std::size_t>(k)],
                                                   m_StripCol1[static_cast<std::size_t>(k)]);
                m_Found[u].swap(found);
                found.clear();
            }
        }
        band.UnitLog.push_back(band.Log.size());
        KeepSeamRows(band);
        // Reach[i]: the topmost row read from row nRow0 + i on, by the scan
        // (its own row) or by an extraction (its box).
        band.Reach.assign(static_cast<std::size_t>(nBandRows + 1), 0);
        band.Reach[static_cast<std::size_t>(nBandRows)] = band.nRow1;
        std::size_t nLog = band.Log.size();
        for (int i = nBandRows - 1; i >= 0; --i) {
            int nReach = std::min(band.nRow0 + i, band.Reach[static_cast<std::size_t>(i + 1)]);
            const std::size_t nFirstOfRow = band.UnitLog[static_cast<std::size_t>(i * m_nStrips)];
            for (; nLog > nFirstOfRow; --nLog)
                nReach = std::min(nReach, band.Log[nLog - 1].box.nRow0);
            band.Reach[static_cast<std::size_t>(i)] = nReach;
        }
    }

    // Shrinks the band's own map, once scanned, to the rows that seams
    // read (and its log to its size): its own rows and those below it down to the last one that the
    // scan left other than candidates. Most of the map is the margin that
    // extractions could reach, and few do.
    void KeepSeamRows(tBand& band) const
    {
        int nKeptEnd = band.nEnd;
        const std::uint8_t* const pStates = band.States.get();
        auto allCandidates = [&](int r) {
            const std::uint8_t* p = pStates + Offset(r - band.nFirst);
            return std::all_of(p, p + W, [](std::uint8_t v) { return v == StateCandidate; });
        };
        while (nKeptEnd > band.nRow1 && allCandidates(nKeptEnd - 1))
            --nKeptEnd;
        const std::size_t nBytes = Offset(nKeptEnd - band.nRow0);
        auto kept = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(nBytes, 1));
        std::memcpy(kept.get(), pStates + Offset(band.nRow0 - band.nFirst), nBytes);
        band.States = std::move(kept);
        band.nKeptEnd = nKeptEnd;
        // The log is kept until the join: without the slack of its growth.
        band.Log.shrink_to_fit();
        band.Runs.shrink_to_fit();
        band.Values.shrink_to_fit();
    }

    // The band's seam on the map of run's state rows (rows [nFirst, nEnd)
    // of the band), which holds what a single thread leaves above the band
    // when it reaches it; leaves there the states a single thread leaves
    // after the band, and the seam's stars and candidates in the band.
    // False when the run was cancelled.
    bool Seam(tBand& band, tStarRun& run, std::vector<std::uint8_t>& shadow)
    {
        const std::size_t nRows = static_cast<std::size_t>(band.nEnd - band.nFirst);
        const std::size_t nWidth = static_cast<std::size_t>(W);
        std::uint8_t* const* ppMap = run.StateRows.data();
        // The band's scan started on candidates only.
        shadow.assign(nRows * nWidth, StateCandidate);
        std::vector<std::uint8_t*> shadowRows(static_cast<std::size_t>(H), nullptr);
        for (int r = band.nFirst; r < band.nEnd; ++r)
            shadowRows[static_cast<std::size_t>(r)] = shadow.data() + Offset(r - band.nFirst);
        std::vector<std::uint8_t> touched(nRows, 1), differs(nRows, 0);
        auto row = [&](int r) { return static_cast<std::size_t>(r - band.nFirst); };
        // Which rows differ between the maps, for the rows written since
        // the last look.
        auto compare = [&] {
            for (std::size_t i = 0; i < nRows; ++i) {
                if (!touched[i])
                    continue;
                touched[i] = 0;
                const int r = band.nFirst + static_cast<int>(i);
                differs[i] = std::memcmp(shadowRows[static_cast<std::size_t>(r)], ppMap[r], nWidth) != 0;
            }
        };
        // Whether the pixels of the box are stars alike on both maps.
        auto sameStars = [&](const tBox& box) {
            for (int r = box.nRow0; r <= box.nRow1; ++r) {
                if (!differs[row(r)])
                    continue;
                const std::uint8_t* a = ppMap[r];
                const std::uint8_t* b = shadowRows[static_cast<std::size_t>(r)];
                for (int c = box.nCol0; c <= box.nCol1; ++c)
                    if ((a[c] == StateStar) != (b[c] == StateStar))
                        return false;
            }
            return true;
        };
        auto firstAhead = [&](int r) {
            return band.UnitLog[static_cast<std::size_t>(r - band.nRow0) * static_cast<std::size_t>(m_nStrips)];
        };
        // From row r on the band's own scan holds when no row it still
        // scans differs and every extraction still ahead finds the same
        // stars in its box on both maps.
        auto holds = [&](int r) {
            compare();
            for (int x = r; x < band.nRow1; ++x)
                if (differs[row(x)])
                    return false;
            for (std::size_t i = firstAhead(r); i < band.Log.size(); ++i)
                if (band.Log[i].box.nRow0 < r && !sameStars(band.Log[i].box))
                    return false;
            return true;
        };

        const int nBandRows = band.nRow1 - band.nRow0;
        band.Writes.clear();
        band.Pixels.clear();
        band.SeamFound.assign(static_cast<std::size_t>(nBandRows * m_nStrips), {});
        band.SeamCandidates.assign(static_cast<std::size_t>(nBandRows * m_nStrips), 0);
        band.BoxesAbove.clear();
        CReplayer replayer(band, shadowRows.data(), ppMap, touched);
        std::vector<CStarInfo> found;
        CStarScanner scanner(run, [&found](const CStarInfo& star) { found.push_back(star); });
        scanner.UseLog(&replayer, true);
        int r = band.nRow0;
        for (; r < band.nRow1 && !holds(r); ++r) {
            if (Interrupted())
                return false;
            for (std::size_t n = 0; n < m_Order.size(); ++n) {
                const int k = m_Order[n];
                const std::size_t nRowUnits =
                    static_cast<std::size_t>(r - band.nRow0) * static_cast<std::size_t>(m_nStrips);
                const std::size_t i = nRowUnits + static_cast<std::size_t>(k);  // by strip
                const std::size_t j = nRowUnits + n;                            // in scan order
                replayer.StartUnit(band.UnitLog[j], band.UnitLog[j + 1]);
                band.SeamCandidates[i] = scanner.ScanUnit(r, m_StripCol0[static_cast<std::size_t>(k)],
                                                          m_StripCol1[static_cast<std::size_t>(k)]);
                replayer.EndUnit();
                band.SeamFound[i].swap(found);
                found.clear();
            }
        }
        band.nSeamEnd = r;
        // The extractions still ahead leave the same regions on both maps.
        band.nAheadFrom = r < band.nRow1 ? firstAhead(r) : band.Log.size();
        for (std::size_t i = band.nAheadFrom; i < band.Log.size(); ++i)
            ApplyRegion(band, band.Log[i], band.Log[i].nRegionRow0, band.Log[i].nRegionRow1, ppMap);
        for (std::size_t i = band.nAheadFrom; i < band.Log.size(); ++i)
            if (band.Log[i].box.nRow0 < band.nRow0)
                band.BoxesAbove.push_back(band.Log[i].box);
        return true;
    }

    void RebuildMaskRow(int r) { StarSpansOfRow(m_States.get() + Offset(r), W, m_Mask[static_cast<std::size_t>(r)]); }

    void PostProgress(int nRow)
    {
        if (!m_Parms.IsCancelled())
            m_Parms.Post(tStarsProgressMsg{nRow, static_cast<std::int64_t>(m_nCandidates)});
    }

    tOpnThreadParms& m_Parms;
    const IStarImage& m_Image;
    tStarsMaskSpans& m_Mask;
    tStarRun m_Base;  // its rows: the levels and the joined map
    const std::vector<int>& m_StripCol0;
    const std::vector<int>& m_StripCol1;
    const int m_nStrips;
    const int H, W;
    const int M;               // rows an extraction may reach above or below its peak, and one more
    std::vector<int> m_Order;  // strips in the order a row's units are scanned
    std::unique_ptr<std::int32_t[]> m_Levels;
    std::unique_ptr<std::uint8_t[]> m_States;
    std::vector<tBand> m_Bands;
    std::vector<std::uint8_t> m_CandidateRow;     // a row of candidates
    std::vector<std::vector<CStarInfo>> m_Found;  // per unit
    std::vector<int> m_Candidates;                // per unit
    long long m_nCandidates = 0;
    std::atomic<bool> m_bStop{false};
};

}  // namespace

namespace {

// The run's shared values: the parameters (a value that is not a number
// counts as 0), D, the level block, the gap level and, in full detection,
// the noise test that sets the detection factor. The noise table is built
// on up to nProcessors threads.
void ComputeStarLevels(const IStarImage& image, const COpnParms& op, bool bMaskMode, int nProcessors, tStarRun& r)
{
    const int H = image.Rows();
    const int W = image.Cols();
    r.nRows = H;
    r.nCols = W;
    r.nMaxValue = image.MaxValue();
    auto finite = [](double d) { return std::isfinite(d) ? d : 0.0; };
    r.dGap = finite(op.m_dBackgroundGap);
    r.dDensity = finite(op.m_dDensity);
    r.dVariation = finite(op.m_dVariationRatio);
    // Parameters come from dialogs, scripts and metrics files: a value that
    // is not a number counts as 0.
    const double dMaxDiameter = std::isfinite(op.m_dMaxDiameter) ? std::clamp(op.m_dMaxDiameter, 0.0, 1000.0) : 0.0;
    long long nD = static_cast<long long>(std::ceil(dMaxDiameter * 1000.0));
    if (nD >= (H - 3) / 2)
        nD = (H - 3) / 2;
    r.nD = static_cast<int>(std::max(1LL, nD));

    // Level block.
    tStarLevels& lv = r.lv;
    lv.nP01 = image.PercentileLevel(0.1);
    lv.nP10 = image.PercentileLevel(10);
    lv.nP25 = image.PercentileLevel(25);
    lv.nP50 = image.PercentileLevel(50);
    lv.nP75 = image.PercentileLevel(75);
    lv.nP90 = image.PercentileLevel(90);
    lv.nP99 = image.PercentileLevel(99);
    lv.nP9999 = image.PercentileLevel(99.99);
    lv.nP100 = image.PercentileLevel(100);
    lv.bFloor = lv.nP01 == lv.nP50;
    lv.bFlat = lv.nP50 == lv.nP25 || lv.nP50 == lv.nP75;
    lv.bStretch = image.IsStretched();
    if (lv.bStretch) {
        for (int* p : {&lv.nP01, &lv.nP10, &lv.nP50, &lv.nP90, &lv.nP99, &lv.nP9999, &lv.nP100})
            *p = image.StretchLevel(*p);
        const int nScale = image.MaxValue() > 255 ? 65535 : 255;
        r.LinearOf.resize(static_cast<std::size_t>(nScale) + 1);
        for (int i = 0; i <= nScale; ++i)
            r.LinearOf[static_cast<std::size_t>(i)] = image.UnstretchLevel(i);
    }
    lv.nRange = lv.nP9999 - lv.nP01;
    if (lv.nRange < 2)
        lv.nRange = 1;
    r.nGap = static_cast<int>(std::floor(lv.nRange * r.dGap + 0.5));

    if (!bMaskMode) {
        // Noise test: is the background noise about the same at the 10, 50
        // and 90 percent levels? Then faint hills must rise twice as far.
        // The test reads the table from the 10 percent level up to where
        // the percentage below first exceeds 95 (at most p99.99).
        const int nPercents[3] = {10, 50, 90};
        const int nLevels[3] = {lv.nP10, lv.nP50, lv.nP90};
        const int nLow = std::max(0, std::min({lv.nP10, lv.nP50, lv.nP90}));
        int nHigh = std::min(lv.nP9999, 65535);
        for (int x = std::max(0, lv.nP90); x <= nHigh; ++x) {
            if (image.PercentBelow(x, lv.bStretch) > 95.0) {
                nHigh = x;
                break;
            }
        }
        std::vector<double> means;
        std::vector<std::int64_t> counts;
        BuildNoiseTable(image, lv.bStretch, std::max(4, H / 250), std::max(4, W / 250), nLow, nHigh,
                        std::min(kMaxScanThreads, std::max(1, nProcessors)), means, counts);
        double dNoise[3] = {0.0, 0.0, 0.0};
        for (int i = 0; i < 3; ++i) {
            const double dLimit = nPercents[i] + 5.0;
            if (image.PercentBelow(nLevels[i], lv.bStretch) > dLimit)
                continue;
            double dWeighted = 0.0;
            double dCount = 0.0;
            for (int x = nLevels[i]; x <= lv.nP9999 && x >= nLow && x <= nHigh; ++x) {
                const std::size_t l = static_cast<std::size_t>(x - nLow);
                const double n = static_cast<double>(counts[l]);
                dWeighted += n * means[l] / lv.nRange;
                dCount += n;
                if (image.PercentBelow(x, lv.bStretch) > dLimit)
                    break;
            }
            dNoise[i] = dCount > 0 ? dWeighted / dCount : 0.0;
        }
        const double n10 = dNoise[0], n50 = dNoise[1], n90 = dNoise[2];
        const double dMin = std::min({n10, n50, n90});
        const double dMax = std::max({n10, n50, n90});
        lv.bUniformNoise = n50 <= 2 * n90 && n90 <= 2 * n50 && n10 <= 2.75 * n90 && n90 <= 2.75 * n10 &&
                           dMin >= 0.125 * r.dGap && dMax >= 0.2 * r.dGap;
    } else {
        lv.bUniformNoise = r.dGap == 0.0;
    }
    lv.dFactor = lv.bUniformNoise || lv.bFlat ? 2.0 : 1.0;
}

struct tThreadChoice {
    int nThreads = 1;  // scanning threads
    int nAhead = 0;    // threads that work units ahead
};

// In full detection, threads that work units ahead do most of the work, out
// of order and without waiting for each other, and a few scanning threads
// take their outcomes in turn; the calling thread keeps the band beside
// them, which takes little. With fewer than two threads to work ahead, and
// in the stars-mask mode, which has no work ahead, the scanning threads do
// it all.
tThreadChoice ChooseThreads(int nProcessors, int nStrips, int nRows, bool bMaskMode)
{
    tThreadChoice choice;
    nProcessors = std::max(1, nProcessors);
    choice.nThreads = std::max(1, std::min({nStrips, kMaxScanThreads, nProcessors / 4, nRows}));
    choice.nAhead = bMaskMode ? 0 : std::min(kMaxAheadThreads, nProcessors - choice.nThreads);
    if (choice.nAhead < 2) {
        choice.nAhead = 0;
        choice.nThreads = std::max(1, std::min({nStrips, kMaxScanThreads, nProcessors, nRows}));
    }
    // Threads with the same number of strips: one with more would hold the
    // others up.
    const int nPerThread = (nStrips + choice.nThreads - 1) / choice.nThreads;
    choice.nThreads = (nStrips + nPerThread - 1) / nPerThread;
    return choice;
}

}  // namespace

tOpnResult LocateStars(tOpnThreadParms& parms, const IStarImage& image, tStarsMaskSpans& maskSpans, bool& bHasStarsMask,
                       const tLocateStarsOptions& options)
{
    CQuenMarkDocData* pDoc = parms.m_pDocument;
    if (pDoc == nullptr)
        return Fail(parms, pDoc, bHasStarsMask, "No image to locate stars in");
    const bool bMaskMode = parms.m_Data.Number() != 0;
    const int H = image.Rows();
    const int W = image.Cols();

    if (image.SampleCount() == 0)
        return Fail(parms, pDoc, bHasStarsMask, "Image has no in-bounds pixels");
    // A star needs a pixel on each side of its peak and a border beyond:
    // narrower or lower frames hold none.
    if (H < 5 || W < 5)
        return Fail(parms, pDoc, bHasStarsMask, "Image is too small to locate stars");
    if (image.MaxValue() <= 0)
        return Fail(parms, pDoc, bHasStarsMask, "Image has no levels above 0");

    CLocateStarsRun run(parms, image, maskSpans, bMaskMode);
    ComputeStarLevels(image, pDoc->m_OpnParms, bMaskMode, parms.m_nProcessors, run.m_Run);
    pDoc->m_Stars.DeleteAllStars();
    pDoc->m_Stars.SetFirstRow(0);
    pDoc->m_Stars.SetRowCount(H);
    if (bMaskMode) {
        maskSpans.resize(static_cast<std::size_t>(H));
        run.m_Run.pMaskSpans = &maskSpans;
    } else {
        maskSpans.assign(static_cast<std::size_t>(H), {});
    }

    bool bCancelled = parms.CheckOpnInterrupt() != 0;
    bool bStarted = true;
    if (!bCancelled) {
        run.SetUpStrips();
        const int nProcessors = std::max(1, parms.m_nProcessors);
        // Many threads scan bands of rows side by side; fewer threads, the
        // stars-mask mode and the tests of threads that fail to start take
        // the scanning threads that hand rows on to each other.
        if (!bMaskMode && CBandStarsRun::Suits(nProcessors, H) && options.nFailThreadStart < 0) {
            CBandStarsRun bands(parms, image, maskSpans, run.m_Run, run.m_StripCol0, run.m_StripCol1);
            bCancelled = !bands.Run(pDoc->m_Stars, nProcessors) || parms.IsCancelled();
        } else {
            const tThreadChoice choice = ChooseThreads(parms.m_nProcessors, run.m_nStrips, H, bMaskMode);
            bStarted = run.Run(pDoc->m_Stars, choice.nThreads, choice.nAhead, options);
            bCancelled = parms.IsCancelled() || !run.AllRowsDone();
        }
    }
    if (!bStarted) {
        pDoc->m_Stars.DeleteAllStars();
        return Fail(parms, pDoc, bHasStarsMask, "Unable to start the star location threads");
    }

    if (!bCancelled && !pDoc->m_Stars.NormalizeBrightness(&parms))
        bCancelled = true;
    bHasStarsMask = !bCancelled;
    pDoc->m_bStarsLocated = !bCancelled;
    return bCancelled ? OpnCancelled : OpnOk;
}

tOpnResult LocateStarsProc(tOpnThreadParms& parms)
{
    return LocateDocStars(parms, &FolderStarPrefetch());
}

tOpnResult LocateDocStars(tOpnThreadParms& parms, CStarPrefetch* pPrefetch)
{
    CQuenMarkDocData* pDoc = parms.m_pDocument;
    if (pDoc == nullptr || pDoc->m_pImageData == nullptr || !pDoc->m_pImageData->m_bDataPresent ||
        pDoc->m_pImageData->m_pMx == nullptr) {
        bool bHasStarsMask = false;
        if (pDoc != nullptr && pDoc->m_pImageData != nullptr)
            bHasStarsMask = pDoc->m_pImageData->m_bHasStarsMask;
        return Fail(parms, pDoc, bHasStarsMask, "Image data are not loaded");
    }
    CImageData& data = *pDoc->m_pImageData;
    const CImageDataStarImage image(data, std::min(kMaxScanThreads, std::max(1, parms.m_nProcessors)));
    CStarsMask& mask = data.m_StarsMask;
    if (parms.m_Data.Number() == 0)
        mask.InitEmpty(image.Rows(), image.Cols());
    mask.m_bRectTested = false;
    // Stars a folder run located ahead on this very image are taken as
    // they are.
    if (pPrefetch != nullptr && parms.m_Data.Number() == 0 && parms.CheckOpnInterrupt() == 0 &&
        pPrefetch->Take(*pDoc, data, mask.m_Spans)) {
        data.m_bHasStarsMask = true;
        return OpnOk;
    }
    return LocateStars(parms, image, mask.m_Spans, data.m_bHasStarsMask);
}
