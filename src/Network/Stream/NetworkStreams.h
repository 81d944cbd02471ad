#pragma once
// The named streams: on the client a ClientStream per stream ("scene-stream",
// "voxel-stream") that owns the stream's TcpClient, turns its signals into a state
// machine with an event queue for its owner, routes received messages to a handler
// and keeps an ordered store; on the server CreateServerStream, which turns the
// stream's settings into a TcpServer.

#include "Network/Stream/StreamPorts.h"
#include "Network/Stream/TcpClient.h"
#include "Network/Stream/TcpServer.h"

#include <boost/signals2/trackable.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq::network {

struct ClientStreamSettings {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint32_t version = 0;
    std::string ticket;
    bool autoAcknowledge = false;
    StreamLimits limits;
};

struct ServerStreamSettings {
    std::string name;
    std::uint16_t port = 0;
    std::uint32_t version = 0;
    std::uint32_t portOffset = 0;
    std::uint32_t clientLimit = 32;
    std::int32_t extraConnections = -1;
    bool trustWithoutTicket = false;
    bool tryFurtherPorts = false;
    ServerOptions options;
};

struct StoredMessage {
    NetMsgType type = NetMsgType::None;
    NetMsgTimestamps stamps;
    XFile payload;
};

class ClientStream : public boost::signals2::trackable {
public:
    enum class ClientState : std::uint32_t {
        Unknown = 0,
        Connecting = 1,
        FailedToConnect = 2,
        StatusMessage = 3,
        ReadyToAcknowledge = 4,
        Connected = 5,
        Disconnected = 6,
    };
    using HookUp = std::function<void(IKqClient&, IKqClient::StateSignalType&, IKqClient::MessageSignalType&)>;
    using MessageHandler = std::function<void(NetMsgType, const NetMsgTimestamps&, XFile&)>;
    using StateCallback = std::function<void(ClientState, const StatusMessage*)>;

    ClientStream(std::string name, const ClientStreamSettings& settings);
    ~ClientStream();
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    // A probe (the search for a server on this machine) takes a refused connection
    // quietly: it ends in FailedToConnect without a warning.
    void Connect(const HookUp& hookUp = {}, ConnectMode mode = ConnectMode::Connect);
    bool Acknowledge(XFile&& payload, MessageHandler handler);
    bool SendMsg(NetMsgType type, MessagePriority priority, XFile&& payload);
    void Disconnect();
    // The owner closes this stream on purpose soon (the program ends): what the peer does
    // meanwhile is no loss.
    void ExpectClose();
    void Reset();
    void SetStateCallback(StateCallback callback);
    void SetTicket(const std::string& ticket);

    ClientState GetState() const { return m_state.load(); }
    std::uint64_t GetClientId() const { return m_clientId.load(); }
    IKqClient* GetClient() const { return m_client.get(); }
    std::uint64_t GetConnectionCount() const { return m_connections.load(); }
    // Why the latest Connect opened no connection ("connection refused"); empty when it
    // opened one.
    std::string GetOpenFailure() const;
    // The latest Connect opened its connection (the peer accepted it), whatever came
    // after.
    bool IsOpened() const { return m_opened.load(); }
    // The peer answered the latest Connect (the handshake's reply, or a status saying
    // why not), whatever came after: kept, as the states that show it may be gone again
    // before the owner looks.
    bool HasAnswered() const { return m_answered.load(); }
    const std::string& GetName() const { return m_name; }
    void SetSession(const Guid& session) { m_session = session; }
    const Guid& GetSession() const { return m_session; }
    void SetConnectByUrl(bool byUrl) { m_byUrl = byUrl; }
    bool IsConnectByUrl() const { return m_byUrl; }
    // The endpoint survives from one connection to the next; its owner changes the
    // parts it names while the stream is not connecting.
    void SetHost(const std::string& host) { m_host = host; }
    const std::string& GetHost() const { return m_host; }
    void SetPort(std::uint16_t port) { m_port = port; }
    std::uint16_t GetPort() const { return m_port; }
    const std::string& GetTicket() const { return m_ticket; }
    std::uint32_t GetVersion() const { return m_version; }

    void SetClientState(ClientState state);
    static const char* GetStateName(ClientState state);

    // Ordered store: messages wait per channel until their index is next. An index
    // already taken or 65536 or more ahead, or a 4097th waiting message other than the
    // next one, is dropped with a warning (false).
    static constexpr std::uint32_t kMaxStoreAhead = 65536;
    static constexpr std::size_t kMaxStoreWaiting = 4096;
    bool StoreMessage(StoredMessage&& message, std::uint32_t channel, std::uint32_t index);
    bool TakeNextMessage(StoredMessage& out, std::uint32_t channel);
    // The peer numbers each connection's ordered messages from 0: a connection that
    // starts or ends empties every channel and starts its next index at 0 again.
    void ClearOrderedStore();

private:
    struct Channel {
        std::mutex mutex;
        std::uint32_t next = 0;
        std::unordered_map<std::uint32_t, StoredMessage> messages;
        std::uint64_t refusals = 0;
    };
    struct Event {
        ClientState state;
        std::optional<StatusMessage> status;
    };

    void OnClientState(IKqClient::StateSignal signal, const StatusMessage* status);
    void OnMessageClient(NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload);
    void ChangeState(ClientState state, const StatusMessage* status);
    void DeliverEvents();
    Channel* FindChannel(std::uint32_t key, bool create);

    // The channel table is looked up by the owner while the network thread adds
    // channels, so it has a lock of its own; each channel locks its messages.
    std::mutex m_channelsMutex;
    std::map<std::uint32_t, std::unique_ptr<Channel>> m_channels;
    std::string m_name;
    std::string m_host;
    std::uint16_t m_port = 0;
    bool m_byUrl = false;
    std::uint32_t m_version = 0;
    std::string m_ticket;
    Guid m_session;
    bool m_autoAck = false;
    StreamLimits m_limits;
    std::atomic<ClientState> m_state{ClientState::Unknown};
    std::atomic<std::uint64_t> m_clientId{0};
    std::atomic<IKqClient*> m_hookedClient{nullptr};
    std::unique_ptr<TcpClient> m_client;
    MessageHandler m_handler;
    StateCallback m_stateCallback;
    mutable std::mutex m_mutex;
    bool m_delivering = false;
    std::atomic<std::uint64_t> m_connections{0};
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_answered{false};
    std::vector<Event> m_events;
    std::string m_openFailure; // under m_mutex
};

// Creates the server of a stream; nothing when it could not listen.
std::unique_ptr<IKqServer> CreateServerStream(const ServerStreamSettings& settings, std::uint64_t handshakeInfo,
                                              const TcpServer::HookUp& hookUp, std::uint16_t* chosenPort = nullptr);

// Registers ClientStream::ClientState with the type registry (id 1020, which has no
// entry in the type-name table and so is named "Invalid").
void RegisterClientStreamEnums();

} // namespace yq::network
