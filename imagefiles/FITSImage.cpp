#include "imagefiles/FITSImage.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "platform/ParallelBands.h"
#include "platform/ReadOnlyFile.h"
#include "platform/SafeFileWriter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QM_FITS_SSE2 1
#else
#define QM_FITS_SSE2 0
#endif

namespace {

constexpr std::uint64_t BlockSize = 2880;
constexpr size_t CardSize = 80;

std::uint64_t RoundUpToBlock(std::uint64_t nBytes)
{
    return (nBytes + BlockSize - 1) / BlockSize * BlockSize;
}

// Big-endian values of the data array.
inline std::uint16_t Load16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t Load32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t Load64(const std::uint8_t* p)
{
    return (std::uint64_t{Load32(p)} << 32) | Load32(p + 4);
}

// 16-bit samples from big-endian file values and back, each value with
// nFlip (0, or 0x8000 for the offset of BZERO 32768) exclusive-ored in: the
// conversions of the usual 16-bit files, eight values at a time.
#if QM_FITS_SSE2
inline __m128i SwapBytes16(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
#endif

void LoadSwapped16(const std::uint8_t* pSrc, std::size_t nValues, std::uint16_t nFlip, std::uint16_t* pDst)
{
    std::size_t n = 0;
#if QM_FITS_SSE2
    const __m128i flip = _mm_set1_epi16(static_cast<short>(nFlip));
    for (; n + 8 <= nValues; n += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + 2 * n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + n), _mm_xor_si128(SwapBytes16(v), flip));
    }
#endif
    for (; n < nValues; ++n)
        pDst[n] = static_cast<std::uint16_t>(Load16(pSrc + 2 * n) ^ nFlip);
}

void StoreSwapped16(const std::uint16_t* pSrc, std::size_t nValues, std::uint16_t nFlip, std::uint8_t* pDst)
{
    std::size_t n = 0;
#if QM_FITS_SSE2
    const __m128i flip = _mm_set1_epi16(static_cast<short>(nFlip));
    for (; n + 8 <= nValues; n += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSrc + n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + 2 * n), SwapBytes16(_mm_xor_si128(v, flip)));
    }
#endif
    for (; n < nValues; ++n) {
        const unsigned w = pSrc[n] ^ nFlip;
        pDst[2 * n] = static_cast<std::uint8_t>(w >> 8);
        pDst[2 * n + 1] = static_cast<std::uint8_t>(w & 0xFF);
    }
}

// A value as an 8- or 16-bit sample: limited to the sample range (a NaN
// counts as 0), then rounded.
template <typename Sample>
inline Sample ToSample(double x)
{
    constexpr Sample nMax = std::numeric_limits<Sample>::max();
    // A NaN marks a pixel without a value: no light, never a bright spike.
    if (!(x > 0.0))
        return 0;
    if (!(x <= double{nMax}))
        return nMax;
    return static_cast<Sample>(std::floor(x + 0.5));
}

// The bits a 16-bit conversion table flips when every entry is its own index
// with them flipped (0x8000: the offset of BZERO 32768; 0: no change), so
// that the table can be replaced by a byte swap; -1 for any other table.
// entry(n) gives the table's value for file value n.
template <typename Entry>
int FlipOf16BitTable(Entry entry)
{
    for (int nFlip : {0x8000, 0}) {
        int n = 0;
        while (n < 65536 && entry(n) == (n ^ nFlip))
            ++n;
        if (n == 65536)
            return nFlip;
    }
    return -1;
}

// Converts one file row of values into every nStride-th sample of an image row.
class CRowReader {
public:
    CRowReader(int nBitpix, bool bSigned, double dBScale, double dBZero)
        : m_nBitpix(nBitpix), m_bSigned(bSigned), m_dBScale(dBScale), m_dBZero(dBZero)
    {
        // 8- and 16-bit file values go through a table built once per read.
        if (nBitpix == 8) {
            m_Lut8.resize(256);
            for (int v = 0; v < 256; ++v)
                m_Lut8[static_cast<size_t>(v)] = ToSample<std::uint8_t>(v * dBScale + dBZero);
        } else if (nBitpix == 16) {
            m_Lut16.resize(65536);
            for (int n = 0; n < 65536; ++n) {
                const double v = bSigned ? static_cast<std::int16_t>(static_cast<std::uint16_t>(n)) : n;
                m_Lut16[static_cast<size_t>(n)] = ToSample<std::uint16_t>(v * dBScale + dBZero);
            }
            m_nFlip16 = FlipOf16BitTable([this](int n) { return int{m_Lut16[static_cast<size_t>(n)]}; });
        }
    }

    void Convert(const std::uint8_t* pSrc, size_t nValues, std::uint8_t* pDst, size_t nStride) const
    {
        for (size_t n = 0; n < nValues; ++n)
            pDst[n * nStride] = m_Lut8[pSrc[n]];
    }

    void Convert(const std::uint8_t* pSrc, size_t nValues, std::uint16_t* pDst, size_t nStride) const
    {
        switch (m_nBitpix) {
        case 16:
            // The common layouts get loops of their own, without a stride to multiply.
            if (nStride == 1 && m_nFlip16 >= 0)
                LoadSwapped16(pSrc, nValues, static_cast<std::uint16_t>(m_nFlip16), pDst);
            else if (nStride == 1)
                Convert16(pSrc, nValues, pDst, std::integral_constant<size_t, 1>());
            else if (nStride == 3)
                Convert16(pSrc, nValues, pDst, std::integral_constant<size_t, 3>());
            else
                Convert16(pSrc, nValues, pDst, nStride);
            break;
        case 32:
            if (m_bSigned)
                ConvertEach(pSrc, nValues, pDst, nStride, 4,
                            [](const std::uint8_t* p) { return double(static_cast<std::int32_t>(Load32(p))); });
            else
                ConvertEach(pSrc, nValues, pDst, nStride, 4, [](const std::uint8_t* p) { return double(Load32(p)); });
            break;
        case -32:
            ConvertEach(pSrc, nValues, pDst, nStride, 4, [](const std::uint8_t* p) {
                float f;
                const std::uint32_t n = Load32(p);
                std::memcpy(&f, &n, sizeof f);
                return double(f);
            });
            break;
        default:  // -64
            ConvertEach(pSrc, nValues, pDst, nStride, 8, [](const std::uint8_t* p) {
                double d;
                const std::uint64_t n = Load64(p);
                std::memcpy(&d, &n, sizeof d);
                return d;
            });
            break;
        }
    }

private:
    template <typename Stride>
    void Convert16(const std::uint8_t* pSrc, size_t nValues, std::uint16_t* pDst, Stride nStride) const
    {
        const std::uint16_t* pLut = m_Lut16.data();
        for (size_t n = 0; n < nValues; ++n)
            pDst[n * nStride] = pLut[Load16(pSrc + 2 * n)];
    }

    template <typename Decode>
    void ConvertEach(const std::uint8_t* pSrc, size_t nValues, std::uint16_t* pDst, size_t nStride, size_t nBytes,
                     Decode decode) const
    {
        for (size_t n = 0; n < nValues; ++n)
            pDst[n * nStride] = ToSample<std::uint16_t>(decode(pSrc + n * nBytes) * m_dBScale + m_dBZero);
    }

    int m_nBitpix;
    bool m_bSigned;
    double m_dBScale;
    double m_dBZero;
    std::vector<std::uint8_t> m_Lut8;
    std::vector<std::uint16_t> m_Lut16;
    int m_nFlip16 = -1;  // the bits a 16-bit table flips when it only swaps bytes, else -1
};

// A value for a message: six significant digits.
std::string FormatValue(double d)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.6g", d);
    return sz;
}

// The lowest and highest finite physical values of a data unit of BITPIX
// 16, 32, -32 or -64 (integers signed when bSigned); none when it holds no
// finite value or cannot be read whole (the read proper reports that).
std::optional<std::pair<double, double>> DataRange(const CReadOnlyFile& file, std::uint64_t nStart,
                                                   std::uint64_t nValues, int nBitpix, bool bSigned, double dBScale,
                                                   double dBZero)
{
    const size_t nBytesPerValue = static_cast<size_t>(std::abs(nBitpix) / 8);
    constexpr size_t ChunkValues = size_t{1} << 17;
    std::vector<std::uint8_t> buffer(ChunkValues * nBytesPerValue);
    double dMin = std::numeric_limits<double>::infinity(), dMax = -dMin;
    for (std::uint64_t nDone = 0; nDone < nValues;) {
        const size_t nCount = static_cast<size_t>(std::min<std::uint64_t>(ChunkValues, nValues - nDone));
        const size_t nBytes = nCount * nBytesPerValue;
        if (file.ReadAt(nStart + nDone * nBytesPerValue, buffer.data(), nBytes) != nBytes)
            return std::nullopt;
        for (size_t n = 0; n < nCount; ++n) {
            const std::uint8_t* p = buffer.data() + n * nBytesPerValue;
            double v;
            if (nBitpix == 16) {
                const auto u = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
                v = bSigned ? static_cast<double>(static_cast<std::int16_t>(u)) : u;
            } else if (nBitpix == 32) {
                const std::uint32_t u = Load32(p);
                v = bSigned ? static_cast<double>(static_cast<std::int32_t>(u)) : u;
            } else if (nBitpix == -32) {
                float f;
                const std::uint32_t nBits = Load32(p);
                std::memcpy(&f, &nBits, sizeof f);
                v = f;
            } else {
                const std::uint64_t nBits = Load64(p);
                std::memcpy(&v, &nBits, sizeof v);
            }
            const double x = v * dBScale + dBZero;
            if (std::isfinite(x)) {
                dMin = std::min(dMin, x);
                dMax = std::max(dMax, x);
            }
        }
        nDone += nCount;
    }
    if (!(dMin <= dMax))
        return std::nullopt;
    return std::pair{dMin, dMax};
}

// The checksum cards: CHECKSUM makes the whole header and data unit sum
// to -0 in 32-bit ones' complement; DATASUM holds the sum of the data unit.
bool IsChecksumCard(const CFITSCard& card)
{
    return card.Id() == KwOther && card.Name() == "CHECKSUM";
}
bool IsDataSumCard(const CFITSCard& card)
{
    return card.Id() == KwOther && card.Name() == "DATASUM";
}

// The 32-bit ones' complement sum of bytes taken as big-endian words, fed
// in pieces of any length.
class COnesComplementSum {
public:
    void Add(const std::uint8_t* p, size_t nBytes)
    {
        while (nBytes > 0) {
            // At most 2^24 bytes between folds: the 64-bit sum cannot overflow.
            const size_t nPiece = std::min<size_t>(nBytes, size_t{1} << 24);
            std::uint64_t nSum = m_nSum;
            for (size_t n = 0; n < nPiece; ++n, ++m_nPos)
                nSum += std::uint64_t{p[n]} << (8 * (3 - (m_nPos & 3)));
            m_nSum = Fold(nSum);
            p += nPiece;
            nBytes -= nPiece;
        }
    }
    std::uint32_t Value() const { return static_cast<std::uint32_t>(m_nSum); }
    static std::uint32_t Combine(std::uint32_t a, std::uint32_t b)
    {
        return static_cast<std::uint32_t>(Fold(std::uint64_t{a} + b));
    }

private:
    static std::uint64_t Fold(std::uint64_t n)
    {
        while (n >> 32)
            n = (n & 0xFFFFFFFF) + (n >> 32);
        return n;
    }
    std::uint64_t m_nSum = 0;
    std::uint64_t m_nPos = 0;
};

// The 16 characters of a CHECKSUM value that add nValue to the sum of a
// header whose CHECKSUM value was 16 zeros ('0'): each byte of nValue is
// spread over four characters from '0' up, none of them punctuation, and
// the text is rotated by one so that the characters line up with the
// words of the card.
std::string EncodeChecksum(std::uint32_t nValue)
{
    constexpr unsigned char Excluded[] = {0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60};
    auto excluded = [&Excluded](int ch) {
        return std::find(std::begin(Excluded), std::end(Excluded), ch) != std::end(Excluded);
    };
    char asc[16];
    for (int nByte = 0; nByte < 4; ++nByte) {
        const int byte = static_cast<int>((nValue >> (24 - 8 * nByte)) & 0xFF);
        int ch[4];
        for (int& c : ch)
            c = byte / 4 + '0';
        ch[0] += byte % 4;
        for (bool bMoved = true; bMoved;) {
            bMoved = false;
            for (int j = 0; j < 4; j += 2)
                while (excluded(ch[j]) || excluded(ch[j + 1])) {
                    ++ch[j];
                    --ch[j + 1];
                    bMoved = true;
                }
        }
        for (int j = 0; j < 4; ++j)
            asc[4 * j + nByte] = static_cast<char>(ch[j]);
    }
    std::string strText(16, ' ');
    for (int n = 0; n < 16; ++n)
        strText[static_cast<size_t>(n)] = asc[(n + 15) % 16];
    return strText;
}

// True when the matrix has nRows rows of nSamplesPerRow samples, each row
// of the depth asked for.
bool MxHasShape(const CImageMx& mx, int nRows, size_t nSamplesPerRow, bool b16)
{
    if (mx.RowCount() != nRows)
        return false;
    for (int nRow = 0; nRow < nRows; ++nRow)
        if (static_cast<size_t>(mx.Row(nRow).GetSize()) != nSamplesPerRow ||
            (b16 ? mx.RowWords(nRow) == nullptr : mx.RowBytes(nRow) == nullptr))
            return false;
    return true;
}

struct tAxisCard {
    std::int64_t nValue;
    const char* szComment;
};

// Keeps the comment of a structural card whose value does not change (a
// header read from another program keeps its own wording).
std::string CommentFor(const CFITSDesc& header, int nId, int nIndex, std::int64_t nValue, const char* szDefault)
{
    const CFITSCard* pCard = header.FindCard(nId, nIndex);
    std::int64_t nOld = 0;
    if (pCard && pCard->GetInteger(nOld) && nOld == nValue && !pCard->Comment().empty())
        return pCard->Comment();
    return szDefault;
}

}  // namespace

CFITSImage::CFITSImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app, CFITSDesc& header)
    : CFileImage(std::move(path), image, app, ImageFileFITS), m_pHeader(&header)
{}

int CFITSImage::Fail(std::string strError)
{
    m_strError = std::move(strError);
    return 0;
}

namespace {

// What the keyword table's rules note while the cards are scanned.
struct tCardScan {
    CFITSParms& parms;
    tFITSHeaderInfo& info;
    bool bBitpix = false;
    bool bNAxis = false;
    bool bBZero = false;
    int nMults = 0;
};

// A rule gives the reason when the card makes the header unreadable.
using tCardRule = std::string (*)(const CFITSCard& card, tCardScan& scan);

struct tKeywordRule {
    int nId;
    bool bFirstOnly;  // only the first card of the keyword (and index) counts
    tCardRule rule;
};

// The cards that describe the data, in the order of the keyword ids.
constexpr tKeywordRule KeywordRules[] = {
    {KwBitpix, true,
     [](const CFITSCard& card, tCardScan& scan) {
         std::int64_t n = 0;
         scan.bBitpix = true;
         scan.parms.m_nPixelType =
             (card.GetInteger(n) && n >= INT_MIN && n <= INT_MAX) ? PixelTypeFromBitpix(static_cast<int>(n)) : 5;
         return std::string();
     }},
    {KwNAxis, true,
     [](const CFITSCard& card, tCardScan& scan) {
         std::int64_t n = 0;
         scan.bNAxis = true;
         // No primary image: the image, if any, is in an extension, which is
         // also where compressed images are kept.
         if (card.GetInteger(n) && n == 0)
             return std::string("The file has no primary image. Images in FITS extensions and compressed FITS "
                                "images are not read.");
         if (!card.GetInteger(n) || (n != 2 && n != 3))
             return std::string("NAXIS must be 2 or 3.");
         scan.info.nChannels = n == 2 ? 1 : 3;
         return std::string();
     }},
    {KwNAxisN, true,
     [](const CFITSCard& card, tCardScan& scan) {
         std::int64_t n = 0;
         if (card.Index() < 1 || card.Index() > 3)
             return std::string();
         if (!card.GetInteger(n) || n < 0)
             return "NAXIS" + std::to_string(card.Index()) + " is not a length.";
         scan.info.nAxis[card.Index() - 1] = n;
         return std::string();
     }},
    {KwBZero, true,
     [](const CFITSCard& card, tCardScan& scan) {
         double d = 0.0;
         scan.bBZero = true;
         if (scan.parms.m_bSigned) {
             if (!card.GetReal(d))
                 return std::string("BZERO is not a number.");
             scan.parms.m_dBZero = d;
         }
         return std::string();
     }},
    {KwBScale, true,
     [](const CFITSCard& card, tCardScan& scan) {
         double d = 0.0;
         if (scan.parms.m_bSigned) {
             // A zero or non-finite scale would turn every value into BZERO
             // or into garbage.
             if (!card.GetReal(d) || d == 0.0)
                 return std::string("BSCALE must be a finite number other than 0.");
             scan.parms.m_dBScale = d;
         }
         return std::string();
     }},
    {KwDataMin, true,
     [](const CFITSCard& card, tCardScan& scan) {
         scan.info.bDataMin = card.GetReal(scan.info.dDataMin);
         return std::string();
     }},
    {KwDataMax, true,
     [](const CFITSCard& card, tCardScan& scan) {
         scan.info.bDataMax = card.GetReal(scan.info.dDataMax);
         return std::string();
     }},
    // The raw-image cards: every card counts, the last value stands.
    {KwBayerPat, false,
     [](const CFITSCard& card, tCardScan& scan) {
         scan.parms.m_nBayerPattern = GetBayerPattern(card.GetStringValue());
         return std::string();
     }},
    {KwCamMult, false,
     [](const CFITSCard& card, tCardScan& scan) {
         double d = 0.0;
         if (card.Index() >= 1 && card.Index() <= 3 && card.GetReal(d)) {
             scan.parms.m_dMult[static_cast<size_t>(card.Index() - 1)] = d;
             ++scan.nMults;
         }
         return std::string();
     }},
    {KwCamMake, false,
     [](const CFITSCard& card, tCardScan& scan) {
         scan.info.strMake = card.GetStringValue();
         scan.info.bMake = true;
         return std::string();
     }},
    {KwCamModel, false,
     [](const CFITSCard& card, tCardScan& scan) {
         scan.info.strModel = card.GetStringValue();
         scan.info.bModel = true;
         return std::string();
     }},
};

}  // namespace

bool CFITSImage::ReadHeaderCards(const CReadOnlyFile& file, CFITSDesc& header, std::uint64_t& nDataStart,
                                 std::string& strError)
{
    // A block at a time; the cards up to and including END.
    std::uint64_t nHeaderBytes = 0;
    std::array<char, BlockSize> block;
    size_t nBlockBytes = 0, nBlockPos = 0;
    for (bool bEnd = false; !bEnd;) {
        if (nBlockPos == nBlockBytes) {
            nBlockBytes = file.ReadAt(nHeaderBytes, block.data(), block.size());
            nBlockPos = 0;
        }
        if (nBlockBytes - nBlockPos < CardSize) {
            strError = "The header ends before its END card.";
            return false;
        }
        const char* line = block.data() + nBlockPos;
        nBlockPos += CardSize;
        nHeaderBytes += CardSize;
        CFITSCard card(std::string_view(line, CardSize));
        if (!card.IsValid()) {
            if (header.Cards().empty()) {
                strError = "The file does not begin with a FITS header card.";
                return false;
            }
            continue;  // a malformed card later on is dropped
        }
        if (header.Cards().empty() && !(card.Id() == KwSimple && card.ValueText() == "T")) {
            strError = "The file does not begin with SIMPLE = T.";
            return false;
        }
        if (card.Id() == KwXTension) {
            strError = "The file holds an extension header.";
            return false;
        }
        bEnd = card.Id() == KwEnd;
        header.Cards().push_back(std::move(card));
    }
    nDataStart = RoundUpToBlock(nHeaderBytes);
    return true;
}

bool CFITSImage::InterpretHeader(CFITSDesc& header, tFITSHeaderInfo& info, std::string& strError)
{
    info = tFITSHeaderInfo{};
    CFITSParms& parms = header.Parms();
    parms.m_dBScale = 1.0;
    tCardScan scan{parms, info};
    std::vector<std::pair<int, int>> seen;  // keyword id and index of the first-only cards met
    for (const CFITSCard& card : header.Cards()) {
        const auto rule = std::find_if(std::begin(KeywordRules), std::end(KeywordRules),
                                       [&card](const tKeywordRule& r) { return r.nId == card.Id(); });
        if (rule == std::end(KeywordRules))
            continue;
        if (rule->bFirstOnly) {
            const std::pair<int, int> key(card.Id(), card.Index());
            if (std::find(seen.begin(), seen.end(), key) != seen.end())
                continue;
            // An index beyond the three axes marks nothing: a later NAXIS2
            // still counts after a NAXIS7.
            if (card.Id() != KwNAxisN || (card.Index() >= 1 && card.Index() <= 3))
                seen.push_back(key);
        }
        strError = rule->rule(card, scan);
        if (!strError.empty())
            return false;
    }
    if (scan.nMults < 3)
        parms.m_nBayerPattern = -1;  // a pattern without its three multipliers is ignored
    if (!scan.bBZero)
        header.InsertBeforeEnd(CFITSCard::Real(KwBZero, -1, 0.0));
    if (!scan.bNAxis) {
        strError = "The header has no NAXIS card.";
        return false;
    }

    if (info.nChannels == 1) {
        info.nWidth = info.nAxis[0];
        info.nHeight = info.nAxis[1];
    } else if (info.nAxis[0] == 3) {
        parms.m_nColourLayout = 0;
        info.nWidth = info.nAxis[1];
        info.nHeight = info.nAxis[2];
    } else if (info.nAxis[2] == 3) {
        parms.m_nColourLayout = 1;
        info.nWidth = info.nAxis[0];
        info.nHeight = info.nAxis[1];
    } else {
        strError = "A three-axis image needs NAXIS1 or NAXIS3 equal to 3.";
        return false;
    }
    if (!scan.bBitpix || parms.m_nPixelType > 4) {
        strError = "BITPIX must be 8, 16, 32, -32 or -64.";
        return false;
    }
    if (info.nWidth <= 0 || info.nHeight <= 0) {
        strError = "The image has no width or height.";
        return false;
    }
    if (info.nWidth > INT_MAX || info.nHeight > INT_MAX) {
        strError = "The image is too large.";
        return false;
    }
    return true;
}

int CFITSImage::Read(int nReread)
{
    m_strError.clear();
    const bool bReread = nReread != 0;
    try {
        const CReadOnlyFile file(m_path);
        if (!file.IsOpen())
            return Fail("The file cannot be opened.");
        const std::uint64_t nFileSize = file.Size();

        // The header goes into a header of its own: the document's cards are
        // replaced only when the whole file has been read.
        CFITSDesc header(m_pHeader->Parms());
        std::uint64_t nDataStart = 0;
        tFITSHeaderInfo info;
        if (!ReadHeaderCards(file, header, nDataStart, m_strError) || !InterpretHeader(header, info, m_strError))
            return 0;
        CFITSParms& parms = header.Parms();
        const int nChannels = info.nChannels;
        const std::int64_t nWidth = info.nWidth, nHeight = info.nHeight;

        // The data unit must be in the file: every size in 64 bits, the
        // product checked by division so that it cannot overflow.
        const int nBitpix = parms.GetBitpix();
        const std::uint64_t nBytesPerValue = static_cast<std::uint64_t>(std::abs(nBitpix) / 8);
        const std::uint64_t nPixels = static_cast<std::uint64_t>(nWidth) * static_cast<std::uint64_t>(nHeight);
        const std::uint64_t nPixelBytes = nBytesPerValue * static_cast<std::uint64_t>(nChannels);
        const std::uint64_t nAvailable = nFileSize > nDataStart ? nFileSize - nDataStart : 0;
        if (nPixels > nAvailable / nPixelBytes)
            return Fail("The data unit is shorter than the header says.");

        // Floating-point data within 0..1 (as many programs write them) are
        // spread over the whole sample range. Data with negative values
        // (signed integers, sky-subtracted or calibrated frames) are moved up
        // so that their lowest value reads as 0 instead of losing every
        // negative value to 0; their scale stays (values beyond the top of
        // the samples still read as 65535, so that one wild value cannot
        // flatten the rest), but a floating-point range no wider than 1 is
        // spread over the samples. Any other data keep their values. DATAMIN and DATAMAX, when
        // both are given, give the range; else the data unit is looked
        // through. A re-read keeps the first read's choice.
        parms.m_dSampleScale = 1.0;
        parms.m_dSampleOffset = 0.0;
        if (bReread) {
            parms.m_dSampleScale = m_pHeader->Parms().m_dSampleScale;
            parms.m_dSampleOffset = m_pHeader->Parms().m_dSampleOffset;
        } else if (nBitpix != 8) {
            // The lowest value the file's integers can give.
            const double dLowest = nBitpix == 16 ? -32768.0 : nBitpix == 32 ? -2147483648.0 : -1.0;
            const bool bMayBeNegative =
                nBitpix < 0 || (parms.m_bSigned &&
                                std::min(dLowest * parms.m_dBScale, -dLowest * parms.m_dBScale) + parms.m_dBZero < 0.0);
            std::optional<std::pair<double, double>> range;
            if (bMayBeNegative) {
                if (info.bDataMin && info.bDataMax && info.dDataMin <= info.dDataMax)
                    range = std::pair{info.dDataMin, info.dDataMax};
                else
                    range = DataRange(file, nDataStart, nPixels * static_cast<std::uint64_t>(nChannels), nBitpix,
                                      parms.m_bSigned, parms.m_dBScale, parms.m_dBZero);
            }
            if (range && nBitpix < 0 && range->first >= 0.0 && range->second <= 1.0) {
                parms.m_dSampleScale = 65535.0;
            } else if (range && range->first < 0.0) {
                const double dSpan = range->second - range->first;
                parms.m_dSampleOffset = -range->first;
                if (nBitpix < 0 && dSpan > 0.0 && dSpan <= 1.0)
                    parms.m_dSampleScale = 65535.0 / dSpan;
            }
        }

        CImageDesc& desc = *m_pDesc;
        const int nBits = nBitpix == 8 ? 8 : 16;
        if (bReread) {
            if (desc.m_nChannels != nChannels || desc.m_nWidth != nWidth || desc.m_nHeight != nHeight ||
                desc.m_nBits != nBits)
                return Fail("The file no longer holds the image that was read from it.");
        } else {
            desc.m_nChannels = nChannels;
            desc.m_nBits = nBits;
            desc.m_nMaxValue = nBits == 8 ? 255 : 65535;
            desc.m_nWidth = static_cast<int>(nWidth);
            desc.m_nHeight = static_cast<int>(nHeight);
            if (desc.m_nXRes == 0 || desc.m_nYRes == 0)
                desc.m_nXRes = desc.m_nYRes = 300;
            desc.m_nBayerPattern = parms.m_nBayerPattern;
            for (int n = 0; n < 3; ++n)
                desc.m_dMult[n] = parms.m_dMult[static_cast<size_t>(n)];
            if (info.bMake)
                desc.m_strMake = info.strMake;
            if (info.bModel)
                desc.m_strModel = info.strModel;
            std::string strNote;
            if (parms.m_dSampleOffset != 0.0) {
                const double dLow = -parms.m_dSampleOffset;
                const double dHigh = dLow + 65535.0 / parms.m_dSampleScale;
                strNote = "Values from " + FormatValue(dLow) + " to " + FormatValue(dHigh) +
                          " read as samples from 0 to 65535 (negative values would otherwise read as 0).";
            } else if (parms.m_dSampleScale != 1.0) {
                strNote = "Floating-point values from 0 to 1 read as samples from 0 to 65535.";
            }
            if (!strNote.empty())
                desc.m_strDescription += desc.m_strDescription.empty() ? strNote : "\n" + strNote;
        }

        // A re-read converts the pixels as the first read did.
        if (!ReadDataUnit(file, nDataStart, nBitpix, bReread ? m_pHeader->Parms() : parms, parms.m_nColourLayout))
            return 0;

        m_ReadParms = parms;
        if (!bReread)
            *m_pHeader = std::move(header);
        return 1;
    } catch (const std::exception& e) {
        return Fail(std::string("Reading failed: ") + e.what());
    }
}

int CFITSImage::ReadDataUnit(const CReadOnlyFile& file, std::uint64_t nDataStart, int nBitpix, const CFITSParms& conv,
                             int nColourLayout)
{
    const CImageDesc& desc = *m_pDesc;
    const int nChannels = desc.m_nChannels;
    const int nBits = desc.m_nBits;
    const std::uint64_t nBytesPerValue = static_cast<std::uint64_t>(std::abs(nBitpix) / 8);
    if (!m_pImage->CreateMx())
        return Fail("There is not enough memory for the image.");
    CImageMx& mx = m_pImage->Mx();
    const int nRows = desc.m_nHeight;
    const size_t nSamplesPerRow = static_cast<size_t>(nChannels) * static_cast<size_t>(desc.m_nWidth);
    if (!MxHasShape(mx, nRows, nSamplesPerRow, nBits == 16))
        return Fail("The image matrix does not fit the image.");

    const CRowReader reader(nBitpix, conv.m_bSigned, conv.m_dBScale * conv.m_dSampleScale,
                            (conv.m_dBZero + conv.m_dSampleOffset) * conv.m_dSampleScale);
    const int nPasses = (nChannels == 3 && nColourLayout == 1) ? 3 : 1;
    const size_t nValues = nSamplesPerRow / static_cast<size_t>(nPasses);
    const size_t nRowBytes = nValues * nBytesPerValue;
    const bool bBottomUp = conv.m_nAxisOrigin == 1;

    // The data unit in bands of whole file rows (each pass of an image
    // by planes is nRows file rows), the bands of a large image on several
    // threads. A band is read in pieces of about 256 KiB into a buffer of
    // its thread's own, each piece converted into its rows. The image's
    // fresh pages are set up by the thread that first writes them, under a
    // lock for every 2 MiB of memory: bands of 4 MiB and more keep the
    // threads mostly in memory of their own, instead of all of them
    // queueing for the same locks.
    const size_t nFileRows = static_cast<size_t>(nPasses) * static_cast<size_t>(nRows);
    const size_t nPieceRows = std::clamp<size_t>((size_t{256} << 10) / nRowBytes, 1, nFileRows);
    const size_t nBandRows =
        std::min(nFileRows, ((size_t{4} << 20) / nRowBytes + nPieceRows) / nPieceRows * nPieceRows);
    const int nBands = static_cast<int>((nFileRows + nBandRows - 1) / nBandRows);
    const int nThreads =
        std::min(nBands, ThreadsForBytes(static_cast<std::uint64_t>(nFileRows) * nRowBytes, 1 << 20, 16));
    std::vector<std::vector<std::uint8_t>> buffers(static_cast<size_t>(nThreads));
    std::atomic<bool> bShort{false};
    auto readBand = [&](int nBand, int nThread) {
        const size_t nBandFirst = static_cast<size_t>(nBand) * nBandRows;
        const size_t nBandEnd = std::min(nBandFirst + nBandRows, nFileRows);
        std::vector<std::uint8_t>& buffer = buffers[static_cast<size_t>(nThread)];
        buffer.resize(nPieceRows * nRowBytes);
        for (size_t nFirst = nBandFirst; nFirst < nBandEnd; nFirst += nPieceRows) {
            const size_t nCount = std::min(nPieceRows, nBandEnd - nFirst);
            const size_t nBytes = nCount * nRowBytes;
            if (file.ReadAt(nDataStart + nFirst * nRowBytes, buffer.data(), nBytes) != nBytes) {
                bShort.store(true);
                throw std::runtime_error("short read");
            }
            for (size_t k = 0; k < nCount; ++k) {
                const size_t nIndex = nFirst + k;
                const int nPass = static_cast<int>(nIndex / static_cast<size_t>(nRows));
                const int nFileRow = static_cast<int>(nIndex % static_cast<size_t>(nRows));
                const int nRow = bBottomUp ? nRows - 1 - nFileRow : nFileRow;
                const std::uint8_t* pSrc = buffer.data() + k * nRowBytes;
                if (nBits == 8)
                    reader.Convert(pSrc, nValues, mx.RowBytes(nRow) + nPass, static_cast<size_t>(nPasses));
                else
                    reader.Convert(pSrc, nValues, mx.RowWords(nRow) + nPass, static_cast<size_t>(nPasses));
            }
        }
    };
    // Progress goes out from this thread, one step per file row, as
    // bands finish.
    StartProgress();
    size_t nReported = 0;
    auto reportUpTo = [&](size_t nRowsDone) {
        for (; nReported < nRowsDone; ++nReported)
            RowProgress(static_cast<long>(nReported), static_cast<long>(nFileRows));
    };
    try {
        RunParallelBands(nBands, nThreads, readBand,
                         [&](int nDone) { reportUpTo(std::min(static_cast<size_t>(nDone) * nBandRows, nFileRows)); });
    } catch (const std::exception&) {
        if (bShort.load())
            return Fail("The data unit is shorter than the header says.");
        throw;
    }
    reportUpTo(nFileRows);
    return 1;
}

bool CFITSImage::PrepareHeaderForWrite(CFITSDesc& header, const CImageDesc& desc, std::string& strError)
{
    if ((desc.m_nBits != 8 && desc.m_nBits != 16) || (desc.m_nChannels != 1 && desc.m_nChannels != 3) ||
        desc.m_nWidth <= 0 || desc.m_nHeight <= 0) {
        strError = "Only 8- and 16-bit images with one or three channels can be written.";
        return false;
    }
    CFITSParms& parms = header.Parms();
    parms.m_nPixelType = desc.m_nBits == 8 ? 0 : 1;
    parms.SetDefaultBZero(true);
    // The samples are written as they are, whatever scale the file they came
    // from used: BSCALE 1 is what describes them.
    parms.m_dBScale = 1.0;
    const bool bRescaled = parms.m_dSampleScale != 1.0 || parms.m_dSampleOffset != 0.0;
    parms.m_dSampleScale = 1.0;
    parms.m_dSampleOffset = 0.0;

    std::vector<tAxisCard> axes;
    if (desc.m_nChannels == 1)
        axes = {{desc.m_nWidth, "Width"}, {desc.m_nHeight, "Height"}};
    else if (parms.m_nColourLayout == 1)
        axes = {{desc.m_nWidth, "Width"}, {desc.m_nHeight, "Height"}, {3, "Color channels stored by planes"}};
    else
        axes = {{3, "Color channels stored by pixels"}, {desc.m_nWidth, "Width"}, {desc.m_nHeight, "Height"}};

    // The structural cards, in the standard order, from the image itself.
    CFITSDesc::CardList front;
    const CFITSCard* pSimple = header.FindCard(KwSimple);
    front.push_back(CFITSCard::Logical(KwSimple, -1, true, pSimple ? pSimple->Comment() : std::string()));
    const int nBitpix = parms.GetBitpix();
    front.push_back(CFITSCard::Integer(KwBitpix, -1, nBitpix, CommentFor(header, KwBitpix, -1, nBitpix, "")));
    const auto nNAxis = static_cast<std::int64_t>(axes.size());
    front.push_back(CFITSCard::Integer(KwNAxis, -1, nNAxis,
                                       CommentFor(header, KwNAxis, -1, nNAxis, nNAxis == 2 ? "Grayscale" : "Color")));
    for (size_t n = 0; n < axes.size(); ++n) {
        const int nIndex = static_cast<int>(n) + 1;
        front.push_back(CFITSCard::Integer(KwNAxisN, nIndex, axes[n].nValue,
                                           CommentFor(header, KwNAxisN, nIndex, axes[n].nValue, axes[n].szComment)));
    }

    CFITSDesc::CardList& cards = header.Cards();
    bool bChecksum = false, bDataSum = false;
    std::erase_if(cards, [bRescaled, &bChecksum, &bDataSum](const CFITSCard& card) {
        const int nId = card.Id();
        // The checksums are worked out afresh for the bytes written (Write),
        // once each; the data range of values that were rescaled on reading
        // no longer holds.
        if (IsChecksumCard(card))
            return std::exchange(bChecksum, true);
        if (IsDataSumCard(card))
            return std::exchange(bDataSum, true);
        return nId == KwSimple || nId == KwBitpix || nId == KwNAxis || nId == KwNAxisN || nId == KwEnd ||
               nId == KwXTension || (bRescaled && (nId == KwDataMin || nId == KwDataMax));
    });
    cards.splice(cards.begin(), front);
    auto afterAxes = cards.begin();
    std::advance(afterAxes, 3 + static_cast<long>(axes.size()));

    // BZERO and BSCALE: the first card of each holds what the data are
    // written with, later ones would only contradict it.
    auto KeepFirst = [&cards](int nId) {
        auto first = std::find_if(cards.begin(), cards.end(), [nId](const CFITSCard& c) { return c.Id() == nId; });
        if (first != cards.end())
            cards.erase(
                std::remove_if(std::next(first), cards.end(), [nId](const CFITSCard& c) { return c.Id() == nId; }),
                cards.end());
        return first;
    };
    auto bzero = KeepFirst(KwBZero);
    if (bzero == cards.end())
        bzero = cards.insert(afterAxes, CFITSCard::Real(KwBZero, -1, parms.m_dBZero));
    else
        bzero->SetValueText(FormatFITSReal(parms.m_dBZero));
    auto bscale = KeepFirst(KwBScale);
    double dOldScale = 0.0;
    if (bscale == cards.end()) {
        if (parms.m_dBScale != 1.0)
            cards.insert(std::next(bzero), CFITSCard::Real(KwBScale, -1, parms.m_dBScale));
    } else if (!bscale->GetReal(dOldScale) || dOldScale != parms.m_dBScale) {
        bscale->SetValueText(FormatFITSReal(parms.m_dBScale));
    }

    // The comment that tells the row order follows the order written.
    const std::string strOrigin = FITSAxisOriginComment(parms.m_nAxisOrigin);
    for (CFITSCard& card : cards)
        if (card.Id() == KwComment && card.Comment().starts_with("Image axis origin is "))
            card.SetComment(strOrigin);

    cards.push_back(CFITSCard::Commentary(KwEnd, ""));
    return true;
}

namespace {

// The checksum cards of a header about to be written; either may be absent.
struct tSumCards {
    CFITSCard* pChecksum = nullptr;
    CFITSCard* pDataSum = nullptr;
    bool Any() const { return pChecksum || pDataSum; }
};

// Finds the checksum cards and sets their values to zeros of the length
// the sums will have: the header is written with them first, and again
// with the sums once the data unit is written.
tSumCards ZeroSumCards(CFITSDesc::CardList& cards)
{
    tSumCards sums;
    for (CFITSCard& card : cards) {
        if (IsChecksumCard(card))
            sums.pChecksum = &card;
        else if (IsDataSumCard(card))
            sums.pDataSum = &card;
    }
    if (sums.pChecksum)
        sums.pChecksum->SetValueText("'" + std::string(16, '0') + "'");
    if (sums.pDataSum)
        sums.pDataSum->SetValueText("'0'");
    return sums;
}

// The header's cards as written: 80 characters each, padded with spaces to
// whole blocks.
std::string FormatHeader(const CFITSDesc& header)
{
    std::string str;
    for (const CFITSCard& card : header.Cards())
        str += card.Format();
    str.resize(RoundUpToBlock(str.size()), ' ');
    return str;
}

// Sample to file value: (v - BZERO) / BSCALE, limited to the file's range
// and rounded, for every sample value. 16-bit values are stored as the two
// bytes of the file, big-endian.
std::vector<std::uint8_t> SampleToFileTable(bool b16, double dBZero, double dBScale)
{
    std::vector<std::uint8_t> lut(b16 ? 65536 * 2 : 256);
    if (b16) {
        for (int v = 0; v < 65536; ++v) {
            double x = (v - dBZero) / dBScale;
            x = !(x <= 32767.0) ? 32767.0 : !(x >= -32768.0) ? -32768.0 : x;
            const auto n = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::floor(x + 0.5)));
            lut[2 * static_cast<size_t>(v)] = static_cast<std::uint8_t>(n >> 8);
            lut[2 * static_cast<size_t>(v) + 1] = static_cast<std::uint8_t>(n & 0xFF);
        }
    } else {
        for (int v = 0; v < 256; ++v)
            lut[static_cast<size_t>(v)] = ToSample<std::uint8_t>((v - dBZero) / dBScale);
    }
    return lut;
}

// The header again, with the sums of what was written, over the header
// written first (values of the same length: the header keeps its size).
// Gives why it failed, empty when it did not.
std::string RewriteHeaderWithSums(CSafeFileWriter& file, const CFITSDesc& header, const tSumCards& sums,
                                  size_t nHeaderBytes, std::uint32_t nDataSum)
{
    if (sums.pDataSum)
        sums.pDataSum->SetValueText("'" + std::to_string(nDataSum) + "'");
    std::string strFinal = FormatHeader(header);
    if (sums.pChecksum) {
        COnesComplementSum headerSum;
        headerSum.Add(reinterpret_cast<const std::uint8_t*>(strFinal.data()), strFinal.size());
        const std::uint32_t nTotal = COnesComplementSum::Combine(headerSum.Value(), nDataSum);
        sums.pChecksum->SetValueText("'" + EncodeChecksum(~nTotal) + "'");
        strFinal = FormatHeader(header);
    }
    if (strFinal.size() != nHeaderBytes)
        return "The checksum cards do not fit the header.";
    if (!file.Seek(0) || !file.Write(strFinal.data(), strFinal.size()))
        return FileFailureText("Writing the header failed", errno);
    return {};
}

}  // namespace

// How the image's samples go into the data unit: file rows of one pass
// each (three passes, one per channel, for colour by planes; one pass
// otherwise), the bottom row first when the axis origin says so, each
// sample through the table from sample to file value.
struct tFITSWriteLayout {
    int nRows = 0;
    int nChannels = 0;
    bool b16 = false;
    bool bBottomUp = false;
    bool bAll = true;      // every pixel kept: no stars-mask choice
    size_t nStride = 1;    // the number of passes: samples between two values of one pass
    size_t nValues = 0;    // values in a file row
    size_t nRowBytes = 0;  // bytes of a file row
    size_t nFileRows = 0;  // file rows of all passes
    std::vector<std::uint8_t> lut;
    // A 16-bit table that only flips these bits (0x8000 for BZERO 32768 and
    // BSCALE 1: the usual case) is a byte swap; -1 for any other table.
    int nFlip16 = -1;

    bool SwapOnly() const { return b16 && nStride == 1 && nFlip16 >= 0; }
};

namespace {

tFITSWriteLayout WriteLayoutFor(const CImageDesc& desc, const CFITSParms& parms, bool bAll)
{
    tFITSWriteLayout layout;
    layout.nRows = desc.m_nHeight;
    layout.nChannels = desc.m_nChannels;
    layout.b16 = desc.m_nBits == 16;
    layout.bBottomUp = parms.m_nAxisOrigin == 1;
    layout.bAll = bAll;
    const int nPasses = (desc.m_nChannels == 3 && parms.m_nColourLayout == 1) ? 3 : 1;
    const size_t nSamplesPerRow = static_cast<size_t>(desc.m_nChannels) * static_cast<size_t>(desc.m_nWidth);
    layout.nStride = static_cast<size_t>(nPasses);
    layout.nValues = nSamplesPerRow / layout.nStride;
    layout.nRowBytes = layout.nValues * (layout.b16 ? 2 : 1);
    layout.nFileRows = layout.nStride * static_cast<size_t>(layout.nRows);
    layout.lut = SampleToFileTable(layout.b16, parms.m_dBZero, parms.m_dBScale);
    const std::vector<std::uint8_t>& lut = layout.lut;
    layout.nFlip16 =
        layout.b16 ? FlipOf16BitTable([&lut](int v) { return int{Load16(&lut[2 * static_cast<size_t>(v)])}; }) : -1;
    return layout;
}

}  // namespace

void CFITSImage::ConvertFileRow(const tFITSWriteLayout& layout, const CImageMx& mx, size_t nIndex,
                                std::uint8_t* pOut) const
{
    const std::vector<std::uint8_t>& lut = layout.lut;
    const int nRows = layout.nRows;
    const size_t nValues = layout.nValues;
    const size_t nStride = layout.nStride;
    const bool b16 = layout.b16;
    const int nPass = static_cast<int>(nIndex / static_cast<size_t>(nRows));
    const int nFileRow = static_cast<int>(nIndex % static_cast<size_t>(nRows));
    const int nRow = layout.bBottomUp ? nRows - 1 - nFileRow : nFileRow;
    const std::uint8_t* pBytes = b16 ? nullptr : mx.RowBytes(nRow);
    const std::uint16_t* pWords = b16 ? mx.RowWords(nRow) : nullptr;
    const size_t nFirst = static_cast<size_t>(nPass);
    if (layout.bAll && layout.SwapOnly()) {
        StoreSwapped16(pWords, nValues, static_cast<std::uint16_t>(layout.nFlip16), pOut);
    } else if (layout.bAll && b16) {
        for (size_t n = 0; n < nValues; ++n)
            std::memcpy(pOut + 2 * n, &lut[2 * size_t{pWords[nFirst + n * nStride]}], 2);
    } else if (layout.bAll) {
        for (size_t n = 0; n < nValues; ++n)
            pOut[n] = lut[pBytes[nFirst + n * nStride]];
    } else {
        for (size_t n = 0, nSample = nFirst; n < nValues; ++n, nSample += nStride) {
            unsigned v = b16 ? pWords[nSample] : pBytes[nSample];
            if (!KeepPixel(nRow, static_cast<int>(nSample / static_cast<size_t>(layout.nChannels))))
                v = 0;
            if (b16)
                std::memcpy(pOut + 2 * n, &lut[2 * v], 2);
            else
                pOut[n] = lut[v];
        }
    }
}

int CFITSImage::WriteDataUnit(CSafeFileWriter& file, const tFITSWriteLayout& layout, const CImageMx& mx, bool bSum,
                              std::uint32_t& nDataSum)
{
    // The data unit goes out in chunks of whole file rows, each converted
    // into a buffer and written with one call. When every pixel is kept,
    // the next chunk is converted on another thread while this one writes;
    // the stars-mask test of a partial save runs on this thread alone,
    // before each write.
    const size_t nFileRows = layout.nFileRows;
    const size_t nRowBytes = layout.nRowBytes;
    const size_t nChunkRows = std::clamp<size_t>((size_t{1} << 20) / nRowBytes, 1, nFileRows);
    const size_t nChunks = (nFileRows + nChunkRows - 1) / nChunkRows;
    // The byte swap keeps up with the writes on one thread; the table
    // lookups of other layouts and scales take a few.
    const int nThreads = layout.bAll && !layout.SwapOnly()
                             ? ThreadsForBytes(static_cast<std::uint64_t>(nChunkRows) * nRowBytes, 1 << 20, 4)
                             : 1;
    std::vector<std::uint8_t> buffers[2];
    auto convertChunk = [&](size_t nChunk) {
        std::vector<std::uint8_t>& buffer = buffers[nChunk % 2];
        buffer.resize(nChunkRows * nRowBytes);
        const size_t nFirst = nChunk * nChunkRows;
        const size_t nCount = std::min(nChunkRows, nFileRows - nFirst);
        const size_t nBandRows = (nCount + static_cast<size_t>(nThreads) - 1) / static_cast<size_t>(nThreads);
        RunParallelBands(static_cast<int>((nCount + nBandRows - 1) / nBandRows), nThreads, [&](int nBand, int) {
            const size_t nEnd = std::min(nCount, (static_cast<size_t>(nBand) + 1) * nBandRows);
            for (size_t k = static_cast<size_t>(nBand) * nBandRows; k < nEnd; ++k)
                ConvertFileRow(layout, mx, nFirst + k, buffer.data() + k * nRowBytes);
        });
    };
    COnesComplementSum dataSum;
    std::uint64_t nDataBytes = 0;
    StartProgress();
    convertChunk(0);
    for (size_t nChunk = 0; nChunk < nChunks; ++nChunk) {
        std::future<void> next;
        if (layout.bAll && nChunk + 1 < nChunks) {
            try {
                next = std::async(std::launch::async, convertChunk, nChunk + 1);
            } catch (const std::system_error&) {
                // no thread to spare: converted below, after the write
            }
        }
        const size_t nFirst = nChunk * nChunkRows;
        const size_t nCount = std::min(nChunkRows, nFileRows - nFirst);
        const size_t nBytes = nCount * nRowBytes;
        if (!file.Write(buffers[nChunk % 2].data(), nBytes))
            return Fail(
                FileFailureText("Writing the image data failed", errno));  // the conversion under way ends first
        if (bSum)
            dataSum.Add(buffers[nChunk % 2].data(), nBytes);
        nDataBytes += nBytes;
        for (size_t k = nFirst; k < nFirst + nCount; ++k)
            RowProgress(static_cast<long>(k), static_cast<long>(nFileRows));
        if (next.valid())
            next.get();
        else if (nChunk + 1 < nChunks)
            convertChunk(nChunk + 1);
    }
    const std::vector<std::uint8_t> zeros(RoundUpToBlock(nDataBytes) - nDataBytes, 0);
    if (!file.Write(zeros.data(), zeros.size()))
        return Fail(FileFailureText("Writing the file failed", errno));
    nDataSum = dataSum.Value();
    return 1;
}

int CFITSImage::Write()
{
    m_strError.clear();
    try {
        const CImageDesc& desc = *m_pDesc;
        if (!PrepareHeaderForWrite(*m_pHeader, desc, m_strError))
            return 0;
        const CImageMx& mx = m_pImage->Mx();
        const bool b16 = desc.m_nBits == 16;
        const size_t nSamplesPerRow = static_cast<size_t>(desc.m_nChannels) * static_cast<size_t>(desc.m_nWidth);
        if (mx.m_b16Bit != b16 || !MxHasShape(mx, desc.m_nHeight, nSamplesPerRow, b16))
            return Fail("The image matrix does not match its description.");

        const tSumCards sums = ZeroSumCards(m_pHeader->Cards());
        const std::string strHeader = FormatHeader(*m_pHeader);
        const tFITSWriteLayout layout = WriteLayoutFor(desc, m_pHeader->Parms(), DataToSave() == SaveAllPixels);

        errno = 0;
        CSafeFileWriter file(m_path);
        if (!file.IsOpen())
            return Fail(FileFailureText("The file cannot be created", errno));
        if (!file.Write(strHeader.data(), strHeader.size()))
            return Fail(FileFailureText("Writing the header failed", errno));
        std::uint32_t nDataSum = 0;
        if (!WriteDataUnit(file, layout, mx, sums.Any(), nDataSum))
            return 0;
        if (sums.Any()) {
            if (std::string strError = RewriteHeaderWithSums(file, *m_pHeader, sums, strHeader.size(), nDataSum);
                !strError.empty())
                return Fail(std::move(strError));
        }
        if (!file.Commit())
            return Fail(FileFailureText("Writing the file failed", errno));
        return 1;
    } catch (const std::exception& e) {
        return Fail(std::string("Writing failed: ") + e.what());
    }
}
