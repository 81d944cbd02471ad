/*
 * Holds the frame rate down by sleeping until a deadline on the application clock.
 * ThrottleCaps::Read gathers the limits, ChooseThrottleCap picks one for the current role, and
 * FrameThrottle::Run turns it into a wait, remembering where the last frame's share ended.
 */
#include "Studio/App/FrameThrottle.h"

#include "Core/CommandLine.h"
#include "Core/Thread/AppTime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace yq::studio {

namespace {
constexpr double kNoteInterval = 20.0;
} // namespace

void SleepUntilAppTime(double deadline) {
    if (!(deadline > GetAppTime()))
        return;
    // The application clock is the steady clock, which is CLOCK_MONOTONIC here.
    const std::int64_t ns = ProcessStartTime() + std::int64_t(std::llround(deadline * 1e9));
    timespec target{};
    target.tv_sec = time_t(ns / 1000000000);
    target.tv_nsec = long(ns % 1000000000);
    // The deadline is absolute, so a sleep broken by a signal resumes without growing longer.
    // clock_nanosleep returns its error code directly, and any other error ends the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
    }
}

// Negative options become 0, which ThrottlePeriod treats as no cap.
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
    // The longer period wins, so the stricter cap applies: 30 and 60 give 1/30 s. Two caps of 0
    // give 0, meaning no wait.
    return std::max(a, b);
}

// Both must use the same time base, because Run passes the sleeper a deadline computed from the
// clock.
FrameThrottle::FrameThrottle(Clock clock, Sleeper sleeper) : clock_(std::move(clock)), sleeper_(std::move(sleeper)) {}

FrameThrottle::Outcome FrameThrottle::Run(std::int32_t optionCap, std::int32_t argumentCap) {
    Outcome o;
    const double now = clock_();
    if (!started_) {
        started_ = true;
        lastExit_ = now;
    }
    o.elapsed = now - lastExit_;
    o.period = ThrottlePeriod(optionCap, argumentCap);
    o.remaining = o.period - o.elapsed;
    // With a cap of 10, a last exit at 5.0 and now at 5.04, this sleeps until 5.1.
    if (o.period > 0.0 && o.remaining > 0.0) {
        const double deadline = lastExit_ + o.period;
        sleeper_(deadline);
        // The grid goes on from the deadline: time the sleep overslept is taken from
        // the next frame's share instead of being added to every frame.
        lastExit_ = deadline;
        o.slept = true;
        if (firstDelayPending_) {
            firstDelayPending_ = false;
            o.firstDelay = true;
        }
    } else {
        // A late or uncapped frame restarts the grid at now, so lost time is not made up by a
        // burst of short frames.
        lastExit_ = now;
    }
    return o;
}

bool FrameThrottle::ClampNoteDue(double now) {
    if (!noteStarted_) {
        noteStarted_ = true;
        // Dated back one interval so that the first call is due: at 7 the last note counts as -13.
        lastNote_ = now - kNoteInterval;
    }
    if (now - lastNote_ < kNoteInterval)
        return false;
    lastNote_ = now;
    return true;
}

} // namespace yq::studio
