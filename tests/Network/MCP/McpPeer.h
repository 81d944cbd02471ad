#pragma once
// A raw loopback peer of the MCP socket: connects, sends bytes, reads lines with a
// time-out. Shared by the socket server's and the MCP service's tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yq::test {

class McpPeer {
public:
    McpPeer() = default;
    explicit McpPeer(std::uint16_t port) { Connect(port); }
    ~McpPeer() { Close(); }
    McpPeer(const McpPeer&) = delete;
    McpPeer& operator=(const McpPeer&) = delete;

    bool Connect(std::uint16_t port) {
        Close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }
    bool IsOpen() const { return fd_ >= 0; }

    bool Send(std::string_view bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next line without its line feed; none when nothing complete arrives in time.
    std::optional<std::string> ReadLine(double seconds = 60.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0 || fd_ < 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // The opening exchange, as the bridge makes it: "initialize" (id 0) and its answer.
    // A connection without one loses its place once it has been silent the server's
    // ready time, which a test busy elsewhere (waiting for a window to draw on a loaded
    // machine) can let pass before its first request. True once the answer came.
    bool Initialize(double seconds = 120.0) {
        return Send("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\"}\n") && ReadLine(seconds).has_value();
    }

    // True when the server closed the connection within the time.
    bool WaitClosed(double seconds = 60.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0)
                    return true;
                buffer_.append(buf, static_cast<std::size_t>(n));
            }
        }
        return false;
    }

    int Fd() const { return fd_; }

private:
    int fd_ = -1;
    std::string buffer_;
};

// Polls `pred` until true or the time runs out.
template <class Pred>
bool WaitFor(Pred pred, double seconds = 60.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        ::usleep(2000);
    }
    return pred();
}

} // namespace yq::test
