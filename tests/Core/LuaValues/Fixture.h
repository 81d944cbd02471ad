#pragma once
// A Lua state with the math value classes registered, and helpers that run snippets.

#include "Core/CoreTypes.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace lvtest {

inline void EnsureCoreTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        yq::YQTypeBuildNameMaps();
        yq::RegisterCoreTypes();
    });
}

// Registers the value classes in the order of a program state.
inline void RegisterValueClasses(lua_State* L) {
    yq::LuaReg_Vec2(L);
    yq::LuaReg_Vec3(L);
    yq::LuaReg_Vec4(L);
    yq::LuaReg_Mat3f(L);
    yq::LuaReg_Mat4f(L);
    yq::LuaReg_Quatf(L);
    yq::LuaReg_Random(L);
    yq::LuaReg_Rect(L);
    yq::LuaReg_Range(L);
    yq::Colorf::LuaReg(L);
}

class LuaValues : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreTypes();
        L = state_.Get();
        luaL_openlibs(L);
        yq::LuaDocClass::LuaDocBegin();
        RegisterValueClasses(L);
    }

    // Runs a chunk named "t"; "" on success, else the error text.
    std::string Run(const std::string& code) {
        if (luaL_loadbuffer(L, code.data(), code.size(), "=t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::string e = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-text error)";
            lua_pop(L, 1);
            return e;
        }
        return "";
    }
    // The text of `return <expr>` (tostring of the value).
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

    struct Case {
        const char* expr;
        const char* expected; // the tostring of the value, or "error: <text>"
    };
    void CheckTable(const std::vector<Case>& cases) {
        for (const Case& c : cases)
            EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
    }
    // Snippets that must run without error (they assert themselves).
    void CheckRuns(const std::vector<const char*>& snippets) {
        for (const char* s : snippets)
            EXPECT_EQ(Run(s), "") << s;
    }
    // Snippets whose error text must contain `text`.
    void CheckErrors(const std::vector<std::pair<const char*, const char*>>& cases) {
        for (const auto& [code, text] : cases) {
            const std::string e = Run(code);
            EXPECT_NE(e.find(text), std::string::npos) << code << " gave: " << e;
        }
    }

    yq::lua::OwnedState state_;
    lua_State* L = nullptr;
};

inline constexpr const char* kNoMatch =
    "sol: no matching function call takes this number of arguments and the specified types";

} // namespace lvtest
