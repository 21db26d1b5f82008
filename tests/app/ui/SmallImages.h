#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A small 16-bit greyscale FITS file written by hand (one header block, one
// data block), for tests that only need a file the program opens.
inline void WriteSmallFits(const std::filesystem::path& path, int nWidth = 8, int nHeight = 6)
{
    std::string header;
    auto card = [&header](const std::string& strText) {
        std::string strCard = strText;
        strCard.resize(80, ' ');
        header += strCard;
    };
    auto num = [](const char* pszKey, long nValue) {
        std::string strKey = pszKey;
        strKey.resize(8, ' ');
        std::string strValue = std::to_string(nValue);
        return strKey + "= " + std::string(20 - strValue.size(), ' ') + strValue;
    };
    card("SIMPLE  =                    T");
    card(num("BITPIX", 16));
    card(num("NAXIS", 2));
    card(num("NAXIS1", nWidth));
    card(num("NAXIS2", nHeight));
    card("END");
    header.resize(2880, ' ');
    std::vector<char> data(2880, 0);
    for (int i = 0; i < nWidth * nHeight && 2 * i + 1 < 2880; ++i) {
        data[static_cast<std::size_t>(2 * i)] = static_cast<char>((i * 7) >> 8);
        data[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>((i * 7) & 0xFF);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}
