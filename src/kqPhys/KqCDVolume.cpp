/*
 * Builds, copies, transforms, measures, searches and frees trees of collision primitives, and
 * manages the volume record that holds one simple and one complex shape. An element points to its
 * next sibling, its first child and a primitive whose type is known only from the kind in the
 * element's flags, so the code that takes, copies, transforms and frees primitives must agree on
 * that kind. Records come from typed pools through Take, which a per-thread countdown can make
 * fail; a failed build returns null or false after giving back what it took. The recursive walks
 * stop at kMaxHierarchyDepth, while freeing runs as a loop and has no depth limit.
 */
#include "kqPhys/KqCDVolume.h"

#include "kqPhys/KqCDPrim.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

using yq::Mat4f;
using yq::Vec3f;

namespace {

// Negative means no limit; zero means that takes on this thread are refused until
// SetCDPoolTakesLeft sets a new count. Being per thread, a countdown does not disturb pools used
// from other threads.
thread_local std::int32_t tTakesLeft = -1;

// Every pooled record of this file is taken here, so tests and the fuzz target can
// make a pool run dry at a chosen take.
template <class T>
T* Take(const char* name) {
    if (!CDPoolTakeAllowed()) return nullptr;
    return TCont::AllocNamed<T>(name);
}

constexpr const char* kElmPool = "ZdvHierarchyElm";

// Null is the normal answer for kNone but a failure for the other kinds, so a caller has to look
// at the kind before it reads null as an empty pool. A kind without its own case is taken as a
// face, and PrimSize and FreePrim follow the same rule.
void* TakePrim(std::uint32_t kind) {
    switch (kind) {
        case _ZdvHierarchyElm::kNone: return nullptr;
        case _ZdvHierarchyElm::kSphf: return Take<Sphere<float>>("ZdvSphf32");
        case _ZdvHierarchyElm::kSphi: return Take<Sphere<int>>("ZdvSphi32");
        case _ZdvHierarchyElm::kCapsule: return Take<Capsulef>("ZdvCapsf32");
        default: return Take<_ZdvFacef32>("ZdvFacef32");
    }
}

// Create and CloneElm copy this many bytes into what TakePrim returned. A kind added to one switch
// but not to the other would copy past the end of the record or leave part of it unset.
std::size_t PrimSize(std::uint32_t kind) {
    switch (kind) {
        case _ZdvHierarchyElm::kNone: return 0;
        case _ZdvHierarchyElm::kSphf: return sizeof(Sphere<float>);
        case _ZdvHierarchyElm::kSphi: return sizeof(Sphere<int>);
        case _ZdvHierarchyElm::kCapsule: return sizeof(Capsulef);
        default: return sizeof(_ZdvFacef32);
    }
}

// The primitive carries no type of its own, so `kind` must be the one it was taken with; the cast
// then gives Free the matching type.
void FreePrim(std::uint32_t kind, void* p) {
    if (!p) return;
    switch (kind) {
        case _ZdvHierarchyElm::kNone: break;  // kind 0 owns no primitive
        case _ZdvHierarchyElm::kSphf: TCont::Free(static_cast<Sphere<float>*>(p)); break;
        case _ZdvHierarchyElm::kSphi: TCont::Free(static_cast<Sphere<int>*>(p)); break;
        case _ZdvHierarchyElm::kCapsule: TCont::Free(static_cast<Capsulef*>(p)); break;
        default: TCont::Free(static_cast<_ZdvFacef32*>(p)); break;
    }
}

Vec3f V(const float* p) noexcept { return Vec3f(p[0], p[1], p[2]); }
void Put(float* p, const Vec3f& v) noexcept {
    p[0] = v.x;
    p[1] = v.y;
    p[2] = v.z;
}
// v M without the translation.
Vec3f Rotate(const Mat4f& m, const Vec3f& v) noexcept {
    return Vec3f(v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1),
                 v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2));
}
// The small addend turns a zero vector into 0 / 1e-18 = 0 instead of a division by zero. Beside a
// length near 1 it is lost in float rounding, so ordinary vectors are not changed by it.
Vec3f NormalizeSafe(const Vec3f& v) noexcept { return v / (v.Length() + 1e-18f); }

void BoxAdd(float box[6], const Vec3f& lo, const Vec3f& hi) noexcept {
    box[0] = std::min(box[0], lo.x);
    box[1] = std::min(box[1], lo.y);
    box[2] = std::min(box[2], lo.z);
    box[3] = std::max(box[3], hi.x);
    box[4] = std::max(box[4], hi.y);
    box[5] = std::max(box[5], hi.z);
}
// The box starts inside out, so the first BoxAdd replaces both corners. If nothing is added it
// stays that way, and a caller can recognise an empty result by a minimum above its maximum.
void BoxEmpty(float box[6]) noexcept {
    for (int k = 0; k < 3; ++k) {
        box[k] = 1e36f;
        box[3 + k] = -1e36f;
    }
}
void AddElmBox(const _ZdvHierarchyElm* e, float box[6]) noexcept {
    if (!e->prim) return;
    switch (e->Kind()) {
        case _ZdvHierarchyElm::kSphf: {
            const Sphere<float>& s = *e->Sphf();
            const Vec3f r(s.radius, s.radius, s.radius);
            BoxAdd(box, V(s.centre) - r, V(s.centre) + r);
            break;
        }
        case _ZdvHierarchyElm::kSphi: {
            const Sphere<int>& s = *e->Sphi();
            const Vec3f c(float(s.centre[0]), float(s.centre[1]), float(s.centre[2]));
            const Vec3f r(float(s.radius), float(s.radius), float(s.radius));
            BoxAdd(box, c - r, c + r);
            break;
        }
        case _ZdvHierarchyElm::kCapsule: {
            const Capsulef& c = *e->Caps();
            const Vec3f r(c.radius, c.radius, c.radius);
            // The boxes of the two end spheres together enclose the whole capsule. Start (0,0,0),
            // direction (1,0,0), length 4 and radius 1 give x from -1 to 5, and y and z from -1 to
            // 1.
            const Vec3f a = V(c.start), b = a + V(c.dir) * c.length;
            BoxAdd(box, a - r, a + r);
            BoxAdd(box, b - r, b + r);
            break;
        }
        case _ZdvHierarchyElm::kNone: break;
        default: {
            const _ZdvFacef32& f = *e->Face();
            for (int i = f.VertexCount() - 1; i >= 0; --i) BoxAdd(box, V(f.v[i]), V(f.v[i]));
            break;
        }
    }
}

// Siblings are handled by the loop and only children by recursion, so a long chain costs no stack
// and only nesting counts towards the depth limit. Elements at or below that limit add nothing to
// the box.
void TreeBox(const _ZdvHierarchyElm* e, bool leavesOnly, float box[6], int depth) noexcept {
    if (depth >= kMaxHierarchyDepth) return;
    for (; e; e = e->next) {
        if (e->child) {
            if (!leavesOnly) AddElmBox(e, box);
            TreeBox(e->child, leavesOnly, box, depth + 1);
        } else {
            AddElmBox(e, box);
        }
    }
}

// `bs` is a centre in [0..2] and a radius in [3]. The centre stays fixed and the radius only
// grows, so the caller sets both beforehand. With the centre at the origin and radius 2, a point 3
// away with r = 1 raises the radius to 4. Null means no bounding sphere is wanted.
void Raise(float* bs, const Vec3f& p, float r) noexcept {
    if (!bs) return;
    const float d = (p - V(bs)).Length() + r;
    if (d > bs[3]) bs[3] = d;
}

void TransformElm(const _ZdvHierarchyElm* a, _ZdvHierarchyElm* b, const Mat4f& m, float s, float* bs) noexcept {
    // The target must already hold a primitive of the same kind, as a clone of the source does;
    // otherwise it is left as it was.
    if (!a->prim || !b->prim || a->Kind() != b->Kind()) return;
    // Only leaves widen the bounding sphere; interior elements are transformed but not counted.
    const bool leaf = b->child == nullptr;
    switch (a->Kind()) {
        case _ZdvHierarchyElm::kNone: break;
        case _ZdvHierarchyElm::kSphf: {
            const Sphere<float>& from = *a->Sphf();
            auto& to = *static_cast<Sphere<float>*>(b->prim);
            const Vec3f c = m.TransformPoint(V(from.centre));
            Put(to.centre, c);
            to.radius = from.radius * s;
            if (leaf) Raise(bs, c, to.radius);
            break;
        }
        case _ZdvHierarchyElm::kSphi: {
            const Sphere<int>& from = *a->Sphi();
            auto& to = *static_cast<Sphere<int>*>(b->prim);
            const Vec3f c = m.TransformPoint(Vec3f(float(from.centre[0]), float(from.centre[1]), float(from.centre[2])));
            to.centre[0] = CDTruncSat(c.x);
            to.centre[1] = CDTruncSat(c.y);
            to.centre[2] = CDTruncSat(c.z);
            to.radius = CDTruncSat(s * float(from.radius));
            // The sphere is raised with the integers just stored, not with the float centre, so it
            // bounds the primitive that later tests will read.
            if (leaf)
                Raise(bs, Vec3f(float(to.centre[0]), float(to.centre[1]), float(to.centre[2])), float(to.radius));
            break;
        }
        case _ZdvHierarchyElm::kCapsule: {
            const Capsulef& from = *a->Caps();
            auto& to = *static_cast<Capsulef*>(b->prim);
            const Vec3f p0 = m.TransformPoint(V(from.start));
            // Both ends are transformed, and direction and length are rebuilt from them, so a
            // scale that differs by axis still gives the right axis. Only the radius uses the
            // common factor `s`.
            const Vec3f p1 = m.TransformPoint(V(from.start) + V(from.dir) * from.length);
            Vec3f d = p1 - p0;
            float len = d.Length();
            // Written as a negated comparison so that a NaN length also lands here. A collapsed
            // capsule gets the x axis and a tiny length, which keeps the direction a unit vector
            // and avoids dividing by zero.
            if (!(len >= 1e-6f)) {
                len = 1e-6f;
                d = Vec3f(1, 0, 0);
            } else {
                d = d / len;
            }
            Put(to.start, p0);
            Put(to.dir, d);
            to.length = len;
            to.radius = from.radius * s;
            if (leaf) {
                Raise(bs, p0, to.radius);
                Raise(bs, p0 + d * len, to.radius);
            }
            break;
        }
        default: {
            const _ZdvFacef32& from = *a->Face();
            auto& to = *static_cast<_ZdvFacef32*>(b->prim);
            const int n = from.VertexCount();
            for (int i = 0; i < n; ++i) {
                const Vec3f p = m.TransformPoint(V(from.v[i]));
                Put(to.v[i], p);
                // Edge vectors and the normal are directions: they skip the translation and are
                // brought back to unit length after any scale in the matrix.
                Put(to.e[i], NormalizeSafe(Rotate(m, V(from.e[i]))));
                if (leaf && bs) {
                    const float d2 = (p - V(bs)).SqrLength();
                    // Compares squares to save a root for vertices already inside. The slack stops
                    // growth from rounding alone: at radius 2 the squared distance has to exceed
                    // 4.00001.
                    if (d2 > bs[3] * bs[3] + 1e-5f) bs[3] = std::sqrt(d2);
                }
            }
            Put(to.normal, NormalizeSafe(Rotate(m, V(from.normal))));
            break;
        }
    }
}

// Elements are paired by position, and the walk ends where either tree does, leaving surplus
// target elements untouched. Source and target may be the same tree, because each value is read
// before it is overwritten.
void TransformWalk(const _ZdvHierarchyElm* a, _ZdvHierarchyElm* b, const Mat4f& m, float s, float* bs,
                   int depth) noexcept {
    if (depth >= kMaxHierarchyDepth) return;
    for (; a && b; a = a->next, b = b->next) {
        TransformElm(a, b, m, s, bs);
        if (a->child && b->child) TransformWalk(a->child, b->child, m, s, bs, depth + 1);
    }
}

_ZdvHierarchyElm* CloneWalk(const _ZdvHierarchyElm* e, int depth) {
    if (depth >= kMaxHierarchyDepth) return nullptr;
    _ZdvHierarchyElm* head = nullptr;
    // `tail` points at the link to fill next, so copies are appended in source order without a
    // special case for the first.
    _ZdvHierarchyElm** tail = &head;
    for (; e; e = e->next) {
        _ZdvHierarchyElm* c = _ZdvHierarchyElm::CloneElm(e);
        if (!c) {
            _ZdvHierarchyElm::FreeTree(head);
            return nullptr;
        }
        *tail = c;
        tail = &c->next;
        if (e->child) {
            c->child = CloneWalk(e->child, depth + 1);
            // The source has a child here, so null means a failed take or a tree deeper than the
            // limit. Either way the whole clone is given up rather than returned with a branch cut
            // off. `c` is already linked in, so freeing from `head` covers it too.
            if (!c->child) {
                _ZdvHierarchyElm::FreeTree(head);
                return nullptr;
            }
        }
    }
    return head;
}

// Depth first, and a parent is tested before its children. The result is the first touching
// element in that order, not the nearest one.
const _ZdvHierarchyElm* FindWalk(const Sphere<float>& s, const _ZdvHierarchyElm* e, bool leavesOnly, float margin,
                                 int depth) noexcept {
    if (depth >= kMaxHierarchyDepth) return nullptr;
    for (; e; e = e->next) {
        if (!e->child) {
            if (_ZdvHierarchyElm::TouchesSphere(s, e, margin)) return e;
            continue;
        }
        if (!leavesOnly && _ZdvHierarchyElm::TouchesSphere(s, e, margin)) return e;
        // A failed interior test does not prune: the subtree is searched either way.
        if (const _ZdvHierarchyElm* f = FindWalk(s, e->child, leavesOnly, margin, depth + 1)) return f;
    }
    return nullptr;
}

std::atomic<bool> gNullComplexWarned{false};

}  // namespace

void SetCDPoolTakesLeft(std::int32_t takes) noexcept { tTakesLeft = takes; }

bool CDPoolTakeAllowed() noexcept {
    // After SetCDPoolTakesLeft(2), two takes pass, the third is refused, and the count stays at
    // zero. A negative count is not decremented, so it never runs out.
    if (tTakesLeft == 0) return false;
    if (tTakesLeft > 0) --tTakesLeft;
    return true;
}

TCont* GetHierarchyElmPool() { return GetTypeRecord<_ZdvHierarchyElm>(); }

// Stricter than TakePrim: a kind that is not listed here gives null instead of the face pool.
TCont* GetCDPrimitivePool(std::uint32_t kind) {
    switch (kind) {
        case _ZdvHierarchyElm::kSphf: return GetTypeRecord<Sphere<float>>();
        case _ZdvHierarchyElm::kSphi: return GetTypeRecord<Sphere<int>>();
        case _ZdvHierarchyElm::kCapsule: return GetTypeRecord<Capsulef>();
        case _ZdvHierarchyElm::kFace: return GetTypeRecord<_ZdvFacef32>();
        default: return nullptr;
    }
}

// --- hierarchy elements ------------------------------------------------------------

_ZdvHierarchyElm* _ZdvHierarchyElm::Create(std::uint32_t kind, _ZdvHierarchyElm* sibling, _ZdvHierarchyElm* child,
                                           const void* source) {
    _ZdvHierarchyElm* e = Take<_ZdvHierarchyElm>(kElmPool);
    if (!e) return nullptr;
    kind &= 31u;
    void* prim = TakePrim(kind);
    // On failure the element goes back to its pool, and `sibling` and `child` have not been linked
    // yet, so they still belong to the caller.
    if (kind != kNone && !prim) {
        TCont::Free(e);
        return nullptr;
    }
    // `source` must point to a primitive of this kind. Without one, the primitive is not filled in
    // here and the caller has to do it.
    if (prim && source) std::memcpy(prim, source, PrimSize(kind));
    // The recycled element's first bytes held the pool's link; its high half is kept.
    e->flags = (e->flags & 0xFFFF0000u) | kind;
    e->prim = prim;
    e->child = child;
    e->next = sibling;
    return e;
}

_ZdvHierarchyElm* _ZdvHierarchyElm::CloneElm(const _ZdvHierarchyElm* src) {
    if (!src) return nullptr;
    _ZdvHierarchyElm* e = Take<_ZdvHierarchyElm>(kElmPool);
    if (!e) return nullptr;
    void* prim = nullptr;
    // A source element without a primitive is cloned without one; that is not a failure.
    if (src->prim && src->Kind() != kNone) {
        prim = TakePrim(src->Kind());
        if (!prim) {
            TCont::Free(e);
            return nullptr;
        }
        std::memcpy(prim, src->prim, PrimSize(src->Kind()));
    }
    e->flags = src->flags;
    e->prim = prim;
    // The links are not copied, since they would tie the clone to the source's elements. CloneWalk
    // relies on this: a partly built chain ends properly and can be freed at any point.
    e->child = nullptr;
    e->next = nullptr;
    return e;
}

_ZdvHierarchyElm* _ZdvHierarchyElm::CloneTree(const _ZdvHierarchyElm* e) { return CloneWalk(e, 0); }

// Frees the element's following siblings as well as its subtree, so an element that is to be freed
// alone must first be unlinked from them.
void _ZdvHierarchyElm::FreeTree(_ZdvHierarchyElm* e) noexcept {
    // Without a stack: a child chain is spliced in after its parent, so every element
    // is reached along one list, however deep the tree.
    while (e) {
        // For A with children B and C and next sibling D, the list becomes A, B, C, D. When B is
        // reached, its own children are spliced in before C in the same way.
        if (_ZdvHierarchyElm* c = e->child) {
            _ZdvHierarchyElm* last = c;
            while (last->next) last = last->next;
            last->next = e->next;
            e->next = c;
            e->child = nullptr;
        }
        // Read after the splice, so that it leads to the children first, and before Free, which
        // hands the element back to the pool.
        _ZdvHierarchyElm* next = e->next;
        FreePrim(e->Kind(), e->prim);
        TCont::Free(e);
        e = next;
    }
}

void _ZdvHierarchyElm::GetElmAABB(const _ZdvHierarchyElm* e, float box[6]) noexcept {
    BoxEmpty(box);
    if (e) AddElmBox(e, box);
}

void _ZdvHierarchyElm::GetTreeAABB(const _ZdvHierarchyElm* e, bool leavesOnly, float box[6]) noexcept {
    BoxEmpty(box);
    TreeBox(e, leavesOnly, box, 0);
}

void _ZdvHierarchyElm::TransformTree(const _ZdvHierarchyElm* from, _ZdvHierarchyElm* to, const Mat4f& m,
                                     float* bsphere) noexcept {
    // `s` is the longest row of the matrix, a row being the image of one unit axis. Spheres and
    // capsules have a single radius, so with axis scales 1, 2 and 3 each radius is multiplied by
    // 3.
    float s = 0.0f;
    for (int r = 0; r < 3; ++r)
        s = std::max(s, std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2)));
    TransformWalk(from, to, m, s, bsphere, 0);
}

bool _ZdvHierarchyElm::TouchesSphere(const Sphere<float>& s, const _ZdvHierarchyElm* e, float margin) noexcept {
    if (!e || !e->prim) return false;
    const Vec3f c = V(s.centre);
    switch (e->Kind()) {
        case kSphf: {
            const Sphere<float>& p = *e->Sphf();
            const float R = margin + s.radius + p.radius;
            // Strict comparison: with margin 0.5 and radii 1 and 2, centres 3.4 apart touch, but
            // centres exactly 3.5 apart do not.
            return R * R > (c - V(p.centre)).SqrLength();
        }
        case kSphi: {
            const Sphere<int>& p = *e->Sphi();
            const float R = margin + s.radius + float(p.radius);
            const Vec3f pc(float(p.centre[0]), float(p.centre[1]), float(p.centre[2]));
            return R * R > (c - pc).SqrLength();
        }
        case kCapsule: {
            const Capsulef& k = *e->Caps();
            const float R = float(CDTruncSat(margin)) + float(CDTruncSat(k.radius)) + s.radius;
            const Vec3f o = V(k.start), d = V(k.dir), w = c - o;
            // `t` is the distance along the axis, which needs a unit direction; the squared length
            // of `w` minus t * t is then the squared distance from the infinite axis line. The two
            // tests that follow reject cheaply before the exact one.
            const float t = w.Dot(d);
            if (w.SqrLength() - t * t > R * R) return false;
            if (t < -R || t > R + k.length) return false;
            // Nearest point on the segment. For a capsule along x from the origin, length 4, R = 1
            // and a centre at (5,1,0), t is 5 and both early tests pass, but the squared distance
            // to (4,0,0) is 2, so there is no touch. The max keeps the clamp's bounds in order if
            // the length is negative.
            const float tc = std::clamp(t, 0.0f, std::max(k.length, 0.0f));
            return R * R >= (c - (o + d * tc)).SqrLength();
        }
        case kFace: return ZdVolumeCDTest(s, *e->Face(), float(CDTruncSat(margin)));
        default: return false;
    }
}

const _ZdvHierarchyElm* _ZdvHierarchyElm::FindTouchingElm(const Sphere<float>& s, const _ZdvHierarchyElm* root,
                                                          bool leavesOnly, float margin) noexcept {
    return FindWalk(s, root, leavesOnly, margin, 0);
}

// --- the volume record -------------------------------------------------------------

namespace {
template <class T>
bool SetSimple(_KqCDVolumeStruc& v, const T& value, std::uint32_t kind, const char* pool) {
    // The new record is taken and filled before the old one is released. A failed take therefore
    // leaves the volume unchanged, and `value` may refer to the shape being replaced.
    T* p = Take<T>(pool);
    if (!p) return false;
    *p = value;
    v.ReleaseSimpleVolume();
    v.simple = p;
    // Set only after the release, which reads the old kind from these bits to free the old shape
    // as the right type.
    v.flags = (v.flags & ~7u) | kind;
    return true;
}
}  // namespace

bool _KqCDVolumeStruc::SetSphere(const Sphere<int>& s) { return SetSimple(*this, s, kSphereInt, "ZdvSphi32"); }
bool _KqCDVolumeStruc::SetSphereFloat(const Sphere<float>& s) {
    return SetSimple(*this, s, kSphereFloat, "ZdvSphf32");
}
bool _KqCDVolumeStruc::SetCapsule(const Capsulef& c) { return SetSimple(*this, c, kCapsuleFloat, "ZdvCapsf32"); }
bool _KqCDVolumeStruc::SetOBox(const ZdCDOBBm4& b) { return SetSimple(*this, b, kOBox, "ZdCDOBBm4"); }
bool _KqCDVolumeStruc::SetOBox3(const ZdCDOBBm3& b) { return SetSimple(*this, b, kOBox3, "ZdCDOBBm3"); }

// The record keeps the pointer without owning it: a later release forgets it and does not free it.
void _KqCDVolumeStruc::SetForeignSimple(void* p) noexcept {
    ReleaseSimpleVolume();
    simple = p;
    flags = (flags & ~7u) | kForeign;
}

std::int32_t _KqCDVolumeStruc::SetComplexVolume(std::uint32_t kind, void* p) {
    if (kind > 2) return -1;
    // The complex kind sits in bits 3 and 4, beside the simple kind in bits 0 to 2, so either can
    // change without touching the other. Kind 2 is stored as 16.
    flags = (flags & ~(3u << 3)) | (kind << 3);
    // The previous pointer is overwritten, not freed, so an owned volume has to go through
    // ReleaseComplexVolume first. The new one is freed by that method later, according to its
    // kind.
    complex = p;
    // exchange returns the earlier value, so only one caller prints the warning even when several
    // threads get here together. The null is stored all the same, and the call returns 0.
    if (!p && !gNullComplexWarned.exchange(true)) {
        TLogStream& log = LegacyLog();
        auto lock = log.LockLine();
        log.PutColor(TLogColor::LightYellow)
            .PutText("Warning: _KqCDVolumeStruc::SetComplexVolume: Provided pointer to complex volume is nullptr\n")
            .PutColor(TLogColor::Grey);
    }
    return 0;
}

void _KqCDVolumeStruc::ReleaseSimpleVolume() noexcept {
    if (simple) {
        switch (SimpleType()) {
            case kSphereInt: TCont::Free(static_cast<Sphere<int>*>(simple)); break;
            case kSphereFloat: TCont::Free(static_cast<Sphere<float>*>(simple)); break;
            case kCapsuleFloat:
            case kCapsuleAlt: TCont::Free(static_cast<Capsulef*>(simple)); break;
            case kOBox3: TCont::Free(static_cast<ZdCDOBBm3*>(simple)); break;
            case kOBox: TCont::Free(static_cast<ZdCDOBBm4*>(simple)); break;
            default: break;  // kind 7 is not ours; kind 0 owns nothing
        }
    }
    // Clearing pointer and kind together leaves an empty slot, so a second release does nothing.
    simple = nullptr;
    flags &= ~7u;
}

void _KqCDVolumeStruc::ReleaseComplexVolume() noexcept {
    if (complex) {
        switch (ComplexKind()) {
            // A hierarchy is freed as a whole tree with its primitives, a voxel segment as a
            // single record.
            case kHierarchy: _ZdvHierarchyElm::FreeTree(static_cast<_ZdvHierarchyElm*>(complex)); break;
            case kVoxelSegment: TCont::Free(static_cast<_KqVSegm*>(complex)); break;
            default: break;
        }
    }
    complex = nullptr;
    flags &= ~(3u << 3);
}

void _KqCDVolumeStruc::Release() noexcept {
    ReleaseSimpleVolume();
    ReleaseComplexVolume();
}
