// Fuzz target: arbitrary script text run in a Lua state with every class the core
// registers, under an instruction budget and a memory cap of its own. Whatever the
// script does ends in a Lua error or a result; a crash, an abort or a sanitizer report
// is a fault of the binding layer or of the classes.

#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptVars.h"
#include "Core/YQType.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kMemoryCap = 64u << 20; // bytes a script may hold
constexpr int kInstructionStep = 1000;        // hook period
constexpr int kInstructionSteps = 2000;       // periods before the script is stopped

struct Budget {
    std::size_t used = 0;
    int steps = 0;
};

void* Allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* b = static_cast<Budget*>(ud);
    const std::size_t old = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        b->used -= old;
        return nullptr;
    }
    if (nsize > old && b->used + (nsize - old) > kMemoryCap)
        return nullptr; // Lua raises its memory error
    void* p = std::realloc(ptr, nsize);
    if (p != nullptr)
        b->used = b->used - old + nsize;
    return p;
}

void CountHook(lua_State* L, lua_Debug*) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    if (++static_cast<Budget*>(ud)->steps > kInstructionSteps)
        luaL_error(L, "instruction budget used up");
}

void RegisterTypesOnce() {
    static const bool done = [] {
        yq::YQTypeBuildNameMaps();
        yq::RegisterCoreTypes();
        yq::RegisterAssetLinkType();
        yq::RegisterAssetLinkLua();
        yq::RegisterAnyVarType();
        yq::scene::RegisterScriptVarTypes();
        return true;
    }();
    (void)done;
}

// The registrations run protected from C++ exceptions: they are the program's own and
// must not fail, so a failure here ends the run loudly.
void RegisterAll(lua_State* L) {
    luaL_openlibs(L);
    yq::LuaReg_Core(L, true);
    // The math value classes, unless the core step has registered them already.
    const bool mathAbsent = lua_getglobal(L, "Vec3") == LUA_TNIL;
    lua_pop(L, 1);
    if (mathAbsent) {
        yq::LuaReg_MathValues(L);
    }
    yq::AnyVar::LuaReg(L);
    yq::scene::VarTable::LuaReg(L);
    yq::scene::VarList::LuaReg(L);
    yq::scene::VarEnum::LuaReg(L);
    // As in states that run downloaded scripts: no file access, no bytecode, debug
    // reduced to its traceback.
    const char* trim = "io = nil os = nil package = nil require = nil dofile = nil loadfile = nil "
                       "debug = {traceback = debug.traceback} "
                       "local rawload = load load = function(c, n, m, e) return rawload(c, n, 't', e) end";
    if (luaL_loadstring(L, trim) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RegisterTypesOnce();
    yq::LuaDocClass::LuaDocBegin(); // the doc records of the last run's registrations
    Budget budget;
    lua_State* L = lua_newstate(&Allocate, &budget);
    if (L == nullptr)
        return 0;
    RegisterAll(L);
    budget.steps = 0;
    lua_sethook(L, &CountHook, LUA_MASKCOUNT, kInstructionStep);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (luaL_loadbufferx(L, text.data(), text.size(), "=fuzz", "t") == LUA_OK)
        (void)lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
    // Collection runs the finalizers of whatever the script left behind.
    lua_sethook(L, nullptr, 0, 0);
    lua_gc(L, LUA_GCCOLLECT);
    lua_close(L);
    return 0;
}
