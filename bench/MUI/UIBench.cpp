// UI drawing and text costs, each against its own baseline in the same run; the
// "ratio" counter is the measured cost over the baseline's (goals: clipped rectangles
// within 1.5 of plain vector pushes, rounded clips over distinct sets within 2 of one
// set, glyphs with effects within 1.5 of glyphs without, an idle frame update of 100
// windows of 50 widgets within 2 of a bare loop over them, a full layout of 5,000
// widgets within 4 of a walk summing their sizes). Figures from a Release tree.

#include "../../tests/MUI/UITestSupport.h"
#include "BenchTiming.h"
#include "MUI/UIDrawList.h"
#include "MUI/UIText.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace yq::ui;
using bench::Seconds;

// 100,000 rectangles, every other one cut by the clip, against the same quads pushed
// to plain vectors.
void BM_ClippedRects(benchmark::State& state) {
    constexpr int kRects = 100000;
    UIDrawList list;
    list.EnsureCommands();
    std::vector<float> pos, uv;
    std::vector<std::uint32_t> col, idx;
    double clipped = 0, plain = 0;
    for (auto _ : state) {
        list.Clear();
        list.clipRect = {0, 0, 1000, 1000};
        clipped += Seconds([&] {
            for (int i = 0; i < kRects; ++i) {
                const float x = (i & 1) ? 990.0f : float(i % 900);
                list.AddClippedRect({x, 10, x + 20, 30}, {0, 0, 1, 1}, 0xFFFFFFFF, nullptr);
            }
        });
        pos.clear(), uv.clear(), col.clear(), idx.clear();
        plain += Seconds([&] {
            for (int i = 0; i < kRects; ++i) {
                const float x = (i & 1) ? 990.0f : float(i % 900);
                const auto n = static_cast<std::uint32_t>(pos.size() / 2);
                pos.insert(pos.end(), {x, 10, x, 30, x + 20, 30, x + 20, 10});
                uv.insert(uv.end(), {0, 0, 0, 1, 1, 1, 1, 0});
                col.insert(col.end(), 4, 0xFFFFFFFFu);
                idx.insert(idx.end(), {n, n + 1, n + 2, n + 2, n + 3, n});
            }
        });
        benchmark::DoNotOptimize(list.positions.data());
        benchmark::DoNotOptimize(pos.data());
    }
    state.counters["ratio"] = plain > 0 ? clipped / plain : 0;
}
// bench-goal: BM_ClippedRects ratio <= 1.5
BENCHMARK(BM_ClippedRects)->Unit(benchmark::kMillisecond);

// 1,000 rounded clip pushes over 1,000 distinct sets against 1,000 pushes of one set.
void BM_RoundedClipSets(benchmark::State& state) {
    constexpr int kPushes = 1000;
    UIDrawList list;
    list.EnsureCommands();
    auto shape = [](float x) {
        UIClipShape s;
        s.v = {x, 0, 100, 100, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1, 1, 1};
        return s;
    };
    double distinct = 0, same = 0;
    for (auto _ : state) {
        list.Clear();
        distinct += Seconds([&] {
            for (int i = 0; i < kPushes; ++i) {
                list.PushClipShape({0, 0, 1000, 1000}, shape(float(i)));
                list.PopClip();
            }
        });
        list.Clear();
        same += Seconds([&] {
            for (int i = 0; i < kPushes; ++i) {
                list.PushClipShape({0, 0, 1000, 1000}, shape(1.0f));
                list.PopClip();
            }
        });
    }
    state.counters["ratio"] = same > 0 ? distinct / same : 0;
}
// bench-goal: BM_RoundedClipSets ratio <= 2
BENCHMARK(BM_RoundedClipSets)->Unit(benchmark::kMicrosecond);

// 10,000 glyphs laid out and turned into quads, with distance-field effects against
// without them.
void BM_GlyphsWithEffects(benchmark::State& state) {
    yq::ui::test::TestUI t;
    UIText& text = t.label->Text();
    std::string s;
    while (s.size() < 10000)
        s += "The quick brown fox jumps over the lazy dog. ";
    s.resize(10000);
    double withEffects = 0, without = 0;
    for (auto _ : state) {
        auto run = [&](float amount) {
            text.SetText(amount > 0 ? s : s + " ");
            text.SetBevel(amount);
            text.SetWave(amount);
            text.SetRevealAmount(amount);
            text.SetPatternKind(amount > 0 ? 1 : 0);
            return Seconds([&] {
                text.CompileText();
                benchmark::DoNotOptimize(text.GetMesh().positions.data());
            });
        };
        withEffects += run(0.5f);
        without += run(0.0f);
    }
    state.counters["ratio"] = without > 0 ? withEffects / without : 0;
}
// bench-goal: BM_GlyphsWithEffects ratio <= 1.5
BENCHMARK(BM_GlyphsWithEffects)->Unit(benchmark::kMillisecond);

// An idle frame: 100 visible windows of 50 panels each, nothing changed, against a
// bare loop visiting the same windows and widgets. Each frame runs as the program runs
// it, its update (timed) followed by the draw lists (not timed): a window's last layout
// leaves it marked for drawing until its list is built, and a window so marked is walked
// by the next update's fades (the benchmark used to build no list, so every update
// walked every window).
void BM_IdleFrameUpdate(benchmark::State& state) {
    test::EnsureUITypes();
    UI ui;
    for (int w = 0; w < 100; ++w) {
        std::shared_ptr<Window> win = ui.CreateWindow("w" + std::to_string(w));
        for (int i = 0; i < 50; ++i)
            win->AddChild<Panel>()->frame.SetSize({20, 10}, UISizeType::Units, UISizeType::Units);
    }
    ui.Update(1920, 1080);
    ui.Update(1920, 1080);
    ui.CollectWindowDraws();
    double update = 0, bare = 0;
    std::size_t visited = 0;
    for (auto _ : state) {
        update += Seconds([&] { ui.Update(1920, 1080); });
        ui.CollectWindowDraws();
        bare += Seconds([&] {
            for (const auto& w : ui.GetWindows()) {
                if (!w->IsVisible())
                    continue;
                for (const auto& c : w->GetChildren())
                    visited += c->IsVisible() ? 1 : 0;
            }
        });
    }
    benchmark::DoNotOptimize(visited);
    state.counters["ratio"] = bare > 0 ? update / bare : 0;
}
// bench-goal: BM_IdleFrameUpdate ratio <= 2
BENCHMARK(BM_IdleFrameUpdate)->Unit(benchmark::kMicrosecond);

// A full layout of 5,000 widgets (50 rows of 100 in one window), against a recursive
// walk summing their sizes. Every frame is laid out again each time (nothing changes in
// between, and the layout skips no frame for being unchanged): should a layout ever skip
// unchanged subtrees, this benchmark must change an input of every frame first (as a
// screen resize does), or it measures an empty call.
void BM_FullLayout(benchmark::State& state) {
    test::EnsureUITypes();
    UI ui;
    ui.Update(1920, 1080);
    std::shared_ptr<Window> win = ui.CreateWindow("big");
    win->frame.SetSize({4000, 4000}, UISizeType::Units, UISizeType::Units);
    for (int r = 0; r < 50; ++r) {
        std::shared_ptr<Panel> row = win->AddChild<Panel>();
        row->frame.SetSize({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
        row->frame.SetEndLine(true);
        for (int i = 0; i < 99; ++i)
            row->AddChild<Panel>()->frame.SetSize({10, 50}, UISizeType::Percent, UISizeType::Units);
    }
    struct Walk {
        static float Sum(const UIFrame& f) {
            float s = f.Size.x + f.Size.y;
            for (const UIFrame* c : f.Children)
                s += Sum(*c);
            return s;
        }
    };
    double layout = 0, walk = 0;
    float sum = 0;
    for (auto _ : state) {
        layout += Seconds([&] { ui.LayoutWindow(*win); });
        walk += Seconds([&] { sum += Walk::Sum(win->frame); });
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ratio"] = walk > 0 ? layout / walk : 0;
}
// bench-goal: BM_FullLayout ratio <= 4
BENCHMARK(BM_FullLayout)->Unit(benchmark::kMillisecond);

} // namespace
