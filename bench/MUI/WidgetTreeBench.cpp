// Building and tearing down widget trees of n widgets, as chains as deep as the nesting
// limit allows and as one wide level, against the same shape of 1,000 widgets in the
// same run. The "ratio" counter is the cost per widget at n over the cost per widget at
// 1,000 (goal: within 2 at 10,000 and 50,000, for both shapes); "build_growth" and
// "teardown_growth" give it for each half alone. A tree of 1,000 panels (under 1 MB)
// stays in a core's cache through the repeated baseline and one of 50,000 (about 46 MB)
// does not, so the ratio is mostly the large tree's memory traffic. Figures from a
// Release tree; the sides are timed in the thread's CPU time (the machine is shared).

#include "BenchTiming.h"
#include "Core/YQAny.h"
#include "MUI/UITypes.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace yq;
using namespace yq::ui;
using bench::CpuSeconds;

enum class Shape { Chains, Wide };

// The CPU seconds of the two halves, summed over calls.
struct Halves {
    double build = 0, teardown = 0;
};

// Builds a tree of `n` panels in a new window of `ui` and deletes the window.
void BuildAndTearDown(UI& ui, Shape shape, int n, Halves& halves) {
    std::shared_ptr<Window> w;
    halves.build += CpuSeconds([&] {
        w = ui.CreateWindow("tree");
        int made = 0;
        if (shape == Shape::Wide) {
            for (; made < n; ++made)
                w->AddChild<Panel>();
        } else {
            while (made < n) {
                Widget* at = w.get();
                for (int level = 0; level < kYQMaxNesting && made < n; ++level, ++made)
                    at = at->AddChild<Panel>().get();
            }
        }
    });
    halves.teardown += CpuSeconds([&] { ui.DestroyWindow(w); });
}

void BM_WidgetTree(benchmark::State& state) {
    const Shape shape = state.range(0) == 0 ? Shape::Chains : Shape::Wide;
    const int n = static_cast<int>(state.range(1));
    constexpr int kBase = 1000;
    UI ui;
    double atN = 0, atBase = 0;
    Halves base, large;
    for (auto _ : state) {
        // The baseline is repeated to the same number of widgets, so that both sides
        // run about as long and meet the same caches.
        atBase += CpuSeconds([&] {
            for (int i = 0; i < n / kBase; ++i)
                BuildAndTearDown(ui, shape, kBase, base);
        });
        atN += CpuSeconds([&] { BuildAndTearDown(ui, shape, n, large); });
    }
    ui.Shutdown();
    const double per = atN / (static_cast<double>(n) * static_cast<double>(state.iterations()));
    const double perBase = atBase / (static_cast<double>(n / kBase * kBase) * static_cast<double>(state.iterations()));
    state.counters["ns_per_widget"] = per * 1e9;
    state.counters["base_ns_per_widget"] = perBase * 1e9;
    // The same for each half alone, to show which of them grows (not the goal's figure).
    state.counters["build_growth"] = base.build > 0 ? large.build / base.build : 0;
    state.counters["teardown_growth"] = base.teardown > 0 ? large.teardown / base.teardown : 0;
    state.counters["ratio"] = perBase > 0 ? per / perBase : 0;
}
// bench-goal: BM_WidgetTree ratio <= 2
BENCHMARK(BM_WidgetTree)
    ->ArgNames({"wide", "n"})
    ->ArgsProduct({{0, 1}, {1000, 10000, 50000}})
    ->Unit(benchmark::kMillisecond);

} // namespace
