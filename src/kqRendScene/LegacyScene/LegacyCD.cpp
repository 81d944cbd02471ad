// The legacy scene's side of the object-pair collision: candidate objects near a
// primitive, and segments against the objects along them.
#include "kqPhys/KqCDHierarchy.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCDVSegm.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TCont.h"

#include <cmath>

namespace {

// Object chains from the octree are bounded by the world's objects; this only guards a
// broken link from looping.
constexpr int kMaxChain = 1 << 22;


// Coarse yes or no test on the first simple volume found, widened by swell; an object without one
// is judged by its integer scene sphere.
bool SegmentGate(const ZdCDRaySegm& s, const _KqCDVolumeStruc& v, const _ZdObj2_& o, float swell) {
    if (const Sphere<int>* si = v.SphereData()) return ZdVolumeCDTestSegmSphi(s, *si, swell);
    if (const Sphere<float>* sf = v.SphereFloatData()) return ZdVolumeCDTestSegmSphf(s, *sf, swell);
    if (const Capsulef* c = v.CapsuleData()) return ZdVolumeCDTestSegmCaps(s, *c, swell);
    if (const ZdCDOBBm4* b = v.OBoxData()) return ZdVolumeCDTestSegmBox(s, *b, swell);
    return ZdVolumeCDTestSegmSphi(s, Sphere<int>{{o.position[0], o.position[1], o.position[2]}, o.radius}, swell);
}

}  // namespace

namespace {

bool FiniteSphere(const float c[3], float r) noexcept {
    // The comparison r >= 0 is false for NaN as well as for negative radii; infinities fall to the
    // isfinite tests.
    return r >= 0.0f && std::isfinite(r) && std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

}  // namespace

// Encloses the capsule in a sphere about its midpoint, which relies on dir being a unit vector.
// Length 10, radius 2 and swell 1 give 5 + 2 + 1 = 8. The outputs are written even when the result
// is false.
bool CDCapsuleQuerySphere(const Capsulef& cap, float swell, float centre[3], float& radius) noexcept {
    const float half = cap.length * 0.5f;
    for (int k = 0; k < 3; ++k) centre[k] = cap.start[k] + cap.dir[k] * half;
    radius = half + cap.radius + swell;
    return FiniteSphere(centre, radius);
}

bool CDBoxQuerySphere(const ZdCDOBBm4& b, float swell, float centre[3], float& radius) noexcept {
    const float* h = b.halfExtents;
    for (int k = 0; k < 3; ++k) centre[k] = b.centre[k];
    // Half the box diagonal, so the sphere covers the box however it is turned: half extents 2, 3,
    // 6 give 7 before the swell.
    radius = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]) + swell;
    return FiniteSphere(centre, radius);
}

// A query sphere that is not finite yields a null chain and never reaches the octree.
ObjChain* LegacySceneWorld::ObjectsNearCapsule(const Capsulef& cap, float swell) {
    float c[3], r;
    return CDCapsuleQuerySphere(cap, swell, c, r) ? ObjectsNearSphere(c, r, true) : nullptr;
}

ObjChain* LegacySceneWorld::ObjectsNearBox(const ZdCDOBBm4& b, float swell) {
    float c[3], r;
    return CDBoxQuerySphere(b, swell, c, r) ? ObjectsNearSphere(c, r, true) : nullptr;
}

// Adds up the hits of the segment over the chain and reports contacts through rec. With freeChain
// the chain belongs to this function, which is why the loop skips objects with continue and has no
// early return.
std::int32_t CollideSegmentWithObjects(LegacySceneWorld& w, const ZdCDRaySegm& s, std::int32_t skip, ObjChain* chain,
                                       ZdCDRec& rec, bool freeChain) {
    static const float kGreen[4] = {0, 1, 0, 1};
    std::int32_t hits = 0;
    int n = 0;
    for (ObjChain* l = chain; l && n < kMaxChain; l = l->next, ++n) {
        _ZdObj2_* o = l->value;
        if (!o || o->oidx == skip) continue;
        const _KqCDVolumeStruc* v = w.volumes.Find(o->wcVolume);
        if (!v) continue;
        // The pair is set before any test receives rec, so it names the current object while its
        // contacts are gathered.
        rec.pair[0] = nullptr;
        rec.pair[1] = o;
        if (rec.debugList) rec.debugList->AddSphere(Sphere<int>{{o->position[0], o->position[1], o->position[2]}, o->radius},
                                                    kGreen, 3, true);
        if (_KqVSegm* segment = v->VoxelSegment()) {
            // A world cell: its simple volume (else the scene sphere) only gates the voxels.
            if (!SegmentGate(s, *v, *o, float(rec.swell))) continue;
            // The contact count runs on across objects, so this cell's hits are the difference: 3
            // before and 5 after add 2.
            const std::int64_t before = rec.contactCount;
            ZdCDVSegmCursor view(*segment, w.FindSegmentLayer(segment->layer), nullptr);
            ZdVolumeCDVSegmSegm(s, view, rec, 0);
            hits += std::int32_t(rec.contactCount - before);
            continue;
        }
        // The type bits allow one simple volume at most, hence the else chain. The hierarchy is
        // tested in addition, so one object can add hits from both.
        if (const Sphere<int>* si = v->SphereData()) hits += ZdVolumeCDIsectSegmSphi(s, *si, rec, 0);
        else if (const Sphere<float>* sf = v->SphereFloatData()) hits += ZdVolumeCDIsectSegmSphf(s, *sf, rec, 0);
        else if (const Capsulef* c = v->CapsuleData()) hits += ZdVolumeCDIsectSegmCapsBounded(s, *c, rec, 0);
        else if (const ZdCDOBBm4* b = v->OBoxData()) hits += ZdVolumeCDIsectSegmBox(s, *b, rec);
        if (const _ZdvHierarchyElm* h = v->Hierarchy()) hits += ZdVolumeCDHieSegm(s, h, rec, 1);
    }
    if (freeChain) FreeObjChain(chain);
    return hits;
}

// Collects the objects of the cells along the segment and hands the chain over to be freed. A null
// chain means no candidates and leaves nothing to free.
std::int32_t CollideSegmentWithScene(LegacySceneWorld& w, const ZdCDRaySegm& s, std::int32_t skip, ZdCDRec& rec) {
    ObjChain* chain = CollectCellObjects(w.QueryCellsSegment(s.origin, s.dir, s.length), true);
    if (!chain) return 0;
    return CollideSegmentWithObjects(w, s, skip, chain, rec, true);
}
