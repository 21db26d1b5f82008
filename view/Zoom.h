#pragma once

#include "imagedata/ImageRect.h"

#include <optional>

// Zoom codes of a view: -n shows n:1 (each image pixel an n x n block), +n
// shows 1:n (every n-th pixel), -1 and +1 both 1:1. Codes stay within
// -64..64 and are never 0.
namespace zoom {

inline constexpr int kMaxFactor = 64;

// The magnification n of a code: -z for z < 0, else 1.
inline int Magnification(int z)
{
    return z < 0 ? -z : 1;
}
// Image coordinate of a logical view coordinate (truncating division).
inline int ToImage(int v, int z)
{
    return z < 0 ? v / -z : v * z;
}
// Logical view coordinate of an image coordinate.
inline int ToLogical(int v, int z)
{
    return z < 0 ? v * -z : v / z;
}

// Any code brought into the valid range (0 becomes 1).
int Normalise(int z);

// The code after one zoom step: bIn zooms in, nStep 1 changes the factor by
// one, 2 doubles or halves it.
int Step(int z, bool bIn, int nStep);

// The reducing code that fits an image into an area:
// min(64, ceil(max(width / W, height / H))), at least 1. An area side of 0
// or less does not constrain (a client not laid out yet); with neither
// side usable the code is 1.
int Fit(int nImageWidth, int nImageHeight, int nAreaWidth, int nAreaHeight);

// The smallest crop-mask drag in image pixels: max(2, floor(10 / n + 0.5))
// when magnifying n:1, 10 x z when reducing 1:z (10 at 1:1).
int MinCropDrag(int z);

// The crop rectangle after the crop-mask tool at image point (row, col).
// A drag spans anchor to point (clipped to the image) and is ignored (no
// value) when smaller than MinCropDrag; a click moves the nearer edges of
// the current rectangle to the point.
std::optional<tImageRect> CropRectAfter(const tImageRect& current, int nAnchorRow, int nAnchorCol, int nRow, int nCol,
                                        bool bDragging, int z, int nHeight, int nWidth);

// The image rectangle a drag from the anchor to a point covers (both
// included), for the rubber band.
tImageRect DragRect(int nAnchorRow, int nAnchorCol, int nRow, int nCol);

}  // namespace zoom
