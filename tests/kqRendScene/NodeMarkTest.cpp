/*
 * Tests how marks for empty nodes and nodes without surface get from a server to its clients. On
 * the server, a change is queued as an action in each client slot it concerns, and the slot's mark
 * tables remember what that client was told, so that repeats are not queued. Actions and source
 * infos travel as fixed-size byte records. On the client, server indices are first translated to
 * local ones through maps, and the marks then land in the source of the local entity. The Marks
 * fixture provides a renderer, and ClientMarks turns it into a client with one mapped entity.
 */
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "../Core/File/LogCapture.h"
#include "kq_t/TLogStream.h"

#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace YQRendVolume;

// Builds a key with its time bounds left at their defaults, which the duplicate warning further
// down prints as t(0,1).
RASTKey Key(std::int32_t x, std::int32_t y, std::int32_t z, int level, std::uint16_t entity) {
    RASTKey k;
    k.pos[0] = x;
    k.pos[1] = y;
    k.pos[2] = z;
    k.pos.level = std::int8_t(level);
    k.pos.entityId = entity;
    return k;
}

// Members are destroyed in reverse order, so the order here matters: the renderer goes first, then
// the variables it was given by pointer in SetUp, and the log capture last.
class Marks : public ::testing::Test {
protected:
    // Up for the whole test, before the renderer is made and until it is gone.
    legacy_test::LegacyLogCapture legacy;

    void SetUp() override {
        r.Init(&rv, nullptr);
        // Drops whatever Init has logged, so that tests can compare the whole text.
        legacy.Clear();
    }
    void Open(std::int32_t slot, std::int64_t id) { r.OpenClientSlots(&slot, &id, 1, nullptr); }
    // Returns the kinds in the order they were queued, so a comparison checks the order as well as
    // the content.
    std::vector<std::int32_t> Kinds(int slot) const {
        std::vector<std::int32_t> v;
        for (const ClientSyncAction& a : r.streaming.slots[slot].actions) v.push_back(a.kind);
        return v;
    }

    RendVars rv;
    _YQVVRenderer r;
};

// --- records and maps ------------------------------------------------------------------

TEST(MarkRecords, LayoutAndRoundTrip) {
    // The values make byte order and sign visible. The three positions take bytes 0 to 11, low
    // byte first; the level is byte 12 (-5 as 0xFB), the entity bytes 14 and 15, the times start
    // at 16 and 20 and the kind at 24. Byte 13 and the last four bytes are compared too, so the
    // encoder has to write them as zero into the uninitialised buffer.
    RASTKey k = Key(-3, 0x01020304, 7, -5, 0xABCD);
    k.start = 10;
    k.end = -1;
    std::uint8_t b[kMarkActionBytes];
    EncodeMarkAction(k, 13, b);
    const std::uint8_t expect[kMarkActionBytes] = {0xFD, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 7,    0,    0,
                                                   0,    0xFB, 0,    0xCD, 0xAB, 10,   0,    0,    0,    0xFF, 0xFF,
                                                   0xFF, 0xFF, 13,   0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 32), std::vector<std::uint8_t>(expect, expect + 32));
    RASTKey back;
    std::uint32_t kind = 0;
    DecodeMarkAction(b, back, kind);
    EXPECT_EQ(back, k);
    EXPECT_EQ(kind, 13u);
}

TEST(TranslationMaps, RefuseOutOfRangeAndKeepBothSidesConsistent) {
    struct Case {
        std::int32_t server, client;
        bool ok;
    };
    // Indices from 0 to 65534 are accepted. 65535 is refused on the server side and on the client
    // side alike, as are negative and very large values.
    ServerClientTranslationMap m;
    for (const Case& c : {Case{0, 5, true}, Case{65534, 1, true}, Case{65535, 2, false}, Case{-1, 2, false},
                          Case{3, 65535, false}, Case{2000000000, 1, false}}) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(m.Set(c.server, c.client), c.ok);
        if (c.ok) {
            EXPECT_EQ(m.Get(c.server), c.client);
        }
    }
    // Lookups outside the range answer -1, just like an index without a pair, so callers need no
    // range check of their own.
    EXPECT_EQ(m.Get(65535), -1);
    EXPECT_EQ(m.Get(-7), -1);
    // Remapping server 0 to client 1 drops the stale pairs 0->5 and 65534->1.
    ASSERT_TRUE(m.Set(0, 1));
    EXPECT_EQ(m.ToServer(5), -1);
    EXPECT_EQ(m.Get(65534), -1);
    EXPECT_EQ(m.ToServer(1), 0);
    // Clearing by server index has to drop the reverse entry as well, or client 1 would still lead
    // back to server 0.
    m.ClearServer(0);
    EXPECT_EQ(m.Get(0), -1);
    EXPECT_EQ(m.ToServer(1), -1);
}

TEST(TranslationMaps, RefusedServerIndicesAreReportedAtMostEveryTenSeconds) {
    // Static, so that the clock lambda can read it without a capture.
    static std::int64_t now = 0;
    ServerClientTranslationMap m;
    m.clockUs = [] { return now; };
    const std::string text = "ServerClientTranslationMap::Set: invalid serverSideIdx=";
    const struct {
        std::int64_t at;
        std::int32_t server;
        bool reported;
    } steps[] = {{0, -1, true}, {5'000'000, 70000, false}, {9'999'999, -3, false}, {10'000'000, -4, true},
                 {10'000'001, 3, false}};
    // The report at 10'000'000 comes exactly ten seconds after the first one. It shows that the
    // refusals suppressed in between do not restart the wait. The last step is a valid index and
    // has nothing to report.
    for (const auto& st : steps) {
        now = st.at;
        // A new capture for each step, so that a match can only come from this call.
        yq::test::LogCapture log;
        (void)m.Set(st.server, 1);
        EXPECT_EQ(log.Contains(text + std::to_string(st.server)), st.reported) << st.at;
    }
}

// --- server ------------------------------------------------------------------------------

TEST_F(Marks, EachChangeIsSentOncePerClient) {
    Open(0, 10);
    Open(1, 11);
    const std::int32_t own = 2;
    const std::int64_t ownId = kOwnCameraClientId;
    // Slot 2 is opened under the renderer's own camera id. It is open but has no stream, so
    // nothing may be queued for it.
    r.OpenClientSlots(&own, &ownId, 1, nullptr);
    const RASTKey k = Key(1, 2, 3, -2, 4);

    r.QueueEmptyMark(k, true, false, 0);  // mask 0: the active slots
    // The slots' tables already hold k, so the repeat queues nothing.
    r.QueueEmptyMark(k, true, false, 0);
    EXPECT_EQ(Kinds(0), std::vector<std::int32_t>{kActionAddEmptyMark});
    EXPECT_EQ(Kinds(1), std::vector<std::int32_t>{kActionAddEmptyMark});
    EXPECT_TRUE(r.streaming.slots[2].actions.empty());  // no stream
    EXPECT_TRUE(r.streaming.slots[0].emptyMarks.Contains(k));
    EXPECT_EQ(r.streaming.slots[0].actions[0].rast, k);

    // A forced call queues the action even though the table of slot 0 already holds the mark. The
    // mask 1 is a bit set, so slot 1 is left alone.
    r.QueueEmptyMark(k, true, true, 1);  // forced, slot 0 only
    EXPECT_EQ(Kinds(0).size(), 2u);
    EXPECT_EQ(Kinds(1).size(), 1u);

    r.QueueNosurfMark(k, false, false, 0);  // not there: nothing
    EXPECT_EQ(Kinds(1).size(), 1u);
    // Mask 2 is bit 1 and therefore slot 1, not slot 2. Slot 0 keeps its mark, since the tables
    // are separate for each client.
    r.QueueEmptyMark(k, false, false, 2);
    EXPECT_EQ(Kinds(1).back(), kActionRemoveEmptyMark);
    EXPECT_FALSE(r.streaming.slots[1].emptyMarks.Contains(k));
    EXPECT_TRUE(r.streaming.slots[0].emptyMarks.Contains(k));
}

TEST_F(Marks, WithdrawalClearsMarksWithoutRemovalActions) {
    Open(0, 10);
    Open(1, 11);
    const RASTKey k = Key(0, 0, 0, 0, 1);
    r.QueueEmptyMark(k, true, false, 0);
    r.QueueNosurfMark(k, true, false, 0);
    // Empties only the queues. The mark tables still say that both clients know both marks.
    for (ClientSlot& s : r.streaming.slots) s.actions.clear();

    // The mask is passed by reference and comes back cleared. A client whose bit is set gets one
    // withdrawal, which covers its marks as well, so they leave its table without actions of their
    // own. Slot 1 does not hold the node and needs a removal for each mark.
    std::uint64_t streamed = 1;  // slot 0 holds the node's state
    r.QueueNodeInvalidation(k, streamed, false);
    EXPECT_EQ(streamed, 0u);
    EXPECT_EQ(Kinds(0), std::vector<std::int32_t>{kActionWithdrawRast});
    EXPECT_EQ(Kinds(1), (std::vector<std::int32_t>{kActionRemoveEmptyMark, kActionRemoveNosurfMark}));
    for (int s : {0, 1}) {
        EXPECT_TRUE(r.streaming.slots[s].emptyMarks.Empty());
        EXPECT_TRUE(r.streaming.slots[s].nosurfMarks.Empty());
    }
    // Forced: removals go out even for marks the table does not hold.
    r.QueueNodeInvalidation(k, streamed, true);
    // The streamed mask is 0 by now, so slot 0 is treated like slot 1 was: one withdrawal from
    // before plus two forced removals make 3.
    EXPECT_EQ(Kinds(0).size(), 3u);
}

TEST_F(Marks, NewClientInheritsAnOlderClientsMarks) {
    const std::int32_t src = r.CreateSource();
    const std::int32_t range[2] = {-4, -2};
    r.SetSource(src, 1, nullptr, range, false, AABBi::Empty());
    const std::int32_t id = r.CreateEntity(src, 12);
    _Entity* e = r.GetEntity(id);
    ASSERT_TRUE(e && e->rootCells);
    // Some root cells may have no node; the last one that has a node is used.
    const _RendYQVVGraphNode* root = nullptr;
    for (const RootCell& c : e->rootCells->cells)
        if (c.node) root = c.node;
    ASSERT_NE(root, nullptr);

    r.streaming.server = 1;
    Open(0, 100);
    {
        yq::test::LogCapture log;
        // The first client has nobody to copy from, so no marks are synced. Its new-client bit is
        // cleared all the same; otherwise it would still count as new when the next client
        // arrives.
        EXPECT_EQ(r.ReviewClientsMarksSyncing(), 0);
        EXPECT_EQ(legacy.Count("Note: _YQVVRenderer::ReviewClientsMarksSyncing: Not updating new clients"), 1u);
        EXPECT_TRUE(log.Contains("info|Note: _YQVVRenderer::ReviewClientsMarksSyncing: Not updating"));
        EXPECT_EQ(r.cameras.newClientMask, 0u);
        EXPECT_TRUE(r.streaming.slots[0].actions.empty());
    }
    // The older client knows the root is empty and one missing child has no surface.
    const RASTKey rootKey = NodeKey(*root);
    // A child's position is twice the parent's plus the octant's bit on each axis, one level
    // lower. Here x gets the 1, so (x, y, z) becomes (2x + 1, 2y, 2z), which is octant 1.
    RASTKey child = rootKey;
    for (int a = 0; a < 3; ++a) child.pos[a] = rootKey.pos[a] * 2 + (a == 0);
    child.pos.level = std::int8_t(rootKey.pos.level - 1);
    // Mask 1 gives both marks to slot 0 only, so slot 5 can get them only by inheritance.
    r.QueueEmptyMark(rootKey, true, false, 1);
    r.QueueNosurfMark(child, true, false, 1);
    legacy.Clear();

    Open(5, 500);
    // The result is the number of marks passed on: the root's and the child's.
    EXPECT_EQ(r.ReviewClientsMarksSyncing(), 2);
    // The entity's source and info go first.
    EXPECT_EQ(Kinds(5), (std::vector<std::int32_t>{kActionSourceInfo, kActionEntityInfo, kActionAddEmptyMark,
                                                   kActionAddNosurfMark}));
    // The marks are entered in the new client's own table too, so a later change is compared with
    // what this client really knows.
    EXPECT_TRUE(r.streaming.slots[5].nosurfMarks.Contains(child));
    EXPECT_NE(legacy.Text().find("ReviewClientsMarksSyncing: Syncing marks to client #5 (GID=500) from older client #0 "
                           "(GID=100)\n"),
              std::string::npos);
    EXPECT_NE(legacy.Text().find("ReviewClientsMarksSyncing: Updating 1 new client(s) with (total) 2 marks took "),
              std::string::npos);
    EXPECT_EQ(r.cameras.newClientMask, 0u);
    // Nothing new: nothing happens.
    EXPECT_EQ(r.ReviewClientsMarksSyncing(), 0);
}

TEST_F(Marks, InfosGoOutOncePerClientSourcesFirst) {
    const std::int32_t src = r.CreateSource();
    const std::int32_t e1 = r.CreateEntity(src, -1);
    const std::int32_t e2 = r.CreateEntity(src, -1);
    Open(0, 10);
    Open(3, 13);
    // Two rounds of both passes. The second round must add nothing, which the three actions per
    // slot below confirm.
    r.SyncSourceInfos();
    r.SyncEntityInfos();
    r.SyncSourceInfos();
    r.SyncEntityInfos();
    for (int s : {0, 3}) {
        EXPECT_EQ(Kinds(s), (std::vector<std::int32_t>{kActionSourceInfo, kActionEntityInfo, kActionEntityInfo}));
        EXPECT_EQ(r.streaming.slots[s].actions[1].index, e1);
        EXPECT_EQ(r.streaming.slots[s].actions[2].index, e2);
    }
    // Bits 0 and 3 are the two open slots; a bit is cleared once the info is queued for that
    // client.
    EXPECT_EQ(r.GetEntity(e1)->infoPendingClients & 0b1001u, 0u);
    // A change goes out once however often it happens before the pass.
    r.GetEntity(e2)->MarkInfoChanged();
    r.GetEntity(e2)->MarkInfoChanged();
    r.SyncEntityInfos();
    // Three actions from before plus a single one for the two changes.
    EXPECT_EQ(Kinds(0).size(), 4u);
    // Closing and reopening the slot sends everything again.
    const std::int32_t slot = 3;
    // Reopening under another id starts with an empty queue and nothing known, so the slot again
    // ends up with exactly three actions, not six.
    r.CloseClientSlots(&slot, 1);
    Open(3, 99);
    r.SyncSourceInfos();
    r.SyncEntityInfos();
    EXPECT_EQ(Kinds(3), (std::vector<std::int32_t>{kActionSourceInfo, kActionEntityInfo, kActionEntityInfo}));
    // Unknown slots and entities take nothing.
    EXPECT_EQ(r.EnsureEntityInfoSent(64, e1), -1);
    EXPECT_EQ(r.EnsureEntityInfoSent(0, 4000), -1);
    EXPECT_EQ(r.EnsureSourceInfoSent(0, 4000), -1);
}

// --- client ------------------------------------------------------------------------------

TEST_F(Marks, SourceRecordsLayoutAndReception) {
    RendSourceInfoRecord in;
    in.present = true;
    in.msdpRange[0] = -4;
    in.msdpRange[1] = 2;
    in.box = AABBi::Make(-8192, 0, 1, 8192, 2, 0x01020304);
    in.serverSource = 7;
    std::uint8_t b[kSourceInfoBytes];
    EncodeSourceInfo(in, b);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 13);
    EXPECT_EQ(std::int8_t(b[2]), -4);
    // The last box coordinate, 0x01020304, fills bytes 24 to 27 with the low byte first, and the
    // server's source index follows at 28.
    EXPECT_EQ(b[24], 0x04);
    EXPECT_EQ(b[27], 0x01);
    EXPECT_EQ(b[28], 7);
    const RendSourceInfoRecord back = DecodeSourceInfo(b);
    EXPECT_TRUE(back.present);
    EXPECT_EQ(back.box, in.box);
    EXPECT_EQ(back.msdpRange[1], 2);

    // A record that is not present announces a removal. Its bytes stay in b and are received as
    // such further down.
    RendSourceInfoRecord gone;
    gone.serverSource = 7;
    EncodeSourceInfo(gone, b);
    EXPECT_EQ(b[1], 255);
    EXPECT_EQ(std::int8_t(b[2]), -1);

    // The first reception makes a local source and maps server source 7 to it.
    const std::int32_t c = r.ReceiveSourceInfo(back);
    ASSERT_GE(c, 0);
    EXPECT_EQ(r.streaming.sourceMap.Get(7), c);
    EXPECT_EQ(r.GetSource(c)->streamInfo.AABBDC, in.box);
    EXPECT_EQ(r.ReceiveSourceInfo(back), c);  // refreshed, not duplicated

    // 65535 is just past what the translation map accepts, and 0xFFFFFFFF would turn into -1 as a
    // signed index. Both are refused.
    RendSourceInfoRecord big = back;
    big.serverSource = 65535;
    EXPECT_EQ(r.ReceiveSourceInfo(big), -1);
    big.serverSource = 0xFFFFFFFFu;
    EXPECT_EQ(r.ReceiveSourceInfo(big), -1);

    EXPECT_EQ(r.ReceiveSourceInfo(DecodeSourceInfo(b)), c);  // the removal
    EXPECT_EQ(r.GetSource(c), nullptr);
    // The pair must go together with the source. That is also why receiving the same removal again
    // finds no counterpart, returns -1 and warns.
    EXPECT_EQ(r.streaming.sourceMap.Get(7), -1);
    EXPECT_EQ(r.ReceiveSourceInfo(DecodeSourceInfo(b)), -1);
    EXPECT_NE(legacy.Text().find("Warning: RemoveClientYQVVRendSource: _YQVVRenderer server source #7 doesn't seem to have a "
                           "client-side counterpart!\n"),
              std::string::npos);
}

// A client with one source and one entity, known to the server as entity 40. Keys in messages
// carry 40, while keys in the source's tables carry the local id.
class ClientMarks : public Marks {
protected:
    void SetUp() override {
        // The base set-up comes first, because the renderer has to be initialised before it can
        // make a source or an entity.
        Marks::SetUp();
        r.streaming.client = 1;
        source = r.CreateSource();
        entity = r.CreateEntity(source, -1);
        ASSERT_TRUE(r.streaming.entityMap.Set(40, entity));
    }
    std::int32_t source = -1, entity = -1;
};

TEST_F(ClientMarks, MarksLandInTheMappedEntitysSource) {
    const RASTKey k = Key(5, 6, 7, -1, 40);
    EXPECT_EQ(r.ChangeClientEmptyNodeMark(k, true), 0);
    RASTKey local = k;
    // The mark is stored under the local entity id, so a lookup with the server's key would be the
    // wrong test.
    local.pos.entityId = std::uint16_t(entity);
    EXPECT_TRUE(r.GetSource(source)->emptyMarks.Contains(local));

    // Duplicates keep one element and warn on the first and every 2000th.
    for (int i = 0; i < 2001; ++i) EXPECT_EQ(r.ChangeClientEmptyNodeMark(k, true), 0);
    EXPECT_EQ(r.GetSource(source)->emptyMarks.Count(), 1);
    // Of the 2001 duplicates, the first and the 2001st are reported, which gives two lines.
    EXPECT_EQ(legacy.Count("Warning: _KqStreaming::ChangeClientEmptyNodeMark: Client-side empty mark e" +
                                 std::to_string(entity) + "m-1i(5,6,7)t(0,1) already exists - won't add it!\n"),
              2u);
    // Cleared so that the empty text at the end proves that neither removal wrote anything.
    legacy.Clear();
    EXPECT_EQ(r.ChangeClientEmptyNodeMark(k, false), 0);
    EXPECT_EQ(r.ChangeClientEmptyNodeMark(k, false), 0);  // absent: silent
    EXPECT_TRUE(r.GetSource(source)->emptyMarks.Empty());
    EXPECT_EQ(legacy.Text(), "");
}

TEST_F(ClientMarks, UnknownEntitiesAndSourcesAreDroppedWithRatedReports) {
    yq::test::LogCapture log;
    const RASTKey unmapped = Key(0, 0, 0, 0, 41);
    // 101 failures give two reports, the first and the 101st.
    for (int i = 0; i < 101; ++i) EXPECT_EQ(r.ChangeClientEmptyNodeMark(unmapped, true), -1);
    EXPECT_EQ(legacy.Count("Warning: _KqStreaming::ChangeClientEmptyNodeMark(.., true): Server-side entity #41 "
                             "doesn't map to any Client-side one!\n"),
              2u);
    // Reported at once despite the 101 failures before it, so this kind of mark does not share the
    // other's count.
    EXPECT_EQ(r.ChangeClientNosurfNodeMark(unmapped, false), -1);
    EXPECT_EQ(legacy.Count("Error: _KqStreaming::ChangeClientNosurfNodeMark(.., false): Server-side entity #41"), 1u);
    EXPECT_TRUE(log.Contains("critical|Error: _KqStreaming::ChangeClientNosurfNodeMark: Server-side yqvv_rend entity "
                             "#41 doesn't map to any Client-side one!"));

    // The map accepts any index in range without looking for the entity, so the lookup after
    // translation needs a check of its own.
    ASSERT_TRUE(r.streaming.entityMap.Set(42, 999));  // no such client entity
    EXPECT_EQ(r.ChangeClientEmptyNodeMark(Key(0, 0, 0, 0, 42), true), -1);
    EXPECT_NE(legacy.Text().find("Warning: _KqStreaming::ChangeClientEmptyNodeMark: Client-side entity #999 doesn't seem to "
                           "exist!\n"),
              std::string::npos);

    // The third way to fail: the entity is mapped and exists, but its source index is -1.
    const std::int32_t orphan = r.CreateEntity(-1, -1);  // no source
    ASSERT_TRUE(r.streaming.entityMap.Set(43, orphan));
    EXPECT_EQ(r.ChangeClientNosurfNodeMark(Key(0, 0, 0, 0, 43), true), -1);
    EXPECT_NE(legacy.Text().find("Error: _KqStreaming::ChangeClientNosurfNodeMark: Source #-1 doesn't seem to exist!\n"),
              std::string::npos);
    EXPECT_TRUE(r.GetSource(source)->nosurfMarks.Empty());
}

TEST_F(ClientMarks, EntityRemovalsUnmapAndReport) {
    legacy.Clear();
    // The result is the local index of the removed entity, and both the pair and the entity are
    // gone afterwards.
    EXPECT_EQ(r.ReceiveEntityRemoval(40), entity);
    EXPECT_EQ(r.streaming.entityMap.Get(40), -1);
    EXPECT_EQ(r.GetEntity(entity), nullptr);
    EXPECT_EQ(legacy.Text(), "Note: f-1: _YQVVRenderer::UpdateReceivedEntity: Entity (s: 40 c:" + std::to_string(entity) +
                           ") removed\n");
    // 40 has just been unmapped and the other two lie outside the map's range; all three get the
    // same answer. The index is printed unsigned, so the last one reads 4294967295 and not -1.
    for (std::uint32_t server : {40u, 65535u, 0xFFFFFFFFu}) {
        legacy.Clear();
        EXPECT_EQ(r.ReceiveEntityRemoval(server), -1);
        EXPECT_EQ(legacy.Text(), "Warning: RemoveClientYQVVRendEntity: _YQVVRenderer server entity #" + std::to_string(server) +
                               " doesn't seem to have a client-side counterpart!\n");
    }
}

TEST_F(ClientMarks, ActionListMessagesAndChildrenCodes) {
    std::vector<std::uint8_t> msg(3 * kMarkActionBytes);
    EncodeMarkAction(Key(1, 1, 1, 0, 40), kActionAddEmptyMark, msg.data());
    EncodeMarkAction(Key(2, 2, 2, 0, 40), kActionAddNosurfMark, msg.data() + 32);
    EncodeMarkAction(Key(3, 3, 3, 0, 40), 77, msg.data() + 64);  // unknown kind: skipped
    // The result counts the actions applied, so the unknown kind lowers it to 2 without spoiling
    // the rest of the message.
    EXPECT_EQ(r.ReceiveMarkActions(msg.data(), msg.size()), 2);
    // 95 bytes are not a whole number of 32-byte records, so the message is refused.
    EXPECT_EQ(r.ReceiveMarkActions(msg.data(), msg.size() - 1), -1);
    // One record more than a message may hold.
    std::vector<std::uint8_t> huge((kMaxMarkActionsPerMessage + 1) * kMarkActionBytes);
    EXPECT_EQ(r.ReceiveMarkActions(huge.data(), huge.size()), -1);
    EXPECT_EQ(r.ReceiveMarkActions(nullptr, 32), -1);
    _Source* s = r.GetSource(source);
    EXPECT_EQ(s->emptyMarks.Count(), 1);
    EXPECT_EQ(s->nosurfMarks.Count(), 1);

    // Octant 0 empty, octant 1 no surface, octant 7 neither; octant 0 was no-surface.
    const RASTKey parent = Key(1, 2, 3, 0, 40);
    // Children of (1,2,3) start at (2,4,6) one level lower; octant 1 adds 1 to x and octant 7 adds
    // 1 on each axis. These keys carry the local entity id because they are compared with the
    // source's tables, while the parent carries the server's 40.
    RASTKey c0 = Key(2, 4, 6, -1, std::uint16_t(entity));
    RASTKey c1 = Key(3, 4, 6, -1, std::uint16_t(entity));
    RASTKey c7 = Key(3, 5, 7, -1, std::uint16_t(entity));
    // Old marks that contradict the code applied next, so that it has to remove as well as add.
    s->nosurfMarks.Add(c0);
    s->emptyMarks.Add(c7);
    // Two bits for each octant, starting at bit 2n for octant n: 1 is empty, 2 is no surface, 0 is
    // neither. The code here is 1 + 8 = 9.
    r.ApplyChildrenCode(parent, std::uint16_t(1u | 2u << 2 | 0u << 14));
    EXPECT_TRUE(s->emptyMarks.Contains(c0));
    EXPECT_FALSE(s->nosurfMarks.Contains(c0));
    EXPECT_TRUE(s->nosurfMarks.Contains(c1));
    EXPECT_FALSE(s->emptyMarks.Contains(c1));
    // Code 0 is not "no change": it takes away the mark that octant 7 had.
    EXPECT_FALSE(s->emptyMarks.Contains(c7));
}

}  // namespace
