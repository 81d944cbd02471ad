// Component and Camera as scripts see them: shared references, inherited base members,
// the destroyed state, identity comparison, protected metatables and exact error texts.

#include "Core/Script/CoreLuaReg.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Scene/Camera.h"
#include "Scene/ComponentLua.h"
#include "Scene/Object.h"
#include "Scene/RigidBody.h"
#include "Scene/Scene.h"

#include "SceneLuaSupport.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

using scenetest::RegisterTypesOnce;

// Drives a Camera and a RigidBody through short Lua chunks and compares the first result, taken as
// text, with an expected string. SetUp binds the classes in a fresh Lua state and puts the
// fixture's camera in the global "cam". The chunks of one test share that state and that camera,
// so a value written by one chunk is still there for the next. Tests also act from the C++ side,
// through obj, scene and cam, and then ask Lua what it sees. The fixture and the Lua userdata both
// hold the camera, which the destruction and lifetime tests rely on.
class ComponentLua : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTypesOnce();
        L = state.Get();
        scenetest::OpenSceneState(L);
        Camera::LuaReg(L);
        RigidBody::LuaReg(L);
        cam = scene.AddCamera(obj.get());
        ASSERT_TRUE(cam);
        SetGlobal("cam", *cam);
    }
    void TearDown() override {
        // Runs while the Lua state is still open, so the userdata in it outlive the objects for a
        // moment and must cope with destroyed components.
        scene.ForceDestroyAllObjects();
        // The doc records are reached through static calls, not through the Lua state, so closing
        // the state does not deal with them.
        LuaDocClass::LuaDocBegin();
    }
    void SetGlobal(const char* name, Component& c) { scenetest::SetGlobal(L, name, c); }
    // The script's first result as text ("error: <message>" when it raised).
    std::string Run(const std::string& code) { return scenetest::RunFirst(L, code); }

    // Members are destroyed in reverse order: cam, obj and scene go first and the Lua state closes
    // last. Userdata that still hold a camera release it only then.
    lua::OwnedState state;
    lua_State* L = nullptr;
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    // The initializer calls into scene, so scene has to be declared above it.
    Object::Ptr obj = scene.CreateObject(nullptr, "holder");
    std::shared_ptr<Camera> cam;
};

TEST_F(ComponentLua, CameraMembersAndInheritedBaseMembers) {
    // The rows run in order on one camera. Setting fovY to 0 leaves 60, the later 90 stays, and
    // the row that clears active leaves the camera inactive for the projection rows after it.
    // Those rows show the view direction too: the centre ray has z = -1, so (0, 0, -100) lies
    // ahead at x = 0.5 and (0, 0, 10) lies behind.
    const std::pair<const char*, std::string> cases[] = {
        {"return cam.fovY", "60.0"},
        {"return cam.zFar", "2000.0"},
        {"return cam.aspectRatio", "1.0"},
        {"return cam.type", "Camera"},
        {"return cam.onePerObject", "false"},
        {"return cam.isDestroyed", "false"},
        {"return cam.active", "true"},
        {"return cam.activeInHierarchy", "true"},
        {"return cam.object ~= nil and cam.obj ~= nil", "true"},
        {"return getmetatable(cam.object).__name", "Object"},
        {"return #cam.id", "32"},
        {"cam.fovY = 0; return cam.fovY", "60.0"},
        {"cam.fovY = 90; return cam.fovY", "90.0"},
        {"cam.zNear = 5000; return cam.zNear", "5000.0"},
        {"cam.active = false; return cam.activeInHierarchy", "false"},
        {"local v = cam:WorldToScreen(Vec3(0, 0, -100)); return v.x", "0.5"},
        {"return cam:IsPointVisible(Vec3(0, 0, 10))", "false"},
        {"local d = cam:ScreenToWorldRay(Vec2(0.5, 0.5)); return math.abs(d.z + 1) < 1e-5", "true"},
        {"return cam:WorldToScreen3f(Vec4(0, 0, -100, 7)).x", "0.5"},
    };
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code), want);
    }
    // The 90 a script wrote must have reached the C++ projection, not just the value Lua reads
    // back.
    EXPECT_EQ(cam->GetProjection().GetFovY(), 90.0f);
}

TEST_F(ComponentLua, ErrorsCarryTheirExactTexts) {
    EXPECT_EQ(Run("Camera.new()"), "error: sol: cannot call this constructor (tagged as non-constructible)");
    EXPECT_EQ(Run("Component.new()"), "error: sol: cannot call this constructor (tagged as non-constructible)");
    EXPECT_EQ(Run("cam.aspectRatio = 2"), "error: sol: cannot write to a readonly property");
    // Only a fragment and the last two characters of this message are compared; the rest of its
    // wording is left open.
    const std::string bad = Run("return cam:WorldToScreen(5)");
    EXPECT_NE(bad.find("expected Vec3, Vec4 or Color"), std::string::npos) << bad;
    EXPECT_EQ(bad.substr(bad.size() - 2), "')") << bad;
    // A method of the camera called with a dot gets the receiver error, not an argument error.
    EXPECT_EQ(Run("return cam.WorldToScreen(Vec3(0, 0, 0))"),
              "error: sol: received nil for 'self' argument (use ':' for accessing member functions, make sure "
              "member variables are preceeded by the actual object with '.' syntax)");
}

TEST_F(ComponentLua, ADestroyedCameraAnswersOnlyIsDestroyed) {
    // The fixture's pointer and the Lua global keep the C++ object in memory, so the script meets
    // a destroyed component, not a dangling one.
    obj->RemoveComponent(cam.get());
    EXPECT_EQ(Run("return cam.isDestroyed"), "true");
    // Reads, writes and a method call are all tried, on inherited members such as type and id as
    // well as on the camera's own.
    for (const char* code : {"return cam.type", "return cam.fovY", "cam.fovY = 30", "return cam.active",
                             "cam.active = true", "return cam.id", "return cam:WorldToScreen(Vec3(0, 0, -1))"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Run(code), "error: Component is destroyed");
    }
}

TEST_F(ComponentLua, CamerasCompareByIdentity) {
    // Pushes the same camera a second time, giving a second userdata. Plain userdata equality
    // would call the two different, so the true result below has to come from the class's own
    // comparison.
    SetGlobal("same", *cam);
    auto otherObj = scene.CreateObject(nullptr, "other");
    auto other = scene.AddCamera(otherObj.get());
    SetGlobal("other", *other);
    EXPECT_EQ(Run("return cam == same"), "true");
    EXPECT_EQ(Run("return cam == other"), "false");
    EXPECT_EQ(Run("return rawequal(cam, same)"), "false"); // two values of one camera
    obj->RemoveComponent(cam.get());
    otherObj->RemoveComponent(other.get());
    EXPECT_EQ(Run("return cam == other"), "false"); // two destroyed cameras stay distinct
    EXPECT_EQ(Run("return cam == same"), "true");
    // Lua consults __eq only when both operands are userdata or both are tables, so comparing with
    // a number is false without reaching the binding.
    EXPECT_EQ(Run("return cam == 5"), "false");
}

TEST_F(ComponentLua, MetatablesAreProtectedAndShowTheMarks) {
    EXPECT_EQ(Run("return getmetatable(cam).__name"), "Camera");
    EXPECT_EQ(Run("return getmetatable(cam).yqtype"), "701");
    EXPECT_EQ(Run("return getmetatable(cam).yqtypestr"), "Camera");
    EXPECT_EQ(Run("return getmetatable(Component).yqtype"), "700");
    // Tampering with what getmetatable answers changes nothing the engine relies on.
    EXPECT_EQ(Run("local mt = getmetatable(cam); mt.__index = function() return 1 end; mt.yqtype = 5; "
                  "return cam.fovY"),
              "60.0");
    // setmetatable accepts only tables as its first argument, so a userdata raises here; pcall
    // turns that into false, the first result.
    EXPECT_EQ(Run("return pcall(setmetatable, cam, {})"), "false");
    // debug.getmetatable ignores the __metatable field and returns the real metatable, which is
    // how the test can see that the field is set.
    EXPECT_EQ(Run("return debug.getmetatable(cam).__metatable ~= nil"), "true");
    // No raw pointer is within reach: the value is a userdata and nothing more.
    EXPECT_EQ(Run("return type(cam)"), "userdata");
    // The camera stays alive while Lua holds it, after its object has gone.
    std::weak_ptr<Camera> weak = cam;
    // Order matters: the object goes first, then the fixture's own reference, so that the
    // unexpired weak pointer shows Lua's reference keeping the camera alive.
    scene.DestroyObject(obj.get());
    cam.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(Run("return cam.isDestroyed"), "true");
    // Clearing the global removes Lua's last reference, and the collection finalizes the userdata,
    // which releases the shared pointer. Without the forced collection the moment of release would
    // be up to the collector.
    EXPECT_EQ(Run("cam = nil; collectgarbage(); collectgarbage(); return 1"), "1");
    EXPECT_TRUE(weak.expired());
}

TEST_F(ComponentLua, ActivatingASimulatedRigidBodyNeedsAServerOwnedReceivingObject) {
    auto owned = scene.CreateObject(nullptr, "owned");
    auto body = owned->AddRigidBody();
    ASSERT_TRUE(body);
    // The body is made inactive before the owner changes, so the later refusal concerns a real
    // change from inactive to active.
    body->SetActive(false);
    owned->SetOwner(4); // now a client's
    SetGlobal("body", *body);
    EXPECT_EQ(Run("body.active = false; return body.active"), "false"); // never refused
    EXPECT_EQ(Run("body.active = true"),
              "error: Clear Object.owner and enable Object.receiveTransform before enabling a RigidBody");
    // The refused write must leave the body as it was; raising after switching it on would not be
    // enough.
    EXPECT_FALSE(body->IsActive());
    // Owner 0 is the only thing changed between the refused write and the accepted one, so the
    // owner alone decides the outcome here.
    owned->SetOwner(0);
    EXPECT_EQ(Run("body.active = true; return body.active"), "true");
    EXPECT_EQ(Run("return body.type"), "RigidBody");
    EXPECT_EQ(Run("return body.onePerObject"), "true");
}

TEST_F(ComponentLua, ComponentsAreFoundFromLuaValuesByTheirMarks) {
    auto body = obj->AddRigidBody();
    SetGlobal("body", *body);
    struct Case {
        const char* code;
        Component* want;
    };
    const Case cases[] = {
        {"return cam", cam.get()},
        {"return body", body.get()},
        {"return setmetatable({}, {yqtype = 701})", nullptr}, // a table that claims the mark
        {"return Vec3(1, 2, 3)", nullptr},
        {"return 701", nullptr},
        {"return nil", nullptr},
        {"return Camera", nullptr}, // the class table, not a value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // luaL_dostring leaves the chunk's results on the stack, and each chunk returns one value,
        // so index -1 is the value under test.
        ASSERT_EQ(luaL_dostring(L, c.code), LUA_OK);
        EXPECT_EQ(ComponentFromLuaValue(L, -1), c.want);
        // Clears the stack so results do not pile up from case to case.
        lua_settop(L, 0);
    }
}

TEST_F(ComponentLua, DocRecordsListTheBaseMembersFirst) {
    const LuaDocClass* camera = nullptr;
    const LuaDocClass* component = nullptr;
    for (const LuaDocClass& rec : LuaDocClass::Records()) {
        if (rec.name == "Camera")
            camera = &rec;
        if (rec.name == "Component")
            component = &rec;
    }
    // The assertions on pointers and sizes stop the test before a null record is dereferenced or
    // an index runs past the end.
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(component->properties.size(), 7u);
    EXPECT_EQ(component->properties[0].first, "active : bool");
    EXPECT_EQ(component->properties[6].second, "Whether this component type is limited to a single instance per object");
    // Eleven is the 7 inherited properties plus 4 of the camera's own, so index 7 is the first own
    // one, fovY.
    ASSERT_EQ(camera->properties.size(), 11u);
    EXPECT_EQ(camera->properties[7].first, "fovY : float");
    ASSERT_EQ(camera->functions.size(), 4u);
    EXPECT_EQ(camera->functions[3].name, "IsPointVisible");
    ASSERT_EQ(camera->operators.size(), 1u);
    EXPECT_EQ(camera->operators[0].description, "True if both reference the same instance.");
}

} // namespace
