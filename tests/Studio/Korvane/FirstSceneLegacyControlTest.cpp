// The server user's keys in the world scene's early phase: captured from this machine's
// input only with "Server Input Inject", the tool key switching the legacy tool, and the
// key sets latched at the end of the phase.

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CoreTypes.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"
#include "game_core/PhysicsState.h"
#include "game_core/VehicleMan.h"
#include "game_volume/kqLegacyVehicleUsers.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "game_volume/Interact/InteractWorld.h"
#include "game_volume/kqDemoVehicleCtrl.h"
#include "support/LegacyBodySupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>
#include <memory>
#include <utility>

namespace {

using yq::studio::FirstScene;
using yq::studio::VArezedObject;
namespace sdl = yq::sdl;

sdl::Event KeyEv(std::uint32_t type, std::uint32_t scancode) {
    sdl::Event e = sdl::MakeEvent(type);
    e.key.scancode = scancode;
    e.key.key = scancode + 1000;
    e.key.down = type == sdl::EVENT_KEY_DOWN;
    return e;
}

// One input frame carrying the event, routed to the game as the shell routes it.
void InputFrame(const sdl::Event& e) {
    yq::Input& in = yq::Input::Get();
    in.BeginFrame();
    in.PushPlatformEvent(e);
    in.ResetPoll();
    while (yq::InputEventRecord* r = in.PollEvent()) {
        r->gameFocused = 1;
        in.ApplyEvent(r->event);
    }
}

class LegacyControl : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings hold typed values: the core types once per process (a second
        // registration by another test of the binary is refused, which is fine).
        static const bool types = [] {
            try {
                yq::YQTypeBuildNameMaps();
                yq::RegisterCoreTypes();
            } catch (const std::exception&) {
            }
            return true;
        }();
        (void)types;
    }
    void TearDown() override {
        InputFrame(KeyEv(sdl::EVENT_KEY_UP, LegacyKeys::kP));
        yq::ConfigMapBasic::GetGlobal()->SetBool("Server Input Inject", false);
        scene.reset();
        LegacyUsers& users = GetProjCore().users;
        users.server = UserControlRecord{};
        users.clients[2] = UserControlRecord{};
        users.connected[2] = false;
    }
    // A renderer entity whose video plays on `clockKind` (0: active without a clock).
    YQRendVolume::_Entity& Video(std::uint8_t clockKind, bool active) {
        YQRendVolume::_YQVVRenderer& r = *scene->GetRenderer();
        const std::int32_t source = r.CreateSource();
        r.GetSource(source)->streamInfo.timingValues[0] = 20000;  // a frame lasts 20 ms
        r.GetSource(source)->streamInfo.timingValues[1] = 0;
        YQRendVolume::_Entity& e = *r.GetEntity(r.CreateEntity(source, -1));
        if (clockKind == 1) e.playback.StartFrameClock(0.0);
        if (clockKind == 2) e.playback.StartMicrosecondClock(0);
        if (clockKind == 3) e.playback.StartRawClock(0);
        e.playback.playbackMode = active ? 2 : 0;
        return e;
    }
    // One frame in which the user's key set holds `keys` (the previous frame none).
    static void Press(UserControlRecord& r, std::initializer_list<int> keys) {
        r.ClearInput();
        r.Latch();
        for (int k : keys) r.SetKey(k, true);
    }
    std::unique_ptr<FirstScene> scene = std::make_unique<FirstScene>(false, false);
};

TEST_F(LegacyControl, TheToolKeyWorksOnlyWithInputInjection) {
    UserControlRecord& me = GetProjCore().users.server;
    me.tool = 1;
    InputFrame(KeyEv(sdl::EVENT_KEY_DOWN, LegacyKeys::kP));
    {
        legacy_test::LegacyLogCapture log;
        scene->EarlyControlAndSimulationPrep(0, 0, 0);
        EXPECT_EQ(me.tool, 1) << "no injection: this machine's keys are not the server user's";
        EXPECT_FALSE(me.Pressed(LegacyKeys::kP));
        EXPECT_EQ(me.valid, 1);
        EXPECT_EQ(me.aimLength, 2457600.0f);
        EXPECT_LE(log.Count("Note: This computer doesn't provide a Input object"), 1u);
    }
    yq::ConfigMapBasic::GetGlobal()->SetBool("Server Input Inject", true);
    ASSERT_TRUE(yq::ConfigMapBasic::GetGlobal()->GetBool("Server Input Inject", false));
    ASSERT_TRUE(yq::Input::Get().Key(LegacyKeys::kP));
    // The setting alone is not enough: a process without a client has no input of its own.
    for (const bool unset : {true, false}) {
        SCOPED_TRACE(unset ? "no answer" : "no client");
        if (unset)
            scene->hasClient = nullptr;
        else
            scene->hasClient = [] { return false; };
        scene->EarlyControlAndSimulationPrep(1, 0, 0);
        EXPECT_EQ(me.tool, 1);
        EXPECT_FALSE(me.Pressed(LegacyKeys::kP));
        EXPECT_TRUE(me.HasAim()) << "the aim through the middle of the view is still set";
    }
    scene->hasClient = [] { return true; };
    scene->EarlyControlAndSimulationPrep(1, 0, 0);
    EXPECT_EQ(me.tool, 2);
    EXPECT_TRUE(me.WasPressed(LegacyKeys::kP)) << "latched at the end of the phase";
    scene->EarlyControlAndSimulationPrep(2, 0, 0);
    EXPECT_EQ(me.tool, 2) << "held, not pressed again";
    EXPECT_TRUE(me.HasAim());
}

TEST_F(LegacyControl, EveryUsersVideoKeysPauseAndSeekTheRenderersVideos) {
    YQRendVolume::_Entity& byTime = Video(2, true);
    YQRendVolume::_Entity& byFrames = Video(1, true);
    YQRendVolume::_Entity& raw = Video(3, true);
    YQRendVolume::_Entity& stopped = Video(2, false);
    LegacyUsers& users = GetProjCore().users;
    legacy_test::LegacyLogCapture log;
    // The server user pauses.
    Press(users.server, {LegacyKeys::kSpace});
    scene->DoLegacyVVPlaybackControlForAllUsers();
    EXPECT_EQ(log.Count("DoLegacyVVPlaybackControl: paused/unpaused VVs\n"), 1u);
    for (auto* e : {&byTime, &byFrames, &raw}) EXPECT_EQ(e->playback.flags & 1u, 1u);
    EXPECT_EQ(stopped.playback.flags & 1u, 0u) << "a video that does not play is left alone";
    // Held, not pressed again: nothing; a connected client and the server user together
    // toggle twice.
    users.server.Latch();
    scene->DoLegacyVVPlaybackControlForAllUsers();
    EXPECT_EQ(byTime.playback.flags & 1u, 1u);
    users.connected[2] = true;
    Press(users.server, {LegacyKeys::kSpace});
    Press(users.clients[2], {LegacyKeys::kSpace});
    scene->DoLegacyVVPlaybackControlForAllUsers();
    EXPECT_EQ(byTime.playback.flags & 1u, 1u);
    // Period seeks a frame on, Comma one back: by the source's frame time or by frames.
    Press(users.clients[2], {LegacyKeys::kPeriod});
    Press(users.server, {});
    scene->DoLegacyVVPlaybackControlForAllUsers();
    EXPECT_EQ(log.Count("DoLegacyVVPlaybackControl: VV seek by 1 frames\n"), 1u);
    EXPECT_EQ(byTime.playback.accumulatedTime, 20000);
    EXPECT_EQ(raw.playback.accumulatedTime, 20000);
    EXPECT_EQ(byFrames.playback.accumulatedFrames, 1.0);
    EXPECT_EQ(stopped.playback.accumulatedTime, 0);
    Press(users.clients[2], {LegacyKeys::kComma, LegacyKeys::kPeriod});
    scene->DoLegacyVVPlaybackControlForAllUsers();
    EXPECT_EQ(byTime.playback.accumulatedTime, 20000) << "both at once cancel";
    // A playing video without a clock cannot seek: warned once.
    YQRendVolume::_Entity& clockless = Video(0, true);
    for (int i = 0; i < 2; ++i) {
        Press(users.clients[2], {LegacyKeys::kComma});
        scene->DoLegacyVVPlaybackControlForAllUsers();
    }
    EXPECT_LE(log.Count("Warning: DoLegacyVVPlaybackControl: Unknown timing mode - cannot seek"), 1u);
    EXPECT_EQ(clockless.playback.accumulatedTime, -1);
    EXPECT_EQ(byTime.playback.accumulatedTime, -20000);
}

TEST_F(LegacyControl, TheServerUsersSpaceReachesTheVideosThroughTheEarlyPhase) {
    YQRendVolume::_Entity& video = Video(2, true);
    yq::ConfigMapBasic::GetGlobal()->SetBool("Server Input Inject", true);
    scene->hasClient = [] { return true; };
    InputFrame(KeyEv(sdl::EVENT_KEY_DOWN, LegacyKeys::kSpace));
    scene->EarlyControlAndSimulationPrep(0, 0, 0);
    EXPECT_EQ(video.playback.flags & 1u, 1u);
    scene->EarlyControlAndSimulationPrep(1, 0, 0);
    EXPECT_EQ(video.playback.flags & 1u, 1u) << "held: paused once";
    InputFrame(KeyEv(sdl::EVENT_KEY_UP, LegacyKeys::kSpace));
    scene->EarlyControlAndSimulationPrep(2, 0, 0);
    InputFrame(KeyEv(sdl::EVENT_KEY_DOWN, LegacyKeys::kSpace));
    scene->EarlyControlAndSimulationPrep(3, 0, 0);
    EXPECT_EQ(video.playback.flags & 1u, 0u) << "pressed again: resumed";
    InputFrame(KeyEv(sdl::EVENT_KEY_UP, LegacyKeys::kSpace));
}

TEST_F(LegacyControl, TheCameraFollowsTheFlaggedEntity) {
    VArezedObject& ro = *scene->GetRenderObject();
    EXPECT_FALSE(scene->FollowServerUserVehicleWithCamera()) << "no entity is flagged";
    EXPECT_FALSE(ro.dummyCameraUsed);
    YQRendVolume::_Entity& e = Video(2, true);
    e.dynamics.flags |= LegacyVehicleUsers::kCameraFollowFlag;
    // Heading +x, 2 m up.
    scene->GetRenderer()->SetEntityTransform(e, -1, yq::Mat4f::Translation(yq::Vec3f(0.0f, 16384.0f, 0.0f)));
    ASSERT_TRUE(scene->FollowServerUserVehicleWithCamera());
    EXPECT_TRUE(ro.dummyCameraUsed);
    EXPECT_NEAR(ro.dummyPosition.x, -10.0f * 0.7808688f * 8192.0f, 1.0f);
    EXPECT_NEAR(ro.dummyPosition.y, (2.0f + 10.0f * 0.6246950f) * 8192.0f, 1.0f);
    EXPECT_NEAR(ro.dummyAngles.y, -25.0f * 0.017453292f, 1e-5f);
}

// The vehicle control's two hooks: a reposition ray meets the static voxels of the
// core's collections (a floor whose top voxel row is y = 7), and without a ray of its own
// the control takes the camera's, from its position along its view.
TEST_F(LegacyControl, TheVehicleControlCastsIntoTheStaticVoxelsAndTakesTheCameraRay) {
    interact_test::World world;
    world.Fill(0, 0, 0, 64, 8, 64);
    world.Rebuild();
    yq::volume::CollectionTable& core = GetProjCore().collections;
    std::swap(core.heads[0], world.table.heads[0]);
    std::swap(core.count, world.table.count);
    struct Restore {
        yq::volume::CollectionTable& a;
        yq::volume::CollectionTable& b;
        ~Restore() {
            std::swap(a.heads[0], b.heads[0]);
            std::swap(a.count, b.count);
        }
    } restore{core, world.table};

    const DemoVehicleCtrlContext& ctx = scene->GetLegacyVehicleUsers().ctx;
    ASSERT_TRUE(ctx.castStatic);
    ASSERT_TRUE(ctx.cameraRay);
    const float down[3] = {0, -1, 0}, up[3] = {0, 1, 0}, from[3] = {20, 40, 20};
    float hit[3] = {-1, -1, -1};
    ASSERT_TRUE(ctx.castStatic(from, down, 100, hit));
    EXPECT_EQ(hit[0], 20);
    EXPECT_EQ(hit[1], 7);
    EXPECT_EQ(hit[2], 20);
    EXPECT_FALSE(ctx.castStatic(from, up, 100, hit)) << "away from the floor";
    EXPECT_FALSE(ctx.castStatic(from, down, 20, hit)) << "too short to reach it";

    float origin[3], dir[3];
    VArezedObject& ro = *scene->GetRenderObject();
    ro.viewCamera.source = 0;
    EXPECT_FALSE(ctx.cameraRay(origin, dir)) << "no camera yet";
    ro.viewCamera.source = 1;
    ro.viewCamera.angles = yq::Vec3f(0, 0, 0);
    ro.viewCamera.position = yq::Vec3f(100, 200, 300);
    ASSERT_TRUE(ctx.cameraRay(origin, dir));
    EXPECT_EQ(origin[0], 100);
    EXPECT_EQ(origin[1], 200);
    EXPECT_EQ(origin[2], 300);
    // Unrotated, the camera looks along -z.
    EXPECT_NEAR(dir[0], 0, 1e-6f);
    EXPECT_NEAR(dir[1], 0, 1e-6f);
    EXPECT_NEAR(dir[2], -1, 1e-6f);
    // A camera given as a matrix (the context camera) looks along its own -z row: here a
    // quarter turn about x, so straight down.
    ro.viewCamera.source = 4;
    ro.viewCamera.world = yq::Mat4f(yq::Vec4f(1, 0, 0, 0), yq::Vec4f(0, 0, -1, 0), yq::Vec4f(0, 1, 0, 0),
                                    yq::Vec4f(0, 0, 0, 1));
    ro.viewCamera.position = yq::Vec3f(20, 40, 20);
    ASSERT_TRUE(ctx.cameraRay(origin, dir));
    EXPECT_NEAR(dir[1], -1, 1e-6f);
    ASSERT_TRUE(ctx.castStatic(origin, dir, 100, hit)) << "the camera's ray meets the floor";
    EXPECT_EQ(hit[1], 7);
}

// A driverless vehicle's look-ahead point moves along its path at the simulation's pace:
// at half speed it advances half as far in the same frame.
TEST_F(LegacyControl, DriverlessVehiclesFollowTheirPathsAtTheSimulationSpeed) {
    constexpr float kPi = 3.14159265f;
    _VehicleMan& v = GetProjCore().vehicles;
    v.Init();
    // Road 0: a circle of radius 50 m through 16 keys; at parameter 0 the point (50, 0, 0).
    std::vector<CameraKey> keys(16);
    for (int j = 0; j < 16; ++j) {
        const float a = 2.0f * kPi * float(j) / 16.0f;
        keys[std::size_t(j)].matrix[12] = 50.0f * std::cos(a) * 8192.0f;
        keys[std::size_t(j)].matrix[14] = 50.0f * std::sin(a) * 8192.0f;
    }
    ASSERT_TRUE(v.paths[0].SetKeys(keys.data(), 16));
    v.paths[0].loopMode = CamKeyPath::kCyclic;
    v.paths[0].lengthM = 2.0f * kPi * 50.0f;
    v.frameSeconds = 0.5f;
    // The car stands on the road's start, heading along it (+z).
    legacy_test::LinkedBody car("car");
    yq::Mat4f m = yq::Mat4f::Identity();
    m(0, 0) = 0, m(0, 2) = 1;
    m(2, 0) = -1, m(2, 2) = 0;
    m(3, 0) = 50.0f * 8192.0f;
    ASSERT_TRUE(car.SetTransform(m));
    car.Kinetics().linearVelocity[2] = 10.0f;
    v.slots[0].objectId = car.Id();
    v.slots[0].pathIndex = 0;
    std::string error;
    _KqPhysWorld& w = *GetKqPhysWorld();
    ASSERT_TRUE(KqPhysConfigureStepper(w, 1, 1, 1, 100000, 0, &error)) << error;

    float advance[2] = {0, 0};
    const float speeds[2] = {1.0f, 0.5f};
    for (int i = 0; i < 2; ++i) {
        yq::SetSimulationSpeed(speeds[i]);
        v.slots[0].pathPos = 0.0f;
        scene->DoLegacyVehicleControlOnServer();
        advance[i] = v.slots[0].pathPos;
    }
    yq::SetSimulationSpeed(1.0f);
    KqPhysConfigureStepper(w, 0, 0, 0, 0, 0, &error);  // back to idle
    scene->GetLegacyVehicleUsers().UnbindLegacyVehicleFromUserOnServer(-1);
    v.Reset();
    ASSERT_GT(advance[0], 0.0f) << "the point moves on";
    EXPECT_NEAR(advance[1] / advance[0], 0.5f, 0.05f);
}

// On a server with legacy physics enabled (a positive lag limit) every early phase runs
// the vehicle control: its first run reports the moving vehicles against the starting
// count of -1, even when none moves, and the next frame with the same count stays quiet.
// Idle physics runs none.
TEST_F(LegacyControl, TheEarlyPhaseRunsTheVehicleControlWhenLegacyPhysicsIsEnabled) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    ASSERT_FALSE(w.stepper.IsActive()) << "the stepper as the program leaves it";
    legacy_test::LegacyLogCapture cap;
    scene->FrameStart();
    scene->EarlyUpdate();
    EXPECT_EQ(cap.Count("Vehicles moving: "), 0u) << "idle physics";
    std::string error;
    ASSERT_TRUE(KqPhysConfigureStepper(w, 1, 1, 1, 1000000, 5000, &error)) << error;
    for (int frame = 0; frame < 2; ++frame) {
        scene->FrameStart();
        scene->EarlyUpdate();
    }
    KqPhysConfigureStepper(w, 0, 0, 0, 0, 0, nullptr);  // idle again
    EXPECT_EQ(cap.Count("Vehicles moving: -1 -> 0\n"), 1u);
    EXPECT_EQ(cap.Count("Vehicles moving: "), 1u);
}

}  // namespace
