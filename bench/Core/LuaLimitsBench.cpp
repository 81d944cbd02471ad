// A script's loop (200,000 additions) in a state under the program's limits against the
// same loop in a plain state, both sides timed in every iteration ("vs_plain"): Arg, the
// length of a string the limited state holds meanwhile (0: none). The looks come every
// 10,000 instructions whatever strings live (the watchdog's pokes bound the work inside
// single instructions), so the held string should change nothing.
// BM_Ratio_LongStringHeld: the same loop in two limited states, one holding a 1 MB string
// and one holding none, in turn in every iteration ("held_vs_none").
// Beside them the time of one compare of two 32 MB strings in the limited state, and
// BM_Ratio_StringCharge and BM_ByteMapCharge (below).
#include "Core/Script/LuaLimits.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <iterator>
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

// Runs `code` in `a` and then in `b` in every iteration and sets the counters
// "<ratio>" (b's time over a's), "<aName>_ms" and "<bName>_ms" (per iteration) when
// the names are given: both sides of a ratio meet the same machine.
void RunInTurn(benchmark::State& st, lua_State* a, lua_State* b, const char* code, const char* ratio,
               const char* aName = nullptr, const char* bName = nullptr) {
    double ta = 0, tb = 0;
    for (auto _ : st) {
        ta += RunMs(a, code);
        tb += RunMs(b, code);
    }
    st.counters[ratio] = ta > 0 ? tb / ta : 0;
    if (aName != nullptr)
        st.counters[std::string(aName) + "_ms"] = ta / double(st.iterations());
    if (bName != nullptr)
        st.counters[std::string(bName) + "_ms"] = tb / double(st.iterations());
}

void BM_Ratio_LimitedLoop(benchmark::State& st) {
    lua_State* plain = NewState(false);
    lua_State* limited = NewState(true);
    if (st.range(0) > 0) {
        const std::string held = "held = string.rep('x', " + std::to_string(st.range(0)) + ")";
        (void)RunMs(limited, held.c_str());
    }
    RunInTurn(st, plain, limited, "local x = 0 for i = 1, 200000 do x = x + i end", "vs_plain");
    yq::lua::CloseState(limited);
    lua_close(plain);
}
BENCHMARK(BM_Ratio_LimitedLoop)->Arg(0)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Ratio_LongStringHeld(benchmark::State& st) {
    lua_State* none = NewState(true);
    lua_State* held = NewState(true);
    (void)RunMs(held, "held = string.rep('x', 1 << 20)");
    RunInTurn(st, none, held, "local x = 0 for i = 1, 300000 do x = x + i end", "held_vs_none", "none", "held");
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

// Ordinary string code (short texts mapped, joined, concatenated and substituted) in a
// limited state whose library charges long writes by their bytes against a limited
// state given Lua's own string and table functions back, in turn in every iteration
// ("charged_vs_own"): a short text should cost the charge nothing. Arg 0 gives the own
// side every bounded string and table function back; Arg 1 only upper, lower and
// reverse, whose charge by their bytes is the newest.
void BM_Ratio_StringCharge(benchmark::State& st) {
    lua_State* charged = NewState(true);
    lua_State* own = luaL_newstate();
    luaL_openlibs(own);
    const char* names[][2] = {{"string", "upper"}, {"string", "lower"}, {"string", "reverse"}, {"string", "rep"},
                              {"string", "gsub"},  {"string", "format"}, {"table", "concat"}};
    lua_newtable(own);
    const std::size_t given = st.range(0) == 0 ? std::size(names) : 3;
    for (std::size_t i = 0; i < given; ++i) {
        const auto& n = names[i];
        lua_getglobal(own, n[0]);
        lua_getfield(own, -1, n[1]);
        lua_setfield(own, -3, (std::string(n[0]) + "." + n[1]).c_str());
        lua_pop(own, 1);
    }
    lua_setglobal(own, "kept");
    yq::lua::InstallLimits(own, {yq::lua::kStateMemoryCap, yq::lua::kEntryInstructionBudget, 0});
    for (std::size_t i = 0; i < given; ++i) {
        const auto& n = names[i];
        const std::string put = std::string(n[0]) + "." + n[1] + " = kept['" + n[0] + "." + n[1] + "']";
        (void)RunMs(own, put.c_str());
    }
    const char* code = "local t = {} for i = 1, 2000 do local w = 'word' .. i "
                       "t[#t + 1] = w:upper() .. w:lower():reverse() .. ('-'):rep(8) .. ('%d'):format(i) end "
                       "local s = table.concat(t, ' ') local u = s:gsub('WORD', 'w') local v = (s .. u):upper()";
    RunInTurn(st, own, charged, code, "charged_vs_own", "own", "charged");
    yq::lua::CloseState(own);
    yq::lua::CloseState(charged);
}
BENCHMARK(BM_Ratio_StringCharge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

// What upper, lower and reverse of a 1 MB text cost and what they are charged, per byte:
// 30 calls a run in a limited state that runs frames, the thread's processor time
// ("cpu_ns_per_byte") against the frame's charge at kNanosecondsPerInstruction
// ("charged_ns_per_byte": the charge before the call, the allocator's for the buffer and
// the result, and the time past them charged at the looks). Arg: 0 upper, 1 lower,
// 2 reverse.
std::int64_t ThreadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void BM_ByteMapCharge(benchmark::State& st) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    yq::lua::InstallLimits(L, {yq::lua::kStateMemoryCap, yq::lua::kEntryInstructionBudget, 1'000'000'000});
    (void)RunMs(L, "s = ('q'):rep(1 << 20)");
    const char* codes[] = {"for i = 1, 30 do local u = s:upper() end", "for i = 1, 30 do local u = s:lower() end",
                           "for i = 1, 30 do local u = s:reverse() end"};
    const char* code = codes[st.range(0)];
    double cpuNs = 0, chargedNs = 0;
    for (auto _ : st) {
        yq::lua::BeginFrame(L);
        const std::int64_t t0 = ThreadNs();
        (void)RunMs(L, code);
        cpuNs += double(ThreadNs() - t0);
        chargedNs += double(yq::lua::FrameWorkSpent(L) * yq::lua::kNanosecondsPerInstruction);
    }
    const double bytes = double(st.iterations()) * 30.0 * double(1 << 20);
    st.counters["cpu_ns_per_byte"] = cpuNs / bytes;
    st.counters["charged_ns_per_byte"] = chargedNs / bytes;
    yq::lua::CloseState(L);
}
BENCHMARK(BM_ByteMapCharge)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
