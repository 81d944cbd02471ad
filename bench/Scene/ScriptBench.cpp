// Script components against the plain Lua work they wrap:
//   - one Update phase over 10,000 Script components (one Update hook each) vs the same
//     10,000 functions called in a loop of protected calls through callSafely;
//   - RPC argument buffers: encoding and decoding a 1,000-entry table and a 10-deep
//     table (bytes per second reported).

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/LuaRegStudio.h"
#include "../TypesOnce.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <filesystem>
#include <unistd.h>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace yq;
using namespace yq::scene;

// Only one World may be alive at a time: the asset sources are process-wide and every World in a
// process uses the same temporary folder. The scene receives a raw pointer to the Lua state, so
// the state has to be made before it and outlive it.
struct World {
    fs::path root;
    std::unique_ptr<LuaState> lua;
    std::unique_ptr<Scene> scene;
    std::vector<std::shared_ptr<Script>> scripts;

    explicit World(int count) {
        yq::bench::RegisterStudioTypesOnce();
        root = fs::temp_directory_path() / ("yq_scriptbench_" + std::to_string(::getpid()));
        // The process id keeps concurrent runs apart; the removal clears what an earlier run with
        // the same id may have left.
        fs::remove_all(root);
        fs::create_directories(root / "ScriptSys");
        fs::create_directories(root / "Project");
        // The error handler's one required function, as thin as the program's.
        std::string handler = "function __callSafely(f, ...) return f(...) end";
        Assets::ClearSources();
        Assets::AddSource((root / "ScriptSys").generic_string(), "ScriptSys", false, false, true, true);
        Assets::AddSource((root / "Project").generic_string(), "Project", false, false, true, true);
        Assets::WriteBinaryFile((root / "ScriptSys" / "errorHandler.lua").generic_string(), handler);
        // The hook does one addition on its own table, so the time measured is mostly the cost of
        // reaching it.
        Assets::WriteBinaryFile((root / "Project" / "tick.lua").generic_string(),
                                "return { n = 0, Update = function(self, dt) self.n = self.n + dt end }");
        // The lookup goes by full path, so it comes after the source is added and the file is
        // written.
        auto file = Assets::FindAssetByFullPath((root / "Project" / "tick.lua").generic_string());
        lua = std::make_unique<LuaState>(false, nullptr);
        lua->OpenLua(FilePath::FromUtf8((root / "Project").generic_string()),
                     FilePath::FromUtf8((root / "ScriptSys").generic_string()));
        studio::LuaReg_Studio(lua->L(), true, false);
        lua->InitLua();
        lua->ExitSystemScriptMode();
        scene = std::make_unique<Scene>("Bench", lua.get(), nullptr, nullptr, nullptr, false, nullptr);
        auto holder = scene->CreateObject(nullptr, "holder");
        for (int i = 0; i < count; ++i) {
            auto s = holder->AddComponent<Script>();
            s->SetLuaFileAsset(file);
            s->Compile();
            scripts.push_back(s);
        }
        // One update runs during set-up, so first-update work stays out of the timed loops.
        scene->OnUpdate();
    }
    // Tears down in reverse: the held components and the scene's objects go while the Lua state is
    // still open, and the folder goes last.
    ~World() {
        scripts.clear();
        scene->ForceDestroyAllObjects();
        scene.reset();
        lua->CloseLua();
        Assets::ClearSources();
        fs::remove_all(root);
    }
};

void BM_UpdatePhase(benchmark::State& st) {
    World w(10000);
    for (auto _ : st)
        w.scene->Update();
    // Counts components rather than phases, so the rate compares directly with
    // BM_ProtectedCallLoop.
    st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_UpdatePhase)->Unit(benchmark::kMillisecond);

void BM_ProtectedCallLoop(benchmark::State& st) {
    World w(10000);
    lua_State* L = w.lua->L();
    // Declared after w, so these references are destroyed before ~World closes the Lua state.
    std::vector<lua::LuaRef> fns, insts;
    for (auto& s : w.scripts) {
        insts.push_back(s->GetInstance());
        insts.back().Push(L);
        // The instance lies below the fetched function; Pop takes the function and lua_pop drops
        // the instance, leaving the stack level for the next script.
        lua_getfield(L, -1, "Update");
        fns.push_back(lua::LuaRef::Pop(L));
        lua_pop(L, 1);
    }
    for (auto _ : st) {
        for (std::size_t i = 0; i < fns.size(); ++i) {
            // Pushes callSafely, then its three arguments: the hook, its self table and dt.
            // __callSafely(f, ...) therefore ends up calling Update(self, 0.016).
            w.lua->CallSafely().function.Push(L);
            fns[i].Push(L);
            insts[i].Push(L);
            lua_pushnumber(L, 0.016);
            lua::CallResult r = lua::PCall(L, 3, w.lua->CallSafely().handler);
            benchmark::DoNotOptimize(r.Ok());
        }
    }
    st.SetItemsProcessed(st.iterations() * 10000);
}
BENCHMARK(BM_ProtectedCallLoop)->Unit(benchmark::kMillisecond);

// Chosen by the benchmark argument. Table 0 has 500 numbers (1.5 up to 750) under integer keys and
// 500 strings under 'k1' to 'k500'. Table 1 is a chain of ten nested x tables, the innermost
// holding n = 10.
const char* kTables[] = {
    "local t = {} for i = 1, 500 do t[i] = i * 1.5 end for i = 1, 500 do t['k' .. i] = 'v' .. i end return t",
    "local t = {} local c = t for i = 1, 10 do c.x = {n = i} c = c.x end return t",
};

void BM_RpcEncode(benchmark::State& st) {
    World w(0);
    lua_State* L = w.lua->L();
    // Relies on an empty stack: the returned table then sits at index 1, where LuaArgsToBuffer is
    // told to look.
    luaL_dostring(L, kTables[st.range(0)]);
    std::size_t bytes = 0;
    for (auto _ : st) {
        // A fresh buffer each pass makes Size() the length of one encoding; creating it is part of
        // the measured time.
        XFile out;
        Script::LuaArgsToBuffer(L, 1, 1, out);
        bytes += out.Size();
    }
    lua_settop(L, 0);
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RpcEncode)->Arg(0)->Arg(1);

// Runs as a C function under ProtectedRun, with the buffer's address as its only argument.
// Returning 0 makes Lua discard whatever was decoded onto the stack, so repeated passes do not
// grow it.
int Decode(lua_State* L) {
    auto* buf = static_cast<std::string*>(lua_touserdata(L, 1));
    XFile in(*buf);
    Script::LuaArgsFromBuffer(L, in, nullptr);
    return 0;
}

void BM_RpcDecode(benchmark::State& st) {
    World w(0);
    lua_State* L = w.lua->L();
    luaL_dostring(L, kTables[st.range(0)]);
    XFile out;
    Script::LuaArgsToBuffer(L, 1, 1, out);
    lua_settop(L, 0);
    // Encoded once outside the loop. Decode reads this string through a raw pointer, so it must
    // live until the last pass.
    std::string buf = out.Data();
    for (auto _ : st)
        lua::ProtectedRun(L, &Decode, &buf);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * buf.size()));
}
BENCHMARK(BM_RpcDecode)->Arg(0)->Arg(1);

} // namespace
