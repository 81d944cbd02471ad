// The server's wake-up pair is a connection to its own listening port. A local peer
// that reaches that port first (a client retrying against a server that restarts)
// arrives from the same loopback address as the pair's own socket: it must be turned
// away, not taken as the pair's receiving end, and the pair's own connection must not
// become a client.
#include "Network/Stream/TcpServer.h"
#include "RawPeer.h"

#include <spdlog/sinks/base_sink.h>

#include <charconv>

namespace streamtest {
namespace {

// On the line that says a server listens, connects a plain socket to that port at
// once, on the creating thread, before the server builds its wake-up pair; the
// kernel completes the connection from the listening socket's backlog, so it is the
// first one the server can accept.
class ConnectWhenListening final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RawPeer peer;
    bool connected = false;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        constexpr std::string_view kKey = "' listening on port ";
        const std::size_t at = text.find(kKey);
        if (connected || !text.starts_with("TcpServer '") || at == std::string_view::npos)
            return;
        const std::string_view digits = text.substr(at + kKey.size());
        unsigned port = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), port);
        connected = port != 0 && peer.Connect(static_cast<std::uint16_t>(port));
    }
    void flush_() override {}
};

// A server on 127.0.0.1 made while `early` connects to its port first.
struct ServerWithEarlyPeer {
    ServerWithEarlyPeer() {
        yq::Logging::GetLogger()->sinks().push_back(sink);
        ServerOptions options;
        options.bindAddress = "127.0.0.1";
        server = TcpServer::Create("scene-stream", 86, 0, true, {8, 2}, {}, false, &port, options);
        auto& sinks = yq::Logging::GetLogger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
    std::shared_ptr<ConnectWhenListening> sink = std::make_shared<ConnectWhenListening>();
    RawPeer& early = sink->peer;
    std::uint16_t port = 0;
    std::unique_ptr<IKqServer> server;
};

TEST(TcpServerLoopbackTest, ALocalPeerArrivingWhileThePairIsBuiltIsTurnedAway) {
    LogWatch log;
    ServerWithEarlyPeer s;
    ASSERT_TRUE(s.sink->connected);
    ASSERT_NE(s.server, nullptr);

    // The early peer is dropped with the construction warning, and creation succeeds.
    EXPECT_TRUE(log.Has("TcpServer: address 127.0.0.1 attempted to connect while constructing loopback; attempt "
                        "discarded"));
    EXPECT_TRUE(s.early.WaitClosed());

    // The first client afterwards is the server's first connection: the pair's own
    // socket was not accepted as one.
    RawPeer client;
    ASSERT_TRUE(client.Connect(s.port));
    ASSERT_TRUE(client.Handshake(86, yq::Guid::Generate()).has_value());
    EXPECT_EQ(log.Count("attempting to connect, the client id is assigned on handshake"), 1);
    EXPECT_TRUE(log.Has("connection #1 attempting to connect"));
}

TEST(TcpServerLoopbackTest, AnEarlyLocalPeerThatLeavesDoesNotBreakTheWakeUps) {
    ServerWithEarlyPeer s;
    ASSERT_TRUE(s.sink->connected);
    ASSERT_NE(s.server, nullptr);
    // The early peer goes away again; the server's wake-up pair is its own business.
    s.early.Close();
    LogWatch log;
    RawPeer client;
    ASSERT_TRUE(client.Connect(s.port));
    ASSERT_TRUE(client.Handshake(86, yq::Guid::Generate()).has_value());
    ASSERT_TRUE(client.Acknowledge());
    EXPECT_EQ(log.Count("TcpServer: wakeup loopback read failed"), 0);
}

} // namespace
} // namespace streamtest
