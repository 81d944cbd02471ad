// The capture camera of AI-session screenshots: pose angles, framing an object, the
// choice between the AI session's and the client's requests, and the world view the
// capture frame is drawn with.

#include "Core/YQType.h"
#include "Render/PreRender/Views.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Scene/VoxelDataResource.h"
#include "Studio/App/McpCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace yq::test {
namespace {

using studio::CameraPose;
using studio::CaptureRequestView;
using studio::CaptureTarget;

CameraPose Pose(float x, float y, float z, float yaw, float pitch, float roll) {
    CameraPose p;
    p.position = TVector3<float>(x, y, z);
    p.yaw = yaw;
    p.pitch = pitch;
    p.roll = roll;
    return p;
}

// The direction a pose looks along: minus the back row of the eye matrix the world
// view is built from.
TVector3<float> Forward(const CameraPose& pose) {
    const Mat4f m = studio::CaptureEyeMatrix(pose);
    return TVector3<float>(-m.z.x, -m.z.y, -m.z.z);
}

void ExpectNear(const TVector3<float>& got, const TVector3<float>& want, float tolerance = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(McpCaptureTest, PoseAnglesTurnTheViewAsTheToolDocuments) {
    struct Case {
        float yaw, pitch, roll;
        TVector3<float> forward;
    };
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {0, 0, 0, {0, 0, -1}},      // forward is -Z
        {0, -90, 0, {0, -1, 0}},    // the default pose looks straight down
        {0, 90, 0, {0, 1, 0}},      // and this one up
        {90, 0, 0, {-1, 0, 0}},     // yaw turns about the vertical axis
        {-90, 0, 0, {1, 0, 0}},     //
        {180, 0, 0, {0, 0, 1}},     //
        {45, -45, 0, {-0.5f, -h, -0.5f}},
        {0, 0, 90, {0, 0, -1}},     // roll keeps the view axis
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
        const CameraPose pose = Pose(0, 0, 0, c.yaw, c.pitch, c.roll);
        ExpectNear(Forward(pose), c.forward);
        // The camera's rotation is the same turn.
        studio::CameraTransform camera;
        studio::ApplyCapturePose(camera, pose);
        const TQuaternion<float> q = camera.rotation;
        const TQuaternion<float> r = studio::CaptureRotation(pose);
        EXPECT_NEAR(std::abs(q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w), 1.0f, 1e-5f);
    }
}

TEST(McpCaptureTest, ApplyingAPoseMovesTheMainCameraUnlessItIsNotANumber) {
    studio::CameraTransform camera;
    camera.fieldOfView = 60.0f;
    studio::ApplyCapturePose(camera, Pose(1, 200, -3, 0, -90, 0));
    ExpectNear(camera.position, {1, 200, -3});
    EXPECT_EQ(camera.fieldOfView, 60.0f);
    const studio::CameraTransform before = camera;
    for (const CameraPose& bad : {Pose(NAN, 0, 0, 0, 0, 0), Pose(0, 0, 0, INFINITY, 0, 0), Pose(0, 0, 0, 0, 0, NAN)}) {
        studio::ApplyCapturePose(camera, bad);
        ExpectNear(camera.position, before.position);
        EXPECT_EQ(camera.rotation, before.rotation);
    }
}

// Where a world point lands in a view: normalised device x, y and depth, and w.
TVector4<float> Project(const render::ViewRecord& view, const TVector3<float>& p) {
    const TVector4<float> c = TVector4<float>(p.x, p.y, p.z, 1.0f) * view.viewProjection;
    return TVector4<float>(c.x / c.w, c.y / c.w, c.z / c.w, c.w);
}

TEST(McpCaptureTest, TheCaptureViewSeesWhatThePoseLooksAt) {
    const std::int32_t whole[4] = {0, 0, 320, 240};
    const TVector3<float> up(0, 1, 0);
    // The world's bounding sphere the depth planes are fitted to.
    const TVector3<float> centre(0.125f, 0.05f, 0.125f);
    const float radius = 0.2f;
    const CameraPose poses[] = {
        Pose(0.125f, 0.5f, 0.8f, 0, -30, 0),   // above and behind the world, looking down at it
        Pose(-0.6f, 0.2f, 0.125f, -90, -10, 0), // from the -x side, looking along +x
        Pose(0.9f, 0.3f, -0.4f, 135, -20, 0),
        Pose(0.125f, 0.05f, 0.125f, 30, 5, 0),  // inside the sphere
    };
    for (const CameraPose& pose : poses) {
        SCOPED_TRACE(testing::Message() << pose.position.x << " " << pose.position.y << " " << pose.position.z);
        render::ViewRecord view;
        render::BuildViewRecord(view, whole, studio::CaptureEyeMatrix(pose),
                                studio::CaptureProjection(320.0f / 240.0f, 50.0f, pose.position, centre, radius)
                                    .GetMatrix());
        // The eye is the pose's position, in metres.
        ExpectNear(TVector3<float>(view.cameraToWorld.w.x, view.cameraToWorld.w.y, view.cameraToWorld.w.z), pose.position);
        // A point the pose looks at, as far as the world's centre, lands in the
        // picture's centre, in front, inside the depth range; one to its right lands right, one above lands above, one behind
        // is behind the camera.
        const TVector3<float> forward = Forward(pose);
        const TVector3<float> right = forward.Cross(up).GetNormalized();
        const float distance = (centre - pose.position).Length();
        const TVector3<float> ahead = pose.position + forward * std::max(distance, 0.1f);
        const TVector4<float> a = Project(view, ahead);
        EXPECT_NEAR(a.x, 0.0f, 1e-3f);
        EXPECT_NEAR(a.y, 0.0f, 1e-3f);
        EXPECT_GT(a.w, 0.0f);
        EXPECT_LT(std::abs(a.z), 1.0f);
        EXPECT_GT(Project(view, ahead + right * 0.01f).x, 0.01f);
        EXPECT_GT(Project(view, ahead + right.Cross(forward) * 0.01f).y, 0.01f);
        EXPECT_LT(Project(view, pose.position - forward * 0.1f).w, 0.0f);
        // The whole world sphere lies between the planes.
        if (distance > radius) {
            EXPECT_LT(std::abs(Project(view, pose.position + forward * (distance + radius)).z), 1.0f);
        }
        // The field of view is the window camera's (50 degrees vertical here): a point
        // 25 degrees above the view axis lands on the picture's top edge, one 25 degrees
        // to the side at 320 / 240 of the way there (tan 25 * aspect across).
        EXPECT_NEAR(view.projectionParameters.GetFovY(), 50.0f, 1e-3f);
        const double tanHalf = std::tan(25.0 * 3.14159265358979 / 180.0);
        const TVector3<float> above = right.Cross(forward).GetNormalized();
        const float d = std::max(distance, 0.1f);
        EXPECT_NEAR(Project(view, ahead + above * float(d * tanHalf)).y, 1.0f, 2e-3f);
        EXPECT_NEAR(Project(view, ahead + right * float(d * tanHalf)).x, 240.0 / 320.0, 2e-3f);
    }
}

TEST(McpCaptureTest, TheCaptureDepthRangeFollowsTheWorld) {
    struct Case {
        const char* what;
        TVector3<float> eye;
        float radius, aspect;
        float nearPlane, farPlane, aspectWanted;
    };
    const Case cases[] = {
        {"outside the sphere", {0, 0, 10}, 2.0f, 2.0f, 4.0f, 24.0f, 2.0f},
        {"inside the sphere", {0, 0, 0.5f}, 2.0f, 1.5f, 0.001f, 5.0f, 1.5f},
        {"no world known", {0, 0, 10}, 0.0f, 1.0f, 0.01f, 5000.0f, 1.0f},
        {"a radius that is not a number", {0, 0, 10}, NAN, 1.0f, 0.01f, 5000.0f, 1.0f},
        {"an aspect that is not a number", {0, 0, 10}, 0.0f, NAN, 0.01f, 5000.0f, 1.0f},
        {"a zero aspect", {0, 0, 10}, 0.0f, 0.0f, 0.01f, 5000.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Projection p = studio::CaptureProjection(c.aspect, 50.0f, c.eye, {0, 0, 0}, c.radius);
        EXPECT_NEAR(p.GetNearPlane(), c.nearPlane, c.nearPlane * 1e-3f);
        EXPECT_NEAR(p.GetFarPlane(), c.farPlane, c.farPlane * 1e-3f);
        EXPECT_NEAR(p.GetAspectRatio(), c.aspectWanted, 1e-5f);
    }
}

// The window camera's field of view is kept; a value no camera can have falls back
// to the framing's 40 degrees.
TEST(McpCaptureTest, TheCaptureTakesTheWindowCamerasFieldOfView) {
    const struct {
        float asked, used;
    } cases[] = {{50.0f, 50.0f}, {75.0f, 75.0f}, {40.0f, 40.0f}, {0.0f, 40.0f}, {-10.0f, 40.0f},
                 {180.0f, 40.0f}, {NAN, 40.0f}, {INFINITY, 40.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_NEAR(studio::CaptureProjection(1.5f, c.asked, {0, 0, 10}, {0, 0, 0}, 2.0f).GetFovY(), c.used, 1e-3f);
    }
}

TEST(McpCaptureTest, AHeldCaptureCameraGivesTheMainCameraBack) {
    studio::CameraTransform camera;
    camera.position = TVector3<float>(5, 2, 15);
    const studio::CameraTransform before = camera;
    studio::CaptureViewHold hold;
    // Nothing held: nothing to give back.
    EXPECT_FALSE(hold.Active());
    EXPECT_FALSE(hold.Release(camera));
    // A pose that is not a number holds nothing.
    hold.Hold(Pose(NAN, 0, 0, 0, 0, 0), camera);
    EXPECT_FALSE(hold.Active());
    ExpectNear(camera.position, before.position);
    // A framed target re-derives the pose every frame and the last one counts.
    for (std::uint32_t frame = 1; frame <= 3; ++frame) {
        hold.Hold(Pose(float(frame), 50, 0, 0, -60, 0), camera);
        EXPECT_TRUE(hold.Active());
        ExpectNear(camera.position, {float(frame), 50, 0});
        ExpectNear(hold.Pose().position, {float(frame), 50, 0});
    }
    // A pose that turned unusable mid-way keeps the last good one.
    hold.Hold(Pose(0, INFINITY, 0, 0, -60, 0), camera);
    ExpectNear(hold.Pose().position, {3, 50, 0});
    ExpectNear(camera.position, {3, 50, 0});
    // Another capture that follows at once still gives back the camera from before
    // the first.
    hold.Hold(Pose(7, 7, 7, 0, 0, 0), camera);
    ExpectNear(camera.position, {7, 7, 7});
    // Released: the main camera is the one before the capture, not the capture's.
    EXPECT_TRUE(hold.Release(camera));
    EXPECT_FALSE(hold.Active());
    ExpectNear(camera.position, before.position);
    EXPECT_EQ(camera.rotation, before.rotation);
    EXPECT_FALSE(hold.Release(camera));
}

TEST(McpCaptureTest, FramingLooksAtTheCentreFromAboveAndBehind) {
    struct Case {
        TVector3<float> centre;
        float radius, distance, expectedDistance;
    };
    const float fit = 1.05f / std::sin(0.34906584f);
    const Case cases[] = {
        {{0, 0, 0}, 0.01f, 0, 0.05f * fit}, // the minimum radius: about 0.1535
        {{10, 5, -20}, 2.0f, 0, 2.0f * fit},
        {{10, 5, -20}, 2.0f, 7.5f, 7.5f},   // a given distance wins
        {{-3, 100, 4}, 0.0f, -1.0f, 0.05f * fit},
    };
    for (const Case& c : cases) {
        const CameraPose pose = studio::FrameSphere(c.centre, c.radius, c.distance);
        const TVector3<float> offset = pose.position - c.centre;
        EXPECT_NEAR(offset.Length(), c.expectedDistance, 1e-4f);
        // From above and behind (+Y, +Z), no sideways offset.
        ExpectNear(offset.GetNormalized(), TVector3<float>(0, 0.55f, 1).GetNormalized());
        ExpectNear(Forward(pose), (c.centre - pose.position).GetNormalized());
        EXPECT_EQ(pose.roll, 0.0f);
    }
    EXPECT_NEAR(studio::FrameSphere({0, 0, 0}, 0.01f, 0).position.Length(), 0.1535f, 1e-3f);
}

class McpCaptureScene : public ::testing::Test {
protected:
    void SetUp() override {
        static std::once_flag once;
        std::call_once(once, [] { YQTypeBuildNameMaps(); });
        scene = std::make_unique<scene::Scene>("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
        plain = scene->CreateObject(nullptr, "Plain");
        voxels = scene->CreateObject(nullptr, "Rock");
        voxels->AddComponent<scene::VoxelData>();
        hidden = scene->CreateObject(nullptr, "Hidden");
        hidden->SetActive(false);
    }
    CaptureTarget Target(const scene::Object::Ptr& o, bool hint = false) const {
        CaptureTarget t;
        t.id = o ? o->GetId() : Guid::FromString("0123456789abcdef0123456789abcdef");
        t.allowFallback = hint;
        t.fallback = TVector3<float>(4, 5, 6);
        t.expectedSize = 3.0f;
        return t;
    }
    std::unique_ptr<scene::Scene> scene;
    scene::Object::Ptr plain, voxels, hidden;
};

TEST_F(McpCaptureScene, TargetsAreFramedOrRefusedWithTheirReason) {
    struct Case {
        const char* what;
        bool noScene;
        scene::Object::Ptr object;
        bool hint, clientSide;
        std::string error; // empty: framed
    };
    const std::string missing = "0123456789abcdef0123456789abcdef";
    const auto named = [](const scene::Object::Ptr& o) { return "object " + o->GetId().ToString() + " (" + o->GetName() + ")"; };
    const Case cases[] = {
        {"no scene", true, plain, false, false, "no scene to resolve target_object_id " + plain->GetId().ToString() + " against"},
        {"missing on the server", false, nullptr, false, false, "no object with id " + missing},
        {"missing on a client", false, nullptr, false, true, "no object with id " + missing + " on this client - is it replicated?"},
        {"inactive", false, hidden, true, false, named(hidden) + " is not visible on the server - inactive in hierarchy"},
        {"inactive on a client", false, hidden, true, true, named(hidden) + " is not visible on this client - inactive in hierarchy"},
        {"voxels not known yet", false, voxels, false, false, named(voxels) + " is not streamed yet - retry"},
        {"nothing to frame", false, plain, false, false, named(plain) + " has no VoxelData to frame"},
        {"voxels with a hint", false, voxels, true, false, ""},
        {"plain with a hint", false, plain, true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraPose pose = Pose(9, 9, 9, 1, 2, 3);
        std::string error;
        const bool framed =
            studio::FrameTargetObject(c.noScene ? nullptr : scene.get(), c.clientSide, Target(c.object, c.hint), pose, error);
        EXPECT_EQ(framed, c.error.empty());
        EXPECT_EQ(error, c.error);
        if (framed) {
            // The hint is the centre and the expected size the radius.
            const CameraPose want = studio::FrameSphere({4, 5, 6}, 3.0f, 0.0f);
            ExpectNear(pose.position, want.position);
            ExpectNear(Forward(pose), (TVector3<float>(4, 5, 6) - pose.position).GetNormalized());
        }
    }
    // A hint that is not a number is no centre.
    CaptureTarget t = Target(plain, true);
    t.fallback = TVector3<float>(NAN, 0, 0);
    CameraPose pose;
    std::string error;
    EXPECT_FALSE(studio::FrameTargetObject(scene.get(), false, t, pose, error));
    EXPECT_EQ(error, named(plain) + " has no VoxelData to frame");
}

TEST_F(McpCaptureScene, TargetsAreFramedByTheirVoxelEntity) {
    voxels->SetEntityId(12);
    // The entity is placed at (100, 0, 0), turned a quarter about y, scale 1.
    Mat4f placed = Mat4f::Identity();
    placed.GetXAxis() = TVector3<float>(0, 0, -1);
    placed.GetZAxis() = TVector3<float>(1, 0, 0);
    placed.GetTranslation() = TVector3<float>(100, 0, 0);
    struct Case {
        const char* what;
        bool measured;     // the world scene measures the entity now
        float radius;      // its measured radius
        bool pose;         // its pose is known
        float expected;    // the requester's expected size
        bool hint;         // the hint may stand in
        bool remembered;   // an offset was remembered before
        TVector3<float> centre;
        float wantRadius;
        bool framed;
        bool remembers;    // the case remembers an offset
    };
    const TVector3<float> hint(4, 5, 6);
    const TVector3<float> measuredCentre(101, 2, 3);
    const Case cases[] = {
        {"measured, no expected size", true, 2.0f, true, 0.0f, false, false, measuredCentre, 2.0f, true, true},
        {"measured within the expected size", true, 2.0f, true, 1.0f, true, false, measuredCentre, 2.0f, true, true},
        {"measured without a pose", true, 2.0f, false, 0.0f, false, false, measuredCentre, 2.0f, true, false},
        {"measured far beyond the expected size: the hint", true, 20.0f, true, 3.0f, true, false, hint, 3.0f, true, false},
        {"measured far below: the remembered offset", true, 0.5f, true, 3.0f, false, true, measuredCentre, 3.0f, true, false},
        {"streamed out: the remembered offset", false, 0.0f, true, 3.0f, false, true, measuredCentre, 3.0f, true, false},
        {"streamed out, nothing remembered: the hint", false, 0.0f, true, 3.0f, true, false, hint, 3.0f, true, false},
        {"streamed out, no pose, no hint", false, 0.0f, false, 3.0f, false, true, {}, 0.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::int32_t, TVector3<float>> offsets;
        if (c.remembered)
            offsets[12] = placed.GetInverted().TransformPoint(measuredCentre);
        const auto before = offsets;
        studio::CaptureWorld world;
        world.renderObjectMap = &offsets;
        bool askedClient = false;
        world.entity = [&](std::int32_t id, bool clientSide) -> std::optional<studio::EntityFraming> {
            askedClient = clientSide;
            if (id != 12)
                return std::nullopt;
            studio::EntityFraming f;
            f.hasVolume = c.measured;
            f.centre = measuredCentre;
            f.radius = c.radius;
            f.poseValid = c.pose;
            f.pose = placed;
            f.scale = 1.0f;
            return f;
        };
        CaptureTarget t = Target(voxels, c.hint);
        t.expectedSize = c.expected;
        CameraPose pose;
        std::string error;
        EXPECT_EQ(studio::FrameTargetObject(scene.get(), true, t, pose, error, world), c.framed) << error;
        EXPECT_TRUE(askedClient);
        if (c.framed) {
            const CameraPose want = studio::FrameSphere(c.centre, c.wantRadius, 0.0f);
            ExpectNear(pose.position, want.position);
        } else {
            EXPECT_EQ(error, "object " + voxels->GetId().ToString() + " (Rock) is not streamed yet - retry");
        }
        if (c.remembers) {
            ASSERT_EQ(offsets.count(12), 1u);
            ExpectNear(placed.TransformPoint(offsets[12]), measuredCentre, 1e-3f);
        } else {
            EXPECT_EQ(offsets, before);
        }
    }
    voxels->SetEntityId(-1);
}

TEST_F(McpCaptureScene, ASceneThatChecksContentRefusesVoxelsNotLoaded) {
    const auto named = [](const scene::Object::Ptr& o) { return "object " + o->GetId().ToString() + " (" + o->GetName() + ")"; };
    const auto voxelData = voxels->GetVoxelData();
    ASSERT_TRUE(voxelData);
    struct Case {
        const char* what;
        bool check;
        scene::Object::Ptr object;
        bool withResource;
        std::string error; // empty: framed (by the hint)
    };
    const Case cases[] = {
        {"no check: the hint frames voxels not loaded", false, voxels, false, ""},
        {"checked voxels not loaded", true, voxels, false, named(voxels) + " has no voxel content to frame"},
        {"checked voxels with their resource", true, voxels, true, ""},
        {"checked object without voxels", true, plain, false, ""},
        // Visibility is told first.
        {"checked inactive object", true, hidden, false,
         named(hidden) + " is not visible on the server - inactive in hierarchy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene->SetContentCheck(c.check);
        voxelData->SetResource(c.withResource ? std::make_shared<scene::VoxelDataResource>() : nullptr);
        CameraPose pose;
        std::string error;
        EXPECT_EQ(studio::FrameTargetObject(scene.get(), false, Target(c.object, true), pose, error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    voxelData->SetResource(nullptr);
}

TEST_F(McpCaptureScene, TheCaptureStepChoosesOnePose) {
    const CameraPose aiPose = Pose(0, 200, 0, 0, -90, 0);
    const CameraPose clientPose = Pose(1, 2, 3, 30, -10, 0);
    const auto ai = [&](bool target, const scene::Object::Ptr& o = nullptr) {
        CaptureRequestView v;
        v.pending = true;
        v.pose = aiPose;
        v.hasTarget = target;
        v.target = Target(o, true);
        return v;
    };
    const auto client = [&](bool keep, bool target = false, const scene::Object::Ptr& o = nullptr) {
        CaptureRequestView v;
        v.pending = true;
        v.keepCurrentCamera = keep;
        v.pose = clientPose;
        v.hasTarget = target;
        v.target = Target(o);
        return v;
    };
    const CaptureRequestView none;
    const CameraPose framed = studio::FrameSphere({4, 5, 6}, 3.0f, 0.0f);
    struct Case {
        const char* what;
        CaptureRequestView ai, client;
        bool found, keep;
        TVector3<float> position;
        bool aiFails, clientFails;
    };
    const Case cases[] = {
        {"nothing pending", none, none, false, false, {}, false, false},
        {"an explicit pose", ai(false), none, true, false, aiPose.position, false, false},
        {"a framed target", ai(true, plain), none, true, false, framed.position, false, false},
        {"a target that is gone", ai(true, nullptr), none, false, false, {}, true, false},
        {"the client's pose wins", ai(false), client(false), true, false, clientPose.position, false, false},
        {"the client keeps its view", none, client(true), true, true, {}, false, false},
        // The client's flag is copied as it is: with an AI pose found in the same frame
        // the camera still stays where it is.
        {"a kept view stays beside an AI pose", ai(false), client(true), true, true, {}, false, false},
        {"the client's target cannot be framed", ai(false), client(false, true, voxels), true, false, aiPose.position,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const studio::CaptureCameraDecision d = studio::DecideCaptureCamera(scene.get(), false, c.ai, c.client);
        EXPECT_EQ(d.poseFound, c.found);
        EXPECT_EQ(d.keepCurrentCamera, c.keep);
        if (c.found && !c.keep)
            ExpectNear(d.pose.position, c.position);
        EXPECT_EQ(!d.aiError.empty(), c.aiFails) << d.aiError;
        EXPECT_EQ(!d.clientError.empty(), c.clientFails) << d.clientError;
    }
}

} // namespace
} // namespace yq::test
