/*
 * Checks how CRegisterDlgGroups answers group questions by combining the images array, the open
 * documents and the group of each image index. One fake supplies the last two, and CEnv fills in
 * the remaining virtuals so that the class can be instantiated.
 */
#include "app/dialogs/RegisterDlgSources.h"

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
    // Unchecked lookup: imageGroups needs an entry for each image index in use.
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

TEST(RegisterDlgSources, GroupsAndImagesFromTheImagesArray)
{
    CImagesAry images;
    images.ReadGroupsFile("/nonexistent/QuenMark.ini");  // the built-in groups
    const int nM31 = images.FindOrAddGroup("M31");
    const int nM42 = images.FindOrAddGroup("M42");
    CFakeProgram program;
    CFakeDoc a{"a.fit", 0}, b{"b.fit", 1}, c{"c.fit", 2};
    c.m_bData = false;  // released
    program.docs = {&a, &b, &c};
    program.imageGroups = {nM31, nM42, nM42};
    // The program is passed twice, once for each interface. The environment reads it on each
    // query, so the regrouping further down takes effect without a new environment.
    CEnv env(images, program, program);
    EXPECT_EQ(env.GroupName(nM42), "M42");
    EXPECT_EQ(env.GroupName(99), "");
    EXPECT_EQ(env.FindGroup("M31"), nM31);
    EXPECT_EQ(env.GroupOf(b), nM42);
    // The third document also belongs to M42 but is left out because its data is released.
    EXPECT_EQ(env.ImagesOfGroup(nM42), (CAppDocLst{&b}));
    EXPECT_TRUE(env.ImagesOutsideGroup(a));
    program.imageGroups = {nM31, nM31, nM31};
    EXPECT_FALSE(env.ImagesOutsideGroup(a));
}

}  // namespace
