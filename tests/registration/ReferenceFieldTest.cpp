/*
 * Checks the field that gathers the area and the stars of the reference images, and the
 * conversions that feed the matching. Images are placed by their origin in outer coordinates,
 * while the field answers for covered pixels in its own, counted from the origin given to
 * SetOrigin. Marking an area as covered affects which stars are accepted later, so the order of
 * the CountOverlap and AddStars calls matters.
 */
#include "registration/matching/ReferenceField.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each inner list holds one row's spans as a flat run of column limits; an empty list leaves the
// row without pixels. The bounds cover the whole image, so the spans alone decide.
CMask SpanMask(int nRows, int nCols, std::vector<std::vector<int>> spans)
{
    CMask mask;
    mask.m_nRows = nRows;
    mask.m_nCols = nCols;
    mask.m_rcBounds = {0, 0, nRows, nCols};
    mask.m_Spans = std::move(spans);
    return mask;
}

TEST(ReferenceField, MaskConversionKeepsThePixelsInside)
{
    CMask whole;
    whole.InitWhole(4, 6);
    CMask cropped;
    cropped.InitWhole(4, 6);
    cropped.m_rcBounds = {1, 2, 3, 5};
    const CMask spans = SpanMask(4, 6, {{1, 3}, {}, {4}, {0, 2, 2, 6}});   // an open last span, touching spans
    // The three masks limit their pixels in different ways: not at all, by the bounds, and by
    // spans. Each is compared pixel by pixel with its source.
    for (const CMask* pMask : std::vector<const CMask*>{&whole, &cropped, &spans}) {
        const CMatchMask m = MatchMaskFrom(*pMask);
        EXPECT_EQ(m.Rows(), 4);
        EXPECT_EQ(m.Cols(), 6);
        EXPECT_EQ(m.Area(), pMask->GetArea());
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 6; ++c)
                EXPECT_EQ(m.IsInside(r, c), pMask->IsInside(r, c)) << r << "," << c;
    }
    EXPECT_TRUE(MatchMaskFrom(whole).IsWhole());
}

TEST(ReferenceField, CoveredAreaGrowsOnlyWithNewPixels)
{
    CReferenceField field;
    field.SetOrigin(10, 20, 100, 200);
    CMask a;
    a.InitWhole(50, 100);
    bool bAdded = false, bLarge = false;
    ASSERT_TRUE(field.CountOverlap(a, 10, 20, bAdded, bLarge, nullptr));
    EXPECT_TRUE(bAdded);
    EXPECT_TRUE(bLarge);
    EXPECT_EQ(field.CoveredArea(), 5000);
    // The same image again, and one inside it: nothing new.
    ASSERT_TRUE(field.CountOverlap(a, 10, 20, bAdded, bLarge, nullptr));
    EXPECT_FALSE(bAdded);
    EXPECT_FALSE(bLarge);
    CMask inner;
    inner.InitWhole(10, 10);
    // From (30, 40) the inner image covers rows 20 to 29 and columns 20 to 29 of the field, all
    // within the 50 by 100 already covered.
    ASSERT_TRUE(field.CountOverlap(inner, 30, 40, bAdded, bLarge, nullptr));
    EXPECT_FALSE(bAdded);
    // Half outside: 25 x 100 new pixels; a small addition of 1 row is
    // under a tenth.
    ASSERT_TRUE(field.CountOverlap(a, 35, 20, bAdded, bLarge, nullptr));
    EXPECT_TRUE(bAdded);
    EXPECT_TRUE(bLarge);
    EXPECT_EQ(field.CoveredArea(), 7500);
    CMask row;
    row.InitWhole(1, 100);
    // All 100 pixels of this row are new, yet the addition is not large, so the share is not
    // measured against the added image itself.
    ASSERT_TRUE(field.CountOverlap(row, 85, 20, bAdded, bLarge, nullptr));
    EXPECT_TRUE(bAdded);
    EXPECT_FALSE(bLarge);
    // Outer row 85 is row 85 - 10 = 75 of the field, the last one covered so far.
    EXPECT_TRUE(field.IsCovered(75, 0));
    EXPECT_FALSE(field.IsCovered(76, 0));
    EXPECT_EQ(field.CoveredMask().Area(), field.CoveredArea());
}

TEST(ReferenceField, StarsOfCoveredAreaAndCloseFainterStarsStayOut)
{
    CReferenceField field;
    field.SetOrigin(0, 0, 50, 50);
    auto star = [](double r, double c, double b) {
        CStarInfo s;
        s.m_nSize = 3;
        s.m_dBrightness = b;
        s.m_dRow = r;
        s.m_dCol = c;
        s.m_nRow = RoundStarCoord(r);
        s.m_nCol = RoundStarCoord(c);
        return s;
    };
    CCentroidAry first, second;
    first.SetRowCount(20);
    first.InsertStar(star(5.0, 5.0, 100), -1);
    first.InsertStar(star(15.0, 15.0, 10), -1);
    // The stars go in before their area is marked. In the reverse order the star at (5, 5) would
    // lie in covered area and be refused.
    ASSERT_TRUE(field.AddStars(first, 0, 0, nullptr));
    CMask covered;
    covered.InitWhole(10, 10);
    bool bAdded, bLarge;
    ASSERT_TRUE(field.CountOverlap(covered, 0, 0, bAdded, bLarge, nullptr));
    second.SetRowCount(20);
    second.InsertStar(star(2.0, 2.0, 500), -1);     // inside the covered area: not taken
    second.InsertStar(star(15.5, 16.0, 50), -1);    // 1.1 px from a fainter star: replaces it
    second.InsertStar(star(19.0, 30.0, 5), -1);     // new
    ASSERT_TRUE(field.AddStars(second, 0, 0, nullptr));
    // What remains is the star at (5, 5), the brighter one that replaced its neighbour, now filed
    // under row 16, and the new one at row 19.
    EXPECT_EQ(field.Stars().GetStarCount(), 3);
    EXPECT_EQ(field.Stars().GetRow(16).size(), 1u);
    EXPECT_DOUBLE_EQ(field.Stars().GetRow(16)[0].m_dBrightness, 50);
    EXPECT_TRUE(field.Stars().GetRow(2).empty());
}

TEST(ReferenceField, SettingsFromTheParameterBlock)
{
    tRegisterDevParms parms;
    parms.m_dMaxDistanceError = 0.05;
    parms.m_nNbrStars = 4;
    parms.m_nNoiseCompensation = 2;
    const tMatchSettings s = MatchSettingsFrom(parms);
    EXPECT_DOUBLE_EQ(s.dTolerance, 0.05);
    EXPECT_EQ(s.nNbrStars, 4);
    EXPECT_EQ(s.nNoiseCompensation, 2);
    EXPECT_DOUBLE_EQ(s.dHighPercentile, 99.5);
}

}  // namespace
