/*
 * Turns the stars, masks and settings that the rest of the program keeps into the forms matching
 * reads. The star and settings conversions are straight copies. Masks are rebuilt row by row
 * through MaskRowSpans, which does the clipping and joining, unless the mask covers its full size
 * and needs no spans.
 */
#include "registration/matching/MatchConversions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

std::vector<int32_t> MaskRowSpans(const CMask& mask, int32_t nRow)
{
    const tImageRect& rcB = mask.m_rcBounds;
    std::vector<int32_t> out;
    if (nRow < rcB.nFirstRow || nRow >= rcB.nEndRow || nRow < 0 || nRow >= mask.m_nRows)
        return out;
    const int32_t c0 = std::max(0, rcB.nFirstCol), c1 = std::min(mask.m_nCols, rcB.nEndCol);
    if (c0 >= c1)
        return out;
    if (mask.m_bWhole) {
        out = {c0, c1};
        return out;
    }
    // A row with no entry in the stored spans has no pixels inside.
    if (static_cast<size_t>(nRow) >= mask.m_Spans.size())
        return out;
    const auto& spans = mask.m_Spans[static_cast<size_t>(nRow)];
    // Spans must ascend by start, since each is joined only with the last one put out. With bounds
    // 10 to 50 in a mask 100 columns wide, {5, 20, 20, 30, 45} becomes {10, 30, 45, 50}: the first
    // two meet at 20, and the open last one ends at the bounds.
    for (size_t k = 0; k < spans.size(); k += 2) {
        const int32_t a = std::max(c0, spans[k]);
        const int32_t b = std::min(c1, k + 1 < spans.size() ? spans[k + 1] : mask.m_nCols);
        if (a < b) {
            if (!out.empty() && out.back() >= a)
                out.back() = std::max(out.back(), b);
            else {
                out.push_back(a);
                out.push_back(b);
            }
        }
    }
    return out;
}

tMatchSettings MatchSettingsFrom(const tRegisterDevParms& p)
{
    tMatchSettings s;
    s.nNoiseCompensation = p.m_nNoiseCompensation;
    s.nMinCellPairsManyStars = p.m_nMinCellMatches;
    s.nMinCellPairsLocalMap = p.m_nMinCellMatchesLocal;
    s.nMaxBrightStars = p.m_nMaxBrightStars;
    s.nMinBrightStars = p.m_nMinBrightStars;
    s.nNbrStars = p.m_nNbrStars;
    s.nSetBudget = p.m_nSetBudget;
    s.nMinStarsPerSector = p.m_nMinSectorStars;
    s.nMinStarDiameter = p.m_nMinStarDiameter;
    // Zero or a negative division becomes 1.
    s.nGridDivision = std::max(1, p.m_nGridDivision);
    s.dLowPercentile = p.m_dLowPercentile;
    s.dHighPercentile = p.m_dHighPercentile;
    s.dDensityCap = p.m_dDensityCap;
    s.dVoteCellFactor = p.m_dVoteCellFactor;
    s.dMinPairRatio = p.m_dMinCellMatchRatio;
    s.dSectorProportion = p.m_dMinGoodSectors;
    s.dMaxDistanceError = p.m_dMaxDistanceError;
    s.dTolerance = p.m_dMaxDistanceError;
    return s;
}

CMatchStars MatchStarsFrom(const CCentroidAry& stars)
{
    CMatchStars out;
    out.SetRowCount(stars.GetRowCount(), stars.GetFirstRow());
    // i counts from the list's first row, which need not be image row 0.
    for (int i = 0; i < stars.GetRowCount(); ++i) {
        for (const CStarInfo& s : stars.GetRow(i)) {
            tMatchStar m;
            m.nSize = s.m_nSize;
            m.dBrightness = s.m_dBrightness;
            m.nRow = s.m_nRow;
            m.nCol = s.m_nCol;
            m.dRow = s.m_dRow;
            m.dCol = s.m_dCol;
            out.Append(i, m);
        }
    }
    return out;
}

CMatchMask MatchMaskFrom(const CMask& mask)
{
    // A whole mask with narrower bounds must take the row path below, or its bounds would be lost.
    if (mask.m_bWhole && mask.m_rcBounds == tImageRect{0, 0, mask.m_nRows, mask.m_nCols})
        return CMatchMask(mask.m_nRows, mask.m_nCols);
    std::vector<std::vector<int32_t>> spans(static_cast<size_t>(std::max(0, mask.m_nRows)));
    for (int32_t r = 0; r < mask.m_nRows; ++r)
        spans[static_cast<size_t>(r)] = MaskRowSpans(mask, r);
    return CMatchMask(mask.m_nRows, mask.m_nCols, std::move(spans));
}
