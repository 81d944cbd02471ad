/*
 * Creates the shared clock on first use and zeroes its scene-relative counters on request.
 */
#include "Core/Script/FrameClock.h"

namespace yq {

FrameClock& GetFrameClock() {
    static FrameClock clock;
    return clock;
}

void FrameClock::ResetSceneTime() {
    time = 0.0;
    realTime = 0.0;
    frame = 0;
    fixedRemainder = 0.0;
    fixedTime = 0.0;
    fixedFrame = 0;
}

} // namespace yq
