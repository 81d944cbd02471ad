// The one-time switch of the timer settings, observed in a process of its own (this
// binary holds nothing else), so no timer has started before.
#include "kq_t/KqTimer.h"

#include <gtest/gtest.h>

namespace {

TEST(KqTimerSwitch, FirstClockReadInMicrosecondsSwitchesToNanoseconds) {
    ASSERT_FALSE(KqTimerNanosecondResolution());
    EXPECT_EQ(KqTimerTicksPerSecond(), 0);
    const std::int64_t us = KqNowUs();
    EXPECT_GE(us, 0);
    EXPECT_TRUE(KqTimerNanosecondResolution());
    EXPECT_EQ(KqTimerTicksPerSecond(), 1000000000);
    EXPECT_DOUBLE_EQ(KqTimerSecondsPerTick(), 1e-9);

    _KqTimer t; // started after the switch: its ticks are nanoseconds
    t.Update();
    EXPECT_EQ(t.elapsedUs, t.elapsed / 1000);
    // The timer's start is on the nanosecond clock, close to KqNowNs.
    EXPECT_LE(std::uint64_t(t.start), KqNowNs());
    EXPECT_GE(std::uint64_t(t.start) + 1000000000ull, KqNowNs());
}

} // namespace
