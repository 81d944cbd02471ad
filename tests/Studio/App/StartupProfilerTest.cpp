// The start-up profiler's marks and report, on a clock the test moves.

#include "TestSupport.h"

#include "Studio/App/StartupProfiler.h"

#include <gtest/gtest.h>

namespace yq::test {
namespace {

class StartupProfilerTest : public ::testing::Test {
protected:
    // Moves the clock by `seconds`, then marks.
    void MarkAfter(double seconds, const std::string& name) {
        now += std::int64_t(seconds * 1e9);
        profiler.AddMark(name);
    }

    std::int64_t now = 1'000'000'000;
    AppStartupProfiler profiler{now, [this] { return now; }};
};

TEST_F(StartupProfilerTest, LinesShowStepDurationsRunningTotalsAndTheSlowestStep) {
    LogCapture capture;
    MarkAfter(0.5, "Studio::Studio");
    MarkAfter(2.0, "Logger initialized");
    MarkAfter(0.25, "User config loaded");
    now += 250'000'000;
    profiler.FinishReport();
    const auto log = capture.Records();
    {
        const std::vector<std::string> expected = {
            "AppStartupProfiler:    0.500s  t=   0.500s  Start -> Studio::Studio",
            "AppStartupProfiler:    2.000s  t=   2.500s  Studio::Studio -> Logger initialized   <== slowest",
            "AppStartupProfiler:    0.250s  t=   2.750s  Logger initialized -> User config loaded",
            "AppStartupProfiler:    0.250s  t=   3.000s  User config loaded -> Finish",
            "AppStartupProfiler total: 3s",
        };
        int at = 0;
        for (const std::string& line : expected) {
            const int i = FindRecord(log, line, at);
            ASSERT_GE(i, 0) << line;
            at = i + 1;
        }
    }
    EXPECT_TRUE(profiler.IsFinished());
}

TEST_F(StartupProfilerTest, OnlyStartAndFinishGiveOneSlowestLine) {
    now += 1'500'000'000;
    profiler.FinishReport();
    const auto marks = profiler.GetMarks();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[1].first, "Finish");
    EXPECT_DOUBLE_EQ(marks[1].second, 1.5);
    const auto lines = profiler.FormatLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "AppStartupProfiler:    1.500s  t=   1.500s  Start -> Finish   <== slowest");
}

TEST_F(StartupProfilerTest, EqualStepsMarkTheEarlierOneSlowest) {
    MarkAfter(1.0, "a");
    MarkAfter(1.0, "b");
    MarkAfter(0.5, "c");
    const auto lines = profiler.FormatLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("<== slowest"), std::string::npos);
    EXPECT_EQ(lines[1].find("<== slowest"), std::string::npos);
    EXPECT_EQ(lines[2].find("<== slowest"), std::string::npos);
}

TEST_F(StartupProfilerTest, MarksAfterTheReportAndASecondFinishAreIgnored) {
    LogCapture capture;
    MarkAfter(1.0, "a");
    profiler.FinishReport();
    MarkAfter(1.0, "late");
    profiler.FinishReport();
    EXPECT_EQ(profiler.GetMarks().size(), 3u); // Start, a, Finish
    EXPECT_EQ(CountRecords(capture.Records(), "AppStartupProfiler total: 1s"), 1);
}

TEST_F(StartupProfilerTest, PresentedFrameFinishesOnlyAfterTheFirstClientUIFrame) {
    MarkAfter(1.0, "Studio::Init Finished");
    profiler.InitialClientScreenPresented();
    EXPECT_FALSE(profiler.IsFinished());
    now += 500'000'000;
    profiler.InitialClientUIRendered();
    profiler.InitialClientUIRendered(); // later calls do nothing
    now += 250'000'000;
    profiler.InitialClientScreenPresented();
    EXPECT_TRUE(profiler.IsFinished());
    const auto marks = profiler.GetMarks();
    ASSERT_EQ(marks.size(), 5u);
    EXPECT_EQ(marks[2].first, "Initial client UI rendered");
    EXPECT_DOUBLE_EQ(marks[2].second, 0.5);
    EXPECT_EQ(marks[3].first, "Initial client screen presented");
    EXPECT_DOUBLE_EQ(marks[3].second, 0.25);
    EXPECT_EQ(marks[4].first, "Finish");
}

TEST(Timer, LapRestartsAndGetSecondsDoesNot) {
    std::int64_t now = 0;
    Timer timer(0, [&now] { return now; });
    now = 2'000'000'000;
    EXPECT_DOUBLE_EQ(timer.GetSeconds(), 2.0);
    EXPECT_DOUBLE_EQ(timer.GetSeconds(), 2.0);
    EXPECT_DOUBLE_EQ(timer.Lap(), 2.0);
    now += 500'000'000;
    EXPECT_DOUBLE_EQ(timer.GetSeconds(), 0.5);
}

} // namespace
} // namespace yq::test
