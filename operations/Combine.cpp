#include "operations/Combine.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "operations/OpnRows.h"
#include "platform/MessageTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

const char* const kCaption = "Combine";
constexpr double kMinWeightSum = 0.0001;
// Weighted values are held as 64-bit integers; products beyond this bound
// (weights of relative weighting can be large when their mean is small)
// are held at it, far outside any sample range, so sums cannot overflow.
constexpr double kValueLimit = 1e15;
// Columns handled together: every source is read for a tile before the
// next tile, so that the median lists of a tile stay in the cache.
constexpr int kTile = 256;

enum : std::uint8_t {
    PixData = 1,     // some source had data
    PixMissing = 2,  // some source read so far had none
    PixDone = 4,     // Overlay: a source has given the pixel
};

// A source as the rows read it.
struct tSourceRead {
    const CImageMx* pMx = nullptr;
    int nRowOffset = 0;  // source row = result row + offset
    int nColOffset = 0;
    int nShift = 0;  // result bits - source bits
    bool bDemosaic = false;
    double dWeight = 1.0;
};

// Everything the row threads share, read only.
struct tCombinePlan {
    std::vector<tSourceRead> sources;
    int nFunction = CombineAverage;
    bool bIntersection = false;
    bool bWeighted = false;
    int nInterpolation = 1;
    int nChannels = 1;  // result channels used: 1 or 3
    std::int64_t nMax = 0;
    int nCols = 0;
    bool bSmallValues = false;  // every value is a 16-bit unsigned sample
};

// One thread's working storage, kept from row to row.
struct tCombineScratch {
    std::vector<std::int64_t> acc;     // per tile column and channel
    std::vector<int> count;            // per tile column
    std::vector<std::uint8_t> flags;   // per tile column
    std::vector<std::int64_t> vals;    // median lists: per tile column and channel, one slot per source
    std::vector<std::int64_t> tmp;     // one source's values along a run
    std::vector<unsigned> out;         // the result row, 3 per column
    std::vector<std::uint8_t> in;      // the result row's in-bounds states
    std::vector<std::uint32_t> sum32;  // 32-bit sums of a tile, in the rows' channel order
    std::vector<std::uint32_t> cnt32;  // changes of the count of sources from column to column
    std::vector<double> scale;         // the factor of each count for Average
    bool bAnyData = false;
};

inline std::int64_t Shifted(unsigned v, int nShift)
{
    if (nShift > 0)
        return nShift >= 32 ? 0 : static_cast<std::int64_t>(std::uint64_t{v} << nShift);
    if (nShift < 0)
        return nShift <= -32 ? 0 : static_cast<std::int64_t>(v >> -nShift);
    return v;
}

inline std::int64_t Weighted(std::int64_t v, double w)
{
    // The conversion truncates toward zero.
    return static_cast<std::int64_t>(std::clamp(static_cast<double>(v) * w, -kValueLimit, kValueLimit));
}

// Weights up to this size keep every weighted 16-bit sample within 32 bits,
// so the product converts without the bound of Weighted.
constexpr double kSmallWeight = 32767.0;

// The values of a run of source columns a .. b - 1 at the result's depth,
// NCH per column (triple elements 0 .. NCH - 1: blue first), weighted when
// asked, into out from its start.
template <int NCH, bool bColourSource, bool bWeighted, class T>
void ConvertRun(const T* p, int a, int b, int nShift, double w, std::int64_t* out)
{
    const bool bSmall = std::fabs(w) <= kSmallWeight && nShift <= 0;
    for (int sc = a; sc < b; ++sc) {
        for (int k = 0; k < NCH; ++k) {
            const unsigned raw = bColourSource ? p[3 * static_cast<std::ptrdiff_t>(sc) + 2 - k] : p[sc];
            std::int64_t v = nShift == 0 ? std::int64_t{raw} : Shifted(raw, nShift);
            if constexpr (bWeighted)
                v = bSmall ? std::int64_t{static_cast<std::int32_t>(static_cast<double>(v) * w)} : Weighted(v, w);
            *out++ = v;
        }
    }
}

template <int NCH, class T>
void ConvertRunOf(const T* p, bool bColour, bool bWeighted, int a, int b, int nShift, double w, std::int64_t* out)
{
    if (bColour)
        bWeighted ? ConvertRun<NCH, true, true>(p, a, b, nShift, w, out)
                  : ConvertRun<NCH, true, false>(p, a, b, nShift, w, out);
    else
        bWeighted ? ConvertRun<NCH, false, true>(p, a, b, nShift, w, out)
                  : ConvertRun<NCH, false, false>(p, a, b, nShift, w, out);
}

// The per-pixel state of one tile of a row while its sources are read.
struct tTileState {
    std::int64_t* acc;  // NCH per column: result or sum
    int* count;         // sources that gave each column
    std::uint8_t* flags;
    std::int64_t* vals;  // median lists: NCH per column, nSrc slots each
    int nSrc;
};

// Adds the values v (NCH per column) of one source to columns i0 .. i1 - 1
// of the tile.
template <int FN, int NCH>
void Accumulate(const tTileState& t, int i0, int i1, const std::int64_t* v)
{
    for (int i = i0; i < i1; ++i, v += NCH) {
        std::uint8_t& f = t.flags[i];
        if constexpr (FN == CombineOverlay) {
            if (f & PixDone)
                continue;
        }
        std::int64_t* a = t.acc + static_cast<std::ptrdiff_t>(i) * NCH;
        for (int k = 0; k < NCH; ++k) {
            if constexpr (FN == CombineAverage || FN == CombineSum)
                a[k] += v[k];
            else if constexpr (FN == CombineMax)
                a[k] = std::max(a[k], v[k]);
            else if constexpr (FN == CombineMin)
                a[k] = (f & PixData) ? std::min(a[k], v[k]) : v[k];
            else if constexpr (FN == CombineMedian || FN == CombineMedianMean)
                t.vals[(static_cast<std::ptrdiff_t>(i) * NCH + k) * t.nSrc + t.count[i]] = v[k];
            else if constexpr (FN == CombineDifference)
                a[k] = !(f & (PixData | PixMissing)) ? v[k] : std::max<std::int64_t>(0, a[k] - v[k]);
            else if constexpr (FN == CombineAbsDifference)
                a[k] = a[k] >= v[k] ? a[k] - v[k] : v[k] - a[k];
            else
                a[k] = v[k];
        }
        ++t.count[i];
        f |= FN == CombineOverlay ? PixData | PixDone : PixData;
    }
}

// Columns i0 .. i1 - 1 had no data in a source.
inline void MarkMissing(const tTileState& t, int i0, int i1)
{
    for (int i = i0; i < i1; ++i)
        if (!(t.flags[i] & PixDone))
            t.flags[i] |= PixMissing;
}

// Reads one source for the tile's result columns c0 .. c1 - 1.
template <int FN, int NCH>
void AddSource(const tCombinePlan& plan, const tSourceRead& s, int nRow, int c0, int c1, const tTileState& t,
               std::int64_t* tmp)
{
    const CImageMx& mx = *s.pMx;
    const int sr = nRow + s.nRowOffset;
    if (s.bDemosaic) {
        const int nGetShift = std::min(s.nShift, 0);
        const int nUpShift = std::max(s.nShift, 0);
        for (int c = c0; c < c1; ++c) {
            unsigned px[3];
            if (!mx.GetBayerPixelInts(sr, c + s.nColOffset, px, MXF_RGB | MXF_BAYER, plan.nInterpolation, nGetShift)) {
                MarkMissing(t, c - c0, c - c0 + 1);
                continue;
            }
            // The demosaicing getter shifts only to the right; sources of
            // fewer bits than the result are scaled here like the others.
            for (int k = 0; k < NCH; ++k) {
                const std::int64_t v = Shifted(px[k], nUpShift);
                tmp[k] = plan.bWeighted ? Weighted(v, s.dWeight) : v;
            }
            Accumulate<FN, NCH>(t, c - c0, c - c0 + 1, tmp);
        }
        return;
    }
    const bool bColour = mx.m_nChannels >= 3;
    int next = 0;  // the first tile column not yet visited
    ForEachPresentRun(mx, sr, c0 + s.nColOffset, c1 + s.nColOffset, [&](int a, int b) {
        const int i0 = a - s.nColOffset - c0, i1 = b - s.nColOffset - c0;
        MarkMissing(t, next, i0);
        if (mx.m_b16Bit)
            ConvertRunOf<NCH>(mx.RowWords(sr), bColour, plan.bWeighted, a, b, s.nShift, s.dWeight, tmp);
        else
            ConvertRunOf<NCH>(mx.RowBytes(sr), bColour, plan.bWeighted, a, b, s.nShift, s.dWeight, tmp);
        Accumulate<FN, NCH>(t, i0, i1, tmp);
        next = i1;
    });
    MarkMissing(t, next, c1 - c0);
}

// The median of n values (n > 0), which it reorders: the middle value, or
// for an even count the sum of the two middle values halved (shifted right).
std::int64_t MedianOf(std::int64_t* v, int n)
{
    const int k = n / 2;
    std::nth_element(v, v + k, v + n);
    if (n % 2)
        return v[k];
    const std::int64_t below = *std::max_element(v, v + k);
    return (v[k] + below) >> 1;
}

// The mean of the values at ranks o .. n - o - 1, o = (n + 1) / 4.
std::int64_t MedianMeanOf(std::int64_t* v, int n)
{
    const int o = (n + 1) / 4;
    const int nEnd = n - o;
    if (o > 0) {
        std::nth_element(v, v + o, v + n);
        std::nth_element(v + o, v + nEnd - 1, v + n);
    }
    std::int64_t sum = 0;
    for (int i = o; i < nEnd; ++i)
        sum += v[i];
    return sum / (nEnd - o);
}

// Medians of many short lists of 16-bit values at once: eight lists sorted
// side by side in the lanes of SSE2 registers by a bitonic network, which
// has no branches to mispredict. The lists are padded to a power of two
// with the largest value, which sorts behind every real one; the results
// are those of MedianOf and MedianMeanOf.
class CMedianBatch {
public:
    static constexpr int kMaxLists = 64;

    CMedianBatch(bool bMeanOfMiddle, int nMaxCount, std::int64_t nMax) : m_bMean(bMeanOfMiddle), m_nMax(nMax)
    {
        while (m_nP < nMaxCount)
            m_nP *= 2;
    }
    // Queues a list of n values (0 .. 65535); its result goes to *pOut.
    void Add(const std::int64_t* pList, int n, unsigned* pOut)
    {
        m_Items[m_nItems++] = {pList, n, pOut};
        if (m_nItems == 8)
            Flush();
    }
    void Flush()
    {
        if (m_nItems == 0)
            return;
#if defined(__SSE2__)
        alignas(16) std::uint16_t lanes[kMaxLists][8];
        for (int l = 0; l < 8; ++l) {
            const tItem& it = m_Items[l < m_nItems ? l : 0];
            for (int j = 0; j < m_nP; ++j)
                lanes[j][l] =
                    static_cast<std::uint16_t>((j < it.n ? static_cast<unsigned>(it.pList[j]) : 0xFFFFu) ^ 0x8000u);
        }
        __m128i a[kMaxLists];
        for (int j = 0; j < m_nP; ++j)
            a[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[j]));
        for (int k = 2; k <= m_nP; k <<= 1)
            for (int j = k >> 1; j > 0; j >>= 1)
                for (int i = 0; i < m_nP; ++i) {
                    const int l = i ^ j;
                    if (l <= i)
                        continue;
                    const __m128i lo = _mm_min_epi16(a[i], a[l]), hi = _mm_max_epi16(a[i], a[l]);
                    const bool bUp = (i & k) == 0;
                    a[i] = bUp ? lo : hi;
                    a[l] = bUp ? hi : lo;
                }
        for (int j = 0; j < m_nP; ++j)
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes[j]), a[j]);
        for (int l = 0; l < m_nItems; ++l) {
            const tItem& it = m_Items[l];
            auto v = [&](int j) { return std::int64_t{static_cast<std::uint16_t>(lanes[j][l] ^ 0x8000u)}; };
            std::int64_t r = 0;
            if (!m_bMean) {
                r = it.n % 2 ? v(it.n / 2) : (v(it.n / 2) + v(it.n / 2 - 1)) >> 1;
            } else {
                const int o = (it.n + 1) / 4;
                for (int j = o; j < it.n - o; ++j)
                    r += v(j);
                r /= it.n - 2 * o;
            }
            *it.pOut = static_cast<unsigned>(std::clamp<std::int64_t>(r, 0, m_nMax));
        }
#else
        for (int l = 0; l < m_nItems; ++l) {
            tItem& it = m_Items[l];
            std::vector<std::int64_t> copy(it.pList, it.pList + it.n);
            const std::int64_t r = m_bMean ? MedianMeanOf(copy.data(), it.n) : MedianOf(copy.data(), it.n);
            *it.pOut = static_cast<unsigned>(std::clamp<std::int64_t>(r, 0, m_nMax));
        }
#endif
        m_nItems = 0;
    }

private:
    struct tItem {
        const std::int64_t* pList = nullptr;
        int n = 0;
        unsigned* pOut = nullptr;
    };
    bool m_bMean;
    std::int64_t m_nMax;
    int m_nP = 1;
    tItem m_Items[8];
    int m_nItems = 0;
};

template <int FN, int NCH>
void CombineRowT(const tCombinePlan& plan, CImageData& result, tCombineScratch& ws, int nRow)
{
    const int nCols = plan.nCols;
    const int nSrc = static_cast<int>(plan.sources.size());
    constexpr bool bMedian = FN == CombineMedian || FN == CombineMedianMean;
    ws.acc.resize(static_cast<std::size_t>(kTile) * NCH);
    ws.count.resize(kTile);
    ws.flags.resize(kTile);
    ws.tmp.resize(static_cast<std::size_t>(kTile) * NCH);
    if (bMedian)
        ws.vals.resize(static_cast<std::size_t>(kTile) * NCH * static_cast<std::size_t>(nSrc));
    ws.out.resize(static_cast<std::size_t>(nCols) * 3);
    ws.in.resize(static_cast<std::size_t>(nCols));
    const tTileState t{ws.acc.data(), ws.count.data(), ws.flags.data(), ws.vals.data(), nSrc};
    // Medians of 16-bit values go through the sorting network.
    std::optional<CMedianBatch> batch;
    if (bMedian && plan.bSmallValues && nSrc <= CMedianBatch::kMaxLists)
        batch.emplace(FN == CombineMedianMean, nSrc, plan.nMax);
    CMedianBatch* pBatch = batch ? &*batch : nullptr;

    for (int c0 = 0; c0 < nCols; c0 += kTile) {
        const int c1 = std::min(nCols, c0 + kTile);
        std::fill(ws.acc.begin(), ws.acc.end(), 0);
        std::fill(ws.count.begin(), ws.count.end(), 0);
        std::fill(ws.flags.begin(), ws.flags.end(), 0);
        for (const tSourceRead& s : plan.sources)
            AddSource<FN, NCH>(plan, s, nRow, c0, c1, t, ws.tmp.data());
        for (int c = c0; c < c1; ++c) {
            const int i = c - c0;
            const std::uint8_t f = ws.flags[static_cast<std::size_t>(i)];
            unsigned* o = &ws.out[static_cast<std::size_t>(c) * 3];
            o[0] = o[1] = o[2] = 0;
            const bool bIn = (f & PixData) && !((f & PixMissing) && plan.bIntersection);
            ws.in[static_cast<std::size_t>(c)] = bIn;
            if (!bIn)
                continue;
            ws.bAnyData = true;
            const int n = ws.count[static_cast<std::size_t>(i)];
            if constexpr (bMedian) {
                if (pBatch && n > 0) {
                    for (int k = 0; k < NCH; ++k)
                        pBatch->Add(&ws.vals[static_cast<std::size_t>((i * NCH + k) * nSrc)], n, &o[k]);
                    continue;
                }
            }
            for (int k = 0; k < NCH; ++k) {
                std::int64_t v = ws.acc[static_cast<std::size_t>(i * NCH + k)];
                if (n > 0) {
                    if constexpr (FN == CombineAverage)
                        v /= n;
                    else if constexpr (FN == CombineMedian)
                        v = MedianOf(&ws.vals[static_cast<std::size_t>((i * NCH + k) * nSrc)], n);
                    else if constexpr (FN == CombineMedianMean)
                        v = MedianMeanOf(&ws.vals[static_cast<std::size_t>((i * NCH + k) * nSrc)], n);
                }
                o[k] = static_cast<unsigned>(std::clamp<std::int64_t>(v, 0, plan.nMax));
            }
        }
        if (pBatch)
            pBatch->Flush();
    }

    // Write the row and rebuild its spans.
    CImageMx& mx = *result.m_pMx;
    CSpanWriter spans(mx.m_CropMask.m_Spans[static_cast<std::size_t>(nRow)]);
    const int nRowCh = mx.m_nChannels >= 3 ? 3 : 1;
    auto write = [&](auto* p) {
        using T = std::remove_pointer_t<decltype(p)>;
        for (int c = 0; c < nCols; ++c) {
            const unsigned* o = &ws.out[static_cast<std::size_t>(c) * 3];
            spans.Add(c, ws.in[static_cast<std::size_t>(c)] != 0);
            if (nRowCh == 3) {
                T* q = p + 3 * static_cast<std::ptrdiff_t>(c);
                q[0] = static_cast<T>(o[2]);
                q[1] = static_cast<T>(o[1]);
                q[2] = static_cast<T>(o[0]);
            } else {
                p[c] = static_cast<T>(o[0]);
            }
        }
    };
    if (mx.m_b16Bit)
        write(mx.RowWords(nRow));
    else
        write(mx.RowBytes(nRow));
}

// ---- Average and Sum in 32-bit lanes ----
//
// Unweighted Average and Sum of sources read straight from their rows need
// only a sum and a count per pixel: a source is missing at a pixel exactly
// when it did not count there. When the largest sum the sources can reach
// fits 32 bits, each source's runs are added into 32-bit lanes held in the
// rows' own channel order (red first), which for colour sources into a
// colour result is one straight vector add along the run. The results are
// those of the general rows to the bit.

// Samples summed together (columns times channels): their 32-bit sums
// stay in the first-level cache while every source is read for them.
constexpr int kSumTileSamples = 8192;

// The value of a raw sample at the result's depth, as Shifted gives it.
inline std::uint32_t Shifted32(std::uint32_t v, int nLeft, int nRight)
{
    return (v << nLeft) >> nRight;
}

// Bytes ahead of the samples being added that are asked for.
constexpr int kPrefetchAhead = 1024;

// acc[i] += p[i] at the result's depth, for i < n.
template <class T>
void AddRunSamples(std::uint32_t* acc, const T* p, std::size_t n, int nLeft, int nRight)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i left = _mm_cvtsi32_si128(nLeft), right = _mm_cvtsi32_si128(nRight);
    const bool bShift = nLeft != 0 || nRight != 0;
    auto add4 = [&](std::uint32_t* q, __m128i v) {
        if (bShift)
            v = _mm_srl_epi32(_mm_sll_epi32(v, left), right);
        __m128i* pq = reinterpret_cast<__m128i*>(q);
        _mm_storeu_si128(pq, _mm_add_epi32(_mm_loadu_si128(pq), v));
    };
    if constexpr (sizeof(T) == 2) {
        // The samples come from memory far larger than any cache: asking for
        // them well ahead keeps many reads under way at once.
        for (; i + 32 <= n; i += 32) {
            _mm_prefetch(reinterpret_cast<const char*>(p + i) + kPrefetchAhead, _MM_HINT_T0);
            for (std::size_t j = i; j < i + 32; j += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
                add4(acc + j, _mm_unpacklo_epi16(v, zero));
                add4(acc + j + 4, _mm_unpackhi_epi16(v, zero));
            }
        }
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            add4(acc + i, _mm_unpacklo_epi16(v, zero));
            add4(acc + i + 4, _mm_unpackhi_epi16(v, zero));
        }
    } else {
        for (; i + 16 <= n; i += 16) {
            if (i % 64 == 0)
                _mm_prefetch(reinterpret_cast<const char*>(p + i) + kPrefetchAhead, _MM_HINT_T0);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            add4(acc + i, _mm_unpacklo_epi16(lo, zero));
            add4(acc + i + 4, _mm_unpackhi_epi16(lo, zero));
            add4(acc + i + 8, _mm_unpacklo_epi16(hi, zero));
            add4(acc + i + 12, _mm_unpackhi_epi16(hi, zero));
        }
    }
#endif
    for (; i < n; ++i)
        acc[i] += Shifted32(p[i], nLeft, nRight);
}

// Adds source columns a .. b - 1 into the sums from acc on, NCH per column.
// A colour source gives a one-channel result its blue sample (the last of
// the row's three); a one-channel source gives all three channels its sample.
template <int NCH, class T>
void AddRun32(std::uint32_t* acc, const T* p, bool bColour, int a, int b, int nLeft, int nRight)
{
    const std::size_t n = static_cast<std::size_t>(b - a);
    if (NCH == 1 && !bColour) {
        AddRunSamples(acc, p + a, n, nLeft, nRight);
    } else if (NCH == 3 && bColour) {
        AddRunSamples(acc, p + 3 * static_cast<std::ptrdiff_t>(a), 3 * n, nLeft, nRight);
    } else if (NCH == 1) {
        for (std::size_t i = 0; i < n; ++i)
            acc[i] += Shifted32(p[3 * (static_cast<std::size_t>(a) + i) + 2], nLeft, nRight);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = Shifted32(p[static_cast<std::size_t>(a) + i], nLeft, nRight);
            acc[3 * i] += v;
            acc[3 * i + 1] += v;
            acc[3 * i + 2] += v;
        }
    }
}

// Whether every source can be summed in 32-bit lanes: unweighted Average or
// Sum, no source demosaiced, depth shifts the lanes can do, and the largest
// possible sum within 32 bits.
bool SumsFit32(const tCombinePlan& plan)
{
    if ((plan.nFunction != CombineAverage && plan.nFunction != CombineSum) || plan.bWeighted ||
        plan.sources.size() > 65535)
        return false;
    std::uint64_t nTotal = 0;
    for (const tSourceRead& s : plan.sources) {
        if (s.bDemosaic || s.nShift > 16 || s.nShift < -16)
            return false;
        nTotal += static_cast<std::uint64_t>(Shifted(s.pMx->SampleMax(), s.nShift));
    }
    return nTotal <= 0xFFFFFFFFu;
}

// Writes the results of n values from their 32-bit sums a: each sum
// times dScale (1 / count for Average, 1 for Sum), truncated and limited to
// nMax. For Average dScale is 1 / count made a hair larger, so that the
// product truncates exactly as the integer division: the excess stays below
// 2^-17 for any sum under 2^32 while a quotient that is not whole lies at
// least 1 / count (1 / 65535 at the most) below the next whole number.
template <class T>
void ScaleSums(T* o, const std::uint32_t* a, std::size_t n, double dScale, std::uint32_t nMax)
{
    std::size_t i = 0;
    const double dMax = static_cast<double>(nMax);
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 2) {
        const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
        const __m128d twoTo31 = _mm_set1_pd(2147483648.0), scale = _mm_set1_pd(dScale), top = _mm_set1_pd(dMax);
        const __m128i half = _mm_set1_epi32(32768), sign16 = _mm_set1_epi16(static_cast<short>(0x8000));
        // Four sums to four 32-bit results (at most 65535).
        auto four = [&](const std::uint32_t* p) {
            const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bias);
            const __m128d lo = _mm_add_pd(_mm_cvtepi32_pd(x), twoTo31);
            const __m128d hi = _mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE)), twoTo31);
            const __m128i qlo = _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(lo, scale), top));
            const __m128i qhi = _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(hi, scale), top));
            return _mm_sub_epi32(_mm_unpacklo_epi64(qlo, qhi), half);
        };
        for (; i + 8 <= n; i += 8) {
            const __m128i w = _mm_xor_si128(_mm_packs_epi32(four(a + i), four(a + i + 4)), sign16);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), w);
        }
    }
#endif
    for (; i < n; ++i)
        o[i] = static_cast<T>(std::min(static_cast<double>(a[i]) * dScale, dMax));
}

template <int NCH>
void SumRowT(const tCombinePlan& plan, CImageData& result, tCombineScratch& ws, int nRow)
{
    const int nCols = plan.nCols;
    const int nSrc = static_cast<int>(plan.sources.size());
    const std::uint32_t nMax = static_cast<std::uint32_t>(plan.nMax);
    const bool bAverage = plan.nFunction == CombineAverage;
    constexpr int kSumTile = kSumTileSamples / NCH;
    ws.sum32.resize(static_cast<std::size_t>(kSumTile) * NCH);
    // The counts are kept as their changes from column to column: a run
    // adds one at its first column and takes it away after its last.
    ws.cnt32.resize(kSumTile + 1);
    if (bAverage && ws.scale.size() != static_cast<std::size_t>(nSrc) + 1) {
        ws.scale.assign(static_cast<std::size_t>(nSrc) + 1, 0.0);
        for (int k = 1; k <= nSrc; ++k) {
            const double r = 1.0 / k;
            ws.scale[static_cast<std::size_t>(k)] = r + r * 0x1p-50;
        }
    }
    CImageMx& mx = *result.m_pMx;
    CSpanWriter spans(mx.m_CropMask.m_Spans[static_cast<std::size_t>(nRow)]);
    // Columns c0 .. c1 - 1 of the result row, in stretches of one count.
    auto finish = [&](auto* q, int c0, int c1) {
        using T = std::remove_pointer_t<decltype(q)>;
        const std::int32_t* d = reinterpret_cast<const std::int32_t*>(ws.cnt32.data());
        int n = 0;
        for (int c = c0; c < c1;) {
            const int i = c - c0;
            n += d[i];
            int e = i + 1;
            while (e < c1 - c0 && d[e] == 0)
                ++e;
            const std::size_t nLen = static_cast<std::size_t>(e - i) * NCH;
            T* o = q + static_cast<std::ptrdiff_t>(c) * NCH;
            const bool bIn = n > 0 && !(plan.bIntersection && n < nSrc);
            spans.Add(c, bIn);
            if (!bIn) {
                std::fill(o, o + nLen, T{0});
            } else {
                ws.bAnyData = true;
                ScaleSums(o, &ws.sum32[static_cast<std::size_t>(i) * NCH], nLen,
                          bAverage ? ws.scale[static_cast<std::size_t>(n)] : 1.0, nMax);
            }
            c = c0 + e;
        }
    };
    for (int c0 = 0; c0 < nCols; c0 += kSumTile) {
        const int c1 = std::min(nCols, c0 + kSumTile);
        std::fill(ws.sum32.begin(), ws.sum32.end(), 0u);
        std::fill(ws.cnt32.begin(), ws.cnt32.end(), 0u);
        for (const tSourceRead& s : plan.sources) {
            const CImageMx& src = *s.pMx;
            const int sr = nRow + s.nRowOffset;
            const bool bColour = src.m_nChannels >= 3;
            const int nLeft = std::max(s.nShift, 0), nRight = std::max(-s.nShift, 0);
            ForEachPresentRun(src, sr, c0 + s.nColOffset, c1 + s.nColOffset, [&](int a, int b) {
                const std::size_t i0 = static_cast<std::size_t>(a - s.nColOffset - c0);
                ++ws.cnt32[i0];
                --ws.cnt32[i0 + static_cast<std::size_t>(b - a)];
                std::uint32_t* acc = &ws.sum32[i0 * NCH];
                if (src.m_b16Bit)
                    AddRun32<NCH>(acc, src.RowWords(sr), bColour, a, b, nLeft, nRight);
                else
                    AddRun32<NCH>(acc, src.RowBytes(sr), bColour, a, b, nLeft, nRight);
            });
        }
        if (mx.m_b16Bit)
            finish(mx.RowWords(nRow), c0, c1);
        else
            finish(mx.RowBytes(nRow), c0, c1);
    }
}

using tRowFn = void (*)(const tCombinePlan&, CImageData&, tCombineScratch&, int);

template <int FN>
tRowFn RowFnFor(int nChannels)
{
    return nChannels == 3 ? &CombineRowT<FN, 3> : &CombineRowT<FN, 1>;
}

// The row function of a combine function and channel count.
tRowFn CombineRowFn(int nFunction, int nChannels)
{
    switch (nFunction) {
    case CombineAverage:
        return RowFnFor<CombineAverage>(nChannels);
    case CombineMax:
        return RowFnFor<CombineMax>(nChannels);
    case CombineMin:
        return RowFnFor<CombineMin>(nChannels);
    case CombineMedian:
        return RowFnFor<CombineMedian>(nChannels);
    case CombineMedianMean:
        return RowFnFor<CombineMedianMean>(nChannels);
    case CombineSum:
        return RowFnFor<CombineSum>(nChannels);
    case CombineDifference:
        return RowFnFor<CombineDifference>(nChannels);
    case CombineAbsDifference:
        return RowFnFor<CombineAbsDifference>(nChannels);
    default:
        return RowFnFor<CombineOverlay>(nChannels);
    }
}

}  // namespace

tCombineJob MakeCombineJob(CQuenMarkDocData& result, const std::vector<const CQuenMarkDocData*>& sources)
{
    tCombineJob job;
    const COpnParms& p = result.m_OpnParms;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const double w = i < p.m_CombineWeights.size() ? p.m_CombineWeights[i] : 1.0;
        job.sources.push_back({sources[i] ? sources[i]->m_pImageData.get() : nullptr, w});
    }
    job.nFunction = p.m_nCombineMethod;
    job.nRectMode = p.m_nCombineRect;
    job.bAbsWeights = p.m_bCombineAbsWeights;
    job.nInterpolation = p.m_nCombineInterpolation;
    job.pResult = result.m_pImageData.get();
    job.strResultTitle = result.m_strName;
    return job;
}

bool CombineFinalWeights(const tCombineJob& job, std::vector<double>& weights, bool& bWeighted)
{
    weights.clear();
    for (const tCombineSource& s : job.sources)
        weights.push_back(std::isfinite(s.dWeight) ? s.dWeight : 0.0);
    bWeighted = false;
    if (!job.bAbsWeights && !weights.empty()) {
        double sum = 0.0;
        for (double w : weights)
            sum += w;
        if (!(std::fabs(sum) >= kMinWeightSum))
            return false;
        const double mean = sum / static_cast<double>(weights.size());
        for (double& w : weights)
            w /= mean;
    }
    bWeighted = std::any_of(weights.begin(), weights.end(), [](double w) { return w != 1.0; });
    return true;
}

int CombineEffectiveFunction(int nFunction, std::size_t nSources)
{
    if ((nFunction == CombineMedian || nFunction == CombineMedianMean) && nSources < 3)
        return CombineAverage;
    return nFunction;
}

tOpnResult CombineRows(tOpnThreadParms& parms, const tCombineJob& job, bool& bAnyData)
{
    bAnyData = false;
    CImageData& result = *job.pResult;
    CImageMx& mx = *result.m_pMx;
    tCombinePlan plan;
    std::vector<double> weights;
    if (!CombineFinalWeights(job, weights, plan.bWeighted))
        return OpnFailed;
    const bool bBayerResult = IsBayerImage(result);
    for (std::size_t j = 0; j < job.sources.size(); ++j) {
        const CImageData& src = *job.sources[j].pImage;
        tSourceRead s;
        s.pMx = src.m_pMx.get();
        // Source position = result position + result origin - source origin.
        s.nRowOffset = result.m_Desc.m_nOriginRow - src.m_Desc.m_nOriginRow;
        s.nColOffset = result.m_Desc.m_nOriginCol - src.m_Desc.m_nOriginCol;
        s.nShift = result.m_Desc.m_nBits - src.m_Desc.m_nBits;
        s.bDemosaic = IsBayerImage(src) && !bBayerResult;
        s.dWeight = weights[j];
        plan.sources.push_back(s);
    }
    plan.nFunction = CombineEffectiveFunction(job.nFunction, job.sources.size());
    plan.bIntersection = job.nRectMode == CombineIntersection;
    plan.nInterpolation = job.nInterpolation;
    plan.nChannels = mx.m_nChannels >= 3 ? 3 : 1;
    plan.nMax = std::clamp<std::int64_t>(result.m_Desc.m_nMaxValue, 0, mx.SampleMax());
    plan.nCols = mx.m_nCols;
    plan.bSmallValues =
        !plan.bWeighted && std::all_of(plan.sources.begin(), plan.sources.end(), [](const tSourceRead& s) {
            return (s.pMx->m_b16Bit ? 16 : 8) + std::max(s.nShift, 0) <= 16;
        });

    PrepareSpanMask(result);
    const int nThreads = OpnRowThreads(parms, mx.m_nRows);
    std::vector<tCombineScratch> scratch(static_cast<std::size_t>(nThreads));
    const bool bSum32 = !job.bGeneralRows && SumsFit32(plan);
    const tRowFn rowFn =
        bSum32 ? (plan.nChannels == 3 ? &SumRowT<3> : &SumRowT<1>) : CombineRowFn(plan.nFunction, plan.nChannels);
    const bool bDone = RunOpnRows(
        parms, result, nThreads, false,
        [&](int t, int r) { rowFn(plan, result, scratch[static_cast<std::size_t>(t)], r); }, job.nFailThreadStart);
    for (const tCombineScratch& ws : scratch)
        bAnyData = bAnyData || ws.bAnyData;
    if (bBayerResult)
        mx.m_CropMask.InitWhole(mx.m_nRows, mx.m_nCols);
    return bDone && !parms.IsCancelled() ? OpnOk : OpnCancelled;
}

tOpnResult Combine(tOpnThreadParms& parms, const tCombineJob& job)
{
    if (!job.pResult || !job.pResult->m_pMx)
        return OpnFailed;
    for (const tCombineSource& s : job.sources)
        if (!s.pImage || !s.pImage->m_pMx) {
            ShowOpnFailure(parms, ImageMessage(job.strResultTitle, "A source image is no longer loaded"), kCaption);
            return OpnFailed;
        }
    if (job.nFunction < CombineAverage || job.nFunction > CombineOverlay) {
        ShowOpnFailure(parms, ImageMessage(job.strResultTitle, "Unknown combine function"), kCaption);
        return OpnFailed;
    }
    std::vector<double> weights;
    bool bWeighted = false;
    if (!CombineFinalWeights(job, weights, bWeighted)) {
        ShowOpnFailure(parms, "For relative weighting, the sum of the weights must be at least .0001 in absolute value",
                       kCaption);
        return OpnFailed;
    }
    if (parms.IsCancelled())
        return OpnCancelled;
    bool bAnyData = false;
    const tOpnResult r = CombineRows(parms, job, bAnyData);
    if (r != OpnOk)
        return r;
    return EndOfResultRows(parms, bAnyData, job.strResultTitle, kCaption);
}

tOpnResult CombineProc(tOpnThreadParms& parms)
{
    const tCombineJob* pJob = OpnJob<tCombineJob>(parms);
    if (!pJob)
        return OpnFailed;
    return Combine(parms, *pJob);
}
