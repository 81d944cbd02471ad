// The render object's camera hand-over and statistics lines: the overview camera a
// program without a scene camera shows the voxel world with, the camera a client sends
// to its server, a server's own camera against its first client's, the frame index the
// settings bridge publishes, and the per-frame and sibling-group lines.
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/PreRender.h"
#include "game_core/kqStreaming.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace yq::studio {
namespace {

// x and y are in half-widths and half-heights of the picture, so a visible point lies between -1
// and 1 on both; depth stays in world units so that it can be compared with zNear and zFar.
struct Projected {
    float x, y, depth;
};

// Where the camera puts a world point (world units): right, up and forward distance
// divided as the perspective does (x by the horizontal half-width, y by the vertical).
Projected Project(const WorldOverviewCamera& c, float aspect, const Vec3f& p) {
    // The matrix is used for its axes alone: its rows x, y and z are the camera's right, up and
    // back directions. Its translation row is in metres, so the offset is taken from c.eye, which
    // is in world units like p.
    const Mat4f eye = WorldOverviewEyeMatrix(c);
    const Vec3f d(p.x - c.eye.x, p.y - c.eye.y, p.z - c.eye.z);
    const float right = d.x * eye.x.x + d.y * eye.x.y + d.z * eye.x.z;
    const float up = d.x * eye.y.x + d.y * eye.y.y + d.z * eye.y.z;
    // The z row points backwards, out of the picture, so the sign is turned to give a positive
    // depth in front of the camera.
    const float forward = -(d.x * eye.z.x + d.y * eye.z.y + d.z * eye.z.z);
    // fovY is the full vertical angle in degrees, and the picture's half-height at distance 1 is
    // the tangent of half of it: 90 degrees would give t = 1.
    const float t = std::tan(c.fovY * 0.5f * 3.14159265f / 180.0f);
    return {right / (forward * t * aspect), up / (forward * t), forward};
}

TEST(WorldOverviewCamera, FramesTheWholeBoxFromAboveForEveryAspect) {
    // The aspect of 0.5 makes the width the tighter limit, where the wide pictures are limited
    // sooner by height. The third box is far from the origin and very uneven, which would show a
    // camera that assumes a box starting at zero.
    const struct {
        AABBi box;
        float aspect;
    } cases[] = {
        {AABBi::Make(0, 0, 0, 2048, 1024, 2048), 4.0f / 3.0f},
        {AABBi::Make(0, 0, 0, 2048, 1024, 2048), 0.5f},
        {AABBi::Make(-100000, -50, 20, 300000, 9000, 40000), 16.0f / 9.0f},
        {AABBi::Make(5, 5, 5, 5, 5, 5), 1.0f}, // a point still gives a usable view
    };
    for (const auto& k : cases) {
        WorldOverviewCamera c;
        ASSERT_TRUE(MakeWorldOverviewCamera(k.box, k.aspect, c));
        EXPECT_GT(c.eye.y, c.target.y) << "looks down";
        EXPECT_GT(c.zNear, 0.0f);
        // The three bits of corner choose min or max for x, y and z: corner 5 (binary 101) is max
        // x, min y, max z.
        for (int corner = 0; corner < 8; ++corner) {
            const Vec3f p(float(corner & 1 ? k.box.max[0] : k.box.min[0]), float(corner & 2 ? k.box.max[1] : k.box.min[1]),
                          float(corner & 4 ? k.box.max[2] : k.box.min[2]));
            const Projected q = Project(c, k.aspect, p);
            EXPECT_LE(std::fabs(q.x), 1.0f) << corner;
            EXPECT_LE(std::fabs(q.y), 1.0f) << corner;
            // Depth is compared strictly with both planes, so that neither the near nor the far
            // plane can cut a corner off the box.
            EXPECT_GT(q.depth, c.zNear) << corner;
            EXPECT_LT(q.depth, c.zFar) << corner;
        }
        // The target is the centre of the picture.
        const Projected centre = Project(c, k.aspect, c.target);
        EXPECT_NEAR(centre.x, 0.0f, 1e-4f);
        EXPECT_NEAR(centre.y, 0.0f, 1e-4f);
    }
}

TEST(WorldOverviewCamera, RefusesAnEmptyBoxAndUnusableAspects) {
    WorldOverviewCamera c;
    // A value the camera would not have by chance, set before the failing calls, so that a refusal
    // which still wrote to its output is noticed at the end.
    c.fovY = 12.0f;
    EXPECT_FALSE(MakeWorldOverviewCamera(AABBi::Empty(), 1.0f, c));
    // NaN and infinity need their own entries: a NaN answers false to an "aspect <= 0" test, and
    // infinity is greater than zero, so a plain sign check would accept both.
    for (float aspect : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_FALSE(MakeWorldOverviewCamera(AABBi::Make(0, 0, 0, 10, 10, 10), aspect, c)) << aspect;
    EXPECT_EQ(c.fovY, 12.0f) << "left unchanged";
}

TEST(WorldOverviewCamera, EyeMatrixIsARightHandedFrameInMetres) {
    WorldOverviewCamera c;
    ASSERT_TRUE(MakeWorldOverviewCamera(AABBi::Make(0, 0, 0, 2048, 1024, 2048), 1.5f, c));
    const Mat4f m = WorldOverviewEyeMatrix(c);
    const Vec3f r(m.x.x, m.x.y, m.x.z), u(m.y.x, m.y.y, m.y.z), b(m.z.x, m.z.y, m.z.z);
    auto dot = [](const Vec3f& a, const Vec3f& v) { return a.x * v.x + a.y * v.y + a.z * v.z; };
    EXPECT_NEAR(dot(r, r), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(u, u), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(b, b), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(r, u), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(r, b), 0.0f, 1e-5f);
    // A right axis without a y part is parallel to the ground, which is what keeps the horizon
    // level.
    EXPECT_NEAR(r.y, 0.0f, 1e-6f) << "no roll";
    // right x up = back
    EXPECT_NEAR(r.y * u.z - r.z * u.y, b.x, 1e-5f);
    // The matrix holds the eye in metres and the camera holds it in world units, 8192 to the
    // metre. The tolerance is in world units and leaves room for the rounding of the division and
    // the multiplication back.
    EXPECT_NEAR(m.w.x * 8192.0f, c.eye.x, 0.05f);
    EXPECT_NEAR(m.w.y * 8192.0f, c.eye.y, 0.05f);
    EXPECT_NEAR(m.w.z * 8192.0f, c.eye.z, 0.05f);
}

// The world's content box (what the overview and the capture cameras frame, and where
// their near and far planes go) holds each entity where its transform places it.
TEST(WorldContentBox, HoldsEveryEntityWhereItsTransformPlacesIt) {
    CommandLine cl;
    VArezedObject object(cl, false);
    YQRendVolume::_YQVVRenderer& r = object.renderer;
    r.Init(&object.rendVars, nullptr);
    // With no entities the box has to be the empty one and not a zero-sized box at the origin,
    // which would count as content there.
    EXPECT_TRUE(object.WorldContentBox().IsEmpty());
    const std::int32_t source = r.CreateSource();
    ASSERT_GE(source, 0);
    // The extent is written straight into the source's stream info, so no file has to be opened
    // for the entity to have a size.
    r.GetSource(source)->streamInfo.AABBDC = AABBi::Make(0, 0, 0, 8192, 4096, 2048);
    const std::int32_t streamed = r.CreateEntity(source, -1);
    // This entity's source gets no stream extent; its size comes from the entity's own contentBox,
    // so both ways of having a size are covered.
    const std::int32_t boxed = r.CreateEntity(r.CreateSource(), -1);
    ASSERT_GE(streamed, 0);
    ASSERT_GE(boxed, 0);
    r.GetEntity(boxed)->contentBox = AABBi::Make(-1000, 0, 0, 1000, 100, 100);
    struct Case {
        const char* name;
        Mat4f transform;
        AABBi want; // the stream entity's box placed
    };
    Mat4f moved = Mat4f::Identity();
    // Translation sits in row 3 and is in world units here. The box's x range 0..8192 becomes
    // 81920..90112, and z 0..2048 becomes -16384..-14336.
    moved(3, 0) = 81920.0f;
    moved(3, 2) = -16384.0f;
    Mat4f turned = Mat4f::Identity(); // a quarter turn about y: x goes to -z, z to x
    // With points as row vectors, x = 8192 lands at z = -8192 and z = 2048 lands at x = 2048, so
    // the placed box spans x 0..2048 and z -8192..0. The minimum and maximum of z swap roles, so
    // transforming just the two given corners without sorting them would fail.
    turned(0, 0) = 0.0f;
    turned(0, 2) = -1.0f;
    turned(2, 0) = 1.0f;
    turned(2, 2) = 0.0f;
    Mat4f scaled = Mat4f::Identity();
    for (int i = 0; i < 3; ++i)
        scaled(i, i) = 2.0f;
    // Scaling comes before the move: y = 4096 becomes 4096 * 2 + 8192 = 16384, and y = 0 becomes
    // 8192.
    scaled(3, 1) = 8192.0f;
    const Case cases[] = {
        {"identity", Mat4f::Identity(), AABBi::Make(0, 0, 0, 8192, 4096, 2048)},
        {"moved", moved, AABBi::Make(81920, 0, -16384, 90112, 4096, -14336)},
        {"turned", turned, AABBi::Make(0, 0, -8192, 2048, 4096, 0)},
        {"scaled", scaled, AABBi::Make(0, 8192, 0, 16384, 16384, 4096)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.SetEntityTransform(*r.GetEntity(streamed), -1, c.transform);
        // The expected box is the union with the second entity, which is never moved. In the
        // "moved" case x runs from -1000, the second entity's edge, to 90112, the first one's.
        AABBi want = c.want;
        for (int i = 0; i < 3; ++i) {
            want.min[i] = std::min(want.min[i], r.GetEntity(boxed)->contentBox.min[i]);
            want.max[i] = std::max(want.max[i], r.GetEntity(boxed)->contentBox.max[i]);
        }
        EXPECT_EQ(object.WorldContentBox(), want);
    }
    r.Clear();
}

// The streaming object is shared by the whole process, so its local camera is saved before a test
// and put back afterwards; otherwise one test's camera would be seen by the next.
class CameraHandOver : public ::testing::Test {
protected:
    void SetUp() override { saved = kqstreaming::GetStreaming().localCamera; }
    void TearDown() override { kqstreaming::GetStreaming().localCamera = saved; }
    kqstreaming::_KqStreaming::_CameraInfo saved;
    CommandLine cl;
};

TEST_F(CameraHandOver, AClientSendsTheCameraItScansWith) {
    VArezedObject object(cl, false);
    object.server = false;
    object.viewCamera.position = Vec3f(100.0f, 200.0f, 300.0f);
    object.viewCamera.fovV = 50.0f;
    object.viewCamera.fovH = 63.0f;
    object.viewCamera.zNear = 16.0f;
    object.viewCamera.zFar = 65536.0f;
    object.viewCamera.viewportSize[0] = 320;
    object.viewCamera.viewportSize[1] = 240;
    // One push has two results on a client: the renderer's camera slot 0 and the shared local
    // camera that goes to the server. The checks below compare them with each other and with the
    // view camera.
    object.PushCameraToRenderer();
    const kqstreaming::_KqStreaming::_CameraInfo& sent = kqstreaming::GetStreaming().localCamera;
    const YQRendVolume::CameraRecord& own = object.renderer.cameras.cam[0];
    // The matrix is a flat array of four rows, so elements 12 to 14 are row 3, the position, still
    // in world units.
    EXPECT_EQ(sent.mtx[12], 100.0f);
    EXPECT_EQ(sent.mtx[13], 200.0f);
    EXPECT_EQ(sent.mtx[14], 300.0f);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(sent.mtx[4 * r + k], own.view(r, k));
    // The view camera keeps its angles in degrees and the sent one in radians: 50 degrees become
    // about 0.8727. Element 1 is the vertical angle.
    EXPECT_FLOAT_EQ(sent.fov[1], 50.0f * 0.017453292f);
    EXPECT_EQ(sent.zRange[0], 16.0f);
    EXPECT_EQ(sent.zRange[1], 65536.0f);
    EXPECT_EQ(sent.view[0], 320);
    EXPECT_EQ(sent.view[1], 240);
    // What the server's check accepts needs no repair.
    kqstreaming::_KqStreaming::_CameraInfo copy = sent;
    // The check runs on a copy so that the shared record stays as it was sent.
    EXPECT_TRUE(copy.CheckAndFixBadValues(5000.0f, true, false, false));
}

TEST_F(CameraHandOver, AServerKeepsItsFirstClientsCameraAndSendsNothing) {
    VArezedObject object(cl, false);
    object.server = true;
    // A marker value: it is still 7 after the push only if the server left the shared camera
    // alone.
    kqstreaming::GetStreaming().localCamera.pos[0] = 7.0f;
    object.viewCamera.position = Vec3f(1.0f, 2.0f, 3.0f);
    object.PushCameraToRenderer();
    EXPECT_EQ(object.renderer.cameras.cam[0].position.x, 1.0f) << "no client: the server's own camera";
    EXPECT_EQ(kqstreaming::GetStreaming().localCamera.pos[0], 7.0f);

    // The first client's slot holds that client's camera, written by the stream.
    object.renderer.streaming.slots[0].clientId = 5;
    // This plays the part of the stream. The view camera still stands at (1, 2, 3), so a push that
    // ignored the client in the slot would bring x back to 1.
    object.renderer.cameras.cam[0].position = Vec3f(40.0f, 50.0f, 60.0f);
    object.PushCameraToRenderer();
    EXPECT_EQ(object.renderer.cameras.cam[0].position.x, 40.0f);
}

// A server that draws (a render context: its window, thumbnails) pictures its own view:
// slot 0 becomes its camera's, which the stream gives to no client. A client already
// in slot 0 keeps it.
TEST_F(CameraHandOver, ADrawingServerKeepsTheFirstSlotForItsOwnCamera) {
    // The context is declared outside the inner block because both objects use it; it has to
    // outlive them, and each object is detached from it before it goes.
    render::PreRender ctx;
    {
        VArezedObject object(cl, false);
        object.server = true;
        object.SetContext(&ctx);
        object.viewCamera.position = Vec3f(1.0f, 2.0f, 3.0f);
        object.PushCameraToRenderer();
        // The push itself claims the free slot by writing the server's own id into it.
        EXPECT_EQ(object.renderer.streaming.slots[0].clientId, YQRendVolume::kServerCameraClientId);
        EXPECT_EQ(object.renderer.cameras.cam[0].position.x, 1.0f);
        EXPECT_EQ(object.renderer.cameras.active_cam_mask & 1u, 1u);
        // The slot is now taken, but by the server's own id. The second push has to tell that id
        // from a client's, or the picture would stay at the first position.
        object.viewCamera.position = Vec3f(8.0f, 9.0f, 10.0f);
        object.PushCameraToRenderer();
        EXPECT_EQ(object.renderer.cameras.cam[0].position.x, 8.0f) << "it follows the server's view";
        object.SetContext(nullptr);
    }
    VArezedObject object(cl, false);
    object.server = true;
    // Here the client is in the slot before the context is set, so the claim comes too late and
    // must leave both the id and the camera alone.
    object.renderer.streaming.slots[0].clientId = 5;
    object.renderer.cameras.cam[0].position = Vec3f(40.0f, 50.0f, 60.0f);
    object.SetContext(&ctx);
    object.PushCameraToRenderer();
    EXPECT_EQ(object.renderer.streaming.slots[0].clientId, 5);
    EXPECT_EQ(object.renderer.cameras.cam[0].position.x, 40.0f);
    object.SetContext(nullptr);
}

TEST(FrameIndexSetting, FollowsTheFrameAndTakesAWrittenValue) {
    CommandLine cl;
    VArezedObject object(cl, true);
    YQLog& log = YQLog::Get();
    for (std::int64_t i = 0; i < 5; ++i) {
        ++object.frameIndex;
        object.UpdateSettingsFromUi();
        // The index starts at -1, so the first increment gives 0. Before each update the log still
        // holds the previous frame's number; a bridge that took any differing value for a user's
        // input would set the index back and never get past it.
        EXPECT_EQ(object.frameIndex, i) << "the frame index is not pulled back to an older published value";
        EXPECT_EQ(log.GetValue("Frame Idx", -1.0f), float(i));
    }
    // The index would be 5 on the next update. A value that differs from the last published one
    // counts as written from outside and replaces it, and counting then goes on from there.
    log.SetValue("Frame Idx", 1000.0f);
    ++object.frameIndex;
    object.UpdateSettingsFromUi();
    EXPECT_EQ(object.frameIndex, 1000);
    ++object.frameIndex;
    object.UpdateSettingsFromUi();
    EXPECT_EQ(object.frameIndex, 1001);
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

TEST(PerFrameStatistics, LinesCarryTheFiguresInTheirFormats) {
    CommandLine cl;
    VArezedObject object(cl, true);
    object.raCompileNodesMax = 50;
    object.vvLoadNodesMax = 1000;
    // These windows are in microseconds and the line shows milliseconds: 1,234,000 becomes 1,234
    // and 8,000 becomes 8.
    object.raPrepareWindowUs = 1234000;
    object.raPrepareDynCamWindowUs = 8000;
    // The duration is the difference of the two times, 20016 - 20000 = 16 ms, and the rate is 1000
    // / 16 = 62.5.
    EXPECT_EQ(object.PerFrameStatsLine(1234567, 20016, 20000),
              "F 1,234,567 @ 20,016ms (dur=16 ~ 62.500000fps); RA=50 vvRA=1000 dT=1,234:8ms");
    // A duration of 0 (or less) counts as 1 ms.
    EXPECT_EQ(object.PerFrameStatsLine(3, 5, 5), "F 3 @ 5ms (dur=0 ~ 1000.000000fps); RA=50 vvRA=1000 dT=1,234:8ms");
    EXPECT_EQ(VArezedObject::SibGroupsLine(12345, 1000, 40),
              "RAs/Sib groups: 12.35 (RAs/SibGrps/DrawCalls: 12,345 / 1,000 / 40)\n");
    // With no groups the count is still printed as 0, but the ratio is taken as if there were one,
    // so 7 atoms give 7.00 and nothing is divided by zero.
    EXPECT_EQ(VArezedObject::SibGroupsLine(7, 0, 0), "RAs/Sib groups: 7.00 (RAs/SibGrps/DrawCalls: 7 / 0 / 0)\n");
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

TEST(FrameInfoRing, EachFrameIsMarkedStartedThenEndedInItsSlot) {
    CommandLine cl;
    VArezedObject object(cl, true);
    // The ring is shared by the objects of the process, so its counter may already have moved on;
    // the test reads it and does not expect it to start at 0.
    FrameInfoRing& ring = VArezedObject::FrameRing();
    // Twenty frames are more than the sixteen entries, so the last ones write over slots that were
    // already ended.
    for (int frame = 0; frame < 20; ++frame) {
        const std::uint64_t counter = ring.counter;
        object.StartRendererFrame(frame);
        // The slot comes from the counter as it was before the start: counter 17 uses entry 1. The
        // reference is kept past FrameEnd, which proves that the same entry is marked both times.
        const FrameInfoRing::Entry& e = ring.entries[counter % 16];
        EXPECT_EQ(e.flags, FrameInfoRing::kStarted);
        EXPECT_EQ(object.renderer.frameInfo.frameIndex, frame);
        object.FrameEnd();
        EXPECT_EQ(e.flags, FrameInfoRing::kEnded);
        // A frame this short can start and end in the same microsecond, so equal times are
        // accepted.
        EXPECT_GE(e.endUs, e.startUs);
        EXPECT_EQ(ring.counter, counter + 1);
    }
    // An end-of-frame step without a started frame ends nothing.
    const std::uint64_t counter = ring.counter;
    object.FrameEnd();
    EXPECT_EQ(ring.counter, counter);
}

} // namespace
} // namespace yq::studio
