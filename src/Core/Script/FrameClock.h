#pragma once
// The process-wide frame clock: the frame times that every subsystem and every script
// (through the Lua Time table) reads. Touched only on the frame thread. The application
// shell advances it each frame; the scripting runtime reads it and writes timeScale.

#include <cstdint>

namespace yq {

struct FrameClock {
    double frameBegin = 0;
    bool firstFrame = true;
    double renderStart = 0;
    double renderToEnd = 0;
    double realDeltaTime = 0;     // seconds since the previous frame start
    double appTime = 0;           // sum of real deltas
    std::int64_t appFrame = 0;    // finished frames
    double timeScale = 1.0;
    double deltaTime = 0;         // unscaledDeltaTime * timeScale
    double time = 0;              // sum of deltaTime since the scene start
    double unscaledDeltaTime = 0; // realDeltaTime clamped to at most 0.1
    double realTime = 0;
    std::int64_t frame = 0;       // frames since the scene start
    double fixedDeltaTime = 1.0 / 60.0;
    double fixedRemainder = 0;
    double fixedFPS = 60.0;
    double fixedTime = 0;
    std::int64_t fixedFrame = 0;
    std::int32_t fixedUpdatesThisFrame = 0;
    bool lastStep = false;
    double frameTimeEstimate = 0;

    // Scene restart (a scene load or a Lua reload): simulated time, real time, frame and
    // fixed counters to 0; the application time and frame, the time scale and the
    // deltas keep running.
    void ResetSceneTime();
};

// The one process-wide instance.
FrameClock& GetFrameClock();

} // namespace yq
