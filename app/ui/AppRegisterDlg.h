#pragma once

#include "app/CollectDocs.h"
#include "app/ImagesAry.h"
#include "app/dialogs/RegisterDlgSources.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CAppOpenDoc;
class CDocHistory;
class CAppLaunch;
class CQuenMarkDoc;
class CQuenMarkDocManager;
struct tLaunchDialogServices;

// The registration dialog's side in the program: the groups of the images
// array, the open documents of the document manager (each seen through a
// small record made on first use), the earlier Register results that the
// operation history holds, the program's message box and the
// working directory.
class CAppRegisterDlgEnv final : public IDocumentList, public IImageGroupMap, public CRegisterDlgGroups {
public:
    using tMessageBox = std::function<int(const std::string&, const std::string&, unsigned)>;
    CAppRegisterDlgEnv(const CQuenMarkDocManager& manager, const CImagesAry& images, const CDocHistory& history,
                       tMessageBox messageBox);
    ~CAppRegisterDlgEnv() override;
    CAppRegisterDlgEnv(const CAppRegisterDlgEnv&) = delete;
    CAppRegisterDlgEnv& operator=(const CAppRegisterDlgEnv&) = delete;

    // The dialog's document of an open document, and back (null for one
    // that is not open).
    IAppDocument* AppDoc(CQuenMarkDoc& doc);
    CQuenMarkDoc* DocOf(const IAppDocument* pDoc) const;
    // Drops the records of documents that are no longer open.
    void KeepOpenOnly();

    // IDocumentList and IImageGroupMap
    CAppDocLst TemplateDocuments(tDocTemplate nTemplate) const override;
    int ImageCount() const override { return m_images.ImageCount(); }
    int ImageGroup(int nImageIndex) const override;

    // IRegisterDlgEnv beyond the groups
    std::string ImageName(const IAppDocument& doc) const override;
    std::vector<tRegEarlierResult> RegisterResults(const IAppDocument& source) const override;
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override;
    std::string WorkingDirectory() const override;
    void SetWorkingDirectory(const std::string& strDir) override;

private:
    IAppDocument* Record(CQuenMarkDoc& doc) const;

    const CQuenMarkDocManager& m_Manager;
    const CDocHistory& m_History;
    tMessageBox m_MessageBox;
    mutable std::map<CQuenMarkDoc*, std::unique_ptr<CAppOpenDoc>> m_Records;
};

// Gives the launch dialogs the registration dialog over the environment:
// the launch's images and the dialog's documents are the same open
// documents.
void SetRegisterDialogServices(tLaunchDialogServices& services, CAppRegisterDlgEnv& env, CAppLaunch& launch);
