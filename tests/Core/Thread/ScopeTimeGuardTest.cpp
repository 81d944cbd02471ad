/*
 * Feeds execution-time guards invented end readings instead of letting time pass: a test takes a
 * guard's start, adds an offset and hands the sum to CheckAt or EndAt, so the outcome hardly
 * depends on the machine's speed. Report text goes through the installed writer into a shared list
 * that the fixture clears before a test, which lets the wording be compared exactly. The
 * rate-limit tests pass one record through many short-lived guards, since the record and not the
 * guard remembers the last report. The closing tests cover the clock behind the guards and its
 * timestamp text.
 */
#include "Core/Thread/AppTime.h"
#include "Core/Thread/ScopeTimeGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using yq::ScopeTimeGuard;
using yq::ScopeTimeGuardRateLimit;

// Read by a static initialiser, as any static object of the program may read the clock
// before the clock's own unit has been initialised.
const double g_appTimeAtStaticInit = yq::GetAppTime();

// Global because Capture receives nothing but the text and has no other way to reach the running
// test.
std::vector<std::string> g_reports;
// Copies the text, since a string_view does not keep the characters it points at alive.
void Capture(std::string_view text) { g_reports.emplace_back(text); }

struct GuardFixture : ::testing::Test {
    void SetUp() override {
        g_reports.clear();
        ScopeTimeGuard::SetReportWriter(&Capture);
    }
    // Takes Capture out again so that guards of later tests do not write into g_reports.
    void TearDown() override { ScopeTimeGuard::SetReportWriter(nullptr); }
};

TEST_F(GuardFixture, OnlyTimesAboveTheMaximumAreReported) {
    ScopeTimeGuard atMax(0.25);
    // The comparison is strict: a scope that took just its maximum is no anomaly.
    EXPECT_FALSE(atMax.CheckAt(atMax.GetStart() + 0.25));
    ScopeTimeGuard under(0.1);
    EXPECT_FALSE(under.CheckAt(under.GetStart() + 0.05));
    EXPECT_TRUE(g_reports.empty());
    ScopeTimeGuard over(0.25);
    EXPECT_TRUE(over.CheckAt(over.GetStart() + 0.2500001));
    EXPECT_EQ(g_reports.size(), 1u);
}

// A walk guarding each step reads the clock once a step: a guard may start at a reading
// taken before it and end at one its caller takes, and then checks nothing more.
TEST_F(GuardFixture, AGuardStartedAtAReadingEndsAtTheReadingItIsGiven) {
    const double past = yq::GetAppTime() - 100.0;  // a destructor's own check would see 100 s
    {
        ScopeTimeGuard g(ScopeTimeGuard::StartedAt{past}, 0.25);
        EXPECT_EQ(g.GetStart(), past);
        EXPECT_FALSE(g.EndAt(past + 0.25));
    }
    EXPECT_TRUE(g_reports.empty());
    {
        // After the maximum come the info text, whether to report, the first report interval in
        // seconds, the frame number and the factor by which the interval grows.
        ScopeTimeGuard g(ScopeTimeGuard::StartedAt{past}, 0.25, "step", true, 5.0, 7, 1.0);
        g.SetSource("Walk.cpp", 3, "Step");
        EXPECT_TRUE(g.EndAt(past + 0.5));
    }
    // One report and not two: EndAt wrote it, and the destructor adds none although `past` lies
    // 100 s back.
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "Execution time anomaly in frame 7 of scope starting on line 3 in func `Step`: "
                            "time=0.50000s > maxTime=0.25000s info: step file:'Walk.cpp' ");
}

TEST_F(GuardFixture, PlainReportTextLeavesTheOptionalPartsEmpty) {
    ScopeTimeGuard g(0.1);
    g.SetSource("Studio.cpp", 42, "yq::studio::Studio::ThrottleFps");
    ASSERT_TRUE(g.CheckAt(g.GetStart() + 0.2));
    ASSERT_EQ(g_reports.size(), 1u);
    // Without a frame number the "in frame" part is missing, and without info two spaces remain
    // before `file:`.
    EXPECT_EQ(g_reports[0], "Execution time anomaly of scope starting on line 42 in func "
                            "`yq::studio::Studio::ThrottleFps`: time=0.20000s > "
                            "maxTime=0.10000s  file:'Studio.cpp' ");
}

TEST_F(GuardFixture, FrameInfoAndDetailAppearInTheirPlaces) {
    ScopeTimeGuard g(0.01, "May take long if entity is large", true, 5.0, 1234, 1.0);
    g.SetSource("Vv.cpp", 7, "yq::Bind");
    // The detail is joined to the info text with no separator, so it brings its own leading space.
    g.SetDetail(" entity 9");
    ASSERT_TRUE(g.CheckAt(g.GetStart() + 0.5));
    EXPECT_EQ(g_reports.at(0), "Execution time anomaly in frame 1234 of scope starting on line 7 "
                               "in func `yq::Bind`: time=0.50000s > maxTime=0.01000s "
                               "info: May take long if entity is large entity 9 file:'Vv.cpp' ");

    // SetSource is not called here, so the line stays -1 and both names print as (null). A detail
    // alone is enough to bring in the `info:` label.
    ScopeTimeGuard unset(0.01);
    unset.SetDetail("only detail");
    ASSERT_TRUE(unset.CheckAt(unset.GetStart() + 0.5));
    EXPECT_EQ(g_reports.at(1), "Execution time anomaly of scope starting on line -1 in func "
                               "`(null)`: time=0.50000s > maxTime=0.01000s info: only detail "
                               "file:'(null)' ");
}

TEST_F(GuardFixture, DetailIsEmptiedByTheCheck) {
    ScopeTimeGuard g(0.1);
    g.SetDetail("first");
    // No time has elapsed, so nothing is reported, yet this check uses up the detail. A detail has
    // to be set again before the next check that should show it.
    EXPECT_FALSE(g.CheckAt(g.GetStart()));
    ASSERT_TRUE(g.CheckAt(g.GetStart() + 1.0));
    EXPECT_EQ(g_reports.at(0).find("info:"), std::string::npos) << g_reports[0];
}

// A scope that takes `elapsed` seconds, `count` times, every `period` seconds.
std::vector<double> Simulate(ScopeTimeGuardRateLimit& rate, double factor, bool report, int count,
                             double period, double elapsed = 0.2) {
    std::vector<double> times;
    for (int k = 0; k < count; ++k) {
        // A new guard in each round stands for entering the scope again; `rate` alone carries
        // over.
        ScopeTimeGuard g(0.1, nullptr, report, 5.0, -1, factor);
        g.SetRateLimit(&rate);
        // Moves the simulated moment on without waiting: k = 100 with a period of 0.016 checks at
        // start + 1.6 + 0.2.
        const double now = g.GetStart() + k * period + elapsed;
        // Shift the measured start so that every run takes exactly `elapsed`.
        if (g.CheckAt(now) && report)
            times.push_back(k * period);
    }
    return times;
}

TEST_F(GuardFixture, RateLimitReportsFirstThenOncePerInterval) {
    ScopeTimeGuardRateLimit rate;
    // 0.2 s scopes every 16 ms for 16 s.
    auto times = Simulate(rate, 1.0, true, 1000, 0.016);
    // Reports fall at about 0, 5, 10 and 15 s; the last run is at 999 * 0.016 = 15.984 s.
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[0], 0.0);
    for (std::size_t i = 1; i < times.size(); ++i) {
        // Checks come in 16 ms steps, so a gap overshoots 5 s by up to one step. The extra
        // millisecond absorbs the real time between the guards' starts.
        EXPECT_GT(times[i] - times[i - 1], 5.0 - 1e-3);
        EXPECT_LT(times[i] - times[i - 1], 5.0 + 0.016 + 1e-3);
    }
    EXPECT_EQ(g_reports.size(), 4u);
}

TEST_F(GuardFixture, GrowthFactorDoublesTheGaps) {
    // The interval is multiplied at every report, the first included: with an
    // initial 5 s and factor 2 the gaps are 10 s, 20 s, 40 s.
    ScopeTimeGuardRateLimit rate;
    auto times = Simulate(rate, 2.0, true, 8000, 0.01);
    ASSERT_EQ(times.size(), 4u); // 0, ~10, ~30, ~70
    EXPECT_NEAR(times[1] - times[0], 10.0, 0.02);
    EXPECT_NEAR(times[2] - times[1], 20.0, 0.02);
    EXPECT_NEAR(times[3] - times[2], 40.0, 0.02);
    // Four reports doubled the interval four times: 5, 10, 20, 40, 80. The next one would be due
    // near 150 s, past the simulated 80 s.
    EXPECT_NEAR(rate.interval, 80.0, 1e-9);
}

TEST_F(GuardFixture, WithReportOffNothingIsWrittenButTheRecordAdvances) {
    ScopeTimeGuardRateLimit rate;
    ScopeTimeGuard g(0.1, "x", false, 5.0, 3, 1.0);
    g.SetRateLimit(&rate);
    const double now = g.GetStart() + 0.3;
    EXPECT_TRUE(g.CheckAt(now));
    EXPECT_TRUE(g_reports.empty());
    // The record takes the time of the unreported anomaly, so switching reports off does not stop
    // the rate limit.
    EXPECT_EQ(rate.lastReport, now);
    EXPECT_EQ(rate.interval, 5.0);
}

TEST_F(GuardFixture, MacroFillsInTheCallSite) {
    // The macro has to stay on the very next line, or this number no longer matches the one it
    // records.
    const int line = __LINE__ + 1;
    YQ_SCOPE_TIME_GUARD(guard, 0.001, nullptr, 5.0, -1);
    ASSERT_TRUE(guard.CheckAt(guard.GetStart() + 1.0));
    const std::string& r = g_reports.at(0);
    // TEST_F makes the test a class with a TestBody method, so that is the function named, without
    // return type or parameters.
    EXPECT_NE(r.find("on line " + std::to_string(line) + " in func "
                     "`{anonymous}::GuardFixture_MacroFillsInTheCallSite_Test::TestBody`"),
              std::string::npos)
        << r;
    // Matches just the end of the path, as the directories before it depend on the build.
    EXPECT_NE(r.find("ScopeTimeGuardTest.cpp' "), std::string::npos) << r;
    // The site's record now holds back a second anomaly of the same moment.
    EXPECT_FALSE(guard.CheckAt(guard.GetStart() + 1.0));
}

TEST(AppTime, AReadDuringStaticInitialisationIsNotNegative) {
    // A clock origin set after this reading was taken would make it negative.
    EXPECT_GE(g_appTimeAtStaticInit, 0.0);
    EXPECT_LE(g_appTimeAtStaticInit, yq::GetAppTime());
}

TEST(AppTime, NeverNegativeNorDecreasing) {
    double last = yq::GetAppTime();
    EXPECT_GE(last, 0.0);
    for (int i = 0; i < 1000; ++i) {
        const double now = yq::GetAppTime();
        EXPECT_GE(now, last);
        last = now;
    }
    EXPECT_LE(yq::ProcessStartTime(), yq::SteadyNowNs());
}

TEST(AppTime, TimestampTextIsLocalTimeWithHyphens) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 30;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    // Lets mktime decide about daylight saving, so the local hour survives the round trip in the
    // zone of the machine.
    local.tm_isdst = -1;
    EXPECT_EQ(yq::GetTimestampText(std::mktime(&local)), "2026-01-30-14-05-09");
    // Four digits for the year, five fields of two digits and five hyphens make 19.
    EXPECT_EQ(yq::GetTimestampText().size(), 19u);
}

} // namespace
