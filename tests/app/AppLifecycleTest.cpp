/*
 * Checks the order in which CAppLifecycle starts and ends the application, without windows,
 * threads or real settings. A fake shell logs each call by name and an in-memory store stands in
 * for the saved settings, so a test compares the log with an expected list. Each lifecycle test
 * fills the store, runs InitInstance, examines the model and the log, then runs ExitInstance and
 * examines what was undone and saved. The log is one list across both phases, so a test either
 * clears it in between or remembers its length. One test needs no lifecycle and looks only at a
 * newly made model.
 */
#include "app/AppLifecycle.h"

#include "app/CommandLine.h"
#include "tests/support/MemoryProfileStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

// A shell that records every call by name and fails, or throws, where a
// test asks it to.
class CRecordingShell : public IAppShell {
public:
    // Both phases append here in call order. Expected lists are compared with it as a whole, so a
    // new, dropped or moved shell call in the lifecycle fails the tests until the lists follow.
    std::vector<std::string> m_Calls;
    std::string m_strFailAt;   // the call that returns false
    std::string m_strThrowAt;  // the call that throws
    // Handed back by RunScriptFile. Empty means the script started; a value, even 0, means it did
    // not and is the exit code expected in the end.
    std::optional<int> m_nScriptFailure;
    // Handed back by JoinScriptThread: the finished script's result, or empty when there is none
    // to report.
    std::optional<int> m_nScriptExitCode;
    std::string m_strCurrentDir = "/home/user";
    std::vector<std::string> m_Opened;
    std::string m_strUsage;
    int m_nShowCmd = 0;

    // The name is logged before the throw or the failure, so the call that goes wrong is itself
    // the last entry made by the step that failed. The throw is tested first and wins if both
    // fields name the same call.
    bool Call(const std::string& strName)
    {
        m_Calls.push_back(strName);
        if (strName == m_strThrowAt)
            throw std::runtime_error("failed in " + strName);
        return strName != m_strFailAt;
    }

    // Overrides that return bool pass on Call's result, so m_strFailAt can make them fail. In the
    // void ones the result is dropped, and only m_strThrowAt has an effect on them.
    bool CheckFirstInstance() override { return Call("CheckFirstInstance"); }
    bool RegisterWindowClass() override { return Call("RegisterWindowClass"); }
    // A failing count is reported as 0 processors; otherwise the fixed 12 lets a test recognise
    // the value in the model.
    int ProcessorCount() override { return Call("ProcessorCount") ? 12 : 0; }
    void LoadRecentFiles() override { Call("LoadRecentFiles"); }
    void EnableSplash() override { Call("EnableSplash"); }
    void ReportUsage(const std::string& strLine) override
    {
        Call("ReportUsage");
        m_strUsage = strLine;
    }
    bool CreateDocumentManager() override { return Call("CreateDocumentManager"); }
    bool CreateMainFrame() override { return Call("CreateMainFrame"); }
    void AcceptDroppedFiles() override { Call("AcceptDroppedFiles"); }
    void LoadToolCursors() override { Call("LoadToolCursors"); }
    std::string CurrentDirectory() override
    {
        Call("CurrentDirectory");
        return m_strCurrentDir;
    }
    std::string GroupsFilePath() override
    {
        Call("GroupsFilePath");
        return "/home/user/.local/share/QuenMark/QuenMark.ini";
    }
    void LoadGroupsFile() override { Call("LoadGroupsFile"); }
    void CreateGroupsManager() override { Call("CreateGroupsManager"); }
    void ApplyPlacements(const tLoadedSettings&) override { Call("ApplyPlacements"); }
    void CreateWorkerControl() override { Call("CreateWorkerControl"); }
    void CreateScriptControl() override { Call("CreateScriptControl"); }
    bool StartDisplayCacheThread() override { return Call("StartDisplayCacheThread"); }
    void OpenDocumentFile(const std::string& strPath) override
    {
        Call("OpenDocumentFile");
        // Reached only when Call did not throw, so a path whose opening throws is logged as a call
        // but not listed as opened.
        m_Opened.push_back(strPath);
    }
    void SetCurrentDirectory(const std::string&) override { Call("SetCurrentDirectory"); }
    void ShowWindows(int nShowCmd) override
    {
        Call("ShowWindows");
        m_nShowCmd = nShowCmd;
    }
    std::optional<int> RunScriptFile(const std::string&) override
    {
        Call("RunScriptFile");
        return m_nScriptFailure;
    }
    void CheckUpdatesAtStartup() override { Call("CheckUpdatesAtStartup"); }
    void ReportStartupFailure(const std::string&) override { Call("ReportStartupFailure"); }
    void StopOperationWorker() override { Call("StopOperationWorker"); }
    std::optional<int> JoinScriptThread() override
    {
        Call("JoinScriptThread");
        return m_nScriptExitCode;
    }
    void StopDisplayCacheThread() override { Call("StopDisplayCacheThread"); }
    void ReleaseThreadResources() override { Call("ReleaseThreadResources"); }
    void SaveRecentFiles() override { Call("SaveRecentFiles"); }
    void WriteGroupsFile() override { Call("WriteGroupsFile"); }
    void DestroyGroupsManager() override { Call("DestroyGroupsManager"); }
    void UnregisterWindowClass() override { Call("UnregisterWindowClass"); }
};

// The start-up for a command line with two files and no script: OpenDocumentFile appears once per
// file, and neither RunScriptFile nor ReportUsage appears. Other arguments need a different list.
const std::vector<std::string> FullStartup = {"CheckFirstInstance",
                                              "RegisterWindowClass",
                                              "ProcessorCount",
                                              "LoadRecentFiles",
                                              "EnableSplash",
                                              "CreateDocumentManager",
                                              "CreateMainFrame",
                                              "AcceptDroppedFiles",
                                              "LoadToolCursors",
                                              "CurrentDirectory",
                                              "GroupsFilePath",
                                              "LoadGroupsFile",
                                              "CreateGroupsManager",
                                              "ApplyPlacements",
                                              "CreateWorkerControl",
                                              "CreateScriptControl",
                                              "StartDisplayCacheThread",
                                              "OpenDocumentFile",
                                              "OpenDocumentFile",
                                              "SetCurrentDirectory",
                                              "ShowWindows",
                                              "CheckUpdatesAtStartup"};

// Threads end before the resources they use are released, and the saving calls come before the
// groups manager is destroyed. A failed start-up is expected to give a shorter list, without
// SaveRecentFiles and WriteGroupsFile.
const std::vector<std::string> FullShutdown = {
    "StopOperationWorker", "JoinScriptThread", "StopDisplayCacheThread", "ReleaseThreadResources",
    "SaveRecentFiles",     "WriteGroupsFile",  "DestroyGroupsManager",   "UnregisterWindowClass"};

// Copies the log from entry nFrom to the end. nFrom must not exceed the size; when equal to it,
// the result is empty, which is what a shut-down with nothing to undo gives.
std::vector<std::string> After(const std::vector<std::string>& calls, std::size_t nFrom)
{
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(nFrom), calls.end());
}

}  // namespace

TEST(AppLifecycle, StartsAndEndsInOrder)
{
    CAppModel model;
    CRecordingShell shell;
    shell.m_strCurrentDir = "/" + std::string(1000, 'd');  // no length limit on the start directory
    CMemoryProfileStore store;
    // The settings are stored before InitInstance runs, so the values checked in the model further
    // down must have been read from the store.
    store.WriteString(kSettingsSection, "Working Directory", "/data/images");
    store.WriteInt(kSettingsSection, "Group coordinates", 0);
    store.WriteInt(kSettingsSection, "FITS axis origin", 1);
    store.WriteInt(kSettingsSection, "Left", 10);
    store.WriteInt(kSettingsSection, "Top", 10);
    store.WriteInt(kSettingsSection, "Right", 500);
    store.WriteInt(kSettingsSection, "Bottom", 400);
    store.WriteInt(kSettingsSection, "Show State", 3);
    CAppLifecycle app(model, shell, store, "/opt/quenmark");

    const std::vector<std::string> params = {"-noqmx", "/data/b.fit", "a.fit"};
    ASSERT_TRUE(app.InitInstance(params));
    EXPECT_EQ(shell.m_Calls, FullStartup);
    // Files are opened in command-line order, and the relative name reaches the shell as it was
    // typed. The option in front of them is not taken for a file.
    EXPECT_EQ(shell.m_Opened, (std::vector<std::string>{"/data/b.fit", "a.fit"}));
    EXPECT_TRUE(model.m_bInitDone);
    EXPECT_TRUE(model.m_bNoMetrics);
    EXPECT_EQ(model.m_nProcessors, 12);
    EXPECT_EQ(model.m_strStartDir, shell.m_strCurrentDir);
    EXPECT_EQ(model.m_strWorkingDir, "/data/images");
    // No script directory was stored, so this one is built from the directory given to the
    // constructor.
    EXPECT_EQ(model.m_strScriptDir, "/opt/quenmark/Scripts");
    EXPECT_FALSE(model.m_bGroupCoords);
    EXPECT_EQ(FITSParmsFromSettings(model.m_Settings).m_nAxisOrigin, 1) << "opens read with the loaded settings";
    EXPECT_EQ(model.m_DefaultOpnParms.m_dBackgroundGap, 0.05);
    EXPECT_EQ(shell.m_nShowCmd, ShowMaximized);
    ASSERT_NE(model.m_pOpnArchive, nullptr);
    EXPECT_EQ(model.m_nExitCode, 0);

    // Empties the log so that the comparison after ExitInstance covers the shut-down calls alone.
    shell.m_Calls.clear();
    store.ClearWriteLog();
    // Moves the window after start-up. The store still holds 10 for Left, so reading 20 back shows
    // that ExitInstance saved the model's current placement.
    model.m_MainPlacement.rcNormal = {20, 30, 620, 530};
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(shell.m_Calls, FullShutdown);
    EXPECT_EQ(store.ReadInt(kSettingsSection, "Left"), 20);
    EXPECT_EQ(store.ReadString(kSettingsSection, "Working Directory"), "/data/images");
    EXPECT_EQ(store.ReadString(kSettingsSection, "Script Directory"), "/opt/quenmark/Scripts");
    EXPECT_FALSE(store.Contains(kSettingsSection, "JPEG quality")) << "preferences are saved only on request";
}

// The model is const and is given to no lifecycle, so these values come from construction alone.
// m_bInitDone and m_pOpnArchive are the ones a successful InitInstance is expected to change.
TEST(AppLifecycle, ModelDefaults)
{
    const CAppModel model;
    EXPECT_EQ(model.m_ImageTitles.size(), 2u);
    EXPECT_EQ(model.m_ImageTitles[0].strTitle, "Combine");
    EXPECT_EQ(model.m_ImageTitles[1].strTitle, "Merge");
    EXPECT_EQ(model.m_ImageTitles[1].nCounter, 0);
    EXPECT_EQ(model.m_Settings.nJPEGQuality, 75);
    EXPECT_EQ(model.m_nBoxPolicy, 256);
    EXPECT_EQ(model.m_strPixelReadout, " ");
    EXPECT_EQ(model.m_nZoomDirection, 1);
    EXPECT_EQ(model.m_nZoomStep, 1);
    EXPECT_FALSE(model.m_bInitDone);
    EXPECT_EQ(model.m_pOpnArchive, nullptr) << "the history is made at start-up";
}

TEST(AppLifecycle, ScriptFromTheCommandLine)
{
    struct tCase {
        const char* pszName;
        std::optional<int> nStartFailure;
        std::optional<int> nScriptExit;
        bool bStarted;
        int nExitCode;
    };
    // The last case needs the optional in the shell: a start failure with code 0 makes
    // InitInstance return false, yet the process still ends with 0. Testing the code for non-zero
    // would mistake it for a started script.
    const tCase cases[] = {
        {"the script's result is the exit code", std::nullopt, 4, true, 4},
        {"its thread could not be made", 5, std::nullopt, false, 5},
        {"its file could not be opened", 0, std::nullopt, false, 0},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CAppModel model;
        CRecordingShell shell;
        shell.m_nScriptFailure = c.nStartFailure;
        shell.m_nScriptExitCode = c.nScriptExit;
        CMemoryProfileStore store;
        CAppLifecycle app(model, shell, store, {});
        const std::vector<std::string> params = {"-script", "/s/run.txt"};
        EXPECT_EQ(app.InitInstance(params), c.bStarted);
        // Running the script is the last start-up step whether or not it succeeds, and a script
        // that cannot start is not passed to ReportStartupFailure.
        EXPECT_EQ(shell.m_Calls.back(), "RunScriptFile");
        EXPECT_EQ(std::count(shell.m_Calls.begin(), shell.m_Calls.end(), "CheckUpdatesAtStartup"), 0);
        shell.m_Calls.clear();
        EXPECT_EQ(app.ExitInstance(), c.nExitCode);
        EXPECT_EQ(shell.m_Calls, FullShutdown) << "start-up counts as completed: everything is saved";
    }
}

TEST(AppLifecycle, FailedStartupStopsWhatItStartedAndSavesNothing)
{
    struct tCase {
        const char* pszFailAt;
        bool bThrow;
        std::vector<std::string> params;
        int nExitCode;
        std::vector<std::string> shutdown;
    };
    // Each shutdown list undoes only what had been reached. When CreateScriptControl throws, the
    // worker control exists, so StopOperationWorker is expected but JoinScriptThread is not; when
    // StartDisplayCacheThread fails, the script thread is joined but StopDisplayCacheThread is
    // left out. A step that returns false ends with exit code 0, one that throws with 1, and a
    // refused command line with kExitUsage.
    const tCase cases[] = {
        {"CheckFirstInstance", false, {}, 0, {}},
        {"RegisterWindowClass", false, {}, 0, {}},
        {"", false, {"-script"}, kExitUsage, {"UnregisterWindowClass"}},
        {"", false, {"-Script", "x"}, kExitUsage, {"UnregisterWindowClass"}},
        {"CreateDocumentManager", false, {}, 0, {"UnregisterWindowClass"}},
        {"CreateMainFrame", false, {}, 0, {"UnregisterWindowClass"}},
        {"StartDisplayCacheThread",
         false,
         {},
         0,
         {"StopOperationWorker", "JoinScriptThread", "ReleaseThreadResources", "DestroyGroupsManager",
          "UnregisterWindowClass"}},
        {"LoadGroupsFile", true, {}, 1, {"UnregisterWindowClass"}},
        {"CreateScriptControl",
         true,
         {},
         1,
         {"StopOperationWorker", "ReleaseThreadResources", "DestroyGroupsManager", "UnregisterWindowClass"}},
        // After the display-cache thread has started: every thread ends
        // before the resources go.
        {"OpenDocumentFile",
         true,
         {"a.fit"},
         1,
         {"StopOperationWorker", "JoinScriptThread", "StopDisplayCacheThread", "ReleaseThreadResources",
          "DestroyGroupsManager", "UnregisterWindowClass"}},
        {"ShowWindows",
         true,
         {},
         1,
         {"StopOperationWorker", "JoinScriptThread", "StopDisplayCacheThread", "ReleaseThreadResources",
          "DestroyGroupsManager", "UnregisterWindowClass"}},
    };
    for (const tCase& c : cases) {
        // The first argument is added to the trace because the two usage cases name no failing
        // call and would otherwise look alike.
        SCOPED_TRACE(std::string(c.pszFailAt) + (c.params.empty() ? "" : " " + c.params[0]));
        CAppModel model;
        CRecordingShell shell;
        (c.bThrow ? shell.m_strThrowAt : shell.m_strFailAt) = c.pszFailAt;
        CMemoryProfileStore store;
        store.WriteString(kSettingsSection, "First use", kSettingsVersion);
        // Forgets the test's own write, so that WrittenKeys at the end lists only what the
        // application wrote.
        store.ClearWriteLog();
        CAppLifecycle app(model, shell, store, "/opt/quenmark");
        EXPECT_FALSE(app.InitInstance(c.params));
        EXPECT_FALSE(model.m_bInitDone);
        // The expected last call depends on the kind of failure: a refused command line ends with
        // ReportUsage, an exception with ReportStartupFailure, and a false result with the failing
        // call itself, as nothing is reported after it.
        const std::string strLast = !*c.pszFailAt ? "ReportUsage" : c.bThrow ? "ReportStartupFailure" : c.pszFailAt;
        EXPECT_EQ(shell.m_Calls.back(), strLast) << "nothing after the failure";
        // Taken between the two phases; the entries from this index on belong to ExitInstance.
        const std::size_t nStart = shell.m_Calls.size();
        EXPECT_EQ(app.ExitInstance(), c.nExitCode);
        EXPECT_EQ(After(shell.m_Calls, nStart), c.shutdown);
        EXPECT_TRUE(store.WrittenKeys().empty()) << "nothing is saved after a failed start-up";
        if (c.nExitCode == kExitUsage) {
            EXPECT_NE(shell.m_strUsage.find("usage"), std::string::npos);
        }
        // A second shut-down has nothing left to end.
        const std::size_t nAfter = shell.m_Calls.size();
        app.ExitInstance();
        EXPECT_EQ(shell.m_Calls.size(), nAfter);
    }
}
