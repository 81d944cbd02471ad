/*
 * Builds planes and view frustums, and measures lines, segments, capsules and quads against each
 * other. Frustum corners come from crossing two planes into a line and cutting that line with a
 * third, so the vertex, edge and corner queries all rest on the two intersection routines. Segment
 * pairs go through one double-precision solver, which the capsule tests use as well. Both
 * capsule-quad queries first run a shared set-up that can reject the pair, and may read its fields
 * only when it succeeds. Results go to the caller's objects, and the geometry keeps no state
 * between calls.
 */
#include "kq_t/Geometry.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "kq_t/TFmt.h"

using yq::Mat3f;
using yq::Mat4f;
using yq::Vec3d;
using yq::Vec3f;

namespace {

// Adds in the same order as Planef::SignedDistance, so float rounding agrees between the two.
template <class T>
T Dot(const yq::TVector3<T>& a, const yq::TVector3<T>& b) noexcept {
  return (a.x * b.x + a.y * b.y) + a.z * b.z;
}
template <class T>
yq::TVector3<T> Cross(const yq::TVector3<T>& a, const yq::TVector3<T>& b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class T>
T Len(const yq::TVector3<T>& a) noexcept {
  return std::sqrt(Dot(a, a));
}
template <class T>
yq::TVector3<T> Div(const yq::TVector3<T>& a, T s) noexcept {
  return {a.x / s, a.y / s, a.z / s};
}
Vec3d ToD(const Vec3f& v) noexcept { return {v.x, v.y, v.z}; }
Vec3f ToF(const Vec3d& v) noexcept {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}
template <class T>
T Clamp(T v, T lo, T hi) noexcept {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// --- planes -------------------------------------------------------------------

Planef Planef::FromNormalAndPoint(const Vec3f& v, const Vec3f& p) noexcept {
  // d is chosen so that p has signed distance 0: v = (0,0,2) and p = (0,0,5) give n = (0,0,1) and
  // d = -5.
  Planef pl;
  pl.n = Div(v, Len(v));
  pl.d = -Dot(pl.n, p);
  return pl;
}

// The order of the points picks the inner side: (0,0,0), (1,0,0), (0,1,0) give normal +z, and
// swapping the last two gives -z.
Planef Planef::FromPoints(const Vec3f& a, const Vec3f& b, const Vec3f& c) noexcept {
  const Vec3f n = Cross(b - a, c - a);
  Planef pl;
  pl.n = Div(n, Len(n));
  pl.d = -Dot(pl.n, a);
  return pl;
}

int IntersectLinePlane(const Vec3f& n, float d, const Vec3f& o, const Vec3f& r, Vec3f* outPoint,
                       float* outT) noexcept {
  // Solves n.(o + t r) + d = 0. r need not be unit, and t counts in lengths of r: n = (0,0,1), d =
  // -5, o at the origin and r = (0,0,2) give t = 2.5. The parallel limits are absolute, so they
  // tighten or loosen with the lengths of n and r.
  const float den = Dot(n, r);
  const float num = Dot(n, o) + d;
  if (std::fabs(den) < 1e-5f) {
    if (std::fabs(num) < 1e-5f) {
      if (outT) *outT = 0.0f;
      if (outPoint) *outPoint = o;
      return 2;
    }
    return 0;
  }
  const float t = -num / den;
  if (outT) *outT = t;
  if (outPoint) *outPoint = o + r * t;
  return 1;
}

int IntersectLinePlane(const Vec3d& q, const Vec3d& n, const Vec3d& o, const Vec3d& r, double* outT,
                       Vec3d* outPoint, double e, double* outDistance) noexcept {
  const double den = Dot(n, r);
  // Measured from o to the plane, the opposite sign to the float form, hence no minus in t below.
  const double num = Dot(q - o, n);
  if (e > std::fabs(den)) {
    // Unlike the float form, the parallel case fills the outputs even when it returns 0, so the
    // caller can read the distance from the plane.
    if (outT) *outT = 0.0;
    if (outPoint) *outPoint = o;
    if (outDistance) *outDistance = std::fabs(num);
    return e > std::fabs(num) ? 2 : 0;
  }
  const double t = num / den;
  if (outT) *outT = t;
  if (outPoint) *outPoint = o + r * t;
  if (outDistance) *outDistance = 0.0;
  return 1;
}

int IntersectPlanes(const Planef& a, const Planef& b, Linef& out) noexcept {
  // For unit normals the length of c is the sine of the angle between the planes, so the limit
  // below treats sines under 1e-5 as parallel.
  const Vec3f c = Cross(a.n, b.n);
  if (Dot(c, c) < 1e-10f) {
    out.point = Vec3f(0, 0, 0);
    out.dir = Vec3f(0, 1, 0);
    out.mark = -1.0f;
    return -1;
  }
  const Vec3f dir = Div(c, Len(c));
  // From the foot of the origin on plane A, along plane A towards plane B.
  const Vec3f s = a.n * -a.d;
  // w lies in plane A at right angles to the wanted line, so walking along it from s reaches plane
  // B by the shortest way. For the planes x = 1 and y = 2, s is (1,0,0), w is (0,-1,0), t is -2
  // and the point is (1,2,0).
  const Vec3f w = Cross(a.n, dir);
  Vec3f p;
  if (IntersectLinePlane(b.n, b.d, s, w, &p, nullptr) == 0) return -1;
  out.point = p;
  out.dir = dir;
  out.mark = 0.0f;
  return 0;
}

// --- frustums -----------------------------------------------------------------

void Frustumf::FromCamera(Frustumf& out, Vec3f& used, const Vec3f& eye, const Mat3f& basis, float nearDist,
                          float farDist, float fovH, float fovV, float aspect) noexcept {
  // The order matters: each default feeds the next. With nothing given, aspect 16:9 and a vertical
  // 30 degrees lead to about 51 degrees horizontally. When both angles are given, aspect is only
  // passed back in `used` and does not shape the planes.
  if (aspect <= 0.0f) aspect = 1.7777778f;
  if (fovH <= 0.0f && fovV <= 0.0f) fovV = 0.5235988f;
  if (fovH <= 0.0f) fovH = 2.0f * std::atan(std::tan(fovV / 2.0f) * aspect);
  if (fovV <= 0.0f) fovV = 2.0f * std::atan(std::tan(fovH / 2.0f) / aspect);
  const float hx = fovH / 2.0f, hy = fovV / 2.0f;
  const Vec3f& R = basis.x;
  const Vec3f& U = basis.y;
  const Vec3f& F = basis.z;
  const float cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy);
  // The four side planes pass through the eye. Each normal is a side axis tilted by the half angle
  // towards the view direction -F, so a point straight ahead is inside all four. The rows of basis
  // must be orthonormal for the angles to hold.
  out.planes[kLeft] = Planef::FromNormalAndPoint(R * cx - F * sx, eye);
  out.planes[kRight] = Planef::FromNormalAndPoint(R * -cx - F * sx, eye);
  out.planes[kBottom] = Planef::FromNormalAndPoint(U * cy - F * sy, eye);
  out.planes[kTop] = Planef::FromNormalAndPoint(U * -cy - F * sy, eye);
  out.planes[kNear] = Planef::FromNormalAndPoint(-F, eye - F * nearDist);
  out.planes[kFar] = Planef::FromNormalAndPoint(F, eye - F * farDist);
  used = Vec3f(fovH, fovV, aspect);
}

int Frustumf::GetCorner(const Frustumf& f, bool right, bool top, bool nearSide, Vec3f& out) noexcept {
  const Planef& a = f.planes[right ? kRight : kLeft];
  const Planef& b = f.planes[top ? kTop : kBottom];
  const Planef& c = f.planes[nearSide ? kNear : kFar];
  Linef line;
  if (IntersectPlanes(a, b, line) != 0) return -1;
  Vec3f p;
  // Code 2, a line lying in the near or far plane, also fails because it names no single corner.
  // out is written only on success.
  if (IntersectLinePlane(c.n, c.d, line.point, line.dir, &p, nullptr) != 1) return -1;
  out = p;
  return 0;
}

// Tries all 20 triples of planes and keeps the points that no other plane cuts off. Where more
// than three planes meet, the same point can be stored once per triple.
int Frustumf::GetVertices(const Planef planes[6], Vec3f out[8], std::uint64_t* mask) noexcept {
  int count = 0;
  std::uint64_t bits = 0;
  for (int k = 0; k <= 3 && count < 8; ++k) {
    for (int m = k + 1; m <= 4 && count < 8; ++m) {
      Linef line;
      if (IntersectPlanes(planes[k], planes[m], line) != 0) continue;
      for (int c = m + 1; c <= 5 && count < 8; ++c) {
        Vec3f p;
        if (IntersectLinePlane(planes[c].n, planes[c].d, line.point, line.dir, &p, nullptr) != 1) continue;
        bool inside = true;
        // The three planes that made p are left out, since rounding could put p slightly outside
        // them.
        for (int o = 0; o < 6 && inside; ++o)
          if (o != k && o != m && o != c && planes[o].SignedDistance(p) < 0.0f) inside = false;
        if (!inside) continue;
        out[count] = p;
        // Eight vertices of one byte each just fill the 64-bit mask. Planes 0, 2 and 4 give 1 + 4
        // + 16 = 0x15, which becomes 0x1500 for vertex 1.
        bits |= static_cast<std::uint64_t>((1u << k) | (1u << m) | (1u << c)) << (8 * count);
        ++count;
      }
    }
  }
  if (mask) *mask = bits;
  return count;
}

FrustumVerticesAndEdges Frustumf::GetVerticesAndEdges(const Planef planes[6], FrustumVerticesAndEdges& result,
                                                      Vec3f points[8], std::int32_t edges[12][2],
                                                      std::uint64_t* mask) noexcept {
  std::uint64_t bits = 0;
  result.vertexCount = GetVertices(planes, points, &bits);
  result.edgeCount = 0;
  for (int j = 0; j < result.vertexCount && result.edgeCount < 12; ++j) {
    const unsigned bj = static_cast<unsigned>((bits >> (8 * j)) & 0xFF);
    for (int k = j + 1; k < result.vertexCount && result.edgeCount < 12; ++k) {
      const unsigned bk = static_cast<unsigned>((bits >> (8 * k)) & 0xFF);
      // Vertices joined by an edge share the two planes that form it: 0x15 and 0x25 have 0x05 in
      // common, the edge along left and bottom.
      if (std::popcount(bj & bk) != 2) continue;
      edges[result.edgeCount][0] = j;
      edges[result.edgeCount][1] = k;
      ++result.edgeCount;
    }
  }
  if (mask) *mask = bits;
  return result;
}

Frustumf& Frustumf::Scaled(const Frustumf& src, Frustumf& out, const Vec3f& p, float s) noexcept {
  out = src;
  // The new distance of p is D + (s - 1)D = sD, while the normals stay. With D = 1, d = 1 and s =
  // 2, d becomes 2. The old d is read before it is replaced, so src and out may be the same
  // object.
  for (Planef& pl : out.planes) pl.d = pl.d + (s - 1.0f) * pl.SignedDistance(p);
  return out;
}

bool Frustumf::IsBox(const Frustumf& f, float tolerance) noexcept {
  // Relies on Side numbering opposite planes as neighbours: 0/1, 2/3, 4/5.
  for (int i = 0; i < 6; i += 2) {
    const float d = Dot(f.planes[i].n, f.planes[i + 1].n);
    // Written as a negated range so that a NaN product also returns false.
    if (!(d >= -1.0f - tolerance && d <= -1.0f + tolerance)) return false;
  }
  return true;
}

Vec3f& Frustumf::GetViewRay(const Frustumf& f, float a, float b, bool topDown, Vec3f& out) noexcept {
  const float bb = topDown ? b : 1.0f - b;
  // u runs from the left plane's normal at a = 0 to the reversed right normal at a = 1, and v does
  // the same from top to bottom. The ray is perpendicular to both, so at a = 0 it lies in the left
  // plane.
  const Vec3f u = f.planes[kLeft].n * (1.0f - a) - f.planes[kRight].n * a;
  const Vec3f v = f.planes[kTop].n * (1.0f - bb) - f.planes[kBottom].n * bb;
  const Vec3f w = Cross(u, v);
  // The tiny term turns a zero cross product into a zero ray instead of NaN, and is lost in
  // rounding at ordinary lengths.
  out = Div(w, Len(w) + 1e-18f);
  return out;
}

// --- bases --------------------------------------------------------------------

Vec3f& NormalizeInPlace(Vec3f& v) noexcept {
  v = Div(v, Len(v));
  return v;
}

namespace {
// Dividing by the squared length means onto need not be unit, but it must not be zero.
Vec3f WithoutProjection(const Vec3f& v, const Vec3f& onto) noexcept {
  return v - onto * (Dot(v, onto) / Dot(onto, onto));
}
}  // namespace

// k must not be negative. With k = 1 the roles are a = y, b = z, c = x, and y x z = x keeps the
// basis right-handed.
void OrthonormalizeBasis(Vec3f& x, Vec3f& y, Vec3f& z, int k) noexcept {
  Vec3f* axes[3] = {&x, &y, &z};
  Vec3f& a = *axes[k % 3];
  Vec3f& b = *axes[(k + 1) % 3];
  Vec3f& c = *axes[(k + 2) % 3];
  const Vec3f bEntry = b, cEntry = c;
  a = WithoutProjection(WithoutProjection(a, bEntry), cEntry);
  NormalizeInPlace(a);
  // a is already perpendicular to cEntry, so removing cEntry last does not spoil b's right angle
  // to a. Both end up perpendicular to cEntry, so the final cross product lies along the entry
  // direction of c, up to sign: that axis keeps its line while the other two turn.
  b = WithoutProjection(WithoutProjection(b, a), cEntry);
  NormalizeInPlace(b);
  c = Cross(a, b);
}

void OrthonormalizeMatrixRows(Mat4f& m, int k) noexcept {
  Vec3f x = m.x.GetXYZ(), y = m.y.GetXYZ(), z = m.z.GetXYZ();
  OrthonormalizeBasis(x, y, z, k);
  m.SetXAxis(x);
  m.SetYAxis(y);
  m.SetZAxis(z);
}

// --- segments -----------------------------------------------------------------

namespace {

// The closest points of P0 + sU and Q0 + tV (s, t in [0, 1]), w = P0 - Q0, in double.
// Every "small" is judged against the segments' own sizes, never against a fixed
// number: a capsule a few thousandths of a unit long has products of its lengths far
// below any absolute threshold, and zeroing them moved its closest point by its whole
// length (false one way round, true the other).
//   - a segment whose squared length is below 1e-14 of the other's is a point: the
//     other's closest parameter to it (its error is at most its own length, 1e-7 of
//     the other's);
//   - lines whose determinant a c - b^2 (|U|^2 |V|^2 sin^2) is below 1e-14 of a c are
//     parallel (sin below 1e-7): s = 0, then t, then s again where t was clamped,
//     which is exact for parallel segments.
void ClosestParams(const Vec3d& U, const Vec3d& V, const Vec3d& w, double& s, double& t) noexcept {
  constexpr double kRel = 1e-14;
  const double a = Dot(U, U), b = Dot(U, V), c = Dot(V, V), d = Dot(U, w), e = Dot(V, w);
  // NaN fails the first comparison and becomes 0.
  auto clamp01 = [](double x) { return x > 0 ? (x < 1 ? x : 1.0) : 0.0; };
  // The negated test also catches two zero-length segments, where 0 > 0 is false.
  if (!(c > kRel * a)) {
    // The second is a point (both are, when a is 0 too).
    t = 0;
    s = a > 0 ? clamp01(-d / a) : 0.0;
    return;
  }
  if (!(a > kRel * c)) {
    s = 0;
    t = clamp01(e / c);
    return;
  }
  const double D = a * c - b * b;
  double sN, sD, tN, tD;
  if (!(D > kRel * a * c)) {
    sN = 0;
    sD = 1;
    tN = e;
    tD = c;
  } else {
    // The unclamped solution is s = sN / D and t = tN / D. Numerators stay apart from denominators
    // so the range checks need no division. For U = (2,0,0), V = (0,2,0) and w = (-1,1,-3), both
    // numerators are 8 and D is 16, so s = t = 0.5.
    sN = b * e - c * d;
    tN = a * e - b * d;
    sD = tD = D;
    if (sN < 0) {
      sN = 0;
      // Once s is fixed at an end, t must be solved again for that end: e / c for s = 0, and (e +
      // b) / c for s = 1 below.
      tN = e;
      tD = c;
    } else if (sN > sD) {
      sN = sD;
      tN = e + b;
      tD = c;
    }
  }
  // With t now fixed at an end, the best s is x / a. The cases hold it to 0..1, where sN = sD
  // stands for 1.
  auto pickS = [&](double x) {
    if (x < 0) sN = 0;
    else if (x > a) sN = sD;
    else {
      sN = x;
      sD = a;
    }
  };
  if (tN < 0) {
    tN = 0;
    pickS(-d);
  } else if (tN > tD) {
    tN = tD;
    pickS(-d + b);
  }
  s = clamp01(sN / sD);
  t = clamp01(tN / tD);
}

template <class T>
yq::TVector3<T>& ClosestOnSegment(yq::TVector3<T>& out, const yq::TVector3<T>& a, const yq::TVector3<T>& b,
                                  const yq::TVector3<T>& p) noexcept {
  const yq::TVector3<T> ab = b - a;
  // The floor keeps coincident end points from dividing by zero; ab is then zero and the first
  // test below returns b.
  const T t = Dot(p - a, ab) / std::max(Dot(ab, ab), T(1e-9));
  const yq::TVector3<T> q = a + ab * t;
  // Clamps by comparing q with the ends: a = (0,0,0), b = (10,0,0) and p = (14,3,0) give t = 1.4,
  // which lies beyond b, so b is returned.
  if (Dot(q - b, ab) >= 0) out = b;
  else if (Dot(q - a, ab) <= 0) out = a;
  else out = q;
  return out;
}

}  // namespace

Vec3d& ClosestPointsSegmentSegment(Vec3d& c1, const Vec3d& p0, const Vec3d& p1, const Vec3d& q0, const Vec3d& q1,
                                   Vec3d* c2) noexcept {
  const Vec3d U = p1 - p0, V = q1 - q0, w = p0 - q0;
  double s, t;
  ClosestParams(U, V, w, s, t);
  // c1 is stored before q0 is read for c2, so c1 must not be the same object as q0 when c2 is
  // asked for.
  c1 = p0 + U * s;
  if (c2) *c2 = q0 + V * t;
  return c1;
}

float SegmentSegmentDistSq(const Vec3f& p, const Vec3f& u, float lu, const Vec3f& q, const Vec3f& v, float lv,
                           Vec3f& c1, Vec3f& c2) noexcept {
  // In double: in float the determinant of axes 1e-2 rad apart keeps only a few bits,
  // which cost a long pair a fifth of a unit of its distance.
  const Vec3d P(p.x, p.y, p.z), Q(q.x, q.y, q.z);
  // Scaling by the full lengths lets the solver's 0..1 range cover each whole segment.
  const Vec3d U = Vec3d(u.x, u.y, u.z) * double(lu), V = Vec3d(v.x, v.y, v.z) * double(lv);
  double s, t;
  ClosestParams(U, V, P - Q, s, t);
  const Vec3d a = P + U * s, b = Q + V * t, g = a - b;
  c1 = Vec3f(float(a.x), float(a.y), float(a.z));
  c2 = Vec3f(float(b.x), float(b.y), float(b.z));
  // Taken from the double points, not from the rounded c1 and c2.
  return float(Dot(g, g));
}

Vec3f& ClosestPointOnSegment(Vec3f& out, const Vec3f& a, const Vec3f& b, const Vec3f& p) noexcept {
  return ClosestOnSegment(out, a, b, p);
}
Vec3d& ClosestPointOnSegment(Vec3d& out, const Vec3d& a, const Vec3d& b, const Vec3d& p) noexcept {
  return ClosestOnSegment(out, a, b, p);
}

// --- capsules -----------------------------------------------------------------

bool PointInQuadPrism(const Vec3d& p0, const Vec3d& p1, const Vec3d& p2, const Vec3d& p3, const Vec3d& x) noexcept {
  // N comes from the quad's own winding, so either winding works. Moving x along N changes none of
  // the products, which makes the prism endless: for a 2 x 2 quad in the xy plane, (1,1,9) is
  // inside. Points on the boundary count as inside.
  const Vec3d N = Cross(p1 - p0, p2 - p0);
  const Vec3d* loop[5] = {&p0, &p1, &p3, &p2, &p0};
  for (int i = 0; i < 4; ++i) {
    const Vec3d& a = *loop[i];
    const Vec3d& b = *loop[i + 1];
    if (Dot(Cross(b - a, x - a), N) < 0.0) return false;
  }
  return true;
}

namespace {

// Index pairs of the boundary edges; 0-3 and 1-2 are the diagonals.
constexpr int kEdges[4][2] = {{0, 1}, {1, 3}, {0, 2}, {2, 3}};

// What both capsule queries share: the widened radius, the quad plane and
// the axis point S where the capsule meets (or runs along) that plane.
struct CapsuleQuadSetup {
  double B;
  Vec3d o, r, e;
  double L;
  Vec3f n;   // quad normal, float
  float pd;  // quad plane offset, float
  int mode;  // 1 crossing, 0 parallel away, 2 parallel in the plane
  Vec3d S;

  float SignedDistanceF(const Vec3d& p) const noexcept { return Dot(n, ToF(p)) + pd; }
  // Needs r to be unit, so that the dot product is a distance along the axis.
  Vec3d AxisPointNearest(const Vec3d& p) const noexcept { return o + r * Clamp(Dot(p - o, r), 0.0, L); }
};

// false when the set-up alone rules out any contact.
bool SetUp(const Capsule& cap, const Vec3d q[4], std::int32_t margin, bool sphereTest, CapsuleQuadSetup& s) noexcept {
  s.B = static_cast<double>(cap.radius) + static_cast<double>(margin);
  s.o = ToD(cap.o);
  s.r = ToD(cap.r);
  s.L = cap.length;
  s.e = s.o + s.r * s.L;
  if (sphereTest) {
    // Quick rejection with a sphere around the middle of diagonal 0-3, which encloses all four
    // corners of a rectangle.
    const Vec3d M = (q[0] + q[3]) * 0.5;
    const double qr = Len(q[0] - M);
    const Vec3d near = s.AxisPointNearest(M);
    const Vec3d dm = near - M;
    if ((s.B + qr) * (s.B + qr) < Dot(dm, dm)) return false;
  }
  // The differences are taken in double before rounding, which keeps small quads accurate far from
  // the origin.
  const Vec3f nn = Cross(ToF(q[1] - q[0]), ToF(q[2] - q[0]));
  s.n = Div(nn, Len(nn));
  s.pd = -Dot(s.n, ToF(q[0]));
  const Vec3d nd = ToD(s.n);
  const double den = Dot(nd, s.r);
  const double num = Dot(q[0] - s.o, nd);
  double t = 0.0;
  if (std::fabs(den) >= 1e-4) {
    s.mode = 1;
    // If the crossing lies beyond the segment, S becomes the end nearer to the plane. In the
    // parallel modes t stays 0 and S is the axis start.
    t = Clamp(num / den, 0.0, s.L);
  } else {
    s.mode = std::fabs(num) < 1e-4 ? 2 : 0;
  }
  s.S = s.o + s.r * t;
  // This comparison is signed and drops only axes in front of the quad; the parallel one below
  // uses the absolute distance and drops both sides.
  if (s.mode == 1 && s.B < s.SignedDistanceF(s.S)) return false;
  if (s.mode == 0 && s.B < std::fabs(num)) return false;
  return true;
}

void MakeContact(const CapsuleQuadSetup& s, double h, const Vec3d& a, const Vec3d& c, ContactPointf& out) noexcept {
  const Vec3d g = c - a;
  const double gl = Len(g);
  // Below this gap the direction from a to c is mostly rounding noise, so the branch after it
  // builds a normal from the axis instead.
  if (gl > std::max(1e-5, 0.001 * s.B)) {
    out.point = ToF(c);
    out.normal = ToF(Div(g, gl));
    out.depth = static_cast<float>(h);
    return;
  }
  // The axis passes through the quad: push out along the axis towards the
  // end that lies behind the quad's front side.
  const Vec3d nd = ToD(s.n);
  Vec3d w, end;
  if (Dot(s.r, nd) > 0.0) {
    w = -s.r;
    end = s.o;
  } else {
    w = s.r;
    end = s.e;
  }
  const double C = Len(a - end);
  // v joins the axis length behind the quad with the widened radius. For an axis along the quad
  // normal +z that reaches 2 behind with B = 1, v is (0,0,-3): moving the capsule 3 against the
  // normal leaves its rear end 1 in front.
  const Vec3d v = w * C - nd * s.B;
  const double vl = Len(v);
  out.point = ToF(a);
  out.normal = ToF(vl == 0.0 ? v : Div(v, vl));
  out.depth = static_cast<float>(vl);
}

}  // namespace

bool CapsuleOverlapsQuad(const Capsule& cap, const Vec3d q[4], std::int32_t margin, bool sphereTest) noexcept {
  CapsuleQuadSetup s;
  if (!SetUp(cap, q, margin, sphereTest, s)) return false;
  const double B2 = s.B * s.B;
  // Corners go first because they need only one clamped projection each, while an edge needs the
  // full segment solver.
  for (int i = 0; i < 4; ++i) {
    const Vec3d d = s.AxisPointNearest(q[i]) - q[i];
    if (B2 >= Dot(d, d)) return true;
  }
  for (const auto& ed : kEdges) {
    const Vec3d edge = q[ed[1]] - q[ed[0]];
    // Edges with coincident ends have no direction, and their corners were tested above.
    if (Dot(edge, edge) < 1e-20) continue;
    Vec3d c1, c2;
    ClosestPointsSegmentSegment(c1, s.o, s.e, q[ed[0]], q[ed[1]], &c2);
    const Vec3d d = c1 - c2;
    if (B2 >= Dot(d, d)) return true;
  }
  // No edge is within B at this point, so the projection of a parallel axis cannot cross the
  // boundary. It is wholly inside or wholly outside, and testing its start decides for all of it.
  if (s.mode != 1) return PointInQuadPrism(q[0], q[1], q[2], q[3], s.o);
  return s.B >= s.SignedDistanceF(s.S) && PointInQuadPrism(q[0], q[1], q[2], q[3], s.S);
}

int CapsuleQuadContact(const Capsule& cap, const Vec3d q[4], std::int32_t margin, bool sphereTest,
                       ContactPointf& out) noexcept {
  CapsuleQuadSetup s;
  if (!SetUp(cap, q, margin, sphereTest, s)) return 0;
  // Starts below zero so that a depth of 0, plain touching, can still be recorded and reported at
  // the end.
  double best = -1.0;
  Vec3d bestAxis, bestQuad;
  for (const auto& ed : kEdges) {
    const Vec3d edge = q[ed[1]] - q[ed[0]];
    if (Dot(edge, edge) < 1e-20) continue;
    Vec3d c1, c2;
    ClosestPointsSegmentSegment(c1, s.o, s.e, q[ed[0]], q[ed[1]], &c2);
    // Depth is the widened radius less the gap: B = 2 and a gap of 0.5 give 1.5. It cannot exceed
    // B, which is why an edge reaching about B ends the search.
    const double depth = s.B - Len(c1 - c2);
    if (depth > best) {
      best = depth;
      bestAxis = c1;
      bestQuad = c2;
    }
    // The axis touches this edge: take it without looking further.
    if (best >= 0.99999 * s.B && best <= 1.00001 * s.B) {
      MakeContact(s, best, bestAxis, bestQuad, out);
      return 1;
    }
  }
  if (PointInQuadPrism(q[0], q[1], q[2], q[3], s.S)) {
    const Vec3f Sf = ToF(s.S);
    // Drops S onto the quad plane. This face candidate replaces the best edge only when it is
    // strictly deeper.
    const Vec3f proj = Sf - s.n * (Dot(s.n, Sf) + s.pd);
    const double depth = s.B - Len(s.S - ToD(proj));
    if (depth > best) {
      best = depth;
      bestAxis = s.S;
      bestQuad = ToD(proj);
    }
  }
  if (best >= 0.0) {
    MakeContact(s, best, bestAxis, bestQuad, out);
    return 1;
  }
  return 0;
}

const char* Capsule::ToText(float k) const {
  // k scales the position, length and radius, but not the unit direction. head and dir must both
  // survive in the ring until the last call joins them.
  const char* head = TFmt::Cat7("o(", TFmt::Float(o.x * k, 2, false), ",", TFmt::Float(o.y * k, 2, false), ",",
                                TFmt::Float(o.z * k, 2, false), "),d(");
  const char* dir = TFmt::Cat6(TFmt::Float(r.x, 2, false), ",", TFmt::Float(r.y, 2, false), ",",
                               TFmt::Float(r.z, 2, false), "),L");
  return TFmt::Cat5(head, dir, TFmt::Float6(length * k), ",r", TFmt::Float6(radius * k));
}

bool CapsulesOverlap(const Capsule& a, const Capsule& b, float margin) noexcept {
  yq::Vec3f c1, c2;
  const float d2 = SegmentSegmentDistSq(a.o, a.r, a.length, b.o, b.r, b.length, c1, c2);
  // Comparing squares avoids a root and counts touching as overlap. The sum must not be negative,
  // since squaring drops its sign.
  const float reach = a.radius + b.radius + margin;
  return d2 <= reach * reach;
}
