// The registration dialog's choices turned into the Register launch's
// answer, and back into the dialog's starting choices.

#include "operations/launch/RegisterAnswer.h"

#include "tests/operations/LaunchFakes.h"
#include "tests/app/FakeRegEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The scene of the dialog's tests with a launch document for each of its
// documents.
struct RegisterAnswer : ::testing::Test {
    tScene scene;
    FakeLaunchDoc source{"m31_a.fit"}, ref1{"frame.fit"}, ref2{"frame.fit"}, orion{"orion.fit"};
    // The keys are the addresses of the dialog's documents, which keeps ref1 and ref2 apart
    // although both are titled "frame.fit".
    std::map<IAppDocument*, ILaunchDoc*> docs{
        {&scene.source, &source}, {&scene.ref1, &ref1}, {&scene.ref2, &ref2}, {&scene.orion, &orion}};
    // The lookup reads the map at the time of the call, so a test may add documents after the
    // fixture is built. An unknown document gives null.
    std::function<ILaunchDoc*(IAppDocument*)> docOf = [this](IAppDocument* p) {
        const auto it = docs.find(p);
        return it == docs.end() ? nullptr : it->second;
    };

    // The launch source is placed in the M31 group, the group the directory page's answer is
    // expected to name.
    RegisterAnswer() { source.nGroup = scene.nM31; }

    // The group must be in the model's list: for a missing one this returns the list's size, which
    // is one past the last valid index.
    int GroupIndex(const CRegisterParmsModel& m, int nGroup)
    {
        const auto& groups = m.GroupList();
        return static_cast<int>(std::find(groups.begin(), groups.end(), nGroup) - groups.begin());
    }
    // An answer filled with values the dialog must replace.
    static tRegisterAnswer Stale()
    {
        tRegisterAnswer a;
        a.nRefGroup = 99;
        a.bClose = a.bMultiple = a.bDirectory = a.bSuppress = true;
        a.values = {5, 2, 3, false, 2};
        a.bulk.strDest = "/stale/";
        return a;
    }
};

TEST_F(RegisterAnswer, SingleSourceGivesTheGroupTheMatchedImageAndTheChoices)
{
    CRegisterParmsModel m(scene.env, scene.source, Choices(0, 1, 0), true);
    m.SetActivePage(tRegPage::Single);
    m.ChooseGroup(GroupIndex(m, scene.nM42));
    m.SetFunctionIndex(1);
    m.SetInterpolationIndex(1);
    m.SetNoiseRadio(2);
    m.SetIgnorePrevious(false);
    m.SetDimensionRadio(3);
    // The second of two images of the same name: the entry's own document.
    const auto& images = m.ImageEntries();
    // The search goes by document address, since a search by title could stop at ref1. The check
    // that follows keeps the end iterator from becoming an index.
    const auto it =
        std::find_if(images.begin(), images.end(), [&](const tRegImageEntry& e) { return e.pDoc == &scene.ref2; });
    ASSERT_NE(it, images.end());
    m.SelectImage(static_cast<int>(it - images.begin()));
    m.SetCloseSource(true);
    m.SetMultiView(false);
    ASSERT_EQ(m.Ok(), tRegOkResult::Done);

    tRegisterAnswer a = Stale();
    RegisterAnswerFromDialog(m, source, docOf, a);
    EXPECT_FALSE(a.bDirectory);
    EXPECT_EQ(a.nRefGroup, scene.nM42);
    EXPECT_EQ(a.pGeometry, &ref2);
    EXPECT_EQ(a.pDisplay, nullptr);
    EXPECT_TRUE(a.bClose);
    EXPECT_FALSE(a.bMultiple);
    EXPECT_FALSE(a.bSuppress);
    EXPECT_EQ(a.values.nFunction, 1);
    // Position 1 of the interpolation list arrives as the number 2, whereas position 1 of the
    // function list stays 1.
    EXPECT_EQ(a.values.nInterpolation, 2);
    EXPECT_EQ(a.values.nNoise, 2);
    EXPECT_FALSE(a.values.bIgnorePrevious);
    EXPECT_EQ(a.values.nDimMode, 3);
    // The whole bulk request is back at its defaults, so the stale destination cannot survive into
    // a single registration.
    EXPECT_EQ(a.bulk, tBulkData{});
}

TEST_F(RegisterAnswer, DisplayShowsTheEarlierResultOnly)
{
    CFakeDoc earlier{"m31_a_reg.fit", 9};
    FakeLaunchDoc earlierDoc{"m31_a_reg.fit"};
    // The earlier result needs its own map entry, or docOf would return null for it and the answer
    // could not name a document to display.
    docs[&earlier] = &earlierDoc;
    scene.env.results.push_back({&earlier, scene.nM42, scene.nM42, Choices(1, 2, 0)});
    CRegisterParmsModel m(scene.env, scene.source, Choices(0, 1, 0), true);
    m.SetActivePage(tRegPage::Single);
    m.ChooseGroup(GroupIndex(m, scene.nM42));
    ASSERT_EQ(m.EarlierResults().size(), 1u);
    m.SelectResult(0);
    // The dialog is left through DisplayResult instead of Ok, so the answer carries a document to
    // show and no reference image to register against.
    ASSERT_TRUE(m.DisplayResult());

    tRegisterAnswer a = Stale();
    RegisterAnswerFromDialog(m, source, docOf, a);
    EXPECT_EQ(a.pDisplay, &earlierDoc);
    EXPECT_FALSE(a.bDirectory);
    EXPECT_EQ(a.pGeometry, nullptr);
}

TEST_F(RegisterAnswer, DirectoryPageFillsTheBulkRequest)
{
    CTempDir dir;
    // Each flag is switched off once while the other stays on, so that a false in the answer can
    // be traced to one cause.
    const struct {
        bool bSave, bRawAllowed;
    } kCases[] = {{true, true}, {true, false}, {false, true}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(testing::Message() << "save " << k.bSave << " raw " << k.bRawAllowed);
        CRegisterParmsModel m(scene.env, scene.source, Choices(0, 1, 0), false, false, k.bRawAllowed);
        m.SetActivePage(tRegPage::Bulk);
        CRegisterParmsModel::tBulk& b = m.EditBulk();
        b.bSave = k.bSave;
        b.strSaveDir = (dir / "out").string();
        b.strSourceDir = dir.Path().string();
        // The options are ticked in each case, also where they cannot take effect; a false in the
        // answer therefore comes from the rules and not from the input.
        b.bRelease = b.bCloseRegistered = b.bSubdirectories = b.bSuppressMessages = true;
        b.bApplyRawParms = true;
        // The fields were written directly through the reference, so the model has to be told of
        // the change before OK.
        m.BulkChanged();
        ASSERT_EQ(m.Ok(), tRegOkResult::Done);

        tRegisterAnswer a = Stale();
        RegisterAnswerFromDialog(m, source, docOf, a);
        EXPECT_TRUE(a.bDirectory);
        EXPECT_EQ(a.nRefGroup, scene.nM31);
        EXPECT_TRUE(a.bSuppress);
        // The close choice of the single page must be cleared here; closing the registered images
        // is carried by bulk.bCloseDone instead.
        EXPECT_FALSE(a.bClose);
        EXPECT_EQ(a.bulk.pFrame, &source);
        EXPECT_EQ(a.bulk.bSave, k.bSave);
        // Without saving, the destination is left empty although the dialog still holds a
        // directory.
        EXPECT_EQ(a.bulk.strDest, k.bSave ? (dir / "out").string() : std::string());
        EXPECT_EQ(a.bulk.strSource, m.Bulk().strSourceDir);
        EXPECT_TRUE(a.bulk.bSubdirs);
        // Closing and releasing the registered images need them saved.
        EXPECT_EQ(a.bulk.bCloseDone, k.bSave);
        EXPECT_EQ(a.bulk.bReleaseData, k.bSave);
        // The group's raw parameters only when they agree.
        EXPECT_EQ(a.bulk.bApplyRaw, k.bRawAllowed);
    }
}

TEST_F(RegisterAnswer, TheDialogStartsFromTheImagesValues)
{
    tRegisterAnswer a;
    a.values = {1, 2, 3, false, 2};
    tRegisterDevParms block;
    // The number of stars is no part of the answer's values, so it must come through unchanged
    // from the block, while the noise and ignore choices in that block are overwritten from the
    // answer.
    block.m_nNbrStars = 7;
    const tRegChoices c = RegisterDialogChoices(a, block);
    EXPECT_EQ(c.nDisplaceFn, 1);
    EXPECT_EQ(c.nInterpolation, 2);
    EXPECT_EQ(c.nDimensionSpec, 3);
    EXPECT_EQ(c.block.m_bIgnorePrevious, 0);
    EXPECT_EQ(c.block.m_nNoiseCompensation, 2);
    EXPECT_EQ(c.block.m_nNbrStars, 7);

    // And OK without a change gives them back.
    CRegisterParmsModel m(scene.env, scene.source, c, false);
    m.SetActivePage(tRegPage::Single);
    // The model was not given the group or the image by the choices, so both are selected here
    // before OK; the first image of this group is expected to be orion.fit.
    m.ChooseGroup(GroupIndex(m, scene.nOrion));
    m.SelectImage(0);
    ASSERT_EQ(m.Ok(), tRegOkResult::Done);
    // This answer starts from its defaults and not from the values in a, so a match below shows
    // that they travelled through the dialog.
    tRegisterAnswer back;
    RegisterAnswerFromDialog(m, source, docOf, back);
    EXPECT_EQ(back.values.nFunction, 1);
    EXPECT_EQ(back.values.nInterpolation, 2);
    EXPECT_EQ(back.values.nDimMode, 3);
    EXPECT_FALSE(back.values.bIgnorePrevious);
    EXPECT_EQ(back.values.nNoise, 2);
    EXPECT_EQ(back.pGeometry, &orion);
}

}  // namespace
