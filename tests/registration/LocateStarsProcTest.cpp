/*
 * Tests star location from a rendered star field through to the centroids it leaves in the
 * document, and the pixel levels that the search reads. MakeDoc turns a field into a document; the
 * worker tests then set up tOpnThreadParms, run LocateStarsProc directly or through RunOpnWorker,
 * and compare the document's stars with the rendered ones. The level tests skip the worker and
 * compare CImageDataStarImage::ReadLevels with the pixel getters, or one view with another. Crop,
 * statistics and colour adjustment live in the shared image object, so each test sets them, in
 * that order, before it builds a view.
 */
#include "registration/workers/LocateStars.h"
#include "tests/support/MsgRecorders.h"
#include "control/OpnRunner.h"
#include "imagedata/InterpSimd.h"
#include "imagedata/PixelFlags.h"
#include "registration/stars/BayerHotPixels.h"
#include "registration/stars/ImageDataStarImage.h"
#include "registration/workers/RegWorkerTable.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "tests/registration/StarFieldImage.h"
#include "tests/support/FakeAppServices.h"
#include "tests/registration/StarQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

namespace {

// Message target that keeps the wParam of the stars-done messages in arrival order and drops the
// rest, so one comparison with a vector checks both the result code and that it was posted once.
// The worker parameters hold a plain pointer to it, so it has to outlive the run.
class CDoneRecorder : public IMessageTarget {
public:
    void Post(unsigned nMsg, std::intptr_t wParam, std::intptr_t) override
    {
        if (nMsg == WM_STARS_DONE)
            m_Done.push_back(wParam);
    }
    std::vector<std::intptr_t> m_Done;
};

// A document whose image object holds the samples of a rendered field,
// 16-bit or (nBits 8, samples above 255 clipped) 8-bit.
std::unique_ptr<CQuenMarkDocData> MakeDoc(const CStarImageBuffer& field, int nBayer, int nBits = 16)
{
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = nBits;
    desc.m_nMaxValue = nBits == 8 ? 255 : 65535;
    desc.m_nHeight = field.Rows();
    desc.m_nWidth = field.Cols();
    desc.m_nBayerPattern = nBayer;
    auto pDoc = std::make_unique<CQuenMarkDocData>();
    pDoc->m_pImageData = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    CImageMx& mx = *pDoc->m_pImageData->m_pMx;
    for (int r = 0; r < field.Rows(); ++r) {
        // The samples are written through the accessor that fits the bit depth, bytes or 16-bit
        // words. The clip matters just for bytes: a field value of 300 is stored as 255, where a
        // bare cast would wrap it to 44.
        if (nBits == 8) {
            std::uint8_t* p = mx.RowBytes(r);
            for (int c = 0; c < field.Cols(); ++c)
                p[c] = static_cast<std::uint8_t>(std::min<int>(field.At(r, c), 255));
            continue;
        }
        std::uint16_t* p = mx.RowWords(r);
        for (int c = 0; c < field.Cols(); ++c)
            p[c] = field.At(r, c);
    }
    // The tests start the worker with little more than the document, so the star-location settings
    // have to be put into the document here. The crop is left as the image object made it; a test
    // that wants a smaller one sets it afterwards.
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation);
    pDoc->EnsureStarParms(defaults);
    return pDoc;
}

// Root mean square distance in pixels between the true stars and the nearest located star within
// 2.5 px. True stars without a match are left out of the mean and just lower nMatched, and no
// match at all gives 0.0, so a caller has to check nMatched as well as the returned error.
double RmsError(const CCentroidAry& stars, const std::vector<tTrueStar>& truth, int& nMatched)
{
    double dSq = 0.0;
    nMatched = 0;
    for (const tTrueStar& t : truth) {
        const CStarInfo* p =
            FindNearestStar(stars, {static_cast<int>(t.dRow), static_cast<int>(t.dCol)}, -1.0, 2.5, true);
        if (p == nullptr)
            continue;
        ++nMatched;
        dSq += std::pow(p->m_dRow - t.dRow, 2) + std::pow(p->m_dCol - t.dCol, 2);
    }
    return nMatched ? std::sqrt(dSq / nMatched) : 0.0;
}

}  // namespace

// Runs the worker through the operation table as the application would, for a mono and a Bayer
// image. The Bayer limit on the centroid error is looser, 0.25 px against 0.1 px, because its
// levels are interpolated from neighbouring samples.
TEST(LocateStarsProc, LocatesTheStarsOfADocumentsImage)
{
    struct tCase {
        const char* szName;
        int nBayer;
        double dMaxRms;
    };
    for (const tCase& c : {tCase{"mono", -1, 0.1}, tCase{"Bayer", 2, 0.25}}) {
        SCOPED_TRACE(c.szName);
        const tFieldSpec spec{320, 320, 65535, -1, 2000.0, 20.0, 13};
        const std::vector<tTrueStar> truth = GridStars(320, 320, 40, 6000, 40000, 4.0, 3);
        auto pDoc = MakeDoc(RenderField(spec, truth), c.nBayer);

        // The table starts with null entries, so the checks show both which entries the
        // registration workers fill and that the calibration entry is left alone.
        tOpnThreadProcTable table{};
        AddRegistrationWorkers(table);
        ASSERT_EQ(table[OpnLocateStars], &LocateStarsProc);
        EXPECT_NE(table[OpnBuildRegMap], nullptr);
        EXPECT_NE(table[OpnRegister], nullptr);
        EXPECT_EQ(table[OpnCalibrate], nullptr) << "the operations fill their own entries";
        tOpnThreadParms parms;
        CDoneRecorder recorder;
        CFakeAppServices app;
        parms.m_pDocument = pDoc.get();
        parms.m_pTarget = &recorder;
        parms.m_pApp = &app;
        parms.m_nProcessors = 4;
        // The parameters are reset before each start, also when the same object is used for a
        // second run below.
        parms.ResetForStart(false);
        ASSERT_EQ(RunOpnWorker(parms, OpnLocateStars, table[OpnLocateStars]), OpnOk);
        EXPECT_EQ(recorder.m_Done, std::vector<std::intptr_t>{OpnOk});
        int nMatched = 0;
        EXPECT_LT(RmsError(pDoc->m_Stars, truth, nMatched), c.dMaxRms);
        // Integer arithmetic: with 50 true stars at least 45 must be matched. Without this bound a
        // run that found a few stars very precisely would pass the error check above.
        EXPECT_GE(nMatched, static_cast<int>(truth.size()) * 9 / 10);
        EXPECT_TRUE(pDoc->m_bStarsLocated);
        CImageData& data = *pDoc->m_pImageData;
        EXPECT_TRUE(data.m_bHasStarsMask);
        // Every star's rounded centre lies in the stars mask.
        for (int r = 0; r < pDoc->m_Stars.GetRowCount(); ++r)
            for (const CStarInfo& s : pDoc->m_Stars.GetRow(r))
                EXPECT_TRUE(data.m_StarsMask.IsInsideSeq(static_cast<int>(s.m_dRow), static_cast<int>(s.m_dCol)));

        // Stars-mask mode on the mask just made finds the same stars.
        const int nFound = pDoc->m_Stars.GetStarCount();
        // The second run depends on the first: it searches the mask which that run left in the
        // image object, and it replaces the document's stars, which is why their count is saved
        // beforehand. Just the count is compared, not the positions.
        parms.m_Data = COpnData(1);
        parms.ResetForStart(false);
        ASSERT_EQ(LocateStarsProc(parms), OpnOk);
        EXPECT_EQ(pDoc->m_Stars.GetStarCount(), nFound);
    }
}

// The bounds are first row, first column, end row and end column with the ends excluded, so this
// crop keeps columns 0 to 127 of 256. The true stars cover the whole grid, so a search that
// ignored the crop would return centres at column 128 or beyond.
TEST(LocateStarsProc, CropMaskLimitsTheSearch)
{
    const tFieldSpec spec{256, 256, 65535, -1, 1000.0, 10.0, 5};
    const std::vector<tTrueStar> truth = GridStars(256, 256, 32, 8000, 20000, 3.5, 6);
    auto pDoc = MakeDoc(RenderField(spec, truth), -1);
    pDoc->m_pImageData->m_pMx->m_CropMask.m_rcBounds = {0, 0, 256, 128};
    tOpnThreadParms parms;
    parms.m_pDocument = pDoc.get();
    parms.ResetForStart(false);
    ASSERT_EQ(LocateStarsProc(parms), OpnOk);
    // An empty result would let the loop below pass without checking anything.
    ASSERT_GT(pDoc->m_Stars.GetStarCount(), 0);
    for (int r = 0; r < pDoc->m_Stars.GetRowCount(); ++r)
        for (const CStarInfo& s : pDoc->m_Stars.GetRow(r))
            EXPECT_LT(s.m_dCol, 128.0);
}

// The document never gets an image object. The run has to end in an orderly way all the same: the
// failure code is returned, the finished event is set so that a waiting thread can go on, and the
// user gets exactly one message.
TEST(LocateStarsProc, ReleasedImageFails)
{
    tOpnThreadParms parms;
    CQuenMarkDocData doc;
    CFakeAppServices app;
    parms.m_pDocument = &doc;
    parms.m_pApp = &app;
    parms.ResetForStart(false);
    EXPECT_EQ(RunOpnWorker(parms, OpnLocateStars, LocateStarsProc), OpnFailed);
    EXPECT_TRUE(parms.m_OpnFinishedEvent.IsSet());
    ASSERT_EQ(app.Messages().size(), 1u);
}

// Checks ReadLevels pixel by pixel against the matrix getters. A getter that returns 0 components,
// as for a pixel outside the crop, corresponds to level -1; otherwise the level equals the first
// component, the grey value. No hot pixels are rendered here, so the Bayer cases can be compared
// with the getter on the samples as they stand.
TEST(LocateStarsProc, LevelRowsMatchThePixelGetters)
{
    struct tCase {
        int nBayer, nBits;
        tFieldSpec spec;
        double dPeak;
    };
    const tCase cases[] = {
        {-1, 16, {40, 50, 65535, -1, 3000.0, 400.0, 2}, 30000},
        {1, 16, {40, 50, 65535, -1, 3000.0, 400.0, 2}, 30000},
        {-1, 8, {40, 50, 255, -1, 40.0, 6.0, 2}, 150},
        {1, 8, {40, 50, 255, -1, 40.0, 6.0, 2}, 150},
    };
    for (const tCase& k : cases) {
        const int nBayer = k.nBayer;
        SCOPED_TRACE(testing::Message() << "Bayer " << nBayer << ", " << k.nBits << "-bit");
        auto pDoc = MakeDoc(RenderField(k.spec, {{20.3, 25.6, k.dPeak, 3.0}}), nBayer, k.nBits);
        CImageData& data = *pDoc->m_pImageData;
        CImageMx& mx = *data.m_pMx;
        // Keeps rows 2 to 36 and columns 3 to 44, so that whole rows, and both ends of the others,
        // have to read as -1.
        mx.m_CropMask.m_rcBounds = {2, 3, 37, 45};  // a rectangular crop
        // The statistics come before the adjustment because they set multipliers and offsets
        // themselves and would overwrite the values below. The view is built last, so that it and
        // the getter work from the same settings.
        data.UpdateStatistics(false, false, false);
        if (nBayer >= 0) {
            mx.m_dMult[0] = 1.7;  // colour adjustment as a raw image would have
            mx.m_nChanOffset[2] = 40;
        }
        const CImageDataStarImage image(data);
        for (bool bStretch : {false, true}) {
            const unsigned nFlags = MXF_GREY | (bStretch ? MXF_STRETCH : 0u) | (nBayer >= 0 ? MXF_BAYER : 0u);
            std::vector<std::int32_t> levels(50);
            for (int r = 0; r < 40; ++r) {
                image.ReadLevels(r, bStretch, levels.data());
                for (int c = 0; c < 50; ++c) {
                    unsigned t[3];
                    const int n = nBayer >= 0 ? mx.GetBayerPixelInts(r, c, t, nFlags, INTERP_BILINEAR, 0)
                                              : mx.GetPixelInts(r, c, t, nFlags, 0);
                    ASSERT_EQ(levels[static_cast<std::size_t>(c)], n ? static_cast<std::int32_t>(t[0]) : -1)
                        << "row " << r << " column " << c << (bStretch ? " stretched" : "");
                }
            }
        }
    }
}

namespace {

// Every true star is found within 2 px, and no star lies within 3 px of a
// hot pixel.
void ExpectStarsWithoutHotPixels(const CCentroidAry& stars, const std::vector<tTrueStar>& truth,
                                 const std::vector<std::pair<int, int>>& hot)
{
    // Both limits can hold together just when the hot pixels are well away from the true stars: a
    // centre may be 2 px off its star and must be more than 3 px from a hot pixel, so test data
    // should keep them at least 5 px apart.
    for (const tTrueStar& t : truth)
        EXPECT_NE(FindNearestStar(stars, {static_cast<int>(t.dRow), static_cast<int>(t.dCol)}, -1.0, 2.0, true),
                  nullptr)
            << "star at " << t.dRow << ", " << t.dCol;
    for (auto [r, c] : hot)
        EXPECT_EQ(FindNearestStar(stars, {r, c}, -1.0, 3.0, true), nullptr) << "hot pixel " << r << ", " << c;
}

}  // namespace

// 8-bit Bayer frames too have their hot raw pixels replaced before the
// levels are made: the stars are found and no hot pixel becomes one.
TEST(LocateStarsProc, HotPixelsOfAn8BitBayerFrameAreNotStars)
{
    const tFieldSpec spec{128, 160, 255, -1, 30.0, 2.0, 4};
    const std::vector<tTrueStar> truth = {{40.3, 40.6, 120, 3.5}, {90.7, 110.2, 160, 4.0}, {30.2, 130.5, 90, 3.0}};
    const std::vector<std::pair<int, int>> hot = {{64, 64}, {100, 30}, {20, 90}, {110, 140}};
    // A new document is made for each pattern, since a run stores its stars and mask in the
    // document.
    for (int nPattern : {0, 3}) {
        SCOPED_TRACE(nPattern);
        auto pDoc = MakeDoc(RenderField(spec, truth, hot), nPattern, 8);
        tOpnThreadParms parms;
        parms.m_pDocument = pDoc.get();
        parms.ResetForStart(false);
        ASSERT_EQ(LocateStarsProc(parms), OpnOk);
        ExpectStarsWithoutHotPixels(pDoc->m_Stars, truth, hot);
    }
}

// Hot pixels on and next to the edges of a smaller crop are replaced too.
TEST(LocateStarsProc, HotPixelsAtTheEdgesOfACropAreNotStars)
{
    const tFieldSpec spec{128, 160, 65535, -1, 1000.0, 20.0, 5};
    const std::vector<tTrueStar> truth = {{50.3, 60.6, 8000, 3.5}, {80.7, 100.2, 12000, 4.0}};
    // The crop is rows 10 to 117, columns 12 to 147.
    const std::vector<std::pair<int, int>> hot = {{10, 40}, {11, 70}, {117, 90}, {116, 50},
                                                  {60, 12}, {30, 13}, {70, 147}, {95, 146}};
    for (int nPattern : {0, 1}) {
        SCOPED_TRACE(nPattern);
        auto pDoc = MakeDoc(RenderField(spec, truth, hot), nPattern);
        pDoc->m_pImageData->m_pMx->m_CropMask.m_rcBounds = {10, 12, 118, 148};
        tOpnThreadParms parms;
        parms.m_pDocument = pDoc.get();
        parms.ResetForStart(false);
        ASSERT_EQ(LocateStarsProc(parms), OpnOk);
        ExpectStarsWithoutHotPixels(pDoc->m_Stars, truth, hot);
    }
}

// The level tables filled on several threads hold what one thread fills:
// every 16-bit sample value appears once, read plain, stretched and, for a
// Bayer image with a colour adjustment, demosaiced.
TEST(LocateStarsProc, LevelTablesFilledOnSeveralThreadsMatchOneThread)
{
    CStarImageBuffer field(256, 256, 65535);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            field.At(r, c) = static_cast<std::uint16_t>((r * 256 + c) * 40503u % 65536u);
    for (int nBayer : {-1, 0}) {
        SCOPED_TRACE(nBayer);
        auto pDoc = MakeDoc(field, nBayer);
        CImageData& data = *pDoc->m_pImageData;
        data.UpdateStatistics(false, false, false);
        if (nBayer >= 0)
            data.m_pMx->m_dMult[2] = 1.3;
        const CImageDataStarImage one(data);
        // Seven does not divide 65536, so the table cannot be shared out in equal parts; a value
        // left out or filled wrongly at a boundary would show up, as every sample value is read
        // below.
        const CImageDataStarImage several(data, 7);
        std::vector<std::int32_t> a(256), b(256);
        for (bool bStretch : {false, true})
            for (int r = 0; r < 256; ++r) {
                one.ReadLevels(r, bStretch, a.data());
                several.ReadLevels(r, bStretch, b.data());
                ASSERT_EQ(a, b) << "row " << r << (bStretch ? " stretched" : "");
            }
    }
}

// The levels of a Bayer image are those of the pixel getter on the mosaic
// whose hot pixels were replaced first, row by row with the scalar cleaner:
// all four patterns, 8- and 16-bit, the whole image and a smaller crop,
// stretched and not, whatever order the rows are read in and with the rows
// of two views read in turn.
TEST(LocateStarsProc, BayerLevelsAreTheGettersOnTheCleanedMosaic)
{
    // Both sizes are odd, so the last row and column have the same Bayer parity as the first, and
    // a row of 71 leaves a remainder for vector loops of any even width.
    constexpr int kRows = 45, kCols = 71;
    // The colour adjustment: the one the statistics set, black offsets
    // raised into the sky (many colours clip at 0), or a multiplier and an
    // offset as a raw image would have.
    enum tAdjust { Statistics, Offsets, Multiplier };
    struct tCase {
        int nPattern, nBits;
        tAdjust adjust;
        tImageRect crop;  // empty: the whole image
    };
    const tCase cases[] = {
        {0, 16, Multiplier, {}},
        {1, 16, Statistics, {}},
        {2, 16, Offsets, {}},
        {3, 16, Multiplier, {}},
        {0, 8, Multiplier, {}},
        {3, 8, Statistics, {}},
        {1, 8, Offsets, {}},
        {1, 16, Multiplier, {3, 4, 40, 66}},
        {2, 8, Multiplier, {2, 5, 43, 69}},
        {3, 16, Statistics, {0, 3, 45, 70}},
        {0, 16, Offsets, {2, 0, 44, 71}},
    };
    enum tOrder { Ascending, Descending, Shuffled };
    for (const tCase& k : cases)
        for (tOrder order : {Ascending, Descending, Shuffled}) {
            SCOPED_TRACE(testing::Message() << "pattern " << k.nPattern << ", " << k.nBits << "-bit"
                                            << ", adjustment " << k.adjust << (k.crop.IsEmpty() ? "" : ", cropped")
                                            << ", order " << order);
            const bool b8 = k.nBits == 8;
            const tFieldSpec spec{kRows,
                                  kCols,
                                  b8 ? 255 : 65535,
                                  -1,
                                  b8 ? 40.0 : 3000.0,
                                  b8 ? 4.0 : 60.0,
                                  static_cast<unsigned>(k.nPattern + 3 * order)};
            // The second star's peak is above the largest sample value, 400 against 255 or 90000
            // against 65535, which brings the top of the range into the comparison.
            const std::vector<tTrueStar> stars = {{20.3, 25.6, b8 ? 150.0 : 30000.0, 3.0},
                                                  {8.5, 60.2, b8 ? 400.0 : 90000.0, 2.5}};
            // Hot pixels inside, at the image's and the crop's edges and
            // corners, one next to another.
            const std::vector<std::pair<int, int>> hot = {{10, 10}, {10, 11}, {0, 0},  {44, 70}, {3, 4}, {39, 65},
                                                          {22, 1},  {30, 69}, {1, 40}, {43, 33}, {2, 5}, {42, 68}};
            CStarImageBuffer field = RenderField(spec, stars, hot);
            // A second, different image whose rows are read in turn with
            // the first one's.
            CStarImageBuffer other = RenderField({kRows, kCols, spec.nMaxValue, -1, spec.dBackground, spec.dNoise, 99},
                                                 {}, {{5, 5}, {20, 30}});
            auto pDoc = MakeDoc(field, k.nPattern, k.nBits);
            // 3 - nPattern never equals nPattern for a whole number, so the two images always
            // differ in pattern as well as in samples, and rows mixed up between the views would
            // change the levels.
            auto pOther = MakeDoc(other, 3 - k.nPattern, k.nBits);
            CImageData& data = *pDoc->m_pImageData;
            CImageMx& mx = *data.m_pMx;
            if (!k.crop.IsEmpty())
                mx.m_CropMask.m_rcBounds = k.crop;
            data.UpdateStatistics(false, false, false);
            pOther->m_pImageData->UpdateStatistics(false, false, false);
            if (k.adjust == Multiplier) {
                mx.m_dMult[0] = 1.7;
                mx.m_nChanOffset[2] = b8 ? 3 : 40;
            } else if (k.adjust == Offsets) {
                for (unsigned& nOffset : mx.m_nChanOffset)
                    nOffset = static_cast<unsigned>(spec.dBackground);
            }

            std::vector<int> rows(kRows);
            for (int r = 0; r < kRows; ++r)
                rows[static_cast<std::size_t>(r)] = order == Descending ? kRows - 1 - r : r;
            // The generator has a fixed seed, so a failing row order comes back on the next run.
            if (order == Shuffled)
                std::shuffle(rows.begin(), rows.end(), std::mt19937(5));
            // Read with the vector kernels where the processor has them,
            // and with the scalar loops.
            std::vector<std::vector<std::int32_t>> levels[2][2];  // [vector][stretched]
            for (bool bVector : {true, false}) {
                // Switches the vector kernels for one pass and puts the previous setting back when
                // the pass ends. It is declared before the views, so they are both built and
                // destroyed under the chosen setting. On a processor without the kernels both
                // passes use the scalar loops.
                struct tScalarOnly {
                    bool bWas;
                    explicit tScalarOnly(bool bOff) : bWas(interpsimd::SetEnabled(!bOff && interpsimd::Supported())) {}
                    ~tScalarOnly() { interpsimd::SetEnabled(bWas); }
                } mode(!bVector);
                const CImageDataStarImage image(data);
                const CImageDataStarImage second(*pOther->m_pImageData);
                std::vector<std::int32_t> scratch(kCols);
                for (bool bStretch : {false, true}) {
                    std::vector<std::vector<std::int32_t>>& out = levels[bVector][bStretch];
                    out.assign(kRows, std::vector<std::int32_t>(kCols));
                    for (int r : rows) {
                        image.ReadLevels(r, bStretch, out[static_cast<std::size_t>(r)].data());
                        // The second view is read at the mirrored row, so the two views are on
                        // different rows except at row 22, the middle one.
                        second.ReadLevels(kRows - 1 - r, bStretch, scratch.data());
                    }
                }
            }

            // The reference: the mosaic with its hot pixels replaced, and
            // mirrored two sites beyond each edge of the image, as the
            // levels take the missing neighbours there (an even margin
            // keeps the pattern). A crop that reaches an edge of the image
            // reaches the padded image's edge too. A pixel next to a site
            // of the image outside the crop takes the means of its
            // neighbours inside the crop as the getter does, on the
            // cleaned mosaic itself.
            std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(kRows * kCols));
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c)
                    mosaic[static_cast<std::size_t>(r * kCols + c)] = b8 ? mx.RowBytes(r)[c] : mx.RowWords(r)[c];
            std::vector<std::uint16_t> clean(mosaic.size());
            for (int r = 0; r < kRows; ++r) {
                const std::uint16_t* around[5];
                // The cleaner looks at rows r - 2 to r + 2. Where such a row is outside the image,
                // as row -2 is for r = 0, Opposite supplies the one to use instead; it has to be
                // inside the image, as it is turned straight into an offset into the mosaic.
                for (int j = 0; j < 5; ++j)
                    around[j] = mosaic.data() + bayerhot::Opposite(r - 2 + j, r, kRows) * kCols;
                bayerhot::CleanRow(around, kCols, bayerhot::GreenParity(k.nPattern, r),
                                   clean.data() + static_cast<std::size_t>(r * kCols));
            }
            // If cleaning changed nothing, levels taken from the raw mosaic would match the
            // reference too and the test would prove little.
            int nReplaced = 0;
            for (std::size_t i = 0; i < mosaic.size(); ++i)
                nReplaced += clean[i] != mosaic[i];
            EXPECT_GE(nReplaced, 4) << "the image must hold hot pixels";
            constexpr int kPad = 2;
            CStarImageBuffer padded(kRows + 2 * kPad, kCols + 2 * kPad, spec.nMaxValue);
            // Reflects about the edge sample without repeating it: for 45 rows, -1 gives 1, -2
            // gives 2, 45 gives 43 and 46 gives 42. Parity is kept, so a mirrored sample has the
            // colour its place in the pattern calls for.
            auto mirror = [](int x, int n) { return x < 0 ? -x : x >= n ? 2 * (n - 1) - x : x; };
            for (int r = 0; r < kRows + 2 * kPad; ++r)
                for (int c = 0; c < kCols + 2 * kPad; ++c)
                    padded.At(r, c) =
                        clean[static_cast<std::size_t>(mirror(r - kPad, kRows) * kCols + mirror(c - kPad, kCols))];
            auto pPadded = MakeDoc(padded, k.nPattern, k.nBits);
            CImageMx& ref = *pPadded->m_pImageData->m_pMx;
            const tImageRect crop = mx.m_CropMask.m_rcBounds;
            // The crop {0, 3, 45, 70} becomes {0, 5, 49, 72}: sides on the image's edge move out
            // to the padded edge, so the mirrored samples count as neighbours, and the others
            // shift by the margin.
            ref.m_CropMask.m_rcBounds = {crop.nFirstRow <= 0 ? 0 : crop.nFirstRow + kPad,
                                         crop.nFirstCol <= 0 ? 0 : crop.nFirstCol + kPad,
                                         crop.nEndRow >= kRows ? kRows + 2 * kPad : crop.nEndRow + kPad,
                                         crop.nEndCol >= kCols ? kCols + 2 * kPad : crop.nEndCol + kPad};
            pPadded->m_pImageData->UpdateStatistics(false, false, false);
            // The padded image has other samples and so its own statistics. The range and
            // adjustment of the tested image are copied over them, which has to follow
            // UpdateStatistics, or that call would overwrite the copies.
            ref.m_nBlackUInt = mx.m_nBlackUInt;
            ref.m_nWhiteUInt = mx.m_nWhiteUInt;
            ref.m_nClipMax = mx.m_nClipMax;
            for (int j = 0; j < 3; ++j) {
                ref.m_dMult[j] = mx.m_dMult[j];
                ref.m_nChanOffset[j] = mx.m_nChanOffset[j];
            }
            // From here on the tested image holds the cleaned samples, for the getter calls by the
            // crop's edge. The views were read earlier; read after this point, they would no
            // longer show whether they clean the mosaic themselves.
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) {
                    const std::uint16_t v = clean[static_cast<std::size_t>(r * kCols + c)];
                    if (b8)
                        mx.RowBytes(r)[c] = static_cast<std::uint8_t>(v);
                    else
                        mx.RowWords(r)[c] = v;
                }
            // True when a neighbour within one pixel is in the image but outside the crop. Places
            // beyond the image don't count: with the crop {0, 3, 45, 70}, pixel (0, 20) gives
            // false and is taken from the padded image, while (20, 3) gives true because of column
            // 2.
            auto byCropEdge = [&](int r, int c) {
                for (int rr = std::max(0, r - 1); rr <= std::min(kRows - 1, r + 1); ++rr)
                    for (int cc = std::max(0, c - 1); cc <= std::min(kCols - 1, c + 1); ++cc)
                        if (!mx.m_CropMask.IsInside(rr, cc))
                            return true;
                return false;
            };
            for (bool bStretch : {false, true}) {
                const unsigned nFlags = MXF_GREY | MXF_BAYER | (bStretch ? MXF_STRETCH : 0u);
                for (int r = 0; r < kRows; ++r)
                    for (int c = 0; c < kCols; ++c) {
                        unsigned t[3];
                        // Outside the crop the expected count is 0, which stands for level -1, and
                        // t is then not read. By the crop's edge the getter runs on the cleaned
                        // image itself, elsewhere on the padded one with both coordinates shifted
                        // by the margin.
                        const int n = !mx.m_CropMask.IsInside(r, c) ? 0
                                      : byCropEdge(r, c)
                                          ? mx.GetBayerPixelInts(r, c, t, nFlags, INTERP_BILINEAR, 0)
                                          : ref.GetBayerPixelInts(r + kPad, c + kPad, t, nFlags, INTERP_BILINEAR, 0);
                        const std::size_t i = static_cast<std::size_t>(r), j = static_cast<std::size_t>(c);
                        for (bool bVector : {true, false})
                            ASSERT_EQ(levels[bVector][bStretch][i][j], n ? static_cast<std::int32_t>(t[0]) : -1)
                                << "row " << r << " column " << c << (bStretch ? " stretched" : "")
                                << (bVector ? "" : " scalar");
                    }
            }
        }
}

// Threads that read the rows of one Bayer view at once, each in its own
// order and with rows of a second view in between, read what one thread
// reads.
TEST(LocateStarsProcThreads, BayerLevelsReadOnSeveralThreadsMatchOneThread)
{
    constexpr int kRows = 96, kCols = 120, kThreads = 6;
    const tFieldSpec spec{kRows, kCols, 65535, -1, 2000.0, 40.0, 21};
    const std::vector<tTrueStar> stars = GridStars(kRows, kCols, 24, 5000, 30000, 3.0, 4);
    auto pDoc = MakeDoc(RenderField(spec, stars, {{10, 10}, {50, 61}, {90, 3}}), 2);
    auto pOther = MakeDoc(RenderField({kRows, kCols, 65535, -1, 500.0, 10.0, 22}, {}, {{40, 40}}), 1);
    pDoc->m_pImageData->UpdateStatistics(false, false, false);
    pOther->m_pImageData->UpdateStatistics(false, false, false);
    const CImageDataStarImage image(*pDoc->m_pImageData);
    const CImageDataStarImage other(*pOther->m_pImageData);
    std::vector<std::vector<std::int32_t>> expected(kRows, std::vector<std::int32_t>(kCols));
    // The expected rows are read on this thread before the others start, from the same view that
    // they will share.
    for (int r = 0; r < kRows; ++r)
        image.ReadLevels(r, true, expected[static_cast<std::size_t>(r)].data());

    // The storage is sized in full before the threads start, and each thread writes just the rows
    // under its own index, so the results need no lock.
    std::vector<std::vector<std::vector<std::int32_t>>> got(
        kThreads, std::vector<std::vector<std::int32_t>>(kRows, std::vector<std::int32_t>(kCols)));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<int> rows(kRows);
            // Even threads start from ascending rows and odd ones from descending. Threads 0 and 1
            // keep that order, and 2 to 5 shuffle it with their index as the seed, so the orders
            // are the same in each run.
            for (int r = 0; r < kRows; ++r)
                rows[static_cast<std::size_t>(r)] = t % 2 ? kRows - 1 - r : r;
            if (t >= 2)
                std::shuffle(rows.begin(), rows.end(), std::mt19937(static_cast<unsigned>(t)));
            std::vector<std::int32_t> scratch(kCols);
            for (int r : rows) {
                image.ReadLevels(r, true, got[static_cast<std::size_t>(t)][static_cast<std::size_t>(r)].data());
                other.ReadLevels(r, true, scratch.data());
            }
        });
    // Joining first means the results are complete when they are compared, and the checks
    // themselves run on the test's own thread.
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(got[static_cast<std::size_t>(t)], expected) << "thread " << t;
}
