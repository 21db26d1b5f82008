#include "registration/matching/StarField.h"

#include "platform/AppSeam.h"

#include <algorithm>
#include <vector>

namespace {

using tIntervals = std::vector<std::pair<int, int>>;

// The spans of a list, shifted, as [start, end) intervals clipped to
// [0, nCols); an odd last boundary leaves its span open to the end of its
// row, nRowEnd before the shift.
tIntervals ToIntervals(const std::vector<int>& spans, int nShift, int nCols, int nRowEnd)
{
    tIntervals out;
    for (std::size_t i = 0; i < spans.size(); i += 2) {
        const long long s = static_cast<long long>(spans[i]) + nShift;
        const long long e = (i + 1 < spans.size() ? static_cast<long long>(spans[i + 1]) : nRowEnd) + nShift;
        const int a = static_cast<int>(std::clamp<long long>(s, 0, nCols));
        const int b = static_cast<int>(std::clamp<long long>(e, 0, nCols));
        if (a < b)
            out.emplace_back(a, b);
    }
    return out;
}

std::int64_t Length(const tIntervals& v)
{
    std::int64_t n = 0;
    for (auto [a, b] : v)
        n += b - a;
    return n;
}

tIntervals Union(tIntervals v)
{
    std::sort(v.begin(), v.end());
    tIntervals out;
    for (auto iv : v) {
        if (!out.empty() && iv.first <= out.back().second)
            out.back().second = std::max(out.back().second, iv.second);
        else
            out.push_back(iv);
    }
    return out;
}

}  // namespace

void CStarField::SetOrigin(std::pair<int, int> origin, int nRows, int nCols)
{
    m_Origin = origin;
    m_nRows = std::max(0, nRows);
    m_nCols = std::max(0, nCols);
    m_Stars.DeleteAllStars();
    m_Stars.SetFirstRow(0);
    m_Stars.SetRowCount(m_nRows);
    m_Mask.InitWhole(m_nRows, m_nCols);
    m_Mask.m_bWhole = false;
}

bool CStarField::IsMasked(const CStarInfo& star, std::pair<int, int> offset) const
{
    return m_Mask.IsInside(star.m_nRow + offset.first - m_Origin.first,
                           star.m_nCol + offset.second - m_Origin.second);
}

void CStarField::AddStars(const CCentroidAry& src, std::pair<int, int> offset, IOpnInterrupt* pInterrupt)
{
    const int nRowShift = offset.first - m_Origin.first;
    const int nColShift = offset.second - m_Origin.second;
    for (int i = 0; i < src.GetRowCount(); ++i) {
        if (pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0)
            return;
        for (const CStarInfo& s : src.GetRow(i)) {
            if (IsMasked(s, offset))
                continue;
            CStarInfo copy;
            copy.m_nSize = s.m_nSize;
            copy.m_dBrightness = s.m_dBrightness;
            copy.m_nRow = s.m_nRow + nRowShift;
            copy.m_nCol = s.m_nCol + nColShift;
            copy.m_dRow = s.m_dRow + nRowShift;
            copy.m_dCol = s.m_dCol + nColShift;
            m_Stars.InsertStar(copy, 2.0);
        }
    }
}

void CStarField::CountOverlap(const CMask& imageMask, std::pair<int, int> offset, bool& bAdded, bool& bLarge,
                              IOpnInterrupt* pInterrupt)
{
    bAdded = false;
    bLarge = false;
    const int nRowShift = offset.first - m_Origin.first;
    const int nColShift = offset.second - m_Origin.second;
    std::int64_t nNew = 0;
    for (int i = 0; i < imageMask.m_nRows; ++i) {
        if (pInterrupt != nullptr && pInterrupt->CheckOpnInterrupt() != 0)
            return;
        const long long nFieldRow = static_cast<long long>(i) + nRowShift;
        if (nFieldRow < 0 || nFieldRow >= m_nRows)
            continue;
        tIntervals image;
        if (imageMask.m_bWhole) {
            // A rectangular mask covers its bounds.
            const tImageRect& rc = imageMask.m_rcBounds;
            if (i >= rc.nFirstRow && i < rc.nEndRow)
                image = ToIntervals({rc.nFirstCol, rc.nEndCol}, nColShift, m_nCols, imageMask.m_nCols);
        } else if (static_cast<std::size_t>(i) < imageMask.m_Spans.size()) {
            image = ToIntervals(imageMask.m_Spans[static_cast<std::size_t>(i)], nColShift, m_nCols, imageMask.m_nCols);
        }
        if (image.empty())
            continue;
        std::vector<int>& fieldSpans = m_Mask[static_cast<int>(nFieldRow)];
        tIntervals field = ToIntervals(fieldSpans, 0, m_nCols, m_nCols);
        const std::int64_t nBefore = Length(field);
        field.insert(field.end(), image.begin(), image.end());
        const tIntervals merged = Union(std::move(field));
        nNew += Length(merged) - nBefore;
        fieldSpans.clear();
        for (auto [a, b] : merged) {
            fieldSpans.push_back(a);
            fieldSpans.push_back(b);
        }
    }
    m_Mask.m_bRectTested = false;
    bAdded = nNew > 0;
    bLarge = static_cast<double>(nNew) > 0.1 * static_cast<double>(m_nCovered);
    m_nCovered += nNew;
}
