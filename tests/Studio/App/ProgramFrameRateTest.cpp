// Frame rates of real headless runs of the program: the "max-client-fps" cap holds,
// and the Null back end paces a plain run like a 60 Hz display, so it does not spin.

#include "TestSupport.h"

#include "Studio/App/BuildSwitches.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace yq::test {
namespace {

// Frames per second of a run, from its closing statistics line; 0 when missing.
double MeasuredRate(const ProgramRun& run) {
    const int at = FindRecordStartingWith(run.log, "Ran ");
    if (at < 0)
        return 0.0;
    unsigned long long frames = 0;
    double seconds = 0.0;
    if (std::sscanf(run.log[at].message.c_str(), "Ran %llu frames in %lf s", &frames, &seconds) != 2 ||
        frames < 2 || seconds <= 0.01)
        return 0.0;
    // The clock credits the first frame with 0.01 s whatever it took: the rate is
    // that of the frames after it.
    return double(frames - 1) / (seconds - 0.01);
}

// Only what holds on any machine is checked here: a cap or a display rate is never
// exceeded, and pacing sleeps rather than spins (the run's processor time stays well
// under its wall time). How close a run gets to its cap depends on the machine's
// load: that figure is the frame-rate benchmark's (bench/StudioApp/FrameRateBench).
class ProgramFrameRateTest : public ::testing::Test {
protected:
    // One windowless run of about four seconds; its rate from the closing line, and the
    // share of one core it used. Long enough that the start-up's processor time (type
    // registration, the local server's hand-over) stays a small part of the share now
    // that the close takes no fixed pauses that used to dilute it.
    struct PacedRun {
        double rate = 0.0;
        double cpuShare = 1.0;
        double cpuSeconds = 0.0;
    };
    PacedRun Run(std::vector<std::string> args) {
        TempDir dir;
        args.insert(args.begin(), {"--windowless", "--auto-exit-after=4"});
        ProgramProcess process(dir.Path(), args);
        const ProgramRun run = process.Wait(120.0);
        EXPECT_EQ(run.exitCode, 0);
        PacedRun r;
        r.rate = MeasuredRate(run);
        EXPECT_GT(r.rate, 0.0) << "the run closed with its frame statistics";
        // The longest frame leaves the first (start-up) out, so it is one of the other
        // frames and no longer than they took together (the figures round to 1 ms and
        // 0.1 ms).
        unsigned long long frames = 0;
        double seconds = 0.0;
        const int at = FindRecordStartingWith(run.log, "Ran ");
        if (at >= 0 && std::sscanf(run.log[at].message.c_str(), "Ran %llu frames in %lf s", &frames, &seconds) == 2) {
            const double longest = ClosingLineMs(run.log, "; longest frame ");
            EXPECT_GT(longest, 0.0) << run.log[at].message;
            EXPECT_LE(longest, (seconds - 0.01) * 1000.0 + 1.1) << run.log[at].message;
            // The frames after start-up are some of those frames (none, 0, for a client
            // that has not started yet).
            const double running = ClosingLineMs(run.log, "; longest after start-up ");
            EXPECT_GE(running, 0.0) << run.log[at].message;
            EXPECT_LE(running, longest) << run.log[at].message;
        }
        r.cpuSeconds = process.CpuSeconds();
        if (process.WallSeconds() > 0.0)
            r.cpuShare = r.cpuSeconds / process.WallSeconds();
        return r;
    }
};

// A run that spun between frames would keep its frame thread busy the whole time, a
// whole core and more. A paced run's own work (start-up, 144 frames a second of a
// busy machine's slower cores) stays clearly under that; half a core proved too
// tight for the 144 cap beside a loaded machine's other work.
constexpr double kPacedCpuShare = 0.8;

TEST_F(ProgramFrameRateTest, CapIsNeverExceededAndPacingSleeps) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    // Above the Null back end's 60 Hz the cap holds only with its pacing off.
    for (const int cap : {30, 144}) {
        const PacedRun run =
            Run({"--render-device-vsyncmode=Disabled", "--max-client-fps=" + std::to_string(cap)});
        // The closing figure rounds the run time to 10 ms.
        EXPECT_LE(run.rate, cap * 1.01) << cap;
        EXPECT_LT(run.cpuShare, kPacedCpuShare) << cap;
    }
}

TEST_F(ProgramFrameRateTest, PlainWindowlessRunIsPacedByTheDisplayRate) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    const PacedRun run = Run({});
    EXPECT_LE(run.rate, 60.0 * 1.01);
    EXPECT_LT(run.cpuShare, kPacedCpuShare);
}

TEST_F(ProgramFrameRateTest, RefreshRateSetsTheNullPacing) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    // Without the refresh rate the Null back end would pace at 60: staying at 30 or
    // under shows the rate was taken. The interval runs from the end of one Present to
    // the next, and the closing figure's 10 ms rounding allows a little over.
    const PacedRun run = Run({"--max-client-fps=0", "--render-device-refreshrate=30"});
    EXPECT_LE(run.rate, 30.0 * 1.03);
    EXPECT_LT(run.cpuShare, kPacedCpuShare);
}

// With neither a cap nor display pacing nothing waits between frames: the frame
// thread keeps a core busy. On a loaded machine neither the rate nor the share of a
// core says much (the scheduler decides both; the rate is the benchmark's), so the run
// is compared with a slowly paced run of the same length under the same load: the
// spinning one takes clearly more processor time than start-up and ten idle frames a
// second do.
TEST_F(ProgramFrameRateTest, NoCapAndNoVsyncRunsUnpaced) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    const PacedRun paced = Run({"--max-client-fps=10", "--render-device-vsyncmode=Disabled"});
    const PacedRun run = Run({"--max-client-fps=0", "--render-device-vsyncmode=Disabled"});
    EXPECT_GT(run.rate, 10.0 * 1.01);
    EXPECT_GT(run.cpuSeconds, paced.cpuSeconds + 0.1)
        << "unpaced " << run.cpuSeconds << " s, paced " << paced.cpuSeconds << " s";
}

// A cap of 4 frames a second makes every throttle call sleep about 250 ms, past the
// 0.1 s its scope may take: the first overrun is reported at once, naming the scope's
// function, its line and its file, with no remark of its own.
TEST_F(ProgramFrameRateTest, ThrottleOverrunReportNamesItsScope) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    TempDir dir;
    ProgramProcess process(dir.Path(), {"--windowless", "--auto-exit-after=1", "--max-client-fps=4"});
    const ProgramRun run = process.Wait(120.0);
    ASSERT_EQ(run.exitCode, 0) << ProblemRecords(run.log);
    // The legacy stream's lines reach the log with its mark in front.
    const std::regex report(R"((?:\[legacy\] )?Execution time anomaly of scope starting on line ([0-9]+) in func `ThrottleFps`: )"
                            R"(time=([0-9]+\.[0-9]{5})s > maxTime=0\.10000s  file:'([^']*)' ?)");
    int reports = 0;
    for (const LogRecord& r : run.log) {
        if (r.message.find("func `ThrottleFps`") == std::string::npos)
            continue;
        ++reports;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.message, m, report)) << r.message;
        EXPECT_GT(std::stoi(m[1].str()), 0) << r.message;
        EXPECT_GT(std::stod(m[2].str()), 0.1) << r.message;
        const std::string file = m[3].str();
        const std::string tail = "Studio/App/Studio.cpp";
        EXPECT_TRUE(file.size() >= tail.size() && file.compare(file.size() - tail.size(), tail.size(), tail) == 0)
            << r.message;
    }
    EXPECT_GE(reports, 1) << "the first overrun is always reported";
    EXPECT_FALSE(AnyRecordContains(run.log, "info: ThrottleFps"));
}

} // namespace
} // namespace yq::test
