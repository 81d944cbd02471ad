#pragma once
// The frame clock's operations: the shell advances the process-wide FrameClock
// (Core/Script/FrameClock.h) once per frame and runs the fixed steps from it.
// `now` is the steady-clock time since process start in seconds (GetAppTime), so
// tests can drive the clock with any time source.
//
// Per frame: BeginFrame (frame start), MarkRenderStart (render phase),
// IsFixedStepDue / AdvanceFixedStep (update phase), EndFrame (frame end). The scene
// restart is the clock's own FrameClock::ResetSceneTime.

#include "Core/Script/FrameClock.h"

namespace yq::FrameClockOps {

// The longest frame simulated time follows; longer frames are clamped to it.
inline constexpr double kMaxDeltaTime = 0.1;
// The real delta of the first frame, and of a frame whose clock went backwards.
inline constexpr double kFallbackDeltaTime = 0.01;

void BeginFrame(FrameClock& clock, double now);
void MarkRenderStart(FrameClock& clock, double now);
void EndFrame(FrameClock& clock, double now);
// True while another fixed step fits into simulated time up to the end of this
// frame (time + deltaTime); sets the last-step byte and the fixed remainder.
bool IsFixedStepDue(FrameClock& clock);
void AdvanceFixedStep(FrameClock& clock);

} // namespace yq::FrameClockOps
