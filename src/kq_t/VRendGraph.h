#pragma once
// The older render graph of RGBA8888 voxel volumes: a table of render entities, each
// covering its volume with 64 root nodes of an octree whose nodes hold GPU data slots
// and segments, two views with their per-view tables, 31 node lists and one voxel
// resource that binds a legacy material.
//
// The process-wide graph is built on first use (GetLegacyRenderGraph): its views hold
// large tables, and a program that never fills the graph never pays for them. Its
// exit clean-up runs before the GLSL registries' (it touches them when it is built).
// The interaction tools invalidate through InvalidateLegacyRenderGraph, which does
// nothing while no graph exists (an empty graph would change nothing either).
//
// No locks: the frame thread and the exit handler use the graph one at a time.

#include "kq_t/HDRPyramid.h"
#include "kq_t/Bitmap.h"
#include "kq_t/SlotArray.h"
#include "kq_t/TStr2.h"
#include "kq_t/TTransform.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace YQ_SAMPLE_ATTR {
struct _RGBA8888;
}

// An integer box: minimum inclusive, maximum exclusive for overlap tests.
struct VRendGraphBox {
    std::int32_t min[3];
    std::int32_t max[3];

    static VRendGraphBox Empty() {
        return {{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN}};
    }
    bool IsEmpty() const { return min[0] > max[0]; }
};

// Strict overlap on all three axes of a and b grown by `grow` on every side.
bool VRendGraphOverlaps(const VRendGraphBox& a, const VRendGraphBox& b, std::int64_t grow = 0);

// A box and a 4x4 float matrix in the legacy transform's convention.
struct TransformedBoxTest {
    VRendGraphBox box;
    float m[16];
};

// Whether the sphere reaches the box: one that only touches a maximum face is
// outside, one that touches a minimum face is inside.
bool SphereTouchesBox(const TransformedBoxTest& t, const std::int32_t centre[3], std::int32_t radius);

// A pooled list element: the payload first, the list links last.
template <class T>
struct _TDoublyLinkedList : T {
    _TDoublyLinkedList* prev = nullptr;
    _TDoublyLinkedList* next = nullptr;
};

template <class ATTR>
struct _VRendGraphNode;

template <>
struct _VRendGraphNode<YQ_SAMPLE_ATTR::_RGBA8888> {
    using Elm = _TDoublyLinkedList<_VRendGraphNode>;

    struct _VSegm {
        std::uint64_t words[4];
    };

    std::int32_t pos[3] = {0, 0, 0};
    // Bits 0-3 state; 9-13 size shift; 14-23 list number (1023: none); 24-31 child mask.
    std::uint32_t flags = 1023u << 14;
    std::int32_t dataSlot = -1; // low byte resource number, upper 24 bits slot number
    std::uint32_t marginShiftField = 0; // bits 6-11: margin is 1 << that
    std::int32_t recordIndex = -1;
    Elm* parent = nullptr;
    Elm* children[8] = {};
    _VSegm* segment = nullptr;

    static constexpr std::uint32_t kNoList = 1023;

    std::uint32_t State() const { return flags & 15u; }
    void SetState(std::uint32_t s) { flags = (flags & ~15u) | (s & 15u); }
    std::int32_t SizeShift() const { return std::int32_t((flags >> 9) & 31u); }
    std::uint32_t ListNumber() const { return (flags >> 14) & 1023u; }
    void SetListNumber(std::uint32_t n) { flags = (flags & ~(1023u << 14)) | ((n & 1023u) << 14); }
    std::uint32_t ChildMask() const { return flags >> 24; }
    std::int32_t MarginShift() const { return std::int32_t((marginShiftField >> 6) & 63u); }
    std::int32_t ResourceNumber() const { return std::int8_t(dataSlot & 0xFF); }
    std::int32_t SlotNumber() const { return dataSlot >> 8; }
};

template <class ATTR>
class _VRendGraph;

template <>
class _VRendGraph<YQ_SAMPLE_ATTR::_RGBA8888> {
public:
    using Node = _VRendGraphNode<YQ_SAMPLE_ATTR::_RGBA8888>;
    using NodeElm = Node::Elm;
    using Segm = Node::_VSegm;

    static constexpr int kViews = 2;
    static constexpr int kNodeLists = 31;
    static constexpr int kRoots = 64;
    static constexpr int kInvalidatedEntities = 24;
    static constexpr int kSegmentSlots = 65536;
    static constexpr int kLookupBytes = 262144;

    struct _Entity {
        struct Root {
            VRendGraphBox box;
            NodeElm* node;
        };
        std::int32_t viewIndex;  // 0 or 1; -1 none
        std::int16_t clipMarker; // -1: no clip box
        TTransform transform;    // kind 0: axis-aligned
        VRendGraphBox clipBox;
        VRendGraphBox extent;    // empty when the entity has no data
        Root roots[kRoots];      // 4 x 4 x 4, x fastest
        std::int32_t rootShift;  // root margin 1 << rootShift

        void Reset();
    };

    struct SegmentSlot {
        std::uint64_t head[2] = {0, 0};
        std::uint8_t more[32] = {};
        Bitmap bitmaps[10];
    };

    struct View {
        std::int32_t sourceIndex = 0; // bit of the invalidation mask
        HDRPyramid pyramid;
        std::uint8_t otherFields[728] = {};
        std::uint64_t viewFields[16] = {};
        std::unique_ptr<SegmentSlot[]> segments;  // kSegmentSlots
        std::unique_ptr<std::uint8_t[]> lookup;   // kLookupBytes
        std::uint8_t flag = 0;
        std::unique_ptr<float[]> segmentParams;   // kSegmentSlots x 8, set once

        View();
        ~View();
        void ReleaseBitmaps();
        void ResetTables();
    };

    struct NodeList {
        std::int32_t number = 0;
        std::int32_t count = 0;
        NodeElm* first = nullptr;
    };

    struct _VResource {
        std::int32_t id = -1;
        std::int32_t material = -1; // index of a legacy material, -1 for none
        std::vector<std::int32_t> slotLinks; // free list of node data slots
        std::int32_t slotFreeHead = -1;
        std::int32_t slotFreeCount = 0;
        std::vector<std::uint8_t> buffers[2];
        std::int32_t values[2] = {0, 0};

        void ResetRecord();
        void PushFreeSlot(std::int32_t slot);
    };

    _VRendGraph();
    ~_VRendGraph();
    _VRendGraph(const _VRendGraph&) = delete;
    _VRendGraph& operator=(const _VRendGraph&) = delete;

    void InvalidateRegion(const VRendGraphBox& box, std::uint64_t sourceMask, std::int32_t mode);
    void InvalidateEntity(std::int32_t entity, const VRendGraphBox& box, std::int32_t mode);
    void InvalidateNode(std::int32_t entity, const VRendGraphBox& box, NodeElm* node, const VRendGraphBox& nodeBox,
                        std::int32_t mode, std::int64_t margin);
    void InvalidateNodeTransformed(std::int32_t entity, const TransformedBoxTest& test, NodeElm* node,
                                   const VRendGraphBox& nodeBox, std::int32_t mode, std::int64_t margin);
    void ReleaseNode(NodeElm* node, bool free);
    void ReleaseEntityRoots(std::int32_t entity);
    void ReleaseEntities();
    void Cleanup();
    void Reset();

    // Filling the graph (the running system adds nothing; tools and tests do).
    // A new entity from the pool in a new slot, reset; its index, or -1.
    std::int32_t AddEntity();
    _Entity* GetEntity(std::int32_t index) const { return entities.Find(index); }
    // A new node from the pool: position, size shift and margin shift set, state 0, no
    // data slot, in no list; linked under `parent` at octant `octant` when given.
    NodeElm* NewNode(const std::int32_t pos[3], std::int32_t sizeShift, std::int32_t marginShift,
                     NodeElm* parent = nullptr, int octant = -1);
    Segm* NewSegment();
    // Puts a node at the head of list n (0..30).
    void LinkIntoList(NodeElm* node, std::int32_t n);

    PooledSlotTable<_Entity> entities;
    View views[kViews];
    NodeList nodeLists[kNodeLists];
    _VResource resource;
    std::uint64_t nodesReleased = 0;
    std::uint64_t nodesFreed = 0;
    std::uint64_t nodesVisited = 0;
    std::uint64_t entitiesReleased = 0;
    TStr2 name;

private:
    void ReleaseDataSlot(Node& n);
    void ReleaseSegment(Node& n);
    void InvalidateOwnData(Node& n);
};

using LegacyRenderGraph = _VRendGraph<YQ_SAMPLE_ATTR::_RGBA8888>;

// The process-wide graph, built on the first call.
LegacyRenderGraph& GetLegacyRenderGraph();
// The process-wide graph when it has been built, else null.
LegacyRenderGraph* FindLegacyRenderGraph();
// What the interaction tools call: invalidates the process-wide graph when it exists.
void InvalidateLegacyRenderGraph(const VRendGraphBox& box, std::uint64_t sourceMask, std::int32_t mode);

struct LegacyMaterial;

// How the graph reaches the legacy scene world, which lives in the volume renderer's
// library above this one: that library hands these in when its world's unit starts
// (before any graph is built). Without them (a program without the legacy world) the
// graph has no material to release.
struct LegacyRenderGraphWorld {
    // Makes the legacy world (and its texture table), so that it outlives the graph.
    void (*make)() = nullptr;
    // The world's material at an index, null when out of range.
    const LegacyMaterial* (*material)(std::int32_t index) = nullptr;
    // Clears the GL name of a legacy texture (none for an unknown index).
    void (*unbindTexture)(std::int32_t texture) = nullptr;
};
void SetLegacyRenderGraphWorld(const LegacyRenderGraphWorld& world);
