/*
 * Runs the launcher from a command to the request it queues, with the fakes on the other side. A
 * launch takes its choices from a dialog or, while a script runs, from the script command; it may
 * then ask about earlier results, reload data, mark images, set a status text and queue a record.
 * The tests check these effects and, for refusals, that no trace is left. State in the fixture
 * lasts from one launch to the next within a test, so the tests clear queues, marks and the log
 * between steps.
 */
#include "tests/operations/LaunchFakes.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so nothing carries over from one test to another.
class Launch : public ::testing::Test {
protected:
    Launch()
    {
        // The image called earlier is not attached to the log; a test that watches it sets its
        // pLog.
        for (FakeLaunchDoc* p : {&a, &b, &c})
            p->pLog = &log;
        // The key matches the default nGroup of the images. Assigning host = {} drops this entry,
        // so a test that still needs the group must fill it again.
        host.groups[1] = {&a, &b, &c};
    }
    COpnLauncher L(ILaunchDoc& doc)
    {
        // The script command is passed only if a script is running at this moment, so Script() has
        // to come before L(). Each call makes a new launcher over the same shared fakes.
        return COpnLauncher(doc, host, host.script, history, dialogs, host.script.IsScriptRunning() ? &cmd : nullptr);
    }
    COpnLauncher L() { return L(a); }
    void Script() { host.script.SetScriptRunning(true); }
    std::vector<tOpnType> Types() const
    {
        std::vector<tOpnType> v;
        for (const auto& r : host.queued)
            v.push_back(r.nType);
        return v;
    }
    void ExpectNothingQueued() const
    {
        // Looks at the whole queue and the running count, so it only fits where no earlier launch
        // in the test has queued anything, or after a reset of host. The marks are checked because
        // a refused launch must not leave an image locked in an operation.
        EXPECT_TRUE(host.queued.empty());
        EXPECT_EQ(host.nProcess, 0);
        for (const FakeLaunchDoc* p : {&a, &b, &c})
            EXPECT_FALSE(p->marks.bInOperation) << p->strName;
    }

    std::vector<std::string> log;
    FakeLaunchDoc a{"a.fit"}, b{"b.fit"}, c{"c.fit"}, earlier{"earlier.fit"};
    FakeLaunchHost host;
    FakeLaunchHistory history;
    FakeScriptCmd cmd;
    FakeLaunchDialogs dialogs;
};

// ---------------------------------------------------------------- commands

TEST(OpnCommands, MenuTexts)
{
    // The number is the menu command and the text after the tab is its shortcut. The rows stand in
    // the order of kOpnCommands.
    const std::pair<int, const char*> want[] = {
        {32783, "&Register\tF2"},
        {32772, "Locate &Stars\tF3"},
        {32773, "&Combine\tF4"},
        {32775, "Mer&ge to RGB\tF5"},
        {32774, "Spli&t by Color\tF6"},
        {32771, "C&alibrate\tF7"},
        {32811, "Crop/&Pad\tF8"},
        {32861, "Pr&eprocess\tShift+F2"},
        {32786, "Capture &Display\tShift+F10"},
        {32869, "Rotate/Fl&ip\tShift+F4"},
        {32843, "&Apply Mask to Directory Images...\tShift+F3"},
    };
    // Compared by index, so moving an entry in the table fails the test even if its texts are
    // unchanged.
    for (std::size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(kOpnCommands[i].nId, want[i].first);
        EXPECT_STREQ(kOpnCommands[i].szMenuText, want[i].second);
    }
    // This text differs from the table's entry even for Apply: the underlined letter is k here and
    // A there. The argument switches between Apply and Clear.
    EXPECT_STREQ(MaskCommandText(false), "Apply Mas&k to Directory Images...\tShift+F3");
    EXPECT_STREQ(MaskCommandText(true), "Clear Mas&k from Directory Images...\tShift+F3");
}

TEST(OpnCommands, Enabling)
{
    // The full list lets the loop below check that commands missing from a case are disabled, not
    // only that the listed ones are enabled.
    const tOpnCommand all[] = {CmdCalibrate, CmdCaptureDisplay,       CmdLocateStars, CmdCombine,
                               CmdCropPad,   CmdApplyMaskToDirectory, CmdMergeToRGB,  CmdPreprocess,
                               CmdRegister,  CmdRotateFlip,           CmdSplitByColor};
    struct Case {
        const char* szName;
        tViewCmdState s;
        std::vector<tOpnCommand> enabled;
    };
    // Each later state copies an earlier one and changes a field or two, so the difference between
    // two expected lists shows what those fields do. For example, group adds Calibrate, Combine
    // and Crop/Pad to what lone allows.
    tViewCmdState lone;  // a one-channel normal image alone in its group, whole mask
    tViewCmdState group = lone;
    group.bOtherGroupImages = true;
    tViewCmdState rgb = group;
    rgb.nChannels = 3;
    rgb.bAutoScale = true;
    // A mask that is not whole gives Crop/Pad something to do even without other images in the
    // group.
    tViewCmdState masked = lone;
    masked.bMaskWhole = false;
    tViewCmdState bayer = lone;
    bayer.bBayer = true;
    // Showing a Bayer image as RGB is enough to enable Capture Display; it needs neither three
    // channels nor auto-scaling.
    tViewCmdState bayerRGB = bayer;
    bayerRGB.bRawAsRGB = true;
    tViewCmdState blocked = rgb;
    blocked.bBlocked = true;
    // For a dark frame, other images in the group are not enough for Combine; the flat case below
    // gets it once one of them has the same geometry.
    tViewCmdState dark = group;
    dark.nImageType = LImgDark;
    tViewCmdState flatSame = dark;
    flatSame.nImageType = LImgFlat;
    flatSame.bOtherSameGeometry = true;
    // Starts from a state that enables three commands, so the empty list shows that blocking wins
    // over the image type and geometry.
    tViewCmdState biasBlocked = flatSame;
    biasBlocked.nImageType = LImgBias;
    biasBlocked.bBlocked = true;
    const Case cases[] = {
        {"lone", lone, {CmdLocateStars, CmdApplyMaskToDirectory, CmdMergeToRGB, CmdRegister, CmdRotateFlip}},
        {"group",
         group,
         {CmdCalibrate, CmdLocateStars, CmdCombine, CmdCropPad, CmdApplyMaskToDirectory, CmdMergeToRGB, CmdRegister,
          CmdRotateFlip}},
        {"rgb auto-scaled",
         rgb,
         {CmdCalibrate, CmdCaptureDisplay, CmdLocateStars, CmdCombine, CmdCropPad, CmdApplyMaskToDirectory,
          CmdMergeToRGB, CmdRegister, CmdRotateFlip, CmdSplitByColor}},
        {"masked lone",
         masked,
         {CmdLocateStars, CmdCropPad, CmdApplyMaskToDirectory, CmdMergeToRGB, CmdRegister, CmdRotateFlip}},
        {"bayer",
         bayer,
         {CmdLocateStars, CmdApplyMaskToDirectory, CmdMergeToRGB, CmdRegister, CmdRotateFlip, CmdSplitByColor}},
        {"bayer as rgb",
         bayerRGB,
         {CmdCaptureDisplay, CmdLocateStars, CmdApplyMaskToDirectory, CmdMergeToRGB, CmdRegister, CmdRotateFlip,
          CmdSplitByColor}},
        {"blocked", blocked, {}},
        {"dark, other geometry", dark, {CmdApplyMaskToDirectory, CmdPreprocess}},
        {"flat, same geometry", flatSame, {CmdCombine, CmdApplyMaskToDirectory, CmdPreprocess}},
        {"bias blocked", biasBlocked, {}},
    };
    for (const auto& c : cases)
        for (tOpnCommand cmd : all) {
            // Enabled exactly when listed, so a command too many fails the same way as one too
            // few.
            const bool bWant = std::find(c.enabled.begin(), c.enabled.end(), cmd) != c.enabled.end();
            EXPECT_EQ(OpnCommandEnabled(cmd, c.s), bWant) << c.szName << " " << cmd;
        }
}

TEST_F(Launch, ScriptCodes)
{
    Script();
    // Three channels make code 9 the plain split; the one-channel image below gets the raw split
    // from the same code.
    b.nChannels = 3;
    b.bStars = false;
    const struct {
        int nCode;
        FakeLaunchDoc* pDoc;
        std::optional<tOpnType> type;
    } cases[] = {
        {2, &a, OpnLocateStars}, {8, &a, OpnRotateFlip}, {9, &b, OpnSplit},
        {10, &a, std::nullopt},  {-1, &a, std::nullopt}, {1, &a, std::nullopt},
    };
    for (const auto& c : cases) {
        host.queued.clear();
        const bool bDone = L(*c.pDoc).OnScriptOpn(c.nCode);
        // The return value says only that the code lies in 0 to 9. Code 1 is accepted and returns
        // true although nothing is queued for this image.
        EXPECT_EQ(bDone, c.nCode >= 0 && c.nCode <= 9) << c.nCode;
        if (c.type) {
            ASSERT_EQ(host.queued.size(), 1u) << c.nCode;
            EXPECT_EQ(host.queued[0].nType, *c.type);
        } else {
            EXPECT_TRUE(host.queued.empty()) << c.nCode;
        }
    }
    // Code 9 on a one-channel Bayer image is the raw split.
    a.bBayer = true;
    host.queued.clear();
    L().OnScriptOpn(9);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].nType, OpnSplitRaw);
}

// ---------------------------------------------------------------- Calibrate

TEST_F(Launch, CalibrateDialogPaths)
{
    // Cancelled.
    L().DoCalibrate();
    ExpectNothingQueued();
    // Cancelling is silent: no box explains that nothing happened.
    EXPECT_TRUE(host.boxes.empty());
    // "Just this image" with an empty reference list: nothing queued.
    dialogs.calibrate = [](tCalibrateAnswer& x) {
        x.nSelection = 0;
        return true;
    };
    L().DoCalibrate();
    ExpectNothingQueued();
    // Without a reference there is no pair to look up, so history is not asked.
    EXPECT_EQ(history.nCalls, 0);
}

TEST_F(Launch, CalibrateHistoryQuestions)
{
    const std::string q = "Image: a.fit\n\nThis Calibrate operation has already been done. Redo?";
    // A second earlier result is needed to see that the questions go through the list one at a
    // time.
    FakeLaunchDoc e2{"e2"};
    e2.pLog = &log;
    earlier.pLog = &log;
    history.results = {&earlier, &e2};
    // The same answers serve both launches below; only the answers to the boxes differ.
    dialogs.calibrate = [&](tCalibrateAnswer& x) {
        x.pReference = &b;
        x.bClose = true;
        x.bLinear = true;
        return true;
    };
    // Yes to the first, No to the second: the second comes to the front.
    host.answers = {MbIdYes, MbIdNo};
    L().DoCalibrate();
    ASSERT_EQ(host.boxes.size(), 2u);
    for (const auto& bx : host.boxes) {
        EXPECT_EQ(bx.strText, q);
        EXPECT_EQ(bx.strCaption, "Calibrate");
        EXPECT_EQ(bx.nFlags, 0x124u);
    }
    // No reload appears in the log, so the questions come before any image data is fetched. The
    // first result, answered with Yes, stays where it is.
    EXPECT_EQ(log, (std::vector<std::string>{"e2:front"}));
    // Declining lets a script go on. The call is made even though no script is running here.
    EXPECT_EQ(host.nContinue, 1);
    ExpectNothingQueued();

    // Yes to both: queued with its marks, status and request.
    host.boxes.clear();
    log.clear();
    host.answers = {MbIdYes, MbIdYes};
    // Different from the full area, so the check on the result's rectangle shows that the data
    // area is used.
    a.data = {2, 3, 50, 60};
    a.bBayer = true;
    L().DoCalibrate();
    // The source is reloaded before the reference, and both before anything is queued.
    EXPECT_EQ(log, (std::vector<std::string>{"a.fit:data", "b.fit:data"}));
    EXPECT_EQ(host.status, (std::vector<std::string>{"Calibrating image..."}));
    // Both images are held by the operation, but closing applies to the source alone; the
    // reference stays open.
    EXPECT_TRUE(a.marks.bInOperation && b.marks.bInOperation && a.marks.bCloseAfterOpn);
    EXPECT_FALSE(b.marks.bCloseAfterOpn);
    EXPECT_EQ(host.multiple, true);
    ASSERT_EQ(host.queued.size(), 1u);
    const auto& r = host.queued[0];
    EXPECT_EQ(r.nType, OpnCalibrate);
    EXPECT_EQ(r.pDoc, &a);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->pSource, &a);
    EXPECT_EQ(r.result->pSecond, &b);
    EXPECT_EQ(r.result->nValue, 1);
    EXPECT_EQ(r.result->rect, (tGroupRect{2, 3, 50, 60}));
    // The source is a Bayer image, the result is not. The parameters below still record what the
    // source was.
    EXPECT_TRUE(r.result->bNoBayer);
    ASSERT_TRUE(r.result->parms);
    EXPECT_EQ(r.result->parms->nInterpolation, 2);
    EXPECT_TRUE(r.result->parms->bLinear);
    EXPECT_TRUE(r.result->parms->bSourceBayer);
    // Still 1 after two launches: the declined one did not start the queue.
    EXPECT_EQ(host.nProcess, 1);
}

TEST_F(Launch, CalibrateOfCalibratedImageAsksFirst)
{
    a.bCalibrated = true;
    // History would have a result to offer, but the launch does not get that far; the image's own
    // calibrated flag already raises the question.
    history.results = {&earlier};
    earlier.pLog = &log;
    dialogs.calibrate = [&](tCalibrateAnswer& x) {
        x.pReference = &b;
        return true;
    };
    host.answers = {MbIdNo};
    L().DoCalibrate();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText, "Image: a.fit\n\nThis Calibrate operation has already been done. Redo?");
    // With no earlier result looked up, there is also none to bring to the front.
    EXPECT_EQ(history.nCalls, 0);
    EXPECT_TRUE(log.empty());  // nothing comes to the front
    EXPECT_EQ(host.nContinue, 1);
    ExpectNothingQueued();
}

TEST_F(Launch, CalibrateReloadFailure)
{
    // Only the reference fails, so the source has already been reloaded when the launch gives up.
    b.bDataOk = false;
    dialogs.calibrate = [&](tCalibrateAnswer& x) {
        x.pReference = &b;
        return true;
    };
    L().DoCalibrate();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText, "Reference image: b.fit\n\nUnable to reload image data");
    EXPECT_EQ(host.boxes[0].strCaption, "Calibrate");
    EXPECT_EQ(host.boxes[0].nFlags, 0x1030u);
    EXPECT_EQ(host.nContinue, 1);
    // The source is unmarked too, which shows that marks are set only after both reloads have
    // succeeded.
    ExpectNothingQueued();
}

TEST_F(Launch, CalibrateScriptForms)
{
    Script();
    // An earlier result and a calibrated image would each raise a question from the menu. Under a
    // script neither is asked, and history is not consulted.
    history.results = {&earlier};
    a.bCalibrated = true;
    // With an operand: one image against it, parameters close and linear.
    cmd.operands = {&c};
    // Close is 1 and linear is 0, as the two checks at the end of this step show.
    cmd.params = {1, 0};
    L().DoCalibrate();
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(history.nCalls, 0);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].result->pSecond, &c);
    EXPECT_FALSE(host.queued[0].result->parms->bLinear);
    EXPECT_TRUE(a.marks.bCloseAfterOpn);
    // Without an operand: the group variant with this image as reference.
    host.queued.clear();
    host.status.clear();
    // The first form marked this image. Without the reset, the last check of this test would fail
    // on the old mark.
    a.marks = {};
    // The first launch took the only operand, so none is left and the launch picks the group form.
    // The values now mean: do not close, but linear.
    cmd.params = {0, 1};
    L().DoCalibrate();
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].nType, OpnCalibrateGroup);
    EXPECT_FALSE(host.queued[0].result);
    EXPECT_EQ(std::get<tCalibrateGroupData>(host.queued[0].data), (tCalibrateGroupData{&a, false, true}));
    // The group request only describes the work. At launch it has no result record, shows no
    // status text and marks no image.
    EXPECT_TRUE(host.status.empty());
    EXPECT_FALSE(a.marks.bInOperation);
}

// ---------------------------------------------------------------- Locate Stars

TEST_F(Launch, LocateStars)
{
    const std::string q = "Image: a.fit\n\nStars have already been located for this image. Proceed anyway?";
    struct Case {
        bool bScript;
        std::deque<int> params;
        int nAnswer;
        bool bQueued;
    };
    // From the menu the user's answer decides. Under a script the parameter does: missing or 0
    // refuses and 1 goes ahead, with no box either way.
    const Case cases[] = {
        {false, {}, MbIdNo, false}, {false, {}, MbIdYes, true}, {true, {}, 0, false},
        {true, {0}, 0, false},      {true, {1}, 0, true},
    };
    for (const auto& k : cases) {
        // This also ends any script from the previous case, so the script flag is set again below.
        // The groups are lost, which does not matter to this operation.
        host = {};
        log.clear();
        // A case that goes ahead clears both flags, so each case has to restore them.
        a.bStars = a.bStarsMask = true;
        a.marks = {};
        host.script.SetScriptRunning(k.bScript);
        cmd.params = k.params;
        host.answers = {k.nAnswer};
        L().DoLocateStars();
        if (!k.bScript) {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].strText, q);
            EXPECT_EQ(host.boxes[0].strCaption, "Locate stars");
            EXPECT_EQ(host.boxes[0].nFlags, 0x3024u);
        } else {
            EXPECT_TRUE(host.boxes.empty());
        }
        if (k.bQueued) {
            // The stars go, then the (now empty) mask is backed up.
            EXPECT_EQ(log, (std::vector<std::string>{"a.fit:clearstars", "a.fit:data", "a.fit:backup0"}));
            ASSERT_EQ(host.queued.size(), 1u);
            // The mask was cleared together with the stars, so the request says there is none, in
            // line with the backup0 entry in the log.
            EXPECT_EQ(std::get<int>(host.queued[0].data), 0);
            EXPECT_EQ(host.status, (std::vector<std::string>{"Locating stars..."}));
            EXPECT_TRUE(a.marks.bInOperation);
            // A queued launch does not continue the script; only the refused cases do.
            EXPECT_EQ(host.nContinue, 0);
        } else {
            EXPECT_TRUE(host.queued.empty());
            EXPECT_TRUE(a.bStars);
            EXPECT_EQ(host.nContinue, 1);
        }
    }
    // Without stars, the mask's presence is the data.
    host = {};
    log.clear();
    a.bStars = false;
    a.bStarsMask = true;
    L().DoLocateStars();
    // With no stars there is nothing to clear and no question, so the log begins with the reload.
    // The mask is still there, hence backup1.
    EXPECT_EQ(log, (std::vector<std::string>{"a.fit:data", "a.fit:backup1"}));
    EXPECT_EQ(std::get<int>(host.queued.at(0).data), 1);
}

// ---------------------------------------------------------------- Combine

TEST_F(Launch, CombineDialogAndHistory)
{
    // Fewer than two candidates: silent, no dialog.
    host.groups[1] = {&a};
    L().DoCombine();
    // The view image itself is the only candidate, and one image cannot be combined.
    EXPECT_EQ(dialogs.nShown, 0);
    ExpectNothingQueued();

    // A dark frame lists only images of its own geometry.
    host.groups[1] = {&a, &b, &c};
    a.nType = LImgDark;
    // The other two are 120 wide, so c drops out of the list while the view image stays in it.
    c.full.nWidth = 7;
    L().DoCombine();
    EXPECT_EQ(dialogs.combineCandidates, (std::vector<ILaunchDoc*>{&a, &b}));
    ExpectNothingQueued();

    // The redo question has no image line; No brings the result forward.
    dialogs.combine = [&](tCombineAnswer& x) {
        // The order differs from the group's, and the first source is not the view image. This
        // separates what follows the first source from what follows the view.
        x.sources = {&b, &a};
        x.weights = {1, 2};
        x.nFunction = CombMedian;
        x.nDimMode = 3;
        x.rect = {1, 2, 30, 40};
        x.nChannels = 1;
        x.nBits = 16;
        return true;
    };
    earlier.pLog = &log;
    history.results = {&earlier};
    host.answers = {MbIdNo};
    L().DoCombine();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText, "This Combine operation has already been done. Redo?");
    EXPECT_EQ(host.boxes[0].strCaption, "Combine");
    EXPECT_EQ(host.boxes[0].nFlags, 0x124u);
    // No reload is logged, so here too the question comes before any data is fetched.
    EXPECT_EQ(log, (std::vector<std::string>{"earlier.fit:front"}));
    ExpectNothingQueued();

    // Yes queues for the first source with the view image's type as data.
    host.answers = {MbIdYes};
    log.clear();
    L().DoCombine();
    ASSERT_EQ(host.queued.size(), 1u);
    const auto& r = host.queued[0];
    EXPECT_EQ(r.nType, OpnCombine);
    EXPECT_EQ(r.pDoc, &b);
    // The view image a is a dark frame and b a normal image, so this value can only come from a.
    EXPECT_EQ(std::get<int>(r.data), LImgDark);
    EXPECT_EQ(r.result->sources, (std::vector<ILaunchDoc*>{&b, &a}));
    EXPECT_EQ(r.result->parms->weights, (std::vector<double>{1, 2}));
    // Not the host's setting, which is 2: with no Bayer source among the images the value is 3.
    // The script cases below, with a Bayer source, get the setting.
    EXPECT_EQ(r.result->parms->nInterpolation, 3);
    EXPECT_EQ(r.result->parms->nFunction, CombMedian);
    EXPECT_TRUE(r.result->bNoBayer);  // the first source is a normal image
    EXPECT_EQ(host.status, (std::vector<std::string>{"Combining images..."}));
    EXPECT_TRUE(a.marks.bInOperation && b.marks.bInOperation);
    // Being in the same group is not enough; only the chosen sources are marked.
    EXPECT_FALSE(c.marks.bInOperation);
}

TEST_F(Launch, CombineReloadNamesThePath)
{
    dialogs.combine = [&](tCombineAnswer& x) {
        x.sources = {&a, &b};
        x.weights = {1, 1};
        return true;
    };
    b.bDataOk = false;
    L().DoCombine();
    ASSERT_EQ(host.boxes.size(), 1u);
    // This message gives the full path, while the other reload messages in these tests give only
    // the name.
    EXPECT_EQ(host.boxes[0].strText, "Source image: /img/b.fit\n\nUnable to reload image data");
    EXPECT_EQ(host.boxes[0].nFlags, 0x1030u);
    EXPECT_EQ(host.nContinue, 1);
    // The first source was fine but is left unmarked, so one bad source cancels the launch for all
    // of them.
    ExpectNothingQueued();
}

TEST_F(Launch, CombineScriptForms)
{
    Script();
    // Shifts b down by ten rows. With a covering rows 0 to 100 and b rows 10 to 110, the union is
    // 110 high from row 0 and the intersection 90 high from row 10.
    b.data = {10, 0, 100, 120};
    b.bBayer = true;
    struct Case {
        std::deque<int> params;
        std::vector<double> numbers;
        int nFunction, nDimMode;
        bool bAbsolute;
        std::vector<double> weights;
        tGroupRect rect;
    };
    // The first parameter is the function, the second asks for the intersection (mode 3) instead
    // of the union (mode 2), and the third turns on absolute weights. Functions 6 and 7 get the
    // intersection even when the second is 0 or missing. Without numbers each source weighs 1.
    const Case cases[] = {
        {{}, {}, 0, 2, false, {1, 1}, {0, 0, 110, 120}},
        {{6, 0}, {}, 6, 3, false, {1, 1}, {10, 0, 90, 120}},
        {{7}, {}, 7, 3, false, {1, 1}, {10, 0, 90, 120}},
        {{1, 1}, {}, 1, 3, false, {1, 1}, {10, 0, 90, 120}},
        {{5, 0, 1}, {2.0, -1.0}, 5, 2, true, {2, -1}, {0, 0, 110, 120}},
    };
    for (const auto& k : cases) {
        host.queued.clear();
        cmd.params = k.params;
        cmd.numbers = k.numbers;
        // Each launch takes the operands out of the queue, so they are put back for every case.
        cmd.operands = {&a, &b};
        L().DoCombine();
        ASSERT_EQ(host.queued.size(), 1u);
        const auto& p = *host.queued[0].result->parms;
        EXPECT_EQ(p.nFunction, k.nFunction);
        EXPECT_EQ(p.nDimMode, k.nDimMode);
        EXPECT_EQ(p.bAbsolute, k.bAbsolute);
        EXPECT_EQ(p.weights, k.weights);
        EXPECT_EQ(p.nBits, 16);
        EXPECT_EQ(p.nChannels, 3);       // the Bayer source counts as three
        EXPECT_EQ(p.nInterpolation, 2);  // a Bayer source: the setting
        EXPECT_EQ(host.queued[0].result->rect, k.rect);
    }
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(dialogs.nShown, 0);

    // Sources without a common area under intersection.
    host.queued.clear();
    // Rows 500 to 510 do not meet rows 0 to 100 of a, so the intersection is empty.
    b.data = {500, 0, 10, 10};
    cmd.params = {6};
    cmd.operands = {&a, &b};
    L().DoCombine();
    // The queue is checked directly because the cases above have left marks and a running count
    // behind.
    EXPECT_TRUE(host.queued.empty());
    // A script skips questions, but a refusal like this one still shows a box.
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strCaption, "Combine");
    EXPECT_EQ(host.nContinue, 1);
}

// ---------------------------------------------------------------- Merge

TEST_F(Launch, MergeLastPresentIsSource)
{
    Script();
    FakeLaunchDoc g{"g"}, bl{"bl"};
    // The three images are in different groups, so a scripted merge is not bound to the view's own
    // group.
    g.nGroup = 2;
    bl.nGroup = 3;
    // The open slot stays in the list as null, so the position of an image still tells which color
    // it supplies.
    cmd.operands = {nullptr, &g, &bl};
    L().DoMergeToRGB();
    ASSERT_EQ(host.queued.size(), 1u);
    const auto& r = host.queued[0];
    EXPECT_EQ(r.nType, OpnMerge);
    // The last image present owns the request, although the launch was made from a.
    EXPECT_EQ(r.pDoc, &bl);
    EXPECT_EQ(r.result->sources, (std::vector<ILaunchDoc*>{nullptr, &g, &bl}));
    EXPECT_EQ(r.result->nValue, 3);
    EXPECT_EQ(r.result->nChannels, 3);
    EXPECT_EQ(r.result->parms->nInterpolation, 3);
    EXPECT_EQ(host.status, (std::vector<std::string>{"Merging images..."}));

    // From the menu, alone in its group: the launch says what Merge needs
    // and shows no dialog.
    host = {};
    host.groups[1] = {&a};
    bool bDialog = false;
    // Would accept the dialog if it were shown, so a false flag afterwards proves that the launch
    // stopped earlier.
    dialogs.merge = [&](tMergeAnswer&) { return bDialog = true; };
    L().DoMergeToRGB();
    EXPECT_FALSE(bDialog);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].strText.find("holds no other open image"), std::string::npos);
    EXPECT_EQ(host.boxes[0].strCaption, "Merge");
    EXPECT_TRUE(host.queued.empty());

    // From the dialog: the question and the reload failure's wording.
    host = {};
    host.groups[1] = {&a, &b};
    dialogs.merge = [&](tMergeAnswer& x) {
        // The middle color is left out; two images are enough.
        x.rgb[0] = &a;
        x.rgb[2] = &b;
        return true;
    };
    history.results = {&earlier};
    host.answers = {MbIdYes};
    // Combined with the Yes above, this gives two boxes in a row and shows that the question comes
    // before the reload.
    b.bDataOk = false;
    L().DoMergeToRGB();
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].strText, "This Merge operation has already been done. Redo?");
    EXPECT_EQ(host.boxes[0].strCaption, "Merge");
    EXPECT_EQ(host.boxes[1].strText, "Image: b.fit\n\nUnable to reload image data");
    EXPECT_EQ(host.boxes[1].strCaption, "Merge");
    // This image was usable, but the failure of the other one keeps it from being marked.
    EXPECT_FALSE(a.marks.bInOperation);
    EXPECT_TRUE(host.queued.empty());
}

// ---------------------------------------------------------------- Crop/Pad

TEST_F(Launch, CropPadOneImage)
{
    // The same size as now: the message and nothing queued.
    dialogs.croppad = [](tCropPadAnswer& x) {
        // The data area still equals the full area of 100 by 120, so this choice changes nothing.
        // Once the data area shrinks to 20 by 20 below, the same answer passes this check.
        x.nMode = 6;
        return true;
    };
    L().DoCropPad();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText, "Image: a.fit\n\nThe requested dimensions are the same as the existing ones");
    EXPECT_EQ(host.boxes[0].strCaption, "Crop/Pad");
    EXPECT_EQ(host.boxes[0].nFlags, 0x1030u);
    EXPECT_EQ(host.nContinue, 1);
    ExpectNothingQueued();

    // Done before: the notice, the earlier result in front.
    host = {};
    // Now smaller than the full area, so the launch goes on to ask history.
    a.data = {5, 5, 20, 20};
    earlier.pLog = &log;
    history.results = {&earlier};
    L().DoCropPad();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText, "Image: a.fit\n\nThis Crop/Pad operation has already been done.");
    // Unlike Calibrate, this is a notice and not a question: an earlier result ends the launch
    // with no way to redo it.
    EXPECT_EQ(host.boxes[0].nFlags, 0x130u);
    EXPECT_EQ(log, (std::vector<std::string>{"earlier.fit:front"}));
    // An earlier result does not continue the script, whereas the refusal for equal dimensions
    // above does.
    EXPECT_EQ(host.nContinue, 0);
    ExpectNothingQueued();

    // Queued with the mode and the chosen image.
    host = {};
    // Otherwise the earlier result would stop this launch as well.
    history.results.clear();
    dialogs.croppad = [&](tCropPadAnswer& x) {
        x.nMode = 2;
        x.pChosen = &b;
        // Larger than the image, so this one pads rather than crops.
        x.target = {0, 0, 150, 150};
        x.bClose = true;
        return true;
    };
    L().DoCropPad();
    ASSERT_EQ(host.queued.size(), 1u);
    // The image picked in the dialog travels as the second image of the result.
    EXPECT_EQ(host.queued[0].result->pSecond, &b);
    EXPECT_EQ(host.queued[0].result->rect, (tGroupRect{0, 0, 150, 150}));
    EXPECT_EQ(host.queued[0].result->parms->nCropMode, 2);
    EXPECT_TRUE(a.marks.bCloseAfterOpn);
    EXPECT_EQ(host.status, (std::vector<std::string>{"Cropping/padding image..."}));
}

TEST_F(Launch, CropPadScriptForms)
{
    Script();
    // As row ranges, a covers 10 to 60, b 40 to 140 and c -20 to -10; the columns match except for
    // c, which covers 0 to 10. The expected targets below follow from these.
    a.full = {0, 0, 100, 100};
    a.data = {10, 10, 50, 50};
    b.data = {40, 40, 100, 100};
    c.data = {-20, 0, 10, 10};
    struct Case {
        const char* szName;
        bool bResult1;
        std::vector<ILaunchDoc*> operands;
        std::deque<int> params;
        std::optional<tGroupRect> cmdTarget;
        tOpnType type;
        int nMode;
        tGroupRect target;
        bool bClose;
    };
    // Modes 2 and 4 unite and mode 5 intersects. Operand b with mode 2 spans 10 to 140, so 130
    // each way. The target of 20 by 20 with mode 5 meets a in 10 to 20, so 10 each way. Over the
    // group, mode 5 runs from row 40 to row -10 and from column 40 to column 10, giving -50 by
    // -30, an empty area. Mode 4 spans rows -20 to 140 and columns 0 to 140.
    const Case cases[] = {
        {"operand, no mode", true, {&b}, {}, std::nullopt, OpnCropPad, 1, {40, 40, 100, 100}, false},
        {"operand, union", true, {&b}, {2, 1}, std::nullopt, OpnCropPad, 2, {10, 10, 130, 130}, true},
        {"zero trims", true, {}, {0}, std::nullopt, OpnCropPad, 6, {10, 10, 50, 50}, false},
        {"neither", true, {}, {}, std::nullopt, OpnCropPad, 6, {10, 10, 50, 50}, false},
        {"validated target, 4 unites", true, {}, {4}, tGroupRect{0, 0, 5, 5}, OpnCropPad, 4, {0, 0, 60, 60}, false},
        {"validated target, 5 intersects",
         true,
         {},
         {5},
         tGroupRect{0, 0, 20, 20},
         OpnCropPad,
         5,
         {10, 10, 10, 10},
         false},
        {"group over images", true, {}, {5}, std::nullopt, OpnCropPad, 5, {40, 40, -50, -30}, false},
        {"group variant", false, {}, {}, std::nullopt, OpnCropPadGroup, 6, {10, 10, 50, 50}, false},
        {"group variant union", false, {}, {4, 1}, std::nullopt, OpnCropPadGroup, 4, {-20, 0, 160, 140}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.szName);
        host.queued.clear();
        // An earlier case may have left the close mark set, which would spoil the check on bClose.
        a.marks = {};
        // This flag chooses between the single-image request and the group request.
        cmd.bResult1 = k.bResult1;
        cmd.operands.assign(k.operands.begin(), k.operands.end());
        cmd.params = k.params;
        cmd.target = k.cmdTarget;
        L().DoCropPad();
        EXPECT_FALSE(cmd.target);  // the validated target is taken
        // Decided from the expected target, so a negative size marks the case that must be
        // refused.
        if (k.target.nHeight < 1 || k.target.nWidth < 1) {
            // No common area: refused with a message, the script goes on.
            EXPECT_TRUE(host.queued.empty());
            ASSERT_FALSE(host.boxes.empty());
            EXPECT_EQ(host.boxes.back().strText, "Image: a.fit\n\nTarget dimensions specify an empty image");
            EXPECT_EQ(host.boxes.back().strCaption, "Crop/Pad");
            // Exactly one case in the table is refused, and the count is not reset between cases.
            EXPECT_EQ(host.nContinue, 1);
            continue;
        }
        ASSERT_EQ(host.queued.size(), 1u);
        const auto& r = host.queued[0];
        EXPECT_EQ(r.nType, k.type);
        if (k.type == OpnCropPad) {
            EXPECT_EQ(r.result->parms->nCropMode, k.nMode);
            EXPECT_EQ(r.result->rect, k.target);
            EXPECT_EQ(a.marks.bCloseAfterOpn, k.bClose);
        } else {
            const auto& d = std::get<tCropPadGroupData>(r.data);
            EXPECT_EQ(d.nMode, k.nMode);
            EXPECT_EQ(d.target, k.target);
            EXPECT_EQ(d.bClose, k.bClose);
            EXPECT_EQ(d.pChosen, nullptr);
            // As with Calibrate, the group request marks no image at launch.
            EXPECT_FALSE(a.marks.bInOperation);
        }
    }
}

// ---------------------------------------------------------------- Apply Mask, Rotate/Flip, Split

TEST_F(Launch, ApplyMaskToDirectory)
{
    // A partial mask asks for mode 1 and a whole one for mode 0. The first launch is cancelled,
    // yet the mode it asked for is recorded.
    a.bMaskWhole = false;
    L().DoApplyMaskToDirectory();
    EXPECT_EQ(dialogs.nMaskMode, 1);
    ExpectNothingQueued();
    a.bMaskWhole = true;
    dialogs.maskdir = [](tMaskDirAnswer& x) {
        x.strDir = "/data/";
        x.bSubdirs = true;
        x.bSuppress = true;
        return true;
    };
    L().DoApplyMaskToDirectory();
    EXPECT_EQ(dialogs.nMaskMode, 0);
    // Holds a value, so the policy was set, and set to 0; the dialog's bSuppress is on.
    EXPECT_EQ(host.policy, 0u);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].nType, OpnMaskDir);
    EXPECT_EQ(std::get<tMaskDirData>(host.queued[0].data), (tMaskDirData{&a, true, "/data/"}));
    EXPECT_TRUE(a.marks.bInOperation);
}

TEST_F(Launch, RotateFlip)
{
    // Height and width differ, so the swap made by a quarter turn can be seen.
    a.data = {0, 0, 30, 50};
    const struct {
        // The first parameter counts quarter turns and the second adds a flip. {3, 1} gives 3 + 4
        // = 7, and the odd number of turns makes 30 by 50 into 50 by 30. With no parameters the
        // value is 0 and a request is queued all the same.
        std::deque<int> params;
        int nValue;
        tGroupRect rect;
    } cases[] = {
        {{1}, 1, {0, 0, 50, 30}}, {{2}, 2, {0, 0, 30, 50}}, {{3, 1}, 7, {0, 0, 50, 30}}, {{}, 0, {0, 0, 30, 50}}};
    Script();
    for (const auto& k : cases) {
        host.queued.clear();
        cmd.params = k.params;
        L().DoRotateFlip();
        ASSERT_EQ(host.queued.size(), 1u);
        EXPECT_EQ(host.queued[0].result->nValue, k.nValue);
        EXPECT_EQ(host.queued[0].result->rect, k.rect);
    }
    host = {};
    // The scripted launches marked the image, and the check after the cancelled dialog expects no
    // marks.
    a.marks = {};
    L().DoRotateFlip();  // dialog cancelled
    ExpectNothingQueued();
    a.bDataOk = false;
    dialogs.rotate = [](tRotateFlipAnswer& x) {
        x.nAngle = 1;
        return true;
    };
    L().DoRotateFlip();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText, "Source image: a.fit\n\nUnable to reload image data");
    EXPECT_EQ(host.boxes[0].strCaption, "Rotate/Flip");
    ExpectNothingQueued();
}

TEST_F(Launch, SplitRaw)
{
    a.bBayer = true;
    // Odd sizes and an origin away from zero: halving gives 75 / 2 = 37 and 101 / 2 = 50 with the
    // remainder dropped, and the result starts at 0, 0.
    a.data = {3, 4, 75, 101};
    // Cancel stops the launch, while No still splits but sets the 0x40 flag. Yes and No therefore
    // differ only in the flags of the request.
    const struct {
        int nAnswer;
        bool bQueued;
        int nFlags;
    } cases[] = {{MbIdCancel, false, 0}, {MbIdNo, true, 0x40}, {MbIdYes, true, 0}};
    for (const auto& k : cases) {
        host = {};
        host.answers = {k.nAnswer};
        // Goes through the command rather than the method, so this also checks that a one-channel
        // Bayer image is sent to the raw split.
        L().OnCommand(CmdSplitByColor);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].strText, "Apply raw color adjustment?");
        EXPECT_EQ(host.boxes[0].strCaption, "Split Raw Image");
        EXPECT_EQ(host.boxes[0].nFlags, 0x123u);
        // The help number is the same as the menu number of the split command.
        EXPECT_EQ(host.boxes[0].nHelp, 32774u);
        ASSERT_EQ(host.queued.size(), k.bQueued ? 1u : 0u);
        if (k.bQueued) {
            const auto& r = *host.queued[0].result;
            EXPECT_EQ(host.queued[0].nType, OpnSplitRaw);
            EXPECT_EQ(r.nValue, -1);
            EXPECT_EQ(r.rect, (tGroupRect{0, 0, 37, 50}));
            EXPECT_EQ(r.parms->nRawFlags, k.nFlags);
            EXPECT_EQ(host.status, (std::vector<std::string>{"Splitting raw image by colors..."}));
        }
    }
    // Under a script parameter 1 decides; a three-channel image refuses and the script goes on.
    host = {};
    Script();
    cmd.params = {1};
    L().DoSplitRaw();
    // The same flag as answering No in the box.
    EXPECT_EQ(host.queued.at(0).result->parms->nRawFlags, 0x40);
    host.queued.clear();
    a.nChannels = 3;
    L().DoSplitRaw();
    EXPECT_TRUE(host.queued.empty());
    // Counts the refusal alone, because the host was reset before and the queued split did not
    // continue the script.
    EXPECT_EQ(host.nContinue, 1);
}

TEST_F(Launch, SplitByColor)
{
    a.nChannels = 3;
    a.data = {1, 1, 10, 10};
    L().OnCommand(CmdSplitByColor);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].nType, OpnSplit);
    EXPECT_EQ(host.queued[0].result->nChannels, 1);
    // The planes keep the position and size of the data area, unlike the raw split, which halves
    // it.
    EXPECT_EQ(host.queued[0].result->rect, (tGroupRect{1, 1, 10, 10}));
    // There is nothing to choose in this split, so no parameters are attached.
    EXPECT_FALSE(host.queued[0].result->parms);
    EXPECT_EQ(host.status, (std::vector<std::string>{"Splitting image by colors..."}));
}

// ---------------------------------------------------------------- Preprocess

TEST_F(Launch, PreprocessScriptForms)
{
    Script();
    a.nType = LImgDark;
    struct Case {
        const char* szName;
        bool bResult1, bResult2;
        std::vector<ILaunchDoc*> operands;
        std::vector<std::string> strings;
        std::deque<int> params;
    };
    // One image.
    cmd.bResult1 = true;
    // The view image is the frame, and the operand is the image to be processed with it.
    cmd.operands = {&b};
    cmd.params = {1};
    L().DoPreprocess();
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].nType, OpnPreprocess);
    // The request belongs to the frame, while its result names b as the source and the frame as
    // the second image.
    EXPECT_EQ(host.queued[0].pDoc, &a);
    EXPECT_EQ(host.queued[0].result->pSource, &b);
    EXPECT_EQ(host.queued[0].result->pSecond, &a);
    EXPECT_EQ(host.queued[0].result->nValue, 0);
    EXPECT_EQ(host.queued[0].result->rect, b.full);
    EXPECT_FALSE(host.queued[0].result->parms);
    // The parameter closes the processed image; both images are held while the operation is
    // pending.
    EXPECT_TRUE(b.marks.bCloseAfterOpn && b.marks.bInOperation && a.marks.bInOperation);
    EXPECT_EQ(host.multiple, false);
    EXPECT_EQ(host.status, (std::vector<std::string>{"Preprocessing image..."}));

    // One operand, no result identifier: every compatible open image.
    host.queued.clear();
    cmd.bResult1 = false;
    // The single operand was taken by the first launch, so this one string makes the operand count
    // 1.
    cmd.strings = {"x"};
    cmd.params = {1};
    L().DoPreprocess();
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].nType, OpnPreprocessBulk);
    // A copy and not a reference, because the queue is cleared before the variable is used again.
    auto d = std::get<tBulkData>(host.queued[0].data);
    EXPECT_TRUE(d.bOpenImages);
    EXPECT_TRUE(d.bCloseSource);
    EXPECT_EQ(host.policy, 0u);

    // The folder forms: with and without a destination.
    for (bool bDest : {false, true}) {
        host.queued.clear();
        // The first string is the source folder and the third the destination. Leaving the third
        // out is what turns saving off.
        cmd.strings = bDest ? std::vector<std::string>{"/in", "x", "/out"} : std::vector<std::string>{"/in", "x"};
        cmd.params = {1, 1};
        L().DoPreprocess();
        ASSERT_EQ(host.queued.size(), 1u);
        d = std::get<tBulkData>(host.queued[0].data);
        EXPECT_FALSE(d.bOpenImages);
        EXPECT_TRUE(d.bSubdirs);
        EXPECT_TRUE(d.bCloseDone);
        EXPECT_EQ(d.strSource, "/in");
        EXPECT_EQ(d.strDest, bDest ? "/out" : "");
        EXPECT_EQ(d.bSave, bDest);
        EXPECT_EQ(d.pFrame, &a);
    }
}

TEST_F(Launch, PreprocessDialog)
{
    // A flat here and a dark frame in the test above: the value in the result is 1 for this one
    // and 0 for the other.
    a.nType = LImgFlat;
    L().DoPreprocess();
    ExpectNothingQueued();
    dialogs.preprocess = [&](tPreprocessAnswer& x) {
        x.pImage = &b;
        return true;
    };
    b.bDataOk = false;
    L().DoPreprocess();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText, "Source image: b.fit\n\nUnable to reload image data");
    EXPECT_EQ(host.boxes[0].strCaption, "Preprocess");
    // The frame was not marked either, so the next launch starts from a clean state.
    ExpectNothingQueued();
    b.bDataOk = true;
    L().DoPreprocess();
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].result->nValue, 1);
    // Processing a single image leaves the box policy alone; the bulk forms set it to 0.
    EXPECT_FALSE(host.policy);
}

// ---------------------------------------------------------------- Register

TEST_F(Launch, RegisterChain)
{
    FakeLaunchDoc r1{"r1"}, r2{"r2"};
    r1.nGroup = r2.nGroup = 4;
    r1.pLog = r2.pLog = &log;
    // Gives the two reference images different data: a mask makes the request carry 1 and the
    // backup read backup1.
    r2.bStarsMask = true;
    // The order in this list decides the order of the requests and which image stands for the
    // group.
    host.groups[4] = {&r1, &r2};
    dialogs.reg = [&](tRegisterAnswer& x) {
        x.nRefGroup = 4;
        x.values.nFunction = 2;
        x.values.nInterpolation = 1;
        x.values.nDimMode = 3;
        x.bClose = true;
        return true;
    };
    L().DoRegister();
    // Stars are located first in the reference images and then in the source. The map comes next
    // and the registration last, so the order in the queue is part of what a launch must keep.
    EXPECT_EQ(Types(),
              (std::vector<tOpnType>{OpnLocateStars, OpnLocateStars, OpnLocateStars, OpnBuildRegMap, OpnRegister}));
    const auto& q = host.queued;
    EXPECT_EQ(q[0].pDoc, &r1);
    EXPECT_EQ(std::get<int>(q[0].data), 0);
    EXPECT_EQ(q[1].pDoc, &r2);
    EXPECT_EQ(std::get<int>(q[1].data), 1);
    EXPECT_EQ(q[2].pDoc, &a);
    EXPECT_EQ(std::get<std::vector<ILaunchDoc*>>(q[3].data), (std::vector<ILaunchDoc*>{&r1, &r2}));
    EXPECT_EQ(q[4].result->nValue, 4);
    // The first image of the reference group stands for it, while the map request above carries
    // the whole group.
    EXPECT_EQ(q[4].result->pSecond, &r1);
    EXPECT_EQ(q[4].result->parms->nRegFunction, 2);
    EXPECT_EQ(q[4].result->parms->nRegDimMode, 3);
    // Five requests, but the queue is started once, after the chain is in place.
    EXPECT_EQ(host.nProcess, 1);
    EXPECT_TRUE(a.marks.bCloseAfterOpn && r1.marks.bInOperation && r2.marks.bInOperation);
    EXPECT_EQ(a.reg.nFunction, 2);
    // The chosen values are stored first, then the source is reloaded and its old registration
    // cleared, and only then are the masks backed up. The reference images are not reloaded by the
    // launch.
    EXPECT_EQ(log, (std::vector<std::string>{"a.fit:storereg", "a.fit:data", "a.fit:clearreg", "r1:backup0",
                                             "r2:backup1", "a.fit:backup0"}));

    // With stars everywhere: the map and Register only.
    host.queued.clear();
    // An image that already has stars needs no request of its own, so three of the five fall away.
    a.bStars = r1.bStars = r2.bStars = true;
    L().DoRegister();
    EXPECT_EQ(Types(), (std::vector<tOpnType>{OpnBuildRegMap, OpnRegister}));
}

TEST_F(Launch, RegisterRefusalKeepsRegistration)
{
    FakeLaunchDoc r1{"r1"}, r2{"r2"};
    r1.nGroup = r2.nGroup = 4;
    // Neither image can serve as a reference: r1 is derived from the source, and r2 has no
    // samples.
    r2.bSamples = false;
    host.groups[4] = {&r1, &r2};
    history.derived = {&r1};
    dialogs.reg = [&](tRegisterAnswer& x) {
        x.nRefGroup = 4;
        x.values.bIgnorePrevious = true;
        return true;
    };
    L().DoRegister();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText,
              "Source image: a.fit\n\nAll images in the reference group are previous registrations of this image "
              "and/or their descendants. To do this registration operation you must uncheck the \"Ignore previous "
              "registrations\" field in the Registration Control dialog.");
    EXPECT_EQ(host.boxes[0].strCaption, "Register");
    EXPECT_EQ(host.boxes[0].nFlags, 0x1030u);
    EXPECT_EQ(host.nContinue, 1);
    // The reference group is checked before the old registration is cleared, so a refusal costs
    // the user nothing. Other log entries are allowed, which is why only this one is counted.
    EXPECT_EQ(std::count(log.begin(), log.end(), "a.fit:clearreg"), 0);
    ExpectNothingQueued();
    // A local image, which ExpectNothingQueued does not look at.
    EXPECT_FALSE(r1.marks.bInOperation);
}

TEST_F(Launch, RegisterHistoryAndForms)
{
    FakeLaunchDoc r1{"r1"};
    r1.nGroup = 4;
    // Stars on both sides keep the chain down to the map and the registration.
    r1.bStars = a.bStars = true;
    host.groups[4] = {&r1};
    history.bRegisterDone = true;
    dialogs.reg = [&](tRegisterAnswer& x) {
        x.nRefGroup = 4;
        return true;
    };
    // The question here is answered with Cancel or OK, not with Yes or No as for Calibrate.
    host.answers = {MbIdCancel};
    L().DoRegister();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strCaption, "Register");
    EXPECT_EQ(host.boxes[0].nFlags, 0x131u);
    // The first sentence is exactly 40 characters long; its end and the closing line are checked,
    // not the text between.
    EXPECT_EQ(host.boxes[0].strText.substr(0, 40), "This registration has already been done.");
    EXPECT_NE(
        host.boxes[0].strText.find("selection.\n\nPress \"Cancel\" to abort this operation, or \"Ok\" to proceed."),
        std::string::npos);
    ExpectNothingQueued();
    host.answers = {MbIdOk};
    L().DoRegister();
    EXPECT_EQ(Types(), (std::vector<tOpnType>{OpnBuildRegMap, OpnRegister}));

    // "Display" brings the earlier result forward and queues nothing.
    host = {};
    host.groups[4] = {&r1};
    earlier.pLog = &log;
    log.clear();
    dialogs.reg = [&](tRegisterAnswer& x) {
        // A set image makes the launch show it instead of registering, even though history still
        // reports the registration as done.
        x.pDisplay = &earlier;
        return true;
    };
    L().DoRegister();
    // The values from the dialog are stored even when nothing is registered.
    EXPECT_EQ(log, (std::vector<std::string>{"a.fit:storereg", "earlier.fit:front"}));
    EXPECT_TRUE(host.queued.empty());

    // A dark frame under a script: nothing, the script goes on.
    host = {};
    Script();
    a.nType = LImgDark;
    L().DoRegister();
    EXPECT_TRUE(host.queued.empty());
    EXPECT_EQ(host.nContinue, 1);
}

TEST_F(Launch, RegisterScriptParameters)
{
    Script();
    FakeLaunchDoc r1{"r1"};
    r1.nGroup = 4;
    r1.bStars = a.bStars = true;
    host.groups[4] = {&r1};
    history.bRegisterDone = true;
    // Starting values that differ from the parameters below, so a kept value can be told from a
    // written one.
    a.reg = {1, 2, 0, false, 0};
    // One image: function, interpolation 0 keeps, noise, ignore (0 ticks), dimension, close.
    cmd.operands = {&r1};
    cmd.params = {3, 0, 2, 0, 1, 1};
    L().DoRegister();
    // History reports the registration as done, but a script is not asked about it.
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(a.reg.nFunction, 3);
    // The parameter was 0, so the 2 from before stays.
    EXPECT_EQ(a.reg.nInterpolation, 2);
    EXPECT_EQ(a.reg.nNoise, 2);
    EXPECT_TRUE(a.reg.bIgnorePrevious);
    EXPECT_EQ(a.reg.nDimMode, 1);
    EXPECT_TRUE(a.marks.bCloseAfterOpn);
    ASSERT_EQ(Types(), (std::vector<tOpnType>{OpnBuildRegMap, OpnRegister}));
    EXPECT_EQ(host.queued[1].result->pSecond, &r1);
    // The group number comes from the operand, which belongs to group 4.
    EXPECT_EQ(host.queued[1].result->nValue, 4);

    // Directory form. Parameter 9 stands only while the Bayer images of
    // this image's group agree on their raw parameters.
    const tGroupRawParms rg{0, {2.0, 1.0, 1.5}}, other{1, {2.0, 1.0, 1.5}};
    struct tRawCase {
        const char* pszName;
        std::optional<tGroupRawParms> mine, theirs;
        bool bApplied;
    } rawCases[] = {
        {"no Bayer image", std::nullopt, std::nullopt, false},
        {"one Bayer image", rg, std::nullopt, true},
        {"two that agree", rg, rg, true},
        {"two that disagree", rg, other, false},
    };
    FakeLaunchDoc mate{"mate"};
    mate.nGroup = a.nGroup;
    // Replaces the whole group, so only these two images take part in the comparison.
    host.groups[a.nGroup] = {&a, &mate};
    for (const tRawCase& k : rawCases) {
        SCOPED_TRACE(k.pszName);
        a.raw = k.mine;
        mate.raw = k.theirs;
        // An image without raw parameters is left out of the comparison, so one Bayer image agrees
        // with itself; with none at all there is nothing to apply.
        host.queued.clear();
        cmd.bResult1 = false;
        cmd.strings = {"/in", "x", "/out"};
        // Refilled for every case, since each launch uses the parameters up. The eighth is 0 and
        // leaves subfolders out; the ninth asks for the raw parameters and is 1 throughout, so the
        // outcome depends on the images alone.
        cmd.params = {1, 1, 1, 1, 1, 1, 1, 0, 1};
        L().DoRegister();
        ASSERT_EQ(Types(), (std::vector<tOpnType>{OpnRegisterDir}));
        EXPECT_EQ(std::get<tBulkData>(host.queued[0].data).bApplyRaw, k.bApplied);
    }
    // The record of the last case; the fields checked here are the same in all of them.
    const auto& d = std::get<tBulkData>(host.queued[0].data);
    EXPECT_EQ(d.pFrame, &a);
    EXPECT_TRUE(d.bCloseDone && d.bReleaseData && !d.bSubdirs && d.bSave);
    EXPECT_EQ(d.strSource, "/in");
    EXPECT_EQ(d.strDest, "/out");
    // The first launch had ticked this with a 0. The fourth parameter is now 1, which clears it
    // again.
    EXPECT_FALSE(a.reg.bIgnorePrevious);
    EXPECT_EQ(host.policy, 0u);
}

}  // namespace

namespace {

TEST_F(Launch, CaptureDisplay)
{
    // No transform on the display: nothing, silently; a script goes on.
    L().DoCaptureDisplay();
    EXPECT_TRUE(host.boxes.empty());
    // Unlike a declined Calibrate, this exit continues only when a script is really running, as
    // the next launch shows.
    EXPECT_EQ(host.nContinue, 0);
    ExpectNothingQueued();
    Script();
    L().DoCaptureDisplay();
    EXPECT_EQ(host.nContinue, 1);
    // The reset also switches the script off, so the rest of the test takes the menu route.
    host = {};
    log.clear();

    // A Bayer image shown as RGB, not auto-scaled and without gamma: the
    // levels and the gamma are not recorded.
    a.bBayer = a.bTransforms = a.bRawAsRGB = true;
    a.data = {2, 2, 40, 60};
    a.capture.nInterpolation = 2;
    a.capture.dSaturation = 900;
    a.capture.dBackground = 12;
    a.capture.dGamma = 2.2;
    a.capture.nPattern = 1;
    a.capture.multipliers[0] = 1.5;
    // What should be recorded: the same parameters with both levels at 0 and gamma at 1, the
    // values that stand for "not applied".
    tCaptureParms want = a.capture;
    want.dSaturation = want.dBackground = 0;
    want.dGamma = 1.0;

    earlier.pLog = &log;
    history.results = {&earlier};
    L().DoCaptureDisplay();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].strText, "Image: a.fit\n\nThis Capture Display operation has already been done.");
    EXPECT_EQ(host.boxes[0].strCaption, "Capture Display");
    EXPECT_EQ(host.boxes[0].nFlags, 0x130u);
    // History is asked with the reduced parameters. Otherwise a gamma of 2.2 that has no effect on
    // the display would make two equal captures look different.
    EXPECT_EQ(history.askedCapture, want);
    // The data is reloaded before the earlier result comes forward; Calibrate and Combine ask
    // their question first.
    EXPECT_EQ(log, (std::vector<std::string>{"a.fit:data", "earlier.fit:front"}));
    ExpectNothingQueued();

    history.results.clear();
    L().DoCaptureDisplay();
    ASSERT_EQ(host.queued.size(), 1u);
    const auto& r = *host.queued[0].result;
    EXPECT_EQ(host.queued[0].nType, OpnCaptureDisplay);
    // The source has one channel of 16 bits; the capture takes what the display shows, so the
    // result has three channels of 8 bits.
    EXPECT_EQ(r.nChannels, 3);
    EXPECT_EQ(r.nBits, 8);
    EXPECT_EQ(r.nMaxValue, 255);
    EXPECT_TRUE(r.bNoBayer);
    EXPECT_EQ(r.rect, (tGroupRect{2, 2, 40, 60}));
    EXPECT_EQ(r.parms->capture, want);
    // The image keeps the same reduced parameters as the request, not the raw display values.
    EXPECT_EQ(a.stored, want);
    EXPECT_EQ(host.multiple, false);
    EXPECT_TRUE(a.marks.bInOperation);
}

}  // namespace
