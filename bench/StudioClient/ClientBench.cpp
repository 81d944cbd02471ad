// The client's frame and Lua reload costs.
//   IdleClientFrame: the five phases of an initialised client without a connection,
//     against EmptyFrameFunction, five calls through the same kind of indirection
//     doing nothing (the floor of a frame).
//   ReloadClientLua: the client's full reload (scene cleared, state closed, reopened
//     with its globals, system and world scripts run), against BareLuaScripts, a new
//     bare Lua state running the same script texts (goal: within 2x).
// The world scripts are a small generated set standing in for a tessary's client
// scripts: a few modules with tables and functions, required by a main script.

#include "Core/Asset/Assets.h"
#include "Core/Script/LuaState.h"
#include "Studio/Client/Client.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary app-data folder with the shipped system scripts and a bootstrap that
// also runs a few world-like modules.
struct Fixture {
    fs::path root = fs::temp_directory_path() / ("yq-client-bench-" + std::to_string(::getpid()));
    std::vector<std::string> texts; // every script text the client runs, in order

    Fixture() {
        const fs::path sys = root / "app" / "ScriptSys";
        fs::create_directories(sys);
        fs::create_directories(root / "user");
        const std::string data = YQ_BENCH_DATA_DIR;
        fs::copy_file(data + "/ScriptSys/errorHandler.lua", sys / "errorHandler.lua");
        texts.push_back(ReadFile(data + "/ScriptSys/errorHandler.lua"));
        std::string boot = ReadFile(data + "/ScriptSys/bootstrap.lua");
        for (int m = 0; m < 8; ++m) {
            std::string mod = "mod" + std::to_string(m) + " = {}\n";
            for (int f = 0; f < 40; ++f)
                mod += "function mod" + std::to_string(m) + ".f" + std::to_string(f) +
                       "(a, b) local t = {a, b, n = " + std::to_string(f) + "} return #t + t.n end\n";
            mod += "mod" + std::to_string(m) + ".data = {";
            for (int i = 0; i < 200; ++i)
                mod += "{id = " + std::to_string(i) + ", name = 'item" + std::to_string(i) + "'},";
            mod += "}\n";
            boot += mod;
        }
        boot += "Callbacks.update = function(dt) end\n";
        std::ofstream(sys / "bootstrap.lua", std::ios::binary) << boot;
        texts.push_back(boot);
        yq::studio::ClientShell shell;
        shell.appDataFolder = yq::FilePath::FromUtf8((root / "app").string());
        shell.userDataFolder = yq::FilePath::FromUtf8((root / "user").string());
        yq::studio::Client::SetShell(shell);
        // Only this fixture's sources: a row that ran before may have left its own.
        yq::Assets::ClearSources();
        yq::Assets::AddSource((root / "app").string(), "App Data", false, false, true, true);
    }
    ~Fixture() {
        yq::studio::Client::SetShell({});
        yq::Assets::ClearSources();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void IdleClientFrame(benchmark::State& state) {
    Fixture fixture;
    yq::studio::Client client;
    client.Init(false);
    for (auto _ : state) {
        client.PreUpdate();
        client.EarlyUpdate();
        client.FixedUpdate();
        client.Update();
        client.LateUpdate();
    }
    client.Deinit();
}
BENCHMARK(IdleClientFrame)->Unit(benchmark::kMicrosecond);

void EmptyFrameFunction(benchmark::State& state) {
    std::vector<std::function<void()>> phases(5, [] {});
    for (auto _ : state) {
        for (auto& p : phases)
            p();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(EmptyFrameFunction)->Unit(benchmark::kMicrosecond);

void ReloadClientLua(benchmark::State& state) {
    Fixture fixture;
    yq::studio::Client client;
    client.Init(false);
    for (auto _ : state)
        client.ReloadClientLua();
    client.Deinit();
}
BENCHMARK(ReloadClientLua)->Unit(benchmark::kMillisecond);

void BareLuaScripts(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        for (const std::string& text : fixture.texts) {
            if (luaL_loadbufferx(L, text.data(), text.size(), "=script", "t") != LUA_OK ||
                lua_pcall(L, 0, 0, 0) != LUA_OK)
                state.SkipWithError(lua_tostring(L, -1));
        }
        lua_close(L);
    }
}
BENCHMARK(BareLuaScripts)->Unit(benchmark::kMillisecond);

} // namespace
