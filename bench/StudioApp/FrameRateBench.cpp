// The frame cap of real runs: the program runs headless for a few seconds at each
// cap and the benchmark reports the measured frame rate against it ("ratio" = rate
// / cap; the goal is 0.99 to 1.01). Run from a Release tree (scripts/bench.sh).

#include "ProgramRuns.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr double kRunSeconds = 4.0;

// One run at the cap; the Null back end's 60 Hz pacing is off, so the cap alone paces.
double RunAtCap(int cap) {
    return yq::bench::ProgramFrameRate({"--windowless", "--auto-exit-after=" + std::to_string(kRunSeconds),
                                        "--render-device-vsyncmode=Disabled",
                                        "--max-client-fps=" + std::to_string(cap)});
}

void BM_FrameCap(benchmark::State& state) {
    const int cap = int(state.range(0));
    double rate = 0.0;
    for (auto _ : state)
        rate = RunAtCap(cap);
    if (rate <= 0.0) {
        state.SkipWithError("the program did not run to its end");
        return;
    }
    state.counters["cap"] = cap;
    state.counters["fps"] = rate;
    state.counters["ratio"] = rate / cap;
}
BENCHMARK(BM_FrameCap)->Arg(30)->Arg(60)->Arg(144)->Arg(240)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
