#pragma once

#include "view/ViewTypes.h"

#include <cstdint>

class CImageData;

// What a paint of an image view reads: the image, how the view looks at it
// and the partner images of the composite modes. The view fills one per
// paint; the renderer never changes the view.
struct tRenderView {
    CImageData* pImage = nullptr;
    tViewMode mode = ViewNormal;
    bool bRed = true, bGreen = true, bBlue = true;
    bool bRawAsRGB = true;  // a raw image shown demosaiced in colour
    int nZoom = 1;
    int nRowsReady = -1;         // last row available while the image is produced
    bool bStarsLocated = false;  // the document has located stars
    // Partners: the blue and green images of Multiple; in Difference the
    // reference (pGreen). Each is read at this image's point shifted by
    // the difference of the group origins.
    CImageData* pBlue = nullptr;
    CImageData* pGreen = nullptr;
    CImageData* pDiffRef = nullptr;
};

// A box of logical view coordinates (left, top included; right, bottom not).
struct tClipBox {
    int nLeft = 0, nTop = 0, nRight = 0, nBottom = 0;
    int Width() const { return nRight - nLeft; }
    int Height() const { return nBottom - nTop; }
};

// The clip box with its width rounded up to a multiple of 4 pixels by
// moving the right edge, so that every bitmap row is whole 4-byte units.
tClipBox RoundClipWidth(const tClipBox& clip);

// What a paint draws, worked out on the GUI thread before rendering: the
// effective mode, the images of a composite and the pixel flags of each.
struct tPaintPlan {
    tViewMode mode = ViewNormal;  // the mode drawn (Normal when a composite has nothing to show)
    bool bFellBack = false;       // the view must switch to Normal with all channels
    bool bComposite = false;
    CImageData* pImage = nullptr;
    CImageData* pBlue = nullptr;  // kept composite images (null: none)
    CImageData* pGreen = nullptr;
    unsigned nFlags = 0;  // this image
    unsigned nBlueFlags = 0;
    unsigned nGreenFlags = 0;
    bool bSingle = false;  // at most one channel switch on
    bool bRed = true, bGreen = true, bBlue = true;
    int nZoom = 1;
    int nRowsReady = -1;
    bool bStarsLocated = false;
    int nBlueDy = 0, nBlueDx = 0;  // partner offsets: this origin minus the partner's
    int nGreenDy = 0, nGreenDx = 0;
};

// Decides what the paint draws and makes the display levels of every image
// involved current (CImageData::SetDisplayLevels: this image with the view's
// raw-as-RGB flag, each partner with the flag it last received). GUI thread.
tPaintPlan PlanPaint(const tRenderView& view);

// How a band was rendered (for the tests and the benchmark).
struct tRenderStats {
    int nThreads = 1;      // 1, or 4 when the band used the drawing threads
    int nPartialRows = 0;  // rows of the partial block at the bottom
};

// Renders a box of logical view coordinates into an RGB buffer, top row
// first, nStride bytes from row to row (at least 3 x clip width). Rows are
// walked from the bottom in blocks of n rows (n the magnification), each
// image row computed once and copied to the logical rows and columns it
// covers. Outside the image is white; rows not ready and pixels outside the
// crop mask grey 200; masked pixels of Stars and Background black. Bands of
// at least 40 x n rows (below a partial block) of an image that is not
// being produced are shared among nMaxThreads drawing threads (4 normally;
// 1 forces the calling thread alone); the bytes do not depend on it.
tRenderStats RenderBand(const tPaintPlan& plan, const tClipBox& clip, std::uint8_t* pBuffer, int nStride,
                        int nMaxThreads = 4);

// The display flags a one-image paint uses.
unsigned ImagePaintFlags(const tRenderView& view);
