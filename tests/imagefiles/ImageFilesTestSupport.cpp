/*
 * Shared helpers for the image file tests: they make and compare images in memory, move raw bytes
 * to and from disk, run shell commands and assemble TIFF files byte by byte. CTIFFBuilder collects
 * directory entries and strips, usually starting from Image, and lets a test replace or remove
 * single entries before Build lays out the file. Offsets are worked out only in Build, so entries
 * may be changed in any order until then. PixelBytes turns an image into the packed samples that
 * Image expects.
 */
#include <gtest/gtest.h>

#include "tests/imagefiles/ImageFilesTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

// Calls value(row, column, channel) for each sample and stores the result cut to the sample width.
// Any depth other than 8 is written as 16-bit words.
std::unique_ptr<CPlainImageStore> MakeImage(const tCoreSettings& settings, int nWidth, int nHeight, int nChannels,
                                            int nBits, const std::function<unsigned(int, int, int)>& value)
{
    auto p = std::make_unique<CPlainImageStore>(settings);
    CImageDesc& d = p->m_Desc;
    d.m_nWidth = nWidth;
    d.m_nHeight = nHeight;
    d.m_nChannels = nChannels;
    d.m_nBits = nBits;
    // Gives 255 for 8 bits and 65535 for 16.
    d.m_nMaxValue = (1 << nBits) - 1;
    d.m_nXRes = d.m_nYRes = 300;
    p->CreateMx();
    for (int r = 0; r < nHeight; ++r) {
        for (int c = 0; c < nWidth; ++c) {
            for (int k = 0; k < nChannels; ++k) {
                // Channels are interleaved: with 3 channels, column 2, channel 1 is sample 2 * 3 +
                // 1 = 7 of its row.
                const std::size_t i = static_cast<std::size_t>(c * nChannels + k);
                if (nBits == 8)
                    p->m_Mx.RowBytes(r)[i] = static_cast<std::uint8_t>(value(r, c, k));
                else
                    p->m_Mx.RowWords(r)[i] = static_cast<std::uint16_t>(value(r, c, k));
            }
        }
    }
    return p;
}

// Gives a repeatable, noise-like sample for a position. The unsigned product wraps at 32 bits, and
// its top 8 or 16 bits are taken, so the result always fits the sample width. Position 0, 0, 0
// gives 0.
unsigned PatternSample(int nRow, int nCol, int nChannel, int nBits)
{
    const unsigned n = static_cast<unsigned>(nRow * 7919 + nCol * 104729 + nChannel * 31337) * 2654435761u;
    return nBits == 8 ? (n >> 24) : (n >> 16);
}

::testing::AssertionResult SameSamples(CPlainImageStore& a, CPlainImageStore& b)
{
    const CImageDesc& da = a.m_Desc;
    const CImageDesc& db = b.m_Desc;
    // Shapes must match first, because the loops below use the dimensions of the first image to
    // index both.
    if (da.m_nWidth != db.m_nWidth || da.m_nHeight != db.m_nHeight || da.m_nChannels != db.m_nChannels ||
        da.m_nBits != db.m_nBits)
        return ::testing::AssertionFailure()
               << "shapes differ: " << da.m_nWidth << "x" << da.m_nHeight << "x" << da.m_nChannels << "@" << da.m_nBits
               << " vs " << db.m_nWidth << "x" << db.m_nHeight << "x" << db.m_nChannels << "@" << db.m_nBits;
    const int n = da.m_nWidth * da.m_nChannels;
    for (int r = 0; r < da.m_nHeight; ++r) {
        for (int i = 0; i < n; ++i) {
            const unsigned va = a.m_Mx.Row(r).GetUInt(i);
            const unsigned vb = b.m_Mx.Row(r).GetUInt(i);
            if (va != vb)
                return ::testing::AssertionFailure() << "row " << r << " sample " << i << ": " << va << " vs " << vb;
        }
    }
    return ::testing::AssertionSuccess();
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns -1 if the command could not be started, leaving pOutput untouched. Otherwise it returns
// the status from pclose, which is a wait status and not the plain exit code; 0 means success.
// Error output is merged into the captured text.
int RunCommand(const std::string& strCommand, std::string* pOutput)
{
    std::FILE* p = popen((strCommand + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    std::string out;
    char buffer[4096];
    std::size_t n;
    // Reads to the end before pclose, so a command with much output does not block on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int nStatus = pclose(p);
    if (pOutput)
        *pOutput = out;
    return nStatus;
}

std::string Quote(const std::filesystem::path& path)
{
    std::string s = "'";
    for (const char c : path.string()) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: a'b becomes 'a'\''b'.
        if (c == '\'')
            s += "'\\''";
        else
            s += c;
    }
    return s + "'";
}

// Appends the low nBytes bytes of n in the file's byte order; higher bytes are dropped. For 0x0102
// in two bytes, big endian gives 01 02 and little endian 02 01.
void CTIFFBuilder::Put(std::vector<std::uint8_t>& out, std::uint64_t n, int nBytes) const
{
    for (int i = 0; i < nBytes; ++i) {
        const int nShift = m_bBE ? 8 * (nBytes - 1 - i) : 8 * i;
        out.push_back(static_cast<std::uint8_t>(n >> nShift));
    }
}

CTIFFBuilder& CTIFFBuilder::Add(std::uint16_t nTag, std::uint16_t nType, std::vector<std::uint64_t> values)
{
    // Bytes per value by TIFF field type: 2 for SHORT, 4 for LONG, 8 for LONG8, and 1 for any
    // other type.
    const int nSize = nType == 3 ? 2 : nType == 4 ? 4 : nType == 16 ? 8 : 1;
    tEntry e{nTag, nType, values.size(), {}};
    for (const std::uint64_t v : values)
        Put(e.data, v, nSize);
    // Dropping an earlier entry with the same tag makes a second Add a replacement, so a tag
    // occurs at most once.
    Remove(nTag);
    m_Entries.push_back(std::move(e));
    return *this;
}

CTIFFBuilder& CTIFFBuilder::AddText(std::uint16_t nTag, const std::string& text)
{
    // The count of an ASCII field includes the closing zero: "abc" is stored with count 4.
    tEntry e{nTag, 2, text.size() + 1, {}};
    e.data.assign(text.begin(), text.end());
    e.data.push_back(0);
    Remove(nTag);
    m_Entries.push_back(std::move(e));
    return *this;
}

CTIFFBuilder& CTIFFBuilder::AddRational(std::uint16_t nTag, std::uint32_t nNum, std::uint32_t nDen)
{
    tEntry e{nTag, 5, 1, {}};
    Put(e.data, nNum, 4);
    Put(e.data, nDen, 4);
    Remove(nTag);
    m_Entries.push_back(std::move(e));
    return *this;
}

// Stores bytes for the entry's value field as they are, without applying the byte order. The count
// is not checked against them, so a test can describe entries that contradict themselves or point
// anywhere.
CTIFFBuilder& CTIFFBuilder::AddRaw(std::uint16_t nTag, std::uint16_t nType, std::uint64_t nCount,
                                   std::vector<std::uint8_t> field)
{
    Remove(nTag);
    m_Entries.push_back({nTag, nType, nCount, std::move(field), true});
    return *this;
}

CTIFFBuilder& CTIFFBuilder::Remove(std::uint16_t nTag)
{
    std::erase_if(m_Entries, [nTag](const tEntry& e) { return e.nTag == nTag; });
    return *this;
}

CTIFFBuilder CTIFFBuilder::Image(bool bBigEndian, int nWidth, int nHeight, int nChannels, int nBits,
                                 const std::vector<std::uint8_t>& pixels, int nRowsPerStrip, std::uint16_t nCountType)
{
    CTIFFBuilder b(bBigEndian);
    b.Add(256, 4, {static_cast<std::uint64_t>(nWidth)});
    b.Add(257, 4, {static_cast<std::uint64_t>(nHeight)});
    b.Add(258, 3, std::vector<std::uint64_t>(static_cast<std::size_t>(nChannels), static_cast<std::uint64_t>(nBits)));
    b.Add(259, 3, {1});
    b.Add(262, 3, {nChannels == 3 ? 2u : 1u});
    b.Add(277, 3, {static_cast<std::uint64_t>(nChannels)});
    // Zero or a negative value puts the whole image into one strip.
    const int nRps = nRowsPerStrip > 0 ? nRowsPerStrip : nHeight;
    b.Add(278, 4, {static_cast<std::uint64_t>(nRps)});
    b.AddRational(282, 72, 1);
    b.AddRational(283, 72, 1);
    b.Add(296, 3, {2});
    const std::size_t nRowBytes = static_cast<std::size_t>(nWidth * nChannels * nBits / 8);
    std::vector<std::vector<std::uint8_t>> strips;
    std::vector<std::uint64_t> counts;
    for (int r = 0; r < nHeight; r += nRps) {
        // The last strip may be shorter: 10 rows at 4 per strip give strips of 4, 4 and 2 rows.
        const int nRows = std::min(nRps, nHeight - r);
        // The pixels must already be in the file's byte order and cover all rows, since the strips
        // are copied out unchanged.
        const auto from = pixels.begin() + static_cast<std::ptrdiff_t>(nRowBytes * static_cast<std::size_t>(r));
        strips.emplace_back(from, from + static_cast<std::ptrdiff_t>(nRowBytes * static_cast<std::size_t>(nRows)));
        counts.push_back(strips.back().size());
    }
    // The zeros only hold the place of the strip offsets; Build fills them in once it knows where
    // the strips go.
    b.Add(273, 4, std::vector<std::uint64_t>(strips.size(), 0));
    b.Add(279, nCountType, counts);
    b.SetStrips(std::move(strips));
    return b;
}

std::vector<std::uint8_t> CTIFFBuilder::Build() const
{
    std::vector<tEntry> entries = m_Entries;
    // TIFF requires directory entries in ascending tag order. A copy is sorted, so the builder
    // itself stays unchanged and can be built again.
    std::sort(entries.begin(), entries.end(), [](const tEntry& a, const tEntry& b) { return a.nTag < b.nTag; });
    const std::uint64_t nWidth = m_bBig ? 8 : 4;
    const std::uint64_t nIFD = m_bBig ? 16 : 8;
    // The directory is an entry count, the entries and the offset of the next directory. With 12
    // entries the classic layout ends at 8 + 2 + 144 + 4 = 158, BigTIFF at 16 + 8 + 240 + 8 = 272.
    const std::uint64_t nDirEnd = nIFD + (m_bBig ? 8 : 2) + entries.size() * (m_bBig ? 20 : 12) + nWidth;

    // Where the values that do not fit go, then the strips.
    std::uint64_t nAt = nDirEnd;
    // Zero marks an entry whose value sits in the directory itself; no real position can be 0, as
    // the header is there.
    std::vector<std::uint64_t> valueAt(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Strip offsets are left out here because their values are not known until the strips have
        // been placed.
        if (!entries[i].bRawField && entries[i].data.size() > nWidth && entries[i].nTag != 273) {
            valueAt[i] = nAt;
            nAt += entries[i].data.size();
        }
    }
    std::vector<std::uint64_t> stripAt;
    for (const auto& s : m_Strips) {
        stripAt.push_back(nAt);
        nAt += s.size();
    }
    // With type 3 only the low 16 bits of each offset are kept, so the file must stay small for
    // the offsets to be right.
    const int nOffSize = m_nOffsetType == 3 ? 2 : m_nOffsetType == 16 ? 8 : 4;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Type and count are replaced to match the strips held. An entry set through AddRaw is
        // left alone, so a test can supply its own offsets.
        if (entries[i].nTag == 273 && !entries[i].bRawField) {
            entries[i].nType = m_nOffsetType;
            entries[i].nCount = stripAt.size();
            entries[i].data.clear();
            for (const std::uint64_t n : stripAt)
                Put(entries[i].data, n, nOffSize);
            // An offset array too long for its field goes behind the strips, so its size does not
            // shift the positions it lists.
            if (entries[i].data.size() > nWidth) {
                valueAt[i] = nAt;
                nAt += entries[i].data.size();
            }
        }
    }

    std::vector<std::uint8_t> out;
    Put(out, m_bBE ? 0x4D4D : 0x4949, 2);
    if (m_bBig) {
        Put(out, 43, 2);
        // BigTIFF states its offset size, 8, followed by a reserved zero.
        Put(out, 8, 2);
        Put(out, 0, 2);
        Put(out, nIFD, 8);
        Put(out, entries.size(), 8);
    } else {
        Put(out, 42, 2);
        Put(out, nIFD, 4);
        Put(out, entries.size(), 2);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const tEntry& e = entries[i];
        Put(out, e.nTag, 2);
        Put(out, e.nType, 2);
        Put(out, e.nCount, static_cast<int>(nWidth));
        std::vector<std::uint8_t> field;
        if (!e.bRawField && e.data.size() > nWidth)
            Put(field, valueAt[i], static_cast<int>(nWidth));
        else
            field = e.data;
        // Short values sit at the start of the field with zeros after them: a little endian SHORT
        // of 1 becomes 01 00 00 00 in a classic file. Raw fields that are too long are cut.
        field.resize(static_cast<std::size_t>(nWidth), 0);
        out.insert(out.end(), field.begin(), field.end());
    }
    // A next-directory offset of zero ends the chain after this one.
    Put(out, 0, static_cast<int>(nWidth));
    // The three loops must write in the order in which positions were given out above: long
    // values, strips, then the strip offset array. Any other order would make the stored offsets
    // wrong.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (valueAt[i] != 0 && entries[i].nTag != 273)
            out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
    for (const auto& s : m_Strips)
        out.insert(out.end(), s.begin(), s.end());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (valueAt[i] != 0 && entries[i].nTag == 273)
            out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
    return out;
}

// Packs the samples row by row with no padding between rows. Any depth other than 8 takes two
// bytes per sample, so the byte order passed here must match the one given to Image.
std::vector<std::uint8_t> PixelBytes(CPlainImageStore& image, bool bBigEndian)
{
    std::vector<std::uint8_t> out;
    const CImageDesc& d = image.m_Desc;
    const int n = d.m_nWidth * d.m_nChannels;
    for (int r = 0; r < d.m_nHeight; ++r) {
        for (int i = 0; i < n; ++i) {
            const unsigned v = image.m_Mx.Row(r).GetUInt(i);
            if (d.m_nBits == 8) {
                out.push_back(static_cast<std::uint8_t>(v));
            } else if (bBigEndian) {
                out.push_back(static_cast<std::uint8_t>(v >> 8));
                out.push_back(static_cast<std::uint8_t>(v));
            } else {
                out.push_back(static_cast<std::uint8_t>(v));
                out.push_back(static_cast<std::uint8_t>(v >> 8));
            }
        }
    }
    return out;
}
