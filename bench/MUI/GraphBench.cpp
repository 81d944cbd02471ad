// The live bar graph's push: a graph holding 10,000 bars against one holding 160 (the
// default), both full, per push (goal within 2: the history is a ring, so a push past
// the capacity drops the oldest bar without moving the rest). The "ratio" counter is the
// large graph's time over the small one's, measured in the same run; figures from a
// Release tree.

#include "../../tests/MUI/UITestSupport.h"
#include "BenchTiming.h"
#include "MUI/UIGraph.h"
#include "MUI/UITypes.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace yq;
using namespace yq::ui;
using bench::Seconds;

void BM_GraphPushAtTenThousandBars(benchmark::State& state) {
    constexpr int kPushes = 200000;
    test::EnsureUITypes();
    UI ui;
    ui.SetAtlas(test::MakeTestAtlas());
    std::shared_ptr<Window> window = ui.CreateWindow("bench");
    const Colorf colour{0.4f, 0.6f, 1.0f, 1.0f};
    auto filled = [&](int bars) {
        std::shared_ptr<Graph> g = window->AddChild<Graph>();
        g->SetMaxBars(bars);
        for (int i = 0; i < bars; ++i)
            g->Push(i % 17, colour);
        return g;
    };
    const std::shared_ptr<Graph> large = filled(10000);
    const std::shared_ptr<Graph> small = filled(160);
    auto pushes = [&](Graph& g) {
        for (int i = 0; i < kPushes; ++i)
            g.Push(i % 23, colour);
    };
    double atLarge = 0, atSmall = 0;
    for (auto _ : state) {
        atLarge += Seconds([&] { pushes(*large); });
        atSmall += Seconds([&] { pushes(*small); });
        benchmark::DoNotOptimize(large->SampleCount() + small->SampleCount());
    }
    const double perRun = static_cast<double>(kPushes) * static_cast<double>(state.iterations());
    state.counters["ratio"] = atSmall > 0 ? atLarge / atSmall : 0;
    state.counters["ns/push 10000"] = perRun > 0 ? atLarge / perRun * 1e9 : 0;
    state.counters["ns/push 160"] = perRun > 0 ? atSmall / perRun * 1e9 : 0;
    ui.Shutdown();
}
// bench-goal: BM_GraphPushAtTenThousandBars ratio <= 2
BENCHMARK(BM_GraphPushAtTenThousandBars)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
