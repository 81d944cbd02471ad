#pragma once
// Primitive pair tests of the physics collision.
//
// Two sorts, named after their messages:
//  - ZdVolumeCDTest...  whether two primitives, one enlarged by a swell, overlap (used on
//                       interior hierarchy elements and bounds);
//  - ZdVolumeCDIsect... contacts or ray hits, written into a ZdCDRec. They return the
//                       number recorded (0 or 1).
// Every sphere-like contact ends in ZdVolumeCDAddSphereContact, every box contact in
// ZdCDRec::TakeContact; both read the depth and distance that the test left in the
// calling thread's shared values immediately before.
//
// `orie` 0: the moving primitive (the first argument) belongs to the record's first
// object; 1: to its second. Normals always point from the first object to the second.
//
// Hostile numbers: a contact or hit whose depth, distance, points or parameter are not
// finite, or whose depth is negative, records nothing and counts 0.
//
// Index: shared values and statistics; recorders; boolean tests; contact operations;
// pair helpers; debug list. Faces and voxel spheres: KqCDFace.h.

#include "kqPhys/KqCDVolume.h"
#include "kq_t/CollisionQuery.h"

#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <emmintrin.h>
#include <vector>

// --- shared values and statistics ----------------------------------------------------

// Written by a test immediately before it calls a recorder. One record per thread, so
// probes may run on pool threads.
struct ZdCDSharedValues {
    float depth = 0;
    float distance = 0;
    float sqDistance = 0;
    yq::Vec3f closest1;
    yq::Vec3f closest2;
    yq::Vec3f closestAxis;
};
ZdCDSharedValues& CDShared() noexcept;
ZdCDContactCandidate& CDCandidate() noexcept;

// Counters of the collision detection: tests run and hits per operation. Only
// statistics printing reads them.
namespace ZdCDStats {
enum Id : int {
    kAddSphereContact, kTakeContact, kTestCapsCaps, kTestPointCaps, kTestSegmSph, kTestSegmBox, kTestSphereBox,
    kTestBoxBox, kIsectSphereBox, kIsectSphereBoxHit, kIsectSegmCaps, kIsectSegmCapsHit, kIsectSegmBox,
    kIsectSegmBoxHit, kIsectSegmSph, kIsectSegmSphHit, kTestSphiSphi, kIsectSphSph, kIsectSphSphHit,
    kIsectSphfCaps, kIsectSphfCapsHit, kIsectCapsCaps, kIsectPointSphf, kIsectPointSphfHit, kTestFace,
    kIsectFace, kIsectFaceHit, kVoxelSphere, kVoxelSphereHit, kHierarchyWalks, kCount
};
void Count(Id id) noexcept;
// n counts at once (a walk that ran n tests inline).
void Add(Id id, std::uint32_t n) noexcept;
std::uint32_t Get(Id id) noexcept;
}  // namespace ZdCDStats

// --- recorders -----------------------------------------------------------------------

// One contact between sphere A (the moving primitive) and sphere B with the shared
// depth and distance. False when nothing could be recorded (non-finite or negative).
bool ZdVolumeCDAddSphereContact(const yq::Vec3f& a, float ra, const yq::Vec3f& b, float rb, ZdCDRec& rec, int orie);
// The ray hit at t when t is finite; 1 recorded, else 0.
int ZdCDRecordRayHit(ZdCDRec& rec, const ZdCDRaySegm& seg, float t);

// --- boolean tests ---------------------------------------------------------------------

bool ZdVolumeCDTestCapsCaps(const Capsulef& c1, const Capsulef& c2, float swell, bool wantPoints);
bool ZdVolumeCDTestPointCaps(const yq::Vec3f& p, float margin, const Capsulef& c);
bool ZdVolumeCDTestSegmSphf(const ZdCDRaySegm& s, const Sphere<float>& sph, float swell);
bool ZdVolumeCDTestSegmSphi(const ZdCDRaySegm& s, const Sphere<int>& sph, float swell);
bool ZdVolumeCDTestSphfSphi(const Sphere<float>& a, const Sphere<int>& b, float swell);
bool ZdVolumeCDTestSegmBox(const ZdCDRaySegm& s, const ZdCDOBBm3& box, float swell);
bool ZdVolumeCDTestSegmBox(const ZdCDRaySegm& s, const ZdCDOBBm4& box, float swell);
bool ZdVolumeCDTestCapsBox(const Capsulef& c, const ZdCDOBBm3& box, float swell);
bool ZdVolumeCDTestCapsBox(const Capsulef& c, const ZdCDOBBm4& box, float swell);
bool ZdVolumeCDTestSphereBox(const Sphere<float>& s, const ZdCDOBBm4& box, float swell);
bool ZdVolumeCDTestBoxBox(const ZdCDOBBm4& a, const ZdCDOBBm4& b, float swell);
// The entry and exit parameters of the line with the sphere; false when it misses.
bool ZdVolumeCDSegmSphereSpan(const yq::Vec3f& o, const yq::Vec3f& d, const yq::Vec3f& c, float r, float& entry,
                              float& exit);

// --- contact operations ----------------------------------------------------------------

int ZdVolumeCDIsectSphereBox(const Sphere<float>& s, const ZdCDOBBm4& box, ZdCDRec& rec, int orie);
int ZdVolumeCDIsectSphereBoxLocal(const yq::Vec3f& local, const Sphere<float>& s, const ZdCDOBBm4& box,
                                  ZdCDRec& rec, int orie);
int ZdVolumeCDIsectSegmCaps(const ZdCDRaySegm& s, const Capsulef& c, ZdCDRec& rec, int flags);
int ZdVolumeCDIsectSegmBox(const ZdCDRaySegm& s, const ZdCDOBBm4& box, ZdCDRec& rec);
int ZdVolumeCDIsectSegmSphi(const ZdCDRaySegm& s, const Sphere<int>& sph, ZdCDRec& rec, int flags);
int ZdVolumeCDIsectSegmSphf(const ZdCDRaySegm& s, const Sphere<float>& sph, ZdCDRec& rec, int flags);
// Not implemented: messages, 0.
int _ZdVolumeCDCapsBoxIsect(const Capsulef& c, const ZdCDOBBm4& box, ZdCDRec& rec, int orie);
int _ZdVolumeCDBoxBoxIsect(const ZdCDOBBm4& a, const ZdCDOBBm4& b, ZdCDRec& rec, int orie);

// --- pair helpers of the object-pair collision ----------------------------------------------

bool ZdVolumeCDTestSphiSphi(const Sphere<int>& a, const Sphere<int>& b, std::int32_t swell);
// ZdVolumeCDTestSphiSphi's answer without its count, for walks that count their tests
// themselves; one sphere and the swell held for many tests (the sums as the test makes
// them: the integer reach, then the squared distance against its float square).
struct SphiOverlapGate {
    std::int64_t reach;  // a's radius and the swell
    std::int64_t x;
    __m128 c;  // a's centre as floats, lane 3 unused (+0)

    SphiOverlapGate(const Sphere<int>& a, std::int32_t swell) noexcept
        : reach(std::int64_t(a.radius) + swell),
          x(a.centre[0]),
          c(_mm_setr_ps(float(a.centre[0]), float(a.centre[1]), float(a.centre[2]), 0.0f)) {}
    bool operator()(const Sphere<int>& b) const noexcept {
        const std::int64_t S = reach + b.radius;
        const std::int64_t dx = x - b.centre[0];
        const float fs = float(S);
        // The centre's three conversions, differences and squares one lane each (the
        // radius's lane is not read), summed as Vec3f::SqrLength adds them: (y + x) + z.
        const __m128 d = _mm_sub_ps(c, _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&b))));
        const __m128 q = _mm_mul_ps(d, d);
        const float d2 = _mm_cvtss_f32(_mm_add_ss(_mm_add_ss(_mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 1, 1, 1)), q),
                                                  _mm_movehl_ps(q, q)));
        // Both parts without a branch between them (the float part is defined either way):
        // which one fails changes from pair to pair.
        return ((dx < 0 ? -dx : dx) <= S) & (d2 <= fs * fs);
    }
};
static_assert(sizeof(Sphere<int>) == 16, "the gate reads a sphere as four lanes");
inline bool ZdVolumeCDOverlapSphiSphi(const Sphere<int>& a, const Sphere<int>& b, std::int32_t swell) noexcept {
    return SphiOverlapGate(a, swell)(b);
}
bool ZdVolumeCDTestSphiSphiFast(const Sphere<int>& a, const Sphere<int>& b, std::int32_t swell);
bool ZdVolumeCDTestPointCapsFast(const yq::Vec3f& p, float margin, const Capsulef& c);
bool ZdVolumeCDTestCapsSphi(const Capsulef& c, const Sphere<int>& s, float swell);
bool ZdVolumeCDTestCapsSphiFast(const Capsulef& c, const Sphere<int>& s, float swell);
bool ZdVolumeCDTestSphiCaps(const Sphere<int>& s, const Capsulef& c, float swell);
bool ZdVolumeCDTestSphfCaps(const Sphere<float>& s, const Capsulef& c, float swell);
bool ZdVolumeCDTestPointCapsSwell(const yq::Vec3f& p, const Capsulef& c, float swell);
bool ZdVolumeCDTestSphiBox(const Sphere<int>& s, const ZdCDOBBm4& box, float swell);
bool ZdVolumeCDTestBoxSphi(const ZdCDOBBm4& box, const Sphere<int>& s, float swell);
// A point against an oriented box: out when farther from the centre than the swelled
// half extents' diagonal reach; else inside only strictly within the half extents on
// every box axis (the swell does not widen that part). Counts nothing.
bool ZdVolumeCDTestPointBox(const yq::Vec3f& p, const ZdCDOBBm4& box, float swell);
bool ZdVolumeCDTestCapsCapsBounded(const Capsulef& c1, const Capsulef& c2, float swell, bool wantPoints);
bool ZdVolumeCDTestSegmCaps(const ZdCDRaySegm& s, const Capsulef& c, float swell);

int ZdVolumeCDIsectSphiSphi(const Sphere<int>& a, const Sphere<int>& b, ZdCDRec& rec, int orie);
// ZdVolumeCDIsectSphiSphi for a pair whose ZdVolumeCDOverlapSphiSphi(a, b, rec.swell) is
// true: the same contact, record and counts, without the test again.
int ZdVolumeCDIsectSphiSphiOverlapping(const Sphere<int>& a, const Sphere<int>& b, ZdCDRec& rec, int orie);
int ZdVolumeCDIsectSphfSphi(const Sphere<float>& a, const Sphere<int>& b, ZdCDRec& rec, int orie);
int ZdVolumeCDIsectSphiSphf(const Sphere<int>& a, const Sphere<float>& b, ZdCDRec& rec, int orie);
int ZdVolumeCDIsectCapsCaps(const Capsulef& c1, const Capsulef& c2, ZdCDRec& rec, int orie);
int ZdVolumeCDIsectSphfCaps(const yq::Vec3f& p, float radius, const Capsulef& c, ZdCDRec& rec, int orie);
int ZdVolumeCDIsectSphfCapsFast(const yq::Vec3f& p, float radius, const Capsulef& c, ZdCDRec& rec, int orie);
int ZdVolumeCDIsectSegmCapsBounded(const ZdCDRaySegm& s, const Capsulef& c, ZdCDRec& rec, int flags);
int ZdVolumeCDIsectBoxSphi(const ZdCDOBBm4& box, const Sphere<int>& s, ZdCDRec& rec, int orie);
int ZdVolumeCDIsectPointSphf(const yq::Vec3f& p, const yq::Vec3f& c, float r, ZdCDRec& rec, int orie);

// --- debug list --------------------------------------------------------------------------

struct CDDebugPrimitive {
    static constexpr std::uint8_t kSphere = 1, kBox = 3;
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    std::int16_t colourIndex = 0;
    float colour[4] = {0, 0, 0, 0};
    float sphere[4] = {0, 0, 0, 0};
    float extra[8] = {};  // a box's corners: minimum x, y, z, then maximum x, y, z
};

struct CDDebugList {
    std::vector<CDDebugPrimitive> items;
    // Appends a sphere record (colour index -1 gives the default 3): its index, or -1
    // when out of memory.
    std::int32_t AddSphere(const Sphere<int>& s, const float colour[4], std::int16_t colourIndex, bool flag);
    // Appends a box record from its corners (flags bits 0 and 1): its index, or -1 when
    // out of memory.
    std::int32_t AddBox(const std::int32_t lo[3], const std::int32_t hi[3], const float colour[4], bool flagA,
                        bool flagB);
};

#include "kqPhys/KqCDFace.h"  // the face and voxel-sphere forms of the same families
