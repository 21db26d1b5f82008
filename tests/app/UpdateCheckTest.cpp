/*
 * Exercises the update check from plain string rules up to whole runs against a local HTTPS
 * server. The first tests call the version, body, address and dialog rules directly; the next
 * fetch pages with options that trust the test authority. The last group drives CUpdateCheck with
 * a scripted server, a fake UI that records what it is shown, and a queue in place of the GUI
 * thread. Results posted by the check reach that UI only when a test runs the queue, so those
 * tests pump it before they look.
 */
#include "app/UpdateCheck.h"
#include "tests/app/HttpsTestServer.h"
#include "tests/support/MemoryProfileStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(UpdateVersion, SplitAndCompareWithTheProgramsVersion)
{
    constexpr unsigned kOwnBuild = 5000;
    struct tCase {
        const char* pszAnswer;
        const char* pszRelease;
        const char* pszPatch;
        const char* pszBuild;
        tVersionVerdict verdict;
    };
    const tCase cases[] = {
        {"1.0.10.9999", "1.0", "10", "9999", tVersionVerdict::PatchAvailable},
        {"1.0.10.5000", "1.0", "10", "5000", tVersionVerdict::UpToDate},
        {"1.0.10.4999", "1.0", "10", "4999", tVersionVerdict::UpToDate},
        {"1.1.0.1", "1.1", "0", "1", tVersionVerdict::NewRelease},
        {"0.9.9.1", "0.9", "9", "1", tVersionVerdict::NewRelease},
        {"1.0.11.1", "1.0", "11", "1", tVersionVerdict::NewRelease},
        // Everything after the third '.' is the build.
        {"1.0.10.9999.7", "1.0", "10", "9999.7", tVersionVerdict::PatchAvailable},
        {"1.0.10", "1.0", "", "", tVersionVerdict::NoBuild},
        {"1.0.10.", "1.0", "10", "", tVersionVerdict::NoBuild},
        // A '.' with nothing before it in the remaining text does not count.
        {".1.0.10", ".1.0", "", "", tVersionVerdict::NoBuild},
        {"1..0.10.6000", "1..0", "10", "6000", tVersionVerdict::NewRelease},
        {"", "", "", "", tVersionVerdict::NoBuild},
        // A build beyond int is held, not wrapped to a small number.
        {"1.0.10.99999999999", "1.0", "10", "99999999999", tVersionVerdict::PatchAvailable},
    };
    for (const tCase& c : cases) {
        // "1.0.10" has no third '.', so its patch stays empty and "10" is dropped, while "1.0.10."
        // keeps patch "10" and lacks only the build. Both end as NoBuild.
        const tVersionParts parts = SplitVersionAnswer(c.pszAnswer);
        EXPECT_EQ(parts.strRelease, c.pszRelease) << c.pszAnswer;
        EXPECT_EQ(parts.strPatch, c.pszPatch) << c.pszAnswer;
        EXPECT_EQ(parts.strBuild, c.pszBuild) << c.pszAnswer;
        EXPECT_EQ(CompareVersion(parts, kOwnBuild), c.verdict) << c.pszAnswer;
    }
}

TEST(UpdateVersion, AboutLine)
{
    // The build comes from the argument, and two spaces stand before the bracket.
    EXPECT_EQ(AboutVersionLine(9617), "QuenMark 1.0.10 (64 bit)  [build 9617]");
}

TEST(UpdateVersion, BodyAndAddresses)
{
    std::string strBody;
    EXPECT_TRUE(ExtractWebBody("<HTML><BODY>2</BODY></HTML>", strBody));
    EXPECT_EQ(strBody, "2");
    EXPECT_FALSE(ExtractWebBody("<BODY>2</BODY>", strBody)) << "a body at the very start is not taken";
    EXPECT_FALSE(ExtractWebBody("<HTML><body>2</body>", strBody)) << "the marks are upper case";
    EXPECT_FALSE(ExtractWebBody("<HTML><BODY>2", strBody));
    // Both marks are present here, but the closing one comes first, so there is no body between
    // them.
    EXPECT_FALSE(ExtractWebBody("x</BODY><BODY>2", strBody));
    // The cap: the closing mark must lie within the first 10,255 bytes.
    std::string strReply = "x<BODY>" + std::string(kWebReplyCap - 7 - 7, 'a') + "</BODY>";
    // Seven bytes of "x<BODY>" and seven of "</BODY>" leave the cap minus 14 for the text, so the
    // closing mark ends exactly on the last byte allowed.
    ASSERT_EQ(strReply.size(), kWebReplyCap);
    EXPECT_TRUE(ExtractWebBody(strReply, strBody));
    EXPECT_EQ(strBody.size(), kWebReplyCap - 14);
    // One more byte ahead of the opening mark pushes the end of the closing mark one past the cap,
    // and the whole body is lost rather than shortened.
    strReply.insert(1, "b");
    EXPECT_FALSE(ExtractWebBody(strReply, strBody));

    // A server given without a scheme gets https, and a missing slash is put between server and
    // path.
    EXPECT_EQ(BuildWebUrl("updates.example", "order/a.php", {{"version", "1.0.10"}, {"build", "7"}}),
              "https://updates.example/order/a.php?version=1.0.10&build=7");
    // The scheme is lowered and the base's trailing slash is not doubled. Values are escaped byte
    // by byte, so 'é', two bytes in UTF-8, becomes %C3%A9, and '&' or '=' inside a value cannot
    // split the query.
    EXPECT_EQ(BuildWebUrl("HTTPS://h:8443/base/", "p.php", {{"q", "a b&c=d/é"}}),
              "https://h:8443/base/p.php?q=a%20b%26c%3Dd%2F%C3%A9");
    // An empty address is how a refusal is reported: other schemes and an empty server both give
    // it.
    EXPECT_EQ(BuildWebUrl("http://h", "p.php", {}), "");
    EXPECT_EQ(BuildWebUrl("ftp://h", "p.php", {}), "");
    EXPECT_EQ(BuildWebUrl("", "p.php", {}), "");
}

TEST(UpdateVersion, UpdatesDialogRules)
{
    // The first argument picks the page: true links to the patches, false to the versions.
    tUpdatesDlgData data = UpdateAvailableTexts(true, "https://updates.example");
    EXPECT_EQ(data.strLink, "https://updates.example/support/patches.php");
    EXPECT_EQ(UpdateAvailableTexts(false, "updates.example").strLink, "https://updates.example/support/versions.php");

    data.bReminderMode = true;
    EXPECT_TRUE(CUpdatesDlgRules::ShowsReminderBoxes(data));
    EXPECT_FALSE(CUpdatesDlgRules::ShowsCheckAtStart(data));
    // The reminder boxes exclude each other: ticking box 2 after box 0 leaves the week reminder
    // off. Clearing box 2 again then leaves nothing ticked, which gives preference 0.
    CUpdatesDlgRules::TickReminder(data, 0, true);
    CUpdatesDlgRules::TickReminder(data, 2, true);
    EXPECT_FALSE(data.bRemindWeek);
    EXPECT_TRUE(data.bNever);
    EXPECT_EQ(CUpdatesDlgRules::ReminderPref(data), UpdatePrefNever);
    CUpdatesDlgRules::TickReminder(data, 2, false);
    EXPECT_EQ(CUpdatesDlgRules::ReminderPref(data), 0);

    // The check-at-start box needs both conditions: reminder mode off and notifications currently
    // off.
    data.bReminderMode = false;
    EXPECT_FALSE(CUpdatesDlgRules::ShowsCheckAtStart(data));
    data.bNotificationsOff = true;
    EXPECT_TRUE(CUpdatesDlgRules::ShowsCheckAtStart(data));
}

// The options of a request to the test server, trusting the test authority.
tWebOptions Trusting(const CHttpsTestServer& server)
{
    tWebOptions options;
    options.strServer = server.Address();
    options.strCAFile = TestCertificates().strCA;
    options.connectTimeout = 5s;
    options.totalTimeout = 10s;
    return options;
}

// Shared set-up for every test that needs the HTTPS server. A fatal failure in SetUp keeps the
// test body from running, so the tests can use the certificates without checking them again.
class WebFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestCertificates().bOk)
            GTEST_FAIL() << "the openssl tool could not make the test certificates";
    }
};
// The check's requests run on the requester's thread.
using UpdateCheckThreads = WebFetch;

TEST_F(WebFetch, TheBodyComesBackOverAVerifiedConnection)
{
    const auto& certs = TestCertificates();
    CHttpsTestServer server(certs.strCert, certs.strKey,
                            [](const std::string&) { return HttpReply(200, "<HTML><BODY>1.0.10.9999</BODY></HTML>"); });
    // The space in "1 0" must reach the server as %20, which the recorded target below confirms.
    // Comparing the whole target list also proves that exactly one request was made.
    const tWebReply reply = FetchWebPage(Trusting(server), kUpdateNotifyPath, {{"version", "1 0"}, {"build", "42"}});
    ASSERT_TRUE(reply.Ok()) << reply.strError;
    EXPECT_EQ(reply.strAnswer, "1.0.10.9999");
    EXPECT_EQ(server.Targets(),
              (std::vector<std::string>{"/order/auto_check_customer_notify.php?version=1%200&build=42"}));
}

TEST_F(WebFetch, UnverifiedServersAndPlainHttpAreRefused)
{
    const auto& certs = TestCertificates();
    // The page would be accepted over a good connection, so a failure in the blocks using this
    // handler comes from the connection and not from the reply.
    const auto handler = [](const std::string&) { return HttpReply(200, "<HTML><BODY>1</BODY>"); };
    {
        // A server signed by the test authority, without that authority:
        // the system's authorities do not know it.
        CHttpsTestServer server(certs.strCert, certs.strKey, handler);
        tWebOptions options = Trusting(server);
        options.strCAFile.clear();
        const tWebReply reply = FetchWebPage(options, "p.php", {});
        EXPECT_EQ(reply.status, tWebStatus::Failed) << reply.strError;
    }
    {
        // A self-signed certificate is no better with the test authority.
        CHttpsTestServer server(certs.strSelfCert, certs.strSelfKey, handler);
        const tWebReply reply = FetchWebPage(Trusting(server), "p.php", {});
        EXPECT_EQ(reply.status, tWebStatus::Failed) << reply.strError;
        EXPECT_TRUE(server.Targets().empty()) << "no request is sent over an unverified connection";
    }
    {
        // The host name must match: "localhost" is not in the certificate.
        CHttpsTestServer server(certs.strCert, certs.strKey, handler);
        tWebOptions options = Trusting(server);
        // The port is the same as in the server's own address; only the host name differs, so the
        // name check alone decides the outcome.
        options.strServer = "https://localhost:" + std::to_string(server.Port());
        const tWebReply reply = FetchWebPage(options, "p.php", {});
        // Any status but Ok will do here; the empty target list shows that the request was not
        // sent.
        EXPECT_NE(reply.status, tWebStatus::Ok) << reply.strError;
        EXPECT_TRUE(server.Targets().empty());
    }
    {
        // Plain http, given or reached by a redirect.
        CHttpsTestServer server(certs.strCert, certs.strKey, [](const std::string& strTarget) {
            if (strTarget == "/away.php")
                return HttpReply(302, "", "Location: http://127.0.0.1:9/p.php\r\n");
            if (strTarget == "/hop.php")
                return HttpReply(302, "", "Location: /p.php\r\n");
            return HttpReply(200, "<HTML><BODY>here</BODY>");
        });
        tWebOptions options = Trusting(server);
        options.strServer = "http://127.0.0.1:" + std::to_string(server.Port());
        // Refused, unlike Failed, says that the address itself was turned down.
        EXPECT_EQ(FetchWebPage(options, "p.php", {}).status, tWebStatus::Refused);
        EXPECT_TRUE(server.Targets().empty());

        const tWebReply away = FetchWebPage(Trusting(server), "away.php", {});
        // The first hop is a valid https request that the server answers; it is the http address
        // in its Location header that is refused.
        EXPECT_EQ(away.status, tWebStatus::Refused) << away.strError;
        // A redirect that stays on https is followed.
        const tWebReply hop = FetchWebPage(Trusting(server), "hop.php", {});
        ASSERT_TRUE(hop.Ok()) << hop.strError;
        EXPECT_EQ(hop.strAnswer, "here");
    }
}

TEST_F(WebFetch, StatusCapAndWholeReplies)
{
    const auto& certs = TestCertificates();
    // The handler captures this string by reference. It is declared before the server and so is
    // destroyed after it.
    const std::string strFits = "x<BODY>" + std::string(kWebReplyCap - 14, 'a') + "</BODY>";
    CHttpsTestServer server(certs.strCert, certs.strKey, [&](const std::string& strTarget) {
        // Both error replies carry a well-formed body, so HttpError shows that the status code
        // outranks the content.
        if (strTarget == "/missing.php")
            return HttpReply(404, "<HTML><BODY>1</BODY>");
        if (strTarget == "/error.php")
            return HttpReply(500, "<HTML><BODY>1</BODY>");
        if (strTarget == "/fits.php")
            return HttpReply(200, strFits);
        // One byte in front moves the closing mark past the cap, so the same body that fits.php
        // delivers becomes NoBody.
        if (strTarget == "/over.php")
            return HttpReply(200, "y" + strFits);
        if (strTarget == "/long.php")  // a long reply whose body comes early
            return HttpReply(200, "<HTML><BODY>2</BODY>" + std::string(300000, 'z'));
        // Any other target, such as start.php, gets a body at the very start of the reply, which
        // is not taken.
        return HttpReply(200, "<BODY>1</BODY>");
    });
    const tWebOptions options = Trusting(server);
    EXPECT_EQ(FetchWebPage(options, "missing.php", {}).status, tWebStatus::HttpError);
    EXPECT_EQ(FetchWebPage(options, "error.php", {}).status, tWebStatus::HttpError);
    const tWebReply fits = FetchWebPage(options, "fits.php", {});
    ASSERT_TRUE(fits.Ok()) << fits.strError;
    EXPECT_EQ(fits.strAnswer.size(), kWebReplyCap - 14);
    EXPECT_EQ(FetchWebPage(options, "over.php", {}).status, tWebStatus::NoBody);
    const tWebReply longReply = FetchWebPage(options, "long.php", {});
    ASSERT_TRUE(longReply.Ok()) << longReply.strError;
    // The reply is far longer than the cap, yet it is no error, because both marks lie within the
    // part that counts.
    EXPECT_EQ(longReply.strAnswer, "2");
    EXPECT_EQ(FetchWebPage(options, "start.php", {}).status, tWebStatus::NoBody);
}

TEST_F(WebFetch, AStalledServerEndsAtTheTimeoutOrWhenAbandoned)
{
    const auto& certs = TestCertificates();
    CHttpsTestServer server(certs.strCert, certs.strKey, [](const std::string&) { return std::string(); });
    tWebOptions options = Trusting(server);
    options.totalTimeout = 400ms;
    auto start = std::chrono::steady_clock::now();
    const tWebReply reply = FetchWebPage(options, "p.php", {});
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.status, tWebStatus::Failed);
    // The lower bound shows that the call really waited instead of failing at once, with 50 ms of
    // slack under the 400 ms time-out. The upper bound catches a time-out that is not honoured.
    EXPECT_GE(elapsed, 350ms);
    EXPECT_LT(elapsed, 5s);

    // Abandoned by its owner long before the time-out.
    options.totalTimeout = 60s;
    // Atomic because the stopper thread sets it while the fetch on this thread is watching it.
    std::atomic<bool> bAbandon{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        bAbandon = true;
    });
    start = std::chrono::steady_clock::now();
    const tWebReply abandoned = FetchWebPage(options, "p.php", {}, &bAbandon);
    elapsed = std::chrono::steady_clock::now() - start;
    // The thread must be joined before it is destroyed, or the program terminates. No fatal
    // assertion stands between its start and this line, so an early return cannot skip the join.
    stopper.join();
    // Abandoned is kept apart from Failed, so the owner can tell its own stop from a time-out.
    // Ending within 5 s of a 60 s limit shows that the flag ended the wait.
    EXPECT_EQ(abandoned.status, tWebStatus::Abandoned);
    EXPECT_LT(elapsed, 5s);
}

// A GUI thread stand-in: posted calls wait in a queue that the test runs.
class CQueuePoster : public IGuiPoster {
public:
    // May be called from any thread; the call is only stored here and runs later on the thread
    // that is in RunUntil.
    void Post(std::function<void()> call) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        m_cv.notify_all();
    }
    // Runs posted calls until done() holds; false on time-out.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        // One deadline covers the whole loop, so a stream of posted calls does not extend each
        // wait.
        const auto end = std::chrono::steady_clock::now() + timeout;
        // done() is looked at before the first call and after each one, not while waiting. A
        // condition that another thread makes true is therefore noticed only once a further posted
        // call has run. Calls still queued when it holds stay there for the next RunUntil.
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock lock(m_mutex);
                if (!m_cv.wait_until(lock, end, [this] { return !m_calls.empty(); }))
                    return false;
                call = std::move(m_calls.front());
                m_calls.pop_front();
            }
            // Runs with the mutex released, because the call may post another one and a std::mutex
            // cannot be locked twice by the same thread.
            call();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_calls;
};

// Stands in for the dialogs: it records each one and returns at once, applying the ticks a test
// has set up. It has no lock and relies on being called from the test's thread.
class CFakeUpdateUi : public IUpdateUi {
public:
    std::vector<std::string> boxes;              // captions
    std::vector<tUpdatesDlgData> updates;        // as shown
    std::vector<bool> versionOk;                 // never flags
    std::function<void(tUpdatesDlgData&)> tick;  // what the user ticks
    bool bTickVersionOk = false;

    void MessageBox(const std::string&, const std::string& strCaption, unsigned nFlags) override
    {
        EXPECT_EQ(nFlags, kUpdateBoxFlags);
        boxes.push_back(strCaption);
    }
    void ShowUpdatesDlg(tUpdatesDlgData& data) override
    {
        // The copy is taken before the ticks are applied, so the record holds what the check
        // passed in, while the ticks go into the caller's own object.
        updates.push_back(data);
        if (tick)
            tick(data);
    }
    bool ShowVersionOkDlg(bool bNever) override
    {
        versionOk.push_back(bNever);
        return bTickVersionOk;
    }
    // Counts dialogs of every kind, so zero means that the user saw nothing at all.
    size_t Shown() const { return boxes.size() + updates.size() + versionOk.size(); }
};

// A test server that answers as the update server would.
struct tFakeUpdateServer {
    // The answers are read anew for each request, so a test can change them while the server runs.
    // They are declared before the server, so they exist before it starts and outlast it.
    std::string strNotice = "0";
    std::string strVersion = "1.0.10.5000";
    std::string strPref = "Check";
    // The handler holds this, so the object must stay where it was built.
    CHttpsTestServer server{TestCertificates().strCert, TestCertificates().strKey, [this](const std::string& t) {
                                auto page = [](const std::string& s) {
                                    return HttpReply(200, "<HTML><BODY>" + s + "</BODY></HTML>");
                                };
                                // Matches by prefix because this request carries a query; the two
                                // pages compared in full are asked for without one.
                                if (t.rfind("/order/auto_check_customer_notify.php", 0) == 0)
                                    return page(strNotice);
                                if (t == "/order/auto_get_version.php")
                                    return page(strVersion);
                                if (t == "/order/get_customer_pref.php")
                                    return page(strPref);
                                if (t.rfind("/order/set_customer_pref.php", 0) == 0)
                                    return page("ok");
                                return HttpReply(404, "");
                            }};
    tUpdateSettings Settings() const { return {server.Address(), TestCertificates().strCA}; }
};

// Follows the start-up path: notice "1" opens the dialog in reminder mode, the fake user ticks box
// 2 (never), and the check sends that choice back as preference 4 in a second request.
TEST_F(UpdateCheckThreads, StartUpNoticeAndTheReminderPreference)
{
    tFakeUpdateServer fake;
    fake.strNotice = "1";
    CQueuePoster poster;
    CFakeUpdateUi ui;
    ui.tick = [](tUpdatesDlgData& data) { CUpdatesDlgRules::TickReminder(data, 2, true); };
    CUpdateCheck check(fake.Settings(), ui, poster, 5000);
    check.CheckAtStartup();
    ASSERT_TRUE(poster.RunUntil([&] { return fake.server.Targets().size() == 2; }));
    ASSERT_EQ(ui.updates.size(), 1u);
    EXPECT_TRUE(ui.updates[0].bReminderMode);
    EXPECT_EQ(ui.updates[0].strLink, fake.server.Address() + "/support/patches.php");
    EXPECT_EQ(fake.server.Targets()[0], "/order/auto_check_customer_notify.php?version=1.0.10&build=5000");
    EXPECT_EQ(fake.server.Targets()[1], "/order/set_customer_pref.php?pref=4");

    // Nothing to report, or no answer at all: nothing is shown.
    for (const char* pszNotice : {"0", "3", "none"}) {
        fake.strNotice = pszNotice;
        // Declared before the check that uses it, so it is destroyed after it. The poster is
        // shared by all the rounds.
        CFakeUpdateUi quiet;
        CUpdateCheck again(fake.Settings(), quiet, poster, 5000);
        // The server keeps every target since the start of the test, so each round counts from
        // here.
        const size_t nBefore = fake.server.Targets().size();
        again.CheckAtStartup();
        ASSERT_TRUE(poster.RunUntil([&] { return fake.server.Targets().size() == nBefore + 1; }));
        // The condition is never true, so this just runs whatever is posted within 200 ms. A
        // dialog shown late would still be caught by the next line.
        poster.RunUntil([] { return false; }, 200ms);
        EXPECT_EQ(quiet.Shown(), 0u) << pszNotice;
    }
    CFakeUpdateUi quiet;
    CUpdateCheck unreachable({"https://127.0.0.1:9", TestCertificates().strCA}, quiet, poster, 5000);
    unreachable.CheckAtStartup();
    poster.RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(quiet.Shown(), 0u);
}

// Each case sets the server's version and stored preference and expects one kind of dialog.
// "Never" sets the flag in whichever dialog appears, whereas "NotAgainThis" sets it for the
// waiting patch but not in the up-to-date dialog. Build 4000 is below the program's 5000 and
// counts as up to date.
TEST_F(UpdateCheckThreads, CheckForUpdatesComparesVersions)
{
    struct tCase {
        const char* pszVersion;
        const char* pszPref;
        // Expected: 'p' patch dialog, 'r' release dialog, 'u' up to date, 'a' access box.
        char cShown;
        bool bFlag;  // notifications off, or the never flag
    };
    const tCase cases[] = {
        {"1.0.10.9999", "Check", 'p', false}, {"1.0.10.9999", "NotAgainThis", 'p', true},
        {"1.1.0.1", "Never", 'r', true},      {"0.9.9.1", "Check", 'r', false},
        {"1.0.10.5000", "Never", 'u', true},  {"1.0.10.4000", "NotAgainThis", 'u', false},
        {"1.0.10", "Check", 'a', false},
    };
    for (const tCase& c : cases) {
        // Server, poster and UI are new for each case, so the first dialog counted below belongs
        // to this one.
        tFakeUpdateServer fake;
        fake.strVersion = c.pszVersion;
        fake.strPref = c.pszPref;
        CQueuePoster poster;
        CFakeUpdateUi ui;
        CUpdateCheck check(fake.Settings(), ui, poster, 5000);
        check.CheckForUpdates();
        ASSERT_TRUE(poster.RunUntil([&] { return ui.Shown() > 0; })) << c.pszVersion;
        switch (c.cShown) {
        case 'p':
        case 'r':
            ASSERT_EQ(ui.updates.size(), 1u) << c.pszVersion;
            EXPECT_FALSE(ui.updates[0].bReminderMode);
            EXPECT_EQ(ui.updates[0].bNotificationsOff, c.bFlag) << c.pszVersion << " " << c.pszPref;
            // rfind with position 0 tests the start of the text, which is what tells the patch
            // wording from the release wording.
            EXPECT_EQ(ui.updates[0].strFirst.rfind(c.cShown == 'p' ? "An update" : "A new release", 0), 0u)
                << c.pszVersion;
            break;
        case 'u':
            ASSERT_EQ(ui.versionOk.size(), 1u) << c.pszVersion;
            EXPECT_EQ(ui.versionOk[0], c.bFlag) << c.pszPref;
            break;
        default:
            // An answer without a build, such as "1.0.10", cannot be compared, so the user gets
            // the access box instead of a verdict.
            EXPECT_EQ(ui.boxes, (std::vector<std::string>{kUpdateAccessCaption}));
        }
    }

    // Ticking "Check for updates when QuenMark starts" sends preference 1.
    tFakeUpdateServer fake;
    fake.strVersion = "1.1.0.1";
    fake.strPref = "Never";
    CQueuePoster poster;
    CFakeUpdateUi ui;
    ui.tick = [](tUpdatesDlgData& data) { data.bCheckAtStart = true; };
    CUpdateCheck check(fake.Settings(), ui, poster, 5000);
    check.CheckForUpdates();
    // The check itself makes two requests, for the version and the stored preference; the third is
    // the changed preference being sent.
    ASSERT_TRUE(poster.RunUntil([&] { return fake.server.Targets().size() == 3; }));
    EXPECT_EQ(fake.server.Targets()[2], "/order/set_customer_pref.php?pref=1");
}

TEST_F(UpdateCheckThreads, WithoutAServerEveryCheckIsSkipped)
{
    CQueuePoster poster;
    CFakeUpdateUi ui;
    CUpdateCheck check(tUpdateSettings{}, ui, poster, 5000);
    check.CheckAtStartup();
    check.SendPreference(4);
    // Gives anything posted by the two calls above 100 ms to run before the UI is examined.
    EXPECT_FALSE(poster.RunUntil([] { return false; }, 100ms));
    EXPECT_EQ(ui.Shown(), 0u);
    check.CheckForUpdates();
    // The box is there without running the queue, so with no server CheckForUpdates reports
    // directly, while the start-up check and the preference stay silent.
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{kUpdateNoServerCaption}));

    CMemoryProfileStore store;
    // With nothing stored the server is empty, which is the state that skips the checks above.
    EXPECT_EQ(LoadUpdateSettings(store).strServer, "");
    store.WriteString("Settings", "Update server", "https://updates.example");
    EXPECT_EQ(LoadUpdateSettings(store).strServer, "https://updates.example");
}

TEST_F(UpdateCheckThreads, AConnectionFailureShowsItsBoxAndExitAbandonsTheRequest)
{
    CQueuePoster poster;
    CFakeUpdateUi ui;
    {
        // The check holds the UI and the poster, both declared outside this block, so they outlive
        // it.
        CUpdateCheck check({"https://127.0.0.1:9", TestCertificates().strCA}, ui, poster, 5000);
        check.CheckForUpdates();
        ASSERT_TRUE(poster.RunUntil([&] { return ui.Shown() > 0; }));
        // A check the user asked for reports the failed connection, whereas the same failure at
        // start-up shows nothing.
        EXPECT_EQ(ui.boxes, (std::vector<std::string>{kUpdateConnectionCaption}));
    }
    // A check still waiting for a stalled server when the program ends.
    const auto& certs = TestCertificates();
    CHttpsTestServer stalled(certs.strCert, certs.strKey, [](const std::string&) { return std::string(); });
    const auto start = std::chrono::steady_clock::now();
    {
        CUpdateCheck check({stalled.Address(), certs.strCA}, ui, poster, 5000);
        check.CheckForUpdates();
        // Waits until the server has seen the request, so that leaving the block destroys the
        // check with a request under way. The 5 s limit keeps a connection that never arrives from
        // hanging the test.
        while (stalled.Targets().empty() && std::chrono::steady_clock::now() - start < 5s)
            std::this_thread::sleep_for(10ms);
    }
    // The time includes the wait above, so the destructor has to return without sitting out the
    // stalled reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_FALSE(poster.RunUntil([] { return false; }, 100ms));
    // The one dialog is the connection box from the first block: the abandoned request must add
    // none, even when the queue runs after its check is gone.
    EXPECT_EQ(ui.Shown(), 1u);
}

}  // namespace
