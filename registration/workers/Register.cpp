#include "registration/workers/Register.h"

#include "imagedata/ImageData.h"
#include "imagedata/ImageMx.h"
#include "imagedata/PixelFlags.h"
#include "platform/MessageTarget.h"
#include "platform/ParallelBands.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kMaxRowThreads = 32;
constexpr unsigned kRegisterBoxFlags = MbUsePolicy | MbIconExclamation;  // 0x1030
const char* const kCaption = "Register";

std::string ImageMessage(const std::string& strTitle, const char* pText)
{
    return "Image: " + strTitle + "\r\n\r\n" + pText;
}

void ShowFailure(tOpnThreadParms& parms, const std::string& strText)
{
    if (parms.m_pApp)
        parms.m_pApp->AppMessageBox(strText, kCaption, kRegisterBoxFlags);
}

int ThreadCount(const tOpnThreadParms& parms, int nRows)
{
    return std::max(1, std::min({kMaxRowThreads, std::max(parms.m_nProcessors, 1), nRows}));
}

}  // namespace

// ---- Decisions -----------------------------------------------------------

int RegisterBinFactor(double dScale, bool bBayer)
{
    if (!std::isfinite(dScale))
        return 0;
    if (bBayer)
        return dScale >= 3.0 ? static_cast<int>(std::floor(0.5 + 0.5 * dScale)) : 0;
    return dScale >= 1.5 ? static_cast<int>(std::floor(0.5 + dScale)) : 0;
}

int LowerDisplaceCode(int nCode, int nCells)
{
    if (nCells < 3)
        return -1;
    int I = 5 - std::clamp(nCode, 1, 5);
    while (I - 1 >= 0 && I * (I + 1) / 2 >= nCells)
        --I;
    return 5 - I;
}

int SplineOrderFor(const CShiftMx& grid)
{
    const int nRows = grid.GetRowCount(), nCols = grid.GetColCount();
    if (nRows < 2 || nCols < 2)
        return 0;
    return nRows < 3 || nCols < 3 ? 2 : 3;
}

void BinShiftGrid(const CShiftMx& grid, int f, CShiftMx& out)
{
    const double d = f;
    auto bin = [f](const std::vector<int>& bounds) {
        std::vector<int> binned(bounds.size());
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            binned[i] = bounds[i] / f;
            // Integer division can merge close boundaries; a cell of zero
            // width would give coincident spline knots.
            if (i > 0 && binned[i] <= binned[i - 1])
                binned[i] = binned[i - 1] + 1;
        }
        return binned;
    };
    out.InitBounds(bin(grid.RowBounds()), bin(grid.ColBounds()));
    for (int i = 0; i < grid.GetRowCount(); ++i)
        for (int j = 0; j < grid.GetColCount(); ++j) {
            CShiftVector cell = grid.Cell(i, j);
            cell.m_position = (1.0 / d) * cell.m_position;
            cell.m_shift = (1.0 / d) * cell.m_shift;
            out.Cell(i, j) = cell;
            out.Predicted(i, j) = (1.0 / d) * grid.Predicted(i, j);
        }
    out.m_nRejectedCount = grid.m_nRejectedCount;
    out.m_nInitialImageStars = grid.m_nInitialImageStars;
    out.m_nImageStars = grid.m_nImageStars;
    out.m_dInverseScale = grid.m_dInverseScale;
    out.m_dMeanError = grid.m_dMeanError;
    out.m_nAccepted = grid.m_nAccepted;
    out.ComputeValidDistances();
}

// ---- Row threads ---------------------------------------------------------

namespace {

// The rows shared out among the row threads. A thread claims the next row
// as soon as it has finished its last one, so no thread waits for a slower
// one; the worker's thread follows the contiguous prefix of finished rows
// and grants rows ahead of it only after each interrupt check, so that a
// pause or a stop holds the threads within a bounded distance.
class CRowQueue {
public:
    CRowQueue(int nRows, int nGranted) : m_nRows(nRows), m_done(static_cast<std::size_t>(nRows)), m_nGranted(nGranted)
    {
        for (std::atomic<unsigned char>& d : m_done)
            d.store(0, std::memory_order_relaxed);
    }

    // The next row to work on; -1 when there are no more (all rows taken,
    // or a stop). Waits while the rows up to the grant are all taken.
    int Claim()
    {
        int nRow = m_nNext.load(std::memory_order_relaxed);
        for (;;) {
            if (m_bStop.load(std::memory_order_acquire) || nRow >= m_nRows)
                return -1;
            if (nRow >= m_nGranted.load(std::memory_order_acquire)) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cvGrant.wait(lock, [&] {
                    return m_bStop.load(std::memory_order_acquire) || nRow < m_nGranted.load(std::memory_order_acquire);
                });
                nRow = m_nNext.load(std::memory_order_relaxed);
                continue;
            }
            if (m_nNext.compare_exchange_weak(nRow, nRow + 1, std::memory_order_relaxed))
                return nRow;
        }
    }

    // Marks a claimed row finished; wakes the worker's thread when it waits
    // for this row.
    void Finish(int nRow)
    {
        m_done[static_cast<std::size_t>(nRow)].store(1, std::memory_order_seq_cst);
        if (m_nAwaited.load(std::memory_order_seq_cst) == nRow) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
            }
            m_cvDone.notify_one();
        }
    }

    // Lets rows below nGranted be claimed.
    void Grant(int nGranted)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nGranted.store(std::min(nGranted, m_nRows), std::memory_order_release);
        }
        m_cvGrant.notify_all();
    }

    // No more rows are handed out; rows in hand are finished.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop.store(true, std::memory_order_release);
        }
        m_cvGrant.notify_all();
    }

    // A row thread failed: no more rows, and the worker's thread stops
    // waiting for rows that will never be finished.
    void Fail()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bFailed.store(true, std::memory_order_seq_cst);
            m_bStop.store(true, std::memory_order_release);
        }
        m_cvGrant.notify_all();
        m_cvDone.notify_all();
    }

    // Waits until rows 0 .. nEnd - 1 have all been finished; false when a
    // row thread failed first.
    bool WaitForPrefix(int nEnd)
    {
        for (; m_nPrefix < nEnd; ++m_nPrefix) {
            std::atomic<unsigned char>& d = m_done[static_cast<std::size_t>(m_nPrefix)];
            if (d.load(std::memory_order_acquire))
                continue;
            m_nAwaited.store(m_nPrefix, std::memory_order_seq_cst);
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cvDone.wait(lock, [&] {
                return d.load(std::memory_order_seq_cst) != 0 || m_bFailed.load(std::memory_order_seq_cst);
            });
            if (m_bFailed.load(std::memory_order_seq_cst)) {
                m_nAwaited.store(-1, std::memory_order_relaxed);
                return false;
            }
            m_nAwaited.store(-1, std::memory_order_relaxed);
        }
        return true;
    }

private:
    const int m_nRows;
    std::vector<std::atomic<unsigned char>> m_done;
    std::atomic<int> m_nNext{0};
    std::atomic<int> m_nGranted;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFailed{false};
    std::atomic<int> m_nAwaited{-1};
    int m_nPrefix = 0;  // the worker's thread's own
    std::mutex m_mutex;
    std::condition_variable m_cvGrant;
    std::condition_variable m_cvDone;
};

void RowThreadProc(CRowQueue& queue, int nIndex, const std::function<void(int, int)>& rowFn)
{
    try {
        for (int nRow = queue.Claim(); nRow >= 0; nRow = queue.Claim()) {
            rowFn(nIndex, nRow);
            queue.Finish(nRow);
        }
    } catch (...) {
        queue.Fail();
        throw;
    }
}

// How far the threads may run ahead of the finished prefix: at least this
// many batches of the thread count, and at least half the rows. A row thread
// the system holds back (on a loaded machine a preempted thread can be off
// its core for several milliseconds, longer than a few batches take) must
// not stop the others: a short lead made every thread wait for the slowest
// and resampling ran at a fraction of its rate. A pause still holds the
// threads within that lead.
constexpr int kBatchesAhead = 16;

int RowsAhead(int n, int nRows)
{
    return std::max(kBatchesAhead * n, nRows / 2);
}

}  // namespace

int RunRowBatches(tOpnThreadParms& parms, int n, int nRows, const std::function<void(int, int)>& rowFn,
                  const std::function<void(int)>& beforeBatch, int nFailThreadStart)
{
    n = std::min(n, nRows);
    if (n <= 0)
        return 0;
    // The first batch goes out before the first interrupt check.
    CRowQueue queue(nRows, n);
    // A batch boundary every n rows: at each the interrupt is checked, more
    // rows are granted and, once every row before the boundary is finished,
    // beforeBatch reports it, so progress is reported in order. After a
    // stop (or a failure here) the rows in hand are finished and no more are
    // taken; otherwise every row has been granted and the threads end when
    // all are taken.
    auto coordinate = [&](int nUsed) {
        // The rows are shared among the threads that started; fewer than
        // asked for means the system is short of threads, and the
        // operation is cancelled rather than run slowly.
        if (nUsed < n)
            parms.SetCancelled();
        bool bStopped = false;
        try {
            for (int next = n; nUsed > 0 && next < nRows && !parms.IsCancelled(); next += n) {
                if (parms.CheckOpnInterrupt()) {
                    bStopped = true;
                    break;
                }
                queue.Grant(next + RowsAhead(n, nRows));
                if (!queue.WaitForPrefix(next))
                    break;  // the runner rethrows the row's exception
                beforeBatch(next);
            }
        } catch (...) {
            queue.Stop();
            throw;
        }
        if (bStopped || parms.IsCancelled())
            queue.Stop();
    };
    return RunOnThreads(
        n, [&](int i) { RowThreadProc(queue, i, rowFn); }, coordinate, nFailThreadStart);
}

// ---- Demosaicing and binning ---------------------------------------------

namespace {

// Runs a per-pixel fill of dst's rows on row threads, recording each row's
// in-bounds spans in dst's crop mask. pixel(row, column, out) returns the
// in-bounds state of the pixel and fills out (blue, green, red).
template <class Pixel>
bool FillRows(CImageMx& dst, tOpnThreadParms& parms, Pixel&& pixel)
{
    const int nRows = dst.m_nRows, nCols = dst.m_nCols;
    if (dst.m_CropMask.m_Spans.size() < static_cast<std::size_t>(nRows))
        dst.m_CropMask.m_Spans.resize(static_cast<std::size_t>(nRows));
    auto rowFn = [&](int, int nRow) {
        std::vector<int>& spans = dst.m_CropMask.m_Spans[static_cast<std::size_t>(nRow)];
        spans.clear();
        bool bPrev = false;
        for (int c = 0; c < nCols; ++c) {
            std::uint16_t px[3] = {0, 0, 0};
            const bool bIn = pixel(nRow, c, px);
            dst.SetPixelWords(nRow, c, px);
            if (bIn != bPrev) {
                spans.push_back(c);
                bPrev = bIn;
            }
        }
    };
    auto beforeBatch = [&](int next) {
        if (!parms.IsCancelled())
            parms.Post(tStepProgressMsg{next, nRows});
    };
    RunRowBatches(parms, ThreadCount(parms, nRows), nRows, rowFn, beforeBatch);
    dst.m_CropMask.m_bRectTested = false;
    return !parms.IsCancelled();
}

}  // namespace

bool DemosaicImage(const CImageMx& src, CImageMx& dst, tOpnThreadParms& parms)
{
    return FillRows(dst, parms, [&](int r, int c, std::uint16_t px[3]) {
        return src.GetBayerPixelWords(r, c, px, MXF_RED | MXF_GREEN | MXF_BLUE | MXF_BAYER, 2, 0) != 0;
    });
}

bool BinImage(const CImageMx& src, CImageMx& dst, int f, tOpnThreadParms& parms)
{
    f = std::max(f, 1);
    return FillRows(dst, parms, [&](int i, int j, std::uint16_t px[3]) {
        std::uint64_t sum[3] = {0, 0, 0};
        int nCount = 0;
        for (int r = i * f; r < i * f + f; ++r)
            for (int c = j * f; c < j * f + f; ++c) {
                std::uint16_t v[3];
                if (!src.GetPixelWords(r, c, v, MXF_RED | MXF_GREEN | MXF_BLUE, 0))
                    continue;
                ++nCount;
                for (int k = 0; k < 3; ++k)
                    sum[k] += v[k];
            }
        if (nCount == 0 || 2 * nCount < f * f)
            return false;
        for (int k = 0; k < 3; ++k)
            px[k] = static_cast<std::uint16_t>(sum[k] / static_cast<std::uint64_t>(nCount));
        return true;
    });
}

// ---- The worker ----------------------------------------------------------

namespace {

// The source as the worker samples it: the document's own image and map,
// or binned copies that the worker owns for the run.
struct tWorkingSource {
    const CImageMx* pImage = nullptr;
    const CRegMap* pMap = nullptr;
    double dWidth = 0.0;  // the width the map's mirror uses
    CShiftMx grid;
    std::unique_ptr<CImageData> pBinned;
    std::unique_ptr<CRegMap> pBinnedMap;
};

// Bins the source when its map shrinks it by 1.5 or more (3 for a Bayer
// image). False when cancelled.
bool PrepareSource(tOpnThreadParms& parms, const CImageData& image, const CRegMap& map, const CShiftMx& grid,
                   tWorkingSource& ws)
{
    const CImageMx& mx = *image.m_pMx;
    const bool bBayer = IsBayerImage(image);
    const int f = RegisterBinFactor(map.Forward().GetScale(), bBayer);
    ws.pImage = &mx;
    ws.pMap = &map;
    ws.dWidth = image.m_Desc.m_nWidth;
    if (f < 2) {
        ws.grid = grid;
        return !parms.IsCancelled();
    }

    ws.pBinnedMap = std::make_unique<CRegMap>(map);
    ws.pBinnedMap->Forward().ScaleBy(f);
    if (ws.pBinnedMap->HasSecondPair())
        ws.pBinnedMap->SecondForward().Scale(f);

    CImageDesc desc(image.m_Desc);
    desc.m_nWidth = image.m_Desc.m_nWidth / f;
    desc.m_nHeight = image.m_Desc.m_nHeight / f;
    if (bBayer) {
        desc.m_nChannels = 3;
        desc.m_nBayerPattern = -1;
    }
    const tCoreSettings settings = parms.m_pApp ? parms.m_pApp->Settings() : tCoreSettings{};
    ws.pBinned = std::make_unique<CImageData>(1, &desc, settings);
    CImageMx& binned = *ws.pBinned->m_pMx;
    binned.m_CropMask.InitWhole(desc.m_nHeight, desc.m_nWidth);
    binned.m_CropMask.m_bWhole = false;

    if (bBayer) {
        CImageDesc full(image.m_Desc);
        full.m_nChannels = 3;
        full.m_nBayerPattern = -1;
        CImageData demosaiced(1, &full, settings);
        CImageMx& dm = *demosaiced.m_pMx;
        dm.m_CropMask.InitWhole(full.m_nHeight, full.m_nWidth);
        dm.m_CropMask.m_bWhole = false;
        if (!DemosaicImage(mx, dm, parms) || !BinImage(dm, binned, f, parms))
            return false;
    } else if (!BinImage(mx, binned, f, parms)) {
        return false;
    }
    if (parms.IsCancelled())
        return false;
    // Every block in bounds (the usual case, a source without a crop) is
    // the same mask as a whole-image one, which the fast sampler takes.
    CMask& mask = binned.m_CropMask;
    if (std::all_of(mask.m_Spans.begin(), mask.m_Spans.end(),
                    [](const CMask::tSpanList& spans) { return spans == CMask::tSpanList{0}; }))
        mask.InitWhole(mask.m_nRows, mask.m_nCols);
    BinShiftGrid(grid, f, ws.grid);
    ws.pImage = &binned;
    ws.pMap = ws.pBinnedMap.get();
    ws.dWidth = static_cast<double>(image.m_Desc.m_nWidth) / f;
    return true;
}

// The displacement function the source's parameters ask for, lowered to
// what the grid can carry; null when the grid has too little data. The
// displace-function code is written back when it is lowered.
std::unique_ptr<CDisplaceFn> MakeDisplaceFn(const tWorkingSource& ws, const tDestRect& rcDest, COpnParms& parms)
{
    const CShiftMx& grid = ws.grid;
    if (grid.GetRowCount() < 1 || grid.GetColCount() < 1)
        return nullptr;
    const tGridRect rcGrid{grid.RowBounds().front(), grid.ColBounds().front(), grid.RowBounds().back(),
                           grid.ColBounds().back()};
    const int nInterpolation = parms.m_nRegInterpolation == 2 ? 2 : 1;
    if (parms.m_nDisplaceFn != 0) {
        const int nCode = LowerDisplaceCode(parms.m_nDisplaceFn, grid.GetRowCount() * grid.GetColCount());
        if (nCode < 0)
            return nullptr;
        parms.m_nDisplaceFn = nCode;
        return std::make_unique<CDisplaceFnPoly>(ws.dWidth, rcGrid, rcDest, *ws.pMap, nCode, nInterpolation);
    }
    const int nOrder = SplineOrderFor(grid);
    if (nOrder == 0)
        return nullptr;
    return std::make_unique<CDisplaceFnSpline>(ws.dWidth, rcGrid, rcDest, *ws.pMap, nOrder, nInterpolation);
}

// Resamples every row of the result on the row threads. True when any
// pixel was in bounds.
bool ResampleRows(tOpnThreadParms& parms, CImageData& result, const CImageMx& source, const CDisplaceFn& fn,
                  const CVector& offset, int nFailThreadStart)
{
    CImageMx& mx = *result.m_pMx;
    const int nRows = mx.m_nRows;
    const int n = ThreadCount(parms, nRows);
    struct tThreadState {
        CDisplaceFn::tRowScratch scratch;
        std::size_t nLastSpans = 0;
        bool bInBounds = false;
    };
    std::vector<tThreadState> states(static_cast<std::size_t>(n));
    auto rowFn = [&](int nThread, int nRow) {
        tThreadState& st = states[static_cast<std::size_t>(nThread)];
        std::vector<int>& spans = mx.m_CropMask.m_Spans[static_cast<std::size_t>(nRow)];
        // Sized like the thread's own last row: the row above may still be
        // written by another thread.
        spans.reserve(st.nLastSpans);
        if (fn.ResampleRow(source, mx, nRow, offset, st.scratch, spans))
            st.bInBounds = true;
        st.nLastSpans = spans.size();
    };
    auto beforeBatch = [&](int next) {
        if (parms.IsCancelled())
            return;
        parms.Post(tRowsProgressMsg{next - 1, true});
        result.m_nLastReadyRow.store(next - 1);
    };
    RunRowBatches(parms, n, nRows, rowFn, beforeBatch, nFailThreadStart);
    if (!parms.IsCancelled()) {
        parms.Post(tRowsProgressMsg{nRows - 1, true});
        result.m_nLastReadyRow.store(nRows - 1);
    }
    mx.m_CropMask.m_bRectTested = false;
    result.m_bStatsDone = false;
    return std::any_of(states.begin(), states.end(), [](const tThreadState& s) { return s.bInBounds; });
}

// The outcome; the operation runner posts the done message.
tOpnResult Finish(tOpnThreadParms&, tOpnResult result)
{
    return result;
}

}  // namespace

tOpnResult Register(tOpnThreadParms& parms, IRegisterResultDoc& resultDoc, const tRegisterOptions& options)
{
    if (!parms.IsCancelled())
        parms.Post(tRowsProgressMsg{-1, true});

    // The source: the first source entry of the result's history record.
    // A document that has closed since the request was made is not there
    // any more; only the entry's title is left.
    IOpnRecord* pRec = resultDoc.GetOpnRec();
    tOpnDocRec* pSourceRec = pRec ? pRec->FindDocRec(2) : nullptr;
    IRegisterSourceDoc* pSource = pSourceRec ? pSourceRec->pDoc : nullptr;
    const CImageData* pImage = pSource ? pSource->Image() : nullptr;
    if (!pSource || !pImage || !pImage->m_pMx) {
        ShowFailure(parms, ImageMessage(pSourceRec ? pSourceRec->strTitle : resultDoc.Title(),
                                        "The source image is no longer open"));
        return Finish(parms, OpnFailed);
    }
    const CRegMap* pMap = pSource->RegMap();
    if (!pMap) {
        ShowFailure(parms, "Registration function has not yet been computed for this image");
        return Finish(parms, OpnFailed);
    }
    CImageData* pResult = resultDoc.Image();
    if (!pResult || !pResult->m_pMx) {
        ShowFailure(parms, ImageMessage(resultDoc.Title(), "Registered image is empty"));
        return Finish(parms, OpnFailed);
    }

    CImageData& result = *pResult;
    tWorkingSource ws;
    if (!PrepareSource(parms, *pImage, *pMap, pSource->ShiftMx(), ws) || parms.IsCancelled())
        return Finish(parms, OpnCancelled);

    const std::array<int, 4> rc = pSource->Registered();
    const std::array<int, 2> off = pSource->RegOffset();
    const tDestRect rcDest{rc[0] - off[0], rc[1] - off[1], rc[2] - off[0], rc[3] - off[1]};
    std::unique_ptr<CDisplaceFn> pFn = MakeDisplaceFn(ws, rcDest, pSourceRec->parms);
    // A spline that cannot be laid out on the grid maps nothing; that is
    // the same lack of data as a grid too small for any function.
    if (!pFn || (!pFn->Build(ws.grid) && dynamic_cast<CDisplaceFnSpline*>(pFn.get()))) {
        ShowFailure(parms, ImageMessage(pSource->Title(), "Not enough data from which to build registration function"));
        return Finish(parms, OpnFailed);
    }
    const CDisplaceFn& fn = *pFn;
    resultDoc.SetDisplaceFn(std::move(pFn));
    if (parms.m_pApp)
        parms.m_pApp->SetStatusText("Registering image...");

    CImageMx& mx = *result.m_pMx;
    mx.SetDimensions(result.m_Desc.m_nHeight, result.m_Desc.m_nWidth);
    mx.m_CropMask.InitWhole(result.m_Desc.m_nHeight, result.m_Desc.m_nWidth);
    mx.m_CropMask.m_bWhole = false;
    const CVector offset{static_cast<double>(result.m_Desc.m_nOriginRow - off[0]),
                         static_cast<double>(result.m_Desc.m_nOriginCol - off[1])};
    const bool bInBounds = ResampleRows(parms, result, *ws.pImage, fn, offset, options.nFailThreadStart);

    if (parms.IsCancelled())
        return Finish(parms, OpnCancelled);
    if (!bInBounds) {
        ShowFailure(parms, ImageMessage(resultDoc.Title(), "Registered image has no in-bounds pixels"));
        return Finish(parms, OpnFailed);
    }
    return Finish(parms, OpnOk);
}

tOpnResult RegisterProc(tOpnThreadParms& parms)
{
    const tRegisterData* pData = parms.m_Data.Get<tRegisterData>();
    if (pData == nullptr || pData->pResult == nullptr)
        return Finish(parms, OpnFailed);
    return Register(parms, *pData->pResult);
}
