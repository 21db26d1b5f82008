#include "imagedata/Histogram.h"

#include "imagedata/BayerPatterns.h"

#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "platform/ParallelBands.h"

#include <algorithm>
#include <cmath>

namespace {

// The histograms' top level: the description's maximum value, which a
// damaged file may give as anything; samples never exceed 16 bits.
int MaxValueOf(const CImageDesc& desc, const CImageMx& mx)
{
    const int nMax = desc.m_nMaxValue > 0 ? desc.m_nMaxValue : static_cast<int>(mx.SampleMax());
    return std::min(nMax, 65535);
}

}  // namespace

void CHistogramAry::Init(int nChannels, int nLevels)
{
    nChannels = std::clamp(nChannels, 0, 3);
    nLevels = std::max(nLevels, 1);
    m_nTotal = 0;
    m_nMaxLevel = nLevels - 1;
    m_Hists.assign(static_cast<std::size_t>(nChannels), CHistogram(static_cast<std::size_t>(nLevels), 0));
    for (int i = 0; i < 3; ++i) {
        m_nHighUsed[i] = 0;
        m_nLowUsed[i] = nLevels - 1;
    }
    m_PercentTable.RemoveAll();
    m_StretchTable.RemoveAll();
    m_ThirdTable.RemoveAll();
}

int CHistogramAry::Build(const CImageDesc& desc, const CImageMx& mx, const tImageRect& rc, int nRowStep, int nColStep,
                         unsigned nFlags)
{
    const bool bBayer = IsBayerImage(desc);
    const int n = bBayer ? 3 : std::clamp(desc.m_nChannels, 1, 3);
    const int nMax = MaxValueOf(desc, mx);
    const bool bGrey = (nFlags & MXF_GREY) != 0;
    Init(bGrey ? 1 : n, nMax + 1);
    for (int i = 0; i < 3; ++i)
        m_nLowUsed[i] = nMax;

    unsigned nGetFlags = MXF_RGB;
    const bool bRawGrey = bGrey && (nFlags & MXF_RAWBAYER);
    if (bBayer && !bRawGrey)
        nGetFlags |= MXF_BAYER;
    nGetFlags |= nFlags & MXF_RAWBAYER;
    const bool bDemosaic = (nGetFlags & MXF_BAYER) != 0;

    const int a = std::max(nRowStep, 1);
    const int b = std::max(nColStep, 1);
    const int nCellSize = a * b;
    const std::int64_t nCellRows =
        rc.nEndRow > rc.nFirstRow ? (std::int64_t{rc.nEndRow} - rc.nFirstRow + a - 1) / a : 0;
    const std::int64_t nCellCols =
        rc.nEndCol > rc.nFirstCol ? (std::int64_t{rc.nEndCol} - rc.nFirstCol + b - 1) / b : 0;
    const int nChannels = GetChannels();

    // The counts of one thread: partial histograms, added up at the end
    // (sums, highest and lowest levels do not depend on the order).
    struct tPartial {
        std::vector<CHistogram> hists;
        std::uint64_t nTotal = 0;
        int nHigh[3] = {0, 0, 0};
        int nLow[3] = {0, 0, 0};
    };
    // Counts the cells of cell rows [nBegin, nEnd). The position within the
    // cell moves on by one from cell to cell, row after row, so a band
    // starts where the cells before it left it.
    auto countCells = [&](std::int64_t nBegin, std::int64_t nEnd, tPartial& p) {
        // Counted in locals and stored once: the threads' records lie side
        // by side.
        std::uint64_t nTotal = 0;
        int nHigh[3] = {p.nHigh[0], p.nHigh[1], p.nHigh[2]};
        int nLow[3] = {p.nLow[0], p.nLow[1], p.nLow[2]};
        std::uint64_t* pHists[3] = {nullptr, nullptr, nullptr};
        for (std::size_t j = 0; j < p.hists.size() && j < 3; ++j)
            pHists[j] = p.hists[j].data();
        // The position k within the cell as its row and column offsets
        // (k % a, k / a), moved on without dividing.
        const int k = static_cast<int>((nBegin * nCellCols) % nCellSize);
        int kr = k % a, kc = k / a;
        std::uint16_t t[3];
        for (std::int64_t i = nBegin; i < nEnd; ++i) {
            const int nCellRow = rc.nFirstRow + static_cast<int>(i) * a;
            for (int nCellCol = rc.nFirstCol; nCellCol < rc.nEndCol; nCellCol += b) {
                const int r = nCellRow + kr;
                const int c = nCellCol + kc;
                if (++kr == a) {
                    kr = 0;
                    if (++kc == b)
                        kc = 0;
                }
                const int nResult = bDemosaic ? mx.GetBayerPixelWords(r, c, t, nGetFlags, INTERP_BILINEAR, 0)
                                              : mx.GetPixelWords(r, c, t, nGetFlags, 0);
                if (!nResult)
                    continue;
                ++nTotal;
                auto count = [&](int nChannel, int nLevel) {
                    nLevel = std::min(nLevel, nMax);
                    ++pHists[nChannel][nLevel];
                    nHigh[nChannel] = std::max(nHigh[nChannel], nLevel);
                    nLow[nChannel] = std::min(nLow[nChannel], nLevel);
                };
                if (bGrey) {
                    int nSum = 0;
                    for (int j = 0; j < n; ++j)
                        nSum += t[j];
                    count(0, n == 1 ? nSum : nSum / n);
                } else {
                    for (int j = 0; j < n; ++j)
                        count(j, t[j]);
                }
            }
        }
        p.nTotal += nTotal;
        for (int j = 0; j < 3; ++j) {
            p.nHigh[j] = nHigh[j];
            p.nLow[j] = nLow[j];
        }
    };

    // A large image is counted in bands of cell rows on several threads.
    // The calling thread counts into the histograms themselves, every other
    // thread into histograms of its own, made by that thread when it takes
    // its first band and added in at the end over the levels it used.
    // A thread per 64 K cells: a 12 MP frame's statistics take 16, each
    // with histograms of up to 1.5 MB of its own.
    const int nThreads = ThreadsForBytes(static_cast<unsigned long long>(nCellRows * nCellCols), 1 << 16, 16);
    std::vector<tPartial> partials(static_cast<std::size_t>(nThreads));
    for (tPartial& p : partials)
        for (int i = 0; i < 3; ++i)
            p.nLow[i] = nMax;
    partials.front().hists = std::move(m_Hists);
    const std::int64_t nBands = std::min<std::int64_t>(nCellRows, nThreads == 1 ? 1 : 4 * nThreads);
    try {
        RunParallelBands(static_cast<int>(nBands), nThreads, [&](int nBand, int nThread) {
            tPartial& p = partials[static_cast<std::size_t>(nThread)];
            if (p.hists.empty())
                p.hists.assign(static_cast<std::size_t>(nChannels), CHistogram(static_cast<std::size_t>(nMax) + 1, 0));
            countCells(nCellRows * nBand / nBands, nCellRows * (nBand + 1) / nBands, p);
        });
    } catch (...) {
        m_Hists = std::move(partials.front().hists);
        throw;
    }
    m_Hists = std::move(partials.front().hists);
    for (std::size_t t = 0; t < partials.size(); ++t) {
        const tPartial& p = partials[t];
        if (t > 0 && !p.hists.empty())
            for (int j = 0; j < nChannels; ++j)
                for (int l = p.nLow[j]; l <= p.nHigh[j]; ++l)
                    m_Hists[static_cast<std::size_t>(j)][static_cast<std::size_t>(l)] +=
                        p.hists[static_cast<std::size_t>(j)][static_cast<std::size_t>(l)];
        m_nTotal += p.nTotal;
        for (int i = 0; i < 3; ++i) {
            m_nHighUsed[i] = std::max(m_nHighUsed[i], p.nHigh[i]);
            m_nLowUsed[i] = std::min(m_nLowUsed[i], p.nLow[i]);
        }
    }
    int nHighest = 0;
    for (int j = 0; j < GetChannels(); ++j)
        nHighest = std::max(nHighest, m_nHighUsed[j]);
    return nHighest;
}

void CHistogramAry::ComputePercentiles(const CImageMx& mx, bool bStretched, int nChannels)
{
    nChannels = std::clamp(nChannels, 0, GetChannels());
    const std::size_t nLevels = static_cast<std::size_t>(m_nMaxLevel) + 1;
    m_PercentTable.SetSize(static_cast<std::size_t>(nChannels), nLevels);
    const int nScale = mx.m_b16Bit ? 65535 : 255;
    if (bStretched)
        m_StretchTable.SetSize(static_cast<std::size_t>(nChannels), static_cast<std::size_t>(nScale) + 1);
    for (int ch = 0; ch < nChannels; ++ch) {
        const CHistogram& hist = m_Hists[static_cast<std::size_t>(ch)];
        CDblVector& table = m_PercentTable[static_cast<std::size_t>(ch)];
        std::uint64_t nSum = 0;
        for (std::size_t l = nLevels; l-- > 0;) {
            nSum += hist[l];
            table[l] = m_nTotal ? (1.0 - static_cast<double>(nSum) / static_cast<double>(m_nTotal)) * 100.0 : 0.0;
        }
        if (!bStretched)
            continue;
        CDblVector& stretched = m_StretchTable[static_cast<std::size_t>(ch)];
        stretched.Fill(0.0);
        // Each level's stretched position, and the positions up to the next
        // level's, take the level's percentage: a step function.
        int nPos = std::clamp(mx.StretchLevel(0), 0, nScale);
        for (std::size_t l = 0; l < nLevels; ++l) {
            const int nNext =
                l + 1 < nLevels ? std::clamp(mx.StretchLevel(static_cast<int>(l + 1)), 0, nScale) : nPos + 1;
            for (int q = nPos; q < std::max(nNext, nPos + 1) && q <= nScale; ++q)
                stretched[static_cast<std::size_t>(q)] = table[l];
            nPos = nNext;
        }
    }
}

int CHistogramAry::GetPercentileLevel(double x, int nChannel) const
{
    if (nChannel < 0 || nChannel >= GetChannels())
        return 0;
    const double dCount = std::round((100.0 - x) / 100.0 * static_cast<double>(m_nTotal));
    if (dCount < 0)
        return m_nMaxLevel;
    if (dCount > static_cast<double>(m_nTotal) || m_nTotal == 0)
        return 0;
    const std::uint64_t nWanted = std::max<std::uint64_t>(static_cast<std::uint64_t>(dCount), 1);
    const CHistogram& hist = m_Hists[static_cast<std::size_t>(nChannel)];
    std::uint64_t nSum = 0;
    for (int l = std::min(m_nHighUsed[nChannel], m_nMaxLevel); l >= 0; --l) {
        nSum += hist[static_cast<std::size_t>(l)];
        if (nSum >= nWanted)
            return l;
    }
    return 0;
}

double CHistogramAry::GetTableValue(int nLevel, unsigned nFlags, int nChannel) const
{
    const CDblMatrix& table = (nFlags & MXF_STRETCH) ? m_StretchTable : m_PercentTable;
    if (nChannel < 0 || static_cast<std::size_t>(nChannel) >= table.GetRows() || nLevel < 0 ||
        static_cast<std::size_t>(nLevel) >= table.GetCols())
        return 0.0;
    return table[static_cast<std::size_t>(nChannel)][static_cast<std::size_t>(nLevel)];
}

int CHistogramAry::NextUsedLevelAbove(int nLevel, int nChannel) const
{
    if (nChannel < 0 || nChannel >= GetChannels())
        return nLevel;
    const CHistogram& hist = m_Hists[static_cast<std::size_t>(nChannel)];
    const int nTop = std::min(m_nHighUsed[nChannel], m_nMaxLevel);
    for (int l = std::max(nLevel + 1, 0); l <= nTop; ++l)
        if (hist[static_cast<std::size_t>(l)])
            return l;
    return nLevel;
}

int CHistogramAry::NextUsedLevelBelow(int nLevel, int nChannel) const
{
    if (nChannel < 0 || nChannel >= GetChannels())
        return nLevel;
    const CHistogram& hist = m_Hists[static_cast<std::size_t>(nChannel)];
    for (int l = std::min(nLevel - 1, m_nMaxLevel); l >= 0; --l)
        if (hist[static_cast<std::size_t>(l)])
            return l;
    return nLevel;
}

// ---- Statistics of the matrix ----------------------------------------------

int CImageMx::StretchLevel(int nLevel) const
{
    const std::int64_t nBlack = m_nBlackUInt;
    const std::int64_t nRange = std::max<std::int64_t>(std::int64_t{m_nWhiteUInt} - nBlack, 0);
    const std::int64_t nAbove = std::min(std::max<std::int64_t>(nLevel - nBlack, 0), nRange);
    const double dScale = m_b16Bit ? 65535.0 : 255.0;
    const double d = std::sqrt(static_cast<double>(nAbove) / static_cast<double>(std::max<std::int64_t>(1, nRange)));
    return static_cast<int>(std::floor(d * dScale + 0.5));
}

void CImageMx::ComputeBlackOffsets(const CImageDesc& desc)
{
    const tImageRect& rc = m_CropMask.m_rcBounds;
    const int nRowStep = (rc.Height() / 2000) * 2 + 1;
    const int nColStep = (rc.Width() / 2000) * 2 + 1;
    CHistogramAry hist;
    const int nHighest = hist.Build(desc, *this, rc, nRowStep, nColStep, MXF_RGB | MXF_RAWBAYER);
    m_nClipMax = static_cast<unsigned>(std::max(nHighest, 0));
    const bool bBayer = IsBayerImage(desc);
    const int nChannels = hist.GetChannels();
    unsigned nLargest = 0;
    for (int i = 0; i < 3; ++i) {
        if (!bBayer && i >= nChannels)
            break;
        m_nChanOffset[i] = static_cast<unsigned>(std::max(hist.GetPercentileLevel(0.001, nChannels - 1 - i), 0));
        nLargest = std::max(nLargest, m_nChanOffset[i]);
    }
    if (bBayer)
        m_nClipMax = m_nClipMax > nLargest ? m_nClipMax - nLargest : 0;
    ClearDisplayCache();
}
