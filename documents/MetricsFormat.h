#pragma once

#include "documents/MetricsRecord.h"
#include "platform/AppSeam.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The byte layout of the metrics file (".qmx" beside every image): a text
// title and notice, a version, a few flag bytes, the image's size and group
// origin, the located stars, the stars mask and the crop mask in per-row
// blocks, the crop rectangle, the raw (Bayer) parameters and the display
// settings. Everything is little-endian, without padding.
//
// These functions only turn a record into bytes and back; the file handling
// and the user's messages live in documents/MetricsFile.h.

inline constexpr char MetricsTitle[] = "QuenMark Metrics file -- DO NOT EDIT";
inline constexpr char MetricsNotice[] = "Located stars, masks and display settings of the image beside this file.";
inline constexpr char MetricsVersion[] = "1.0";

// Size of a star record in the file.
inline constexpr std::int64_t MetricsStarRecordSize = 40;

// The encoded file, or nothing when the record cannot be stored: its counts
// disagree with its lists, or a block would not fit the 32-bit sizes of the
// format. Always writes the 32-bit form with five star parameters and the
// display settings.
std::optional<std::vector<std::uint8_t>> EncodeMetrics(const tMetricsRecord& rec);

// Whether a star can stand in the list of image row nListRow after a star at
// column nPrevCol (-1 for the first): it belongs to that row, lies on the
// image (a rounded column may reach the far edge, since a star centred on
// the last column rounds to the width), follows the row's column order, has
// a size from 1 to the image's larger side and finite values near the image.
// The reader refuses a file holding any other star.
bool IsStorableStar(const tMetricsStar& star, int nListRow, int nPrevCol, int nRows, int nCols);

enum class tMetricsParseStatus {
    Ok,
    Corrupted,         // truncated, or a size, count or value that cannot be right
    NotMetricsFile,    // the title does not start with the product word
    DifferentVersion,  // written by a version this one cannot read
    WrongDimensions,   // written for an image of another size
};

struct tMetricsParseResult {
    tMetricsParseStatus eStatus = tMetricsParseStatus::Corrupted;
    // The file has an empty version text (an early version): it was read, the
    // user is told, and the metrics should be written again in this version.
    bool bOlderVersion = false;
    // The file's image size, for the dimensions message.
    int nFileRows = 0;
    int nFileCols = 0;
};

// Parses and checks a whole metrics file for an image of the given size.
// Every size and count is checked against the bytes that are left and the
// image; stars must lie in the image in ascending columns; span boundaries
// must ascend and are clamped to the row; the crop rectangle is clamped to
// the image; display values out of range are replaced from the settings.
// The record is written only when the result is Ok. With pProgress the
// progress bar runs over the star, stars-mask and crop-mask blocks.
tMetricsParseResult ParseMetrics(std::span<const std::uint8_t> bytes, int nImageRows, int nImageCols,
                                 const tCoreSettings& settings, tMetricsRecord& rec, IAppServices* pProgress = nullptr);
