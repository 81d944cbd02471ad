// Dispatcher task throughput: how many small tasks per second cross threads.
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <latch>

namespace {

using yq::Dispatcher;

// Tasks posted from one thread and run by a thread dispatcher.
void BM_ThreadDispatcherRunAsync(benchmark::State& state) {
    Dispatcher d("bench", Dispatcher::kThread);
    d.RunThread({}, {}, {});
    const auto batch = state.range(0);
    std::atomic<std::int64_t> counter{0};
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i)
            d.RunAsync("bench task", [&] { counter.fetch_add(1, std::memory_order_relaxed); });
        d.RunSync("bench fence", [] {}); // the batch has run when this returns
    }
    d.Stop(false);
    d.Join();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ThreadDispatcherRunAsync)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

// Tasks queued on an update-phase dispatcher and run by its phase thread.
void BM_UpdatePhaseRunQueue(benchmark::State& state) {
    Dispatcher d("bench update", Dispatcher::kUpdatePhase);
    d.BindToCallingThread();
    const auto batch = state.range(0);
    std::int64_t counter = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i)
            d.RunAsync("bench task", [&] { ++counter; });
        yq::DispatcherPhaseScope phase(d);
        d.RunQueueOnThisThread();
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_UpdatePhaseRunQueue)->Arg(64)->Arg(1024);

// One synchronous call from a foreign thread: queue, run, signal, wake.
void BM_ThreadDispatcherRunSyncRoundTrip(benchmark::State& state) {
    Dispatcher d("bench", Dispatcher::kThread);
    d.RunThread({}, {}, {});
    for (auto _ : state)
        d.RunSync("bench sync", [] {});
    d.Stop(false);
    d.Join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadDispatcherRunSyncRoundTrip)->UseRealTime();

// Tasks spread over a pool's workers.
void BM_ThreadPoolPost(benchmark::State& state) {
    yq::ThreadPool pool(2, "BenchPool");
    const auto batch = state.range(0);
    for (auto _ : state) {
        std::latch done(batch);
        for (std::int64_t i = 0; i < batch; ++i)
            pool.Post([&] { done.count_down(); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ThreadPoolPost)->Arg(1024)->UseRealTime();

} // namespace
