#include "bench/stars/SyntheticField.h"

#include "documents/DocData.h"
#include "platform/AppSeam.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

std::unique_ptr<CQuenMarkDocData> MakeFieldDoc(int nRows, int nCols, int nStars, bool bBayer, unsigned nSeed)
{
    std::vector<float> v(static_cast<std::size_t>(nRows) * nCols, 1500.0f);
    std::mt19937 rng(nSeed);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (int i = 0; i < nStars; ++i) {
        const double y = 8 + uni(rng) * (nRows - 16);
        const double x = 8 + uni(rng) * (nCols - 16);
        const double dPeak = 300.0 * std::pow(300.0, uni(rng));  // 300 to 90,000: the brightest saturate
        const double sigma = (2.5 + 2.5 * uni(rng)) / 2.3548;
        const int nReach = static_cast<int>(std::ceil(4 * sigma));
        for (int r = std::max(0, static_cast<int>(y) - nReach); r <= std::min(nRows - 1, static_cast<int>(y) + nReach); ++r)
            for (int c = std::max(0, static_cast<int>(x) - nReach); c <= std::min(nCols - 1, static_cast<int>(x) + nReach); ++c) {
                const double dr = r + 0.5 - y, dc = c + 0.5 - x;
                v[static_cast<std::size_t>(r) * nCols + c] +=
                    static_cast<float>(dPeak * std::exp(-(dr * dr + dc * dc) / (2 * sigma * sigma)));
            }
    }
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nMaxValue = 65535;
    desc.m_nHeight = nRows;
    desc.m_nWidth = nCols;
    desc.m_nBayerPattern = bBayer ? 0 : -1;
    auto pDoc = std::make_unique<CQuenMarkDocData>();
    pDoc->m_pImageData = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    CImageMx& mx = *pDoc->m_pImageData->m_pMx;
    std::normal_distribution<float> noise(0.0f, 25.0f);
    for (int r = 0; r < nRows; ++r) {
        std::uint16_t* p = mx.RowWords(r);
        for (int c = 0; c < nCols; ++c) {
            float x = v[static_cast<std::size_t>(r) * nCols + c] + noise(rng);
            if (bBayer)  // colour sites respond differently
                x *= ((r & 1) == 0 && (c & 1) == 0) ? 0.6f : ((r & 1) && (c & 1)) ? 0.45f : 1.0f;
            p[c] = static_cast<std::uint16_t>(std::clamp(x, 0.0f, 65535.0f));
        }
    }
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation);
    pDoc->EnsureStarParms(defaults);
    return pDoc;
}
