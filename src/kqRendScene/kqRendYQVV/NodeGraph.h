#pragma once
// Graph nodes of the voxel renderer: one record per cube of an entity's space at one
// level of detail, and the node manager that files every (node, camera) pair into one
// of 255 priority lists with a per-camera hash table from node to record.

#include "kqRendScene/kqRendYQVV/EntityMan.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <cstdint>
#include <vector>

namespace YQRendVolume {

enum NodeStatus : std::uint32_t {
    NODE_STATUS_NEW = 0,
    NODE_STATUS_INVALIDATED = 1,
    NODE_STATUS_FREED = 2,
    NODE_STATUS_EMPTY = 3,
    NODE_STATUS_SUPERNODE = 4,
    NODE_STATUS_STANDBY = 5,
    NODE_STATUS_TERM_DATA = 6,
    NODE_STATUS_NON_TERM_DATA = 7,
    NODE_STATUS_DATA = 8,
};

const char* NodeStatusName(std::uint32_t status, bool shortName) noexcept;
constexpr bool IsDataStatus(std::uint32_t s) noexcept { return s >= NODE_STATUS_TERM_DATA && s <= NODE_STATUS_DATA; }

// Priority 255: in no list.
constexpr std::uint32_t kNoPriority = 255;
constexpr int kPriorityLists = 255;

struct _RendYQVVGraphNode {
    std::int32_t nodeId = 0;
    std::int32_t entityId = -1;
    std::int32_t pos[3] = {0, 0, 0};
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    std::uint32_t word3 = 0;
    std::int32_t eidx = -2;
    std::int32_t videoIndexSlot = -2;
    std::int32_t videoRangeIndex = -2;
    std::int32_t dataTimeStart = -1;
    std::int32_t dataTimeEnd = -1;
    std::uint64_t belongsToCamMask = 0;
    std::uint64_t streamedToCamMask = 0;
    std::uint64_t splitCamMask = 0;
    std::uint64_t farCamMask = 0;
    std::uint64_t outsideFrustumCamMask = 0;
    _RendYQVVGraphNode* parent = nullptr;
    _RendYQVVGraphNode* children[8] = {};

    static constexpr std::uint32_t kListedForLoad = 1u << 28;
    static constexpr std::uint32_t kTooLrgForSome = 1u << 29;
    static constexpr std::uint32_t kTooSmallForAll = 1u << 30;
    static constexpr std::uint32_t kOutOfAllFrust = 1u << 31;

    std::uint32_t status() const noexcept { return word1 & 0xFu; }
    std::uint32_t depth() const noexcept { return (word1 >> 4) & 0x1Fu; }
    std::uint32_t sdp() const noexcept { return (word1 >> 9) & 0x1Fu; }
    std::uint32_t minUsageListIdEP() const noexcept { return (word1 >> 14) & 0xFFu; }
    std::uint32_t minUsageListIdRaw() const noexcept { return (word1 >> 22) & 0xFFu; }
    std::uint32_t oct_empty() const noexcept { return word2 & 0xFFu; }
    std::uint32_t drawnMask() const noexcept { return word3 & 0xFFFFu; }
    // The scan's flags (kListedForLoad and the three below it) live in word2's top bits.
    bool Flag(std::uint32_t f) const noexcept { return (word2 & f) != 0; }
    void SetFlag(std::uint32_t f, bool on) noexcept { word2 = on ? (word2 | f) : (word2 & ~f); }
    void ClearDrawnMask() noexcept { word3 &= ~0xFFFFu; }

    void setStatus(std::uint32_t v) noexcept { word1 = (word1 & ~0xFu) | (v & 0xFu); }
    void setDepth(std::uint32_t v) noexcept { word1 = (word1 & ~(0x1Fu << 4)) | ((v & 0x1Fu) << 4); }
    void setSdp(std::uint32_t v) noexcept { word1 = (word1 & ~(0x1Fu << 9)) | ((v & 0x1Fu) << 9); }
    void setMinUsageListIdEP(std::uint32_t v) noexcept { word1 = (word1 & ~(0xFFu << 14)) | ((v & 0xFFu) << 14); }
    void setMinUsageListIdRaw(std::uint32_t v) noexcept { word1 = (word1 & ~(0xFFu << 22)) | ((v & 0xFFu) << 22); }
    void setOctEmpty(std::uint32_t v) noexcept { word2 = (word2 & ~0xFFu) | (v & 0xFFu); }

    // Fresh values with the given serial number.
    void Init(std::int32_t serial) noexcept;
    // Index of this node within its parent, from bit sdp of its position.
    int OctantInParent() const noexcept;
    // A data node whose eight children are all known empty holds the finest data there is.
    void PromoteIfAllOctantsEmpty() noexcept;
};

// Child octant i (bit 0 x, bit 1 y, bit 2 z) of a box, split at the arithmetic-shift
// midpoint; both halves keep the midpoint as a bound.
AABBi OctantBox(const AABBi& box, int i) noexcept;

struct NodeCameraRecord {
    _RendYQVVGraphNode* node = nullptr;
    // Bits 0-5 camera, 6-13 load priority (list), 14-21 LOD priority; 22-31 belong to others.
    std::uint32_t word = 0;
    NodeCameraRecord* prev = nullptr;
    NodeCameraRecord* next = nullptr;

    int camera() const noexcept { return static_cast<int>(word & 63u); }
    std::uint32_t listId() const noexcept { return (word >> 6) & 0xFFu; }
    std::uint32_t lodPriority() const noexcept { return (word >> 14) & 0xFFu; }
    void setCamera(int c) noexcept { word = (word & ~63u) | (static_cast<std::uint32_t>(c) & 63u); }
    void setListId(std::uint32_t v) noexcept { word = (word & ~(0xFFu << 6)) | ((v & 0xFFu) << 6); }
    void setLodPriority(std::uint32_t v) noexcept { word = (word & ~(0xFFu << 14)) | ((v & 0xFFu) << 14); }
};

struct HTEntry {
    _RendYQVVGraphNode* node = nullptr;
    NodeCameraRecord* record = nullptr;
    HTEntry* next = nullptr;
};

// Node -> record of one camera. Bucket counts are 0 or a power of two of at least 32;
// grows before an insertion reaches 80 % and shrinks after removals fall below 30 %.
class NodeCameraRecordHashTable {
public:
    static constexpr std::size_t kMinBuckets = 32;

    HTEntry* Find(const _RendYQVVGraphNode* node) const noexcept;
    // Grows first when needed; false when the bucket array cannot grow.
    bool Insert(HTEntry* e);
    // Unchains and returns the node's entry (null when absent), shrinking afterwards.
    HTEntry* Remove(const _RendYQVVGraphNode* node);
    std::size_t BucketCount() const noexcept { return buckets_.size(); }
    std::int32_t Count() const noexcept { return count_; }
    // Every entry, for the manager's reset.
    template <class F>
    void ForEach(F&& f) const {
        for (HTEntry* head : buckets_)
            for (HTEntry* e = head; e;) {
                HTEntry* next = e->next;
                f(e);
                e = next;
            }
    }
    void ResetToStart() noexcept;

private:
    std::size_t BucketOf(const _RendYQVVGraphNode* node) const noexcept {
        return (reinterpret_cast<std::uintptr_t>(node) >> 7) & (buckets_.size() - 1);
    }
    bool Resize(std::size_t n);

    std::vector<HTEntry*> buckets_;
    std::int32_t count_ = 0;
    std::int32_t growThreshold_ = 1;
    std::int32_t shrinkThreshold_ = 0;
};

struct NodeManStats {
    std::uint64_t allocatedNodes = 0;
    std::uint64_t allocationFailures = 0;
    std::uint64_t priorityChanges = 0;
};

class _NodeMan {
public:
    _NodeMan() = default;
    _NodeMan(const _NodeMan&) = delete;
    _NodeMan& operator=(const _NodeMan&) = delete;

    // A fresh node record, or null (counted) when the pool cannot supply one.
    _RendYQVVGraphNode* AllocNode();
    // Queues a node released with status FREED; FreeReleasedNodes returns them.
    void ReleaseNodeLater(_RendYQVVGraphNode* node);
    void FreeReleasedNodes();
    // Back to the pool at once.
    void FreeNode(_RendYQVVGraphNode* node);

    NodeCameraRecord* GetNodeCameraRecord(const _RendYQVVGraphNode* node, int camera) const noexcept;
    // 0, or -1 for priority 255 and above or exhausted pools.
    int AddNodeCameraRecord(_RendYQVVGraphNode* node, int camera, std::uint32_t listEP, std::uint32_t listRaw);
    void RemoveNodeCameraRecord(NodeCameraRecord* record);
    // The LOD decision's step for one node and camera (decision 2: collapse).
    void UpdateNodeCameraRecord(_RendYQVVGraphNode* node, int camera, int decision, std::uint32_t listEP,
                                std::uint32_t listRaw);

    // Relinks the records of one list so that it runs in the given order (every record
    // of the list must be given once).
    void RelinkList(std::uint32_t list, const std::vector<NodeCameraRecord*>& ordered) noexcept;
    NodeCameraRecord* ListHead(std::uint32_t list) const noexcept {
        return list < kNoPriority ? lists_[list] : nullptr;
    }
    const NodeCameraRecordHashTable& Table(int camera) const noexcept { return tables_[camera & 63]; }
    // One bit a camera whose table holds a record: a node can have a record only for
    // these cameras.
    std::uint64_t CamerasWithRecords() const noexcept { return camerasWithRecords_; }
    // Every record and entry back to its pool; tables to their start; counter -1.
    void Reset();

    std::int32_t nodeCounter = -1;
    NodeManStats stats;
    std::vector<NodeCameraRecord*> sortScratch;

    // Pools, exposed for the exhaustion tests.
    BlockPool<_RendYQVVGraphNode> nodePool;
    BlockPool<NodeCameraRecord> recordPool;
    BlockPool<HTEntry> entryPool;

private:
    void Link(NodeCameraRecord* r, std::uint32_t list) noexcept;
    void Unlink(NodeCameraRecord* r) noexcept;

    NodeCameraRecord* lists_[kPriorityLists] = {};
    NodeCameraRecordHashTable tables_[64];
    std::uint64_t camerasWithRecords_ = 0; // kept with the tables' counts
    std::vector<_RendYQVVGraphNode*> released_;
};

}  // namespace YQRendVolume
