/*
 * Drives launcher commands through the real dialog windows, over a fake host and history, and
 * checks which records land in host.queued. OnCommand blocks in the dialog's modal loop, so each
 * test first queues its user actions with WhenShown and only then issues the command. The queued
 * actions run inside that loop, press OK or Cancel, and so let the command return with the answer.
 * The folder tests call the dialogs object directly and watch strWorkingDir, which its callbacks
 * read and write.
 */
#include "operations/ui/LaunchDialogsWx.h"

#include "operations/ui/CombineDlg.h"
#include "operations/ui/OpnDlgs.h"
#include "operations/ui/PreprocessDlg.h"
#include "registration/ui/RegisterParmsDlg.h"
#include "tests/operations/LaunchFakes.h"
#include "tests/operations/ui/DlgTestHelpers.h"
#include "tests/app/FakeRegEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <wx/listctrl.h>
#include <wx/notebook.h>

#include <filesystem>
#include <type_traits>

using namespace dlgtest;

namespace {

// The modal dialog of that class that is up now.
template <class Dlg>
Dlg* OpenDlg()
{
    // A dialog that is constructed but not running modally is passed over, so the result can be
    // driven and closed with EndModal.
    for (wxWindow* p : wxTopLevelWindows)
        if (auto* pDlg = dynamic_cast<Dlg*>(p); pDlg && pDlg->IsModal())
            return pDlg;
    return nullptr;
}

// Runs act on the dialog of that class once the launch has shown it.
template <class Dlg>
void WhenShown(std::function<void(Dlg&)> act)
{
    // The action is captured by value because this function returns before it runs. Call it before
    // the command: once the modal loop has started, nothing after the command executes until the
    // dialog closes.
    wxTheApp->CallAfter([act] {
        Dlg* pDlg = OpenDlg<Dlg>();
        if (!pDlg) {
            ADD_FAILURE() << "no dialog is up";
            return;
        }
        act(*pDlg);
        // An action that forgets to close the dialog, or leaves early through a failed ASSERT,
        // would otherwise hang the run in ShowModal. Ending the dialog here turns that into a test
        // failure.
        if (pDlg->IsModal()) {
            ADD_FAILURE() << "the dialog is still open";
            pDlg->EndModal(wxID_ABORT);
        }
    });
}

// The launch over the window dialogs, with a fake host and history.
struct LaunchWithWindows : ::testing::Test {
    // Declaration order matters: dialogs is built from host, and launcher from a, host, history
    // and dialogs, so each must come after what it refers to.
    FakeLaunchDoc a{"a.fit"}, b{"b.fit"}, c{"c.fit"};
    FakeLaunchHost host;
    FakeLaunchHistory history;
    std::string strWorkingDir = "/";
    // The first callback names b as the one compatible image, and the other two give access to
    // strWorkingDir. They capture this, so they see later changes to the fixture.
    COpnLaunchDialogs dialogs{nullptr,
                              host,
                              {nullptr, [this](ILaunchDoc&) { return std::vector<ILaunchDoc*>{&b}; },
                               [this] { return strWorkingDir; }, [this](const std::string& s) { strWorkingDir = s; },
                               nullptr}};
    COpnLauncher launcher{a, host, host.script, history, dialogs, nullptr};

    LaunchWithWindows()
    {
        // Rectangles are x, y, width, height. The small offsets make unions and intersections with
        // a differ from any single image's rectangle.
        b.data = {0, 10, 100, 120};
        c.data = {5, 0, 100, 120};
        host.groups[1] = {&a, &b, &c};
    }
};

TEST_F(LaunchWithWindows, CombineAnswerReachesTheQueue)
{
    WhenShown<CCombineDlg>([](CCombineDlg& d) {
        wxListCtrl* pList = Ctrl<wxListCtrl>(d, "IDC_COMB_LIST");
        wxListEvent event(wxEVT_LIST_ITEM_SELECTED, pList->GetId());
        event.SetEventObject(pList);
        // Row 2 is c. The launch's own image a is selected from the start, so this one click makes
        // the pair a and c and leaves b out.
        event.m_itemIndex = 2;
        pList->GetEventHandler()->ProcessEvent(event);
        Choose(d, "IDC_COMB_INTERSECTION");
        Choose(d, "IDC_COMB_MAX");
        Click(d, wxID_OK);
    });
    launcher.OnCommand(CmdCombine);
    ASSERT_EQ(host.queued.size(), 1u);
    const tLaunchRec& rec = host.queued[0];
    EXPECT_EQ(rec.nType, OpnCombine);
    ASSERT_TRUE(rec.result);
    EXPECT_EQ(rec.result->sources, (std::vector<ILaunchDoc*>{&a, &c}));
    // c starts at x 5 and the overlap ends at a's right edge, 100, so the width is 100 - 5 = 95.
    EXPECT_EQ(rec.result->rect, (tGroupRect{5, 0, 95, 120}));
    ASSERT_TRUE(rec.result->parms);
    EXPECT_EQ(rec.result->parms->nFunction, CombMax);
    EXPECT_EQ(rec.result->parms->nDimMode, 3);
    EXPECT_EQ(rec.result->parms->weights, (std::vector<double>{1.0, 1.0}));
}

TEST_F(LaunchWithWindows, CancelledDialogsQueueNothing)
{
    struct Case {
        tOpnCommand cmd;
        std::function<void()> cancel;
    };
    // The null pointer is only a tag that carries the dialog type into the lambda; it is never
    // dereferenced.
    auto cancelOf = [](auto* pTag) {
        using Dlg = std::remove_pointer_t<decltype(pTag)>;
        return [] { WhenShown<Dlg>([](Dlg& d) { Click(d, wxID_CANCEL); }); };
    };
    const Case cases[] = {
        {CmdCombine, cancelOf(static_cast<CCombineDlg*>(nullptr))},
        {CmdCalibrate, cancelOf(static_cast<CCalibrateDlg*>(nullptr))},
        {CmdCropPad, cancelOf(static_cast<CCropPadDlg*>(nullptr))},
        {CmdMergeToRGB, cancelOf(static_cast<CMergeDlg*>(nullptr))},
        {CmdRotateFlip, cancelOf(static_cast<CRotateFlipDlg*>(nullptr))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        c.cancel();
        launcher.OnCommand(c.cmd);
        // The queue is shared by the whole loop, so a record leaked by one case also fails the
        // cases after it.
        EXPECT_TRUE(host.queued.empty());
    }
}

TEST_F(LaunchWithWindows, RotateFlipAndCropPadAnswersReachTheQueue)
{
    WhenShown<CRotateFlipDlg>([](CRotateFlipDlg& d) {
        Choose(d, "IDC_RF_90");
        Click(d, wxID_OK);
    });
    launcher.OnCommand(CmdRotateFlip);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].nType, OpnRotateFlip);
    EXPECT_EQ(host.queued[0].result->nValue, 1);
    // A quarter turn swaps the sides: 100 x 120 becomes 120 x 100.
    EXPECT_EQ(host.queued[0].result->rect, (tGroupRect{0, 0, 120, 100}));

    WhenShown<CCropPadDlg>([](CCropPadDlg& d) {
        Choose(d, "IDC_CP_UNIONWITH");
        Pick(d, "IDC_CP_REFERENCE", 0);  // b.fit
        Click(d, wxID_OK);
    });
    launcher.OnCommand(CmdCropPad);
    ASSERT_EQ(host.queued.size(), 2u);
    EXPECT_EQ(host.queued[1].nType, OpnCropPad);
    // b covers y from 10 to 130, so its union with a is 100 wide and 130 high.
    EXPECT_EQ(host.queued[1].result->rect, (tGroupRect{0, 0, 100, 130}));
}

TEST_F(LaunchWithWindows, FolderDialogsTakeAndSetTheWorkingDirectory)
{
    CTempDir tmp;
    strWorkingDir = tmp.Path().string();
    tMaskDirAnswer mask;
    WhenShown<CMaskDirDlg>([&](CMaskDirDlg& d) {
        EXPECT_EQ(TextOf(d, "IDC_MASK_DIR"), tmp.Path().string());
        Click(d, wxID_OK);
    });
    ASSERT_TRUE(dialogs.MaskDir("a.fit", 1, mask));
    // The temporary path may contain symbolic links, so the expected value is canonicalised the
    // same way and given its closing slash.
    const std::string strNorm = std::filesystem::weakly_canonical(tmp.Path()).generic_string() + "/";
    EXPECT_EQ(mask.strDir, strNorm);
    EXPECT_EQ(strWorkingDir, strNorm);

    // The folder page of Preprocess does the same; the open page's list
    // comes from the program's compatibility check.
    strWorkingDir = tmp.Path().string();
    tPreprocessAnswer pre;
    WhenShown<CPreprocessDlg>([](CPreprocessDlg& d) {
        EXPECT_EQ(Ctrl<wxChoice>(d, "IDC_PP_IMAGE")->GetString(0), "b.fit");
        Ctrl<wxNotebook>(d, "IDC_PP_PAGES")->SetSelection(1);
        Click(d, wxID_OK);
    });
    ASSERT_TRUE(dialogs.Preprocess(a, pre));
    EXPECT_EQ(pre.nMode, 1);
    // The raw path was put back after the mask dialog, so this cannot pass on the value MaskDir
    // stored.
    EXPECT_EQ(strWorkingDir, strNorm);

    // Registration's dialog is not wired here: no answer.
    tRegisterAnswer reg;
    // No action is queued here, so a dialog that did open would have nobody to close it.
    EXPECT_FALSE(dialogs.Register(a, reg));
}

// The registration dialog, shown for the launch's image over the program's
// groups: its choices become the Register request.
TEST_F(LaunchWithWindows, RegisterDialogAnswerReachesTheQueue)
{
    tScene scene(false);
    std::map<IAppDocument*, ILaunchDoc*> launchDocs{{&scene.source, &a}, {&scene.ref1, &b}, {&scene.ref2, &c}};
    tLaunchDialogServices services;
    services.registerEnv = [&scene] { return &scene.env; };
    // Searches the map backwards, by value. The return type is spelled out because the two return
    // statements would deduce different types.
    services.appDocOf = [&](ILaunchDoc& d) -> IAppDocument* {
        for (const auto& [pApp, pLaunch] : launchDocs)
            if (pLaunch == &d)
                return pApp;
        return nullptr;
    };
    // The count check keeps operator[] from inserting a null entry for an unknown document.
    services.launchDocOf = [&](IAppDocument* p) { return launchDocs.count(p) ? launchDocs[p] : nullptr; };
    COpnLaunchDialogs regDialogs{nullptr, host, services};
    COpnLauncher regLauncher{a, host, host.script, history, regDialogs, nullptr};
    a.nGroup = scene.nM31;
    b.nGroup = c.nGroup = scene.nM42;
    host.groups[scene.nM42] = {&b, &c};

    WhenShown<CRegisterParmsDlg>([&scene](CRegisterParmsDlg& d) {
        CRegisterParmsModel& m = d.Model();
        // The only other group with open images is chosen already.
        ASSERT_EQ(m.ReferenceGroup(), scene.nM42);
        Choose(d, "IDC_FN_POLY");
        Choose(d, "IDC_DIM_MATCH");
        // The second of the group's images.
        m.SelectImage(1);
        d.PressRegister();
    });
    regLauncher.OnCommand(CmdRegister);
    ASSERT_FALSE(host.queued.empty());
    const tLaunchRec& reg = host.queued.back();
    EXPECT_EQ(reg.nType, OpnRegister);
    ASSERT_TRUE(reg.result.has_value());
    // nValue carries the reference group and pSecond the image in it; index 1 is ref2, which the
    // map turns into c.
    EXPECT_EQ(reg.result->nValue, scene.nM42);
    EXPECT_EQ(reg.result->pSecond, &c);
    ASSERT_TRUE(reg.result->parms.has_value());
    EXPECT_EQ(reg.result->parms->nRegFunction, 1);
    EXPECT_EQ(reg.result->parms->nRegDimMode, 1);
    // The chosen function is also kept on the launch image itself, not just in the queued request.
    EXPECT_EQ(a.reg.nFunction, 1);

    // Closed without Register: nothing more is queued.
    const std::size_t nQueued = host.queued.size();
    WhenShown<CRegisterParmsDlg>([](CRegisterParmsDlg& d) { Click(d, wxID_CANCEL); });
    regLauncher.OnCommand(CmdRegister);
    EXPECT_EQ(host.queued.size(), nQueued);
}

}  // namespace
