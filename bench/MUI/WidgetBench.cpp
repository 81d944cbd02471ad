// Widget event dispatch and widget records, each against its own baseline in the same
// run; the "ratio" counter is the measured cost over the baseline's (goals: a press
// dispatched by name within 1.5 of the same Lua function through a bare protected
// call; a 500-widget tree saved and loaded through its record within 2 of building it
// with AddByType and setters; typing into a focused box within 2 of the text's own
// insert). Figures from a Release tree.

#include "../../tests/MUI/UITestSupport.h"
#include "BenchTiming.h"
#include "UILuaBench.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/System/SDLPlatform.h"
#include "Core/XFile.h"
#include "MUI/UITypes.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::ui;
using bench::Seconds;

// 10,000 presses of a button bound by name to the window object's OnPress, against
// the same function called with the same arguments by `call` (each side timed in turn
// every iteration); the counter `counter` is the press over the call.
template <class Call>
void PressAgainst(benchmark::State& state, const char* counter, Call call) {
    constexpr int kPresses = 10000;
    LuaState lua(false, nullptr);
    lua_State* L = bench::OpenUILua(lua, state);
    if (L == nullptr)
        return;
    double byName = 0, other = 0;
    {
        UI ui(&lua);
        std::shared_ptr<Window> window = ui.CreateWindow("bench");
        luaL_dostring(L, "obj = { n = 0 } function obj:OnPress(w, pos) self.n = self.n + 1 end");
        lua_getglobal(L, "obj");
        window->obj = lua::LuaRef::Pop(L);
        std::shared_ptr<Widget> button = window->AddByType(301);
        button->SetEvent(WidgetEvent::OnPress, "OnPress");
        lua_getglobal(L, "obj");
        lua_getfield(L, -1, "OnPress");
        const lua::LuaRef fn = lua::LuaRef::Pop(L);
        const lua::LuaRef self = lua::LuaRef::Pop(L);
        Widget::GetSelfIntoLuaObj(button, L);
        const lua::LuaRef widget = lua::LuaRef::Pop(L);
        for (auto _ : state) {
            byName += Seconds([&] {
                for (int i = 0; i < kPresses; ++i) {
                    ui.SetPressedWidget(button);
                    button->FirePress(nullptr, {1, 2});
                }
            });
            other += Seconds([&] {
                for (int i = 0; i < kPresses; ++i) {
                    fn.Push(L);
                    self.Push(L);
                    widget.Push(L);
                    lua::Push(L, TVector2<float>{1, 2});
                    call(lua, L);
                }
            });
        }
        ui.ClearInteractionState();
        ui.Shutdown();
    }
    lua.CloseLua();
    state.counters[counter] = other > 0 ? byName / other : 0;
}

// The press against the same call through a bare lua_pcall.
void BM_PressByName(benchmark::State& state) {
    PressAgainst(state, "ratio", [](LuaState&, lua_State* L) {
        if (lua_pcall(L, 3, 0, 0) != LUA_OK)
            lua_pop(L, 1);
    });
}
// bench-goal: BM_PressByName ratio <= 1.5
BENCHMARK(BM_PressByName)->Unit(benchmark::kMillisecond)->Iterations(3);

// Not the row's goal, shown beside it: the press against the same call through the
// state's safe call, whose message handler and script budget every call from the engine
// into a script takes, so the counter shows what the dispatch by name adds to it.
void BM_PressByNameVsSafeCall(benchmark::State& state) {
    PressAgainst(state, "vs_safe_call", [](LuaState& lua, lua_State*) {
        const lua::CallResult result = CallSafely(lua, 3);
        benchmark::DoNotOptimize(result.Ok());
    });
}
BENCHMARK(BM_PressByNameVsSafeCall)->Unit(benchmark::kMillisecond)->Iterations(3);

// A panel of 499 widgets in ten nested panels: buttons with names, tooltips and a
// binding each.
void BuildTree(Widget& root) {
    Widget* parent = &root;
    int made = 0;
    for (int group = 0; group < 10 && made < 499; ++group) {
        std::shared_ptr<Widget> panel = parent->AddByType(303);
        panel->name = "group" + std::to_string(group);
        ++made;
        for (int i = 0; i < 49 && made < 499; ++i, ++made) {
            std::shared_ptr<Widget> w = panel->AddByType(301);
            w->name = "w" + std::to_string(made);
            w->tooltip = "tip";
            w->intVar = made;
            w->SetEvent(WidgetEvent::OnPress, "OnPress");
        }
        parent = panel.get();
    }
}

// The 500-widget tree saved and loaded through its record, against building it.
void BM_TreeRecord(benchmark::State& state) {
    // Classes whose records name them, so the stored children nest.
    const test::RecFactories factories;
    UI ui;
    std::shared_ptr<Window> window = ui.CreateWindow("bench");
    std::shared_ptr<Widget> source = window->AddByType(303);
    BuildTree(*source);
    double record = 0, built = 0;
    for (auto _ : state) {
        record += Seconds([&] {
            XFile out;
            source->Save(out);
            std::shared_ptr<Widget> copy = window->AddByType(303);
            XFile in(out.Data());
            copy->Load(in);
            benchmark::DoNotOptimize(copy->GetChildren().data());
            window->RemoveChild(copy);
        });
        built += Seconds([&] {
            std::shared_ptr<Widget> copy = window->AddByType(303);
            BuildTree(*copy);
            benchmark::DoNotOptimize(copy->GetChildren().data());
            window->RemoveChild(copy);
        });
    }
    ui.Shutdown();
    state.counters["ratio"] = built > 0 ? record / built : 0;
}
// bench-goal: BM_TreeRecord ratio <= 2
BENCHMARK(BM_TreeRecord)->Unit(benchmark::kMillisecond)->Iterations(5);

// The pointer moving across 1,000 buttons, one hover and one hover end each, against
// the same events raised on the window itself (goal within 2: a hover recolours one
// face and lays nothing out again). Also 1,000 buttons with a text made through the
// factory against 1,000 plain panels given the same text as their name.
void BM_ButtonHoverAndBuild(benchmark::State& state) {
    constexpr int kButtons = 1000;
    test::EnsureUITypes();
    double hover = 0, empty = 0, buttons = 0, panels = 0;
    for (auto _ : state) {
        UI ui;
        ui.SetAtlas(test::MakeTestAtlas());
        std::shared_ptr<Window> window = ui.CreateWindow("bench");
        std::shared_ptr<Window> bare = ui.CreateWindow("bare");
        std::vector<std::shared_ptr<Widget>> list;
        buttons += Seconds([&] {
            for (int i = 0; i < kButtons; ++i) {
                auto b = std::static_pointer_cast<Button>(window->AddByType(301));
                b->SetText("Button");
                list.push_back(b);
            }
        });
        panels += Seconds([&] {
            for (int i = 0; i < kButtons; ++i)
                bare->AddByType(303)->name = "Button";
        });
        hover += Seconds([&] {
            for (const auto& b : list) {
                b->FireHover();
                b->FireHoverEnd();
            }
        });
        empty += Seconds([&] {
            for (int i = 0; i < kButtons; ++i) {
                bare->FireHover();
                bare->FireHoverEnd();
            }
        });
        benchmark::DoNotOptimize(window->dirty);
    }
    state.counters["ratio"] = empty > 0 ? hover / empty : 0;
    state.counters["build_ratio"] = panels > 0 ? buttons / panels : 0;
    // Each side's time a round, so that a moved ratio tells which side moved.
    const double rounds = double(state.iterations());
    state.counters["hover_us"] = hover / rounds * 1e6;
    state.counters["empty_us"] = empty / rounds * 1e6;
}
// Fifty rounds: a hover side of about 30 us a round, five of them, was mostly the
// machine's noise (single runs 1.5-2.5).
// bench-goal: BM_ButtonHoverAndBuild ratio <= 2
BENCHMARK(BM_ButtonHoverAndBuild)->Unit(benchmark::kMillisecond)->Iterations(50);

// 1,000 characters typed into a focused input box, one text event each, against the
// same characters inserted with the text's own insert alone (goal within 2: a key
// edits the text and reports the value; nothing is laid out again per key).
void BM_TypingIntoAFocusedBox(benchmark::State& state) {
    constexpr int kChars = 1000;
    test::EnsureUITypes();
    double typed = 0, inserted = 0;
    for (auto _ : state) {
        UI ui;
        ui.SetAtlas(test::MakeTestAtlas());
        std::shared_ptr<Window> window = ui.CreateWindow("bench");
        std::shared_ptr<Inputbox> box = window->AddChild<Inputbox>();
        ui.SetFocusedWidget(box);
        typed += Seconds([&] {
            for (int i = 0; i < kChars; ++i)
                box->FireTextInput("a");
        });
        UIText plain(nullptr);
        inserted += Seconds([&] {
            for (int i = 0; i < kChars; ++i)
                plain.InsertText("a");
        });
        benchmark::DoNotOptimize(box->GetShownText().size() + plain.text.size());
    }
    state.counters["ratio"] = inserted > 0 ? typed / inserted : 0;
}
// Fifty boxes: a run of five was mostly the machine's noise.
// bench-goal: BM_TypingIntoAFocusedBox ratio <= 2
BENCHMARK(BM_TypingIntoAFocusedBox)->Unit(benchmark::kMillisecond)->Iterations(50);

// A window of 1,000 buttons with a text laid out and its draw list built, against a
// window of 1,000 plain panels showing the same text (goal within 1.5).
void BM_ButtonsLaidOutAndDrawn(benchmark::State& state) {
    constexpr int kWidgets = 1000;
    test::EnsureUITypes();
    UI ui;
    ui.SetAtlas(test::MakeTestAtlas());
    ui.Update(1920, 1080);
    auto makeWindow = [&](const char* name) {
        std::shared_ptr<Window> w = ui.CreateWindow(name);
        w->frame.SetSize({1800, 1000}, UISizeType::Units, UISizeType::Units);
        w->GetContentFrame()->SetOverflow(UIOverflow::Wrap);
        return w;
    };
    std::shared_ptr<Window> withButtons = makeWindow("buttons");
    std::shared_ptr<Window> withPanels = makeWindow("panels");
    for (int i = 0; i < kWidgets; ++i) {
        auto b = std::static_pointer_cast<Button>(withButtons->AddByType(301));
        b->SetText("Button");
        std::shared_ptr<Widget> p = withPanels->AddByType(303);
        p->frame.SetSize({100, 100}, UISizeType::ByContent, UISizeType::ByContent);
        p->frame.SetText("Button");
    }
    double buttons = 0, panels = 0;
    for (auto _ : state) {
        for (Window* w : {withButtons.get(), withPanels.get()}) {
            w->MarkDirty();
            (w == withButtons.get() ? buttons : panels) += Seconds([&] {
                ui.LayoutWindow(*w);
                w->RebuildDrawList();
            });
        }
        benchmark::DoNotOptimize(withButtons->draw.lastTriangles + withPanels->draw.lastTriangles);
    }
    ui.Shutdown();
    state.counters["ratio"] = panels > 0 ? buttons / panels : 0;
}
// bench-goal: BM_ButtonsLaidOutAndDrawn ratio <= 1.5
BENCHMARK(BM_ButtonsLaidOutAndDrawn)->Unit(benchmark::kMillisecond);

// The pointer moved across a laid-out window of 1,000 buttons, one motion event to each
// button (each hovers one and leaves the last), against the same events over a window
// as large with nothing in it (goal within 2: the hit finds the button without a walk
// of every frame, and a hover lays nothing out).
void BM_HoverAcrossButtons(benchmark::State& state) {
    constexpr int kButtons = 1000;
    test::EnsureUITypes();
    UI ui;
    ui.SetAtlas(test::MakeTestAtlas());
    ui.Update(1920, 1080);
    ui.SetGameInputCaptured(true);
    auto makeWindow = [&](const char* name) {
        std::shared_ptr<Window> w = ui.CreateWindow(name);
        w->SetHeader(false);
        w->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        w->frame.SetSize({1800, 1000}, UISizeType::Units, UISizeType::Units);
        w->GetContentFrame()->SetOverflow(UIOverflow::Wrap);
        return w;
    };
    std::shared_ptr<Window> full = makeWindow("buttons");
    std::vector<TVector2<float>> points;
    for (int i = 0; i < kButtons; ++i) {
        std::shared_ptr<Widget> b = full->AddByType(301);
        b->frame.SetSize({40, 20}, UISizeType::Units, UISizeType::Units);
    }
    ui.LayoutWindow(*full);
    for (const auto& b : full->GetChildren())
        points.push_back({(b->frame.Rect.x0 + b->frame.Rect.x1) * 0.5f, (b->frame.Rect.y0 + b->frame.Rect.y1) * 0.5f});
    std::shared_ptr<Window> empty = makeWindow("empty");
    ui.LayoutWindow(*empty);
    auto across = [&] {
        for (const TVector2<float>& p : points) {
            sdl::Event e = sdl::MakeEvent(sdl::EVENT_MOUSE_MOTION);
            e.motion.x = p.x;
            e.motion.y = p.y;
            ui.HandleEvent(e);
        }
    };
    double hover = 0, bare = 0;
    for (auto _ : state) {
        empty->SetVisible(false);
        full->SetVisible(true);
        hover += Seconds(across);
        full->SetVisible(false);
        empty->SetVisible(true);
        bare += Seconds(across);
    }
    benchmark::DoNotOptimize(ui.GetHoveredWidget());
    ui.Shutdown();
    state.counters["ratio"] = bare > 0 ? hover / bare : 0;
}
// bench-goal: BM_HoverAcrossButtons ratio <= 2
BENCHMARK(BM_HoverAcrossButtons)->Unit(benchmark::kMillisecond);

} // namespace
