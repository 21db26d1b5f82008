#include "registration/matching/StarField.h"

#include "platform/AppSeam.h"
#include "registration/matching/MatchConversions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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
    return m_Mask.IsInside(star.m_nRow + offset.first - m_Origin.first,
                           star.m_nCol + offset.second - m_Origin.second);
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
            if (!m_bNearSearch) {
                m_Stars.InsertStar(moved, kSeparation);
                continue;
            }
            InsertApart(moved);
            // A star whose rounded column strays from its centroid could be
            // near a point that the near search passes over: from here on
            // the field is searched as CCentroidAry does it.
            if (!(std::fabs(moved.m_dCol - moved.m_nCol) <= kColumnSlack))
                m_bNearSearch = false;
        }
    }
    return true;
}

void CStarField::InsertApart(const CStarInfo& star)
{
    const long long nIndex = static_cast<long long>(star.m_nRow) - m_Stars.GetFirstRow();
    if (nIndex < 0 || nIndex >= m_Stars.GetRowCount())
        return;
    // The nearest star within the separation of the star's rounded position,
    // rows visited and distances compared exactly as CCentroidAry's search
    // does; each row is entered at the first star that can be that near.
    const int nRows = m_Stars.GetRowCount();
    const int nRow = star.m_nRow, nCol = star.m_nCol;
    const double dRow = nRow, dCol = nCol;
    double r = kSeparation;
    const int nAr = nRow - m_Stars.GetFirstRow();
    const int nMaxOffset = std::max(nAr, nRows - 1 - nAr);
    int nFoundRow = -1;
    std::size_t nFoundPos = 0;
    for (int d = 0; d <= nMaxOffset && d < r + 1; ++d) {
        for (int nSide = 0; nSide < (d == 0 ? 1 : 2); ++nSide) {
            const int nIdx = nSide == 0 ? nAr - d : nAr + d;
            if (nIdx < 0 || nIdx >= nRows)
                continue;
            const CStarInfoLst& row = m_Stars.GetRow(nIdx);
            auto it = std::lower_bound(row.begin(), row.end(), nCol - kSkipColumns,
                                       [](const CStarInfo& s, int c) { return s.m_nCol < c; });
            for (std::size_t k = static_cast<std::size_t>(it - row.begin()); k < row.size(); ++k) {
                const CStarInfo& s = row[k];
                if (s.m_nCol > nCol + r)
                    break;
                const double dDist = std::hypot(s.m_dRow - dRow, s.m_dCol - dCol);
                if (dDist > r) {
                    if (s.m_nCol > nCol)
                        break;
                    continue;
                }
                if (dDist < r && dDist > 0.0) {
                    nFoundRow = nIdx;
                    nFoundPos = k;
                    r = dDist;
                }
            }
        }
    }
    if (nFoundRow >= 0) {
        CStarInfoLst& near = m_Stars.GetRow(nFoundRow);
        if (near[nFoundPos].m_dBrightness >= star.m_dBrightness)
            return;
        near.erase(near.begin() + static_cast<std::ptrdiff_t>(nFoundPos));
        m_Stars.SetStarCount(m_Stars.GetStarCount() - 1);
    }
    m_Stars.InsertStar(star, -1.0);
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
