#include "app/dialogs/RegisterDlgSources.h"

#include "platform/OpnTypes.h"
#include "tests/app/FakeDocs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Open documents of the FITS template and the group of each image index.
class CFakeProgram : public IDocumentList, public IImageGroupMap {
public:
    CAppDocLst docs;
    std::vector<int> imageGroups;
    CAppDocLst TemplateDocuments(tDocTemplate nTemplate) const override
    {
        return nTemplate == TemplateFITS ? docs : CAppDocLst{};
    }
    int ImageCount() const override { return static_cast<int>(imageGroups.size()); }
    int ImageGroup(int nImageIndex) const override { return imageGroups[nImageIndex]; }
};

// The environment with the application's part filled in trivially.
class CEnv : public CRegisterDlgGroups {
public:
    using CRegisterDlgGroups::CRegisterDlgGroups;
    std::string ImageName(const IAppDocument& doc) const override { return doc.Title(); }
    std::vector<tRegEarlierResult> RegisterResults(const IAppDocument&) const override { return {}; }
    int MessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
    std::string WorkingDirectory() const override { return {}; }
    void SetWorkingDirectory(const std::string&) override {}
};

TEST(RegisterDlgSources, EarlierResultsFromTheHistory)
{
    CFakeProgram program;
    program.imageGroups = {2, 2, 3, 4, 3};
    CFakeDoc source{"src.fit", 0}, other{"other.fit", 1}, r1{"r1.fit", 2}, r2{"r2.fit", 3}, r3{"r3.fit", 4};
    source.m_Parms.m_nDisplaceFn = 1;
    source.m_Parms.m_nRegInterpolation = 2;
    source.m_Parms.m_nRegRectMode = 3;
    source.m_Parms.m_MatchParms.m_nNoiseCompensation = 2;

    COpnArchive history;
    history.AddRec(OpnRegister, &r1, &source, 3);
    source.m_Parms.m_nDisplaceFn = 0;        // the next run used other choices
    history.AddRec(OpnRegister, &r2, &source, 3);
    history.AddRec(OpnRegister, &r3, &other, 3);   // another source
    history.AddRec(OpnRegister, &r3, &source, 3);
    history.RemoveDoc(&r3);                  // closed: its records are no longer valid

    const auto results = CollectRegisterResults(history, source, program);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].pResult, &r2);      // newest first
    EXPECT_EQ(results[0].nResultGroup, 4);
    EXPECT_EQ(results[0].choices.nDisplaceFn, 0);
    EXPECT_EQ(results[1].pResult, &r1);
    EXPECT_EQ(results[1].nReferenceGroup, 3);
    EXPECT_EQ(results[1].nResultGroup, 3);
    EXPECT_EQ(results[1].choices.nDisplaceFn, 1);
    EXPECT_EQ(results[1].choices.nInterpolation, 2);
    EXPECT_EQ(results[1].choices.nDimensionSpec, 3);
    EXPECT_EQ(results[1].choices.block.m_nNoiseCompensation, 2);
}

TEST(RegisterDlgSources, GroupsAndImagesFromTheImagesArray)
{
    CImagesAry images;
    images.ReadGroupsFile("/nonexistent/QuenMark.ini");   // the built-in groups
    const int nM31 = images.AddGroup("M31", GroupSession);
    const int nM42 = images.AddGroup("M42", GroupSession);
    CFakeProgram program;
    CFakeDoc a{"a.fit", 0}, b{"b.fit", 1}, c{"c.fit", 2};
    c.m_bData = false;                       // released
    program.docs = {&a, &b, &c};
    program.imageGroups = {nM31, nM42, nM42};
    CEnv env(images, program, program);
    EXPECT_EQ(env.GroupName(nM42), "M42");
    EXPECT_EQ(env.GroupName(99), "");
    EXPECT_EQ(env.FindGroup("M31"), nM31);
    EXPECT_EQ(env.GroupOf(b), nM42);
    EXPECT_EQ(env.ImagesOfGroup(nM42), (CAppDocLst{&b}));
    EXPECT_TRUE(env.ImagesOutsideGroup(a));
    program.imageGroups = {nM31, nM31, nM31};
    EXPECT_FALSE(env.ImagesOutsideGroup(a));
}

}  // namespace
