#pragma once
// Primitives against the planar faces of a hierarchy (ZdVolumeCDTest: overlap for
// interior elements; ZdVolumeCDIsect: contact or ray hit for leaves), and capsules and
// spheres against voxel spheres. Faces take part in contacts only through the features
// (vertices, edges) whose flag bits are set; pairs that cannot be tested answer 0 or
// false and write their message on the first call and then every 1000th.

#include "kqPhys/KqCDVolume.h"
#include "kq_t/CollisionQuery.h"

#include "Core/Script/Math/TVector3.h"

int ZdVolumeCDIsect(const Sphere<float>& s, const _ZdvFacef32& f, ZdCDRec& rec, int orie);
int ZdVolumeCDIsect(const Sphere<int>& s, const _ZdvFacef32& f, ZdCDRec& rec, int orie);
int ZdVolumeCDIsect(const Capsulef& c, const _ZdvFacef32& f, ZdCDRec& rec, int orie);
int ZdVolumeCDIsect(const ZdCDRaySegm& s, const _ZdvFacef32& f, ZdCDRec& rec, int orie);
int ZdVolumeCDIsect(const yq::Vec3f& p, const _ZdvFacef32& f, ZdCDRec& rec, int orie);
int ZdVolumeCDIsect(const ZdCDOBBm4& b, const _ZdvFacef32& f, ZdCDRec& rec, int orie);
int ZdVolumeCDIsect(const _ZdvFacef32& a, const _ZdvFacef32& f, ZdCDRec& rec, int orie);
bool ZdVolumeCDTest(const Sphere<float>& s, const _ZdvFacef32& f, float swell);
bool ZdVolumeCDTest(const Sphere<int>& s, const _ZdvFacef32& f, float swell);
bool ZdVolumeCDTest(const ZdCDRaySegm& s, const _ZdvFacef32& f, float swell);
bool ZdVolumeCDTest(const yq::Vec3f& p, const _ZdvFacef32& f, float swell);
bool ZdVolumeCDTest(const Capsulef& c, const _ZdvFacef32& f, float swell);
bool ZdVolumeCDTest(const ZdCDOBBm4& b, const _ZdvFacef32& f, float swell);
bool ZdVolumeCDTest(const _ZdvFacef32& a, const _ZdvFacef32& f, float swell);

// Against a voxel sphere (an integer sphere standing for a voxel or a block).
bool ZdVolumeCDTest(const Capsulef& c, const Sphere<int>& v, float swell);
int ZdVolumeCDIsect(const Capsulef& c, const Sphere<int>& v, ZdCDRec& rec, int orie);
int ZdVolumeCDIsect(const Sphere<float>& s, const Sphere<int>& v, ZdCDRec& rec, int orie);
