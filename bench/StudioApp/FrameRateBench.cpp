// The frame cap and the display pacing of real runs: the program runs headless for a
// few seconds at each cap or refresh rate and the benchmark reports the measured frame
// rate against it ("ratio" = rate / cap; the goal is 0.99 to 1.01). These are the
// floors the program tests leave out, since a loaded machine misses them. Run from a
// Release tree (scripts/bench.sh).

#include "ProgramRuns.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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

// Display pacing with no cap: the Null back end at its default 60 Hz (argument 0) and at
// a refresh rate given by option; "ratio" = rate / refresh rate, the goal just under 1.
void BM_DisplayPacing(benchmark::State& state) {
    const int refresh = int(state.range(0));
    std::vector<std::string> options = {"--windowless", "--auto-exit-after=" + std::to_string(kRunSeconds),
                                        "--max-client-fps=0"};
    if (refresh != 0)
        options.push_back("--render-device-refreshrate=" + std::to_string(refresh));
    double rate = 0.0;
    for (auto _ : state)
        rate = yq::bench::ProgramFrameRate(options);
    if (rate <= 0.0) {
        state.SkipWithError("the program did not run to its end");
        return;
    }
    const double hz = refresh != 0 ? refresh : 60.0;
    state.counters["refresh"] = hz;
    state.counters["fps"] = rate;
    state.counters["ratio"] = rate / hz;
}
BENCHMARK(BM_DisplayPacing)->Arg(0)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
