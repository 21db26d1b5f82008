#include "bench/stars/SyntheticField.h"

#include "documents/DocData.h"
#include "platform/AppSeam.h"

#include <algorithm>
#include <thread>
#include <vector>

std::unique_ptr<CQuenMarkDocData> MakeFieldDoc(int nRows, int nCols, tFieldColour colour, unsigned nSeed,
                                               bool bCrowded, int nBayerPattern, int nBits)
{
    tFieldSpec spec;
    spec.nRows = nRows;
    spec.nCols = nCols;
    spec.colour = colour;
    spec.nSeed = nSeed;
    if (bCrowded) {
        spec.dStarDensity = 12500.0;
        spec.dPowerLaw = 0.8;
    }
    const int nThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    const std::vector<std::uint16_t> samples = RenderField(spec, DrawFieldStars(spec), nSeed + 1, nThreads);

    CImageDesc desc;
    desc.m_nChannels = FieldChannels(spec);
    const bool b8 = nBits == 8;
    desc.m_nBits = b8 ? 8 : 16;
    desc.m_nMaxValue = b8 ? 255 : 65535;
    desc.m_nHeight = nRows;
    desc.m_nWidth = nCols;
    desc.m_nBayerPattern = colour == tFieldColour::Bayer ? nBayerPattern : -1;
    auto pDoc = std::make_unique<CQuenMarkDocData>();
    pDoc->m_pImageData = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    CImageMx& mx = *pDoc->m_pImageData->m_pMx;
    const std::size_t nRow = static_cast<std::size_t>(nCols) * static_cast<std::size_t>(desc.m_nChannels);
    for (int r = 0; r < nRows; ++r) {
        const std::uint16_t* pFrom = samples.data() + static_cast<std::size_t>(r) * nRow;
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
