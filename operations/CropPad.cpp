/*
 * Copies a rectangle of the source into the result one pixel at a time on the worker's own thread,
 * recording in the result's spans which pixels had source data. MakeCropPadJob gathers the
 * pointers at launch and CropPad does the work. Stars and stars mask go no further than the job's
 * carry until ApplyCropPadCarry moves them into the result document, which has to happen after the
 * worker has ended.
 */
#include "operations/CropPad.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"

namespace {

const char* const kCaption = "Crop/Pad";

// The fitting is done on a copy of the description, so the image's own mask box stays as it was.
tImageRect MaskBox(const CImageData& image)
{
    CImageDesc desc(image.m_Desc);
    desc.FitToMask(image.m_pMx->m_CropMask, false);
    return desc.m_rcMaskBox;
}

}  // namespace

// The job holds pointers into both documents, not copies, so their images and stars have to
// outlive it.
tCropPadJob MakeCropPadJob(CQuenMarkDocData& result, const CQuenMarkDocData& source)
{
    tCropPadJob job;
    job.pSource = source.m_pImageData.get();
    job.pSourceStars = source.m_bStarsLocated ? &source.m_Stars : nullptr;
    job.pResult = result.m_pImageData.get();
    job.strResultTitle = result.m_strName;
    return job;
}

void CopyStarsAndMask(tCropPadCarry& carry, const tImageRect& rc, const CCentroidAry* pStars, const CImageData& source,
                      IOpnInterrupt* pInterrupt)
{
    auto cancelled = [&] { return pInterrupt && pInterrupt->CheckOpnInterrupt(); };
    if (pStars) {
        carry.bStars = true;
        carry.stars.SetRowCount(rc.Height());
        carry.stars.CopyStarsInRect(rc, *pStars, pInterrupt);
    }
    if (!cancelled() && source.m_bHasStarsMask) {
        carry.bStarsMask = true;
        carry.starsMask.InitEmpty(rc.Height(), rc.Width());
        // The bounds start at the new origin: a rectangle of rows 10 to 109 and columns 20 to 219
        // gives {0, 0, 100, 200}.
        carry.starsMask.m_rcBounds = {0, 0, rc.Height(), rc.Width()};
        carry.starsMask.CropFrom(rc, source.m_StarsMask, pInterrupt);
    }
    // A cancel may have stopped either copy partway, so both are dropped and ApplyCropPadCarry
    // then finds nothing to move.
    if (pInterrupt && (cancelled() || pInterrupt->CheckOpnInterrupt())) {
        carry.bStars = false;
        carry.stars.DeleteAllStars();
        carry.bStarsMask = false;
        carry.starsMask.InitEmpty(0, 0);
    }
}

void ApplyCropPadCarry(CQuenMarkDocData& result, tCropPadCarry& carry)
{
    if (carry.bStars) {
        result.m_Stars = std::move(carry.stars);
        result.m_bStarsLocated = true;
    }
    if (carry.bStarsMask && result.m_pImageData) {
        result.m_pImageData->m_StarsMask = std::move(carry.starsMask);
        result.m_pImageData->m_bHasStarsMask = true;
    }
    // Resetting clears both flags, so a second call with the same carry changes nothing.
    carry = tCropPadCarry{};
}

tOpnResult CropPad(tOpnThreadParms& parms, const tCropPadJob& job)
{
    if (!job.pSource || !job.pSource->m_pMx || !job.pResult || !job.pResult->m_pMx)
        return OpnFailed;
    const CImageData& source = *job.pSource;
    CImageData& result = *job.pResult;
    const CImageMx& src = *source.m_pMx;
    CImageMx& mx = *result.m_pMx;
    if (src.m_CropMask.GetArea() == 0) {
        if (parms.m_pApp && !parms.m_pApp->IsScriptRunning())
            parms.m_pApp->AppMessageBox("Image has no in-bounds pixels", kCaption, MbOk);
        return OpnFailed;
    }
    PrepareSpanMask(result);
    // These offsets turn result coordinates into source ones. With origins 120 and 100, dr is 20
    // and result row 0 reads source row 20; a negative offset means padding before the source's
    // first row.
    const int dr = result.m_Desc.m_nOriginRow - source.m_Desc.m_nOriginRow;
    const int dc = result.m_Desc.m_nOriginCol - source.m_Desc.m_nOriginCol;
    bool bAny = false;
    for (int r = 0; r < mx.m_nRows && !parms.CheckOpnInterrupt(); ++r) {
        // The writer empties the row's list and then notes each change of state: data in columns 3
        // to 6 gives 3, 7.
        CSpanWriter spans(mx.m_CropMask.m_Spans[static_cast<std::size_t>(r)]);
        for (int c = 0; c < mx.m_nCols; ++c) {
            std::uint16_t v[3];
            const bool bIn = src.GetPixelWords(r + dr, c + dc, v, MXF_RGB, 0) != 0;
            mx.SetPixelWords(r, c, v);
            spans.Add(c, bIn);
            bAny = bAny || bIn;
        }
        ResultRowDone(parms, result, r);
    }
    if (const tOpnResult end = EndOfResultRows(parms, bAny, job.strResultTitle, kCaption); end != OpnOk)
        return end;
    if (job.pSourceStars || source.m_bHasStarsMask) {
        // Stars come along only when the data was not clipped: both data
        // boxes have the same size.
        const tImageRect rcResult = MaskBox(result), rcSource = MaskBox(source);
        // Padding a data box of 100 by 80 leaves its size unchanged and the stars follow; a crop
        // that cuts ten of its rows gives 90 by 80 and they are left out.
        if (rcResult.Height() == rcSource.Height() && rcResult.Width() == rcSource.Width()) {
            const tImageRect rc{dr, dc, dr + mx.m_nRows, dc + mx.m_nCols};
            CopyStarsAndMask(*job.carry, rc, job.pSourceStars, source, &parms);
        }
    }
    // A cancel during the star copy still ends the operation as cancelled, although every row is
    // done.
    return parms.IsCancelled() ? OpnCancelled : OpnOk;
}

tOpnResult CropPadProc(tOpnThreadParms& parms)
{
    const tCropPadJob* pJob = OpnJob<tCropPadJob>(parms);
    if (!pJob)
        return OpnFailed;
    return CropPad(parms, *pJob);
}
