#pragma once

#include "documents/DocData.h"
#include "documents/MetricsRecord.h"
#include "imagedata/ImageDesc.h"
#include "imagedata/Mask.h"
#include "registration/CentroidAry.h"

#include <filesystem>

// Moving the metrics between a document's data and the metrics record: the
// writer fills a record from the document, the reader applies a checked
// record to it. Each part of the document has its own pair here.

// Located stars. The record gets one list per image row; stars that a
// reader would refuse (outside the image, out of column order) are left out
// so that the file written can always be read back.
void StarsToMetrics(const CCentroidAry& stars, int nRows, int nCols, tMetricsRecord& rec);
// Replaces the array's stars with the record's: first row 0, one list per
// image row, the star count, histogram not valid.
void StarsFromMetrics(const tMetricsRecord& rec, CCentroidAry& stars);

// Span lists of a mask, one list per row of the mask. Lists are stored as
// they are, with boundaries clamped to the row and kept in ascending order.
tMetricsSpans MaskToMetrics(const CMask& mask);
// Gives each row of the mask its list from the spans (which hold one count
// per mask row, as the reader checked).
void MetricsToMask(const tMetricsSpans& spans, CMask& mask);

// The flags, calibration and Locate Stars parameters of the document.
void DocToMetrics(const CQuenMarkDocData& doc, tMetricsRecord& rec);
// The record's document-level parts. Without bImport: calibration, result,
// display-from-metrics, raw kind and the metrics raw-parameter candidate.
// Always: the stars with their parameters, when the file holds stars.
void MetricsToDoc(const tMetricsRecord& rec, bool bImport, CQuenMarkDocData& doc);

// Size, group origin and raw (Bayer) parameters of the image. The raw kind
// recorded is 2 for a Bayer image, 1 for a one-channel image of a FITS file
// (bFITSFile) and 0 otherwise. A pattern whose multipliers are not all
// positive numbers is not stored (the reader would refuse the file).
void DescToMetrics(const CImageDesc& desc, bool bFITSFile, tMetricsRecord& rec);

// The crop mask of the image: whole-image with its bounds, or its spans.
void CropMaskToMetrics(const CMask& crop, tMetricsRecord& rec);
// Sets the crop mask from the record: whole-image or the record's spans, the
// record's rectangle as bounds, to be tested again.
void MetricsToCropMask(const tMetricsRecord& rec, CMask& crop);

// Whether the image at the path is a FITS file, by the extension of its file
// name (never of a folder).
bool IsFITSPath(const std::filesystem::path& path);
