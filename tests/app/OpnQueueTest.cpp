#include "app/OpnQueue.h"
#include "tests/support/MsgRecorders.h"

#include "app/GuiMsgSink.h"
#include "documents/DocData.h"
#include "imagedata/ImageData.h"
#include "registration/workers/RegWorkerTable.h"
#include "tests/registration/StarFieldImage.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/QueueProbes.h"
#include "tests/support/OpnRunnerProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

// The queue's state machine with real worker threads: fake workers post to
// the application's sink, whose messages the test thread (the GUI thread
// here) delivers to fake views; their done handlers complete the queue as
// the views' handlers do.

namespace {

class COpnQueueRig;

class CFakeDoc : public IOpnDoc, public IWorkerMsgHandler {
public:
    CFakeDoc(COpnQueueRig& rig, std::string strName);
    ~CFakeDoc() override;
    CQuenMarkDocData* DocData() override { return &m_Data; }
    tTargetId FirstViewId() const override { return m_nView; }
    int BayerPattern() const override { return m_nBayer; }
    void SetImageType(int nImageType) override { m_nImageType = nImageType; }
    tOpnDocMarks& Marks() override { return m_Marks; }
    void CloseWithoutAsking() override;
    void DiscardFrame() override;
    // The view's done handlers: success completes the queued operation,
    // a cancel or a failure empties the queue.
    void OnWorkerMessage(const tWorkerPayload& payload) override;

    COpnQueueRig& m_Rig;
    std::string m_strName;
    CQuenMarkDocData m_Data;
    tTargetId m_nView;
    int m_nBayer = -1;
    int m_nImageType = -1;
    tOpnDocMarks m_Marks;
    bool m_bClosed = false;
    bool m_bDiscarded = false;
    std::vector<tMsgWords> m_Msgs;
    int m_nChannel = -2;  // the request's channel when made as a result
    int m_nWidth = 0, m_nHeight = 0;
};

class CFakeDocs : public IOpnDocManager {
public:
    explicit CFakeDocs(COpnQueueRig& rig) : m_Rig(rig) {}
    std::vector<IOpnDoc*> LoadedDocs() override
    {
        std::vector<IOpnDoc*> docs;
        for (auto& p : m_Docs)
            if (!p->m_bClosed && !p->m_bDiscarded)
                docs.push_back(p.get());
        return docs;
    }
    void NewDocument() override;
    CFakeDoc& Add(const std::string& strName)
    {
        m_Docs.push_back(std::make_unique<CFakeDoc>(m_Rig, strName));
        return *m_Docs.back();
    }

    COpnQueueRig& m_Rig;
    std::vector<std::unique_ptr<CFakeDoc>> m_Docs;
    int m_nNew = 0;
    int m_nFailAt = -1;           // the new document (counted from 0) that fails
    bool m_bFailQuietly = false;  // ... after showing its own message
    std::function<void()> m_DuringSetUp;
};

class CFakeScript : public IOpnScript {
public:
    bool IsScriptRunning() const override { return m_bRunning; }
    bool IsScriptThreadAlive() const override { return m_bAlive; }
    bool IsCmdSequence() const override { return m_bCmdSequence; }
    void SetLastGuiResult(int n) override { m_nLastGui = n; }
    void SetLastRequestResult(int n) override { m_nLastRequest = n; }
    void AddScriptDoc(IOpnDoc& doc) override { m_Docs.push_back(&doc); }
    void RemoveDocIDs(IOpnDoc& doc) override { m_Removed.push_back(&doc); }
    void ContinueScript() override { ++m_nContinues; }
    void RequestScriptStop() override { m_bStopAsked = true; }
    void JoinScriptThread() override { ++m_nJoins; }

    std::atomic<bool> m_bAlive{false};
    std::atomic<bool> m_bStopAsked{false};
    bool m_bRunning = false, m_bCmdSequence = false;
    int m_nLastGui = 0, m_nLastRequest = 0, m_nContinues = 0, m_nJoins = 0;
    std::vector<IOpnDoc*> m_Docs, m_Removed;
};

class CFakeShell : public IOpnShell {
public:
    void ShowBusyCursor() override { ++m_nBusy; }
    void EndProgress() override { ++m_nEndProgress; }
    void StopDisplayCachePass() override { ++m_nCacheStops; }
    bool AskYesNo(const std::string& strText) override
    {
        m_Questions.push_back(strText);
        if (m_Answers.empty())
            return true;
        const bool b = m_Answers.front();
        m_Answers.pop_front();
        return b;
    }
    void ShowError(const std::string& strText) override { m_Errors.push_back(strText); }
    int AppMessageBox(const std::string& strText, const std::string& strCaption, unsigned nFlags) override
    {
        m_Boxes.push_back({strText, strCaption, nFlags});
        return m_nBoxAnswer;
    }
    void ClearToolCursors() override { ++m_nToolClears; }

    struct tBox {
        std::string strText, strCaption;
        unsigned nFlags;
    };
    std::deque<bool> m_Answers;
    std::vector<std::string> m_Questions, m_Errors;
    std::vector<tBox> m_Boxes;
    int m_nBoxAnswer = MbIdOk;
    int m_nBusy = 0, m_nEndProgress = 0, m_nCacheStops = 0, m_nToolClears = 0;
};

// What the fake workers do, set by each test.
struct tWorkerControl {
    std::atomic<int> nRows{0};
    std::atomic<int> nRuns{0};
    std::atomic<int> nBoxAnswer{0};
    CManualResetEvent gate{true};
    std::atomic<const tSplitResults*> pSplit{nullptr};
    std::vector<int> splitViews;  // written by the worker, read after the join
};
tWorkerControl* g_pControl = nullptr;

// Rows one by one, checking between them.
tOpnResult RowsWorker(tOpnThreadParms& parms)
{
    g_pControl->nRuns.fetch_add(1);
    const int nRows = g_pControl->nRows.load();
    for (int r = 0; r < nRows; ++r) {
        if (parms.CheckOpnInterrupt())
            return OpnCancelled;
        std::this_thread::sleep_for(200us);
        parms.Post(tRowsProgressMsg{r, true});
    }
    return OpnOk;
}

// Waits for the gate, then ends.
tOpnResult GateWorker(tOpnThreadParms& parms)
{
    g_pControl->nRuns.fetch_add(1);
    g_pControl->gate.Wait();
    return parms.CheckOpnInterrupt() ? OpnCancelled : OpnOk;
}

// Asks a question first, then works rows.
tOpnResult AskingWorker(tOpnThreadParms& parms)
{
    g_pControl->nBoxAnswer = parms.m_pApp->AppMessageBox("Overwrite the result?", "Test", MbYesNo);
    return RowsWorker(parms);
}

tOpnResult ThrowingWorker(tOpnThreadParms&)
{
    g_pControl->nRuns.fetch_add(1);
    throw std::runtime_error("no memory for the rows");
}

// A split: one done message for each result view but the last, which the
// runner sends to the source's view.
tOpnResult SplitWorker(tOpnThreadParms& parms)
{
    g_pControl->nRuns.fetch_add(1);
    const tSplitResults* p = parms.m_Data.Get<tSplitResults>();
    if (p == nullptr)
        return OpnFailed;
    for (const auto& r : p->results) {
        g_pControl->splitViews.push_back(static_cast<int>(r.nView));
        parms.PostMsg({r.nView, tOpnDoneMsg{OpnOk, false}});
    }
    return OpnOk;
}

class COpnQueueRig {
public:
    COpnQueueRig()
    {
        g_pControl = &control;
        procs[OpnMerge] = &RowsWorker;
        procs[OpnCropPad] = &GateWorker;
        procs[OpnRotateFlip] = &AskingWorker;
        procs[OpnCombine] = &ThrowingWorker;
        procs[OpnSplit] = &SplitWorker;
        procs[OpnSplitRaw] = &SplitWorker;
        AddRegistrationWorkers(procs);
        pQueue = std::make_unique<COpnQueue>(procs, tOpnQueueSeams{&docs, &script, &shell, &guiApp}, handOver, sink, 4);
    }
    ~COpnQueueRig()
    {
        control.gate.Set();
        pQueue.reset();
        g_pControl = nullptr;
    }
    COpnQueue& Q() { return *pQueue; }
    tOpnThreadParms& Parms() { return pQueue->Runner().Parms(); }

    // The GUI thread's loop until done() or the time-out; false on the
    // time-out.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            handOver.WaitServing({}, 1ms);
            sink.Tick();
        }
        return true;
    }
    bool PumpUntilIdle()
    {
        return PumpUntil([this] { return Q().IsIdle() && !Q().Runner().IsAlive(); });
    }
    // Serves what has come in for a while.
    void PumpFor(std::chrono::milliseconds d)
    {
        PumpUntil([] { return false; }, d);
    }

    tOpnStartFn Starter(std::vector<tTargetId>& starts)
    {
        return [&starts](tTargetId nView) { starts.push_back(nView); };
    }

    tWorkerControl control;
    CGuiHandOver handOver;
    CWorkerMsgRouter router;
    CGuiMsgSink sink{handOver, router};
    CFakeAppServices guiApp;
    CFakeDocs docs{*this};
    CFakeScript script;
    CFakeShell shell;
    tOpnThreadProcTable procs{};
    std::unique_ptr<COpnQueue> pQueue;
};

CFakeDoc::CFakeDoc(COpnQueueRig& rig, std::string strName)
    : m_Rig(rig), m_strName(std::move(strName)), m_nView(NewTargetId())
{
    m_Rig.router.Add(m_nView, *this);
}

CFakeDoc::~CFakeDoc()
{
    m_Rig.router.Remove(m_nView);
}

void CFakeDoc::CloseWithoutAsking()
{
    m_bClosed = true;
    m_Rig.router.Remove(m_nView);
}

void CFakeDoc::DiscardFrame()
{
    m_bDiscarded = true;
    m_Rig.router.Remove(m_nView);
}

void CFakeDoc::OnWorkerMessage(const tWorkerPayload& payload)
{
    const tMsgWords w = MessageWords(payload);
    m_Msgs.push_back(w);
    if (!IsDoneMessage(payload))
        return;
    const bool bCompletes = w.nMsg != WM_OPN_DONE || w.lParam == 1;
    if (w.wParam != OpnOk)
        m_Rig.Q().ClearOperationQueue();
    else if (bCompletes)
        m_Rig.Q().OperationFinished();
}

void CFakeDocs::NewDocument()
{
    const int n = m_nNew++;
    if (m_DuringSetUp)
        m_DuringSetUp();
    CNewImageRec* pRequest = m_Rig.Q().TakeNewImageRec();
    if (n == m_nFailAt || pRequest == nullptr) {
        if (m_bFailQuietly)
            m_Rig.Q().m_bReportNewImageFailure = false;
        return;
    }
    CFakeDoc& doc = Add("result " + std::to_string(n));
    doc.m_nChannel = pRequest->m_nChannel;
    doc.m_nWidth = pRequest->m_Desc.m_nWidth;
    doc.m_nHeight = pRequest->m_Desc.m_nHeight;
}

unsigned CountCode(const std::vector<tMsgWords>& msgs, unsigned nMsg)
{
    return static_cast<unsigned>(
        std::count_if(msgs.begin(), msgs.end(), [&](const tMsgWords& w) { return w.nMsg == nMsg; }));
}

std::unique_ptr<CNewImageRec> Request(tOpnType type, IOpnDoc* pSource, int nWidth = 100, int nHeight = 80)
{
    CImageDesc desc;
    desc.m_nWidth = nWidth;
    desc.m_nHeight = nHeight;
    return std::make_unique<CNewImageRec>(type, 0, pSource, nullptr, &desc, nullptr, nullptr);
}

}  // namespace

TEST(OpnQueueThreads, RunsTheQueueInOrderAndReturnsToIdle)
{
    COpnQueueRig rig;
    rig.control.nRows = 20;
    rig.script.m_bRunning = true;
    CFakeDoc& a = rig.docs.Add("a");
    CFakeDoc& b = rig.docs.Add("b");
    CFakeDoc& gone = rig.docs.Add("closed after");
    gone.m_Marks = {true, true, true};
    a.m_Marks.bInOperation = true;
    std::vector<tTargetId> starts;
    rig.Q().QueueOperation(OpnMerge, &a, rig.Starter(starts), nullptr, false, {});
    rig.Q().QueueOperation(OpnMerge, &b, rig.Starter(starts), nullptr, false, {});
    rig.Q().ProcessOperationHead();
    EXPECT_EQ(rig.Q().State(), OpnRunning);
    EXPECT_EQ(rig.shell.m_nBusy, 1);
    ASSERT_TRUE(rig.PumpUntilIdle());
    EXPECT_EQ(starts, (std::vector<tTargetId>{a.m_nView, b.m_nView}));
    EXPECT_EQ(rig.control.nRuns.load(), 2);
    for (CFakeDoc* p : {&a, &b}) {
        ASSERT_FALSE(p->m_Msgs.empty());
        EXPECT_EQ(p->m_Msgs.back().nMsg, WM_OPN_DONE);
        EXPECT_EQ(CountCode(p->m_Msgs, WM_OPN_DONE), 1u);
        // Coalesced progress, but the last row is always seen before the end.
        const auto& m = p->m_Msgs;
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m[m.size() - 2].nMsg, WM_ROWS_PROGRESS);
        EXPECT_EQ(m[m.size() - 2].wParam, 19);
    }
    EXPECT_EQ(rig.script.m_nContinues, 1);
    EXPECT_FALSE(a.m_Marks.bInOperation);
    EXPECT_TRUE(gone.m_bClosed);
    EXPECT_EQ(rig.script.m_Removed, std::vector<IOpnDoc*>{&gone});
    EXPECT_TRUE(rig.Q().m_strOpnStatus.empty());
}

// Pause stops the worker at its next check and Resume lets it go on; Stop
// asks while paused, and No leaves the state as it was (paused stays
// paused, running runs on); Yes stops, empties the queue and returns to
// idle, and the worker's late cancelled message changes nothing.
TEST(OpnQueueThreads, PauseResumeAndStop)
{
    COpnQueueRig rig;
    rig.control.nRows = 1000000;
    CFakeDoc& a = rig.docs.Add("a");
    CFakeDoc& b = rig.docs.Add("b");
    rig.Q().QueueOperation(OpnMerge, &a, {}, nullptr, false, {});
    rig.Q().QueueOperation(OpnMerge, &b, {}, nullptr, false, {});
    rig.Q().ProcessOperationHead();
    EXPECT_TRUE(rig.Q().CanPause());
    EXPECT_TRUE(rig.Q().CanStop());
    EXPECT_FALSE(rig.Q().CanResume());

    rig.Q().PauseOperation();
    EXPECT_EQ(rig.Q().State(), OpnPaused);
    ASSERT_TRUE(rig.Parms().m_OpnPausedEvent.WaitFor(10s));
    EXPECT_TRUE(rig.Q().CanResume());
    EXPECT_FALSE(rig.Q().CanPause());

    rig.shell.m_Answers = {false};
    EXPECT_FALSE(rig.Q().TerminateOperation());
    EXPECT_EQ(rig.Q().State(), OpnPaused) << "paused, Stop, No: stays paused";
    EXPECT_EQ(rig.shell.m_Questions.size(), 1u);

    rig.Q().ResumeOperation();
    EXPECT_EQ(rig.Q().State(), OpnRunning);
    rig.PumpFor(20ms);
    rig.shell.m_Answers = {false};
    EXPECT_FALSE(rig.Q().TerminateOperation());
    EXPECT_EQ(rig.Q().State(), OpnRunning) << "running, Stop, No: runs on";
    EXPECT_FALSE(rig.Parms().m_OpnPauseEvent.IsSet());
    EXPECT_TRUE(rig.Q().Runner().IsAlive());

    rig.shell.m_Answers = {true};
    EXPECT_TRUE(rig.Q().TerminateOperation());
    EXPECT_EQ(rig.shell.m_Questions.size(), 3u);
    EXPECT_EQ(rig.shell.m_Questions.back(), "Terminate operation in progress?");
    EXPECT_TRUE(rig.Q().IsIdle());
    EXPECT_TRUE(rig.Q().Control().IsEmpty());
    EXPECT_FALSE(rig.Q().Runner().IsAlive());
    EXPECT_EQ(tOpnRunnerProbe::LastResult(rig.Q().Runner()), OpnCancelled);
    rig.PumpFor(30ms);
    EXPECT_TRUE(rig.Q().IsIdle());
    EXPECT_EQ(rig.control.nRuns.load(), 1) << "the second record was discarded";
    EXPECT_TRUE(b.m_Msgs.empty());
}

// The worker has returned but its done message has not been handled: Stop
// asks nothing, empties the queue and returns to idle; the late message
// then changes nothing.
TEST(OpnQueueThreads, StopAfterTheWorkerReturnedBeforeItsDoneMessage)
{
    COpnQueueRig rig;
    CFakeDoc& a = rig.docs.Add("a");
    CFakeDoc& b = rig.docs.Add("b");
    rig.Q().QueueOperation(OpnCropPad, &a, {}, nullptr, false, {});
    rig.Q().QueueOperation(OpnCropPad, &b, {}, nullptr, false, {});
    rig.Q().ProcessOperationHead();
    rig.Q().Runner().Join();  // returned, its done message still queued
    EXPECT_EQ(rig.Q().State(), OpnRunning);
    EXPECT_TRUE(rig.Q().TerminateOperation());
    EXPECT_TRUE(rig.shell.m_Questions.empty());
    EXPECT_TRUE(rig.Q().IsIdle());
    EXPECT_TRUE(rig.Q().Control().IsEmpty());
    rig.PumpFor(30ms);
    EXPECT_EQ(CountCode(a.m_Msgs, WM_OPN_DONE), 1u);
    EXPECT_TRUE(rig.Q().IsIdle());
    EXPECT_EQ(rig.control.nRuns.load(), 1);
    EXPECT_TRUE(b.m_Msgs.empty());
}

// A worker that cannot be started: the framework's box, the queue emptied,
// back to idle, and a waiting script is told of the failure and goes on.
TEST(OpnQueueThreads, ALaunchFailureReturnsToIdle)
{
    COpnQueueRig rig;
    rig.script.m_bRunning = true;
    CFakeDoc& a = rig.docs.Add("a");
    rig.Q().QueueOperation(OpnMerge, &a, {}, nullptr, false, {});
    rig.Q().QueueOperation(OpnMerge, &a, {}, nullptr, false, {});
    rig.Q().Runner().FailNextStarts(1);
    rig.Q().ProcessOperationHead();
    EXPECT_EQ(rig.shell.m_Errors, std::vector<std::string>{"Unable to start operation control process"});
    EXPECT_TRUE(rig.Q().IsIdle());
    EXPECT_TRUE(rig.Q().Control().IsEmpty());
    EXPECT_EQ(rig.script.m_nLastGui, 1);
    EXPECT_EQ(rig.script.m_nContinues, 1);
    EXPECT_EQ(rig.control.nRuns.load(), 0);
    EXPECT_TRUE(rig.Q().TerminateOperation());
}

// The worker waits in a message box handed to the GUI thread when Stop is
// pressed: the wait for the pause serves the box, the worker goes on to its
// check and stops there, and Stop completes.
TEST(OpnQueueThreads, StopWhileTheWorkerWaitsInAMessageBox)
{
    COpnQueueRig rig;
    rig.control.nRows = 1000000;
    CFakeDoc& a = rig.docs.Add("a");
    rig.guiApp.QueueAnswer(MbIdNo);
    rig.Q().QueueOperation(OpnRotateFlip, &a, {}, nullptr, false, {});
    rig.Q().ProcessOperationHead();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (tQueueProbe::Pending(rig.handOver) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(tQueueProbe::Pending(rig.handOver), 1u) << "the worker's box waits for the GUI thread";
    EXPECT_TRUE(rig.Q().TerminateOperation());
    EXPECT_EQ(rig.guiApp.Messages().size(), 1u);
    EXPECT_EQ(rig.control.nBoxAnswer.load(), MbIdNo);
    EXPECT_TRUE(rig.Q().IsIdle());
    EXPECT_EQ(tOpnRunnerProbe::LastResult(rig.Q().Runner()), OpnCancelled);
}

TEST(OpnQueueThreads, AThrowingWorkerFailsItsOperationAndClearsTheQueue)
{
    COpnQueueRig rig;
    CFakeDoc& a = rig.docs.Add("a");
    rig.Q().QueueOperation(OpnCombine, &a, {}, nullptr, false, {});
    rig.Q().QueueOperation(OpnMerge, &a, {}, nullptr, false, {});
    rig.Q().ProcessOperationHead();
    ASSERT_TRUE(rig.PumpUntilIdle());
    ASSERT_EQ(a.m_Msgs.size(), 1u);
    EXPECT_EQ(a.m_Msgs[0].nMsg, WM_OPN_DONE);
    EXPECT_EQ(a.m_Msgs[0].wParam, OpnFailed);
    EXPECT_EQ(rig.control.nRuns.load(), 1) << "the failure emptied the queue";
    ASSERT_EQ(rig.guiApp.Messages().size(), 1u);
    EXPECT_EQ(rig.guiApp.Messages()[0].strCaption, "Combine");
}

// A result request makes the result document before the worker starts; it
// becomes the document of the head record and of the chained records right
// behind it, and nothing else.
TEST(OpnQueueThreads, TheResultGoesToTheHeadAndItsChain)
{
    COpnQueueRig rig;
    CFakeDoc& src = rig.docs.Add("source");
    CFakeDoc& other = rig.docs.Add("other");
    rig.script.m_bRunning = true;
    rig.script.m_bAlive = true;
    std::vector<tTargetId> starts;
    rig.Q().QueueOperation(OpnCropPad, &src, rig.Starter(starts), Request(OpnCropPad, &src), false, {});
    rig.Q().QueueOperation(OpnCropPad, &src, rig.Starter(starts), nullptr, true, {});
    rig.Q().QueueOperation(OpnCropPad, &other, rig.Starter(starts), nullptr, false, {});
    rig.Q().QueueOperation(OpnCropPad, &other, rig.Starter(starts), nullptr, true, {});
    rig.Q().ProcessOperationHead();
    ASSERT_TRUE(rig.PumpUntilIdle());
    ASSERT_EQ(rig.docs.m_Docs.size(), 3u);
    CFakeDoc& result = *rig.docs.m_Docs[2];
    EXPECT_EQ(starts, (std::vector<tTargetId>{result.m_nView, result.m_nView, other.m_nView, other.m_nView}));
    EXPECT_EQ(rig.script.m_Docs, std::vector<IOpnDoc*>{&result});
    EXPECT_TRUE(result.m_Marks.bRequired) << "kept while the script thread lives";
}

// A result that cannot be made: the box (unless the document showed its
// own), the close marks of the request's documents cleared (not for
// Preprocess), the queue emptied, and the script told.
TEST(OpnQueueThreads, AResultThatCannotBeMadeEmptiesTheQueue)
{
    struct tCase {
        tOpnType type;
        bool bQuiet, bCmdSequence;
        int nAnswer;
        bool bMarkCleared;
        int nLastRequest;
    };
    for (const tCase& c :
         {tCase{OpnCropPad, false, false, MbIdOk, true, 0}, tCase{OpnCropPad, false, true, MbIdCancel, true, 3},
          tCase{OpnPreprocess, false, false, MbIdOk, false, 0}, tCase{OpnCropPad, true, false, MbIdOk, true, 0}}) {
        COpnQueueRig rig;
        rig.script.m_bRunning = true;
        rig.script.m_bCmdSequence = c.bCmdSequence;
        rig.shell.m_nBoxAnswer = c.nAnswer;
        rig.docs.m_nFailAt = 0;
        rig.docs.m_bFailQuietly = c.bQuiet;
        CFakeDoc& src = rig.docs.Add("source");
        src.m_Marks.bCloseAfterOpn = true;
        rig.Q().QueueOperation(c.type, &src, {}, Request(c.type, &src), false, {});
        rig.Q().QueueOperation(OpnCropPad, &src, {}, nullptr, false, {});
        rig.Q().ProcessOperationHead();
        EXPECT_TRUE(rig.Q().IsIdle());
        EXPECT_TRUE(rig.Q().Control().IsEmpty());
        EXPECT_EQ(rig.control.nRuns.load(), 0);
        EXPECT_EQ(rig.script.m_nLastGui, 1);
        EXPECT_EQ(rig.script.m_nLastRequest, c.nLastRequest);
        if (c.bQuiet) {
            EXPECT_TRUE(rig.shell.m_Boxes.empty());
        } else {
            ASSERT_EQ(rig.shell.m_Boxes.size(), 1u);
            EXPECT_EQ(rig.shell.m_Boxes[0].strText, "Failed to create new image");
            EXPECT_EQ(rig.shell.m_Boxes[0].strCaption, "New image");
            EXPECT_EQ(rig.shell.m_Boxes[0].nFlags, 0x1030u | (c.bCmdSequence ? MbOkCancel : 0u));
        }
        // The source was to be closed after the queue: it stays open when
        // its mark was cleared.
        EXPECT_EQ(src.m_bClosed, !c.bMarkCleared);
    }
}

// The three results of a split are made red, blue, green; a raw split's
// green image is the turned green grid; the worker gets them red, green,
// blue; a failure discards the results already made.
TEST(OpnQueueThreads, SplitResults)
{
    {
        COpnQueueRig rig;
        CFakeDoc& src = rig.docs.Add("raw");
        src.m_nBayer = 0;  // RG/GB
        rig.Q().QueueOperation(OpnSplitRaw, &src, {}, Request(OpnSplitRaw, &src, 1000, 800), false, {});
        rig.Q().ProcessOperationHead();
        ASSERT_TRUE(rig.PumpUntilIdle());
        ASSERT_EQ(rig.docs.m_Docs.size(), 4u);
        CFakeDoc& red = *rig.docs.m_Docs[1];
        CFakeDoc& blue = *rig.docs.m_Docs[2];
        CFakeDoc& green = *rig.docs.m_Docs[3];
        EXPECT_EQ(red.m_nChannel, 0);
        EXPECT_EQ(blue.m_nChannel, 2);
        EXPECT_EQ(green.m_nChannel, 1);
        EXPECT_EQ(red.m_nWidth, 1000);
        EXPECT_EQ(green.m_nWidth, 1801);
        EXPECT_EQ(green.m_nHeight, 1799);
        EXPECT_EQ(rig.control.splitViews,
                  (std::vector<int>{static_cast<int>(red.m_nView), static_cast<int>(green.m_nView),
                                    static_cast<int>(blue.m_nView)}));
        EXPECT_EQ(CountCode(src.m_Msgs, WM_OPN_DONE), 1u) << "the completing message goes to the source's view";
        EXPECT_EQ(CountCode(green.m_Msgs, WM_OPN_DONE), 1u);
    }
    struct tCase {
        int nFailAt;
        const char* szText;
        int nDiscarded;
    };
    for (const tCase& c :
         {tCase{0, "Failed to create Red channel image", 0}, tCase{1, "Failed to create Blue channel image", 1},
          tCase{2, "Failed to create Green channel image", 2}}) {
        COpnQueueRig rig;
        CFakeDoc& src = rig.docs.Add("colour");
        rig.docs.m_nFailAt = c.nFailAt;
        rig.Q().QueueOperation(OpnSplit, &src, {}, Request(OpnSplit, &src), false, {});
        rig.Q().ProcessOperationHead();
        EXPECT_TRUE(rig.Q().IsIdle());
        ASSERT_EQ(rig.shell.m_Boxes.size(), 1u);
        EXPECT_EQ(rig.shell.m_Boxes[0].strText, c.szText);
        EXPECT_EQ(rig.shell.m_Boxes[0].strCaption, "Split");
        int nDiscarded = 0;
        for (auto& p : rig.docs.m_Docs)
            nDiscarded += p->m_bDiscarded;
        EXPECT_EQ(nDiscarded, c.nDiscarded);
        EXPECT_EQ(rig.control.nRuns.load(), 0);
    }
}

// The user paused while the previous operation of a chain was ending: the
// next worker starts paused and waits at its first check for Resume.
TEST(OpnQueueThreads, AWorkerStartedWhilePausedWaitsForResume)
{
    COpnQueueRig rig;
    rig.control.nRows = 3;
    CFakeDoc& a = rig.docs.Add("a");
    rig.Q().QueueOperation(OpnCropPad, &a, {}, nullptr, false, {});
    rig.Q().QueueOperation(OpnMerge, &a, {}, nullptr, false, {});
    rig.Q().ProcessOperationHead();
    rig.Q().Runner().Join();
    rig.Q().PauseOperation();
    ASSERT_TRUE(rig.PumpUntil([&] { return rig.control.nRuns.load() == 2 && rig.Parms().m_OpnPausedEvent.IsSet(); }));
    EXPECT_EQ(rig.Q().State(), OpnPaused);
    EXPECT_EQ(CountCode(a.m_Msgs, WM_ROWS_PROGRESS), 0u);
    rig.Q().ResumeOperation();
    ASSERT_TRUE(rig.PumpUntilIdle());
    EXPECT_EQ(CountCode(a.m_Msgs, WM_OPN_DONE), 2u);
}

// While the head's result document asks its questions, Stop is disabled
// and does nothing, and a completion from a nested loop is held back and
// dropped once the head's worker has started.
TEST(OpnQueueThreads, TheHeadsQuestionsHoldStopAndCompletionOff)
{
    COpnQueueRig rig;
    rig.control.nRows = 5;
    CFakeDoc& src = rig.docs.Add("source");
    bool bCouldStop = true, bStopped = true;
    rig.docs.m_DuringSetUp = [&] {
        bCouldStop = rig.Q().CanStop();
        bStopped = rig.Q().TerminateOperation();
        rig.Q().OperationFinished();
        rig.Q().ClearOperationQueue();
    };
    rig.Q().QueueOperation(OpnMerge, &src, {}, Request(OpnMerge, &src), false, {});
    rig.Q().QueueOperation(OpnMerge, &src, {}, nullptr, false, {});
    rig.Q().ProcessOperationHead();
    EXPECT_FALSE(bCouldStop);
    EXPECT_FALSE(bStopped);
    EXPECT_EQ(rig.Q().Control().Count(), 1u) << "the held-back clear was dropped";
    ASSERT_TRUE(rig.PumpUntilIdle());
    EXPECT_EQ(rig.control.nRuns.load(), 2);
}

TEST(OpnQueueThreads, EnablingRules)
{
    COpnQueueRig rig;
    EXPECT_FALSE(rig.Q().CanStop());
    EXPECT_FALSE(rig.Q().CanPause());
    EXPECT_FALSE(rig.Q().CanResume());
    rig.control.gate.Reset();
    CFakeDoc& a = rig.docs.Add("a");
    rig.Q().QueueOperation(OpnCropPad, &a, {}, nullptr, false, {});
    rig.Q().ProcessOperationHead();
    rig.Q().m_bBulkNoInterrupt = true;
    EXPECT_FALSE(rig.Q().CanStop());
    EXPECT_FALSE(rig.Q().CanPause());
    rig.Q().PauseOperation();
    EXPECT_EQ(rig.Q().State(), OpnRunning) << "no pause in a bulk section";
    rig.Q().OnStop();
    EXPECT_TRUE(rig.Q().Runner().IsAlive()) << "Stop does nothing in a bulk section";
    rig.Q().m_bBulkNoInterrupt = false;
    EXPECT_TRUE(rig.Q().CanStop());
    EXPECT_TRUE(rig.Q().CanPause());
    rig.control.gate.Set();
    ASSERT_TRUE(rig.PumpUntilIdle());
}

// Stop while only a command sequence built by the program is in control:
// the question is asked, and Yes stops the script thread.
TEST(OpnQueueThreads, StopWithACommandSequenceInControl)
{
    COpnQueueRig rig;
    rig.script.m_bCmdSequence = true;
    rig.script.m_bAlive = true;
    std::thread ending([&] {
        // The script thread ends some time after it was told to stop.
        while (!rig.script.m_bStopAsked)
            std::this_thread::sleep_for(1ms);
        rig.script.m_bAlive = false;
    });
    rig.shell.m_Answers = {true};
    EXPECT_TRUE(rig.Q().TerminateOperation());
    ending.join();
    EXPECT_EQ(rig.shell.m_Questions.size(), 1u);
    EXPECT_EQ(rig.script.m_nJoins, 1);
}

// The real Locate Stars worker, queued as a view queues it.
TEST(OpnQueueThreads, LocateStarsThroughTheQueue)
{
    COpnQueueRig rig;
    CFakeDoc& doc = rig.docs.Add("field.fit");
    const tFieldSpec spec{200, 240, 65535, -1, 1000.0, 10.0, 3};
    const CStarImageBuffer field = RenderField(spec, GridStars(200, 240, 40, 8000, 30000, 3.5, 5));
    CImageDesc desc;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nMaxValue = 65535;
    desc.m_nHeight = field.Rows();
    desc.m_nWidth = field.Cols();
    doc.m_Data.m_pImageData = std::make_unique<CImageData>(0, &desc, tCoreSettings{});
    for (int r = 0; r < field.Rows(); ++r)
        for (int c = 0; c < field.Cols(); ++c)
            doc.m_Data.m_pImageData->m_pMx->RowWords(r)[c] = field.At(r, c);
    COpnParms defaults;
    SetDefaultOpnParms(defaults, DefaultsStarLocation);
    doc.m_Data.EnsureStarParms(defaults);

    rig.Q().QueueOperation(OpnLocateStars, &doc, {}, nullptr, false, COpnData(0));
    rig.Q().ProcessOperationHead();
    ASSERT_TRUE(rig.PumpUntilIdle());
    ASSERT_FALSE(doc.m_Msgs.empty());
    EXPECT_EQ(doc.m_Msgs.back().nMsg, WM_STARS_DONE);
    EXPECT_EQ(doc.m_Msgs.back().wParam, OpnOk);
    EXPECT_TRUE(doc.m_Data.m_bStarsLocated);
    EXPECT_GE(doc.m_Data.m_Stars.GetStarCount(), 20);
}

// Stop during a bulk section of a command sequence asks for no pause: it
// waits until the worker has finished, then asks.
TEST(OpnQueueThreads, StopInABulkSectionWaitsForTheWorker)
{
    COpnQueueRig rig;
    rig.script.m_bCmdSequence = true;
    rig.control.gate.Reset();
    CFakeDoc& a = rig.docs.Add("a");
    rig.Q().QueueOperation(OpnCropPad, &a, {}, nullptr, false, {});
    rig.Q().ProcessOperationHead();
    rig.Q().m_bBulkNoInterrupt = true;
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        rig.control.gate.Set();
    });
    rig.shell.m_Answers = {true};
    EXPECT_TRUE(rig.Q().TerminateOperation());
    opener.join();
    EXPECT_EQ(tOpnRunnerProbe::LastResult(rig.Q().Runner()), OpnOk) << "the worker was not paused or stopped";
    EXPECT_EQ(rig.shell.m_Questions.size(), 1u);
    EXPECT_TRUE(rig.Q().IsIdle());
}
