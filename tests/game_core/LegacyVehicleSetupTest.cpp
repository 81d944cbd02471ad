// Legacy objects and vehicles: objects, primitives, step domains, dynamic props, joint
// queries, car props, wheels, parts and the six built-in kinds.

#include "game_core/LegacyVehicleSetup.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "support/LegacyLogCapture.h"
#include "kq_t/TCont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using LegacyPhysics::DebugPrimitiveRec;
using LegacyPhysics::LegacyObjectSetup;
using LegacyPhysics::LegacyVehicleBuilder;
using LegacyPhysics::LegacySizeCode;
using LegacyPhysics::SizeCodeScale;
using legacy_test::LegacyLogCapture;

constexpr std::uint32_t kWheelMask = 1u << kKqJointWheel;
constexpr std::uint32_t kPivotMask = 1u << kKqJointPivoted;

// Gives each test an empty legacy scene and a physics world bound together through the view. The
// builder and the view are made from *legacy and *physics, so those two pointers must stay
// declared first: members are initialised in declaration order and destroyed in reverse.
class VehicleSetup : public ::testing::Test {
protected:
    void SetUp() override {
        physics->objects = &view;
        std::string why;
        ASSERT_TRUE(KqPhysConfigureStepper(*physics, 2, 2, 4, 100000, 0, &why)) << why;
        // A vehicle build is not handed these indices, yet the tests expect hullMaterial and
        // tireMaterial on the finished objects, so both must be registered before anything is
        // built. The hull's density of 800 turns up again in the expected masses.
        const std::int32_t cls = physics->AddClass(nullptr, nullptr, "steel");
        hullMaterial = physics->AddMaterial("dynamic/articulated/vehicle/hull/normal", cls, 800.0f);
        tireMaterial = physics->AddMaterial("dynamic/articulated/vehicle/tire/normal#2", cls, 1200.0f);
    }
    void TearDown() override {
        legacy->Destroy(true);
        physics->Release();
    }
    _ZdObj2_* Obj(std::int32_t i) { return legacy->objects.Find(i); }
    // Adds a joint directly to a group without the builder, so a test can put it in an owned or a
    // foreign group at will. The group must exist, as its pointer is used unchecked.
    std::int32_t Joined(std::int32_t a, std::int32_t b, std::uint8_t kind, std::int32_t group) {
        _KqPhysJoint* j = physics->jointGroups.Find(group)->AddJoint(kind);
        j->SetObjects(a, b);
        return 0;
    }

    std::unique_ptr<LegacySceneWorld> legacy = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> physics = std::make_unique<_KqPhysWorld>();
    LegacyPhysicsObjects view{*legacy};
    LegacyVehicleBuilder b{*legacy, *physics};
    std::int32_t hullMaterial = -1, tireMaterial = -1;
};

// The cases fit k = floor(log2(2 * size)) held to 16..20: 100000 doubles to 200000, between 2^17
// and 2^18, so k is 17, while 10000 gives 20000 and is raised to 16. Zero, negative, NaN and
// infinite sizes get 20. So does 3.0e38, which is finite although its double is not.
TEST(LegacySizeCode, ScaleFromTheDoubledProduct) {
    struct Case {
        float size;
        std::int32_t k;
    } cases[] = {
        {0.0f, 20},       {10000.0f, 16},   {100000.0f, 17}, {1000000.0f, 20}, {225000000.0f, 20},
        {-5.0f, 20},      {1.0f, 16},       {200000.0f, 18}, {std::numeric_limits<float>::quiet_NaN(), 20},
        {3.0e38f, 20},    {-3.0e38f, 20},   {std::numeric_limits<float>::infinity(), 20},
    };
    for (const Case& c : cases) {
        const std::uint32_t code = LegacySizeCode(c.size);
        EXPECT_EQ(SizeCodeScale(code), c.k) << c.size;
        // k is stored twice, plus 3 from bit 8 and plain from bit 3: k = 16 adds 0x1300 and 0x80
        // to the fixed bits, giving 0x4001381.
        EXPECT_EQ(code, 0x4000000u | std::uint32_t(c.k + 3) << 8 | std::uint32_t(c.k) << 3 | 1u) << c.size;
    }
}

// Without move the centre stays and the radius grows to reach the far side: 12 + 2 = 14. With move
// the result spans both spheres, from -10 to 14 on x, so the centre goes to 2 and the radius to
// 12. A sphere already inside changes nothing, and one that holds this sphere replaces it.
TEST(SphereEnclose, GrowsOrMovesToTheSmallestSphere) {
    struct Case {
        Sphere<float> a, other;
        bool move;
        Sphere<float> want;
    } cases[] = {
        {{{0, 0, 0}, 10}, {{3, 0, 0}, 2}, false, {{0, 0, 0}, 10}},  // already inside
        {{{0, 0, 0}, 10}, {{12, 0, 0}, 2}, false, {{0, 0, 0}, 14}},
        {{{0, 0, 0}, 10}, {{12, 0, 0}, 2}, true, {{2, 0, 0}, 12}},
        {{{0, 0, 0}, 1}, {{1, 0, 0}, 5}, true, {{1, 0, 0}, 5}},  // the other holds this one
    };
    for (const Case& c : cases) {
        Sphere<float> s = c.a;
        s.Enclose(c.other, c.move);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.centre[k], c.want.centre[k], 1e-4f);
        EXPECT_NEAR(s.radius, c.want.radius, 1e-4f);
    }
}

TEST_F(VehicleSetup, CreatedObjectsCarryTheirNameTransformAndSize) {
    yq::Mat4f m = yq::Mat4f::Translation(yq::Vec3f(100.7f, -20.9f, 3.2f));
    const std::int32_t o = b.CreateLegacyObject("crate", &m, 10000);
    ASSERT_GE(o, 0);
    _ZdObj2_* obj = Obj(o);
    EXPECT_STREQ(obj->name.GetStr(), "crate");
    EXPECT_EQ(obj->oidx, o);
    EXPECT_EQ(obj->position[0], 100);  // truncated, not rounded
    // Rounding down would give -21; truncation goes towards zero on both sides.
    EXPECT_EQ(obj->position[1], -20);
    EXPECT_EQ(obj->position[2], 3);
    EXPECT_EQ(obj->radius, 10000);
    EXPECT_EQ(obj->insertion, LegacySizeCode(10000.0f));
    EXPECT_EQ(obj->flags & 0x20Fu, 1u);
    EXPECT_EQ(obj->materialIndex, -1);
    EXPECT_EQ(obj->physicsIndex2, -1);
    EXPECT_EQ(obj->ocVolume, -1);
    EXPECT_EQ(obj->wcVolume, -1);
    ASSERT_NE(obj->joint, nullptr);
    // The matrix keeps the fraction that the integer position drops; row 3 holds the translation.
    EXPECT_EQ(obj->joint->matrix(3, 0), 100.7f);
    // Without a transform and a name.
    const std::int32_t p = b.CreateLegacyObject(nullptr, nullptr, 0);
    ASSERT_GE(p, 0);
    EXPECT_EQ(Obj(p)->position[0], 0);
    EXPECT_EQ(SizeCodeScale(Obj(p)->insertion), 20);
}

// The sphere is measured about the origin and need not be the smallest one: the capsule runs from
// -10 to 10 on x with radius 2, giving 12, and the sphere at distance 30 with radius 4 then raises
// it to 34. Create takes the next sibling before the first child, so leafB leads on to leafA and
// parent holds both.
TEST_F(VehicleSetup, BoundingSphereOfChains) {
    Capsulef c;
    c.start[0] = -10;
    c.length = 20;
    c.radius = 2;
    Sphere<float> sf{{0, 5, 0}, 1};
    Sphere<int> si{{0, 0, -30}, 4};
    _ZdvHierarchyElm* leafA = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, nullptr, nullptr, &sf);
    _ZdvHierarchyElm* leafB = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, leafA, nullptr, &c);
    // Only element with children: the children's sphere.
    _ZdvHierarchyElm* parent = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, nullptr, leafB, &sf);
    Sphere<float> s;
    b.GetPrimitivesBoundingSphere(s, parent);
    EXPECT_NEAR(s.radius, 12.0f, 1e-4f);
    _ZdvHierarchyElm* withInt = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphi, parent, nullptr, &si);
    b.GetPrimitivesBoundingSphere(s, withInt);
    EXPECT_NEAR(s.radius, 34.0f, 1e-4f);
    _ZdvFacef32 face{};
    face.v[0][0] = 1000;
    _ZdvHierarchyElm* faces = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kFace, nullptr, nullptr, &face);
    // s still holds 34 here, so the 0 must be written: faces add nothing to the sphere, even with
    // a vertex at 1000, and neither does an empty chain.
    b.GetPrimitivesBoundingSphere(s, faces);
    EXPECT_EQ(s.radius, 0.0f);
    b.GetPrimitivesBoundingSphere(s, nullptr);
    EXPECT_EQ(s.radius, 0.0f);
    _ZdvHierarchyElm::FreeTree(withInt);
    _ZdvHierarchyElm::FreeTree(faces);
}

// The object gets one volume in its own space (ocVolume) and one in world space (wcVolume). Slot 0
// is in use after the call, yet neither index points at it.
TEST_F(VehicleSetup, PrimitivesNeverTakeVolumeSlotZero) {
    Capsulef c;
    c.length = 8192;
    c.radius = 1024;
    _ZdvHierarchyElm* chain = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, nullptr, nullptr, &c);
    yq::Mat4f m = yq::Mat4f::Translation(yq::Vec3f(0, 4096, 0));
    const std::int32_t o = b.CreateLegacyObject("bar", &m, 8192);
    Sphere<float> world;
    b.SetObjectPrimitives(world, o, chain);
    EXPECT_GT(Obj(o)->ocVolume, 0);
    EXPECT_GT(Obj(o)->wcVolume, 0);
    EXPECT_TRUE(legacy->volumes.IsUsed(0));
    EXPECT_EQ(Obj(o)->ComplexKind(), 2u);  // hierarchy in both spaces
    EXPECT_NEAR(world.centre[1], 4096.0f, 1e-3f);
    // The bar starts at the object's position and reaches 8192 along its axis plus the cap of
    // 1024, so the sphere about that position has radius 9216; the tightest one would have 5120.
    EXPECT_NEAR(world.radius, 8192.0f + 1024.0f, 1.0f);  // about the object's position
    // The chain stays the caller's; the world copy moved with the object.
    const _KqCDVolumeStruc* wc = legacy->volumes.Find(Obj(o)->wcVolume);
    ASSERT_NE(wc->Hierarchy(), nullptr);
    EXPECT_NE(wc->Hierarchy(), chain);
    EXPECT_EQ(wc->Hierarchy()->Caps()->start[1], 4096.0f);
    // Clearing replaces the volumes with empty hierarchies.
    b.ClearObjectPrimitives(o);
    const _KqCDVolumeStruc* cleared = legacy->volumes.Find(Obj(o)->wcVolume);
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(cleared->complex, nullptr);
    _ZdvHierarchyElm::FreeTree(chain);
}

TEST_F(VehicleSetup, StepDomainsAreClampedOrLeft) {
    // From -1023 upwards a number is held to the domains 2 to 4: -1023 becomes 2 and 9 becomes 4.
    // At -1024 and below the object leaves the step domains and has no kinetic record, though its
    // dynamic props remain.
    struct Case {
        std::int32_t domain;
        bool kinetic;
        std::int32_t want;
    } cases[] = {{-1024, false, 0}, {-5000, false, 0}, {-1023, true, 2}, {3, true, 3}, {9, true, 4}};
    for (const Case& c : cases) {
        const std::int32_t o = b.CreateLegacyObject("o", nullptr, 100);
        // Starting in domain 3 gives the removal something to undo; an object that never had a
        // kinetic record could pass those cases anyway.
        b.SetObjectStepDomain(o, 3);  // first in a domain, then moved
        b.SetObjectStepDomain(o, c.domain);
        EXPECT_EQ(Obj(o)->kinetic != nullptr, c.kinetic) << c.domain;
        if (Obj(o)->kinetic) {
            EXPECT_EQ(Obj(o)->kinetic->domain, c.want) << c.domain;
        }
        EXPECT_NE(b.GetDynProps(o), nullptr);
        EXPECT_NE(Obj(o)->flags & (1u << 15), 0u);
    }
}

TEST_F(VehicleSetup, DynPropsWithoutSamplesApproximateASmallSphere) {
    LegacyLogCapture log;
    // At 8192 units to the metre the size 1024 is 0.125 m, and the fallback doubles it to r = 0.25
    // m. The volume 4/3 * pi * r^3 is 0.06545, which at density 100 gives the mass 6.545, and a
    // solid sphere's inertia is 0.4 * m * r^2 = 0.1636.
    const std::int32_t o = b.CreateLegacyObject("pebble", nullptr, 1024);  // 0.125 m: r = 0.25 m
    b.ClearPartPrimitives(o);  // nothing to sample, as for a kinematic part
    // False reports that no samples were found, but the props are filled in all the same.
    EXPECT_FALSE(b.RecomputeLegacyObjectDynProps(o, -1, 100, 1.0f, 1.0f));
    const _KqPhysDynamicProps* dp = b.GetDynProps(o);
    ASSERT_NE(dp, nullptr);
    EXPECT_NEAR(dp->mass, 6.5449848f, 1e-4f);
    EXPECT_NEAR(dp->invMass, 1.0f / 6.5449848f, 1e-5f);
    EXPECT_NEAR(dp->invInertia[0], 1.0f / (6.5449848f * 0.4f * 0.0625f), 1e-3f);
    EXPECT_EQ(dp->InertiaForm(), _KqPhysDynamicProps::kInertiaScalar);
    EXPECT_EQ(dp->shapeKind, 3);
    EXPECT_EQ(dp->scale, 1.0f);
    EXPECT_EQ(Obj(o)->materialIndex, -1);
    EXPECT_EQ(log.Count("Failed to recalculate dyn props - no samples found"), 1u);
    // A material names its slot; its class's density scales the mass.
    b.RecomputeLegacyObjectDynProps(o, hullMaterial, 100, 0.5f, 1.0f);
    EXPECT_EQ(Obj(o)->materialIndex, hullMaterial);
    // The material's density of 800 takes the place of the 100 passed in, and the factor 0.5 makes
    // it 400, so the mass is 400 * 0.06545 = 26.18.
    EXPECT_NEAR(b.GetDynProps(o)->mass, 400.0f * 4.1887903f * 0.015625f, 1e-3f);
}

TEST_F(VehicleSetup, DynPropsFromSamplesOfTheHull) {
    const std::int32_t hull = b.BuildVehicleKind4("bus");
    const _KqPhysDynamicProps* dp = b.GetDynProps(hull);
    ASSERT_NE(dp, nullptr);
    EXPECT_EQ(Obj(hull)->materialIndex, hullMaterial);
    // A capsule 6 m long, radius 1.2 m: about 34 cubic metres of density 800 (the
    // sampling grid counts whole cells).
    const double volume = M_PI * 1.2 * 1.2 * 6.0 + 4.0 / 3.0 * M_PI * 1.2 * 1.2 * 1.2;
    EXPECT_NEAR(dp->volume, volume, volume * 0.2);
    EXPECT_NEAR(dp->mass, 800.0 * dp->volume, 800.0 * dp->volume * 1e-3);
    EXPECT_NE(dp->InertiaForm(), _KqPhysDynamicProps::kInertiaNone);
    EXPECT_GT(dp->cellSize, 0.0f);
    // The car's force is the factor times that mass.
    EXPECT_NEAR(b.FindCarProps(hull)->force, 100.0f * dp->mass, 1.0f);
}

// After the object, CountJoints filters by group owner, first object, second object and kind, with
// -1 for no filter. It walks the groups the object is linked to, not the joints that name it: the
// joint from c to 52 counts for a because it lies in a group of a.
TEST_F(VehicleSetup, JointQueriesWalkTheGroupsInChainOrder) {
    const std::int32_t a = b.CreateLegacyObject("a", nullptr, 10);
    const std::int32_t c = b.CreateLegacyObject("c", nullptr, 10);
    b.EnsureJointGroup(a, true);
    b.EnsureJointGroup(a, true);  // once
    b.EnsureJointGroup(a, false);
    // The flag runs the opposite way to EnsureJointGroup: false finds the group that a owns, true
    // one that it does not own.
    const std::int32_t own = b.FindJointGroup(a, a, false);
    const std::int32_t foreign = b.FindJointGroup(a, a, true);
    ASSERT_GE(own, 0);
    ASSERT_GE(foreign, 0);
    EXPECT_NE(own, foreign);
    EXPECT_EQ(physics->jointGroups.Find(foreign)->owner, -1);
    Joined(a, 50, kKqJointWheel, own);
    Joined(a, c, kKqJointFixed, own);
    Joined(a, 51, kKqJointWheel, own);
    Joined(c, 52, kKqJointWheel, foreign);
    Joined(a, 53, kKqJointWheel, foreign);

    // With no filter but the kind, the wheels 50 to 53 count. Owner a keeps 50 and 51, first
    // object a keeps 50, 51 and 53, and second object c leaves the fixed joint, which the wheel
    // mask would have dropped.
    EXPECT_EQ(b.CountJoints(a, -1, -1, -1, kWheelMask), 4);
    EXPECT_EQ(b.CountJoints(a, a, -1, -1, kWheelMask), 2);
    EXPECT_EQ(b.CountJoints(a, -1, a, -1, kWheelMask), 3);
    EXPECT_EQ(b.CountJoints(a, -1, -1, c, 0xFFu), 1);
    std::int32_t ordinal = -9, index = -9, match = -9;
    ASSERT_NE(b.FindJoint(a, 51, a, a, kWheelMask, &ordinal, &index, &match), nullptr);
    EXPECT_EQ(index, own);
    // The match number counts only joints that pass the filters: the wheel 50 is 0 and the wheel
    // 51 is 1, the fixed joint between them being skipped.
    EXPECT_EQ(match, 1);
    EXPECT_EQ(b.FindJoint(a, 99, -1, -1, 0xFFu), nullptr);
    std::int32_t second = -9;
    ASSERT_NE(b.GetNthJoint(a, 1, a, a, kWheelMask, nullptr, nullptr, &second), nullptr);
    EXPECT_EQ(second, 51);
    // Beyond the count: null, outputs untouched.
    ordinal = index = second = 77;
    EXPECT_EQ(b.GetNthJoint(a, 4, -1, -1, kWheelMask, &ordinal, &index, &second), nullptr);
    EXPECT_EQ(ordinal + index + second, 3 * 77);
    EXPECT_EQ(b.GetNthJoint(a, -1, -1, -1, kWheelMask), nullptr);
    EXPECT_EQ(b.FindWheelJoint(a, 51)->second, 51);
    EXPECT_EQ(b.FindWheelJoint(a, 53), nullptr);  // in a group the vehicle does not own
    // Missing objects behave as objects with no links.
    EXPECT_EQ(b.CountJoints(4711, -1, -1, -1, 0xFFu), 0);
    EXPECT_EQ(b.FindJointGroup(-1, -1, false), -1);
    EXPECT_EQ(b.FindCarProps(4711), nullptr);
}

TEST_F(VehicleSetup, AWheelOfKnownSizeGetsItsValues) {
    const std::int32_t hull = b.CreateLegacyObject("cart", nullptr, 1000);
    b.MakeCar(hull, 10.0f);
    const float at[3] = {1.0f, 0.5f, -0.25f};
    LegacyLogCapture log;
    const std::int32_t w = b.AddWheel(hull, "cart/wheel0", at, true, 1.3f, 0.8f, 0.4f, 4);
    ASSERT_GE(w, 0);
    EXPECT_EQ(log.Count("but wheel should not enter simulation as cldr"), 1u);
    _ZdObj2_* wheel = Obj(w);
    // The integer size is 0.6 of the diameter: 1.3 * 0.6 * 8192 = 6389.76, cut to 6389.
    EXPECT_EQ(wheel->radius, 6389);
    // The hull sits at the origin and the offset is in metres, so 1.0 on x becomes 8192 units,
    // both here and in the joint frame below.
    EXPECT_EQ(wheel->position[0], 8192);
    EXPECT_EQ(wheel->materialIndex, tireMaterial);
    ASSERT_NE(wheel->kinetic, nullptr);
    EXPECT_EQ(wheel->kinetic->domain, 2);  // the first step domain, outside its object set
    const _KqPhysDynamicProps* dp = b.GetDynProps(w);
    EXPECT_EQ(dp->mass, 70.0f);
    EXPECT_NEAR(dp->invInertia[0], 1.0f / (0.5f * 70.0f * 1.69f), 1e-6f);
    EXPECT_EQ(dp->InertiaForm(), _KqPhysDynamicProps::kInertiaScalar);

    const _KqPhysCarProps* car = b.FindCarProps(hull);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->wheelCount, 1);
    const CarWheelRec& r = car->wheels[0];
    EXPECT_EQ(r.ordinal, 0);
    EXPECT_EQ(r.tireMaterial, tireMaterial);
    // The two sizes passed in are diameters, halved to 0.65 and 0.4; the tread between them is
    // 0.25 and its inverse 4.
    EXPECT_NEAR(r.outerRadius, 0.65f, 1e-6f);
    EXPECT_NEAR(r.rimRadius, 0.4f, 1e-6f);
    EXPECT_NEAR(r.invTread, 4.0f, 1e-4f);
    EXPECT_EQ(r.tireLink, -1);
    EXPECT_EQ(r.tireCoeffs[1], 3.0f);
    // The limits equal -0.05 and 0.315 times the diameter of 1.3; the distance between them,
    // 0.4095 + 0.065 = 0.4745, is stored inverted.
    EXPECT_NEAR(r.suspMin, -0.065f, 1e-6f);
    EXPECT_EQ(r.suspRest, 0.0f);
    EXPECT_NEAR(r.suspMax, 0.4095f, 1e-6f);
    EXPECT_NEAR(r.invSuspRange, 1.0f / 0.4745f, 1e-3f);
    EXPECT_EQ(r.loadShare[2], 1.0f);
    EXPECT_EQ(r.suspValueB, 0.225f);
    EXPECT_EQ(r.suspCoeffs[0], 3.0f);
    EXPECT_EQ(r.steerFlags & 1, 1);
    EXPECT_NEAR(r.steerMax, 0.6283185f, 1e-6f);
    EXPECT_EQ(r.spareA[0], 1.0f);

    const _KqPhysJoint* j = b.FindWheelJoint(hull, w);
    ASSERT_NE(j, nullptr);
    const _KqPhysJointWheel* d = j->Wheel();
    EXPECT_EQ(d->steer.axis, 1);
    EXPECT_EQ(d->rotation.axis, 2);
    EXPECT_EQ(d->damper.axis, 1);
    EXPECT_NEAR(d->damper.limits[2], 0.4095f * 8192.0f, 0.05f);
    EXPECT_NEAR(d->frame[12], 8192.0f, 1e-3f);
    EXPECT_NEAR(d->frame[13], 4096.0f, 1e-3f);

    // Six wheels share the load differently; a tread of 0 is capped.
    const float at2[3] = {0, 0, 0};
    // Both diameters are 1.0, so the tread is 0 and its inverse is held at 1000. A load share of 4
    // / 6 replaces the 1 of the four-wheel case, and a steering axis of -1 marks a wheel that does
    // not steer.
    b.AddWheel(hull, "cart/wheel1", at2, false, 1.0f, 1.0f, 0.4f, 6);
    const CarWheelRec& r1 = b.FindCarProps(hull)->wheels[1];
    EXPECT_NEAR(r1.loadShare[2], 0.6666667f, 1e-6f);
    EXPECT_NEAR(r1.invTread, 1000.0f, 1e-2f);
    EXPECT_EQ(r1.steerFlags & 1, 0);
    EXPECT_EQ(b.GetNthJoint(hull, 1, hull, hull, kWheelMask)->Wheel()->steer.axis, -1);
}

TEST_F(VehicleSetup, RefusalsAndRepeats) {
    const std::int32_t hull = b.CreateLegacyObject("h", nullptr, 1000);
    const float at[3] = {0, 0, 0};
    EXPECT_EQ(b.AddWheel(hull, "w", at, true, 1, 0.5f, 0.1f, 4), -1);  // no car props
    EXPECT_EQ(b.AddKinematicPart(hull, "p", at), -1);
    const std::int32_t loose = b.CreateLegacyObject("loose", nullptr, 10);
    EXPECT_EQ(b.AttachLegacyObjectAsWheel(hull, loose), -1);

    b.SetObjectStepDomain(hull, 2);
    b.MakeCar(hull, 2.0f);
    _KqPhysCarProps* car = b.FindCarProps(hull);
    ASSERT_NE(car, nullptr);
    // A marker value, so that a second MakeCar overwriting the force would show.
    car->force = 1234.0f;
    b.MakeCar(hull, 50.0f);  // keeps the first car props
    EXPECT_EQ(b.FindCarProps(hull), car);
    EXPECT_EQ(car->force, 1234.0f);

    // Attaching twice rewrites the joint without counting the wheel again.
    EXPECT_EQ(b.AttachLegacyObjectAsWheel(hull, loose), 0);
    EXPECT_EQ(b.AttachLegacyObjectAsWheel(hull, loose), 0);
    EXPECT_EQ(car->wheelCount, 1);
    EXPECT_EQ(b.CountJoints(hull, hull, hull, loose, kWheelMask), 1);

    // A wheel in a second group owned by the same hull is refused.
    const std::int32_t other = b.CreateLegacyObject("other", nullptr, 10);
    // Builds a second group by hand with the same owner but linked only from the other object. The
    // special prop stores the group's index cast to a pointer, so it must not be dereferenced.
    const std::int32_t g = physics->AddJointGroup();
    physics->jointGroups.Find(g)->owner = hull;
    Obj(other)->AddSpecialProps(kSpecialJointGroup, reinterpret_cast<void*>(std::intptr_t(g)));
    EXPECT_EQ(b.AttachLegacyObjectAsWheel(hull, other), -1);
    EXPECT_EQ(car->wheelCount, 1);

    // Wheel operations outside 0..15 or without car props change nothing.
    const float c[3] = {1, 1, 1}, s[4] = {1, 1, 1, 1};
    b.SetWheelSuspension(hull, 16, 1, 1, c, s, c);
    b.SetWheelTire(hull, -1, 1, 1, 1, c, 1, true);
    b.SetWheelSteering(loose, 0, true, c, 1, 1, 1);
    // Slot 15 is the last valid one and no call here has set it, so its initial 0.5 must still
    // stand after the refused 16.
    EXPECT_EQ(car->wheels[15].suspMax, 0.5f);

    // A fifth part makes its object and joint but no part record.
    for (int i = 0; i < 5; ++i) EXPECT_GE(b.AddKinematicPart(hull, "part", at), 0);
    EXPECT_EQ(car->partCount, 4);
    EXPECT_EQ(b.CountJoints(hull, -1, hull, -1, kPivotMask), 5);
}

// lift is in world units, 8192 to the metre, and wheel0 in metres about the unlifted origin. A
// joint frame is relative to the lifted hull, so the expected height subtracts the lift: for kind
// 1, -0.2 * 8192 - 4096 = -5734.4.
struct KindCase {
    int kind;
    int wheels;
    float lift;
    float wheel0[3];
    bool parts;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class VehicleKinds : public VehicleSetup, public ::testing::WithParamInterface<KindCase> {};

TEST_P(VehicleKinds, EachKindHasItsHullWheelsAndParts) {
    const KindCase& k = GetParam();
    const std::int32_t hull = b.BuildVehicleKind(k.kind, "car");
    ASSERT_GE(hull, 0);
    _ZdObj2_* h = Obj(hull);
    EXPECT_STREQ(h->name.GetStr(), "car");
    EXPECT_EQ(h->joint->matrix(3, 1), k.lift);
    EXPECT_EQ(h->ComplexKind(), 2u);
    ASSERT_NE(h->kinetic, nullptr);
    EXPECT_EQ(h->kinetic->domain, 2);
    const _KqPhysCarProps* car = b.FindCarProps(hull);
    ASSERT_NE(car, nullptr);
    EXPECT_EQ(car->wheelCount, k.wheels);
    EXPECT_EQ(b.CountJoints(hull, hull, hull, -1, kWheelMask), k.wheels);
    // Joint number i, wheel record i and the name ending in i must agree, since the records and
    // the joints are matched by their order. The first two wheels steer.
    for (int i = 0; i < k.wheels; ++i) {
        std::int32_t w = -1;
        const _KqPhysJoint* j = b.GetNthJoint(hull, i, hull, hull, kWheelMask, nullptr, nullptr, &w);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(Obj(w)->name.GetStr(), "car/wheel" + std::to_string(i));
        EXPECT_EQ(car->wheels[i].ordinal, i);
        EXPECT_EQ(car->wheels[i].steerFlags & 1, i < 2 ? 1 : 0);
        EXPECT_EQ(j->Wheel()->steer.axis, i < 2 ? 1 : -1);
        EXPECT_EQ(b.FindWheelJoint(hull, w), j);
        const _KqCDVolumeStruc* wv = legacy->volumes.Find(Obj(w)->wcVolume);
        EXPECT_TRUE(wv && !wv->complex) << "wheels have no primitives";
    }
    const float* f = b.GetNthJoint(hull, 0, hull, hull, kWheelMask)->Wheel()->frame;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(f[12 + a], k.wheel0[a] * 8192.0f - (a == 1 ? k.lift : 0.0f), 0.05f);
    EXPECT_EQ(car->partCount, k.parts ? 2 : 0);
    EXPECT_EQ(b.CountJoints(hull, -1, hull, -1, kPivotMask), k.parts ? 2 : 0);
    if (k.parts) {
        std::int32_t turret = -1, cannon = -1;
        b.GetNthJoint(hull, 0, -1, hull, kPivotMask, nullptr, nullptr, &turret);
        b.GetNthJoint(hull, 1, -1, hull, kPivotMask, nullptr, nullptr, &cannon);
        EXPECT_STREQ(Obj(turret)->name.GetStr(), "car/turret");
        EXPECT_STREQ(Obj(cannon)->name.GetStr(), "car/cannon");
        // 2.4 m * 8192 = 19660.8, truncated. The angles below are pi / 3 and 2 * pi / 3.
        EXPECT_EQ(Obj(turret)->radius, 19660);
        EXPECT_NEAR(car->parts[0].limitMax, 1.0471976f, 1e-6f);
        EXPECT_NEAR(car->parts[1].turnRateA, 2.0943952f, 1e-6f);
        EXPECT_EQ(car->parts[1].flags & 1, 1);
    }
}

// Only kind 4 has six wheels and only kind 6 has parts. A new kind needs its row here and one in
// the table of hull sizes below, and a kind 7 must also leave the refused numbers.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VehicleKinds,
    ::testing::Values(KindCase{1, 4, 4096.0f, {1.2f, -0.2f, -0.7f}, false},
                      KindCase{2, 4, 2621.44f, {1.084f, 0.0f, -0.9328f}, false},
                      KindCase{3, 4, -3440.64f, {2.345f, 0.21f, -1.47f}, false},
                      KindCase{4, 6, -1638.4f, {2.7f, 0.5f, -1.4f}, false},
                      KindCase{5, 4, 3276.8f, {1.65f, -0.1f, -0.9f}, false},
                      KindCase{6, 4, 0.0f, {1.29011f, 0.534431f, -0.75226f}, true}));

TEST_F(VehicleSetup, KindSixHullSizeAndKindFiveTireFactors) {
    const std::int32_t hull = b.BuildVehicleKind6("tank");
    EXPECT_EQ(Obj(hull)->radius, 28623);
    EXPECT_EQ(Obj(hull)->position[0], 0);
    EXPECT_EQ(Obj(hull)->position[1], 0);
    // The code does not follow the radius: 28623 lies between 10000 and 100000, which code as 16
    // and 17, not 20.
    EXPECT_EQ(SizeCodeScale(Obj(hull)->insertion), 20);
    const std::int32_t five = b.BuildVehicleKind5("van");
    const _KqPhysCarProps* car = b.FindCarProps(five);
    EXPECT_EQ(car->wheels[1].tireFactor, 1.0f);
    EXPECT_EQ(car->wheels[2].tireFactor, 0.5f);
    EXPECT_EQ(car->wheels[3].suspValueB, 0.25f);
    EXPECT_EQ(b.BuildVehicleKind(7, "none"), -1);
    EXPECT_EQ(b.BuildVehicleKind(0, "none"), -1);
}

TEST_F(VehicleSetup, ExportedPrimitivesForDebugDrawing) {
    const float a[4] = {1, 1, 1, 1}, half[4] = {1, 0, 0, 0.5f};
    std::vector<DebugPrimitiveRec> list;
    b.ExportPrimitives(-1, list, true, false, a, half);
    EXPECT_TRUE(list.empty());

    // A sphere-only volume: the bounding sphere (more follows) and the sphere (a leaf).
    yq::Mat4f m = yq::Mat4f::Translation(yq::Vec3f(100, 0, 0));
    const std::int32_t o = b.CreateLegacyObject("ball", &m, 500);
    const std::int32_t v = legacy->volumes.Add(true);
    auto* rec = TCont::Alloc<_KqCDVolumeStruc>();
    *rec = _KqCDVolumeStruc{};
    rec->SetSphere(Sphere<int>{{100, 0, 0}, 400});
    legacy->volumes[v] = rec;
    Obj(o)->wcVolume = v;
    b.ExportPrimitives(o, list, true, false, a, half);
    ASSERT_EQ(list.size(), 2u);
    // Bit 0 marks an entry with nothing below it: clear on the bounding sphere, set on the leaf.
    // The first radius, 500, is the object's size and the second, 400, the sphere's own.
    EXPECT_EQ(list[0].flags & 1, 0);
    EXPECT_EQ(list[0].Sphere()[0], 100.0f);
    EXPECT_EQ(list[0].Sphere()[3], 500.0f);
    EXPECT_EQ(list[1].kind, 1);
    EXPECT_EQ(list[1].flags & 1, 1);
    EXPECT_EQ(list[1].depth, 1);
    EXPECT_EQ(list[1].Sphere()[3], 400.0f);

    // A hierarchy of one leaf: depth 1, its colour half blue (palette entry 1) and half
    // the base colour.
    Capsulef c;
    c.length = 1000;
    c.radius = 100;
    _ZdvHierarchyElm* chain = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, nullptr, nullptr, &c);
    const std::int32_t p = b.CreateLegacyObject("rod", nullptr, 500);
    Sphere<float> world;
    b.SetObjectPrimitives(world, p, chain);
    list.clear();
    b.ExportPrimitives(p, list, false, false, a, half);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].kind, 2);
    EXPECT_EQ(list[1].depth, 1);
    // Blue (0, 0, 1, 1) averaged with the base (1, 0, 0, 0.5) gives (0.5, 0, 0.5, 0.75), so alpha
    // is mixed as well.
    EXPECT_FLOAT_EQ(list[1].colour[0], 0.5f);
    EXPECT_FLOAT_EQ(list[1].colour[2], 0.5f);
    EXPECT_FLOAT_EQ(list[1].colour[3], 0.75f);
    // A parent with two leaves: with leavesOnly the parent is left out.
    _ZdvHierarchyElm* leaf = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, nullptr, nullptr, &c);
    _ZdvHierarchyElm* leaf2 = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, leaf, nullptr, &c);
    _ZdvHierarchyElm* parent = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, nullptr, leaf2, &c);
    list.clear();
    // The chain starts at depth 0, which is the parent's, so its two leaves are at 1. With
    // leavesOnly false the parent comes first, its bit 0 clear because more follows.
    LegacyObjectSetup::ExportPrimitiveChain(parent, half, list, true, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].depth, 1);
    list.clear();
    LegacyObjectSetup::ExportPrimitiveChain(parent, half, list, false, 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].flags & 1, 0);
    _ZdvHierarchyElm::FreeTree(parent);
    _ZdvHierarchyElm::FreeTree(chain);
}

}  // namespace

namespace {

// Primitives the debug export cannot draw are reported once per process, on the legacy
// log in the warning colour like every "Warn:" line, and the colour in force before
// comes back afterwards.
TEST_F(VehicleSetup, ExportWarnsAboutUndrawablePrimitivesInTheWarningColour) {
    const float a[4] = {1, 1, 1, 1}, c[4] = {0, 1, 0, 1};
    const std::int32_t o = b.CreateLegacyObject("box", nullptr, 500);
    const std::int32_t v = legacy->volumes.Add(true);
    auto* rec = TCont::Alloc<_KqCDVolumeStruc>();
    *rec = _KqCDVolumeStruc{};
    ZdCDOBBm3 box;
    box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 100.0f;
    ASSERT_TRUE(rec->SetOBox3(box));
    // A complex kind the export does not draw (kind 3), pointing at nothing it reads.
    static int notAVolume = 0;
    rec->flags |= 3u << 3;
    rec->complex = &notAVolume;
    legacy->volumes[v] = rec;
    Obj(o)->ocVolume = v;

    // The warnings appear once per process, so this must be the first export of such primitives in
    // the run for the log to hold them.
    LegacyLogCapture log;
    // A known colour is set first: the text written after the export must come out in it again,
    // which shows that the warning colour was undone.
    LegacyLog().PutColor(TLogColor::Grey);
    std::vector<DebugPrimitiveRec> list;
    b.ExportPrimitives(o, list, false, false, a, c);
    LegacyLog().PutText("after\n");
    // Only the bounding sphere: neither primitive has a drawing.
    EXPECT_EQ(list.size(), 1u);
    const std::string warned = log.TextInColour(TLogColor::LightYellow);
    EXPECT_NE(warned.find("Warn: LegacyObjectSetup::ExportPrimitives ignores this simple CD primitive\n"),
              std::string::npos)
        << log.Text();
    EXPECT_NE(warned.find("Warn: LegacyObjectSetup::ExportPrimitives ignores this complex CD primitive\n"),
              std::string::npos)
        << log.Text();
    EXPECT_NE(log.TextInColour(TLogColor::Grey).find("after\n"), std::string::npos);
    // The record is the test's: it goes without the pool releasing the foreign pointer.
    rec->flags &= ~(3u << 3);
    rec->complex = nullptr;
}

// Each kind's hull: its integer size is the truncated radius of the sphere about the
// origin that holds the scaled capsules, its position the lift, its size code from the
// size handed to the creation (all worked out apart from the kinds' table), its car force
// the kind's factor times the hull's mass.
TEST_F(VehicleSetup, HullSizeAndPositionOfEveryKind) {
    // y is the lift cut towards zero, so -3440.64 gives -3440 rather than -3441.
    struct Case {
        int kind;
        std::int32_t radius;
        std::int32_t y;
        float carFactor;
    } cases[] = {{1, 16153, 4096, 40}, {2, 20439, 2621, 100}, {3, 32400, -3440, 140},
                 {4, 39712, -1638, 100}, {5, 25549, 3276, 40}, {6, 28623, 0, 70}};
    for (const Case& c : cases) {
        const std::int32_t hull = b.BuildVehicleKind(c.kind, ("kind" + std::to_string(c.kind)).c_str());
        ASSERT_GE(hull, 0) << c.kind;
        const _ZdObj2_* h = Obj(hull);
        EXPECT_EQ(h->radius, c.radius) << c.kind;
        EXPECT_EQ(h->position[0], 0) << c.kind;
        EXPECT_EQ(h->position[1], c.y) << c.kind;
        EXPECT_EQ(h->position[2], 0) << c.kind;
        EXPECT_EQ(SizeCodeScale(h->insertion), 20) << c.kind;
        // The car's force is the kind's factor times the hull's mass.
        const _KqPhysDynamicProps* dp = b.GetDynProps(hull);
        ASSERT_NE(dp, nullptr);
        // With a mass of 0 the force check below would hold for any factor, so zero is ruled out
        // first.
        EXPECT_GT(dp->mass, 0.0f) << c.kind;
        EXPECT_FLOAT_EQ(b.FindCarProps(hull)->force, c.carFactor * dp->mass) << c.kind;
    }
}

}  // namespace
