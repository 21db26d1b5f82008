#pragma once

#include "control/OpnData.h"
#include "control/OpnThreadParms.h"
#include "platform/MessageTarget.h"
#include "platform/OpnTypes.h"

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// How every operation worker ends. The worker procedure only does its
// work and returns its outcome; the runner then, exactly once:
// 1. turns an exception that left the procedure into a failure: the
//    program's message box with the exception's text (captioned with the
//    operation's name), and the outcome OpnFailed;
// 2. posts the operation's done message to the target view (or to the view
//    the worker named in m_nDoneTarget): the one the worker left in
//    m_DoneMsg, or else the type's done message with the outcome (after an
//    exception always the type's failure message);
// 3. sets the finished event, last.

// The done message of an operation type for an outcome: Locate Stars'
// stars-done, the registration map's map-done (no reference group), the
// calibrate-done of Calibrate, the run-commands message (nothing built,
// cancelled unless the outcome is OpnOk) of the group and directory
// operations, and the operation-done that completes the queued operation
// for the rest.
tWorkerPayload DoneMessageFor(tOpnType type, tOpnResult result);

// The name of an operation type, the caption of its failure messages.
const char* OpnCaption(tOpnType type);

// Runs work(parms) on the calling thread and ends the operation as above;
// returns the outcome. The operation thread runs its procedure through it,
// and tests and tools that run a worker in line use it too.
tOpnResult RunOpnWorker(tOpnThreadParms& parms, tOpnType type, const std::function<tOpnResult(tOpnThreadParms&)>& work);

// One job for the worker thread: the procedure of its type and what goes
// into the parameter block.
struct tOpnJob {
    tOpnType type = OpnLocateStars;
    tOpnThreadProc proc = nullptr;
    COpnData data;
    CQuenMarkDocData* pDocument = nullptr;
    tTargetId nTarget = kNoTarget;
};

// Owns the operation worker's thread and parameter block. The block's sink,
// application and processor count are set once by the owner (Parms()); each
// Start fills the rest. One worker runs at a time: Start joins the previous
// worker's thread before it touches the block again.
class COpnRunner {
public:
    COpnRunner() = default;
    COpnRunner(const COpnRunner&) = delete;
    COpnRunner& operator=(const COpnRunner&) = delete;
    // Stops a worker still running (terminate and resume) and joins it.
    ~COpnRunner();

    tOpnThreadParms& Parms() { return m_Parms; }
    const tOpnThreadParms& Parms() const { return m_Parms; }

    // Joins the previous worker, fills the block from the job, resets it for
    // the start (paused when bPaused: the worker stops at its first check)
    // and starts the job's procedure on a new thread. False when the thread
    // could not be started: nothing has been posted then, the job's data is
    // freed and the block's finished event is set.
    bool Start(tOpnJob job, bool bPaused);

    // True from Start until the worker's procedure has returned and its end
    // (done message, finished event) is done.
    bool IsAlive() const { return m_bAlive.load(std::memory_order_acquire); }
    // Waits for the worker thread to end; nothing when none was started.
    void Join();

    // Test hook: the next n starts fail as if the system had no thread left.
    void FailNextStarts(int n) { m_nFailStarts = n; }

private:
    friend struct tOpnRunnerProbe;  // tests read the last worker's outcome

    tOpnThreadParms m_Parms;
    std::thread m_Thread;
    std::atomic<bool> m_bAlive{false};
    std::atomic<int> m_nLastResult{-1};  // the last ended worker's tOpnResult, -1 before
    int m_nFailStarts = 0;
};
