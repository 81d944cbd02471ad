// 1,024 synthetic platform events a frame: SDL's queue straight into the input state
// (the floor), against the program's path of polling into the bounded event queue,
// taking the queue at the update phase, routing and feeding the input. The goal is
// at most 1.3 times the floor. "allocs/event" counts the hand-off's own allocations
// per event once warm (the goal is 0 for events without texts); the input state's
// own records are outside it and are the same on both paths.

#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"
#include "Studio/App/PlatformQueue.h"
#include "Studio/App/PlatformRouting.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};

} // namespace

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The replacement pair: what the replaced operator new took from malloc goes back to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr int kEventsPerFrame = 1024;

struct NoWindow final : yq::studio::PlatformPollHost {
    void OnDisplayChanged() override {}
    void OnLifecycleEvent(const yq::sdl::Event&) override {}
    void RequestExit(const char*) override {}
    bool WindowHandleEvent(const yq::sdl::Event&) override { return false; }
    void SetWindowMinimized(bool) override {}
};

struct ToInputOnly final : yq::studio::PlatformRouteHost {
    yq::Input* input = nullptr;
    void ReleaseAllHeld() override {
        if (input)
            input->ReleaseAllHeld();
    }
    void OnAppBackground() override {}
    void OnAppForeground() override {}
    void RequestExit(const char*) override {}
    void DeliverWorldLink(const std::string&) override {}
    void ToggleFullScreen() override {}
    void ToInput(const yq::sdl::Event& e) override {
        if (input)
            input->PushPlatformEvent(e);
    }
    void ToClient(const yq::sdl::Event&) override {}
};

void PushFrame() {
    for (int i = 0; i < kEventsPerFrame; ++i) {
        yq::sdl::Event e = yq::sdl::MakeEvent(yq::sdl::EVENT_MOUSE_MOTION);
        e.motion.x = float(i & 511);
        e.motion.y = float(i >> 1);
        yq::sdl::PushEvent(e);
    }
}

struct SdlEvents {
    SdlEvents() { ok = yq::sdl::Init(yq::sdl::INIT_EVENTS); }
    ~SdlEvents() { yq::sdl::Quit(); }
    bool ok = false;
};

void BM_SdlStraightIntoInput(benchmark::State& state) {
    SdlEvents sdl;
    if (!sdl.ok) {
        state.SkipWithError("SDL events unavailable");
        return;
    }
    yq::Input input;
    for (auto _ : state) {
        state.PauseTiming();
        PushFrame();
        state.ResumeTiming();
        input.BeginFrame();
        yq::sdl::Event e;
        while (yq::sdl::PollEvent(&e))
            input.PushPlatformEvent(e);
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerFrame);
}
BENCHMARK(BM_SdlStraightIntoInput)->Unit(benchmark::kMicrosecond);

void HandOff(benchmark::State& state, bool withInput) {
    SdlEvents sdl;
    if (!sdl.ok) {
        state.SkipWithError("SDL events unavailable");
        return;
    }
    yq::Input input;
    yq::studio::BoundedQueue<yq::studio::PlatformEvent> queue(1024, 1 << 20);
    std::vector<yq::studio::PlatformEvent> taken;
    NoWindow window;
    ToInputOnly routes;
    routes.input = withInput ? &input : nullptr;
    std::uint64_t allocations = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PushFrame();
        const bool warm = frames++ > 2;
        g_allocations = 0;
        g_counting = warm;
        state.ResumeTiming();
        yq::studio::PollPlatformEvents(queue, window, 0);
        queue.TakeAll(taken);
        input.BeginFrame();
        yq::studio::RoutePlatformEvents(taken, routes);
        taken.clear();
        state.PauseTiming();
        g_counting = false;
        if (warm)
            allocations += g_allocations.load();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerFrame);
    const double events = double(frames > 3 ? frames - 3 : 1) * kEventsPerFrame;
    state.counters["allocs/event"] = double(allocations) / events;
}

void BM_PollQueueDispatchInput(benchmark::State& state) { HandOff(state, true); }
BENCHMARK(BM_PollQueueDispatchInput)->Unit(benchmark::kMicrosecond);

// The hand-off alone (no input state): its allocations per event.
void BM_PollQueueDispatchOnly(benchmark::State& state) { HandOff(state, false); }
BENCHMARK(BM_PollQueueDispatchOnly)->Unit(benchmark::kMicrosecond);

} // namespace
