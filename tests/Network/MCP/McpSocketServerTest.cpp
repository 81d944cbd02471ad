// The MCP socket server: client ids, callbacks, the client limit, sending, stopping,
// restarts on the same port, and the same-user admission of peers.

#include "Network/MCP/McpSocketServer.h"
#include "Network/MCP/McpPeer.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yq::network {
namespace {

using test::McpPeer;
using test::WaitFor;

// The log for the whole binary: some tests read the lines the server writes.
class LoggingEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Logging::Init("mcp-test", 5, false, 1); }
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

// Records every callback; thread-safe.
struct Recorder {
    std::mutex m;
    std::vector<std::uint64_t> connects;
    std::vector<std::uint64_t> disconnects;
    std::string data;

    void Attach(McpSocketServer& s) {
        s.SetOnConnect([this](std::uint64_t id) {
            std::lock_guard l(m);
            connects.push_back(id);
        });
        s.SetOnDisconnect([this](std::uint64_t id) {
            std::lock_guard l(m);
            disconnects.push_back(id);
        });
        s.SetOnData([this](std::uint64_t, const char* b, std::int32_t n) {
            std::lock_guard l(m);
            data.append(b, static_cast<std::size_t>(n));
        });
    }
    std::size_t Connects() {
        std::lock_guard l(m);
        return connects.size();
    }
    std::size_t Disconnects() {
        std::lock_guard l(m);
        return disconnects.size();
    }
    std::string Data() {
        std::lock_guard l(m);
        return data;
    }
};

TEST(McpSocketServerTest, ClientsGetFreshIdsAndTheirBytesPassUnchanged) {
    // The recorder outlives the server: its receive thread reports until the server goes.
    Recorder rec;
    McpSocketServer server;
    rec.Attach(server);
    ASSERT_TRUE(server.Start(0, 1, true));
    ASSERT_NE(server.GetPort(), 0);
    {
        McpPeer a(server.GetPort());
        ASSERT_TRUE(WaitFor([&] { return rec.Connects() == 1; }));
        // A chunk holding part of a line and another holding the rest and more.
        ASSERT_TRUE(a.Send("{\"a\":"));
        ASSERT_TRUE(a.Send("1}\n{\"b\":2}\n"));
        ASSERT_TRUE(WaitFor([&] { return rec.Data() == "{\"a\":1}\n{\"b\":2}\n"; }));
        server.SendToAll("hello\n", 6);
        EXPECT_EQ(a.ReadLine(), "hello");
    }
    ASSERT_TRUE(WaitFor([&] { return rec.Disconnects() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return server.GetClientCount() == 0; }));
    // A client that comes back gets the next id, never its old one.
    McpPeer b(server.GetPort());
    ASSERT_TRUE(WaitFor([&] { return rec.Connects() == 2; }));
    {
        std::lock_guard l(rec.m);
        EXPECT_EQ(rec.connects, (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(rec.disconnects, (std::vector<std::uint64_t>{1}));
    }
    server.Stop();
}

TEST(McpSocketServerTest, ASecondClientIsClosedAndTheFirstKeepsWorking) {
    Recorder rec;
    McpSocketServer server;
    rec.Attach(server);
    ASSERT_TRUE(server.Start(0, 1, true));
    McpPeer first(server.GetPort());
    ASSERT_TRUE(WaitFor([&] { return rec.Connects() == 1; }));
    McpPeer second(server.GetPort());
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_EQ(rec.Connects(), 1u);
    ASSERT_TRUE(first.Send("still here\n"));
    EXPECT_TRUE(WaitFor([&] { return rec.Data() == "still here\n"; }));
    server.SendToAll("to first\n", 9);
    EXPECT_EQ(first.ReadLine(), "to first");
}

// The one place of the service against idle local connections. Each case starts a
// holder of the place, then a newcomer; the ready time is one second, so a holder that
// just sent something is far from idle even on a loaded machine, and the waits for
// idleness are waits for the server to take the newcomer (bounded).
TEST(McpSocketServerTest, AnIdleConnectionCannotKeepTheOnlyPlace) {
    struct Case {
        const char* name;
        bool holderReady;      // the holder completed its opening exchange
        bool holderTalks;      // the holder sends just before the newcomer comes
        bool newcomerReady;    // the newcomer completes its opening exchange
        bool holderStays;
        bool newcomerStays;
        const char* line;      // the server's line about the one that went
    };
    const Case cases[] = {
        {"a holder that never initializes goes after the time-out", false, false, true, false, true,
         "dropping client 1: idle for 1 s without completing initialize"},
        {"a ready holder left idle is replaced by a newcomer that initializes", true, false, true, false, true,
         "dropping client 1: silent for 1 s, its place goes to client 2"},
        {"a newcomer in the spare place that never initializes goes", true, false, false, true, false,
         "dropping client 2: idle for 1 s without completing initialize"},
        {"a holder that talks keeps its place", true, true, true, true, false, "max clients reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        McpSocketServer server;
        rec.Attach(server);
        server.SetReadySeconds(1.0);
        ASSERT_TRUE(server.Start(0, 1, true));
        const std::uint64_t since = YQLog::Get().GetLastEntryId();
        auto logged = [since](const std::string& part) {
            for (const auto& e : YQLog::Get().GetEntriesSince(since))
                if (e.text.find(part) != std::string::npos)
                    return true;
            return false;
        };
        McpPeer holder(server.GetPort());
        ASSERT_TRUE(WaitFor([&] { return rec.Connects() == 1; }));
        if (c.holderReady)
            server.MarkReady(1);
        std::unique_ptr<McpPeer> newcomer;
        if (!c.holderReady) {
            // Not ready: the place frees itself, and the newcomer takes it.
            EXPECT_TRUE(holder.WaitClosed(60.0));
            newcomer = std::make_unique<McpPeer>(server.GetPort());
            ASSERT_TRUE(WaitFor([&] { return rec.Connects() == 2; }));
        } else if (c.holderTalks) {
            ASSERT_TRUE(holder.Send("busy\n"));
            ASSERT_TRUE(WaitFor([&] { return rec.Data() == "busy\n"; }));
            newcomer = std::make_unique<McpPeer>(server.GetPort());
            EXPECT_TRUE(newcomer->WaitClosed());
            EXPECT_EQ(rec.Connects(), 1u);
        } else {
            // Newcomers are turned away until the holder has been silent the ready time.
            // Each newcomer waits for the server's answer (taken, or closed): one given
            // up on while the server was still taking it would be a third connection.
            ASSERT_TRUE(WaitFor(
                [&] {
                    newcomer = std::make_unique<McpPeer>(server.GetPort());
                    WaitFor([&] { return rec.Connects() >= 2 || newcomer->WaitClosed(0.01); });
                    return rec.Connects() >= 2;
                },
                60.0));
            ASSERT_EQ(rec.Connects(), 2u);
        }
        if (c.newcomerReady && rec.Connects() == 2)
            server.MarkReady(2);
        if (c.holderStays) {
            ASSERT_TRUE(holder.Send("still\n"));
            EXPECT_TRUE(WaitFor([&] { return rec.Data().find("still\n") != std::string::npos; }));
        } else if (c.holderReady) {
            EXPECT_TRUE(holder.WaitClosed(60.0));
        }
        if (c.newcomerStays) {
            ASSERT_TRUE(newcomer->Send("new\n"));
            EXPECT_TRUE(WaitFor([&] { return rec.Data().find("new\n") != std::string::npos; }));
            server.SendTo(2, "hi\n", 3);
            EXPECT_EQ(newcomer->ReadLine(), "hi");
        } else {
            EXPECT_TRUE(newcomer->WaitClosed(60.0));
        }
        EXPECT_TRUE(WaitFor([&] { return logged(c.line); })) << c.line;
        EXPECT_TRUE(WaitFor([&] { return server.GetClientCount() == 1u; }));
        server.Stop();
    }
}

TEST(McpSocketServerTest, StopClosesClientsWithoutDisconnectCallbacksAndIsIdempotent) {
    Recorder rec;
    McpSocketServer server;
    rec.Attach(server);
    ASSERT_TRUE(server.Start(0, 2, true));
    const std::uint16_t port = server.GetPort();
    McpPeer a(port);
    McpPeer b(port);
    ASSERT_TRUE(WaitFor([&] { return rec.Connects() == 2; }));
    server.Stop();
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(b.WaitClosed());
    EXPECT_EQ(rec.Disconnects(), 0u);
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(server.GetPort(), 0);
    server.Stop();
    McpPeer late;
    EXPECT_FALSE(late.Connect(port));
}

TEST(McpSocketServerTest, RestartsOnTheSamePortWhileTheOldConnectionLingers) {
    std::uint16_t port = 0;
    {
        Recorder rec;
        McpSocketServer server;
        rec.Attach(server);
        ASSERT_TRUE(server.Start(0, 1, true));
        port = server.GetPort();
        McpPeer a(port);
        ASSERT_TRUE(WaitFor([&] { return rec.Connects() == 1; }));
        // The server closes first, so its end of the connection lingers in TIME_WAIT.
        server.Stop();
        EXPECT_TRUE(a.WaitClosed());
    }
    McpSocketServer again;
    EXPECT_TRUE(again.Start(port, 1, true));
    EXPECT_EQ(again.GetPort(), port);
}

TEST(McpSocketServerTest, APortHeldByAnotherListenerFailsStartHarmlessly) {
    McpSocketServer holder;
    ASSERT_TRUE(holder.Start(0, 1, true));
    McpSocketServer second;
    EXPECT_FALSE(second.Start(holder.GetPort(), 1, true));
    EXPECT_FALSE(second.IsRunning());
    second.Stop();
    second.SendToAll("x", 1);
}

TEST(McpSocketServerTest, FindsTheOwnerOfATcpSocketInTheTable) {
    // 127.0.0.1:40000 -> 127.0.0.1:56789 owned by 1000; the reverse row by 0.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:DDD5 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:9C40 0100007F:DDD5 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:DDD5 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
        "garbage line\n"
        "   3: 0100007F:ZZZZ 0100007F:DDD5 01 00000000:00000000 00:00000000 00000000     5        0 4 1\n";
    auto end = [](std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    };
    struct Case {
        std::uint16_t local;
        std::uint16_t remote;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {40000, 56789, 1000u},
        {56789, 40000, 0u},
        {40001, 56789, std::nullopt},
        {56789, 0, std::nullopt}, // the listening row has no remote end to match
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindTcpSocketOwner(table, end(c.local), end(c.remote)), c.owner) << c.local << "->" << c.remote;
    EXPECT_EQ(FindTcpSocketOwner("", end(1), end(2)), std::nullopt);
}

TEST(McpSocketServerTest, APeerOfThisUserIsAdmittedAndAnotherUsersPeerIsRefused) {
    Recorder rec;
    McpSocketServer server;
    rec.Attach(server);
    ASSERT_TRUE(server.Start(0, 4, true));
    McpPeer mine(server.GetPort());
    ASSERT_TRUE(WaitFor([&] { return rec.Connects() == 1; }));
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another user needs root";
    // A child process that becomes "nobody" connects and reports whether the server
    // closed its connection.
    const std::uint16_t port = server.GetPort();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        McpPeer other;
        if (!other.Connect(port))
            ::_exit(4);
        ::_exit(other.WaitClosed(60.0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection stayed open";
    EXPECT_EQ(rec.Connects(), 1u);
}

} // namespace
} // namespace yq::network
