// The world scene's frame start with a headset: a foveating preset, chosen through
// the settings keys as a script writes them, adds one gaze ray a frame to the
// foveation record, by the preset's gaze-ray source.
#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"
#include "NullRendererContext.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yq {
namespace {

using studio::TestVRDevice;
using studio::VRTrackedPose;
using test::NullContext;

void Foveate(float source) {
    YQLog::Get().SetValue("DevRend/Fove/Predef", 1.0f);
    YQLog::Get().SetValue("DevRend/Fove/Mode", 1.0f);
    YQLog::Get().SetValue("DevRend/Fove/Gaze Ray Dir", source);
}

void ExpectVec(const Vec3f& v, float x, float y, float z, const std::string& what) {
    EXPECT_NEAR(v.x, x, 1e-5f) << what;
    EXPECT_NEAR(v.y, y, 1e-5f) << what;
    EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

TEST(FoveationGazeRay, EachSourceAddsItsRayAtTheFrameStart) {
    NullContext null;
    null.ctx.InitViewTable();
    // The front end's view 0 reaches 500 m.
    null.ctx.CurrentViews()[0].projectionParameters.SetFarPlane(500.0f);

    studio::FirstScene scene(false, false);
    studio::VArezedObject& ro = *scene.GetRenderObject();
    ro.SetContext(&null.ctx);
    // The view looks down -x: its rows are right (0, 0, -1), up (0, 1, 0), back (1, 0, 0).
    studio::VoxelViewCamera& cam = ro.viewCamera;
    cam.source = 4;
    cam.world = Mat4f::Identity();
    cam.world.x = Vec4f(0.0f, 0.0f, -1.0f, 0.0f);
    cam.world.y = Vec4f(0.0f, 1.0f, 0.0f, 0.0f);
    cam.world.z = Vec4f(1.0f, 0.0f, 0.0f, 0.0f);
    // The renderer's record holds the camera at (0, 1, -1) in biased form.
    YQRendVolume::CameraRecord& record = ro.renderer.cameras.cam[0];
    record.biasedPosition[0] = 0x80000000u;
    record.biasedPosition[1] = 0x80000001u;
    record.biasedPosition[2] = 0x7FFFFFFFu;

    // The headset's eye tracker looks up and ahead: its gaze pose's back axis is
    // (0, -0.6, 0.8), so the eyes look along (0, 0.6, -0.8).
    TestVRDevice device(8, 8, false);
    VRTrackedPose gaze;
    gaze.matrix.z = Vec4f(0.0f, -0.6f, 0.8f, 0.0f);
    gaze.valid = true;
    studio::VR* present = nullptr;
    scene.vrDevice = [&] { return present; };

    // No device: the preset foveates, but no ray is taken.
    Foveate(0.0f);
    scene.FrameStart();
    scene.FrameStart();
    EXPECT_EQ(ro.gazeSampleCount, 0);
    present = &device;
    scene.FrameStart();
    EXPECT_EQ(ro.vrDevice, &device) << "learnt at the frame start";
    ro.gazeSampleCount = 0;

    test::LogCapture log;
    struct Case {
        const char* what;
        float source;
        bool tracker;
        bool valid;
        Vec3f direction;
    };
    const Vec3f forward(-1.0f, 0.0f, 0.0f), eyes(0.0f, 0.6f, -0.8f);
    const Case cases[] = {
        {"Center ignores the tracker", 0.0f, true, true, forward},
        {"Gaze/Mouse with a valid gaze", 2.0f, true, true, eyes},
        {"Gaze/Mouse, gaze not valid", 2.0f, true, false, forward},
        {"Gaze/Mouse, no tracker", 2.0f, false, true, forward},
        {"Mouse", 1.0f, true, true, forward},
        {"invalid", 3.0f, true, true, forward},
    };
    int taken = 0;
    for (const Case& c : cases) {
        VRTrackedPose g = gaze;
        g.valid = c.valid;
        device.SetEyeTracker(c.tracker, g);
        Foveate(c.source);
        scene.FrameStart();
        ++taken;
        ASSERT_EQ(ro.gazeSampleCount, std::min(taken, 3)) << c.what;
        const studio::GazeSample& s = ro.gazeSamples[0];
        ExpectVec(s.origin, 0.0f, 1.0f, -1.0f, c.what);
        ExpectVec(s.direction, c.direction.x, c.direction.y, c.direction.z, c.what);
        EXPECT_FLOAT_EQ(s.distance, 500.0f * 8192.0f) << c.what;
        EXPECT_FLOAT_EQ(s.screen[0], 0.5f) << c.what;
        EXPECT_FLOAT_EQ(s.screen[1], 0.5f) << c.what;
    }
    // The older samples move down: the newest three, newest first.
    ExpectVec(ro.gazeSamples[1].direction, forward.x, forward.y, forward.z, "second newest (Mouse)");
    // The unhandled sources are reported once in the process, the first one met.
    EXPECT_TRUE(log.Contains("warning|foveated mode 'Mouse' not handled")) << log.Text();
    EXPECT_EQ(log.Text().find("foveated mode"), log.Text().rfind("foveated mode")) << log.Text();

    // The device goes: the next frame start forgets it and takes no ray.
    present = nullptr;
    ro.gazeSampleCount = 0;
    scene.FrameStart();
    EXPECT_EQ(ro.vrDevice, nullptr);
    EXPECT_EQ(ro.gazeSampleCount, 0);
    present = &device;
    scene.FrameStart();

    // Mode 0 takes no ray.
    YQLog::Get().SetValue("DevRend/Fove/Mode", 0.0f);
    const studio::GazeSample before = ro.gazeSamples[0];
    scene.FrameStart();
    EXPECT_EQ(ro.gazeSampleCount, 1);
    ExpectVec(ro.gazeSamples[0].direction, before.direction.x, before.direction.y, before.direction.z, "mode 0");
    YQLog::Get().SetValue("DevRend/Fove/Predef", 0.0f);
    scene.FrameStart();
    ro.SetContext(nullptr);
}

// The camera reaches the renderer's record in whole world units, biased.
TEST(FoveationGazeRay, TheCameraIsKeptInWholeUnitsBiased) {
    studio::FirstScene scene(false, false);
    studio::VArezedObject& ro = *scene.GetRenderObject();
    ro.viewCamera.position = Vec3f(1000.7f, -5.2f, 3.0f);
    ro.PushCameraToRenderer();
    const YQRendVolume::CameraRecord& record = ro.renderer.cameras.cam[0];
    // 1000, -5 and 3 with bit 31 flipped.
    EXPECT_EQ(record.biasedPosition[0], 0x800003E8u);
    EXPECT_EQ(record.biasedPosition[1], 0x7FFFFFFBu);
    EXPECT_EQ(record.biasedPosition[2], 0x80000003u);
}

} // namespace
} // namespace yq
