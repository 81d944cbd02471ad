// Vec3-like and Color-like arguments of bound functions: which usertypes pass, what
// they become, and what a refused value reports.

#include "Support.h"

#include "Core/Script/LuaBind.h"

#include <cmath>
#include <tuple>

using yq::Colorf;
using V3 = yq::TVector3<float>;
using V4 = yq::TVector4<float>;

namespace {

struct Holder {
    V3 pos;
    Colorf tint;
};

class VectorArgsTest : public yqtest::LuaValuesTest {
protected:
    void SetUp() override {
        LuaValuesTest::SetUp();
        RegisterValueUsertypes();
        using yq::lua::SetGlobalFunction;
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
        yq::lua::PushFunction(L, [](V3& v) { v.x = std::ceil(v.x); });
        lua_setfield(L, -2, "Ceil");
        lua_pop(L, 1);
    }
};

TEST_F(VectorArgsTest, Vec3ParametersTakeVec3Vec4AndColor) {
    EXPECT_EQ(Run("local x, y, z = vec3(Vec3(1, 2, 3)); assert(x == 1 and y == 2 and z == 3)"), "");
    EXPECT_EQ(Run("local x, y, z = vec3(Vec4(1, 2, 3, 4)); assert(x == 1 and y == 2 and z == 3)"), "");
    // The channels as they are, no clamping: (0.1, 0.2, 0.3) as floats.
    EXPECT_EQ(Run("local f = function(v) return string.pack('f', v) end\n"
                  "local x, y, z = vec3(Color(0.1, 0.2, 0.3, 0.5))\n"
                  "assert(f(x) == f(0.1) and f(y) == f(0.2) and f(z) == f(0.3))"),
              "");
    EXPECT_EQ(Run("local x, y, z = vec3(Color(0.25, 0.5, 1, 0.8)); assert(x == 0.25 and y == 0.5 and z == 1)"), "");
}

TEST_F(VectorArgsTest, ColorParametersTakeColorVec4AndVec3) {
    EXPECT_EQ(Run("local r, g, b, a = color(Color(0.25, 0.5, 0.75, 0.5)); assert(a == 0.5 and b == 0.75)"), "");
    EXPECT_EQ(Run("local r, g, b, a = color(Vec4(1, 2, 3, 4)); assert(r == 1 and a == 4)"), "");
    EXPECT_EQ(Run("local r, g, b, a = color(Vec3(1, 0, 0)); assert(r == 1 and g == 0 and b == 0 and a == 1)"), "");
}

TEST_F(VectorArgsTest, NonFiniteComponentsPassUnchanged) {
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
    const char* vecText = "expected Vec3, Vec4 or Color";
    const char* colText = "expected Color, Vec4 or Vec3";
    const Case cases[] = {
        {"vec3({x = 1, y = 2, z = 3})", "table", vecText}, {"vec3(5)", "number", vecText},
        {"vec3('1 2 3')", "string", vecText},              {"vec3(nil)", "nil", vecText},
        {"vec3(Vec2i(1, 2))", "Vec2i", vecText},           {"color(5)", "number", colText},
        {"color({r = 1})", "table", colText},              {"color(Vec2i(1, 2))", "Vec2i", colText},
    };
    for (const Case& c : cases) {
        const std::string err = Run(std::string("return ") + c.call);
        const std::string head = std::string("stack index 1, expected userdata, received ") + c.received + ": " + c.text;
        EXPECT_NE(err.find(head), std::string::npos) << c.call << " -> " << err;
        EXPECT_NE(err.find("(bad argument into '"), std::string::npos) << err;
    }
}

TEST_F(VectorArgsTest, AResultNeverAliasesTheArgument) {
    EXPECT_EQ(Run("local v = Vec4(1, 2, 3, 4); assert(bump(v) == 101); assert(v.x == 1)"), "");
    EXPECT_EQ(Run("local h = Holder(); local v = Vec4(1, 2, 3, 4); h.pos = v; v.x = 9\n"
                  "assert(h.pos.x == 1 and h.pos.z == 3)"),
              "");
    EXPECT_EQ(Run("local h = Holder(); h.tint = Vec3(0.5, 0.5, 0.5); assert(h.tint.a == 1)"), "");
}

TEST_F(VectorArgsTest, OverloadsUseTheCheckWithoutRaising) {
    EXPECT_EQ(Run("assert(pick(Vec4(1, 2, 3, 4)) == 'vec3')"), "");
    EXPECT_EQ(Run("assert(pick(Color(1, 2, 3, 4)) == 'vec3')"), "");
    EXPECT_EQ(Run("assert(pick(2) == 'number')"), "");
    EXPECT_EQ(Run("pick({})"), "[string \"pick({})\"]:1: sol: no matching function call takes this number of arguments and the specified types");
}

TEST_F(VectorArgsTest, InPlaceReceiversMustBeTheVec3Itself) {
    EXPECT_EQ(Run("local v = Vec3(1.5, 0, 0); v:Ceil(); assert(v.x == 2)"), "");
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
        ADD_FAILURE() << "read a vector from a number";
    } catch (const yq::lua::LuaErrorText& e) {
        EXPECT_EQ(e.text, "stack index -1, expected userdata, received number: value is not a valid userdata ");
    }
    lua_pop(L, 1);
}

} // namespace
