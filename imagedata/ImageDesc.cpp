/*
 * Copies, compares and places image descriptions. Copying runs through CopyGeometry, which leaves
 * the new record without a mask, so GetImageRect reports origin plus size until a mask is
 * attached. With a mask, GetImageRect has FitToMask compute the bounding box once and then reuses
 * it while m_bMaskBoxSet holds. CombineRects builds on GetImageRect of the records involved and
 * writes the result back as origin and size.
 */
#include "imagedata/ImageDesc.h"

#include "imagedata/BayerPatterns.h"

#include "imagedata/Mask.h"

#include <algorithm>
#include <limits>

namespace {

// The record's eight texts.
constexpr std::string CImageDesc::*kTexts[] = {
    &CImageDesc::m_strDocName, &CImageDesc::m_strDescription, &CImageDesc::m_strDateTime, &CImageDesc::m_strSoftware,
    &CImageDesc::m_strArtist,  &CImageDesc::m_strCopyright,   &CImageDesc::m_strMake,     &CImageDesc::m_strModel,
};

}  // namespace

CImageDesc& CImageDesc::operator=(const CImageDesc& other)
{
    // Self-assignment must do nothing: it would otherwise clear the record's own texts and detach
    // its mask.
    if (this != &other) {
        for (auto pText : kTexts)
            (this->*pText).clear();
        CopyGeometry(other);
    }
    return *this;
}

void CImageDesc::CopyGeometry(const CImageDesc& other)
{
    m_nChannels = other.m_nChannels;
    m_nBits = other.m_nBits;
    m_nMaxValue = other.m_nMaxValue;
    m_nXRes = other.m_nXRes;
    m_nYRes = other.m_nYRes;
    m_nWidth = other.m_nWidth;
    m_nHeight = other.m_nHeight;
    m_dPhysHeight = other.m_dPhysHeight;
    m_dPhysWidth = other.m_dPhysWidth;
    m_nOriginRow = other.m_nOriginRow;
    m_nOriginCol = other.m_nOriginCol;
    m_rcMaskBox = other.m_rcMaskBox;
    // The box is copied but marked stale, so the next FitToMask computes it from whatever mask is
    // attached by then.
    m_bMaskBoxSet = false;
    m_nBayerPattern = other.m_nBayerPattern;
    for (int i = 0; i < 3; ++i)
        m_dMult[i] = other.m_dMult[i];
    // The mask is not owned; CImageMx::SetUp points it at the crop mask inside a matrix, and the
    // copy must not depend on that matrix's lifetime.
    m_pMask = nullptr;
    if (this != &other)
        m_Profile = other.m_Profile;
}

bool CImageDesc::SameProfile(const CImageDesc& other) const
{
    // The first 128 bytes are the profile's header (sizes, dates, ids),
    // which differ between otherwise equal profiles.
    constexpr std::size_t nHeader = 128;
    // The equal sizes keep std::equal within the other profile. Two empty profiles do not count as
    // the same, while two of exactly 128 bytes do, as nothing is left to compare.
    if (m_Profile.size() != other.m_Profile.size() || m_Profile.size() < nHeader)
        return false;
    return std::equal(m_Profile.begin() + nHeader, m_Profile.end(), other.m_Profile.begin() + nHeader);
}

bool CImageDesc::SameProfileAsDescs(std::span<const CImageDesc* const> others) const
{
    // Decided before the list is looked at, so null entries matter only when this record has a
    // profile; then one null gives false.
    if (m_Profile.empty())
        return true;
    return std::all_of(others.begin(), others.end(),
                       [this](const CImageDesc* pDesc) { return pDesc && SameProfile(*pDesc); });
}

void CImageDesc::FitToMask(const CMask& mask, bool bTrim)
{
    // The early return skips the trim as well, so a repeated trimming call does not move the
    // origin twice.
    if (m_bMaskBoxSet)
        return;
    if (mask.m_bWhole) {
        m_rcMaskBox = mask.m_rcBounds;
    } else {
        const tImageRect& rc = mask.m_rcBounds;
        const int nC0 = rc.nFirstCol;
        const int nC1 = rc.nEndCol;
        const int nRowLo = std::max(rc.nFirstRow, 0);
        // Compared in 64 bits so that the span count is not narrowed first; the result is at most
        // nEndRow and fits an int.
        const int nRowHi = std::min<std::int64_t>(rc.nEndRow, static_cast<std::int64_t>(mask.m_Spans.size()));

        // Calls fn(start, end) for each span of the row touching the bounds'
        // columns; an open span ends at C1.
        auto forTouching = [&](int nRow, auto&& fn) {
            // A row's list alternates start and end columns, the end exclusive; an odd count
            // leaves the last span open.
            const CMask::tSpanList& spans = mask.m_Spans[static_cast<std::size_t>(nRow)];
            const std::size_t n = spans.size();
            for (std::size_t j = 0; j < n; j += 2) {
                const int nStart = spans[j];
                const bool bOpen = j + 1 >= n;
                const int nEnd = bOpen ? std::numeric_limits<int>::max() : spans[j + 1];
                // With bounds columns 10 to 20, a span 5 to 10 does not touch, since its end 10 is
                // exclusive.
                if (nStart < nC1 && nEnd > nC0) {
                    if (fn(nStart, bOpen ? nC1 : nEnd))
                        return true;
                }
            }
            return false;
        };
        auto touches = [&](int nRow) { return forTouching(nRow, [](int, int) { return true; }); };

        int nFirst = nRowLo;
        while (nFirst < nRowHi && !touches(nFirst))
            ++nFirst;
        if (nFirst >= nRowHi) {
            // No pixel inside the bounds: an empty box at the bounds' corner.
            m_rcMaskBox = {rc.nFirstRow, nC0, rc.nFirstRow, nC0};
        } else {
            int nLast = nRowHi - 1;
            // Needs no test at nFirst, which is already known to touch.
            while (nLast > nFirst && !touches(nLast))
                --nLast;
            int nLeft = std::numeric_limits<int>::max();
            int nRight = std::numeric_limits<int>::min();
            // Rows in between count too, as the widest may lie anywhere. With bounds columns 10 to
            // 20, a row {5, 12} gives 10 to 12 and a row {15} gives 15 to 20, so the box spans 10
            // to 20.
            for (int r = nFirst; r <= nLast; ++r) {
                forTouching(r, [&](int nStart, int nEnd) {
                    nLeft = std::min(nLeft, std::max(nStart, nC0));
                    nRight = std::max(nRight, std::min(nEnd, nC1));
                    return false;
                });
            }
            m_rcMaskBox = {nFirst, nLeft, nLast + 1, nRight};
        }
    }
    m_bMaskBoxSet = true;
    if (bTrim) {
        m_nHeight = m_rcMaskBox.Height();
        m_nWidth = m_rcMaskBox.Width();
        // The box is in image coordinates, so its corner is an offset: origin row 100 with box
        // rows 20 to 50 becomes origin 120, height 30.
        m_nOriginRow += m_rcMaskBox.nFirstRow;
        m_nOriginCol += m_rcMaskBox.nFirstCol;
    }
}

tImageRect CImageDesc::GetImageRect()
{
    if (m_pMask) {
        // Passing false computes the box without changing size or origin; storing it is why this
        // getter is not const.
        FitToMask(*m_pMask, false);
        return {m_nOriginRow + m_rcMaskBox.nFirstRow, m_nOriginCol + m_rcMaskBox.nFirstCol,
                m_nOriginRow + m_rcMaskBox.nEndRow, m_nOriginCol + m_rcMaskBox.nEndCol};
    }
    return {m_nOriginRow, m_nOriginCol, m_nOriginRow + m_nHeight, m_nOriginCol + m_nWidth};
}

void CImageDesc::CombineRects(CImageDesc* pOther, int nMode, std::span<CImageDesc* const> groupDescs)
{
    tImageRect rcResult;
    switch (nMode) {
    case 1:
    case 2:
    case 3: {
        if (!pOther)
            return;
        const tImageRect rcOwn = GetImageRect();
        const tImageRect rcOther = pOther->GetImageRect();
        // Mode 1 takes the other's whole rectangle, not just the shared part.
        if (nMode == 1)
            rcResult = rcOwn.Overlaps(rcOther)
                           ? rcOther
                           : tImageRect{rcOwn.nFirstRow, rcOwn.nFirstCol, rcOwn.nFirstRow, rcOwn.nFirstCol};
        else if (nMode == 2)
            rcResult = rcOwn.Union(rcOther);
        else
            rcResult = rcOwn.Intersection(rcOther);
        break;
    }
    case 4:
    case 5: {
        // The first rectangle seeds the result, so the default-constructed one never enters a
        // union or intersection.
        bool bFirst = true;
        for (CImageDesc* pDesc : groupDescs) {
            if (!pDesc)
                continue;
            const tImageRect rc = pDesc->GetImageRect();
            if (bFirst)
                rcResult = rc;
            else
                rcResult = nMode == 4 ? rcResult.Union(rc) : rcResult.Intersection(rc);
            bFirst = false;
        }
        if (bFirst)
            return;  // no open image in the group: the record stays as it is
        break;
    }
    default:
        return;
    }
    // Written only after all rectangles have been read, so the record may itself be in groupDescs.
    m_nOriginRow = rcResult.nFirstRow;
    m_nOriginCol = rcResult.nFirstCol;
    m_nHeight = rcResult.Height();
    m_nWidth = rcResult.Width();
}
