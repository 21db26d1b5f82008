/*
 * Checks how operation parameters get their defaults, and how a document adopts those defaults and
 * tracks unsaved changes. Defaults are applied by category flags, and a document copies a category
 * only while its matching "set" flag is false. The change tests run on one document in sequence,
 * so each step relies on the state left by the one before.
 */
#include "documents/DocData.h"
#include "documents/OpnParms.h"

#include <gtest/gtest.h>

TEST(OpnParms, DefaultCategoriesSetOnlyTheirFields)
{
    COpnParms parms;
    // These two values differ from the defaults, so a category that wrote too much would show.
    parms.m_nRegRectMode = 3;
    parms.m_MatchParms.m_nNoiseCompensation = 2;
    SetDefaultOpnParms(parms, DefaultsStarLocation | DefaultsRegister);
    EXPECT_EQ(parms.m_dBackgroundGap, 0.05);
    EXPECT_EQ(parms.m_dMaxDiameter, 0.2);
    EXPECT_EQ(parms.m_dDensity, 0.5);
    EXPECT_EQ(parms.m_dVariationRatio, 1.0);
    EXPECT_EQ(parms.m_dMinDiameter, 0.0);
    EXPECT_EQ(parms.m_nRegRectMode, 3) << "the dimension specification is not a default";
    EXPECT_EQ(parms.m_MatchParms.m_nNoiseCompensation, 2) << "matching block untouched";
    SetDefaultOpnParms(parms, DefaultsMatching);
    EXPECT_EQ(parms.m_MatchParms.m_nNoiseCompensation, 0);
}

TEST(OpnParms, CopyIsDeep)
{
    COpnParms a;
    a.m_CombineWeights = {1, 2, 3, 4, 5};
    COpnParms b = a;
    // Appending and overwriting both probe for shared storage: if the copy shared it, the first
    // vector would show the 9 or the 6.
    b.m_CombineWeights.push_back(6);
    b.m_CombineWeights[0] = 9;
    EXPECT_EQ(a.m_CombineWeights, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(DocData, FirstUseTakesTheProgramDefaultsOnce)
{
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation | DefaultsMatching | DefaultsRegister);

    CQuenMarkDocData fresh;
    fresh.EnsureStarParms(defaults);
    fresh.EnsureMatchParms(defaults);
    fresh.EnsureRegParms(defaults);
    EXPECT_EQ(fresh.m_OpnParms.m_dBackgroundGap, 0.05);
    EXPECT_EQ(fresh.m_OpnParms.m_nDisplaceFn, 0);
    EXPECT_EQ(fresh.m_OpnParms.m_nRegInterpolation, 1);
    EXPECT_EQ(fresh.m_OpnParms.m_nRegRectMode, 0);
    EXPECT_TRUE(fresh.m_bStarParmsSet && fresh.m_bMatchParmsSet && fresh.m_bRegParmsSet);

    // A document with its own choices keeps them when the defaults change.
    CQuenMarkDocData own;
    own.m_OpnParms.m_MatchParms.m_bIgnorePrevious = 0;
    own.m_OpnParms.m_MatchParms.m_nNoiseCompensation = 2;
    own.m_OpnParms.m_dBackgroundGap = 0.1;
    own.m_bMatchParmsSet = true;
    own.m_bStarParmsSet = true;
    // The defaults move to 0.2 after the document chose 0.1, so a second copy could not go
    // unnoticed.
    defaults.m_dBackgroundGap = 0.2;
    own.EnsureStarParms(defaults);
    own.EnsureMatchParms(defaults);
    EXPECT_EQ(own.m_OpnParms.m_dBackgroundGap, 0.1);
    EXPECT_EQ(own.m_OpnParms.m_MatchParms.m_bIgnorePrevious, 0);
    EXPECT_EQ(own.m_OpnParms.m_MatchParms.m_nNoiseCompensation, 2);
}

TEST(DocData, SetImageModifiedAndMetricsWrite)
{
    CQuenMarkDocData doc;
    EXPECT_FALSE(doc.SetImageModified(true, ModifiedMetrics, true)) << "no file: nothing to write";
    EXPECT_TRUE(doc.m_bMetricsModified);
    EXPECT_TRUE(doc.m_bModified);
    doc.m_PathName = "/tmp/M31.fit";
    // The result says whether metrics should be written now. It is true here because the earlier
    // change is still pending and the document has a path by this time.
    EXPECT_TRUE(doc.SetImageModified(false, ModifiedMetrics, true))
        << "pending metrics are written without marking anything new";
    EXPECT_FALSE(doc.m_bImageModified);
    doc.MetricsWritten();
    EXPECT_FALSE(doc.m_bModified);
    EXPECT_FALSE(doc.SetImageModified(false, ModifiedMetrics, true));
    // Marking the image must leave the metrics flag alone, as the two are tracked apart.
    doc.SetImageModified(true, ModifiedImage, false);
    EXPECT_TRUE(doc.m_bImageModified);
    EXPECT_FALSE(doc.m_bMetricsModified);
    EXPECT_EQ(doc.GetMetricsFileName(), std::filesystem::path("/tmp/M31.fit.qmx"));
    // Without a path the name stays empty rather than becoming a bare suffix.
    EXPECT_EQ(CQuenMarkDocData().GetMetricsFileName(), std::filesystem::path());
}
