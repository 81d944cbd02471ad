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
// The same in microseconds, milliseconds and seconds, for intervals and deadlines.
inline std::int64_t SteadyNowUs() { return SteadyNowNs() / 1000; }
inline std::int64_t SteadyNowMs() { return SteadyNowNs() / 1000000; }
inline double SteadyNowSeconds() { return double(SteadyNowNs()) * 1e-9; }

// Seconds since the process start; never negative, never decreasing.
double GetAppTime();

// Writes the current application time into `out`.
inline void StoreAppTime(double& out) { out = GetAppTime(); }

// Measures a scope: at its end, when `start` is not 0 (0: the measurement is off),
// `target` receives the application time elapsed since `start`, on every way out.
class ElapsedTimeScope {
public:
    ElapsedTimeScope(double& target, double start) : target_(target), start_(start) {}
    ~ElapsedTimeScope() {
        if (start_ != 0.0)
            target_ = GetAppTime() - start_;
    }
    ElapsedTimeScope(const ElapsedTimeScope&) = delete;
    ElapsedTimeScope& operator=(const ElapsedTimeScope&) = delete;

private:
    double& target_;
    double start_;
};

// Sets a flag back to false when the scope ends, on every way out.
class ClearFlagOnExit {
public:
    explicit ClearFlagOnExit(bool& flag) : flag_(flag) {}
    ~ClearFlagOnExit() { flag_ = false; }
    ClearFlagOnExit(const ClearFlagOnExit&) = delete;
    ClearFlagOnExit& operator=(const ClearFlagOnExit&) = delete;

private:
    bool& flag_;
};

// The current local time as "%Y-%m-%d-%H-%M-%S" (for example 2026-01-30-14-05-09).
std::string GetTimestampText();
// The same for a given time.
std::string GetTimestampText(std::time_t when);

} // namespace yq
