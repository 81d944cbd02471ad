// Lua values into YQAny: type taken from the Lua value, acceptance rules of the scalar
// and text conversions.

#include "Core/CommandLine/LogCapture.h"
#include "Core/Script/LuaRef.h"
#include "Core/YQAny.h"
#include "Registry.h"

#include <gtest/gtest.h>

#include <utility>

#include <algorithm>
#include <cstdint>
#include <string>

using yq::YQAny;
using yq::lua::LuaRef;

namespace {

class YQAnyLuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        yqtest::EnsureCoreTypes();
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }

    // A reference to the value of a Lua expression.
    LuaRef Eval(const char* expr) {
        const std::string chunk = std::string("return ") + expr;
        EXPECT_EQ(luaL_dostring(L, chunk.c_str()), LUA_OK) << expr;
        return LuaRef::Pop(L);
    }

    // Runs a type's from-Lua slot (inline one when asked) on a fresh value of that type.
    bool Convert(uint16_t id, const char* expr, YQAny& out, bool inlineSlot = false) {
        const yq::YQTypeInfo* t = yq::YQTypeGetInfo(id);
        YQAny tmp;
        tmp.Init(id);
        const bool ok = inlineSlot ? t->inlineFromLua(tmp, Eval(expr)) : t->fromLua(tmp, Eval(expr));
        if (ok) out = std::move(tmp);
        return ok;
    }

    static long Count(const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    }

    lua_State* L = nullptr;
};

TEST_F(YQAnyLuaTest, TypeComesFromTheLuaValue) {
    YQAny a;
    ASSERT_TRUE(YQAny::FromLuaObj(a, Eval("5")));
    EXPECT_EQ(a.GetTypeId(), 6);
    EXPECT_EQ(a.As<int64_t>(), 5);
    ASSERT_TRUE(YQAny::FromLuaObj(a, Eval("1.5")));
    EXPECT_EQ(a.GetTypeId(), 1);
    EXPECT_EQ(a.As<float>(), 1.5f);
    ASSERT_TRUE(YQAny::FromLuaObj(a, Eval("true")));
    EXPECT_TRUE(a.GetBool());
    ASSERT_TRUE(YQAny::FromLuaObj(a, Eval("'a\\0b'")));
    EXPECT_EQ(a.As<std::string>(), std::string("a\0b", 3));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(YQAnyLuaTest, UnknownOrUnregisteredTypesLeaveTheTargetWithoutALog) {
    yqtest::LogCapture log;
    YQAny a;
    a.SetInt32(9);
    // A table may claim any id through its metatable: an id out of range or one
    // without a record converts to nothing and leaves the target as it was.
    for (const char* expr : {"setmetatable({}, {yqtype = 4000})", "setmetatable({}, {yqtype = 131})"}) {
        EXPECT_FALSE(YQAny::FromLuaObj(a, Eval(expr))) << expr;
        EXPECT_EQ(a.As<int32_t>(), 9) << expr;
    }
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("Error converting"), std::string::npos) << line;
}

TEST_F(YQAnyLuaTest, NilAndPlainTablesBecomeTheirMarkerValues) {
    // nil and plain tables name the marker types 135 and 133, whose records exist
    // once the core types are registered.
    const std::pair<const char*, uint16_t> cases[] = {{"nil", 135}, {"{}", 133}};
    for (const auto& [expr, id] : cases) {
        YQAny a;
        a.SetInt32(9);
        EXPECT_TRUE(YQAny::FromLuaObj(a, Eval(expr))) << expr;
        EXPECT_EQ(a.GetTypeId(), id) << expr;
    }
}

TEST_F(YQAnyLuaTest, RefusedConversionLogsTheTypeAndKeepsTheTarget) {
    yqtest::LogCapture log;
    YQAny a;
    a.SetInt32(9);
    // A table claiming to be an int32: the int32 conversion refuses a table.
    EXPECT_FALSE(YQAny::FromLuaObj(a, Eval("setmetatable({}, {yqtype = 5})")));
    EXPECT_EQ(a.As<int32_t>(), 9);
    EXPECT_EQ(Count(log.Lines(), "error|Error converting Lua object to YQAny of type int32"), 1);
    // A Vec3f claim without a Lua conversion of its own.
    EXPECT_FALSE(YQAny::FromLuaObj(a, Eval("setmetatable({}, {yqtype = 109})")));
    EXPECT_EQ(Count(log.Lines(), "error|Error converting Lua object to YQAny of type Vec3f"), 1);
}

TEST_F(YQAnyLuaTest, IntegerTargetsTakeOnlyLuaIntegersCutToTheirWidth) {
    struct Case {
        uint16_t id;
        const char* expr;
        int64_t expect;
    };
    const Case accepted[] = {
        {3, "300", 44},           // int8
        {7, "300", 44},           // uint8
        {3, "-1", -1},            // int8
        {8, "-1", 65535},         // uint16
        {5, "3", 3},              // int32
        {5, "1 << 40", 0},        // int32 keeps the low 32 bits
        {9, "-1", 4294967295ll},  // uint32
        {6, "math.mininteger", INT64_MIN},
    };
    for (const auto& c : accepted) {
        for (bool inlineSlot : {false, true}) {
            YQAny v;
            ASSERT_TRUE(Convert(c.id, c.expr, v, inlineSlot)) << c.expr;
            EXPECT_EQ(v.GetAsInt(), c.expect) << c.id << " " << c.expr;
        }
    }
    yqtest::LogCapture log;
    for (const char* refused : {"3.0", "'12'", "true", "nil", "{}"}) {
        YQAny v;
        EXPECT_FALSE(Convert(5, refused, v)) << refused;
        EXPECT_FALSE(v.HasValue());
        EXPECT_FALSE(Convert(5, refused, v, true)) << refused;
    }
    // One line per refusal of the logging slot, none from the inline slot.
    EXPECT_EQ(Count(log.Lines(), "error|Type Mismatch - YQTypeFromLuaObjImpl"), 5);
}

TEST_F(YQAnyLuaTest, FloatsBoolsAndTextFollowTheirOwnRules) {
    YQAny v;
    ASSERT_TRUE(Convert(1, "2", v));
    EXPECT_EQ(v.As<float>(), 2.0f);
    ASSERT_TRUE(Convert(2, "0.1", v, true));
    EXPECT_EQ(v.As<double>(), 0.1);
    EXPECT_FALSE(Convert(1, "'1.5'", v));
    EXPECT_FALSE(Convert(1, "true", v));

    ASSERT_TRUE(Convert(11, "false", v));
    EXPECT_FALSE(v.GetBool());
    EXPECT_FALSE(Convert(11, "1", v));
    EXPECT_FALSE(Convert(11, "nil", v));

    ASSERT_TRUE(Convert(12, "'hello'", v));
    EXPECT_EQ(v.As<std::string>(), "hello");
    EXPECT_FALSE(Convert(12, "12", v));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(YQAnyLuaTest, PushWithoutAPushOperationIsTheEmptyReference) {
    YQAny empty;
    const LuaRef r = empty.PushToLua(L);
    EXPECT_EQ(r.State(), nullptr);
    EXPECT_TRUE(r.IsNil());
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace
