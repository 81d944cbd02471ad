// Screen labels, one frame of 256 labels: the labels written, then the late update's
// label step (shown on the pooled widgets, aged, dropped).
//   SteadyLabels: the same labels every frame: each costs its position update only.
//   ChangingLabels: every label's text changes each frame, so each is restyled.
//   TableLabels: table-form labels with three extra keys, restyled and their keys
//     re-applied on the widget's Lua object every frame (the Lua calls included).

#include "Core/Asset/Assets.h"
#include "Core/CoreTypes.h"
#include "Core/Script/FrameClock.h"
#include "Core/YQType.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "MUI/UITypes.h"
#include "Studio/Client/Client.h"

#include "ClientTypesOnce.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr int kLabels = 256;

// A client over a scratch folder. It starts from no asset sources and ends by
// dropping the ones its client added, whose folder goes with the fixture: a later row
// of this process would otherwise find a source named as its own ("Tessary-Client")
// before its own and write into a folder that no longer exists.
struct LabelsFixture {
    fs::path root = fs::temp_directory_path() / ("yq-labels-bench-" + std::to_string(::getpid()));
    std::unique_ptr<yq::studio::Client> client;

    LabelsFixture() {
        yq::Assets::ClearSources();
        const fs::path sys = root / "app" / "ScriptSys";
        fs::create_directories(sys);
        fs::create_directories(root / "user");
        std::ofstream(sys / "bootstrap.lua") << "Callbacks = Callbacks or {}\n";
        yq::studio::ClientShell shell;
        shell.appDataFolder = yq::FilePath::FromUtf8((root / "app").string());
        shell.userDataFolder = yq::FilePath::FromUtf8((root / "user").string());
        shell.fillLua = [](yq::studio::Client& c) {
            lua_State* L = c.GetLuaState()->L();
            yq::LuaReg_MathValues(L);
            yq::studio::RegisterClientLuaClass(L, true);
            yq::ui::UI::LuaReg(L, true);
            return c.GetLuaState()->InitLua();
        };
        yq::studio::Client::SetShell(shell);
        yq::bench::RegisterClientTypesOnce();
        client = std::make_unique<yq::studio::Client>();
        client->Init(false);
        yq::GetFrameClock().timeScale = 1.0;
        yq::GetFrameClock().deltaTime = 1.0 / 60;
    }
    ~LabelsFixture() {
        client->Deinit();
        client.reset();
        yq::studio::Client::SetShell({});
        yq::Assets::ClearSources();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void Write(int frame, bool changing) {
        for (int i = 0; i < kLabels; ++i) {
            yq::studio::ScreenLabel l;
            l.text = changing ? "score " + std::to_string(i + frame) : "label " + std::to_string(i);
            l.pos = {0.1f + 0.003f * i, 0.5f};
            client->WriteToScreen(std::move(l));
        }
    }
};

void SteadyLabels(benchmark::State& state) {
    LabelsFixture f;
    for (auto _ : state) {
        f.Write(0, false);
        f.client->UpdateScreenLabels();
    }
}
BENCHMARK(SteadyLabels)->Unit(benchmark::kMicrosecond);

void ChangingLabels(benchmark::State& state) {
    LabelsFixture f;
    int frame = 0;
    for (auto _ : state) {
        f.Write(++frame, true);
        f.client->UpdateScreenLabels();
    }
}
BENCHMARK(ChangingLabels)->Unit(benchmark::kMicrosecond);

void TableLabels(benchmark::State& state) {
    LabelsFixture f;
    lua_State* L = f.client->GetLuaState()->L();
    const std::string code = "for i = 1, " + std::to_string(kLabels) +
                             " do Client:WriteToScreen('label ' .. i, Vec2(0.5, 0.5), "
                             "{ fontBold = true, revealSpeed = 2, textAlign = Vec2(0, 0) }) end";
    for (auto _ : state) {
        if (luaL_dostring(L, code.c_str()) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        f.client->UpdateScreenLabels();
    }
}
BENCHMARK(TableLabels)->Unit(benchmark::kMicrosecond);

} // namespace
