// Legacy objects, joints and mesh objects: set-up and release, the transforms of
// joints, the world-coordinate volumes recomputed from the object-coordinate ones, and
// the tests that decide whether an object touches an octree cell's box.
#include "kqRendScene/LegacyScene/LegacyObjects.h"

#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

using yq::Mat4f;
using yq::Vec3f;

// Row 3 of a transform is its translation and rows 0 to 2 are the images of the axes, so one
// helper serves both LargestAxisScale and SetTransform.
Vec3f Row(const Mat4f& m, int r) noexcept { return Vec3f(m(r, 0), m(r, 1), m(r, 2)); }

// Only the first three angles are read. The 3x3 goes in row for row, so with row vectors the
// factors act in written order: z, then x, then y. With only c set to a quarter turn, row 0 is (0,
// -1, 0), which is where the point (1, 0, 0) lands. Row 3 stays zero, which GetLocalMatrix relies
// on when it writes a translation there.
Mat4f Rotation(const float angles[4]) noexcept {
    float r[3][3];
    AnglesToMatrix3(angles[0], angles[1], angles[2], r);
    Mat4f m = Mat4f::Identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
    return m;
}

// Row-vector product: p (a b) = (p a) b.
Mat4f Mul(const Mat4f& a, const Mat4f& b) noexcept {
    // Built in a local and returned by value, so a caller may assign the result to one of the
    // operands, as GetLocalMatrix does.
    Mat4f m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a(i, k) * b(k, j);
            m(i, j) = s;
        }
    return m;
}

// Radii have no direction, so the longest row is used to keep a stretched shape covered: axis
// scales of 1, 2 and 1 give 2, and a radius of 4 becomes 8.
float LargestAxisScale(const Mat4f& m) noexcept {
    return std::max({Row(m, 0).Length(), Row(m, 1).Length(), Row(m, 2).Length()});
}

void PushLog(const char* text) { LegacyLog().PutText(text); }

// Joints' chains and parents are built in-process but a broken link must not hang.
constexpr int kMaxObjectChain = 1 << 20;

}  // namespace

void AnglesToMatrix3(float a, float b, float c, float out[3][3]) noexcept {
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                sc = std::sin(c);
    const float rx[3][3] = {{1, 0, 0}, {0, ca, -sa}, {0, sa, ca}};
    const float ry[3][3] = {{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}};
    const float rz[3][3] = {{cc, -sc, 0}, {sc, cc, 0}, {0, 0, 1}};
    // The product takes two passes because out must not be read as an operand while it is being
    // filled: t holds rz times rx, then out is t times ry.
    float t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[i][j] = 0;
            for (int k = 0; k < 3; ++k) t[i][j] += rz[i][k] * rx[k][j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            out[i][j] = 0;
            for (int k = 0; k < 3; ++k) out[i][j] += t[i][k] * ry[k][j];
        }
}

// Saturating: positions from hostile transforms stay in range, NaN gives 0.
std::int32_t RoundHalfAway(float v) noexcept { return CDTruncSat(v < 0 ? v - 0.5f : v + 0.5f); }

// ---------------------------------------------------------------- joints

template <class T>
Vec3f _ZdJoint_<T>::TransformPointLocal(const Vec3f& p) const noexcept {
    Vec3f q = p;
    // Order matters: rotation (bit 1) first, then the matrix (bit 0), then the translation (bit
    // 2). GetLocalMatrix composes in the same order, and the two must change together. Kind 0
    // returns the point unchanged.
    const int k = Kind();
    if (k & 2) q = Rotation(rotation).TransformPoint(q);
    if (k & 1) q = matrix.TransformPoint(q);
    if (k & 4) q = q + Vec3f(translation[0], translation[1], translation[2]);
    return q;
}

// Applies this joint's local transform, then each parent's, innermost first. A cached world matrix
// already includes everything above its joint, so the walk ends at the first one found. A joint
// shifted by (1, 0, 0) under a parent shifted by (10, 0, 0) takes the origin to (11, 0, 0). After
// kMaxParents parents the point is returned as it stands.
template <class T>
Vec3f _ZdJoint_<T>::TransformPoint(const Vec3f& p) const noexcept {
    if (flags & kWorldCached) return worldMatrix.TransformPoint(p);
    Vec3f q = TransformPointLocal(p);
    int depth = 0;
    for (const _ZdJoint_* j = parent; j && depth < kMaxParents; j = j->parent, ++depth) {
        if (j->flags & kWorldCached) return j->worldMatrix.TransformPoint(q);
        q = j->TransformPointLocal(q);
    }
    return q;
}

// The matrix form of TransformPointLocal: this joint alone, with no parents and no use of the
// cached world matrix.
template <class T>
Mat4f _ZdJoint_<T>::GetLocalMatrix() const noexcept {
    const int k = Kind();
    Mat4f m = Mat4f::Identity();
    if (k & 2) m = Rotation(rotation);
    if (k & 1) m = (k & 2) ? Mul(m, matrix) : matrix;
    if (k & 4) {
        // The matrix may carry its own translation, so the joint's is added to it: 5 in row 3 and
        // a translation of 2 give 7. Without a matrix, row 3 is still zero and can simply be set.
        if (k & 1) {
            m(3, 0) += translation[0];
            m(3, 1) += translation[1];
            m(3, 2) += translation[2];
        } else {
            m(3, 0) = translation[0];
            m(3, 1) = translation[1];
            m(3, 2) = translation[2];
            m(3, 3) = 1;
        }
    }
    return m;
}

// Sums, axis by axis, the squared distance from the centre to the box and compares it with the
// squared radius, so no root is needed. An axis on which the centre lies between the faces, faces
// included, adds nothing; a centre inside the box therefore touches at any radius, even 0.
bool FloatSphereTouchesBoxStrict(const Vec3f& c, float r, const std::int32_t lo[3], const std::int32_t hi[3]) noexcept {
    const float r2 = r * r;
    const float p[3] = {c.x, c.y, c.z};
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
        if (p[k] < float(lo[k])) {
            const float d = float(lo[k]) - p[k];
            sum += d * d;
            // An exact tie passes here and fails on the maximum side. For a box from 0 to 10 and
            // radius 5, a centre at -5 touches and one at 15 does not. At edges and corners the
            // axis that brings the sum to the tie decides.
            if (r2 < sum) return false;
        } else if (p[k] > float(hi[k])) {
            const float d = p[k] - float(hi[k]);
            sum += d * d;
            if (r2 <= sum) return false;
        }
    }
    return true;
}

// The integers become floats before the test, so coordinates beyond 24 bits of magnitude may be
// rounded.
bool IntSphereTouchesBox(const std::int32_t c[3], float r, const std::int32_t lo[3], const std::int32_t hi[3]) noexcept {
    return FloatSphereTouchesBoxStrict(Vec3f(float(c[0]), float(c[1]), float(c[2])), r, lo, hi);
}

template <class T>
bool _ZdJoint_<T>::MeshSpheresOverlapBox(const std::int32_t lo[3], const std::int32_t hi[3]) const noexcept {
    // Tests the mesh objects of one joint. A centre without kWorldSphere is in joint coordinates
    // and goes through j's whole parent chain first; the radius is used as stored.
    const auto spheresTouch = [&](const _ZdJoint_* j) noexcept {
        int n = 0;
        for (const MeshObjChain* c = j->meshObjects; c && n < kMaxObjectChain; c = c->next, ++n) {
            const ZdMeshObject<float>* mo = c->value;
            if (!mo) continue;
            Vec3f centre(mo->sphere[0], mo->sphere[1], mo->sphere[2]);
            if (!(mo->flags & ZdMeshObject<float>::kWorldSphere)) centre = j->TransformPoint(centre);
            if (FloatSphereTouchesBoxStrict(centre, mo->sphere[3], lo, hi)) return true;
        }
        return false;
    };
    if (spheresTouch(this)) return true;
    // A joint without children leaves here, before the set and the stack are needed.
    if (!children) return false;
    // Every child joint counts, however many siblings it has. What keeps a broken tree
    // from running away is the nesting depth (the same bound as the parent walks) and
    // never entering a joint or a chain link twice: a looping chain ends where it meets
    // itself, a joint reachable twice (a cycle or a shared subtree) is tested once.
    std::unordered_set<const void*> seen;
    // Joints and chain links share this one set of addresses. The starting joint goes in first, so
    // a cycle leading back to it does not test it again.
    seen.insert(this);
    struct Frame {
        const JointChain* next;
    };
    Frame stack[kMaxParents];
    int top = 0;
    stack[top++] = {children};
    while (top > 0) {
        Frame& f = stack[top - 1];
        const JointChain* link = f.next;
        // The end of a sibling chain, or a link already visited, closes this level and resumes the
        // one above.
        if (!link || !seen.insert(link).second) {
            --top;
            continue;
        }
        // Moved on before any push, so when the child's level is popped this frame continues with
        // the next sibling. For children A and B, where A has a child C, the order is A, C, B.
        f.next = link->next;
        const _ZdJoint_* kid = link->value;
        if (!kid || !seen.insert(kid).second) continue;
        if (spheresTouch(kid)) return true;
        // Depth first, so the children of a child come before its next sibling.
        if (kid->children && top < kMaxParents) stack[top++] = {kid->children};
    }
    return false;
}

// Each node is unlinked before its mesh is released, so the chain head never names a freed node.
// With returnMeshes false the mesh records stay allocated but their contents are still released;
// ReleaseMembers, which must leave meshes intact, frees the nodes itself instead.
template <class T>
void _ZdMeshObject_<T>::FreeMeshes(bool returnMeshes) {
    int n = 0;
    while (meshes && n++ < kMaxObjectChain) {
        MeshChain* node = meshes;
        meshes = node->next;
        ReleaseZdMesh(node->value, returnMeshes);
        TCont::Free(node);
    }
    meshes = nullptr;
}

// The member templates are defined in this source file, so other sources can link only against the
// types instantiated here.
template struct _ZdJoint_<float>;
template struct _ZdMeshObject_<float>;

void ReleaseZdMesh(_ZdMesh_* mesh, bool returnToPool) {
    if (!mesh) return;
    mesh->Release();
    if (returnToPool) TCont::FreeCached(mesh);
}

// ---------------------------------------------------------------- objects

_ZdObj2_* AllocZdObj2(bool clear) {
    _ZdObj2_* o = TCont::AllocNamed<_ZdObj2_>("ZdObj2");
    if (!o) return nullptr;
    // The volume, mesh and physics indices become 0, not the -1 of the struct's initialisers, and
    // ReleaseCDVolumes treats 0 as a real slot. InitJoint sets them to -1 and so has to run before
    // any volume call. Without clear, the caller must set up the fields itself.
    if (clear) {
        o->name.Free();
        o->path.Free();
        o->flags = 0;
        o->oidx = 0;
        o->words[0] = o->words[1] = 0;
        o->index = 0;
        o->meshIndex = 0;
        o->joint = nullptr;
        o->insertion = 0;
        o->position[0] = o->position[1] = o->position[2] = 0;
        o->radius = 0;
        o->ocVolume = o->wcVolume = 0;
        o->physicsIndex = o->physicsIndex2 = 0;
        o->kinetic = nullptr;
        o->special = nullptr;
        o->materialIndex = -1;
    }
    return o;
}

// Unlike _ZdObj2_::Free, this makes no ReleaseMembers call, so it suits a record that owns nothing
// yet or has already been emptied. Null is accepted.
void FreeZdObj2(_ZdObj2_* o) {
    if (o) TCont::Free(o);
}

// Order: the joint with this object's mesh objects, then the special-property callbacks, then
// their links, then the strings. A callback therefore runs when joint is already null but name and
// path are still readable.
void _ZdObj2_::ReleaseMembers() {
    if (joint) {
        // The mesh objects made for this object go with its joint (their meshes stay in
        // the world's mesh table); left on the pooled joint they would never come back.
        int n = 0;
        // p points at the link that leads to the current node, so removing the head and removing a
        // later node are the same write. Nodes that are kept advance p; removed ones leave it in
        // place.
        MeshObjChain** p = &joint->meshObjects;
        while (*p && n++ < kMaxObjectChain) {
            MeshObjChain* node = *p;
            ZdMeshObject<float>* mo = node->value;
            if (!mo || !(mo->flags & ZdMeshObject<float>::kMadeForObject)) {
                p = &node->next;
                continue;
            }
            // Only the chain nodes are freed; the meshes they name are not touched.
            for (int m = 0; mo->meshes && m < kMaxObjectChain; ++m) {
                MeshChain* mc = mo->meshes;
                mo->meshes = mc->next;
                TCont::Free(mc);
            }
            TCont::Free(mo);
            *p = node->next;
            TCont::Free(node);
        }
        TCont::Free(joint);
        joint = nullptr;
    }
    // Two passes, so that the callbacks run while the chain is still whole. They run newest first,
    // because AddSpecialProps pushes on the front.
    int n = 0;
    for (SpecialChain* c = special; c && n < kMaxObjectChain; c = c->next, ++n)
        if (c->value.callback) c->value.callback(c->value.userData);
    n = 0;
    while (special && n++ < kMaxObjectChain) {
        SpecialChain* c = special;
        special = c->next;
        TCont::Free(c);
    }
    special = nullptr;
    name.Free();
    path.Free();
}

TCont* GetSpecialPropsChainPool() { return GetTypeRecord<SpecialChain>(); }

std::int32_t _ZdObj2_::AddSpecialProps(std::uint32_t tag, void* value) {
    SpecialChain* link = TCont::AllocNamed<SpecialChain>("ZdObjSpecialProps");
    if (!link) return -1;
    link->value.tag = tag;
    link->value.userData = value;
    // A link from the pool may hold old contents, so every field is written. A caller that wants a
    // release callback can set it afterwards on the head of special, which is then this link.
    link->value.callback = nullptr;
    link->next = special;
    special = link;
    return 0;
}

// The record is back in its pool on return, so the pointer must not be used again.
void _ZdObj2_::Free() {
    ReleaseMembers();
    TCont::Free(this);
}

// Hangs a new mesh object holding the mesh at meshIdx on the front of the joint's chain. Returns
// 0, or -1 when the mesh or the joint is missing or a pool runs out. An unknown mesh or absent
// joint leaves meshIndex alone, while a failed allocation sets it to -1, losing any earlier value.
std::int32_t _ZdObj2_::AddMeshObject(LegacySceneWorld& w, std::int32_t meshIdx) {
    _ZdMesh_* mesh = w.meshes.Find(meshIdx);
    if (!mesh || !joint) return -1;
    meshIndex = meshIdx;
    auto* mo = TCont::AllocNamed<ZdMeshObject<float>>("ZdMeshObject");
    if (!mo) {
        meshIndex = -1;
        return -1;
    }
    *mo = ZdMeshObject<float>{};
    // This flag is how ReleaseMembers knows which mesh objects to take back. The sphere is still
    // all zero at this point, so until it is filled in MeshSpheresOverlapBox tests a point at the
    // joint's origin.
    mo->flags = ZdMeshObject<float>::kMadeForObject;
    auto* mc = TCont::Alloc<MeshChain>();
    if (!mc) {
        TCont::Free(mo);
        meshIndex = -1;
        return -1;
    }
    mc->value = mesh;
    mc->next = nullptr;
    mo->meshes = mc;
    auto* jc = TCont::Alloc<MeshObjChain>();
    if (!jc) {
        mo->FreeMeshes(false);
        TCont::Free(mo);
        meshIndex = -1;
        return -1;
    }
    jc->value = mo;
    jc->next = joint->meshObjects;
    joint->meshObjects = jc;
    return 0;
}

namespace {

_ZdJoint_<float>* NewJoint(const Mat4f* m) {
    auto* j = TCont::AllocNamed<_ZdJoint_<float>>("ZdJointf");
    if (!j) return nullptr;
    // The kind bits come out as 1 with a matrix and 0 without. Translation, rotation and the world
    // matrix are left unwritten, so a flag for one of them must be set only together with its
    // value.
    j->flags = _ZdJoint_<float>::kCreated | (m ? _ZdJoint_<float>::kMatrix : 0u);
    j->spare = 0;
    j->parent = nullptr;
    j->children = nullptr;
    j->meshObjects = nullptr;
    if (m) j->matrix = *m;
    return j;
}

}  // namespace

// Reuses an existing joint, keeping its children, mesh objects and other flags, or makes one. With
// withMesh it also registers an empty mesh in the world's table and hangs it on the joint. A
// failure in the mesh part returns -1 with the joint kept and the position not yet updated.
std::int32_t _ZdObj2_::InitJoint(LegacySceneWorld& w, const Mat4f* m, bool withMesh) {
    if (joint) {
        if (m) {
            joint->matrix = *m;
            joint->flags |= _ZdJoint_<float>::kMatrix;
        }
    } else {
        joint = NewJoint(m);
        if (!joint) return -1;
    }
    // The indices are dropped without releasing what they named, so volumes the object owns must
    // be released before this call.
    index = -1;
    meshIndex = -1;
    ocVolume = wcVolume = -1;
    physicsIndex = physicsIndex2 = -1;
    flags &= ~kJointPending;
    if (withMesh) {
        // Held from taking the slot until it is filled or given back, so no other thread using
        // this mutex finds the slot without its mesh.
        std::lock_guard<std::recursive_mutex> lock(w.meshes.mutex);
        const std::int32_t i = w.meshes.Add(true);
        if (i < 0) return -1;
        auto* mesh = TCont::AllocCached<_ZdMesh_>();
        if (!mesh) {
            w.meshes.Remove(i);
            return -1;
        }
        mesh->first = {};
        mesh->second = {};
        mesh->parts.clear();
        mesh->first.extra = 3;
        mesh->second.extra = 21;
        // The slot must be filled before AddMeshObject, which looks the mesh up by index.
        w.meshes[i] = mesh;
        if (AddMeshObject(w, i) != 0) {
            ReleaseZdMesh(mesh, true);
            w.meshes[i] = nullptr;
            w.meshes.Remove(i);
            return -1;
        }
    }
    // Without a matrix the integer position keeps its value. Rounding takes 2.5 to 3 and -2.5 to
    // -3.
    if (m) {
        position[0] = RoundHalfAway((*m)(3, 0));
        position[1] = RoundHalfAway((*m)(3, 1));
        position[2] = RoundHalfAway((*m)(3, 2));
    }
    return 0;
}

// With releaseRecords the volume records are freed and their table slots given up; without it the
// object only forgets its indices, for records that live on elsewhere. The kind is cleared either
// way.
void _ZdObj2_::ReleaseCDVolumes(LegacySceneWorld& w, bool releaseRecords) {
    if (releaseRecords) {
        std::lock_guard<std::recursive_mutex> lock(w.volumes.mutex);
        for (std::int32_t i : {ocVolume, wcVolume}) {
            if (i < 0 || i > w.volumes.End() - 1 || !w.volumes.IsUsed(i)) continue;
            if (_KqCDVolumeStruc* v = w.volumes[i]) {
                v->Release();
                TCont::Free(v);
            }
            w.volumes[i] = nullptr;
            w.volumes.Remove(i);
        }
    }
    ocVolume = wcVolume = -1;
    // The mask is 0x1F0, bits 4 to 8: two bits of simple kind and three of complex kind. They must
    // be cleared with the indices, since other methods choose their branch from them.
    flags &= ~(0x1Fu << 4);
}

// The current records are released before the new indices are looked up, so oc and wc must not
// name volumes this object already holds. A missing world record leaves the object without
// volumes, and the result is still 0. A missing object-coordinate record is allowed, but then
// RecalcWCVolumes has nothing to compute from.
std::int32_t _ZdObj2_::SetCDVolumes(LegacySceneWorld& w, std::int32_t oc, std::int32_t wc) {
    ReleaseCDVolumes(w, true);
    const _KqCDVolumeStruc* ocRec = w.volumes.Find(oc);
    _KqCDVolumeStruc* wcRec = w.volumes.Find(wc);
    if (!wcRec) return 0;
    ocVolume = ocRec ? oc : -1;
    wcVolume = wc;
    // The object's simple code: 1 sphere, 2 capsule, 3 box with the object's transform.
    std::uint32_t simple = 0;
    switch (wcRec->SimpleType()) {
        case _KqCDVolumeStruc::kSphereInt:
        case _KqCDVolumeStruc::kSphereFloat: simple = 1; break;
        case _KqCDVolumeStruc::kCapsuleFloat:
        case _KqCDVolumeStruc::kCapsuleAlt: simple = 2; break;
        case _KqCDVolumeStruc::kOBox:
            simple = 3;
            // The box keeps a pointer to the joint's matrix, not a copy. It follows later
            // SetTransform calls, which overwrite that matrix in place, but it must not be used
            // once the joint is released. With no joint it is null, and creating one later does
            // not fill it in.
            if (auto* b = wcRec->OBoxData()) b->matrix = joint ? &joint->matrix : nullptr;
            break;
        default: break;
    }
    std::uint32_t complex = 0;
    // 2 means hierarchies on both sides, which can be recomputed; 1 means a world hierarchy alone;
    // 3 is a world cell. A box with hierarchies on both sides gets simple 3 and complex 2, so the
    // flag bits are 0xB0 and the kind value is 3 + 4 x 2 = 11.
    if (wcRec->ComplexKind() == 1) complex = (ocRec && ocRec->ComplexKind() == 1) ? 2 : 1;
    else if (wcRec->ComplexKind() == 2) complex = 3;
    flags = (flags & ~(0x1Fu << 4)) | simple << 4 | complex << 6;
    return 0;
}

// Here m supplies only the scale for radii; points go through the joint's own matrix. bs is never
// shrunk by the simple shapes: its centre is read and its radius raised where needed, so the
// caller chooses the starting radius.
void _ZdObj2_::RecalcWCVolumes(LegacySceneWorld& w, const Mat4f& m, float bs[4]) {
    // With a complex kind the simple shape is still recomputed but does not widen bs; for kind 2,
    // bs goes to TransformTree instead.
    const bool growSimple = ComplexKind() == 0;
    const float s = LargestAxisScale(m);
    const Mat4f jm = joint ? joint->matrix : Mat4f::Identity();
    _KqCDVolumeStruc* ocRec = w.volumes.Find(ocVolume);
    _KqCDVolumeStruc* wcRec = w.volumes.Find(wcVolume);
    const Vec3f centre(bs[0], bs[1], bs[2]);
    if (ocRec && wcRec) {
        if (SimpleKind() == 1) {
            const Sphere<int>* a = ocRec->SphereData();
            Sphere<int>* b = wcRec->SphereData();
            const Sphere<float>* fa = ocRec->SphereFloatData();
            Sphere<float>* fb = wcRec->SphereFloatData();
            if (a && b) {
                const Vec3f c = jm.TransformPoint(Vec3f(float(a->centre[0]), float(a->centre[1]), float(a->centre[2])));
                b->centre[0] = CDTruncSat(c.x);
                b->centre[1] = CDTruncSat(c.y);
                b->centre[2] = CDTruncSat(c.z);
                b->radius = CDTruncSat(float(a->radius) * s);
                if (growSimple) {
                    const Vec3f d = Vec3f(float(b->centre[0]), float(b->centre[1]), float(b->centre[2])) - centre;
                    // The distance to the new centre plus the new radius covers the whole sphere.
                    // For a centre at x = 10 and radius 4, a matrix that doubles and moves by 100
                    // gives centre 120 and radius 8; measured from x = 100, bs[3] becomes at least
                    // 28.
                    bs[3] = std::max(bs[3], d.Length() + float(b->radius));
                }
            } else if (fa && fb) {
                const Vec3f c = jm.TransformPoint(Vec3f(fa->centre[0], fa->centre[1], fa->centre[2]));
                fb->centre[0] = c.x;
                fb->centre[1] = c.y;
                fb->centre[2] = c.z;
                fb->radius = fa->radius * s;
                if (growSimple) bs[3] = std::max(bs[3], (c - centre).Length() + fb->radius);
            }
        } else if (SimpleKind() == 2) {
            const Capsulef* a = ocRec->CapsuleData();
            Capsulef* b = wcRec->CapsuleData();
            if (a && b) {
                const Vec3f p0(a->start[0], a->start[1], a->start[2]);
                // Both ends are transformed and the direction and length rebuilt from them, so
                // scale along the axis is picked up: a length of 10 under a uniform scale of 2
                // becomes 20.
                const Vec3f p1 = p0 + Vec3f(a->dir[0], a->dir[1], a->dir[2]) * a->length;
                const Vec3f q0 = jm.TransformPoint(p0), q1 = jm.TransformPoint(p1);
                Vec3f d = q1 - q0;
                float len = d.Length();
                // Ends that fall together give no direction and would divide by zero, so a tiny
                // capsule along x stands in for them.
                if (len < 1e-6f) {
                    d = Vec3f(1, 0, 0);
                    len = 1e-6f;
                } else {
                    d = d / len;
                }
                for (int k = 0; k < 3; ++k) {
                    b->start[k] = k == 0 ? q0.x : (k == 1 ? q0.y : q0.z);
                    b->dir[k] = k == 0 ? d.x : (k == 1 ? d.y : d.z);
                }
                b->length = len;
                b->radius = a->radius * s;
                if (growSimple) {
                    // The farthest point of a capsule from any centre lies on one of its end
                    // spheres, so checking the two ends is enough.
                    bs[3] = std::max(bs[3], (q0 - centre).Length() + b->radius);
                    bs[3] = std::max(bs[3], (q0 + d * len - centre).Length() + b->radius);
                }
            }
        }
    }
    const std::uint32_t ck = ComplexKind();
    if (ck == 2) {
        if (ocRec && wcRec) _ZdvHierarchyElm::TransformTree(ocRec->Hierarchy(), wcRec->Hierarchy(), jm, bs);
    } else if (ck != 0) {
        const std::string line = "WARN: '_ZdObj2_::RecalcWCVolumes(Mat4f&)': unsupp. compl. v. type (" +
                                 std::to_string(ck) + ") of '" + (name.GetStr() ? name.GetStr() : "?") +
                                 "' was transf. to WC!\n";
        PushLog(line.c_str());
    }
}

void _ZdObj2_::RecalcWCVolumes(LegacySceneWorld& w, float bs[4]) {
    RecalcWCVolumes(w, joint ? joint->GetLocalMatrix() : Mat4f::Identity(), bs);
}

// The float position goes where the joint's kind keeps it: the translation for kinds 4 and 6, row
// 3 of the matrix when the matrix bit is set. Other kinds leave the joint unchanged. The integer
// position changes only with setIntPosition.
void _ZdObj2_::SetPosition(LegacySceneWorld& w, const Vec3f& p, bool recalc, bool setIntPosition) {
    if (joint) {
        const int k = joint->Kind();
        if (k == 4 || k == 6) {
            joint->translation[0] = p.x;
            joint->translation[1] = p.y;
            joint->translation[2] = p.z;
        } else if (k & 1) {
            joint->matrix(3, 0) = p.x;
            joint->matrix(3, 1) = p.y;
            joint->matrix(3, 2) = p.z;
        }
    }
    if (recalc) {
        // Starting from radius 0 makes the new radius depend on the current volumes alone, so an
        // object without volumes ends with 0. The joint must already be moved, because the volumes
        // are placed through it.
        float bs[4] = {p.x, p.y, p.z, 0};
        RecalcWCVolumes(w, bs);
        radius = std::int32_t(bs[3]);
    }
    if (setIntPosition) {
        position[0] = RoundHalfAway(p.x);
        position[1] = RoundHalfAway(p.y);
        position[2] = RoundHalfAway(p.z);
    }
}

// Stores the matrix whole, creating a joint if there is none, then lets SetPosition bring the
// volumes and the integer position up to date. The only failure is a joint that cannot be
// allocated, which returns -1.
std::int32_t _ZdObj2_::SetTransform(LegacySceneWorld& w, const Mat4f& m, bool recalc) {
    if (joint) {
        joint->matrix = m;
        joint->flags |= _ZdJoint_<float>::kMatrix;
    } else {
        joint = TCont::AllocNamed<_ZdJoint_<float>>("ZdJointf");
        if (!joint) return -1;
        // 7 is kCreated plus kMatrix, so the kind is 1 and SetPosition below writes row 3 of the
        // matrix.
        joint->flags = 7;
        joint->spare = 0;
        joint->parent = nullptr;
        joint->children = nullptr;
        joint->meshObjects = nullptr;
        joint->matrix = m;
    }
    SetPosition(w, Row(m, 3), recalc, true);
    return 0;
}

void _ZdObj2_::GetABBBOcFromCDVolume(LegacySceneWorld& w, bool useComplex, bool leavesOnly, float box[6]) const {
    // The starting box is a cube around the object's origin, with half its side equal to the
    // radius. It is also the answer when complex volumes are not wanted, are absent or are of an
    // unsupported kind.
    const float r = float(radius);
    for (int k = 0; k < 3; ++k) {
        box[k] = -r;
        box[3 + k] = r;
    }
    const std::uint32_t ck = ComplexKind();
    if (!useComplex || ck == 0) return;
    const char* n = name.GetStr() ? name.GetStr() : "";
    const char* p = path.GetStr() ? path.GetStr() : "";
    TLogStream& log = LegacyLog();
    // Held until return, so the pieces of a message are not mixed with another thread's output.
    auto lock = log.LockLine();
    if (ck == 2) {
        const _KqCDVolumeStruc* oc = w.volumes.Find(ocVolume);
        if (oc && oc->Hierarchy()) {
            _ZdvHierarchyElm::GetTreeAABB(oc->Hierarchy(), leavesOnly, box);
            return;
        }
        log.PutColor(TLogColor::LightRed)
            .PutText("Error: _ZdObj2_::GetABBBOcFromCDVolume: complex volume in OC not present - there's "
                     "inconsistency in the obj volume representation (oidx=")
            .PutInt(oidx)
            .PutText(" name=\"")
            .PutText(n)
            .PutText("\" path=\"")
            .PutText(p)
            .PutText("\"); calculation will continue assuming obj's bsphere is okay\n")
            .PutColor(TLogColor::Grey);
        return;
    }
    log.PutColor(TLogColor::LightYellow)
        .PutText("Warning: _ZdObj2_::GetABBBOcFromCDVolume: unsupported complex CD type ")
        .PutUInt(ck)
        .PutText(" of obj with oidx=")
        .PutInt(oidx)
        .PutText(" name=\"")
        .PutText(n)
        .PutText("\" path=\"")
        .PutText(p)
        .PutText("\"\n")
        .PutColor(TLogColor::Grey);
}

// The insertion kind selects the shape tested: 0 the position as a point, 1 the bounding sphere, 2
// the joint's mesh spheres, or the bounding sphere when there is no joint. Higher kinds use the
// bounding sphere, but only for objects without a complex volume.
bool _ZdObj2_::OverlapsBox(const std::int32_t lo[3], const std::int32_t hi[3]) const noexcept {
    switch (InsertionKind()) {
        case 0:
            // Minimum faces count and maximum faces do not, so a point on a face shared by two
            // cells falls in just one: with cells 0 to 16 and 16 to 32, 16 belongs to the second.
            for (int k = 0; k < 3; ++k)
                if (!(lo[k] <= position[k] && position[k] < hi[k])) return false;
            return true;
        case 1: return IntSphereTouchesBox(position, float(radius), lo, hi);
        case 2:
            if (joint) return joint->MeshSpheresOverlapBox(lo, hi);
            return IntSphereTouchesBox(position, float(radius), lo, hi);
        default:
            if (ComplexKind() != 0) return false;
            return IntSphereTouchesBox(position, float(radius), lo, hi);
    }
}
