/*
 * Runs scripts on a real script thread against a fake GUI and checks how the two sides hand work
 * to each other. A test writes a script into a temporary folder, starts it through the control and
 * then serves the hand-over queue on its own thread until some condition holds. Posted requests
 * land in the fake, whose answer is a further queued job that gives the control a document and
 * continues the script. The fake and the control refer to each other, so the control is built
 * second and its pointer stored in the fake before a script starts. Outcomes are read from what
 * the fake recorded, from the exit code and from the log file. Two tests at the end drive the
 * thread host without a control.
 */
#include "app/ScriptThread.h"

#include "tests/scripts/ScriptTestSupport.h"
#include "app/MessageBoxModel.h"
#include "tests/support/QueueProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The application's side for the thread tests, living on the test's own
// thread, which is the GUI thread of the hand-over. Posted requests are
// completed as the GUI would complete them later (a job of its own), held,
// refused or cancelled as the test says.
class CFakeGui : public CFakeScriptHost, public IScriptGuiEvents {
public:
    // How StartRequest answers. Complete and Cancel accept the request and queue the answer, Hold
    // accepts it and leaves the answer to the test, and Refuse returns false, so that no answer is
    // due.
    enum class tMode { Complete, Hold, Refuse, Cancel };

    CGuiHandOver m_HandOver;
    // Not owned. The queued answers and the stop switches use it without a null check, so it has
    // to be set before a script starts.
    CScriptControl* m_pControl = nullptr;
    tMode m_Mode = tMode::Complete;
    // Posted requests in order of arrival, recorded before the mode is looked at, so refused and
    // cancelled ones count too. Sent requests are found in the inherited m_Requests instead.
    std::vector<tScriptPostedRequest> m_Started;
    // Exit code and command-line flag of each reported end. A run that could not be started leaves
    // no entry here.
    std::vector<std::pair<int, bool>> m_Ended;
    std::vector<std::string> m_StartErrors;
    int m_nOperationsFinished = 0;
    // Owns the documents that the control gets as plain pointers. When the vector grows, the
    // owners move but the documents stay where they are, so earlier pointers remain valid.
    std::vector<std::unique_ptr<CQuenMarkDocData>> m_Owned;
    // A sent request of this kind, or a box, stops the script from inside
    // its handler.
    std::optional<tScriptRequest> m_StopInside;
    bool m_bStopInBox = false;

    CQuenMarkDocData* MakeDoc(const std::string& strPath)
    {
        // This reference into the vector holds just until the next emplace_back, so it is used up
        // within this call.
        std::unique_ptr<CQuenMarkDocData>& owner = m_Owned.emplace_back();
        CQuenMarkDocData& doc = AddDoc(owner, std::filesystem::path(strPath).stem().string(), 2);
        // Set on purpose: the check in SendRequest can then show that the flag was cleared before
        // the Close arrived.
        doc.m_bModified = true;
        return &doc;
    }

    // True promises an answer later, false says that none will come. The answer is queued rather
    // than given here, so the caller has the return value before ContinueScript runs.
    bool StartRequest(const tScriptPostedRequest& request) override
    {
        m_Started.push_back(request);
        switch (m_Mode) {
        case tMode::Hold:
            return true;
        case tMode::Refuse:
            return false;
        case tMode::Cancel:
            // The result is set before the script is continued, so that the script finds it on
            // waking. No document is handed over, and the run ends with ScriptExitStopped.
            m_HandOver.Post([this] {
                m_pControl->SetLastGuiResult(GuiResultCancelled);
                m_pControl->ContinueScript();
            });
            return true;
        case tMode::Complete:
            break;
        }
        // Copied because the job runs after this call has returned, when the referenced request
        // may be gone.
        const std::string strPath = request.strText;
        // The document is added before the script goes on. In the other order the script could
        // wake from A = Open("a.fit") with nothing to assign, and the Close(A) after it would have
        // no document.
        m_HandOver.Post([this, strPath] {
            m_pControl->AddScriptDoc(MakeDoc(strPath));
            m_pControl->ContinueScript();
        });
        return true;
    }
    // The base class records the request first and the stop comes after it, so the request that
    // triggers the stop is still counted.
    int SendRequest(tScriptRequest eRequest, CQuenMarkDocData* pDoc, int nArg, const std::string& strText) override
    {
        // A failure here means that the call came straight from the script's thread instead of
        // through the hand-over.
        EXPECT_TRUE(m_HandOver.IsGuiThread());
        // A script closes without asking.
        if (eRequest == tScriptRequest::Close && pDoc != nullptr) {
            EXPECT_FALSE(pDoc->m_bModified || pDoc->m_bRequired);
        }
        const int n = CFakeScriptHost::SendRequest(eRequest, pDoc, nArg, strText);
        // An empty optional is unequal to every request kind, so nothing is stopped unless a test
        // has asked for it.
        if (m_StopInside == eRequest)
            m_pControl->StopScript();
        return n;
    }
    int MessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
    {
        EXPECT_TRUE(m_HandOver.IsGuiThread());
        const int n = CFakeScriptHost::MessageBox(strText, strCaption, nFlags);
        // The box is already recorded at this point, so a test can expect exactly one box from a
        // script that was stopped in it.
        if (m_bStopInBox)
            m_pControl->StopScript();
        return n;
    }
    int GetGroupId(const CQuenMarkDocData& doc) override
    {
        EXPECT_TRUE(m_HandOver.IsGuiThread());
        return CFakeScriptHost::GetGroupId(doc);
    }
    void ScriptRunEnded(int nExitCode, bool bFromCommandLine) override
    {
        m_Ended.emplace_back(nExitCode, bFromCommandLine);
    }
    void ShowStartError(const std::string& strText) override { m_StartErrors.push_back(strText); }
    // Counts the finished operation and continues a script that may be waiting for it. With a
    // suspended script ContinueScript does nothing, so there the count is the whole effect.
    void OperationFinished() override
    {
        ++m_nOperationsFinished;
        if (m_pControl != nullptr)
            m_pControl->ContinueScript();
    }
};

// A run of the script control with its GUI loop.
class CThreadRun {
public:
    // The order of these members matters. They are destroyed from the last to the first, so the
    // control goes while the fake, its queue, the error stream and the folder still exist.
    CTempDir m_Dir;
    CFakeGui m_Gui;
    std::ostringstream m_Err;
    std::unique_ptr<CScriptControl> m_pControl;

    explicit CThreadRun(bool bUnattended = false)
    {
        // The fake is passed twice because it plays both the script host and the receiver of the
        // run's events. The box policy gets a pointer to m_Err, where unattended boxes leave their
        // text.
        m_pControl =
            std::make_unique<CScriptControl>(m_Gui, m_Gui, m_Gui.m_HandOver, tScriptBoxPolicy{bUnattended, &m_Err});
        m_Gui.m_pControl = m_pControl.get();
        // Makes a relative name such as run.txt mean the temporary folder and not the folder the
        // tests are started from.
        m_pControl->SetStartDirectory(m_Dir.Path());
    }

    // One byte is enough, since the fake makes its documents without reading the file. The file
    // must exist, though: Open of a missing name fails before a request is posted.
    void Touch(const std::string& strName) { std::ofstream(m_Dir / strName) << "x"; }
    std::filesystem::path Write(const std::string& strText, const std::string& strName = "run.txt")
    {
        const auto path = m_Dir / strName;
        // The unnamed stream is closed at the end of the statement, so the whole script is on disk
        // before the control opens it.
        std::ofstream(path, std::ios::binary) << strText;
        return path;
    }

    // The GUI loop: serves requests until pred holds (or ten seconds have
    // passed, which fails the test instead of hanging it).
    bool ServeUntil(const std::function<bool()>& pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool bTimedOut = false;
        // The condition is tested before the clock, so one that comes true at the last moment
        // still counts. A timeout also ends the wait by returning true, and bTimedOut then tells
        // the two endings apart.
        m_Gui.m_HandOver.WaitServingUntil([&] {
            if (pred())
                return true;
            bTimedOut = std::chrono::steady_clock::now() > deadline;
            return bTimedOut;
        });
        return !bTimedOut;
    }
    // Serving goes on until the thread itself is gone, because a script that still needs the GUI
    // for a box or a request could not end otherwise.
    bool ServeUntilEnded()
    {
        return ServeUntil([&] { return !m_pControl->IsScriptThreadAlive(); });
    }
    // Alive but neither running nor waiting for the GUI.
    bool ServeUntilSuspended()
    {
        // An ended thread is not running either, so the second test is needed to tell it from a
        // suspension. The false it gives at the end of a script is what stops the loop of the
        // single-step test.
        return ServeUntil([&] { return !m_pControl->IsScriptRunning(); }) && m_pControl->IsScriptThreadAlive();
    }

    // A missing log gives an empty list and no error of its own, so the expectation that looks for
    // a text is what fails.
    std::vector<std::string> Log(const std::string& strName = "run.log") const
    {
        std::ifstream in(m_Dir / strName, std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    // Reads the file again at each call and accepts the text anywhere within a line.
    bool LogHas(const std::string& strText) const
    {
        const auto lines = Log();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(strText) != std::string::npos; });
    }
};

// Takes both routes to the GUI: Open is posted to StartRequest and answered later, while Close
// goes through SendRequest and has its answer when the handler returns.
constexpr const char* kOpenClose = "A = Open(\"a.fit\")\nClose(A)\n";

// ---- Start, hand-over and the end of a run ----------------------------------------

TEST(ScriptControlThreads, RunsScriptThroughTheGuiAndReportsItsEnd)
{
    CThreadRun run;
    run.Touch("a.fit");
    run.Write(kOpenClose);
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", true));  // relative: from the start folder
    ASSERT_TRUE(run.ServeUntilEnded());

    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitDone);
    ASSERT_EQ(run.m_Gui.m_Started.size(), 1u);
    EXPECT_EQ(run.m_Gui.m_Started[0].eRequest, tScriptRequest::Open);
    // The control still names this run after its thread has ended, which is why the two numbers
    // can be compared here.
    EXPECT_EQ(run.m_Gui.m_Started[0].nRun, run.m_pControl->CurrentRun());
    // The document the GUI made was bound to A and closed by the next command.
    ASSERT_EQ(run.m_Gui.m_Requests.size(), 1u);
    EXPECT_EQ(run.m_Gui.m_Requests[0].eRequest, tScriptRequest::Close);
    ASSERT_EQ(run.m_Gui.m_Owned.size(), 1u);
    EXPECT_EQ(run.m_Gui.m_Requests[0].pDoc, run.m_Gui.m_Owned[0].get());
    // A script that was started from the command line and ran to its end passes that flag on. A
    // stopped one reports false instead, as the stop test below shows.
    EXPECT_EQ(run.m_Gui.m_Ended, (std::vector<std::pair<int, bool>>{{0, true}}));
    EXPECT_TRUE(run.m_Gui.m_StartErrors.empty());
    // Whatever the script changed, the box policy is back.
    EXPECT_EQ(run.m_Gui.m_nBoxPolicy, unsigned{BoxShowSequence});
    EXPECT_FALSE(run.m_pControl->IsScriptRunning());
}

TEST(ScriptControlThreads, ExitCodesOfEveryEnding)
{
    // Whether the run gets a script file, the path of a file that does not exist, or no path at
    // all.
    enum class tHow { Script, Missing, Empty };
    struct tCase {
        const char* szName;
        tHow how;
        std::string strScript;
        CFakeGui::tMode mode;
        bool bStarted;  // RunScriptFile's answer
        int nCode;
    };
    // RunScriptFile answers true once a thread runs, so a script that fails validation or its
    // first command still counts as started and reports its end. A file that cannot be opened and
    // an empty path give false, and their outcome shows in the exit code alone.
    const tCase cases[] = {
        {"done", tHow::Script, kOpenClose, CFakeGui::tMode::Complete, true, ScriptExitDone},
        {"missing script", tHow::Missing, "", CFakeGui::tMode::Complete, false, ScriptExitOpenFailed},
        {"request cancelled", tHow::Script, kOpenClose, CFakeGui::tMode::Cancel, true, ScriptExitStopped},
        {"validation", tHow::Script, "A = Open(\"a.fit\", 1, 2)\n", CFakeGui::tMode::Complete, true, ScriptExitInvalid},
        {"command failed", tHow::Script, "!IgnoreWarnings\nA = Open(\"gone.fit\")\n", CFakeGui::tMode::Complete, true,
         ScriptExitFailed},
        {"nothing to run", tHow::Empty, "", CFakeGui::tMode::Complete, false, ScriptExitNothing},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.szName);
        // Unattended, so that the boxes raised by the failing rows are answered with their
        // default.
        CThreadRun run(true);
        run.Touch("a.fit");
        run.m_Gui.m_Mode = c.mode;
        std::string strPath;
        if (c.how == tHow::Script)
            strPath = run.Write(c.strScript).string();
        else if (c.how == tHow::Missing)
            strPath = (run.m_Dir / "absent.txt").string();
        EXPECT_EQ(run.m_pControl->RunScriptFile(strPath, false), c.bStarted);
        // Also right for the rows that start no thread: the condition holds at the first look.
        ASSERT_TRUE(run.ServeUntilEnded());
        EXPECT_EQ(run.m_pControl->ExitCode(), c.nCode);
        if (c.bStarted) {
            EXPECT_EQ(run.m_Gui.m_Ended, (std::vector<std::pair<int, bool>>{{c.nCode, false}}));
        } else {
            EXPECT_TRUE(run.m_Gui.m_Ended.empty());
        }
    }
}

TEST(ScriptControlThreads, ScriptThatCannotBeOpenedSaysSoOnlyWhenStartedFromTheMenu)
{
    for (const bool bFromCommandLine : {false, true}) {
        CThreadRun run;
        // The error text repeats the path as it was passed in, so a full path makes the expected
        // string exact.
        const std::string strPath = (run.m_Dir / "absent.txt").string();
        EXPECT_FALSE(run.m_pControl->RunScriptFile(strPath, bFromCommandLine));
        EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitOpenFailed);
        EXPECT_FALSE(run.m_pControl->IsScriptThreadAlive());
        if (bFromCommandLine)
            EXPECT_TRUE(run.m_Gui.m_StartErrors.empty());
        else
            EXPECT_EQ(run.m_Gui.m_StartErrors,
                      std::vector<std::string>{"Unable to open script file " + strPath + " or associated log file"});
    }
    // A log that cannot be created is the same failure: here a folder
    // stands where the log would go.
    CThreadRun run;
    run.Write(kOpenClose);
    // The log of run.txt is run.log. A folder of that name cannot be opened for writing whatever
    // rights the user has, which a read-only file would not ensure for an administrator.
    std::filesystem::create_directory(run.m_Dir / "run.log");
    EXPECT_FALSE(run.m_pControl->RunScriptFile("run.txt", true));
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitOpenFailed);
}

TEST(ScriptControlThreads, ThreadProcWithNothingToRunEndsAtOnce)
{
    // Called directly on the test's thread with parameters that name nothing to run. Both events
    // have to be set even then, since a thread waiting for either of them would stay blocked.
    tScriptThreadParms parms;
    EXPECT_EQ(ScriptControlThreadProc(parms), ScriptExitNothing);
    EXPECT_TRUE(parms.ScriptEndedEvent.IsSet());
    EXPECT_TRUE(parms.ScriptPauseEvent.IsSet());
}

// ---- Waiting, Suspend and single steps ---------------------------------------------

TEST(ScriptControlThreads, ContinueActsOnlyWhileARequestIsOutstanding)
{
    CThreadRun run;
    EXPECT_FALSE(run.m_pControl->ContinueScript());  // no thread

    run.Touch("a.fit");
    run.Write("Suspend()\nA = Open(\"a.fit\")\nClose(A)\n");
    run.m_Gui.m_Mode = CFakeGui::tMode::Hold;
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    ASSERT_TRUE(run.ServeUntilSuspended());
    // Suspended, nothing asked of the GUI: a stray continue neither waits
    // nor lets the script go on.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(run.m_pControl->ContinueScript());
    // One second is ample for a slow machine and still catches a call that blocks.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(run.m_pControl->IsScriptRunning());
    EXPECT_TRUE(run.m_Gui.m_Started.empty());

    EXPECT_TRUE(run.m_pControl->ResumeScript());
    // ResumeScript returns before the script has reached its Open, so the queue is served until
    // the request has arrived.
    ASSERT_TRUE(run.ServeUntil([&] { return !run.m_Gui.m_Started.empty(); }));
    // Waiting for its request, the script counts as running, and only one
    // continue is taken for it.
    EXPECT_TRUE(run.m_pControl->IsScriptRunning());
    // Resume ends suspensions. A script that waits for a request has to be released by
    // ContinueScript, after its document has been added.
    EXPECT_FALSE(run.m_pControl->ResumeScript());
    run.m_pControl->AddScriptDoc(run.m_Gui.MakeDoc("a.fit"));
    EXPECT_TRUE(run.m_pControl->ContinueScript());
    // The first continue used up the outstanding request, so a second is turned down even if the
    // script's thread has not woken yet.
    EXPECT_FALSE(run.m_pControl->ContinueScript());
    ASSERT_TRUE(run.ServeUntilEnded());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitDone);
    ASSERT_EQ(run.m_Gui.m_Requests.size(), 1u);
    EXPECT_EQ(run.m_Gui.m_Requests[0].pDoc, run.m_Gui.m_Owned[0].get());
}

TEST(ScriptControlThreads, SingleStepRunsOneCommandPerResume)
{
    CThreadRun run;
    run.Touch("a.fit");
    run.Touch("b.fit");
    run.Write("!SingleStep\nA = Open(\"a.fit\")\nB = Open(\"b.fit\")\nClose(A)\nClose(B)\n");
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    std::vector<std::size_t> seen;  // requests made at each suspension
    // The loop ends when the thread is gone, because ServeUntilSuspended then returns false.
    while (run.ServeUntilSuspended()) {
        // An Open counts in m_Started and a Close in m_Requests, so the sum is the number of
        // commands that have reached the GUI. It ends at 4 for this script.
        seen.push_back(run.m_Gui.m_Started.size() + run.m_Gui.m_Requests.size());
        // Keeps a script that suspends again and again from looping without end. Four commands
        // need far fewer than 20 pauses.
        ASSERT_LT(seen.size(), 20u);
        ASSERT_TRUE(run.m_pControl->ResumeScript());
    }
    ASSERT_TRUE(run.ServeUntilEnded());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitDone);
    EXPECT_EQ(run.m_Gui.m_Started.size() + run.m_Gui.m_Requests.size(), 4u);
    // The script never ran ahead: at most one command between two pauses.
    ASSERT_FALSE(seen.empty());
    // A pause need not follow a request, so a step of 0 is allowed. The sums cannot fall, so the
    // unsigned subtraction does not wrap.
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i] - seen[i - 1], 1u) << "after pause " << i;
}

TEST(ScriptControlThreads, RefusedRequestLetsTheScriptGoOn)
{
    CThreadRun run;
    run.Touch("a.fit");
    run.Touch("b.fit");
    run.Write("A = Open(\"a.fit\")\nB = Open(\"b.fit\")\n");
    run.m_Gui.m_Mode = CFakeGui::tMode::Refuse;
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    ASSERT_TRUE(run.ServeUntilEnded());
    // Both requests reached the GUI: the first refusal did not leave the
    // script waiting.
    EXPECT_EQ(run.m_Gui.m_Started.size(), 2u);
    ASSERT_EQ(run.m_Gui.m_Ended.size(), 1u);
    // Each refusal reached the script as a request that made no image.
    const auto log = run.Log();
    // std::count compares whole lines, so a line with anything before or after this text would not
    // be counted.
    EXPECT_EQ(std::count(log.begin(), log.end(), "#--> WARNING: Assign: A = <no image to assign> (operation failed?)"),
              1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "#--> WARNING: Assign: B = <no image to assign> (operation failed?)"),
              1);
}

// ---- Stopping ----------------------------------------------------------------------

TEST(ScriptControlThreads, StopWhileWaitingForTheGuiEndsWithCodeTwo)
{
    CThreadRun run;
    run.Touch("a.fit");
    run.Write(kOpenClose);
    run.m_Gui.m_Mode = CFakeGui::tMode::Hold;
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", true));
    // Without this wait the stop could overtake the request while it is still queued, which is a
    // different case with a test of its own.
    ASSERT_TRUE(run.ServeUntil([&] { return !run.m_Gui.m_Started.empty(); }));
    // The queue is not served between this call and the next check, so StopScript itself has to
    // see the thread end.
    EXPECT_EQ(run.m_pControl->StopScript(), 0);
    EXPECT_FALSE(run.m_pControl->IsScriptThreadAlive());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitStopped);
    EXPECT_TRUE(run.LogHas("<Script execution interrupted>"));
    // A stopped script closes nothing itself and, from the command line,
    // does not end the program.
    EXPECT_TRUE(run.m_Gui.m_Requests.empty());
    EXPECT_EQ(run.m_Gui.m_Ended, (std::vector<std::pair<int, bool>>{{ScriptExitStopped, false}}));
    // The GUI's late answers to the stopped request change nothing.
    run.m_pControl->AddScriptDoc(run.m_Gui.MakeDoc("a.fit"));
    run.m_pControl->SetLastGuiResult(GuiResultNoImage);
    EXPECT_FALSE(run.m_pControl->ContinueScript());
}

// StopScript is called from within a job whose answer the script's thread is waiting for. If it
// simply waited for that thread to end, each would wait for the other. The run can end only if the
// waiting thread is released.
TEST(ScriptControlThreads, StopFromInsideARequestOfTheScriptDoesNotDeadlock)
{
    // Stopped while the GUI carries out a sent Close, and while it shows the
    // box of a failed command: either way the script ends as stopped, and
    // nothing after the stop reaches the GUI.
    for (const bool bInBox : {false, true}) {
        SCOPED_TRACE(bInBox ? "box" : "sent request");
        CThreadRun run;
        run.Touch("a.fit");
        run.Touch("b.fit");
        if (bInBox) {
            run.Write("!IgnoreWarnings\nA = Open(\"gone.fit\")\nB = Open(\"b.fit\")\n");
            run.m_Gui.m_bStopInBox = true;
        } else {
            run.Write("A = Open(\"a.fit\")\nClose(A)\nB = Open(\"b.fit\")\n");
            run.m_Gui.m_StopInside = tScriptRequest::Close;
        }
        ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
        ASSERT_TRUE(run.ServeUntilEnded());
        EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitStopped);
        // With the box, the missing gone.fit fails before a request is posted: no request, one
        // box. Otherwise a.fit was posted before the Close that stops the script: one request, no
        // box. In both cases the Open of b.fit would raise the first number.
        EXPECT_EQ(run.m_Gui.m_Started.size(), bInBox ? 0u : 1u);
        EXPECT_EQ(run.m_Gui.m_Boxes.size(), bInBox ? 1u : 0u);
        EXPECT_TRUE(run.LogHas("<Script execution interrupted>"));
    }
}

TEST(ScriptControlThreads, RequestQueuedBeforeAStopIsDropped)
{
    CThreadRun run;
    run.Touch("a.fit");
    run.Write(kOpenClose);
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    // The GUI is busy: the script's request waits in the queue unserved.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls with a short sleep instead of using ServeUntil, because serving would take the request
    // out of the queue that has to stay unserved.
    while (tQueueProbe::Pending(run.m_Gui.m_HandOver) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(tQueueProbe::Pending(run.m_Gui.m_HandOver), 0u);
    run.m_pControl->StopScript();
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitStopped);
    // The GUI gets round to its queue: the stale request does nothing.
    run.m_Gui.m_HandOver.Serve();
    // The fake is in its Complete mode, so a request that got through would be recorded here and
    // answered.
    EXPECT_TRUE(run.m_Gui.m_Started.empty());
    // The stop reported the end of the run, and the stale job must not report it a second time.
    EXPECT_EQ(run.m_Gui.m_Ended.size(), 1u);
}

TEST(ScriptControlThreads, ShutDownStopsASuspendedScript)
{
    CThreadRun run;
    run.Write("Suspend()\n");
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    ASSERT_TRUE(run.ServeUntilSuspended());
    // Nothing serves the queue here, so ShutDown has to wake the suspended script and wait for its
    // thread without help from the GUI loop.
    run.m_pControl->ShutDown();
    EXPECT_FALSE(run.m_pControl->IsScriptThreadAlive());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitStopped);
    // Destroying the control afterwards has nothing left to stop.
    run.m_pControl.reset();
}

// ---- Command sequences -------------------------------------------------------------

std::unique_ptr<CScriptProcessor> CloseSequence(IScriptHost& host, const std::string& strID)
{
    // A processor with a single Close command whose operand is a name. What the name stands for is
    // settled elsewhere: by the script that the sequence is merged into, or by a record in
    // m_IDRecs.
    auto pProc = std::make_unique<CScriptProcessor>(host);
    auto pCmd = std::make_unique<CScriptCmd>("Close", "", "", "");
    pCmd->m_OperandTexts.push_back(strID);
    // The processor takes the command over, so the operand has to be added before the move.
    pProc->AppendCommand(std::move(pCmd));
    return pProc;
}

// The script is waiting for its Open when the sequence arrives. Its own thread then carries out
// both, with one set of identifiers, so the Close(A) of the sequence finds the document that the
// script has just assigned to A.
TEST(ScriptControlThreads, SequenceMergesIntoTheScriptWaitingForIt)
{
    CThreadRun run;
    run.Touch("a.fit");
    run.Write("A = Open(\"a.fit\")\n");
    run.m_Gui.m_Mode = CFakeGui::tMode::Hold;
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    ASSERT_TRUE(run.ServeUntil([&] { return !run.m_Gui.m_Started.empty(); }));
    CQuenMarkDocData* pDoc = run.m_Gui.MakeDoc("a.fit");
    run.m_pControl->AddScriptDoc(pDoc);
    // The test makes no ContinueScript call of its own. Handing in the sequence is what sets the
    // script going again.
    EXPECT_TRUE(run.m_pControl->RunCommandSequence(CloseSequence(run.m_pControl->ThreadHost(), "A"), false));
    ASSERT_TRUE(run.ServeUntilEnded());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitDone);
    ASSERT_EQ(run.m_Gui.m_Requests.size(), 1u);
    EXPECT_EQ(run.m_Gui.m_Requests[0].eRequest, tScriptRequest::Close);
    EXPECT_EQ(run.m_Gui.m_Requests[0].pDoc, pDoc);
}

// A suspended script is alive but waits for nothing from the GUI. The sequence can then neither be
// merged nor get a thread, so the call returns false.
TEST(ScriptControlThreads, SequenceNeverStartsASecondThread)
{
    CThreadRun run;
    run.Write("Suspend()\n");
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    ASSERT_TRUE(run.ServeUntilSuspended());
    EXPECT_FALSE(run.m_pControl->RunCommandSequence(CloseSequence(run.m_pControl->ThreadHost(), "X"), true));
    // The turned-down sequence is still reported as finished, once. The fake answers with
    // ContinueScript, which must leave the suspended script alone, as the ResumeScript below
    // confirms.
    EXPECT_EQ(run.m_Gui.m_nOperationsFinished, 1);
    EXPECT_FALSE(run.m_pControl->IsCmdSequence());
    ASSERT_TRUE(run.m_pControl->ResumeScript());
    ASSERT_TRUE(run.ServeUntilEnded());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitDone);
    // Close(X) was dropped, not kept until the script went on.
    EXPECT_TRUE(run.m_Gui.m_Requests.empty());
}

TEST(ScriptControlThreads, SequenceWithoutAScriptRunsOnItsOwnThread)
{
    CThreadRun run;
    CQuenMarkDocData* pDoc = run.m_Gui.MakeDoc("a.fit");
    auto pProc = CloseSequence(run.m_pControl->ThreadHost(), "A");
    // The generated sequence names its document by an identifier record.
    pProc->m_IDRecs.Append("A", pDoc);
    EXPECT_TRUE(run.m_pControl->RunCommandSequence(std::move(pProc), true));
    // Already 1 here, before the queue has been served and so before the Close of the sequence can
    // have been carried out on this thread.
    EXPECT_EQ(run.m_Gui.m_nOperationsFinished, 1);
    ASSERT_TRUE(run.ServeUntilEnded());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitDone);
    EXPECT_FALSE(run.m_pControl->IsCmdSequence());
}

// A document of the operation queue around a script's document.
class COpnDocOf : public IOpnDoc {
public:
    // Borrows the document, which stays with the fake and has to outlive this wrapper.
    explicit COpnDocOf(CQuenMarkDocData* pDoc) : m_pDoc(pDoc) {}
    CQuenMarkDocData* DocData() override { return m_pDoc; }
    // The test depends on DocData() alone, so the remaining members give fixed answers or do
    // nothing.
    tTargetId FirstViewId() const override { return kNoTarget; }
    int BayerPattern() const override { return -1; }
    void SetImageType(int) override {}
    tOpnDocMarks& Marks() override { return m_Marks; }
    void CloseWithoutAsking() override {}
    void DiscardFrame() override {}

private:
    CQuenMarkDocData* m_pDoc;
    tOpnDocMarks m_Marks;
};

TEST(ScriptControlThreads, OperationQueueAnswersThroughTheBridge)
{
    CThreadRun run;
    // Refers to the control, so it is declared after the run and goes before it.
    CScriptOpnBridge bridge(*run.m_pControl);
    run.Touch("a.fit");
    run.Write(kOpenClose);
    run.m_Gui.m_Mode = CFakeGui::tMode::Hold;
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    ASSERT_TRUE(run.ServeUntil([&] { return !run.m_Gui.m_Started.empty(); }));
    EXPECT_TRUE(bridge.IsScriptRunning());
    EXPECT_TRUE(run.m_pControl->PeekScriptRunning());
    // The queue made the document and ran empty.
    COpnDocOf doc(run.m_Gui.MakeDoc("a.fit"));
    bridge.AddScriptDoc(doc);
    bridge.ContinueScript();
    ASSERT_TRUE(run.ServeUntilEnded());
    ASSERT_EQ(run.m_Gui.m_Requests.size(), 1u);
    EXPECT_EQ(run.m_Gui.m_Requests[0].pDoc, doc.DocData());
    EXPECT_FALSE(bridge.IsScriptThreadAlive());
    EXPECT_FALSE(run.m_pControl->PeekScriptRunning());

    // Terminate's two halves stop a suspended script.
    run.Write("Suspend()\n");
    // The same control takes a second script once the first has ended, and its exit code is then
    // that of the new run.
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    ASSERT_TRUE(run.ServeUntilSuspended());
    bridge.RequestScriptStop();
    // The join returns with the thread gone although the queue is not served in between, so the
    // stopped script has to end without the GUI.
    bridge.JoinScriptThread();
    EXPECT_FALSE(bridge.IsScriptThreadAlive());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitStopped);
}

// ---- Unattended runs ---------------------------------------------------------------

TEST(ScriptControlThreads, UnattendedBoxesAnswerTheirDefaultOnStandardError)
{
    CThreadRun run(true);
    run.Write("A = Open(\"a.fit\", 1, 2)\n");
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", true));
    ASSERT_TRUE(run.ServeUntilEnded());
    EXPECT_EQ(run.m_pControl->ExitCode(), ScriptExitInvalid);
    EXPECT_TRUE(run.m_Gui.m_Boxes.empty());
    // The line starts with the caption, Script, followed by the text of the box.
    EXPECT_NE(run.m_Err.str().find("Script: Script fails validation ("), std::string::npos) << run.m_Err.str();
    // Unlike a stopped run, one that fails validation keeps its command-line flag when it reports
    // its end.
    EXPECT_EQ(run.m_Gui.m_Ended, (std::vector<std::pair<int, bool>>{{ScriptExitInvalid, true}}));
}

// The same invalid script as in the unattended test with the two outlets exchanged: the box
// reaches the fake, and the error stream stays empty although the policy still points to it.
TEST(ScriptControlThreads, AttendedBoxesGoToTheGuiThread)
{
    CThreadRun run(false);
    run.Write("A = Open(\"a.fit\", 1, 2)\n");
    ASSERT_TRUE(run.m_pControl->RunScriptFile("run.txt", false));
    ASSERT_TRUE(run.ServeUntilEnded());
    ASSERT_EQ(run.m_Gui.m_Boxes.size(), 1u);
    EXPECT_EQ(run.m_Gui.m_Boxes[0].strCaption, "Script");
    EXPECT_TRUE(run.m_Err.str().empty());
}

}  // namespace

// ---- Pieces without a thread ----------------------------------------------------------

TEST(ScriptThreadHost, EmptyGroupNameFindsNoGroup)
{
    CFakeScriptHost gui;
    // A group with an empty name is really there, so a plain search by name would find it and the
    // answer -1 has to come from a rule of the host.
    gui.m_Groups.push_back("");
    CGuiHandOver handOver;
    CManualResetEvent stop;
    CScriptThreadHost host(gui, handOver, stop, {});
    EXPECT_EQ(host.FindGroup(""), -1);
    EXPECT_EQ(host.FindOrAddGroup(""), -1);
    // These calls are made on the GUI thread with nobody serving the queue, so they must not wait
    // for it.
    EXPECT_EQ(host.FindGroup("Flat fields"), 1);
}

TEST(ScriptThreadHostThreads, JobsRunOnTheGuiThreadAndAStopGivesUpOnThem)
{
    CFakeScriptHost gui;
    CGuiHandOver handOver;
    CManualResetEvent stop;
    CScriptThreadHost host(gui, handOver, stop, {});
    const std::thread::id guiThread = std::this_thread::get_id();

    std::thread::id ranOn;
    bool bDone = false;
    // Set once the call from the script's thread has returned. WaitServing below serves until
    // then, and that serving is what lets the call return.
    CManualResetEvent answered;
    std::thread script([&] {
        bDone = host.RunOnGuiThread([&] { ranOn = std::this_thread::get_id(); });
        answered.Set();
    });
    handOver.WaitServing({&answered});
    script.join();
    EXPECT_TRUE(bDone);
    EXPECT_EQ(ranOn, guiThread);
    EXPECT_FALSE(host.Cancelled());

    // Stopped: the call gives up at once, the job never runs, and the sent
    // request answers "cancelled".
    stop.Set();
    bool bRan = false;
    int nSent = -1;
    std::thread stopped([&] {
        bDone = host.RunOnGuiThread([&] { bRan = true; });
        nSent = host.SendRequest(tScriptRequest::Close, nullptr, 0, {});
    });
    // The stop was set before this thread started, and nothing serves the queue during the join. A
    // call that still waited for the GUI would hang here.
    stopped.join();
    // Runs whatever the stopped calls may have left in the queue, so that bRan can show whether a
    // late job still has an effect.
    handOver.Serve();
    EXPECT_FALSE(bDone);
    EXPECT_FALSE(bRan);
    EXPECT_EQ(nSent, GuiResultCancelled);
    EXPECT_TRUE(gui.m_Requests.empty());
    EXPECT_TRUE(host.Cancelled());
}
