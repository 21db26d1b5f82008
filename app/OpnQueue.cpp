/*
 * Drives queued operations one after another on a single worker thread. ProcessOperationHead makes
 * the head's result documents and calls its start callback, then StartNextOperation moves the
 * record's data into a job for the runner. A completion arrives through OperationFinished or
 * ClearOperationQueue and ends in FinishQueue, which processes the next head or cleans up and goes
 * idle. Modal boxes and serving waits can let calls in halfway, so m_nHoldOff, m_Held and
 * m_nStarts decide whether such a completion runs later or is dropped.
 */
#include "app/OpnQueue.h"

#include "registration/workers/StarPrefetch.h"

#include "platform/ProcessMemory.h"

#include <algorithm>

COpnQueue::COpnQueue(const tOpnThreadProcTable& procs, const tOpnQueueSeams& seams, CGuiHandOver& handOver,
                     IWorkerMsgSink& sink, int nProcessors)
    : m_Procs(procs), m_Seams(seams), m_HandOver(handOver)
{
    tOpnThreadParms& parms = m_Runner.Parms();
    if (seams.pGuiApp != nullptr) {
        m_pWorkerApp = std::make_unique<CHandOverAppServices>(*seams.pGuiApp, handOver, &parms.m_OpnTerminateEvent);
        parms.m_pApp = m_pWorkerApp.get();
    }
    parms.m_pTarget = &sink;
    parms.m_nProcessors = std::max(1, nProcessors);
}

COpnQueue::~COpnQueue()
{
    // The worker must be joined while all members still exist: m_pWorkerApp, which it reaches
    // through the block, is destroyed before m_Runner.
    ShutDown();
}

void COpnQueue::QueueOperation(tOpnType type, IOpnDoc* pDoc, tOpnStartFn start, std::unique_ptr<CNewImageRec> pRequest,
                               bool bChain, COpnData data)
{
    auto pRec = std::make_unique<COpnControlRec>();
    pRec->start = std::move(start);
    pRec->m_nType = type;
    // The view id is read now. For a request other than a split, SetHeadDoc later replaces both
    // document and view with those of the result.
    pRec->SetSourceDoc(pDoc);
    pRec->m_bChain = bChain;
    pRec->m_pNewImageRec = std::move(pRequest);
    pRec->m_Data = std::move(data);
    m_OpnControl.Add(std::move(pRec));
}

void COpnQueue::ProcessOperationHead()
{
    // The count is taken before the head is processed, and the hold-off ends with the inner block,
    // because RunHeldBackCompletion does nothing while a hold-off is active.
    const unsigned nStarts = m_nStarts;
    {
        CHoldOff hold(*this);
        ProcessHead();
    }
    RunHeldBackCompletion(nStarts);
}

void COpnQueue::ProcessHead()
{
    // Only an idle queue becomes running here. A paused one stays paused, so that its next worker
    // starts paused too.
    if (IsIdle()) {
        SetState(OpnRunning);
        if (m_Seams.pShell)
            m_Seams.pShell->ShowBusyCursor();
    }
    COpnControlRec* pRec = m_OpnControl.Head();
    if (pRec == nullptr) {
        // The state is no longer idle at this point, so FinishQueue does its full clean-up and
        // returns to idle.
        FinishQueue();
        return;
    }
    // Set afresh for each head, since a result document that showed its own message has cleared
    // it.
    m_bReportNewImageFailure = true;
    const tOpnType type = pRec->m_nType;
    IOpnScript* pScript = m_Seams.pScript;
    const bool bScript = pScript != nullptr && pScript->IsScriptRunning();
    auto addToScript = [&](IOpnDoc& doc) {
        if (bScript) {
            pScript->AddScriptDoc(doc);
            doc.Marks().bRequired = true;
        }
    };

    if (pRec->m_pNewImageRec && type != OpnSplit && type != OpnSplitRaw) {
        IOpnDoc* pDoc = CreateResultDocument(*pRec->m_pNewImageRec);
        if (pDoc == nullptr) {
            // Preprocess keeps the close marks, so its marked sources are still closed when
            // FinishQueue runs; for other types they stay open. The record is freed in the call,
            // so pRec must not be used afterwards.
            FailResult(*pRec->m_pNewImageRec, "Failed to create new image", "New image", type != OpnPreprocess);
            return;
        }
        addToScript(*pDoc);
        if (type == OpnCombine)
            pDoc->SetImageType(static_cast<int>(pRec->m_Data.Number()));
        // Chained followers get the result as well and work on it in turn. This comes before the
        // start callback, which therefore receives the result's view.
        m_OpnControl.SetHeadDoc(pDoc);
    } else if (pRec->m_pNewImageRec) {
        const char* szCaption = type == OpnSplit ? "Split" : "Split RAW";
        CNewImageRec& request = *pRec->m_pNewImageRec;
        // Red and blue are made before green because a raw split overwrites the size in the
        // request with that of the green image.
        request.m_nChannel = 0;
        IOpnDoc* pRed = CreateResultDocument(request);
        if (pRed == nullptr) {
            FailResult(request, "Failed to create Red channel image", szCaption, true);
            return;
        }
        request.m_nChannel = 2;
        IOpnDoc* pBlue = CreateResultDocument(request);
        if (pBlue == nullptr) {
            FailResult(request, "Failed to create Blue channel image", szCaption, true);
            // FailResult has freed the record and with it the request; only the document pointers
            // may be used from here on.
            pRed->DiscardFrame();
            return;
        }
        if (type == OpnSplitRaw) {
            const int nBayer = request.m_pSource != nullptr ? request.m_pSource->BayerPattern() : -1;
            // The sizes go in by value and come back by reference, so the same fields can serve as
            // both. A 100 x 80 description with pattern 3 becomes 181 x 179.
            RawSplitGreenSize(request.m_Desc.m_nWidth, request.m_Desc.m_nHeight, nBayer, request.m_Desc.m_nWidth,
                              request.m_Desc.m_nHeight);
        }
        request.m_nChannel = 1;
        IOpnDoc* pGreen = CreateResultDocument(request);
        if (pGreen == nullptr) {
            FailResult(request, "Failed to create Green channel image", szCaption, true);
            pRed->DiscardFrame();
            pBlue->DiscardFrame();
            return;
        }
        tSplitResults split;
        // The worker gets the results as red, green, blue, not in the order of creation. The
        // record keeps its own document and view; only its data is replaced.
        IOpnDoc* docs[3] = {pRed, pGreen, pBlue};
        for (int i = 0; i < 3; ++i) {
            addToScript(*docs[i]);
            split.results[static_cast<std::size_t>(i)] = {docs[i], docs[i]->DocData(), docs[i]->FirstViewId()};
        }
        pRec->m_Data = COpnData::Make<tSplitResults>(split);
    }
    if (pRec->start)
        pRec->start(pRec->m_nView);
    StartNextOperation();
}

// Reports to the script first, then to the user, and last drops every queued record, since the
// later ones may depend on the missing result. A Cancel in the box is passed on as request result
// 3, beside the GUI result 1.
void COpnQueue::FailResult(CNewImageRec& request, const char* szText, const char* szCaption, bool bClearMarks)
{
    IOpnScript* pScript = m_Seams.pScript;
    if (pScript != nullptr && pScript->IsScriptRunning())
        pScript->SetLastGuiResult(1);
    if (m_bReportNewImageFailure && m_Seams.pShell != nullptr) {
        unsigned nFlags = MbUsePolicy | MbIconExclamation;
        if (pScript != nullptr && pScript->IsCmdSequence())
            nFlags |= MbOkCancel;
        if (m_Seams.pShell->AppMessageBox(szText, szCaption, nFlags) == MbIdCancel && pScript != nullptr)
            pScript->SetLastRequestResult(3);
    }
    // Must come before RemoveAll, which destroys the request. Without it FinishQueue would close
    // the source documents although no result was made from them.
    if (bClearMarks)
        ClearNewImageDocFlags(request);
    // The request goes with its record here.
    m_OpnControl.RemoveAll();
    FinishQueue();
}

void COpnQueue::ClearNewImageDocFlags(CNewImageRec& request)
{
    if (request.m_pSource != nullptr)
        request.m_pSource->Marks().bCloseAfterOpn = false;
    for (IOpnDoc* pDoc : request.m_Sources)
        if (pDoc != nullptr)
            pDoc->Marks().bCloseAfterOpn = false;
}

// NewDocument returns nothing, so the result is found by comparing the loaded documents before and
// after: {A, B} and then {A, B, C} gives C. The search runs from the end, so the last new one
// wins. A document that did not load its image is not listed and gives null.
IOpnDoc* COpnQueue::CreateResultDocument(CNewImageRec& request)
{
    if (m_Seams.pDocs == nullptr)
        return nullptr;
    m_pNewImageRec = &request;
    const std::vector<IOpnDoc*> before = m_Seams.pDocs->LoadedDocs();
    m_Seams.pDocs->NewDocument();
    const std::vector<IOpnDoc*> after = m_Seams.pDocs->LoadedDocs();
    // Clears the slot also when the document never took the request, so no pointer outlives the
    // record.
    m_pNewImageRec = nullptr;
    for (auto it = after.rbegin(); it != after.rend(); ++it)
        if (std::find(before.begin(), before.end(), *it) == before.end())
            return *it;
    return nullptr;
}

CNewImageRec* COpnQueue::TakeNewImageRec()
{
    // A second call gets null. Ownership stays with the queue record.
    CNewImageRec* p = m_pNewImageRec;
    m_pNewImageRec = nullptr;
    return p;
}

// A plain join could deadlock: the worker may be waiting for the GUI thread to answer a box. Its
// requests are therefore served until the finished event is set, and then until the thread has
// really ended.
void COpnQueue::JoinWorker()
{
    if (m_Runner.IsAlive()) {
        m_HandOver.WaitServing({&m_Runner.Parms().m_OpnFinishedEvent});
        m_HandOver.WaitServingUntil([this] { return !m_Runner.IsAlive(); });
    }
    m_Runner.Join();
}

void COpnQueue::StartNextOperation()
{
    std::unique_ptr<COpnControlRec> pRec = m_OpnControl.RemoveHead();
    if (!pRec)
        return;
    // Read once, so that a pause made between two operations carries over: the state is left alone
    // and the runner is told to start paused.
    const bool bPaused = State() == OpnPaused;
    if (!bPaused)
        SetState(OpnRunning);
    if (m_Seams.pShell)
        m_Seams.pShell->StopDisplayCachePass();
    // The previous worker has posted its done message; its thread ends
    // before the block is filled again.
    JoinWorker();
    tOpnJob job;
    job.type = pRec->m_nType;
    const int nType = static_cast<int>(pRec->m_nType);
    // A type outside 0 to 18 gives a null procedure instead of a read beyond the table.
    job.proc = nType >= 0 && nType < kOpnTypeCount ? m_Procs[static_cast<std::size_t>(nType)] : nullptr;
    job.data = std::move(pRec->m_Data);
    job.pDocument = pRec->m_pDoc != nullptr ? pRec->m_pDoc->DocData() : nullptr;
    job.nTarget = pRec->m_nView;
    // Frees the request and the start callback; the job has taken what the worker needs.
    pRec.reset();
    if (!m_Runner.Start(std::move(job), bPaused)) {
        if (m_Seams.pShell)
            m_Seams.pShell->ShowError("Unable to start operation control process");
        m_OpnControl.RemoveAll();
        // Back to idle, as after any other failure, and a waiting script
        // learns that its request failed.
        if (m_Seams.pScript != nullptr && m_Seams.pScript->IsScriptRunning())
            m_Seams.pScript->SetLastGuiResult(1);
        FinishQueue();
        return;
    }
    // Counted only after a successful start, as RunHeldBackCompletion takes a changed count to
    // mean that a new worker will send its own completion.
    ++m_nStarts;
    if (m_Seams.pShell)
        m_Seams.pShell->ClearToolCursors();
}

void COpnQueue::OperationFinished()
{
    if (m_nHoldOff > 0) {
        // A held Clear is not weakened to Finish, whereas ClearOperationQueue does replace a held
        // Finish.
        if (m_Held == tHeld::None)
            m_Held = tHeld::Finish;
        return;
    }
    FinishQueue();
}

void COpnQueue::ClearOperationQueue()
{
    if (m_nHoldOff > 0) {
        m_Held = tHeld::Clear;
        return;
    }
    m_OpnControl.RemoveAll();
    FinishQueue();
}

// If the count was 4 before and is 5 now, a worker was started meanwhile and the held completion
// is dropped; acting on it would process the next head while that worker runs. The slot is emptied
// first, so the completion is carried out once.
void COpnQueue::RunHeldBackCompletion(unsigned nStartsBefore)
{
    if (m_nHoldOff > 0 || m_Held == tHeld::None)
        return;
    const tHeld held = m_Held;
    m_Held = tHeld::None;
    if (m_nStarts != nStartsBefore)
        return;
    if (held == tHeld::Clear)
        ClearOperationQueue();
    else
        OperationFinished();
}

void COpnQueue::FinishQueue()
{
    if (!m_OpnControl.IsEmpty()) {
        if (m_Seams.pShell)
            m_Seams.pShell->EndProgress();
        ProcessOperationHead();
        return;
    }
    // A completion that arrives after the queue has already finished ends here.
    if (IsIdle())
        return;
    ResetDocFlagsAfterQueue();
    SetState(OpnIdle);
    m_strOpnStatus.clear();
    // The workers' temporary buffers are gone: their memory goes back now,
    // not at some later allocation.
    ReturnFreedMemory();
    if (m_Seams.pShell)
        m_Seams.pShell->EndProgress();
    // The state is already idle when the script goes on, so it can queue its next operation at
    // once.
    if (m_Seams.pScript != nullptr && m_Seams.pScript->IsScriptRunning())
        m_Seams.pScript->ContinueScript();
    else
        FolderStarPrefetch().Stop();  // no folder run goes on
}

void COpnQueue::ResetDocFlagsAfterQueue()
{
    if (m_Seams.pDocs == nullptr)
        return;
    IOpnScript* pScript = m_Seams.pScript;
    // LoadedDocs returns its own list, so closing a document does not disturb the loop. The marks
    // belong to the document and must not be touched after the close.
    for (IOpnDoc* pDoc : m_Seams.pDocs->LoadedDocs()) {
        tOpnDocMarks& marks = pDoc->Marks();
        marks.bInOperation = false;
        if (marks.bCloseAfterOpn) {
            // The script forgets the document whether the queue or the
            // script's own binding marked it as used: no identifier may
            // name it once it is gone.
            if (pScript != nullptr)
                pScript->RemoveDocIDs(*pDoc);
            marks.bRequired = false;
            pDoc->CloseWithoutAsking();  // the document is gone after this
        } else if (pScript == nullptr || !pScript->IsScriptThreadAlive()) {
            marks.bRequired = false;
        }
    }
}

void COpnQueue::PauseOperation()
{
    if (State() != OpnRunning || m_bBulkNoInterrupt)
        return;
    tOpnThreadParms& parms = m_Runner.Parms();
    // The request is raised last. Were it set first, the worker could pass straight through a
    // resume event still set, or its paused signal could be wiped by the reset. The state changes
    // at once, though the worker may still be finishing a step.
    parms.m_OpnResumeEvent.Reset();
    parms.m_OpnPausedEvent.Reset();
    parms.m_OpnPauseEvent.Set();
    SetState(OpnPaused);
}

void COpnQueue::ResumeOperation()
{
    if (State() != OpnPaused)
        return;
    tOpnThreadParms& parms = m_Runner.Parms();
    parms.m_OpnPausedEvent.Reset();
    // Cleared before the resume event is set, so that the woken worker does not report itself
    // paused again at its next check.
    parms.m_OpnPauseEvent.Reset();
    parms.m_OpnResumeEvent.Set();
    SetState(OpnRunning);
}

bool COpnQueue::TerminateOperation()
{
    IOpnScript* pScript = m_Seams.pScript;
    const bool bCmdSequence = pScript != nullptr && pScript->IsCmdSequence();
    if (IsIdle() && !bCmdSequence)
        return true;
    // Not while the head's result documents are being made or another stop
    // is under way: their modal boxes may let this call in.
    if (m_nHoldOff > 0)
        return false;
    const unsigned nStarts = m_nStarts;
    tOpnThreadParms& parms = m_Runner.Parms();
    bool bDeclined = false;
    {
        CHoldOff hold(*this);
        bool bWasRunning = false;
        if (!IsIdle() && m_Runner.IsAlive()) {
            // Remembers whether the pause is made here: after a No, an operation the user had
            // paused earlier stays paused.
            bWasRunning = State() == OpnRunning;
            PauseOperation();
            // The worker is not mid-step while the user decides; a box it
            // waits on is served meanwhile.
            m_HandOver.WaitServing({&parms.m_OpnFinishedEvent, &parms.m_OpnPausedEvent});
        }
        if ((State() == OpnPaused || bCmdSequence) &&
            (m_Seams.pShell == nullptr || !m_Seams.pShell->AskYesNo("Terminate operation in progress?"))) {
            if (bWasRunning)
                ResumeOperation();
            bDeclined = true;
        }
        if (!bDeclined) {
            m_OpnControl.RemoveAll();
            m_Held = tHeld::None;
            if (pScript != nullptr && pScript->IsScriptThreadAlive()) {
                pScript->RequestScriptStop();
                // The script thread may itself be waiting for the GUI, so its requests are served
                // until it ends.
                m_HandOver.WaitServingUntil([pScript] { return !pScript->IsScriptThreadAlive(); });
                pScript->JoinScriptThread();
            }
            // The stars located ahead for a stopped folder run go with it.
            FolderStarPrefetch().Stop();
            // FinishQueue below would otherwise close the sources of an operation that was
            // stopped.
            if (m_Seams.pDocs != nullptr)
                for (IOpnDoc* pDoc : m_Seams.pDocs->LoadedDocs())
                    pDoc->Marks().bCloseAfterOpn = false;
            // The stop before the resume, so that a paused worker wakes up
            // into the stop test.
            parms.m_OpnTerminateEvent.Set();
            ResumeOperation();
            JoinWorker();
            // Drops a completion that came in during the waits; it belongs to the stopped
            // operation, and FinishQueue follows anyway.
            m_Held = tHeld::None;
        }
    }
    if (bDeclined) {
        // The worker may have finished while the question was open; its held completion is carried
        // out now, or the queue would stand still.
        RunHeldBackCompletion(nStarts);
        return false;
    }
    FinishQueue();
    return true;
}

void COpnQueue::OnStop()
{
    if (!m_bBulkNoInterrupt)
        TerminateOperation();
}

bool COpnQueue::CanStop() const
{
    // Matches the refusals in OnStop and TerminateOperation, so Stop is not offered while a call
    // would be turned away.
    return State() != OpnIdle && !m_bBulkNoInterrupt && m_nHoldOff == 0;
}

bool COpnQueue::CanPause() const
{
    return State() == OpnRunning && !m_bBulkNoInterrupt;
}

bool COpnQueue::CanResume() const
{
    return State() == OpnPaused;
}

// Asks nothing and bypasses FinishQueue: no marked document is closed and no script is continued.
// The stop is set before the resume, so a paused worker wakes up into the stop test.
void COpnQueue::ShutDown()
{
    m_OpnControl.RemoveAll();
    m_Held = tHeld::None;
    tOpnThreadParms& parms = m_Runner.Parms();
    parms.m_OpnTerminateEvent.Set();
    parms.m_OpnPauseEvent.Reset();
    parms.m_OpnResumeEvent.Set();
    JoinWorker();
    FolderStarPrefetch().Stop();
    SetState(OpnIdle);
}
