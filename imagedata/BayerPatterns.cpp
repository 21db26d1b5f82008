/*
 * Converts a Bayer pattern between index, name and site colours, and reduces image descriptions to
 * comparable raw parameters. GroupRawParms re-expresses an image's pattern at its group origin
 * through GetBayerColour. AgreedRawParms then compares those results across images.
 */
#include "imagedata/BayerPatterns.h"

#include "imagedata/ImageDesc.h"
#include "imagedata/Text.h"

bool IsBayerImage(const CImageDesc& desc)
{
    return IsBayerPattern(desc.m_nBayerPattern);
}

namespace {
// Order is the pattern index; the first two letters are unique, so GetBayerPattern needs no more.
constexpr std::string_view kBayerNames[] = {"RG/GB", "GR/BG", "GB/RG", "BG/GR"};
}

std::string GetBayerName(int nPattern)
{
    if (!IsBayerPattern(nPattern))
        return {};
    return std::string(kBayerNames[nPattern]);
}

int GetBayerPattern(std::string_view strName)
{
    if (strName.size() < 2)
        return -1;
    const std::string head = ToUpperAscii(strName.substr(0, 2));
    for (int i = 0; i < 4; ++i)
        if (kBayerNames[i].substr(0, 2) == head)
            return i;
    return -1;
}

int GetBayerColour(long nRow, long nColumn, int nPattern)
{
    if (nPattern < 0 || nPattern > 3)
        return 0;
    // The remainder of a negative coordinate can be -1; adding 2 first maps row -1 to parity 1.
    const bool bRedRow = ((nRow % 2 + 2) % 2) == nPattern / 2;
    const bool bRedColumn = ((nColumn % 2 + 2) % 2) == nPattern % 2;
    if (bRedRow && bRedColumn)
        return 0;
    if (!bRedRow && !bRedColumn)
        return 2;
    return 1;
}

std::optional<tGroupRawParms> GroupRawParms(const CImageDesc& desc)
{
    if (!IsBayerImage(desc))
        return std::nullopt;
    tGroupRawParms raw;
    // The colour at the group origin, and for green the colour that
    // follows it in the row, name the pattern.
    const int c = GetBayerColour(desc.m_nOriginRow, desc.m_nOriginCol, desc.m_nBayerPattern);
    // Red gives 0 and blue 2 / 2 * 3 = 3; green followed by red gives 1, by blue 2.
    raw.nPattern =
        c == 1 ? GetBayerColour(desc.m_nOriginRow, desc.m_nOriginCol + 1L, desc.m_nBayerPattern) / 2 + 1 : c / 2 * 3;
    for (int i = 0; i < 3; ++i)
        raw.mult[static_cast<std::size_t>(i)] = desc.m_dMult[i];
    return raw;
}

std::optional<tGroupRawParms> AgreedRawParms(const std::vector<const CImageDesc*>& descs)
{
    std::optional<tGroupRawParms> agreed;
    for (const CImageDesc* pDesc : descs) {
        if (pDesc == nullptr)
            continue;
        const std::optional<tGroupRawParms> raw = GroupRawParms(*pDesc);
        if (!raw)
            continue;
        // Multipliers must match exactly, without tolerance.
        if (agreed && !(*agreed == *raw))
            return std::nullopt;
        agreed = raw;
    }
    return agreed;
}
