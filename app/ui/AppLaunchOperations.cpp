#include "app/ui/AppLaunch.h"

#include "app/ui/AppDocServices.h"
#include "app/ui/AppMenus.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "operations/Calibrate.h"
#include "operations/CaptureDisplay.h"
#include "operations/Combine.h"
#include "operations/CropPad.h"
#include "operations/Merge.h"
#include "operations/OpnDone.h"
#include "operations/Preprocess.h"
#include "operations/RotateFlip.h"
#include "operations/launch/LaunchRequest.h"
#include "platform/OpnTable.h"
#include "view/ui/ImageView.h"

#include <wx/app.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

// The image operations with a result image: their queue records, start
// callbacks and done messages, and the earlier results the operation
// history holds.

// What the done message of a result needs once the worker has ended: the
// documents the result was made from and what the worker left for the GUI
// thread to move into the result.
struct CAppLaunch::tResultOpn {
    tOpnType type = OpnCombine;
    CQuenMarkDoc* pSource = nullptr;
    CQuenMarkDoc* pSecond = nullptr;
    tImageType nFrameType = ImgDarkFrame;
    std::shared_ptr<tCropPadCarry> carry;
};

namespace {

CQuenMarkDocData* DataOf(IOpnDoc* p)
{
    return p != nullptr ? p->DocData() : nullptr;
}

// Capture parameters as they are compared: the levels only when
// auto-scaled, the gamma only with its flag, the multipliers only with a
// pattern.
tCaptureParms Compared(tCaptureParms c)
{
    if (!c.bAutoScale)
        c.dSaturation = c.dBackground = 0;
    if (!c.bGamma)
        c.dGamma = 1.0;
    if (c.nPattern < 0)
        c.multipliers[0] = c.multipliers[1] = c.multipliers[2] = 1;
    return c;
}

tCaptureParms CaptureParmsOf(const COpnParms& p)
{
    tCaptureParms c;
    c.nInterpolation = p.m_nCapInterpolation;
    c.bAutoScale = p.m_bCapAutoScale;
    c.dSaturation = p.m_dCapSatPercent;
    c.dBackground = p.m_dCapBgPercent;
    c.bReverse = p.m_bCapReverse;
    c.bGamma = p.m_bCapGamma;
    c.dGamma = p.m_dCapGamma;
    c.nPattern = p.m_nCapBayer;
    for (int i = 0; i < 3; ++i)
        c.multipliers[i] = p.m_dCapMult[i];
    return Compared(c);
}

// The valid records of an operation, in the history's order (newest
// first), each with its result document, which is open while the record
// is valid.
std::vector<std::pair<COpnRec*, CQuenMarkDocModel*>> ValidRecs(const CDocHistory* pHistory, int nType)
{
    std::vector<std::pair<COpnRec*, CQuenMarkDocModel*>> recs;
    COpnArchive* pArchive = pHistory != nullptr ? pHistory->Archive() : nullptr;
    if (pArchive == nullptr)
        return recs;
    COpnArchive::Position pos = pArchive->GetHeadPosition();
    while (COpnRec* pRec = pArchive->GetNextRec(pos, nType))
        if (CQuenMarkDocModel* pResult = CDocHistory::DocOf(pRec->ResultRec()); pRec->m_bValid && pResult)
            recs.emplace_back(pRec, pResult);
    return recs;
}

// The record has a source entry of the document.
bool HasSource(const CDocHistory& history, COpnRec& rec, const CQuenMarkDocModel& doc)
{
    const IAppDocument* pEntry = history.Entry(doc);
    return pEntry != nullptr && rec.FindDocRec(HistorySource, pEntry) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the data

tGroupRect CAppLaunchDoc::DataRect() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    if (p == nullptr || !p->m_pMx)
        return FullRect();
    const CMask& mask = p->m_pMx->m_CropMask;
    // A mask without bounds has not been set up: the whole image counts.
    if (mask.m_rcBounds.Height() <= 0 || mask.m_rcBounds.Width() <= 0)
        return FullRect();
    CImageDesc desc = p->m_Desc;
    desc.m_bMaskBoxSet = false;
    desc.FitToMask(mask, true);
    return {desc.m_nOriginRow, desc.m_nOriginCol, desc.m_nHeight, desc.m_nWidth};
}

// ---------------------------------------------------------------- the display

bool CAppLaunchDoc::RawAsRGB() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    return p != nullptr && p->m_Desc.m_nBayerPattern >= 0 && p->m_bShowColour;
}

bool CAppLaunchDoc::DisplayTransforms() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    return p != nullptr && IsDisplayTransformed(*p);
}

std::optional<tGroupRawParms> CAppLaunchDoc::GroupRaw() const
{
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    return p != nullptr ? GroupRawParms(p->m_Desc) : std::nullopt;
}

tCaptureParms CAppLaunchDoc::CaptureParms() const
{
    tCaptureParms c;
    const CImageData* p = m_Doc.Model().m_pImageData.get();
    if (p == nullptr)
        return c;
    const bool bBayer = p->m_Desc.m_nBayerPattern >= 0;
    c.nInterpolation = bBayer ? p->m_nInterpolation : 3;
    c.bAutoScale = p->m_bAutoScale != 0;
    if (c.bAutoScale) {
        c.dSaturation = p->m_dSatPercent;
        c.dBackground = p->m_dBgPercent;
    }
    c.bReverse = p->m_bReverse;
    c.bGamma = p->m_pMx && p->m_pMx->m_bGamma;
    if (c.bGamma)
        c.dGamma = p->m_pMx->m_dGamma;
    c.nPattern = p->m_Desc.m_nBayerPattern;
    if (bBayer)
        for (int i = 0; i < 3; ++i)
            c.multipliers[i] = p->m_Desc.m_dMult[i];
    return c;
}

void CAppLaunchDoc::StoreCaptureParms(const tCaptureParms& c)
{
    // The document's own parameters take the capture's, as its result's do.
    tLaunchParms in;
    in.capture = c;
    FillOpnParms(OpnCaptureDisplay, 0, in, m_Doc.Model().m_OpnParms);
}

// ---------------------------------------------------------------- queueing

namespace {

// What the job of a result operation is made from, and what its done
// message will need of it.
struct tResultJobArgs {
    CQuenMarkDoc& resultDoc;
    CQuenMarkDocData& result;
    const CNewImageRec& req;
    CQuenMarkDocData* pSrc;
    CQuenMarkDocData* pSecond;
    decltype(tAppLaunchServices::pHistory) pHistory;
    // The open documents, to find a source's document and model.
    const CDocRegistry* pRegistry;
    // Shows a failure to make the job (exclamation, by the box policy).
    std::function<void(const std::string& strText, const char* szCaption)> warn;
    std::shared_ptr<tCropPadCarry>& carry;
    tImageType& nFrameType;
};

// The worker's job of each result operation, written into data; data stays
// as it is when the job cannot be made.
void CalibrateJob(tResultJobArgs& a, COpnData& data)
{
    if (a.pSrc != nullptr && a.pSecond != nullptr)
        data = COpnData::Make<tCalibrateJob>(MakeCalibrateJob(a.result, *a.pSrc, *a.pSecond));
}

void CombineJob(tResultJobArgs& a, COpnData& data)
{
    std::vector<const CQuenMarkDocData*> combined;
    for (IOpnDoc* p : a.req.m_Sources)
        combined.push_back(DataOf(p));
    data = COpnData::Make<tCombineJob>(MakeCombineJob(a.result, combined));
}

void MergeJob(tResultJobArgs& a, COpnData& data)
{
    const CQuenMarkDocData* rgb[3] = {nullptr, nullptr, nullptr};
    for (std::size_t i = 0; i < 3 && i < a.req.m_Sources.size(); ++i) {
        rgb[i] = DataOf(a.req.m_Sources[i]);
        // The lineage names the colour each source gave.
        CQuenMarkDoc* pDoc = a.pRegistry != nullptr ? a.pRegistry->DocOf(a.req.m_Sources[i]) : nullptr;
        COpnRec* pRec = a.pHistory != nullptr ? a.pHistory->Rec(a.resultDoc.Model().m_nOpnRec) : nullptr;
        const IAppDocument* pEntry = pDoc != nullptr && pRec != nullptr ? a.pHistory->Entry(pDoc->Model()) : nullptr;
        if (CDocRec* pMerged = pEntry != nullptr ? pRec->FindDocRec(HistorySource, pEntry) : nullptr)
            pMerged->m_nChannel = static_cast<int>(i) + 1;
    }
    // The merged image's physical size follows from its size and
    // resolution; it travels with the description (copies, saves
    // that keep the resolution).
    if (a.result.m_pImageData) {
        CImageDesc& merged = a.result.m_pImageData->m_Desc;
        const tPhysicalSize size = MergePhysicalSize(merged);
        merged.m_dPhysHeight = size.dHeight;
        merged.m_dPhysWidth = size.dWidth;
    }
    data = COpnData::Make<tMergeJob>(MakeMergeJob(a.result, rgb[0], rgb[1], rgb[2]));
}

void CropPadJob(tResultJobArgs& a, COpnData& data)
{
    if (a.pSrc == nullptr)
        return;
    tCropPadJob job = MakeCropPadJob(a.result, *a.pSrc);
    a.carry = job.carry;
    data = COpnData::Make<tCropPadJob>(std::move(job));
}

void RotateFlipJob(tResultJobArgs& a, COpnData& data)
{
    if (a.pSrc != nullptr)
        data = COpnData::Make<tRotateFlipJob>(MakeRotateFlipJob(a.result, *a.pSrc));
}

void CaptureDisplayJob(tResultJobArgs& a, COpnData& data)
{
    if (a.pSrc != nullptr)
        data = COpnData::Make<tCaptureDisplayJob>(MakeCaptureDisplayJob(a.result, *a.pSrc));
}

void PreprocessJob(tResultJobArgs& a, COpnData& data)
{
    if (a.pSrc == nullptr || a.pSecond == nullptr)
        return;
    const CDocRegistry* pRegistry = a.pRegistry;
    auto ensureLoaded = [pRegistry](CQuenMarkDocData& d) {
        CQuenMarkDocModel* pModel = pRegistry != nullptr ? pRegistry->ModelOf(&d) : nullptr;
        return pModel != nullptr && pModel->EnsureImageData();
    };
    if (auto job = MakePreprocessJob(a.result, *a.pSrc, *a.pSecond, ensureLoaded)) {
        a.nFrameType = job->nFrameType;
        data = COpnData::Make<tPreprocessJob>(std::move(*job));
    } else {
        a.warn("Source image: " + a.pSrc->m_strName + "\n\nUnable to reload image data", "Preprocess");
    }
}

struct tResultJobEntry {
    tOpnType type;
    void (*make)(tResultJobArgs&, COpnData&);
};
// The splits are not here: the queue gives their worker its results.
constexpr tResultJobEntry kResultJobs[] = {
    {OpnCalibrate, CalibrateJob},   {OpnCombine, CombineJob},       {OpnMerge, MergeJob},
    {OpnCropPad, CropPadJob},       {OpnRotateFlip, RotateFlipJob}, {OpnCaptureDisplay, CaptureDisplayJob},
    {OpnPreprocess, PreprocessJob},
};

bool IsSplit(tOpnType type)
{
    return type == OpnSplit || type == OpnSplitRaw;
}

}  // namespace

std::unique_ptr<CNewImageRec> CAppLaunch::MakeResultRequest(const tLaunchRec& rec, CQuenMarkDoc& source)
{
    const tOpnType type = rec.nType;
    const CImageData& image = *source.Model().m_pImageData;
    const tLaunchResult& r = *rec.result;

    // The result is described by a copy of its source's description, placed
    // and sized by the request; a turned image has its own rules.
    CImageDesc desc = image.m_Desc;
    FillResultDesc(r, desc);
    if (type == OpnRotateFlip)
        SetUpRotateFlipResult(desc, image, r.nValue & 3, (r.nValue & 4) != 0);
    COpnParms parms;
    if (r.parms && r.parms->bDefaultsCopy && m_Services.defaultParms)
        parms = m_Services.defaultParms();
    if (r.parms)
        FillOpnParms(type, r.nValue, *r.parms, parms);
    // Merge keeps the place of an empty channel in its list of sources.
    std::vector<IOpnDoc*> sources;
    for (ILaunchDoc* p : r.sources)
        sources.push_back(CAppLaunchDoc::DocOf(p));
    return std::make_unique<CNewImageRec>(type, r.nValue, &source, CAppLaunchDoc::DocOf(r.pSecond), &desc, &parms,
                                          &sources);
}

void CAppLaunch::StartResultOperation(tOpnType type, int nCropMode)
{
    COpnControlRec* pHead = m_Queue.Control().Head();
    if (pHead == nullptr || !pHead->m_pNewImageRec)
        return;
    CNewImageRec& req = *pHead->m_pNewImageRec;
    if (IsSplit(type)) {
        // The queue made the three results and gave them to the worker.
        if (const tSplitResults* pSplit = pHead->m_Data.Get<tSplitResults>())
            for (const tSplitResults::tResult& res : pSplit->results)
                if (CQuenMarkDoc* pDoc = DocOf(res.pDoc)) {
                    EntryOf(*pDoc);
                    auto pOpn = std::make_shared<tResultOpn>();
                    pOpn->type = type;
                    pOpn->pSource = DocOf(req.m_pSource);
                    m_ResultOpns[pDoc] = std::move(pOpn);
                }
        SetOpnStatus(StartStatusText(type));
        return;
    }
    CQuenMarkDoc* pResult = DocOf(pHead->m_pDoc);
    if (pResult == nullptr)
        return;
    EntryOf(*pResult);
    auto pOpn = std::make_shared<tResultOpn>();
    pOpn->type = type;
    pOpn->pSource = DocOf(req.m_pSource);
    pOpn->pSecond = DocOf(req.m_pSecond);
    tResultJobArgs args{*pResult,
                        *pResult->DocData(),
                        req,
                        DataOf(req.m_pSource),
                        DataOf(req.m_pSecond),
                        m_Services.pHistory,
                        m_Services.pDocs ? &m_Services.pDocs->Registry() : nullptr,
                        [this](const std::string& strText, const char* szCaption) {
                            AppMessageBox(strText, szCaption, MbUsePolicy | MbIconExclamation, 0u);
                        },
                        pOpn->carry,
                        pOpn->nFrameType};
    for (const tResultJobEntry& entry : kResultJobs)
        if (entry.type == type)
            entry.make(args, pHead->m_Data);
    m_ResultOpns[pResult] = std::move(pOpn);
    if (type == OpnCropPad) {
        CQuenMarkDoc* pChosen = DocOf(req.m_pSecond);
        m_Done.OnStartCropPad(pChosen != nullptr ? EntryOf(*pChosen).pDoc.get() : nullptr, nCropMode);
    } else {
        SetOpnStatus(StartStatusText(type));
    }
}

void CAppLaunch::QueueResultOperation(tLaunchRec& rec)
{
    const tOpnType type = rec.nType;
    const bool bKnown = OpnDesc(type).queue == tOpnQueueKind::Result;
    CQuenMarkDoc* pSource = bKnown && rec.result ? CAppLaunchDoc::DocOf(rec.result->pSource) : nullptr;
    if (pSource == nullptr || pSource->Model().m_pImageData == nullptr || rec.pDoc == nullptr) {
        RefuseRequest(rec);
        return;
    }
    std::unique_ptr<CNewImageRec> pRequest = MakeResultRequest(rec, *pSource);
    const int nCropMode = pRequest->m_Parms.m_nCropPadMode;
    // Combine's number is the image type of its result.
    const std::int64_t nNumber = std::holds_alternative<int>(rec.data) ? std::get<int>(rec.data) : 0;
    // Once the result documents exist, the start callback makes the worker's
    // job from them; a job that cannot be made leaves the worker without
    // one, which fails and takes the result away again.
    m_Queue.QueueOperation(
        type, CAppLaunchDoc::DocOf(rec.pDoc),
        [this, type, nCropMode](tTargetId) { StartResultOperation(type, nCropMode); }, std::move(pRequest), false,
        COpnData(nNumber));
}

// ---------------------------------------------------------------- messages

namespace {

// What a result's own done step moves into it once its worker has ended.
struct tResultDoneArgs {
    CQuenMarkDocModel& result;
    CQuenMarkDoc* pSource;  // the documents it was made from, while still open
    CQuenMarkDoc* pSecond;
    tImageType nFrameType;
    tCropPadCarry* pCarry;
    tOpnResult outcome;
};

void CalibrateDone(const tResultDoneArgs& a)
{
    ApplyCalibrateDone(a.result, a.pSecond != nullptr ? &a.pSecond->Model() : nullptr, a.outcome);
}

void PreprocessDone(const tResultDoneArgs& a)
{
    if (a.pSource != nullptr)
        ApplyPreprocessDone(a.result, a.pSource->Model(), a.nFrameType, a.outcome);
}

void CropPadDone(const tResultDoneArgs& a)
{
    if (a.outcome == OpnOk && a.pCarry != nullptr)
        ApplyCropPadCarry(a.result, *a.pCarry);
}

struct tResultDoneEntry {
    tOpnType type;
    void (*apply)(const tResultDoneArgs& a);
};
// The result operations with a done step of their own.
constexpr tResultDoneEntry kResultDoneSteps[] = {
    {OpnCalibrate, CalibrateDone},
    {OpnPreprocess, PreprocessDone},
    {OpnCropPad, CropPadDone},
};

}  // namespace

bool CAppLaunch::OnOperationMessage(CAppLaunchDoc& doc, const tWorkerPayload& payload)
{
    CQuenMarkDoc& d = doc.Doc();
    if (const auto* pRows = std::get_if<tRowsProgressMsg>(&payload)) {
        // The rows the worker has finished appear as they come; the view
        // never reads beyond the image's own last complete row.
        if (CQuenMarkView* pView = ViewOfDocument(d)) {
            pView->OnRowsProgress(pRows->nLastRow, pRows->bStatus);
            return true;
        }
        const CImageData* p = d.Model().m_pImageData.get();
        if (pRows->bStatus && p != nullptr && p->m_Desc.m_nHeight > 0)
            SetProgress(pRows->nLastRow + 1, p->m_Desc.m_nHeight);
        return true;
    }
    if (const auto* pStep = std::get_if<tStepProgressMsg>(&payload)) {
        const auto clampInt = [](std::int64_t n) {
            return static_cast<int>(std::clamp<std::int64_t>(n, INT_MIN, INT_MAX));
        };
        m_Done.OnStepProgress(clampInt(pStep->nStep), clampInt(pStep->nSteps));
        return true;
    }
    const auto* pDone = std::get_if<tOpnDoneMsg>(&payload);
    const auto* pCalibrated = std::get_if<tCalibrateDoneMsg>(&payload);
    if (pDone == nullptr && pCalibrated == nullptr)
        return false;

    const tOpnResult outcome = pDone != nullptr ? pDone->result : pCalibrated->result;
    std::shared_ptr<tResultOpn> pOpn;
    if (const auto it = m_ResultOpns.find(&d); it != m_ResultOpns.end()) {
        pOpn = it->second;
        m_ResultOpns.erase(it);
    }
    // The documents the result was made from, while they are still open.
    const std::vector<CQuenMarkDoc*> open =
        m_Services.pDocs ? m_Services.pDocs->Documents() : std::vector<CQuenMarkDoc*>{};
    auto stillOpen = [&open](CQuenMarkDoc* p) {
        return p != nullptr && std::find(open.begin(), open.end(), p) != open.end() ? p : nullptr;
    };
    CQuenMarkDocModel& result = d.Model();
    // The result is no longer being filled: it may be closed or saved.
    result.m_bInOperation = false;
    if (pOpn) {
        const tResultDoneArgs args{result,           stillOpen(pOpn->pSource), stillOpen(pOpn->pSecond),
                                   pOpn->nFrameType, pOpn->carry.get(),        outcome};
        for (const tResultDoneEntry& entry : kResultDoneSteps)
            if (entry.type == pOpn->type)
                entry.apply(args);
    }
    if (CQuenMarkView* pView = ViewOfDocument(d))
        pView->OnImageDone(outcome == OpnOk);
    if (outcome == OpnOk)
        d.UpdateAllViews();
    if (pCalibrated != nullptr)
        m_Done.OnCalibrateDone(doc, outcome);
    else
        m_Done.OnOpnDone(doc, outcome, pDone->bCompletesQueue);
    return true;
}

// ---------------------------------------------------------------- done host

CQuenMarkDoc* CAppLaunch::DocOf(const IOpnDoc* pDoc) const
{
    return m_Services.pDocs ? m_Services.pDocs->Registry().DocOf(pDoc) : nullptr;
}

CAppLaunchDoc* CAppLaunch::OpenDocOf(const CQuenMarkDocData* pData)
{
    CQuenMarkDoc* pDoc = m_Services.pDocs ? m_Services.pDocs->Registry().DocOf(pData) : nullptr;
    return pDoc ? EntryOf(*pDoc).pDoc.get() : nullptr;
}

void CAppLaunch::DestroyFrameLater(IDoneDoc& result)
{
    CQuenMarkDoc* pDoc = &static_cast<CAppLaunchDoc&>(result).Doc();
    const tTargetId nTarget = pDoc->FirstViewId();
    // Nothing more of this result reaches it, and the script that asked for
    // it no longer counts it among its documents.
    m_ResultOpns.erase(pDoc);
    m_Router.Remove(nTarget);
    pDoc->Model().m_bInOperation = false;
    if (m_Services.forgetScriptDoc)
        m_Services.forgetScriptDoc(pDoc->Model());
    // The frame goes once the message being handled is done with the
    // document (the adapter is still on the stack).
    auto discard = [this, alive = std::weak_ptr<int>(m_pAlive), pDoc, nTarget] {
        if (alive.expired())
            return;
        const auto it = m_Entries.find(pDoc);
        if (it == m_Entries.end() || it->second.nTarget != nTarget)
            return;
        if (m_Services.pDocs) {
            const std::vector<CQuenMarkDoc*> open = m_Services.pDocs->Documents();
            if (std::find(open.begin(), open.end(), pDoc) == open.end()) {
                m_Entries.erase(it);
                return;
            }
        }
        m_Entries.erase(it);
        pDoc->DiscardFrame();
    };
    if (wxTheApp != nullptr)
        wxTheApp->CallAfter(std::move(discard));
    else
        discard();
}

void CAppLaunch::DeferFrameDestruction(IDoneDoc& result)
{
    // The main frame is closing: the result goes with the others, without
    // a question, after the current message.
    DestroyFrameLater(result);
}

void CAppLaunch::RemoveFromHistory(IDoneDoc& result)
{
    if (m_Services.pHistory != nullptr)
        m_Services.pHistory->RemoveDoc(static_cast<CAppLaunchDoc&>(result).Doc().Model());
}

std::vector<IDoneDoc*> CAppLaunch::HistorySources(IDoneDoc& result)
{
    std::vector<IDoneDoc*> sources;
    if (m_Services.pHistory == nullptr)
        return sources;
    const CQuenMarkDocModel& model = static_cast<CAppLaunchDoc&>(result).Doc().Model();
    for (CQuenMarkDocModel* pSource : m_Services.pHistory->SourceDocs(model.m_nOpnRec))
        if (CAppLaunchDoc* p = OpenDocOf(pSource))
            sources.push_back(p);
    return sources;
}

// ---------------------------------------------------------------- history

std::vector<ILaunchDoc*> CAppLaunch::CalibrateResults(ILaunchDoc& source, ILaunchDoc& reference, int nInterpolation,
                                                      bool bLinear, const tGroupRect& box)
{
    std::vector<ILaunchDoc*> results;
    const CDocHistory* pHistory = m_Services.pHistory;
    const IAppDocument* pReference = pHistory ? pHistory->Entry(CAppLaunchDoc::ModelOf(reference)) : nullptr;
    if (pReference == nullptr)
        return results;
    for (const auto& [pRec, pDoc] : ValidRecs(pHistory, OpnCalibrate)) {
        if (!pRec->FindDocRec(HistorySecondSource, pReference) ||
            !HasSource(*pHistory, *pRec, CAppLaunchDoc::ModelOf(source)))
            continue;
        const COpnParms& p = pDoc->m_OpnParms;
        if (p.m_nCalInterpolation != nInterpolation || p.m_bCalLinearOnly != bLinear)
            continue;
        CAppLaunchDoc* pResult = OpenDocOf(pDoc);
        if (pResult != nullptr && pResult->DataRect() == box)
            results.push_back(pResult);
    }
    return results;
}

CQuenMarkDocData* CAppLaunch::FindCalibration(const CQuenMarkDocData& source, const CQuenMarkDocData& reference,
                                              bool bLinear)
{
    const auto* pSource = dynamic_cast<const CQuenMarkDocModel*>(&source);
    const auto* pReference = dynamic_cast<const CQuenMarkDocModel*>(&reference);
    if (m_Services.pHistory == nullptr || pSource == nullptr || pReference == nullptr)
        return nullptr;
    return m_Services.pHistory->FindCalibration(*pSource, *pReference, bLinear, InterpolationSetting());
}

std::vector<ILaunchDoc*> CAppLaunch::CombineResults(const std::vector<ILaunchDoc*>& sources, const tLaunchParms& parms,
                                                    const tGroupRect& box)
{
    std::vector<ILaunchDoc*> results;
    const CDocHistory* pHistory = m_Services.pHistory;
    for (const auto& [pRec, pDoc] : ValidRecs(pHistory, OpnCombine)) {
        if (pRec->GetDocRecCount(HistorySource) != static_cast<int>(sources.size()))
            continue;
        // The same images in the same order.
        bool bSame = true;
        std::size_t nPos = 0;
        for (std::size_t i = 0; i < sources.size() && bSame; ++i) {
            const CDocRec* pEntry = pRec->GetNextDocRec(nPos, HistorySource);
            bSame = sources[i] != nullptr && pEntry != nullptr && pEntry->m_pDoc != nullptr &&
                    pEntry->m_pDoc == pHistory->Entry(CAppLaunchDoc::ModelOf(*sources[i]));
        }
        const COpnParms& p = pDoc->m_OpnParms;
        if (!bSame || p.m_CombineWeights != parms.weights || p.m_nCombineRect != parms.nDimMode ||
            p.m_nCombineMethod != parms.nFunction || p.m_bCombineAbsWeights != parms.bAbsolute ||
            p.m_nCombineInterpolation != parms.nInterpolation || p.m_nCombineExtra != parms.nBits ||
            p.m_nCombineChannels != parms.nChannels)
            continue;
        CAppLaunchDoc* pResult = OpenDocOf(pDoc);
        if (pResult != nullptr && pResult->DataRect() == box)
            results.push_back(pResult);
    }
    return results;
}

std::vector<ILaunchDoc*> CAppLaunch::MergeResults(const std::vector<ILaunchDoc*>& rgb, const tLaunchParms& parms,
                                                  const tGroupRect& box)
{
    std::vector<ILaunchDoc*> results;
    const CDocHistory* pHistory = m_Services.pHistory;
    for (const auto& [pRec, pDoc] : ValidRecs(pHistory, OpnMerge)) {
        // The same image in the same colour for every channel given, and
        // nothing more.
        std::size_t nGiven = 0;
        bool bSame = true;
        for (std::size_t i = 0; i < rgb.size() && bSame; ++i) {
            if (rgb[i] == nullptr)
                continue;
            ++nGiven;
            const IAppDocument* pEntry = pHistory->Entry(CAppLaunchDoc::ModelOf(*rgb[i]));
            const CDocRec* pSource = pEntry != nullptr ? pRec->FindDocRec(HistorySource, pEntry) : nullptr;
            bSame = pSource != nullptr && pSource->m_nChannel == static_cast<int>(i) + 1;
        }
        const COpnParms& p = pDoc->m_OpnParms;
        if (!bSame || static_cast<int>(nGiven) != pRec->GetDocRecCount(HistorySource) ||
            p.m_nMergeInterpolation != parms.nInterpolation || p.m_nMergeBits != parms.nBits)
            continue;
        CAppLaunchDoc* pResult = OpenDocOf(pDoc);
        if (pResult != nullptr && pResult->DataRect() == box)
            results.push_back(pResult);
    }
    return results;
}

std::vector<ILaunchDoc*> CAppLaunch::CropPadResults(ILaunchDoc& source, const tGroupRect& target)
{
    std::vector<ILaunchDoc*> results;
    const CDocHistory* pHistory = m_Services.pHistory;
    const CQuenMarkDocModel& src = CAppLaunchDoc::ModelOf(source);
    if (pHistory == nullptr || !src.m_pImageData)
        return results;
    const CImageDesc& s = src.m_pImageData->m_Desc;
    for (const auto& [pRec, pDoc] : ValidRecs(pHistory, OpnCropPad)) {
        if (!HasSource(*pHistory, *pRec, src) || !pDoc->m_pImageData)
            continue;
        // The target is the source's description placed anew: the samples
        // must be those of the source as well.
        const CImageDesc& d = pDoc->m_pImageData->m_Desc;
        if (d.m_nChannels != s.m_nChannels || d.m_nBits != s.m_nBits || d.m_nMaxValue != s.m_nMaxValue ||
            d.m_nXRes != s.m_nXRes || d.m_nYRes != s.m_nYRes)
            continue;
        CAppLaunchDoc* pResult = OpenDocOf(pDoc);
        if (pResult != nullptr && pResult->FullRect() == target)
            results.push_back(pResult);
    }
    return results;
}

std::vector<ILaunchDoc*> CAppLaunch::CaptureResults(ILaunchDoc& source, const tCaptureParms& parms,
                                                    const tGroupRect& box)
{
    std::vector<ILaunchDoc*> results;
    const CDocHistory* pHistory = m_Services.pHistory;
    const CQuenMarkDocModel& src = CAppLaunchDoc::ModelOf(source);
    const tCaptureParms wanted = Compared(parms);
    for (const auto& [pRec, pDoc] : ValidRecs(pHistory, OpnCaptureDisplay)) {
        if (!HasSource(*pHistory, *pRec, src) || !(CaptureParmsOf(pDoc->m_OpnParms) == wanted))
            continue;
        CAppLaunchDoc* pResult = OpenDocOf(pDoc);
        if (pResult != nullptr && pResult->DataRect() == box)
            results.push_back(pResult);
    }
    return results;
}

bool CAppLaunch::IsDerivedFrom(ILaunchDoc& image, ILaunchDoc& source)
{
    if (m_Services.pHistory == nullptr)
        return false;
    // The lineage is followed by image index, through images that have
    // closed since; a Rotate/Flip that made the image itself straight from
    // the source does not count.
    return m_Services.pHistory->IsDerivedFrom(CAppLaunchDoc::ModelOf(source).m_nImageIndex,
                                              CAppLaunchDoc::ModelOf(image).m_nImageIndex, true);
}
