// The UI value's members against the operations they wrap, in the same run; the "ratio"
// counter is the Lua cost over the C++ one (goal: 10,000 UI:AddButton calls from Lua
// within 1.5 of the same through UI::AddWidget). Figures from a Release tree.

#include "../../tests/MUI/UITestSupport.h"
#include "BenchTiming.h"
#include "UILuaBench.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "MUI/UITypes.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>

namespace {

using namespace yq;
using namespace yq::ui;
using bench::Seconds;

void BM_AddButtonFromLua(benchmark::State& state) {
    constexpr int kCalls = 10000;
    LuaState lua(false, nullptr);
    lua_State* L = bench::OpenUILua(lua, state);
    if (L == nullptr)
        return;
    double fromLua = 0, direct = 0;
    {
        UI ui(&lua);
        std::shared_ptr<Window> window = ui.CreateWindow("bench");
        std::shared_ptr<Widget> panel = window->AddByType(303);
        lua::Push(L, &ui);
        lua_setglobal(L, "ui");
        Widget::GetSelfIntoLuaObj(panel, L);
        lua_setglobal(L, "panel");
        if (luaL_loadstring(L, "for i = 1, 10000 do ui:AddButton(panel) end") != LUA_OK) {
            state.SkipWithError("the loop did not compile");
            return;
        }
        const lua::LuaRef loop = lua::LuaRef::Pop(L);
        // As many untimed rounds of both sides as are timed, then a full collection. The
        // Lua side's widgets stay held by their uncollected Lua objects after
        // DeleteWidgets, so in a process's first repetition the direct side's widgets
        // came from memory the process had never touched (that repetition read about
        // 1.0-1.4, the others 2.3 and up, the direct side three times slower in it).
        // Every repetition now meets a heap that has held a repetition's garbage once,
        // as a running program's has.
        for (benchmark::IterationCount r = 0; r < state.max_iterations; ++r) {
            loop.Push(L);
            if (lua_pcall(L, 0, 0, 0) != LUA_OK)
                lua_pop(L, 1);
            ui.DeleteWidgets(panel.get());
            lua_gc(L, LUA_GCCOLLECT, 0);
            for (int i = 0; i < kCalls; ++i)
                ui.AddWidget(301, panel.get(), true, false);
            ui.DeleteWidgets(panel.get());
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
        for (auto _ : state) {
            fromLua += Seconds([&] {
                loop.Push(L);
                if (lua_pcall(L, 0, 0, 0) != LUA_OK)
                    lua_pop(L, 1);
            });
            // Each side's widgets are destroyed untimed: the direct side's in DeleteWidgets,
            // the Lua side's by the collection of the objects that still hold them, which
            // otherwise ran their finalizers (and the widgets' destructors) inside the next
            // timed Lua round: about a fifth of its instructions. The collection frees the
            // widgets in its sweep's order, which left the direct side's allocations
            // scattered (direct 5.3-6.2 ms against 4.2-4.5): an untimed direct round
            // after it gives the direct side the heap the Lua side meets, one whose last
            // frees were a DeleteWidgets' in order.
            ui.DeleteWidgets(panel.get());
            lua_gc(L, LUA_GCCOLLECT, 0);
            for (int i = 0; i < kCalls; ++i)
                ui.AddWidget(301, panel.get(), true, false);
            ui.DeleteWidgets(panel.get());
            direct += Seconds([&] {
                for (int i = 0; i < kCalls; ++i)
                    ui.AddWidget(301, panel.get(), true, false);
            });
            ui.DeleteWidgets(panel.get());
        }
        ui.ClearInteractionState();
        ui.Shutdown();
    }
    lua.CloseLua();
    state.counters["ratio"] = direct > 0 ? fromLua / direct : 0;
    // Each side's milliseconds a round, to tell which side moved when the ratio does.
    const double rounds = static_cast<double>(state.iterations());
    state.counters["lua_ms"] = rounds > 0 ? fromLua * 1e3 / rounds : 0;
    state.counters["direct_ms"] = rounds > 0 ? direct * 1e3 / rounds : 0;
}
// bench-goal: BM_AddButtonFromLua ratio <= 1.5
BENCHMARK(BM_AddButtonFromLua)->Unit(benchmark::kMillisecond)->Iterations(3);

// Rounds of n widgets of `type` made on a panel (untimed) and all taken out again by
// `takeOut` (timed): "us_per_widget" is the CPU time of the taking out over n, flat when
// it is linear in the children.
template <class TakeOut>
void TimeTakingOut(benchmark::State& state, std::uint16_t type, TakeOut takeOut) {
    test::EnsureUITypes();
    const auto n = static_cast<int>(state.range(0));
    double seconds = 0;
    std::size_t rounds = 0;
    {
        UI ui;
        std::shared_ptr<Window> window = ui.CreateWindow("bench");
        std::shared_ptr<Widget> panel = window->AddByType(303);
        for (auto _ : state) {
            state.PauseTiming();
            for (int i = 0; i < n; ++i)
                ui.AddWidget(type, panel.get(), true, false);
            state.ResumeTiming();
            seconds += bench::CpuSeconds([&] { takeOut(ui, *panel); });
            ++rounds;
            if (!panel->GetChildren().empty()) {
                state.SkipWithError("children left after the taking out");
                break;
            }
        }
        ui.ClearInteractionState();
        ui.Shutdown();
    }
    state.counters["us_per_widget"] = rounds > 0 ? seconds * 1e6 / (static_cast<double>(rounds) * n) : 0;
}

// UI::DeleteWidgets on a panel of n buttons (the call ui:DeleteWidgets makes).
void BM_DeleteWidgets(benchmark::State& state) {
    TimeTakingOut(state, 301, [](UI& ui, Widget& panel) { ui.DeleteWidgets(&panel); });
}
BENCHMARK(BM_DeleteWidgets)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A pool of labels shrinking from its end one child at a time (Widget::RemoveChild of
// the last child, as the screen labels' pool does).
void BM_RemoveLastChildInTurn(benchmark::State& state) {
    TimeTakingOut(state, 307, [](UI&, Widget& panel) {
        while (!panel.GetChildren().empty())
            panel.RemoveChild(panel.GetChildren().back());
    });
}
BENCHMARK(BM_RemoveLastChildInTurn)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
