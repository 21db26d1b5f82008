/*
 * Adjusts the levels of a source image to those of a reference image. Pixels at the same group
 * coordinates are sampled from both into histograms, the histograms become transfer tables, and
 * the result's rows are then written by looking source samples up in those tables. The tables must
 * be complete before the rows start, because the row threads share them without a lock and only
 * read them. A stop request is checked during sampling and again at the end.
 */
#include "operations/Calibrate.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"

#include <algorithm>
#include <cmath>

namespace {

// Tested after a whole sampling pass, so the final count can be well above it.
constexpr std::int64_t kEnoughPairs = 1000000;

// A Bayer image counts as three channels because ReadPixel demosaics it. Two channels count as
// one.
int ChannelsOf(const CImageData& image)
{
    return IsBayerImage(image) ? 3 : (image.m_Desc.m_nChannels >= 3 ? 3 : 1);
}

// Takes r and c in the image's own coordinates. Callers treat a return of 0 as no pixel there.
// nMethod matters for Bayer images alone.
int ReadPixel(const CImageData& image, int r, int c, std::uint16_t out[3], unsigned nFlags, int nMethod)
{
    if (IsBayerImage(image))
        return image.m_pMx->GetBayerPixelWords(r, c, out, nFlags | MXF_BAYER, nMethod, 0);
    return image.m_pMx->GetPixelWords(r, c, out, nFlags, 0);
}

// The data rectangle in group coordinates: origin plus the bounding box of
// the crop mask.
tImageRect DataRect(const CImageData& image)
{
    // A copy is fitted to the mask, so the image's own description stays unchanged. A box of rows
    // 10 to 90 in an image with origin row 100 gives rows 110 to 190.
    CImageDesc desc(image.m_Desc);
    desc.FitToMask(image.m_pMx->m_CropMask, false);
    const tImageRect& box = desc.m_rcMaskBox;
    return {box.nFirstRow + image.m_Desc.m_nOriginRow, box.nFirstCol + image.m_Desc.m_nOriginCol,
            box.nEndRow + image.m_Desc.m_nOriginRow, box.nEndCol + image.m_Desc.m_nOriginCol};
}

}  // namespace

// The options are read from the result document. The job holds plain pointers into the three
// documents, which must outlive it.
tCalibrateJob MakeCalibrateJob(CQuenMarkDocData& result, const CQuenMarkDocData& source,
                               const CQuenMarkDocData& reference)
{
    tCalibrateJob job;
    job.pSource = source.m_pImageData.get();
    job.pReference = reference.m_pImageData.get();
    job.pResult = result.m_pImageData.get();
    job.bLinearOnly = result.m_OpnParms.m_bCalLinearOnly;
    job.nInterpolation = result.m_OpnParms.m_nCalInterpolation;
    job.strResultTitle = result.m_strName;
    return job;
}

// Fills the table with the linear mapping first. Matching then overwrites just the levels from sLo
// to sHi, so levels outside the sampled range keep their linear values. Entries above nSourceMax
// stay 0.
std::vector<double> BuildTransferTable(const std::vector<std::uint64_t>& src, const std::vector<std::uint64_t>& ref,
                                       double R, bool bLinearOnly, int nSourceMax, int nLevels)
{
    std::vector<double> T(static_cast<std::size_t>(std::max(nLevels, 0)), 0.0);
    // An empty or all-zero histogram gives 0 here and in highUsed.
    auto lowUsed = [](const std::vector<std::uint64_t>& h) {
        for (std::size_t i = 0; i < h.size(); ++i)
            if (h[i])
                return static_cast<int>(i);
        return 0;
    };
    auto highUsed = [](const std::vector<std::uint64_t>& h) {
        for (std::size_t i = h.size(); i-- > 0;)
            if (h[i])
                return static_cast<int>(i);
        return 0;
    };
    const int sLo = lowUsed(src), sHi = highUsed(src), rLo = lowUsed(ref), rHi = highUsed(ref);
    // One sampled source level gives no slope; the levels then keep their
    // spacing.
    const double w = sHi > sLo ? (rHi - rLo) * R / (sHi - sLo) : 1.0;
    const int nLast = std::min(nSourceMax, nLevels - 1);
    auto linear = [&](int j) { return std::clamp(sLo + (j - sLo) * w, 0.0, static_cast<double>(nSourceMax)); };
    for (int j = 0; j <= nLast; ++j)
        T[static_cast<std::size_t>(j)] = linear(j);
    if (bLinearOnly || src.empty() || ref.empty())
        return T;

    // Histogram matching from the top: source level i takes the reference
    // level at which the reference's count from the top reaches the
    // source's, interpolated within that level's count.
    int i = sHi;
    // S counts source samples from the top down to level i, Rsum the reference samples down to the
    // last level added. Take source counts of 2 at levels 10 and 9, reference counts of 1 at 20
    // and 3 at 19, and R = 1. For level 10, S is 2, Rsum passes 1 and reaches 4, and the value is
    // 19 + (4 - 2) / 3 = 19.67. For level 9, S is 4 and the value is 19.
    std::uint64_t S = src[static_cast<std::size_t>(sHi)];
    int j = rHi;
    std::uint64_t Rsum = 0, Rprev = 0;
    while (i >= sLo) {
        // j carries on from where the previous source level left it, so the reference is walked
        // once in all. The test on j ends the walk if the reference runs out before reaching S.
        while (Rsum < S && j >= 0) {
            Rprev = Rsum;
            Rsum += ref[static_cast<std::size_t>(j)];
            --j;
        }
        // j has already moved past the level last added, hence the + 1.
        const double L = j + 1;
        const double dSpan = Rsum > Rprev ? static_cast<double>(Rsum - Rprev) : 1.0;
        // The cap matters at the top: with 4 samples at rHi = 20 and S = 1 the interpolation gives
        // 20.75, which is held at 20.
        const double v =
            std::min(static_cast<double>(rHi), L + (static_cast<double>(Rsum) - static_cast<double>(S)) / dSpan) * R;
        if (i <= nLast)
            T[static_cast<std::size_t>(i)] = v;
        --i;
        // After level 0, i is -1. The max keeps the read inside the histogram, and the loop then
        // ends without using the sum.
        S += src[static_cast<std::size_t>(std::max(i, 0))];
    }
    return T;
}

// With three tables the channels are sampled separately, otherwise one grey value per pixel is
// used. The tables argument is left untouched on an interruption or when too few pairs are found.
std::int64_t ComputeCalibrationTables(const CImageData& source, const CImageData& reference, int nTables,
                                      bool bLinearOnly, int nLevels, tTransferTables& tables, IOpnInterrupt* pInterrupt)
{
    auto interrupted = [&] { return pInterrupt && pInterrupt->CheckOpnInterrupt(); };
    // At least 1, so that the ratio R never divides by zero.
    const int nSrcMax = std::max(source.m_Desc.m_nMaxValue, 1);
    const int nRefMax = std::max(reference.m_Desc.m_nMaxValue, 1);
    std::vector<std::vector<std::uint64_t>> srcHist(static_cast<std::size_t>(nTables),
                                                    std::vector<std::uint64_t>(static_cast<std::size_t>(nSrcMax) + 1));
    std::vector<std::vector<std::uint64_t>> refHist(static_cast<std::size_t>(nTables),
                                                    std::vector<std::uint64_t>(static_cast<std::size_t>(nRefMax) + 1));

    const tImageRect rcSource{source.m_Desc.m_nOriginRow, source.m_Desc.m_nOriginCol,
                              source.m_Desc.m_nOriginRow + source.m_Desc.m_nHeight,
                              source.m_Desc.m_nOriginCol + source.m_Desc.m_nWidth};
    const tImageRect rc = rcSource.Intersection(DataRect(reference));
    const int H = rc.Height(), W = rc.Width();
    const unsigned nFlags = nTables == 3 ? MXF_RGB : MXF_GREY;
    std::int64_t nPairs = 0;
    if (H > 0 && W > 0) {
        // An overlap 3000 rows high and 500 columns wide is stepped by 3 rows and 1 column.
        const int rs = std::max(1, H / 1000);
        int cs = std::max(1, W / 1000);
        int pr = 0, pc = 0;
        // Another pass runs only while pairs are short, for instance where masks leave gaps. The
        // column phase pc advances first; once it is used up, cs drops to 1 and the row phase pr
        // advances, so no position is counted twice. An overlap of 2000 by 2000 starts with the
        // even rows and columns, 1,000,000 positions, and turns to the odd columns if some of them
        // lack a pixel.
        for (;;) {
            for (int y = pr; y < H; y += rs) {
                if (interrupted())
                    return 0;
                for (int x = pc; x < W; x += cs) {
                    std::uint16_t s[3], t[3];
                    // Both reads must succeed before anything is counted. This keeps the two
                    // histograms' totals equal, which the matching depends on.
                    if (!ReadPixel(source, y + rc.nFirstRow - source.m_Desc.m_nOriginRow,
                                   x + rc.nFirstCol - source.m_Desc.m_nOriginCol, s, nFlags, INTERP_BILINEAR))
                        continue;
                    if (!ReadPixel(reference, y + rc.nFirstRow - reference.m_Desc.m_nOriginRow,
                                   x + rc.nFirstCol - reference.m_Desc.m_nOriginCol, t, nFlags, INTERP_BILINEAR))
                        continue;
                    ++nPairs;
                    // Samples above an image's stated maximum count at it.
                    for (int k = 0; k < nTables; ++k) {
                        ++srcHist[static_cast<std::size_t>(k)]
                                 [std::min<std::size_t>(s[k], static_cast<std::size_t>(nSrcMax))];
                        ++refHist[static_cast<std::size_t>(k)]
                                 [std::min<std::size_t>(t[k], static_cast<std::size_t>(nRefMax))];
                    }
                }
            }
            if (nPairs >= kEnoughPairs)
                break;
            if (pc < cs - 1) {
                ++pc;
            } else {
                cs = 1;
                if (pr >= rs - 1)
                    break;
                ++pr;
            }
        }
    }
    if (interrupted())
        return 0;
    if (nPairs < kMinCalibrationPairs)
        return nPairs;
    // Brings reference levels to the source's scale: maxima of 65535 and 255 give 257, so
    // reference level 100 becomes 25700.
    const double R = static_cast<double>(nSrcMax) / static_cast<double>(nRefMax);
    tables.assign(static_cast<std::size_t>(nTables), {});
    for (int k = 0; k < nTables; ++k)
        tables[static_cast<std::size_t>(k)] =
            BuildTransferTable(srcHist[static_cast<std::size_t>(k)], refHist[static_cast<std::size_t>(k)], R,
                               bLinearOnly, nSrcMax, nLevels);
    return nPairs;
}

tOpnResult Calibrate(tOpnThreadParms& parms, const tCalibrateJob& job)
{
    if (!parms.IsCancelled())
        parms.Post(tRowsProgressMsg{-1, true});
    if (!job.pSource || !job.pSource->m_pMx || !job.pReference || !job.pReference->m_pMx || !job.pResult ||
        !job.pResult->m_pMx)
        return OpnFailed;
    const CImageData& source = *job.pSource;
    CImageData& result = *job.pResult;
    CImageMx& mx = *result.m_pMx;
    const int nSrcCh = ChannelsOf(source), nRefCh = ChannelsOf(*job.pReference);
    // Images that differ in channel count can be compared in grey alone, so they share a single
    // table.
    const int nTables = nSrcCh == nRefCh ? nSrcCh : 1;
    // Held to what the result's samples can store. The lower bound of 0 gives the tables at least
    // one entry, which the size() - 1 in lookup needs.
    const int nResultMax = std::clamp<int>(result.m_Desc.m_nMaxValue, 0, static_cast<int>(mx.SampleMax()));
    tTransferTables tables;
    const std::int64_t nPairs =
        ComputeCalibrationTables(source, *job.pReference, nTables, job.bLinearOnly, nResultMax + 1, tables, &parms);
    // An interrupted sampling also returns a low count, so the cancel flag tells the two outcomes
    // apart.
    if (nPairs < kMinCalibrationPairs)
        return parms.IsCancelled() ? OpnCancelled : OpnFailed;

    // A colour source with a grey reference. In the opposite case the single table is applied to
    // the samples directly.
    const bool bLuminance = nSrcCh > nRefCh;
    const int nRowOff = result.m_Desc.m_nOriginRow - source.m_Desc.m_nOriginRow;
    const int nColOff = result.m_Desc.m_nOriginCol - source.m_Desc.m_nOriginCol;
    // A partly masked source gets its mask rebuilt in the result, row by row, from the pixels that
    // could be read.
    const bool bSpans = !source.m_pMx->m_CropMask.m_bWhole;
    mx.m_CropMask.InitWhole(mx.m_nRows, mx.m_nCols);
    if (bSpans)
        mx.m_CropMask.m_bWhole = false;
    result.m_bStatsDone = false;
    // Table lookups are held inside the tables: demosaiced samples with
    // multipliers and samples above the stated maximum can lie beyond them.
    auto lookup = [](const std::vector<double>& T, unsigned v) { return T[std::min<std::size_t>(v, T.size() - 1)]; };
    const int nCols = mx.m_nCols;
    // Runs on several threads at once. A call writes just the pixels and mask spans of its own row
    // r, so the rows need no lock.
    auto row = [&](int, int r) {
        std::vector<int> dummy;
        CSpanWriter spans(bSpans ? mx.m_CropMask.m_Spans[static_cast<std::size_t>(r)] : dummy);
        for (int c = 0; c < nCols; ++c) {
            std::uint16_t s[3];
            const bool bIn = ReadPixel(source, r + nRowOff, c + nColOff, s, MXF_RGB, job.nInterpolation) != 0;
            if (bIn) {
                if (bLuminance) {
                    const unsigned lum = (unsigned{s[0]} + s[1] + s[2]) / 3;
                    // Black is left as it is, as the scale below would divide by zero.
                    if (lum != 0) {
                        // One factor for the three channels keeps their proportions. A pixel of
                        // 60, 100, 140 has luminance 100; if the table gives 150, A is 1.5 and the
                        // pixel becomes 90, 150, 210.
                        const double A = lookup(tables[0], lum) / lum;
                        for (std::uint16_t& v : s)
                            v = static_cast<std::uint16_t>(std::min<double>(nResultMax, std::floor(v * A + 0.5)));
                    }
                } else {
                    for (int k = 0; k < 3; ++k) {
                        const std::vector<double>& T = tables[static_cast<std::size_t>(nTables == 3 ? k : 0)];
                        s[k] = static_cast<std::uint16_t>(
                            std::clamp<double>(std::floor(lookup(T, s[k]) + 0.5), 0, nResultMax));
                    }
                }
            }
            mx.SetPixelWords(r, c, s);
            if (bSpans)
                spans.Add(c, bIn);
        }
    };
    const bool bDone = RunOpnRows(parms, result, OpnRowThreads(parms, mx.m_nRows), false, row, job.nFailThreadStart);
    mx.m_CropMask.m_bRectTested = false;
    // A stop that arrives after the last row still makes the outcome cancelled.
    return bDone && !parms.IsCancelled() ? OpnOk : OpnCancelled;
}

// Fails when the thread parameters carry no Calibrate job.
tOpnResult CalibrateProc(tOpnThreadParms& parms)
{
    const tCalibrateJob* pJob = OpnJob<tCalibrateJob>(parms);
    if (!pJob)
        return OpnFailed;
    return Calibrate(parms, *pJob);
}
