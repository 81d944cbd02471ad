// Voxel streaming between processes: this test's process serves a world on the
// "voxel-stream" over loopback TCP, and two copies of this test binary, started as
// child processes, each run a client streaming object with its own renderer. Each
// client must receive the server's entity and its finest state, its command block must
// reach its record on the server, and the server must log both arrivals and both
// departures. (The child role is the second test below; it runs only when the driver
// starts it.)

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"

#include "kqRendScene/RecordingConsumer.h"
#include "support/LegacyLogCapture.h"

#include "Core/Guid.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/XFile.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TcpServer.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;
using yq::network::IKqServer;
using yq::network::NetMsgTimestamps;
using yq::network::NetMsgType;
using namespace YQRendVolume;
using Coder = _PrecompiledRAtomManag;

constexpr const char* kPortVariable = "YQ_TEST_VOXEL_STREAM_PORT";
constexpr std::uint8_t kCommandByte = 0x5A;

// The server's world: one volume-video source whose finest node state holds two gelms.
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
        const std::uint8_t gelms[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        EXPECT_EQ(st->geom.InsertFromBuffer(coder.Pool(), gelms, 16, false), 0);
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
    // The renderer's frame with every connected client's camera at the same place.
    void Frame(const _KqStreaming& s) {
        for (std::int32_t i = 0; i < s.connectedClients.count; ++i) {
            const std::int32_t slot = s.connectedClients.slot[i];
            if (slot < 0) continue;
            CameraRecord& cam = r.cameras.cam[slot];
            cam = CameraRecord{};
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
    RendVars rv;
    _YQVVRenderer r;
    Coder coder;
    RecordingConsumer consumer;
    std::int32_t source = -1, entity = -1;
    std::int64_t index = -1;
};

pid_t StartClientProcess(std::uint16_t port) {
    const std::string self = "/proc/self/exe";
    std::vector<std::string> args = {self, "--gtest_filter=StreamProcessChild.ClientRole"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kPortVariable, std::strlen(kPortVariable)) != 0) env.emplace_back(*e);
    std::string variable = kPortVariable;
    variable.append(1, '=').append(std::to_string(port));
    env.push_back(std::move(variable));
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

TEST(StreamProcesses, TwoClientProcessesGetTheWorldAndReachTheServer) {
    ServerWorld world;
    MessageLoader loader(256 * 2048);
    _KqStreaming server;
    server.SetMessageLoader(&loader);
    server.AttachRenderer(&world.r);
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
    legacy_test::LegacyLogCapture cap;

    pid_t children[2] = {StartClientProcess(port), StartClientProcess(port)};
    ASSERT_GT(children[0], 0);
    ASSERT_GT(children[1], 0);
    int status[2] = {-1, -1};
    bool done[2] = {false, false};
    std::int32_t most = 0;
    std::set<std::uint64_t> commandsFrom; // clients whose command block arrived
    std::set<std::uint64_t> camerasFrom;  // clients whose camera infos arrived
    bool bothFlowing = false;             // a frame with both clients FLOWING
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::int64_t frame = 0;
    while (!(done[0] && done[1]) && std::chrono::steady_clock::now() < end) {
        server.DoServerClientStreaming(true, frame++);
        world.Frame(server);
        most = std::max(most, server.connectedClients.count);
        std::int32_t flowing = 0;
        for (std::int32_t i = 0; i < server.connectedClients.count; ++i) {
            const std::int32_t slot = server.connectedClients.slot[i];
            if (slot < 0) continue;
            const _KqStreaming::ClientRecord& rec = server.clients[slot];
            if (rec.commands[8] == kCommandByte) commandsFrom.insert(rec.gid);
            if (rec.cameraCount > 0) camerasFrom.insert(rec.gid);
            if (rec.flow.summary.state == kqstreaming::FLOWING) ++flowing;
        }
        if (flowing == 2) bothFlowing = true;
        for (int k = 0; k < 2; ++k)
            if (!done[k] && waitpid(children[k], &status[k], WNOHANG) == children[k]) done[k] = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int k = 0; k < 2; ++k)
        if (!done[k]) {
            kill(children[k], SIGKILL);
            waitpid(children[k], &status[k], 0);
        }
    ASSERT_TRUE(done[0] && done[1]) << "a client process did not finish";
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(WIFEXITED(status[k]) && WEXITSTATUS(status[k]) == 0) << "client process " << k;
    }
    EXPECT_EQ(commandsFrom.size(), 2u);
    EXPECT_EQ(camerasFrom.size(), 2u);
    EXPECT_TRUE(bothFlowing);
    EXPECT_EQ(most, 2);
    // Their departures: the server frees both records.
    const auto left = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.connectedClients.count > 0 && std::chrono::steady_clock::now() < left) {
        server.DoServerClientStreaming(true, frame++);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(server.connectedClients.count, 0);
    const std::string text = cap.Text();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(" assigned to cam/ctx idx="), 2u);
    EXPECT_EQ(count(" disconnected.\n"), 2u);
    EXPECT_EQ(server.msgIdxTest.failed, 0u);
    server.AttachServer(nullptr);
    tcp.reset();
}

// The child role: a client streaming object with its own renderer on the driver's
// port. It passes once its renderer holds the server's entity with the finest state
// and the server has had time to take its command block in.
TEST(StreamProcessChild, ClientRole) {
    const char* portText = std::getenv(kPortVariable);
    if (!portText) GTEST_SKIP() << "started by the two-process test only";
    RendVars rv;
    _YQVVRenderer renderer;
    renderer.Init(&rv, nullptr);
    MessageLoader loader(256 * 2048);
    _KqStreaming client;
    client.SetMessageLoader(&loader);
    client.AttachRenderer(&renderer);
    client.adoptReceivedCamera = 0;
    client.ownCommands[8] = kCommandByte;
    // A view, so the client streams its camera.
    renderer.common.viewportSize[0] = 320;
    renderer.common.viewportSize[1] = 200;
    client.localCamera.view[0] = 320;
    client.localCamera.view[1] = 200;
    client.localCamera.fov[0] = client.localCamera.fov[1] = 1.0f;
    client.localCamera.zRange[0] = 8192.0f;
    client.localCamera.zRange[1] = 8192000.0f;
    yq::network::ClientStreamSettings settings;
    settings.port = std::uint16_t(std::atoi(portText));
    settings.version = 40;
    yq::network::ClientStream stream("voxel-stream", settings);
    stream.SetSession(yq::Guid::Generate());
    auto updates = std::make_shared<yq::Dispatcher>("update loading results", yq::Dispatcher::kUpdatePhase);
    updates->BindToCallingThread();
    client.CreateClient(&stream, updates);
    stream.Connect();
    const auto stateArrived = [&] {
        const std::int32_t ce = renderer.streaming.entityMap.ToClient(0);
        const _Entity* e = ce >= 0 ? renderer.GetEntity(ce) : nullptr;
        const _Source* s = e ? renderer.GetSource(e->sourceIndex) : nullptr;
        if (!s || !s->coder) return false;
        const std::int32_t t = s->coder->FindTimeline(Coder::_RAtomPos(0, 0, 0, -4));
        const Coder::_RAtomStateRec* st = t >= 0 ? s->coder->GetState(t, 0) : nullptr;
        return st && st->geom.decodedSize == 16 && st->IsDataLoaded();
    };
    std::int64_t frame = 0;
    bool arrived = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // After the state arrives a few more frames keep the command block going out.
    std::int32_t extra = 0;
    while (std::chrono::steady_clock::now() < end && extra < 40) {
        yq::Dispatcher* previous = updates->EnterPhase();
        updates->RunQueueOnThisThread();
        yq::Dispatcher::LeavePhase(previous);
        client.DoServerClientStreaming(false, frame++);
        if (!arrived) arrived = stateArrived();
        if (arrived) ++extra;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(stream.GetState(), yq::network::ClientStream::ClientState::Connected);
    client.CreateClient(nullptr, updates);
    stream.Disconnect();
    renderer.Clear();
}

} // namespace
