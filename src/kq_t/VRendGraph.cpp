/*
 * Keeps a table of entities whose octree nodes hold data slots and segments, and does two main
 * jobs: marking data stale where a box has changed, and releasing everything. Invalidation runs
 * from views to entities to roots and down the octree, with a box test for plain entities and a
 * sphere test for transformed ones. Cleanup releases node trees first, then view tables and the
 * material, then the entities. Nodes are tied to lists, parents and the resource's free slots, and
 * ReleaseNode undoes those ties together.
 */
#include "kq_t/VRendGraph.h"

#include "kq_t/LegacyMaterial.h"
#include "kq_t/GlslRegistry.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

using Graph = _VRendGraph<YQ_SAMPLE_ATTR::_RGBA8888>;

namespace {
// Set once by the legacy world's unit during start-up, read afterwards.
LegacyRenderGraphWorld gWorld;
} // namespace

void SetLegacyRenderGraphWorld(const LegacyRenderGraphWorld& world) { gWorld = world; }

// ---------------------------------------------------------------- geometry

bool VRendGraphOverlaps(const VRendGraphBox& a, const VRendGraphBox& b, std::int64_t grow) {
    // The sums are 64-bit because adding grow to INT32_MAX would overflow 32 bits. If a ends at 8
    // where b starts, grow 0 gives no overlap and grow 1 does.
    for (int i = 0; i < 3; ++i) {
        if (!(std::int64_t(a.min[i]) < std::int64_t(b.max[i]) + grow)) return false;
        if (!(std::int64_t(b.min[i]) - grow < std::int64_t(a.max[i]))) return false;
    }
    return true;
}

bool SphereTouchesBox(const TransformedBoxTest& t, const std::int32_t p[3], std::int32_t r) {
    // Adds up squared distance axis by axis and stops once the radius is exceeded. For a box from
    // 0 to 10 and radius 2, a centre at -2 is in (4 > 4 fails) and one at 12 is out (4 >= 4
    // holds).
    float d = 0.0f;
    const float r2 = float(r) * float(r);
    for (int i = 0; i < 3; ++i) {
        if (p[i] < t.box.min[i]) {
            const float e = float(p[i]) - float(t.box.min[i]);
            d += e * e;
            if (d > r2) return false;
        } else if (p[i] > t.box.max[i]) {
            const float e = float(p[i]) - float(t.box.max[i]);
            d += e * e;
            if (d >= r2) return false;
        }
    }
    return true;
}

namespace {

// Truncation toward zero that never leaves the 32-bit range (NaN gives 0).
std::int32_t TruncToInt(float v) {
    if (!(v == v)) return 0;
    // As a float, 2147483647 rounds to 2^31, so this catches exactly the values too large to
    // convert.
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return std::int32_t(v);
}

// Centre and radius of a box grown by `grow`, the centre carried through the matrix.
void TransformedSphere(const VRendGraphBox& b, std::int64_t grow, const float* m, std::int32_t centre[3],
                       std::int32_t& radius) {
    float c[3];
    double e2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t lo = std::int64_t(b.min[i]) - grow, hi = std::int64_t(b.max[i]) + grow;
        c[i] = float((lo + hi) / 2); // integer division toward zero
        const double e = double(hi - lo);
        e2 += e * e;
    }
    for (int j = 0; j < 3; ++j) centre[j] = TruncToInt(c[0] * m[j] + c[1] * m[4 + j] + c[2] * m[8 + j] + m[12 + j]);
    // Half the diagonal of the grown box; rotation and translation do not change it, so the matrix
    // is not applied.
    radius = TruncToInt(float(0.5 * std::sqrt(e2)));
}

// The child box of octant o of box d split at centre k.
VRendGraphBox ChildBox(const VRendGraphBox& d, const std::int32_t k[3], int o) {
    VRendGraphBox c;
    for (int i = 0; i < 3; ++i) {
        // Bits 0, 1 and 2 stand for x, y and z: octant 5 takes the upper half in x and z and the
        // lower in y. ReleaseNode numbers children the same way.
        if ((o >> i) & 1) {
            c.min[i] = k[i];
            c.max[i] = d.max[i];
        } else {
            c.min[i] = d.min[i];
            c.max[i] = k[i];
        }
    }
    return c;
}

void Centre(const VRendGraphBox& d, std::int32_t k[3]) {
    // The shift rounds down below zero too: -3 and 0 give -2, where a division would give -1.
    for (int i = 0; i < 3; ++i) k[i] = std::int32_t((std::int64_t(d.min[i]) + d.max[i]) >> 1);
}

bool SourceBitSet(std::uint64_t mask, std::int32_t source) {
    // The range check comes first because a shift by a negative count or by 64 and more is
    // undefined.
    return source >= 0 && source < 64 && ((mask >> source) & 1u);
}

} // namespace

// ---------------------------------------------------------------- records

void Graph::_Entity::Reset() {
    // InvalidateRegion passes over a reset entity until it has both a view index of 0 or 1 and a
    // non-empty extent.
    viewIndex = -1;
    clipMarker = -1;
    transform.SetIdentity();
    transform.id = -1;
    clipBox = VRendGraphBox::Empty();
    extent = VRendGraphBox::Empty();
    for (Root& r : roots) {
        r.box = VRendGraphBox::Empty();
        r.node = nullptr;
    }
    rootShift = 0;
}

Graph::View::View()
    : segments(std::make_unique<SegmentSlot[]>(kSegmentSlots)),
      lookup(std::make_unique<std::uint8_t[]>(kLookupBytes)),
      segmentParams(std::make_unique<float[]>(std::size_t(kSegmentSlots) * 8)) {
    static constexpr float kParams[8] = {0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f};
    for (std::size_t i = 0; i < std::size_t(kSegmentSlots); ++i)
        std::memcpy(&segmentParams[i * 8], kParams, sizeof kParams);
}

Graph::View::~View() {
    // Segment slots whose bitmaps still hold data report it through the bitmaps'
    // own destructors; the pyramid frees its cells itself.
    ReleaseBitmaps();
}

void Graph::View::ReleaseBitmaps() {
    for (std::size_t i = 0; i < std::size_t(kSegmentSlots); ++i)
        for (Bitmap& b : segments[i].bitmaps)
            if (b.pixels || b.width || b.height) b.Init(0, 0, true, nullptr);
}

// Empties the view but keeps sourceIndex and segmentParams, which the constructor alone fills.
void Graph::View::ResetTables() {
    pyramid.FreeCells();
    std::memset(otherFields, 0, sizeof otherFields);
    std::memset(viewFields, 0, sizeof viewFields);
    for (std::size_t i = 0; i < std::size_t(kSegmentSlots); ++i) {
        SegmentSlot& s = segments[i];
        s.head[0] = s.head[1] = 0;
        std::memset(s.more, 0, sizeof s.more);
        for (Bitmap& b : s.bitmaps)
            if (b.pixels || b.width || b.height) b.Init(0, 0, true, nullptr);
    }
    std::memset(lookup.get(), 0, kLookupBytes);
    flag = 0;
}

void Graph::_VResource::ResetRecord() {
    id = -1;
    material = -1;
    std::vector<std::int32_t>().swap(slotLinks);
    slotFreeHead = -1;
    slotFreeCount = 0;
    for (auto& b : buffers) std::vector<std::uint8_t>().swap(b);
    values[0] = values[1] = 0;
}

// A free list threaded through slotLinks, where each slot stores the one freed before it. From
// empty, pushing 3 and then 5 leaves link 3 at -1, link 5 at 3, head 5 and count 2. Pushing a slot
// twice running would make the list loop, so callers set dataSlot to -1 straight afterwards.
void Graph::_VResource::PushFreeSlot(std::int32_t slot) {
    if (slot < 0) return;
    if (std::size_t(slot) >= slotLinks.size()) slotLinks.resize(std::size_t(slot) + 1, -1);
    slotLinks[std::size_t(slot)] = slotFreeHead;
    ++slotFreeCount;
    slotFreeHead = slot;
}

// ---------------------------------------------------------------- graph

Graph::_VRendGraph() {
    // The exit clean-up reaches the registries and the legacy world: make them
    // first so that they are destroyed after this graph.
    YQ_GLSL_SHADERS::GetShaderRegistry();
    if (gWorld.make) gWorld.make();
    Reset();
}

Graph::~_VRendGraph() {
    Cleanup();
    name.Free();
    ReleaseEntities();
}

// Forgets the node lists without freeing their nodes, so those must be released first, as Cleanup
// does. The counters go too, so a Cleanup leaves them at zero.
void Graph::Reset() {
    entities.Clear();
    for (View& v : views) v.ResetTables();
    for (std::int32_t i = 0; i < kNodeLists; ++i) nodeLists[i] = NodeList{i, 0, nullptr};
    resource.ResetRecord();
    nodesReleased = nodesFreed = nodesVisited = entitiesReleased = 0;
    name.Free();
}

void Graph::ReleaseDataSlot(Node& n) {
    // An unset dataSlot of -1 has low byte 0xFF, read as resource -1; 0x500 means resource 0, slot
    // 5.
    if (n.ResourceNumber() != -1) resource.PushFreeSlot(n.SlotNumber());
    n.dataSlot = -1;
}

void Graph::ReleaseSegment(Node& n) {
    if (n.segment) {
        TCont::Free(n.segment);
        n.segment = nullptr;
    }
}

void Graph::InvalidateOwnData(Node& n) {
    const std::uint32_t s = n.State();
    // Only these states drop to 1 and give up slot and segment; a node in another state keeps
    // both.
    if (s == 2 || s == 4 || s == 5 || s == 6) {
        n.SetState(1);
        if (n.ResourceNumber() != -1) {
            resource.PushFreeSlot(n.SlotNumber());
            n.dataSlot = -1;
        }
        ReleaseSegment(n);
    }
}

void Graph::InvalidateRegion(const VRendGraphBox& box, std::uint64_t mask, std::int32_t mode) {
    for (View& v : views) {
        if (!SourceBitSet(mask, v.sourceIndex)) continue;
        // The box plays no part here: every cell in a matching view's pyramid is marked, whatever
        // the region.
        for (HDRPyramid::Level& level : v.pyramid.levels) {
            level.origin[0] = level.origin[1] = level.origin[2] = INT32_MAX;
            if (!level.cells) continue;
            const std::int64_t n = level.CellCount();
            for (std::int64_t c = 0; c < n; ++c) {
                level.cells[c].state = 255;
                ++level.changeCounter;
            }
        }
    }
    for (std::int32_t i = 0; i < kInvalidatedEntities; ++i) {
        const _Entity* e = entities.Find(i);
        if (!e || e->viewIndex < 0 || e->viewIndex > 1) continue;
        if (!SourceBitSet(mask, views[e->viewIndex].sourceIndex)) continue;
        if (e->extent.min[0] > e->extent.max[0]) continue;
        InvalidateEntity(i, box, mode);
    }
}

void Graph::InvalidateEntity(std::int32_t i, const VRendGraphBox& box, std::int32_t mode) {
    _Entity* e = entities.Find(i);
    if (!e) return;
    const bool transformed = e->transform.kind != 0;
    TransformedBoxTest t{box, {}};
    if (transformed) std::memcpy(t.m, e->transform.GetMatrix().Data(), sizeof t.m);
    const std::int64_t s = std::int64_t(1) << std::clamp(e->rootShift, 0, 62);
    for (const _Entity::Root& r : e->roots) {
        if (e->clipMarker != -1 && !VRendGraphOverlaps(r.box, e->clipBox)) continue;
        if (!r.node) continue;
        if (!transformed) {
            if (VRendGraphOverlaps(box, r.box, s)) InvalidateNode(i, box, r.node, r.box, mode, s);
        } else {
            // The changed box stays as given, and the root is carried through the matrix as a
            // sphere, because a rotated box would no longer be axis-aligned.
            std::int32_t c[3], radius;
            TransformedSphere(r.box, s, t.m, c, radius);
            if (SphereTouchesBox(t, c, radius)) InvalidateNodeTransformed(i, t, r.node, r.box, mode, s);
        }
    }
}

void Graph::InvalidateNode(std::int32_t i, const VRendGraphBox& box, NodeElm* n, const VRendGraphBox& d,
                           std::int32_t mode, std::int64_t margin) {
    ++nodesVisited;
    InvalidateOwnData(*n);
    std::int32_t k[3];
    Centre(d, k);
    for (int o = 0; o < 8; ++o) {
        const VRendGraphBox c = ChildBox(d, k, o);
        NodeElm* child = n->children[o];
        // A child uses its own margin, a missing one its parent's. Shift 2 gives margin 4, so a
        // child ending at 8 is reached by a region starting at 11. The field can hold 63, and the
        // cap keeps the shifted value positive.
        const std::int64_t mc = child ? std::int64_t(1) << std::min(child->MarginShift(), 62) : margin;
        if (!VRendGraphOverlaps(box, c, mc)) continue;
        // ReleaseNode clears the parent's pointer but not its mask bit, so a set bit can remain
        // without a child until it is cleared here.
        if (!child)
            n->flags &= ~(1u << (24 + o));
        else
            InvalidateNode(i, box, child, c, mode, mc);
    }
}

void Graph::InvalidateNodeTransformed(std::int32_t i, const TransformedBoxTest& t, NodeElm* n,
                                      const VRendGraphBox& d, std::int32_t mode, std::int64_t margin) {
    // The same walk as InvalidateNode: boxes are still split in the entity's own space, and only
    // their spheres are transformed.
    ++nodesVisited;
    InvalidateOwnData(*n);
    std::int32_t k[3];
    Centre(d, k);
    for (int o = 0; o < 8; ++o) {
        const VRendGraphBox c = ChildBox(d, k, o);
        NodeElm* child = n->children[o];
        const std::int64_t mc = child ? std::int64_t(1) << std::min(child->MarginShift(), 62) : margin;
        std::int32_t centre[3], radius;
        TransformedSphere(c, mc, t.m, centre, radius);
        if (!SphereTouchesBox(t, centre, radius)) continue;
        if (!child)
            n->flags &= ~(1u << (24 + o));
        else
            InvalidateNodeTransformed(i, t, child, c, mode, mc);
    }
}

void Graph::ReleaseNode(NodeElm* n, bool free) {
    // Children go first, while this node's pointers are still readable. A freed child nulls its
    // own entry, which the loop has already read.
    for (NodeElm* child : n->children)
        if (child) ReleaseNode(child, free);
    ReleaseDataSlot(*n);

    const std::uint32_t list = n->ListNumber();
    // The number tells which list to repair, and kNoList skips the step. Unlinking must precede
    // the free, or the neighbours or list head would keep a dangling pointer.
    if (list <= 30) {
        NodeList& l = nodeLists[list];
        if (n->prev)
            n->prev->next = n->next;
        else
            l.first = n->next;
        if (n->next) n->next->prev = n->prev;
        n->SetListNumber(Node::kNoList);
        n->prev = n->next = nullptr;
        --l.count;
    }
    ReleaseSegment(*n);
    n->SetState(0);
    n->recordIndex = -1;
    n->dataSlot = -1;
    ++nodesReleased;

    if (free) {
        if (NodeElm* p = n->parent) {
            const int z = n->SizeShift();
            // Recovers the octant from the position bits at the size shift: shift 3 and position
            // (8, 0, 8) give 5. The comparison spares another child if the position does not
            // match.
            const int o = ((n->pos[0] >> z) & 1) | (((n->pos[1] >> z) & 1) << 1) | (((n->pos[2] >> z) & 1) << 2);
            if (p->children[o] == n) p->children[o] = nullptr;
        }
        TCont::Free(n);
        ++nodesFreed;
    }
}

void Graph::ReleaseEntityRoots(std::int32_t i) {
    _Entity* e = entities.Find(i);
    if (!e) return;
    bool any = false;
    for (_Entity::Root& r : e->roots) {
        if (r.node) {
            ReleaseNode(r.node, true);
            any = true;
        }
        r.node = nullptr;
        r.box = VRendGraphBox::Empty();
    }
    e->extent = VRendGraphBox::Empty();
    if (any) ++entitiesReleased;
}

void Graph::ReleaseEntities() { entities.ReleaseAll(); }

void Graph::Cleanup() {
    // Trees go before the entity table, since the roots are held by their entities.
    for (std::int32_t i = 0; i < entities.End(); ++i) {
        const _Entity* e = entities.Find(i);
        if (e && e->viewIndex != -1) ReleaseEntityRoots(i);
    }
    for (View& v : views) {
        std::memset(v.viewFields, 0, sizeof v.viewFields);
        v.ReleaseBitmaps();
        std::memset(v.lookup.get(), 0, kLookupBytes);
        v.flag = 0;
        v.pyramid.FreeCells();
    }
    // Looked up before the record is reset, which wipes the material index. A missing callback or
    // null material skips the whole block.
    if (const LegacyMaterial* material = gWorld.material ? gWorld.material(resource.material) : nullptr) {
        const LegacyMaterial& m = *material;
        std::int32_t texture = m.FindTexture(2, 0);
        if (texture < 0)
            texture = m.FindTexture(1, 0);
        if (gWorld.unbindTexture) gWorld.unbindTexture(texture);
        auto line = LegacyLog().LockLine();
        LegacyLog().PutText("TODO: _VResource: Remove the material properly.\n");
        YQ_GLSL_SHADERS::GetProgramRegistry().Remove(m.programIndex, true);
    }
    resource.material = -1;
    resource.values[0] = resource.values[1] = 0;
    resource.ResetRecord();
    ReleaseEntities();
    Reset();
}

std::int32_t Graph::AddEntity() {
    // Allocated before a slot is taken, so a failed allocation leaves the table untouched; if no
    // slot is had, the entity goes back.
    _Entity* e = TCont::Alloc<_Entity>();
    if (!e) return -1;
    const std::int32_t i = entities.Add();
    if (i < 0) {
        TCont::Free(e);
        return -1;
    }
    e->Reset();
    entities[i] = e;
    return i;
}

Graph::NodeElm* Graph::NewNode(const std::int32_t pos[3], std::int32_t sizeShift, std::int32_t marginShift,
                               NodeElm* parent, int octant) {
    NodeElm* n = TCont::Alloc<NodeElm>();
    if (!n) return nullptr;
    for (int i = 0; i < 3; ++i) n->pos[i] = pos[i];
    n->flags = (std::uint32_t(sizeShift & 31) << 9) | (Node::kNoList << 14);
    n->dataSlot = -1;
    n->marginShiftField = std::uint32_t(marginShift & 63) << 6;
    n->recordIndex = -1;
    n->parent = parent;
    for (NodeElm*& c : n->children) c = nullptr;
    n->segment = nullptr;
    n->prev = n->next = nullptr;
    // The pointer and mask bit are set together. The octant must agree with the position bits at
    // the size shift, because ReleaseNode finds the parent's entry that way.
    if (parent && octant >= 0 && octant < 8) {
        parent->children[octant] = n;
        parent->flags |= 1u << (24 + octant);
    }
    return n;
}

Graph::Segm* Graph::NewSegment() {
    Segm* s = TCont::Alloc<Segm>();
    if (s) std::memset(s, 0, sizeof *s);
    return s;
}

void Graph::LinkIntoList(NodeElm* n, std::int32_t list) {
    // A node already in a list stays there: a second link would break the first list's chain and
    // count.
    if (list < 0 || list >= kNodeLists || n->ListNumber() <= 30) return;
    NodeList& l = nodeLists[list];
    n->prev = nullptr;
    n->next = l.first;
    if (l.first) l.first->prev = n;
    l.first = n;
    ++l.count;
    n->SetListNumber(std::uint32_t(list));
}

// ---------------------------------------------------------------- the process-wide graph

namespace {

std::atomic<LegacyRenderGraph*> gGraph{nullptr};

// Publishes the graph while it lives; the exit handler withdraws it before the graph
// is cleaned up, so late callers find none.
struct GraphHolder {
    LegacyRenderGraph graph;
    // The graph member is complete by now, and this release store pairs with the acquire load in
    // FindLegacyRenderGraph, so other threads see it fully built.
    GraphHolder() { gGraph.store(&graph, std::memory_order_release); }
    ~GraphHolder() { gGraph.store(nullptr, std::memory_order_release); }
};

} // namespace

LegacyRenderGraph& GetLegacyRenderGraph() {
    static GraphHolder holder;
    return holder.graph;
}

LegacyRenderGraph* FindLegacyRenderGraph() { return gGraph.load(std::memory_order_acquire); }

void InvalidateLegacyRenderGraph(const VRendGraphBox& box, std::uint64_t sourceMask, std::int32_t mode) {
    // Looks the graph up instead of calling GetLegacyRenderGraph, so an invalidation never builds
    // it.
    if (LegacyRenderGraph* g = FindLegacyRenderGraph()) g->InvalidateRegion(box, sourceMask, mode);
}
