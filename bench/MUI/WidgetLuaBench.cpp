// Property reads and writes through the label's Lua class (size and bgColor come from
// the shared widget members, text is the label's own) against a plain class bound with
// the same rows and setters. Goal: within 1.3 of the plain class ("ratio"), so the
// widget members add no name look-ups or copies beyond the binding's own. Figures from
// a Release tree.

#include "../../tests/MUI/UITestSupport.h"
#include "BenchTiming.h"
#include "UILuaBench.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Math/Color.h"
#include "MUI/UITypes.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <memory>
#include <string>

namespace {

using namespace yq;
using namespace yq::ui;
using bench::Seconds;

// The same three fields with setters that store only a change.
struct PlainBox {
    TVector2<float> size{100.0f, 100.0f};
    Colori bg{0, 0, 0, 0};
    std::string text;
    bool dirty = false;
};

void BindPlain(lua_State* L) {
    LuaClass<PlainBox> cls(lua::Usertype<PlainBox>(L, "PlainBox"), "PlainBox", LuaSides::Client);
    cls.Prop(
        "size : Vec2", "Size.", [](const PlainBox& b) { return b.size; },
        [](PlainBox& b, lua::VarArgs a) {
            const TVector2<float> v = Widget::LuaToVec2(a.L, a.first, "size");
            if (!(v == b.size)) {
                b.size = v;
                b.dirty = true;
            }
        });
    cls.Prop(
        "bgColor : Color", "Background.", [](const PlainBox& b) { return b.bg.ToColorf(); },
        [](PlainBox& b, const Colorf& c) {
            const Colori v = c.ToColori();
            if (!(v == b.bg)) {
                b.bg = v;
                b.dirty = true;
            }
        });
    cls.Prop(
        "text : string", "Text.", [](const PlainBox& b) { return b.text; },
        [](PlainBox& b, const std::string& t) {
            if (t != b.text) {
                b.text = t;
                b.dirty = true;
            }
        });
    cls.Register();
}

// 16,667 rounds of three writes and three reads: 100,000 property accesses.
constexpr const char* kLoop = "local w = ... local v, c = Vec2(3, 4), Color(1, 0, 0, 1) "
                              "for i = 1, 16667 do w.size = v local s = w.size w.bgColor = c local b = w.bgColor "
                              "w.text = 'x' local t = w.text end";

void BM_WidgetProperties(benchmark::State& state) {
    LuaState lua(false, nullptr);
    lua_State* L = bench::OpenUILua(lua, state);
    if (L == nullptr)
        return;
    BindPlain(L);
    double widget = 0, plain = 0;
    {
        UI ui(&lua);
        std::shared_ptr<Window> window = ui.CreateWindow("bench");
        std::shared_ptr<Label> label = window->AddChild<Label>();
        auto box = std::make_shared<PlainBox>();
        if (luaL_loadstring(L, kLoop) != LUA_OK) {
            state.SkipWithError("the loop does not compile");
            return;
        }
        const lua::LuaRef loop = lua::LuaRef::Pop(L);
        auto run = [&](auto pushTarget) {
            loop.Push(L);
            pushTarget();
            if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
                state.SkipWithError(lua_tostring(L, -1));
                lua_pop(L, 1);
            }
        };
        for (auto _ : state) {
            widget += Seconds([&] { run([&] { Widget::GetSelfIntoLuaObj(label, L); }); });
            plain += Seconds([&] { run([&] { lua::Push(L, box); }); });
        }
        ui.Shutdown();
    }
    lua.CloseLua();
    state.counters["ratio"] = plain > 0 ? widget / plain : 0;
}
// Thirty rounds: with five, single runs of the same binary read 1.15 to 1.39 (each
// side's garbage is collected in steps that may fall on either side); with thirty,
// 1.16 to 1.25.
// bench-goal: BM_WidgetProperties ratio <= 1.3
BENCHMARK(BM_WidgetProperties)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
