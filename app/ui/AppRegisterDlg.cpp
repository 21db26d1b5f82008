#include "app/ui/AppRegisterDlg.h"

#include "app/ui/AppLaunch.h"
#include "app/ui/AppOpenDoc.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "operations/ui/LaunchDialogsWx.h"
#include "platform/OpnTypes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

CAppRegisterDlgEnv::CAppRegisterDlgEnv(const CQuenMarkDocManager& manager, const CImagesAry& images,
                                       tMessageBox messageBox)
    : CRegisterDlgGroups(images, *this, *this), m_Manager(manager), m_MessageBox(std::move(messageBox))
{}

CAppRegisterDlgEnv::~CAppRegisterDlgEnv() = default;

IAppDocument* CAppRegisterDlgEnv::Record(CQuenMarkDoc& doc) const
{
    auto& pRecord = m_Records[&doc];
    if (!pRecord)
        pRecord = std::make_unique<CAppOpenDoc>(doc);
    return pRecord.get();
}

IAppDocument* CAppRegisterDlgEnv::AppDoc(CQuenMarkDoc& doc)
{
    return Record(doc);
}

CQuenMarkDoc* CAppRegisterDlgEnv::DocOf(const IAppDocument* pDoc) const
{
    const auto* pRecord = dynamic_cast<const CAppOpenDoc*>(pDoc);
    if (pRecord == nullptr)
        return nullptr;
    const std::vector<CQuenMarkDoc*> open = m_Manager.Documents();
    return std::find(open.begin(), open.end(), &pRecord->Doc()) != open.end() ? &pRecord->Doc() : nullptr;
}

void CAppRegisterDlgEnv::KeepOpenOnly()
{
    const std::vector<CQuenMarkDoc*> open = m_Manager.Documents();
    std::erase_if(m_Records, [&open](const auto& entry) {
        return std::find(open.begin(), open.end(), entry.first) == open.end();
    });
}

CAppDocLst CAppRegisterDlgEnv::TemplateDocuments(tDocTemplate nTemplate) const
{
    CAppDocLst docs;
    const wxDocTemplate* pTemplate = m_Manager.Template(static_cast<tDocKind>(nTemplate));
    for (CQuenMarkDoc* p : m_Manager.Documents())
        if (p->GetDocumentTemplate() == pTemplate)
            docs.push_back(Record(*p));
    return docs;
}

int CAppRegisterDlgEnv::ImageGroup(int nImageIndex) const
{
    if (nImageIndex < 0 || nImageIndex >= m_images.ImageCount())
        return -1;
    return m_images.Image(nImageIndex).nGroup;
}

std::string CAppRegisterDlgEnv::ImageName(const IAppDocument& doc) const
{
    if (const CQuenMarkDoc* p = DocOf(&doc))
        if (const CImageData* pImage = p->Model().m_pImageData.get(); pImage && !pImage->m_Desc.m_strDocName.empty())
            return pImage->m_Desc.m_strDocName;
    return doc.Title();
}

std::vector<tRegEarlierResult> CAppRegisterDlgEnv::RegisterResults(const IAppDocument& source) const
{
    // Open images made by Register from the source, newest first, with the
    // source's values of that run as its record keeps them.
    const CQuenMarkDoc* pSource = DocOf(&source);
    if (pSource == nullptr)
        return {};
    std::vector<std::pair<tOpnRecId, tRegEarlierResult>> found;
    for (CQuenMarkDoc* p : m_Manager.Documents()) {
        const CQuenMarkDocModel& m = p->Model();
        const IOpnHistory* pHistory = m.Services().pHistory;
        const IOpnHistoryRecord* pRec = pHistory ? pHistory->GetRec(m.m_nOpnRec) : nullptr;
        if (pRec == nullptr || pRec->OpnType() != OpnRegister)
            continue;
        const CDocLst sources = pHistory->SourceDocs(m.m_nOpnRec);
        if (std::find(sources.begin(), sources.end(), &pSource->Model()) == sources.end())
            continue;
        for (const tHistoryDocInfo& info : pRec->Docs()) {
            if (info.nRole != HistorySource)
                continue;
            tRegEarlierResult r;
            r.pResult = Record(*p);
            r.nReferenceGroup = pRec->Value();
            r.nResultGroup = ImageGroup(m.m_nImageIndex);
            r.choices.block = info.OpnParms.m_MatchParms;
            r.choices.nDisplaceFn = info.OpnParms.m_nDisplaceFn;
            r.choices.nInterpolation = info.OpnParms.m_nRegInterpolation;
            r.choices.nDimensionSpec = info.OpnParms.m_nRegRectMode;
            found.emplace_back(m.m_nOpnRec, r);
            break;
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<tRegEarlierResult> results;
    for (auto& [id, r] : found)
        results.push_back(r);
    return results;
}

int CAppRegisterDlgEnv::MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags)
{
    return m_MessageBox ? m_MessageBox(strText, strCaption, nFlags) : MbIdCancel;
}

std::string CAppRegisterDlgEnv::WorkingDirectory() const
{
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::current_path(ec);
    return ec ? std::string() : dir.string();
}

void CAppRegisterDlgEnv::SetWorkingDirectory(const std::string& strDir)
{
    std::error_code ec;
    std::filesystem::current_path(strDir, ec);
}

void SetRegisterDialogServices(tLaunchDialogServices& services, CAppRegisterDlgEnv& env, CAppLaunch& launch)
{
    services.registerEnv = [&env]() -> IRegisterDlgEnv* {
        env.KeepOpenOnly();
        return &env;
    };
    // The program's launch images are its documents' adapters.
    services.appDocOf = [&env](ILaunchDoc& doc) { return env.AppDoc(static_cast<CAppLaunchDoc&>(doc).Doc()); };
    services.launchDocOf = [&env, &launch](IAppDocument* pDoc) -> ILaunchDoc* {
        CQuenMarkDoc* p = env.DocOf(pDoc);
        return p ? &launch.LaunchDoc(*p) : nullptr;
    };
}
