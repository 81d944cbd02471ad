// One frame of control for legacy vehicles: pedals, turret and cannon aim, and putting
// a vehicle back into the world.

#include "game_core/LegacyVehicleSetup.h"
#include "game_core/LegacyWheelWake.h"
#include "game_volume/Interact/InteractWorld.h"
#include "game_volume/kqDemoVehicleCtrl.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include "../Core/File/TempDir.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

namespace {

using legacy_test::LegacyLogCapture;
constexpr float kPi = 3.14159265f;

// Shared setting for the vehicle tests: a legacy scene, a physics world, the core with its vehicle
// slots, and the context that hands all three to Process. A test builds a vehicle, changes its
// state or the input, runs one frame of control and reads the result back from the object or the
// car props.
class VehicleCtrl : public ::testing::Test {
protected:
    void SetUp() override {
        // The physics world gets at the legacy objects through this adapter, so it is connected
        // before the stepper is configured and before any vehicle is built.
        physics->objects = &view;
        std::string why;
        // A fatal failure here leaves SetUp at once, and gtest then skips the test body, so a test
        // does not run with the context pointers still unset.
        ASSERT_TRUE(KqPhysConfigureStepper(*physics, 1, 1, 3, 100000, 0, &why)) << why;
        core.vehicles.Init();
        ctx.core = &core;
        ctx.world = legacy.get();
        ctx.physics = physics.get();
    }
    // TearDown runs before the fixture's members are destroyed, so the scene and the physics world
    // are emptied while the adapter and the builder that refer to them still exist.
    void TearDown() override {
        legacy->Destroy(true);
        physics->Release();
        core.vehicles.Reset();
    }
    _ZdObj2_* Obj(std::int32_t i) { return legacy->objects.Find(i); }
    // Builds a vehicle, enters its hull in slot 0 and returns the hull's object id. With select
    // false, slot 5 is selected instead; the fixture puts nothing there, so the hull in slot 0
    // counts as not selected.
    std::int32_t Vehicle(int kind, const char* name, bool select) {
        const std::int32_t hull = b.BuildVehicleKind(kind, name);
        core.vehicles.slots[0].objectId = hull;
        core.vehicles.SelectVehicle(select ? 0 : 5);
        return hull;
    }

    // Members are constructed in the order of declaration. The scene and the physics world must
    // stay above view and b, whose initialisers dereference them.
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
    // Control 0 is accelerate less brake: 1.0 - 0.25 = 0.75. Control 1 is the steering, where left
    // counts as negative, so left 0.5 gives -0.5.
    EXPECT_EQ(car->controls[0], 0.75f);
    EXPECT_EQ(car->controls[1], -0.5f);
    // Pedals that are not numbers count as released.
    in.accelerate = std::numeric_limits<float>::quiet_NaN();
    in.left = std::numeric_limits<float>::infinity();
    _DemoVehicleCtrl::Process(ctx, hull, in);
    // The NaN accelerator counts as 0 while the brake keeps its 0.25, so the result is 0 - 0.25 =
    // -0.25. One bad pedal does not discard the others.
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
        // The limit repeats every full turn and is the same on both sides, as 90 and 270 degrees
        // show. It is not one straight line from front to rear: that would give 1 at 90 degrees
        // and -2 at 120, where 2 and 0 are expected.
        float turretDeg, limitDeg;
    } cases[] = {{0, 10}, {180, -8}, {360, 10}, {-180, -8}, {90, 2}, {270, 2}, {120, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(_DemoVehicleCtrl::CannonLimitDegrees(c.turretDeg * kPi / 180.0f), c.limitDeg, 1e-3f) << c.turretDeg;
    // The limit is written into a joint, so even an angle that is not a number has to give a
    // finite one.
    EXPECT_TRUE(std::isfinite(_DemoVehicleCtrl::CannonLimitDegrees(std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(VehicleCtrl, TurretAndCannonAimWithinTheirLimits) {
    const std::int32_t hull = Vehicle(6, "blockout17_export.max/hull", false);
    std::int32_t turret = -1;
    // Among the hull's pivoted joints, number 0 is the turret and number 1 the cannon. Parts 0 and
    // 1 of the car props follow the same order.
    _KqPhysJoint* tj = b.GetNthJoint(hull, 0, -1, hull, 1u << kKqJointPivoted, nullptr, nullptr, &turret);
    _KqPhysJoint* cj = b.GetNthJoint(hull, 1, -1, hull, 1u << kKqJointPivoted);
    ASSERT_TRUE(tj && cj);
    struct Case {
        // The three limits go into the turret's rotation record in this order. In the second case
        // mid equals hi and the limits do not bind: the target stays at 2.0 although hi is 0.5. In
        // the third the current value 0 lies below lo, so the target has to be raised into 0.2 to
        // 0.4.
        float lo, mid, hi, value;
        bool clamped;
    } cases[] = {{-0.5f, 0.0f, 0.5f, 0.0f, true}, {-0.5f, 0.5f, 0.5f, 2.0f, false}, {0.2f, 0.0f, 0.4f, 0.0f, true}};
    for (const Case& c : cases) {
        JointAxisRec& r = tj->Pivoted()->rotation;
        r.limits[0] = c.lo, r.limits[1] = c.mid, r.limits[2] = c.hi, r.value = c.value;
        // Only the cannon's lower limit is set here; Process itself writes the upper one,
        // limits[2], on each frame.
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
        // The limit is converted from degrees to radians. With the turret at 0 it is 10 * 0.01745,
        // about 0.1745.
        EXPECT_NEAR(cj->Pivoted()->rotation.limits[2], limit, 1e-6f);
        // Taking the larger of the two limits keeps the expected range from turning inside out if
        // the upper limit ever fell below the lower one of -0.2.
        EXPECT_LE(car->parts[1].targetAngle, std::max(limit, -0.2f) + 1e-6f);
        EXPECT_GE(car->parts[1].targetAngle, -0.2f - 1e-6f);
    }
}

TEST_F(VehicleCtrl, ApcPartsAreHeldAtZero) {
    const std::int32_t hull = Vehicle(6, "generated_apc_1", false);
    _KqPhysCarProps* car = b.FindCarProps(hull);
    // Both targets start away from zero, so the zeros expected below can only come from Process
    // writing them.
    car->parts[0].targetAngle = car->parts[1].targetAngle = 0.7f;
    _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
    EXPECT_EQ(car->parts[0].targetAngle, 0.0f);
    EXPECT_EQ(car->parts[1].targetAngle, 0.0f);
    // A tank-like name without parts is reported, throttled.
    LegacyLogCapture log;
    // Kind 1 with an APC name: the name asks for turret handling, but the vehicle has no such
    // parts. Process has to carry on without them.
    const std::int32_t bare = b.BuildVehicleKind(1, "generated_apc_2");
    _DemoVehicleCtrl::Process(ctx, bare, VehicleControlInput{});
    _DemoVehicleCtrl::Process(ctx, bare, VehicleControlInput{});
    // Two frames in a row may give one message at most; none at all also passes.
    EXPECT_LE(log.Count("couldn't find turret and/or cannon parts"), 1u);
}

TEST_F(VehicleCtrl, FallenVehiclesArePutBackAndStop) {
    LegacyLogCapture log;
    const std::int32_t hull = Vehicle(1, "car", false);
    _ZdObj2_* o = Obj(hull);
    // Positions are in units of 8192 to the metre, so this is 6 m below zero. Only the y element
    // is used.
    const std::int32_t down[3] = {0, -6 * 8192, 0};
    o->position[1] = down[1];
    // Being low is not enough, the vehicle must also be falling fast: -6 triggers the return here,
    // while -4 at the same height does not. The vehicle is not selected, so this rescue does not
    // depend on the selection.
    o->kinetic->linearVelocity[1] = -6.0f;
    o->kinetic->angularVelocity[0] = 1.0f;
    _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
    EXPECT_EQ(log.Count("Vehicle position change done to a random position."), 1u);
    EXPECT_NE(o->position[1], down[1]);
    // Both velocities have to be cleared with the move, or the vehicle would go on falling and
    // spinning from its new place.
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
    // A vehicle put at a given point is raised above it by 0.7 of its radius. The radius is read
    // once, before the loop moves the vehicle.
    const float lift = 0.7f * float(o->radius);
    struct Case {
        const char* what;
        bool enforced;
        float dir[3];
        bool castHits;
        const char* logLine;
        // The enforced case expects the height of the ray's origin, 3 m, and the hit case the
        // height of the hit point, 1.5 m. The NaN is only a mark for the check below, since a
        // random place has no height to compare.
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
            // The hit point is filled in even when the cast reports a miss, so the miss case also
            // shows that the point is ignored unless the result is true. In the malformed case the
            // cast would report a hit, yet the vehicle must still go to a random place.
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
            // For the ray that hits this is 1.5 * 8192 = 12288 plus the lift. The sum is formed in
            // float and then cut to an integer, and the comparison is exact.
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
    // Even the enforced form, which needs no ray, must be ignored when another slot is selected.
    in.spawnEnforced = 1;
    _DemoVehicleCtrl::Process(ctx, hull, in);
    EXPECT_EQ(o->position[1], y);
}

// --- wheel shapes ------------------------------------------------------------------------

constexpr std::uint32_t kWheelMask = 1u << kKqJointWheel;

// Collection 1 of a generated database holds a wheel's voxels: a disc of radius 40 about
// the z axle through (1000, 1000), 16 voxels deep, its top cut flat 28 voxels above the
// axle; an atlas element covers it. The vehicle's first three wheels stand on it.
class WheelShapes : public VehicleCtrl {
protected:
    // The box around the disc: 1000 - 40 = 960 to 1000 + 40 = 1040 in x and y, and 16 deep in z.
    // The low corner also finds the atlas element and serves as the position in the wheels' voxel
    // segments, so the three uses must agree.
    static constexpr std::int32_t kLo[3] = {960, 960, 1000}, kHi[3] = {1040, 1040, 1016};
    void SetUp() override {
        // The base set-up comes first: the vehicle built further down needs its stepper, its
        // vehicle slots and its context.
        VehicleCtrl::SetUp();
        auto& g = world.Geometry(0, 1);
        for (int z = 0; z < 16; ++z)
            for (int y = -40; y <= 28; ++y)
                for (int x = -40; x <= 40; ++x)
                    if (x * x + y * y <= 40 * 40) g.SetVoxel({1000 + x, 1000 + y, 1000 + z});
        world.Rebuild(1);
        auto& head = world.Head(1);
        const auto id = world.layers->AddLayer();
        yq::database::Layer* atlas = world.layers->GetLayer(id);
        atlas->name = "atlas";
        atlas->bitsCode = 8;
        // The atlas gets one level for each view of the collection, with the BT size of that
        // view's first slot.
        for (int v = 0; v < head.GetViewCount(); ++v) atlas->AddLod(3, head.GetView(v).slots[0].lod->btShift);
        head.atlasGraph.layerInfo = std::int32_t(id);
        YQPlotterAgent::AtlasElementPlace place;
        ASSERT_TRUE(YQPlotterAgent::PlaceOfAtlasElement(*atlas->GetLod(0), kLo, place));
        yq::database::BtRef bt = atlas->GetLod(0)->GetBt(place.bt);
        // Elements are 32 bytes each, stored one after another in the BT. The six box words start
        // at byte 8 and take 24 bytes, so they end exactly at the end of the element.
        std::uint8_t* e = bt.GetWriteData() + 32 * place.slot;
        std::memset(e, 0, 32);
        e[0] = 2, e[2] = std::uint8_t(head.GetViewCount() + 2), e[3] = 0;
        const std::int32_t words[6] = {kLo[0], kLo[1], kLo[2], kHi[0], kHi[1], kHi[2]};
        std::memcpy(e + 8, words, sizeof words);

        // With the collections and the store in the context, Process can keep wheel shapes too.
        // Tests on the plain fixture leave both unset.
        ctx.collections = &world.table;
        ctx.wheelShapes = &store;
        hull = Vehicle(1, "car", false);
        car = b.FindCarProps(hull);
        for (int n = 0; n < 4; ++n) {
            b.GetNthJoint(hull, n, hull, hull, kWheelMask, nullptr, nullptr, &wheels[n]);
            // One voxel is one position unit, so the disc's 40 voxels become 40 / 8192 m. Radius
            // and width must match the voxels, since the size decides how much is scanned.
            car->wheels[n].radius = 40.0f / 8192.0f;
            car->wheels[n].width = 16.0f / 8192.0f;
            // The fourth wheel gets no voxel segment and serves as the wheel that cannot be built.
            if (n < 3) legacy->voxelSegments[wheels[n]] = {{kLo[0], kLo[1], kLo[2]}, 1, 0};
        }
    }
    // Find can return null and the result is dereferenced unchecked, so call this only once the
    // store holds a record for the car.
    const WheelShapeMap& Map(int n) const { return *store.Find(b.CarPropsIndex(hull), n); }
    // The column maximum of level 0 for a direction (the column index).
    int Extent(int n, int column) const {
        const WheelShapeMap& m = Map(n);
        // The row just below the level's own rows holds the column maxima, and the row after that
        // the profile.
        return m.At(m.levels[0].x + column, m.levels[0].y + m.levels[0].height);
    }

    interact_test::World world{2};
    WheelShapeStore store;
    std::int32_t hull = -1;
    _KqPhysCarProps* car = nullptr;
    std::int32_t wheels[4] = {-1, -1, -1, -1};
};

TEST_F(WheelShapes, ShapesAreBuiltOnceFromTheWheelsVoxelsAndAgainAfterAnEdit) {
    // The result is the number of maps built by this call, not the number that are ready; that is
    // why later calls return 0.
    EXPECT_EQ(_DemoVehicleCtrl::UpdateWheelShapes(ctx, hull, *car, 0), 3) << "the fourth wheel has no voxels";
    for (int n = 0; n < 3; ++n) {
        EXPECT_TRUE(Map(n).ready) << n;
        EXPECT_EQ(car->wheels[n].wakeFlag, 1) << n;
    }
    EXPECT_FALSE(Map(3).ready);
    // Columns are directions about the axle from -y (column 0) through -x, +y (32), +x.
    // The disc reaches its full radius (about 250 units of the map) except where the top
    // is cut flat at 0.7 of it.
    const struct {
        const char* what;
        // Columns 0, 16, 32 and 48 are quarter turns, so a full turn has 64. The flat top lies at
        // 28 / 40 = 0.7 of the radius, and 0.7 * 250 = 175 falls in the range 165 to 205.
        int column, lo, hi;
    } extents[] = {{"-y", 0, 235, 255}, {"-x", 16, 235, 255}, {"+y, the flat top", 32, 165, 205}, {"+x", 48, 235, 255}};
    for (const auto& c : extents) {
        EXPECT_GE(Extent(0, c.column), c.lo) << c.what;
        EXPECT_LE(Extent(0, c.column), c.hi) << c.what;
    }
    // The profile is the projection of the extents: never below the column itself.
    const WheelShapeMap& m = Map(0);
    // The added 1 lets the profile lie one map unit under the column's maximum, but no more.
    for (int x = 0; x < m.levels[0].width; ++x)
        EXPECT_GE(m.At(m.levels[0].x + x, m.levels[0].y + m.levels[0].height + 1) + 1, Extent(0, x)) << x;

    // Built once: the next frames find every map built.
    EXPECT_EQ(_DemoVehicleCtrl::UpdateWheelShapes(ctx, hull, *car, 0), 0);
    _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
    EXPECT_EQ(_DemoVehicleCtrl::UpdateWheelShapes(ctx, hull, *car, 0), 0);
    // Editing a wheel's voxels clears its mark: that wheel alone is built again.
    WakeVehicleWheelOfObject(*legacy, *physics, *Obj(wheels[1]));
    // The wake flag is the mark that decides: 1 means the shape is up to date, 0 asks for a new
    // one. Waking clears it for this wheel, and the build sets it again.
    EXPECT_EQ(car->wheels[1].wakeFlag, 0);
    EXPECT_EQ(_DemoVehicleCtrl::UpdateWheelShapes(ctx, hull, *car, 0), 1);
    EXPECT_EQ(car->wheels[1].wakeFlag, 1);
}

TEST_F(WheelShapes, AWheelWithoutAnAtlasElementIsRefusedAndDebugLevelsReport) {
    {
        LegacyLogCapture log;
        EXPECT_EQ(_DemoVehicleCtrl::_UpdateWheelShapeInfo(ctx, hull, *car, wheels[3], 3, 0,
                                                          store.For(b.CarPropsIndex(hull), car)->wheels[3]),
                  -1);
        EXPECT_EQ(log.Count("db_segm_ptr points to non-existent atlas elm"), 0u) << "quiet at level 0";
        // A segment naming a place without an element.
        legacy->voxelSegments[wheels[3]] = {{kLo[0] + 4096, kLo[1], kLo[2]}, 1, 0};
        EXPECT_EQ(_DemoVehicleCtrl::_UpdateWheelShapeInfo(ctx, hull, *car, wheels[3], 3, 1,
                                                          store.For(b.CarPropsIndex(hull), car)->wheels[3]),
                  -1);
        EXPECT_EQ(log.Count("Error: _DemoVehicleCtrl::_UpdateWheelShapeInfo(..): db_segm_ptr points to non-existent "
                            "atlas elm!\n"),
                  1u);
        // A refused wheel keeps its flag at 0, so it is not taken for one that has a shape.
        EXPECT_EQ(car->wheels[3].wakeFlag, 0);
        // A wheel whose size asks for a scan of thousands of BTs is refused, not scanned.
        car->wheels[0].radius = 1000.0f;
        EXPECT_EQ(_DemoVehicleCtrl::_UpdateWheelShapeInfo(ctx, hull, *car, wheels[0], 0, 0,
                                                          store.For(b.CarPropsIndex(hull), car)->wheels[0]),
                  -1);
        EXPECT_EQ(car->wheels[0].wakeFlag, 0);
        // The true radius is put back because the full update below has to build this wheel.
        car->wheels[0].radius = 40.0f / 8192.0f;
    }
    yq::test::TempDir folder;
    ctx.userDataFolder = folder.Path().ToUTF8();
    LegacyLogCapture log;
    // Wheels 0 to 2 are built. Wheel 3 still has the segment that names a place without an element
    // and is refused again, so it does not count.
    EXPECT_EQ(_DemoVehicleCtrl::UpdateWheelShapes(ctx, hull, *car, 4), 3);
    EXPECT_EQ(log.Count("Wheel #0:'car/wheel0' -> shape -> ptr -> elm -> dlod=1 -> plot:"), 1u);
    EXPECT_EQ(log.Count(" .. shape updated in "), 3u);
    EXPECT_EQ(log.Count(" vx\n"), 3u);
    for (const char* name : {"00_raw.bmp", "00_fixed.bmp", "02_fixed.bmp"})
        EXPECT_TRUE(std::filesystem::exists(folder.Path().ToUTF8() + "/data/temp/wheel_shape/" + name)) << name;
}

TEST_F(WheelShapes, AnotherRecordInTheSlotStartsWithoutShapes) {
    // The store keeps shapes by slot index together with the record they belong to. Asking for the
    // same slot with a different record must give cleared shapes, or a new vehicle would take over
    // those of the one before it.
    WheelShapeStore::Car* first = store.For(3, car);
    first->wheels[0].ready = true;
    _KqPhysCarProps other;
    EXPECT_FALSE(store.For(3, &other)->wheels[0].ready);
    EXPECT_EQ(store.For(-1, car), nullptr);
    // Valid indices run from 0 to kMaxCars - 1; For gives null on either side of that range
    // instead of a record.
    EXPECT_EQ(store.For(WheelShapeStore::kMaxCars, car), nullptr);
    EXPECT_EQ(store.Find(9999, 0), nullptr);
}

// --- wheel tracks --------------------------------------------------------------------

struct TrackSink : WheelTrackSink {
    // Keeps a copy of each event in order of arrival, so the checks can run after Process has
    // returned. The test clears the list between frames.
    void OnWheelTrackEvent(const WheelTrackEvent& e) override { events.push_back(e); }
    std::vector<WheelTrackEvent> events;
};

TEST_F(VehicleCtrl, TracksFollowTheCoreSwitchAndTheTrackOptions) {
    const std::int32_t hull = Vehicle(1, "car", false);
    _KqPhysCarProps* car = b.FindCarProps(hull);
    WheelTrackAgent agent;
    WheelTrackAtlasSet set;
    WheelTrackAtlasSet::Region everywhere;
    // The region reaches 2^30 units either way on each axis, so the atlas set does not limit where
    // tracks may lie.
    for (int k = 0; k < 3; ++k) everywhere.min[k] = -1 << 30, everywhere.max[k] = 1 << 30;
    set.regions.push_back(everywhere);
    agent.atlas = &set;
    TrackSink sink;
    ctx.wheelTracks = &agent;
    ctx.wheelTrackSink = &sink;
    ctx.wheelTrackOnceInFrames = 4;
    ctx.wheelTrackWidthCf = 2.0f;
    // The first three wheels touch the ground and the fourth is lifted.
    for (int n = 0; n < 4; ++n) car->wheels[n].contact = n < 3 ? 1.0f : 0.0f;
    // Off until the core turns tracks on.
    _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
    EXPECT_TRUE(sink.events.empty());
    core.coreFlags |= _KqProjCore::kWheelTracks;
    std::size_t segments = 0, resets = 0;
    for (std::uint32_t frame = 0; frame < 8; ++frame) {
        sink.events.clear();
        // The frame number is set by hand, since it decides on which frames the vehicle has its
        // turn.
        agent.frameCounter = frame;
        _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
        for (const WheelTrackEvent& e : sink.events) {
            (e.type == 0 ? segments : resets) += 1;
            EXPECT_EQ(e.object, hull);
            if (e.type == 0) {
                EXPECT_LT(e.wheel, 3) << "the lifted wheel lays no track";
                // The track is as wide as the tyre times the option (diameter 0.7 m).
                EXPECT_NEAR(e.width, 2.0f * 0.35f * 2.0f, 1e-4f);
            }
        }
    }
    EXPECT_EQ(agent.stride, 4) << "once in four frames";
    // The wheels on the ground lay a segment on each frame, 3 * 8 = 24, not just on the vehicle's
    // turns. The lifted wheel gives 8 / 4 = 2 resets.
    EXPECT_EQ(segments, 3u * 8u);
    EXPECT_EQ(resets, 2u) << "the lifted wheel is reset on the vehicle's turns only";
    // A wheel that moves farther than the longest track jumps: a reset, no segment.
    ctx.wheelTrackMaxLength = 0.01f;
    std::int32_t wheel0 = -1;
    b.GetNthJoint(hull, 0, hull, hull, 1u << kKqJointWheel, nullptr, nullptr, &wheel0);
    // Moves the wheel's joint 8192 units, one metre, along x, far beyond the longest track of 0.01
    // set above.
    Obj(wheel0)->joint->matrix(3, 0) += 8192.0f;
    sink.events.clear();
    agent.frameCounter = 0;
    _DemoVehicleCtrl::Process(ctx, hull, VehicleControlInput{});
    // A fatal check, because the lines below read the first event and an empty list has none.
    ASSERT_FALSE(sink.events.empty());
    EXPECT_EQ(sink.events[0].type, 1);
    EXPECT_EQ(sink.events[0].wheel, 0);
}

}  // namespace
