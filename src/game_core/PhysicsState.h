#pragma once
// The process-wide state of the physics simulation that scripts steer: paused, the
// speed multiplier and the gravity (kept in the physics world's gravity record). The
// physics modules read it each step.

#include "Core/Script/Math/TVector3.h"

namespace yq {

bool PhysicsIsPaused();
// No change when already in that state.
void PhysicsSetPaused(bool paused);
float PhysicsGetSimulationSpeed();
void PhysicsSetSimulationSpeed(float speed);
// Zero until someone sets it; (0, 0, 0) when the world has no gravity record.
TVector3<float> PhysicsGetGravity();
void PhysicsSetGravity(const TVector3<float>& gravity);

} // namespace yq
