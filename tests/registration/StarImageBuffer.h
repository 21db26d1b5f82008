#pragma once

#include "registration/stars/BayerHotPixels.h"
#include "registration/stars/StarImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// A one-channel image of 8- or 16-bit samples held in memory, plain or as a
// Bayer mosaic, with its level statistics: the image the star-location tests
// render their fields into.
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

inline CStarImageBuffer::CStarImageBuffer(int nRows, int nCols, int nMaxValue, int nBayerPattern)
    : m_nRows(std::max(0, nRows)),
      m_nCols(std::max(0, nCols)),
      m_nMaxValue(std::clamp(nMaxValue, 0, 65535)),
      m_nBayer(nBayerPattern),
      m_Samples(static_cast<std::size_t>(m_nRows) * static_cast<std::size_t>(m_nCols), 0)
{
    m_nWhite = m_nMaxValue;
}

inline int CStarImageBuffer::Site(int r, int c) const
{
    if (m_nRows < 3 || m_nCols < 3)
        return At(r, c);
    const std::uint16_t* rows[5];
    for (int k = 0; k < 5; ++k)
        rows[k] = &m_Samples[Index(bayerhot::Opposite(r - 2 + k, r, m_nRows), 0)];
    const bool bGreen = (c & 1) == bayerhot::GreenParity(m_nBayer, r);
    return c >= 2 && c < m_nCols - 2 ? bayerhot::CleanSite(rows, c, bGreen)
                                     : bayerhot::CleanEdgeSite(rows, m_nCols, c, bGreen);
}

namespace starimagebuffer {

// The grey level of Bayer pixel (r, c) of a mosaic nRows x nCols of
// pattern nBayer, from site(rr, cc), the sample of a site: each colour the
// mean of the nearest sites of that colour inside the mosaic.
template <class TSite>
inline int BayerGreyOf(int r, int c, int nRows, int nCols, int nBayer, const TSite& site)
{
    auto mean = [&](std::initializer_list<std::pair<int, int>> offsets) {
        int nSum = 0;
        int n = 0;
        for (auto [dr, dc] : offsets) {
            const int rr = r + dr;
            const int cc = c + dc;
            if (rr < 0 || rr >= nRows || cc < 0 || cc >= nCols)
                continue;
            nSum += site(rr, cc);
            ++n;
        }
        return n ? nSum / n : 0;
    };
    const bool bRedRow = (r & 1) == nBayer / 2;
    const bool bRedCol = (c & 1) == nBayer % 2;
    const int s = site(r, c);
    int nRed, nGreen, nBlue;
    if (bRedRow == bRedCol) {  // red or blue site
        const int nOther = mean({{-1, -1}, {-1, 1}, {1, -1}, {1, 1}});
        nGreen = mean({{-1, 0}, {1, 0}, {0, -1}, {0, 1}});
        nRed = bRedRow ? s : nOther;
        nBlue = bRedRow ? nOther : s;
    } else {
        const int nHorz = mean({{0, -1}, {0, 1}});
        const int nVert = mean({{-1, 0}, {1, 0}});
        nGreen = s;
        nRed = bRedRow ? nHorz : nVert;
        nBlue = bRedRow ? nVert : nHorz;
    }
    return (nRed + nGreen + nBlue) / 3;
}

}  // namespace starimagebuffer

inline int CStarImageBuffer::BayerGrey(int r, int c) const
{
    return starimagebuffer::BayerGreyOf(r, c, m_nRows, m_nCols, m_nBayer,
                                        [this](int rr, int cc) { return Site(rr, cc); });
}

inline int CStarImageBuffer::GreyLevel(int nRow, int nCol) const
{
    return m_nBayer >= 0 ? BayerGrey(nRow, nCol) : At(nRow, nCol);
}

inline void CStarImageBuffer::ComputeStatistics()
{
    m_Hist.assign(static_cast<std::size_t>(m_nMaxValue) + 1, 0);
    m_nTotal = 0;
    m_nHighestUsed = 0;
    // One pixel per cell; the position inside the cell moves from cell to
    // cell so that no row, column or colour site is favoured.
    const int a = std::max(1, m_nRows / 1000);
    const int b = std::max(1, m_nCols / 1000);
    int k = 0;
    for (int r0 = 0; r0 < m_nRows; r0 += a) {
        for (int c0 = 0; c0 < m_nCols; c0 += b) {
            const int r = r0 + k % a;
            const int c = c0 + k / a;
            k = (k + 1) % (a * b);
            if (r >= m_nRows || c >= m_nCols)
                continue;
            const int v = std::min(m_nMaxValue, GreyLevel(r, c));
            ++m_Hist[static_cast<std::size_t>(v)];
            ++m_nTotal;
            m_nHighestUsed = std::max(m_nHighestUsed, v);
        }
    }
    m_PercentBelow.assign(m_Hist.size(), 0.0);
    std::uint64_t s = 0;
    for (int l = m_nMaxValue; l >= 0; --l) {
        s += m_Hist[static_cast<std::size_t>(l)];
        m_PercentBelow[static_cast<std::size_t>(l)] =
            m_nTotal ? (1.0 - static_cast<double>(s) / static_cast<double>(m_nTotal)) * 100.0 : 0.0;
    }
    m_nWhite = PercentileLevel(99.99);
    m_nBlack = PercentileLevel(0.01);

    // Stretched table: each stretched position takes the percentage of the
    // level that maps there, up to the next higher level's position.
    const int nScale = m_nMaxValue > 255 ? 65535 : 255;
    m_StretchedBelow.assign(static_cast<std::size_t>(nScale) + 1, 0.0);
    for (int l = 0; l <= m_nMaxValue; ++l) {
        const int p = StretchLevel(l);
        const int pNext = l < m_nMaxValue ? StretchLevel(l + 1) : nScale + 1;
        for (int q = p; q < std::max(p + 1, pNext) && q <= nScale; ++q)
            m_StretchedBelow[static_cast<std::size_t>(q)] = m_PercentBelow[static_cast<std::size_t>(l)];
    }

    if (m_nMaxValue <= 255) {
        m_bStretched = m_nBayer >= 0;
    } else {
        const double p = PercentBelow(m_nWhite, false);
        const int l = PercentileLevel(std::max(p - 1.0, 0.0));
        int d = m_nWhite - m_nBlack;
        if (d < 2)
            d = 1;
        m_bStretched = static_cast<double>(m_nWhite - l) / d > 0.7 || m_nBayer >= 0;
    }
}

inline int CStarImageBuffer::PercentileLevel(double dPercent) const
{
    const double dC = (100.0 - dPercent) / 100.0 * static_cast<double>(m_nTotal);
    const long long c = std::llround(dC);
    if (c < 0)
        return static_cast<int>(m_Hist.size()) - 1;
    if (static_cast<unsigned long long>(c) > m_nTotal)
        return 0;
    const unsigned long long nTarget = std::max(c, 1LL);
    unsigned long long nSum = 0;
    for (int l = m_nHighestUsed; l >= 0; --l) {
        nSum += m_Hist[static_cast<std::size_t>(l)];
        if (nSum >= nTarget)
            return l;
    }
    return 0;
}

inline double CStarImageBuffer::PercentBelow(int nLevel, bool bStretched) const
{
    const std::vector<double>& table = bStretched ? m_StretchedBelow : m_PercentBelow;
    if (table.empty())
        return 0.0;
    nLevel = std::clamp(nLevel, 0, static_cast<int>(table.size()) - 1);
    return table[static_cast<std::size_t>(nLevel)];
}

inline int CStarImageBuffer::StretchLevel(int nLevel) const
{
    const int nScale = m_nMaxValue > 255 ? 65535 : 255;
    const int d = m_nWhite - m_nBlack;
    const double m = std::clamp(nLevel - m_nBlack, 0, std::max(d, 0));
    return static_cast<int>(std::floor(std::sqrt(m / std::max(1, d)) * nScale + 0.5));
}

inline double CStarImageBuffer::UnstretchLevel(int nStretched) const
{
    const double dScale = m_nMaxValue > 255 ? 65535.0 : 255.0;
    const double f = std::clamp(nStretched / dScale, 0.0, 1.0);
    return m_nBlack + f * f * std::max(m_nWhite - m_nBlack, 1);
}

inline void CStarImageBuffer::ReadLevels(int nRow, bool bStretch, std::int32_t* pLevels) const
{
    if (m_nBayer < 0 && !bStretch) {
        const std::uint16_t* pRow = &m_Samples[Index(nRow, 0)];
        for (int c = 0; c < m_nCols; ++c)
            pLevels[c] = pRow[c];
        return;
    }
    if (m_nBayer < 0) {
        for (int c = 0; c < m_nCols; ++c)
            pLevels[c] = StretchLevel(At(nRow, c));
        return;
    }
    // The rows around the row, with their hot pixels replaced a row at a
    // time (Site): the same samples, each judged once.
    const bool bClean = m_nRows >= 3 && m_nCols >= 3;
    std::vector<std::uint16_t> clean(bClean ? 3 * static_cast<std::size_t>(m_nCols) : 0);
    const std::uint16_t* rowSites[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int r = nRow - 1 + i;
        if (r < 0 || r >= m_nRows)
            continue;
        rowSites[i] = &m_Samples[Index(r, 0)];
        if (!bClean)
            continue;
        const std::uint16_t* rows[5];
        for (int k = 0; k < 5; ++k)
            rows[k] = &m_Samples[Index(bayerhot::Opposite(r - 2 + k, r, m_nRows), 0)];
        std::uint16_t* pOut = clean.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(m_nCols);
        bayerhot::CleanRowFast(rows, m_nCols, bayerhot::GreenParity(m_nBayer, r), pOut);
        rowSites[i] = pOut;
    }
    auto site = [&](int rr, int cc) { return static_cast<int>(rowSites[rr - nRow + 1][cc]); };
    for (int c = 0; c < m_nCols; ++c) {
        const int v = starimagebuffer::BayerGreyOf(nRow, c, m_nRows, m_nCols, m_nBayer, site);
        pLevels[c] = bStretch ? StretchLevel(v) : v;
    }
}
