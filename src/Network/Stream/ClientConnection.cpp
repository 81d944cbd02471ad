#include "Network/Stream/ClientConnection.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Logging.h"

namespace yq::network {

namespace {
constexpr int kReadStep = 16384;

} // namespace

std::string PeerAddressOf(NET_StreamSocket* socket) {
    NET_Address* a = NET_GetStreamSocketAddress(socket);
    const char* text = NET_GetAddressString(a);
    std::string out = text ? text : "<unknown>";
    NET_UnrefAddress(a);
    return out;
}

ClientConnection::ClientConnection(NET_StreamSocket* socket, IClientConnectionOwner* owner, std::uint64_t number,
                                   const std::string& streamName, std::uint32_t version, bool trustWithoutTicket,
                                   bool serverFull, const StreamLimits& limits, std::uint64_t handshakeInfo)
    : ProtocolServer(streamName, version, trustWithoutTicket, serverFull), m_socket(socket), m_owner(owner),
      m_number(number), m_acceptTime(GetAppTime()), m_limits(limits), m_peerText(PeerAddressOf(socket)),
      m_lastMessageTime(m_acceptTime) {
    SetMaxPayloadBytes(limits.maxPayloadBytes);
    SetHandshakeInfo(handshakeInfo);
    m_sender = std::make_unique<Dispatcher>(fmt::format("connection {} sender", number), Dispatcher::kThread);
    m_sender->RunThread({}, {}, {});
    Start();
}

ClientConnection::~ClientConnection() {
    // Tasks still queued are dropped quietly.
    m_droppedReported.store(true);
    m_connected.store(false);
    CloseOutbox();
    if (m_sender) {
        m_sender->Stop(false);
        m_sender->Join();
    }
    {
        std::lock_guard lock(m_outboxMutex);
        m_outbox.clear();
    }
    m_completions.clear();
    m_sender.reset();
    NET_DestroyStreamSocket(m_socket);
}

void ClientConnection::QueueMsg(NetMsgType type, MessagePriority priority, XFile&& payload, Completion completion) {
    const std::uint64_t size = payload.Size();
    const std::uint64_t backlog = m_unframedBytes.load() + [&] {
        std::lock_guard lock(m_outboxMutex);
        return m_queuedBytes;
    }();
    if (backlog + size > m_limits.maxSendBacklogBytes && m_connected.load()) {
        // A client that stops reading would otherwise make the server hold every
        // message sent to it; the receiving thread drops the client instead.
        if (!m_backlogReported.exchange(true)) {
            YQ_LOG_WARN("Server '{}': {} holds {} bytes unsent, above the limit of {} bytes; "
                        "disconnecting it",
                        GetName(), GetPeerName(), backlog + size, m_limits.maxSendBacklogBytes);
            m_backlogOverflow.store(true);
            m_owner->WakeUp();
        }
        return;
    }
    auto holder = std::make_shared<XFile>(std::move(payload));
    auto done = std::make_shared<Completion>(std::move(completion));
    const double time = GetAppTime();
    if (type == NetMsgType::PingRequest)
        priority = kProtocolPriority;
    m_unframedBytes.fetch_add(size);
    m_unframedCount.fetch_add(1);
    // The task holds no reference: the connection's destructor runs the tasks
    // still queued and joins the sender thread before anything else goes.
    m_sender->RunAsync(
        "ClientConnection::QueueMsg",
        [this, type, time, holder, done, size] {
            SendTask(type, time, *holder, *done);
            m_unframedBytes.fetch_sub(size);
            m_unframedCount.fetch_sub(1);
        },
        priority);
}

void ClientConnection::SendTask(NetMsgType type, double time, XFile& payload, Completion& completion) {
    if (!m_connected.load()) {
        // One line per connection: a client dropped with a long queue would
        // otherwise log every message it still had coming.
        if (!m_droppedReported.exchange(true))
            YQ_LOG_WARN("Server '{}': trying to send a message to disconnected {}", GetName(), GetPeerName());
        return;
    }
    if (type == NetMsgType::PingRequest) {
        if (payload.Size()) {
            YQ_LOG_WARN("unexpected PingRequest data, discarded");
            payload.Clear();
        }
        payload.Save(GetAppTime());
    }
    OutboxEntry entry;
    WriteMessage(type, time, payload, GetKey(), entry.bytes);
    entry.completion = std::move(completion);
    {
        std::lock_guard lock(m_outboxMutex);
        m_queuedBytes += entry.bytes.size();
        m_outbox.push_back(std::move(entry));
    }
    m_owner->WakeUp();
    std::unique_lock lock(m_outboxMutex);
    m_outboxSpace.wait(lock, [&] { return m_closing || m_queuedBytes < kOutboxLimit; });
}

bool ClientConnection::FailSend(const char* what) {
    YQ_LOG_WARN("Server '{}': failed to send a message to {}: {}", GetName(), GetPeerName(), what);
    m_connected.store(false);
    m_completions.clear();
    CloseOutbox();
    return false;
}

bool ClientConnection::FlushOutbox() {
    if (!m_connected.load())
        return false;
    int pending = NET_GetStreamSocketPendingWrites(m_socket);
    if (pending < 0)
        return FailSend(NET_GetError());
    bool took = false;
    bool failed = false;
    std::string error;
    while (pending < static_cast<int>(kOutboxLimit)) {
        OutboxEntry entry;
        {
            std::lock_guard lock(m_outboxMutex);
            if (m_outbox.empty())
                break;
            entry = std::move(m_outbox.front());
            m_outbox.pop_front();
            m_queuedBytes -= entry.bytes.size();
        }
        took = true;
        if (!NET_WriteToStreamSocket(m_socket, entry.bytes.data(), static_cast<int>(entry.bytes.size()))) {
            failed = true;
            error = NET_GetError();
            break;
        }
        if (entry.completion)
            m_completions.push_back(std::move(entry.completion));
        pending = NET_GetStreamSocketPendingWrites(m_socket);
        if (pending < 0) {
            failed = true;
            error = NET_GetError();
            break;
        }
    }
    if (took)
        m_outboxSpace.notify_all();
    if (failed)
        return FailSend(error.c_str());
    if (pending == 0 && !m_completions.empty()) {
        std::vector<Completion> run = std::move(m_completions);
        m_completions.clear();
        for (Completion& c : run)
            c();
    }
    std::lock_guard lock(m_outboxMutex);
    return !m_outbox.empty() || !m_completions.empty();
}

bool ClientConnection::ReadAvailable() {
    if (m_receivingStopped)
        return false;
    const std::size_t held = m_receiveBuffer.size();
    m_receiveBuffer.resize(held + kReadStep);
    const int n = NET_ReadFromStreamSocket(m_socket, m_receiveBuffer.data() + held, kReadStep);
    if (n == 0) {
        m_receiveBuffer.resize(held);
        return false;
    }
    if (n < 0) {
        m_receiveBuffer.resize(held);
        // One loss is enough: the connection leaves through it, and a second read
        // of the dead socket would only repeat it.
        m_receivingStopped = true;
        if (!held)
            YQ_LOG_INFO("Server '{}': {} closed the connection: {}", GetName(), GetPeerName(), NET_GetError());
        else
            YQ_LOG_WARN("Server '{}': {} closed the connection in the middle of a message "
                        "({} bytes held): {}",
                        GetName(), GetPeerName(), held, NET_GetError());
        ConnectionLost();
        return false;
    }
    m_receiveBuffer.resize(held + static_cast<std::size_t>(n));
    std::uint16_t code = 0;
    const std::uint64_t before = GetReceivedCount();
    if (ConsumeMessages(code, GetKey(), m_receiveBuffer, GetClientId())) {
        const double now = GetAppTime();
        if (GetReceivedCount() != before) {
            m_lastMessageTime = now;
            m_probed = false;
            // What is left began in this read.
            m_partialStart = m_receiveBuffer.empty() ? -1.0 : now;
        } else if (m_partialStart < 0.0) {
            m_partialStart = now;
        }
        return true;
    }
    std::string text = TakeLastError();
    if (text.empty())
        text = std::string(GetStatusMessageText(code));
    YQ_LOG_WARN("Server '{}': framing error from {}: {}; no longer reading from it", GetName(), GetPeerName(),
                text);
    m_receivingStopped = true;
    m_receiveBuffer.clear();
    m_receiveBuffer.shrink_to_fit();
    OnError(text, code);
    return false;
}

void ClientConnection::OnError(const std::string& text, std::uint16_t code) {
    YQ_LOG_WARN("Server '{}': dropping {}: status {}, {}", GetName(), GetPeerName(), code,
                text.empty() ? "message in a phase that takes none" : text);
    if (!text.empty()) {
        YQ_LOG_INFO("Sending error status message to {} : '{}'", GetPeerName(), text);
        QueueMsg(NetMsgType::Status, kProtocolPriority, MakeStatusPayload(0, code, text), {});
    }
    m_owner->RemoveClient(*this, text);
}

void ClientConnection::SetClientId(std::uint64_t id) {
    if (m_clientId.load() != kNoClientId)
        YQ_LOG_ERROR("client id assigned twice");
    m_clientId.store(id);
}

void ClientConnection::SetToBeRemoved() {
    if (m_toBeRemoved.exchange(true))
        YQ_LOG_ERROR("unexpected");
}

std::uint64_t ClientConnection::GetSendQueueSize() const {
    std::size_t entries;
    {
        std::lock_guard lock(m_outboxMutex);
        entries = m_outbox.size();
    }
    return entries + (m_sender ? m_sender->GetQueuedCount() : 0);
}

bool ClientConnection::HasUnsent() const {
    if (!m_connected.load())
        return false;
    if (m_unframedCount.load() > 0 || !m_completions.empty())
        return true;
    {
        std::lock_guard lock(m_outboxMutex);
        if (!m_outbox.empty())
            return true;
    }
    return NET_GetStreamSocketPendingWrites(m_socket) > 0;
}

double ClientConnection::WatchPace(double now, std::string& reason) {
    if (m_partialStart >= 0.0) {
        // The average rate since the message's first byte falls below the floor
        // at start + held / rate; it is judged no earlier than the grace time.
        const double held = static_cast<double>(m_receiveBuffer.size());
        const double due = m_partialStart + std::max(m_limits.slowMessageSeconds,
                                                     held / std::max(m_limits.minMessageBytesPerSecond, 1e-9));
        if (now < due)
            return due;
        const double seconds = now - m_partialStart;
        reason = fmt::format("sent {} bytes of a message in {:.1f} s, below {} bytes/s", m_receiveBuffer.size(),
                             seconds, m_limits.minMessageBytesPerSecond);
        return now;
    }
    const double due = m_lastMessageTime + m_limits.idleTimeoutSeconds;
    if (now >= due) {
        reason = fmt::format("completed no message within {} s", m_limits.idleTimeoutSeconds);
        return now;
    }
    const double probeAt = m_lastMessageTime + m_limits.idleTimeoutSeconds / 2.0;
    if (m_probed)
        return due;
    if (now < probeAt)
        return probeAt;
    // A live client answers a ping whatever its application is doing.
    m_probed = true;
    SendMsg(NetMsgType::PingRequest, kProtocolPriority, XFile());
    return due;
}

void ClientConnection::CloseOutbox() {
    {
        std::lock_guard lock(m_outboxMutex);
        m_closing = true;
    }
    m_outboxSpace.notify_all();
}

std::string ClientConnection::GetPeerName() const {
    // Before its handshake a peer has no client id: its connection number and address
    // are what tell it apart in the log.
    const std::uint64_t id = GetClientId();
    if (id == kNoClientId)
        return fmt::format("connection #{} from {}", m_number, m_peerText);
    return fmt::format("client {} (connection #{} from {})", id, m_number, m_peerText);
}

std::string ClientConnection::DescribePeer(std::uint64_t peer) const {
    if (peer == kNoClientId)
        return fmt::format("a peer that has no client id yet ({})", m_peerText);
    return Protocol::DescribePeer(peer);
}

void ClientConnection::OnConnectionLost() { m_owner->OnClientConnectionLost(*this); }
void ClientConnection::OnReadyToSend() { m_owner->OnClientConnect(*this); }
void ClientConnection::OnMessage(NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload) {
    m_owner->OnMessage(GetClientId(), type, stamps, payload);
}
void ClientConnection::OnWaitingForClientAcknowledgment() {
    m_owner->OnWaitingForClientAcknowledgment(GetClientId(), GetTicket());
}
bool ClientConnection::OnClientHandshake() { return m_owner->OnClientHandshake(*this); }

} // namespace yq::network
