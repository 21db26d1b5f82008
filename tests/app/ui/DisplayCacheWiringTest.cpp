// The display-cache thread in the program: it lives from start-up to
// shut-down, and the application's services stop its pass for any thread
// that is about to change what the pass reads.

#include "app/GuiHandOver.h"
#include "app/ui/GuiAppServices.h"
#include "tests/app/ui/ProgramRun.h"
#include "tests/app/ui/SmallImages.h"
#include "tests/support/ui/UiTest.h"
#include "tests/view/ViewTestImages.h"
#include "view/DisplayCache.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace program_run;

// The names of a process's threads.
std::set<std::string> ThreadNames(pid_t nPid)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(nPid) + "/task", ec)) {
        std::ifstream in(entry.path() / "comm");
        std::string strName;
        std::getline(in, strName);
        names.insert(strName);
    }
    return names;
}

}  // namespace

TEST(DisplayCacheProgram, TheThreadRunsFromStartUpToShutDown)
{
    const fs::path home = NewHome("display-cache");
    const fs::path image = fs::path(TestHome()) / "display-cache.fit";
    WriteSmallFits(image, 64, 48);
    CProgram program(home, {image.string()});
    ASSERT_TRUE(WaitUntilUp(home, program)) << program.Err();
    EXPECT_EQ(ThreadNames(program.Pid()).count("qm-dispcache"), 1u);
    // Shut-down ends and joins it: the program ends in its own order.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Err();
}

TEST(DisplayCacheWiringThreads, TheServicesStopAPassForAnyThreadAndWaitWhenAsked)
{
    auto raw = viewtest::MakeImage(1, 16, 3000, 600, 0);
    raw->m_pMx->m_bDisplayCache = true;
    raw->SetDisplayLevels(true);
    ASSERT_TRUE(raw->m_pMx->HasCacheBytes());
    CDisplayCacheThread thread;
    CGuiHandOver handOver;
    CGuiAppServices::tHooks hooks;
    hooks.stopCachePass = [&thread](bool bWait) { thread.StopPass(bWait); };
    CGuiAppServices services(handOver, std::move(hooks));

    for (int i = 0; i < 10; ++i) {
        raw->m_pMx->ClearDisplayCache();
        ASSERT_TRUE(thread.StartPass({raw.get()}));
        // A worker about to free what the pass reads stops it and waits.
        std::thread worker([&services] { services.StopDisplayCachePass(true); });
        worker.join();
        EXPECT_TRUE(thread.IsIdle());
        const int nMarker = raw->m_pMx->m_nCachedRow.load();
        std::this_thread::sleep_for(2ms);
        EXPECT_EQ(raw->m_pMx->m_nCachedRow.load(), nMarker) << "the pass went on after the stop";
    }
    // Without a thread to stop, the services do nothing.
    CGuiAppServices bare(handOver, CGuiAppServices::tHooks{});
    bare.StopDisplayCachePass(true);
}
