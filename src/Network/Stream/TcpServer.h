#pragma once
// The server side of one named stream: listens on one TCP port, gives every
// accepted socket a ClientConnection, binds each client that completes its
// handshake to a client id, and reports to its owner through a state signal and a
// message signal.
//
// All socket work runs on one receiving thread (the "server" dispatcher), which
// sleeps in a poll over the listening socket, a loopback wake-up socket and every
// client socket. Other threads wake it by writing one byte into the loopback pair.

#include "Network/Stream/ClientConnection.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace yq {
class Dispatcher;
}

namespace yq::network {

// What the application sees of a stream server.
class IKqServer {
public:
    enum class StateSignal : std::uint32_t {
        ClientConnectionRefused = 0,
        ClientConnectionLost = 1,
        WaitingForClientAcknowledgment = 2,
        ClientConnected = 3,
    };
    struct ServerState {
        std::uint64_t clientId = ~0ull;
        std::string ticket;
        StateSignal signal = StateSignal::ClientConnectionRefused;
        std::string text;
        // Who the peer is: "connection #<n> from <address>" for a peer refused before it
        // had a client id; empty when the id says it.
        std::string peer;
    };
    using StateSignalType = boost::signals2::signal<void(const ServerState&)>;
    using MessageSignalType =
        boost::signals2::signal<void(std::uint64_t, NetMsgType, const NetMsgTimestamps&, XFile&)>;
    using DisconnectDone = std::function<void(IKqServer*, std::uint64_t)>;

    virtual ~IKqServer() = default;
    virtual void SetHandshakeInfo(std::uint64_t info) = 0;
    virtual bool SendMsg(std::uint64_t clientId, NetMsgType type, MessagePriority priority, XFile&& payload) = 0;
    virtual void DisconnectClient(std::uint64_t clientId, const std::string& reason, DisconnectDone done) = 0;
    virtual std::uint32_t GetClientCount() = 0;
    virtual void GetClientIds(std::vector<std::uint64_t>& ids) = 0;
    virtual std::string GetClientName(std::uint64_t clientId) = 0;
    virtual std::uint64_t GetSendQueueSize(std::uint64_t clientId) = 0;
    virtual std::uint16_t GetPort() const = 0;

    void DisconnectAllClients(const std::string& reason);
};

// Registers IKqServer::StateSignal as "ServerStateSignal" in the type registry.
void RegisterStreamEnums();

// Settings of a server beyond those of the stream itself.
struct ServerOptions {
    // Empty: every local address.
    std::string bindAddress;
    StreamLimits limits;
    // A farewell that takes longer to drain is reported as a probably broken
    // connection.
    double slowDisconnectSeconds = 5.0;
    // Places (connections, pending or connected) one peer address may hold; a
    // connection past it is closed at once. 0: no cap. A peer that reconnects, or sends
    // just enough to stay, keeps its place: the cap keeps one address from holding them
    // all. On loopback, where every local peer has the same address, the cap holds per
    // local process at the other end (per user when the process cannot be told).
    std::uint32_t maxConnectionsPerAddress = 0;
};

class TcpServer final : public IKqServer, public IClientConnectionOwner {
public:
    using HookUp = std::function<void(IKqServer*, StateSignalType&, MessageSignalType&)>;

    static std::unique_ptr<IKqServer> Create(const std::string& name, std::uint32_t version, std::uint16_t basePort,
                                             bool trustWithoutTicket,
                                             std::pair<std::uint32_t, std::int32_t> clientLimits,
                                             const HookUp& hookUp, bool tryNextPorts,
                                             std::uint16_t* chosenPort = nullptr,
                                             const ServerOptions& options = {});
    ~TcpServer() override;

    // IKqServer
    void SetHandshakeInfo(std::uint64_t info) override { m_handshakeInfo.store(info); }
    bool SendMsg(std::uint64_t clientId, NetMsgType type, MessagePriority priority, XFile&& payload) override;
    void DisconnectClient(std::uint64_t clientId, const std::string& reason, DisconnectDone done) override;
    std::uint32_t GetClientCount() override;
    void GetClientIds(std::vector<std::uint64_t>& ids) override;
    std::string GetClientName(std::uint64_t clientId) override;
    std::uint64_t GetSendQueueSize(std::uint64_t clientId) override;
    std::uint16_t GetPort() const override { return m_port; }

    // IClientConnectionOwner
    bool OnClientHandshake(ClientConnection& connection) override;
    void OnWaitingForClientAcknowledgment(std::uint64_t clientId, const std::string& ticket) override;
    void OnClientConnect(ClientConnection& connection) override;
    void OnClientConnectionLost(ClientConnection& connection) override;
    void RemoveClient(ClientConnection& connection, const std::string& reason) override;
    void OnMessage(std::uint64_t clientId, NetMsgType type, const NetMsgTimestamps& stamps,
                   XFile& payload) override;
    void WakeUp() override;

    std::shared_ptr<ClientConnection> GetClientConnection(std::uint64_t clientId);
    void RemoveClient(std::uint64_t clientId, const std::string& reason);
    std::uint32_t GetMaxClients() const { return m_maxClients; }
    std::uint32_t GetExtraClients() const { return m_extraClients; }

private:
    TcpServer(const std::string& name, std::uint32_t version, bool trustWithoutTicket, std::uint32_t maxClients,
              std::uint32_t extraClients, const ServerOptions& options);
    bool BuildWakeupPair();
    void StartReceiving();
    void Receive();
    void AcceptNewClients();
    // Connections, pending and connected, whose peer has this address.
    std::uint64_t CountPlacesOf(const std::string& address);
    // Loopback peers: the local process (or user) at the other end of `socket`, the
    // address when it cannot be told; the places of `address` not looked up yet are
    // looked up in the same walk.
    std::string PlaceOwnerOf(NET_StreamSocket* socket, const std::string& address);
    std::uint64_t CountPlacesOfOwner(const std::string& owner);
    void ConsumeWakeup();
    void DropStalledConnections(double now);
    bool IsReceivingThread() const;
    void Emit(const ServerState& state) { m_stateSignal(state); }

    std::string m_name;
    std::uint32_t m_version = 0;
    bool m_trustWithoutTicket = false;
    std::atomic<std::uint64_t> m_handshakeInfo{~0ull};
    std::uint32_t m_maxClients = 1;
    std::uint32_t m_extraClients = 0;
    ServerOptions m_options;
    StateSignalType m_stateSignal;
    MessageSignalType m_messageSignal;

    std::mutex m_clientsMutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<ClientConnection>> m_clients;
    std::unordered_map<ClientConnection*, std::shared_ptr<ClientConnection>> m_pending;

    std::unique_ptr<Dispatcher> m_dispatcher;
    std::atomic<std::uint32_t> m_receivingThreadId{0};
    NET_Server* m_listener = nullptr;
    NET_StreamSocket* m_wakeReceiver = nullptr;
    NET_StreamSocket* m_wakeSender = nullptr;
    std::mutex m_wakeMutex;
    bool m_wakeArmed = true;
    bool m_outboxesPending = false;
    std::vector<std::shared_ptr<ClientConnection>> m_snapshot;
    // Removed connections whose last messages (a refusal, an error status) are
    // still on their way out, with the time by which they go regardless.
    std::vector<std::pair<std::shared_ptr<ClientConnection>, double>> m_leaving;
    void KeepUntilSent(const std::shared_ptr<ClientConnection>& connection);
    void FlushLeaving();
    std::vector<NET_Pollable*> m_socketList;
    // When the pace of the connected clients needs looking at next.
    double m_nextPaceCheck = -1.0;
    std::uint64_t m_nextConnection = 1;
    std::uint16_t m_port = 0;
};

} // namespace yq::network
