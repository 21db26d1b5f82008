#pragma once

#include "app/CollectDocs.h"
#include "app/ImagesAry.h"
#include "app/dialogs/RegisterParmsModel.h"

#include <vector>

// What the registration dialog reads from the program's own structures.

// The groups and documents part of the dialog's environment over the
// images array and the open documents; the application adds the history,
// the message box, image names and the working directory.
class CRegisterDlgGroups : public IRegisterDlgEnv {
public:
    CRegisterDlgGroups(const CImagesAry& images, const IDocumentList& docs, const IImageGroupMap& groups)
        : m_images(images), m_docs(docs), m_groups(groups)
    {}

    int GroupCount() const override { return m_images.GroupCount(); }
    std::string GroupName(int nGroup) const override;
    bool GroupHasOpenImages(int nGroup) const override { return m_images.GroupHasImages(nGroup, true, false); }
    int FindGroup(const std::string& strName) const override { return m_images.FindGroup(strName); }
    int GroupOf(const IAppDocument& doc) const override { return GetGroupId(doc, m_groups); }
    CAppDocLst ImagesOfGroup(int nGroup) const override;
    bool ImagesOutsideGroup(const IAppDocument& doc) const override;

protected:
    const CImagesAry& m_images;
    const IDocumentList& m_docs;
    const IImageGroupMap& m_groups;
};
