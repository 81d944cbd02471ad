#pragma once
// Collision volumes of the legacy physics objects.
//
// A `_KqCDVolumeStruc` names a simple volume (one pooled primitive) and an optional
// complex volume: a `_ZdvHierarchyElm` tree of primitives and faces, or a `_KqVSegm`
// that points into a voxel layer. Every primitive, face, segment and tree element
// comes from its own per-type pool; releasing a volume gives each record back to the
// pool of its kind.
//
//   _KqCDVolumeStruc v;
//   v.SetSphere(Sphere<int>{{0, 0, 0}, 10});            // simple kind 1
//   v.SetComplexVolume(1, _ZdvHierarchyElm::Create(1, nullptr, nullptr, &s));
//   ...
//   v.Release();                                        // every pool count restored
//
// Hierarchies are first-child/next-sibling trees. An element with children bounds
// everything below it; a leaf's primitive is the real surface. Walks iterate along
// sibling chains and recurse only into children, at most kMaxHierarchyDepth levels:
// deeper subtrees are left out of boxes, searches and transforms (and a clone of one
// fails), so a corrupt or hostile tree cannot exhaust the stack.
//
// Index: primitives; faces and voxel segments; hierarchy elements; the volume record.

#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <cmath>
#include <cstdint>

class TCont;

// --- primitives ------------------------------------------------------------------

template <class T>
struct Sphere {
    T centre[3] = {0, 0, 0};
    T radius = 0;

    // Grows the sphere to hold `other`. Without `move` only the radius grows; with it
    // the result is the smallest sphere holding both.
    void Enclose(const Sphere& other, bool move) noexcept {
        T d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (other.centre[k] - centre[k]) * (other.centre[k] - centre[k]);
        const T d = std::sqrt(d2);
        const T h = d + other.radius;
        if (radius >= h) return;
        if (!move) {
            radius = h;
            return;
        }
        if (other.radius >= d + radius) {
            *this = other;
            return;
        }
        const T dd = d + T(1e-18);
        const T s = (h - radius) / T(2);
        for (int k = 0; k < 3; ++k) centre[k] += s * (other.centre[k] - centre[k]) / dd;
        radius += s;
    }
};

// A capsule: axis origin, unit axis direction, axis length, radius. The far end
// point is start + dir x length; the first seven floats are the axis as a ray
// segment. (Named apart from the foundation's plain `Capsule` record.)
template <class T>
struct CDCapsuleData {
    T start[3] = {0, 0, 0};
    T dir[3] = {1, 0, 0};
    T length = 0;
    T radius = 0;

    // The capsule scaled by k about the origin of its frame: start, end and radius
    // multiplied, direction and length taken from the scaled ends. A capsule that is
    // scaled to no length keeps its direction (none can be taken from its ends).
    static CDCapsuleData& Scaled(CDCapsuleData& out, const CDCapsuleData& cap, T k) noexcept {
        T end[3], d[3];
        for (int i = 0; i < 3; ++i) {
            end[i] = (cap.start[i] + cap.dir[i] * cap.length) * k;
            out.start[i] = cap.start[i] * k;
            d[i] = end[i] - out.start[i];
        }
        const T len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const T dir0[3] = {cap.dir[0], cap.dir[1], cap.dir[2]};
        for (int i = 0; i < 3; ++i) out.dir[i] = len > T(0) && std::isfinite(len) ? d[i] / len : dir0[i];
        out.length = len;
        out.radius = cap.radius * k;
        return out;
    }
};
using Capsulef = CDCapsuleData<float>;

// An oriented box: centre, half extents along its three local axes, and the rotation
// whose rows are those axes in world coordinates (null: axis-aligned). A 4x4 rotation
// contributes its upper-left 3x3. The rotation belongs to someone else (an object's
// joint); the box only points at it.
template <class M>
struct ZdCDOBB {
    float centre[3] = {0, 0, 0};
    float halfExtents[3] = {0, 0, 0};
    const M* matrix = nullptr;
};
using ZdCDOBBm3 = ZdCDOBB<yq::Mat3f>;
using ZdCDOBBm4 = ZdCDOBB<yq::Mat4f>;

// A planar face, triangle or quad. Flag bits 24 + i: vertex i takes part in
// contacts; bits 28 + i: edge i (from vertex i to the next, the last one back to
// vertex 0) takes part. Normal and edge vectors are unit vectors.
struct _ZdvFacef32 {
    static constexpr std::uint32_t kVertexBit = 1u << 24;
    static constexpr std::uint32_t kEdgeBit = 1u << 28;
    static constexpr std::uint32_t kAllFeatures = 0xFF000000u;

    float normal[3];
    std::uint32_t flags;
    float v[4][3];
    float e[4][3];
    float spare[3];
    std::int32_t quad;  // non-zero: four vertices

    int VertexCount() const noexcept { return quad ? 4 : 3; }
};
static_assert(sizeof(_ZdvFacef32) == 128);

// A segment of a voxel layer (read by the voxel-segment cursor): the layer handle
// (low 16 bits the owner, high 16 bits the layer), a packed word (bits 8-11 LOD,
// 12-16 cell-size exponent minus 4, 17-22 cell counts minus 1 along x, y, z), the
// cell-grid position (x in the low 17 bits of xy, y in its high 15; z in the low 17
// bits of z) and the mask of cells that may hold voxels (bit x + 4y + 16z).
struct _KqVSegm {
    std::uint32_t layer;
    std::uint32_t packed;
    std::int32_t xy;
    std::int32_t z;
    std::uint64_t cellMask;
};

// --- hierarchy elements ------------------------------------------------------------

inline constexpr int kMaxHierarchyDepth = 64;

struct _ZdvHierarchyElm {
    // Element kinds (flags bits 0-4).
    static constexpr std::uint32_t kNone = 0, kSphf = 1, kSphi = 2, kCapsule = 3, kFace = 4;

    std::uint32_t flags;
    void* prim;  // null for kind 0
    _ZdvHierarchyElm* child;
    _ZdvHierarchyElm* next;

    std::uint32_t Kind() const noexcept { return flags & 31u; }
    bool IsLeaf() const noexcept { return child == nullptr; }
    const Sphere<float>* Sphf() const noexcept { return static_cast<const Sphere<float>*>(prim); }
    const Sphere<int>* Sphi() const noexcept { return static_cast<const Sphere<int>*>(prim); }
    const Capsulef* Caps() const noexcept { return static_cast<const Capsulef*>(prim); }
    const _ZdvFacef32* Face() const noexcept { return static_cast<const _ZdvFacef32*>(prim); }

    // A pooled element of `kind` (low 5 bits; above 3 a face) with its own copy of
    // `source` (may be null: the primitive is left as the pool had it). Bits 16-31 of
    // the recycled element's flags are kept. Null, with nothing kept, when a pool is
    // exhausted.
    static _ZdvHierarchyElm* Create(std::uint32_t kind, _ZdvHierarchyElm* sibling, _ZdvHierarchyElm* child,
                                    const void* source);
    // A copy of one element (flags and primitive), links null; null when a pool runs out.
    static _ZdvHierarchyElm* CloneElm(const _ZdvHierarchyElm* e);
    // A copy of the element, its subtree and every sibling after it; null (nothing
    // kept) on any failure.
    static _ZdvHierarchyElm* CloneTree(const _ZdvHierarchyElm* e);
    // Frees the element, its siblings after it and all their subtrees (no depth limit).
    static void FreeTree(_ZdvHierarchyElm* e) noexcept;
    // Box as minimum x, y, z then maximum x, y, z; the empty box is (1e36, -1e36).
    static void GetElmAABB(const _ZdvHierarchyElm* e, float box[6]) noexcept;
    static void GetTreeAABB(const _ZdvHierarchyElm* e, bool leavesOnly, float box[6]) noexcept;
    // Writes each primitive of `from` placed by m (row vectors, translation in row 3;
    // radii scaled by the longest of the first three rows) into the matching element of
    // `to`, a tree of the same shape, and raises `bsphere` (centre, radius) to cover
    // every leaf. Trees of different shapes are written as far as they match.
    static void TransformTree(const _ZdvHierarchyElm* from, _ZdvHierarchyElm* to, const yq::Mat4f& m,
                              float* bsphere) noexcept;
    // Pre-order search for an element touching the sphere (enlarged by margin);
    // interior elements are tested (and returned) only without leavesOnly.
    static const _ZdvHierarchyElm* FindTouchingElm(const Sphere<float>& s, const _ZdvHierarchyElm* root,
                                                   bool leavesOnly, float margin) noexcept;
    static bool TouchesSphere(const Sphere<float>& s, const _ZdvHierarchyElm* e, float margin) noexcept;
};

// The pools of the primitive records (named after the pool on first growth).
TCont* GetHierarchyElmPool();
TCont* GetCDPrimitivePool(std::uint32_t elementKind);  // element kinds 1 to 4
// Test and fuzz hook for the calling thread: the next `takes` pool takes of the
// volume records (and of the joints' records) succeed and every later one fails, as if
// the pool were exhausted; -1 (the default) switches it off.
void SetCDPoolTakesLeft(std::int32_t takes) noexcept;
// One take under that hook: false when the pool counts as exhausted.
bool CDPoolTakeAllowed() noexcept;

// --- the volume record -------------------------------------------------------------

struct _KqCDVolumeStruc {
    // Simple kinds (bits 0-2).
    static constexpr std::uint32_t kSimpleNone = 0, kSphereInt = 1, kSphereFloat = 2, kCapsuleFloat = 3,
                                   kOBox3 = 4, kOBox = 5, kCapsuleAlt = 6, kForeign = 7;
    // Complex kinds (bits 3-4).
    static constexpr std::uint32_t kComplexNone = 0, kHierarchy = 1, kVoxelSegment = 2;

    std::uint32_t flags = 0;  // other bits belong to the owner
    void* simple = nullptr;
    void* complex = nullptr;

    std::uint32_t SimpleType() const noexcept { return flags & 7u; }
    std::uint32_t ComplexKind() const noexcept { return (flags >> 3) & 3u; }
    Sphere<int>* SphereData() const noexcept {
        return SimpleType() == kSphereInt ? static_cast<Sphere<int>*>(simple) : nullptr;
    }
    Sphere<float>* SphereFloatData() const noexcept {
        return SimpleType() == kSphereFloat ? static_cast<Sphere<float>*>(simple) : nullptr;
    }
    Capsulef* CapsuleData() const noexcept {
        const std::uint32_t t = SimpleType();
        return t == kCapsuleFloat || t == kCapsuleAlt ? static_cast<Capsulef*>(simple) : nullptr;
    }
    ZdCDOBBm4* OBoxData() const noexcept { return SimpleType() == kOBox ? static_cast<ZdCDOBBm4*>(simple) : nullptr; }
    ZdCDOBBm3* OBox3Data() const noexcept {
        return SimpleType() == kOBox3 ? static_cast<ZdCDOBBm3*>(simple) : nullptr;
    }
    _ZdvHierarchyElm* Hierarchy() const noexcept {
        return ComplexKind() == kHierarchy ? static_cast<_ZdvHierarchyElm*>(complex) : nullptr;
    }
    _KqVSegm* VoxelSegment() const noexcept {
        return ComplexKind() == kVoxelSegment ? static_cast<_KqVSegm*>(complex) : nullptr;
    }

    // Replace the simple volume with a pooled copy (the old one is released); false
    // (volume unchanged) when the pool is exhausted.
    bool SetSphere(const Sphere<int>& s);
    bool SetSphereFloat(const Sphere<float>& s);
    bool SetCapsule(const Capsulef& c);
    bool SetOBox(const ZdCDOBBm4& b);
    bool SetOBox3(const ZdCDOBBm3& b);
    // A primitive the record points at but does not own (kind 7).
    void SetForeignSimple(void* p) noexcept;
    // Kinds 0 to 2: stores kind and pointer (a null one too, with a once-per-process
    // warning) and returns 0; a kind above 2 returns -1 and changes nothing. The
    // previous complex volume is not released.
    std::int32_t SetComplexVolume(std::uint32_t kind, void* p);
    // Give the record back to the pool of its kind, null the pointer, clear the kind.
    void ReleaseSimpleVolume() noexcept;
    void ReleaseComplexVolume() noexcept;
    void Release() noexcept;  // simple first, then complex
};

// Pooled records give their data back before they return to the pool.
inline void ReleasePooledMembers(_KqCDVolumeStruc& v) noexcept { v.Release(); }
