#pragma once

#include "control/OpnData.h"
#include "platform/AppSeam.h"
#include "platform/ManualResetEvent.h"
#include "platform/MessageTarget.h"
#include "platform/OpnTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// The data of an image document, defined by the documents library; the
// worker control only carries a pointer to it.
class CQuenMarkDocData;

// The parameter block of the running operation's worker. The application
// owns one, fills it before starting each worker and keeps its events for
// the program's whole life; the worker and its own threads read it.
//
// Pause, resume and stop are cooperative: the GUI raises events and the
// worker looks at them between steps (CheckOpnInterrupt).
struct tOpnThreadParms : public IOpnInterrupt, public IWorkerMsgSink {
    // The queued operation's data (see COpnData); the block owns it while
    // the worker runs.
    COpnData m_Data;
    // The document the worker works on (for Register, the result).
    CQuenMarkDocData* m_pDocument = nullptr;
    // Set by CheckOpnInterrupt when a stop is seen; workers may set and clear
    // it themselves. Read by every thread of the operation.
    std::atomic<int> m_nCancelled{0};
    // Receives the worker's progress and done messages, addressed to the
    // target view's id.
    IWorkerMsgSink* m_pTarget = nullptr;
    tTargetId m_nTargetId = kNoTarget;
    // Message boxes, script state and settings.
    IAppServices* m_pApp = nullptr;
    // The processor count, which caps the threads of a worker.
    int m_nProcessors = 1;
    // The message that ends the operation, when the worker has one of its
    // own to send (the reference group of a registration map, the command
    // sequence of a group operation); otherwise the runner sends the type's
    // done message with the worker's result.
    std::optional<tWorkerPayload> m_DoneMsg;
    // The view the done message goes to, when not the target view (a split
    // ends at its last result's view); kNoTarget: the target view.
    tTargetId m_nDoneTarget = kNoTarget;

    CManualResetEvent m_OpnResumeEvent;     // set while the worker may run
    CManualResetEvent m_OpnPauseEvent;      // a pause is requested
    CManualResetEvent m_OpnPausedEvent;     // the worker has stopped at a pause
    CManualResetEvent m_OpnTerminateEvent;  // a stop is requested
    CManualResetEvent m_OpnFinishedEvent;   // set by the worker after its done message

    // 1 when the worker must stop, 0 to go on; blocks while paused. In order:
    // a set cancelled flag stops at once; a pause request sets the paused
    // event and waits for resume; a stop request sets the cancelled flag.
    int CheckOpnInterrupt() override;

    // Posts a message to the target view, when there is one; any thread.
    void Post(tWorkerPayload payload) { PostMsg({m_nTargetId, std::move(payload)}); }
    // Forwards a message to the target; a message for no view in particular
    // goes to the target view.
    void PostMsg(tWorkerMsg msg) override;

    bool IsCancelled() const { return m_nCancelled.load() != 0; }
    void SetCancelled() { m_nCancelled.store(1); }

    // Prepares the block for the next worker: clears the cancelled flag, the
    // done message and the events, then sets resume, or pause when bPaused (the worker then
    // stops at its first check until resumed).
    void ResetForStart(bool bPaused);
};

// A worker procedure: runs the operation and returns its outcome. It posts
// its progress; the operation runner (control/OpnRunner.h) posts its done
// message and sets the finished event after it has returned or thrown.
using tOpnThreadProc = tOpnResult (*)(tOpnThreadParms&);

// The worker procedure of each operation type (entries 0 and 1 empty). The
// table's owner fills it from the libraries that hold the workers.
using tOpnThreadProcTable = std::array<tOpnThreadProc, kOpnTypeCount>;
