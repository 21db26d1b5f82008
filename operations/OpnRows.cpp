/*
 * Shared running and ending of row-based operations. An operation either hands its rows to
 * RunOpnRows, which spreads them over threads in batches, or loops itself and calls ResultRowDone
 * after each row. Both keep the posted progress and the last ready row in step.
 */
#include "operations/OpnRows.h"

#include "imagedata/ImageData.h"
#include "platform/MessageTarget.h"
#include "registration/workers/Register.h"

namespace {

constexpr int kMaxRowThreads = 32;

}  // namespace

int OpnRowThreads(const tOpnThreadParms& parms, int nRows)
{
    // Eight processors and five rows give 5 threads; zero rows still give 1.
    return std::max(1, std::min({kMaxRowThreads, std::max(parms.m_nProcessors, 1), nRows}));
}

bool RunOpnRows(tOpnThreadParms& parms, CImageData& result, int nThreads, bool bFirstProgress,
                const std::function<void(int, int)>& rowFn, int nFailThreadStart)
{
    const int nRows = result.m_pMx ? result.m_pMx->m_nRows : 0;
    if (bFirstProgress && !parms.IsCancelled())
        parms.Post(tRowsProgressMsg{-1, true});
    // Here next is the first row not yet computed, so next = 64 reports row 63 as the last one
    // ready.
    auto beforeBatch = [&](int next) {
        if (parms.IsCancelled())
            return;
        parms.Post(tRowsProgressMsg{next - 1, true});
        result.m_nLastReadyRow.store(next - 1);
    };
    if (nRows > 0)
        RunRowBatches(parms, std::min(nThreads, nRows), nRows, rowFn, beforeBatch, nFailThreadStart);
    if (parms.IsCancelled())
        return false;
    parms.Post(tRowsProgressMsg{nRows - 1, true});
    result.m_nLastReadyRow.store(nRows - 1);
    return true;
}

void PrepareSpanMask(CImageData& result)
{
    CImageMx& mx = *result.m_pMx;
    mx.m_CropMask.InitWhole(mx.m_nRows, mx.m_nCols);
    // While this flag is set, ForEachPresentRun takes whole rows and ignores the spans.
    mx.m_CropMask.m_bWhole = false;
    mx.m_CropMask.m_bRectTested = false;
    result.m_bStatsDone = false;
}

std::string ImageMessage(const std::string& strTitle, const std::string& strText)
{
    return "Image: " + strTitle + "\n\n" + strText;
}

void ShowOpnFailure(tOpnThreadParms& parms, const std::string& strText, const std::string& strCaption)
{
    if (parms.m_pApp)
        parms.m_pApp->AppMessageBox(strText, strCaption, MbOk | MbIconExclamation | MbUsePolicy);
}

void ResultRowDone(tOpnThreadParms& parms, CImageData& result, int nRow)
{
    if (!parms.IsCancelled())
        parms.Post(tRowsProgressMsg{nRow, true});
    // This is stored even after a cancel, since the row itself is complete.
    result.m_nLastReadyRow.store(nRow);
}

tOpnResult EndOfResultRows(tOpnThreadParms& parms, bool bAnyData, const std::string& strTitle,
                           const std::string& strCaption)
{
    // The cancel is tested first because a run stopped early may have met no data yet, which is no
    // failure to report.
    if (parms.IsCancelled())
        return OpnCancelled;
    if (!bAnyData) {
        ShowOpnFailure(parms, ImageMessage(strTitle, "Image has no in-bounds pixels"), strCaption);
        return OpnFailed;
    }
    return OpnOk;
}
