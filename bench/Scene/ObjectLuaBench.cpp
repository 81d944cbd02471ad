// The Object class from Lua, each beside the plain work it is measured against:
//   - obj.pos read and write vs a Vec3 property of a minimal usertype bound through the
//     same binding layer (1,000 accesses per iteration);
//   - obj:WithChildren(true) and obj:GetComponentsWithChildren("Camera") on a
//     10,000-object subtree (one table per call);
//   - the legacy memory-leak detector's Update between due times.

#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Scene/Camera.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "../TypesOnce.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

// The least usertype with a Vec3 property: the cost of the binding layer alone.
struct BenchThing {
    TVector3<float> pos{0.0f, 0.0f, 0.0f};
};

// Holds one Lua state and one scene for the Lua benchmarks. The constructor binds the classes,
// publishes obj, thing and tree as globals, and defines the Lua functions that Call later runs by
// name, so the globals must be set before those functions are called.
struct LuaWorld {
    lua::OwnedState state;
    lua_State* L = nullptr;
    Scene scene{"Bench", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    BenchThing thing;

    LuaWorld() {
        yq::bench::RegisterStudioTypesOnce();
        L = state.Get();
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        LuaReg_Core(L, true);
        Object::LuaReg(L);
        Component::LuaReg(L);
        Camera::LuaReg(L);
        // The getter returns the vector by value and the setter assigns it, so each access copies
        // three floats besides the work of the binding.
        lua::Usertype<BenchThing>(L, "BenchThing")
            .Property(
                "pos", [](BenchThing& t) { return t.pos; },
                [](BenchThing& t, const TVector3<float>& p) { t.pos = p; });
        Object::Ptr obj = scene.CreateObject(nullptr, "Bench");
        lua::Push(L, obj);
        lua_setglobal(L, "obj");
        lua::Push(L, &thing);
        lua_setglobal(L, "thing");
        // The subtree: 10,000 objects under "tree", each with a camera.
        Object::Ptr tree = scene.CreateObject(nullptr, "Tree");
        // The tree object gets a camera itself and counts as the first of the 10,000; the loop
        // starts at 1 and adds the other 9,999 directly beneath it, so the subtree is one level
        // deep.
        scene.AddCamera(tree.get());
        for (int i = 1; i < 10000; ++i)
            scene.AddCamera(scene.CreateObject(tree.get(), "o").get());
        lua::Push(L, tree);
        lua_setglobal(L, "tree");
        // The loops of 1,000 run inside Lua, which spreads the cost of entering from C++ over many
        // accesses. The vector v is created once and captured by both writers, so its construction
        // is not measured. The last two functions return the table's length, not the table.
        Run(R"(
            function readObj() local p for i = 1, 1000 do p = obj.pos end return p end
            function readThing() local p for i = 1, 1000 do p = thing.pos end return p end
            local v = Vec3(1, 2, 3)
            function writeObj() for i = 1, 1000 do obj.pos = v end end
            function writeThing() for i = 1, 1000 do thing.pos = v end end
            function withChildren() return #tree:WithChildren(true) end
            function cameras() return #tree:GetComponentsWithChildren('Camera') end
        )");
    }
    ~LuaWorld() {
        // Destroys the objects while the scene and the Lua state, whose globals still refer to
        // some of them, both exist.
        scene.ForceDestroyAllObjects();
        LuaDocClass::LuaDocBegin();
    }
    void Run(const char* code) {
        if (luaL_dostring(L, code) != LUA_OK)
            throw std::runtime_error(lua_tostring(L, -1));
    }
    void Call(const char* fn) {
        lua_getglobal(L, fn);
        // Exactly one result is requested, so Lua supplies nil for the writers, which return
        // nothing. The single pop below therefore balances the stack in every case; otherwise it
        // would grow with each iteration.
        if (lua_pcall(L, 0, 1, 0) != LUA_OK)
            throw std::runtime_error(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
};

// Built on the first call and kept until the program exits, so the benchmarks that use it work on
// the same objects.
LuaWorld& World() {
    static LuaWorld w;
    return w;
}

void BM_ObjectPosRead(benchmark::State& state) {
    for (auto _ : state)
        World().Call("readObj");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ObjectPosRead);

void BM_BaselineVec3PropertyRead(benchmark::State& state) {
    for (auto _ : state)
        World().Call("readThing");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BaselineVec3PropertyRead);

void BM_ObjectPosWrite(benchmark::State& state) {
    for (auto _ : state)
        World().Call("writeObj");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ObjectPosWrite);

void BM_BaselineVec3PropertyWrite(benchmark::State& state) {
    for (auto _ : state)
        World().Call("writeThing");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BaselineVec3PropertyWrite);

void BM_WithChildren10k(benchmark::State& state) {
    for (auto _ : state)
        World().Call("withChildren");
}
BENCHMARK(BM_WithChildren10k)->Unit(benchmark::kMicrosecond);

void BM_GetComponentsWithChildren10k(benchmark::State& state) {
    for (auto _ : state)
        World().Call("cameras");
}
BENCHMARK(BM_GetComponentsWithChildren10k)->Unit(benchmark::kMicrosecond);

void BM_LeakDetectorUpdateBetweenDueTimes(benchmark::State& state) {
    // Needs neither Lua nor the scene, so it has its own detector and leaves World() alone.
    DebugLegacyCodeMemLeakDetector detector(1.0, 1.0);
    for (auto _ : state)
        detector.Update();
}
BENCHMARK(BM_LeakDetectorUpdateBetweenDueTimes);

} // namespace
