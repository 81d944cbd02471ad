// A standalone server and eight windowless clients, each a real program on loopback:
// every client joins and reports itself running, its connection ticket verified by a
// stand-in tessary manager (Python's http.server); peers that break the protocol (a
// message cut off by a disconnect, bytes that are no message, a message too short to
// be one) are each dropped or refused with a line that says why, while every client
// stays on; when the clients leave, the server closes by itself. Skipped in a build
// without both halves.

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include "RawPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace yq::test {
namespace {

namespace fs = std::filesystem;
using streamtest::RawPeer;
using streamtest::WaitFor;
using network::NetMsgType;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size()))
        ++n;
    return n;
}

// The stand-in tessary manager for the life of the object: it answers ticket
// verifications and takes analytics posts, noting every request.
class StandInManager {
public:
    explicit StandInManager(const fs::path& folder) : portFile_(folder / "manager-port"), log_(folder / "manager.log") {
        fs::create_directories(folder);
        const std::string script = (fs::path(YQ_TEST_SOURCE_DIR) / "data" / "tessary_manager.py").string();
        std::vector<std::string> args = {"python3", script, portFile_.string(), log_.string()};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        WaitFor([&] { return pid_ > 0 && !ReadFileBytes(portFile_).empty(); }, 180.0);
    }
    ~StandInManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    StandInManager(const StandInManager&) = delete;
    StandInManager& operator=(const StandInManager&) = delete;
    std::uint16_t Port() const {
        const std::string text = ReadFileBytes(portFile_);
        return text.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(text));
    }
    std::string Requests() const { return ReadFileBytes(log_); }

private:
    fs::path portFile_, log_;
    pid_t pid_ = -1;
};

// A raw peer through the handshake and acknowledgment, as the server's clients are.
bool JoinRaw(RawPeer& peer, std::uint16_t scenePort) {
    return peer.Connect(scenePort) && peer.Handshake(86, Guid::Generate(), "raw").has_value() &&
           peer.Acknowledge(std::string(1, '\0'));
}

TEST(LoopbackProgramTest, EightClientsOutlastBrokenPeersAndTheStandaloneServerClosesAfterThem) {
    if (!studio::kHasServer || !studio::kHasClient)
        GTEST_SKIP() << "a build without both halves";
    TempDir root;
    const std::uint16_t base = FreePortPair();
    ASSERT_NE(base, 0);
    // The server verifies tickets with the manager once the platform is configured.
    const StandInManager manager(root.Path() / "manager");
    ASSERT_NE(manager.Port(), 0) << "python3 with http.server is needed";
    const std::string managerUrl = "http://127.0.0.1:" + std::to_string(manager.Port()) + "/";
    ::setenv("TESSARY_MANAGER_URL", managerUrl.c_str(), 1);
    ::setenv("ZD_PLATFORM_ANALYTICS_URL", (managerUrl + "analytics").c_str(), 1);
    ::setenv("ZD_PLATFORM_INTERNAL_API_KEY", "loopback-test-key", 1);
    ProgramProcess server(root.Path() / "server", {"--standalone-server", "--force-stdout-logsink",
                                                   "--server-port=" + std::to_string(base), "--auto-exit-after=400"});
    for (const char* name : {"TESSARY_MANAGER_URL", "ZD_PLATFORM_ANALYTICS_URL", "ZD_PLATFORM_INTERNAL_API_KEY"})
        ::unsetenv(name);
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForOutput("Fully started, loaded and running", 180.0)) << server.Output();
    ServerPortsFile ports;
    ASSERT_TRUE(WaitFor([&] { return (ports = ReadServerPortsFile(root.Path() / "server")).voxel != 0; }, 180.0));
    const std::uint16_t scenePort = ports.scene;
    // The clients join where the server listens: another process may have taken a port
    // between the probe and the server's start, and the server moves both streams on
    // together.
    ASSERT_EQ(ports.scene, ports.voxel + 1);

    constexpr int kClients = 8;
    std::vector<std::unique_ptr<ProgramProcess>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<ProgramProcess>(
            root.Path() / ("client-" + std::to_string(i)),
            std::vector<std::string>{"--windowless", "--force-stdout-logsink", "--server-ip=127.0.0.1",
                                     "--server-port=" + std::to_string(ports.voxel), "--auto-exit-after=400"}));
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(clients[i]->WaitForOutput("Status: Fully started, connected and running", 180.0))
            << "client " << i << "\n"
            << clients[i]->Output();
    const std::string joined = "StateSignal::ClientConnected - Client connected, id:";
    ASSERT_TRUE(WaitFor([&] { return Count(server.Output(), joined) == kClients; }, 180.0)) << server.Output();
    // Each client's ticket (the default one: no ticket was given) went to the manager,
    // which vouched for a Linux device with a 64 MB voxel budget.
    EXPECT_EQ(Count(manager.Requests(), "GET /v1/server/verify-client-by-ticket?connectionTicket=UID-RZQB-NOTPROD"),
              std::size_t(kClients))
        << manager.Requests();
    EXPECT_EQ(Count(server.Output(), "ticket verified - client platform 'Linux', voxel budget 64 MB"),
              std::size_t(kClients));

    // Broken peers, one after another; each leaves a line naming what it did.
    struct Case {
        const char* name;
        std::function<void(RawPeer&)> misbehave;
        const char* line;
    };
    const Case cases[] = {
        {"a disconnect in the middle of a message",
         [](RawPeer& p) {
             auto bytes = p.GetFramer().Frame(NetMsgType::Binary, XFile(std::string(1000, 'h')));
             bytes.resize(500);
             p.SendBytes(bytes);
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             p.Close();
         },
         "closed the connection in the middle of a message (500 bytes held)"},
        {"bytes that are no message",
         [](RawPeer& p) {
             auto bytes = p.GetFramer().Frame(NetMsgType::Binary, XFile(std::string("x")));
             std::memcpy(bytes.data(), "notkorva", 8);
             p.SendBytes(bytes);
         },
         "framing error from client"},
        {"a message too short to be one",
         [](RawPeer& p) {
             p.Send(NetMsgType::Binary, XFile(std::string("abc")));
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             p.Close();
         },
         "phantom message from client"},
    };
    const std::string left = "StateSignal::ClientConnectionLost - Client disconnected, id:";
    std::size_t broken = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer;
        ASSERT_TRUE(JoinRaw(peer, scenePort));
        ++broken;
        ASSERT_TRUE(WaitFor([&] { return Count(server.Output(), joined) == kClients + broken; }, 180.0));
        c.misbehave(peer);
        EXPECT_TRUE(WaitFor([&] { return server.Output().find(c.line) != std::string::npos; }, 180.0))
            << c.line << "\n"
            << server.Output();
        EXPECT_TRUE(WaitFor([&] { return Count(server.Output(), left) == broken; }, 180.0)) << "the peer is removed";
    }

    // Every client is still on, and so is the server.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(Count(server.Output(), left), broken);
    EXPECT_EQ(server.Output().find("auto-close"), std::string::npos);
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(clients[i]->Output().find("Connection to server lost"), std::string::npos) << "client " << i;

    // The clients leave; the server notices it is alone and closes cleanly.
    for (auto& c : clients)
        c->Signal(SIGTERM);
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(clients[i]->Wait(60.0).exitCode, 0) << "client " << i;
    const std::string autoClose = "standalone server auto-close: no clients connected anymore (" +
                                  std::to_string(kClients + broken) + " connections total)";
    EXPECT_TRUE(server.WaitForOutput(autoClose, 180.0)) << server.Output();
    EXPECT_EQ(server.Wait(60.0).exitCode, 0);
    EXPECT_NE(server.Output().find("Closing Korvane Studio, reason: " + autoClose), std::string::npos);
    EXPECT_FALSE(fs::exists(UserDataFolder(root.Path() / "server") / "server.xml")) << "removed at shutdown";
}

} // namespace
} // namespace yq::test
