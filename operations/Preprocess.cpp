/*
 * Corrects an image with a calibration frame, row by row, either by subtracting the frame or by
 * brightening each sample by as much as the frame falls short of its own bright level. The launch
 * side turns three documents into a job of plain pointers, which the worker procedure takes from
 * its parameters and passes to the operation. The operation checks sizes first, because the row
 * functions test no bounds, then builds the factor tables once. From then on the row threads read
 * the tables and each call writes one result row.
 */
#include "operations/Preprocess.h"

#include "documents/DocData.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const char* const kCaption = "Preprocess";

template <class T>
void DarkSubtractRow(const T* src, const T* dark, T* out, std::size_t n)
{
    // A frame sample above the image sample gives 0 instead of wrapping round: 40 less 50 is
    // stored as 0, where the bare cast to 8 bits would give 246.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = src[i] >= dark[i] ? static_cast<T>(src[i] - dark[i]) : T(0);
}

// The factor of each flat sample for one level: max(1, level / f), the
// same double the division gives, looked up instead of divided for every
// sample; 0 for f = 0, whose source sample is kept.
using tFactors = std::vector<double>;

tFactors FlatFactors(double L, unsigned nMaxSample)
{
    // The table includes nMaxSample itself, because FlatSample indexes it with the flat sample
    // unchecked. With a level of 200, f = 100 gives 2.0 and f = 250 gives 1.0, so a flat brighter
    // than the level never darkens the image.
    tFactors factors(static_cast<std::size_t>(nMaxSample) + 1, 0.0);
    for (unsigned f = 1; f <= nMaxSample; ++f)
        factors[f] = std::max(1.0, L / f);
    return factors;
}

template <class T>
inline T FlatSample(T s, T f, const tFactors& factors)
{
    constexpr double M = sizeof(T) == 2 ? 65535.0 : 255.0;
    if (f == 0)
        return s;
    // The limit is applied before the cast, since converting a double beyond the range of T is
    // undefined. In 8 bits, 150 with factor 2.0 makes 300 and is stored as 255. Adding 0.5 before
    // floor rounds halves up.
    return static_cast<T>(std::floor(std::min(factors[f] * s, M) + 0.5));
}

// factors by the sample's place in the pixel: red, green, blue.
template <class T>
void FlatDivideRow(const T* src, const T* flat, T* out, std::size_t nCols, int nChannels,
                   const std::array<tFactors, 3>& factors)
{
    if (nChannels == 1) {
        for (std::size_t i = 0; i < nCols; ++i)
            out[i] = FlatSample(src[i], flat[i], factors[0]);
        return;
    }
    for (std::size_t i = 0; i < nCols; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            out[3 * i + k] = FlatSample(src[3 * i + k], flat[3 * i + k], factors[k]);
}

// A raw flat: the factors of each cell's colour, alternating along the row.
template <class T>
void FlatDivideRawRow(const T* src, const T* flat, T* out, std::size_t nCols, int nRow, int nPattern,
                      const std::array<tFactors, 3>& factors)
{
    // A row of a Bayer image alternates between two colours, so the tables for columns 0 and 1 are
    // picked once and the low bit of the column chooses between them. The row number has to be the
    // one in the full frame, or the wrong pair is used.
    const tFactors* f[2] = {&factors[static_cast<std::size_t>(GetBayerColour(nRow, 0, nPattern))],
                            &factors[static_cast<std::size_t>(GetBayerColour(nRow, 1, nPattern))]};
    for (std::size_t i = 0; i < nCols; ++i)
        out[i] = FlatSample(src[i], flat[i], *f[i & 1]);
}

}  // namespace

std::optional<tPreprocessJob> MakePreprocessJob(CQuenMarkDocData& result, CQuenMarkDocData& source,
                                                CQuenMarkDocData& frame,
                                                const std::function<bool(CQuenMarkDocData&)>& ensureLoaded)
{
    // Both images are loaded before their pointers are taken, and a failed load of the image means
    // the frame is not tried at all.
    if (!ensureLoaded(source) || !ensureLoaded(frame) || !source.m_pImageData || !frame.m_pImageData)
        return std::nullopt;
    tPreprocessJob job;
    job.pSource = source.m_pImageData.get();
    job.pFrame = frame.m_pImageData.get();
    job.nFrameType = frame.m_pImageData ? frame.m_pImageData->m_nImageType : ImgDarkFrame;
    job.pResult = result.m_pImageData.get();
    job.strResultTitle = result.m_strName;
    return job;
}

std::array<double, 3> ComputeFlatLevels(const CImageData& flat)
{
    const CImageDesc& d = flat.m_Desc;
    const int h = d.m_nHeight, w = d.m_nWidth;
    // Leaves out a 5% border on each side, where the limits are rounded to whole pixels: a height
    // of 1000 gives rows 50 and 950.
    const tImageRect rc{static_cast<int>(std::floor(0.05 * h + 0.5)), static_cast<int>(std::floor(0.05 * w + 0.5)),
                        static_cast<int>(std::floor(0.95 * h + 0.5)), static_cast<int>(std::floor(0.95 * w + 0.5))};
    CHistogramAry hist;
    // The two numbers worked out from height and width grow with the frame but stay odd: 1 below
    // 2000, 3 from 2000, 5 from 4000.
    hist.Build(d, *flat.m_pMx, rc, h / 2000 * 2 + 1, w / 2000 * 2 + 1, MXF_RGB | MXF_RAWBAYER);
    std::array<double, 3> levels{1.0, 1.0, 1.0};
    if (hist.GetChannels() >= 3) {
        // Histogram channel j holds triple element j: 0 blue, 2 red.
        for (int k = 0; k < 3; ++k)
            levels[static_cast<std::size_t>(k)] = hist.GetPercentileLevel(99.999, 2 - k);
    } else {
        levels.fill(hist.GetPercentileLevel(99.999, 0));
    }
    return levels;
}

bool PreprocessRowsReady(const tPreprocessJob& job)
{
    // The pointers of all three images are tested before the source's matrix is used as the
    // reference for the comparisons below.
    const CImageData* images[3] = {job.pSource, job.pFrame, job.pResult};
    for (const CImageData* p : images)
        if (!p || !p->m_pMx)
            return false;
    const CImageMx& s = *job.pSource->m_pMx;
    for (const CImageData* p : images) {
        const CImageMx& mx = *p->m_pMx;
        // Channel counts need to agree just on being three or more, as the rows are then processed
        // as triples. RowCount is tested here so that the loop below does not ask for a row that
        // does not exist.
        if (mx.m_nRows != s.m_nRows || mx.m_nCols != s.m_nCols || mx.m_b16Bit != s.m_b16Bit ||
            (mx.m_nChannels >= 3) != (s.m_nChannels >= 3) || mx.RowCount() < mx.m_nRows)
            return false;
        const int nSamples = mx.m_nCols * (mx.m_nChannels >= 3 ? 3 : 1);
        for (int r = 0; r < mx.m_nRows; ++r) {
            const CImageMxRow& row = mx.Row(r);
            if (row.IsWordRow() != mx.m_b16Bit || row.GetSize() < nSamples)
                return false;
        }
    }
    return true;
}

tOpnResult Preprocess(tOpnThreadParms& parms, const tPreprocessJob& job)
{
    if (!PreprocessRowsReady(job)) {
        ShowOpnFailure(
            parms,
            ImageMessage(job.strResultTitle, "The image data of the image or of the calibration frame is not complete"),
            kCaption);
        return OpnFailed;
    }
    const CImageMx& src = *job.pSource->m_pMx;
    const CImageMx& frame = *job.pFrame->m_pMx;
    CImageData& result = *job.pResult;
    CImageMx& out = *result.m_pMx;
    const bool bDark = job.nFrameType == ImgDarkFrame;
    const bool bRaw = !bDark && IsBayerImage(*job.pFrame);
    const int nPattern = job.pFrame->m_Desc.m_nBayerPattern;
    const std::array<double, 3> levels = bDark ? std::array<double, 3>{1.0, 1.0, 1.0} : ComputeFlatLevels(*job.pFrame);
    const int nChannels = src.m_nChannels >= 3 ? 3 : 1;
    std::array<tFactors, 3> factors;
    // For a dark frame the tables stay empty; rowOf takes the subtraction branch and does not read
    // them.
    if (!bDark)
        for (std::size_t k = 0; k < 3; ++k)
            factors[k] = FlatFactors(levels[k], frame.SampleMax());
    const std::size_t nCols = static_cast<std::size_t>(src.m_nCols);
    result.m_bStatsDone = false;

    // Written for either sample width, so bytes and words share one choice of method. The three
    // rows have the same width because PreprocessRowsReady has compared them.
    auto rowOf = [&](auto* o, const auto* s, const auto* f, int r) {
        if (bDark)
            DarkSubtractRow(s, f, o, nCols * static_cast<std::size_t>(nChannels));
        else if (bRaw && nChannels == 1)
            FlatDivideRawRow(s, f, o, nCols, r, nPattern, factors);
        else
            FlatDivideRow(s, f, o, nCols, nChannels, factors);
    };
    auto row = [&](int, int r) {
        if (src.m_b16Bit)
            rowOf(out.RowWords(r), src.RowWords(r), frame.RowWords(r), r);
        else
            rowOf(out.RowBytes(r), src.RowBytes(r), frame.RowBytes(r), r);
    };
    const bool bDone = RunOpnRows(parms, result, OpnRowThreads(parms, src.m_nRows), false, row, job.nFailThreadStart);
    // A run that ended early for whatever reason counts as cancelled; in this function OpnFailed
    // comes from the completeness check alone.
    return bDone && !parms.IsCancelled() ? OpnOk : OpnCancelled;
}

tOpnResult PreprocessProc(tOpnThreadParms& parms)
{
    const tPreprocessJob* pJob = OpnJob<tPreprocessJob>(parms);
    if (!pJob)
        return OpnFailed;
    return Preprocess(parms, *pJob);
}
