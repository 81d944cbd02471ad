// The client in the real program, run as a child process with its per-user folders
// in a temporary folder: the start-up URL from the hand-over file, the client's
// start-up steps and its close steps at shutdown, in order.

#include "Studio/App/BuildSwitches.h"
#include "TestSupport.h"

#include "Network/MCP/McpPeer.h"
#include "Network/Stream/NetworkStreams.h"
#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

// Runs the program to its end; what it wrote to standard output, then to standard error.
std::string RunToEnd(const fs::path& home, const std::vector<std::string>& args, double limitSeconds, int& code) {
    ProgramProcess p(home, args);
    code = p.Wait(limitSeconds).exitCode;
    return p.Output() + ReadFileBytes(home / "program-errors.txt");
}

// The position of `text` in `output` at or after `from`; npos when absent.
std::size_t Find(const std::string& output, const std::string& text, std::size_t from) {
    return from == std::string::npos ? std::string::npos : output.find(text, from);
}

TEST(ClientProgramTest, StartsFromTheHandOverFileAndClosesOnceInOrder) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without the client";
    TempDir home;
    const fs::path userData = UserDataFolder(home.Path());
    WriteFileBytes(userData / "Tessary-Client" / "left-over.lua", "error('stale')");
    WriteFileBytes(userData / "tessary_url.xml",
                   "<korvane><url>https://make.halvorn.world/play/handed?ticket=secret</url></korvane>");

    int code = -1;
    const std::string output = RunToEnd(home.Path(), {"--auto-exit-after=0.3", "--force-stdout-logsink"}, 60.0, code);
    EXPECT_EQ(code, 0);
    std::size_t at = 0;
    for (const char* line : {"Creating Client", "Init Client",
                             "tessary url 'https://make.halvorn.world/play/handed?<redacted>' provided by file",
                             "Create Client Scene", "Client::RegisterLua", "Studio::Init done.",
                             "Closing Korvane Studio, reason:", "LuaState::CallbackOnClose"}) {
        at = Find(output, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: '" << line << "'\n" << output;
    }
    const std::size_t close = output.find("LuaState::CallbackOnClose");
    EXPECT_EQ(output.find("LuaState::CallbackOnClose", close + 1), std::string::npos) << "the last call comes once";
    EXPECT_EQ(output.find("ticket=secret"), std::string::npos) << "no logged URL shows its query";
    EXPECT_FALSE(fs::exists(userData / "tessary_url.xml")) << "the hand-over file is consumed";
    EXPECT_FALSE(fs::exists(userData / "Tessary-Client" / "left-over.lua")) << "every start begins empty";
    EXPECT_TRUE(fs::is_directory(userData / "ClientCache" / "Http" / "WorldCovers"));
}

// Standalone: the program with both switches, given no world, starts a second copy of
// itself as the local server, waits for its ports file, connects both streams under one
// session and stops the server at exit; a client-only program asked for standalone mode
// says once that it cannot start one and keeps looking.
TEST(ClientProgramTest, StandaloneStartsSupervisesAndStopsItsLocalServer) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without the client";
    TempDir home;
    const bool studio = studio::kHasServer;
    std::string output;
    if (studio) {
        // The run lasts until both streams are connected, however long the local
        // server takes to start; then it ends through the normal shutdown.
        ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"});
        EXPECT_TRUE(p.WaitForOutput("Stream 'scene-stream' client state changed to Connected", 240.0));
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(120.0).exitCode, 0);
        output = p.Output() + ReadFileBytes(home.Path() / "program-errors.txt");
    } else {
        int code = -1;
        output = RunToEnd(home.Path(), {"--windowless", "--force-stdout-logsink", "--auto-exit-after=3", "--standalone"},
                          90.0, code);
        EXPECT_EQ(code, 0);
    }
    if (!studio) {
        const std::string line = "this build has no server support";
        ASSERT_NE(output.find(line), std::string::npos) << output;
        // Said once: error lines reach two sinks, so every copy carries the same time.
        std::set<std::string> stamps;
        for (std::size_t p = output.find(line); p != std::string::npos; p = output.find(line, p + 1)) {
            const std::size_t start = output.rfind('\n', p);
            stamps.insert(output.substr(start == std::string::npos ? 0 : start + 1, 25));
        }
        EXPECT_EQ(stamps.size(), 1u) << "said once";
        EXPECT_EQ(output.find("Standalone server started"), std::string::npos);
        return;
    }
    std::size_t at = 0;
    for (const char* line : {"Standalone client: looking for a local server", "Standalone server started (pid",
                             "Standalone client using server ports from server.xml",
                             "Connecting streams as client session",
                             "Stream 'scene-stream' client state changed to Connected",
                             "Stopping the standalone server", "stopped with code 0"}) {
        at = Find(output, line, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: '" << line << "'\n" << output;
    }
}

// A second copy with a user folder of its own joins the first copy's local server
// (through the ports its own ports file names); when the first copy ends, its server
// ends with it, and the joined copy puts the lost connection on its screen, then
// still ends cleanly.
TEST(ClientProgramTest, AJoinedCopyShowsTheLostConnectionWhenTheFirstCopyEnds) {
    if (!studio::kHasClient || !studio::kHasServer)
        GTEST_SKIP() << "a build without both halves";
    TempDir root;
    const std::string connected = "Stream 'scene-stream' client state changed to Connected";
    ProgramProcess first(root.Path() / "first", {"--windowless", "--force-stdout-logsink"});
    ASSERT_TRUE(first.WaitForOutput(connected, 240.0)) << first.Output();
    const ServerPortsFile ports = ReadServerPortsFile(root.Path() / "first");
    ASSERT_NE(ports.voxel, 0);
    ASSERT_NE(ports.scene, 0);
    // The test's local server leaves the default ports to the copies of this machine's users.
    EXPECT_NE(ports.voxel, 57313);
    EXPECT_NE(ports.voxel, 57314);
    EXPECT_NE(ports.scene, 57313);
    EXPECT_NE(ports.scene, 57314);
    const fs::path secondPorts = UserDataFolder(root.Path() / "second") / "server.xml";
    fs::create_directories(secondPorts.parent_path());
    WriteFileBytes(secondPorts, "<korvane><server><voxel_port>" + std::to_string(ports.voxel) +
                                    "</voxel_port><ui_port>" + std::to_string(ports.scene) +
                                    "</ui_port></server></korvane>\n");
    // The joined copy's screen is read through its MCP service: the texts of the labels
    // it shows, asked of its own Lua state by its frame.
    ProgramProcess second(root.Path() / "second",
                          {"--windowless", "--force-stdout-logsink", "--mcp-with-yq-client", "--mcp-port=0"});
    ASSERT_TRUE(second.WaitForOutput(connected, 240.0)) << second.Output();
    ASSERT_TRUE(second.WaitForOutput("McpSocketServer: listening on 127.0.0.1:"))
        << second.Output();
    std::smatch m;
    const std::string listening = second.Output();
    ASSERT_TRUE(std::regex_search(listening, m, std::regex("McpSocketServer: listening on 127\\.0\\.0\\.1:([0-9]+)")));
    McpPeer peer;
    ASSERT_TRUE(peer.Connect(static_cast<std::uint16_t>(std::stoi(m[1].str()))));
    ASSERT_TRUE(peer.Send("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\"}\n"));
    ASSERT_TRUE(peer.ReadLine(120.0).has_value());
    int id = 0;
    const auto screen = [&] {
        const std::string code = "local w = UI:WindowByName('__screen_labels') local t = {} if w then for _, c in "
                                 "ipairs(w.children) do if c.visible then t[#t + 1] = c.text end end end return "
                                 "table.concat(t, ' / ')";
        if (!peer.Send(McpToolCall(++id, "run_lua_on_client", "{\"code\":\"" + code + "\"}")))
            return std::string("<not sent>");
        const std::string text = McpAnswerText(peer.ReadLine(120.0));
        // {"result":["<labels>"],...}
        const std::size_t at = text.find("[\"");
        return at == std::string::npos ? text : text.substr(at + 2, text.find("\"]", at) - at - 2);
    };

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(120.0).exitCode, 0);
    ASSERT_TRUE(second.WaitForOutput("Client: on screen: Connection to the server lost", 120.0)) << second.Output();
    const std::string lost = "Connection to the server lost: Server is restarting";
    // The label shows from the frame after the loss was seen on.
    std::string shown;
    ASSERT_TRUE(WaitUntil([&] { return (shown = screen()).find("Connection to the server") != std::string::npos; }))
        << shown;
    EXPECT_EQ(shown, lost);
    // Some seconds of frames later (each question is answered by a frame of its own) the
    // same line is still what the screen says.
    for (int frame = 0; frame < 240; ++frame)
        screen();
    EXPECT_EQ(screen(), lost);
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(120.0).exitCode, 0);
    const std::string out = second.Output();
    // Said once, when the loss happened, however many frames showed it.
    const std::string line = "Client: on screen: Connection to the server lost";
    const std::size_t said = out.find(line);
    EXPECT_EQ(out.find(line, said + 1), std::string::npos) << out;
    // It says why: the first copy's server told its remote clients before it closed.
    EXPECT_EQ(out.compare(said, out.find('\n', said) - said, line + ": Server is restarting"), 0) << out;
    EXPECT_EQ(out.find("Client: on screen: Cannot connect"), std::string::npos) << out;
    // Standard error, where a run without a window is read, says it once too.
    const std::string errors = ReadFileBytes(root.Path() / "second" / "program-errors.txt");
    const std::size_t told = errors.find("Client: on screen: " + lost);
    EXPECT_NE(told, std::string::npos) << errors;
    EXPECT_EQ(errors.find("Client: on screen:", told + 1), std::string::npos) << errors;
    std::printf("%s\n", out.substr(said, out.find('\n', said) - said).c_str());
    // The joined copy neither started a server of its own nor reconnected.
    EXPECT_EQ(out.find("Standalone server started (pid"), std::string::npos) << out;
    EXPECT_EQ(out.find("reconnecting"), std::string::npos) << out;
}
// Two loopback ports that accept every connection and either close it at once, before
// any byte of a welcome (a server that drops its clients before the hello), or hold it
// open and never write (a server that hangs, stopped or stuck).
class DroppingPorts {
public:
    enum class Peer { Drop, Hold };
    explicit DroppingPorts(std::uint16_t first, Peer peer = Peer::Drop) {
        for (int i = 0; i < 2; ++i) {
            fds_[i] = ::socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt(fds_[i], SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(first + i));
            ok_ = ok_ && ::bind(fds_[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fds_[i], 8) == 0;
        }
        thread_ = std::thread([this, peer] {
            while (!stop_) {
                for (int fd : fds_) {
                    timeval tv{0, 20000};
                    fd_set set;
                    FD_ZERO(&set);
                    FD_SET(fd, &set);
                    if (::select(fd + 1, &set, nullptr, nullptr, &tv) > 0) {
                        const int c = ::accept(fd, nullptr, nullptr);
                        if (c >= 0 && peer == Peer::Hold)
                            held_.push_back(c);
                        else if (c >= 0)
                            ::close(c);
                    }
                }
            }
        });
    }
    ~DroppingPorts() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            ::close(fd);
        for (int fd : held_)
            ::close(fd);
    }
    bool Ok() const { return ok_; }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = true;
    std::atomic<bool> stop_{false};
    std::vector<int> held_; // the accepting thread's own until it is joined
    std::thread thread_;
};

// A client given a server that is not there, or one that drops it before its welcome,
// says why on the screen and once on standard error, instead of showing an empty sky.
TEST(ClientProgramTest, AClientThatCannotConnectSaysWhyOnScreenAndOnceOnStandardError) {
    if (!studio::kHasClient)
        GTEST_SKIP() << "a build without the client";
    RefusingPorts refusing;
    const std::uint16_t dropping = FreePortPair();
    ASSERT_NE(dropping, 0);
    DroppingPorts dropper(dropping);
    ASSERT_TRUE(dropper.Ok());
    struct Case {
        const char* name;
        std::uint16_t port;
        std::string reason;
    };
    const Case cases[] = {
        {"nothing listens", refusing.First(), "connection refused"},
        {"dropped before the hello", dropping, "the connection was lost before the world arrived"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::string line = "Client: on screen: Cannot connect to the server at 127.0.0.1:" +
                                 std::to_string(c.port) + ": " + c.reason;
        ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink", "--server-ip=127.0.0.1",
                                       "--server-port=" + std::to_string(c.port)});
        ASSERT_TRUE(p.WaitForErrorOutput(line, 120.0))
            << p.Output() << ReadFileBytes(home.Path() / "program-errors.txt");
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(120.0).exitCode, 0);
        const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
        const std::size_t said = errors.find(line);
        ASSERT_NE(said, std::string::npos) << errors;
        EXPECT_EQ(errors.find("Cannot connect to the server", said + line.size()), std::string::npos)
            << "once: " << errors;
        EXPECT_NE(p.Output().find(line), std::string::npos);
    }
}
// A copy whose ports file names ports held by something that accepts the connection
// but is no server (one that never says a word, one that closes at once) starts a local
// server of its own and connects to it, at the ports that server wrote; a peer that
// keeps it waiting is named on its screen and on standard error meanwhile.
TEST(ClientProgramTest, ASearchThatMeetsNoServerEndsInAWorldOfItsOwn) {
    if (!studio::kHasClient || !studio::kHasServer)
        GTEST_SKIP() << "a build without both halves";
    struct Case {
        const char* name;
        DroppingPorts::Peer peer;
        bool saysNoAnswer;
    };
    const Case cases[] = {
        {"a peer that never answers", DroppingPorts::Peer::Hold, true},
        {"a peer that closes at once", DroppingPorts::Peer::Drop, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = FreePortPair();
        ASSERT_NE(port, 0);
        DroppingPorts peer(port, c.peer);
        ASSERT_TRUE(peer.Ok());
        TempDir home;
        const fs::path portsFile = UserDataFolder(home.Path()) / "server.xml";
        fs::create_directories(portsFile.parent_path());
        WriteFileBytes(portsFile, "<korvane><server><voxel_port>" + std::to_string(port) + "</voxel_port><ui_port>" +
                                      std::to_string(port + 1) + "</ui_port></server></korvane>\n");
        ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"});
        ASSERT_TRUE(p.WaitForOutput("Stream 'scene-stream' client state changed to Connected", 240.0))
            << p.Output() << ReadFileBytes(home.Path() / "program-errors.txt");
        // The world is its own server's, at the ports that server wrote (the file goes
        // with the server).
        const ServerPortsFile own = ReadServerPortsFile(home.Path());
        EXPECT_NE(own.voxel, 0);
        EXPECT_NE(own.voxel, port);
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(120.0).exitCode, 0);
        const std::string out = p.Output();
        const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
        std::size_t at = 0;
        for (const std::string& line :
             {std::string("Standalone client: no server answered at localhost:") + std::to_string(port),
              std::string("Standalone server started (pid"),
              "Standalone client using server ports from server.xml (voxel=" + std::to_string(own.voxel) +
                  ", ui=" + std::to_string(own.scene) + ")",
              std::string("Stream 'scene-stream' client state changed to Connected")}) {
            at = Find(out, line, at);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: '" << line << "'\n" << out;
        }
        const std::string noAnswer = "Client: on screen: No answer from the server at localhost:" +
                                     std::to_string(port) + "; starting a local server ...";
        if (c.saysNoAnswer) {
            const std::size_t said = errors.find(noAnswer);
            EXPECT_NE(said, std::string::npos) << errors;
            EXPECT_EQ(errors.find(noAnswer, said + 1), std::string::npos) << "once: " << errors;
            EXPECT_LT(out.find(noAnswer), out.find("Standalone server started (pid")) << out;
        }
        EXPECT_EQ(out.find("Client: on screen: Cannot connect"), std::string::npos) << out;
    }
}
// A copy whose ports file names a server that answers takes that server for the one
// there, also when it will not have this copy (here it refuses the copy's ticket): the
// copy says why and starts no second world beside it.
TEST(ClientProgramTest, AServerThatAnswersIsNotReplacedByASecondOne) {
    if (!studio::kHasClient || !studio::kHasServer)
        GTEST_SKIP() << "a build without both halves";
    const std::uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    network::ServerStreamSettings voxel;
    voxel.name = "voxel-stream";
    voxel.version = 40;
    voxel.port = port;
    voxel.trustWithoutTicket = false; // no verifier: every ticket is refused
    voxel.options.bindAddress = "127.0.0.1";
    network::ServerStreamSettings scene = voxel;
    scene.name = "scene-stream";
    scene.version = 86;
    scene.port = static_cast<std::uint16_t>(port + 1);
    auto voxelServer = network::CreateServerStream(voxel, 0, {});
    auto sceneServer = network::CreateServerStream(scene, 0, {});
    ASSERT_TRUE(voxelServer && sceneServer);
    TempDir home;
    const fs::path portsFile = UserDataFolder(home.Path()) / "server.xml";
    fs::create_directories(portsFile.parent_path());
    WriteFileBytes(portsFile, "<korvane><server><voxel_port>" + std::to_string(port) + "</voxel_port><ui_port>" +
                                  std::to_string(port + 1) + "</ui_port></server></korvane>\n");
    ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"});
    const std::string where = "localhost:" + std::to_string(port);
    ASSERT_TRUE(p.WaitForErrorOutput("Client: on screen: Cannot connect to the server at " + where, 240.0))
        << p.Output() << ReadFileBytes(home.Path() / "program-errors.txt");
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(120.0).exitCode, 0);
    const std::string out = p.Output();
    EXPECT_NE(out.find("Standalone client: the server at " + where + " answered"), std::string::npos) << out;
    EXPECT_EQ(out.find("Standalone server started (pid"), std::string::npos) << out;
    EXPECT_EQ(out.find("No answer from the server"), std::string::npos) << out;
    const std::string errors = ReadFileBytes(home.Path() / "program-errors.txt");
    const std::size_t said = errors.find("Client: on screen:");
    ASSERT_NE(said, std::string::npos) << errors;
    std::printf("%s\n", errors.substr(said, errors.find('\n', said) - said).c_str());
}
// Two loopback ports where every connection gets a server's welcome (the handshake's
// answer) and is then closed before the client is let in: a server that answers and
// lets its client go (busy starting, loaded). Counts the connections to the first port.
class AnsweringPorts {
public:
    explicit AnsweringPorts(std::uint16_t first) {
        for (int i = 0; i < 2; ++i) {
            fds_[i] = ::socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            ::setsockopt(fds_[i], SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(first + i));
            ok_ = ok_ && ::bind(fds_[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fds_[i], 8) == 0;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                for (int i = 0; i < 2; ++i) {
                    timeval tv{0, 20000};
                    fd_set set;
                    FD_ZERO(&set);
                    FD_SET(fds_[i], &set);
                    if (::select(fds_[i] + 1, &set, nullptr, nullptr, &tv) <= 0)
                        continue;
                    const int c = ::accept(fds_[i], nullptr, nullptr);
                    if (c < 0)
                        continue;
                    if (i == 0)
                        ++connections_;
                    // The client's handshake first, then the server's answer to it.
                    timeval wait{5, 0};
                    fd_set in;
                    FD_ZERO(&in);
                    FD_SET(c, &in);
                    char bytes[4096];
                    if (::select(c + 1, &in, nullptr, nullptr, &wait) > 0 && ::read(c, bytes, sizeof bytes) > 0) {
                        XFile reply;
                        reply.Save(std::uint64_t(0));
                        reply.Save(std::uint16_t(2));
                        reply.Save(std::uint32_t(0));
                        reply.Save(std::uint32_t(0));
                        reply.Save(std::uint64_t(1000 + connections_.load()));
                        // Each connection numbers its messages from 0.
                        streamtest::Framer framer;
                        const std::vector<std::uint8_t> m = framer.Frame(network::NetMsgType::Handshake, reply);
                        [[maybe_unused]] const ssize_t n = ::write(c, m.data(), m.size());
                    }
                    ::close(c);
                }
            }
        });
    }
    ~AnsweringPorts() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            ::close(fd);
    }
    bool Ok() const { return ok_; }
    int Connections() const { return connections_.load(); }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A copy whose ports file names a server that answers and then lets the connection go
// before it lets the copy in tries that server again, and again, instead of taking it
// for nobody and starting a second server beside it.
TEST(ClientProgramTest, AServerThatAnswersAndLetsTheCopyGoIsTriedAgain) {
    if (!studio::kHasClient || !studio::kHasServer)
        GTEST_SKIP() << "a build without both halves";
    const std::uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    AnsweringPorts server(port);
    ASSERT_TRUE(server.Ok());
    TempDir home;
    const fs::path portsFile = UserDataFolder(home.Path()) / "server.xml";
    fs::create_directories(portsFile.parent_path());
    WriteFileBytes(portsFile, "<korvane><server><voxel_port>" + std::to_string(port) + "</voxel_port><ui_port>" +
                                  std::to_string(port + 1) + "</ui_port></server></korvane>\n");
    ProgramProcess p(home.Path(), {"--windowless", "--force-stdout-logsink"});
    // Three attempts: the first, and two after the server let the copy go.
    EXPECT_TRUE(WaitUntil([&] { return server.Connections() >= 3; }, 240.0)) << p.Output();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(120.0).exitCode, 0);
    const std::string out = p.Output();
    EXPECT_NE(out.find("Standalone client: the server at localhost:" + std::to_string(port) +
                       " answered, then the connection ended"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Standalone server started (pid"), std::string::npos) << out;
    EXPECT_EQ(out.find("no server answered"), std::string::npos) << out;
}
} // namespace
} // namespace yq::test
