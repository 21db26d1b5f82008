#include "app/AppLifecycle.h"

#include "app/CommandLine.h"
#include "platform/SafeFileWriter.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

bool CAppLifecycle::InitInstance(std::span<const std::string> params)
{
    m_Model.m_bInitDone = false;
    try {
        return Start(params);
    } catch (const std::exception& e) {
        m_Shell.ReportStartupFailure(e.what());
    } catch (...) {
        m_Shell.ReportStartupFailure("unknown error");
    }
    // Unlike a refused start-up, this is a failure the caller must see.
    m_Model.m_bInitDone = false;
    m_Model.m_nExitCode = 1;
    return false;
}

// Saves into files with several names copy the new data in place behind a
// journal; the program keeps pointers to those journals beside its groups
// file, and at start-up finishes the copies that a killed run left, before
// anything reads those files.
void CAppLifecycle::FinishInterruptedSaves(const std::string& strGroupsFile)
{
    if (strGroupsFile.empty())
        return;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(strGroupsFile).parent_path() / "unfinished-saves";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec))
        return;
    CSafeFileWriter::SetJournalFolder(folder);
    CSafeFileWriter::FinishInterruptedSaves();
}

bool CAppLifecycle::Start(std::span<const std::string> params)
{
    CAppModel& m = m_Model;
    if (!m_Shell.CheckFirstInstance()) {
        // The running program has been brought forward. A script named here
        // is not handed over to it: the start says so and fails, so that a
        // batch job never takes a dropped script for a finished one.
        const CQMCommandLineInfo cmdInfo = ParseCommandLine(params);
        if (cmdInfo.m_bParseOK && cmdInfo.m_bScriptUsed) {
            m_Shell.ReportStartupFailure("QuenMark is already running with this settings folder; the script \"" +
                                         cmdInfo.m_strScriptPath +
                                         "\" was not run (close the running program, or give this run a HOME of "
                                         "its own)");
            m.m_nExitCode = kExitScriptNotRun;
        }
        return false;
    }
    if (!m_Shell.RegisterWindowClass())
        return false;
    m_bClassRegistered = true;

    m.m_bResultInMultiple = false;
    m.m_bNoMetrics = false;
    m.m_pOpnArchive = std::make_unique<COpnArchive>();
    m.m_strOpnStatus.clear();
    m.m_strPixelReadout.assign(1, ' ');
    m.m_nCursorGroup = 0;
    m.m_nScriptIDCounter = 0;
    m.m_bCmdSequence = false;
    m.m_nProcessors = std::max(1, m_Shell.ProcessorCount());
    m.m_nBoxPolicy = 256;

    m_Shell.LoadRecentFiles();
    m_Shell.EnableSplash();

    const CQMCommandLineInfo cmdInfo = ParseCommandLine(params);
    if (!cmdInfo.m_bParseOK) {
        m_Shell.ReportUsage(CommandLineUsage(cmdInfo.m_strError));
        m.m_nExitCode = kExitUsage;
        return false;
    }
    m.m_bNoMetrics = cmdInfo.m_bNoMetrics;

    if (!m_Shell.CreateDocumentManager() || !m_Shell.CreateMainFrame())
        return false;
    m_Shell.AcceptDroppedFiles();
    m.m_bZoomInCursor = m.m_bZoomOutCursor = false;
    m.m_bCropCursor = m.m_bCropCursorState = false;
    m_Shell.LoadToolCursors();

    m.m_strStartDir = m_Shell.CurrentDirectory();
    m.m_strGroupsFile = m_Shell.GroupsFilePath();
    FinishInterruptedSaves(m.m_strGroupsFile);
    m_Shell.LoadGroupsFile();
    m_Shell.CreateGroupsManager();
    m_bGroupsMgrCreated = true;
    m.m_bGroupsMgrShown = true;

    const tLoadedSettings loaded = LoadSettings(m_Store, m.m_Settings, m.m_DefaultOpnParms, m_InstallDir);
    if (loaded.rcMainFrame)
        m.m_MainPlacement = tWindowPlacement{*loaded.rcMainFrame, loaded.nMainShowCmd};
    if (loaded.rcGroupsMgr)
        m.m_GroupsMgrPlacement.rcNormal = *loaded.rcGroupsMgr;
    m.m_strWorkingDir = loaded.strWorkingDir;
    m.m_strScriptDir = loaded.strScriptDir;
    m_Shell.ApplyPlacements(loaded);
    m.m_bGroupCoords = m.m_Settings.bGroupCoords;

    m_Shell.CreateWorkerControl();
    m_bWorkerControl = true;
    m_Shell.CreateScriptControl();
    m_bScriptControl = true;
    m.m_bDisplayDialogOpen = m.m_bNoToAll = m.m_bClosing = false;
    if (!m_Shell.StartDisplayCacheThread())
        return false;
    m_bCacheThread = true;

    for (const std::string& strFile : cmdInfo.m_Files)
        m_Shell.OpenDocumentFile(strFile);
    if (!m.m_strWorkingDir.empty())
        m_Shell.SetCurrentDirectory(m.m_strWorkingDir);
    m_Shell.ShowWindows(loaded.rcMainFrame ? loaded.nMainShowCmd : ShowNormal);

    m.m_nExitCode = 0;
    m.m_bInitDone = true;

    if (cmdInfo.m_bScriptUsed) {
        if (const std::optional<int> nFailure = m_Shell.RunScriptFile(cmdInfo.m_strScriptPath)) {
            m.m_nExitCode = *nFailure;
            return false;
        }
        return true;
    }
    m_Shell.CheckUpdatesAtStartup();
    return true;
}

int CAppLifecycle::ExitInstance()
{
    CAppModel& m = m_Model;
    // Every thread ends first, whatever state start-up reached: the events
    // and locks they use go only afterwards.
    if (m_bWorkerControl)
        m_Shell.StopOperationWorker();
    if (m_bScriptControl)
        if (const std::optional<int> nCode = m_Shell.JoinScriptThread())
            m.m_nExitCode = *nCode;
    if (m_bCacheThread)
        m_Shell.StopDisplayCacheThread();
    if (m_bWorkerControl || m_bScriptControl)
        m_Shell.ReleaseThreadResources();
    m_bWorkerControl = m_bScriptControl = m_bCacheThread = false;

    if (m.m_bInitDone) {
        SaveDirectories(m_Store, m.m_strWorkingDir, m.m_strScriptDir);
        SaveWindowPlacements(m_Store, m.m_MainPlacement, m.m_GroupsMgrPlacement);
        m_Store.Flush();
        m_Shell.SaveRecentFiles();
        m_Shell.WriteGroupsFile();
    }
    if (m_bGroupsMgrCreated)
        m_Shell.DestroyGroupsManager();
    if (m_bClassRegistered)
        m_Shell.UnregisterWindowClass();
    m_bGroupsMgrCreated = m_bClassRegistered = false;
    return m.m_nExitCode;
}
