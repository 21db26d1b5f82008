#include "registration/matching/StarField.h"

#include "platform/AppSeam.h"
#include "registration/matching/MatchConversions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

bool Cancelled(IOpnInterrupt* pInterrupt)
{
    return pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0;
}

// The separation below which the fainter of two stars is dropped.
constexpr double kSeparation = 2.0;
// How far a star's rounded column may lie from its centroid column for the
// near search: the locator's stars lie within half a pixel.
constexpr double kColumnSlack = 0.75;
// Stars whose rounded column lies more than this left of a point are more
// than kSeparation from it in true distance (kSeparation + kColumnSlack is
// below it).
constexpr int kSkipColumns = 3;
static_assert(kSeparation + kColumnSlack < kSkipColumns);

}  // namespace

void CStarField::SetOrigin(std::pair<int, int> origin, int nRows, int nCols)
{
    m_Origin = origin;
    m_nRows = std::max(0, nRows);
    m_nCols = std::max(0, nCols);
    m_nCovered = 0;
    m_Stars.DeleteAllStars();
    m_Stars.SetFirstRow(0);
    m_Stars.SetRowCount(m_nRows);
    m_Mask.InitWhole(m_nRows, m_nCols);
    m_Mask.m_bWhole = false;
    m_bNearSearch = true;
}

bool CStarField::IsMasked(const CStarInfo& star, std::pair<int, int> offset) const
{
    return m_Mask.IsInside(star.m_nRow + offset.first - m_Origin.first, star.m_nCol + offset.second - m_Origin.second);
}

bool CStarField::AddStars(const CCentroidAry& src, std::pair<int, int> offset, IOpnInterrupt* pInterrupt)
{
    const int dr = offset.first - m_Origin.first;
    const int dc = offset.second - m_Origin.second;
    for (int i = 0; i < src.GetRowCount(); ++i) {
        if (Cancelled(pInterrupt))
            return false;
        for (const CStarInfo& s : src.GetRow(i)) {
            if (IsMasked(s, offset))
                continue;
            CStarInfo moved = s;
            moved.m_nReserved1 = 0;
            moved.m_nReserved2 = 0;
            moved.m_nRow += dr;
            moved.m_nCol += dc;
            moved.m_dRow += dr;
            moved.m_dCol += dc;
            m_Stars.InsertStar(moved, kSeparation, m_bNearSearch ? kSkipColumns : -1);
            // A star whose rounded column strays from its centroid could be
            // near a point that the near search passes over: from here on
            // every row is searched from its start.
            if (!(std::fabs(moved.m_dCol - moved.m_nCol) <= kColumnSlack))
                m_bNearSearch = false;
        }
    }
    return true;
}

bool CStarField::CountOverlap(const CMask& imageMask, std::pair<int, int> offset, bool& bAdded, bool& bLarge,
                              IOpnInterrupt* pInterrupt)
{
    bAdded = false;
    bLarge = false;
    const int dr = offset.first - m_Origin.first;
    const int dc = offset.second - m_Origin.second;
    // The new span lists are collected first and stored only when the whole
    // mask has been read, so that a cancel leaves the field as it was.
    std::vector<std::pair<int, std::vector<int>>> merged;
    std::int64_t nNew = 0;
    for (int i = 0; i < imageMask.m_nRows; ++i) {
        if (Cancelled(pInterrupt))
            return false;
        const int fr = i + dr;
        if (fr < 0 || fr >= m_nRows)
            continue;
        std::vector<int> image = MaskRowSpans(imageMask, i);
        for (int& b : image)
            b = std::clamp(b + dc, 0, m_nCols);
        const std::vector<int>& field = m_Mask[fr];
        // Pixels of the image row that no field span covers.
        for (std::size_t k = 0; k + 1 < image.size(); k += 2) {
            std::int64_t nIn = image[k + 1] - image[k];
            for (std::size_t f = 0; f + 1 < field.size(); f += 2)
                nIn -= std::max(0, std::min(image[k + 1], field[f + 1]) - std::max(image[k], field[f]));
            nNew += nIn;
        }
        // The union of both span lists.
        std::vector<std::pair<int, int>> all;
        for (std::size_t k = 0; k + 1 < image.size(); k += 2)
            if (image[k] < image[k + 1])
                all.emplace_back(image[k], image[k + 1]);
        for (std::size_t k = 0; k + 1 < field.size(); k += 2)
            all.emplace_back(field[k], field[k + 1]);
        std::sort(all.begin(), all.end());
        std::vector<int> out;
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
        m_Mask[fr] = std::move(spans);
    m_Mask.m_bRectTested = false;
    bAdded = nNew > 0;
    bLarge = static_cast<double>(nNew) > 0.1 * static_cast<double>(m_nCovered);
    m_nCovered += nNew;
    return true;
}
