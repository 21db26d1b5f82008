// What one request of the script thread costs: a sent request and a query
// carried to the GUI thread, which serves its hand-over queue, and the
// answer carried back.

#include "documents/DocData.h"
#include "app/ScriptThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

// The application's side, answering at once.
class CQuickGui : public IScriptHost {
public:
    void PostRequest(tScriptRequest, CQuenMarkDocData*, int, const std::string&) override {}
    int SendRequest(tScriptRequest, CQuenMarkDocData*, int nArg, const std::string&) override { return nArg & 0; }
    int MessageBox(const std::string&, const std::string&, unsigned) override { return 1; }
    std::vector<CQuenMarkDocData*> CollectDocuments(const CQuenMarkDocData*, int) override { return {}; }
    int GetGroupId(const CQuenMarkDocData&) override { return 2; }
    int FindGroup(const std::string&) override { return -1; }
    int FindOrAddGroup(const std::string&) override { return 2; }
    std::string GetGroupName(int) override { return "Group"; }
    void SetImageGroup(CQuenMarkDocData&, int) override {}
    int DarkFramesGroup() override { return 0; }
    int FlatFieldsGroup() override { return 1; }
    std::string DocFileExt(const CQuenMarkDocData&) override { return "fit"; }
    bool EnsureImageData(CQuenMarkDocData&) override { return true; }
    bool IsDisplayAdjusted(const CQuenMarkDocData&) override { return false; }
    const tCoreSettings& Settings() override { return m_Settings; }
    void ChangeSettings(const tCoreSettings& settings) override { m_Settings = settings; }
    void RestoreDefaultSettings(unsigned) override {}
    void SetBulkNoInterrupt(bool) override {}
    void SetBoxPolicy(unsigned) override {}
    int NextScriptIdNumber() override { return m_nId++; }

private:
    tCoreSettings m_Settings;
    int m_nId = 0;
};

// A GUI thread that serves the hand-over until told to stop. The hand-over
// is made on that thread (which makes it the GUI thread) and outlives it.
class CGuiLoop {
public:
    CGuiLoop()
        : m_Thread([this] {
              m_HandOver.emplace();
              m_bReady.store(true, std::memory_order_release);
              m_HandOver->WaitServingUntil([this] { return m_bQuit.load(std::memory_order_acquire); });
          })
    {
        while (!m_bReady.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~CGuiLoop()
    {
        m_bQuit.store(true, std::memory_order_release);
        m_HandOver->Post([] {});  // wakes the loop at once
        m_Thread.join();
    }
    CGuiHandOver& HandOver() { return *m_HandOver; }

private:
    std::optional<CGuiHandOver> m_HandOver;
    std::atomic<bool> m_bReady{false};
    std::atomic<bool> m_bQuit{false};
    std::thread m_Thread;
};

void BM_SentRequestRoundTrip(benchmark::State& state)
{
    CQuickGui gui;
    CGuiLoop loop;
    CManualResetEvent stop;
    CScriptThreadHost host(gui, loop.HandOver(), stop, {});
    CQuenMarkDocData doc;
    int nSum = 0;
    for (auto _ : state)
        nSum += host.SendRequest(tScriptRequest::Close, &doc, 0, "path/of/image.fit");
    benchmark::DoNotOptimize(nSum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SentRequestRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GroupQueryRoundTrip(benchmark::State& state)
{
    CQuickGui gui;
    CGuiLoop loop;
    CManualResetEvent stop;
    CScriptThreadHost host(gui, loop.HandOver(), stop, {});
    CQuenMarkDocData doc;
    int nSum = 0;
    for (auto _ : state)
        nSum += host.GetGroupId(doc);
    benchmark::DoNotOptimize(nSum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GroupQueryRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
