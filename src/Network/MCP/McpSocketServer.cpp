#include "Network/MCP/McpSocketServer.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace yq::network {

void EnsureSocketRuntime() {
    static std::once_flag once;
    std::call_once(once, [] {});
}

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "0100007F:DD15" -> address word as the kernel prints it (the in-memory s_addr) and
// the port in host order.
bool ParseTableEndpoint(std::string_view text, std::uint32_t& addr, std::uint16_t& port) {
    const std::size_t colon = text.find(':');
    if (colon != 8 || text.size() != 13)
        return false;
    std::uint32_t a = 0;
    std::uint32_t p = 0;
    const char* b = text.data();
    if (std::from_chars(b, b + 8, a, 16).ptr != b + 8)
        return false;
    if (std::from_chars(b + 9, b + 13, p, 16).ptr != b + 13)
        return false;
    addr = a;
    port = static_cast<std::uint16_t>(p);
    return true;
}

// Splits a line into its first `max` white-space separated fields.
std::size_t SplitFields(std::string_view line, std::string_view* out, std::size_t max) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (n < max) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        out[n++] = line.substr(start, i - start);
    }
    return n;
}

void CloseSocket(int s) {
    if (s >= 0)
        ::close(s);
}

} // namespace

std::optional<uid_t> FindTcpSocketOwner(std::string_view table, const sockaddr_in& socketEnd,
                                        const sockaddr_in& remoteEnd) {
    const std::uint32_t wantLocalAddr = socketEnd.sin_addr.s_addr;
    const std::uint16_t wantLocalPort = ntohs(socketEnd.sin_port);
    const std::uint32_t wantRemoteAddr = remoteEnd.sin_addr.s_addr;
    const std::uint16_t wantRemotePort = ntohs(remoteEnd.sin_port);
    std::size_t pos = 0;
    while (pos < table.size()) {
        std::size_t end = table.find('\n', pos);
        if (end == std::string_view::npos)
            end = table.size();
        const std::string_view line = table.substr(pos, end - pos);
        pos = end + 1;
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        std::string_view f[8];
        if (SplitFields(line, f, 8) < 8)
            continue;
        std::uint32_t la = 0;
        std::uint32_t ra = 0;
        std::uint16_t lp = 0;
        std::uint16_t rp = 0;
        if (!ParseTableEndpoint(f[1], la, lp) || !ParseTableEndpoint(f[2], ra, rp))
            continue;
        if (la != wantLocalAddr || lp != wantLocalPort || ra != wantRemoteAddr || rp != wantRemotePort)
            continue;
        unsigned long uid = 0;
        const char* b = f[7].data();
        const auto r = std::from_chars(b, b + f[7].size(), uid, 10);
        if (r.ec != std::errc() || r.ptr != b + f[7].size() || uid > 0xFFFFFFFFul)
            continue;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> FindTcpSocketOwner(const sockaddr_in& socketEnd, const sockaddr_in& remoteEnd) {
    std::FILE* f = std::fopen("/proc/net/tcp", "re");
    if (!f)
        return std::nullopt;
    // Read line by line, so a large table costs one line of memory at a time.
    std::optional<uid_t> found;
    char buf[512];
    std::string line;
    while (!found && std::fgets(buf, sizeof buf, f)) {
        line += buf;
        if (!line.empty() && line.back() != '\n' && !std::feof(f)) {
            if (line.size() > 4096) // no row of the table is this long
                line.clear();
            continue;
        }
        found = FindTcpSocketOwner(line, socketEnd, remoteEnd);
        line.clear();
    }
    std::fclose(f);
    return found;
}

bool McpSocketServer::PeerIsSameUser(const sockaddr_in& peer, const sockaddr_in& local) {
    // The peer's own socket has the peer address as its local end and ours as remote.
    const std::optional<uid_t> owner = FindTcpSocketOwner(peer, local);
    return owner && *owner == ::geteuid();
}

McpSocketServer::McpSocketServer() : peerCheck_(&McpSocketServer::PeerIsSameUser) {}

McpSocketServer::~McpSocketServer() { Stop(); }

bool McpSocketServer::Start(std::uint16_t port, std::int32_t maxClients, bool loopbackOnly) {
    maxClients_ = maxClients < 1 ? 1 : maxClients;
    EnsureSocketRuntime();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        YQ_LOG_ERROR("McpSocketServer: socket() failed ({})", errno);
        return false;
    }
    // Linux holds a port for a while after its last user closed it; a restarted
    // program must be able to listen again at once.
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    addr.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        YQ_LOG_ERROR("McpSocketServer: bind() on port {} failed ({}) - is a stale mcp_bridge.py still holding it?",
                     port, errno);
        CloseSocket(s);
        return false;
    }
    if (::listen(s, maxClients_) != 0) {
        YQ_LOG_ERROR("McpSocketServer: listen() on port {} failed", port);
        CloseSocket(s);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    listenSocket_ = s;
    port_.store(ntohs(addr.sin_port), std::memory_order_release);
    running_.store(true, std::memory_order_release);
    try {
        thread_ = Thread("McpSocketServer", [this] { ReceiveLoop(); });
    } catch (const std::system_error& e) {
        YQ_LOG_ERROR("McpSocketServer: cannot start its thread: {}", e.what());
        running_.store(false);
        CloseSocket(listenSocket_);
        listenSocket_ = -1;
        port_.store(0);
        return false;
    }
    YQ_LOG_INFO("McpSocketServer: listening on {}:{}, max clients: {}", loopbackOnly ? "127.0.0.1" : "0.0.0.0",
                GetPort(), maxClients_);
    return true;
}

std::size_t McpSocketServer::GetClientCount() const {
    std::lock_guard lock(clientsMutex_);
    return clients_.size();
}

void McpSocketServer::AcceptOne() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int c = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c < 0)
        return;
    sockaddr_in local{};
    socklen_t localLen = sizeof local;
    ::getsockname(c, reinterpret_cast<sockaddr*>(&local), &localLen);
    if (peer.sin_family != AF_INET || (peerCheck_ && !peerCheck_(peer, local))) {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        YQ_LOG_WARN("McpSocketServer: refused connection from {}:{}: its socket does not belong to this user", text,
                    ntohs(peer.sin_port));
        CloseSocket(c);
        return;
    }
    const double now = Seconds();
    {
        std::lock_guard lock(clientsMutex_);
        // The spare place: only while some held place has been silent the ready time.
        bool idleHeld = false;
        for (const auto& [id, client] : clients_)
            idleHeld = idleHeld || now - client.lastData >= readySeconds_;
        const std::size_t places = static_cast<std::size_t>(maxClients_) + (idleHeld ? 1 : 0);
        if (clients_.size() >= places) {
            YQ_LOG_WARN("McpSocketServer: max clients reached, rejecting connection");
            CloseSocket(c);
            return;
        }
    }
    const int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{kSendTimeoutSeconds, 0};
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::uint64_t id = nextClientId_++;
    {
        std::lock_guard lock(clientsMutex_);
        clients_.emplace(id, Client{c, now, false});
    }
    YQ_LOG_INFO("McpSocketServer: client {} connected", id);
    if (onConnect_)
        onConnect_(id);
}

void McpSocketServer::MarkReady(std::uint64_t clientId) {
    std::lock_guard lock(clientsMutex_);
    auto it = clients_.find(clientId);
    if (it == clients_.end() || it->second.ready)
        return;
    it->second.ready = true;
    if (clients_.size() <= static_cast<std::size_t>(maxClients_))
        return;
    // Over-full: the newcomer replaces the place silent longest, when that one has been
    // silent the ready time; else the newcomer goes.
    const double now = Seconds();
    std::uint64_t silent = 0;
    double oldest = now;
    for (const auto& [id, client] : clients_)
        if (id != clientId && client.lastData < oldest) {
            oldest = client.lastData;
            silent = id;
        }
    if (silent != 0 && now - oldest >= readySeconds_)
        toDrop_.emplace_back(silent, fmt::format("silent for {:.0f} s, its place goes to client {}", now - oldest,
                                                 clientId));
    else
        toDrop_.emplace_back(clientId, "every place is held by a client that is not idle");
}

void McpSocketServer::DropClient(std::uint64_t id, const char* why) {
    int socket = -1;
    {
        std::lock_guard lock(clientsMutex_);
        auto it = clients_.find(id);
        if (it == clients_.end())
            return;
        socket = it->second.socket;
        clients_.erase(it);
    }
    YQ_LOG_WARN("McpSocketServer: dropping client {}: {}", id, why);
    CloseSocket(socket);
    if (onDisconnect_)
        onDisconnect_(id);
}

void McpSocketServer::DropLate(double now) {
    std::vector<std::pair<std::uint64_t, std::string>> drop;
    {
        std::lock_guard lock(clientsMutex_);
        drop.swap(toDrop_);
        for (const auto& [id, client] : clients_)
            if (!client.ready && now - client.lastData >= readySeconds_)
                drop.emplace_back(id, fmt::format("idle for {:g} s without completing initialize", readySeconds_));
    }
    for (const auto& [id, why] : drop)
        DropClient(id, why.c_str());
}

void McpSocketServer::ReceiveLoop() {
    std::vector<std::pair<std::uint64_t, int>> list;
    std::vector<pollfd> fds;
    char buffer[kReceiveChunk];
    while (running_.load(std::memory_order_acquire)) {
        list.clear();
        {
            std::lock_guard lock(clientsMutex_);
            for (const auto& [id, client] : clients_)
                list.emplace_back(id, client.socket);
        }
        fds.clear();
        fds.push_back(pollfd{listenSocket_, POLLIN, 0});
        for (const auto& [id, s] : list)
            fds.push_back(pollfd{s, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), kPollMilliseconds);
        DropLate(Seconds());
        if (ready <= 0)
            continue;
        if (fds[0].revents & POLLIN)
            AcceptOne();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const auto [id, s] = list[i];
            {
                // A client dropped above no longer reads: its socket is closed.
                std::lock_guard lock(clientsMutex_);
                auto it = clients_.find(id);
                if (it == clients_.end() || it->second.socket != s)
                    continue;
            }
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n > 0) {
                {
                    std::lock_guard lock(clientsMutex_);
                    if (auto it = clients_.find(id); it != clients_.end())
                        it->second.lastData = Seconds();
                }
                if (onData_)
                    onData_(id, buffer, static_cast<std::int32_t>(n));
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            YQ_LOG_INFO("McpSocketServer: client {} disconnected", id);
            if (onDisconnect_)
                onDisconnect_(id);
            std::lock_guard lock(clientsMutex_);
            if (auto it = clients_.find(id); it != clients_.end()) {
                CloseSocket(it->second.socket);
                clients_.erase(it);
            }
        }
    }
}

void McpSocketServer::SendBytes(int socket, const char* bytes, std::int32_t length) {
    std::int32_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(socket, bytes + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::int32_t>(n);
    }
}

void McpSocketServer::SendToAll(const char* bytes, std::int32_t length) {
    if (!bytes || length <= 0)
        return;
    std::lock_guard lock(clientsMutex_);
    for (const auto& [id, client] : clients_)
        SendBytes(client.socket, bytes, length);
}

void McpSocketServer::SendTo(std::uint64_t clientId, const char* bytes, std::int32_t length) {
    if (!bytes || length <= 0)
        return;
    std::lock_guard lock(clientsMutex_);
    if (auto it = clients_.find(clientId); it != clients_.end())
        SendBytes(it->second.socket, bytes, length);
}

void McpSocketServer::Stop() {
    if (running_.exchange(false) || thread_.IsJoinable()) {
        if (thread_.IsJoinable())
            thread_.Join();
        thread_ = Thread();
    }
    {
        std::lock_guard lock(clientsMutex_);
        for (const auto& [id, client] : clients_)
            CloseSocket(client.socket);
        clients_.clear();
        toDrop_.clear();
    }
    if (listenSocket_ >= 0) {
        CloseSocket(listenSocket_);
        listenSocket_ = -1;
    }
    port_.store(0, std::memory_order_release);
}

} // namespace yq::network
