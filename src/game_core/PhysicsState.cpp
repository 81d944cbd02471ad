#include "game_core/PhysicsState.h"

#include "kqPhys/KqPhysWorld.h"

namespace yq {

namespace {

// Written and read on the thread of the update phase only. The gravity lives in the
// physics world's gravity record, where the physics reads it.
struct PhysicsState {
    bool paused = false;
    float speed = 1.0f;
};

PhysicsState& State() {
    static PhysicsState state;
    return state;
}

} // namespace

bool PhysicsIsPaused() { return State().paused; }

void PhysicsSetPaused(bool paused) {
    if (State().paused != paused)
        State().paused = paused;
}

float PhysicsGetSimulationSpeed() { return State().speed; }
void PhysicsSetSimulationSpeed(float speed) { State().speed = speed; }
TVector3<float> PhysicsGetGravity() {
    float g[3];
    GetKqPhysWorld()->GetGravity(g);
    return TVector3<float>(g[0], g[1], g[2]);
}

void PhysicsSetGravity(const TVector3<float>& gravity) {
    const float g[3] = {gravity.x, gravity.y, gravity.z};
    GetKqPhysWorld()->SetGravity(g);
}

} // namespace yq
