/*
 * Asks the update server whether a newer build or release exists, and shows the outcome through
 * IUpdateUi. CUpdateCheck queues requests on a CWebRequester, whose single thread fetches them in
 * turn and posts the replies through IGuiPoster. The next step of a check starts from the callback
 * of the one before: version, then stored preference, then the verdict and its dialog. The
 * start-up check stays silent unless the server announces something, while the check the user asks
 * for reports each outcome.
 */
#include "app/UpdateCheck.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>

namespace {

constexpr const char* kSection = "Settings";

std::string LinkOf(std::string_view strServer, const char* pszPath)
{
    return BuildWebUrl(strServer, pszPath, {});
}

}  // namespace

std::string AboutVersionLine(unsigned nBuild)
{
    return std::string("QuenMark ") + kProgramVersionText + " (64 bit)  [build " + std::to_string(nBuild) + "]";
}

// A value that is not stored becomes an empty string. CUpdateCheck takes an empty server as "no
// update server" and sends nothing.
tUpdateSettings LoadUpdateSettings(const IProfileStore& store)
{
    tUpdateSettings settings;
    settings.strServer = store.ReadString(kSection, "Update server").value_or("");
    settings.strCAFile = store.ReadString(kSection, "Update CA file").value_or("");
    return settings;
}

tVersionParts SplitVersionAnswer(std::string_view strAnswer)
{
    // Cuts the text at the first '.' that has a character before it.
    auto cut = [](std::string_view& strRest, std::string& strPart) {
        // The search starts at index 1, so a part is never empty: ".5.2" is cut into ".5" and "2".
        const size_t nDot = strRest.size() > 1 ? strRest.find('.', 1) : std::string_view::npos;
        if (nDot == std::string_view::npos)
            return false;
        strPart.assign(strRest.substr(0, nDot));
        strRest.remove_prefix(nDot + 1);
        return true;
    };
    tVersionParts parts;
    std::string_view strRest = strAnswer;
    std::string strFirst;
    std::string strSecond;
    if (!cut(strRest, strFirst))
        return parts;
    if (!cut(strRest, strSecond))
        return parts;
    parts.strRelease = strFirst + "." + strSecond;
    if (!cut(strRest, parts.strPatch))
        return parts;
    // Takes all that is left, further dots included; LeadingInteger later stops at the first of
    // them.
    parts.strBuild.assign(strRest);
    return parts;
}

// Reads a number the way atoi does: " -7x" gives -7, and text without leading digits gives 0.
// Values beyond the range of int stop at its ends.
int LeadingInteger(std::string_view strText)
{
    size_t i = strText.find_first_not_of(" \t\r\n");
    if (i == std::string_view::npos)
        return 0;
    strText.remove_prefix(i);
    bool bNegative = false;
    if (!strText.empty() && (strText.front() == '+' || strText.front() == '-')) {
        bNegative = strText.front() == '-';
        strText.remove_prefix(1);
    }
    long long n = 0;
    for (char ch : strText) {
        if (ch < '0' || ch > '9')
            break;
        // Capping at each digit keeps n * 10 within long long however long the text is. The cap is
        // INT_MAX + 1 so that a negative number can still reach INT_MIN.
        n = std::min<long long>(n * 10 + (ch - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    if (bNegative)
        n = -n;
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

// Builds are compared only when release and patch equal the program's own. The test is for
// equality, not order: any other release or patch counts as NewRelease.
tVersionVerdict CompareVersion(const tVersionParts& parts, unsigned nOwnBuild)
{
    if (parts.strBuild.empty())
        return tVersionVerdict::NoBuild;
    if (parts.strRelease == kProgramRelease && LeadingInteger(parts.strPatch) == kProgramPatch) {
        // long long holds both an int and an unsigned exactly, so neither a negative build nor a
        // large nOwnBuild changes value in the comparison.
        const long long nBuild = LeadingInteger(parts.strBuild);
        return nBuild > static_cast<long long>(nOwnBuild) ? tVersionVerdict::PatchAvailable : tVersionVerdict::UpToDate;
    }
    return tVersionVerdict::NewRelease;
}

// The three texts form one sentence around the link, hence the blanks at the end of the first and
// the start of the last.
tUpdatesDlgData UpdateAvailableTexts(bool bPatch, std::string_view strServer)
{
    tUpdatesDlgData data;
    if (bPatch) {
        data.strFirst = "An update for your version of QuenMark is available.  Please visit ";
        data.strLink = LinkOf(strServer, kUpdatePatchesPath);
        data.strLast = " for more information and to download this patch.";
    } else {
        data.strFirst = "A new release of QuenMark is available.  Please visit ";
        data.strLink = LinkOf(strServer, kUpdateReleasesPath);
        data.strLast = " for more information and to download this release.";
    }
    return data;
}

// The boxes exclude one another, but all may be clear: ticking one clears the others, unticking
// one leaves them alone. A box number outside 0 to 2 changes nothing.
void CUpdatesDlgRules::TickReminder(tUpdatesDlgData& data, int nBox, bool bTicked)
{
    bool* boxes[] = {&data.bRemindWeek, &data.bNotThis, &data.bNever};
    if (nBox < 0 || nBox > 2)
        return;
    if (bTicked)
        for (bool* p : boxes)
            *p = false;
    *boxes[nBox] = bTicked;
}

// 0 means that no box is ticked, and CheckAtStartup then sends nothing.
int CUpdatesDlgRules::ReminderPref(const tUpdatesDlgData& data)
{
    if (data.bRemindWeek)
        return UpdatePrefRemindInAWeek;
    if (data.bNotThis)
        return UpdatePrefNotThisUpdate;
    if (data.bNever)
        return UpdatePrefNever;
    return 0;
}

CWebRequester::CWebRequester(tWebOptions options, IGuiPoster& poster)
    : m_options(std::move(options)), m_poster(poster), m_pAlive(std::make_shared<bool>(true))
{
    // Started in the body, when all members are initialised, because Run uses them at once.
    m_thread = std::thread([this] { Run(); });
}

// The order matters: clearing the alive flag first silences replies already posted, then the
// worker is told to stop, and the join makes sure it no longer uses the members when they are
// destroyed. Jobs still queued are dropped without a reply.
CWebRequester::~CWebRequester()
{
    *m_pAlive = false;
    {
        // Setting the flag under the mutex keeps it from falling between the worker's test and its
        // wait, where the wake-up would be lost.
        std::lock_guard lock(m_mutex);
        m_bAbandon = true;
        m_jobs.clear();
    }
    m_cv.notify_all();
    m_thread.join();
}

// Queues the job and returns without waiting for the fetch. Jobs are taken in the order they were
// queued.
void CWebRequester::Request(std::string strPath, tWebQuery query, std::function<void(const tWebReply&)> onReply)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(tJob{std::move(strPath), std::move(query), std::move(onReply)});
    }
    m_cv.notify_one();
}

void CWebRequester::Run()
{
    for (;;) {
        tJob job;
        {
            std::unique_lock lock(m_mutex);
            // The condition is tested before sleeping, so a job queued earlier is not missed, and
            // again after each wake-up.
            m_cv.wait(lock, [this] { return m_bAbandon || !m_jobs.empty(); });
            if (m_bAbandon)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs without the lock, so Request can queue more jobs during a slow fetch.
        tWebReply reply = FetchWebPage(m_options, job.strPath, job.query, &m_bAbandon);
        if (m_bAbandon)
            return;
        // The reply is handed over only while the requester still lives; the
        // flag is read and cleared on the GUI thread alone.
        m_poster.Post([pAlive = m_pAlive, onReply = std::move(job.onReply), reply = std::move(reply)] {
            // The closure holds its own share of the flag, so this test is valid even after the
            // requester is gone.
            if (*pAlive && onReply)
                onReply(reply);
        });
    }
}

CUpdateCheck::CUpdateCheck(const tUpdateSettings& settings, IUpdateUi& ui, IGuiPoster& poster, unsigned nOwnBuild,
                           std::chrono::milliseconds connectTimeout, std::chrono::milliseconds totalTimeout)
    : m_strServer(settings.strServer), m_ui(ui), m_nOwnBuild(nOwnBuild)
{
    tWebOptions options;
    options.strServer = settings.strServer;
    options.strCAFile = settings.strCAFile;
    options.connectTimeout = connectTimeout;
    options.totalTimeout = totalTimeout;
    // The callbacks below capture this. They rely on the requester going away with this object,
    // since its destructor stops replies still waiting from being delivered.
    m_pRequester = std::make_unique<CWebRequester>(std::move(options), poster);
}

// A missing server, a failed request or an unexpected answer ends the check without a message, as
// the user did not ask for it.
void CUpdateCheck::CheckAtStartup()
{
    if (m_strServer.empty())
        return;
    tWebQuery query = {{"version", kProgramVersionText}, {"build", std::to_string(m_nOwnBuild)}};
    m_pRequester->Request(kUpdateNotifyPath, std::move(query), [this](const tWebReply& reply) {
        if (!reply.Ok())
            return;
        // 1 announces a patch and 2 a new release; text that is no number reads as 0 and is
        // ignored.
        const int nNotice = LeadingInteger(reply.strAnswer);
        if (nNotice != 1 && nNotice != 2)
            return;
        tUpdatesDlgData data = UpdateAvailableTexts(nNotice == 1, m_strServer);
        data.bReminderMode = true;
        m_ui.ShowUpdatesDlg(data);
        // Read after the dialog, which hands the user's ticks back in data.
        if (const int nPref = CUpdatesDlgRules::ReminderPref(data))
            SendPreference(nPref);
    });
}

// Two requests in a row: the preference is asked for only once the version has arrived, and a
// failure of either ends the check with the connection message.
void CUpdateCheck::CheckForUpdates()
{
    if (m_strServer.empty()) {
        m_ui.MessageBox(kUpdateNoServerText, kUpdateNoServerCaption, kUpdateBoxFlags);
        return;
    }
    m_pRequester->Request(kUpdateVersionPath, {}, [this](const tWebReply& version) {
        if (!version.Ok()) {
            ConnectionFailed(version);
            return;
        }
        // The version text is copied into the callback because the reply it comes from lives only
        // as long as the current call.
        m_pRequester->Request(kUpdateGetPrefPath, {}, [this, strVersion = version.strAnswer](const tWebReply& pref) {
            if (!pref.Ok()) {
                ConnectionFailed(pref);
                return;
            }
            VersionAndPrefRead(strVersion, pref.strAnswer);
        });
    });
}

void CUpdateCheck::VersionAndPrefRead(const std::string& strVersion, const std::string& strPref)
{
    const tVersionVerdict verdict = CompareVersion(SplitVersionAnswer(strVersion), m_nOwnBuild);
    switch (verdict) {
    case tVersionVerdict::NoBuild:
        m_ui.MessageBox(kUpdateAccessText, kUpdateAccessCaption, kUpdateBoxFlags);
        return;
    case tVersionVerdict::UpToDate:
        // "NotAgainThis" is not tested here, as there is no update for it to refer to; below, it
        // counts as notifications off too.
        if (m_ui.ShowVersionOkDlg(strPref == "Never"))
            SendPreference(UpdatePrefCheckAgain);
        return;
    default: {
        tUpdatesDlgData data = UpdateAvailableTexts(verdict == tVersionVerdict::PatchAvailable, m_strServer);
        data.bReminderMode = false;
        data.bNotificationsOff = strPref == "Never" || strPref == "NotAgainThis";
        m_ui.ShowUpdatesDlg(data);
        if (data.bCheckAtStart)
            SendPreference(UpdatePrefCheckAgain);
        return;
    }
    }
}

// Success is silent. A failure shows the connection message, even when the choice was made in the
// start-up dialog.
void CUpdateCheck::SendPreference(int nPref)
{
    if (m_strServer.empty())
        return;
    m_pRequester->Request(kUpdateSetPrefPath, {{"pref", std::to_string(nPref)}}, [this](const tWebReply& reply) {
        if (!reply.Ok())
            ConnectionFailed(reply);
    });
}

void CUpdateCheck::ConnectionFailed(const tWebReply&)
{
    m_ui.MessageBox(kUpdateConnectionText, kUpdateConnectionCaption, kUpdateBoxFlags);
}
