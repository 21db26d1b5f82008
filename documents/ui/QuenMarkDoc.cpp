#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/DocRegistry.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "documents/ui/WxPath.h"

#include <wx/window.h>

CQuenMarkDoc::CQuenMarkDoc(const tDocServices& services, CDocRegistry* pRegistry)
    : m_pModel(std::make_unique<CQuenMarkDocModel>(services)), m_pRegistry(pRegistry)
{
    m_pModel->m_pViews = &m_Views;
    if (m_pRegistry)
        m_pRegistry->Add(*this);
}

CQuenMarkDoc::~CQuenMarkDoc()
{
    // A document the framework deletes without closing (a failed open) still
    // unlinks itself from the others.
    if (!m_bContentsDeleted)
        m_pModel->DeleteContents();
    if (m_pRegistry)
        m_pRegistry->Remove(this);
}

bool CQuenMarkDoc::OnOpenDocument(const wxString& strFile)
{
    // The framework makes the document and opens it without a word of how:
    // the request of the open that made it waits on the document manager.
    auto* pManager = dynamic_cast<CQuenMarkDocManager*>(GetDocumentManager());
    std::optional<tOpenRequest> request = pManager ? pManager->TakeOpenRequest() : std::nullopt;
    const std::filesystem::path path(PathFromWx(strFile));
    const bool bRead = request ? m_pModel->OnOpenDocument(path, std::move(*request)) : m_pModel->OnOpenDocument(path);
    if (!bRead)
        return false;
    SetFilename(strFile, true);
    SyncTitle();
    Modify(false);
    UpdateAllViews();
    return true;
}

bool CQuenMarkDoc::OnNewDocument()
{
    if (!wxDocument::OnNewDocument())
        return false;
    if (!m_pModel->SetUpResultImage())
        return false;
    SyncTitle();
    UpdateAllViews();
    return true;
}

bool CQuenMarkDoc::OnCloseDocument()
{
    // Closed already by the model's own close step.
    if (m_bContentsDeleted)
        return true;
    if (!m_pModel->OnCloseDocument())
        return false;
    m_bContentsDeleted = true;
    return true;
}

bool CQuenMarkDoc::DeleteContents()
{
    if (!m_bContentsDeleted) {
        m_pModel->DeleteContents();
        m_bContentsDeleted = true;
    }
    return true;
}

bool CQuenMarkDoc::OnSaveModified()
{
    if (m_bContentsDeleted)
        return true;
    // The close guard: a required image stays, a running operation is asked
    // to stop, and the save question (or, while a script runs, whether to
    // drop the changes) decides.
    return m_pModel->CanCloseFrame();
}

bool CQuenMarkDoc::IsModified() const
{
    return m_pModel->m_bModified;
}

void CQuenMarkDoc::Modify(bool bModified)
{
    m_pModel->m_bModified = bModified;
    wxDocument::Modify(bModified);
}

bool CQuenMarkDoc::Save()
{
    m_pModel->SaveImage();
    SyncTitle();
    return !m_pModel->m_bModified;
}

bool CQuenMarkDoc::SaveAs()
{
    m_pModel->OnFileSaveAs();
    SyncTitle();
    return !m_pModel->m_bModified;
}

void CQuenMarkDoc::SyncTitle()
{
    const CQuenMarkDocModel& m = *m_pModel;
    if (!m.m_PathName.empty())
        SetFilename(WxFromPath(m.m_PathName.string()), false);
    // The title names the file; a result never saved keeps its own title.
    const std::string strTitle = m.m_PathName.empty() ? m.m_strName : m.m_PathName.filename().string();
    if (!strTitle.empty())
        SetTitle(WxFromPath(strTitle));
    for (wxView* pView : GetViewsVector())
        pView->OnChangeFilename();
}

void CQuenMarkDoc::CViews::UpdateAllViews()
{
    m_Doc.UpdateAllViews();
}

void CQuenMarkDoc::CViews::ResetFirstView()
{
    m_Doc.SyncTitle();
    InvalidateFirstView(false);
}

void CQuenMarkDoc::CViews::InvalidateFirstView(bool bErase)
{
    if (wxView* pView = m_Doc.GetFirstView())
        if (wxWindow* pFrame = pView->GetFrame())
            pFrame->Refresh(bErase);
}

int CQuenMarkDoc::BayerPattern() const
{
    const CQuenMarkDocModel& m = *m_pModel;
    return m.m_pImageData ? m.m_pImageData->m_Desc.m_nBayerPattern : -1;
}

void CQuenMarkDoc::SetImageType(int nImageType)
{
    if (m_pModel->m_pImageData)
        m_pModel->m_pImageData->m_nImageType = static_cast<tImageType>(nImageType);
}

void CQuenMarkDoc::CloseWithoutAsking()
{
    // The caller has released it from the script: the close guard of a
    // document the script still uses must not refuse, or the framework's
    // forced close would keep a document whose views are gone.
    m_Marks.bRequired = false;
    m_pModel->m_bRequired = false;
    Modify(false);
    if (wxDocManager* pManager = GetDocumentManager())
        pManager->CloseDocument(this, true);
}

void CQuenMarkDoc::DiscardFrame()
{
    Modify(false);
    if (wxView* pView = GetFirstView())
        if (wxWindow* pFrame = pView->GetFrame())
            pFrame->Close(true);
}

bool CQuenMarkDoc::DoFileClose()
{
    if (!m_pModel->DoFileClose())
        return false;
    m_bContentsDeleted = true;
    Modify(false);
    // The last view going takes the document with it.
    DeleteAllViews();
    return true;
}
