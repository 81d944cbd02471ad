// The frame loop of whole program runs. On the OpenGL back end (a display is needed;
// run under Xvfb) with a busy 4 ms update each frame, the overlapped mode (the worker
// updates frame N+1 while the frame thread replays and presents frame N) against the
// synchronous one: "ratio" = overlapped period / synchronous period, goal at most 0.8.
// Uncapped and window-less on the Null back end, with and without the render phase
// ("render-phase-off"): "ratio" = frame rate with / without, goal at least 0.9. The two
// sides run in alternate rounds inside one iteration (each round's pair back to back,
// the order swapped every round) and the ratio is the median of the rounds' ratios: a
// single pair of runs meets different load on either side and spread 0.8 to 1.0.

#include "ProgramRuns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The Null rounds are shorter runs: at tens of thousands of frames a second two
// seconds hold enough frames, and several rounds fit the time of one pair before.
constexpr const char* kNullRun = "--auto-exit-after=2";
constexpr int kNullRounds = 4;

double NullRate(bool renderPhase) {
    std::vector<std::string> options = {kNullRun, "--windowless", "--render-device-vsyncmode=Disabled"};
    if (!renderPhase)
        options.push_back("--render-phase-off");
    return yq::bench::ProgramFrameRate(options);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

void BM_NullUncappedWithAndWithoutRenderPhase(benchmark::State& state) {
    std::vector<double> with, without, ratios;
    for (auto _ : state) {
        with.clear();
        without.clear();
        ratios.clear();
        for (int round = 0; round < kNullRounds; ++round) {
            double w = 0.0, wo = 0.0;
            if (round % 2 == 0) {
                w = NullRate(true);
                wo = NullRate(false);
            } else {
                wo = NullRate(false);
                w = NullRate(true);
            }
            if (w <= 0.0 || wo <= 0.0) {
                state.SkipWithError("the program did not run to its end");
                return;
            }
            with.push_back(w);
            without.push_back(wo);
            ratios.push_back(w / wo);
        }
    }
    if (ratios.empty())
        return;
    state.counters["with_fps"] = Median(with);
    state.counters["without_fps"] = Median(without);
    state.counters["ratio"] = Median(ratios);
}
BENCHMARK(BM_NullUncappedWithAndWithoutRenderPhase)->Iterations(1)->Unit(benchmark::kSecond);
// bench-goal: BM_NullUncappedWithAndWithoutRenderPhase ratio >= 0.9

} // namespace
