// YQ's asset listings over a source of 10,000 assets, called from a server's Lua state
// filled by the registration order: GetAssets (every source, sorted by name),
// GetAssetsFiltered with "*" (one source, sorted), and GetScriptMetadata of one script
// (it runs the script's declaration each call). Times are reported; there is no goal.

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaState.h"
#include "Studio/App/Context.h"
#include "Studio/App/LuaRegStudio.h"
#include "../TypesOnce.h"
#include "Studio/App/YQ.h"
#include "Studio/Server/Server.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kAssets = 10000;

struct World {
    fs::path root;
    yq::studio::Server server;

    World() {
        yq::bench::RegisterStudioTypesOnce();
        root = fs::temp_directory_path() / ("yq_yqassets_bench_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Assets");
        for (int i = 0; i < kAssets; ++i)
            std::ofstream(root / "Assets" / ("asset " + std::to_string(i * 7919 % kAssets) + ".txt")) << i;
        std::ofstream(root / "thing.lua") << "return { speed = 5, _serialize = { 'speed' } }";
        Use();
        // A pass that the documentation check stops (value classes this process did not
        // register) still leaves every class bound: finish the set-up as it would.
        const yq::FilePath systemScripts = yq::FilePath::FromUtf8(YQ_BENCH_DATA_DIR "/ScriptSys");
        if (!server.InitLua(yq::FilePath::FromUtf8(root.string()), systemScripts)) {
            server.GetLuaState()->InitLua();
            yq::studio::YQ::SetGlobal(L());
        }
    }
    // Makes this world's two sources the only ones and its server the application's. The
    // state is made once for every row, but a row of this binary that runs between two of
    // them may clear the sources or add its own (one of them also named "Tessary-Server",
    // which the lookups would find first), so each row calls it before it measures. The
    // files' sidecars, written on the first scan, keep every asset's id.
    void Use() {
        yq::studio::GetContext().appServer = &server;
        yq::Assets::ClearSources();
        yq::Assets::AddSource(root.string(), "Tessary-Server", false, true, true, false);
        // Scripts are read through the asset sources: the shipped data serves the system scripts.
        yq::Assets::AddSource(YQ_BENCH_DATA_DIR, "App Data", true, false, true, true);
    }
    ~World() {
        yq::studio::GetContext().appServer = nullptr;
        yq::Assets::ClearSources();
        fs::remove_all(root);
    }
    lua_State* L() const { return server.GetLuaState()->L(); }
};

World& TheWorld() {
    static World world;
    return world;
}

void RunChunk(benchmark::State& state, const char* code) {
    World& world = TheWorld();
    world.Use();
    lua_State* L = world.L();
    if (luaL_loadstring(L, code) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_Integer count = 0;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            break;
        }
        count = lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, fn);
    state.counters["results"] = static_cast<double>(count);
}

void BM_YQGetAssets(benchmark::State& state) { RunChunk(state, "return #YQ:GetAssets()"); }
BENCHMARK(BM_YQGetAssets)->Unit(benchmark::kMillisecond);

void BM_YQGetAssetsFilteredAll(benchmark::State& state) {
    RunChunk(state, "return #YQ:GetAssetsFiltered('Tessary-Server', '*', '')");
}
BENCHMARK(BM_YQGetAssetsFilteredAll)->Unit(benchmark::kMillisecond);

void BM_YQGetScriptMetadata(benchmark::State& state) {
    RunChunk(state, R"(
        local script
        for _, a in ipairs(YQ:GetAssetsFiltered('Tessary-Server', '', 'LuaFile')) do script = a end
        local t, version, editable, err = YQ:GetScriptMetadata(script)
        if err ~= '' then error(err) end
        return version
    )");
}
BENCHMARK(BM_YQGetScriptMetadata)->Unit(benchmark::kMicrosecond);

} // namespace
