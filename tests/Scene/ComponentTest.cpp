// The component base: lifecycle flags, attach and release rules, activity in the
// hierarchy, id remapping and the base records.

#include "SceneTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/Mesh.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace yq;
using namespace yq::scene;

// Exercises the behaviour that components share, using Mesh as the concrete type. Attaching,
// releasing and activity are driven through direct calls and a small parent and child hierarchy.
// Ids are then remapped through a table, and the base state of id and active flag is carried
// through binary and tree records, including damaged and incomplete ones.
TEST(ComponentBase, LifecycleFlags) {
    Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto fresh = std::make_shared<Mesh>();
    EXPECT_TRUE(fresh->IsActive());
    EXPECT_FALSE(fresh->IsAttached());
    EXPECT_FALSE(fresh->IsDestroyed());
    EXPECT_EQ(fresh->GetObject(), nullptr);
    EXPECT_FALSE(fresh->IsActiveInHierarchy());
    EXPECT_FALSE(fresh->GetId().IsNil());

    EXPECT_TRUE(fresh->Attach());
    EXPECT_FALSE(fresh->Attach());
    fresh->ReleaseRefs();
    fresh->Detach(); // after the release the flag stays as it was
    EXPECT_TRUE(fresh->IsAttached());
    fresh->ReleaseRefs();
    EXPECT_TRUE(fresh->IsDestroyed());

    auto released = std::make_shared<Mesh>();
    // Released before it was ever attached: release is final, so Attach refuses from then on.
    released->ReleaseRefs();
    EXPECT_FALSE(released->Attach());
    EXPECT_FALSE(released->IsAttached());

    auto parent = scene.CreateObject(nullptr, "p");
    auto child = scene.CreateObject(parent.get(), "c");
    auto m = scene.AddMesh(child.get());
    EXPECT_TRUE(m->IsActiveInHierarchy());
    m->SetActive(false);
    EXPECT_FALSE(m->IsActiveInHierarchy());
    m->SetActive(true);
    // The mesh and its own object are still active; one inactive ancestor is enough to make the
    // answer false.
    parent->SetActive(false);
    EXPECT_FALSE(m->IsActiveInHierarchy());
    scene.ForceDestroyAllObjects();
}

TEST(ComponentBase, RemapTakesOnlyMappedNonZeroIds) {
    Mesh m;
    const Guid original = m.GetId();
    // The table does not hold this mesh's id yet, so the first remap must change nothing.
    IdRemap remap{{Guid{1, 1}, Guid{2, 2}}};
    m.RemapIds({}, {}, remap);
    EXPECT_EQ(m.GetId(), original);
    remap[original] = Guid{3, 3};
    m.RemapIds({}, {}, remap);
    // The extra parentheses stop the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(m.GetId(), (Guid{3, 3}));
    m.SetId(Guid{});
    // Even with an entry for the nil id, a nil id is not looked up and stays nil.
    remap[Guid{}] = Guid{4, 4};
    m.RemapIds({}, {}, remap);
    EXPECT_TRUE(m.GetId().IsNil());
}

TEST(ComponentBase, BaseRecordRoundTripAndVersions) {
    Mesh m;
    m.SetActive(false);
    XFile out;
    m.XFileWriteBase(out);
    ASSERT_EQ(out.Size(), 21u);
    Mesh back;
    back.XFileReadBase(out);
    EXPECT_EQ(back.GetId(), m.GetId());
    EXPECT_FALSE(back.IsActive());

    std::string v0 = out.Data();
    // Byte 2 is the low byte of the version, after the two byte tag. Version 0 is still read, 2 is
    // refused.
    v0[2] = 0;
    XFile in0(v0);
    Mesh zero;
    zero.XFileReadBase(in0);
    EXPECT_EQ(zero.GetId(), m.GetId());

    std::string v2 = out.Data();
    v2[2] = 2;
    XFile in2(v2);
    try {
        zero.XFileReadBase(in2);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: LoadTypeVer: Serializable version mismatch.");
    }
    // One byte short of 21, so only the active flag is missing.
    XFile cut(out.Data().substr(0, 20));
    Mesh partial;
    EXPECT_THROW(partial.XFileReadBase(cut), std::runtime_error);
    EXPECT_EQ(partial.GetId(), m.GetId()); // the id read before the failure stays
}

TEST(ComponentBase, TreeRecordKeepsAMissingActiveFlag) {
    scenetest::EnsureNameMaps();
    Mesh m;
    // Set away from the default of true, so a read that reset a missing flag would show.
    m.SetActive(false);
    XNode node;
    m.XSer(node);
    EXPECT_EQ(node.GetTypeAttribute(), "Mesh");
    XNode* active = node.FindChild("active");
    ASSERT_NE(active, nullptr);
    EXPECT_FALSE(active->AsBool());
    XNode empty;
    empty.readMode = 1;
    m.XSer(empty);
    EXPECT_FALSE(m.IsActive());
    node.readMode = 1;
    Mesh other;
    other.XSer(node);
    EXPECT_FALSE(other.IsActive());
}

} // namespace
