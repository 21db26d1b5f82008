#pragma once

#include "imagefiles/TIFFByteSource.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSafeFileWriter;

// What a TIFF directory says about its image, as read or to be written.
// Texts read are UTF-8 (TIFFTextToUtf8); texts to be written are the bytes
// the file gets, cut at a NUL.
struct tTIFFImageInfo {
    std::uint32_t nWidth = 0;
    std::uint32_t nHeight = 0;
    int nBits = 0;      // bits per sample: 8 or 16
    int nChannels = 0;  // samples per pixel: 1 or 3
    int nXRes = 0;      // pixels per inch
    int nYRes = 0;
    std::string strDocName;             // 269
    std::string strDescription;         // 270
    std::string strMake;                // 271
    std::string strModel;               // 272
    std::string strSoftware;            // 305
    std::string strDateTime;            // 306
    std::string strArtist;              // 315
    std::string strCopyright;           // 33432
    std::vector<std::uint8_t> Profile;  // 34675, ICC profile

    std::uint64_t RowSamples() const { return std::uint64_t{nWidth} * static_cast<unsigned>(nChannels); }
    std::uint64_t RowBytes() const { return RowSamples() * static_cast<unsigned>(nBits / 8); }
};

// Field types of directory entries.
enum tTIFFType : std::uint16_t {
    TIFFByte = 1,
    TIFFAscii = 2,
    TIFFShort = 3,
    TIFFLong = 4,
    TIFFRational = 5,
    TIFFSByte = 6,
    TIFFUndefined = 7,
    TIFFSShort = 8,
    TIFFSLong = 9,
    TIFFSRational = 10,
    TIFFFloat = 11,
    TIFFDouble = 12,
    TIFFIfd = 13,
    TIFFLong8 = 16,
    TIFFSLong8 = 17,
};

// One directory entry as it stands in the file.
struct CTIFFTag {
    std::uint16_t m_nTag = 0;
    std::uint16_t m_nType = 0;
    std::uint64_t m_nCount = 0;
    // The single value when the entry holds one value, else the value field
    // read as one offset-width word (the offset of the values when they do
    // not fit in the field).
    std::uint64_t m_nValue = 0;
    // The value field's bytes as they stand in the file (4 classic, 8 BigTIFF).
    std::uint8_t m_Field[8] = {};
};

// One image file directory: its entries in file order and the same entries
// ordered by value-or-offset, the order in which they are interpreted so
// that out-of-line values are read front to back.
struct CTIFFIFD {
    std::uint64_t m_nEntries = 0;
    std::vector<CTIFFTag> m_Entries;
    std::vector<std::size_t> m_SortedEntries;  // indices into m_Entries
};

// Outcome of reading a header. A refused format variant carries the text of
// the message to show; a damaged or truncated file fails without one (the
// caller reports the failed read).
struct tTIFFReadResult {
    bool bOk = false;
    std::string strMessage;
    // Why a file without a message was refused (not shown in a box).
    std::string strReason;
    // Directories found in the file (only the first is read), 0 when not counted.
    std::uint64_t nDirectories = 0;

    explicit operator bool() const { return bOk; }
};

// The TIFF format of this program: reads the first directory of classic
// TIFF and BigTIFF files in either byte order (uncompressed chunky strips,
// 1 or 3 unsigned samples of 8 or 16 bits) and writes one little-endian
// directory with one strip, as BigTIFF when the samples pass 2000 MiB.
// It keeps what a later read of the pixels needs: the strip tables.
class CTIFFFile {
public:
    // Largest sizes accepted from a file: the image model indexes samples of
    // a row and rows with ints.
    static constexpr std::uint64_t kMaxRowSamples = 0x7FFFFFFF;
    static constexpr std::uint64_t kMaxTextBytes = 1 << 20;      // longer texts are ignored
    static constexpr std::uint64_t kMaxProfileBytes = 64 << 20;  // larger profiles are ignored
    static constexpr std::uint64_t kMaxEntries = 4096;
    // A stream's length is not known: its image may hold at most this many bytes.
    static constexpr std::uint64_t kMaxStreamImageBytes = std::uint64_t{8} << 30;
    static constexpr std::uint64_t kMaxDirectoriesCounted = 10000;
    static constexpr std::size_t kBufferSize = 0x80000;

    // Reads the header and the first directory into info; keeps the strip
    // tables for ReadStrips.
    tTIFFReadResult ReadHeader(CTIFFByteSource& src, tTIFFImageInfo& info);

    // Reads every row of the image that the last header read described.
    // pRow holds the row's samples: bytes for 8 bits, native 16-bit words
    // for 16 bits, channels interleaved. The sink returns false to stop.
    using tRowSink = std::function<bool(int nRow, const void* pRow)>;
    bool ReadStrips(CTIFFByteSource& src, const tTIFFImageInfo& info, const tRowSink& sink);

    // Whether an image is written as BigTIFF: more than 2000 MiB of samples.
    static bool NeedsBigTIFF(int nBits, int nChannels, std::uint32_t nWidth, std::uint32_t nHeight);
    // Writes info and rows. The source fills pRow for row nRow, in the
    // layout that ReadStrips delivers.
    using tRowSource = std::function<bool(int nRow, void* pRow)>;
    bool Write(CSafeFileWriter& out, const tTIFFImageInfo& info, const tRowSource& source);
    // The header, directory and out-of-line values that Write puts before the
    // pixels, and the offset of the pixels.
    std::vector<std::uint8_t> BuildHeader(const tTIFFImageInfo& info, bool bBigTIFF, std::uint64_t& nPixelOffset) const;

    // Test hook: write BigTIFF whatever the size.
    void SetForceBigTIFF(bool bForce) { m_bForceBigTIFF = bForce; }

    bool IsBigTIFF() const { return m_bBigTIFF; }
    std::uint16_t ByteOrder() const { return m_nByteOrder; }
    const std::vector<std::uint64_t>& StripOffsets() const { return m_StripOffsets; }
    const std::vector<std::uint64_t>& StripByteCounts() const { return m_StripByteCounts; }
    const std::vector<CTIFFIFD>& IFDs() const { return m_IFDs; }

private:
    struct tFail {};

    std::uint16_t ShortFromBytes(const std::uint8_t* p) const;
    std::uint32_t LongFromBytes(const std::uint8_t* p) const;
    std::uint64_t LongLongFromBytes(const std::uint8_t* p) const;
    std::uint16_t ReadShort(CTIFFByteSource& src);
    std::uint32_t ReadLong(CTIFFByteSource& src);
    std::uint64_t ReadLongLong(CTIFFByteSource& src);
    void SeekTo(CTIFFByteSource& src, std::uint64_t nOffset);
    void CheckRange(std::uint64_t nOffset, std::uint64_t nBytes) const;

    std::uint64_t OffsetWidth() const { return m_bBigTIFF ? 8 : 4; }
    static unsigned TypeBytes(std::uint16_t nType);
    bool FitsInField(const CTIFFTag& tag) const;
    bool ValueReachable(const CTIFFByteSource& src, std::uint64_t nOffset) const;
    bool BeyondPixelsOfStream(const CTIFFByteSource& src, const CTIFFTag& tag) const;

    struct tTagScan;
    // Interprets one directory entry through the tag table: an empty text
    // to go on, the message of a refused format; a damaged entry throws.
    std::string InterpretEntry(const CTIFFTag& tag, tTagScan& scan);
    std::uint64_t FirstValue(const CTIFFTag& tag, tTagScan& scan);
    bool StripsHoldImage(const tTIFFImageInfo& info) const;
    void SetResolutions(tTIFFImageInfo& info) const;

    void ReadEntry(CTIFFByteSource& src, CTIFFTag& tag);
    std::uint64_t CountDirectories(CTIFFByteSource& src, std::uint64_t nFirstIFD, std::uint64_t nAfterFirst);
    void ReadIntegers(CTIFFByteSource& src, const CTIFFTag& tag, std::vector<std::uint64_t>& values, bool bStrict);
    std::vector<std::uint8_t> ReadValueBytes(CTIFFByteSource& src, const CTIFFTag& tag);
    std::string ReadString(CTIFFByteSource& src, const CTIFFTag& tag);
    void ReadRational(CTIFFByteSource& src, const CTIFFTag& tag, std::uint32_t (&rational)[2]);

    std::uint16_t m_nByteOrder = 0x4949;
    std::uint32_t m_XRes[2] = {};
    std::uint32_t m_YRes[2] = {};
    std::uint16_t m_nResUnit = 2;
    std::vector<std::uint64_t> m_StripOffsets;
    std::vector<std::uint64_t> m_StripByteCounts;
    std::uint16_t m_nVersion = 42;
    std::vector<CTIFFIFD> m_IFDs;
    bool m_bBigTIFF = false;
    std::uint64_t m_nFirstStrip = 0;
    bool m_bStripsKnown = false;
    std::uint64_t m_nLength = 0;
    bool m_bForceBigTIFF = false;
};

// Text of a TIFF ASCII value: kept when it is valid UTF-8, else taken as
// Latin-1 and converted.
std::string TIFFTextToUtf8(const std::uint8_t* p, std::size_t n);
