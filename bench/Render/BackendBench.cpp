// Resource handles (copy, release, look-up from 1 and 4 threads) and the headless
// Null back end's paced present loop (CPU time over wall time, presents a second).

#include "Render/Backend/Null/BackendNull.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace yq::render {
namespace {

// Times handle operations on one buffer of one process-wide back end, then runs the paced loop on
// back ends of its own. The shared objects are function-local statics, so benchmark threads that
// arrive together still get a single initialisation. Creating the buffer completes the back end
// first, and statics are destroyed in reverse order, so the handle is released while its back end
// still exists.
BackendNull& SharedBackend() {
    static BackendNull backend{[] {
        BackendParams p;
        p.type = BackendType::Null;
        return p;
    }()};
    return backend;
}

const ResourceHandle& SharedBuffer() {
    static const ResourceHandle h = [] {
        BufferDesc d;
        d.kind = GfxIBufferType::Vertex;
        d.size = 256;
        return SharedBackend().CreateBuffer(d, nullptr, "bench");
    }();
    return h;
}

void BM_HandleCopyRelease(benchmark::State& state) {
    const ResourceHandle& h = SharedBuffer();
    for (auto _ : state) {
        ResourceHandle copy = h;
        benchmark::DoNotOptimize(copy.GetId());
    }
}
// Every thread copies the same handle, so the four-thread run shows what sharing one resource
// costs.
BENCHMARK(BM_HandleCopyRelease)->Threads(1)->Threads(4)->UseRealTime();

void BM_HandleLookUp(benchmark::State& state) {
    const ResourceHandle& h = SharedBuffer();
    BackendNull& backend = SharedBackend();
    for (auto _ : state) {
        BufferDesc d;
        benchmark::DoNotOptimize(backend.GetBufferDesc(h, d));
        benchmark::DoNotOptimize(backend.GetBufferStorage(h));
    }
}
BENCHMARK(BM_HandleLookUp)->Threads(1)->Threads(4)->UseRealTime();

void BM_FindBuffer(benchmark::State& state) {
    const std::uint64_t id = SharedBuffer().GetId();
    BackendNull& backend = SharedBackend();
    for (auto _ : state) {
        // The look-up yields a handle of its own, so its release at the end of the round is timed
        // too.
        ResourceHandle found = backend.FindBuffer(id);
        benchmark::DoNotOptimize(found.GetId());
    }
}
BENCHMARK(BM_FindBuffer)->Threads(1)->Threads(4)->UseRealTime();

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One second of a headless 60 Hz loop: goal under 5% of one core, presents within
// 1% of 60 a second.
void BM_NullPresentLoop60Hz(benchmark::State& state) {
    BackendParams p;
    p.type = BackendType::Null;
    p.options.refreshRateHint = 60;
    for (auto _ : state) {
        // Built anew each iteration but before the clocks are read, so the two counters leave
        // construction out.
        BackendNull backend(p);
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 60; ++i) {
            backend.Update();
            backend.Present();
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        // Assigned, not summed, so the last iteration's figures are reported: 0.03 s of CPU in 1 s
        // gives 0.03, under the 0.05 goal.
        state.counters["cpu_share"] = (ProcessCpuSeconds() - cpu0) / wall;
        state.counters["presents_per_s"] = 60.0 / wall;
    }
}
BENCHMARK(BM_NullPresentLoop60Hz)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace yq::render
