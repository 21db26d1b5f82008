#include "operations/CaptureDisplay.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"
#include "registration/workers/Register.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int kMaxCaptureThreads = 8;
// When the cache lacks fewer rows than this, starting threads costs more
// than drawing the rest on the worker's own thread.
constexpr int kMinThreadRows = 40;

// One result row: the display bytes of the source row, black where the
// source has no data, and the row's spans when the result's mask is not
// whole-image. The buffers and the memo belong to the calling thread.
struct tRowWriter {
    CImageData& source;
    CImageData& result;
    const tCaptureDisplayJob& job;
    unsigned nFlags;
    bool bSpans;

    struct tBuffers {
        std::vector<std::uint8_t> bgr;
        std::vector<std::uint8_t> inside;
        CImageData::tDisplayMemo memo;
    };

    void operator()(int r, tBuffers& buf) const
    {
        CImageMx& mx = *result.m_pMx;
        const int nCols = mx.m_nCols;
        const std::size_t n = static_cast<std::size_t>(std::max(nCols, 0));
        buf.bgr.assign(3 * n, 0);
        buf.inside.assign(n, 0);
        source.GetDisplayRow(r + job.nRowOffset, job.nColOffset, 1, nCols, buf.bgr.data(), buf.inside.data(), nFlags,
                             job.nInterpolation, &buf.memo);
        std::vector<int> unused;
        CSpanWriter spans(bSpans ? mx.m_CropMask.m_Spans[static_cast<std::size_t>(r)] : unused);
        for (int c = 0; c < nCols; ++c) {
            mx.SetPixelBytes(r, c, &buf.bgr[3 * static_cast<std::size_t>(c)]);
            if (bSpans)
                spans.Add(c, buf.inside[static_cast<std::size_t>(c)] != 0);
        }
    }
};

}  // namespace

tCaptureDisplayJob MakeCaptureDisplayJob(CQuenMarkDocData& result, CQuenMarkDocData& source)
{
    tCaptureDisplayJob job;
    job.pSource = source.m_pImageData.get();
    job.pResult = result.m_pImageData.get();
    job.nInterpolation = result.m_OpnParms.m_nCapInterpolation;
    job.strResultTitle = result.m_strName;
    if (job.pSource && job.pSource->m_pMx) {
        // The result was fitted to this box with trim: its first row and
        // column are the source position of the result's pixel (0, 0).
        CImageDesc desc(job.pSource->m_Desc);
        desc.FitToMask(job.pSource->m_pMx->m_CropMask, false);
        job.nRowOffset = desc.m_rcMaskBox.nFirstRow;
        job.nColOffset = desc.m_rcMaskBox.nFirstCol;
    }
    return job;
}

int CaptureDisplayOwnRows(bool bCacheInUse, int nCachedRow, int nRowOffset, int nResultRows)
{
    if (!bCacheInUse || nResultRows <= 0)
        return 0;
    // The marker counts source rows and -1 means none: the result rows whose
    // source rows are all filled, clamped to the result, so that no thread
    // is ever handed a row before the first.
    const std::int64_t nFilled = std::int64_t{nCachedRow} + 1 - nRowOffset;
    const int k = static_cast<int>(std::clamp<std::int64_t>(nFilled, 0, nResultRows));
    return k > nResultRows - kMinThreadRows ? nResultRows : k;
}

int CaptureDisplayThreads(int nProcessors, int nRowsLeft)
{
    return std::max(0, std::min({kMaxCaptureThreads, std::max(nProcessors, 1), nRowsLeft}));
}

unsigned CaptureDisplayFlags(const CImageData& source)
{
    // A raw image shown as its mosaic displays the raw samples; only one
    // shown in colour is demosaiced.
    return MXF_RGB | (IsBayerImage(source) && source.m_bShowColour ? unsigned{MXF_BAYER} : 0u);
}

tOpnResult CaptureDisplay(tOpnThreadParms& parms, const tCaptureDisplayJob& job)
{
    if (!job.pSource || !job.pSource->m_pMx || !job.pResult || !job.pResult->m_pMx) {
        // Nothing to read or nowhere to write: no rows, as after a stop.
        parms.SetCancelled();
        return OpnCancelled;
    }
    if (!parms.IsCancelled())
        parms.Post(tRowsProgressMsg{-1, true});
    CImageData& source = *job.pSource;
    CImageData& result = *job.pResult;
    CImageMx& mx = *result.m_pMx;
    const int nRows = std::max(mx.m_nRows, 0);

    // The result's mask is whole-image exactly when the source's is;
    // otherwise every row rebuilds its spans from the source's data.
    mx.m_CropMask.InitWhole(mx.m_nRows, mx.m_nCols);
    mx.m_CropMask.m_bWhole = source.m_pMx->m_CropMask.IsRectangular(false, false);
    mx.m_CropMask.m_bRectTested = false;
    result.m_bStatsDone = false;

    const unsigned nFlags = CaptureDisplayFlags(source);
    const tRowWriter writer{source, result, job, nFlags, !mx.m_CropMask.m_bWhole};
    if (parms.IsCancelled())
        return OpnCancelled;

    // The rows the display cache already holds are cheap: drawn here,
    // before any thread exists. A cancel takes effect after them.
    const CImageMx& src = *source.m_pMx;
    const bool bCacheInUse = src.m_bDisplayCache && src.HasCacheBytes() && (nFlags & MXF_BAYER);
    const int k = CaptureDisplayOwnRows(bCacheInUse, src.m_nCachedRow.load(), job.nRowOffset, nRows);
    {
        tRowWriter::tBuffers buf;
        for (int r = 0; r < k; ++r) {
            writer(r, buf);
            result.m_nLastReadyRow.store(r);
            if (!parms.IsCancelled())
                parms.Post(tRowsProgressMsg{r, true});
        }
    }
    if (parms.IsCancelled())
        return OpnCancelled;

    const int nLeft = nRows - k;
    if (nLeft > 0) {
        const int n = CaptureDisplayThreads(parms.m_nProcessors, nLeft);
        std::vector<tRowWriter::tBuffers> buffers(static_cast<std::size_t>(n));
        auto rowFn = [&](int t, int i) { writer(k + i, buffers[static_cast<std::size_t>(t)]); };
        auto beforeBatch = [&](int next) {
            if (parms.IsCancelled())
                return;
            parms.Post(tRowsProgressMsg{k + next - 1, true});
            result.m_nLastReadyRow.store(k + next - 1);
        };
        RunRowBatches(parms, n, nLeft, rowFn, beforeBatch, job.nFailThreadStart);
        if (parms.IsCancelled())
            return OpnCancelled;
        parms.Post(tRowsProgressMsg{nRows - 1, true});
        result.m_nLastReadyRow.store(nRows - 1);
    }
    return parms.IsCancelled() ? OpnCancelled : OpnOk;
}

tOpnResult CaptureDisplayProc(tOpnThreadParms& parms)
{
    const tCaptureDisplayJob* pJob = OpnJob<tCaptureDisplayJob>(parms);
    if (!pJob)
        return OpnFailed;
    return CaptureDisplay(parms, *pJob);
}
