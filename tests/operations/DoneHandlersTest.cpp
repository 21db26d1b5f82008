/*
 * Checks what the handlers called at the end or start of an operation do to documents, queue,
 * message boxes and status line. A fake document and a fake host write calls as short strings into
 * one shared log, so a test can compare the order of calls across both. COpnDoneHandlers reaches
 * them through their interfaces. A test sets flags and queued answers, calls a handler, then
 * compares log, boxes and marks. State carries over between calls within one test, so loops call
 * SetUp again and reset the host where they need to.
 */
#include "operations/launch/DoneHandlers.h"
#include "platform/AppSeam.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Global so that documents and host append to one sequence. It outlives the fixture, so SetUp has
// to clear it.
std::vector<std::string> g_Log;

// Plays a document. Calls that change it are logged with its name in front, and a test sets the
// flags to say what the document contains.
struct FakeDoneDoc : IDoneDoc {
    std::string strName;
    tOpnDocMarks marks;
    bool bMetrics = false, bStars = true, bMap = true, bBackup = true;
    bool bStarsMask = false;
    explicit FakeDoneDoc(std::string s) : strName(std::move(s)) {}
    std::string Name() const override { return strName; }
    tOpnDocMarks& Marks() override { return marks; }
    bool HasMetrics() const override { return bMetrics; }
    void SetImageModified(bool b, unsigned n) override
    {
        // Gives entries such as "res:modified 1 17", the flag first and then the number.
        g_Log.push_back(strName + ":modified " + (b ? "1 " : "0 ") + std::to_string(n));
    }
    void ClearStars() override
    {
        g_Log.push_back(strName + ":clearstars");
        bStars = false;
    }
    bool RestoreStarsBackup() override
    {
        g_Log.push_back(strName + ":restore");
        // The mask is there after a restore only if a backup existed, and the return value says
        // the same.
        bStarsMask = bBackup;
        return bBackup;
    }
    void ClearRegistration() override { g_Log.push_back(strName + ":clearreg"); }
    bool HasStars() const override { return bStars; }
    bool HasRegMap() const override { return bMap; }
};

// Plays main frame, queue and message boxes. The flags, sources and answers are inputs for a test
// to set; boxes, nLastGui and progress are what the handlers leave behind. The -1 start values of
// the last two show that nothing was written.
struct FakeDoneHost : IDoneHost {
    bool bClosing = false, bIdle = false, bScriptAlive = false;
    std::vector<IDoneDoc*> sources;
    std::deque<int> answers;
    struct Box {
        std::string t, c;
        unsigned f;
    };
    std::vector<Box> boxes;
    int nLastGui = -1;
    std::pair<int, int> progress{-1, -1};

    bool IsMainFrameClosing() const override { return bClosing; }
    void DeferFrameDestruction(IDoneDoc& d) override { g_Log.push_back(d.Name() + ":defer"); }
    void DestroyFrameLater(IDoneDoc& d) override { g_Log.push_back(d.Name() + ":destroy"); }
    void RemoveFromHistory(IDoneDoc& d) override { g_Log.push_back(d.Name() + ":unhistory"); }
    std::vector<IDoneDoc*> HistorySources(IDoneDoc&) override { return sources; }
    void OperationFinished() override { g_Log.push_back("finished"); }
    void ClearOperationQueue() override
    {
        g_Log.push_back("clear");
        // A cleared queue is idle from then on, so a handler that asks IsQueueIdle can tell that
        // an earlier call has cleared it. The flag stays set until a test resets it.
        bIdle = true;
    }
    bool IsQueueIdle() const override { return bIdle; }
    void EmptyScriptDocs() override { g_Log.push_back("scriptdocs"); }
    void SetLastGuiResult(int n) override { nLastGui = n; }
    bool IsScriptThreadAlive() const override { return bScriptAlive; }
    int AppMessageBox(const std::string& t, const std::string& c, unsigned f) override
    {
        boxes.push_back({t, c, f});
        // Answers are used up in order; with none left the box counts as confirmed with OK.
        if (answers.empty())
            return MbIdOk;
        const int n = answers.front();
        answers.pop_front();
        return n;
    }
    void WarningBox(const std::string& t, const std::string& c) override { boxes.push_back({t, c, 0}); }
    void SetOpnStatus(const std::string& s) override { g_Log.push_back("status " + s); }
    void SetProgress(int p, int t) override { progress = {p, t}; }
};

class DoneHandlers : public ::testing::Test {
protected:
    // Run by the framework before each test and called again by tests with several parts. It
    // resets the log and a few marks but not the host's other state or the documents' flags, so
    // tests set those themselves.
    void SetUp() override
    {
        g_Log.clear();
        src.marks.bCloseAfterOpn = true;
        host.sources = {&src};
        res.marks.bInOperation = res.marks.bRequired = true;
    }
    FakeDoneDoc res{"res"}, src{"src"};
    // Has to stand before h, since members are built in this order. h works on this same object,
    // so assigning host = {} in a test resets what h sees.
    FakeDoneHost host;
    COpnDoneHandlers h{host};
};

TEST_F(DoneHandlers, OpnDoneOutcomes)
{
    struct Case {
        int nResult;
        bool bFinish, bClosing, bMetrics;
        std::vector<std::string> log;
    };
    // Success marks the result as modified, with 17 in place of 1 when it has metrics, and reports
    // finished if bFinish is set. A failure or cancel empties the script documents first and
    // clears the queue last; in between the result is destroyed, or merely deferred while the main
    // frame is closing.
    const Case cases[] = {
        {OpnOk, true, false, false, {"res:modified 1 1", "finished"}},
        {OpnOk, false, false, true, {"res:modified 1 17"}},
        {OpnFailed, true, false, false, {"scriptdocs", "res:modified 0 1", "res:unhistory", "res:destroy", "clear"}},
        {OpnCancelled, true, true, false, {"scriptdocs", "res:modified 0 1", "res:defer", "clear"}},
    };
    for (const auto& c : cases) {
        SetUp();
        // A failing case before this one leaves the queue idle, so each case starts from a busy
        // one.
        host.bIdle = false;
        host.bClosing = c.bClosing;
        res.bMetrics = c.bMetrics;
        EXPECT_EQ(h.OnOpnDone(res, c.nResult, c.bFinish), c.nResult);
        EXPECT_EQ(g_Log, c.log) << c.nResult << c.bClosing;
        // The marks are undone only for an unsuccessful result while the frame is not closing: the
        // source loses its close mark and the result is released. Otherwise both stay as SetUp
        // left them.
        const bool bUndone = c.nResult != OpnOk && !c.bClosing;
        EXPECT_EQ(src.marks.bCloseAfterOpn, !bUndone);
        EXPECT_EQ(res.marks.bInOperation, !bUndone);
    }
}

// Three result documents end one after the other, and only the last call has bFinish set. Each
// document is destroyed, but the queue they share is cleared once.
TEST_F(DoneHandlers, SplitFailureClearsTheQueueOnce)
{
    FakeDoneDoc red{"red"}, green{"green"}, blue{"blue"};
    h.OnOpnDone(red, OpnCancelled, false);
    h.OnOpnDone(green, OpnCancelled, false);
    h.OnOpnDone(blue, OpnCancelled, true);
    EXPECT_EQ(std::count(g_Log.begin(), g_Log.end(), "clear"), 1);
    for (const char* s : {"red:destroy", "green:destroy", "blue:destroy"})
        EXPECT_EQ(std::count(g_Log.begin(), g_Log.end(), s), 1) << s;
    // A cancelled operation is not reported as finished, not even by the call with bFinish set.
    EXPECT_EQ(std::count(g_Log.begin(), g_Log.end(), "finished"), 0);
}

TEST_F(DoneHandlers, CalibrateOverlapMessage)
{
    // A required result gets flags 0x1031 and can be answered with Cancel, which stores 3 as the
    // last GUI result. After OK the value stays at -1.
    const struct {
        bool bScriptDoc;
        int nAnswer;
        unsigned nFlags;
        int nLastGui;
    } cases[] = {{false, MbIdOk, 0x1030, -1}, {true, MbIdOk, 0x1031, -1}, {true, MbIdCancel, 0x1031, 3}};
    for (const auto& c : cases) {
        SetUp();
        // Drops the box and the last GUI result of the case before. The sources go with them and
        // are set again.
        host = {};
        host.sources = {&src};
        res.marks.bRequired = c.bScriptDoc;
        host.answers = {c.nAnswer};
        h.OnCalibrateDone(res, OpnFailed);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].t, "Image: res\n\nInsufficient overlap from which to calibrate");
        EXPECT_EQ(host.boxes[0].c, "Calibrate");
        EXPECT_EQ(host.boxes[0].f, c.nFlags);
        EXPECT_EQ(host.nLastGui, c.nLastGui);
        EXPECT_EQ(g_Log.back(), "clear");
    }
    host = {};
    h.OnCalibrateDone(res, OpnCancelled);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(DoneHandlers, StarsDone)
{
    src.bBackup = true;
    h.OnStarsDone(src, OpnCancelled);
    // The new stars are dropped before the backup is restored. In this fake the restore brings
    // back the stars mask alone, so HasStars stays false.
    EXPECT_EQ(g_Log, (std::vector<std::string>{"src:clearstars", "src:restore", "clear"}));
    EXPECT_FALSE(src.bStars);
    EXPECT_TRUE(src.bStarsMask);
    g_Log.clear();
    h.OnStarsDone(src, OpnOk);
    EXPECT_EQ(g_Log, (std::vector<std::string>{"src:modified 1 16", "finished"}));
}

TEST_F(DoneHandlers, StarsView)
{
    // Setting 2 switches the view to the background, 1 to the stars, and 0 keeps the mode it had.
    const struct {
        int nSetting;
        bool bRevert;
        int nModeDuring;
        bool bReverted;
    } cases[] = {{2, true, SvBackground, true},
                 {2, false, SvBackground, false},
                 {1, true, SvStars, true},
                 {0, true, SvNormal, false}};
    for (const auto& c : cases) {
        // The third flag starts false and is set by the start, so the full comparison with before
        // shows that a revert takes it back along with the mode.
        tStarsView v{SvNormal, true, false, true};
        const tStarsView before = v;
        const auto saved = StartStarsView(v, c.nSetting);
        EXPECT_EQ(v, (tStarsView{c.nModeDuring, true, true, true}));
        // With setting 0 the mode never changed, so the answer is false even though a revert was
        // asked for.
        EXPECT_EQ(EndStarsView(v, saved, c.bRevert), c.bReverted);
        if (c.bReverted)
            EXPECT_EQ(v, before);
        else
            EXPECT_EQ(v.nMode, c.nModeDuring);
    }
}

TEST_F(DoneHandlers, MapDone)
{
    const std::string base =
        "Unable to determine map for registering image \"src\" to reference group \"Lights\".\n\nPlease see "
        "Contents > Hints and Suggestions > Troubleshooting Register in the QuenMark Help system.";
    // For a required image the box gains the OK/Cancel line and flags 0x1031, and the queued
    // Cancel then stores 3.
    src.marks.bRequired = true;
    host.answers = {MbIdCancel};
    h.OnMapDone(src, OpnFailed, "Lights");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].t, base + "\n\nPress OK to continue, Cancel to quit.");
    EXPECT_EQ(host.boxes[0].c, "Register");
    EXPECT_EQ(host.boxes[0].f, 0x1031u);
    EXPECT_EQ(host.nLastGui, 3);
    EXPECT_EQ(g_Log, (std::vector<std::string>{"src:clearreg", "clear"}));
    EXPECT_FALSE(src.marks.bCloseAfterOpn);

    SetUp();
    host = {};
    // With a script thread alive the close mark stays as SetUp set it, while in the part above the
    // failure took it off.
    host.bScriptAlive = true;
    // SetUp does not touch this mark on src, so the true from the first part has to be undone
    // here.
    src.marks.bRequired = false;
    h.OnMapDone(src, OpnFailed, "Lights");
    EXPECT_EQ(host.boxes.at(0).t, base);
    EXPECT_EQ(host.boxes.at(0).f, 0x1030u);
    EXPECT_TRUE(src.marks.bCloseAfterOpn);

    SetUp();
    host = {};
    h.OnMapDone(src, OpnCancelled, "Lights");
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(g_Log, (std::vector<std::string>{"src:clearreg", "clear"}));
    g_Log.clear();
    // Success only finishes the operation; the document is not marked as modified here.
    h.OnMapDone(src, OpnOk, "Lights");
    EXPECT_EQ(g_Log, (std::vector<std::string>{"finished"}));
}

TEST_F(DoneHandlers, StepProgress)
{
    EXPECT_TRUE(h.OnStepProgress(250, 100));
    // The position wraps at the total: 250 with a total of 100 shows 250 - 2 * 100 = 50.
    EXPECT_EQ(host.progress, std::make_pair(50, 100));
    host.progress = {-1, -1};
    // A total of zero or less has no remainder to show, so the call is refused and the progress
    // left alone.
    EXPECT_FALSE(h.OnStepProgress(5, 0));
    EXPECT_FALSE(h.OnStepProgress(5, -3));
    EXPECT_EQ(host.progress, std::make_pair(-1, -1));
}

TEST_F(DoneHandlers, StartCallbacks)
{
    // Without a map the start is refused, although res already exists by then. So res leaves the
    // history and is destroyed, and the queue is cleared.
    src.bMap = false;
    EXPECT_FALSE(h.OnStartRegister(res, src));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].t, "Registration function has not yet been computed for this image");
    EXPECT_EQ(host.boxes[0].c, "Register Image");
    EXPECT_EQ(g_Log, (std::vector<std::string>{"res:unhistory", "res:destroy", "clear"}));
    g_Log.clear();
    // While closing, the destruction is deferred and the history left alone. The flag stays set
    // for the rest of the test.
    host.bClosing = true;
    h.OnStartRegister(res, src);
    EXPECT_EQ(g_Log, (std::vector<std::string>{"res:defer", "clear"}));
    g_Log.clear();
    src.bMap = true;
    FakeDoneDoc ref{"ref"};
    ref.marks.bInOperation = true;
    // res is in the list of sources too, yet keeps its mark because it is the result; ref is
    // released.
    EXPECT_TRUE(h.OnStartRegister(res, src, {&ref, &res}));
    EXPECT_EQ(g_Log, (std::vector<std::string>{"status Building registration map..."}));
    EXPECT_FALSE(ref.marks.bInOperation);
    EXPECT_TRUE(res.marks.bInOperation);
    ref.marks.bInOperation = true;
    g_Log.clear();
    h.OnStartCropPad(&ref, 6);
    EXPECT_FALSE(ref.marks.bInOperation);
    EXPECT_EQ(g_Log, (std::vector<std::string>{"status Trimming image..."}));

    host.boxes.clear();
    g_Log.clear();
    src.bStars = false;
    // Missing stars bring up the box and nothing else: the queue is not cleared, unlike for the
    // missing map above.
    h.OnStartBuildRegMap(src);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].t, "Stars have not yet been located for this image");
    EXPECT_EQ(host.boxes[0].c, "Register");
    EXPECT_TRUE(g_Log.empty());

    // The second argument tells trimming (6) from another crop/pad mode such as 2. Types without
    // such modes are asked without it.
    EXPECT_STREQ(StartStatusText(OpnCropPad, 6), "Trimming image...");
    EXPECT_STREQ(StartStatusText(OpnCropPad, 2), "Cropping/padding image...");
    EXPECT_STREQ(StartStatusText(OpnSplitRaw), "Splitting image...");
    EXPECT_STREQ(StartStatusText(OpnPreprocessBulk), "Building command...");
    EXPECT_STREQ(StartStatusText(OpnMaskDir), "Masking images in directory...");
    EXPECT_STREQ(StartStatusText(OpnRegisterDir), "Locating images...");
}

}  // namespace
