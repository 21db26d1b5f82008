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
        m_Model.m_Settings.nFITSAxisOrigin = 1;
        m_Model.m_nOpenImageType = 4;
        m_Model.m_OpenFITSParms.m_nAxisOrigin = 0;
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

TEST_F(ScriptRequests, OpenTakesTheSettingsJoinsTheScriptsDocumentsAndRestoresTheParameters)
{
    WriteSmallFits(m_Dir / "light.fit");
    CScriptRequests requests(*m_pManager, m_Model, m_Script);
    requests.Open(-1, (m_Dir / "light.fit").string());
    ASSERT_EQ(m_Script.m_Docs.size(), 1u);
    EXPECT_EQ(m_Script.m_Docs[0]->Model().m_PathName, m_Dir / "light.fit");
    EXPECT_EQ(m_Script.m_nResult, 0);
    EXPECT_EQ(m_Script.m_nContinues, 1);
    // Afterwards File Open's own parameters are back, as after a failure.
    EXPECT_EQ(m_Model.m_OpenFITSParms.m_nAxisOrigin, 0);
    EXPECT_EQ(m_Model.m_nOpenImageType, 4);
}

TEST_F(ScriptRequests, AFailedOpenRestoresTheParametersAndKeepsAnEarlierResult)
{
    CScriptRequests requests(*m_pManager, m_Model, m_Script);
    requests.Open(2, (m_Dir / "missing.fit").string());
    EXPECT_TRUE(m_Script.m_Docs.empty());
    EXPECT_EQ(m_Script.m_nResult, 2);
    EXPECT_EQ(m_Script.m_nContinues, 1) << "the script goes on";
    EXPECT_EQ(m_Model.m_OpenFITSParms.m_nAxisOrigin, 0);
    EXPECT_EQ(m_Model.m_nOpenImageType, 4);

    m_Script.m_nResult = 3;
    requests.Open(2, (m_Dir / "missing.fit").string());
    EXPECT_EQ(m_Script.m_nResult, 3) << "an earlier failure stands";
    EXPECT_EQ(m_Script.m_nContinues, 2);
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
