// Vec4 and Vec4i as scripts see them.

#include "Fixture.h"

namespace {

using lvtest::kNoMatch;

// Adds nothing to the base fixture, which supplies the script state and the Check helpers; the
// separate name only groups these tests.
class Vec4Test : public lvtest::LuaValues {};

TEST_F(Vec4Test, ConstructorsByCountAndKind) {
    // Arguments fill the components from left to right and must supply four in total, apart from
    // the empty, single-scalar and copy forms. In the Vec4(Vec4(1, 2, 3, 9), 4) row the inner w,
    // 9, is dropped and replaced by 4.
    CheckTable({
        {"Vec4()", "Vec4(0,0,0,0)"},
        {"Vec4(2)", "Vec4(2,2,2,2)"},
        {"Vec4(Vec3(1, 2, 3), 4)", "Vec4(1,2,3,4)"},
        {"Vec4(Vec4(1, 2, 3, 9), 4)", "Vec4(1,2,3,4)"},
        {"Vec4(1, Vec3(2, 3, 4))", "Vec4(1,2,3,4)"},
        {"Vec4(Vec2(1, 2), Vec2(3, 4))", "Vec4(1,2,3,4)"},
        {"Vec4(Vec2(1, 2), 3, 4)", "Vec4(1,2,3,4)"},
        {"Vec4(1, Vec2(2, 3), 4)", "Vec4(1,2,3,4)"},
        {"Vec4(1, 2, Vec2(3, 4))", "Vec4(1,2,3,4)"},
        {"Vec4(Vec4(1, 2, 3, 4))", "Vec4(1,2,3,4)"},
        {"Vec4i(3)", "Vec4i(3,3,3,3)"},
        {"Vec4i(1, -2, 3, 0)", "Vec4i(1,-2,3,0)"},
        {"Vec4.back", "Vec4(0,0,-1,0)"},
        {"Vec4i.forward", "Vec4i(0,0,1,0)"},
    });
    // Vec4i goes by Lua's number subtype, not the value: 2.0 is a float and is refused although it
    // is whole. Neither class converts from the other.
    CheckErrors({
        {"return Vec4(1, 2)", kNoMatch},
        {"return Vec4(Vec3(1, 2, 3))", kNoMatch},
        {"return Vec4i(2.0)", kNoMatch},
        {"return Vec4i(1, 2, 3, 4.5)", kNoMatch},
        {"return Vec4i(Vec4(1, 2, 3, 4))", kNoMatch},
        {"return Vec4(Vec4i(1, 2, 3, 4))", kNoMatch},
        {"return Vec4.new()", "sol: cannot call this constructor (tagged as non-constructible)"},
        {"Vec4.zero = 1", "sol: cannot write to a readonly property"},
    });
}

TEST_F(Vec4Test, ArithmeticIndexingAndMembers) {
    // The remainder takes the sign of the dividend, so -7 % 3 gives -1 where Lua's own operator
    // gives 2. Integer addition wraps at 32 bits, and negating a float zero prints -0.
    CheckTable({
        {"Vec4(1, 2, 3, 4) * 2", "Vec4(2,4,6,8)"},
        {"2 - Vec4(1, 2, 3, 4)", "Vec4(1,0,-1,-2)"},
        {"Vec4(1, 2, 3, 4) / 0", "Vec4(inf,inf,inf,inf)"},
        {"Vec4(-7, 7, 1, 1) % 3", "Vec4(-1,1,1,1)"},
        {"Vec4i(2, 3, 4, 5) ^ 2", "Vec4i(4,9,16,25)"},
        {"Vec4i(2147483647, 0, 0, 0) + 1", "Vec4i(-2147483648,1,1,1)"},
        {"-Vec4(0, 1, 2, 3)", "Vec4(-0,-1,-2,-3)"},
    });
    // Integer division has no infinity to return, so it raises an error, and one zero component in
    // the divisor is enough. Indices run from 1 to 4, which makes 0 and 5 the nearest bad ones.
    const std::vector<std::pair<const char*, const char*>> exact = {
        {"return Vec4i(1, 2, 3, 4) / 0", "Division by 0"},
        {"return Vec4i(1, 2, 3, 4) % Vec4i(1, 0, 1, 1)", "Division by 0"},
        {"return Vec4(1, 2, 3, 4)[0]", "Vec4f index out of range: 0"},
        {"local v = Vec4i(); v[5] = 1", "Vec4i index out of range: 5"},
    };
    for (const auto& [code, text] : exact)
        EXPECT_EQ(Run(code), text) << code;
    // Clamp and MakePlane change the vector in place and return nil, so they can't be chained.
    // MakePlane takes a point, then a normal: (0, 10, 0) is normalised to (0, 1, 0), and w = -(1 *
    // 2) = -2.
    CheckRuns({
        "local v = Vec4(); v[4] = 7; assert(v.w == 7 and v[4] == 7)",
        "local v = Vec4(2, 2, 2, 2); assert(v:Clamp(0, 1) == nil and v == Vec4(1, 1, 1, 1))",
        "local v = Vec4(); assert(v:MakePlane(Vec3(0, 2, 0), Vec3(0, 10, 0)) == nil and v == Vec4(0, 1, 0, -2))",
        "local v = Vec4(); v:Set(1, 2, 3, 4); assert(v == Vec4(1, 2, 3, 4) and v:Dot(v) == 30)",
        "assert(Vec4i(1, 2, 3, 4):Dot(Vec4i(1, 1, 1, 1)) == 10 and Vec4i(3, 4, 0, 0):Length() == 5)",
        "local v = Vec4(1, 2, 3, 4); local c = v:Copy(); c.x = 9; assert(v.x == 1)",
    });
    // An unknown member name such as foo ends in the integer conversion message, not one about a
    // missing member. Clamp needs both bounds of the same kind.
    CheckErrors({
        {"local v = Vec4i(); v.x = 2.5", "not a numeric type that fits exactly an integer"},
        {"return Vec4(1, 2, 3, 4).foo", "not a numeric type that fits exactly an integer"},
        {"Vec4():Clamp(0, Vec4(1, 1, 1, 1))", kNoMatch},
        {"Vec4():MakePlane(Vec2(), Vec3())", "expected Vec3, Vec4 or Color"},
        {"Vec4():Set(1, 2, 3)", "not a numeric type"},
        {"return Vec4i(1, 2, 3, 4) + 2.0", kNoMatch},
    });
}

} // namespace

namespace {

class DocPass : public lvtest::LuaValues {};

// Every record of the value classes passes the checks that end a registration pass.
TEST_F(DocPass, RecordsOfAllValueClassesPassTheEndOfPassChecks) {
    // Names are gathered before Box is registered below, which keeps Box out of the comparison.
    std::vector<std::string> names;
    for (const auto& r : yq::LuaDocClass::Records())
        names.push_back(r.name);
    // Random's box parameter names the scene's Box class, registered with the scene.
    yq::LuaDocClass("Box", true, true, false).Register(L);
    EXPECT_NO_THROW(yq::LuaDocClass::LuaDocEnd());
    // Vector equality also checks order and duplicates, so a class registered earlier, later or
    // twice fails here.
    const std::vector<std::string> want = {"Vec2", "Vec2i", "Vec3", "Vec3i", "Vec4",   "Vec4i", "Mat3", "Mat4",
                                           "Quat", "Random", "Rect", "Recti", "Rangei", "Range", "Color"};
    EXPECT_EQ(names, want);
}

} // namespace
