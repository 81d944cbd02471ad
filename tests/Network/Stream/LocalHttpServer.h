#pragma once
// Test helper: a tiny HTTP/1.1 server on 127.0.0.1, port 0, run inside the test
// process. Each connection carries one request; a handler decides the answer. Every
// wait is bounded: accept and reads poll in short steps and stop with the server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace yq::test {

struct HttpRequestSeen {
    std::string method;
    std::string target; // path and query
    std::string head;   // all header lines
    std::string body;
};

struct HttpAnswer {
    int status = 200;
    std::vector<std::string> headers; // complete lines without line ending
    std::string body;
    // Announce this many body bytes but send only `body`, then close.
    std::size_t announcedLength = 0;
    // Hold the connection open without answering until the client leaves or the
    // server stops.
    bool hang = false;
    // Answer after this long (the server still stops at once).
    std::chrono::milliseconds delay{0};
    // Send the body one byte at a time with this pause between bytes (0: at once),
    // until the client leaves or the server stops.
    std::chrono::milliseconds trickle{0};
};

class LocalHttpServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequestSeen&)>;

    explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket");
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0)
            throw std::runtime_error("bind/listen");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~LocalHttpServer() { Stop(); }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void Stop() {
        stop_ = true;
        if (acceptor_.joinable())
            acceptor_.join();
        std::vector<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers)
            w.thread.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<HttpRequestSeen> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void AcceptLoop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::lock_guard lock(mutex_);
            // Connections that ended are joined here: a server answering thousands of
            // requests (a benchmark's) would otherwise keep a finished thread for each
            // until the process could make no more.
            std::erase_if(workers_, [](Worker& w) {
                if (!w.done->load())
                    return false;
                w.thread.join();
                return true;
            });
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers_.push_back(Worker{std::thread([this, c, done] {
                                          Serve(c);
                                          ::close(c);
                                          done->store(true);
                                      }),
                                      done});
        }
    }

    // Waits up to `ms` for the socket to become readable; false on stop or time-out.
    bool WaitReadable(int c, int ms) {
        for (int waited = 0; waited < ms && !stop_; waited += 20) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void Serve(int c) {
        std::string in;
        char buf[4096];
        size_t headEnd = std::string::npos;
        while (headEnd == std::string::npos) {
            if (!WaitReadable(c, 5000))
                return;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
            headEnd = in.find("\r\n\r\n");
        }
        HttpRequestSeen req;
        const std::string head = in.substr(0, headEnd);
        const size_t sp1 = head.find(' ');
        const size_t sp2 = head.find(' ', sp1 + 1);
        req.method = head.substr(0, sp1);
        req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        req.head = head;
        size_t length = 0;
        for (const char* key : {"Content-Length: ", "content-length: "}) {
            const size_t at = head.find(key);
            if (at != std::string::npos)
                length = std::stoul(head.substr(at + std::strlen(key)));
        }
        req.body = in.substr(headEnd + 4);
        while (req.body.size() < length) {
            if (!WaitReadable(c, 5000))
                return;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            req.body.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(req);
        }
        const HttpAnswer ans = handler_(req);
        if (ans.hang) {
            // Until the client hangs up (readable with nothing to read) or stop.
            while (!stop_) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0)
                    return;
            }
            return;
        }
        const auto until = std::chrono::steady_clock::now() + ans.delay;
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string out = "HTTP/1.1 " + std::to_string(ans.status) + " X\r\n";
        for (const auto& h : ans.headers)
            out += h + "\r\n";
        const size_t announced = ans.announcedLength ? ans.announcedLength : ans.body.size();
        out += "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
        if (ans.trickle.count() > 0) {
            if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) <= 0)
                return;
            for (const char byte : ans.body) {
                for (auto at = std::chrono::steady_clock::now() + ans.trickle; std::chrono::steady_clock::now() < at;)
                    if (stop_)
                        return;
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (::send(c, &byte, 1, MSG_NOSIGNAL) <= 0)
                    return;
            }
            return;
        }
        out += ans.body;
        size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
    std::vector<HttpRequestSeen> seen_;
};

} // namespace yq::test
