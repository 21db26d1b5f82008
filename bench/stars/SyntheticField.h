#pragma once

#include "tools/FieldRender.h"

#include <memory>

class CQuenMarkDocData;

// A document holding a star field that looks like a real 16-bit frame
// (tools/FieldRender.h) of the given size and colour: plain, RGB, or a
// Bayer (RG/GB) mosaic. The default sky has few bright stars, so that its
// detection limit lies a few noise sigmas above the sky; a crowded sky has
// more stars, more of them bright, and a limit further up.
std::unique_ptr<CQuenMarkDocData> MakeFieldDoc(int nRows, int nCols, tFieldColour colour, unsigned nSeed,
                                               bool bCrowded = false);
