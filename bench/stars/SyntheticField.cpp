/*
 * Builds in-memory documents holding rendered star fields, which the star location tools measure
 * and compare. A field specification goes through DrawFieldStars and RenderField, and DocOf then
 * copies the samples into a new image and attaches the default star location parameters. SkyFamily
 * only describes frames; a caller passes each description to MakeSpecDoc to get the pixels.
 * MakeFieldDoc instead fills in a specification from a few plain arguments. Seeds are passed in or
 * derived from the arguments, so a frame can be asked for again.
 */
#include "bench/stars/SyntheticField.h"

#include "documents/DocData.h"
#include "platform/AppSeam.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// The frame's samples in a new document, 8-bit ones divided by 16.
std::unique_ptr<CQuenMarkDocData> DocOf(const tFieldSpec& spec, const std::vector<std::uint16_t>& samples,
                                        int nBayerPattern, int nBits)
{
    const int nRows = spec.nRows, nCols = spec.nCols;
    CImageDesc desc;
    desc.m_nChannels = FieldChannels(spec);
    const bool b8 = nBits == 8;
    desc.m_nBits = b8 ? 8 : 16;
    desc.m_nMaxValue = b8 ? 255 : 65535;
    desc.m_nHeight = nRows;
    desc.m_nWidth = nCols;
    // The pattern argument counts for Bayer frames alone; plain and RGB images get -1, meaning no
    // mosaic.
    desc.m_nBayerPattern = spec.colour == tFieldColour::Bayer ? nBayerPattern : -1;
    auto pDoc = std::make_unique<CQuenMarkDocData>();
    pDoc->m_pImageData = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    CImageMx& mx = *pDoc->m_pImageData->m_pMx;
    // Samples per row, not pixels: an RGB row of 4000 columns has 12000. The rendered rows follow
    // each other without padding, so this is also the step between them.
    const std::size_t nRow = static_cast<std::size_t>(nCols) * static_cast<std::size_t>(desc.m_nChannels);
    for (int r = 0; r < nRows; ++r) {
        const std::uint16_t* pFrom = samples.data() + static_cast<std::size_t>(r) * nRow;
        // A sample of 960 becomes 60, and everything from 4080 up becomes 255.
        if (b8)
            std::transform(pFrom, pFrom + nRow, mx.RowBytes(r),
                           [](std::uint16_t v) { return static_cast<std::uint8_t>(std::min(v / 16, 255)); });
        else
            std::copy_n(pFrom, nRow, mx.RowWords(r));
    }
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation);
    pDoc->EnsureStarParms(defaults);
    return pDoc;
}

int RenderThreads()
{
    // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
    // one thread.
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
}

}  // namespace

std::unique_ptr<CQuenMarkDocData> MakeSpecDoc(const tFieldSpec& spec, unsigned nFrameSeed)
{
    // The stars are drawn from the specification alone, so another frame seed leaves the star list
    // as it is.
    return DocOf(spec, RenderField(spec, DrawFieldStars(spec), nFrameSeed, RenderThreads()), 0, 16);
}

std::vector<tSkyMember> SkyFamily()
{
    // Stars per megapixel for about nFound detectable stars in 12 MP: the
    // stars brighter than five noise sigmas (100 levels) of a power law of
    // slope a from the faintest peak of 10.
    auto member = [](const char* szName, bool bGradient, bool bPhoton, double dFwhm, double dFound, double a) {
        tFieldSpec s;
        s.nRows = 3000;
        s.nCols = 4000;
        // The first member gets 4000 + 80 + 30 + 120 = 4230. The gradient and photon terms keep
        // members with equal numbers apart: 4231 and 4232 for the two variants of that sky.
        s.nSeed = 4000u + static_cast<unsigned>(dFound / 100 + dFwhm * 10 + a * 100) + (bGradient ? 1u : 0u) +
                  (bPhoton ? 2u : 0u);
        s.dGradient = bGradient ? 400.0 : 0.0;
        s.bSkyPhotonNoise = bPhoton;
        s.dNoise = bPhoton ? 10.0 : 20.0;
        s.dGain = bPhoton ? 3.3 : 1.0;
        s.dFwhm = dFwhm;
        s.dPowerLaw = a;
        // For 8000 stars and slope 1.2, 667 per megapixel must pass the limit. A share of 10^-1.2,
        // about 0.063, does, so about 10,570 per megapixel are drawn.
        s.dStarDensity = dFound / 12.0 / std::pow(10.0, -a);
        s.dSaturatedPerMpx = 0.5;
        // Flat skies with read noise alone get no hot pixels or cosmics.
        s.dHotFraction = bGradient || bPhoton ? 1.0e-4 : 0.0;
        s.dCosmicsPerMpx = bGradient || bPhoton ? 4.0 : 0.0;
        return tSkyMember{szName, s};
    };
    // Names must stay unique and in step with their numbers: StarsDump.cpp finds a member by its
    // name, and StarsFamily.cpp picks by prefix.
    return {
        member("flat-gauss-f3-8k-a1.2", false, false, 3.0, 8000, 1.2),
        member("flat-gauss-f2-8k-a1.2", false, false, 2.0, 8000, 1.2),
        member("flat-gauss-f4.5-8k-a1.2", false, false, 4.5, 8000, 1.2),
        member("flat-gauss-f5-8k-a1.2", false, false, 5.0, 8000, 1.2),
        member("flat-gauss-f3-1k-a1.6", false, false, 3.0, 1000, 1.6),
        member("flat-gauss-f3-5k-a0.8", false, false, 3.0, 5000, 0.8),
        member("flat-gauss-f3-50k-a0.8", false, false, 3.0, 50000, 0.8),
        member("flat-gauss-f3-20k-a1.6", false, false, 3.0, 20000, 1.6),
        member("flat-photon-f3-8k-a1.2", false, true, 3.0, 8000, 1.2),
        member("grad-gauss-f3-8k-a1.2", true, false, 3.0, 8000, 1.2),
        member("grad-photon-f4-3k-a1.0", true, true, 4.0, 3000, 1.0),
        member("grad-photon-f2.5-30k-a1.4", true, true, 2.5, 30000, 1.4),
    };
}

std::unique_ptr<CQuenMarkDocData> MakeFieldDoc(int nRows, int nCols, tFieldColour colour, unsigned nSeed, bool bCrowded,
                                               int nBayerPattern, int nBits)
{
    tFieldSpec spec;
    spec.nRows = nRows;
    spec.nCols = nCols;
    spec.colour = colour;
    spec.nSeed = nSeed;
    if (bCrowded) {
        // By the reckoning in SkyFamily, about 16% of these, some 1,980 per megapixel, peak above
        // 100 levels.
        spec.dStarDensity = 12500.0;
        spec.dPowerLaw = 0.8;
    }
    const int nThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    return DocOf(spec, RenderField(spec, DrawFieldStars(spec), nSeed + 1, nThreads), nBayerPattern, nBits);
}
