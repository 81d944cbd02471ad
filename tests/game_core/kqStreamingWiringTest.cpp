// The voxel stream end to end: a server streaming object serving its renderer's
// volume-video source and a client streaming object feeding its own renderer, bound
// over real loopback TCP. The client's renderer ends up with the server's source,
// entity, node marks and render-atom state; and the checks of received render-atom
// data and the server's packing of its renderer's queue in messages.
// (Runs after the streaming object tests: the frame-index check reports its first
// frame once per process, and those tests read that report.)

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"

#include "../kqRendScene/RecordingConsumer.h"
#include "../support/LegacyLogCapture.h"

#include "Core/Guid.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/XFile.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TcpServer.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/EntityDynamics.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;
using yq::network::IKqServer;
using yq::network::NetMsgTimestamps;
using yq::network::NetMsgType;
using namespace YQRendVolume;
using Coder = _PrecompiledRAtomManag;
using legacy_test::LegacyLogCapture;

bool WaitFor(const std::function<bool()>& cond, double seconds = 15.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

const std::uint8_t kGelms[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A server renderer holding one volume-video source: states at SDP 11, 10 and 9 around
// the origin, the finest with two gelms, the others with nothing (they go out as marks).
struct ServerWorld {
    ServerWorld() {
        r.Init(&rv, nullptr);
        for (int level : {-2, -3, -4}) {
            const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, level));
            YQVVStateRecord s;
            s.start = 0;
            s.end = 10;
            EXPECT_GE(coder.AddRAtomStateHeader(255, t, s), 0);
        }
        Coder::_RAtomStateRec* st = coder.GetState(coder.GetOrAlloc(Coder::_RAtomPos(0, 0, 0, -4)), 0);
        st->geom.h.gelmsPerGChunk = 1024;
        st->geom.h.bytesPerGElm = 8;
        st->geom.h.gelmCount = 2;
        st->geom.h.gchunkCount = 1;
        st->geom.decodedSize = 16;
        EXPECT_EQ(st->geom.InsertFromBuffer(coder.Pool(), kGelms, 16, false), 0);
        st->dataLoaded = 1;
        source = r.CreateSource();
        r.SetSource(source, &coder, -1, -100, 0);
        _Source* s = r.GetSource(source);
        s->streamInfo.AABBDC = AABBi::Make(0, 0, 0, 2048, 2048, 2048);
        s->streamInfo.time_range[0] = 0;
        s->streamInfo.time_range[1] = 10;
        entity = r.CreateEntity(source, 12);
        _Entity* e = r.GetEntity(entity);
        e->nodeSdpRange[0] = 9;
        e->nodeSdpRange[1] = 11;
    }
    ~ServerWorld() { r.Clear(); }
    // The client's camera as the tests place it (the slot's view is the renderer's).
    void Frame(std::int32_t slot) {
        CameraRecord& cam = r.cameras.cam[slot];
        cam = CameraRecord{};
        cam.state = 1;
        cam.fov[0] = cam.fov[1] = 1.0f;
        cam.view(3, 0) = cam.view(3, 1) = cam.view(3, 2) = 100.0f;
        r.cameras.active_cam_mask |= std::uint64_t{1} << slot;
        ++index;
        r.StartFrame(index, index * 20000);
        r._Scan(1.0f, {}, -1.0f);
        (void)r.Update(nullptr, consumer);
    }
    RendVars rv;
    _YQVVRenderer r;
    Coder coder;
    RecordingConsumer consumer;
    std::int32_t source = -1, entity = -1;
    std::int64_t index = -1;
};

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
    std::uint16_t port = 0;
    yq::network::ServerOptions options;
    options.bindAddress = "127.0.0.1";
    auto tcp = yq::network::TcpServer::Create(
        "voxel-stream", 40, 0, true, {4, 0},
        [&](IKqServer*, IKqServer::StateSignalType&, IKqServer::MessageSignalType& messages) {
            messages.connect([&](std::uint64_t id, NetMsgType type, const NetMsgTimestamps& ts, yq::XFile& p) {
                server.OnServerMessage(id, type, ts, p);
            });
        },
        false, &port, options);
    ASSERT_TRUE(tcp);
    server.AttachServer(tcp.get());

    yq::network::ClientStreamSettings settings;
    settings.port = port;
    settings.version = 40;
    yq::network::ClientStream stream("voxel-stream", settings);
    stream.SetSession(yq::Guid::Generate());
    auto updates = std::make_shared<yq::Dispatcher>("update loading results", yq::Dispatcher::kUpdatePhase);
    updates->BindToCallingThread();
    client.CreateClient(&stream, updates);
    stream.Connect();
    client.adoptReceivedCamera = 0;
    client.ownCommands[8] = 0x05; // command bits 0 and 2
    client.ownCommands[71] = 0x7E;
    std::int64_t frame = 0;
    // One frame of each process, in the world scene's order: the server takes in and
    // sends what its renderer queued, then its renderer runs; the client takes in.
    auto frames = [&] {
        yq::Dispatcher* previous = updates->EnterPhase();
        updates->RunQueueOnThisThread();
        yq::Dispatcher::LeavePhase(previous);
        server.DoServerClientStreaming(true, frame);
        const std::int32_t slot = server.FindClientSlot(stream.GetClientId());
        if (slot >= 0) world.Frame(slot);
        client.DoServerClientStreaming(false, frame);
        ++frame;
    };
    ASSERT_TRUE(WaitFor([&] {
        frames();
        return stream.GetState() == yq::network::ClientStream::ClientState::Connected &&
               server.connectedClients.count == 1;
    }));

    // The client's renderer maps the server's entity, and its source's coder holds the
    // finest node's state with the server's gelms.
    const auto stateArrived = [&] {
        const std::int32_t ce = clientRenderer.streaming.entityMap.ToClient(world.entity);
        const _Entity* e = ce >= 0 ? clientRenderer.GetEntity(ce) : nullptr;
        const _Source* s = e ? clientRenderer.GetSource(e->sourceIndex) : nullptr;
        if (!s || !s->coder) return false;
        const std::int32_t t = s->coder->FindTimeline(Coder::_RAtomPos(0, 0, 0, -4));
        const Coder::_RAtomStateRec* st = t >= 0 ? s->coder->GetState(t, 0) : nullptr;
        return st && st->geom.decodedSize == 16;
    };
    ASSERT_TRUE(WaitFor([&] {
        frames();
        return stateArrived();
    })) << "frames run: " << frame;

    const std::int32_t ce = clientRenderer.streaming.entityMap.ToClient(world.entity);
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
    // node's children code marked its eight children empty.
    EXPECT_TRUE(WaitFor([&] {
        frames();
        return cs->nosurfMarks.size() == 2u;
    }));
    EXPECT_EQ(cs->emptyMarks.size(), 8u);
    EXPECT_EQ(server.msgIdxTest.failed, 0u);
    // The client's command block reached its record on the server.
    const std::int32_t slot = server.FindClientSlot(stream.GetClientId());
    ASSERT_GE(slot, 0);
    EXPECT_TRUE(WaitFor([&] {
        frames();
        return std::memcmp(server.clients[slot].commands, client.ownCommands, 72) == 0;
    }));


    client.CreateClient(nullptr, updates);
    stream.Disconnect();
    ASSERT_TRUE(WaitFor([&] {
        frames();
        return server.connectedClients.count == 0;
    }));
    server.AttachServer(nullptr);
    tcp.reset();
    clientRenderer.Clear();
}

// ------------------------------------------------------------------ sender and receivers in bytes

// A server that keeps what it is asked to send.
class RecordingServer : public IKqServer {
public:
    void SetHandshakeInfo(std::uint64_t) override {}
    bool SendMsg(std::uint64_t id, NetMsgType, yq::network::MessagePriority, yq::XFile&& p) override {
        sent[id].push_back(p.Data());
        return true;
    }
    void DisconnectClient(std::uint64_t, const std::string&, DisconnectDone) override {}
    std::uint32_t GetClientCount() override { return std::uint32_t(ids.size()); }
    void GetClientIds(std::vector<std::uint64_t>& out) override { out = ids; }
    std::string GetClientName(std::uint64_t) override { return "voxel-stream"; }
    std::uint64_t GetSendQueueSize(std::uint64_t) override { return 0; }
    std::uint16_t GetPort() const override { return 0; }
    std::vector<std::uint64_t> ids;
    std::map<std::uint64_t, std::vector<std::string>> sent;
};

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

} // namespace
