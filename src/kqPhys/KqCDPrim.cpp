// Primitive pair tests: the two recorders, the boolean tests and contact operations
// between spheres, capsules, boxes, points and ray segments, and the small pair
// helpers of the object-pair collision.
#include "kqPhys/KqCDPrim.h"

#include "kqPhys/KqCDPrimDetail.h"
#include "kq_t/Geometry.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>
#include <cstdlib>
#include <new>

using yq::Vec3f;
using namespace kqcd_detail;

// --- shared values and statistics ----------------------------------------------------

namespace {
thread_local constinit ZdCDSharedValues tShared{};
thread_local constinit ZdCDContactCandidate tCandidate{};
std::atomic<std::uint32_t> gStats[ZdCDStats::kCount];
std::atomic<bool> gBoxBoxWarned{false};
}  // namespace

ZdCDSharedValues& CDShared() noexcept { return tShared; }
ZdCDContactCandidate& CDCandidate() noexcept { return tCandidate; }

void ZdCDStats::Count(Id id) noexcept {
    // A plain load and store, not a locked increment: concurrent counts may lose one,
    // which statistics can bear, and the tests stay cheap.
    if (id >= 0 && id < kCount)
        gStats[id].store(gStats[id].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
void ZdCDStats::Add(Id id, std::uint32_t n) noexcept {
    if (id >= 0 && id < kCount && n != 0)
        gStats[id].store(gStats[id].load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
std::uint32_t ZdCDStats::Get(Id id) noexcept {
    return id >= 0 && id < kCount ? gStats[id].load(std::memory_order_relaxed) : 0;
}

namespace kqcd_detail {

bool Throttle(std::atomic<std::int32_t>& countdown) noexcept {
    if (countdown.fetch_sub(1, std::memory_order_relaxed) - 1 > 0) return false;
    countdown.store(1000, std::memory_order_relaxed);
    return true;
}

void Say(const char* text) { LegacyLog().PutText(text); }

}  // namespace kqcd_detail

// --- recorders -----------------------------------------------------------------------

bool ZdVolumeCDAddSphereContact(const Vec3f& a, float ra, const Vec3f& b, float rb, ZdCDRec& rec, int orie) {
    ZdCDStats::Count(ZdCDStats::kAddSphereContact);
    const ZdCDSharedValues& sv = CDShared();
    const float p = sv.depth, d = sv.distance;
    // A pair that does not overlap (depth below 0; a touching pair's is -1e-4, from the
    // distance's offset) files nothing: the record's lists and sums hold contacts.
    if (!(p >= 0.0f) || !(d > 0.0f) || !Finite(p) || !Finite(d) || !Finite(a) || !Finite(b) || !Finite(ra) ||
        !Finite(rb))
        return false;
    const float extA = rec.extensionA, extB = rec.extensionB;
    Vec3f n, pa, pb;
    float rhoA, rhoB;
    if (orie == 0) {
        n = (b - a) / d;
        pa = a;
        rhoA = ra + extA;
        pb = b;
        rhoB = rb + extB;
    } else {
        n = (a - b) / d;
        pa = b;
        rhoA = rb + extB;
        pb = a;
        rhoB = ra + extA;
    }
    if (!Finite(n)) return false;
    if (p > rec.contactDepth) {
        rec.normal = n;
        rec.pointA = pa;
        rec.radiusA = rhoA;
        rec.pointB = pb;
        rec.radiusB = rhoB;
        if (rec.histogram.enabled) rec.histogram.Add(-n);
        float l;
        if (rec.listCapacity > 0) {
            ZdCDInfoNode* node = rec.AddContact(pa + n * rhoA, n, p);
            if (!node) {
                ++rec.contactCount;
                return true;
            }
            node->value.point2 = pb - n * rhoB;
            node->value.pair[0] = rec.pair[0];
            node->value.pair[1] = rec.pair[1];
            l = rec.deepestDepth;
        } else {
            rec.contactDepth = p;
            rec.surfacePointA = pa + n * rhoA;
            rec.centreA = pa;
            rec.radiusA2 = rhoA;
            rec.surfacePointB = pb - n * rhoB;
            rec.centreB = pb;
            rec.radiusB2 = rhoB;
            rec.pairCopy[0] = rec.pair[0];
            rec.pairCopy[1] = rec.pair[1];
            rec.normalSum = rec.normalSum + n * p;
            rec.deepestDepth = p;
            l = p;
        }
        rec.remainingSwell = CDRemainingSwell(rec.swell, l);
        ++rec.contactCount;
        return true;
    }
    // Not deeper: listed (when there is a list) and summed, never counted.
    if (rec.listCapacity > 0) {
        const Vec3f first = orie == 0 ? a + n * (ra + extA) : b + n * (rb + extA);
        const Vec3f second = orie == 0 ? b - n * (rb + extB) : a - n * (ra + extB);
        if (ZdCDInfoNode* node = rec.AddContact(first, n, p)) {
            node->value.point2 = second;
            node->value.pair[0] = rec.pair[0];
            node->value.pair[1] = rec.pair[1];
        }
        rec.normalSum = rec.normalSum + n * p;
    }
    if (rec.histogram.enabled) rec.histogram.Add(-n);
    return true;
}

int ZdCDRecordRayHit(ZdCDRec& rec, const ZdCDRaySegm& seg, float t) {
    if (!Finite(t) || !Finite(V(seg.origin)) || !Finite(V(seg.dir))) return 0;
    rec.SetNearestHit(seg, t);
    return 1;
}

// --- boolean tests ---------------------------------------------------------------------

namespace {

using yq::Vec3d;

Vec3d D3(const float* p) noexcept { return Vec3d(p[0], p[1], p[2]); }

// The part of w across the line along the unit vector e: measured this way, never as
// |w|^2 - (w.e)^2, whose two terms cancel when w is long (a float direction's length
// differs from 1 by about 1e-7, which moves this part by only that share of |w|).
Vec3d Across(const Vec3d& w, const Vec3d& e) noexcept { return w - e * w.Dot(e); }

// The end-region rejection of the segment p + s d (s from 0 to l) against the line
// through o along e. The squared distance from that line grows along the segment as
// soon as the start's offset g0 (across the line) leans along l d: the start is then
// the segment's nearest point to the line, so the other axis, on that line, is no
// nearer than it. Likewise the far end when its offset g1 still leans against l d. Both
// offsets are taken from their own point, in double, so the decision and the
// distance hold at scene scale, where the other line's origin lies far away.
// Returns true (publishing the squared distance) when that end is farther than R.
bool EndRejects(const Vec3d& p, const Vec3d& d, double l, const Vec3d& o, const Vec3d& e, double R2,
                ZdCDSharedValues& sv) noexcept {
    const Vec3d across = Across(d, e) * l;
    const Vec3d g0 = Across(p - o, e);
    if (g0.Dot(across) > 0.0) {
        const double D0 = g0.SqrLength();
        if (!(D0 > R2)) return false;
        sv.sqDistance = float(D0);
        return true;
    }
    const Vec3d g1 = g0 + across;
    if (!(g1.Dot(across) < 0.0)) return false;
    const double De = g1.SqrLength();
    if (!(De > R2)) return false;
    sv.sqDistance = float(De);
    return true;
}

}  // namespace

bool ZdVolumeCDTestCapsCaps(const Capsulef& c1, const Capsulef& c2, float swell, bool wantPoints) {
    ZdCDStats::Count(ZdCDStats::kTestCapsCaps);
    ZdCDSharedValues& sv = CDShared();
    const Vec3d p1 = D3(c1.start), d1 = D3(c1.dir), p2 = D3(c2.start), d2 = D3(c2.dir);
    const double l1 = c1.length, l2 = c2.length;
    const double R = double(c1.radius) + double(c2.radius) + double(swell), R2 = R * R;
    const Vec3d n = d1.Cross(d2);
    const double n2 = n.SqrLength();
    if (n2 < 1e-7) {
        // Parallel axes: their lines farther apart than R reject at once. Nearer, the
        // segments decide, as for any other pair: the line distance alone held two
        // capsules end to end along one line, or a long pair 1e-4 rad apart, as deep
        // as side by side.
        const double D = Across(p2 - p1, d1).SqrLength();
        sv.sqDistance = float(D);
        if (!(R2 > D)) return false;
    } else {
        const double k = (p2 - p1).Dot(n);
        if (!(k * k < n2 * R2)) {
            sv.sqDistance = float(k * k / n2);
            return false;
        }
        if (EndRejects(p1, d1, l1, p2, d2, R2, sv) || EndRejects(p2, d2, l2, p1, d1, R2, sv)) return false;
    }
    Vec3f q1, q2;
    const float sq = SegmentSegmentDistSq(V(c1.start), V(c1.dir), c1.length, V(c2.start), V(c2.dir), c2.length, q1, q2);
    sv.sqDistance = sq;
    if (wantPoints) {
        sv.closest1 = q1;
        sv.closest2 = q2;
    }
    return float(R2) > sq;
}

bool ZdVolumeCDTestPointCaps(const Vec3f& p, float margin, const Capsulef& c) {
    ZdCDStats::Count(ZdCDStats::kTestPointCaps);
    const Vec3f o = V(c.start), d = V(c.dir);
    const Vec3f a = o + d * ClampAxis((p - o).Dot(d), c.length);
    CDShared().closestAxis = a;
    const float m = margin + c.radius;
    return m * m > (p - a).SqrLength();
}

namespace {
template <class S>
bool TestSegmSphere(const ZdCDRaySegm& s, const S& sph, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestSegmSph);
    const Vec3f o = V(s.origin), d = V(s.dir), c = Centre(sph);
    const float R = swell + float(sph.radius), R2 = R * R;
    if (LineDist2(c, o, d) > R2) return false;
    const float t = ClampAxis((c - o).Dot(d), s.length);
    return R2 >= (o + d * t - c).SqrLength();
}
}  // namespace

bool ZdVolumeCDTestSegmSphf(const ZdCDRaySegm& s, const Sphere<float>& sph, float swell) {
    return TestSegmSphere(s, sph, swell);
}
bool ZdVolumeCDTestSegmSphi(const ZdCDRaySegm& s, const Sphere<int>& sph, float swell) {
    return TestSegmSphere(s, sph, swell);
}

bool ZdVolumeCDTestSphfSphi(const Sphere<float>& a, const Sphere<int>& b, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestSphiSphi);
    const float R = swell + a.radius + float(b.radius);
    const Vec3f d = Centre(a) - Centre(b);
    if (std::fabs(d.x) > R) return false;
    return R * R > d.SqrLength();
}

namespace {
template <class M>
bool TestSegmBoxT(const ZdCDRaySegm& s, const ZdCDOBB<M>& box, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestSegmBox);
    Vec3f ax[3];
    BoxAxes(box, ax);
    const Vec3f c = V(box.centre);
    const Vec3f o = ToFrame(V(s.origin) - c, ax), d = ToFrame(V(s.dir), ax);
    const Vec3f h = V(box.halfExtents) + Vec3f(swell, swell, swell);
    ZdCDContactCandidate& cand = CDCandidate();
    cand.boxCentre = c;
    cand.boxHalf = h;
    cand.segOrigin = o;
    cand.segDir = d;
    const float half = s.length * 0.5f;
    const Vec3f m = o + d * half, w = d * half;
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(m[i]) - (std::fabs(w[i]) + h[i]) <= 0.0f)) return false;
    if (std::fabs(m.y * w.z - m.z * w.y) > h.y * std::fabs(w.z) + h.z * std::fabs(w.y)) return false;
    if (std::fabs(m.x * w.z - m.z * w.x) > h.x * std::fabs(w.z) + h.z * std::fabs(w.x)) return false;
    if (std::fabs(m.x * w.y - m.y * w.x) > h.x * std::fabs(w.y) + h.y * std::fabs(w.x)) return false;
    return true;
}
}  // namespace

bool ZdVolumeCDTestSegmBox(const ZdCDRaySegm& s, const ZdCDOBBm3& box, float swell) {
    return TestSegmBoxT(s, box, swell);
}
bool ZdVolumeCDTestSegmBox(const ZdCDRaySegm& s, const ZdCDOBBm4& box, float swell) {
    return TestSegmBoxT(s, box, swell);
}
bool ZdVolumeCDTestCapsBox(const Capsulef& c, const ZdCDOBBm3& box, float swell) {
    return TestSegmBoxT(AxisOf(c), box, swell + float(CDTruncSat(c.radius)));
}
bool ZdVolumeCDTestCapsBox(const Capsulef& c, const ZdCDOBBm4& box, float swell) {
    return TestSegmBoxT(AxisOf(c), box, swell + float(CDTruncSat(c.radius)));
}

bool ZdVolumeCDTestSphereBox(const Sphere<float>& s, const ZdCDOBBm4& box, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestSphereBox);
    Vec3f ax[3];
    BoxAxes(box, ax);
    const Vec3f p = ToFrame(Centre(s) - V(box.centre), ax);
    float d2 = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float x = std::fabs(p[i]) - box.halfExtents[i];
        if (x > 0.0f) d2 += x * x;
    }
    const float R = swell + s.radius;
    return R * R >= d2;
}

bool ZdVolumeCDTestBoxBox(const ZdCDOBBm4& a, const ZdCDOBBm4& b, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestBoxBox);
    Vec3f A[3], B[3];
    BoxAxes(a, A);
    BoxAxes(b, B);
    float R[3][3], AR[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            R[i][j] = A[i].Dot(B[j]);
            AR[i][j] = std::fabs(R[i][j]);
        }
    const Vec3f T = ToFrame(V(b.centre) - V(a.centre), A);
    const float* ha = a.halfExtents;
    const float* hb = b.halfExtents;
    for (int i = 0; i < 3; ++i) {
        const float rb = hb[0] * AR[i][0] + hb[1] * AR[i][1] + hb[2] * AR[i][2];
        if (!(std::fabs(T[i]) <= ha[i] + rb + swell)) return false;
    }
    for (int j = 0; j < 3; ++j) {
        const float ra = ha[0] * AR[0][j] + ha[1] * AR[1][j] + ha[2] * AR[2][j];
        const float t = T[0] * R[0][j] + T[1] * R[1][j] + T[2] * R[2][j];
        if (!(std::fabs(t) <= ra + hb[j] + swell)) return false;
    }
    for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            const float ra = ha[i1] * AR[i2][j] + ha[i2] * AR[i1][j];
            const float rb = hb[j1] * AR[i][j2] + hb[j2] * AR[i][j1];
            const float t = T[i2] * R[i1][j] - T[i1] * R[i2][j];
            if (std::fabs(t) > ra + rb + swell) return false;
        }
    }
    return true;
}

bool ZdVolumeCDSegmSphereSpan(const Vec3f& o, const Vec3f& d, const Vec3f& c, float r, float& entry, float& exit) {
    const float l = (c - o).Dot(d);
    const float q2 = LineDist2(c, o, d);
    if (!(q2 <= r * r)) return false;
    const float s = std::sqrt(r * r - q2);
    entry = l - s;
    exit = l + s;
    return true;
}

// --- contact operations ----------------------------------------------------------------

int ZdVolumeCDIsectSphereBoxLocal(const Vec3f& p, const Sphere<float>& s, const ZdCDOBBm4& box, ZdCDRec& rec,
                                  int orie) {
    ZdCDStats::Count(ZdCDStats::kIsectSphereBox);
    const float r = s.radius;
    const float e = float(rec.swell) + r;
    const Vec3f h = V(box.halfExtents);
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(p[i]) <= h[i] + e)) return 0;
    Vec3f n;
    float m = 0.0f;
    int counted = 0, v = 0;
    float x[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = std::fabs(p[i]) - h[i];
        if (x[i] > 0.0f) {
            n[i] = (p[i] < 0.0f ? 1.0f : -1.0f) * x[i];
            ++counted;
            m += x[i] * x[i];
        } else if (i > 0 && x[i] > x[v]) {
            v = i;  // the nearest face of an inside centre; ties keep the earlier axis
        }
    }
    const float e5 = e - 0.512f;
    if (m > e5 * e5) return 0;
    Vec3f ax[3];
    BoxAxes(box, ax);
    float depth;
    if (counted) {
        const float dist = std::sqrt(m);
        depth = e - dist;
        n = n / (dist + 1e-10f);
        n = ax[0] * n.x + ax[1] * n.y + ax[2] * n.z;
    } else {
        depth = e - x[v];
        n = ax[v] * (p[v] < 0.0f ? 1.0f : -1.0f);
    }
    if (!Finite(depth) || !(depth >= 0.0f) || !Finite(n)) return 0;
    CDShared().depth = depth;
    ZdCDContactCandidate& cand = CDCandidate();
    const Vec3f c = Centre(s);
    cand.normal = n;
    cand.centre1 = c;
    cand.centre2 = V(box.centre);
    cand.surface1 = c + n * r;
    cand.surface2 = c + n * (r - depth);
    rec.TakeContact(cand, depth, orie);
    ZdCDStats::Count(ZdCDStats::kIsectSphereBoxHit);
    return 1;
}

int ZdVolumeCDIsectSphereBox(const Sphere<float>& s, const ZdCDOBBm4& box, ZdCDRec& rec, int orie) {
    Vec3f ax[3];
    BoxAxes(box, ax);
    return ZdVolumeCDIsectSphereBoxLocal(ToFrame(Centre(s) - V(box.centre), ax), s, box, rec, orie);
}

namespace {
// The hit of a line with a sphere span, from `entry` on: none beyond the limit.
int SpanHit(const ZdCDRaySegm& s, const Vec3f& c, float w, float f, ZdCDRec& rec) {
    float entry, exit;
    if (!ZdVolumeCDSegmSphereSpan(V(s.origin), V(s.dir), c, w, entry, exit)) return 0;
    if (exit < 0.0f || entry > f) return 0;
    return ZdCDRecordRayHit(rec, s, std::max(entry, 0.0f));
}
}  // namespace

int ZdVolumeCDIsectSegmCaps(const ZdCDRaySegm& s, const Capsulef& c, ZdCDRec& rec, [[maybe_unused]] int flags) {
    ZdCDStats::Count(ZdCDStats::kIsectSegmCaps);
    const Vec3f O = V(s.origin), D = V(s.dir), P = V(c.start), u = V(c.dir);
    const float w = float(rec.swell) + c.radius;
    // A capsule holding an infinity or NaN has no surface to hit (an infinite radius
    // would be hit at 0 from anywhere), and a ray of no finite length no limit to stop
    // at (a NaN one passed every comparison with it).
    if (!Finite(P) || !Finite(u) || !Finite(c.length) || !Finite(w) || !Finite(s.length)) return 0;
    const float f = std::min(s.length, rec.rayLimit);
    const float e = (O - P).Dot(u);
    const float du = D.Dot(u);
    const Vec3f endCentre = P + u * c.length;
    int hit = 0;
    if (std::fabs(du) > 0.999999f) {
        // Parallel: the end sphere on the origin's side; an origin level with the axis
        // origin takes the start sphere, as the side before it does.
        hit = SpanHit(s, e > 0.0f ? endCentre : P, w, f, rec);
    } else {
        const Vec3f Op = (O - P) - u * e, Dp = D - u * du;
        // The quarter discriminant (Op.Dp)^2 - a (|Op|^2 - w^2) taken as a w^2 - |Op x Dp|^2:
        // the same value, without the cancellation of two large squares when the ray
        // starts far from a thin capsule.
        const float a = Dp.SqrLength(), hb = Op.Dot(Dp);
        const float disc = a * w * w - Op.Cross(Dp).SqrLength();
        if (!(disc >= 0.0f)) return 0;
        const float sq = std::sqrt(disc);
        const float t0 = (-hb - sq) / a, t1 = (-hb + sq) / a;
        if (t1 < 0.0f || t0 > f) return 0;
        // An origin already inside the infinite cylinder (entry behind it) is placed by
        // its own axis coordinate: beyond an end only that end's sphere can be hit, and
        // the entry behind may lie level with the body the ray leaves.
        const float axial = t0 < 0.0f ? e : e + t0 * du;
        if (axial < 0.0f) hit = SpanHit(s, P, w, f, rec);
        else if (axial > c.length) hit = SpanHit(s, endCentre, w, f, rec);
        else hit = ZdCDRecordRayHit(rec, s, t0);  // inside the cylinder: negative entry kept
    }
    if (hit) ZdCDStats::Count(ZdCDStats::kIsectSegmCapsHit);
    return hit;
}

int ZdVolumeCDIsectSegmBox(const ZdCDRaySegm& s, const ZdCDOBBm4& box, ZdCDRec& rec) {
    ZdCDStats::Count(ZdCDStats::kIsectSegmBox);
    if (!FiniteBox(box)) return 0;
    ZdCDRaySegm limited = s;
    limited.length = std::min(s.length, rec.rayLimit);
    if (!TestSegmBoxT(limited, box, float(rec.swell))) return 0;
    const ZdCDContactCandidate& cand = CDCandidate();
    const Vec3f o = cand.segOrigin, d = cand.segDir, h = cand.boxHalf;
    for (int i = 0; i < 3; ++i) {
        const float ad = std::fabs(d[i]);
        if (ad < 0.512f) continue;
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        const float t = -(ad * o[i] + d[i] * h[i]) / (ad * d[i]);
        bool inside;
        float at = t;
        if (t <= 0.0f) {
            inside = std::fabs(o[j]) < h[j] + 0.512f && std::fabs(o[k]) < h[k] + 0.512f;
            at = 0.0f;
        } else {
            // Never beyond the segment or the nearest hit so far.
            inside = t <= limited.length && std::fabs(o[j] + t * d[j]) <= h[j] + 0.512f &&
                     std::fabs(o[k] + t * d[k]) <= h[k] + 0.512f;
        }
        if (inside) {
            const int hit = ZdCDRecordRayHit(rec, s, at);
            if (hit) ZdCDStats::Count(ZdCDStats::kIsectSegmBoxHit);
            return hit;
        }
    }
    return 0;
}

namespace {
template <class S>
int IsectSegmSphere(const ZdCDRaySegm& s, const S& sph, ZdCDRec& rec) {
    ZdCDStats::Count(ZdCDStats::kIsectSegmSph);
    const Vec3f O = V(s.origin), D = V(s.dir), C = Centre(sph);
    const float R = float(rec.swell) + float(sph.radius), R2 = R * R;
    if (!Finite(C) || !Finite(R2)) return 0;  // an infinite radius is hit at 0 from anywhere
    const float l = (C - O).Dot(D);
    const float q2 = LineDist2(C, O, D);
    if (!(q2 <= R2)) return 0;
    const float sq = std::sqrt(std::fabs(R2 - q2));
    if (l + sq < 0.0f) return 0;
    if (!(l - sq <= std::min(s.length, rec.rayLimit))) return 0;
    if (!ZdCDRecordRayHit(rec, s, std::max(l - sq, 0.0f))) return 0;
    rec.ray = s;
    // Flagged 1 for either sphere kind: the float operation is the integer one's twin.
    rec.hitSphereFlag = 1;
    rec.hitSphere[0] = C.x;
    rec.hitSphere[1] = C.y;
    rec.hitSphere[2] = C.z;
    rec.hitSphere[3] = R;
    rec.hitOffset = rec.surfacePointB - C;
    ZdCDStats::Count(ZdCDStats::kIsectSegmSphHit);
    return 1;
}
}  // namespace

int ZdVolumeCDIsectSegmSphi(const ZdCDRaySegm& s, const Sphere<int>& sph, ZdCDRec& rec, [[maybe_unused]] int flags) {
    return IsectSegmSphere(s, sph, rec);
}
int ZdVolumeCDIsectSegmSphf(const ZdCDRaySegm& s, const Sphere<float>& sph, ZdCDRec& rec,
                            [[maybe_unused]] int flags) {
    return IsectSegmSphere(s, sph, rec);
}

int _ZdVolumeCDCapsBoxIsect(const Capsulef&, const ZdCDOBBm4&, ZdCDRec&, int) {
    Say("_ZdVolumeCDCapsBoxIsect not implemented yet!\n");
    return 0;
}

int _ZdVolumeCDBoxBoxIsect(const ZdCDOBBm4&, const ZdCDOBBm4&, ZdCDRec&, int) {
    if (!gBoxBoxWarned.exchange(true)) Say("_ZdVolumeCDBoxBoxIsect approximated by capsules!\n");
    return 0;
}

// --- pair helpers of the object-pair collision ----------------------------------------------

bool ZdVolumeCDTestSphiSphi(const Sphere<int>& a, const Sphere<int>& b, std::int32_t swell) {
    ZdCDStats::Count(ZdCDStats::kTestSphiSphi);
    return ZdVolumeCDOverlapSphiSphi(a, b, swell);
}

bool ZdVolumeCDTestSphiSphiFast(const Sphere<int>& a, const Sphere<int>& b, std::int32_t swell) {
    const std::int64_t S = std::int64_t(a.radius) + b.radius + swell;
    for (int k = 0; k < 3; ++k)
        if (std::llabs(std::int64_t(a.centre[k]) - b.centre[k]) > S) return false;
    return ZdVolumeCDTestSphiSphi(a, b, swell);
}

bool ZdVolumeCDTestPointCapsFast(const Vec3f& p, float margin, const Capsulef& c) {
    const float reach = c.length + c.radius + margin;
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(p[k] - c.start[k]) <= reach)) return false;
    return ZdVolumeCDTestPointCaps(p, margin, c);
}

bool ZdVolumeCDTestCapsSphi(const Capsulef& c, const Sphere<int>& s, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestPointCaps);
    const Vec3f o = V(c.start), d = V(c.dir), p = Centre(s);
    const Vec3f a = o + d * ClampAxis((p - o).Dot(d), c.length);
    CDShared().closestAxis = a;
    const float R = float(s.radius) + swell + c.radius;
    return (a - p).SqrLength() < R * R;
}

bool ZdVolumeCDTestCapsSphiFast(const Capsulef& c, const Sphere<int>& s, float swell) {
    return ZdVolumeCDTestPointCapsFast(Centre(s), float(s.radius) + swell, c);
}
bool ZdVolumeCDTestSphiCaps(const Sphere<int>& s, const Capsulef& c, float swell) {
    return ZdVolumeCDTestCapsSphiFast(c, s, swell);
}
bool ZdVolumeCDTestSphfCaps(const Sphere<float>& s, const Capsulef& c, float swell) {
    return ZdVolumeCDTestPointCapsFast(Centre(s), s.radius + swell, c);
}
bool ZdVolumeCDTestPointCapsSwell(const Vec3f& p, const Capsulef& c, float swell) {
    return ZdVolumeCDTestPointCapsFast(p, swell, c);
}
bool ZdVolumeCDTestSphiBox(const Sphere<int>& s, const ZdCDOBBm4& box, float swell) {
    return ZdVolumeCDTestSphereBox(ToFloat(s), box, swell);
}
bool ZdVolumeCDTestBoxSphi(const ZdCDOBBm4& box, const Sphere<int>& s, float swell) {
    return ZdVolumeCDTestSphereBox(ToFloat(s), box, swell);
}

bool ZdVolumeCDTestPointBox(const Vec3f& p, const ZdCDOBBm4& box, float swell) {
    const Vec3f d = p - V(box.centre);
    float reach = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float r = swell + box.halfExtents[i];
        reach += r * r;
    }
    if (d.SqrLength() > reach) return false;
    Vec3f ax[3];
    BoxAxes(box, ax);
    const Vec3f q = ToFrame(d, ax);
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(q[i]) < box.halfExtents[i])) return false;
    return true;
}

bool ZdVolumeCDTestCapsCapsBounded(const Capsulef& c1, const Capsulef& c2, float swell, bool wantPoints) {
    const Vec3f m1 = V(c1.start) + V(c1.dir) * (c1.length * 0.5f);
    const Vec3f m2 = V(c2.start) + V(c2.dir) * (c2.length * 0.5f);
    const float R = c1.radius + c2.radius + swell + (c1.length + c2.length) * 0.5f;
    if (!((m1 - m2).SqrLength() < R * R)) return false;
    return ZdVolumeCDTestCapsCaps(c1, c2, swell, wantPoints);
}

bool ZdVolumeCDTestSegmCaps(const ZdCDRaySegm& s, const Capsulef& c, float swell) {
    return ZdVolumeCDTestCapsCapsBounded(c, AsCapsule(s), swell, false);
}

namespace {
// Shared distance and depth of two spheres at squared distance d2 (the 1e-4 keeps
// the normal defined for coincident centres), then the recorder.
int SphereContactAt(const Vec3f& a, float ra, const Vec3f& b, float rb, float S, float d2, ZdCDRec& rec, int orie) {
    ZdCDSharedValues& sv = CDShared();
    sv.distance = std::sqrt(d2) + 0.0001f;
    sv.depth = S - sv.distance;
    if (!ZdVolumeCDAddSphereContact(a, ra, b, rb, rec, orie)) return 0;
    ZdCDStats::Count(ZdCDStats::kIsectSphSphHit);
    return 1;
}
int SphereContact(const Vec3f& a, float ra, const Vec3f& b, float rb, float S, ZdCDRec& rec, int orie) {
    ZdCDStats::Count(ZdCDStats::kIsectSphSph);
    const float d2 = (a - b).SqrLength();
    if (!(d2 <= S * S)) return 0;
    return SphereContactAt(a, ra, b, rb, S, d2, rec, orie);
}
}  // namespace

int ZdVolumeCDIsectSphiSphiOverlapping(const Sphere<int>& a, const Sphere<int>& b, ZdCDRec& rec, int orie) {
    // ZdVolumeCDIsectSphiSphi's steps after its tests, which the caller's overlap test
    // (the same sums and comparisons) has passed.
    const std::int64_t S = std::int64_t(rec.swell) + a.radius + b.radius;
    ZdCDStats::Count(ZdCDStats::kIsectSphSph);
    const Vec3f A = Centre(a), B = Centre(b);
    return SphereContactAt(A, float(a.radius), B, float(b.radius), float(S), (A - B).SqrLength(), rec, orie);
}

int ZdVolumeCDIsectSphiSphi(const Sphere<int>& a, const Sphere<int>& b, ZdCDRec& rec, int orie) {
    const std::int64_t S = std::int64_t(rec.swell) + a.radius + b.radius;
    if (std::llabs(std::int64_t(a.centre[0]) - b.centre[0]) > S) return 0;
    return SphereContact(Centre(a), float(a.radius), Centre(b), float(b.radius), float(S), rec, orie);
}

int ZdVolumeCDIsectSphfSphi(const Sphere<float>& a, const Sphere<int>& b, ZdCDRec& rec, int orie) {
    const float S = float(rec.remainingSwell) + a.radius + float(b.radius);
    if (!(std::fabs(a.centre[0] - float(b.centre[0])) <= S)) return 0;
    return SphereContact(Centre(a), a.radius, Centre(b), float(b.radius), S, rec, orie);
}

int ZdVolumeCDIsectSphiSphf(const Sphere<int>& a, const Sphere<float>& b, ZdCDRec& rec, int orie) {
    const float S = float(rec.swell) + float(a.radius) + b.radius;
    return SphereContact(Centre(a), float(a.radius), Centre(b), b.radius, S, rec, orie);
}

int ZdVolumeCDIsectCapsCaps(const Capsulef& c1, const Capsulef& c2, ZdCDRec& rec, int orie) {
    if (!ZdVolumeCDTestCapsCapsBounded(c1, c2, float(rec.swell), true)) return 0;
    ZdCDSharedValues& sv = CDShared();
    sv.distance = std::sqrt(sv.sqDistance) + 1e-8f;
    sv.depth = c1.radius + c2.radius + float(rec.swell) - sv.distance;
    return ZdVolumeCDAddSphereContact(sv.closest1, c1.radius, sv.closest2, c2.radius, rec, orie) ? 1 : 0;
}

int ZdVolumeCDIsectSphfCaps(const Vec3f& p, float x, const Capsulef& c, ZdCDRec& rec, int orie) {
    ZdCDStats::Count(ZdCDStats::kIsectSphfCaps);
    // A length of no finite value clamps nothing: the capsule would be its whole line.
    if (!Finite(c.length)) return 0;
    const Vec3f o = V(c.start), d = V(c.dir);
    const Vec3f a = o + d * ClampAxis((p - o).Dot(d), c.length);
    ZdCDSharedValues& sv = CDShared();
    sv.closestAxis = a;
    const float gate = float(rec.remainingSwell) + x + c.radius;
    const float d2 = (p - a).SqrLength();
    if (!(d2 < gate * gate)) return 0;
    sv.distance = std::sqrt(d2) + 1e-8f;
    sv.depth = x + c.radius + float(rec.swell) - sv.distance;
    if (!ZdVolumeCDAddSphereContact(p, x, a, c.radius, rec, orie)) return 0;
    ZdCDStats::Count(ZdCDStats::kIsectSphfCapsHit);
    return 1;
}

int ZdVolumeCDIsectSphfCapsFast(const Vec3f& p, float x, const Capsulef& c, ZdCDRec& rec, int orie) {
    if (!ZdVolumeCDTestPointCapsFast(p, float(rec.remainingSwell) + x, c)) return 0;
    return ZdVolumeCDIsectSphfCaps(p, x, c, rec, orie);
}

int ZdVolumeCDIsectSegmCapsBounded(const ZdCDRaySegm& s, const Capsulef& c, ZdCDRec& rec, int flags) {
    if (!ZdVolumeCDTestCapsCapsBounded(c, AsCapsule(s), float(rec.swell), false)) return 0;
    return ZdVolumeCDIsectSegmCaps(s, c, rec, flags);
}

int ZdVolumeCDIsectBoxSphi(const ZdCDOBBm4& box, const Sphere<int>& s, ZdCDRec& rec, int orie) {
    return ZdVolumeCDIsectSphereBox(ToFloat(s), box, rec, 1 - orie);
}

int ZdVolumeCDIsectPointSphf(const Vec3f& P, const Vec3f& C, float r, ZdCDRec& rec, int orie) {
    ZdCDStats::Count(ZdCDStats::kIsectPointSphf);
    if (!Finite(P) || !Finite(C) || !Finite(r)) return 0;
    const float R = float(rec.swell) + r;
    const float d2 = (P - C).SqrLength();
    if (!(d2 <= R * R)) return 0;
    const float distance = std::sqrt(d2) + 1e-5f;
    const float depth = R - distance;
    if (!(depth > rec.deepestDepth) || !(depth >= 0.0f)) return 0;
    rec.contactDepth = rec.deepestDepth = depth;
    RecordFaceLikeContact(rec, depth);
    const Vec3f n = orie == 0 ? (C - P) / distance : (P - C) / distance;
    rec.normal = n;
    rec.normalSum = rec.normalSum + n * depth;
    if (orie == 0) {
        rec.pointA = P;
        rec.pointB = C;
        rec.surfacePointA = P;
        rec.surfacePointB = C - n * r;
    } else {
        rec.pointA = C;
        rec.pointB = P;
        rec.surfacePointA = C + n * r;
        rec.surfacePointB = P;
    }
    ++rec.contactCount;
    rec.pairCopy[0] = rec.pair[0];
    rec.pairCopy[1] = rec.pair[1];
    ZdCDStats::Count(ZdCDStats::kIsectPointSphfHit);
    return 1;
}

// --- debug list --------------------------------------------------------------------------

namespace {
std::int32_t Append(std::vector<CDDebugPrimitive>& items, const CDDebugPrimitive& p) {
    try {
        items.push_back(p);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return std::int32_t(items.size()) - 1;
}
}  // namespace

std::int32_t CDDebugList::AddSphere(const Sphere<int>& s, const float colour[4], std::int16_t colourIndex, bool flag) {
    CDDebugPrimitive p;
    p.kind = CDDebugPrimitive::kSphere;
    p.flags = flag ? 1 : 0;
    p.colourIndex = colourIndex == -1 ? std::int16_t(3) : colourIndex;
    for (int k = 0; k < 4; ++k) p.colour[k] = colour[k];
    p.sphere[0] = float(s.centre[0]);
    p.sphere[1] = float(s.centre[1]);
    p.sphere[2] = float(s.centre[2]);
    p.sphere[3] = float(s.radius);
    return Append(items, p);
}

std::int32_t CDDebugList::AddBox(const std::int32_t lo[3], const std::int32_t hi[3], const float colour[4], bool flagA,
                                 bool flagB) {
    CDDebugPrimitive p;
    p.kind = CDDebugPrimitive::kBox;
    p.flags = std::uint8_t((flagA ? 1 : 0) | (flagB ? 2 : 0));
    p.colourIndex = -1;
    for (int k = 0; k < 4; ++k) p.colour[k] = colour[k];
    for (int k = 0; k < 3; ++k) {
        p.extra[k] = float(lo[k]);
        p.extra[3 + k] = float(hi[k]);
    }
    return Append(items, p);
}
