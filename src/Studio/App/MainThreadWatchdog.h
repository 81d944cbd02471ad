#pragma once
// The main-thread watchdog's checks. The watchdog thread polls four times a second
// and checks once a second how long the main thread has been on its current step
// (the last named statistics timer it started); a step longer than the limit is
// reported once, and the report re-arms when a check finds the thread below the
// limit again.
//
// The checks are pure: the caller hands in the times, so tests drive them with any
// clock. Studio::WatchdogPoll runs them on the "watch_dog_dispatcher" thread.

#include <optional>

namespace yq::studio {

struct WatchdogState {
    double stuckLimit = 40.0; // seconds ("main-thread-stuck-time")
    double nextCheck = 0.0;   // seconds since process start
    bool armed = true;
};

// True when a check is due at `now`; then the next one is due a second later.
bool WatchdogCheckDue(WatchdogState& state, double now);

// The stuck time to report, or nothing. `stepStart` is when the main thread began
// its current step; `resumeTime` is when the watchdog may start counting again
// (infinite while the application is in the background or shutting down).
std::optional<double> WatchdogEvaluate(WatchdogState& state, double now, double stepStart, double resumeTime);

} // namespace yq::studio
