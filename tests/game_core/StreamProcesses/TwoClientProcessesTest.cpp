// Voxel streaming between processes: this test's process serves a world on the
// "voxel-stream" over loopback TCP, and two copies of this test binary, started as
// child processes, each run a client streaming object with its own renderer. Each
// client must receive the server's entity and its finest state, its command block must
// reach its record on the server, and the server must log both arrivals and both
// departures. The clients stay until the server has seen both at once (a file the
// driver writes tells them to leave), however far apart a loaded machine starts them.
// (The child role is the second test below; it runs only when the driver starts it.)

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"

#include "../StreamingLoopback.h"
#include "support/LegacyLogCapture.h"

#include "Network/Stream/NetworkStreams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <unistd.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;
using namespace YQRendVolume;

constexpr const char* kPortVariable = "YQ_TEST_VOXEL_STREAM_PORT";
// The file whose presence tells the clients to leave.
constexpr const char* kLeaveVariable = "YQ_TEST_VOXEL_STREAM_LEAVE";
constexpr std::uint8_t kCommandByte = 0x5A;
using streamtest::ServerWorld;

pid_t StartClientProcess(std::uint16_t port, const std::filesystem::path& leave) {
    const std::string self = "/proc/self/exe";
    std::vector<std::string> args = {self, "--gtest_filter=StreamProcessChild.ClientRole"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kPortVariable, std::strlen(kPortVariable)) != 0 &&
            std::strncmp(*e, kLeaveVariable, std::strlen(kLeaveVariable)) != 0)
            env.emplace_back(*e);
    std::string variable = kPortVariable;
    variable.append(1, '=').append(std::to_string(port));
    env.push_back(std::move(variable));
    env.push_back(std::string(kLeaveVariable) + "=" + leave.string());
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
    streamtest::LoopbackServer tcp(server);
    ASSERT_TRUE(tcp.tcp);
    legacy_test::LegacyLogCapture cap;

    const std::filesystem::path leave =
        std::filesystem::temp_directory_path() / ("yq-two-clients-leave-" + std::to_string(::getpid()));
    std::filesystem::remove(leave);
    // Tells the clients to go; written once the server has seen what it checks, or at
    // the deadline.
    const auto letThemLeave = [&] {
        if (!std::filesystem::exists(leave))
            std::ofstream(leave) << "leave\n";
    };
    pid_t children[2] = {StartClientProcess(tcp.port, leave), StartClientProcess(tcp.port, leave)};
    ASSERT_GT(children[0], 0);
    ASSERT_GT(children[1], 0);
    int status[2] = {-1, -1};
    bool done[2] = {false, false};
    std::int32_t most = 0;
    std::set<std::uint64_t> commandsFrom; // clients whose command block arrived
    std::set<std::uint64_t> camerasFrom;  // clients whose camera infos arrived
    bool bothFlowing = false;             // a frame with both clients FLOWING
    // A deadline only a hang reaches (the clients' own is shorter, so they leave first).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    std::int64_t frame = 0;
    while (!(done[0] && done[1]) && std::chrono::steady_clock::now() < end) {
        server.DoServerClientStreaming(true, frame++);
        world.Frame(ServerWorld::ConnectedSlots(server));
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
        if (bothFlowing && commandsFrom.size() == 2 && camerasFrom.size() == 2) letThemLeave();
        for (int k = 0; k < 2; ++k)
            if (!done[k] && waitpid(children[k], &status[k], WNOHANG) == children[k]) done[k] = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int k = 0; k < 2; ++k)
        if (!done[k]) {
            kill(children[k], SIGKILL);
            waitpid(children[k], &status[k], 0);
        }
    std::filesystem::remove(leave);
    ASSERT_TRUE(done[0] && done[1]) << "a client process did not finish";
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(WIFEXITED(status[k]) && WEXITSTATUS(status[k]) == 0) << "client process " << k;
    }
    EXPECT_EQ(commandsFrom.size(), 2u);
    EXPECT_EQ(camerasFrom.size(), 2u);
    EXPECT_TRUE(bothFlowing);
    EXPECT_EQ(most, 2);
    // Their departures: the server frees both records.
    const auto left = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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
    tcp.Close();
}

// The child role: a client streaming object with its own renderer on the driver's
// port. It passes once its renderer holds the server's entity with the finest state;
// it streams on until the driver has seen what it checks and tells it to leave.
TEST(StreamProcessChild, ClientRole) {
    const char* portText = std::getenv(kPortVariable);
    const char* leaveText = std::getenv(kLeaveVariable);
    if (!portText || !leaveText) GTEST_SKIP() << "started by the two-process test only";
    const std::filesystem::path leave = leaveText;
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
    streamtest::LoopbackClient link(client, std::uint16_t(std::atoi(portText)));
    link.Connect();
    // The server's world has one entity, index 0.
    const auto stateArrived = [&] { return streamtest::ClientHasFinestState(renderer, 0, true); };
    std::int64_t frame = 0;
    bool arrived = false;
    // A deadline only a hang reaches, below the driver's.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < end && !(arrived && std::filesystem::exists(leave))) {
        link.RunUpdates();
        client.DoServerClientStreaming(false, frame++);
        if (!arrived) arrived = stateArrived();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(arrived);
    EXPECT_EQ(link.stream->GetState(), yq::network::ClientStream::ClientState::Connected);
    link.Retire();
    renderer.Clear();
}

} // namespace
