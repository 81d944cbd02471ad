#pragma once
// The scene-cell octree of the legacy world: a grow-only octree over the world cube
// whose cells link to the objects that touch them. Cells are made when objects are
// inserted and freed only with the whole tree. Each cell knows its children, its parent
// and one neighbour per face (-x, +x, -y, +y, -z, +z): the adjacent cell of its level
// when there is one, else the leaf that holds the region across the face, null at the
// border of the cube.
//
// Child index i = x + 2y + 4z (1 for the upper half on that axis).

#include "kqRendScene/LegacyScene/LegacyObjects.h"

#include <algorithm>
#include <cstdint>
#include <vector>

struct SceneCell {
    std::uint32_t flags = 0;  // bits 0-4 depth, 5-9 level (log2 of the edge), 10-12 child index
    std::int32_t min[3] = {0, 0, 0};
    std::int32_t max[3] = {0, 0, 0};
    float centre[3] = {0, 0, 0};
    float radius = 0;
    SceneCell* children[8] = {};
    SceneCell* neighbours[6] = {};
    SceneCell* parent = nullptr;
    ObjChain* links = nullptr;

    std::uint32_t Depth() const noexcept { return flags & 31u; }
    std::int32_t Level() const noexcept { return std::int32_t((flags >> 5) & 31u); }
    std::uint32_t ChildIndex() const noexcept { return (flags >> 10) & 7u; }
    bool HasChildren() const noexcept { return children[0] != nullptr; }

    // The cell holding a point, descending from `cell` down to `level` (or a leaf).
    static SceneCell* FindCell(SceneCell* cell, const std::int32_t p[3], std::int32_t level) noexcept;
    // Null when the point lies outside `cell`.
    static SceneCell* FindCellChecked(SceneCell* cell, const std::int32_t p[3], std::int32_t level) noexcept;
    // Frees the subtree's children (and with freeLinks their link nodes, with freeCell
    // the cells themselves). Child pointers of `cell` are left; the caller clears them.
    static void Free(SceneCell* cell, bool freeLinks, bool freeCell) noexcept;
    // Points the links of neighbour n's face `face` (the face towards x) at x: with
    // `self` n's own link too, else only its descendants' on that face.
    static void RepointFace(SceneCell* n, int face, SceneCell* x, bool self, int depth = 0) noexcept;

    static std::int32_t InsertObject(LegacySceneWorld& w, SceneCell* root, ZdObj2* o, bool skipCubeCheck);
    static std::int32_t RemoveObject(SceneCell* root, ZdObj2* o, const std::int32_t position[3], bool alreadyTested);

    // Steps, exposed for tests.
    std::int32_t CreateChild(int i);
    std::int32_t Subdivide();
    void LinkChildren() noexcept;
    std::int32_t Insert(ZdObj2* o, bool test);
    std::int32_t LinkObject(ZdObj2* o, bool alreadyTested);
};

// Gives a chain's nodes back to their pool.
void FreeCellChain(CellChain* chain) noexcept;
void FreeObjChain(ObjChain* chain) noexcept;
std::int32_t ChainLength(const CellChain* chain) noexcept;

// Turns a chain of cells into a chain of distinct objects (consuming the cell chain);
// null when a node cannot be had.
ObjChain* CollectCellObjects(CellChain* cells, bool clearMarks);

// The broad phase of the pair walk: the cells that hold links, with their links, laid
// out flat in the octree's depth-first order (taken once per step, after the objects
// have moved and before any collider is walked). A query visits the cells the octree's
// sphere query visits, in the same order, and hands out the same objects in the same
// order as ObjectsNearIntSphere / ObjectsNearSphere, without chains or collected marks:
// one pass over compact boxes and object indices instead of a descent through cell,
// link node and object records scattered over their pools.
//
// A snapshot answers for the links as they were when it was taken: any insertion or
// removal afterwards needs a new one. One thread queries a snapshot at a time.
//
// It also keeps a copy of each object's fields the pair walk reads (flags with the
// collected mark, scene sphere, class, kinetic record pointer), trusted while
// KqObjFieldsRevision stands where the take found it: every writer of those fields
// moves it, so a query then reads the copies instead of the records scattered over
// their pool, and reads the records again once anything was written after the take.
class SceneCellSnapshot {
public:
    struct ObjectCopy {
        Sphere<int> sphere;  // the scene sphere: position and radius
        std::uint32_t flags;
        std::int32_t classIndex;
        KqPhysKineticProps* kinetic;
    };

    // Takes the links of the world's cells; false (and empty) when memory runs out.
    bool Take(const LegacySceneWorld& w);
    void Clear() noexcept;
    bool Empty() const noexcept { return cells_.empty(); }
    std::size_t CellCount() const noexcept { return cells_.size(); }

    // The objects the world's sphere query gives, in its order, less `skip` and any
    // object marked collected (the query leaves those out too); `out` is replaced.
    // False (out empty) when memory runs out, as the query gives null then. The integer
    // query takes `skip` as its `self` (below).
    bool NearIntSphere(const std::int32_t c[3], std::int32_t r, const ZdObj2* skip, std::vector<ZdObj2*>& out);
    bool NearSphere(const float c[3], float r, const ZdObj2* skip, std::vector<ZdObj2*>& out);

    // The same in two steps, for a caller that consumes the objects as they are found:
    // Select* visits the cells of the query, then GatherBackward hands the objects the
    // query gives (less `skip` and marked ones) to sink(ZdObj2*) from the last to the
    // first, each once. No memory is taken; at most ObjectCount() objects are handed out.
    //
    // `self` (may be null) is an object the query's sphere may be centred on: when the
    // snapshot holds it and its scene sphere as taken has centre c and a radius whose
    // square (as a float, as the cell test computes it) is no larger than r's, the cells whose every leaf that sphere touches are taken whole without a
    // test (a walk's query is mostly its collider's own sphere). The cells and objects
    // selected are the same with or without it.
    void SelectIntSphere(const std::int32_t c[3], std::int32_t r, const ZdObj2* self = nullptr);
    void SelectSphere(const float c[3], float r);
    template <class Sink>
    void GatherBackward(const ZdObj2* skip, Sink&& sink);
    // Whether the copies still hold every object's fields (nothing written since the take).
    bool CopiesTrusted() const noexcept { return revision_ == KqObjFieldsRevision(); }
    // GatherBackward for a caller that has seen CopiesTrusted(): sink(ZdObj2*, const
    // ObjectCopy&) gets each object with its copy, and the collected marks are the copies'.
    template <class Sink>
    void GatherCopiesBackward(const ZdObj2* skip, Sink&& sink) {
        GatherIn<true>(skip, sink);
    }
    std::size_t ObjectCount() const noexcept { return objects_.size(); }

private:
    struct Cell {
        float lo[3], hi[3];  // the cell's box as the octree's sphere test reads it
        std::int32_t min[3];
        std::int32_t level;
        std::uint32_t end;  // one past the last cell of its subtree
        std::uint32_t linkBegin, linkEnd;
        // The subtree's objects in the order a gather over all its cells meets them
        // first (in subtree_), or kNoList (a leaf, or past the memory budget).
        std::uint32_t subBegin, subEnd;
        // Its subtree below it is at most eight leaves (tested together after it), their
        // boxes in leafBoxes_[block]; else kNoList.
        std::uint32_t block;
    };
    // A leaf block's boxes by coordinate, in child order (lanes past its leaves unused),
    // so that a sphere tests four of them at a time.
    struct LeafBoxes {
        float lo[3][8];
        float hi[3][8];
    };
    static constexpr std::uint32_t kNoList = ~0u;
    static constexpr std::uint32_t kWhole = 1u << 31;  // a visited entry standing for its subtree
    template <class Test>
    void Visit(const Test& test);
    template <bool kCopies, class Sink>
    void GatherIn(const ZdObj2* skip, Sink& sink);
    bool Gather(const ZdObj2* skip, std::vector<ZdObj2*>& out);
    struct Builder;
    friend struct Builder;
    struct PointCellTest;
    struct SphereCellTest;

    std::vector<Cell> cells_;
    std::vector<std::uint32_t> links_;  // object indices, each cell's in its link order
    std::vector<std::uint32_t> subtree_;  // object indices, each kept subtree's first meetings
    std::vector<LeafBoxes> leafBoxes_;
    // Per cell, over the leaves of its subtree (its own box for a leaf): the largest
    // lower and the smallest upper face on each axis. A sphere that reaches those faces
    // on every axis together touches every leaf of the subtree, so every cell of it.
    struct Reach {
        float lo[4], hi[4];  // lanes 3 unused (+0), so that a sphere tests the three axes at once
    };
    std::vector<Reach> reach_;
    // Per cell with children, the objects whose scene sphere as taken touches every leaf
    // of its subtree (the overlap test of a query centred on the object with its radius):
    // a query centred there with at least that radius touches every cell of the subtree.
    // A range of covers_; empty for a leaf (and past the memory budget).
    struct CoverRange {
        std::uint32_t begin, end;
    };
    std::vector<CoverRange> coverOf_;
    std::vector<std::uint32_t> covers_;
    // The snapshot index of an object of this take, or kNoList (not held, or looked up by
    // pointer at the take).
    std::uint32_t TakenIndexOf(const ZdObj2* o) const noexcept;
    std::vector<ZdObj2*> objects_;
    // The take's object index by oidx (checked against the object: an oidx may repeat or
    // name no world slot, and such objects are looked up by pointer instead); a slot is
    // the take's when its stamp is.
    struct OidxSlot {
        std::uint32_t stamp, index;
    };
    std::vector<OidxSlot> byOidx_;
    std::uint32_t takeStamp_ = 0;
    std::vector<ObjectCopy> copies_;  // per object, as the take found it
    std::uint64_t revision_ = 0;  // KqObjFieldsRevision at the take (0: none taken)
    std::vector<std::uint32_t> seen_;  // per object: the query that last handed it out
    std::vector<std::uint32_t> order_;  // a gather's first meetings in order (a slot per object and one spare)
    // The objects a visited entry stands for: its cell's own links, or for a whole
    // subtree the subtree's list.
    struct LinkRange {
        const std::uint32_t* begin;
        const std::uint32_t* end;
    };
    LinkRange VisitedLinks(std::uint32_t entry) const {
        const Cell& c = cells_[entry & ~kWhole];
        if (entry & kWhole) return {subtree_.data() + c.subBegin, subtree_.data() + c.subEnd};
        return {links_.data() + c.linkBegin, links_.data() + c.linkEnd};
    }
    std::vector<std::uint32_t> visited_;  // one slot a cell; the query's first visitedCount_
    std::uint32_t visitedCount_ = 0;
    std::uint32_t query_ = 0;
    std::uint32_t minCellMask_ = ~0u;
};

// CollectObjects' order backwards: the visited cells from the last to the first, each
// cell's links in their order, every object handed out when first met (CollectObjects
// pushes each in front, so its list is this order reversed). The collected marks come
// from the copies while they are trusted, else from the records.
template <class Sink>
void SceneCellSnapshot::GatherBackward(const ZdObj2* skip, Sink&& sink) {
    if (CopiesTrusted()) {
        auto each = [&sink](ZdObj2* o, const ObjectCopy&) { sink(o); };
        GatherIn<true>(skip, each);
    } else {
        GatherIn<false>(skip, sink);
    }
}

template <bool kCopies, class Sink>
void SceneCellSnapshot::GatherIn(const ZdObj2* skip, Sink& sink) {
    if (++query_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0u);
        query_ = 1;
    }
    // In locals: the sink's stores could otherwise be taken to change them.
    const std::uint32_t query = query_;
    std::uint32_t* const seen = seen_.data();
    ZdObj2* const* const objects = objects_.data();
    if constexpr (kCopies) {
        // Two passes: the first meetings from the snapshot's own arrays, each link written
        // and counted only when first met (no branch on the repeats, whose pattern follows
        // the scene), then the objects in that order from their copies.
        std::uint32_t* const order = order_.data();  // a slot per object and one spare
        std::uint32_t n = 0;
        for (std::uint32_t v = visitedCount_; v-- > 0;) {
            const LinkRange r = VisitedLinks(visited_[v]);
            for (const std::uint32_t* l = r.begin; l < r.end; ++l) {
                const std::uint32_t i = *l;
                order[n] = i;
                n += seen[i] != query ? 1u : 0u;
                seen[i] = query;
            }
        }
        const ObjectCopy* const copies = copies_.data();
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint32_t i = order[j];
            ZdObj2* o = objects[i];
            const ObjectCopy& k = copies[i];
            if (o == skip || (k.flags & ZdObj2::kCollected)) continue;
            sink(o, k);
        }
    } else {
        for (std::uint32_t v = visitedCount_; v-- > 0;) {
            const LinkRange r = VisitedLinks(visited_[v]);
            for (const std::uint32_t* l = r.begin; l < r.end; ++l) {
                const std::uint32_t i = *l;
                if (seen[i] == query) continue;
                seen[i] = query;
                ZdObj2* o = objects[i];
                if (o == skip || (o->flags & ZdObj2::kCollected)) continue;
                sink(o);
            }
        }
    }
}
