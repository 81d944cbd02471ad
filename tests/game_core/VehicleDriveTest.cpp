// Vehicles driven along their roads: parameter wrapping, advance along a road, the
// sideways weave, and the pedals and steering of a vehicle body of the legacy world.

#include "game_core/LegacyObjectSetup.h"
#include "game_core/VehicleMan.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/DebugDraw.h"
#include "support/LegacyLogCapture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using legacy_test::LegacyLogCapture;
using yq::Mat4f;
using yq::Vec3f;

constexpr float kUnits = 8192.0f;
constexpr float kPi = 3.14159265f;

TEST(WrapPathParam, FoldsIntoTheRoad) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, want;
    } cases[] = {{0.5f, 0.5f},   {0.0f, 0.0f},  {0.9999f, 0.9999f}, {1.25f, 0.25f}, {3.5f, 0.5f},
                 {-0.25f, 0.75f}, {-2.75f, 0.25f}, {0.99995f, 0.0f},  {-1e-6f, 0.9999f}, {nan, 0.0f},
                 {inf, 0.0f},    {-inf, 0.0f},  {1e30f, 0.0f}};
    for (const Case& c : cases) EXPECT_NEAR(WrapPathParam(c.x), c.want, 1e-5f) << c.x;
}

class VehicleDrive : public ::testing::Test {
protected:
    void SetUp() override {
        v.Init();
        // Road 0: a circle of radius 50 m through 16 keys, counter-clockwise seen from
        // above with the parameter: at 0 the point (50, 0, 0), heading +z.
        Road(0, 16, 50.0f, 2.0f * kPi * 50.0f);
    }
    void TearDown() override {
        for (std::int32_t o : bodies)
            if (_ZdObj2_* b = legacy->objects.Find(o); b && b->kinetic) {
                KqPhysKineticProps::Destroy(b->kinetic, true);
                b->kinetic = nullptr;
            }
        legacy->Destroy(true);
        v.Reset();
    }
    void Road(int r, int keys, float radiusM, float lengthM) {
        std::vector<CameraKey> k(static_cast<std::size_t>(keys));
        for (int j = 0; j < keys; ++j) {
            const float a = 2.0f * kPi * float(j) / float(keys);
            k[std::size_t(j)].matrix[12] = radiusM * std::cos(a) * kUnits;
            k[std::size_t(j)].matrix[13] = 0.0f;
            k[std::size_t(j)].matrix[14] = radiusM * std::sin(a) * kUnits;
        }
        ASSERT_TRUE(v.paths[r].SetKeys(k.data(), keys));
        v.paths[r].loopMode = CamKeyPath::kCyclic;
        v.paths[r].lengthM = lengthM;
    }
    // A vehicle body at `at` (metres) heading along `heading`, moving at `velocity` m/s.
    std::int32_t Body(int slot, Vec3f atM, Vec3f heading, Vec3f velocity, float pathPos = 0.0f) {
        Mat4f m = Mat4f::Identity();
        const Vec3f x = heading / heading.Length(), y(0, 1, 0), z = x.Cross(y);
        for (int k = 0; k < 3; ++k) {
            m(0, k) = k == 0 ? x.x : (k == 1 ? x.y : x.z);
            m(1, k) = k == 0 ? y.x : (k == 1 ? y.y : y.z);
            m(2, k) = k == 0 ? z.x : (k == 1 ? z.y : z.z);
        }
        m(3, 0) = atM.x * kUnits;
        m(3, 1) = atM.y * kUnits;
        m(3, 2) = atM.z * kUnits;
        const std::int32_t o = setup.CreateLegacyObject("car", &m, 8192);
        _ZdObj2_* b = legacy->objects.Find(o);
        b->kinetic = KqPhysKineticProps::Create();
        b->kinetic->linearVelocity[0] = velocity.x;
        b->kinetic->linearVelocity[1] = velocity.y;
        b->kinetic->linearVelocity[2] = velocity.z;
        bodies.push_back(o);
        v.slots[slot].objectId = o;
        v.slots[slot].pathIndex = 0;
        v.slots[slot].pathPos = pathPos;
        return o;
    }
    VehicleDriveOutput Drive(int slot, float speedFactor = 1.0f) {
        VehicleDriveOutput out;
        v.DriveAlongPath(*legacy, *physics, out, slot, speedFactor, false);
        return out;
    }

    std::unique_ptr<LegacySceneWorld> legacy = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> physics = std::make_unique<_KqPhysWorld>();
    LegacyPhysics::LegacyObjectSetup setup{*legacy, *physics};
    _VehicleMan v;
    std::vector<std::int32_t> bodies;
};

TEST_F(VehicleDrive, PointsAndAdvanceAlongARoad) {
    const Vec3f p0 = v.GetPathPoint(0, 0.0f);
    EXPECT_NEAR(p0.x, 50.0f * kUnits, 1.0f);
    EXPECT_NEAR(p0.z, 0.0f, 1.0f);
    // Unusable roads answer the origin and -1.
    EXPECT_EQ(v.GetPathPoint(1, 0.3f).Length(), 0.0f);
    EXPECT_EQ(v.GetPathPoint(20, 0.3f).Length(), 0.0f);
    EXPECT_EQ(v.AdvanceAlongPath(1, 0.0f, 81920.0f, 1.0f, 6, false), -1.0f);
    EXPECT_EQ(v.AdvanceAlongPath(-3, 0.0f, 81920.0f, 1.0f, 6, false), -1.0f);
    struct Case {
        float x0, sign;
    } cases[] = {{0.0f, 1.0f}, {0.0f, -1.0f}, {0.5f, 1.0f}, {0.99f, 1.0f}};
    for (const Case& c : cases) {
        const float x = v.AdvanceAlongPath(0, c.x0, 10.0f * kUnits, c.sign, 6, false);
        ASSERT_GE(x, 0.0f);
        ASSERT_LE(x, 0.9999f);
        const float d = (v.GetPathPoint(0, x) - v.GetPathPoint(0, c.x0)).Length() / kUnits;
        EXPECT_NEAR(d, 10.0f, 0.1f) << c.x0 << " " << c.sign;
        // The direction: a parameter ahead (or behind) by about 10 m of 314 m.
        const float delta = WrapPathParam(c.sign * (x - c.x0));
        EXPECT_NEAR(delta, 10.0f / 314.16f, 0.005f) << c.x0 << " " << c.sign;
    }
    // A road of four keys without a length has no parameter density.
    Road(2, 4, 10.0f, 0.0f);
    EXPECT_EQ(v.AdvanceAlongPath(2, 0.0f, 81920.0f, 1.0f, 6, false), -1.0f);
}

TEST_F(VehicleDrive, WeaveStaysWithinTheRoadAndMeasuresItsRangeOnce) {
    LegacyLogCapture log;
    const float half = 2.5f * kUnits;
    for (int i = 0; i < 50; ++i) {
        const Vec3f ofs = v.GetPathLeftRightOffset(i % 16, float(i) / 50.0f, Vec3f(0, 0, 1), half, 1.0f);
        EXPECT_LE(ofs.Length(), half * 1.0001f);
        EXPECT_EQ(ofs.y, 0.0f);
        EXPECT_EQ(ofs.z, 0.0f);  // across a road heading +z
    }
    EXPECT_EQ(log.Count("noise range was calculated as"), 1u);
    EXPECT_LT(v.noiseMin, v.noiseMax);
    // The noise runs once round a circle per lap: the same place samples the same.
    EXPECT_NEAR(v.PathNoise(3, 0.25f, 1000, 1.0f), v.PathNoise(3, 1.25f, 1000, 1.0f), 1e-5f);
}

TEST_F(VehicleDrive, VehiclesThatDoNotDriveGetZeroAndKeepTheirPlace) {
    struct Case {
        const char* what;
        int slot;
        float pathPos;
        int road;
        float speed;
    } cases[] = {
        {"slot outside the table", 16, 0.1f, 0, 15.0f},
        {"negative slot", -1, 0.1f, 0, 15.0f},
        {"does not drive", 0, -1.0f, 0, 15.0f},
        {"road without keys", 0, 0.1f, 5, 15.0f},
        {"road index outside", 0, 0.1f, 20, 15.0f},
        {"road shorter than 20 m", 0, 0.1f, 3, 15.0f},
        {"four keys, no length", 0, 0.1f, 2, 15.0f},
        {"speed 0", 0, 0.1f, 0, 0.0f},
        {"speed not a number", 0, 0.1f, 0, std::numeric_limits<float>::quiet_NaN()},
    };
    Road(2, 4, 30.0f, 0.0f);
    Road(3, 8, 3.0f, 18.0f);
    Body(0, Vec3f(50, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 5));
    for (const Case& c : cases) {
        v.speedMPerS = c.speed;
        v.slots[0].pathIndex = c.road;
        v.slots[0].pathPos = c.pathPos;
        const VehicleDriveOutput out = Drive(c.slot);
        EXPECT_EQ(out.accCf + out.decCf + out.left + out.right + out.forwardSpeed + out.fwCf, 0.0f) << c.what;
        EXPECT_EQ(v.slots[0].pathPos, c.pathPos) << c.what;
    }
}

TEST_F(VehicleDrive, AVehicleOnItsRoadFollowsIt) {
    v.frameSeconds = 0.5f;
    Body(0, Vec3f(50, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 10), 0.0f);
    const VehicleDriveOutput out = Drive(0);
    EXPECT_NEAR(out.forwardSpeed, 10.0f, 1e-4f);
    EXPECT_GT(out.fwCf, 0.9f);
    // Half a second at about 15 m/s: the look-ahead point moves on by about 7.5 m.
    EXPECT_NEAR(v.slots[0].pathPos * 314.16f, 7.5f, 1.5f);
    EXPECT_GE(out.accCf, 0.0f);
    EXPECT_LE(out.accCf, 1.0f);
    EXPECT_GE(out.decCf, 0.0f);
    EXPECT_LE(out.decCf, 1.0f);
    // Backwards at 10 m/s nominal: the point moves the other way.
    v.speedMPerS = -10.0f;
    v.slots[0].pathPos = 0.5f;
    Drive(0);
    EXPECT_NEAR((0.5f - v.slots[0].pathPos) * 314.16f, 5.0f, 1.5f);
}

TEST_F(VehicleDrive, AVehicleFarBehindWaitsWithFullThrottle) {
    // 20 m behind its look-ahead point, standing: the point waits for it.
    const float pos = 20.0f / 314.16f;
    Body(0, Vec3f(50, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 0), pos);
    const VehicleDriveOutput out = Drive(0);
    EXPECT_EQ(v.slots[0].pathPos, pos);
    EXPECT_EQ(out.accCf, 1.0f);
    EXPECT_EQ(out.decCf, 0.0f);
}

TEST_F(VehicleDrive, SteeringTurnsTowardsTheTarget) {
    struct Case {
        Vec3f heading;
        bool right;
    } cases[] = {{Vec3f(1, 0, 0), true}, {Vec3f(-1, 0, 0), false}};
    for (const Case& c : cases) {
        Body(0, Vec3f(50, 0, 0), c.heading, Vec3f(0, 0, 0), 0.0f);
        const VehicleDriveOutput out = Drive(0);
        EXPECT_EQ(out.right > 0.5f, c.right);
        EXPECT_EQ(out.left > 0.5f, !c.right);
        EXPECT_NEAR(out.fwCf, 0.0f, 0.2f);  // sideways to the road
        v.slots[0].pathPos = 0.0f;
    }
}

class CountingDraw : public YQRendVolume::DebugDraw {
public:
    void Line(const float*, const float*, const float*, const float*, float, std::uint32_t) override { ++lines; }
    void Label(const float*, const char* text, const float*, std::uint32_t) override { labels.push_back(text); }
    int lines = 0;
    std::vector<std::string> labels;
};

TEST_F(VehicleDrive, DrawingNudgesTheSelectedKey) {
    CountingDraw draw;
    v.debugDraw = &draw;
    v.selectedPath = 0;
    v.selectedKey = 2;
    v.nudge[1] = 0.5f;
    const float y0 = v.paths[0].keys[2].matrix[13];
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    v.DrawPaths(true, grey, 0, 1.0f);
    EXPECT_EQ(v.paths[0].keys[2].matrix[13], y0 + kUnits);
    // 315 samples of the 314 m road and a marker per key.
    EXPECT_EQ(draw.lines, 314 + 16);
    ASSERT_EQ(draw.labels.size(), 16u);
    EXPECT_EQ(draw.labels[0], "#0");
    EXPECT_NE(draw.labels[2].find("| #2"), std::string::npos);
    EXPECT_LE(v.nudge[1], 0.5f);
    // A hostile step asks for no more than a bounded number of samples.
    draw.lines = 0;
    v.DrawPath(0, false, grey, 1e-30f);
    EXPECT_LE(draw.lines, 20000);
}

TEST_F(VehicleDrive, PathLogicIsDrawnOnlyWithDebug) {
    CountingDraw draw;
    v.debugDraw = &draw;
    v.frameSeconds = 0.5f;
    Body(0, Vec3f(50, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 0), 0.0f);
    Drive(0);
    EXPECT_EQ(draw.lines, 0);
    EXPECT_TRUE(draw.labels.empty());

    // 10 m ahead on a 314.16 m road from 0: the search's start label, then per trial a
    // chord and a label, for the look-ahead (6 trials) and the new position (7).
    v.slots[0].pathPos = 0.0f;
    VehicleDriveOutput out;
    v.DriveAlongPath(*legacy, *physics, out, 0, 1.0f, true);
    ASSERT_GE(draw.labels.size(), 1u + 6 + 1 + 7 + 1);
    EXPECT_EQ(draw.labels[0], "start: currDist=0.000\nerr=10.000\nip=0.00000");
    // First trial: step = 10 m / 314.16 m, the parameter 0.8 of it.
    const double step = 10.0 / (2.0 * 3.14159265358979 * 50.0);
    const std::string first = draw.labels[1];
    EXPECT_EQ(first.rfind("0: currDist=", 0), 0u) << first;
    EXPECT_NE(first.find(fmt::format("\nipAdj={:.5f}", step)), std::string::npos) << first;
    EXPECT_NE(first.find(fmt::format("\nip={:.5f}", 0.8 * step)), std::string::npos) << first;
    EXPECT_EQ(draw.labels[6].rfind("5: currDist=", 0), 0u);
    // The last label is the control state; the vehicle stands still 0 m from its road
    // point, so every coefficient is printed with two decimals.
    const std::string state = draw.labels.back();
    EXPECT_EQ(state.rfind("deltaDist=", 0), 0u) << state;
    EXPECT_NE(state.find(fmt::format("\nup={:.2f} dw={:.2f}", out.accCf, out.decCf)), std::string::npos) << state;
    EXPECT_NE(state.find(fmt::format("\nspdChangeCf={:.2f}", out.accCf - out.decCf)), std::string::npos);
    const char* expectState = out.accCf > out.decCf ? "\nSpd:ACC" : (out.accCf < out.decCf ? "\nSpd:DEC" : "\nSpd:KEEP");
    EXPECT_NE(state.find(expectState), std::string::npos) << state;
    EXPECT_GE(draw.lines, 6 + 7 + 4);

    // The weave's offset is drawn on one call in four, whichever state the shared
    // countdown is in.
    draw.labels.clear();
    for (int i = 0; i < 4; ++i) {
        v.slots[0].pathPos = 0.0f;
        v.DriveAlongPath(*legacy, *physics, out, 0, 1.0f, true);
    }
    int offsets = 0;
    for (const std::string& l : draw.labels)
        if (l.rfind("ofs:", 0) == 0) {
            ++offsets;
            EXPECT_NE(l.find("\nnspd:"), std::string::npos) << l;
        }
    EXPECT_EQ(offsets, 1);
}

}  // namespace
