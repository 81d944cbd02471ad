// Stream transport over loopback: framed messages each way against a plain TCP
// copy of the same bytes, many clients on one server, the cost of waiting for
// pending writes, and the CPU an idle server uses.

#include "Core/Thread/Logging.h"
#include "Network/Stream/NetworkStreams.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace yq::network;

namespace {

// The message and TCP copy benchmarks send a fixed batch and then poll an atomic counter until the
// receiving side has counted all of it, so a timed iteration covers delivery as well as sending.
// Link does the handshakes for the message benchmarks, and its callbacks advance the counters. The
// plain socket benchmarks open their own connections and empty them from a second thread, which is
// joined before the socket it reads goes away. Counters are not reset between iterations, so the
// expected totals keep growing with them.
bool WaitUntil(const std::function<bool()>& cond, double seconds = 30.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The poll step limits how exactly a batch's end is seen: a finish noticed 50 microseconds
        // late adds about 0.2 microseconds a message to a batch of 256.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// One server and `clients` connected client streams; counts what arrives on each side.
struct Link {
    std::unique_ptr<IKqServer> server;
    std::vector<std::unique_ptr<ClientStream>> clients;
    std::atomic<std::uint64_t> atServer{0};
    std::atomic<std::uint64_t> atClients{0};
    std::vector<std::uint64_t> ids;

    explicit Link(int count) {
        ServerOptions options;
        options.bindAddress = "127.0.0.1";
        std::uint16_t port = 0;
        // Leaves room for one more client than will connect (33 for 32). The port comes back in
        // the variable that each client below reads, so the server has to be created first.
        server = TcpServer::Create(
            "scene-stream", 86, 0, true, {static_cast<std::uint32_t>(count) + 1, 0},
            [this](IKqServer*, IKqServer::StateSignalType&, IKqServer::MessageSignalType& m) {
                // The callback holds this, so a Link must stay where it was built for as long as
                // its server runs. Messages of other types are left out of the count.
                m.connect([this](std::uint64_t, NetMsgType t, const NetMsgTimestamps&, yq::XFile&) {
                    if (t == NetMsgType::Binary)
                        atServer.fetch_add(1, std::memory_order_relaxed);
                });
            },
            false, &port, options);
        for (int i = 0; i < count; ++i) {
            ClientStreamSettings s;
            s.port = port;
            s.version = 86;
            auto c = std::make_unique<ClientStream>("scene-stream", s);
            c->SetSession(yq::Guid::Generate());
            c->Connect();
            // The handshake has two steps: the stream must be ready before Acknowledge is called,
            // and that call also installs the callback that counts incoming messages.
            WaitUntil([&] { return c->GetState() == ClientStream::ClientState::ReadyToAcknowledge; });
            c->Acknowledge(yq::XFile(), [this](NetMsgType, const NetMsgTimestamps&, yq::XFile&) {
                atClients.fetch_add(1, std::memory_order_relaxed);
            });
            WaitUntil([&] { return c->GetState() == ClientStream::ClientState::Connected; });
            clients.push_back(std::move(c));
        }
        // The server's own count is awaited as well, because ids is filled only once and
        // BM_StreamServerToClient reads ids[0].
        WaitUntil([&] { return server->GetClientCount() == static_cast<std::uint32_t>(count); });
        server->GetClientIds(ids);
    }
    ~Link() {
        // Streams and server go before the counters their callbacks write to. Members are
        // destroyed in reverse order of declaration, so without this the counters' lifetime would
        // end first.
        clients.clear();
        server.reset();
    }
};

void BM_StreamClientToServer(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Link link(1);
    const std::string payload(size, 'p');
    constexpr int kBatch = 256;
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            link.clients[0]->SendMsg(NetMsgType::Binary, 1, yq::XFile(payload));
        expected += kBatch;
        WaitUntil([&] { return link.atServer.load() >= expected; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch * static_cast<std::int64_t>(size));
}
// Real time is used because the calling thread sleeps while it waits for delivery, and its CPU
// time would leave that out.
BENCHMARK(BM_StreamClientToServer)->Arg(1024)->Arg(40 * 1024)->UseRealTime();

void BM_StreamServerToClient(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Link link(1);
    const std::string payload(size, 'p');
    constexpr int kBatch = 256;
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            link.server->SendMsg(link.ids[0], NetMsgType::Binary, 1, yq::XFile(payload));
        expected += kBatch;
        WaitUntil([&] { return link.atClients.load() >= expected; });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_StreamServerToClient)->Arg(1024)->Arg(40 * 1024)->UseRealTime();

// The same bytes (header included) through a plain loopback TCP connection.
void BM_PlainTcpCopy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) + kHeaderSize;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    // Binding to port 0 lets the system choose; the chosen port is read back into the address for
    // the connect below.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int reader = ::accept(listener, nullptr, nullptr);
    // Turns off Nagle's algorithm, which could hold back a small final segment until earlier data
    // is acknowledged.
    int one = 1;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::atomic<std::uint64_t> received{0};
    std::thread drain([&] {
        std::vector<char> buf(65536);
        for (;;) {
            const ssize_t n = ::recv(reader, buf.data(), buf.size(), 0);
            if (n <= 0)
                return;
            received.fetch_add(static_cast<std::uint64_t>(n));
        }
    });
    const std::vector<char> message(size, 'p');
    constexpr int kBatch = 256;
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            std::size_t done = 0;
            while (done < size)
                done += static_cast<std::size_t>(::send(writer, message.data() + done, size - done, MSG_NOSIGNAL));
        }
        expected += kBatch * size;
        WaitUntil([&] { return received.load() >= expected; });
    }
    ::shutdown(writer, SHUT_RDWR);
    ::close(writer);
    // Comes after the writer's shutdown, which ends the thread's recv loop, and before the reader
    // is closed, so the thread does not read a closed descriptor.
    drain.join();
    ::close(reader);
    ::close(listener);
    // The header bytes were sent but are not counted, so the rate is in payload bytes, as in the
    // stream benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch *
                            static_cast<std::int64_t>(state.range(0)));
}
BENCHMARK(BM_PlainTcpCopy)->Arg(1024)->Arg(40 * 1024)->UseRealTime();

void BM_ThirtyTwoClientsOneServer(benchmark::State& state) {
    Link link(32);
    const std::string payload(1024, 'p');
    constexpr int kPerClient = 32;
    std::uint64_t expected = 0;
    for (auto _ : state) {
        for (auto& c : link.clients)
            for (int i = 0; i < kPerClient; ++i)
                c->SendMsg(NetMsgType::Binary, 1, yq::XFile(payload));
        // 32 clients times 32 messages: each iteration waits for 1,024 more, 1 MiB of payload.
        expected += 32 * kPerClient;
        WaitUntil([&] { return link.atServer.load() >= expected; });
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 32 * kPerClient);
}
BENCHMARK(BM_ThirtyTwoClientsOneServer)->UseRealTime();

// A write that waits until the socket layer has handed every byte to the system,
// against one that only hands them over.
void BM_WriteWaitingForPendingWrites(benchmark::State& state) {
    const bool wait = state.range(0) != 0;
    NET_Address* address = NET_ResolveHostname("127.0.0.1");
    NET_Server* server = NET_CreateServer(address, 0);
    NET_StreamSocket* client = NET_CreateClient(address, NET_GetServerPort(server));
    NET_WaitUntilConnected(client, 5000);
    NET_StreamSocket* accepted = nullptr;
    // Accepting does not block and may succeed with no client yet, so the pointer is what is
    // tested.
    WaitUntil([&] {
        NET_AcceptClient(server, &accepted);
        return accepted != nullptr;
    });
    // Reads do not block, so the drain thread spins with yields while there is no data, and this
    // flag is what ends it.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<char> buf(65536);
        while (!stop.load())
            if (NET_ReadFromStreamSocket(accepted, buf.data(), static_cast<int>(buf.size())) <= 0)
                std::this_thread::yield();
    });
    const std::vector<char> message(4096, 'w');
    for (auto _ : state) {
        if (wait)
            Network::TcpWrite(client, message.data(), static_cast<int>(message.size()));
        else
            NET_WriteToStreamSocket(client, message.data(), static_cast<int>(message.size()));
    }
    // The thread must still be draining here: the variant that does not wait can leave a queue
    // that empties only as the other end reads. This falls outside the timed loop.
    WaitUntil([&] { return NET_GetStreamSocketPendingWrites(client) == 0; });
    stop = true;
    drain.join();
    NET_DestroyStreamSocket(client);
    NET_DestroyStreamSocket(accepted);
    NET_UnrefAddress(address);
    NET_DestroyServer(server);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_WriteWaitingForPendingWrites)->Arg(0)->Arg(1);

double ProcessCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // User and system time of all the process's threads, in seconds: 1 s and 250,000 microseconds
    // give 1.25.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// An idle server with connected clients sleeps in its poll: the reported counter
// is the process CPU time per second of wall time while nothing is sent.
void BM_IdleServerCpu(benchmark::State& state) {
    std::unique_ptr<IKqServer> server = TcpServer::Create("scene-stream", 86, 0, true, {4, 0}, {}, false, nullptr,
                                                         ServerOptions{"127.0.0.1", {}, 5.0});
    double cpu = 0.0, wall = 0.0;
    for (auto _ : state) {
        const double c0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cpu += ProcessCpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Ratio of the sums, not a mean of ratios: 2 ms of CPU over five 200 ms sleeps gives about
    // 0.002.
    state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0.0;
}
BENCHMARK(BM_IdleServerCpu)->Iterations(5)->UseRealTime();

} // namespace
