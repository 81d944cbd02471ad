#include "game_core/PhysicsState.h"

#include "game_core/ToolPresets.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/KqTimer.h"

namespace yq {

namespace {

// Written and read on the thread of the update phase only. Pausing is the paused bit
// of the physics stopwatch; the gravity lives in the physics world's gravity record,
// where the physics reads it. Constant-initialised, so it holds its start values
// before any code runs, and its users may come and go in any order.
constinit PhysicsStepSettings gPhysicsStep{0u, 40000, 1.0f, {-1, -1, -1}, false};

} // namespace

PhysicsStepSettings& PhysicsStep() { return gPhysicsStep; }

_KqTimer& PhysicsStopwatch() {
    static _KqTimer timer;
    return timer;
}

bool IsSimulationPaused() { return (PhysicsStopwatch().flags & _KqTimer::kPaused) != 0; }

void SetSimulationPaused(bool paused) {
    if (IsSimulationPaused() == paused)
        return;
    if (paused)
        PhysicsStopwatch().Pause();
    else
        PhysicsStopwatch().Resume();
}

float GetSimulationSpeed() { return gPhysicsStep.simulationSpeed; }
void SetSimulationSpeed(float speed) { gPhysicsStep.simulationSpeed = speed; }
TVector3<float> GetLegacyGravity() {
    float g[3];
    GetKqPhysWorld()->GetGravity(g);
    return TVector3<float>(g[0], g[1], g[2]);
}

void SetLegacyGravity(const TVector3<float>& gravity) {
    const float g[3] = {gravity.x, gravity.y, gravity.z};
    GetKqPhysWorld()->SetGravity(g);
}

} // namespace yq
