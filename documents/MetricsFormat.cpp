#include "documents/MetricsFormat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Flag bits of the image-flags byte.
constexpr std::uint8_t FlagResult = 0x01;
constexpr std::uint8_t FlagDisplay = 0x02;
constexpr std::uint8_t FlagCropRect = 0x04;
constexpr int ImageTypeShift = 3;
constexpr int RawKindShift = 5;

constexpr std::uint8_t NoBayerPattern = 0xFF;

// Longest version text (with its NUL) this reader accepts.
constexpr std::size_t VersionBufferSize = 16;

constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();

// ---- Little-endian encoding ------------------------------------------------

class CByteWriter {
public:
    explicit CByteWriter(std::size_t nReserve) { m_bytes.resize(nReserve); }

    void Byte(std::uint8_t n) { Raw(n); }
    void Text(std::string_view str)  // with its NUL
    {
        Put(str.data(), str.size());
        Byte(0);
    }
    void U16(std::uint16_t n) { Raw(n); }
    void I16(std::int16_t n) { Raw(static_cast<std::uint16_t>(n)); }
    void I32(std::int32_t n) { Raw(static_cast<std::uint32_t>(n)); }
    void F64(double d) { Raw(std::bit_cast<std::uint64_t>(d)); }
    void Zeros(std::size_t n)
    {
        Grow(n);
        std::memset(m_bytes.data() + m_nPos, 0, n);
        m_nPos += n;
    }

    std::vector<std::uint8_t> Take()
    {
        m_bytes.resize(m_nPos);
        return std::move(m_bytes);
    }

private:
    void Grow(std::size_t n)
    {
        if (m_bytes.size() - m_nPos < n)
            m_bytes.resize(std::max(2 * m_bytes.size(), m_nPos + n));
    }
    void Put(const void* p, std::size_t n)
    {
        Grow(n);
        std::memcpy(m_bytes.data() + m_nPos, p, n);
        m_nPos += n;
    }
    template <class T>
    void Raw(T n)
    {
        if constexpr (std::endian::native == std::endian::little) {
            Put(&n, sizeof(T));
        } else {
            std::uint8_t le[sizeof(T)];
            for (std::size_t i = 0; i < sizeof(T); ++i)
                le[i] = static_cast<std::uint8_t>(n >> (8 * i));
            Put(le, sizeof(T));
        }
    }

    std::vector<std::uint8_t> m_bytes;
    std::size_t m_nPos = 0;
};

template <class T>
T LoadLE(const std::uint8_t* p)
{
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U n;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&n, p, sizeof(U));
    } else {
        n = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i)
            n = static_cast<U>(n | (static_cast<U>(p[i]) << (8 * i)));
    }
    return std::bit_cast<T>(n);
}

// A cursor over the file's bytes. Every read checks what is left; a read past
// the end fails and leaves the cursor where it was.
class CByteReader {
public:
    explicit CByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::int64_t Left() const { return static_cast<std::int64_t>(m_bytes.size() - m_nPos); }

    template <class T>
    bool Get(T& value)
    {
        if (Left() < static_cast<std::int64_t>(sizeof(T)))
            return false;
        value = LoadLE<T>(m_bytes.data() + m_nPos);
        m_nPos += sizeof(T);
        return true;
    }

    // The next n bytes, or an empty span when fewer are left.
    bool Take(std::int64_t n, std::span<const std::uint8_t>& out)
    {
        if (n < 0 || Left() < n)
            return false;
        out = m_bytes.subspan(m_nPos, static_cast<std::size_t>(n));
        m_nPos += static_cast<std::size_t>(n);
        return true;
    }

    bool Skip(std::int64_t n)
    {
        std::span<const std::uint8_t> ignored;
        return Take(n, ignored);
    }

    // Skips up to and including the next NUL; false when there is none.
    bool SkipString()
    {
        const auto* pBegin = m_bytes.data() + m_nPos;
        const auto* pNul = static_cast<const std::uint8_t*>(std::memchr(pBegin, 0, m_bytes.size() - m_nPos));
        if (pNul == nullptr) {
            m_nPos = m_bytes.size();
            return false;
        }
        m_nPos += static_cast<std::size_t>(pNul - pBegin) + 1;
        return true;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_nPos = 0;
};

// Progress over the three blocks in percent, passed on only when the percent
// changes so that big images do not flood the status bar.
class CBlockProgress {
public:
    CBlockProgress(IAppServices* pApp, int nRows) : m_pApp(pApp), m_nRows(nRows) {}

    void Row(int nBlock, int nRow)
    {
        if (m_pApp == nullptr || m_nRows <= 0)
            return;
        const std::int64_t nTotal = 3LL * m_nRows;
        const std::int64_t nPos = static_cast<std::int64_t>(nBlock) * m_nRows + nRow;
        const int nPercent = static_cast<int>(nPos * 100 / nTotal);
        if (nPercent != m_nLastPercent) {
            m_nLastPercent = nPercent;
            m_pApp->SetProgress(static_cast<long>(nPos), static_cast<long>(nTotal), true);
        }
    }
    void End() { Row(3, 0); }

private:
    IAppServices* m_pApp;
    int m_nRows;
    int m_nLastPercent = -1;
};

// ---- Writing ---------------------------------------------------------------

// Bytes of a span block: a count and the boundaries of every row; 0 when the
// mask holds no boundary at all. Negative when the lists disagree.
std::int64_t SpanBlockSize(const tMetricsSpans& spans, int nRows)
{
    if (spans.bounds.empty())
        return 0;
    if (spans.rowCounts.size() != static_cast<std::size_t>(nRows))
        return -1;
    std::int64_t nSum = 0;
    for (const std::int32_t n : spans.rowCounts) {
        if (n < 0)
            return -1;
        nSum += n;
    }
    if (nSum != static_cast<std::int64_t>(spans.bounds.size()))
        return -1;
    return 4 * (nSum + nRows);
}

void WriteSpanBlock(CByteWriter& out, const tMetricsSpans& spans)
{
    std::size_t k = 0;
    for (const std::int32_t nCount : spans.rowCounts) {
        out.I32(nCount);
        for (std::int32_t i = 0; i < nCount; ++i)
            out.I32(spans.bounds[k++]);
    }
}

// ---- Reading ---------------------------------------------------------------

// A value stored as a signed 32-bit one, or as a Narrow one in the old form.
template <typename Narrow>
bool GetWideOr(CByteReader& in, bool bWide, std::int64_t& nValue)
{
    if (bWide) {
        std::int32_t n;
        if (!in.Get(n))
            return false;
        nValue = n;
    } else {
        Narrow n;
        if (!in.Get(n))
            return false;
        nValue = n;
    }
    return true;
}

// A per-row count or span boundary: a signed 32-bit value, or a signed 16-bit
// one in the old form.
bool GetSized(CByteReader& in, bool bWide, std::int64_t& nValue)
{
    return GetWideOr<std::int16_t>(in, bWide, nValue);
}

// Bayer multipliers must be usable as factors.
bool IsGoodMultiplier(double d)
{
    return std::isfinite(d) && d > 0.0;
}

// Reads one per-row span block of nBlock bytes. Counts must be non-negative
// and stay in the block; boundaries must not descend, and are clamped to
// 0..columns (which keeps what is inside the row). With exact set the block
// must hold nothing more than the rows.
bool ReadSpanBlock(CByteReader& file, std::int64_t nBlock, bool bWide, bool bExact, int nRows, int nCols,
                   tMetricsSpans& spans, CBlockProgress& progress, int nProgressBlock)
{
    std::span<const std::uint8_t> block;
    if (!file.Take(nBlock, block))
        return false;
    CByteReader rows(block);
    const std::int64_t nWidth = bWide ? 4 : 2;
    spans.rowCounts.assign(static_cast<std::size_t>(nRows), 0);
    spans.bounds.clear();
    // Every row's count is in the block, so the boundaries take at most this.
    spans.bounds.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, (nBlock - nWidth * nRows) / nWidth)));
    for (int r = 0; r < nRows; ++r) {
        std::int64_t nCount;
        if (!GetSized(rows, bWide, nCount))
            return false;
        if (nCount < 0 || nCount * nWidth > rows.Left())
            return false;
        std::int64_t nPrev = std::numeric_limits<std::int64_t>::min();
        for (std::int64_t i = 0; i < nCount; ++i) {
            std::int64_t nBound;
            if (!GetSized(rows, bWide, nBound) || nBound < nPrev)
                return false;
            nPrev = nBound;
            spans.bounds.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(nBound, 0, nCols)));
        }
        spans.rowCounts[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(nCount);
        progress.Row(nProgressBlock, r);
    }
    return !bExact || rows.Left() == 0;
}

bool ReadStarBlock(CByteReader& file, std::int64_t nBlock, std::int64_t nStars, bool bWide, int nRows, int nCols,
                   tMetricsRecord& rec, CBlockProgress& progress)
{
    std::span<const std::uint8_t> block;
    if (!file.Take(nBlock, block))
        return false;
    CByteReader rows(block);
    rec.starRowCounts.assign(static_cast<std::size_t>(nRows), 0);
    rec.stars.clear();
    rec.stars.reserve(static_cast<std::size_t>(nStars));
    for (int r = 0; r < nRows; ++r) {
        std::int64_t nCount;
        if (!GetSized(rows, bWide, nCount))
            return false;
        if (nCount < 0 || nCount * MetricsStarRecordSize > rows.Left() ||
            nCount > nStars - static_cast<std::int64_t>(rec.stars.size()))
            return false;
        std::int32_t nPrevCol = -1;
        for (std::int64_t i = 0; i < nCount; ++i) {
            std::span<const std::uint8_t> rec40;
            rows.Take(MetricsStarRecordSize, rec40);
            const std::uint8_t* p = rec40.data();
            tMetricsStar star;
            star.nSize = LoadLE<std::int16_t>(p);
            star.dBrightness = LoadLE<double>(p + 8);
            star.nRow = LoadLE<std::int32_t>(p + 16);
            star.nCol = LoadLE<std::int32_t>(p + 20);
            star.dCentroidRow = LoadLE<double>(p + 24);
            star.dCentroidCol = LoadLE<double>(p + 32);
            if (!IsStorableStar(star, r, nPrevCol, nRows, nCols))
                return false;
            nPrevCol = star.nCol;
            rec.stars.push_back(star);
        }
        rec.starRowCounts[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(nCount);
        progress.Row(0, r);
    }
    // The size was checked against N, so the records fill the block exactly
    // when the counts sum to N.
    return static_cast<std::int64_t>(rec.stars.size()) == nStars && rows.Left() == 0;
}

// Reads a block size: non-negative, within the largest block and within the
// bytes left in the file.
bool ReadBlockSize(CByteReader& file, std::int64_t nLargest, std::int64_t& nSize)
{
    std::int32_t n;
    if (!file.Get(n))
        return false;
    nSize = n;
    return nSize >= 0 && nSize <= nLargest && nSize <= file.Left();
}

}  // namespace

bool IsStorableStar(const tMetricsStar& star, int nListRow, int nPrevCol, int nRows, int nCols)
{
    return star.nRow == nListRow && star.nCol >= 0 && star.nCol <= nCols && star.nCol > nPrevCol && star.nSize >= 1 &&
           star.nSize <= std::max(nRows, nCols) && std::isfinite(star.dBrightness) && star.dCentroidRow >= -1.0 &&
           star.dCentroidRow <= nRows + 1.0 && star.dCentroidCol >= -1.0 && star.dCentroidCol <= nCols + 1.0;
}

std::optional<std::vector<std::uint8_t>> EncodeMetrics(const tMetricsRecord& rec)
{
    const int nRows = rec.nRows;
    if (nRows < 0 || rec.nCols < 0 || rec.nBayerPattern > 3)
        return std::nullopt;

    // Block sizes, in 64 bits first: the format stores them in 32.
    std::int64_t nStarBlock = 0;
    const auto nStars = static_cast<std::int64_t>(rec.stars.size());
    if (rec.bStarsLocated && nStars > 0) {
        if (rec.starRowCounts.size() != static_cast<std::size_t>(nRows))
            return std::nullopt;
        std::int64_t nSum = 0;
        for (const std::int32_t n : rec.starRowCounts) {
            if (n < 0)
                return std::nullopt;
            nSum += n;
        }
        if (nSum != nStars)
            return std::nullopt;
        nStarBlock = 4LL * nRows + MetricsStarRecordSize * nStars;
    }
    const std::int64_t nStarsMaskBlock = rec.bHasStarsMask ? SpanBlockSize(rec.starsMask, nRows) : 0;
    const std::int64_t nCropBlock = rec.bCropWhole ? 0 : SpanBlockSize(rec.cropMask, nRows);
    if (nStarsMaskBlock < 0 || nCropBlock < 0 || nStarBlock > Int32Max || nStarsMaskBlock > Int32Max ||
        nCropBlock > Int32Max || nStars > Int32Max)
        return std::nullopt;
    const std::int64_t nLargest = std::max({nStarBlock, nStarsMaskBlock, nCropBlock});

    const tMetricsRect rcWhole{0, 0, nRows, rec.nCols};
    const bool bCropRect = rec.rcCrop != rcWhole;

    CByteWriter out(static_cast<std::size_t>(256 + nStarBlock + nStarsMaskBlock + nCropBlock));
    out.Text(MetricsTitle);
    out.Text(MetricsNotice);
    out.U16(0x4949);
    out.U16(sizeof(MetricsVersion));
    out.Text(MetricsVersion);
    out.Byte(1);  // 32-bit sizes
    out.Byte(1);  // five star parameters
    out.Byte(static_cast<std::uint8_t>((rec.bDarkSubtracted ? 1 : 0) | (rec.bFlatFielded ? 2 : 0)));
    out.Byte(static_cast<std::uint8_t>((rec.bResult ? FlagResult : 0) | FlagDisplay | (bCropRect ? FlagCropRect : 0) |
                                       ((rec.nImageType & 3) << ImageTypeShift) |
                                       ((rec.nRawKind & 3) << RawKindShift)));
    out.I32(0);
    out.Zeros(8);
    out.I32(nRows);
    out.I32(rec.nCols);
    out.I32(rec.nOriginRow);
    out.I32(rec.nOriginCol);
    out.I32(static_cast<std::int32_t>(nLargest));

    out.I32(static_cast<std::int32_t>(nStarBlock));
    if (nStarBlock > 0) {
        out.I32(static_cast<std::int32_t>(nStars));
        std::size_t k = 0;
        for (const std::int32_t nCount : rec.starRowCounts) {
            out.I32(nCount);
            for (std::int32_t i = 0; i < nCount; ++i) {
                const tMetricsStar& star = rec.stars[k++];
                out.I16(star.nSize);
                out.Zeros(6);
                out.F64(star.dBrightness);
                out.I32(star.nRow);
                out.I32(star.nCol);
                out.F64(star.dCentroidRow);
                out.F64(star.dCentroidCol);
            }
        }
        out.F64(rec.starParms.dBackgroundGap);
        out.F64(rec.starParms.dMaxDiameter);
        out.F64(rec.starParms.dDensity);
        out.F64(rec.starParms.dVariationRatio);
        out.F64(rec.starParms.dMinDiameter);
    }

    out.I32(static_cast<std::int32_t>(nStarsMaskBlock));
    if (nStarsMaskBlock > 0)
        WriteSpanBlock(out, rec.starsMask);
    out.I32(static_cast<std::int32_t>(nCropBlock));
    if (nCropBlock > 0)
        WriteSpanBlock(out, rec.cropMask);
    if (bCropRect) {
        out.I32(rec.rcCrop.nFirstRow);
        out.I32(rec.rcCrop.nFirstCol);
        out.I32(rec.rcCrop.nEndRow);
        out.I32(rec.rcCrop.nEndCol);
    }

    if (rec.nBayerPattern < 0) {
        out.Byte(NoBayerPattern);
    } else {
        out.Byte(static_cast<std::uint8_t>(rec.nBayerPattern));
        out.F64(rec.dRedMult);
        out.F64(rec.dGreenMult);
        out.F64(rec.dBlueMult);
    }

    const tMetricsDisplay& disp = rec.display;
    out.Byte(disp.bAutoScale ? 1 : 0);
    out.Byte(disp.bReverse ? 1 : 0);
    out.F64(disp.dSatPercent);
    out.F64(disp.dBgPercent);
    out.Byte(disp.bGamma ? 1 : 0);
    out.F64(disp.dGamma);
    out.Byte(static_cast<std::uint8_t>(disp.nInterpolation));
    return out.Take();
}

namespace {

// Title, notice, byte-order mark and version. An empty version text is an
// early version's file: it is read, and bOlderVersion says so.
tMetricsParseStatus ReadPreamble(CByteReader& file, bool& bOlderVersion)
{
    using enum tMetricsParseStatus;
    std::span<const std::uint8_t> word;
    if (!file.Take(8, word))
        return Corrupted;
    if (std::memcmp(word.data(), "QuenMark", 8) != 0)
        return NotMetricsFile;
    if (!file.SkipString() || !file.SkipString())
        return Corrupted;
    std::uint16_t nByteOrder, nVersionLen;
    std::span<const std::uint8_t> version;
    if (!file.Get(nByteOrder) || !file.Get(nVersionLen) || nVersionLen == 0 || nVersionLen > VersionBufferSize ||
        !file.Take(nVersionLen, version))
        return Corrupted;
    // The version text runs to its NUL (or the end of the field).
    const auto itNul = std::find(version.begin(), version.end(), std::uint8_t{0});
    const std::string_view strVersion(reinterpret_cast<const char*>(version.data()),
                                      static_cast<std::size_t>(itNul - version.begin()));
    if (strVersion.empty())
        bOlderVersion = true;
    else if (strVersion != MetricsVersion)
        return DifferentVersion;
    return Ok;
}

// The flag bytes, then the reserved fields.
struct tMetricsFlagBytes {
    bool bWide = false;           // 32-bit sizes; 16-bit in the old form
    bool bFiveStarParms = false;  // the least star diameter follows the other four star parameters
    std::uint8_t nCalibration = 0;
    std::uint8_t nFlags = 0;  // the image flags
};

bool ReadFlagBytes(CByteReader& file, tMetricsFlagBytes& flags)
{
    std::uint8_t nSizeWidth, nStarParmCount;
    if (!file.Get(nSizeWidth) || !file.Get(nStarParmCount) || !file.Get(flags.nCalibration) ||
        !file.Get(flags.nFlags) || !file.Skip(12))
        return false;
    flags.bWide = (nSizeWidth & 1) != 0;
    flags.bFiveStarParms = (nStarParmCount & 1) != 0;
    return true;
}

// The image's size, which must be the one the file is read for, and its
// origin in its group: 32-bit signed, or 16-bit unsigned in the old form.
// For another size, result gets the file's.
tMetricsParseStatus ReadGeometry(CByteReader& file, bool bWide, int nImageRows, int nImageCols,
                                 tMetricsParseResult& result, tMetricsRecord& rec)
{
    using enum tMetricsParseStatus;
    const auto readDim = [&file, bWide](std::int64_t& n) { return GetWideOr<std::uint16_t>(file, bWide, n); };
    std::int64_t nRows, nCols, nOriginRow, nOriginCol;
    if (!readDim(nRows) || !readDim(nCols))
        return Corrupted;
    if (nRows != nImageRows || nCols != nImageCols) {
        result.nFileRows = static_cast<int>(nRows);
        result.nFileCols = static_cast<int>(nCols);
        return WrongDimensions;
    }
    if (!readDim(nOriginRow) || !readDim(nOriginCol))
        return Corrupted;
    rec.nRows = nImageRows;
    rec.nCols = nImageCols;
    rec.nOriginRow = static_cast<int>(nOriginRow);
    rec.nOriginCol = static_cast<int>(nOriginCol);
    return Ok;
}

// What the readers of the sections after the geometry share: the file, its
// form, the image's size and the record they fill.
struct tMetricsSections {
    CByteReader& file;
    const tMetricsFlagBytes& flags;
    int nRows, nCols;
    const tCoreSettings& settings;
    CBlockProgress& progress;
    tMetricsRecord& rec;
    std::int64_t nLargest = 0;  // the largest block size: each block must fit in it

    std::int64_t SizeWidth() const { return flags.bWide ? 4 : 2; }
};

bool ReadLargestBlockSize(tMetricsSections& in)
{
    return ReadBlockSize(in.file, Int32Max, in.nLargest);
}

// Located stars and the parameters they were found with.
bool ReadStarsSection(tMetricsSections& in)
{
    std::int64_t nStarBlock;
    if (!ReadBlockSize(in.file, in.nLargest, nStarBlock))
        return false;
    if (nStarBlock == 0)
        return true;
    tMetricsRecord& rec = in.rec;
    std::int32_t nStars;
    if (!in.file.Get(nStars) || nStars < 0 ||
        nStarBlock != in.SizeWidth() * in.nRows + MetricsStarRecordSize * nStars ||
        !ReadStarBlock(in.file, nStarBlock, nStars, in.flags.bWide, in.nRows, in.nCols, rec, in.progress))
        return false;
    rec.bStarsLocated = true;
    tMetricsStarParms& parms = rec.starParms;
    if (!in.file.Get(parms.dBackgroundGap) || !in.file.Get(parms.dMaxDiameter) || !in.file.Get(parms.dDensity) ||
        !in.file.Get(parms.dVariationRatio))
        return false;
    parms.dMinDiameter = 0.0;
    return !in.flags.bFiveStarParms || in.file.Get(parms.dMinDiameter);
}

// A span block of the masks (nProgressBlock 1 the stars mask, 2 the crop
// mask); bPresent is set when the file has one.
bool ReadMaskBlock(tMetricsSections& in, tMetricsSpans& spans, int nProgressBlock, bool& bPresent)
{
    std::int64_t nBlock;
    if (!ReadBlockSize(in.file, in.nLargest, nBlock))
        return false;
    if (nBlock == 0)
        return true;
    const bool bWide = in.flags.bWide;
    if (!ReadSpanBlock(in.file, nBlock, bWide, bWide, in.nRows, in.nCols, spans, in.progress, nProgressBlock))
        return false;
    bPresent = true;
    return true;
}

bool ReadStarsMaskSection(tMetricsSections& in)
{
    return ReadMaskBlock(in, in.rec.starsMask, 1, in.rec.bHasStarsMask);
}

// The crop mask and the crop rectangle, clamped to the image; the last of
// the blocks that show progress.
bool ReadCropSection(tMetricsSections& in)
{
    tMetricsRecord& rec = in.rec;
    bool bCropMask = false;
    if (!ReadMaskBlock(in, rec.cropMask, 2, bCropMask))
        return false;
    if (bCropMask)
        rec.bCropWhole = false;
    rec.rcCrop = {0, 0, in.nRows, in.nCols};
    if ((in.flags.nFlags & FlagCropRect) != 0) {
        std::int32_t nTop, nLeft, nBottom, nRight;
        if (!in.file.Get(nTop) || !in.file.Get(nLeft) || !in.file.Get(nBottom) || !in.file.Get(nRight))
            return false;
        tMetricsRect& rc = rec.rcCrop;
        rc.nFirstRow = std::clamp(nTop, 0, in.nRows);
        rc.nFirstCol = std::clamp(nLeft, 0, in.nCols);
        rc.nEndRow = std::clamp(nBottom, rc.nFirstRow, in.nRows);
        rc.nEndCol = std::clamp(nRight, rc.nFirstCol, in.nCols);
    }
    in.progress.End();
    return true;
}

// Raw (Bayer) parameters.
bool ReadBayerSection(tMetricsSections& in)
{
    tMetricsRecord& rec = in.rec;
    std::uint8_t nBayer;
    if (!in.file.Get(nBayer))
        return false;
    if (nBayer == NoBayerPattern)
        return true;
    if (nBayer > 3 || !in.file.Get(rec.dRedMult) || !in.file.Get(rec.dGreenMult) || !in.file.Get(rec.dBlueMult) ||
        !IsGoodMultiplier(rec.dRedMult) || !IsGoodMultiplier(rec.dGreenMult) || !IsGoodMultiplier(rec.dBlueMult))
        return false;
    rec.nBayerPattern = nBayer;
    return true;
}

// Display settings, when the flags say the file has them; values out of
// range are replaced by the settings.
bool ReadDisplaySection(tMetricsSections& in)
{
    if (!in.rec.bHasDisplay)
        return true;
    CByteReader& file = in.file;
    const tCoreSettings& settings = in.settings;
    tMetricsDisplay& disp = in.rec.display;
    std::uint8_t nAutoScale, nReverse, nGamma, nInterpolation;
    if (!file.Get(nAutoScale) || !file.Get(nReverse) || !file.Get(disp.dSatPercent) || !file.Get(disp.dBgPercent) ||
        !file.Get(nGamma) || !file.Get(disp.dGamma) || !file.Get(nInterpolation) || !std::isfinite(disp.dGamma))
        return false;
    disp.bAutoScale = nAutoScale != 0;
    disp.bReverse = nReverse != 0;
    disp.bGamma = nGamma != 0;
    disp.nInterpolation = nInterpolation;
    // Written so that NaN fails each test and is replaced.
    if (!(disp.dSatPercent >= 0.0 && disp.dSatPercent <= 100.0 && disp.dSatPercent > disp.dBgPercent))
        disp.dSatPercent = settings.dScalePercentile;
    if (!(disp.dBgPercent >= 0.0 && disp.dBgPercent <= 100.0 && disp.dBgPercent < disp.dSatPercent))
        disp.dBgPercent = settings.dScalePercentile0;
    if (disp.dGamma < 0.0 || disp.dGamma > 1.0)
        disp.dGamma = settings.dGamma;
    if (disp.nInterpolation != 1 && disp.nInterpolation != 2)
        disp.nInterpolation = settings.nInterpolation;
    return true;
}

// The sections after the geometry, in file order; a section that cannot be
// read makes the file corrupted.
constexpr bool (*MetricsSectionReaders[])(tMetricsSections&) = {
    ReadLargestBlockSize, ReadStarsSection, ReadStarsMaskSection, ReadCropSection, ReadBayerSection, ReadDisplaySection,
};

}  // namespace

tMetricsParseResult ParseMetrics(std::span<const std::uint8_t> bytes, int nImageRows, int nImageCols,
                                 const tCoreSettings& settings, tMetricsRecord& out, IAppServices* pProgress)
{
    using enum tMetricsParseStatus;
    tMetricsParseResult result;
    const auto fail = [&result](tMetricsParseStatus e) {
        result.eStatus = e;
        return result;
    };

    if (nImageRows < 0 || nImageCols < 0)
        return fail(Corrupted);
    CByteReader file(bytes);
    if (const tMetricsParseStatus e = ReadPreamble(file, result.bOlderVersion); e != Ok)
        return fail(e);
    tMetricsFlagBytes flags;
    if (!ReadFlagBytes(file, flags))
        return fail(Corrupted);
    tMetricsRecord rec;
    if (const tMetricsParseStatus e = ReadGeometry(file, flags.bWide, nImageRows, nImageCols, result, rec); e != Ok)
        return fail(e);
    rec.bDarkSubtracted = (flags.nCalibration & 1) != 0;
    rec.bFlatFielded = (flags.nCalibration & 2) != 0;
    rec.bResult = (flags.nFlags & FlagResult) != 0;
    rec.bHasDisplay = (flags.nFlags & FlagDisplay) != 0;
    rec.nImageType = (flags.nFlags >> ImageTypeShift) & 3;
    rec.nRawKind = (flags.nFlags >> RawKindShift) & 3;

    CBlockProgress progress(pProgress, nImageRows);
    tMetricsSections sections{file, flags, nImageRows, nImageCols, settings, progress, rec};
    for (const auto readSection : MetricsSectionReaders)
        if (!readSection(sections))
            return fail(Corrupted);

    out = std::move(rec);
    result.eStatus = Ok;
    return result;
}
