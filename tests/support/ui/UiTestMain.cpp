// The main of the test programs with windows. Each run gets a HOME of its
// own (settings, groups file, instance lock), starts wx on the display, and
// fails on any GTK or GLib critical and on any wx assertion, inside a test
// or outside one.

#include "tests/support/ui/UiTest.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

std::string g_strHome;
std::atomic<int> g_nDiagnostics{0};

void Diagnostic(const std::string& strWhat)
{
    ++g_nDiagnostics;
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
        ADD_FAILURE() << strWhat;
    else
        std::fprintf(stderr, "outside a test: %s\n", strWhat.c_str());
}

GLogWriterOutput LogWriter(GLogLevelFlags level, const GLogField* fields, gsize nFields, gpointer data)
{
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
        std::string strMessage = "GLib/GTK critical";
        for (gsize i = 0; i < nFields; ++i) {
            if (std::string(fields[i].key) == "MESSAGE" && fields[i].length < 0)
                strMessage += std::string(": ") + static_cast<const char*>(fields[i].value);
        }
        Diagnostic(strMessage);
    }
    return g_log_writer_default(level, fields, nFields, data);
}

void AssertHandler(const wxString& strFile, int nLine, const wxString& strFunc, const wxString& strCond,
                   const wxString& strMsg)
{
    Diagnostic("wx assertion " + strCond.ToStdString() + " (" + strMsg.ToStdString() + ") in " + strFunc.ToStdString() +
               " at " + strFile.ToStdString() + ":" + std::to_string(nLine));
}

class CTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void MakeOwnHome()
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "qm-ui-test-XXXXXX").string();
    if (mkdtemp(strTemplate.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    g_strHome = strTemplate;
    setenv("HOME", g_strHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_strHome + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_strHome + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_strHome + "/.cache").c_str(), 1);
    // No accessibility bus under Xvfb, and no splash in tests.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("QUENMARK_NO_SPLASH", "1", 1);
}

}  // namespace

const char* TestHome()
{
    return g_strHome.c_str();
}

void PumpFor(std::chrono::milliseconds time)
{
    PumpUntil([] { return false; }, time);
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    wxEventLoopBase* pActive = wxEventLoopBase::GetActive();
    wxGUIEventLoop loop;
    std::unique_ptr<wxEventLoopActivator> pActivator;
    if (pActive == nullptr)
        pActivator = std::make_unique<wxEventLoopActivator>(&loop);
    wxEventLoopBase* pLoop = pActive != nullptr ? pActive : &loop;
    for (;;) {
        while (pLoop->Pending())
            pLoop->Dispatch();
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
        pLoop->ProcessIdle();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        wxMilliSleep(1);
    }
}

int main(int argc, char** argv)
{
    // Listing the tests (as the build does to register them) needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--gtest_list_tests") {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    // The arguments as given, for starting again (gtest takes its own out).
    std::vector<std::string> args(argv, argv + argc);
    MakeOwnHome();
    g_log_set_writer_func(LogWriter, nullptr, nullptr);
    ::testing::InitGoogleTest(&argc, argv);

    wxApp::SetInstance(new CTestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        // A display server that many test programs share now and then
        // refuses a connection when a burst of them start at once; GTK
        // cannot be set up twice in one process, so the program starts
        // again, a few times, a little later each time.
        std::error_code ec;
        std::filesystem::remove_all(g_strHome, ec);
        const char* pszTry = std::getenv("QM_UI_TEST_START_TRY");
        const int nTry = pszTry != nullptr ? std::atoi(pszTry) : 0;
        if (nTry < 5 && std::getenv("DISPLAY") != nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200 * (nTry + 1)));
            setenv("QM_UI_TEST_START_TRY", std::to_string(nTry + 1).c_str(), 1);
            std::vector<char*> again;
            for (std::string& str : args)
                again.push_back(str.data());
            again.push_back(nullptr);
            ::execv("/proc/self/exe", again.data());
        }
        const char* pszDisplay = std::getenv("DISPLAY");
        std::fprintf(stderr, "cannot start wx: is there a display? (DISPLAY=%s, tried %d times)\n",
                     pszDisplay ? pszDisplay : "", nTry + 1);
        return 2;
    }
    wxSetAssertHandler(AssertHandler);

    int nResult = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    std::filesystem::remove_all(g_strHome, ec);
    if (nResult == 0 && g_nDiagnostics.load() != 0)
        nResult = 1;
    return nResult;
}
