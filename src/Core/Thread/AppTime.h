#pragma once
// The application clock: seconds since the process started, on the steady clock.

#include <cstdint>

namespace yq {

// Steady-clock nanoseconds at process start, taken during static initialisation
// before any other code runs; never changed afterwards.
std::int64_t ProcessStartTime();

// Steady-clock nanoseconds now.
std::int64_t SteadyNowNs();

// Seconds since the process start; never negative, never decreasing.
double GetAppTime();

} // namespace yq
