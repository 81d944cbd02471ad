// The frame clock's operations driven by an explicit time source.

#include "Studio/App/FrameClockOps.h"

#include <gtest/gtest.h>

namespace yq {
namespace {

using namespace FrameClockOps;

// One whole frame at `begin`, ending at `end`, running all due fixed steps.
int RunFrame(FrameClock& c, double begin, double end) {
    BeginFrame(c, begin);
    int steps = 0;
    while (IsFixedStepDue(c)) {
        AdvanceFixedStep(c);
        ++steps;
    }
    MarkRenderStart(c, begin);
    EndFrame(c, end);
    return steps;
}

TEST(FrameClockTest, FirstFrameTakesTheFallbackDelta) {
    FrameClock c;
    c.timeScale = 2.0;
    BeginFrame(c, 123.0);
    EXPECT_DOUBLE_EQ(c.realDeltaTime, 0.01);
    EXPECT_DOUBLE_EQ(c.deltaTime, 0.02);
    EXPECT_FALSE(c.firstFrame);
    EXPECT_DOUBLE_EQ(c.frameBegin, 123.0);
    EndFrame(c, 123.005);
    EXPECT_EQ(c.appFrame, 1);
    EXPECT_EQ(c.frame, 1);
    EXPECT_DOUBLE_EQ(c.appTime, 0.01);
    EXPECT_DOUBLE_EQ(c.time, 0.02);
}

TEST(FrameClockTest, HitchIsClampedForSimulatedTimeOnly) {
    FrameClock c;
    c.timeScale = 0.5;
    RunFrame(c, 10.0, 10.01);
    const double appBefore = c.appTime, timeBefore = c.time;
    BeginFrame(c, 10.5); // a 0.5 s hitch since the last frame start
    EXPECT_DOUBLE_EQ(c.realDeltaTime, 0.5);
    EXPECT_DOUBLE_EQ(c.unscaledDeltaTime, 0.1);
    EXPECT_DOUBLE_EQ(c.deltaTime, 0.05);
    EndFrame(c, 10.51);
    EXPECT_DOUBLE_EQ(c.appTime - appBefore, 0.5);
    EXPECT_DOUBLE_EQ(c.time - timeBefore, 0.05);
}

TEST(FrameClockTest, ClockGoingBackwardsCountsAsAShortFrame) {
    FrameClock c;
    RunFrame(c, 5.0, 5.01);
    BeginFrame(c, 4.0);
    EXPECT_DOUBLE_EQ(c.realDeltaTime, 0.01);
    EXPECT_DOUBLE_EQ(c.frameBegin, 4.0);
}

TEST(FrameClockTest, TimeScaleZeroRunsNoFixedStepsButAppTimeAdvances) {
    FrameClock c;
    c.timeScale = 0.0;
    int steps = 0;
    for (int i = 0; i < 20; ++i)
        steps += RunFrame(c, 1.0 + i * 0.05, 1.0 + i * 0.05 + 0.01);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(c.fixedFrame, 0);
    EXPECT_DOUBLE_EQ(c.time, 0.0);
    EXPECT_NEAR(c.appTime, 0.01 + 19 * 0.05, 1e-9);
}

TEST(FrameClockTest, FixedStepsCoverSimulatedTimeToTheFrameEnd) {
    FrameClock c;
    // 1/30 s frames: two fixed steps of 1/60 s each on average.
    double t = 0.0;
    int total = 0;
    RunFrame(c, t, t); // first frame: 0.01 s, no step fits
    for (int i = 0; i < 30; ++i) {
        t += 1.0 / 30.0;
        total += RunFrame(c, t, t);
    }
    EXPECT_EQ(total, int(c.fixedFrame));
    // Fixed time never runs ahead of simulated time and lags it by less than a step.
    EXPECT_LE(c.fixedTime, c.time + 1e-12);
    EXPECT_LT(c.time - c.fixedTime, c.fixedDeltaTime);
    EXPECT_EQ(total, int((0.01 + 1.0) / (1.0 / 60.0) + 1e-9));
}

TEST(FrameClockTest, AHitchRunsOnlyTheStepsOfTheClampedDelta) {
    FrameClock c;
    RunFrame(c, 0.0, 0.0);
    BeginFrame(c, 2.0); // two seconds late
    int steps = 0;
    while (IsFixedStepDue(c)) {
        AdvanceFixedStep(c);
        ++steps;
    }
    // (0.01 + 0.1) / (1/60) = 6.6: six steps, the rest carried over.
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(c.fixedUpdatesThisFrame, 6);
    EXPECT_NEAR(c.fixedRemainder, 0.11 - 6.0 / 60.0, 1e-12);
    EXPECT_TRUE(c.lastStep);
}

TEST(FrameClockTest, StepOfNoLengthRunsNoStepsInsteadOfLoopingForever) {
    FrameClock c;
    c.fixedDeltaTime = 0.0;
    BeginFrame(c, 1.0);
    EXPECT_FALSE(IsFixedStepDue(c));
    c.fixedDeltaTime = -1.0;
    EXPECT_FALSE(IsFixedStepDue(c));
}

TEST(FrameClockTest, RenderStartRefinesTheFrameTimeEstimate) {
    FrameClock c;
    RunFrame(c, 0.0, 0.0);
    BeginFrame(c, 1.0);
    MarkRenderStart(c, 1.004);
    EndFrame(c, 1.010); // render-to-end 6 ms
    BeginFrame(c, 1.02);
    MarkRenderStart(c, 1.025);
    EXPECT_NEAR(c.frameTimeEstimate, 0.005 + 0.006, 1e-12);
}

TEST(FrameClockTest, ResetSceneTimeKeepsApplicationTimeAndScale) {
    FrameClock c;
    c.timeScale = 3.0;
    for (int i = 0; i < 5; ++i)
        RunFrame(c, i * 0.1, i * 0.1);
    c.ResetSceneTime();
    EXPECT_EQ(c.time, 0.0);
    EXPECT_EQ(c.realTime, 0.0);
    EXPECT_EQ(c.frame, 0);
    EXPECT_EQ(c.fixedTime, 0.0);
    EXPECT_EQ(c.fixedFrame, 0);
    EXPECT_EQ(c.appFrame, 5);
    EXPECT_GT(c.appTime, 0.0);
    EXPECT_EQ(c.timeScale, 3.0);
    EXPECT_GT(c.deltaTime, 0.0);
}

} // namespace
} // namespace yq
