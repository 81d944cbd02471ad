// The process-wide physics state that scripts steer; its gravity lives in the physics
// world's gravity record.

#include "game_core/PhysicsState.h"
#include "kqPhys/KqPhysWorld.h"

#include <gtest/gtest.h>

namespace {

TEST(PhysicsState, GravityRoundTripsThroughTheWorldsRecord) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    const float before[3] = {0, 0, 0};
    w.SetGravity(before);
    EXPECT_EQ(yq::PhysicsGetGravity().y, 0.0f);

    yq::PhysicsSetGravity(yq::TVector3<float>(0.0f, -9.81f, 0.0f));
    EXPECT_FLOAT_EQ(yq::PhysicsGetGravity().y, -9.81f);
    const _KqPhysDynamicProps* record = w.FindDynProps(w.gravityIndex);
    ASSERT_NE(record, nullptr);
    EXPECT_FLOAT_EQ(record->invInertia[1], -9.81f);
    EXPECT_FLOAT_EQ(record->invInertia[3], 9.81f);  // its length

    // What the physics writes, scripts read.
    const float g[3] = {1.0f, 2.0f, -2.0f};
    w.SetGravity(g);
    EXPECT_FLOAT_EQ(yq::PhysicsGetGravity().z, -2.0f);
    EXPECT_FLOAT_EQ(record->invInertia[3], 3.0f);
    w.SetGravity(before);
}

} // namespace
