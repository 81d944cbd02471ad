// The shapes' Lua classes held against their documented forms: the documentation
// records each class gets, value kinds of the properties, argument refusals, and a
// polyhedron transform by a rotation that is not a unit quaternion (worked out apart in
// double precision).

#include "ShapeFixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace yq::scene::test {
namespace {

// The "t:1:" prefix is the chunk name the fixture uses plus the line number, so whole-text
// comparisons with this hold only for scripts that fail on their first line.
const std::string kNoMatch = "t:1: sol: no matching function call takes this number of arguments and the specified types";

// Returns the last record of that name, as the loop does not stop at the first match, and null
// when there is none; callers have to check before using it.
const LuaDocClass* FindRecord(const std::string& name) {
    const LuaDocClass* found = nullptr;
    for (const LuaDocClass& rec : LuaDocClass::Records())
        if (rec.name == name)
            found = &rec;
    return found;
}

// Each property is a pair: first is the "name : Type" text collected here, second is its
// description.
std::vector<std::string> PropertyDefs(const LuaDocClass& rec) {
    std::vector<std::string> out;
    for (const auto& p : rec.properties)
        out.push_back(p.first);
    return out;
}

std::vector<std::string> FunctionNames(const LuaDocClass& rec) {
    std::vector<std::string> out;
    for (const auto& f : rec.functions)
        out.push_back(f.name);
    return out;
}

TEST_F(ShapeLua, DocumentationRecordsOfEveryClass) {
    const struct {
        const char* name;
        std::size_t constructors;
        std::vector<std::string> properties;
        std::vector<std::string> functions;
    } want[] = {
        {"Shape", 0, {}, {}},
        {"Box", 3, {"pos : Vec3", "rot : Quat", "size : Vec3"}, {}},
        {"Sphere", 1, {"pos : Vec3", "radius : float", "diameter : float"}, {}},
        {"Capsule",
         2,
         {"pos : Vec3", "pos2 : Vec3", "radius : float", "diameter : float", "radius2 : float", "diameter2 : float",
          "useShellPositions : bool"},
         {}},
        {"Cylinder",
         2,
         {"pos : Vec3", "pos2 : Vec3", "radius : float", "diameter : float", "radius2 : float", "diameter2 : float"},
         {}},
        {"Polygon", 1, {"points : Vec3[]"}, {"SetPoints", "AddPoint"}},
        {"Polyhedron",
         2,
         {"pos : Vec3", "sides : Vec4[]", "sidesCount : int"},
         {"GetSide", "SetSide", "AddPlane", "IsValid", "Transform"}},
    };
    // The lists are compared as whole vectors, so the order of registration counts as well as the
    // names. The indexed checks further down rely on that same order.
    for (const auto& w : want) {
        SCOPED_TRACE(w.name);
        const LuaDocClass* rec = FindRecord(w.name);
        ASSERT_NE(rec, nullptr);
        EXPECT_TRUE(rec->onServer);
        EXPECT_TRUE(rec->onClient);
        EXPECT_FALSE(rec->isDeprecated);
        EXPECT_EQ(rec->constructors.size(), w.constructors);
        EXPECT_EQ(PropertyDefs(*rec), w.properties);
        EXPECT_EQ(FunctionNames(*rec), w.functions);
        EXPECT_TRUE(rec->operators.empty()) << "no operator entries are listed for the shapes";
    }
    const LuaDocClass* box = FindRecord("Box");
    ASSERT_NE(box, nullptr);
    // The sizes are asserted before indexing, because reading past the end of a vector is
    // undefined behaviour and not a test failure.
    ASSERT_EQ(box->constructors.size(), 3u);
    EXPECT_EQ(box->constructors[2].params, (std::vector<std::string>{"pos : Vec3", "rot : Quat", "size : Vec3"}));
    EXPECT_EQ(box->constructors[2].returns, (std::vector<std::string>{"Box"}));
    EXPECT_EQ(box->constructors[2].description,
              "Creates a box shape at the given position with the given rotation and size.");
    EXPECT_EQ(box->properties[1].second, "Rotation of the box.");
    const LuaDocClass* cyl = FindRecord("Cylinder");
    ASSERT_NE(cyl, nullptr);
    ASSERT_EQ(cyl->constructors.size(), 2u);
    EXPECT_EQ(cyl->constructors[0].description, "Creates an empty cylinder shape.");
    EXPECT_EQ(cyl->properties[5].second, "Diameter of the second end of the cylinder.");
    const LuaDocClass* poly = FindRecord("Polyhedron");
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->functions.size(), 5u);
    EXPECT_EQ(poly->functions[3].returns, (std::vector<std::string>{"valid : bool", "error : string"}));
    EXPECT_EQ(poly->functions[4].params, (std::vector<std::string>{"pos : Vec3", "rot : Quat", "scale : number"}));
    EXPECT_EQ(poly->constructors[1].params, (std::vector<std::string>{"sides : Vec4[]"}));
}

TEST_F(ShapeLua, PropertyValueKindsAndRefusedArguments) {
    // The radius is passed as the integer 2 yet reads back as a float, while sidesCount stays an
    // integer. A Color serves as a position through its first three components: (0.5, 0.25, 1, 0)
    // gives x = 0.5 and z = 1. A flat table of four numbers makes one side.
    EXPECT_EQ(Run("local s = Sphere(Vec3(), 2)\n"
                  "assert(math.type(s.radius) == 'float' and math.type(s.diameter) == 'float')\n"
                  "local p = Polyhedron(); p.sidesCount = 3; assert(math.type(p.sidesCount) == 'integer')\n"
                  "local c = Capsule(); assert(type(c.useShellPositions) == 'boolean')\n"
                  "local b = Box(); b.pos = Color(0.5, 0.25, 1, 0); assert(b.pos.x == 0.5 and b.pos.z == 1)\n"
                  "local g = Polygon(); g:AddPoint(Vec4(1, 2, 3, 4)); assert(g.points[1].z == 3)\n"
                  "local q = Polyhedron({1, 0, 0, -1}); assert(q.pos.x == 0 and q.sidesCount == 1)"),
              "");
    // Text that looks like a number is refused both as a constructor argument and inside a sides
    // table. In the GetSide row the object itself is stack index 1, so the bad first argument is
    // reported as index 2.
    const struct {
        const char* code;
        const char* part; // "" for the no-match text
    } refused[] = {
        {"Box(Vec3(), Vec4(0, 0, 0, 1), Vec3(1, 1, 1))", ""},
        {"Capsule(Vec3(), Vec3(), '1')", ""},
        {"Cylinder(Vec3(), 5)", ""},
        {"Capsule().useShellPositions = nil", "boolean"},
        {"Capsule().useShellPositions = 'true'", "boolean"},
        {"Polyhedron():GetSide('1')", "stack index 2"},
        {"Polyhedron():SetSide(0, Quat())", "value at this index does not properly reflect the desired type"},
        {"Polyhedron({1, 0, '0', -1})", "not a numeric type"},
        {"Polyhedron():Transform(Vec3(), Vec4(0, 0, 0, 1), 1)",
         "value at this index does not properly reflect the desired type"},
        {"Sphere().pos = {1, 2, 3}", "expected Vec3, Vec4 or Color"},
    };
    for (const auto& r : refused) {
        const std::string text = Run(r.code);
        // An empty part asks for the complete no-match text; any other part only has to occur
        // somewhere in the message.
        if (*r.part == '\0')
            EXPECT_EQ(text, kNoMatch) << r.code;
        else
            EXPECT_NE(text.find(r.part), std::string::npos) << r.code << " -> " << text;
    }
}

TEST_F(ShapeLua, ASecondRegistrationInOneStateIsRefused) {
    // SetUp has already registered the shapes in this state, so this call is the second one. The
    // message names Shape, the first class to collide.
    try {
        LuaReg_Shapes(L);
        ADD_FAILURE() << "registered twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LuaBindClass: class already registered: Shape");
    }
}

TEST_F(ShapeLua, CapsuleWithOneRadiusKeepsTheSecondAbsent) {
    ShapePtr s = ShapeFromLuaObject(Value("Capsule(Vec3(0, 0, 0), Vec3(0, 1, 0), 0.25)"));
    ASSERT_NE(s, nullptr);
    // The type number is checked before the static_cast, which does no checking of its own;
    // casting another kind of shape would be undefined behaviour.
    ASSERT_EQ(s->GetType(), 717);
    const auto& c = static_cast<const CapsuleShape&>(*s);
    EXPECT_FLOAT_EQ(c.radius1, 0.25f);
    // Only the C++ side can show this: in Lua, radius2 of such a capsule reads as the first
    // radius, 0.25, and looks as if it were set.
    EXPECT_FALSE(c.radius2.has_value());
    ShapePtr y = ShapeFromLuaObject(Value("Cylinder(Vec3(0, 0, 0), Vec3(0, 1, 0), 0.25, 0.5)"));
    ASSERT_NE(y, nullptr);
    const auto& cy = static_cast<const CylinderShape&>(*y);
    ASSERT_TRUE(cy.radius2.has_value());
    EXPECT_FLOAT_EQ(*cy.radius2, 0.5f);
}

TEST_F(ShapeLua, TransformByARotationThatIsNotUnit) {
    // Quat(w, x, y, z) = (0.5, 0.25, 0.5, -0.75): |q|^2 = 1.125. Planes (a, b, c, d) in
    // doubles; n' = R(q) (a, b, c) with R's rows taken as written for any q, and
    // d' = scale d - pos . n', scale 1.5, pos (1, -2, 3).
    ASSERT_EQ(Run("src = Polyhedron({0.6, 0, 0.8, -2, 0, 1, 0, 0.25}); src.pos = Vec3(7, 7, 7)\n"
                  "out = src:Transform(Vec3(1, -2, 3), Quat(0.5, 0.25, 0.5, -0.75), 1.5)"),
              "");
    // For plane 0, R's first row starts with 1 - 2(y^2 + z^2) = -0.625 and ends with 2(xz + wy) =
    // 0.125, so a = 0.6 * -0.625 + 0.8 * 0.125 = -0.275. Then pos . n' = -0.275 + 2.2 - 0.675 =
    // 1.25 and d = 1.5 * -2 - 1.25 = -4.25. Normalising the quaternion first would give other
    // numbers.
    const struct {
        int index;
        double a, b, c, d;
    } want[] = {
        {0, -0.275, -1.1, -0.225, -4.25},
        {1, 1.0, -0.25, -0.5, 0.375},
    };
    // The script above sets src and out without "local", because each Run or Value call is a chunk
    // of its own and sees only globals of earlier ones.
    ShapePtr out = ShapeFromLuaObject(Value("out"));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->GetType(), 720);
    const auto& p = static_cast<const PolyhedronShape&>(*out);
    ASSERT_EQ(p.sides.size(), 2u);
    for (const auto& w : want) {
        SCOPED_TRACE(w.index);
        // The tolerance is far below float precision, which is off by about 1e-8 near these
        // values, so the transform has to work in doubles throughout.
        EXPECT_NEAR(p.sides[w.index].x, w.a, 1e-12);
        EXPECT_NEAR(p.sides[w.index].y, w.b, 1e-12);
        EXPECT_NEAR(p.sides[w.index].z, w.c, 1e-12);
        EXPECT_NEAR(p.sides[w.index].w, w.d, 1e-12);
    }
    // The source's pos of (7, 7, 7) is neither copied to the result nor used in d.
    EXPECT_EQ(p.pos.x, 0.0f) << "the result starts from a default polyhedron";
    // Transform returns a new polyhedron, so the source must still hold its original planes.
    EXPECT_EQ(Run("assert(src:GetSide(0).w == -2 and src.sidesCount == 2)"), "");
}

} // namespace
} // namespace yq::scene::test
