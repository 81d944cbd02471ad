// Primitive pair tests and contact recording: every boolean test at its boundary, the
// sphere and box recorders, ray hits on spheres, capsules and boxes, the messages of
// the pairs that produce nothing, and the small pair helpers.
#include "kqPhys/KqCDFace.h"
#include "kqPhys/KqCDPrim.h"

#include "CDTestSupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cd_test;
using yq::Mat4f;
using yq::Vec3f;

// The tolerance is absolute. At the sizes compared here, at most a few tens, float rounding is far
// below 1e-4. It cannot tell a depth of 0.99999 from 1, so such small offsets are documented by
// the expected values more than proved by them.
constexpr float kTol = 1e-4f;

// Compares the components one by one with EXPECT, so a failure names the component that is off and
// the test goes on. The label `what` is needed to tell which table row or orientation failed.
void ExpectVec(const Vec3f& got, const Vec3f& want, const std::string& what, float tol = kTol) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// The box keeps the pointer `m`, not a copy of the matrix, so a matrix passed here must outlive
// the box. With null the box axes are the world axes.
ZdCDOBBm4 Box(float cx, float cy, float cz, float h0, float h1, float h2, const Mat4f* m = nullptr) {
    return ZdCDOBBm4{{cx, cy, cz}, {h0, h1, h2}, m};
}

// 90 degrees about z: the box's local x axis is world y.
const Mat4f& QuarterTurnZ() {
    // Static storage keeps the address valid for boxes that hold it, such as the one in the case
    // table below. The first row, (0, 1, 0), is the box's local x in world space and the second,
    // (-1, 0, 0), its local y.
    static const Mat4f m(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return m;
}

// --- sphere against box --------------------------------------------------------------

TEST(CDSphereBox, ContactsInsideOutsideAndTies) {
    // `depth` and `normal` describe the expected contact and are not read when `hits` is 0.
    struct Case {
        const char* name;
        Sphere<float> s;
        ZdCDOBBm4 box;
        int hits;
        float depth;
        Vec3f normal;
    };
    // Outside the box the depth is the radius less the gap: 5 - (12 - 10) = 3. Inside it is the
    // radius plus the way to the nearest face: 1 + (10 - 7) = 4. The normal points from the sphere
    // into the box, so a sphere on the +x side gets -x in both situations.
    const Case cases[] = {
        {"outside a face", Sphf(12, 0, 0, 5), Box(0, 0, 0, 10, 10, 10), 1, 3, Vec3f(-1, 0, 0)},
        {"inside, nearest face x", Sphf(7, 0, 0, 1), Box(0, 0, 0, 10, 10, 10), 1, 4, Vec3f(-1, 0, 0)},
        {"inside, nearest face y", Sphf(2, 8, 0, 1), Box(0, 0, 0, 10, 10, 10), 1, 3, Vec3f(0, -1, 0)},
        {"diagonal tie keeps x", Sphf(7, 7, 0, 1), Box(0, 0, 0, 10, 10, 10), 1, 4, Vec3f(-1, 0, 0)},
        {"tie on the negative side", Sphf(-7, 7, 0, 1), Box(0, 0, 0, 10, 10, 10), 1, 4, Vec3f(1, 0, 0)},
        // Corner: x = (3, 3): m = 18 within (5 - 0.512)^2 = 20.14.
        {"near a corner", Sphf(13, 13, 0, 5), Box(0, 0, 0, 10, 10, 10), 1, 5 - std::sqrt(18.0f),
         Vec3f(-1, -1, 0) / std::sqrt(2.0f)},
        // Corner: m = 21.78 beyond 20.14, though each axis is within 5.
        {"beyond e - 0.512 at a corner", Sphf(13.3f, 13.3f, 0, 5), Box(0, 0, 0, 10, 10, 10), 0, 0, Vec3f()},
        {"beyond an axis", Sphf(16, 0, 0, 5), Box(0, 0, 0, 10, 10, 10), 0, 0, Vec3f()},
        // The box's local x is world y: local centre (12, 0, 0), world normal -y.
        {"rotated box", Sphf(0, 12, 0, 5), Box(0, 0, 0, 10, 2, 2, &QuarterTurnZ()), 1, 3, Vec3f(0, -1, 0)},
    };
    for (const Case& c : cases) {
        // A fresh record for each case: a record that already holds a deeper contact ignores a
        // shallower one, so sharing it would hide later cases.
        ZdCDRec rec;
        EXPECT_EQ(ZdVolumeCDIsectSphereBox(c.s, c.box, rec, 0), c.hits) << c.name;
        if (!c.hits) {
            EXPECT_EQ(rec.contactCount, 0) << c.name;
            continue;
        }
        EXPECT_NEAR(rec.contactDepth, c.depth, kTol) << c.name;
        ExpectVec(rec.normal, c.normal, c.name);
        ExpectVec(rec.centreA, Vec3f(c.s.centre[0], c.s.centre[1], c.s.centre[2]), c.name);
        // With the sphere as first object, point A is the sphere's deepest point along the normal
        // and point B the box surface. For the first case these are 12 - 5 = 7 and 12 - (5 - 3) =
        // 10 on x.
        ExpectVec(rec.surfacePointA, Vec3f(c.s.centre[0], c.s.centre[1], c.s.centre[2]) + c.normal * c.s.radius, c.name);
        ExpectVec(rec.surfacePointB,
                  Vec3f(c.s.centre[0], c.s.centre[1], c.s.centre[2]) + c.normal * (c.s.radius - c.depth), c.name);
    }
}

TEST(CDSphereBox, SecondSideAndShallowerContacts) {
    ZdCDRec rec;
    int a = 0, b = 0;
    // The ints serve as two distinct addresses to recognise later; their values do not matter.
    rec.pair[0] = &a;
    rec.pair[1] = &b;
    // Side 1 says the sphere is the second object. The contact is the one from the table's first
    // case, but normal, centres and surface points now come in box-first order.
    ASSERT_EQ(ZdVolumeCDIsectSphereBox(Sphf(12, 0, 0, 5), Box(0, 0, 0, 10, 10, 10), rec, 1), 1);
    ExpectVec(rec.normal, Vec3f(1, 0, 0), "turned for the second side");
    ExpectVec(rec.surfacePointA, Vec3f(10, 0, 0), "the box side first");
    ExpectVec(rec.surfacePointB, Vec3f(7, 0, 0), "sphere surface");
    ExpectVec(rec.centreA, Vec3f(0, 0, 0), "box centre");
    // Recording a contact also copies the pair pointers, and the copy keeps its order even though
    // the geometry was turned for side 1.
    EXPECT_EQ(rec.pairCopy[0], &a);
    // A shallower contact (depth 1) leaves the record as it was.
    ZdVolumeCDIsectSphereBox(Sphf(14, 0, 0, 5), Box(0, 0, 0, 10, 10, 10), rec, 1);
    EXPECT_EQ(rec.contactCount, 1);
    // The depth is still 3, because the record is replaced by deeper contacts and not by the
    // latest one.
    EXPECT_NEAR(rec.contactDepth, 3, kTol);
    // The integer-sphere entry converts and swaps the side.
    ZdCDRec r2;
    // Box first with side 0 describes the same arrangement as sphere first with side 1, so the
    // normal again runs from the box to the sphere.
    ASSERT_EQ(ZdVolumeCDIsectBoxSphi(Box(0, 0, 0, 10, 10, 10), Sphi(12, 0, 0, 5), r2, 0), 1);
    ExpectVec(r2.normal, Vec3f(1, 0, 0), "box is the first object");
}

TEST(CDSphereBox, BooleanTestIncludesTouching) {
    const ZdCDOBBm4 box = Box(0, 0, 0, 10, 10, 10);
    // The gap to the face is 15 - 10 = 5, equal to the radius, and that counts as a hit; 5.1 does
    // not.
    EXPECT_TRUE(ZdVolumeCDTestSphereBox(Sphf(15, 0, 0, 5), box, 0));
    EXPECT_FALSE(ZdVolumeCDTestSphereBox(Sphf(15.1f, 0, 0, 5), box, 0));
    // The swell is added to the radius: a gap of 5.9 is within 5 + 1.
    EXPECT_TRUE(ZdVolumeCDTestSphereBox(Sphf(15.9f, 0, 0, 5), box, 1));
    EXPECT_TRUE(ZdVolumeCDTestSphiBox(Sphi(15, 0, 0, 5), box, 0));
    EXPECT_FALSE(ZdVolumeCDTestBoxSphi(box, Sphi(16, 0, 0, 5), 0));
    // Corner: d^2 = 2 x 3^2 = 18, r^2 = 16 short, 25 enough.
    EXPECT_FALSE(ZdVolumeCDTestSphereBox(Sphf(13, 13, 0, 4), box, 0));
    // Unlike the contact recorder above, which shortens its reach by 0.512 at a corner, the
    // boolean test compares with the full radius plus swell.
    EXPECT_TRUE(ZdVolumeCDTestSphereBox(Sphf(13, 13, 0, 4), box, 1));
}

// --- capsules ---------------------------------------------------------------------------

TEST(CDCapsCaps, ParallelSkewAndEndRegions) {
    // `sqDistance` is the squared distance between the two axis segments, which the test publishes
    // through CDShared() on a miss as well as on a hit.
    struct Case {
        const char* name;
        Capsulef a, b;
        float swell;
        bool result;
        float sqDistance;
    };
    // The arguments are start, direction, length and radius, so this axis runs from x = 0 to x =
    // 10. With both radii 1 the limit for the squared distance is (1 + 1 + swell)^2: 4 without
    // swell, so 2.25 meets and 6.25 does not, and 9 with swell 1, where 6.25 meets.
    const Capsulef x = Caps(0, 0, 0, 1, 0, 0, 10, 1);
    const Case cases[] = {
        {"parallel 2.5 apart", x, Caps(0, 2.5f, 0, 1, 0, 0, 10, 1), 0, false, 6.25f},
        {"parallel 1.5 apart", x, Caps(0, 1.5f, 0, 1, 0, 0, 10, 1), 0, true, 2.25f},
        {"parallel 2.5 apart, swell 1", x, Caps(0, 2.5f, 0, 1, 0, 0, 10, 1), 1, true, 6.25f},
        // On one line, end to end 5 apart: the segments decide, not the line.
        {"parallel end to end", x, Caps(15, 0, 0, 1, 0, 0, 10, 1), 0, false, 25},
        {"parallel, shifted past the end", x, Caps(11.5f, 1.5f, 0, 1, 0, 0, 10, 1), 0, false, 4.5f},
        {"parallel, overlapping ends", x, Caps(9, 1.5f, 0, -1, 0, 0, 10, 1), 0, true, 2.25f},
        {"skew crossing 1 apart", x, Caps(5, -5, 1, 0, 1, 0, 10, 1), 0, true, 1},
        {"skew lines 3 apart", x, Caps(5, -5, 3, 0, 1, 0, 10, 1), 0, false, 9},
        // The lines cross at x = 15, beyond the first capsule's far end (distance 5).
        {"far end region", x, Caps(15, -5, 0, 0, 1, 0, 10, 1), 0, false, 25},
        // Beyond the start of the first capsule.
        {"start region", Caps(20, 0, 0, 1, 0, 0, 10, 1), Caps(15, -5, 0, 0, 1, 0, 10, 1), 0, false, 25},
        // The second capsule's end region: its far end (y = 5) is 3 from the x axis.
        {"second capsule's end", x, Caps(5, 8, 0, 0, -1, 0, 5, 1), 0, false, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZdVolumeCDTestCapsCaps(c.a, c.b, c.swell, false), c.result) << c.name;
        // This must be read before the next test runs on this thread, since each test overwrites
        // the shared value.
        EXPECT_NEAR(CDShared().sqDistance, c.sqDistance, kTol) << c.name;
    }
    // Points: parallel axes give a pair of nearest points, each on its own segment (the
    // second's start, which lies over the first's x = 3).
    ASSERT_TRUE(ZdVolumeCDTestCapsCaps(x, Caps(3, 1.5f, 0, 1, 0, 0, 10, 1), 0, true));
    ExpectVec(CDShared().closest1, Vec3f(3, 0, 0), "parallel point 1");
    ExpectVec(CDShared().closest2, Vec3f(3, 1.5f, 0), "parallel point 2");
    ASSERT_TRUE(ZdVolumeCDTestCapsCaps(x, Caps(5, -5, 1, 0, 1, 0, 10, 1), 0, true));
    ExpectVec(CDShared().closest1, Vec3f(5, 0, 0), "skew point 1");
    ExpectVec(CDShared().closest2, Vec3f(5, 0, 1), "skew point 2");
}

TEST(CDCapsCaps, BoundedTestRejectsByMidpointsFirst) {
    const Capsulef a = Caps(0, 0, 0, 1, 0, 0, 10, 1);
    // Midpoints 20 apart; r1 + r2 + s + (L1 + L2)/2 = 12.
    CDShared().sqDistance = -1;
    // No squared distance can be -1, so finding it unchanged afterwards shows that the rejection
    // came from the midpoints alone.
    EXPECT_FALSE(ZdVolumeCDTestCapsCapsBounded(a, Caps(0, 20, 0, 1, 0, 0, 10, 1), 0, false));
    EXPECT_EQ(CDShared().sqDistance, -1) << "the exact test never ran";
    EXPECT_TRUE(ZdVolumeCDTestCapsCapsBounded(a, Caps(0, 1.5f, 0, 1, 0, 0, 10, 1), 0, false));
    // A segment behaves as a capsule without radius. This one crosses the axis at (5, 0, 0); at
    // length 3.9 it stops at y = -1.1, which is 1.1 from the axis and outside radius 1.
    EXPECT_TRUE(ZdVolumeCDTestSegmCaps(Ray(5, -5, 0, 0, 1, 0, 10), a, 0));
    EXPECT_FALSE(ZdVolumeCDTestSegmCaps(Ray(5, -5, 0, 0, 1, 0, 3.9f), a, 0));
}

TEST(CDCapsCaps, ContactAtTheClosestPoints) {
    ZdCDRec rec;
    // The axes pass 1.5 apart at x = 5, so the depth is 1 + 1 - 1.5 = 0.5. The surfaces lie at z =
    // 0 + 1 on the first capsule and z = 1.5 - 1 on the second, and they overlap by that depth.
    ASSERT_EQ(ZdVolumeCDIsectCapsCaps(Caps(0, 0, 0, 1, 0, 0, 10, 1), Caps(5, -5, 1.5f, 0, 1, 0, 10, 1), rec, 0), 1);
    EXPECT_NEAR(rec.contactDepth, 0.5f, kTol);
    ExpectVec(rec.normal, Vec3f(0, 0, 1), "from the first axis to the second");
    ExpectVec(rec.surfacePointA, Vec3f(5, 0, 1), "first surface");
    ExpectVec(rec.surfacePointB, Vec3f(5, 0, 0.5f), "second surface");
}

TEST(CDPointCaps, AxisPointAndBoxRejection) {
    const Capsulef c = Caps(0, 0, 0, 1, 0, 0, 10, 3);
    // The comparison is strict: distance 3 against radius 3 is a miss, in contrast to the sphere
    // and box test, where touching counts.
    EXPECT_FALSE(ZdVolumeCDTestPointCaps(Vec3f(5, 3, 0), 0, c)) << "exactly on the surface";
    // The axis point is published even though the test returned false.
    ExpectVec(CDShared().closestAxis, Vec3f(5, 0, 0), "published axis point");
    EXPECT_TRUE(ZdVolumeCDTestPointCaps(Vec3f(5, 3, 0), 0.5f, c));
    // The point lies 2 past the end of the axis, within the radius 3. Its nearest axis point is
    // clamped to the end at x = 10, not projected on to x = 12.
    EXPECT_TRUE(ZdVolumeCDTestPointCaps(Vec3f(12, 0, 0), 0, c)) << "inside the end sphere";
    ExpectVec(CDShared().closestAxis, Vec3f(10, 0, 0), "clamped to the end");

    // The box test of the fast form: 110 > 100 + 5 + 0 along y, whatever the direction.
    for (const Vec3f& d : {Vec3f(0, 1, 0), Vec3f(1, 0, 0), Vec3f(0.6f, 0.8f, 0)}) {
        // The bound uses the full length on each axis instead of the capsule's extent in that
        // direction. It therefore rejects the same points for all three directions, and a capsule
        // lying along x is treated as if it could reach y = 105.
        const Capsulef long100 = Caps(0, 0, 0, d.x, d.y, d.z, 100, 5);
        // A marker that the exact test would overwrite. Finding it unchanged shows that the point
        // was rejected by the bound.
        CDShared().closestAxis = Vec3f(-7, -7, -7);
        EXPECT_FALSE(ZdVolumeCDTestPointCapsFast(Vec3f(1, 110, 0), 0, long100));
        ExpectVec(CDShared().closestAxis, Vec3f(-7, -7, -7), "rejected before the axis point");
    }
    // Inside the bound, 102 <= 105, so the exact test decides: the end is at (0, 100, 0), and
    // sqrt(1 + 4) = 2.24 is within radius 5.
    EXPECT_TRUE(ZdVolumeCDTestPointCapsFast(Vec3f(1, 102, 0), 0, Caps(0, 0, 0, 0, 1, 0, 100, 5)));
    // The integer-sphere forms.
    EXPECT_TRUE(ZdVolumeCDTestCapsSphi(c, Sphi(5, 4, 0, 1), 0.5f));
    EXPECT_FALSE(ZdVolumeCDTestCapsSphi(c, Sphi(5, 4, 0, 1), 0)) << "strictly below";
    EXPECT_TRUE(ZdVolumeCDTestCapsSphiFast(c, Sphi(5, 4, 0, 1), 0.5f));
    EXPECT_TRUE(ZdVolumeCDTestSphiCaps(Sphi(5, 4, 0, 1), c, 0.5f));
    EXPECT_TRUE(ZdVolumeCDTestSphfCaps(Sphf(5, 4, 0, 1.5f), c, 0));
    // For a bare point the swell takes the place of the sphere radius: 3 + 1 = 4 is not above the
    // distance 4, while 3 + 1.5 is.
    EXPECT_FALSE(ZdVolumeCDTestPointCapsSwell(Vec3f(5, 4, 0), c, 1));
    EXPECT_TRUE(ZdVolumeCDTestPointCapsSwell(Vec3f(5, 4, 0), c, 1.5f));
}

// --- boxes --------------------------------------------------------------------------------

TEST(CDSegmBox, SeparatingAxes) {
    const ZdCDOBBm4 box = Box(0, 0, 0, 10, 10, 10);
    const ZdCDOBBm4 unit = Box(0, 0, 0, 1, 1, 1);
    const float r2 = std::sqrt(2.0f);
    struct Case {
        const char* name;
        ZdCDRaySegm s;
        // A reference to one of the two local boxes, which must stay alive as long as the table.
        const ZdCDOBBm4& box;
        float swell;
        bool result;
    };
    // Reaching the box counts: from x = -20 a length of 10 ends on the face at x = -10, and a
    // length of 8 needs the swell 2 to get there. Ray brings the direction to unit length, so
    // lengths are distances; with (1, -1, 0) a length of 5 * sqrt(2) moves 5 along x and 5 along
    // -y.
    const Case cases[] = {
        {"short of the face", Ray(-20, 0, 0, 1, 0, 0, 5), box, 0, false},
        {"reaching the face", Ray(-20, 0, 0, 1, 0, 0, 10), box, 0, true},
        {"reaching it with the swell", Ray(-20, 0, 0, 1, 0, 0, 8), box, 2, true},
        // The line x + y = 3 passes the corner (1, 1): only a cross axis separates it.
        {"past the corner", Ray(-1, 4, 0, 1, -1, 0, 5 * r2), unit, 0, false},
        {"touching the corner", Ray(-1, 3, 0, 1, -1, 0, 5 * r2), unit, 0, true},
    };
    for (const Case& c : cases) EXPECT_EQ(ZdVolumeCDTestSegmBox(c.s, c.box, c.swell), c.result) << c.name;
    // The 3x3 form reads its rows the same way.
    const yq::Mat3f q(0, 1, 0, -1, 0, 0, 0, 0, 1);
    const ZdCDOBBm3 turned{{0, 0, 0}, {10, 1, 1}, &q};
    // The long half extent 10 lies along world y, so the ray ending at y = -9 is inside. If rows
    // and columns were swapped, only the sign of the local x and y axes would change, which this
    // symmetric box cannot show.
    EXPECT_TRUE(ZdVolumeCDTestSegmBox(Ray(0, -20, 0, 0, 1, 0, 11), turned, 0)) << "local x is world y";
    // Along world x the half extent is 1, and the segment ends at x = -1.5, half a unit short.
    EXPECT_FALSE(ZdVolumeCDTestSegmBox(Ray(-20, 0, 0, 1, 0, 0, 18.5f), turned, 0));
    // A capsule adds its truncated radius: 1.9 counts as 1.
    EXPECT_FALSE(ZdVolumeCDTestCapsBox(Caps(-20, 0, 0, 1, 0, 0, 8.5f, 1.9f), box, 0));
    EXPECT_TRUE(ZdVolumeCDTestCapsBox(Caps(-20, 0, 0, 1, 0, 0, 9, 1.9f), box, 0));
}

TEST(CDSegmBox, RayHits) {
    const ZdCDOBBm4 box = Box(0, 0, 0, 10, 10, 10);
    const float s5 = std::sqrt(5.0f);
    struct Case {
        const char* name;
        ZdCDRaySegm s;
        int hits;
        float t;
    };
    // `t` is the distance along the unit direction. For direction (2, 1, 0) the x part is 2 /
    // sqrt(5), so covering the 10 units to the face takes 5 * sqrt(5), and the ray arrives there
    // at y = 0. The ray from (-12, -15) is at y = -14 when it reaches x = -10, outside that face,
    // and would enter through y = -10 at x = -2.
    const Case cases[] = {
        {"through the x face", Ray(-20, 0, 0, 1, 0, 0, 100), 1, 10},
        {"starting inside", Ray(0, 0, 0, 1, 0, 0, 100), 1, 0},
        {"mostly along x", Ray(-20, -5, 0, 2, 1, 0, 100), 1, 5 * s5},
        // |d_y| = 0.447 is below 0.512: the y faces are never tried, though it enters there.
        {"entering through a y face", Ray(-12, -15, 0, 2, 1, 0, 100), 0, 0},
        {"too short", Ray(-20, 0, 0, 1, 0, 0, 9), 0, 0},
    };
    for (const Case& c : cases) {
        ZdCDRec rec;
        EXPECT_EQ(ZdVolumeCDIsectSegmBox(c.s, box, rec), c.hits) << c.name;
        if (c.hits) {
            // The ray limit doubles as the result: a hit stores its own distance there.
            EXPECT_NEAR(rec.rayLimit, c.t, kTol) << c.name;
            ExpectVec(rec.surfacePointB,
                      Vec3f(c.s.origin[0], c.s.origin[1], c.s.origin[2]) + Vec3f(c.s.dir[0], c.s.dir[1], c.s.dir[2]) * c.t,
                      c.name);
        }
    }
    // The ray limit shortens later rays.
    ZdCDRec rec;
    // The face is 10 away, beyond the limit 5, so the first ray records nothing. The second starts
    // 2 from the face, is within the limit and lowers it to 2.
    rec.rayLimit = 5;
    EXPECT_EQ(ZdVolumeCDIsectSegmBox(Ray(-20, 0, 0, 1, 0, 0, 100), box, rec), 0);
    EXPECT_EQ(ZdVolumeCDIsectSegmBox(Ray(-12, 0, 0, 1, 0, 0, 100), box, rec), 1);
    EXPECT_NEAR(rec.rayLimit, 2, kTol);
}

TEST(CDBoxBox, FifteenAxes) {
    const ZdCDOBBm4 a = Box(0, 0, 0, 1, 1, 1);
    // The angle is a quarter of pi, 45 degrees. The boxes in the table point to this matrix, so it
    // has to outlive them.
    const Mat4f turn = Mat4f::RotationZ(0.78539816f);
    struct Case {
        const char* name;
        ZdCDOBBm4 b;
        float swell;
        bool result;
    };
    // For equal axes the reach is 1 + 1 plus the swell, and equality counts: centres 2.5 apart
    // meet with swell 0.5. Turning the second box raises its reach along x from 1 to 1.414, so 2.3
    // overlaps while 2.5 does not.
    const Case cases[] = {
        {"apart", Box(2.5f, 0, 0, 1, 1, 1), 0, false},
        {"touching", Box(2, 0, 0, 1, 1, 1), 0, true},
        {"apart, within the swell", Box(2.5f, 0, 0, 1, 1, 1), 0.5f, true},
        // Turned 45 degrees its reach along x is sqrt(2): 1 + 1.414 = 2.414.
        {"turned, overlapping", Box(2.3f, 0, 0, 1, 1, 1, &turn), 0, true},
        {"turned, apart", Box(2.5f, 0, 0, 1, 1, 1, &turn), 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ZdVolumeCDTestBoxBox(a, c.b, c.swell), c.result) << c.name;
}

TEST(CDBoxPairs, NoContactsAndTheirMessages) {
    // The capture has to exist before the calls below, since it counts what is logged while it is
    // active.
    legacy_test::LegacyLogCapture log;
    ZdCDRec rec;
    const ZdCDOBBm4 box = Box(0, 0, 0, 1, 1, 1);
    // Three rounds are needed to tell a message logged on each call from one logged once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(_ZdVolumeCDCapsBoxIsect(Caps(0, 0, 0, 1, 0, 0, 1, 1), box, rec, 0), 0);
        EXPECT_EQ(_ZdVolumeCDBoxBoxIsect(box, box, rec, 0), 0);
    }
    EXPECT_EQ(log.Count("_ZdVolumeCDCapsBoxIsect not implemented yet!\n"), 3u) << "every call";
    // The count of 1 requires that no earlier test in the same process has made this call, because
    // that would have used up the single message.
    EXPECT_EQ(log.Count("_ZdVolumeCDBoxBoxIsect approximated by capsules!\n"), 1u) << "once per process";
    // The shapes overlap completely, yet neither call records a contact. A result of 0 from these
    // two functions does not mean that the shapes are apart.
    EXPECT_EQ(rec.contactCount, 0);
}

// --- rays against spheres and capsules ----------------------------------------------------------

TEST(CDSegmSphere, HitsNearestFirstWithTheHitSphere) {
    ZdCDRec rec(1, 0);  // swell 1
    const ZdCDRaySegm ray = Ray(0, 0, 0, 1, 0, 0, 100);
    ASSERT_EQ(ZdVolumeCDIsectSegmSphi(ray, Sphi(10, 0, 0, 3), rec, 0), 1);
    // The swell widens the sphere from radius 3 to 4, so the ray enters at 10 - 4 = 6.
    EXPECT_NEAR(rec.rayLimit, 6, kTol);
    EXPECT_EQ(rec.hitSphereFlag, 1) << "an integer sphere is flagged 1";
    // The record holds the widened sphere, and the hit offset is measured on it: 6 - 10 = -4.
    EXPECT_EQ(rec.hitSphere[3], 4.0f);
    ExpectVec(rec.hitOffset, Vec3f(-4, 0, 0), "hit point minus centre");
    // The ray is stored with its full length; the shortening to the hit lives in the ray limit
    // alone.
    EXPECT_EQ(rec.ray.length, 100.0f);
    // This sphere would be entered at 20 - 4 = 16, past the limit 6 left by the first hit. The
    // next one is entered at 5 - 2 = 3 and replaces it.
    EXPECT_EQ(ZdVolumeCDIsectSegmSphi(ray, Sphi(20, 0, 0, 3), rec, 0), 0) << "beyond the ray limit";
    EXPECT_EQ(ZdVolumeCDIsectSegmSphf(ray, Sphf(5, 0, 0, 1), rec, 0), 1) << "nearer";
    EXPECT_NEAR(rec.rayLimit, 3, kTol);
    EXPECT_EQ(rec.hitSphereFlag, 1) << "a float sphere";
    // The two hits count; the sphere beyond the limit did not.
    EXPECT_EQ(rec.contactCount, 2);

    ZdCDRec inside;
    EXPECT_EQ(ZdVolumeCDIsectSegmSphi(Ray(10, 0, 0, 1, 0, 0, 100), Sphi(10, 0, 0, 3), inside, 0), 1);
    EXPECT_EQ(inside.rayLimit, 0.0f) << "a start inside hits at 0";
    ZdCDRec behind;
    // The sphere lies wholly behind the start, so the line meets it at negative distances and the
    // ray does not.
    EXPECT_EQ(ZdVolumeCDIsectSegmSphi(Ray(20, 0, 0, 1, 0, 0, 100), Sphi(10, 0, 0, 3), behind, 0), 0);

    // Boolean forms: inclusive at the clamped end.
    EXPECT_TRUE(ZdVolumeCDTestSegmSphf(Ray(0, 0, 0, 1, 0, 0, 7), Sphf(10, 0, 0, 3), 0));
    EXPECT_FALSE(ZdVolumeCDTestSegmSphf(Ray(0, 0, 0, 1, 0, 0, 6.9f), Sphf(10, 0, 0, 3), 0));
    EXPECT_TRUE(ZdVolumeCDTestSegmSphi(Ray(0, 0, 0, 1, 0, 0, 6.9f), Sphi(10, 0, 0, 3), 1));
    EXPECT_FALSE(ZdVolumeCDTestSegmSphi(Ray(0, 4, 0, 1, 0, 0, 100), Sphi(10, 0, 0, 3), 0)) << "line too far";
    EXPECT_TRUE(ZdVolumeCDTestSphfSphi(Sphf(0, 0, 0, 2), Sphi(4, 0, 0, 2), 0.1f));
    EXPECT_FALSE(ZdVolumeCDTestSphfSphi(Sphf(0, 0, 0, 2), Sphi(4, 0, 0, 2), 0)) << "strict";
}

TEST(CDSegmCaps, CylinderEndsAndParallelRays) {
    const Capsulef c = Caps(0, 0, 0, 1, 0, 0, 10, 2);
    const float r3 = std::sqrt(3.0f);
    struct Case {
        const char* name;
        ZdCDRaySegm s;
        int hits;
        float t;
    };
    // Across the body the entry is 10 - 2 = 8. At x = -1 the start sphere is sqrt(4 - 1) wide on
    // each side of the axis, hence 10 - sqrt(3). A start inside a cap gives 0, while one inside
    // the cylinder gives the line's entry behind the start, -2. In the last case the tilted line
    // passes 0.03 from the end's centre, so it enters at 2.99985 - 1.999775 = 1.000075.
    const Case cases[] = {
        {"across the cylinder", Ray(5, -10, 0, 0, 1, 0, 100), 1, 8},
        {"past the start cap", Ray(-5, -10, 0, 0, 1, 0, 100), 0, 0},
        {"into the start cap", Ray(-1, -10, 0, 0, 1, 0, 100), 1, 10 - r3},
        {"from inside the start cap", Ray(-1, 0, 0, 0, 1, 0, 100), 1, 0},
        {"from inside the cylinder: negative entry", Ray(5, 0, 0, 0, 1, 0, 100), 1, -2},
        {"parallel before the start", Ray(-10, 0, 0, 1, 0, 0, 100), 1, 8},
        {"parallel beyond the end", Ray(20, 0, 0, -1, 0, 0, 100), 1, 8},
        // Level with the axis origin: the start sphere's span, as on its side.
        {"parallel, level with the origin", Ray(0, 1, 0, 1, 0, 0, 100), 1, 0},
        {"parallel, level and outside", Ray(0, 5, 0, 1, 0, 0, 100), 0, 0},
        {"too short", Ray(5, -10, 0, 0, 1, 0, 7.9f), 0, 0},
        // Beyond the far end within the cylinder's radius, leaving: the line entered
        // the cylinder behind the origin level with the body, yet the ray hits nothing.
        {"leaving beyond the end", Ray(13, 0.5f, 0, 1, -0.3f, 0, 100), 0, 0},
        {"leaving before the start", Ray(-3, 0.5f, 0, -1, -0.3f, 0, 100), 0, 0},
        // Coming back from there: the end sphere's entry.
        {"back into the end cap", Ray(13, 0, 0, -1, 0.01f, 0, 100), 1, 1.000075f},
    };
    for (const Case& k : cases) {
        ZdCDRec rec;
        EXPECT_EQ(ZdVolumeCDIsectSegmCaps(k.s, c, rec, 0), k.hits) << k.name;
        if (k.hits) {
            EXPECT_NEAR(rec.rayLimit, k.t, kTol) << k.name;
        }
    }
    ZdCDRec limited;
    // The entry would be at 8, just past this limit.
    limited.rayLimit = 7;
    EXPECT_EQ(ZdVolumeCDIsectSegmCaps(Ray(5, -10, 0, 0, 1, 0, 100), c, limited, 0), 0) << "beyond the ray limit";
    // The bounded form rejects by the bounding spheres first.
    ZdCDRec bounded;
    EXPECT_EQ(ZdVolumeCDIsectSegmCapsBounded(Ray(5, -10, 0, 0, 1, 0, 100), c, bounded, 0), 1);
    // The segment ends at y = -90. Its midpoint is 95 from the capsule's, far more than the two
    // half lengths and the radius together, 5 + 5 + 2 = 12.
    EXPECT_EQ(ZdVolumeCDIsectSegmCapsBounded(Ray(5, -100, 0, 0, 1, 0, 10), c, bounded, 0), 0);
}

TEST(CDSegmSphere, SpanOfALine) {
    float entry = 0, exit = 0;
    // The centre is 3 from the line and the radius 5, so half the chord is sqrt(25 - 9) = 4 and
    // the span is 10 - 4 to 10 + 4. In the second call the centre is 6 away and the line misses.
    ASSERT_TRUE(ZdVolumeCDSegmSphereSpan(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(10, 3, 0), 5, entry, exit));
    EXPECT_NEAR(entry, 6, kTol);
    EXPECT_NEAR(exit, 14, kTol);
    EXPECT_FALSE(ZdVolumeCDSegmSphereSpan(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(10, 6, 0), 5, entry, exit));
}

// --- the sphere recorder --------------------------------------------------------------------

TEST(CDSphereContact, RecordedPerSideWithExtensions) {
    // `orie` tells which side of the record the first sphere argument belongs to; 0 keeps the
    // order and 1 swaps it.
    for (int orie : {0, 1}) {
        ZdCDRec rec(3, 0);
        rec.extensionA = 0.5f;
        rec.extensionB = 0.25f;
        rec.EnableDirHistogram(true);
        // The recorder takes depth and distance from the shared values, where a preceding pair
        // test leaves them. Here they are set by hand, and the distance has to match the centres,
        // which are 3 apart.
        CDShared().depth = 1;
        CDShared().distance = 3;
        ASSERT_TRUE(ZdVolumeCDAddSphereContact(Vec3f(0, 0, 0), 2, Vec3f(3, 0, 0), 2, rec, orie));
        const std::string side = orie ? "second side" : "first side";
        if (orie == 0) {
            ExpectVec(rec.normal, Vec3f(1, 0, 0), side);
            // Each extension enlarges its own sphere's radius, 2 + 0.5 and 2 + 0.25, and moves the
            // surface points with it: the second one lies at 3 - 2.25 = 0.75.
            EXPECT_EQ(rec.radiusA, 2.5f);
            EXPECT_EQ(rec.radiusB, 2.25f);
            ExpectVec(rec.surfacePointA, Vec3f(2.5f, 0, 0), side);
            ExpectVec(rec.surfacePointB, Vec3f(0.75f, 0, 0), side);
            EXPECT_EQ(rec.histogram.bins[12], 1) << "-n = (-1, 0, 0) lands in bin 0 + 3 + 9";
        } else {
            ExpectVec(rec.normal, Vec3f(-1, 0, 0), side);
            // The second sphere now fills side A. Its extension 0.25 moves with it, so extensionA
            // belongs to the first sphere argument and not to side A of the record.
            ExpectVec(rec.pointA, Vec3f(3, 0, 0), side);
            EXPECT_EQ(rec.radiusA, 2.25f);
            EXPECT_EQ(rec.radiusB, 2.5f);
            ExpectVec(rec.surfacePointA, Vec3f(0.75f, 0, 0), side);
            // The negated normal is (1, 0, 0), so its x part adds 2 instead of 0: 2 + 3 + 9 = 14.
            EXPECT_EQ(rec.histogram.bins[14], 1);
        }
        EXPECT_EQ(rec.contactDepth, 1.0f);
        EXPECT_EQ(rec.deepestDepth, 1.0f);
        EXPECT_EQ(rec.remainingSwell, 2);
        EXPECT_EQ(rec.contactCount, 1);
        // Shallower: only the histogram.
        CDShared().depth = 0.5f;
        // The return value is still true, so it means that the contact was accepted, not that the
        // record changed. The distance 3 remains from above.
        ASSERT_TRUE(ZdVolumeCDAddSphereContact(Vec3f(0, 0, 0), 2, Vec3f(3, 0, 0), 2, rec, orie));
        EXPECT_EQ(rec.contactCount, 1);
        EXPECT_EQ(rec.contactDepth, 1.0f);
        EXPECT_EQ(rec.histogram.total, 2u);
        // The normal sum still equals one normal: the shallower contact was counted in the
        // histogram but not added to the sum.
        ExpectVec(rec.normalSum, rec.normal, side);
    }
}

TEST(CDSphereContact, ListKeepsDeepestFirst) {
    ZdCDRec rec;
    // A capacity above zero makes the recorder collect contacts in a list instead of keeping one
    // deepest contact.
    rec.listCapacity = 2;
    // The order matters. The list grows as 0.5, then 2 0.5, then 2 1 0.5, then 3 2 1 0.5, so there
    // are insertions at the head and at the second position.
    const float depths[] = {0.5f, 2, 1, 3};
    for (float d : depths) {
        CDShared().depth = d;
        CDShared().distance = 3;
        ASSERT_TRUE(ZdVolumeCDAddSphereContact(Vec3f(0, 0, 0), 2, Vec3f(3, 0, 0), 2, rec, 0));
    }
    std::vector<float> got;
    for (const ZdCDInfoNode* n = rec.contacts; n; n = n->next) got.push_back(n->value.depth);
    // A full list keeps the nodes it took: only its first two positions change (the
    // threshold became 1 when 1 landed at position 2, so 3 still goes in at the head).
    EXPECT_EQ(got, (std::vector<float>{3, 2, 1, 0.5f}));
    ExpectVec(rec.contacts->value.point, Vec3f(2, 0, 0), "first surface");
    ExpectVec(rec.contacts->value.point2, Vec3f(1, 0, 0), "second surface");
    EXPECT_EQ(rec.contactCount, 4) << "every contact deeper than the contact depth counts";
    EXPECT_EQ(rec.contactDepth, 0.0f) << "the list holds the depths";
}

TEST(CDSphereContact, HostileNumbersRecordNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float depth, distance;
        Vec3f b;
    };
    // Each row spoils one input and leaves the others usable, so a rejection can be traced to that
    // input.
    const Case cases[] = {
        {"negative depth", -0.5f, 3, Vec3f(3, 0, 0)},
        {"NaN depth", nan, 3, Vec3f(3, 0, 0)},
        {"zero distance", 1, 0, Vec3f(3, 0, 0)},
        {"infinite centre", 1, 3, Vec3f(inf, 0, 0)},
    };
    for (const Case& c : cases) {
        ZdCDRec rec;
        // With the list switched on, the checks below also show that a rejected contact adds no
        // node.
        rec.listCapacity = 4;
        CDShared().depth = c.depth;
        CDShared().distance = c.distance;
        EXPECT_FALSE(ZdVolumeCDAddSphereContact(Vec3f(0, 0, 0), 2, c.b, 2, rec, 0)) << c.name;
        EXPECT_EQ(rec.contactCount, 0) << c.name;
        EXPECT_EQ(rec.listLength, 0) << c.name;
    }
    // One record serves all the calls below. The single valid ray in the middle accounts for the
    // final count of 1, so the bad inputs before and after it added nothing.
    ZdCDRec rec;
    EXPECT_EQ(ZdVolumeCDIsectSphereBox(Sphf(nan, 0, 0, 5), Box(0, 0, 0, 1, 1, 1), rec, 0), 0);
    EXPECT_EQ(ZdVolumeCDIsectSegmSphi(Ray(0, 0, 0, 1, 0, 0, 100), Sphi(10, 0, 0, 3), rec, 0), 1);
    // Filling the fields directly brings the NaN to the test as it stands, without passing through
    // the Ray helper.
    EXPECT_EQ(ZdVolumeCDIsectSegmSphf(ZdCDRaySegm{{0, 0, 0}, {nan, 0, 0}, 100}, Sphf(10, 0, 0, 3), rec, 0), 0);
    EXPECT_EQ(ZdVolumeCDIsectSegmCaps(ZdCDRaySegm{{inf, 0, 0}, {1, 0, 0}, 100}, Caps(0, 0, 0, 1, 0, 0, 1, 1), rec, 0), 0);
    EXPECT_EQ(rec.contactCount, 1);
}

// A shape holding an infinity or NaN in its radius, direction, centre or extents has
// no surface a ray could hit: nothing is recorded, from near or from a million away.
TEST(CDRayHits, NonFiniteShapesRecordNothing) {
    // constexpr allows the lambdas in the table, which capture nothing, to use these values.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const ZdCDRaySegm rays[] = {Ray(-10, 0, 0, 1, 0, 0, 100), Ray(1e6f, 0, 0, -1, 0, 0, 2e6f),
                                Ray(0, -10, 0.5f, 0, 1, 0, 100)};
    // Static, so that the lambdas can take its address without a capture.
    static const Mat4f infRow(inf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    struct Case {
        const char* name;
        // The common signature hides which shape is tested, so spheres, capsules and boxes can
        // share one table and one loop.
        std::function<int(const ZdCDRaySegm&, ZdCDRec&)> hit;
    };
    const Case cases[] = {
        {"sphere of radius +inf",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmSphf(r, Sphf(0, 0, 0, inf), rec, 0); }},
        {"sphere of radius -inf",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmSphf(r, Sphf(0, 0, 0, -inf), rec, 0); }},
        {"sphere of radius NaN",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmSphf(r, Sphf(0, 0, 0, nan), rec, 0); }},
        {"sphere centred at inf",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmSphf(r, Sphf(inf, 0, 0, 5), rec, 0); }},
        {"capsule along (inf, 0, 0)",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmCaps(r, Capsulef{{0, 0, 0}, {inf, 0, 0}, 2, 1}, rec, 0); }},
        {"capsule along (0, NaN, 0)",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmCaps(r, Capsulef{{0, 0, 0}, {0, nan, 0}, 2, 1}, rec, 0); }},
        {"capsule of radius inf",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmCaps(r, Caps(0, 0, 0, 1, 0, 0, 2, inf), rec, 0); }},
        {"capsule starting at -inf",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmCaps(r, Caps(-inf, 0, 0, 1, 0, 0, 2, 1), rec, 0); }},
        {"capsule of length inf",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmCaps(r, Caps(0, 0, 0, 1, 0, 0, inf, 1), rec, 0); }},
        {"bounded capsule of radius inf",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmCapsBounded(r, Caps(0, 0, 0, 1, 0, 0, 2, inf), rec, 0); }},
        {"box of half extent inf",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmBox(r, Box(0, 0, 0, inf, 1, 1), rec); }},
        {"box centred at NaN",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmBox(r, Box(nan, 0, 0, 1, 1, 1), rec); }},
        {"box with an infinite rotation",
         [](auto& r, auto& rec) { return ZdVolumeCDIsectSegmBox(r, Box(0, 0, 0, 1, 1, 1, &infRow), rec); }},
    };
    for (const Case& c : cases)
        for (const ZdCDRaySegm& r : rays) {
            // A new record for each ray keeps the ray limit at its starting value, 1e38, which the
            // loop then expects to find untouched.
            ZdCDRec rec;
            EXPECT_EQ(c.hit(r, rec), 0) << c.name << " from x " << r.origin[0];
            EXPECT_EQ(rec.contactCount, 0) << c.name;
            EXPECT_EQ(rec.rayLimit, 1e38f) << c.name;
        }
    // A face with a NaN edge or an infinite corner passes its edge tests (NaN compares
    // false) yet has no surface.
    const ZdCDRaySegm down = Ray(5, 5, 10, 0, 0, -1, 100);
    for (int k = 0; k < 2; ++k) {
        // Each pass starts from an intact square and spoils one value: an edge component when k is
        // 0, a corner coordinate when k is 1.
        _ZdvFacef32 f = Square();
        if (k) f.v[2][0] = inf;
        else f.e[1][1] = nan;
        ZdCDRec faceRec;
        EXPECT_EQ(ZdVolumeCDIsect(down, f, faceRec, 0), 0) << (k ? "infinite corner" : "NaN edge");
        EXPECT_EQ(faceRec.contactCount, 0);
    }
    // The same shapes with finite values are hit (the rays are aimed at them).
    ZdCDRec r1, r2, r3, r4;
    EXPECT_EQ(ZdVolumeCDIsect(down, Square(), r1, 0), 1);
    EXPECT_EQ(ZdVolumeCDIsectSegmSphf(rays[0], Sphf(0, 0, 0, 5), r2, 0), 1);
    EXPECT_EQ(ZdVolumeCDIsectSegmCaps(rays[0], Caps(0, 0, 0, 1, 0, 0, 2, 1), r3, 0), 1);
    EXPECT_EQ(ZdVolumeCDIsectSegmBox(rays[0], Box(0, 0, 0, 1, 1, 1), r4), 1);
}

// A ray or capsule length that is no finite number gives nothing, from the plain test
// as from its bounded or fast variant (whose bounds such a length already fails); the
// same shapes with a finite length meet in all of them.
TEST(CDRayHits, NonFiniteLengthsAgreeWithTheFastVariants) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Capsulef caps = Caps(0, 0, 0, 1, 0, 0, 2, 1);
    for (float length : {nan, inf, -inf, 100.0f}) {
        const bool finite = std::isfinite(length);
        ZdCDRaySegm ray = Ray(-10, 0, 0, 1, 0, 0, 100);
        // The length is replaced after the ray has been built from valid numbers, so it is the one
        // thing wrong with it.
        ray.length = length;
        // The two variants need separate records. With a shared one, the plain hit would set the
        // ray limit and could affect the bounded result.
        ZdCDRec plain, bounded;
        EXPECT_EQ(ZdVolumeCDIsectSegmCaps(ray, caps, plain, 0), finite ? 1 : 0) << "ray length " << length;
        EXPECT_EQ(ZdVolumeCDIsectSegmCapsBounded(ray, caps, bounded, 0), finite ? 1 : 0) << "ray length " << length;
        EXPECT_EQ(plain.contactCount, finite ? 1 : 0);
        EXPECT_EQ(plain.rayLimit, finite ? 9.0f : 1e38f) << "ray length " << length;  // enters the start sphere at x -1
    }
    // A sphere beside the capsule's middle, 1.5 from its axis (radii 1 and 1: depth 0.5).
    for (float length : {nan, inf, 2.0f}) {
        const bool finite = std::isfinite(length);
        const Capsulef c = Caps(0, 0, 0, 1, 0, 0, length, 1);
        const Vec3f p(1, 1.5f, 0);
        ZdCDRec plain, fast;
        EXPECT_EQ(ZdVolumeCDIsectSphfCaps(p, 1.0f, c, plain, 0), finite ? 1 : 0) << "capsule length " << length;
        EXPECT_EQ(ZdVolumeCDIsectSphfCapsFast(p, 1.0f, c, fast, 0), finite ? 1 : 0) << "capsule length " << length;
        if (finite) {
            // The tolerance is tighter than kTol, so an offset of 0.0001, as in the depth between
            // two spheres, would fail here.
            EXPECT_NEAR(plain.contactDepth, 0.5f, 1e-5f);
            EXPECT_NEAR(fast.contactDepth, 0.5f, 1e-5f);
        }
        EXPECT_EQ(plain.contactCount, finite ? 1 : 0);
    }
}

// --- pair helpers ------------------------------------------------------------------------------

TEST(CDPairHelpers, IntegerSphereTests) {
    struct Case {
        const char* name;
        Sphere<int> b;
        bool plain, fast;
    };
    // S = 4 + 6 + 0 = 10 with a at the origin.
    const Case cases[] = {
        {"x 11 apart", Sphi(11, 0, 0, 6), false, false},
        {"y 11 apart", Sphi(0, 11, 0, 6), false, false},
        {"exactly S", Sphi(6, 8, 0, 6), true, true},
        {"within", Sphi(5, 5, 5, 6), true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZdVolumeCDTestSphiSphi(Sphi(0, 0, 0, 4), c.b, 0), c.plain) << c.name;
        EXPECT_EQ(ZdVolumeCDTestSphiSphiFast(Sphi(0, 0, 0, 4), c.b, 0), c.fast) << c.name;
    }
}

TEST(CDPairHelpers, SphereContactsUseTheirSwells) {
    ZdCDRec rec(8, 0);
    // The two swells are set apart so that the calls below show which one each of them uses: the
    // first reads the remaining swell, the second the full one.
    rec.remainingSwell = 0;
    // Remaining swell 0: S = 0 + 2 + 2 = 4 < 5.
    EXPECT_EQ(ZdVolumeCDIsectSphfSphi(Sphf(0, 0, 0, 2), Sphi(5, 0, 0, 2), rec, 0), 0);
    // The swell 8: S = 12, depth 12 - 5.0001.
    ASSERT_EQ(ZdVolumeCDIsectSphiSphf(Sphi(0, 0, 0, 2), Sphf(5, 0, 0, 2), rec, 0), 1);
    EXPECT_NEAR(rec.contactDepth, 6.9999f, kTol);
    ZdCDRec r2;
    EXPECT_EQ(ZdVolumeCDIsectSphiSphi(Sphi(0, 0, 0, 2), Sphi(5, 0, 0, 2), r2, 0), 0);
    // The radii give 3 + 3 = 6, and 6 - 5.0001 leaves 0.9999. With radii of 2 the sum is 4, short
    // of the distance 5, so the call before records nothing.
    ASSERT_EQ(ZdVolumeCDIsectSphiSphi(Sphi(0, 0, 0, 3), Sphi(5, 0, 0, 3), r2, 1), 1);
    EXPECT_NEAR(r2.contactDepth, 0.9999f, kTol);
    ExpectVec(r2.normal, Vec3f(-1, 0, 0), "second side");
}

TEST(CDPairHelpers, SphereAgainstCapsule) {
    ZdCDRec rec(2, 0);
    const Capsulef c = Caps(0, 0, 0, 1, 0, 0, 10, 1);
    // Gate (2 + 1 + 1)^2 = 16 > 9; depth 1 + 1 + 2 - 3.
    ASSERT_EQ(ZdVolumeCDIsectSphfCaps(Vec3f(5, 3, 0), 1, c, rec, 0), 1);
    EXPECT_NEAR(rec.contactDepth, 1, kTol);
    ExpectVec(rec.normal, Vec3f(0, -1, 0), "towards the axis");
    ExpectVec(CDShared().closestAxis, Vec3f(5, 0, 0), "published");
    ZdCDRec far(2, 0);
    // At distance 4 the squared value equals the gate, 16, and is rejected; at 3.5 it is below.
    // The miss leaves the record unchanged, so it can be used again for the second call.
    EXPECT_EQ(ZdVolumeCDIsectSphfCapsFast(Vec3f(5, 4, 0), 1, c, far, 0), 0);
    EXPECT_EQ(ZdVolumeCDIsectSphfCapsFast(Vec3f(5, 3.5f, 0), 1, c, far, 0), 1);
}

TEST(CDPairHelpers, PointAgainstSphere) {
    for (int orie : {0, 1}) {
        ZdCDRec rec(0, 0);
        rec.baseSwell = 1;
        rec.extensionA = 0.5f;
        rec.extensionB = 0.25f;
        // Swell 0 makes the first depth 4 - 3.00001 = 0.99999. The call then stores a new swell
        // made from the base swell and both extensions, which affects the next call on this
        // record.
        rec.swell = 0;
        ASSERT_EQ(ZdVolumeCDIsectPointSphf(Vec3f(0, 0, 0), Vec3f(3, 0, 0), 4, rec, orie), 1);
        EXPECT_NEAR(rec.contactDepth, 0.99999f, kTol);
        EXPECT_EQ(rec.swell, 1) << "truncate(1 + 0.5 + 0.25)";
        EXPECT_NEAR(rec.swellLeftA, 0.5f, kTol);
        EXPECT_NEAR(rec.swellLeftB, 0.25f, kTol);
        if (orie == 0) {
            ExpectVec(rec.normal, Vec3f(1, 0, 0), "point to sphere");
            ExpectVec(rec.surfacePointA, Vec3f(0, 0, 0), "the point");
            // The sphere reaches from its centre at x = 3 back to 3 - 4 = -1, past the point at
            // the origin, so the surfaces overlap by the depth.
            ExpectVec(rec.surfacePointB, Vec3f(-1, 0, 0), "nearest sphere point");
        } else {
            ExpectVec(rec.normal, Vec3f(-1, 0, 0), "sphere to point");
            ExpectVec(rec.surfacePointA, Vec3f(-1, 0, 0), "nearest sphere point");
            ExpectVec(rec.surfacePointB, Vec3f(0, 0, 0), "the point");
        }
        // Not deeper (the swell is now 1: depth 5 - 4.50001): nothing, not even the count.
        EXPECT_EQ(ZdVolumeCDIsectPointSphf(Vec3f(0, 0, 0), Vec3f(4.5f, 0, 0), 4, rec, orie), 0);
        EXPECT_EQ(rec.contactCount, 1);
        EXPECT_NEAR(rec.contactDepth, 0.99999f, kTol);
    }
}

TEST(CDPairHelpers, DebugSpheres) {
    CDDebugList list;
    const float green[4] = {0, 1, 0, 1};
    // The return value is the index of the new entry, which is how the items are looked up below.
    EXPECT_EQ(list.AddSphere(Sphi(1, 2, 3, 4), green, -1, true), 0);
    EXPECT_EQ(list.AddSphere(Sphi(5, 6, 7, 8), green, 9, false), 1);
    EXPECT_EQ(list.items[0].colourIndex, 3) << "-1 selects the default";
    EXPECT_EQ(list.items[0].kind, 1);
    EXPECT_EQ(list.items[0].flags, 1);
    EXPECT_EQ(list.items[1].colourIndex, 9);
    // The integer radius is stored as a float.
    EXPECT_EQ(list.items[1].sphere[3], 8.0f);
}

TEST(CDSharedValues, EachThreadHasItsOwn) {
    // Probes on pool threads: a test and its recorder read the values of their own
    // thread, so concurrent probes give the serial results.
    const ZdCDSharedValues* mine = &CDShared();
    const ZdCDSharedValues* other = nullptr;
    // Joining first makes the write to `other` visible here. The pointer is then good for
    // comparing addresses but not for reading, since values owned by a thread may be gone once it
    // ends.
    std::thread([&] { other = &CDShared(); }).join();
    EXPECT_NE(mine, other);
    auto probe = [](float gap, std::vector<float>& depths) {
        for (int i = 0; i < 2000; ++i) {
            // With a new record in each round, the depth comes from that round's own probe and
            // cannot be kept from an earlier, deeper one.
            ZdCDRec rec;
            ZdVolumeCDIsectCapsCaps(Caps(0, 0, 0, 1, 0, 0, 10, 1), Caps(5, -5, gap, 0, 1, 0, 10, 1), rec, 0);
            depths.push_back(rec.contactDepth);
        }
    };
    std::vector<float> a, b;
    // std::thread copies its arguments, so std::ref is needed to fill the vectors declared here.
    // Each thread has its own vector, and they are read after both joins, so no lock is needed.
    std::thread ta(probe, 1.5f, std::ref(a)), tb(probe, 0.5f, std::ref(b));
    ta.join();
    tb.join();
    // The expected depth is 2 minus the gap: 0.5 for gap 1.5 and 1.5 for gap 0.5. If the threads
    // shared their values, one gap's depth could turn up among the other's results.
    for (float d : a) ASSERT_NEAR(d, 0.5f, kTol);
    for (float d : b) ASSERT_NEAR(d, 1.5f, kTol);
}

}  // namespace
