#pragma once
// Shared set-up of the script-value tests: the core types registered once per process,
// a fresh Lua state per test with the value classes that scripts use (Vec2/Vec2i,
// Vec3/Vec3i, Vec4/Vec4i and Color, the last derived from Vec4), and small helpers.

#include "Core/CoreTypes.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace yqtest {

inline void EnsureCoreTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        yq::YQTypeBuildNameMaps();
        yq::RegisterCoreTypes();
    });
}

class LuaValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreTypes();
        L = state_.Get();
        luaL_openlibs(L);
    }

    // The value classes scripts use, as the program registers them (Color derives
    // from Vec4).
    void RegisterValueUsertypes() {
        yq::LuaReg_Vec2(L);
        yq::LuaReg_Vec3(L);
        yq::LuaReg_Vec4(L);
        yq::Colorf::LuaReg(L);
    }

    // A reference to the value of a Lua expression.
    yq::lua::LuaRef Eval(const std::string& expr) {
        const std::string chunk = "return " + expr;
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_OK) << expr;
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << expr << ": " << lua_tostring(L, -1);
        return yq::lua::LuaRef::Pop(L);
    }

    // Runs a chunk; "" on success, else the error text.
    std::string Run(const std::string& code) {
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-text error)";
            lua_pop(L, 1);
            return e;
        }
        return "";
    }

    yq::lua::OwnedState state_;
    lua_State* L = nullptr;
};

inline int Count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& l : lines)
        n += l == text ? 1 : 0;
    return n;
}

} // namespace yqtest
