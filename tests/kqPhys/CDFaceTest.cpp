// Primitives against faces (regions in their fixed order, feature bits, strict contact
// and inclusive boolean bounds, rays and points) and against voxel spheres.
#include "kqPhys/KqCDPrim.h"

#include "CDTestSupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace cd_test;
using yq::Vec3f;

// Absolute, and ten times the 1e-5 taken off edge and vertex depths, so the face cases don't pin
// that small term.
constexpr float kTol = 1e-4f;

void ExpectVec(const Vec3f& got, const Vec3f& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, kTol) << what;
    EXPECT_NEAR(got.y, want.y, kTol) << what;
    EXPECT_NEAR(got.z, want.z, kTol) << what;
}

constexpr std::uint32_t kAll = _ZdvFacef32::kAllFeatures;

// Square: v0 (0,0), v1 (0,10), v2 (10,10), v3 (10,0); outside edge 0 is x < 0, edge 1
// y > 10, edge 2 x > 10, edge 3 y < 0.
TEST(CDFace, SphereContactsByRegion) {
    const float s2 = std::sqrt(2.0f), s3 = std::sqrt(3.0f);
    // normal and facePoint are written for orie 0, and the loop derives the second side from them.
    // Rows with hits 0 leave them empty because the loop skips those checks.
    struct Case {
        const char* name;
        _ZdvFacef32 face;
        Sphere<float> s;
        int hits;
        float depth;
        Vec3f normal;     // first object (the sphere) towards the face
        Vec3f facePoint;  // the face slot's point
    };
    // The positions fix the depths: (5,-1,1) is sqrt(2) from the point (5,0,0) on edge 3,
    // (-1,-1,1) is sqrt(3) from vertex 0, and (5,-3,4) is exactly 5 from edge 3. The switched-off
    // vertex row lies about 0.17 from the corner and still misses: the region is chosen first, and
    // a cleared bit doesn't hand the sphere to a neighbouring edge.
    const Case cases[] = {
        {"interior", Square(), Sphf(5, 5, 1, 2), 1, 1, Vec3f(0, 0, -1), Vec3f(5, 5, 0)},
        {"centre on the plane", Square(), Sphf(5, 5, 0, 2), 1, 2, Vec3f(0, 0, -1), Vec3f(5, 5, 0)},
        {"behind the plane", Square(), Sphf(5, 5, -0.1f, 2), 0, 0, Vec3f(), Vec3f()},
        {"edge 3", Square(), Sphf(5, -1, 1, 2), 1, 2 - s2 - 1e-5f, Vec3f(0, 1, -1) / s2, Vec3f(5, 0, 0)},
        {"vertex 0", Square(), Sphf(-1, -1, 1, 2), 1, 2 - s3 - 1e-5f, Vec3f(1, 1, -1) / s3, Vec3f(0, 0, 0)},
        {"vertex 2", Square(), Sphf(11, 11, 1, 2), 1, 2 - s3 - 1e-5f, Vec3f(-1, -1, -1) / s3, Vec3f(10, 10, 0)},
        {"vertex 0 switched off", Square(kAll & ~_ZdvFacef32::kVertexBit), Sphf(-0.1f, -0.1f, 0.1f, 2), 0, 0, Vec3f(),
         Vec3f()},
        {"edge 3 switched off", Square(kAll & ~(_ZdvFacef32::kEdgeBit << 3)), Sphf(5, -1, 1, 2), 0, 0, Vec3f(),
         Vec3f()},
        // Triangle v0 (0,0), v1 (0,10), v2 (10,0): outside edges 0 and 2 is vertex 0's region.
        {"triangle vertex 0", Face({{0, 0}, {0, 10}, {10, 0}}), Sphf(-1, -1, 1, 2), 1, 2 - s3 - 1e-5f,
         Vec3f(1, 1, -1) / s3, Vec3f(0, 0, 0)},
        // Exactly R from the edge: the contact's bound is strict.
        {"edge at exactly R", Square(), Sphf(5, -3, 4, 5), 0, 0, Vec3f(), Vec3f()},
    };
    for (const Case& c : cases) {
        for (int orie : {0, 1}) {
            const std::string what = std::string(c.name) + (orie ? " (second side)" : "");
            ZdCDRec rec;
            EXPECT_EQ(ZdVolumeCDIsect(c.s, c.face, rec, orie), c.hits) << what;
            if (!c.hits) {
                EXPECT_EQ(rec.contactCount, 0) << what;
                continue;
            }
            EXPECT_NEAR(rec.contactDepth, c.depth, kTol) << what;
            // The second side swaps the two point slots and flips the normal; the sphere's slot
            // holds its centre, not a point on its surface.
            ExpectVec(rec.normal, orie ? -c.normal : c.normal, what);
            ExpectVec(orie ? rec.pointA : rec.pointB, c.facePoint, what);
            ExpectVec(orie ? rec.pointB : rec.pointA, Vec3f(c.s.centre[0], c.s.centre[1], c.s.centre[2]), what);
        }
    }
}

TEST(CDFace, InteriorContactRecordsLikeAPointContact) {
    ZdCDRec rec(2, 0);
    // The extension counts towards the filed swell but not the depth, which stays 2 + 2 - 1 = 3.
    // The sphere's surface point lies one radius below its centre, at 1 - 2 = -1.
    rec.extensionA = 0.5f;
    ASSERT_EQ(ZdVolumeCDIsect(Sphf(5, 5, 1, 2), Square(), rec, 0), 1);
    EXPECT_NEAR(rec.contactDepth, 3, kTol);  // R = 2 + 2, distance 1
    EXPECT_EQ(rec.swell, 2) << "truncate(2 + 0.5 + 0)";
    EXPECT_NEAR(rec.swellLeftA, -0.5f, kTol);
    EXPECT_EQ(rec.remainingSwell, 0);
    ExpectVec(rec.surfacePointA, Vec3f(5, 5, -1), "the sphere's point facing the face");
    ExpectVec(rec.surfacePointB, Vec3f(5, 5, 0), "the foot on the plane");
    ExpectVec(rec.normalSum, Vec3f(0, 0, -3), "depth x normal");
    // Not deeper: unchanged, 0.
    EXPECT_EQ(ZdVolumeCDIsect(Sphf(5, 5, 2, 2), Square(), rec, 0), 0);
    // A sphere 2 above the plane reaches at most 2 + 2 - 2 = 2, less than the 3 on file, so the
    // count stays at 1.
    EXPECT_EQ(rec.contactCount, 1);
    // The integer sphere is the float one.
    ZdCDRec r2;
    EXPECT_EQ(ZdVolumeCDIsect(Sphi(5, 5, 1, 2), Square(), r2, 1), 1);
    ExpectVec(r2.normal, Vec3f(0, 0, 1), "n with the second side");
}

TEST(CDFace, SphereOverlapIsInclusive) {
    struct Case {
        const char* name;
        _ZdvFacef32 face;
        Sphere<float> s;
        float swell;
        bool result;
    };
    // Bounds met exactly answer true: (5,5,2) with radius 2, and (5,-3,4) at 5 from the edge, the
    // same sphere that makes no contact in the region test. Swell adds to the radius (2.5 <= 2 +
    // 1), yet even a swell of 5 doesn't help a centre behind the plane.
    const Case cases[] = {
        {"interior", Square(), Sphf(5, 5, 1, 1), 0, true},
        {"plane exactly R away", Square(), Sphf(5, 5, 2, 2), 0, true},
        {"plane beyond R", Square(), Sphf(5, 5, 2.1f, 2), 0, false},
        {"plane within the swell", Square(), Sphf(5, 5, 2.5f, 2), 1, true},
        {"behind", Square(), Sphf(5, 5, -0.1f, 2), 5, false},
        {"vertex exactly R away", Square(), Sphf(-3, -4, 0, 5), 0, true},
        {"vertex beyond R", Square(), Sphf(-3, -4, 0, 4.9f), 0, false},
        {"vertex switched off", Square(kAll & ~_ZdvFacef32::kVertexBit), Sphf(-0.1f, -0.1f, 0.1f, 5), 0, false},
        {"edge exactly R away", Square(), Sphf(5, -3, 4, 5), 0, true},
        {"edge switched off", Square(kAll & ~(_ZdvFacef32::kEdgeBit << 3)), Sphf(5, -1, 1, 5), 0, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ZdVolumeCDTest(c.s, c.face, c.swell), c.result) << c.name;
    EXPECT_TRUE(ZdVolumeCDTest(Sphi(5, 5, 1, 1), Square(), 0));
}

TEST(CDFace, RayHitsAndTests) {
    struct Case {
        const char* name;
        ZdCDRaySegm ray;
        int hits;
        float t;
    };
    // The slanted ray starts 4 above the plane and drops 4 for every 5 travelled, so it lands at
    // (4,5,0) after 5. Starting on the plane is a hit at 0, starting behind it is a miss, and a
    // plane 10 away is out of reach for a length of 9.
    const Case cases[] = {
        {"straight down", Ray(5, 5, 10, 0, 0, -1, 20), 1, 10},
        {"slanted", Ray(1, 5, 4, 3, 0, -4, 20), 1, 5},
        {"from the plane", Ray(5, 5, 0, 0, 0, -1, 20), 1, 0},
        {"parallel", Ray(5, 5, 1, 1, 0, 0, 20), 0, 0},
        {"leaving", Ray(5, 5, 1, 0, 0, 1, 20), 0, 0},
        {"from behind", Ray(5, 5, -1, 0, 0, -1, 20), 0, 0},
        {"outside edge 2", Ray(15, 5, 10, 0, 0, -1, 20), 0, 0},
        {"too short", Ray(5, 5, 10, 0, 0, -1, 9), 0, 0},
    };
    for (const Case& c : cases) {
        ZdCDRec rec;
        EXPECT_EQ(ZdVolumeCDIsect(c.ray, Square(), rec, 0), c.hits) << c.name;
        if (c.hits) {
            EXPECT_NEAR(rec.rayLimit, c.t, kTol) << c.name;
            ExpectVec(rec.hitOffset, Vec3f(0, 0, 1), "the face normal");
        }
    }
    ZdCDRec rec;
    // rayLimit holds the nearest hit so far: the plane at 10 is within the ray's own length of 20
    // but past this 8, so it is refused.
    rec.rayLimit = 8;
    EXPECT_EQ(ZdVolumeCDIsect(Ray(5, 5, 10, 0, 0, -1, 20), Square(), rec, 0), 0) << "beyond the nearest hit";
    // The boolean ray test widens the edges by the swell: 5 outside edge 2.
    EXPECT_FALSE(ZdVolumeCDTest(Ray(15, 5, 10, 0, 0, -1, 20), Square(), 4));
    // Both widened bounds include equality: 15 - 10 = 5 fits a swell of 5 here, and further down
    // 10 - 2 = 8 fits a ray of length 8.
    EXPECT_TRUE(ZdVolumeCDTest(Ray(15, 5, 10, 0, 0, -1, 20), Square(), 5));
    EXPECT_FALSE(ZdVolumeCDTest(Ray(5, 5, 10, 0, 0, -1, 8), Square(), 1)) << "10 - 1 > 8";
    EXPECT_TRUE(ZdVolumeCDTest(Ray(5, 5, 10, 0, 0, -1, 8), Square(), 2));
    EXPECT_FALSE(ZdVolumeCDTest(Ray(5, 5, 10, 1, 0, 0, 100), Square(), 50)) << "parallel";
}

// For a point the swell thickens the face on both sides, so heights -0.5 and 0.5 both pass at
// swell 1, unlike a sphere centred behind the plane.
TEST(CDFace, PointTest) {
    EXPECT_FALSE(ZdVolumeCDTest(Vec3f(5, 5, -0.5f), Square(), 0));
    EXPECT_TRUE(ZdVolumeCDTest(Vec3f(5, 5, -0.5f), Square(), 1));
    EXPECT_TRUE(ZdVolumeCDTest(Vec3f(5, 5, 0.5f), Square(), 1));
    EXPECT_FALSE(ZdVolumeCDTest(Vec3f(11.5f, 5, 0), Square(), 1)) << "outside edge 2 by 1.5";
}

TEST(CDFace, CapsuleTakesItsEndSpheresAndTheStubsReport) {
    legacy_test::LegacyLogCapture log;
    const std::string caps =
        "ZdVolumeCDIsect(Capsulef& prim, ZdvFacef32& face, ZdCDRec& cd_rec, int orie) not implemented yet!\n";
    ZdCDRec rec;
    // Both ends sit 3 above the plane, beyond the radius of 2.
    EXPECT_EQ(ZdVolumeCDIsect(Caps(5, 5, 3, 1, 0, 0, 3, 2), Square(), rec, 0), 0) << "both end spheres too high";
    // One end sphere 1 above the plane: depth 1; the other end misses.
    EXPECT_EQ(ZdVolumeCDIsect(Caps(5, 5, 1, 0, 0, 1, 5, 2), Square(), rec, 0), 1);
    EXPECT_NEAR(rec.contactDepth, 1, kTol);
    // The message goes out on every 1000th call, contact or not.
    log.Clear();
    // Any 1000 calls in a row hold exactly one multiple of 1000, so a single message is due
    // however many calls came before.
    for (int i = 0; i < 1000; ++i) ZdVolumeCDIsect(Caps(5, 5, 30, 1, 0, 0, 3, 2), Square(), rec, 0);
    EXPECT_EQ(log.Count(caps), 1u);

    log.Clear();
    const ZdCDOBBm4 box{{0, 0, 0}, {1, 1, 1}, nullptr};
    const _ZdvFacef32 sq = Square();
    // The stubs answer 0 or false even where shapes meet, as with the point (5,5,0) lying on the
    // face. One message apiece after 1000 rounds shows that they count their calls separately.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(ZdVolumeCDIsect(Vec3f(5, 5, 0), sq, rec, 0), 0);
        EXPECT_EQ(ZdVolumeCDIsect(box, sq, rec, 0), 0);
        EXPECT_EQ(ZdVolumeCDIsect(sq, sq, rec, 0), 0);
        EXPECT_FALSE(ZdVolumeCDTest(Caps(5, 5, 1, 1, 0, 0, 1, 5), sq, 9));
        EXPECT_FALSE(ZdVolumeCDTest(box, sq, 9));
        EXPECT_FALSE(ZdVolumeCDTest(sq, sq, 9));
    }
    // The texts are matched as written; their type names vary (ZdCDOBBm4 in one, ZdOBBm4 in
    // another), so one pattern can't generate them.
    for (const char* text :
         {"ZdVolumeCDIsect(Vec3f& prim, ZdvFacef32& face, ZdCDRec& cd_rec, int orie) not implemented yet!\n",
          "ZdVolumeCDIsect(ZdCDOBBm4& prim, ZdvFacef32& face, ZdCDRec& cd_rec, int orie) not implemented yet!\n",
          "ZdVolumeCDIsect(ZdvFacef32& prim, ZdvFacef32& face, ZdCDRec& cd_rec, int orie) not implemented yet!\n",
          "ZdVolumeCDTest(Capsulef& prim, ZdvFacef32& face, int swell) not implemented yet!\n",
          "ZdVolumeCDTest(ZdOBBm4& prim, ZdvFacef32& face, int swell) not implemented yet!\n",
          "ZdVolumeCDTest(ZdvFacef32& prim, ZdvFacef32& face, int swell) not implemented yet!\n"})
        EXPECT_EQ(log.Count(text), 1u) << text;
}

TEST(CDVoxelSphere, CapsuleBoundHasFlatEnds) {
    const Capsulef c = Caps(0, 0, 0, 1, 0, 0, 10, 1);
    struct Case {
        const char* name;
        Sphere<int> v;
        bool result;
    };
    // The reach is 1 + 1 + 0 = 2 both along and across the axis, equality included: 12 = 10 + 2
    // passes and 13 fails, -3 lies before -2, and a side offset of 2 passes where 3 fails.
    const Case cases[] = {
        {"at the end, within e", Sphi(12, 0, 0, 1), true},
        {"beyond the end", Sphi(13, 0, 0, 1), false},
        {"before the start", Sphi(-3, 1, 0, 1), false},
        {"beside the side", Sphi(5, 2, 0, 1), true},
        {"too far from the axis", Sphi(5, 3, 0, 1), false},
    };
    for (const Case& k : cases) EXPECT_EQ(ZdVolumeCDTest(c, k.v, 0), k.result) << k.name;
    // Beside the end cap: 2.42 from the end point, yet within e = 2 of the axis line.
    const Capsulef d = Caps(0, 0, 0, 1, 0, 0, 10, 0.5f);
    EXPECT_TRUE(ZdVolumeCDTest(d, Sphi(11, 1, 0, 1), 0.5f));
}

TEST(CDVoxelSphere, ContactsGatedByTheRemainingSwell) {
    const Capsulef c = Caps(0, 0, 0, 1, 0, 0, 10, 1);
    ZdCDRec rec(3, 0);
    // Cleared after construction so that gate and depth work with different swells: the gate sees
    // 0, while the depth takes the full 3 and comes to 5 - 1 = 4.
    rec.remainingSwell = 0;
    // Gate (1 + 0 + 1)^2 = 4 against 6.25.
    EXPECT_EQ(ZdVolumeCDIsect(c, Sphi(5, 2, 0, 1), rec, 0), 0);
    ASSERT_EQ(ZdVolumeCDIsect(c, Sphi(5, 1, 0, 1), rec, 0), 1);
    EXPECT_NEAR(rec.contactDepth, 1 + 1 + 3 - 1, kTol) << "the depth takes the full swell";
    ExpectVec(rec.normal, Vec3f(0, 1, 0), "from the capsule to the voxel");
    // This is the foot of (5,1,0) on the axis, read from the shared state right after the call
    // that wrote it.
    ExpectVec(CDShared().closestAxis, Vec3f(5, 0, 0), "published");

    ZdCDRec r2(1, 0);
    ASSERT_EQ(ZdVolumeCDIsect(Sphf(0, 0, 0, 1.5f), Sphi(3, 0, 0, 1), r2, 0), 1);
    // The radii 1.5 + 1 fall short of the distance 3, so it takes the swell of 1 to make this a
    // contact; 1e-4 is added to the distance before it is subtracted.
    EXPECT_NEAR(r2.contactDepth, 3.5f - 3.0001f, kTol);
    ExpectVec(r2.normal, Vec3f(1, 0, 0), "from the sphere to the voxel");
    ZdCDRec r3;
    EXPECT_EQ(ZdVolumeCDIsect(Sphf(0, 0, 0, 1), Sphi(3, 0, 0, 1), r3, 0), 0);
}

}  // namespace
