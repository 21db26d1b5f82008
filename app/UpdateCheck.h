#pragma once

#include "app/ProfileStore.h"
#include "app/WebPage.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// The update check: the start-up notice, Help > Check for Updates and the
// reminder preferences that the server keeps. Requests run on a thread of
// their own; their answers come back to the GUI thread, which shows the
// dialogs. Nothing here waits on the GUI thread for the network.

// The program's version.
inline constexpr const char* kProgramRelease = "1.0";
inline constexpr int kProgramPatch = 10;
inline constexpr const char* kProgramVersionText = "1.0.10";

// The About box's version line: "QuenMark 1.0.10 (64 bit)  [build 9617]".
std::string AboutVersionLine(unsigned nBuild);

// The server's pages.
inline constexpr const char* kUpdateNotifyPath = "order/auto_check_customer_notify.php";
inline constexpr const char* kUpdateVersionPath = "order/auto_get_version.php";
inline constexpr const char* kUpdateGetPrefPath = "order/get_customer_pref.php";
inline constexpr const char* kUpdateSetPrefPath = "order/set_customer_pref.php";
inline constexpr const char* kUpdatePatchesPath = "support/patches.php";
inline constexpr const char* kUpdateReleasesPath = "support/versions.php";

// The preferences sent with "pref".
enum tUpdatePref : int {
    UpdatePrefCheckAgain = 1,
    UpdatePrefRemindInAWeek = 2,
    UpdatePrefNotThisUpdate = 3,
    UpdatePrefNever = 4,
};

// The boxes' texts.
inline constexpr const char* kUpdateConnectionCaption = "Internet connection";
inline constexpr const char* kUpdateConnectionText =
    "We are unable to open a connection to the Halvern Optics website. Please either try again or contact "
    "Halvern Optics support for assistance. We apologize for the inconvenience.";
inline constexpr const char* kUpdateAccessCaption = "Internet access";
inline constexpr const char* kUpdateAccessText =
    "Unable to connect to the Halvern Optics website.  Please check your internet connection or try again later.";
inline constexpr const char* kUpdateNoServerCaption = "Check for Updates";
inline constexpr const char* kUpdateNoServerText =
    "Checking for updates is turned off: no update server address is set (\"Update server\" in the settings).";
// The flags of these boxes: OK, exclamation icon, shown during a command sequence.
inline constexpr unsigned kUpdateBoxFlags = 0x130;

// The settings of the check, kept beside the preferences.
struct tUpdateSettings {
    std::string strServer;  // "Update server"; empty: every check is skipped
    std::string strCAFile;  // "Update CA file"; empty: the system's authorities
};
tUpdateSettings LoadUpdateSettings(const IProfileStore& store);

// The current-version answer split at its first three '.'s: release (the
// first two parts joined by '.'), patch and build. A '.' counts only when a
// character of the remaining text stands before it; missing parts stay
// empty.
struct tVersionParts {
    std::string strRelease;
    std::string strPatch;
    std::string strBuild;
};
tVersionParts SplitVersionAnswer(std::string_view strAnswer);

enum class tVersionVerdict { NoBuild, UpToDate, PatchAvailable, NewRelease };
// The release "1.0" with patch 10: a larger build is a patch, else up to
// date; any other release or patch is a new release.
tVersionVerdict CompareVersion(const tVersionParts& parts, unsigned nOwnBuild);

// The leading integer of a text, as the answers are read ("2\n" gives 2);
// 0 when there is none; held within int.
int LeadingInteger(std::string_view strText);

// What the updates dialog shows and what the user ticked.
struct tUpdatesDlgData {
    std::string strFirst;
    std::string strLink;
    std::string strLast;
    bool bReminderMode = false;
    bool bNotificationsOff = false;
    // The boxes: remind in a week, not this update, never, check at start-up.
    bool bRemindWeek = false;
    bool bNotThis = false;
    bool bNever = false;
    bool bCheckAtStart = false;
};

// The texts of an available patch or release, with the link on the server.
tUpdatesDlgData UpdateAvailableTexts(bool bPatch, std::string_view strServer);

// The rules of the updates dialog: which boxes it shows, and the reminder
// boxes excluding each other.
struct CUpdatesDlgRules {
    static bool ShowsReminderBoxes(const tUpdatesDlgData& data) { return data.bReminderMode; }
    static bool ShowsCheckAtStart(const tUpdatesDlgData& data) { return !data.bReminderMode && data.bNotificationsOff; }
    // Ticking one reminder box (0 week, 1 not this, 2 never) clears the others.
    static void TickReminder(tUpdatesDlgData& data, int nBox, bool bTicked);
    // The preference the start-up dialog's boxes send; 0 none.
    static int ReminderPref(const tUpdatesDlgData& data);
};

// What the check needs of the program's windows. Called on the GUI thread.
class IUpdateUi {
public:
    virtual ~IUpdateUi() = default;
    virtual void MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) = 0;
    // Shows the updates dialog modally; the user's boxes come back in data.
    virtual void ShowUpdatesDlg(tUpdatesDlgData& data) = 0;
    // Shows the up-to-date dialog (with its start-up box when bNever);
    // true when that box was ticked.
    virtual bool ShowVersionOkDlg(bool bNever) = 0;
};

// Opens a link in the desktop's browser; tests replace it.
class ILinkOpener {
public:
    virtual ~ILinkOpener() = default;
    virtual void OpenLink(const std::string& strUrl) = 0;
};

// Hands a call to the GUI thread (wx: CallAfter). Must be safe from any thread.
class IGuiPoster {
public:
    virtual ~IGuiPoster() = default;
    virtual void Post(std::function<void()> call) = 0;
};

// Runs requests one after the other on a thread of its own and hands each
// reply to the GUI thread. Destroying it abandons the running request (the
// transfer ends within about a second) and joins the thread; replies that
// are still on their way are dropped.
class CWebRequester {
public:
    CWebRequester(tWebOptions options, IGuiPoster& poster);
    ~CWebRequester();
    CWebRequester(const CWebRequester&) = delete;
    CWebRequester& operator=(const CWebRequester&) = delete;

    void Request(std::string strPath, tWebQuery query, std::function<void(const tWebReply&)> onReply);
    const tWebOptions& Options() const { return m_options; }

private:
    struct tJob {
        std::string strPath;
        tWebQuery query;
        std::function<void(const tWebReply&)> onReply;
    };
    void Run();

    const tWebOptions m_options;
    IGuiPoster& m_poster;
    // Read on the GUI thread by the posted calls: false once this is gone.
    std::shared_ptr<bool> m_pAlive;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<tJob> m_jobs;
    std::atomic<bool> m_bAbandon{false};
    std::thread m_thread;
};

// The commands of the check. Every method is called on the GUI thread and
// returns at once; the dialogs follow when the answers arrive.
class CUpdateCheck {
public:
    CUpdateCheck(const tUpdateSettings& settings, IUpdateUi& ui, IGuiPoster& poster, unsigned nOwnBuild,
                 std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(10000),
                 std::chrono::milliseconds totalTimeout = std::chrono::milliseconds(20000));

    // The start-up notice: silent on every failure, and when no server is set.
    void CheckAtStartup();
    // Help > Check for Updates: without a server, a box says so.
    void CheckForUpdates();
    // Sends a preference (1 to 4); a failure shows the connection box.
    void SendPreference(int nPref);

private:
    void ConnectionFailed(const tWebReply& reply);
    void VersionAndPrefRead(const std::string& strVersion, const std::string& strPref);

    std::string m_strServer;
    IUpdateUi& m_ui;
    unsigned m_nOwnBuild;
    // Declared last: destroyed first, so that no reply outlives the rest.
    std::unique_ptr<CWebRequester> m_pRequester;
};
