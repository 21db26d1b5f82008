/*
 * Checks how a registration map owns its forward and reverse transforms, with or without a second
 * pair, what a copy keeps, and how a flipped map mirrors columns. Without a second pair, the
 * second accessors return the first pair's own objects.
 */
#include "registration/transform/RegMap.h"

#include <gtest/gtest.h>

TEST(RegMap, ConstructionAndSecondPair)
{
    CRegMap single(false, false);
    EXPECT_EQ(single.Forward(), CPolyXform(1));
    EXPECT_EQ(&single.SecondForward(), &single.Forward());
    EXPECT_EQ(&single.SecondReverse(), &single.Reverse());
    EXPECT_EQ(&single.Polynomial(), &single.Forward());

    CRegMap pair(true, true);
    EXPECT_NE(&pair.SecondForward(), &pair.Forward());
    EXPECT_TRUE(pair.SecondForward().IsEmpty());
    EXPECT_TRUE(pair.SecondReverse().IsEmpty());
    EXPECT_TRUE(pair.IsFlipped());
}

TEST(RegMap, CopyCarriesTheForwardTransforms)
{
    CRegMap map(true, true);
    map.Forward().SetCoef(0, 0, 4.0);
    map.Forward().SetCoef(1, 2, 0.01);
    // Both reverse transforms get values of their own, so the checks below can tell that a copy
    // starts with fresh ones instead of taking them over.
    map.Reverse().SetInverseOf(map.Forward());
    map.SecondForward() = CPolyXform(2);
    map.SecondForward().SetCoef(0, 5, 1e-6);
    map.SecondReverse() = CPolyXform(2);
    map.SecondReverse().SetCoef(1, 0, -3.0);

    const CRegMap copy(map);
    EXPECT_TRUE(copy.IsFlipped());
    EXPECT_TRUE(copy.HasSecondPair());
    EXPECT_EQ(copy.Forward(), map.Forward());
    EXPECT_EQ(copy.Reverse(), CPolyXform(1));
    EXPECT_EQ(copy.SecondForward(), map.SecondForward());
    EXPECT_TRUE(copy.SecondReverse().IsEmpty());

    CRegMap single(false, false);
    single.Forward().SetCoef(0, 0, 1.0);
    const CRegMap copied(single);
    EXPECT_FALSE(copied.HasSecondPair());
    // Compares addresses, not values: a copy that still referred to the source's transform would
    // dangle once the source is gone.
    EXPECT_EQ(&copied.SecondForward(), &copied.Forward()) << "the second entries follow the copy";
    EXPECT_EQ(copied.Forward().GetCoef(0, 0), 1.0);
}

TEST(RegMap, FlippedMapMirrorsImageColumns)
{
    const CRegMap flipped(true, false), plain(false, false);
    // The column is mirrored within the given width, 100 - 30 = 70, and the row stays.
    EXPECT_EQ(flipped.ToMapCoords({12.0, 30.0}, 100.0), (CVector{12.0, 70.0}));
    EXPECT_EQ(plain.ToMapCoords({12.0, 30.0}, 100.0), (CVector{12.0, 30.0}));
}
