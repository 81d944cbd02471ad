// Users bound to legacy vehicles: binding, rotation, release of departed clients, keys
// into the control records, roads for vehicles without input, the highlight box.

#include "game_core/LegacyObjectMove.h"
#include "game_core/LegacyVehicleSetup.h"
#include "game_volume/kqLegacyVehicleUsers.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/CameraKey.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using legacy_test::LegacyLogCapture;

// The lines the users' drawing asks for.
struct RecordingDraw : YQRendVolume::DebugDraw {
    struct Line {
        std::array<float, 3> from, to;
        std::array<float, 4> colour;
        std::uint32_t lifetime;
    };
    void Line(const float from[3], const float to[3], const float c[4], const float[4], float,
              std::uint32_t flags) override {
        lines.push_back({{from[0], from[1], from[2]}, {to[0], to[1], to[2]}, {c[0], c[1], c[2], c[3]}, flags});
    }
    std::size_t Count(float r, float g, float b, std::uint32_t lifetime) const {
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l.colour[0] == r && l.colour[1] == g && l.colour[2] == b && l.lifetime == lifetime;
        return n;
    }
    std::vector<struct Line> lines;
};

class VehicleUsers : public ::testing::Test {
protected:
    void SetUp() override {
        physics->objects = &view;
        core.vehicles.Init();
        vu.core = &core;
        vu.users = &users;
        vu.ctx.core = &core;
        vu.ctx.world = legacy.get();
        vu.ctx.physics = physics.get();
        vu.renderer = &renderer;
        vu.debugDraw = &draw;
    }
    void TearDown() override {
        legacy->Destroy(true);
        physics->Release();
        core.vehicles.Reset();
    }
    // The vehicles' bodies have voxel bodies, each drawn by a renderer entity.
    void Vehicles(int n) {
        for (int i = 0; i < n; ++i) {
            const std::int32_t body = b.BuildVehicleKind1(("car" + std::to_string(i)).c_str());
            core.vehicles.slots[i].objectId = body;
            entities[i] = EntityFor(body);
        }
    }
    std::int32_t EntityFor(std::int32_t object) {
        legacy->voxelSegments[object] = {};
        const std::int32_t id = renderer.CreateEntity(renderer.CreateSource(), -1);
        renderer.GetEntity(id)->entityTransform.id = object;
        return id;
    }
    void Connect(int c, std::int64_t gid) {
        users.connected[c] = true;
        users.clientGid[c] = gid;
    }

    std::unique_ptr<LegacySceneWorld> legacy = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> physics = std::make_unique<_KqPhysWorld>();
    LegacyPhysicsObjects view{*legacy};
    LegacyPhysics::LegacyVehicleBuilder b{*legacy, *physics};
    _KqProjCore core;
    LegacyUsers users;
    YQRendVolume::_YQVVRenderer renderer;
    RecordingDraw draw;
    LegacyVehicleUsers vu;
    std::int32_t entities[16] = {};
};

TEST_F(VehicleUsers, UsersBindToFreeVehiclesAndDepartedClientsAreReleased) {
    Vehicles(3);
    Connect(4, 7000);
    Connect(9, 123456789);
    LegacyLogCapture log;
    vu.CheckBindLegacyVehiclesToUsers(true, 1000);
    EXPECT_EQ(users.server.vehicle, 0);
    EXPECT_EQ(users.clients[4].vehicle, 1);
    EXPECT_EQ(users.clients[9].vehicle, 2);
    EXPECT_EQ(core.vehicles.slots[0].clientGid, -2);
    EXPECT_EQ(core.vehicles.slots[2].clientGid, 123456789);
    EXPECT_EQ(core.vehicles.slots[1].bindTimeMs, 1000);
    EXPECT_EQ(users.clients[4].entity, entities[1]);
    EXPECT_EQ(log.Count("Server-user: Selected object 'car0'"), 1u);
    // Client 9 leaves: its slot is freed at the next check, once; the server user's never.
    users.connected[9] = false;
    vu.CheckBindLegacyVehiclesToUsers(false, 2000);
    vu.CheckBindLegacyVehiclesToUsers(false, 3000);
    EXPECT_EQ(core.vehicles.slots[2].clientGid, -1);
    EXPECT_EQ(core.vehicles.slots[0].clientGid, -2);
    EXPECT_EQ(log.Count("Detaching vehicle #2 from a (probably) diconnected client with GID=123,456,789 "
                        "(hex=00000000075bcd15)"),
              1u);
    // Users outside -1 and 0..63 are refused.
    vu.BindLegacyVehicleToUser(64, 2, 0);
    vu.BindLegacyVehicleToUser(-5, 2, 0);
    EXPECT_EQ(core.vehicles.slots[2].clientGid, -1);
}

TEST_F(VehicleUsers, RotationSkipsTakenVehicles) {
    Vehicles(3);
    core.vehicles.slots[1].clientGid = 555;  // another user's
    struct Case {
        std::int32_t from, to;
    } cases[] = {{0, 2}, {2, 0}};
    for (const Case& c : cases) {
        vu.BindLegacyVehicleToUser(-1, c.from, 0);
        users.server.Latch();
        users.server.SetKey(LegacyKeys::kO, true);
        vu.ApplyUserVehicleInput(-1, "You", 0);
        EXPECT_EQ(users.server.vehicle, c.to) << c.from;
        EXPECT_EQ(core.vehicles.slots[c.from].clientGid, -1);
        EXPECT_EQ(core.vehicles.slots[c.to].clientGid, -2);
        users.server.SetKey(LegacyKeys::kO, false);
    }
    // Nothing free: the user keeps the vehicle.
    core.vehicles.slots[2].clientGid = 556;
    LegacyLogCapture log;
    users.server.Latch();
    users.server.SetKey(LegacyKeys::kO, true);
    vu.ApplyUserVehicleInput(-1, "You", 0);
    EXPECT_EQ(users.server.vehicle, 0);
    EXPECT_EQ(log.Count("No free vehicle found - skipping"), 1u);
    EXPECT_EQ(vu.FindFreeLegacyVehicle(-3), -1);
}

TEST_F(VehicleUsers, KeysSteerAndVehiclesWithoutInputDriveTheirRoads) {
    Vehicles(2);
    vu.BindLegacyVehicleToUser(-1, 0, 0);
    struct Case {
        int keys[2];
        float acc, brake, left, right;
    } cases[] = {{{LegacyKeys::kU, -1}, 1, 0, 0, 0},
                 {{LegacyKeys::kU, LegacyKeys::kJ}, 0, 0, 0, 0},
                 {{LegacyKeys::kJ, LegacyKeys::kH}, 0, 1, 1, 0},
                 {{LegacyKeys::kK, -1}, 0, 0, 0, 1}};
    for (const Case& c : cases) {
        users.server.ClearInput();
        for (int k : c.keys) users.server.SetKey(k, true);
        for (auto& r : vu.records) r = VehicleControlInput{};
        vu.ApplyUserVehicleInput(-1, "You", 0);
        EXPECT_EQ(vu.records[0].accelerate, c.acc);
        EXPECT_EQ(vu.records[0].brake, c.brake);
        EXPECT_EQ(vu.records[0].left, c.left);
        EXPECT_EQ(vu.records[0].right, c.right);
    }
    // Aim: a usable ray is copied, one that is not finite is not.
    users.server.ClearInput();
    users.server.SetKey(LegacyKeys::kI, true);
    users.server.aimOrigin[0] = std::numeric_limits<float>::quiet_NaN();
    users.server.aimDirection[1] = -1.0f;
    users.server.aimLength = 10.0f;
    vu.records[0] = VehicleControlInput{};
    vu.ApplyUserVehicleInput(-1, "You", 0);
    EXPECT_EQ(vu.records[0].reposition, 1);
    EXPECT_EQ(vu.records[0].rayLength, 0.0f);

    // A frame: the server user's vehicle takes the pedals; the other one has no road and
    // gets nothing; the first report names -1.
    LegacyLogCapture log;
    users.server.ClearInput();
    users.server.SetKey(LegacyKeys::kU, true);
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    EXPECT_EQ(b.FindCarProps(core.vehicles.slots[0].objectId)->controls[0], 1.0f);
    EXPECT_EQ(b.FindCarProps(core.vehicles.slots[1].objectId)->controls[0], 0.0f);
    EXPECT_EQ(log.Count("Vehicles moving: -1 -> 0"), 1u);
    // A slot nobody drives keeps the frame's fresh record: 82, -5, 200, the rest zero.
    const VehicleControlInput& idle = vu.records[1];
    EXPECT_EQ(idle.recordTag, 82);
    EXPECT_EQ(idle.fallLimitM, -5.0f);
    EXPECT_EQ(idle.cameraRayLengthM, 200.0f);
    EXPECT_EQ(idle.left + idle.right + idle.accelerate + idle.brake + idle.rayLength, 0.0f);
    EXPECT_EQ(idle.reposition, 0);
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    EXPECT_EQ(log.Count("Vehicles moving:"), 1u);
}

TEST(VehicleHighlight, GrowsToFullSizeAndIsGoneAt500ms) {
    const std::int32_t lo[3] = {0, 0, 0}, hi[3] = {1000, 1000, 1000};
    float boxes[4][6], colour[3];
    struct Case {
        std::int64_t t;
        bool drawn;
        float size;
    } cases[] = {{0, true, 0}, {125, true, 500}, {250, true, 1000}, {375, true, 500}, {499, true, 4},
                 {500, false, 0}, {-600, false, 0}, {1 << 30, false, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(VehicleHighlightBoxes(c.t, lo, hi, boxes, colour), c.drawn) << c.t;
        if (!c.drawn) continue;
        EXPECT_NEAR(boxes[0][3] - boxes[0][0], c.size, 1.0f) << c.t;
        EXPECT_LT(boxes[3][3] - boxes[3][0], boxes[0][3] - boxes[0][0] + 1e-3f);
        EXPECT_NEAR(colour[1], 1.0f - 0.6f * float(c.t) / 500.0f, 1e-5f);
    }
}

TEST_F(VehicleUsers, TheEntityOfAVoxelBodyIsTheRootsElseAJointedPartsOne) {
    const std::int32_t root = b.CreateLegacyObject("root", nullptr, 100);
    const std::int32_t bare = b.CreateLegacyObject("bare", nullptr, 100);
    const std::int32_t part = b.CreateLegacyObject("part", nullptr, 100);
    const std::int32_t rootEntity = EntityFor(root), partEntity = EntityFor(part);
    // The bare object holds the part by a fixed joint.
    b.EnsureJointGroup(bare, true);
    const std::int32_t g = b.FindJointGroup(bare, bare, false);
    legacy->objects.Find(part)->AddSpecialProps(kSpecialJointGroup, reinterpret_cast<void*>(std::intptr_t(g)));
    physics->jointGroups.Find(g)->AddJoint(kKqJointFixed)->SetObjects(bare, part);
    LegacyLogCapture log;
    EXPECT_EQ(vu.FindRendEntityOfVoxelPartOfLegacyObject(root), rootEntity);
    EXPECT_EQ(log.Count("Root part " + std::to_string(root) + ":'root' with a voxel body found"), 1u);
    EXPECT_EQ(vu.FindRendEntityOfVoxelPartOfLegacyObject(bare), partEntity);
    EXPECT_EQ(log.Count("Found child part with a DB segm ptr.."), 1u);
    EXPECT_EQ(log.Count("(of parent " + std::to_string(bare) + ":'bare') with a voxel body found"), 1u);
    // A voxel body that no entity draws, and an object that is not there.
    renderer.GetEntity(partEntity)->entityTransform.id = -1;
    EXPECT_EQ(vu.FindRendEntityOfVoxelPartOfLegacyObject(bare), -1);
    EXPECT_EQ(log.Count("Didn't find a suitable child part under " + std::to_string(bare) + ":'bare'.."), 1u);
    EXPECT_EQ(vu.FindRendEntityOfVoxelPartOfLegacyObject(4711), -1);
}

TEST_F(VehicleUsers, TheServerUsersVehicleCarriesTheCameraFollowFlagWhileBound) {
    Vehicles(2);
    constexpr std::uint32_t kFollow = LegacyVehicleUsers::kCameraFollowFlag;
    users.server.cameraFollow = 1;
    vu.BindLegacyVehicleToUser(-1, 0, 0);
    EXPECT_EQ(users.server.entity, entities[0]);
    EXPECT_TRUE(renderer.GetEntity(entities[0])->dynamics.flags & kFollow);
    // Another vehicle: the flag moves with the binding.
    vu.BindLegacyVehicleToUser(-1, 1, 0);
    EXPECT_FALSE(renderer.GetEntity(entities[0])->dynamics.flags & kFollow);
    EXPECT_TRUE(renderer.GetEntity(entities[1])->dynamics.flags & kFollow);
    // Without the switch, and for clients, no flag.
    users.server.cameraFollow = 0;
    vu.BindLegacyVehicleToUser(-1, 0, 0);
    EXPECT_FALSE(renderer.GetEntity(entities[0])->dynamics.flags & kFollow);
    Connect(3, 99);
    vu.BindLegacyVehicleToUser(3, 1, 0);
    EXPECT_FALSE(renderer.GetEntity(entities[1])->dynamics.flags & kFollow);
    // The bind draws the aim the neutral control left: a green line, ten seconds.
    EXPECT_EQ(draw.Count(0, 1, 0, 10000), 4u);
}

TEST_F(VehicleUsers, FreshlyBoundVehiclesShowTheirHighlightForHalfASecond) {
    Vehicles(2);
    vu.BindLegacyVehicleToUser(-1, 0, 1000);
    core.vehicles.slots[1].bindTimeMs = -268435455;  // never bound
    const struct {
        std::int64_t now;
        std::size_t edges;
    } frames[] = {{1000, 48}, {1250, 48}, {1499, 48}, {1500, 0}, {900, 48}, {400, 0}};
    for (const auto& f : frames) {
        draw.lines.clear();
        vu.DoLegacyVehicleControlOnServer(f.now, 1.0f);
        // Four nested outlines of twelve edges, one frame each, of vehicle 0 only.
        std::size_t edges = 0;
        for (const auto& l : draw.lines) edges += l.lifetime == 1;
        EXPECT_EQ(edges, f.edges) << f.now;
    }
}

TEST_F(VehicleUsers, TwoPicksAlongTheAimRayHangASpringBetweenTwoBodies) {
    // Two crates, 4 m apart along x, in the scene's cells.
    const std::int32_t corner[3] = {-1 << 20, -1 << 20, -1 << 20};
    ASSERT_EQ(legacy->SetWorldCube(corner, 1 << 21, 2), 0);
    std::int32_t crates[2];
    for (int i = 0; i < 2; ++i) {
        crates[i] = b.BuildVehicleKind1(("crate" + std::to_string(i)).c_str());
        _ZdObj2_* o = legacy->objects.Find(crates[i]);
        const std::int32_t to[3] = {i * 4 * 8192, 0, 0};
        yq::Mat4f m = o->joint->matrix;
        m(3, 0) = float(to[0]), m(3, 1) = 0, m(3, 2) = 0;
        o->SetTransform(*legacy, m, true);
        ASSERT_EQ(SceneCell::InsertObject(*legacy, legacy->root, o, false), 0);
    }
    const float down[3] = {0, -1, 0};
    auto aimAt = [&](int i, float x) {
        const float origin[3] = {float(i * 4 * 8192) + x, 10.0f * 8192.0f, 0};
        vu.PickLegacySpringEnd(origin, down);
    };
    LegacyLogCapture log;
    aimAt(0, 0);
    EXPECT_EQ(vu.pendingSpring.object, crates[0]);
    EXPECT_EQ(log.Count(".. legacy rigid body object id=" + std::to_string(crates[0]) + " hitby the ray at posOc=("),
              1u);
    EXPECT_EQ(draw.Count(1, 0, 0, 500), 12u) << "a red box at the hit";
    aimAt(1, 0);
    EXPECT_EQ(vu.pendingSpring.object, -1);
    ASSERT_EQ(log.Count("Added: ("), 1u);
    KqPhysics::_Spring* spring = nullptr;
    for (std::int32_t id = 0; id < 512 && !spring; ++id) spring = physics->springs.Find(id);
    ASSERT_NE(spring, nullptr);
    EXPECT_EQ(spring->endA.oIdx, crates[0]);
    EXPECT_EQ(spring->endB.oIdx, crates[1]);
    EXPECT_NEAR(spring->restLen, 4.0f, 1e-3f);
    EXPECT_NEAR(spring->maxExt, 16.0f, 1e-2f);
    EXPECT_NEAR(spring->maxCompr, 2.0f, 1e-3f);
    const float mass = physics->FindDynProps(legacy->objects.Find(crates[0])->physicsIndex2)->mass;
    EXPECT_NEAR(spring->stiffness, 6.0f * 9.81f * mass, 1e-2f * mass);
    EXPECT_NEAR(spring->damping, 3.0f * 9.81f * mass, 1e-2f * mass);
    // The same body twice cancels; a miss only reports.
    aimAt(0, 0);
    aimAt(0, 0);
    EXPECT_EQ(vu.pendingSpring.object, -1);
    EXPECT_EQ(log.Count("Added: ("), 1u);
    aimAt(0, 100.0f * 8192.0f);
    EXPECT_EQ(log.Count("   .. collision model not hit by the ray"), 1u);
    // The M key picks along the user's aim.
    users.server.ClearInput();
    users.server.SetKey(LegacyKeys::kM, true);
    for (int k = 0; k < 3; ++k) users.server.aimDirection[k] = down[k];
    users.server.aimOrigin[1] = 10.0f * 8192.0f;
    users.server.aimLength = 1000.0f;
    vu.ApplyUserVehicleInput(-1, "You", 0);
    EXPECT_EQ(vu.pendingSpring.object, crates[0]);
}

TEST_F(VehicleUsers, TheRoadsAreDrawnGreyWhileTheirDisplayIsOn) {
    std::vector<CameraKey> keys(8);
    for (int j = 0; j < 8; ++j) {
        keys[std::size_t(j)].matrix[12] = 10.0f * 8192.0f * std::cos(0.785398f * float(j));
        keys[std::size_t(j)].matrix[14] = 10.0f * 8192.0f * std::sin(0.785398f * float(j));
    }
    ASSERT_TRUE(core.vehicles.paths[0].SetKeys(keys.data(), 8));
    core.vehicles.paths[0].loopMode = CamKeyPath::kCyclic;
    core.vehicles.paths[0].lengthM = 62.8f;
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    EXPECT_EQ(draw.Count(0.5f, 0.5f, 0.5f, 0), 0u) << "the display is off";
    core.vehicles.showPaths = 1;
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    EXPECT_GE(draw.Count(0.5f, 0.5f, 0.5f, 0), 62u) << "a line a metre along the road";
    core.vehicles.showPaths = 0;
}

TEST(FollowCamera, StandsTenMetresBehindTheHeadingAndLooksDown) {
    const struct {
        const char* what;
        float axis[3];
        bool placed;
        float position[3], yaw;
    } cases[] = {
        {"heading +x", {1, 0, 0}, true, {-10.0f * 0.7808688f, 10.0f * 0.6246950f, 0}, -90.0f},
        {"heading +z", {0, 0, 1}, true, {0, 10.0f * 0.6246950f, -10.0f * 0.7808688f}, 180.0f},
        {"heading straight up", {0, 1, 0}, false, {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        float m[16] = {c.axis[0], c.axis[1], c.axis[2], 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float centre[3] = {0, 0, 0};
        float position[3], angles[3];
        ASSERT_EQ(FollowCameraPose(m, centre, position, angles), c.placed) << c.what;
        if (!c.placed) continue;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(position[k], c.position[k], 1e-3f) << c.what << " " << k;
        EXPECT_NEAR(std::fabs(angles[0]), std::fabs(c.yaw), 1e-3f) << c.what;
        EXPECT_EQ(angles[1], -25.0f);
    }
    // The box centre goes through the transform.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 8192, 0, 0, 1};
    const float centre[3] = {8192, 0, 0};
    float position[3], angles[3];
    ASSERT_TRUE(FollowCameraPose(m, centre, position, angles));
    EXPECT_NEAR(position[0], 2.0f - 10.0f * 0.7808688f, 1e-3f);
}

// A vehicle on a road of its own: a circle of radius 50 m through 16 keys, heading +z at
// the parameter 0, where the vehicle's body stands still; the road has no width, so the
// weave adds nothing and the look-ahead point stays on the road.
class VehicleOnRoad : public VehicleUsers {
protected:
    void SetUp() override {
        VehicleUsers::SetUp();
        Vehicles(1);
        std::vector<CameraKey> keys(16);
        for (int j = 0; j < 16; ++j) {
            const float a = 6.28318531f * float(j) / 16.0f;
            keys[std::size_t(j)].matrix[12] = 50.0f * 8192.0f * std::cos(a);
            keys[std::size_t(j)].matrix[14] = 50.0f * 8192.0f * std::sin(a);
        }
        _VehicleMan& vm = core.vehicles;
        ASSERT_TRUE(vm.paths[0].SetKeys(keys.data(), 16));
        vm.paths[0].loopMode = CamKeyPath::kCyclic;
        vm.paths[0].lengthM = 6.28318531f * 50.0f;
        vm.pathWidthM[0] = 0.0f;
        vm.slots[0].pathIndex = 0;
        vm.slots[0].pathPos = 0.0f;
    }
    // The body moved to the road's start (50, 0, 0) m with its first axis along `x`.
    void PlaceBody(const yq::Vec3f& x) {
        yq::Mat3f r;
        const yq::Vec3f y(0.0f, 1.0f, 0.0f), z = x.Cross(y);
        const yq::Vec3f rows[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            r(i, 0) = rows[i].x;
            r(i, 1) = rows[i].y;
            r(i, 2) = rows[i].z;
        }
        const std::int32_t at[3] = {50 * 8192, 0, 0};
        const std::int32_t body = core.vehicles.slots[0].objectId;
        ASSERT_GE(GameMoveObj(*legacy, *physics, body, at, &r, false, true), 0);
        if (_ZdObj2_* o = legacy->objects.Find(body); o && o->kinetic)
            for (int k = 0; k < 3; ++k) o->kinetic->linearVelocity[k] = o->kinetic->angularVelocity[k] = 0.0f;
    }
};

// A vehicle that stands still facing against its road does not roll backwards
// (forward speed 0 > -0.1), so it takes the road's pedals: its look-ahead point is
// less than 5 m ahead, which asks for full brake and no throttle. Only a vehicle
// rolling backwards gets full throttle instead.
TEST_F(VehicleOnRoad, AVehicleStandingStillAgainstItsRoadTakesTheRoadsPedals) {
    PlaceBody(yq::Vec3f(0.0f, 0.0f, -1.0f));
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    const _KqPhysCarProps* car = b.FindCarProps(core.vehicles.slots[0].objectId);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->controls[0], -1.0f) << "throttle = accelerate 0 - brake 1";
}

// The look-ahead point moves by the duration of the renderer's last frame: frames
// started 0.5 s apart move it 0.5 s x the nominal speed along the road (about 7.3 m,
// the parameter 0.023414 worked out apart from the road's keys), not 0.03 s.
TEST_F(VehicleOnRoad, TheLookAheadPointMovesByTheRenderersLastFrameDuration) {
    PlaceBody(yq::Vec3f(0.0f, 0.0f, 1.0f));
    renderer.StartFrame(1, 1000000);
    renderer.StartFrame(2, 1500000);
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    EXPECT_NEAR(core.vehicles.slots[0].pathPos, 0.023414f, 1e-4f);
}

// The vehicle list ends at the first slot without an object: a vehicle in a slot after
// an empty one is not one the world scene controls, so its car keeps what it had.
TEST_F(VehicleUsers, AVehicleAfterAnEmptySlotIsNotControlled) {
    Vehicles(3);
    core.vehicles.slots[1].objectId = -1;
    ASSERT_EQ(core.vehicles.GetVehicleCount(), 1);
    _KqPhysCarProps* third = b.FindCarProps(core.vehicles.slots[2].objectId);
    ASSERT_NE(third, nullptr);
    third->controls[0] = 0.25f;
    third->controls[1] = -0.5f;
    vu.DoLegacyVehicleControlOnServer(0, 1.0f);
    EXPECT_EQ(third->controls[0], 0.25f);
    EXPECT_EQ(third->controls[1], -0.5f);
}

}  // namespace
