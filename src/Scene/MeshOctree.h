#pragma once
// The scene's spatial index of attached meshes: an octree over fixed bounds whose leaves
// keep every item overlapping them (an item may sit in several leaves). Queries filter
// duplicates with a per-item stamp instead of a set; nodes come from 1024-node blocks
// and are never freed before the octree, so the index only grows.
//
// Boxes are six floats (min x, y, z, max x, y, z); touching boxes overlap. A plane
// (a, b, c, d) keeps a point on its inner side when a x + b y + c z + d >= 0.
// Single-threaded: queries write the items' stamps.

#include "Scene/Mesh.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace yq::scene {

struct Plane {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
};

class SpatialIndex {
public:
    virtual ~SpatialIndex() = default;
    virtual void Insert(Mesh* item, const Aabb& box) = 0;
    virtual bool Remove(Mesh* item) = 0;
    virtual bool Update(Mesh* item, const Aabb& box) = 0;
    virtual void QueryBox(std::vector<Mesh*>& out, const Aabb& box) = 0;
    virtual void QueryFrustum(const std::vector<Plane>& planes, std::vector<Mesh*>& out) = 0;
    virtual bool QueryAny() { return false; }
    virtual std::uint64_t GetMemoryUsage() const { return 0; }
};

class MeshOctree final : public SpatialIndex {
public:
    static constexpr int kBlockNodes = 1024;

    MeshOctree(const Aabb& bounds, std::int32_t maxItems = 32, std::int32_t maxDepth = 10);
    ~MeshOctree() override;
    MeshOctree(const MeshOctree&) = delete;
    MeshOctree& operator=(const MeshOctree&) = delete;

    void Insert(Mesh* item, const Aabb& box) override;
    bool Remove(Mesh* item) override;
    bool Update(Mesh* item, const Aabb& box) override;
    void QueryBox(std::vector<Mesh*>& out, const Aabb& box) override;
    void QueryFrustum(const std::vector<Plane>& planes, std::vector<Mesh*>& out) override;
    std::uint64_t GetMemoryUsage() const override;

    static bool Overlap(const Aabb& a, const Aabb& b);
    // The box of child i of a node with box `parent` (bit 0 x, bit 1 y, bit 2 z upper).
    static Aabb ChildBox(const Aabb& parent, int i);

    // Statistics.
    std::uint32_t insertCount = 0, removeCount = 0, updateCount = 0, boxQueryCount = 0, frustumQueryCount = 0;
    // Nodes handed out so far (the root included); for tests and statistics.
    std::size_t NodeCount() const { return mNodesUsed; }
    // Leaves holding the item, found by walking the whole tree (for tests).
    int CountLeavesHolding(const Mesh* item) const;

private:
    struct Node {
        std::vector<Aabb> boxes;
        Node* children[8] = {};
        std::vector<Mesh*> items;
        Node* nextFree = nullptr;
        // A split refused because it would not separate the items is tried again only
        // once the leaf holds this many (0: at once).
        std::uint32_t splitRetryAt = 0;
    };

    Node* Allocate();
    void InsertAt(Node* n, const Aabb& nodeBox, int depth, Mesh* item, const Aabb& box);
    static bool SplitSeparates(const Node& leaf, const Aabb& nodeBox);
    bool RemoveAt(Node* n, const Aabb& nodeBox, Mesh* item);
    void QueryBoxAt(const Node* n, const Aabb& nodeBox, const Aabb& box, std::vector<Mesh*>& out);
    void QueryFrustumAt(const Node* n, const Aabb& nodeBox, const std::vector<Plane>& planes, std::vector<Mesh*>& out);

    Node* mFree = nullptr;
    std::vector<std::unique_ptr<Node[]>> mBlocks;
    Node* mRoot = nullptr;
    Aabb mBounds;
    std::int32_t mMaxItems;
    std::int32_t mUnused = 8;
    std::int32_t mMaxDepth;
    std::uint64_t mStamp = 0;
    std::size_t mNodesUsed = 0;
};

} // namespace yq::scene
