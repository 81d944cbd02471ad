// The registration order on a fresh Lua state of each side (the server repeats it at
// every Lua reset): time per pass and the Lua heap the pass leaves ("heap_kb"); and
// YQ:GetLogs(0) over a full message store (500 messages).

#include "Core/Script/LuaState.h"
#include "Core/Thread/YQLog.h"
#include "Core/File/FilePath.h"
#include "Studio/App/LuaRegStudio.h"
#include "../TypesOnce.h"
#include "Studio/App/YQ.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <lua.hpp>

#include <exception>
#include <mutex>
#include <string>

namespace {

void RegisterTypesOnce() {
    yq::bench::RegisterStudioTypesOnce();
}

// One pass; the documentation check's failure (value classes not registered yet) is
// reported in the label instead of ending the run.
std::string FillOnce(lua_State* L, bool client) {
    try {
        yq::studio::LuaReg_Studio(L, client, !client);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

void BM_LuaRegStudio(benchmark::State& state) {
    RegisterTypesOnce();
    const bool client = state.range(0) != 0;
    std::string failure;
    double heapKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            yq::LuaState lua(!client, nullptr);
            lua.OpenLua(yq::FilePath(), yq::FilePath());
            state.ResumeTiming();
            failure = FillOnce(lua.L(), client);
            state.PauseTiming();
            heapKb = static_cast<double>(lua.MeasureHeap()) / 1024.0;
        }
        state.ResumeTiming();
    }
    state.counters["heap_kb"] = heapKb;
    state.SetLabel(std::string(client ? "client" : "server") + (failure.empty() ? "" : " (" + failure + ")"));
}
BENCHMARK(BM_LuaRegStudio)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_GetLogsFullStore(benchmark::State& state) {
    RegisterTypesOnce();
    for (int i = 0; i < 600; ++i)
        yq::YQLog::Get().AddEntry(fmt::format("benchmark log line number {} with some text after it", i));
    lua_State* L = luaL_newstate();
    yq::studio::YQ::LuaReg(L, false);
    yq::studio::YQ::SetGlobal(L);
    luaL_loadstring(L, "return #YQ:GetLogs(0)");
    const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_Integer count = 0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        if (lua_pcall(L, 0, 1, 0) == LUA_OK)
            count = lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    state.counters["messages"] = static_cast<double>(count);
    lua_close(L);
}
BENCHMARK(BM_GetLogsFullStore)->Unit(benchmark::kMicrosecond);

} // namespace
