#pragma once

#include "tools/FieldRender.h"

#include <memory>

class CQuenMarkDocData;

// A document holding a star field that looks like a real 16-bit frame
// (tools/FieldRender.h) of the given size and colour: plain, RGB, or a
// Bayer (RG/GB) mosaic. dDensity scales the default star density (2 gives
// a field twice as crowded, with twice the stars near the detection limit).
std::unique_ptr<CQuenMarkDocData> MakeFieldDoc(int nRows, int nCols, tFieldColour colour, unsigned nSeed,
                                               double dDensity = 1.0);
