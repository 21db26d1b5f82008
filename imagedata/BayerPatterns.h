#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CImageDesc;

// Bayer patterns: 0 "RG/GB", 1 "GR/BG", 2 "GB/RG", 3 "BG/GR"; -1 none.

// True for the index of a pattern (0 to 3): the one test of whether an
// image is stored as its sensor's colour-filter array.
inline bool IsBayerPattern(int nPattern)
{
    return nPattern >= 0 && nPattern <= 3;
}

// True when the image has a Bayer pattern.
bool IsBayerImage(const CImageDesc& desc);

// "RG/GB", "GR/BG", "GB/RG", "BG/GR" for 0 to 3; empty for any other index.
std::string GetBayerName(int nPattern);
// The index named by the first two characters (any case) of the text, or
// -1: "rggb" and "RG/GB" both give 0.
int GetBayerPattern(std::string_view strName);
// The colour of the site (0 red, 1 green, 2 blue) under the pattern: red
// sites have row parity p / 2 and column parity p % 2, blue sites the
// opposite parities, the rest are green. 0 for pattern -1.
int GetBayerColour(long nRow, long nColumn, int nPattern);

// The raw parameters of a Bayer image as its group sees them: the pattern
// of its mosaic at the origin of the group coordinates and its red, green
// and blue multipliers.
struct tGroupRawParms {
    int nPattern = -1;
    std::array<double, 3> mult{1.0, 1.0, 1.0};
    bool operator==(const tGroupRawParms&) const = default;
};
// None for an image without a Bayer pattern.
std::optional<tGroupRawParms> GroupRawParms(const CImageDesc& desc);
// The raw parameters that the Bayer images among the descriptions share;
// none when there is no Bayer image or two of them disagree.
std::optional<tGroupRawParms> AgreedRawParms(const std::vector<const CImageDesc*>& descs);
