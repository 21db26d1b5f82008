// Painting an image view: the band renderer and the plan of a paint.

#include "view/Render.h"

#include "imagedata/ImageData.h"
#include "imagedata/PixelFlags.h"
#include "view/Zoom.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t kWhite = 255;
// The same grey also marks a composite pixel for which no image supplies a value.
constexpr std::uint8_t kNotReady = 200;

// Accepts null, because the flag helpers are called before or without an image.
bool IsRaw(const CImageData* p)
{
    return p && IsBayerImage(*p);
}
// The kind is an atomic, as another thread may finish the image while it is being painted. Row
// limits matter only in this state.
bool InProduction(const CImageData& image)
{
    return image.m_nKind.load() == 1;
}

// The display bytes of a run of image columns of one row: nCount columns
// from nFirstCol, nStep apart. inside[i] is the getter's result (0 outside
// the crop mask or the image).
void FetchRow(CImageData& image, int nRow, int nFirstCol, int nStep, int nCount, std::uint8_t* bgr,
              std::uint8_t* inside, unsigned nFlags, int nMethod, CImageData::tDisplayMemo* pMemo)
{
    image.GetDisplayRow(nRow, nFirstCol, nStep, nCount, bgr, inside, nFlags, nMethod, pMemo);
}

// One image's row as read by a composite: unreadable as a whole when the
// row lies outside the image or beyond the last row an operation has
// finished.
bool RowReadable(const CImageData& image, int nRow)
{
    // A partner's row arrives here already shifted by its offset, so it can be negative or past
    // the last row.
    if (nRow < 0 || nRow >= image.m_Desc.m_nHeight)
        return false;
    return !InProduction(image) || nRow <= image.m_nLastReadyRow.load();
}

// The image's own interpolation choice counts only from 2:1 magnification upwards (z of -2 or
// less). At 1:1 and when reducing, bilinear is used whatever the image says.
int MethodFor(const CImageData& image, int z)
{
    return z < -1 ? image.m_nInterpolation : INTERP_BILINEAR;
}

// Scratch rows of one rendering thread.
struct tScratch {
    // The colour rows hold three bytes per distinct image column (blue, green, red), the In rows
    // one flag per column.
    std::vector<std::uint8_t> self, selfIn, blue, blueIn, green, greenIn;
    // Display bytes by sample value, for the length of one band.
    CImageData::tDisplayMemo selfMemo, blueMemo, greenMemo;
    void Size(std::size_t n)
    {
        for (auto* v : {&self, &blue, &green})
            v->resize(3 * n);
        for (auto* v : {&selfIn, &blueIn, &greenIn})
            v->resize(n);
    }
};

// Draws rows of one clip box into the caller's buffer. Everything the rendering methods share is
// set in the constructor and then only read, and each RenderRows call owns its scratch. That is
// what lets several threads use one renderer, provided they are given different rows.
class CBandRenderer {
public:
    // The plan is kept by reference and must outlive the renderer; the clip box is copied.
    CBandRenderer(const tPaintPlan& plan, const tClipBox& clip, std::uint8_t* pBuffer, int nStride)
        : m_Plan(plan), m_Clip(clip), m_pBuffer(pBuffer), m_nStride(nStride), m_Image(*plan.pImage)
    {
        const int z = plan.nZoom;
        m_nHeight = m_Image.m_Desc.m_nHeight;
        m_nWidth = m_Image.m_Desc.m_nWidth;
        // The distinct image columns of the box: contiguous when
        // magnifying, every z-th when reducing.
        if (clip.Width() > 0) {
            m_nFirstCol = zoom::ToImage(clip.nLeft, z);
            m_nColStep = z > 0 ? z : 1;
            const int nLastCol = zoom::ToImage(clip.nRight - 1, z);
            // Both ends count: image columns 10 to 28 in steps of 3 are 18 / 3 + 1 = 7 distinct
            // columns.
            m_nCols = (nLastCol - m_nFirstCol) / m_nColStep + 1;
            // Columns at or beyond the width are white and never read.
            m_nReadCols = 0;
            // With those 7 columns and an image width of 24, columns 10, 13, 16, 19 and 22 are
            // read and the last two stay white. Zero remains when the first column is already
            // beyond the width.
            while (m_nReadCols < m_nCols && m_nFirstCol + m_nReadCols * m_nColStep < m_nWidth)
                ++m_nReadCols;
        }
        // Taken once, so that all rows of this renderer follow the same rule even if the image is
        // finished meanwhile.
        m_bInProduction = InProduction(m_Image);
    }

    // Renders logical rows from b upwards in blocks of nRowStep rows.
    void RenderRows(int nRowStep, int b) const
    {
        tScratch scratch;
        scratch.Size(static_cast<std::size_t>(std::max(m_nCols, 1)));
        // The walk goes up the box, and b should be the lowest row showing its image row, because
        // copies are made only to the rows above it. At magnification 3, b = 5 computes image row
        // 1 and copies it to rows 4 and 3.
        while (b >= m_Clip.nTop) {
            const int y = zoom::ToImage(b, m_Plan.nZoom);
            std::uint8_t* pRow = RowPtr(b);
            if (m_Plan.bComposite)
                CompositeRow(y, pRow, scratch);
            else
                ImageRow(y, pRow, scratch);
            // Every following row that shows the same image row is a copy.
            int e = 1;
            while (b - e >= m_Clip.nTop && zoom::ToImage(b - e, m_Plan.nZoom) == y) {
                // Only the pixels of the clip width are copied; any stride bytes after them are
                // left as they are.
                std::memcpy(RowPtr(b - e), pRow, static_cast<std::size_t>(m_Clip.Width()) * 3);
                ++e;
            }
            // The step may be larger than one block: the four drawing threads pass 4 x n and so
            // skip the blocks of the others.
            b -= nRowStep;
        }
    }

private:
    // b is a logical view row, while the buffer begins at the top of the clip. The cast comes
    // before the multiplication, so a large offset is not computed in int.
    std::uint8_t* RowPtr(int b) const { return m_pBuffer + static_cast<std::ptrdiff_t>(b - m_Clip.nTop) * m_nStride; }

    // Writes the colour of distinct column j to every logical column that shows it.
    void Put(std::uint8_t* pRow, int j, std::uint8_t r, std::uint8_t g, std::uint8_t bl) const
    {
        const int z = m_Plan.nZoom;
        // From 1:1 on, each distinct column fills one logical column, so j is directly the pixel's
        // place in the row.
        if (z >= -1) {
            std::uint8_t* p = pRow + 3 * j;
            p[0] = r;
            p[1] = g;
            p[2] = bl;
            return;
        }
        int x0, x1;
        if (z < 0) {
            // At z = -3 image column 4 covers logical columns 12 to 14. If the clip starts at 13
            // only 13 and 14 are written; without the two limits, a pixel cut by the clip edge
            // would be written outside its row.
            const int c = m_nFirstCol + j;
            x0 = std::max(c * -z, m_Clip.nLeft);
            x1 = std::min((c + 1) * -z, m_Clip.nRight);
        } else {
            x0 = m_Clip.nLeft + j;
            x1 = x0 + 1;
        }
        for (int x = x0; x < x1; ++x) {
            std::uint8_t* p = pRow + 3 * (x - m_Clip.nLeft);
            p[0] = r;
            p[1] = g;
            p[2] = bl;
        }
    }
    void PutGrey(std::uint8_t* pRow, int j, std::uint8_t v) const { Put(pRow, j, v, v, v); }
    // The getter delivers blue first and the buffer wants red first, hence the reversed indices.
    void PutBGR(std::uint8_t* pRow, int j, const std::uint8_t* bgr) const { Put(pRow, j, bgr[2], bgr[1], bgr[0]); }

    void FillWhite(std::uint8_t* pRow) const
    {
        std::memset(pRow, kWhite, static_cast<std::size_t>(m_Clip.Width()) * 3);
    }

    // White goes down first, so the columns past the image's right edge need no further work. The
    // readable columns are then overwritten with grey, black or the image's colours.
    void ImageRow(int y, std::uint8_t* pRow, tScratch& s) const
    {
        FillWhite(pRow);
        if (y >= m_nHeight || y < 0)
            return;
        // Uses the row count frozen in the plan instead of the image's live counter, so one paint
        // is consistent from top to bottom.
        const bool bAvailable = !m_bInProduction || y <= m_Plan.nRowsReady;
        if (!bAvailable) {
            for (int j = 0; j < m_nReadCols; ++j)
                PutGrey(pRow, j, kNotReady);
            return;
        }
        const tViewMode mode = m_Plan.mode;
        // The star mask is consulted only for rows within the ready count or once stars have been
        // located. Until then Stars and Background show the pixels unmasked.
        const bool bMasking = mode != ViewNormal && (y <= m_Plan.nRowsReady || m_Plan.bStarsLocated);
        FetchRow(m_Image, y, m_nFirstCol, m_nColStep, m_nReadCols, s.self.data(), s.selfIn.data(), m_Plan.nFlags,
                 MethodFor(m_Image, m_Plan.nZoom), &s.selfMemo);
        const CStarsMask& stars = m_Image.m_StarsMask;
        for (int j = 0; j < m_nReadCols; ++j) {
            // The crop test comes before the star test, so a pixel outside the crop mask is grey
            // in every mode and not black.
            if (!s.selfIn[static_cast<std::size_t>(j)]) {
                PutGrey(pRow, j, kNotReady);
                continue;
            }
            if (bMasking && (mode == ViewStars || mode == ViewBackground)) {
                const bool bStar = stars.IsInsideSeq(y, m_nFirstCol + j * m_nColStep);
                // In Stars a pixel outside the stars is blackened, in Background a pixel inside
                // one; in both cases the two booleans differ.
                if (bStar != (mode == ViewStars)) {
                    PutGrey(pRow, j, 0);
                    continue;
                }
            }
            PutBGR(pRow, j, s.self.data() + 3 * j);
        }
    }

    // Reads a partner's row at this image's row y, shifted by its offsets;
    // false when the row cannot be read at all.
    bool FetchPartner(CImageData* p, int dy, int dx, unsigned nFlags, int y, std::uint8_t* bgr, std::uint8_t* in,
                      CImageData::tDisplayMemo* pMemo) const
    {
        if (!p || !RowReadable(*p, y + dy))
            return false;
        // The shifted columns may start before or run past the partner's own. Such columns come
        // back with their inside flag 0, so the column count can stay that of this image.
        FetchRow(*p, y + dy, m_nFirstCol + dx, m_nColStep, m_nReadCols, bgr, in, nFlags, MethodFor(*p, m_Plan.nZoom),
                 pMemo);
        return true;
    }

    // Up to three images are read for the same point, then merged column by column. A partner is
    // still drawn where this image's own row is not ready or its red switch is off.
    void CompositeRow(int y, std::uint8_t* pRow, tScratch& s) const
    {
        FillWhite(pRow);
        if (y >= m_nHeight || y < 0)
            return;
        const tPaintPlan& pl = m_Plan;
        const bool bAvailable = !m_bInProduction || y <= pl.nRowsReady;
        // Availability first: a row not ready is never read.
        const bool bSelf = bAvailable && pl.bRed;
        if (bSelf)
            FetchRow(m_Image, y, m_nFirstCol, m_nColStep, m_nReadCols, s.self.data(), s.selfIn.data(), pl.nFlags,
                     MethodFor(m_Image, pl.nZoom), &s.selfMemo);
        const bool bBlue = FetchPartner(pl.pBlue, pl.nBlueDy, pl.nBlueDx, pl.nBlueFlags, y, s.blue.data(),
                                        s.blueIn.data(), &s.blueMemo);
        bool bGreen;
        const std::uint8_t* green = s.green.data();
        const std::uint8_t* greenIn = s.greenIn.data();
        // When one image serves both green and blue with equal flags and offsets, its row is
        // fetched once and read through the green pointers as well.
        if (pl.pGreen && pl.pGreen == pl.pBlue && pl.nGreenFlags == pl.nBlueFlags && pl.nGreenDy == pl.nBlueDy &&
            pl.nGreenDx == pl.nBlueDx) {
            bGreen = bBlue;
            green = s.blue.data();
            greenIn = s.blueIn.data();
        } else {
            bGreen = FetchPartner(pl.pGreen, pl.nGreenDy, pl.nGreenDx, pl.nGreenFlags, y, s.green.data(),
                                  s.greenIn.data(), &s.greenMemo);
        }
        const std::uint8_t* self = s.self.data();
        for (int j = 0; j < m_nReadCols; ++j) {
            const auto u = static_cast<std::size_t>(j);
            // The row result is tested first: after a skipped fetch the scratch still holds an
            // earlier row's bytes and flags.
            const bool bSelfOk = bSelf && s.selfIn[u];
            const bool bBlueOk = bBlue && s.blueIn[u];
            const bool bGreenOk = bGreen && greenIn[u];
            // One image is shown in its full colours. PlanPaint has already dropped the partners
            // whose switch is off, and with no switch on the pixel is grey.
            if (pl.bSingle) {
                if (pl.bBlue && bBlueOk)
                    PutBGR(pRow, j, s.blue.data() + 3 * j);
                else if (pl.bGreen && bGreenOk)
                    PutBGR(pRow, j, green + 3 * j);
                else if (bSelfOk)
                    PutBGR(pRow, j, self + 3 * j);
                else
                    PutGrey(pRow, j, kNotReady);
            } else if (pl.mode == ViewDifference) {
                // Both images must supply the pixel. The difference is taken between display
                // bytes, not samples, without sign: 40 against 65 gives 25.
                if (bGreenOk && bSelfOk) {
                    const std::uint8_t* a = self + 3 * j;
                    const std::uint8_t* r = green + 3 * j;
                    auto diff = [](int p, int q) { return static_cast<std::uint8_t>(p > q ? p - q : q - p); };
                    Put(pRow, j, diff(a[2], r[2]), diff(a[1], r[1]), diff(a[0], r[0]));
                } else {
                    PutGrey(pRow, j, kNotReady);
                }
            } else {
                // Here the rows were fetched as grey, so the first byte of each triple is the
                // image's value for its channel. An image without a value contributes 0; the pixel
                // turns grey only if all three are missing.
                if (bSelfOk || bBlueOk || bGreenOk)
                    Put(pRow, j, bSelfOk ? self[3 * j] : 0, bGreenOk ? green[3 * j] : 0, bBlueOk ? s.blue[3 * u] : 0);
                else
                    PutGrey(pRow, j, kNotReady);
            }
        }
    }

    const tPaintPlan& m_Plan;
    tClipBox m_Clip;
    std::uint8_t* m_pBuffer;
    int m_nStride;
    CImageData& m_Image;
    int m_nHeight = 0, m_nWidth = 0;
    int m_nFirstCol = 0, m_nColStep = 1, m_nCols = 0, m_nReadCols = 0;
    bool m_bInProduction = false;
};

}  // namespace

// A width of 5 becomes 8, and 8 stays 8. An empty or inverted box gets width 0.
tClipBox RoundClipWidth(const tClipBox& clip)
{
    tClipBox rc = clip;
    const int w = std::max(clip.Width(), 0);
    rc.nRight = clip.nLeft + (w + 3) / 4 * 4;
    return rc;
}

unsigned ImagePaintFlags(const tRenderView& view)
{
    unsigned n = (view.bRed ? MXF_RED : 0u) | (view.bGreen ? MXF_GREEN : 0u) | (view.bBlue ? MXF_BLUE : 0u);
    // Exactly one switch counts as single; with none on, no channel flag is set either.
    if (int{view.bRed} + view.bGreen + view.bBlue == 1)
        n |= MXF_SINGLE;
    if (view.bRawAsRGB && IsRaw(view.pImage))
        n |= MXF_BAYER;
    return n;
}

// The steps depend on each other: the mode is settled first, then the channel switches, then which
// partners are kept, and only then flags and offsets, which are derived from those results.
tPaintPlan PlanPaint(const tRenderView& view)
{
    tPaintPlan plan;
    plan.pImage = view.pImage;
    plan.nZoom = zoom::Normalise(view.nZoom);
    plan.nRowsReady = view.nRowsReady;
    plan.bStarsLocated = view.bStarsLocated;
    plan.bRed = view.bRed;
    plan.bGreen = view.bGreen;
    plan.bBlue = view.bBlue;
    plan.mode = view.mode;
    // A plan without an image makes RenderBand return before it touches the buffer.
    if (!view.pImage)
        return plan;
    CImageData& image = *view.pImage;
    image.SetDisplayLevels(view.bRawAsRGB);
    // A released image is drawn around its stars only.
    if (!image.m_bDataPresent)
        plan.mode = ViewStars;

    // The tests look at the plan's mode, so a released image, already switched to Stars, cannot
    // become a composite. Multiple needs at least one partner, Difference the data of both images.
    bool bComposite = false;
    if (plan.mode == ViewMultiple)
        bComposite = view.pBlue || view.pGreen;
    else if (plan.mode == ViewDifference)
        bComposite = view.pDiffRef && image.m_bDataPresent && view.pDiffRef->m_bDataPresent;
    if ((plan.mode == ViewMultiple || plan.mode == ViewDifference) && !bComposite) {
        plan.mode = ViewNormal;
        plan.bFellBack = true;
        plan.bRed = plan.bGreen = plan.bBlue = true;
    }
    // ImagePaintFlags reads the switches from a view, so a copy carries the ones the fallback may
    // have turned on. The caller's view stays unchanged.
    tRenderView v = view;
    v.bRed = plan.bRed;
    v.bGreen = plan.bGreen;
    v.bBlue = plan.bBlue;
    if (!bComposite) {
        plan.nFlags = ImagePaintFlags(v);
        return plan;
    }

    plan.bComposite = true;
    CImageData* pBlue = plan.mode == ViewMultiple ? (v.bBlue ? view.pBlue : nullptr) : nullptr;
    // Difference takes its reference in the green slot, whatever the green switch says at this
    // point.
    CImageData* pGreen = plan.mode == ViewMultiple ? (v.bGreen ? view.pGreen : nullptr) : view.pDiffRef;
    plan.bSingle = int{v.bRed} + v.bGreen + v.bBlue <= 1;
    // This matters for Difference: with only red on the reference is dropped and this image
    // appears alone, with only green on the reference appears alone.
    if (plan.bSingle) {
        if (!v.bBlue)
            pBlue = nullptr;
        if (!v.bGreen)
            pGreen = nullptr;
    }
    if (pBlue)
        pBlue->SetDisplayLevels(pBlue->m_bShowColour);
    // An image serving as both partners has its levels set once.
    if (pGreen && pGreen != pBlue)
        pGreen->SetDisplayLevels(pGreen->m_bShowColour);
    // A single image and a difference need all three channels; in Multiple each image supplies one
    // grey value for its colour.
    const bool bFull = plan.bSingle || plan.mode == ViewDifference;
    const unsigned nChannels = bFull ? MXF_RGB : MXF_GREY;
    auto flagsOf = [&](const CImageData* p, bool bRawAsRGB) -> unsigned {
        if (!p)
            return 0;
        return nChannels | (bRawAsRGB && IsRaw(p) ? MXF_BAYER : 0u);
    };
    plan.nFlags = flagsOf(&image, view.bRawAsRGB);
    plan.pBlue = pBlue;
    plan.pGreen = pGreen;
    plan.nBlueFlags = flagsOf(pBlue, pBlue && pBlue->m_bShowColour);
    plan.nGreenFlags = flagsOf(pGreen, pGreen && pGreen->m_bShowColour);
    if (pBlue) {
        // With this image's origin row at 100 and the partner's at 90 the offset is 10, so row 5
        // here is row 15 there.
        plan.nBlueDy = image.m_Desc.m_nOriginRow - pBlue->m_Desc.m_nOriginRow;
        plan.nBlueDx = image.m_Desc.m_nOriginCol - pBlue->m_Desc.m_nOriginCol;
    }
    if (pGreen) {
        plan.nGreenDy = image.m_Desc.m_nOriginRow - pGreen->m_Desc.m_nOriginRow;
        plan.nGreenDx = image.m_Desc.m_nOriginCol - pGreen->m_Desc.m_nOriginCol;
    }
    return plan;
}

tRenderStats RenderBand(const tPaintPlan& plan, const tClipBox& clip, std::uint8_t* pBuffer, int nStride,
                        int nMaxThreads)
{
    tRenderStats stats;
    if (!plan.pImage || clip.Width() <= 0 || clip.Height() <= 0)
        return stats;
    const CBandRenderer renderer(plan, clip, pBuffer, nStride);
    const int n = zoom::Magnification(plan.nZoom);
    int r = clip.nBottom - 1;
    // A partial block at the bottom when magnifying: its rows share one
    // image row; after it every block starts on a multiple of n.
    if (plan.nZoom < 0) {
        // With n = 3 and r = 7, v is 2: rows 6 and 7 belong to an incomplete block, and r moves to
        // 5, the last row of a whole one. v equal to n means the bottom block is already complete.
        const int v = r % n + 1;
        if (v < n) {
            renderer.RenderRows(v, r);
            // The clip may be shorter than the partial block, so the count is limited to the rows
            // it has.
            stats.nPartialRows = std::min(v, r - clip.nTop + 1);
            r -= v;
        }
    }
    if (r < clip.nTop)
        return stats;
    // Fewer than four allowed threads means none are started, never two or three. Short bands and
    // images in production are also drawn on the calling thread.
    if (nMaxThreads < 4 || InProduction(*plan.pImage) || r - clip.nTop < 40 * n) {
        renderer.RenderRows(n, r);
        return stats;
    }
    // Four threads, thread k rendering every fourth block of n rows.
    std::vector<std::thread> threads;
    bool bFailed = false;
    for (int k = 0; k < 4; ++k) {
        try {
            // With n = 2 and r = 99 the threads start at rows 99, 97, 95 and 93 and each moves up
            // by 8, so no row has two writers. k is captured by value because the loop changes it.
            threads.emplace_back([&renderer, n, r, k] { renderer.RenderRows(4 * n, r - k * n); });
        } catch (const std::system_error&) {
            bFailed = true;
            break;
        }
    }
    // The threads use the local renderer, so they must end before this function returns. They must
    // also end before the fallback below, which writes the same rows again.
    for (auto& t : threads)
        t.join();
    // If a thread could not be started its blocks are missing, so the whole remaining band is
    // drawn here and the thread count stays 1.
    if (bFailed)
        renderer.RenderRows(n, r);
    else
        stats.nThreads = 4;
    return stats;
}
