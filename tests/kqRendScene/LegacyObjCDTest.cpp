// Collision detection between legacy objects: the case table and the pair walk.
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyObjCD.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TCont.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

using legacy_test::LegacyLogCapture;

// Packs the two shape codes into an object's flags word: the simple code takes bits 4 and 5, so it
// must stay within 0 to 3, and the complex code starts at bit 6. Kinds(3, 7) is 0x30 | 0x1C0 =
// 0x1F0, which shifted right by 4 gives 31, the "kind value" quoted in the refusal cases below.
constexpr std::uint32_t Kinds(std::uint32_t simple, std::uint32_t complex) { return simple << 4 | complex << 6; }

// Fixture with one scene world and one physics world holding two collision classes, where a
// collides with a but not with b. Tests place objects along x with y and z fixed at 1000, so the
// distance between two centres is just the difference of their x values.
class ObjCD : public ::testing::Test {
protected:
    void SetUp() override {
        const std::int32_t corner[3] = {0, 0, 0};
        ASSERT_EQ(w->SetWorldCube(corner, 1 << 16, 6), 0);
        ASSERT_TRUE(pw->SetCollisionMatrix(1));
        // This entry takes index 0, so classes a and b get later indices. It is given the same
        // second argument as class a, yet an object carrying index 0 is still expected to collide
        // with nothing: the index itself is refused, whatever the matrix says.
        ASSERT_EQ(pw->AddCDClass("none", 0), 0);  // index 0 names no class
        classA = pw->AddCDClass("a", 0);
        classB = pw->AddCDClass("b", 1);
        // The pairs are written in the numbers given as second arguments to AddCDClass, 0 for a
        // and 1 for b, not in the indices that it returned.
        pw->SetCollides(0, 0, true);
        pw->SetCollides(0, 1, false);
    }
    void TearDown() override { w->Destroy(true); }
    // Gives the next table case empty worlds, so that objects left from the previous case cannot
    // be found by its query. SetUp must run again because the new physics world has no classes
    // yet. Pointers to objects from before the call must not be used after it.
    void Fresh() {
        w->Destroy(true);
        pw = std::make_unique<_KqPhysWorld>();
        SetUp();
    }

    // Builds an object the way the walk expects it: a slot in the world's list, the object's own
    // copy of that index, a joint, then the bounding sphere and the class. With insert false the
    // object is listed but sits in no cell, so a query through the cells does not come upon it.
    _ZdObj2_* Object(std::uint32_t kinds, std::int32_t x, std::int32_t radius, std::int32_t cls, bool insert = true) {
        _ZdObj2_* o = AllocZdObj2(true);
        EXPECT_NE(o, nullptr);
        const std::int32_t i = w->objects.Add(true);
        w->objects[i] = o;
        o->SetOidx(i);
        EXPECT_EQ(o->InitJoint(*w, nullptr, false), 0);
        o->SetInsertion(1, 4, 4);
        // Assigned rather than or-ed, so the flags word holds only what the test asked for and the
        // kCollected mark starts clear.
        o->flags = kinds;
        o->position[0] = x;
        o->position[1] = 1000;
        o->position[2] = 1000;
        o->radius = radius;
        o->physicsIndex = cls;
        // No collision structure yet. Cases that declare a shape but never call Volume depend on
        // this -1 to reach the "without structure" reports.
        o->wcVolume = -1;
        if (insert) {
            // Done last, because the insertion is handed only the object and needs its position
            // and radius to be filled in.
            EXPECT_EQ(SceneCell::InsertObject(*w, w->root, o, false), 0);
        }
        return o;
    }
    // Attaches an empty collision structure to the object and returns its index in w->volumes. The
    // caller then sets the shape, which need not match the kind declared in the flags; several
    // cases mismatch the two on purpose.
    std::int32_t Volume(_ZdObj2_* o) {
        const std::int32_t i = w->volumes.Add(true);
        auto* v = TCont::Alloc<_KqCDVolumeStruc>();
        *v = _KqCDVolumeStruc{};
        w->volumes[i] = v;
        o->wcVolume = i;
        return i;
    }

    std::unique_ptr<LegacySceneWorld> w = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> pw = std::make_unique<_KqPhysWorld>();
    std::int32_t classA = -1, classB = -1;
};

// Both radii are 100, so the reach is 200: a collidee at 1150 is 150 away and overlaps, one at
// 1300 is 300 away and does not. The three cases between them overlap too, so only the class
// filter can be what refuses them.
TEST_F(ObjCD, SceneSpheresTouchingRecordAContactThroughTheClassMatrix) {
    // collidee class, overlap, contacts wanted
    struct Case {
        const char* what;
        std::int32_t collideeClass;
        std::int32_t x;
        bool contact;
    } cases[] = {
        {"same class, overlapping", 1, 1150, true},
        {"matrix byte zero", 2, 1150, false},
        {"collidee without class", 0, 1150, false},
        {"collidee class outside the table", 77, 1150, false},
        {"apart", 1, 1300, false},
    };
    for (const Case& c : cases) {
        LegacyLogCapture log;
        _ZdObj2_* a = Object(Kinds(0, 0), 1000, 100, classA);
        // In the table 1 and 2 stand for classA and classB, whose indices are known only at run
        // time; other values are used as the raw class index.
        _ZdObj2_* b = Object(Kinds(0, 0), c.x, 100, c.collideeClass == 1 ? classA : c.collideeClass == 2 ? classB
                                                                                                     : c.collideeClass);
        ZdCDRec rec(0.0f);
        CDCollideObject(*w, *pw, a, rec);
        EXPECT_EQ(rec.contactCount > 0, c.contact) << c.what;
        if (c.contact) {
            EXPECT_EQ(rec.pair[1], b) << c.what;
        }
        EXPECT_EQ(a->flags & _ZdObj2_::kCollected, 0u) << c.what;
        EXPECT_EQ(b->flags & _ZdObj2_::kCollected, 0u) << c.what;
        EXPECT_EQ(log.Count("attempt to self-collide"), 0u) << "the query leaves the collider out";
        Fresh();
    }
}

// The integer gate between scene spheres is inclusive and the float probe's is strict. With a
// reach of 200, scene spheres at distance 200 are listed and at 201 are not, while the probe at
// 200 is not listed and at 199 is. A swell of 10 moves the integer limit to 210.
TEST_F(ObjCD, BoundingGateAtItsBoundary) {
    // Every collidee that passes the gate and the class filter lands in the debug list.
    struct Case {
        const char* what;
        bool probe;  // free float sphere instead of a collider object
        std::int32_t x;
        float swell;
        std::size_t listed;
    } cases[] = {
        {"scene spheres touching", false, 1200, 0.0f, 1},
        {"scene spheres one unit apart", false, 1201, 0.0f, 0},
        {"scene spheres touching through the swell", false, 1210, 10.0f, 1},
        {"probe touching", true, 1200, 0.0f, 0},
        {"probe overlapping", true, 1199, 0.0f, 1},
    };
    for (const Case& c : cases) {
        // For a probe case this object stays out of the cells and takes no part; the free sphere
        // below has the same centre and radius.
        _ZdObj2_* a = Object(Kinds(0, 0), 1000, 100, classA, !c.probe);
        _ZdObj2_* b = Object(Kinds(0, 0), c.x, 100, classA);
        CDDebugList list;
        ZdCDRec rec(c.swell);
        rec.debugList = &list;
        if (c.probe) {
            CDCollideFreeSphere(*w, *pw, Sphere<float>{{1000, 1000, 1000}, 100}, b, rec);
        } else {
            CDCollideObject(*w, *pw, a, rec);
        }
        EXPECT_EQ(list.items.size(), c.listed) << c.what;
        rec.debugList = nullptr;
        Fresh();
    }
}

// Runs the four combinations of the world option and bit 0x8000 on the collidee. The histogram may
// be enabled in just one of them: option on and bit clear. The bit lies above the shape codes, so
// setting it does not change the declared kind.
TEST_F(ObjCD, HistogramSwitchFollowsTheOptionAndTheCollideeBit) {
    for (const bool optOut : {false, true}) {
        for (const bool option : {false, true}) {
            _ZdObj2_* a = Object(Kinds(0, 0), 1000, 100, classA);
            Object(Kinds(0, 0) | (optOut ? 0x8000u : 0u), 1150, 100, classA);
            pw->stepper.params.cdOptionFlag = option;
            ZdCDRec rec(0.0f);
            CDCollideObject(*w, *pw, a, rec);
            EXPECT_EQ(rec.histogram.enabled, option && !optOut);
            Fresh();
        }
    }
}

// Hands _KqCD a hand-made chain that holds the collider itself, which a normal query would have
// left out. The log capture spans the three rounds, so the count of one shows that the report is
// not repeated, while the contact with b must appear in each round.
TEST_F(ObjCD, SelfOnItsListIsReportedOnceAndTheOthersStillCollide) {
    LegacyLogCapture log;
    _ZdObj2_* a = Object(Kinds(0, 0), 1000, 100, classA, false);
    _ZdObj2_* b = Object(Kinds(0, 0), 1150, 100, classA, false);
    for (int round = 0; round < 3; ++round) {
        // A fresh chain is allocated for each round, and the nodes are not touched again once
        // _KqCD has been given them.
        ObjChain* second = TCont::Alloc<ObjChain>();
        ObjChain* first = TCont::Alloc<ObjChain>();
        ASSERT_TRUE(first && second);
        first->value = a;
        first->next = second;
        second->value = b;
        second->next = nullptr;
        // No cell query runs here, so the marks it would leave are set by hand. The walk has to
        // clear them on both objects, including the collider that it skips.
        a->flags |= _ZdObj2_::kCollected;
        b->flags |= _ZdObj2_::kCollected;
        CDCollider c;
        c.object = a;
        c.sphi = Sphere<int>{{1000, 1000, 1000}, 100};
        ZdCDRec rec(0.0f);
        _KqCD(*w, *pw, c, 0, first, rec, true);
        EXPECT_GT(rec.contactCount, 0);
        EXPECT_EQ(a->flags & _ZdObj2_::kCollected, 0u);
        EXPECT_EQ(b->flags & _ZdObj2_::kCollected, 0u);
    }
    EXPECT_EQ(log.Count("Error: _KqCD: attempt to self-collide with oidx="), 1u);
    // The object was never named, hence the "?" and the empty path. Its position of 1000 units on
    // each axis is printed in metres as 0.12.
    EXPECT_NE(log.Text().find("(\"?\", path=) at (0.12,0.12,0.12)m - was there a multi-insertion"), std::string::npos)
        << log.Text();
}

TEST_F(ObjCD, UnsimulatedCollideesAreSkipped) {
    _ZdObj2_* a = Object(Kinds(0, 0), 1000, 100, classA);
    _ZdObj2_* b = Object(Kinds(0, 0), 1150, 100, classA);
    KqPhysKineticProps k{};
    k.simulated = false;
    // The object borrows a local variable, and the walk reads the flag through this pointer at
    // query time, so flipping k.simulated below is enough to bring the contact back.
    b->kinetic = &k;
    ZdCDRec rec(0.0f);
    CDCollideObject(*w, *pw, a, rec);
    EXPECT_EQ(rec.contactCount, 0);
    k.simulated = true;
    ZdCDRec again(0.0f);
    CDCollideObject(*w, *pw, a, again);
    EXPECT_GT(again.contactCount, 0);
    // k dies with the test body, but TearDown destroys the world after that, so the pointer must
    // be gone from the object by then.
    b->kinetic = nullptr;
}

// The target overlaps the collider and has a class that collides with it, so the zero contacts
// come from the collider being refused. Each refusal must also leave its own text in the log,
// which tells apart a missing structure, a structure of the wrong shape, an unsupported kind and a
// bad class index.
TEST_F(ObjCD, ColliderReportsAndRefusals) {
    // Each case uses its own kind value: report sites keep process-wide state.
    struct Case {
        const char* what;
        std::uint32_t kinds;
        int volume;  // 0 none, 1 integer sphere, 2 sphere + hierarchy
        std::int32_t cls;
        const char* logged;
    } cases[] = {
        {"missing structure", Kinds(1, 0), 0, 1, "around line 697: cldr-simple=V_BSPHERE_COMBI"},
        {"box declared, sphere held", Kinds(3, 0), 1, 1, "around line 732: cldr-simple=V_BBOX"},
        {"scene sphere + hierarchy, simple code set", Kinds(0, 1), 2, 1, "around line 755"},
        {"world cell as collider", Kinds(1, 3), 1, 1, "around line 837"},
        {"kind value 24", Kinds(0, 6), 1, 1, "around line 837: cldr-simple=V_SCENE_SPHERE cldr-complex=invalid"},
        {"kind value 31 without structure", Kinds(3, 7), 0, 1, "around line 697: cldr-simple=V_BBOX cldr-complex=invalid"},
        {"class index outside the table", Kinds(1, 0), 1, 999, "collider class index 999 names no class"},
    };
    for (const Case& c : cases) {
        LegacyLogCapture log;
        _ZdObj2_* a = Object(c.kinds, 1000, 100, c.cls == 1 ? classA : c.cls);
        Object(Kinds(0, 0), 1150, 100, classA);
        if (c.volume) {
            _KqCDVolumeStruc* v = w->volumes[Volume(a)];
            ASSERT_TRUE(v->SetSphere({{1000, 1000, 1000}, 100}));
            Sphere<float> s{{1000, 1000, 1000}, 50};
            if (c.volume == 2) v->SetComplexVolume(1, _ZdvHierarchyElm::Create(1, nullptr, nullptr, &s));
        }
        ZdCDRec rec(0.0f);
        CDCollideObject(*w, *pw, a, rec);
        EXPECT_EQ(rec.contactCount, 0) << c.what;
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.what << ": " << log.Text();
        Fresh();
    }
}

// Here the collidee's kind varies while the collider is a plain scene sphere or a capsule. The
// order of the cases matters: the one without a structure must log first, because later cases that
// also fail expect an empty log while that reporter is holding back.
TEST_F(ObjCD, CollideeCasesPerKindValue) {
    struct Case {
        const char* what;
        std::uint32_t kinds;
        int volume;  // 0 none, 1 integer sphere, 2 integer sphere + hierarchy, 3 hierarchy only
        bool capsuleCollider;
        bool contact;
        const char* logged;  // null: nothing logged
    } cases[] = {
        {"scene sphere", Kinds(0, 0), 0, false, true, nullptr},
        {"sphere set", Kinds(1, 0), 1, false, true, nullptr},
        {"sphere set without structure", Kinds(1, 0), 0, false, false,
         "around line 370: cldee-simple=V_BSPHERE_COMBI"},
        // The same pair routine's reporter holds the next 49 failures back.
        {"capsule set holding a sphere", Kinds(2, 0), 1, false, false, nullptr},
        {"scene sphere + hierarchy, any simple code", Kinds(0, 1), 2, false, true, nullptr},
        {"sphere set + hierarchy combi", Kinds(1, 2), 2, false, true, nullptr},
        {"hierarchy missing", Kinds(1, 1), 1, false, false, nullptr},
        {"capsule collider, sphere set", Kinds(1, 0), 1, true, true, nullptr},
        {"capsule collider, declared WC_O", Kinds(0, 4), 2, true, false,
         "around line 565: cldee-simple=V_SCENE_SPHERE cldee-complex=V_COMPLEX_WC_O"},
    };
    for (const Case& c : cases) {
        LegacyLogCapture log;
        _ZdObj2_* a = Object(Kinds(c.capsuleCollider ? 2 : 0, 0), 1000, 100, classA);
        if (c.capsuleCollider) {
            Capsulef cap;
            // The capsule's core runs from x 950 to 1050 and its radius of 50 carries it to 1100.
            // The collidee's sphere, centred at 1150 with radius 100, starts at 1050, so the two
            // overlap by 50.
            cap.start[0] = 950;
            cap.start[1] = cap.start[2] = 1000;
            cap.length = 100;
            cap.radius = 50;
            ASSERT_TRUE(w->volumes[Volume(a)]->SetCapsule(cap));
        }
        _ZdObj2_* b = Object(c.kinds, 1150, 100, classA);
        if (c.volume) {
            _KqCDVolumeStruc* v = w->volumes[Volume(b)];
            if (c.volume != 3) {
                ASSERT_TRUE(v->SetSphere({{1150, 1000, 1000}, 100}));
            }
            Sphere<float> s{{1150, 1000, 1000}, 100};
            if (c.volume >= 2) v->SetComplexVolume(1, _ZdvHierarchyElm::Create(1, nullptr, nullptr, &s));
        }
        ZdCDRec rec(0.0f);
        CDCollideObject(*w, *pw, a, rec);
        EXPECT_EQ(rec.contactCount > 0, c.contact) << c.what;
        if (c.logged) {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.what << ": " << log.Text();
        } else {
            EXPECT_EQ(log.Text(), "") << c.what;
        }
        Fresh();
    }
}

// The nearest ray parameter at which the line origin + t dir (unit dir) meets the
// sphere, clamped to 0 for an origin inside; negative when it misses. Double math.
double RayEntry(const double o[3], const double d[3], const double c[3], double r) {
    double l = 0, q2 = 0;
    for (int k = 0; k < 3; ++k) l += (c[k] - o[k]) * d[k];
    for (int k = 0; k < 3; ++k) {
        const double x = o[k] + d[k] * l - c[k];
        q2 += x * x;
    }
    if (q2 > r * r) return -1;
    return std::max(l - std::sqrt(r * r - q2), 0.0);
}

// The object under test is at x 1300 and a farther one of class a at 1700, so a case without a hit
// on the near object still shows whether the ray went on. Inner shapes are smaller than the scene
// sphere of radius 100: a sphere set of radius 50 must be met at 350, not at 300 where the gate's
// own surface lies.
TEST_F(ObjCD, SegmentsWalkTheObjectsAlongThemAndKeepTheNearestHit) {
    struct Case {
        const char* what;
        std::uint32_t kinds;
        int volume;  // 0 none, 1 sphere set (r 50), 2 capsule across the ray (r 40), 3 hierarchy sphere (r 30)
        std::int32_t collideeClass;  // 1: class a, 2: class b, else the index itself
        std::int32_t rayClass;       // 0: a pick ray, 1: class a, else the index itself
        double originX, originY, length;
        double hitRadius;  // the radius the ray meets at (1300, 1000, 1000); 0: no hit
    } cases[] = {
        {"scene sphere on the line", Kinds(0, 0), 0, 1, 0, 900, 1000, 1000, 100},
        {"scene sphere off the line", Kinds(0, 0), 0, 1, 0, 900, 1060, 1000, 100},
        {"sphere set inside its scene sphere", Kinds(1, 0), 1, 1, 0, 900, 1000, 1000, 50},
        {"capsule set across the ray", Kinds(2, 0), 2, 1, 0, 900, 1000, 1000, 40},
        {"hierarchy behind the scene sphere's gate", Kinds(0, 1), 3, 1, 0, 900, 1000, 1000, 30},
        {"combi hierarchy as the plain one", Kinds(0, 2), 3, 1, 0, 900, 1000, 1000, 30},
        {"ends before the sphere", Kinds(0, 0), 0, 1, 0, 900, 1000, 150, 0},
        {"starts inside", Kinds(0, 0), 0, 1, 0, 1290, 1000, 1000, 100},
        {"passes beside", Kinds(0, 0), 0, 1, 0, 900, 1101, 1000, 0},
        {"class pair that collides", Kinds(0, 0), 0, 1, 1, 900, 1000, 1000, 100},
        {"class pair with a zero matrix byte", Kinds(0, 0), 0, 2, 1, 900, 1000, 1000, 0},
        {"collidee without class against a classed ray", Kinds(0, 0), 0, 0, 1, 900, 1000, 1000, 0},
        {"ray class that names none", Kinds(0, 0), 0, 1, 999, 900, 1000, 1000, 0},
    };
    for (const Case& c : cases) {
        LegacyLogCapture log;
        // A farther object first: the walk's order must not decide which hit stays.
        _ZdObj2_* far = Object(Kinds(0, 0), 1700, 100, classA);
        const std::int32_t cls = c.collideeClass == 1 ? classA : c.collideeClass == 2 ? classB : c.collideeClass;
        _ZdObj2_* b = Object(c.kinds, 1300, 100, cls);
        if (c.volume) {
            _KqCDVolumeStruc* v = w->volumes[Volume(b)];
            if (c.volume == 1) {
                ASSERT_TRUE(v->SetSphere({{1300, 1000, 1000}, 50}));
            } else if (c.volume == 2) {
                Capsulef cap;
                cap.start[0] = 1300, cap.start[1] = 1000, cap.start[2] = 950;
                // The axis is turned to z, so the core spans z 950 to 1050 and the ray along x at
                // z 1000 crosses its middle. Both components have to be written to keep the
                // direction at unit length.
                cap.dir[0] = 0, cap.dir[2] = 1;
                cap.length = 100;
                cap.radius = 40;
                ASSERT_TRUE(v->SetCapsule(cap));
            } else {
                Sphere<float> h{{1300, 1000, 1000}, 30};
                v->SetComplexVolume(1, _ZdvHierarchyElm::Create(1, nullptr, nullptr, &h));
            }
        }
        // The direction is left at its default, and the expected values below are worked out for
        // (1, 0, 0); the two must agree.
        ZdCDRaySegm ray;
        ray.origin[0] = float(c.originX), ray.origin[1] = float(c.originY), ray.origin[2] = 1000;
        ray.length = float(c.length);
        ZdCDRec rec(0.0f);
        const std::int32_t rayClass = c.rayClass == 1 ? classA : c.rayClass;
        CDCollideSegment(*w, *pw, ray, rayClass, rec);
        const double o[3] = {c.originX, c.originY, 1000}, d[3] = {1, 0, 0};
        if (c.hitRadius > 0) {
            // The capsule is met where the ray crosses its round side: the circle of its
            // radius about the axis, in the ray's plane.
            const double centre[3] = {1300, 1000, 1000};
            const double t = RayEntry(o, d, centre, c.hitRadius);
            ASSERT_GE(t, 0.0) << c.what;
            ASSERT_GT(rec.contactCount, 0) << c.what;
            // After the walk rayLimit holds the parameter of the nearest hit. A value near 700
            // would mean that the far object, met from x 900, had won.
            EXPECT_NEAR(rec.rayLimit, t, 0.02) << c.what;
            EXPECT_NEAR(rec.surfacePointB.x, c.originX + t, 0.02) << c.what;
            EXPECT_EQ(rec.pairCopy[1], b) << c.what << ": the nearer object's hit stays";
        } else {
            const double farCentre[3] = {1700, 1000, 1000};
            const double tFar = RayEntry(o, d, farCentre, 100);
            // The far object is of class a: every ray that is not refused may reach it.
            const bool farReached = tFar >= 0 && tFar <= c.length && c.rayClass != 999;
            if (farReached) {
                EXPECT_EQ(rec.pairCopy[1], far) << c.what;
            } else {
                EXPECT_EQ(rec.contactCount, 0) << c.what;
            }
        }
        EXPECT_EQ(b->flags & _ZdObj2_::kCollected, 0u) << c.what << ": the walk clears the query's marks";
        EXPECT_EQ(far->flags & _ZdObj2_::kCollected, 0u) << c.what;
        EXPECT_EQ(log.Text().find("error around line"), std::string::npos) << c.what << ": " << log.Text();
        Fresh();
    }
}

// The first half has a single unsimulated object on the line and expects nothing. The second half
// makes that object solid again and adds an unfit one at the same place: its failure must be
// logged without ending the walk or costing the good hit.
TEST_F(ObjCD, SegmentsSkipUnsimulatedCollideesAndReportUnfitVolumes) {
    _ZdObj2_* b = Object(Kinds(0, 0), 1300, 100, classA);
    KqPhysKineticProps k{};
    k.simulated = false;
    b->kinetic = &k;
    ZdCDRaySegm ray;
    ray.origin[0] = 900, ray.origin[1] = ray.origin[2] = 1000;
    ray.length = 1000;
    ZdCDRec rec(0.0f);
    CDCollideSegment(*w, *pw, ray, 0, rec);
    EXPECT_EQ(rec.contactCount, 0) << "unsimulated";
    b->kinetic = nullptr;
    EXPECT_EQ(b->flags & _ZdObj2_::kCollected, 0u);

    // The capture starts only now, so the text checked below comes from the second query.
    LegacyLogCapture log;
    _ZdObj2_* unfit = Object(Kinds(1, 0), 1300, 100, classA, true);  // a sphere set without a structure
    ZdCDRec again(0.0f);
    CDCollideSegment(*w, *pw, ray, 0, again);
    EXPECT_EQ(again.pairCopy[1], b) << "the fitting object is still hit";
    EXPECT_NE(log.Text().find("around line 370: cldee-simple=V_BSPHERE_COMBI"), std::string::npos) << log.Text();
    EXPECT_EQ(unfit->flags & _ZdObj2_::kCollected, 0u);
}

// The face is 100 from the centre at 1300. A point at 1390 is 90 away and passes, one at 1400 is
// exactly 100 away and fails, and one at 1405 fails even though a swell of 10 would cover the
// extra 5.
TEST_F(ObjCD, PointAgainstABoxGateIsInsideOnlyStrictlyWithinTheHalfExtents) {
    // A box with a hierarchy (declared V_BBOX + V_COMPLEX_HO): the point is gated by the
    // box and only then tested against the hierarchy's sphere, which holds every point
    // used here. The box's part of the gate is strictly inside the half extents and the
    // swell does not widen it.
    struct Case {
        const char* what;
        float x;
        float swell;
        bool contact;
    } cases[] = {
        {"inside the box", 1390, 0.0f, true},
        {"on the box's face", 1400, 0.0f, false},
        {"outside the face by less than the swell", 1405, 10.0f, false},
    };
    for (const Case& c : cases) {
        _ZdObj2_* b = Object(Kinds(3, 1), 1300, 200, classA);
        _KqCDVolumeStruc* v = w->volumes[Volume(b)];
        ZdCDOBBm4 box;
        box.centre[0] = 1300, box.centre[1] = 1000, box.centre[2] = 1000;
        box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 100;
        ASSERT_TRUE(v->SetOBox(box));
        // Spans x 1340 to 1460 on the line of the points, so a missing contact can be put down to
        // the box and not to the hierarchy.
        Sphere<float> h{{1400, 1000, 1000}, 60};
        v->SetComplexVolume(1, _ZdvHierarchyElm::Create(1, nullptr, nullptr, &h));
        ZdCDRec rec(c.swell);
        CDCollidePoint(*w, *pw, yq::Vec3f(c.x, 1000, 1000), b, rec);
        EXPECT_EQ(rec.contactCount > 0, c.contact) << c.what;
        Fresh();
    }
}

// The sphere lies squarely on the ray, 300 from its origin and well within its length, so geometry
// gives no reason for a miss and the class index of 0 has to be the cause.
TEST_F(ObjCD, APickRayPassesCollideesWithoutAClass) {
    // The class filter drops a collidee whose class index is 0 or below for every
    // collider, the pick ray (collider class 0) included.
    LegacyLogCapture log;
    _ZdObj2_* b = Object(Kinds(0, 0), 1300, 100, 0);
    ZdCDRaySegm ray;
    ray.origin[0] = 900, ray.origin[1] = ray.origin[2] = 1000;
    ray.length = 1000;
    ZdCDRec rec(0.0f);
    CDCollideSegment(*w, *pw, ray, 0, rec);
    EXPECT_EQ(rec.contactCount, 0);
    EXPECT_NE(rec.pairCopy[1], b);
    EXPECT_EQ(b->flags & _ZdObj2_::kCollected, 0u);
}

}  // namespace

// The walk's sphere gate against the sums written out one axis at a time: the integer
// reach on x in 64 bits, then the float square of the distance (y, x, then z added)
// against the float square of the reach. Centres and radii span the whole int range,
// and pairs sit exactly on, one unit inside and one unit outside the reach.
TEST(ObjCDGate, AnswersAsTheAxisSumsWrittenOut) {
    // The reference answer. The reach is summed in 64 bits because three ints can overflow 32. The
    // x test also settles a negative reach: llabs(dx) is never below 0, so the answer is false
    // even though the square of that reach is positive.
    const auto plain = [](const Sphere<int>& a, const Sphere<int>& b, std::int32_t swell) {
        const std::int64_t S = std::int64_t(a.radius) + swell + b.radius;
        const std::int64_t dx = std::int64_t(a.centre[0]) - b.centre[0];
        volatile float d[3];  // one rounding per step, as a separate register would not promise
        for (int k = 0; k < 3; ++k) d[k] = float(a.centre[k]) - float(b.centre[k]);
        volatile float y2 = d[1] * d[1], x2 = d[0] * d[0], z2 = d[2] * d[2];
        volatile float yx = y2 + x2;
        volatile float sum = yx + z2;
        volatile float fs = float(S);
        volatile float fs2 = fs * fs;
        return std::llabs(dx) <= S && sum <= fs2;
    };
    // The fixed seed makes the sequence repeatable, so the case number in a failure message leads
    // back to the same inputs. Adding or moving a draw changes the cases after it.
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<std::int32_t> near(-5000, 5000);
    std::uniform_int_distribution<std::int32_t> radius(0, 3000);
    std::uniform_int_distribution<int> pick(0, 3);
    int agreedTrue = 0, agreedFalse = 0;
    for (int n = 0; n < 200000; ++n) {
        Sphere<int> a, b;
        const int kind = pick(rng);
        for (int k = 0; k < 3; ++k) {
            a.centre[k] = kind == 0 ? any(rng) : near(rng);
            // Kind 0 draws both centres from the full int range and adds nothing, so no signed
            // overflow can occur here. The other kinds offset b from a by at most 5000 per axis,
            // or 625 for kind 3, which makes overlaps common.
            b.centre[k] = kind == 0 ? any(rng) : a.centre[k] + near(rng) / (kind == 3 ? 8 : 1);
        }
        a.radius = kind == 0 ? any(rng) : radius(rng);
        b.radius = kind == 0 ? any(rng) : radius(rng);
        if (kind == 2) {
            // On the reach exactly along one axis (3-4-5 scaled), or one unit either side.
            const std::int32_t m = 1 + radius(rng) % 200;
            b.centre[0] = a.centre[0] + 3 * m;
            b.centre[1] = a.centre[1] + 4 * m;
            b.centre[2] = a.centre[2];
            // The centres are 5 * m apart. With m = 10, a.radius = 20 and no swell, a draw of 1
            // gives b.radius 30 and a reach of 50, where 2500 <= 2500 holds; a draw of 0 gives 29
            // and a reach of 49, where 2500 <= 2401 fails. The max keeps the radius from going
            // negative when a alone reaches farther.
            b.radius = std::max(0, 5 * m - a.radius + (pick(rng) - 1));
        }
        // Zero in about a quarter of the cases, which keeps the exact boundary pairs exact;
        // otherwise between -100 and 100, so a shrinking reach is covered too.
        const std::int32_t swell = pick(rng) == 0 ? 0 : near(rng) / 50;
        const bool want = plain(a, b, swell);
        ASSERT_EQ(ZdVolumeCDOverlapSphiSphi(a, b, swell), want)
            << "case " << n << " a " << a.centre[0] << ' ' << a.centre[1] << ' ' << a.centre[2] << ' ' << a.radius
            << " b " << b.centre[0] << ' ' << b.centre[1] << ' ' << b.centre[2] << ' ' << b.radius << " swell " << swell;
        (want ? agreedTrue : agreedFalse) += 1;
    }
    // Both answers met often enough for the table to mean something.
    EXPECT_GT(agreedTrue, 20000);
    // The two tallies guard the generator: if a change to the ranges made nearly all pairs miss,
    // or nearly all overlap, the comparison would still pass but these limits would not.
    EXPECT_GT(agreedFalse, 20000);
}
