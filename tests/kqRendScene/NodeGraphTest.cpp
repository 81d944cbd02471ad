/*
 * Checks the node graph's bookkeeping: node allocation and status, the camera records that tie a
 * node to a camera, and the tables and lists that hold those records. A record can be found by
 * node through its camera's hash table and, unless its list id is 255, by walking a priority list.
 * Most tests change records through one path and then look through the other, so that both have to
 * agree. Each test that needs a manager builds its own, and failures are forced with a pool's
 * failNextGrowth flag.
 */
#include "kqRendScene/kqRendYQVV/NodeGraph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace YQRendVolume;

TEST(NodeGraph, StatusNames) {
    const struct {
        std::uint32_t status;
        const char* longName;
        const char* shortName;
    } cases[] = {{0, "NODE_STATUS_NEW", "NEW"},
                 {4, "NODE_STATUS_SUPERNODE", "SUPER"},
                 {7, "NODE_STATUS_NON_TERM_DATA", "NON-TERMDT"},
                 {8, "NODE_STATUS_DATA", "DATA"},
                 {9, "unknown", "unknown"},
                 {0xFFFFFFFF, "unknown", "unknown"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(NodeStatusName(c.status, false), c.longName);
        EXPECT_STREQ(NodeStatusName(c.status, true), c.shortName);
    }
    // The four probes sit on both edges of the data range: 6 and 8 are inside, 5 and 9 outside.
    EXPECT_TRUE(IsDataStatus(6) && IsDataStatus(8));
    EXPECT_FALSE(IsDataStatus(5) || IsDataStatus(9));
}

TEST(NodeGraph, FreshNodesAndOctants) {
    _NodeMan man;
    _RendYQVVGraphNode* a = man.AllocNode();
    _RendYQVVGraphNode* b = man.AllocNode();
    ASSERT_TRUE(a && b);
    // The id counter starts at -1 and the first node takes that value, so -1 is a real node id
    // here and cannot stand for "no node".
    EXPECT_EQ(a->nodeId, -1);
    EXPECT_EQ(b->nodeId, 0);
    EXPECT_EQ(a->entityId, -1);
    EXPECT_EQ(a->eidx, -2);
    EXPECT_EQ(a->dataTimeEnd, -1);
    EXPECT_EQ(a->status(), NODE_STATUS_NEW);
    EXPECT_EQ(a->minUsageListIdEP(), 255u);
    EXPECT_EQ(a->minUsageListIdRaw(), 255u);
    EXPECT_EQ(man.stats.allocatedNodes, 2u);
    // With growth refused, the loop ends once the first block is used up: 2 nodes taken above plus
    // 254 here make 256. The failed call returns null and is counted once.
    man.nodePool.failNextGrowth = true;
    std::vector<_RendYQVVGraphNode*> more;
    while (_RendYQVVGraphNode* n = man.AllocNode()) more.push_back(n);
    EXPECT_EQ(man.stats.allocationFailures, 1u);
    EXPECT_EQ(more.size(), 254u);  // the rest of the first block

    // Packed fields stay within their bits.
    a->setSdp(31);
    a->setDepth(3);
    a->setMinUsageListIdEP(7);
    EXPECT_EQ(a->sdp(), 31u);
    EXPECT_EQ(a->depth(), 3u);
    EXPECT_EQ(a->status(), NODE_STATUS_NEW);
    EXPECT_EQ(a->minUsageListIdRaw(), 255u);

    // At sdp 4 the step between neighbours is 16, so the positions are cells 1, 0 and 3 on the
    // three axes. The odd ones are x and z, which set bits 0 and 2: 1 + 4 = 5.
    a->setSdp(4);
    a->pos[0] = 16;
    a->pos[1] = 0;
    a->pos[2] = 48;
    EXPECT_EQ(a->OctantInParent(), 5);

    const AABBi odd = AABBi::Make(0, -3, 0, 5, 4, 8);
    // Odd extents split unevenly around one shared middle: x 0..5 at 2, y -3..4 at 0, z 0..8 at 4.
    // Octant 0 ends where octant 7 begins, so the halves leave no gap and do not overlap.
    EXPECT_EQ(OctantBox(odd, 0), AABBi::Make(0, -3, 0, 2, 0, 4));
    EXPECT_EQ(OctantBox(odd, 7), AABBi::Make(2, 0, 4, 5, 4, 8));

    const struct {
        std::uint32_t status;
        std::uint32_t after;
    } promote[] = {{NODE_STATUS_DATA, NODE_STATUS_TERM_DATA},
                   {NODE_STATUS_NON_TERM_DATA, NODE_STATUS_TERM_DATA},
                   {NODE_STATUS_SUPERNODE, NODE_STATUS_SUPERNODE}};
    // With all eight octant bits set, both data statuses become terminal, while a supernode keeps
    // its status.
    for (const auto& p : promote) {
        b->setStatus(p.status);
        b->setOctEmpty(0xFF);
        b->PromoteIfAllOctantsEmpty();
        EXPECT_EQ(b->status(), p.after);
    }
    b->setStatus(NODE_STATUS_DATA);
    // 0x7F leaves the bit of octant 7 clear, and one octant that is not empty is enough to stop
    // the promotion.
    b->setOctEmpty(0x7F);
    b->PromoteIfAllOctantsEmpty();
    EXPECT_EQ(b->status(), NODE_STATUS_DATA);

    // Release happens in two steps: the node is only marked as freed here, and FreeReleasedNodes
    // later resets it and returns it to the pool.
    man.ReleaseNodeLater(b);
    EXPECT_EQ(b->status(), NODE_STATUS_FREED);
    man.FreeReleasedNodes();
    EXPECT_EQ(b->status(), NODE_STATUS_NEW);
    EXPECT_EQ(man.AllocNode(), b);  // back in the pool
}

// Follows the next links from the head, so the result is in list order. The backward links are not
// looked at.
std::vector<_RendYQVVGraphNode*> ListNodes(const _NodeMan& man, std::uint32_t list) {
    std::vector<_RendYQVVGraphNode*> out;
    for (NodeCameraRecord* r = man.ListHead(list); r; r = r->next) out.push_back(r->node);
    return out;
}

TEST(NodeGraph, RecordsAndPriorityLists) {
    _NodeMan man;
    _RendYQVVGraphNode* root = man.AllocNode();
    _RendYQVVGraphNode* child = man.AllocNode();
    child->parent = root;

    // List id 255 means "in no list". A new record is refused with it, although an existing record
    // may be moved there, as shown further down.
    EXPECT_EQ(man.AddNodeCameraRecord(root, 3, 255, 10), -1);
    EXPECT_EQ(man.GetNodeCameraRecord(root, 3), nullptr);

    man.UpdateNodeCameraRecord(child, 3, 0, 5, 9);  // parent not in the camera: nothing
    EXPECT_EQ(child->belongsToCamMask, 0u);

    man.UpdateNodeCameraRecord(root, 3, 0, 0, 40);
    EXPECT_EQ(root->belongsToCamMask, 1u << 3);
    man.UpdateNodeCameraRecord(root, 3, 0, 7, 41);  // a root keeps its first priority
    EXPECT_EQ(man.GetNodeCameraRecord(root, 3)->listId(), 0u);
    EXPECT_EQ(man.GetNodeCameraRecord(root, 3)->lodPriority(), 40u);

    // The same call that did nothing above now makes a record, because the parent has its bit for
    // camera 3.
    man.UpdateNodeCameraRecord(child, 3, 0, 5, 9);
    NodeCameraRecord* r = man.GetNodeCameraRecord(child, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->camera(), 3);
    EXPECT_EQ(ListNodes(man, 5), std::vector<_RendYQVVGraphNode*>{child});

    // A changed list id moves the existing record rather than making a new one, so r stays valid.
    // Only this move counts as a priority change; the ignored update of the root does not.
    man.UpdateNodeCameraRecord(child, 3, 0, 8, 11);
    EXPECT_EQ(ListNodes(man, 5).size(), 0u);
    EXPECT_EQ(ListNodes(man, 8), std::vector<_RendYQVVGraphNode*>{child});
    EXPECT_EQ(r->lodPriority(), 11u);
    EXPECT_EQ(man.stats.priorityChanges, 1u);

    man.UpdateNodeCameraRecord(child, 3, 0, 255, 12);  // a move to 255 only unlinks
    EXPECT_EQ(ListNodes(man, 8).size(), 0u);
    EXPECT_EQ(man.GetNodeCameraRecord(child, 3), r);
    EXPECT_EQ(r->listId(), 255u);
    man.UpdateNodeCameraRecord(child, 3, 0, 254, 12);
    EXPECT_EQ(ListNodes(man, 254), std::vector<_RendYQVVGraphNode*>{child});

    // Action 2 drops the camera bit, the table entry and the list link together; the list id 5
    // passed with it is not used to relist the node.
    man.UpdateNodeCameraRecord(child, 3, 2, 5, 5);  // collapse
    EXPECT_EQ(child->belongsToCamMask, 0u);
    EXPECT_EQ(man.GetNodeCameraRecord(child, 3), nullptr);
    EXPECT_TRUE(ListNodes(man, 254).empty());
    EXPECT_EQ(man.GetNodeCameraRecord(root, 63), nullptr);
    EXPECT_EQ(man.GetNodeCameraRecord(root, 64), nullptr);
}

TEST(NodeGraph, ExhaustedPoolsLeaveNoOrphanRecord) {
    _NodeMan man;
    _RendYQVVGraphNode* n = man.AllocNode();
    man.recordPool.failNextGrowth = true;
    man.UpdateNodeCameraRecord(n, 1, 0, 3, 3);
    EXPECT_EQ(n->belongsToCamMask, 2u);  // the bit stays; the next frame retries
    EXPECT_EQ(man.GetNodeCameraRecord(n, 1), nullptr);
    // This time a record can be had but its table entry cannot. The record must not stay in list
    // 3, since nothing could find it by node.
    man.entryPool.failNextGrowth = true;
    man.UpdateNodeCameraRecord(n, 1, 0, 3, 3);
    EXPECT_EQ(man.GetNodeCameraRecord(n, 1), nullptr);
    EXPECT_TRUE(ListNodes(man, 3).empty());
    // Each flag spoils one growth only, so the third call succeeds. The camera bit has been set
    // since the first call, so the retry has to depend on the missing record, not on the bit.
    man.UpdateNodeCameraRecord(n, 1, 0, 3, 3);
    EXPECT_NE(man.GetNodeCameraRecord(n, 1), nullptr);
    EXPECT_EQ(ListNodes(man, 3).size(), 1u);
}

TEST(NodeGraph, HashTableGrowsAndShrinks) {
    _NodeMan man;
    std::vector<_RendYQVVGraphNode*> nodes;
    for (int i = 0; i < 120; ++i) nodes.push_back(man.AllocNode());
    const auto& table = man.Table(0);
    EXPECT_EQ(table.BucketCount(), 0u);
    // 24 records in 32 buckets is exactly three quarters full and still allowed. The 25th doubles
    // the table to 64, which in turn holds 48 before it goes to 128.
    for (int i = 0; i < 24; ++i) ASSERT_EQ(man.AddNodeCameraRecord(nodes[static_cast<std::size_t>(i)], 0, 4, 4), 0);
    EXPECT_EQ(table.BucketCount(), 32u);
    ASSERT_EQ(man.AddNodeCameraRecord(nodes[24], 0, 4, 4), 0);  // the 25th
    EXPECT_EQ(table.BucketCount(), 64u);
    for (int i = 25; i < 60; ++i) ASSERT_EQ(man.AddNodeCameraRecord(nodes[static_cast<std::size_t>(i)], 0, 4, 4), 0);
    EXPECT_EQ(table.BucketCount(), 128u);
    // The table has been rebuilt twice by now, and every record must still be found in its new
    // bucket.
    for (int i = 0; i < 60; ++i) EXPECT_NE(man.GetNodeCameraRecord(nodes[static_cast<std::size_t>(i)], 0), nullptr);
    for (int i = 0; i < 22; ++i) man.RemoveNodeCameraRecord(man.GetNodeCameraRecord(nodes[static_cast<std::size_t>(i)], 0));
    EXPECT_EQ(table.Count(), 38);
    EXPECT_EQ(table.BucketCount(), 128u);
    // At 128 buckets, 38 records keep the size and 37 halve it. The 37 are well below the 48 that
    // 64 buckets hold, so a few adds do not make it grow again at once.
    man.RemoveNodeCameraRecord(man.GetNodeCameraRecord(nodes[22], 0));  // leaves 37
    EXPECT_EQ(table.BucketCount(), 64u);
    for (int i = 23; i < 59; ++i) man.RemoveNodeCameraRecord(man.GetNodeCameraRecord(nodes[static_cast<std::size_t>(i)], 0));
    EXPECT_EQ(table.BucketCount(), 64u);  // only shrinks when empty
    EXPECT_NE(man.GetNodeCameraRecord(nodes[59], 0), nullptr);
    man.RemoveNodeCameraRecord(man.GetNodeCameraRecord(nodes[59], 0));
    EXPECT_EQ(table.BucketCount(), 0u);
    EXPECT_TRUE(ListNodes(man, 4).empty());
}

TEST(NodeGraph, ResetReturnsEverything) {
    _NodeMan man;
    _RendYQVVGraphNode* a = man.AllocNode();
    _RendYQVVGraphNode* b = man.AllocNode();
    man.AddNodeCameraRecord(a, 0, 9, 9);
    man.AddNodeCameraRecord(b, 5, 9, 9);
    b->parent = a;
    // Puts the parent in camera 5; without this bit the update of b below would be ignored.
    a->belongsToCamMask = 1u << 5;
    man.UpdateNodeCameraRecord(b, 5, 0, 255, 1);  // unlisted, reachable only by its entry
    man.Reset();
    EXPECT_EQ(man.nodeCounter, -1);
    EXPECT_EQ(man.ListHead(9), nullptr);
    EXPECT_EQ(man.Table(5).BucketCount(), 0u);
    EXPECT_EQ(man.GetNodeCameraRecord(a, 0), nullptr);
    // Both records went back: two takes need no growth.
    man.recordPool.failNextGrowth = true;
    EXPECT_EQ(man.AddNodeCameraRecord(a, 0, 1, 1), 0);
    EXPECT_EQ(man.AddNodeCameraRecord(b, 0, 1, 1), 0);
}

TEST(NodeGraph, CamerasWithRecordsFollowTheTables) {
    _NodeMan man;
    _RendYQVVGraphNode* a = man.AllocNode();
    _RendYQVVGraphNode* b = man.AllocNode();
    EXPECT_EQ(man.CamerasWithRecords(), 0u);
    ASSERT_EQ(man.AddNodeCameraRecord(a, 3, 9, 9), 0);
    ASSERT_EQ(man.AddNodeCameraRecord(b, 3, 9, 9), 0);
    // Camera 63 uses the top bit, so the mask has to be built with 64-bit shifts.
    ASSERT_EQ(man.AddNodeCameraRecord(a, 63, 9, 9), 0);
    EXPECT_EQ(man.AddNodeCameraRecord(b, 40, 255, 9), -1);  // refused: no bit
    EXPECT_EQ(man.CamerasWithRecords(), (std::uint64_t{1} << 3) | (std::uint64_t{1} << 63));
    man.RemoveNodeCameraRecord(man.GetNodeCameraRecord(a, 3));
    EXPECT_EQ(man.CamerasWithRecords(), (std::uint64_t{1} << 3) | (std::uint64_t{1} << 63));  // b's is left
    // A camera's bit goes with its last record, not with the first one removed.
    man.RemoveNodeCameraRecord(man.GetNodeCameraRecord(b, 3));
    EXPECT_EQ(man.CamerasWithRecords(), std::uint64_t{1} << 63);
    man.Reset();
    EXPECT_EQ(man.CamerasWithRecords(), 0u);
}

}  // namespace
