/*
 * Checks that converting a mask or a parameter block into the form star matching uses keeps its
 * content, taking the source mask's own answers as the expected ones.
 */
#include "registration/matching/MatchConversions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CMask SpanMask(int nRows, int nCols, std::vector<std::vector<int>> spans)
{
    CMask mask;
    mask.m_nRows = nRows;
    mask.m_nCols = nCols;
    mask.m_rcBounds = {0, 0, nRows, nCols};
    mask.m_Spans = std::move(spans);
    return mask;
}

TEST(MatchConversions, MaskConversionKeepsThePixelsInside)
{
    CMask whole;
    whole.InitWhole(4, 6);
    CMask cropped;
    cropped.InitWhole(4, 6);
    // Top, left, bottom, right with exclusive ends: rows 1 to 2 and columns 2 to 4, smaller than
    // the 4 x 6 mask.
    cropped.m_rcBounds = {1, 2, 3, 5};
    const CMask spans = SpanMask(4, 6, {{1, 3}, {}, {4}, {0, 2, 2, 6}});  // an open last span, touching spans
    for (const CMask* pMask : std::vector<const CMask*>{&whole, &cropped, &spans}) {
        const CMatchMask m = MatchMaskFrom(*pMask);
        EXPECT_EQ(m.Rows(), 4);
        EXPECT_EQ(m.Cols(), 6);
        EXPECT_EQ(m.Area(), pMask->GetArea());
        // An equal area could still hide shifted pixels, so every position is compared as well.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 6; ++c)
                EXPECT_EQ(m.IsInside(r, c), pMask->IsInside(r, c)) << r << "," << c;
    }
    EXPECT_TRUE(MatchMaskFrom(whole).IsWhole());
}

TEST(MatchConversions, SettingsFromTheParameterBlock)
{
    tRegisterDevParms parms;
    parms.m_dMaxDistanceError = 0.05;
    parms.m_nNbrStars = 4;
    parms.m_nNoiseCompensation = 2;
    const tMatchSettings s = MatchSettingsFrom(parms);
    EXPECT_DOUBLE_EQ(s.dTolerance, 0.05);
    EXPECT_EQ(s.nNbrStars, 4);
    EXPECT_EQ(s.nNoiseCompensation, 2);
    // Nothing above sets this percentile, so the test pins the value that the conversion leaves in
    // place.
    EXPECT_DOUBLE_EQ(s.dHighPercentile, 99.5);
}

}  // namespace
