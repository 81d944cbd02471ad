#pragma once
// Shared by the voxel streaming tests (the object's tests, the end-to-end wiring and
// the two-process test): a server renderer holding one small volume-video world, a
// server object that records what it is asked to send, and the "voxel-stream" over
// real loopback TCP with a server streaming object on one end and a client
// streaming object on the other.

#include "game_core/kqStreaming.h"

#include "../kqRendScene/RecordingConsumer.h"

#include "Core/Guid.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/XFile.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TcpServer.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace streamtest {

using Coder = _PrecompiledRAtomManag;

// Polls `cond` every 2 ms until it holds or `seconds` have passed; the last answer.
inline bool WaitFor(const std::function<bool()>& cond, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// The gelms of the world's finest state.
inline constexpr std::uint8_t kWorldGelms[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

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
        EXPECT_EQ(st->geom.InsertFromBuffer(coder.Pool(), kWorldGelms, 16, false), 0);
        st->dataLoaded = 1;
        source = r.CreateSource();
        r.SetSource(source, &coder, -1, -100, 0);
        YQRendVolume::_Source* s = r.GetSource(source);
        s->streamInfo.AABBDC = AABBi::Make(0, 0, 0, 2048, 2048, 2048);
        s->streamInfo.time_range[0] = 0;
        s->streamInfo.time_range[1] = 10;
        entity = r.CreateEntity(source, 12);
        YQRendVolume::_Entity* e = r.GetEntity(entity);
        e->nodeSdpRange[0] = 9;
        e->nodeSdpRange[1] = 11;
    }
    ~ServerWorld() { r.Clear(); }
    ServerWorld(const ServerWorld&) = delete;
    ServerWorld& operator=(const ServerWorld&) = delete;

    // One renderer frame with the cameras of the given client slots at the same place.
    void Frame(std::int32_t slot) { Frame(std::vector<std::int32_t>{slot}); }
    void Frame(const std::vector<std::int32_t>& slots) {
        for (const std::int32_t slot : slots) {
            YQRendVolume::CameraRecord& cam = r.cameras.cam[slot];
            cam = YQRendVolume::CameraRecord{};
            cam.state = 1;
            cam.fov[0] = cam.fov[1] = 1.0f;
            cam.view(3, 0) = cam.view(3, 1) = cam.view(3, 2) = 100.0f;
            r.cameras.active_cam_mask |= std::uint64_t{1} << slot;
        }
        ++index;
        r.StartFrame(index, index * 20000);
        r._Scan(1.0f, {}, -1.0f);
        (void)r.Update(nullptr, consumer);
    }
    // The slots of the streaming object's connected clients.
    static std::vector<std::int32_t> ConnectedSlots(const kqstreaming::_KqStreaming& s) {
        std::vector<std::int32_t> slots;
        for (std::int32_t i = 0; i < s.connectedClients.count; ++i)
            if (s.connectedClients.slot[i] >= 0) slots.push_back(s.connectedClients.slot[i]);
        return slots;
    }

    RendVars rv;
    YQRendVolume::_YQVVRenderer r;
    Coder coder;
    RecordingConsumer consumer;
    std::int32_t source = -1, entity = -1;
    std::int64_t index = -1;
};

// True once the client renderer maps the server's entity and its source's coder holds
// the finest node's state with the world's gelms (and, with `loaded`, marked loaded).
inline bool ClientHasFinestState(YQRendVolume::_YQVVRenderer& client, std::int32_t serverEntity,
                                 bool loaded = false) {
    const std::int32_t ce = client.streaming.entityMap.Get(serverEntity);
    const YQRendVolume::_Entity* e = ce >= 0 ? client.GetEntity(ce) : nullptr;
    const YQRendVolume::_Source* s = e ? client.GetSource(e->sourceIndex) : nullptr;
    if (!s || !s->coder) return false;
    const std::int32_t t = s->coder->FindTimeline(Coder::_RAtomPos(0, 0, 0, -4));
    const Coder::_RAtomStateRec* st = t >= 0 ? s->coder->GetState(t, 0) : nullptr;
    return st && st->geom.decodedSize == 16 && (!loaded || st->IsDataLoaded());
}

// A server whose client list the test sets; it keeps what the object asks of it.
class RecordingServer : public yq::network::IKqServer {
public:
    void SetHandshakeInfo(std::uint64_t) override {}
    bool SendMsg(std::uint64_t id, yq::network::NetMsgType, yq::network::MessagePriority, yq::XFile&& p) override {
        sent[id].push_back(p.Data());
        return true;
    }
    void DisconnectClient(std::uint64_t id, const std::string& reason, DisconnectDone) override {
        disconnects.emplace_back(id, reason);
    }
    std::uint32_t GetClientCount() override { return std::uint32_t(ids.size()); }
    void GetClientIds(std::vector<std::uint64_t>& out) override { out = ids; }
    std::string GetClientName(std::uint64_t) override { return "voxel-stream"; }
    std::uint64_t GetSendQueueSize(std::uint64_t) override { return 0; }
    std::uint16_t GetPort() const override { return 0; }

    std::vector<std::uint64_t> ids;
    std::map<std::uint64_t, std::vector<std::string>> sent;
    std::vector<std::pair<std::uint64_t, std::string>> disconnects;
};

// The "voxel-stream" server on 127.0.0.1 (a free port), its messages handed to the
// server streaming object, which is attached to it. `tcp` is null when it could not
// listen. Detaches the object and closes the server when it goes (the object must
// outlive it).
struct LoopbackServer {
    explicit LoopbackServer(kqstreaming::_KqStreaming& server) : object(server) {
        using yq::network::IKqServer;
        yq::network::ServerOptions options;
        options.bindAddress = "127.0.0.1";
        tcp = yq::network::TcpServer::Create(
            "voxel-stream", 40, 0, true, {4, 0},
            [this](IKqServer*, IKqServer::StateSignalType&, IKqServer::MessageSignalType& messages) {
                messages.connect([this](std::uint64_t id, yq::network::NetMsgType type,
                                        const yq::network::NetMsgTimestamps& ts, yq::XFile& p) {
                    object.OnServerMessage(id, type, ts, p);
                });
            },
            false, &port, options);
        if (tcp) object.AttachServer(tcp.get());
    }
    ~LoopbackServer() { Close(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    void Close() {
        if (!tcp) return;
        object.AttachServer(nullptr);
        tcp.reset();
    }

    kqstreaming::_KqStreaming& object;
    std::uint16_t port = 0;
    std::unique_ptr<yq::network::IKqServer> tcp;
};

// The client's end on `port`: settings, the stream with a session, the update
// dispatcher bound to this thread, and the client streaming object bound to the
// stream. `Connect` starts connecting; `Retire` unbinds the object and disconnects
// (also done when it goes, if the test did not).
struct LoopbackClient {
    LoopbackClient(kqstreaming::_KqStreaming& client, std::uint16_t port) : object(client) {
        settings.port = port;
        settings.version = 40;
        stream = std::make_unique<yq::network::ClientStream>("voxel-stream", settings);
        stream->SetSession(yq::Guid::Generate());
        updates = std::make_shared<yq::Dispatcher>("update loading results", yq::Dispatcher::kUpdatePhase);
        updates->BindToCallingThread();
        object.CreateClient(stream.get(), updates);
    }
    ~LoopbackClient() { Retire(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void Connect() { stream->Connect(); }
    void Retire() {
        if (retired) return;
        retired = true;
        object.CreateClient(nullptr, updates);
        stream->Disconnect();
    }
    // Runs the update phase's queue (the loader's results) on this thread.
    void RunUpdates() {
        yq::Dispatcher* previous = updates->EnterPhase();
        updates->RunQueueOnThisThread();
        yq::Dispatcher::LeavePhase(previous);
    }
    bool Connected() const { return stream->GetState() == yq::network::ClientStream::ClientState::Connected; }

    kqstreaming::_KqStreaming& object;
    yq::network::ClientStreamSettings settings;
    std::unique_ptr<yq::network::ClientStream> stream;
    std::shared_ptr<yq::Dispatcher> updates;
    bool retired = false;
};

} // namespace streamtest
