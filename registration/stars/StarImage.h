#pragma once

#include <cstdint>
#include <vector>

// What star location reads of an image: its size, the level of every pixel
// row by row, and the level statistics of the image.
//
// A level is the grey value of a pixel as star detection sees it: the mean
// of its channels, demosaiced first for a Bayer image, and on the square-root
// display scale when the image is searched stretched. Pixels that cannot be
// read (outside the crop mask) have no level.
class IStarImage {
public:
    static constexpr std::int32_t kNoLevel = -1;

    virtual ~IStarImage() = default;

    virtual int Rows() const = 0;
    virtual int Cols() const = 0;
    // The image's maximum sample value.
    virtual int MaxValue() const = 0;
    virtual bool IsBayer() const = 0;
    // The image's levels are best searched on the square-root scale.
    virtual bool IsStretched() const = 0;

    // Number of pixels the statistics counted; 0 when no pixel can be read.
    virtual std::uint64_t SampleCount() const = 0;
    // The level that dPercent percent of the samples lie at or below.
    virtual int PercentileLevel(double dPercent) const = 0;
    // Percentage of the samples below nLevel; with bStretched, nLevel is a
    // level on the stretched scale.
    virtual double PercentBelow(int nLevel, bool bStretched) const = 0;
    // A level converted to the square-root scale, and back.
    virtual int StretchLevel(int nLevel) const = 0;
    virtual double UnstretchLevel(int nStretched) const = 0;

    // Fills pLevels[0 .. Cols() - 1] with the levels of row nRow (stretched
    // when bStretch), kNoLevel where a pixel cannot be read. Called from
    // several threads at once.
    virtual void ReadLevels(int nRow, bool bStretch, std::int32_t* pLevels) const = 0;
};
