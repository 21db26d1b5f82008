#pragma once

#include <cstdint>
#include <vector>

// Everything the metrics file of an image holds, in plain form. The reader
// parses the whole file into one of these and checks it before any of it
// reaches a document; the writer fills one from the document and encodes it.

// One located star, as stored in its 40-byte record.
struct tMetricsStar {
    std::int16_t nSize = 1;  // diameter in pixels, at least 1
    double dBrightness = 0.0;
    std::int32_t nRow = 0;  // rounded row: the row whose list holds the star
    std::int32_t nCol = 0;  // rounded column: orders the row's list
    double dCentroidRow = 0.0;
    double dCentroidCol = 0.0;

    friend bool operator==(const tMetricsStar&, const tMetricsStar&) = default;
};

// The span boundaries of a mask, row after row: row r owns
// rowCounts[r] values of bounds, following those of the rows before it.
struct tMetricsSpans {
    std::vector<std::int32_t> rowCounts;
    std::vector<std::int32_t> bounds;

    bool Empty() const { return bounds.empty(); }
    void Clear()
    {
        rowCounts.clear();
        bounds.clear();
    }
    friend bool operator==(const tMetricsSpans&, const tMetricsSpans&) = default;
};

// The Locate Stars parameters the stars were found with.
struct tMetricsStarParms {
    double dBackgroundGap = 0.0;
    double dMaxDiameter = 0.0;
    double dDensity = 0.0;
    double dVariationRatio = 0.0;
    double dMinDiameter = 0.0;

    friend bool operator==(const tMetricsStarParms&, const tMetricsStarParms&) = default;
};

// The display settings of the image object and its matrix.
struct tMetricsDisplay {
    bool bAutoScale = false;
    bool bReverse = false;
    double dSatPercent = 99.9;
    double dBgPercent = 0.01;
    bool bGamma = false;
    double dGamma = 0.65;
    int nInterpolation = 1;  // 1 bicubic, 2 bilinear

    friend bool operator==(const tMetricsDisplay&, const tMetricsDisplay&) = default;
};

// Crop rectangle: first row, first column, end row, end column (ends
// exclusive), as the crop mask's bounds.
struct tMetricsRect {
    int nFirstRow = 0;
    int nFirstCol = 0;
    int nEndRow = 0;
    int nEndCol = 0;

    friend bool operator==(const tMetricsRect&, const tMetricsRect&) = default;
};

struct tMetricsRecord {
    // Calibration and kind of image.
    bool bDarkSubtracted = false;
    bool bFlatFielded = false;
    bool bResult = false;     // produced by an operation of the program
    bool bHasDisplay = true;  // the display settings are stored
    int nImageType = 0;       // 0 normal, 1 dark frame, 2 flat field, 3 bias
    int nRawKind = 0;         // greyscale open mode recorded: 0 none, 1 normal, 2 raw

    // Geometry.
    int nRows = 0;
    int nCols = 0;
    int nOriginRow = 0;
    int nOriginCol = 0;

    // Located stars: starRowCounts holds one count per image row, and the
    // stars follow in row order, each row's in ascending column order.
    bool bStarsLocated = false;
    std::vector<std::int32_t> starRowCounts;
    std::vector<tMetricsStar> stars;
    tMetricsStarParms starParms;

    bool bHasStarsMask = false;
    tMetricsSpans starsMask;

    // Crop mask: whole-image (bounded by rcCrop) or given by its spans.
    bool bCropWhole = true;
    tMetricsSpans cropMask;
    tMetricsRect rcCrop;  // (0, 0, rows, columns) when the image is not cropped

    // Raw (Bayer) parameters: pattern -1 none, else 0-3 with the red, green
    // and blue multipliers.
    int nBayerPattern = -1;
    double dRedMult = 0.0;
    double dGreenMult = 0.0;
    double dBlueMult = 0.0;

    tMetricsDisplay display;

    friend bool operator==(const tMetricsRecord&, const tMetricsRecord&) = default;
};
