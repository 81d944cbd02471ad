/*
 * Checks oriented boxes, and the distance and overlap tests of boxes against segments and
 * capsules, with values that can be worked out by hand. Cube builds the axis-aligned inputs and
 * ExpectVec compares the resulting vectors. The capsule debug record is shared state, so the test
 * that reads it compares a difference and depends on the order of its own calls.
 */
#include "kqRendScene/kqRendYQVV/OBox.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using yq::Vec3f;

void ExpectVec(const Vec3f& a, const Vec3f& b, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The origin is the minimum corner, not the centre: Cube(Vec3f(-1, -1, -1), 2) spans -1 to 1 on
// each axis.
OBox Cube(const Vec3f& origin, float e) {
    const Vec3f axes[3] = {Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1)};
    return OBox::Set(origin, axes, Vec3f(e, e, e));
}

TEST(OBox, DerivedBoxes) {
    const OBox b = Cube(Vec3f(0, 0, 0), 8);
    // Bits 0, 1 and 2 of the index choose the upper half in x, y and z, so 7 moves the origin on
    // all three axes and 2 in y only. Corner numbers use the same bits.
    const OBox o7 = b.Octant(7);
    ExpectVec(o7.origin, Vec3f(4, 4, 4));
    ExpectVec(o7.edge, Vec3f(4, 4, 4));
    ExpectVec(b.Octant(2).origin, Vec3f(0, 4, 0));
    // The centre (4, 4, 4) stays fixed: the x edge grows to 16, so the origin goes to 4 - 8 = -4;
    // the z edge shrinks to 4, so it goes to 4 - 2 = 2.
    const OBox s = b.Scaled(Vec3f(2, 1, 0.5f));
    ExpectVec(s.origin, Vec3f(-4, 0, 2));
    ExpectVec(s.edge, Vec3f(16, 8, 4));
    ExpectVec(b.Corner(5), Vec3f(8, 0, 8));
    ExpectVec(b.PointAt(Vec3f(0.25f, 0.5f, 1)), Vec3f(2, 4, 8));
    Vec3f c;
    float r;
    b.BoundingSphere(c, r);
    ExpectVec(c, Vec3f(4, 4, 4));
    EXPECT_NEAR(r, 4.0f * std::sqrt(3.0f), 1e-4f);
}

TEST(OBox, FromAabbiTakesMatrixScaleIntoEdges) {
    yq::Mat4f m;  // scale 2 on x, rotate y -> z, translate
    m.x = yq::Vec4f(2, 0, 0, 0);
    m.y = yq::Vec4f(0, 0, 1, 0);
    m.z = yq::Vec4f(0, -1, 0, 0);
    m.w = yq::Vec4f(10, 20, 30, 1);
    // Each matrix row is the image of one box axis. Row x has length 2, so edge 3 becomes 6 while
    // the stored axis stays a unit vector.
    const OBox b = OBox::FromAabbi(AABBi::Make(0, 0, 0, 3, 4, 5), m);
    ExpectVec(b.origin, Vec3f(10, 20, 30));
    ExpectVec(b.edge, Vec3f(6, 4, 5));
    ExpectVec(b.axis[0], Vec3f(1, 0, 0));
    ExpectVec(b.axis[1], Vec3f(0, 0, 1));
    ExpectVec(b.axis[2], Vec3f(0, -1, 0));
}

TEST(OBox, Distances) {
    const OBox b = Cube(Vec3f(-1, -1, -1), 2);
    const struct {
        Vec3f p;
        float signedDistance;
    } cases[] = {{Vec3f(0, 0, 0), -1.0f},
                 {Vec3f(0.5f, 0, 0), -0.5f},
                 {Vec3f(4, 0, 0), 3.0f},
                 {Vec3f(2, 2, 0), std::sqrt(2.0f)},
                 {Vec3f(1, 0, 0), 0.0f}};
    for (const auto& c : cases) EXPECT_NEAR(b.SignedDistance(c.p), c.signedDistance, 1e-5f);
    EXPECT_NEAR(Cube(Vec3f(0, 0, 0), 1).FarCornerDistance(Vec3f(0.5f, 0.5f, 0.5f)), std::sqrt(3.0f) / 2, 1e-5f);
    // From a point on the negative side the far corner is the maximum corner.
    EXPECT_NEAR(b.FarCornerDistance(Vec3f(-3, 0, 0)), std::sqrt(16.0f + 1 + 1), 1e-5f);

    const Capsule cap{Vec3f(-10, 5, 0), Vec3f(1, 0, 0), 20, 0.5f};
    // The capsule radius is not subtracted: from y = 5 down to the box top at 1 is 4, not 3.5.
    EXPECT_NEAR(CapsuleOBoxDistance(cap, b), 4.0f, 1e-5f);  // nearest axis point (0, 5, 0)
    EXPECT_NEAR(RayOBoxDistance(SegmentRay{Vec3f(0, 0, 3), Vec3f(0, 0, 1), 5}, b), 2.0f, 1e-5f);
    // The sort key measures from that axis point to the farthest box corner: 6 in y, down to -1,
    // and 1 each in x and z.
    EXPECT_NEAR(CapsuleOBoxSortKey(cap, b), std::sqrt(1.0f + 36 + 1), 1e-4f);
    EXPECT_NEAR(RayOBoxSortKey(SegmentRay{Vec3f(0, 0, 3), Vec3f(0, 0, 1), 5}, b), std::sqrt(1.0f + 1 + 16), 1e-4f);
}

TEST(OBox, SegmentAndCapsuleOverlap) {
    const OBox b = Cube(Vec3f(0, 0, 0), 2);
    const struct {
        SegmentRay s;
        float margin;
        bool overlap;
    } cases[] = {
        {{Vec3f(-5, 1, 1), Vec3f(1, 0, 0), 10}, 0, true},    // through the middle
        {{Vec3f(-5, 1, 1), Vec3f(1, 0, 0), 4}, 0, false},    // stops short
        {{Vec3f(-5, 3, 1), Vec3f(1, 0, 0), 10}, 0, false},   // passes above
        {{Vec3f(-5, 3, 1), Vec3f(1, 0, 0), 10}, 1.5f, true}, // the margin reaches it
        // Diagonal past a corner: only a cross-product axis separates it.
        {{Vec3f(5.5f, -1, 1), Vec3f(-std::sqrt(0.5f), std::sqrt(0.5f), 0), 6}, 0, false},
    };
    // In the diagonal case the segment overlaps the box in x and in y, yet it runs along x + y =
    // 4.5 while the corner (2, 2) reaches only 4.
    for (const auto& c : cases) EXPECT_EQ(SegmentOBoxOverlap(c.s, b, c.margin), c.overlap);

    EXPECT_FALSE(CapsuleOBoxOverlap(Capsule{Vec3f(-5, 3, 1), Vec3f(1, 0, 0), 10, 0.5f}, b));
    EXPECT_TRUE(CapsuleOBoxOverlap(Capsule{Vec3f(-5, 3, 1), Vec3f(1, 0, 0), 10, 1.5f}, b));
}

TEST(OBox, IntegerBoxSphereTests) {
    const AABBi box = AABBi::Make(-3, -4, 0, 3, 4, 0);  // sphere centre 0, radius 5
    const auto before = GetCapsuleAabbiDebug().tests.load();
    // The radii add up to 6 and the comparison is strict. At y = 5.9 the capsule is still 0.9
    // clear of the box itself, so a hit there shows that the sphere is what gets tested.
    EXPECT_FALSE(CapsuleAabbiOverlap(Capsule{Vec3f(-10, 6, 0), Vec3f(1, 0, 0), 20, 1}, box));  // touches
    EXPECT_TRUE(CapsuleAabbiOverlap(Capsule{Vec3f(-10, 5.9f, 0), Vec3f(1, 0, 0), 20, 1}, box));
    // The parameter is clamped: the capsule ends before the sphere.
    EXPECT_FALSE(CapsuleAabbiOverlap(Capsule{Vec3f(-20, 0, 0), Vec3f(1, 0, 0), 10, 1}, box));
    EXPECT_EQ(GetCapsuleAabbiDebug().tests.load(), before + 3);
    // This is the clamped axis end of the last capsule call, x = -20 + 10, so it must be read
    // before another capsule test runs.
    ExpectVec(GetCapsuleAabbiDebug().lastNearest, Vec3f(-10, 0, 0));

    EXPECT_TRUE(RayAabbiOverlap(SegmentRay{Vec3f(-10, 4, 0), Vec3f(1, 0, 0), 20}, box));
    EXPECT_FALSE(RayAabbiOverlap(SegmentRay{Vec3f(-10, 6, 0), Vec3f(1, 0, 0), 20}, box));
    EXPECT_FALSE(RayAabbiOverlap(SegmentRay{Vec3f(-20, 0, 0), Vec3f(1, 0, 0), 10}, box));
    EXPECT_TRUE(RayAabbiOverlap(SegmentRay{Vec3f(-20, 0, 0), Vec3f(1, 0, 0), 16}, box));
}

TEST(OBox, BoxTransforms) {
    yq::Mat4f m;
    m.w = yq::Vec4f(100, 0, 0, 1);
    // The matrix places the local frame in the world, so the world box 100..110 becomes 0..10
    // locally.
    const BoxTransform t = BoxTransform::Set(AABBi::Make(100, 0, 0, 110, 10, 10), m);
    EXPECT_EQ(t.LocalAabbi(), AABBi::Make(0, 0, 0, 10, 10, 10));
    // B (at the origin, radius ~8.66 -> 8) placed at x = 100..110 overlaps T's box.
    EXPECT_TRUE(SphereOfBoxAabbiOverlap(t, AABBi::Make(-5, -5, -5, 5, 5, 5)));
    const BoxTransform far = BoxTransform::Set(AABBi::Make(120, 0, 0, 130, 10, 10), m);
    EXPECT_FALSE(SphereOfBoxAabbiOverlap(far, AABBi::Make(-5, -5, -5, 5, 5, 5)));
    // Exactly reaching the minimum side counts; exactly reaching the maximum side does not.
    EXPECT_TRUE(SphereOfBoxAabbiOverlap(BoxTransform::Set(AABBi::Make(104, 0, 0, 110, 10, 10), yq::Mat4f()),
                                        AABBi::Make(90, 0, 0, 110, 0, 0)));
    // The sphere round the second box has its centre at x = 100 and radius 10, so it reaches
    // exactly 90, the maximum side of the first box.
    EXPECT_FALSE(SphereOfBoxAabbiOverlap(BoxTransform::Set(AABBi::Make(80, 0, 0, 90, 0, 0), yq::Mat4f()),
                                         AABBi::Make(90, 0, 0, 110, 0, 0)));

    EXPECT_EQ(CapsuleAabbi(Capsule{Vec3f(0, 0, 0), Vec3f(1, 0, 0), 10, 2}), AABBi::Make(-2, -2, -2, 12, 2, 2));
}

TEST(OBox, CapsuleToSpace) {
    yq::Mat4f m = yq::Mat4f::Scaling(Vec3f(2, 2, 2));
    m.w = yq::Vec4f(10, 0, 0, 1);
    // The matrix maps the target space to the capsule's, so its inverse is applied: 10 goes to 0,
    // and length and radius are halved.
    const Capsule c = CapsuleToSpace(Capsule{Vec3f(10, 0, 0), Vec3f(0, 1, 0), 8, 4}, m);
    ExpectVec(c.o, Vec3f(0, 0, 0));
    ExpectVec(c.r, Vec3f(0, 1, 0));
    EXPECT_NEAR(c.length, 4.0f, 1e-5f);
    EXPECT_NEAR(c.radius, 2.0f, 1e-5f);
    // A capsule of no length (a sphere) keeps a finite direction and its scaled radius.
    const Capsule s = CapsuleToSpace(Capsule{Vec3f(10, 0, 0), Vec3f(0, 0, 0), 0, 4}, m);
    // Normalising a zero direction by its own length would give NaN here.
    EXPECT_TRUE(std::isfinite(s.r.x) && std::isfinite(s.r.y) && std::isfinite(s.r.z));
    EXPECT_EQ(s.length, 0.0f);
    EXPECT_NEAR(s.radius, 2.0f, 1e-5f);
}

}  // namespace
