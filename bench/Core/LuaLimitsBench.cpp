// A script's loop (200,000 additions) in a state under the program's limits against the
// same loop in a plain state, both sides timed in every iteration ("vs_plain"): Arg, the
// length of a string the limited state holds meanwhile (0: none). The looks come every
// 10,000 instructions whatever strings live (the watchdog's pokes bound the work inside
// single instructions), so the held string should change nothing.
// BM_Ratio_LongStringHeld: the same loop in two limited states, one holding a 1 MB string
// and one holding none, in turn in every iteration ("held_vs_none").
// Beside them the time of one compare of two 32 MB strings in the limited state.
#include "Core/Script/LuaLimits.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

lua_State* NewState(bool limited) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (limited)
        yq::lua::InstallLimits(L, {yq::lua::kStateMemoryCap, yq::lua::kEntryInstructionBudget, 0});
    return L;
}

double RunMs(lua_State* L, const char* code) {
    const auto t0 = Clock::now();
    if (luaL_loadstring(L, code) == LUA_OK)
        (void)yq::lua::EnginePCall(L, 0, 0, 0);
    lua_settop(L, 0);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_Ratio_LimitedLoop(benchmark::State& st) {
    lua_State* plain = NewState(false);
    lua_State* limited = NewState(true);
    if (st.range(0) > 0) {
        const std::string held = "held = string.rep('x', " + std::to_string(st.range(0)) + ")";
        (void)RunMs(limited, held.c_str());
    }
    const char* loop = "local x = 0 for i = 1, 200000 do x = x + i end";
    double p = 0, l = 0;
    for (auto _ : st) {
        p += RunMs(plain, loop);
        l += RunMs(limited, loop);
    }
    st.counters["vs_plain"] = p > 0 ? l / p : 0;
    yq::lua::CloseState(limited);
    lua_close(plain);
}
BENCHMARK(BM_Ratio_LimitedLoop)->Arg(0)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Ratio_LongStringHeld(benchmark::State& st) {
    lua_State* none = NewState(true);
    lua_State* held = NewState(true);
    (void)RunMs(held, "held = string.rep('x', 1 << 20)");
    const char* loop = "local x = 0 for i = 1, 300000 do x = x + i end";
    double n = 0, h = 0;
    for (auto _ : st) {
        n += RunMs(none, loop);
        h += RunMs(held, loop);
    }
    st.counters["held_vs_none"] = n > 0 ? h / n : 0;
    st.counters["none_ms"] = n / double(st.iterations());
    st.counters["held_ms"] = h / double(st.iterations());
    yq::lua::CloseState(held);
    yq::lua::CloseState(none);
}
BENCHMARK(BM_Ratio_LongStringHeld)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_LongStringCompare(benchmark::State& st) {
    lua_State* L = NewState(true);
    (void)RunMs(L, "a = string.rep('x', 1 << 25) b = a:sub(2) .. 'x'");
    double ms = 0;
    for (auto _ : st)
        ms += RunMs(L, "local a, b = a, b for i = 1, 20 do local _ = a < b end");
    st.counters["ms_per_compare"] = ms / double(st.iterations()) / 20.0;
    yq::lua::CloseState(L);
}
BENCHMARK(BM_LongStringCompare)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
