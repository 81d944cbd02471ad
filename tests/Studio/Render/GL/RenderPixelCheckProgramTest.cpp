// The render pixel checks in the program on the GL back end under Xvfb: a run with
// "render-pixel-check" and "render-pixel-check-exit" renders every case, compares
// them with the shipped references and ends with the passed reason and exit code 0;
// the default scene rendering set-up runs its effects every frame meanwhile. A run
// that cannot check ends with exit code 1 and its reason on standard error.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace yq::test {
namespace {

TEST(RenderPixelCheckProgram, AllCasesPassAgainstTheShippedReferences) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
    TempDir home;
    const ProgramRun run = RunProgram(home.Path(), {"--render-pixel-check", "--render-pixel-check-exit"}, 120.0);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<LogRecord>& log = run.log;
    for (const char* name : {"Tonemapping", "ScreenColor", "Fxaa", "Dof", "Blur", "Ssao", "Fog", "Ssr", "Outline",
                             "UiWindow", "Brdf", "Irradiance", "Prefilter"})
        EXPECT_GE(FindRecordStartingWith(log, std::string("RenderPixelCheck: ") + name + " PASSED ("), 0) << name;
    EXPECT_EQ(CountRecords(log, "RenderPixelCheck: PASSED (all 13 cases)"), 1);
    EXPECT_GE(FindRecord(log, "App exit requested: render pixel check passed"), 0);
    EXPECT_GE(FindRecord(log, "SceneRendering::Init (VR device: none)"), 0);
    EXPECT_FALSE(AnyRecordContains(log, "FAILED"));
}

TEST(RenderPixelCheckProgram, AFailedRunEndsWithExitCodeOneAndItsReason) {
    // Windowless runs use the Null back end, on which the check cannot run: the
    // run fails visibly instead of passing silently.
    TempDir home;
    const ProgramRun run =
        RunProgram(home.Path(), {"--windowless", "--render-pixel-check", "--render-pixel-check-exit"}, 60.0);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_GE(FindRecord(run.log, "RenderPixelCheck: FAILED: the check needs the OpenGL back end"), 0);
    EXPECT_GE(FindRecord(run.log, "App exit requested: render pixel check failed"), 0);
    std::ifstream errors(home.Path() / "program-errors.txt");
    const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("render pixel check failed"), std::string::npos) << text;
}

} // namespace
} // namespace yq::test
