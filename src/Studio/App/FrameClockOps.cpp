#include "Studio/App/FrameClockOps.h"

#include <algorithm>

namespace yq::FrameClockOps {

void BeginFrame(FrameClock& c, double now) {
    double real;
    if (c.firstFrame) {
        c.firstFrame = false;
        real = kFallbackDeltaTime;
    } else {
        real = now - c.frameBegin;
    }
    if (real < 0.0)
        real = kFallbackDeltaTime; // a clock anomaly
    c.realDeltaTime = real;
    c.frameBegin = now;
    c.unscaledDeltaTime = std::min(real, kMaxDeltaTime);
    c.deltaTime = c.unscaledDeltaTime * c.timeScale;
    c.fixedUpdatesThisFrame = 0;
    c.frameTimeEstimate = real + c.realTime;
}

void MarkRenderStart(FrameClock& c, double now) {
    c.renderStart = now;
    if (c.renderToEnd > 0.0)
        c.frameTimeEstimate = now - c.frameBegin + c.renderToEnd;
}

void EndFrame(FrameClock& c, double now) {
    c.time += c.deltaTime;
    c.appFrame += 1;
    c.frame += 1;
    c.realTime += c.realDeltaTime;
    c.appTime += c.realDeltaTime;
    c.renderToEnd = now - c.renderStart;
}

bool IsFixedStepDue(FrameClock& c) {
    // A step of no length (or not a number) would never move the fixed time on: the
    // loop that asks this would never end. Such a clock runs no fixed steps.
    if (!(c.fixedDeltaTime > 0.0)) {
        c.lastStep = true;
        c.fixedRemainder = 0.0;
        return false;
    }
    const double next = c.fixedTime + c.fixedDeltaTime;
    const double end = c.time + c.deltaTime;
    c.lastStep = c.fixedDeltaTime + next > end;
    if (end >= next) {
        c.fixedRemainder = 0.0;
        return true;
    }
    c.fixedRemainder = c.fixedDeltaTime - (next - end);
    return false;
}

void AdvanceFixedStep(FrameClock& c) {
    c.fixedTime += c.fixedDeltaTime;
    c.fixedFrame += 1;
    c.fixedUpdatesThisFrame += 1;
}

} // namespace yq::FrameClockOps
