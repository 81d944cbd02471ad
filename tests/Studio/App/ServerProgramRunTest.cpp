// The program with server support run headless as a child process: a standalone
// server on a copy of the sample tessary starts, loads its scene, listens on both
// streams on loopback only, writes its ports file, runs the sample script and reloads
// the Lua state when it changes, and shuts down cleanly; a client given only its voxel
// port joins a server started on the default ports. Skipped in a build without server support.

#include "TestSupport.h"

#include "Network/Stream/StreamPorts.h"
#include "Studio/App/BuildSwitches.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <regex>
#include <string>
#include <vector>
#include <thread>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

bool Connects(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

TEST(ServerProgramRun, StandaloneServerServesTheSampleTessaryOnLoopback) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    TempDir home;
    const fs::path root = home.Path();
    const int base = FreePortPair();
    ProgramProcess p(root, {"--standalone-server", "--force-stdout-logsink", "--server-port=" + std::to_string(base),
                            "--auto-exit-after=600"}); // the test ends it; the timer is a safety net
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForOutput("Fully started, loaded and running", 180.0)) << p.Output();
    const fs::path userData = UserDataFolder(root);
    const fs::path tessary = userData / "Tessary-Server" / "Tessary";
    EXPECT_TRUE(fs::exists(tessary / "Scenes" / "InitScene.yqScene"));
    EXPECT_TRUE(fs::exists(tessary / "Shaders" / ".seeded"));

    // The ports file names both streams, and both listen.
    ServerPortsFile ports;
    for (int i = 0; i < 1200 && ports.voxel == 0; ++i) {
        ports = ReadServerPortsFile(root);
        if (ports.voxel == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::uint16_t voxel = ports.voxel, scene = ports.scene;
    EXPECT_GE(voxel, base);
    EXPECT_GT(scene, base);
    EXPECT_TRUE(Connects(voxel));
    EXPECT_TRUE(Connects(scene));

    // Two saves of the script the scene runs, one right after the other: one reload,
    // after which the scene runs the second text in the new Lua state. (Saves further
    // apart than the server's settling time would be two changes; how far apart a
    // loaded machine lets a test's two writes land cannot be told, so they are made
    // with nothing between them. The in-process tests time the settling itself.)
    EXPECT_TRUE(p.WaitForOutput("Welcome to the sample tessary (server)", 180.0)) << p.Output();
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua", "return { edited = 1 }\n");
    WriteFileBytes(tessary / "Scripts" / "Welcome.lua",
                   "local S = {}\nfunction S:Start() Log('Edited welcome started') end\n"
                   "function S:Update() end\nreturn S\n");
    EXPECT_TRUE(p.WaitForOutput("Server::ReloadLua - RegisterLua", 180.0)) << p.Output();
    EXPECT_TRUE(p.WaitForOutput("Edited welcome started", 180.0)) << p.Output();

    p.Signal(SIGTERM);
    const ProgramRun run = p.Wait(120.0);
    EXPECT_EQ(run.exitCode, 0);
    const std::string out = p.Output();
    // One reload for the two saves (the log file of a standalone server lies in its
    // persist folder; the output carries the same lines).
    const std::string reloaded = "Server::ReloadLua - RegisterLua";
    const std::size_t first = out.find(reloaded);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(out.find(reloaded, first + 1), std::string::npos);
    EXPECT_EQ(out.find("] [error] "), std::string::npos) << "the reloaded scene's scripts run without errors";
    for (const char* line : {"=== Init Server", "=== Opening Lua", "Server::ScheduleLoadTessary",
                             "Server::CheckLoadScene - Done", "Server::OnClose"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The world scene is made once, the server's scene joins it before the tessary
    // loads, and without a client the start-up profile ends there.
    std::size_t at = 0;
    // ("Creating FirstScene" is also the world scene's own legacy line, so it is not counted.)
    for (const char* line : {"FirstScene created", "CommonDB Initialized: '",
                             "Creating Server Scene", "Server::ScheduleLoadTessary",
                             "CreateServer; message sent to infra", "Create FirstScene -> Create Server Scene",
                             "Create Server Scene -> Create Done", "Create Done -> Finish"}) {
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " (in order)";
        EXPECT_EQ(out.find(line, found + 1), std::string::npos) << line << " (once)";
        at = found;
    }
    EXPECT_EQ(out.find("-> Create Client Scene"), std::string::npos) << "no client, no client scene step";
    EXPECT_FALSE(fs::exists(userData / "server.xml")); // deleted at shutdown
    // The sample the copy came from is never written.
    EXPECT_EQ(ReadFileBytes(ProgramPath().parent_path() / "Data" / "SampleTessary" / "Scripts" / "Welcome.lua")
                  .find("edited"),
              std::string::npos);
}

// A headless server renders on the Null back end: nothing is drawn, so its world
// scene's voxel render object leads the levels of detail from the dummy camera and says
// why, on the logger and on the legacy log.
TEST(ServerProgramRun, AHeadlessServersWorldSceneTakesTheDummyCamera) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    TempDir home;
    const int base = FreePortPair();
    ProgramProcess p(home.Path(), {"--standalone-server", "--force-stdout-logsink",
                                   "--server-port=" + std::to_string(base), "--auto-exit-after=600"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForOutput("Dummy yqvv_rend camera used because Null-renderer used", 180.0)) << p.Output();
    ASSERT_TRUE(p.WaitForOutput("FirstScene created", 180.0)) << p.Output();
    p.Signal(SIGTERM);
    const ProgramRun run = p.Wait(120.0);
    EXPECT_EQ(run.exitCode, 0);
    const std::string out = p.Output();
    EXPECT_NE(out.find("Renderer created: Null back end"), std::string::npos) << "the run is on the Null back end";
    EXPECT_EQ(out.find("Dummy yqvv_rend camera not used"), std::string::npos);
}

// The way other clients are told to join a running server: "--server-ip" and
// "--server-port" with the server's voxel port, the scene stream one above. A server
// started without "--server-port" listens at the default ports (moved on in steps of
// 50 when another program on this machine holds them, both streams together), and the
// ports file says where. Both run in a network of their own: at the default ports a
// user's copy on this machine would meet the test's server.
TEST(ServerProgramRun, AClientGivenTheVoxelPortJoinsAServerOnTheDefaultPorts) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    const PrivateNetwork own;
    if (!own.Ok())
        GTEST_SKIP() << "the test needs the default ports and " << own.Why();
    const auto inNetwork = [&own](std::vector<std::string> args) {
        std::vector<std::string> all = own.EnterArgs();
        all.push_back(ProgramPath().string());
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    TempDir home;
    ProgramProcess server(home.Path() / "server",
                          inNetwork({"--standalone-server", "--force-stdout-logsink", "--auto-exit-after=600"}), {},
                          PrivateNetwork::Enter());
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForOutput("Fully started, loaded and running", 180.0)) << server.Output();
    ServerPortsFile ports;
    for (int i = 0; i < 1200 && ports.voxel == 0; ++i) {
        ports = ReadServerPortsFile(home.Path() / "server");
        if (ports.voxel == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ports.scene, ports.voxel + 1);

    // The server listens at the default ports in its own network.
    EXPECT_EQ(ports.voxel, network::kDefaultVoxelPort);
    ProgramProcess client(home.Path() / "client",
                          inNetwork({"--windowless", "--force-stdout-logsink", "--server-ip=127.0.0.1",
                                     "--server-port=" + std::to_string(ports.voxel), "--auto-exit-after=600"}),
                          {}, PrivateNetwork::Enter());
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(client.WaitForOutput("Status: Fully started, connected and running", 180.0)) << client.Output();
    EXPECT_TRUE(server.WaitForOutput("StateSignal::ClientConnected - Client connected, id:", 60.0))
        << server.Output();
    EXPECT_EQ(client.Output().find("FailedToConnect"), std::string::npos) << client.Output();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(60.0).exitCode, 0);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(60.0).exitCode, 0);
}

// A server script's request for a shareable URL stages a copy of the asset's file in
// the program's user-data folder (not in the tessary) and ends with the storage error;
// the copy stays.
TEST(ServerProgramRun, AStagedUrlCopyLandsInTheUserDataFolder) {
    if (!studio::kHasServer)
        GTEST_SKIP() << "a build without server support";
    TempDir home;
    const fs::path root = home.Path();
    const fs::path tessary = SeedSampleTessary(
        root, ServerScriptWithVoxelFile("Url", "true",
                                        "local ok, e = pcall(Server.MakeUrlForAsset, Server, asset, print, print) "
                                        "Log('URL staging of ' .. asset.filepath .. ' gives ' .. tostring(ok) .. "
                                        "' ' .. tostring(e))"));
    ProgramProcess p(root, {"--standalone-server", "--force-stdout-logsink", "--server-port=0",
                            "--auto-exit-after=600"});
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(p.WaitForOutputAfter("URL staging of ", "\n", 180.0)) << p.Output();
    const std::string out = p.Output();
    const std::size_t at = out.find("URL staging of ");
    const std::string line = out.substr(at, out.find('\n', at) - at);
    const std::size_t gives = out.find(" gives false ", at);
    ASSERT_NE(gives, std::string::npos) << line;
    EXPECT_NE(line.find("Can't make URL for asset, S3 not enabled"), std::string::npos) << line;
    const fs::path file = out.substr(at + 15, gives - at - 15);
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(120.0).exitCode, 0);

    // The copy's name made from the file's apart: the letters and digits of the stem, a
    // tilde, 32 lowercase hex digits, a dot and the letters and digits of the extension.
    auto alnum = [](std::string text) {
        std::erase_if(text, [](unsigned char c) { return !std::isalnum(c); });
        return text;
    };
    const std::string stem = alnum(file.stem().string());
    const std::string ext = alnum(file.extension().string());
    const fs::path staging = UserDataFolder(root) / "!UrlUpload";
    std::vector<std::string> staged;
    for (const auto& e : fs::directory_iterator(staging))
        staged.push_back(e.path().filename().string());
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_TRUE(std::regex_match(staged[0], std::regex(stem + "~[0-9a-f]{32}\\." + ext))) << staged[0];
    EXPECT_EQ(ReadFileBytes(staging / staged[0]), ReadFileBytes(file));
    EXPECT_FALSE(fs::exists(tessary / "!UrlUpload"));
}

} // namespace
} // namespace yq::test
