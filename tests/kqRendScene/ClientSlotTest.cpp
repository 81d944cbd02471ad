/*
 * Checks the life of a renderer's client slots: opening and closing them, the actions queued on
 * them, the player bubbles received for them and the render modes taken from a server. A slot's
 * number is also its camera's number and its bit in the 64-bit masks kept by cameras, entities,
 * sources and graph nodes. Opening fills the slot record and sets the camera bits; closing has to
 * undo this everywhere, so that a later client in the same slot inherits nothing. The tests drive
 * one renderer through a shared fixture and compare records, masks and captured log text.
 */
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "../Core/File/LogCapture.h"
#include "kq_t/TLogStream.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace YQRendVolume;
using LodPriorityBubbleSystem::PlayerBubble;

// Gives each test a fresh renderer with its own settings. Members are destroyed in reverse order,
// so rv, whose address Init receives, and the log capture both outlive the renderer.
class SlotFixture : public ::testing::Test {
protected:
    // Up for the whole test, before the renderer is made and until it is gone.
    legacy_test::LegacyLogCapture legacy;

    void SetUp() override {
        r.Init(&rv, nullptr);
        legacy.Clear();  // the entity size line of Init
    }
    // Passes a single slot without a camera, so the renderer falls back to its local view
    // settings.
    void Open(std::int32_t slot, std::int64_t id) { r.OpenClientSlots(&slot, &id, 1, nullptr); }
    void Close(std::int32_t slot) { r.CloseClientSlots(&slot, 1); }

    RendVars rv;
    _YQVVRenderer r;
};

// --- slot records -----------------------------------------------------------------

TEST_F(SlotFixture, OpenTakesLimitsOrDefaultsAndDropsPendingState) {
    struct Case {
        const std::int32_t* limits;
        std::int32_t min, max;
    };
    const std::int32_t given[2] = {100, 500};
    // Without limits a bare slot record takes 40 and 10000. Opening through the renderer is
    // different: there the renderer's defaultSlotLimits apply.
    for (const Case& c : {Case{nullptr, 40, 10000}, Case{given, 100, 500}}) {
        ClientSlot s;
        // Everything set from here to the call of Open is leftover state. Open must clear it by
        // itself and cannot count on a Close having come first.
        s.actions.push_back(ClientSyncAction{.kind = 3, .index = 1});
        s.emptyMarks.Add(RASTKey{});
        s.counter = 9;
        s.SetFlowState(3, 0.25f, 4096);
        s.Open(77, c.limits);
        EXPECT_EQ(s.clientId, 77);
        EXPECT_EQ(s.minRasts, c.min);
        EXPECT_EQ(s.maxRasts, c.max);
        EXPECT_TRUE(s.actions.empty());
        EXPECT_TRUE(s.emptyMarks.Empty());
        EXPECT_EQ(s.emptyMarks.BucketCount(), 0u);  // buckets come with the first key
        EXPECT_EQ(s.emptyMarks.GrowThreshold(), 1);
        EXPECT_EQ(s.counter, 0);
        EXPECT_EQ(s.streamState, 0);
        EXPECT_EQ(s.flowFactor, 1.0f);
    }
}

TEST_F(SlotFixture, CloseAndResetFreeTablesAndForgetTheClient) {
    ClientSlot s;
    s.Open(5, nullptr);
    s.nosurfMarks.Add(RASTKey{});
    s.actions.push_back(ClientSyncAction{.kind = 0});
    s.Close();
    EXPECT_EQ(s.clientId, -1);
    // A slot with client id -1 belongs to nobody and so has no stream.
    EXPECT_FALSE(s.HasStream());
    EXPECT_TRUE(s.actions.empty());
    EXPECT_EQ(s.nosurfMarks.Count(), 0);
    s.Open(6, nullptr);
    s.actions.push_back(ClientSyncAction{.kind = 0});
    s.Reset();
    // Reset goes further than Close: the storage of the action list is released and not just
    // emptied, and the limits drop to 0.
    EXPECT_EQ(s.actions.capacity(), 0u);
    EXPECT_EQ(s.minRasts, 0);
    EXPECT_EQ(s.maxRasts, 0);
    EXPECT_EQ(s.clientId, -1);
}

// --- opening and closing through the renderer --------------------------------------

TEST_F(SlotFixture, OpeningSetsMasksCameraAndDefaultLimits) {
    // Values unlike the record's own 40 and 10000, so the check below shows which defaults were
    // used.
    r.defaultSlotLimits[0] = 12;
    r.defaultSlotLimits[1] = 34;
    const std::int32_t slots[2] = {3, 9};
    const std::int64_t ids[2] = {1001, 1002};
    r.OpenClientSlots(slots, ids, 2, nullptr);
    // Ids and slots are paired by position, and each slot sets its own bit: slots 3 and 9 give 8 +
    // 512 = 520.
    EXPECT_EQ(r.cameras.active_cam_mask, (1ull << 3) | (1ull << 9));
    EXPECT_EQ(r.cameras.newClientMask, (1ull << 3) | (1ull << 9));
    EXPECT_EQ(r.streaming.slots[9].clientId, 1002);
    EXPECT_EQ(r.streaming.slots[3].minRasts, 12);
    EXPECT_EQ(r.streaming.slots[3].maxRasts, 34);
    // No camera given: the local view settings with their fall-backs.
    EXPECT_EQ(r.cameras.cam[3].viewport[0], 320);
    EXPECT_EQ(r.cameras.cam[3].viewport[1], 200);
    EXPECT_NE(r.cameras.cam[3].state & 1u, 0u);

    CameraRecord cam;
    cam.lodFactor = 123.0f;
    const std::int32_t s = 4;
    const std::int64_t id = 1003;
    r.OpenClientSlots(&s, &id, 1, &cam);
    EXPECT_EQ(r.cameras.cam[4].lodFactor, 123.0f);

    // A count of 0 or a slot outside 0..63 opens nothing.
    const std::int32_t bad = 64;
    // The masks have 64 bits, so slot 64 has no bit, and shifting by 64 would be undefined. The
    // slot must be refused before any mask is touched.
    r.OpenClientSlots(&bad, &id, 1, nullptr);
    r.OpenClientSlots(&s, &id, 0, nullptr);
    EXPECT_EQ(r.cameras.active_cam_mask, (1ull << 3) | (1ull << 9) | (1ull << 4));
}

TEST_F(SlotFixture, ClosingResendsEverythingToTheNextClient) {
    const std::int32_t src = r.CreateSource();
    const std::int32_t id = r.CreateEntity(src, -1);
    _Entity* e = r.GetEntity(id);
    _Source* s = r.GetSource(src);
    ASSERT_TRUE(e && s);
    Open(2, 500);
    Open(5, 501);
    // Both clients have been sent everything.
    e->infoPendingClients = e->transformPendingClients = e->dynamicsPendingClients = 0;
    s->sourceInfoPendingClients = 0;
    r.playerBubbles[2].count = 1;
    r.streaming.slots[2].emptyMarks.Add(RASTKey{});

    Close(2);
    // Only bit 2 comes back. If bit 5 were set too, the client still connected would be sent
    // everything again.
    EXPECT_EQ(e->infoPendingClients, 1ull << 2);
    EXPECT_EQ(e->transformPendingClients, 1ull << 2);
    EXPECT_EQ(e->dynamicsPendingClients, 1ull << 2);
    EXPECT_EQ(s->sourceInfoPendingClients, 1ull << 2);
    EXPECT_EQ(r.cameras.active_cam_mask, 1ull << 5);
    EXPECT_EQ(r.streaming.slots[2].clientId, -1);
    EXPECT_TRUE(r.streaming.slots[2].emptyMarks.Empty());
    EXPECT_EQ(r.playerBubbles[2].count, 0);

    // Another client in the same slot starts with nothing told.
    Open(2, 600);
    EXPECT_EQ(r.streaming.slots[2].clientId, 600);
    EXPECT_TRUE(r.streaming.slots[2].emptyMarks.Empty());
    // Opening must not clear the pending bits raised by the close; they are what makes the new
    // client receive the entity.
    EXPECT_NE(e->infoPendingClients & (1ull << 2), 0u);
}

TEST_F(SlotFixture, ClosingClearsTheSlotFromEveryNodeOfTheGraph) {
    const std::int32_t src = r.CreateSource();
    const std::int32_t range[2] = {-4, -2};
    r.SetSource(src, 1, nullptr, range, false, AABBi::Empty());
    const std::int32_t id = r.CreateEntity(src, 12);
    _Entity* e = r.GetEntity(id);
    ASSERT_TRUE(e && e->rootCells);
    Open(1, 10);
    Open(2, 11);
    _RendYQVVGraphNode* root = nullptr;
    // Needs the entity to have at least one root cell with a node; if several have one, the last
    // is used.
    for (RootCell& c : e->rootCells->cells)
        if (c.node) root = c.node;
    ASSERT_NE(root, nullptr);
    _RendYQVVGraphNode* child = r.node_man.AllocNode();
    ASSERT_NE(child, nullptr);
    // The child is linked by hand in both directions. The close reaches it through the root's
    // children, so without that link its masks would stay as they were.
    child->entityId = id;
    child->parent = root;
    root->children[0] = child;

    // Only camera 2 wanted the child refined; both want the root.
    const std::uint64_t both = 0b110;
    // The masks describe cameras 1 and 2, bits 0b110. For the child, camera 2 wants a split and
    // camera 1 finds it far away, so removing camera 2 changes the summary flags as well as the
    // bits.
    root->belongsToCamMask = both;
    child->belongsToCamMask = both;
    child->splitCamMask = 1ull << 2;
    child->farCamMask = 1ull << 1;
    child->outsideFrustumCamMask = both;
    child->streamedToCamMask = both;
    child->SetFlag(_RendYQVVGraphNode::kTooLrgForSome, true);
    ASSERT_EQ(r.node_man.AddNodeCameraRecord(child, 2, 5, 5), 0);
    ASSERT_EQ(r.node_man.AddNodeCameraRecord(child, 1, 5, 5), 0);

    Close(2);
    EXPECT_EQ(root->belongsToCamMask, 1ull << 1);
    EXPECT_EQ(child->belongsToCamMask, 1ull << 1);
    EXPECT_EQ(child->splitCamMask, 0u);
    EXPECT_EQ(child->streamedToCamMask, 1ull << 1);
    // The flags sum up the masks and must be worked out again once the bit is gone. Camera 1
    // remains, 0b010: no split is wanted, so too large for some ends; the far mask equals the
    // remaining cameras, so too small for all holds; the same goes for outside the frustum.
    EXPECT_FALSE(child->Flag(_RendYQVVGraphNode::kTooLrgForSome));
    EXPECT_TRUE(child->Flag(_RendYQVVGraphNode::kTooSmallForAll));
    EXPECT_TRUE(child->Flag(_RendYQVVGraphNode::kOutOfAllFrust));
    // The node's per-camera record has to go with the bit, or the next client in slot 2 would
    // start with the old client's record.
    EXPECT_EQ(r.node_man.GetNodeCameraRecord(child, 2), nullptr);
    EXPECT_NE(r.node_man.GetNodeCameraRecord(child, 1), nullptr);
}

// The entity's view of a closed camera goes with the slot: the next client's first scan
// starts from a zeroed record, while the other cameras' records stay as they were.
TEST_F(SlotFixture, ClosingZeroesTheEntitysRecordOfTheClosedCamera) {
    const std::int32_t src = r.CreateSource();
    const std::int32_t range[2] = {-4, -2};
    r.SetSource(src, 1, nullptr, range, false, AABBi::Empty());
    const std::int32_t id = r.CreateEntity(src, 12);
    _Entity* e = r.GetEntity(id);
    ASSERT_TRUE(e && e->rootCells);
    // Makes sure the entity has real bounds, so the test does not run on an empty one.
    ASSERT_FALSE(e->rootAabb.IsEmpty());
    Open(1, 10);
    Open(2, 11);
    for (const int c : {1, 2}) {
        // Both records get nonzero values throughout, with x positions 100 and 200, so a field
        // missed by the clearing, or the wrong record being cleared, is noticed.
        EntityCameraRecord& k = e->rootCells->cams[c];
        k.position[0] = 100 * c;
        k.position[2] = -7;
        k.viewDir = yq::Vec3f(0.0f, 0.0f, 1.0f);
        k.planes[3] = yq::Vec4f(1.0f, 0.0f, 0.0f, 5.0f);
        k.sphereCentre[1] = 40;
        k.sphereRadius = 9;
        k.transformed = 1;
        k.valid = 1;
    }

    Close(2);
    const EntityCameraRecord& closed = e->rootCells->cams[2];
    EXPECT_EQ(closed.valid, 0);
    EXPECT_EQ(closed.transformed, 0);
    EXPECT_EQ(closed.position[0], 0);
    EXPECT_EQ(closed.position[2], 0);
    EXPECT_EQ(closed.viewDir.z, 0.0f);
    EXPECT_EQ(closed.planes[3].w, 0.0f);
    EXPECT_EQ(closed.sphereCentre[1], 0);
    EXPECT_EQ(closed.sphereRadius, 0);
    // Camera 1's values show that the clearing is limited to the closed slot and does not wipe the
    // whole array.
    const EntityCameraRecord& kept = e->rootCells->cams[1];
    EXPECT_EQ(kept.valid, 1);
    EXPECT_EQ(kept.position[0], 100);
    EXPECT_EQ(kept.sphereRadius, 9);
    EXPECT_EQ(kept.planes[3].w, 5.0f);
}

// --- actions, idle test and frame completion ---------------------------------------

TEST_F(SlotFixture, SlotActionsIdleTestAndFrameCompletion) {
    const std::int32_t pos[3] = {1, -2, 3};
    EXPECT_EQ(r.QueueSlotAction(64, 0, pos, 0, 0, nullptr), -1);
    EXPECT_EQ(r.QueueSlotAction(-1, 0, pos, 0, 0, nullptr), -1);
    const int payload = 7;
    // The entity id is stored in 16 bits. Cutting 70000 down to them would give 4464, which could
    // be another entity's id, so an id that does not fit becomes 0xffff.
    ASSERT_EQ(r.QueueSlotAction(6, kActionRenderAtom, pos, -3, 70000, &payload), 0);
    const ClientSyncAction& a = r.streaming.slots[6].actions.back();
    EXPECT_EQ(a.rast.pos[1], -2);
    EXPECT_EQ(a.rast.pos.level, -3);
    EXPECT_EQ(a.rast.pos.entityId, 0xffff);  // no such entity id on the wire
    // The action keeps the caller's pointer and not a copy, so the data has to stay alive as long
    // as the action is queued.
    EXPECT_EQ(a.data, &payload);
    r.streaming.slots[6].actions.clear();

    EXPECT_TRUE(r.AllClientsIdle());  // no slots
    Open(0, 1);
    Open(1, 2);
    const std::int32_t own = 2;
    const std::int64_t ownId = kOwnCameraClientId;
    // The renderer's own camera takes a slot and a mask bit but has no stream. It must not hold up
    // the idle test or receive actions.
    r.OpenClientSlots(&own, &ownId, 1, nullptr);  // a camera without a stream
    EXPECT_FALSE(r.AllClientsIdle());
    r.streaming.slots[0].SetFlowState(3, 1.0f, 0);
    // Slot 0 is now idle and slot 1 is not; one busy client is enough for the answer to be false.
    EXPECT_FALSE(r.AllClientsIdle());

    // Frame completion: server only, flag set, slots with a stream that are not idle.
    r.QueueFrameCompletion(true);
    // Slot 1 is the one to watch, as it has a stream and is busy. It stays empty until both the
    // server flag and the argument are set.
    EXPECT_TRUE(r.streaming.slots[1].actions.empty());  // not a server yet
    r.streaming.server = 1;
    r.QueueFrameCompletion(false);
    EXPECT_TRUE(r.streaming.slots[1].actions.empty());
    r.QueueFrameCompletion(true);
    EXPECT_TRUE(r.streaming.slots[0].actions.empty());
    ASSERT_EQ(r.streaming.slots[1].actions.size(), 1u);
    EXPECT_EQ(r.streaming.slots[1].actions[0].kind, kActionFrameCompletion);
    EXPECT_EQ(r.streaming.slots[1].actions[0].rast.pos.entityId, 0);
    EXPECT_TRUE(r.streaming.slots[2].actions.empty());

    r.streaming.slots[1].SetFlowState(3, 0.5f, 100);
    // Slot 1 becomes idle through its state of 3, although its other two flow values differ from
    // those of slot 0. Slot 2 was never given a state and does not count.
    EXPECT_TRUE(r.AllClientsIdle());
}

// --- player bubbles from clients -----------------------------------------------------

PlayerBubble MakeBubble(std::initializer_list<float> sizes) {
    PlayerBubble b;
    for (float size : sizes) {
        // Shapes are appended in the order given, so a test can pass sizes out of order. The list
        // must not be longer than the shapes array, which is not checked here.
        PlayerBubble::Shape& s = b.shapes[b.count++];
        s.capsule.radius = 8192.0f;
        s.detailSize = size;
    }
    // A recognisable time, so that a test can tell whether the receiver replaced it.
    b.timeUs = 12345;
    return b;
}

TEST_F(SlotFixture, BubblesAreCheckedOrderedAndStamped) {
    PlayerBubble b = MakeBubble({64.0f, 16.0f, 32.0f});
    ASSERT_EQ(r.ReceivePlayerBubbleOnServer(7, &b, sizeof b), 0);
    const PlayerBubble& kept = r.playerBubbles[7];
    EXPECT_EQ(kept.count, 3);
    // Shapes are kept by rising detail size, whatever order the client sent: 64, 16, 32 becomes
    // 16, 32, 64.
    EXPECT_EQ(kept.shapes[0].detailSize, 16.0f);
    EXPECT_EQ(kept.shapes[1].detailSize, 32.0f);
    EXPECT_EQ(kept.shapes[2].detailSize, 64.0f);
    // The time sent by the client is replaced on receipt.
    EXPECT_NE(kept.timeUs, 12345);
    EXPECT_EQ(legacy.Text(), "_YQVVRenderer::ReceivePlayerBubbleOnServer: Client #7 player bubble received!\n");
    legacy.Clear();
    ASSERT_EQ(r.ReceivePlayerBubbleOnServer(7, &b, sizeof b), 0);
    // The limit concerns the message alone; the second bubble is still accepted with result 0.
    EXPECT_EQ(legacy.Text(), "");  // the note is rate-limited

    struct Bad {
        const char* name;
        std::function<void(PlayerBubble&)> spoil;
        std::size_t size;
    };
    // A NaN compares false with everything, so one in a detail size would leave the ordering of
    // the shapes undefined. Such values have to be refused before sorting.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Bad> bad = {
        {"short", [](PlayerBubble&) {}, sizeof(PlayerBubble) - 1},
        {"long", [](PlayerBubble&) {}, sizeof(PlayerBubble) + 1},
        {"count 9", [](PlayerBubble& x) { x.count = 9; }, sizeof(PlayerBubble)},
        {"count -1", [](PlayerBubble& x) { x.count = -1; }, sizeof(PlayerBubble)},
        {"nan velocity", [&](PlayerBubble& x) { x.shapes[1].velocity.y = nan; }, sizeof(PlayerBubble)},
        {"inf radius", [](PlayerBubble& x) { x.shapes[0].capsule.radius = INFINITY; }, sizeof(PlayerBubble)},
        {"nan detail", [&](PlayerBubble& x) { x.shapes[2].detailSize = nan; }, sizeof(PlayerBubble)},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        // The buffer has a spare byte beyond the stated size, and the copy is cut to the smaller
        // of the two sizes. The short and long cases thus differ from a good message in their size
        // alone.
        std::vector<unsigned char> bytes(c.size + 1, 0);
        PlayerBubble spoilt = MakeBubble({1.0f, 2.0f, 3.0f});
        c.spoil(spoilt);
        std::memcpy(bytes.data(), &spoilt, std::min(c.size, sizeof spoilt));
        EXPECT_EQ(r.ReceivePlayerBubbleOnServer(8, bytes.data(), c.size), -1);
        // Slot 8 has never held a bubble, so a count of 0 shows that nothing of the refused
        // message was stored.
        EXPECT_EQ(r.playerBubbles[8].count, 0);
    }
    EXPECT_EQ(r.ReceivePlayerBubbleOnServer(64, &b, sizeof b), -1);
    EXPECT_EQ(r.ReceivePlayerBubbleOnServer(8, nullptr, sizeof b), -1);
    // One warning for the burst.
    EXPECT_EQ(legacy.Text().find("Warning: _YQVVRenderer::ReceivePlayerBubbleOnServer"), 0u);
    // The seven bad messages and the two calls above make nine refusals, but the text holds one
    // warning, at its very start.
    EXPECT_EQ(legacy.Text().find("Warning", 1), std::string::npos);
}

// --- render flags --------------------------------------------------------------------

TEST_F(SlotFixture, GroupSizesFollowTheMode) {
    struct Case {
        int mode, first, second;
    };
    // The return value is the first group size. Mode 1 is the one where the two sizes differ,
    // which would reveal a swapped pair.
    for (const Case& c : {Case{0, 32, 32}, Case{1, 32, 16}, Case{2, 16, 16}}) {
        EXPECT_EQ(r.SetRAGroupingMode(c.mode), c.first);
        EXPECT_EQ(r.common.raGroupingMode, c.mode);
        EXPECT_EQ(r.common.raGroupSize[0], c.first);
        EXPECT_EQ(r.common.raGroupSize[1], c.second);
    }
}

TEST_F(SlotFixture, CommandLineModesWinOverTheServers) {
    yq::test::LogCapture log;
    // The command line gave the PBR mode only.
    rv.pbrMode = 1;
    // The mode is held twice, in rv and in the renderer's common block, and each copy is tested
    // separately for being set. Both are set here, as a command line option would leave them; the
    // grouping mode is left unset in both.
    r.common.pbrMode = 1;
    r.UpdateRenderFlags(0, 2, true, true, "_KqStreaming::UseInitialServerInfoMessage: ");
    EXPECT_EQ(rv.pbrMode, 1);
    EXPECT_EQ(r.common.pbrMode, 1);
    EXPECT_EQ(rv.raGroupingMode, 2);
    EXPECT_EQ(r.common.raGroupingMode, 2);
    EXPECT_EQ(r.common.raGroupSize[0], 16);
    const std::string p = "_KqStreaming::UseInitialServerInfoMessage: ";
    // The texts are compared whole, so their order counts: rv before the renderer, and within each
    // the PBR mode before the grouping mode. The two logs word some lines differently, so each has
    // its own expected text.
    EXPECT_EQ(log.Text(),
              "info|" + p + "PBR mode was already set in rv to 1 (probably via CLI) - ignoring incoming value 0\n" +
                  "info|" + p + "_KqStreaming::CreateClient: Setting RA grouping mode in rv to 2\n" + "info|" + p +
                  "PBR mode was already set in yqvv_rend to 1 (probably via CLI) - ignoring incoming value 0\n" +
                  "info|" + p + "Setting RA grouping mode in yqvvv_rend to 2\n");
    EXPECT_EQ(legacy.Text(), p + "PBR mode was already set int rv to 1 (probably via CLI) - ignoring incoming value 0\n" +
                           p + "Setting RA grouping mode in rv to 2\n" + p +
                           "PBR mode was already set int yqvv_rend to 1 (probably via CLI) - ignoring incoming value 0\n" +
                           p + "Setting RA grouping mode in yqvv_rend to 2\n");

    // A second call changes nothing and reports four ignored values; default prefix,
    // logger only.
    log.Clear();
    legacy.Clear();
    // All four values are set by now, so the zeros are ignored. The null prefix selects the
    // default one, and the last flag turns the older log off.
    r.UpdateRenderFlags(0, 0, true, false, nullptr);
    EXPECT_EQ(rv.raGroupingMode, 2);
    EXPECT_EQ(r.common.raGroupingMode, 2);
    const std::string text = log.Text();
    int lines = 0;
    // Stepping one character past each match lets the search move on instead of finding the same
    // line again. Two modes in two places make four lines.
    for (std::size_t at = 0; (at = text.find("_YQVVRenderer::UpdateRenderFlags: ", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 4);
    EXPECT_NE(text.find("RA grouping mode in rv was already set to 2 (probably via CLI) - ignoring incoming value 0"),
              std::string::npos);
    EXPECT_EQ(legacy.Text(), "");
}

TEST_F(SlotFixture, UnsetModesTakeTheServersValues) {
    yq::test::LogCapture log;
    // Here the flags are the other way round: the logger is off and the older log is on, so the
    // logger's text has to stay empty.
    r.UpdateRenderFlags(1, 1, false, true, "_KqStreaming::CreateClient: ");
    EXPECT_EQ(rv.pbrMode, 1);
    EXPECT_EQ(rv.raGroupingMode, 1);
    EXPECT_EQ(r.common.pbrMode, 1);
    // Taking the server's mode must also update the group sizes that depend on it; mode 1 gives 16
    // as the second size.
    EXPECT_EQ(r.common.raGroupSize[1], 16);
    EXPECT_EQ(legacy.Text().find("_KqStreaming::CreateClient: Setting rv PBR mode to 1\n"), 0u);
    EXPECT_EQ(log.Text(), "");
}

}  // namespace
