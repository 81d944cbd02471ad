// Primitives against planar faces of a hierarchy, and against voxel spheres.
//
// The float sphere is the real face test; the integer sphere is converted to it; a
// capsule is approximated by its two end spheres; the ray and the point have their own
// tests; boxes, point contacts and face pairs are stubs that report themselves.
#include "kqPhys/KqCDFace.h"

#include "kqPhys/KqCDPrim.h"

#include "kqPhys/KqCDPrimDetail.h"

#include <algorithm>
#include <atomic>
#include <cmath>

using yq::Vec3f;
using namespace kqcd_detail;

namespace {

// Which part of the face lies nearest in the plane; the index names a vertex or an edge and means
// nothing for the interior.
enum class Region { kInterior, kVertex, kEdge };
struct Feature {
    Region region = Region::kInterior;
    int index = 0;
};

// Whether x lies outside edge i (on the side away from the face's interior).
bool Outside(const _ZdvFacef32& f, int i, const Vec3f& x) noexcept {
    // With normal (0,0,1) and edge (1,0,0) from the origin, the point (0,1,0) gives +1 and is
    // outside, so the interior lies on the negative side. A point exactly on the edge gives 0 and
    // counts as inside.
    return V(f.normal).Dot(V(f.e[i]).Cross(x - V(f.v[i]))) > 0.0f;
}
// The signed value behind Outside. It is a distance only when normal and edge have unit length,
// which the comparisons with a swell rely on.
float EdgeValue(const _ZdvFacef32& f, int i, const Vec3f& x) noexcept {
    return V(f.normal).Dot(V(f.e[i]).Cross(x - V(f.v[i])));
}

// The edge tests run in this fixed order; a point outside two edges that do not meet
// is classified by the first rule that fires.
Feature Classify(const _ZdvFacef32& f, const Vec3f& x) noexcept {
    // Edge i runs from vertex i to vertex i + 1, so a point outside two neighbouring edges belongs
    // to the vertex they share: edges 0 and 1 give vertex 1, edges 0 and k - 1 give vertex 0.
    // Three corners are assumed unless the count is 4.
    const int k = f.VertexCount();
    if (Outside(f, 0, x)) {
        if (Outside(f, 1, x)) return {Region::kVertex, 1};
        if (Outside(f, k - 1, x)) return {Region::kVertex, 0};
        return {Region::kEdge, 0};
    }
    if (Outside(f, 1, x)) {
        if (Outside(f, 2, x)) return {Region::kVertex, 2};
        return {Region::kEdge, 1};
    }
    if (Outside(f, 2, x)) {
        if (k == 4 && Outside(f, 3, x)) return {Region::kVertex, 3};
        return {Region::kEdge, 2};
    }
    if (k == 4 && Outside(f, 3, x)) return {Region::kEdge, 3};
    return {};
}

// A cleared bit takes the feature out of sphere contacts and tests; the interior has no such bit
// and always takes part.
bool VertexOn(const _ZdvFacef32& f, int i) noexcept { return (f.flags & (_ZdvFacef32::kVertexBit << i)) != 0; }
bool EdgeOn(const _ZdvFacef32& f, int i) noexcept { return (f.flags & (_ZdvFacef32::kEdgeBit << i)) != 0; }

// One countdown for each unsupported pair, so a frequent message does not hold back another. They
// are atomic because they are shared by all callers.
std::atomic<std::int32_t> gCapsFaceIsect{0}, gPointFaceIsect{0}, gBoxFaceIsect{0}, gFaceFaceIsect{0};
std::atomic<std::int32_t> gCapsFaceTest{0}, gBoxFaceTest{0}, gFaceFaceTest{0};

void Throttled(std::atomic<std::int32_t>& countdown, const char* text) {
    if (Throttle(countdown)) Say(text);
}

}  // namespace

// --- contacts --------------------------------------------------------------------------

int ZdVolumeCDIsect(const Sphere<float>& s, const _ZdvFacef32& f, ZdCDRec& rec, int orie) {
    ZdCDStats::Count(ZdCDStats::kIsectFace);
    const Vec3f C = Centre(s), n = V(f.normal);
    const float r = s.radius;
    // The swell widens the sphere, so contacts begin before the surfaces meet: radius 2 and swell
    // 1 reach 3 units from the plane.
    const float R = float(rec.swell) + r;
    const float dist = n.Dot(C - V(f.v[0]));
    // Written as a negated range so that a NaN distance is refused as well.
    if (!(dist >= 0.0f && dist < R)) return 0;  // behind the plane never touches
    const Feature ft = Classify(f, C);
    Vec3f Q;
    if (ft.region == Region::kVertex) {
        // A disabled vertex ends the test; the neighbouring edges are not tried instead.
        if (!VertexOn(f, ft.index)) return 0;
        Q = V(f.v[ft.index]);
    } else if (ft.region == Region::kEdge) {
        const int i = ft.index, j = (i + 1) % f.VertexCount();
        if (!EdgeOn(f, i)) return 0;
        const Vec3f E = V(f.e[i]), Vi = V(f.v[i]), Vj = V(f.v[j]);
        // For a unit edge the squared cross product is the squared distance from the centre to the
        // edge's line, so no root is needed.
        if (!(E.Cross(C - Vi).SqrLength() < R * R)) return 0;
        const float t = E.Dot(C - Vi);
        // The nearest point is clamped to the edge. On an edge of length 2, a centre projecting to
        // 2.5 lies 0.5 past Vj and takes Vj.
        if (t <= 0.0f) Q = Vi;
        else if (E.Dot(C - Vj) > 0.0f) Q = Vj;
        else Q = Vi + E * t;
    }
    if (ft.region != Region::kInterior) {
        // The face's point goes in as the first body and the sphere as the second, the reverse of
        // this call, hence the flipped orientation.
        const int hit = ZdVolumeCDIsectPointSphf(Q, C, r, rec, 1 - orie);
        if (hit) ZdCDStats::Count(ZdCDStats::kIsectFaceHit);
        return hit;
    }
    // Interior: the foot of the centre on the plane, recorded as the point contact does.
    Q = C - n * dist;
    const float depth = R - dist;
    // An interior contact is recorded only when deeper than the deepest so far; one of equal depth
    // is dropped. The negated comparison also stops a NaN before anything in rec changes.
    if (!(depth > rec.deepestDepth) || !Finite(depth) || !Finite(Q) || !Finite(n)) return 0;
    rec.contactDepth = rec.deepestDepth = depth;
    RecordFaceLikeContact(rec, depth);
    // The centre is on the normal's side, so this points from body A to body B either way: orie 0
    // makes the sphere A, orie 1 the face.
    const Vec3f N = orie == 1 ? n : -n;
    rec.normal = N;
    // Weighted by depth, so deeper contacts pull the summed direction harder.
    rec.normalSum = rec.normalSum + N * depth;
    const Vec3f surfaceOfSphere = C - n * r;
    if (orie == 0) {
        rec.pointA = C;
        rec.surfacePointA = surfaceOfSphere;
        rec.pointB = Q;
        rec.surfacePointB = Q;
    } else {
        rec.pointA = Q;
        rec.surfacePointA = Q;
        rec.pointB = C;
        rec.surfacePointB = surfaceOfSphere;
    }
    rec.pairCopy[0] = rec.pair[0];
    rec.pairCopy[1] = rec.pair[1];
    ++rec.contactCount;
    ZdCDStats::Count(ZdCDStats::kIsectFaceHit);
    return 1;
}

int ZdVolumeCDIsect(const Sphere<int>& s, const _ZdvFacef32& f, ZdCDRec& rec, int orie) {
    return ZdVolumeCDIsect(ToFloat(s), f, rec, orie);
}

int ZdVolumeCDIsect(const Capsulef& c, const _ZdvFacef32& f, ZdCDRec& rec, int orie) {
    Sphere<float> a{{c.start[0], c.start[1], c.start[2]}, c.radius};
    const Vec3f end = V(c.start) + V(c.dir) * c.length;
    Sphere<float> b{{end.x, end.y, end.z}, c.radius};
    // Both ends are tested even if the first one hits, since each may add its own contact to rec.
    // The result is still 0 or 1, not a count.
    const int hitA = ZdVolumeCDIsect(a, f, rec, orie);
    const int hitB = ZdVolumeCDIsect(b, f, rec, orie);
    Throttled(gCapsFaceIsect,
              "ZdVolumeCDIsect(Capsulef& prim, ZdvFacef32& face, ZdCDRec& cd_rec, int orie) not implemented yet!\n");
    return (hitA | hitB) ? 1 : 0;
}

int ZdVolumeCDIsect(const ZdCDRaySegm& s, const _ZdvFacef32& f, ZdCDRec& rec, [[maybe_unused]] int orie) {
    ZdCDStats::Count(ZdCDStats::kIsectFace);
    const Vec3f P = V(s.origin), d = V(s.dir), n = V(f.normal);
    const float g = d.Dot(n);
    // This also keeps g away from zero for the division below; rays nearly parallel to the plane
    // are dropped.
    if (!(g <= -1e-5f)) return 0;  // the ray must run against the normal
    const float o = n.Dot(P - V(f.v[0]));
    // Compares the hit distance with the limit before dividing. With o = 3, g = -0.5 and a limit
    // of 5, 3 exceeds 2.5, and indeed t would be 6.
    if (!(o >= 0.0f) || o > std::min(s.length, rec.rayLimit) * -g) return 0;
    const float t = -o / g;
    const Vec3f H = P + d * t;
    for (int i = 0; i < f.VertexCount(); ++i)
        if (Outside(f, i, H)) return 0;
    // A face holding an infinity or NaN can pass the tests above (NaN compares false).
    if (!Finite(n)) return 0;
    for (int i = 0; i < f.VertexCount(); ++i)
        if (!Finite(V(f.v[i])) || !Finite(V(f.e[i]))) return 0;
    // The recorder may turn the hit down, so the normal is written only after it accepts;
    // otherwise rec would pair an earlier hit with this face's normal.
    if (!ZdCDRecordRayHit(rec, s, t)) return 0;
    rec.hitOffset = n;
    ZdCDStats::Count(ZdCDStats::kIsectFaceHit);
    return 1;
}

int ZdVolumeCDIsect(const Vec3f&, const _ZdvFacef32&, ZdCDRec&, int) {
    Throttled(gPointFaceIsect,
              "ZdVolumeCDIsect(Vec3f& prim, ZdvFacef32& face, ZdCDRec& cd_rec, int orie) not implemented yet!\n");
    return 0;
}
int ZdVolumeCDIsect(const ZdCDOBBm4&, const _ZdvFacef32&, ZdCDRec&, int) {
    Throttled(gBoxFaceIsect,
              "ZdVolumeCDIsect(ZdCDOBBm4& prim, ZdvFacef32& face, ZdCDRec& cd_rec, int orie) not implemented yet!\n");
    return 0;
}
int ZdVolumeCDIsect(const _ZdvFacef32&, const _ZdvFacef32&, ZdCDRec&, int) {
    Throttled(gFaceFaceIsect,
              "ZdVolumeCDIsect(ZdvFacef32& prim, ZdvFacef32& face, ZdCDRec& cd_rec, int orie) not implemented yet!\n");
    return 0;
}

// --- boolean tests ---------------------------------------------------------------------

bool ZdVolumeCDTest(const Sphere<float>& s, const _ZdvFacef32& f, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestFace);
    const Vec3f C = Centre(s);
    const float R = swell + s.radius, T = R * R;
    const float dist = V(f.normal).Dot(C - V(f.v[0]));
    // Both limits are inclusive here, while the contact version needs dist strictly below R: a
    // sphere that just touches passes this test but makes no contact.
    if (!(dist <= R && dist >= 0.0f)) return false;
    const Feature ft = Classify(f, C);
    if (ft.region == Region::kVertex) return VertexOn(f, ft.index) && (C - V(f.v[ft.index])).SqrLength() <= T;
    if (ft.region == Region::kEdge) {
        const int i = ft.index, j = (i + 1) % f.VertexCount();
        if (!EdgeOn(f, i)) return false;
        const Vec3f E = V(f.e[i]), Vi = V(f.v[i]), Vj = V(f.v[j]);
        // The distance to the endless line is never more than that to the edge, so it can reject
        // early. Past either end it is too generous, and the next two lines measure to the vertex
        // itself.
        if (E.Cross(C - Vi).SqrLength() > T) return false;
        if (E.Dot(C - Vi) < 0.0f && (C - Vi).SqrLength() > T) return false;
        if (E.Dot(C - Vj) > 0.0f && (C - Vj).SqrLength() > T) return false;
        return true;
    }
    return true;
}

bool ZdVolumeCDTest(const Sphere<int>& s, const _ZdvFacef32& f, float swell) {
    return ZdVolumeCDTest(ToFloat(s), f, swell);
}

bool ZdVolumeCDTest(const ZdCDRaySegm& s, const _ZdvFacef32& f, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestFace);
    const Vec3f P = V(s.origin), d = V(s.dir), n = V(f.normal);
    const float h = d.Dot(n);
    if (!(h <= -1e-5f)) return false;
    const float o = n.Dot(P - V(f.v[0]));
    // The swell brings the plane nearer for the length check only; the crossing point below is
    // still taken on the unswollen plane.
    if (!(o >= 0.0f) || o - swell > -h * s.length) return false;
    const Vec3f H = P + d * (-o / h);  // the crossing of the plane itself
    // Each edge moves outward by the swell, so the grown face keeps sharp corners instead of
    // rounded ones.
    for (int i = 0; i < f.VertexCount(); ++i)
        if (!(EdgeValue(f, i, H) <= swell)) return false;
    return true;
}

bool ZdVolumeCDTest(const Vec3f& X, const _ZdvFacef32& f, float swell) {
    ZdCDStats::Count(ZdCDStats::kTestFace);
    const float o = V(f.normal).Dot(X - V(f.v[0]));
    // Accepts both sides of the plane, unlike the sphere and ray tests. A negative swell accepts
    // nothing.
    if (!(o <= swell && -o <= swell)) return false;
    for (int i = 0; i < f.VertexCount(); ++i)
        if (!(EdgeValue(f, i, X) <= swell)) return false;
    return true;
}

// Answering false makes a hierarchy walk skip everything below an interior face.
bool ZdVolumeCDTest(const Capsulef&, const _ZdvFacef32&, float) {
    Throttled(gCapsFaceTest, "ZdVolumeCDTest(Capsulef& prim, ZdvFacef32& face, int swell) not implemented yet!\n");
    return false;
}
bool ZdVolumeCDTest(const ZdCDOBBm4&, const _ZdvFacef32&, float) {
    Throttled(gBoxFaceTest, "ZdVolumeCDTest(ZdOBBm4& prim, ZdvFacef32& face, int swell) not implemented yet!\n");
    return false;
}
bool ZdVolumeCDTest(const _ZdvFacef32&, const _ZdvFacef32&, float) {
    Throttled(gFaceFaceTest, "ZdVolumeCDTest(ZdvFacef32& prim, ZdvFacef32& face, int swell) not implemented yet!\n");
    return false;
}

// --- voxel spheres -------------------------------------------------------------------------

bool ZdVolumeCDTest(const Capsulef& c, const Sphere<int>& v, float swell) {
    ZdCDStats::Count(ZdCDStats::kVoxelSphere);
    const float e = float(v.radius) + c.radius + swell;
    const Vec3f D = V(c.dir), w = Centre(v) - V(c.start);
    const float t = D.Dot(w);
    // With length 10 and e = 2, projections from -2 to 12 pass.
    if (t > c.length + e || t < -e) return false;
    // The ends count as flat, widened by e.
    return D.Cross(w).SqrLength() <= e * e;
}

int ZdVolumeCDIsect(const Capsulef& c, const Sphere<int>& v, ZdCDRec& rec, int orie) {
    ZdCDStats::Count(ZdCDStats::kVoxelSphere);
    const Vec3f O = V(c.start), D = V(c.dir), S = Centre(v);
    const Vec3f Q = O + D * ClampAxis(D.Dot(S - O), c.length);
    ZdCDSharedValues& sv = CDShared();
    // The recorder receives neither distance nor depth as an argument; they travel in the shared
    // values and must be set before the call.
    sv.closestAxis = Q;
    // The remaining swell decides whether there is a contact, while the full swell below decides
    // how deep it is.
    const float gate = float(v.radius) + float(rec.remainingSwell) + c.radius;
    const float d2 = (Q - S).SqrLength();
    if (!(gate * gate > d2)) return 0;
    // The small term keeps the distance above zero when the voxel centre lies on the axis.
    sv.distance = std::sqrt(d2) + 1e-8f;
    sv.depth = float(v.radius) + c.radius + float(rec.swell) - sv.distance;  // the full swell
    // The voxel sphere is passed first, so the orientation is flipped.
    if (!ZdVolumeCDAddSphereContact(S, float(v.radius), Q, c.radius, rec, 1 - orie)) return 0;
    ZdCDStats::Count(ZdCDStats::kVoxelSphereHit);
    return 1;
}

int ZdVolumeCDIsect(const Sphere<float>& s, const Sphere<int>& v, ZdCDRec& rec, int orie) {
    ZdCDStats::Count(ZdCDStats::kVoxelSphere);
    const Vec3f F = Centre(s), S = Centre(v);
    const float R = float(v.radius) + s.radius + float(rec.swell);
    const float d2 = (F - S).SqrLength();
    if (!(d2 <= R * R)) return 0;
    ZdCDSharedValues& sv = CDShared();
    // With R = 5 and centres 3 apart, the distance becomes 3.0001 and the depth 1.9999; a pair
    // that just touches gets a slightly negative depth.
    sv.distance = std::sqrt(d2) + 1e-4f;
    sv.depth = R - sv.distance;
    if (!ZdVolumeCDAddSphereContact(F, s.radius, S, float(v.radius), rec, orie)) return 0;
    ZdCDStats::Count(ZdCDStats::kVoxelSphereHit);
    return 1;
}
