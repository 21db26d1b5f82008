#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

// A 16-bit greyscale FITS file written by hand: one header block and the
// data blocks, each sample (row by row) the word sample(index) gives.
inline void WriteGrey16Fits(const std::filesystem::path& path, int nWidth, int nHeight,
                            const std::function<std::uint16_t(std::size_t)>& sample)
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
    const std::size_t nBytes = static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight) * 2;
    std::vector<char> data((nBytes + 2879) / 2880 * 2880, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(nWidth) * static_cast<std::size_t>(nHeight); ++i) {
        const std::uint16_t nValue = sample(i);
        data[2 * i] = static_cast<char>(nValue >> 8);
        data[2 * i + 1] = static_cast<char>(nValue & 0xFF);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A small 16-bit greyscale FITS file written by hand (one header block and
// the data blocks), for tests that only need a file the program opens.
inline void WriteSmallFits(const std::filesystem::path& path, int nWidth = 8, int nHeight = 6)
{
    WriteGrey16Fits(path, nWidth, nHeight, [](std::size_t i) { return static_cast<std::uint16_t>(i * 7); });
}

// A 16-bit greyscale FITS star field: a background of about 1000 with a
// little fixed noise and Gaussian stars (row, column, peak above the
// background) of the given width.
struct tTestStar {
    double dRow, dCol, dPeak;
};
inline void WriteStarFieldFits(const std::filesystem::path& path, int nWidth, int nHeight,
                               const std::vector<tTestStar>& stars, double dSigma = 1.6)
{
    std::uint32_t nSeed = 12345;
    WriteGrey16Fits(path, nWidth, nHeight, [&](std::size_t i) {
        const int r = static_cast<int>(i / static_cast<std::size_t>(nWidth));
        const int c = static_cast<int>(i % static_cast<std::size_t>(nWidth));
        nSeed = nSeed * 1664525u + 1013904223u;
        double dValue = 1000.0 + static_cast<double>(nSeed >> 24) / 255.0 * 20.0 - 10.0;
        for (const tTestStar& s : stars) {
            const double dr = r - s.dRow, dc = c - s.dCol;
            dValue += s.dPeak * std::exp(-(dr * dr + dc * dc) / (2 * dSigma * dSigma));
        }
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::min(32000.0, dValue)));
    });
}
