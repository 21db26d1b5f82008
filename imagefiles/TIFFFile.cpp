/*
 * Reads and writes uncompressed TIFF and BigTIFF images of 8 or 16 bits per sample, row by row.
 * ReadHeader checks the file mark and first directory, turns its entries into an image description
 * and notes the strips; ReadStrips then walks those strips and hands each row to a sink. Write
 * builds the header first, to know where the pixels start, then takes rows from a source and notes
 * its strip, so ReadStrips can follow it. Inside the reader damage is thrown as tFail, which
 * ReadHeader turns into a result, while unsupported formats come back as message texts.
 */
#include "imagefiles/TIFFFile.h"

#include "imagedata/NarrowBuf.h"
#include "platform/SafeFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The underlying type is that of a directory entry's tag, so the names compare with it directly
// and can serve as the ends of the tag ranges in InterpretEntry.
enum : std::uint16_t {
    TagImageWidth = 256,
    TagImageLength = 257,
    TagBitsPerSample = 258,
    TagCompression = 259,
    TagPhotometric = 262,
    TagDocumentName = 269,
    TagImageDescription = 270,
    TagMake = 271,
    TagModel = 272,
    TagStripOffsets = 273,
    TagOrientation = 274,
    TagSamplesPerPixel = 277,
    TagRowsPerStrip = 278,
    TagStripByteCounts = 279,
    TagXResolution = 282,
    TagYResolution = 283,
    TagPlanarConfig = 284,
    TagResolutionUnit = 296,
    TagSoftware = 305,
    TagDateTime = 306,
    TagArtist = 315,
    TagTileWidth = 322,
    TagTileByteCounts = 325,
    TagExtraSamples = 338,
    TagSampleFormat = 339,
    TagCopyright = 33432,
    TagICCProfile = 34675,
};

// Upper limit on the count of an integer entry, 16,777,216 values. ReadIntegers tests it before
// allocating, so a damaged count cannot ask for an unbounded array.
constexpr std::uint64_t kMaxStrips = std::uint64_t{1} << 24;

// a + b, or the largest value when it would overflow.
std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// a x b, or the largest value when it would overflow.
std::uint64_t SatMul(std::uint64_t a, std::uint64_t b)
{
    // The limit is divided by a instead of multiplying first, because the product would already
    // have wrapped. The test for zero keeps the division defined.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// A message with a number between two texts.
std::string Message(std::string_view strBefore, std::uint64_t n, std::string_view strAfter)
{
    return std::string(strBefore) + std::to_string(n) + std::string(strAfter);
}

// The name of a compression scheme, for the message that refuses it; empty
// for one without a common name.
std::string_view CompressionName(std::uint64_t nCompression)
{
    // Two codes may share a name (6 and 7, 8 and 32946), as the refusal message prints the code
    // beside it. Code 1, uncompressed, is absent because it is the one that gets read.
    static constexpr struct {
        std::uint64_t nCode;
        std::string_view strName;
    } kNames[] = {
        {2, "CCITT modified Huffman"},
        {3, "CCITT Group 3 fax"},
        {4, "CCITT Group 4 fax"},
        {5, "LZW"},
        {6, "JPEG"},
        {7, "JPEG"},
        {8, "Deflate"},
        {32773, "PackBits"},
        {32946, "Deflate"},
        {34712, "JPEG 2000"},
        {34925, "LZMA"},
        {50000, "Zstandard"},
        {50001, "WebP"},
    };
    for (const auto& name : kNames)
        if (name.nCode == nCompression)
            return name.strName;
    return {};
}

std::string CompressionMessage(std::uint64_t nCompression)
{
    // Code 5 gives "Compression type 5 (LZW) not supported"; a code without a name, such as 9,
    // gives "Compression type 9 not supported".
    const std::string_view strName = CompressionName(nCompression);
    return Message("Compression type ", nCompression,
                   strName.empty() ? std::string(" not supported") : " (" + std::string(strName) + ") not supported");
}

}  // namespace

namespace {

// Walks the text character by character: the lead byte tells how many continuation bytes must
// follow, and each of those must have the form 10xxxxxx. An empty text passes.
bool IsUtf8(const std::uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t c = p[i];
        std::size_t nMore = 0;
        // The two-byte range begins at C2 because C0 and C1 could only spell ASCII characters in a
        // longer form. A continuation byte in the lead position ends in the last branch.
        if (c < 0x80)
            nMore = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            nMore = 1;
        else if ((c & 0xF0) == 0xE0)
            nMore = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            nMore = 3;
        else
            return false;
        // Tested before the continuation bytes are looked at, so that a character cut off at the
        // end of the text is refused without reading past it. Since i < n, the subtraction cannot
        // wrap.
        if (nMore > n - i - 1)
            return false;
        for (std::size_t k = 1; k <= nMore; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += nMore + 1;
    }
    return true;
}

}  // namespace

// Text entries carry no encoding mark, so the bytes themselves decide. The Latin-1 bytes of
// "caf\xE9" end in a lead byte that asks for two more where none remain, so they fail IsUtf8 and
// are converted; the same word ending in C3 A9 passes and is kept.
std::string TIFFTextToUtf8(const std::uint8_t* p, std::size_t n)
{
    // Valid UTF-8 (plain ASCII included) stands as it is.
    if (IsUtf8(p, n))
        return std::string(reinterpret_cast<const char*>(p), n);
    // Otherwise the bytes are taken as Latin-1.
    return CNarrowBuf::ToWide(std::string_view(reinterpret_cast<const char*>(p), n));
}

// ---------------------------------------------------------------------------
// Primitives

std::uint16_t CTIFFFile::ShortFromBytes(const std::uint8_t* p) const
{
    // 0x4D4D is "MM", high byte first; the other accepted mark, 0x4949, is "II", low byte first.
    // The bytes 01 00 thus give 256 or 1.
    return m_nByteOrder == 0x4D4D ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                                  : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

std::uint32_t CTIFFFile::LongFromBytes(const std::uint8_t* p) const
{
    // The bytes are widened to 32 bits before the shift, because a promoted int would overflow
    // when a byte of 0x80 or more is moved up by 24.
    return m_nByteOrder == 0x4D4D
               ? std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]
               : std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

std::uint64_t CTIFFFile::LongLongFromBytes(const std::uint8_t* p) const
{
    const std::uint64_t a = LongFromBytes(p);
    const std::uint64_t b = LongFromBytes(p + 4);
    // Each half is already in the right order within itself; what remains is which half is the
    // high one, the first for "MM" and the second for "II".
    return m_nByteOrder == 0x4D4D ? a << 32 | b : b << 32 | a;
}

// The three Read functions throw tFail when the source ends early, so their callers can use the
// value without a test. ReadHeader and CountDirectories are where the exception is caught.
std::uint16_t CTIFFFile::ReadShort(CTIFFByteSource& src)
{
    std::uint8_t b[2];
    if (!src.ReadFully(b, 2))
        throw tFail{};
    return ShortFromBytes(b);
}

std::uint32_t CTIFFFile::ReadLong(CTIFFByteSource& src)
{
    std::uint8_t b[4];
    if (!src.ReadFully(b, 4))
        throw tFail{};
    return LongFromBytes(b);
}

std::uint64_t CTIFFFile::ReadLongLong(CTIFFByteSource& src)
{
    std::uint8_t b[8];
    if (!src.ReadFully(b, 8))
        throw tFail{};
    return LongLongFromBytes(b);
}

void CTIFFFile::SeekTo(CTIFFByteSource& src, std::uint64_t nOffset)
{
    // No seek is made when the source already stands there. A forward-only stream throws here for
    // an offset behind its position, which is why entries are interpreted in ascending order of
    // their offsets.
    if (src.Tell() != nOffset && !src.Seek(nOffset))
        throw tFail{};
}

// Fails unless nBytes from nOffset lie inside the file.
void CTIFFFile::CheckRange(std::uint64_t nOffset, std::uint64_t nBytes) const
{
    // Written as a subtraction because the sum of two numbers from the file could wrap. With a
    // length of 100, offset 90 passes with 10 bytes and fails with 11. A stream has the largest
    // possible length, so there it is mostly the read itself that finds the end.
    if (nOffset > m_nLength || nBytes > m_nLength - nOffset)
        throw tFail{};
}

// Bytes taken by one value of a type. An unknown type gives 0, which FitsInField must rule out
// before it divides.
unsigned CTIFFFile::TypeBytes(std::uint16_t nType)
{
    switch (nType) {
    case TIFFByte:
    case TIFFAscii:
    case TIFFSByte:
    case TIFFUndefined:
        return 1;
    case TIFFShort:
    case TIFFSShort:
        return 2;
    case TIFFLong:
    case TIFFSLong:
    case TIFFFloat:
    case TIFFIfd:
        return 4;
    case TIFFRational:
    case TIFFSRational:
    case TIFFDouble:
    case TIFFLong8:
    case TIFFSLong8:
        return 8;
    default:
        return 0;
    }
}

bool CTIFFFile::FitsInField(const CTIFFTag& tag) const
{
    const unsigned nSize = TypeBytes(tag.m_nType);
    // The count is compared with a quotient so that a huge one cannot overflow a product. Three
    // SHORTs do not fit the 4-byte field of a classic file (4 / 2 = 2) but do fit the 8 bytes of
    // BigTIFF.
    return nSize != 0 && tag.m_nCount <= OffsetWidth() / nSize;
}

// False for an offset at or past the pixels of a forward-only stream (a
// decoder's output read from a pipe) once the strips are known: going there
// would consume the pixels, so such a seek is refused and the value treated
// as missing.
bool CTIFFFile::ValueReachable(const CTIFFByteSource& src, std::uint64_t nOffset) const
{
    // Before the strips are known nothing can be ruled out, so the offset is allowed. This depends
    // on the sorted order in ReadHeader: with a single strip, the entries whose offsets lie before
    // the pixels come ahead of the strip entry.
    return src.IsSeekable() || !m_bStripsKnown || nOffset < m_nFirstStrip;
}

// True for a text or profile whose bytes lie out of the entry where a
// forward-only stream cannot reach them: it is skipped.
bool CTIFFFile::BeyondPixelsOfStream(const CTIFFByteSource& src, const CTIFFTag& tag) const
{
    // The count is compared with the field width directly, since these values are taken as one
    // byte per item. A value held in the entry itself is in memory already and needs no seek.
    return tag.m_nCount > OffsetWidth() && !ValueReachable(src, tag.m_nValue);
}

// ---------------------------------------------------------------------------
// Reading the directory

void CTIFFFile::ReadEntry(CTIFFByteSource& src, CTIFFTag& tag)
{
    // The order of these reads is the layout of an entry: tag, type, count and field, 12 bytes in
    // a classic file and 20 in BigTIFF. The raw field is kept beside the decoded number because
    // short arrays, texts and rationals are later taken from its bytes.
    tag.m_nTag = ReadShort(src);
    tag.m_nType = ReadShort(src);
    tag.m_nCount = m_bBigTIFF ? ReadLongLong(src) : ReadLong(src);
    const unsigned nWidth = static_cast<unsigned>(OffsetWidth());
    if (!src.ReadFully(tag.m_Field, nWidth))
        throw tFail{};
    // With two or more values the field is read as an offset, even where the values would fit in
    // it. The number then serves just for sorting, because ReadIntegers and ReadValueBytes go back
    // to the raw field for values that fit.
    if (tag.m_nCount >= 2) {
        tag.m_nValue = m_bBigTIFF ? LongLongFromBytes(tag.m_Field) : LongFromBytes(tag.m_Field);
        return;
    }
    // One value (or none): read by type from the front of the field.
    switch (tag.m_nType) {
    case TIFFByte:
    case TIFFSByte:
        tag.m_nValue = tag.m_Field[0];
        break;
    case TIFFShort:
    case TIFFSShort:
        tag.m_nValue = ShortFromBytes(tag.m_Field);
        break;
    case TIFFAscii:
    case TIFFLong:
    case TIFFRational:
    case TIFFUndefined:
    case TIFFSRational:
    case TIFFFloat:
    case TIFFDouble:
    case TIFFSLong:
        tag.m_nValue = LongFromBytes(tag.m_Field);
        break;
    case TIFFLong8:
    case TIFFSLong8:
        tag.m_nValue = m_bBigTIFF ? LongLongFromBytes(tag.m_Field) : LongFromBytes(tag.m_Field);
        break;
    default:
        tag.m_nValue = m_bBigTIFF ? LongLongFromBytes(tag.m_Field) : LongFromBytes(tag.m_Field);
        break;
    }
}

// The unsigned integer values of an entry (BYTE, SHORT, LONG, LONG8), from
// the value field when they fit there, else from the offset it holds. Any
// other type fails.
void CTIFFFile::ReadIntegers(CTIFFByteSource& src, const CTIFFTag& tag, std::vector<std::uint64_t>& values,
                             bool bStrict)
{
    values.clear();
    const unsigned nSize = TypeBytes(tag.m_nType);
    const bool bInteger = tag.m_nType == TIFFByte || tag.m_nType == TIFFShort || tag.m_nType == TIFFLong ||
                          (tag.m_nType == TIFFLong8 && m_bBigTIFF);
    // LONG8 belongs to BigTIFF alone, so a classic file that uses it is treated as having a wrong
    // type. Without bStrict such an entry leaves the list empty instead of failing.
    if (!bInteger || tag.m_nCount > kMaxStrips) {
        if (bStrict)
            throw tFail{};
        return;
    }
    const auto nCount = static_cast<std::size_t>(tag.m_nCount);
    std::vector<std::uint8_t> bytes;
    const std::uint8_t* p = tag.m_Field;
    if (!FitsInField(tag)) {
        const std::uint64_t nOffset = tag.m_nValue;
        // The range is checked before the buffer is sized, so that in a file of known length a
        // false count fails without taking memory for it.
        CheckRange(nOffset, std::uint64_t{nSize} * nCount);
        // Integer entries cannot be skipped as texts can: if their values lie behind the pixels of
        // a stream, the read fails.
        if (!ValueReachable(src, nOffset))
            throw tFail{};
        SeekTo(src, nOffset);
        bytes.resize(nSize * nCount);
        if (!src.ReadFully(bytes.data(), bytes.size()))
            throw tFail{};
        p = bytes.data();
    }
    // From here p points either at the entry's field or at the bytes just read, so both cases
    // share one loop. The vector behind p must therefore live until the loop ends.
    values.resize(nCount);
    for (std::size_t i = 0; i < nCount; ++i, p += nSize) {
        switch (nSize) {
        case 1:
            values[i] = *p;
            break;
        case 2:
            values[i] = ShortFromBytes(p);
            break;
        case 4:
            values[i] = LongFromBytes(p);
            break;
        default:
            values[i] = LongLongFromBytes(p);
            break;
        }
    }
}

// The bytes of an ASCII or UNDEFINED value, from the field when they fit.
std::vector<std::uint8_t> CTIFFFile::ReadValueBytes(CTIFFByteSource& src, const CTIFFTag& tag)
{
    // The callers limit the count first, to kMaxTextBytes or kMaxProfileBytes, and skip values
    // that a stream cannot reach. A new caller has to do the same, as the buffer is sized from the
    // count.
    const auto nCount = static_cast<std::size_t>(tag.m_nCount);
    if (tag.m_nCount <= OffsetWidth())
        return std::vector<std::uint8_t>(tag.m_Field, tag.m_Field + nCount);
    CheckRange(tag.m_nValue, tag.m_nCount);
    SeekTo(src, tag.m_nValue);
    std::vector<std::uint8_t> bytes(nCount);
    if (!src.ReadFully(bytes.data(), nCount))
        throw tFail{};
    return bytes;
}

std::string CTIFFFile::ReadString(CTIFFByteSource& src, const CTIFFTag& tag)
{
    std::vector<std::uint8_t> bytes = ReadValueBytes(src, tag);
    // The text ends at the first NUL, so padding and further strings behind it are dropped.
    // Without a NUL the whole value is used.
    const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return TIFFTextToUtf8(bytes.data(), static_cast<std::size_t>(nul - bytes.begin()));
}

// A RATIONAL of count 1: in BigTIFF the value field holds it; files of the
// program's earlier writer hold its offset there instead, seen as a zero
// denominator. Classic files always hold an offset. A value that cannot be
// read leaves the rational 0/0, which counts as missing.
void CTIFFFile::ReadRational(CTIFFByteSource& src, const CTIFFTag& tag, std::uint32_t (&rational)[2])
{
    rational[0] = rational[1] = 0;
    if (tag.m_nCount < 1 || (tag.m_nType != TIFFRational && tag.m_nType != TIFFSRational))
        return;
    std::uint64_t nOffset = LongFromBytes(tag.m_Field);
    if (m_bBigTIFF) {
        const std::uint32_t nNum = LongFromBytes(tag.m_Field);
        const std::uint32_t nDen = LongFromBytes(tag.m_Field + 4);
        // In a little-endian BigTIFF file, an offset of 400 stored in the 8 bytes reads as 400/0.
        // The zero denominator sends it on to be used as an offset, whereas 3000000/10000 is taken
        // as the value.
        if (tag.m_nCount == 1 && nDen != 0) {
            rational[0] = nNum;
            rational[1] = nDen;
            return;
        }
        nOffset = LongLongFromBytes(tag.m_Field);
    }
    // Resolution is not needed to show the image, so an offset outside the file or out of reach is
    // passed over quietly. The source's own Seek is called because SeekTo would throw and fail the
    // whole read.
    if (nOffset == 0 || nOffset > m_nLength || m_nLength - nOffset < 8 || !ValueReachable(src, nOffset) ||
        !src.Seek(nOffset))
        return;
    std::uint8_t b[8];
    if (!src.ReadFully(b, 8))
        throw tFail{};
    rational[0] = LongFromBytes(b);
    rational[1] = LongFromBytes(b + 4);
}

// Follows the next-directory offsets from the first directory to count the
// images of a seekable file; stops at a damaged link or a loop.
std::uint64_t CTIFFFile::CountDirectories(CTIFFByteSource& src, std::uint64_t nFirstIFD, std::uint64_t nAfterFirst)
{
    // The first directory has been read by the caller, so the count starts at 1 and can never be
    // less. A stream stays at 1, since following the links would consume its pixels.
    std::uint64_t nCount = 1;
    if (!src.IsSeekable())
        return nCount;
    // Offsets already visited. A chain that leads from A to B and back to A stops with a count of
    // 2 instead of running round until the limit.
    std::set<std::uint64_t> seen{nFirstIFD};
    const std::uint64_t nCountSize = m_bBigTIFF ? 8 : 2;
    const std::uint64_t nEntrySize = m_bBigTIFF ? 20 : 12;
    std::uint64_t nLink = nAfterFirst;
    try {
        while (nCount < kMaxDirectoriesCounted) {
            CheckRange(nLink, OffsetWidth());
            SeekTo(src, nLink);
            const std::uint64_t nNext = m_bBigTIFF ? ReadLongLong(src) : ReadLong(src);
            // An offset of 0 marks the last directory. The insert both records the new offset and
            // tells whether it was there before.
            if (nNext == 0 || !seen.insert(nNext).second)
                break;
            CheckRange(nNext, nCountSize);
            SeekTo(src, nNext);
            const std::uint64_t nEntries = m_bBigTIFF ? ReadLongLong(src) : ReadShort(src);
            if (nEntries > kMaxEntries)
                break;
            ++nCount;
            // The next link stands right behind the entries, which are stepped over unread. For a
            // classic directory at 1000 with 10 entries it is at 1000 + 2 + 120 = 1122.
            nLink = nNext + nCountSize + nEntries * nEntrySize;
        }
    } catch (const tFail&) {
    }
    // Damage further along the chain ends the counting but not the read: the first image may still
    // be whole, and the directories counted so far stand.
    return nCount;
}

// What the entries of a directory have said so far.
struct CTIFFFile::tTagScan {
    CTIFFByteSource& src;
    tTIFFImageInfo& info;
    // Working space shared by the rules. ReadIntegers empties it at each call, so its contents
    // last only until the next one.
    std::vector<std::uint64_t> values;
    // Kept apart from the value because a missing entry has a meaning of its own: BitsPerSample
    // then defaults to 1 in TIFF, which ReadHeader refuses.
    bool bHaveBits = false;
    bool bHaveByteCounts = false;
    std::uint64_t nChannels = 0;
    std::uint64_t nExtraSamples = 0;  // judged with the channels after the last entry
    std::uint64_t nBitsCount = 0;     // a count of BitsPerSample refused after the last entry
};

// The first integer value of an entry; an entry without one fails the read.
std::uint64_t CTIFFFile::FirstValue(const CTIFFTag& tag, tTagScan& scan)
{
    // Strict reading throws for a type that is not an unsigned integer. An entry with a count of 0
    // gets through that with an empty list, hence the test that follows.
    ReadIntegers(scan.src, tag, scan.values, true);
    if (scan.values.empty())
        throw tFail{};
    return scan.values[0];
}

// Applies the rule for one entry and stores what it says in the description, the scan or this
// object. An empty result means accepted or ignored, any other text is the reason to refuse the
// file, and damage is thrown as tFail. The entries come sorted by value, not by tag, so a rule
// must not count on another tag having been seen.
std::string CTIFFFile::InterpretEntry(const CTIFFTag& tag, tTagScan& scan)
{
    using tRule = std::string (*)(CTIFFFile & file, const CTIFFTag& tag, tTagScan& scan);
    // The rules are lambdas without captures, which turn into plain function pointers and allow a
    // constant table. That is why the object, the entry and the scan are passed to each of them.
    struct tTagRule {
        std::uint16_t nFirst;  // the tags nFirst to nLast
        std::uint16_t nLast;
        tRule rule;
    };
    // The texts of the description, by tag.
    static constexpr struct {
        std::uint16_t nTag;
        std::string tTIFFImageInfo::*pText;
    } kTexts[] = {
        {TagDocumentName, &tTIFFImageInfo::strDocName},
        {TagImageDescription, &tTIFFImageInfo::strDescription},
        {TagMake, &tTIFFImageInfo::strMake},
        {TagModel, &tTIFFImageInfo::strModel},
        {TagSoftware, &tTIFFImageInfo::strSoftware},
        {TagDateTime, &tTIFFImageInfo::strDateTime},
        {TagArtist, &tTIFFImageInfo::strArtist},
        {TagCopyright, &tTIFFImageInfo::strCopyright},
    };
    // One rule for all the text tags. Texts are extras: one that is empty, too long or out of a
    // stream's reach is left out and the image is still read.
    static constexpr auto text = [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
        if (t.m_nCount == 0 || t.m_nCount > kMaxTextBytes || file.BeyondPixelsOfStream(sc.src, t))
            return std::string();
        for (const auto& entry : kTexts)
            if (entry.nTag == t.m_nTag)
                sc.info.*entry.pText = file.ReadString(sc.src, t);
        return std::string();
    };
    static constexpr tTagRule kRules[] = {
        {TagImageWidth, TagImageWidth,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             const std::uint64_t n = file.FirstValue(t, sc);
             // The limit keeps the number within a signed int. ReadStrips hands row numbers to its
             // sink as int, so a larger height could not be passed on.
             if (n > 0x7FFFFFFF)
                 throw tFail{};
             sc.info.nWidth = static_cast<std::uint32_t>(n);
             return std::string();
         }},
        {TagImageLength, TagImageLength,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             const std::uint64_t n = file.FirstValue(t, sc);
             if (n > 0x7FFFFFFF)
                 throw tFail{};
             sc.info.nHeight = static_cast<std::uint32_t>(n);
             return std::string();
         }},
        {TagBitsPerSample, TagBitsPerSample,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             // Two or four values (grey or RGB with alpha) are refused after
             // the last entry, where the alpha channel can be named.
             if (t.m_nCount == 2 || t.m_nCount == 4) {
                 sc.nBitsCount = t.m_nCount;
                 return std::string();
             }
             if (t.m_nCount != 1 && t.m_nCount != 3)
                 return Message("Bits/sample tag with count = ", t.m_nCount, " not supported.");
             // Strict reading with a count of 1 or 3 either throws or gives exactly that many
             // values, so v[0] exists below. The description has a single depth for all channels,
             // hence the comparison.
             file.ReadIntegers(sc.src, t, sc.values, true);
             const std::vector<std::uint64_t>& v = sc.values;
             if (v.size() == 3 && (v[0] != v[1] || v[0] != v[2]))
                 return "Bits/sample not the same for all colour channels: (" + std::to_string(static_cast<int>(v[0])) +
                        ", " + std::to_string(static_cast<int>(v[1])) + ", " + std::to_string(static_cast<int>(v[2])) +
                        ")";
             if (v[0] != 8 && v[0] != 16)
                 return std::to_string(static_cast<int>(v[0])) + " bits/sample not supported";
             sc.info.nBits = static_cast<int>(v[0]);
             sc.bHaveBits = true;
             return std::string();
         }},
        {TagCompression, TagCompression,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             // ReadHeader has already looked for compression among single SHORT and LONG values.
             // This rule catches the other forms, such as a BYTE or an entry with several values.
             const std::uint64_t n = file.FirstValue(t, sc);
             return n != 1 ? CompressionMessage(n) : std::string();
         }},
        {TagPhotometric, TagPhotometric,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             // Indexed by the photometric code. The empty places are 1 and 2, which are accepted
             // before the lookup, and 7, which has no text of its own and gets the message with
             // the number, as do codes beyond the table.
             static constexpr std::string_view kRefused[] = {"Reverse video format not supported",
                                                             "",
                                                             "",
                                                             "Palette colour format not supported",
                                                             "Transparency mask format not supported",
                                                             "CMYK (or related) colour format not supported",
                                                             "YCbCr colour format not supported",
                                                             "",
                                                             "CIE L*a*b* colour format not supported"};
             const std::uint64_t n = file.FirstValue(t, sc);
             if (n == 1 || n == 2)
                 return std::string();
             if (n < std::size(kRefused) && !kRefused[n].empty())
                 return std::string(kRefused[n]);
             return Message("Photometric interpretation type ", n, " not supported");
         }},
        {TagDocumentName, TagModel, text},
        {TagSoftware, TagDateTime, text},
        {TagArtist, TagArtist, text},
        {TagCopyright, TagCopyright, text},
        {TagStripOffsets, TagStripOffsets,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             file.ReadIntegers(sc.src, t, file.m_StripOffsets, true);
             if (file.m_StripOffsets.empty())
                 throw tFail{};
             // From here on ValueReachable protects the pixels of a stream. Both members must be
             // set together, and only after the offsets have been read, because the offsets may
             // themselves lie out of line.
             file.m_nFirstStrip = file.m_StripOffsets[0];
             file.m_bStripsKnown = true;
             return std::string();
         }},
        {TagSamplesPerPixel, TagSamplesPerPixel,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             sc.nChannels = file.FirstValue(t, sc);
             return std::string();
         }},
        {TagStripByteCounts, TagStripByteCounts,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             // Whether there are as many counts as offsets is checked later in StripsHoldImage,
             // since either entry may come first.
             file.ReadIntegers(sc.src, t, file.m_StripByteCounts, true);
             sc.bHaveByteCounts = true;
             return std::string();
         }},
        {TagXResolution, TagXResolution,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             file.ReadRational(sc.src, t, file.m_XRes);
             return std::string();
         }},
        {TagYResolution, TagYResolution,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             file.ReadRational(sc.src, t, file.m_YRes);
             return std::string();
         }},
        {TagPlanarConfig, TagPlanarConfig,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             // Value 1 means that the samples of a pixel lie side by side, the layout in which
             // ReadStrips passes its rows on.
             return file.FirstValue(t, sc) != 1 ? std::string("Planar format not supported") : std::string();
         }},
        {TagResolutionUnit, TagResolutionUnit,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             file.m_nResUnit = static_cast<std::uint16_t>(file.FirstValue(t, sc));
             return std::string();
         }},
        {TagTileWidth, TagTileByteCounts,
         [](CTIFFFile&, const CTIFFTag&, tTagScan&) { return std::string("Tiled image format not supported"); }},
        {TagExtraSamples, TagExtraSamples,
         [](CTIFFFile&, const CTIFFTag& t, tTagScan& sc) {
             // The number of extra samples is the entry's count; what kind they are makes no
             // difference to the refusal.
             sc.nExtraSamples = t.m_nCount;
             return std::string();
         }},
        {TagSampleFormat, TagSampleFormat,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             if (!file.FitsInField(t) && !file.ValueReachable(sc.src, t.m_nValue))
                 return std::string();  // unsigned, as by default
             file.ReadIntegers(sc.src, t, sc.values, true);
             // Value 1 stands for unsigned integers. Signed or floating-point samples have the
             // same size but would be shown as wrong numbers, so they are refused for any channel.
             for (const std::uint64_t n : sc.values)
                 if (n != 1)
                     return Message("Sample format ", n, " not supported");
             return std::string();
         }},
        {TagICCProfile, TagICCProfile,
         [](CTIFFFile& file, const CTIFFTag& t, tTagScan& sc) {
             // Like the texts, a profile that is too large or out of reach is left out without
             // failing the read.
             if (t.m_nCount > 0 && t.m_nCount <= kMaxProfileBytes && !file.BeyondPixelsOfStream(sc.src, t))
                 sc.info.Profile = file.ReadValueBytes(sc.src, t);
             return std::string();
         }},
    };
    // The first range that holds the tag wins, so ranges in the table must not overlap.
    for (const tTagRule& r : kRules)
        if (tag.m_nTag >= r.nFirst && tag.m_nTag <= r.nLast)
            return r.rule(*this, tag, scan);
    return {};  // any other tag is ignored (RowsPerStrip among them: strips are read as one sequence)
}

// The strips: as many byte counts as offsets, each strip inside the source,
// none sharing bytes with another, together at least the samples of the
// image. Strips that share bytes would let a small file claim a huge image:
// without them the image is never larger than the file (or the stream's
// limit) before anything is allocated for it.
bool CTIFFFile::StripsHoldImage(const tTIFFImageInfo& info) const
{
    if (m_StripOffsets.size() != m_StripByteCounts.size())
        return false;
    std::uint64_t nTotal = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> strips;
    strips.reserve(m_StripOffsets.size());
    for (std::size_t i = 0; i < m_StripOffsets.size(); ++i) {
        // Throws for a strip outside the file, which ReadHeader reports with the same reason as a
        // false result from here.
        CheckRange(m_StripOffsets[i], m_StripByteCounts[i]);
        nTotal = SatAdd(nTotal, m_StripByteCounts[i]);
        // Empty strips are left out of the overlap test. They hold no bytes to share, yet may
        // carry the same offset as another strip.
        if (m_StripByteCounts[i] != 0)
            strips.emplace_back(m_StripOffsets[i], m_StripByteCounts[i]);
    }
    std::sort(strips.begin(), strips.end());
    // Once sorted by offset, neighbours are enough to find an overlap. Strips (8, 100) and (100,
    // 50) are 92 bytes apart, less than the 100 of the first, and fail; with (8, 92) they just
    // touch and pass.
    for (std::size_t i = 1; i < strips.size(); ++i)
        if (strips[i].first - strips[i - 1].first < strips[i - 1].second)
            return false;
    const std::uint64_t nImageBytes = SatMul(info.RowBytes(), info.nHeight);
    // More bytes than the image needs are allowed, and ReadStrips leaves the surplus unread.
    if (nTotal < nImageBytes)
        return false;
    // The length of a stream cannot bound the image, so a fixed limit does. For a file the checks
    // above have already bounded it.
    return m_nLength != CTIFFByteSource::kUnknownLength || nImageBytes <= kMaxStreamImageBytes;
}

// Resolutions in pixels per inch; centimetres are converted. A missing or
// zero resolution on either axis gives 300 on both.
void CTIFFFile::SetResolutions(tTIFFImageInfo& info) const
{
    auto resolution = [this](const std::uint32_t(&r)[2]) -> double {
        if (r[1] == 0)
            return 0;
        // Unit 3 is the centimetre, so the value is multiplied by 2.54: 118 pixels per centimetre
        // give 299.72, rounded to 300. Working in double avoids the overflow that a 32-bit product
        // could have.
        const double d = m_nResUnit == 3 ? r[0] * 2.54 / r[1] : static_cast<double>(r[0]) / r[1];
        return std::floor(d + 0.5);
    };
    const double dX = resolution(m_XRes);
    const double dY = resolution(m_YRes);
    // The test comes after rounding, so a resolution below half a pixel per inch also counts as
    // zero. The upper limit keeps the conversion to int defined.
    if (dX <= 0 || dY <= 0 || dX > 0x7FFFFFFF || dY > 0x7FFFFFFF) {
        info.nXRes = info.nYRes = 300;
    } else {
        info.nXRes = static_cast<int>(dX);
        info.nYRes = static_cast<int>(dY);
    }
}

// Must run before ReadStrips on a file that this object did not write itself. Everything left from
// an earlier file is reset first, so one object can read several files in turn. strReason is set
// ahead of each stage, so that a tFail thrown anywhere within it leaves the fitting explanation in
// the result.
tTIFFReadResult CTIFFFile::ReadHeader(CTIFFByteSource& src, tTIFFImageInfo& info)
{
    tTIFFReadResult result;
    m_bStripsKnown = false;
    m_XRes[0] = m_XRes[1] = m_YRes[0] = m_YRes[1] = 0;
    // Unit 2, the inch, is the default of TIFF when the entry is missing.
    m_nResUnit = 2;
    m_nByteOrder = 0x4949;
    m_StripOffsets.clear();
    m_StripByteCounts.clear();
    m_IFDs.clear();
    m_nFirstStrip = 0;
    m_bBigTIFF = false;
    info = tTIFFImageInfo{};

    // Ends the read with a message about an unsupported format, as distinct from strReason, which
    // speaks of damage. It returns a copy of the result, so the directory count found so far goes
    // with it.
    auto refuse = [&result](std::string strMessage) {
        result.strMessage = std::move(strMessage);
        return result;
    };

    try {
        m_nLength = src.GetLength();
        SeekTo(src, 0);
        result.strReason = "The file is not a TIFF file.";
        const std::uint16_t nMark = ReadShort(src);
        if (nMark != 0x4949 && nMark != 0x4D4D)
            return result;
        m_nByteOrder = nMark;
        m_nVersion = ReadShort(src);
        if (m_nVersion == 43) {
            m_bBigTIFF = true;
            // BigTIFF states the size of its offsets and then a zero. The code reads 8-byte
            // offsets, so any other size cannot be followed.
            const std::uint16_t nOffsetSize = ReadShort(src);
            const std::uint16_t nZero = ReadShort(src);
            if (nOffsetSize != 8 || nZero != 0)
                return result;
        } else if (m_nVersion != 42) {
            return result;
        }
        const std::uint64_t nFirstIFD = m_bBigTIFF ? ReadLongLong(src) : ReadLong(src);
        result.strReason = "The file's image directory lies outside the file.";
        if (nFirstIFD == 0 || nFirstIFD >= m_nLength)
            return result;

        // The first directory: its entry count, then the entries, all inside the file.
        const std::uint64_t nCountSize = m_bBigTIFF ? 8 : 2;
        const std::uint64_t nEntrySize = m_bBigTIFF ? 20 : 12;
        CheckRange(nFirstIFD, nCountSize);
        SeekTo(src, nFirstIFD);
        // The reference stays good because no second directory is added during this call;
        // CountDirectories counts the others without storing them.
        CTIFFIFD& ifd = m_IFDs.emplace_back();
        ifd.m_nEntries = m_bBigTIFF ? ReadLongLong(src) : ReadShort(src);
        if (ifd.m_nEntries == 0 || ifd.m_nEntries > kMaxEntries)
            return result;
        // Comes before the resize, so that in a file of known length the entries must be there
        // before memory is taken for them. For a stream kMaxEntries is the bound.
        CheckRange(nFirstIFD + nCountSize, ifd.m_nEntries * nEntrySize);
        result.strReason = "The file's image directory is damaged.";
        ifd.m_Entries.resize(static_cast<std::size_t>(ifd.m_nEntries));
        for (CTIFFTag& tag : ifd.m_Entries)
            ReadEntry(src, tag);

        // Each entry goes before the first sorted entry whose value-or-offset
        // is not smaller than its own.
        for (std::size_t i = 0; i < ifd.m_Entries.size(); ++i) {
            // This order lets a stream be read forwards. Values 8, 3, 8 at indices 0, 1, 2 give
            // the order 1, 2, 0: among equals the later entry comes first.
            const auto pos = std::find_if(ifd.m_SortedEntries.begin(), ifd.m_SortedEntries.end(), [&](std::size_t j) {
                return ifd.m_Entries[j].m_nValue >= ifd.m_Entries[i].m_nValue;
            });
            ifd.m_SortedEntries.insert(pos, i);
        }

        // Called while the directory's end is easy to compute. It moves the position of a seekable
        // file, which does no harm because each later read out of an entry seeks for itself.
        result.nDirectories = CountDirectories(src, nFirstIFD, nFirstIFD + nCountSize + ifd.m_nEntries * nEntrySize);

        // The compression decides how everything else is stored: a
        // compressed file is refused for that, whatever its other entries.
        for (const CTIFFTag& tag : ifd.m_Entries)
            if (tag.m_nTag == TagCompression && tag.m_nCount == 1 &&
                (tag.m_nType == TIFFShort || tag.m_nType == TIFFLong) && tag.m_nValue != 1)
                return refuse(CompressionMessage(tag.m_nValue));

        tTagScan scan{src, info, {}};
        // A repeated tag is interpreted each time it occurs, and for the plain values the last one
        // in sorted order stands.
        for (const std::size_t nIndex : ifd.m_SortedEntries) {
            std::string strMessage = InterpretEntry(ifd.m_Entries[nIndex], scan);
            if (!strMessage.empty())
                return refuse(std::move(strMessage));
        }
        std::uint64_t nChannels = scan.nChannels;

        // What the image model can hold.
        if (nChannels == 0)
            nChannels = 1;
        // Comes before the tests of bit count and channels, so that an image with alpha is named
        // as such. Two channels with an extra sample are grey with alpha; four give the message
        // about more than 3 samples.
        if (scan.nExtraSamples != 0)
            return refuse(nChannels == 2 ? "Greyscale with alpha channel not supported"
                                         : "More than 3 samples/pixel not supported");
        if (scan.nBitsCount != 0)
            return refuse(Message("Bits/sample tag with count = ", scan.nBitsCount, " not supported."));
        if (!scan.bHaveBits)
            return refuse("1 bits/sample not supported");
        if (nChannels > 3)
            return refuse("More than 3 samples/pixel not supported");
        if (nChannels == 2)
            return refuse("2 samples/pixel not supported");
        info.nChannels = static_cast<int>(nChannels);
        // The reason is chosen before the test it belongs to; if the test passes, the next stage
        // replaces it.
        result.strReason = info.nWidth == 0 || info.nHeight == 0 ? "The image has no width or height."
                                                                 : "The image's rows are too long.";
        if (info.nWidth == 0 || info.nHeight == 0 || info.RowSamples() > kMaxRowSamples)
            return result;

        result.strReason = "The image data the file's directory describes lies outside the file.";
        // The first two conditions guard the third: without both strip entries there is nothing
        // for StripsHoldImage to compare.
        if (!m_bStripsKnown || !scan.bHaveByteCounts || !StripsHoldImage(info))
            return result;
        SetResolutions(info);
        // Set last, when every check has passed. Until ReadHeader gives this, the description may
        // be half filled.
        result.bOk = true;
    } catch (const tFail&) {
        result.bOk = false;
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported like damage, with the reason of the stage in which it
        // happened.
        result.bOk = false;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Reading the pixels

bool CTIFFFile::ReadStrips(CTIFFByteSource& src, const tTIFFImageInfo& info, const tRowSink& sink)
{
    // Also guards the use of element 0 below when neither ReadHeader nor Write has set up the
    // strips.
    if (m_StripOffsets.empty() || m_StripOffsets.size() != m_StripByteCounts.size())
        return false;
    const std::size_t nRowBytes = static_cast<std::size_t>(info.RowBytes());
    const std::size_t nSamples = static_cast<std::size_t>(info.RowSamples());
    try {
        std::vector<std::uint8_t> row(nRowBytes);
        // The second buffer is needed for 16-bit samples alone; rows of 8-bit samples go to the
        // sink straight from the bytes read.
        std::vector<std::uint16_t> words(info.nBits == 16 ? nSamples : 0);
        std::size_t nStrip = 0;
        std::uint64_t nLeft = m_StripByteCounts[0];
        if (!src.Seek(m_StripOffsets[0]))
            return false;
        // Strips are read as one run of bytes, so a row may begin in one and end in the next. With
        // rows of 600 bytes and strips of 1000, row 1 takes 400 bytes from the first strip and 200
        // from the second.
        for (std::uint32_t nRow = 0; nRow < info.nHeight; ++nRow) {
            std::size_t nFilled = 0;
            while (nFilled < nRowBytes) {
                // A loop rather than a single step, because strips with a count of 0 may follow
                // each other. On a stream the seek succeeds only if the strips lie in ascending
                // order.
                while (nLeft == 0) {
                    if (++nStrip >= m_StripOffsets.size())
                        return false;
                    nLeft = m_StripByteCounts[nStrip];
                    if (nLeft != 0 && !src.Seek(m_StripOffsets[nStrip]))
                        return false;
                }
                // Limited by both the strip and the row, so that no byte past the strip's end is
                // taken for a pixel. The smaller number is found in 64 bits before it is narrowed.
                const std::size_t nWant = static_cast<std::size_t>(std::min<std::uint64_t>(nLeft, nRowBytes - nFilled));
                const std::size_t nRead = src.ReadBytes(row.data() + nFilled, nWant);
                if (nRead == 0)
                    return false;
                nFilled += nRead;
                nLeft -= nRead;
            }
            const void* pRow = row.data();
            if (info.nBits == 16) {
                const std::uint8_t* p = row.data();
                // The byte order is tested once per row, outside the loop over the samples. The
                // shifts give the right number on a machine of either order.
                if (m_nByteOrder == 0x4D4D) {
                    for (std::size_t i = 0; i < nSamples; ++i, p += 2)
                        words[i] = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
                } else {
                    for (std::size_t i = 0; i < nSamples; ++i, p += 2)
                        words[i] = static_cast<std::uint16_t>(p[1] << 8 | p[0]);
                }
                pRow = words.data();
            }
            // The sink gets the same buffer for each row and must copy what it wants to keep. It
            // can stop the reading by returning false, and then the rows already delivered stay
            // with it.
            if (!sink(static_cast<int>(nRow), pRow))
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing

bool CTIFFFile::NeedsBigTIFF(int nBits, int nChannels, std::uint32_t nWidth, std::uint32_t nHeight)
{
    // Counts the pixels in MiB, as double so that nothing overflows. A 16-bit RGB image of 20480 x
    // 20480 gives 2 x 3 x 20 x 20 = 2400 and needs BigTIFF; with 8 bits it is 1200 and stays
    // classic. The threshold is well under the 4 GiB that classic 32-bit offsets can reach.
    const double dMiB = static_cast<double>(nBits / 8) * nChannels * (nWidth / 1024.0) * (nHeight / 1024.0);
    return dMiB > 2000.0;
}

// Lays out mark, directory and out-of-line values in memory, always little-endian, and reports
// where the pixels go. First the entries are collected, then offsets are assigned, and last the
// bytes are put out in the same order. The result ends with the last value; Write pads it up to
// the pixel offset.
std::vector<std::uint8_t> CTIFFFile::BuildHeader(const tTIFFImageInfo& info, bool bBigTIFF,
                                                 std::uint64_t& nPixelOffset) const
{
    struct tEntry {
        std::uint16_t nTag;
        std::uint16_t nType;
        std::uint64_t nCount;
        std::vector<std::uint8_t> data;  // the values, little-endian
        std::uint64_t nOffset = 0;       // where they go when they do not fit in the field
    };
    auto le = [](std::vector<std::uint8_t>& out, std::uint64_t n, int nBytes) {
        for (int i = 0; i < nBytes; ++i)
            out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    };
    // The type alone fixes how many bytes are stored, so a number too large for it would lose its
    // high bytes.
    auto number = [&](std::uint16_t nTag, std::uint16_t nType, std::uint64_t n) {
        tEntry e{nTag, nType, 1, {}};
        le(e.data, n, static_cast<int>(TypeBytes(nType)));
        return e;
    };
    auto text = [](std::uint16_t nTag, const std::string& s) {
        // Cut at an embedded NUL, so that the one terminator added below is the only one. The
        // count includes it: "abc" has count 4 and still fits in a classic field.
        const std::string t = s.substr(0, s.find('\0'));
        tEntry e{nTag, TIFFAscii, t.size() + 1, {}};
        e.data.assign(t.begin(), t.end());
        e.data.push_back(0);
        return e;
    };
    auto rational = [&](std::uint16_t nTag, int nRes) {
        tEntry e{nTag, TIFFRational, 1, {}};
        // The factor 10000 is the denominator. The clamp keeps the numerator within 32 bits, as
        // 429496 x 10000 = 4294960000 is just below the limit; 300 becomes 3000000/10000.
        const auto nNum = static_cast<std::uint64_t>(std::clamp(nRes, 0, 429496)) * 10000;
        le(e.data, nNum, 4);
        le(e.data, 10000, 4);
        return e;
    };

    const std::uint64_t nStripBytes = info.RowBytes() * info.nHeight;
    // TIFF wants the entries in ascending order of their tags, and they are written in the order
    // added here. A new entry must be inserted at its place, not appended.
    std::vector<tEntry> entries;
    entries.push_back(number(TagImageWidth, TIFFLong, info.nWidth));
    entries.push_back(number(TagImageLength, TIFFLong, info.nHeight));
    if (info.nChannels == 3) {
        tEntry e{TagBitsPerSample, TIFFShort, 3, {}};
        for (int i = 0; i < 3; ++i)
            le(e.data, static_cast<std::uint64_t>(info.nBits), 2);
        entries.push_back(std::move(e));
    } else {
        entries.push_back(number(TagBitsPerSample, TIFFShort, static_cast<std::uint64_t>(info.nBits)));
    }
    entries.push_back(number(TagCompression, TIFFShort, 1));
    entries.push_back(number(TagPhotometric, TIFFShort, info.nChannels == 1 ? 1 : 2));
    if (!info.strDocName.empty())
        entries.push_back(text(TagDocumentName, info.strDocName));
    if (!info.strDescription.empty())
        entries.push_back(text(TagImageDescription, info.strDescription));
    if (!info.strMake.empty())
        entries.push_back(text(TagMake, info.strMake));
    if (!info.strModel.empty())
        entries.push_back(text(TagModel, info.strModel));
    // The offset is a stand-by 0 until the size of everything before the pixels is known. Its
    // type, and so its size, is final already.
    entries.push_back(number(TagStripOffsets, bBigTIFF ? TIFFLong8 : TIFFLong, 0));
    entries.push_back(number(TagOrientation, TIFFShort, 1));
    entries.push_back(number(TagSamplesPerPixel, TIFFShort, static_cast<std::uint64_t>(info.nChannels)));
    entries.push_back(number(TagRowsPerStrip, TIFFLong, info.nHeight));
    // The whole image is one strip, which is why RowsPerStrip above is the full height and this is
    // a single number.
    entries.push_back(number(TagStripByteCounts, bBigTIFF ? TIFFLong8 : TIFFLong, nStripBytes));
    entries.push_back(rational(TagXResolution, info.nXRes));
    entries.push_back(rational(TagYResolution, info.nYRes));
    entries.push_back(number(TagPlanarConfig, TIFFShort, 1));
    entries.push_back(number(TagResolutionUnit, TIFFShort, 2));
    if (!info.strSoftware.empty())
        entries.push_back(text(TagSoftware, info.strSoftware));
    // A TIFF date has the fixed form "YYYY:MM:DD HH:MM:SS" of 19 characters; a text of any other
    // length is left out.
    if (info.strDateTime.size() == 19)
        entries.push_back(text(TagDateTime, info.strDateTime));
    if (!info.strCopyright.empty())
        entries.push_back(text(TagCopyright, info.strCopyright));
    if (!info.Profile.empty()) {
        tEntry e{TagICCProfile, TIFFUndefined, info.Profile.size(), info.Profile};
        entries.push_back(std::move(e));
    }

    const std::uint64_t nWidthBytes = bBigTIFF ? 8 : 4;
    const std::uint64_t nIFD = bBigTIFF ? 16 : 8;
    const std::uint64_t nEntrySize = bBigTIFF ? 20 : 12;
    // The end of the directory: mark and offset, entry count, entries and the link to the next
    // directory. A classic file with 14 entries gives 8 + 2 + 168 + 4 = 182.
    std::uint64_t nEnd = nIFD + (bBigTIFF ? 8 : 2) + entries.size() * nEntrySize + nWidthBytes;

    // Values that do not fit in their entry's field follow the directory:
    // bits per sample, the resolutions, the texts, the colour profile.
    static const std::uint16_t kValueOrder[] = {TagBitsPerSample,    TagXResolution, TagYResolution, TagDocumentName,
                                                TagImageDescription, TagMake,        TagModel,       TagSoftware,
                                                TagDateTime,         TagCopyright,   TagICCProfile};
    std::vector<const tEntry*> outOfLine;
    for (const std::uint16_t nTag : kValueOrder) {
        for (tEntry& e : entries) {
            // The width decides, so the same entry can differ between the forms: a resolution of 8
            // bytes goes out of line in a classic file and stays in the field in BigTIFF. A value
            // tag missing from the list above would get no offset.
            if (e.nTag == nTag && e.data.size() > nWidthBytes) {
                e.nOffset = nEnd;
                nEnd += e.data.size();
                // The pointers stay valid because no entry is added after this point.
                outOfLine.push_back(&e);
            }
        }
    }
    // The pixels start at the next multiple of 8 strictly beyond the values.
    nPixelOffset = nEnd + 8 - nEnd % 8;
    for (tEntry& e : entries) {
        if (e.nTag == TagStripOffsets) {
            // Replacing the value does not change its size, so the offsets assigned above still
            // hold.
            e.data.clear();
            le(e.data, nPixelOffset, static_cast<int>(TypeBytes(e.nType)));
        }
    }

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(nEnd));
    out.push_back('I');
    out.push_back('I');
    if (bBigTIFF) {
        le(out, 43, 2);
        le(out, 8, 2);
        le(out, 0, 2);
        le(out, nIFD, 8);
        le(out, entries.size(), 8);
    } else {
        le(out, 42, 2);
        le(out, nIFD, 4);
        le(out, entries.size(), 2);
    }
    for (const tEntry& e : entries) {
        le(out, e.nTag, 2);
        le(out, e.nType, 2);
        le(out, e.nCount, static_cast<int>(nWidthBytes));
        std::vector<std::uint8_t> field;
        if (e.data.size() > nWidthBytes)
            le(field, e.nOffset, static_cast<int>(nWidthBytes));
        else
            field = e.data;
        // Short values stand at the front and zeros fill the rest, as ReadEntry expects. Each
        // entry must have its full width or all that follow would shift.
        field.resize(static_cast<std::size_t>(nWidthBytes), 0);
        out.insert(out.end(), field.begin(), field.end());
    }
    // The zero link says that no further directory follows.
    le(out, 0, static_cast<int>(nWidthBytes));
    // Same order as when the offsets were assigned, with nothing in between; any other order would
    // make the offsets point at the wrong values.
    for (const tEntry* e : outOfLine)
        out.insert(out.end(), e->data.begin(), e->data.end());
    return out;
}

bool CTIFFFile::Write(CSafeFileWriter& out, const tTIFFImageInfo& info, const tRowSource& source)
{
    // Checked before anything is written, so a description that cannot be stored leaves the output
    // untouched. A failure further down may leave part of the image in it.
    if ((info.nBits != 8 && info.nBits != 16) || (info.nChannels != 1 && info.nChannels != 3) || info.nWidth == 0 ||
        info.nHeight == 0 || info.RowSamples() > kMaxRowSamples)
        return false;
    const bool bBigTIFF = m_bForceBigTIFF || NeedsBigTIFF(info.nBits, info.nChannels, info.nWidth, info.nHeight);
    try {
        std::uint64_t nPixelOffset = 0;
        std::vector<std::uint8_t> header = BuildHeader(info, bBigTIFF, nPixelOffset);
        // Fills the gap between the last value and the pixels with zeros, so the first row lands
        // exactly at the offset stored in the header.
        header.resize(static_cast<std::size_t>(nPixelOffset), 0);
        if (!out.Seek(0) || !out.Write(header.data(), header.size()))
            return false;

        const std::size_t nSamples = static_cast<std::size_t>(info.RowSamples());
        const std::size_t nRowBytes = static_cast<std::size_t>(info.RowBytes());
        std::vector<std::uint8_t> bytes(info.nBits == 8 ? nSamples : 0);
        std::vector<std::uint16_t> words(info.nBits == 16 ? nSamples : 0);
        std::vector<std::uint8_t> buffer;
        // Room for at least one whole row. The loop flushes before a row that would exceed the
        // capacity, so the buffer never has to grow, and each write carries as many whole rows as
        // fit.
        buffer.reserve(std::max(kBufferSize, nRowBytes));
        for (std::uint32_t nRow = 0; nRow < info.nHeight; ++nRow) {
            if (info.nBits == 8) {
                if (!source(static_cast<int>(nRow), bytes.data()))
                    return false;
                if (buffer.size() + nRowBytes > buffer.capacity()) {
                    if (!out.Write(buffer.data(), buffer.size()))
                        return false;
                    buffer.clear();
                }
                buffer.insert(buffer.end(), bytes.begin(), bytes.end());
            } else {
                // The source fills a buffer of 16-bit numbers in the machine's own order; they are
                // split into bytes below, low byte first, to match the "II" mark.
                if (!source(static_cast<int>(nRow), words.data()))
                    return false;
                if (buffer.size() + nRowBytes > buffer.capacity()) {
                    if (!out.Write(buffer.data(), buffer.size()))
                        return false;
                    buffer.clear();
                }
                const std::size_t nAt = buffer.size();
                buffer.resize(nAt + nRowBytes);
                std::uint8_t* p = buffer.data() + nAt;
                for (const std::uint16_t w : words) {
                    *p++ = static_cast<std::uint8_t>(w);
                    *p++ = static_cast<std::uint8_t>(w >> 8);
                }
            }
        }
        // The last rows are still in the buffer when the loop ends.
        if (!out.Write(buffer.data(), buffer.size()))
            return false;

        // What was written is what a later read of the pixels finds.
        m_nByteOrder = 0x4949;
        // Set only after all writes have succeeded, so a failed write leaves the earlier strip
        // data in place. ReadStrips needs the byte order and the single strip to read the new
        // image without another ReadHeader.
        m_bBigTIFF = bBigTIFF;
        m_nVersion = bBigTIFF ? 43 : 42;
        m_StripOffsets.assign(1, nPixelOffset);
        m_StripByteCounts.assign(1, info.RowBytes() * info.nHeight);
        m_nFirstStrip = nPixelOffset;
        m_bStripsKnown = true;
        m_IFDs.clear();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
