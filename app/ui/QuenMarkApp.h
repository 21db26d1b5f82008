#pragma once

#include "app/AppLifecycle.h"
#include "app/AppModel.h"
#include "app/FileProfileStore.h"
#include "app/GuiHandOver.h"
#include "app/GuiMsgSink.h"
#include "app/GroupsTreeModel.h"
#include "app/ImagesAry.h"
#include "app/OpnQueue.h"
#include "app/UpdateCheck.h"
#include "app/ui/AppCommandStates.h"
#include "app/ui/AppFileCmds.h"
#include "app/ui/AppDocServices.h"
#include "app/ui/GuiAppServices.h"
#include "app/ui/InstanceLink.h"
#include "app/ui/MainFrame.h"
#include "documents/DocServices.h"
#include "app/ScriptThread.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAppBulkHost;
class CAppLaunch;
class CDisplayCacheThread;
class CGroupsMgrFrame;
class CHelpButtonRouter;
class CAppRegisterDlgEnv;
class COpnLaunchDialogs;
class CDocRegistry;
class CQuenMarkDoc;
class CQuenMarkDocManager;
class wxHtmlHelpController;

// The desktop program: the wx application object. Start-up and shut-down
// run in the order of CAppLifecycle, which calls this object's IAppShell
// functions; the main frame, the document manager, the Groups Manager and
// the operation queue are made and ended there. The program's main (not
// wx's) drives it, so that the process exit code is the program's own.
class CQuenMarkApp : public wxApp,
                     public IAppShell,
                     public IMainFrameHost,
                     public IDocApp,
                     public IGroupsTreeHost,
                     public IScriptState {
public:
    // params: the command line without the program's name.
    explicit CQuenMarkApp(std::vector<std::string> params);
    ~CQuenMarkApp() override;

    // Start-up; false ends the program (Finish still runs).
    bool OnInit() override;
    // Shut-down; the process exit code.
    int Finish();
    int OnExit() override { return 0; }

    CAppModel& Model() { return m_Model; }
    CMainFrame* MainFrame() const { return m_pMainFrame; }
    CQuenMarkDocManager* DocManager() const { return m_pDocManager.get(); }
    IAppServices& Services() { return *m_pServices; }
    CGuiHandOver& HandOver() { return *m_pHandOver; }
    // The operation queue and the launches of the operations (null before
    // the worker control is made and after it has gone).
    COpnQueue* OperationQueue() const { return m_pQueue.get(); }
    CAppLaunch* Launch() const { return m_pLaunch.get(); }
    bool IsSplashEnabled() const { return m_bSplash; }

    // The program's state as the commands and status panes read it.
    tAppUiState UiState() const;

    // A script started from the command line has ended: the main frame
    // closes and the program ends with the script's code.
    void OnScriptExit(int nExitCode);

    // IAppShell
    bool CheckFirstInstance() override;
    bool RegisterWindowClass() override { return true; }
    int ProcessorCount() override;
    void LoadRecentFiles() override;
    void EnableSplash() override;
    void ReportUsage(const std::string& strLine) override;
    bool CreateDocumentManager() override;
    bool CreateMainFrame() override;
    void AcceptDroppedFiles() override;
    void LoadToolCursors() override {}
    std::string CurrentDirectory() override;
    std::string GroupsFilePath() override;
    void LoadGroupsFile() override;
    void CreateGroupsManager() override;
    void ApplyPlacements(const tLoadedSettings& loaded) override;
    void CreateWorkerControl() override;
    void CreateScriptControl() override;
    bool StartDisplayCacheThread() override;
    void OpenDocumentFile(const std::string& strPath) override;
    void SetCurrentDirectory(const std::string& strDir) override;
    void ShowWindows(int nShowCmd) override;
    std::optional<int> RunScriptFile(const std::string& strPath) override;
    void CheckUpdatesAtStartup() override;
    void ReportStartupFailure(const std::string& strWhat) override;
    void StopOperationWorker() override;
    std::optional<int> JoinScriptThread() override;
    void StopDisplayCacheThread() override;
    void ReleaseThreadResources() override;
    void SaveRecentFiles() override;
    void WriteGroupsFile() override;
    void DestroyGroupsManager() override;
    void UnregisterWindowClass() override {}

    // IMainFrameHost
    bool IsOperationBusy() const override;
    bool TerminateOperation() override;
    void StopScript() override;
    void SetClosing(bool bClosing) override;
    void PlacementChanged(const tWindowPlacement& placement) override { m_Model.m_MainPlacement = placement; }

    // IDocApp
    CDocLst OpenDocuments() override;
    // The parameters and numbers of the script command being served, for
    // the open or save it asked for; null when no script runs.
    tScriptOperands* ScriptOperands() override;
    void SetScriptResult(int) override {}
    void ClearReportNewImageFailure() override;
    bool NoMetrics() const override { return m_Model.m_bNoMetrics; }
    bool IsMainFrameClosing() const override { return m_pMainFrame && m_pMainFrame->InOnClose(); }
    bool IsClosingSeveral() const override { return m_Model.m_bClosing; }
    // A close that a signal asked for saves nothing and asks nothing.
    bool NoToAll() const override { return m_Model.m_bNoToAll || m_bQuitBySignal; }
    void SetNoToAll() override { m_Model.m_bNoToAll = true; }
    std::optional<std::filesystem::path>
    PromptSaveFileName(CQuenMarkDocModel& doc, const std::filesystem::path& proposal, tSaveRequest& request) override;
    std::optional<std::filesystem::path> PromptImportMetrics(CQuenMarkDocModel& doc) override;
    bool ConfirmClearMetrics(CQuenMarkDocModel& doc) override;
    std::unique_ptr<tResultRequest> TakeResultRequest() override;
    std::string MakeTitle(const tResultRequest& request) override;
    void ResetMouseTools() override;
    const IGroupNames& GroupNames() const override { return *m_pImagesAdapter; }

    // IScriptState: answered from the script thread's state under its
    // lock, so any thread may ask.
    bool IsScriptRunning() const override { return m_pScript && m_pScript->PeekScriptRunning(); }

    // IGroupsTreeHost
    bool IsOperationIdle() const override;
    bool IsUsedByScript(const IGroupedDocument& doc) const override;
    bool PathExists(const std::string& strPath) const override;
    bool OpenImageFile(const std::string& strPath) override;
    void BringToFront(IGroupedDocument& doc) override;
    std::optional<std::string> FindFile(const std::string& strName) override;
    void ShowMessage(const std::string& strText) override;
    void AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override;
    void RenameDocument(IGroupedDocument& doc, const std::string& strName) override;
    void ShowMultiple(IGroupedDocument& doc, IGroupedDocument* pPartner) override;
    IGroupedDocument* OtherOpenDocOfGroup(const IGroupedDocument& doc, int nGroup) override;

    // The image's window in front, the image selected in the Groups Manager.
    void ShowImage(CQuenMarkDoc& doc);
    // The Groups Manager selects the image (and shows it in bold).
    void SelectInGroupsManager(int nImageIndex);
    CGroupsMgrFrame* GroupsManager() const { return m_pGroupsMgr; }

    // Opens the help book at a page ("index" for the contents).
    void ShowHelp(const std::string& strPage);

    // The display-cache thread while the program runs (null before start-up
    // made it and after shut-down ended it).
    CDisplayCacheThread* CacheThread() const { return m_pCacheThread.get(); }

private:
    class CQueueSeams;
    class CPrefsHost;
    class CViewHost;
    class CScriptSide;
    class CMenuHost;

    void BindCommands();
    // The File menu's commands (AppFileCommands.cpp).
    void BindFileCommands();
    void OnFileOpen();
    void OnFileOpenGroup();
    void OnFileCloseAll();
    void OnFileSaveAll();
    void OnExecuteScript();
    void OnSetRawSuffixes();
    void OnFileFitsHeader();
    // The document of the active image window, null when none.
    CQuenMarkDoc* ActiveDoc() const;
    tActiveDocState ActiveDocState() const;
    // The state the File commands take from an image (none: no image).
    static tActiveDocState DocState(const CQuenMarkDoc* pDoc);
    // The open documents (none before the document manager is made and
    // after it has gone).
    std::vector<CQuenMarkDoc*> AllDocs() const;
    // Finds a document by any of its names; an empty registry before the
    // document manager exists.
    const CDocRegistry& DocRegistry() const;
    // Gives the launches the program's dialogs and the enabling state of
    // the group, the mask and the view.
    void ConnectLaunches();
    // The stop of a display-cache pass, from any thread that may ask.
    void StopDisplayCachePass(bool bWait);
    // Starts a display-cache pass when the program is idle.
    void KickDisplayCache();
    void OnIdleWork(wxIdleEvent& event);
    void ToggleGroupsManager();
    CQuenMarkDoc* DocOfGrouped(const IGroupedDocument& doc) const;
    // The open documents as the file commands over many images see them.
    CAppFileCmds::tHooks FileCmdHooks();
    void ShowAbout();
    void ShowPreferences();
    CUpdateCheck& UpdateCheck();
    void ShowCredits();
    void ShowSplash();

    std::vector<std::string> m_Params;
    CAppModel m_Model;
    std::unique_ptr<CFileProfileStore> m_pStore;
    std::unique_ptr<CAppLifecycle> m_pLifecycle;
    std::unique_ptr<CGuiHandOver> m_pHandOver;
    std::unique_ptr<CGuiAppServices> m_pServices;
    // Every window's boxes go through m_pServices while it lives.
    std::unique_ptr<CMessageBoxesInstall> m_pBoxesInstall;
    CInstanceLink m_Link;
    wxTimer m_LinkTimer;

    CImagesAry m_Images;
    CImageTitleLst m_Titles;
    std::unique_ptr<CDocImagesArray> m_pImagesAdapter;
    CDocHistory m_History{m_Model.m_pOpnArchive};
    CSystemMemoryProbe m_Memory;

    std::unique_ptr<CQuenMarkDocManager> m_pDocManager;
    CMainFrame* m_pMainFrame = nullptr;       // owned by wx once made
    CGroupsMgrFrame* m_pGroupsMgr = nullptr;  // owned by wx once made
    std::vector<std::string> m_RecentFiles;

    // The operation queue with its worker's message routing.
    CWorkerMsgRouter m_Router;
    std::unique_ptr<CGuiMsgSink> m_pSink;
    std::unique_ptr<CQueueSeams> m_pQueueSeams;
    // The program as the group and folder workers see it (goes after the
    // queue whose worker uses it).
    std::unique_ptr<CAppBulkHost> m_pBulkHost;
    std::unique_ptr<COpnQueue> m_pQueue;
    // The operations' launches over the queue and the documents.
    std::unique_ptr<CAppLaunch> m_pLaunch;
    std::unique_ptr<CAppRegisterDlgEnv> m_pRegisterDlgEnv;
    std::unique_ptr<COpnLaunchDialogs> m_pLaunchDialogs;
    std::unique_ptr<CMenuHost> m_pMenuHost;
    // Fills the raw images' display caches ahead while the program is idle.
    std::unique_ptr<CDisplayCacheThread> m_pCacheThread;
    // The kind of the template that makes the result being created.
    std::optional<tImageFileType> m_NewDocType;
    wxTimer m_SinkTimer;

    // The script control thread and the application's side of it: the
    // requests it serves on the GUI thread and the queue's view of it.
    std::unique_ptr<CScriptSide> m_pScriptSide;
    std::unique_ptr<CScriptControl> m_pScript;
    std::unique_ptr<CScriptOpnBridge> m_pScriptBridge;
    bool m_bScriptFromCommandLine = false;
    bool m_bCommandLineRunOpen = false;  // the command line's script has not ended yet
    // The current script command's numbers, taken once per request (the
    // documents consume them as they read them).
    tScriptOperands m_ScriptOps;
    bool m_bScriptOpsTaken = false;

    std::unique_ptr<wxHtmlHelpController> m_pHelp;
    // The Help buttons of the windows without a help handler of their own.
    std::unique_ptr<CHelpButtonRouter> m_pHelpRouter;
    // The update check with its windows.
    std::unique_ptr<ILinkOpener> m_pLinks;
    std::unique_ptr<IGuiPoster> m_pPoster;
    std::unique_ptr<IUpdateUi> m_pUpdateUi;
    std::unique_ptr<CUpdateCheck> m_pUpdateCheck;
    std::unique_ptr<CPrefsHost> m_pPrefsHost;
    std::unique_ptr<CViewHost> m_pViewHost;
    bool m_bSplash = false;
    bool m_bStarted = false;
    bool m_bQuitBySignal = false;  // SIGTERM, SIGINT or SIGHUP is closing the program
    int m_nQuitTicks = 0;          // timer ticks spent ending modal dialogs for a signal
    bool m_bFirstIdleSeen = false;
};

wxDECLARE_APP(CQuenMarkApp);

// The program: parses the command line (a refused one prints its usage on
// standard error and ends with 64 before any window or file is touched),
// starts wx, runs the application and returns its exit code.
int RunQuenMark(int argc, char** argv);
