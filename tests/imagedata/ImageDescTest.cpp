/*
 * Checks the image description record: what copying and assigning carry over, when two colour
 * profiles count as the same, how the rectangles of several records combine, and how a mask trims
 * a record. Rectangles are written as first row, first column, end row, end column, with the ends
 * exclusive, while a record stores an origin and a size. The tests share no state; each builds its
 * own records, mostly through MakeDesc, and compares whole rectangles where it can.
 */
#include "imagedata/ImageDesc.h"

#include "imagedata/Mask.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CImageDesc MakeDesc(int nOriginRow, int nOriginCol, int nHeight, int nWidth)
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nMaxValue = 65535;
    desc.m_nOriginRow = nOriginRow;
    desc.m_nOriginCol = nOriginCol;
    desc.m_nHeight = nHeight;
    desc.m_nWidth = nWidth;
    return desc;
}

std::vector<std::uint8_t> MakeProfile(std::size_t n, std::uint8_t nFill)
{
    return std::vector<std::uint8_t>(n, nFill);
}

}  // namespace

TEST(ImageDesc, CopyKeepsGeometryAndProfileButNotTextsOrMask)
{
    CMask mask;
    mask.InitWhole(10, 20);
    CImageDesc desc(&mask);
    // Assignment leaves the record without a mask, so the mask pointer has to be set after this
    // line, not before it.
    desc = MakeDesc(3, 4, 10, 20);
    desc.m_pMask = &mask;
    desc.m_nXRes = 300;
    desc.m_dPhysHeight = 0.25;
    desc.m_dPhysWidth = 0.5;
    desc.m_nBayerPattern = 1;
    desc.m_dMult[2] = 2.5;
    desc.m_Profile = MakeProfile(200, 7);
    desc.m_strMake = "Maker";
    desc.m_strDescription = "text";
    desc.FitToMask(mask, false);
    // The flag must be set in the source, or the check that the copy has it cleared would prove
    // nothing.
    ASSERT_TRUE(desc.m_bMaskBoxSet);

    const CImageDesc copy(desc);
    EXPECT_EQ(copy.m_nXRes, 300);
    EXPECT_DOUBLE_EQ(copy.m_dPhysHeight, 0.25);
    EXPECT_DOUBLE_EQ(copy.m_dPhysWidth, 0.5);
    EXPECT_EQ(copy.m_nOriginRow, 3);
    EXPECT_EQ(copy.m_nWidth, 20);
    EXPECT_EQ(copy.m_nBayerPattern, 1);
    EXPECT_DOUBLE_EQ(copy.m_dMult[2], 2.5);
    EXPECT_EQ(copy.m_Profile, desc.m_Profile);
    // The box values come over although the flag that marks them as set does not.
    EXPECT_EQ(copy.m_rcMaskBox, desc.m_rcMaskBox);
    EXPECT_FALSE(copy.m_bMaskBoxSet);
    EXPECT_EQ(copy.m_pMask, nullptr);
    EXPECT_TRUE(copy.m_strMake.empty());
    EXPECT_TRUE(copy.m_strDescription.empty());

    CImageDesc assigned;
    // The target gets a text of its own first: assignment must clear it, not merely skip copying
    // the texts.
    assigned.m_strArtist = "someone";
    assigned = desc;
    EXPECT_TRUE(assigned.m_strArtist.empty());
    EXPECT_DOUBLE_EQ(assigned.m_dPhysWidth, 0.5);
    EXPECT_EQ(assigned.m_pMask, nullptr);
}

TEST(ImageDesc, SameProfileIgnoresTheHeaderAndNeedsAFullHeader)
{
    struct tCase {
        std::size_t nLen1, nLen2;
        std::size_t nDiffAt;  // byte changed in the second profile, or SIZE_MAX
        bool bSame;
    };
    const tCase cases[] = {
        {300, 300, SIZE_MAX, true},  {300, 300, 0, true},     // header differs
        {300, 300, 127, true},       {300, 300, 128, false},  // first byte after the header
        {300, 300, 299, false},      {300, 301, SIZE_MAX, false},
        {100, 100, SIZE_MAX, false},  // no full header: never the same
        {128, 128, SIZE_MAX, true},  {0, 0, SIZE_MAX, false},
    };
    for (const auto& c : cases) {
        CImageDesc a, b;
        a.m_Profile = MakeProfile(c.nLen1, 1);
        b.m_Profile = MakeProfile(c.nLen2, 1);
        // SIZE_MAX stands for no change; without this test it would index far outside the profile.
        if (c.nDiffAt != SIZE_MAX)
            b.m_Profile[c.nDiffAt] = 2;
        EXPECT_EQ(a.SameProfile(b), c.bSame) << c.nLen1 << " " << c.nLen2 << " " << c.nDiffAt;
    }
}

TEST(ImageDesc, SameProfileAsDescs)
{
    CImageDesc own, same, other;
    const CImageDesc* list[] = {&same, &other};
    // With no profile of its own the record agrees with the list, although SameProfile gives false
    // for two empty profiles.
    EXPECT_TRUE(own.SameProfileAsDescs(list));  // no profile
    own.m_Profile = MakeProfile(200, 1);
    same.m_Profile = MakeProfile(200, 1);
    other.m_Profile = MakeProfile(200, 1);
    EXPECT_TRUE(own.SameProfileAsDescs(list));
    // Byte 199 lies behind the 128 header bytes, so it counts. One differing record in the list is
    // enough for false.
    other.m_Profile.back() = 9;
    EXPECT_FALSE(own.SameProfileAsDescs(list));
}

TEST(ImageDesc, CombineRectsByMode)
{
    // The own rectangle is {10, 100, 30, 140}. Against {20, 120, 40, 160}, mode 2 takes the
    // smaller starts and larger ends, {10, 100, 40, 160}, and mode 3 the larger starts and smaller
    // ends, {20, 120, 30, 140}. Mode 3 does not clamp: against {50, 0, 60, 10} the rows run from
    // 50 to 30, a height of -20.
    struct tCase {
        int nMode;
        tImageRect rcOther;   // origin and end of the other image
        tImageRect rcResult;  // origin and end of the result
    };
    // The record is rows 10-29, columns 100-139.
    const tCase cases[] = {
        {1, {20, 120, 40, 160}, {20, 120, 40, 160}},  // overlapping: the other's rectangle
        {1, {50, 0, 60, 10}, {10, 100, 10, 100}},     // disjoint: empty at the own origin
        {2, {20, 120, 40, 160}, {10, 100, 40, 160}}, {3, {20, 120, 40, 160}, {20, 120, 30, 140}},
        {3, {50, 0, 60, 10}, {50, 100, 30, 10}},      // disjoint: negative sizes
        {7, {20, 120, 40, 160}, {10, 100, 30, 140}},  // unknown mode: unchanged
    };
    for (const auto& c : cases) {
        CImageDesc own = MakeDesc(10, 100, 20, 40);
        CImageDesc other = MakeDesc(c.rcOther.nFirstRow, c.rcOther.nFirstCol, c.rcOther.Height(), c.rcOther.Width());
        own.CombineRects(&other, c.nMode, {});
        EXPECT_EQ(own.GetImageRect(), c.rcResult) << "mode " << c.nMode;
    }
}

TEST(ImageDesc, CombineRectsOfAGroupLeavesTheOwnRectangleOut)
{
    CImageDesc a = MakeDesc(0, 0, 10, 10);
    CImageDesc b = MakeDesc(5, 5, 10, 10);
    CImageDesc* group[] = {&a, &b};

    // This rectangle lies far from the group, so a union that took it in would start at -100
    // instead of 0.
    CImageDesc own = MakeDesc(-100, -100, 1, 1);
    own.CombineRects(nullptr, 4, group);
    EXPECT_EQ(own.GetImageRect(), (tImageRect{0, 0, 15, 15}));
    own.CombineRects(nullptr, 5, group);
    EXPECT_EQ(own.GetImageRect(), (tImageRect{5, 5, 10, 10}));

    CImageDesc lone = MakeDesc(1, 2, 3, 4);
    // With neither another record nor a group there is nothing to combine, and the record keeps
    // its rectangle: origin 1, 2 and size 3 by 4 give the ends 4 and 6.
    lone.CombineRects(nullptr, 4, {});
    EXPECT_EQ(lone.GetImageRect(), (tImageRect{1, 2, 4, 6}));
}

TEST(ImageDesc, RectangleUsesTheMaskBox)
{
    CMask mask;
    mask.InitWhole(20, 30);
    // Mask bounds count from the image's own corner, so the origin is added to each: rows 100 + 2
    // to 100 + 12, columns 200 + 3 to 200 + 13.
    mask.m_rcBounds = {2, 3, 12, 13};
    CImageDesc desc = MakeDesc(100, 200, 20, 30);
    desc.m_pMask = &mask;
    EXPECT_EQ(desc.GetImageRect(), (tImageRect{102, 203, 112, 213}));
}

TEST(ImageDesc, FitToMaskTrimsOnce)
{
    CMask mask;
    mask.InitWhole(20, 30);
    // With the whole flag cleared, the spans below decide the box. Rows that are given no span add
    // nothing to it.
    mask.m_bWhole = false;
    mask.m_rcBounds = {0, 0, 20, 30};
    mask[5] = {4, 9};
    mask[8] = {2, 6, 20};  // open to the row end
    CImageDesc desc = MakeDesc(10, 10, 20, 30);
    desc.FitToMask(mask, true);
    EXPECT_EQ(desc.m_rcMaskBox, (tImageRect{5, 2, 9, 30}));
    EXPECT_EQ(desc.m_nHeight, 4);
    EXPECT_EQ(desc.m_nWidth, 28);
    // The box starts at row 5, column 2, so the origin moves from 10, 10 to 15, 12.
    EXPECT_EQ(desc.m_nOriginRow, 15);
    EXPECT_EQ(desc.m_nOriginCol, 12);
    // A second trim would move the origin by the box again, to row 20; the repeated call must
    // change nothing.
    desc.FitToMask(mask, true);
    EXPECT_EQ(desc.m_nOriginRow, 15);
    EXPECT_EQ(desc.m_nHeight, 4);
}

TEST(ImageDesc, FitToMaskLooksOnlyInsideTheBounds)
{
    struct tCase {
        tImageRect rcBounds;
        tImageRect rcBox;
    };
    // Spans: row 1 columns 0-29, row 6 columns 10-14, row 15 columns 0-29.
    const tCase cases[] = {
        {{0, 0, 20, 30}, {1, 0, 16, 30}},
        {{3, 5, 12, 25}, {6, 10, 7, 15}},   // rows 1 and 15 lie outside the bounds
        {{3, 12, 12, 25}, {6, 12, 7, 15}},  // span clipped at the left
        {{7, 0, 14, 30}, {7, 0, 7, 0}},     // nothing inside: empty box at the corner
    };
    for (const auto& c : cases) {
        CMask mask;
        mask.InitWhole(20, 30);
        mask.m_bWhole = false;
        mask.m_rcBounds = c.rcBounds;
        // Spans are pairs of first column and exclusive end, so {10, 15} covers columns 10 to 14.
        mask[1] = {0, 30};
        mask[6] = {10, 15};
        mask[15] = {0, 30};
        CImageDesc desc = MakeDesc(0, 0, 20, 30);
        desc.FitToMask(mask, false);
        EXPECT_EQ(desc.m_rcMaskBox, c.rcBox);
    }
}
