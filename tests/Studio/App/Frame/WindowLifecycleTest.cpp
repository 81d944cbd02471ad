// Window start-up values and the renderer's foreground/background moves.

#include "Core/CommandLine.h"
#include "Render/Backend/Null/BackendNull.h"
#include "Studio/App/VRFrames.h"
#include "Studio/App/WindowLifecycle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace yq::studio {
namespace {

struct SizeCase {
    const char* args;
    int width, height;
};

TEST(WindowStartupTest, RequestedSizeFromTheOptions) {
    const SizeCase cases[] = {
        {"", 0, 0},
        {"--window-size=1280x720", 1280, 720},
        {"--window-size=1280", 1280, 1280}, // a single number: a square
        {"--window-size=1280x", 1280, 0},   // no height: the saved size is used
        {"--standalone-server-max", 800, 450},
        {"--standalone-server-max --window-size=640x480", 640, 480},
    };
    for (const SizeCase& c : cases) {
        const RequestedSize s = RequestedWindowSize(CommandLine(c.args, "/bin/x"));
        EXPECT_EQ(s.width, c.width) << c.args;
        EXPECT_EQ(s.height, c.height) << c.args;
    }
}

TEST(WindowStartupTest, TitleByBuildSwitches) {
    const CommandLine none("", "/bin/x");
    EXPECT_EQ(MainWindowTitle(true, true, false, none), "Korvane Studio 76.0.1614");
    EXPECT_EQ(MainWindowTitle(false, true, false, none), "Korvane Server 76.0.1614");
    EXPECT_EQ(MainWindowTitle(true, false, false, none), "Halvorn 76.0.1614");
    const CommandLine named("--name=\"Local World\"", "/bin/x");
    EXPECT_EQ(MainWindowTitle(true, false, true, named), "Local World");
    // Only a standalone server takes the name.
    EXPECT_EQ(MainWindowTitle(true, false, false, named), "Halvorn 76.0.1614");
}

TEST(WindowStartupTest, RenderSizeAndViewportRect) {
    ViewInputs in;
    in.windowWidth = 800;
    in.windowHeight = 600;
    in.pixelDensity = 1.5f;
    EXPECT_EQ(ComputeViewportRect(in), (RectI{0, 0, 1200, 900}));
    EXPECT_EQ(ComputeRenderSize(in), (RectI{0, 0, 800, 600}));

    in.scaleX = 0.5f;
    in.scaleY = 0.25f;
    EXPECT_EQ(ComputeRenderSize(in), (RectI{0, 0, 400, 150}));

    // The client's viewport, y measured from the bottom of the window.
    in.pixelDensity = 1.0f;
    in.scaleX = in.scaleY = 1.0f;
    in.useClientViewport = true;
    in.left = 100;
    in.top = 50;
    in.right = 500;
    in.bottom = 350;
    EXPECT_EQ(ComputeViewportRect(in), (RectI{100, 250, 400, 300}));
    EXPECT_EQ(ComputeRenderSize(in), (RectI{0, 0, 400, 300}));
    // An empty client viewport falls back to the window.
    in.right = in.left;
    EXPECT_EQ(ComputeViewportRect(in), (RectI{0, 0, 800, 600}));

    // A running thumbnail decides the render size.
    in.thumbnailActive = true;
    in.thumbnailWidth = 256;
    in.thumbnailHeight = 128;
    EXPECT_EQ(ComputeRenderSize(in), (RectI{0, 0, 256, 128}));
}

TEST(WindowStartupTest, PixelDensityRoundsHalvesAwayFromZero) {
    ViewInputs in;
    in.windowWidth = 3;
    in.windowHeight = 5;
    in.pixelDensity = 1.5f; // 4.5 and 7.5
    EXPECT_EQ(ComputeViewportRect(in), (RectI{0, 0, 5, 8}));
}

// The window's pixels under the UI pass: size times pixel scale, each rounded to the
// nearest integer; what no window can measure gives no pixels or the largest count.
TEST(WindowStartupTest, UIPassViewportIsTheWindowSizeTimesItsPixelScaleRounded) {
    constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::int32_t width, height;
        float scale;
        RectI expected;
    };
    const Case cases[] = {
        {1001, 601, 1.5f, {0, 0, 1502, 902}}, // 1501.5 and 901.5
        {1600, 900, 1.0f, {0, 0, 1600, 900}},
        {321, 241, 2.0f, {0, 0, 642, 482}},
        {3, 5, 1.25f, {0, 0, 4, 6}}, // 3.75 and 6.25
        {0, 900, 1.5f, {0, 0, 0, 1350}},
        {-10, 20, 1.0f, {0, 0, 0, 20}},
        {1001, 601, -1.5f, {0, 0, 0, 0}},
        {100, 100, nan, {0, 0, 0, 0}},
        {100, 100, inf, {0, 0, kLargest, kLargest}},
        {kLargest, 1, 2.0f, {0, 0, kLargest, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeUIPassViewport(c.width, c.height, c.scale), c.expected)
            << c.width << " x " << c.height << " at " << c.scale;
}

class LifecycleTest : public ::testing::Test {
protected:
    std::atomic<std::uint32_t> state{1};
    std::atomic<std::uint64_t> generation{10};
    RendererStateRef ref{state, generation};
    render::BackendNull backend{render::BackendParams{}};
};

TEST_F(LifecycleTest, BackgroundTwiceChangesTheStateOnce) {
    EnterBackground(ref, &backend);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(generation, 11u);
    EXPECT_FALSE(backend.HasNativeSurface());
    EnterBackground(ref, &backend);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(generation, 11u);
}

TEST_F(LifecycleTest, ForegroundRestoresTheSurface) {
    EnterBackground(ref, &backend);
    ForegroundInputs in;
    in.haveNativeHandles = true;
    EXPECT_TRUE(EnterForeground(ref, &backend, in));
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(generation, 12u);
    EXPECT_TRUE(backend.HasNativeSurface());
}

TEST_F(LifecycleTest, FailedRestoreFailsTheRenderer) {
    EnterBackground(ref, &backend);
    ForegroundInputs in;
    in.haveNativeHandles = true;
    in.failRestore = true;
    EXPECT_FALSE(EnterForeground(ref, &backend, in));
    EXPECT_EQ(state, 4u);
    // Without native handles there is nothing to restore onto.
    state = 2;
    EXPECT_FALSE(EnterForeground(ref, &backend, ForegroundInputs{}));
    EXPECT_EQ(state, 4u);
}

TEST_F(LifecycleTest, ForegroundOutsideTheBackgroundChangesNothing) {
    ForegroundInputs in;
    in.failRestore = true;
    EXPECT_TRUE(EnterForeground(ref, &backend, in));
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(generation, 10u);
}

// The client's VR device is asked first: one that keeps its surface in the background
// leaves the back end's surface alone; one that restores the surface when offered the
// window makes the back end's own restore unnecessary; one that does neither leaves
// both to the back end.
TEST_F(LifecycleTest, TheVRDeviceIsAskedBeforeTheBackEnd) {
    struct Case {
        const char* what;
        bool keeps, restores;
        bool surfaceInBackground, surfaceInForeground;
    };
    const Case cases[] = {
        {"keeps and restores", true, true, true, true},
        {"keeps only", true, false, true, true},
        {"restores only", false, true, false, false},
        {"neither", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        render::BackendNull own{render::BackendParams{}};
        state = 1;
        TestVRDevice device(16, 16, false);
        device.SetSurfaceAnswers(c.keeps, c.restores);
        EnterBackground(ref, &own, &device);
        EXPECT_EQ(state, 2u);
        EXPECT_EQ(device.GetCalls().backgroundQuestions, 1u);
        EXPECT_EQ(own.HasNativeSurface(), c.surfaceInBackground);
        ForegroundInputs in;
        in.haveNativeHandles = true;
        int window = 0;
        in.nativeWindow = &window;
        in.device = &device;
        EXPECT_TRUE(EnterForeground(ref, &own, in));
        EXPECT_EQ(state, 1u);
        EXPECT_EQ(device.GetCalls().attachedWindows, (std::vector<void*>{&window}));
        EXPECT_EQ(own.HasNativeSurface(), c.surfaceInForeground);
    }
}

TEST_F(LifecycleTest, FailureAndShutdownStatesAreNeverOverwritten) {
    for (std::uint32_t s : {3u, 4u, 5u, 6u}) {
        state = s;
        FailRenderer(ref);
        EXPECT_EQ(state, s);
        EnterBackground(ref, &backend);
        EXPECT_EQ(state, s);
    }
    EXPECT_EQ(generation, 10u);
}

} // namespace
} // namespace yq::studio
