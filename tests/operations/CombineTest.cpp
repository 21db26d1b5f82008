/*
 * Runs Combine on small synthetic images and checks samples, crop masks, messages and events. A
 * tCombineCase owns the source and result images and the job that points at them, and its Run
 * passes that job to Combine through a tWorkerRun, which then holds the messages and events a test
 * reads back. Simple rules are checked against numbers worked by hand; mixtures of depth, origin,
 * mask and weight are checked against ReferenceCombine, a slow version that works pixel by pixel.
 * Faster row paths are also compared with the general rows through bGeneralRows. The last group
 * covers thread counts, cancelling, pausing and threads that fail to start.
 */
#include "operations/Combine.h"

#include "documents/DocData.h"

#include "imagedata/PixelFlags.h"
#include "tests/operations/OpnFixtures.h"
#include "tests/support/PixelInts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace opntest;

namespace {

// Sources and a result laid out in group coordinates.
struct tCombineCase {
    // Owns the images, while job.sources holds plain pointers to them in the same order. Moving a
    // case, as the helpers that return one do, leaves the images where they are on the heap, so
    // the pointers in the job stay valid.
    std::vector<std::unique_ptr<CImageData>> sources;
    std::unique_ptr<CImageData> result;
    tCombineJob job;

    void Add(std::unique_ptr<CImageData> p, double w = 1.0)
    {
        // The raw pointer has to be taken before the move on the next line, which leaves p empty.
        job.sources.push_back({p.get(), w});
        sources.push_back(std::move(p));
    }
    // Allocates a fresh result and points the job at it. A result already held is destroyed here,
    // so a test that still needs it must move it out first.
    void Result(int nRows, int nCols, int nChannels, int nBits, int nOriginRow = 0, int nOriginCol = 0, int nBayer = -1)
    {
        result = MakeImage(nRows, nCols, nChannels, nBits, nOriginRow, nOriginCol, nBayer);
        job.pResult = result.get();
        job.strResultTitle = "Combined 1";
    }
    tOpnResult Run(tWorkerRun& run)
    {
        return RunAs(run, OpnCombine, [&](tOpnThreadParms& p) { return Combine(p, job); });
    }
};

// Sources of one constant value each, 3 x 4, mono16.
tCombineCase Constants(const std::vector<unsigned>& values, int nFunction)
{
    // The rectangle mode, interpolation and weight mode stay at the job's defaults, and the
    // weights are 1.0. All images share one origin and size, so every pixel has a value from every
    // source.
    tCombineCase k;
    for (unsigned v : values) {
        auto p = MakeImage(3, 4, 1, 16);
        Fill(*p, [v](int, int) { return v; });
        k.Add(std::move(p));
    }
    k.Result(3, 4, 1, 16);
    k.job.nFunction = nFunction;
    return k;
}

// The straightforward reading of the rules, one pixel at a time through the
// pixel getters: the reference the row code must match exactly.
void ReferenceCombine(const tCombineJob& job, CImageData& out)
{
    // The final weights and the effective function come from the library's own helpers, so a
    // comparison with this reference cannot show a mistake in those two. The tests with constant
    // sources and fixed weights check them by number instead.
    std::vector<double> weights;
    bool bWeighted = false;
    ASSERT_TRUE(CombineFinalWeights(job, weights, bWeighted));
    const int fn = CombineEffectiveFunction(job.nFunction, job.sources.size());
    const CImageDesc& rd = job.pResult->m_Desc;
    // A result with fewer than three channels is worked out from t[0] alone, which is the blue
    // sample of a colour source.
    const int nCh = rd.m_nChannels >= 3 ? 3 : 1;
    const bool bBayerResult = rd.m_nBayerPattern >= 0;
    const std::int64_t nMax = rd.m_nMaxValue;
    CMask& mask = out.m_pMx->m_CropMask;
    mask.InitWhole(rd.m_nHeight, rd.m_nWidth);
    // The rows of the mask are filled in below with the columns where the state flips between
    // outside and inside, so the mask must not count as whole.
    mask.m_bWhole = false;
    for (int r = 0; r < rd.m_nHeight; ++r) {
        bool bPrev = false;
        for (int c = 0; c < rd.m_nWidth; ++c) {
            // Starting res at zero matters: Max never falls below 0 for negative weighted values,
            // and AbsDifference turns the first value v into |0 - v|.
            std::int64_t res[3] = {0, 0, 0}, sum[3] = {0, 0, 0};
            std::vector<std::int64_t> lists[3];
            int count = 0;
            bool bFirst = true, bMissing = false, bData = false;
            for (std::size_t j = 0; j < job.sources.size(); ++j) {
                const CImageData& s = *job.sources[j].pImage;
                // Result coordinates go to group coordinates by adding the result's origin, then
                // to the source's own by subtracting its origin. With a result origin of -5 and a
                // source origin of 3, result row 8 is source row 0. Positions outside the source
                // are passed on as they are, and the getter answers 0 for them.
                const int sr = r + rd.m_nOriginRow - s.m_Desc.m_nOriginRow;
                const int sc = c + rd.m_nOriginCol - s.m_Desc.m_nOriginCol;
                // Positive when the source has fewer bits than the result: 8 bits into 16 gives a
                // shift of 8. It is negative for a deeper source, which is then shifted right.
                const int nShift = rd.m_nBits - s.m_Desc.m_nBits;
                unsigned t[3];
                int got;
                // A Bayer source is interpolated to three channels unless the result is itself
                // Bayer, in which case its raw samples are combined. The interpolating getter is
                // passed 0 and the scaling is done here on its three values.
                if (s.m_Desc.m_nBayerPattern >= 0 && !bBayerResult) {
                    got = s.m_pMx->GetBayerPixelInts(sr, sc, t, MXF_RGB | MXF_BAYER, job.nInterpolation, 0);
                    for (unsigned& v : t)
                        v = nShift >= 0 ? v << nShift : v >> -nShift;
                } else {
                    got = s.m_pMx->GetPixelInts(sr, sc, t, MXF_RGB, nShift);
                }
                if (!got) {
                    // A missing source does not end the loop, because Union still combines the
                    // others. The flag is kept for Intersection and for Difference.
                    bMissing = true;
                    continue;
                }
                bData = true;
                bool bStop = false;
                for (int k = 0; k < nCh; ++k) {
                    // Signed 64-bit values are needed because weights may be negative. The product
                    // is cut toward zero, so 5 x 0.5 gives 2 and 5 x -0.5 gives -2.
                    std::int64_t v = t[k];
                    if (bWeighted)
                        v = static_cast<std::int64_t>(std::trunc(static_cast<double>(t[k]) * weights[j]));
                    switch (fn) {
                    case CombineAverage:
                    case CombineSum:
                        sum[k] += v;
                        break;
                    case CombineMax:
                        res[k] = std::max(res[k], v);
                        break;
                    case CombineMin:
                        // The first value is taken as it is, since the zero that res starts with
                        // would otherwise win over any positive sample.
                        res[k] = bFirst ? v : std::min(res[k], v);
                        break;
                    case CombineMedian:
                    case CombineMedianMean:
                        lists[k].push_back(v);
                        break;
                    case CombineDifference:
                        // The first source is what the others are subtracted from. If it has no
                        // pixel here, bMissing is already set when the next one arrives, and that
                        // one is subtracted from zero rather than taking its place. The limit at
                        // zero applies after each step, so with negative weighted values the order
                        // of the sources matters.
                        res[k] = (bFirst && !bMissing) ? v : std::max<std::int64_t>(0, res[k] - v);
                        break;
                    case CombineAbsDifference:
                        res[k] = std::abs(res[k] - v);
                        break;
                    default:
                        // Overlay takes the first source that has a pixel here. The stop is
                        // delayed through bStop so that the remaining channels are still copied
                        // from that source.
                        res[k] = v;
                        bStop = true;
                        break;
                    }
                }
                // Counts the sources that gave a value at this pixel, not the sources of the job.
                // Averages and medians divide and index by it, so thinly covered edges are not
                // darkened.
                ++count;
                bFirst = false;
                // Sources after the stop are never looked at, so they cannot set bMissing. Under
                // Intersection an Overlay pixel is therefore inside wherever the first source has
                // data.
                if (bStop)
                    break;
            }
            // Whether a pixel is inside depends on coverage alone. A combined value of 0 can well
            // be inside the mask.
            bool bIn = bData;
            if (bMissing && job.nRectMode == CombineIntersection) {
                bIn = false;
                res[0] = res[1] = res[2] = 0;
            } else if (count > 0) {
                for (int k = 0; k < nCh; ++k) {
                    std::vector<std::int64_t>& l = lists[k];
                    // The lists are filled for the two median functions and are empty otherwise,
                    // when sorting them does nothing.
                    std::sort(l.begin(), l.end());
                    // Integer division drops the fraction, so 61 / 3 gives 20. For an even count
                    // the median halves the sum of the two middle values: 10, 20, 30, 40 gives (30
                    // + 20) >> 1 = 25.
                    if (fn == CombineAverage)
                        res[k] = sum[k] / count;
                    else if (fn == CombineSum)
                        res[k] = std::min(sum[k], nMax);
                    else if (fn == CombineMedian)
                        res[k] = count % 2 ? l[count / 2] : (l[count / 2] + l[count / 2 - 1]) >> 1;
                    else if (fn == CombineMedianMean) {
                        // Number of values dropped at each end of the sorted list. Seven values
                        // drop 2 + 2 and average the middle 3; four drop 1 + 1 and average 2; one
                        // or two drop none. At least one value is left for any count from 1 up, so
                        // the division below never has a zero divisor.
                        const int o = (count + 1) / 4;
                        std::int64_t s = 0;
                        for (int i = o; i < count - o; ++i)
                            s += l[static_cast<std::size_t>(i)];
                        res[k] = s / (count - 2 * o);
                    }
                }
            }
            // Limits the value to the result's range, which also brings negative weighted results
            // to 0. A one-channel result is written to all three entries.
            unsigned px[3];
            for (int k = 0; k < 3; ++k)
                px[k] = static_cast<unsigned>(std::clamp<std::int64_t>(nCh == 1 ? res[0] : res[k], 0, nMax));
            SetPixelInts(*out.m_pMx, r, c, px);
            // A column is stored only where the state changes: inside at columns 2 and 3 of 6
            // gives 2, 4. A run that reaches the end of the row gets no closing entry. bPrev
            // starts as false in each row.
            if (bIn != bPrev) {
                mask[r].push_back(c);
                bPrev = bIn;
            }
        }
    }
}

// Three sources at different origins with round crop masks, of mixed
// depths and channel counts: what registered frames look like.
tCombineCase Registered(int nFunction, int nMode, bool bColour, const std::vector<double>& weights, bool bAbs,
                        unsigned nSeed)
{
    tCombineCase k;
    // Row and column origins of the four sources. Together with the varied mask arguments below
    // they make the number of sources change from pixel to pixel.
    const int offsets[4][2] = {{0, 0}, {3, -2}, {-4, 5}, {2, 7}};
    for (int i = 0; i < 4; ++i) {
        // Source 2 stays mono even in the colour case and source 1 has 8 bits, so every such case
        // mixes channel counts and scales samples.
        const int nCh = bColour && i != 2 ? 3 : 1;
        const int nBits = i == 1 ? 8 : 16;
        auto p = MakeImage(40, 48, nCh, nBits, offsets[i][0], offsets[i][1]);
        FillRandom(*p, nSeed + static_cast<unsigned>(i));
        RoundMask(*p, 19.5 + i, 23.5 - i, 18.0 + 2 * i);
        // A weight list shorter than the sources leaves the rest at 1.0; an empty list means no
        // weighting.
        k.Add(std::move(p), i < static_cast<int>(weights.size()) ? weights[static_cast<std::size_t>(i)] : 1.0);
    }
    // Covers group rows -5 to 44 and columns -4 to 55. The sources span rows -4 to 42 and columns
    // -2 to 54, so a border that no source reaches remains around them.
    k.Result(50, 60, bColour ? 3 : 1, 16, -5, -4);
    k.job.nFunction = nFunction;
    k.job.nRectMode = nMode;
    k.job.bAbsWeights = bAbs;
    return k;
}

}  // namespace

TEST(Combine, FunctionsOfConstantSources)
{
    struct tRow {
        int fn;
        std::vector<unsigned> values;
        unsigned expected;
    };
    // Several rows list their values out of order, so that a missing sort shows: the middle entry
    // of 40, 10, 30 as written is 10, but the median is 30. Difference gives 100 - 30 - 20 = 50,
    // and Sum would reach 66000 without its limit.
    const tRow rows[] = {
        {CombineMedian, {10, 20, 30, 40}, 25},
        {CombineMedian, {40, 10, 30}, 30},
        {CombineMedianMean, {1, 2, 3, 4, 5, 100, 200}, 4},  // the middle three
        {CombineMedianMean, {10, 20, 30, 40}, 25},
        {CombineMedianMean, {9, 1, 5}, 5},  // of three: the median
        {CombineMedian, {10, 21}, 15},      // two sources: the average
        {CombineMedianMean, {10, 21}, 15},
        {CombineAverage, {10, 20, 31}, 20},  // truncated
        {CombineMax, {10, 40, 20}, 40},
        {CombineMin, {30, 10, 20}, 10},
        {CombineSum, {60000, 6000}, 65535},  // limited to the maximum
        {CombineDifference, {100, 30, 20}, 50},
        {CombineDifference, {100, 300}, 0},  // the second brighter
        {CombineAbsDifference, {10, 30}, 20},
        {CombineOverlay, {7, 9, 11}, 7},
    };
    for (const tRow& row : rows) {
        tCombineCase k = Constants(row.values, row.fn);
        tWorkerRun run;
        ASSERT_EQ(k.Run(run), OpnOk) << row.fn;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(Px(*k.result, r, c)[0], row.expected) << "function " << row.fn << " at " << r << "," << c;
                ASSERT_TRUE(Inside(*k.result, r, c));
            }
    }
}

TEST(Combine, RelativeWeightsAreDividedByTheirMean)
{
    tCombineJob job;
    // The images may be null here because working out the weights needs no pixels. The mean of 1,
    // 2, 3 is 2, and the quotients 0.5, 1 and 1.5 are exact in binary, so they can be compared
    // with ==.
    job.sources = {{nullptr, 1.0}, {nullptr, 2.0}, {nullptr, 3.0}};
    std::vector<double> w;
    bool bWeighted = false;
    ASSERT_TRUE(CombineFinalWeights(job, w, bWeighted));
    EXPECT_EQ(w, (std::vector<double>{0.5, 1.0, 1.5}));
    EXPECT_TRUE(bWeighted);

    // Equal relative weights all become 1 after the division, so the combination is reported as
    // unweighted.
    job.sources = {{nullptr, 2.0}, {nullptr, 2.0}, {nullptr, 2.0}};
    ASSERT_TRUE(CombineFinalWeights(job, w, bWeighted));
    EXPECT_FALSE(bWeighted);

    // Absolute weights are used as given: the same three 2.0 now stay 2.0 and do count as
    // weighting.
    job.bAbsWeights = true;
    ASSERT_TRUE(CombineFinalWeights(job, w, bWeighted));
    EXPECT_EQ(w, (std::vector<double>{2.0, 2.0, 2.0}));
    EXPECT_TRUE(bWeighted);

    // Average of 10, 20, 30 with relative weights 1, 2, 3: (5 + 20 + 45) / 3.
    tCombineCase k = Constants({10, 20, 30}, CombineAverage);
    k.job.sources[0].dWeight = 1.0;
    k.job.sources[1].dWeight = 2.0;
    k.job.sources[2].dWeight = 3.0;
    tWorkerRun run;
    ASSERT_EQ(k.Run(run), OpnOk);
    // 70 / 3 is cut to 23. Without the weights the average would be 20.
    EXPECT_EQ(Px(*k.result, 1, 1)[0], 23u);
}

TEST(Combine, RelativeWeightsOfMeanZeroAreRefused)
{
    tCombineCase k = Constants({10, 20}, CombineAverage);
    // The weights add up to 0, so dividing by their mean is impossible and the job has to be
    // refused.
    k.job.sources[0].dWeight = 1.0;
    k.job.sources[1].dWeight = -1.0;
    tWorkerRun run;
    EXPECT_EQ(k.Run(run), OpnFailed);
    ASSERT_EQ(run.app.Messages().size(), 1u);
    EXPECT_EQ(run.app.Messages()[0].strText,
              "For relative weighting, the sum of the weights must be at least .0001 in absolute value");
    // A refused job still posts exactly one done message and sets the finished event, so whoever
    // waits for the operation is released.
    EXPECT_EQ(run.target.Of(WM_OPN_DONE), (std::vector<std::array<std::intptr_t, 3>>{{WM_OPN_DONE, OpnFailed, 1}}));
    EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
}

TEST(Combine, UnknownFunctionIsRefused)
{
    for (int fn : {-1, 9}) {
        tCombineCase k = Constants({10, 20}, fn);
        // A new run for each value keeps the message count at one per refusal.
        tWorkerRun run;
        EXPECT_EQ(k.Run(run), OpnFailed);
        EXPECT_EQ(run.app.Messages().size(), 1u);
    }
}

TEST(Combine, LargeWeightsNeitherOverflowNorWrap)
{
    // Weights far beyond the dialog's range, as a script can give them:
    // the products are held, the sums do not wrap, the result is limited.
    tCombineCase k = Constants({65535, 65535, 65535}, CombineSum);
    k.job.bAbsWeights = true;
    for (tCombineSource& s : k.job.sources)
        s.dWeight = 1e30;
    tWorkerRun run;
    ASSERT_EQ(k.Run(run), OpnOk);
    EXPECT_EQ(Px(*k.result, 0, 0)[0], 65535u);

    // The same on the negative side: the average of huge negative values must end at 0, whereas a
    // wrapped sum could come out positive.
    tCombineCase n = Constants({65535, 65535}, CombineAverage);
    n.job.bAbsWeights = true;
    for (tCombineSource& s : n.job.sources)
        s.dWeight = -1e30;
    tWorkerRun run2;
    ASSERT_EQ(n.Run(run2), OpnOk);
    EXPECT_EQ(Px(*n.result, 0, 0)[0], 0u);
}

TEST(Combine, MaxOfNegativeWeightedValuesIsZero)
{
    tCombineCase k = Constants({100, 200}, CombineMax);
    k.job.bAbsWeights = true;
    // Both products are -100, below the range of the result. The pixel becomes 0 but stays inside
    // the mask, because both sources cover it.
    k.job.sources[0].dWeight = -1.0;
    k.job.sources[1].dWeight = -0.5;
    tWorkerRun run;
    ASSERT_EQ(k.Run(run), OpnOk);
    EXPECT_EQ(Px(*k.result, 2, 3)[0], 0u);
    EXPECT_TRUE(Inside(*k.result, 2, 3));
}

TEST(Combine, UnionAndIntersectionOfOffsetImages)
{
    // A at columns 0..3, B (brighter) at columns 2..5 of the group.
    auto make = [](int nFn, int nMode) {
        tCombineCase k;
        auto a = MakeImage(2, 4, 1, 16, 0, 0);
        auto b = MakeImage(2, 4, 1, 16, 0, 2);
        Fill(*a, [](int, int) { return 100u; });
        Fill(*b, [](int, int) { return 300u; });
        k.Add(std::move(a));
        k.Add(std::move(b));
        k.Result(2, 6, 1, 16);
        k.job.nFunction = nFn;
        k.job.nRectMode = nMode;
        return k;
    };
    struct tRow {
        int fn, mode;
        unsigned expected[6];
        bool inside[6];
    };
    // In the shared columns 2 and 3 the average is (100 + 300) / 2 = 200. Difference is limited to
    // 0 there, yet those columns are inside, while the other zeros of that row are outside.
    const tRow rows[] = {
        {CombineAverage, CombineUnion, {100, 100, 200, 200, 300, 300}, {1, 1, 1, 1, 1, 1}},
        {CombineAverage, CombineIntersection, {0, 0, 200, 200, 0, 0}, {0, 0, 1, 1, 0, 0}},
        {CombineDifference, CombineIntersection, {0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0}},
        {CombineOverlay, CombineUnion, {100, 100, 100, 100, 300, 300}, {1, 1, 1, 1, 1, 1}},
        {CombineMin, CombineUnion, {100, 100, 100, 100, 300, 300}, {1, 1, 1, 1, 1, 1}},
    };
    for (const tRow& row : rows) {
        tCombineCase k = make(row.fn, row.mode);
        tWorkerRun run;
        ASSERT_EQ(k.Run(run), OpnOk);
        for (int c = 0; c < 6; ++c) {
            // Samples are checked outside the mask too: Intersection must leave 0 there, not the
            // value of the one source that covers the column.
            EXPECT_EQ(Raw(*k.result, 1, c)[0], row.expected[c]) << row.fn << " column " << c;
            EXPECT_EQ(Inside(*k.result, 1, c), row.inside[c]) << row.fn << " column " << c;
        }
        // Holds even for Union, where all six columns are inside.
        EXPECT_FALSE(k.result->m_pMx->m_CropMask.m_bWhole);
    }
}

TEST(Combine, OneChannelResultOfColourSourcesTakesBlue)
{
    tCombineCase k;
    auto colour = MakeImage(2, 2, 3, 16);
    Fill(*colour, [](int, int) { return 0u; });
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            Set(*colour, r, c, 1000, 2000, 3000);  // blue, green, red
    auto grey = MakeImage(2, 2, 1, 16);
    Fill(*grey, [](int, int) { return 500u; });
    k.Add(std::move(colour));
    k.Add(std::move(grey));
    k.Result(2, 2, 1, 16);
    // Max separates the channels: blue gives 1000 against the grey 500, whereas green or red would
    // give 2000 or 3000.
    k.job.nFunction = CombineMax;
    tWorkerRun run;
    ASSERT_EQ(k.Run(run), OpnOk);
    EXPECT_EQ(Raw(*k.result, 0, 0)[0], 1000u);
}

TEST(Combine, EightBitSourcesAreScaledIntoSixteenBitResults)
{
    // A flat 8-bit Bayer frame (demosaiced) and a plain 8-bit frame, both
    // at 100, give 100 << 8 in a 16-bit result, like the 16-bit frame.
    for (int nBayer : {-1, 0}) {
        tCombineCase k;
        auto eight = MakeImage(6, 6, 1, 8, 0, 0, nBayer);
        Fill(*eight, [](int, int) { return 100u; });
        auto sixteen = MakeImage(6, 6, 3, 16);
        Fill(*sixteen, [](int, int) { return 25600u; });
        k.Add(std::move(eight));
        k.Add(std::move(sixteen));
        k.Result(6, 6, 3, 16);
        k.job.nFunction = CombineAverage;
        k.job.nInterpolation = 2;
        tWorkerRun run;
        ASSERT_EQ(k.Run(run), OpnOk);
        // Both sources stand at 25600 after scaling, so the average does too. An unscaled 100
        // would give 12850.
        EXPECT_EQ(Px(*k.result, 3, 3), (std::array<unsigned, 3>{25600, 25600, 25600})) << nBayer;
    }
}

TEST(Combine, BayerResultKeepsRawSamplesAndAWholeMask)
{
    tCombineCase k;
    for (unsigned v : {100u, 300u}) {
        auto p = MakeImage(4, 4, 1, 16, 0, 0, 0);
        // Adds the sample's position to its value, so a sample read from the wrong place changes
        // the result. At row 1, column 2 the sources hold 106 and 306, whose average is the 206
        // expected below.
        Fill(*p, [v](int r, int c) { return v + static_cast<unsigned>(r * 4 + c); });
        k.Add(std::move(p));
    }
    k.Result(4, 4, 1, 16, 0, 0, 0);
    tWorkerRun run;
    ASSERT_EQ(k.Run(run), OpnOk);
    EXPECT_EQ(Raw(*k.result, 1, 2)[0], 200u + 6u);
    // Unlike the other results here, a Bayer result keeps its mask marked as whole.
    EXPECT_TRUE(k.result->m_pMx->m_CropMask.m_bWhole);
}

TEST(Combine, NoInBoundsPixelFails)
{
    tCombineCase k = Constants({10, 20}, CombineAverage);
    // Only the origin in the description changes. The result now covers group rows 100 to 102
    // while the sources lie at rows 0 to 2, so no pixel gets data.
    k.result->m_Desc.m_nOriginRow = 100;  // the result lies beside the sources
    tWorkerRun run;
    EXPECT_EQ(k.Run(run), OpnFailed);
    ASSERT_EQ(run.app.Messages().size(), 1u);
    EXPECT_EQ(run.app.Messages()[0].strText, "Image: Combined 1\n\nImage has no in-bounds pixels");
    EXPECT_EQ(run.app.Messages()[0].strCaption, "Combine");
    EXPECT_EQ(run.app.Messages()[0].nFlags, MbOk | MbIconExclamation | MbUsePolicy);
}

TEST(Combine, MatchesThePixelGetterReference)
{
    const int functions[] = {CombineAverage, CombineMax,        CombineMin,           CombineMedian, CombineMedianMean,
                             CombineSum,     CombineDifference, CombineAbsDifference, CombineOverlay};
    unsigned nSeed = 1;
    for (int fn : functions)
        for (int mode : {CombineUnion, CombineIntersection})
            for (bool bColour : {false, true})
                for (int nWeights = 0; nWeights < 3; ++nWeights) {
                    // Three weightings: none, relative ones that are divided by their mean of
                    // 1.825, and absolute ones with a negative first weight. The absolute mode
                    // goes with the last set, through nWeights == 2 below.
                    const std::vector<double> weights = nWeights == 0   ? std::vector<double>{}
                                                        : nWeights == 1 ? std::vector<double>{1.0, 2.5, 0.7, 3.1}
                                                                        : std::vector<double>{-0.5, 1.5, 2.0, 0.25};
                    tCombineCase k = Registered(fn, mode, bColour, weights, nWeights == 2, nSeed++);
                    tWorkerRun run;
                    ASSERT_EQ(k.Run(run), OpnOk);
                    auto ref = MakeImage(50, 60, bColour ? 3 : 1, 16, -5, -4);
                    ReferenceCombine(k.job, *ref);
                    // Stops at the first mismatch, and the message names the combination that
                    // failed.
                    ASSERT_TRUE(SameImage(*k.result, *ref))
                        << "function " << fn << " mode " << mode << " colour " << bColour << " weights " << nWeights;
                }
}

TEST(Combine, MediansOfManySourcesMatchTheReference)
{
    // Up to 64 lists go through the sorting network, more the other way;
    // the masks make the counts differ from pixel to pixel, and the values
    // reach both ends of the range.
    for (int nSources : {5, 37, 64, 70})
        for (int fn : {CombineMedian, CombineMedianMean}) {
            tCombineCase k;
            for (int i = 0; i < nSources; ++i) {
                // The cycles of 3, 4, 5 and 7 differ in length, so channel count, depth and origin
                // vary independently over the sources.
                auto p = MakeImage(9, 21, i % 3 ? 1 : 3, i % 4 ? 16 : 8, i % 5 - 2, i % 7 - 3);
                FillRandom(*p, 500u + static_cast<unsigned>(i));
                // Puts both extremes at one pixel of the sources in turn. The 65535 goes to odd
                // sources, which are all 16-bit, as the 8-bit ones are multiples of 4.
                Set(*p, 4, 4, i % 2 ? 65535u : 0u);
                RoundMask(*p, 4, 10, 6.0 + i % 6);
                k.Add(std::move(p));
            }
            // Just large enough for all origins: rows -2 to 2 plus 9 rows need 13, and columns -3
            // to 3 plus 21 columns need 27.
            k.Result(13, 27, 3, 16, -2, -3);
            k.job.nFunction = fn;
            tWorkerRun run;
            ASSERT_EQ(k.Run(run), OpnOk);
            auto ref = MakeImage(13, 27, 3, 16, -2, -3);
            ReferenceCombine(k.job, *ref);
            EXPECT_TRUE(SameImage(*k.result, *ref)) << nSources << " sources, function " << fn;
        }
}

TEST(Combine, BayerSourcesMatchTheReference)
{
    for (int nMethod : {1, 2}) {
        tCombineCase k;
        for (int i = 0; i < 3; ++i) {
            // The sources differ in Bayer pattern as well as origin, and the first has 8 bits, so
            // the pattern, the shift in position and the scaling must all be right together. The
            // relative weights 1, 2, 3 become 0.5, 1 and 1.5.
            auto p = MakeImage(20, 24, 1, i == 0 ? 8 : 16, i, -i, i % 4);
            FillRandom(*p, 40u + static_cast<unsigned>(i));
            RoundMask(*p, 10, 12, 9 + i);
            k.Add(std::move(p), 1.0 + i);
        }
        k.Result(24, 28, 3, 16, -2, -3);
        k.job.nFunction = CombineMedian;
        k.job.nInterpolation = nMethod;
        tWorkerRun run;
        ASSERT_EQ(k.Run(run), OpnOk);
        auto ref = MakeImage(24, 28, 3, 16, -2, -3);
        ReferenceCombine(k.job, *ref);
        EXPECT_TRUE(SameImage(*k.result, *ref)) << nMethod;
    }
}

// The same rows through the faster paths and through the general code:
// samples, in-bounds pixels and the very span lists must agree.
void ExpectSameAsGeneralRows(tCombineCase& k, const std::string& what)
{
    tWorkerRun fast;
    ASSERT_EQ(k.Run(fast), OpnOk) << what;
    // The first result must be moved out before Result replaces it. The reference d stays valid,
    // since the image itself does not move.
    std::unique_ptr<CImageData> first = std::move(k.result);
    const CImageDesc& d = first->m_Desc;
    // The Bayer pattern is not passed on, so this helper is for results without one. bGeneralRows
    // stays set afterwards, so the case cannot be used again for the faster paths.
    k.Result(d.m_nHeight, d.m_nWidth, d.m_nChannels, d.m_nBits, d.m_nOriginRow, d.m_nOriginCol);
    k.job.bGeneralRows = true;
    tWorkerRun general;
    ASSERT_EQ(k.Run(general), OpnOk) << what;
    EXPECT_TRUE(SameImage(*first, *k.result)) << what;
    // Compares the stored lists themselves, which is stricter than asking whether the same pixels
    // are inside.
    EXPECT_EQ(first->m_pMx->m_CropMask.m_Spans, k.result->m_pMx->m_CropMask.m_Spans) << what;
}

TEST(Combine, AverageAndSumInThirtyTwoBitsMatchTheGeneralRows)
{
    // Sources of the given channels and bits in turn, at staggered origins,
    // with round masks or rectangular crops; the result's size, channels and
    // bits. Wide rows cross the column tiles the sums are kept in.
    struct tCase {
        const char* name;
        int nSources;
        std::vector<int> channels;  // per source, repeating
        std::vector<int> bits;
        int nRows, nCols, nChannels, nBits;
        bool bRound;
    };
    const tCase cases[] = {
        {"mono16", 5, {1}, {16}, 30, 41, 1, 16, true},
        {"rgb16", 6, {3}, {16}, 30, 41, 3, 16, true},
        {"mono and rgb into rgb", 5, {1, 3}, {16}, 20, 37, 3, 16, true},
        {"mono and rgb into mono", 5, {3, 1}, {16}, 20, 37, 1, 16, true},
        {"8-bit into 16-bit", 4, {1, 3}, {8, 16}, 20, 37, 3, 16, true},
        {"8-bit into 8-bit", 7, {3}, {8}, 20, 37, 3, 8, true},
        {"16-bit into 8-bit", 4, {1}, {16, 8}, 20, 37, 1, 8, false},
        {"many rgb sources, crops", 70, {3}, {16}, 12, 33, 3, 16, false},
        {"rows wider than a tile, rgb", 3, {3}, {16}, 8, 5000, 3, 16, false},
        {"rows wider than a tile, mono", 3, {1}, {16}, 7, 17000, 1, 16, false},
    };
    unsigned nSeed = 900;
    for (const tCase& c : cases)
        for (int fn : {CombineAverage, CombineSum})
            for (int mode : {CombineUnion, CombineIntersection}) {
                tCombineCase k;
                for (int i = 0; i < c.nSources; ++i) {
                    const int nCh = c.channels[static_cast<std::size_t>(i) % c.channels.size()];
                    const int nBits = c.bits[static_cast<std::size_t>(i) % c.bits.size()];
                    // The sources are 2 rows and 3 columns smaller than the result and shifted by
                    // up to that much, so together they just fill it and coverage changes along
                    // its edges.
                    auto p = MakeImage(c.nRows - 2, c.nCols - 3, nCh, nBits, i % 3 - 1, i % 4 - 2);
                    FillRandom(*p, nSeed++);
                    if (c.bRound) {
                        RoundMask(*p, c.nRows / 2.0, c.nCols / 2.0 + i, c.nRows / 2.0 - i % 3);
                    } else {
                        CMask& m = p->m_pMx->m_CropMask;
                        // The mask stays a plain rectangle, cut by a different amount for each
                        // source, so the number of contributing sources varies near the borders
                        // without any round masks.
                        m.m_rcBounds = {i % 3, i % 5, c.nRows - 2 - i % 2, c.nCols - 3 - i % 7};
                    }
                    k.Add(std::move(p));
                }
                k.Result(c.nRows, c.nCols, c.nChannels, c.nBits, -1, -2);
                k.job.nFunction = fn;
                k.job.nRectMode = mode;
                ExpectSameAsGeneralRows(k, std::string(c.name) + " function " + std::to_string(fn) + " mode " +
                                               std::to_string(mode));
            }
}

TEST(Combine, SumsNearTheThirtyTwoBitLimit)
{
    // Samples of two declared bits scaled into a 16-bit result are shifted
    // left by 14: four full sources sum to 2^32 - 2^16, so four fit 32 bits
    // and five could exceed them and are summed the general way. The last
    // source's small samples would take a wrapped sum of five to 0 .. 3 x
    // 2^14, far below the full average.
    for (int nSources : {4, 5})
        for (int fn : {CombineAverage, CombineSum}) {
            tCombineCase k;
            for (int i = 0; i < nSources; ++i) {
                auto p = MakeImage(6, 40, i % 2 ? 3 : 1, 16, 0, i);
                // Lowered after the image was made with 16 bits, so the storage still holds 65535
                // while the shift into the result becomes 16 - 2 = 14.
                p->m_Desc.m_nBits = 2;
                const bool bLast = i == nSources - 1;
                // With five sources, a last sample of 4 adds 2^16 and brings the sum to exactly
                // 2^32, which 32 bits would store as 0. The true average is then far above the
                // range and must come out as 65535.
                Fill(*p, [bLast](int, int c) { return bLast ? static_cast<unsigned>(c % 8) : 65535u; });
                k.Add(std::move(p));
            }
            // Source i starts at column i, so five sources of 40 columns reach column 43. Toward
            // both sides fewer sources overlap and the sums are smaller.
            k.Result(6, 44, 3, 16);
            k.job.nFunction = fn;
            tWorkerRun run;
            ASSERT_EQ(k.Run(run), OpnOk);
            auto ref = MakeImage(6, 44, 3, 16);
            ReferenceCombine(k.job, *ref);
            EXPECT_TRUE(SameImage(*k.result, *ref)) << nSources << " sources, function " << fn;
            ExpectSameAsGeneralRows(k, std::to_string(nSources) + " sources, function " + std::to_string(fn));
        }
}

TEST(Combine, MakesItsJobFromTheResultDocument)
{
    CQuenMarkDocData result, a, b;
    a.m_pImageData = MakeImage(2, 2, 1, 16);
    b.m_pImageData = MakeImage(2, 2, 1, 16);
    result.m_pImageData = MakeImage(2, 2, 1, 16);
    result.m_strName = "Combined 2";
    result.m_OpnParms.m_nCombineMethod = CombineMedian;
    result.m_OpnParms.m_nCombineRect = CombineIntersection;
    result.m_OpnParms.m_bCombineAbsWeights = true;
    // One weight for two sources: the second must fall back to 1.0.
    result.m_OpnParms.m_CombineWeights = {0.5};
    result.m_OpnParms.m_nCombineInterpolation = 2;
    const tCombineJob job = MakeCombineJob(result, {&a, &b});
    ASSERT_EQ(job.sources.size(), 2u);
    EXPECT_EQ(job.sources[0].pImage, a.m_pImageData.get());
    EXPECT_EQ(job.sources[0].dWeight, 0.5);
    EXPECT_EQ(job.sources[1].dWeight, 1.0);  // no weight given
    EXPECT_EQ(job.nFunction, CombineMedian);
    EXPECT_EQ(job.nRectMode, CombineIntersection);
    EXPECT_TRUE(job.bAbsWeights);
    EXPECT_EQ(job.nInterpolation, 2);
    EXPECT_EQ(job.pResult, result.m_pImageData.get());
    EXPECT_EQ(job.strResultTitle, "Combined 2");
}

// ---- Threads -----------------------------------------------------------

TEST(CombineThreads, SameResultAtOneThreeAndThirtyTwoThreads)
{
    std::unique_ptr<CImageData> first;
    for (int n : {1, 3, 32}) {
        // The seed is the same in each pass, so the sources are identical and the results can
        // differ only through the thread count.
        tCombineCase k = Registered(CombineMedianMean, CombineUnion, true, {1.0, 2.0, 3.0, 4.0}, false, 7);
        tWorkerRun run(n);
        ASSERT_EQ(k.Run(run), OpnOk);
        // Progress reaches the last row, in order.
        const auto progress = run.target.Of(WM_ROWS_PROGRESS);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back()[1], 49);
        // The arrays compare entry by entry. The message number in front is the same throughout,
        // so this checks that the row numbers never go back.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(k.result->m_nLastReadyRow.load(), 49);
        // The result of one thread is kept as the standard for 3 and 32 threads.
        if (!first)
            first = std::move(k.result);
        else
            EXPECT_TRUE(SameImage(*first, *k.result)) << n << " threads";
    }
}

TEST(CombineThreads, FewerRowsThanThreads)
{
    tCombineCase k = Constants({10, 20, 30}, CombineMedian);
    // Three rows for 32 threads, so most threads have no row to work on. The run must still finish
    // with the last row done.
    tWorkerRun run(32);
    ASSERT_EQ(k.Run(run), OpnOk);
    EXPECT_EQ(Px(*k.result, 2, 3)[0], 20u);
}

TEST(CombineThreads, CancelBeforeStartAndAtARow)
{
    {
        tCombineCase k = Registered(CombineAverage, CombineUnion, false, {}, false, 3);
        tWorkerRun run;
        run.parms.SetCancelled();
        EXPECT_EQ(k.Run(run), OpnCancelled);
        EXPECT_TRUE(run.target.Of(WM_ROWS_PROGRESS).empty());
        // Even a job cancelled before its first row posts its done message, here with
        // OpnCancelled.
        EXPECT_EQ(run.target.Of(WM_OPN_DONE),
                  (std::vector<std::array<std::intptr_t, 3>>{{WM_OPN_DONE, OpnCancelled, 1}}));
    }
    {
        tCombineCase k = Registered(CombineAverage, CombineUnion, false, {}, false, 3);
        tWorkerRun run(2);
        // Asks for the stop from within the first progress message, so the cancel arrives while
        // rows are being worked on, without relying on timing.
        run.target.onPost = [&](unsigned nMsg, std::intptr_t, std::intptr_t) {
            if (nMsg == WM_ROWS_PROGRESS)
                run.parms.m_OpnTerminateEvent.Set();
        };
        EXPECT_EQ(k.Run(run), OpnCancelled);
        // One progress message, then none after the stop was seen.
        EXPECT_EQ(run.target.Of(WM_ROWS_PROGRESS).size(), 1u);
        EXPECT_LT(k.result->m_nLastReadyRow.load(), 49);
        EXPECT_TRUE(run.parms.m_OpnFinishedEvent.IsSet());
    }
}

TEST(CombineThreads, PauseAndResume)
{
    tCombineCase k = Registered(CombineMedian, CombineUnion, false, {}, false, 5);
    tWorkerRun run(3, true);  // paused from the start
    tOpnResult result = OpnFailed;
    std::thread worker([&] { result = k.Run(run); });
    // Waits until the operation reports that it is paused; the time limit keeps a broken pause
    // from hanging the test.
    ASSERT_TRUE(run.parms.m_OpnPausedEvent.WaitFor(std::chrono::seconds(20)));
    EXPECT_FALSE(run.parms.m_OpnFinishedEvent.IsSet());
    // The pause request is withdrawn before the resume is signalled, so that a thread that wakes
    // up does not find the request still set.
    run.parms.m_OpnPauseEvent.Reset();
    run.parms.m_OpnResumeEvent.Set();
    // result is written by the worker thread and may be read only after the join.
    worker.join();
    EXPECT_EQ(result, OpnOk);
    auto ref = MakeImage(50, 60, 1, 16, -5, -4);
    // The pause must leave no trace: no row may be skipped or combined twice, which the comparison
    // with the reference shows.
    ReferenceCombine(k.job, *ref);
    EXPECT_TRUE(SameImage(*k.result, *ref));
}

TEST(CombineThreads, AThreadThatCannotStartCancels)
{
    // Makes the start fail at two different positions. The job ends as cancelled rather than
    // failed and shows no message, unlike the refused jobs above.
    for (int nFail : {0, 2}) {
        tCombineCase k = Registered(CombineAverage, CombineUnion, false, {}, false, 9);
        k.job.nFailThreadStart = nFail;
        tWorkerRun run(4);
        EXPECT_EQ(k.Run(run), OpnCancelled) << nFail;
        EXPECT_TRUE(run.app.Messages().empty());
    }
}
