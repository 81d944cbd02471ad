/*
 * Runs a single background thread that accepts one connection at a time, reads one request from
 * it, answers, closes it and appends the request to a shared list. The test's thread reads that
 * list as copies under the same mutex, and a condition variable tells it about new entries. The
 * port is known once the constructor returns, so a client can connect straight away. Destruction
 * ends the accept loop and joins the thread.
 */
#pragma once
// A tiny HTTP server for tests: listens on 127.0.0.1 at a port the system
// picks, answers every request with 200 and keeps what it received.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yqtest {

struct HttpRequest {
    std::string method, path, headers, body;
};

class TestHttpServer {
public:
    TestHttpServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(m_fd, 8);
        // Port 0 let the system choose, so the bound address is read back to learn the real port,
        // which arrives in network byte order.
        socklen_t len = sizeof(addr);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last: Run uses the listening socket, and the members it shares are already
        // constructed when the constructor body runs.
        m_thread = std::thread([this] { Run(); });
    }
    ~TestHttpServer() {
        // The flag is set before shutdown, which on Linux wakes a blocked accept with an error so
        // that Run returns and the join can finish.
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int Port() const { return m_port; }

    // Waits until `count` requests have arrived (the limit only guards a hung test).
    std::vector<HttpRequest> WaitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        // The predicate covers requests that came before the call as well as spurious wakeups. On
        // timeout the result holds fewer than `count` entries, so callers should check its size.
        m_cv.wait_for(lock, limit, [&] { return m_requests.size() >= count; });
        return m_requests;
    }
    std::vector<HttpRequest> Requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void Run() {
        while (!m_stop) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            HttpRequest req;
            std::string data;
            char buf[65536];
            std::size_t headerEnd = std::string::npos, need = 0;
            for (;;) {
                const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                data.append(buf, std::size_t(n));
                // Searches the whole buffer again after a read, so a blank line split across two
                // reads is still found. Once found, the length is not parsed again.
                if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
                    req.headers = data.substr(0, headerEnd);
                    // Lower changes bytes in place, so the offset also fits the original headers.
                    // 15 is the length of "content-length:", and stoul skips the blank after it.
                    // Without that header `need` stays 0 and the body is empty.
                    const auto cl = Lower(req.headers).find("content-length:");
                    if (cl != std::string::npos)
                        need = std::stoul(req.headers.substr(cl + 15));
                }
                if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + need)
                    break;
            }
            if (headerEnd != std::string::npos) {
                req.body = data.substr(headerEnd + 4, need);
                // For "POST /a HTTP/1.1" the blanks are at 4 and 7, so the path is the 7 - 4 - 1 =
                // 2 characters from 5, "/a".
                const auto sp1 = req.headers.find(' ');
                const auto sp2 = req.headers.find(' ', sp1 + 1);
                req.method = req.headers.substr(0, sp1);
                req.path = req.headers.substr(sp1 + 1, sp2 - sp1 - 1);
            }
            const char* answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            ::send(c, answer, std::strlen(answer), MSG_NOSIGNAL);
            ::close(c);
            {
                // The answer has already gone out, so a client may finish before its request is
                // listed; WaitFor bridges that gap. A connection that ends before its headers do
                // is listed too, with empty fields.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(std::move(req));
            }
            m_cv.notify_all();
        }
    }
    static std::string Lower(std::string s) {
        for (auto& ch : s)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<HttpRequest> m_requests;
};

} // namespace yqtest
