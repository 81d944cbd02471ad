// Object as scripts see it: every member on a small tree, the guard texts on destroyed
// and dying objects, identity comparison, the server-only owner, removal by kind, the
// subtree walks and a hostile script's tampering.

#include "Core/Asset/Asset.h"
#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Scene/Camera.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/RigidBody.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include "SceneLuaSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;

using scenetest::RegisterTypesOnce;

using Cases = std::vector<std::pair<std::string, std::string>>;

// Runs short Lua chunks against a small object tree and compares their results, joined as text,
// with the expected string. A test prepares objects in C++, publishes them as Lua globals through
// SetGlobal, then hands a table of chunks to Check, which sends them one by one through Run. The
// C++ handles and the Lua globals refer to the same objects, so a change made on one side shows on
// the other. The chunks of a table share one Lua state and build on each other, so their order
// matters. GoogleTest makes a new fixture for each test, so nothing in the tree or the globals
// carries over.
class ObjectLua : public ::testing::Test {
protected:
    // The globals come last because they need both an open Lua state and the created objects. Each
    // is named after its C++ member, so a chunk's `b` and the fixture's `b` are one object.
    void SetUp() override {
        RegisterTypesOnce();
        L = state.Get();
        scenetest::OpenSceneState(L);
        Camera::LuaReg(L);
        Mesh::LuaReg(L);
        Script::LuaReg(L);
        RigidBody::LuaReg(L);
        VoxelData::LuaReg(L);
        // root > A > B, root > C; S lives in a server scene.
        a = scene.CreateObject(nullptr, "A");
        // B is created under A, while A and C have no parent object. This gives A and C sibling
        // indices 1 and 2 among the roots, and B index 1 under A.
        b = scene.CreateObject(a.get(), "B");
        c = scene.CreateObject(nullptr, "C");
        s = server.CreateObject(nullptr, "S");
        for (auto& [name, o] : {std::pair{"a", a}, {"b", b}, {"c", c}, {"s", s}})
            SetGlobal(name, o);
    }
    // Runs before the fixture's members are destroyed, so both scenes are emptied while the Lua
    // state and its globals still exist.
    void TearDown() override {
        scene.ForceDestroyAllObjects();
        server.ForceDestroyAllObjects();
        LuaDocClass::LuaDocBegin();
    }
    // The push leaves one value on the Lua stack and lua_setglobal pops it, so the stack ends at
    // the height it started from. An existing global of that name is replaced.
    void SetGlobal(const char* name, const Object::Ptr& o) {
        lua::Push(L, o);
        lua_setglobal(L, name);
    }
    // Every result of the chunk as text, joined with ", " ("error: <message>" when it raised).
    std::string Run(const std::string& code) { return scenetest::RunAll(L, code); }
    // Uses EXPECT, so a failed case does not stop the ones after it. Since later cases rely on the
    // effects of earlier ones, one failure can bring others with it; the first trace printed is
    // the one to look at.
    void Check(const Cases& cases) {
        for (const auto& [code, want] : cases) {
            SCOPED_TRACE(code);
            EXPECT_EQ(Run(code), want);
        }
    }

    // Members are destroyed in reverse order: the object handles first, then the two scenes, and
    // the Lua state last. Moving this declaration changes what still exists when the state goes.
    lua::OwnedState state;
    lua_State* L = nullptr;
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    Object::Ptr a, b, c, s;
};

// A refused name leaves the old one in place. `active` is an object's own flag, whereas
// `activeInHierarchy` also needs active ancestors: with A off, B still reads true for the first
// and false for the second. Sibling indices start at 1 and are clamped: setting C to 1 pushes A to
// 2, and setting C to 99 with two roots gives 2.
TEST_F(ObjectLua, IdentityStateAndHierarchy) {
    Check({
        {"return a.name, b.name", "A, B"},
        {"a.name = 'Alpha 2'; return a.name", "Alpha 2"},
        {"a.name = 'bad/name'", "error: Specified name is not valid. See naming restrictions in manual."},
        {"a.name = ''", "error: Specified name is not valid. See naming restrictions in manual."},
        {"return a.name", "Alpha 2"},
        {"return a.active, a.save, a.preserveOnLuaReset, a.receiveTransform", "true, false, false, true"},
        {"a.active = false; return a.activeInHierarchy, b.active, b.activeInHierarchy", "false, true, false"},
        {"a.active = true; a.save = true; a.preserveOnLuaReset = true; return a.save, a.preserveOnLuaReset",
         "true, true"},
        {"return #a.id, a.id == a.id, a.id ~= b.id", "32, true, true"},
        {"return a.isPrefabObject, a.isDestroyed", "false, false"},
        {"return a.parent, b.parent == a, tostring(b.parent)", "nil, true, Object (Alpha 2)"},
        {"return #a.children, a.children[1] == b, #b.children", "1, true, 0"},
        {"return a.siblingIndex, c.siblingIndex, b.siblingIndex", "1, 2, 1"},
        {"c.siblingIndex = 1; return c.siblingIndex, a.siblingIndex", "1, 2"},
        {"c.siblingIndex = 99; return c.siblingIndex", "2"},
        {"return a:GetChild('B') == b, a:GetChild('nope')", "true, nil"},
        {"return a == a, a == b, a == 5", "true, false, false"},
        {"return tostring(a)", "Object (Alpha 2)"},
        {"return Object.new()", "error: sol: cannot call this constructor (tagged as non-constructible)"},
        {"a.isDestroyed = true", "error: sol: cannot write to a readonly property"},
    });
    // The id a script reads is the object's own, and it stays.
    EXPECT_EQ(Run("return a.id"), a->PeekId().ToString());
}

// The first chunk moves B from A to C and raises A's counter by 1. The other two therefore read
// C's counter, as B is now in C's subtree, and find it unchanged by a move of B or a new camera on
// it.
TEST_F(ObjectLua, SubtreeVersionCountsLinksOnly) {
    Check({
        {"local v = a.subtreeVersion; b.parent = c; return a.subtreeVersion - v", "1"},
        {"local v = c.subtreeVersion; b.pos = Vec3(1, 2, 3); return c.subtreeVersion - v", "0"},
        {"local v = c.subtreeVersion; b:AddCamera(); return c.subtreeVersion - v", "0"},
    });
}

TEST_F(ObjectLua, ParentWritesKeepTheWorldPose) {
    // With A at x 10 and scale 2, B's local x of 1 gives world x 10 + 2 * 1 = 12 and world scale
    // 2. Under C the local x becomes 12. Back under A it is (12 - 10) / 2 = 1 again, with local
    // scale 2 / 2 = 1. The two refused cycles leave the tree as it was.
    a->GetTransform()->SetLocalPosition({10.0f, 0.0f, 0.0f});
    a->GetTransform()->SetLocalScale(2.0f);
    b->GetTransform()->SetLocalPosition({1.0f, 0.0f, 0.0f});
    Check({
        {"return b.pos.x, b.scale", "12.0, 2.0"},
        {"b.parent = c; return b.parent == c, b.pos.x, b.scale, b.localPos.x", "true, 12.0, 2.0, 12.0"},
        {"b.parent = a; return b.pos.x, b.localPos.x, b.localScale", "12.0, 1.0, 1.0"},
        {"b.parent = nil; return b.parent, b.pos.x, #a.children", "nil, 12.0, 0"},
        {"b.parent = a; return b:RemoveParent(), b.parent, b.pos.x", "true, nil, 12.0"},
        {"b.parent = a; a.parent = b", "error: Cannot set specified parent object"},
        {"a.parent = a", "error: Cannot set specified parent object"},
        {"return b.parent == a, a.parent", "true, nil"},
    });
    // Handles in C++ and Lua keep this object reachable after the scene destroys it, so a script
    // can still offer it as a parent. It gets its own error text, different from the one for a
    // cycle.
    Object::Ptr gone = scene.CreateObject(nullptr, "Gone");
    SetGlobal("gone", gone);
    scene.DestroyObject(gone.get());
    EXPECT_EQ(Run("b.parent = gone"), "error: Cannot set specified parent object because object is destroyed");
}

// The values carry over from chunk to chunk. A ends up at x 0.5, so B at local x 1 reads 1.5; with
// A's scale at 2 it reads 0.5 + 2 * 1 = 2.5. The `Vec` conversions leave out the translation,
// hence 2.0 where the point gives 2.5. Adding 0.5 before math.floor rounds to the nearest whole
// number, so small float errors in a direction do not matter. B's fingerprint changes even when
// only A moves.
TEST_F(ObjectLua, TransformMembers) {
    Check({
        {"a.pos = Vec3(1, 2, 3); return a.pos.x, a.pos.y, a.pos.z", "1.0, 2.0, 3.0"},
        {"a.posX = 5; a.posY = 6; a.posZ = 7; return a.posX, a.posY, a.posZ", "5.0, 6.0, 7.0"},
        {"a.pos = Vec4(1, 1, 1, 9); return a.pos.x", "1.0"},
        {"a.pos = Color(0.5, 0, 0, 1); return a.pos.x", "0.5"},
        {"b.localPos = Vec3(1, 0, 0); return b.pos.x", "1.5"},
        {"a.scale = 2; return b.pos.x, b.scale, b.localScale", "2.5, 2.0, 1.0"},
        {"return a:LocalToWorld(Vec3(1, 0, 0)).x, a:LocalToWorldVec(Vec3(1, 0, 0)).x", "2.5, 2.0"},
        {"return a:WorldToLocal(Vec3(2.5, 0, 0)).x, a:WorldToLocalVec(Vec3(2, 0, 0)).x", "1.0, 1.0"},
        {"a.eulerRot = Vec3(0, 90, 0); local f = a.forward; return math.floor(f.x + 0.5), math.floor(f.z + 0.5)",
         "-1, 0"},
        {"a.localEulerRot = Vec3(0, 0, 0); local r, u = a.right, a.up; return r.x, u.y", "1.0, 1.0"},
        {"a.rot = Quat(1, 0, 0, 0); return a.localRot.w, a.rot.w", "1.0, 1.0"},
        {"a.pos = Vec3(0, 0, 0); a:LookAt(Vec3(0, 0, -5)); local f = a.forward; return math.floor(f.z + 0.5)", "-1"},
        {"a:LookAt(Vec3(5, 0, 0), Vec3(0, 1, 0)); return math.floor(a.forward.x + 0.5)", "1"},
        {"local f = a.transformFingerprint; a.posX = 40; return type(f), f ~= a.transformFingerprint",
         "number, true"},
        {"local f = b.transformFingerprint; a.posY = 3; return f ~= b.transformFingerprint", "true"},
    });
    // Only the key phrase and the closing characters of the message are compared, so the text
    // between them may change without breaking the test.
    const std::string bad = Run("a.pos = 5");
    EXPECT_NE(bad.find("expected Vec3, Vec4 or Color"), std::string::npos) << bad;
    EXPECT_EQ(bad.substr(bad.size() - 2), "')") << bad;
    const std::string badArg = Run("return a:LocalToWorld('x')");
    EXPECT_NE(badArg.find("expected Vec3, Vec4 or Color"), std::string::npos) << badArg;
}

// The order of A's list can be followed through the cases: Camera, Mesh, Mesh, then Mesh, Camera,
// Mesh once the third is moved before the first. Removal distinguishes two failures: a value that
// is no component, or a type A lacks, returns false, while a real component of another object
// raises an error.
TEST_F(ObjectLua, ComponentsAddedFoundReorderedAndRemoved) {
    // Supplies a component that is valid but foreign to A, for the cases where a move returns
    // false and a removal raises.
    Object::Ptr other = scene.CreateObject(nullptr, "Other");
    SetGlobal("other", other);
    scene.AddMesh(other.get());
    Check({
        {"local cam = a:AddCamera(); return getmetatable(cam).__name, cam.obj == a", "Camera, true"},
        {"a:AddCamera()", "error: Object has camera already"},
        {"a:AddComponent('camera')", "error: Unknown component type: camera"},
        {"local m = a:AddComponent('Mesh'); return getmetatable(m).__name", "Mesh"},
        {"local m = a:AddMesh(); return #a.components, #a:GetComponents('Mesh'), #a:GetComponentsByType('Nope')",
         "3, 2, 0"},
        {"return a:GetComponent('Camera') == a.components[1], a:GetComponentByType('RigidBody')", "true, nil"},
        {"return a:MoveComponentBefore(a.components[3], a.components[1]), getmetatable(a.components[1]).__name",
         "true, Mesh"},
        {"return a:MoveComponentBefore(a.components[1], other.components[1]), a:MoveComponentBefore(1, 2)",
         "false, false"},
        {"return a.voxelData, a.rigidBody", "nil, nil"},
        {"local v = a:AddVoxelData(); return a.voxelData ~= nil, getmetatable(a.voxelData).__name", "true, VoxelData"},
        {"a:AddVoxelData()", "error: Object has VoxelData already"},
        {"return a:RemoveComponent('Camera'), a:RemoveComponent('Camera'), a:GetComponent('Camera')",
         "true, false, nil"},
        {"return a:RemoveComponent(a:GetComponent('Mesh')), #a:GetComponents('Mesh')", "true, 1"},
        {"a:RemoveComponent(other:GetComponent('Mesh'))", "error: Specified component is not linked to this Object."},
        {"return a:RemoveComponent(5), a:RemoveComponent({}), a:RemoveComponent('Nope')", "false, false, false"},
        {"return a:RemoveComponent(a.voxelData), a.voxelData", "true, nil"},
        {"local m = a:GetComponent('Mesh'); a:RemoveComponent(m); return m.isDestroyed", "true"},
    });
    EXPECT_EQ(scene.GetComponentCount(), 1u); // only Other's mesh is left registered
}

// Comparing a mesh with the number 1 gives false without reaching the class, because Lua calls
// `__eq` only when both operands are userdata or both are tables. Two removed meshes stay unequal,
// so being destroyed does not make handles alike.
TEST_F(ObjectLua, ComponentValuesCompareByIdentity) {
    Check({
        {"m1 = a:AddMesh(); m2 = a:AddMesh(); return m1 == a:GetComponent('Mesh'), m1 == m2, m1 == 1",
         "true, false, false"},
        // Meshes compare only with meshes: another class of userdata is an argument error.
        {"return (pcall(function() return m1 == a end))", "false"},
        {"a:RemoveComponent(m1); a:RemoveComponent(m2); return m1.isDestroyed, m2.isDestroyed, m1 == m2, m1 == m1",
         "true, true, false, true"},
        {"s1 = b:AddComponent('Script'); s2 = c:AddComponent('Script'); return s1 == s2, s1 == b.components[1]",
         "false, true"},
    });
}

// Removing the body resets the entity id to -1 unless the object also has voxel data, in which
// case the id is kept.
TEST_F(ObjectLua, RemovingARigidBodyFollowsTheEntityRule) {
    for (const bool withVoxelData : {false, true}) {
        SCOPED_TRACE(withVoxelData);
        Object::Ptr o = scene.CreateObject(nullptr, "Body");
        SetGlobal("o", o);
        if (withVoxelData)
            scene.AddVoxelData(o.get());
        // Stops the test here on failure, since the next line passes the object's rigid body on to
        // the scene.
        ASSERT_TRUE(scene.AddRigidBody(o.get()));
        scene.AttachRigidBody(o->GetRigidBody());
        // Any id other than -1 would do: it has to differ from the reset value for the check below
        // to tell kept from cleared.
        o->SetEntityId(7);
        EXPECT_EQ(Run("return o:RemoveComponent('RigidBody'), o.rigidBody"), "true, nil");
        EXPECT_EQ(o->GetEntityId(), withVoxelData ? 7 : -1);
        // In the voxel data round the id is still 7 here. It is cleared so that the made-up value
        // is gone before TearDown destroys the object.
        o->SetEntityId(-1);
    }
}

// The walk starts at the object itself and goes parent before child: A, B, D. An inactive object
// hides its whole subtree, so switching B off leaves 1 of 3. The defaults differ: WithChildren and
// GetComponentWithChildren skip inactive objects unless given true, while FindObjectWithChildren
// includes them unless given false.
TEST_F(ObjectLua, SubtreeWalksAndSearches) {
    Object::Ptr d = scene.CreateObject(b.get(), "D");
    SetGlobal("d", d);
    scene.AddCamera(b.get());
    scene.AddCamera(d.get());
    scene.AddMesh(d.get());
    Check({
        {"local l = a:WithChildren(); return #l, l[1] == a, l[2] == b, l[3] == d", "3, true, true, true"},
        {"b.active = false; return #a:WithChildren(), #a:WithChildren(true)", "1, 3"},
        {"a.active = false; return #a:WithChildren(), #a:WithChildren(true)", "0, 3"},
        {"return a:FindObjectWithChildren('D') == d, a:FindObjectWithChildren('D', false)", "true, nil"},
        {"return a:FindObjectWithChildren(d) == d, a:FindObjectWithChildren(c), a:FindObjectWithChildren(nil)",
         "true, nil, nil"},
        {"return a:GetComponentWithChildren('Camera'), a:GetComponentWithChildren('Camera', true).obj == b",
         "nil, true"},
        {"a.active = true; b.active = true; return #a:GetComponentsWithChildren('Camera'), "
         "#a:GetComponentsWithChildren('Mesh'), #a:GetComponentsWithChildren('Nope')",
         "2, 1, 0"},
        {"return a:GetComponentWithChildren('Mesh').obj == d", "true"},
        {"return a:HasScript('x'), a:FindScript('x'), a:FindScriptWithChildren('x')", "false, nil, nil"},
        {"return a:GetVolumeWithChildren(''), a:GetNetworkFlow(), a:GetScriptUpdateTime()", "0.0, , "},
    });
    // A number is an argument error, unlike nil or an object outside the subtree, which both just
    // find nothing.
    const std::string bad = Run("return a:FindObjectWithChildren(5)");
    EXPECT_EQ(bad.substr(bad.size() - 2), "')") << bad;
}

// A failed compile does not take the script back off the object: the two calls that raise leave
// two Script components, which the third case counts.
TEST_F(ObjectLua, AddScriptTakesALuaFileAsset) {
    auto luaFile = std::make_shared<Asset>("Scripts/Mover.lua", "/x/Scripts/Mover.lua", Guid::Generate(), "Mover");
    luaFile->type = 152;
    auto image = std::make_shared<Asset>("a.png", "/x/a.png", Guid::Generate(), "a");
    image->type = 130;
    lua::Push(L, luaFile);
    lua_setglobal(L, "luaFile");
    lua::Push(L, image);
    lua_setglobal(L, "image");
    // This scene has no Lua state: the script is added, then its compile fails.
    Check({
        {"local s = a:AddScript(luaFile)", "error: Script compile failed"},
        {"local s = a:AddScript(luaFile, false)", "error: Script compile failed"},
        {"local s = a:GetComponents('Script')[1]; return getmetatable(s).__name, s.obj == a, #a:GetComponents('Script')",
         "Script, true, 2"},
    });
    // These arguments are refused before anything is added, so the count checked after the loop is
    // still 2.
    for (const char* code : {"a:AddScript(nil)", "a:AddScript(image)", "a:AddScript(5)"}) {
        SCOPED_TRACE(code);
        const std::string e = Run(code);
        EXPECT_NE(e.find("expected a LuaFile Asset"), std::string::npos) << e;
    }
    EXPECT_EQ(a->GetScripts().size(), 2u);
    // The script refers to its asset by id, so the link must carry the id generated for luaFile.
    EXPECT_EQ(a->GetScripts()[0]->GetScriptLink().id, luaFile->id);
}

// A's figures include B's script, while B's cover only its own. B has no script called Mover, and
// HasScript does not look to its parent for one.
TEST_F(ObjectLua, ScriptFiguresAddUpOverTheSubtree) {
    auto s1 = scene.AddScript(a.get());
    auto s2 = scene.AddScript(b.get());
    s1->SetName("Mover");
    // The first argument picks the figure: 0 and 1 feed the two numbers after `in:`, 2 and 3 the
    // two after `out:`.
    s1->AddTraffic(0, 1234567);
    s1->AddTraffic(1, 3);
    s2->AddTraffic(2, 1000);
    s2->AddTraffic(3, 2);
    // Times are printed as whole millionths: 0.0015 becomes 1,500. The 0.0000004 on B is 0.4 of a
    // unit, so it shows as 0 for B and does not alter A's total.
    s1->AddUpdateTime(0, 0.0015);
    s2->AddUpdateTime(1, 0.0000004);
    Check({
        {"return a:GetNetworkFlow()", "in: 1,234,567 / 3 out: 1,000 / 2"},
        {"return b:GetNetworkFlow()", "in: 0 / 0 out: 1,000 / 2"},
        {"return a:GetScriptUpdateTime(), b:GetScriptUpdateTime()", "1,500, 0"},
        {"return a:HasScript('Mover'), b:HasScript('Mover'), a:HasScript('')", "true, false, false"},
    });
}

// No owner reads as 0, and nil clears back to it. In the non-server scene even assigning nil
// raises. 4294967296 is one more than an unsigned 32-bit integer can hold and is refused like -1;
// the owner stays 3 after both.
TEST_F(ObjectLua, OwnerIsServerOnly) {
    Check({
        {"a.owner = 1", "error: Object.owner can only be set on the server"},
        {"a.owner = nil", "error: Object.owner can only be set on the server"},
        {"return a.owner", "0"},
        {"s.owner = 3; return s.owner", "3"},
        {"s.owner = -1", "error: Object.owner must be a nonnegative client id or nil"},
        {"s.owner = 4294967296", "error: Object.owner must be a nonnegative client id or nil"},
        {"return s.owner", "3"},
        {"s.owner = nil; return s.owner", "0"},
    });
    // Still true although the owner has just been cleared to 0.
    EXPECT_TRUE(s->IsOwnerAnnounced());
    // A simulating rigid body refuses a client owner and switching transforms off, but
    // clearing the owner always works.
    auto body = server.AddRigidBody(s.get());
    ASSERT_TRUE(body);
    // From here on only the restricting writes fail: owner 2 and receiveTransform false. Owner 0
    // counts as clearing, and receiveTransform true is accepted.
    body->SetSimulate(true);
    Check({
        {"s.owner = 2", "error: Disable RigidBody simulation before assigning Object.owner"},
        {"s.owner = 0; s.owner = nil; return s.owner", "0"},
        {"s.receiveTransform = false", "error: Disable RigidBody simulation before disabling Object.receiveTransform"},
        {"s.receiveTransform = true; return s.receiveTransform", "true"},
    });
}

// A destroyed object still answers isDestroyed, tostring, GetRefCount and ==, while the other
// members tried here raise. Its reference count reads 0 even though this test and two Lua globals
// still hold it.
TEST_F(ObjectLua, DestroyedAndDyingObjects) {
    Object::Ptr x = scene.CreateObject(nullptr, "X");
    Object::Ptr y = scene.CreateObject(nullptr, "Y");
    SetGlobal("x", x);
    SetGlobal("x2", x);
    SetGlobal("y", y);
    EXPECT_EQ(Run("return x:GetRefCount() > 1"), "true");
    EXPECT_EQ(Run("x:Destroy(); return x.isDestroyed, tostring(x), x:GetRefCount()"), "true, Destroyed Object (X), 0");
    // Y is destroyed from C++ and X from a script, which gives two destroyed objects that must
    // still compare unequal.
    scene.DestroyObject(y.get());
    Check({
        {"return x.name", "error: Object is destroyed already."},
        {"x.pos = Vec3(1, 2, 3)", "error: Object is destroyed already."},
        {"return x:WithChildren()", "error: Object is destroyed already."},
        {"return x:AddCamera()", "error: Object is destroyed already."},
        {"x:Destroy()", "error: Invalid object"}, // a destroyed object has left its scene
        {"return x == x2, x == y", "true, false"},
    });
    // Puts B in the state between alive and destroyed: isDestroyed is still false, yet reading its
    // name or destroying it raises, with a different text from that of a finished destruction.
    b->MarkBeingDestroyed();
    Check({
        {"return b.name", "error: Object is being destroyed."},
        {"b:Destroy()", "error: Object is being destroyed."},
        {"return b.isDestroyed", "false"},
    });
    // An object outside every scene cannot be handed to one.
    Object::Ptr loose = std::make_shared<Object>();
    // Ends in the same error as destroying X twice, since neither object belongs to a scene at
    // that point.
    SetGlobal("loose", loose);
    EXPECT_EQ(Run("loose:Destroy()"), "error: Invalid object");
}

// Writes to what getmetatable returns must have no effect: if they took hold, a.name would be 1
// and a == b true. Lua's own setmetatable accepts only a table as its first argument, so it fails
// on the userdata. In the last case a table is not turned into a name through its `__tostring`;
// only the failure is checked, not its text.
TEST_F(ObjectLua, MetatablesAreProtected) {
    Check({
        {"return getmetatable(a).__name, getmetatable(a).yqtype, getmetatable(a).yqtypestr", "Object, 600, Object"},
        {"local mt = getmetatable(a); mt.__index = function() return 1 end; mt.__eq = function() return true end; "
         "return a.name, a == b",
         "A, false"},
        {"return (pcall(setmetatable, a, {}))", "false"},
        {"Object.__gc = function() end",
         "error: sol: cannot set (new_index) into this object: no defined new_index operation on usertype"},
        {"return type(a)", "userdata"},
        // A self-referencing table where a vector belongs is refused, not walked.
        {"local t = {}; t.x = t; local ok = pcall(function() a.pos = t end); return ok", "false"},
        {"local ok, e = pcall(a.GetChild, b, setmetatable({}, {__tostring = function() error('x') end})); return ok",
         "false"},
    });
}

} // namespace
