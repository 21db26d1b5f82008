#include "app/dialogs/RegisterDlgSources.h"

#include "platform/OpnTypes.h"

std::vector<tRegEarlierResult> CollectRegisterResults(COpnArchive& history, const IAppDocument& source,
                                                      const IImageGroupMap& groups)
{
    std::vector<tRegEarlierResult> results;
    COpnArchive::Position pos = history.GetHeadPosition();
    while (COpnRec* pRec = history.GetNextRec(pos, OpnRegister)) {
        if (!pRec->m_bValid)
            continue;
        const CDocRec* pSource = pRec->FindDocRec(HistorySource, &source);
        const CDocRec* pResult = pRec->ResultRec();
        if (!pSource || !pResult || !pResult->m_pDoc)
            continue;
        tRegEarlierResult r;
        r.pResult = pResult->m_pDoc;
        r.nReferenceGroup = pRec->m_nValue;
        r.nResultGroup = GetGroupId(*pResult->m_pDoc, groups);
        r.choices.block = pSource->parms.m_MatchParms;
        r.choices.nDisplaceFn = pSource->parms.m_nDisplaceFn;
        r.choices.nInterpolation = pSource->parms.m_nRegInterpolation;
        r.choices.nDimensionSpec = pSource->parms.m_nRegRectMode;
        results.push_back(r);
    }
    return results;
}

std::string CRegisterDlgGroups::GroupName(int nGroup) const
{
    if (nGroup < 0 || nGroup >= m_images.GroupCount())
        return {};
    return m_images.Group(nGroup).strName;
}

CAppDocLst CRegisterDlgGroups::ImagesOfGroup(int nGroup) const
{
    CAppDocLst list;
    CollectDocuments(list, m_docs, m_groups, nullptr, nGroup, false, true, nullptr, false, false);
    return list;
}

bool CRegisterDlgGroups::ImagesOutsideGroup(const IAppDocument& doc) const
{
    CAppDocLst list;
    CollectDocuments(list, m_docs, m_groups, const_cast<IAppDocument*>(&doc), GetGroupId(doc, m_groups), true, true,
                     nullptr, false, false);
    return !list.empty();
}
