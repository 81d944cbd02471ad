#include "game_core/PhysicsState.h"

#include "kqPhys/KqPhysWorld.h"
#include "kq_t/KqTimer.h"

namespace yq {

namespace {

// Written and read on the thread of the update phase only. Pausing is the paused bit
// of the physics stopwatch; the gravity lives in the physics world's gravity record,
// where the physics reads it.
float& Speed() {
    static float speed = 1.0f;
    return speed;
}

} // namespace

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

float GetSimulationSpeed() { return Speed(); }
void SetSimulationSpeed(float speed) { Speed() = speed; }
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
