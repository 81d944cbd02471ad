// The main-thread watchdog's checks with explicit times.

#include "Studio/App/MainThreadWatchdog.h"

#include <gtest/gtest.h>

#include <limits>

namespace yq::studio {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Polls four times a second from `from` to `to` for a step started at `stepStart`;
// returns the stuck times reported.
std::vector<double> Poll(WatchdogState& s, double from, double to, double stepStart, double resume = 0.0) {
    std::vector<double> reports;
    for (double now = from; now <= to + 1e-9; now += 0.25)
        if (WatchdogCheckDue(s, now))
            if (auto stuck = WatchdogEvaluate(s, now, stepStart, resume))
                reports.push_back(*stuck);
    return reports;
}

TEST(WatchdogTest, ChecksAtMostOnceASecond) {
    WatchdogState s;
    s.nextCheck = 11.0;
    EXPECT_FALSE(WatchdogCheckDue(s, 10.5));
    EXPECT_TRUE(WatchdogCheckDue(s, 11.0));
    EXPECT_FALSE(WatchdogCheckDue(s, 11.75));
    EXPECT_TRUE(WatchdogCheckDue(s, 12.0));
}

TEST(WatchdogTest, DefaultLimitReportsA41SecondStepOnce) {
    WatchdogState s; // 40 s
    const std::vector<double> reports = Poll(s, 1.0, 46.0, 1.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_GT(reports[0], 40.0);
    EXPECT_LE(reports[0], 41.0);
    EXPECT_FALSE(s.armed);
}

TEST(WatchdogTest, ReArmsAfterTheThreadCatchesUp) {
    WatchdogState s;
    s.stuckLimit = 2.5;
    EXPECT_EQ(Poll(s, 0.0, 5.0, 0.0).size(), 1u);
    // A new step: the first check below the limit re-arms.
    EXPECT_TRUE(Poll(s, 5.25, 6.0, 5.1).empty());
    EXPECT_TRUE(s.armed);
    // The next stall is reported again.
    EXPECT_EQ(Poll(s, 6.25, 12.0, 5.1).size(), 1u);
}

TEST(WatchdogTest, LimitIsExclusive) {
    WatchdogState s;
    s.stuckLimit = 2.5;
    EXPECT_FALSE(WatchdogEvaluate(s, 12.5, 10.0, 0.0));
    EXPECT_TRUE(WatchdogEvaluate(s, 12.51, 10.0, 0.0));
}

TEST(WatchdogTest, NothingIsReportedInTheBackgroundOrDuringShutdown) {
    WatchdogState s;
    s.stuckLimit = 1.0;
    EXPECT_TRUE(Poll(s, 0.0, 100.0, 0.0, kInf).empty());
    EXPECT_TRUE(s.armed);
}

TEST(WatchdogTest, CountsFromTheReturnToTheForeground) {
    WatchdogState s;
    s.stuckLimit = 3.0;
    // The step began long ago, but the application came back at 50.
    EXPECT_TRUE(Poll(s, 50.0, 53.0, 0.0, 50.0).empty());
    const std::vector<double> reports = Poll(s, 53.25, 55.0, 0.0, 50.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_LT(reports[0], 5.0);
}

TEST(WatchdogTest, StepStartedAfterTheCheckCountsAsZero) {
    WatchdogState s;
    s.stuckLimit = 0.0;
    EXPECT_FALSE(WatchdogEvaluate(s, 10.0, 11.0, 0.0));
    EXPECT_TRUE(s.armed);
}

} // namespace
} // namespace yq::studio
