#include "Studio/App/FrameThrottle.h"

#include "Core/CommandLine.h"

#include <algorithm>

namespace yq::studio {

namespace {
// The sleep ends this much early to leave room for the timer's wake-up latency.
constexpr double kWakeEarly = 0.001;
constexpr double kNoteInterval = 20.0;
} // namespace

ThrottleCaps ThrottleCaps::Read(const CommandLine& cl) {
    ThrottleCaps c;
    c.maxNullrendererServerFps = std::max(0, cl.GetOptionInt("max-nullrenderer-server-fps", 30));
    c.idleNullrendererServerFps = std::max(0, cl.GetOptionInt("idle-nullrenderer-server-fps", 10));
    c.maxRenderingServerFps = std::max(0, cl.GetOptionInt("max-rendering-server-fps", 30));
    c.maxClientFps = std::max(0, cl.GetOptionInt("max-client-fps", 0));
    return c;
}

std::int32_t ChooseThrottleCap(const ThrottleCaps& caps, bool clientSupport, bool serverSupport,
                               std::int32_t backendType, std::uint32_t connectedClients) {
    if (clientSupport || !serverSupport)
        return caps.maxClientFps;
    if (backendType == 1)
        return connectedClients > 0 ? caps.maxNullrendererServerFps : caps.idleNullrendererServerFps;
    return caps.maxRenderingServerFps;
}

double ThrottlePeriod(std::int32_t optionCap, std::int32_t argumentCap) {
    const double a = optionCap > 0 ? 1.0 / optionCap : 0.0;
    const double b = argumentCap > 0 ? 1.0 / argumentCap : 0.0;
    return std::max(a, b);
}

FrameThrottle::FrameThrottle(Clock clock, Sleeper sleeper) : clock_(std::move(clock)), sleeper_(std::move(sleeper)) {}

FrameThrottle::Outcome FrameThrottle::Run(std::int32_t optionCap, std::int32_t argumentCap) {
    Outcome o;
    const double now = clock_();
    if (!started_) {
        started_ = true;
        lastExit_ = now;
    }
    o.elapsed = now - lastExit_;
    lastExit_ = now;
    o.period = ThrottlePeriod(optionCap, argumentCap);
    o.remaining = o.period - o.elapsed;
    if (o.period > 0.0 && o.remaining > 0.0) {
        sleeper_(o.remaining - kWakeEarly);
        lastExit_ = clock_();
        o.slept = true;
        if (firstDelayPending_) {
            firstDelayPending_ = false;
            o.firstDelay = true;
        }
    }
    return o;
}

bool FrameThrottle::ClampNoteDue(double now) {
    if (!noteStarted_) {
        noteStarted_ = true;
        lastNote_ = now - kNoteInterval;
    }
    if (now - lastNote_ < kNoteInterval)
        return false;
    lastNote_ = now;
    return true;
}

} // namespace yq::studio
