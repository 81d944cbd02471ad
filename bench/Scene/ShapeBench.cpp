// Shape geometry and the shapes' Lua construction: plane validation for 6, 16 and 32
// planes, ear clipping of convex polygons of 100 and 1000 points, and Box(pos, size)
// made from Lua against Vec3(x, y, z) made from Lua (each Lua benchmark runs one loop of
// 1000 constructions per iteration; the loop is the same on both sides).

#include "Core/CoreTypes.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"
#include "Scene/PolygonTriangulation.h"
#include "Scene/PolyhedronBuilder.h"
#include "Scene/ShapeLua.h"
#include "Scene/ShapeSerialize.h"

#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace yq;

// A convex solid bounded by n planes tangent to the unit sphere (a Fibonacci spread of
// normals), so every plane is a face.
std::vector<TVector4<double>> SpherePlanes(int n) {
    std::vector<TVector4<double>> planes;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double y = 1.0 - 2.0 * (i + 0.5) / n;
        const double r = std::sqrt(1.0 - y * y);
        planes.emplace_back(std::cos(golden * i) * r, y, std::sin(golden * i) * r, -1.0);
    }
    return planes;
}

void BM_ValidateHalfSpacePlanes(benchmark::State& state) {
    const auto planes = SpherePlanes(static_cast<int>(state.range(0)));
    std::vector<TVector3<double>> vertices;
    for (auto _ : state) {
        const scene::PolyhedronCheck check = scene::ValidateHalfSpacePlanes(planes, &vertices);
        benchmark::DoNotOptimize(check.valid);
    }
    if (!scene::ValidateHalfSpacePlanes(planes, nullptr).valid)
        state.SkipWithError("the plane set is not valid");
}
BENCHMARK(BM_ValidateHalfSpacePlanes)->Arg(6)->Arg(16)->Arg(32);

void BM_TriangulatePolygon2D(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<TVector2<float>> circle;
    for (int i = 0; i < n; ++i)
        circle.emplace_back(static_cast<float>(std::cos(2 * M_PI * i / n)), static_cast<float>(std::sin(2 * M_PI * i / n)));
    int triangles = 0;
    for (auto _ : state) {
        triangles = 0;
        const bool ok = scene::TriangulatePolygon2D(circle, [&](std::int32_t, std::int32_t, std::int32_t) { ++triangles; });
        benchmark::DoNotOptimize(ok);
    }
    state.counters["triangles"] = triangles;
}
BENCHMARK(BM_TriangulatePolygon2D)->Arg(100)->Arg(1000);

lua_State* ShapeState() {
    static lua::OwnedState state;
    static std::once_flag once;
    std::call_once(once, [] {
        // The shape types are the program's (this binary registers its whole set).
        bench::RegisterStudioTypesOnce();
        lua_State* L = state.Get();
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        LuaReg_Core(L, false);
        scene::LuaReg_Shapes(L);
    });
    return state.Get();
}

void RunLoop(benchmark::State& state, const char* body) {
    lua_State* L = ShapeState();
    const std::string code = std::string("local p, s = Vec3(1, 2, 3), Vec3(4, 5, 6)\nfor i = 1, 1000 do local v = ") +
                             body + " end";
    if (luaL_loadstring(L, code.c_str()) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    lua::LuaRef fn = lua::LuaRef::Pop(L);
    for (auto _ : state) {
        fn.Push(L);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            return;
        }
    }
    lua_gc(L, LUA_GCCOLLECT);
}

void BM_Ratio_LuaBox_PosSize(benchmark::State& state) { RunLoop(state, "Box(p, s)"); }
void BM_Ratio_LuaVec3_Construct(benchmark::State& state) { RunLoop(state, "Vec3(1, 2, 3)"); }
BENCHMARK(BM_Ratio_LuaBox_PosSize);
BENCHMARK(BM_Ratio_LuaVec3_Construct);

} // namespace
