// Ordinary script code in a frame callback, run the way the program runs its `update`
// (a LuaState with the program's limits: BeginFrame, then CallbackUpdate through
// __callSafely with the default handler), against the same chunk and the same
// errorHandler.lua in a plain state with no limits, no count hook and the stock
// libraries, called through the same __callSafely with lua_pcall. Both sides run in
// every iteration, their order alternating, and "vs_plain" is the limited side's time
// over the plain side's: what the looks cost ordinary code (the count hook's looks, the
// entry's first-stretch charge, the look after each library call, the call-depth bound,
// the charges of the bounded `rep` and `format`).
//
// The code is what a game's update does: a loop of arithmetic, table writes, strings
// built with `..`, a small `rep` and `format`, and calls three deep. One call is some
// 200,000 instructions, well inside the frame budget, so it is never stopped; the
// callback counts its completed calls and a side that missed one fails the run.
// "hook_vs_plain": a third plain state with nothing but a count hook that does nothing,
// at the limits' interval, timed in the same iterations: what Lua itself costs once
// any count hook is set (every instruction then goes through the interpreter's hook
// path), the share of vs_plain the looks' own code cannot remove; "vs_hook_only", the
// limited side over that state: what the looks' own code costs beyond the hook path.
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaState.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kUpdateScript = R"lua(
Callbacks = Callbacks or {}
calls = 0
local function leaf(a, b) return a * 3 + b // 2 end
local function mid(a, b) return leaf(a, b) + leaf(b, a) end
local function outer(a, b) return mid(a + 1, b) - mid(a, b + 1) end
function Callbacks.update(dt)
    local t, parts, acc = {}, {}, 0
    for i = 1, 2000 do
        acc = acc + (i * 7) % 13 + i / 3 + dt
        t[i] = acc
        t["k" .. (i % 64)] = i
        local s = "item" .. i .. ":" .. (i % 10)
        if i % 16 == 0 then
            s = s .. string.rep("ab", 8) .. string.format("%d/%.2f", i, acc)
        end
        parts[#parts + 1] = s
        acc = acc + outer(i, i % 7)
    end
    sink = #t + #parts + acc
    calls = calls + 1
end
)lua";

std::string DataDir() { return YQ_BENCH_DATA_DIR; }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

lua_Integer Calls(lua_State* L) {
    lua_getglobal(L, "calls");
    const lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
}

// The plain side: the program state's libraries and collector settings, the same
// errorHandler.lua and chunk, no limits.
lua_State* PlainState(const std::string& errorHandler, yq::LuaGCMode gcMode) {
    lua_State* L = luaL_newstate();
    yq::OpenLuaStateLibraries(L);
    if (gcMode == yq::LuaGCMode::Generational)
        lua_gc(L, LUA_GCGEN, 20, 100);
    else
        lua_gc(L, LUA_GCINC, 200, 100, 13);
    bool ok = luaL_loadbuffer(L, errorHandler.data(), errorHandler.size(), "=errorHandler.lua") == LUA_OK &&
              lua_pcall(L, 0, 0, 0) == LUA_OK;
    ok = ok && luaL_loadstring(L, kUpdateScript) == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK;
    if (!ok) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

void IdleHook(lua_State*, lua_Debug*) {}

double PlainUpdateMs(lua_State* L, double dt) {
    const auto t0 = Clock::now();
    lua_pushcfunction(L, &yq::lua::DefaultMessageHandler);
    const int handler = lua_gettop(L);
    lua_getglobal(L, "__callSafely");
    lua_getglobal(L, "Callbacks");
    lua_getfield(L, -1, "update");
    lua_remove(L, -2);
    lua_pushnumber(L, dt);
    (void)lua_pcall(L, 2, 0, handler);
    lua_settop(L, handler - 1);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double LimitedUpdateMs(yq::LuaState& lua, double dt) {
    const auto t0 = Clock::now();
    lua.BeginFrame();
    lua.CallbackUpdate(dt);
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_Ratio_OrdinaryCallbackUnderLooks(benchmark::State& st) {
    namespace fs = std::filesystem;
    const fs::path project = fs::temp_directory_path() / ("yq_bench_looks_" + std::to_string(::getpid()));
    fs::create_directories(project);
    const std::string sys = DataDir() + "/ScriptSys";
    yq::Assets::ClearSources();
    yq::Assets::AddSource(sys, "ScriptSys", false, false, true, true);
    yq::Assets::AddSource(project.generic_string(), "Project", false, false, true, true);

    yq::LuaState lua(false, nullptr);
    const bool opened = lua.OpenLua(yq::FilePath::FromUtf8(project.generic_string()), yq::FilePath::FromUtf8(sys)) &&
                        lua.InitLua() && lua.DoScript(kUpdateScript).Ok();
    const std::string handlerText = opened ? ReadText(sys + "/errorHandler.lua") : std::string();
    lua_State* plain = opened ? PlainState(handlerText, lua.GetGCMode()) : nullptr;
    lua_State* hooked = opened ? PlainState(handlerText, lua.GetGCMode()) : nullptr;
    if (hooked != nullptr)
        lua_sethook(hooked, &IdleHook, LUA_MASKCOUNT, yq::lua::kBudgetCheckInterval);
    if (!opened || plain == nullptr || hooked == nullptr) {
        st.SkipWithError("the states did not open");
    } else {
        double p = 0, l = 0, h = 0;
        bool plainFirst = true;
        for (auto _ : st) {
            if (plainFirst) {
                p += PlainUpdateMs(plain, 0.016);
                l += LimitedUpdateMs(lua, 0.016);
            } else {
                l += LimitedUpdateMs(lua, 0.016);
                p += PlainUpdateMs(plain, 0.016);
            }
            h += PlainUpdateMs(hooked, 0.016);
            plainFirst = !plainFirst;
        }
        const auto n = static_cast<lua_Integer>(st.iterations());
        if (Calls(plain) != n || Calls(hooked) != n || Calls(lua.L()) != n) {
            st.SkipWithError("a callback did not complete (stopped or failed)");
        } else {
            st.counters["vs_plain"] = p > 0 ? l / p : 0;
            st.counters["plain_ms"] = p / double(n);
            st.counters["limited_ms"] = l / double(n);
            st.counters["hook_vs_plain"] = p > 0 ? h / p : 0;
            st.counters["vs_hook_only"] = h > 0 ? l / h : 0;
        }
    }
    if (plain != nullptr)
        lua_close(plain);
    if (hooked != nullptr)
        lua_close(hooked);
    lua.CloseLua();
    yq::Assets::ClearSources();
    fs::remove_all(project);
}
// No goal on vs_plain: an idle count hook alone costs unmodified Lua 5.4 about 1.4x on
// ordinary code (every instruction takes the hook path), which no look can win back;
// the looks' own share is vs_hook_only (1.01 measured, Release, 5 processes).
// bench-goal: BM_Ratio_OrdinaryCallbackUnderLooks vs_hook_only <= 1.1
BENCHMARK(BM_Ratio_OrdinaryCallbackUnderLooks)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
