#pragma once
// SDL for the tests of this folder: the joystick and gamepad subsystems always,
// video only where a display exists (the test command runs under xvfb-run).

#include "Core/System/SDLPlatform.h"

#include <cstdlib>

namespace yqtest {

inline bool SdlJoysticks() {
    static const bool ok = yq::sdl::Init(yq::sdl::INIT_EVENTS | yq::sdl::INIT_JOYSTICK | yq::sdl::INIT_GAMEPAD);
    return ok;
}

inline bool SdlVideo() {
    static const bool ok = std::getenv("DISPLAY") && yq::sdl::Init(yq::sdl::INIT_VIDEO | yq::sdl::INIT_EVENTS);
    return ok;
}

// Drains SDL's queue so one test's events do not reach the next.
inline void DrainEvents() {
    yq::sdl::Event e;
    while (yq::sdl::PollEvent(&e)) {
    }
}

} // namespace yqtest
