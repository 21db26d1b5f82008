/*
 * Builds a colour image by reading up to three sources as grey and storing each in one channel.
 * Merge works out every source's offset and bit shift once, then has ReadGreyRow fill a line of
 * values and a line of data states per source for each result row, and joins these lines column by
 * column. It runs on the worker's own thread and reports each row as it is finished.
 */
#include "operations/Merge.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"

#include <algorithm>

namespace {

const char* const kCaption = "Merge";

// How one source is read: dr and dc are added to a result position to get the source's, and nShift
// is the result's bits minus the source's. An 8-bit source in a 16-bit result has nShift 8, so 200
// becomes 51200.
struct tRead {
    const CImageData* pImage = nullptr;
    int dr = 0, dc = 0, nShift = 0;
    bool bBayer = false;
};

// Shifting a 32-bit value by 32 or more is undefined in C++, so such shifts give 0 directly. The
// cast keeps the low 16 bits without clamping: 300 shifted left by 8 is 76800 and comes out as
// 11264.
inline std::uint16_t Shifted16(unsigned v, int nShift)
{
    if (nShift > 0)
        return static_cast<std::uint16_t>(nShift >= 32 ? 0 : std::uint64_t{v} << nShift);
    if (nShift < 0)
        return static_cast<std::uint16_t>(nShift <= -32 ? 0 : v >> -nShift);
    return static_cast<std::uint16_t>(v);
}

// One result row of a source read grey: the mean of its channels at the
// result's depth, as the grey pixel getter gives it, and whether it has
// data there. Plain sources are read straight from their rows; a Bayer
// source is demosaiced pixel by pixel.
void ReadGreyRow(const tRead& s, int r, int nCols, int nMethod, std::vector<std::uint16_t>& values,
                 std::vector<std::uint8_t>& have)
{
    // Columns without data are not visited below, so their state has to be cleared here. Their
    // entries in values keep the numbers of an earlier row and count only where have is 1.
    std::fill(have.begin(), have.end(), 0);
    const CImageMx& mx = *s.pImage->m_pMx;
    const int sr = r + s.dr;
    if (s.bBayer) {
        for (int c = 0; c < nCols; ++c) {
            std::uint16_t v[3];
            const std::size_t i = static_cast<std::size_t>(c);
            have[i] = mx.GetBayerPixelWords(sr, c + s.dc, v, MXF_GREY | MXF_BAYER, nMethod, std::min(s.nShift, 0)) != 0;
            // The demosaicing getter shifts only to the right; a source of
            // fewer bits is scaled up here like the others.
            values[i] = s.nShift > 0 ? Shifted16(v[0], s.nShift) : v[0];
        }
        return;
    }
    const bool bColour = mx.m_nChannels >= 3;
    // One body serves byte and word rows; p is the start of the source row and a and b are source
    // columns.
    auto run = [&](const auto* p, int a, int b) {
        for (int sc = a; sc < b; ++sc) {
            const std::size_t i = static_cast<std::size_t>(sc - s.dc);
            if (bColour) {
                const auto* q = p + 3 * static_cast<std::ptrdiff_t>(sc);
                // Each channel is shifted before the mean is taken. The unsigned sum can reach
                // 196605, more than 16 bits hold, and the division rounds down: 10, 20 and 31 give
                // 20.
                values[i] = static_cast<std::uint16_t>(
                    (unsigned{Shifted16(q[0], s.nShift)} + Shifted16(q[1], s.nShift) + Shifted16(q[2], s.nShift)) / 3);
            } else {
                values[i] = Shifted16(p[sc], s.nShift);
            }
            have[i] = 1;
        }
    };
    // The range is the result row expressed in source columns, which keeps sc - s.dc between 0 and
    // nCols - 1. A row outside the source yields no run, and rows whose sample width differs from
    // m_b16Bit yield none either, so the pointer type chosen here fits the row.
    ForEachPresentRun(mx, sr, s.dc, s.dc + nCols, [&](int a, int b) {
        if (mx.m_b16Bit)
            run(mx.RowWords(sr), a, b);
        else
            run(mx.RowBytes(sr), a, b);
    });
}

}  // namespace

tMergeJob MakeMergeJob(CQuenMarkDocData& result, const CQuenMarkDocData* pRed, const CQuenMarkDocData* pGreen,
                       const CQuenMarkDocData* pBlue)
{
    tMergeJob job;
    const CQuenMarkDocData* docs[3] = {pRed, pGreen, pBlue};
    // A missing document leaves a null source, which Merge takes as a channel to keep at 0.
    for (std::size_t i = 0; i < 3; ++i)
        job.sources[i] = docs[i] ? docs[i]->m_pImageData.get() : nullptr;
    job.nInterpolation = result.m_OpnParms.m_nMergeInterpolation;
    job.pResult = result.m_pImageData.get();
    job.strResultTitle = result.m_strName;
    return job;
}

// The cast keeps the fraction: a height of 450 at an x resolution of 300 gives 1.5. A zero
// resolution leaves the initial 0 instead of dividing.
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
        return OpnFailed;
    CImageData& result = *job.pResult;
    CImageMx& mx = *result.m_pMx;
    // Read blue first, then green, then red; the triple takes them in that
    // order (blue, green, red).
    std::array<tRead, 3> reads;
    for (int k = 0; k < 3; ++k) {
        // The index 2 - k reverses the job's order, so k = 0 takes sources[2], the blue one.
        const CImageData* p = job.sources[static_cast<std::size_t>(2 - k)];
        if (!p)
            continue;
        // Unlike a channel that was not given, a source without its matrix fails the whole
        // operation.
        if (!p->m_pMx) {
            ShowOpnFailure(parms, ImageMessage(job.strResultTitle, "A source image is no longer loaded"), kCaption);
            return OpnFailed;
        }
        reads[static_cast<std::size_t>(k)] = {p, result.m_Desc.m_nOriginRow - p->m_Desc.m_nOriginRow,
                                              result.m_Desc.m_nOriginCol - p->m_Desc.m_nOriginCol,
                                              result.m_Desc.m_nBits - p->m_Desc.m_nBits, IsBayerImage(*p)};
    }
    // Without this flag a job with no sources would pass every pixel as in bounds, because the
    // loop over the sources would skip them all.
    const bool bAnySource = std::any_of(reads.begin(), reads.end(), [](const tRead& s) { return s.pImage != nullptr; });
    PrepareSpanMask(result);
    bool bAny = false;
    const int nCols = mx.m_nCols;
    // Each source's grey values and data states along the row.
    std::array<std::vector<std::uint16_t>, 3> values;
    std::array<std::vector<std::uint8_t>, 3> have;
    for (std::size_t k = 0; k < 3; ++k) {
        values[k].assign(static_cast<std::size_t>(nCols), 0);
        have[k].assign(static_cast<std::size_t>(nCols), 0);
    }
    for (int r = 0; r < mx.m_nRows && !parms.CheckOpnInterrupt(); ++r) {
        for (std::size_t k = 0; k < 3; ++k)
            if (reads[k].pImage)
                ReadGreyRow(reads[k], r, nCols, job.nInterpolation, values[k], have[k]);
        CSpanWriter spans(mx.m_CropMask.m_Spans[static_cast<std::size_t>(r)]);
        for (int c = 0; c < nCols; ++c) {
            const std::size_t i = static_cast<std::size_t>(c);
            // In bounds where every source given has data.
            bool bIn = bAnySource;
            std::uint16_t out[3] = {0, 0, 0};
            // The loop stops at the first given source without data, when out may already hold
            // another channel's value. If blue gave 500 and green has no data, the 500 is cleared
            // again below.
            for (std::size_t k = 0; k < 3 && bIn; ++k) {
                if (!reads[k].pImage)
                    continue;
                bIn = have[k][i] != 0;
                out[k] = values[k][i];
            }
            if (!bIn)
                out[0] = out[1] = out[2] = 0;
            mx.SetPixelWords(r, c, out);
            spans.Add(c, bIn);
            bAny = bAny || bIn;
        }
        ResultRowDone(parms, result, r);
    }
    // With no pixel common to all given sources, this reports the failure, unless the run was
    // cancelled.
    return EndOfResultRows(parms, bAny, job.strResultTitle, kCaption);
}

tOpnResult MergeProc(tOpnThreadParms& parms)
{
    const tMergeJob* pJob = OpnJob<tMergeJob>(parms);
    if (!pJob)
        return OpnFailed;
    return Merge(parms, *pJob);
}
