#include "Network/Stream/SdlNetwork.h"

#include "Core/Thread/Logging.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace yq::network {

struct NET_Address {
    std::atomic<int> refs{1};
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string text;
    bool resolved = false;
};

struct NET_StreamSocket : NET_Pollable {
    std::mutex writeMutex; // guards the kept bytes and the failure flag
    std::atomic<bool> hasPending{false}; // read without the lock by waits
    std::string pending;
    std::size_t pendingStart = 0;
    bool failed = false;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
};

struct NET_Server : NET_Pollable {
    std::uint16_t port = 0;
};

namespace {

thread_local std::string t_error;
thread_local int t_errorCode = 0;
thread_local std::string t_openFailure;

void SetError(std::string text) {
    t_error = std::move(text);
    t_errorCode = 0;
}
void SetErrno(const char* what, int err) {
    t_error = fmt::format("{}: {}", what, std::strerror(err));
    t_errorCode = err;
}

std::string AddressText(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    } else if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

void SetPort(sockaddr_storage& ss, std::uint16_t port) {
    if (ss.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(port);
    else if (ss.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(port);
}

int WaitMs(int timeoutMs) { return timeoutMs < 0 ? -1 : timeoutMs; }

// poll() again while a signal interrupts it: the number of ready descriptors (0 when
// the time ran out), or -1 with the error set.
int PollRetrying(pollfd* fds, nfds_t count, int timeoutMs) {
    int rc;
    do {
        rc = ::poll(fds, count, WaitMs(timeoutMs));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        SetErrno("poll", errno);
        return -1;
    }
    return rc;
}

// Waits until the socket can be written to: 1 when it can, 0 when the time ran out,
// -1 with the error set (no socket, or poll failed).
int PollWritable(NET_StreamSocket* socket, int timeoutMs) {
    if (!socket) {
        SetError("no socket");
        return -1;
    }
    pollfd p{socket->fd, POLLOUT, 0};
    return PollRetrying(&p, 1, timeoutMs);
}

// Sends kept bytes while the system takes them; false when the socket failed.
bool PushPending(NET_StreamSocket* s) {
    while (s->pendingStart < s->pending.size()) {
        const ssize_t n = ::send(s->fd, s->pending.data() + s->pendingStart, s->pending.size() - s->pendingStart,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            s->pendingStart += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        SetErrno("send", n < 0 ? errno : EPIPE);
        s->failed = true;
        return false;
    }
    s->hasPending.store(s->pendingStart < s->pending.size());
    if (s->pendingStart == s->pending.size()) {
        s->pending.clear();
        s->pendingStart = 0;
    } else if (s->pendingStart > (1u << 20) && s->pendingStart * 2 > s->pending.size()) {
        s->pending.erase(0, s->pendingStart);
        s->pendingStart = 0;
    }
    return true;
}

void TuneStreamSocket(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

bool NET_Init() { return true; }
void NET_Quit() {}
const char* NET_GetError() { return t_error.c_str(); }
int NET_GetErrorCode() { return t_errorCode; }

NET_Address* NET_ResolveHostname(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0 || !result) {
        SetError(fmt::format("could not resolve '{}': {}", host ? host : "", gai_strerror(rc)));
        if (result)
            ::freeaddrinfo(result);
        return nullptr;
    }
    auto* a = new NET_Address;
    // Prefer IPv4 when the name has both: the servers listen on IPv4.
    const addrinfo* pick = result;
    for (const addrinfo* ai = result; ai; ai = ai->ai_next)
        if (ai->ai_family == AF_INET) {
            pick = ai;
            break;
        }
    std::memcpy(&a->storage, pick->ai_addr, pick->ai_addrlen);
    a->length = static_cast<socklen_t>(pick->ai_addrlen);
    a->text = AddressText(a->storage);
    a->resolved = true;
    ::freeaddrinfo(result);
    return a;
}

int NET_WaitUntilResolved(NET_Address* address, int) { return address && address->resolved ? 1 : -1; }

const char* NET_GetAddressString(NET_Address* address) {
    return address && !address->text.empty() ? address->text.c_str() : nullptr;
}

void NET_RefAddress(NET_Address* address) {
    if (address)
        address->refs.fetch_add(1);
}

void NET_UnrefAddress(NET_Address* address) {
    if (address && address->refs.fetch_sub(1) == 1)
        delete address;
}

NET_StreamSocket* NET_CreateClient(NET_Address* address, std::uint16_t port) {
    if (!address || !address->resolved) {
        SetError("no resolved address");
        return nullptr;
    }
    const int fd = ::socket(address->storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetErrno("socket", errno);
        return nullptr;
    }
    sockaddr_storage target = address->storage;
    SetPort(target, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), address->length) != 0 &&
        errno != EINPROGRESS) {
        SetErrno("connect", errno);
        ::close(fd);
        return nullptr;
    }
    TuneStreamSocket(fd);
    auto* s = new NET_StreamSocket;
    s->fd = fd;
    s->stream = true;
    s->peer = target;
    s->peerLength = address->length;
    return s;
}

int NET_WaitUntilConnected(NET_StreamSocket* socket, int timeoutMs) {
    const int rc = PollWritable(socket, timeoutMs);
    if (rc < 0)
        return -1;
    if (rc == 0) {
        SetError("timed out while connecting");
        return 0;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(socket->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        SetErrno("connect", err);
        return -1;
    }
    return 1;
}

NET_Server* NET_CreateServer(NET_Address* address, std::uint16_t port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (address) {
        if (!address->resolved) {
            SetError("no resolved address");
            return nullptr;
        }
        ss = address->storage;
        len = address->length;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_ANY);
        len = sizeof(sockaddr_in);
    }
    SetPort(ss, port);
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetErrno("socket", errno);
        return nullptr;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
        SetErrno("bind", errno);
        ::close(fd);
        return nullptr;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        SetErrno("listen", errno);
        ::close(fd);
        return nullptr;
    }
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    auto* s = new NET_Server;
    s->fd = fd;
    s->port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                         : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return s;
}

std::uint16_t NET_GetServerPort(NET_Server* server) { return server ? server->port : 0; }

bool NET_AcceptClient(NET_Server* server, NET_StreamSocket** client) {
    *client = nullptr;
    if (!server) {
        SetError("no server");
        return false;
    }
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd;
    do {
        fd = ::accept4(server->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Nothing waiting, or a connection that went away before it was taken.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
            return true;
        SetErrno("accept", errno);
        return false;
    }
    TuneStreamSocket(fd);
    auto* s = new NET_StreamSocket;
    s->fd = fd;
    s->stream = true;
    s->peer = peer;
    s->peerLength = len;
    *client = s;
    return true;
}

int NET_ReadFromStreamSocket(NET_StreamSocket* socket, void* buffer, int length) {
    if (!socket) {
        SetError("no socket");
        return -1;
    }
    for (;;) {
        const ssize_t n = ::recv(socket->fd, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0) {
            if (length == 0)
                return 0;
            SetError("connection closed by peer");
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        SetErrno("recv", errno);
        return -1;
    }
}

bool NET_WriteToStreamSocket(NET_StreamSocket* socket, const void* data, int length) {
    if (!socket) {
        SetError("no socket");
        return false;
    }
    std::lock_guard lock(socket->writeMutex);
    if (socket->failed) {
        SetError("socket failed earlier");
        return false;
    }
    if (length <= 0)
        return true;
    const char* bytes = static_cast<const char*>(data);
    std::size_t left = static_cast<std::size_t>(length);
    // Nothing kept: send straight from the caller's bytes and keep only the rest.
    while (socket->pendingStart == socket->pending.size() && left > 0) {
        const ssize_t n = ::send(socket->fd, bytes, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        SetErrno("send", n < 0 ? errno : EPIPE);
        socket->failed = true;
        return false;
    }
    if (left == 0)
        return true;
    socket->pending.append(bytes, left);
    return PushPending(socket);
}

int NET_GetStreamSocketPendingWrites(NET_StreamSocket* socket) {
    if (!socket) {
        SetError("no socket");
        return -1;
    }
    std::lock_guard lock(socket->writeMutex);
    if (socket->failed || !PushPending(socket)) {
        SetError("socket failed");
        return -1;
    }
    const std::size_t left = socket->pending.size() - socket->pendingStart;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

int NET_WaitUntilInputAvailable(NET_Pollable* const* items, int count, int timeoutMs) {
    std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        short events = POLLIN;
        if (items[i] && items[i]->stream && static_cast<NET_StreamSocket*>(items[i])->hasPending.load())
            events |= POLLOUT;
        fds[static_cast<std::size_t>(i)] = pollfd{items[i] ? items[i]->fd : -1, events, 0};
    }
    return PollRetrying(fds.data(), fds.size(), timeoutMs);
}

int NET_WaitUntilWritable(NET_StreamSocket* socket, int timeoutMs) {
    const int rc = PollWritable(socket, timeoutMs);
    if (rc < 0)
        return -1;
    return rc > 0 ? 1 : 0;
}

NET_Pollable* NET_AsPollable(NET_StreamSocket* socket) { return socket; }
NET_Pollable* NET_AsPollable(NET_Server* server) { return server; }

NET_Address* NET_GetStreamSocketAddress(NET_StreamSocket* socket) {
    if (!socket || socket->peerLength == 0) {
        SetError("no peer address");
        return nullptr;
    }
    auto* a = new NET_Address;
    a->storage = socket->peer;
    a->length = socket->peerLength;
    a->text = AddressText(a->storage);
    a->resolved = true;
    return a;
}

namespace {
std::uint16_t PortOf(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}
} // namespace

std::uint16_t NET_GetStreamSocketPeerPort(NET_StreamSocket* socket) {
    return socket && socket->peerLength != 0 ? PortOf(socket->peer) : 0;
}

std::uint16_t NET_GetStreamSocketLocalPort(NET_StreamSocket* socket) {
    if (!socket || socket->fd < 0)
        return 0;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return PortOf(local);
}

void NET_ShutdownStreamSocket(NET_StreamSocket* socket) {
    if (socket)
        ::shutdown(socket->fd, SHUT_RDWR);
}

void NET_DestroyStreamSocket(NET_StreamSocket* socket) {
    if (!socket)
        return;
    ::close(socket->fd);
    delete socket;
}

void NET_DestroyServer(NET_Server* server) {
    if (!server)
        return;
    ::close(server->fd);
    delete server;
}

// ---- helpers -------------------------------------------------------------------------

std::string Address::ToString() const { return fmt::format("{}:{}", host, port); }

bool IsLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    // Four decimal parts of at most 255, the first 127 ("127.0.0.1.example.org" is a
    // name somewhere else).
    int parts = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < host.size() && digits < 4 && host[digits] >= '0' && host[digits] <= '9')
            value = value * 10 + unsigned(host[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255 || (parts == 0 && value != 127))
            return false;
        host.remove_prefix(digits);
        if (++parts < 4) {
            if (host.empty() || host.front() != '.')
                return false;
            host.remove_prefix(1);
        }
    }
    return host.empty();
}

Network::Network() { NET_Init(); }
Network::~Network() { NET_Quit(); }

std::shared_ptr<Network> Network::Instance() {
    static std::shared_ptr<Network> instance(new Network);
    return instance;
}

AddressPtr Network::MakeAddress(const std::string& host, std::uint16_t port) {
    return std::make_shared<Address>(Address{host, port});
}

std::string Network::LastOpenFailure() { return t_openFailure; }

namespace {
// The system's text of the error without the call's name, its first letter lower-cased
// to follow "...: " ("connection refused"); the layer's own text when it has no number.
std::string OpenFailureText() {
    std::string text = NET_GetErrorCode() != 0 ? std::string(std::strerror(NET_GetErrorCode())) : t_error;
    if (text.empty())
        text = "no connection could be opened";
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}
} // namespace

NET_StreamSocket* Network::TcpOpen(const AddressPtr& address, double connectTimeoutSeconds, ConnectMode mode) {
    t_openFailure.clear();
    if (!address) {
        t_openFailure = "no address to connect to";
        return nullptr;
    }
    NET_Address* resolved = NET_ResolveHostname(address->host.c_str());
    if (!resolved || NET_WaitUntilResolved(resolved, -1) != 1) {
        YQ_LOG_WARN("Failed to resolve host: {}", NET_GetError());
        t_openFailure = OpenFailureText();
        NET_UnrefAddress(resolved);
        return nullptr;
    }
    // A loopback connect may be refused at once or only when waited for.
    auto refusedProbe = [&address, mode] {
        if (mode != ConnectMode::Probe || NET_GetErrorCode() != ECONNREFUSED)
            return false;
        YQ_LOG_DEBUG("Probe of {}: nothing listens there ({})", address->ToString(), NET_GetError());
        return true;
    };
    NET_StreamSocket* socket = NET_CreateClient(resolved, address->port);
    NET_UnrefAddress(resolved);
    if (!socket) {
        if (!refusedProbe())
            YQ_LOG_WARN("Failed to open a Tcp socket: {}", NET_GetError());
        t_openFailure = OpenFailureText();
        return nullptr;
    }
    const int timeoutMs = connectTimeoutSeconds < 0.0 ? -1 : static_cast<int>(connectTimeoutSeconds * 1000.0);
    if (NET_WaitUntilConnected(socket, timeoutMs) != 1) {
        if (!refusedProbe())
            YQ_LOG_WARN("Failed to connect to {}: {}", address->ToString(), NET_GetError());
        t_openFailure = OpenFailureText();
        NET_DestroyStreamSocket(socket);
        return nullptr;
    }
    return socket;
}

int Network::TcpRead(NET_StreamSocket* socket, void* buffer, int length) {
    return NET_ReadFromStreamSocket(socket, buffer, length);
}

int Network::TcpWrite(NET_StreamSocket* socket, const void* data, int length, const std::atomic<bool>* abort) {
    if (!NET_WriteToStreamSocket(socket, data, length))
        return -1;
    for (;;) {
        const int pending = NET_GetStreamSocketPendingWrites(socket);
        if (pending < 0)
            return -1;
        if (pending == 0)
            return length;
        if (abort && abort->load())
            return -1;
        // At most 1 ms between looks at the abort flag.
        NET_WaitUntilWritable(socket, 1);
    }
}

void Network::TcpClose(NET_StreamSocket* socket) { NET_DestroyStreamSocket(socket); }

} // namespace yq::network
