#pragma once
// Shared by the scene's Lua tests: the program's type registration runs once per
// process, whichever test comes first; a state opened with the classes every scene
// script sees; chunks run with their results as text.

#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/Script.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Studio/App/RegisterTypes.h"

#include <lua.hpp>

#include <mutex>
#include <string>

namespace scenetest {

inline void RegisterTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { yq::studio::RegisterTypes(); });
}

// The standard libraries, a fresh documentation record, the core classes, Object and
// Component; the fixture adds the classes it tests.
inline void OpenSceneState(lua_State* L) {
    luaL_openlibs(L);
    yq::LuaDocClass::LuaDocBegin();
    yq::LuaReg_Core(L, true);
    yq::scene::Object::LuaReg(L);
    yq::scene::Component::LuaReg(L);
}

inline void SetGlobal(lua_State* L, const char* name, yq::scene::Component& c) {
    c.PushToLua(L);
    lua_setglobal(L, name);
}

// The chunk's first result as text ("error: <message>" when it raised); the stack is
// left empty.
inline std::string RunFirst(lua_State* L, const std::string& code) {
    if (luaL_dostring(L, code.c_str()) != LUA_OK) {
        std::string msg = std::string("error: ") + lua_tostring(L, -1);
        lua_settop(L, 0);
        return msg;
    }
    std::string out = lua_gettop(L) > 0 ? luaL_tolstring(L, 1, nullptr) : "";
    lua_settop(L, 0);
    return out;
}

// Every result of the chunk as text, joined with ", " ("error: <message>" when it
// raised); the stack is left empty.
inline std::string RunAll(lua_State* L, const std::string& code) {
    if (luaL_dostring(L, code.c_str()) != LUA_OK) {
        std::string msg = std::string("error: ") + lua_tostring(L, -1);
        lua_settop(L, 0);
        return msg;
    }
    std::string out;
    for (int i = 1; i <= lua_gettop(L); ++i) {
        if (i > 1)
            out += ", ";
        out += luaL_tolstring(L, i, nullptr);
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    return out;
}

} // namespace scenetest
