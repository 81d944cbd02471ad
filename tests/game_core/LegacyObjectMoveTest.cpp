// Moving legacy objects with everything jointed to them.

#include "game_core/LegacyObjectMove.h"
#include "game_core/LegacyVehicleSetup.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// view refers to *legacy and b to both worlds, so the members must stay declared in this order.
// TearDown releases both worlds while view, which physics points to, still exists.
class ObjectMove : public ::testing::Test {
protected:
    void SetUp() override { physics->objects = &view; }
    void TearDown() override {
        legacy->Destroy(true);
        physics->Release();
    }
    _ZdObj2_* Obj(std::int32_t i) { return legacy->objects.Find(i); }

    std::unique_ptr<LegacySceneWorld> legacy = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> physics = std::make_unique<_KqPhysWorld>();
    LegacyPhysicsObjects view{*legacy};
    LegacyPhysics::LegacyVehicleBuilder b{*legacy, *physics};
};

TEST_F(ObjectMove, RelativeTurnMovesJointedPartsByTheTranslationOnly) {
    const std::int32_t hull = b.BuildVehicleKind6("tank");
    std::int32_t wheel = -1, turret = -1;
    // The joint kinds are passed as a bit mask, one bit per kind, and index 0 asks for the first
    // match. The object found goes to the last argument.
    b.GetNthJoint(hull, 0, hull, hull, 1u << kKqJointWheel, nullptr, nullptr, &wheel);
    b.GetNthJoint(hull, 0, -1, hull, 1u << kKqJointPivoted, nullptr, nullptr, &turret);
    const yq::Mat4f wheelBefore = Obj(wheel)->joint->matrix;
    const std::int32_t wheelPos[3] = {Obj(wheel)->position[0], Obj(wheel)->position[1], Obj(wheel)->position[2]};
    // A quarter turn about y and 1 m along x.
    yq::Mat3f turn;
    turn(0, 0) = 0, turn(0, 2) = -1, turn(2, 0) = 1, turn(2, 2) = 0;
    const std::int32_t by[3] = {8192, 0, 0};
    EXPECT_GE(GameMoveObj(*legacy, *physics, hull, by, &turn, true, true), 0);
    EXPECT_EQ(Obj(hull)->position[0], 8192);
    EXPECT_NEAR(Obj(hull)->joint->matrix(0, 2), -1.0f, 1e-6f);  // turned
    EXPECT_EQ(Obj(wheel)->position[0], wheelPos[0] + 8192);
    // Had the wheel swung round the hull with the quarter turn, its x and z offsets from the hull
    // would have been exchanged.
    EXPECT_EQ(Obj(wheel)->position[2], wheelPos[2]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(Obj(wheel)->joint->matrix(r, c), wheelBefore(r, c));
    EXPECT_EQ(Obj(turret)->position[0], 8192);
    // Absolute: the hull goes to the place, the parts follow by the difference.
    const std::int32_t to[3] = {0, 16384, 0};
    // The hull stands at (8192, 0, 0), so the difference is (-8192, 16384, 0), which takes the
    // wheel back to its first x.
    GameMoveObj(*legacy, *physics, hull, to, nullptr, false, false);
    EXPECT_EQ(Obj(hull)->position[1], 16384);
    EXPECT_EQ(Obj(wheel)->position[0], wheelPos[0]);
    EXPECT_EQ(Obj(wheel)->position[1], wheelPos[1] + 16384);
}

TEST_F(ObjectMove, JointsThatLeadBackEndTheWalk) {
    const std::int32_t a = b.CreateLegacyObject("a", nullptr, 100);
    const std::int32_t c = b.CreateLegacyObject("c", nullptr, 100);
    // One group of no owner, linked to both, with joints a -> c and c -> a.
    b.EnsureJointGroup(a, false);
    const std::int32_t g = b.FindJointGroup(a, a, true);
    // The property's pointer slot holds the group number itself, widened to pointer size, so it
    // must not be dereferenced.
    Obj(c)->AddSpecialProps(kSpecialJointGroup, reinterpret_cast<void*>(std::intptr_t(g)));
    _KqPhysJointGroup* group = physics->jointGroups.Find(g);
    // The joints form a ring, and one joins a to itself. A walk that did not remember visited
    // objects would go round for ever or add the offset again, giving 200 instead of 100.
    group->AddJoint(kKqJointFixed)->SetObjects(a, c);
    group->AddJoint(kKqJointFixed)->SetObjects(c, a);
    group->AddJoint(kKqJointFixed)->SetObjects(a, a);
    const std::int32_t by[3] = {100, -50, 7};
    EXPECT_GE(GameMoveObj(*legacy, *physics, a, by, nullptr, true, false), 0);
    EXPECT_EQ(Obj(a)->position[0], 100);  // each object once
    EXPECT_EQ(Obj(c)->position[0], 100);
    EXPECT_EQ(Obj(c)->position[1], -50);
    EXPECT_EQ(GameMoveObj(*legacy, *physics, 4711, by, nullptr, true, false), -1);
}

TEST_F(ObjectMove, FromATransformTruncatesAndSaturates) {
    const std::int32_t a = b.CreateLegacyObject("a", nullptr, 100);
    yq::Mat4f m = yq::Mat4f::Translation(yq::Vec3f(10.9f, -3.7f, 1e30f));
    GameMoveObjFromTransform(*legacy, *physics, a, m, false, true);
    // Truncation is toward zero, so -3.7 gives -3 where rounding down would give -4. 1e30 has no
    // 32-bit integer value and a bare cast of it is undefined in C++, so it is limited to
    // INT32_MAX.
    EXPECT_EQ(Obj(a)->position[0], 10);
    EXPECT_EQ(Obj(a)->position[1], -3);
    EXPECT_EQ(Obj(a)->position[2], INT32_MAX);
    // Relative moves saturate instead of wrapping.
    const std::int32_t by[3] = {0, 0, 1000};
    GameMoveObj(*legacy, *physics, a, by, nullptr, true, false);
    EXPECT_EQ(Obj(a)->position[2], INT32_MAX);
}

}  // namespace
