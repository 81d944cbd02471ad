// The voxel stream of a windowless client in the real program: the client acknowledges
// it, the server takes the client as connected (from then on no handshake time-out
// applies to it) and the world's first messages reach the client's streaming object.
// Once as a standalone client that starts its own local server, once as a client sent
// to a running standalone server with "--server-ip" and "--server-port" or with a
// "--tessary-url" naming the server's address and port. Skipped in a
// build without both halves.

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

// Waits only for what a hang never reaches.
constexpr double kHang = 240.0;

// What the client logs when its streaming object takes the acknowledged stream, and
// when the server's first voxel message (its render settings) has been taken in.
const char* const kVoxelConnected = "_KqStreaming::CreateClient: Client connected to server voxel stream";
const char* const kFirstVoxelMessage = "_KqStreaming::UseInitialServerInfoMessage: Frame=";
const std::vector<std::string> kAwaited = {kVoxelConnected, kFirstVoxelMessage};

// The server logs this once the client's acknowledgment has arrived; a connection
// still waiting for one is dropped after the handshake time-out.
bool ServerConnectedTheVoxelStream(const std::vector<LogRecord>& serverLog) {
    for (const LogRecord& r : serverLog)
        if (r.message.rfind("TcpServer 'voxel-stream': client ", 0) == 0 &&
            r.message.find(" successfully connected") != std::string::npos)
            return true;
    return false;
}

std::string Messages(const std::vector<LogRecord>& log) {
    std::string text;
    for (const LogRecord& r : log)
        text += r.level + ": " + r.message + "\n";
    return text;
}

// The client's side of a run that streamed: its streaming object took the stream, the
// first message arrived, and from then on neither stream failed until the run was ended
// (a standalone client's search for a server fails on purpose before). The connection
// line is written by a task the dispatcher runs later, so a loaded machine may log the
// first message's line before it: only their presence is checked.
void ExpectStreamed(const ProgramRun& run) {
    const int connected = FindRecord(run.log, kVoxelConnected);
    ASSERT_GE(connected, 0) << Messages(run.log);
    EXPECT_GE(FindRecordStartingWith(run.log, kFirstVoxelMessage, 0), 0) << Messages(run.log);
    const int closing = FindRecordStartingWith(run.log, "Closing Korvane Studio, reason: ", connected);
    ASSERT_GT(closing, connected) << Messages(run.log);
    for (const char* stream : {"voxel-stream", "scene-stream"}) {
        const int failed =
            FindRecordStartingWith(run.log, std::string("Stream '") + stream + "' failed with state", connected);
        EXPECT_TRUE(failed < 0 || failed > closing) << stream << "\n" << Messages(run.log);
    }
    // Ended by the test (SIGTERM), through the normal shutdown.
    EXPECT_EQ(run.exitCode, 0);
}

TEST(VoxelStreamProgramTest, AStandaloneWindowlessClientAcknowledgesItsVoxelStream) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    TempDir home;
    const ProgramRun run = RunProgramUntil(home.Path(), {"--windowless"}, kAwaited, kHang);
    ExpectStreamed(run);
    EXPECT_GE(FindRecordStartingWith(run.log, "Standalone server started (pid"), 0) << Messages(run.log);
    const std::vector<LogRecord> server = AllRecordsIn(ServerLogFolder(home.Path()));
    EXPECT_TRUE(ServerConnectedTheVoxelStream(server)) << Messages(server);
}

// The streaming options are read when the client's voxel stream starts, which may be
// after the program names the options it did not use: they are never named there.
TEST(VoxelStreamProgramTest, OptionsReadWhenStreamingStartsAreNotNamedUnused) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    TempDir home;
    const std::string unused = "Options not used by this program: zz-not-an-option";
    const std::string buffer = "Voxel stream message loader buffer size is set to 48 MB";
    const std::vector<std::string> awaited = {kVoxelConnected, buffer, unused,
                                              "Setting 'simulate-downlink-kbits-per-sec' to 100000"};
    const ProgramRun run = RunProgramUntil(home.Path(),
                                           {"--windowless", "--simulate-downlink-kbits-per-sec=100000",
                                            "--streaming-buffer-megs=48", "--zz-not-an-option"},
                                           awaited, kHang);
    for (const std::string& text : awaited)
        EXPECT_GE(FindRecordStartingWith(run.log, text), 0) << text << "\n" << Messages(run.log);
    EXPECT_EQ(CountRecords(run.log, unused), 1) << Messages(run.log);
    // The client's world scene sets its streaming up once, though its connection comes
    // after the scene's construction.
    const auto setUpLines = std::count_if(run.log.begin(), run.log.end(),
                                          [&](const LogRecord& r) { return r.message.rfind(buffer, 0) == 0; });
    EXPECT_EQ(setUpLines, 1) << Messages(run.log);
    EXPECT_EQ(run.exitCode, 0);
}

TEST(VoxelStreamProgramTest, AWindowlessClientSentToARunningServerStreamsItsWorld) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    TempDir root;
    const std::uint16_t base = FreePortPair();
    ASSERT_NE(base, 0);
    const fs::path serverHome = root.Path() / "server";
    ProgramProcess server(serverHome, {"--standalone-server", "--keep-server-open", "--force-stdout-logsink",
                                       "--server-port=" + std::to_string(base)});
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForOutput("Fully started, loaded and running", kHang)) << server.Output();
    ServerPortsFile ports;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHang);
    while ((ports = ReadServerPortsFile(serverHome)).voxel == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polls for the file
    ASSERT_NE(ports.voxel, 0);
    // The client counts the scene stream's port from the voxel stream's.
    if (ports.scene != ports.voxel + 1)
        GTEST_SKIP() << "the server had to move to other ports: " << ports.voxel << ", " << ports.scene;

    // Two ways to name the server: its address and voxel port, or a world address of
    // the form "<IPv4 address>:<voxel port>" (the scene stream one port above in both).
    const std::vector<std::vector<std::string>> ways = {
        {"--server-ip=127.0.0.1", "--server-port=" + std::to_string(ports.voxel)},
        {"--tessary-url=127.0.0.1:" + std::to_string(ports.voxel)},
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(ways[i].front());
        std::vector<std::string> args = {"--windowless"};
        args.insert(args.end(), ways[i].begin(), ways[i].end());
        const ProgramRun run = RunProgramUntil(root.Path() / ("client-" + std::to_string(i)), args, kAwaited, kHang);
        ExpectStreamed(run);
        // The world the client streams is the server's: its process runs no server half.
        EXPECT_LT(FindRecord(run.log, "Create Server"), 0) << Messages(run.log);
        EXPECT_FALSE(fs::exists(run.userData / "server.xml"));
    }

    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(60.0).exitCode, 0);
    const std::vector<LogRecord> serverLog = AllRecordsIn(ServerLogFolder(serverHome));
    EXPECT_TRUE(ServerConnectedTheVoxelStream(serverLog)) << Messages(serverLog);
}

} // namespace
} // namespace yq::test
