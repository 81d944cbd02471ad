// Color, Rect/Recti and Range/Rangei as scripts see them.

#include "Fixture.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/Math/Range.h"
#include "Core/Script/Math/Rect.h"
#include "Core/YQAny.h"

#include <cmath>
#include <cstring>

namespace {

using lvtest::kNoMatch;

// Checks the color, rectangle and range classes by running Lua snippets in a state that is built
// anew for each test. Value tables compare tostring output exactly, run lists rely on asserts
// inside the snippet, and error lists look for a substring of the message, so a change of number
// format or message text shows up here. Snippets within one test share the state, so a global or a
// class constant changed by one is seen by those after it. The last test leaves text behind and
// compares values in C++ byte by byte.
class ColorTest : public lvtest::LuaValues {};

// The argument count decides what happens to alpha. One number fills all four channels, two are
// grey plus alpha, and three leave alpha at 1, so Color(0.5) has alpha 0.5 while Color(1, 0, 0) is
// opaque. A Vec3 follows the three-number rule.
TEST_F(ColorTest, ConstructorsByCount) {
    CheckTable({
        {"Color()", "Color(0,0,0,0)"},
        {"Color(0.5)", "Color(0.5,0.5,0.5,0.5)"},
        {"Color(0.5, 0.8)", "Color(0.5,0.5,0.5,0.8)"},
        {"Color(2, 3)", "Color(2,2,2,3)"},
        {"Color(0.25, 1)", "Color(0.25,0.25,0.25,1)"},
        {"Color(1, 0, 0)", "Color(1,0,0,1)"},
        {"Color(1, 0.5, 0)", "Color(1,0.5,0,1)"},
        {"Color(Vec4(1, 2, 3, 4))", "Color(1,2,3,4)"},
        {"Color(Vec3(1, 2, 3))", "Color(1,2,3,1)"},
        {"Color(Color(1, 2, 3, 4))", "Color(1,2,3,4)"},
        {"Vec2(Color(0.5, 0.25, 1, 1))", "Vec2(0.5,0.25)"},
        {"Vec3(Color(0.5, 0.25, 1, 0.1))", "Vec3(0.5,0.25,1)"},
        {"Vec4(Color(1, 2, 3, 4))", "Vec4(1,2,3,4)"},
    });
    CheckRuns({"local c = Color(1, 2, 3, 4); local d = Color(c); d.r = 9; assert(c.r == 1)"});
    // Text is refused even where Lua itself could turn it into a number, so '1' matches no
    // constructor.
    CheckErrors({
        {"return Color('1')", kNoMatch},
        {"return Color(1, 2, 3, 4, 5)", kNoMatch},
        {"return Color(Vec2(1, 2))", kNoMatch},
        {"return Color.new()", "sol: cannot call this constructor (tagged as non-constructible)"},
    });
}

TEST_F(ColorTest, EqualityWithVec3AndVec4AndOtherClasses) {
    // Lua answers == itself when both sides are the same object, which is why a NaN color equals
    // itself but not a second one built alike. It also calls __eq only if both operands are
    // userdata or both are tables: comparing with 1, 'x' or nil is plain false, while a Vec2
    // reaches the metamethod and raises the error checked below.
    CheckRuns({
        "assert(Color(1, 0, 0) == Vec4(1, 0, 0, 1))",
        "assert(Color(1, 0, 0) == Vec3(1, 0, 0))",
        "assert(not (Color(0/0, 0, 0) == Color(0/0, 0, 0)))",
        "local c = Color(0/0, 0, 0); assert(c == c)",
        "assert(Color(0, 0, 0, 0) == Color(-0.0, 0, 0, 0))",
        "assert(not (Color(1, 1, 1) == 1) and not (Color() == 'x') and not (Color() == nil))",
    });
    CheckErrors({{"return Color(1, 0, 0) == Vec2(1, 0)", "expected Color, Vec4 or Vec3"}});
}

TEST_F(ColorTest, ChannelsHslHsvAndVec4Members) {
    // Order matters here: the write to Color.White.r stays in effect, so a snippet that expects a
    // true white has to stand before it. Copy gives a separate value, as the Color.Black case
    // shows. Alpha differs between the two setters: FromHsl turns Color(), whose alpha is 0, into
    // an opaque red, while FromHsv keeps the 0.5 it finds. A NaN alpha counts as not visible.
    CheckRuns({
        "local c = Color(1, 0, 0, 1); local t = c:ToHslT(); assert(t.h == 0 and t.s == 1 and t.l == 0.5 and #t == 0)",
        "local t = Color.ToHslT(Vec3(0.25, 0.25, 0.25)); assert(t.s == 0 and t.l == 0.25)",
        "local t = Color.White:ToHslT(); assert(t.l == 1 and t.s == 0)",
        "local h, s, l = Color(1, 0, 0, 1):ToHsl(); assert(h == 0 and s == 1 and l == 0.5)",
        "local c = Color(0.5, 0.5, 0.5, 0.5); c.lightness = 1; assert(c == Color(1, 1, 1, 0.5))",
        "local a, b = Color(1, 0, 0, 1), Color(1, 0, 0, 1); a.hue = 2; b.hue = 0; assert(a == b)",
        "local c = Color(); assert(c:FromHsl(0, 1, 0.5) == nil and c == Color(1, 0, 0, 1))",
        "local c = Color(0, 0, 0, 0.5); c:FromHsv(0, 1, 1); assert(c == Color(1, 0, 0, 0.5))",
        "assert(not Color(1, 1, 1, 0).visible and not Color(1, 1, 1, 0/0).visible and Color(0, 0, 0, 0.1).visible)",
        "local c = Color(1, 1, 1, 0.5); assert(c.solid.a == 1 and c.a == 0.5)",
        "local c = Color(0.1, 0.2, 0.3, 0.4); assert(c.x == c.r and c.w == c.a); c.x = 1; assert(c.r == 1)",
        "assert(Color(3, 4, 0, 0):Length() == 5 and Color(1, 1, 1, 1):Dot(Vec4(1, 2, 3, 4)) == 10)",
        "local v = Vec4(); v:Set(1, 2, 3, 4); assert(Vec4.Dot(Color(1, 0, 0, 0), v) == 1)",
        "Color.White.r = 0; assert(Color.White.r == 0)",
        "local w = Color.Black:Copy(); w.r = 1; assert(Color.Black.r == 0)",
        "assert(tostring(Color.GreyDark) == tostring(Color(64 / 255, 64 / 255, 64 / 255, 1)))",
    });
    // Color shares Length, Dot and x to w with Vec4 but not its operators, so the last three
    // messages are Lua's own arithmetic error.
    CheckErrors({
        {"local c = Color(); c.visible = true", "sol: cannot write to a readonly property"},
        {"local c = Color(); c.r = 'x'", "not a numeric type"},
        {"Color():FromHsl(1, 'x', 1)", "not a numeric type"},
        {"Color.Copy()", "sol: received nil for 'self' argument (use ':'"},
        {"return Color() + Color()", "attempt to perform arithmetic on a Color value"},
        {"return Color() * 2", "attempt to perform arithmetic on a Color value"},
        {"return -Color()", "attempt to perform arithmetic on a Color value"},
    });
}

class RectRangeTest : public lvtest::LuaValues {};

TEST_F(RectRangeTest, RectValidityOverlapMovingAndClamping) {
    // A Rect of no size is valid but a Recti of no size is not. Touching edges do not overlap, as
    // with x = 1 in the first Overlaps case, yet Inside accepts equal edges. Recti sizes wrap in
    // 32 bits: 2147483647 - (-2147483648) is 4294967295, which reads as -1.
    CheckTable({
        {"Rect(0, 0, 0, 0).isValid", "true"},
        {"Recti(0, 0, 0, 0).isValid", "false"},
        {"Rect(0, 0, 1, 1).isValid and Recti(0, 0, 1, 1).isValid", "true"},
        {"Rect(0, 0, 1, 1):Overlaps(Rect(1, 0, 2, 1))", "false"},
        {"Rect(0, 0, 1, 1):Overlaps(Rect(0.5, 0.5, 2, 1))", "true"},
        {"Rect(0, 0, 1, 1):Inside(Rect(0, 0, 1, 1))", "true"},
        {"Rect(0, 0.5, 1, 2)", "Rect(0,0.5,1,2)"},
        {"Recti(1, 2, 3, 4)", "Rect(1,2,3,4)"},
        {"Rect(Vec2(1, 2), Vec2(3, 4)).size", "Vec2(2,2)"},
        {"Recti(1, 2, 4, 8).size", "Vec2i(3,6)"},
        {"Recti(-2147483648, 0, 2147483647, 0).sizeX", "-1"},
    });
    // MoveTo places the center, not a corner: a 2 by 4 rectangle moved to the origin spans -1,-2
    // to 1,2. ClampPoint changes the point passed in and returns nothing. Reading p1 gives an
    // alias into the rectangle, so writing v.x changes r.p1x, whereas Copy cuts that tie.
    CheckRuns({
        "local r = Rect(0, 0, 2, 4); assert(r:MoveTo(Vec2(0, 0)) == nil); assert(tostring(r) == 'Rect(-1,-2,1,2)')",
        "local r = Rect(0, 0, 10, 10); local p = Vec2(-1, 20); assert(r:ClampPoint(p) == nil and p == Vec2(0, 10))",
        "local r = Rect(0, 0, 1, 1); r:Move(Vec2(1, 2)); r:MoveX(1); r:MoveY(-1); assert(tostring(r) == 'Rect(2,1,3,2)')",
        "local r = Rect(0, 0, 1, 1); local v = r.p1; v.x = 5; assert(r.p1x == 5)",
        "local r = Rect(); r.p2 = Vec2(3, 4); r.p1y = 1; assert(r.sizeX == 3 and r.sizeY == 3)",
        "local r = Rect(1, 2, 3, 4); local c = r:Copy(); c.p1x = 9; assert(r.p1x == 1)",
    });
    // Recti wants Lua integers, so 1.0 fails although its value is whole. Overlaps exists on Rect
    // only, hence the call of a nil value in the last case.
    CheckErrors({
        {"return Recti(1.0, 2, 3, 4)", kNoMatch},
        {"return Rect(1)", kNoMatch},
        {"return Rect(1, 2, 3)", kNoMatch},
        {"local r = Rect(); r.size = Vec2()", "sol: cannot write to a readonly property"},
        {"local r = Rect(); r.isValid = true", "sol: cannot write to a readonly property"},
        {"Rect():Overlaps(Vec2())", "(bad argument into '"},
        {"Rect():ClampPoint(Vec3())", "(bad argument into '"},
        {"Rect.Copy()", "sol: received nil for 'self' argument (use ':'"},
        {"return Recti():Overlaps(Recti())", "attempt to call a nil value"},
    });
}

TEST_F(RectRangeTest, FieldAliasOutlivesItsRectangle) {
    // Nothing but the alias refers to the temporary rectangle. Two full collections are run
    // because Lua calls an object's finalizer in one cycle and frees its memory in a later one.
    CheckRuns({
        "local v = Rect(1, 2, 3, 4).p1; collectgarbage(); collectgarbage(); v.x = 7; assert(v.x == 7)",
        "local v = Recti(1, 2, 3, 4).p2; collectgarbage(); collectgarbage(); v.y = 7; assert(v.y == 7 and v.x == 3)",
    });
}

TEST_F(RectRangeTest, RangesAndConversions) {
    // toRangei cuts toward zero (-1.75 gives -1), turns NaN into 0 and clamps to the 64-bit
    // limits. 16777217 is 2^24 + 1, which a float cannot hold, so toRange gives 16777216.
    // 9007199254740993 is 2^53 + 1 and would lose its last digit if a bound ever passed through a
    // double.
    CheckTable({
        {"Rangei(1, 2)", "Range(1,2)"},
        {"Range(0.5, 1)", "Range(0.5,1)"},
        {"Range(1, 2)", "Range(1,2)"},
        {"Range(-1.75, 2.5).toRangei.a", "-1"},
        {"Range(-1.75, 2.5).toRangei.b", "2"},
        {"Range(0/0, 1e30).toRangei", "Range(0,9223372036854775807)"},
        {"Range(-1e30, 0).toRangei.a", "-9223372036854775808"},
        {"Rangei(16777217, 0).toRange.a", "16777216.0"},
        {"Rangei(9007199254740993, 0).a", "9007199254740993"},
    });
    CheckRuns({
        "local r = Rangei(1, 2); r.a = 3; assert(r.a == 3 and math.type(r.a) == 'integer')",
        "local r = Range(1, 2); local c = r:Copy(); c.a = 5; assert(r.a == 1)",
    });
    CheckErrors({
        {"return Rangei(1.0, 2)", kNoMatch},
        {"return Rangei(1)", kNoMatch},
        {"local r = Rangei(1, 2); r.a = 1.5", "not a numeric type that fits exactly an integer"},
        {"local r = Range(1, 2); r.toRangei = Rangei()", "sol: cannot write to a readonly property"},
    });
}

// Range has one two-argument form, so a bound that is no number is that form's
// argument error; Rangei's integer-only bounds make a float or a text match nothing.
TEST_F(RectRangeTest, RangeBoundThatIsNoNumberIsAnArgumentError) {
    for (const char* code : {"return Range(1, 'x')", "return Range('x', 1)", "return Range(1, '2')",
                             "return Range(true, 1)", "return Range(1, {})"}) {
        const std::string e = Run(code);
        EXPECT_NE(e.find("not a numeric type"), std::string::npos) << code << " gave: " << e;
        // The second check tells the two failures apart: a bad bound must not be reported as a
        // missing overload.
        EXPECT_EQ(e.find(kNoMatch), std::string::npos) << code << " gave: " << e;
    }
    CheckErrors({{"return Rangei(1, '2')", kNoMatch},
                 {"return Rangei(1, 2.5)", kNoMatch},
                 {"return Range(1)", kNoMatch},
                 {"return Range(1, 2, 3)", kNoMatch}});
    // The class table sits at stack index 1, so the bounds are indices 2 and 3; the first
    // bound that fails is the one reported.
    CheckErrors({
        {"return Range(1, 'x')", "stack index 3, expected number, received string: not a numeric type"},
        {"return Range('x', {})", "stack index 2, expected number, received string: not a numeric type"},
        {"return Range(true, 1)", "stack index 2, expected number, received boolean: not a numeric type"},
    });
    CheckRuns({"local r = Range(1, 2.5); assert(r.a == 1 and r.b == 2.5)"});
}

TEST_F(RectRangeTest, ValuesReadBackThroughYQAnyKeepTheirBytes) {
    // The inputs are values that text or == would blur: a negative zero, infinities, a NaN and the
    // smallest 64-bit integer.
    ASSERT_EQ(Run("R = Rect(0.1, -0.0, 3e38, 1/0); RI = Rangei(math.mininteger, 1); C = Color(0/0, -0.0, 2, 0.5)"), "");
    const auto read = [&](const char* name) {
        lua_getglobal(L, name);
        yq::YQAny any;
        // EXPECT is used because gtest's ASSERT macros need a function returning void, and this
        // lambda returns the value.
        EXPECT_TRUE(yq::YQAny::FromLuaObj(any, yq::lua::LuaRef::Pop(L))) << name;
        return any;
    };
    const yq::Rectf r = read("R").As<yq::Rectf>();
    const yq::Rectf want(0.1f, -0.0f, 3e38f, INFINITY);
    // Bytes are compared because == treats -0.0 and 0.0 as equal.
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    const yq::Rangei ri = read("RI").As<yq::Rangei>();
    EXPECT_EQ(ri.a, INT64_MIN);
    EXPECT_EQ(ri.b, 1);
    // Pushed back, the same bytes come out again.
    yq::YQAny c = read("C");
    const yq::Colorf c1 = c.As<yq::Colorf>();
    yq::lua::LuaRef pushed = c.PushToLua(L);
    yq::YQAny again;
    ASSERT_TRUE(yq::YQAny::FromLuaObj(again, pushed));
    const yq::Colorf c2 = again.As<yq::Colorf>();
    EXPECT_EQ(std::memcmp(&c1, &c2, sizeof c1), 0);
    // The byte comparison only shows that both reads agree. This ties the result to the -0.0
    // written in Lua, which would be missed if the first read had already dropped the sign.
    EXPECT_TRUE(std::signbit(c2.y));
}

} // namespace
