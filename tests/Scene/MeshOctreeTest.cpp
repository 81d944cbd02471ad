// The mesh spatial index: bounds, empty boxes, splits and their depth limit, items on
// leaf boundaries, stamps, frustum queries.

#include "Scene/MeshOctree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace yq::scene;

Aabb Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    Aabb b;
    b.min[0] = x0;
    b.min[1] = y0;
    b.min[2] = z0;
    b.max[0] = x1;
    b.max[1] = y1;
    b.max[2] = z1;
    return b;
}

Aabb Bounds() { return Box(-8192, -8192, -8192, 8192, 8192, 8192); }

// An empty mesh's bounds: inverted over the whole range.
Aabb EmptyBox() {
    const float big = std::numeric_limits<float>::max();
    return Box(big, big, big, -big, -big, -big);
}

struct Items {
    std::vector<std::unique_ptr<Mesh>> list;
    Mesh* Add() {
        list.push_back(std::make_unique<Mesh>());
        return list.back().get();
    }
};

TEST(MeshOctree, ItemsOutsideTheBoundsOrEmptyAreStoredNowhere) {
    MeshOctree tree(Bounds());
    Items items;
    Mesh* outside = items.Add();
    Mesh* empty = items.Add();
    tree.Insert(outside, Box(9000, 9000, 9000, 9100, 9100, 9100));
    tree.Insert(empty, EmptyBox());
    EXPECT_EQ(tree.CountLeavesHolding(outside), 0);
    EXPECT_EQ(tree.CountLeavesHolding(empty), 0);
    std::vector<Mesh*> out;
    tree.QueryBox(out, Bounds());
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(tree.Remove(outside));
    EXPECT_FALSE(tree.Update(empty, Box(0, 0, 0, 1, 1, 1)));
    EXPECT_EQ(tree.CountLeavesHolding(empty), 0);
}

TEST(MeshOctree, ALeafSplitsPastThirtyTwoItemsUntilTheDepthLimit) {
    // Items inside one tiny cell near the origin's positive corner follow the same path.
    struct Case {
        int depthLimit;
        int items;
        bool split;
    };
    const Case cases[] = {{10, 32, false}, {10, 33, true}, {0, 33, false}, {0, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depthLimit) + "/" + std::to_string(c.items));
        MeshOctree tree(Bounds(), 32, c.depthLimit);
        Items items;
        for (int i = 0; i < c.items; ++i)
            tree.Insert(items.Add(), Box(1, 1, 1, 2, 2, 2));
        EXPECT_EQ(tree.NodeCount() > 1, c.split);
        std::vector<Mesh*> out;
        tree.QueryBox(out, Box(0, 0, 0, 3, 3, 3));
        EXPECT_EQ(out.size(), static_cast<std::size_t>(c.items));
    }
    // At depth 10 a leaf grows without limit: identical boxes keep splitting down to it.
    MeshOctree tree(Bounds());
    Items items;
    for (int i = 0; i < 200; ++i)
        tree.Insert(items.Add(), Box(1, 1, 1, 2, 2, 2));
    EXPECT_EQ(tree.NodeCount(), 1u + 8u * 10u);
    EXPECT_EQ(tree.CountLeavesHolding(items.list[0].get()), 1);
}

TEST(MeshOctree, ABoxOnALeafBoundaryIsHeldTwiceAndReturnedOnce) {
    MeshOctree tree(Bounds());
    Items items;
    for (int i = 0; i < 33; ++i) // the root splits at its centre
        tree.Insert(items.Add(), Box(10, 10, 10, 11, 11, 11));
    Mesh* onEdge = items.Add();
    tree.Insert(onEdge, Box(-1, 5, 5, 0, 6, 6)); // touches x = 0
    EXPECT_EQ(tree.CountLeavesHolding(onEdge), 2);
    std::vector<Mesh*> out;
    tree.QueryBox(out, Box(-2, 4, 4, 1, 7, 7));
    EXPECT_EQ(std::count(out.begin(), out.end(), onEdge), 1);
    // The stamp advances per query: a second query returns the items again.
    std::vector<Mesh*> again;
    tree.QueryBox(again, Box(-2, 4, 4, 1, 7, 7));
    EXPECT_EQ(again, out);
    EXPECT_TRUE(tree.Remove(onEdge));
    EXPECT_EQ(tree.CountLeavesHolding(onEdge), 0);
    EXPECT_EQ(tree.removeCount, 1u);
    EXPECT_EQ(tree.boxQueryCount, 2u);
}

TEST(MeshOctree, UpdateMovesAnItem) {
    MeshOctree tree(Bounds());
    Items items;
    Mesh* m = items.Add();
    tree.Insert(m, Box(0, 0, 0, 1, 1, 1));
    EXPECT_TRUE(tree.Update(m, Box(100, 100, 100, 101, 101, 101)));
    std::vector<Mesh*> out;
    tree.QueryBox(out, Box(-1, -1, -1, 2, 2, 2));
    EXPECT_TRUE(out.empty());
    tree.QueryBox(out, Box(99, 99, 99, 102, 102, 102));
    EXPECT_EQ(out, std::vector<Mesh*>{m});
}

TEST(MeshOctree, FrustumKeepsWhatIsNotEntirelyOutsideAnyPlane) {
    MeshOctree tree(Bounds());
    Items items;
    Mesh* inside = items.Add();
    Mesh* straddle = items.Add();
    Mesh* outside = items.Add();
    tree.Insert(inside, Box(1, 1, 1, 2, 2, 2));
    tree.Insert(straddle, Box(-1, 1, 1, 1, 2, 2));
    tree.Insert(outside, Box(-5, 1, 1, -4, 2, 2));
    // x >= 0 and x <= 100
    const std::vector<Plane> planes = {{1, 0, 0, 0}, {-1, 0, 0, 100}};
    std::vector<Mesh*> out;
    tree.QueryFrustum(planes, out);
    std::sort(out.begin(), out.end());
    std::vector<Mesh*> want{inside, straddle};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(out, want);
    EXPECT_EQ(tree.frustumQueryCount, 1u);
    EXPECT_GT(tree.GetMemoryUsage(), sizeof(MeshOctree) + 1024 * 100);
}

// Items that overlap most of a full leaf's children are not copied into every child
// level after level: large meshes in one place keep the tree small, and whatever the
// tree's shape, box queries answer as a plain test of every item's box.
TEST(MeshOctree, LargeItemsInOnePlaceDoNotFillEveryLeafBelowThem) {
    struct Case {
        const char* name;
        int items;
        Aabb box;
        std::size_t maxNodes;
    };
    const Case cases[] = {
        // Overlaps every child of the root: no split helps.
        {"around the centre", 40, Box(-300, -300, -300, 300, 300, 300), 1},
        // Inside one child down to a cell of 1024, then over all of its children.
        {"in one corner", 40, Box(1, 1, 1, 1000, 1000, 1000), 1 + 8 * 4},
        // A face of the root: every leaf the box straddles has four children in it.
        {"across a face", 40, Box(-50, 10, 10, 50, 8000, 8000), 1 + 8 * 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshOctree tree(Bounds());
        Items items;
        for (int i = 0; i < c.items; ++i)
            tree.Insert(items.Add(), c.box);
        EXPECT_LE(tree.NodeCount(), c.maxNodes);
        std::vector<Mesh*> out;
        tree.QueryBox(out, c.box);
        EXPECT_EQ(out.size(), static_cast<std::size_t>(c.items));
    }

    // Large meshes clustered among many small ones.
    std::mt19937 random(12);
    std::uniform_real_distribution<float> anywhere(-8000.0f, 8000.0f), small(1.0f, 20.0f), large(200.0f, 2000.0f);
    MeshOctree tree(Bounds());
    Items items;
    std::vector<Aabb> boxes;
    for (int i = 0; i < 2060; ++i) {
        Aabb b;
        if (i % 35 == 0) {
            const float half = large(random);
            b = Box(100 - half, 200 - half, 300 - half, 100 + half, 200 + half, 300 + half);
        } else {
            const float x = anywhere(random), y = anywhere(random), z = anywhere(random), e = small(random);
            b = Box(x, y, z, x + e, y + e, z + e);
        }
        boxes.push_back(b);
        tree.Insert(items.Add(), b);
    }
    EXPECT_GT(tree.NodeCount(), 1u) << "the small meshes still split the tree";
    EXPECT_LT(tree.NodeCount(), 20000u);
    const auto overlaps = [](const Aabb& a, const Aabb& b) {
        for (int k = 0; k < 3; ++k)
            if (double(a.min[k]) > double(b.max[k]) || double(b.min[k]) > double(a.max[k]))
                return false;
        return true;
    };
    for (int q = 0; q < 60; ++q) {
        const float x = anywhere(random) * 0.2f, y = anywhere(random) * 0.2f, z = anywhere(random) * 0.2f;
        const float e = q % 3 == 0 ? 3000.0f : 200.0f;
        const Aabb query = Box(x, y, z, x + e, y + e, z + e);
        std::vector<Mesh*> got;
        tree.QueryBox(got, query);
        std::vector<Mesh*> want;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (overlaps(boxes[i], query))
                want.push_back(items.list[i].get());
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "query " << q;
    }
}

} // namespace
