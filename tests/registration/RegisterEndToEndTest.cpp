// Star location, the registration map and Register one after the other on
// rendered star fields: the stars of the registered frame must lie on the
// reference stars.
#include "registration/workers/Register.h"

#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "registration/workers/BuildRegMap.h"
#include "registration/workers/DocRegMap.h"
#include "registration/workers/DocRegister.h"
#include "registration/stars/ImageDataStarImage.h"
#include "registration/workers/LocateStars.h"
#include "tests/registration/LocatedFields.h"
#include "tests/registration/StarFieldImage.h"
#include "tests/support/FakeAppServices.h"
#include "tests/registration/StarQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

namespace {

constexpr int kRows = 900;
constexpr int kCols = 1100;

// The frame's view of the sky: rotated by 1 degree and shifted about the
// centre, then bent radially by k.
CVector TrueMapping(const CVector& p, double k, bool bMirror)
{
    const double a = std::numbers::pi / 180.0;
    const CVector c{kRows / 2.0, kCols / 2.0};
    const double r = p.dRow - c.dRow, q = p.dCol - c.dCol;
    const double rr = std::cos(a) * r - std::sin(a) * q + 12.0;
    const double qq = std::sin(a) * r + std::cos(a) * q - 8.0;
    const double f = 1.0 + k * (rr * rr + qq * qq);
    const CVector m{c.dRow + f * rr, c.dCol + f * qq};
    return bMirror ? CVector{m.dRow, kCols - m.dCol} : m;
}

CStarImageBuffer ToBuffer(const CImageMx& mx)
{
    CStarImageBuffer b(mx.m_nRows, mx.m_nCols, 65535);
    for (int r = 0; r < mx.m_nRows; ++r)
        for (int c = 0; c < mx.m_nCols; ++c) {
            std::uint16_t v[3];
            mx.GetPixelWords(r, c, v, MXF_RGB, 0);
            b.At(r, c) = v[0];
        }
    b.ComputeStatistics();
    return b;
}

struct tDoc {
    CQuenMarkDocData doc;
    std::unique_ptr<CImageData> pImage;
};

bool Locate(tDoc& d, const IStarImage& image)
{
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation | DefaultsMatching | DefaultsRegister);
    d.doc.EnsureStarParms(defaults);
    d.doc.EnsureMatchParms(defaults);
    CFakeAppServices app;
    tOpnThreadParms parms;
    parms.m_pDocument = &d.doc;
    parms.m_pApp = &app;
    parms.m_nProcessors = 4;
    parms.ResetForStart(false);
    tStarsMaskSpans mask;
    bool bHasMask = false;
    return LocateStars(parms, image, mask, bHasMask) == OpnOk;
}

class COneGroup : public IImageGroups {
public:
    std::optional<int> GroupOf(int) const override { return 0; }
};

class CResult : public IRegisterResultDoc, public IOpnRecord {
public:
    std::unique_ptr<CImageData> pImage;
    tOpnDocRec source;
    std::unique_ptr<CDisplaceFn> pFn;
    std::string Title() const override { return "Registered"; }
    CImageData* Image() override { return pImage.get(); }
    IOpnRecord* GetOpnRec() override { return this; }
    void SetDisplaceFn(std::unique_ptr<CDisplaceFn> p) override { pFn = std::move(p); }
    tOpnDocRec* FindDocRec(int nRole, int) override { return nRole == 2 || nRole == 0 ? &source : nullptr; }
};

// Registers a frame rendered through the mapping onto the reference and
// returns the RMS distance of the registered frame's stars from the true
// reference positions (stars away from the edges, paired within 2 px).
double RegisteredResidual(double k, int nDisplaceFn, int* pPaired, bool bMirror = false)
{
    const std::vector<tTrueStar> refStars = GridStars(kRows, kCols, 28, 800.0, 20000.0, 3.0, 11);
    std::vector<tTrueStar> frameStars;
    for (const tTrueStar& s : refStars) {
        const CVector q = TrueMapping({s.dRow, s.dCol}, k, bMirror);
        frameStars.push_back({q.dRow, q.dCol, s.dPeak, s.dFwhm});
    }
    tFieldSpec spec;
    spec.nRows = kRows;
    spec.nCols = kCols;
    spec.nSeed = 3;
    const CStarImageBuffer refBuffer = RenderField(spec, refStars);
    spec.nSeed = 4;
    const CStarImageBuffer frameBuffer = RenderField(spec, frameStars);

    tDoc ref, frame;
    ref.doc.m_nImageIndex = 0;
    frame.doc.m_nImageIndex = 1;
    EXPECT_TRUE(Locate(ref, refBuffer));
    EXPECT_TRUE(Locate(frame, frameBuffer));
    ref.pImage = ImageDataOf(refBuffer);
    frame.pImage = ImageDataOf(frameBuffer);

    CDocRegMap refAdapter(ref.doc, *ref.pImage), frameAdapter(frame.doc, *frame.pImage);
    COneGroup groups;
    CFakeAppServices app;
    tOpnThreadParms parms;
    parms.m_pApp = &app;
    parms.m_nProcessors = 4;
    parms.ResetForStart(false);
    tBuildRegMapData data{{&refAdapter}, &frameAdapter, &groups};
    EXPECT_EQ(BuildRegMap(parms, data), OpnOk);
    if (!frame.doc.m_bHasRegMap)
        return 1e9;

    CDocRegisterSource source(frame.doc, frame.pImage.get());
    CResult result;
    result.source.nRole = 2;
    result.source.pDoc = &source;
    result.source.strTitle = "frame";
    result.source.parms = frame.doc.m_OpnParms;
    result.source.parms.m_nDisplaceFn = nDisplaceFn;
    // The result covers the reference frame.
    CImageDesc d(ref.pImage->m_Desc);
    d.m_nOriginRow = frame.doc.m_ptRegOffset[0];
    d.m_nOriginCol = frame.doc.m_ptRegOffset[1];
    result.pImage = std::make_unique<CImageData>(1, &d, tCoreSettings{});
    parms.ResetForStart(false);
    EXPECT_EQ(Register(parms, result), OpnOk);

    tDoc registered;
    const CStarImageBuffer outBuffer = ToBuffer(*result.pImage->m_pMx);
    EXPECT_TRUE(Locate(registered, outBuffer));
    double dSum = 0.0;
    int nPaired = 0;
    const CCentroidAry& stars = registered.doc.m_Stars;
    for (int i = 0; i < stars.GetRowCount(); ++i)
        for (const CStarInfo& s : stars.GetRow(i)) {
            if (s.m_dRow < 15 || s.m_dRow > kRows - 15 || s.m_dCol < 15 || s.m_dCol > kCols - 15)
                continue;
            double dBest = 1e9;
            for (const tTrueStar& t : refStars)
                dBest = std::min(dBest, std::hypot(s.m_dRow - t.dRow, s.m_dCol - t.dCol));
            if (dBest < 2.0) {
                dSum += dBest * dBest;
                ++nPaired;
            }
        }
    *pPaired = nPaired;
    return nPaired ? std::sqrt(dSum / nPaired) : 1e9;
}

// Largest distance, over the reference stars away from the edges, between
// where the frame's registration map puts them and where they truly lie.
double MapError(const CRegMap& map, const std::vector<tTrueStar>& refStars)
{
    double dWorst = 0.0;
    for (const tTrueStar& s : refStars) {
        if (s.dRow < 40 || s.dRow > kRows - 40 || s.dCol < 40 || s.dCol > kCols - 40)
            continue;
        const CVector p = map.Forward().Apply({s.dRow, s.dCol});
        const CVector t = TrueMapping({s.dRow, s.dCol}, 0.0, false);
        dWorst = std::max(dWorst, std::hypot(p.dRow - t.dRow, p.dCol - t.dCol));
    }
    return dWorst;
}

}  // namespace

// Bayer frames of one sensor share its hot pixels. Demosaicing spreads each
// into a small bright blob at the same place in both frames, which would
// match as the identity if star location took them for stars.
TEST(RegisterEndToEnd, BayerPairWithHotPixelsIsMappedOnItsStars)
{
    const std::vector<tTrueStar> refStars = GridStars(kRows, kCols, 40, 800.0, 20000.0, 3.0, 5);
    std::vector<tTrueStar> frameStars;
    for (const tTrueStar& s : refStars) {
        const CVector q = TrueMapping({s.dRow, s.dCol}, 0.0, false);
        frameStars.push_back({q.dRow, q.dCol, s.dPeak, s.dFwhm});
    }
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> row(0, kRows - 1), col(0, kCols - 1);
    std::vector<std::pair<int, int>> hot(400);
    for (auto& [r, c] : hot)
        r = row(rng), c = col(rng);

    tFieldSpec spec;
    spec.nRows = kRows;
    spec.nCols = kCols;
    spec.nBayer = 0;
    spec.nSeed = 3;
    const CStarImageBuffer refBuffer = RenderField(spec, refStars, hot);
    spec.nSeed = 4;
    const CStarImageBuffer frameBuffer = RenderField(spec, frameStars, hot);

    tDoc ref, frame;
    ref.doc.m_nImageIndex = 0;
    frame.doc.m_nImageIndex = 1;
    ref.pImage = ImageDataOf(refBuffer, spec.nBayer);
    frame.pImage = ImageDataOf(frameBuffer, spec.nBayer);
    ASSERT_TRUE(Locate(ref, CImageDataStarImage(*ref.pImage, 4)));
    ASSERT_TRUE(Locate(frame, CImageDataStarImage(*frame.pImage, 4)));
    // No star of either frame sits on a hot pixel away from the true stars.
    auto nearTrueStar = [](const std::vector<tTrueStar>& truth, int r, int c) {
        return std::any_of(truth.begin(), truth.end(), [&](const tTrueStar& t) {
            return std::hypot(t.dRow - (r + 0.5), t.dCol - (c + 0.5)) < 6.0;
        });
    };
    const std::pair<const tDoc*, const std::vector<tTrueStar>*> frames[] = {{&ref, &refStars}, {&frame, &frameStars}};
    for (const auto& [d, truth] : frames) {
        const CCentroidAry& stars = d->doc.m_Stars;
        for (auto [r, c] : hot) {
            if (!nearTrueStar(*truth, r, c)) {
                EXPECT_EQ(FindNearestStar(stars, {r, c}, -1.0, 1.5, true), nullptr) << r << "," << c;
            }
        }
    }

    CDocRegMap refAdapter(ref.doc, *ref.pImage), frameAdapter(frame.doc, *frame.pImage);
    COneGroup groups;
    CFakeAppServices app;
    tOpnThreadParms parms;
    parms.m_pApp = &app;
    parms.m_nProcessors = 4;
    parms.ResetForStart(false);
    tBuildRegMapData data{{&refAdapter}, &frameAdapter, &groups};
    ASSERT_EQ(BuildRegMap(parms, data), OpnOk);
    ASSERT_TRUE(frame.doc.m_bHasRegMap);
    ASSERT_NE(frame.doc.m_pRegMap, nullptr);
    EXPECT_LT(MapError(*frame.doc.m_pRegMap, refStars), 0.5);
}

TEST(RegisterEndToEnd, StarsOfTheRegisteredFrameLieOnTheReference)
{
    int nPaired = 0;
    const double dRms = RegisteredResidual(0.0, 0, &nPaired);
    EXPECT_GT(nPaired, 800);
    EXPECT_LT(dRms, 0.1);
}

// Radial distortion of about 6 px at the corners: the spline of local
// shifts takes it out, a similarity cannot.
TEST(RegisterEndToEnd, RadialDistortionIsRemovedBelowAFifthOfAPixel)
{
    const double k = 6.0 / std::pow(std::hypot(kRows / 2.0, kCols / 2.0), 3);
    int nPaired = 0;
    const double dSpline = RegisteredResidual(k, 0, &nPaired);
    EXPECT_GT(nPaired, 800);
    EXPECT_LT(dSpline, 0.2);
    const double dSimilarity = RegisteredResidual(k, 4, &nPaired);
    EXPECT_GT(dSimilarity, 0.5);
    std::printf("residual: spline %.3f px, similarity %.3f px\n", dSpline, dSimilarity);
}

// A frame seen mirrored (a flipped camera) is matched mirrored; the spline
// and the cubic polynomial both bring its stars back onto the reference.
TEST(RegisterEndToEnd, MirroredFrameIsRegistered)
{
    const double k = 3.0 / std::pow(std::hypot(kRows / 2.0, kCols / 2.0), 3);
    for (int nCode : {0, 1}) {
        int nPaired = 0;
        const double dRms = RegisteredResidual(k, nCode, &nPaired, true);
        EXPECT_GT(nPaired, 800) << nCode;
        EXPECT_LT(dRms, 0.2) << nCode;
    }
}
