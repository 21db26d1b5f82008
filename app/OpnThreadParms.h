#pragma once

#include "platform/AppSeam.h"
#include "platform/ManualResetEvent.h"
#include "platform/MessageTarget.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The data of an image document, defined by the documents library; the
// worker control only carries a pointer to it.
class CQuenMarkDocData;

// The operations. 1 appears only in the operation history.
enum tOpnType : int {
    OpnOpen = 1,
    OpnLocateStars = 2,
    OpnBuildRegMap = 3,
    OpnRegister = 4,
    OpnCalibrate = 5,
    OpnCombine = 6,
    OpnMerge = 7,
    OpnSplit = 8,
    OpnCropPad = 9,
    OpnSplitRaw = 10,
    OpnPreprocess = 11,
    OpnCaptureDisplay = 12,
    OpnRotateFlip = 13,
    OpnRegisterDir = 14,
    OpnCropPadGroup = 15,
    OpnCalibrateGroup = 16,
    OpnPreprocessBulk = 17,
    OpnMaskDir = 18,
};
inline constexpr int kOpnTypeCount = 19;

// The outcome a worker sends in its done message and returns. A failed
// worker has already shown its message.
enum tOpnResult : int {
    OpnOk = 0,
    OpnCancelled = 1,
    OpnFailed = 2,
};

// The application's operation state.
enum tOpnState : int {
    OpnIdle = 0,
    OpnRunning = 2,
    OpnPaused = 3,
};

// The parameter block of the running operation's worker. The application
// owns one, fills it before starting each worker and keeps its events for
// the program's whole life; the worker and its own threads read it.
//
// Pause, resume and stop are cooperative: the GUI raises events and the
// worker looks at them between steps (CheckOpnInterrupt).
struct tOpnThreadParms : public IOpnInterrupt {
    // The queued operation's data: a number for the operations that need one
    // (Locate Stars: nonzero selects the stars-mask mode), and owned records
    // for those that take one over.
    std::intptr_t m_nData = 0;
    std::shared_ptr<void> m_pData;
    // The document the worker works on (for Register, the result).
    CQuenMarkDocData* m_pDocument = nullptr;
    // Set by CheckOpnInterrupt when a stop is seen; workers may set and clear
    // it themselves. Read by every thread of the operation.
    std::atomic<int> m_nCancelled{0};
    // Receives the worker's progress and done messages (the target view).
    IMessageTarget* m_pTarget = nullptr;
    // Message boxes, script state and settings.
    IAppServices* m_pApp = nullptr;
    // The processor count, which caps the threads of a worker.
    int m_nProcessors = 1;

    CManualResetEvent m_OpnResumeEvent;     // set while the worker may run
    CManualResetEvent m_OpnPauseEvent;      // a pause is requested
    CManualResetEvent m_OpnPausedEvent;     // the worker has stopped at a pause
    CManualResetEvent m_OpnTerminateEvent;  // a stop is requested
    CManualResetEvent m_OpnFinishedEvent;   // set by the worker after its done message

    // 1 when the worker must stop, 0 to go on; blocks while paused. In order:
    // a set cancelled flag stops at once; a pause request sets the paused
    // event and waits for resume; a stop request sets the cancelled flag.
    int CheckOpnInterrupt() override;

    // Posts a message to the target, when there is one.
    void Post(unsigned nMsg, std::intptr_t wParam, std::intptr_t lParam) const;

    bool IsCancelled() const { return m_nCancelled.load() != 0; }
    void SetCancelled() { m_nCancelled.store(1); }

    // Prepares the block for the next worker: clears the cancelled flag and
    // the events, then sets resume, or pause when bPaused (the worker then
    // stops at its first check until resumed).
    void ResetForStart(bool bPaused);
};

// A worker procedure: runs the operation, posts its done message, sets the
// finished event last and returns its outcome.
using tOpnThreadProc = tOpnResult (*)(tOpnThreadParms&);

// The worker procedure of each operation type (entries 0 and 1 empty). The
// table's owner fills it from the libraries that hold the workers.
using tOpnThreadProcTable = std::array<tOpnThreadProc, kOpnTypeCount>;
