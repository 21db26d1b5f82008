// The GUI side of a script's requests: Open with its parameters and its
// failure, and Save As of an image whose data cannot be made present.

#include "app/ui/ScriptRequests.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/documents/DocModelFakes.h"
#include "tests/support/TempDir.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/docmdi.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CScriptSink : public IScriptRequestSink {
public:
    int m_nResult = 0;
    int m_nContinues = 0;
    std::vector<CQuenMarkDoc*> m_Docs;

    int RequestResult() const override { return m_nResult; }
    void SetRequestResult(int nResult) override { m_nResult = nResult; }
    void AddScriptDoc(CQuenMarkDoc& doc) override { m_Docs.push_back(&doc); }
    void ContinueScript() override { ++m_nContinues; }
};

class ScriptRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pManager = std::make_unique<CQuenMarkDocManager>(m_World.Services(), [] { return std::string(";.nef"); });
        m_pFrame = new wxDocMDIParentFrame(m_pManager.get(), nullptr, wxID_ANY, "QuenMark");
        m_pManager->SetParentFrame(m_pFrame);
        // The program's settings, as the application and its documents read them.
        m_Model.m_Settings.nFITSAxisOrigin = 1;
        m_World.app.m_Settings.nFITSAxisOrigin = 1;
    }
    void TearDown() override
    {
        m_pManager->Clear(true);
        PumpFor(20ms);
        m_pFrame->Destroy();
        PumpFor(20ms);
        m_pManager.reset();
    }

    docfakes::tDocWorld m_World;
    CTempDir m_Dir;
    CAppModel m_Model;
    CScriptSink m_Script;
    std::unique_ptr<CQuenMarkDocManager> m_pManager;
    wxDocMDIParentFrame* m_pFrame = nullptr;
};

}  // namespace

TEST_F(ScriptRequests, OpenTakesTheSettingsAndJoinsTheScriptsDocuments)
{
    WriteSmallFits(m_Dir / "light.fit");
    CScriptRequests requests(*m_pManager, m_Model, m_Script);
    requests.Open(-1, (m_Dir / "light.fit").string());
    ASSERT_EQ(m_Script.m_Docs.size(), 1u);
    EXPECT_EQ(m_Script.m_Docs[0]->Model().m_PathName, m_Dir / "light.fit");
    EXPECT_EQ(m_Script.m_nResult, 0);
    EXPECT_EQ(m_Script.m_nContinues, 1);
    EXPECT_EQ(m_Script.m_Docs[0]->Model().m_FITSParms.m_nAxisOrigin, 1);
}

TEST_F(ScriptRequests, AFailedOpenKeepsAnEarlierResult)
{
    CScriptRequests requests(*m_pManager, m_Model, m_Script);
    requests.Open(2, (m_Dir / "missing.fit").string());
    EXPECT_TRUE(m_Script.m_Docs.empty());
    EXPECT_EQ(m_Script.m_nResult, 2);
    EXPECT_EQ(m_Script.m_nContinues, 1) << "the script goes on";

    m_Script.m_nResult = 3;
    requests.Open(2, (m_Dir / "missing.fit").string());
    EXPECT_EQ(m_Script.m_nResult, 3) << "an earlier failure stands";
    EXPECT_EQ(m_Script.m_nContinues, 2);
}

// A script's Open parameters (its image type and operands) hold for its own
// file: neither an Open that read its file nor one that failed leaves them
// for the opens that follow, which read light frames with the settings.
TEST_F(ScriptRequests, TheScriptsOpenParametersDoNotReachTheNextOpen)
{
    WriteSmallFits(m_Dir / "dark.fit");
    WriteSmallFits(m_Dir / "light.fit");
    WriteSmallFits(m_Dir / "second.fit");
    CScriptRequests requests(*m_pManager, m_Model, m_Script);
    // Origin operand 1: the first row at the top, against the settings' bottom.
    requests.Open(ImgDarkFrame, (m_Dir / "dark.fit").string(), tScriptOperands{{1, 0, 0}, {}});
    ASSERT_EQ(m_Script.m_Docs.size(), 1u);
    EXPECT_EQ(m_Script.m_Docs[0]->Model().m_pImageData->m_nImageType, ImgDarkFrame);
    EXPECT_EQ(m_Script.m_Docs[0]->Model().m_FITSParms.m_nAxisOrigin, 0);
    requests.Open(ImgFlatField, (m_Dir / "missing.fit").string(), tScriptOperands{{1, 0, 0}, {}});
    EXPECT_EQ(m_Script.m_nResult, 2);
    EXPECT_FALSE(m_pManager->TakeOpenRequest().has_value());

    const std::vector<wxDocument*> plain = m_pManager->OpenFiles({(m_Dir / "light.fit").string()});
    ASSERT_EQ(plain.size(), 1u);
    const CQuenMarkDocModel& light = static_cast<CQuenMarkDoc*>(plain[0])->Model();
    EXPECT_EQ(light.m_pImageData->m_nImageType, ImgNormal);
    EXPECT_EQ(light.m_FITSParms.m_nAxisOrigin, 1);

    // An open with a request of its own (as File > Open makes one) takes
    // only what that request says.
    tOpenRequest dialog;
    dialog.fitsParms = FITSParmsFromSettings(m_Model.m_Settings);
    wxDocument* pSecond = m_pManager->OpenFile((m_Dir / "second.fit").string(), dialog);
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(static_cast<CQuenMarkDoc*>(pSecond)->Model().m_pImageData->m_nImageType, ImgNormal);
    EXPECT_EQ(static_cast<CQuenMarkDoc*>(pSecond)->Model().m_FITSParms.m_nAxisOrigin, 1);
}

TEST_F(ScriptRequests, SaveAsOfDataThatCannotComeBackSavesNothing)
{
    const fs::path source = m_Dir / "frame.fit";
    WriteSmallFits(source);
    CScriptRequests requests(*m_pManager, m_Model, m_Script);
    requests.Open(-1, source.string());
    ASSERT_EQ(m_Script.m_Docs.size(), 1u);
    CQuenMarkDoc& doc = *m_Script.m_Docs[0];

    requests.Release(doc);
    fs::remove(source);  // the released pixels cannot be read again
    const fs::path target = m_Dir / "copy.fit";
    EXPECT_EQ(requests.SaveAs(doc, target.string()), 1);
    EXPECT_FALSE(fs::exists(target));
}
