#pragma once

#include "tools/FieldRender.h"

#include <memory>
#include <vector>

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

// A document holding the frame that spec describes, rendered with frame
// seed nFrameSeed (16-bit samples; Bayer frames of pattern 0).
std::unique_ptr<CQuenMarkDocData> MakeSpecDoc(const tFieldSpec& spec, unsigned nFrameSeed);

// One member of the family of skies that star location must handle at
// speed: a name and a 12 MP frame description.
struct tSkyMember {
    const char* szName;
    tFieldSpec spec;
};

// The family: flat or gradient sky, read noise alone or with the photon
// noise of the sky, FWHM 2 to 5 px, about 1,000 to 50,000 detectable stars
// per 12 MP, power-law slopes 0.8 to 1.6, crossed so that every value of
// every axis meets the others' typical values.
std::vector<tSkyMember> SkyFamily();
