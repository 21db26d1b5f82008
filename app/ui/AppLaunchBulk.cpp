#include "app/ui/AppLaunch.h"

#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "scripts/ScriptProcessor.h"
#include "scripts/bulk/BulkRequests.h"

#include <memory>
#include <utility>
#include <variant>

// The group and folder operations: group Calibrate and Crop/Pad, and the
// folder Register, Preprocess and Apply Mask. Their workers build a command
// sequence that the script thread then runs; nothing here touches pixels.

namespace {

// The geometry that Crop/Pad of a whole group gives every image in modes 4
// and 5: the operation image's description with the target's origin and
// size.
std::unique_ptr<CImageDesc> TargetGeometry(CAppLaunchDoc& doc, const tGroupRect& target)
{
    auto pDesc = std::make_unique<CImageDesc>();
    if (const CImageData* pImage = doc.Doc().Model().m_pImageData.get())
        *pDesc = pImage->m_Desc;
    pDesc->m_nOriginRow = target.nRow;
    pDesc->m_nOriginCol = target.nCol;
    pDesc->m_nHeight = target.nHeight;
    pDesc->m_nWidth = target.nWidth;
    return pDesc;
}

// The worker's request records of the bulk operations, one builder each;
// nothing when the launch's data is not that of the operation.
COpnData CalibrateGroupRequest(const tLaunchRec& rec, CAppLaunchDoc&)
{
    const auto* p = std::get_if<tCalibrateGroupData>(&rec.data);
    if (p == nullptr)
        return {};
    auto pReq = std::make_unique<tCalibrateGroupParms>();
    pReq->pRefDoc = CAppLaunchDoc::ModelOf(p->pReference);
    pReq->bCloseOriginals = p->bClose ? 1 : 0;
    pReq->bLinearOnly = p->bLinear ? 1 : 0;
    return COpnData::Own(std::move(pReq));
}

COpnData CropPadGroupRequest(const tLaunchRec& rec, CAppLaunchDoc& doc)
{
    const auto* p = std::get_if<tCropPadGroupData>(&rec.data);
    if (p == nullptr)
        return {};
    auto pReq = std::make_unique<tCropPadGroupParms>();
    pReq->nMode = p->nMode;
    pReq->bCloseOriginals = p->bClose ? 1 : 0;
    if (p->nMode >= 1 && p->nMode <= 3)
        pReq->pRefDoc = CAppLaunchDoc::ModelOf(p->pChosen);
    else if (p->nMode == 4 || p->nMode == 5)
        pReq->pTarget = TargetGeometry(doc, p->target);
    return COpnData::Own(std::move(pReq));
}

COpnData MaskDirRequest(const tLaunchRec& rec, CAppLaunchDoc& doc)
{
    const auto* p = std::get_if<tMaskDirData>(&rec.data);
    if (p == nullptr)
        return {};
    auto pReq = std::make_unique<tMaskDirParms>();
    pReq->pMaskedDoc = CAppLaunchDoc::ModelOf(p->pDoc ? p->pDoc : &doc);
    pReq->bIncludeSubdirs = p->bSubdirs ? 1 : 0;
    pReq->strDirectory = p->strDir;
    return COpnData::Own(std::move(pReq));
}

// A folder Register and a bulk Preprocess share one request; its two
// options mean different things to each.
COpnData FolderRequest(const tLaunchRec& rec, CAppLaunchDoc& doc)
{
    const auto* p = std::get_if<tBulkData>(&rec.data);
    if (p == nullptr)
        return {};
    const bool bRegister = rec.nType == OpnRegisterDir;
    auto pReq = std::make_unique<tBulkOpnParms>();
    CQuenMarkDocModel* pRef = CAppLaunchDoc::ModelOf(p->pFrame ? p->pFrame : &doc);
    pReq->pRefDoc = pRef;
    // The reference's own registration settings, which the launch
    // has just stored; the document outlives the worker.
    pReq->pOpnParms = bRegister ? &pRef->m_OpnParms : nullptr;
    pReq->bOption1 = (bRegister ? p->bReleaseData : p->bOpenImages) ? 1 : 0;
    pReq->bOption2 = (bRegister ? p->bApplyRaw : p->bCloseSource) ? 1 : 0;
    pReq->bCloseResults = p->bCloseDone ? 1 : 0;
    pReq->bSaveResults = p->bSave ? 1 : 0;
    pReq->bIncludeSubdirs = p->bSubdirs ? 1 : 0;
    pReq->strSourceDir = p->strSource;
    pReq->strDestDir = p->strDest;
    return COpnData::Own(std::move(pReq));
}

struct tBulkBuilder {
    tOpnType type;
    COpnData (*build)(const tLaunchRec&, CAppLaunchDoc&);
};
constexpr tBulkBuilder kBulkBuilders[] = {
    {OpnCalibrateGroup, CalibrateGroupRequest},
    {OpnCropPadGroup, CropPadGroupRequest},
    {OpnMaskDir, MaskDirRequest},
    {OpnRegisterDir, FolderRequest},
    {OpnPreprocessBulk, FolderRequest},
};

// The worker's request record for a launch's data; nothing when the data is
// not that of the operation.
COpnData BulkRequest(const tLaunchRec& rec, CAppLaunchDoc& doc)
{
    for (const tBulkBuilder& builder : kBulkBuilders)
        if (builder.type == rec.nType)
            return builder.build(rec, doc);
    return {};
}

}  // namespace

void CAppLaunch::QueueBulkOperation(tLaunchRec& rec)
{
    if (rec.pDoc == nullptr) {
        RefuseRequest(rec);
        return;
    }
    auto& doc = *static_cast<CAppLaunchDoc*>(rec.pDoc);
    COpnData data = BulkRequest(rec, doc);
    if (!data.HasRecord() || !m_Services.runCommandSequence) {
        RefuseRequest(rec);
        return;
    }
    // The worker's sequence comes back to this document's route: make sure
    // it has one.
    EntryOf(doc.Doc());
    // A folder Register copies the reference's registration settings into
    // every command: an image never registered before has the program's.
    if (rec.nType == OpnRegisterDir && m_Services.defaultParms)
        if (const auto* pData = std::get_if<tBulkData>(&rec.data))
            CAppLaunchDoc::ModelOf(pData->pFrame ? pData->pFrame : &doc)->EnsureRegParms(m_Services.defaultParms());
    const tOpnType type = rec.nType;
    m_Queue.QueueOperation(
        type, &doc.Doc(), [this, type](tTargetId) { SetOpnStatus(StartStatusText(type)); }, nullptr, false,
        std::move(data));
}

bool CAppLaunch::OnBulkMessage(CAppLaunchDoc&, const tWorkerPayload& payload)
{
    const auto* pMsg = std::get_if<tRunCommandsMsg>(&payload);
    if (pMsg == nullptr)
        return false;
    // The worker built its sequence with a host of its own; the commands
    // run on the script thread and are moved into a processor made with
    // that thread's host. Without a sequence (nothing to do, declined or
    // stopped) the operation is only finished.
    std::unique_ptr<CScriptProcessor> pCommands;
    if (pMsg->pCommands && !pMsg->pCommands->m_CmdSeq.empty() && m_Services.scriptThreadHost) {
        if (IScriptHost* pHost = m_Services.scriptThreadHost()) {
            pCommands = std::make_unique<CScriptProcessor>(*pHost);
            pCommands->MergeSequence(*pMsg->pCommands);
        }
    }
    const bool bNothingToRun = pCommands == nullptr;
    if (m_Services.runCommandSequence)
        m_Services.runCommandSequence(std::move(pCommands));
    else
        OperationFinished();
    // The worker marked the images it named as needed by the sequence. With
    // no sequence and no script, no run will end to clear those marks, and
    // the images could never be closed: no image is needed by a script now.
    if (bNothingToRun && !IsScriptThreadAlive() && m_Services.pDocs)
        for (CQuenMarkDoc* pDoc : m_Services.pDocs->Documents())
            pDoc->Model().m_bRequired = false;
    return true;
}
