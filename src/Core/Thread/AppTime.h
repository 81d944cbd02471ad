#pragma once
// The application clock: seconds since the process started, on the steady clock;
// and a local-time stamp text for names of folders.

#include <cstdint>
#include <ctime>
#include <string>

namespace yq {

// Steady-clock nanoseconds at process start, taken during static initialisation
// before any other code runs; never changed afterwards.
std::int64_t ProcessStartTime();

// Steady-clock nanoseconds now.
std::int64_t SteadyNowNs();

// Seconds since the process start; never negative, never decreasing.
double GetAppTime();

// The current local time as "%Y-%m-%d-%H-%M-%S" (for example 2026-01-30-14-05-09).
std::string GetTimestampText();
// The same for a given time.
std::string GetTimestampText(std::time_t when);

} // namespace yq
