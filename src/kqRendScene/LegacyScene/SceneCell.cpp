// The scene-cell octree: subdivision with face links kept in step, object links by
// insertion kind, removal, and the cell and object queries of the legacy world.
#include "kqRendScene/LegacyScene/SceneCell.h"

#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/Geometry.h"
#include "kq_t/TCont.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <emmintrin.h>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

using yq::Vec3f;

// Levels are 5 bits: no walk goes deeper than this.
constexpr int kMaxDepth = 33;
// Link chains are built here; a broken one must not hang a walk.
constexpr int kMaxLinks = 1 << 24;

SceneCell* TakeCell() {
    if (TCont* pool = GetTypeRecord<SceneCell>())
        if (!pool->label) pool->label = "SceneCell";
    return TCont::Alloc<SceneCell>();
}

bool Touches(const ZdObj2* o, const SceneCell* c) noexcept { return o->OverlapsBox(c->min, c->max); }

std::int32_t PushLink(SceneCell* c, ZdObj2* o) {
    auto* n = TCont::Alloc<ObjChain>();
    if (!n) return -1;
    n->value = o;
    n->next = c->links;
    c->links = n;
    return 0;
}

std::int32_t UnlinkFirst(SceneCell* c, const ZdObj2* o) {
    int n = 0;
    for (ObjChain** p = &c->links; *p && n < kMaxLinks; p = &(*p)->next, ++n) {
        if ((*p)->value != o) continue;
        ObjChain* x = *p;
        *p = x->next;
        TCont::Free(x);
        return 0;
    }
    return -1;
}

std::int32_t LinkDown(SceneCell* c, ZdObj2* o, int depth) {
    if (c->HasChildren() && std::int32_t(o->LinkLevel()) < c->Level() && depth < kMaxDepth) {
        std::int32_t r = 0;
        for (SceneCell* k : c->children)
            if (Touches(o, k)) r |= LinkDown(k, o, depth + 1);
        return r;
    }
    return PushLink(c, o);
}

// A link stays in the cell that was a leaf when the object was inserted, though a later
// insertion may have split that cell since: the descent of the removal passes through
// it (every cell above a touched one is touched), so each cell on the way gives up its
// first link to the object, not only the cells where the descent stops. A stopping cell
// answers -1 only when neither it nor a cell above it on the way held a link.
//
// The descent goes down to the link level, or to one above the subdivision level when
// that is higher: an insertion with the subdivision level below the link level links
// from the cells it split, one level above the subdivision level, without descending.
std::int32_t RemoveDown(SceneCell* c, const ZdObj2* o, std::int32_t floor, int depth, bool linkedAbove) {
    const bool linked = UnlinkFirst(c, o) == 0 || linkedAbove;
    if (c->HasChildren() && floor < c->Level() && depth < kMaxDepth) {
        std::int32_t r = 0;
        for (SceneCell* k : c->children)
            if (Touches(o, k)) r |= RemoveDown(k, o, floor, depth + 1, linked);
        return r;
    }
    return linked ? 0 : -1;
}

bool PointInBox(const std::int32_t min[3], std::int32_t level, const std::int32_t p[3]) noexcept {
    for (int k = 0; k < 3; ++k)
        if (((std::int64_t(p[k]) - min[k]) >> level) != 0) return false;
    return true;
}

bool PointInCell(const SceneCell* c, const std::int32_t p[3]) noexcept { return PointInBox(c->min, c->Level(), p); }

int ChildHolding(const SceneCell* c, const std::int32_t p[3]) noexcept {
    const int l = c->Level() - 1;
    int i = 0;
    for (int k = 0; k < 3; ++k) i |= int(((std::int64_t(p[k]) - c->min[k]) >> l) & 1) << k;
    return i;
}

// A point object's path: the cells FindCell passes from `c` to the cell it answers,
// each giving up its first link to the object (the cell it was linked from may have
// been split since); -1 when none held one.
std::int32_t RemoveAlongPath(SceneCell* c, const ZdObj2* o, const std::int32_t p[3], std::int32_t level) {
    bool linked = UnlinkFirst(c, o) == 0;
    if (c->Level() > level)
        for (int d = 0; c->HasChildren() && c->Level() > 0 && d < kMaxDepth; ++d) {
            c = c->children[ChildHolding(c, p)];
            linked = UnlinkFirst(c, o) == 0 || linked;
        }
    return linked ? 0 : -1;
}

// Pushes a cell onto a chain; false (chain freed, head null) when no node can be had.
bool PushCell(CellChain*& head, SceneCell* c) {
    auto* n = TCont::Alloc<CellChain>();
    if (!n) {
        FreeCellChain(head);
        head = nullptr;
        return false;
    }
    n->value = c;
    n->next = head;
    head = n;
    return true;
}

// The cells along the path from the root to the leaf holding q, handed to the sink
// (false from the sink ends the walk: false).
template <class Sink>
bool FastPath(SceneCell* root, const std::int32_t q[3], Sink& sink) {
    if (!root || !PointInCell(root, q)) return true;
    if (!sink(root)) return false;
    SceneCell* c = root;
    for (int d = 0; c->HasChildren() && c->Level() > 0 && d < kMaxDepth; ++d) {
        c = c->children[ChildHolding(c, q)];
        if (!sink(c)) return false;
    }
    return true;
}

// The cells that pass the test, depth first from c. A sink that wants only cells with
// objects (kObjectsOnly) is not handed leaves without links, and those are not tested.
template <class Test, class Sink>
bool General(SceneCell* c, const Test& test, Sink& sink, int depth) {
    if (Sink::kObjectsOnly && !c->links && !c->HasChildren()) return true;
    if (!test(c)) return true;
    if (!sink(c)) return false;
    if (!c->HasChildren() || depth >= kMaxDepth) return true;
    for (SceneCell* k : c->children)
        if (!General(k, test, sink, depth + 1)) return false;
    return true;
}

bool Fits(const std::int64_t a[3], const std::int64_t b[3], std::uint32_t mask) noexcept {
    for (int k = 0; k < 3; ++k)
        if ((std::uint32_t(a[k]) & mask) != (std::uint32_t(b[k]) & mask)) return false;
    return true;
}

std::int32_t Clamp32(std::int64_t v) noexcept {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : std::int32_t(v);
}

std::int32_t Trunc(float v) noexcept {
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return v > 0 ? INT32_MAX : INT32_MIN;
    return std::int32_t(v);
}

bool SphereTouchesCell(const SceneCell* c, const Vec3f& centre, float r) noexcept {
    return SphereOverlapsAabb(Vec3f(float(c->min[0]), float(c->min[1]), float(c->min[2])),
                              Vec3f(float(c->max[0]), float(c->max[1]), float(c->max[2])), centre, r);
}

bool SegmentNearCell(const SceneCell* c, const Vec3f& s, const Vec3f& d, float len, float e) noexcept {
    const Vec3f centre(c->centre[0], c->centre[1], c->centre[2]);
    const float t = (centre - s).Dot(d);
    const Vec3f off = d * t + s - centre;
    const float R = c->radius + e;
    const float g = R * R - off.Dot(off);
    if (g < 0) return false;
    const float h = std::sqrt(g);
    return !(len < t - h || t + h < 0);
}

}  // namespace

// Sets the link for face `face` of n to x; with `self` n's own, then, recursively, that
// of n's children on that face.
void SceneCell::RepointFace(SceneCell* n, int face, SceneCell* x, bool self, int depth) noexcept {
    if (!n || depth > kMaxDepth) return;
    if (self) n->neighbours[face] = x;
    if (!n->HasChildren()) return;
    const int k = face / 2, bit = face & 1;
    for (int i = 0; i < 8; ++i)
        if (((i >> k) & 1) == bit) RepointFace(n->children[i], face, x, true, depth + 1);
}

void FreeCellChain(CellChain* chain) noexcept {
    for (int n = 0; chain && n < kMaxLinks; ++n) {
        CellChain* next = chain->next;
        TCont::Free(chain);
        chain = next;
    }
}

void FreeObjChain(ObjChain* chain) noexcept {
    for (int n = 0; chain && n < kMaxLinks; ++n) {
        ObjChain* next = chain->next;
        TCont::Free(chain);
        chain = next;
    }
}

std::int32_t ChainLength(const CellChain* chain) noexcept {
    std::int32_t n = 0;
    for (; chain && n < kMaxLinks; chain = chain->next) ++n;
    return n;
}

std::int32_t SceneCell::CreateChild(int i) {
    SceneCell* c = TakeCell();
    if (!c) return -1;
    const std::uint32_t depth = (Depth() + 1) & 31u;
    const std::int32_t level = Level() - 1;
    c->flags = (flags & ~0x1FFFu) | depth | (std::uint32_t(level) & 31u) << 5 | std::uint32_t(i & 7) << 10;
    std::fill(std::begin(c->children), std::end(c->children), nullptr);
    std::fill(std::begin(c->neighbours), std::end(c->neighbours), nullptr);
    c->parent = this;
    c->links = nullptr;
    const std::int32_t half = (max[0] - min[0]) >> 1;
    for (int k = 0; k < 3; ++k) {
        c->min[k] = min[k] + ((i >> k) & 1 ? half : 0);
        c->max[k] = c->min[k] + half;
        c->centre[k] = float(c->min[k]) + std::ldexp(1.0f, level - 1);
    }
    c->radius = radius * 0.5f;
    children[i] = c;
    return 0;
}

std::int32_t SceneCell::Subdivide() {
    for (int i = 0; i < 8; ++i) {
        if (CreateChild(i) == 0) continue;
        for (int j = i - 1; j >= 0; --j) {
            TCont::Free(children[j]);
            children[j] = nullptr;
        }
        return -1;
    }
    return 0;
}

void SceneCell::LinkChildren() noexcept {
    for (int i = 0; i < 8; ++i) {
        SceneCell* c = children[i];
        for (int k = 0; k < 3; ++k) {
            const bool upper = (i >> k) & 1;
            c->neighbours[2 * k + (upper ? 0 : 1)] = children[i ^ (1 << k)];
            c->neighbours[2 * k + (upper ? 1 : 0)] = nullptr;
        }
    }
    for (int f = 0; f < 6; ++f) {
        const int k = f / 2, bit = f & 1;
        SceneCell* p = neighbours[f];
        for (int i = 0; i < 8; ++i) {
            if (((i >> k) & 1) != bit) continue;
            SceneCell* c = children[i];
            if (!p) {
                c->neighbours[f] = nullptr;
            } else if (p->HasChildren()) {
                SceneCell* q = p->children[i ^ (1 << k)];
                c->neighbours[f] = q;
                q->neighbours[f ^ 1] = c;
            } else {
                c->neighbours[f] = p;
            }
        }
    }
}

std::int32_t SceneCell::LinkObject(ZdObj2* o, bool alreadyTested) {
    const std::uint32_t kind = o->InsertionKind();
    if (kind == 0) {
        SceneCell* c = alreadyTested ? FindCell(this, o->position, std::int32_t(o->LinkLevel()))
                                     : FindCellChecked(this, o->position, std::int32_t(o->LinkLevel()));
        return c ? PushLink(c, o) : -1;
    }
    if (kind > 4) return -1;
    if (!alreadyTested && !Touches(o, this)) return 0;
    return LinkDown(this, o, 0);
}

std::int32_t SceneCell::Insert(ZdObj2* o, bool test) {
    const std::int32_t l2 = std::int32_t(o->SubdivisionLevel());
    if (test) {
        if (Level() <= l2) return Touches(o, this) ? LinkObject(o, false) : 0;
        if (!Touches(o, this)) {
            if (HasChildren()) return 0;
            const int idx = int(ChildIndex());
            for (int k = 0; k < 3; ++k) {
                const int f = 2 * k + ((idx >> k) & 1);
                if (neighbours[f]) SceneCell::RepointFace(neighbours[f], f ^ 1, this, false);
            }
            return 0;
        }
    }
    // A cell at or below the subdivision level (reached without the test) is not split.
    if (Level() <= l2 || Level() == 0) return LinkObject(o, true);
    if (!HasChildren()) {
        if (Subdivide() < 0) return -1;
        LinkChildren();
        if (l2 < Level() - 1) {
            for (int i = 0; i < 8; ++i) {
                if (children[i]->Insert(o, true) >= 0) continue;
                for (SceneCell*& c : children) {
                    Free(c, true, true);
                    c = nullptr;
                }
                for (int f = 0; f < 6; ++f)
                    if (neighbours[f] && neighbours[f]->Level() == Level()) SceneCell::RepointFace(neighbours[f], f ^ 1, this, true);
                return -1;
            }
            return 0;
        }
        for (int f = 0; f < 6; ++f) {
            SceneCell* p = neighbours[f];
            if (!p || !p->HasChildren()) continue;
            const int k = f / 2, towards = (f ^ 1) & 1;
            for (int j = 0; j < 8; ++j)
                if (((j >> k) & 1) == towards) SceneCell::RepointFace(p->children[j], f ^ 1, children[j ^ (1 << k)], true);
        }
        return LinkObject(o, true);
    }
    if (l2 < Level() - 1) {
        std::int32_t r = 0;
        for (SceneCell* c : children)
            if (Touches(o, c)) r |= c->Insert(o, false);
        return r;
    }
    return LinkObject(o, true);
}

SceneCell* SceneCell::FindCell(SceneCell* c, const std::int32_t p[3], std::int32_t level) noexcept {
    if (!c || c->Level() <= level) return c;
    for (int d = 0; c->HasChildren() && c->Level() > 0 && d < kMaxDepth; ++d) c = c->children[ChildHolding(c, p)];
    return c;
}

SceneCell* SceneCell::FindCellChecked(SceneCell* c, const std::int32_t p[3], std::int32_t level) noexcept {
    if (!c || !PointInCell(c, p)) return nullptr;
    return FindCell(c, p, level);
}

void SceneCell::Free(SceneCell* c, bool freeLinks, bool freeCell) noexcept {
    if (!c) return;
    if (c->HasChildren())
        for (SceneCell* k : c->children) Free(k, true, freeCell);
    if (freeLinks) {
        int n = 0;
        while (c->links && n++ < kMaxLinks) {
            ObjChain* x = c->links;
            c->links = x->next;
            TCont::Free(x);
        }
        c->links = nullptr;
    }
    if (freeCell) TCont::Free(c);
}

std::int32_t SceneCell::InsertObject(LegacySceneWorld& w, SceneCell* root, ZdObj2* o, bool skipCubeCheck) {
    if (!root || !o) return -1;
    if (!skipCubeCheck) {
        std::uint32_t orv = 0;
        // Unsigned: an offset below the cube wraps to a large value (a signed difference of
        // far positions would overflow).
        for (int k = 0; k < 3; ++k) orv |= std::uint32_t(o->position[k]) - std::uint32_t(w.cubeMin[k]);
        if (!(orv < std::uint32_t(w.CubeEdge()))) return -1;
    }
    const std::uint32_t m = std::uint32_t(std::max<std::int32_t>(0, w.minCellLevel));
    o->SetInsertion(o->InsertionKind(), std::max(o->LinkLevel(), m), std::max(o->SubdivisionLevel(), m));
    return root->Insert(o, !skipCubeCheck);
}

std::int32_t SceneCell::RemoveObject(SceneCell* root, ZdObj2* o, const std::int32_t position[3], bool alreadyTested) {
    if (!root || !o) return -1;
    const std::uint32_t kind = o->InsertionKind();
    if (kind == 0) {
        if (!alreadyTested && !PointInCell(root, position)) return -1;
        return RemoveAlongPath(root, o, position, std::int32_t(o->LinkLevel()));
    }
    if (kind > 4) return -1;
    if (!alreadyTested && !Touches(o, root)) return 0;
    const std::int32_t floor = std::min(std::int32_t(o->LinkLevel()), std::int32_t(o->SubdivisionLevel()) + 1);
    return RemoveDown(root, o, floor, 0, false);
}

namespace {

// Puts the cell's objects that carry no collected mark in front of the list and marks
// them. False when no node can be had: the list's marks are then cleared and its nodes
// given back.
bool GatherCellObjects(const SceneCell* cell, ObjChain*& result, TContRun<ObjChain>& run) {
    int n = 0;
    for (ObjChain* l = cell ? cell->links : nullptr; l && n < kMaxLinks; l = l->next, ++n) {
        ZdObj2* o = l->value;
        if (!o || (o->flags & ZdObj2::kCollected)) continue;
        ObjChain* r = run.Alloc();
        if (!r) {
            while (result) {
                ObjChain* x = result;
                result = x->next;
                x->value->flags &= ~ZdObj2::kCollected;
                run.Free(x);
            }
            return false;
        }
        r->value = o;
        r->next = result;
        result = r;
        o->flags |= ZdObj2::kCollected;
    }
    return true;
}

void ClearMarks(ObjChain* list) noexcept {
    for (ObjChain* x = list; x; x = x->next) x->value->flags &= ~ZdObj2::kCollected;
}

}  // namespace

ObjChain* CollectCellObjects(CellChain* cells, bool clearMarks) {
    ObjChain* result = nullptr;
    {
        TContRun<ObjChain> objects;
        TContRun<CellChain> chain;
        bool ok = true;
        while (cells) {
            CellChain* node = cells;
            ok = ok && GatherCellObjects(node->value, result, objects);
            cells = node->next;
            chain.Free(node);
        }
        if (!ok) return nullptr;
    }
    if (clearMarks) ClearMarks(result);
    return result;
}

// ---------------------------------------------------------------- world queries

namespace {

// The cells a sphere touches: the fast path when its box lies in one cell of the
// smallest level, else every cell it touches.
template <class Sink>
bool VisitIntSphere(const LegacySceneWorld& w, const std::int32_t c[3], std::int32_t r, Sink& sink) {
    if (!w.root) return true;
    std::int64_t a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = std::int64_t(c[k]) - r;
        b[k] = std::int64_t(c[k]) + r;
    }
    if (Fits(a, b, w.MinCellMask())) return FastPath(w.root, c, sink);
    const Vec3f centre{float(c[0]), float(c[1]), float(c[2])};
    return General(w.root, [&](const SceneCell* x) { return SphereTouchesCell(x, centre, float(r)); }, sink, 0);
}

template <class Sink>
bool VisitSphere(const LegacySceneWorld& w, const float c[3], float r, Sink& sink) {
    if (!w.root) return true;
    const std::int32_t C[3] = {Trunc(c[0]), Trunc(c[1]), Trunc(c[2])};
    const std::int64_t R = std::int64_t(Trunc(r)) + 1;
    std::int64_t a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = C[k] - R;
        b[k] = C[k] + R;
    }
    if (Fits(a, b, w.MinCellMask())) return FastPath(w.root, C, sink);
    const Vec3f centre(c[0], c[1], c[2]);
    return General(w.root, [&](const SceneCell* x) { return SphereTouchesCell(x, centre, r); }, sink, 0);
}

// A sink building a cell chain (newest first).
struct ChainSink {
    static constexpr bool kObjectsOnly = false;
    CellChain* head = nullptr;
    bool operator()(SceneCell* c) { return PushCell(head, c); }
};

// A sink keeping the cells in the calling thread's scratch array (kept between queries,
// so a query takes no pool element and, once the array has grown, no heap memory).
struct ScratchSink {
    static constexpr bool kObjectsOnly = true;
    std::vector<SceneCell*>& cells;
    bool operator()(SceneCell* c) {
        try {
            cells.push_back(c);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
};

std::vector<SceneCell*>& CellScratch() {
    thread_local std::vector<SceneCell*> cells;
    cells.clear();
    return cells;
}

// The distinct objects linked to the cells, in the order CollectCellObjects gives for
// the chain of the same cells (newest cell first, each list's objects pushed in front).
ObjChain* CollectObjects(const std::vector<SceneCell*>& cells, bool clearMarks) {
    TContRun<ObjChain> run;
    ObjChain* result = nullptr;
    for (auto it = cells.rbegin(); it != cells.rend(); ++it)
        if (!GatherCellObjects(*it, result, run)) return nullptr;
    if (clearMarks) ClearMarks(result);
    return result;
}

}  // namespace

CellChain* LegacySceneWorld::QueryCellsIntSphere(const std::int32_t c[3], std::int32_t r) {
    ChainSink sink;
    VisitIntSphere(*this, c, r, sink);
    return sink.head;
}

CellChain* LegacySceneWorld::QueryCellsSphere(const float c[3], float r) {
    ChainSink sink;
    VisitSphere(*this, c, r, sink);
    return sink.head;
}

ObjChain* LegacySceneWorld::ObjectsNearIntSphere(const std::int32_t c[3], std::int32_t r, bool clearMarks) {
    std::vector<SceneCell*>& cells = CellScratch();
    ScratchSink sink{cells};
    if (!VisitIntSphere(*this, c, r, sink)) return nullptr;
    return CollectObjects(cells, clearMarks);
}

ObjChain* LegacySceneWorld::ObjectsNearSphere(const float c[3], float r, bool clearMarks) {
    std::vector<SceneCell*>& cells = CellScratch();
    ScratchSink sink{cells};
    if (!VisitSphere(*this, c, r, sink)) return nullptr;
    return CollectObjects(cells, clearMarks);
}

namespace {

CellChain* SegmentCells(SceneCell* root, std::uint32_t mask, const float s[3], const float d[3], float len,
                        float extra, std::int64_t pad) {
    if (!root) return nullptr;
    const Vec3f S(s[0], s[1], s[2]), D(d[0], d[1], d[2]);
    const Vec3f E = S + D * len;
    // In 64 bits: a start at the edge of the integer range minus the pad leaves 32 bits.
    const std::int64_t a[3] = {std::int64_t(Trunc(S.x)) - pad, std::int64_t(Trunc(S.y)) - pad,
                               std::int64_t(Trunc(S.z)) - pad};
    const std::int32_t q[3] = {Clamp32(a[0]), Clamp32(a[1]), Clamp32(a[2])};
    const std::int64_t b[3] = {std::int64_t(Trunc(E.x)) + pad, std::int64_t(Trunc(E.y)) + pad,
                               std::int64_t(Trunc(E.z)) + pad};
    ChainSink sink;
    if (Fits(a, b, mask)) FastPath(root, q, sink);
    else General(root, [&](const SceneCell* x) { return SegmentNearCell(x, S, D, len, extra); }, sink, 0);
    return sink.head;
}

}  // namespace

CellChain* LegacySceneWorld::QueryCellsSegment(const float s[3], const float d[3], float len) {
    return SegmentCells(root, MinCellMask(), s, d, len, 0.0f, 1);
}

ObjChain* LegacySceneWorld::QueryObjectsCapsule(const float s[3], const float d[3], float len, float r,
                                                std::int32_t* cellCount) {
    const std::int32_t ri = Trunc(r);
    CellChain* cells = SegmentCells(root, MinCellMask(), s, d, len, r, std::int64_t(ri) + 2);
    if (cellCount) *cellCount = ChainLength(cells);
    ObjChain* objs = CollectCellObjects(cells, false);
    const Vec3f S(s[0], s[1], s[2]), D(d[0], d[1], d[2]);
    ObjChain** p = &objs;
    while (*p) {
        ZdObj2* o = (*p)->value;
        o->flags &= ~ZdObj2::kCollected;
        const Vec3f O(float(o->position[0]), float(o->position[1]), float(o->position[2]));
        const float u = float(o->radius) + float(ri);
        const Vec3f v = O - S;
        const Vec3f cr = v.Cross(D);
        const float along = v.Dot(D);
        bool pass = false;
        if (!(cr.Dot(cr) > u * u) && !(along < -u) && !(along > len + u)) {
            const float a = std::clamp(along, 0.0f, std::max(len, 0.0f));
            const Vec3f g = S + D * a - O;
            pass = g.Dot(g) <= u * u;
        }
        if (pass) {
            p = &(*p)->next;
        } else {
            ObjChain* x = *p;
            *p = x->next;
            TCont::Free(x);
        }
    }
    return objs;
}

// ---------------------------------------------------------------- the pair walk's snapshot

namespace {

// The three axes of a box's terms in lanes 0-2 (lane 3 is not read): SphereOverlapsAabb's
// per-axis distance without its branches (an axis inside the box gives +0, which leaves
// the sum's bits as the skipped term does; a NaN coordinate compares false both ways and
// gives +0, as there). Which side of a box the centre lies on changes from cell to cell
// along the walk, which branches predict badly.
[[gnu::always_inline]] inline __m128 AxisGaps(__m128 c, __m128 lo, __m128 hi) noexcept {
    const __m128 below = _mm_cmplt_ps(c, lo), above = _mm_cmpgt_ps(c, hi);
    return _mm_or_ps(_mm_and_ps(below, _mm_sub_ps(lo, c)), _mm_andnot_ps(below, _mm_and_ps(above, _mm_sub_ps(c, hi))));
}

// The scalar sum of the lanes' squares in axis order, from +0 (+0 + x is x for x >= +0).
[[gnu::always_inline]] inline float SquaresInOrder(__m128 d) noexcept {
    const __m128 q = _mm_mul_ps(d, d);
    __m128 sum = _mm_add_ss(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 1, 1, 1)));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(q, q, _MM_SHUFFLE(2, 2, 2, 2)));
    return _mm_cvtss_f32(sum);
}

// SphereTouchesCell's answer for the cell (0 or 1), or 2 when the sphere touches every
// leaf of the cell's subtree (so every cell of it: a cell holds its leaves' boxes, and
// the test's sums only grow from a box to a box inside it), which it does when it
// reaches the subtree's reach: each leaf's axis term (lo - c below, c - hi above, else 0)
// is at most the larger of reach.lo - c, c - reach.hi and 0, since the leaf's lo is at most
// reach.lo and its hi at least reach.hi and rounding keeps the order, and the squares and
// sums keep it. A leaf of the snapshot answers 1 or 2 alike. Without reaches (a centre or
// radius not finite) no cell is taken whole.
// `box` is the cell's lo[3] then hi[3].
[[gnu::always_inline]] inline int SphereTest(const float* box, const float* reachLo, const float* reachHi, __m128 c,
                                             float rr) noexcept {
    const __m128 lo = _mm_loadu_ps(box);  // lanes lo0 lo1 lo2 hi0
    const __m128 mid = _mm_loadu_ps(box + 2);  // lo2 hi0 hi1 hi2
    const __m128 hi = _mm_shuffle_ps(mid, mid, _MM_SHUFFLE(0, 3, 2, 1));  // hi0 hi1 hi2 lo2
    const int touched = rr >= SquaresInOrder(AxisGaps(c, lo, hi)) ? 1 : 0;
    if (!reachLo) return touched;
    const __m128 toLo = _mm_sub_ps(_mm_loadu_ps(reachLo), c), toHi = _mm_sub_ps(c, _mm_loadu_ps(reachHi));
    // maxps(a, b) is a > b ? a : b, as the term is written above.
    const __m128 far = _mm_max_ps(_mm_max_ps(toLo, toHi), _mm_setzero_ps());
    return touched + (touched & (rr >= SquaresInOrder(far) ? 1 : 0));
}

}  // namespace

struct SceneCellSnapshot::Builder {
    SceneCellSnapshot& s;
    // Objects whose oidx names no slot of the table, or one another object holds.
    std::unordered_map<const ZdObj2*, std::uint32_t> index;

    // The object's index in the snapshot, a fresh one at its first link. Most objects
    // are found by their oidx, without a hash and without a node taken per object.
    std::uint32_t IndexOf(const ZdObj2* o) {
        const std::uint32_t x = std::uint32_t(o->oidx);
        if (x < s.byOidx_.size()) {
            OidxSlot& slot = s.byOidx_[x];
            if (slot.stamp != s.takeStamp_) {
                // No object of this take has held the slot yet, so none of them has been
                // looked up by pointer under this oidx either: o is new.
                const std::uint32_t i = std::uint32_t(s.objects_.size());
                s.objects_.push_back(const_cast<ZdObj2*>(o));
                slot = OidxSlot{s.takeStamp_, i};
                return i;
            }
            if (s.objects_[slot.index] == o) return slot.index;
        }
        const auto [it, fresh] = index.try_emplace(o, std::uint32_t(s.objects_.size()));
        if (fresh) s.objects_.push_back(const_cast<ZdObj2*>(o));
        return it->second;
    }

    // Appends c and its subtree in depth-first order, down to the depth the queries
    // reach; a subtree without links is dropped whole (the queries take nothing from
    // it). Whether c was kept.
    bool Append(const SceneCell* c, int depth) {
        const bool descend = c->HasChildren() && depth < kMaxDepth;
        // A leaf without links is dropped: most of a subdivided cell's children are.
        if (!c->links && !descend) return false;
        const std::size_t at = s.cells_.size();
        Cell cell{};
        for (int k = 0; k < 3; ++k) {
            cell.lo[k] = float(c->min[k]);
            cell.hi[k] = float(c->max[k]);
            cell.min[k] = c->min[k];
        }
        cell.level = c->Level();
        cell.linkBegin = std::uint32_t(s.links_.size());
        int n = 0;
        for (const ObjChain* l = c->links; l && n < kMaxLinks; l = l->next, ++n) {
            const ZdObj2* o = l->value;
            if (!o) continue;
            s.links_.push_back(IndexOf(o));
        }
        cell.linkEnd = std::uint32_t(s.links_.size());
        cell.subBegin = cell.subEnd = kNoList;
        cell.block = kNoList;
        s.cells_.push_back(cell);
        bool kept = cell.linkEnd != cell.linkBegin;
        if (descend) {
            // The children's records lie scattered over their pool: fetch the lines each
            // one's visit reads first (its box and children, its links) together.
            for (const SceneCell* k : c->children) {
                __builtin_prefetch(k);
                __builtin_prefetch(&k->links);
            }
            for (const SceneCell* k : c->children) kept = Append(k, depth + 1) || kept;
        }
        if (!kept) {
            s.cells_.resize(at);
            return false;
        }
        s.cells_[at].end = std::uint32_t(s.cells_.size());
        return true;
    }

    // Each cell's reach: its own box for a leaf, else the largest lower and the smallest
    // upper faces of its children's reaches (children follow their parent).
    void Reaches() {
        const std::size_t n = s.cells_.size();
        s.reach_.resize(n);
        for (std::size_t i = n; i-- > 0;) {
            const Cell& c = s.cells_[i];
            Reach& r = s.reach_[i];
            r.lo[3] = r.hi[3] = 0.0f;
            for (int k = 0; k < 3; ++k) {
                r.lo[k] = c.lo[k];
                r.hi[k] = c.hi[k];
            }
            if (c.end == i + 1) continue;
            for (int k = 0; k < 3; ++k) {
                r.lo[k] = s.reach_[i + 1].lo[k];
                r.hi[k] = s.reach_[i + 1].hi[k];
            }
            for (std::size_t j = s.cells_[i + 1].end; j < c.end; j = s.cells_[j].end)
                for (int k = 0; k < 3; ++k) {
                    r.lo[k] = std::max(r.lo[k], s.reach_[j].lo[k]);
                    r.hi[k] = std::min(r.hi[k], s.reach_[j].hi[k]);
                }
        }
    }

    // Each subtree of more than one cell gets the objects a gather over all its cells
    // meets first, in the order it meets them (its cells from the last to the first, each
    // cell's links in order, an object counted at its first meeting). A query that takes
    // the subtree whole reads that list instead of every link of every cell: the objects
    // and their order are the same, and the later meetings it leaves out are the ones the
    // gather skips as already seen. The lists together hold at most the budget (a cell
    // past it keeps none and its cells are gathered one by one, as before).
    //
    // Cells are listed from the last to the first, so that a cell's children have their
    // lists before it: the gather over its subtree meets its children's subtrees from the
    // last child to the first and then its own links, and the first meetings over a run
    // of segments are those over the segments' own first meetings, so a child's list
    // stands for its subtree's links. A cell without links of its own and with one child
    // has that child's list.
    void Subtrees() {
        const std::size_t n = s.cells_.size();
        if (n >= kWhole) return;
        const std::size_t budget = 16 * s.links_.size() + 65536;
        std::vector<std::uint32_t> stamp(s.objects_.size(), 0u);
        for (std::size_t i = n; i-- > 0;) {
            Cell& c = s.cells_[i];
            if (c.end <= i + 1) continue;
            bool leafBlock = c.end - i - 1 <= 8;
            for (std::size_t j = i + 1; leafBlock && j < c.end; ++j) leafBlock = s.cells_[j].end == j + 1;
            if (leafBlock) {
                LeafBoxes b{};
                for (std::size_t j = i + 1; j < c.end; ++j)
                    for (int k = 0; k < 3; ++k) {
                        b.lo[k][j - i - 1] = s.cells_[j].lo[k];
                        b.hi[k][j - i - 1] = s.cells_[j].hi[k];
                    }
                c.block = std::uint32_t(s.leafBoxes_.size());
                s.leafBoxes_.push_back(b);
            }
            const Cell& first = s.cells_[i + 1];
            if (c.linkBegin == c.linkEnd && first.end == c.end && first.subBegin != kNoList) {
                c.subBegin = first.subBegin;
                c.subEnd = first.subEnd;
                continue;
            }
            const Cell& last = s.cells_[c.end - 1];
            // The subtree's links lie in one run: cells are laid out in depth-first order.
            // Its list holds at most that many.
            if (s.subtree_.size() + (last.linkEnd - c.linkBegin) > budget) continue;
            const std::uint32_t mark = std::uint32_t(i) + 1;
            const std::uint32_t begin = std::uint32_t(s.subtree_.size());
            const auto meet = [&](std::uint32_t from, std::uint32_t to, bool fromList) {
                for (std::uint32_t l = from; l < to; ++l) {
                    const std::uint32_t o = fromList ? s.subtree_[l] : s.links_[l];
                    if (stamp[o] == mark) continue;
                    stamp[o] = mark;
                    s.subtree_.push_back(o);
                }
            };
            // Its children (at most eight: Append keeps at most a cell's eight), each
            // following the subtree of the one before.
            std::uint32_t kids[8];
            std::uint32_t count = 0, j = std::uint32_t(i) + 1;
            for (; j < c.end && count < 8; j = s.cells_[j].end) kids[count++] = j;
            if (j < c.end) {
                // Not reached; all its cells one by one would give the same list.
                count = 0;
                for (std::uint32_t x = c.end; x-- > i + 1;) meet(s.cells_[x].linkBegin, s.cells_[x].linkEnd, false);
            }
            for (std::uint32_t k = count; k-- > 0;) {
                const Cell& x = s.cells_[kids[k]];
                if (x.subBegin != kNoList) {
                    meet(x.subBegin, x.subEnd, true);
                } else {
                    // A leaf, or a subtree past the budget: its cells from the last to the first.
                    for (std::uint32_t j = x.end; j-- > kids[k];) meet(s.cells_[j].linkBegin, s.cells_[j].linkEnd, false);
                }
            }
            meet(c.linkBegin, c.linkEnd, false);
            c.subBegin = begin;
            c.subEnd = std::uint32_t(s.subtree_.size());
        }
    }

    // Each cell with children gets the objects whose scene sphere as taken touches every
    // leaf of its subtree (after the cell tests, which it uses).
    void Covers();
};

void SceneCellSnapshot::Clear() noexcept {
    cells_.clear();
    links_.clear();
    subtree_.clear();
    leafBoxes_.clear();
    reach_.clear();
    coverOf_.clear();
    covers_.clear();
    objects_.clear();
    copies_.clear();
    revision_ = 0;
    seen_.clear();
    order_.clear();
    visited_.clear();
    visitedCount_ = 0;
    query_ = 0;
}

bool SceneCellSnapshot::Take(const LegacySceneWorld& w) {
    Clear();
    minCellMask_ = w.MinCellMask();
    if (!w.root) return true;
    try {
        // A new stamp frees every slot of the oidx table at once.
        if (++takeStamp_ == 0) {
            std::fill(byOidx_.begin(), byOidx_.end(), OidxSlot{0, 0});
            takeStamp_ = 1;
        }
        // The world's slots bound the table (an oidx past them is looked up by pointer).
        byOidx_.resize(std::size_t(std::max<std::int32_t>(0, w.objects.End())), OidxSlot{0, 0});
        Builder b{*this, {}};
        b.Append(w.root, 0);
        copies_.resize(objects_.size());
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            const ZdObj2& o = *objects_[i];
            ObjectCopy& k = copies_[i];
            for (int a = 0; a < 3; ++a) k.sphere.centre[a] = o.position[a];
            k.sphere.radius = o.radius;
            k.flags = o.flags;
            k.classIndex = o.physicsIndex;
            k.kinetic = o.kinetic;
        }
        b.Reaches();
        b.Subtrees();
        b.Covers();
        seen_.assign(objects_.size(), 0);
        order_.assign(objects_.size() + 1, 0);
        visited_.assign(cells_.size(), 0u);
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    revision_ = KqObjFieldsRevision();
    return true;
}

// The cells that pass the test, in depth-first order: the octree's General walk over
// the kept cells (a cell that fails is skipped with its subtree). The test answers 0
// (not touched), 1 (touched) or 2 (touched with every cell of its subtree); it is told
// whether the cell is a leaf of the snapshot, where 1 and 2 mean the same.
template <class Test>
void SceneCellSnapshot::Visit(const Test& test) {
    // Every cell is written at most once, and visited_ has a slot for each.
    std::uint32_t* out = visited_.data();
    std::uint32_t count = 0;
    // A touched cell with a subtree list whose visit ends with every cell of its subtree
    // kept (some of them as whole entries) is written as one whole entry instead: its
    // list holds the same first meetings in the same order as its cells' entries, without
    // the repeats between them. Open such cells, innermost last, with where their entries
    // begin and how many cells the entries before them stood for; `covered` counts the
    // cells the written entries stand for.
    struct Open {
        std::uint32_t cell, end, at, covered;
    };
    Open open[kMaxDepth + 2];
    int depth = 0;
    std::uint32_t covered = 0;
    const auto close = [&](std::uint32_t upTo) {
        while (depth > 0 && open[depth - 1].end <= upTo) {
            const Open& e = open[--depth];
            if (covered - e.covered == e.end - e.cell) {
                count = e.at;
                out[count++] = e.cell | kWhole;
            }
        }
    };
    const std::uint32_t n = std::uint32_t(cells_.size());
    for (std::uint32_t i = 0; i < n;) {
        close(i);
        const Cell& c = cells_[i];
        const int t = test(c, i, c.end == i + 1);
        if (t == 0) {
            i = c.end;
        } else if (t == 1) {
            if (c.block == kNoList) {
                if (c.subBegin != kNoList && depth < kMaxDepth + 2) open[depth++] = Open{i, c.end, count, covered};
                out[count++] = i;
                ++covered;
                ++i;
                continue;
            }
            out[count++] = i;
            // Its leaves in order, each kept when it is touched (bit j of the mask for
            // leaf j), without a branch a leaf.
            const std::uint32_t leaves = c.end - i - 1;
            const std::uint32_t mask = test.Leaves(leafBoxes_[c.block], &cells_[i + 1], leaves);
            if (mask == (1u << leaves) - 1u && c.subBegin != kNoList) {
                // Every leaf touched: the whole subtree, as above.
                out[count - 1] = i | kWhole;
                covered += c.end - i;
                i = c.end;
                continue;
            }
            for (std::uint32_t j = 0; j < leaves; ++j) {
                out[count] = i + 1 + j;
                count += (mask >> j) & 1u;
            }
            covered += 1 + std::uint32_t(__builtin_popcount(mask));
            i = c.end;
        } else if (c.subBegin != kNoList) {
            out[count++] = i | kWhole;
            covered += c.end - i;
            i = c.end;
        } else {
            covered += c.end - i;
            for (const std::uint32_t end = c.end; i < end; ++i) out[count++] = i;
        }
    }
    close(n);
    visitedCount_ = count;
}

bool SceneCellSnapshot::Gather(const ZdObj2* skip, std::vector<ZdObj2*>& out) {
    out.clear();
    try {
        out.reserve(objects_.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    GatherBackward(skip, [&](ZdObj2* o) { out.push_back(o); });
    std::reverse(out.begin(), out.end());
    return true;
}


// The cell tests of the queries: a cell's answer (as Visit reads it) and a leaf block's
// answers as a mask in child order.
struct SceneCellSnapshot::PointCellTest {
    const std::int32_t* p;
    int operator()(const Cell& x, std::uint32_t, bool) const noexcept { return PointInBox(x.min, x.level, p) ? 1 : 0; }
    std::uint32_t Leaves(const LeafBoxes&, const Cell* leaves, std::uint32_t n) const noexcept {
        std::uint32_t mask = 0;
        for (std::uint32_t j = 0; j < n; ++j) mask |= (PointInBox(leaves[j].min, leaves[j].level, p) ? 1u : 0u) << j;
        return mask;
    }
};

struct SceneCellSnapshot::SphereCellTest {
    const float* c;
    float r;
    const Reach* reach;  // null: no cell is taken whole by its reach
    __m128 centre;  // c0 c1 c2 c2
    float rr;
    SphereCellTest(const float* at, float radius, const Reach* reaches) noexcept
        : c(at), r(radius), centre(_mm_setr_ps(at[0], at[1], at[2], at[2])), rr(radius * radius) {
        const bool finite = std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::isfinite(r);
        reach = finite ? reaches : nullptr;
    }
    // Set for a query centred on an object's sphere as taken with at least its radius
    // squared: a cell whose list holds it is touched with every cell of its subtree. The
    // take tested each of the subtree's leaves with this very test on the same floats
    // (the centre's conversions, the leaf's box) and a square rr0 <= rr, so each sum
    // s <= rr0 <= rr passes here too; a cell holds its leaves' boxes, and the sum only
    // grows from a box to a box inside it, so every cell above a leaf passes as well. An
    // integer centre and radius are always finite. The answer 2 only saves the descent:
    // the visit would have kept every cell of the subtree and written it whole.
    std::uint32_t self = kNoList;
    const CoverRange* coverOf = nullptr;
    const std::uint32_t* covers = nullptr;
    int operator()(const Cell& x, std::uint32_t i, bool leaf) const noexcept {
        static_assert(offsetof(Cell, hi) == offsetof(Cell, lo) + 3 * sizeof(float));
        if (coverOf && !leaf) {
            const CoverRange k = coverOf[i];
            for (std::uint32_t j = k.begin; j < k.end; ++j)
                if (covers[j] == self) return 2;
        }
        return reach ? SphereTest(x.lo, reach[i].lo, reach[i].hi, centre, rr) : SphereTest(x.lo, nullptr, nullptr, centre, rr);
    }
    // SphereTest's overlap for four leaves at a time: the same operations in each lane
    // in the same order (an axis inside the box adds +0, a NaN coordinate compares false
    // both ways and adds +0), so each lane's answer is the scalar one.
    std::uint32_t Leaves(const LeafBoxes& b, const Cell*, std::uint32_t n) const noexcept {
        const __m128 rr = _mm_set1_ps(r * r);
        std::uint32_t mask = 0;
        for (std::uint32_t g = 0; g < n; g += 4) {
            __m128 sum = _mm_setzero_ps();
            for (int k = 0; k < 3; ++k) {
                const __m128 C = _mm_set1_ps(c[k]);
                const __m128 lo = _mm_loadu_ps(&b.lo[k][g]), hi = _mm_loadu_ps(&b.hi[k][g]);
                const __m128 below = _mm_cmplt_ps(C, lo), above = _mm_cmpgt_ps(C, hi);
                const __m128 d = _mm_or_ps(_mm_and_ps(below, _mm_sub_ps(lo, C)),
                                           _mm_andnot_ps(below, _mm_and_ps(above, _mm_sub_ps(C, hi))));
                sum = _mm_add_ps(sum, _mm_mul_ps(d, d));
            }
            mask |= std::uint32_t(_mm_movemask_ps(_mm_cmpge_ps(rr, sum))) << g;
        }
        return mask & ((1u << n) - 1u);
    }
};

// Each cell with children gets the objects whose scene sphere as taken (the copies)
// touches every leaf of its subtree, by the queries' own overlap test (a centre as
// floats, the radius squared as a float). Cells from the last to the first, so that
// children come first: an object touches every leaf of a cell's subtree when it
// touches every leaf child and is in every other child's list. The candidates are
// the objects every child offers (a leaf its links, another child its list), so only
// those are tested; missing one only leaves a cell to be tested as before. A cell
// with one child that is not a leaf shares that child's list. The lists together
// hold at most the budget (a cell past it gets none).
void SceneCellSnapshot::Builder::Covers() {
    const std::size_t n = s.cells_.size();
    s.coverOf_.assign(n, CoverRange{0, 0});
    const std::size_t budget = 4 * s.links_.size() + 65536;
    std::vector<std::uint32_t> stamp(s.objects_.size(), 0u), count(s.objects_.size(), 0u), picked;
    for (std::size_t i = n; i-- > 0;) {
        const Cell& c = s.cells_[i];
        if (c.end <= i + 1) continue;
        std::uint32_t kids[8];
        std::uint32_t k = 0, j = std::uint32_t(i) + 1;
        for (; j < c.end && k < 8; j = s.cells_[j].end) kids[k++] = j;
        if (j < c.end) continue;  // not reached: Append keeps at most a cell's eight
        const auto isLeaf = [&](std::uint32_t x) { return s.cells_[x].end == x + 1; };
        if (k == 1 && !isLeaf(kids[0])) {
            s.coverOf_[i] = s.coverOf_[kids[0]];
            continue;
        }
        const auto offered = [&](std::uint32_t x) -> LinkRange {
            if (isLeaf(x)) return {s.links_.data() + s.cells_[x].linkBegin, s.links_.data() + s.cells_[x].linkEnd};
            return {s.covers_.data() + s.coverOf_[x].begin, s.covers_.data() + s.coverOf_[x].end};
        };
        // count[o] is how many of the children so far offer o (an object a child
        // offers twice counts once), for the objects this cell has stamped.
        const std::uint32_t mark = std::uint32_t(i) + 1;
        for (LinkRange r = offered(kids[0]); r.begin < r.end; ++r.begin) {
            stamp[*r.begin] = mark;
            count[*r.begin] = 1;
        }
        for (std::uint32_t t = 1; t < k; ++t)
            for (LinkRange r = offered(kids[t]); r.begin < r.end; ++r.begin) {
                const std::uint32_t o = *r.begin;
                if (stamp[o] == mark && count[o] == t) count[o] = t + 1;
            }
        // Picked apart first: a child's list lies in covers_, which the pushes may move.
        picked.clear();
        for (LinkRange r = offered(kids[0]); r.begin < r.end; ++r.begin) {
            const std::uint32_t o = *r.begin;
            if (stamp[o] != mark || count[o] != k) continue;
            count[o] = 0;  // once
            picked.push_back(o);
        }
        const std::uint32_t begin = std::uint32_t(s.covers_.size());
        for (const std::uint32_t o : picked) {
            const ObjectCopy& copy = s.copies_[o];
            // The query's own test for a query centred there with this radius: its reach
            // answer first (2: every leaf of the subtree touched), else the leaf children
            // one by one, or four at a time for a leaf block.
            const float centre[3] = {float(copy.sphere.centre[0]), float(copy.sphere.centre[1]), float(copy.sphere.centre[2])};
            const SphereCellTest test{centre, float(copy.sphere.radius), s.reach_.data()};
            bool all = test(c, std::uint32_t(i), false) == 2;
            if (!all && c.block != kNoList) {
                const std::uint32_t leaves = c.end - std::uint32_t(i) - 1;
                all = test.Leaves(s.leafBoxes_[c.block], nullptr, leaves) == (1u << leaves) - 1u;
            } else if (!all) {
                all = true;
                for (std::uint32_t t = 0; t < k && all; ++t)
                    if (isLeaf(kids[t])) all = test(s.cells_[kids[t]], kids[t], true) != 0;
            }
            if (all) s.covers_.push_back(o);
        }
        if (s.covers_.size() > budget) s.covers_.resize(begin);
        s.coverOf_[i] = CoverRange{begin, std::uint32_t(s.covers_.size())};
    }
}

bool SceneCellSnapshot::NearIntSphere(const std::int32_t c[3], std::int32_t r, const ZdObj2* skip,
                                      std::vector<ZdObj2*>& out) {
    SelectIntSphere(c, r, skip);
    return Gather(skip, out);
}

bool SceneCellSnapshot::NearSphere(const float c[3], float r, const ZdObj2* skip, std::vector<ZdObj2*>& out) {
    SelectSphere(c, r);
    return Gather(skip, out);
}

std::uint32_t SceneCellSnapshot::TakenIndexOf(const ZdObj2* o) const noexcept {
    if (!o) return kNoList;
    const std::uint32_t x = std::uint32_t(o->oidx);
    if (x >= byOidx_.size()) return kNoList;
    const OidxSlot& slot = byOidx_[x];
    if (slot.stamp != takeStamp_ || slot.index >= objects_.size() || objects_[slot.index] != o) return kNoList;
    return slot.index;
}

void SceneCellSnapshot::SelectIntSphere(const std::int32_t c[3], std::int32_t r, const ZdObj2* self) {
    // As VisitIntSphere: the path to the point when the sphere's box lies in one cell of
    // the smallest level, else every cell the sphere touches.
    std::int64_t a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = std::int64_t(c[k]) - r;
        b[k] = std::int64_t(c[k]) + r;
    }
    if (Fits(a, b, minCellMask_)) {
        Visit(PointCellTest{c});
    } else {
        const float centre[3] = {float(c[0]), float(c[1]), float(c[2])};
        SphereCellTest test{centre, float(r), reach_.data()};
        // The covers hold for the sphere as taken: the same centre, and a radius squared
        // (as the test computes it) no smaller makes every test it passed pass.
        const std::uint32_t i = TakenIndexOf(self);
        if (i != kNoList) {
            const ObjectCopy& k = copies_[i];
            if (k.sphere.centre[0] == c[0] && k.sphere.centre[1] == c[1] && k.sphere.centre[2] == c[2] &&
                test.rr >= float(k.sphere.radius) * float(k.sphere.radius)) {
                test.self = i;
                test.coverOf = coverOf_.data();
                test.covers = covers_.data();
            }
        }
        Visit(test);
    }
}

void SceneCellSnapshot::SelectSphere(const float c[3], float r) {
    const std::int32_t C[3] = {Trunc(c[0]), Trunc(c[1]), Trunc(c[2])};
    const std::int64_t R = std::int64_t(Trunc(r)) + 1;
    std::int64_t a[3], b[3];
    for (int k = 0; k < 3; ++k) {
        a[k] = C[k] - R;
        b[k] = C[k] + R;
    }
    if (Fits(a, b, minCellMask_)) {
        Visit(PointCellTest{C});
    } else {
        Visit(SphereCellTest{c, r, reach_.data()});
    }
}
