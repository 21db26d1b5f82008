#pragma once

#include "documents/DocData.h"
#include "documents/MetricsRecord.h"
#include "imagedata/ImageDesc.h"
#include "imagedata/Mask.h"
#include "registration/stars/CentroidAry.h"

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

// ---- The whole metrics of a document ----

class CImageData;
class IAppServices;

// The record of everything the metrics file keeps of the document and its
// image object. bFITSFile: the image's file is a FITS file.
void BuildMetricsRecord(const CQuenMarkDocData& doc, const CImageData& image, bool bFITSFile, tMetricsRecord& rec);

// Applies a checked record (of the image's size) to the document and its
// image object. Import takes only the group origin, the stars with their
// parameters, the stars mask, the crop mask and its rectangle.
void ApplyMetricsRecord(const tMetricsRecord& rec, bool bImport, CQuenMarkDocData& doc, CImageData& image);

// True when the document has metrics worth a file: located stars, a stars
// mask, a crop mask that is not the whole image or a group offset.
bool HasMetrics(const CQuenMarkDocData& doc, const CImageData& image);

// Whether saving the image to the path writes its metrics file as well: an
// operation's result, an image with metrics, a Bayer image or a one-channel
// FITS image.
bool ShouldWriteMetrics(const CQuenMarkDocData& doc, const CImageData& image, const std::filesystem::path& imagePath);

// Reads the metrics file of the image file at path (the metrics file itself
// when importing) into the document. A missing file means no metrics, and no
// message. Anything else that stops the file from being used is reported
// through app, and then nothing of the document changes. A file of an
// earlier version marks the metrics modified, so that the next save writes
// it in this version. bOpnIdle: no operation is running, so the status and
// progress bars may be used. Returns true when the file was applied.
bool ReadMetrics(CQuenMarkDocData& doc, CImageData& image, const std::filesystem::path& path, bool bImport,
                 IAppServices& app, bool bOpnIdle);

// Writes the metrics file of the image file at path (the document's own
// path when empty), replacing the old one only once the new one is
// complete; the metrics are no longer pending only then. After a good write
// the raw-parameters template line of a Bayer image is added. Returns false
// when writing failed (reported); true when written, and also when the file
// could not be created (reported; the metrics stay pending).
bool WriteMetrics(CQuenMarkDocData& doc, const CImageData& image, const std::filesystem::path& path, IAppServices& app,
                  bool bOpnIdle);

// After the image was saved whole to path: when the save writes everything
// (bWriteAlways) or the metrics are pending, and the image has metrics
// worth a file (ShouldWriteMetrics), its metrics file is written. Returns
// the write's result; true when nothing had to be written.
bool WriteMetricsAfterSave(CQuenMarkDocData& doc, const CImageData& image, const std::filesystem::path& imagePath,
                           IAppServices& app, bool bOpnIdle, bool bWriteAlways);

// Marks changes (CQuenMarkDocData::SetImageModified) and, when bWriteNow is
// given and metrics are pending on a document with a file, writes them at
// once; closing a document uses it to write pending metrics without
// marking anything new. Returns false only when that write failed.
bool SetImageModified(CQuenMarkDocData& doc, const CImageData& image, bool bChanged, unsigned nWhat, bool bWriteNow,
                      IAppServices& app, bool bOpnIdle);
