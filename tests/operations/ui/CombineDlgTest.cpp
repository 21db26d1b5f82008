#include "operations/ui/CombineDlg.h"

#include "tests/operations/ui/DlgTestHelpers.h"
#include "tests/support/ui/UiTest.h"

#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/spinbutt.h>
#include <wx/uiaction.h>

#include <cstdlib>

using namespace dlgtest;

namespace {

std::vector<tCombineCandidate> ThreeImages()
{
    return {
        {"a.fit", {0, 0, 100, 200}, 1, 16, false},
        {"b.fit", {10, 20, 100, 200}, 3, 8, false},
        {"c.fit", {-5, 0, 50, 60}, 1, 12, false},
    };
}

void ClickItem(CCombineDlg& dlg, long nItem, bool bRight = false)
{
    wxListCtrl* pList = Ctrl<wxListCtrl>(dlg, "IDC_COMB_LIST");
    wxListEvent event(bRight ? wxEVT_LIST_ITEM_RIGHT_CLICK : wxEVT_LIST_ITEM_SELECTED, pList->GetId());
    event.SetEventObject(pList);
    event.m_itemIndex = nItem;
    pList->GetEventHandler()->ProcessEvent(event);
}

void PressKey(CCombineDlg& dlg, int nKey)
{
    wxListCtrl* pList = Ctrl<wxListCtrl>(dlg, "IDC_COMB_LIST");
    wxListEvent event(wxEVT_LIST_KEY_DOWN, pList->GetId());
    event.SetEventObject(pList);
    event.m_code = nKey;
    pList->GetEventHandler()->ProcessEvent(event);
}

std::string WeightColumn(CCombineDlg& dlg, long nItem)
{
    return Ctrl<wxListCtrl>(dlg, "IDC_COMB_LIST")->GetItemText(nItem, 1).utf8_string();
}

CCombineWeightDlg* OpenWeightDlg()
{
    for (wxWindow* p : wxTopLevelWindows)
        if (auto* pDlg = dynamic_cast<CCombineWeightDlg*>(p); pDlg && pDlg->IsModal())
            return pDlg;
    return nullptr;
}

TEST(CombineDlg, OpensWithTheCurrentImageSelected)
{
    CCombineDlg dlg(nullptr, ThreeImages(), 1);
    EXPECT_EQ(dlg.GetTitle(), "Combine control");
    EXPECT_EQ(Ctrl<wxListCtrl>(dlg, "IDC_COMB_LIST")->GetItemCount(), 3);
    EXPECT_EQ(WeightColumn(dlg, 0), "");
    EXPECT_EQ(WeightColumn(dlg, 1), "1");
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_DIMENSIONS"), "100 x 200");
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_ORIGIN"), "(10,20)");
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_CHANNELS"), "3");
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_BITS"), "8");
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_COMB_AVERAGE")->GetValue());
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_COMB_UNION")->GetValue());
    EXPECT_FALSE(Enabled(dlg, "IDC_COMB_SEQUENCE"));
    // One image cannot be combined.
    EXPECT_FALSE(Enabled(dlg, wxID_OK));
}

TEST(CombineDlg, ClicksAndRadiosReachTheModelAndTheTexts)
{
    CCombineDlg dlg(nullptr, ThreeImages(), 0);
    ClickItem(dlg, 1);
    EXPECT_TRUE(dlg.Model().IsSelected(1));
    EXPECT_TRUE(Enabled(dlg, wxID_OK));
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_DIMENSIONS"), "110 x 220");
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_BITS"), "16");
    EXPECT_TRUE(Enabled(dlg, "IDC_COMB_BITS_SPIN"));

    // The bits spin wraps through the sorted list and the model follows.
    wxSpinButton* pSpin = Ctrl<wxSpinButton>(dlg, "IDC_COMB_BITS_SPIN");
    wxSpinEvent spin(wxEVT_SPIN, pSpin->GetId());
    spin.SetEventObject(pSpin);
    spin.SetPosition(0);
    pSpin->GetEventHandler()->ProcessEvent(spin);
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_BITS"), "8");

    Choose(dlg, "IDC_COMB_INTERSECTION");
    EXPECT_TRUE(dlg.Model().Intersection());
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_DIMENSIONS"), "90 x 180");
    EXPECT_EQ(TextOf(dlg, "IDC_COMB_ORIGIN"), "(10,20)");

    // Overlay forces union and shows the sequence in selection order.
    ClickItem(dlg, 2);
    Choose(dlg, "IDC_COMB_OVERLAY");
    EXPECT_EQ(dlg.Model().Function(), CombOverlay);
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_COMB_UNION")->GetValue());
    EXPECT_FALSE(Enabled(dlg, "IDC_COMB_INTERSECTION"));
    wxListBox* pSeq = Ctrl<wxListBox>(dlg, "IDC_COMB_SEQUENCE");
    EXPECT_TRUE(pSeq->IsEnabled());
    ASSERT_EQ(pSeq->GetCount(), 3u);
    EXPECT_EQ(pSeq->GetString(2), "c.fit");

    // Difference wants exactly two images and forces intersection.
    Choose(dlg, "IDC_COMB_DIFFERENCE");
    EXPECT_TRUE(Ctrl<wxRadioButton>(dlg, "IDC_COMB_INTERSECTION")->GetValue());
    EXPECT_FALSE(Enabled(dlg, "IDC_COMB_UNION"));
    EXPECT_FALSE(Enabled(dlg, wxID_OK));
    ClickItem(dlg, 0);  // deselects
    EXPECT_FALSE(dlg.Model().IsSelected(0));
    EXPECT_EQ(WeightColumn(dlg, 0), "");
    EXPECT_TRUE(Enabled(dlg, wxID_OK));

    Click(dlg, "IDC_COMB_SELECTALL");
    EXPECT_EQ(dlg.Model().SelectedCount(), 3);
}

// Arrow keys move the list's own selection: that must not toggle images;
// Space toggles the focused one.
TEST(CombineDlg, KeysMoveWithoutTogglingAndSpaceToggles)
{
    CCombineDlg dlg(nullptr, ThreeImages(), 0);
    PressKey(dlg, WXK_DOWN);
    ClickItem(dlg, 1);  // the selection the key moved
    EXPECT_FALSE(dlg.Model().IsSelected(1));
    PumpFor(std::chrono::milliseconds(10));
    ClickItem(dlg, 1);  // a click after it toggles again
    EXPECT_TRUE(dlg.Model().IsSelected(1));
    // A key that moves nothing (the end of the list) leaves clicks working.
    PressKey(dlg, WXK_END);
    PumpFor(std::chrono::milliseconds(10));
    ClickItem(dlg, 0);
    EXPECT_FALSE(dlg.Model().IsSelected(0));

    Ctrl<wxListCtrl>(dlg, "IDC_COMB_LIST")->SetItemState(2, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    PressKey(dlg, WXK_SPACE);
    EXPECT_TRUE(dlg.Model().IsSelected(2));
    EXPECT_EQ(WeightColumn(dlg, 2), "1");
}

TEST(CombineDlg, RefusedOkKeepsTheDialogWithTheModelsMessage)
{
    tBoxRecorder rec;
    CCombineDlg dlg(nullptr, ThreeImages(), 0);
    const int n = ShowAndAct<CCombineDlg>(dlg, [&](CCombineDlg& d) {
        ClickItem(d, 2);
        d.Model().SetWeight(0, 1.0);
        d.Model().SetWeight(2, -1.0);  // relative weights summing to 0
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // Absolute weighting with no positive weight would be black.
        d.Model().SetWeight(0, -2.0);
        Choose(d, "IDC_COMB_ABSOLUTE");
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // Reset puts every weight back to 1 with relative weighting.
        Click(d, "IDC_COMB_RESET");
        EXPECT_EQ(WeightColumn(d, 2), "1");
        EXPECT_TRUE(Ctrl<wxRadioButton>(d, "IDC_COMB_RELATIVE")->GetValue());
        EXPECT_FALSE(d.Model().Absolute());
        Click(d, wxID_OK);
    });
    EXPECT_EQ(n, wxID_OK);
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[0], (tDlgMessage{"For relative weighting, the sum of the weights must be at least .0001 in "
                                         "absolute value",
                                         "Combine"}));
    EXPECT_EQ(rec.boxes[1], (tDlgMessage{"The specified weights will result in an entirely black image", "Combine"}));
    EXPECT_EQ(dlg.Model().m_OutSources, (std::vector<int>{0, 2}));
    EXPECT_EQ(dlg.Model().m_OutWeights, (std::vector<double>{1.0, 1.0}));
}

TEST(CombineDlg, CancelReturnsNoAnswer)
{
    CCombineDlg dlg(nullptr, ThreeImages(), 0);
    const int n = ShowAndAct<CCombineDlg>(dlg, [](CCombineDlg& d) {
        ClickItem(d, 1);
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(n, wxID_CANCEL);
    EXPECT_TRUE(dlg.Model().m_OutSources.empty());
}

TEST(CombineWeightDlg, RightClickEditsTheWeightAndStepsThroughTheSelection)
{
    tBoxRecorder rec;
    CCombineDlg dlg(nullptr, ThreeImages(), 0);
    ClickItem(dlg, 2);
    bool bSeen = false;
    wxTheApp->CallAfter([&] {
        CCombineWeightDlg* pW = OpenWeightDlg();
        ASSERT_NE(pW, nullptr);
        bSeen = true;
        EXPECT_EQ(TextOf(*pW, "IDC_WEIGHT_TITLE"), "b.fit");
        EXPECT_EQ(TextOf(*pW, "IDC_WEIGHT"), "1");
        // Out of range: the box, and the dialog stays on the same image.
        Type(*pW, "IDC_WEIGHT", "20000");
        Click(*pW, wxID_OK);
        EXPECT_TRUE(pW->IsModal());
        // Empty: refused without a box.
        Type(*pW, "IDC_WEIGHT", "  ");
        Click(*pW, "IDC_WEIGHT_NEXT");
        EXPECT_EQ(pW->Index(), 1);
        // Accepted: stored, shown in the list and the next image is shown.
        Type(*pW, "IDC_WEIGHT", "2.5");
        Click(*pW, "IDC_WEIGHT_NEXT");
        EXPECT_EQ(pW->Index(), 2);
        EXPECT_EQ(TextOf(*pW, "IDC_WEIGHT_TITLE"), "c.fit");
        Type(*pW, "IDC_WEIGHT", "-0.5");
        Click(*pW, wxID_OK);
        EXPECT_FALSE(pW->IsModal());
    });
    ClickItem(dlg, 1, true);  // selects b.fit and opens its weight dialog
    EXPECT_TRUE(bSeen);
    EXPECT_TRUE(dlg.Model().IsSelected(1));
    EXPECT_DOUBLE_EQ(dlg.Model().Weight(1), 2.5);
    EXPECT_DOUBLE_EQ(dlg.Model().Weight(2), -0.5);
    EXPECT_EQ(WeightColumn(dlg, 1), "2.5");
    EXPECT_EQ(WeightColumn(dlg, 2), "-0.5");
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].strText, "Enter a number w in the range .0001 <= |w| <= 10000.");
}

TEST(CombineWeightDlg, CancelKeepsTheWeight)
{
    CCombineDlg dlg(nullptr, ThreeImages(), 0);
    CCombineWeightDlg w(dlg, 0);
    const int n = ShowAndAct<CCombineWeightDlg>(w, [](CCombineWeightDlg& d) {
        Type(d, "IDC_WEIGHT", "3");
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(n, wxID_CANCEL);
    EXPECT_DOUBLE_EQ(dlg.Model().Weight(0), 1.0);
}

}  // namespace

namespace {

// A real click on the list, through the X server: the smoke test that the
// list's own events carry clicks to the model. Real pointer input reaches
// whatever window is on top, so it runs only when asked for
// (QM_UI_REAL_INPUT=1), never beside other window tests on a shared display.
TEST(CombineDlgSmoke, MouseClickTogglesAnImage)
{
    if (!std::getenv("QM_UI_REAL_INPUT"))
        GTEST_SKIP() << "set QM_UI_REAL_INPUT=1 to send real pointer input";
    CCombineDlg dlg(nullptr, ThreeImages(), 0);
    bool bDone = false;
    dlg.Show();
    ASSERT_TRUE(PumpUntil([&] { return dlg.IsShownOnScreen(); }));
    PumpFor(std::chrono::milliseconds(200));
    wxListCtrl* pList = Ctrl<wxListCtrl>(dlg, "IDC_COMB_LIST");
    wxRect r;
    ASSERT_TRUE(pList->GetItemRect(1, r));
    wxUIActionSimulator sim;
    for (int i = 0; i < 2 && !bDone; ++i) {
        sim.MouseMove(pList->ClientToScreen(r.GetPosition() + wxPoint(10, r.height / 2)));
        PumpFor(std::chrono::milliseconds(50));
        sim.MouseClick();
        bDone = PumpUntil([&] { return dlg.Model().IsSelected(1); }, std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(bDone);
    // A second click on the same image, later than a double-click would
    // be, toggles it back.
    PumpFor(std::chrono::milliseconds(800));
    sim.MouseClick();
    EXPECT_TRUE(PumpUntil([&] { return !dlg.Model().IsSelected(1); }, std::chrono::milliseconds(2000)));
    dlg.Hide();
}

}  // namespace
