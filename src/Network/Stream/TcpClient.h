#pragma once
// The client end of one named stream: a TCP connection to the stream's server, the
// client half of the stream protocol over it, an " outgoing" dispatcher that frames
// and writes and an " incoming" dispatcher that reads, runs the protocol and emits
// the client's signals.

#include "Network/Stream/Protocol.h"
#include "Network/Stream/SdlNetwork.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yq {
class Dispatcher;
}

namespace yq::network {

// What the owner of a client connection sees of it.
class IKqClient {
public:
    enum class StateSignal : std::uint32_t {
        ConnectionLost = 0,
        StatusMessage = 1,
        ReadyToAcknowledge = 2,
        Connected = 3,
        // The server accepted the socket but did not complete the handshake in time.
        HandshakeTimedOut = 4,
    };
    using StateSignalType = boost::signals2::signal<void(StateSignal, const StatusMessage*)>;
    using MessageSignalType = boost::signals2::signal<void(NetMsgType, const NetMsgTimestamps&, XFile&)>;

    virtual ~IKqClient() = default;
    virtual bool SendMsg(NetMsgType type, MessagePriority priority, XFile&& payload) = 0;
    virtual bool Acknowledge(XFile&& payload) = 0;
    virtual std::size_t GetSendQueueSize() = 0;
    virtual void Disconnect() = 0;
    virtual std::pair<std::uint32_t, std::uint32_t> GetHandshakeInfo() const = 0;
    virtual std::uint64_t GetClientId() const = 0;

    // This native client cannot connect by URL: logs and gives no address.
    static AddressPtr CreateAddress(const std::string& url);
};

enum class SendingBehavior : std::uint32_t { DropMessages = 0, QueueOnDispatcher = 1 };

class TcpClient final : public IKqClient, public ProtocolClient {
public:
    using HookUp = std::function<void(TcpClient&, StateSignalType&, MessageSignalType&)>;

    // Connects and starts both sides; nothing when no connection could be made
    // within the limits' connect time-out. A probe refused by the peer's machine
    // (nothing listens) logs at debug level only.
    static std::unique_ptr<TcpClient> Create(const std::string& name, std::uint32_t version,
                                             const std::string& ticket, const Guid& session, bool autoAck,
                                             const AddressPtr& address, const HookUp& hookUp,
                                             const StreamLimits& limits = {},
                                             ConnectMode mode = ConnectMode::Connect);
    ~TcpClient() override;

    bool SendMsg(NetMsgType type, MessagePriority priority, XFile&& payload) override;
    bool Acknowledge(XFile&& payload) override;
    std::size_t GetSendQueueSize() override;
    void Disconnect() override;
    std::pair<std::uint32_t, std::uint32_t> GetHandshakeInfo() const override { return GetHandshakeInfoPair(); }
    std::uint64_t GetClientId() const override { return ProtocolClient::GetClientId(); }

    // The owner is about to close this connection on purpose (the program ends): a
    // loss seen from now on is the end it asked for, not a fault, and is not warned of.
    void ExpectClose() { m_closing.store(true); }

    // For tests and diagnostics: receiving has ended for good (loss, framing error,
    // time-out).
    bool IsReceivingStopped() const { return m_receivingStopped.load(); }

protected:
    void OnStatusMessage(const StatusMessage& status) override;
    void OnReadyToAcknowledge() override;
    bool IsAutoAcknowledge() const override { return m_autoAck; }
    void OnConnectionLost() override;
    void OnReadyToSend() override;
    void OnMessage(NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload) override;
    void QueueMsg(NetMsgType type, MessagePriority priority, XFile&& payload) override;

private:
    TcpClient(const std::string& name, std::uint32_t version, const std::string& ticket, const Guid& session,
              bool autoAck, const StreamLimits& limits);
    void StartSending();
    void StartReceiving();
    void Receive();
    void Send(NetMsgType type, double time, XFile& payload);
    void StopReceiving(const std::string& why);
    void ArmHandshakeDeadline();

    std::shared_ptr<Network> m_network;
    bool m_autoAck = false;
    std::uint32_t m_idle = 0;
    std::atomic<bool> m_connectionLost{false};
    std::atomic<bool> m_closing{false};
    // One loss is one warning: at the loss, not again at the owner's disconnect after it.
    std::atomic<bool> m_lossReported{false};
    std::atomic<bool> m_receivingStopped{false};
    NET_StreamSocket* m_socket = nullptr;
    std::string m_peerText;
    std::vector<std::uint8_t> m_receiveBuffer;
    std::vector<std::uint8_t> m_sendBuffer;
    StateSignalType m_stateSignal;
    MessageSignalType m_messageSignal;
    std::mutex m_sendMutex;
    SendingBehavior m_behavior = SendingBehavior::DropMessages;
    StreamLimits m_limits;
    // Steady seconds by which the server must answer; infinite while nothing is
    // awaited from it.
    std::atomic<double> m_handshakeDeadline;
    std::atomic<bool> m_abortWrites{false};
    std::unique_ptr<Dispatcher> m_outgoing;
    std::unique_ptr<Dispatcher> m_incoming;
};

} // namespace yq::network
