/*
 * Answers the registration dialog's questions about groups and their images, from the images array
 * and from document lists that CollectDocuments gathers afresh on each call.
 */
#include "app/dialogs/RegisterDlgSources.h"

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

// One collected document is enough to make this true.
bool CRegisterDlgGroups::ImagesOutsideGroup(const IAppDocument& doc) const
{
    CAppDocLst list;
    CollectDocuments(list, m_docs, m_groups, const_cast<IAppDocument*>(&doc), GetGroupId(doc, m_groups), true, true,
                     nullptr, false, false);
    return !list.empty();
}
