#pragma once

#include "imagedata/DblMatrix.h"
#include "imagedata/ImageRect.h"

#include <cstdint>
#include <vector>

class CImageDesc;
class CImageMx;

// Sample counts by level (0 to the maximum level) of one channel.
using CHistogram = std::vector<std::uint64_t>;

// The histograms of an image's channels with their totals, used levels and
// percentile tables. Channel j holds triple element j (0 blue, 2 red); a
// grey histogram has one channel.
class CHistogramAry {
public:
    std::vector<CHistogram> m_Hists;
    std::uint64_t m_nTotal = 0;  // pixels counted
    int m_nMaxLevel = 0;         // each histogram has m_nMaxLevel + 1 counts
    int m_nHighUsed[3] = {0, 0, 0};
    int m_nLowUsed[3] = {0, 0, 0};
    CDblMatrix m_PercentTable;  // per channel and level: percent of samples below the level
    CDblMatrix m_StretchTable;  // per channel and stretched level: the same, by stretched level
    CDblMatrix m_ThirdTable;    // same form; kept for callers that fill it

    int GetChannels() const { return static_cast<int>(m_Hists.size()); }

    // nChannels empty histograms of nLevels counts.
    void Init(int nChannels, int nLevels);

    // Counts one pixel per cell of nRowStep x nColStep in the rectangle, at
    // a position that moves within the cell from cell to cell. MXF_GREY
    // counts the mean in one channel; a Bayer image is read demosaiced
    // (means of neighbours) unless MXF_GREY and MXF_RAWBAYER are both asked.
    // Returns the highest level counted over the channels.
    int Build(const CImageDesc& desc, const CImageMx& mx, const tImageRect& rc, int nRowStep, int nColStep,
              unsigned nFlags);

    // The percent table of the first nChannels channels and, with
    // bStretched, the table by stretched level (CImageMx::StretchLevel).
    // Without samples every entry is 0.
    void ComputePercentiles(const CImageMx& mx, bool bStretched, int nChannels);

    // The level that x percent of the samples lie at or below; 0 for an
    // empty histogram.
    int GetPercentileLevel(double x, int nChannel) const;
    // The percent table's value at a level (the stretched table's with
    // MXF_STRETCH); 0 outside the table.
    double GetTableValue(int nLevel, unsigned nFlags, int nChannel) const;
    // The nearest level above (below) with a count; the level itself when none.
    int NextUsedLevelAbove(int nLevel, int nChannel) const;
    int NextUsedLevelBelow(int nLevel, int nChannel) const;
};
