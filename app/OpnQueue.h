#pragma once

#include "app/GuiHandOver.h"
#include "app/OpnControl.h"
#include "control/OpnRunner.h"
#include "control/OpnThreadParms.h"

#include <atomic>
#include <memory>
#include <string>

// The parts of the program the queue works with.
struct tOpnQueueSeams {
    IOpnDocManager* pDocs = nullptr;
    IOpnScript* pScript = nullptr;
    IOpnShell* pShell = nullptr;
    // The application's services on the GUI thread; workers reach them
    // through the hand-over.
    IAppServices* pGuiApp = nullptr;
};

// The operation queue and the worker control of the application: every
// operation is queued, its result documents are made when it comes to the
// head, and its worker runs on the operation runner's thread, one at a
// time. Everything here runs on the GUI thread except State() and
// IsIdle(), which any thread may read.
//
// While the head is being processed (its result documents may ask
// questions in modal boxes) and while TerminateOperation waits or asks,
// Stop is held off and a completion from outside (OperationFinished,
// ClearOperationQueue) is held back: carried out afterwards when no worker
// was started meanwhile, dropped otherwise.
class COpnQueue {
public:
    COpnQueue(const tOpnThreadProcTable& procs, const tOpnQueueSeams& seams, CGuiHandOver& handOver,
              IWorkerMsgSink& sink, int nProcessors);
    COpnQueue(const COpnQueue&) = delete;
    COpnQueue& operator=(const COpnQueue&) = delete;
    // Shuts down: see ShutDown.
    ~COpnQueue();

    // Appends a record; the queue takes the request and the data.
    void QueueOperation(tOpnType type, IOpnDoc* pDoc, tOpnStartFn start, std::unique_ptr<CNewImageRec> pRequest,
                        bool bChain, COpnData data);
    // Makes the head ready (result documents, start callback) and starts
    // its worker. The queue must not be empty.
    void ProcessOperationHead();
    // Has the document manager make the result document of a request; null
    // when none could be made (or its set-up declined).
    IOpnDoc* CreateResultDocument(CNewImageRec& request);
    // The pending request, taken by the new document while it sets itself
    // up; the slot is cleared.
    CNewImageRec* TakeNewImageRec();
    // The request whose result document is being made, before it is taken.
    const CNewImageRec* PendingNewImageRec() const { return m_pNewImageRec; }
    // Starts the worker of the head record.
    void StartNextOperation();
    // A queued operation has completed: the next one starts, or the queue
    // returns to idle and a waiting script goes on.
    void OperationFinished();
    // Empties the queue and finishes (after a failure or a cancellation).
    void ClearOperationQueue();
    // Clears the documents' operation marks once the queue has run empty and
    // closes those marked to be closed.
    void ResetDocFlagsAfterQueue();

    void PauseOperation();
    void ResumeOperation();
    // Stops the running operation and empties the queue, asking first when
    // it is live; false when the user declined (or the head is being
    // processed) and everything goes on.
    bool TerminateOperation();
    // The Stop command.
    void OnStop();
    bool CanStop() const;
    bool CanPause() const;
    bool CanResume() const;

    // Stops the worker without a question and joins it, serving its
    // requests meanwhile; the queue is emptied. For shut-down, also after a
    // failed start-up.
    void ShutDown();

    tOpnState State() const { return m_State.load(std::memory_order_acquire); }
    bool IsIdle() const { return State() == OpnIdle; }

    COpnControl& Control() { return m_OpnControl; }
    COpnRunner& Runner() { return m_Runner; }

    // Set between the start and the end of a bulk section of a generated
    // command sequence: no pause and no stop then.
    bool m_bBulkNoInterrupt = false;
    // Cleared by a result document that has shown its own failure message.
    bool m_bReportNewImageFailure = true;
    std::string m_strOpnStatus;

private:
    // OperationFinished without the hold-off.
    void FinishQueue();
    void ProcessHead();
    // Shows the failure to make a result and empties the queue.
    void FailResult(CNewImageRec& request, const char* szText, const char* szCaption, bool bClearMarks);
    void ClearNewImageDocFlags(CNewImageRec& request);
    void SetState(tOpnState state) { m_State.store(state, std::memory_order_release); }
    // Waits, serving the GUI thread's requests, until the worker thread has
    // ended, and joins it.
    void JoinWorker();

    // Holds completion and Stop off for its lifetime.
    class CHoldOff {
    public:
        explicit CHoldOff(COpnQueue& q) : m_q(q) { ++m_q.m_nHoldOff; }
        ~CHoldOff() { --m_q.m_nHoldOff; }
        CHoldOff(const CHoldOff&) = delete;
        CHoldOff& operator=(const CHoldOff&) = delete;

    private:
        COpnQueue& m_q;
    };
    // Carries out a completion held back, unless a worker was started since
    // (its own done message completes it then).
    void RunHeldBackCompletion(unsigned nStartsBefore);

    tOpnThreadProcTable m_Procs;
    tOpnQueueSeams m_Seams;
    CGuiHandOver& m_HandOver;
    COpnControl m_OpnControl;
    COpnRunner m_Runner;
    std::unique_ptr<CHandOverAppServices> m_pWorkerApp;
    std::atomic<tOpnState> m_State{OpnIdle};
    CNewImageRec* m_pNewImageRec = nullptr;
    int m_nHoldOff = 0;
    // A completion held back: none, finish, or empty the queue and finish.
    enum class tHeld { None, Finish, Clear } m_Held = tHeld::None;
    unsigned m_nStarts = 0;
};
