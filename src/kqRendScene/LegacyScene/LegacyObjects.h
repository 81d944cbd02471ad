#pragma once
// The legacy scene's objects, the joints that place them, the mesh objects that hang
// on joints, and the cells of the scene-cell octree that index them. Every record comes
// from its per-type pool (TCont); the first 8 bytes of a record carry the pool's link
// while it is free, so each record starts with a flag word and a spare or index word
// that every set-up writes.
//
// Points are row vectors (p' = p M, translation in row 3); integer positions round half
// away from zero.

#include "kqPhys/KqCDVolume.h"
#include "kqPhys/KqObjFields.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TStr2.h"

class TCont;

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>

struct _ZdMesh_;
struct KqPhysKineticProps;  // physics owns it
struct _ZdObj2_;
struct SceneCell;
struct LegacySceneWorld;
template <class T>
struct _ZdJoint_;
template <class T>
struct _ZdMeshObject_;

using ZdObj2 = _ZdObj2_;
using ZdMesh = _ZdMesh_;
template <class T>
using ZdMeshObject = _ZdMeshObject_<T>;

using ObjChain = _TSimpleChain_<ZdObj2*>;
using CellChain = _TSimpleChain_<SceneCell*>;
using MeshObjChain = _TSimpleChain_<ZdMeshObject<float>*>;
using MeshChain = _TSimpleChain_<ZdMesh*>;
using JointChain = _TSimpleChain_<_ZdJoint_<float>*>;

// Rz(c) Rx(a) Ry(b), rows.
void AnglesToMatrix3(float a, float b, float c, float out[3][3]) noexcept;
// Half away from zero.
std::int32_t RoundHalfAway(float v) noexcept;

// --- joints and mesh objects ------------------------------------------------------

template <class T>
struct _ZdMeshObject_ {
    static constexpr std::uint32_t kWorldSphere = 1u << 24;
    static constexpr std::uint32_t kMadeForObject = 1u << 25;

    std::uint32_t flags = 0;
    std::uint32_t spare = 0;
    MeshChain* meshes = nullptr;
    T sphere[4] = {0, 0, 0, 0};  // centre, radius
    T vectors[2][3] = {};
    std::uint32_t words[2] = {0, 0};

    // Empties the mesh chain: each mesh's contents are released (and the mesh goes back
    // to its pool when asked), each node back to its pool.
    void FreeMeshes(bool returnMeshes);
};

template <class T>
struct _ZdJoint_ {
    static constexpr std::uint32_t kCreated = 3u;
    static constexpr std::uint32_t kMatrix = 1u << 2;
    static constexpr std::uint32_t kRotation = 1u << 3;
    static constexpr std::uint32_t kTranslation = 1u << 4;
    static constexpr std::uint32_t kWorldCached = 1u << 5;
    // Parent chains are walked at most this deep (a cycle ends the walk there).
    static constexpr int kMaxParents = 64;

    std::uint32_t flags = 0;
    std::uint32_t spare = 0;
    yq::Mat4f matrix;
    yq::Mat4f worldMatrix;
    T translation[3] = {0, 0, 0};
    T rotation[4] = {0, 0, 0, 0};
    _ZdJoint_* parent = nullptr;
    JointChain* children = nullptr;
    MeshObjChain* meshObjects = nullptr;

    int Kind() const noexcept { return int((flags >> 2) & 7u); }
    yq::Vec3f TransformPointLocal(const yq::Vec3f& p) const noexcept;
    yq::Vec3f TransformPoint(const yq::Vec3f& p) const noexcept;
    yq::Mat4f GetLocalMatrix() const noexcept;
    // Whether any mesh-object sphere of this joint or its child joints touches the box.
    bool MeshSpheresOverlapBox(const std::int32_t lo[3], const std::int32_t hi[3]) const noexcept;
};

// Releases the mesh's contents; with returnToPool the mesh goes back to its pool (via
// the calling thread's cache).
void ReleaseZdMesh(_ZdMesh_* mesh, bool returnToPool);

// --- objects ------------------------------------------------------------------------

// A special-props link: a four-character tag, the value handed to the release
// callback (which may be null) when the object is released.
struct _ZdObjSpecialProps_ {
    std::uint32_t tag = 0;
    void* userData = nullptr;
    void (*callback)(void* userData) = nullptr;
};
using SpecialChain = _TSimpleChain_<_ZdObjSpecialProps_>;
// A special-props tag from its four characters, the first in the lowest byte.
constexpr std::uint32_t SpecialPropsTag(const char (&t)[5]) noexcept {
    return std::uint32_t(std::uint8_t(t[0])) | std::uint32_t(std::uint8_t(t[1])) << 8 |
           std::uint32_t(std::uint8_t(t[2])) << 16 | std::uint32_t(std::uint8_t(t[3])) << 24;
}
// A joint-group link (value: the group's index in the physics world's table) and a
// car-props link (value: the car props' index).
inline constexpr std::uint32_t kSpecialJointGroup = SpecialPropsTag("jgrp");
inline constexpr std::uint32_t kSpecialCarProps = SpecialPropsTag("pcar");
// The pool of the links.
TCont* GetSpecialPropsChainPool();

struct _ZdObj2_ {
    static constexpr std::uint32_t kCollected = 1u << 11;
    static constexpr std::uint32_t kJointPending = 1u << 14;

    // The fields the pair walk's broad phase reads are written through writers that move
    // KqObjFieldsRevision (kqPhys/KqObjFields.h), so that copies of them can be trusted.
    KqObjField<std::uint32_t> flags = 0u;
    std::int32_t oidx = 0;
    std::uint64_t words[2] = {0, 0};
    TStr2 name;
    TStr2 path;
    std::int32_t index = 0;
    std::int32_t meshIndex = -1;
    _ZdJoint_<float>* joint = nullptr;
    std::uint32_t insertion = 0;  // bits 0-2 kind, 3-7 link level, 8-12 subdivision level
    KqObjPoint position;
    KqObjField<std::int32_t> radius = 0;
    std::int32_t ocVolume = -1;
    std::int32_t wcVolume = -1;
    KqObjField<std::int32_t> physicsIndex = -1;
    KqObjField<KqPhysKineticProps*> kinetic = nullptr;
    std::int32_t physicsIndex2 = -1;
    SpecialChain* special = nullptr;
    std::int32_t materialIndex = -1;  // physics material slot, -1 for none

    std::uint32_t SimpleKind() const noexcept { return (flags >> 4) & 3u; }
    std::uint32_t ComplexKind() const noexcept { return (flags >> 6) & 7u; }
    std::uint32_t InsertionKind() const noexcept { return insertion & 7u; }
    std::uint32_t LinkLevel() const noexcept { return (insertion >> 3) & 31u; }
    std::uint32_t SubdivisionLevel() const noexcept { return (insertion >> 8) & 31u; }
    void SetInsertion(std::uint32_t kind, std::uint32_t linkLevel, std::uint32_t subdivisionLevel) noexcept {
        insertion = (insertion & ~0x1FFFu) | (kind & 7u) | (linkLevel & 31u) << 3 | (subdivisionLevel & 31u) << 8;
    }
    void SetOidx(std::int32_t i) noexcept { oidx = i; }
    // Pushes a link (tag, value, no callback) on the front of the chain: 0, or -1 when
    // the link pool is unavailable or exhausted.
    std::int32_t AddSpecialProps(std::uint32_t tag, void* value);

    // Releases the joint, calls and drops the special properties, frees the strings and
    // returns the record to its pool. Volumes, mesh, octree links stay with their owners.
    void Free();
    // The same without returning the record (what the pool's table release needs).
    void ReleaseMembers();

    std::int32_t InitJoint(LegacySceneWorld& w, const yq::Mat4f* m, bool withMesh);
    std::int32_t AddMeshObject(LegacySceneWorld& w, std::int32_t meshIndex);
    std::int32_t SetTransform(LegacySceneWorld& w, const yq::Mat4f& m, bool recalc);
    void SetPosition(LegacySceneWorld& w, const yq::Vec3f& p, bool recalc, bool setIntPosition);
    std::int32_t SetCDVolumes(LegacySceneWorld& w, std::int32_t oc, std::int32_t wc);
    void ReleaseCDVolumes(LegacySceneWorld& w, bool releaseRecords);
    // bsphere: centre x, y, z and radius, grown to cover the world volumes.
    void RecalcWCVolumes(LegacySceneWorld& w, const yq::Mat4f& m, float bsphere[4]);
    void RecalcWCVolumes(LegacySceneWorld& w, float bsphere[4]);
    // Object-coordinate box: minimum x, y, z then maximum x, y, z.
    void GetABBBOcFromCDVolume(LegacySceneWorld& w, bool useComplex, bool leavesOnly, float box[6]) const;
    bool OverlapsBox(const std::int32_t lo[3], const std::int32_t hi[3]) const noexcept;
};

inline void ReleasePooledMembers(_ZdObj2_& o) { o.ReleaseMembers(); }

// A record from the object pool; with clear, zeroed (and its strings empty).
_ZdObj2_* AllocZdObj2(bool clear);
void FreeZdObj2(_ZdObj2_* o);

// Integer sphere against a box: a sphere that just reaches the minimum face touches,
// one that just reaches the maximum face does not.
bool IntSphereTouchesBox(const std::int32_t c[3], float r, const std::int32_t lo[3], const std::int32_t hi[3]) noexcept;
bool FloatSphereTouchesBoxStrict(const yq::Vec3f& c, float r, const std::int32_t lo[3], const std::int32_t hi[3]) noexcept;
