// The shapes' Lua classes: constructors and their errors, properties, polyhedron
// members, table conversion of points and sides, sharing, and the two conversions.

#include "ShapeFixture.h"

#include "Core/Script/LuaBindCore.h"
#include "Core/Thread/LogCapture.h"

#include <string>
#include <vector>

namespace yq::scene::test {
namespace {

// Run returns this text as it is, while Eval puts "error: " in front, which is why the
// expectations in the table below add that prefix.
const std::string kNoMatch = "t:1: sol: no matching function call takes this number of arguments and the specified types";

// The length is compared first because the sizes are unsigned: with a shorter s the subtraction
// would wrap to a huge offset and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(ShapeLua, ConstructorFormsAndTheirErrors) {
    // The rotation prints its w first and then [x, y, z], matching the argument order of Quat in
    // Lua: Quat(0.5, 0, 0, 0.5) shows as { 0.5, [0, 0, 0.5] }.
    const std::string box0 = "Box(pos=[0, 0, 0], size=[1, 1, 1], rot={ 1, [0, 0, 0] })";
    // Some rows pin down leniency: a Vec4 position loses its w, Polygon ignores its arguments, and
    // a flat sides table is cut to whole groups of four, so nine numbers give two sides and three
    // give none. NaN is refused in a constructor, but a negative radius is accepted.
    const struct {
        const char* expr;
        std::string expected;
    } cases[] = {
        {"Box()", box0},
        {"Box.new()", box0},
        {"Box:new()", box0},
        {"Box(Vec3(0, 0, 0))", box0},
        {"Box(Vec4(1, 2, 3, 4))", "Box(pos=[1, 2, 3], size=[1, 1, 1], rot={ 1, [0, 0, 0] })"},
        {"Box(Vec3(1, 2, 3), Vec3(4, 5, 6))", "Box(pos=[1, 2, 3], size=[4, 5, 6], rot={ 1, [0, 0, 0] })"},
        {"Box.new(Vec3(0, 0, 0), Quat(0.5, 0, 0, 0.5), Vec3(2, 4, 6))",
         "Box(pos=[0, 0, 0], size=[2, 4, 6], rot={ 0.5, [0, 0, 0.5] })"},
        {"Box(Vec3(1, 2, 3), 5)", "error: " + kNoMatch},
        {"Box(Vec3(1, 2, 3), Vec3(1, 1, 1), Vec3(1, 1, 1))", "error: " + kNoMatch},
        {"Box(1, 2, 3, 4)", "error: " + kNoMatch},
        {"Sphere()", "Sphere(pos=[0, 0, 0], radius=0.5)"},
        {"Sphere(Color(1, 0.5, 0.25, 1), 2)", "Sphere(pos=[1, 0.5, 0.25], radius=2)"},
        {"Sphere(Vec3(0, 0, 0), '2')", "error: " + kNoMatch},
        {"Capsule(Vec3(0, 0, 0))", "error: " + kNoMatch},
        {"Capsule(Vec3(0, 0, 0), Vec3(0, 1, 0), 0.25)",
         "Capsule(pos1=[0, 0, 0], pos2=[0, 1, 0], radius1=0.25, radius2=0.25, useShellPositions=0)"},
        {"Cylinder.new(Vec3(0, 0, 0), Vec3(0, 1, 0), 1, 2)", "Cylinder(pos1=[0, 0, 0], pos2=[0, 1, 0], radius1=1, radius2=2)"},
        {"Cylinder(Vec3(), Vec3(), 1, 2, 3)", "error: " + kNoMatch},
        {"Polygon(1, 'x', {})", "Polygon([  ])"},
        {"Polyhedron({1, 0, 0, -1, -1, 0, 0, -1, 7})", "Polyhedron([ [1, 0, 0, -1], [-1, 0, 0, -1] ])"},
        {"Polyhedron({1, 2, 3})", "Polyhedron([  ])"},
        {"Polyhedron(5)", "error: " + kNoMatch},
        {"Sphere(Vec3(0, 0/0, 0))", "error: Shape: NaN in constructor arguments"},
        {"Box(Vec3(), Quat(0/0, 0, 0, 0), Vec3(1, 1, 1))", "error: Shape: NaN in constructor arguments"},
        {"Sphere(Vec3(), -1)", "Sphere(pos=[0, 0, 0], radius=-1)"},
        {"Shape.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;

    // K:new() passes the class itself as the first argument, which must be dropped before an
    // overload is chosen; otherwise it would count as a position and match nothing.
    EXPECT_EQ(Run("for _, K in ipairs({Box, Sphere, Capsule, Cylinder, Polygon, Polyhedron}) do\n"
                  "  assert(tostring(K.new()) == tostring(K()) and tostring(K:new()) == tostring(K()))\n"
                  "end\n"
                  "assert(tostring(Sphere.new(Vec3(1, 2, 3), 4)) == tostring(Sphere(Vec3(1, 2, 3), 4)))\n"
                  "assert(tostring(Polyhedron.new({0, 0, 1, -1})) == 'Polyhedron([ [0, 0, 1, -1] ])')"),
              "");
    EXPECT_EQ(Run("Capsule.new(Vec3())"), kNoMatch);
    const std::string bad = Run("Polyhedron({1, 0, 'x', 0})");
    EXPECT_NE(bad.find("not a numeric type"), std::string::npos) << bad;
    EXPECT_TRUE(EndsWith(bad, "')")) << bad;
    // Marks of the classes; every kind inherits Shape.
    EXPECT_EQ(Run("assert(Box.yqtype == 715 and Polyhedron.yqtype == 720 and Shape.yqtype == 714)\n"
                  "assert(getmetatable(Sphere()).__name == 'Sphere' and getmetatable(Box()).yqtypestr == 'Box')"),
              "");
}

TEST_F(ShapeLua, PropertiesAreCopiesAndCheckTheirValues) {
    // Until it is set, radius2 follows radius: 0.25, then 1. Setting diameter2 = 4 fixes it at 2,
    // and radius = 3 no longer moves it. Vectors and rotations are returned as copies, so b.pos.x
    // = 5 changes a temporary and the box keeps 0; changing a position takes an assignment of the
    // whole vector.
    EXPECT_EQ(Run("local s = Sphere(); s.diameter = 3; assert(s.radius == 1.5 and s.diameter == 3)\n"
                  "local c = Capsule(Vec3(), Vec3(1, 0, 0), 0.25)\n"
                  "assert(c.radius2 == 0.25); c.radius = 1; assert(c.radius2 == 1)\n"
                  "c.diameter2 = 4; assert(c.radius2 == 2 and c.radius == 1); c.radius = 3; assert(c.radius2 == 2)\n"
                  "local b = Box(); b.pos.x = 5; assert(b.pos.x == 0)\n"
                  "b.pos = Vec4(1, 2, 3, 4); assert(b.pos.x == 1 and b.pos.z == 3)\n"
                  "b.rot = Quat(0.5, 0.5, 0.5, 0.5); assert(b.rot.w == 0.5); b.rot.w = 1; assert(b.rot.w == 0.5)\n"
                  "c.useShellPositions = true; assert(c.useShellPositions == true)\n"
                  "local y = Cylinder(); y.pos2 = Vec3(0, 3, 0); assert(y.pos2.y == 3 and y.diameter == 1)\n"
                  "local p = Polyhedron(); p.pos = Vec3(1, 2, 3); assert(p.pos.y == 2)"),
              "");
    // The conversions are strict: 1 does not count as true, and 1.0 is refused as a count although
    // its value is whole.
    const struct {
        const char* code;
        const char* part; // a part of the error text
    } errors[] = {
        {"Box().rot = Vec4(0, 0, 0, 1)", "value at this index does not properly reflect the desired type"},
        {"Box().pos = 5", "expected Vec3, Vec4 or Color"},
        {"Sphere().radius = 'big'", "not a numeric type"},
        {"Capsule().useShellPositions = 1", "boolean"},
        {"Polyhedron().sidesCount = 1.0", "not a numeric type that fits exactly an integer"},
    };
    for (const auto& e : errors) {
        const std::string text = Run(e.code);
        EXPECT_NE(text.find(e.part), std::string::npos) << e.code << " -> " << text;
        EXPECT_TRUE(EndsWith(text, "')")) << e.code << " -> " << text;
    }
}

TEST_F(ShapeLua, PolyhedronMembers) {
    // Growing sidesCount adds zero planes, which IsValid then refuses; shrinking it keeps the
    // leading ones. Reading outside the range gives a zero vector, and writing there does nothing.
    // AddPlane takes a point and then a normal, which it normalises: point (1, 0, 0) with normal
    // (2, 0, 0) gives (1, 0, 0, -1). Without the last number, x becomes NaN, the one value unequal
    // to itself. For the moved cube, side 4 has d = 2 * -0.5 - 5 = -6.
    EXPECT_EQ(Run("local p = Polyhedron(); p.sidesCount = 6\n"
                  "assert(p.sidesCount == 6 and tostring(p:GetSide(5)) == tostring(Vec4(0, 0, 0, 0)))\n"
                  "local ok, err = p:IsValid(); assert(ok == false and err == 'Plane with zero-length normal')\n"
                  "assert(p:GetSide(-1).x == 0 and p:GetSide(6).w == 0)\n"
                  "p:SetSide(99, Vec4(1, 1, 1, 1)); p:SetSide(0, Vec4(0, 0, 1, -2))\n"
                  "assert(p.sidesCount == 6 and p:GetSide(0).w == -2)\n"
                  "p.sidesCount = 1; assert(p.sidesCount == 1 and p:GetSide(0).z == 1)\n"
                  "local q = Polyhedron(); q:AddPlane(0, 0, 1, 0, 0, 1); q:AddPlane('1', 0, 0, 2, 0, 0)\n"
                  "assert(tostring(q) == 'Polyhedron([ [0, 0, 1, -1], [1, 0, 0, -1] ])')\n"
                  "q:AddPlane(0, 0, 1, 0, 0); assert(q:GetSide(2).x ~= q:GetSide(2).x)\n"
                  "local cube = Polyhedron({1, 0, 0, -0.5, -1, 0, 0, -0.5, 0, 1, 0, -0.5, 0, -1, 0, -0.5, 0, 0, 1, "
                  "-0.5, 0, 0, -1, -0.5})\n"
                  "local ok2, err2 = cube:IsValid(); assert(ok2 == true and err2 == '')\n"
                  "local moved = cube:Transform(Vec3(0, 0, 5), Quat(1, 0, 0, 0), 2)\n"
                  "assert(tostring(moved:GetSide(4)) == tostring(Vec4(0, 0, 1, -6)))\n"
                  "assert(tostring(moved:GetSide(0)) == tostring(Vec4(1, 0, 0, -1)))\n"
                  "assert(cube:GetSide(4).w == -0.5 and getmetatable(moved).__name == 'Polyhedron')"),
              "");
    EXPECT_NE(Run("Polyhedron():GetSide(1.0)").find("not a numeric type that fits exactly an integer"),
              std::string::npos);
    // Called with a dot, the 1 lands where the object belongs, and the error explains that instead
    // of reporting a wrong argument type.
    EXPECT_EQ(Run("Polyhedron().GetSide(1)"), lua::kErrSelfMethod);
    EXPECT_EQ(Run("Polygon().AddPoint(Vec3())"), lua::kErrSelfMethod);
    // Counts beyond the cap are refused before anything is allocated.
    for (const char* code : {"Polyhedron().sidesCount = -1", "Polyhedron().sidesCount = 1048577",
                             "Polyhedron(setmetatable({}, {__len = function() return 1 << 40 end}))"}) {
        // The limit is looked for in the text, so all three routes have to name it: a negative
        // count, one past the cap, and a length of 2^40 claimed by a script's own __len.
        const std::string text = Run(code);
        EXPECT_NE(text.find("1048576"), std::string::npos) << code << " -> " << text;
    }
    // The cap itself is still allowed, so the comparison must refuse only larger counts.
    EXPECT_EQ(Run("local p = Polyhedron(); p.sidesCount = 1048576; assert(p.sidesCount == 1048576)"), "");
    EXPECT_NE(Run("Polyhedron(setmetatable({}, {__len = function() return 2.5 end}))")
                  .find("fits exactly an integer"),
              std::string::npos);
    // An error raised inside __len must come through with the script's own message and position,
    // not replaced by a conversion error.
    EXPECT_EQ(Run("Polyhedron(setmetatable({}, {__len = function() error('no length') end}))"), "t:1: no length");
}

TEST_F(ShapeLua, PointsAndSidesTables) {
    // Reading starts at key 1 and ends at the first nil, so {a, b, nil, c} gives two points, and a
    // leading nil or a named key gives none. Elements are fetched through __index, so an empty
    // table whose metatable answers keys 1 to 3 gives three. The returned table holds copies:
    // changing pts[1] or s[1] leaves the shape alone.
    EXPECT_EQ(Run("local g = Polygon(); g.points = {Vec3(1, 0, 0), Vec4(0, 1, 0, 9), nil, Vec3(5, 5, 5)}\n"
                  "assert(#g.points == 2 and g.points[2].y == 1)\n"
                  "g:SetPoints({}); assert(#g.points == 0)\n"
                  "g:SetPoints({nil, Vec3()}); assert(#g.points == 0)\n"
                  "g:SetPoints({a = Vec3()}); assert(#g.points == 0)\n"
                  "g:SetPoints(setmetatable({}, {__index = function(t, k) if k <= 3 then return Vec3(k, 0, 0) end end}))\n"
                  "assert(#g.points == 3 and g.points[3].x == 3)\n"
                  "g:AddPoint(Color(1, 1, 1, 1)); assert(#g.points == 4)\n"
                  "local pts = g.points; pts[1].x = 99; assert(g.points[1].x == 1)\n"
                  "local p = Polyhedron(); p.sides = {Vec4(0, 0, 1, -1), Vec4(1, 0, 0, -2), Vec4(0, 1, 0, -3)}\n"
                  "local s = p.sides; assert(#s == 3 and s[1] ~= s[2] and s[3].w == -3)\n"
                  "s[1].w = 7; assert(p:GetSide(0).w == -1)"),
              "");
    // Has to exist before the scripts run in order to see their log lines. It gathers over all
    // rows, so each row needs its own pairing of type name and property for the count of 1 below
    // to hold.
    yqtest::LogCapture capture;
    // The code column is Lua's own type number, such as 3 for number and 7 for userdata. It cannot
    // tell 5 from 5.5 or Box() from Vec3(), while the logged type name can.
    const struct {
        const char* element;
        const char* property; // points or sides
        const char* typeName;
        const char* code;
    } bad[] = {
        {"'text'", "points", "string", "4"}, {"5", "points", "int64", "3"},     {"5.5", "points", "float", "3"},
        {"false", "points", "bool", "1"},    {"Box()", "points", "BoxShape", "7"}, {"Vec3()", "sides", "Vec3f", "7"},
        {"{}", "sides", "LuaTable", "5"},    {"print", "points", "Unknown", "6"},
    };
    for (const auto& b : bad) {
        const bool points = std::string(b.property) == "points";
        const std::string element = points ? "Vec3(1, 1, 1)" : "Vec4(1, 1, 1, 1)";
        // One good element is stored first, then a table of three whose last is bad is assigned
        // under pcall. The old single element must survive, so the list may only be replaced once
        // every element has converted. Rethrowing with level 0 keeps Lua from adding a position,
        // which lets the text be compared whole.
        const std::string code = std::string("local x = ") + (points ? "Polygon()" : "Polyhedron()") + "; x." +
                                 b.property + " = {" + element + "}\n" + "local ok, e = pcall(function() x." +
                                 b.property + " = {" + element + ", " + element + ", " + b.element + "} end)\n" +
                                 "assert(not ok and #x." + b.property + " == 1, 'kept'); error(e, 0)";
        EXPECT_EQ(Run(code), std::string("value of invalid type in table at key : 3 (lua_type : ") + b.code + ")")
            << b.element;
        const std::string logged = std::string("Unexpected type in table: ") + b.typeName +
                                   ". Table elements supposed to be only of type: " + (points ? "Vec3f" : "Vec4f");
        EXPECT_EQ(capture.Count(logged), 1) << logged;
    }
    // A raising __index is the script's error, with its own text.
    EXPECT_EQ(Run("Polygon().points = setmetatable({}, {__index = function() error('boom') end})"), "t:1: boom");
    // An __index that never ends the sequence is cut off at the cap.
    const std::string endless = Run("Polygon():SetPoints(setmetatable({}, {__index = function() return Vec3() end}))");
    // This __index never returns nil, so the usual end of the sequence does not come and only the
    // cap stops the loop.
    EXPECT_NE(endless.find("1048576"), std::string::npos) << endless;
}

TEST_F(ShapeLua, ValuesShareTheirShape) {
    EXPECT_EQ(Run("local a = Box(); local b = a; b.pos = Vec3(1, 0, 0); assert(a.pos.x == 1)\n"
                  "local t = {a}; t[1].size = Vec3(2, 2, 2); assert(a.size.x == 2)"),
              "");
    // Lua to C++ and back shares one shape.
    lua::LuaRef box = Value("Box(Vec3(1, 2, 3))");
    // The reference and the ShapePtr now own the same object, so the write to size below has to be
    // visible from Lua.
    ShapePtr shape = ShapeFromLuaObject(box);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->GetType(), 715);
    static_cast<BoxShape&>(*shape).size = ShapeVec3(7, 7, 7);
    lua::LuaRef again = ShapeToLuaObject(shape, L);
    // Push leaves the value on the stack and lua_setglobal pops it, so the stack stays balanced
    // while the script gets a name for each reference.
    again.Push(L);
    lua_setglobal(L, "again");
    box.Push(L);
    lua_setglobal(L, "first");
    EXPECT_EQ(Run("assert(again.size.x == 7 and first.size.x == 7 and getmetatable(again).__name == 'Box')\n"
                  "again.pos = Vec3(9, 0, 0); assert(first.pos.x == 9)"),
              "");
    // The script wrote through "again", and both the first Lua value and the C++ pointer show the
    // change, so no copy was made in either direction.
    EXPECT_EQ(static_cast<BoxShape&>(*shape).pos.x, 9.0f);

    // Lua nil and a null pointer stand for each other in both conversions, and neither is an
    // error.
    EXPECT_EQ(ShapeFromLuaObject(Value("nil")), nullptr);
    EXPECT_TRUE(ShapeToLuaObject(nullptr, L).IsNil());
    for (const char* other : {"Vec3()", "{}", "5", "Quat()"}) {
        // The failure line is reached only if nothing was thrown. Vec3() and Quat() are userdata
        // just as shapes are, so the conversion has to look at the class and not only at the Lua
        // type.
        try {
            ShapeFromLuaObject(Value(other));
            ADD_FAILURE() << other;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Shape: cannot convert sol::object to Shape");
        }
    }
    // A reference that holds nothing is not the same as one holding nil: it throws instead of
    // giving a null shape.
    EXPECT_THROW(ShapeFromLuaObject(lua::LuaRef()), std::runtime_error);
    // Every kind comes back as its own class.
    const char* kinds[] = {"Box()", "Sphere()", "Capsule()", "Cylinder()", "Polygon()", "Polyhedron()"};
    // The pointer type is the common ShapePtr for every kind, so the way back to Lua has to pick
    // the class from the object itself; comparing metatable names would expose a fallback to plain
    // Shape.
    for (const char* k : kinds) {
        ShapePtr s = ShapeFromLuaObject(Value(k));
        ASSERT_NE(s, nullptr) << k;
        ShapeToLuaObject(s, L).Push(L);
        lua_setglobal(L, "back");
        EXPECT_EQ(Run(std::string("assert(getmetatable(back).__name == getmetatable(") + k + ").__name)"), "") << k;
    }
}

} // namespace
} // namespace yq::scene::test
