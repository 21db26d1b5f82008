/*
 * Carries a document's metrics between its data and the record that CMetricsFile reads and writes.
 * For writing, BuildMetricsRecord fills an empty record from the document and its image object,
 * and WriteMetrics hands it to the file. For reading, ReadMetrics has the file read against the
 * image's size, and ApplyMetricsRecord then spreads the record over the same two objects. Stars
 * and mask spans travel as one flat list plus a count per row, so both directions must walk the
 * rows in the same order.
 */
#include "documents/DocMetrics.h"

#include "documents/MetricsFile.h"
#include "documents/MetricsFormat.h"
#include "documents/RawParms.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"
#include "imagedata/ImageData.h"
#include "platform/AppSeam.h"

#include <algorithm>
#include <cmath>

namespace {

// The values are matched by position, so their order must follow the members of tMetricsStar:
// size, brightness, pixel row and column, then centroid row and column.
tMetricsStar ToMetrics(const CStarInfo& star)
{
    return {star.m_nSize, star.m_dBrightness, star.m_nRow, star.m_nCol, star.m_dRow, star.m_dCol};
}

CStarInfo FromMetrics(const tMetricsStar& star)
{
    CStarInfo info;
    info.m_nSize = star.nSize;
    info.m_dBrightness = star.dBrightness;
    info.m_nRow = star.nRow;
    info.m_nCol = star.nCol;
    info.m_dRow = star.dCentroidRow;
    info.m_dCol = star.dCentroidCol;
    return info;
}

// The finite test is needed for infinity, which would pass the comparison with 0.
bool IsGoodMultiplier(double d)
{
    return std::isfinite(d) && d > 0.0;
}

}  // namespace

// Every image row gets a count, even if the array has fewer rows: with 100 image rows and 80 in
// the array, the last 20 counts stay 0. The counts add up to the number of stars stored, which
// StarsFromMetrics relies on.
void StarsToMetrics(const CCentroidAry& stars, int nRows, int nCols, tMetricsRecord& rec)
{
    rec.starRowCounts.assign(static_cast<std::size_t>(std::max(nRows, 0)), 0);
    rec.stars.clear();
    rec.stars.reserve(static_cast<std::size_t>(std::max(stars.GetStarCount(), 0)));
    const int nListRows = std::min(nRows, stars.GetRowCount());
    for (int r = 0; r < nListRows; ++r) {
        int nPrevCol = -1;
        std::int32_t nCount = 0;
        for (const CStarInfo& info : stars.GetRow(r)) {
            const tMetricsStar star = ToMetrics(info);
            if (!IsStorableStar(star, r, nPrevCol, nRows, nCols))
                continue;
            // Moves on just for stars that are kept, so one that is left out does not affect the
            // test of the next.
            nPrevCol = star.nCol;
            rec.stars.push_back(star);
            ++nCount;
        }
        rec.starRowCounts[static_cast<std::size_t>(r)] = nCount;
    }
}

// Deals the flat star list out to the rows. Counts of 2, 0 and 1 give row 0 the stars 0 and 1, row
// 1 none and row 2 star 2. The counts must not be negative or add up to more than the stars
// present, as nothing here tests that.
void StarsFromMetrics(const tMetricsRecord& rec, CCentroidAry& stars)
{
    stars.DeleteAllStars();
    stars.SetFirstRow(0);
    const int nRows = static_cast<int>(rec.starRowCounts.size());
    stars.SetRowCount(nRows);
    std::size_t k = 0;
    for (int r = 0; r < nRows; ++r) {
        CStarInfoLst& row = stars.GetRow(r);
        const std::int32_t nCount = rec.starRowCounts[static_cast<std::size_t>(r)];
        row.reserve(static_cast<std::size_t>(nCount));
        for (std::int32_t i = 0; i < nCount; ++i)
            row.push_back(FromMetrics(rec.stars[k++]));
    }
    stars.SetStarCount(static_cast<int>(k));
}

tMetricsSpans MaskToMetrics(const CMask& mask)
{
    tMetricsSpans spans;
    const int nRows = std::max(mask.m_nRows, 0);
    spans.rowCounts.assign(static_cast<std::size_t>(nRows), 0);
    for (int r = 0; r < nRows && r < static_cast<int>(mask.m_Spans.size()); ++r) {
        const CMask::tSpanList& list = mask.m_Spans[static_cast<std::size_t>(r)];
        int nPrev = 0;
        for (const int nBound : list) {
            // Limits a boundary to the row and to no less than the one before it. With 100
            // columns, the boundaries 10, 120, 90 become 10, 100, 100. Their number does not
            // change, so the list's size is still the right count.
            nPrev = std::max(nPrev, std::clamp(nBound, 0, std::max(mask.m_nCols, 0)));
            spans.bounds.push_back(nPrev);
        }
        spans.rowCounts[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(list.size());
    }
    return spans;
}

// Takes the boundaries in sequence: counts of 2 and 4 give row 0 the first two and row 1 the next
// four. The counts together must not exceed the boundaries stored. Rows beyond the shorter of the
// two lists keep what they had.
void MetricsToMask(const tMetricsSpans& spans, CMask& mask)
{
    auto itBound = spans.bounds.begin();
    const std::size_t nRows = std::min(spans.rowCounts.size(), mask.m_Spans.size());
    for (std::size_t r = 0; r < nRows; ++r) {
        const auto nCount = static_cast<std::ptrdiff_t>(spans.rowCounts[r]);
        mask.m_Spans[r].assign(itBound, itBound + nCount);
        itBound += nCount;
    }
}

void DocToMetrics(const CQuenMarkDocData& doc, tMetricsRecord& rec)
{
    rec.bDarkSubtracted = doc.m_bDarkSubtracted;
    rec.bFlatFielded = doc.m_bFlatFielded;
    rec.bResult = doc.m_bResult;
    rec.bStarsLocated = doc.m_bStarsLocated;
    const COpnParms& parms = doc.m_OpnParms;
    // Filled by position, so this order must match the members of the record's star parameters.
    rec.starParms = {parms.m_dBackgroundGap, parms.m_dMaxDiameter, parms.m_dDensity, parms.m_dVariationRatio,
                     parms.m_dMinDiameter};
}

void MetricsToDoc(const tMetricsRecord& rec, bool bImport, CQuenMarkDocData& doc)
{
    if (!bImport) {
        doc.m_bDarkSubtracted = rec.bDarkSubtracted;
        doc.m_bFlatFielded = rec.bFlatFielded;
        doc.m_bResult = rec.bResult;
        doc.m_bDisplayFromMetrics = rec.bHasDisplay;
        doc.m_nRawKind = rec.nRawKind;
        // A record without a pattern leaves the document's existing candidate as it is.
        if (rec.nBayerPattern >= 0) {
            tRawParms& raw = doc.m_RawParms[RawParmsMetrics];
            raw.dBayerPattern = rec.nBayerPattern;
            raw.dMult[0] = rec.dRedMult;
            raw.dMult[1] = rec.dGreenMult;
            raw.dMult[2] = rec.dBlueMult;
        }
    }
    // A record without stars leaves the document's own stars and parameters in place.
    if (rec.bStarsLocated) {
        StarsFromMetrics(rec, doc.m_Stars);
        doc.m_bStarsLocated = true;
        COpnParms& parms = doc.m_OpnParms;
        parms.m_dBackgroundGap = rec.starParms.dBackgroundGap;
        parms.m_dMaxDiameter = rec.starParms.dMaxDiameter;
        parms.m_dDensity = rec.starParms.dDensity;
        parms.m_dVariationRatio = rec.starParms.dVariationRatio;
        parms.m_dMinDiameter = rec.starParms.dMinDiameter;
        // Marks the parameters as the document's own, so that EnsureStarParms does not replace
        // them with the defaults.
        doc.m_bStarParmsSet = true;
    }
}

void DescToMetrics(const CImageDesc& desc, bool bFITSFile, tMetricsRecord& rec)
{
    rec.nRows = desc.m_nHeight;
    rec.nCols = desc.m_nWidth;
    rec.nOriginRow = desc.m_nOriginRow;
    rec.nOriginCol = desc.m_nOriginCol;
    const bool bBayer = desc.m_nBayerPattern >= 0 && desc.m_nBayerPattern <= 3;
    rec.nRawKind = bBayer ? 2 : (bFITSFile && desc.m_nChannels == 1 ? 1 : 0);
    rec.nBayerPattern = -1;
    rec.dRedMult = rec.dGreenMult = rec.dBlueMult = 0.0;
    // The raw kind stays 2 even if a multiplier is unusable: an image with pattern 1 and a red
    // multiplier of 0 is recorded as kind 2 with pattern -1.
    if (bBayer && IsGoodMultiplier(desc.m_dMult[0]) && IsGoodMultiplier(desc.m_dMult[1]) &&
        IsGoodMultiplier(desc.m_dMult[2])) {
        rec.nBayerPattern = desc.m_nBayerPattern;
        rec.dRedMult = desc.m_dMult[0];
        rec.dGreenMult = desc.m_dMult[1];
        rec.dBlueMult = desc.m_dMult[2];
    }
}

void CropMaskToMetrics(const CMask& crop, tMetricsRecord& rec)
{
    rec.rcCrop = {crop.m_rcBounds.nFirstRow, crop.m_rcBounds.nFirstCol, crop.m_rcBounds.nEndRow,
                  crop.m_rcBounds.nEndCol};
    rec.bCropWhole = crop.m_bWhole;
    rec.cropMask.Clear();
    // A whole mask needs no spans, as its flag and bounds are enough to rebuild it.
    if (!crop.m_bWhole)
        rec.cropMask = MaskToMetrics(crop);
}

void MetricsToCropMask(const tMetricsRecord& rec, CMask& crop)
{
    // Sets the mask up at the record's size first, so that there are row lists for MetricsToMask
    // to fill. The record's bounds are put in afterwards, or this call could replace them.
    crop.InitWhole(rec.nRows, rec.nCols);
    if (!rec.bCropWhole) {
        MetricsToMask(rec.cropMask, crop);
        crop.m_bWhole = false;
    }
    crop.m_rcBounds = {rec.rcCrop.nFirstRow, rec.rcCrop.nFirstCol, rec.rcCrop.nEndRow, rec.rcCrop.nEndCol};
    crop.m_bRectTested = false;
}

bool IsFITSPath(const std::filesystem::path& path)
{
    return IsFITSExt(RawParmsFileExt(path));
}

// The image description goes first, because the star lists and the default crop rectangle use the
// row and column counts it sets.
void BuildMetricsRecord(const CQuenMarkDocData& doc, const CImageData& image, bool bFITSFile, tMetricsRecord& rec)
{
    rec = tMetricsRecord{};
    DescToMetrics(image.m_Desc, bFITSFile, rec);
    DocToMetrics(doc, rec);
    if (rec.bStarsLocated)
        StarsToMetrics(doc.m_Stars, rec.nRows, rec.nCols, rec);
    rec.nImageType = image.m_nImageType;
    rec.bHasStarsMask = image.m_bHasStarsMask;
    if (image.m_bHasStarsMask)
        rec.starsMask = MaskToMetrics(image.m_StarsMask);
    // Stands for an image without m_pMx; otherwise CropMaskToMetrics replaces it with the mask's
    // own bounds.
    rec.rcCrop = {0, 0, rec.nRows, rec.nCols};
    if (image.m_pMx)
        CropMaskToMetrics(image.m_pMx->m_CropMask, rec);

    tMetricsDisplay& disp = rec.display;
    disp.bAutoScale = image.m_bAutoScale != 0;
    disp.bReverse = image.m_bReverse;
    disp.dSatPercent = image.m_dSatPercent;
    disp.dBgPercent = image.m_dBgPercent;
    disp.nInterpolation = image.m_nInterpolation;
    if (image.m_pMx) {
        disp.bGamma = image.m_pMx->m_bGamma;
        disp.dGamma = image.m_pMx->m_dGamma;
    }
    rec.bHasDisplay = true;
}

// Parts are treated differently when the record lacks them: a missing stars mask leaves the
// present one, while the crop mask is replaced whenever the image has m_pMx. The record must fit
// the image's size, since the masks are set up from its rows and columns.
void ApplyMetricsRecord(const tMetricsRecord& rec, bool bImport, CQuenMarkDocData& doc, CImageData& image)
{
    MetricsToDoc(rec, bImport, doc);
    if (!bImport)
        image.m_nImageType = static_cast<tImageType>(rec.nImageType);
    image.m_Desc.m_nOriginRow = rec.nOriginRow;
    image.m_Desc.m_nOriginCol = rec.nOriginCol;

    if (rec.bHasStarsMask) {
        image.m_StarsMask.InitEmpty(rec.nRows, rec.nCols);
        MetricsToMask(rec.starsMask, image.m_StarsMask);
        image.m_bHasStarsMask = true;
    }
    if (image.m_pMx) {
        MetricsToCropMask(rec, image.m_pMx->m_CropMask);
        image.m_Desc.m_bMaskBoxSet = false;
        // The crop mask has been replaced, so the statistics have to be taken again.
        image.m_bStatsDone = false;
    }

    if (!bImport && rec.bHasDisplay) {
        const tMetricsDisplay& disp = rec.display;
        image.m_bAutoScale = disp.bAutoScale ? 1 : 0;
        image.m_bReverse = disp.bReverse;
        image.m_dSatPercent = disp.dSatPercent;
        image.m_dBgPercent = disp.dBgPercent;
        image.m_nInterpolation = disp.nInterpolation;
        if (image.m_pMx) {
            image.m_pMx->m_bGamma = disp.bGamma;
            image.m_pMx->m_dGamma = disp.dGamma;
        }
    }
}

bool HasMetrics(const CQuenMarkDocData& doc, const CImageData& image)
{
    // An image without m_pMx counts as not cropped. It can still have metrics through its stars,
    // stars mask or origin.
    const bool bCropped = image.m_pMx && !image.m_pMx->m_CropMask.IsRectangular(true, false);
    return doc.m_bStarsLocated || image.m_bHasStarsMask || bCropped || image.m_Desc.m_nOriginRow != 0 ||
           image.m_Desc.m_nOriginCol != 0;
}

bool ShouldWriteMetrics(const CQuenMarkDocData& doc, const CImageData& image, const std::filesystem::path& imagePath)
{
    return doc.m_bResult || HasMetrics(doc, image) || IsBayerImage(image) ||
           (IsFITSPath(imagePath) && image.m_Desc.m_nChannels == 1);
}

bool ReadMetrics(CQuenMarkDocData& doc, CImageData& image, const std::filesystem::path& path, bool bImport,
                 IAppServices& app, bool bOpnIdle)
{
    // An import names the metrics file itself, so no suffix is added. Otherwise M31.fit leads to
    // M31.fit.qmx, and an empty path to the document's own file.
    const std::filesystem::path metricsPath = bImport ? path : doc.GetMetricsFileName(path);
    if (metricsPath.empty())
        return false;
    CMetricsFile file(metricsPath, app, bOpnIdle);
    tMetricsRecord rec;
    bool bOlderVersion = false;
    // The file is read into a local record, so a failed read leaves the document and image
    // untouched.
    if (file.ReadFile(image.m_Desc.m_nHeight, image.m_Desc.m_nWidth, rec, bOlderVersion) != tMetricsReadResult::Read)
        return false;
    ApplyMetricsRecord(rec, bImport, doc, image);
    if (bOlderVersion)
        doc.m_bMetricsModified = true;
    return true;
}

bool WriteMetrics(CQuenMarkDocData& doc, const CImageData& image, const std::filesystem::path& path, IAppServices& app,
                  bool bOpnIdle)
{
    // The image's path is settled here because the FITS test and the raw-parameters template need
    // it, not the metrics file's name.
    const std::filesystem::path imagePath = path.empty() ? doc.m_PathName : path;
    const std::filesystem::path metricsPath = doc.GetMetricsFileName(imagePath);
    // Having no file name is not a failure; the pending mark stays set.
    if (metricsPath.empty())
        return true;
    tMetricsRecord rec;
    BuildMetricsRecord(doc, image, IsFITSPath(imagePath), rec);
    CMetricsFile file(metricsPath, app, bOpnIdle);
    switch (file.WriteFile(rec)) {
    case tMetricsWriteResult::Written:
        doc.MetricsWritten();
        WriteRawParametersTemplate(imagePath, image.m_Desc.m_nBayerPattern, image.m_Desc.m_nBits, image.m_Desc.m_dMult);
        return true;
    // Reported as true so that the caller carries on, but MetricsWritten is not called and a later
    // save or close can try again.
    case tMetricsWriteResult::CannotOpen:
        return true;
    case tMetricsWriteResult::Failed:
        break;
    }
    return false;
}

bool WriteMetricsAfterSave(CQuenMarkDocData& doc, const CImageData& image, const std::filesystem::path& imagePath,
                           IAppServices& app, bool bOpnIdle, bool bWriteAlways)
{
    // Without bWriteAlways, metrics that have not changed are not written again.
    if (!bWriteAlways && !doc.m_bMetricsModified)
        return true;
    if (!ShouldWriteMetrics(doc, image, imagePath))
        return true;
    return WriteMetrics(doc, image, imagePath, app, bOpnIdle);
}

// The document's method sets the marks and decides, and this function does the writing.
// ShouldWriteMetrics is not asked, so after ClearMetrics a close still replaces the old file with
// the emptied metrics.
bool SetImageModified(CQuenMarkDocData& doc, const CImageData& image, bool bChanged, unsigned nWhat, bool bWriteNow,
                      IAppServices& app, bool bOpnIdle)
{
    if (!doc.SetImageModified(bChanged, nWhat, bWriteNow))
        return true;
    // The empty path selects the document's own, which the call above has already found not to be
    // empty.
    return WriteMetrics(doc, image, {}, app, bOpnIdle);
}
