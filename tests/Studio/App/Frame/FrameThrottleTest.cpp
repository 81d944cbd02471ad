// Frame-rate throttling with a fake clock: how long each frame end sleeps.

#include "Core/CommandLine.h"
#include "Core/Thread/AppTime.h"
#include "Studio/App/FrameThrottle.h"

#include <gtest/gtest.h>

#include <vector>

namespace yq::studio {
namespace {

// A clock that only moves when told; a sleep ends `wakeLatency` after its deadline,
// as a real timer's does.
class FakeTime {
public:
    double now = 100.0;
    double wakeLatency = 0.0;
    std::vector<double> sleeps;    // how long each sleep lasted
    std::vector<double> deadlines; // what each sleep waited for
    FrameThrottle Make() {
        return FrameThrottle([this] { return now; },
                             [this](double deadline) {
                                 deadlines.push_back(deadline);
                                 sleeps.push_back(deadline + wakeLatency - now);
                                 now = deadline + wakeLatency;
                             });
    }
};

TEST(FrameThrottleTest, ThirtyFpsCapSleepsTheRestOfTheFrame) {
    FakeTime t;
    FrameThrottle throttle = t.Make();
    // The first call starts the period: it sleeps a whole one.
    throttle.Run(30, 0);
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_NEAR(t.sleeps[0], 1.0 / 30.0, 1e-9);
    t.sleeps.clear();
    for (int i = 0; i < 5; ++i) {
        t.now += 0.010; // 10 ms of work
        const FrameThrottle::Outcome o = throttle.Run(30, 0);
        EXPECT_TRUE(o.slept);
    }
    ASSERT_EQ(t.sleeps.size(), 5u);
    // 33.3 ms frames: 10 ms of work, 23.3 ms of sleep.
    for (double s : t.sleeps)
        EXPECT_NEAR(s, 1.0 / 30.0 - 0.010, 1e-9);
}

TEST(FrameThrottleTest, DeadlinesFollowAGridSoWakeLatencyNeverAddsUp) {
    for (const int cap : {30, 60, 144, 240}) {
        FakeTime t;
        t.wakeLatency = 0.0002; // 200 us late on every wake
        FrameThrottle throttle = t.Make();
        throttle.Run(cap, 0);
        const double start = t.deadlines.front();
        for (int i = 0; i < 1000; ++i) {
            t.now += 0.5 / cap; // work of half a period
            throttle.Run(cap, 0);
        }
        // Deadline n lies n periods after the first one, however late each wake was.
        ASSERT_EQ(t.deadlines.size(), 1001u) << cap;
        EXPECT_NEAR(t.deadlines.back() - start, 1000.0 / cap, 1e-6) << cap;
    }
}

TEST(FrameThrottleTest, LongFramesAreNotMadeUpLater) {
    FakeTime t;
    FrameThrottle throttle = t.Make();
    throttle.Run(30, 0);
    t.sleeps.clear();
    t.now += 0.040;
    const FrameThrottle::Outcome o = throttle.Run(30, 0);
    EXPECT_FALSE(o.slept);
    EXPECT_NEAR(o.remaining, 1.0 / 30.0 - 0.040, 1e-9);
    // The next period counts from the end of the long frame.
    t.now += 0.010;
    throttle.Run(30, 0);
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_NEAR(t.sleeps[0], 1.0 / 30.0 - 0.010, 1e-9);
}

TEST(FrameThrottleTest, SleepUntilAppTimeReachesTheDeadline) {
    for (const double ahead : {0.002, 0.010}) {
        const double deadline = GetAppTime() + ahead;
        SleepUntilAppTime(deadline);
        const double woke = GetAppTime();
        EXPECT_GE(woke, deadline);
    }
    const double before = GetAppTime();
    SleepUntilAppTime(before - 1.0); // passed: returns at once
    SleepUntilAppTime(-5.0);
    EXPECT_LT(GetAppTime() - before, 0.5);
}

TEST(FrameThrottleTest, NoCapMeansNoSleep) {
    for (int cap : {0, -5}) {
        FakeTime t;
        FrameThrottle throttle = t.Make();
        for (int i = 0; i < 3; ++i) {
            t.now += 0.001;
            throttle.Run(cap, 0);
        }
        EXPECT_TRUE(t.sleeps.empty()) << cap;
    }
}

TEST(FrameThrottleTest, TheLowerCapWins) {
    EXPECT_DOUBLE_EQ(ThrottlePeriod(60, 30), 1.0 / 30.0);
    EXPECT_DOUBLE_EQ(ThrottlePeriod(20, 0), 1.0 / 20.0);
    EXPECT_DOUBLE_EQ(ThrottlePeriod(0, 50), 1.0 / 50.0);
    EXPECT_DOUBLE_EQ(ThrottlePeriod(-1, 0), 0.0);
}

TEST(FrameThrottleTest, OnlyTheFirstAddedDelayIsFlagged) {
    FakeTime t;
    FrameThrottle throttle = t.Make();
    int flagged = 0;
    for (int i = 0; i < 5; ++i) {
        t.now += 0.01;
        flagged += throttle.Run(10, 0).firstDelay ? 1 : 0;
    }
    EXPECT_EQ(flagged, 1);
}

TEST(FrameThrottleTest, ClampNoteAtMostEveryTwentySeconds) {
    FakeTime t;
    FrameThrottle throttle = t.Make();
    EXPECT_TRUE(throttle.ClampNoteDue(50.0));
    EXPECT_FALSE(throttle.ClampNoteDue(60.0));
    EXPECT_FALSE(throttle.ClampNoteDue(69.9));
    EXPECT_TRUE(throttle.ClampNoteDue(70.0));
}

struct CapCase {
    bool client, server;
    int backend;
    unsigned clients;
    int expected;
};

TEST(FrameThrottleTest, OptionCapByProgramKindBackEndAndClients) {
    ThrottleCaps caps;
    caps.maxNullrendererServerFps = 31;
    caps.idleNullrendererServerFps = 11;
    caps.maxRenderingServerFps = 32;
    caps.maxClientFps = 77;
    const CapCase cases[] = {
        {true, false, 1, 0, 77},  // client
        {true, true, 1, 3, 77},   // studio: the client cap, server caps unused
        {false, true, 1, 2, 31},  // server, Null back end, clients connected
        {false, true, 1, 0, 11},  // server, Null back end, idle
        {false, true, 3, 0, 32},  // server with a rendering back end
    };
    for (const CapCase& c : cases)
        EXPECT_EQ(ChooseThrottleCap(caps, c.client, c.server, c.backend, c.clients), c.expected)
            << c.client << c.server << c.backend << c.clients;
}

TEST(FrameThrottleTest, CapsFromTheCommandLineAreNeverNegative) {
    const ThrottleCaps defaults = ThrottleCaps::Read(CommandLine("", "/bin/x"));
    EXPECT_EQ(defaults.maxNullrendererServerFps, 30);
    EXPECT_EQ(defaults.idleNullrendererServerFps, 10);
    EXPECT_EQ(defaults.maxRenderingServerFps, 30);
    EXPECT_EQ(defaults.maxClientFps, 0);
    const ThrottleCaps read = ThrottleCaps::Read(CommandLine(
        "--max-client-fps=-4 --max-nullrenderer-server-fps=45 --idle-nullrenderer-server-fps=-1 "
        "--max-rendering-server-fps=12",
        "/bin/x"));
    EXPECT_EQ(read.maxClientFps, 0);
    EXPECT_EQ(read.maxNullrendererServerFps, 45);
    EXPECT_EQ(read.idleNullrendererServerFps, 0);
    EXPECT_EQ(read.maxRenderingServerFps, 12);
}

} // namespace
} // namespace yq::studio
