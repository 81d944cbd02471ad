// The binding layer against the same class written by hand on the Lua C API:
// a member call, a property read and a constructor, each run 1000 times per iteration
// from a Lua loop (the loop itself is the same in both). The bound class is written
// with LuaClass rows, as the engine's classes are. Goal: each within 1.1x of the
// hand-written code in a Release build (the BM_Ratio_* counters).
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

struct Pt {
    float x = 0;
    float y = 0;
    float Length() const { return std::sqrt(x * x + y * y); }
};

// ---- hand-written class "HPoint" ----
int HLength(lua_State* L) {
    auto* p = static_cast<Pt*>(luaL_checkudata(L, 1, "HPoint"));
    lua_pushnumber(L, p->Length());
    return 1;
}
int HIndex(lua_State* L) {
    auto* p = static_cast<Pt*>(luaL_checkudata(L, 1, "HPoint"));
    const char* k = lua_tostring(L, 2);
    if (k != nullptr && std::strcmp(k, "x") == 0) {
        lua_pushnumber(L, p->x);
        return 1;
    }
    if (k != nullptr && std::strcmp(k, "y") == 0) {
        lua_pushnumber(L, p->y);
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    return 1;
}
int HNew(lua_State* L) {
    float x = static_cast<float>(luaL_checknumber(L, 2));
    float y = static_cast<float>(luaL_checknumber(L, 3));
    auto* p = static_cast<Pt*>(lua_newuserdatauv(L, sizeof(Pt), 0));
    p->x = x;
    p->y = y;
    luaL_setmetatable(L, "HPoint");
    return 1;
}

void RegisterHand(lua_State* L) {
    luaL_newmetatable(L, "HPoint");
    lua_newtable(L);
    lua_pushcfunction(L, HLength);
    lua_setfield(L, -2, "Length");
    lua_pushcclosure(L, HIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    lua_newtable(L);
    lua_newtable(L);
    lua_pushcfunction(L, HNew);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "HPoint");
}

// The same class as the engine's classes are written: one row per member.
void RegisterBound(lua_State* L) {
    yq::LuaClass<Pt> cls(yq::lua::Usertype<Pt>(L, "BPoint"), "BPoint", yq::LuaSides::Both);
    cls.Ctor({{{"x : number", "y : number"}, {"BPoint"}, ""}}, [](float x, float y) { return Pt{x, y}; });
    cls.Prop("x : number", "", &Pt::x, &Pt::x);
    cls.Prop("y : number", "", &Pt::y, &Pt::y);
    cls.Fn("Length", {{}, {"number"}, ""}, &Pt::Length);
    cls.Register();
}

class Fixture {
public:
    explicit Fixture(const char* body) {
        luaL_openlibs(L);
        RegisterHand(L);
        RegisterBound(L);
        std::string code = std::string("local P = ...\nlocal p = P(3, 4)\nreturn function()\nlocal s = 0\n"
                                       "for i = 1, 1000 do ") + body + " end\nreturn s\nend";
        luaL_loadstring(L, code.c_str());
        fnHand = Make("HPoint");
        luaL_loadstring(L, code.c_str());
        fnBound = Make("BPoint");
    }
    ~Fixture() { lua_close(L); }
    void Run(int ref) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_call(L, 0, 1);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    int fnHand;
    int fnBound;

private:
    int Make(const char* cls) {
        lua_getglobal(L, cls);
        lua_call(L, 1, 1);
        return luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_State* L = luaL_newstate();
};

const char* kCall = "s = s + p:Length()";
const char* kRead = "s = s + p.x";
const char* kCtor = "local q = P(i, 2) s = s + 1";

void BM_Hand_MemberCall(benchmark::State& st) {
    Fixture f(kCall);
    for (auto _ : st)
        f.Run(f.fnHand);
}
void BM_Bound_MemberCall(benchmark::State& st) {
    Fixture f(kCall);
    for (auto _ : st)
        f.Run(f.fnBound);
}
void BM_Hand_PropertyRead(benchmark::State& st) {
    Fixture f(kRead);
    for (auto _ : st)
        f.Run(f.fnHand);
}
void BM_Bound_PropertyRead(benchmark::State& st) {
    Fixture f(kRead);
    for (auto _ : st)
        f.Run(f.fnBound);
}
void BM_Hand_Constructor(benchmark::State& st) {
    Fixture f(kCtor);
    for (auto _ : st)
        f.Run(f.fnHand);
}
void BM_Bound_Constructor(benchmark::State& st) {
    Fixture f(kCtor);
    for (auto _ : st)
        f.Run(f.fnBound);
}

// The two versions alternately in one run, each timed in thread CPU time, so that a
// loaded machine slows both alike: "ratio" is bound time over hand-written time.
double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void RunRatio(benchmark::State& st, const char* body) {
    Fixture f(body);
    double hand = 0;
    double bound = 0;
    for (auto _ : st) {
        double t0 = ThreadSeconds();
        f.Run(f.fnHand);
        double t1 = ThreadSeconds();
        f.Run(f.fnBound);
        double t2 = ThreadSeconds();
        hand += t1 - t0;
        bound += t2 - t1;
    }
    const double runs = static_cast<double>(st.iterations()) * 1000.0;
    st.counters["hand_ns"] = hand / runs * 1e9;
    st.counters["bound_ns"] = bound / runs * 1e9;
    st.counters["ratio"] = hand > 0 ? bound / hand : 0;
}
void BM_Ratio_MemberCall(benchmark::State& st) { RunRatio(st, kCall); }
void BM_Ratio_PropertyRead(benchmark::State& st) { RunRatio(st, kRead); }
void BM_Ratio_Constructor(benchmark::State& st) { RunRatio(st, kCtor); }

BENCHMARK(BM_Ratio_MemberCall);
// bench-goal: BM_Ratio_MemberCall ratio <= 1.1
BENCHMARK(BM_Ratio_PropertyRead);
BENCHMARK(BM_Ratio_Constructor);
BENCHMARK(BM_Hand_MemberCall);
BENCHMARK(BM_Bound_MemberCall);
BENCHMARK(BM_Hand_PropertyRead);
BENCHMARK(BM_Bound_PropertyRead);
BENCHMARK(BM_Hand_Constructor);
BENCHMARK(BM_Bound_Constructor);

} // namespace
