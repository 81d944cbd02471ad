#pragma once
// The server's end of one accepted client socket: the server half of the stream
// protocol, an outbox of framed messages with a byte limit, a sender thread that
// frames messages off the caller's thread, completion callbacks that run once a
// message has left the socket, and error reports to the client.
//
// Three threads meet here: callers of QueueMsg (any thread), the connection's
// "connection {} sender" dispatcher, and the server's receiving thread, which
// reads, runs the protocol and flushes the outbox.

#include "Network/Stream/Protocol.h"
#include "Network/Stream/SdlNetwork.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yq {
class Dispatcher;
}

namespace yq::network {

// The address (without port) of a socket's peer, "<unknown>" when it has none.
std::string PeerAddressOf(NET_StreamSocket* socket);

class ClientConnection;

// What a connection calls on its server.
class IClientConnectionOwner {
public:
    virtual ~IClientConnectionOwner() = default;
    virtual bool OnClientHandshake(ClientConnection& connection) = 0;
    virtual void OnWaitingForClientAcknowledgment(std::uint64_t clientId, const std::string& ticket) = 0;
    virtual void OnClientConnect(ClientConnection& connection) = 0;
    virtual void OnClientConnectionLost(ClientConnection& connection) = 0;
    virtual void RemoveClient(ClientConnection& connection, const std::string& reason) = 0;
    virtual void OnMessage(std::uint64_t clientId, NetMsgType type, const NetMsgTimestamps& stamps,
                           XFile& payload) = 0;
    virtual void WakeUp() = 0;
};

class ClientConnection final : public ProtocolServer {
public:
    using Completion = std::function<void()>;
    static constexpr std::uint64_t kOutboxLimit = 131072;
    static constexpr std::uint64_t kNoClientId = ~0ull;

    struct OutboxEntry {
        std::vector<std::uint8_t> bytes;
        Completion completion;
    };

    // Takes ownership of the socket.
    ClientConnection(NET_StreamSocket* socket, IClientConnectionOwner* owner, std::uint64_t number,
                     const std::string& streamName, std::uint32_t version, bool trustWithoutTicket,
                     bool serverFull, const StreamLimits& limits = {}, std::uint64_t handshakeInfo = ~0ull);
    ~ClientConnection() override;

    // Any thread: posts the message to the sender thread and returns.
    void QueueMsg(NetMsgType type, MessagePriority priority, XFile&& payload, Completion completion);
    void SendMsg(NetMsgType type, MessagePriority priority, XFile&& payload) {
        QueueMsg(type, priority, std::move(payload), {});
    }

    // Receiving thread only.
    bool ReadAvailable();
    bool FlushOutbox();
    void OnError(const std::string& text, std::uint16_t code) override;
    // True once when the sender backlog passed its limit; the server then drops
    // the client.
    bool TakeBacklogOverflow() { return m_backlogOverflow.exchange(false); }

    void SetClientId(std::uint64_t id);
    std::uint64_t GetClientId() const override { return m_clientId.load(); }
    void SetToBeRemoved();
    bool IsToBeRemoved() const { return m_toBeRemoved.load(); }
    std::uint64_t GetSendQueueSize() const;
    NET_StreamSocket* GetSocket() const { return m_socket; }
    void CloseOutbox();
    std::uint64_t GetNumber() const { return m_number; }
    // Seconds of the application clock at which the socket was accepted.
    double GetAcceptTime() const { return m_acceptTime; }
    const std::string& GetPeerText() const { return m_peerText; }
    // Whom the connection's place counts for: its address, or for a loopback peer the
    // local process (or user) at the other end once the server looked; empty until
    // then. Network thread only.
    const std::string& GetPlaceOwner() const { return m_placeOwner; }
    void SetPlaceOwner(std::string owner) { m_placeOwner = std::move(owner); }
    // "client <id> (connection #<n> from <address>)", or before the handshake
    // "connection #<n> from <address>".
    std::string GetPeerName() const;
    bool IsConnected() const { return m_connected.load(); }
    // Receiving thread: no further reads (a connection that is leaving).
    void StopReceiving() { m_receivingStopped = true; }
    // Messages queued, framed or written but not yet gone from the socket.
    bool HasUnsent() const;
    // Receiving thread, connected clients: watches the pace of what the client
    // sends (see StreamLimits). Asks a quiet client for a ping answer; sets
    // `reason` when the client is to be dropped. Returns the application time at
    // which the client needs looking at again.
    double WatchPace(double now, std::string& reason);

protected:
    void OnConnectionLost() override;
    void OnReadyToSend() override;
    void OnMessage(NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload) override;
    void QueueMsg(NetMsgType type, MessagePriority priority, XFile&& payload) override {
        QueueMsg(type, priority, std::move(payload), {});
    }
    void OnWaitingForClientAcknowledgment() override;
    bool OnClientHandshake() override;
    // Before the handshake binds a client id the peer is named by its address.
    std::string DescribePeer(std::uint64_t peer) const override;

private:
    void SendTask(NetMsgType type, double time, XFile& payload, Completion& completion);
    bool FailSend(const char* what);

    NET_StreamSocket* m_socket = nullptr;
    IClientConnectionOwner* m_owner = nullptr;
    std::atomic<std::uint64_t> m_clientId{kNoClientId};
    std::unique_ptr<Dispatcher> m_sender;
    std::atomic<bool> m_connected{true};
    std::atomic<bool> m_toBeRemoved{false};
    mutable std::mutex m_outboxMutex;
    std::condition_variable m_outboxSpace;
    std::deque<OutboxEntry> m_outbox;
    std::uint64_t m_queuedBytes = 0;
    bool m_closing = false;
    std::vector<Completion> m_completions;
    std::vector<std::uint8_t> m_receiveBuffer;

    const std::uint64_t m_number;
    const double m_acceptTime;
    StreamLimits m_limits;
    std::string m_peerText;
    std::string m_placeOwner;
    // Payload bytes posted to the sender thread and not yet framed.
    std::atomic<std::uint64_t> m_unframedBytes{0};
    std::atomic<std::uint64_t> m_unframedCount{0};
    std::atomic<bool> m_backlogOverflow{false};
    std::atomic<bool> m_backlogReported{false};
    std::atomic<bool> m_droppedReported{false};
    bool m_receivingStopped = false; // receiving thread only
    // Receiving thread only: when the last message was completed, when the
    // message in progress began (negative: none), whether the quiet client was
    // asked for a ping answer since its last message.
    double m_lastMessageTime = 0.0;
    double m_partialStart = -1.0;
    bool m_probed = false;
};

} // namespace yq::network
