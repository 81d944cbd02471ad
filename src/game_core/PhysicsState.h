#pragma once
// The process-wide state of the physics simulation that scripts steer (the scene's
// "simulationPaused", "simulationSpeed" and "gravity"): paused is the physics
// stopwatch's paused bit, the speed a plain factor that elapsed time is multiplied
// by (the physics-step settings' simulationSpeed), the gravity the physics world's
// gravity record.

#include "Core/Script/Math/TVector3.h"

class _KqTimer;
struct PhysicsStepSettings;

namespace yq {

// The physics stopwatch; pausing the simulation pauses it.
_KqTimer& PhysicsStopwatch();

// The process's one set of physics-step settings: mode 0, a fixed step of 40000
// microseconds, simulation speed 1, timer slots -1. The project core holds it as its
// physicsStep, and the speed's get/set pair below works on its simulationSpeed.
PhysicsStepSettings& PhysicsStep();

bool IsSimulationPaused();
// No change when already in that state; otherwise the stopwatch pauses or resumes.
void SetSimulationPaused(bool paused);
float GetSimulationSpeed();
void SetSimulationSpeed(float speed);
// Zero until someone sets it; (0, 0, 0) when the world has no gravity record.
TVector3<float> GetLegacyGravity();
void SetLegacyGravity(const TVector3<float>& gravity);

} // namespace yq
