#pragma once

#include <memory>

class CQuenMarkDocData;

// A document holding a synthetic 16-bit star field: nStars Gaussian stars
// (FWHM 2.5 to 5 pixels, peaks spread over two decades, some saturated) at
// random sub-pixel positions on a noisy sky, as a plain or a Bayer (RG/GB)
// image.
std::unique_ptr<CQuenMarkDocData> MakeFieldDoc(int nRows, int nCols, int nStars, bool bBayer, unsigned nSeed);
