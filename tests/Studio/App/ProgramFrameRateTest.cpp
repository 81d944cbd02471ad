// Frame rates of real headless runs of the program: the "max-client-fps" cap holds,
// and the Null back end paces a plain run like a 60 Hz display, so it does not spin.

#include "TestSupport.h"

#include "Studio/App/BuildSwitches.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

class ProgramFrameRateTest : public ::testing::Test {
protected:
    TempDir home;
};

TEST_F(ProgramFrameRateTest, CapHoldsBetweenBounds) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    // Above the Null back end's 60 Hz the cap holds only with its pacing off.
    for (const int cap : {30, 144}) {
        TempDir dir;
        const ProgramRun run =
            RunProgram(dir.Path(), {"--windowless", "--auto-exit-after=2", "--render-device-vsyncmode=Disabled",
                                    "--max-client-fps=" + std::to_string(cap)});
        ASSERT_EQ(run.exitCode, 0);
        const double rate = MeasuredRate(run);
        // Never above the cap (the closing figure rounds the run time to 10 ms);
        // below it only as far as a busy machine can push it.
        EXPECT_LE(rate, cap * 1.01) << cap;
        EXPECT_GE(rate, cap * 0.8) << cap;
    }
}

TEST_F(ProgramFrameRateTest, PlainWindowlessRunIsPacedNearSixty) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    const ProgramRun run = RunProgram(home.Path(), {"--windowless", "--auto-exit-after=2"});
    ASSERT_EQ(run.exitCode, 0);
    const double rate = MeasuredRate(run);
    EXPECT_LE(rate, 60.0 * 1.01);
    EXPECT_GE(rate, 60.0 * 0.8);
}

TEST_F(ProgramFrameRateTest, NoCapAndNoVsyncRunsUnpaced) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    const ProgramRun run = RunProgram(home.Path(), {"--windowless", "--auto-exit-after=0.5", "--max-client-fps=0",
                                                    "--render-device-vsyncmode=Disabled"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_GT(MeasuredRate(run), 120.0); // not held at 60
}

TEST_F(ProgramFrameRateTest, RefreshRateSetsTheNullPacing) {
    if (!studio::kHasClient && studio::kHasServer)
        GTEST_SKIP() << "a server-only program uses the server caps";
    const ProgramRun run = RunProgram(home.Path(), {"--windowless", "--auto-exit-after=2", "--max-client-fps=0",
                                                    "--render-device-refreshrate=30"});
    ASSERT_EQ(run.exitCode, 0);
    const double rate = MeasuredRate(run);
    // The interval runs from the end of one Present to the next, so the rate sits just
    // under the refresh rate; the closing figure's 10 ms rounding allows a little over.
    EXPECT_LE(rate, 30.0 * 1.03);
    EXPECT_GE(rate, 30.0 * 0.8);
}

} // namespace
} // namespace yq::test
