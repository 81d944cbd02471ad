// Vec3-like and Color-like arguments of bound functions: which usertypes pass, what
// they become, and what a refused value reports.

#include "Support.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaVectorArgs.h"

#include <optional>

#include <cmath>
#include <tuple>

using yq::Colorf;
using V3 = yq::TVector3<float>;
using V4 = yq::TVector4<float>;

namespace {

// Checks which script vectors a C++ function bound to Lua accepts as a 3D vector or as a colour.
// The fixture binds a few small lambdas and the type below into the Lua state before each test.
// Most tests then run a Lua chunk whose own asserts check the values; Run hands back the error
// text, which is empty when the chunk succeeds. The last tests call the stack and table readers
// directly from C++, so they also keep track of the stack height themselves.
struct Holder {
    V3 pos;
    Colorf tint;
};

class VectorArgsTest : public yqtest::LuaValuesTest {
protected:
    void SetUp() override {
        // An override replaces the base SetUp, so it has to be called explicitly, and first,
        // because everything below works on the fixture's L.
        LuaValuesTest::SetUp();
        RegisterValueUsertypes();
        using yq::lua::SetGlobalFunction;
        // A returned tuple reaches Lua as several results, one per element, which is what lets the
        // scripts write local x, y, z = vec3(...).
        SetGlobalFunction(L, "vec3", [](const V3& v) { return std::make_tuple(v.x, v.y, v.z); });
        SetGlobalFunction(L, "color", [](Colorf c) { return std::make_tuple(c.x, c.y, c.z, c.w); });
        // Changes its own copy only.
        SetGlobalFunction(L, "bump", [](V3 v) {
            v.x += 100;
            return v.x;
        });
        // An overload set: a Vec3 candidate and a number candidate.
        SetGlobalFunction(
            L, "pick", [](const V3&) { return std::string("vec3"); }, [](double) { return std::string("number"); });
        yq::lua::Usertype<Holder>(L, "Holder")
            .Ctor([] { return Holder{}; })
            .Property("pos", &Holder::pos, &Holder::pos)
            .Property("tint", &Holder::tint, &Holder::tint);
        // An in-place method: its receiver must be the script's own Vec3.
        lua_getglobal(L, "Vec3");
        // The non-const reference is what makes this method in-place: with a converted temporary
        // the rounded x would be lost. Vec3 is on top of the stack before this push, so the
        // function lands at -1 and Vec3 moves to -2.
        yq::lua::PushFunction(L, [](V3& v) { v.x = std::ceil(v.x); });
        // Takes the function off the stack, so the single pop that follows removes Vec3 and
        // restores the height.
        lua_setfield(L, -2, "Ceil");
        lua_pop(L, 1);
    }
};

TEST_F(VectorArgsTest, Vec3ParametersTakeVec3Vec4AndColor) {
    EXPECT_EQ(Run("local x, y, z = vec3(Vec3(1, 2, 3)); assert(x == 1 and y == 2 and z == 3)"), "");
    // The fourth component is dropped: (1, 2, 3, 4) arrives as (1, 2, 3).
    EXPECT_EQ(Run("local x, y, z = vec3(Vec4(1, 2, 3, 4)); assert(x == 1 and y == 2 and z == 3)"), "");
    // The channels as they are, no clamping: (0.1, 0.2, 0.3) as floats.
    EXPECT_EQ(Run("local f = function(v) return string.pack('f', v) end\n"
                  "local x, y, z = vec3(Color(0.1, 0.2, 0.3, 0.5))\n"
                  "assert(f(x) == f(0.1) and f(y) == f(0.2) and f(z) == f(0.3))"),
              "");
    // 0.25, 0.5 and 1 are exact in a float and can be compared directly. 0.1, 0.2 and 0.3 are not,
    // so the chunk above packs both sides to float bytes first; otherwise the float 0.1 would
    // differ from Lua's double 0.1.
    EXPECT_EQ(Run("local x, y, z = vec3(Color(0.25, 0.5, 1, 0.8)); assert(x == 0.25 and y == 0.5 and z == 1)"), "");
}

TEST_F(VectorArgsTest, ColorParametersTakeColorVec4AndVec3) {
    EXPECT_EQ(Run("local r, g, b, a = color(Color(0.25, 0.5, 0.75, 0.5)); assert(a == 0.5 and b == 0.75)"), "");
    // The w of 4 becomes the alpha as it is, although it lies above 1.
    EXPECT_EQ(Run("local r, g, b, a = color(Vec4(1, 2, 3, 4)); assert(r == 1 and a == 4)"), "");
    // A Vec3 has no fourth number, so the alpha is filled in as 1, not 0.
    EXPECT_EQ(Run("local r, g, b, a = color(Vec3(1, 0, 0)); assert(r == 1 and g == 0 and b == 0 and a == 1)"), "");
}

TEST_F(VectorArgsTest, NonFiniteComponentsPassUnchanged) {
    // NaN is the one number that differs from itself, so x ~= x is the test for it.
    EXPECT_EQ(Run("local x, y, z = vec3(Vec3(0/0, math.huge, -math.huge))\n"
                  "assert(x ~= x and y == math.huge and z == -math.huge)"),
              "");
}

TEST_F(VectorArgsTest, OtherValuesAreRefusedWithTheFixedTexts) {
    struct Case {
        const char* call;
        const char* received;
        const char* text;
    };
    // The two texts name the same three types, each starting with the parameter's own type, so a
    // message also tells which kind of parameter refused the value.
    const char* vecText = "expected Vec3, Vec4 or Color";
    const char* colText = "expected Color, Vec4 or Vec3";
    // A table with x, y and z fields is refused too: fields are not looked at, only the usertype
    // counts. Vec2i is a userdata like the accepted types, yet it is refused and reported by its
    // type name, where plain Lua values are reported by their Lua type.
    const Case cases[] = {
        {"vec3({x = 1, y = 2, z = 3})", "table", vecText}, {"vec3(5)", "number", vecText},
        {"vec3('1 2 3')", "string", vecText},              {"vec3(nil)", "nil", vecText},
        {"vec3(Vec2i(1, 2))", "Vec2i", vecText},           {"color(5)", "number", colText},
        {"color({r = 1})", "table", colText},              {"color(Vec2i(1, 2))", "Vec2i", colText},
    };
    for (const Case& c : cases) {
        const std::string err = Run(std::string("return ") + c.call);
        // For vec3(5) this gives "stack index 1, expected userdata, received number: expected
        // Vec3, Vec4 or Color". It is searched for, not compared whole, because the error holds
        // more text, such as the part checked after it.
        const std::string head = std::string("stack index 1, expected userdata, received ") + c.received + ": " + c.text;
        EXPECT_NE(err.find(head), std::string::npos) << c.call << " -> " << err;
        EXPECT_NE(err.find("(bad argument into '"), std::string::npos) << err;
    }
}

TEST_F(VectorArgsTest, AResultNeverAliasesTheArgument) {
    // The function sees 1 + 100 = 101 in its by-value parameter, while the script's own vector
    // still has x = 1.
    EXPECT_EQ(Run("local v = Vec4(1, 2, 3, 4); assert(bump(v) == 101); assert(v.x == 1)"), "");
    // Assigning to a property converts in the same way as an argument. Writing 9 to v afterwards
    // leaves h.pos.x at 1, so the holder stores its own vector.
    EXPECT_EQ(Run("local h = Holder(); local v = Vec4(1, 2, 3, 4); h.pos = v; v.x = 9\n"
                  "assert(h.pos.x == 1 and h.pos.z == 3)"),
              "");
    EXPECT_EQ(Run("local h = Holder(); h.tint = Vec3(0.5, 0.5, 0.5); assert(h.tint.a == 1)"), "");
}

TEST_F(VectorArgsTest, OverloadsUseTheCheckWithoutRaising) {
    EXPECT_EQ(Run("assert(pick(Vec4(1, 2, 3, 4)) == 'vec3')"), "");
    EXPECT_EQ(Run("assert(pick(Color(1, 2, 3, 4)) == 'vec3')"), "");
    // The Vec3 candidate does not fit a number. If its check raised an error, the call would end
    // there and the number candidate could not be chosen.
    EXPECT_EQ(Run("assert(pick(2) == 'number')"), "");
    // With no candidate left, the error is the general one of the overload set and not "expected
    // Vec3, Vec4 or Color".
    EXPECT_EQ(Run("pick({})"), "[string \"pick({})\"]:1: sol: no matching function call takes this number of arguments and the specified types");
}

TEST_F(VectorArgsTest, InPlaceReceiversMustBeTheVec3Itself) {
    EXPECT_EQ(Run("local v = Vec3(1.5, 0, 0); v:Ceil(); assert(v.x == 2)"), "");
    // The method is called through Vec3 with the Vec4 as an explicit receiver. A plain Vec3
    // parameter would take this Vec4 by conversion, but here the write would go into the converted
    // copy, so it is refused.
    const std::string err = Run("local v = Vec4(1.5, 0, 0, 0); Vec3.Ceil(v)");
    EXPECT_NE(err.find("value at this index does not properly reflect the desired type"), std::string::npos) << err;
}

TEST_F(VectorArgsTest, TypeTestsAndReadsOnTheStack) {
    using yq::lua::Is;
    yq::lua::Push(L, V4(1, 2, 3, 4));
    EXPECT_TRUE(Is<V3>(L, -1));
    EXPECT_TRUE(Is<Colorf>(L, -1));
    const V3 v = yq::lua::GetAt<V3>(L, -1);
    EXPECT_EQ(v.z, 3.0f);
    lua_pop(L, 1);
    lua_pushinteger(L, 1);
    EXPECT_FALSE(Is<V3>(L, -1));
    EXPECT_FALSE(Is<Colorf>(L, -1));
    // Reading a value that is none of the kinds raises the type error instead.
    try {
        (void)yq::lua::GetAt<V3>(L, -1);
        // Reached only when the read returns, so a missing exception fails the test instead of
        // passing unnoticed.
        ADD_FAILURE() << "read a vector from a number";
    } catch (const yq::lua::LuaErrorText& e) {
        // A direct read gives a different text from a bound function: no list of accepted types,
        // and a space at the end. The comparison is exact, so that space matters.
        EXPECT_EQ(e.text, "stack index -1, expected userdata, received number: value is not a valid userdata ");
    }
    lua_pop(L, 1);
}

TEST_F(VectorArgsTest, OptionalAndTableReadersLeaveTheStackAsFound) {
    ASSERT_EQ(Run("t = {v4 = Vec4(1, 2, 3, 4), v3 = Vec3(0.5, 0.25, 1), c = Color(0.1, 0.2, 0.3, 0.4), n = 5}\n"
                  "proxy = setmetatable({}, {__index = function(_, k) return Vec3(7, 8, 9) end})"),
              "");
    lua_getglobal(L, "t");
    // A positive index keeps pointing at t while values are pushed above it; -1 would come to mean
    // something else.
    const int table = lua_gettop(L);
    const int top = lua_gettop(L);

    // Vec3 side: a Vec4 drops its w, a Color gives (r, g, b).
    std::optional<V3> v = yq::LuaGetTableOptionalVec3Like(L, table, "v4");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->z, 3.0f);
    v = yq::LuaGetTableOptionalVec3Like(L, table, "c");
    ASSERT_TRUE(v);
    EXPECT_FLOAT_EQ(v->x, 0.1f);
    // "missing" reads as nil and "n" as the number 5. Both give an empty optional, so a caller
    // cannot tell an absent field from one of the wrong type.
    for (const char* field : {"missing", "n"})
        EXPECT_FALSE(yq::LuaGetTableOptionalVec3Like(L, table, field)) << field;
    EXPECT_EQ(yq::LuaGetTableVec3Like(L, table, "c").y, 0.2f) << "a Color passes as a 3D vector";
    EXPECT_EQ(lua_gettop(L), top);
    try {
        (void)yq::LuaGetTableVec3Like(L, table, "n");
        ADD_FAILURE() << "read a vector from a number";
    } catch (const yq::lua::LuaErrorText& e) {
        EXPECT_NE(e.text.find("expected Vec3, Vec4 or Color"), std::string::npos) << e.text;
    }
    // The height has to be right after the exception as well: a field value left behind by the
    // failed read would show up here.
    EXPECT_EQ(lua_gettop(L), top);

    // Colour side: a Vec3 gets alpha 1, a Vec4 keeps its four numbers.
    std::optional<Colorf> c = yq::LuaGetTableOptionalColorLike(L, table, "v3");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->x, 0.5f);
    EXPECT_EQ(c->y, 0.25f);
    EXPECT_EQ(c->w, 1.0f);
    c = yq::LuaGetTableOptionalColorLike(L, table, "v4");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->w, 4.0f);
    EXPECT_FALSE(yq::LuaGetTableOptionalColorLike(L, table, "n"));
    EXPECT_FALSE(yq::LuaGetTableOptionalColorLike(L, table, "missing"));
    EXPECT_EQ(lua_gettop(L), top);

    // A number as the owner: empty, the field is not read.
    lua_pushinteger(L, 3);
    EXPECT_FALSE(yq::LuaGetTableOptionalVec3Like(L, -1, "v4"));
    EXPECT_FALSE(yq::LuaGetTableOptionalColorLike(L, -1, "v4"));
    lua_pop(L, 1);
    // Index metamethods apply.
    lua_getglobal(L, "proxy");
    // The proxy table has no fields of its own, so the 7 can only come from its __index function.
    // A raw table read would find nothing.
    v = yq::LuaGetTableOptionalVec3Like(L, -1, "anything");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->x, 7.0f);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), top);
    lua_pop(L, 1);
}

TEST_F(VectorArgsTest, OptionalColourFollowsTheArgumentCursor) {
    // Index 1 and 2 in the cases mean the two values pushed next, so the stack must start out
    // empty.
    lua_settop(L, 0);
    yq::lua::Push(L, V3(0.5f, 0.25f, 1.0f));
    lua_pushinteger(L, 2);
    struct Case {
        int index;
        bool has;
        int cursorAfter;
        bool reported;
    };
    // Index 1 holds the vector: a colour, one position taken, no error. Index 2 holds a number: no
    // colour and an error, but the position still counts as taken. Index 3 lies above the top of
    // 2: an error too, while the cursor stays at 0.
    const Case cases[] = {{1, true, 1, false}, {2, false, 1, true}, {3, false, 0, true}};
    for (const Case& c : cases) {
        // The cursor and the error are new for each case, so nothing carries over from the one
        // before.
        int cursor = 0;
        yq::lua::ArgError error;
        const std::optional<Colorf> got = yq::LuaGetOptionalColorLike(L, c.index, &error, cursor);
        EXPECT_EQ(got.has_value(), c.has) << c.index;
        EXPECT_EQ(cursor, c.cursorAfter) << c.index << ": an index beyond the last value takes no position";
        if (c.reported) {
            EXPECT_STREQ(error.message, "expected Color, Vec4 or Vec3") << c.index;
        }
        if (got) {
            EXPECT_EQ(got->w, 1.0f);
        }
    }
    EXPECT_TRUE(yq::LuaIsVec3Like(L, 1));
    EXPECT_TRUE(yq::LuaIsColorLike(L, 1));
    EXPECT_FALSE(yq::LuaIsVec3Like(L, 2));
    EXPECT_FALSE(yq::LuaGetOptionalVec3Like(L, 2));
    // Without an error object and a cursor, a refused or absent value shows only as an empty
    // optional.
    EXPECT_FALSE(yq::LuaGetOptionalColorLike(L, 3)) << "the silent form";
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);
}

} // namespace
