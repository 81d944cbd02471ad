/*
 * Drives the renderer's entity and source tables directly, without drawing a frame, and compares
 * results and exact log text. The fixture redirects the process-wide log into one string and gives
 * each of its tests a fresh renderer holding one bound source. Entity ids pass from creation to
 * removal, wait in a queue, and are reusable once a release call supplies a late enough clock.
 * Setters are judged by their pending-client masks: a test zeroes a mask, calls the setter, and
 * sees whether the change would be sent again. The last test checks a bare entity record and its
 * playback clocks.
 */
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace YQRendVolume;

// Lives at file scope because the log takes a plain function pointer, which cannot carry a fixture
// object. Text is appended, so a test has to clear it before comparing a whole message.
std::string gLog;
void Capture(const char* text) { gLog += text; }

// Saves the log's callback and flags before replacing them, since the log outlives the test and
// later tests in the process share it. The source made here takes index 0, which the expected log
// text relies on.
class Entities : public ::testing::Test {
protected:
    void SetUp() override {
        gLog.clear();
        oldCallback_ = LegacyLog().GetCallback();
        oldFlags_ = LegacyLog().GetFlags();
        LegacyLog().SetCallback(&Capture);
        LegacyLog().SetCallbackOutput(true);
        r.Init(&rv, nullptr);
        source = r.CreateSource();
        const std::int32_t range[2] = {-2, 5};
        r.SetSource(source, 1, nullptr, range, false, AABBi::Empty());
        // Drops whatever the setup itself logged, so that tests see only messages they caused.
        gLog.clear();
    }
    void TearDown() override {
        LegacyLog().SetCallback(oldCallback_);
        // Only the callback-output bit is put back, as it is the only flag the setup changes.
        LegacyLog().SetCallbackOutput((oldFlags_ & TLogStream::kCallbackOutput) != 0);
    }
    TLogStream::Callback oldCallback_ = nullptr;
    std::uint32_t oldFlags_ = 0;
    RendVars rv;
    _YQVVRenderer r;
    std::int32_t source = -1;
};

TEST_F(Entities, IdsComeBackOnlyAfterBothDelays) {
    EXPECT_EQ(r.CreateEntity(source, -1), 0);
    EXPECT_EQ(r.CreateEntity(source, -1), 1);
    EXPECT_EQ(r.CreateEntity(source, -1), 2);

    r.ReleaseQueuedEntityIds(1000, 10);  // the load phase's clock at removal
    r.RemoveEntity(1);
    EXPECT_EQ(r.GetEntity(1), nullptr);
    EXPECT_EQ(r.QueuedCount(), 1);
    r.RemoveEntity(1);  // already queued: ignored
    EXPECT_EQ(r.QueuedCount(), 1);

    // With delays of 10000 ms and 5 frames, an id removed at 1000 ms in frame 10 is due at 11000
    // ms and frame 15. Reaching both limits exactly is enough; reaching one is not.
    const struct {
        std::int64_t ms, frame;
        bool released;
    } steps[] = {
        {1000 + 10000, 14, false},  // the time has passed, the frames have not
        {1000 + 9999, 15, false},   // the frames have passed, the time has not
        {1000 + 10000, 15, true},
    };
    for (const auto& s : steps) {
        r.ReleaseQueuedEntityIds(s.ms, s.frame);
        EXPECT_EQ(r.QueuedCount(), s.released ? 0 : 1) << s.ms << " " << s.frame;
        if (!s.released) {
            // Not handed out meanwhile: a new entity takes a fresh id.
            const std::int32_t other = r.CreateEntity(source, -1);
            EXPECT_NE(other, 1);
            // The helper entity must leave nothing in the queue, or the next step's count would be
            // off. The delays are restored afterwards because id 1 is still waiting under them.
            r.delayMs = r.delayFrames = 0;
            r.RemoveEntity(other);  // zero delays: released at once
            r.delayMs = 10000;
            r.delayFrames = 5;
        }
    }
    EXPECT_EQ(r.CreateEntity(source, -1), 1);
    ASSERT_NE(r.GetEntity(1), nullptr);
}

// Two batches carry different removal stamps: 200 ids at 0 ms and 100 ids at 5000 ms, due at 10000
// and 15000 ms. Creating 300 more while all 300 old ids wait forces fresh ids, so the table grows
// and must keep the queued entries and their order intact.
TEST_F(Entities, QueueKeepsRemovalOrderAcrossGrowth) {
    r.ReleaseQueuedEntityIds(0, 0);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(r.CreateEntity(source, -1));
    for (int i = 0; i < 200; ++i) r.RemoveEntity(ids[static_cast<std::size_t>(i)]);
    r.ReleaseQueuedEntityIds(5000, 3);
    for (int i = 200; i < 300; ++i) r.RemoveEntity(ids[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 300; ++i) ids.push_back(r.CreateEntity(source, -1));  // grows the table under a full queue
    r.ReleaseQueuedEntityIds(10000, 100);  // only the first 200 are due
    EXPECT_EQ(r.QueuedCount(), 100);
    // A queued id already reads as having no entity, although it cannot be handed out yet.
    EXPECT_EQ(r.GetEntity(ids[250]), nullptr);
    r.ReleaseQueuedEntityIds(15000, 100);
    EXPECT_EQ(r.QueuedCount(), 0);
    // 600 ids were taken and 300 came back; the 300 entities of the second batch still hold
    // theirs.
    EXPECT_EQ(r.EntityIds().Count(), 300);
}

TEST_F(Entities, FailuresTakeNothing) {
    r.EntityIds().failNextGrowth = true;
    EXPECT_EQ(r.CreateEntity(source, -1), -1);
    EXPECT_EQ(r.EntityIds().Count(), 0);
    // The id table can grow this time but the entity storage cannot. The count must still be 0, so
    // an id taken for the failed entity has to be returned.
    r.EntityPool().failNextGrowth = true;
    EXPECT_EQ(r.CreateEntity(source, -1), -1);
    EXPECT_EQ(r.EntityIds().Count(), 0);
    // Getting id 0 shows that neither failure used up an id and that each forced failure applies
    // once.
    EXPECT_EQ(r.CreateEntity(source, -1), 0);
}

TEST_F(Entities, IdsStayWithinSixteenBits) {
    // Unbound entities hold no root grid, so filling the id space costs no nodes.
    const std::int32_t unbound = -1;
    // Asserting instead of expecting stops at the first wrong id rather than reporting every later
    // one as well.
    for (std::int32_t i = 0; i < kMaxEntityIds; ++i) ASSERT_EQ(r.CreateEntity(unbound, -1), i);
    gLog.clear();
    EXPECT_EQ(r.CreateEntity(source, -1), -1);
    EXPECT_NE(gLog.find("Error: _YQVVRenderer::CreateEntity"), std::string::npos);
    EXPECT_EQ(r.EntityIds().Count(), kMaxEntityIds);
    // Queued ids still count.
    r.RemoveEntity(10);
    // Id 10 has no entity any more but is still waiting, so the id space remains full.
    EXPECT_EQ(r.CreateEntity(source, -1), -1);
    r.delayMs = r.delayFrames = 0;
    r.ReleaseQueuedEntityIds(1'000'000, 1'000'000);
    EXPECT_EQ(r.CreateEntity(source, -1), 10);
}

TEST_F(Entities, BindingAndMessages) {
    // A bad source index does not make creation fail: the entity exists but stays unbound, and the
    // complaint comes from the binding step that creation runs.
    const std::int32_t e = r.CreateEntity(77, -1);
    ASSERT_GE(e, 0);
    EXPECT_EQ(gLog, "Error: _YQVVRenderer::SetEntity: Invalid source_id == 77!\n");
    EXPECT_EQ(r.GetEntity(e)->sourceIndex, -1);

    gLog.clear();
    r.SetEntity(e, source, -1, -1, -1);
    _Entity* ent = r.GetEntity(e);
    EXPECT_EQ(ent->sourceIndex, source);
    // Node levels are the source's range shifted by 13: -2 becomes 11 and 5 becomes 18.
    EXPECT_EQ(ent->nodeSdpRange[0], 11);
    EXPECT_EQ(ent->nodeSdpRange[1], 18);
    EXPECT_EQ(ent->infoPendingClients, kAllClients);
    // Binding prepares and places the root grid.
    EXPECT_EQ(ent->rootPrepared, 1);
    // The root grid has eight cells along each axis, 8 x 8 x 8 = 512.
    EXPECT_EQ(ent->flags & _Entity::kRootCountMask, 512u);
    // Placing the root may clean up nodes, whose check writes its note once per
    // process: whether it shows here depends on which tests ran before.
    const std::string onceNote = "NOTE: _YQVVRenderer::_CleanupNode: remove this whole debugging piece of code once "
                                 "the bug is not happening anymore\n";
    if (const auto at = gLog.find(onceNote); at != std::string::npos) gLog.erase(at, onceNote.size());
    EXPECT_EQ(gLog, "");

    const struct {
        std::int32_t id;
        const char* text;
    } invalid[] = {{-1, "Error: _YQVVRenderer::SetEntity: Invalid entity_id == -1!\n"},
                   {999, "Error: _YQVVRenderer::SetEntity: Invalid entity_id == 999!\n"}};
    for (const auto& c : invalid) {
        gLog.clear();
        r.SetEntity(c.id, source, -1, -1, -1);
        EXPECT_EQ(gLog, c.text);
    }
    gLog.clear();
    r.UpdateEntity(1234, 1, DbSegmPtr{}, AgElm{}, -1, 10, -1, false);
    EXPECT_EQ(gLog, "Error: _YQVVRenderer::UpdateEntity: Invalid entity_id == 1234\n");
    gLog.clear();
    const std::int32_t range[2] = {0, 1};
    r.SetSource(-5, 0, nullptr, range, false, AABBi::Empty());
    EXPECT_EQ(gLog, "Error: _YQVVRenderer::SetSource: Invalid source_i == -5!\n");
    // Ids below zero or far past the table must yield null, not index into it. The two removals
    // that follow have no result to check; they only have to return.
    EXPECT_EQ(r.GetEntity(-3), nullptr);
    EXPECT_EQ(r.GetEntity(1 << 30), nullptr);
    r.RemoveEntity(1 << 30);
    r.RemoveSource(-2);
}

TEST_F(Entities, UpdateEntityTakesTermLodAndTransform) {
    const std::int32_t e = r.CreateEntity(source, -1);
    _Entity* ent = r.GetEntity(e);
    // Creation leaves these masks set, so they are zeroed to prove that the update sets them
    // again.
    ent->infoPendingClients = ent->transformPendingClients = 0;
    AgElm elm;
    elm.kind = 2;
    elm.entrySdp = 20;
    elm.lod = 0x7f;
    elm.aabb = AABBi::Make(0, 0, 0, 100, 100, 100);
    gLog.clear();
    r.UpdateEntity(e, 42, DbSegmPtr{{1, 2, 3}, 2, 0}, elm, -1, 12, -1, true);
    EXPECT_EQ(ent->TermDataLODIndex, -1);
    // The lower end comes from the 12 passed in the call, the upper end from the element's entry
    // level of 20.
    EXPECT_EQ(ent->nodeSdpRange[0], 12);
    EXPECT_EQ(ent->nodeSdpRange[1], 20);
    EXPECT_EQ(ent->entityTransform.id, 42);
    EXPECT_EQ(ent->infoPendingClients, kAllClients);
    EXPECT_EQ(ent->transformPendingClients, kAllClients);
    EXPECT_EQ(gLog, "_YQVVRenderer::UpdateEntity: Entity id=0 Source id=0 NodeSdpRange=12,20 TermDataLODIndex=-1 \n");

    // The same binding again changes nothing.
    ent->infoPendingClients = ent->transformPendingClients = 0;
    // An unchanged binding must leave the masks alone, otherwise repeating the same update would
    // resend the entity to every client.
    r.UpdateEntity(e, 42, DbSegmPtr{{1, 2, 3}, 2, 0}, elm, -1, 12, -1, false);
    EXPECT_EQ(ent->infoPendingClients, 0u);
    EXPECT_EQ(ent->transformPendingClients, 0u);

    yq::Mat4f m;
    m.w = yq::Vec4f(8192, 0, 0, 1);
    r.SetEntityTransform(*ent, 42, m);
    EXPECT_EQ(ent->transformPendingClients, kAllClients);
    ent->transformPendingClients = 0;
    r.SetEntityTransform(*ent, 42, m);
    EXPECT_EQ(ent->transformPendingClients, 0u);
    // With false as the last argument the new id and matrix are stored, but no client is marked
    // for them.
    r.SetEntityTransformEx(*ent, 43, m, false);
    EXPECT_EQ(ent->entityTransform.id, 43);
    EXPECT_EQ(ent->transformPendingClients, 0u);
    EXPECT_EQ(r.FindEntityByTransformId(43), e);
    EXPECT_EQ(r.FindEntityByTransformId(44), -1);

    // Matrices compare as floats: a -0 where the stored matrix has 0 is the same
    // placement, so nothing is sent again.
    yq::Mat4f negZero = m;
    negZero.x.y = -0.0f;
    r.SetEntityTransform(*ent, 43, negZero);
    EXPECT_EQ(ent->transformPendingClients, 0u);
    // Without an id of its own the entity takes every transform it is given.
    r.SetEntityTransformEx(*ent, -1, m, false);
    r.SetEntityTransform(*ent, -1, m);
    EXPECT_EQ(ent->transformPendingClients, kAllClients);

    const EdgeBox box = r.GetEntityWorldObb(*ent);
    // The element's box starts at 0 and is 100 wide; the matrix moves its origin by 8192 and
    // leaves the edge length as it was.
    EXPECT_FLOAT_EQ(box.origin.x, 8192.0f);
    EXPECT_FLOAT_EQ(box.edge[0].x, 100.0f);
    r.SetEntityCollection(*ent, 7);
    EXPECT_EQ(ent->db_segm_ptr.collection, 7);
    // Changing the collection replaces that one field and keeps the segment position {1, 2, 3}.
    EXPECT_EQ(ent->db_segm_ptr.pos[1], 2);
}

TEST_F(Entities, SourcesByPathAtlasAndRanges) {
    const std::int32_t a = r.CreateSource(), b = r.CreateSource();
    // The path goes to the later source first, yet the lookup returns the earlier one: the lower
    // index wins, not the order of assignment. Once that source is removed, the lookup finds the
    // other.
    r.SetSourceFilePath(*r.GetSource(b), "world/a.vv");
    r.SetSourceFilePath(*r.GetSource(a), "world/a.vv");
    EXPECT_EQ(r.FindSourceByFilePath("world/a.vv"), a);
    EXPECT_EQ(r.FindSourceByFilePath("world/A.vv"), -1);
    EXPECT_EQ(r.FindFirstAtlasSource(), -1);
    const std::int32_t range[2] = {-4, 6};
    r.SetSource(b, 3, nullptr, range, true, AABBi::Empty());
    EXPECT_EQ(r.FindFirstAtlasSource(), b);
    _Source& s = *r.GetSource(b);
    EXPECT_EQ(s.streamInfo.time_range[0], -1);
    EXPECT_EQ(s.streamInfo.counters[2], 0);
    EXPECT_EQ(s.streamInfo.counters[3], -1);

    s.sourceInfoPendingClients = 0;
    // This is the range the source was bound with, so nothing is pending; moving just the lower
    // end from -4 to -3 marks all clients.
    r.SetSourceRaMsdpRange(s, range);
    EXPECT_EQ(s.sourceInfoPendingClients, 0u);
    const std::int32_t other[2] = {-3, 6};
    r.SetSourceRaMsdpRange(s, other);
    EXPECT_EQ(s.sourceInfoPendingClients, kAllClients);
    s.sourceInfoPendingClients = 0;
    r.SetSourceAabbDc(s, AABBi::Empty());
    EXPECT_EQ(s.sourceInfoPendingClients, 0u);
    r.SetSourceAabbDc(s, AABBi::Make(0, 0, 0, 1, 1, 1));
    EXPECT_EQ(s.sourceInfoPendingClients, kAllClients);
    r.ResetSourceStreamInfo(s);
    EXPECT_EQ(s.streamInfo.ra_msdp_range[0], INT_MAX);

    r.RemoveSource(a);
    EXPECT_EQ(r.GetSource(a), nullptr);
    EXPECT_EQ(r.FindSourceByFilePath("world/a.vv"), b);
}

TEST_F(Entities, OwnedSourceGoesWithItsEntity) {
    const std::int32_t s = r.CreateSource();
    const std::int32_t e = r.CreateEntity(s, -1);
    r.GetEntity(e)->flags |= _Entity::kOwnsSource;
    r.RemoveEntity(e);
    // The owned source disappears at once, without waiting for the entity id's release delay.
    EXPECT_EQ(r.GetSource(s), nullptr);
    EXPECT_NE(r.GetSource(source), nullptr);
}

TEST(EntityRecord, ResetValuesAndPlayback) {
    _Entity e;
    e.flags = 123;
    e.Reset();
    EXPECT_EQ(e.sourceIndex, -1);
    EXPECT_EQ(e.db_segm_ptr.collection, -1);
    EXPECT_EQ(e.db_segm_ptr.lod, 0xff);
    EXPECT_EQ(e.entityTransform.id, -1);
    EXPECT_TRUE(e.contentBox.IsEmpty());
    EXPECT_EQ(e.entityFlags, _Entity::kLocalVisibility | _Entity::kGlobalVisibility | _Entity::kFrozen);
    EXPECT_EQ(e.dynamicsPendingClients, kAllClients);

    Playback& p = e.playback;
    p.SetFramePosition(5);  // no clock yet
    EXPECT_EQ(p.accumulatedFrames, -1.0);
    p.StartFrameClock(7);
    // A position is accepted only by the kind of clock that is running: under the frame clock a
    // time position is ignored and the time stays at its unset -1.
    p.SetTimePosition(9);
    EXPECT_EQ(p.accumulatedTime, -1);
    p.SetFramePosition(5);
    EXPECT_EQ(p.accumulatedFrames, 5.0);
    p.StartMicrosecondClock(3);
    // The start value is scaled by 1000 when stored, 3 becoming 3000.
    EXPECT_EQ(p.lastClock, 3000);
    p.SetTimePosition(9);
    EXPECT_EQ(p.accumulatedTime, 9);
    p.Pause();
    EXPECT_EQ(p.flags & 1, 1);
    p.Resume();
    EXPECT_EQ(p.flags & 1, 0);
}

}  // namespace
