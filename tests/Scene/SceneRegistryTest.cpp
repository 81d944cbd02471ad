// The scene's registries and root: faults logged with their texts and the registry left
// as it was, the consistency check, root set-up, clearing and unsaved-object clean-up.

#include "SceneTestSupport.h"

#include "Scene/Camera.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace yq;
using namespace yq::scene;
using scenetest::LogCapture;

// Runs a table of refused calls against one scene. Each may log at most its own line and must
// leave the lookup of "a" and both counts unchanged. After the table, an entry is removed on
// purpose to show what the consistency check then reports.
TEST(SceneRegistry, FaultsAreLoggedAndLeaveTheRegistryAsItWas) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto a = scene.CreateObject(nullptr, "a");
    // Never created by the scene, so if a refused call did store it, the lookup by id would return
    // it instead of "a".
    auto impostor = std::make_shared<Object>();
    const Guid id = a->PeekId();
    const std::string hex = id.ToString();
    // The expected texts end in this id and LogCapture::Count matches line ends, so the test stops
    // here if the id text does not have its full 32 characters.
    ASSERT_EQ(hex.size(), 32u);
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string text; // empty: nothing logged
    };
    auto comp = std::make_shared<Camera>();
    // The texts are built now, while the lambdas run later and hold the locals by reference, so
    // scene, id, impostor and comp must outlive the loop.
    const std::vector<Case> cases = {
        {"zero uid", [&] { scene.RegisterObjectUid(Guid{}, impostor); }, ""},
        {"null object", [&] { scene.RegisterObjectUid(Guid{5, 6}, nullptr); },
         "RegisterObjectUid - object is null. id: " + Guid{5, 6}.ToString()},
        {"used uid", [&] { scene.RegisterObjectUid(id, impostor); }, "RegisterObjectUid - object already registered. id: " + hex},
        {"null component", [&] { scene.RegisterComponentUid(nullptr); }, "RegisterComponentUid - component is null."},
        {"unregister null", [&] { scene.UnregisterObjectUid(id, nullptr); }, "UnregisterObjectUid - object is null. id: " + hex},
        {"unregister missing", [&] { scene.UnregisterObjectUid(Guid{9, 9}, impostor); },
         "UnregisterObjectUid - object not found. id: " + Guid{9, 9}.ToString()},
        {"unregister null component", [&] { scene.UnregisterComponentUid(nullptr); },
         "UnregisterComponentUid - component is null."},
        {"unregister missing component", [&] { scene.UnregisterComponentUid(comp); },
         "UnregisterComponentUid - component not found. id: " + comp->GetId().ToString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case remembers the last log entry at its start, so Size() counts
        // only what this case wrote. It ends with the loop body, before the next one starts
        // logging again.
        LogCapture log;
        c.run();
        // The zero uid is refused silently; the other cases write exactly one line.
        EXPECT_EQ(log.Size(), c.text.empty() ? 0u : 1u);
        if (!c.text.empty()) {
            EXPECT_EQ(log.Count(c.text), 1);
        }
        EXPECT_EQ(scene.GetObjectById(id), a.get());
        // The two objects are the root, which is registered like any other, and "a".
        EXPECT_EQ(scene.GetObjectCount(), 2u);
        EXPECT_EQ(scene.GetComponentCount(), 0u);
    }
    // The zero uid was passed with a real object in the first case, so finding nothing here shows
    // that it was not stored.
    EXPECT_EQ(scene.GetObjectById(Guid{}), nullptr);
    // Unregistering removes the entry whatever object is given with the uid.
    scene.UnregisterObjectUid(id, impostor);
    EXPECT_EQ(scene.GetObjectById(id), nullptr);
    LogCapture log;
    scene.CheckObjsAndComponentsReg();
    // The tree still holds the root and "a", while the registry has just lost the entry of "a",
    // hence 2 != 1.
    EXPECT_EQ(log.Count("Scene::CheckObjsAndComponentsReg: object count mismatch: 2 != 1"), 1);
    // Puts the entry back so that tree and registry agree again before everything is destroyed.
    scene.RegisterObjectUid(id, a);
    scene.ForceDestroyAllObjects();
}

TEST(SceneRegistry, VoxelDataIsHeldOnceAndLeavesWithItsEntry) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto vd = std::make_shared<VoxelData>();
    LogCapture log;
    scene.RegisterComponentUid(vd);
    // A repeated registration is logged and the set of voxel data keeps its single member.
    scene.RegisterComponentUid(vd);
    EXPECT_EQ(log.Count("RegisterComponentUid - component already registered. id: " + vd->GetId().ToString()), 1);
    EXPECT_EQ(scene.GetVoxelDataComponents().size(), 1u);
    scene.UnregisterComponentUid(vd);
    scene.RegisterComponentUid(vd);
    // Its entry goes missing, yet unregistering still takes it out of the set.
    vd->SetId(Guid{1, 2});
    // The component now reports the id {1, 2}, under which nothing is registered. Removal from the
    // voxel data set therefore cannot depend on finding the entry first.
    scene.UnregisterComponentUid(vd);
    EXPECT_TRUE(scene.GetVoxelDataComponents().empty());
    // The entry made under the former id is still in the registry, because unregistering looks
    // only under the component's current id.
    EXPECT_EQ(scene.GetComponentCount(), 1u);
}

TEST(SceneRegistry, CheckNamesTheMismatches) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto a = scene.CreateObject(nullptr, "renamed");
    auto cam = scene.AddCamera(a.get());
    {
        // The block ends this capture before the next one begins, since a capture's destructor
        // shuts logging down.
        LogCapture log;
        scene.CheckObjsAndComponentsReg();
        // With an object and a camera both properly registered, the check writes nothing at all.
        EXPECT_EQ(log.Size(), 0u);
    }
    // Ids changed behind the registry's back.
    const Guid oldObj = a->PeekId();
    scene.UnregisterObjectUid(oldObj, a);
    // One entry out and one in keeps the object count at 2, so the count comparison passes and the
    // mismatch is found only by comparing ids. The message ends with the object's name.
    scene.RegisterObjectUid(Guid{3, 3}, a);
    LogCapture log;
    scene.CheckObjsAndComponentsReg();
    EXPECT_EQ(log.Count("Scene::CheckObjsAndComponentsReg: object UID mismatch: renamed"), 1);
    // Registers the object under its real id again, so the teardown starts from matching ids.
    scene.UnregisterObjectUid(Guid{3, 3}, a);
    scene.RegisterObjectUid(oldObj, a);
    scene.ForceDestroyAllObjects();
}

TEST(SceneRegistry, RootSetUpAndClearing) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    EXPECT_FALSE(scene.IsServerScene());
    auto root = scene.GetRoot();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetName(), "Root");
    EXPECT_TRUE(root->GetSave());
    EXPECT_TRUE(root->IsActive());
    auto child = scene.CreateObject(nullptr, "");
    EXPECT_EQ(child->GetName(), "");
    {
        LogCapture log;
        // A second set-up does not keep the existing root: it logs the fact, destroys the old tree
        // and makes a new root. The local pointers keep the old root and child alive, so their
        // destroyed flags can still be read below.
        scene.SetupRootObject();
        EXPECT_EQ(log.Count("Root object already exists!"), 1);
        EXPECT_EQ(log.Count("mismatch"), 0);
    }
    EXPECT_NE(scene.GetRoot(), root);
    EXPECT_TRUE(root->IsDestroyed());
    EXPECT_TRUE(child->IsDestroyed());
    // Only the new root is left in the registry; the entries of the old root and its child are
    // gone.
    EXPECT_EQ(scene.GetObjectCount(), 1u);
    EXPECT_EQ(scene.GetObjectById(scene.GetRoot()->PeekId()), scene.GetRoot().get());

    // The flag decides whether a new root is made after clearing. Without one, CreateObject has no
    // tree to attach to and returns null, until the call with true below restores a root.
    scene.ClearObjectsById(false);
    EXPECT_FALSE(scene.GetRoot());
    EXPECT_EQ(scene.CreateObject(nullptr, "x"), nullptr);
    EXPECT_EQ(scene.GetProcessState(), "ForceDestroyAllObjects");
    scene.ClearObjectsById(true);
    EXPECT_TRUE(scene.GetRoot());

    // A default-constructed scene gets no root and no spatial index, so callers must expect null
    // from both.
    Scene plain;
    EXPECT_FALSE(plain.GetRoot());
    EXPECT_EQ(plain.GetProcessState(), "none");
    EXPECT_EQ(plain.GetSpatialIndex(), nullptr);
    ServerScene server{nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_TRUE(server.IsServerScene());
    EXPECT_TRUE(server.IsStaticVoxelEnabled());
    // The default one (the type registry's) has no name: static voxels as a server
    // scene, but not the mark that the name "ServerScene" gives.
    ServerScene unnamed;
    EXPECT_FALSE(unnamed.IsServerScene());
    EXPECT_TRUE(unnamed.IsStaticVoxelEnabled());
    EXPECT_TRUE(unnamed.GetSettings());
}

// Objects start out unsaved, so each one here survives only through its own save or preserve flag,
// a preserved parent, or its name.
TEST(SceneRegistry, DestroyUnsavedObjectsKeepsWhatIsSavedOrPreserved) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto saved = scene.CreateObject(nullptr, "saved");
    saved->SetSave(true);
    auto unsaved = scene.CreateObject(nullptr, "unsaved");
    auto keptChild = scene.CreateObject(unsaved.get(), "preserved");
    keptChild->SetPreserveOnLuaReset(true);
    // The child sits at 1 inside a parent at 10, which puts it at x = 11 in the world. That value
    // must survive the move to the root.
    keptChild->GetTransform()->SetLocalPosition({1, 0, 0});
    unsaved->GetTransform()->SetLocalPosition({10, 0, 0});
    auto guarded = scene.CreateObject(nullptr, "guard");
    guarded->SetPreserveOnLuaReset(true);
    // Carries neither flag itself; it is kept because its parent is preserved.
    auto underGuard = scene.CreateObject(guarded.get(), "underGuard");
    auto tools = scene.CreateObject(nullptr, "Editor Tools");

    // True spares the object named "Editor Tools", which is otherwise as unsaved as "unsaved"; the
    // later call with false destroys it.
    scene.DestroyUnsavedObjects(true);
    EXPECT_FALSE(saved->IsDestroyed());
    EXPECT_TRUE(unsaved->IsDestroyed());
    EXPECT_FALSE(keptChild->IsDestroyed()); // moved out from under its unsaved parent first
    EXPECT_EQ(keptChild->GetParent(), scene.GetRoot());
    EXPECT_FLOAT_EQ(keptChild->GetTransform()->GetWorldPosition().x, 11.0f);
    EXPECT_FALSE(underGuard->IsDestroyed());
    EXPECT_FALSE(tools->IsDestroyed());
    scene.DestroyUnsavedObjects(false);
    EXPECT_TRUE(tools->IsDestroyed());
    LogCapture log;
    // Silence here shows that the removals and the move to a new parent left tree and registry in
    // step.
    scene.CheckObjsAndComponentsReg();
    EXPECT_EQ(log.Size(), 0u);
    scene.ForceDestroyAllObjects();
}

TEST(SceneRegistry, UidHashMixesBothWords) {
    const SceneUidHash h;
    const Guid g{0x0123456789abcdefull, 0xfedcba9876543210ull};
    const std::uint64_t lo = g.first, hi = g.second;
    // Repeats the formula in 64-bit unsigned arithmetic, where overflow wraps: lo << 6 drops the
    // top bits and gives 0x48d159e26af37bc0, and the sum with hi wraps too. The two words play
    // different parts, so swapping them changes the formula.
    EXPECT_EQ(h(g), static_cast<std::size_t>(lo ^ (hi + 0x9e3779b97f4a7c15ull + (lo << 6) + (lo >> 2))));
}

} // namespace
