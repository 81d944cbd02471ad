// Script update order, the phases' process-state texts and stage timers, and the mesh
// invalidation queue.

#include "SceneTestSupport.h"

#include "Core/Thread/YQLog.h"
#include "Scene/LegacyVoxelObjects.h"
#include "Scene/Mesh.h"
#include "Scene/RigidBody.h"
#include "Scene/Script.h"
#include "Scene/VoxelData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;

// Drives a scene through its update phases and checks what each leaves behind: the script order,
// the process-state text, the stage timers and the emptied mesh queue. Later tests attach and
// detach voxel data and rigid bodies and follow the object's entity id and the id stored in its
// legacy voxel object. The helper below reduces the update order to script names, so the expected
// order can be written as a plain list.
std::vector<std::string> Order(Scene& scene) {
    std::vector<std::string> out;
    for (const auto& s : scene.GetScriptsInUpdateOrder())
        out.push_back(s->GetName());
    return out;
}

// The priority is set after the script has joined the scene, so the order has to follow the
// present value and not the one at the time of adding.
std::shared_ptr<Script> AddScript(Scene& scene, Object* o, const std::string& name, int priority) {
    auto s = scene.AddScript(o);
    s->SetName(name);
    s->SetPriority(priority);
    return s;
}

TEST(ScenePhases, ScriptOrderByPriorityThenTree) {
    Scene scene{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    const auto root = scene.GetRoot();
    const auto parent = scene.CreateObject(nullptr, "parent");
    const auto child = scene.CreateObject(parent.get(), "child");
    const auto off = scene.CreateObject(nullptr, "off");
    const auto offChild = scene.CreateObject(off.get(), "offChild");
    // Switching off the parent must also hide the script on offChild, even though its priority of
    // -9 would put it first.
    off->SetActive(false);
    AddScript(scene, child.get(), "child", 0);
    AddScript(scene, parent.get(), "parent-a", 0);
    AddScript(scene, parent.get(), "parent-b", 0);
    AddScript(scene, parent.get(), "late", 5);
    AddScript(scene, child.get(), "early", -1);
    AddScript(scene, offChild.get(), "hidden", -9);
    AddScript(scene, root.get(), "root", 0);
    root->SetActive(false); // the root's own flag is not consulted
    // Priority decides first: -1 leads and 5 closes. The four scripts at 0 follow the tree,
    // parents before children, and on one object the order of adding. The script named child was
    // added first of all, yet comes after its parent's.
    EXPECT_EQ(Order(scene), (std::vector<std::string>{"early", "root", "parent-a", "parent-b", "child", "late"}));

    // A list handed in is refilled, not appended to.
    std::vector<std::shared_ptr<Script>> list(3);
    scene.GetScriptsInUpdateOrder(list);
    // Three empty pointers went in; appending would give 9 entries instead of 6.
    EXPECT_EQ(list.size(), 6u);
}

TEST(ScenePhases, ProcessStatesAndStageTimersPerSceneKind) {
    scenetest::LogCapture log;
    for (const bool server : {false, true}) {
        SCOPED_TRACE(server);
        // Only the name differs between the two rounds, so the timer prefix checked below must
        // follow from it.
        Scene scene{server ? "ServerScene" : "ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
        AddScript(scene, scene.CreateObject(nullptr, "o").get(), "s", 0);
        scene.OnUpdate();
        EXPECT_EQ(scene.GetProcessState(), "OnUpdate Activate or Deactivate");
        scene.FixedUpdate();
        EXPECT_EQ(scene.GetProcessState(), "FixedUpdate");
        EXPECT_GE(scene.Update(), 0.0);
        EXPECT_EQ(scene.GetProcessState(), "Update");
        scene.LateUpdate();
        EXPECT_EQ(scene.GetProcessState(), "LateUpdate");
        const std::string prefix = server ? "DEVa/Server Update Scene/" : "DEVa/Client Update Scene/";
        std::vector<std::string> names;
        // Timers are looked up in the shared log by the prefix of this scene kind, so client
        // timers cannot stand in for server ones.
        for (const auto& t : YQLog::Get().GetTimersWithPrefix(prefix))
            names.push_back(t.name);
        for (const char* stage : {"Objects", "Voxel System", "Mesh System", "Voxels Flush"})
            EXPECT_NE(std::find(names.begin(), names.end(), prefix + stage), names.end()) << stage;
    }
}

TEST(ScenePhases, MeshesQueueOnceAndFlushClearsTheQueue) {
    Scene scene{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    const auto o = scene.CreateObject(nullptr, "m");
    const auto first = scene.AddMesh(o.get());
    const auto second = scene.AddMesh(o.get());
    scene.MarkMeshDirty(o.get());
    scene.MarkMeshDirty(o.get());
    // Each mesh of the object is queued, once however often the object is marked.
    ASSERT_EQ(scene.GetInvalidatedMeshes().size(), 2u);
    EXPECT_EQ(scene.GetInvalidatedMeshes()[0], first);
    EXPECT_EQ(scene.GetInvalidatedMeshes()[1], second);
    scene.Update();
    EXPECT_TRUE(scene.GetInvalidatedMeshes().empty());
    // The flag on each mesh must be cleared together with the list, or it would still claim a
    // place in an empty queue.
    EXPECT_FALSE(first->queued);
    EXPECT_FALSE(second->queued);
}

TEST(ScenePhases, VoxelDataAttachmentAndEntityIds) {
    Scene scene{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    auto o = scene.CreateObject(nullptr, "o");
    auto vd = scene.AddVoxelData(o.get());
    ASSERT_TRUE(vd);
    scene.DetachVoxelData(*vd);
    EXPECT_FALSE(vd->IsAttached());
    scene.AttachVoxelData(vd);
    EXPECT_TRUE(vd->IsAttached());
    scene.AttachVoxelData(vd); // already attached: nothing
    EXPECT_TRUE(vd->IsAttached());
    // Null is accepted here, and by ClearEntityId below, without any effect to check.
    scene.AttachVoxelData(nullptr);

    o->SetEntityId(7);
    Scene::ClearEntityId(o.get());
    EXPECT_EQ(o->GetEntityId(), -1);
    Scene::ClearEntityId(nullptr);
}

// Attaching voxel data or a rigid body names the object in its legacy voxel object;
// detaching voxel data gives up the object's entity unless a rigid body keeps it, and
// leaves the legacy link alone.
TEST(ScenePhases, AttachingNamesTheLegacyVoxelObjectAndDetachingGivesUpTheEntity) {
    SlotArray<LegacyVoxelObject>& table = GetLegacyVoxelObjects();
    // One slot serves both rounds and is given back after the loop, since the table outlives the
    // scene.
    const std::int32_t slot = table.Add(true);
    ASSERT_GE(slot, 0);
    Scene scene{"ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr};

    struct Case {
        const char* name;
        bool withRigidBody;
    };
    for (const Case c : {Case{"voxel data alone", false}, Case{"with a rigid body", true}}) {
        SCOPED_TRACE(c.name);
        auto o = scene.CreateObject(nullptr, "o");
        auto vd = scene.AddVoxelData(o.get());
        ASSERT_TRUE(vd);
        std::shared_ptr<RigidBody> body = c.withRigidBody ? scene.AddRigidBody(o.get()) : nullptr;
        // Passes whether or not AddVoxelData had attached the component; either way the round
        // starts detached.
        ASSERT_TRUE(scene.DetachVoxelData(*vd) || !vd->IsAttached());
        ASSERT_FALSE(vd->IsAttached());
        EXPECT_FALSE(scene.DetachVoxelData(*vd)) << "not attached";

        o->SetVmObjId(slot);
        // The id is blanked first, so a match afterwards can only come from the attach call. The
        // same is done again before the rigid body is attached.
        table.Find(slot)->id = Guid{};
        scene.AttachVoxelData(vd);
        ASSERT_TRUE(vd->IsAttached());
        EXPECT_EQ(table.Find(slot)->id, o->GetId());
        if (body) {
            body->Detach();
            table.Find(slot)->id = Guid{};
            EXPECT_TRUE(scene.AttachRigidBody(body));
            EXPECT_EQ(table.Find(slot)->id, o->GetId());
        }

        o->SetEntityId(7);
        EXPECT_TRUE(scene.DetachVoxelData(*vd));
        EXPECT_FALSE(vd->IsAttached());
        // Without a body the entity is given up and reads -1; with one the 7 stays.
        EXPECT_EQ(o->GetEntityId(), c.withRigidBody ? 7 : -1);
        EXPECT_EQ(o->GetVmObjId(), slot) << "the legacy link stays";

        // A dying object is not named again.
        table.Find(slot)->id = Guid{};
        o->MarkBeingDestroyed();
        EXPECT_FALSE(Scene::SyncVoxelObjectUid(o.get()));
        // The slot was blanked just before, so staying blank proves that the refused sync wrote
        // nothing.
        EXPECT_EQ(table.Find(slot)->id, Guid{});
        // The link is cut before the object is destroyed, because the next round uses the same
        // slot for a new object.
        o->SetVmObjId(-1);
        scene.DestroyObject(o.get());
    }
    table.Remove(slot);
}

} // namespace
