// The repetition count of an error report: every count that truncates into the signed
// 64-bit range and exceeds 1 is shown, up to the largest double below 2^63.
#include "Core/Script/LuaErrorReports.h"
#include "Core/Script/LuaRef.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

namespace {

TEST(LuaErrorReports, CountsNearTheTopOfTheSigned64BitRangeKeepTheirSuffix) {
    yq::lua::OwnedState st;
    lua_State* L = st.Get();
    luaL_openlibs(L);
    auto line = [&](const std::string& count) {
        const std::string chunk = "return {message = 'M', count = " + count + "}";
        EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_OK);
        lua_call(L, 0, 1);
        std::string s = yq::FormatErrorReport(L, -1);
        lua_pop(L, 1);
        return s;
    };
    // Expected texts: the count taken as a double and truncated toward zero (Python's
    // int() of the same double), inside [-2^63, 2^63).
    const struct {
        const char* count;
        const char* expected;
    } cases[] = {
        {"9.2e18", "M (9200000000000000000)"},
        {"9.22e18", "M (9220000000000000000)"},
        {"9223372036854774784.0", "M (9223372036854774784)"}, // 2^63 - 1024, the last double below 2^63
        {"math.maxinteger - 1023", "M (9223372036854774784)"}, // an integer count, taken as that double
        {"9223372036854775808.0", "M"},                        // 2^63: outside the range
        {"-9.22e18", "M"},                                     // inside the range, but not above 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(line(c.count), c.expected) << c.count;
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace
