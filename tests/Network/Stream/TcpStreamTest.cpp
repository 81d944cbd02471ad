// Servers and client streams over real loopback TCP, with well-behaved clients and
// raw sockets that play hostile peers. Every wait is bounded.

#include "Network/Stream/ClientIdRegistry.h"
#include "Network/Stream/NetworkStreams.h"

#include "RawPeer.h"

#include "Core/Thread/AppTime.h"
#include "Core/YQType.h"

#include <array>
#include <set>

#include <sys/wait.h>

namespace streamtest {
namespace {

using State = IKqServer::StateSignal;
using CS = ClientStream::ClientState;

// A server on 127.0.0.1 and an ephemeral port that records what it reports.
class ServerHarness {
public:
    explicit ServerHarness(std::string name = "scene-stream", std::uint32_t version = 86,
                           std::pair<std::uint32_t, std::int32_t> limits = {8, 2}, ServerOptions options = {},
                           bool trust = true) {
        options.bindAddress = "127.0.0.1";
        server = TcpServer::Create(
            name, version, 0, trust, limits,
            [this](IKqServer*, IKqServer::StateSignalType& state, IKqServer::MessageSignalType& messages) {
                state.connect([this](const IKqServer::ServerState& s) {
                    std::lock_guard lock(mutex);
                    states.push_back(s);
                });
                messages.connect([this](std::uint64_t id, NetMsgType type, const NetMsgTimestamps&, yq::XFile& p) {
                    std::lock_guard lock(mutex);
                    messages_.push_back({id, type, p.Data()});
                    if (echo && type == NetMsgType::Binary)
                        this->server->SendMsg(id, NetMsgType::Binary, 1, yq::XFile(p.Data()));
                });
            },
            false, &port, options);
    }

    struct Msg {
        std::uint64_t id;
        NetMsgType type;
        std::string payload;
    };
    std::vector<IKqServer::ServerState> States() {
        std::lock_guard lock(mutex);
        return states;
    }
    std::vector<Msg> Messages() {
        std::lock_guard lock(mutex);
        return messages_;
    }
    int CountState(State s, std::uint64_t id = ~0ull - 1) {
        int n = 0;
        for (auto& st : States())
            if (st.signal == s && (id == ~0ull - 1 || st.clientId == id))
                ++n;
        return n;
    }
    TcpServer& Tcp() { return dynamic_cast<TcpServer&>(*server); }

    std::mutex mutex;
    std::vector<IKqServer::ServerState> states;
    std::vector<Msg> messages_;
    std::atomic<bool> echo{false};
    std::uint16_t port = 0;
    std::unique_ptr<IKqServer> server;
};

// A client stream that records its events and messages.
class StreamHarness {
public:
    StreamHarness(const std::string& name, std::uint16_t port, std::uint32_t version, yq::Guid session,
                  StreamLimits limits = {}) {
        ClientStreamSettings s;
        s.port = port;
        s.version = version;
        s.limits = limits;
        stream = std::make_unique<ClientStream>(name, s);
        stream->SetSession(session);
        stream->SetStateCallback([this](CS state, const StatusMessage* status) {
            std::lock_guard lock(mutex);
            events.push_back({state, status ? std::optional<StatusMessage>(*status) : std::nullopt});
        });
    }
    ClientStream::MessageHandler Recorder() {
        return [this](NetMsgType t, const NetMsgTimestamps& ts, yq::XFile& p) {
            std::lock_guard lock(mutex);
            received.push_back({t, p.Data(), ts});
        };
    }
    bool ConnectAndAcknowledge(const std::string& ackPayload = "") {
        stream->Connect();
        if (!WaitFor([&] { return stream->GetState() == CS::ReadyToAcknowledge; }))
            return false;
        stream->Acknowledge(yq::XFile(ackPayload), Recorder());
        return WaitFor([&] { return stream->GetState() == CS::Connected; });
    }
    std::vector<CS> EventStates() {
        std::lock_guard lock(mutex);
        std::vector<CS> out;
        for (auto& e : events)
            out.push_back(e.first);
        return out;
    }
    std::vector<std::pair<CS, std::optional<StatusMessage>>> Events() {
        std::lock_guard lock(mutex);
        return events;
    }
    // The stream's state is set before its event reaches the callback: a test that
    // reads the events waits for the event, not the state.
    bool LastEventIs(CS state) {
        std::lock_guard lock(mutex);
        return !events.empty() && events.back().first == state;
    }
    std::size_t ReceivedCount() {
        std::lock_guard lock(mutex);
        return received.size();
    }
    std::vector<Delivered> Received() {
        std::lock_guard lock(mutex);
        return received;
    }

    std::mutex mutex;
    std::vector<std::pair<CS, std::optional<StatusMessage>>> events;
    std::vector<Delivered> received;
    std::unique_ptr<ClientStream> stream;
};

TEST(TcpStreamTest, ServersPairAClientsStreamsUnderOneIdAndExchangeMessages) {
    ServerHarness scene("scene-stream", 86);
    ServerHarness voxel("voxel-stream", 40);
    ASSERT_TRUE(scene.server && voxel.server);
    EXPECT_NE(scene.port, 0);
    EXPECT_EQ(scene.server->GetPort(), scene.port);
    scene.echo = true;

    constexpr int kClients = 4;
    std::vector<std::unique_ptr<StreamHarness>> sceneStreams, voxelStreams;
    for (int i = 0; i < kClients; ++i) {
        const yq::Guid session = yq::Guid::Generate();
        sceneStreams.push_back(std::make_unique<StreamHarness>("scene-stream", scene.port, 86, session));
        voxelStreams.push_back(std::make_unique<StreamHarness>("voxel-stream", voxel.port, 40, session));
    }
    // Several clients connect at once.
    std::vector<std::thread> connecting;
    std::atomic<int> ok{0};
    for (int i = 0; i < kClients; ++i)
        connecting.emplace_back([&, i] {
            ok += sceneStreams[i]->ConnectAndAcknowledge("flags-" + std::to_string(i)) ? 1 : 0;
            ok += voxelStreams[i]->ConnectAndAcknowledge() ? 1 : 0;
        });
    for (auto& t : connecting)
        t.join();
    ASSERT_EQ(ok.load(), 2 * kClients);

    std::set<std::uint64_t> ids;
    for (int i = 0; i < kClients; ++i) {
        const std::uint64_t id = sceneStreams[i]->stream->GetClientId();
        EXPECT_NE(id, 0u);
        EXPECT_EQ(voxelStreams[i]->stream->GetClientId(), id) << "the two streams of one session share the id";
        ids.insert(id);
        EXPECT_EQ(sceneStreams[i]->EventStates(), (std::vector<CS>{CS::ReadyToAcknowledge, CS::Connected}));
        EXPECT_EQ(scene.server->GetClientName(id), "scene-stream");
        // Events for one client come in order: waiting, the acknowledgment's payload, connected.
        ASSERT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnected, id) == 1; }));
        auto st = scene.States();
        auto msgs = scene.Messages();
        auto waiting = std::find_if(st.begin(), st.end(), [&](auto& s) {
            return s.clientId == id && s.signal == State::WaitingForClientAcknowledgment;
        });
        auto connected = std::find_if(st.begin(), st.end(), [&](auto& s) {
            return s.clientId == id && s.signal == State::ClientConnected;
        });
        EXPECT_LT(waiting - st.begin(), connected - st.begin());
        auto ack = std::find_if(msgs.begin(), msgs.end(), [&](auto& m) {
            return m.id == id && m.type == NetMsgType::Acknowledgment;
        });
        ASSERT_NE(ack, msgs.end());
        EXPECT_EQ(ack->payload, "flags-" + std::to_string(i));
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(scene.server->GetClientCount(), static_cast<std::uint32_t>(kClients));
    std::vector<std::uint64_t> listed = {999};
    scene.server->GetClientIds(listed);
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(kClients) + 1) << "ids are appended";
    EXPECT_EQ(listed[0], 999u);

    // Messages both ways: each client sends 50, the server echoes them in order.
    for (int i = 0; i < kClients; ++i)
        for (int k = 0; k < 50; ++k)
            ASSERT_TRUE(sceneStreams[i]->stream->SendMsg(NetMsgType::Binary, 1,
                                                         yq::XFile(fmt::format("c{}-m{}", i, k))));
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(WaitFor([&] { return sceneStreams[i]->ReceivedCount() == 50; }));
        auto got = sceneStreams[i]->Received();
        for (int k = 0; k < 50; ++k)
            EXPECT_EQ(got[static_cast<std::size_t>(k)].payload, fmt::format("c{}-m{}", i, k));
    }
    // Unknown clients get nothing.
    EXPECT_FALSE(scene.server->SendMsg(123456, NetMsgType::Binary, 1, yq::XFile()));
    EXPECT_EQ(scene.server->GetClientName(123456), "");
    EXPECT_EQ(scene.server->GetSendQueueSize(123456), 0u);

    // Pings: the client's ping is answered and the round trip reaches later stamps.
    // The answer's arrival is not signalled to the test, so messages follow until one
    // carries the round trip; it lies within the time from the ping to that message.
    auto& first = *sceneStreams[0];
    const double pingSent = yq::GetAppTime();
    ASSERT_TRUE(first.stream->SendMsg(NetMsgType::PingRequest, 0, yq::XFile()));
    const std::uint64_t firstId = first.stream->GetClientId();
    std::size_t expected = 50;
    double roundTrip = -1.0;
    for (int attempt = 0; attempt < 1200 && roundTrip < 0.0; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the messages' pace
        scene.server->SendMsg(firstId, NetMsgType::Text, 1, yq::XFile(std::string("after ping")));
        ++expected;
        ASSERT_TRUE(WaitFor([&] { return first.ReceivedCount() == expected; }));
        roundTrip = first.Received().back().stamps[7];
    }
    const double carried = yq::GetAppTime();
    EXPECT_GE(roundTrip, 0.0) << "no message carried the ping's round trip";
    EXPECT_LE(roundTrip, carried - pingSent);
}

TEST(TcpStreamTest, DisconnectFarewellCompletionAndReconnect) {
    ServerOptions options;
    options.slowDisconnectSeconds = -1.0; // every farewell counts as slow: the warning is seen
    ServerHarness scene("scene-stream", 86, {8, 2}, options);
    ASSERT_TRUE(scene.server);
    const yq::Guid session = yq::Guid::Generate();
    StreamHarness client("scene-stream", scene.port, 86, session);
    ASSERT_TRUE(client.ConnectAndAcknowledge());
    const std::uint64_t id = client.stream->GetClientId();

    LogWatch log;
    std::atomic<int> done{0};
    std::atomic<std::uint64_t> doneId{0};
    std::thread owner([&] {
        scene.server->DisconnectClient(id, "maintenance", [&](IKqServer*, std::uint64_t cid) {
            doneId = cid;
            ++done;
        });
        // A second call while the farewell is on its way does nothing.
        scene.server->DisconnectClient(id, "again", [&](IKqServer*, std::uint64_t) { done += 100; });
        scene.server->DisconnectClient(77777, "unknown", [&](IKqServer*, std::uint64_t) { done += 1000; });
    });
    owner.join();
    ASSERT_TRUE(WaitFor([&] { return done.load() >= 1; }));
    EXPECT_EQ(doneId.load(), id);
    ASSERT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionLost, id) == 1; }));
    auto lost = scene.States().back();
    EXPECT_EQ(lost.text, "maintenance");
    EXPECT_TRUE(WaitFor([&] { return log.Has("probably broken connection"); }));

    // The client saw the status with the reason, then the loss of the connection.
    ASSERT_TRUE(WaitFor([&] { return client.LastEventIs(CS::Disconnected); }));
    auto events = client.Events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[2].first, CS::StatusMessage);
    ASSERT_TRUE(events[2].second.has_value());
    EXPECT_EQ(events[2].second->code, status::Disconnected);
    EXPECT_EQ(events[2].second->text, "maintenance");
    EXPECT_EQ(events.back().first, CS::Disconnected);
    EXPECT_EQ(client.stream->GetClientId(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.load(), 1);

    // Reconnect: a new attempt with a new TcpClient; the released session gets a
    // new id.
    client.stream->Disconnect();
    {
        std::lock_guard lock(client.mutex);
        client.events.clear();
    }
    ASSERT_TRUE(client.ConnectAndAcknowledge());
    EXPECT_NE(client.stream->GetClientId(), id);
    EXPECT_EQ(client.EventStates(), (std::vector<CS>{CS::ReadyToAcknowledge, CS::Connected}));
    EXPECT_EQ(client.stream->GetConnectionCount(), 3u);

    // Shutdown disconnects everyone with the reason.
    std::thread([&] { scene.server->DisconnectAllClients("Server is restarting"); }).join();
    ASSERT_TRUE(WaitFor([&] { return client.LastEventIs(CS::Disconnected); }));
    bool sawReason = false;
    for (auto& e : client.Events())
        sawReason = sawReason || (e.second && e.second->text == "Server is restarting");
    EXPECT_TRUE(sawReason);
}

// The program ends on purpose: once one of its streams has gone, the server may close
// the other before the program gets to it. A stream whose owner said it is closing takes
// that as the end it asked for, with no warning, neither at the loss nor at the owner's
// own disconnect after it; a stream nobody closes still warns of the loss.
TEST(TcpStreamTest, AServerGoingFirstWhileTheOwnerClosesIsNoLoss) {
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "the owner is closing" : "nobody is closing");
        ServerHarness scene("scene-stream", 86, {8, 2});
        ASSERT_TRUE(scene.server);
        StreamHarness client("scene-stream", scene.port, 86, yq::Guid::Generate());
        ASSERT_TRUE(client.ConnectAndAcknowledge());
        const std::uint64_t id = client.stream->GetClientId();
        LogWatch log;
        if (closing)
            client.stream->ExpectClose();
        std::thread([&] { scene.server->DisconnectClient(id, "the client's other stream left", {}); }).join();
        ASSERT_TRUE(WaitFor([&] { return client.LastEventIs(CS::Disconnected); }));
        client.stream->Disconnect();
        // One loss, one warning: not again at the owner's disconnect after it.
        EXPECT_EQ(log.Count("Connection to server lost"), closing ? 0 : 1);
        EXPECT_EQ(log.Has("the connection to the server ended while this client was closing it"), closing);
    }
}

TEST(TcpStreamTest, AdmissionLimitsAndServerFull) {
    {
        ServerHarness zero("scene-stream", 86, {0, -1});
        ASSERT_TRUE(zero.server);
        EXPECT_EQ(zero.Tcp().GetMaxClients(), 1u);
        EXPECT_EQ(zero.Tcp().GetExtraClients(), 16u);
    }
    ServerHarness scene("scene-stream", 86, {2, 1});
    ASSERT_TRUE(scene.server);
    RawPeer a, b, c, d;
    ASSERT_TRUE(a.Connect(scene.port));
    ASSERT_TRUE(b.Connect(scene.port));
    // Two pending connections count against the limit before any handshake.
    auto ra = a.Handshake(86, yq::Guid::Generate());
    auto rb = b.Handshake(86, yq::Guid::Generate());
    ASSERT_TRUE(ra.has_value() && rb.has_value());
    EXPECT_EQ(ra->Type(), NetMsgType::Handshake);
    EXPECT_EQ(rb->Type(), NetMsgType::Handshake);
    {
        // Accepted before any handshake info was set: all bits.
        yq::XFile r(ra->payload);
        r.LoadU64();
        r.Load<std::uint16_t>();
        EXPECT_EQ(r.LoadU32(), 0xFFFFFFFFu);
        EXPECT_EQ(r.LoadU32(), 0xFFFFFFFFu);
        EXPECT_NE(r.LoadU64(), 0u);
    }
    ASSERT_TRUE(c.Connect(scene.port));
    auto full = c.Handshake(86, yq::Guid::Generate());
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->Type(), NetMsgType::Status);
    yq::XFile p(full->payload);
    auto st = Protocol::GetClientStatusMessage(full->header, p);
    EXPECT_EQ(st->code, status::ServerFull);
    EXPECT_EQ(st->text, "server is full");
    EXPECT_TRUE(c.WaitClosed());

    LogWatch log;
    // c may still be leaving; a fourth socket beyond max + extra is closed at once.
    ASSERT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionRefused) >= 1; }));
    const int refusedBefore = scene.CountState(State::ClientConnectionRefused, 0);
    // A socket that has not sent its handshake holds the extra place.
    RawPeer e1;
    ASSERT_TRUE(e1.Connect(scene.port));
    ASSERT_TRUE(d.Connect(scene.port));
    EXPECT_TRUE(d.WaitClosed());
    ASSERT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionRefused, 0) > refusedBefore; }));
    EXPECT_TRUE(log.Has("TcpServer: silently rejecting a connection attempt: too many clients"));
    // The admitted two still finish their connection.
    EXPECT_TRUE(a.Acknowledge());
    EXPECT_TRUE(b.Acknowledge());
    EXPECT_TRUE(WaitFor([&] { return scene.server->GetClientCount() == 2; }));
    auto late = e1.Handshake(86, yq::Guid::Generate());
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->Type(), NetMsgType::Status);
}

TEST(TcpStreamTest, PortProbing) {
    // A port in use: without probing creation fails, with probing base + 50·i.
    ServerHarness first;
    ASSERT_TRUE(first.server);
    const std::uint16_t taken = first.port;
    LogWatch log;
    auto none = TcpServer::Create("scene-stream", 86, taken, true, {2, 0}, {}, false, nullptr,
                                  ServerOptions{"127.0.0.1", {}, 5.0});
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.Has(fmt::format("TcpServer: failed to bind the listening socket on port {}", taken)));
    EXPECT_TRUE(log.Has("TcpServer: failed to create the listening socket after 1 attempt(s)"));
    std::uint16_t chosen = 0;
    auto probed = TcpServer::Create("scene-stream", 86, taken, true, {2, 0}, {}, true, &chosen,
                                    ServerOptions{"127.0.0.1", {}, 5.0});
    ASSERT_NE(probed, nullptr);
    EXPECT_EQ(chosen, probed->GetPort());
    EXPECT_EQ((static_cast<std::uint16_t>(chosen - taken)) % 50, 0);
    EXPECT_NE(chosen, taken);

    // Near the top of the range the probed ports wrap past zero.
    RawListener high;
    (void)high;
    ServerHarness holder;
    const std::uint16_t base = 65530;
    auto blocker = TcpServer::Create("blocker", 86, base, true, {2, 0}, {}, false, nullptr,
                                     ServerOptions{"127.0.0.1", {}, 5.0});
    if (blocker) {
        std::uint16_t wrapped = 0;
        auto w = TcpServer::Create("scene-stream", 86, base, true, {2, 0}, {}, true, &wrapped,
                                   ServerOptions{"127.0.0.1", {}, 5.0});
        ASSERT_NE(w, nullptr);
        EXPECT_LT(wrapped, base);
        EXPECT_EQ(static_cast<std::uint16_t>(wrapped - base) % 50, 0);
    }
}

TEST(TcpStreamTest, HandshakeRefusalsOverTheWire) {
    ServerHarness scene("scene-stream", 86);
    ASSERT_TRUE(scene.server);
    struct Case {
        const char* name;
        std::uint32_t version;
        bool repeatSession;
        std::uint16_t code;
        std::string text;
    };
    const yq::Guid bound = yq::Guid::Generate();
    RawPeer owner;
    ASSERT_TRUE(owner.Connect(scene.port));
    ASSERT_TRUE(owner.Handshake(86, bound).has_value());
    const Case cases[] = {
        {"voxel client at a scene server", 40, false, 4, "Streaming version mismatch: client(40) vs server(86)"},
        {"session already bound on this stream", 86, true, 13, "client session already bound on this stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogWatch log;
        const int refusedBefore = scene.CountState(State::ClientConnectionRefused, ~0ull);
        RawPeer p;
        ASSERT_TRUE(p.Connect(scene.port));
        auto reply = p.Handshake(c.version, c.repeatSession ? bound : yq::Guid::Generate());
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->Type(), NetMsgType::Status);
        yq::XFile payload(reply->payload);
        auto st = Protocol::GetClientStatusMessage(reply->header, payload);
        EXPECT_EQ(st->code, c.code);
        EXPECT_EQ(st->text, c.text);
        EXPECT_TRUE(p.WaitClosed());
        // Refused before it ever had an id: all bits set, and no loss reported; the
        // state and the log name the connection and its address instead.
        EXPECT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionRefused, ~0ull) == refusedBefore + 1; }));
        const auto states = scene.States();
        const auto refused = std::find_if(states.rbegin(), states.rend(), [](const IKqServer::ServerState& st) {
            return st.signal == State::ClientConnectionRefused;
        });
        ASSERT_NE(refused, states.rend());
        EXPECT_EQ(refused->peer.rfind("connection #", 0), 0u) << refused->peer;
        EXPECT_NE(refused->peer.find(" from 127.0.0.1"), std::string::npos) << refused->peer;
        EXPECT_EQ(log.Count("18446744073709551615"), 0);
        EXPECT_TRUE(log.Has("dropping connection #")) << "the refusal names the connection";
    }
    EXPECT_EQ(scene.CountState(State::ClientConnectionLost), 0);
}

TEST(TcpStreamTest, TicketsAreCheckedUnlessTrusted) {
    struct Verifier : ITicketVerifier {
        bool VerifyClientByTicket(const std::string& t) override { return t == "good"; }
    };
    SetTicketVerifier(std::make_shared<Verifier>());
    ServerHarness scene("scene-stream", 86, {8, 2}, {}, false);
    ASSERT_TRUE(scene.server);
    for (auto [ticket, code] : {std::pair<const char*, int>{"bad", 10}, {"good", -1}}) {
        RawPeer p;
        ASSERT_TRUE(p.Connect(scene.port));
        auto reply = p.Handshake(86, yq::Guid::Generate(), "raw", ticket);
        ASSERT_TRUE(reply.has_value());
        if (code < 0) {
            EXPECT_EQ(reply->Type(), NetMsgType::Handshake);
        } else {
            ASSERT_EQ(reply->Type(), NetMsgType::Status);
            yq::XFile payload(reply->payload);
            EXPECT_EQ(Protocol::GetClientStatusMessage(reply->header, payload)->code, code);
        }
    }
    SetTicketVerifier(nullptr);
}

TEST(TcpStreamTest, HostilePeersAreDroppedWhileOthersGoOn) {
    ServerOptions options;
    options.limits.maxPayloadBytes = 1 << 20;
    options.limits.handshakeTimeoutSeconds = 0.5;
    ServerHarness scene("scene-stream", 86, {16, 2}, options);
    ASSERT_TRUE(scene.server);
    scene.echo = true;
    StreamHarness good("scene-stream", scene.port, 86, yq::Guid::Generate());
    ASSERT_TRUE(good.ConnectAndAcknowledge());

    auto connectedRaw = [&](RawPeer& p) {
        return p.Connect(scene.port) && p.Handshake(86, yq::Guid::Generate()).has_value() && p.Acknowledge();
    };
    struct Case {
        const char* name;
        std::function<void(RawPeer&)> misbehave;
        int expectCode; // status the server sends back, -1 none
        const char* logPart;
    };
    const Case cases[] = {
        {"bad magic",
         [](RawPeer& p) {
             auto m = p.GetFramer().Frame(NetMsgType::Binary, yq::XFile(std::string("x")));
             std::memcpy(m.data(), "notkorva", 8);
             p.SendBytes(m);
         },
         status::BadHeader, "framing error from client"},
        {"announced size above the limit",
         [](RawPeer& p) {
             auto m = p.GetFramer().Frame(NetMsgType::Binary, yq::XFile());
             const std::uint32_t size = 0x7FFFFFFF;
             std::memcpy(m.data() + 92, &size, 4);
             p.SendBytes(m);
         },
         status::BadHeader, "message of 2147483647 bytes announced, above the limit of 1048576 bytes"},
        {"out of order",
         [](RawPeer& p) {
             p.GetFramer().Frame(NetMsgType::Binary, yq::XFile()); // skipped number
             p.Send(NetMsgType::Binary, yq::XFile(std::string("late")));
         },
         status::OutOfOrder, "out of order message, expected 2, received 3"},
        {"disconnect in the middle of a message",
         [](RawPeer& p) {
             auto m = p.GetFramer().Frame(NetMsgType::Binary, yq::XFile(std::string(1000, 'h')));
             m.resize(500);
             p.SendBytes(m);
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             p.Close();
         },
         -1, "closed the connection in the middle of a message (500 bytes held)"},
        {"handshake in the connected phase",
         [](RawPeer& p) { p.Send(NetMsgType::Handshake, yq::XFile()); }, status::UnexpectedType,
         "Sending error status message to client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogWatch log;
        RawPeer p;
        ASSERT_TRUE(connectedRaw(p));
        const int lostBefore = scene.CountState(State::ClientConnectionLost);
        c.misbehave(p);
        if (c.expectCode >= 0) {
            auto st = p.ReadType(NetMsgType::Status);
            ASSERT_TRUE(st.has_value());
            yq::XFile payload(st->payload);
            EXPECT_EQ(Protocol::GetClientStatusMessage(st->header, payload)->code, c.expectCode);
            EXPECT_TRUE(p.WaitClosed());
        }
        EXPECT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionLost) == lostBefore + 1; }));
        EXPECT_TRUE(WaitFor([&] { return log.Has(c.logPart); })) << c.logPart;
        EXPECT_TRUE(log.Has("(127.0.0.1)") || log.Has("from 127.0.0.1")) << "the log names the peer";
        // The good client goes on.
        const std::size_t before = good.ReceivedCount();
        ASSERT_TRUE(good.stream->SendMsg(NetMsgType::Binary, 1, yq::XFile(std::string(c.name))));
        ASSERT_TRUE(WaitFor([&] { return good.ReceivedCount() == before + 1; }));
        EXPECT_EQ(good.Received().back().payload, c.name);
    }

    // A socket that never finishes its handshake leaves the pending table in time.
    {
        LogWatch log;
        const int refusedBefore = scene.CountState(State::ClientConnectionRefused);
        RawPeer idle;
        ASSERT_TRUE(idle.Connect(scene.port));
        EXPECT_TRUE(idle.WaitClosed(60.0));
        EXPECT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionRefused) == refusedBefore + 1; }));
        EXPECT_TRUE(log.Has("did not complete its handshake within 0.5 s, dropping it"));
    }
    EXPECT_EQ(scene.server->GetClientCount(), 1u);
}

// One peer holds at most its cap of places, pending and connected together; a place
// given up can be taken again. The peers connect one after another, each handshake
// answered before the next peer connects.
TEST(TcpStreamTest, OneAddressHoldsAtMostItsCapOfPlaces) {
    struct Case {
        const char* name;
        std::uint32_t cap;
        int peers;
        int admitted;
    };
    const Case cases[] = {
        {"no cap", 0, 6, 6},
        {"one place", 1, 3, 1},
        {"four places", 4, 7, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.maxConnectionsPerAddress = c.cap;
        ServerHarness scene("scene-stream", 86, {16, 2}, options);
        ASSERT_TRUE(scene.server);
        LogWatch log;
        std::vector<RawPeer> peers(static_cast<std::size_t>(c.peers));
        int admitted = 0;
        std::vector<RawPeer*> in;
        for (RawPeer& p : peers) {
            ASSERT_TRUE(p.Connect(scene.port));
            auto reply = p.Handshake(86, yq::Guid::Generate());
            if (reply && reply->Type() != NetMsgType::Status && p.Acknowledge()) {
                ++admitted;
                in.push_back(&p);
            } else {
                EXPECT_TRUE(p.WaitClosed());
            }
        }
        EXPECT_EQ(admitted, c.admitted);
        ASSERT_TRUE(WaitFor([&] { return scene.server->GetClientCount() == static_cast<std::uint32_t>(c.admitted); }));
        const int refused = c.peers - c.admitted;
        EXPECT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionRefused) == refused; }));
        // (The log folds a line repeated at once into one.) Every peer is this process,
        // which the refusal names.
        EXPECT_EQ(log.Has(fmt::format("refusing a connection from 127.0.0.1: its peer (process {}) holds {} places "
                                      "already, at most {} per local peer",
                                      ::getpid(), c.cap, c.cap)),
                  refused > 0);
        if (c.cap == 0 || in.empty())
            continue;
        // A place given up is free again for that address.
        in.front()->Close();
        ASSERT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionLost) == 1; }));
        RawPeer again;
        ASSERT_TRUE(again.Connect(scene.port));
        auto reply = again.Handshake(86, yq::Guid::Generate());
        ASSERT_TRUE(reply.has_value());
        EXPECT_NE(reply->Type(), NetMsgType::Status);
        EXPECT_TRUE(again.Acknowledge());
    }
}

// Every local peer has the address 127.0.0.1: there the cap holds per local process, so
// a process that holds its cap of places (here a child that connects, shakes hands and
// stays) keeps out only its own further connections, not another process's client.
TEST(TcpStreamTest, OneLocalProcessAtItsCapLeavesRoomForAnotherLocalClient) {
    constexpr std::uint32_t kCap = 3;
    ServerOptions options;
    options.maxConnectionsPerAddress = kCap;
    ServerHarness scene("scene-stream", 86, {16, 2}, options);
    ASSERT_TRUE(scene.server);
    // Everything the child sends is framed before the fork: after it, the child makes
    // only system calls.
    struct Framed {
        std::vector<std::uint8_t> handshake, acknowledgment;
    };
    std::vector<Framed> framed(kCap + 1);
    for (Framed& f : framed) {
        Framer framer;
        f.handshake = framer.Frame(NetMsgType::Handshake, HandshakeOf(86, "hog", "", yq::Guid::Generate()));
        f.acknowledgment = framer.Frame(NetMsgType::Acknowledgment, yq::XFile(std::string()));
    }
    LogWatch log;
    int report[2], release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::uint16_t port = scene.port;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::close(release[1]);
        // '1' for each connection that got an answer, '0' for one closed unanswered.
        char results[kCap + 1];
        for (std::uint32_t i = 0; i <= kCap; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            char answer = 0;
            bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                            ::send(fd, framed[i].handshake.data(), framed[i].handshake.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(framed[i].handshake.size());
            pollfd p{fd, POLLIN, 0};
            answered = answered && ::poll(&p, 1, 30000) == 1 && ::recv(fd, &answer, 1, 0) == 1;
            if (answered)
                ::send(fd, framed[i].acknowledgment.data(), framed[i].acknowledgment.size(), MSG_NOSIGNAL);
            results[i] = answered ? '1' : '0';
        }
        if (::write(report[1], results, sizeof results) != static_cast<ssize_t>(sizeof results))
            ::_exit(2);
        char byte = 0;
        while (::read(release[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    char results[kCap + 1] = {};
    std::size_t got = 0;
    while (got < sizeof results) {
        pollfd p{report[0], POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1)
            break;
        const ssize_t n = ::read(report[0], results + got, sizeof results - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
    EXPECT_EQ(got, sizeof results);
    EXPECT_EQ(std::string(results, got), std::string(kCap, '1') + "0") << "the child's own places stop at its cap";
    ASSERT_TRUE(WaitFor([&] { return scene.server->GetClientCount() == kCap; }));
    // This process holds no place yet: its client is answered and admitted.
    RawPeer mine;
    ASSERT_TRUE(mine.Connect(scene.port));
    auto reply = mine.Handshake(86, yq::Guid::Generate());
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->Type(), NetMsgType::Status);
    EXPECT_TRUE(mine.Acknowledge());
    EXPECT_TRUE(WaitFor([&] { return scene.server->GetClientCount() == kCap + 1; }));
    EXPECT_TRUE(log.Has(fmt::format("refusing a connection from 127.0.0.1: its peer (process {}) holds {} places "
                                    "already, at most {} per local peer",
                                    child, kCap, kCap)));
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TcpStreamTest, AClientThatStopsReadingIsDisconnectedPastTheBacklogLimit) {
    ServerOptions options;
    options.limits.maxSendBacklogBytes = 4u << 20;
    ServerHarness scene("scene-stream", 86, {8, 2}, options);
    ASSERT_TRUE(scene.server);
    RawPeer slow;
    ASSERT_TRUE(slow.Connect(scene.port, 4096));
    ASSERT_TRUE(slow.Handshake(86, yq::Guid::Generate()).has_value());
    ASSERT_TRUE(slow.Acknowledge());
    ASSERT_TRUE(WaitFor([&] { return scene.server->GetClientCount() == 1; }));
    std::vector<std::uint64_t> ids;
    scene.server->GetClientIds(ids);
    ASSERT_EQ(ids.size(), 1u);
    LogWatch log;
    const std::string chunk(64 * 1024, 'v');
    // The peer reads nothing; sending goes on until the server gives up on it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (scene.CountState(State::ClientConnectionLost) == 0 && std::chrono::steady_clock::now() < end) {
        scene.server->SendMsg(ids[0], NetMsgType::Binary, 2, yq::XFile(chunk));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(scene.CountState(State::ClientConnectionLost), 1);
    EXPECT_EQ(scene.States().back().text, "send backlog above the limit, the client stopped reading");
    EXPECT_TRUE(log.Has("above the limit of 4194304 bytes; disconnecting it"));
    EXPECT_FALSE(scene.server->SendMsg(ids[0], NetMsgType::Binary, 2, yq::XFile(chunk)));
}

// Resident bytes of this process, which holds the server.
std::uint64_t ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    unsigned long long size = 0, resident = 0;
    const int n = std::fscanf(f, "%llu %llu", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

TEST(TcpStreamTest, UnconnectedPeersAnnouncingLargeMessagesAreRefusedAtTheSmallLimit) {
    // The server keeps its everyday 64 MiB limit for connected clients.
    ServerHarness scene("scene-stream", 86, {64, 8});
    ASSERT_TRUE(scene.server);
    struct Case {
        const char* name;
        bool handshakeFirst; // a good handshake before the large message
        NetMsgType type;
        std::uint32_t size;
    };
    const Case cases[] = {
        {"handshake of 64 MiB", false, NetMsgType::Handshake, (64u << 20) - 1},
        {"handshake of 4 GiB", false, NetMsgType::Handshake, 0xFFFFFFFFu},
        {"binary message before any handshake", false, NetMsgType::Binary, 32u << 20},
        {"acknowledgment of 16 MiB", true, NetMsgType::Acknowledgment, 16u << 20},
    };
    // Each peer sends its header and then keeps sending payload bytes, as far as the
    // server takes them.
    constexpr int kPeers = 16;
    // More than the loopback socket buffers hold, so a server that kept reading would
    // have taken most of it.
    const std::vector<std::uint8_t> filler(16u << 20, 'p');
    const std::uint64_t before = ResidentBytes();
    ASSERT_GT(before, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogWatch log;
        const int refusedBefore = scene.CountState(State::ClientConnectionRefused);
        std::vector<RawPeer> peers(kPeers);
        for (RawPeer& p : peers) {
            ASSERT_TRUE(p.Connect(scene.port));
            if (c.handshakeFirst) {
                ASSERT_TRUE(p.Handshake(86, yq::Guid::Generate()).has_value());
            }
        }
        std::vector<std::thread> senders;
        for (RawPeer& p : peers)
            senders.emplace_back([&p, &c, &filler] {
                auto m = p.GetFramer().Frame(c.type, yq::XFile());
                std::memcpy(m.data() + 92, &c.size, 4);
                if (p.SendBytes(m))
                    (void)p.SendBytes(filler); // fails once the server has closed
            });
        for (std::thread& t : senders)
            t.join();
        // Every peer has sent what the server would take: none of it is kept.
        const std::uint64_t held = ResidentBytes();
        EXPECT_LT(held, before + (32u << 20)) << "resident " << before << " -> " << held;
        for (RawPeer& p : peers) {
            auto st = p.ReadType(NetMsgType::Status, 60.0);
            if (!st) {
                ADD_FAILURE() << "no status";
                continue;
            }
            yq::XFile payload(st->payload);
            const StatusMessage sm = *Protocol::GetClientStatusMessage(st->header, payload);
            EXPECT_EQ(sm.code, status::BadHeader);
            EXPECT_NE(sm.text.find(fmt::format("message of {} bytes announced, above the limit of {} bytes", c.size,
                                               kMaxUnconnectedPayloadBytes)),
                      std::string::npos)
                << sm.text;
            if (!c.handshakeFirst) {
                EXPECT_EQ(sm.text.rfind("a peer that has no client id yet (127.0.0.1), ", 0), 0u) << sm.text;
            }
            EXPECT_TRUE(p.WaitClosed(60.0));
        }
        EXPECT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionRefused) == refusedBefore + kPeers; }));
        EXPECT_EQ(log.Count("framing error from "), kPeers);
        // A peer without an id is named by its connection and address, never by the
        // all-bits-set id.
        EXPECT_EQ(log.Count("18446744073709551615"), 0);
        EXPECT_EQ(log.Count("framing error from connection #"), c.handshakeFirst ? 0 : kPeers);
        int named = 0;
        for (const auto& st : scene.States())
            if (st.signal == State::ClientConnectionRefused && st.peer.find("connection #") == 0 &&
                st.peer.find(" from 127.0.0.1") != std::string::npos)
                ++named;
        EXPECT_GE(named, c.handshakeFirst ? 0 : kPeers);
    }
    EXPECT_EQ(scene.server->GetClientCount(), 0u);
}

TEST(TcpStreamTest, SilentAndTricklingConnectedPeersAreDroppedWhileLiveClientsStay) {
    ServerOptions options;
    // The quiet client has half the idle time to answer the server's ping: room
    // enough on a loaded machine.
    options.limits.idleTimeoutSeconds = 3.0;
    options.limits.slowMessageSeconds = 0.5;
    options.limits.minMessageBytesPerSecond = 1024.0;
    ServerHarness scene("scene-stream", 86, {16, 2}, options);
    ASSERT_TRUE(scene.server);
    // A real client that sends nothing of its own: it only answers the server's pings.
    StreamHarness quiet("scene-stream", scene.port, 86, yq::Guid::Generate());
    ASSERT_TRUE(quiet.ConnectAndAcknowledge());
    // A peer that pings as the application's client does (and reads nothing).
    RawPeer pinger;
    ASSERT_TRUE(pinger.Connect(scene.port) && pinger.Handshake(86, yq::Guid::Generate()).has_value() &&
                pinger.Acknowledge());
    std::atomic<bool> stop{false};
    std::thread pinging([&] {
        while (!stop.load()) {
            yq::XFile time;
            time.Save(1.0);
            if (!pinger.Send(NetMsgType::PingRequest, time))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(250)); // its pace, not a wait for a result
        }
    });
    ASSERT_TRUE(WaitFor([&] { return scene.server->GetClientCount() == 2; }));

    struct Case {
        const char* name;
        std::function<void(RawPeer&, std::atomic<bool>&)> behave; // runs on its own thread
        std::string reason;
    };
    const Case cases[] = {
        {"silent", [](RawPeer&, std::atomic<bool>&) {}, "completed no message within 3 s"},
        {"trickling a byte every 20 ms",
         [](RawPeer& p, std::atomic<bool>& done) {
             const auto m = p.GetFramer().Frame(NetMsgType::Binary, yq::XFile(std::string(1000, 't')));
             for (std::uint8_t byte : m) {
                 if (done.load() || !p.SendBytes({byte}))
                     return;
                 std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the trickle's pace
             }
         },
         "s, below 1024 bytes/s"},
        {"half a header, then nothing",
         [](RawPeer& p, std::atomic<bool>&) {
             auto m = p.GetFramer().Frame(NetMsgType::Binary, yq::XFile(std::string("x")));
             m.resize(50);
             p.SendBytes(m);
         },
         "sent 50 bytes of a message in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogWatch log;
        RawPeer p;
        ASSERT_TRUE(p.Connect(scene.port) && p.Handshake(86, yq::Guid::Generate()).has_value() && p.Acknowledge());
        const int lostBefore = scene.CountState(State::ClientConnectionLost);
        std::atomic<bool> done{false};
        std::thread peer([&] { c.behave(p, done); });
        // The server says why, then closes.
        auto st = p.ReadType(NetMsgType::Status, 60.0);
        done.store(true);
        peer.join();
        ASSERT_TRUE(st.has_value());
        yq::XFile payload(st->payload);
        const StatusMessage sm = *Protocol::GetClientStatusMessage(st->header, payload);
        EXPECT_EQ(sm.code, status::Disconnected);
        EXPECT_NE(sm.text.find(c.reason), std::string::npos) << sm.text;
        EXPECT_TRUE(p.WaitClosed());
        EXPECT_TRUE(WaitFor([&] { return scene.CountState(State::ClientConnectionLost) == lostBefore + 1; }));
        EXPECT_NE(scene.States().back().text.find(c.reason), std::string::npos);
        EXPECT_EQ(log.Count("from 127.0.0.1) " + std::string(c.name == std::string("silent") ? "completed" : "sent")), 1)
            << "one line names the peer";
        EXPECT_EQ(scene.server->GetClientCount(), 2u) << "the live clients stay";
    }
    stop.store(true);
    pinging.join();
    EXPECT_EQ(quiet.stream->GetState(), CS::Connected);
    EXPECT_EQ(scene.CountState(State::ClientConnectionLost), 3);
}

// ---- the client against hostile servers ------------------------------------------------

yq::XFile ServerReply(std::uint64_t id) {
    yq::XFile f;
    f.Save(std::uint64_t{0});
    f.Save(std::uint16_t{2});
    f.Save(std::uint32_t{1});
    f.Save(std::uint32_t{2});
    f.Save(id);
    return f;
}

// Connects the stream to a raw server that answers the handshake (with the given
// client id) and the acknowledgment; the raw side of the connection, or nothing.
std::optional<RawPeer> ConnectThroughRawServer(StreamHarness& client, RawListener& server, std::uint64_t id) {
    client.stream->Connect();
    auto peer = server.Accept();
    if (!peer || !peer->Read())
        return std::nullopt;
    peer->Send(NetMsgType::Handshake, ServerReply(id));
    if (!WaitFor([&] { return client.stream->GetState() == CS::ReadyToAcknowledge; }))
        return std::nullopt;
    client.stream->Acknowledge(yq::XFile(), client.Recorder());
    if (!peer->ReadType(NetMsgType::Acknowledgment))
        return std::nullopt;
    peer->Send(NetMsgType::Acknowledgment, yq::XFile());
    if (!WaitFor([&] { return client.stream->GetState() == CS::Connected; }))
        return std::nullopt;
    return peer;
}

TEST(TcpStreamClientTest, HandshakeAndConnectTimeouts) {
    StreamLimits limits;
    limits.handshakeTimeoutSeconds = 0.3;
    limits.connectTimeoutSeconds = 0.3;
    {
        // Accepts the socket and never answers.
        RawListener silent;
        StreamHarness c("scene-stream", silent.Port(), 86, yq::Guid::Generate(), limits);
        LogWatch log;
        c.stream->Connect();
        auto peer = silent.Accept();
        ASSERT_TRUE(peer.has_value());
        ASSERT_TRUE(peer->Read().has_value()); // the client's handshake
        EXPECT_FALSE(c.stream->SendMsg(NetMsgType::Binary, 1, yq::XFile()));
        ASSERT_TRUE(WaitFor([&] { return c.stream->GetState() == CS::FailedToConnect; }));
        EXPECT_TRUE(log.Has("no answer to the handshake within 0.3 s"));
        EXPECT_TRUE(peer->WaitClosed());
        EXPECT_EQ(c.EventStates(), std::vector<CS>{CS::FailedToConnect});
    }
    {
        // Answers the handshake but never the acknowledgment.
        RawListener half;
        StreamHarness c("scene-stream", half.Port(), 86, yq::Guid::Generate(), limits);
        c.stream->Connect();
        auto peer = half.Accept();
        ASSERT_TRUE(peer.has_value());
        ASSERT_TRUE(peer->Read().has_value());
        peer->Send(NetMsgType::Handshake, ServerReply(5));
        ASSERT_TRUE(WaitFor([&] { return c.stream->GetState() == CS::ReadyToAcknowledge; }));
        // The owner may take its time before acknowledging.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(c.stream->GetState(), CS::ReadyToAcknowledge);
        c.stream->Acknowledge(yq::XFile(), [](NetMsgType, const NetMsgTimestamps&, yq::XFile&) {});
        ASSERT_TRUE(WaitFor([&] { return c.stream->GetState() == CS::FailedToConnect; }));
    }
    {
        // Nobody listens: the connection attempt fails.
        std::uint16_t closedPort;
        {
            RawListener gone;
            closedPort = gone.Port();
        }
        StreamHarness c("scene-stream", closedPort, 86, yq::Guid::Generate(), limits);
        c.stream->Connect();
        EXPECT_EQ(c.stream->GetState(), CS::FailedToConnect);
        EXPECT_EQ(c.EventStates(), std::vector<CS>{CS::FailedToConnect});
    }
}

TEST(TcpStreamClientTest, LoopbackHostTexts) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"localhost", true},
        {"127.0.0.1", true},
        {"127.255.3.4", true},
        {"::1", true},
        {"[::1]", true},
        {"128.0.0.1", false},
        {"127.0.0.1.example.org", false},
        {"127.0.0", false},
        {"127.0.0.256", false},
        {"127.0.0.1:80", false},
        {"127..0.1", false},
        {"1270.0.0.1", false},
        {"localhost.example.org", false},
        {"", false},
        {"make.halvorn.world", false},
    };
    for (const auto& [host, loopback] : cases)
        EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
}

// The search for a server on this machine expects a refusal while none runs: a probe
// that nothing answers says so at debug level only, while a real connect that fails
// still warns twice; a probe that finds a server connects as any connect does.
TEST(TcpStreamClientTest, ARefusedProbeLogsNothingAboveDebugLevel) {
    std::uint16_t closedPort;
    {
        RawListener gone;
        closedPort = gone.Port();
    }
    const std::string target = "127.0.0.1:" + std::to_string(closedPort);
    struct Case {
        ConnectMode mode;
        int warnings; // lines at warning level or above
        bool debugLine;
    };
    for (const Case& k : {Case{ConnectMode::Connect, 2, false}, Case{ConnectMode::Probe, 0, true}}) {
        SCOPED_TRACE(k.mode == ConnectMode::Probe ? "probe" : "connect");
        StreamHarness c("scene-stream", closedPort, 86, yq::Guid::Generate());
        LogWatch log;
        c.stream->Connect({}, k.mode);
        EXPECT_EQ(c.stream->GetState(), CS::FailedToConnect);
        EXPECT_EQ(c.EventStates(), std::vector<CS>{CS::FailedToConnect});
        int warnings = 0;
        std::string lines;
        for (const std::string& line : log.Lines()) {
            lines += line + "\n";
            if (line.find("[warning]") != std::string::npos || line.find("[error]") != std::string::npos)
                ++warnings;
        }
        EXPECT_EQ(warnings, k.warnings) << lines;
        EXPECT_EQ(log.Count("Failed to connect to " + target), k.mode == ConnectMode::Connect ? 1 : 0);
        EXPECT_EQ(log.Count("TcpClient: Failed to connect to the server"), 1);
        EXPECT_EQ(log.Has("Probe of " + target + ": nothing listens there"), k.debugLine);
    }
    ServerHarness server;
    StreamHarness c("scene-stream", server.port, 86, yq::Guid::Generate());
    LogWatch log;
    c.stream->Connect({}, ConnectMode::Probe);
    ASSERT_TRUE(WaitFor([&] { return c.stream->GetState() == CS::ReadyToAcknowledge; }));
    c.stream->Acknowledge(yq::XFile(), c.Recorder());
    EXPECT_TRUE(WaitFor([&] { return c.stream->GetState() == CS::Connected; }));
    EXPECT_FALSE(log.Has("Probe of"));
}

TEST(TcpStreamClientTest, FramingErrorsFromTheServerCloseTheConnection) {
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>(Framer&)> bytes;
        std::uint16_t code;
    };
    const Case cases[] = {
        {"bad magic",
         [](Framer& f) {
             auto m = f.Frame(NetMsgType::Binary, yq::XFile(std::string("x")));
             m[0] = 'X';
             return m;
         },
         status::BadHeader},
        {"announced size above the limit",
         [](Framer& f) {
             auto m = f.Frame(NetMsgType::Binary, yq::XFile());
             const std::uint32_t size = 0xFFFFFFFF;
             std::memcpy(m.data() + 92, &size, 4);
             return m;
         },
         status::BadHeader},
        {"out of order",
         [](Framer& f) {
             f.Frame(NetMsgType::Binary, yq::XFile());
             return f.Frame(NetMsgType::Binary, yq::XFile());
         },
         status::OutOfOrder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawListener server;
        StreamHarness client("scene-stream", server.Port(), 86, yq::Guid::Generate());
        auto peer = ConnectThroughRawServer(client, server, 9);
        ASSERT_TRUE(peer.has_value());
        EXPECT_EQ(client.stream->GetClientId(), 9u);
        // A good message, then the bad bytes in the same write: the good one is kept.
        std::vector<std::uint8_t> wire = peer->GetFramer().Frame(NetMsgType::Binary, yq::XFile(std::string("kept")));
        auto bad = c.bytes(peer->GetFramer());
        wire.insert(wire.end(), bad.begin(), bad.end());
        peer->SendBytes(wire);
        ASSERT_TRUE(WaitFor([&] { return client.LastEventIs(CS::Disconnected); }));
        EXPECT_TRUE(peer->WaitClosed());
        auto events = client.Events();
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events[2].first, CS::StatusMessage);
        EXPECT_EQ(events[2].second->code, c.code);
        EXPECT_FALSE(events[2].second->remote);
        EXPECT_EQ(events[3].first, CS::Disconnected);
        ASSERT_EQ(client.ReceivedCount(), 1u);
        EXPECT_EQ(client.Received()[0].payload, "kept");
        // More bytes from the server are no longer read.
        EXPECT_TRUE(dynamic_cast<TcpClient*>(client.stream->GetClient())->IsReceivingStopped());
    }
}

TEST(TcpStreamClientTest, PingsAndSendingBeforeConnected) {
    RawListener server;
    ClientStreamSettings s;
    s.port = server.Port();
    s.version = 86;
    s.autoAcknowledge = true;
    std::unique_ptr<TcpClient> client;
    std::vector<IKqClient::StateSignal> signals;
    std::mutex m;
    client = TcpClient::Create("scene-stream", 86, "", yq::Guid(1, 1), true, Network::MakeAddress("127.0.0.1", s.port),
                               [&](TcpClient&, IKqClient::StateSignalType& st, IKqClient::MessageSignalType&) {
                                   st.connect([&](IKqClient::StateSignal sig, const StatusMessage*) {
                                       std::lock_guard lock(m);
                                       signals.push_back(sig);
                                   });
                               });
    ASSERT_TRUE(client);
    auto peer = server.Accept();
    ASSERT_TRUE(peer.has_value());
    ASSERT_TRUE(peer->Read().has_value());
    // Before sending is enabled: a ping is dropped silently with true, others refused.
    EXPECT_TRUE(client->SendMsg(NetMsgType::PingRequest, 0, yq::XFile()));
    EXPECT_FALSE(client->SendMsg(NetMsgType::Binary, 1, yq::XFile()));
    EXPECT_EQ(client->GetSendQueueSize(), 0u);
    peer->Send(NetMsgType::Handshake, ServerReply(3));
    auto ack = peer->Read();
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->Type(), NetMsgType::Acknowledgment); // auto-acknowledgment
    peer->Send(NetMsgType::Acknowledgment, yq::XFile());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(m);
        return !signals.empty() && signals.back() == IKqClient::StateSignal::Connected;
    }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(signals, std::vector<IKqClient::StateSignal>{IKqClient::StateSignal::Connected});
    }
    EXPECT_EQ(client->GetHandshakeInfo(), (std::pair<std::uint32_t, std::uint32_t>{1, 2}));
    // A ping queued with data leaves with exactly 8 bytes.
    EXPECT_TRUE(client->SendMsg(NetMsgType::PingRequest, 2, yq::XFile(std::string("junkjunkjunk"))));
    auto ping = peer->Read();
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->Type(), NetMsgType::PingRequest);
    EXPECT_EQ(ping->payload.size(), 8u);
    // The server going away is reported once.
    peer->Close();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(m);
        return signals.back() == IKqClient::StateSignal::ConnectionLost;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::lock_guard lock(m);
    EXPECT_EQ(std::count(signals.begin(), signals.end(), IKqClient::StateSignal::ConnectionLost), 1);
}

TEST(TcpStreamServerTest, ServerPingsCompletionsAndOrder) {
    ServerHarness scene;
    ASSERT_TRUE(scene.server);
    RawPeer p;
    ASSERT_TRUE(p.Connect(scene.port));
    ASSERT_TRUE(p.Handshake(86, yq::Guid::Generate()).has_value());
    ASSERT_TRUE(p.Acknowledge());
    ASSERT_TRUE(WaitFor([&] { return scene.server->GetClientCount() == 1; }));
    std::vector<std::uint64_t> ids;
    scene.server->GetClientIds(ids);
    auto conn = scene.Tcp().GetClientConnection(ids[0]);
    ASSERT_TRUE(conn);
    // Mixed priorities leave in the order of the calls; a ping is sent with its 8 bytes.
    std::atomic<int> completed{0};
    for (int i = 0; i < 20; ++i)
        conn->QueueMsg(NetMsgType::Binary, i % 3, yq::XFile(std::to_string(i)), [&] { ++completed; });
    scene.server->SendMsg(ids[0], NetMsgType::PingRequest, 2, yq::XFile(std::string("abc")));
    for (int i = 0; i < 20; ++i) {
        auto m = p.Read();
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->payload, std::to_string(i));
    }
    auto ping = p.Read();
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->Type(), NetMsgType::PingRequest);
    EXPECT_EQ(ping->payload.size(), 8u);
    EXPECT_TRUE(WaitFor([&] { return completed.load() == 20; }));
    // The client's pong gives the server a round trip; its status messages reach the owner.
    p.Send(NetMsgType::PingResponse, yq::XFile(ping->payload));
    p.Send(NetMsgType::Status, MakeStatusPayload(0, 1, "client side"));
    EXPECT_TRUE(WaitFor([&] {
        auto msgs = scene.Messages();
        return !msgs.empty() && msgs.back().type == NetMsgType::Status;
    }));
    EXPECT_TRUE(WaitFor([&] { return conn->GetPingRoundTrip() >= 0.0; }));
}

TEST(TcpStreamClientTest, OwnerRulesBeforeConnected) {
    RawListener server;
    StreamHarness c("scene-stream", server.Port(), 86, yq::Guid::Generate());
    LogWatch log;
    c.stream->Connect();
    auto peer = server.Accept();
    ASSERT_TRUE(peer.has_value());
    ASSERT_TRUE(peer->Read().has_value());
    // Acknowledging too early is reported, and still sent when a client exists.
    EXPECT_TRUE(c.stream->Acknowledge(yq::XFile(), {}) == false); // sending is not enabled yet
    EXPECT_TRUE(log.Has("do not ask for client before it's in State::ReadyToAcknowledge state"));
    peer->Send(NetMsgType::Handshake, ServerReply(4));
    ASSERT_TRUE(WaitFor([&] { return c.stream->GetState() == CS::ReadyToAcknowledge; }));
    // Refused in ReadyToAcknowledge although the client itself would already send.
    EXPECT_FALSE(c.stream->SendMsg(NetMsgType::Binary, 1, yq::XFile()));
    EXPECT_TRUE(log.Has("ClientStream::SendMsg: attempt to send a message but the Client is not yet connected"));
    EXPECT_EQ(c.stream->GetClientId(), 0u);
    c.stream->Acknowledge(yq::XFile(std::string("ack")), {});
    auto ack = peer->ReadType(NetMsgType::Acknowledgment);
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->payload, "ack");
    peer->Send(NetMsgType::Acknowledgment, yq::XFile());
    ASSERT_TRUE(WaitFor([&] { return c.stream->GetState() == CS::Connected; }));
    EXPECT_EQ(c.stream->GetClientId(), 4u);
    // A message with no handler is reported and lost.
    peer->Send(NetMsgType::Binary, yq::XFile(std::string("lost")));
    EXPECT_TRUE(WaitFor([&] { return log.Has("No message handler on client"); }));
    c.stream->Reset();
    EXPECT_EQ(c.stream->GetState(), CS::Unknown);
    EXPECT_EQ(c.stream->GetClient(), nullptr);
}

TEST(TcpStreamClientTest, DestroyingAClientWhoseServerStoppedReadingDoesNotHang) {
    RawListener server;
    StreamHarness c("scene-stream", server.Port(), 86, yq::Guid::Generate());
    auto peer = ConnectThroughRawServer(c, server, 4);
    ASSERT_TRUE(peer.has_value());
    // The server reads nothing more: the outgoing side soon waits for the socket.
    const std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 64; ++i)
        c.stream->SendMsg(NetMsgType::Binary, 1, yq::XFile(chunk));
    ASSERT_TRUE(WaitFor([&] { return c.stream->GetClient()->GetSendQueueSize() < 64; }));
    const auto start = std::chrono::steady_clock::now();
    c.stream.reset();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

// ---- the client stream without a server --------------------------------------------

// A scene stream's settings as the application makes them (no server listens in
// these tests, so only the texts and the version count).
ClientStreamSettings SceneSettings() {
    ClientStreamSettings s;
    s.port = kDefaultScenePort;
    s.version = 86;
    return s;
}

TEST(ClientStreamTest, EventsWithoutACallbackAndResets) {
    ClientStream s("scene-stream", SceneSettings());
    LogWatch log;
    EXPECT_FALSE(s.SendMsg(NetMsgType::Binary, 1, yq::XFile()));
    EXPECT_TRUE(log.Has("ClientStream::SendMsg: attempt to send a message with non existing Client"));
    s.Disconnect();
    EXPECT_EQ(s.GetConnectionCount(), 1u);
    s.Reset();
    EXPECT_EQ(s.GetState(), CS::Unknown);
    EXPECT_TRUE(log.Has("Stream 'scene-stream' client state changed to Unknown"));

    // A connection by URL is refused on this client: the attempt fails.
    s.SetConnectByUrl(true);
    s.Connect();
    EXPECT_EQ(s.GetState(), CS::FailedToConnect);
    EXPECT_TRUE(log.Has("Can't specify server by URL on native client"));
    EXPECT_TRUE(log.Has("connecting without a session guid"));
    // Events wait for a callback, then come all at once in order.
    std::vector<CS> seen;
    s.SetStateCallback([&](CS st, const StatusMessage*) { seen.push_back(st); });
    EXPECT_EQ(seen, std::vector<CS>{CS::FailedToConnect});

    const std::array<const char*, 8> names = {"Unknown",            "Connecting", "FailedToConnect",
                                              "StatusMessage",      "ReadyToAcknowledge", "Connected",
                                              "Disconnected",       "InvalidState"};
    for (std::uint32_t v : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 1000u}) {
        const std::string expected = names[v > 7 ? 7 : v];
        EXPECT_EQ(ClientStream::GetStateName(static_cast<CS>(v)), expected);
    }
}

TEST(ClientStreamTest, TheUrlLineIsRedacted) {
    // A stream URL without a scheme still loses its query in the log.
    ClientStreamSettings settings = SceneSettings();
    settings.host = "make.halvorn.world/play/x?ticket=abc";
    ClientStream s("scene-stream", settings);
    LogWatch log;
    s.SetConnectByUrl(true);
    s.Connect();
    EXPECT_TRUE(log.Has("Network stream 'scene-stream' url 'make.halvorn.world/play/x?<redacted>'"));
    EXPECT_FALSE(log.Has("ticket=abc"));
}

TEST(ClientStreamTest, OrderedStore) {
    ClientStream s("scene-stream", SceneSettings());
    StoredMessage out;
    EXPECT_FALSE(s.TakeNextMessage(out, 3));
    auto msg = [](const std::string& text) {
        StoredMessage m;
        m.type = NetMsgType::Binary;
        m.payload = yq::XFile(text);
        return m;
    };
    s.StoreMessage(msg("two"), 3, 2);
    s.StoreMessage(msg("zero"), 3, 0);
    s.StoreMessage(msg("other"), 4, 0);
    ASSERT_TRUE(s.TakeNextMessage(out, 3));
    EXPECT_EQ(out.payload.Data(), "zero");
    EXPECT_FALSE(s.TakeNextMessage(out, 3)); // 1 is missing: 2 waits
    EXPECT_TRUE(s.StoreMessage(msg("one"), 3, 1));
    EXPECT_FALSE(s.StoreMessage(msg("old"), 3, 0)); // below the next index: never taken, not kept
    ASSERT_TRUE(s.TakeNextMessage(out, 3));
    EXPECT_EQ(out.payload.Data(), "one");
    ASSERT_TRUE(s.TakeNextMessage(out, 3));
    EXPECT_EQ(out.payload.Data(), "two");
    EXPECT_FALSE(s.TakeNextMessage(out, 3));
    ASSERT_TRUE(s.TakeNextMessage(out, 4));
    EXPECT_EQ(out.payload.Data(), "other");

    // A peer's indices cannot grow the store without bound: too far ahead, or past
    // the waiting limit, is dropped; a replacement of a waiting index is kept.
    EXPECT_FALSE(s.StoreMessage(msg("far"), 5, ClientStream::kMaxStoreAhead));
    EXPECT_TRUE(s.StoreMessage(msg("edge"), 5, ClientStream::kMaxStoreAhead - 1));
    for (std::uint32_t i = 1; i < ClientStream::kMaxStoreWaiting; ++i)
        ASSERT_TRUE(s.StoreMessage(msg("w"), 5, i));
    EXPECT_FALSE(s.StoreMessage(msg("one too many"), 5, ClientStream::kMaxStoreWaiting));
    EXPECT_TRUE(s.StoreMessage(msg("again"), 5, 1));
    // The next index always gets in, so a full store still drains.
    EXPECT_TRUE(s.StoreMessage(msg("first"), 5, 0));
    ASSERT_TRUE(s.TakeNextMessage(out, 5));
    EXPECT_EQ(out.payload.Data(), "first");
    ASSERT_TRUE(s.TakeNextMessage(out, 5));
    EXPECT_EQ(out.payload.Data(), "again");

    // Channels created by one thread while another takes from them.
    std::atomic<bool> stop{false};
    std::thread taker([&] {
        StoredMessage m;
        while (!stop.load())
            for (std::uint32_t ch = 100; ch < 200; ++ch)
                s.TakeNextMessage(m, ch);
    });
    for (std::uint32_t ch = 100; ch < 200; ++ch)
        for (std::uint32_t i = 0; i < 20; ++i)
            s.StoreMessage(msg("x"), ch, i);
    stop = true;
    taker.join();
}

TEST(ClientStreamTest, OrderedStoreStartsAgainWithEachConnection) {
    // The peer numbers each connection's messages from 0: what waited from the last
    // connection must not be handed out, and the new connection's 0 must be taken.
    auto msg = [](const std::string& text) {
        StoredMessage m;
        m.type = NetMsgType::Binary;
        m.payload = yq::XFile(text);
        return m;
    };
    ClientStreamSettings settings = SceneSettings();
    settings.host = "127.0.0.1";
    settings.port = 1; // nothing listens: the connect fails, the store is what counts
    StoredMessage out;
    for (const bool byConnect : {false, true}) {
        SCOPED_TRACE(byConnect ? "a new connection" : "a disconnect");
        ClientStream s("scene-stream", settings);
        for (std::uint32_t i = 0; i < 5; ++i)
            ASSERT_TRUE(s.StoreMessage(msg("old " + std::to_string(i)), 3, i));
        ASSERT_TRUE(s.StoreMessage(msg("old 7"), 3, 7)); // half received: 5 and 6 never came
        for (std::uint32_t i = 0; i < 5; ++i)
            ASSERT_TRUE(s.TakeNextMessage(out, 3));
        if (byConnect)
            s.Connect();
        else
            s.Disconnect();
        EXPECT_FALSE(s.TakeNextMessage(out, 3));
        ASSERT_TRUE(s.StoreMessage(msg("new 0"), 3, 0));
        ASSERT_TRUE(s.StoreMessage(msg("new 1"), 3, 1));
        std::vector<std::string> taken;
        while (s.TakeNextMessage(out, 3))
            taken.push_back(out.payload.Data());
        EXPECT_EQ(taken, (std::vector<std::string>{"new 0", "new 1"}));
        // The old connection's 7 went with it: once the new one reaches 7, nothing waits.
        for (std::uint32_t i = 2; i < 7; ++i)
            ASSERT_TRUE(s.StoreMessage(msg("new"), 3, i));
        for (std::uint32_t i = 2; i < 7; ++i)
            ASSERT_TRUE(s.TakeNextMessage(out, 3));
        EXPECT_FALSE(s.TakeNextMessage(out, 3));
        s.Disconnect();
    }
}

TEST(ServerStreamTest, CreateServerStreamAndEnumRegistration) {
    ServerStreamSettings settings;
    settings.name = "voxel-stream";
    settings.version = 40;
    settings.clientLimit = 1;
    settings.trustWithoutTicket = true;
    settings.options.bindAddress = "127.0.0.1";
    std::uint16_t port = 0;
    auto server = CreateServerStream(settings, 0x0000000B0000000Aull, {}, &port);
    ASSERT_TRUE(server);
    EXPECT_EQ(port, server->GetPort());
    EXPECT_EQ(dynamic_cast<TcpServer&>(*server).GetMaxClients(), 2u) << "a limit of 1 gives 2";
    RawPeer p;
    ASSERT_TRUE(p.Connect(port));
    auto reply = p.Handshake(40, yq::Guid::Generate());
    ASSERT_TRUE(reply.has_value());
    yq::XFile r(reply->payload);
    r.LoadU64();
    r.Load<std::uint16_t>();
    EXPECT_EQ(r.LoadU32(), 0xAu);
    EXPECT_EQ(r.LoadU32(), 0xBu);

    try {
        RegisterStreamEnums();
    } catch (const std::exception&) {
    }
    EXPECT_EQ(std::string(yq::YQTypeGetName(1200)), "ServerStateSignal");
    EXPECT_EQ(yq::YQTypeEnumToStringById(1200, 3), "ClientConnected");
    EXPECT_EQ(yq::YQTypeEnumToStringById(1200, 0), "ClientConnectionRefused");
}

} // namespace
} // namespace streamtest
