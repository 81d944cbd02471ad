// The server's start-up work against its plain parts, in one run:
// - loading the sample tessary against reading all its files into memory (a report);
// - a full Lua reload against opening a bare Lua state and running the same scripts
//   (goal: within 2x);
// - a second shader seeding, everything in sync, against hashing the stock shader
//   files (goal: within 1.2x).

#include "Studio/Server/Server.h"
#include "Studio/Server/ShaderSeeding.h"

#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/Script/LuaState.h"
#include "Core/YQType.h"
#include "Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace yq;
using namespace yq::studio;

const FilePath& DataDir() {
    static const FilePath dir = FilePath::FromUtf8(YQ_BENCH_DATA_DIR);
    return dir;
}

// A scratch folder with the app-data parts the server reads and a persist folder. The
// server's streams take free ports ("server-port" 0): the program's own ports may be in
// use by a running program or another benchmark process.
struct Workspace {
    std::filesystem::path root;
    CommandLine commandLine{"-server-port=0", "/bench/program"};

    Workspace() {
        root = std::filesystem::temp_directory_path() / ("yq-server-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Persist");
        std::filesystem::create_directories(root / "Data");
        const auto options = std::filesystem::copy_options::recursive;
        std::filesystem::copy(DataDir().Native() / "ScriptSys", root / "Data/ScriptSys", options);
        std::filesystem::copy(DataDir().Native() / "Shaders", root / "Data/Shaders", options);
        std::filesystem::copy(DataDir().Native() / "SampleTessary", root / "Data/SampleTessary", options);
    }
    ~Workspace() { std::filesystem::remove_all(root); }

    ServerEnvironment Environment() const {
        ServerEnvironment env;
        env.appDataFolder = FilePath(root / "Data");
        env.persistFolder = FilePath(root / "Persist");
        env.standaloneServer = true;
        env.commandLine = &commandLine;
        env.registerLuaApi = [](Server& s) { return s.GetLuaState()->InitLua(); };
        return env;
    }
};

std::unique_ptr<Server> StartedServer(const Workspace& w) {
    YQTypeBuildNameMaps();
    Assets::ClearSources();
    Assets::AddSource((w.root / "Data").string(), "App Data", true, false, true, true);
    auto server = std::make_unique<Server>(w.Environment());
    server->Init();
    server->CreateScene(nullptr, nullptr, nullptr, nullptr);
    return server;
}

void BM_LoadSampleTessary(benchmark::State& state) {
    Workspace w;
    std::unique_ptr<Server> server = StartedServer(w);
    for (auto _ : state) {
        server->ScheduleLoadTessary();
        server->CheckLoadScene();
    }
    server.reset();
    Assets::ClearSources();
}
BENCHMARK(BM_LoadSampleTessary)->Unit(benchmark::kMillisecond);

void BM_ReadSampleTessaryFiles(benchmark::State& state) {
    const FilePath sample = DataDir().JoinUTF8("SampleTessary");
    std::string bytes;
    for (auto _ : state) {
        std::size_t total = 0;
        for (const FilePath& rel : FileSystem::ListDirectory(sample, {}, 1000000)) {
            FileStream::ReadBinaryFile(sample.Append(rel), bytes);
            total += bytes.size();
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadSampleTessaryFiles)->Unit(benchmark::kMillisecond);

void BM_FullLuaReload(benchmark::State& state) {
    Workspace w;
    std::unique_ptr<Server> server = StartedServer(w);
    for (auto _ : state)
        server->ReloadLua();
    server.reset();
    Assets::ClearSources();
}
BENCHMARK(BM_FullLuaReload)->Unit(benchmark::kMillisecond);

// The same scripts in a bare state: the error handler, bootstrap and the tessary's.
void BM_BareLuaStateSameScripts(benchmark::State& state) {
    Workspace w;
    std::unique_ptr<Server> server = StartedServer(w); // the tessary and its assets
    const FilePath tessary = server->tessaryFolder;
    const FilePath sys = FilePath(w.root / "Data/ScriptSys");
    for (auto _ : state) {
        LuaState lua(true, nullptr);
        lua.OpenLua(tessary, sys);
        lua.InitLua();
        lua.DoFile("bootstrap.lua");
        lua.ExitSystemScriptMode();
        lua.PrecompileAllScripts();
        benchmark::DoNotOptimize(lua.L());
    }
    server.reset();
    Assets::ClearSources();
}
BENCHMARK(BM_BareLuaStateSameScripts)->Unit(benchmark::kMillisecond);

void BM_SecondSeedingInSync(benchmark::State& state) {
    Workspace w;
    const FilePath stock = FilePath(w.root / "Data/Shaders");
    const FilePath target = FilePath(w.root / "Persist/Tessary/Shaders");
    SeedTessaryShaders(stock, target);
    for (auto _ : state)
        benchmark::DoNotOptimize(SeedTessaryShaders(stock, target));
}
BENCHMARK(BM_SecondSeedingInSync)->Unit(benchmark::kMicrosecond);

void BM_HashStockShaders(benchmark::State& state) {
    const FilePath stock = DataDir().JoinUTF8("Shaders");
    std::string bytes;
    for (auto _ : state) {
        std::uint64_t h = 0;
        for (const FilePath& rel : FileSystem::ListDirectory(stock, {}, 1000000)) {
            FileStream::ReadBinaryFile(stock.Append(rel), bytes);
            h ^= HashShaderContent(bytes);
        }
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_HashStockShaders)->Unit(benchmark::kMicrosecond);

} // namespace
