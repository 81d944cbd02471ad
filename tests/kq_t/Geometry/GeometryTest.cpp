/*
 * Checks planes, view frusta, basis repair and proximity queries against values worked out by hand
 * or recomputed in the test. A plane is a normal n and an offset d with signed distance n.p + d,
 * and frustum planes face inwards, so a point is inside when no distance is negative. The unit
 * cube, a default camera frustum and the unit quad serve as common shapes. Many of the functions
 * return a status code and write results through output parameters, so some tests seed the outputs
 * first to show whether a call wrote them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "kq_t/Geometry.h"

namespace {

using yq::Mat3f;
using yq::Mat4f;
using yq::Vec3d;
using yq::Vec3f;

// The tolerance is absolute and applies to each component separately, which suits values of about
// unit size.
void ExpectNear(const Vec3f& a, const Vec3f& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// The unit cube [0,1]^3 as six inward planes in frustum order.
Frustumf UnitCube() {
  Frustumf f;
  f.planes[0] = {Vec3f(1, 0, 0), 0};
  // The upper limits use a negated normal with d = 1: at x = 0.25 the distance is -0.25 + 1 =
  // 0.75, positive and therefore inside.
  f.planes[1] = {Vec3f(-1, 0, 0), 1};
  f.planes[2] = {Vec3f(0, 1, 0), 0};
  f.planes[3] = {Vec3f(0, -1, 0), 1};
  f.planes[4] = {Vec3f(0, 0, 1), 0};
  f.planes[5] = {Vec3f(0, 0, -1), 1};
  return f;
}

Frustumf CameraFrustum(Vec3f* used = nullptr) {
  Frustumf f;
  Vec3f u;
  // The eye is at the origin with an identity basis, near 1 and far 100. The trailing zeros leave
  // the fields of view and the aspect to their defaults, and the values actually used come back in
  // u as horizontal angle, vertical angle, aspect.
  Frustumf::FromCamera(f, u, Vec3f(0, 0, 0), Mat3f(), 1.0f, 100.0f, 0.0f, 0.0f, 0.0f);
  if (used) *used = u;
  return f;
}

TEST(Planes, FromNormalPointAndPoints) {
  const Planef p = Planef::FromNormalAndPoint(Vec3f(0, 0, 5), Vec3f(1, 2, 3));
  EXPECT_EQ(p.n, Vec3f(0, 0, 1));
  // The normal is brought to unit length before d is derived, so d = -(0, 0, 1).(1, 2, 3) = -3.
  // With the raw normal it would be -15.
  EXPECT_EQ(p.d, -3.0f);
  const Planef q = Planef::FromPoints(Vec3f(0, 0, 2), Vec3f(1, 0, 2), Vec3f(0, 1, 2));
  // The winding decides the side: (b - a) x (c - a) = (1, 0, 0) x (0, 1, 0) = +z. Swapping two
  // points would flip the plane.
  EXPECT_EQ(q.n, Vec3f(0, 0, 1));
  EXPECT_EQ(q.SignedDistance(Vec3f(5, 5, 3)), 1.0f);
  // Coincident points have a zero cross product, and normalizing it gives NaN, which a caller with
  // possibly degenerate points has to test for.
  EXPECT_TRUE(Planef::FromPoints(Vec3f(), Vec3f(), Vec3f()).n.IsAnyNaN());
}

TEST(Planes, LinePlaneIntersectionFloat) {
  const Vec3f n(0, 0, 1);
  Vec3f p(9, 9, 9);
  float t = 9;
  EXPECT_EQ(IntersectLinePlane(n, -1.0f, Vec3f(0, 0, 0), Vec3f(0, 0, 2), &p, &t), 1);
  // t counts in multiples of the direction as given, not in units of length: z = 1 is reached
  // along (0, 0, 2) after half a step.
  EXPECT_EQ(t, 0.5f);
  EXPECT_EQ(p, Vec3f(0, 0, 1));
  // In the plane: 2, t = 0, the line's own point.
  EXPECT_EQ(IntersectLinePlane(n, -1.0f, Vec3f(3, 4, 1), Vec3f(1, 0, 0), &p, &t), 2);
  EXPECT_EQ(t, 0.0f);
  EXPECT_EQ(p, Vec3f(3, 4, 1));
  // Parallel, 1 away: 0, nothing written.
  p = Vec3f(7, 7, 7);
  EXPECT_EQ(IntersectLinePlane(n, -1.0f, Vec3f(0, 0, 2), Vec3f(1, 0, 0), &p, &t), 0);
  EXPECT_EQ(p, Vec3f(7, 7, 7));
  // Unbounded: negative t.
  EXPECT_EQ(IntersectLinePlane(n, -1.0f, Vec3f(0, 0, 3), Vec3f(0, 0, 1), nullptr, &t), 1);
  // From z = 3 the plane z = 1 lies two steps back, so t = (1 - 3) / 1 = -2. The point output may
  // be null when only t is wanted.
  EXPECT_EQ(t, -2.0f);
}

TEST(Planes, LinePlaneIntersectionDouble) {
  double t = 0, dist = -1;
  Vec3d p;
  // This overload takes a point on the plane instead of an offset. Along (0, 0, 4) the plane z = 1
  // is met at t = 0.25, and the distance output is set to 0 over its seed of -1.
  EXPECT_EQ(IntersectLinePlane(Vec3d(0, 0, 1), Vec3d(0, 0, 1), Vec3d(0, 0, 0), Vec3d(0, 0, 4), &t, &p, 1e-9, &dist), 1);
  EXPECT_EQ(t, 0.25);
  EXPECT_EQ(dist, 0.0);
  EXPECT_EQ(IntersectLinePlane(Vec3d(0, 0, 1), Vec3d(0, 0, 1), Vec3d(0, 0, 3), Vec3d(1, 0, 0), &t, &p, 1e-9, &dist), 0);
  // For a parallel line the distance output tells how far it runs from the plane: 3 - 1 = 2.
  EXPECT_EQ(dist, 2.0);
  EXPECT_EQ(IntersectLinePlane(Vec3d(0, 0, 1), Vec3d(0, 0, 1), Vec3d(5, 0, 1), Vec3d(1, 0, 0), &t, &p, 1e-9, &dist), 2);
  EXPECT_EQ(p, Vec3d(5, 0, 1));
}

TEST(Planes, PlanePlaneIntersection) {
  Linef line;
  EXPECT_EQ(IntersectPlanes({Vec3f(0, 0, 1), -1}, {Vec3f(0, 0, 1), 2}, line), -1);
  // Parallel planes share no line, yet the output is still overwritten with fixed values, so the
  // returned -1 or the mark has to be checked before the line is used.
  EXPECT_EQ(line.point, Vec3f(0, 0, 0));
  EXPECT_EQ(line.dir, Vec3f(0, 1, 0));
  EXPECT_EQ(line.mark, -1.0f);
  // x = 1 and z = 2 meet along y.
  EXPECT_EQ(IntersectPlanes({Vec3f(1, 0, 0), -1}, {Vec3f(0, 0, 1), -2}, line), 0);
  EXPECT_EQ(line.mark, 0.0f);
  // The sign of the direction depends on the order of the cross product, so only absolute values
  // are compared. The y of the point is not checked, since any point on the line is valid.
  ExpectNear(line.dir.GetAbs(), Vec3f(0, 1, 0));
  EXPECT_NEAR(line.point.x, 1.0f, 1e-6f);
  EXPECT_NEAR(line.point.z, 2.0f, 1e-6f);
}

TEST(Frustum, FromCameraDefaults) {
  Vec3f used;
  const Frustumf f = CameraFrustum(&used);
  EXPECT_EQ(used.y, 0.5235988f);
  EXPECT_EQ(used.z, 1.7777778f);
  // The aspect scales the tangent of the half angle, not the angle: tan(0.2618) * 1.7778 = 0.476,
  // whose arctangent doubled is 0.889. Scaling the angle itself would give 0.931.
  EXPECT_EQ(used.x, 2.0f * std::atan(std::tan(0.5235988f / 2.0f) * 1.7777778f));
  EXPECT_NEAR(used.x, 0.8891f, 1e-4f);
  // Looking along -z: a point in front is inside, behind or beyond far is not.
  auto inside = [&](const Vec3f& p) {
    for (const Planef& pl : f.planes)
      if (pl.SignedDistance(p) < 0) return false;
    return true;
  };
  EXPECT_TRUE(inside(Vec3f(0, 0, -10)));
  EXPECT_FALSE(inside(Vec3f(0, 0, 10)));
  // In front of the eye but closer than the near distance of 1, so the near plane rejects it.
  EXPECT_FALSE(inside(Vec3f(0, 0, -0.5f)));
  EXPECT_FALSE(inside(Vec3f(0, 0, -101)));
  // At depth 10 the half width is about 10 * 0.476 = 4.76, so x = 100 fails a side plane although
  // its depth is in range.
  EXPECT_FALSE(inside(Vec3f(100, 0, -10)));
  // The side planes of a perspective frustum converge, whereas the cube's opposite planes are
  // parallel.
  EXPECT_FALSE(Frustumf::IsBox(f, 0.002f));
  EXPECT_TRUE(Frustumf::IsBox(UnitCube(), 0.002f));
}

TEST(Frustum, CornersVerticesAndEdges) {
  const Frustumf f = CameraFrustum();
  Vec3f c;
  // The flags select right, top and near. All true gives positive x and y at z = -1; all false
  // gives the opposite corner on the far plane.
  ASSERT_EQ(Frustumf::GetCorner(f, true, true, true, c), 0);
  EXPECT_GT(c.x, 0.0f);
  EXPECT_GT(c.y, 0.0f);
  EXPECT_NEAR(c.z, -1.0f, 1e-5f);
  ASSERT_EQ(Frustumf::GetCorner(f, false, false, false, c), 0);
  EXPECT_NEAR(c.z, -100.0f, 1e-3f);
  EXPECT_LT(c.x, 0.0f);

  const Frustumf cube = UnitCube();
  Vec3f pts[8];
  std::uint64_t mask = 0;
  EXPECT_EQ(Frustumf::GetVertices(cube.planes, pts, &mask), 8);
  // The mask holds one byte per vertex with a bit for each plane through it. A cube corner lies on
  // exactly three planes.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::popcount((mask >> (8 * i)) & 0xFF), 3) << i;
  FrustumVerticesAndEdges r;
  std::int32_t edges[12][2];
  Frustumf::GetVerticesAndEdges(cube.planes, r, pts, edges, nullptr);
  EXPECT_EQ(r.vertexCount, 8);
  EXPECT_EQ(r.edgeCount, 12);
  for (int e = 0; e < 12; ++e) {
    // The lower vertex index comes first in each edge. The length of 1 below rules out face and
    // body diagonals, which would be about 1.41 and 1.73 long.
    EXPECT_LT(edges[e][0], edges[e][1]);
    EXPECT_EQ((pts[edges[e][0]] - pts[edges[e][1]]).Length(), 1.0f);
  }
  // Empty volume: no vertex, no edge.
  Frustumf empty = cube;
  empty.planes[1].d = -2;  // x <= -2 and x >= 0
  // r still holds 8 and 12 from the cube, so the zeros below also show that the counts are
  // rewritten for an empty volume.
  Frustumf::GetVerticesAndEdges(empty.planes, r, pts, edges, nullptr);
  EXPECT_EQ(r.vertexCount, 0);
  EXPECT_EQ(r.edgeCount, 0);
}

TEST(Frustum, ScaledAndViewRay) {
  const Frustumf f = CameraFrustum();
  Frustumf s;
  Frustumf::Scaled(f, s, Vec3f(0, 0, 0), 1.0f);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(s.planes[i].n, f.planes[i].n);
    EXPECT_EQ(s.planes[i].d, f.planes[i].d);
  }
  Frustumf::Scaled(UnitCube(), s, Vec3f(0, 0, 0), 8192.0f);
  // Scaling about the origin multiplies the offset, so x <= 1 becomes x <= 8192.
  EXPECT_EQ(s.planes[1].d, 8192.0f);  // x <= 8192

  Vec3f ray;
  // (0.5, 0.5) is the middle of the view, so the ray is the viewing direction. The flag decides
  // whether a second coordinate of 0 means the top (true) or the bottom (false).
  ExpectNear(Frustumf::GetViewRay(f, 0.5f, 0.5f, true, ray), Vec3f(0, 0, -1));
  Frustumf::GetViewRay(f, 0.0f, 0.0f, true, ray);  // top left
  EXPECT_LT(ray.x, 0.0f);
  EXPECT_GT(ray.y, 0.0f);
  Frustumf::GetViewRay(f, 0.0f, 0.0f, false, ray);  // bottom left
  EXPECT_LT(ray.y, 0.0f);
}

TEST(Bases, OrthonormalizeKeepsOrthonormalAndRepairsSkew) {
  for (int k = 0; k < 3; ++k) {
    Vec3f x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    // k picks the axis handled first. A basis that is already orthonormal must come back unchanged
    // from each of the three starts.
    OrthonormalizeBasis(x, y, z, k);
    ExpectNear(x, Vec3f(1, 0, 0));
    ExpectNear(y, Vec3f(0, 1, 0));
    ExpectNear(z, Vec3f(0, 0, 1));
  }
  // k = 1: Y first, then Z, then X = Y x Z (right-handed even from a left-handed input).
  Vec3f x(-1, 0.1f, 0), y(0.2f, 2, 0), z(0, 0.3f, 1);
  OrthonormalizeBasis(x, y, z, 1);
  EXPECT_NEAR(y.Length(), 1.0f, 1e-6f);
  EXPECT_NEAR(y.Dot(z), 0.0f, 1e-6f);
  // Comparing with the cross product also checks handedness, which unit lengths and right angles
  // alone would not reveal in a mirrored basis.
  ExpectNear(x, y.Cross(z));

  Mat4f m = Mat4f::Translation(Vec3f(5, 6, 7));
  // The skew sits in the first three columns. The 9 in the fourth column and the translation row
  // are there to show that the repair leaves them alone.
  m.x = yq::Vec4f(2, 0.3f, 0.5f, 9);
  m.z = yq::Vec4f(0.1f, 0, 1, 0);
  OrthonormalizeMatrixRows(m, 1);
  EXPECT_EQ(m.x.w, 9.0f);  // column 3 stays
  EXPECT_EQ(m.w, yq::Vec4f(5, 6, 7, 1));
  const Vec3f mx = m.x.GetXYZ(), my = m.y.GetXYZ(), mz = m.z.GetXYZ();
  EXPECT_NEAR(my.Length(), 1.0f, 1e-6f);
  EXPECT_NEAR(mz.Length(), 1.0f, 1e-6f);
  EXPECT_NEAR(my.Dot(mz), 0.0f, 1e-6f);
  ExpectNear(mx, my.Cross(mz));
  Vec3f zero;
  EXPECT_TRUE(NormalizeInPlace(zero).IsAnyNaN());
}

TEST(Proximity, SegmentSegment) {
  Vec3f c1, c2;
  // Parallel side by side, 1 apart.
  EXPECT_EQ(SegmentSegmentDistSq(Vec3f(0, 0, 0), Vec3f(1, 0, 0), 2, Vec3f(0, 1, 0), Vec3f(1, 0, 0), 2, c1, c2), 1.0f);
  // All facing pairs of points are equally close here, so this pins down the choice: the start of
  // the first segment.
  EXPECT_EQ(c1, Vec3f(0, 0, 0));
  // Crossing at z = 0.5.
  EXPECT_EQ(SegmentSegmentDistSq(Vec3f(-1, 0, 0), Vec3f(1, 0, 0), 2, Vec3f(0, -1, 0.5f), Vec3f(0, 1, 0), 2, c1, c2),
            0.25f);
  // The returned value is a squared distance, so the gap of 0.5 gave 0.25.
  EXPECT_EQ(c1, Vec3f(0, 0, 0));
  EXPECT_EQ(c2, Vec3f(0, 0, 0.5f));

  Vec3d d1, d2;
  // The double version takes both end points of each segment, whereas the float one takes a start,
  // a unit direction and a length.
  ClosestPointsSegmentSegment(d1, Vec3d(-1, 0, 0), Vec3d(1, 0, 0), Vec3d(0, -1, 0.5), Vec3d(0, 1, 0.5), &d2);
  EXPECT_EQ(d1, Vec3d(0, 0, 0));
  EXPECT_EQ(d2, Vec3d(0, 0, 0.5));
  // Beyond the ends: clamped to the end points.
  ClosestPointsSegmentSegment(d1, Vec3d(0, 0, 0), Vec3d(1, 0, 0), Vec3d(3, 1, 0), Vec3d(3, 2, 0), &d2);
  // The infinite lines would meet at (3, 0, 0), which lies on neither segment: the first stops at
  // x = 1 and the second starts at y = 1.
  EXPECT_EQ(d1, Vec3d(1, 0, 0));
  EXPECT_EQ(d2, Vec3d(3, 1, 0));
}

// A segment against a (near) point, in either order and both precisions, against the
// distance of the point from the segment worked out here.
TEST(Proximity, SegmentAgainstAPoint) {
  struct Case {
    const char* name;
    Vec3d p, q;  // segment p + s u (length L) and the point segment q + t v (length l)
    // The directions stay unit vectors even where a length is zero, because the float version
    // receives them directly.
    Vec3d u;
    double L;
    Vec3d v;
    double l;
  };
  const Case cases[] = {
      {"zero length beside the middle", Vec3d(0, 0, 0), Vec3d(5, 1.5, 0), Vec3d(1, 0, 0), 10, Vec3d(0, 0, 1), 0},
      {"1e-6 long beside the middle", Vec3d(0, 0, 0), Vec3d(5, 1.5, 0), Vec3d(1, 0, 0), 10, Vec3d(0, 0, 1), 1e-6},
      {"1e-6 long along the axis", Vec3d(0, 0, 0), Vec3d(5, 1.5, 0), Vec3d(1, 0, 0), 10, Vec3d(1, 0, 0), 1e-6},
      {"beyond the far end", Vec3d(0, 0, 0), Vec3d(13, 4, 0), Vec3d(1, 0, 0), 10, Vec3d(0, 1, 0), 0},
      {"before the start", Vec3d(0, 0, 0), Vec3d(-2, 0, 1), Vec3d(1, 0, 0), 10, Vec3d(0, 1, 0), 0},
      {"skew, far from the origin", Vec3d(4000, -300, 25), Vec3d(4100, -250, 40), Vec3d(0.6, 0.8, 0), 200,
       Vec3d(0, 0, 1), 1e-7},
      {"both points", Vec3d(1, 2, 3), Vec3d(4, 6, 3), Vec3d(1, 0, 0), 0, Vec3d(0, 1, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The point's distance from the segment: the clamped projection.
    const Vec3d w = c.q - c.p;
    const double s = c.L > 0 ? std::clamp((w.x * c.u.x + w.y * c.u.y + w.z * c.u.z), 0.0, c.L) : 0.0;
    // Using q alone for the second segment is exact, since the rows with a nonzero l run along the
    // first segment or away from it. Beyond the far end, the projection 13 is clamped to 10, the
    // gap is (-3, -4, 0) and the squared distance is 25.
    const Vec3d gap = c.p + c.u * s - c.q;
    const double want = gap.x * gap.x + gap.y * gap.y + gap.z * gap.z;
    const auto F = [](const Vec3d& x) { return Vec3f(float(x.x), float(x.y), float(x.z)); };
    Vec3f c1, c2;
    // Floats near 4000 are about 0.00024 apart, and squaring the gap magnifies that error, hence
    // the loose bound. The double version below is held to 1e-9.
    EXPECT_NEAR(SegmentSegmentDistSq(F(c.p), F(c.u), float(c.L), F(c.q), F(c.v), float(c.l), c1, c2), want,
                1e-3 + 1e-6 * want);
    // With the order swapped the degenerate segment comes first, and the distance must not change.
    EXPECT_NEAR(SegmentSegmentDistSq(F(c.q), F(c.v), float(c.l), F(c.p), F(c.u), float(c.L), c1, c2), want,
                1e-3 + 1e-6 * want);
    Vec3d d1, d2;
    ClosestPointsSegmentSegment(d1, c.p, c.p + c.u * c.L, c.q, c.q + c.v * c.l, &d2);
    EXPECT_NEAR((d1 - d2).SqrLength(), want, 1e-9 * (1 + want));
    ClosestPointsSegmentSegment(d1, c.q, c.q + c.v * c.l, c.p, c.p + c.u * c.L, &d2);
    EXPECT_NEAR((d1 - d2).SqrLength(), want, 1e-9 * (1 + want));
  }
}

TEST(Proximity, PointOnSegmentAndSphereBox) {
  Vec3f out;
  // A segment of zero length has no direction to project on, so its own point is expected instead
  // of NaN.
  EXPECT_EQ(ClosestPointOnSegment(out, Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(5, 5, 5)), Vec3f(1, 1, 1));
  EXPECT_EQ(ClosestPointOnSegment(out, Vec3f(0, 0, 0), Vec3f(0.1f, 0.7f, 0.3f), Vec3f(9, 9, 9)),
            Vec3f(0.1f, 0.7f, 0.3f));
  EXPECT_EQ(ClosestPointOnSegment(out, Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(-3, 1, 0)), Vec3f(0, 0, 0));
  EXPECT_EQ(ClosestPointOnSegment(out, Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(0.5f, 1, 0)), Vec3f(0.5f, 0, 0));

  EXPECT_TRUE(SphereOverlapsAabb(Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(2, 0.5f, 0.5f), 1.0f));  // touching
  // The centre is 1 away in x and in y, so each axis alone is within the radius, but the corner is
  // about 1.41 away.
  EXPECT_FALSE(SphereOverlapsAabb(Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(2, 2, 0.5f), 1.0f));
  EXPECT_TRUE(SphereOverlapsAabb(Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(0.5f, 0.5f, 0.5f), 0.0f));
}

// The unit quad in z = 0: 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1).
const Vec3d kQuad[4] = {Vec3d(0, 0, 0), Vec3d(1, 0, 0), Vec3d(0, 1, 0), Vec3d(1, 1, 0)};

// Callers here pass a unit direction, which keeps the length in world units.
Capsule MakeCapsule(Vec3f o, Vec3f r, float len, float radius) {
  Capsule c;
  c.o = o;
  c.r = r;
  c.length = len;
  c.radius = radius;
  return c;
}

TEST(Proximity, PointInQuadPrism) {
  // Height above the quad is ignored, so z = 7 still counts as inside. The corners go in kQuad's
  // order, where 0 and 3 are diagonal opposites, not in order round the outline.
  EXPECT_TRUE(PointInQuadPrism(kQuad[0], kQuad[1], kQuad[2], kQuad[3], Vec3d(0.5, 0.5, 7)));
  EXPECT_TRUE(PointInQuadPrism(kQuad[0], kQuad[1], kQuad[2], kQuad[3], Vec3d(1, 0.5, -3)));  // boundary
  EXPECT_FALSE(PointInQuadPrism(kQuad[0], kQuad[1], kQuad[2], kQuad[3], Vec3d(1.01, 0.5, 0)));
}

TEST(Proximity, CapsuleOverlapsQuad) {
  // Lying flat 0.5 above the quad: overlaps with radius 0.5, not with 0.49.
  const Capsule flat = MakeCapsule(Vec3f(0.2f, 0.5f, 0.5f), Vec3f(1, 0, 0), 0.6f, 0.5f);
  // The axis runs parallel to the quad at distance 0.5, equal to the radius, so touching counts as
  // overlap.
  EXPECT_TRUE(CapsuleOverlapsQuad(flat, kQuad, 0, false));
  Capsule thin = flat;
  thin.radius = 0.49f;
  EXPECT_FALSE(CapsuleOverlapsQuad(thin, kQuad, 0, false));
  // The margin widens the capsule.
  EXPECT_TRUE(CapsuleOverlapsQuad(thin, kQuad, 1, false));
  // Piercing and far away.
  const Capsule pierce = MakeCapsule(Vec3f(0.5f, 0.5f, -1), Vec3f(0, 0, 1), 2, 0.1f);
  EXPECT_TRUE(CapsuleOverlapsQuad(pierce, kQuad, 0, false));
  const Capsule far = MakeCapsule(Vec3f(5, 5, 5), Vec3f(0, 0, 1), 1, 0.5f);
  EXPECT_FALSE(CapsuleOverlapsQuad(far, kQuad, 0, true));
  EXPECT_FALSE(CapsuleOverlapsQuad(far, kQuad, 0, false));
  // For a rectangular quad the sphere test changes nothing.
  const Capsule near = MakeCapsule(Vec3f(1.3f, 0.5f, 0.2f), Vec3f(0, 1, 0), 1, 0.4f);
  EXPECT_EQ(CapsuleOverlapsQuad(near, kQuad, 0, true), CapsuleOverlapsQuad(near, kQuad, 0, false));
  // The axis passes the edge x = 1 at 0.3 sideways and 0.2 up, a distance of about 0.36, which is
  // within the radius of 0.4.
  EXPECT_TRUE(CapsuleOverlapsQuad(near, kQuad, 0, true));
}

TEST(Proximity, CapsuleQuadContactPiercing) {
  const Capsule pierce = MakeCapsule(Vec3f(0.5f, 0.5f, -1), Vec3f(0, 0, 1), 2, 0.1f);
  ContactPointf c;
  ASSERT_EQ(CapsuleQuadContact(pierce, kQuad, 0, false, c), 1);
  // Point: the crossing on the axis. r.n > 0, so w = -r and the end is o:
  // v = C w - B n = (0, 0, -1) - (0, 0, 0.1).
  EXPECT_EQ(c.point, Vec3f(0.5f, 0.5f, 0));
  // The depth is the length of v, 1 + 0.1, and the normal is v divided by that length.
  EXPECT_FLOAT_EQ(c.depth, 1.1f);
  ExpectNear(c.normal, Vec3f(0, 0, -1));
}

TEST(Proximity, CapsuleQuadContactEdgeTouchAndMiss) {
  // Axis along y at x = 1.3, z = 0, radius 0.3: touches edge (1,3) at distance 0.3 ... depth 0.
  const Capsule touch = MakeCapsule(Vec3f(1.3f, 0.2f, 0), Vec3f(0, 1, 0), 0.5f, 0.3f);
  ContactPointf c;
  // The seed differs from the expected depth of 0, so the check below shows that a grazing hit
  // still writes its result.
  c.depth = -5;
  const int hit = CapsuleQuadContact(touch, kQuad, 0, false, c);
  ASSERT_EQ(hit, 1);
  EXPECT_NEAR(c.depth, 0.0f, 1e-6f);
  EXPECT_NEAR(c.point.x, 1.0f, 1e-6f);
  // The normal points from the axis to the contact point: (1 - 1.3) / 0.3 = -1 along x.
  ExpectNear(c.normal, Vec3f(-1, 0, 0));

  // An axis lying exactly on edge (0,1): depth B there, so that edge is taken at
  // once; the contact vector is zero, so it pushes out along the axis towards
  // its far end: v = C r - B n with C = 0.5, B = 0.2.
  const Capsule onEdge = MakeCapsule(Vec3f(0.25f, 0, 0), Vec3f(1, 0, 0), 0.5f, 0.2f);
  ASSERT_EQ(CapsuleQuadContact(onEdge, kQuad, 0, false, c), 1);
  EXPECT_EQ(c.point, Vec3f(0.25f, 0, 0));
  // The two parts of v are at right angles, so its length is sqrt(0.25 + 0.04), about 0.539.
  EXPECT_FLOAT_EQ(c.depth, std::sqrt(0.29f));
  ExpectNear(c.normal, Vec3f(0.5f, 0, -0.2f) * (1.0f / std::sqrt(0.29f)));

  ContactPointf untouched;
  // A miss must not write to the output, so this seed has to survive the call.
  untouched.depth = 42;
  const Capsule far = MakeCapsule(Vec3f(5, 5, 5), Vec3f(0, 0, 1), 1, 0.5f);
  EXPECT_EQ(CapsuleQuadContact(far, kQuad, 0, true, untouched), 0);
  EXPECT_EQ(untouched.depth, 42.0f);
}

TEST(Proximity, CapsuleText) {
  const Capsule c = MakeCapsule(Vec3f(1, 2, 3), Vec3f(0, 0, 1), 4, 0.5f);
  EXPECT_EQ(std::string(c.ToText(1.0f)), "o(1.00,2.00,3.00),d(0.00,0.00,1.00),L4.000000,r0.500000");
  // The scale applies to position, length and radius, but not to the direction, which has no unit
  // of length.
  EXPECT_EQ(std::string(c.ToText(2.0f)), "o(2.00,4.00,6.00),d(0.00,0.00,1.00),L8.000000,r1.000000");
}

}  // namespace
