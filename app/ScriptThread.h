#pragma once

#include "app/GuiHandOver.h"
#include "app/OpnControl.h"
#include "platform/ManualResetEvent.h"
#include "scripts/ScriptHost.h"
#include "scripts/ScriptProcessor.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

class CQuenMarkDocData;

// Exit codes of a script run (also the program's exit code after a script
// named on the command line).
enum : int {
    ScriptExitDone = 0,
    ScriptExitOpenFailed = 1,  // the script file or its log could not be opened
    ScriptExitStopped = 2,     // stopped, or a request of the script was cancelled
    ScriptExitInvalid = 3,     // validation failed
    ScriptExitFailed = 4,      // a command failed
    ScriptExitNothing = 5,     // nothing to run, or the thread could not start
};

// A posted request of the script as the GUI thread receives it: an owned
// copy of everything, and the run it belongs to.
struct tScriptPostedRequest {
    unsigned nRun = 0;
    tScriptRequest eRequest = tScriptRequest::Open;
    CQuenMarkDocData* pDoc = nullptr;
    int nArg = 0;
    std::string strText;
};

// How boxes of a script are answered. In an unattended run (the message-box
// service says which) a box the script would wait on answers its default
// at once, on the script thread, and its text goes to the error stream
// instead (UnattendedBoxAnswer).
struct tScriptBoxPolicy {
    bool bUnattended = false;
    std::ostream* pErr = nullptr;  // null: standard error
};

// What the script control needs of the application besides its IScriptHost
// (whose PostRequest it never calls: posted requests arrive through
// StartRequest). Everything here is called on the GUI thread.
class IScriptGuiEvents {
public:
    virtual ~IScriptGuiEvents() = default;
    // Starts a posted request of the script. Returns true when the work was
    // taken on: the GUI calls CScriptControl::ContinueScript once it is
    // complete (after AddScriptDoc for each document made, and
    // SetLastGuiResult on failure). Returns false when it refuses: the
    // control then sets the last result (GuiResultNoImage unless the GUI set
    // one) and lets the script go on itself.
    virtual bool StartRequest(const tScriptPostedRequest& request) = 0;
    // A run has ended with the exit code: clear the script and operation
    // marks of every open document (and, from the command line, their
    // modified flags); from the command line the program then closes with
    // that code. Called once per run that began executing or validating.
    virtual void ScriptRunEnded(int nExitCode, bool bFromCommandLine) = 0;
    // The platform's plain message box (OK button) for starting failures.
    virtual void ShowStartError(const std::string& strText) = 0;
    // The operation queue's completion for a sequence built by a worker.
    virtual void OperationFinished() = 0;
};

// The script thread's view of the application: every call that touches
// documents, groups, settings or boxes runs on the GUI thread through the
// hand-over. A call that is abandoned because the script is stopped (or
// the program shuts down) answers as a cancelled request would and is
// noted as a cancellation. Posted requests are not handed over here: they
// are kept (as owned copies) until the thread waits for them, and then
// delivered by the control.
class CScriptThreadHost : public IScriptHost {
public:
    // gui: the application's host on the GUI thread; stop: the run's stop.
    CScriptThreadHost(IScriptHost& gui, CGuiHandOver& handOver, const CManualResetEvent& stop, tScriptBoxPolicy policy);

    void PostRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg, const std::string& strText) override;
    int SendRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg, const std::string& strText) override;
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override;
    std::vector<CQuenMarkDocData*> CollectDocuments(const CQuenMarkDocData* pExclude, int nGroup) override;
    int GetGroupId(const CQuenMarkDocData& doc) override;
    int FindGroup(const std::string& strName) override;
    int FindOrAddGroup(const std::string& strName) override;
    std::string GetGroupName(int nGroup) override;
    void SetImageGroup(CQuenMarkDocData& doc, int nGroup) override;
    int DarkFramesGroup() override;
    int FlatFieldsGroup() override;
    std::string DocFileExt(const CQuenMarkDocData& doc) override;
    bool EnsureImageData(CQuenMarkDocData& doc) override;
    bool IsDisplayAdjusted(const CQuenMarkDocData& doc) override;
    // A copy taken on the GUI thread, kept per calling thread.
    const tCoreSettings& Settings() override;
    void ChangeSettings(const tCoreSettings& settings) override;
    void RestoreDefaultSettings(unsigned nCategories) override;
    void SetBulkNoInterrupt(bool bOn) override;
    void SetBoxPolicy(unsigned nPolicy) override;
    int NextScriptIdNumber() override;
    bool RunOnGuiThread(const std::function<void()>& job) override;
    std::string TakeRequestFailure() override;
    // GUI thread: a failure box shown (or answered unseen) while a request
    // of the script is carried out; the last one is kept for the script.
    void NoteRequestFailure(std::string strText);

    // Starts a new run: posted requests are stamped with nRun, and the
    // cancellation mark and the kept requests are cleared.
    void BeginRun(unsigned nRun);
    // The posted requests kept so far, taken away.
    std::vector<tScriptPostedRequest> TakePosted();
    // True when a call of this run was abandoned or cancelled.
    bool Cancelled() const { return m_bCancelled.load(std::memory_order_acquire); }
    // Nobody answers: boxes take their defaults, and nothing waits for a
    // user (a Suspend or a single step goes on at once).
    bool Unattended() const { return m_Policy.bUnattended; }
    // GUI thread: true while a sent request of the script is being carried
    // out.
    bool InSentRequest() const { return m_bInSend; }

private:
    // Runs fn on the GUI thread; empty when the call was abandoned.
    template <class T>
    std::optional<T> OnGui(std::function<T()> fn);
    void OnGuiVoid(std::function<void()> fn);

    IScriptHost& m_Gui;
    CGuiHandOver& m_HandOver;
    const CManualResetEvent& m_Stop;
    tScriptBoxPolicy m_Policy;
    std::mutex m_ErrMutex;
    std::mutex m_PostMutex;
    unsigned m_nRun = 0;
    std::vector<tScriptPostedRequest> m_Posted;
    std::string m_strFailure;  // under m_PostMutex
    std::atomic<bool> m_bCancelled{false};
    bool m_bInSend = false;  // GUI thread only
};

// The parameter block of the script control thread.
struct tScriptThreadParms {
    // The command sequence to run; not used when a script file runs.
    std::unique_ptr<CScriptProcessor> pProcessor;
    // Documents the GUI made for the current request (under csScript).
    std::vector<CQuenMarkDocData*> ScriptDocs;
    std::string strScriptPath;       // empty for a command sequence
    std::filesystem::path StartDir;  // where relative paths of the script begin
    bool bFromCommandLine = false;
    int nLastGuiResult = 0;  // GuiResultOk... (under csScript)

    CManualResetEvent ScriptContinueEvent;
    CManualResetEvent ScriptOpnWaitEvent;
    CManualResetEvent ScriptPauseEvent;
    CManualResetEvent ScriptPausedEvent;
    CManualResetEvent ScriptStopEvent;
    CManualResetEvent ScriptEndedEvent;

    // The host the thread's processors use (set by the owner).
    CScriptThreadHost* pHost = nullptr;
    // Hands the kept posted requests to the GUI thread once the thread
    // waits for them; called on the script thread.
    std::function<void(std::vector<tScriptPostedRequest>)> Deliver;
    // Tells the GUI thread that the thread is about to end.
    std::function<void()> NotifyEnded;

    std::mutex csScript;
    CScriptProcessor* pRunning = nullptr;  // the running processor (under csScript)
    bool bRequestOutstanding = false;      // a posted request awaits ContinueScript (under csScript)
    bool bRan = false;                     // the run got past its start (read after the end)
    bool bEndFromCommandLine = false;      // read after the end
    int nExitCode = 0;                     // read after the end
};

// The script control thread: runs the script named in the block, or its
// command sequence, and returns the exit code.
int ScriptControlThreadProc(tScriptThreadParms& parms);

// The application's side of the script thread; everything is called on the
// GUI thread (PeekScriptRunning on any thread). One script thread exists at a
// time; its requests are served by the GUI thread's loop and by every wait
// here.
class CScriptControl {
public:
    CScriptControl(IScriptHost& guiHost, IScriptGuiEvents& events, CGuiHandOver& handOver,
                   tScriptBoxPolicy policy = {});
    // Stops a living script thread.
    ~CScriptControl();
    CScriptControl(const CScriptControl&) = delete;
    CScriptControl& operator=(const CScriptControl&) = delete;

    // The folder that relative script paths and the scripts' own relative
    // paths start from (the program's start-up folder).
    void SetStartDirectory(const std::filesystem::path& dir) { m_StartDir = dir; }

    // Runs a script file; true when its thread runs. A script that cannot
    // be opened ends with exit code 1 (and, not from the command line, a
    // box saying so).
    bool RunScriptFile(const std::string& strPath, bool bFromCommandLine);
    // Runs a command sequence the program built, or merges it into the
    // running script when that script waits for the request that made it.
    // Never starts a second thread while one lives.
    bool RunCommandSequence(std::unique_ptr<CScriptProcessor> pProcessor, bool bFromWorker);
    // A posted request of the script is complete: lets the script go on.
    // Does nothing (false) unless such a request is outstanding.
    bool ContinueScript();
    // Lets a suspended script go on (the Execute Script command); false when
    // it is not suspended.
    bool ResumeScript();
    // Stops the script, serving its requests while it waits for the thread
    // to end; returns 0.
    int StopScript();
    // The two halves of a stop, for the operation queue's Terminate: tells
    // the thread to stop, and waits (serving) until it has ended.
    void RequestStop();
    void JoinStopped();
    bool IsScriptThreadAlive();
    bool IsScriptRunning();
    // IsScriptRunning for other threads (the workers' services): reads the
    // state without passing on an ended thread's exit code.
    bool PeekScriptRunning() const;
    bool IsCmdSequence() const { return m_bCmdSequence; }
    // What the menus and the script pane show of the script thread: whether
    // it lives, is suspended (it waits to be resumed) or waits for an
    // operation, and the script file it runs (empty for a sequence).
    struct tUiState {
        bool bAlive = false;
        bool bPaused = false;
        bool bOpnWait = false;
        std::string strPath;
    };
    tUiState UiState();
    // The exit code of the last run that ended (or of a failed start).
    int ExitCode() const { return m_nExitCode; }

    // The GUI's answers to the outstanding posted request.
    void AddScriptDoc(CQuenMarkDocData* pDoc);
    void SetLastGuiResult(int nResult);
    // A failure box of the program (its text) while the script's request is
    // carried out: the script's log gives it as the request's reason.
    void NoteGuiFailure(const std::string& strText);
    // A document leaves: the running script forgets it.
    void RemoveDocIDs(const CQuenMarkDocData* pDoc);
    // The running processor while its thread waits for the GUI (for the
    // handlers of its posted and sent requests); null otherwise.
    CScriptProcessor* RunningProcessor();
    // The host for processors that generated sequences are built with.
    IScriptHost& ThreadHost() { return m_ThreadHost; }
    // The run the current thread belongs to.
    unsigned CurrentRun() const { return m_nRun; }

    // Shut-down: stops a living script.
    void ShutDown() { StopScript(); }

private:
    enum class tStart { Running, Ended, NoThread };
    tStart Start(std::unique_ptr<CScriptProcessor> pProcessor, const std::string& strPath, bool bFromCommandLine);
    // Joins the ended thread and passes its exit code on.
    void Reap();
    void Deliver(unsigned nRun, tScriptPostedRequest request);
    bool ThreadWaitsForGui();

    IScriptHost& m_GuiHost;
    IScriptGuiEvents& m_Events;
    CGuiHandOver& m_HandOver;
    std::unique_ptr<tScriptThreadParms> m_pParms;
    CScriptThreadHost m_ThreadHost;
    std::thread m_Thread;
    std::atomic<bool> m_bThreadExists{false};  // m_Thread joinable, for other threads
    std::filesystem::path m_StartDir;
    unsigned m_nRun = 0;
    bool m_bCmdSequence = false;
    int m_nExitCode = 0;
    // Jobs queued for the GUI thread hold a weak reference: after the
    // control has gone they do nothing.
    std::shared_ptr<int> m_pLife = std::make_shared<int>(0);
};

// The script thread as the operation queue sees it: forwards to the
// control (all on the GUI thread).
class CScriptOpnBridge : public IOpnScript {
public:
    explicit CScriptOpnBridge(CScriptControl& control) : m_Control(control) {}

    bool IsScriptRunning() const override { return m_Control.IsScriptRunning(); }
    bool IsScriptThreadAlive() const override { return m_Control.IsScriptThreadAlive(); }
    bool IsCmdSequence() const override { return m_Control.IsCmdSequence(); }
    void SetLastGuiResult(int nResult) override { m_Control.SetLastGuiResult(nResult); }
    // The user's answer to a failure box (3: cancel) replaces the failure.
    void SetLastRequestResult(int nResult) override { m_Control.SetLastGuiResult(nResult); }
    void AddScriptDoc(IOpnDoc& doc) override { m_Control.AddScriptDoc(doc.DocData()); }
    void RemoveDocIDs(IOpnDoc& doc) override { m_Control.RemoveDocIDs(doc.DocData()); }
    void ContinueScript() override { m_Control.ContinueScript(); }
    void RequestScriptStop() override { m_Control.RequestStop(); }
    void JoinScriptThread() override { m_Control.JoinStopped(); }

private:
    CScriptControl& m_Control;
};
