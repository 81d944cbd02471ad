// The start-up profiler's marks and report, on a clock the test moves.

#include "TestSupport.h"

#include "Studio/App/StartupProfiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yq::test {
namespace {

// Drives the start-up profiler with a nanosecond counter that the fixture owns, so every expected
// duration is exact and no test sleeps. A test opens a log capture, moves the counter, adds marks
// or calls the frame hooks, and then compares whole report lines with the captured records. The
// capture has to exist before the report is written, because the records are read back from its
// log file. The last test checks the timer alone, on a counter of its own.
class StartupProfilerTest : public ::testing::Test {
protected:
    // Moves the clock by `seconds`, then marks.
    void MarkAfter(double seconds, const std::string& name) {
        // The product is cut to whole nanoseconds. The steps used here, such as 0.25 giving
        // 250'000'000, lose nothing.
        now += std::int64_t(seconds * 1e9);
        profiler.AddMark(name);
    }

    // Stands before the profiler because members are built in declaration order and the profiler's
    // initializer reads it. A start other than zero shows that times are counted from the
    // profiler's start: the first 0.5 s step ends at t=0.500s, not 1.500s.
    std::int64_t now = 1'000'000'000;
    AppStartupProfiler profiler{now, [this] { return now; }};
};

// The report's lines as the log holds them: every "AppStartupProfiler" record, in order.
std::vector<std::string> ReportLines(LogCapture& capture) {
    std::vector<std::string> lines;
    for (const LogRecord& r : capture.Records())
        if (r.message.rfind("AppStartupProfiler", 0) == 0)
            lines.push_back(r.message);
    return lines;
}

TEST_F(StartupProfilerTest, LinesShowStepDurationsRunningTotalsAndTheSlowestStep) {
    LogCapture capture;
    MarkAfter(0.5, "Studio::Studio");
    MarkAfter(2.0, "Logger initialized");
    MarkAfter(0.25, "User config loaded");
    // Moves the clock without a mark, so this quarter second falls to the closing step: 0.5 + 2.0
    // + 0.25 + 0.25 = 3.
    now += 250'000'000;
    profiler.FinishReport();
    const std::vector<std::string> expected = {
        "AppStartupProfiler:    0.500s  t=   0.500s  Start -> Studio::Studio",
        "AppStartupProfiler:    2.000s  t=   2.500s  Studio::Studio -> Logger initialized   <== slowest",
        "AppStartupProfiler:    0.250s  t=   2.750s  Logger initialized -> User config loaded",
        "AppStartupProfiler:    0.250s  t=   3.000s  User config loaded -> Finish",
        "AppStartupProfiler total: 3s",
    };
    EXPECT_EQ(ReportLines(capture), expected);
}

TEST_F(StartupProfilerTest, OnlyStartAndFinishGiveOneSlowestLine) {
    LogCapture capture;
    now += 1'500'000'000;
    profiler.FinishReport();
    const std::vector<std::string> expected = {
        "AppStartupProfiler:    1.500s  t=   1.500s  Start -> Finish   <== slowest",
        "AppStartupProfiler total: 1.5s",
    };
    EXPECT_EQ(ReportLines(capture), expected);
}

TEST_F(StartupProfilerTest, EqualStepsMarkTheEarlierOneSlowest) {
    LogCapture capture;
    MarkAfter(1.0, "a");
    // Ties with the step before it at 1.000s, so a later step must be strictly longer to take the
    // slowest tag.
    MarkAfter(1.0, "b");
    MarkAfter(0.5, "c");
    profiler.FinishReport();
    const std::vector<std::string> expected = {
        "AppStartupProfiler:    1.000s  t=   1.000s  Start -> a   <== slowest",
        "AppStartupProfiler:    1.000s  t=   2.000s  a -> b",
        "AppStartupProfiler:    0.500s  t=   2.500s  b -> c",
        "AppStartupProfiler:    0.000s  t=   2.500s  c -> Finish",
        "AppStartupProfiler total: 2.5s",
    };
    EXPECT_EQ(ReportLines(capture), expected);
}

TEST_F(StartupProfilerTest, MarksAfterTheReportAndASecondFinishAreIgnored) {
    LogCapture capture;
    MarkAfter(1.0, "a");
    profiler.FinishReport();
    // The clock moves too, so a second report or a late step would change the captured lines.
    MarkAfter(1.0, "late");
    profiler.FinishReport();
    const std::vector<std::string> expected = {
        "AppStartupProfiler:    1.000s  t=   1.000s  Start -> a   <== slowest",
        "AppStartupProfiler:    0.000s  t=   1.000s  a -> Finish",
        "AppStartupProfiler total: 1s",
    };
    EXPECT_EQ(ReportLines(capture), expected);
}

TEST_F(StartupProfilerTest, PresentedFrameFinishesOnlyAfterTheFirstClientUIFrame) {
    LogCapture capture;
    MarkAfter(1.0, "Studio::Init Finished");
    // This early call leaves no mark either: the expected lines hold a single "presented" step,
    // the one at 1.750s.
    profiler.InitialClientScreenPresented();
    EXPECT_TRUE(ReportLines(capture).empty()) << "no report before the first client UI frame";
    now += 500'000'000;
    profiler.InitialClientUIRendered();
    profiler.InitialClientUIRendered(); // later calls do nothing
    now += 250'000'000;
    profiler.InitialClientScreenPresented();
    const std::vector<std::string> expected = {
        "AppStartupProfiler:    1.000s  t=   1.000s  Start -> Studio::Init Finished   <== slowest",
        "AppStartupProfiler:    0.500s  t=   1.500s  Studio::Init Finished -> Initial client UI rendered",
        "AppStartupProfiler:    0.250s  t=   1.750s  Initial client UI rendered -> Initial client screen presented",
        "AppStartupProfiler:    0.000s  t=   1.750s  Initial client screen presented -> Finish",
        "AppStartupProfiler total: 1.75s",
    };
    EXPECT_EQ(ReportLines(capture), expected);
}

TEST(Timer, LapRestartsAndGetSecondsDoesNot) {
    std::int64_t now = 0;
    Timer timer(0, [&now] { return now; });
    now = 2'000'000'000;
    EXPECT_DOUBLE_EQ(timer.GetSeconds(), 2.0);
    EXPECT_DOUBLE_EQ(timer.GetSeconds(), 2.0);
    // Returns the 2.0 s so far and moves the start to now, so the next reading is 0.5 and not 2.5.
    EXPECT_DOUBLE_EQ(timer.Lap(), 2.0);
    now += 500'000'000;
    EXPECT_DOUBLE_EQ(timer.GetSeconds(), 0.5);
}

} // namespace
} // namespace yq::test
