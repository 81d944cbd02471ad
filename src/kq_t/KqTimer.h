#pragma once
// Stopwatches and clock reads of the older voxel modules, measured from the process
// start instant (yq::ProcessStartTime) on the steady clock.
//
// A _KqTimer starts on construction; Update() refreshes its elapsed ticks and
// microseconds. Ticks are nanoseconds once the process-wide timer settings have
// switched to nanosecond resolution, which happens at the first timer start or the
// first KqNowUs and is never undone (before it, ticks are milliseconds).
//
// KqTimerRegistry() is the process-wide table of pooled timers that the world scene
// and the project core read by id; it is released by the older modules' shutdown and
// again (finding it empty) at process exit.

#include "kq_t/SlotArray.h"
#include "kq_t/TStr2.h"

#include <cstdint>

class _KqTimer {
public:
    static constexpr std::uint32_t kStarted = 1u << 0;
    static constexpr std::uint32_t kPaused = 1u << 1;

    _KqTimer();
    ~_KqTimer();
    _KqTimer(const _KqTimer&) = delete;
    _KqTimer& operator=(const _KqTimer&) = delete;

    // Starts the timer when it is not started, then refreshes the elapsed values.
    void Update();
    // Freezes the elapsed ticks; no effect on a paused timer.
    void Pause();
    // Continues a paused timer from its frozen value; no effect on a running timer.
    void Resume();
    // Adds that many microseconds to the timer (positive: it reads more).
    void Shift(std::int64_t microseconds);
    // Copies start, elapsed, paused elapsed and elapsed microseconds; flags and label stay.
    void CopyTiming(const _KqTimer& other);

    std::uint32_t flags = 0;
    TStr2 label;
    std::int64_t start = 0;
    std::int64_t elapsed = 0;
    std::int64_t pausedElapsed = 0;
    std::int64_t elapsedUs = 0;
};

// Nanoseconds since the process start instant.
std::uint64_t KqNowNs();
// Milliseconds since the process start instant (saturates after about 24.8 days).
std::int32_t KqNowMs();
// Microseconds since the process start instant; performs the resolution switch.
std::int64_t KqNowUs();

// The process-wide timer settings.
bool KqTimerNanosecondResolution();
std::int64_t KqTimerTicksPerSecond();
double KqTimerSecondsPerTick();

// Frees the timer's label (the registry calls it before returning a timer to its pool).
void ReleasePooledMembers(_KqTimer& timer);

PooledSlotTable<_KqTimer>& KqTimerRegistry();
