// The update worker's costs: one owner request round trip (worker posts, frame
// thread serves) against a bare condition-variable ping-pong (goal: within 1.5x),
// and a frame loop with a 4 ms update and a 4 ms replay, overlapped through the
// worker against run one after the other (goal: overlap period at most 0.8x).

#include "Studio/App/UpdateWorker.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace yq::studio;

void Nothing(void*) {}

bool Serve(void*, const OwnerRequest& r) {
    if (r.callback)
        r.callback(r.callbackArgument);
    return true;
}

void BM_OwnerRequestRoundTrip(benchmark::State& state) {
    OwnerRequestChannel channel;
    std::atomic<bool> stop{false};
    int argument = 0;
    std::thread owner([&] {
        while (!stop) {
            channel.WaitForRequestOr([&] { return !stop.load(); });
            channel.ServeOne(&Serve, nullptr);
        }
    });
    OwnerRequest request;
    request.requiresActive = false;
    request.callback = &Nothing;
    request.callbackArgument = &argument;
    for (auto _ : state)
        benchmark::DoNotOptimize(channel.Post(request));
    stop = true;
    channel.WakeAll();
    owner.join();
}
BENCHMARK(BM_OwnerRequestRoundTrip)->UseRealTime();

void BM_ConditionVariablePingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable condition;
    int turn = 0; // 1: the owner's, 2: answered
    bool stop = false;
    std::thread owner([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            condition.wait(lock, [&] { return turn == 1 || stop; });
            if (stop)
                return;
            turn = 2;
            condition.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(mutex);
        turn = 1;
        condition.notify_all();
        condition.wait(lock, [&] { return turn == 2; });
        turn = 0;
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    condition.notify_all();
    owner.join();
}
BENCHMARK(BM_ConditionVariablePingPong)->UseRealTime();

constexpr auto kLoad = std::chrono::milliseconds(4);

void Load() {
    // Busy work, as an update or a replay is: a sleeping thread would hide the cost
    // of running both on one core.
    const auto end = std::chrono::steady_clock::now() + kLoad;
    while (std::chrono::steady_clock::now() < end) {
    }
}

void Update(void*) { Load(); }
void Wake(void* p) { static_cast<OwnerRequestChannel*>(p)->WakeAll(); }

// One frame a turn: range 0 runs update then replay; range 1 hands the update to the
// worker and replays the previous frame meanwhile.
void BM_FrameLoopWithUpdateLoad(benchmark::State& state) {
    const bool overlap = state.range(0) != 0;
    UpdateWorker worker;
    OwnerRequestChannel channel;
    if (overlap)
        worker.Start(&Update, nullptr, &Wake, &channel);
    for (auto _ : state) {
        if (!overlap) {
            Load(); // update
            Load(); // replay and present
            continue;
        }
        worker.Handoff();
        Load(); // the previous frame's replay and present
        channel.WaitForRequestOr([&] {
            const std::uint8_t s = worker.GetState();
            return s != UpdateWorker::Done && s != UpdateWorker::Failed && s != UpdateWorker::Idle;
        });
        worker.Rearm();
    }
    worker.Stop();
    state.SetLabel(overlap ? "overlap" : "synchronous");
}
BENCHMARK(BM_FrameLoopWithUpdateLoad)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
