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
    m_bStretchTable = false;
}

std::uint64_t CHistogramAry::Count(int nChannel, int nLevel) const
{
    if (nChannel < 0 || nChannel >= GetChannels() || nLevel < 0)
        return 0;
    const CHistogram& hist = m_Hists[static_cast<std::size_t>(nChannel)];
    return static_cast<std::size_t>(nLevel) < hist.size() ? hist[static_cast<std::size_t>(nLevel)] : 0;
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
    // Grey images without demosaicing and with a whole-image mask read the
    // samples straight from the rows: what GetPixelWords gives there (no
    // shift, no stretch), without its per-pixel checks.
    const bool bDirect = !bDemosaic && n == 1 && mx.m_nChannels < 3 && mx.m_CropMask.m_bWhole;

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
        // The rows read directly, by row: samples and their count.
        struct tRowRef {
            int nRow = -1;
            const std::uint16_t* pWords = nullptr;
            const std::uint8_t* pBytes = nullptr;
            int nSize = 0;
        };
        std::vector<tRowRef> rows(bDirect ? static_cast<std::size_t>(a) : 0);
        const tImageRect& rcMask = mx.m_CropMask.m_rcBounds;
        auto readDirect = [&](int r, int c) -> bool {
            if (!rcMask.Contains(r, c) || c < 0 || r < 0 || r >= mx.RowCount())
                return false;
            tRowRef& row = rows[static_cast<std::size_t>(r % a)];
            if (row.nRow != r) {
                row.nRow = r;
                row.nSize = mx.Row(r).GetSize();
                row.pWords = mx.RowWords(r);
                row.pBytes = mx.RowBytes(r);
            }
            if (c >= row.nSize || (row.pWords == nullptr && row.pBytes == nullptr))
                return false;
            t[0] = row.pWords ? row.pWords[c] : row.pBytes[c];
            return true;
        };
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
                const int nResult = bDirect     ? readDirect(r, c)
                                    : bDemosaic ? mx.GetBayerPixelWords(r, c, t, nGetFlags, INTERP_BILINEAR, 0)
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
    // The levels above the highest used count nothing: the counts end there
    // (a 16-bit image whose samples stay below 20,000 keeps a third of the
    // 65,536 counts).
    for (CHistogram& hist : m_Hists)
        if (static_cast<std::size_t>(nHighest) + 1 < hist.size())
            CHistogram(hist.begin(), hist.begin() + nHighest + 1).swap(hist);
    return nHighest;
}

void CHistogramAry::ComputePercentiles(const CImageMx& mx, bool bStretched, int nChannels)
{
    nChannels = std::clamp(nChannels, 0, GetChannels());
    // The table covers the levels the counts cover; above them no sample
    // lies at or above the level (PercentBelow).
    std::size_t nLevels = 1;
    for (int ch = 0; ch < nChannels; ++ch)
        nLevels = std::max(nLevels, m_Hists[static_cast<std::size_t>(ch)].size());
    nLevels = std::min(nLevels, static_cast<std::size_t>(m_nMaxLevel) + 1);
    m_PercentTable.SetSize(static_cast<std::size_t>(nChannels), nLevels);
    for (int ch = 0; ch < nChannels; ++ch) {
        CDblVector& table = m_PercentTable[static_cast<std::size_t>(ch)];
        std::uint64_t nSum = 0;
        for (std::size_t l = nLevels; l-- > 0;) {
            nSum += Count(ch, static_cast<int>(l));
            table[l] = m_nTotal ? (1.0 - static_cast<double>(nSum) / static_cast<double>(m_nTotal)) * 100.0 : 0.0;
        }
    }
    m_bStretchTable = bStretched;
    m_nStretchBlack = mx.m_nBlackUInt;
    m_nStretchWhite = mx.m_nWhiteUInt;
    m_bStretch16Bit = mx.m_b16Bit;
}

double CHistogramAry::PercentBelow(int nLevel, int nChannel) const
{
    const CDblVector& table = m_PercentTable[static_cast<std::size_t>(nChannel)];
    if (static_cast<std::size_t>(nLevel) < table.GetSize())
        return table[static_cast<std::size_t>(nLevel)];
    return m_nTotal ? 100.0 : 0.0;
}

double CHistogramAry::StretchedPercentBelow(int nPos, int nChannel) const
{
    // Each level l takes the positions from its own, pos(l), up to the next
    // level's (at least its own); where levels share a position the highest
    // of them holds it. The positions grow with the level, so position q
    // holds the highest level with pos(l) <= q, found by halving.
    const int nScale = m_bStretch16Bit ? 65535 : 255;
    auto pos = [&](int l) {
        return std::clamp(StretchedLevel(l, m_nStretchBlack, m_nStretchWhite, m_bStretch16Bit), 0, nScale);
    };
    const int nTop = m_nMaxLevel;
    if (nPos < pos(0) || nPos > pos(nTop))
        return 0.0;
    int lo = 0, hi = nTop;  // pos(lo) <= nPos; the answer lies in [lo, hi]
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (pos(mid) <= nPos)
            lo = mid;
        else
            hi = mid - 1;
    }
    return PercentBelow(lo, nChannel);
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
    std::uint64_t nSum = 0;
    for (int l = std::min(m_nHighUsed[nChannel], m_nMaxLevel); l >= 0; --l) {
        nSum += Count(nChannel, l);
        if (nSum >= nWanted)
            return l;
    }
    return 0;
}

double CHistogramAry::GetTableValue(int nLevel, unsigned nFlags, int nChannel) const
{
    if (nChannel < 0 || static_cast<std::size_t>(nChannel) >= m_PercentTable.GetRows() || nLevel < 0)
        return 0.0;
    if (nFlags & MXF_STRETCH) {
        if (!m_bStretchTable || nLevel > (m_bStretch16Bit ? 65535 : 255))
            return 0.0;
        return StretchedPercentBelow(nLevel, nChannel);
    }
    if (nLevel > m_nMaxLevel)
        return 0.0;
    return PercentBelow(nLevel, nChannel);
}

int CHistogramAry::NextUsedLevelAbove(int nLevel, int nChannel) const
{
    if (nChannel < 0 || nChannel >= GetChannels())
        return nLevel;
    const int nTop = std::min(m_nHighUsed[nChannel], m_nMaxLevel);
    for (int l = std::max(nLevel + 1, 0); l <= nTop; ++l)
        if (Count(nChannel, l))
            return l;
    return nLevel;
}

int CHistogramAry::NextUsedLevelBelow(int nLevel, int nChannel) const
{
    if (nChannel < 0 || nChannel >= GetChannels())
        return nLevel;
    const int nTop = static_cast<int>(m_Hists[static_cast<std::size_t>(nChannel)].size()) - 1;
    for (int l = std::min({nLevel - 1, m_nMaxLevel, nTop}); l >= 0; --l)
        if (Count(nChannel, l))
            return l;
    return nLevel;
}

// ---- Statistics of the matrix ----------------------------------------------

int CImageMx::StretchLevel(int nLevel) const
{
    return StretchedLevel(nLevel, m_nBlackUInt, m_nWhiteUInt, m_b16Bit);
}

int StretchedLevel(int nLevel, unsigned nBlackLevel, unsigned nWhiteLevel, bool b16Bit)
{
    const std::int64_t nBlack = nBlackLevel;
    const std::int64_t nRange = std::max<std::int64_t>(std::int64_t{nWhiteLevel} - nBlack, 0);
    const std::int64_t nAbove = std::min(std::max<std::int64_t>(nLevel - nBlack, 0), nRange);
    const double dScale = b16Bit ? 65535.0 : 255.0;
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
