/*
 * Builds, measures, transforms and frees trees of sphere primitives, and swaps the single simple
 * volume that a record holds. Reading and freeing go through Walk, which visits the siblings of
 * the root as well as their descendants; TransformHierarchy steps two trees in pairs instead. A
 * record owns both its simple volume and its hierarchy. The low three flag bits are the only clue
 * to what the untyped simple pointer refers to, so the two must change together.
 */
#include "kqRendScene/LegacyScene/KqCDVolume.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// Trees come from files and tools; walks keep their own stack instead of recursing.
template <class F>
void Walk(const _ZdvHierarchyElm* tree, F&& f) {
    std::vector<const _ZdvHierarchyElm*> stack;
    for (const _ZdvHierarchyElm* n = tree; n; n = n->next) stack.push_back(n);
    while (!stack.empty()) {
        const _ZdvHierarchyElm* n = stack.back();
        stack.pop_back();
        f(*n);
        // The child link is read after f returns, so f must not delete the node it is given.
        for (const _ZdvHierarchyElm* c = n->child; c; c = c->next) stack.push_back(c);
    }
}

}  // namespace

void FreeHierarchy(_ZdvHierarchyElm* tree) noexcept {
    std::vector<_ZdvHierarchyElm*> all;
    try {
        // Nodes are only listed here and deleted once the walk is over, because Walk still reads
        // each one after the callback.
        Walk(tree, [&](const _ZdvHierarchyElm& n) { all.push_back(const_cast<_ZdvHierarchyElm*>(&n)); });
    } catch (...) {
        return;  // out of memory while listing: the tree is left (leaked) rather than half freed
    }
    for (_ZdvHierarchyElm* n : all) delete n;
}

void GetHierarchyBox(const _ZdvHierarchyElm* tree, bool leavesOnly, float mn[3], float mx[3]) noexcept {
    for (int k = 0; k < 3; ++k) {
        mn[k] = 1e36f;
        mx[k] = -1e36f;
    }
    try {
        Walk(tree, [&](const _ZdvHierarchyElm& n) {
            if (leavesOnly && n.child) return;
            for (int k = 0; k < 3; ++k) {
                mn[k] = std::min(mn[k], n.sphere.centre[k] - n.sphere.radius);
                mx[k] = std::max(mx[k], n.sphere.centre[k] + n.sphere.radius);
            }
        });
    } catch (...) {
    }
}

void TransformHierarchy(const _ZdvHierarchyElm* from, _ZdvHierarchyElm* to, const yq::Mat4f& m,
                        float* bsphere) noexcept {
    float s = 0.0f;
    // With row vectors the length of row r is the scale of axis r. Scales 1, 2 and 3 give s = 3,
    // so a radius of 10 becomes 30 and still covers the stretched sphere.
    for (int r = 0; r < 3; ++r)
        s = std::max(s, std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2)));
    try {
        std::vector<std::pair<const _ZdvHierarchyElm*, _ZdvHierarchyElm*>> stack;
        for (; from && to; from = from->next, to = to->next) stack.emplace_back(from, to);
        while (!stack.empty()) {
            auto [a, b] = stack.back();
            stack.pop_back();
            const yq::Vec3f c = m.TransformPoint(yq::Vec3f(a->sphere.centre[0], a->sphere.centre[1], a->sphere.centre[2]));
            b->sphere.centre[0] = c.x;
            b->sphere.centre[1] = c.y;
            b->sphere.centre[2] = c.z;
            b->sphere.radius = a->sphere.radius * s;
            // Only the radius grows; the caller sets the centre and a starting radius. A leaf of
            // radius 2 lying 5 from the centre raises it to at least 7.
            if (bsphere && !a->child) {
                const yq::Vec3f d = c - yq::Vec3f(bsphere[0], bsphere[1], bsphere[2]);
                bsphere[3] = std::max(bsphere[3], d.Length() + b->sphere.radius);
            }
            const _ZdvHierarchyElm* ca = a->child;
            _ZdvHierarchyElm* cb = b->child;
            for (; ca && cb; ca = ca->next, cb = cb->next) stack.emplace_back(ca, cb);
        }
    } catch (...) {
    }
}

bool _KqCDVolumeStruc::SetSphere(const Sphere<int>& s) {
    // Copied before the old volume is freed, so a failed allocation leaves the record unchanged
    // and s may refer to the current data.
    auto* p = new (std::nothrow) Sphere<int>(s);
    if (!p) return false;
    ReleaseSimple();
    simple = p;
    flags = (flags & ~7u) | kSphereInt;
    return true;
}

bool _KqCDVolumeStruc::SetCapsule(const CDCapsuleData<float>& c) {
    auto* p = new (std::nothrow) CDCapsuleData<float>(c);
    if (!p) return false;
    ReleaseSimple();
    simple = p;
    flags = (flags & ~7u) | kCapsuleFloat;
    return true;
}

bool _KqCDVolumeStruc::SetOBox(const ZdCDOBB<yq::Mat4f>& b) {
    auto* p = new (std::nothrow) ZdCDOBB<yq::Mat4f>(b);
    if (!p) return false;
    ReleaseSimple();
    simple = p;
    flags = (flags & ~7u) | kOBox;
    return true;
}

void _KqCDVolumeStruc::Release() noexcept {
    ReleaseSimple();
    FreeHierarchy(hierarchy);
    hierarchy = nullptr;
}

// Must run before the type bits change, since they choose the destructor. The bits stay set
// afterwards, but with a null pointer the typed getters return null and a second call deletes
// nothing.
void _KqCDVolumeStruc::ReleaseSimple() noexcept {
    switch (SimpleType()) {
        case kSphereInt: delete static_cast<Sphere<int>*>(simple); break;
        case kCapsuleFloat: delete static_cast<CDCapsuleData<float>*>(simple); break;
        case kOBox: delete static_cast<ZdCDOBB<yq::Mat4f>*>(simple); break;
        default: break;
    }
    simple = nullptr;
}
