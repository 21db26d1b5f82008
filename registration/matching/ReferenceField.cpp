/*
 * Converts registration's parameters, stars and crop masks into the types that matching uses, and
 * merges several images into one star field. The field holds the merged stars and, for each field
 * row, a flat list of covered column boundaries: ascending, disjoint, read as half-open [start,
 * end) pairs. SetOrigin sizes both and must come first. AddStars reads the covered area but leaves
 * it alone, while CountOverlap extends it, so an image's stars have to be added before its own
 * mask is counted; in the reverse order that mask would reject them.
 */
#include "registration/matching/ReferenceField.h"

#include "platform/AppSeam.h"

#include <algorithm>
#include <cmath>

namespace {

bool Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

// The spans of one mask row as pairs [start, end), clipped to the mask's
// bounds, an open last span closed at the row end.
std::vector<int32_t> RowSpans(const CMask& mask, int32_t nRow)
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
    // A row for which the mask stores no span list counts as empty, not as fully inside.
    if (static_cast<size_t>(nRow) >= mask.m_Spans.size())
        return out;
    const auto& spans = mask.m_Spans[static_cast<size_t>(nRow)];
    for (size_t k = 0; k < spans.size(); k += 2) {
        const int32_t a = std::max(c0, spans[k]);
        const int32_t b = std::min(c1, k + 1 < spans.size() ? spans[k + 1] : mask.m_nCols);
        if (a < b) {
            // Overlapping or touching spans are joined, so {5, 10, 10, 12} comes out as {5, 12}.
            // Only the last output span is looked at, which relies on the mask listing its spans
            // by ascending start.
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

}  // namespace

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
    s.nGridDivision = std::max(1, p.m_nGridDivision);
    s.dLowPercentile = p.m_dLowPercentile;
    s.dHighPercentile = p.m_dHighPercentile;
    s.dDensityCap = p.m_dDensityCap;
    s.dVoteCellFactor = p.m_dVoteCellFactor;
    s.dMinPairRatio = p.m_dMinCellMatchRatio;
    s.dSectorProportion = p.m_dMinGoodSectors;
    s.dMaxDistanceError = p.m_dMaxDistanceError;
    // The tolerance is the same number as the distance error limit, so raising m_dMaxDistanceError
    // (0.09 by default) also loosens the score limit that BuildMaps and GrowMap apply.
    s.dTolerance = p.m_dMaxDistanceError;
    return s;
}

CMatchStars MatchStarsFrom(const CCentroidAry& stars)
{
    CMatchStars out;
    out.SetRowCount(stars.GetRowCount(), stars.GetFirstRow());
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

CCentroidAry CentroidsFrom(const CMatchStars& stars)
{
    CCentroidAry out;
    out.SetFirstRow(stars.FirstRow());
    out.SetRowCount(stars.RowCount());
    for (int i = 0; i < stars.RowCount(); ++i)
        for (const tMatchStar& s : stars.Row(i)) {
            CStarInfo star;
            star.m_nSize = static_cast<std::int16_t>(s.nSize);
            star.m_dBrightness = s.dBrightness;
            star.m_nRow = s.nRow;
            star.m_nCol = s.nCol;
            star.m_dRow = s.dRow;
            star.m_dCol = s.dCol;
            // No distance is below a negative separation, so close stars are not thinned here,
            // unlike in AddStars, which passes 2.0.
            out.InsertStar(star, -1.0);
        }
    return out;
}

CMatchMask MatchMaskFrom(const CMask& mask)
{
    // A whole mask with reduced bounds must not take this shortcut: it goes through RowSpans,
    // which gives each row inside the bounds a single span from the first to the end column.
    if (mask.m_bWhole && mask.m_rcBounds == tImageRect{0, 0, mask.m_nRows, mask.m_nCols})
        return CMatchMask(mask.m_nRows, mask.m_nCols);
    std::vector<std::vector<int32_t>> spans(static_cast<size_t>(std::max(0, mask.m_nRows)));
    for (int32_t r = 0; r < mask.m_nRows; ++r)
        spans[static_cast<size_t>(r)] = RowSpans(mask, r);
    return CMatchMask(mask.m_nRows, mask.m_nCols, std::move(spans));
}

void CReferenceField::SetOrigin(int32_t nRow, int32_t nCol, int32_t nRows, int32_t nCols)
{
    m_nOriginRow = nRow;
    m_nOriginCol = nCol;
    m_nRows = std::max(0, nRows);
    m_nCols = std::max(0, nCols);
    m_nCoveredArea = 0;
    m_Stars.DeleteAllStars();
    m_Stars.SetFirstRow(0);
    m_Stars.SetRowCount(m_nRows);
    m_covered.assign(static_cast<size_t>(m_nRows), {});
}

bool CReferenceField::IsCovered(int32_t nRow, int32_t nCol) const
{
    if (nRow < 0 || nRow >= m_nRows || nCol < 0 || nCol >= m_nCols)
        return false;
    const auto& spans = m_covered[static_cast<size_t>(nRow)];
    // Counts the boundaries at or left of the column; an odd count means a span has started and
    // not yet ended. With {5, 10}, column 5 gives 1 (covered), column 9 gives 1 and column 10
    // gives 2 (not covered). This works only while the list stays sorted and disjoint.
    const auto it = std::upper_bound(spans.begin(), spans.end(), nCol);
    return ((it - spans.begin()) & 1) != 0;
}

bool CReferenceField::AddStars(const CCentroidAry& stars, int32_t nOffsetRow, int32_t nOffsetCol,
                               IOpnInterrupt* pInterrupt)
{
    // Shift from image to field coordinates: with the field origin at row 100 and the image at row
    // 130, dr is 30 and image row 4 becomes field row 34.
    const int32_t dr = nOffsetRow - m_nOriginRow, dc = nOffsetCol - m_nOriginCol;
    for (int i = 0; i < stars.GetRowCount(); ++i) {
        if (Cancelled(pInterrupt))
            return false;
        for (const CStarInfo& s : stars.GetRow(i)) {
            if (IsCovered(s.m_nRow + dr, s.m_nCol + dc))
                continue;
            CStarInfo moved = s;
            moved.m_nReserved1 = 0;
            moved.m_nReserved2 = 0;
            moved.m_nRow += dr;
            moved.m_nCol += dc;
            moved.m_dRow += dr;
            moved.m_dCol += dc;
            m_Stars.InsertStar(moved, 2.0);
        }
    }
    return true;
}

bool CReferenceField::CountOverlap(const CMask& mask, int32_t nOffsetRow, int32_t nOffsetCol, bool& bAdded,
                                   bool& bLarge, IOpnInterrupt* pInterrupt)
{
    bAdded = false;
    bLarge = false;
    const int32_t dr = nOffsetRow - m_nOriginRow, dc = nOffsetCol - m_nOriginCol;
    // The new rows are collected here and stored after the loop, so a cancel halfway leaves the
    // covered area and its pixel count untouched.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> merged;
    int64_t nNew = 0;
    for (int32_t i = 0; i < mask.m_nRows; ++i) {
        if (Cancelled(pInterrupt))
            return false;
        const int32_t fr = i + dr;
        if (fr < 0 || fr >= m_nRows)
            continue;
        std::vector<int32_t> image = RowSpans(mask, i);
        // A span beyond the field collapses to zero length, for example {-20, -5} to {0, 0}; it
        // then adds nothing to the count and is left out of the union.
        for (int32_t& b : image)
            b = std::clamp(b + dc, 0, m_nCols);
        const auto& field = m_covered[static_cast<size_t>(fr)];
        // Pixels of the image row that no field span covers.
        for (size_t k = 0; k + 1 < image.size(); k += 2) {
            // Field spans are disjoint, so no pixel is subtracted twice: image span [10, 50)
            // against field spans [0, 20) and [40, 60) gives 40 - 10 - 10 = 20 new pixels.
            int64_t nIn = image[k + 1] - image[k];
            for (size_t f = 0; f + 1 < field.size(); f += 2)
                nIn -= std::max(0, std::min(image[k + 1], field[f + 1]) - std::max(image[k], field[f]));
            nNew += nIn;
        }
        // The union of both span lists.
        std::vector<std::pair<int32_t, int32_t>> all;
        for (size_t k = 0; k + 1 < image.size(); k += 2)
            if (image[k] < image[k + 1])
                all.emplace_back(image[k], image[k + 1]);
        for (size_t k = 0; k + 1 < field.size(); k += 2)
            all.emplace_back(field[k], field[k + 1]);
        // Sorting by start lets one pass join the spans and restores the order IsCovered needs:
        // [0, 20), [10, 50) and [40, 60) become {0, 60}.
        std::sort(all.begin(), all.end());
        std::vector<int32_t> out;
        for (const auto& [a, b] : all) {
            if (!out.empty() && out.back() >= a)
                out.back() = std::max(out.back(), b);
            else {
                out.push_back(a);
                out.push_back(b);
            }
        }
        merged.emplace_back(fr, std::move(out));
    }
    for (auto& [fr, spans] : merged)
        m_covered[static_cast<size_t>(fr)] = std::move(spans);
    bAdded = nNew > 0;
    // Measured against the area before this mask, so the total is raised only afterwards. With
    // 1000 pixels covered, 100 new ones are not large but 101 are; on an empty field, any new
    // pixel makes bLarge true.
    bLarge = static_cast<double>(nNew) > 0.1 * static_cast<double>(m_nCoveredArea);
    m_nCoveredArea += nNew;
    return true;
}

CMatchMask CReferenceField::CoveredMask() const
{
    return CMatchMask(m_nRows, m_nCols, m_covered);
}
