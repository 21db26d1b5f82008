#pragma once

#include "imagefiles/PlainImageStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Helpers shared by the image-file tests.

// An image of the given shape whose sample (row, column, channel) is
// value(row, column, channel).
std::unique_ptr<CPlainImageStore> MakeImage(const tCoreSettings& settings, int nWidth, int nHeight, int nChannels,
                                            int nBits, const std::function<unsigned(int, int, int)>& value);
// A pattern that differs from sample to sample and uses the whole range.
unsigned PatternSample(int nRow, int nCol, int nChannel, int nBits);

// Every sample of both matrices is equal (and the shapes agree).
::testing::AssertionResult SameSamples(CPlainImageStore& a, CPlainImageStore& b);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Runs a shell command; returns its exit status and stdout.
int RunCommand(const std::string& strCommand, std::string* pOutput = nullptr);
std::string Quote(const std::filesystem::path& path);

// Builds small TIFF files entry by entry, in either byte order, for the
// cases that no tool writes: values that do not fit their field go after the
// directory, the pixels after them.
class CTIFFBuilder {
public:
    struct tEntry {
        std::uint16_t nTag;
        std::uint16_t nType;
        std::uint64_t nCount;
        std::vector<std::uint8_t> data;  // the values in the file's byte order
        bool bRawField = false;          // data is the value field itself (count need not match)
    };

    explicit CTIFFBuilder(bool bBigEndian = false, bool bBigTIFF = false) : m_bBE(bBigEndian), m_bBig(bBigTIFF) {}

    // Entries of unsigned values of a type (1 BYTE, 3 SHORT, 4 LONG, 16 LONG8).
    CTIFFBuilder& Add(std::uint16_t nTag, std::uint16_t nType, std::vector<std::uint64_t> values);
    CTIFFBuilder& AddText(std::uint16_t nTag, const std::string& text);
    CTIFFBuilder& AddRational(std::uint16_t nTag, std::uint32_t nNum, std::uint32_t nDen);
    // An entry whose value field holds exactly these bytes.
    CTIFFBuilder& AddRaw(std::uint16_t nTag, std::uint16_t nType, std::uint64_t nCount,
                         std::vector<std::uint8_t> field);
    CTIFFBuilder& Remove(std::uint16_t nTag);

    // A complete grey or RGB image: the basic entries plus strips of
    // nRowsPerStrip rows (0: one strip) holding pixels.
    static CTIFFBuilder Image(bool bBigEndian, int nWidth, int nHeight, int nChannels, int nBits,
                              const std::vector<std::uint8_t>& pixels, int nRowsPerStrip = 0,
                              std::uint16_t nCountType = 4);

    // The file. StripOffsets entries (tag 273) get the offsets of the strips
    // given to SetStrips.
    std::vector<std::uint8_t> Build() const;
    void SetStrips(std::vector<std::vector<std::uint8_t>> strips, std::uint16_t nOffsetType = 4)
    {
        m_Strips = std::move(strips);
        m_nOffsetType = nOffsetType;
    }

    void Put(std::vector<std::uint8_t>& out, std::uint64_t n, int nBytes) const;

private:
    bool m_bBE;
    bool m_bBig;
    std::vector<tEntry> m_Entries;
    std::vector<std::vector<std::uint8_t>> m_Strips;
    std::uint16_t m_nOffsetType = 4;
};

// The samples of an image as the bytes of an 8-bit file, or the words of a
// 16-bit file in the given byte order.
std::vector<std::uint8_t> PixelBytes(CPlainImageStore& image, bool bBigEndian);
