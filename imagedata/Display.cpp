// Display mapping of a matrix: lookup tables, gamma transfer, display
// bytes, and the display cache's storage.

#include "imagedata/ImageMx.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/PixelMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Display bytes run from 5 to 255: b x 250/255 + 5, rounded.
const std::array<std::uint8_t, 256>& ShownByteTable()
{
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const double d = std::min(std::max(b * 0.9803921568627451 + 5, 5.0), 255.0);
            t[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(std::floor(d + 0.5));
        }
        return t;
    }();
    return table;
}

inline double LUTValue(const std::vector<int>& table, long nIndex)
{
    if (nIndex < 0)
        nIndex = 0;
    if (static_cast<std::size_t>(nIndex) >= table.size())
        return table.empty() ? static_cast<double>(nIndex) : static_cast<double>(table.back());
    return static_cast<double>(table[static_cast<std::size_t>(nIndex)]);
}

}  // namespace

void CImageMx::BuildLUT(std::vector<int>& table, int nMax, int nBlack, int nWhite) const
{
    const std::size_t n = m_b16Bit ? 65536 : 256;
    table.resize(n);
    const int nRange = nWhite - nBlack != 0 ? nWhite - nBlack : 1;
    const double s = (nMax + 1.0) / nRange;
    const double dBlack = m_b16Bit ? static_cast<double>(nBlack) : nBlack * 256.0 / (nMax + 1.0);
    const double dLowest = -std::floor(s + 0.5);
    // Levels far above white map far above the top; they are limited
    // where the table is used, so the entries only need to stay in range.
    constexpr double dTop = 1 << 30;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::max(std::floor(s * (static_cast<double>(i) - dBlack) + 0.5), dLowest);
        table[i] = static_cast<int>(std::min(std::max(d, -dTop), dTop));
    }
}

const CImageMx::tGammaTable& CImageMx::GammaTable() const
{
    const tGammaTable* p = m_pGammaTable.load(std::memory_order_acquire);
    if (p && p->dGamma == m_dGamma)
        return *p;
    std::lock_guard lock(m_csGamma);
    for (const auto& pTable : m_GammaTables) {
        if (pTable->dGamma == m_dGamma) {
            m_pGammaTable.store(pTable.get(), std::memory_order_release);
            return *pTable;
        }
    }
    m_GammaTables.push_back(SharedGammaTable(m_dGamma));
    m_pGammaTable.store(m_GammaTables.back().get(), std::memory_order_release);
    return *m_GammaTables.back();
}

std::shared_ptr<const CImageMx::tGammaTable> CImageMx::SharedGammaTable(double dGamma)
{
    // The tables in use by any matrix, by gamma; a table goes with the last
    // matrix holding it.
    static std::mutex s_cs;
    static std::vector<std::weak_ptr<const tGammaTable>> s_tables;
    std::lock_guard lock(s_cs);
    s_tables.erase(std::remove_if(s_tables.begin(), s_tables.end(), [](const auto& w) { return w.expired(); }),
                   s_tables.end());
    for (const auto& w : s_tables)
        if (auto pTable = w.lock(); pTable && pTable->dGamma == dGamma)
            return pTable;
    auto pTable = std::make_shared<tGammaTable>();
    pTable->dGamma = dGamma;
    pTable->byteFactors.resize(3 * 255 + 1);
    for (std::size_t s = 1; s < pTable->byteFactors.size(); ++s)
        pTable->byteFactors[s] = std::pow(255.0 / (static_cast<double>(s) / 3.0), dGamma);
    pTable->wordFactors.resize(3 * 65535 + 1);
    for (std::size_t s = 1; s < pTable->wordFactors.size(); ++s)
        pTable->wordFactors[s] = std::pow(65535.0 / (static_cast<double>(s) / 3.0), dGamma);
    s_tables.push_back(pTable);
    return pTable;
}

void CImageMx::GammaRGB(std::uint8_t bgr[3]) const
{
    const unsigned nSum = unsigned{bgr[0]} + bgr[1] + bgr[2];
    if (nSum == 0)
        return;
    const double dFactor = GammaTable().byteFactors[nSum];
    for (int i = 0; i < 3; ++i)
        bgr[i] = static_cast<std::uint8_t>(std::min(255.0, pixmath::Floor(bgr[i] * dFactor + 0.5)));
}

void CImageMx::GammaRGBWords(const std::uint16_t in[3], std::uint8_t out[3]) const
{
    const unsigned nSum = unsigned{in[0]} + in[1] + in[2];
    if (nSum == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const double dFactor = GammaTable().wordFactors[nSum];
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<std::uint8_t>(std::min(255.0, pixmath::Floor(in[i] * dFactor / 256 + 0.5)));
}

int CImageMx::GetDisplayPixel(int nRow, int nCol, std::uint8_t out[3], unsigned nFlags, int nMethod, bool bInvert) const
{
    const unsigned nGetFlags = nFlags & ~MXF_STRETCH;
    const bool bBayer = IsBayerPattern(m_nBayerPattern);
    int nResult;
    if (m_b16Bit) {
        std::uint16_t w[3];
        nResult = (nFlags & MXF_BAYER) ? GetBayerPixelWords(nRow, nCol, w, nGetFlags, nMethod, 0)
                                       : GetPixelWords(nRow, nCol, w, nGetFlags, 0);
        const double m = (static_cast<double>(w[0]) + w[1] + w[2]) / 3.0;
        const std::vector<int>& table = (!bBayer || (nFlags & MXF_BAYER)) ? m_ColourLUT : m_RawLUT;
        const double q = m == 0 ? 1.0 : LUTValue(table, static_cast<long>(pixmath::Floor(m + 0.5))) / m;
        std::uint16_t v[3];
        for (int i = 0; i < 3; ++i)
            v[i] = static_cast<std::uint16_t>(std::min(std::max(pixmath::Floor(w[i] * q + 0.5), 0.0), 65535.0));
        if (nFlags & MXF_STRETCH) {
            GammaRGBWords(v, out);
        } else {
            for (int i = 0; i < 3; ++i)
                out[i] = static_cast<std::uint8_t>(v[i] >> 8);
        }
    } else {
        std::uint8_t b[3];
        if ((nFlags & MXF_BAYER) && bBayer) {
            // A Bayer image of bytes is demosaiced like a deeper one.
            std::uint16_t w[3];
            nResult = GetBayerPixelWords(nRow, nCol, w, nGetFlags, nMethod, 0);
            for (int i = 0; i < 3; ++i)
                b[i] = static_cast<std::uint8_t>(std::min<unsigned>(w[i], 255));
        } else {
            nResult = GetPixelBytes(nRow, nCol, b, nGetFlags, 0);
        }
        const double m = (static_cast<double>(b[0]) + b[1] + b[2]) / 3.0;
        double q = 1.0;
        if (m != 0) {
            const double f = m - pixmath::Floor(m);
            q = (LUTValue(m_ColourLUT, static_cast<long>(pixmath::Floor(m))) * (1 - f) +
                 LUTValue(m_ColourLUT, static_cast<long>(std::ceil(m))) * f) /
                m;
        }
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<std::uint8_t>(std::min(std::max(pixmath::Floor(b[i] * q + 0.5), 0.0), 255.0));
        if (nFlags & MXF_STRETCH)
            GammaRGB(out);
    }
    const auto& shown = ShownByteTable();
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t b = bInvert ? static_cast<std::uint8_t>(255 - out[i]) : out[i];
        out[i] = shown[b];
    }
    return nResult;
}

// ---- Display cache --------------------------------------------------------

void CImageMx::AllocDisplayCache(const CImageDesc& desc)
{
    m_bDisplayCache = true;
    if (!m_pCache) {
        const int nRows = std::max(desc.m_nHeight, 0);
        const int nCols = std::max(desc.m_nWidth, 0);
        const std::size_t n = static_cast<std::size_t>(nRows) * static_cast<std::size_t>(nCols);
        m_pCache = std::make_unique<std::atomic<std::uint32_t>[]>(n);
        m_nCacheRows = nRows;
        m_nCacheCols = nCols;
        m_nCacheSize = static_cast<std::int64_t>(n) * 4;
    }
    ClearDisplayCache();
}

std::array<std::unique_lock<std::mutex>, CImageMx::kCacheStripes> CImageMx::LockStripesForNewGeneration()
{
    // With every stripe held no store is under way; stores that start after
    // the new stamp see it and drop what they computed before.
    std::array<std::unique_lock<std::mutex>, kCacheStripes> stripes;
    for (int i = 0; i < kCacheStripes; ++i)
        stripes[static_cast<std::size_t>(i)] = std::unique_lock(m_CacheStripes[static_cast<std::size_t>(i)].mutex);
    m_nCacheGeneration.fetch_add(1, std::memory_order_acq_rel);
    return stripes;
}

void CImageMx::ClearDisplayCache()
{
    if (!m_pCache)
        return;
    std::lock_guard lock(m_csCache);
    const auto stripes = LockStripesForNewGeneration();
    m_nCachedRow.store(-1);
    const std::size_t n = static_cast<std::size_t>(m_nCacheRows) * static_cast<std::size_t>(m_nCacheCols);
    for (std::size_t i = 0; i < n; ++i)
        m_pCache[i].store(0, std::memory_order_relaxed);
}

void CImageMx::FreeDisplayCache()
{
    if (!m_pCache)
        return;
    std::lock_guard lock(m_csCache);
    const auto stripes = LockStripesForNewGeneration();
    m_bDisplayCache = false;
    m_nCachedRow.store(-1);
    m_pCache.reset();
    m_nCacheRows = m_nCacheCols = 0;
    m_nCacheSize = 0;
}

std::uint32_t CImageMx::LoadCacheEntry(int nRow, int nCol) const
{
    if (!m_pCache || nRow < 0 || nRow >= m_nCacheRows || nCol < 0 || nCol >= m_nCacheCols)
        return 0;
    const std::size_t i =
        static_cast<std::size_t>(nRow) * static_cast<std::size_t>(m_nCacheCols) + static_cast<std::size_t>(nCol);
    return m_pCache[i].load(std::memory_order_relaxed);
}

bool CImageMx::StoreCacheEntry(int nRow, int nCol, const std::uint8_t bgr[3], std::uint64_t nGeneration)
{
    if (!m_pCache || nRow < 0 || nRow >= m_nCacheRows || nCol < 0 || nCol >= m_nCacheCols)
        return false;
    const std::uint32_t nEntry = std::uint32_t{bgr[0]} | (std::uint32_t{bgr[1]} << 8) | (std::uint32_t{bgr[2]} << 16);
    const std::size_t i =
        static_cast<std::size_t>(nRow) * static_cast<std::size_t>(m_nCacheCols) + static_cast<std::size_t>(nCol);
    std::lock_guard lock(m_CacheStripes[static_cast<std::size_t>(nRow % kCacheStripes)].mutex);
    if (nGeneration != m_nCacheGeneration.load(std::memory_order_relaxed))
        return false;  // computed before a clear: stale
    m_pCache[i].store(nEntry, std::memory_order_relaxed);
    return true;
}

// ---- Rows of display bytes --------------------------------------------------

namespace {

// The word triple of a plain read (no shift, grey or stretch): a single
// channel in all three, else the asked channels.
template <class T>
inline void PlainTriple(const T* p, std::size_t nChannels, std::size_t i, unsigned nFlags, unsigned w[3])
{
    if (nChannels == 1) {
        w[0] = w[1] = w[2] = p[i];
    } else {
        w[2] = (nFlags & MXF_RED) ? unsigned{p[i]} : 0u;
        w[1] = (nFlags & MXF_GREEN) ? unsigned{p[i + 1]} : 0u;
        w[0] = (nFlags & MXF_BLUE) ? unsigned{p[i + 2]} : 0u;
    }
}

// The factor GetDisplayPixel scales a colour pixel of words by: the
// display table at the rounded mean of the three words over that mean. The
// sum of three words is exact in a double, so the mean and the factor
// depend on the sum alone.
inline double SumQuotient(const std::vector<int>& table, unsigned nSum)
{
    const double m = static_cast<double>(nSum) / 3.0;
    return m == 0 ? 1.0 : LUTValue(table, static_cast<long>(pixmath::Floor(m + 0.5))) / m;
}

// std::min(255.0, d), 255 also for a d that is not a number, without a
// branch where the processor has a minimum instruction of that meaning.
inline double Min255(double d)
{
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(d), _mm_set_sd(255.0)));
#else
    return std::min(255.0, d);
#endif
}

}  // namespace

void CImageMx::ColourWordsRow(const std::uint16_t* pWords, std::size_t nSamples, int nRow, int nFirstCol, int nStep,
                              int nCount, std::uint8_t* bgr, const std::uint8_t* pNeed, unsigned nFlags, int nMethod,
                              bool bInvert, const std::vector<int>& table, const tGammaTable* pGamma,
                              std::vector<double>* pQuotients) const
{
    // The last step of every byte, reverse video and the shown range, as one table.
    const auto& shown = ShownByteTable();
    std::array<std::uint8_t, 256> last{};
    for (unsigned b = 0; b < 256; ++b)
        last[b] = shown[bInvert ? 255 - b : b];
    const double* pWordFactors = pGamma ? pGamma->wordFactors.data() : nullptr;
    double* pMemo = pQuotients && pQuotients->size() == kColourSums ? pQuotients->data() : nullptr;

    // Pixels in batches, each step over the whole batch, so that the
    // divisions of neighbouring pixels (where the memo lacks them) overlap
    // instead of waiting for each other.
    constexpr int kBatch = 32;
    for (int k0 = 0; k0 < nCount; k0 += kBatch) {
        const int nBatch = std::min(kBatch, nCount - k0);
        unsigned w[kBatch][3];
        unsigned nSum[kBatch];
        double q[kBatch];
        bool bOk[kBatch];
        for (int j = 0; j < nBatch; ++j) {
            const int k = k0 + j;
            const int nCol = nFirstCol + k * nStep;
            const std::size_t i = static_cast<std::size_t>(nCol) * 3;
            bOk[j] = pNeed[k] && nCol >= 0 && i + 3 <= nSamples;
            if (!bOk[j]) {
                if (pNeed[k])
                    GetDisplayPixel(nRow, nCol, bgr + 3 * k, nFlags, nMethod, bInvert);
                w[j][0] = w[j][1] = w[j][2] = 0;
                nSum[j] = 0;
                continue;
            }
            PlainTriple(pWords, 3, i, nFlags, w[j]);
            nSum[j] = w[j][0] + w[j][1] + w[j][2];
        }
        if (pMemo) {
            for (int j = 0; j < nBatch; ++j) {
                double d = pMemo[nSum[j]];
                if (std::isnan(d)) {
                    d = SumQuotient(table, nSum[j]);
                    pMemo[nSum[j]] = d;
                }
                q[j] = d;
            }
        } else {
            for (int j = 0; j < nBatch; ++j)
                q[j] = SumQuotient(table, nSum[j]);
        }
        // The rounded-down value limited to [0, 65535]. Truncating instead
        // gives the same after the limits: the two differ only below zero,
        // where both limit to 0. The factor is below 3 x 2^31 in size (a
        // table entry is an int, the mean is at least 1/3), so the value
        // stays far inside a 64-bit integer.
        unsigned v[kBatch][3];
        for (int j = 0; j < nBatch; ++j)
            for (int c = 0; c < 3; ++c) {
                const auto t = static_cast<std::int64_t>(w[j][c] * q[j] + 0.5);
                v[j][c] = static_cast<unsigned>(t < 0 ? 0 : t > 65535 ? 65535 : t);
            }
        if (!pWordFactors) {
            for (int j = 0; j < nBatch; ++j) {
                if (!bOk[j])
                    continue;
                std::uint8_t* out = bgr + 3 * (k0 + j);
                for (int c = 0; c < 3; ++c)
                    out[c] = last[v[j][c] >> 8];
            }
            continue;
        }
        // The gamma factors of the whole batch are fetched before they are
        // used, so that their loads from the large table overlap.
        double dFactor[kBatch];
        for (int j = 0; j < nBatch; ++j)
            dFactor[j] = pWordFactors[v[j][0] + v[j][1] + v[j][2]];
        for (int j = 0; j < nBatch; ++j) {
            if (!bOk[j])
                continue;
            std::uint8_t* out = bgr + 3 * (k0 + j);
            if (v[j][0] + v[j][1] + v[j][2] == 0) {
                out[0] = out[1] = out[2] = last[0];
                continue;
            }
            // The scaled value is positive (or not a number, which the
            // minimum turns into 255 as before), so limiting it before the
            // rounding down and truncating gives the same byte.
            for (int c = 0; c < 3; ++c)
                out[c] = last[static_cast<unsigned>(Min255(v[j][c] * dFactor[j] / 256 + 0.5))];
        }
    }
}

void CImageMx::GetDisplayRow(int nRow, int nFirstCol, int nStep, int nCount, std::uint8_t* bgr,
                             const std::uint8_t* pNeed, unsigned nFlags, int nMethod, bool bInvert,
                             std::vector<std::uint32_t>* pGreyMemo, std::vector<double>* pQuotientMemo) const
{
    const bool bBayer = IsBayerPattern(m_nBayerPattern);
    const std::size_t nChannels = m_nChannels >= 3 ? 3 : 1;
    std::size_t nSamples = 0;
    const std::uint16_t* pWords = m_b16Bit ? RowSamples<std::uint16_t>(nRow, nSamples) : nullptr;
    const std::uint8_t* pBytes = m_b16Bit ? nullptr : RowSamples<std::uint8_t>(nRow, nSamples);
    // Demosaicing (asked for at all) and the grey read keep the per-pixel path.
    const bool bPlain = !(nFlags & (MXF_BAYER | MXF_GREY)) && (pWords || pBytes);
    if (!bPlain) {
        for (int k = 0; k < nCount; ++k)
            if (pNeed[k])
                GetDisplayPixel(nRow, nFirstCol + k * nStep, bgr + 3 * k, nFlags, nMethod, bInvert);
        return;
    }
    const auto& shown = ShownByteTable();
    const bool bStretch = (nFlags & MXF_STRETCH) != 0;
    const tGammaTable* pGamma = bStretch ? &GammaTable() : nullptr;
    const std::vector<int>& table = (!bBayer || (nFlags & MXF_BAYER)) ? m_ColourLUT : m_RawLUT;
    if (pWords && nChannels == 3) {
        ColourWordsRow(pWords, nSamples, nRow, nFirstCol, nStep, nCount, bgr, pNeed, nFlags, nMethod, bInvert, table,
                       pGamma, pQuotientMemo);
        return;
    }
    for (int k = 0; k < nCount; ++k) {
        if (!pNeed[k])
            continue;
        const int nCol = nFirstCol + k * nStep;
        const std::size_t i = static_cast<std::size_t>(nCol) * nChannels;
        std::uint8_t* out = bgr + 3 * k;
        if (nCol < 0 || i + nChannels > nSamples) {
            GetDisplayPixel(nRow, nCol, out, nFlags, nMethod, bInvert);
            continue;
        }
        // A memo entry: the three bytes and bit 24 once computed.
        std::uint32_t* pEntry = nullptr;
        if (pGreyMemo && nChannels == 1) {
            const unsigned nValue = pWords ? unsigned{pWords[i]} : unsigned{pBytes[i]};
            if (nValue < pGreyMemo->size()) {
                pEntry = &(*pGreyMemo)[nValue];
                if (*pEntry) {
                    out[0] = static_cast<std::uint8_t>(*pEntry);
                    out[1] = static_cast<std::uint8_t>(*pEntry >> 8);
                    out[2] = static_cast<std::uint8_t>(*pEntry >> 16);
                    continue;
                }
            }
        }
        unsigned w[3];
        if (pWords) {
            PlainTriple(pWords, nChannels, i, nFlags, w);
            const double m = (static_cast<double>(w[0]) + w[1] + w[2]) / 3.0;
            const double q = m == 0 ? 1.0 : LUTValue(table, static_cast<long>(pixmath::Floor(m + 0.5))) / m;
            std::uint16_t v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = static_cast<std::uint16_t>(std::min(std::max(pixmath::Floor(w[c] * q + 0.5), 0.0), 65535.0));
            if (pGamma) {
                const unsigned nSum = unsigned{v[0]} + v[1] + v[2];
                if (nSum == 0) {
                    out[0] = out[1] = out[2] = 0;
                } else {
                    const double dFactor = pGamma->wordFactors[nSum];
                    for (int c = 0; c < 3; ++c)
                        out[c] = static_cast<std::uint8_t>(std::min(255.0, pixmath::Floor(v[c] * dFactor / 256 + 0.5)));
                }
            } else {
                for (int c = 0; c < 3; ++c)
                    out[c] = static_cast<std::uint8_t>(v[c] >> 8);
            }
        } else {
            PlainTriple(pBytes, nChannels, i, nFlags, w);
            const double m = (static_cast<double>(w[0]) + w[1] + w[2]) / 3.0;
            double q = 1.0;
            if (m != 0) {
                const double f = m - pixmath::Floor(m);
                q = (LUTValue(m_ColourLUT, static_cast<long>(pixmath::Floor(m))) * (1 - f) +
                     LUTValue(m_ColourLUT, static_cast<long>(std::ceil(m))) * f) /
                    m;
            }
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<std::uint8_t>(std::min(std::max(pixmath::Floor(w[c] * q + 0.5), 0.0), 255.0));
            if (pGamma) {
                const unsigned nSum = unsigned{out[0]} + out[1] + out[2];
                if (nSum != 0) {
                    const double dFactor = pGamma->byteFactors[nSum];
                    for (int c = 0; c < 3; ++c)
                        out[c] = static_cast<std::uint8_t>(std::min(255.0, pixmath::Floor(out[c] * dFactor + 0.5)));
                }
            }
        }
        for (int c = 0; c < 3; ++c)
            out[c] = shown[bInvert ? static_cast<std::uint8_t>(255 - out[c]) : out[c]];
        if (pEntry)
            *pEntry = std::uint32_t{out[0]} | (std::uint32_t{out[1]} << 8) | (std::uint32_t{out[2]} << 16) | (1u << 24);
    }
}
