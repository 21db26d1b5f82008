#include "app/dialogs/RegisterParmsModel.h"

#include "tests/app/FakeRegEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

TEST(RegisterParmsModel, PagesAndReferenceGroups)
{
    {
        // The source's group holds every open image: no single page, and
        // the image list shows the source's own group.
        CFakeRegEnv env;
        CFakeDoc a{"a.fit", 0}, b{"b.fit", 1};
        const int n = env.AddGroup("All");
        env.Add(a, n);
        env.Add(b, n);
        CRegisterParmsModel model(env, a, Choices(0, 1, 1), false);
        EXPECT_FALSE(model.HasSinglePage());
        EXPECT_EQ(model.ActivePage(), tRegPage::Bulk);
        EXPECT_EQ(model.GetReferenceGroup(), n);
        EXPECT_EQ(model.Bulk().strReferenceGroupName, "All");
        ASSERT_EQ(model.ImageEntries().size(), 2u);
        EXPECT_TRUE(model.States().bRegister);
        EXPECT_TRUE(model.States().bOptions);
        model.SetActivePage(tRegPage::Single);  // no such page
        EXPECT_EQ(model.ActivePage(), tRegPage::Bulk);
    }
    {
        // Two candidates: none is chosen; options and Register stay off.
        tScene scene;
        CFakeDoc dark{"dark.fit", 5};
        scene.env.Add(dark, kRegDarkFrameGroup);
        CRegisterParmsModel model(scene.env, scene.source, Choices(0, 1, 0), false);
        ASSERT_TRUE(model.HasSinglePage());
        EXPECT_EQ(model.SourceName(), "m31_a.fit");
        EXPECT_EQ(model.GroupNames(), (std::vector<std::string>{"M42", "Orion"}));
        EXPECT_EQ(model.ReferenceGroup(), -1);
        EXPECT_TRUE(model.ImageEntries().empty());
        EXPECT_FALSE(model.States().bOptions);
        EXPECT_FALSE(model.States().bRegister);
        EXPECT_FALSE(model.States().bIgnorePrevious);
        EXPECT_EQ(model.Ok(), tRegOkResult::Stay);

        model.ChooseGroup(1);
        EXPECT_EQ(model.ReferenceGroup(), scene.nOrion);
        EXPECT_TRUE(model.States().bOptions);
        EXPECT_TRUE(model.States().bRegister);
        ASSERT_EQ(model.ImageEntries().size(), 1u);
        EXPECT_EQ(model.ImageEntries()[0].pDoc, &scene.orion);

        // The multiple-source page lists the source's own group.
        model.SetActivePage(tRegPage::Bulk);
        EXPECT_EQ(model.GetReferenceGroup(), scene.nM31);
        ASSERT_EQ(model.ImageEntries().size(), 2u);
        EXPECT_EQ(model.ImageEntries()[1].pDoc, &scene.m31b);
        EXPECT_TRUE(model.States().bIgnorePrevious);
    }
}

TEST(RegisterParmsModel, OneCandidateIsPreselectedWithItsEarlierResults)
{
    tScene scene(false);
    CFakeDoc result1{"m31_a_reg.fit", 6}, result2{"m31_a_reg2.fit", 7}, other{"x.fit", 8};
    scene.env.results = {
        {&result1, scene.nM42, scene.nM42, Choices(1, 2, 2, 1)},
        {&other, scene.nOrion, scene.nOrion, Choices(0, 1, 0)},
        // Registered on another group but moved into M42 since: shown only
        // after the group is chosen again.
        {&result2, scene.nOrion, scene.nM42, Choices(0, 1, 3, 2)},
    };
    CRegisterParmsModel model(scene.env, scene.source, Choices(0, 1, 0), false);
    EXPECT_EQ(model.GroupNames(), (std::vector<std::string>{"M42"}));
    EXPECT_EQ(model.GroupSelection(), 0);
    EXPECT_EQ(model.ReferenceGroup(), scene.nM42);
    ASSERT_EQ(model.EarlierResults().size(), 1u);
    EXPECT_EQ(model.EarlierResults()[0].pResult, &result1);
    EXPECT_TRUE(model.States().bIgnorePrevious);
    EXPECT_FALSE(model.States().bDisplay);

    // Selecting a result shows the choices of its run and enables Display;
    // the double-click brings back the source's own.
    model.SelectResult(0);
    EXPECT_EQ(model.FunctionIndex(), 1);
    EXPECT_EQ(model.InterpolationIndex(), 1);
    EXPECT_EQ(model.DimensionRadio(), 2);
    EXPECT_EQ(model.NoiseRadio(), 1);
    EXPECT_TRUE(model.States().bDisplay);
    EXPECT_TRUE(model.States().bImageCombo);
    model.ClearResultSelection();
    EXPECT_EQ(model.FunctionIndex(), 0);
    EXPECT_EQ(model.DimensionRadio(), 0);
    EXPECT_FALSE(model.States().bDisplay);
    EXPECT_FALSE(model.States().bImageCombo);

    model.SelectResult(0);
    EXPECT_TRUE(model.DisplayResult());
    EXPECT_EQ(model.DisplayedResult(), &result1);
    EXPECT_EQ(model.Action(), 0);
}

TEST(RegisterParmsModel, ChoosingAGroupAgainCollectsByResultGroupToo)
{
    tScene scene;
    CFakeDoc result1{"r1.fit", 6}, result2{"r2.fit", 7};
    scene.env.results = {
        {&result1, scene.nM42, scene.nM42, Choices(0, 1, 0)},
        {&result2, scene.nOrion, scene.nM42, Choices(0, 1, 0)},
    };
    CRegisterParmsModel model(scene.env, scene.source, Choices(0, 1, 0), false);
    model.ChooseGroup(0);
    ASSERT_EQ(model.EarlierResults().size(), 2u);
    model.SelectResult(1);
    EXPECT_TRUE(model.States().bDisplay);
    // The same group again changes nothing; another group refills the list.
    model.ChooseGroup(0);
    EXPECT_TRUE(model.States().bDisplay);
    model.ChooseGroup(1);
    EXPECT_EQ(model.EarlierResults().size(), 1u);
    EXPECT_FALSE(model.States().bDisplay);
    model.ChooseGroup(-1);
    EXPECT_EQ(model.ReferenceGroup(), scene.nOrion);
}

TEST(RegisterParmsModel, OkTakesTheRadiosAndTheMatchedDocumentItself)
{
    struct tCase {
        int nFunction;  // -1: neither radio
        int nInterp;
        int nDim;
        int nSelect;  // image list entry; -1 none
        int nStartFn;
        int nFnAfter;
        tRegOkResult result;
    };
    const tCase cases[] = {
        {1, 0, 0, 0, 0, 1, tRegOkResult::Done},   // "Polynomial" stores 1
        {0, 1, 0, 0, 1, 0, tRegOkResult::Done},   // "QuenMark's best" stores 0
        {-1, 0, 0, 0, 3, 3, tRegOkResult::Done},  // a lowered code stands
        {0, 0, 1, 1, 0, 0, tRegOkResult::Done},   // "Match" with the second "frame.fit"
        {0, 0, 2, 0, 0, 0, tRegOkResult::Done},
        {0, 0, 3, -1, 0, 0, tRegOkResult::Stay},  // "Intersect" without an image
    };
    for (const tCase& c : cases) {
        tScene scene(false);
        CRegisterParmsModel model(scene.env, scene.source, Choices(c.nStartFn, 1, 0), false);
        EXPECT_EQ(model.FunctionIndex(), c.nStartFn == 3 ? -1 : c.nStartFn);
        if (c.nFunction >= 0)
            model.SetFunctionIndex(c.nFunction);
        model.SetInterpolationIndex(c.nInterp);
        model.SetDimensionRadio(c.nDim);
        EXPECT_EQ(model.States().bImageCombo, c.nDim != 0);
        model.SelectImage(c.nSelect);
        model.SetNoiseRadio(2);
        EXPECT_EQ(model.Ok(), c.result) << c.nDim;
        if (c.result == tRegOkResult::Stay) {
            EXPECT_EQ(scene.env.boxes.size(), 1u);
            continue;
        }
        EXPECT_EQ(model.Action(), 1);
        EXPECT_EQ(model.Mode(), 0);
        EXPECT_EQ(model.Choices().nDisplaceFn, c.nFnAfter);
        EXPECT_EQ(model.Choices().nInterpolation, c.nInterp + 1);
        EXPECT_EQ(model.Choices().nDimensionSpec, c.nDim);
        EXPECT_EQ(model.Choices().block.m_nNoiseCompensation, 2);
        if (c.nDim == 0) {
            EXPECT_EQ(model.MatchedDocument(), nullptr);
        } else {
            // Both references are named "frame.fit": the entry's document
            // is taken, not the first of that name.
            EXPECT_EQ(model.MatchedDocument(), c.nSelect == 1 ? &scene.ref2 : &scene.ref1);
        }
    }
}

TEST(RegisterParmsModel, MultipleSourceSaveDirectoryRulesAndChecks)
{
    CTempDir tmp;
    const std::string strFile = (tmp / "afile").string();
    std::ofstream(strFile) << "x";

    CFakeRegEnv env;
    CFakeDoc a{"a.fit", 0};
    env.Add(a, env.AddGroup("Only"));
    env.strWorkingDir = tmp.Path().string() + "/.";
    CRegisterParmsModel model(env, a, Choices(0, 1, 0), false, true, true);
    EXPECT_EQ(model.Bulk().strSourceDir, env.strWorkingDir);
    EXPECT_TRUE(model.States().bSaveCheck);
    EXPECT_FALSE(model.States().bSaveDir);
    EXPECT_TRUE(model.States().bApplyRawParms);
    EXPECT_TRUE(model.States().bRegister) << "the rules decide once they have run, busy or not";

    // Save with an empty directory: Register is disabled and OK refused.
    model.EditBulk().bSave = true;
    model.EditBulk().strSaveDir.clear();
    model.BulkChanged();
    EXPECT_TRUE(model.States().bSaveDir);
    EXPECT_FALSE(model.States().bCloseAndRelease);
    EXPECT_FALSE(model.States().bRegister);
    EXPECT_EQ(model.Ok(), tRegOkResult::Stay);

    // A file of that name.
    model.EditBulk().strSaveDir = strFile;
    model.BulkChanged();
    EXPECT_TRUE(model.States().bRegister);
    EXPECT_EQ(model.Ok(), tRegOkResult::Stay);
    ASSERT_EQ(env.boxes.size(), 1u);
    EXPECT_EQ(env.boxes[0], "Save directory name \"" + strFile + "\" conflicts with the name of an existing file");

    // A missing directory: No keeps the dialog, Yes creates it with its parents.
    const std::string strNew = (tmp / "out" / "registered").string();
    model.EditBulk().strSaveDir = strNew;
    env.nAnswer = MbIdNo;
    EXPECT_EQ(model.Ok(), tRegOkResult::Stay);
    EXPECT_EQ(env.boxes.back(), "Directory \"" + strNew + "\" does not exist. Do you want to create it?");
    env.nAnswer = MbIdYes;
    model.EditBulk().bRelease = true;
    EXPECT_EQ(model.Ok(), tRegOkResult::Done);
    EXPECT_TRUE(std::filesystem::is_directory(strNew));
    EXPECT_TRUE(model.Bulk().bRelease);
    EXPECT_EQ(model.Mode(), 1);
    // The source directory is normalised and becomes the working directory.
    EXPECT_EQ(env.strWorkingDir, tmp.Path().string() + "/");

    // A directory that cannot be made under a file.
    model.EditBulk().strSaveDir = strFile + "/sub";
    const size_t nBoxes = env.boxes.size();
    EXPECT_EQ(model.Ok(), tRegOkResult::Stay);
    EXPECT_EQ(env.boxes.back(), kRegCreateDirFailed);
    EXPECT_EQ(env.boxes.size(), nBoxes + 2);

    // Without save, the release and close options are cleared.
    model.EditBulk().bSave = false;
    model.EditBulk().bCloseRegistered = true;
    EXPECT_EQ(model.Ok(), tRegOkResult::Done);
    EXPECT_FALSE(model.Bulk().bRelease);
    EXPECT_FALSE(model.Bulk().bCloseRegistered);
}

}  // namespace
