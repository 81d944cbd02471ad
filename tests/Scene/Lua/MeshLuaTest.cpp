// The Lua class "Mesh": overload choice by argument count and type, integer and
// enumeration arguments, colour forms, read-only properties, identity comparison,
// destroyed meshes and the exact error texts.

#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Scene/ComponentLua.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/ShapeLua.h"

#include "SceneLuaSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

// Checks the Mesh binding by running Lua chunks against one mesh and comparing either the text
// they return or the geometry they leave in C++. The fixture binds Mesh and the shape classes and
// puts the mesh in the global "m"; Run gives the full result, and ErrorTail strips the chunk
// position so that whole messages can be compared. Within a test the chunks share the mesh, so
// vertices, indices and property values carry over from row to row. Refusal tests therefore look
// at the counts afterwards as well as at the message.
const char* kNoMatch = "sol: no matching function call takes this number of arguments and the specified types";

// Each test gets its own Lua state, scene, object and mesh. The state is declared first and so
// destroyed last, after the scene and the fixture's reference to the mesh.
class MeshLua : public ::testing::Test {
protected:
    void SetUp() override {
        scenetest::RegisterTypesOnce();
        L = state.Get();
        scenetest::OpenSceneState(L);
        Mesh::LuaReg(L);
        // The chunks build Box, Cylinder and Capsule values themselves, so the shape classes must
        // be bound beside Mesh.
        LuaReg_Shapes(L);
        mesh = obj->AddMesh();
        // Stops SetUp before the null pointer would be dereferenced on the next line.
        ASSERT_TRUE(mesh);
        SetGlobal("m", *mesh);
    }
    void TearDown() override {
        // Destroys the objects while the Lua state is open; the global "m" may still hold the mesh
        // until the state closes.
        scene.ForceDestroyAllObjects();
        LuaDocClass::LuaDocBegin();
    }
    void SetGlobal(const char* name, Component& c) { scenetest::SetGlobal(L, name, c); }
    std::string Run(const std::string& code) { return scenetest::RunFirst(L, code); }
    // The error message without the "chunk:line: " prefix Lua adds.
    std::string ErrorTail(const std::string& code) {
        const std::string e = Run(code);
        // Finds the ": " in front of the binding's own text and skips those two characters.
        // "error: chunk:1: sol: no match" becomes "error: sol: no match". A text without ": sol:"
        // comes back whole, so a failed comparison shows what was really raised.
        const auto at = e.find(": sol:");
        return at == std::string::npos ? e : "error: " + e.substr(at + 2);
    }

    lua::OwnedState state;
    lua_State* L = nullptr;
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Object::Ptr obj = scene.CreateObject(nullptr, "holder");
    std::shared_ptr<Mesh> mesh;
};

TEST_F(MeshLua, OverloadsPickByCountAndType) {
    struct Case {
        const char* code;
        std::string want;
    };
    // AddVertex returns the zero-based index of the new vertex, so each expected number depends on
    // the rows before it. The second row returns the count instead, and the last row adds the
    // ninth vertex. The index rows add 3 + 1 + 2 = 6, and -1 makes 7.
    const Case cases[] = {
        {"return m:AddVertex(Vec3(1, 2, 3))", "0"},
        {"m:AddVertex(Vec4(1, 2, 3, 4)); local v = m.vertexCount; return v", "2"},
        {"return m:AddVertex(Color(0.1, 0.2, 0.3, 1))", "2"},
        {"return m:AddVertex(Vec3(0, 0, 0), Vec2(0.5, 0.25))", "3"},
        {"return m:AddVertex(Vec3(0, 0, 0), Color(1, 0, 0, 1))", "4"},
        {"return m:AddVertex(Vec3(0, 0, 0), Vec4(0.5, 0.5, 0.5, 0.2))", "5"},
        {"return m:AddVertex(Vec3(0, 0, 0), Vec3(1, 0, 0))", "6"},
        {"return m:AddVertex(Vec3(0, 0, 0), Vec2(0, 0), Color(0, 1, 0, 1))", "7"},
        {"m:AddIndex(0, 1, 2); m:AddIndex(3); m:AddIndex(4, 5); return m.indexCount", "6"},
        {"m:AddIndex(-1); return m.indexCount", "7"},
        {"return math.type(m:AddVertex(Vec3(0, 0, 0)))", "integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Run(c.code), c.want);
    }
    // Looks at what the chosen overloads stored, since a wrong overload could still return the
    // right index. Vertex numbers follow the rows above, with v[8] left by the math.type row.
    const auto& v = mesh->GetGeometry().GetVertices();
    ASSERT_EQ(v.size(), 9u);
    EXPECT_FLOAT_EQ(v[1].position.z, 3.0f) << "a Vec4 position drops w";
    EXPECT_FLOAT_EQ(v[2].position.y, 0.2f) << "a Color position is (r, g, b)";
    EXPECT_EQ(v[0].color[0], 255) << "white without conversion";
    EXPECT_FLOAT_EQ(v[3].uv.x, 0.5f);
    EXPECT_EQ(v[4].color[1], 0);
    // 0.2 * 255 = 51, which shows the Vec4's fourth component is used as alpha.
    EXPECT_EQ(v[5].color[3], 51) << "Vec4 alpha 0.2";
    EXPECT_EQ(v[6].color[3], 255) << "Vec3 colour gets alpha 1";
    EXPECT_EQ(v[7].color[1], 255);
    EXPECT_EQ(mesh->GetGeometry().GetIndices().back(), 4294967295u) << "-1 by its low 32 bits";
}

TEST_F(MeshLua, RefusedArgumentsRaiseTheNoMatchText) {
    // An explicit nil counts as an argument and matches no overload; it does not stand for a
    // left-out one. AddIndex takes neither the whole float 2.0 nor the numeric string '2', unlike
    // the enumeration arguments, which accept floats.
    for (const char* code : {"m:AddVertex(Vec3(0, 0, 0), nil)", "m:AddVertex(Vec3(0, 0, 0), nil, Color(1, 1, 1, 1))",
                             "m:AddVertex()", "m:AddVertex(Vec3(0,0,0), Vec2(0,0), Color(1,1,1,1), 4)",
                             "m:AddIndex(2.0)", "m:AddIndex('2')", "m:AddIndex(1, 2, 3, 4)",
                             "m:ClearShape('Lines')"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ErrorTail(code), std::string("error: ") + kNoMatch);
    }
    // Refusal comes before any change: AddIndex(1, 2, 3, 4), for one, must not add its first three
    // indices.
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(mesh->GetIndexCount(), 0u);
}

TEST_F(MeshLua, PropertiesAndEnumerationNumbers) {
    struct Case {
        const char* code;
        std::string want;
    };
    // The rows share one mesh. Those expecting 0 from an out-of-range float set topology to 3
    // first, so the 0 cannot be a leftover. ClearShape() without an argument keeps the 2 set by
    // the row before it. Integers keep their low 32 bits: (1 << 32) + 5 gives 5, and
    // math.maxinteger gives 4294967295. The float 2.0^63 - 1024 still lies within the integer
    // range, and its low 32 bits are 2^32 - 1024 = 4294966272.
    const Case cases[] = {
        {"return m.resourceUsageMode", "0"},
        {"return m.topology", "5"},
        {"m.topology = 3; return m.topology", "3"},
        {"m.topology = 4.0; return m.topology", "4"},
        {"m.topology = 2.5; return m.topology", "0"},
        // Integers are read as integers: 2^53 + 1 has no double, and its low 32 bits are 1.
        {"m.topology = (1 << 53) + 1; return m.topology", "1"},
        {"m.topology = 9007199254740993; return m.topology", "1"},
        {"m.topology = (1 << 32) + 5; return m.topology", "5"},
        {"m.topology = math.mininteger + 3; return m.topology", "3"},
        // Whole floats convert while they lie inside the integer range, else read 0.
        {"m.topology = 2.0^32 + 4; return m.topology", "4"},
        {"m.topology = -2.0^63 + 2048; return m.topology", "2048"},
        {"m.topology = 3; m.topology = 2.0^63; return m.topology", "0"},
        {"m.topology = 3; m.topology = 0/0; return m.topology", "0"},
        {"m.topology = 3; m.topology = math.huge; return m.topology", "0"},
        {"m:ClearShape(2); return m.topology", "2"},
        {"m:ClearShape(); return m.topology", "2"},
        {"m:ClearShape((1 << 53) + 1); return m.topology", "1"},
        {"m:ClearShape(4.0); return m.topology", "4"},
        {"m:ClearShape(2.5); return m.topology", "0"},
        {"m.resourceUsageMode = 1; return m.resourceUsageMode", "1"},
        {"m.resourceUsageMode = (1 << 32) + 2; return m.resourceUsageMode", "2"},
        {"m.resourceUsageMode = math.maxinteger; return m.resourceUsageMode", "4294967295"},
        {"m.resourceUsageMode = 2.0^63 - 1024; return m.resourceUsageMode", "4294966272"},
        {"m.resourceUsageMode = 0; return m.resourceUsageMode", "0"},
        {"return m.assetMissing", "false"},
        {"return m.material", "nil"},
        {"m.material = nil; return m.material", "nil"},
        {"return getmetatable(m).yqtype", "704"},
        {"return m.type", "Mesh"},
        {"return m.onePerObject", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Run(c.code), c.want);
    }
    // These go through ErrorTail because only the binding's text matters, not where in the chunk
    // it was raised.
    for (const char* ro : {"m.vertexCount = 0", "m.indexCount = 0", "m.assetMissing = true"})
        EXPECT_EQ(ErrorTail(ro), "error: sol: cannot write to a readonly property") << ro;
    // Enumerations have no names on the Lua side of this property: a string is refused as a wrong
    // type, while floats such as 2.5 are converted.
    const std::string badTopology = Run("m.topology = 'Lines'");
    EXPECT_NE(badTopology.find("expected number"), std::string::npos) << badTopology;
    const std::string badMaterial = Run("m.material = 5");
    EXPECT_NE(badMaterial.find("Material"), std::string::npos) << badMaterial;
    EXPECT_EQ(Run("Mesh.new()"), "error: sol: cannot call this constructor (tagged as non-constructible)");
}

TEST_F(MeshLua, AddShapeConvertsItsArguments) {
    // A box has 6 faces with 4 vertices each, which makes 24.
    EXPECT_EQ(Run("m:AddShape(Box(), Color(1, 0, 0, 1)); return m.vertexCount"), "24");
    // Shapes are appended, so the second box brings the indices to 2 * 36 = 72. The surplus string
    // is accepted here, whereas surplus arguments to the overloaded AddVertex and AddIndex are
    // refused.
    EXPECT_EQ(Run("m:AddShape(Box(), Vec3(1, 0, 0), 'ignored'); return m.indexCount"), "72");
    EXPECT_EQ(Run("m:AddShape(nil, Color(1, 1, 1, 1))"), "error: Shape is null");
    // A missing colour is an argument error that lists the accepted types, unlike a nil shape,
    // which gets the operation's own message.
    const std::string noColour = Run("m:AddShape(Box())");
    EXPECT_NE(noColour.find("expected Color, Vec4 or Vec3"), std::string::npos) << noColour;
    EXPECT_EQ(noColour.substr(noColour.size() - 2), "')") << noColour;
    // Something other than a Mesh as the receiver (a dot instead of a colon).
    EXPECT_EQ(Run("m.AddShape(Box(), Color(1, 1, 1, 1))"),
              "error: sol: received nil for 'self' argument (use ':' for accessing member functions, make sure "
              "member variables are preceeded by the actual object with '.' syntax)");
    // Both ends of the cylinder are the same point, so its axis has no direction to build the side
    // around.
    EXPECT_EQ(Run("m:AddShape(Cylinder(Vec3(0, 0, 0), Vec3(0, 0, 0)), Color(1, 1, 1, 1))"),
              "error: AddCylinder : direction error, pos equals pos2");
    // The two boxes added above mark the mesh dirty, and the refused calls after them must not
    // undo that.
    EXPECT_TRUE(mesh->IsDirty());
}

// The expected counts follow from the 18 segments. Each has 19 + 13 + 25 = 57 points on two rings,
// so 18 * 57 * 2 = 2052 vertices. Between the points lie 18 + 12 + 24 = 54 quads of 6 indices, so
// 18 * 54 * 6 = 5832 indices.
TEST_F(MeshLua, ScriptBuiltCapsuleReachesTheTessellator) {
    // Counts, first vertex and colour bytes worked out apart: a traced rounded cone of
    // 18 segments with caps of 19 and 13 points and a 25-point side, two rings each.
    EXPECT_EQ(Run("m:AddShape(Capsule(Vec3(1, 1, 1), Vec3(2, 3, -1), 1.5, 0.4), Color(0.5, 0.25, 1, 1)); "
                  "return m.vertexCount .. ' ' .. m.indexCount"),
              "2052 5832");
    const MeshVertex& v = mesh->GetGeometry().GetVertices()[0];
    // The first vertex is the pole of the first cap. The axis (1, 2, -2) has length 3, so going
    // back 1.5 from (1, 1, 1) subtracts (0.5, 1, -1) and gives (0.5, 0, 2).
    EXPECT_NEAR(v.position.x, 0.5f, 1e-4f);
    EXPECT_NEAR(v.position.y, 0.0f, 1e-4f);
    EXPECT_NEAR(v.position.z, 2.0f, 1e-4f);
    // Colour bytes are cut off, not rounded: 0.5 * 255 = 127.5 is stored as 127, and 0.25 * 255 =
    // 63.75 as 63.
    EXPECT_EQ(v.color[0], 127);
    EXPECT_EQ(v.color[1], 63);
    EXPECT_EQ(v.color[2], 255);
    EXPECT_EQ(v.color[3], 255);
    EXPECT_TRUE(mesh->IsDirty());
}

TEST_F(MeshLua, IdentityComparisonAlsoWhenDestroyed) {
    SetGlobal("same", *mesh);
    // One object may hold several meshes, so the second one goes on the same object and differs
    // from the first only in identity.
    auto other = obj->AddMesh();
    SetGlobal("other", *other);
    EXPECT_EQ(Run("return m == same"), "true");
    EXPECT_EQ(Run("return m == other"), "false");
    EXPECT_EQ(Run("return m == 1"), "false");
    // With a number Lua answers false by itself, but two userdata reach the __eq function, which
    // raises for a Vec3.
    const std::string vec = Run("return m == Vec3(0, 0, 0)");
    EXPECT_NE(vec.find("error:"), std::string::npos) << vec;
    // Both meshes are destroyed before the comparisons are repeated. Equality must go on working
    // on them, while the members listed below raise.
    obj->RemoveComponent(mesh.get());
    obj->RemoveComponent(other.get());
    EXPECT_EQ(Run("return m == other"), "false") << "two destroyed meshes stay distinct";
    EXPECT_EQ(Run("return m == same"), "true");
    for (const char* code : {"m:AddVertex(Vec3(0, 0, 0))", "return m.topology", "m:AddIndex(1)", "m:ClearShape()",
                             "m.resourceUsageMode = 1", "return m.material", "return m.vertexCount",
                             "return m.indexCount", "return m.assetMissing"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code), "error: Component is destroyed");
    }
}

} // namespace

namespace {

// Kept without the "error: " prefix, like kNoMatch, so the tests add it where they compare with
// ErrorTail's result.
const char* kSelfText = "sol: received nil for 'self' argument (use ':' for accessing member functions, make sure "
                        "member variables are preceeded by the actual object with '.' syntax)";

// A first argument that is not a Mesh: the single members answer the binding's self
// text, the overloaded ones the no-match text.
TEST_F(MeshLua, MembersCalledWithoutAMeshAsSelf) {
    // The dot shifts the arguments by one place: in m.AddIndex(1, 2) the 1 stands where the mesh
    // belongs and only the 2 is left as an index. For AddShape a nil in that place is reported as
    // a bad self, not as "Shape is null".
    const struct {
        const char* code;
        std::string want;
    } cases[] = {
        {"m.AddShape(Box(), Color(1, 1, 1, 1))", std::string("error: ") + kSelfText},
        {"m.AddShape(nil, Color(1, 1, 1, 1))", std::string("error: ") + kSelfText},
        {"m.AddVertex(Vec3(0, 0, 0), Color(1, 1, 1, 1))", std::string("error: ") + kNoMatch},
        {"m.AddIndex(1, 2)", std::string("error: ") + kNoMatch},
        {"m.ClearShape(2)", std::string("error: ") + kNoMatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ErrorTail(c.code), c.want);
    }
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
}

// Every member of a destroyed mesh raises "Component is destroyed" first, whatever its
// other arguments would have raised.
TEST_F(MeshLua, DestroyedMeshRefusesEveryMemberFirst) {
    // The fixture and the global "m" still hold the mesh after its removal, so the calls reach a
    // destroyed mesh that is still in memory.
    obj->RemoveComponent(mesh.get());
    // Some rows carry a second mistake on purpose. On a live mesh a nil shape raises "Shape is
    // null", so getting the destroyed text shows that the mesh is checked before the arguments.
    for (const char* code : {"return m.vertexCount", "return m.indexCount", "return m.assetMissing",
                             "m:AddShape(Box(), Color(1, 1, 1, 1))", "m:AddShape(nil, Color(1, 1, 1, 1))",
                             "m:AddShape(Vec3(0, 0, 0), Color(1, 1, 1, 1))", "m.topology = 2"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code), "error: Component is destroyed");
    }
}

// Equality takes two meshes; a userdata of another class is the argument error's
// reason, whichever side it is on.
TEST_F(MeshLua, EqualityRefusesUserdataOfAnotherClass) {
    // Lua uses the left operand's __eq if it has one and otherwise the right operand's, so both
    // orders are tried.
    for (const char* code : {"return m == Vec3(0, 0, 0)", "return Box() == m"}) {
        const std::string got = Run(code);
        EXPECT_NE(got.find("value at this index does not properly reflect the desired type"), std::string::npos)
            << code << " -> " << got;
    }
}

// A component operation's exception reaches the script with its text and is also
// written to standard error behind the binding's prefix.
TEST_F(MeshLua, OperationErrorsAreEchoedToStandardError) {
    // The capture has to start before the chunk runs, and it ends with GetCapturedStderr, ahead of
    // the checks, so their own output is not swallowed.
    testing::internal::CaptureStderr();
    const std::string got = Run("m:AddShape(nil, Color(1, 1, 1, 1))");
    const std::string err = testing::internal::GetCapturedStderr();
    // The script gets the bare message; the "[sol2]" prefix belongs to the standard error copy
    // alone.
    EXPECT_EQ(got, "error: Shape is null");
    EXPECT_NE(err.find("[sol2] An exception occurred: Shape is null"), std::string::npos) << err;
}

} // namespace

namespace {

// Index arguments arrive by their low 32 bits; the class's marks and its record's rows
// in their registration order.
TEST_F(MeshLua, IndexLowBitsMarksAndRecordOrder) {
    // The low 32 bits of the three arguments are 7, 4294967295 and 2; the upper half of each
    // integer is dropped without an error.
    EXPECT_EQ(Run("m:AddIndex((1 << 32) + 7, math.maxinteger, math.mininteger + 2); return m.indexCount"), "3");
    const auto& idx = mesh->GetGeometry().GetIndices();
    // Guards the three element reads below.
    ASSERT_EQ(idx.size(), 3u);
    EXPECT_EQ(idx[0], 7u);
    EXPECT_EQ(idx[1], 4294967295u);
    EXPECT_EQ(idx[2], 2u);
    EXPECT_EQ(Run("local mt = getmetatable(m); return mt.__name .. ' ' .. mt.yqtypestr .. ' ' .. math.type(mt.yqtype)"),
              "Mesh Mesh integer");
    const LuaDocClass* rec = nullptr;
    for (const LuaDocClass& r : LuaDocClass::Records())
        if (r.name == "Mesh")
            rec = &r;
    ASSERT_NE(rec, nullptr);
    std::vector<std::string> props;
    // Property entries are stored as definitions in the style of "fovY : float", so each is
    // reduced to its name before comparing.
    for (const auto& p : rec->properties)
        props.push_back(LuaDefinitionName(p.first));
    const std::vector<std::string> ownProps = {"resourceUsageMode", "topology",  "vertexCount",
                                               "indexCount",        "material", "assetMissing"};
    ASSERT_GE(props.size(), ownProps.size());
    // Inherited members are recorded before the class's own, so the six own names are counted from
    // the end and the test does not depend on how many the base has. The size check above keeps
    // end() - 6 inside the vector.
    EXPECT_EQ(std::vector<std::string>(props.end() - 6, props.end()), ownProps);
    std::vector<std::string> fns;
    // An overloaded function can have several records in a row. Dropping a name equal to the one
    // before it leaves one entry per run and keeps the registration order visible.
    for (const auto& f : rec->functions)
        if (fns.empty() || fns.back() != f.name)
            fns.push_back(f.name);
    ASSERT_GE(fns.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(fns.end() - 4, fns.end()),
              (std::vector<std::string>{"ClearShape", "AddVertex", "AddIndex", "AddShape"}));
    // back() on an empty vector is undefined, so this must stop the test first.
    ASSERT_FALSE(rec->operators.empty());
    EXPECT_EQ(rec->operators.back().name, "__eq");
}

} // namespace
