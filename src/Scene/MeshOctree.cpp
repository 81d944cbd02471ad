/*
 * Keeps meshes in an eight-way tree over a fixed box. Inserts, removals and queries start at the
 * root and work out the child boxes again on the way down, since nodes store none. Leaves keep a
 * copy of each item's box for queries, while removal and splitting go by the bounds stored in the
 * mesh itself, so those must stay the ones it was inserted with. A leaf that grows past its limit
 * becomes an interior node and hands its items to eight new leaves. Nodes are not merged again
 * when items leave.
 */
#include "Scene/MeshOctree.h"

#include <algorithm>
#include <cstdint>

namespace yq::scene {

namespace {

// A box that is flat on one axis already counts as empty. The negated comparison makes a NaN bound
// count as empty too.
bool Empty(const Aabb& b) {
    for (int i = 0; i < 3; ++i) {
        if (!(b.max[i] > b.min[i]))
            return true;
    }
    return false;
}

// The box lies entirely on the outer side of the plane: its corner farthest along the
// plane's normal is outside.
bool Outside(const Aabb& b, const Plane& p) {
    // With the plane (1, 0, 0, -5) and a box from x = 0 to 4, the upper x is taken: 4 - 5 = -1, so
    // the whole box is outside.
    const float x = p.a >= 0.0f ? b.max[0] : b.min[0];
    const float y = p.b >= 0.0f ? b.max[1] : b.min[1];
    const float z = p.c >= 0.0f ? b.max[2] : b.min[2];
    return p.a * x + p.b * y + p.c * z + p.d < 0.0f;
}

// The test is conservative: a box near a frustum corner can miss the frustum and still not be
// outside one single plane. With no planes nothing is outside, so a frustum query then returns all
// stored items.
bool OutsideAny(const Aabb& b, const std::vector<Plane>& planes) {
    for (const Plane& p : planes) {
        if (Outside(b, p))
            return true;
    }
    return false;
}

} // namespace

bool MeshOctree::Overlap(const Aabb& a, const Aabb& b) {
    for (int i = 0; i < 3; ++i) {
        if (a.min[i] > b.max[i] || b.min[i] > a.max[i])
            return false;
    }
    return true;
}

Aabb MeshOctree::ChildBox(const Aabb& p, int i) {
    Aabb c;
    for (int axis = 0; axis < 3; ++axis) {
        const float mid = (p.min[axis] + p.max[axis]) * 0.5f;
        if (i & (1 << axis)) {
            c.min[axis] = mid;
            c.max[axis] = p.max[axis];
        } else {
            c.min[axis] = p.min[axis];
            c.max[axis] = mid;
        }
    }
    return c;
}

MeshOctree::MeshOctree(const Aabb& bounds, std::int32_t maxItems, std::int32_t maxDepth)
    : mBounds(bounds), mMaxItems(maxItems), mMaxDepth(maxDepth) {
    mRoot = Allocate();
}

MeshOctree::~MeshOctree() = default;

// Takes a node from the free list, adding a block when the list is empty. Linking a block from its
// end makes nodes come out in index order. Growing mBlocks moves the owning pointers but not the
// nodes, so Node pointers stay valid.
MeshOctree::Node* MeshOctree::Allocate() {
    if (mFree == nullptr) {
        mBlocks.push_back(std::make_unique<Node[]>(kBlockNodes));
        Node* block = mBlocks.back().get();
        for (int i = kBlockNodes - 1; i >= 0; --i) {
            block[i].nextFree = mFree;
            mFree = &block[i];
        }
    }
    Node* n = mFree;
    mFree = n->nextFree;
    n->nextFree = nullptr;
    ++mNodesUsed;
    return n;
}

void MeshOctree::Insert(Mesh* item, const Aabb& box) {
    ++insertCount;
    // The bounds are stored before the descent because a split on the way reads them back from the
    // item. A box wholly outside the octree's bounds ends up in no leaf.
    item->SetSpatialBounds(box);
    InsertAt(mRoot, mBounds, 0, item, box);
}

void MeshOctree::InsertAt(Node* n, const Aabb& nodeBox, int depth, Mesh* item, const Aabb& box) {
    if (!Overlap(box, nodeBox))
        return;
    // A node has either all eight children or none, so the first pointer tells leaves from
    // interior nodes.
    if (n->children[0] != nullptr) {
        for (int i = 0; i < 8; ++i)
            InsertAt(n->children[i], ChildBox(nodeBox, i), depth + 1, item, box);
        return;
    }
    n->items.push_back(item);
    n->boxes.push_back(box);
    const std::size_t count = n->items.size();
    // With the default limit of 32 the 33rd item triggers the split attempt. Leaves at the maximum
    // depth grow without limit.
    if (static_cast<std::int32_t>(count) > mMaxItems && depth < mMaxDepth && count >= n->splitRetryAt) {
        if (!SplitSeparates(*n, nodeBox)) {
            // A refusal at 33 items puts the next attempt at 66, so a crowded leaf does not repeat
            // the test on each insertion.
            n->splitRetryAt = static_cast<std::uint32_t>(std::min<std::size_t>(2 * count, UINT32_MAX));
            return;
        }
        for (Node*& c : n->children)
            c = Allocate();
        // The children must be in place before the items go back in: InsertAt then takes the
        // interior branch for this same node instead of refilling it.
        std::vector<Mesh*> moved = std::move(n->items);
        n->items.clear();
        n->boxes.clear();
        for (Mesh* m : moved)
            InsertAt(n, nodeBox, depth, m, m->GetSpatialBounds());
    }
}

// Whether splitting a full leaf would hold its items in fewer than twice as many
// entries. Items that overlap most children gain nothing from a split and would be
// copied into every child again, level after level: 33 large meshes in one place would
// otherwise fill every leaf down to the depth limit, about 8^10 nodes for a mesh the
// size of the world. Query results do not depend on where the tree splits.
bool MeshOctree::SplitSeparates(const Node& leaf, const Aabb& nodeBox) {
    Aabb children[8];
    for (int i = 0; i < 8; ++i)
        children[i] = ChildBox(nodeBox, i);
    // For 33 items the limit is 66. If each overlaps all eight children, the ninth brings the
    // total to 72 and the split is refused; if each fits in one child, the total is 33 and it goes
    // ahead.
    const std::size_t limit = 2 * leaf.boxes.size();
    std::size_t entries = 0;
    for (const Aabb& b : leaf.boxes) {
        for (const Aabb& c : children)
            entries += Overlap(b, c) ? 1 : 0;
        if (entries >= limit)
            return false;
    }
    return true;
}

bool MeshOctree::Remove(Mesh* item) {
    ++removeCount;
    return RemoveAt(mRoot, mBounds, item);
}

bool MeshOctree::RemoveAt(Node* n, const Aabb& nodeBox, Mesh* item) {
    if (!Overlap(item->GetSpatialBounds(), nodeBox))
        return false;
    if (n->children[0] != nullptr) {
        bool found = false;
        // The recursive call stands before "|| found" so that it runs for all eight children. The
        // other way round, the first hit would end the search and leave entries in other leaves.
        for (int i = 0; i < 8; ++i)
            found = RemoveAt(n->children[i], ChildBox(nodeBox, i), item) || found;
        return found;
    }
    for (std::size_t i = 0; i < n->items.size(); ++i) {
        if (n->items[i] == item) {
            // The last entry fills the gap, so order within a leaf is not kept. Both lists change
            // alike because they are matched by index.
            n->items[i] = n->items.back();
            n->boxes[i] = n->boxes.back();
            n->items.pop_back();
            n->boxes.pop_back();
            return true;
        }
    }
    return false;
}

bool MeshOctree::Update(Mesh* item, const Aabb& box) {
    ++updateCount;
    // An item whose stored box is empty is refused, and the new box is not recorded.
    if (Empty(item->GetSpatialBounds()))
        return false;
    // Removal must come before the new bounds are stored, since it finds the leaves through the
    // old ones.
    RemoveAt(mRoot, mBounds, item);
    item->SetSpatialBounds(box);
    InsertAt(mRoot, mBounds, 0, item, box);
    return true;
}

void MeshOctree::QueryBox(std::vector<Mesh*>& out, const Aabb& box) {
    ++boxQueryCount;
    // A new stamp value makes the marks of earlier queries stale without visiting the items.
    // Results are appended; the output list is not cleared.
    ++mStamp;
    QueryBoxAt(mRoot, mBounds, box, out);
}

void MeshOctree::QueryBoxAt(const Node* n, const Aabb& nodeBox, const Aabb& box, std::vector<Mesh*>& out) {
    if (!Overlap(box, nodeBox))
        return;
    if (n->children[0] != nullptr) {
        for (int i = 0; i < 8; ++i)
            QueryBoxAt(n->children[i], ChildBox(nodeBox, i), box, out);
        return;
    }
    for (std::size_t i = 0; i < n->items.size(); ++i) {
        Mesh* m = n->items[i];
        if (Overlap(n->boxes[i], box) && m->queryStamp != mStamp) {
            m->queryStamp = mStamp;
            out.push_back(m);
        }
    }
}

void MeshOctree::QueryFrustum(const std::vector<Plane>& planes, std::vector<Mesh*>& out) {
    ++frustumQueryCount;
    ++mStamp;
    QueryFrustumAt(mRoot, mBounds, planes, out);
}

void MeshOctree::QueryFrustumAt(const Node* n, const Aabb& nodeBox, const std::vector<Plane>& planes,
                                std::vector<Mesh*>& out) {
    if (OutsideAny(nodeBox, planes))
        return;
    if (n->children[0] != nullptr) {
        for (int i = 0; i < 8; ++i)
            QueryFrustumAt(n->children[i], ChildBox(nodeBox, i), planes, out);
        return;
    }
    for (std::size_t i = 0; i < n->items.size(); ++i) {
        Mesh* m = n->items[i];
        if (!OutsideAny(n->boxes[i], planes) && m->queryStamp != mStamp) {
            m->queryStamp = mStamp;
            out.push_back(m);
        }
    }
}

std::uint64_t MeshOctree::GetMemoryUsage() const {
    std::uint64_t total = sizeof(MeshOctree) + mBlocks.capacity() * sizeof(mBlocks[0]);
    for (const auto& block : mBlocks) {
        // Whole blocks are counted, including nodes still on the free list.
        total += sizeof(Node) * kBlockNodes;
        for (int i = 0; i < kBlockNodes; ++i)
            total += block[i].boxes.capacity() * sizeof(Aabb) + block[i].items.capacity() * sizeof(Mesh*);
    }
    return total;
}

int MeshOctree::CountLeavesHolding(const Mesh* item) const {
    int count = 0;
    std::vector<const Node*> todo{mRoot};
    while (!todo.empty()) {
        const Node* n = todo.back();
        todo.pop_back();
        if (n->children[0] != nullptr) {
            for (const Node* c : n->children)
                todo.push_back(c);
            continue;
        }
        for (const Mesh* m : n->items)
            count += m == item ? 1 : 0;
    }
    return count;
}

} // namespace yq::scene
