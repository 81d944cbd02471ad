// The process-wide physics state that scripts steer; its gravity lives in the physics
// world's gravity record.

#include "game_core/PhysicsState.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/KqTimer.h"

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

namespace {

TEST(PhysicsState, PauseIsTheStopwatchsPausedBit) {
    _KqTimer& t = yq::PhysicsStopwatch();
    yq::PhysicsSetPaused(false);
    t.Update();
    EXPECT_FALSE(yq::PhysicsIsPaused());
    yq::PhysicsSetPaused(true);
    EXPECT_TRUE(yq::PhysicsIsPaused());
    EXPECT_NE(t.flags & _KqTimer::kPaused, 0u);
    t.Update();
    const std::int64_t frozen = t.elapsed;
    yq::PhysicsSetPaused(true);  // the state it already has: nothing changes
    t.Update();
    EXPECT_EQ(t.elapsed, frozen);
    yq::PhysicsSetPaused(false);
    EXPECT_FALSE(yq::PhysicsIsPaused());
    EXPECT_EQ(t.flags & _KqTimer::kPaused, 0u);
}

TEST(PhysicsState, SpeedIsAPlainStoredFactor) {
    for (const float s : {0.0f, 0.5f, 5.0f, 1.0f}) {
        yq::PhysicsSetSimulationSpeed(s);
        EXPECT_EQ(yq::PhysicsGetSimulationSpeed(), s);
    }
}

} // namespace
