// The VR branches of the render phase: which frames and views a device's session
// allows, a view drawn into the device's eye target, and whole runs of the client
// with the shell's test VR device (views begun, ended and submitted every frame,
// the update worker kept off) against runs without one.

#include "Render/Backend/Common/Backend.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"
#include "Render/RenderTargetView.h"
#include "Render/Renderer.h"
#include "NullRendererContext.h"
#include "Studio/App/VRFrames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace yq::test {
namespace {

using studio::DecideVRFrame;
using studio::TestVRDevice;
using studio::VRFrameGate;

TEST(VRFramesTest, UpdateStatusDecidesFramesAndViews) {
    using Status = studio::VR::UpdateStatus;
    struct Case {
        bool device;
        Status status;
        bool multiView;
        bool server;
        VRFrameGate expected;
    };
    const Case cases[] = {
        {false, Status::Ok, true, false, {true, true, 1}},
        {false, Status::NotVisible, true, true, {true, true, 1}},
        {true, Status::Ok, true, false, {true, true, 1}},
        {true, Status::Ok, false, false, {true, true, 2}},
        // The frame runs and is submitted, nothing is drawn unless a server records here.
        {true, Status::ShouldNotRender, false, false, {true, false, 2}},
        {true, Status::ShouldNotRender, true, true, {true, true, 1}},
        {true, Status::NotVisible, true, false, {false, true, 1}},
        {true, Status::ShouldQuit, false, true, {false, true, 2}},
        {true, Status::ShouldDestroy, true, false, {false, true, 1}},
        {true, Status(77), true, false, {false, true, 1}},
    };
    for (const Case& c : cases) {
        TestVRDevice device(8, 8, c.multiView);
        const VRFrameGate gate = DecideVRFrame(c.device ? &device : nullptr, c.status, c.server);
        const std::string what = std::to_string(int(c.status)) + (c.multiView ? " multiview" : " stereo") +
                                 (c.server ? " server" : "") + (c.device ? "" : " no device");
        EXPECT_EQ(gate.record, c.expected.record) << what;
        EXPECT_EQ(gate.recordViews, c.expected.recordViews) << what;
        EXPECT_EQ(gate.viewCount, c.expected.viewCount) << what;
    }
}

TEST(VRFramesTest, ViewsDrawIntoTheirEyeTargets) {
    NullContext null;
    TestVRDevice device(64, 32, false, &null.ctx);
    studio::VREyeTargets eyes;
    const std::array<std::uint8_t, 4> clear{255, 0, 0, 255};
    render::RenderTargetView* left = studio::BeginVRView(device, null.ctx, 0, clear, eyes);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->width, 64u);
    EXPECT_EQ(left->height, 32u);
    EXPECT_EQ(null.ctx.currentTargetView, left);
    render::RenderTargetView* right = studio::BeginVRView(device, null.ctx, 1, clear, eyes);
    ASSERT_NE(right, nullptr);
    EXPECT_NE(right, left) << "one target per eye";
    EXPECT_EQ(null.ctx.currentTargetView, right);
    // The next frame gets the same images back.
    EXPECT_EQ(studio::BeginVRView(device, null.ctx, 0, clear, eyes), left);
    studio::CommitVRViews(device, 2);
    const TestVRDevice::Calls& calls = device.GetCalls();
    EXPECT_EQ(calls.begun, (std::vector<std::int32_t>{0, 1, 0}));
    EXPECT_EQ(calls.eyeTargets, (std::vector<std::int32_t>{0, 1, 0}));
    EXPECT_EQ(calls.ended, (std::vector<std::int32_t>{0, 1}));
    // A view past the device's eyes has no target.
    EXPECT_EQ(device.GetRenderTarget(2), nullptr);
    EXPECT_EQ(device.GetRenderTarget(-1), nullptr);
    null.ctx.SetRenderTarget(nullptr);
    eyes.Clear();
    device.ReleaseTargets();

    // Without an eye image the view records into the default target.
    TestVRDevice bare(64, 32, false);
    EXPECT_EQ(studio::BeginVRView(bare, null.ctx, 0, clear, eyes), nullptr);
    EXPECT_EQ(null.ctx.currentTargetView, nullptr);
    EXPECT_EQ(bare.GetCalls().begun, (std::vector<std::int32_t>{0})) << "the view is still announced";
}

// The back end turns only its own targets into drawable ones: an eye image made on
// another renderer's back end (or an empty handle) resolves to nothing, and the view
// then records into the default target.
TEST(VRFramesTest, OnlyTheRenderersOwnEyeImagesAreResolved) {
    NullContext null, other;
    TestVRDevice own(32, 32, false, &null.ctx), foreign(32, 32, false, &other.ctx);
    const render::ResourceHandle* ownTarget = own.GetRenderTarget(0);
    const render::ResourceHandle* foreignTarget = foreign.GetRenderTarget(0);
    ASSERT_NE(ownTarget, nullptr);
    ASSERT_NE(foreignTarget, nullptr);
    render::Backend& backend = *null.ctx.backend;
    EXPECT_NE(backend.ResolveRenderTarget(*ownTarget), nullptr);
    EXPECT_EQ(backend.ResolveRenderTarget(*foreignTarget), nullptr);
    EXPECT_EQ(backend.ResolveRenderTarget(render::ResourceHandle{}), nullptr);
    EXPECT_NE(other.ctx.backend->ResolveRenderTarget(*foreignTarget), nullptr);

    studio::VREyeTargets eyes;
    const std::array<std::uint8_t, 4> clear{0, 0, 255, 255};
    EXPECT_NE(studio::BeginVRView(own, null.ctx, 0, clear, eyes), nullptr);
    EXPECT_EQ(studio::BeginVRView(foreign, null.ctx, 0, clear, eyes), nullptr);
    EXPECT_EQ(null.ctx.currentTargetView, nullptr);
    null.ctx.SetRenderTarget(nullptr);
    eyes.Clear();
    own.ReleaseTargets();
    foreign.ReleaseTargets();
}

// A device whose one view holds both eyes has the shaders draw every layer; a device of
// one view per eye, and every frame after it, draws one.
TEST(VRFramesTest, AMultiviewDeviceTurnsTheShadersMultiviewForm) {
    NullContext null;
    studio::VREyeTargets eyes;
    const std::array<std::uint8_t, 4> clear{0, 0, 0, 255};
    struct Case {
        bool multiView;
        bool flag;
    };
    for (const Case c : {Case{true, true}, Case{false, false}, Case{true, true}}) {
        TestVRDevice device(16, 16, c.multiView);
        studio::BeginVRView(device, null.ctx, 0, clear, eyes);
        EXPECT_EQ(null.ctx.TestStateFlags(render::RendererStateMultiView), c.flag) << c.multiView;
    }
    null.ctx.SetRenderTarget(nullptr);
}

struct VRCounts {
    unsigned long long submits = 0, begun = 0, ended = 0, offers = 0;
    bool found = false;
};
VRCounts RemovalCounts(const std::vector<LogRecord>& log) {
    VRCounts c;
    const int i = FindRecordStartingWith(log, "VR: test device removed after ");
    if (i < 0)
        return c;
    c.found = std::sscanf(log[std::size_t(i)].message.c_str(),
                          "VR: test device removed after %llu submitted frames, %llu views begun, %llu ended, "
                          "%llu window offers",
                          &c.submits, &c.begun, &c.ended, &c.offers) == 4;
    return c;
}

// Window-less runs on the Null back end: every frame is a picture frame, each view
// begins and ends during recording and the device submits once per frame.
TEST(VRFramesTest, ClientRunsWithTheTestDevice) {
    struct Case {
        const char* option;
        unsigned long long viewsPerFrame;
        const char* installed;
    };
    for (const Case c : {Case{"--render-vr-test-device", 1, "VR: test device installed (one view)"},
                         Case{"--render-vr-test-device=stereo", 2, "VR: test device installed (one view per eye)"}}) {
        TempDir dir;
        const ProgramRun run =
            RunProgram(dir.Path(), {"--windowless", "--auto-exit-after=1", "--render-update-worker", c.option});
        ASSERT_EQ(run.exitCode, 0) << c.option << "\n" << ProblemRecords(run.log);
        EXPECT_EQ(CountRecords(run.log, c.installed), 1) << c.option;
        const VRCounts counts = RemovalCounts(run.log);
        ASSERT_TRUE(counts.found) << c.option;
        // How many frames a one-second run gets depends on the machine; each one counts.
        EXPECT_GT(counts.submits, 0u) << c.option;
        EXPECT_EQ(counts.begun, counts.submits * c.viewsPerFrame) << c.option;
        EXPECT_EQ(counts.ended, counts.begun) << c.option;
        // A VR client keeps its updates on the frame thread.
        EXPECT_EQ(CountRecords(run.log, "RenderUpdateWorker: VR uses synchronous updates until its platform gate "
                                        "is validated"),
                  1)
            << c.option;
        EXPECT_FALSE(AnyRecordContains(run.log, "RenderUpdateWorker: enabled")) << c.option;
        EXPECT_FALSE(AnyRecordContains(run.log, "frame dropped")) << c.option;
    }
    // Without the device: no VR line and the worker runs as asked.
    TempDir dir;
    const ProgramRun run = RunProgram(dir.Path(), {"--windowless", "--auto-exit-after=1", "--render-update-worker"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_FALSE(AnyRecordContains(run.log, "VR:"));
    EXPECT_FALSE(AnyRecordContains(run.log, "VR uses synchronous updates"));
    EXPECT_EQ(CountRecords(run.log, "RenderUpdateWorker: enabled separate update thread (synchronous frame boundary)"),
              1);
}

// A device named with "vr" is made once the renderer exists: video start-up says
// whether it draws both eyes in one pass, offers it the window once, and its frames
// run as the installed device's do. A name no back end registered leaves the client
// flat, without those lines.
TEST(VRFramesTest, ADeviceNamedOnTheCommandLineIsOfferedTheWindowAndItsViewMode) {
    struct Case {
        const char* option;
        const char* multiView; // the start-up line, or null for none
        unsigned long long viewsPerFrame;
    };
    for (const Case c : {Case{"--vr=TestVR", "Multi view rendering enabled: true", 1},
                         Case{"--vr=TestVRStereo", "Multi view rendering enabled: false", 2},
                         Case{"--vr=NoSuchHeadset", nullptr, 0}}) {
        SCOPED_TRACE(c.option);
        TempDir dir;
        const ProgramRun run = RunProgram(dir.Path(), {"--windowless", "--auto-exit-after=1", c.option});
        ASSERT_EQ(run.exitCode, 0) << ProblemRecords(run.log);
        if (!c.multiView) {
            EXPECT_EQ(CountRecords(run.log, "NoSuchHeadset is not a registered VR type"), 1);
            EXPECT_FALSE(AnyRecordContains(run.log, "Multi view rendering enabled"));
            EXPECT_FALSE(AnyRecordContains(run.log, "VR: test device removed"));
            continue;
        }
        EXPECT_EQ(CountRecords(run.log, c.multiView), 1);
        const VRCounts counts = RemovalCounts(run.log);
        ASSERT_TRUE(counts.found);
        EXPECT_EQ(counts.offers, 1u) << "the window is offered once, at start-up";
        EXPECT_GT(counts.submits, 0u);
        EXPECT_EQ(counts.begun, counts.submits * c.viewsPerFrame);
        EXPECT_EQ(counts.ended, counts.begun);
    }
}

} // namespace
} // namespace yq::test
