// The settings store from Lua against the persistent map from C++ (per call), and
// copies of application values held in a YQAny against the bare copies they wrap:
//   - Config:GetInt / Config:Set in a Lua loop of 1,000 calls vs ConfigMapBasic
//     reads and writes of the same key;
//   - YQAny copies of a shared application value (a Scene handle) and of a plain
//     one (a ServerObject reference) vs copying the shared pointer or the record
//     (goal within 1.2x).

#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Core/ServerRefs.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Scene/ConfigMap.h"
#include "../TypesOnce.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

void RegisterOnce() {
    yq::bench::RegisterStudioTypesOnce();
}

struct ConfigLua {
    ConfigMapBasic persistent;
    ConfigMap store{&persistent};
    lua::OwnedState state;
    lua_State* L = nullptr;

    ConfigLua() {
        RegisterOnce();
        L = state.Get();
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        LuaReg_Core(L, false);
        ConfigMap::LuaReg(L, false);
        lua::Push(L, &store);
        lua_setglobal(L, "Config");
    }
    ~ConfigLua() { LuaDocClass::LuaDocBegin(); }

    // Compiles `body` as a function run once per iteration.
    int Compile(const std::string& body) {
        if (luaL_loadstring(L, body.c_str()) != LUA_OK)
            return LUA_NOREF;
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }
    bool Call(int ref) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        const bool ok = lua_pcall(L, 0, 0, 0) == LUA_OK;
        lua_settop(L, 0);
        return ok;
    }
};

void RunLua(benchmark::State& state, const char* body) {
    ConfigLua c;
    c.persistent.SetInt("Bench/Value", 7);
    const int ref = c.Compile(body);
    if (ref == LUA_NOREF || !c.Call(ref)) {
        state.SkipWithError("chunk failed");
        return;
    }
    for (auto _ : state)
        c.Call(ref);
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_LuaConfigGetInt(benchmark::State& state) {
    RunLua(state, "local s = 0 for i = 1, 1000 do s = s + Config:GetInt('Bench/Value') end");
}
BENCHMARK(BM_LuaConfigGetInt);

void BM_LuaConfigSet(benchmark::State& state) {
    RunLua(state, "for i = 1, 1000 do Config:Set('Bench/Value', i) end");
}
BENCHMARK(BM_LuaConfigSet);

void BM_MapGetInt(benchmark::State& state) {
    ConfigMapBasic map;
    map.SetInt("Bench/Value", 7);
    for (auto _ : state) {
        std::int64_t s = 0;
        for (int i = 0; i < 1000; ++i)
            s += map.GetInt("Bench/Value", 0);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MapGetInt);

void BM_MapSetInt(benchmark::State& state) {
    ConfigMapBasic map;
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            map.SetInt("Bench/Value", i);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MapSetInt);

// ---- application values -----------------------------------------------------------------

void BM_AnyCopySharedValue(benchmark::State& state) {
    RegisterOnce();
    YQAny value;
    if (!value.Init(YQTypeFindByName("Scene"))) {
        state.SkipWithError("no Scene type");
        return;
    }
    for (auto _ : state) {
        YQAny copy(value);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_AnyCopySharedValue);

void BM_BareSharedPointerCopy(benchmark::State& state) {
    auto shared = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(shared);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BareSharedPointerCopy);

void BM_AnyCopyPlainValue(benchmark::State& state) {
    RegisterOnce();
    YQAny value;
    if (!value.Init(ServerObject::kTypeId)) {
        state.SkipWithError("no ServerObject type");
        return;
    }
    for (auto _ : state) {
        YQAny copy(value);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_AnyCopyPlainValue);

void BM_BarePlainRecordCopy(benchmark::State& state) {
    ServerObject record;
    for (auto _ : state) {
        ServerObject copy(record);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BarePlainRecordCopy);

} // namespace
