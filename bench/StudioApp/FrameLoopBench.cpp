// The frame loop of whole program runs. On the OpenGL back end (a display is needed;
// run under Xvfb) with a busy 4 ms update each frame, the overlapped mode (the worker
// updates frame N+1 while the frame thread replays and presents frame N) against the
// synchronous one: "ratio" = overlapped period / synchronous period, goal at most 0.8.
// Uncapped and window-less on the Null back end, with and without the render phase
// ("render-phase-off"): "ratio" = frame rate with / without, goal at least 0.9.

#include "ProgramRuns.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kRun = "--auto-exit-after=4";

double GLRate(const char* mode) {
    return yq::bench::ProgramFrameRate(
        {kRun, "--render-device-vsyncmode=Disabled", "--render-update-load-ms=4", "--window-size=320x240", mode});
}

void BM_GLLoopOverlapAgainstSynchronous(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display (run under xvfb-run)");
        return;
    }
    double overlapped = 0.0, synchronous = 0.0;
    for (auto _ : state) {
        overlapped = GLRate("--render-update-overlap");
        synchronous = GLRate("--render-update-synchronous");
    }
    if (overlapped <= 0.0 || synchronous <= 0.0) {
        state.SkipWithError("the program did not run to its end");
        return;
    }
    state.counters["overlap_ms"] = 1000.0 / overlapped;
    state.counters["sync_ms"] = 1000.0 / synchronous;
    state.counters["ratio"] = synchronous / overlapped; // period ratio: overlapped / synchronous
}
BENCHMARK(BM_GLLoopOverlapAgainstSynchronous)->Iterations(1)->Unit(benchmark::kSecond);
// bench-goal: BM_GLLoopOverlapAgainstSynchronous ratio <= 0.8

double NullRate(bool renderPhase) {
    std::vector<std::string> options = {kRun, "--windowless", "--render-device-vsyncmode=Disabled"};
    if (!renderPhase)
        options.push_back("--render-phase-off");
    return yq::bench::ProgramFrameRate(options);
}

void BM_NullUncappedWithAndWithoutRenderPhase(benchmark::State& state) {
    double with = 0.0, without = 0.0;
    for (auto _ : state) {
        with = NullRate(true);
        without = NullRate(false);
    }
    if (with <= 0.0 || without <= 0.0) {
        state.SkipWithError("the program did not run to its end");
        return;
    }
    state.counters["with_fps"] = with;
    state.counters["without_fps"] = without;
    state.counters["ratio"] = with / without;
}
BENCHMARK(BM_NullUncappedWithAndWithoutRenderPhase)->Iterations(1)->Unit(benchmark::kSecond);
// bench-goal: BM_NullUncappedWithAndWithoutRenderPhase ratio >= 0.9

} // namespace
