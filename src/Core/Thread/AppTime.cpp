#include "Core/Thread/AppTime.h"

#include <chrono>

namespace yq {
namespace {
// Initialised in the first static-initialisation phase that touches it: a
// function-local static would race with other static initialisers' first reads.
const std::int64_t g_processStart = SteadyNowNs();
} // namespace

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t ProcessStartTime() { return g_processStart; }

double GetAppTime() { return double(SteadyNowNs() - g_processStart) * 1e-9; }

} // namespace yq
