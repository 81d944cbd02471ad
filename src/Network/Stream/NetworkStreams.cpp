/*
 * Runs the client end of a named stream and builds a server from a stream's settings. Connect
 * creates a TcpClient whose signals come back through OnClientState and OnMessageClient. State
 * changes are queued under m_mutex and handed to the owner's callback by one deliverer at a time,
 * while received messages go straight to the handler given to Acknowledge. Ordered messages have a
 * path of their own: StoreMessage parks them per channel and TakeNextMessage hands them out by
 * index. Connect and Disconnect both move the connection count and empty that store. Callbacks and
 * handlers run with m_mutex released, so they may call back into the stream.
 */
#include "Network/Stream/NetworkStreams.h"

#include "Core/Misc/UrlRedaction.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

#include <algorithm>

namespace yq::network {

ClientStream::ClientStream(std::string name, const ClientStreamSettings& settings)
    : m_name(std::move(name)), m_host(settings.host), m_port(settings.port), m_version(settings.version),
      m_ticket(settings.ticket), m_autoAck(settings.autoAcknowledge), m_limits(settings.limits) {}

// The client goes first, while the other members still exist. Its slots use m_mutex and m_events,
// which are declared after m_client and would otherwise be destroyed before it.
ClientStream::~ClientStream() { m_client.reset(); }

const char* ClientStream::GetStateName(ClientState state) {
    switch (state) {
    case ClientState::Unknown: return "Unknown";
    case ClientState::Connecting: return "Connecting";
    case ClientState::FailedToConnect: return "FailedToConnect";
    case ClientState::StatusMessage: return "StatusMessage";
    case ClientState::ReadyToAcknowledge: return "ReadyToAcknowledge";
    case ClientState::Connected: return "Connected";
    case ClientState::Disconnected: return "Disconnected";
    }
    return "InvalidState";
}

void ClientStream::Connect(const HookUp& hookUp, ConnectMode mode) {
    // Cleared before the count moves on: an owner that sees the new count sees the new
    // attempt's flags.
    m_opened.store(false);
    m_answered.store(false);
    m_connections.fetch_add(1);
    ClearOrderedStore();
    YQ_LOG_INFO("Connecting stream '{}'", m_name);
    AddressPtr address;
    if (m_byUrl) {
        address = IKqClient::CreateAddress(m_host);
        // A tessary URL can carry a ticket in its query.
        YQ_LOG_INFO("Network stream '{}' url '{}', version: {}", m_name, RedactURLQuery(m_host), m_version);
    } else {
        address = Network::MakeAddress(m_host, m_port);
        YQ_LOG_INFO("Network stream '{}' to address {}:{}, version: {}", m_name, m_host, m_port, m_version);
    }
    // Set before the client is created, as signals can arrive while Create still runs; set later,
    // it would overwrite a state such as ReadyToAcknowledge. No event is queued for it, so the
    // owner's callback does not hear of Connecting.
    SetClientState(ClientState::Connecting);
    if (m_session.IsNil())
        YQ_LOG_WARN("Network stream '{}' connecting without a session guid - the server can't pair it with this "
                    "client's other stream",
                    m_name);
    std::unique_ptr<TcpClient> client;
    if (address) {
        // The lambda holds `hookUp` by reference, so it must have run before Connect returns.
        client = TcpClient::Create(
            m_name, m_version, m_ticket, m_session, m_autoAck, address,
            [this, &hookUp](TcpClient& c, IKqClient::StateSignalType& state, IKqClient::MessageSignalType& messages) {
                // Published before the slots are connected: m_client is still unset during Create,
                // and the handling of Connected reads the client id through this pointer.
                m_hookedClient.store(&c);
                if (hookUp)
                    hookUp(c, state, messages);
                state.connect([this](IKqClient::StateSignal s, const StatusMessage* st) { OnClientState(s, st); });
                messages.connect([this](NetMsgType t, const NetMsgTimestamps& ts, XFile& p) {
                    OnMessageClient(t, ts, p);
                });
            },
            m_limits, mode);
    }
    m_client = std::move(client);
    m_opened.store(m_client != nullptr);
    {
        std::lock_guard lock(m_mutex);
        // Empty when a client exists, the network layer's reason when there was an address but no
        // client, and a fixed text when no address could be made.
        m_openFailure = m_client ? std::string() : address ? Network::LastOpenFailure() : "no address to connect to";
    }
    if (!m_client) {
        // If the hook ran before Create gave up, the pointer would name a client that no longer
        // exists.
        m_hookedClient.store(nullptr);
        ChangeState(ClientState::FailedToConnect, nullptr);
    }
}

std::string ClientStream::GetOpenFailure() const {
    std::lock_guard lock(m_mutex);
    return m_openFailure;
}

// Maps the client's signal to a stream state. A handshake that timed out ends in FailedToConnect,
// just like a connection that could not be opened.
void ClientStream::OnClientState(IKqClient::StateSignal signal, const StatusMessage* status) {
    ClientState state = ClientState::Unknown;
    switch (signal) {
    case IKqClient::StateSignal::ConnectionLost: state = ClientState::Disconnected; break;
    case IKqClient::StateSignal::StatusMessage: state = ClientState::StatusMessage; break;
    case IKqClient::StateSignal::ReadyToAcknowledge: state = ClientState::ReadyToAcknowledge; break;
    case IKqClient::StateSignal::Connected:
        // The id is stored before the state becomes Connected, so whoever sees Connected also
        // finds the id.
        if (IKqClient* c = m_hookedClient.load())
            m_clientId.store(c->GetClientId());
        state = ClientState::Connected;
        break;
    case IKqClient::StateSignal::HandshakeTimedOut: state = ClientState::FailedToConnect; break;
    }
    ChangeState(state, status);
}

// Records a change and queues it for the owner. A status message is queued as an event but leaves
// the current state alone, so GetState still tells how far the connection has come. A status made
// on this side (remote is false) does not count as an answer from the peer.
void ClientStream::ChangeState(ClientState state, const StatusMessage* status) {
    if (state == ClientState::ReadyToAcknowledge || state == ClientState::Connected ||
        (state == ClientState::StatusMessage && status && status->remote))
        m_answered.store(true);
    if (state != ClientState::StatusMessage)
        SetClientState(state);
    else if (status)
        YQ_LOG_INFO("Status message: {}", status->text);
    bool deliver = false;
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({state, status ? std::optional<StatusMessage>(*status) : std::nullopt});
        // One thread delivers at a time, which keeps the events in order. A change raised while
        // delivery runs, even from within the callback, is just queued and picked up by the
        // running loop.
        if (m_stateCallback && !m_delivering) {
            m_delivering = true;
            deliver = true;
        }
    }
    if (deliver)
        DeliverEvents();
}

// Stores the state without queuing an event. The client id is zeroed first, so it does not outlive
// the connection it belongs to.
void ClientStream::SetClientState(ClientState state) {
    if (state != ClientState::Connected)
        m_clientId.store(0);
    m_state.store(state);
    YQ_LOG_INFO("Stream '{}' client state changed to {}", m_name, GetStateName(state));
}

// Must be entered with m_delivering already set by the caller. It takes the queue in batches until
// none is left, and clears the flag under the same lock that found the queue empty. An event
// pushed at that moment is therefore either seen by this loop or starts a new deliverer.
void ClientStream::DeliverEvents() {
    for (;;) {
        StateCallback callback;
        std::vector<Event> events;
        {
            std::lock_guard lock(m_mutex);
            if (!m_stateCallback || m_events.empty()) {
                m_delivering = false;
                return;
            }
            // Copied for each batch, so a replaced callback takes effect from the next batch; the
            // batch in hand still goes to the old one.
            callback = m_stateCallback;
            events = std::move(m_events);
            // A moved-from vector has no guaranteed content, so it is emptied explicitly.
            m_events.clear();
        }
        // The status pointer refers to this local batch and is valid just for the length of the
        // call.
        for (const Event& e : events)
            callback(e.state, e.status ? &*e.status : nullptr);
    }
}

// Events queued while no callback was set are kept, and they are delivered here, on the caller's
// thread, before this returns. An empty callback stops delivery while events go on collecting.
void ClientStream::SetStateCallback(StateCallback callback) {
    bool deliver = false;
    {
        std::lock_guard lock(m_mutex);
        m_stateCallback = std::move(callback);
        if (m_stateCallback && !m_delivering) {
            m_delivering = true;
            deliver = true;
        }
    }
    if (deliver)
        DeliverEvents();
}

bool ClientStream::Acknowledge(XFile&& payload, MessageHandler handler) {
    // Compares by enum order: the values 0 to 3 log the error, and the call goes on either way.
    if (m_state.load() < ClientState::ReadyToAcknowledge)
        YQ_LOG_ERROR("do not ask for client before it's in State::ReadyToAcknowledge state");
    {
        std::lock_guard lock(m_mutex);
        // Installed before the acknowledgment goes out, because messages may arrive right after
        // it.
        m_handler = std::move(handler);
    }
    // The ready state can reach the caller before `Connect` has taken the new client
    // over (its receive thread starts inside `TcpClient::Create`): the hooked client
    // is that same object, so the acknowledgment is not lost to the race.
    IKqClient* client = m_hookedClient.load();
    return client ? client->Acknowledge(std::move(payload)) : false;
}

void ClientStream::OnMessageClient(NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload) {
    MessageHandler handler;
    {
        std::lock_guard lock(m_mutex);
        // The handler is called through a copy, so Disconnect or a new Acknowledge can replace
        // m_handler while the call is running.
        handler = m_handler;
    }
    if (!handler) {
        YQ_LOG_ERROR("No message handler on client");
        return;
    }
    handler(type, stamps, payload);
}

bool ClientStream::SendMsg(NetMsgType type, MessagePriority priority, XFile&& payload) {
    // m_client has no lock of its own, so this must not overlap with a Connect or Disconnect on
    // another thread.
    if (!m_client) {
        YQ_LOG_WARN("ClientStream::SendMsg: attempt to send a message with non existing Client");
        return false;
    }
    if (m_state.load() != ClientState::Connected) {
        YQ_LOG_WARN("ClientStream::SendMsg: attempt to send a message but the Client is not yet connected");
        return false;
    }
    return m_client->SendMsg(type, priority, std::move(payload));
}

// Closes the connection and forgets what it left behind. The owner's state callback stays set but
// is not told, as the state is set directly and the queue is emptied. The count moves even when
// there was no client.
void ClientStream::Disconnect() {
    m_connections.fetch_add(1);
    if (m_client) {
        // Cleared before the client is destroyed, so that a later Acknowledge returns false
        // instead of using it.
        m_hookedClient.store(nullptr);
        m_client->Disconnect();
        m_client.reset();
        SetClientState(ClientState::Disconnected);
    }
    ClearOrderedStore();
    std::lock_guard lock(m_mutex);
    // Done after the client is gone, so events raised during its shutdown are dropped too.
    m_events.clear();
    m_handler = nullptr;
}

void ClientStream::ExpectClose() {
    if (m_client)
        m_client->ExpectClose();
}

// Ends in Unknown. Without a client the Disconnect step is skipped, so queued events and the
// ordered store stay as they are.
void ClientStream::Reset() {
    if (m_client)
        Disconnect();
    SetClientState(ClientState::Unknown);
}

// An empty ticket keeps the one already held.
void ClientStream::SetTicket(const std::string& ticket) {
    if (!ticket.empty())
        m_ticket = ticket;
}

// The returned pointer stays valid after the table lock is released: channels are held by
// unique_ptr, and clearing the store empties them without removing them. With `create` false an
// unknown key gives null.
ClientStream::Channel* ClientStream::FindChannel(std::uint32_t key, bool create) {
    std::lock_guard lock(m_channelsMutex);
    auto it = m_channels.find(key);
    if (it != m_channels.end())
        return it->second.get();
    if (!create)
        return nullptr;
    return m_channels.emplace(key, std::make_unique<Channel>()).first->second.get();
}

bool ClientStream::StoreMessage(StoredMessage&& message, std::uint32_t channel, std::uint32_t index) {
    Channel* c = FindChannel(channel, true);
    std::lock_guard lock(c->mutex);
    // The index is the peer's: one already taken would wait for ever, one far ahead
    // could never be reached, and the waiting set must stay bounded either way.
    const std::uint32_t ahead = index - c->next;
    // A second message for an index still waiting overwrites the first; the set does not grow, so
    // the count limit does not apply to it.
    const bool replaces = c->messages.count(index) != 0;
    // The next index is always kept: it is taken at once and lets the others follow.
    if (ahead >= kMaxStoreAhead || (!replaces && ahead != 0 && c->messages.size() >= kMaxStoreWaiting)) {
        // Warns on refusals 1, 101, 201 and so on, so a peer that keeps sending bad indexes cannot
        // flood the log.
        if (c->refusals++ % 100 == 0)
            YQ_LOG_WARN("Stream '{}': ordered message {} on channel {:#x} dropped ({} waiting, next is {})", m_name,
                        index, channel, c->messages.size(), c->next);
        return false;
    }
    c->messages[index] = std::move(message);
    return true;
}

// Takes at most one message, so callers repeat it until it returns false. With 0 and 2 stored, it
// gives 0 and then false; once 1 arrives, it gives 1 and then 2.
bool ClientStream::TakeNextMessage(StoredMessage& out, std::uint32_t channel) {
    Channel* c = FindChannel(channel, false);
    if (!c)
        return false;
    std::lock_guard lock(c->mutex);
    auto it = c->messages.find(c->next);
    if (it == c->messages.end())
        return false;
    out = std::move(it->second);
    c->messages.erase(it);
    ++c->next;
    return true;
}

void ClientStream::ClearOrderedStore() {
    // The table lock is held while each channel's lock is taken. FindChannel releases the table
    // lock before its callers lock a channel, so the two are not taken in the opposite order.
    std::lock_guard table(m_channelsMutex);
    for (auto& [key, c] : m_channels) {
        std::lock_guard lock(c->mutex);
        c->messages.clear();
        c->next = 0;
    }
}

std::unique_ptr<IKqServer> CreateServerStream(const ServerStreamSettings& settings, std::uint64_t handshakeInfo,
                                              const TcpServer::HookUp& hookUp, std::uint16_t* chosenPort) {
    YQ_LOG_INFO("Creating stream '{}'", settings.name);
    YQ_LOG_INFO("Streaming version '{}'", settings.version);
    // Starts as the requested port and is handed to Create to update. The caller's `chosenPort` is
    // written on success and left alone on failure.
    std::uint16_t port = settings.port;
    // The client limit is raised to at least 2, so settings of 0 or 1 still admit two clients.
    std::unique_ptr<IKqServer> server = TcpServer::Create(
        settings.name, settings.version, settings.port, settings.trustWithoutTicket,
        {std::max<std::uint32_t>(settings.clientLimit, 2), settings.extraConnections}, hookUp,
        settings.tryFurtherPorts, &port, settings.options);
    if (!server)
        return nullptr;
    server->SetHandshakeInfo(handshakeInfo);
    if (chosenPort)
        *chosenPort = port;
    return server;
}

void RegisterClientStreamEnums() {
    using S = ClientStream::ClientState;
    // These names repeat the ones in GetStateName, so a new state has to be added in both places.
    YQTypeRegEnum(1020, "Unknown", S::Unknown, "Connecting", S::Connecting, "FailedToConnect", S::FailedToConnect,
                  "StatusMessage", S::StatusMessage, "ReadyToAcknowledge", S::ReadyToAcknowledge, "Connected",
                  S::Connected, "Disconnected", S::Disconnected);
}

} // namespace yq::network
