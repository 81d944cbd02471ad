// The MCP service's socket answers: an "initialize" round trip through the service
// against a bare echo over a loopback socket, and the answers of "tools/list" and
// "get_app_status" while a screenshot request is current.

#include "Studio/App/MCP.h"

#include "../../tests/Network/MCP/McpPeer.h"

#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <atomic>
#include <thread>

namespace {

using yq::test::McpPeer;

const std::string kInitialize =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";

std::unique_ptr<yq::studio::MCP> StartService(bool isServer) {
    yq::studio::McpEnvironment env;
    env.port = 0;
    env.launchBridge = false;
    env.appStatus = [] { return std::string("Fully started, loaded and running"); };
    auto mcp = std::make_unique<yq::studio::MCP>(isServer, std::move(env));
    mcp->Start();
    return mcp;
}

void BM_McpInitializeRoundTrip(benchmark::State& state) {
    auto mcp = StartService(true);
    McpPeer peer(mcp->GetPort());
    for (auto _ : state) {
        peer.Send(kInitialize);
        benchmark::DoNotOptimize(peer.ReadLine());
    }
}
BENCHMARK(BM_McpInitializeRoundTrip)->UseRealTime();

// The baseline: a thread that echoes each received chunk back, on a loopback socket.
void BM_BareLoopbackEcho(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread echo([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            ::send(c, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
        ::close(c);
    });
    {
        McpPeer peer(ntohs(addr.sin_port));
        const int one = 1;
        ::setsockopt(peer.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (auto _ : state) {
            peer.Send(kInitialize);
            benchmark::DoNotOptimize(peer.ReadLine());
        }
    }
    echo.join();
    ::close(listener);
}
BENCHMARK(BM_BareLoopbackEcho)->UseRealTime();

// Quick answers while a screenshot waits for its frame (the frame thread never ends it).
void BM_McpQuickAnswersWhileScreenshotCurrent(benchmark::State& state) {
    auto mcp = StartService(true);
    McpPeer peer(mcp->GetPort());
    peer.Send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"capture_screenshot\","
              "\"arguments\":{\"camera_pos_x\":0}}}\n");
    while (mcp->GetQueuedCount() == 0)
        std::this_thread::yield();
    mcp->ProcessRequests(nullptr);
    if (!mcp->GetLocalScreenshot().active) {
        state.SkipWithError("the screenshot did not become current");
        return;
    }
    const std::string request =
        state.range(0) == 0
            ? "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n"
            : "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"get_app_status\"}}\n";
    for (auto _ : state) {
        peer.Send(request);
        benchmark::DoNotOptimize(peer.ReadLine());
    }
    state.SetLabel(state.range(0) == 0 ? "tools/list" : "get_app_status");
}
BENCHMARK(BM_McpQuickAnswersWhileScreenshotCurrent)->Arg(0)->Arg(1)->UseRealTime();

} // namespace

namespace {

// The service's own share of a round trip: one "initialize" line parsed and answered
// (no bridge connected, so nothing is written).
void BM_McpInitializeHandling(benchmark::State& state) {
    yq::studio::McpEnvironment env;
    env.launchBridge = false;
    yq::studio::MCP mcp(true, std::move(env));
    for (auto _ : state)
        mcp.OnSocketData(1, kInitialize.data(), static_cast<std::int32_t>(kInitialize.size()));
}
BENCHMARK(BM_McpInitializeHandling);

} // namespace
