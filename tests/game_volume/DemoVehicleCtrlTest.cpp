// One frame of control for legacy vehicles: pedals, turret and cannon aim, and putting
// a vehicle back into the world.

#include "game_core/LegacyVehicleSetup.h"
#include "game_volume/kqDemoVehicleCtrl.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using legacy_test::LegacyLogCapture;
constexpr float kPi = 3.14159265f;

class VehicleCtrl : public ::testing::Test {
protected:
    void SetUp() override {
        physics->objects = &view;
        std::string why;
        ASSERT_TRUE(KqPhysConfigureStepper(*physics, 1, 1, 3, 100000, 0, &why)) << why;
        core.vehicles.Init();
        ctx.core = &core;
        ctx.world = legacy.get();
        ctx.physics = physics.get();
    }
    void TearDown() override {
        legacy->Destroy(true);
        physics->Release();
        core.vehicles.Reset();
    }
    _ZdObj2_* Obj(std::int32_t i) { return legacy->objects.Find(i); }
    std::int32_t Vehicle(int kind, const char* name, bool select) {
        const std::int32_t hull = b.BuildVehicleKind(kind, name);
        core.vehicles.slots[0].objectId = hull;
        core.vehicles.SelectVehicle(select ? 0 : 5);
        return hull;
    }

    std::unique_ptr<LegacySceneWorld> legacy = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> physics = std::make_unique<_KqPhysWorld>();
    LegacyPhysicsObjects view{*legacy};
    LegacyPhysics::LegacyVehicleBuilder b{*legacy, *physics};
    _KqProjCore core;
    DemoVehicleCtrlContext ctx;
};

TEST_F(VehicleCtrl, OnlyTheSelectedVehicleTakesTheDriversPedals) {
    const std::int32_t hull = Vehicle(1, "car", true);
    VehicleControlInput in;
    in.accelerate = 1.0f;
    in.brake = 0.25f;
    in.left = 0.5f;
    _DemoVehicleCtrl::Process(ctx, hull, in);
    const _KqPhysCarProps* car = b.FindCarProps(hull);
    EXPECT_EQ(car->controls[0], 0.75f);
    EXPECT_EQ(car->controls[1], -0.5f);
    // Pedals that are not numbers count as released.
    in.accelerate = std::numeric_limits<float>::quiet_NaN();
    in.left = std::numeric_limits<float>::infinity();
    _DemoVehicleCtrl::Process(ctx, hull, in);
    EXPECT_EQ(car->controls[0], -0.25f);
    EXPECT_EQ(car->controls[1], 0.0f);
    // Not selected: untouched.
    core.vehicles.SelectVehicle(3);
    in.accelerate = 0.0f;
    _DemoVehicleCtrl::Process(ctx, hull, in);
    EXPECT_EQ(car->controls[0], -0.25f);
    // No object, no car props: nothing.
    _DemoVehicleCtrl::Process(ctx, 4711, in);
    _DemoVehicleCtrl::Process(ctx, b.CreateLegacyObject("plain", nullptr, 10), in);
}

TEST_F(VehicleCtrl, CannonLimitFollowsTheTurretAngle) {
    struct Case {
        float turretDeg, limitDeg;
    } cases[] = {{0, 10}, {180, -8}, {360, 10}, {-180, -8}, {90, 2}, {270, 2}, {120, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(_DemoVehicleCtrl::CannonLimitDegrees(c.turretDeg * kPi / 180.0f), c.limitDeg, 1e-3f) << c.turretDeg;
    EXPECT_TRUE(std::isfinite(_DemoVehicleCtrl::CannonLimitDegrees(std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(VehicleCtrl, TurretAndCannonAimWithinTheirLimits) {
    const std::int32_t hull = Vehicle(6, "blockout17_export.max/hull", false);
    std::int32_t turret = -1;
    _KqPhysJoint* tj = b.GetNthJoint(hull, 0, -1, hull, 1u << kKqJointPivoted, nullptr, nullptr, &turret);
    _KqPhysJoint* cj = b.GetNthJoint(hull, 1, -1, hull, 1u << kKqJointPivoted);
    ASSERT_TRUE(tj && cj);
    struct Case {
        float lo, mid, hi, value;
        bool clamped;
    } cases[] = {{-0.5f, 0.0f, 0.5f, 0.0f, true}, {-0.5f, 0.5f, 0.5f, 2.0f, false}, {0.2f, 0.0f, 0.4f, 0.0f, true}};
    for (const Case& c : cases) {
        JointAxisRec& r = tj->Pivoted()->rotation;
        r.limits[0] = c.lo, r.limits[1] = c.mid, r.limits[2] = c.hi, r.value = c.value;
        cj->Pivoted()->rotation.limits[0] = -0.2f;
        VehicleControlInput in;
        _DemoVehicleCtrl::Process(ctx, hull, in);
        const _KqPhysCarProps* car = b.FindCarProps(hull);
        const float t = car->parts[0].targetAngle;
        if (c.clamped) {
            EXPECT_GE(t, c.lo);
            EXPECT_LE(t, c.hi);
        } else {
            EXPECT_NEAR(t, c.value, 1e-5f);  // aim straight ahead: yaw 0 plus the current value
        }
        // The cannon's upper limit comes from the turret's angle; its target stays within.
        const float limit = _DemoVehicleCtrl::CannonLimitDegrees(c.value) * 0.017453292f;
        EXPECT_NEAR(cj->Pivoted()->rotation.limits[2], limit, 1e-6f);
        EXPECT_LE(car->parts[1].targetAngle, std::max(limit, -0.2f) + 1e-6f);
        EXPECT_GE(car->parts[1].targetAngle, -0.2f - 1e-6f);
    }
}

TEST_F(VehicleCtrl, ApcPartsAreHeldAtZero) {
    const std::int32_t hull = Vehicle(6, "generated_apc_1", false);
    _KqPhysCarProps* car = b.FindCarProps(hull);
    car->parts[0].targetAngle = car->parts[1].targetAngle = 0.7f;
    _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
    EXPECT_EQ(car->parts[0].targetAngle, 0.0f);
    EXPECT_EQ(car->parts[1].targetAngle, 0.0f);
    // A tank-like name without parts is reported, throttled.
    LegacyLogCapture log;
    const std::int32_t bare = b.BuildVehicleKind(1, "generated_apc_2");
    _DemoVehicleCtrl::Process(ctx, bare, VehicleControlInput{});
    _DemoVehicleCtrl::Process(ctx, bare, VehicleControlInput{});
    EXPECT_LE(log.Count("couldn't find turret and/or cannon parts"), 1u);
}

TEST_F(VehicleCtrl, FallenVehiclesArePutBackAndStop) {
    LegacyLogCapture log;
    const std::int32_t hull = Vehicle(1, "car", false);
    _ZdObj2_* o = Obj(hull);
    const std::int32_t down[3] = {0, -6 * 8192, 0};
    o->position[1] = down[1];
    o->kinetic->linearVelocity[1] = -6.0f;
    o->kinetic->angularVelocity[0] = 1.0f;
    _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
    EXPECT_EQ(log.Count("Vehicle position change done to a random position."), 1u);
    EXPECT_NE(o->position[1], down[1]);
    EXPECT_EQ(o->kinetic->linearVelocity[1], 0.0f);
    EXPECT_EQ(o->kinetic->angularVelocity[0], 0.0f);
    EXPECT_EQ(o->flags & 0x800u, 0u);
    // Falling slowly, or above the limit: left alone.
    log.Clear();
    o->position[1] = down[1];
    o->kinetic->linearVelocity[1] = -4.0f;
    _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
    EXPECT_EQ(o->position[1], down[1]);
    EXPECT_EQ(log.Count("position change"), 0u);
}

TEST_F(VehicleCtrl, RepositionRequestsOfTheSelectedVehicle) {
    const std::int32_t hull = Vehicle(1, "car", true);
    _ZdObj2_* o = Obj(hull);
    const float lift = 0.7f * float(o->radius);
    struct Case {
        const char* what;
        bool enforced;
        float dir[3];
        bool castHits;
        const char* logLine;
        float wantY;  // metres before the lift; NaN: random
    } cases[] = {
        {"enforced", true, {0, 0, 0}, false, "Vehicle spawning position enforced.", 3.0f},
        {"ray hits", false, {0, -1, 0}, true, "Found isect with scene to position vehicle.", 1.5f},
        {"ray misses", false, {0, -1, 0}, false, "Failed to find isect", std::numeric_limits<float>::quiet_NaN()},
        {"ray not a number", false, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, true,
         "Vehicle position-change ray is malformed.", std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        LegacyLogCapture log;
        ctx.castStatic = [&](const float*, const float*, float, float hit[3]) {
            hit[0] = 8192.0f, hit[1] = 1.5f * 8192.0f, hit[2] = 0.0f;
            return c.castHits;
        };
        VehicleControlInput in;
        in.reposition = 1;
        in.spawnEnforced = c.enforced;
        in.rayOrigin[1] = 3.0f * 8192.0f;
        std::copy(c.dir, c.dir + 3, in.rayDirection);
        in.rayLength = 100.0f * 8192.0f;
        _DemoVehicleCtrl::Process(ctx, hull, in);
        EXPECT_EQ(log.Count(c.logLine), 1u) << c.what;
        if (!std::isnan(c.wantY)) {
            EXPECT_EQ(o->position[1], std::int32_t(c.wantY * 8192.0f + lift)) << c.what;
            EXPECT_EQ(log.Count("ray-specified position."), 1u) << c.what;
        } else {
            EXPECT_EQ(log.Count("random position."), 1u) << c.what;
        }
    }
    // A request of a vehicle that is not selected does nothing.
    core.vehicles.SelectVehicle(4);
    const std::int32_t y = o->position[1];
    VehicleControlInput in;
    in.reposition = 1;
    in.spawnEnforced = 1;
    _DemoVehicleCtrl::Process(ctx, hull, in);
    EXPECT_EQ(o->position[1], y);
}

}  // namespace
