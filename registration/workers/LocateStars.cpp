#include "registration/workers/LocateStars.h"

#include "documents/DocData.h"
#include "platform/ConcurrentQueue.h"
#include "registration/workers/ImageDataStarImage.h"
#include "registration/workers/StarExtraction.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr const char* kCaption = "Locate Stars";
constexpr int kMaxScanThreads = 8;
// Fewer scanning threads than this get a level reader thread beside them.
constexpr int kOwnReaderBelow = 4;

// Finishes a run that could not start: no stars, no mask, the message
// unless a script runs, the done message, the finished event last.
tOpnResult Fail(tOpnThreadParms& parms, CQuenMarkDocData* pDoc, bool& bHasStarsMask, const char* szMessage)
{
    bHasStarsMask = false;
    if (pDoc != nullptr)
        pDoc->m_bStarsLocated = false;
    if (parms.m_pApp != nullptr && !parms.m_pApp->IsScriptRunning())
        parms.m_pApp->AppMessageBox(szMessage, kCaption, MbOk | MbIconExclamation);
    parms.Post(WM_STARS_DONE, OpnFailed, 0);
    parms.m_OpnFinishedEvent.Set();
    return OpnFailed;
}

// The mean absolute difference between adjacent levels, per level, from
// 2 x 2 blocks sampled on a grid; blocks with an unreadable pixel are left
// out. The sampled rows are shared among up to nThreads threads.
void BuildNoiseTable(const IStarImage& image, bool bStretch, int nRowStep, int nColStep, int nThreads,
                     std::vector<double>& means, std::vector<std::int64_t>& counts)
{
    const int H = image.Rows();
    const int W = image.Cols();
    const std::size_t nLevels = 65536;
    struct tPart {
        std::vector<double> sums;
        std::vector<std::int64_t> counts;
    };
    auto work = [&](int nPart, int nParts, tPart& part) {
        part.sums.assign(nLevels, 0.0);
        part.counts.assign(nLevels, 0);
        std::vector<std::int32_t> a(static_cast<std::size_t>(W)), b(static_cast<std::size_t>(W));
        auto add = [&](int x, int y) {
            const double d = std::abs(x - y);
            for (int l : {x, y}) {
                if (l >= 0 && static_cast<std::size_t>(l) < nLevels) {
                    part.sums[static_cast<std::size_t>(l)] += d;
                    ++part.counts[static_cast<std::size_t>(l)];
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
    const int nParts = std::max(1, nThreads);
    std::vector<tPart> parts(static_cast<std::size_t>(nParts));
    std::vector<std::thread> threads;
    int nStarted = 0;
    try {
        for (int i = 1; i < nParts; ++i) {
            threads.emplace_back(work, i, nParts, std::ref(parts[static_cast<std::size_t>(i)]));
            ++nStarted;
        }
    } catch (const std::system_error&) {
    }
    work(0, nParts, parts[0]);
    for (std::thread& t : threads)
        t.join();
    // Parts whose thread could not start are done here.
    for (int i = nStarted + 1; i < nParts; ++i)
        work(i, nParts, parts[static_cast<std::size_t>(i)]);
    means.assign(nLevels, 0.0);
    counts.assign(nLevels, 0);
    for (const tPart& part : parts)
        for (std::size_t l = 0; l < nLevels; ++l) {
            means[l] += part.sums[l];
            counts[l] += part.counts[l];
        }
    for (std::size_t l = 0; l < nLevels; ++l)
        means[l] /= static_cast<double>(std::max<std::int64_t>(counts[l], 1));
}

class CLocateStarsRun {
public:
    CLocateStarsRun(tOpnThreadParms& parms, const IStarImage& image, tStarsMaskSpans& mask, bool bMaskMode)
        : m_Parms(parms), m_Image(image), m_Mask(mask), m_bMaskMode(bMaskMode)
    {
    }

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
        m_UnitState.assign(static_cast<std::size_t>(m_Run.nRows) * static_cast<std::size_t>(m_nStrips), 0);
        m_RowDone.assign(static_cast<std::size_t>(m_Run.nRows), 0);
        m_Run.State.assign(static_cast<std::size_t>(m_Run.nRows), {});
        m_Run.Level.assign(static_cast<std::size_t>(m_Run.nRows), {});
        m_Run.StateRows.assign(static_cast<std::size_t>(m_Run.nRows), nullptr);
        m_Run.LevelRows.assign(static_cast<std::size_t>(m_Run.nRows), nullptr);
        m_nBandEnd = std::min(m_Run.nD + m_nStrips + 3, m_Run.nRows);
        for (int r = 0; r < m_nBandEnd; ++r)
            EnterBand(r);
        m_Ready.assign(static_cast<std::size_t>(m_Run.nRows), {});
        m_nReadNext = m_nBandEnd;
        m_nReadLimit = std::min(m_Run.nRows, m_nBandEnd + kReadAhead);
    }

    // Runs the scanning threads and the inserter; false when a thread could
    // not be started.
    bool Run(CCentroidAry& stars, int nThreads, const tLocateStarsOptions& options)
    {
        m_bInserterRunning = true;
        std::thread inserter;
        std::vector<std::thread> scanners;
        bool bStarted = true;
        try {
            if (options.nFailThreadStart == 0)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            inserter = std::thread([this, &stars] { InsertStars(stars); });
            // Level rows are read ahead of the band, so that the rows
            // entering it are mostly ready at once: by the scanning threads
            // that wait for a unit, and, when so few scanning threads run
            // that they seldom wait, by a reader thread of its own.
            {
                std::lock_guard lock(m_ReadMutex);
                m_bReadAhead = true;
            }
            if (nThreads < kOwnReaderBelow)
                m_Reader = std::thread([this] { ReadAhead(); });
            for (int i = 0; i < nThreads; ++i) {
                if (options.nFailThreadStart == i + 1)
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                scanners.emplace_back([this] { Scan(); });
            }
        } catch (const std::system_error&) {
            bStarted = false;
            std::lock_guard lock(m_Mutex);
            m_bStop = true;
            m_Cv.notify_all();
        }
        for (std::thread& t : scanners)
            t.join();
        {
            std::lock_guard lock(m_ReadMutex);
            m_bReadStop = true;
            m_ReadCv.notify_all();
        }
        if (m_Reader.joinable())
            m_Reader.join();
        m_bInserterRunning = false;
        m_QueueEvent.Set();
        if (inserter.joinable())
            inserter.join();
        return bStarted;
    }

    long long Candidates() const { return m_nCandidates.load(); }
    bool AllRowsDone() const { return m_nHandled == m_Run.nRows; }

private:
    void EnterBand(int r)
    {
        const std::size_t i = static_cast<std::size_t>(r);
        const std::size_t W = static_cast<std::size_t>(m_Run.nCols);
        std::vector<std::uint8_t>& state = m_Run.State[i];
        std::vector<std::int32_t>& level = m_Run.Level[i];
        // Rows that left the band lend their buffers.
        if (!m_StatePool.empty()) {
            state.swap(m_StatePool.back());
            m_StatePool.pop_back();
        }
        TakeLevelRow(r, level);
        if (m_bMaskMode) {
            state.assign(W, StateExcluded);
            const std::vector<int>& spans = m_Mask[i];
            for (std::size_t k = 0; k < spans.size(); k += 2) {
                const int s = std::clamp(spans[k], 0, m_Run.nCols);
                const int e = k + 1 < spans.size() ? std::clamp(spans[k + 1], 0, m_Run.nCols) : m_Run.nCols;
                for (int c = s; c < e; ++c)
                    state[static_cast<std::size_t>(c)] = StateCandidate;
            }
        } else {
            state.assign(W, StateCandidate);
        }
        // No running unit reaches row r: its entries of the row tables
        // change while units read those of other rows.
        m_Run.StateRows[i] = state.data();
        m_Run.LevelRows[i] = level.data();
    }

    // The level row r: read ahead by a waiting thread, or read here.
    void TakeLevelRow(int r, std::vector<std::int32_t>& level)
    {
        std::unique_lock lock(m_ReadMutex);
        if (!m_bReadAhead) {
            if (!m_LevelPool.empty()) {
                level.swap(m_LevelPool.back());
                m_LevelPool.pop_back();
            }
            lock.unlock();
            level.resize(static_cast<std::size_t>(m_Run.nCols));
            m_Image.ReadLevels(r, m_Run.lv.bStretch, level.data());
            return;
        }
        m_nReadLimit = std::max(m_nReadLimit, std::min(m_Run.nRows, r + kReadAhead));
        m_ReadCv.notify_all();
        std::vector<std::int32_t>& ready = m_Ready[static_cast<std::size_t>(r)];
        while (ready.empty()) {
            // Rows are claimed in order: read the next unclaimed one (row r
            // or one before it) rather than wait for a reader.
            if (m_nReadNext <= r)
                ReadNextRow(lock);
            else
                m_ReadCv.wait(lock);
        }
        level.swap(ready);
        ready = {};
    }

    // Claims and reads the next row to read ahead; called and returns with
    // the read lock held, which it releases while reading.
    void ReadNextRow(std::unique_lock<std::mutex>& lock)
    {
        const int r = m_nReadNext++;
        std::vector<std::int32_t> level;
        if (!m_LevelPool.empty()) {
            level.swap(m_LevelPool.back());
            m_LevelPool.pop_back();
        }
        lock.unlock();
        level.resize(static_cast<std::size_t>(m_Run.nCols));
        m_Image.ReadLevels(r, m_Run.lv.bStretch, level.data());
        lock.lock();
        m_Ready[static_cast<std::size_t>(r)].swap(level);
        m_ReadCv.notify_all();
    }

    // The reader thread: reads level rows in order, up to the limit.
    void ReadAhead()
    {
        std::unique_lock lock(m_ReadMutex);
        for (;;) {
            m_ReadCv.wait(lock, [&] { return m_bReadStop || m_nReadNext < m_nReadLimit; });
            if (m_bReadStop)
                return;
            ReadNextRow(lock);
        }
    }

    // A thread with no unit to work reads a level row ahead of the band;
    // false when there is none to read.
    bool ReadAheadOne()
    {
        std::unique_lock lock(m_ReadMutex);
        if (!m_bReadAhead || m_nReadNext >= m_nReadLimit)
            return false;
        ReadNextRow(lock);
        return true;
    }

    void LeaveBand(int r)
    {
        const std::size_t i = static_cast<std::size_t>(r);
        m_StatePool.push_back(std::move(m_Run.State[i]));
        {
            std::lock_guard lock(m_ReadMutex);
            m_LevelPool.push_back(std::move(m_Run.Level[i]));
        }
        m_Run.State[i] = {};
        m_Run.Level[i] = {};
        m_Run.StateRows[i] = nullptr;
        m_Run.LevelRows[i] = nullptr;
    }

    // The stars-mask row from the state map: each run of star pixels is one span.
    void RebuildMaskRow(int r)
    {
        std::vector<int>& spans = m_Mask[static_cast<std::size_t>(r)];
        spans.clear();
        const std::uint8_t* pState = m_Run.State[static_cast<std::size_t>(r)].data();
        const std::uint8_t* const pEnd = pState + m_Run.nCols;
        // Star pixels are few: look for the start of each run with memchr.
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

    void PostProgress(int nRow)
    {
        if (!m_Parms.IsCancelled())
            m_Parms.Post(WM_STARS_PROGRESS, nRow, static_cast<std::intptr_t>(Candidates()));
    }

    // Row b has all its units done. Rows are handled in order, one at a
    // time (under the band lock), while other units run: the rows that move
    // in and out of the band and the stars-mask rows rebuilt are rows that
    // no running unit can reach.
    void RowComplete(int b)
    {
        const int H = m_Run.nRows;
        const int D = m_Run.nD;
        if (b - D - 1 >= 0)
            LeaveBand(b - D - 1);
        if (b + D + m_nStrips + 3 < H)
            EnterBand(b + D + m_nStrips + 3);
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

    // Handles the rows completed so far that no thread has handled yet.
    void HandleCompletedRows()
    {
        std::lock_guard band(m_BandMutex);
        for (;;) {
            int nTarget;
            {
                std::lock_guard lock(m_Mutex);
                nTarget = m_nCompleted;
            }
            if (m_nHandled >= nTarget)
                return;
            while (m_nHandled < nTarget)
                RowComplete(m_nHandled++);
            {
                std::lock_guard lock(m_Mutex);
                m_nBandEnd = std::min(m_Run.nRows, nTarget - 1 + m_Run.nD + m_nStrips + 4);
                m_nGeneration.fetch_add(1, std::memory_order_release);
                if (m_nWaiting > 0)
                    m_Cv.notify_all();
            }
        }
    }

    bool IsDone(int r, int k) const
    {
        return m_UnitState[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_nStrips) +
                           static_cast<std::size_t>(k)] == 2;
    }

    // A waiting unit may start when the units above it and beside it above
    // are done, and, for an odd strip, its two neighbours in its own row;
    // and when every row it may reach is in the band.
    bool IsAssignable(int r, int k) const
    {
        if (m_nBandEnd < m_Run.nRows && r + m_Run.nD + 1 >= m_nBandEnd)
            return false;
        for (int j = std::max(0, k - 1); r > 0 && j <= std::min(m_nStrips - 1, k + 1); ++j)
            if (!IsDone(r - 1, j))
                return false;
        if (k % 2 == 1) {
            if (!IsDone(r, k - 1))
                return false;
            if (k + 1 < m_nStrips && !IsDone(r, k + 1))
                return false;
        }
        return true;
    }

    bool FindAssignable(int& nRow, int& nStrip) const
    {
        for (int r = m_nCompleted; r < m_Run.nRows; ++r) {
            bool bAllStarted = true;
            for (int nParity = 0; nParity < 2; ++nParity) {
                for (int k = nParity; k < m_nStrips; k += 2) {
                    if (m_UnitState[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_nStrips) +
                                    static_cast<std::size_t>(k)] != 0)
                        continue;
                    if (IsAssignable(r, k)) {
                        nRow = r;
                        nStrip = k;
                        return true;
                    }
                    bAllStarted = false;
                }
            }
            if (!bAllStarted)
                return false;
        }
        return false;
    }

    void Scan()
    {
        // Stars go to the inserter at the end of each unit, before the unit
        // counts as done: one wake-up per unit, in the order of the units.
        std::vector<CStarInfo> found;
        CStarScanner scanner(m_Run, [&found](const CStarInfo& star) { found.push_back(star); });
        for (;;) {
            if (m_Parms.CheckOpnInterrupt() != 0) {
                std::lock_guard lock(m_Mutex);
                m_bStop = true;
                m_Cv.notify_all();
                return;
            }
            int r = 0, k = 0;
            {
                std::unique_lock lock(m_Mutex);
                for (;;) {
                    if (m_bStop || m_nCompleted == m_Run.nRows)
                        return;
                    if (FindAssignable(r, k))
                        break;
                    // Units take microseconds: read level rows ahead, or
                    // watch for the next unit to finish for a while, before
                    // going to sleep.
                    const unsigned nGeneration = m_nGeneration.load(std::memory_order_acquire);
                    lock.unlock();
                    if (ReadAheadOne()) {
                        lock.lock();
                        continue;
                    }
                    bool bChanged = false;
                    for (int nSpin = 0; nSpin < 4000 && !bChanged; ++nSpin) {
                        if ((nSpin & 63) == 63)
                            std::this_thread::yield();
                        bChanged = m_nGeneration.load(std::memory_order_acquire) != nGeneration;
                    }
                    lock.lock();
                    if (bChanged || m_nGeneration.load(std::memory_order_relaxed) != nGeneration)
                        continue;
                    // Woken one at a time as units become free; the time-out
                    // only bounds the wait should a wake-up go to a thread
                    // that finds the unit already taken.
                    ++m_nWaiting;
                    m_Cv.wait_for(lock, std::chrono::milliseconds(20));
                    --m_nWaiting;
                }
                m_UnitState[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_nStrips) +
                            static_cast<std::size_t>(k)] = 1;
                // Wake one more thread when there is more work: waking one
                // at a time avoids a stampede of threads on every unit.
                int r2, k2;
                if (m_nWaiting > 0 && FindAssignable(r2, k2))
                    m_Cv.notify_one();
            }
            const int c0 = m_StripCol0[static_cast<std::size_t>(k)];
            const int c1 = m_StripCol1[static_cast<std::size_t>(k)];
            const int n = m_bMaskMode ? scanner.ScanMaskUnit(r, c0, c1) : scanner.ScanUnit(r, c0, c1);
            m_nCandidates += n;
            if (!found.empty()) {
                m_Queue.PushAll(found);
                found.clear();
                m_QueueEvent.Set();
            }
            bool bRowsCompleted = false;
            {
                std::lock_guard lock(m_Mutex);
                m_UnitState[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_nStrips) +
                            static_cast<std::size_t>(k)] = 2;
                ++m_RowDone[static_cast<std::size_t>(r)];
                m_nGeneration.fetch_add(1, std::memory_order_release);
                while (m_nCompleted < m_Run.nRows &&
                       m_RowDone[static_cast<std::size_t>(m_nCompleted)] == m_nStrips) {
                    ++m_nCompleted;
                    bRowsCompleted = true;
                }
                // At the end every waiting thread must wake up to leave.
                if (m_nCompleted == m_Run.nRows)
                    m_Cv.notify_all();
                else if (m_nWaiting > 0)
                    m_Cv.notify_one();
            }
            if (bRowsCompleted)
                HandleCompletedRows();
        }
    }

    // The only writer of the star array while the run lasts.
    void InsertStars(CCentroidAry& stars)
    {
        std::vector<CStarInfo> batch;
        auto drain = [&] {
            batch.clear();
            m_Queue.PopAll(batch);
            for (const CStarInfo& star : batch)
                stars.InsertStar(star, -1.0);
        };
        for (;;) {
            m_QueueEvent.Wait();
            m_QueueEvent.Reset();
            drain();
            if (!m_bInserterRunning.load())
                break;
        }
        drain();
    }

    tOpnThreadParms& m_Parms;
    const IStarImage& m_Image;
    tStarsMaskSpans& m_Mask;
    const bool m_bMaskMode;

    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::vector<std::uint8_t> m_UnitState;  // per unit: 0 waiting, 1 running, 2 done
    std::vector<int> m_RowDone;              // per row: units done
    int m_nCompleted = 0;                    // rows complete
    int m_nBandEnd = 0;                      // rows below this one are in the band
    int m_nWaiting = 0;                      // threads waiting for an assignable unit
    std::atomic<unsigned> m_nGeneration{0};  // counts changes that may free a unit
    bool m_bStop = false;
    std::atomic<long long> m_nCandidates{0};

    // Serialises the handling of completed rows, which happens in row order.
    std::mutex m_BandMutex;
    int m_nHandled = 0;                      // rows handled
    std::vector<std::vector<std::uint8_t>> m_StatePool;

    // Reading level rows ahead of the band.
    static constexpr int kReadAhead = 32;
    std::mutex m_ReadMutex;
    std::condition_variable m_ReadCv;
    bool m_bReadAhead = false;
    bool m_bReadStop = false;
    std::thread m_Reader;
    int m_nReadNext = 0;                                // next row to read
    int m_nReadLimit = 0;                               // rows below it may be read
    std::vector<std::vector<std::int32_t>> m_Ready;     // rows read, not yet in the band
    std::vector<std::vector<std::int32_t>> m_LevelPool; // buffers of rows that left the band

    CConcurrentQueue<CStarInfo> m_Queue;
    CManualResetEvent m_QueueEvent;
    std::atomic<bool> m_bInserterRunning{false};
};

}  // namespace

tOpnResult LocateStars(tOpnThreadParms& parms, const IStarImage& image, tStarsMaskSpans& maskSpans,
                       bool& bHasStarsMask, const tLocateStarsOptions& options)
{
    CQuenMarkDocData* pDoc = parms.m_pDocument;
    if (pDoc == nullptr)
        return Fail(parms, pDoc, bHasStarsMask, "No image to locate stars in");
    const bool bMaskMode = parms.m_nData != 0;
    const int H = image.Rows();
    const int W = image.Cols();

    if (image.SampleCount() == 0)
        return Fail(parms, pDoc, bHasStarsMask, "Image has no in-bounds pixels");
    if (H < 5 || W < 1)
        return Fail(parms, pDoc, bHasStarsMask, "Image is too small to locate stars");
    if (image.MaxValue() <= 0)
        return Fail(parms, pDoc, bHasStarsMask, "Image has no levels above 0");

    const COpnParms& op = pDoc->m_OpnParms;
    CLocateStarsRun run(parms, image, maskSpans, bMaskMode);
    tStarRun& r = run.m_Run;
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
    }
    if (lv.bStretch) {
        const int nScale = image.MaxValue() > 255 ? 65535 : 255;
        r.LinearOf.resize(static_cast<std::size_t>(nScale) + 1);
        for (int i = 0; i <= nScale; ++i)
            r.LinearOf[static_cast<std::size_t>(i)] = image.UnstretchLevel(i);
    }
    lv.nRange = lv.nP9999 - lv.nP01;
    if (lv.nRange < 2)
        lv.nRange = 1;
    r.nGap = static_cast<int>(std::floor(lv.nRange * r.dGap + 0.5));

    pDoc->m_Stars.DeleteAllStars();
    pDoc->m_Stars.SetFirstRow(0);
    pDoc->m_Stars.SetRowCount(H);

    if (!bMaskMode) {
        maskSpans.assign(static_cast<std::size_t>(H), {});
        // Noise test: is the background noise about the same at the 10, 50
        // and 90 percent levels? Then faint hills must rise twice as far.
        std::vector<double> means;
        std::vector<std::int64_t> counts;
        BuildNoiseTable(image, lv.bStretch, std::max(4, H / 250), std::max(4, W / 250),
                        std::min(kMaxScanThreads, std::max(1, parms.m_nProcessors)), means, counts);
        double dNoise[3] = {0.0, 0.0, 0.0};
        const int nPercents[3] = {10, 50, 90};
        const int nLevels[3] = {lv.nP10, lv.nP50, lv.nP90};
        for (int i = 0; i < 3; ++i) {
            const double dLimit = nPercents[i] + 5.0;
            if (image.PercentBelow(nLevels[i], lv.bStretch) > dLimit)
                continue;
            double dWeighted = 0.0;
            double dCount = 0.0;
            for (int x = nLevels[i]; x <= lv.nP9999 && x >= 0 && static_cast<std::size_t>(x) < means.size(); ++x) {
                const double n = static_cast<double>(counts[static_cast<std::size_t>(x)]);
                dWeighted += n * means[static_cast<std::size_t>(x)] / lv.nRange;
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
        maskSpans.resize(static_cast<std::size_t>(H));
        lv.bUniformNoise = r.dGap == 0.0;
    }
    lv.dFactor = lv.bUniformNoise || lv.bFlat ? 2.0 : 1.0;
    if (bMaskMode)
        r.pMaskSpans = &maskSpans;

    bool bCancelled = parms.CheckOpnInterrupt() != 0;
    bool bStarted = true;
    if (!bCancelled) {
        run.SetUpStrips();
        // The wavefront never runs more than every other strip of a row at
        // once, so threads beyond half the strips would only wait.
        const int nUseful = (run.m_nStrips + 1) / 2;
        const int nThreads = std::max(
            1, std::min({run.m_nStrips, nUseful, kMaxScanThreads, std::max(1, parms.m_nProcessors), H}));
        bStarted = run.Run(pDoc->m_Stars, nThreads, options);
        bCancelled = parms.IsCancelled() || !run.AllRowsDone();
    }
    r.State.clear();
    r.Level.clear();
    r.StateRows.clear();
    r.LevelRows.clear();
    if (!bStarted) {
        pDoc->m_Stars.DeleteAllStars();
        return Fail(parms, pDoc, bHasStarsMask, "Unable to start the star location threads");
    }

    if (!bCancelled && !pDoc->m_Stars.NormalizeBrightness(&parms))
        bCancelled = true;
    bHasStarsMask = !bCancelled;
    pDoc->m_bStarsLocated = !bCancelled;
    const tOpnResult result = bCancelled ? OpnCancelled : OpnOk;
    parms.Post(WM_STARS_DONE, result, 0);
    parms.m_OpnFinishedEvent.Set();
    return result;
}

tOpnResult LocateStarsProc(tOpnThreadParms& parms)
{
    CQuenMarkDocData* pDoc = parms.m_pDocument;
    if (pDoc == nullptr || pDoc->m_pImageData == nullptr || !pDoc->m_pImageData->m_bDataPresent ||
        pDoc->m_pImageData->m_pMx == nullptr) {
        bool bHasStarsMask = false;
        if (pDoc != nullptr && pDoc->m_pImageData != nullptr)
            bHasStarsMask = pDoc->m_pImageData->m_bHasStarsMask;
        const tOpnResult result = Fail(parms, pDoc, bHasStarsMask, "Image data are not loaded");
        return result;
    }
    CImageData& data = *pDoc->m_pImageData;
    const CImageDataStarImage image(data);
    CStarsMask& mask = data.m_StarsMask;
    if (parms.m_nData == 0)
        mask.InitEmpty(image.Rows(), image.Cols());
    mask.m_bRectTested = false;
    return LocateStars(parms, image, mask.m_Spans, data.m_bHasStarsMask);
}
