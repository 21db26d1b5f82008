#pragma once

#include "app/AppModel.h"
#include "app/ProfileStore.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

// The windows, threads and files that start-up makes and shut-down ends,
// as the desktop program provides them. CAppLifecycle calls them in their
// order; tests record the calls.
//
// The waits (StopOperationWorker, JoinScriptThread, StopDisplayCacheThread)
// run on the GUI thread; while they wait they must go on serving what the
// worker or the script thread asks of the GUI thread (message boxes, sent
// requests), or a thread that needs an answer would never end.
class IAppShell {
public:
    virtual ~IAppShell() = default;

    // Start-up. The functions returning bool end start-up on false.
    virtual bool CheckFirstInstance() = 0;  // false: another instance was brought forward
    virtual bool RegisterWindowClass() = 0;
    virtual int ProcessorCount() = 0;
    virtual void LoadRecentFiles() = 0;  // the recent-file list, 16 entries
    virtual void EnableSplash() = 0;
    virtual void ReportUsage(const std::string& strLine) = 0;  // a refused command line
    virtual bool CreateDocumentManager() = 0;                  // with the TIFF, JPEG, FITS and Camera Raw templates
    virtual bool CreateMainFrame() = 0;
    virtual void AcceptDroppedFiles() = 0;
    virtual void LoadToolCursors() = 0;
    virtual std::string CurrentDirectory() = 0;
    virtual std::string GroupsFilePath() = 0;
    virtual void LoadGroupsFile() = 0;
    virtual void CreateGroupsManager() = 0;  // hidden until ShowWindows
    virtual void ApplyPlacements(const tLoadedSettings& loaded) = 0;
    virtual void CreateWorkerControl() = 0;  // the worker's events and the queue's lock
    virtual void CreateScriptControl() = 0;  // the script thread's events, lock and document list
    virtual bool StartDisplayCacheThread() = 0;
    virtual void OpenDocumentFile(const std::string& strPath) = 0;  // reports its own failures
    virtual void SetCurrentDirectory(const std::string& strDir) = 0;
    virtual void ShowWindows(int nShowCmd) = 0;
    // Runs a script given on the command line; none when it runs, else the
    // exit code of the failure (5 when its thread could not be made).
    virtual std::optional<int> RunScriptFile(const std::string& strPath) = 0;
    virtual void CheckUpdatesAtStartup() = 0;
    // Something unexpected ended start-up.
    virtual void ReportStartupFailure(const std::string& strWhat) = 0;

    // Shut-down.
    virtual void StopOperationWorker() = 0;  // stop a running operation and join its worker
    // Waits for the script thread when there is one; its exit code.
    virtual std::optional<int> JoinScriptThread() = 0;
    virtual void StopDisplayCacheThread() = 0;  // tell it to quit and join it
    // Frees the events, locks and lists of the three threads; called only
    // after every thread that uses them has been joined.
    virtual void ReleaseThreadResources() = 0;
    virtual void SaveRecentFiles() = 0;
    virtual void WriteGroupsFile() = 0;
    virtual void DestroyGroupsManager() = 0;
    virtual void UnregisterWindowClass() = 0;
};

// Start-up and shut-down of the application, in their order, over the
// model, the shell and the preferences store.
class CAppLifecycle {
public:
    CAppLifecycle(CAppModel& model, IAppShell& shell, IProfileStore& store, std::filesystem::path installDir)
        : m_Model(model), m_Shell(shell), m_Store(store), m_InstallDir(std::move(installDir))
    {}

    // Start-up with the command line's parameters (without the program's
    // name). False ends the program: ExitInstance must still be called.
    bool InitInstance(std::span<const std::string> params);
    // Shut-down; the process exit code. Every thread that start-up made is
    // stopped and joined before the resources they share go, whether or not
    // start-up completed; the directories, placements, recent files and
    // groups are saved only after a completed start-up.
    int ExitInstance();

private:
    CAppModel& m_Model;
    IAppShell& m_Shell;
    IProfileStore& m_Store;
    std::filesystem::path m_InstallDir;

    // What start-up has made, so that shut-down ends exactly that.
    bool m_bClassRegistered = false;
    bool m_bGroupsMgrCreated = false;
    bool m_bWorkerControl = false;
    bool m_bScriptControl = false;
    bool m_bCacheThread = false;

    bool Start(std::span<const std::string> params);
    static void FinishInterruptedSaves(const std::string& strGroupsFile);
};
