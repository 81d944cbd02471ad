// The math value classes against the same operations written by hand on the Lua C API,
// in the same run: each benchmark runs one Lua loop of 1000 operations per iteration
// (the loop is the same on both sides). Also the Random table's lock against the bare
// engine, colour/vector argument conversion against the matching class, and
// Rect:Overlaps against the native call.
#include "Core/CoreTypes.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/Rect.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/RandomEngine.h"
#include "Core/YQType.h"

#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>
#include <random>
#include <string>

namespace {

using V2 = yq::TVector2<float>;
using V2i = yq::TVector2<int32_t>;
using V3 = yq::TVector3<float>;
using V4 = yq::TVector4<float>;
using M4 = yq::TMatrix4<float>;
using Q = yq::TQuaternion<float>;

// ---- hand-written classes: userdata holding the native value, one metatable each ----
template <class T>
T* New(lua_State* L, const char* meta, const T& v) {
    // The block is raw memory that v is assigned into, and Meta sets no __gc, so T must be a plain
    // value that needs neither a constructor nor a destructor.
    auto* p = static_cast<T*>(lua_newuserdatauv(L, sizeof(T), 0));
    *p = v;
    // The metatable is found by name in the registry. Meta must have registered the name before,
    // or the value is left with no metatable and no operator. The new userdata stays on top of the
    // stack, which is why the metamethods below can end with return 1.
    luaL_setmetatable(L, meta);
    return p;
}
// Gives null on a different type where luaL_checkudata would raise an error, so an operator can
// try one operand type after another.
template <class T>
T* Test(lua_State* L, int i, const char* meta) {
    return static_cast<T*>(luaL_testudata(L, i, meta));
}

// Both operands stay in their argument slots until the return, so a collection started by New's
// allocation cannot free what a and b point to.
int HV3Add(lua_State* L) {
    auto* a = static_cast<V3*>(luaL_checkudata(L, 1, "HV3"));
    auto* b = static_cast<V3*>(luaL_checkudata(L, 2, "HV3"));
    New(L, "HV3", *a + *b);
    return 1;
}
// Lua calls this for either operand order and keeps the order as written: hv * 2 arrives as
// (userdata, 2), while 2 * hv arrives as (2, userdata). The second form pays for one failed Test
// before its vector is read from slot 2.
int HV3Mul(lua_State* L) {
    if (auto* a = Test<V3>(L, 1, "HV3")) {
        New(L, "HV3", *a * static_cast<float>(luaL_checknumber(L, 2)));
        return 1;
    }
    auto* b = static_cast<V3*>(luaL_checkudata(L, 2, "HV3"));
    New(L, "HV3", static_cast<float>(luaL_checknumber(L, 1)) * *b);
    return 1;
}
// The same candidate order as Vec2i's __add: (v, v), (int, v), (v, int), (v, Vec2).
int HV2iAdd(lua_State* L) {
    // Looked up once and reused, since three of the four candidates need a vector on the left. The
    // benchmarked hvi + hvf fails every earlier candidate and matches only the last, so it
    // measures the longest successful path.
    V2i* a = Test<V2i>(L, 1, "HV2i");
    if (a != nullptr) {
        if (V2i* b = Test<V2i>(L, 2, "HV2i")) {
            New(L, "HV2i", *a + *b);
            return 1;
        }
    }
    // lua_isinteger accepts only numbers of Lua's integer subtype: 2 matches, while 2.0 and the
    // string "2" fall through to the error at the end.
    if (lua_isinteger(L, 1) && Test<V2i>(L, 2, "HV2i")) {
        New(L, "HV2i", static_cast<int32_t>(lua_tointeger(L, 1)) + *Test<V2i>(L, 2, "HV2i"));
        return 1;
    }
    if (a != nullptr && lua_isinteger(L, 2)) {
        New(L, "HV2i", *a + static_cast<int32_t>(lua_tointeger(L, 2)));
        return 1;
    }
    if (a != nullptr) {
        if (V2* b = Test<V2>(L, 2, "HV2")) {
            New(L, "HV2i", *a + V2i(yq::math::FloatToIntTrunc(b->x), yq::math::FloatToIntTrunc(b->y)));
            return 1;
        }
    }
    // luaL_error jumps out and does not come back; the return only gives the function a value on
    // paper.
    return luaL_error(L, "no match");
}
int HV4Mul(lua_State* L) {
    auto* a = static_cast<V4*>(luaL_checkudata(L, 1, "HV4"));
    auto* b = static_cast<V4*>(luaL_checkudata(L, 2, "HV4"));
    New(L, "HV4", *a * *b);
    return 1;
}
int HM4Mul(lua_State* L) {
    auto* a = static_cast<M4*>(luaL_checkudata(L, 1, "HM4"));
    auto* b = static_cast<M4*>(luaL_checkudata(L, 2, "HM4"));
    New(L, "HM4", *a * *b);
    return 1;
}
// Takes the quaternion on the left and the vector on the right only, and the result is a vector,
// so it carries the HV3 metatable and not HQ.
int HQMul(lua_State* L) {
    auto* q = static_cast<Q*>(luaL_checkudata(L, 1, "HQ"));
    auto* v = static_cast<V3*>(luaL_checkudata(L, 2, "HV3"));
    New(L, "HV3", yq::Quat::RotateVector(*q, *v));
    return 1;
}

// Registers a metatable with at most one operator and leaves the stack as it was. A null f
// registers the name alone, which is enough for New and Test to work with the type.
void Meta(lua_State* L, const char* name, const char* op, lua_CFunction f) {
    luaL_newmetatable(L, name);
    if (f != nullptr) {
        lua_pushcfunction(L, f);
        lua_setfield(L, -2, op);
    }
    lua_pop(L, 1);
}

// The Lua state every Loop call runs in, holding both sides' classes and operands as globals.
// Operands come in equal pairs (v and hv are both 1, 2, 3), so a pair of benchmarks differs in the
// binding and not in the numbers.
struct States {
    yq::lua::OwnedState owned;
    // Must stay declared after owned: members are initialised in declaration order, and this reads
    // the state from it.
    lua_State* L = owned.Get();
    States() {
        yq::bench::RegisterCoreTypesOnce();
        luaL_openlibs(L);
        yq::LuaReg_MathValues(L);
        Meta(L, "HV3", "__add", HV3Add);
        // Meta sets a single operator, so __mul is added by hand to the HV3 metatable it has just
        // registered.
        luaL_getmetatable(L, "HV3");
        lua_pushcfunction(L, HV3Mul);
        lua_setfield(L, -2, "__mul");
        lua_pop(L, 1);
        Meta(L, "HV2i", "__add", HV2iAdd);
        // HV2 appears only as the right operand of HV2iAdd, so it needs a name to be tested
        // against but no operator.
        Meta(L, "HV2", nullptr, nullptr);
        Meta(L, "HV4", "__mul", HV4Mul);
        Meta(L, "HM4", "__mul", HM4Mul);
        Meta(L, "HQ", "__mul", HQMul);
        New(L, "HV3", V3(1, 2, 3));
        lua_setglobal(L, "hv");
        New(L, "HV3", V3(4, 5, 6));
        lua_setglobal(L, "hw");
        New(L, "HV2i", V2i(1, 2));
        lua_setglobal(L, "hvi");
        New(L, "HV2", V2(0.5f, 1.5f));
        lua_setglobal(L, "hvf");
        New(L, "HV4", V4(1, 2, 3, 4));
        lua_setglobal(L, "h4");
        New(L, "HM4", M4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
        lua_setglobal(L, "hm");
        // 0.7071068 is the sine and cosine of 45 degrees, half of the 90 that the Lua side's q is
        // built with.
        New(L, "HQ", Q(0, 0.7071068f, 0, 0.7071068f));
        lua_setglobal(L, "hq");
        // Functions taking a Vec3 and a Color, to pass either class to.
        yq::lua::SetGlobalFunction(L, "takeVec3", [](const V3& v) { return v.x; });
        yq::lua::SetGlobalFunction(L, "takeColor", [](yq::Colorf c) { return c.x; });
        // These globals need the classes from LuaReg_MathValues, so this runs after it. A name
        // left nil by an error here shows up when a benchmark using it fails in Loop.
        luaL_dostring(L, "v, w = Vec3(1, 2, 3), Vec3(4, 5, 6) vi, vf = Vec2i(1, 2), Vec2(0.5, 1.5) "
                         "a4 = Vec4(1, 2, 3, 4) m = Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16) "
                         "q = Quat(90, Vec3(0, 1, 0)) c = Color(1, 0.5, 0.25, 1) "
                         "r1, r2 = Rect(0, 0, 2, 2), Rect(1, 1, 3, 3)");
    }
};

// Times 1000 evaluations of body per iteration. The body must be an expression, as it is assigned
// to a local, and it may use the loop variable i. Loop steps and global lookups are timed too,
// equally on both sides, so a ratio between two results understates the difference between the
// operations themselves.
void Loop(benchmark::State& st, const std::string& body) {
    States s;
    // The chunk returns the function, so compiling happens once, before timing. If the body does
    // not compile, the error message is what gets stored, and the first call then fails and skips
    // the benchmark.
    const std::string code = "return function() for i = 1, 1000 do local _ = " + body + " end end";
    luaL_dostring(s.L, code.c_str());
    const int fn = luaL_ref(s.L, LUA_REGISTRYINDEX);
    for (auto _ : st) {
        lua_rawgeti(s.L, LUA_REGISTRYINDEX, fn);
        // The call consumes the function and returns nothing, so the stack stays level between
        // iterations. On failure the message is on top.
        if (lua_pcall(s.L, 0, 0, 0) != LUA_OK) {
            st.SkipWithError(lua_tostring(s.L, -1));
            break;
        }
    }
    st.SetItemsProcessed(st.iterations() * 1000);
}

void BM_Vec3Add(benchmark::State& st) { Loop(st, "v + w"); }
void BM_Vec3Add_Hand(benchmark::State& st) { Loop(st, "hv + hw"); }
void BM_Vec3MulNumber(benchmark::State& st) { Loop(st, "v * 2"); }
void BM_Vec3MulNumber_Hand(benchmark::State& st) { Loop(st, "hv * 2"); }
void BM_NumberMulVec3(benchmark::State& st) { Loop(st, "2 * v"); }
void BM_NumberMulVec3_Hand(benchmark::State& st) { Loop(st, "2 * hv"); }
void BM_Vec2iAddVec2(benchmark::State& st) { Loop(st, "vi + vf"); }
void BM_Vec2iAddVec2_Hand(benchmark::State& st) { Loop(st, "hvi + hvf"); }
void BM_Vec4MulVec4(benchmark::State& st) { Loop(st, "a4 * a4"); }
void BM_Vec4MulVec4_Hand(benchmark::State& st) { Loop(st, "h4 * h4"); }
void BM_Mat4MulMat4(benchmark::State& st) { Loop(st, "m * m"); }
void BM_Mat4MulMat4_Hand(benchmark::State& st) { Loop(st, "hm * hm"); }
void BM_QuatMulVec3(benchmark::State& st) { Loop(st, "q * v"); }
void BM_QuatMulVec3_Hand(benchmark::State& st) { Loop(st, "hq * hv"); }
void BM_ColorWhereVec3(benchmark::State& st) { Loop(st, "takeVec3(c)"); }
void BM_Vec3WhereVec3(benchmark::State& st) { Loop(st, "takeVec3(v)"); }
void BM_Vec3WhereColor(benchmark::State& st) { Loop(st, "takeColor(v)"); }
void BM_ColorWhereColor(benchmark::State& st) { Loop(st, "takeColor(c)"); }
void BM_RectOverlaps(benchmark::State& st) { Loop(st, "r1:Overlaps(r2)"); }
// Runs the same rectangles and the same 1000 calls as the Lua loop. Passing b through
// DoNotOptimize makes the compiler assume it changed, so the answer cannot be worked out once and
// reused.
void BM_RectOverlaps_Native(benchmark::State& st) {
    const yq::Rectf a(0, 0, 2, 2);
    yq::Rectf b(1, 1, 3, 3);
    for (auto _ : st) {
        for (int i = 0; i < 1000; ++i) {
            benchmark::DoNotOptimize(b);
            benchmark::DoNotOptimize(a.Overlaps(b));
        }
    }
    st.SetItemsProcessed(st.iterations() * 1000);
}
void BM_RandomInSphere(benchmark::State& st) { Loop(st, "Random.InSphere(2)"); }
// The draws of InSphere under the lock against the same three draws from a bare engine.
void BM_InSphereDraws_Locked(benchmark::State& st) {
    // One iteration here is three draws, not 1000 operations, so compare it only with the bare
    // version. The locked engine object is made once per iteration and shared by the three draws.
    for (auto _ : st) {
        yq::LockedRandomEngine e;
        benchmark::DoNotOptimize(e());
        benchmark::DoNotOptimize(e());
        benchmark::DoNotOptimize(e());
    }
}
void BM_InSphereDraws_Bare(benchmark::State& st) {
    // Static, so seeding the large engine state stays out of the timing.
    static std::mt19937_64 bare(7);
    for (auto _ : st) {
        benchmark::DoNotOptimize(bare());
        benchmark::DoNotOptimize(bare());
        benchmark::DoNotOptimize(bare());
    }
}
void BM_Vec3SetLoop(benchmark::State& st) { Loop(st, "v:Set(i, i, i)"); }

} // namespace

// Benchmarks run in registration order, so each result is listed next to the one it is compared
// with.
BENCHMARK(BM_Vec3Add);
BENCHMARK(BM_Vec3Add_Hand);
BENCHMARK(BM_Vec3MulNumber);
BENCHMARK(BM_Vec3MulNumber_Hand);
BENCHMARK(BM_NumberMulVec3);
BENCHMARK(BM_NumberMulVec3_Hand);
BENCHMARK(BM_Vec2iAddVec2);
BENCHMARK(BM_Vec2iAddVec2_Hand);
BENCHMARK(BM_Vec4MulVec4);
BENCHMARK(BM_Vec4MulVec4_Hand);
BENCHMARK(BM_Mat4MulMat4);
BENCHMARK(BM_Mat4MulMat4_Hand);
BENCHMARK(BM_QuatMulVec3);
BENCHMARK(BM_QuatMulVec3_Hand);
BENCHMARK(BM_ColorWhereVec3);
BENCHMARK(BM_Vec3WhereVec3);
BENCHMARK(BM_Vec3WhereColor);
BENCHMARK(BM_ColorWhereColor);
BENCHMARK(BM_RectOverlaps);
BENCHMARK(BM_RectOverlaps_Native);
BENCHMARK(BM_RandomInSphere);
BENCHMARK(BM_InSphereDraws_Locked);
BENCHMARK(BM_InSphereDraws_Bare);
BENCHMARK(BM_Vec3SetLoop);
