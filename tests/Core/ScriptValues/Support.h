#pragma once
// Shared set-up of the script-value tests: the core types registered once per process,
// a fresh Lua state per test with the value usertypes that scripts use (Vec2i, Vec3,
// Vec4 and Color, the last bound as derived from Vec4), and small helpers.

#include "Core/CoreTypes.h"
#include "Core/Script/LuaRef.h"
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

    // The value usertypes with a call constructor and their components.
    void RegisterValueUsertypes() {
        using yq::Colorf;
        using V2i = yq::TVector2<int>;
        using V3 = yq::TVector3<float>;
        using V4 = yq::TVector4<float>;
        yq::CreateYQUsertype<V2i>(L, "Vec2i")
            .Ctor([](int x, int y) { return V2i(x, y); })
            .Property("x", &V2i::x, &V2i::x)
            .Property("y", &V2i::y, &V2i::y);
        yq::CreateYQUsertype<V3>(L, "Vec3")
            .Ctor([](float x, float y, float z) { return V3(x, y, z); })
            .Property("x", &V3::x, &V3::x)
            .Property("y", &V3::y, &V3::y)
            .Property("z", &V3::z, &V3::z);
        yq::CreateYQUsertype<V4>(L, "Vec4")
            .Ctor([](float x, float y, float z, float w) { return V4(x, y, z, w); })
            .Property("x", &V4::x, &V4::x)
            .Property("y", &V4::y, &V4::y)
            .Property("z", &V4::z, &V4::z)
            .Property("w", &V4::w, &V4::w);
        yq::CreateYQUsertype<Colorf>(L, "Color")
            .Ctor([](float r, float g, float b, float a) { return Colorf(r, g, b, a); })
            .Base<V4>()
            .Property("r", &Colorf::x, &Colorf::x)
            .Property("g", &Colorf::y, &Colorf::y)
            .Property("b", &Colorf::z, &Colorf::z)
            .Property("a", &Colorf::w, &Colorf::w);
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
