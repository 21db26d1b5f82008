/*
 * Tests the operation dialogs one by one, without the launcher: calibrate, crop/pad, merge to RGB,
 * rotate/flip and mask directory. Each test builds fake images, constructs a dialog on them, sends
 * control events through the helpers and compares the control texts, enabled states and Answer().
 * Much of this works before the dialog is shown; ShowAndAct is needed where OK or Cancel must
 * really end a modal loop. Tests that expect a refusal, or expect none to be announced, keep a
 * tBoxRecorder alive to collect the messages.
 */
#include "operations/ui/OpnDlgs.h"

#include "tests/operations/LaunchFakes.h"
#include "tests/operations/ui/DlgTestHelpers.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <wx/choice.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>

#include <filesystem>

using namespace dlgtest;

namespace {

// An image of the group at a place in group coordinates.
FakeLaunchDoc Doc(const char* pszName, tGroupRect data, int nBits = 16)
{
    FakeLaunchDoc d(pszName);
    // Data area and full image coincide, so the rectangle passed in is the one the dialogs compute
    // with.
    d.data = d.full = data;
    d.nBits = nBits;
    return d;
}

std::vector<std::string> Entries(wxWindow& dlg, const char* pszName)
{
    std::vector<std::string> v;
    for (const wxString& s : Ctrl<wxChoice>(dlg, pszName)->GetStrings())
        v.push_back(s.utf8_string());
    return v;
}

// ---------------------------------------------------------------- Calibrate

TEST(CalibrateDlg, ReferenceListFollowsTheSelectionAndTheLinearChoice)
{
    // The images are declared before the dialog because its lists and its answer point at them.
    FakeLaunchDoc self = Doc("self", {0, 0, 10, 10}), a = Doc("a", {0, 0, 10, 10}), b = Doc("b", {0, 0, 10, 10});
    // a is done with the linear stretch only.
    auto done = [&](ILaunchDoc* p, bool bLinear) { return p == &a && bLinear; };
    tCalibrateAnswer initial;
    initial.bMultiple = true;
    CCalibrateDlg dlg(nullptr, self, {&a, &b}, done, initial);
    EXPECT_EQ(dlg.GetTitle(), "Calibration control");
    EXPECT_EQ(Entries(dlg, "IDC_CAL_REFERENCE"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Ctrl<wxCheckBox>(dlg, "IDC_CAL_MULTIPLE")->GetValue());
    EXPECT_FALSE(Enabled(dlg, "IDC_CAL_SUPPRESS"));

    // The predicate now reports a as done, so a leaves the list. The answer must move to b as
    // well, not keep pointing at an entry that is gone.
    Tick(dlg, "IDC_CAL_LINEAR", true);
    EXPECT_EQ(Entries(dlg, "IDC_CAL_REFERENCE"), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(dlg.Answer().bLinear);
    EXPECT_EQ(dlg.Answer().pReference, &b);

    // For the whole group the list is no longer filtered by what is done: a returns although
    // linear is still ticked, and the image itself joins at the front.
    Choose(dlg, "IDC_CAL_ALL");
    EXPECT_EQ(Entries(dlg, "IDC_CAL_REFERENCE"), (std::vector<std::string>{"self", "a", "b"}));
    EXPECT_TRUE(Enabled(dlg, "IDC_CAL_SUPPRESS"));
    Tick(dlg, "IDC_CAL_SUPPRESS", true);
    Pick(dlg, "IDC_CAL_REFERENCE", 2);
    Tick(dlg, "IDC_CAL_CLOSE", true);
    // The choices above were made before the dialog was shown, so this also checks that showing it
    // does not reset them.
    const int n = ShowAndAct<CCalibrateDlg>(dlg, [](CCalibrateDlg& d) { Click(d, wxID_OK); });
    EXPECT_EQ(n, wxID_OK);
    EXPECT_EQ(dlg.Answer().nSelection, 1);
    EXPECT_EQ(dlg.Answer().pReference, &b);
    EXPECT_TRUE(dlg.Answer().bSuppress);
    EXPECT_TRUE(dlg.Answer().bClose);
    EXPECT_EQ(dlg.Answer().references.size(), 3u);
}

// With every reference already done, "Just this image" has nothing to
// calibrate against: OK is disabled and pressing it anyway keeps the dialog.
TEST(CalibrateDlg, JustThisImageWithoutReferencesCannotBeConfirmed)
{
    FakeLaunchDoc self = Doc("self", {0, 0, 10, 10}), a = Doc("a", {0, 0, 10, 10});
    CCalibrateDlg dlg(nullptr, self, {&a}, [](ILaunchDoc*, bool) { return true; }, {});
    const int n = ShowAndAct<CCalibrateDlg>(dlg, [](CCalibrateDlg& d) {
        EXPECT_FALSE(Enabled(d, wxID_OK));
        // Click sends the event straight to the handler, past the disabled state of the button, so
        // the OK handler has to refuse by itself.
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // The group always has the image itself.
        Choose(d, "IDC_CAL_ALL");
        EXPECT_TRUE(Enabled(d, wxID_OK));
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(n, wxID_CANCEL);
}

// ---------------------------------------------------------------- Crop/Pad

TEST(CropPadDlg, ModesComputeTheTargetShownAndAnswered)
{
    // In group coordinates self covers 0..100 both ways, a covers x 50..150 and y 60..160, and b
    // covers x -10..10 and y 0..20.
    FakeLaunchDoc self = Doc("self", {0, 0, 100, 100}), a = Doc("a", {50, 60, 100, 100}),
                  b = Doc("b", {-10, 0, 20, 20});
    CCropPadDlg dlg(nullptr, self, {&a, &b});
    EXPECT_EQ(dlg.GetTitle(), "Crop/Pad control");
    // Nothing chosen yet: the image's own rectangle and no OK.
    EXPECT_FALSE(Ctrl<wxCheckBox>(dlg, "IDC_CP_TRIM")->GetValue());
    EXPECT_FALSE(Enabled(dlg, "IDC_CP_TRIM"));  // the mask covers the whole image
    EXPECT_FALSE(Enabled(dlg, wxID_OK));
    EXPECT_EQ(TextOf(dlg, "IDC_CP_DIMENSIONS"), "100 x 100");
    EXPECT_EQ(Entries(dlg, "IDC_CP_REFERENCE"), (std::vector<std::string>{"a", "b"}));

    struct Case {
        const char* pszRadio;
        int nPick;
        int nMode;
        const char* pszDims;
        const char* pszOrigin;
    };
    // Each row gives the radio, the reference index, and the expected mode, size and origin. The
    // union of all three spans x -10..150 and y 0..160, hence 160 x 160. Their intersection starts
    // at the largest left edge, 50, and ends at the smallest right edge, 10, which gives -40;
    // vertically 20 - 60 gives -40 too. Such a negative size is displayed as it is.
    const Case cases[] = {
        {"IDC_CP_MATCH", 0, 1, "100 x 100", "(50,60)"},   {"IDC_CP_UNIONWITH", 0, 2, "150 x 160", "(0,0)"},
        {"IDC_CP_INTERWITH", 0, 3, "50 x 40", "(50,60)"}, {"IDC_CP_INTERWITH", 1, 3, "10 x 20", "(0,0)"},
        {"IDC_CP_UNION", 0, 4, "160 x 160", "(-10,0)"},   {"IDC_CP_INTERSECTION", 0, 5, "-40 x -40", "(50,60)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszRadio);
        Choose(dlg, c.pszRadio);
        // Sent for the two group-wide modes as well, whose results take in all the images
        // whichever reference is picked.
        Pick(dlg, "IDC_CP_REFERENCE", c.nPick);
        // This holds for the empty intersection too: a chosen mode enables OK, and an empty target
        // is refused only when OK is pressed.
        EXPECT_TRUE(Enabled(dlg, wxID_OK));
        EXPECT_EQ(dlg.Answer().nMode, c.nMode);
        EXPECT_EQ(TextOf(dlg, "IDC_CP_DIMENSIONS"), c.pszDims);
        EXPECT_EQ(TextOf(dlg, "IDC_CP_ORIGIN"), c.pszOrigin);
    }
}

TEST(CropPadDlg, EmptyTargetIsRefusedWithItsMessageAndGroupAnswers)
{
    tBoxRecorder rec;
    FakeLaunchDoc self = Doc("self", {0, 0, 100, 100}), far = Doc("far", {500, 500, 10, 10});
    // With a mask that leaves part of the image out there is something to trim, so the Trim box
    // becomes available.
    self.bMaskWhole = false;
    CCropPadDlg dlg(nullptr, self, {&far});
    const int n = ShowAndAct<CCropPadDlg>(dlg, [&](CCropPadDlg& d) {
        // No reference is picked, so the first entry, far, applies. It starts at 500 while self
        // ends at 100, so nothing overlaps.
        Choose(d, "IDC_CP_INTERWITH");
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        ASSERT_EQ(rec.boxes.size(), 1u);
        EXPECT_EQ(rec.boxes[0], (tDlgMessage{"Target dimensions specify an empty image or an image with no data",
                                             "Dimensions specification"}));
        // Trim is always accepted and disables the modes.
        Tick(d, "IDC_CP_TRIM", true);
        EXPECT_FALSE(Enabled(d, "IDC_CP_MATCH"));
        EXPECT_FALSE(Enabled(d, "IDC_CP_REFERENCE"));
        Choose(d, "IDC_CP_ALL");
        EXPECT_TRUE(Enabled(d, "IDC_CP_SUPPRESS"));
        EXPECT_EQ(Entries(d, "IDC_CP_REFERENCE"), (std::vector<std::string>{"self", "far"}));
        Tick(d, "IDC_CP_CLOSE", true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(n, wxID_OK);
    EXPECT_EQ(rec.boxes.size(), 1u);
    // Mode 6 is trim. It replaces the intersection chosen earlier, and the target falls back to
    // the image's own rectangle.
    EXPECT_EQ(dlg.Answer().nMode, 6);
    EXPECT_TRUE(dlg.Answer().bGroup);
    EXPECT_TRUE(dlg.Answer().bClose);
    EXPECT_EQ(dlg.Answer().target, (tGroupRect{0, 0, 100, 100}));
}

TEST(CropPadDlg, AloneInItsGroupOnlyTrims)
{
    FakeLaunchDoc self = Doc("self", {0, 0, 100, 100});
    CCropPadDlg dlg(nullptr, self, {});
    // With no other image the modes have nothing to refer to, so Trim comes ticked and OK is
    // available at once, even though the mask covers the whole image.
    EXPECT_TRUE(Ctrl<wxCheckBox>(dlg, "IDC_CP_TRIM")->GetValue());
    EXPECT_TRUE(Enabled(dlg, wxID_OK));
    EXPECT_FALSE(Enabled(dlg, "IDC_CP_MATCH"));
    EXPECT_FALSE(Enabled(dlg, "IDC_CP_ALL"));
    const int n = ShowAndAct<CCropPadDlg>(dlg, [](CCropPadDlg& d) { Click(d, wxID_CANCEL); });
    EXPECT_EQ(n, wxID_CANCEL);
}

// ---------------------------------------------------------------- Merge to RGB

TEST(MergeDlg, ChannelsStartOnDifferentImagesWhereThereAreSome)
{
    // Red is the current image, green and blue the others in their order;
    // with too few images the rest take the current one.
    FakeLaunchDoc a = Doc("a", {0, 0, 10, 10}), b = Doc("b", {0, 0, 10, 10}), c = Doc("c", {0, 0, 10, 10});
    // The starts are list positions. Entry 0 is "<NONE>", so the first candidate is 1. For
    // candidates a and b with b current, red is 2 (b), green is 1 (a), and blue has no image left
    // and goes back to 2.
    struct tCase {
        std::vector<ILaunchDoc*> candidates;
        ILaunchDoc* pCurrent;
        int starts[3];
    } cases[] = {
        {{&a, &b, &c}, &b, {2, 1, 3}},
        {{&a, &b, &c}, &a, {1, 2, 3}},
        {{&a, &b}, &b, {2, 1, 2}},
        {{&a}, &a, {1, 1, 1}},
    };
    for (const tCase& t : cases) {
        // The starting choices are made by the constructor, so each case needs a dialog of its
        // own.
        CMergeDlg dlg(nullptr, *t.pCurrent, t.candidates);
        const char* const names[] = {"IDC_MERGE_RED", "IDC_MERGE_GREEN", "IDC_MERGE_BLUE"};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Ctrl<wxChoice>(dlg, names[i])->GetSelection(), t.starts[i]) << names[i];
    }
}

TEST(MergeDlg, ChoicesReachTheAnswer)
{
    FakeLaunchDoc r = Doc("r", {0, 0, 100, 100}, 16), g = Doc("g", {10, 5, 100, 100}, 8);
    g.nGroup = 3;
    CMergeDlg dlg(nullptr, r, {&r, &g});
    EXPECT_EQ(dlg.GetTitle(), "Merge to RGB control");
    EXPECT_EQ(Entries(dlg, "IDC_MERGE_GREEN"), (std::vector<std::string>{"<NONE>", "r", "g"}));
    // Red already starts on r, so all three channels now use one 16-bit image and there is no
    // second depth to step to.
    Pick(dlg, "IDC_MERGE_GREEN", 1);
    Pick(dlg, "IDC_MERGE_BLUE", 1);
    EXPECT_EQ(TextOf(dlg, "IDC_MERGE_DIMENSIONS"), "100 x 100");
    EXPECT_FALSE(Enabled(dlg, "IDC_MERGE_BITS_SPIN"));

    Pick(dlg, "IDC_MERGE_GREEN", 2);
    Pick(dlg, "IDC_MERGE_BLUE", 0);
    // r covers 0..100 both ways and g covers x 10..110 and y 5..105, so they share 90 x 95 from
    // (10,5).
    EXPECT_EQ(TextOf(dlg, "IDC_MERGE_DIMENSIONS"), "90 x 95");
    EXPECT_EQ(TextOf(dlg, "IDC_MERGE_ORIGIN"), "(10,5)");
    EXPECT_EQ(TextOf(dlg, "IDC_MERGE_BITS"), "16");
    EXPECT_TRUE(Enabled(dlg, "IDC_MERGE_BITS_SPIN"));
    wxSpinButton* pSpin = Ctrl<wxSpinButton>(dlg, "IDC_MERGE_BITS_SPIN");
    wxSpinEvent spin(wxEVT_SPIN, pSpin->GetId());
    spin.SetEventObject(pSpin);
    // Position 0 is the lower of the two depths, 8 and 16. The position travels in the event, as
    // it would after a press on the arrows.
    spin.SetPosition(0);
    pSpin->GetEventHandler()->ProcessEvent(spin);
    EXPECT_EQ(TextOf(dlg, "IDC_MERGE_BITS"), "8");

    const int n = ShowAndAct<CMergeDlg>(dlg, [](CMergeDlg& d) { Click(d, wxID_OK); });
    EXPECT_EQ(n, wxID_OK);
    EXPECT_EQ(dlg.Answer().rgb[0], &r);
    EXPECT_EQ(dlg.Answer().rgb[1], &g);
    // "<NONE>" becomes a null pointer, and the empty channel does not shrink the target rectangle.
    EXPECT_EQ(dlg.Answer().rgb[2], nullptr);
    EXPECT_EQ(dlg.Answer().nBits, 8);
    EXPECT_EQ(dlg.Answer().rect, (tGroupRect{10, 5, 90, 95}));
}

TEST(MergeDlg, RefusalsKeepTheDialogWithTheirMessages)
{
    tBoxRecorder rec;
    FakeLaunchDoc r = Doc("r", {0, 0, 10, 10}), g = Doc("g", {50, 50, 10, 10});
    CMergeDlg dlg(nullptr, r, {&r, &g});
    const int n = ShowAndAct<CMergeDlg>(dlg, [](CMergeDlg& d) {
        // Entry 0 is "<NONE>", so no channel has an image and there is no size to show.
        for (const char* psz : {"IDC_MERGE_RED", "IDC_MERGE_GREEN", "IDC_MERGE_BLUE"})
            Pick(d, psz, 0);
        EXPECT_EQ(TextOf(d, "IDC_MERGE_DIMENSIONS"), "");
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // Red is now r and blue is g, while green stays empty. r ends at 10 and g starts at 50, so
        // the target is empty and the second message appears.
        Pick(d, "IDC_MERGE_RED", 1);
        Pick(d, "IDC_MERGE_BLUE", 2);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(n, wxID_CANCEL);
    // One box for each refused OK, in the order pressed; Cancel adds none.
    ASSERT_EQ(rec.boxes.size(), 2u);
    EXPECT_EQ(rec.boxes[0], (tDlgMessage{"No images selected", "Image selection error"}));
    EXPECT_EQ(rec.boxes[1], (tDlgMessage{"Target dimensions specify an empty image", "Dimensions specification"}));
}

// ---------------------------------------------------------------- Rotate/Flip

TEST(RotateFlipDlg, IdentityIsNotOffered)
{
    CRotateFlipDlg dlg(nullptr);
    EXPECT_EQ(dlg.GetTitle(), "Rotate/Flip control");
    const int n = ShowAndAct<CRotateFlipDlg>(dlg, [](CRotateFlipDlg& d) {
        // No turn and no flip would leave the image unchanged, so the dialog opens with OK
        // disabled.
        EXPECT_FALSE(Enabled(d, wxID_OK));
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        Tick(d, "IDC_RF_FLIP", true);
        EXPECT_TRUE(Enabled(d, wxID_OK));
        // Clearing the flip brings the identity back, so the next check shows that the 270 degree
        // turn alone enables OK.
        Tick(d, "IDC_RF_FLIP", false);
        Choose(d, "IDC_RF_270");
        EXPECT_TRUE(Enabled(d, wxID_OK));
        Tick(d, "IDC_RF_FLIP", true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(n, wxID_OK);
    // The angle counts quarter turns, so 270 degrees is 3. Packed together with the flip it
    // becomes the single value 7.
    EXPECT_EQ(dlg.Answer().nAngle, 3);
    EXPECT_TRUE(dlg.Answer().bFlip);
    EXPECT_EQ(RotateFlipValue(dlg.Answer().nAngle, dlg.Answer().bFlip), 7);
}

TEST(RotateFlipDlg, CancelReturnsNoAnswer)
{
    CRotateFlipDlg dlg(nullptr);
    const int n = ShowAndAct<CRotateFlipDlg>(dlg, [](CRotateFlipDlg& d) {
        // A valid choice is pending, so OK would have been accepted; Cancel must still win.
        Choose(d, "IDC_RF_90");
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(n, wxID_CANCEL);
}

// ---------------------------------------------------------------- Apply Mask to Directory

TEST(MaskDirDlg, TextsFollowTheMode)
{
    struct Case {
        int nMode;
        const char* pszCaption;
        const char* pszImage;
        const char* pszDir;
    };
    // Mode 1 applies the mask and mode 0 clears it.
    const Case cases[] = {
        {1, "Apply mask to directory images",
         "Apply the current cropping mask in this image:", "to all same-sized images in this directory:"},
        {0, "Clear mask from directory images",
         "Clear the cropping mask for all images the size of this:", "in this directory:"},
    };
    for (const Case& c : cases) {
        // The dialog is never shown here, so the constructor itself has to fill in all the texts.
        CMaskDirDlg dlg(nullptr, "model.fit", c.nMode, "/tmp/work/");
        EXPECT_EQ(dlg.GetTitle(), c.pszCaption);
        EXPECT_EQ(Ctrl<wxStaticText>(dlg, "IDC_MASK_LABEL_IMAGE")->GetLabel(), c.pszImage);
        EXPECT_EQ(Ctrl<wxStaticText>(dlg, "IDC_MASK_LABEL_DIR")->GetLabel(), c.pszDir);
        EXPECT_EQ(TextOf(dlg, "IDC_MASK_IMAGE"), "model.fit");
        EXPECT_EQ(TextOf(dlg, "IDC_MASK_DIR"), "/tmp/work/");
        EXPECT_FALSE(Ctrl<wxCheckBox>(dlg, "IDC_MASK_SUBDIRS")->GetValue());
        EXPECT_FALSE(Ctrl<wxCheckBox>(dlg, "IDC_MASK_SUPPRESS")->GetValue());
    }
}

TEST(MaskDirDlg, OkNeedsAnExistingDirectoryAndStoresItNormalised)
{
    tBoxRecorder rec;
    CTempDir tmp;
    std::filesystem::create_directories(tmp.Path() / "sub");
    CMaskDirDlg dlg(nullptr, "model.fit", 1, "");
    const std::string strDir = (tmp.Path() / "sub").string();
    const int n = ShowAndAct<CMaskDirDlg>(dlg, [&](CMaskDirDlg& d) {
        // A blank entry and a missing directory are both refused in silence; the recorder is there
        // to prove that no box appears.
        for (const std::string& bad : {std::string("   "), strDir + "/missing"}) {
            Type(d, "IDC_MASK_DIR", bad);
            Click(d, wxID_OK);
            EXPECT_TRUE(d.IsModal()) << bad;
        }
        // Surrounding blanks and the doubled slash are accepted as typed, but the stored path must
        // have neither, ending in exactly one slash.
        Type(d, "IDC_MASK_DIR", "  " + strDir + "//  ");
        Tick(d, "IDC_MASK_SUBDIRS", true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(n, wxID_OK);
    EXPECT_TRUE(rec.boxes.empty());
    EXPECT_EQ(dlg.Answer().strDir, std::filesystem::weakly_canonical(tmp.Path() / "sub").generic_string() + "/");
    EXPECT_TRUE(dlg.Answer().bSubdirs);
    EXPECT_FALSE(dlg.Answer().bSuppress);
}

}  // namespace
