/*
 * Exercises a star array that files stars by rounded row and keeps each row in rounded-column
 * order. Small synthetic stars are inserted, then the array is copied, normalized or transformed,
 * and the outcome is read back through its rows and its separate star count. Row counts are set
 * before inserting, because a star whose row falls outside them is dropped. Long operations take
 * an optional interrupt object, and the tests pin down what state a cancelled call leaves behind.
 */
#include "registration/stars/CentroidAry.h"

#include "platform/AppSeam.h"
#include "tests/registration/StarQueries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Derives the rounded row and column from the real ones, so both positions agree as the array's
// row filing and column order expect. A star at row 5.4 gets rounded row 5.
CStarInfo Star(double dRow, double dCol, double dBrightness, int nSize = 3)
{
    CStarInfo s;
    s.m_dRow = dRow;
    s.m_dCol = dCol;
    s.m_nRow = RoundStarCoord(dRow);
    s.m_nCol = RoundStarCoord(dCol);
    s.m_dBrightness = dBrightness;
    s.m_nSize = static_cast<std::int16_t>(nSize);
    return s;
}

// Counts by walking the rows, so that the tests can compare what is really stored with the counter
// behind GetStarCount.
int CountStored(const CCentroidAry& ary)
{
    int n = 0;
    for (int i = 0; i < ary.GetRowCount(); ++i)
        n += static_cast<int>(ary.GetRow(i).size());
    return n;
}

// Cancels on the given call of CheckOpnInterrupt (1-based).
class CCancelAt : public IOpnInterrupt {
public:
    explicit CCancelAt(int nCall) : m_nCall(nCall) {}
    // Once the limit is reached, every later call also asks to cancel, so code that polls again
    // after stopping gets the same answer.
    int CheckOpnInterrupt() override { return ++m_nCalls >= m_nCall ? 1 : 0; }
    int m_nCall;
    int m_nCalls = 0;
};

}  // namespace

TEST(CentroidAry, RoundedPositionIsFloorOfCoordinatePlusHalf)
{
    EXPECT_EQ(RoundStarCoord(10.5), 11);  // centred on pixel 10
    EXPECT_EQ(RoundStarCoord(10.49), 10);
    // Negative halves show that this is floor and not truncation: -0.51 + 0.5 = -0.01 floors to
    // -1, where a cast to int would give 0.
    EXPECT_EQ(RoundStarCoord(-0.5), 0);
    EXPECT_EQ(RoundStarCoord(-0.51), -1);
}

TEST(CentroidAry, InsertKeepsRowsSortedAndOneStarPerColumn)
{
    CCentroidAry ary;
    ary.SetRowCount(20);
    for (double dCol : {50.2, 10.1, 30.4, 70.0, 20.3})
        ary.InsertStar(Star(5.2, dCol, 100), -1);
    ary.InsertStar(Star(5.4, 30.3, 900), -1);   // same rounded position: dropped whatever its brightness
    ary.InsertStar(Star(25.0, 10.0, 100), -1);  // outside the rows
    ary.InsertStar(Star(-1.0, 10.0, 100), -1);
    EXPECT_EQ(ary.GetStarCount(), 5);
    EXPECT_EQ(CountStored(ary), 5);
    const CStarInfoLst& row = ary.GetRow(5);
    ASSERT_EQ(row.size(), 5u);
    for (std::size_t i = 1; i < row.size(); ++i)
        EXPECT_LT(row[i - 1].m_nCol, row[i].m_nCol);
    // The sorted columns are 10, 20, 30, 50, 70, so index 2 is the contested column 30. Brightness
    // 100 proves that the first star stayed and the 900 one was dropped.
    EXPECT_EQ(row[2].m_dBrightness, 100);
}

TEST(CentroidAry, SeparationKeepsTheBrighterStar)
{
    struct tCase {
        const char* szName;
        double dNewBrightness;
        double dSeparation;
        double dExpectBrightness;  // of the star left near (10, 10)
        int nExpectCount;
    };
    // The newcomer lies sqrt(1.4² + 0.5²) = 1.49 px from the star at (10, 10): inside a separation
    // of 2.0, outside 1.0. A negative separation turns the test off. The counts include the
    // distant star at (30, 30), so 2 means one survivor near (10, 10).
    const tCase cases[] = {
        {"fainter newcomer dropped", 50, 2.0, 100, 2},      {"equal newcomer dropped", 100, 2.0, 100, 2},
        {"brighter newcomer replaces", 200, 2.0, 200, 2},   {"beyond the separation both stay", 200, 1.0, 100, 3},
        {"no separation test both stay", 50, -1.0, 100, 3},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.szName);
        CCentroidAry ary;
        ary.SetRowCount(40);
        ary.InsertStar(Star(10.0, 10.0, 100), 2.0);
        ary.InsertStar(Star(30.0, 30.0, 10), 2.0);
        // 1.5 px away, in another row and column
        ary.InsertStar(Star(11.4, 10.5, c.dNewBrightness), c.dSeparation);
        EXPECT_EQ(ary.GetStarCount(), c.nExpectCount);
        EXPECT_EQ(CountStored(ary), c.nExpectCount);
        const CStarInfo* p = FindNearestStar(ary, {10, 10}, -1.0, 3.0, true);
        ASSERT_NE(p, nullptr);
        if (c.nExpectCount == 2) {
            EXPECT_EQ(p->m_dBrightness, c.dExpectBrightness);
        }
    }
}

TEST(CentroidAry, SeparationReplacesTheNearestStarOnly)
{
    // A one-row array: the search walks its only row.
    CCentroidAry one;
    one.SetRowCount(1);
    one.InsertStar(Star(0.0, 5.0, 1), -1);
    // Brightness 2 would beat the star at column 5 if the distance of 2 counted as too close, so
    // this shows that the comparison is strict.
    one.InsertStar(Star(0.0, 3.0, 2), 2.0);
    EXPECT_EQ(one.GetStarCount(), 2) << "exactly at the separation: both stay";
    // Columns 3 and 5 are both fainter and within 10, at distances 5 and 3. Just one star may go,
    // so the count stays at 2.
    one.InsertStar(Star(0.0, 8.0, 3), 10.0);
    EXPECT_EQ(one.GetStarCount(), 2) << "the nearest one (column 5) is replaced";
    ASSERT_EQ(one.GetRow(0).size(), 2u);
    EXPECT_EQ(one.GetRow(0)[0].m_nCol, 3);
    EXPECT_EQ(one.GetRow(0)[1].m_nCol, 8);

    // Only the nearest star within the separation goes, whichever rows the
    // others lie in.
    struct tCase {
        double dRow, dCol;
        double dGone;  // brightness of the star replaced
    };
    // For the newcomer at (21, 20) the distances are 1, 2 and about 5.6, so star 1 goes although
    // all three are within 10. Brightness 10 beats every stored star, which leaves distance alone
    // to decide.
    for (const tCase& c : {tCase{22.0, 20.0, 2}, tCase{21.0, 20.0, 1}, tCase{20.0, 25.0, 3}, tCase{24.0, 21.0, 2}}) {
        SCOPED_TRACE(testing::Message() << c.dRow << "," << c.dCol);
        CCentroidAry ary;
        ary.SetRowCount(50);
        ary.InsertStar(Star(20.0, 20.0, 1), -1);
        ary.InsertStar(Star(23.0, 20.0, 2), -1);
        ary.InsertStar(Star(20.0, 25.5, 3), -1);
        ary.InsertStar(Star(c.dRow, c.dCol, 10), 10.0);
        EXPECT_EQ(ary.GetStarCount(), 3);
        for (int i = 0; i < ary.GetRowCount(); ++i)
            for (const CStarInfo& s : ary.GetRow(i))
                EXPECT_NE(s.m_dBrightness, c.dGone);
    }
}

TEST(CentroidAry, CopyStarsInRectMovesTheCornerToTheOrigin)
{
    CCentroidAry src;
    src.SetRowCount(200);
    src.InsertStar(Star(10.0, 20.0, 7, 4), -1);  // the corner
    src.InsertStar(Star(50.0, 220.0, 1), -1);    // at the end column: outside
    // Column 219.4 rounds to 219, just inside the exclusive end 220. After the corner (10, 20) is
    // subtracted the star is at row 40, column 199.
    src.InsertStar(Star(50.0, 219.4, 2), -1);    // last column inside
    src.InsertStar(Star(110.0, 100.0, 3), -1);   // at the end row: outside
    src.InsertStar(Star(9.0, 100.0, 4), -1);     // above
    src.InsertStar(Star(60.0, 19.0, 5), -1);     // left
    CCentroidAry dst;
    dst.SetRowCount(100);
    dst.CopyStarsInRect({10, 20, 110, 220}, src, nullptr);
    EXPECT_EQ(dst.GetStarCount(), 2);
    EXPECT_EQ(CountStored(dst), 2);
    ASSERT_EQ(dst.GetRow(0).size(), 1u);
    const CStarInfo& c = dst.GetRow(0)[0];
    EXPECT_EQ(c.m_nRow, 0);
    EXPECT_EQ(c.m_nCol, 0);
    EXPECT_DOUBLE_EQ(c.m_dRow, 0.0);
    EXPECT_DOUBLE_EQ(c.m_dCol, 0.0);
    EXPECT_EQ(c.m_nSize, 4);
    EXPECT_EQ(c.m_dBrightness, 7);
    ASSERT_EQ(dst.GetRow(40).size(), 1u);
    EXPECT_EQ(dst.GetRow(40)[0].m_nCol, 199);

    CCentroidAry cancelled;
    cancelled.SetRowCount(100);
    // The copy must poll at least 60 times for this to fire; with fewer polls it would finish and
    // keep its 100 rows.
    CCancelAt cancel(60);
    cancelled.CopyStarsInRect({10, 20, 110, 220}, src, &cancel);
    EXPECT_EQ(cancelled.GetStarCount(), 0);
    EXPECT_EQ(cancelled.GetRowCount(), 0) << "a cancelled copy leaves the array empty";
}

TEST(CentroidAry, NormalizeBrightness)
{
    // Ten equal stars: all 500.
    CCentroidAry ten;
    ten.SetRowCount(20);
    for (int i = 0; i < 10; ++i)
        ten.InsertStar(Star(i, 5.0, 42.3), -1);
    EXPECT_TRUE(ten.NormalizeBrightness(nullptr));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ten.GetRow(i)[0].m_dBrightness, 500);
    EXPECT_FALSE(ten.IsHistogramValid());

    // Few stars: faintest level to 100, top level to 900.
    CCentroidAry few;
    few.SetRowCount(20);
    few.InsertStar(Star(1, 1, 10.0), -1);
    few.InsertStar(Star(2, 1, 15.5), -1);
    few.InsertStar(Star(3, 1, 20.0), -1);
    few.NormalizeBrightness(nullptr);
    EXPECT_DOUBLE_EQ(few.GetRow(1)[0].m_dBrightness, 100);
    // Linear between the two levels: 100 + 800 * (15.5 - 10) / (20 - 10) = 540.
    EXPECT_DOUBLE_EQ(few.GetRow(2)[0].m_dBrightness, 540);
    EXPECT_DOUBLE_EQ(few.GetRow(3)[0].m_dBrightness, 900);

    // 1000 stars of brightness 1..1000: the walks give L1 = 991, L10 = 901,
    // L90 = 101, so the bulk spans 100 to 900 and the brightest 1% starts at 1000.
    CCentroidAry many;
    many.SetRowCount(1000);
    for (int i = 1; i <= 1000; ++i)
        many.InsertStar(Star(i - 1, 7.0, i), -1);
    EXPECT_TRUE(many.NormalizeBrightness(nullptr));
    // The star of brightness n was inserted in row n - 1, so its original brightness still finds
    // it after the values are rescaled.
    auto b = [&](int nBrightness) { return many.GetRow(nBrightness - 1)[0].m_dBrightness; };
    // Below L90 the mapping is a line through zero that reaches 100 at 101, so 50 becomes about
    // 49.5.
    EXPECT_DOUBLE_EQ(b(50), 50 * 100.0 / 101);
    EXPECT_DOUBLE_EQ(b(101), 100);
    EXPECT_DOUBLE_EQ(b(901), 900);
    EXPECT_DOUBLE_EQ(b(991), 1000);
    double dPrev = -1;
    for (int i = 1; i <= 1000; ++i) {
        EXPECT_GT(b(i), dPrev) << "the mapping keeps the order";
        dPrev = b(i);
    }
    EXPECT_LE(dPrev, 1000000.0);
}

TEST(CentroidAry, CancelledNormalizationLeavesHistogramInvalid)
{
    CCentroidAry ary;
    ary.SetRowCount(30);
    for (int i = 0; i < 30; ++i)
        ary.InsertStar(Star(i, 1, i), -1);
    CCancelAt cancel(5);
    EXPECT_FALSE(ary.NormalizeBrightness(&cancel));
    EXPECT_FALSE(ary.IsHistogramValid());
    // Row 20 was given brightness 20, so an unchanged value shows that cancelling came before any
    // rescaling of this star.
    EXPECT_EQ(ary.GetRow(20)[0].m_dBrightness, 20) << "no star changed";
}

TEST(CentroidAry, TransformFromDisplacesAndClipsToTheDestination)
{
    CCentroidAry src;
    src.SetRowCount(100);
    src.InsertStar(Star(10.0, 10.0, 5, 3), -1);
    src.InsertStar(Star(20.0, 90.0, 6, 3), -1);
    src.InsertStar(Star(95.0, 10.0, 7, 3), -1);  // outside the band rows
    CCentroidAry dst;
    // The first star goes from (10, 10) to (5, 12) by the displacement and to (6, 12) by the
    // offset {1, 0}; its size 3 is doubled to 6. The second lands at column 92, past the
    // destination's end column 51. The destination needs no SetRowCount call, as its rows come
    // from the rectangle.
    dst.TransformFrom(
        src, [](double, double) { return std::pair<double, double>(-5.0, 2.0); }, {0, 0, 50, 101}, {0, 0, 31, 51},
        {1, 0}, 2.0, nullptr);
    EXPECT_EQ(dst.GetFirstRow(), 0);
    EXPECT_EQ(dst.GetRowCount(), 31);
    ASSERT_EQ(dst.GetStarCount(), 1);
    const CStarInfo& s = dst.GetRow(6)[0];
    EXPECT_DOUBLE_EQ(s.m_dRow, 6.0);
    EXPECT_DOUBLE_EQ(s.m_dCol, 12.0);
    EXPECT_EQ(s.m_nSize, 6);
    EXPECT_EQ(s.m_dBrightness, 5);
}

TEST(CentroidAryThreads, StarCountIsReadableWhileInserting)
{
    CCentroidAry ary;
    ary.SetRowCount(1000);
    std::atomic<bool> bDone{false};
    std::thread reader([&] {
        int nLast = 0;
        while (!bDone.load()) {
            const int n = ary.GetStarCount();
            // Separation is off and each star has its own row, so insertions only add and the
            // count may never appear to drop. The reader touches just the count, not the rows
            // being changed.
            EXPECT_GE(n, nLast);
            nLast = n;
        }
    });
    for (int i = 0; i < 1000; ++i)
        ary.InsertStar(Star(i, 3.0, 1), -1);
    bDone = true;
    // The reader captures locals by reference, so it must be joined before they go out of scope.
    reader.join();
    EXPECT_EQ(ary.GetStarCount(), 1000);
}
