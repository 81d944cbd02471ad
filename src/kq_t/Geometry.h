#pragma once
// Plane, frustum and proximity geometry of the older voxel modules.
//
//  Planef, Linef, Frustumf       planes (inside when n.p + d >= 0), plane lines,
//                                six-plane frustums (left, right, bottom, top,
//                                near, far; normals point inwards)
//  IntersectLinePlane/-Planes    line/plane and plane/plane intersection
//  NormalizeInPlace, OrthonormalizeBasis, OrthonormalizeMatrixRows
//  ClosestPoints..., SegmentSegmentDistSq, ClosestPointOnSegment
//  SphereOverlapsAabb, Capsule, CapsuleOverlapsQuad, CapsuleQuadContact
//
// Legacy rules: results are 0 / -1 codes or plain values; nothing throws,
// degenerate input (zero normals, coincident points) gives non-finite values.

#include <cstdint>

#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

struct Planef {
  yq::Vec3f n;  // unit normal when built here
  float d = 0.0f;

  float SignedDistance(const yq::Vec3f& p) const noexcept { return ((n.x * p.x + n.y * p.y) + n.z * p.z) + d; }

  // n = v / |v|, d = -(n.p).
  static Planef FromNormalAndPoint(const yq::Vec3f& v, const yq::Vec3f& p) noexcept;
  // n = normalize((b - a) x (c - a)), d = -(n.a).
  static Planef FromPoints(const yq::Vec3f& a, const yq::Vec3f& b, const yq::Vec3f& c) noexcept;
};

struct Linef {
  yq::Vec3f point;
  yq::Vec3f dir;      // unit
  float mark = 0.0f;  // 0 valid, -1 when the defining planes were parallel
};

// 0: no intersection (nothing written); 1: one point; 2: the line lies in the plane (t = 0, point o).
int IntersectLinePlane(const yq::Vec3f& n, float d, const yq::Vec3f& o, const yq::Vec3f& r, yq::Vec3f* outPoint,
                       float* outT) noexcept;
// Double form with a point q on the plane and a tolerance e; 2 when the line is parallel
// and within e of the plane, 0 when parallel and farther.
int IntersectLinePlane(const yq::Vec3d& q, const yq::Vec3d& n, const yq::Vec3d& o, const yq::Vec3d& r,
                       double* outT, yq::Vec3d* outPoint, double e, double* outDistance) noexcept;
// 0 on success; -1 for parallel planes (line ((0,0,0), (0,1,0), mark -1)).
int IntersectPlanes(const Planef& a, const Planef& b, Linef& out) noexcept;

struct FrustumVerticesAndEdges {
  std::int32_t vertexCount = 0;
  std::int32_t edgeCount = 0;
};

struct Frustumf {
  enum Side { kLeft = 0, kRight = 1, kBottom = 2, kTop = 3, kNear = 4, kFar = 5 };
  Planef planes[6];

  // The six planes of a perspective camera at eye with basis rows R, U, F
  // (looking along -F). Fields of view in radians; values at or below 0 are
  // derived (aspect 16:9, vertical 30 degrees when both are missing).
  // `used` receives (horizontal, vertical, aspect) after the defaults.
  static void FromCamera(Frustumf& out, yq::Vec3f& used, const yq::Vec3f& eye, const yq::Mat3f& basis,
                         float nearDist, float farDist, float fovH, float fovV, float aspect) noexcept;
  // 0 with the corner in out; -1 when the planes give no single point.
  static int GetCorner(const Frustumf& f, bool right, bool top, bool nearSide, yq::Vec3f& out) noexcept;
  // Up to 8 vertices of the volume; byte i of *mask has bit k set when plane k passes through vertex i.
  static int GetVertices(const Planef planes[6], yq::Vec3f out[8], std::uint64_t* mask) noexcept;
  static FrustumVerticesAndEdges GetVerticesAndEdges(const Planef planes[6], FrustumVerticesAndEdges& result,
                                                     yq::Vec3f points[8], std::int32_t edges[12][2],
                                                     std::uint64_t* mask) noexcept;
  // Every plane's signed distance of p multiplied by s: the volume scaled about p.
  static Frustumf& Scaled(const Frustumf& src, Frustumf& out, const yq::Vec3f& p, float s) noexcept;
  // All three pairs of opposite planes antiparallel within the tolerance.
  static bool IsBox(const Frustumf& f, float tolerance) noexcept;
  // Unit ray through the fractions (a, b) of the view rectangle.
  static yq::Vec3f& GetViewRay(const Frustumf& f, float a, float b, bool topDown, yq::Vec3f& out) noexcept;
};

// v / |v| in place; a zero vector gives non-finite components.
yq::Vec3f& NormalizeInPlace(yq::Vec3f& v) noexcept;
// Gram-Schmidt in cyclic order from axis k (0, 1 or 2); the last axis is the
// cross product of the first two, so the result is right-handed.
void OrthonormalizeBasis(yq::Vec3f& x, yq::Vec3f& y, yq::Vec3f& z, int k) noexcept;
// The same on rows 0..2 (first three columns) of a 4x4 matrix; row 3 and column 3 stay.
void OrthonormalizeMatrixRows(yq::Mat4f& m, int k) noexcept;

// --- proximity ---------------------------------------------------------------

// c1 on P0-P1 nearest to Q0-Q1, and c2 on Q0-Q1 when asked.
yq::Vec3d& ClosestPointsSegmentSegment(yq::Vec3d& c1, const yq::Vec3d& p0, const yq::Vec3d& p1,
                                       const yq::Vec3d& q0, const yq::Vec3d& q1, yq::Vec3d* c2) noexcept;
// Squared distance between the closest points c1 (on p + s*lu*u) and c2 (on q + t*lv*v).
float SegmentSegmentDistSq(const yq::Vec3f& p, const yq::Vec3f& u, float lu, const yq::Vec3f& q,
                           const yq::Vec3f& v, float lv, yq::Vec3f& c1, yq::Vec3f& c2) noexcept;
yq::Vec3f& ClosestPointOnSegment(yq::Vec3f& out, const yq::Vec3f& a, const yq::Vec3f& b, const yq::Vec3f& p) noexcept;
yq::Vec3d& ClosestPointOnSegment(yq::Vec3d& out, const yq::Vec3d& a, const yq::Vec3d& b, const yq::Vec3d& p) noexcept;
// Touching counts as overlap.
// Inline: the octree's cell queries test every cell they reach with it.
inline bool SphereOverlapsAabb(const yq::Vec3f& mn, const yq::Vec3f& mx, const yq::Vec3f& c, float radius) noexcept {
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    if (c[i] < mn[i]) sum += (c[i] - mn[i]) * (c[i] - mn[i]);
    else if (c[i] > mx[i]) sum += (c[i] - mx[i]) * (c[i] - mx[i]);
  }
  return radius * radius >= sum;
}

struct ContactPointf {
  yq::Vec3f point;
  yq::Vec3f normal;  // unit, from the capsule axis towards the quad
  float depth = 0.0f;
};

// The points within `radius` of the segment from o to o + length * r (r unit).
struct Capsule {
  yq::Vec3f o;
  yq::Vec3f r;
  float length = 0.0f;
  float radius = 0.0f;

  // "o(x,y,z),d(x,y,z),Llen,rrad" in the formatting ring (valid until it wraps).
  const char* ToText(float k) const;
};

// A quad: points 0 and 1 along one side, 2 and 3 along the other; boundary 0, 1, 3, 2.
bool PointInQuadPrism(const yq::Vec3d& p0, const yq::Vec3d& p1, const yq::Vec3d& p2, const yq::Vec3d& p3,
                      const yq::Vec3d& x) noexcept;
bool CapsuleOverlapsQuad(const Capsule& cap, const yq::Vec3d quad[4], std::int32_t margin, bool sphereTest) noexcept;
// 1 with the deepest contact written to out, else 0 (out untouched).
int CapsuleQuadContact(const Capsule& cap, const yq::Vec3d quad[4], std::int32_t margin, bool sphereTest,
                       ContactPointf& out) noexcept;

// Whether two capsules come within the sum of their radii plus `margin` of each other.
bool CapsulesOverlap(const Capsule& a, const Capsule& b, float margin) noexcept;
