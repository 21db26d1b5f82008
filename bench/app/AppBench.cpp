// The worker control's costs: the interrupt check that every row of every
// operation makes, how soon a pause takes hold, and what a flood of row
// progress from many threads costs the GUI thread.

#include "app/GuiHandOver.h"
#include "app/GuiMsgSink.h"
#include "control/OpnRunner.h"
#include "tests/support/QueueProbes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

tOpnThreadParms& SharedParms()
{
    static tOpnThreadParms parms;
    static const bool bReady = [] {
        parms.ResetForStart(false);
        return true;
    }();
    (void)bReady;
    return parms;
}

// The check with nothing requested, from 1 to 32 threads on one block.
void BM_CheckOpnInterrupt(benchmark::State& state)
{
    tOpnThreadParms& parms = SharedParms();
    int nStops = 0;
    for (auto _ : state)
        nStops += parms.CheckOpnInterrupt();
    benchmark::DoNotOptimize(nStops);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckOpnInterrupt)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// Spins for about d, as a row of work does.
void Work(std::chrono::microseconds d)
{
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
    }
}

tOpnResult RowWorker(tOpnThreadParms& parms)
{
    const std::chrono::microseconds row(parms.m_Data.Number());
    while (parms.CheckOpnInterrupt() == 0)
        Work(row);
    return OpnCancelled;
}

// From the pause request to the worker's report that it has stopped, for
// rows of 100 us and 1 ms: at most one row and the wake-up.
void BM_PauseLatency(benchmark::State& state)
{
    const std::int64_t nRowMicros = state.range(0);
    COpnRunner runner;
    tOpnJob job;
    job.type = OpnRegister;
    job.proc = &RowWorker;
    job.data = COpnData(nRowMicros);
    runner.Start(std::move(job), false);
    tOpnThreadParms& parms = runner.Parms();
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(nRowMicros / 3 + 7));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        parms.m_OpnResumeEvent.Reset();
        parms.m_OpnPausedEvent.Reset();
        parms.m_OpnPauseEvent.Set();
        parms.m_OpnPausedEvent.Wait();
        const double dMicros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        samples.push_back(dMicros);
        state.PauseTiming();
        parms.m_OpnPausedEvent.Reset();
        parms.m_OpnPauseEvent.Reset();
        parms.m_OpnResumeEvent.Set();
        state.ResumeTiming();
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        auto at = [&](double q) {
            return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
        };
        state.counters["p50_us"] = at(0.5);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = samples.back();
    }
    parms.m_OpnTerminateEvent.Set();
    runner.Join();
}
BENCHMARK(BM_PauseLatency)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(200);

class CCountingView : public IWorkerMsgHandler {
public:
    void OnWorkerMessage(const tWorkerPayload&) override { ++m_nUpdates; }
    std::int64_t m_nUpdates = 0;
};

// 32 threads post row progress as fast as they can for half a second while
// the GUI thread serves its requests and ticks its 60 Hz timer: GUI updates
// a second, posts a second, and the most requests and progress slots that
// ever waited.
void BM_ProgressFlood(benchmark::State& state)
{
    constexpr int kThreads = 32;
    for (auto _ : state) {
        CGuiHandOver handOver;
        CWorkerMsgRouter router;
        CGuiMsgSink sink(handOver, router);
        CCountingView view;
        const tTargetId nView = NewTargetId();
        router.Add(nView, view);
        std::atomic<bool> bStop{false};
        std::atomic<std::int64_t> nPosts{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::int64_t n = 0;
                for (int r = t; !bStop.load(std::memory_order_relaxed); r += kThreads, ++n)
                    sink.PostMsg({nView, tRowsProgressMsg{r, true}});
                nPosts.fetch_add(n);
            });
        std::size_t nMostPending = 0, nMostSlots = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::milliseconds(500);
        auto nextTick = start;
        while (std::chrono::steady_clock::now() < end) {
            handOver.WaitServing({}, std::chrono::milliseconds(1));
            if (std::chrono::steady_clock::now() >= nextTick) {
                sink.Tick();
                nextTick += std::chrono::microseconds(16667);
            }
            nMostPending = std::max(nMostPending, tQueueProbe::Pending(handOver));
            nMostSlots = std::max(nMostSlots, tQueueProbe::WaitingProgress(sink));
        }
        bStop = true;
        for (std::thread& t : threads)
            t.join();
        const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["gui_updates_per_s"] = static_cast<double>(view.m_nUpdates) / dSeconds;
        state.counters["posts_per_s"] = static_cast<double>(nPosts.load()) / dSeconds;
        state.counters["most_requests_waiting"] = static_cast<double>(nMostPending);
        state.counters["most_progress_slots"] = static_cast<double>(nMostSlots);
    }
}
BENCHMARK(BM_ProgressFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
