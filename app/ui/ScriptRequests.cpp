#include "app/ui/ScriptRequests.h"

#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"

void CScriptRequests::Open(int nImageType, std::string strPath, std::optional<tScriptOperands> operands)
{
    // The script's open parameters go with this file alone.
    tOpenRequest request;
    request.fitsParms = FITSParmsFromSettings(m_Model.m_Settings);
    request.nImageType = nImageType;
    request.scriptOperands = std::move(operands);
    if (wxDocument* pDoc = m_Docs.OpenFile(strPath, request)) {
        m_Script.AddScriptDoc(*static_cast<CQuenMarkDoc*>(pDoc));
    } else if (m_Script.RequestResult() == 0) {
        m_Script.SetRequestResult(2);
    }
    m_Script.ContinueScript();
}

void CScriptRequests::Close(CQuenMarkDoc& doc)
{
    doc.DoFileClose();
}

void CScriptRequests::Release(CQuenMarkDoc& doc)
{
    doc.Model().ReleaseImageData();
}

int CScriptRequests::Reload(CQuenMarkDoc& doc)
{
    // A file that is gone or changed its shape has said why in its box.
    return doc.Model().ReloadImageData() ? 0 : 1;
}

int CScriptRequests::Save(CQuenMarkDoc& doc)
{
    CQuenMarkDocModel& m = doc.Model();
    m.SaveImage();
    doc.SyncTitle();
    // A save that failed leaves the image modified (and has said why).
    return m.m_bImageModified ? 1 : 0;
}

int CScriptRequests::SaveAs(CQuenMarkDoc& doc, std::string strPath)
{
    if (!doc.Model().EnsureImageData())
        return 1;
    const bool bSaved = doc.Model().SaveAsForScript(std::filesystem::path(strPath));
    doc.SyncTitle();
    return bSaved ? 0 : 1;
}
