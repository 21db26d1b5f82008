/*
 * Connects the registration dialog to the open documents, the image groups and the operation
 * history. The dialog handles documents as records, created on first use and kept in a map by
 * document address, so one document gives the same pointer until its record is dropped.
 * Translation back to a document checks the manager's open list. Records of closed documents go
 * when the launch services ask for the environment, before the dialog gets it.
 */
#include "app/ui/AppRegisterDlg.h"

#include "app/ui/AppDocServices.h"
#include "app/ui/AppLaunch.h"
#include "app/ui/AppOpenDoc.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "operations/ui/LaunchDialogsWx.h"
#include "platform/OpnTypes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

// The base class receives this object as its document list and group map before the members here
// exist, so its constructor may store the references but must not call through them.
CAppRegisterDlgEnv::CAppRegisterDlgEnv(const CQuenMarkDocManager& manager, const CImagesAry& images,
                                       const CDocHistory& history, tMessageBox messageBox)
    : CRegisterDlgGroups(images, *this, *this),
      m_Manager(manager),
      m_History(history),
      m_MessageBox(std::move(messageBox))
{}

// Defined here because the map's unique_ptr needs the complete CAppOpenDoc, which the header
// merely declares.
CAppRegisterDlgEnv::~CAppRegisterDlgEnv() = default;

IAppDocument* CAppRegisterDlgEnv::Record(CQuenMarkDoc& doc) const
{
    // Indexing inserts an empty entry for a new document, which is then filled.
    auto& pRecord = m_Records[&doc];
    if (!pRecord)
        pRecord = std::make_unique<CAppOpenDoc>(doc);
    return pRecord.get();
}

IAppDocument* CAppRegisterDlgEnv::AppDoc(CQuenMarkDoc& doc)
{
    return Record(doc);
}

// The record itself must still exist, since the cast reads it. The document may be closed: its
// address is just compared with the open ones.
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
    // Pointers handed out earlier for the erased records become invalid here.
    std::erase_if(m_Records, [&open](const auto& entry) {
        return std::find(open.begin(), open.end(), entry.first) == open.end();
    });
}

CAppDocLst CAppRegisterDlgEnv::TemplateDocuments(tDocTemplate nTemplate) const
{
    CAppDocLst docs;
    // The cast needs both enumerations to number the templates alike.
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
    // Without an entry for the source or without an archive there is nothing to search, and the
    // list is empty.
    const IAppDocument* pEntry = pSource != nullptr ? m_History.Entry(pSource->Model()) : nullptr;
    COpnArchive* pArchive = m_History.Archive();
    if (pEntry == nullptr || pArchive == nullptr)
        return {};
    std::vector<tRegEarlierResult> results;
    COpnArchive::Position pos = pArchive->GetHeadPosition();
    while (COpnRec* pRec = pArchive->GetNextRec(pos, OpnRegister)) {
        const CDocRec* pSourceRec = pRec->FindDocRec(HistorySource, pEntry);
        const CQuenMarkDocModel* pResult = CDocHistory::DocOf(pRec->ResultRec());
        CQuenMarkDoc* pDoc = nullptr;
        // Searches by model address, so a result that is null or closed finds no document. A
        // non-null pDoc thus proves that pResult may be dereferenced below.
        for (CQuenMarkDoc* p : m_Manager.Documents())
            if (&p->Model() == pResult)
                pDoc = p;
        if (!pRec->m_bValid || pSourceRec == nullptr || pDoc == nullptr)
            continue;
        tRegEarlierResult r;
        r.pResult = Record(*pDoc);
        // The reference group is the one recorded at the run, while the result group is looked up
        // as it is now.
        r.nReferenceGroup = pRec->m_nValue;
        r.nResultGroup = ImageGroup(pResult->m_nImageIndex);
        r.choices.block = pSourceRec->parms.m_MatchParms;
        r.choices.nDisplaceFn = pSourceRec->parms.m_nDisplaceFn;
        r.choices.nInterpolation = pSourceRec->parms.m_nRegInterpolation;
        r.choices.nDimensionSpec = pSourceRec->parms.m_nRegRectMode;
        results.push_back(r);
    }
    return results;
}

int CAppRegisterDlgEnv::MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags)
{
    // With no message box function set, the answer is Cancel.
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
    // The error code form does not throw; a directory that cannot be entered leaves the current
    // one in place.
    std::error_code ec;
    std::filesystem::current_path(strDir, ec);
}

void SetRegisterDialogServices(tLaunchDialogServices& services, CAppRegisterDlgEnv& env, CAppLaunch& launch)
{
    // The services keep references to env and launch, so both must outlive them.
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
