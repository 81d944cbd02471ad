// The argument bytes of remote window calls: exact bytes of the small forms, values
// and table sharing through a round trip, refused values on the writing side, and
// malformed or hostile bytes on the reading side.

#include "MUI/MuiRpc.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/XFile.h"
#include "Core/YQAny.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

class MuiRpcTest : public ::testing::Test {
protected:
    MuiRpcTest() {
        static const bool registered = [] {
            try {
                YQTypeBuildNameMaps();
                RegisterCoreTypes();
            } catch (const std::exception&) {
            }
            return true;
        }();
        (void)registered;
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_Vec3(L_);
    }
    ~MuiRpcTest() override { lua_close(L_); }

    // The values the code returns, written as one call's arguments.
    std::string Encode(const std::string& code) {
        const int top = lua_gettop(L_);
        EXPECT_EQ(luaL_loadstring(L_, code.c_str()), LUA_OK);
        EXPECT_EQ(lua_pcall(L_, 0, LUA_MULTRET, 0), LUA_OK) << lua_tostring(L_, -1);
        std::string out;
        MuiRpcWriteArgs(L_, top + 1, lua_gettop(L_) - top, out);
        lua_settop(L_, top);
        return out;
    }
    // The writing error of the values the code returns.
    std::string EncodeError(const std::string& code) {
        try {
            Encode(code);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }
    // Reads the bytes into the global table `r` (r.n values); the error text or "".
    std::string Decode(const std::string& bytes) {
        std::vector<lua::LuaRef> values;
        try {
            MuiRpcReadArgs(L_, bytes, values);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        lua_createtable(L_, static_cast<int>(values.size()), 1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i].Push(L_);
            lua_rawseti(L_, -2, static_cast<lua_Integer>(i + 1));
        }
        lua_pushinteger(L_, static_cast<lua_Integer>(values.size()));
        lua_setfield(L_, -2, "n");
        lua_setglobal(L_, "r");
        return "";
    }
    std::string Eval(const std::string& expr) {
        const std::string code = "return tostring(" + expr + ")";
        if (luaL_dostring(L_, code.c_str()) != LUA_OK) {
            std::string e = lua_tostring(L_, -1);
            lua_pop(L_, 1);
            return "error: " + e;
        }
        std::string v = lua_tostring(L_, -1);
        lua_pop(L_, 1);
        return v;
    }

    lua_State* L_ = nullptr;
};

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

TEST_F(MuiRpcTest, ExactBytesOfTheSmallForms) {
    struct Case {
        const char* code;
        std::string bytes;
    };
    const Case cases[] = {
        {"return", ""},
        {"return nil", Bytes({1, 135, 0})},
        {"return {}", Bytes({1, 133, 0, 0, 0, 0, 0, 0})},
        {"return true", Bytes({1, 11, 0, 1})},
        {"return 3", Bytes({1, 6, 0, 3, 0, 0, 0, 0, 0, 0, 0})},
        {"return 'ab'", Bytes({1, 12, 0, 2, 'a', 'b'})},
        // Keys 0 and 255 take one byte, 256 and -1 eight.
        {"return {[0] = nil, [255] = true}", Bytes({1, 133, 0, 1, 0, 0, 0, 1, 255, 11, 0, 1, 0})},
        {"return {[-1] = true}",
         Bytes({1, 133, 0, 1, 0, 0, 0, 2, 255, 255, 255, 255, 255, 255, 255, 255, 11, 0, 1, 0})},
        {"return {[256] = true}", Bytes({1, 133, 0, 1, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 11, 0, 1, 0})},
        {"return {x = false}", Bytes({1, 133, 0, 0, 0, 1, 0, 3, 1, 'x', 11, 0, 0, 0})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encode(c.code), c.bytes) << c.code;
    // 254 values take one count byte, 255 the byte 255 and a u32.
    const std::string some = Encode("local t = {} for i = 1, 254 do t[i] = i end return table.unpack(t, 1, 254)");
    EXPECT_EQ(static_cast<unsigned char>(some[0]), 254);
    const std::string many = Encode("local t = {} for i = 1, 255 do t[i] = i end return table.unpack(t, 1, 255)");
    EXPECT_EQ(many.substr(0, 5), Bytes({255, 255, 0, 0, 0}));
    ASSERT_EQ(Decode(many), "");
    EXPECT_EQ(Eval("r.n .. ' ' .. r[255]"), "255 255");
}

// Nil, booleans, numbers and texts have a short path of their own on both sides: their
// bytes must be the ones their types write (YQAny, value by value), and reading must
// give what the types read and push.
TEST_F(MuiRpcTest, ScalarsAndTextsTravelAsTheirTypesWriteAndReadThem) {
    const char* const values[] = {
        "nil", "true", "false", "0", "-1", "math.maxinteger", "math.mininteger", "2^53", "0.1", "-0.0",
        "1e39", "-1e39", "0/0", "3.5", "''", "'a\\0b'", "string.rep('x', 254)", "string.rep('y', 255)",
        "string.rep('z', 70000)", "{1, 'two', {3.25, false}}",
    };
    for (const char* v : values) {
        SCOPED_TRACE(v);
        const std::string code = std::string("return ") + v;
        const std::string fast = Encode(code);
        // The reference: the count, then each value as its type writes itself.
        ASSERT_EQ(luaL_dostring(L_, code.c_str()), LUA_OK);
        XFile typed;
        typed.Save(static_cast<std::uint8_t>(1));
        if (lua_type(L_, -1) == LUA_TNIL) {
            typed.Save(kMuiRpcNil);
        } else if (lua_type(L_, -1) == LUA_TTABLE) {
            typed = XFile(fast); // tables: only the reading is compared below
        } else {
            YQAny any;
            ASSERT_TRUE(YQAny::FromLuaObj(any, lua::LuaRef(L_, -1)));
            any.XFileWrite(typed);
        }
        lua_pop(L_, 1);
        EXPECT_EQ(fast, typed.Data());

        // Reading: the pushed values against the types' own reading of the same bytes.
        const int top = lua_gettop(L_);
        ASSERT_EQ(MuiRpcPushArgs(L_, fast), 1);
        ASSERT_EQ(lua_gettop(L_), top + 1);
        if (lua_type(L_, -1) != LUA_TTABLE && lua_type(L_, -1) != LUA_TNIL) {
            XFile in(fast);
            in.SetReadPos(1);
            YQAny any;
            any.XFileRead(in);
            const lua::LuaRef ref = any.PushToLua(L_);
            ref.Push(L_);
            EXPECT_EQ(lua_type(L_, -1), lua_type(L_, -2));
            EXPECT_EQ(lua_isinteger(L_, -1), lua_isinteger(L_, -2));
            lua_setglobal(L_, "want");
            lua_setglobal(L_, "got");
            EXPECT_EQ(Eval("got == want or (got ~= got and want ~= want)"), "true");
            EXPECT_EQ(Eval("string.format('%q', got) == string.format('%q', want)"), "true");
        } else if (lua_type(L_, -1) == LUA_TTABLE) {
            lua_setglobal(L_, "got");
            EXPECT_EQ(Eval("got[1] .. got[2] .. got[3][1] .. tostring(got[3][2]) .. math.type(got[1])"),
                      "1two3.25falseinteger");
        } else {
            lua_pop(L_, 1);
        }
        EXPECT_EQ(lua_gettop(L_), top);
    }
}

TEST_F(MuiRpcTest, ValuesAndSharingSurviveTheRoundTrip) {
    struct Case {
        const char* code;  // values sent
        const char* check; // expression over r, the received values
        const char* want;
    };
    const Case cases[] = {
        {"return", "r.n", "0"},
        {"return 3, 0.1, 'x', true, nil", "math.type(r[1]) .. r.n .. (r[2] == 0.1 and 'double' or 'float')",
         "integer5float"},
        {"return 0.1", "math.abs(r[1] - 0.1) < 1e-7", "true"},
        {"return {1, 2, {a = 'b'}}", "r[1][3].a .. #r[1]", "b3"},
        {"local s = {} return {s, s}", "r[1][1] == r[1][2]", "true"},
        {"local t = {} t.me = t return t", "r[1].me == r[1]", "true"},
        {"local s = {} return s, s", "r[1] ~= r[2]", "true"},
        {"return {[-5] = 'neg', [2^40] = 'big'}", "r[1][-5] .. r[1][math.tointeger(2^40)]", "negbig"},
        {"return Vec3(1, 2, 3)", "r[1].y", "2.0"},
        // Nesting up to the program's one limit travels (once refused past 32).
        {"local t = {} local c = t for i = 1, 200 do c.x = {n = i} c = c.x end return t",
         "(function() local c = r[1] for i = 1, 200 do c = c.x end return c.n end)()", "200"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Decode(Encode(c.code)), "") << c.code;
        EXPECT_EQ(Eval(c.check), c.want) << c.code;
    }
}

TEST_F(MuiRpcTest, ValuesThatCannotTravel) {
    struct Case {
        const char* code;
        const char* error;
    };
    const Case cases[] = {
        {"return print", "Unsupported MUI RPC type: Invalid"},
        {"return coroutine.create(print)", "Unsupported MUI RPC type: Invalid"},
        {"return {f = print}", "Unsupported MUI RPC type: Invalid"},
        {"return {[true] = 1}", "MUI RPC: only string or integer table keys allowed"},
        {"return {[0.5] = 1}", "MUI RPC: only string or integer table keys allowed"},
        {"return {[{}] = 1}", "MUI RPC: only string or integer table keys allowed"},
        // A deep chain is refused instead of running the C stack out.
        {"local t = {} local c = t for i = 1, 100000 do c.x = {} c = c.x end return t",
         "MUI RPC: tables nested too deeply"},
        {"local t = {} t[string.rep('k', 5000)] = {} return t", "MUI RPC: table path too long"},
        // Keys 1 and "1" would give two tables one path: a reference could not tell them.
        {"return {[1] = {}, ['1'] = {}}", "MUI RPC: ambiguous table path: .1"},
        {"return {{[2] = {}, ['2'] = {}}}", "MUI RPC: ambiguous table path: .1.2"},
        {"local t = {} local c = t for i = 1, 257 do c.x = {} c = c.x end return t",
         "MUI RPC: tables nested too deeply"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeError(c.code), c.error) << c.code;
}

TEST_F(MuiRpcTest, MalformedAndHostileBytes) {
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += Bytes({133, 0, 1, 0, 0, 0, 1, 1}); // a table whose entry 1 is the next table
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"count beyond the bytes", Bytes({255, 255, 255, 255, 255}), "XFile: File data load failed."},
        {"value cut short", Bytes({1, 6, 0, 1}), "XFile: File data load failed."},
        {"table without end byte", Bytes({1, 133, 0, 0, 0, 0, 0}), "XFile: File data load failed."},
        {"huge entry counts", Bytes({1, 133, 0, 255, 255, 255, 255, 0}), ""},
        {"unknown key kind", Bytes({1, 133, 0, 0, 0, 0, 0, 9}), "MUI RPC: unknown table key type: 9"},
        {"unknown reference", Bytes({1, 133, 0, 0, 0, 0, 0, 3, 1, 'a', 134, 0, 2, '.', 'b', 0}),
         "MUI RPC: unknown table reference: .b"},
        {"refused type", Bytes({1, 102, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "Unsupported MUI RPC type: ColorHSL"},
        {"unregistered id", Bytes({1, 0xFF, 0xFF}), "Unsupported MUI RPC type: Invalid"},
        {"nested too deeply", Bytes({1}) + deep, "MUI RPC: tables nested too deeply"},
    };
    for (const Case& c : cases) {
        const int top = lua_gettop(L_);
        EXPECT_EQ(Decode(c.bytes), c.error) << c.what;
        EXPECT_EQ(lua_gettop(L_), top) << c.what; // nothing left on the stack
        // Pushed straight onto the stack: the same error, and nothing left either.
        std::string pushed;
        try {
            EXPECT_EQ(MuiRpcPushArgs(L_, c.bytes), 1) << c.what;
            lua_settop(L_, top);
        } catch (const std::runtime_error& e) {
            pushed = e.what();
        }
        EXPECT_EQ(pushed, c.error) << c.what;
        EXPECT_EQ(lua_gettop(L_), top) << c.what;
        // The plain reader refuses each of them, leaving nothing.
        EXPECT_EQ(MuiRpcPushPlainArgs(L_, c.bytes), -1) << c.what;
        EXPECT_EQ(lua_gettop(L_), top) << c.what;
    }
}

// The plain reader (nil, booleans and numbers; the server reads them outside a
// protected call) pushes what the full reader pushes, and refuses, pushing nothing,
// any argument list with another value or cut short.
TEST_F(MuiRpcTest, ThePlainReaderTakesOnlyNilBooleansAndNumbers) {
    struct Case {
        const char* values;
        bool plain;
    };
    const Case cases[] = {
        {"", true},
        {"nil", true},
        {"true, false, nil", true},
        {"0, -1, math.maxinteger, math.mininteger, 2^53, 0.1, -0.0, 1e39, 3.5", true},
        {"1, nil, 2.5, true, 7", true},
        {"1, 'x'", false},
        {"'x', 1", false},
        {"1, {}", false},
        {"true, 2, {3}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        const std::string bytes = Encode(std::string("return ") + c.values);
        const int top = lua_gettop(L_);
        const int plain = MuiRpcPushPlainArgs(L_, bytes);
        if (!c.plain) {
            EXPECT_EQ(plain, -1);
            EXPECT_EQ(lua_gettop(L_), top);
            continue;
        }
        ASSERT_GE(plain, 0);
        ASSERT_EQ(lua_gettop(L_), top + plain);
        ASSERT_EQ(MuiRpcPushArgs(L_, bytes), plain);
        for (int i = 1; i <= plain; ++i) {
            const int a = top + i, b = top + plain + i;
            EXPECT_EQ(lua_type(L_, a), lua_type(L_, b)) << i;
            EXPECT_EQ(lua_isinteger(L_, a), lua_isinteger(L_, b)) << i;
            EXPECT_TRUE(lua_rawequal(L_, a, b)) << i;
            if (lua_type(L_, a) == LUA_TNUMBER) {
                EXPECT_EQ(std::signbit(lua_tonumber(L_, a)), std::signbit(lua_tonumber(L_, b))) << i;
            }
        }
        lua_settop(L_, top);
        // Cut anywhere inside, the bytes are refused.
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            EXPECT_EQ(MuiRpcPushPlainArgs(L_, std::string_view(bytes).substr(0, cut)), -1) << cut;
            EXPECT_EQ(lua_gettop(L_), top);
        }
    }
    // A list longer than the plain reader takes goes to the full reader, which reads it.
    for (const std::uint32_t n : {100000u, 100001u}) {
        std::string nils = Bytes({255});
        nils.append(reinterpret_cast<const char*>(&n), 4);
        for (std::uint32_t k = 0; k < n; ++k)
            nils += Bytes({135, 0});
        const int top = lua_gettop(L_);
        const int plain = MuiRpcPushPlainArgs(L_, nils);
        EXPECT_EQ(plain, n == 100000u ? 100000 : -1);
        lua_settop(L_, top);
        EXPECT_EQ(MuiRpcPushArgs(L_, nils), static_cast<int>(n));
        lua_settop(L_, top);
    }
}

} // namespace
} // namespace yq::ui
