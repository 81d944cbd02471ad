#pragma once
// Collision detection between legacy scene objects.
//
// A collider object is dispatched by its kind value (bits 4-8 of its flags: declared
// simple kind + 4 x declared complex kind) to one entry of `CDObjCaseTable`. The entry
// finds the object's world volume record, checks it against the declared kinds and
// hands the collider primitive (and hierarchy) to `_KqCD`, which walks the candidate
// objects near it: self and unsimulated candidates are skipped, the scene spheres
// gate, the class collision matrix filters, and the collidee's own kinds pick the
// primitive tests that write contacts into the record.
//
//   ZdCDRec rec(swell);
//   CDCollideObject(*GetLegacySceneWorld(), *GetKqPhysWorld(), obj, rec);
//
// Volume codes: a sphere set is simple code 1 (an integer sphere), a capsule set 3, a
// box 5; a hierarchy complex code 1, a world cell complex code 2. A world cell is a
// voxel segment: its collidee cases test the collider (its hierarchy when it has one)
// against the set voxels of the layer the segment names.
//
// Nothing here moves an object; which step calls the table is open.

#include "kqRendScene/LegacyScene/LegacyObjects.h"
#include "kq_t/CollisionQuery.h"

#include <cstdint>

struct LegacySceneWorld;
struct _KqPhysWorld;
class SceneCellSnapshot;

using CDObjCase = void (*)(LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* collider, ZdCDRec& rec);
// Kind values 0 to 23; 24 to 31 have no entry.
extern const CDObjCase CDObjCaseTable[24];

// The dispatch with its guards: kind values 24 to 31 go to the unsupported-kind report
// (as 12 to 23 do) instead of past the table's end.
void CDCollideObject(LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* collider, ZdCDRec& rec);
// The same walk with the candidates taken from a snapshot of the scene cells taken
// after the objects last moved (SceneCellSnapshot): the same candidates in the same
// order, so the same contacts, without the octree descent and its pooled chains.
void CDCollideObject(LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* collider, ZdCDRec& rec,
                     SceneCellSnapshot& snapshot);

// The collider forms of the pair routine.
struct CDCollider {
    // Integer sphere, capsule set and box belong to a collider object; the float sphere,
    // the point and the segment are free probes (no object; only the segment may bring a
    // class to filter by).
    enum Form : int { kSphi, kCaps, kBox, kSphf, kPoint, kSegm };
    Form form = kSphi;
    _ZdObj2_* object = nullptr;
    Sphere<int> sphi;
    Capsulef caps;
    ZdCDOBBm4 box;
    Sphere<float> sphf;
    yq::Vec3f point;
    ZdCDRaySegm segm;
    const _ZdvHierarchyElm* hierarchy = nullptr;
};

// Walks `list` (each node's object tested once; with `release` every node goes back to
// its pool as it is read) and clears every object's collected mark. A collidee whose
// class index is 0 or below is never tested. `colliderRow` is the collider class's row
// in the class collision matrix; below 0 (the free probes) the matrix is not read.
void _KqCD(LegacySceneWorld& w, _KqPhysWorld& pw, const CDCollider& c, std::int32_t colliderRow, ObjChain* list,
           ZdCDRec& rec, bool release);

// The free probes against one object: a one-node candidate list from the pool (nothing
// happens when the pool yields none), returned to it by the walk.
void CDCollideFreeSphere(LegacySceneWorld& w, _KqPhysWorld& pw, const Sphere<float>& s, _ZdObj2_* collidee,
                         ZdCDRec& rec);
void CDCollidePoint(LegacySceneWorld& w, _KqPhysWorld& pw, const yq::Vec3f& p, _ZdObj2_* collidee, ZdCDRec& rec);
// A segment (unit direction) against the objects of the scene cells along it, through
// the pair walk: the nearest hit among them stays in the record's ray fields. A collider
// class of 0 or below (a pick ray) has no matrix row: it meets every collidee that has a
// class; a positive one filters by its row in the class collision matrix, and one that
// names no class is refused with a rate-limited report. A collidee without a class
// (index 0 or below) is never hit.
void CDCollideSegment(LegacySceneWorld& w, _KqPhysWorld& pw, const ZdCDRaySegm& s, std::int32_t colliderClass,
                      ZdCDRec& rec);

// The collision row of a physics class index: -1 when the index names no class (0 or
// below, outside the table, an empty slot, a row outside the matrix).
std::int32_t CDClassRow(const _KqPhysWorld& pw, std::int32_t classIndex) noexcept;

// The volume record of a volume index; null when missing.
_KqCDVolumeStruc* CDFindVolume(LegacySceneWorld& w, std::int32_t index) noexcept;
