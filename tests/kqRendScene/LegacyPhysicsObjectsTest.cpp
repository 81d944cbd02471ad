// The legacy scene's objects as the physics world reads them.

#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(LegacyPhysicsObjects, ViewsOfLiveObjects) {
    auto w = std::make_unique<LegacySceneWorld>();
    LegacyPhysicsObjects objects(*w);
    _ZdObj2_* o = AllocZdObj2(true);
    const std::int32_t id = w->objects.Add(true);
    w->objects[id] = o;
    o->SetOidx(id);
    o->flags = 0x21;
    o->name.Set("crate");
    o->physicsIndex = 3;
    o->physicsIndex2 = 5;
    o->position[0] = 8192;
    o->radius = 4096;
    KqPhysObjectView v;
    EXPECT_FALSE(objects.Find(id + 1, v));
    EXPECT_FALSE(objects.Find(-1, v));
    ASSERT_TRUE(objects.Find(id, v));
    EXPECT_EQ(v.object, o);
    EXPECT_EQ(v.flags, 0x21u);
    EXPECT_STREQ(v.name, "crate");
    EXPECT_STREQ(v.path, "");
    EXPECT_EQ(v.classIndex, 3);
    EXPECT_EQ(v.dynPropsIndex, 5);
    EXPECT_EQ(v.kinetic, &o->kinetic);
    EXPECT_FALSE(v.hasTransform);  // no joint yet
    EXPECT_EQ(v.sphere[0], 8192);
    EXPECT_EQ(v.sphere[3], 4096);
    EXPECT_EQ(v.size, 4096.0f);

    // The transform: the joint's world matrix, translation at 12..14.
    yq::Mat4f m = yq::Mat4f::Identity();
    m(3, 0) = 100.0f;
    m(3, 2) = -7.0f;
    ASSERT_EQ(o->InitJoint(*w, &m, false), 0);
    ASSERT_TRUE(objects.Find(id, v));
    ASSERT_TRUE(v.hasTransform);
    EXPECT_EQ(v.transform[12], 100.0f);
    EXPECT_EQ(v.transform[14], -7.0f);
    EXPECT_EQ(v.transform[0], 1.0f);

    // Through a parent: the child's local matrix, then the parent's cached world matrix.
    _ZdJoint_<float> parent, child;
    parent.flags = _ZdJoint_<float>::kWorldCached;
    parent.worldMatrix = yq::Mat4f::Identity();
    parent.worldMatrix(3, 1) = 50.0f;
    child.flags = _ZdJoint_<float>::kMatrix;
    child.matrix = yq::Mat4f::Identity();
    child.matrix(3, 0) = 3.0f;
    child.parent = &parent;
    _ZdJoint_<float>* own = o->joint;
    o->joint = &child;
    ASSERT_TRUE(objects.Find(id, v));
    EXPECT_EQ(v.transform[12], 3.0f);
    EXPECT_EQ(v.transform[13], 50.0f);
    o->joint = own;

    // No octree: the cells refuse.
    EXPECT_EQ(objects.AddToCells(id), -1);
    EXPECT_EQ(objects.AddToCells(id + 9), -1);
    w->Destroy(true);
}

TEST(LegacyPhysicsObjects, TheProcessWorldsAreLinked) {
    GetLegacySceneWorld();
    EXPECT_NE(GetKqPhysWorld()->objects, nullptr);
}

} // namespace
