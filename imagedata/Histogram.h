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
//
// Every open image keeps one or two of these, so they hold no more than the
// data needs: a built histogram keeps its counts only up to the highest
// level used (the levels above, up to m_nMaxLevel, count nothing), the
// percent table has as many levels, and the table by stretched level is
// not stored but read through the percent table.
class CHistogramAry {
public:
    std::vector<CHistogram> m_Hists;
    std::uint64_t m_nTotal = 0;  // pixels counted
    int m_nMaxLevel = 0;         // the levels are 0 to m_nMaxLevel; a histogram may hold fewer counts
    int m_nHighUsed[3] = {0, 0, 0};
    int m_nLowUsed[3] = {0, 0, 0};
    CDblMatrix m_PercentTable;  // per channel and level: percent of samples below the level

    int GetChannels() const { return static_cast<int>(m_Hists.size()); }
    // The count at a level; 0 at a level the histogram holds no count for.
    std::uint64_t Count(int nChannel, int nLevel) const;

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
    // bStretched, the table by stretched level (CImageMx::StretchLevel, with
    // the matrix's black and white levels as they are now). Without samples
    // every entry is 0.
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

private:
    // The percent table's value at a level of 0 to m_nMaxLevel.
    double PercentBelow(int nLevel, int nChannel) const;
    // The table by stretched level: a step function over the stretched
    // positions of the levels, each position holding the value of the
    // highest level stretched there; 0 before the first level's position
    // and after the last one's.
    double StretchedPercentBelow(int nPos, int nChannel) const;

    // The stretch the table by stretched level was asked for with.
    bool m_bStretchTable = false;
    unsigned m_nStretchBlack = 0;
    unsigned m_nStretchWhite = 0;
    bool m_bStretch16Bit = false;
};

// The position of a level on the square-root stretch from black to white,
// 0 to 65535 (16-bit) or 0 to 255 (8-bit).
int StretchedLevel(int nLevel, unsigned nBlack, unsigned nWhite, bool b16Bit);
