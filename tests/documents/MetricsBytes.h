#pragma once

#include "documents/MetricsRecord.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Builds metrics-file bytes field by field for the tests, independently of
// the program's writer, and remembers where named fields start so that a
// test can spoil one of them.
class CMetricsBytes {
public:
    std::vector<std::uint8_t> bytes;
    std::map<std::string, std::size_t> marks;

    CMetricsBytes& Mark(const std::string& strName)
    {
        marks[strName] = bytes.size();
        return *this;
    }
    CMetricsBytes& Text(std::string_view str)
    {
        bytes.insert(bytes.end(), str.begin(), str.end());
        bytes.push_back(0);
        return *this;
    }
    CMetricsBytes& U8(std::uint8_t n)
    {
        bytes.push_back(n);
        return *this;
    }
    CMetricsBytes& U16(std::uint16_t n) { return Put(n); }
    CMetricsBytes& I16(std::int16_t n) { return Put(static_cast<std::uint16_t>(n)); }
    CMetricsBytes& I32(std::int32_t n) { return Put(static_cast<std::uint32_t>(n)); }
    CMetricsBytes& F64(double d) { return Put(std::bit_cast<std::uint64_t>(d)); }
    CMetricsBytes& Zeros(std::size_t n)
    {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }

    // The common start: title, notice, byte-order mark, version "1.0",
    // 32-bit sizes, five star parameters, then the calibration and flag
    // bytes and the reserved fields.
    CMetricsBytes& Start(std::uint8_t nCalibration, std::uint8_t nFlags, std::uint8_t nSizeWidth = 1,
                         std::uint8_t nStarParms = 1)
    {
        Text("QuenMark Metrics file -- DO NOT EDIT");
        Mark("notice");
        Text("Located stars, masks and display settings of the image beside this file.");
        U16(0x4949);
        Mark("versionLen");
        U16(4);
        Mark("version");
        Text("1.0");
        Mark("sizeWidth");
        U8(nSizeWidth);
        U8(nStarParms);
        U8(nCalibration);
        Mark("flags");
        U8(nFlags);
        I32(0);
        Zeros(8);
        return *this;
    }
    // The 40-byte star record.
    CMetricsBytes& Star(const tMetricsStar& star)
    {
        I16(star.nSize);
        Zeros(6);
        F64(star.dBrightness);
        I32(star.nRow);
        I32(star.nCol);
        F64(star.dCentroidRow);
        F64(star.dCentroidCol);
        return *this;
    }
    CMetricsBytes& Display(const tMetricsDisplay& disp)
    {
        Mark("display");
        U8(disp.bAutoScale ? 1 : 0);
        U8(disp.bReverse ? 1 : 0);
        Mark("sat");
        F64(disp.dSatPercent);
        Mark("bg");
        F64(disp.dBgPercent);
        U8(disp.bGamma ? 1 : 0);
        Mark("gamma");
        F64(disp.dGamma);
        Mark("interpolation");
        U8(static_cast<std::uint8_t>(disp.nInterpolation));
        return *this;
    }

    // Overwrite a value at a named field (plus a byte offset).
    template <class T>
    void Set(const std::string& strName, T value, std::size_t nOffset = 0)
    {
        std::memcpy(bytes.data() + marks.at(strName) + nOffset, &value, sizeof(T));
    }

private:
    template <class T>
    CMetricsBytes& Put(T n)
    {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        return *this;
    }
};

inline tMetricsStar MakeStar(int nRow, int nCol, int nSize = 3, double dBrightness = 500.0)
{
    return {static_cast<std::int16_t>(nSize), dBrightness, nRow, nCol, nRow - 0.25, nCol + 0.375};
}

// A record that uses every part of the format: stars in rows 0 and 2, a
// stars mask, a crop mask with spans inside a rectangle, a Bayer pattern and
// display settings, for an image of 4 rows and 10 columns.
inline tMetricsRecord FullRecord()
{
    tMetricsRecord rec;
    rec.bDarkSubtracted = true;
    rec.bFlatFielded = false;
    rec.bResult = true;
    rec.nImageType = 0;
    rec.nRawKind = 2;
    rec.nRows = 4;
    rec.nCols = 10;
    rec.nOriginRow = -12;
    rec.nOriginCol = 34;
    rec.bStarsLocated = true;
    rec.starRowCounts = {2, 0, 1, 0};
    rec.stars = {MakeStar(0, 1), MakeStar(0, 7, 5, 900.0), MakeStar(2, 4, 1, 120.5)};
    rec.starParms = {0.05, 0.2, 0.5, 1.0, 0.003};
    rec.bHasStarsMask = true;
    rec.starsMask.rowCounts = {2, 0, 4, 0};
    rec.starsMask.bounds = {0, 3, 2, 5, 6, 9};
    rec.bCropWhole = false;
    rec.cropMask.rowCounts = {0, 2, 2, 1};
    rec.cropMask.bounds = {1, 8, 1, 8, 1};
    rec.rcCrop = {1, 1, 4, 10};
    rec.nBayerPattern = 2;
    rec.dRedMult = 2.125;
    rec.dGreenMult = 1.0;
    rec.dBlueMult = 1.5;
    rec.display = {true, true, 99.5, 0.5, true, 0.45, 2};
    return rec;
}
