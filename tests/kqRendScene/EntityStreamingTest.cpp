// A server renderer and a client renderer joined by the server's action lists and the
// wire records as bytes: entity infos, transforms, dynamics, render-atom data and the
// client's extrapolation.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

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

// Server and client live in one process and share no state. A test changes the server, calls its
// sync functions to fill a slot's action list, and Deliver carries that list over as bytes.
// Indices differ between the sides, so the client's entityMap translates from a server index to a
// client one.
class Link : public ::testing::Test {
protected:
    // Up for the whole test, before the renderers are made and until they are gone.
    legacy_test::LegacyLogCapture legacy;

    void SetUp() override {
        server.Init(&serverRv, nullptr);
        client.Init(&clientRv, nullptr);
        // These flags give the two otherwise equal renderers their roles. The log is emptied last,
        // so that messages from starting up don't count in a test.
        server.streaming.server = 1;
        client.streaming.client = 1;
        legacy.Clear();
    }
    void Open(std::int32_t slot, std::int64_t id) { server.OpenClientSlots(&slot, &id, 1, nullptr); }
    // Returns the kinds in queue order, so comparing the result checks which actions were queued
    // and also which comes first.
    std::vector<std::int32_t> Kinds(int slot) const {
        std::vector<std::int32_t> v;
        for (const ClientSyncAction& a : server.streaming.slots[slot].actions) v.push_back(a.kind);
        return v;
    }
    // What the sender does: every queued action of the slot becomes its wire record and
    // the client's receiver takes it; the list is emptied.
    void Deliver(int slot) {
        // The writers get only the action's index, so a record carries the state the server has at
        // delivery, not the one at queueing. Two infos queued for one entity both bring its latest
        // values.
        for (const ClientSyncAction& a : server.streaming.slots[slot].actions) {
            switch (a.kind) {
                case kActionSourceInfo:
                case kActionRemoveSource: {
                    std::uint8_t b[kSourceInfoBytes];
                    ASSERT_TRUE(server.WriteSourceInfoRecord(a.index, a.kind == kActionSourceInfo, b));
                    EXPECT_EQ(client.ReceiveSourceInfoRecords(b, sizeof b), 1);
                    break;
                }
                case kActionEntityInfo:
                case kActionRemoveEntity: {
                    std::uint8_t b[kEntityInfoBytes];
                    ASSERT_TRUE(server.WriteEntityInfoRecord(a.index, a.kind == kActionEntityInfo, b));
                    EXPECT_EQ(client.ReceiveEntityInfoRecords(b, sizeof b), 1);
                    break;
                }
                case kActionEntityTransform:
                case kActionEntityTransformPT: {
                    std::uint8_t b[kEntityTransfBytes];
                    ASSERT_TRUE(server.WriteEntityTransformRecord(a.index, b));
                    client.ReceiveEntityTransformRecords(-1, b, sizeof b, a.kind == kActionEntityTransformPT);
                    break;
                }
                case kActionEntityDynamics:
                case kActionEntityDynamicsPT: {
                    std::uint8_t b[kEntityDynamicsBytes];
                    ASSERT_TRUE(server.WriteEntityDynamicsRecord(a.index, a.kind == kActionEntityDynamicsPT, b));
                    client.ReceiveEntityDynamicsRecords(b, sizeof b, a.kind == kActionEntityDynamicsPT);
                    break;
                }
                case kActionAddEmptyMark:
                case kActionRemoveEmptyMark:
                case kActionAddNosurfMark:
                case kActionRemoveNosurfMark: {
                    std::uint8_t b[kMarkActionBytes];
                    // A mark's key travels in the action itself, unlike the records above, which
                    // are looked up by index.
                    EncodeMarkAction(a.rast, std::uint32_t(a.kind), b);
                    EXPECT_EQ(client.ReceiveMarkActions(b, sizeof b), 1);
                    break;
                }
                // Render atoms and withdrawals have no record here and are passed over. Tests that
                // need them look at the action list or call ReceiveRenderAtomData with bytes of
                // their own.
                default: break;
            }
        }
        server.streaming.slots[slot].actions.clear();
    }
    // A server source and entity with every mirrored property set.
    std::int32_t MakeServerEntity() {
        // The values are chosen so that the wire's rounding can be seen: a detail delta of 0.33
        // arrives as 0.3 and a prediction of 0.5 as 8/15. The entity's box lies inside the
        // source's, so the client has no cause to warn about it.
        const std::int32_t s = server.CreateSource();
        _Source& src = *server.GetSource(s);
        const std::int32_t range[2] = {-2, 4};
        server.SetSourceRaMsdpRange(src, range);
        server.SetSourceAabbDc(src, AABBi::Make(-81920, -81920, -81920, 81920, 81920, 81920));
        const std::int32_t e = server.CreateEntity(s, 20);
        _Entity& x = *server.GetEntity(e);
        x.SetAabb(AABBi::Make(-8192, -8192, -8192, 8192, 8192, 8192));
        x.SetNodeSdpRange(14, 20);
        x.SetColorTint(0x80112233u);
        x.SetDetailDelta(0.33f);
        x.SetPredictionCf(0.5f);
        x.lightOccluder.start = yq::Vec3f(0, 0, 0);
        x.lightOccluder.dir = yq::Vec3f(0, 0, 1);
        x.lightOccluder.length = 8192.0f;
        x.lightOccluder.radius = 4096.0f;
        server.SetEntityCollection(x, 0);
        return e;
    }

    // The variables are declared before the renderers that were initialised with them, so they are
    // destroyed after them.
    RendVars serverRv, clientRv;
    _YQVVRenderer server, client;
};

// --- records ---------------------------------------------------------------------------

TEST(EntityRecords, QuantisedPropertiesTravelAsDocumented) {
    struct Case {
        float detail;
        std::int8_t wire;
        float arrives;
    };
    // The wire holds twentieths in a signed byte. 0.33 * 20 = 6.6 becomes 6 and arrives as 0.3;
    // -140 and 128 are held at -128 and 127, which arrive as -6.4 and 6.35. NaN becomes 0, so it
    // can't reach a client.
    for (const Case& c : {Case{0.33f, 6, 0.3f}, Case{-7.0f, -128, -6.4f}, Case{6.4f, 127, 6.35f},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0, 0.0f}}) {
        EXPECT_EQ(DetailDeltaToWire(c.detail), c.wire) << c.detail;
        EXPECT_FLOAT_EQ(float(c.wire) / 20.0f, c.arrives);
    }
    struct PCase {
        float cf;
        std::uint8_t wire;
    };
    // The expected values fit a scale of 16 with the fraction dropped and a cap of 15: 0.5 gives
    // 8, 0.06 gives 0.96 and so 0, and 1.0 gives 16 and so 15. Reading back divides by 15, hence
    // 0.5 arrives as 0.533.
    for (const PCase& c : {PCase{1.0f, 15}, PCase{0.5f, 8}, PCase{-1.0f, 0}, PCase{3.0f, 15}, PCase{0.06f, 0}})
        EXPECT_EQ(PredictionCfToWire(c.cf), c.wire) << c.cf;
    EXPECT_NEAR(8.0f / 15.0f, 0.5333f, 1e-4f);
}

TEST(EntityRecords, InfoLayoutBothWays) {
    ReceivedEntityInfo in;
    // Fields get values whose bytes can be told apart, with negative numbers for the signed ones.
    // A swapped field or a wrong byte order then changes at least one byte checked below.
    in.flags = 1u | 2u | 9u << 2;
    in.rootNodeSdp = 21;
    in.detailDelta20 = -3;
    in.colorTint = 0x11223344u;
    in.nodeMSdpFinest = 1;
    in.nodeMSdpCoarsest = 7;
    in.aabb = AABBi::Make(-1, 2, 3, 0x01020304, 5, 6);
    in.packedLightOccluder.mid[2] = -9;
    in.packedLightOccluder.dir[0] = -126;
    in.packedLightOccluder.radius = 5;
    in.packedLightOccluder.length = 200;
    in.serverSourceIndex = 0x0A0B;
    in.serverEntityIndex = 0x0C0D;
    std::uint8_t b[kEntityInfoBytes];
    EncodeEntityInfo(in, true, b);
    struct Byte {
        int at;
        std::uint8_t value;
    };
    // Bit 0 of the first byte says that the entity is present, and the flags follow one bit
    // higher: 39 becomes 39 * 2 + 1 = 79. The other fields are little-endian: the box starts at
    // byte 8 with -1, so byte 8 is 0xFF, and its fourth number 0x01020304 puts 0x04 at byte 20 and
    // 0x01 at byte 23.
    for (const Byte& x : {Byte{0, 1 | 2 | 4 | 9 << 3}, Byte{1, 13}, Byte{2, 21}, Byte{3, 0xFD}, Byte{4, 1}, Byte{5, 7},
                          Byte{6, 0}, Byte{8, 0xFF}, Byte{20, 0x04}, Byte{23, 0x01}, Byte{32, 0x44}, Byte{44, 0xF7},
                          Byte{48, 0x82}, Byte{51, 5}, Byte{52, 200}, Byte{56, 0x0B}, Byte{60, 0x0D}, Byte{61, 0x0C}})
        EXPECT_EQ(b[x.at], x.value) << "byte " << x.at;
    ReceivedEntityInfo back;
    ASSERT_TRUE(DecodeEntityInfo(b, back));
    EXPECT_EQ(back.flags, in.flags);
    EXPECT_EQ(back.aabb, in.aabb);
    EXPECT_EQ(back.colorTint, in.colorTint);
    EXPECT_EQ(back.packedLightOccluder.dir[0], -126);
    EXPECT_EQ(back.serverEntityIndex, in.serverEntityIndex);

    // A removal clears the presence bit, so decoding returns false. It must still fill in the
    // server's entity index, because the receiver needs it to know what to remove.
    EncodeEntityInfo(in, false, b);
    EXPECT_EQ(b[0], 0);
    EXPECT_FALSE(DecodeEntityInfo(b, back));
    EXPECT_EQ(back.serverEntityIndex, 0x0C0Du);
}

TEST(EntityRecords, LightOccludersPackAndUnpack) {
    LightOccluder o;
    // An occluder without direction and length is the case where normalising would divide by zero.
    // It has to come back with a zero direction and an unchanged start, not with NaN.
    o.start = yq::Vec3f(100, 200, 300);
    o.dir = yq::Vec3f(0, 0, 0);
    o.length = 0;
    o.radius = 8192;
    LightOccluder back = UnpackLightOccluder(PackLightOccluder(o));
    EXPECT_EQ(back.dir[0], 0.0f);
    EXPECT_EQ(back.dir[2], 0.0f);
    EXPECT_EQ(back.start[1], 200.0f);
    EXPECT_FLOAT_EQ(back.radius, 8192.0f);

    o.dir = yq::Vec3f(0, 1, 0);
    o.length = 81920;  // 10 m: 100 tenths
    // The packed form stores the middle instead of the start: 200 plus half of 81920 gives 41160.
    // Unpacking goes back half the length along the direction, which is why the start returns only
    // within a tolerance. The direction is scaled by 126 to fit a signed byte.
    const PackedLightOccluder p = PackLightOccluder(o);
    EXPECT_EQ(p.dir[1], 126);
    EXPECT_EQ(p.length, 100);
    EXPECT_EQ(p.mid[1], 200 + 40960);
    back = UnpackLightOccluder(p);
    EXPECT_NEAR(back.dir[1], 1.0f, 1e-6f);
    EXPECT_NEAR(back.start[1], 200.0f, 1e-2f);
    // Out-of-range and non-finite values clamp instead of wrapping.
    o.length = 1e30f;
    o.radius = -1e30f;
    o.start = yq::Vec3f(std::numeric_limits<float>::infinity(), 0, 0);
    const PackedLightOccluder q = PackLightOccluder(o);
    // The length is an unsigned byte and ends at 255, the radius a signed one and ends at -128. A
    // plain cast of such large floats would be undefined in C++.
    EXPECT_EQ(q.length, 255);
    EXPECT_EQ(q.radius, -128);
}

TEST(EntityRecords, TransformAndDynamicsBytes) {
    TTransform t;
    t.SetIdentity();
    t.kind = TTransform::kMatrix;
    t.matrix[12] = 5.5f;
    t.id = -1;
    std::uint8_t b[kEntityTransfBytes];
    EncodeEntityTransform(77, t, b);
    // The record starts with the 4-byte entity index, then 16 floats. Element 12, the x
    // translation, therefore sits at 4 + 12 * 4 = 52, the id follows the matrix at 68 and the kind
    // at 72.
    float x;
    std::memcpy(&x, b + 4 + 48, 4);
    EXPECT_EQ(x, 5.5f);
    EXPECT_EQ(b[0], 77);
    EXPECT_EQ(b[68], 0xFF);
    EXPECT_EQ(b[72], 1);
    std::uint32_t e = 0;
    TTransform back;
    DecodeEntityTransform(b, e, back);
    EXPECT_EQ(e, 77u);
    EXPECT_EQ(back.kind, 1);
    EXPECT_EQ(back.matrix[12], 5.5f);

    DynamicsRecord r;
    r.flags = DynamicsRecord::kValid | DynamicsRecord::kMoving;
    r.stateTime = 0x0102030405060708LL;
    r.velocityFactor = 0.5f;
    r.velocity[1] = 2.0f;
    std::uint8_t d[kEntityDynamicsBytes];
    EncodeEntityDynamics(9, r, d);
    // The dynamics record proper starts at byte 8, after the entity index. The state time at byte
    // 16 is little-endian, so its lowest byte 0x08 comes first.
    EXPECT_EQ(d[0], 9);
    EXPECT_EQ(d[8], 5);
    EXPECT_EQ(d[16], 0x08);
    std::memcpy(&x, d + 8 + 40, 4);
    EXPECT_EQ(x, 0.5f);
    std::memcpy(&x, d + 8 + 80, 4);
    EXPECT_EQ(x, 2.0f);
    DynamicsRecord rb;
    DecodeEntityDynamics(d, e, rb);
    EXPECT_EQ(e, 9u);
    // Comparing the whole struct also covers the fields that weren't checked one by one above.
    EXPECT_EQ(std::memcmp(&rb, &r, sizeof r), 0);
}

// --- entity infos ------------------------------------------------------------------------

TEST_F(Link, ClientMirrorsTheServersEntityAndItsChanges) {
    Open(0, 100);
    const std::int32_t se = MakeServerEntity();
    // The source must be announced before the entity, because a client can't create an entity
    // whose source it doesn't know. The expected list checks that order as well.
    server.SyncSourceInfos();
    server.SyncEntityInfos();
    EXPECT_EQ(Kinds(0), (std::vector<std::int32_t>{kActionSourceInfo, kActionEntityInfo}));
    Deliver(0);
    const std::int32_t ce = client.streaming.entityMap.Get(se);
    ASSERT_GE(ce, 0);
    // Both references stay in use over the deliveries that follow. The client updates its entity
    // in place, so the later checks on c see the new values without another lookup.
    const _Entity& c = *client.GetEntity(ce);
    const _Entity& s = *server.GetEntity(se);
    EXPECT_EQ(c.aabb, s.aabb);
    EXPECT_EQ(c.nodeSdpRange[0], 14);
    EXPECT_EQ(c.nodeSdpRange[1], 20);
    EXPECT_EQ(c.tint, 0x80112233u);
    EXPECT_EQ(c.rootNodeSdp, 20);
    EXPECT_EQ(c.entityFlags & _Entity::kStaticGeometry, _Entity::kStaticGeometry);
    EXPECT_EQ(c.playback.playbackMode, 0);
    EXPECT_NEAR(c.lightOccluder.dir[2], 1.0f, 1e-6f);
    // Detail delta and prediction arrive with the first update, not the creation.
    EXPECT_EQ(c.detailDelta, 0.0f);
    EXPECT_NE(legacy.Text().find("_YQVVRenderer::CreateReceivedEntity:\n"), std::string::npos);

    // Two tint changes within 100 ms: both applied, one note.
    legacy.Clear();
    // Each sync queues an info of its own while the earlier one is still waiting. The list
    // therefore holds two entity infos, and the source info isn't repeated.
    server.GetEntity(se)->SetColorTint(1);
    server.SyncEntityInfos();
    server.GetEntity(se)->SetDetailDelta(-7.0f);
    server.GetEntity(se)->SetColorTint(2);
    server.GetEntity(se)->SetGlobalVisibility(false);
    server.SyncEntityInfos();
    EXPECT_EQ(Kinds(0), (std::vector<std::int32_t>{kActionEntityInfo, kActionEntityInfo}));
    Deliver(0);
    EXPECT_EQ(c.tint, 2u);
    EXPECT_EQ(legacy.Count(") global color tint changed\n"), 1u);
    // The detail delta of -7 was cut to the wire's lowest value, -128 / 20 = -6.4. The prediction
    // of 8/15 is what the log rounds to 0.53.
    EXPECT_FLOAT_EQ(c.detailDelta, -6.4f);
    EXPECT_NEAR(c.predictionCf, 8.0f / 15.0f, 1e-6f);
    EXPECT_EQ(c.entityFlags & _Entity::kGlobalVisibility, 0);
    EXPECT_NE(legacy.Text().find(") prediction cf changed to 0.53\n"), std::string::npos);
    EXPECT_NE(legacy.Text().find(") global visibility changed\n"), std::string::npos);
    EXPECT_NE(legacy.Text().find(") detail delta changed\n"), std::string::npos);

    // A removal reaches every client with a stream, also one that never had the entity.
    Open(5, 105);
    // Removing queues the action at once, without a sync call. Slot 5 was opened just before and
    // got no info about the entity, yet it is told as well.
    server.RemoveEntity(se);
    EXPECT_EQ(Kinds(5), (std::vector<std::int32_t>{kActionRemoveEntity}));
    // The entity no longer exists on the server here, so the removal record has to be written from
    // the index alone. On the client both the entity and its map entry must go, or a reused server
    // index would lead to a dead entity.
    Deliver(0);
    EXPECT_EQ(client.GetEntity(ce), nullptr);
    EXPECT_EQ(client.streaming.entityMap.Get(se), -1);
    EXPECT_NE(legacy.Text().find(") removed\n"), std::string::npos);
}

TEST_F(Link, EntityInfosThatCannotBeTakenAreDropped) {
    ReceivedEntityInfo info;
    info.rootNodeSdp = 20;
    info.aabb = AABBi::Make(0, 0, 0, 8, 8, 8);
    info.serverSourceIndex = 3;
    info.serverEntityIndex = 11;
    // Source not received yet: nothing is created; the same record after the source is.
    EXPECT_EQ(client.ReceiveEntity(-1, info), -1);
    EXPECT_NE(legacy.Text().find("\nError: _YQVVRenderer::ReceiveEntity: Failed to fetch in-stream source for Server's "
                           "source #3.\n\n"),
              std::string::npos);
    // The source's box ends at 4 while the entity's ends at 8. The client warns about this but
    // creates the entity all the same, as the checks below expect.
    RendSourceInfoRecord src;
    src.present = true;
    src.serverSource = 3;
    src.box = AABBi::Make(0, 0, 0, 4, 4, 4);
    ASSERT_GE(client.ReceiveSourceInfo(src), 0);
    // An unmapped entity with a hint of 0 or more is not created.
    EXPECT_EQ(client.ReceiveEntity(0, info), -1);
    legacy.Clear();
    const std::int32_t ce = client.ReceiveEntity(-1, info);
    ASSERT_GE(ce, 0);
    EXPECT_NE(legacy.Text().find(") DB AABB=(0.000..0.000, 0.000..0.000, 0.000..0.000)[m] not inside the source's AABB="),
              std::string::npos);
    EXPECT_EQ(client.ReceiveEntity(5, info), ce);  // mapped: updated whatever the hint

    struct Bad {
        std::uint32_t entity;
        std::uint8_t rootSdp;
    };
    // The first two cases have an entity index outside the accepted range, where 65535 itself is
    // already refused. The last two have a usable index of 12 but a root SDP that is too large, so
    // each check is tested on its own.
    for (const Bad& b : {Bad{65535, 20}, Bad{0xFFFFFFFFu, 20}, Bad{12, 31}, Bad{12, 255}}) {
        ReceivedEntityInfo x = info;
        x.serverEntityIndex = b.entity;
        x.rootNodeSdp = b.rootSdp;
        EXPECT_EQ(client.ReceiveEntity(-1, x), -1) << b.entity << " " << int(b.rootSdp);
    }
    // Nothing grew past the 16-bit range.
    EXPECT_EQ(client.streaming.entityMap.Get(65535), -1);
    EXPECT_EQ(client.streaming.entityMap.Get(12), -1);

    // Message bodies: whole records within one message's count.
    std::vector<std::uint8_t> many(kEntityInfoBytes * (kMaxEntityInfosPerMessage + 1), 0);
    // The buffer holds one record more than a message may carry. The next two lines pass sizes
    // that aren't a whole number of records, one byte too many and one too few, and all three are
    // refused with -1.
    EXPECT_EQ(client.ReceiveEntityInfoRecords(many.data(), many.size()), -1);
    EXPECT_EQ(client.ReceiveEntityInfoRecords(many.data(), kEntityInfoBytes + 1), -1);
    EXPECT_EQ(client.ReceiveSourceInfoRecords(many.data(), kSourceInfoBytes - 1), -1);
}

// --- transforms ----------------------------------------------------------------------------

TEST_F(Link, InfosGoBeforeTransformsAndDynamics) {
    Open(0, 100);
    const std::int32_t se = MakeServerEntity();
    _Entity& s = *server.GetEntity(se);
    // Dynamics pending: the transform waits, the dynamics record brings the infos first.
    server.SyncEntityTransforms(false, true);
    EXPECT_TRUE(Kinds(0).empty());
    // Punch-through with the info still pending takes the regular path.
    server.SyncEntityDynamics(true);
    // Although punch-through was asked for, the dynamics record is of the regular kind, since the
    // client doesn't know the entity yet. The infos it depends on are queued ahead of it.
    EXPECT_EQ(Kinds(0), (std::vector<std::int32_t>{kActionSourceInfo, kActionEntityInfo, kActionEntityDynamics}));
    EXPECT_EQ(s.dynamicsPendingClients & 1u, 0u);
    // The same call as at the start now queues the transform, because the dynamics that held it
    // back have been sent and their pending bit for slot 0 is clear.
    server.SyncEntityTransforms(false, true);
    EXPECT_EQ(Kinds(0).back(), kActionEntityTransform);
    EXPECT_EQ(s.transformPendingClients & 1u, 0u);
    Deliver(0);

    // With the info sent, punch-through records go out and the pending bit stays for the
    // regular record.
    yq::Mat4f m;
    // Row 3, column 0 of the matrix is element 12 of the flat array in TTransform, the x
    // translation checked below.
    m(3, 0) = 4096.0f;
    server.SetEntityTransform(s, 7, m);
    s.dynamicsPendingClients = kAllClients;
    server.SyncEntityTransforms(true, false);
    server.SyncEntityDynamics(true);
    EXPECT_EQ(Kinds(0), (std::vector<std::int32_t>{kActionEntityTransformPT, kActionEntityDynamicsPT}));
    // A punch-through record may be lost, so sending one doesn't settle the debt: slot 0 stays
    // marked until the regular record has gone out.
    EXPECT_EQ(s.transformPendingClients & 1u, 1u);
    EXPECT_EQ(s.dynamicsPendingClients & 1u, 1u);
    Deliver(0);
    const _Entity& c = *client.GetEntity(client.streaming.entityMap.Get(se));
    EXPECT_EQ(c.entityTransform.kind, TTransform::kMatrix);
    EXPECT_EQ(c.entityTransform.matrix[12], 4096.0f);
    EXPECT_EQ(c.targetTransform.matrix[12], 4096.0f);
}

TEST_F(Link, TransformsAreTakenOnlyFromOwnersAndWhenFinite) {
    server.streaming.client = 0;
    const std::int32_t se = MakeServerEntity();
    _Entity& s = *server.GetEntity(se);
    std::vector<std::int32_t> moved;
    // Stands in for the owner of the moved objects and notes each call. It should be called once
    // for a transform that is applied and not at all for one that is refused.
    server.moveLegacyObject = [&](std::int32_t id, const yq::Mat4f&) {
        moved.push_back(id);
        return 1;
    };
    TTransform t;
    t.SetIdentity();
    t.kind = TTransform::kMatrix;
    t.matrix[12] = 123.0f;
    struct Case {
        std::int32_t owner;
        std::int64_t caller;
        bool applied;
    };
    // Caller 5 may move the entity only if it is the owner. An entity without an owner, 0, takes
    // nothing from a client. A refusal returns 0, as the record itself was well formed; -1 is kept
    // for bad data.
    for (const Case& c : {Case{0, 5, false}, Case{6, 5, false}, Case{5, 5, true}}) {
        s.ownerClient = c.owner;
        s.entityTransform.SetIdentity();
        s.transformPendingClients = 0;
        moved.clear();
        EXPECT_EQ(server.ReceiveEntityTransform(c.caller, std::uint32_t(se), t, false), 0);
        EXPECT_EQ(s.entityTransform.matrix[12] == 123.0f, c.applied) << c.owner;
        // An applied transform is marked as pending for all clients, which is how the owner's
        // movement gets passed on to the others.
        EXPECT_EQ(s.transformPendingClients == kAllClients, c.applied) << c.owner;
        EXPECT_EQ(moved.size(), c.applied ? 1u : 0u);
    }
    // Poses that are not finite, and kinds that do not exist, are dropped.
    TTransform bad = t;
    bad.matrix[5] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(server.ReceiveEntityTransform(5, std::uint32_t(se), bad, false), -1);
    bad = t;
    bad.kind = 7;
    EXPECT_EQ(server.ReceiveEntityTransform(5, std::uint32_t(se), bad, false), -1);
    // Element 5 is on the matrix diagonal and still has the 1 from SetIdentity, so the refused
    // records changed nothing in the entity.
    EXPECT_EQ(s.entityTransform.matrix[5], 1.0f);
    EXPECT_EQ(s.entityTransform.kind, TTransform::kMatrix);

    // A client never overwrites its own entity and moves only frozen ones.
    const std::int32_t cs = client.CreateSource();
    const std::int32_t ce = client.CreateEntity(cs, -1);
    ASSERT_TRUE(client.streaming.entityMap.Set(30, ce));
    client.ownClientId = 9;
    _Entity& c = *client.GetEntity(ce);
    struct ClientCase {
        std::int32_t owner;
        bool frozen;
        bool applied;
    };
    // The client's own id is 9. The second case is refused because the entity is its own, the
    // fourth because it isn't frozen.
    for (const ClientCase& k : {ClientCase{0, true, true}, ClientCase{9, true, false}, ClientCase{4, true, true},
                                ClientCase{0, false, false}}) {
        c.ownerClient = k.owner;
        client.SetEntityFrozen(c, k.frozen, false);
        c.entityTransform.SetIdentity();
        EXPECT_EQ(client.ReceiveEntityTransform(0, 30, t, false), 0);
        EXPECT_EQ(c.entityTransform.matrix[12] == 123.0f, k.applied) << k.owner << k.frozen;
        // The target is stored in all four cases, also where the shown transform is left alone, so
        // the client knows the server's pose even for entities it doesn't move.
        EXPECT_EQ(c.targetTransform.matrix[12], 123.0f);
    }
    // Unmapped: -1 (reported at a growing interval).
    EXPECT_EQ(client.ReceiveEntityTransform(0, 31, t, false), -1);
    EXPECT_EQ(client.ReceiveEntityTransform(0, 31, t, true), -1);
    EXPECT_EQ(client.ReceiveEntityTransform(0, 70000, t, true), -1);
}

// A client takes a transform only when it was sent after the one the entity has on the
// same connection; a new connection, or a record without an order, is always taken.
TEST_F(Link, AnOlderTransformDoesNotReplaceANewerOne) {
    const std::int32_t cs = client.CreateSource();
    const std::int32_t ce = client.CreateEntity(cs, -1);
    ASSERT_TRUE(client.streaming.entityMap.Set(30, ce));
    _Entity& c = *client.GetEntity(ce);
    client.SetEntityFrozen(c, true, false);
    const auto at = [](float x) {
        TTransform t;
        t.SetIdentity();
        t.kind = TTransform::kMatrix;
        t.matrix[12] = x;
        return t;
    };
    ASSERT_EQ(client.ReceiveEntityTransform(0, 30, at(10.0f), true, PoseOrder{1, 10}), 0);
    struct Case {
        const char* name;
        PoseOrder order;
        bool taken;
    };
    // The order is a connection and a number within it, and each record taken sets what the next
    // case is measured against. After 11 was taken, 10 is refused; connection 2 starts afresh with
    // 1. The record without an order doesn't reset this, so {2, 0} is still refused against {2,
    // 1}.
    for (const Case& k : {Case{"older", {1, 9}, false}, Case{"equal", {1, 10}, true}, Case{"newer", {1, 11}, true},
                          Case{"older again", {1, 10}, false}, Case{"a new connection", {2, 1}, true},
                          Case{"no order", {0, 0}, true}, Case{"older on the new connection", {2, 0}, false}}) {
        SCOPED_TRACE(k.name);
        const float before = c.entityTransform.matrix[12];
        const float x = before + 1.0f;
        // A refused record returns 1, which is neither success nor the -1 of bad data. As x
        // differs from the earlier value in each round, an unwanted overwrite can't go unnoticed.
        EXPECT_EQ(client.ReceiveEntityTransform(0, 30, at(x), false, k.order), k.taken ? 0 : 1);
        EXPECT_EQ(c.entityTransform.matrix[12], k.taken ? x : before);
        EXPECT_EQ(c.targetTransform.matrix[12], k.taken ? x : before);
    }
}

// --- dynamics --------------------------------------------------------------------------------

DynamicsRecord Moving(std::int64_t stateTime, float factor, float vx) {
    // Builds a moving record with its pose at x = 1000 in entity units, while the velocity is in
    // metres per second. One metre is 8192 units, which is why the tests divide or multiply by
    // that.
    DynamicsRecord r;
    r.flags = DynamicsRecord::kValid | DynamicsRecord::kMoving;
    r.stateTime = stateTime;
    r.velocityFactor = factor;
    r.velocity[0] = vx;
    r.matrix[12] = 1000.0f;
    return r;
}

TEST(Extrapolation, TravelIsLimitedForLateRecords) {
    struct Case {
        float elapsed;
        float travel;  // seconds of velocity shown
    };
    // Up to 0.1 s the travel equals the elapsed time. Beyond that the expected values fit 0.1 +
    // 0.2 * atan((t - 0.1) / 0.2): for 0.3 s this is 0.1 + 0.2 * 0.7854 = 0.257. However late the
    // next record is, the travel stays below 0.1 + 0.1 * pi, about 0.4142 s.
    for (const Case& c : {Case{0.0f, 0.0f}, Case{0.05f, 0.05f}, Case{0.1f, 0.1f}, Case{0.3f, 0.2570796f},
                          Case{100.0f, 0.4131f}}) {
        DynamicsRecord r = Moving(1, 1.0f, 1.0f);
        ExtrapolatedState s;
        std::int64_t b = -1;
        Extrapolate(r, std::int64_t(double(c.elapsed) * 1e6), 0, b, 1.0f, 0.0f, s);
        EXPECT_NEAR((s.matrix[12] - 1000.0f) / 8192.0f, c.travel, 2e-3f) << c.elapsed;
        EXPECT_LT((s.matrix[12] - 1000.0f) / 8192.0f, 0.4143f);
        EXPECT_EQ(b, -1);
        EXPECT_EQ(s.valid, 1);
    }
    // Time never runs backwards: a record from the future shows its own pose.
    DynamicsRecord r = Moving(1, 1.0f, 1.0f);
    // The record was received at 1 s but is shown at time 0, so the elapsed time would be
    // negative. It has to count as zero instead of moving the entity backwards.
    r.receiveTime = 1'000'000;
    ExtrapolatedState s;
    std::int64_t b = -1;
    Extrapolate(r, 0, 0, b, 1.0f, 0.0f, s);
    EXPECT_EQ(s.matrix[12], 1000.0f);
}

TEST(Extrapolation, RotationFollowsTheCoefficients) {
    struct Case {
        bool com;
        float cNoCom, cCom;
        bool turns;
    };
    // Two coefficients scale the turning, one for records without a centre of mass and one for
    // records with it. Each case sets one to 1 and the other to 0, so the entity turns only if the
    // coefficient belonging to its record is used.
    for (const Case& c : {Case{true, 1.0f, 0.0f, false}, Case{false, 1.0f, 0.0f, true}, Case{true, 0.0f, 1.0f, true},
                          Case{false, 0.0f, 1.0f, false}}) {
        DynamicsRecord r = Moving(1, 1.0f, 1.0f);
        r.angularVelocity[2] = 1.0f;
        if (c.com) {
            r.flags |= DynamicsRecord::kHasCom;
            r.centerOfMass[0] = 1.0f;
        }
        ExtrapolatedState s;
        std::int64_t b = -1;
        Extrapolate(r, 100'000, 0, b, c.cNoCom, c.cCom, s);
        // The turn is 1 rad/s over 0.1 s about z, so the first element falls to cos(0.1) = 0.995,
        // which is clearly more than the threshold. A matrix row must keep length 1 while turning,
        // or the entity would be scaled.
        EXPECT_EQ(std::fabs(s.matrix[0] - 1.0f) > 1e-3f, c.turns) << c.com << c.cNoCom << c.cCom;
        EXPECT_GT(s.matrix[12], 1000.0f);  // it moves either way
        const float len = s.matrix[4] * s.matrix[4] + s.matrix[5] * s.matrix[5] + s.matrix[6] * s.matrix[6];
        EXPECT_NEAR(len, 1.0f, 1e-5f);
        // The centre of mass lies at x = 1, so turning about z shifts it along y. The correction
        // is therefore expected in component 1, and only if there is a centre of mass and a turn.
        EXPECT_EQ(s.comCorrection[1] != 0.0f, c.com && c.turns);
    }
}

TEST_F(Link, StoppingEntitiesEaseIntoTheRecordsPoseAndRest) {
    const std::int32_t cs = client.CreateSource();
    const std::int32_t ce = client.CreateEntity(cs, -1);
    ASSERT_TRUE(client.streaming.entityMap.Set(3, ce));
    _Entity& e = *client.GetEntity(ce);
    e.aabb = AABBi::Make(-100, -100, -100, 100, 100, 100);
    client.SetEntityTransform(e, 1, yq::Mat4f());

    client.dynamicsReceiveTime = 1'000'000;
    ASSERT_EQ(client.ReceiveEntityDynamics(3, Moving(10, 0.01f, 1.0f), false), 0);
    struct Step {
        std::int64_t at;
        float restBlend;
        bool resting;
    };
    // The weight of the motion falls linearly to 0 over 0.2 s, so the entity drifts a
    // little and eases back onto the record's pose.
    for (const Step& s : {Step{1'000'000, 0.0f, false}, Step{1'100'000, 0.5f, false}, Step{1'150'000, 0.75f, false},
                          Step{1'200'000, 1.0f, true}}) {
        client.extrapolationTime = s.at;
        client.ExtrapolateDynamics();
        EXPECT_NEAR(e.extrapolated.restBlend, s.restBlend, 1e-4f) << s.at;
        EXPECT_EQ(e.hasNewDynamics == 0, s.resting) << s.at;
        EXPECT_GE(e.entityTransform.matrix[12], 1000.0f);
        // The upper bound is what the full velocity would cover without easing: 0.01 m/s for 0.2 s
        // is 0.002 m, or about 16 units.
        EXPECT_LT(e.entityTransform.matrix[12], 1000.0f + 0.01f * 0.2f * 8192.0f);
    }
    EXPECT_EQ(e.entityTransform.matrix[12], 1000.0f);  // exactly the record's pose
    client.extrapolationTime = 2'000'000;
    client.ExtrapolateDynamics();
    EXPECT_EQ(e.entityTransform.matrix[12], 1000.0f);

    // Records that are not newer are dropped; a punch-through copy changes the moving bit.
    EXPECT_EQ(client.ReceiveEntityDynamics(3, Moving(9, 1.0f, 5.0f), false), 0);
    EXPECT_EQ(e.dynamics.velocity[0], 1.0f);
    // The copy has the same state time as the record already held, but no moving bit. Only that
    // bit is taken over; the velocity of 5 is ignored, and the extrapolated state becomes invalid
    // so that the entity stops being moved by it.
    DynamicsRecord pt = Moving(10, 1.0f, 5.0f);
    pt.flags = DynamicsRecord::kValid | DynamicsRecord::kPunchThrough;
    EXPECT_EQ(client.ReceiveEntityDynamics(3, pt, true), 0);
    EXPECT_EQ(e.dynamics.flags & DynamicsRecord::kMoving, 0u);
    EXPECT_EQ(e.dynamics.velocity[0], 1.0f);
    EXPECT_EQ(e.extrapolated.valid, 0);

    // Records with values that are not finite are dropped; the pose stays.
    for (int field = 0; field < 6; ++field) {
        // The state time of 50 is newer than the 10 held, so the record would be taken if it
        // weren't for the one bad field. The two time cases use the ends of the 64-bit range,
        // where differences between times would overflow.
        DynamicsRecord bad = Moving(50, 1.0f, 1.0f);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        if (field == 0) bad.velocity[2] = nan;
        if (field == 1) bad.matrix[7] = std::numeric_limits<float>::infinity();
        if (field == 2) bad.velocityFactor = nan;
        if (field == 3) bad.angularVelocity[0] = -std::numeric_limits<float>::infinity();
        if (field == 4) bad.stateTime = std::numeric_limits<std::int64_t>::max();
        if (field == 5) bad.physicsTime = std::numeric_limits<std::int64_t>::min();
        EXPECT_EQ(client.ReceiveEntityDynamics(3, bad, false), -1) << field;
    }
    EXPECT_EQ(e.dynamics.stateTime, 10);
    EXPECT_EQ(client.ReceiveEntityDynamics(4, Moving(60, 1.0f, 1.0f), false), -1);  // unmapped
}

TEST_F(Link, NewRecordsBlendFromTheShownPose) {
    const std::int32_t cs = client.CreateSource();
    const std::int32_t ce = client.CreateEntity(cs, -1);
    ASSERT_TRUE(client.streaming.entityMap.Set(3, ce));
    _Entity& e = *client.GetEntity(ce);
    struct Case {
        std::int64_t gapUs;
        float blend;
    };
    std::int64_t t = 1'000'000, state = 1;
    // The blend lasts as long as the gap between two records, held between 0.05 and 0.15 s: 30 ms
    // is raised, 100 ms is kept and 200 ms is cut. The state number goes up with each record,
    // because one that isn't newer would be dropped.
    for (const Case& c : {Case{30'000, 0.05f}, Case{100'000, 0.1f}, Case{200'000, 0.15f}}) {
        client.dynamicsReceiveTime = t;
        ASSERT_EQ(client.ReceiveEntityDynamics(3, Moving(state++, 1.0f, 1.0f), false), 0);
        client.extrapolationTime = t;
        client.ExtrapolateDynamics();
        t += c.gapUs;
        client.extrapolationTime = t - 1000;  // the frame before the next record
        client.ExtrapolateDynamics();
        client.dynamicsReceiveTime = t;
        ASSERT_EQ(client.ReceiveEntityDynamics(3, Moving(state++, 1.0f, 1.0f), false), 0);
        EXPECT_NEAR(e.extrapolated.blendDuration, c.blend, 1e-5f) << c.gapUs;
        // The previous record continues the shown pose: at the moment of receipt the
        // blend starts where the entity was.
        EXPECT_EQ(e.previousDynamics.matrix[12], e.extrapolated.matrix[12]);
        // The blend runs from the shown pose's time (one frame ago) over the duration.
        client.extrapolationTime = t;
        client.ExtrapolateDynamics();
        // The last shown pose is 1000 microseconds old at receipt, so the blend is already that
        // far along. With a duration of 0.05 s the progress is 1000 / 50000 = 0.02.
        EXPECT_NEAR(e.extrapolated.blendProgress, 1000.0f / (c.blend * 1e6f), 1e-3f);
        client.extrapolationTime = t + std::int64_t(c.blend * 1e6f) + 1000;
        client.ExtrapolateDynamics();
        EXPECT_NEAR(e.extrapolated.blendProgress, 1.0f, 1e-6f);  // blend over: the new record alone
        t += 500'000;
    }
}

// Two records of one steady motion, one delivered as fast as the last second's fastest
// and one 30 ms later than that, are drawn at the same place at the same moment: the late
// record's elapsed time makes up for its delay.
TEST_F(Link, ALateRecordIsExtrapolatedByItsDelayOverTheFastestRecords) {
    const std::int32_t cs = client.CreateSource();
    const std::int64_t clockAhead = 5'000'000;  // the server's clock against the client's
    const std::int64_t fastest = 10'000;        // the last second's quickest delivery
    const std::int64_t base = 2'000'000;
    // Eight deliveries spread over the second before base, all equally fast. An offset is the
    // state's server time minus its client receipt time, here 5000000 - 10000 = 4990000, and a
    // slower delivery gives a smaller one. The largest offset thus marks the fastest delivery.
    for (int i = 0; i < 8; ++i)
        client.clientDynamicsSync.AddEntry(1, base - 900'000 + i * 100'000, clockAhead - fastest);
    client.clientDynamicsSync.Summarise(2, base);
    ASSERT_TRUE(client.clientDynamicsSync.GetSummary().valid);
    ASSERT_EQ(client.clientDynamicsSync.GetSummary().meanMaxOffset, clockAhead - fastest);

    const float metresPerSecond = 2.0f;
    const double x0 = 1000.0;
    struct Delivery {
        std::int32_t serverEntity;
        std::int64_t stateTime;  // server clock
        std::int64_t delay;      // from the state to its receipt
    };
    const Delivery deliveries[] = {{3, base + clockAhead, fastest}, {4, base + clockAhead + 20'000, fastest + 30'000}};
    _Entity* entities[2] = {};
    for (int i = 0; i < 2; ++i) {
        const Delivery& d = deliveries[i];
        const std::int32_t ce = client.CreateEntity(cs, -1);
        ASSERT_TRUE(client.streaming.entityMap.Set(d.serverEntity, ce));
        entities[i] = client.GetEntity(ce);
        DynamicsRecord r = Moving(d.stateTime, 1.0f, metresPerSecond);
        // The second state is 20 ms younger, so its position is further along the same motion:
        // 1000 + 2 * 8192 * 0.02, about 1327.7.
        r.matrix[12] = float(x0 + double(metresPerSecond) * 8192.0 * double(d.stateTime - deliveries[0].stateTime) * 1e-6);
        // Receipt is in the client's clock, so the server's lead is taken off and the delay added.
        // This gives 2010000 for the first record and 2060000 for the second.
        client.dynamicsReceiveTime = d.stateTime - clockAhead + d.delay;
        ASSERT_EQ(client.ReceiveEntityDynamics(d.serverEntity, r, false), 0);
    }
    EXPECT_EQ(entities[0]->dynamics.timeCorrection, 0);
    EXPECT_EQ(entities[1]->dynamics.timeCorrection, 30'000);
    // 5 ms after the late record arrived: 55 ms after the first state, within the span
    // where the travel follows the velocity exactly.
    client.extrapolationTime = deliveries[1].stateTime - clockAhead + deliveries[1].delay + 5'000;
    client.ExtrapolateDynamics();
    const double expected = x0 + double(metresPerSecond) * 8192.0 * 0.055;
    // At 2065000 the first record is 55 ms past its receipt. The second is 5 ms past its own, plus
    // 30 ms of correction, from a state 20 ms later, which again makes 55 ms. Both end at about
    // 1901. The 10 ms that even the fastest delivery needs isn't made up for, but it is the same
    // for both.
    EXPECT_NEAR(entities[0]->extrapolated.matrix[12], expected, 0.5);
    EXPECT_NEAR(entities[1]->extrapolated.matrix[12], expected, 0.5);
}

TEST(DynamicsRecordSync, WindowsAndSummary) {
    ClientDynamicsRecordSync s;
    // Entries are gathered in windows of 20000 on a fixed grid, not starting at the first entry:
    // 45000 falls into 40000 to 59999. The window keeps the largest offset, so -100 replaces -300.
    s.AddEntry(1, 45'000, -300);
    ASSERT_GE(s.Current(), 0);
    EXPECT_EQ(s.Window(s.Current()).start, 40'000);
    EXPECT_EQ(s.Window(s.Current()).end, 59'999);
    s.AddEntry(2, 59'000, -100);
    EXPECT_EQ(s.Window(s.Current()).count, 2);
    EXPECT_EQ(s.Window(s.Current()).maxOffset, -100);
    s.AddEntry(3, 61'000, -200);
    EXPECT_EQ(s.Window(s.Current()).start, 60'000);
    EXPECT_EQ(s.Total().count, 3);
    // More windows than slots: the oldest is recycled.
    for (int i = 0; i < 60; ++i) s.AddEntry(10 + i, 100'000 + i * 20'000, i);
    int nonEmpty = 0;
    for (int i = 0; i < ClientDynamicsRecordSync::kWindows; ++i) nonEmpty += s.Window(i).Empty() ? 0 : 1;
    EXPECT_EQ(nonEmpty, ClientDynamicsRecordSync::kWindows);
    // The summary looks at the second before 1280001. The first window that still reaches into it
    // starts at 280000 and holds offset 9, the last holds 59, so the mean of the windows' maxima
    // has to lie between these.
    s.Summarise(100, 100'000 + 59 * 20'000 + 1);
    EXPECT_TRUE(s.GetSummary().valid);
    EXPECT_GE(s.GetSummary().meanMaxOffset, 9);
    EXPECT_LE(s.GetSummary().meanMaxOffset, 59);
    s.Summarise(101, 900'000'000);  // nothing in the last second
    EXPECT_FALSE(s.GetSummary().valid);
}

TEST(DynamicsRecordSync, WindowsOfNegativeTimesAreStepsOfTheSameGrid) {
    // A time before the clock's zero opens the step below zero, so it and an entry just
    // after zero land in different windows of 20000 each.
    ClientDynamicsRecordSync s;
    // The step must be found by rounding down. Integer division rounds towards zero, which would
    // put -5000 and 5000 both into the step at 0.
    s.AddEntry(1, -5'000, 7);
    ASSERT_GE(s.Current(), 0);
    const int first = s.Current();
    EXPECT_EQ(s.Window(first).start, -20'000);
    EXPECT_EQ(s.Window(first).end, -1);
    s.AddEntry(2, 5'000, 8);
    EXPECT_NE(s.Current(), first);
    EXPECT_EQ(s.Window(s.Current()).start, 0);
    EXPECT_EQ(s.Window(s.Current()).end, 19'999);
    EXPECT_EQ(s.Window(first).count, 1);
    EXPECT_EQ(s.Total().count, 2);
    EXPECT_EQ(s.Total().start, -20'000);
    EXPECT_EQ(s.Total().end, 5'000) << "the total only widens to the times it met";
}

// --- node streaming -------------------------------------------------------------------------

TEST(ChildrenCodes, TwoBitsPerOctant) {
    _RendYQVVGraphNode parent, kids[8];
    // A code of 1 means an empty octant, 2 a node with data but no gelms, and 3 a node with gelms.
    // 0 covers what isn't known yet: the new child in octant 3 and the missing one in octant 4.
    parent.Init(0);
    for (int i = 0; i < 8; ++i) kids[i].Init(i + 1);
    parent.setOctEmpty(1u << 0 | 1u << 5);
    parent.children[0] = &kids[0];  // empty bit wins over a child
    kids[0].setStatus(NODE_STATUS_DATA);
    parent.children[1] = &kids[1];
    kids[1].setStatus(NODE_STATUS_TERM_DATA);
    kids[1].nodeId = 5;  // five gelms
    parent.children[2] = &kids[2];
    kids[2].setStatus(NODE_STATUS_NON_TERM_DATA);
    kids[2].nodeId = 0;  // no gelms
    parent.children[3] = &kids[3];
    kids[3].setStatus(NODE_STATUS_NEW);
    const std::uint16_t code =
        MakeChildrenCode(parent, [](const _RendYQVVGraphNode& c) { return static_cast<int>(c.nodeId); });
    // Octant i takes the bits 2i and 2i + 1, which gives 1 + 12 + 32 + 1024 = 1069.
    const std::uint16_t expect = 1u << 0 | 3u << 2 | 2u << 4 | 0u << 6 | 0u << 8 | 1u << 10;
    EXPECT_EQ(code, expect);
}

TEST_F(Link, PerSlotLimitsAndMinimums) {
    const std::int32_t se = MakeServerEntity();
    _RendYQVVGraphNode* n = server.GetEntity(se)->rootCells->cells[0].node;
    ASSERT_NE(n, nullptr);
    n->setOctEmpty(1u << 3);
    struct Case {
        std::int32_t min, max;
        std::uint64_t budget;
        std::uint32_t priority;
        int offered, sent;
    };
    // The first case sends its minimum of 5 without any budget, the second stops at its maximum.
    // In the third, 0, 1000 and 2000 bytes are still below 2500, so a third node goes out and the
    // fourth is stopped at 3000. With priority 1 the limits don't apply; with priority 2 they do,
    // and nothing is sent.
    for (const Case& c : {Case{5, 100, 0, 3, 8, 5}, Case{0, 3, ~0ull, 3, 8, 3}, Case{0, 100, 2500, 3, 8, 3},
                          Case{0, 0, 0, 1, 8, 8}, Case{0, 0, 0, 2, 8, 0}}) {
        const std::int32_t slot = 2;
        const std::int64_t id = 50;
        const std::int32_t limits[2] = {c.min, c.max};
        server.streaming.slots[slot].Open(id, limits);
        server.cameras.active_cam_mask |= 1u << slot;
        server.streaming.slots[slot].byteBudget = c.budget;
        std::uint64_t bytes = 0;
        std::int32_t count = 0;
        n->streamedToCamMask = 0;
        const RASTKey key = NodeKey(*n);
        // The two counters are passed by reference and grow over the calls of one case, which is
        // how the limits can work across nodes.
        for (int i = 0; i < c.offered; ++i) server.StreamNodeToClient(slot, n, c.priority, key, 1000, bytes, count);
        int rasts = 0;
        for (const ClientSyncAction& a : server.streaming.slots[slot].actions) rasts += a.kind == kActionRenderAtom;
        EXPECT_EQ(rasts, c.sent) << c.min << " " << c.max << " " << c.budget << " " << c.priority;
        EXPECT_EQ((n->streamedToCamMask >> slot & 1u) != 0, c.sent > 0);
        if (c.sent > 0) {
            // The entity was announced first and the slot's marks follow the code.
            EXPECT_EQ(server.streaming.slots[slot].actions[1].kind, kActionEntityInfo);
            RASTKey child = key;
            // Octant 3 was marked empty, and its bits stand for x and y: the child is at twice the
            // parent's position plus (1, 1, 0), one level finer.
            child.pos[0] = key.pos[0] * 2 + 1;
            child.pos[1] = key.pos[1] * 2 + 1;
            child.pos[2] = key.pos[2] * 2;
            child.pos.level = std::int8_t(key.pos.level - 1);
            EXPECT_TRUE(server.streaming.slots[slot].emptyMarks.Contains(child));
        }
        // Closing the slot and marking both infos as pending again puts things back as they were,
        // so the next case also has to announce the source and entity first.
        server.streaming.slots[slot].Close();
        server.GetEntity(se)->infoPendingClients = kAllClients;
        server.GetSource(server.GetEntity(se)->sourceIndex)->sourceInfoPendingClients = kAllClients;
    }
    EXPECT_EQ(server.GetClientActionCount(64), 0);
    EXPECT_EQ(server.GetClientAction(0, 0), nullptr);
}

TEST_F(Link, NodeStatusChangesQueueTheClientsMarks) {
    Open(0, 100);
    const std::int32_t se = MakeServerEntity();
    _RendYQVVGraphNode* n = server.GetEntity(se)->rootCells->cells[0].node;
    ASSERT_NE(n, nullptr);
    // A status change can be the first thing a client hears about an entity, so the infos are
    // queued ahead of the mark here too.
    server._ChangeNodeStatus(n, NODE_STATUS_EMPTY, 11, false, false, 0, 1, false);
    EXPECT_EQ(Kinds(0), (std::vector<std::int32_t>{kActionSourceInfo, kActionEntityInfo, kActionAddEmptyMark}));
    server._ChangeNodeStatus(n, NODE_STATUS_EMPTY, 11, false, false, 0, 1, false);
    EXPECT_EQ(Kinds(0).size(), 3u);  // once per change
    Deliver(0);
    const std::int32_t ce = client.streaming.entityMap.Get(se);
    _Source& cs = *client.GetSource(client.GetEntity(ce)->sourceIndex);
    RASTKey k = NodeKey(*n);
    // The key came from the server's node. Marks on the client are kept under its own entity
    // index, so the id has to be replaced before looking it up.
    k.pos.entityId = std::uint16_t(ce);
    EXPECT_TRUE(cs.emptyMarks.Contains(k));
    // Data after all: the mark goes; a withdrawal goes to the clients that have the data.
    server._ChangeNodeStatus(n, NODE_STATUS_DATA, -1, false, false, 0, 1, false);
    EXPECT_EQ(Kinds(0), (std::vector<std::int32_t>{kActionRemoveEmptyMark}));
    Deliver(0);
    EXPECT_FALSE(cs.emptyMarks.Contains(k));
    // The slot's bit says that its client holds the node's data, and this decides who gets a
    // withdrawal. The bit is cleared along with it, so the node counts as not sent.
    n->streamedToCamMask = 1;
    server._ChangeNodeStatus(n, NODE_STATUS_INVALIDATED, 9, true, false, 0, 1, false);
    EXPECT_EQ(Kinds(0), (std::vector<std::int32_t>{kActionWithdrawRast}));
    EXPECT_EQ(n->streamedToCamMask, 0u);
}

std::vector<std::uint8_t> Payload(std::int32_t S, std::int32_t G, std::uint16_t entity, std::uint16_t code) {
    // Builds a render-atom message: fixed fields first, S bytes of texels from byte 44, then 16
    // more fixed bytes, the gelm size G and the gelms. A negative size is written into the message
    // as it is, but counts as zero for the buffer, so the refusal can be tested without a broken
    // vector.
    std::vector<std::uint8_t> p(kRAPayloadFixedBytes + std::size_t(std::max(S, 0)) + std::size_t(std::max(G, 0)), 0);
    p[0] = 3;        // x
    p[12] = 7;       // level byte (SDP 20)
    p[14] = std::uint8_t(entity);
    p[15] = std::uint8_t(entity >> 8);
    p[20] = 1;  // time end
    std::memcpy(&p[24], &code, 2);
    std::memcpy(&p[40], &S, 4);
    std::memcpy(&p[44 + std::max(S, 0) + 16], &G, 4);
    return p;
}

TEST_F(Link, RenderAtomDataIsCheckedAndItsChildrenCodeApplied) {
    struct Case {
        std::int32_t S, G;
        std::ptrdiff_t trim;
        bool ok;
    };
    // The sizes in the message must add up to its exact length, so one byte too few and one too
    // many are both refused, as are negative sizes. Two sizes of zero are a valid message without
    // data.
    for (const Case& c : {Case{4, 8, 0, true}, Case{0, 0, 0, true}, Case{4, 8, -1, false}, Case{4, 8, 1, false},
                          Case{-1, 0, 0, false}, Case{0, -5, 0, false}}) {
        std::vector<std::uint8_t> p = Payload(c.S, c.G, 1, 0);
        if (c.trim < 0) p.pop_back();
        if (c.trim > 0) p.push_back(0);
        RAPayloadView v;
        EXPECT_EQ(DecodeRAPayload(p.data(), p.size(), v), c.ok) << c.S << " " << c.G << " " << c.trim;
        if (c.ok) {
            EXPECT_EQ(v.texelBytes, std::size_t(c.S));
            EXPECT_EQ(v.gelmBytes, std::size_t(c.G));
            EXPECT_EQ(v.key.pos[0], 3);
            EXPECT_EQ(v.key.pos.level, 7);
        }
    }
    std::uint8_t tiny[10] = {};
    RAPayloadView v;
    EXPECT_FALSE(DecodeRAPayload(tiny, sizeof tiny, v));

    const std::int32_t cs = client.CreateSource();
    const std::int32_t ce = client.CreateEntity(cs, -1);
    ASSERT_TRUE(client.streaming.entityMap.Set(9, ce));
    std::vector<std::int32_t> stored;
    client.storeReceivedState = [&](std::int32_t entity, const RAPayloadView& pv) {
        stored.push_back(entity);
        EXPECT_EQ(pv.key.start, 0);
        EXPECT_EQ(pv.key.end, 1);
        return 0;
    };
    // Octant 0 has code 1 and octant 1 has code 2. For the node (3, 0, 0) on level 7 these are the
    // children (6, 0, 0) and (7, 0, 0) on level 6, expected among the empty and the nosurf marks.
    const std::vector<std::uint8_t> p = Payload(4, 8, 9, std::uint16_t(1u << 0 | 2u << 2));
    EXPECT_EQ(client.ReceiveRenderAtomData(p.data(), p.size()), 0);
    // The message names server entity 9, but the callback gets the client's own index, so the
    // translation has happened before the data is stored.
    EXPECT_EQ(stored, (std::vector<std::int32_t>{ce}));
    RASTKey child;
    child.pos[0] = 6;
    child.pos[1] = child.pos[2] = 0;
    child.pos.level = 6;
    child.pos.entityId = std::uint16_t(ce);
    EXPECT_TRUE(client.GetSource(cs)->emptyMarks.Contains(child));
    child.pos[0] = 7;
    EXPECT_TRUE(client.GetSource(cs)->nosurfMarks.Contains(child));
    // Unknown entity: dropped, nothing stored.
    const std::vector<std::uint8_t> q = Payload(0, 0, 10, 0);
    EXPECT_EQ(client.ReceiveRenderAtomData(q.data(), q.size()), -1);
    EXPECT_EQ(stored.size(), 1u);
}

// The counts are the process's, so a test sees a window of them: any 1000 unmatched
// messages in a row write the error once, any 100 misses of a node the warning once.
TEST_F(Link, RenderAtomDataReportsUnmatchedEntitiesAndMissingNodesThinnedOut) {
    const std::int32_t cs = client.CreateSource();
    const std::int32_t ce = client.CreateEntity(cs, -1);
    ASSERT_TRUE(client.streaming.entityMap.Set(9, ce));
    client.storeReceivedState = [](std::int32_t, const RAPayloadView&) { return 0; };
    const std::string unmatched =
        "Error: _KqStreaming::UseRAGeometryDataMessage: Cannot match a server-side yqvv_rend entity #10 to a "
        "client-side one.\n";
    const std::vector<std::uint8_t> stranger = Payload(0, 0, 10, 0);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(client.ReceiveRenderAtomData(stranger.data(), stranger.size()), -1);
    EXPECT_EQ(legacy.Count(unmatched), 1u) << legacy.Text();
    EXPECT_EQ(legacy.TextInColour(TLogColor::LightRed), unmatched);
    // Another full window of 1000 must contain exactly one more report, wherever the shared
    // counter stood when the test began.
    for (int i = 0; i < 1000; ++i) (void)client.ReceiveRenderAtomData(stranger.data(), stranger.size());
    EXPECT_EQ(legacy.Count(unmatched), 2u);

    // The client entity has no root grid yet: the node to forget is not there.
    legacy.Clear();
    const std::string missing =
        "Warn: ForgetYQVVRendNodeCachedStatus: E#" + std::to_string(ce) + " node#(3,0,0) @msdp7 doesn't exist!\n";
    const std::vector<std::uint8_t> known = Payload(0, 0, 9, 0);
    // A missing node isn't an error for the message: its data is still handed to the callback and
    // the result is 0. Only the warning is counted, once per 100 misses.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(client.ReceiveRenderAtomData(known.data(), known.size()), 0);
    EXPECT_EQ(legacy.Count(missing), 1u) << legacy.Text();
    EXPECT_EQ(legacy.TextInColour(TLogColor::LightYellow), missing);
    for (int i = 0; i < 200; ++i) (void)client.ReceiveRenderAtomData(known.data(), known.size());
    EXPECT_EQ(legacy.Count(missing), 3u);
}

}  // namespace

namespace {

TEST_F(Link, DatabaseNodesWithoutAStreamedStateGoOutAtTheDefaultSize) {
    Open(0, 100);
    const std::int32_t s = server.CreateSource();  // a database source: no coder
    const std::int32_t se = server.CreateEntity(s, 20);
    _RendYQVVGraphNode* n = server.GetEntity(se)->rootCells->cells[0].node;
    ASSERT_NE(n, nullptr);
    const std::int32_t x = serverRv.renderResources.extInfos.Add();
    ASSERT_GE(x, 0);
    // The node gets a render record with 3 gelms, enough to count as having a surface, while there
    // is no state from which a size could be worked out.
    n->eidx = x;
    serverRv.renderResources.extInfos.Get(x)->gelmCount = 3;
    RASTKey key;
    std::int64_t size = 0;
    // The second call shows that the fallback size of 9999 is returned again while the warning
    // isn't repeated.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(server.PrepareToStreamDBNode(0, n, key, size));
        EXPECT_EQ(size, 9999);
    }
    EXPECT_EQ(legacy.Count("Warning: _YQVVRenderer::PrepareToStreamDBNode(): cannot calculate RAST size"), 1u);
    EXPECT_EQ(key, NodeKey(*n));
    // Without gelms: a nosurf mark instead, and the node counts as streamed to the slot.
    serverRv.renderResources.extInfos.Get(x)->gelmCount = 0;
    EXPECT_FALSE(server.PrepareToStreamDBNode(0, n, key, size));
    EXPECT_EQ(Kinds(0).back(), kActionAddNosurfMark);
    EXPECT_EQ(n->streamedToCamMask & 1u, 1u);
    EXPECT_TRUE(server.streaming.slots[0].nosurfMarks.Contains(NodeKey(*n)));
    // The test attached the record by hand, so it takes the index off the node again before the
    // fixture is torn down.
    n->eidx = -1;
}

}  // namespace
