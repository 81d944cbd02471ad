#pragma once
// A Lua state with the core classes and the shapes, on a registry that holds the core
// types and the shape types (registered once per process).

#include "Core/CoreTypes.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"
#include "Scene/ShapeLua.h"
#include "Scene/ShapeSerialize.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <mutex>
#include <string>

namespace yq::scene::test {

inline void EnsureShapeTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
        RegisterShapeTypes();
    });
}

class ShapeLua : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureShapeTypes();
        L = state_.Get();
        luaL_openlibs(L);
        LuaDocClass::LuaDocBegin();
        LuaReg_Core(L, false);
        LuaReg_Shapes(L);
    }

    // Runs a chunk named "t"; "" when it ran, else the error text.
    std::string Run(const std::string& code) {
        std::string error;
        if (luaL_loadbuffer(L, code.data(), code.size(), "=t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-text error)";
            lua_pop(L, 1);
        }
        return error;
    }
    // tostring of `return <expr>`, or "error: <text>".
    std::string Eval(const std::string& expr) {
        const std::string code = "return tostring(" + expr + ")";
        if (luaL_loadbuffer(L, code.data(), code.size(), "=t") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string e = "error: " + std::string(lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
            lua_pop(L, 1);
            return e;
        }
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    // The value of `return <expr>` as a reference.
    lua::LuaRef Value(const std::string& expr) {
        const std::string code = "return " + expr;
        if (luaL_loadbuffer(L, code.data(), code.size(), "=t") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return lua::LuaRef();
        }
        return lua::LuaRef::Pop(L);
    }

    lua::OwnedState state_;
    lua_State* L = nullptr;
};

} // namespace yq::scene::test
