#include "app/ui/AppLaunch.h"

#include "app/ui/AppDocServices.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "operations/launch/LaunchRequest.h"
#include "registration/workers/BuildRegMap.h"
#include "registration/workers/DocRegMap.h"
#include "registration/workers/DocRegister.h"

#include <wx/docview.h>
#include <wx/window.h>

#include <algorithm>
#include <variant>

// Register's chain in the program: the registration map of each source
// onto its reference group and the Register request with its result image.
// Locate Stars, the chain's first links, is queued by AppLaunch.cpp.
//
// The workers read the documents through adapters (registration/workers):
// they are made by the start callbacks, when every earlier link of the
// chain has run, and kept here until the chain's last message. The map
// worker writes the map, the shift grid, the registered rectangle and the
// reference documents straight into the source's document data, which is
// what Register's result set-up reads and what Save writes.

// ---------------------------------------------------------------- the document

bool CAppLaunchDoc::HasSamples() const
{
    CImageData* p = m_Doc.Model().m_pImageData.get();
    return p != nullptr && p->GetSampleCount() > 0;
}

ILaunchDoc::tRegValues CAppLaunchDoc::RegValues() const
{
    const CQuenMarkDocModel& m = m_Doc.Model();
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsMatching | DefaultsRegister);
    if (m_pServices != nullptr && m_pServices->defaultParms)
        defaults = m_pServices->defaultParms();
    tRegValues v;
    // The method values: the image's own, else the defaults with the
    // program's interpolation setting.
    if (m.m_bRegParmsSet) {
        v.nFunction = m.m_OpnParms.m_nDisplaceFn;
        v.nInterpolation = m.m_OpnParms.m_nRegInterpolation;
        v.nDimMode = m.m_OpnParms.m_nRegRectMode;
    } else {
        v.nFunction = defaults.m_nDisplaceFn;
        const int nSetting =
            m_pServices != nullptr && m_pServices->interpolationSetting ? m_pServices->interpolationSetting() : 0;
        v.nInterpolation = nSetting == 1 || nSetting == 2 ? nSetting : defaults.m_nRegInterpolation;
        v.nDimMode = defaults.m_nRegRectMode;
    }
    const tRegisterDevParms& block = m.m_bMatchParmsSet ? m.m_OpnParms.m_MatchParms : defaults.m_MatchParms;
    v.bIgnorePrevious = block.m_bIgnorePrevious != 0;
    v.nNoise = block.m_nNoiseCompensation;
    return v;
}

void CAppLaunchDoc::StoreRegValues(const tRegValues& v)
{
    CQuenMarkDocModel& m = m_Doc.Model();
    if (m_pServices != nullptr && m_pServices->defaultParms)
        m.EnsureMatchParms(m_pServices->defaultParms());
    m.m_bMatchParmsSet = true;
    m.m_OpnParms.m_MatchParms.m_bIgnorePrevious = v.bIgnorePrevious ? 1 : 0;
    m.m_OpnParms.m_MatchParms.m_nNoiseCompensation = v.nNoise;
    m.m_OpnParms.m_nDisplaceFn = v.nFunction;
    m.m_OpnParms.m_nRegInterpolation = v.nInterpolation;
    m.m_OpnParms.m_nRegRectMode = v.nDimMode;
    m.m_bRegParmsSet = true;
}

// ---------------------------------------------------------------- the open images

CQuenMarkDoc* CAppLaunch::OpenDoc(const CQuenMarkDoc* pDoc) const
{
    if (pDoc == nullptr || !m_Services.pDocs)
        return nullptr;
    return m_Services.pDocs->Registry().StillOpen(pDoc);
}

std::vector<ILaunchDoc*> CAppLaunch::GroupDocs(int nGroup, const ILaunchDoc* pExclude)
{
    std::vector<ILaunchDoc*> docs;
    if (nGroup < 0 || !m_Services.pDocs || !m_Services.groupOf)
        return docs;
    // A launch asks this before anything runs: the adapters of documents
    // closed since go first.
    const std::vector<CQuenMarkDoc*> open = m_Services.pDocs->Documents();
    KeepOnly(open);
    for (CQuenMarkDoc* p : open) {
        const CQuenMarkDocModel& m = p->Model();
        if (!m.m_bImageLoaded || m.m_pImageData == nullptr || m.Group() != nGroup)
            continue;
        ILaunchDoc* pDoc = EntryOf(*p).pDoc.get();
        if (pDoc != pExclude)
            docs.push_back(pDoc);
    }
    return docs;
}

std::vector<ILaunchDoc*> CAppLaunch::OverlappingDocs(ILaunchDoc& doc)
{
    auto* pDoc = dynamic_cast<CAppLaunchDoc*>(&doc);
    if (pDoc == nullptr || !m_Services.overlappingDocs)
        return GroupDocs(doc.GroupId(), &doc);
    std::vector<ILaunchDoc*> docs;
    for (CQuenMarkDocData* pData : m_Services.overlappingDocs(pDoc->Doc()))
        if (ILaunchDoc* p = LaunchDocOf(pData); p != nullptr && p != &doc)
            docs.push_back(p);
    return docs;
}

// ---------------------------------------------------------------- the chain

namespace {

// The images array's groups as the map worker asks for them.
class CAppImageGroups final : public IImageGroups {
public:
    explicit CAppImageGroups(std::function<int(int)> groupOf) : m_GroupOf(std::move(groupOf)) {}
    std::optional<int> GroupOf(int nImageIndex) const override
    {
        if (!m_GroupOf || nImageIndex < 0)
            return std::nullopt;
        const int n = m_GroupOf(nImageIndex);
        return n < 0 ? std::nullopt : std::optional<int>(n);
    }

private:
    std::function<int(int)> m_GroupOf;
};

}  // namespace

struct CAppLaunch::tRegChain {
    // The map: the adapters of the source and of the references.
    CQuenMarkDoc* pSource = nullptr;
    std::unique_ptr<CAppImageGroups> pGroups;
    std::unique_ptr<CDocRegMap> pTarget;
    std::vector<std::unique_ptr<CDocRegMap>> refs;
    // Register: the source as it reads it, the history record naming it and
    // the result it writes.
    CQuenMarkDoc* pResult = nullptr;
    std::unique_ptr<CDocRegisterSource> pSourceDoc;
    std::unique_ptr<CRegisterRecord> pRecord;
    std::unique_ptr<CDocRegisterResult> pResultDoc;
    // Register's start refused the result and emptied the queue.
    bool bRefused = false;
};

void CAppLaunch::QueueRegistration(tLaunchRec& rec)
{
    if (rec.pDoc == nullptr)
        return;
    CQuenMarkDoc* pSource = CAppLaunchDoc::DocOf(rec.pDoc);
    if (rec.nType == OpnBuildRegMap) {
        std::vector<CQuenMarkDoc*> refs;
        if (const auto* pList = std::get_if<std::vector<ILaunchDoc*>>(&rec.data))
            for (ILaunchDoc* p : *pList)
                if (p != nullptr)
                    refs.push_back(CAppLaunchDoc::DocOf(p));
        m_Queue.QueueOperation(
            OpnBuildRegMap, pSource, [this, pSource, refs](tTargetId) { StartBuildRegMap(pSource, refs); }, nullptr,
            false, COpnData::Make<tBuildRegMapData>());
        return;
    }
    if (!rec.result) {
        RefuseRequest(rec);
        return;
    }
    // Register: the result image is made when the request comes to the
    // head, from the source's registered rectangle and this request.
    const tLaunchResult& r = *rec.result;
    COpnParms parms;
    if (r.parms && r.parms->bDefaultsCopy && m_Services.defaultParms)
        parms = m_Services.defaultParms();
    if (r.parms)
        FillOpnParms(OpnRegister, r.nValue, *r.parms, parms);
    CQuenMarkDoc* pSecond = CAppLaunchDoc::DocOf(r.pSecond);
    CImageDesc desc;
    const CQuenMarkDoc* pDescDoc = pSecond ? pSecond : pSource;
    if (const CImageData* p = pDescDoc->Model().m_pImageData.get())
        desc = p->m_Desc;
    FillResultDesc(r, desc);
    auto pRequest = std::make_unique<CNewImageRec>(OpnRegister, r.nValue, pSource, pSecond, &desc, &parms, nullptr);
    const int nGroup = r.nValue;
    m_Queue.QueueOperation(
        OpnRegister, pSource, [this, pSource, nGroup](tTargetId nView) { StartRegister(pSource, nGroup, nView); },
        std::move(pRequest), false, COpnData::Make<tRegisterData>());
}

void CAppLaunch::StartBuildRegMap(CQuenMarkDoc* pSourceDoc, const std::vector<CQuenMarkDoc*>& refs)
{
    CQuenMarkDoc* pSource = OpenDoc(pSourceDoc);
    COpnControlRec* pHead = m_Queue.Control().Head();
    tBuildRegMapData* pData = pHead ? pHead->m_Data.Get<tBuildRegMapData>() : nullptr;
    if (pSource == nullptr || pData == nullptr)
        return;  // the worker finds no data and reports its failure
    if (pSource->Model().m_bStarsLocated)
        ShowImage(*pSource);
    m_Done.OnStartBuildRegMap(*EntryOf(*pSource).pDoc);

    auto pChain = std::make_shared<tRegChain>();
    pChain->pSource = pSource;
    pChain->pGroups = std::make_unique<CAppImageGroups>(m_Services.groupOf);
    CQuenMarkDocModel& source = pSource->Model();
    if (m_Services.defaultParms)
        source.EnsureMatchParms(m_Services.defaultParms());
    if (source.m_pImageData)
        pChain->pTarget = std::make_unique<CDocRegMap>(source, *source.m_pImageData);
    // A reference closed meanwhile, or without an image object, takes no part.
    for (CQuenMarkDoc* pRef : refs)
        if (CQuenMarkDoc* p = OpenDoc(pRef); p != nullptr && p->Model().m_pImageData)
            pChain->refs.push_back(std::make_unique<CDocRegMap>(p->Model(), *p->Model().m_pImageData));
    pData->refDocs.clear();
    for (const auto& pRef : pChain->refs)
        pData->refDocs.push_back(pRef.get());
    pData->pTarget = pChain->pTarget.get();
    pData->pGroups = pChain->pGroups.get();
    m_pRegChain = std::move(pChain);
}

void CAppLaunch::StartRegister(CQuenMarkDoc* pSourceDoc, int nRefGroup, tTargetId nView)
{
    COpnControlRec* pHead = m_Queue.Control().Head();
    tRegisterData* pData = pHead ? pHead->m_Data.Get<tRegisterData>() : nullptr;
    CQuenMarkDoc* pSource = OpenDoc(pSourceDoc);
    const CDocRegistry::tEntry* pEntry = m_Services.pDocs ? m_Services.pDocs->Registry().FindTarget(nView) : nullptr;
    CQuenMarkDoc* pResult = pEntry ? pEntry->pDoc : nullptr;
    if (pResult == nullptr)
        return;  // the worker finds no result and reports its failure
    if (!m_pRegChain || m_pRegChain->pSource != pSource) {
        m_pRegChain = std::make_shared<tRegChain>();
        m_pRegChain->pSource = pSource;
    }
    tRegChain& chain = *m_pRegChain;
    // The map's adapters have done their work; the result's messages are
    // the chain's from now on.
    chain.pTarget.reset();
    chain.refs.clear();
    chain.pResult = pResult;
    EntryOf(*pResult);
    if (pData == nullptr || pSource == nullptr)
        return;

    std::vector<IDoneDoc*> refGroup;
    for (ILaunchDoc* p : GroupDocs(nRefGroup, nullptr))
        refGroup.push_back(static_cast<CAppLaunchDoc*>(p));
    if (!m_Done.OnStartRegister(*EntryOf(*pResult).pDoc, *EntryOf(*pSource).pDoc, refGroup)) {
        // The result is already on its way out; the worker, which starts
        // all the same, finds nothing to do.
        chain.bRefused = true;
        return;
    }
    chain.pSourceDoc = std::make_unique<CDocRegisterSource>(pSource->Model());
    chain.pRecord = std::make_unique<CRegisterRecord>(*chain.pSourceDoc, pSource->Model());
    chain.pResultDoc = std::make_unique<CDocRegisterResult>(pResult->Model(), chain.pRecord.get());
    pData->pResult = chain.pResultDoc.get();
}

bool CAppLaunch::OnRegistrationMessage(CAppLaunchDoc& doc, const tWorkerPayload& payload)
{
    CQuenMarkDoc* const pDoc = &doc.Doc();
    const bool bSource = m_pRegChain && m_pRegChain->pSource == pDoc;
    const bool bResult = m_pRegChain && m_pRegChain->pResult == pDoc;
    if (const auto* pMap = std::get_if<tMapDoneMsg>(&payload)) {
        const std::string strGroup =
            m_Services.groupName && pMap->nRefGroup >= 0 ? m_Services.groupName(pMap->nRefGroup) : std::string();
        if (bSource) {
            m_pRegChain->pTarget.reset();
            m_pRegChain->refs.clear();
        }
        if (pMap->result != OpnOk)
            m_pRegChain.reset();
        m_Done.OnMapDone(doc, pMap->result, strGroup);
        return true;
    }
    if (const auto* pStep = std::get_if<tStepProgressMsg>(&payload)) {
        if (!bSource && !bResult)
            return false;
        m_Done.OnStepProgress(static_cast<int>(pStep->nStep), static_cast<int>(pStep->nSteps));
        return true;
    }
    if (!bResult)
        return false;
    if (const auto* pRows = std::get_if<tRowsProgressMsg>(&payload)) {
        const CImageData* p = doc.Doc().Model().m_pImageData.get();
        if (pRows->bStatus && p != nullptr)
            SetProgress(pRows->nLastRow + 1, p->m_Desc.m_nHeight);
        if (wxView* pView = doc.Doc().GetFirstView())
            if (wxWindow* pFrame = pView->GetFrame())
                pFrame->Refresh(false);
        return true;
    }
    if (const auto* pDone = std::get_if<tOpnDoneMsg>(&payload)) {
        // The chain has ended: its adapters go before the result may. The
        // result is no longer being filled: it may be saved or closed (a
        // folder Register closes its results in the same sequence).
        const bool bRefused = m_pRegChain->bRefused;
        m_pRegChain.reset();
        doc.Doc().Model().m_bInOperation = false;
        if (bRefused) {
            // The refusal has discarded the result already; the queue,
            // which went on with the worker, ends here.
            if (!IsQueueIdle())
                ClearOperationQueue();
            return true;
        }
        m_Done.OnOpnDone(doc, pDone->result, pDone->bCompletesQueue);
        doc.Doc().UpdateAllViews();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- the history

namespace {

// The registration parameter blocks agree on every value the user sets but
// the first (ignore previous registrations); the derived values follow
// from the others.
bool SameMatchParms(tRegisterDevParms a, tRegisterDevParms b)
{
    a.m_bIgnorePrevious = b.m_bIgnorePrevious;
    for (int i = 0; i < 4; ++i)
        a.m_dDerived[i] = b.m_dDerived[i];
    return a == b;
}

}  // namespace

bool CAppLaunch::RegisterDone(ILaunchDoc& source, int nGroup)
{
    const CDocHistory* pHistory = m_Services.pHistory;
    COpnArchive* pArchive = pHistory != nullptr ? pHistory->Archive() : nullptr;
    const IAppDocument* pSource = pHistory != nullptr ? pHistory->Entry(CAppLaunchDoc::ModelOf(source)) : nullptr;
    if (pArchive == nullptr || pSource == nullptr || !m_Services.groupOf)
        return false;
    const COpnParms& now = CAppLaunchDoc::ModelOf(source).m_OpnParms;
    // A registration of this source whose result is still open in the
    // reference group, made with the values the source holds now.
    COpnArchive::Position pos = pArchive->GetHeadPosition();
    while (COpnRec* pRec = pArchive->GetNextRec(pos, OpnRegister)) {
        const CQuenMarkDocModel* pResult = CDocHistory::DocOf(pRec->ResultRec());
        const CDocRec* pEntry = pRec->FindDocRec(HistorySource, pSource);
        if (!pRec->m_bValid || pResult == nullptr || pEntry == nullptr ||
            m_Services.groupOf(pResult->m_nImageIndex) != nGroup)
            continue;
        const COpnParms& was = pEntry->parms;
        if (was.m_nDisplaceFn == now.m_nDisplaceFn && was.m_nRegInterpolation == now.m_nRegInterpolation &&
            was.m_nRegRectMode == now.m_nRegRectMode && SameMatchParms(was.m_MatchParms, now.m_MatchParms))
            return true;
    }
    return false;
}
