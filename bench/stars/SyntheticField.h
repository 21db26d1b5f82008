#pragma once

#include "tools/FieldRender.h"

#include <memory>

class CQuenMarkDocData;

// A document holding a star field that looks like a real 16-bit frame
// (tools/FieldRender.h) of the given size and colour: plain, RGB, or a
// Bayer mosaic of pattern nBayerPattern (0 RG/GB, 1 GR/BG, 2 GB/RG, 3
// BG/GR). The default sky has few bright stars, so that its detection limit
// lies a few noise sigmas above the sky; a crowded sky has more stars, more
// of them bright, and a limit further up. With nBits 8 the samples are
// divided by 16 and capped at 255, which puts the sky at about 60.
std::unique_ptr<CQuenMarkDocData> MakeFieldDoc(int nRows, int nCols, tFieldColour colour, unsigned nSeed,
                                               bool bCrowded = false, int nBayerPattern = 0, int nBits = 16);
