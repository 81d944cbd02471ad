/*
 * Keeps one connection to a stream server going with two threads: one reads the socket, cuts the
 * bytes into messages and passes them to the owner's signals, the other frames queued messages and
 * writes them. TcpClient::Create hooks up the owner, connects, then starts sending, the protocol
 * and receiving, in that order. The protocol's callbacks move m_behavior, guarded by m_sendMutex,
 * between dropping and queueing, which decides whether SendMsg accepts a message. The handshake
 * deadline, the loss flag and the stop flag are atomics that Receive checks at the start of a
 * pass.
 */
#include "Network/Stream/TcpClient.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Logging.h"

#include <limits>

namespace yq::network {

namespace {
constexpr int kClientReadStep = 16384;
// As a deadline, infinity makes the check in Receive false at any time, so no separate armed flag
// is needed.
constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kNoPeer = ~0ull;
} // namespace

AddressPtr IKqClient::CreateAddress(const std::string&) {
    YQ_LOG_ERROR("Can't specify server by URL on native client");
    return nullptr;
}

TcpClient::TcpClient(const std::string& name, std::uint32_t version, const std::string& ticket,
                     const Guid& session, bool autoAck, const StreamLimits& limits)
    : ProtocolClient(name, version, ticket, session), m_network(Network::Instance()), m_autoAck(autoAck),
      m_limits(limits), m_handshakeDeadline(kNever) {
    // Set before any bytes can arrive: the constructor opens no socket and starts no thread.
    SetMaxPayloadBytes(limits.maxPayloadBytes);
}

std::unique_ptr<TcpClient> TcpClient::Create(const std::string& name, std::uint32_t version,
                                             const std::string& ticket, const Guid& session, bool autoAck,
                                             const AddressPtr& address, const HookUp& hookUp,
                                             const StreamLimits& limits, ConnectMode mode) {
    YQ_LOG_DEBUG("TcpClient::Create; '{}'", name);
    std::unique_ptr<TcpClient> client(new TcpClient(name, version, ticket, session, autoAck, limits));
    // The owner connects its slots before any thread exists, so it misses no signal. It is called
    // even if the connection then fails and the client is destroyed again.
    if (hookUp)
        hookUp(*client, client->m_stateSignal, client->m_messageSignal);
    client->m_socket = Network::TcpOpen(address, limits.connectTimeoutSeconds, mode);
    if (!client->m_socket) {
        // A probe's failure other than a refusal has had its warning from TcpOpen.
        if (mode == ConnectMode::Probe)
            YQ_LOG_DEBUG("TcpClient: Failed to connect to the server (probe)");
        else
            YQ_LOG_WARN("TcpClient: Failed to connect to the server");
        // The destructor copes with this half-built state, in which both dispatchers and the
        // socket are still null.
        return nullptr;
    }
    client->m_peerText = address->ToString();
    // The outgoing dispatcher comes first because QueueMsg dereferences it. The incoming one comes
    // last, so the deadline is armed and the protocol started before Receive first runs on its own
    // thread.
    client->StartSending();
    client->ArmHandshakeDeadline();
    client->Start();
    client->StartReceiving();
    return client;
}

TcpClient::~TcpClient() {
    if (m_incoming) {
        m_incoming->Stop(false);
        m_incoming->Join();
    }
    // Queued messages still go out; only a wait for a peer that stopped reading
    // is cut short.
    m_abortWrites.store(true);
    if (m_outgoing) {
        m_outgoing->Stop(false);
        m_outgoing->Join();
    }
    // Both threads use m_socket, so it is closed only after they have been joined.
    m_incoming.reset();
    m_outgoing.reset();
    if (m_socket)
        Network::TcpClose(m_socket);
}

void TcpClient::ArmHandshakeDeadline() {
    // With a time-out of 10 s, arming at 12.0 sets the deadline to 22.0; arming again replaces the
    // old value.
    m_handshakeDeadline.store(GetAppTime() + m_limits.handshakeTimeoutSeconds);
}

void TcpClient::StartSending() {
    m_outgoing = std::make_unique<Dispatcher>(GetName() + " outgoing", Dispatcher::kThread);
    m_outgoing->RunThread({}, {}, {});
    YQ_LOG_INFO("Sending dispatcher is running for connection={}", GetName());
}

void TcpClient::StartReceiving() {
    m_incoming = std::make_unique<Dispatcher>(GetName() + " incoming", Dispatcher::kThread);
    // Receive does one bounded pass and returns, which leaves room for tasks posted to this
    // dispatcher, such as the one from Disconnect.
    m_incoming->RunThread([] { return true; }, {}, [this](Dispatcher&) { Receive(); });
}

void TcpClient::StopReceiving(const std::string& why) {
    // Reading on after this would only grow the buffer with bytes that can no
    // longer be cut into messages.
    m_receivingStopped.store(true);
    m_receiveBuffer.clear();
    // clear() alone would keep the capacity, which may have grown to the size of a whole message.
    m_receiveBuffer.shrink_to_fit();
    // The socket object itself stays until the destructor, since the outgoing thread may still be
    // using it.
    NET_ShutdownStreamSocket(m_socket);
    YQ_LOG_WARN("TcpClient '{}': closing the connection to {}: {}", GetName(), m_peerText, why);
}

void TcpClient::Receive() {
    // The dispatcher goes on after the connection has ended, so the pass sleeps to keep the thread
    // from spinning.
    if (m_connectionLost.load() || m_receivingStopped.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    if (GetAppTime() > m_handshakeDeadline.load()) {
        // Disarmed so that the time-out is reported once.
        m_handshakeDeadline.store(kNever);
        StopReceiving(fmt::format("no answer to the handshake within {} s", m_limits.handshakeTimeoutSeconds));
        {
            std::lock_guard lock(m_sendMutex);
            m_behavior = SendingBehavior::DropMessages;
        }
        m_stateSignal(StateSignal::HandshakeTimedOut, nullptr);
        return;
    }

    const std::size_t held = m_receiveBuffer.size();
    // Bytes of an unfinished message stay in front and new ones go behind them: with 100 held the
    // buffer grows to 16484, and a read of 500 trims it to 600.
    m_receiveBuffer.resize(held + kClientReadStep);
    const int n = Network::TcpRead(m_socket, m_receiveBuffer.data() + held, kClientReadStep);
    if (n < 0) {
        m_receiveBuffer.resize(held);
        ConnectionLost();
        return;
    }
    if (n == 0) {
        // Zero means that nothing has arrived yet, so the unused step is taken off and the held
        // bytes stay.
        m_receiveBuffer.resize(held);
        // Wait for input rather than sleep, so an answer is taken at once; the
        // wait grows from 2 ms to 20 ms after a quarter second of silence.
        const int wait = m_idle < 250 ? 2 : 20;
        if (m_idle < 250)
            m_idle += static_cast<std::uint32_t>(wait);
        NET_Pollable* item = NET_AsPollable(m_socket);
        NET_WaitUntilInputAvailable(&item, 1, wait);
        return;
    }
    m_idle = 0;
    m_receiveBuffer.resize(held + static_cast<std::size_t>(n));
    std::uint16_t code = 0;
    if (!ConsumeMessages(code, GetKey(), m_receiveBuffer, kNoPeer)) {
        std::string error = TakeLastError();
        // A framing error reaches the owner as a local status with state 0, for which
        // OnStatusMessage also disconnects. The reason is thus signalled before the loss is
        // handled.
        StatusMessage s{0, false, code, error.empty() ? std::string(GetStatusMessageText(code)) : error};
        OnStatusMessage(s);
        StopReceiving(fmt::format("framing error: {}", s.text));
        ConnectionLost();
    }
}

bool TcpClient::SendMsg(NetMsgType type, MessagePriority priority, XFile&& payload) {
    std::lock_guard lock(m_sendMutex);
    switch (m_behavior) {
    case SendingBehavior::QueueOnDispatcher:
        QueueMsg(type, priority, std::move(payload));
        return true;
    case SendingBehavior::DropMessages:
        // An unsent ping is no failure to the caller, which gets true and no warning.
        if (type == NetMsgType::PingRequest)
            return true;
        YQ_LOG_WARN("TcpClient::SendMsg: attempt to send a message to disconnected server; message dropped");
        return false;
    }
    YQ_LOG_ERROR("unknown sending behavior");
    return false;
}

bool TcpClient::Acknowledge(XFile&& payload) {
    // The server's answer is awaited again from now on.
    if (GetPhase() == Phase::Acknowledgment)
        ArmHandshakeDeadline();
    return SendMsg(NetMsgType::Acknowledgment, kProtocolPriority, std::move(payload));
}

std::size_t TcpClient::GetSendQueueSize() {
    std::lock_guard lock(m_sendMutex);
    switch (m_behavior) {
    case SendingBehavior::DropMessages: return 0;
    case SendingBehavior::QueueOnDispatcher: return m_outgoing ? m_outgoing->GetQueuedCount() : 0;
    }
    YQ_LOG_ERROR("unknown sending behavior");
    return 0;
}

void TcpClient::QueueMsg(NetMsgType type, MessagePriority priority, XFile&& payload) {
    // The shared holder makes the task copyable although the payload is moved in, and keeps the
    // payload alive until Send has run.
    auto holder = std::make_shared<XFile>(std::move(payload));
    // This is the time of queueing, not of writing; Send passes it on to WriteMessage.
    const double time = GetAppTime();
    if (type == NetMsgType::PingRequest)
        priority = kProtocolPriority;
    m_outgoing->RunAsync(
        "TcpClient::QueueMsg", [this, type, time, holder] { Send(type, time, *holder); }, priority);
}

void TcpClient::Send(NetMsgType type, double time, XFile& payload) {
    // Being destroyed while the server stopped reading: what is still queued
    // could only pile up in the socket's buffer until it is closed.
    if (m_abortWrites.load() && NET_GetStreamSocketPendingWrites(m_socket) != 0)
        return;
    if (type == NetMsgType::PingRequest) {
        if (payload.Size()) {
            YQ_LOG_WARN("unexpected PingRequest data, discarded");
            payload.Clear();
        }
        // The ping's own time is taken here, on the outgoing thread, so the wait in the queue does
        // not count.
        payload.Save(GetAppTime());
    }
    // Send runs on the outgoing thread alone, so m_sendBuffer is reused without a lock.
    WriteMessage(type, time, payload, GetKey(), m_sendBuffer);
    const int length = static_cast<int>(m_sendBuffer.size());
    if (Network::TcpWrite(m_socket, m_sendBuffer.data(), length, &m_abortWrites) != length)
        YQ_LOG_WARN("TcpClient::SendMsg: failed to send a message to server");
}

void TcpClient::OnStatusMessage(const StatusMessage& status) {
    if (status.state > 1)
        YQ_LOG_ERROR("unknown state");
    m_stateSignal(StateSignal::StatusMessage, &status);
    // A local status with state 0 disconnects; one from the server is just passed on to the slots.
    if (status.state == 0 && !status.remote)
        Disconnect();
}

void TcpClient::OnReadyToAcknowledge() {
    m_handshakeDeadline.store(kNever); // the owner decides when to acknowledge
    {
        std::lock_guard lock(m_sendMutex);
        // Sending opens before the signal, so a slot can call Acknowledge at once; the lock is
        // released first because SendMsg takes it.
        m_behavior = SendingBehavior::QueueOnDispatcher;
    }
    m_stateSignal(StateSignal::ReadyToAcknowledge, nullptr);
}

void TcpClient::OnReadyToSend() {
    m_handshakeDeadline.store(kNever);
    YQ_LOG_INFO("TcpClient: {} successfully connected", GetName());
    std::lock_guard lock(m_sendMutex);
    m_behavior = SendingBehavior::QueueOnDispatcher;
    m_stateSignal(StateSignal::Connected, nullptr);
}

void TcpClient::OnConnectionLost() {
    m_handshakeDeadline.store(kNever);
    // Set before Disconnect, whose task picks its log line by this flag.
    m_connectionLost.store(true);
    Disconnect();
    m_stateSignal(StateSignal::ConnectionLost, nullptr);
}

void TcpClient::OnMessage(NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload) {
    m_messageSignal(type, stamps, payload);
}

void TcpClient::Disconnect() {
    if (!m_incoming)
        return;
    // The task switches SendMsg to dropping and no more; the socket and both threads last until
    // the destructor.
    m_incoming->RunSync("disconnect", [this] {
        // A disconnect the program asked for (shutdown, a new connect) is no loss, nor
        // is a peer that went first while the program was closing anyway (its server
        // ending because this program's other stream left).
        if (m_connectionLost.load() && m_closing.load())
            YQ_LOG_INFO("TcpClient: the connection to the server ended while this client was closing it");
        else if (m_connectionLost.load() && !m_lossReported.exchange(true))
            YQ_LOG_WARN("TcpClient: Connection to server lost");
        else if (m_connectionLost.load())
            YQ_LOG_INFO("TcpClient: Disconnecting from the server, whose connection was lost");
        else
            YQ_LOG_INFO("TcpClient: Disconnecting from the server");
        std::lock_guard lock(m_sendMutex);
        m_behavior = SendingBehavior::DropMessages;
    });
}

} // namespace yq::network
