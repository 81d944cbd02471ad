// Collision candidates and node traversal: which root cells of an entity the shape can
// touch, the descent through the node graph (refining only while a node is coarse for
// its distance to the shape) and the lookup of the render-atom state whose surface is
// tested. A node whose data is missing hands the test back to its parent.
#include "kqRendScene/VolumeVideoLog.h"
#include "kqRendScene/kqRendYQVVCDWithVV/CDWork.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <string>
#include <cmath>

namespace YQRendVolume {

namespace {

using yq::Vec3f;
using Coder = _PrecompiledRAtomManag;

// Graph depth is bounded by the 5-bit node level; a deeper walk means a broken graph.
constexpr int kMaxDescent = 40;

// Gives the traversal templates one spelling for the capsule and ray primitives, resolved at
// compile time. kInstance picks the shape's own slot in the cdLimits log limits, so warnings from
// capsule tests do not use up those of ray tests.
template <class S>
struct ShapeOps;

template <>
struct ShapeOps<CDCapsule> {
    static constexpr int kInstance = 0;
    static bool Overlaps(const CDCapsule& c, const OBox& b) { return CapsuleOBoxOverlap(c, b); }
    static bool Overlaps(const CDCapsule& c, const AABBi& b) { return CapsuleAabbiOverlap(c, b); }
    static float LodDistance(const CDCapsule& c, const OBox& b) { return CapsuleOBoxDistance(c, b); }
    static float SortKey(const CDCapsule& c, const OBox& b) { return CapsuleOBoxSortKey(c, b); }
};

template <>
struct ShapeOps<CDRay> {
    static constexpr int kInstance = 1;
    static bool Overlaps(const CDRay& r, const OBox& b) { return SegmentOBoxOverlap(r, b, 0.0f); }
    static bool Overlaps(const CDRay& r, const AABBi& b) { return RayAabbiOverlap(r, b); }
    static float LodDistance(const CDRay& r, const OBox& b) { return RayOBoxDistance(r, b); }
    static float SortKey(const CDRay& r, const OBox& b) { return RayOBoxSortKey(r, b); }
};

// Monotonic, so a change of the system clock cannot stretch or cut short the 60 s warning windows.
// The result is in microseconds.
std::int64_t CDSteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Prefers coder and falls back to outCoder. The result is null for a null source or when neither
// is set, so callers check it before using the timelines.
Coder* SourceCoder(const _Source* s) noexcept {
    if (!s) return nullptr;
    return s->coder ? s->coder : s->outCoder;
}

// A supernode whose oct_empty mask is 0xFF has no octant left to descend into, so it is rejected
// along with nodes in other non-data states.
bool IsCollectableRoot(const _RendYQVVGraphNode* n) noexcept {
    const std::uint32_t st = n->status();
    return IsDataStatus(st) || (st == NODE_STATUS_SUPERNODE && n->oct_empty() != 0xFF);
}

// The octant of the one non-empty child, or -1 when not exactly one.
int SingleChild(std::uint32_t octEmpty) noexcept {
    // The mask drops the upper 24 bits that the inversion sets. For octEmpty = 0xFB, full is 0x04,
    // one bit is set and the octant is 2; for 0xFA, full is 0x05 and the result is -1.
    const std::uint32_t full = ~octEmpty & 0xFFu;
    return std::popcount(full) == 1 ? std::countr_zero(full) : -1;
}

// Insertion sort on pointers, meant for the short lists of children and root candidates. It leaves
// equal keys in their order and does nothing for n of 0 or 1, so a null pointer with n = 0 is
// fine.
template <class R>
void SortSmall(R** p, std::size_t n) {
    if (n == 2) {
        if (p[0]->sortKey > p[1]->sortKey) std::swap(p[0], p[1]);
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        R* v = p[i];
        std::size_t j = i;
        for (; j > 0 && p[j - 1]->sortKey > v->sortKey; --j) p[j] = p[j - 1];
        p[j] = v;
    }
}

}  // namespace

// Both lists go together because sorted holds pointers into candidates.
void CDContext::Clear() noexcept {
    candidates.clear();
    sorted.clear();
    samplesReady = false;
}

// Sorts pointers rather than the records themselves. They point into candidates, so this must run
// after the last push_back: a later growth of the vector would leave them dangling. Up to 8
// entries go through SortSmall, which keeps ties in collection order; std::sort gives no such
// promise.
void CDContext::SortCandidates() {
    sorted.clear();
    sorted.reserve(candidates.size());
    for (CDNodeRec& c : candidates) sorted.push_back(&c);
    if (sorted.size() <= 8) {
        SortSmall(sorted.data(), sorted.size());
    } else {
        std::sort(sorted.begin(), sorted.end(),
                  [](const CDNodeRec* a, const CDNodeRec* b) { return a->sortKey < b->sortKey; });
    }
}

// Combines the entity's own box with the stream's box. An empty box on one side sets no limit, so
// the other is used as it is; with two non-empty boxes the result is their intersection. valid
// stays false when the entity does not exist, both boxes are empty or the two do not intersect.
void YQVVRendererWithCD::GetEntityBox(std::int32_t entityIndex, AABBi& box, bool& valid) {
    box = AABBi::Empty();
    valid = false;
    _Entity* e = GetEntity(entityIndex);
    if (!e) return;
    const _Source* s = GetSource(e->sourceIndex);
    const AABBi a = e->ag_elm.aabb;
    const AABBi b = s ? s->streamInfo.AABBDC : AABBi::Empty();
    if (a.IsEmpty()) {
        box = b;
    } else if (b.IsEmpty()) {
        box = a;
    } else {
        box = IntersectAabbi(a, b);
        // An intersection without thickness on some axis counts as empty. With x ranges 0..10 and
        // 10..20 it is 10..10, min is not below max, and the box is reset.
        for (int k = 0; k < 3; ++k)
            if (!(box.min[k] < box.max[k])) box = AABBi::Empty();
    }
    valid = !box.IsEmpty();
}

// Does nothing without a debugDraw. The edge table pairs corner indices that differ in one bit:
// the first four pairs by 1, the next four by 2, the last four by 4, which gives the 12 edges of
// the box.
void CDWork::DrawBox(const OBox& box, const char* label, float shrink) {
    DebugDraw* d = r.debugDraw.get();
    if (!d) return;
    const OBox b = box.Scaled(Vec3f(shrink, shrink, shrink));
    static constexpr float kColour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                          {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges) {
        const Vec3f a = b.Corner(e[0]), c = b.Corner(e[1]);
        const float fa[3] = {a.x, a.y, a.z}, fc[3] = {c.x, c.y, c.z};
        d->Line(fa, fc, kColour, kColour, 1.0f, 0);
    }
    if (label) {
        const Vec3f m = b.Centre();
        const float at[3] = {m.x, m.y, m.z};
        d->Text(at, 1.0f, label, 0);
    }
}

// Appends the root cells of one entity that the shape touches to ctx.candidates, without clearing
// what earlier entities left there. Returns 0 when there is nothing to test (no entity, no coder,
// or the shape misses the entity box), -1 when the entity has no usable box, and 3 otherwise, even
// if no candidate was added.
template <class Shape>
std::int32_t CDWork::CollectRootNodes(std::int32_t entityIndex, const Shape& shape) {
    using Ops = ShapeOps<Shape>;
    _Entity* e = r.GetEntity(entityIndex);
    if (!e) return 0;
    const _Source* src = r.GetSource(e->sourceIndex);
    if (!SourceCoder(src)) return 0;
    AABBi ebox;
    bool valid = false;
    r.GetEntityBox(entityIndex, ebox, valid);
    if (!valid) return -1;

    const yq::Mat4f m = e->entityTransform.GetMatrix();
    const OBox entityBox = OBox::FromAabbi(ebox, m);
    // One test against the whole entity box spares the loop over the root cells for entities the
    // shape does not reach.
    if (!Ops::Overlaps(shape, entityBox)) return 0;
    if (params.debugFlags & cddebug::kEntityBox) DrawBox(entityBox, nullptr, 1.0f);
    if (!e->rootCells) return 3;

    const float scale[3] = {Vec3f(m(0, 0), m(0, 1), m(0, 2)).Length(), Vec3f(m(1, 0), m(1, 1), m(1, 2)).Length(),
                            Vec3f(m(2, 0), m(2, 1), m(2, 2)).Length()};
    // The edge of a root cell is a power of two before scaling: rootNodeSdp = 17 gives 131072. The
    // clamp keeps the exponent within 0..31.
    const float rootEdge = std::ldexp(1.0f, std::clamp(e->rootNodeSdp, 0, 31));
    const Vec3f edges(scale[0] * rootEdge, scale[1] * rootEdge, scale[2] * rootEdge);

    for (int i = 0; i < kRootCells; ++i) {
        const RootCell& cell = e->rootCells->cells[i];
        _RendYQVVGraphNode* node = cell.node;
        // Cells without collectable content leave here, before the bounds check below, so an empty
        // cell outside the entity box raises no warning.
        if (!node || !IsCollectableRoot(node)) continue;
        bool inside = true;
        // Strict comparisons make cells that merely touch the entity box count as outside: for a
        // box ending at x = 100 and a cell starting at 100, 100 < 100 fails.
        for (int k = 0; k < 3; ++k)
            if (!(cell.box.min[k] < ebox.max[k] && ebox.min[k] < cell.box.max[k])) inside = false;
        if (!inside) {
            // The flag is set by the first such cell, so further ones for the same kind of shape
            // are skipped silently.
            bool& warned = r.cdLimits.outsideRootWarned[Ops::kInstance];
            if (!warned) {
                warned = true;
                const char* name = NodeStatusName(node->status(), false);
                vvlog::Warning("Warning: _YQVVRenderer::CDWithVVCollectRootNodes: Node status outside of entity AABB "
                               "should be EMPTY, or there should be no node at all (node status is ",
                               name, ")\n");
                YQ_LOG_WARN("_YQVVRenderer::CDWithVVCollectRootNodes: Node status outside of entity AABB should be "
                            "EMPTY, or there should be no node at all (node status is {})",
                            name);
            }
            continue;
        }
        const Vec3f origin = m.TransformPoint(Vec3f(float(node->pos[0]), float(node->pos[1]), float(node->pos[2])));
        // The cell shares the axes of the entity box; the origin and edge lengths are its own.
        OBox b = OBox::Set(origin, entityBox.axis, edges);
        _RendYQVVGraphNode* f = node;
        _RendYQVVGraphNode* parent = nullptr;
        std::int32_t index = -1;
        bool overlaps = Ops::Overlaps(shape, b);
        bool dropped = false;
        // Steps through supernodes that have a single non-empty child, so the candidate starts at
        // the first node that branches or holds data. The box shrinks to the octant at each step
        // and the walk ends as soon as the shape misses it. parent and index follow along; they
        // stay null and -1 if no step was taken.
        for (int depth = 0; overlaps && f->status() == NODE_STATUS_SUPERNODE; ++depth) {
            const int j = SingleChild(f->oct_empty());
            if (j < 0) break;
            // A missing child or a walk of kMaxDescent steps leaves this cell without a candidate.
            if (!f->children[j] || depth >= kMaxDescent) {
                dropped = true;
                break;
            }
            parent = f;
            f = f->children[j];
            index = j;
            b = b.Octant(j);
            overlaps = Ops::Overlaps(shape, b);
        }
        if (dropped || !overlaps) continue;
        CDNodeRec rec;
        rec.entity = e;
        rec.parent = parent;
        rec.node = f;
        rec.childIndex = index;
        // The key comes from the box reached by the descent, which can be much smaller than the
        // root cell, so candidates are ordered by where their content lies.
        rec.sortKey = Ops::SortKey(shape, b);
        rec.boxValid = true;
        rec.box = b;
        ctx.candidates.push_back(rec);
        if (params.debugFlags & cddebug::kNodes) DrawBox(b, "CR", 0.99f);
    }
    return 3;
}

// Tests the candidates in the order SortCandidates left them, so that must have run first. There
// is no early exit: the shape is passed on by reference, each test sees it as the previous ones
// left it, and the highest kind wins. As kind starts at 0, a -1 from a root, which has no parent
// to take over here, ends up as 0.
template <class Shape>
std::int32_t CDWork::TestRoots(Shape& shape) {
    std::int32_t kind = 0;
    for (CDNodeRec* c : ctx.sorted) {
        if (!c->boxValid) continue;
        kind = std::max(kind, NodeGeom(*c, shape, 0));
    }
    return kind;
}

// Either descends into the children the shape touches or tests this node's own surface through
// RAtom. A return of -1 tells the caller that this node has no usable state, and the caller then
// tests its own coarser surface instead. Other values are result kinds, of which the highest among
// the children is passed up.
template <class Shape>
std::int32_t CDWork::NodeGeom(CDNodeRec& rec, Shape& shape, int depth) {
    using Ops = ShapeOps<Shape>;
    _RendYQVVGraphNode* n = rec.node;
    const OBox& b = rec.box;
    // The longest edge decides, so a non-uniformly scaled entity is judged by its coarsest axis.
    // An edge of 8192 gives a voxel edge of 128.
    const float voxelEdge = std::max({b.edge.x, b.edge.y, b.edge.z}) / 64.0f;
    // Refines while a voxel is large for its distance. With voxelEdge 128 and lodRatio 0.01, a
    // distance of 5000 gives 50 and the node is refined; 20000 gives 200 and it is tested as it
    // is. At distance 0 the limit is minVoxelSize alone. The distance comes last so that the
    // cheaper conditions can spare it.
    const bool refine = depth < kMaxDescent && voxelEdge > float(params.minVoxelSize) && n->oct_empty() != 0xFF &&
                        voxelEdge > Ops::LodDistance(shape, b) * params.lodRatio;
    if (refine) {
        CDNodeRec children[8];
        CDNodeRec* order[8];
        int count = 0;
        bool fallBack = false;
        // First gathers the children without testing any, so a fallback found at a late octant has
        // not yet run a test on the earlier ones. Overlap is checked before status: a missing
        // child the shape does not touch does not stop the refinement.
        for (int i = 0; i < 8 && !fallBack; ++i) {
            if (n->oct_empty() & (1u << i)) continue;
            CDNodeRec child;
            if (rec.boxValid) {
                child.box = b.Octant(i);
                if (!Ops::Overlaps(shape, child.box)) continue;
            } else {
                AABBi ib;
                const std::int32_t half = std::int32_t(1) << std::clamp(int(n->sdp()) - 1, 0, 30);
                for (int k = 0; k < 3; ++k) {
                    ib.min[k] = n->pos[k] + ((i >> k) & 1 ? half : 0);
                    ib.max[k] = ib.min[k] + half;
                }
                if (!Ops::Overlaps(shape, ib)) continue;
            }
            if ((params.debugFlags & cddebug::kNodes) && rec.boxValid) DrawBox(child.box, "\nPN", 1.0f);
            _RendYQVVGraphNode* c = n->children[i];
            const std::uint32_t st = c ? c->status() : NODE_STATUS_NEW;
            // The octant is not marked empty but its child has no content to test yet. Skipping it
            // would leave a hole in the surface, so the whole node is tested at its own level.
            if (!c || st == NODE_STATUS_NEW || st == NODE_STATUS_INVALIDATED) {
                if ((params.debugFlags & cddebug::kStops) && rec.boxValid) DrawBox(child.box, c ? "\nMI2" : "\nMI1", 1.0f);
                fallBack = true;
                break;
            }
            // These children are passed over without forcing the fallback.
            if (st == NODE_STATUS_FREED || st == NODE_STATUS_EMPTY || st == NODE_STATUS_STANDBY) continue;
            if (st == NODE_STATUS_SUPERNODE || IsDataStatus(st)) {
                child.entity = rec.entity;
                child.parent = n;
                child.node = c;
                child.childIndex = i;
                child.sortKey = 1e34f;
                child.boxValid = rec.boxValid;
                children[count] = child;
                ++count;
                if ((params.debugFlags & cddebug::kNodes) && rec.boxValid) DrawBox(child.box, "\nOK", 1.0f);
                continue;
            }
            // A status the graph never gives its nodes: reported in windows of 60 s,
            // at most 10 a window.
            const int inst = Ops::kInstance;
            // Once reported, or kept quiet by the limit, the child is left out and the loop goes
            // on with the next octant; it does not trigger the fallback.
            const std::int64_t now = CDSteadyUs();
            std::int64_t& start = r.cdLimits.childStatusWindowStart[inst];
            std::int32_t& cnt = r.cdLimits.childStatusWindowCount[inst];
            if (start < 0 || now - start >= 60000000) {
                start = now;
                cnt = 0;
            }
            if (cnt < 10) {
                ++cnt;
                const char* name = NodeStatusName(st, false);
                YQ_LOG_WARN("YQVVRendererWithCD::CDWithVVNodeGeom: Unexpected status of a child node in CD test - "
                            "status is {}",
                            name);
                vvlog::Warning("YQVVRendererWithCD::CDWithVVNodeGeom: Unexpected status of a child node in CD test - "
                               "status is ",
                               name, "\n");
            }
        }
        if (!fallBack) {
            // Sort keys are worked out only now, so a fallback does not pay for them. order points
            // into the local children array, which outlives the recursive calls below.
            for (int i = 0; i < count; ++i) {
                if (children[i].boxValid) children[i].sortKey = Ops::SortKey(shape, children[i].box);
                order[i] = &children[i];
            }
            // The shape touches nothing but empty or skipped octants. Testing this node's coarser
            // surface could report a contact that the finer level rules out.
            if (count == 0) return 0;
            SortSmall(order, std::size_t(count));
            std::int32_t kind = 0;
            bool handBack = false;
            for (int i = 0; i < count; ++i) {
                const std::int32_t v = order[i]->boxValid ? NodeGeom(*order[i], shape, depth + 1) : 0;
                // A child without a usable state ends the loop, and this node's own surface, which
                // spans the remaining siblings too, is tested below.
                if (v == -1) {
                    if (params.debugFlags & cddebug::kStops) DrawBox(order[i]->box, "\nPR", 1.0f);
                    handBack = true;
                    break;
                }
                kind = std::max(kind, v);
            }
            if (!handBack) return kind;
        }
    }
    if (!rec.boxValid) return 0;
    if (params.debugFlags & cddebug::kStops) {
        const std::string label = std::string("\n") + NodeStatusName(n->status(), true);
        DrawBox(b, label.c_str(), 1.0f);
    }
    return RAtom(rec, shape);
}

// Finds the state of the node's render atom at params.stateTime and passes it to GChunks. Returns
// 0 when there is nothing to hit, -1 when the parent should be tested instead, and
// CD_RAST_NOT_IN_RAM or CD_RAST_NOT_DECODED when the state exists but its geometry cannot be read
// now.
template <class Shape>
std::int32_t CDWork::RAtom(const CDNodeRec& rec, Shape& shape) {
    const _RendYQVVGraphNode* n = rec.node;
    const std::uint32_t sdp = n->sdp();
    // Atom positions count in units of the node's size, and level 0 corresponds to sdp 13. A node
    // at x = 24576 with sdp 13 has atom x = 3 at level 0; with sdp 12 it would be x = 6 at level
    // -1.
    const Coder::_RAtomPos pos(n->pos[0] >> sdp, n->pos[1] >> sdp, n->pos[2] >> sdp, int(sdp) - 13, n->entityId);
    // Reset ahead of the early returns, so a flag set for an earlier node cannot carry over to
    // this one.
    ctx.samplesReady = false;
    const _Source* src = rec.entity ? r.GetSource(rec.entity->sourceIndex) : nullptr;
    Coder* coder = SourceCoder(src);
    if (!coder) return 0;
    const bool draw = params.debugFlags & cddebug::kStops;
    const std::int32_t p[3] = {pos.x, pos.y, pos.z};
    const std::int32_t ratl = coder->timelineMan.indexMap.Find(p, pos.GetLevel());
    const Coder::_RAtomTimeline* tl = ratl >= 0 ? coder->timelineMan.Get(ratl) : nullptr;
    // Without a timeline the test ends at 0 and the parent is not asked, unlike a timeline that
    // lacks a state for the requested time.
    if (!tl) {
        if (draw) DrawBox(rec.box, "  RA1", 0.95f);
        return 0;
    }
    const std::int32_t si = SortedRangeIndex::Find(*tl, params.stateTime);
    const Coder::_RAtomStateRec* st =
        si >= 0 && std::size_t(si) < tl->states.size() ? &tl->states[std::size_t(si)] : nullptr;
    // Tells a known absence of surface (0, the matter is settled) from missing data (-1, the
    // parent takes over). The nosurfMarkedForAllTimes hook, when set, replaces the lookup in the
    // source's marks. src cannot be null here, because a null source yields no coder and has
    // already returned.
    const auto noState = [&](const char* label) -> std::int32_t {
        const bool noSurface = r.nosurfMarkedForAllTimes ? r.nosurfMarkedForAllTimes(*src, pos)
                                                         : src->nosurfMarks.Contains(NodeKey(*n));
        if (noSurface) return 0;
        if (draw) DrawBox(rec.box, label, 0.95f);
        return -1;
    };
    if (!st) return noState("  RA2");
    // A state with neither texture nor geometry bytes is treated like a missing one.
    if (!(st->tsegm.h.decodedSize > 0 || st->geom.decodedSize > 0)) return noState("  RA3");
    // The state has content but neither a head nor a heap block. This is reported as a kind of its
    // own rather than handed to the parent.
    if (!st->geom.head && !st->geom.heapBlock) {
        if (draw) DrawBox(rec.box, "  RA4", 0.95f);
        return CD_RAST_NOT_IN_RAM;
    }
    // The upper four bits hold the encoding: 0x23 gives 2. A state that has a heap block but no
    // head gets past the check above and is counted as undecoded below.
    const std::uint8_t enc = st->geom.h.encoding >> 4;
    // Gelms still compressed, or of a form the collision decode does not read (it
    // reads 8-byte gelms of 64-texel tsegms), count as undecoded.
    if (enc == 1 || enc == 2 || !st->geom.head || st->geom.h.bytesPerGElm != 8 ||
        (st->tsegm.h.count > 0 && st->tsegm.h.width != 64)) {
        if (draw) DrawBox(rec.box, "  RA5", 0.95f);
        return CD_RAST_NOT_DECODED;
    }
    if (draw) DrawBox(rec.box, "  RA6", 0.95f);
    return GChunks(rec, *coder, *st, shape);
}

// These wrappers expose the single stages on a context the caller owns. Collection adds to that
// context, so the caller clears it beforehand and calls SortCandidates before CDWithVVTestRoots,
// which reads the sorted list. Unlike CDWithVV, they neither call BeginQuery nor normalise the
// shape or filter entities.
std::int32_t YQVVRendererWithCD::CDWithVVCollectRootNodes(std::int32_t entityIndex, const CDCapsule& c,
                                                          CDResult& result, const CDParams& params,
                                                          CDContext& context) {
    CDWork w{*this, result, params, context};
    return w.CollectRootNodes(entityIndex, c);
}
std::int32_t YQVVRendererWithCD::CDWithVVCollectRootNodes(std::int32_t entityIndex, const CDRay& ray,
                                                          CDResult& result, const CDParams& params,
                                                          CDContext& context) {
    CDWork w{*this, result, params, context};
    return w.CollectRootNodes(entityIndex, ray);
}
// The capsule is copied, so changes made during the test stay hidden from the caller; the ray
// overload works on the caller's own ray.
std::int32_t YQVVRendererWithCD::CDWithVVTestRoots(const CDCapsule& c, CDResult& result, const CDParams& params,
                                                   CDContext& context) {
    CDWork w{*this, result, params, context};
    CDCapsule copy = c;
    return w.TestRoots(copy);
}
std::int32_t YQVVRendererWithCD::CDWithVVTestRoots(CDRay& ray, CDResult& result, const CDParams& params,
                                                   CDContext& context) {
    CDWork w{*this, result, params, context};
    return w.TestRoots(ray);
}

// The template bodies live in this source file while CDQueries.cpp calls them too, so both shapes
// are instantiated here; without this the link would depend on what else happens to be
// instantiated. NodeGeom and RAtom follow through TestRoots.
template std::int32_t CDWork::CollectRootNodes(std::int32_t, const CDCapsule&);
template std::int32_t CDWork::CollectRootNodes(std::int32_t, const CDRay&);
template std::int32_t CDWork::TestRoots(CDCapsule&);
template std::int32_t CDWork::TestRoots(CDRay&);

}  // namespace YQRendVolume
