/*
 * Builds the queue's requests and records and hands them out in order. A record taken by
 * RemoveHead belongs to the caller, and SetHeadDoc passes one result document to a whole chain of
 * operations.
 */
#include "app/OpnControl.h"

#include <algorithm>
#include <climits>
#include <cstdint>

CNewImageRec::CNewImageRec(tOpnType type, int nValue, IOpnDoc* pSource, IOpnDoc* pSecond, const CImageDesc* pDesc,
                           const COpnParms* pParms, std::vector<IOpnDoc*>* pSources)
    : m_nType(type), m_nValue(nValue), m_pSource(pSource), m_pSecond(pSecond)
{
    if (pDesc != nullptr)
        m_Desc = *pDesc;
    if (pParms != nullptr)
        m_Parms = *pParms;
    if (pSources != nullptr) {
        m_Sources = std::move(*pSources);
        // A moved-from vector has no guaranteed content, so the clear makes the caller's list
        // empty for certain.
        pSources->clear();
    }
}

void COpnControlRec::SetSourceDoc(IOpnDoc* pDoc)
{
    m_pDoc = pDoc;
    m_nView = pDoc != nullptr ? pDoc->FirstViewId() : kNoTarget;
}

std::unique_ptr<COpnControlRec> COpnControl::RemoveHead()
{
    if (m_Records.empty())
        return nullptr;
    std::unique_ptr<COpnControlRec> pRec = std::move(m_Records.front());
    m_Records.pop_front();
    return pRec;
}

void COpnControl::SetHeadDoc(IOpnDoc* pDoc)
{
    for (std::size_t i = 0; i < m_Records.size(); ++i) {
        // The head's own chain flag is not tested; only the followers need it.
        if (i > 0 && !m_Records[i]->m_bChain)
            break;
        m_Records[i]->SetSourceDoc(pDoc);
    }
}

void RawSplitGreenSize(int nWidth, int nHeight, int nBayerPattern, int& nGreenWidth, int& nGreenHeight)
{
    // With 100 x 80, pattern 0 gives 181 x 179 and pattern 1 gives 180 x 180; -1 counts as d = 0.
    const std::int64_t d = (nBayerPattern == 0 || nBayerPattern == 3) ? 1 : 0;
    const std::int64_t nSum = static_cast<std::int64_t>(nWidth) + nHeight;
    nGreenWidth = static_cast<int>(std::clamp<std::int64_t>(nSum + d, 0, INT_MAX));
    nGreenHeight = static_cast<int>(std::clamp<std::int64_t>(nSum - d, 0, INT_MAX));
}
