/*
 * Turns an image by quarter turns and optionally mirrors it, working backwards: for each result
 * pixel it computes the source pixel that lands there. The same mapping gives the Bayer pattern of
 * a turned raw image, so pattern and pixels agree. The result's description has to be set up
 * before the worker runs, since the loop takes its size from the result's matrix. Positions count
 * from the bounding box of the source's crop mask, which the description and the pixel loop get
 * from the same helper.
 */
#include "operations/RotateFlip.h"

#include "documents/DocData.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"

#include <utility>

namespace {

tImageRect DataBox(const CImageData& image)
{
    // Fits a copy, so the source's own description is left unchanged.
    CImageDesc desc(image.m_Desc);
    desc.FitToMask(image.m_pMx->m_CropMask, false);
    return desc.m_rcMaskBox;
}

}  // namespace

tRotateFlipJob MakeRotateFlipJob(CQuenMarkDocData& result, const CQuenMarkDocData& source)
{
    tRotateFlipJob job;
    job.pSource = source.m_pImageData.get();
    // Keeps the low two bits, so five quarter turns become one.
    job.nAngle = result.m_OpnParms.m_nRotation & 3;
    job.bFlip = result.m_OpnParms.m_bFlip;
    job.pResult = result.m_pImageData.get();
    job.strResultTitle = result.m_strName;
    return job;
}

void RotateFlipSourcePos(const tImageRect& box, int nAngle, bool bFlip, int i, int j, int& nRow, int& nCol)
{
    // The end values are exclusive, hence the - 1 when counting backwards. For rows 10 to 12 and
    // columns 20 to 24, one quarter turn takes result (0, 0) from (12, 20), the lower left corner,
    // and (0, 2) from (10, 20). A flip reverses just the direction of j.
    const int R0 = box.nFirstRow, R1 = box.nEndRow, C0 = box.nFirstCol, C1 = box.nEndCol;
    switch (nAngle & 3) {
    case 0:
        nRow = R0 + i;
        nCol = bFlip ? C1 - 1 - j : C0 + j;
        break;
    case 1:
        nRow = bFlip ? R0 + j : R1 - 1 - j;
        nCol = C0 + i;
        break;
    case 2:
        nRow = R1 - 1 - i;
        nCol = bFlip ? C0 + j : C1 - 1 - j;
        break;
    default:
        nRow = bFlip ? R1 - 1 - j : R0 + j;
        nCol = C1 - 1 - i;
        break;
    }
}

int RotateFlipBayerPattern(int nSourcePattern, const tImageRect& box, int nAngle, bool bFlip)
{
    if (nSourcePattern < 0 || nSourcePattern > 3)
        return -1;
    int r = 0, c = 0;
    RotateFlipSourcePos(box, nAngle, bFlip, 0, 0, r, c);
    const int c0 = GetBayerColour(r, c, nSourcePattern);
    // A red or blue first pixel settles the pattern, but green occurs in two, so its right
    // neighbour decides. Pattern 0 on a 4 by 4 box at the origin, turned once, starts with green
    // from (3, 0) and then red from (2, 0), which gives 1.
    if (c0 == 1) {
        RotateFlipSourcePos(box, nAngle, bFlip, 0, 1, r, c);
        return GetBayerColour(r, c, nSourcePattern) == 0 ? 1 : 2;
    }
    return c0 == 0 ? 0 : 3;
}

void SetUpRotateFlipResult(CImageDesc& desc, const CImageData& source, int nAngle, bool bFlip)
{
    desc.CopyGeometry(source.m_Desc);
    desc.FitToMask(source.m_pMx->m_CropMask, true);
    // Taken from the source, not from desc, which is already trimmed: the pattern needs positions
    // in source coordinates.
    const tImageRect box = DataBox(source);
    if (nAngle & 1)
        std::swap(desc.m_nWidth, desc.m_nHeight);
    if (IsBayerImage(source))
        desc.m_nBayerPattern = RotateFlipBayerPattern(source.m_Desc.m_nBayerPattern, box, nAngle, bFlip);
}

tOpnResult RotateFlip(tOpnThreadParms& parms, const tRotateFlipJob& job)
{
    if (!job.pSource || !job.pSource->m_pMx || !job.pResult || !job.pResult->m_pMx)
        return OpnFailed;
    const CImageMx& src = *job.pSource->m_pMx;
    CImageData& result = *job.pResult;
    CImageMx& mx = *result.m_pMx;
    mx.m_CropMask.InitWhole(mx.m_nRows, mx.m_nCols);
    mx.m_CropMask.m_bWhole = src.m_CropMask.m_bWhole;
    const bool bSpans = !mx.m_CropMask.m_bWhole;
    result.m_bStatsDone = false;
    const tImageRect box = DataBox(*job.pSource);
    const unsigned nFlags = mx.m_nChannels >= 3 ? MXF_RGB : MXF_SINGLE;
    for (int i = 0; i < mx.m_nRows && !parms.CheckOpnInterrupt(); ++i) {
        std::vector<int> unused;
        // Without spans the writer is bound to an empty vector and nothing is added to it.
        CSpanWriter spans(bSpans ? mx.m_CropMask.m_Spans[static_cast<std::size_t>(i)] : unused);
        for (int j = 0; j < mx.m_nCols; ++j) {
            int r = 0, c = 0;
            RotateFlipSourcePos(box, job.nAngle, job.bFlip, i, j, r, c);
            std::uint16_t v[3];
            const bool bIn = src.GetPixelWords(r, c, v, nFlags, 0) != 0;
            mx.SetPixelWords(i, j, v);
            if (bSpans)
                spans.Add(j, bIn);
        }
        if (!parms.IsCancelled())
            parms.Post(tRowsProgressMsg{i, true});
        result.m_nLastReadyRow.store(i);
    }
    return parms.IsCancelled() ? OpnCancelled : OpnOk;
}

tOpnResult RotateFlipProc(tOpnThreadParms& parms)
{
    const tRotateFlipJob* pJob = OpnJob<tRotateFlipJob>(parms);
    if (!pJob)
        return OpnFailed;
    return RotateFlip(parms, *pJob);
}
