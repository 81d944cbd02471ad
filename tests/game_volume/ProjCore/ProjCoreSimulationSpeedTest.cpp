// The project core's physics-step settings hold the one process-wide simulation speed:
// the scene model's "simulationSpeed" setting and the core's field are the same value.
#include "game_volume/kqProjCore.h"

#include "game_core/PhysicsState.h"

#include <gtest/gtest.h>

namespace {

TEST(ProjCoreSimulationSpeed, TheSpeedSettingIsTheCoresPhysicsStepSpeed) {
    _KqProjCore& core = GetProjCore();
    EXPECT_FLOAT_EQ(core.physicsStep.simulationSpeed, yq::GetSimulationSpeed());
    for (const float speed : {2.5f, 0.25f, 1.0f}) {
        yq::SetSimulationSpeed(speed);
        EXPECT_FLOAT_EQ(core.physicsStep.simulationSpeed, speed) << speed;
        EXPECT_FLOAT_EQ(yq::GetSimulationSpeed(), speed) << speed;
    }
}

}  // namespace
