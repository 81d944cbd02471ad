#pragma once
// Collision-volume records of the legacy scene objects: a flag word naming the simple
// volume (integer sphere, float capsule, oriented box by matrix) and the complex kind,
// the simple volume's data and an optional hierarchy of sphere primitives. Objects keep
// one record in object coordinates and one in world coordinates.
//
//   _KqCDVolumeStruc* v = TCont::Alloc<_KqCDVolumeStruc>();
//   v->SetSphere({0, 0, 0, 10});     // simple type 2
//   ...
//   v->Release();  TCont::Free(v);

#include "Core/Script/Math/TMatrix4.h"

#include <cstdint>

template <class T>
struct Sphere {
    T centre[3] = {0, 0, 0};
    T radius = 0;
};

template <class T>
struct CDCapsuleData {
    T start[3] = {0, 0, 0};
    T dir[3] = {1, 0, 0};  // unit
    T length = 0;
    T radius = 0;
};

// An oriented box placed by a matrix that someone else owns (an object's joint).
template <class M>
struct ZdCDOBB {
    const M* matrix = nullptr;
    float halfExtents[3] = {0, 0, 0};
};

// One node of a volume hierarchy: a sphere primitive, its first child and next sibling.
// Both trees of an object (object and world coordinates) have the same shape.
struct _ZdvHierarchyElm {
    Sphere<float> sphere;
    _ZdvHierarchyElm* child = nullptr;
    _ZdvHierarchyElm* next = nullptr;
};

// Frees a tree made of nodes from new.
void FreeHierarchy(_ZdvHierarchyElm* tree) noexcept;
// The box of the tree's primitives (leaves only, or every node); (1e36, -1e36) for none.
void GetHierarchyBox(const _ZdvHierarchyElm* tree, bool leavesOnly, float boxMin[3], float boxMax[3]) noexcept;
// Writes each primitive of `from`, placed by m (row vectors; radii scaled by the largest
// axis scale), into the matching node of `to`, and grows `bsphere` (centre, radius) to
// cover every leaf. Trees of different shapes are written as far as they match.
void TransformHierarchy(const _ZdvHierarchyElm* from, _ZdvHierarchyElm* to, const yq::Mat4f& m,
                        float* bsphere) noexcept;

struct _KqCDVolumeStruc {
    static constexpr std::uint32_t kSphereInt = 2, kCapsuleFloat = 3, kOBox = 5;

    std::uint32_t flags = 0;  // bits 0-2 simple type, bits 3-4 complex kind
    void* simple = nullptr;
    _ZdvHierarchyElm* hierarchy = nullptr;

    std::uint32_t SimpleType() const noexcept { return flags & 7u; }
    std::uint32_t ComplexKind() const noexcept { return (flags >> 3) & 3u; }
    void SetComplexKind(std::uint32_t k) noexcept { flags = (flags & ~(3u << 3)) | ((k & 3u) << 3); }
    Sphere<int>* SphereData() const noexcept { return SimpleType() == kSphereInt ? static_cast<Sphere<int>*>(simple) : nullptr; }
    CDCapsuleData<float>* CapsuleData() const noexcept {
        return SimpleType() == kCapsuleFloat ? static_cast<CDCapsuleData<float>*>(simple) : nullptr;
    }
    ZdCDOBB<yq::Mat4f>* OBoxData() const noexcept {
        return SimpleType() == kOBox ? static_cast<ZdCDOBB<yq::Mat4f>*>(simple) : nullptr;
    }

    // Replace the simple volume (the old one is freed); false when out of memory.
    bool SetSphere(const Sphere<int>& s);
    bool SetCapsule(const CDCapsuleData<float>& c);
    bool SetOBox(const ZdCDOBB<yq::Mat4f>& b);
    // Frees the simple volume data and the hierarchy; the record stays usable.
    void Release() noexcept;

private:
    void ReleaseSimple() noexcept;
};

// Pooled records give their data back before they return to the pool.
inline void ReleasePooledMembers(_KqCDVolumeStruc& v) noexcept { v.Release(); }
