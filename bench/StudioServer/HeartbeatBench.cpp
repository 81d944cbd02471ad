// The frame's heartbeat check with the endpoint stalled (it accepts the connection
// and never answers) against an endpoint that answers at once, in one run (goal:
// equal within noise; the frame never waits for the network). Every frame asks for
// a heartbeat, so each one either starts a request or folds into the one in flight.

#include "Studio/Server/Server.h"

#include "Core/CommandLine.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace yq;
using namespace yq::studio;

// A loopback endpoint: answering ones reply 200 to each request, stalled ones hold
// every connection open without a word.
class Endpoint {
public:
    explicit Endpoint(bool answer) : answer_(answer) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 256);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~Endpoint() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int c : held_)
            ::close(c);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hb"; }

private:
    void Loop() {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            if (!answer_) {
                held_.push_back(c);
                continue;
            }
            char buffer[4096];
            ::recv(c, buffer, sizeof buffer, 0);
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }
    bool answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

void FrameWithHeartbeat(benchmark::State& state) {
    const bool answering = state.range(0) != 0;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("yq-heartbeat-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "Data");
    CommandLine commandLine("-server-port=0", "/bench/program");
    ServerEnvironment env;
    env.appDataFolder = FilePath(root / "Data");
    env.commandLine = &commandLine;
    Endpoint endpoint(answering);
    {
        Server server(env);
        server.platform.heartbeatUrl = endpoint.Url();
        server.heartbeatPeriod = [] { return 5.0; };
        server.InitNetwork();
        double appTime = 0;
        for (auto _ : state) {
            server.RequestHeartbeat();
            server.CheckPeriodicHeartbeat(appTime);
            appTime += 1.0 / 60.0;
        }
        state.SetLabel(answering ? "answering endpoint" : "stalled endpoint");
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(FrameWithHeartbeat)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
