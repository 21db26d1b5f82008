#include "operations/Merge.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"

#include <algorithm>

namespace {

const char* const kCaption = "Merge";

} // namespace

tMergeJob MakeMergeJob(CQuenMarkDocData& result, const CQuenMarkDocData* pRed, const CQuenMarkDocData* pGreen,
                       const CQuenMarkDocData* pBlue)
{
    tMergeJob job;
    const CQuenMarkDocData* docs[3] = {pRed, pGreen, pBlue};
    for (std::size_t i = 0; i < 3; ++i)
        job.sources[i] = docs[i] ? docs[i]->m_pImageData.get() : nullptr;
    job.nInterpolation = result.m_OpnParms.m_nMergeInterpolation;
    job.pResult = result.m_pImageData.get();
    job.strResultTitle = result.m_strName;
    return job;
}

tPhysicalSize MergePhysicalSize(const CImageDesc& desc)
{
    tPhysicalSize size;
    if (desc.m_nXRes != 0)
        size.dHeight = static_cast<double>(desc.m_nHeight) / desc.m_nXRes;
    if (desc.m_nYRes != 0)
        size.dWidth = static_cast<double>(desc.m_nWidth) / desc.m_nYRes;
    return size;
}

tOpnResult Merge(tOpnThreadParms& parms, const tMergeJob& job)
{
    if (!job.pResult || !job.pResult->m_pMx)
        return FinishOpn(parms, OpnFailed, WM_OPN_DONE);
    CImageData& result = *job.pResult;
    CImageMx& mx = *result.m_pMx;
    struct tRead {
        const CImageData* pImage = nullptr;
        int dr = 0, dc = 0, nShift = 0;
        bool bBayer = false;
    };
    // Read blue first, then green, then red; the triple takes them in that
    // order (blue, green, red).
    std::array<tRead, 3> reads;
    for (int k = 0; k < 3; ++k) {
        const CImageData* p = job.sources[static_cast<std::size_t>(2 - k)];
        if (!p)
            continue;
        if (!p->m_pMx) {
            ShowOpnFailure(parms, ImageMessage(job.strResultTitle, "A source image is no longer loaded"), kCaption);
            return FinishOpn(parms, OpnFailed, WM_OPN_DONE);
        }
        reads[static_cast<std::size_t>(k)] = {p, result.m_Desc.m_nOriginRow - p->m_Desc.m_nOriginRow,
                                              result.m_Desc.m_nOriginCol - p->m_Desc.m_nOriginCol,
                                              result.m_Desc.m_nBits - p->m_Desc.m_nBits, IsBayerImage(*p)};
    }
    const bool bAnySource = std::any_of(reads.begin(), reads.end(), [](const tRead& s) { return s.pImage != nullptr; });
    PrepareSpanMask(result);
    bool bAny = false;
    for (int r = 0; r < mx.m_nRows && !parms.CheckOpnInterrupt(); ++r) {
        CSpanWriter spans(mx.m_CropMask.m_Spans[static_cast<std::size_t>(r)]);
        for (int c = 0; c < mx.m_nCols; ++c) {
            std::uint16_t out[3] = {0, 0, 0};
            // Without any source nothing is in bounds.
            bool bIn = bAnySource;
            for (int k = 0; k < 3 && bIn; ++k) {
                const tRead& s = reads[static_cast<std::size_t>(k)];
                if (!s.pImage)
                    continue;
                std::uint16_t v[3];
                if (s.bBayer) {
                    bIn = s.pImage->m_pMx->GetBayerPixelWords(r + s.dr, c + s.dc, v, MXF_GREY | MXF_BAYER,
                                                              job.nInterpolation, std::min(s.nShift, 0)) != 0;
                    // The demosaicing getter shifts only to the right; a
                    // source of fewer bits is scaled up here like the others.
                    if (s.nShift > 0)
                        v[0] = static_cast<std::uint16_t>(std::min<unsigned>(unsigned{v[0]} << s.nShift, 0xFFFFu));
                } else {
                    bIn = s.pImage->m_pMx->GetPixelWords(r + s.dr, c + s.dc, v, MXF_GREY, s.nShift) != 0;
                }
                out[k] = v[0];
            }
            if (!bIn)
                out[0] = out[1] = out[2] = 0;
            mx.SetPixelWords(r, c, out);
            spans.Add(c, bIn);
            bAny = bAny || bIn;
        }
        if (!parms.IsCancelled())
            parms.Post(WM_ROWS_PROGRESS, r, 1);
        result.m_nLastReadyRow.store(r);
    }
    if (parms.IsCancelled())
        return FinishOpn(parms, OpnCancelled, WM_OPN_DONE);
    if (!bAny) {
        ShowOpnFailure(parms, ImageMessage(job.strResultTitle, "Image has no in-bounds pixels"), kCaption);
        return FinishOpn(parms, OpnFailed, WM_OPN_DONE);
    }
    return FinishOpn(parms, OpnOk, WM_OPN_DONE);
}

tOpnResult MergeProc(tOpnThreadParms& parms)
{
    const tMergeJob* pJob = OpnJob<tMergeJob>(parms);
    if (!pJob)
        return FinishOpn(parms, OpnFailed, WM_OPN_DONE);
    return Merge(parms, *pJob);
}
