// Frame-rate throttling with a fake clock: how long each frame end sleeps.

#include "Core/CommandLine.h"
#include "Studio/App/FrameThrottle.h"

#include <gtest/gtest.h>

#include <vector>

namespace yq::studio {
namespace {

class FakeTime {
public:
    double now = 100.0;
    std::vector<double> sleeps;
    FrameThrottle Make() {
        return FrameThrottle([this] { return now; },
                             [this](double s) {
                                 sleeps.push_back(s);
                                 now += s;
                             });
    }
};

TEST(FrameThrottleTest, ThirtyFpsCapSleepsTheRestOfTheFrameLessOneMillisecond) {
    FakeTime t;
    FrameThrottle throttle = t.Make();
    // The first call starts the period: it sleeps a whole one.
    throttle.Run(30, 0);
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_NEAR(t.sleeps[0], 1.0 / 30.0 - 0.001, 1e-9);
    t.sleeps.clear();
    for (int i = 0; i < 5; ++i) {
        t.now += 0.010; // 10 ms of work
        const FrameThrottle::Outcome o = throttle.Run(30, 0);
        EXPECT_TRUE(o.slept);
    }
    ASSERT_EQ(t.sleeps.size(), 5u);
    // Each frame counts from the end of the previous sleep: 33.3 - 10 - 1 ms.
    for (double s : t.sleeps)
        EXPECT_NEAR(s, 1.0 / 30.0 - 0.010 - 0.001, 1e-9);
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
    t.now += 0.010;
    throttle.Run(30, 0);
    ASSERT_EQ(t.sleeps.size(), 1u);
    EXPECT_NEAR(t.sleeps[0], 1.0 / 30.0 - 0.011, 1e-9);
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
