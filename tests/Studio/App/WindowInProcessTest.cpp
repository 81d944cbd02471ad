// Window sizes and frame statistics of a Studio run in this test process (in a
// forked child: a Studio leaves process-wide state behind).

#include "TestSupport.h"

#include "Core/CommandLine.h"
#include "Core/Thread/YQLog.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace yq::test {
namespace {

class WindowInProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("XDG_DATA_HOME", (home.Path() / "xdg").c_str(), 1);
        setenv("HOME", home.Path().c_str(), 1);
        GuardLocalServerSearch(home.Path(), {}, searchGuard);
    }

    TempDir home;
    std::optional<RefusingPorts> searchGuard; // held by the test, inherited by the run's child
};

int Run(const std::string& arguments) {
    const CommandLine commandLine(HandLocalServerFreePorts(arguments), ProgramPath().string());
    return studio::RunStudio(commandLine);
}

// The child exits with 0 when the run ended well and the window had the size.
int RunAndCheckSize(const std::string& args, int w, int h) {
    if (Run(args) != 0)
        return 2;
    const studio::Context& c = studio::GetContext();
    return (c.windowWidth == w && c.windowHeight == h) ? 0 : 3;
}

TEST_F(WindowInProcessTest, WindowSizeOption) {
    EXPECT_EXIT(ExitChild(RunAndCheckSize("--auto-exit-after=0.1 --window-size=640x480", 640, 480)),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExitChild(RunAndCheckSize("--auto-exit-after=0.1 --window-size=300", 300, 300)),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExitChild(RunAndCheckSize("--auto-exit-after=0.1 --standalone-server-max", 800, 450)),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowInProcessTest, WindowlessHasNoWindowSize) {
    EXPECT_EXIT(ExitChild(RunAndCheckSize("--auto-exit-after=0.1 --windowless", 0, 0)),
                ::testing::ExitedWithCode(0), "");
}

// The child exits with 0 when the statistics of the frame loop were published.
int RunAndCheckStatistics() {
    if (Run("--auto-exit-after=0.5 --max-client-fps=100") != 0)
        return 2;
    YQLog& log = YQLog::Get();
    if (log.GetValue("Frames/Current Frame", -1.0f) < 1.0f)
        return 3;
    const float fps = log.GetValue("Frames/FPS", -1.0f);
    if (fps <= 0.0f || fps > 200.0f)
        return 4;
    // Every frame start copies the frame's zones to their "SUF/" twins.
    if (log.GetTimer("SUF/Frame").duration <= 0.0 || log.GetTimer("SUF/Update Frame").start <= 0.0)
        return 5;
    if (log.GetTimer("SUF/Update Handoff").start <= 0.0 || log.GetTimer("SUF/Platform Service").start <= 0.0)
        return 6;
    return 0;
}

TEST_F(WindowInProcessTest, FrameStatisticsArePublished) {
    EXPECT_EXIT(ExitChild(RunAndCheckStatistics()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace yq::test
