/*
 * A script runs on its own thread, while its host calls are carried out on the GUI thread. A sent
 * call waits for its answer; posted requests are queued during a step and delivered after it, and
 * the thread then waits for ContinueScript. Shared state lies in one tScriptThreadParms, guarded
 * by csScript, with events for pause, continue, stop and end. A run goes from Start through the
 * step loop to Reap, which joins the thread. While the GUI side waits for the thread it keeps
 * serving the thread's calls, or both would block.
 */
#include "app/ScriptThread.h"

#include "app/MessageBoxModel.h"
#include "imagedata/Paths.h"
#include "platform/TextPath.h"

#include <iostream>
#include <system_error>
#include <utility>

// ---- The thread's host --------------------------------------------------------

CScriptThreadHost::CScriptThreadHost(IScriptHost& gui, CGuiHandOver& handOver, const CManualResetEvent& stop,
                                     tScriptBoxPolicy policy)
    : m_Gui(gui), m_HandOver(handOver), m_Stop(stop), m_Policy(policy)
{}

// Gets the value by running fn on the GUI thread while this thread waits. An empty result means
// that the call was abandoned; callers turn it into a neutral value such as -1, false or an empty
// list.
template <class T>
std::optional<T> CScriptThreadHost::OnGui(std::function<T()> fn)
{
    // The answer is shared with the job: a call abandoned while the job runs
    // leaves the job writing into its own copy, never into this frame. The
    // job answers 1, so an answer of 0 means the call was abandoned and the
    // value was not (or not yet) written.
    auto pOut = std::make_shared<std::optional<T>>();
    const int nAnswer = m_HandOver.Call(
        [pOut, fn = std::move(fn)] {
            *pOut = fn();
            return 1;
        },
        0, {&m_Stop});
    if (nAnswer != 1) {
        // The flag stays set until BeginRun, so one abandoned call marks the whole run as
        // cancelled.
        m_bCancelled.store(true, std::memory_order_release);
        return std::nullopt;
    }
    return std::move(*pOut);
}

void CScriptThreadHost::OnGuiVoid(std::function<void()> fn)
{
    OnGui<int>([fn = std::move(fn)] {
        fn();
        return 0;
    });
}

// Must run before the new thread starts: it drops the requests and the cancel mark of the run
// before and sets the number by which Deliver recognises late requests.
void CScriptThreadHost::BeginRun(unsigned nRun)
{
    std::lock_guard lock(m_PostMutex);
    m_nRun = nRun;
    m_Posted.clear();
    m_bCancelled.store(false, std::memory_order_release);
}

std::vector<tScriptPostedRequest> CScriptThreadHost::TakePosted()
{
    std::lock_guard lock(m_PostMutex);
    return std::exchange(m_Posted, {});
}

void CScriptThreadHost::PostRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg,
                                    const std::string& strText)
{
    std::lock_guard lock(m_PostMutex);
    m_Posted.push_back({m_nRun, eRequest, pDoc, nArg, strText});
    // A failure text left by an earlier request must not be taken for this one's.
    m_strFailure.clear();
}

std::string CScriptThreadHost::TakeRequestFailure()
{
    std::lock_guard lock(m_PostMutex);
    return std::exchange(m_strFailure, {});
}

void CScriptThreadHost::NoteRequestFailure(std::string strText)
{
    // One line for the log: the box's paragraphs joined.
    std::string strLine;
    bool bBreak = false;
    for (char c : strText) {
        if (c == '\r' || c == '\n') {
            // The separator is added when the next character arrives, so leading and trailing line
            // breaks leave no trace. The lines "Cannot open:", "a.fit" and "No data" become
            // "Cannot open: a.fit: No data".
            bBreak = !strLine.empty();
            continue;
        }
        if (bBreak) {
            strLine += strLine.back() == ':' || strLine.back() == '.' ? " " : ": ";
            bBreak = false;
        }
        strLine += c;
    }
    std::lock_guard lock(m_PostMutex);
    m_strFailure = std::move(strLine);
}

int CScriptThreadHost::SendRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg,
                                   const std::string& strText)
{
    {
        // The lock ends before the call: the GUI side may note a failure meanwhile, which takes
        // the same mutex, and this thread would hold it while waiting for the answer.
        std::lock_guard lock(m_PostMutex);
        m_strFailure.clear();
    }
    // The text is captured by value because an abandoned job may still run after this frame is
    // gone.
    const auto n = OnGui<int>([this, eRequest, pDoc, nArg, strText] {
        // Set around the call on the GUI thread, so that NoteGuiFailure, RemoveDocIDs and
        // RunningProcessor know of the sent request.
        m_bInSend = true;
        const int nResult = m_Gui.SendRequest(eRequest, pDoc, nArg, strText);
        m_bInSend = false;
        return nResult;
    });
    return n.value_or(GuiResultCancelled);
}

int CScriptThreadHost::MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags)
{
    if (m_Policy.bUnattended) {
        std::lock_guard lock(m_ErrMutex);
        return UnattendedBoxAnswer(strText, strCaption, nFlags, m_Policy.pErr != nullptr ? *m_Policy.pErr : std::cerr);
    }
    const auto n =
        OnGui<int>([this, strText, strCaption, nFlags] { return m_Gui.MessageBox(strText, strCaption, nFlags); });
    return n.value_or(BoxDefaultAnswer(nFlags));
}

std::vector<CQuenMarkDocData*> CScriptThreadHost::CollectDocuments(const CQuenMarkDocData* pExclude, int nGroup)
{
    using tDocs = std::vector<CQuenMarkDocData*>;
    return OnGui<tDocs>([this, pExclude, nGroup] { return m_Gui.CollectDocuments(pExclude, nGroup); })
        .value_or(tDocs{});
}

int CScriptThreadHost::GetGroupId(const CQuenMarkDocData& doc)
{
    return OnGui<int>([this, pDoc = &doc] { return m_Gui.GetGroupId(*pDoc); }).value_or(-1);
}

int CScriptThreadHost::FindGroup(const std::string& strName)
{
    // No group has an empty name, whatever the application keeps.
    if (strName.empty())
        return -1;
    return OnGui<int>([this, strName] { return m_Gui.FindGroup(strName); }).value_or(-1);
}

int CScriptThreadHost::FindOrAddGroup(const std::string& strName)
{
    if (strName.empty())
        return -1;
    return OnGui<int>([this, strName] { return m_Gui.FindOrAddGroup(strName); }).value_or(-1);
}

std::string CScriptThreadHost::GetGroupName(int nGroup)
{
    return OnGui<std::string>([this, nGroup] { return m_Gui.GetGroupName(nGroup); }).value_or(std::string{});
}

void CScriptThreadHost::SetImageGroup(CQuenMarkDocData& doc, int nGroup)
{
    OnGuiVoid([this, pDoc = &doc, nGroup] { m_Gui.SetImageGroup(*pDoc, nGroup); });
}

int CScriptThreadHost::DarkFramesGroup()
{
    return OnGui<int>([this] { return m_Gui.DarkFramesGroup(); }).value_or(-1);
}

int CScriptThreadHost::FlatFieldsGroup()
{
    return OnGui<int>([this] { return m_Gui.FlatFieldsGroup(); }).value_or(-1);
}

std::string CScriptThreadHost::DocFileExt(const CQuenMarkDocData& doc)
{
    return OnGui<std::string>([this, pDoc = &doc] { return m_Gui.DocFileExt(*pDoc); }).value_or("fit");
}

bool CScriptThreadHost::EnsureImageData(CQuenMarkDocData& doc)
{
    return OnGui<bool>([this, pDoc = &doc] { return m_Gui.EnsureImageData(*pDoc); }).value_or(false);
}

bool CScriptThreadHost::IsDisplayAdjusted(const CQuenMarkDocData& doc)
{
    return OnGui<bool>([this, pDoc = &doc] { return m_Gui.IsDisplayAdjusted(*pDoc); }).value_or(false);
}

const tCoreSettings& CScriptThreadHost::Settings()
{
    // Each thread that asks keeps its own copy, valid until it asks again.
    thread_local tCoreSettings copy;
    // The record is copied on the GUI thread, so a change made there cannot reach a reader here
    // halfway. After an abandoned call the previous copy is returned, or a default-constructed one
    // if there was none.
    if (auto s = OnGui<tCoreSettings>([this] { return m_Gui.Settings(); }))
        copy = std::move(*s);
    return copy;
}

void CScriptThreadHost::ChangeSettings(const tCoreSettings& settings)
{
    OnGuiVoid([this, settings] { m_Gui.ChangeSettings(settings); });
}

void CScriptThreadHost::RestoreDefaultSettings(unsigned nCategories)
{
    OnGuiVoid([this, nCategories] { m_Gui.RestoreDefaultSettings(nCategories); });
}

void CScriptThreadHost::SetBulkNoInterrupt(bool bOn)
{
    OnGuiVoid([this, bOn] { m_Gui.SetBulkNoInterrupt(bOn); });
}

void CScriptThreadHost::SetBoxPolicy(unsigned nPolicy)
{
    OnGuiVoid([this, nPolicy] { m_Gui.SetBoxPolicy(nPolicy); });
}

int CScriptThreadHost::NextScriptIdNumber()
{
    return OnGui<int>([this] { return m_Gui.NextScriptIdNumber(); }).value_or(0);
}

// True when the job ran to its end. The job is copied into the lambda because an abandoned call
// may outlive the caller's function object.
bool CScriptThreadHost::RunOnGuiThread(const std::function<void()>& job)
{
    return OnGui<int>([job] {
               job();
               return 0;
           })
        .has_value();
}

// ---- The script control thread --------------------------------------------------

namespace {

// Ends a run that could not begin: the starter waits for the pause event,
// so the end is marked first.
int EndBeforeStart(tScriptThreadParms& parms, int nCode)
{
    // The code is written before the end is signalled because Reap reads it afterwards. bRan stays
    // false here, so Reap announces no ended run.
    parms.nExitCode = nCode;
    parms.ScriptEndedEvent.Set();
    parms.ScriptPauseEvent.Set();
    if (parms.NotifyEnded)
        parms.NotifyEnded();
    return nCode;
}

}  // namespace

int ScriptControlThreadProc(tScriptThreadParms& parms)
{
    // A script path needs a host and gets a new processor; an empty path takes over the ready-made
    // processor in the parms. With neither, the run ends at once with ScriptExitNothing.
    std::unique_ptr<CScriptProcessor> pProc;
    if (!parms.strScriptPath.empty() && parms.pHost != nullptr)
        pProc = std::make_unique<CScriptProcessor>(*parms.pHost);
    else if (parms.strScriptPath.empty())
        pProc = std::move(parms.pProcessor);
    if (pProc == nullptr)
        return EndBeforeStart(parms, ScriptExitNothing);
    if (!parms.StartDir.empty())
        pProc->SetStartDirectory(parms.StartDir);
    if (!pProc->BeginScript(parms.strScriptPath)) {
        pProc.reset();
        return EndBeforeStart(parms, ScriptExitOpenFailed);
    }

    {
        std::lock_guard lock(parms.csScript);
        parms.pRunning = pProc.get();
        parms.ScriptDocs.clear();
        parms.bRan = true;
    }
    bool bFromCommandLine = parms.bFromCommandLine;
    int nCode = ScriptExitDone;
    // Ends the wait in Start. The loop below finds the event set and waits for Start to answer
    // with the continue event, so no step runs before that.
    parms.ScriptPauseEvent.Set();

    // Clears the waiting marks so that the GUI side no longer sees a waiting script. The local
    // command-line mark is cleared too, so a stopped script is not reported as ended from the
    // command line.
    const auto stopped = [&] {
        parms.ScriptOpnWaitEvent.Reset();
        parms.ScriptPauseEvent.Reset();
        parms.ScriptPausedEvent.Reset();
        pProc->EchoLine("<Script execution interrupted>");
        nCode = ScriptExitStopped;
        bFromCommandLine = false;
    };

    for (;;) {
        if (parms.ScriptPauseEvent.IsSet()) {
            parms.ScriptPausedEvent.Set();
            // This wait has no time limit. The continue event is not reset on waking: it stays set
            // while the script runs, and IsScriptRunning relies on that.
            parms.ScriptContinueEvent.Wait();
        }
        if (parms.ScriptStopEvent.IsSet() || (parms.pHost != nullptr && parms.pHost->Cancelled())) {
            stopped();
            break;
        }
        bool bCancelledByGui = false;
        {
            // Marks, documents and result change together under the lock, so the GUI side sees
            // either a waiting script or a running one. Documents noted by AddScriptDoc go into
            // m_ProducedDocs, and the result is set back to GuiResultOk so that it does not count
            // for the next request.
            std::lock_guard lock(parms.csScript);
            parms.ScriptOpnWaitEvent.Reset();
            parms.ScriptPauseEvent.Reset();
            parms.ScriptPausedEvent.Reset();
            parms.bRequestOutstanding = false;
            pProc->m_ProducedDocs.insert(pProc->m_ProducedDocs.end(), parms.ScriptDocs.begin(), parms.ScriptDocs.end());
            parms.ScriptDocs.clear();
            pProc->m_nLastGuiResult = parms.nLastGuiResult;
            bCancelledByGui = parms.nLastGuiResult == GuiResultCancelled;
            parms.nLastGuiResult = GuiResultOk;
        }
        // The user cancelled the request the script waited for: the script
        // does not go on as though it had succeeded.
        if (bCancelledByGui) {
            stopped();
            break;
        }

        // Runs without csScript: a step may wait for the GUI thread, whose handlers take that
        // lock.
        pProc->Step();

        if (parms.ScriptStopEvent.IsSet() || (parms.pHost != nullptr && parms.pHost->Cancelled())) {
            stopped();
            break;
        }
        std::vector<tScriptPostedRequest> posted;
        {
            std::lock_guard lock(parms.csScript);
            const tScriptState state = pProc->State();
            if (state == ScriptFinished) {
                nCode = pProc->Result();
                break;
            }
            if (state == ScriptSuspended && parms.pHost != nullptr && parms.pHost->Unattended()) {
                // Nobody could resume it: the run goes on with the next step.
                if (pProc->NormalStepSet()) {
                    pProc->Note("Suspend() is ignored: nobody can resume an unattended run");
                } else {
                    pProc->Note("Single-step mode is ignored: nobody can step an unattended run");
                    pProc->SetNormalStep();
                }
            } else if (state == ScriptSuspended) {
                // The continue event is still set from the last start, so it is reset before the
                // pause event is set; otherwise the wait at the top would fall through.
                parms.ScriptContinueEvent.Reset();
                parms.ScriptPauseEvent.Set();
            } else if (state == ScriptWaitingGUI) {
                // TakePosted locks m_PostMutex while csScript is held, so code holding m_PostMutex
                // must not take csScript.
                if (parms.pHost != nullptr)
                    posted = parms.pHost->TakePosted();
                // A wait with nothing handed over would never end: the next
                // step follows at once instead.
                if (!posted.empty()) {
                    parms.ScriptContinueEvent.Reset();
                    parms.ScriptPauseEvent.Set();
                    parms.ScriptOpnWaitEvent.Set();
                    // ContinueScript needs both this mark and the wait event. A suspended script
                    // sets neither, and ResumeScript is the way on for it.
                    parms.bRequestOutstanding = true;
                }
            }
        }
        // The requests reach the GUI thread only now, so that its handlers
        // read the processor while this thread waits.
        if (!posted.empty() && parms.Deliver)
            parms.Deliver(std::move(posted));
    }

    {
        std::lock_guard lock(parms.csScript);
        // Cleared under the lock before the processor is destroyed below, so the GUI side cannot
        // reach a destroyed one.
        parms.pRunning = nullptr;
        parms.bRequestOutstanding = false;
        parms.nExitCode = nCode;
        parms.bEndFromCommandLine = bFromCommandLine;
    }
    pProc.reset();
    // The thread still uses parms after this event, so Reap joins it before they are used again.
    parms.ScriptEndedEvent.Set();
    if (parms.NotifyEnded)
        parms.NotifyEnded();
    return nCode;
}

// ---- The application's side ---------------------------------------------------------

CScriptControl::CScriptControl(IScriptHost& guiHost, IScriptGuiEvents& events, CGuiHandOver& handOver,
                               tScriptBoxPolicy policy)
    : m_GuiHost(guiHost),
      m_Events(events),
      m_HandOver(handOver),
      m_pParms(std::make_unique<tScriptThreadParms>()),
      m_ThreadHost(guiHost, handOver, m_pParms->ScriptStopEvent, policy)
{
    // The host watches the stop event inside these parms, which is why Start resets them in place
    // for a new run and does not replace them.
    m_pParms->pHost = &m_ThreadHost;
}

CScriptControl::~CScriptControl()
{
    // A std::thread destroyed while joinable ends the program, so the script is stopped and joined
    // first.
    StopScript();
}

// No thread may be joinable here, since assigning to a joinable std::thread ends the program; the
// callers make sure of it through IsScriptThreadAlive, which joins an ended one.
CScriptControl::tStart CScriptControl::Start(std::unique_ptr<CScriptProcessor> pProcessor, const std::string& strPath,
                                             bool bFromCommandLine)
{
    tScriptThreadParms& p = *m_pParms;
    p.ScriptContinueEvent.Reset();
    p.ScriptOpnWaitEvent.Reset();
    p.ScriptPauseEvent.Reset();
    p.ScriptPausedEvent.Reset();
    p.ScriptStopEvent.Reset();
    p.ScriptEndedEvent.Reset();
    p.pProcessor = std::move(pProcessor);
    p.strScriptPath = strPath;
    p.StartDir = m_StartDir;
    p.bFromCommandLine = bFromCommandLine;
    p.ScriptDocs.clear();
    p.nLastGuiResult = GuiResultOk;
    p.pRunning = nullptr;
    p.bRequestOutstanding = false;
    p.bRan = false;
    p.bEndFromCommandLine = false;
    p.nExitCode = 0;
    // Jobs of an earlier run may still be queued for the GUI thread; they carry the old number and
    // drop themselves.
    const unsigned nRun = ++m_nRun;
    m_ThreadHost.BeginRun(nRun);

    // Posted jobs can outlive this object. The weak pointer then fails to lock, and the job does
    // nothing.
    std::weak_ptr<int> life = m_pLife;
    p.Deliver = [this, life, nRun](std::vector<tScriptPostedRequest> requests) {
        for (tScriptPostedRequest& r : requests)
            m_HandOver.Post([this, life, nRun, r = std::move(r)]() mutable {
                if (life.lock() != nullptr)
                    Deliver(nRun, std::move(r));
            });
    };
    // The posted job calls IsScriptThreadAlive for its side effect: it joins the ended thread and
    // reports the end even if nobody asks for the state.
    p.NotifyEnded = [this, life, nRun] {
        m_HandOver.Post([this, life, nRun] {
            if (life.lock() != nullptr && nRun == m_nRun)
                IsScriptThreadAlive();
        });
    };

    try {
        m_Thread = std::thread([&p] { ScriptControlThreadProc(p); });
        m_bThreadExists.store(true, std::memory_order_release);
    } catch (const std::system_error&) {
        p.pProcessor.reset();
        return tStart::NoThread;
    }
    // The handshake: the thread sets the pause event once its processor is
    // ready (or has failed); requests it makes meanwhile are served.
    m_HandOver.WaitServing({&p.ScriptPauseEvent});
    p.ScriptContinueEvent.Set();
    // A script short enough to finish by now also gives Ended, so this result alone is no failure;
    // RunScriptFile looks at the exit code as well.
    if (!p.ScriptEndedEvent.IsSet())
        return tStart::Running;
    Reap();
    return tStart::Ended;
}

void CScriptControl::Reap()
{
    if (!m_Thread.joinable())
        return;
    m_Thread.join();
    m_bThreadExists.store(false, std::memory_order_release);
    tScriptThreadParms& p = *m_pParms;
    m_nExitCode = p.nExitCode;
    m_bCmdSequence = false;
    p.pProcessor.reset();
    if (p.bRan) {
        // Whatever the script left set, the program's own boxes and
        // operations behave as without a script again.
        m_GuiHost.SetBoxPolicy(BoxShowSequence);
        m_GuiHost.SetBulkNoInterrupt(false);
        m_Events.ScriptRunEnded(p.nExitCode, p.bEndFromCommandLine);
    }
}

// True means that the script is still running after the start. False covers another script being
// alive, a failed start and a script that has finished by then.
bool CScriptControl::RunScriptFile(const std::string& strPath, bool bFromCommandLine)
{
    if (IsScriptThreadAlive())
        return false;
    std::string strFull = strPath;
    if (!strFull.empty()) {
        const std::filesystem::path path = PathFromUtf8(ToForwardSlashes(strFull));
        if (path.is_relative() && !m_StartDir.empty())
            strFull = PathToUtf8(m_StartDir / path);
    }
    switch (Start(nullptr, strFull, bFromCommandLine)) {
    case tStart::Running:
        return true;
    case tStart::NoThread:
        m_Events.ShowStartError("Unable to start script control process");
        m_nExitCode = ScriptExitNothing;
        return false;
    case tStart::Ended:
        break;
    }
    if (m_nExitCode != ScriptExitDone && !bFromCommandLine && !strPath.empty())
        m_Events.ShowStartError("Unable to open script file " + strPath + " or associated log file");
    return false;
}

bool CScriptControl::ThreadWaitsForGui()
{
    std::lock_guard lock(m_pParms->csScript);
    return m_pParms->bRequestOutstanding && m_pParms->ScriptOpnWaitEvent.IsSet() && m_pParms->pRunning != nullptr;
}

bool CScriptControl::RunCommandSequence(std::unique_ptr<CScriptProcessor> pProcessor, bool bFromWorker)
{
    if (IsScriptThreadAlive()) {
        // The running script waits for the request that built the sequence:
        // its commands run next. A script that runs on, or is suspended,
        // gets no sequence, and no second thread starts beside it.
        if (!ThreadWaitsForGui()) {
            if (bFromWorker)
                m_Events.OperationFinished();
            return false;
        }
        // Changing the running processor from this thread is possible because ThreadWaitsForGui
        // has shown that its own thread is waiting.
        if (pProcessor != nullptr)
            m_pParms->pRunning->MergeSequence(*pProcessor);
        pProcessor.reset();
        if (bFromWorker)
            m_Events.OperationFinished();
        else
            ContinueScript();
        return true;
    }
    if (pProcessor == nullptr) {
        m_Events.OperationFinished();
        return true;
    }
    if (bFromWorker)
        m_Events.OperationFinished();
    // Set before Start, because a sequence that ends at once is reaped inside Start, which clears
    // the mark again.
    m_bCmdSequence = true;
    switch (Start(std::move(pProcessor), {}, false)) {
    case tStart::Running:
        return true;
    case tStart::NoThread:
        m_bCmdSequence = false;
        m_GuiHost.MessageBox("Unable to start operation control process", "Error",
                             unsigned{MbIconExclamation} | BoxShowSequence);
        m_nExitCode = ScriptExitNothing;
        return false;
    case tStart::Ended:
        break;
    }
    return false;
}

void CScriptControl::Deliver(unsigned nRun, tScriptPostedRequest request)
{
    {
        std::lock_guard lock(m_pParms->csScript);
        // A request of an earlier run, or of a run being stopped, is dropped.
        if (nRun != m_nRun || request.nRun != nRun || !m_Thread.joinable() || m_pParms->ScriptStopEvent.IsSet() ||
            !m_pParms->bRequestOutstanding)
            return;
    }
    // Called without csScript, since SetLastGuiResult, AddScriptDoc and ContinueScript take it
    // themselves.
    if (m_Events.StartRequest(request))
        return;
    // Refused: the script learns why and goes on (unless the GUI has let it
    // go on already, and then the result belongs to nothing any more).
    {
        std::lock_guard lock(m_pParms->csScript);
        if (nRun != m_nRun || !m_pParms->bRequestOutstanding)
            return;
        // A result already noted during the refusal, such as a cancel, is kept. Leaving
        // GuiResultOk would let the script go on as if the request had succeeded.
        if (m_pParms->nLastGuiResult == GuiResultOk)
            m_pParms->nLastGuiResult = GuiResultNoImage;
    }
    ContinueScript();
}

// True when this call let the script go on; a second call for the same request finds the mark
// cleared and returns false.
bool CScriptControl::ContinueScript()
{
    if (!m_Thread.joinable())
        return false;
    tScriptThreadParms& p = *m_pParms;
    {
        std::lock_guard lock(p.csScript);
        if (!p.bRequestOutstanding)
            return false;
    }
    // The thread marks its wait before the request is handed over, so this
    // wait is short; it is bounded all the same and serves requests.
    if (!p.ScriptOpnWaitEvent.IsSet())
        m_HandOver.WaitServing({&p.ScriptOpnWaitEvent, &p.ScriptEndedEvent}, std::chrono::seconds(5));
    // The state is tested again because jobs served during the wait may have continued the script
    // already.
    std::lock_guard lock(p.csScript);
    if (!p.bRequestOutstanding || !p.ScriptOpnWaitEvent.IsSet())
        return false;
    p.bRequestOutstanding = false;
    p.ScriptContinueEvent.Set();
    return true;
}

// For a suspended script: refuses one that waits for a request, which is left to ContinueScript,
// and one that is already running.
bool CScriptControl::ResumeScript()
{
    if (!IsScriptThreadAlive())
        return false;
    tScriptThreadParms& p = *m_pParms;
    std::lock_guard lock(p.csScript);
    if (p.bRequestOutstanding || !p.ScriptPauseEvent.IsSet() || p.ScriptContinueEvent.IsSet())
        return false;
    p.ScriptContinueEvent.Set();
    return true;
}

int CScriptControl::StopScript()
{
    if (!m_Thread.joinable())
        return 0;
    RequestStop();
    JoinStopped();
    m_bCmdSequence = false;
    return 0;
}

void CScriptControl::RequestStop()
{
    if (!m_Thread.joinable())
        return;
    tScriptThreadParms& p = *m_pParms;
    p.ScriptPauseEvent.Reset();
    // Stop is set before continue, so a thread that wakes finds it at the check right after its
    // wait.
    p.ScriptStopEvent.Set();
    p.ScriptContinueEvent.Set();
}

void CScriptControl::JoinStopped()
{
    if (!m_Thread.joinable())
        return;
    // Every call of the thread gives up on the stop; those already queued
    // are served (and drop themselves) while the thread ends.
    m_HandOver.WaitServing({&m_pParms->ScriptEndedEvent});
    Reap();
}

// More than a query: when the thread has ended, this joins it and may announce the end through
// ScriptRunEnded, so it belongs on the GUI thread.
bool CScriptControl::IsScriptThreadAlive()
{
    if (!m_Thread.joinable())
        return false;
    if (!m_pParms->ScriptEndedEvent.IsSet())
        return true;
    Reap();
    return false;
}

CScriptControl::tUiState CScriptControl::UiState()
{
    tUiState state;
    if (!IsScriptThreadAlive())
        return state;
    tScriptThreadParms& p = *m_pParms;
    // The thread changes these together under the lock when it goes on.
    std::lock_guard lock(p.csScript);
    state.bAlive = true;
    state.bPaused = p.ScriptPausedEvent.IsSet();
    state.bOpnWait = p.ScriptOpnWaitEvent.IsSet();
    // Set before the thread starts and never changed while it lives.
    state.strPath = p.strScriptPath;
    return state;
}

// A suspended script is alive but not running, as both events are clear; the mark of a command
// sequence is then dropped as well.
bool CScriptControl::IsScriptRunning()
{
    bool bRunning = false;
    if (IsScriptThreadAlive()) {
        std::lock_guard lock(m_pParms->csScript);
        bRunning = m_pParms->ScriptOpnWaitEvent.IsSet() || m_pParms->ScriptContinueEvent.IsSet();
    }
    if (!bRunning)
        m_bCmdSequence = false;
    return bRunning;
}

bool CScriptControl::PeekScriptRunning() const
{
    // The continue event stays set after a script has finished, so the ended event is tested
    // first. Unlike IsScriptRunning, this joins nothing and changes no state.
    if (!m_bThreadExists.load(std::memory_order_acquire) || m_pParms->ScriptEndedEvent.IsSet())
        return false;
    std::lock_guard lock(m_pParms->csScript);
    return m_pParms->ScriptOpnWaitEvent.IsSet() || m_pParms->ScriptContinueEvent.IsSet();
}

void CScriptControl::AddScriptDoc(CQuenMarkDocData* pDoc)
{
    std::lock_guard lock(m_pParms->csScript);
    if (m_pParms->bRequestOutstanding && pDoc != nullptr)
        m_pParms->ScriptDocs.push_back(pDoc);
}

void CScriptControl::SetLastGuiResult(int nResult)
{
    std::lock_guard lock(m_pParms->csScript);
    // Without this test, a cancel noted outside a request would stop the script at the next pass
    // of its loop.
    if (m_pParms->bRequestOutstanding)
        m_pParms->nLastGuiResult = nResult;
}

void CScriptControl::NoteGuiFailure(const std::string& strText)
{
    bool bOutstanding = false;
    {
        std::lock_guard lock(m_pParms->csScript);
        bOutstanding = m_pParms->bRequestOutstanding;
    }
    if (bOutstanding || m_ThreadHost.InSentRequest())
        m_ThreadHost.NoteRequestFailure(strText);
}

void CScriptControl::RemoveDocIDs(const CQuenMarkDocData* pDoc)
{
    std::lock_guard lock(m_pParms->csScript);
    auto& docs = m_pParms->ScriptDocs;
    std::erase(docs, pDoc);
    // The processor is touched only while its thread waits for the GUI: for
    // a posted request or inside a sent one.
    const bool bThreadWaits =
        m_pParms->bRequestOutstanding || (m_ThreadHost.InSentRequest() && !m_pParms->ScriptStopEvent.IsSet());
    // After a stop the thread may have given up its sent call while the job still runs, so
    // InSentRequest alone does not prove that it waits.
    if (m_pParms->pRunning != nullptr && bThreadWaits)
        m_pParms->pRunning->RemoveDocIDs(pDoc);
}

CScriptProcessor* CScriptControl::RunningProcessor()
{
    // The thread waits for a posted request, or inside a sent one (SaveAll
    // reads its command's parameters and writes its log lines then).
    const bool bInSend = m_ThreadHost.InSentRequest();
    std::lock_guard lock(m_pParms->csScript);
    // The pointer must not be kept past ContinueScript, after which the thread steps the processor
    // again and may destroy it.
    return m_pParms->bRequestOutstanding || bInSend ? m_pParms->pRunning : nullptr;
}
