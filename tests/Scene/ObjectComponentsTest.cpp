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

// The same holds for a rigid body: the object's own adder refuses a second one whoever
// calls it, not only the scene's and the script's adders in front of it.
TEST_F(ObjectComponents, ASecondRigidBodyFromTheObjectsAdderIsRefused) {
    const std::shared_ptr<RigidBody> first = obj->AddComponent<RigidBody>();
    ASSERT_NE(first, nullptr);
    const std::size_t before = obj->GetComponents().size();
    EXPECT_EQ(obj->AddComponent<RigidBody>(), nullptr);
    EXPECT_EQ(obj->GetComponents().size(), before);
    EXPECT_EQ(obj->GetComponents().back(), first);
    // Other kinds may come more than once.
    EXPECT_NE(obj->AddComponent<Mesh>(), nullptr);
    EXPECT_NE(obj->AddComponent<Mesh>(), nullptr);
}

// The voxel components of a subtree: an object's own in component order, then each
// child's subtree in child order, depth first; entries already in the list stay and
// only the added ones are counted.
TEST_F(ObjectComponents, VoxelDataInChildrenComeDepthFirstInComponentOrder) {
    // obj [voxels, camera, voxels (a file may hold two)]
    //   a [voxels]
    //     a1 [voxels]
    //   b [camera]
    //     b1 [voxels]
    //   c [voxels]
    auto a = scene.CreateObject(obj.get(), "a");
    auto a1 = scene.CreateObject(a.get(), "a1");
    auto b = scene.CreateObject(obj.get(), "b");
    auto b1 = scene.CreateObject(b.get(), "b1");
    auto c = scene.CreateObject(obj.get(), "c");
    // Added deepest-last and out of tree order, so neither order of creation nor of
    // addition can stand in for the walk's order.
    const Component* cVoxels = scene.AddVoxelData(c.get()).get();
    const Component* b1Voxels = scene.AddVoxelData(b1.get()).get();
    const Component* rootFirst = scene.AddVoxelData(obj.get()).get();
    ASSERT_NE(scene.AddCamera(obj.get()), nullptr);
    const Component* rootSecond = obj->AddComponentRaw(kVoxelDataTypeId);
    const Component* a1Voxels = scene.AddVoxelData(a1.get()).get();
    const Component* aVoxels = scene.AddVoxelData(a.get()).get();
    ASSERT_NE(scene.AddCamera(b.get()), nullptr);
    const std::vector<const Component*> expected = {rootFirst, rootSecond, aVoxels, a1Voxels, b1Voxels, cVoxels};
    for (const Component* e : expected)
        ASSERT_NE(e, nullptr);

    struct Case {
        const Object* from;
        std::vector<const Component*> found;
    };
    const std::vector<Case> cases = {
        {obj.get(), expected},
        {a.get(), {aVoxels, a1Voxels}},
        {b.get(), {b1Voxels}},
        {b1.get(), {b1Voxels}},
    };
    for (const Case& k : cases) {
        const auto kept = std::make_shared<VoxelData>();
        std::vector<std::shared_ptr<VoxelData>> out{kept};
        EXPECT_EQ(k.from->GetComponentsInChildren(out), k.found.size()) << k.from->GetName();
        ASSERT_EQ(out.size(), k.found.size() + 1) << k.from->GetName();
        EXPECT_EQ(out.front(), kept);
        for (std::size_t i = 0; i < k.found.size(); ++i)
            EXPECT_EQ(out[i + 1].get(), k.found[i]) << k.from->GetName() << " entry " << i;
    }
    std::vector<std::shared_ptr<VoxelData>> none;
    auto empty = scene.CreateObject(nullptr, "empty");
    ASSERT_NE(scene.AddCamera(empty.get()), nullptr);
    EXPECT_EQ(empty->GetComponentsInChildren(none), 0u);
    EXPECT_TRUE(none.empty());
}

// The walk keeps its own list: the deepest tree the scene allows is walked whole and
// in order from the top.
TEST_F(ObjectComponents, VoxelDataInChildrenOfTheDeepestTree) {
    std::vector<const Component*> expected{scene.AddVoxelData(obj.get()).get()};
    Object* parent = obj.get();
    for (int depth = obj->GetDepth() + 1; depth < kMaxObjectLevels; ++depth) {
        auto child = scene.CreateObject(parent, "level");
        ASSERT_NE(child, nullptr) << depth;
        ASSERT_EQ(child->GetDepth(), depth);
        expected.push_back(scene.AddVoxelData(child.get()).get());
        parent = child.get();
    }
    std::vector<std::shared_ptr<VoxelData>> out;
    ASSERT_EQ(obj->GetComponentsInChildren(out), std::size_t(kMaxObjectLevels - obj->GetDepth()));
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].get(), expected[i]) << i;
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
