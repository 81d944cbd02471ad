#pragma once
// Plain sockets that play the other side of a stream, well or badly: they frame
// and read messages themselves, and every wait is bounded.

#include "StreamTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace streamtest {

struct RawMessage {
    MessageHeader header;
    std::string payload;
    NetMsgType Type() const { return static_cast<NetMsgType>(header.type); }
};

class RawPeer {
public:
    RawPeer() = default;
    explicit RawPeer(int fd) : m_fd(fd) {}
    ~RawPeer() { Close(); }
    RawPeer(RawPeer&& o) noexcept
        : m_fd(std::exchange(o.m_fd, -1)), m_framer(std::move(o.m_framer)), m_in(std::move(o.m_in)) {}

    bool Connect(std::uint16_t port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int Fd() const { return m_fd; }

    bool SendBytes(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Send(NetMsgType type, const yq::XFile& payload) { return SendBytes(m_framer->Frame(type, payload)); }

    // The next message, or nothing when none came within the time or the peer
    // closed.
    std::optional<RawMessage> Read(double seconds = 60.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (m_in.size() >= kHeaderSize) {
                RawMessage m;
                std::memcpy(&m.header, m_in.data(), kHeaderSize);
                if (m_in.size() >= kHeaderSize + m.header.size) {
                    m.payload.assign(m_in.begin() + kHeaderSize, m_in.begin() + kHeaderSize + m.header.size);
                    m_in.erase(m_in.begin(), m_in.begin() + kHeaderSize + m.header.size);
                    return m;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            std::uint8_t buf[65536];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            m_in.insert(m_in.end(), buf, buf + n);
        }
    }
    // Reads until a message of the type arrives (others are skipped).
    std::optional<RawMessage> ReadType(NetMsgType type, double seconds = 60.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            auto m = Read(std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count());
            if (!m)
                return std::nullopt;
            if (m->Type() == type)
                return m;
        }
        return std::nullopt;
    }
    // True when the peer closed the connection within the time (data before
    // the close is skipped).
    bool WaitClosed(double seconds = 60.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            std::uint8_t buf[65536];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
    }

    // The client side of a good handshake and acknowledgment; the server's
    // reply and acknowledgment are read.
    std::optional<RawMessage> Handshake(std::uint32_t version, yq::Guid session, const std::string& name = "raw",
                                        const std::string& ticket = "") {
        if (!Send(NetMsgType::Handshake, HandshakeOf(version, name, ticket, session)))
            return std::nullopt;
        return Read();
    }
    bool Acknowledge(const std::string& payload = "") {
        if (!Send(NetMsgType::Acknowledgment, yq::XFile(payload)))
            return false;
        auto m = Read();
        return m && m->Type() == NetMsgType::Acknowledgment;
    }

    Framer& GetFramer() { return *m_framer; }

private:
    int m_fd = -1;
    std::unique_ptr<Framer> m_framer = std::make_unique<Framer>(); // moves keep the sequence
    std::vector<std::uint8_t> m_in;
};

// A listening socket for tests of the client against a hostile server.
class RawListener {
public:
    RawListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~RawListener() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }
    std::optional<RawPeer> Accept(double seconds = 60.0) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0)
            return std::nullopt;
        const int fd = ::accept(m_fd, nullptr, nullptr);
        if (fd < 0)
            return std::nullopt;
        return RawPeer(fd);
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace streamtest
