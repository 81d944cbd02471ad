// The process-wide physics state that scripts steer; its gravity lives in the physics
// world's gravity record.

#include "game_core/PhysicsState.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/KqTimer.h"

#include <gtest/gtest.h>

namespace {

TEST(PhysicsState, GravityRoundTripsThroughTheWorldsRecord) {
    // The world is shared by the process, so gravity is set to zero here and again at the end.
    _KqPhysWorld& w = *GetKqPhysWorld();
    const float before[3] = {0, 0, 0};
    w.SetGravity(before);
    EXPECT_EQ(yq::GetLegacyGravity().y, 0.0f);

    yq::SetLegacyGravity(yq::TVector3<float>(0.0f, -9.81f, 0.0f));
    EXPECT_FLOAT_EQ(yq::GetLegacyGravity().y, -9.81f);
    const _KqPhysDynamicProps* record = w.FindDynProps(w.gravityIndex);
    ASSERT_NE(record, nullptr);
    // The gravity record keeps the vector in invInertia[0..2] and its length in [3].
    EXPECT_FLOAT_EQ(record->invInertia[1], -9.81f);
    EXPECT_FLOAT_EQ(record->invInertia[3], 9.81f);  // its length

    // What the physics writes, scripts read.
    const float g[3] = {1.0f, 2.0f, -2.0f};
    w.SetGravity(g);
    EXPECT_FLOAT_EQ(yq::GetLegacyGravity().z, -2.0f);
    // sqrt(1 + 4 + 4) = 3. The pointer was fetched before this SetGravity, so the record must be
    // updated in place and not replaced.
    EXPECT_FLOAT_EQ(record->invInertia[3], 3.0f);
    w.SetGravity(before);
}

} // namespace

namespace {

TEST(PhysicsState, PauseIsTheStopwatchsPausedBit) {
    // A reference to the shared stopwatch, so the setter's effect on its flags shows up here
    // directly.
    _KqTimer& t = yq::PhysicsStopwatch();
    yq::SetSimulationPaused(false);
    t.Update();
    EXPECT_FALSE(yq::IsSimulationPaused());
    yq::SetSimulationPaused(true);
    EXPECT_TRUE(yq::IsSimulationPaused());
    EXPECT_NE(t.flags & _KqTimer::kPaused, 0u);
    t.Update();
    // Taken after an Update in the paused state; a repeated pause must not toggle the bit and let
    // time run on.
    const std::int64_t frozen = t.elapsed;
    yq::SetSimulationPaused(true);  // the state it already has: nothing changes
    t.Update();
    EXPECT_EQ(t.elapsed, frozen);
    yq::SetSimulationPaused(false);
    EXPECT_FALSE(yq::IsSimulationPaused());
    EXPECT_EQ(t.flags & _KqTimer::kPaused, 0u);
}

TEST(PhysicsState, SpeedIsAPlainStoredFactor) {
    // Zero is stored like the others, not raised to a minimum. The list ends with 1, which is what
    // later tests in the process find.
    for (const float s : {0.0f, 0.5f, 5.0f, 1.0f}) {
        yq::SetSimulationSpeed(s);
        EXPECT_EQ(yq::GetSimulationSpeed(), s);
    }
}

} // namespace
