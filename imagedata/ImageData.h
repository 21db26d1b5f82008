#pragma once

#include "imagedata/Histogram.h"
#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "imagedata/Mask.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct tCoreSettings;

// Kinds of image (the document's image type).
enum tImageType : int {
    ImgNormal = 0,
    ImgDarkFrame = 1,
    ImgFlatField = 2,
    ImgBias = 3,
};

// The image of one document: its description, its pixel matrix, its stars
// mask, its histograms and the settings it is displayed with. It can
// release its pixels, keeping only those inside the stars mask in a compact
// matrix, so that a released image can still be drawn and measured around
// its stars.
class CImageData {
public:
    // 0 for an image read from a file; 1 for the result of an operation
    // while the operation writes it (no statistics, fixed display levels).
    std::atomic<int> m_nKind{0};
    bool m_bDataPresent = false;
    std::atomic<int> m_nLastReadyRow{-1};  // rows up to this one are complete
    CImageDesc m_Desc;
    std::unique_ptr<CImageMx> m_pMx;       // the pixels
    std::unique_ptr<CImageMx> m_pStarsMx;  // the compact matrix of a released image
    std::int64_t m_nStarsSamples = 0;      // samples in the compact matrix
    bool m_bHasStarsMask = false;
    CStarsMask m_StarsMask;
    std::atomic<bool> m_bStatsDone{false};  // cleared by whoever changes the crop mask
    std::atomic<bool> m_bRawHistDone{false};
    CHistogramAry m_FullHist;     // grey histogram of the displayed levels
    CHistogramAry m_RawHist;      // grey histogram of the raw Bayer samples
    int m_bAutoScale = 0;         // display levels from the percentiles
    double m_dSatPercent = 99.9;  // saturation percentile: white display level
    double m_dBgPercent = 0.01;   // background percentile: black display level
    int m_nWhite = 0;             // display levels in use
    int m_nBlack = 0;
    int m_nLUTWhite = -1;  // levels the display table was built for
    int m_nLUTBlack = -1;
    bool m_bReverse = false;  // reverse video
    int m_nFixedWhite = 0;    // display levels of a result under construction
    int m_nFixedBlack = 0;
    bool m_bAllReverse = false;
    bool m_bStretched = false;  // levels shown on a square-root scale
    bool m_bShowColour = true;  // a Bayer image shown demosaiced in colour
    bool m_bLUTColour = true;   // colour choice the table was built for
    int m_nInterpolation = 1;   // 1 bicubic, 2 bilinear
    tImageType m_nImageType = ImgNormal;
    // Statistics lock; re-entrant, since building asks percentile questions.
    mutable std::recursive_mutex m_csStats;
    // How many times the statistics were built (for diagnostics and tests).
    std::atomic<int> m_nStatsBuilds{0};

    // With a description the record takes its geometry, the matrix is
    // created and the stars mask is made empty at the image's size. The
    // settings give the display percentiles, the interpolation method and
    // the gamma of the matrices.
    CImageData(int nKind, const CImageDesc* pDesc, const tCoreSettings& settings);
    CImageData(const CImageData&) = delete;
    CImageData& operator=(const CImageData&) = delete;
    ~CImageData();

    // Creates the matrix from the description (whole-image crop mask,
    // identity tables), or sets the existing one up again keeping its crop
    // mask. The data are then present. Readers call it after filling the
    // description.
    void CreateMx();

    // Releases the pixels, keeping those inside the stars mask in the
    // compact matrix. Bayer images are not released: false, nothing changes.
    bool ReleaseImageData();
    // Builds the compact matrix unless one exists.
    void BuildStarsMx();
    // Bytes the compact matrix's samples take.
    std::int64_t StarsBytes() const { return m_nStarsSamples * (m_pMx && m_pMx->m_b16Bit ? 2 : 1); }

    // A pixel as 16-bit words (blue, green, red); demosaiced with the
    // image's method when MXF_BAYER is asked. A released image answers from
    // its compact matrix.
    int GetPixelWords(int nRow, int nCol, std::uint16_t out[3], unsigned nFlags) const;
    // A pixel of a released image: 0 (triple untouched) outside the crop
    // mask, (0, 0, 0) and 1 outside the stars mask, else the kept pixel.
    int GetReleasedPixelWords(int nRow, int nCol, std::uint16_t out[3], unsigned nFlags) const;

    // ---- Statistics ----
    // Builds the histograms and default levels unless done (or forced).
    // Does nothing for a result under construction or a released image.
    void UpdateStatistics(bool bForce, bool bPatternChanged, bool bForceRaw);
    int GetPercentileLevel(double x, bool bRaw);
    double GetLevelPercentile(int nLevel, bool bRaw);
    int NextUsedLevelAbove(int nLevel, bool bRaw);
    int NextUsedLevelBelow(int nLevel, bool bRaw);
    int PercentOfMax(double x) const;
    std::int64_t GetSampleCount();

    // ---- Display ----
    // Sets the colour choice and makes the display levels and table current.
    void SetDisplayLevels(bool bColour);
    // The white and black display levels SetDisplayLevels would use for the
    // colour choice (white never equals black), without changing anything
    // but the statistics it may have to build. With them a caller can tell
    // whether the table will be rebuilt and stop its readers first.
    void DisplayLevelsFor(bool bColour, int& nWhite, int& nBlack);
    // True when SetDisplayLevels(bColour) would rebuild a display table.
    bool DisplayTableChanges(bool bColour);
    // The display bytes of a pixel (blue, green, red), from the display
    // cache when it holds a valid entry; nMethod -1 is the image's method.
    // Returns 0 (bytes untouched) outside the crop mask, else 1. Every
    // channel not asked for shows as 5. Safe from several threads at once.
    int GetDisplayPixel(int nRow, int nCol, std::uint8_t out[3], unsigned nFlags, int nMethod);

    // GetDisplayPixel for a run of pixels of one row: nCount columns from
    // nFirstCol, nStep (1 or more) apart; three bytes per pixel in bgr and
    // the call's result per pixel in pInside. The same bytes and results as
    // one call per pixel, with the crop spans, the flags, the tables and the
    // cache row worked out once per row.
    //
    // A memo lets a one-channel image compute each sample value once over
    // many rows, and an image of colour words the scale factor of each sum
    // of a pixel's words: the caller keeps one per image for as long as the
    // display tables, gamma and reverse video do not change (one paint),
    // never across threads.
    struct tDisplayMemo {
        unsigned nFlags = ~0u;
        bool bInvert = false;
        const int* pTable = nullptr;
        double dGamma = -1;
        std::vector<std::uint32_t> entries;
        std::vector<double> quotients;
    };
    void GetDisplayRow(int nRow, int nFirstCol, int nStep, int nCount, std::uint8_t* bgr, std::uint8_t* pInside,
                       unsigned nFlags, int nMethod, tDisplayMemo* pMemo = nullptr);

private:
    // Where the pixel lies in the compact matrix: its column there, or -1
    // when outside the spans kept at the release.
    int CompactColumn(int nRow, int nCol) const;
    const CHistogramAry& HistFor(bool bRaw) const;

    double m_dGammaSetting = 0.65;
    bool m_bStatsEverDone = false;
    // The stars mask's spans at the release, with the compact column at
    // which each span starts; the compact matrix is laid out by these.
    std::vector<std::vector<int>> m_ReleasedSpans;
    std::vector<std::vector<int>> m_ReleasedStarts;
};

// True when the image has a Bayer pattern.
bool IsBayerImage(const CImageData& image);

// True when the display shows the image otherwise than its samples: a
// Bayer mosaic demosaiced in colour, or any other image auto-scaled, in
// reverse video or through the gamma transfer. Capture Display has
// something to capture exactly then.
bool IsDisplayTransformed(const CImageData& image);
