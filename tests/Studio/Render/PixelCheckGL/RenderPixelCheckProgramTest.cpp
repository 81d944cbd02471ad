// The render pixel checks in the program on the GL back end under Xvfb: a run with
// "render-pixel-check" and "render-pixel-check-exit" renders every case, compares
// them with the shipped references and ends with the passed reason and exit code 0;
// the default scene rendering set-up runs its effects every frame meanwhile.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

} // namespace
} // namespace yq::test
