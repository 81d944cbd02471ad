#include "Studio/App/MainThreadWatchdog.h"

#include <algorithm>

namespace yq::studio {

bool WatchdogCheckDue(WatchdogState& state, double now) {
    if (state.nextCheck > now)
        return false;
    state.nextCheck = now + 1.0;
    return true;
}

std::optional<double> WatchdogEvaluate(WatchdogState& state, double now, double stepStart, double resumeTime) {
    double stuck = now - std::max(stepStart, resumeTime);
    if (!(stuck > 0.0))
        stuck = 0.0; // also while the resume time is infinite
    if (stuck > state.stuckLimit) {
        if (!state.armed)
            return std::nullopt;
        state.armed = false;
        return stuck;
    }
    state.armed = true;
    return std::nullopt;
}

} // namespace yq::studio
