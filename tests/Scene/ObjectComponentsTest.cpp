// Components on objects: the one-per-object and owner rules with their texts, removal and
// reordering, and the scene's per-kind creators.

#include "SceneTestSupport.h"

#include "Scene/Camera.h"
#include "Scene/Mesh.h"
#include "Scene/RigidBody.h"
#include "Scene/Script.h"
#include "Scene/VoxelData.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using namespace yq;
using namespace yq::scene;
using scenetest::LogCapture;

class ObjectComponents : public ::testing::Test {
protected:
    void SetUp() override { scenetest::EnsureNameMaps(); }
    ~ObjectComponents() override { scene.ForceDestroyAllObjects(); }
    Scene scene{"TestScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Object::Ptr obj = scene.CreateObject(nullptr, "obj");
};

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST_F(ObjectComponents, AddComponentByNameAppliesTheRulesAndTexts) {
    auto owned = scene.CreateObject(nullptr, "owned");
    owned->SetOwner(3);
    auto blind = scene.CreateObject(nullptr, "blind");
    blind->SetReceiveTransform(false);
    auto withBody = scene.CreateObject(nullptr, "withBody");
    ASSERT_TRUE(withBody->AddComponentByName("RigidBody"));
    ASSERT_TRUE(obj->AddComponentByName("Camera"));
    ASSERT_TRUE(obj->AddComponentByName("VoxelData"));

    struct Case {
        Object* target;
        const char* type;
        const char* error;
    };
    const std::vector<Case> cases = {
        {obj.get(), "Camera", "Object has camera already"},
        {obj.get(), "VoxelData", "Object has VoxelData already"},
        {owned.get(), "RigidBody", "Clear Object.owner and enable Object.receiveTransform before adding a RigidBody"},
        {blind.get(), "RigidBody", "Clear Object.owner and enable Object.receiveTransform before adding a RigidBody"},
        {withBody.get(), "RigidBody", "Object has RigidBody already"},
        {obj.get(), "camera", "Unknown component type: camera"},
        {obj.get(), "Transform", "Unknown component type: Transform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target->GetName()) + " " + c.type);
        const std::size_t before = c.target->GetComponents().size();
        EXPECT_EQ(ErrorOf([&] { c.target->AddComponentByName(c.type); }), c.error);
        EXPECT_EQ(c.target->GetComponents().size(), before);
    }
    // Cameras are refused twice yet do not count as one-per-object.
    EXPECT_FALSE(Object::IsSingleInstanceTypeName("Camera"));
    EXPECT_TRUE(Object::IsSingleInstanceTypeName("VoxelData"));
    EXPECT_TRUE(Object::IsSingleInstanceTypeName("RigidBody"));
    EXPECT_FALSE(Object::IsSingleInstanceTypeName("NoSuchType"));
}

TEST_F(ObjectComponents, CreatedComponentsAreBoundAndRegistered) {
    auto script = std::static_pointer_cast<Script>(obj->AddComponentByName("Script"));
    ASSERT_TRUE(script);
    EXPECT_FALSE(script->IsAttached()); // an empty script: not compiled, not attached
    auto mesh = obj->AddMesh();
    EXPECT_TRUE(mesh->IsAttached());
    auto body = obj->AddRigidBody();
    EXPECT_TRUE(body->IsAttached());
    EXPECT_EQ(obj->GetRigidBody(), body);
    auto vd = obj->AddVoxelData();
    EXPECT_EQ(obj->GetVoxelData(), vd);
    EXPECT_EQ(scene.GetVoxelDataComponents().count(vd), 1u);
    for (const auto& c : obj->GetComponents()) {
        EXPECT_EQ(c->GetObject(), obj.get());
        EXPECT_EQ(c->GetScene(), &scene);
        EXPECT_EQ(c->GetSelf(), c);
        EXPECT_EQ(scene.GetComponentById(c->GetId()), c.get());
    }
    LogCapture log;
    scene.CheckObjsAndComponentsReg();
    EXPECT_EQ(log.Size(), 0u);
}

// An object holds one VoxelData: asking the object itself for a second one gives
// none and leaves its components as they were.
TEST_F(ObjectComponents, ASecondVoxelDataFromTheObjectsAdderIsRefused) {
    const std::shared_ptr<VoxelData> first = obj->AddComponent<VoxelData>();
    ASSERT_NE(first, nullptr);
    const std::size_t before = obj->GetComponents().size();
    EXPECT_EQ(obj->AddComponent<VoxelData>(), nullptr);
    EXPECT_EQ(obj->GetComponents().size(), before);
    EXPECT_EQ(obj->GetComponents().back(), first);
}

TEST_F(ObjectComponents, DyingObjectsTakeNoComponentAndLuaAddersSayWhy) {
    obj->MarkBeingDestroyed();
    EXPECT_EQ(obj->AddComponent<Camera>(), nullptr);
    EXPECT_EQ(scene.AddCamera(obj.get()), nullptr);
    EXPECT_EQ(ErrorOf([&] { obj->AddMesh(); }), "Object is being destroyed.");
    auto dead = scene.CreateObject(nullptr, "dead");
    scene.DestroyObject(dead.get());
    EXPECT_EQ(ErrorOf([&] { dead->AddComponentByName("Script"); }), "Object is destroyed already.");
    EXPECT_TRUE(obj->HasNoComponents());
}

TEST_F(ObjectComponents, RawCreationKnowsFiveTypes) {
    auto loose = std::make_shared<Object>();
    for (std::uint16_t t : {kCameraTypeId, kScriptTypeId, kMeshTypeId, kVoxelDataTypeId, kRigidBodyTypeId}) {
        Component* c = loose->AddComponentRaw(t);
        ASSERT_NE(c, nullptr) << t;
        EXPECT_EQ(c->GetType(), t);
        EXPECT_EQ(c->GetObject(), nullptr); // bound only when the object enters a scene
    }
    LogCapture log;
    EXPECT_EQ(loose->AddComponentRaw(705), nullptr);
    EXPECT_EQ(log.Count("Unknown component type"), 1);
    EXPECT_EQ(loose->GetComponents().size(), 5u);
}

TEST_F(ObjectComponents, RemoveAndReorder) {
    auto a = scene.AddMesh(obj.get());
    auto b = scene.AddCamera(obj.get());
    auto c = scene.AddScript(obj.get());
    auto other = scene.AddMesh(scene.CreateObject(nullptr, "other").get());
    auto order = [&] {
        std::vector<Component*> v;
        for (const auto& x : obj->GetComponents())
            v.push_back(x.get());
        return v;
    };
    EXPECT_FALSE(obj->MoveComponentBefore(c.get(), c.get()));
    EXPECT_FALSE(obj->MoveComponentBefore(c.get(), other.get()));
    EXPECT_EQ(order(), (std::vector<Component*>{a.get(), b.get(), c.get()}));
    EXPECT_TRUE(obj->MoveComponentBefore(c.get(), a.get()));
    EXPECT_EQ(order(), (std::vector<Component*>{c.get(), a.get(), b.get()}));
    EXPECT_TRUE(obj->MoveComponentBefore(c.get(), b.get()));
    EXPECT_EQ(order(), (std::vector<Component*>{a.get(), c.get(), b.get()}));

    EXPECT_FALSE(obj->RemoveComponent(other.get()));
    EXPECT_TRUE(obj->RemoveComponent(b.get()));
    EXPECT_TRUE(b->IsDestroyed());
    EXPECT_EQ(b->GetObject(), nullptr);
    EXPECT_EQ(b->GetSelf(), nullptr);
    EXPECT_EQ(scene.GetComponentById(b->GetId()), nullptr);
    EXPECT_EQ(order(), (std::vector<Component*>{a.get(), c.get()}));
    EXPECT_FALSE(obj->RemoveComponent(b.get()));
}

} // namespace
