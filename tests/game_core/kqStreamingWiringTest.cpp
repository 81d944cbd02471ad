// The voxel stream end to end: a server streaming object serving its renderer's
// volume-video source and a client streaming object feeding its own renderer, bound
// over real loopback TCP. The client's renderer ends up with the server's source,
// entity, node marks and render-atom state; and the checks of received render-atom
// data and the server's packing of its renderer's queue in messages.
// (Runs after the streaming object tests: the frame-index check reports its first
// frame once per process, and those tests read that report.)

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"

#include "../Core/File/LogCapture.h"
#include "../support/LegacyLogCapture.h"
#include "StreamingLoopback.h"

#include "Core/XFile.h"
#include "Network/Stream/NetworkStreams.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/EntityDynamics.h"
#include "kqRendScene/kqRendYQVV/PlayerBubble.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;
using yq::network::NetMsgType;
using namespace YQRendVolume;
using Coder = _PrecompiledRAtomManag;
using legacy_test::LegacyLogCapture;

using streamtest::RecordingServer;
using streamtest::ServerWorld;
using streamtest::WaitFor;

TEST(StreamingEndToEnd, ClientRendererGetsTheServersSourceEntityMarksAndStatesOverLoopback) {
    ServerWorld world;
    RendVars crv;
    _YQVVRenderer clientRenderer;
    clientRenderer.Init(&crv, nullptr);

    MessageLoader serverLoader(256 * 2048), clientLoader(256 * 2048);
    _KqStreaming server, client;
    server.SetMessageLoader(&serverLoader);
    client.SetMessageLoader(&clientLoader);
    server.AttachRenderer(&world.r);
    client.AttachRenderer(&clientRenderer);
    streamtest::LoopbackServer tcp(server);
    ASSERT_TRUE(tcp.tcp);
    streamtest::LoopbackClient link(client, tcp.port);
    yq::network::ClientStream& stream = *link.stream;
    link.Connect();
    client.adoptReceivedCamera = 0;
    client.ownCommands[8] = 0x05; // command bits 0 and 2
    client.ownCommands[71] = 0x7E;
    std::int64_t frame = 0;
    // One frame of each process, in the world scene's order: the server takes in and
    // sends what its renderer queued, then its renderer runs; the client takes in.
    auto frames = [&] {
        link.RunUpdates();
        server.DoServerClientStreaming(true, frame);
        const std::int32_t slot = server.FindClientSlot(stream.GetClientId());
        if (slot >= 0) world.Frame(slot);
        client.DoServerClientStreaming(false, frame);
        ++frame;
    };
    ASSERT_TRUE(WaitFor([&] {
        frames();
        return link.Connected() && server.connectedClients.count == 1;
    }));

    // The client's renderer maps the server's entity, and its source's coder holds the
    // finest node's state with the server's gelms.
    ASSERT_TRUE(WaitFor([&] {
        frames();
        return streamtest::ClientHasFinestState(clientRenderer, world.entity);
    })) << "frames run: " << frame;

    const std::int32_t ce = clientRenderer.streaming.entityMap.Get(world.entity);
    const _Entity* e = clientRenderer.GetEntity(ce);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->nodeSdpRange[0], 9);
    EXPECT_EQ(e->nodeSdpRange[1], 11);
    _Source* cs = clientRenderer.GetSource(e->sourceIndex);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->ownsCoder, 1);
    const std::int32_t t = cs->coder->FindTimeline(Coder::_RAtomPos(0, 0, 0, -4));
    Coder::_RAtomStateRec* st = cs->coder->GetState(t, 0);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->start, 0); // kept as [0, 1) of its position
    EXPECT_EQ(st->end, 1);
    EXPECT_TRUE(st->IsDataLoaded());
    EXPECT_EQ(st->geom.h.gelmCount, 2);
    // The gelms travel in their stored form: 16 bytes, held in the coder's blocks.
    EXPECT_NE(st->geom.head, nullptr);
    // The two coarser states hold nothing: they came as nosurf marks; the finest
    // node's children code marked its eight children empty, and the server's scan
    // told the seven children without a timeline at each of the two coarser nodes.
    EXPECT_TRUE(WaitFor([&] {
        frames();
        return cs->nosurfMarks.Count() == 2 && cs->emptyMarks.Count() == 8 + 2 * 7;
    })) << cs->nosurfMarks.Count() << " nosurf marks, " << cs->emptyMarks.Count() << " empty marks";
    EXPECT_EQ(server.msgIdxTest.failed, 0u);
    // The client's command block reached its record on the server.
    const std::int32_t slot = server.FindClientSlot(stream.GetClientId());
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(WaitFor([&] {
        frames();
        return std::memcmp(server.clients[slot].commands, client.ownCommands, 72) == 0;
    }));

    // A moved entity's transform reaches the client on the voxel stream in frame order.
    // Waiting for it also drains the transforms the server sent earlier, which would
    // otherwise land after the per-tick states below.
    _Entity* se = world.r.GetEntity(world.entity);
    se->entityTransform.SetTranslation(se->entityTransform.id, yq::Vec3i(4096, 0, 0));
    se->transformPendingClients = ~std::uint64_t{0};
    EXPECT_TRUE(WaitFor([&] {
        frames();
        return clientRenderer.GetEntity(ce)->entityTransform.GetIntTranslation() == yq::Vec3i(4096, 0, 0);
    }));

    // Per-tick states in carrier records reach the client through its scene stream's
    // ordered store; stored out of order, they are applied in carrier order.
    RecordingServer sceneNet;
    server.AttachSceneServer(&sceneNet);
    yq::network::ClientStream sceneStream("scene-stream", link.settings);
    client.AttachSceneStream(&sceneStream);
    const std::uint64_t gid = stream.GetClientId();
    for (int k : {1, 2}) {
        se->entityTransform.SetTranslation(se->entityTransform.id, yq::Vec3i(8192 * k, 0, 0));
        ClientSyncAction a;
        a.kind = kActionEntityTransformPT;
        a.index = world.entity;
        world.r.streaming.slots[slot].actions.push_back(a);
        server.SendFixedUpdateEntityStates(true);
    }
    ASSERT_EQ(sceneNet.sent[gid].size(), 2u);
    for (int i : {1, 0}) {
        yq::network::StoredMessage m;
        m.type = NetMsgType::Binary;
        m.payload = yq::XFile(sceneNet.sent[gid][std::size_t(i)]);
        std::uint32_t carrierIndex = 0;
        std::memcpy(&carrierIndex, sceneNet.sent[gid][std::size_t(i)].data() + 4, 4);
        EXPECT_EQ(carrierIndex, std::uint32_t(i));
        sceneStream.StoreMessage(std::move(m), _KqStreaming::kCarrierChannel, carrierIndex);
    }
    frames();
    EXPECT_EQ(client.carrierRecordsApplied, 2u);
    EXPECT_EQ(clientRenderer.GetEntity(ce)->entityTransform.GetIntTranslation(), yq::Vec3i(16384, 0, 0));
    client.AttachSceneStream(nullptr);
    server.AttachSceneServer(nullptr);

    // The client's own senders: its changed bubble, a queued interaction event and the
    // transform of an entity it owns reach the server.
    PlayerBubbleHolder bubble;
    Capsule capsule;
    capsule.o = yq::Vec3f(10.0f, 20.0f, 30.0f);
    capsule.r = yq::Vec3f(0.0f, 1.0f, 0.0f);
    capsule.length = 100.0f;
    capsule.radius = 50.0f;
    ASSERT_GE(AddPlayerBubbleShape(bubble, capsule, yq::Vec3f(), 64.0f), 0);
    bubble.flags |= 1u;
    client.playerBubble = &bubble;
    std::uint8_t event[96] = {};
    event[44] = 7; // stroke key
    event[58] = 3; // tool
    ASSERT_TRUE(client.QueueInteractionEvent(event));
    const std::uint64_t cid = stream.GetClientId();
    world.r.GetEntity(world.entity)->ownerClient = std::int32_t(std::uint32_t(cid));
    _Entity* owned = clientRenderer.GetEntity(ce);
    owned->ownerClient = std::int32_t(std::uint32_t(cid));
    owned->entityTransform.SetTranslation(owned->entityTransform.id, yq::Vec3i(8192, 16384, -8192));
    owned->transformPendingClients |= 1u;
    EXPECT_TRUE(WaitFor([&] {
        frames();
        const _Entity* se = world.r.GetEntity(world.entity);
        return server.interactEvents.count == 1 && world.r.playerBubbles[slot].count == 1 &&
               se->entityTransform.kind == TTransform::kTranslation;
    }));
    EXPECT_EQ(bubble.flags & 1u, 0u); // sent once, until it changes again
    EXPECT_EQ(client.interactEvents.count, 0);
    std::int64_t eventClient = 0;
    std::memcpy(&eventClient, server.interactEvents.events[0], 8);
    EXPECT_EQ(std::uint64_t(eventClient), cid);
    EXPECT_EQ(world.r.playerBubbles[slot].shapes[0].detailSize, 64.0f);
    EXPECT_EQ(world.r.GetEntity(world.entity)->entityTransform.GetIntTranslation(), yq::Vec3i(8192, 16384, -8192));
    EXPECT_EQ(owned->transformPendingClients & 1u, 0u);
    client.playerBubble = nullptr;

    link.Retire();
    ASSERT_TRUE(WaitFor([&] {
        frames();
        return server.connectedClients.count == 0;
    }));
    tcp.Close();
    clientRenderer.Clear();
}

// ------------------------------------------------------------------ sender and receivers in bytes

std::vector<std::int16_t> Kinds(const std::vector<std::string>& messages) {
    std::vector<std::int16_t> out;
    for (const std::string& m : messages) {
        _KqStreaming::MsgHeader h;
        std::memcpy(&h, m.data(), sizeof h);
        // A list may go out as its compressed twin: the plain kind stands for both.
        out.push_back(_KqStreaming::IsCompressedKind(h.kind) ? std::int16_t(h.kind - 1) : h.kind);
    }
    return out;
}

TEST(StreamingEndToEnd, QueuedActionsArePackedInRunsAndRemoved) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    MessageLoader loader(256 * 2048);
    RecordingServer net;
    net.ids = {77};
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    s.AttachServer(&net);
    s.AttachRenderer(&r);
    s._DoServerStreaming(0); // opens the record and the renderer's slot
    const std::int32_t slot = s.FindClientSlot(77);
    ASSERT_GE(slot, 0);
    net.sent.clear();
    r.streaming.server = 1;
    const std::int32_t src = r.CreateSource();
    const std::int32_t ent = r.CreateEntity(src, 12);
    std::vector<ClientSyncAction>& q = r.streaming.slots[slot].actions;
    q.clear();
    const auto push = [&](std::int32_t kind, std::int32_t index) {
        ClientSyncAction a;
        a.kind = kind;
        a.index = index;
        a.rast.pos[0] = std::int32_t(q.size());
        q.push_back(a);
    };
    // A source then an entity: two messages although both would fit in one. 1300 mark
    // actions: two lists of 1242 and 58. An unknown code is reported and skipped.
    push(kActionSourceInfo, src);
    push(kActionEntityInfo, ent);
    for (int i = 0; i < 1300; ++i) push(kActionAddNosurfMark, -1);
    push(16, -1);
    push(kActionTaken, -1);
    push(kActionFrameCompletion, -1);
    LegacyLogCapture cap;
    s.SendYQVVStuff(slot);
    EXPECT_TRUE(q.empty());
    const std::vector<std::string>& out = net.sent[77];
    EXPECT_EQ(Kinds(out), (std::vector<std::int16_t>{_KqStreaming::REND_SOURCE_INFO, _KqStreaming::REND_ENTITY_INFO,
                                                     _KqStreaming::RA_ACTION_LIST,
                                                     _KqStreaming::RA_ACTION_LIST,
                                                     _KqStreaming::FRAME_COMPLETED}));
    ASSERT_EQ(out.size(), 5u);
    _KqStreaming::MsgHeader h[5];
    for (int i = 0; i < 5; ++i) std::memcpy(&h[i], out[std::size_t(i)].data(), sizeof h[i]);
    EXPECT_EQ(h[2].hint, 1242u * 32u);
    EXPECT_EQ(h[3].hint, 58u * 32u);
    EXPECT_EQ(h[4].hint, 0u);
    // Indices: one per message; the frame completion takes two, so the next message
    // is two above it.
    EXPECT_EQ(h[1].index, h[0].index + 1);
    EXPECT_EQ(h[4].index, h[3].index + 1);
    EXPECT_EQ(s.nextSentMsgIdx, h[4].index + 2);
    EXPECT_NE(cap.Text().find("Error: _KqStreaming::SendYQVVStuff: Unknown action to be done/sent to client."),
              std::string::npos);
    // The first compressed list of the object reports the running totals.
    EXPECT_NE(cap.Text().find("SendMessageTo: 1 msg (mostly RA_ACTION_COMPR_LIST) compressed "),
              std::string::npos);
    s.AttachServer(nullptr);
    r.Clear();
}

// The first client to arrive while no other is connected has the renderer's data
// invalidated as every invalidation does (flags 3): a node holding data is invalidated
// and an octant known as empty is withdrawn, so the newcomer is served from scratch. A
// second client arriving beside it is served from the first one's marks instead.
TEST(StreamingServerClients, TheFirstClientsArrivalInvalidatesAndWithdrawsEmptyOctants) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    r.streaming.server = 1;
    const std::int32_t src = r.CreateSource();
    ASSERT_GE(src, 0);
    r.GetSource(src)->coderIndex = 3;
    const std::int32_t ent = r.CreateEntity(src, 12); // roots of 4096 units around 0
    ASSERT_GE(ent, 0);
    _RendYQVVGraphNode* root = r.GetEntity(ent)->rootCells->cells[RootCellIndex(0, 0, 0, 12)].node;
    ASSERT_NE(root, nullptr);
    MessageLoader loader(256 * 2048);
    RecordingServer net;
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    s.AttachServer(&net);
    s.AttachRenderer(&r);
    const struct {
        const char* what;
        std::vector<std::uint64_t> ids;
        std::uint32_t status, octEmpty;
    } steps[] = {
        {"the first client", {77}, NODE_STATUS_INVALIDATED, 0u},
        {"a second beside it", {77, 78}, NODE_STATUS_DATA, 1u << 7},
    };
    std::int64_t frame = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        root->setStatus(NODE_STATUS_DATA);
        root->setOctEmpty(1u << 7);
        net.ids = step.ids;
        s.frameNow = frame++;
        s.UpdateClientsRecordsOnServer();
        EXPECT_EQ(root->status(), step.status);
        EXPECT_EQ(root->oct_empty(), step.octEmpty);
    }
    s.AttachServer(nullptr);
    r.Clear();
}

// Render-atom data as a client takes it in: sizes checked before anything is read,
// the state kept in the client source's coder, replaced by newer data, released by a
// withdrawal.
struct ClientSide {
    ClientSide() : loader(256 * 2048) {
        r.Init(&rv, nullptr);
        r.streaming.client = 1;
        s.SetMessageLoader(&loader);
        s.AttachRenderer(&r);
        src = r.CreateSource();
        ent = r.CreateEntity(src, 12);
        EXPECT_TRUE(r.streaming.entityMap.Set(9, ent));
    }
    ~ClientSide() { r.Clear(); }
    void Take(std::int16_t kind, const std::vector<std::uint8_t>& payload, std::uint32_t hint = 0) {
        _KqStreaming::MsgHeader h;
        h.kind = kind;
        h.length = std::uint32_t(payload.size());
        h.hint = hint;
        _tNonShrinkingBuffer b;
        const std::int64_t n = _KqStreaming::AssembleMessage(h, payload.data(), b);
        ASSERT_GT(n, 0);
        s.UseYQVVMessage(-2, b.Bytes(), std::size_t(n), false);
    }
    Coder::_RAtomStateRec* State() {
        _Source* so = r.GetSource(src);
        if (!so || !so->coder) return nullptr;
        const std::int32_t t = so->coder->FindTimeline(Coder::_RAtomPos(2, 0, 0, 5));
        return t >= 0 ? so->coder->GetState(t, 0) : nullptr;
    }
    RendVars rv;
    _YQVVRenderer r;
    MessageLoader loader;
    _KqStreaming s;
    std::int32_t src = -1, ent = -1;
};

// A render-atom payload of node (2, 0, 0) level 5 of server entity 9 with `gelms`
// 8-byte gelms and no texels; L1 and L2 as given unless overridden.
std::vector<std::uint8_t> RAPayload(std::int32_t gelms, std::int32_t L1Claim = 0, std::int32_t L2Claim = -1,
                                    std::uint8_t seed = 1, std::uint16_t perChunk = 1024) {
    std::vector<std::uint8_t> p(64 + std::size_t(gelms) * 8, 0);
    const std::int32_t x = 2;
    std::memcpy(p.data(), &x, 4);
    p[12] = 5;
    const std::uint16_t entity = 9;
    std::memcpy(p.data() + 14, &entity, 2);
    const std::int32_t one = 1;
    std::memcpy(p.data() + 20, &one, 4);
    std::memcpy(p.data() + 40, &L1Claim, 4); // the texel header's data length
    GeomHeader g;
    g.gchunkCount = gelms > 0 ? 1 : 0;
    g.gelmsPerGChunk = perChunk;
    g.gelmCount = std::uint16_t(gelms);
    g.bytesPerGElm = 8;
    std::memcpy(p.data() + 44, &g, 16);
    const std::int32_t L2 = L2Claim >= -1 && L2Claim == -1 ? gelms * 8 : L2Claim;
    std::memcpy(p.data() + 60, &L2, 4);
    for (std::int32_t i = 0; i < gelms * 8; ++i) p[64 + std::size_t(i)] = std::uint8_t(seed + i);
    return p;
}

TEST(StreamingEndToEnd, RenderAtomDataIsCheckedStoredReplacedAndReleased) {
    // Refused before anything is read or stored, each with the error naming the fault.
    const struct {
        std::vector<std::uint8_t> payload;
        const char* reason;
    } bad[] = {
        {std::vector<std::uint8_t>(40, 0), "shorter than its fixed part"},
        {RAPayload(2, -5), "texture data length outside the payload"},
        {RAPayload(2, 1 << 20), "texture data length outside the payload"},
        {RAPayload(2, 0, -8), "geometry data length outside the payload"},
        {RAPayload(2, 0, 1 << 30), "geometry data length outside the payload"},
        {RAPayload(2, 0, -1, 1, 0), "a block size of 0"},
    };
    // Each reason is reported on its first refusal (then throttled).
    {
        LegacyLogCapture cap;
        for (const auto& c : bad) {
            ClientSide cl;
            cl.Take(_KqStreaming::RA_UNCOMPR_DATA, c.payload);
            EXPECT_EQ(cl.State(), nullptr) << c.reason;
        }
        for (const auto& c : bad) EXPECT_NE(cap.Text().find(c.reason), std::string::npos) << c.reason;
    }

    ClientSide cl;
    cl.Take(_KqStreaming::RA_UNCOMPR_DATA, RAPayload(2));
    Coder::_RAtomStateRec* st = cl.State();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->geom.h.gelmCount, 2);
    // Newer data for the same node replaces the state's data; a compressed twin is
    // inflated first.
    const std::vector<std::uint8_t> plain = RAPayload(40, 0, -1, 7);
    std::vector<std::uint8_t> packed(ZSTD_compressBound(plain.size()));
    packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 5));
    cl.Take(_KqStreaming::RA_COMPR_DATA, packed, std::uint32_t(plain.size()));
    st = cl.State();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->geom.h.gelmCount, 40);
    std::vector<std::uint8_t> copied(320);
    ASSERT_EQ(st->geom.CopyTo(cl.r.GetSource(cl.src)->coder->Pool(), copied.data()), 0);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), plain.begin() + 64));
    // A withdrawal (action code 9) releases the data; a second finds nothing to free.
    std::vector<std::uint8_t> action(32, 0);
    std::memcpy(action.data(), plain.data(), 24);
    const std::uint32_t withdraw = 9;
    std::memcpy(action.data() + 24, &withdraw, 4);
    cl.Take(_KqStreaming::RA_ACTION_LIST, action, 32);
    st = cl.State();
    ASSERT_NE(st, nullptr);
    EXPECT_FALSE(st->HasData());
    EXPECT_EQ(st->geom.head, nullptr);
    EXPECT_EQ(cl.s._UseRARemoveRASTData(plain.data()), 0);
    // An unknown server entity stores nothing.
    std::vector<std::uint8_t> stranger = RAPayload(2);
    stranger[14] = 10;
    const std::int32_t states = cl.r.GetSource(cl.src)->coder->timelineMan.usedCount;
    cl.Take(_KqStreaming::RA_UNCOMPR_DATA, stranger);
    EXPECT_EQ(cl.r.GetSource(cl.src)->coder->timelineMan.usedCount, states);
}

// The sibling-index encoding of the first new state and the warning before the first
// replacement's release note are written once per process: each case runs in a process
// of its own, so its first state is the process's first.
TEST(StreamingEndToEnd, TheFirstNewStateAndTheFirstReplacementAreNotedOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string encodingLine = "_KqStreaming::UseRAGeometryDataMessage: RAST gelms sibIdx encoding: ";
    const std::string ignore = "Ignore the following Note (applies to server, not client): ";
    for (const auto& [grouping, name] :
         {std::pair{-1, "BlockEncoding::ENCODING_NONE"}, std::pair{1, "BlockEncoding::GELM_SIB_RA_GROUPING"}}) {
        SCOPED_TRACE(name);
        const auto run = [&, grouping = grouping, name = std::string(name)] {
            LegacyLogCapture cap;
            yq::test::LogCapture log;
            std::string faults;
            {
                ClientSide cl;
                cl.rv.raGroupingMode = grouping;
                cl.Take(_KqStreaming::RA_UNCOMPR_DATA, RAPayload(2));
                const std::string afterNew = cap.Text();
                cl.Take(_KqStreaming::RA_UNCOMPR_DATA, RAPayload(3));
                cl.Take(_KqStreaming::RA_UNCOMPR_DATA, RAPayload(4));
                std::vector<std::uint8_t> elsewhere = RAPayload(2);
                elsewhere[0] = 6;  // another node: a second new state
                cl.Take(_KqStreaming::RA_UNCOMPR_DATA, elsewhere);
                const std::string text = cap.Text();
                if (afterNew.find(ignore) != std::string::npos) faults += "the new state wrote the replacement warning; ";
                if (cap.Count(encodingLine + name + "\n") != 1 || cap.Count(encodingLine) != 1)
                    faults += "encoding line not once on the legacy log; ";
                const std::string logged = log.Text();
                std::size_t infos = 0;
                for (std::size_t at = 0; (at = logged.find("info|" + encodingLine + name, at)) != std::string::npos;
                     ++at)
                    ++infos;
                if (infos != 1) faults += "encoding line not once at info level; ";
                if (cap.Count(ignore) != 1) faults += "replacement warning not once; ";
                const std::size_t at = text.find(ignore);
                if (at == std::string::npos || text.compare(at + ignore.size(), 6, "Note: ") != 0)
                    faults += "the release note does not follow the warning; ";
                if (cap.TextInColour(TLogColor::LightYellow).find(ignore) == std::string::npos)
                    faults += "the warning is not in the warning colour; ";
                if (!faults.empty()) faults += "legacy log: " + text;
            }
            std::fputs(faults.c_str(), stderr);
            std::_Exit(faults.empty() ? 0 : 1);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    }
}

// A new state's geometry flag byte carries, in its high four bits, the sibling-index
// encoding of the renderer's grouping setting at receipt (4 with grouping on, 0 off);
// its low four bits are the message's.
TEST(StreamingEndToEnd, ANewStatesSiblingEncodingFollowsTheGroupingAtReceipt) {
    const struct {
        std::int32_t grouping;
        std::uint8_t highNibble;
    } cases[] = {{-1, 0}, {0, 0}, {1, 4}, {2, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grouping);
        ClientSide cl;
        cl.rv.raGroupingMode = c.grouping;
        std::vector<std::uint8_t> p = RAPayload(2);
        p[44 + 11] = 0x03; // the message's geometry flag byte: low bits only
        cl.Take(_KqStreaming::RA_UNCOMPR_DATA, p);
        Coder::_RAtomStateRec* st = cl.State();
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->geom.h.encoding >> 4, c.highNibble);
        EXPECT_EQ(st->geom.h.encoding & 0x0F, 0x03);
    }
}

// The coder a client source gets for its streamed states reads from a link: one file
// record named "dummy" in link mode (17) with the static flag (2) and the tag 255,
// timed by change with a period of 40000 microseconds.
TEST(StreamingEndToEnd, AClientSourcesCoderReadsFromALinkTimedByChange) {
    ClientSide cl;
    cl.Take(_KqStreaming::RA_UNCOMPR_DATA, RAPayload(2));
    ASSERT_NE(cl.State(), nullptr);
    Coder* coder = cl.r.GetSource(cl.src)->coder;
    ASSERT_NE(coder, nullptr);
    ASSERT_EQ(coder->files.size(), 1u);
    const Coder::_FileRec& link = coder->files[0];
    EXPECT_EQ(link.mode, 17u);
    EXPECT_STREQ(link.path, "dummy");
    EXPECT_EQ(link.flags, 2u);
    EXPECT_EQ(link.tag, 255u);
    EXPECT_EQ(link.timingMode, 3u); // TIMING_BY_CHANGE
    EXPECT_EQ(link.framePeriod, 40000);
    EXPECT_FALSE(link.file);
    // The link's timing becomes the source's stream timing.
    const auto& info = cl.r.GetSource(cl.src)->streamInfo;
    EXPECT_EQ(info.timing, 3u);
    EXPECT_EQ(info.timingValues[0], 40000);
    EXPECT_EQ(info.timingValues[1], 0);
}

// ------------------------------------------------------------------ send side

// The server's messages of one kind pair to one client, plain kind standing for both.
std::vector<std::string> OfKind(const std::vector<std::string>& messages, std::int16_t plain) {
    std::vector<std::string> out;
    for (const std::string& m : messages) {
        _KqStreaming::MsgHeader h;
        std::memcpy(&h, m.data(), sizeof h);
        if (h.kind == plain || h.kind == plain + 1) out.push_back(m);
    }
    return out;
}

TEST(StreamingSend, RenderAtomStateForSeveralClientsIsMadeOnceAFrame) {
    for (const std::size_t clients : {1u, 2u}) {
        SCOPED_TRACE(clients);
        ServerWorld world;
        MessageLoader loader(256 * 2048);
        RecordingServer net;
        net.ids = clients == 1 ? std::vector<std::uint64_t>{77} : std::vector<std::uint64_t>{77, 78};
        _KqStreaming s;
        s.SetMessageLoader(&loader);
        s.AttachServer(&net);
        s.AttachRenderer(&world.r);
        s._DoServerStreaming(0); // opens the records and the renderer's slots
        std::vector<std::int32_t> slots;
        for (const std::uint64_t id : net.ids) slots.push_back(s.FindClientSlot(id));
        LegacyLogCapture cap;
        // Every client looks at the same world: the renderer queues the same states for each.
        std::size_t states = 0;
        for (int frame = 0; frame < 40 && states == 0; ++frame) {
            world.Frame(slots);
            s.compressedRACache.ClearFrame();
            s._DoServerStreaming(frame);
            states = OfKind(net.sent[77], _KqStreaming::RA_UNCOMPR_DATA).size();
        }
        ASSERT_GT(states, 0u);
        // The first outgoing state reports its gelms' sibling-index encoding.
        EXPECT_NE(cap.Text().find("_KqStreaming::SendYQVVRASTData: Outgoing RAST gelms sibIdx encoding: "
                                  "BlockEncoding::ENCODING_NONE\n"),
                  std::string::npos);
        const _KqStreaming::CompressedRACache& cache = s.compressedRACache;
        if (clients == 1) {
            // One client: the cache is neither read nor written.
            EXPECT_EQ(cache.hits + cache.misses, 0u);
            for (const auto& e : cache.entries) EXPECT_EQ(e.used, 0);
        } else {
            // The first client's copy is made and kept, the second's is the kept one.
            const auto a = OfKind(net.sent[77], _KqStreaming::RA_UNCOMPR_DATA);
            const auto b = OfKind(net.sent[78], _KqStreaming::RA_UNCOMPR_DATA);
            ASSERT_EQ(a.size(), b.size());
            EXPECT_EQ(cache.misses, a.size());
            EXPECT_EQ(cache.hits, b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                _KqStreaming::MsgHeader ha, hb;
                std::memcpy(&ha, a[i].data(), 32);
                std::memcpy(&hb, b[i].data(), 32);
                EXPECT_EQ(ha.kind, hb.kind);
                EXPECT_EQ(ha.hint, hb.hint);
                ASSERT_EQ(ha.length, hb.length);
                EXPECT_EQ(0, std::memcmp(a[i].data() + 32, b[i].data() + 32, ha.length));
                // Each copy is its own message: render-atom data takes two indices.
                EXPECT_NE(ha.index, hb.index);
            }
            EXPECT_NE(cap.Text().find("SendYQVVRASTData: Cache hit ratio: messages="), std::string::npos);
            std::int32_t used = 0;
            for (const auto& e : cache.entries) used += e.used;
            EXPECT_EQ(std::size_t(used), a.size());
            EXPECT_GT(cache.GetMemoryUsage(), 0u);
            // The next frame starts empty (its memory kept).
            s.DoServerClientStreaming(true, 1000);
            for (const auto& e : cache.entries) EXPECT_EQ(e.used, 0);
        }
        s.AttachServer(nullptr);
    }
}

// A queued state that cannot be sent says where its look-up stopped; nothing goes out.
TEST(StreamingSend, AStateThatCannotBeSentNamesWhereItsLookUpStopped) {
    ServerWorld world;
    MessageLoader loader(256 * 2048);
    RecordingServer net;
    net.ids = {77};
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    s.AttachServer(&net);
    s.AttachRenderer(&world.r);
    s._DoServerStreaming(0);
    const std::int32_t slot = s.FindClientSlot(77);
    ASSERT_GE(slot, 0);
    // An entity whose source was never bound to a coder.
    const std::int32_t bare = world.r.CreateSource();
    const std::int32_t bareEntity = world.r.CreateEntity(bare, 12);
    auto action = [](std::int32_t x, int level, std::int32_t entity, std::int32_t start, std::int32_t end) {
        ClientSyncAction a;
        a.kind = kActionRenderAtom;
        a.index = 0;
        a.rast.pos = Coder::_RAtomPos(x, 0, 0, level, entity);
        a.rast.start = start;
        a.rast.end = end;
        return a;
    };
    struct Case {
        ClientSyncAction a;
        std::string line;
    };
    const Case cases[] = {
        {action(0, -4, 999, 0, 10), "Warning: YQVV entity #999 not found in yqvv_rend.\n"},
        {action(0, -4, bareEntity, 0, 10),
         "Warning: YQVV source #" + std::to_string(bare) + " not associated with a coder.\n"},
        {action(5, -4, world.entity, 0, 10), "_KqStreaming::SendYQVVRASTData: Warning: YQVV RATL #-1 in entity #" +
                                                 std::to_string(world.entity) + " coder not found.\n"},
        {action(0, -4, world.entity, 20, 30),
         "Warning: _KqStreaming::SendYQVVRASTData: YQVV RAST #-1/time_range=(20,30) not found in RATL #" +
             std::to_string(world.coder.FindTimeline(Coder::_RAtomPos(0, 0, 0, -4))) + ".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LegacyLogCapture cap;
        const std::size_t before = net.sent[77].size();
        EXPECT_EQ(s.SendYQVVRASTData(slot, c.a), -1);
        EXPECT_NE(cap.Text().find(c.line), std::string::npos) << cap.Text();
        EXPECT_EQ(net.sent[77].size(), before);
    }
    // The state that is there goes out.
    const std::size_t before = net.sent[77].size();
    EXPECT_GT(s.SendYQVVRASTData(slot, action(0, -4, world.entity, 0, 10)), 0);
    EXPECT_EQ(net.sent[77].size(), before + 1);
    s.AttachServer(nullptr);
}

TEST(StreamingSend, DelayEstimateFollowsTheQueuedBytes) {
    using B = _KqStreaming::SendBacklog;
    _KqStreaming::MsgHeader h;
    h.length = 968; // 1000 bytes with the header
    // Without a backlog or a usable rate there is no estimate.
    _KqStreaming::UpdateSendDelay(h, nullptr, 0.0);
    EXPECT_EQ(h.delay, 0);
    for (const double rate : {0.0, -5.0, std::nan(""), HUGE_VAL}) {
        B b(0.0, rate);
        h.delay = 77;
        _KqStreaming::UpdateSendDelay(h, &b, 0.0);
        EXPECT_EQ(h.delay, 0) << rate;
    }
    // 1000 B/s: each message waits for what is queued before it; time drains the queue.
    const struct {
        double t;
        std::uint16_t delay;
    } steps[] = {{0.0, 1000}, {0.0, 2000}, {1.5, 1500}, {10.0, 1000}, {9.0, 2000}};
    // (A clock that steps back drains nothing.)
    B b(0.0, 1000.0);
    for (const auto& st : steps) {
        _KqStreaming::UpdateSendDelay(h, &b, st.t);
        EXPECT_EQ(h.delay, st.delay) << st.t;
    }
    EXPECT_EQ(b.count, 5);
    EXPECT_EQ(b.totalBytes, 5000u);
    // A slow link caps the estimate at 10 s.
    B slow(0.0, 1.0);
    _KqStreaming::UpdateSendDelay(h, &slow, 0.0);
    EXPECT_EQ(h.delay, 10000);
}

TEST(StreamingSend, PerTickStatesGoOutOfTurnAndInCarrierRecords) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    MessageLoader loader(256 * 2048);
    RecordingServer net, scene;
    net.ids = {77};
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    s.AttachServer(&net);
    s.AttachRenderer(&r);
    s._DoServerStreaming(0);
    const std::int32_t slot = s.FindClientSlot(77);
    ASSERT_GE(slot, 0);
    r.streaming.server = 1;
    const std::int32_t src = r.CreateSource();
    const std::int32_t ent = r.CreateEntity(src, 12);
    r.GetEntity(ent)->entityTransform.SetTranslation(5, yq::Vec3i(8192, 0, -4096));
    std::vector<ClientSyncAction>& q = r.streaming.slots[slot].actions;
    const auto push = [&](std::int32_t kind, std::int32_t index) {
        ClientSyncAction a;
        a.kind = kind;
        a.index = index;
        q.push_back(a);
    };
    // Without the scene-stream server the per-tick states take the voxel stream.
    q.clear();
    net.sent.clear();
    push(kActionSourceInfo, src);
    push(kActionEntityTransformPT, ent);
    push(kActionEntityTransformPT, ent);
    std::uint64_t index = s.nextSentMsgIdx;
    // The whole-message-size line: the first message to the clients and then every
    // 1000th, counted apart from the messages a client sends its server.
    s.serverSizeLines = 0;
    s.clientSizeLines = 0;
    std::string sizeLines;
    {
        LegacyLogCapture cap;
        s.SendFixedUpdateEntityStates(true);
        sizeLines = cap.Text();
    }
    ASSERT_EQ(net.sent[77].size(), 1u);
    // The line names the kind that went (here the compressed twin).
    _KqStreaming::MsgHeader sentHeader;
    std::memcpy(&sentHeader, net.sent[77][0].data(), 32);
    const std::string transfName = _KqStreaming::GetMessageTypeName(sentHeader.kind);
    EXPECT_NE(sizeLines.find(transfName + " whole message size=" + std::to_string(net.sent[77][0].size()) + " B)\n"),
              std::string::npos)
        << sizeLines;
    EXPECT_EQ(s.serverSizeLines, 1u);
    EXPECT_EQ(s.clientSizeLines, 0u);
    _KqStreaming::MsgHeader h;
    std::memcpy(&h, net.sent[77][0].data(), 32);
    EXPECT_EQ(Kinds(net.sent[77]), (std::vector<std::int16_t>{_KqStreaming::REND_ENTITY_TRANSF_PT}));
    EXPECT_EQ(h.hint, 2u * kEntityTransfBytes);
    EXPECT_EQ(s.nextSentMsgIdx, index + 1);
    EXPECT_EQ(q[0].kind, kActionSourceInfo);
    EXPECT_EQ(q[1].kind, kActionTaken);
    EXPECT_EQ(q[2].kind, kActionTaken);
    // The frame's pass skips the taken entries.
    net.sent.clear();
    s.SendYQVVStuff(slot);
    EXPECT_EQ(Kinds(net.sent[77]), (std::vector<std::int16_t>{_KqStreaming::REND_SOURCE_INFO}));

    // With it, each send is one carrier record on the scene stream, numbered per client;
    // the voxel stream's message index does not move.
    s.AttachSceneServer(&scene);
    net.sent.clear();
    index = s.nextSentMsgIdx;
    s.serverSizeLines = 1000; // the next line is due: the carried message's size is logged too
    {
        LegacyLogCapture cap;
        for (int round = 0; round < 2; ++round) {
            q.clear();
            push(kActionEntityTransformPT, ent);
            s.SendFixedUpdateEntityStates(true);
        }
        const std::string text = cap.Text();
        const std::size_t first = text.find(transfName + " whole message size=");
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find("whole message size=", text.find(" B)\n", first)), std::string::npos) << text;
    }
    EXPECT_TRUE(net.sent[77].empty());
    EXPECT_EQ(s.nextSentMsgIdx, index);
    ASSERT_EQ(scene.sent[77].size(), 2u);
    EXPECT_EQ(s.clients[slot].recordCounter, 2u);
    const std::string& rec = scene.sent[77][1];
    ASSERT_GE(rec.size(), 24u);
    EXPECT_EQ(std::string(rec.data(), 4), std::string("\x03\x5C\x5C\x5C", 4));
    std::uint32_t carrierIndex = 0;
    std::int32_t kind = 0, size = 0;
    std::memcpy(&carrierIndex, rec.data() + 4, 4);
    std::memcpy(&kind, rec.data() + 16, 4);
    std::memcpy(&size, rec.data() + 20, 4);
    EXPECT_EQ(carrierIndex, 1u);
    EXPECT_EQ(kind, _KqStreaming::REND_ENTITY_TRANSF_PT);
    ASSERT_EQ(std::size_t(size) + 24, rec.size());
    EXPECT_EQ(s.clients[slot].recordedBytes, 2u * std::uint64_t(size));
    EXPECT_EQ(_KqStreaming::CheckMessageFrame(reinterpret_cast<const std::uint8_t*>(rec.data()) + 24, std::size_t(size),
                                              nullptr),
              _KqStreaming::FrameFault::NONE);
    // Without the flag the same states take the voxel stream even with the scene server.
    q.clear();
    push(kActionEntityTransformPT, ent);
    s.SendFixedUpdateEntityStates(false);
    EXPECT_EQ(net.sent[77].size(), 1u);
    EXPECT_EQ(scene.sent[77].size(), 2u);

    // The client applies a carried record at once.
    ClientSide cl;
    ASSERT_TRUE(cl.r.streaming.entityMap.Set(ent, cl.ent));
    const auto bytes = [](const std::string& t) { return reinterpret_cast<const std::uint8_t*>(t.data()); };
    EXPECT_TRUE(cl.s.UseCarrierRecord(bytes(rec), rec.size()));
    EXPECT_EQ(cl.s.carrierRecordsApplied, 1u);
    EXPECT_EQ(cl.r.GetEntity(cl.ent)->entityTransform.GetIntTranslation(), yq::Vec3i(8192, 0, -4096));

    // Malformed records are dropped with a line; what was applied stays.
    const auto withSize = [&](std::int32_t d) {
        std::string t = rec;
        std::memcpy(t.data() + 20, &d, 4);
        return t;
    };
    std::string garbled = rec;
    garbled[24 + 24] = char(0x7F); // the carried message's length field no longer fits its size
    // A framed message of a kind that must wait for its frame.
    std::string frameBound = rec.substr(0, 24);
    {
        _KqStreaming::MsgHeader fh;
        fh.kind = _KqStreaming::RA_ACTION_LIST;
        fh.length = 0;
        _tNonShrinkingBuffer b;
        const std::int64_t n = _KqStreaming::AssembleMessage(fh, nullptr, b);
        ASSERT_GT(n, 0);
        frameBound.append(reinterpret_cast<const char*>(b.Bytes()), std::size_t(n));
        const std::int32_t d = std::int32_t(n);
        std::memcpy(frameBound.data() + 20, &d, 4);
    }
    const struct {
        std::string record;
        const char* why; // the line's reason (null: none expected, or its reason's line came already)
    } bad[] = {
        {rec.substr(0, 20), "shorter than its fields"},
        {withSize(-1), "reaches past the record"},
        {withSize(size + 1), nullptr}, // same reason as the one before: throttled
        {withSize(0), nullptr},
        {garbled, "length field, padding and check word"},
        {frameBound, "does not travel this way"},
    };
    LegacyLogCapture cap;
    for (const auto& c : bad) {
        const std::uint64_t refused = cl.s.carrierRecordsRefused;
        EXPECT_FALSE(cl.s.UseCarrierRecord(bytes(c.record), c.record.size())) << (c.why ? c.why : "empty");
        EXPECT_EQ(cl.s.carrierRecordsRefused, refused + 1);
        if (c.why) {
            EXPECT_NE(cap.Text().find(c.why), std::string::npos) << c.why;
        }
    }
    EXPECT_EQ(cl.s.carrierRecordsApplied, 1u);
    EXPECT_EQ(cl.r.GetEntity(cl.ent)->entityTransform.GetIntTranslation(), yq::Vec3i(8192, 0, -4096));
    s.AttachServer(nullptr);
    s.AttachSceneServer(nullptr);
    r.Clear();
}

// The flag word of each dynamics record a client gets (the record's bytes 8 to 11),
// plain or decompressed.
std::vector<std::uint32_t> DynamicsFlags(const std::string& message) {
    _KqStreaming::MsgHeader h;
    std::memcpy(&h, message.data(), 32);
    std::string plain = message.substr(32, h.length);
    if (h.kind == _KqStreaming::REND_ENTITY_DYNAMICS_COMPR || h.kind == _KqStreaming::REND_ENTITY_DYNAMICS_PT_COMPR) {
        std::string out(h.hint, '\0');
        const std::size_t n = ZSTD_decompress(out.data(), out.size(), plain.data(), plain.size());
        EXPECT_EQ(n, std::size_t(h.hint));
        plain = out;
    }
    std::vector<std::uint32_t> flags;
    for (std::size_t at = 0; at + kEntityDynamicsBytes <= plain.size(); at += kEntityDynamicsBytes) {
        std::uint32_t f = 0;
        std::memcpy(&f, plain.data() + at + 8, 4);
        flags.push_back(f);
    }
    return flags;
}

TEST(StreamingSend, DynamicsRecordsCarryTheRecordCountThePerTickMarkAndTheOwnEntity) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    MessageLoader loader(256 * 2048);
    RecordingServer net;
    net.ids = {77};
    _KqStreaming s;
    s.SetMessageLoader(&loader);
    s.AttachServer(&net);
    s.AttachRenderer(&r);
    s._DoServerStreaming(0);
    const std::int32_t slot = s.FindClientSlot(77);
    ASSERT_GE(slot, 0);
    r.streaming.server = 1;
    const std::int32_t src = r.CreateSource();
    const std::int32_t ent = r.CreateEntity(src, 12);
    std::vector<ClientSyncAction>& q = r.streaming.slots[slot].actions;
    const auto push = [&](std::int32_t kind) {
        ClientSyncAction a;
        a.kind = kind;
        a.index = ent;
        q.push_back(a);
    };
    _KqStreaming::ClientRecord& record = s.clients[slot];
    // Flag words worked out bit by bit: bits 5 to 14 take the low ten bits of the count,
    // bit 4 the per-tick mark, bit 1 is set for the client's own entity; the other bits
    // are the block's.
    const struct {
        std::uint32_t block;
        std::uint32_t counter;
        bool perTick;
        std::int32_t ownFlag, ownId; // ownId -2: the entity itself
        std::uint32_t flags;
    } cases[] = {
        {0xFFFFFFFFu, 1023, false, 0, -1, 0xFFFFFFEFu},  // count 1023: bits 5-14 all set; bit 4 cleared
        {0xFFFFFFFFu, 1024, true, 0, -1, 0xFFFF801Fu},   // 1024 keeps no low bit; bit 4 set
        {0x00000000u, 5, false, 1, -2, 0x000000A2u},     // 5 = bits 5 and 7; own entity: bit 1
        {0x00000000u, 6, true, 1, 12345, 0x000000D0u},   // another entity is owned: bit 1 stays clear
        {0x00000000u, 6, false, 0, -2, 0x000000C0u},     // own id without the flag: not own
        {0x00000002u, 7, false, 0, -1, 0x000000E2u},     // the block's bit 1 (camera follow) stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        r.GetEntity(ent)->dynamics.flags = c.block;
        s.dynamicsRecordCounter = c.counter;
        record.ownEntityFlag = c.ownFlag;
        record.ownEntityId = c.ownId == -2 ? ent : c.ownId;
        q.clear();
        net.sent.clear();
        if (c.perTick) {
            push(kActionEntityDynamicsPT);
            s.SendFixedUpdateEntityStates(false);
        } else {
            push(kActionEntityDynamics);
            s.SendYQVVStuff(slot);
        }
        ASSERT_EQ(net.sent[77].size(), 1u);
        EXPECT_EQ(DynamicsFlags(net.sent[77][0]), (std::vector<std::uint32_t>{c.flags}));
        EXPECT_EQ(s.dynamicsRecordCounter, c.counter + 1);
    }
    // Records of one message count on: 1022, 1023, then 0 again.
    r.GetEntity(ent)->dynamics.flags = 0;
    s.dynamicsRecordCounter = 1022;
    record.ownEntityFlag = 0;
    q.clear();
    net.sent.clear();
    for (int i = 0; i < 3; ++i) push(kActionEntityDynamics);
    s.SendYQVVStuff(slot);
    ASSERT_EQ(net.sent[77].size(), 1u);
    EXPECT_EQ(DynamicsFlags(net.sent[77][0]), (std::vector<std::uint32_t>{0x7FC0u, 0x7FE0u, 0x0u}));
    s.AttachServer(nullptr);
    r.Clear();
}

// A server streaming object with one connected client (id 77).
class CameraSend : public ::testing::Test {
protected:
    void SetUp() override {
        net.ids = {77};
        s.SetMessageLoader(&loader);
        s.AttachServer(&net);
        s._DoServerStreaming(0);
        slot = s.FindClientSlot(77);
        ASSERT_GE(slot, 0);
    }
    void TearDown() override { s.AttachServer(nullptr); }

    MessageLoader loader{256 * 2048};
    RecordingServer net;
    _KqStreaming s;
    std::int32_t slot = -1;
};

TEST_F(CameraSend, PeriodsFollowTheFlowState) {
    _KqStreaming::_CameraInfo camera;
    camera.view[0] = 320;
    camera.view[1] = 200;
    // Default periods: 10 ms flowing, 40 ms stalling; jamming in between by its factor.
    const struct {
        std::int32_t state;
        float factor;
        std::int64_t period; // -1: never sent
    } cases[] = {
        {kqstreaming::FLOWING, 1.0f, 10000}, {kqstreaming::JAMMING, 0.5f, 25000}, {kqstreaming::JAMMING, 0.0f, 10000},
        {kqstreaming::JAMMING, 1.0f, 40000}, {kqstreaming::STALLING, 0.3f, 40000}, {kqstreaming::NOT_SET, 1.0f, -1},
    };
    std::int64_t now = 1000000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state * 10 + int(c.factor * 10));
        auto& flow = s.clients[slot].flow;
        flow.summary.state = c.state;
        flow.summary.factor = c.factor;
        now += 1000000;
        flow.frequency.lastCameraSend = now;
        net.sent.clear();
        const std::int64_t at = c.period < 0 ? 1000000 : c.period;
        s.SendCameraInfo(now + at, camera); // not after the period: nothing
        EXPECT_TRUE(net.sent[77].empty());
        s.SendCameraInfo(now + at + 1, camera);
        EXPECT_EQ(net.sent[77].size(), c.period < 0 ? 0u : 1u);
    }
}

TEST_F(CameraSend, WindowlessServerNeitherSendsNorChecksACameraItDoesNotHave) {
    yq::test::LogCapture log;
    LegacyLogCapture legacy;
    net.sent.clear();
    s.clients[slot].flow.summary.state = kqstreaming::FLOWING;
    const _KqStreaming::_CameraInfo none; // no view: what a server without a window holds
    for (std::int64_t at = 1; at <= 5; ++at)
        s.SendCameraInfo(at * 100000000, none);
    EXPECT_TRUE(net.sent[77].empty());
    EXPECT_EQ(log.Text().find("CheckAndFixBadValues"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("were bad"), std::string::npos) << log.Text();
    EXPECT_EQ(legacy.Text().find("CheckAndFixBadValues"), std::string::npos);
}

// A client that reported its link stalling gets no frame from the renderer; a server
// without a view has no camera to send it either, so it sends a frame completion at the
// stalling camera pace instead: the client hears from it, sees its link clear and says
// so. Nothing goes to a client in any other state.
TEST_F(CameraSend, WindowlessServerTellsAStallingClientItIsThereAtTheStallingPace) {
    const _KqStreaming::_CameraInfo none;
    auto& flow = s.clients[slot].flow;
    const struct {
        std::int32_t state;
        bool heard;
    } cases[] = {{kqstreaming::STALLING, true}, {kqstreaming::JAMMING, false}, {kqstreaming::FLOWING, false},
                 {kqstreaming::NOT_SET, false}};
    std::int64_t now = 1000000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        flow.summary.state = c.state;
        now += 1000000;
        flow.frequency.lastCameraSend = now;
        net.sent.clear();
        s.SendCameraInfo(now + 40000, none); // within the stalling period: nothing yet
        EXPECT_TRUE(net.sent[77].empty());
        s.SendCameraInfo(now + 40001, none);
        ASSERT_EQ(net.sent[77].size(), c.heard ? 1u : 0u);
        if (!c.heard) continue;
        EXPECT_EQ(OfKind(net.sent[77], _KqStreaming::FRAME_COMPLETED).size(), 1u);
        s.SendCameraInfo(now + 40002, none); // and again only a period later
        EXPECT_EQ(net.sent[77].size(), 1u);
        s.SendCameraInfo(now + 80002, none);
        EXPECT_EQ(net.sent[77].size(), 2u);
    }
}

} // namespace
