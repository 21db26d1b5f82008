/*
 * Checks the band renderer against a slow second implementation of the drawing rules. PlanPaint
 * turns a view into a plan, Render runs RenderBand on that plan into a guarded buffer, and
 * ExpectModel compares the packed bytes with what ModelPixel works out for each position. Further
 * tests pin down the thread count, the grey and white areas, the fallbacks of the plan and the
 * shared display cache. A plan points at the images without owning them, so they must outlive it,
 * and changes to the view need a new plan.
 */
#include "view/Render.h"

#include "imagedata/PixelFlags.h"
#include "tests/view/ViewTestImages.h"
#include "view/Zoom.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace {

using tRGB = std::array<std::uint8_t, 3>;
constexpr tRGB kWhite{255, 255, 255};
constexpr tRGB kGrey{200, 200, 200};
constexpr tRGB kBlack{0, 0, 0};

// Returns the pixel red first, although GetDisplayPixel delivers blue first. bRead becomes false
// if the image gave no pixel, and the colour must then be ignored. The image's own interpolation
// is used just for magnified drawing (zoom below -1); otherwise method 2 is passed.
tRGB Display(CImageData& image, int y, int c, unsigned nFlags, int z, bool& bRead)
{
    std::uint8_t bgr[3] = {0, 0, 0};
    const int nMethod = z < -1 ? image.m_nInterpolation : 2;
    bRead = image.GetDisplayPixel(y, c, bgr, nFlags, nMethod) != 0;
    return {bgr[2], bgr[1], bgr[0]};
}

// Kind 1 is an image still being produced, whose rows can be read up to and including its last
// ready row. Columns are not checked: in these tests the largest is 28 + 2 = 30, inside the
// partner's 33.
bool Readable(const CImageData& image, int y)
{
    return y >= 0 && y < image.m_Desc.m_nHeight && (image.m_nKind != 1 || y <= image.m_nLastReadyRow);
}

// One logical pixel, straight from the drawing rules.
tRGB ModelPixel(const tPaintPlan& p, int x, int yl)
{
    CImageData& im = *p.pImage;
    const int y = zoom::ToImage(yl, p.nZoom), c = zoom::ToImage(x, p.nZoom);
    // Tested before readiness, so a position outside the image is white even when the rows above
    // it are not ready yet.
    if (y >= im.m_Desc.m_nHeight || c >= im.m_Desc.m_nWidth)
        return kWhite;
    // The ready-row limit counts just for an image in production; a finished one ignores it.
    const bool bAvail = im.m_nKind != 1 || y <= p.nRowsReady;
    bool bRead = false;
    if (!p.bComposite) {
        if (!bAvail)
            return kGrey;
        const tRGB v = Display(im, y, c, p.nFlags, p.nZoom, bRead);
        if (!bRead)
            return kGrey;
        // Stars blacks out what lies outside the mask, Background what lies inside, hence the
        // comparison with the mode. The mask applies once the row is ready or the stars are
        // located.
        if ((p.mode == ViewStars || p.mode == ViewBackground) && (y <= p.nRowsReady || p.bStarsLocated) &&
            im.m_StarsMask.IsInsideSeq(y, c) != (p.mode == ViewStars))
            return kBlack;
        return v;
    }
    // Every part carries its own flag, because a partner may be shorter or shifted and lack a
    // pixel that the others have.
    bool bSelf = false, bBlue = false, bGreen = false;
    tRGB self{}, blue{}, green{};
    if (bAvail && p.bRed)
        self = Display(im, y, c, p.nFlags, p.nZoom, bSelf);
    // The offsets turn a position in the drawn image into one in the partner. With dy = -3, row 2
    // gives partner row -1, which is not readable.
    if (p.pBlue && Readable(*p.pBlue, y + p.nBlueDy))
        blue = Display(*p.pBlue, y + p.nBlueDy, c + p.nBlueDx, p.nBlueFlags, p.nZoom, bBlue);
    if (p.pGreen && Readable(*p.pGreen, y + p.nGreenDy))
        green = Display(*p.pGreen, y + p.nGreenDy, c + p.nGreenDx, p.nGreenFlags, p.nZoom, bGreen);
    // A single channel shows its image in full colour instead of putting it into one byte. The
    // order is blue, green, then the drawn image.
    if (p.bSingle) {
        if (p.bBlue && bBlue)
            return blue;
        if (p.bGreen && bGreen)
            return green;
        return bSelf ? self : kGrey;
    }
    // The reference arrives as the plan's green partner. Both pixels are needed; with one missing
    // there is no difference to show.
    if (p.mode == ViewDifference) {
        if (!bGreen || !bSelf)
            return kGrey;
        tRGB d;
        for (int i = 0; i < 3; ++i)
            d[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
                std::abs(self[static_cast<std::size_t>(i)] - green[static_cast<std::size_t>(i)]));
        return d;
    }
    // Grey means that no part had a pixel. If at least one had, a missing part counts as 0
    // instead.
    if (!bSelf && !bBlue && !bGreen)
        return kGrey;
    // Taking the first byte of each part is enough, because these composites ask for grey pixels,
    // whose three bytes are equal.
    return {bSelf ? self[0] : std::uint8_t{0}, bGreen ? green[0] : std::uint8_t{0}, bBlue ? blue[0] : std::uint8_t{0}};
}

// Draws the box into a buffer with five spare bytes at the end of each row and returns the rows
// packed without them. A box 29 wide has 87 bytes of pixels in a stride of 92. The fill value 77
// shows any write past the box.
std::vector<std::uint8_t> Render(const tPaintPlan& plan, const tClipBox& clip, int nThreads,
                                 tRenderStats* pStats = nullptr)
{
    const int nStride = clip.Width() * 3 + 5;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(nStride * clip.Height()), 77);
    const tRenderStats stats = RenderBand(plan, clip, buf.data(), nStride, nThreads);
    if (pStats)
        *pStats = stats;
    // Only the box's bytes count; the padding of each row must stay as it was.
    std::vector<std::uint8_t> out;
    for (int r = 0; r < clip.Height(); ++r) {
        const auto* p = buf.data() + r * nStride;
        out.insert(out.end(), p, p + clip.Width() * 3);
        for (int k = clip.Width() * 3; k < nStride; ++k)
            EXPECT_EQ(p[k], 77) << "row " << r << " written past the box";
    }
    return out;
}

// Expects packed rows, red byte first, as Render returns them. Both loops stop after five bad
// pixels, so one broken rule does not flood the output.
void ExpectModel(const tPaintPlan& plan, const tClipBox& clip, const std::vector<std::uint8_t>& out, const char* pWhat)
{
    int nBad = 0;
    for (int yl = clip.nTop; yl < clip.nBottom && nBad < 5; ++yl)
        for (int x = clip.nLeft; x < clip.nRight && nBad < 5; ++x) {
            const tRGB want = ModelPixel(plan, x, yl);
            const std::size_t i = static_cast<std::size_t>(((yl - clip.nTop) * clip.Width() + x - clip.nLeft) * 3);
            const tRGB got{out[i], out[i + 1], out[i + 2]};
            if (want != got) {
                ++nBad;
                ADD_FAILURE() << pWhat << " at (" << x << "," << yl << "): got " << int{got[0]} << "," << int{got[1]}
                              << "," << int{got[2]} << " want " << int{want[0]} << "," << int{want[1]} << ","
                              << int{want[2]};
            }
        }
}

struct tImages {
    std::unique_ptr<CImageData> grey16 = viewtest::MakeImage(1, 16, 37, 29, -1, 1);
    std::unique_ptr<CImageData> rgb8 = viewtest::MakeImage(3, 8, 37, 29, -1, 2);
    std::unique_ptr<CImageData> bayer16 = viewtest::MakeImage(1, 16, 37, 29, 1, 3);
    std::unique_ptr<CImageData> partner = viewtest::MakeImage(3, 16, 30, 33, -1, 4);
    tImages()
    {
        viewtest::RoundCropMask(*rgb8);
        viewtest::SomeStars(*grey16);
        viewtest::SomeStars(*rgb8);
        // The partner differs in size and origin, so that offsets and missing rows get tested:
        // origin (3, -2) becomes dy = -3 and dx = 2.
        partner->m_Desc.m_nOriginRow = 3;
        partner->m_Desc.m_nOriginCol = -2;
        bayer16->m_pMx->m_bDisplayCache = true;
        rgb8->m_pMx->m_bGamma = true;
    }
};

}  // namespace

TEST(RenderBand, MatchesThePerPixelModelOverZoomsModesAndBoxes)
{
    tImages im;
    const int zooms[] = {1, -1, -2, -3, -5, 2, 3, 7};
    // Left, top, right, bottom: the exact image at 1:1, a shifted box, one reaching past the
    // image, a single row of three pixels and a column one pixel wide.
    const tClipBox clips[] = {{0, 0, 29, 37}, {3, 5, 50, 90}, {0, 0, 200, 200}, {10, 11, 13, 12}, {7, 2, 8, 190}};
    struct tSetup {
        CImageData* pImage;
        tViewMode mode;
        bool r, g, b;
        CImageData* pBlue;
        CImageData* pGreen;
        CImageData* pRef;
        const char* pName;
    };
    const tSetup setups[] = {
        {im.grey16.get(), ViewNormal, true, true, true, nullptr, nullptr, nullptr, "grey normal"},
        {im.grey16.get(), ViewStars, true, true, true, nullptr, nullptr, nullptr, "grey stars"},
        {im.rgb8.get(), ViewBackground, true, false, true, nullptr, nullptr, nullptr, "rgb background RB"},
        {im.rgb8.get(), ViewNormal, false, true, false, nullptr, nullptr, nullptr, "rgb green only"},
        {im.bayer16.get(), ViewNormal, true, true, true, nullptr, nullptr, nullptr, "bayer"},
        {im.rgb8.get(), ViewMultiple, true, true, true, im.partner.get(), im.grey16.get(), nullptr, "multiple"},
        {im.rgb8.get(), ViewMultiple, true, true, false, nullptr, im.partner.get(), nullptr, "multiple RG"},
        {im.grey16.get(), ViewMultiple, false, false, true, im.partner.get(), im.partner.get(), nullptr,
         "multiple blue"},
        {im.rgb8.get(), ViewDifference, true, true, false, nullptr, nullptr, im.partner.get(), "difference"},
        {im.rgb8.get(), ViewDifference, false, true, false, nullptr, nullptr, im.partner.get(), "difference G"},
        {im.rgb8.get(), ViewDifference, false, true, true, nullptr, nullptr, im.partner.get(), "difference GB"},
    };
    for (const tSetup& s : setups)
        for (int z : zooms)
            for (const tClipBox& clip : clips) {
                tRenderView view;
                view.pImage = s.pImage;
                view.mode = s.mode;
                view.bRed = s.r;
                view.bGreen = s.g;
                view.bBlue = s.b;
                view.nZoom = z;
                // Lets the stars mask apply to every row in the Stars and Background setups.
                view.bStarsLocated = true;
                view.pBlue = s.pBlue;
                view.pGreen = s.pGreen;
                view.pDiffRef = s.pRef;
                const tPaintPlan plan = PlanPaint(view);
                const std::vector<std::uint8_t> one = Render(plan, clip, 1);
                ExpectModel(plan, clip, one, s.pName);
                // The model has vouched for the single-threaded bytes, so equality is enough to
                // cover four threads.
                EXPECT_EQ(Render(plan, clip, 4), one) << s.pName << " zoom " << z;
            }
}

TEST(RenderBand, FourThreadsFromFortyOneRowsTimesTheMagnification)
{
    auto image = viewtest::MakeImage(1, 16, 300, 20);
    tRenderView view;
    view.pImage = image.get();
    tRenderStats stats;
    // Forty rows stay on one thread; the next case has one row more and gets four.
    Render(PlanPaint(view), {0, 0, 20, 40}, 4, &stats);
    EXPECT_EQ(stats.nThreads, 1);
    Render(PlanPaint(view), {0, 0, 20, 41}, 4, &stats);
    EXPECT_EQ(stats.nThreads, 4);
    // At 3:1 the bottom partial block is drawn first; the rest must reach 40 x 3 rows.
    view.nZoom = -3;
    // Taking off the 2 partial rows leaves 120, which is still too few for four threads; a box of
    // 123 rows has no partial block and gets them.
    Render(PlanPaint(view), {0, 0, 20, 122}, 4, &stats);  // rows 0..121: partial block of 2 rows
    EXPECT_EQ(stats.nPartialRows, 2);
    EXPECT_EQ(stats.nThreads, 1);
    Render(PlanPaint(view), {0, 0, 20, 123}, 4, &stats);
    EXPECT_EQ(stats.nPartialRows, 0);
    EXPECT_EQ(stats.nThreads, 4);
    // An image still being produced is always drawn on the calling thread.
    image->m_nKind = 1;
    Render(PlanPaint(view), {0, 0, 20, 400}, 4, &stats);
    EXPECT_EQ(stats.nThreads, 1);
}

TEST(RenderBand, RowsNotReadyAreGreyAndOutsideIsWhite)
{
    auto image = viewtest::MakeImage(1, 8, 10, 6);
    image->m_nKind = 1;
    tRenderView view;
    view.pImage = image.get();
    // Row 4 itself is ready, since the number names the last ready row and is not a count.
    view.nRowsReady = 4;
    // Two columns and two rows larger than the image, to reach the white area on both sides.
    const tClipBox clip{0, 0, 8, 12};
    const std::vector<std::uint8_t> out = Render(PlanPaint(view), clip, 1);
    auto at = [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>((y * 8 + x) * 3);
        return tRGB{out[i], out[i + 1], out[i + 2]};
    };
    EXPECT_NE(at(0, 4), kGrey);
    EXPECT_EQ(at(0, 5), kGrey);
    EXPECT_EQ(at(5, 9), kGrey);
    EXPECT_EQ(at(6, 0), kWhite);
    EXPECT_EQ(at(0, 10), kWhite);
    // Only the right edge moves; a width that is already 8 stays as it is.
    EXPECT_EQ(RoundClipWidth({3, 0, 8, 1}).nRight, 11);  // 5 wide becomes 8
    EXPECT_EQ(RoundClipWidth({0, 0, 8, 1}).nRight, 8);
}

TEST(RenderPlan, CompositesChooseImagesFlagsAndFallBack)
{
    tImages im;
    tRenderView view;
    view.pImage = im.rgb8.get();
    view.mode = ViewMultiple;
    view.bBlue = false;
    view.pGreen = im.partner.get();
    tPaintPlan plan = PlanPaint(view);
    ASSERT_TRUE(plan.bComposite);
    EXPECT_EQ(plan.pBlue, nullptr);
    EXPECT_EQ(plan.nFlags & MXF_GREY, MXF_GREY);
    // The offset is the drawn image's origin minus the partner's: 0 - 3 = -3 for rows and 0 - (-2)
    // = 2 for columns.
    EXPECT_EQ(plan.nGreenDy, -3);
    EXPECT_EQ(plan.nGreenDx, 2);
    // Only a green partner, red and green on: blue byte 0, green the partner's grey.
    const std::vector<std::uint8_t> out = Render(plan, {5, 5, 6, 6}, 1);
    EXPECT_EQ(out[2], 0);
    std::uint8_t g[3];
    // Pixel (5,5) of the drawn image is (2,7) in the partner.
    ASSERT_TRUE(im.partner->GetDisplayPixel(5 - 3, 5 + 2, g, MXF_GREY, 2));
    EXPECT_EQ(out[1], g[0]);

    // Multiple without partners and Difference without a reference draw Normal.
    view.pGreen = nullptr;
    plan = PlanPaint(view);
    EXPECT_TRUE(plan.bFellBack);
    EXPECT_EQ(plan.mode, ViewNormal);
    EXPECT_FALSE(plan.bComposite);
    view.mode = ViewDifference;
    view.pDiffRef = im.partner.get();
    // A reference whose data has been released counts as no reference.
    im.partner->m_bDataPresent = false;
    EXPECT_TRUE(PlanPaint(view).bFellBack);

    // A released image is drawn in Stars only.
    view.mode = ViewNormal;
    im.rgb8->m_bDataPresent = false;
    EXPECT_EQ(PlanPaint(view).mode, ViewStars);
}

TEST(RenderBand, APartnerRowBeyondItsLastReadyRowIsNotRead)
{
    tImages im;
    im.partner->m_nKind = 1;
    im.partner->m_nLastReadyRow = 10;
    tRenderView view;
    view.pImage = im.grey16.get();
    view.mode = ViewMultiple;
    view.bRed = false;
    view.bBlue = false;
    view.pGreen = im.partner.get();
    const tPaintPlan plan = PlanPaint(view);
    // Partner row = row + dy = row - 3: rows up to 13 show it, later rows are grey.
    const std::vector<std::uint8_t> out = Render(plan, {4, 0, 5, 20}, 1);
    // The box is one pixel wide, so row r starts at byte r x 3. Row 13 reads partner row 10, the
    // last one ready; row 14 would need row 11.
    EXPECT_NE(out[13 * 3], 200);
    EXPECT_EQ(out[14 * 3], 200);
    EXPECT_EQ(out[19 * 3], 200);
    ExpectModel(plan, {4, 0, 5, 20}, out, "partner in production");
}

// Four drawing threads storing into one display cache give the bytes of one thread.
TEST(RenderBandThreads, CachedRawImageDrawsTheSameOnFourThreads)
{
    auto raw = viewtest::MakeImage(1, 16, 160, 90, 3);
    raw->m_pMx->m_bDisplayCache = true;
    tRenderView view;
    view.pImage = raw.get();
    view.nZoom = -2;
    // Just the flag was set on this image; making the plan is what allocates the cache storage, as
    // the next line checks.
    const tPaintPlan plan = PlanPaint(view);
    ASSERT_TRUE(raw->m_pMx->HasCacheBytes());
    // At 2:1 the image covers 180 x 320, so the box also takes in ten white columns and rows.
    const tClipBox clip{0, 0, 190, 330};
    tRenderStats stats;
    const std::vector<std::uint8_t> cold = Render(plan, clip, 4, &stats);
    EXPECT_EQ(stats.nThreads, 4);
    // The second run finds the entries stored by the first, which tests reading the cache; the
    // first tested filling it.
    const std::vector<std::uint8_t> warm = Render(plan, clip, 4);
    // Without this the single-threaded run would reuse the entries of the four threads instead of
    // computing its own.
    raw->m_pMx->ClearDisplayCache();
    EXPECT_EQ(Render(plan, clip, 1), cold);
    EXPECT_EQ(warm, cold);
}
