#pragma once

// The program's own application object started in this test process (its
// HOME is the test's), for tests that drive the program's windows and
// commands: starting and stopping it, and the fixture that keeps one for a
// whole test suite.

#include "app/OpnQueue.h"
#include "app/ui/QuenMarkApp.h"
#include "documents/ui/QuenMarkDoc.h"
#include "documents/ui/QuenMarkDocManager.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace program_fixture {

// Starts a new application object as the program's main would; the test
// program's own application stays the one wx runs. Null when start-up
// failed.
inline CQuenMarkApp* StartProgram()
{
    wxAppConsole* pTestApp = wxApp::GetInstance();
    auto* pApp = new CQuenMarkApp({});
    wxApp::SetInstance(pTestApp);
    if (!pApp->OnInit())
        return nullptr;
    PumpFor(std::chrono::milliseconds(200));
    return pApp;
}

// Shuts the program down as its main does after the event loop. The object
// itself is left: an application object deleted while another one runs
// takes wx's state with it.
inline void StopProgram(CQuenMarkApp*& pApp)
{
    wxAppConsole* pTestApp = wxApp::GetInstance();
    if (pApp != nullptr)
        pApp->Finish();
    pApp = nullptr;
    wxApp::SetInstance(pTestApp);
}

// Closes every open document without asking about changes.
inline void CloseAllDocuments(CQuenMarkApp& app)
{
    for (CQuenMarkDoc* pDoc : app.DocManager()->Documents()) {
        pDoc->Modify(false);
        pDoc->Model().m_bImageModified = pDoc->Model().m_bMetricsModified = false;
        pDoc->DoFileClose();
    }
    PumpFor(std::chrono::milliseconds(50));
}

// Opens files as File > Open does and waits until their images are loaded;
// the documents in the order given, or none when one did not open.
inline std::vector<CQuenMarkDoc*> OpenDocuments(CQuenMarkApp& app, const std::vector<std::filesystem::path>& paths)
{
    std::vector<std::string> names;
    for (const std::filesystem::path& path : paths)
        names.push_back(path.string());
    std::vector<CQuenMarkDoc*> docs;
    for (wxDocument* p : app.DocManager()->OpenFiles(names))
        if (auto* pDoc = dynamic_cast<CQuenMarkDoc*>(p))
            docs.push_back(pDoc);
    if (docs.size() != paths.size())
        return {};
    if (!PumpUntil([&docs] {
            for (CQuenMarkDoc* pDoc : docs)
                if (!pDoc->Model().m_bImageLoaded)
                    return false;
            return true;
        }))
        return {};
    PumpFor(std::chrono::milliseconds(50));
    return docs;
}

}  // namespace program_fixture

// A test suite that shares one running program: started before its first
// test, shut down after its last; each test ends with the queue idle and
// every document closed.
class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pApp = program_fixture::StartProgram();
        s_bUp = s_pApp != nullptr;
    }
    static void TearDownTestSuite()
    {
        if (s_bUp)
            program_fixture::StopProgram(s_pApp);
        s_pApp = nullptr;
        s_bUp = false;
    }
    void SetUp() override { ASSERT_TRUE(s_bUp) << "the program did not start"; }
    void TearDown() override
    {
        if (!s_bUp)
            return;
        PumpUntil([] { return s_pApp->OperationQueue()->IsIdle(); });
        program_fixture::CloseAllDocuments(*s_pApp);
    }

    static std::vector<CQuenMarkDoc*> Docs() { return s_pApp->DocManager()->Documents(); }
    // One file opened and loaded, or null.
    static CQuenMarkDoc* Open(const std::filesystem::path& path)
    {
        const std::vector<CQuenMarkDoc*> docs = program_fixture::OpenDocuments(*s_pApp, {path});
        return docs.empty() ? nullptr : docs.front();
    }

    inline static CQuenMarkApp* s_pApp = nullptr;
    inline static bool s_bUp = false;
};
