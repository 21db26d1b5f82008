/*
 * Lets the registration-map worker read an image document's crop mask and write its reference
 * documents and finished registration back into that document's data.
 */
#include "registration/workers/DocRegMap.h"

CDocRegMap::CDocRegMap(CQuenMarkDocData& doc, const CImageData& image) : m_Doc(doc), m_Image(image)
{
    m_WholeMask.InitWhole(image.m_Desc.m_nHeight, image.m_Desc.m_nWidth);
}

const CMask& CDocRegMap::CropMask() const
{
    // A crop mask sized unlike the image description, say 100 rows against 200, is passed over
    // too.
    if (m_Image.m_pMx && m_Image.m_pMx->m_CropMask.m_nRows == m_Image.m_Desc.m_nHeight &&
        m_Image.m_pMx->m_CropMask.m_nCols == m_Image.m_Desc.m_nWidth)
        return m_Image.m_pMx->m_CropMask;
    return m_WholeMask;
}

void CDocRegMap::SetRegRefDocs(std::vector<IRegMapDoc*> docs)
{
    m_Doc.m_RegRefDocs.clear();
    for (IRegMapDoc* pDoc : docs) {
        if (const auto* pAdapter = dynamic_cast<const CDocRegMap*>(pDoc))
            m_Doc.m_RegRefDocs.push_back(&pAdapter->Doc());
    }
    // Set even when the list ends up empty.
    m_Doc.m_bHasRegRefDocs = true;
}

void CDocRegMap::StoreRegistration(tRegistration&& reg)
{
    m_Doc.m_pRegMap = std::move(reg.pRegMap);
    m_Doc.m_ShiftMx = std::move(reg.shiftMx);
    for (int k = 0; k < 4; ++k)
        m_Doc.m_rcRegistered[k] = reg.rcRegistered[k];
    m_Doc.m_ptRegOffset[0] = reg.ptRegOffset[0];
    m_Doc.m_ptRegOffset[1] = reg.ptRegOffset[1];
    // Tests the document's pointer because the move above left reg's null; a registration without
    // a map clears the flag.
    m_Doc.m_bHasRegMap = m_Doc.m_pRegMap != nullptr;
}
