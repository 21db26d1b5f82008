#pragma once

// Helpers for FITS handler tests: raw header and data bytes built without the
// program's own card code, and whole-file reads and writes.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fits_test {

// "KEYWORD = value" with the value right-justified to column 30 (a string
// value, starting with a quote, from column 11).
inline std::string Kv(const std::string& strKey, const std::string& strValue, const std::string& strComment = {})
{
    std::string line = strKey;
    line.resize(8, ' ');
    line += "= ";
    if (!strValue.empty() && strValue[0] == '\'')
        line += strValue;
    else
        line += std::string(strValue.size() < 20 ? 20 - strValue.size() : 0, ' ') + strValue;
    if (!strComment.empty())
        line += " / " + strComment;
    line.resize(80, ' ');
    return line;
}

inline std::string Line(const std::string& str)
{
    std::string line = str;
    line.resize(80, ' ');
    return line;
}

// Cards joined and blank-filled to whole 2880-byte blocks.
inline std::string Header(const std::vector<std::string>& cards)
{
    std::string str;
    for (const std::string& card : cards)
        str += card;
    str.resize((str.size() + 2879) / 2880 * 2880, ' ');
    return str;
}

// File values, big-endian, of the given BITPIX.
inline std::string Values(int nBitpix, const std::vector<double>& values)
{
    std::string str;
    auto put = [&str](std::uint64_t n, int nBytes) {
        for (int b = nBytes - 1; b >= 0; --b)
            str.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
    };
    for (const double v : values) {
        switch (nBitpix) {
        case 8:
            put(static_cast<std::uint8_t>(v), 1);
            break;
        case 16:
            put(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
            break;
        case 32:
            put(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int64_t>(v))), 4);
            break;
        case -32:
            put(std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
            break;
        default:
            put(std::bit_cast<std::uint64_t>(v), 8);
            break;
        }
    }
    return str;
}

inline std::string PadData(std::string str)
{
    str.resize((str.size() + 2879) / 2880 * 2880, '\0');
    return str;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The card of a header (as bytes) with the given keyword field, or empty.
inline std::string FindCardLine(const std::string& bytes, const std::string& strKey)
{
    std::string key = strKey;
    key.resize(8, ' ');
    for (size_t n = 0; n + 80 <= bytes.size(); n += 80) {
        if (bytes.compare(n, 8, key) == 0)
            return bytes.substr(n, 80);
        if (bytes.compare(n, 8, "END     ") == 0)
            break;
    }
    return {};
}

// The offset of the data unit: the block after the END card.
inline size_t DataOffset(const std::string& bytes)
{
    for (size_t n = 0; n + 80 <= bytes.size(); n += 80)
        if (bytes.compare(n, 8, "END     ") == 0)
            return (n + 80 + 2879) / 2880 * 2880;
    return std::string::npos;
}

}  // namespace fits_test
