/*
 * Reads the steady clock relative to process start and builds stopwatches on it. Starting a timer
 * moves the whole process to nanosecond ticks, so a running timer gets its elapsed time by
 * subtracting a fixed start tick. Pausing stores that difference, and resuming moves the start
 * forward by the time spent paused.
 */
#include "kq_t/KqTimer.h"

#include "Core/Thread/AppTime.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// The process-wide settings. The switch writes the same values every time, so timers
// started on several threads at once may each perform it; atomics keep that clean.
std::atomic<std::int64_t> gTicksPerSecond{0};
std::atomic<bool> gNanosecondResolution{false};
std::atomic<bool> gSwitched{false};

void SwitchToNanoseconds() {
    if (gSwitched.load(std::memory_order_acquire)) return;
    gTicksPerSecond.store(1000000000, std::memory_order_relaxed);
    gNanosecondResolution.store(true, std::memory_order_relaxed);
    // Stored last with release order, so a thread taking the early return above also sees the two
    // values before it.
    gSwitched.store(true, std::memory_order_release);
}

std::int64_t SinceStartNs() { return yq::SteadyNowNs() - yq::ProcessStartTime(); }

std::int64_t NowTicks() {
    return gNanosecondResolution.load(std::memory_order_acquire) ? std::int64_t(KqNowNs())
                                                                 : std::int64_t(KqNowMs());
}

bool Ns() { return gNanosecondResolution.load(std::memory_order_acquire); }

} // namespace

std::uint64_t KqNowNs() {
    const double d = double(SinceStartNs()) / 1e9 * 1e9;
    // Converting a negative double to an unsigned integer is undefined, so readings at or below
    // zero become 0.
    return d <= 0.0 ? 0 : std::uint64_t(d);
}

std::int32_t KqNowMs() {
    const double ms = double(SinceStartNs()) / 1e9 * 1000.0;
    if (ms >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(ms);
}

std::int64_t KqNowUs() {
    // Without the switch, KqTimerSecondsPerTick could still answer 1e-3 for a count that is in
    // nanoseconds.
    SwitchToNanoseconds();
    return std::int64_t(double(KqNowNs()) * KqTimerSecondsPerTick() * 1000000.0);
}

bool KqTimerNanosecondResolution() { return Ns(); }
std::int64_t KqTimerTicksPerSecond() { return gTicksPerSecond.load(std::memory_order_relaxed); }

double KqTimerSecondsPerTick() {
    // Before the switch ticks are milliseconds.
    if (!Ns()) return 1e-3;
    return 1.0 / double(std::max<std::int64_t>(KqTimerTicksPerSecond(), 1));
}

_KqTimer::_KqTimer() {
    label.index = 0; // a zero-filled label: no entry
    Update();
}

_KqTimer::~_KqTimer() { label.Free(); }

void _KqTimer::Update() {
    if (!(flags & kStarted)) {
        SwitchToNanoseconds();
        start = NowTicks();
        elapsed = 0;
        flags = (flags & ~kPaused) | kStarted;
    }
    std::int64_t d;
    if (flags & kPaused) {
        d = pausedElapsed;
    } else if (Ns()) {
        d = NowTicks() - start;
    } else {
        const std::int64_t now = NowTicks();
        d = elapsed + now - start;
        start = now;
    }
    elapsed = d;
    elapsedUs = Ns() ? d / 1000 : std::int64_t(double(d) * 1000000.0 * KqTimerSecondsPerTick());
}

void _KqTimer::Pause() {
    if (flags & kPaused) return;
    const std::int64_t now = NowTicks();
    pausedElapsed = Ns() ? now - start : elapsed + now - start;
    flags |= kPaused;
}

void _KqTimer::Resume() {
    if (!(flags & kPaused)) return;
    flags &= ~kPaused;
    const std::int64_t now = NowTicks();
    const std::int64_t delta = now - pausedElapsed - start;
    elapsed += delta;
    // Example: start 100, paused at 160, keeps 60. Resumed at 500, start becomes 440, so a reading
    // at 510 gives 70 and the 340 ticks of pause are left out.
    start = now - pausedElapsed;
}

void _KqTimer::Shift(std::int64_t us) {
    if (Ns()) {
        // An earlier start reads as more time: 500 us moves it back by 500000 ns. elapsedUs
        // changes as well, so it shows the shift before the next Update.
        start -= std::int64_t(double(KqTimerTicksPerSecond()) * double(us) / 1000000.0);
        elapsedUs += us;
    } else {
        elapsedUs += us;
        start -= us / 1000;
    }
}

void _KqTimer::CopyTiming(const _KqTimer& other) {
    // Because the flags stay, a paused receiver reads the copied pausedElapsed, while a running
    // one counts from the copied start.
    start = other.start;
    elapsed = other.elapsed;
    pausedElapsed = other.pausedElapsed;
    elapsedUs = other.elapsedUs;
}

void ReleasePooledMembers(_KqTimer& timer) { timer.label.Free(); }

PooledSlotTable<_KqTimer>& KqTimerRegistry() {
    // Released at process exit; whatever the shutdown left is returned to the pool.
    static LockedObjectList<_KqTimer> registry;
    return registry;
}
