/*
 * Runs an operation worker on its own thread and gives each run one ending, whether the procedure
 * returns or throws. COpnRunner::Start joins the previous thread, loads the shared parameter block
 * and starts a thread that goes through RunOpnWorker, which catches exceptions, posts the done
 * message and sets the finished event. Only then does the thread free the data, store its outcome
 * and drop the alive flag.
 */
#include "control/OpnRunner.h"

#include "platform/OpnTable.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

tWorkerPayload DoneMessageFor(tOpnType type, tOpnResult result)
{
    switch (OpnDesc(type).done) {
    case tOpnDoneKind::Stars:
        return tStarsDoneMsg{result};
    case tOpnDoneKind::Map:
        return tMapDoneMsg{result, -1};
    case tOpnDoneKind::Calibrate:
        return tCalibrateDoneMsg{result};
    case tOpnDoneKind::Commands:
        return tRunCommandsMsg{result != OpnOk, nullptr};
    case tOpnDoneKind::Result:
        break;
    }
    return tOpnDoneMsg{result, true};
}

const char* OpnCaption(tOpnType type)
{
    return OpnDesc(type).szCaption;
}

namespace {

// Shows the failure of a worker that threw; a failure of the box itself is
// not allowed to stop the operation's end.
void ShowException(tOpnThreadParms& parms, tOpnType type, const char* szWhat)
{
    if (parms.m_pApp == nullptr)
        return;
    try {
        std::string strText = "The operation failed";
        if (szWhat != nullptr && *szWhat != '\0')
            strText += std::string(":\n\n") + szWhat;
        parms.m_pApp->AppMessageBox(strText, OpnCaption(type), MbUsePolicy | MbIconExclamation);
    } catch (...) {
    }
}

}  // namespace

tOpnResult RunOpnWorker(tOpnThreadParms& parms, tOpnType type, const std::function<tOpnResult(tOpnThreadParms&)>& work)
{
    tOpnResult result = OpnFailed;
    bool bThrew = false;
    try {
        result = work(parms);
    } catch (const std::exception& e) {
        bThrew = true;
        ShowException(parms, type, e.what());
    } catch (...) {
        bThrew = true;
        ShowException(parms, type, nullptr);
    }
    // The worker may have left a done message before it threw; dropping it lets the type's failure
    // message go out instead.
    if (bThrew) {
        result = OpnFailed;
        parms.m_DoneMsg.reset();
    }
    tWorkerPayload done = parms.m_DoneMsg ? std::move(*parms.m_DoneMsg) : DoneMessageFor(type, result);
    parms.m_DoneMsg.reset();
    try {
        parms.PostMsg({parms.m_nDoneTarget, std::move(done)});
    } catch (...) {
        // A sink that cannot queue the message (out of memory) loses it;
        // the finished event still tells the waiters that the worker ended.
    }
    parms.m_OpnFinishedEvent.Set();
    return result;
}

COpnRunner::~COpnRunner()
{
    if (m_Thread.joinable()) {
        // Terminate is raised before the pause is lifted, so a worker waiting in CheckOpnInterrupt
        // sees the stop when it leaves the loop.
        m_Parms.m_OpnTerminateEvent.Set();
        m_Parms.m_OpnPauseEvent.Reset();
        m_Parms.m_OpnResumeEvent.Set();
        m_Thread.join();
    }
}

bool COpnRunner::Start(tOpnJob job, bool bPaused)
{
    // Waiting for the finished event would not be enough: the old thread clears m_Data after
    // setting it and could wipe the new job's data.
    Join();
    m_Parms.m_Data = std::move(job.data);
    m_Parms.m_pDocument = job.pDocument;
    m_Parms.m_nTargetId = job.nTarget;
    m_Parms.ResetForStart(bPaused);
    // Set before the thread exists; set later, it could overwrite the false of a worker that had
    // already ended.
    m_bAlive.store(true, std::memory_order_release);
    try {
        if (m_nFailStarts > 0) {
            --m_nFailStarts;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        const tOpnType type = job.type;
        const tOpnThreadProc proc = job.proc;
        m_Thread = std::thread([this, type, proc] {
            const tOpnResult result = RunOpnWorker(m_Parms, type, [proc](tOpnThreadParms& parms) {
                // Thrown inside the work function so that a null procedure gets the normal failure
                // ending.
                if (proc == nullptr)
                    throw std::logic_error("No worker for this operation");
                return proc(parms);
            });
            // The worker owned the data; it goes with the worker.
            m_Parms.m_Data = COpnData();
            // Stored before the alive flag falls, so whoever sees IsAlive() false can read this
            // run's outcome.
            m_nLastResult.store(result, std::memory_order_release);
            m_bAlive.store(false, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        m_bAlive.store(false, std::memory_order_release);
        m_Parms.m_Data = COpnData();
        // ResetForStart cleared this event; unless it is set again, a waiter would block on a
        // worker that never ran.
        m_Parms.m_OpnFinishedEvent.Set();
        return false;
    }
    return true;
}

void COpnRunner::Join()
{
    if (m_Thread.joinable())
        m_Thread.join();
}

std::optional<tOpnResult> COpnRunner::LastResult() const
{
    const int n = m_nLastResult.load(std::memory_order_acquire);
    if (n < 0)
        return std::nullopt;
    return static_cast<tOpnResult>(n);
}
