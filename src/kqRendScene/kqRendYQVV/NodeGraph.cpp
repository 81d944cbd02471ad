/*
 * Keeps the voxel graph's nodes and files each (node, camera) pair as one record that sits in a
 * priority list and is found through that camera's hash table. UpdateNodeCameraRecord drives this:
 * it adds, moves or removes the record, and Link and Unlink keep the list heads and the id stored
 * in the record in step. Nodes, records and hash entries come from pools, so every failed step
 * must hand back what it took. Parents have to be updated before their children, because a child's
 * membership is tested against its parent's camera mask.
 */
#include "kqRendScene/kqRendYQVV/NodeGraph.h"

namespace YQRendVolume {

const char* NodeStatusName(std::uint32_t status, bool shortName) noexcept {
    static constexpr const char* kLong[] = {"NODE_STATUS_NEW",       "NODE_STATUS_INVALIDATED", "NODE_STATUS_FREED",
                                            "NODE_STATUS_EMPTY",     "NODE_STATUS_SUPERNODE",   "NODE_STATUS_STANDBY",
                                            "NODE_STATUS_TERM_DATA", "NODE_STATUS_NON_TERM_DATA", "NODE_STATUS_DATA"};
    static constexpr const char* kShort[] = {"NEW",     "INV",    "FREED",      "EMPTY", "SUPER",
                                             "STANDBY", "TERMDT", "NON-TERMDT", "DATA"};
    // The status field is four bits wide and can hold 9 to 15, which would index past both tables.
    if (status > NODE_STATUS_DATA) return "unknown";
    return shortName ? kShort[status] : kLong[status];
}

void _RendYQVVGraphNode::Init(std::int32_t serial) noexcept {
    *this = _RendYQVVGraphNode{};
    nodeId = serial;
    setStatus(NODE_STATUS_NEW);
    setMinUsageListIdEP(kNoPriority);
    // 255 must be written explicitly: the zeroed word would read as list 0.
    setMinUsageListIdRaw(kNoPriority);
}

// Takes bit sdp of each coordinate, numbered as in OctantBox. With sdp 3 and position (8, 0, 24)
// the bits are 1, 0, 1, which gives octant 5.
int _RendYQVVGraphNode::OctantInParent() const noexcept {
    const std::uint32_t s = sdp();
    return static_cast<int>(((static_cast<std::uint32_t>(pos[1]) >> s) & 1u) << 1 |
                            ((static_cast<std::uint32_t>(pos[0]) >> s) & 1u) |
                            ((static_cast<std::uint32_t>(pos[2]) >> s) & 1u) << 2);
}

void _RendYQVVGraphNode::PromoteIfAllOctantsEmpty() noexcept {
    if (oct_empty() == 0xFFu && (status() == NODE_STATUS_DATA || status() == NODE_STATUS_NON_TERM_DATA))
        setStatus(NODE_STATUS_TERM_DATA);
}

AABBi OctantBox(const AABBi& box, int i) noexcept {
    AABBi out;
    for (int k = 0; k < 3; ++k) {
        // The sum is formed in 64 bits so that large bounds cannot overflow. The shift rounds
        // down, also below zero: -3 and 0 give -2.
        const std::int32_t mid = static_cast<std::int32_t>((static_cast<std::int64_t>(box.min[k]) + box.max[k]) >> 1);
        if (i & (1 << k)) {
            out.min[k] = mid;
            out.max[k] = box.max[k];
        } else {
            out.min[k] = box.min[k];
            out.max[k] = mid;
        }
    }
    return out;
}

// --- hash table ---------------------------------------------------------------------

HTEntry* NodeCameraRecordHashTable::Find(const _RendYQVVGraphNode* node) const noexcept {
    // BucketOf masks with the bucket count minus one, so it needs a non-empty array.
    if (buckets_.empty()) return nullptr;
    for (HTEntry* e = buckets_[BucketOf(node)]; e; e = e->next)
        if (e->node == node) return e;
    return nullptr;
}

bool NodeCameraRecordHashTable::Resize(std::size_t n) {
    if (n == 0) {
        ResetToStart();
        return true;
    }
    std::vector<HTEntry*> fresh;
    // The new array is allocated before the old one is touched, so a failure leaves the table as
    // it was.
    try {
        fresh.assign(n, nullptr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<HTEntry*> old = std::move(buckets_);
    // The new array must be in place before rehashing, since BucketOf reads its size.
    buckets_ = std::move(fresh);
    for (HTEntry* head : old)
        for (HTEntry* e = head; e;) {
            HTEntry* next = e->next;
            HTEntry*& b = buckets_[BucketOf(e->node)];
            e->next = b;
            b = e;
            e = next;
        }
    growThreshold_ = static_cast<std::int32_t>(static_cast<double>(n) * 0.8);
    const auto shrink = static_cast<std::int32_t>(static_cast<double>(n) * 0.3);
    // With 128 buckets the table grows at 102 and shrinks below 38. With 32 or 64 the threshold is
    // 1, so those shrink only once empty.
    shrinkThreshold_ = shrink > 32 ? shrink : 1;
    return true;
}

void NodeCameraRecordHashTable::ResetToStart() noexcept {
    // Swapping with a temporary frees the storage. The entries are not given back, so the caller
    // must have collected them first.
    std::vector<HTEntry*>().swap(buckets_);
    count_ = 0;
    growThreshold_ = 1;
    shrinkThreshold_ = 0;
}

bool NodeCameraRecordHashTable::Insert(HTEntry* e) {
    // The first insertion allocates 32 buckets, and the 25th doubles them to 64. On failure the
    // entry is not linked and still belongs to the caller. Duplicates are not checked for.
    if (count_ + 1 >= growThreshold_ && !Resize(std::max(buckets_.size() * 2, kMinBuckets))) return false;
    HTEntry*& b = buckets_[BucketOf(e->node)];
    e->next = b;
    b = e;
    ++count_;
    return true;
}

HTEntry* NodeCameraRecordHashTable::Remove(const _RendYQVVGraphNode* node) {
    if (buckets_.empty()) return nullptr;
    // Points at the pointer that leads to the entry, so the head of a chain needs no special case.
    HTEntry** link = &buckets_[BucketOf(node)];
    while (*link && (*link)->node != node) link = &(*link)->next;
    HTEntry* e = *link;
    if (!e) return nullptr;
    *link = e->next;
    e->next = nullptr;
    --count_;
    if (count_ < shrinkThreshold_) {
        // A failed shrink keeps the larger array, which stays correct.
        (void)Resize(count_ == 0 ? 0 : std::max(buckets_.size() / 2, kMinBuckets));
    }
    return e;
}

// --- node manager -------------------------------------------------------------------

_RendYQVVGraphNode* _NodeMan::AllocNode() {
    _RendYQVVGraphNode* n = nodePool.Take();
    if (!n) {
        ++stats.allocationFailures;
        return nullptr;
    }
    // The serial is the counter before its increment: the first node after a Reset gets -1, the
    // next one 0.
    n->Init(nodeCounter++);
    ++stats.allocatedNodes;
    return n;
}

// The node stays readable until FreeReleasedNodes runs. Queue it once only, as each queued pointer
// leads to one FreeNode.
void _NodeMan::ReleaseNodeLater(_RendYQVVGraphNode* node) {
    node->setStatus(NODE_STATUS_FREED);
    released_.push_back(node);
}

void _NodeMan::FreeNode(_RendYQVVGraphNode* node) {
    node->setStatus(NODE_STATUS_NEW);
    node->entityId = -1;
    node->eidx = node->videoIndexSlot = node->videoRangeIndex = -2;
    node->dataTimeStart = node->dataTimeEnd = -1;
    nodePool.Give(node);
}

void _NodeMan::FreeReleasedNodes() {
    for (_RendYQVVGraphNode* n : released_) FreeNode(n);
    released_.clear();
}

NodeCameraRecord* _NodeMan::GetNodeCameraRecord(const _RendYQVVGraphNode* node, int camera) const noexcept {
    if (camera < 0 || camera > 63) return nullptr;
    const HTEntry* e = tables_[camera].Find(node);
    return e ? e->record : nullptr;
}

// Pushes to the front. The record must be in no list, and the list id must be below 255, the
// number of heads.
void _NodeMan::Link(NodeCameraRecord* r, std::uint32_t list) noexcept {
    r->prev = nullptr;
    r->next = lists_[list];
    if (r->next) r->next->prev = r;
    lists_[list] = r;
    r->setListId(list);
}

void _NodeMan::Unlink(NodeCameraRecord* r) noexcept {
    const std::uint32_t list = r->listId();
    // Id 255 marks a record that is in no list, which makes a second Unlink do nothing.
    if (list >= kNoPriority) return;
    if (r->prev)
        r->prev->next = r->next;
    else if (lists_[list] == r)
        lists_[list] = r->next;
    if (r->next) r->next->prev = r->prev;
    r->prev = r->next = nullptr;
    r->setListId(kNoPriority);
}

int _NodeMan::AddNodeCameraRecord(_RendYQVVGraphNode* node, int camera, std::uint32_t listEP, std::uint32_t listRaw) {
    if (listEP >= kNoPriority || camera < 0 || camera > 63) return -1;
    NodeCameraRecord* r = recordPool.Take();
    if (!r) return -1;
    *r = NodeCameraRecord{};
    r->node = node;
    r->setCamera(camera);
    r->setLodPriority(listRaw);
    Link(r, listEP);
    // Without its entry the record could never be found again: it would stay in its
    // list for good and the next frame would list the node twice. Give both back.
    HTEntry* e = entryPool.Take();
    if (e) {
        *e = HTEntry{node, r, nullptr};
        if (tables_[camera].Insert(e)) {
            camerasWithRecords_ |= std::uint64_t{1} << camera;
            return 0;
        }
        entryPool.Give(e);
    }
    Unlink(r);
    recordPool.Give(r);
    return -1;
}

void _NodeMan::RemoveNodeCameraRecord(NodeCameraRecord* record) {
    if (!record) return;
    // Camera and node are read from the record, so it goes back to its pool last.
    NodeCameraRecordHashTable& table = tables_[record->camera()];
    if (HTEntry* e = table.Remove(record->node); e) entryPool.Give(e);
    if (table.Count() == 0) camerasWithRecords_ &= ~(std::uint64_t{1} << record->camera());
    Unlink(record);
    recordPool.Give(record);
}

void _NodeMan::UpdateNodeCameraRecord(_RendYQVVGraphNode* node, int camera, int decision, std::uint32_t listEP,
                                      std::uint32_t listRaw) {
    if (camera < 0 || camera > 63) return;
    const std::uint64_t bit = std::uint64_t{1} << camera;
    // A node can belong to a camera only while its parent does; a root has no such condition.
    if ((node->parent && (node->parent->belongsToCamMask & bit) == 0) || decision == 2) {
        const bool had = (node->belongsToCamMask & bit) != 0;
        node->belongsToCamMask &= ~bit;
        if (had)
            if (NodeCameraRecord* r = GetNodeCameraRecord(node, camera)) RemoveNodeCameraRecord(r);
        return;
    }
    node->belongsToCamMask |= bit;
    NodeCameraRecord* r = GetNodeCameraRecord(node, camera);
    if (!r) {
        // On exhaustion the bit stays set without a record; the next frame tries again.
        (void)AddNodeCameraRecord(node, camera, listEP, listRaw);
        return;
    }
    if (!node->parent) return;  // a root keeps its first priority
    if (listEP != r->listId()) {
        ++stats.priorityChanges;
        Unlink(r);
        // With priority 255 the record stays in no list but keeps its hash entry, so a later call
        // can link it again.
        if (listEP < kNoPriority) Link(r, listEP);
    }
    r->setLodPriority(listRaw);
}

void _NodeMan::RelinkList(std::uint32_t list, const std::vector<NodeCameraRecord*>& ordered) noexcept {
    if (list >= kNoPriority) return;
    for (NodeCameraRecord* r : ordered) Unlink(r);
    // Link pushes to the front, so the order is walked backwards: for A, B, C it links C, then B,
    // then A, and A ends as the head.
    for (std::size_t i = ordered.size(); i-- > 0;) Link(ordered[i], list);
}

void _NodeMan::Reset() {
    for (NodeCameraRecord*& head : lists_) {
        for (NodeCameraRecord* r = head; r;) {
            NodeCameraRecord* next = r->next;
            recordPool.Give(r);
            r = next;
        }
        head = nullptr;
    }
    for (NodeCameraRecordHashTable& t : tables_) {
        t.ForEach([&](HTEntry* e) {
            // Records outside every list (moved to 255) are reached through their entry.
            if (e->record && e->record->listId() >= kNoPriority) recordPool.Give(e->record);
            entryPool.Give(e);
        });
        // Runs after the entries went back to their pool, because it drops the chains that lead to
        // them.
        t.ResetToStart();
    }
    camerasWithRecords_ = 0;
    sortScratch.clear();
    nodeCounter = -1;
}

}  // namespace YQRendVolume
