#pragma once

#include "registration/stars/StarImage.h"

#include <cstdint>
#include <vector>

// A one-channel image of 8- or 16-bit samples held in memory, plain or as a
// Bayer mosaic, with its level statistics: the image that the measuring
// tools and the tests give to star location.
//
// Statistics follow the image model's rules: a grey histogram sampled on a
// grid of at most about 1000 x 1000 cells (one pixel per cell, at a position
// that moves from cell to cell), black and white levels at 0.01 and 99.99
// percent, and the square-root scale between them. A Bayer pixel's level is
// the mean of its three colours, each the mean of the nearest sites of that
// colour, read with the mosaic's hot pixels replaced (BayerHotPixels.h).
class CStarImageBuffer : public IStarImage {
public:
    // nBayerPattern: -1 none, 0 RG/GB, 1 GR/BG, 2 GB/RG, 3 BG/GR.
    CStarImageBuffer(int nRows, int nCols, int nMaxValue, int nBayerPattern = -1);

    std::uint16_t& At(int nRow, int nCol) { return m_Samples[Index(nRow, nCol)]; }
    std::uint16_t At(int nRow, int nCol) const { return m_Samples[Index(nRow, nCol)]; }
    std::vector<std::uint16_t>& Samples() { return m_Samples; }

    // Builds the statistics; call after the samples are final.
    void ComputeStatistics();

    int Rows() const override { return m_nRows; }
    int Cols() const override { return m_nCols; }
    int MaxValue() const override { return m_nMaxValue; }
    bool IsBayer() const override { return m_nBayer >= 0; }
    bool IsStretched() const override { return m_bStretched; }
    std::uint64_t SampleCount() const override { return m_nTotal; }
    int PercentileLevel(double dPercent) const override;
    double PercentBelow(int nLevel, bool bStretched) const override;
    int StretchLevel(int nLevel) const override;
    double UnstretchLevel(int nStretched) const override;
    void ReadLevels(int nRow, bool bStretch, std::int32_t* pLevels) const override;

    int BlackLevel() const { return m_nBlack; }
    int WhiteLevel() const { return m_nWhite; }

private:
    std::size_t Index(int nRow, int nCol) const
    {
        return static_cast<std::size_t>(nRow) * static_cast<std::size_t>(m_nCols) + static_cast<std::size_t>(nCol);
    }
    // Grey level of a pixel: the sample, or the mean of its demosaiced colours.
    int GreyLevel(int nRow, int nCol) const;
    int BayerGrey(int nRow, int nCol) const;
    // A Bayer site's sample, a hot pixel replaced by its surroundings (as
    // bayerhot::CleanRow replaces it).
    int Site(int nRow, int nCol) const;

    int m_nRows;
    int m_nCols;
    int m_nMaxValue;
    int m_nBayer;
    std::vector<std::uint16_t> m_Samples;

    std::vector<std::uint64_t> m_Hist;
    std::uint64_t m_nTotal = 0;
    int m_nHighestUsed = 0;
    std::vector<double> m_PercentBelow;
    std::vector<double> m_StretchedBelow;
    int m_nBlack = 0;
    int m_nWhite = 0;
    bool m_bStretched = false;
};
