/*
 * Checks how AppendOpenSteps turns open steps into script content. A step with a quoted path
 * becomes an Open command in the processor's sequence, while a step that carries a document
 * already open yields no command and is bound in the identifier table instead. The callback
 * translates that document's address into the data object the table stores.
 */
#include "app/FileCommandsScript.h"
#include "tests/scripts/ScriptIDLookup.h"

#include "tests/scripts/ScriptTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Only the identity of a bound document matters here.
class BoundDoc : public IFileCmdDoc {
public:
    std::string Name() const override { return "Result_1"; }
    std::string PathName() const override { return {}; }
    tImageFileType FileType() const override { return ImageFileFITS; }
    bool IsCameraRaw() const override { return false; }
    bool IsBayer() const override { return false; }
    bool IsModified() const override { return true; }
    bool HasScriptMark() const override { return false; }
    bool IsDataPresent() const override { return true; }
    bool ReloadImageData() override { return true; }
    void SetSaveOptions(int, int, int) override {}
    void SaveToDirectory(const std::filesystem::path&) override {}
};

}  // namespace

TEST(OpenStepsSequence, CommandsAndBoundIdentifiers)
{
    CFakeScriptHost host;
    CScriptProcessor proc(host);
    // With no steps the call reports false and adds nothing, which the count of one command
    // further down confirms, since the same processor is used.
    EXPECT_FALSE(AppendOpenSteps(proc, {}, {}));

    BoundDoc bound;
    CQuenMarkDocData data;
    tOpenSteps steps;
    // The integers become the command's parameters; the four texts follow the path as further
    // operands, in this order.
    steps.steps.push_back({"_Img1_", "\"/d/a.fit\"", nullptr, {0, 0, 3}, {"1", "1.5", "1", "1.5"}});
    steps.steps.push_back({"_Img2_", "", &bound, {}, {}});
    ASSERT_TRUE(AppendOpenSteps(proc, steps, [&](IFileCmdDoc* p) { return p == &bound ? &data : nullptr; }));

    ASSERT_EQ(proc.m_CmdSeq.size(), 1u);
    const CScriptCmd& cmd = *proc.m_CmdSeq.front();
    EXPECT_EQ(cmd.m_strName, "Open");
    EXPECT_EQ(cmd.m_strResultIDs[0], "_Img1_");
    EXPECT_EQ(cmd.m_OperandTexts, (std::vector<std::string>{"\"/d/a.fit\"", "1", "1.5", "1", "1.5"}));
    EXPECT_EQ(cmd.m_Parms, (std::vector<std::int32_t>{0, 0, 3}));
    // Both identifiers are declared in step order, although only the first has a command that will
    // produce its image.
    EXPECT_EQ(proc.m_DeclaredIDs, (std::vector<std::string>{"_Img1_", "_Img2_"}));
    EXPECT_EQ(DocOfID(proc.m_IDRecs, "_Img2_"), &data);
}
