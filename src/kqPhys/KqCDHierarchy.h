#pragma once
// Moving primitives and whole hierarchies against collision hierarchies.
//
// Each walk goes along a sibling chain: an element of kind 0 (or above 4) is skipped
// with its subtree, a leaf runs the leaf operation of its kind, an interior element
// runs the bound test of its kind (enlarged by the record's swell) and, when that
// holds, the walk descends into its children. The result is the number of contacts or
// ray hits recorded. `orie` as for the primitive tests.

#include "kqPhys/KqCDVolume.h"
#include "kq_t/CollisionQuery.h"

#include "Core/Script/Math/TVector3.h"

int ZdVolumeCDHieCaps(const Capsulef& prim, const _ZdvHierarchyElm* chain, ZdCDRec& rec, int orie);
int ZdVolumeCDHieSphi(const Sphere<int>& prim, const _ZdvHierarchyElm* chain, ZdCDRec& rec, int orie);
int ZdVolumeCDHieSphf(const Sphere<float>& prim, const _ZdvHierarchyElm* chain, ZdCDRec& rec, int orie);
int ZdVolumeCDHieSegm(const ZdCDRaySegm& prim, const _ZdvHierarchyElm* chain, ZdCDRec& rec, int orie);
int ZdVolumeCDHiePoint(const yq::Vec3f& prim, const _ZdvHierarchyElm* chain, ZdCDRec& rec, int orie);
int ZdVolumeCDHieBox(const ZdCDOBBm4& prim, const _ZdvHierarchyElm* chain, ZdCDRec& rec, int orie);
int ZdVolumeCDHieFace(const _ZdvFacef32& prim, const _ZdvHierarchyElm* chain, ZdCDRec& rec, int orie);
// Both sides hierarchies: interior pairs are tested by their bounds and the side with
// the larger radius is opened first (ties open the second).
int ZdVolumeCDHieHie(const _ZdvHierarchyElm* a, const _ZdvHierarchyElm* b, ZdCDRec& rec, int orie);
