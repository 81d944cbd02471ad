// The program itself asked for OpenXR on the GL back end under Xvfb, through the
// system's OpenXR loader: with the project's test runtime and without any runtime.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>

namespace yq::test {
namespace {

// The program on the GL back end, whose debug labels are on by default, asked for
// OpenXR: with the test runtime the device sets up through the system's loader and
// the run ends cleanly; with no runtime the back end says so in one line and the
// program goes on flat.
TEST(OpenXRProgram, StartsAndEndsCleanlyWithAndWithoutARuntime) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (the test run provides Xvfb)";
#ifndef YQ_XR_TEST_RUNTIME_JSON
    GTEST_SKIP() << "the test runtime is not built";
#else
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const std::string runtime = "XR_RUNTIME_JSON=" YQ_XR_TEST_RUNTIME_JSON;
    const Case cases[] = {
        {"the test runtime, set up",
         {runtime, "YQ_XR_TEST_RUNTIME_GL_IMAGES=1"},
         {"OpenXR Runtime=Scripted runtime", "SceneRendering::Init (VR device: yes)"},
         {"creating VR failed", "XR error: "}},
        {"the test runtime, set-up failing (its chains offer no formats)",
         {runtime},
         {"no compatible swapchain format found", "creating VR failed, class name OpenXR",
          "SceneRendering::Init (VR device: none)"},
         {"XR error: "}},
        {"no runtime",
         {"XR_RUNTIME_JSON=/nonexistent/openxr_runtime.json"},
         {"OpenXR: no runtime available (XR_ERROR_", "creating VR failed, class name OpenXR",
          "SceneRendering::Init (VR device: none)"},
         {"extension is not supported", "XR error: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        ProgramProcess program(home.Path(),
                                     {"--vr=OpenXR", "--window-size=320x240", "--force-stdout-logsink",
                                      "--auto-exit-after=600"},
                                     c.environment);
        ASSERT_TRUE(program.Started());
        for (const std::string& line : c.lines)
            EXPECT_TRUE(program.WaitForOutput(line, 180.0)) << line << "\n" << program.Output();
        program.Signal(SIGTERM);
        const ProgramRun run = program.Wait(60.0);
        EXPECT_EQ(program.EndingSignal(), 0) << program.Output();
        EXPECT_EQ(run.exitCode, 0) << program.Output();
        const std::string out = program.Output();
        for (const std::string& text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    }
#endif
}

} // namespace
} // namespace yq::test
