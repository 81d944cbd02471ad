#pragma once
// A Lua state with every class the core registers for scripts, as the program's states
// have them: the core step (value types, command line, input, enums), AnyVar and the
// script variable types.

#include "Core/Asset/AssetLink.h"
#include "Core/CoreTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/ScriptVars.h"
#include "Core/YQType.h"

#include <mutex>

namespace alltest {

inline void EnsureTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        yq::YQTypeBuildNameMaps();
        yq::RegisterCoreTypes();
        yq::RegisterAssetLinkType();
        yq::RegisterAssetLinkLua();
        yq::RegisterAnyVarType();
        yq::scene::RegisterScriptVarTypes();
    });
}

// The math value classes, unless the core step has registered them already.
inline void RegisterMathClasses(lua_State* L) {
    const bool absent = lua_getglobal(L, "Vec3") == LUA_TNIL;
    lua_pop(L, 1);
    if (!absent)
        return;
    yq::LuaReg_MathValues(L);
}

// Opens the standard libraries of a script state and registers every class.
inline void RegisterAll(lua_State* L) {
    EnsureTypes();
    luaL_openlibs(L);
    yq::LuaReg_Core(L, true);
    RegisterMathClasses(L);
    yq::AnyVar::LuaReg(L);
    yq::scene::VarTable::LuaReg(L);
    yq::scene::VarList::LuaReg(L);
    yq::scene::VarEnum::LuaReg(L);
}

} // namespace alltest
