/*
 * Accepts the clients of one named stream and reads from them on a single receiving thread, which
 * waits on the listener, a wake-up socket and the clients' sockets at once. A connection starts in
 * m_pending, which belongs to that thread, moves to m_clients once connected, and on removal stays
 * in m_leaving briefly so its last status can go out. m_clientsMutex guards m_clients, because the
 * owner's calls reach it from other threads. Work posted from elsewhere needs WakeUp, since the
 * wait may have no time limit. TcpServer::Create therefore builds the wake-up pair before it
 * starts the receiving thread.
 */
#include "Network/Stream/TcpServer.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/Thread.h"
#include "Core/YQType.h"
#include "Network/Stream/ClientIdRegistry.h"
#include "Network/Stream/LoopbackPeers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace yq::network {

namespace {

// Caps the read rounds of one pass, so clients that keep sending cannot hold off accepting,
// time-outs and flushing.
constexpr int kMaxSweeps = 64;

// At most one line per 15 s from one log site; the first always goes out.
class RateLimit {
public:
    // After a line at 3.0 the next can go out from 18.0 on. If several threads get past the check
    // together, the exchange lets one through and the others get false.
    bool Allow() {
        const double now = GetAppTime();
        double last = m_last.load();
        if (now - last < 15.0)
            return false;
        return m_last.compare_exchange_strong(last, now);
    }

private:
    std::atomic<double> m_last{-15.0};
};

bool IsLoopbackText(const std::string& text) {
    // Covers the IPv4 loopback address, plain and IPv6-mapped, and the IPv6 one; other addresses
    // in 127.x do not match.
    return text == "127.0.0.1" || text == "::1" || text == "::ffff:127.0.0.1";
}

} // namespace

void RegisterStreamEnums() {
    using S = IKqServer::StateSignal;
    YQTypeRegEnum(1200, "ClientConnectionRefused", S::ClientConnectionRefused, "ClientConnectionLost",
                  S::ClientConnectionLost, "WaitingForClientAcknowledgment", S::WaitingForClientAcknowledgment,
                  "ClientConnected", S::ClientConnected);
}

void IKqServer::DisconnectAllClients(const std::string& reason) {
    std::vector<std::uint64_t> ids;
    // The ids are copied first because DisconnectClient works on the client table itself; a client
    // that has gone by then is ignored there.
    GetClientIds(ids);
    for (std::uint64_t id : ids)
        DisconnectClient(id, reason, {});
}

TcpServer::TcpServer(const std::string& name, std::uint32_t version, bool trustWithoutTicket,
                     std::uint32_t maxClients, std::uint32_t extraClients, const ServerOptions& options)
    : m_name(name), m_version(version), m_trustWithoutTicket(trustWithoutTicket), m_maxClients(maxClients),
      m_extraClients(extraClients), m_options(options) {}

std::unique_ptr<IKqServer> TcpServer::Create(const std::string& name, std::uint32_t version, std::uint16_t basePort,
                                             bool trustWithoutTicket,
                                             std::pair<std::uint32_t, std::int32_t> clientLimits,
                                             const HookUp& hookUp, bool tryNextPorts, std::uint16_t* chosenPort,
                                             const ServerOptions& options) {
    // Limits of {0, -1} become 1 client and 16 extra places, 17 connections in all.
    const std::uint32_t maxClients = clientLimits.first == 0 ? 1 : clientLimits.first;
    const std::uint32_t extraClients = clientLimits.second < 0 ? 16u : static_cast<std::uint32_t>(clientLimits.second);
    std::unique_ptr<TcpServer> server(
        new TcpServer(name, version, trustWithoutTicket, maxClients, extraClients, options));
    // The owner's handlers are in place before the port opens, so no signal is missed.
    if (hookUp)
        hookUp(server.get(), server->m_stateSignal, server->m_messageSignal);
    YQ_LOG_INFO("Creating Server socket on port {}{} with max {} connections + {} extra", basePort,
                tryNextPorts ? " (will try the next ports if it's taken)" : "", maxClients, extraClients);
    NET_Init();

    NET_Address* bindAddress = nullptr;
    if (!options.bindAddress.empty()) {
        bindAddress = NET_ResolveHostname(options.bindAddress.c_str());
        if (!bindAddress) {
            YQ_LOG_WARN("TcpServer: failed to resolve the bind address '{}': {}", options.bindAddress,
                        NET_GetError());
            return nullptr;
        }
    }
    const int attempts = tryNextPorts ? 100 : 1;
    std::string lastError;
    for (int i = 0; i < attempts && !server->m_listener; ++i) {
        // From base port 30000 the attempts go 30000, 30050, 30100 and so on up to 34950, and stop
        // at the first that binds.
        const auto port = static_cast<std::uint16_t>(basePort + 50 * i);
        server->m_listener = NET_CreateServer(bindAddress, port);
        if (!server->m_listener) {
            lastError = NET_GetError();
            YQ_LOG_WARN("TcpServer: failed to bind the listening socket on port {}: {}", port, lastError);
        }
    }
    // Released after the loop, as each attempt uses the same address.
    NET_UnrefAddress(bindAddress);
    if (!server->m_listener) {
        YQ_LOG_WARN("TcpServer: failed to create the listening socket after {} attempt(s): {}", attempts, lastError);
        return nullptr;
    }
    // Read back from the listener, since a later attempt than the first may have succeeded.
    server->m_port = NET_GetServerPort(server->m_listener);
    if (chosenPort)
        *chosenPort = server->m_port;
    YQ_LOG_INFO("TcpServer '{}' listening on port {}", name, server->m_port);

    // The pair is built while no other thread accepts on the listener; afterwards Receive needs
    // m_wakeReceiver for its wait.
    if (!server->BuildWakeupPair())
        return nullptr;
    server->StartReceiving();
    return server;
}

// Connects the server to its own listening port, so that a byte written to m_wakeSender ends the
// wait in Receive. A helper thread connects while this one accepts, and strangers that arrive
// meanwhile are turned away. The helper uses locals of this function by reference, so it has to be
// joined before the function returns.
bool TcpServer::BuildWakeupPair() {
    std::atomic<bool> failed{false};
    // The loopback goes to the listening address when the server is bound to
    // one, else to 127.0.0.1.
    const std::string target = m_options.bindAddress.empty() ? std::string("127.0.0.1") : m_options.bindAddress;
    std::string setupError;
    // The sender's own port: the accepted peer coming from it is the pair's other end.
    // An address text alone cannot tell it from another local program connecting to the
    // new port at the same moment (one retrying against a restarted server).
    std::atomic<std::uint16_t> senderPort{0};
    Thread setup("TcpServerLoopbackSetup", [&] {
        NET_Address* address = NET_ResolveHostname(target.c_str());
        if (!address || NET_WaitUntilResolved(address, 5000) != 1) {
            YQ_LOG_WARN("TcpServer: failed to resolve localhost for the wakeup loopback: {}", NET_GetError());
            NET_UnrefAddress(address);
            failed.store(true);
            return;
        }
        NET_StreamSocket* socket = NET_CreateClient(address, m_port);
        NET_UnrefAddress(address);
        if (socket)
            senderPort.store(NET_GetStreamSocketLocalPort(socket));
        if (!socket || NET_WaitUntilConnected(socket, 5000) != 1) {
            // The text is written before the flag is set; the accepting side reads it after seeing
            // the flag or after joining the helper.
            setupError = NET_GetError();
            NET_DestroyStreamSocket(socket);
            socket = nullptr;
            failed.store(true);
        }
        NET_DestroyStreamSocket(m_wakeSender);
        m_wakeSender = socket;
    });

    // Loopback peers accepted before the sender's port is known wait here (a few at most).
    constexpr std::size_t kMaxWaitingPeers = 16;
    std::vector<NET_StreamSocket*> waiting;
    auto discard = [](NET_StreamSocket* socket, const std::string& peerText) {
        YQ_LOG_WARN("TcpServer: address {} attempted to connect while constructing loopback; attempt discarded",
                    peerText.empty() ? "<unknown>" : peerText);
        NET_DestroyStreamSocket(socket);
    };
    // Settles an accepted socket in one of three ways: kept as m_wakeReceiver, held in waiting
    // while the sender's port is unknown, or discarded. With sender port 51000, a local peer on
    // 51000 is kept and one on 51001 is discarded.
    auto take = [&](NET_StreamSocket* socket, const std::string& peerText) {
        if (!(IsLoopbackText(peerText) || peerText == target)) {
            discard(socket, peerText);
            return;
        }
        const std::uint16_t own = senderPort.load();
        if (own == 0) {
            if (waiting.size() < kMaxWaitingPeers)
                waiting.push_back(socket);
            else
                discard(socket, peerText);
            return;
        }
        if (NET_GetStreamSocketPeerPort(socket) == own && !m_wakeReceiver)
            m_wakeReceiver = socket;
        else
            discard(socket, peerText);
    };
    auto fail = [&](const std::string& text) {
        YQ_LOG_WARN("{}", text);
        // The helper may still be in one of its 5 s waits, so this can block for some seconds.
        if (setup.IsJoinable())
            setup.Join();
        for (NET_StreamSocket* socket : waiting)
            NET_DestroyStreamSocket(socket);
        return false;
    };
    int timeouts = 0;
    while (!m_wakeReceiver) {
        if (!waiting.empty() && senderPort.load() != 0) {
            std::vector<NET_StreamSocket*> held;
            // Swapped out, so waiting is empty again and the next wait on the listener is the long
            // one. These sockets have passed the address check already, so target stands in for
            // their text.
            held.swap(waiting);
            for (NET_StreamSocket* socket : held)
                take(socket, target);
            if (m_wakeReceiver)
                break;
        }
        if (failed.load())
            return fail(fmt::format("TcpServer: the wakeup loopback connect failed: {}", setupError));
        NET_Pollable* item = NET_AsPollable(m_listener);
        // While peers wait for the sender's port, the wait is short: the port comes from
        // the setup thread, not from the listener.
        const int rc = NET_WaitUntilInputAvailable(&item, 1, waiting.empty() ? 1000 : 5);
        if (rc < 0)
            return fail(fmt::format("TcpServer: error while waiting for the wakeup loopback connection: {}",
                                    NET_GetError()));
        if (rc == 0) {
            // Ten waits of 1000 ms without a connection, about 10 s, are the limit; the short
            // waits do not count.
            if (waiting.empty() && ++timeouts >= 10)
                return fail("TcpServer: timed out waiting for the wakeup loopback connection");
            continue;
        }
        NET_StreamSocket* socket = nullptr;
        if (!NET_AcceptClient(m_listener, &socket))
            return fail(fmt::format("TcpServer: accept failed while constructing loopback: {}", NET_GetError()));
        if (!socket)
            continue;
        NET_Address* peer = NET_GetStreamSocketAddress(socket);
        if (!peer) {
            NET_DestroyStreamSocket(socket);
            continue;
        }
        const char* text = NET_GetAddressString(peer);
        const std::string peerText = text ? text : "";
        NET_UnrefAddress(peer);
        take(socket, peerText);
    }
    for (NET_StreamSocket* socket : waiting)
        discard(socket, target);
    if (setup.IsJoinable())
        setup.Join();
    // Accepting can succeed and the helper still fail, for example when its wait for the
    // connection runs out, so both ends are checked after the join.
    if (!m_wakeReceiver || !m_wakeSender) {
        YQ_LOG_WARN("TcpServer: Failed to create a wakeup loopback connection: {}", setupError);
        return false;
    }
    return true;
}

TcpServer::~TcpServer() {
    if (m_dispatcher) {
        // Stop comes before WakeUp: the thread may be in a wait without limit, and once woken it
        // must find the stop request.
        m_dispatcher->Stop(false);
        WakeUp();
        m_dispatcher->Join();
    }
    {
        std::lock_guard lock(m_clientsMutex);
        m_clients.clear();
    }
    // These need no lock once the receiving thread has been joined. The snapshot holds references
    // too, so a connection may live until it is cleared.
    m_pending.clear();
    m_snapshot.clear();
    m_leaving.clear();
    // Goes after the connections, because the callback that DisconnectClient hands them uses the
    // dispatcher and the wake-up sender.
    m_dispatcher.reset();
    NET_DestroyStreamSocket(m_wakeSender);
    NET_DestroyStreamSocket(m_wakeReceiver);
    NET_DestroyServer(m_listener);
}

bool TcpServer::IsReceivingThread() const { return Thread::GetCurrentThreadId() == m_receivingThreadId.load(); }

// ---- the owner's interface -------------------------------------------------------------

std::shared_ptr<ClientConnection> TcpServer::GetClientConnection(std::uint64_t clientId) {
    // Being static, the limit of one line per 15 s is shared by the servers of the process.
    static RateLimit limit;
    std::lock_guard lock(m_clientsMutex);
    auto it = m_clients.find(clientId);
    if (it == m_clients.end())
        return nullptr;
    if (it->second->IsToBeRemoved()) {
        if (limit.Allow())
            YQ_LOG_WARN("Server '{}': sending a message to client={} which is going to be removed, discarding",
                        m_name, clientId);
        return nullptr;
    }
    // The returned reference keeps the connection alive after the lock is released, even if the
    // receiving thread removes it meanwhile.
    return it->second;
}

bool TcpServer::SendMsg(std::uint64_t clientId, NetMsgType type, MessagePriority priority, XFile&& payload) {
    std::shared_ptr<ClientConnection> c = GetClientConnection(clientId);
    if (!c)
        return false;
    // The result true means queued, not delivered.
    c->QueueMsg(type, priority, std::move(payload), {});
    return true;
}

// Works in three steps: the client is marked, a last status is queued, and the callback given with
// the status posts the removal to the receiving thread, where done runs after it. For an unknown
// client, or one already marked, nothing happens and done is not called.
void TcpServer::DisconnectClient(std::uint64_t clientId, const std::string& reason, DisconnectDone done) {
    if (IsReceivingThread())
        YQ_LOG_ERROR("can't be called on receiving thread");
    auto start = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    std::lock_guard lock(m_clientsMutex);
    auto it = m_clients.find(clientId);
    if (it == m_clients.end() || it->second->IsToBeRemoved())
        return;
    // From here on SendMsg, GetClientIds and OnMessage leave the client out, and a second
    // disconnect returns early.
    it->second->SetToBeRemoved();
    auto finish = [this, clientId, reason, start, done = std::move(done)] {
        // Removal touches m_pending and m_leaving, which have no lock, so it is left to the
        // receiving thread.
        m_dispatcher->RunAsync("remove client", [this, clientId, reason, start, done] {
            RemoveClient(clientId, reason);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - *start).count();
            if (seconds > m_options.slowDisconnectSeconds)
                YQ_LOG_WARN("it took {}s to disconnect client {}, probably broken connection", seconds, clientId);
            else
                YQ_LOG_INFO("it took {}s to disconnect client {}", seconds, clientId);
            if (done)
                done(this, clientId);
        });
        // Without this the task could sit until some socket gets input.
        WakeUp();
    };
    it->second->QueueMsg(NetMsgType::Status, kProtocolPriority,
                         MakeStatusPayload(0, status::Disconnected, reason.empty() ? "reason not provided" : reason),
                         std::move(finish));
}

std::uint32_t TcpServer::GetClientCount() {
    std::lock_guard lock(m_clientsMutex);
    // Clients marked for removal still count and pending ones do not, so this can exceed the
    // number of ids from GetClientIds.
    return static_cast<std::uint32_t>(m_clients.size());
}

void TcpServer::GetClientIds(std::vector<std::uint64_t>& ids) {
    static RateLimit limit;
    std::lock_guard lock(m_clientsMutex);
    for (auto& [id, c] : m_clients) {
        if (c->IsToBeRemoved()) {
            if (limit.Allow())
                YQ_LOG_WARN("client {} ignored as it's going to be removed", id);
            continue;
        }
        // Ids are appended; what the caller's vector held before stays in it.
        ids.push_back(id);
    }
}

std::string TcpServer::GetClientName(std::uint64_t clientId) {
    std::lock_guard lock(m_clientsMutex);
    auto it = m_clients.find(clientId);
    // An unknown id gives an empty name. A client marked for removal is still answered for, unlike
    // in GetClientConnection.
    return it == m_clients.end() ? std::string() : it->second->GetClientName();
}

std::uint64_t TcpServer::GetSendQueueSize(std::uint64_t clientId) {
    std::lock_guard lock(m_clientsMutex);
    auto it = m_clients.find(clientId);
    return it == m_clients.end() ? 0 : it->second->GetSendQueueSize();
}

// ---- the connections' interface --------------------------------------------------------

bool TcpServer::OnClientHandshake(ClientConnection& connection) {
    if (!m_pending.contains(&connection))
        YQ_LOG_ERROR("handshake from an unknown connection");
    if (connection.GetSession().IsNil())
        YQ_LOG_WARN("TcpServer '{}': client '{}' presented no session guid - its id will not match the id of its "
                    "other stream",
                    m_name, connection.GetClientName());
    const std::int64_t id =
        ClientIdRegistry::Instance().Acquire(connection.GetSession(), m_name, connection.GetTicket());
    // Compared before the cast, while the id is still signed. A refused connection gets no id, so
    // RemoveClient will not release the binding that the other connection holds.
    if (id == ClientIdRegistry::kRefused) {
        YQ_LOG_WARN("TcpServer '{}': refusing connection with session {}, this stream is already bound to it", m_name,
                    connection.GetSession().ToString());
        return false;
    }
    // An assigned id also tells RemoveClient that the registry binding has to be released.
    connection.SetClientId(static_cast<std::uint64_t>(id));
    YQ_LOG_INFO("TcpServer '{}': client session {} is client id {}", m_name, connection.GetSession().ToString(), id);
    return true;
}

void TcpServer::OnWaitingForClientAcknowledgment(std::uint64_t clientId, const std::string& ticket) {
    YQ_LOG_INFO("TcpServer: connection to client {} established, waiting for acknowledgment to consider it "
                "connected",
                clientId);
    // The client is still in m_pending here, so SendMsg does not find it yet and the handshake
    // time-out still applies.
    Emit({clientId, ticket, StateSignal::WaitingForClientAcknowledgment, {}, {}});
}

void TcpServer::OnClientConnect(ClientConnection& connection) {
    const std::uint64_t id = connection.GetClientId();
    if (id == ClientConnection::kNoClientId)
        YQ_LOG_ERROR("a connection without a client id can't be connected");
    YQ_LOG_INFO("TcpServer '{}': client {} successfully connected", m_name, id);
    auto it = m_pending.find(&connection);
    if (it == m_pending.end()) {
        YQ_LOG_ERROR("TcpServer '{}': client {} connected from an unknown connection", m_name, id);
        return;
    }
    // The reference is moved out before the entry is erased; otherwise the erase could destroy the
    // connection that is being handled.
    std::shared_ptr<ClientConnection> c = std::move(it->second);
    m_pending.erase(it);
    {
        std::lock_guard lock(m_clientsMutex);
        m_clients[id] = std::move(c);
    }
    // Emitted last and without the lock, so a handler that sends to the client at once finds it in
    // m_clients and can take the mutex.
    Emit({id, connection.GetTicket(), StateSignal::ClientConnected, {}, {}});
}

void TcpServer::OnClientConnectionLost(ClientConnection& connection) { RemoveClient(connection, "connection lost"); }

// Ends a connection from either table: a pending one is reported as refused, a connected one as
// lost. The registry binding is released if there was an id, and KeepUntilSent holds a reference,
// so the connection outlives its erased table entry.
void TcpServer::RemoveClient(ClientConnection& connection, const std::string& reason) {
    if (!IsReceivingThread())
        YQ_LOG_ERROR("must be called on receiving thread");
    const std::uint64_t id = connection.GetClientId();
    auto pending = m_pending.find(&connection);
    if (pending != m_pending.end()) {
        // The peer's name is filled in only when there is no id to report.
        ServerState state{id, connection.GetTicket(), StateSignal::ClientConnectionRefused, {},
                          id == ClientConnection::kNoClientId ? connection.GetPeerName() : std::string()};
        if (id != ClientConnection::kNoClientId)
            ClientIdRegistry::Instance().Release(connection.GetSession(), m_name);
        KeepUntilSent(pending->second);
        m_pending.erase(pending);
        Emit(state);
        return;
    }
    if (id == ClientConnection::kNoClientId) {
        YQ_LOG_ERROR("TcpServer '{}': removing an unknown connection", m_name);
        return;
    }
    ServerState state;
    {
        std::lock_guard lock(m_clientsMutex);
        auto it = m_clients.find(id);
        // A second removal finds nothing and returns. Comparing the object as well keeps a late
        // removal from taking out another connection that now has the same id.
        if (it == m_clients.end() || it->second.get() != &connection)
            return;
        state = {id, connection.GetTicket(), StateSignal::ClientConnectionLost, reason, {}};
        ClientIdRegistry::Instance().Release(connection.GetSession(), m_name);
        KeepUntilSent(it->second);
        m_clients.erase(it);
    }
    // The state was filled under the lock and is emitted after it, so a handler can call back into
    // the server.
    Emit(state);
}

void TcpServer::KeepUntilSent(const std::shared_ptr<ClientConnection>& connection) {
    // Without this a refused client would mostly never see the status that tells
    // it why: the connection would go with the pass that removed it, before its
    // sender thread had framed the status.
    constexpr double kFarewellSeconds = 2.0;
    connection->StopReceiving();
    // A connection removed at 100.0 goes once its output is out, or else in the first pass from
    // 102.0 on.
    m_leaving.emplace_back(connection, GetAppTime() + kFarewellSeconds);
}

void TcpServer::FlushLeaving() {
    const double now = GetAppTime();
    std::erase_if(m_leaving, [&](auto& entry) {
        // Flushing comes before the question, so an entry whose last bytes go out now is freed in
        // this same pass.
        entry.first->FlushOutbox();
        return !entry.first->HasUnsent() || now >= entry.second;
    });
}

void TcpServer::RemoveClient(std::uint64_t clientId, const std::string& reason) {
    if (!IsReceivingThread())
        YQ_LOG_ERROR("must be called on receiving thread");
    std::shared_ptr<ClientConnection> c;
    {
        std::lock_guard lock(m_clientsMutex);
        auto it = m_clients.find(clientId);
        // Copied out and the lock released, because the other overload takes m_clientsMutex
        // itself. A client already gone is ignored.
        if (it != m_clients.end())
            c = it->second;
    }
    if (c)
        RemoveClient(*c, reason);
}

void TcpServer::OnMessage(std::uint64_t clientId, NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload) {
    static RateLimit limit;
    {
        // The lock covers the lookup alone, so a handler can call SendMsg from within the signal.
        std::lock_guard lock(m_clientsMutex);
        auto it = m_clients.find(clientId);
        if (it != m_clients.end() && it->second->IsToBeRemoved()) {
            if (limit.Allow())
                YQ_LOG_WARN("Server '{}': receiving a message from client={} which is going to be removed, discarding",
                            m_name, clientId);
            return;
        }
    }
    m_messageSignal(clientId, type, stamps, payload);
}

// ---- the receiving thread --------------------------------------------------------------

void TcpServer::StartReceiving() {
    m_dispatcher = std::make_unique<Dispatcher>("server", Dispatcher::kThread);
    m_dispatcher->RunThread(
        [this] {
            // Stored before the first pass, so IsReceivingThread already answers correctly in the
            // callbacks of that pass.
            m_receivingThreadId.store(Thread::GetCurrentThreadId());
            return true;
        },
        [](bool) {}, [this](Dispatcher&) { Receive(); });
}

void TcpServer::Receive() {
    // The snapshot's references keep connections alive through the pass, even when one is removed
    // midway. m_pending is read without a lock because it belongs to this thread.
    m_snapshot.clear();
    {
        std::lock_guard lock(m_clientsMutex);
        for (auto& [id, c] : m_clients)
            m_snapshot.push_back(c);
    }
    for (auto& [key, c] : m_pending)
        m_snapshot.push_back(c);

    m_socketList.clear();
    m_socketList.push_back(NET_AsPollable(m_listener));
    m_socketList.push_back(NET_AsPollable(m_wakeReceiver));
    for (auto& c : m_snapshot)
        m_socketList.push_back(NET_AsPollable(c->GetSocket()));

    // Pending connections have a deadline: wake for the earliest one.
    const double now = GetAppTime();
    // A negative timeout means no limit. Unsent output is retried every 2 ms, since the wait
    // watches for input alone.
    double timeout = m_outboxesPending || !m_leaving.empty() ? 0.002 : -1.0;
    for (auto& [key, c] : m_pending) {
        // With a limit of 10 s, a connection accepted 7.5 s ago has 2.5 s left; an overdue one
        // gives 0 and the wait returns at once.
        const double left = std::max(0.0, c->GetAcceptTime() + m_options.limits.handshakeTimeoutSeconds - now);
        if (timeout < 0.0 || left < timeout)
            timeout = left;
    }
    if (m_nextPaceCheck >= 0.0) {
        const double left = std::max(0.0, m_nextPaceCheck - now);
        if (timeout < 0.0 || left < timeout)
            timeout = left;
    }
    // Rounded up, because 0.4 ms left would otherwise become 0 and the thread would spin until the
    // deadline.
    const int timeoutMs = timeout < 0.0 ? -1 : static_cast<int>(std::ceil(timeout * 1000.0));
    if (NET_WaitUntilInputAvailable(m_socketList.data(), static_cast<int>(m_socketList.size()), timeoutMs) < 0) {
        YQ_LOG_WARN("TcpServer: NET_WaitUntilInputAvailable failed: {}", NET_GetError());
        return;
    }

    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        bool again = false;
        // Each round reads once from each connection, so a busy client does not starve the others.
        // The call stands before the ||, or it would be skipped as soon as again is true.
        for (auto& c : m_snapshot)
            again = c->ReadAvailable() || again;
        if (!again)
            break;
    }
    // Dropping comes before accepting, so freed places can be taken in the same pass.
    DropStalledConnections(GetAppTime());
    AcceptNewClients();
    // The wake-up is consumed before the flush: output queued up to here is seen below, and a
    // later WakeUp leaves a byte for the next pass.
    ConsumeWakeup();

    m_outboxesPending = false;
    // As with reading, the call stands first so that no connection is skipped. Output left over
    // makes the next wait the 2 ms one.
    for (auto& c : m_snapshot)
        m_outboxesPending = c->FlushOutbox() || m_outboxesPending;
    FlushLeaving();
}

// Drops pending connections past the handshake limit, connections whose backlog overflowed and
// connected clients that WatchPace finds too slow. Where a loop walks m_pending or m_clients the
// candidates are gathered first, because RemoveClient erases from these tables.
void TcpServer::DropStalledConnections(double now) {
    // Sockets that never finish their handshake would otherwise hold places in
    // the pending table (and count against the limits) for ever.
    std::vector<ClientConnection*> late;
    for (auto& [key, c] : m_pending)
        if (now - c->GetAcceptTime() >= m_options.limits.handshakeTimeoutSeconds)
            late.push_back(key);
    // Plain pointers are enough here: the snapshot, and m_leaving after the removal, keep the
    // objects alive.
    for (ClientConnection* c : late) {
        YQ_LOG_WARN("TcpServer '{}': connection #{} ({}) did not complete its handshake within {} s, dropping it",
                    m_name, c->GetNumber(), c->GetPeerText(), m_options.limits.handshakeTimeoutSeconds);
        RemoveClient(*c, "handshake timed out");
    }
    // Clients that stopped reading while messages kept coming for them.
    for (auto& c : m_snapshot)
        if (c->TakeBacklogOverflow()) {
            // Unlike for the slow clients below, no status is queued for a client that no longer
            // reads.
            c->CloseOutbox();
            RemoveClient(*c, "send backlog above the limit, the client stopped reading");
        }
    // Connected clients that went silent or trickle would otherwise keep their
    // places for good (a standalone server asks no ticket, so any local process
    // could fill them).
    m_nextPaceCheck = -1.0;
    std::vector<std::pair<std::shared_ptr<ClientConnection>, std::string>> slow;
    {
        std::lock_guard lock(m_clientsMutex);
        for (auto& [id, c] : m_clients) {
            if (c->IsToBeRemoved())
                continue;
            std::string reason;
            // A filled reason condemns the client; otherwise the earliest next check is kept.
            // Checks due at 130.0 and 112.5 leave 112.5, which then limits the wait in Receive.
            const double next = c->WatchPace(now, reason);
            if (!reason.empty())
                slow.emplace_back(c, std::move(reason));
            else if (m_nextPaceCheck < 0.0 || next < m_nextPaceCheck)
                m_nextPaceCheck = next;
        }
    }
    for (auto& [c, reason] : slow) {
        YQ_LOG_WARN("TcpServer '{}': {} {}, dropping it", m_name, c->GetPeerName(),
                    reason);
        // Queued before the removal; KeepUntilSent then gives it up to two seconds to go out.
        c->SendMsg(NetMsgType::Status, kProtocolPriority, MakeStatusPayload(0, status::Disconnected, reason));
        RemoveClient(*c, reason);
    }
}

void TcpServer::AcceptNewClients() {
    // Stays right through the loop, because m_clients gains and loses entries on this thread
    // alone; m_pending grows here and is counted anew for each socket.
    const std::uint32_t clients = GetClientCount();
    for (;;) {
        NET_StreamSocket* socket = nullptr;
        if (!NET_AcceptClient(m_listener, &socket)) {
            YQ_LOG_WARN("TcpServer: accept failed: {}", NET_GetError());
            return;
        }
        if (!socket)
            return;
        const std::uint64_t total = m_pending.size() + clients;
        bool serverFull = false;
        const std::string address = PeerAddressOf(socket);
        // With 4 clients and 16 extra places, totals of 0 to 3 are ordinary, 4 to 19 are accepted
        // with serverFull set, and from 20 on the socket is closed. The sum is made in 64 bits so
        // that it cannot wrap.
        if (total >= static_cast<std::uint64_t>(m_maxClients) + m_extraClients) {
            NET_DestroyStreamSocket(socket);
            YQ_LOG_WARN("TcpServer: silently rejecting a connection attempt: too many clients");
            // No ClientConnection exists yet, so the state carries id 0 and the address in place
            // of a name.
            Emit({0, {}, StateSignal::ClientConnectionRefused, {}, "a connection from " + address});
            continue;
        }
        const std::uint32_t cap = m_options.maxConnectionsPerAddress;
        std::string owner;
        // A cap of 0 switches the limit per address off.
        if (cap != 0) {
            std::uint64_t held = CountPlacesOf(address);
            // Every local peer shares the loopback address: there the places of the
            // process at the other end are what counts, so that one local process
            // cannot keep the other local clients out. Looked up only at the cap, so
            // an ordinary run never walks the process table.
            if (held >= cap && IsLoopbackText(address)) {
                owner = PlaceOwnerOf(socket, address);
                // An owner equal to the address means that the peer's process was not found; the
                // count by address then stands and the connection is refused.
                if (owner != address)
                    held = CountPlacesOfOwner(owner);
            }
            if (held >= cap) {
                NET_DestroyStreamSocket(socket);
                if (owner.empty() || owner == address)
                    YQ_LOG_WARN("TcpServer '{}': refusing a connection from {}: that address holds {} places "
                                "already, at most {} per address",
                                m_name, address, held, cap);
                else
                    YQ_LOG_WARN("TcpServer '{}': refusing a connection from {}: its peer ({}) holds {} places "
                                "already, at most {} per local peer",
                                m_name, address, owner, held, cap);
                Emit({0, {}, StateSignal::ClientConnectionRefused, {}, "a connection from " + address});
                continue;
            }
        }
        if (total >= m_maxClients)
            serverFull = true;
        const std::uint64_t number = m_nextConnection++;
        YQ_LOG_INFO("TcpServer '{}': connection #{} attempting to connect, the client id is assigned on handshake",
                    m_name, number);
        auto c = std::make_shared<ClientConnection>(socket, this, number, m_name, m_version, m_trustWithoutTicket,
                                                    serverFull, m_options.limits, m_handshakeInfo.load());
        // Known only if the cap was reached; otherwise the field stays empty and PlaceOwnerOf
        // fills it when it is needed.
        if (!owner.empty())
            c->SetPlaceOwner(std::move(owner));
        // Taken before c is moved into the table, which leaves c null.
        ClientConnection* key = c.get();
        m_pending.emplace(key, std::move(c));
    }
}

// Finds who is behind the new socket and, along the way, fills in the owner of places at this
// address that have none. Where the lookup gives nothing the address itself is stored, so the
// place is not looked up again.
std::string TcpServer::PlaceOwnerOf(NET_StreamSocket* socket, const std::string& address) {
    // The new socket and every place of the address not looked up yet, in one walk.
    std::vector<ClientConnection*> unknown;
    for (const auto& [key, c] : m_pending)
        if (c->GetPeerText() == address && c->GetPlaceOwner().empty())
            unknown.push_back(c.get());
    // Held through the lookup, so the plain pointers taken from m_clients stay good.
    std::lock_guard lock(m_clientsMutex);
    for (const auto& [id, c] : m_clients)
        if (c->GetPeerText() == address && c->GetPlaceOwner().empty())
            unknown.push_back(c.get());
    std::vector<int> fds;
    fds.reserve(unknown.size() + 1);
    fds.push_back(NET_AsPollable(socket)->fd);
    // A connection without a socket still gets an entry, -1, so the positions in fds and unknown
    // stay in step.
    for (ClientConnection* c : unknown)
        fds.push_back(c->GetSocket() ? NET_AsPollable(c->GetSocket())->fd : -1);
    const std::vector<std::string> owners = LoopbackPeerOwners(fds);
    // Entry 0 belongs to the new socket, so unknown[i] matches owners[i + 1].
    for (std::size_t i = 0; i < unknown.size(); ++i)
        unknown[i]->SetPlaceOwner(owners[i + 1].empty() ? address : owners[i + 1]);
    return owners[0].empty() ? address : owners[0];
}

// Relies on PlaceOwnerOf having run just before: a place whose owner is still empty would not be
// counted.
std::uint64_t TcpServer::CountPlacesOfOwner(const std::string& owner) {
    std::uint64_t held = 0;
    for (const auto& [key, c] : m_pending)
        held += c->GetPlaceOwner() == owner ? 1 : 0;
    std::lock_guard lock(m_clientsMutex);
    for (const auto& [id, c] : m_clients)
        held += c->GetPlaceOwner() == owner ? 1 : 0;
    return held;
}

// Pending and connected clients both hold a place; those in m_leaving do not.
std::uint64_t TcpServer::CountPlacesOf(const std::string& address) {
    std::uint64_t held = 0;
    for (const auto& [key, c] : m_pending)
        held += c->GetPeerText() == address ? 1 : 0;
    std::lock_guard lock(m_clientsMutex);
    for (const auto& [id, c] : m_clients)
        held += c->GetPeerText() == address ? 1 : 0;
    return held;
}

void TcpServer::ConsumeWakeup() {
    char byte;
    // One byte is enough, because WakeUp writes no second one until m_wakeArmed is set again here.
    const int n = NET_ReadFromStreamSocket(m_wakeReceiver, &byte, 1);
    if (n > 0) {
        std::lock_guard lock(m_wakeMutex);
        m_wakeArmed = true;
    } else if (n < 0) {
        YQ_LOG_WARN("TcpServer: wakeup loopback read failed: {}", NET_GetError());
    }
}

// Several calls before the receiving thread wakes are merged: of three, the first writes the byte
// and clears m_wakeArmed, and the other two return.
void TcpServer::WakeUp() {
    std::lock_guard lock(m_wakeMutex);
    if (!m_wakeArmed || !m_wakeSender)
        return;
    // A failed write leaves m_wakeArmed set, so the next call tries again.
    if (NET_WriteToStreamSocket(m_wakeSender, "0", 1))
        m_wakeArmed = false;
    else
        YQ_LOG_WARN("TcpServer: wakeup loopback write failed: {}", NET_GetError());
}

} // namespace yq::network
