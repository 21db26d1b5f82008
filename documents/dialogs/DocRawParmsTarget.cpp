/*
 * Applies the raw-parameters dialog's choices to an open document and gathers the values the
 * dialog starts from. The setters pass the document's FITS parameters, description and matrix to
 * the global functions of the same names and report whether anything changed; Refresh then brings
 * statistics and views up to date. All three do nothing while the document has no image.
 */
#include "documents/dialogs/DocRawParmsTarget.h"

#include "documents/DocModel.h"
#include "documents/RawParms.h"
#include "imagedata/BayerPatterns.h"

bool CDocRawParmsTarget::SetBayerPattern(int nPattern)
{
    if (!m_doc.m_pImageData)
        return false;
    CImageData& image = *m_doc.m_pImageData;
    // The leading :: is needed, because this member hides the global function of the same name.
    return ::SetBayerPattern(nPattern, m_doc.m_FITSParms, image.m_Desc, image.m_pMx.get());
}

bool CDocRawParmsTarget::SetColorMultipliers(const std::array<double, 3>& mult)
{
    if (!m_doc.m_pImageData)
        return false;
    CImageData& image = *m_doc.m_pImageData;
    return ::SetColorMultipliers(mult[0], mult[1], mult[2], m_doc.m_FITSParms, image.m_Desc, image.m_pMx.get());
}

void CDocRawParmsTarget::Refresh(const tRefresh& refresh)
{
    if (!m_doc.m_pImageData)
        return;
    CImageData& image = *m_doc.m_pImageData;
    // The cache and the statistics are dealt with before the views are updated, so that the views
    // draw from the new values.
    if (refresh.bClearCache && image.m_pMx)
        image.m_pMx->ClearDisplayCache();
    if (refresh.bMarkModified)
        m_doc.CQuenMarkDocData::SetImageModified(true, ModifiedMetrics, false);
    image.UpdateStatistics(refresh.bChanged, refresh.bPatternChanged, false);
    if (m_doc.m_pViews)
        m_doc.m_pViews->UpdateAllViews();
    if (refresh.bPartners)
        m_doc.UpdatePartnerViews();
    if (refresh.bUpdateRawCards && m_doc.m_pFITSDesc && IsBayerImage(image))
        m_doc.m_pFITSDesc->UpdateRawCards(image.m_Desc);
}

tDocRawParmsStart DocRawParmsStart(const CQuenMarkDocModel& doc, const tCoreSettings& settings)
{
    tDocRawParmsStart start;
    start.nPattern = doc.m_FITSParms.m_nBayerPattern;
    start.mult = doc.m_FITSParms.m_dMult;
    if (doc.m_pImageData) {
        const CImageDesc& desc = doc.m_pImageData->m_Desc;
        // An open image's description overrides the FITS parameters taken above.
        start.nPattern = desc.m_nBayerPattern;
        start.mult = {desc.m_dMult[0], desc.m_dMult[1], desc.m_dMult[2]};
        start.bFITSBayerDocument = doc.m_nFileType == ImageFileFITS && IsBayerImage(*doc.m_pImageData);
    }
    const tRawParms& own = doc.m_RawParms[RawParmsImage];
    // One multiplier is enough here, unlike in IsCompleteRawParms: pattern 0 with {2.1, 0, 0} is
    // passed on.
    const bool bAnyMult = own.dMult[0] != 0.0 || own.dMult[1] != 0.0 || own.dMult[2] != 0.0;
    if (own.dBayerPattern != -1.0 && bAnyMult)
        start.nativeMult = std::array<double, 3>{own.dMult[0], own.dMult[1], own.dMult[2]};
    start.nDefaultPattern = settings.nBayerArray;
    start.defaultMult = {settings.dCameraMultR, settings.dCameraMultG, settings.dCameraMultB};
    return start;
}
