// Fuzz target: collision primitives, faces and small hierarchies made from untrusted
// bytes (any float, NaN and infinities included) through every pair test, every
// hierarchy walk, the hierarchy-pair walk, tree transforms, boxes and searches, and
// composite membership. Checks: no crash, no NaN or negative-depth contact, the contact
// list stays sorted and within its capacity, every pool count comes back, and the pair
// tests of spheres, capsules, rays and axis-aligned boxes give the answer of plain
// double-precision geometry written here (where the shapes are finite, the directions
// unit vectors, and the pair is not within rounding of touching).

#include "kqPhys/KqCDFace.h"
#include "kqPhys/KqCDHierarchy.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCDVolume.h"
#include "kqPhys/KqCSG.h"
#include "kqPhys/KqPhysMath.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TCont.h"

#include "../tests/support/RefGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using E = _ZdvHierarchyElm;
using yq::Vec3f;

// p moves only while n is above zero, so reading past the input yields zero bytes instead of
// touching memory beyond it. Float and Int then give 0, which lets every shape builder below
// finish on a short input.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    // Mostly small whole and half numbers, sometimes raw bits (NaN, infinities, huge).
    float Float() {
        const std::uint8_t tag = Byte();
        // Takes two bytes and lands between -64 and 64.375 in steps of an eighth, so shapes often
        // touch or coincide. Tag 5 with byte 0xFE gives -2 * 0.5 + 5 * 0.125 = -0.375.
        if (tag < 200) return float(std::int8_t(Byte())) * 0.5f + float(tag % 8) * 0.125f;
        // Tags from 200 up take four more bytes, high byte first, as the float's bit pattern;
        // memcpy reinterprets them without breaking aliasing rules.
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // The large scale cannot overflow: 127 * 2^24 is 2130706432, below the int32 limit, and -128 *
    // 2^24 is exactly the lowest int32.
    std::int32_t Int() { return std::int32_t(std::int8_t(Byte())) * (Byte() < 250 ? 1 : 1 << 24); }
    Vec3f Vec() { return Vec3f(Float(), Float(), Float()); }
    Vec3f Dir() {
        Vec3f d = Vec();
        const float l = d.Length();
        // The test l > 0 is false for a zero vector and for a NaN length, so both come back
        // undivided. CheckPairAnswers filters out directions that are not unit length, while the
        // calls in RunPrims get them as they are.
        return (Byte() & 1) && l > 0 ? d / l : d;  // sometimes not a unit vector
    }
};

void Put(float* p, const Vec3f& v) {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}

// Nothing is clamped: the radius may be negative, infinite or NaN. CheckPairAnswers decides which
// shapes have a defined answer.
Sphere<float> Sphf(Reader& r) {
    Sphere<float> s;
    Put(s.centre, r.Vec());
    s.radius = r.Float();
    return s;
}
// Braced initialisers are evaluated left to right, so the bytes go to centre x, y, z and then the
// radius.
Sphere<int> Sphi(Reader& r) { return Sphere<int>{{r.Int(), r.Int(), r.Int()}, r.Int()}; }
Capsulef Caps(Reader& r) {
    Capsulef c;
    Put(c.start, r.Vec());
    Put(c.dir, r.Dir());
    c.length = r.Float();
    c.radius = r.Float();
    return c;
}
ZdCDRaySegm Ray(Reader& r) {
    ZdCDRaySegm s;
    Put(s.origin, r.Vec());
    Put(s.dir, r.Dir());
    s.length = r.Float();
    return s;
}
_ZdvFacef32 Face(Reader& r) {
    // Zeroing the whole face first leaves the fourth vertex and edge of a triangle at zero rather
    // than uninitialised.
    _ZdvFacef32 f{};
    f.quad = r.Byte() & 1;
    f.flags = std::uint32_t(r.Byte()) << 24;
    const int n = f.quad ? 4 : 3;
    for (int i = 0; i < n; ++i) Put(f.v[i], r.Vec());
    for (int i = 0; i < n; ++i) {
        // The index wraps, so the last edge runs from the last vertex back to the first.
        const Vec3f a(f.v[i][0], f.v[i][1], f.v[i][2]), b(f.v[(i + 1) % n][0], f.v[(i + 1) % n][1], f.v[(i + 1) % n][2]);
        const Vec3f e = b - a;
        // The tiny addend turns a zero-length edge into a zero vector instead of 0/0. For edges of
        // ordinary length it is lost in rounding.
        Put(f.e[i], e / (e.Length() + 1e-18f));
    }
    const Vec3f e0(f.e[0][0], f.e[0][1], f.e[0][2]), e1(f.e[1][0], f.e[1][1], f.e[1][2]);
    // The order e1 x e0 fixes the side the normal points to: vertices (0,0,0), (1,0,0), (1,1,0)
    // give edges (1,0,0) and (0,1,0) and a normal of (0,0,-1). A quad uses its first two edges
    // only, so its fourth vertex may lie off that plane.
    const Vec3f nn = e1.Cross(e0);
    Put(f.normal, nn / (nn.Length() + 1e-18f));
    return f;
}

// A tree of at most `budget` elements, at most four deep.
E* Tree(Reader& r, int depth, int& budget) {
    E* head = nullptr;
    // tail points at the link to fill next, first head and then each element's next, so siblings
    // keep input order without a special case for the first one.
    E** tail = &head;
    const int count = 1 + r.Byte() % 3;
    for (int i = 0; i < count && budget > 0 && r.n; ++i) {
        // Paid before the children are built. budget is shared by reference through the recursion,
        // so it bounds the whole tree and not one level.
        --budget;
        const std::uint8_t k = r.Byte();
        // Bytes from 250 up give kind 7, which has no case of its own and goes to Create with a
        // face as its data, just as kind 4 does.
        const std::uint32_t kind = k < 250 ? k % 5 : 7;
        // Declared outside the switch because src points at one of these until Create has run.
        Sphere<float> sf;
        Sphere<int> si;
        Capsulef c;
        _ZdvFacef32 f;
        const void* src = nullptr;
        switch (kind) {
            case 1: sf = Sphf(r); src = &sf; break;
            case 2: si = Sphi(r); src = &si; break;
            case 3: c = Caps(r); src = &c; break;
            case 0: break;
            default: f = Face(r); src = &f; break;
        }
        // The children come first because Create takes them as an argument. depth is 0 for the top
        // list, and elements at depth 4 get no children.
        E* child = depth < 4 && (r.Byte() & 1) ? Tree(r, depth + 1, budget) : nullptr;
        E* e = E::Create(kind, nullptr, child, src);
        if (!e) {
            // Without a parent nothing else refers to the child list, so it must be freed here or
            // the pool counts would differ at the end. The siblings already linked are still
            // returned.
            E::FreeTree(child);
            break;
        }
        *tail = e;
        tail = &e->next;
    }
    return head;
}

void Check(bool ok) {
    // An explicit abort, unlike assert, stays active in builds that define NDEBUG.
    if (!ok) std::abort();
}

// Called between batches of calls on the same record, so a failure narrows down which batch broke
// it. Infinite depths pass; NaN and negative ones do not. rayLimit may have either sign.
void CheckRecord(const ZdCDRec& rec) {
    Check(!std::isnan(rec.contactDepth) && rec.contactDepth >= 0.0f);
    Check(!std::isnan(rec.deepestDepth) && rec.deepestDepth >= 0.0f);
    Check(!std::isnan(rec.rayLimit));
    Check(rec.contactCount >= 0);
    // A full list is not trimmed (only its first positions change), so its length may
    // pass the capacity; it stays sorted and its count is exact.
    std::int32_t n = 0;
    // Starting at infinity lets the first contact have any depth. After that depths may repeat but
    // not grow: 3, 1, 1 passes and 1, 3 aborts.
    float last = INFINITY;
    for (const ZdCDInfoNode* c = rec.contacts; c; c = c->next, ++n) {
        Check(!std::isnan(c->value.depth) && c->value.depth >= 0.0f && c->value.depth <= last);
        last = c->value.depth;
    }
    Check(n == rec.listLength);
}

// A snapshot of the used counts of the pools. The entry point takes one before anything is built
// and one after everything is released, so a single leaked or doubly freed element shows as a
// difference.
std::array<std::uint32_t, 7> PoolUse() {
    return {GetHierarchyElmPool()->GetUsedCount(), GetCDPrimitivePool(1)->GetUsedCount(),
            GetCDPrimitivePool(2)->GetUsedCount(), GetCDPrimitivePool(3)->GetUsedCount(),
            GetCDPrimitivePool(4)->GetUsedCount(), GetTypeRecord<ZdCDInfoNode>()->GetUsedCount(),
            GetTypeRecord<Sphere<int>>()->GetUsedCount()};
}

// --- the reference: double precision, nothing from the project ---------------------------

namespace ref {

using namespace ref_geom;
using ref_geom::Of;

P Of(const Vec3f& v) { return {v.x, v.y, v.z}; }
double Big(P a) { return Largest(a); }

// Values a scene holds: finite and below 2^20 in magnitude.
bool Sane(double v) { return std::isfinite(v) && std::fabs(v) < 1048576.0; }
bool Sane(P v) { return Sane(v.x) && Sane(v.y) && Sane(v.z); }
// Compares the squared length, so the length itself must be within about 5e-7 of 1. A NaN
// component makes the comparison false.
bool IsUnit(P d) { return std::fabs(Dot(d, d) - 1) < 1e-6; }

// A pair answer against the reference: `margin` is the reference's signed clearance
// (distance minus reach: negative overlaps), `scale` the size of the numbers involved.
void Agree(const char* what, bool got, double margin, double scale) {
    // Without a finite clearance there is nothing to compare against, so any answer is accepted.
    if (!std::isfinite(margin) || !std::isfinite(scale)) return;
    // The band grows with the coordinates because float rounding does. At scale 100 it is 0.051: a
    // clearance of -0.2 demands a hit, 0.2 demands a miss, and -0.03 accepts either.
    const double band = 1e-5 * scale + 0.05;
    if ((margin < -band && !got) || (margin > band && got)) {
        std::fprintf(stderr, "%s: answer %d against a clearance of %g (band %g)\n", what, got ? 1 : 0, margin, band);
        std::abort();
    }
}

}  // namespace ref

// The sphere, capsule, ray and axis-aligned box pair answers against the reference.
void CheckPairAnswers(const Capsulef& c1, const Capsulef& c2, const ZdCDRaySegm& ray, const Sphere<float>& sf,
                      const Sphere<int>& si, const Vec3f& pt, const ZdCDOBBm4& box, float swell) {
    using namespace ref;
    const P p1 = Of(c1.start), d1 = Of(c1.dir), p2 = Of(c2.start), d2 = Of(c2.dir);
    const P ro = Of(ray.origin), rd = Of(ray.dir), sc = Of(sf.centre), ic{double(si.centre[0]), double(si.centre[1]),
                                                                            double(si.centre[2])};
    const P x = Of(pt), bc = Of(box.centre), bh = Of(box.halfExtents);
    const double l1 = c1.length, l2 = c2.length, rl = ray.length, s = swell;
    // These flags decide which shapes the reference may judge. A pair is compared only if both its
    // shapes pass, since a NaN, a negative size or a direction that is not unit length has no
    // agreed answer.
    const bool caps1 = Sane(p1) && IsUnit(d1) && Sane(l1) && l1 >= 0 && Sane(double(c1.radius)) && c1.radius >= 0;
    const bool caps2 = Sane(p2) && IsUnit(d2) && Sane(l2) && l2 >= 0 && Sane(double(c2.radius)) && c2.radius >= 0;
    const bool segm = Sane(ro) && IsUnit(rd) && Sane(rl) && rl >= 0;
    const bool sphf = Sane(sc) && Sane(double(sf.radius)) && sf.radius >= 0;
    const bool sphi = Sane(ic) && Sane(double(si.radius)) && si.radius >= 0;
    const bool sw = Sane(s) && s >= 0;  // reaches that are not negative
    // Full extents from the start point, not end points: the reference takes a segment as start
    // plus extent, and p1 + e1 is the far end.
    const P e1 = d1 * l1, e2 = d2 * l2, re = rd * rl;

    if (caps1 && caps2 && sw) {
        // Radii 1 and 2 with swell 0.5 reach 3.5, so axes 3 apart have a clearance of -0.5 and
        // must be reported as touching. SegSeg2 gives a squared distance, hence the root.
        const double R = double(c1.radius) + double(c2.radius) + s;
        const double dist = std::sqrt(SegSeg2(p1, e1, p2, e2));
        const double scale = std::max({Big(p1), Big(p2), Big(p1 + e1), Big(p2 + e2), R});
        // Parallel and near-parallel axes included: the segments decide there too.
        Agree("caps-caps", ZdVolumeCDTestCapsCaps(c1, c2, swell, false), dist - R, scale);
        // Swapping the capsules leaves the distance and the reach unchanged, so the same clearance
        // must hold for either order and either value of the last argument.
        Agree("caps-caps, second first", ZdVolumeCDTestCapsCaps(c2, c1, swell, true), dist - R, scale);
        Agree("caps-caps bounded", ZdVolumeCDTestCapsCapsBounded(c1, c2, swell, false), dist - R, scale);
        Agree("caps-caps bounded, second first", ZdVolumeCDTestCapsCapsBounded(c2, c1, swell, false), dist - R,
              scale);
    }
    if (caps1 && segm && sw) {
        const double R = double(c1.radius) + s;
        const double dist = std::sqrt(SegSeg2(ro, re, p1, e1));
        Agree("segm-caps", ZdVolumeCDTestSegmCaps(ray, c1, swell), dist - R,
              std::max({Big(ro), Big(ro + re), Big(p1), Big(p1 + e1), R}));
    }
    if (caps1 && sw && Sane(x)) {
        const double R = double(c1.radius) + s;
        Agree("point-caps", ZdVolumeCDTestPointCaps(pt, swell, c1), std::sqrt(PointSeg2(x, p1, e1)) - R,
              std::max({Big(p1), Big(p1 + e1), Big(x), R}));
    }
    if (segm && sphf && sw) {
        const double R = double(sf.radius) + s;
        Agree("segm-sphf", ZdVolumeCDTestSegmSphf(ray, sf, swell), std::sqrt(PointSeg2(sc, ro, re)) - R,
              std::max({Big(ro), Big(ro + re), Big(sc), R}));
        // Rays record a hit exactly when they come within reach (from a fresh record).
        ZdCDRec fresh;
        // The hit function is not given the swell, so the clearance here uses the bare radius and
        // not R.
        Agree("ray-sphf hit", ZdVolumeCDIsectSegmSphf(ray, sf, fresh, 0) == 1,
              std::sqrt(PointSeg2(sc, ro, re)) - sf.radius, std::max({Big(ro), Big(ro + re), Big(sc), R}));
    }
    if (segm && sphi && sw) {
        const double R = double(si.radius) + s;
        Agree("segm-sphi", ZdVolumeCDTestSegmSphi(ray, si, swell), std::sqrt(PointSeg2(ic, ro, re)) - R,
              std::max({Big(ro), Big(ro + re), Big(ic), R}));
    }
    if (sphf && sphi && sw) {
        const double R = double(sf.radius) + double(si.radius) + s;
        const P g = sc - ic;
        Agree("sphf-sphi", ZdVolumeCDTestSphfSphi(sf, si, swell), std::sqrt(Dot(g, g)) - R,
              std::max({Big(sc), Big(ic), R}));
    }
    if (caps1 && segm && Dot(Cross(d1, rd), Cross(d1, rd)) > 1e-5) {
        // From a fresh record (swell 0), with the origin outside the capsule: a hit exactly
        // when the ray comes within the radius.
        const double r = c1.radius;
        // The same band as in Agree, applied to the ray's origin: origins inside the capsule or
        // too near its surface are left out. The condition above also skips axes within about 0.18
        // degrees of parallel, as the squared cross product is the squared sine of their angle.
        const double scale = std::max({Big(ro), Big(ro + re), Big(p1), Big(p1 + e1), r});
        if (std::sqrt(PointSeg2(ro, p1, e1)) - r > 1e-5 * scale + 0.05) {
            ZdCDRec fresh;
            Agree("ray-caps hit", ZdVolumeCDIsectSegmCaps(ray, c1, fresh, 0) == 1,
                  std::sqrt(SegSeg2(ro, re, p1, e1)) - r, scale);
        }
    }
    // Axis-aligned boxes whose enlarged half extents are positive.
    if (!box.matrix && Sane(bc) && Sane(bh) && sw && bh.x + s > 0 && bh.y + s > 0 && bh.z + s > 0) {
        // The ray test grows the box by the swell on each axis, which keeps its corners sharp.
        const P h = bh + P{s, s, s};
        if (segm) {
            const P o = ro - bc;
            const auto f = [&](double t) { return BoxSigned(o + rd * t, h); };
            // The signed distance to a box is convex along a line, so it has one minimum value on
            // 0..rl, and that minimum is the clearance of the whole segment.
            const double m = f(ConvexArgMin(f, 0, rl));
            Agree("segm-box", ZdVolumeCDTestSegmBox(ray, box, swell), m,
                  std::max({Big(ro), Big(ro + re), Big(bc), Big(h)}));
        }
        // The swell goes to the sphere's reach here and the box keeps its size, so corners are
        // rounded. With half extents 1 and swell 1, the point (1.9, 1.9, 0) lies in the grown box
        // but about 1.27 from the original one. The half extents must therefore be non-negative by
        // themselves.
        if (sphf && bh.x >= 0 && bh.y >= 0 && bh.z >= 0) {
            const double R = double(sf.radius) + s;
            // A centre inside the box counts as distance 0, not as a negative distance.
            const double m = std::max(BoxSigned(sc - bc, bh), 0.0);
            Agree("sphere-box", ZdVolumeCDTestSphereBox(sf, box, swell), m - R,
                  std::max({Big(sc), Big(bc), Big(bh), R}));
        }
    }
}

// Runs one round of shapes through every call, in order: tests that leave rec alone, intersections
// that add to it, walks over the trees, then tree operations. a and b are only borrowed and may be
// null when the input ran out early.
void RunPrims(Reader& r, ZdCDRec& rec, const E* a, const E* b) {
    const Sphere<float> sf = Sphf(r);
    const Sphere<int> si = Sphi(r);
    const Capsulef c1 = Caps(r), c2 = Caps(r);
    const ZdCDRaySegm ray = Ray(r);
    const Vec3f p = r.Vec();
    const _ZdvFacef32 face = Face(r);
    yq::Mat4f m4;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m4(i, j) = r.Float();
    // Taken from m4 while only its upper 3x3 part is set, so the two box forms below share one
    // rotation.
    yq::Mat3f m3(m4);
    // A null matrix means an axis-aligned box, the only kind CheckPairAnswers compares. Otherwise
    // the box points at m4, so m4 must stay unchanged until the last call that uses the box.
    ZdCDOBBm4 box{{r.Float(), r.Float(), r.Float()}, {r.Float(), r.Float(), r.Float()}, (r.Byte() & 1) ? &m4 : nullptr};
    ZdCDOBBm3 box3{{box.centre[0], box.centre[1], box.centre[2]},
                   {box.halfExtents[0], box.halfExtents[1], box.halfExtents[2]},
                   box.matrix ? &m3 : nullptr};
    const float swell = r.Float();
    const int orie = r.Byte() & 1;
    CheckPairAnswers(c1, c2, ray, sf, si, p, box, swell);

    // The answers from here on are dropped: these calls run on whatever the bytes gave, including
    // shapes the reference had to skip, and need only return.
    ZdVolumeCDTestCapsCaps(c1, c2, swell, true);
    ZdVolumeCDTestPointCaps(p, swell, c1);
    ZdVolumeCDTestSegmSphf(ray, sf, swell);
    ZdVolumeCDTestSegmSphi(ray, si, swell);
    ZdVolumeCDTestSphfSphi(sf, si, swell);
    ZdVolumeCDTestSegmBox(ray, box, swell);
    ZdVolumeCDTestSegmBox(ray, box3, swell);
    ZdVolumeCDTestCapsBox(c1, box, swell);
    ZdVolumeCDTestCapsBox(c1, box3, swell);
    ZdVolumeCDTestSphereBox(sf, box, swell);
    ZdVolumeCDTestBoxBox(box, box, swell);
    ZdVolumeCDTestSphiSphi(si, si, r.Int());
    ZdVolumeCDTestSphiSphiFast(si, Sphi(r), r.Int());
    ZdVolumeCDTestCapsSphi(c1, si, swell);
    ZdVolumeCDTestSphfCaps(sf, c2, swell);
    ZdVolumeCDTestSphiBox(si, box, swell);
    ZdVolumeCDTestCapsCapsBounded(c1, c2, swell, true);
    ZdVolumeCDTestSegmCaps(ray, c1, swell);
    ZdVolumeCDTest(sf, face, swell);
    ZdVolumeCDTest(si, face, swell);
    ZdVolumeCDTest(ray, face, swell);
    ZdVolumeCDTest(p, face, swell);
    ZdVolumeCDTest(c1, si, swell);
    // No call above was given rec, so in the first round this checks what its constructor made of
    // a raw float, which may be NaN.
    CheckRecord(rec);

    // rec is not cleared between calls or rounds, so later intersections meet a list that is
    // already filled and limits already narrowed.
    ZdVolumeCDIsectSphereBox(sf, box, rec, orie);
    ZdVolumeCDIsectSegmCaps(ray, c1, rec, 0);
    ZdVolumeCDIsectSegmBox(ray, box, rec);
    ZdVolumeCDIsectSegmSphi(ray, si, rec, 0);
    ZdVolumeCDIsectSegmSphf(ray, sf, rec, 0);
    ZdVolumeCDIsectSphiSphi(si, Sphi(r), rec, orie);
    ZdVolumeCDIsectSphfSphi(sf, si, rec, orie);
    ZdVolumeCDIsectSphiSphf(si, sf, rec, orie);
    ZdVolumeCDIsectCapsCaps(c1, c2, rec, orie);
    ZdVolumeCDIsectSphfCaps(p, sf.radius, c1, rec, orie);
    ZdVolumeCDIsectSphfCapsFast(p, sf.radius, c2, rec, orie);
    ZdVolumeCDIsectSegmCapsBounded(ray, c2, rec, 0);
    ZdVolumeCDIsectBoxSphi(box, si, rec, orie);
    ZdVolumeCDIsectPointSphf(p, Vec3f(sf.centre[0], sf.centre[1], sf.centre[2]), sf.radius, rec, orie);
    ZdVolumeCDIsect(sf, face, rec, orie);
    ZdVolumeCDIsect(si, face, rec, orie);
    ZdVolumeCDIsect(ray, face, rec, orie);
    ZdVolumeCDIsect(c1, si, rec, orie);
    ZdVolumeCDIsect(sf, si, rec, orie);
    CheckRecord(rec);

    ZdVolumeCDHieCaps(c1, a, rec, orie);
    ZdVolumeCDHieSphi(si, a, rec, orie);
    ZdVolumeCDHieSphf(sf, a, rec, orie);
    ZdVolumeCDHieSegm(ray, a, rec, orie);
    ZdVolumeCDHiePoint(p, a, rec, orie);
    ZdVolumeCDHieBox(box, a, rec, orie);
    ZdVolumeCDHieFace(face, a, rec, orie);
    ZdVolumeCDHieHie(a, b, rec, orie);
    CheckRecord(rec);

    float box6[6];
    E::GetTreeAABB(a, r.Byte() & 1, box6);
    E::FindTouchingElm(sf, a, r.Byte() & 1, swell);
    // The translation is written only now, after the last use of box, which may point at m4.
    m4(3, 0) = r.Float();
    m4(3, 1) = r.Float();
    m4(3, 2) = r.Float();
    // TransformTree writes the transformed elements of a into a second tree, and the clone
    // supplies one of matching shape. The copy belongs to this block and is freed at its end.
    if (E* copy = E::CloneTree(a)) {
        float bs[4] = {r.Float(), r.Float(), r.Float(), 0};
        E::TransformTree(a, copy, m4, bs);
        ZdVolumeCDHieHie(copy, a, rec, orie);
        CheckRecord(rec);
        E::FreeTree(copy);
    }
}

void RunCsg(Reader& r) {
    ZdCSGPair pairs[3];
    for (int i = 0; i < 3; ++i) {
        // The low three bits give the kind of slot a and the next three that of slot b: 42 is
        // binary 101010, so a has kind 2 and b kind 5. A second byte of 255 also sets bit 20.
        pairs[i].index = std::int32_t(r.Byte()) | (r.Byte() == 255 ? 1 << 20 : 0);
        for (ZdCSGSlot* s : {&pairs[i].a, &pairs[i].b})
            for (int k = 0; k < 24; ++k) {
                const float f = r.Float();
                std::memcpy(s->bytes + 4 * k, &f, 4);
            }
        // Pair references point only into this array (the index says which slots are).
        const ZdCSGPair* ref = &pairs[r.Byte() % 3];
        // Must follow the raw fill, which would otherwise leave arbitrary bits where Contains
        // expects a pointer. The chosen pair may be this one or one that refers back to it, so
        // Contains also meets cycles.
        if ((pairs[i].index & 7) == kCSGPairRef) pairs[i].a.Set(ref);
        if (((pairs[i].index >> 3) & 7) == kCSGPairRef) pairs[i].b.Set(ref);
    }
    const float p[3] = {r.Float(), r.Float(), r.Float()};
    for (const ZdCSGPair& q : pairs) {
        const bool in = q.Contains(p);
        // The prepared copy answers as the pair does, whatever the records hold.
        Check(ZdCSGPrepared(q).Contains(p) == in);
    }
    yq::Mat3f m(r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), r.Float(), r.Float());
    yq::Mat3f out;
    // A refused inverse must leave out equal to a default matrix, with no half-computed values in
    // it.
    if (!InverseChecked(m, out)) Check(out == yq::Mat3f());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader r{data, size};
    // Taken before the first allocation. The inner block matters: rec has to be destroyed, giving
    // back its contact nodes, before the counts are read again.
    const auto before = PoolUse();
    {
        ZdCDRec rec(r.Float(), 0.0f);
        // Capacities 0 to 8 are small enough for a few intersections to fill the list, and 0
        // covers a record that has no room at all.
        rec.listCapacity = r.Byte() % 9;
        rec.extensionA = r.Float();
        rec.extensionB = r.Float();
        rec.EnableDirHistogram(r.Byte() & 1);
        // The two extensions are kept or zeroed together, so one non-finite value also discards
        // the other.
        if (!std::isfinite(rec.extensionA) || !std::isfinite(rec.extensionB)) rec.extensionA = rec.extensionB = 0;
        int budget = 24;
        E* a = Tree(r, 0, budget);
        // Tree used up the first allowance, so b gets its own 24 elements.
        budget = 24;
        E* b = Tree(r, 0, budget);
        _KqCDVolumeStruc v;
        v.SetSphere(Sphi(r));
        // v takes over a here while RunPrims goes on walking it, so Release must wait until the
        // rounds are done. b has no owner and is freed separately.
        v.SetComplexVolume(1, a);
        while (r.n > 8) RunPrims(r, rec, a, b);
        RunCsg(r);
        v.Release();  // frees a
        E::FreeTree(b);
    }
    Check(PoolUse() == before);
    return 0;
}
