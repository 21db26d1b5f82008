#include "registration/MatchThread.h"

#include "tests/registration/SyntheticFields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

struct tRun {
    tMatchSettings settings;
    CMatchProgress progress;
    tMatchThreadParms parms;
};

void RunMatch(tRun& run, const tSyntheticPair& pair)
{
    run.parms.pSettings = &run.settings;
    run.parms.ref = {&pair.ref, &pair.refMask, StarDensity(pair.ref.Count(), pair.refMask.Area())};
    run.parms.image = {&pair.image, &pair.imageMask, 0.0};
    run.parms.pProgress = &run.progress;
    MatchThreadProc(run.parms);
}

// RMS distance between each true image star and the reference star mapped
// by the second forward transform, optionally corrected by the shift grid.
double MapRms(const tMatchThreadParms& parms, const tSyntheticPair& pair, bool bGrid)
{
    double dSum = 0.0;
    for (const auto& [p, q] : pair.truth) {
        CVector m = p + parms.xforms.forward2.Evaluate(p);
        if (bGrid) {
            const auto [i, j] = parms.shiftMx.FindCell(m);
            const CVector shifted = parms.shiftMx.GetShift(i, j, m);
            m = m - (shifted - m);
        }
        dSum += (m - q).Length() * (m - q).Length();
    }
    return std::sqrt(dSum / static_cast<double>(pair.truth.size()));
}

TEST(MatchThread, FindsSimilaritiesOverTheWholeCircle)
{
    struct tCase { double dAngle, dScale; CVector shift; };
    const tCase cases[] = {
        {0.0, 1.0, {13.0, -7.0}},
        {0.4, 1.0, {0.0, 0.0}},
        {kPi / 2, 1.1, {20.0, 10.0}},
        {2.5, 0.8, {-5.0, 30.0}},
        {kPi, 1.0, {0.0, 0.0}},
        {-2.0, 1.3, {10.0, 10.0}},
        {-0.3, 0.95, {-40.0, 25.0}},
    };
    for (const tCase& c : cases) {
        tSyntheticSpec spec;
        spec.mapping = Similarity(c.dAngle, c.dScale, c.shift, {500.0, 600.0});
        const tSyntheticPair pair = MakeSyntheticPair(spec);
        tRun run;
        RunMatch(run, pair);
        ASSERT_TRUE(run.parms.bSuccess) << c.dAngle << " " << c.dScale;
        EXPECT_LT(MapRms(run.parms, pair, false), 0.1) << c.dAngle << " " << c.dScale;
        EXPECT_NEAR(run.parms.xforms.forward.GetScale(), c.dScale, 1e-3);
    }
}

}  // namespace
