#include "game_core/PhysicsState.h"

namespace yq {

namespace {

// Written and read on the thread of the update phase only.
struct PhysicsState {
    bool paused = false;
    float speed = 1.0f;
    TVector3<float> gravity{0.0f, 0.0f, 0.0f};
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
TVector3<float> PhysicsGetGravity() { return State().gravity; }
void PhysicsSetGravity(const TVector3<float>& gravity) { State().gravity = gravity; }

} // namespace yq
