#include "registration/matching/StarField.h"

#include "platform/AppSeam.h"
#include "registration/matching/MatchConversions.h"
#include "tests/registration/StarQueries.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace {

CStarInfo Star(double dRow, double dCol, double dBrightness)
{
    CStarInfo s;
    s.m_dRow = dRow;
    s.m_dCol = dCol;
    s.m_nRow = RoundStarCoord(dRow);
    s.m_nCol = RoundStarCoord(dCol);
    s.m_dBrightness = dBrightness;
    s.m_nSize = 3;
    return s;
}

CMask WholeMask(int nRows, int nCols)
{
    CMask m;
    m.InitWhole(nRows, nCols);
    return m;
}

}  // namespace

TEST(StarField, CoveredAreaAndOverlapFlags)
{
    CStarField field;
    field.SetOrigin({-10, -20}, 100, 200);
    EXPECT_EQ(field.GetCoveredArea(), 0);
    EXPECT_FALSE(field.Mask().IsInside(0, 0)) << "a new field covers nothing";

    bool bAdded = false, bLarge = false;
    field.CountOverlap(WholeMask(50, 100), {-10, -20}, bAdded, bLarge, nullptr);
    EXPECT_TRUE(bAdded);
    EXPECT_TRUE(bLarge);
    EXPECT_EQ(field.GetCoveredArea(), 5000);

    // Inside what is covered already: nothing added.
    field.CountOverlap(WholeMask(20, 30), {0, 0}, bAdded, bLarge, nullptr);
    EXPECT_FALSE(bAdded);
    EXPECT_FALSE(bLarge);
    EXPECT_EQ(field.GetCoveredArea(), 5000);

    // Half outside: 25 x 20 new pixels, a tenth of 5000 is 500.
    field.CountOverlap(WholeMask(25, 40), {0, 60}, bAdded, bLarge, nullptr);
    EXPECT_TRUE(bAdded);
    EXPECT_FALSE(bLarge) << "500 new pixels are not more than a tenth";
    EXPECT_EQ(field.GetCoveredArea(), 5500);

    // A mask with spans, one of them open to the end of its row.
    CMask spans;
    spans.InitWhole(2, 10);
    spans.m_bWhole = false;
    spans[0] = {2, 4};
    spans[1] = {7};
    field.CountOverlap(spans, {80, 0}, bAdded, bLarge, nullptr);
    EXPECT_EQ(field.GetCoveredArea(), 5505);
    EXPECT_TRUE(field.Mask().IsInside(91, 29));
    EXPECT_FALSE(field.Mask().IsInside(91, 26));
}

TEST(StarField, StarsOfCoveredAreasAndNearbyStarsAreNotDuplicated)
{
    CStarField field;
    field.SetOrigin({0, 0}, 100, 100);
    CCentroidAry first;
    first.SetRowCount(50);
    first.InsertStar(Star(10.0, 10.0, 100), -1);
    first.InsertStar(Star(40.0, 40.0, 50), -1);
    ASSERT_TRUE(field.AddStars(first, {0, 0}, nullptr));
    bool bAdded, bLarge;
    field.CountOverlap(WholeMask(50, 50), {0, 0}, bAdded, bLarge, nullptr);
    EXPECT_EQ(field.Stars().GetStarCount(), 2);

    // The second image lies at (30, 30): its stars on covered pixels are
    // dropped; outside, a star 1.5 px from a kept one competes by brightness.
    CCentroidAry second;
    second.SetRowCount(50);
    second.InsertStar(Star(5.0, 5.0, 999), -1);  // (35, 35): covered
    second.InsertStar(Star(30.0, 30.0, 7), -1);  // (60, 60): new
    ASSERT_TRUE(field.AddStars(second, {30, 30}, nullptr));
    EXPECT_EQ(field.Stars().GetStarCount(), 3);
    const CStarInfo* p = FindNearestStar(field.Stars(), {60, 60}, -1.0, 1.0, true);
    ASSERT_NE(p, nullptr);
    EXPECT_DOUBLE_EQ(p->m_dRow, 60.0);
    EXPECT_EQ(FindNearestStar(field.Stars(), {35, 35}, -1.0, 1.0, true), nullptr);
}

TEST(StarField, CoveredAreaGrowsOnlyWithNewPixels)
{
    CStarField field;
    field.SetOrigin({10, 20}, 100, 200);
    CMask a;
    a.InitWhole(50, 100);
    bool bAdded = false, bLarge = false;
    ASSERT_TRUE(field.CountOverlap(a, {10, 20}, bAdded, bLarge, nullptr));
    EXPECT_TRUE(bAdded);
    EXPECT_TRUE(bLarge);
    EXPECT_EQ(field.GetCoveredArea(), 5000);
    // The same image again, and one inside it: nothing new.
    ASSERT_TRUE(field.CountOverlap(a, {10, 20}, bAdded, bLarge, nullptr));
    EXPECT_FALSE(bAdded);
    EXPECT_FALSE(bLarge);
    CMask inner;
    inner.InitWhole(10, 10);
    ASSERT_TRUE(field.CountOverlap(inner, {30, 40}, bAdded, bLarge, nullptr));
    EXPECT_FALSE(bAdded);
    // Half outside: 25 x 100 new pixels; a small addition of 1 row is
    // under a tenth.
    ASSERT_TRUE(field.CountOverlap(a, {35, 20}, bAdded, bLarge, nullptr));
    EXPECT_TRUE(bAdded);
    EXPECT_TRUE(bLarge);
    EXPECT_EQ(field.GetCoveredArea(), 7500);
    CMask row;
    row.InitWhole(1, 100);
    ASSERT_TRUE(field.CountOverlap(row, {85, 20}, bAdded, bLarge, nullptr));
    EXPECT_TRUE(bAdded);
    EXPECT_FALSE(bLarge);
    EXPECT_TRUE(field.Mask().IsInside(75, 0));
    EXPECT_FALSE(field.Mask().IsInside(76, 0));
    EXPECT_EQ(field.Mask().GetArea(), field.GetCoveredArea());
    EXPECT_EQ(MatchMaskFrom(field.Mask()).Area(), field.GetCoveredArea());
}

TEST(StarField, StarsOfCoveredAreaAndCloseFainterStarsStayOut)
{
    CStarField field;
    field.SetOrigin({0, 0}, 50, 50);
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
    ASSERT_TRUE(field.AddStars(first, {0, 0}, nullptr));
    CMask covered;
    covered.InitWhole(10, 10);
    bool bAdded, bLarge;
    ASSERT_TRUE(field.CountOverlap(covered, {0, 0}, bAdded, bLarge, nullptr));
    second.SetRowCount(20);
    second.InsertStar(star(2.0, 2.0, 500), -1);   // inside the covered area: not taken
    second.InsertStar(star(15.5, 16.0, 50), -1);  // 1.1 px from a fainter star: replaces it
    second.InsertStar(star(19.0, 30.0, 5), -1);   // new
    ASSERT_TRUE(field.AddStars(second, {0, 0}, nullptr));
    EXPECT_EQ(field.Stars().GetStarCount(), 3);
    EXPECT_EQ(field.Stars().GetRow(16).size(), 1u);
    EXPECT_DOUBLE_EQ(field.Stars().GetRow(16)[0].m_dBrightness, 50);
    EXPECT_TRUE(field.Stars().GetRow(2).empty());
}

TEST(StarField, CancelledOverlapLeavesTheFieldAsItWas)
{
    // Stops on the third check, in the middle of the mask's rows.
    struct tStopAfter : IOpnInterrupt {
        int nLeft = 2;
        int CheckOpnInterrupt() override { return nLeft-- > 0 ? 0 : 1; }
    } stop;
    CStarField field;
    field.SetOrigin({0, 0}, 20, 20);
    bool bAdded = true, bLarge = true;
    EXPECT_FALSE(field.CountOverlap(WholeMask(10, 10), {0, 0}, bAdded, bLarge, &stop));
    EXPECT_FALSE(bAdded);
    EXPECT_FALSE(bLarge);
    EXPECT_EQ(field.GetCoveredArea(), 0);
    EXPECT_EQ(field.Mask().GetArea(), 0);
    EXPECT_FALSE(field.Mask().IsInside(0, 0));
}

TEST(StarField, CrowdedStarsMergeAsInsertingThemApartDoes)
{
    // Two crowded images at different offsets, many of whose stars lie
    // within 2 pixels of others, with tied brightness; in the second case
    // some stars from half way on have rounded columns that stray from
    // their centroids.
    // The field must hold exactly what inserting each star with a
    // separation of 2 into a plain array makes.
    for (const bool bStray : {false, true}) {
        std::mt19937 random(bStray ? 11 : 12);
        std::uniform_real_distribution<double> row(0.0, 59.4), col(0.0, 79.4);
        std::uniform_int_distribution<int> level(1, 6);
        CCentroidAry images[2];
        const std::pair<int, int> offsets[2] = {{0, 0}, {3, -2}};
        for (int n = 0; n < 2; ++n) {
            CCentroidAry& image = images[n];
            image.SetRowCount(60);
            for (int k = 0; k < 1500; ++k) {
                CStarInfo s = Star(row(random), col(random), level(random) * 10.0);
                if (bStray && k >= 700 && k % 25 == 0)
                    s.m_nCol -= 4;
                image.InsertStar(s, -1.0);
            }
        }
        CStarField field;
        field.SetOrigin({-5, -5}, 70, 90);
        CCentroidAry expected;
        expected.SetRowCount(70);
        for (int n = 0; n < 2; ++n) {
            ASSERT_TRUE(field.AddStars(images[n], offsets[n], nullptr));
            const int dr = offsets[n].first + 5, dc = offsets[n].second + 5;
            for (int i = 0; i < images[n].GetRowCount(); ++i)
                for (CStarInfo s : images[n].GetRow(i)) {
                    s.m_nRow += dr;
                    s.m_nCol += dc;
                    s.m_dRow += dr;
                    s.m_dCol += dc;
                    expected.InsertStar(s, 2.0);
                }
        }
        const CCentroidAry& stars = field.Stars();
        ASSERT_EQ(stars.GetStarCount(), expected.GetStarCount()) << bStray;
        EXPECT_LT(stars.GetStarCount(), 2500) << "the images' stars must crowd";
        for (int i = 0; i < 70; ++i) {
            ASSERT_EQ(stars.GetRow(i).size(), expected.GetRow(i).size()) << bStray << " row " << i;
            for (size_t k = 0; k < stars.GetRow(i).size(); ++k) {
                const CStarInfo& a = stars.GetRow(i)[k];
                const CStarInfo& b = expected.GetRow(i)[k];
                EXPECT_TRUE(a.m_nCol == b.m_nCol && a.m_dRow == b.m_dRow && a.m_dCol == b.m_dCol &&
                            a.m_dBrightness == b.m_dBrightness)
                    << bStray << " row " << i << ", star " << k;
            }
        }
    }
}
