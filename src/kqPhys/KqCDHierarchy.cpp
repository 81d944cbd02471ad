/*
 * Tests one primitive, or a second hierarchy, against a tree of elements linked by next and child.
 * Walk does the descent for every primitive kind, and a small Ops struct supplies the two
 * questions it asks: whether an interior element's bound is reached, and what a leaf contributes.
 * For two hierarchies, HieHie opens one side at a time until a leaf is met, then hands that leaf's
 * primitive to the single-primitive walks. Contacts gather in rec, results are sums of leaf
 * answers, and calls that swap the two bodies generally pass 1 - orie.
 */
#include "kqPhys/KqCDHierarchy.h"

#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCDPrimDetail.h"

#include <cmath>

using yq::Vec3f;
using namespace kqcd_detail;
using E = _ZdvHierarchyElm;

namespace {

// The switches below treat every kind they do not name as a face, so kinds outside this range must
// be stopped here. An element without a primitive is skipped together with its children.
bool Walkable(const E& e) noexcept { return e.prim && e.Kind() >= E::kSphf && e.Kind() <= E::kFace; }

template <class Ops>
int Walk(const Ops& ops, const E* e, ZdCDRec& rec, int depth) {
    // Only child links recurse; siblings are handled by the loop, so a long chain uses no extra
    // stack. Subtrees at the limit add nothing.
    if (depth >= kMaxHierarchyDepth) return 0;
    int n = 0;
    for (; e; e = e->next) {
        if (!Walkable(*e)) continue;
        // An element with children serves purely as a bound: its own primitive never makes a
        // contact.
        if (!e->child) n += ops.Leaf(*e, rec);
        else if (ops.Bound(*e, rec)) n += Walk(ops, e->child, rec, depth + 1);
    }
    return n;
}

// Only for the two sphere kinds; anything else would be read as an integer sphere.
Vec3f ElmCentre(const E& e) noexcept { return e.Kind() == E::kSphf ? Centre(*e.Sphf()) : Centre(*e.Sphi()); }
// A capsule answers with its radius alone, leaving out its length, so HieHie compares capsules by
// thickness.
float ElmRadius(const E& e) noexcept {
    switch (e.Kind()) {
        case E::kSphf: return e.Sphf()->radius;
        case E::kSphi: return float(e.Sphi()->radius);
        case E::kCapsule: return e.Caps()->radius;
        default: return 0.0f;
    }
}
Sphere<float> ElmSphere(const E& e) noexcept { return e.Kind() == E::kSphf ? *e.Sphf() : ToFloat(*e.Sphi()); }

// Two spheres within r + R + swell: one contact.
int SphereSphere(const Vec3f& c, float r, const Vec3f& C, float R, ZdCDRec& rec, int orie) {
    // Radii 2 and 3 with swell 1 reach 6; centres 5 apart give distance 5.0001 and depth 0.9999.
    const float S = r + R + float(rec.swell);
    const float d2 = (c - C).SqrLength();
    if (!(d2 <= S * S)) return 0;
    ZdCDSharedValues& sv = CDShared();
    sv.distance = std::sqrt(d2) + 1e-4f;
    sv.depth = S - sv.distance;
    // Every leaf within reach counts for the walk, a touching one too (the recorder
    // files only pairs that overlap).
    ZdVolumeCDAddSphereContact(c, r, C, R, rec, orie);
    return 1;
}

// The inclusive form lets spheres that exactly touch pass; callers ask for it only when both are
// integer spheres.
bool SphereBound(const Vec3f& c, float r, const Vec3f& C, float R, float swell, bool inclusive) {
    const float S = swell + r + R, S2 = S * S, d2 = (c - C).SqrLength();
    return inclusive ? S2 >= d2 : S2 > d2;
}

// Capsule against a capsule leaf: gated by the remaining swell, deep by the full one.
int CapsuleCapsule(const Capsulef& prim, const Capsulef& elm, ZdCDRec& rec, int orie) {
    // This test also leaves the closest points and the squared distance in the shared values,
    // which the lines below read. No other test may run in between.
    if (!ZdVolumeCDTestCapsCaps(prim, elm, float(rec.remainingSwell), true)) return 0;
    ZdCDSharedValues& sv = CDShared();
    sv.distance = std::sqrt(sv.sqDistance) + 1e-8f;
    sv.depth = elm.radius + prim.radius + float(rec.swell) - sv.distance;
    return ZdVolumeCDAddSphereContact(sv.closest1, prim.radius, sv.closest2, elm.radius, rec, orie) ? 1 : 0;
}

// Like the other Ops structs, this holds a reference to the primitive, which must outlive the
// walk.
struct CapsOps {
    const Capsulef& p;
    int orie;
    int Leaf(const E& e, ZdCDRec& rec) const {
        switch (e.Kind()) {
            case E::kSphf:
            // The element's sphere goes first and the capsule second, so the orientation flips;
            // the capsule pair below keeps the order.
            case E::kSphi: return ZdVolumeCDIsectSphfCaps(ElmCentre(e), ElmRadius(e), p, rec, 1 - orie);
            case E::kCapsule: return CapsuleCapsule(p, *e.Caps(), rec, orie);
            default: return ZdVolumeCDIsect(p, *e.Face(), rec, orie);
        }
    }
    bool Bound(const E& e, ZdCDRec& rec) const {
        // Bounds use the full swell, although CapsuleCapsule gates its leaves by the remaining
        // one.
        const float s = float(rec.swell);
        switch (e.Kind()) {
            case E::kSphf:
            case E::kSphi: return ZdVolumeCDTestPointCaps(ElmCentre(e), s + ElmRadius(e), p);
            case E::kCapsule: return ZdVolumeCDTestCapsCaps(p, *e.Caps(), s, false);
            default: return ZdVolumeCDTest(p, *e.Face(), s);  // always false
        }
    }
};

// Serves float and integer spheres with one body; the type of p picks the matching face overload.
template <class S>
struct SphereOps {
    const S& p;
    int orie;
    bool intPrim;
    int Leaf(const E& e, ZdCDRec& rec) const {
        const Vec3f c = Centre(p);
        const float r = float(p.radius);
        switch (e.Kind()) {
            case E::kSphf:
            case E::kSphi: return SphereSphere(c, r, ElmCentre(e), ElmRadius(e), rec, orie);
            case E::kCapsule: return ZdVolumeCDIsectSphfCaps(c, r, *e.Caps(), rec, orie);
            default: return ZdVolumeCDIsect(p, *e.Face(), rec, orie);
        }
    }
    bool Bound(const E& e, ZdCDRec& rec) const {
        const float s = float(rec.swell);
        const Vec3f c = Centre(p);
        const float r = float(p.radius);
        switch (e.Kind()) {
            case E::kSphf: return SphereBound(c, r, ElmCentre(e), ElmRadius(e), s, false);
            // Only an integer sphere against an integer sphere includes exact touching.
            case E::kSphi: return SphereBound(c, r, ElmCentre(e), ElmRadius(e), s, intPrim);
            case E::kCapsule: return ZdVolumeCDTestPointCaps(c, s + r, *e.Caps());
            default: return ZdVolumeCDTest(p, *e.Face(), s);
        }
    }
};

struct SegmOps {
    const ZdCDRaySegm& p;
    int orie;
    int Leaf(const E& e, ZdCDRec& rec) const {
        switch (e.Kind()) {
            // The round shapes get a fixed 0 instead of orie; only the face call passes it on.
            case E::kSphf: return ZdVolumeCDIsectSegmSphf(p, *e.Sphf(), rec, 0);
            case E::kSphi: return ZdVolumeCDIsectSegmSphi(p, *e.Sphi(), rec, 0);
            case E::kCapsule: return ZdVolumeCDIsectSegmCaps(p, *e.Caps(), rec, 0);
            default: return ZdVolumeCDIsect(p, *e.Face(), rec, orie);
        }
    }
    bool Bound(const E& e, ZdCDRec& rec) const {
        const float s = float(rec.swell);
        switch (e.Kind()) {
            case E::kSphf: return ZdVolumeCDTestSegmSphf(p, *e.Sphf(), s);
            case E::kSphi: return ZdVolumeCDTestSegmSphi(p, *e.Sphi(), s);
            // The segment is turned into a capsule so that the capsule pair test can answer.
            case E::kCapsule: return ZdVolumeCDTestCapsCaps(*e.Caps(), AsCapsule(p), s, false);
            default: return ZdVolumeCDTest(p, *e.Face(), s);
        }
    }
};

struct PointOps {
    const Vec3f& p;
    int orie;
    int Leaf(const E& e, ZdCDRec& rec) const {
        switch (e.Kind()) {
            case E::kSphf:
            case E::kSphi: return ZdVolumeCDIsectPointSphf(p, ElmCentre(e), ElmRadius(e), rec, orie);
            // A point is handled as a sphere of radius 0.
            case E::kCapsule: return ZdVolumeCDIsectSphfCaps(p, 0.0f, *e.Caps(), rec, orie);
            default: return ZdVolumeCDIsect(p, *e.Face(), rec, orie);
        }
    }
    bool Bound(const E& e, ZdCDRec& rec) const {
        const float s = float(rec.swell);
        switch (e.Kind()) {
            case E::kSphf:
            case E::kSphi: {
                const float R = s + ElmRadius(e);
                // Strict, so a point exactly on the swollen surface does not open the element.
                return R * R > (p - ElmCentre(e)).SqrLength();
            }
            case E::kCapsule: return ZdVolumeCDTestPointCaps(p, s, *e.Caps());
            default: return ZdVolumeCDTest(p, *e.Face(), s);
        }
    }
};

struct BoxOps {
    const ZdCDOBBm4& p;
    int orie;
    int Leaf(const E& e, ZdCDRec& rec) const {
        switch (e.Kind()) {
            case E::kSphf:
            // An integer sphere is converted to float first, so one box routine covers both kinds.
            case E::kSphi: return ZdVolumeCDIsectSphereBox(ElmSphere(e), p, rec, 1 - orie);
            case E::kCapsule: return _ZdVolumeCDCapsBoxIsect(*e.Caps(), p, rec, orie);
            default: return ZdVolumeCDIsect(p, *e.Face(), rec, orie);
        }
    }
    bool Bound(const E& e, ZdCDRec& rec) const {
        const float s = float(rec.swell);
        switch (e.Kind()) {
            case E::kSphf:
            case E::kSphi: return ZdVolumeCDTestSphereBox(ElmSphere(e), p, s);
            case E::kCapsule: return ZdVolumeCDTestCapsBox(*e.Caps(), p, s);
            default: return ZdVolumeCDTest(p, *e.Face(), s);  // always false
        }
    }
};

struct FaceOps {
    const _ZdvFacef32& p;
    int orie;
    int Leaf(const E& e, ZdCDRec& rec) const {
        switch (e.Kind()) {
            // The element plays the primitive and p the face, the reverse of the walk's order,
            // hence 1 - orie.
            case E::kSphf: return ZdVolumeCDIsect(*e.Sphf(), p, rec, 1 - orie);
            case E::kSphi: return ZdVolumeCDIsect(*e.Sphi(), p, rec, 1 - orie);
            case E::kCapsule: return ZdVolumeCDIsect(*e.Caps(), p, rec, 1 - orie);
            default: return ZdVolumeCDIsect(*e.Face(), p, rec, orie);
        }
    }
    bool Bound(const E& e, ZdCDRec& rec) const {
        const float s = float(rec.swell);
        switch (e.Kind()) {
            case E::kSphf: return ZdVolumeCDTest(*e.Sphf(), p, s);
            case E::kSphi: return ZdVolumeCDTest(*e.Sphi(), p, s);
            // Capsule and face elements always answer false here, so their children are never
            // visited against a face; sphere elements are really tested.
            case E::kCapsule: return ZdVolumeCDTest(*e.Caps(), p, s);
            default: return ZdVolumeCDTest(*e.Face(), p, s);
        }
    }
};

// The primitive of element a against a whole chain.
int PrimAgainst(const E& a, const E* chain, ZdCDRec& rec, int orie) {
    // Each walk started here counts its depth from 0 again, independent of how deep HieHie already
    // is.
    switch (a.Kind()) {
        case E::kSphf: return ZdVolumeCDHieSphf(*a.Sphf(), chain, rec, orie);
        case E::kSphi: return ZdVolumeCDHieSphi(*a.Sphi(), chain, rec, orie);
        case E::kCapsule: return ZdVolumeCDHieCaps(*a.Caps(), chain, rec, orie);
        case E::kFace: return ZdVolumeCDHieFace(*a.Face(), chain, rec, orie);
        default: return 0;
    }
}

// Whether the bounds of two interior elements touch; pairs with a face never do.
bool PairBound(const E& a, const E& b, float swell) {
    const std::uint32_t ka = a.Kind(), kb = b.Kind();
    const bool sa = ka == E::kSphf || ka == E::kSphi, sb = kb == E::kSphf || kb == E::kSphi;
    if (sa && sb)
        return SphereBound(ElmCentre(a), ElmRadius(a), ElmCentre(b), ElmRadius(b), swell,
                           ka == E::kSphi && kb == E::kSphi);
    // The sphere's radius and the swell are merged into one reach, so the sphere can be tested as
    // a point.
    if (sa && kb == E::kCapsule) return ZdVolumeCDTestPointCaps(ElmCentre(a), swell + ElmRadius(a), *b.Caps());
    if (ka == E::kCapsule && sb) return ZdVolumeCDTestPointCaps(ElmCentre(b), swell + ElmRadius(b), *a.Caps());
    if (ka == E::kCapsule && kb == E::kCapsule) return ZdVolumeCDTestCapsCaps(*a.Caps(), *b.Caps(), swell, false);
    return false;
}

// Chain A may be one element alone (its siblings left out); chain B is always whole.
int HieHie(const E* a, bool aAlone, const E* b, ZdCDRec& rec, int orie, int depth) {
    // Each step goes down one level on one side only, so two trees of full depth need twice the
    // limit.
    if (depth >= 2 * kMaxHierarchyDepth) return 0;
    int n = 0;
    for (; a; a = aAlone ? nullptr : a->next) {
        if (!Walkable(*a)) continue;
        if (!a->child) {
            // A leaf of A meets the whole of chain B in one walk, so the inner loop over B is not
            // needed.
            n += PrimAgainst(*a, b, rec, orie);
            continue;
        }
        for (const E* e = b; e; e = e->next) {
            if (!Walkable(*e) || !PairBound(*a, *e, float(rec.swell))) continue;
            // The roles swap: the leaf of B becomes the primitive and A's children the chain, so
            // the orientation flips.
            if (!e->child) n += PrimAgainst(*e, a->child, rec, 1 - orie);
            else if (ElmRadius(*a) > ElmRadius(*e)) n += HieHie(e, true, a->child, rec, 1 - orie, depth + 1);
            else n += HieHie(a, true, e->child, rec, orie, depth + 1);
        }
    }
    return n;
}

}  // namespace

int ZdVolumeCDHieCaps(const Capsulef& prim, const E* chain, ZdCDRec& rec, int orie) {
    // This also counts the walks HieHie starts for capsule leaves, not just direct calls.
    ZdCDStats::Count(ZdCDStats::kHierarchyWalks);
    return Walk(CapsOps{prim, orie}, chain, rec, 0);
}
int ZdVolumeCDHieSphi(const Sphere<int>& prim, const E* chain, ZdCDRec& rec, int orie) {
    // The last value marks an integer primitive, which makes its bounds against integer spheres
    // inclusive.
    return Walk(SphereOps<Sphere<int>>{prim, orie, true}, chain, rec, 0);
}
int ZdVolumeCDHieSphf(const Sphere<float>& prim, const E* chain, ZdCDRec& rec, int orie) {
    return Walk(SphereOps<Sphere<float>>{prim, orie, false}, chain, rec, 0);
}
int ZdVolumeCDHieSegm(const ZdCDRaySegm& prim, const E* chain, ZdCDRec& rec, int orie) {
    return Walk(SegmOps{prim, orie}, chain, rec, 0);
}
int ZdVolumeCDHiePoint(const Vec3f& prim, const E* chain, ZdCDRec& rec, int orie) {
    return Walk(PointOps{prim, orie}, chain, rec, 0);
}
int ZdVolumeCDHieBox(const ZdCDOBBm4& prim, const E* chain, ZdCDRec& rec, int orie) {
    return Walk(BoxOps{prim, orie}, chain, rec, 0);
}
int ZdVolumeCDHieFace(const _ZdvFacef32& prim, const E* chain, ZdCDRec& rec, int orie) {
    return Walk(FaceOps{prim, orie}, chain, rec, 0);
}
// Chain A starts with all its siblings; only the recursion narrows a side to one element.
int ZdVolumeCDHieHie(const E* a, const E* b, ZdCDRec& rec, int orie) { return HieHie(a, false, b, rec, orie, 0); }
