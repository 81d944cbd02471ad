// Fuzz target: arbitrary script text run in a Lua state with every class the core
// registers, under the program's limits (made smaller). Whatever the script does ends
// in a Lua error or a result; a crash, an abort or a sanitizer report is a fault of the
// binding layer or of the classes.

#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaLimits.h"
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

// The program's limits, smaller: a script that runs into them ends sooner.
constexpr yq::lua::Limits kLimits{std::size_t(64) << 20, 2'000'000};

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
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return 0;
    RegisterAll(L);
    // After the program's reductions, as the program's states: pcall, xpcall and
    // coroutine.resume pass on an error of the limits.
    yq::lua::InstallLimits(L, kLimits);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (luaL_loadbufferx(L, text.data(), text.size(), "=fuzz", "t") == LUA_OK)
        (void)yq::lua::EnginePCall(L, 0, 0, 0);
    lua_settop(L, 0);
    // Collection runs the finalizers of whatever the script left behind.
    lua_gc(L, LUA_GCCOLLECT);
    yq::lua::CloseState(L);
    return 0;
}
