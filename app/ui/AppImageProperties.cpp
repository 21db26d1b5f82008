/*
 * Collects what Image Properties shows from a document's model and its image data. Plain image
 * facts come first, then the memory figures, and last a tPropertiesDoc is filled from which
 * PropertiesDetails writes the details text. A field whose data is not there keeps its default, so
 * callers must expect a partly filled result.
 */
#include "app/ui/AppImageProperties.h"

#include "documents/DocModel.h"
#include "imagedata/BayerPatterns.h"
#include "imagedata/ImageData.h"

#include <cstdio>

tImageProperties MakeImageProperties(CQuenMarkDocModel& doc, const std::string& strGroup,
                                     const std::vector<tLineageRec>& lineage, bool bRawAsRGB)
{
    tImageProperties p;
    CImageData* pImage = doc.m_pImageData.get();
    // Without image data even the name and path stay unset, because the result is returned as
    // constructed.
    if (pImage == nullptr)
        return p;
    const CImageDesc& d = pImage->m_Desc;
    p.strImage = d.m_strDocName.empty() ? doc.m_strName : d.m_strDocName;
    p.strPath = doc.m_PathName.string();
    p.strGroup = strGroup;
    p.nHeight = d.m_nHeight;
    p.nWidth = d.m_nWidth;
    // With 32-bit integers the longest text is 28 characters and its terminator, well within the
    // buffer; row 12 and column -5 give "( 12, -5 )".
    char szOrigin[64];
    std::snprintf(szOrigin, sizeof szOrigin, "( %d, %d )", d.m_nOriginRow, d.m_nOriginCol);
    p.strOrigin = szOrigin;
    p.nChannels = d.m_nChannels;
    p.nBitDepth = d.m_nBits;

    // Both are needed: the statistics may be done while the pixels have since been released, and
    // then the range stays empty.
    const bool bReady = pImage->m_bStatsDone.load() && pImage->m_bDataPresent;
    const bool bRawHist = !bRawAsRGB;
    if (bReady)
        p.strPixelRange = std::to_string(pImage->GetPercentileLevel(0, bRawHist)) + " -> " +
                          std::to_string(pImage->GetPercentileLevel(100, bRawHist));

    // Worked out from the dimensions rather than from a buffer, so the figure is also known after
    // the pixels are released.
    const double dMiB = ImageMemoryMiB(d.m_nBits, d.m_nChannels, d.m_nWidth, d.m_nHeight);
    p.strImageMemory = pImage->m_bDataPresent
                           ? ImageMemoryText(dMiB)
                           : ReleasedMemoryText(dMiB, static_cast<double>(pImage->StarsBytes()) / 1048576.0);

    // The star data counts 4 for each row and 40 for each star: 3000 rows and 500 stars give 12000
    // + 20000 = 32000. The casts come before the multiplication so that large images are counted
    // in 64 bits.
    std::int64_t nMetrics = 0;
    if (doc.m_bStarsLocated)
        nMetrics += 4 * static_cast<std::int64_t>(doc.m_Stars.GetRowCount()) +
                    40 * static_cast<std::int64_t>(doc.m_Stars.GetStarCount());
    // The masks are added whether or not stars were located, since a mask can exist without them.
    nMetrics += pImage->m_StarsMask.GetStoredSize();
    if (pImage->m_pMx)
        nMetrics += pImage->m_pMx->m_CropMask.GetStoredSize();
    p.strMetricsMemory = MetricsMemoryText(nMetrics);

    const bool bBayer = IsBayerImage(*pImage);
    if (bBayer && pImage->m_pMx && pImage->m_pMx->m_bDisplayCache)
        p.strCacheMemory = CacheMemoryText(pImage->m_pMx->m_nCacheSize);

    tPropertiesDoc pd;
    pd.nImageType = pImage->m_nImageType;
    pd.bStarsLocated = doc.m_bStarsLocated;
    pd.nStars = doc.m_Stars.GetStarCount();
    pd.bDataPresent = pImage->m_bDataPresent;
    pd.bDarkSubtracted = doc.m_bDarkSubtracted;
    pd.bFlatCorrected = doc.m_bFlatFielded;
    pd.bBayer = bBayer;
    pd.nBayerPattern = d.m_nBayerPattern;
    for (int i = 0; i < 3; ++i)
        pd.dMult[i] = d.m_dMult[i];
    pd.bLevelsReady = bReady && pImage->m_pMx;
    // Without m_pMx the minima keep their defaults, and bLevelsReady above is false.
    if (pImage->m_pMx)
        for (int i = 0; i < 3; ++i)
            pd.nMinima[i] = static_cast<int>(pImage->m_pMx->m_nChanOffset[i]);
    pd.strDocName = d.m_strDocName;
    pd.strDateTime = d.m_strDateTime;
    pd.strDescription = d.m_strDescription;
    pd.strMake = d.m_strMake;
    pd.strModel = d.m_strModel;
    pd.strSoftware = d.m_strSoftware;
    pd.strArtist = d.m_strArtist;
    p.strDetails = PropertiesDetails(pd, lineage);
    return p;
}
