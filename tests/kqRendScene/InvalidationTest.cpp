// Invalidation of nodes by edit boxes and capsules: margins, faces, masks, roles and
// refused regions.
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "support/LegacyLogCapture.h"

#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace YQRendVolume;
using legacy_test::LegacyLogCapture;

class Invalidation : public ::testing::Test {
protected:
    void SetUp() override {
        r.Init(&rv, nullptr);
        r.streaming.server = 1;
        source = r.CreateSource();
        r.GetSource(source)->coderIndex = 3;
        entity = r.CreateEntity(source, 12);  // roots of 4096 units around 0
        Reset();
    }
    // Every root holds data again; root (0, 0, 0) has an empty octant 7.
    void Reset() {
        for (RootCell& c : r.GetEntity(entity)->rootCells->cells) c.node->setStatus(NODE_STATUS_DATA);
        Root()->setOctEmpty(1u << 7);
    }
    _RendYQVVGraphNode* Root() { return r.GetEntity(entity)->rootCells->cells[RootCellIndex(0, 0, 0, 12)].node; }
    int Invalidated() {
        int n = 0;
        for (const RootCell& c : r.GetEntity(entity)->rootCells->cells)
            n += c.node->status() == NODE_STATUS_INVALIDATED;
        return n;
    }
    RendVars rv;
    _YQVVRenderer r;
    std::int32_t source = -1, entity = -1;
    const std::uint64_t coders[2] = {0, 1u << 3};
};

TEST_F(Invalidation, BoxesMarginsAndFaces) {
    const struct {
        const char* what;
        AABBi box;
        std::int32_t margin;
        int invalidated;
        bool rootHit;
    } cases[] = {
        {"inside one root", AABBi::Make(100, 100, 100, 200, 200, 200), 0, 1, true},
        {"touching the face at 4096: no overlap", AABBi::Make(4096, 100, 100, 4200, 200, 200), 0, 1, false},
        {"within the margin of the root", AABBi::Make(4096 + 50, 100, 100, 4200, 200, 200), 1, 2, true},
        {"beyond every margin", AABBi::Make(4096 + 500, 100, 100, 4700, 200, 200), 1, 1, false},
        {"across four roots", AABBi::Make(-10, -10, 100, 10, 10, 200), 0, 4, true},
    };
    for (const auto& c : cases) {
        Reset();
        r.InvalidateData(c.box, c.margin, coders, 3, true);
        EXPECT_EQ(Invalidated(), c.invalidated) << c.what;
        EXPECT_EQ(Root()->status() == NODE_STATUS_INVALIDATED, c.rootHit) << c.what;
    }
    // A box in the empty octant withdraws its empty bit.
    Reset();
    r.InvalidateData(AABBi::Make(3000, 3000, 3000, 3100, 3100, 3100), 0, coders, 3, true);
    EXPECT_EQ(Root()->oct_empty(), 0u);
    Reset();
    r.InvalidateData(AABBi::Make(3000, 3000, 3000, 3100, 3100, 3100), 0, coders, 1, true);
    EXPECT_EQ(Root()->oct_empty(), 1u << 7);  // without flag bit 1 the mark stays
}

// An edit inside an octant the clients know as empty withdraws that child's key from
// every client: the child of root (0, 0, 0) (SDP 12, mSDP -1) in octant 7 is the node at
// (1, 1, 1) of mSDP -2.
TEST_F(Invalidation, AnEmptyOctantIsWithdrawnFromEveryClient) {
    const std::int32_t slots[2] = {1, 2};
    const std::int64_t ids[2] = {41, 42};
    r.OpenClientSlots(slots, ids, 2, nullptr);
    RASTKey child;
    child.pos[0] = child.pos[1] = child.pos[2] = 1;
    child.pos.level = -2;
    child.pos.entityId = std::uint16_t(entity);
    child.start = 0;
    child.end = 1;
    r.streaming.slots[1].emptyMarks.Add(child);
    const auto withdrawals = [&](int slot) {
        int n = 0;
        for (const ClientSyncAction& a : r.streaming.slots[slot].actions)
            n += a.kind == kActionWithdrawRast && a.rast == child;
        return n;
    };
    for (int slot : slots) r.streaming.slots[slot].actions.clear();
    r.InvalidateData(AABBi::Make(3000, 3000, 3000, 3100, 3100, 3100), 0, coders, 3, true);
    for (int slot : slots) EXPECT_EQ(withdrawals(slot), 1) << slot;
    EXPECT_FALSE(r.streaming.slots[1].emptyMarks.Contains(child));
    EXPECT_EQ(Root()->oct_empty(), 0u);

    // Without flag bit 1 the octant and the clients' marks stay.
    Reset();
    r.streaming.slots[1].emptyMarks.Add(child);
    for (int slot : slots) r.streaming.slots[slot].actions.clear();
    r.InvalidateData(AABBi::Make(3000, 3000, 3000, 3100, 3100, 3100), 0, coders, 1, true);
    for (int slot : slots) EXPECT_EQ(withdrawals(slot), 0) << slot;
    EXPECT_TRUE(r.streaming.slots[1].emptyMarks.Contains(child));
}

// An invalidated node's key is withdrawn from every client, also from one the server
// never recorded as holding its data, and each client is told once.
TEST_F(Invalidation, AnInvalidatedNodeIsWithdrawnFromEveryClientOnce) {
    const std::int32_t slots[3] = {1, 2, 5};
    const std::int64_t ids[3] = {41, 42, 45};
    r.OpenClientSlots(slots, ids, 3, nullptr);
    _RendYQVVGraphNode* root = Root();
    root->setOctEmpty(0);
    root->streamedToCamMask = 1u << 1;  // only slot 1 was sent the root's data
    const RASTKey rootKey = NodeKey(*root);
    for (int slot : slots) r.streaming.slots[slot].actions.clear();
    r.InvalidateData(AABBi::Make(100, 100, 100, 200, 200, 200), 0, coders, 3, true);
    ASSERT_EQ(root->status(), NODE_STATUS_INVALIDATED);
    for (int slot : slots) {
        int withdrawals = 0;
        for (const ClientSyncAction& a : r.streaming.slots[slot].actions)
            withdrawals += a.kind == kActionWithdrawRast && a.rast == rootKey;
        EXPECT_EQ(withdrawals, 1) << slot;
    }
    EXPECT_EQ(root->streamedToCamMask, 0u);
}

// Freeing a subtree on a server tells the clients: a node whose data a client was sent is
// withdrawn there, and a child octant's empty mark that a client holds is removed.
TEST_F(Invalidation, ACleanedSubtreeIsWithdrawnFromItsClients) {
    const std::int32_t slots[2] = {1, 2};
    const std::int64_t ids[2] = {41, 42};
    r.OpenClientSlots(slots, ids, 2, nullptr);
    _RendYQVVGraphNode* root = Root();
    root->streamedToCamMask = 1u << 1;  // only slot 1 has the root's data
    const RASTKey rootKey = NodeKey(*root);
    RASTKey child = rootKey;
    child.pos[0] = child.pos[1] = child.pos[2] = 1;  // octant 7 of root (0, 0, 0)
    child.pos.level = std::int8_t(rootKey.pos.level - 1);
    r.streaming.slots[2].emptyMarks.Add(child);
    for (int slot : slots) r.streaming.slots[slot].actions.clear();
    const auto count = [&](int slot, std::int32_t kind, const RASTKey& k) {
        int n = 0;
        for (const ClientSyncAction& a : r.streaming.slots[slot].actions) n += a.kind == kind && a.rast == k;
        return n;
    };
    RootCell& cell = r.GetEntity(entity)->rootCells->cells[RootCellIndex(0, 0, 0, 12)];
    r._CleanupNode(root, true, true, &cell);
    EXPECT_EQ(cell.node, nullptr);
    EXPECT_EQ(count(1, kActionWithdrawRast, rootKey), 1);
    EXPECT_EQ(count(2, kActionWithdrawRast, rootKey), 0);  // never sent there
    EXPECT_EQ(count(2, kActionRemoveEmptyMark, child), 1);
    EXPECT_FALSE(r.streaming.slots[2].emptyMarks.Contains(child));
}

// The scan frees an empty child right after telling the clients it is empty: the mark
// stays with them, since the parent keeps the octant empty and never makes the child again.
TEST_F(Invalidation, AFreedEmptyChildKeepsItsEmptyMark) {
    const std::int32_t slot = 1;
    const std::int64_t id = 41;
    r.OpenClientSlots(&slot, &id, 1, nullptr);
    _RendYQVVGraphNode* root = Root();
    _RendYQVVGraphNode* c = r._AllocNode();
    ASSERT_NE(c, nullptr);
    c->entityId = root->entityId;
    c->parent = root;
    c->setSdp(root->sdp() - 1);
    for (int a = 0; a < 3; ++a) c->pos[a] = root->pos[a] + (1 << (root->sdp() - 1));  // octant 7
    c->setStatus(NODE_STATUS_EMPTY);
    root->children[7] = c;
    root->setOctEmpty(1u << 7);
    const RASTKey key = NodeKey(*c);
    r.streaming.slots[slot].emptyMarks.Add(key);
    r.streaming.slots[slot].actions.clear();
    r._CleanupNode(c, true, false, nullptr);
    EXPECT_EQ(root->children[7], nullptr);
    EXPECT_TRUE(r.streaming.slots[slot].emptyMarks.Contains(key));
    EXPECT_TRUE(r.streaming.slots[slot].actions.empty());
    r._FreeReleasedNodes();
}

TEST_F(Invalidation, RolesMasksAndRefusedRegions) {
    const AABBi inside = AABBi::Make(100, 100, 100, 200, 200, 200);
    const std::uint64_t otherCoder[2] = {~std::uint64_t{0}, 1u << 4};
    r.InvalidateData(inside, 0, otherCoder, 3, true);
    EXPECT_EQ(Invalidated(), 0);

    r.streaming.server = 0;
    r.streaming.client = 1;
    r.InvalidateData(inside, 0, coders, 3, true);
    EXPECT_EQ(Invalidated(), 0);
    r.streaming.server = 1;

    LegacyLogCapture cap;
    for (int i = 0; i < 2; ++i) r.InvalidateData(AABBi::Make(200, 0, 0, 100, 10, 10), 0, coders, 3, true);
    EXPECT_EQ(cap.TextInColour(TLogColor::LightYellow),
              "Warning: _YQVVRenderer::InvalidateData: Inverted box ignored.\n");
    Capsule bad;
    bad.o = yq::Vec3f(100.0f, 100.0f, 100.0f);
    bad.r = yq::Vec3f(1.0f, 0.0f, 0.0f);
    bad.length = NAN;
    bad.radius = 10.0f;
    r.InvalidateDataCapsule(bad, 0, coders, 3, true);
    EXPECT_EQ(Invalidated(), 0);
    EXPECT_NE(cap.Text().find("Capsule with non-finite values ignored"), std::string::npos);

    // A capsule near the origin reaches the eight roots around it.
    Capsule c = bad;
    c.o = yq::Vec3f(0.0f, 0.0f, 0.0f);
    c.length = 0.0f;
    r.InvalidateDataCapsule(c, 0, coders, 3, true);
    EXPECT_EQ(Invalidated(), 8);
    // Boxes at the edge of the integer range neither wrap nor widen past it.
    Reset();
    r.InvalidateData(AABBi::Make(INT32_MAX - 10, INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX, INT32_MAX), 2,
                     coders, 3, true);
    EXPECT_EQ(Invalidated(), 0);
}

}  // namespace

namespace {

struct BoxDrawer final : YQRendVolume::DebugDraw {
    int boxes = 0;
    std::int32_t lastDuration = 0;
    void OrientedBox(const EdgeBox&, std::int32_t duration) override {
        ++boxes;
        lastDuration = duration;
    }
};

// The change detector takes its developer settings at the start of every
// invalidation pass and prints its two statistics lines at its end when asked.
TEST_F(Invalidation, ChangeDetectorFollowsItsDeveloperSettings) {
    const AABBi inside = AABBi::Make(100, 100, 100, 200, 200, 200);
    const struct {
        const char* what;
        bool set;
        float enable, print;
        std::uint8_t enabled;
        bool lines;
    } cases[] = {
        {"settings never written: enabled, quiet", false, 0, 0, 1, false},
        {"statistics asked for", true, 1, 1, 1, true},
        {"disabled", true, 0, 0, 0, false},
        {"disabled, statistics still printed", true, 0, 1, 0, true},
        {"enabled again, quiet", true, 1, 0, 1, false},
    };
    yq::YQLog& settings = yq::YQLog::Get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.set) {
            settings.SetValue("Dev/RA/EnableRAChangeDetector", c.enable);
            settings.SetValue("Dev/RA/PrintRAChangeDetectorStats", c.print);
        }
        yq::test::LogCapture log;
        LegacyLogCapture legacy;
        Reset();
        r.InvalidateData(inside, 0, coders, 3, true);
        ASSERT_NE(r.changeDetector, nullptr);
        EXPECT_EQ(r.changeDetector->enabled, c.enabled);
        EXPECT_EQ(r.changeDetector->stats.print, c.lines);
        EXPECT_EQ(log.Contains("info|Stats 1: totalEfficiency "), c.lines) << log.Text();
        EXPECT_EQ(log.Contains("info|Stats 2: fullyTestedRaCnt "), c.lines) << log.Text();
    }
    settings.SetValue("Dev/RA/EnableRAChangeDetector", 1);
    settings.SetValue("Dev/RA/PrintRAChangeDetectorStats", 0);
}

TEST_F(Invalidation, NegligibleEditsDebugBoxesAndStatistics) {
    const AABBi inside = AABBi::Make(100, 100, 100, 200, 200, 200);
    r.frameInfo.frameIndex = 10;  // statistics are skipped between frame 2 and the end frame, noted once
    {
        LegacyLogCapture cap;
        r.InvalidateData(inside, 0, coders, 3, true);
        r.InvalidateData(inside, 0, coders, 3, true);
        EXPECT_EQ(cap.Text(), "Skipping debug Entity node hierarchy stats for frames (2,18921600000)\n");
    }
    Reset();
    // A database-bound entity whose edit the change detector finds negligible keeps its data.
    r.GetEntity(entity)->db_segm_ptr.collection = 2;
    int asked = 0;
    r.negligibleChange = [&](const _RendYQVVGraphNode&, const AABBi& local) {
        ++asked;
        EXPECT_EQ(local, AABBi::Make(100, 100, 100, 200, 200, 200));
        return 1;
    };
    r.InvalidateData(inside, 0, coders, 3, true);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Invalidated(), 0);
    r.negligibleChange = [](const _RendYQVVGraphNode&, const AABBi&) { return -1; };  // not judged
    r.InvalidateData(inside, 0, coders, 3, true);
    EXPECT_EQ(Invalidated(), 1);
    r.GetEntity(entity)->db_segm_ptr.collection = -1;

    // Boxes of invalidated nodes are drawn when asked.
    auto drawer = std::make_unique<BoxDrawer>();
    BoxDrawer* d = drawer.get();
    r.debugDraw = std::move(drawer);
    Reset();
    r.InvalidateData(inside, 0, coders, 3, true);
    EXPECT_EQ(d->boxes, 0);
    r.debugDrawFlags = 4;
    Reset();
    r.InvalidateData(inside, 0, coders, 3, true);
    EXPECT_EQ(d->boxes, 1);
    EXPECT_EQ(d->lastDuration, 300);

    // Statistics print in frames before 2 (once per frame) and are skipped in between.
    const struct {
        std::int64_t frame;
        int calls;
        bool printed;
    } frames[] = {{-1, 1, true}, {0, 2, true}, {1, 1, true}, {2, 1, false}, {5, 1, false}};
    for (const auto& f : frames) {
        r.frameInfo.frameIndex = f.frame;
        LegacyLogCapture cap;
        for (int i = 0; i < f.calls; ++i) r.InvalidateData(inside, 0, coders, 3, true);
        const std::string text = cap.Text();
        const std::string head = "Frm " + std::to_string(f.frame) + " Entity #" + std::to_string(entity) +
                                 " node hierarchy stats after invalidate:\n  Node stats - totals:\n      nodeC:          512\n";
        const std::size_t at = text.find(head);
        EXPECT_EQ(at != std::string::npos, f.printed) << f.frame << text;
        if (at != std::string::npos) {
            EXPECT_EQ(text.find(head, at + 1), std::string::npos) << f.frame;
        }
    }
}

}  // namespace
